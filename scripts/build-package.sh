#!/usr/bin/env bash
# Builds the Debian package of the launcher and checks it with lintian: a release build of the
# program alone in build-package/ (or $ZUNA_PACKAGE_BUILD_DIR), then `cpack -G DEB`, which makes
# launcher-zuna_<version>_<arch>.deb in the output folder (the first argument, else the build
# folder), then lintian, which must find no error. Prints the package's path last.
#   scripts/build-package.sh [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNA_PACKAGE_BUILD_DIR:-$root/build-package}
out=${1:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in cmake ninja cpack dpkg-shlibdeps lintian; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool is missing: run scripts/install-deps.sh first" >&2
    exit 1
  fi
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUNA_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target launcher-zuna zuna_package_changelog
(cd "$build" && cpack -G DEB -B "$out")
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$out/launcher-zuna_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  echo "cpack made no $deb" >&2
  exit 1
fi
# Errors fail the build of the package; warnings and notes are shown.
lintian --fail-on error --display-info "$deb"
echo "$deb"
