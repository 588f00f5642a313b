# shellcheck shell=bash
# Shell functions that tell the scripts what this machine's packages put where: the multiarch
# folder name of its libraries, Firebird's library folder, the clang that is installed and its
# runtime package. Each prints its answer, or says clearly what is missing and returns 1.
# Sourced, not run.

# The machine's multiarch name ("x86_64-linux-gnu", "aarch64-linux-gnu"...), the folder under
# /usr/lib where Debian puts the libraries of its own architecture. dpkg-dev comes with
# build-essential.
multiarch() {
  local name
  if ! command -v dpkg-architecture >/dev/null; then
    echo "dpkg-architecture is missing (package dpkg-dev): run scripts/install-deps.sh" >&2
    return 1
  fi
  name=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null) || name=
  if [ -z "$name" ]; then
    echo "dpkg-architecture does not name this machine's multiarch folder" >&2
    return 1
  fi
  echo "$name"
}

# Firebird 3's folder of plugins, character sets and messages (package firebird3.0-server-core).
firebird_lib_dir() {
  local arch dir
  arch=$(multiarch) || return 1
  dir=/usr/lib/$arch/firebird/3.0
  if [ ! -d "$dir/plugins" ]; then
    echo "Firebird 3 is not installed in $dir (package firebird3.0-server):" \
      "run scripts/install-deps.sh" >&2
    return 1
  fi
  echo "$dir"
}

# The major version of the clang the build uses (the `clang` of the PATH).
clang_major() {
  local major
  if ! command -v clang >/dev/null; then
    echo "clang is missing: run scripts/install-deps.sh" >&2
    return 1
  fi
  major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
  if [ -z "$major" ]; then
    echo "cannot read clang's version from: $(clang --version 2>&1 | head -n 1)" >&2
    return 1
  fi
  echo "$major"
}

# Debian's package of that clang's sanitizer and libFuzzer runtime (libclang-rt-N-dev).
clang_runtime_package() {
  local major
  major=$(clang_major) || return 1
  echo "libclang-rt-$major-dev"
}

# That clang already has its libFuzzer runtime (older Debian clangs ship it in
# libclang-common-N-dev, which they depend on).
clang_has_fuzzer_runtime() {
  local dir
  dir=$(clang -print-runtime-dir 2>/dev/null) || return 1
  compgen -G "$dir/libclang_rt.fuzzer*.a" >/dev/null
}
