#!/usr/bin/env bash
# The fuzz targets of tests/fuzz/, built with clang, libFuzzer and the address and
# undefined-behaviour sanitizers in build-fuzz/ (or $ZUNA_FUZZ_BUILD_DIR).
#
#   scripts/fuzz.sh build                    builds every target
#   scripts/fuzz.sh list                     names the targets
#   scripts/fuzz.sh replay [target...]       runs each target once over its seeds and the inputs
#                                            of mended faults (what the test suite does)
#   scripts/fuzz.sh run [target|all] [secs]  fuzzes each target in turn, 600 s by default; new
#                                            inputs go to build-fuzz/corpus/<target>/, findings
#                                            to build-fuzz/findings/<target>/, the log to
#                                            build-fuzz/logs/<target>.log
#
# A finding is reproduced with: build-fuzz/tests/fuzz/fuzz_<target> <file>. Once mended, its
# input is copied to tests/fuzz/regressions/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNA_FUZZ_BUILD_DIR:-$root/build-fuzz}
fuzz=$root/tests/fuzz
# shellcheck source=scripts/lib-machine.sh
source "$root/scripts/lib-machine.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets, as the one-line declarations of tests/fuzz/CMakeLists.txt name them.
targets() {
  sed -n 's/^zuna_fuzz_target(\([a-z0-9_]*\).*/\1/p' "$fuzz/CMakeLists.txt"
}

build_targets() {
  for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
  # Without its runtime, clang fails at the first link with an obscure message.
  if ! clang_has_fuzzer_runtime; then
    echo "clang $(clang_major) has no libFuzzer runtime: install $(clang_runtime_package)" \
      "(scripts/install-deps.sh)" >&2
    exit 1
  fi
  # Optimised lightly and with line tables only, as fuzzing builds usually are: findings still
  # name their files and lines, and the build (which the test suite makes too) costs less.
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DZUNA_FUZZ=ON -DZUNA_SANITIZE=address,undefined >/dev/null
  cmake --build "$build" -j "$(nproc)" --target fuzz_targets
}

# Every seed and regression input of a target, one file an argument.
inputs_of() {
  find "$fuzz/corpus/$1" "$fuzz/regressions/$1" -type f 2>/dev/null | sort
}

replay() {
  local target=$1 files
  mapfile -t files < <(inputs_of "$target")
  if [ ${#files[@]} -eq 0 ]; then
    echo "$target: no seed" >&2
    return 1
  fi
  echo "== $target: ${#files[@]} inputs"
  # Given files, libFuzzer runs each once and stops at the first finding.
  "$build/tests/fuzz/fuzz_$target" -timeout=20 -rss_limit_mb=2048 "${files[@]}" \
    >"$build/logs/$target.replay.log" 2>&1 || {
    tail -n 40 "$build/logs/$target.replay.log" >&2
    echo "$target: FAILED (log: $build/logs/$target.replay.log)" >&2
    return 1
  }
}

run() {
  local target=$1 seconds=$2
  local corpus=$build/corpus/$target findings=$build/findings/$target log=$build/logs/$target.log
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${seconds} s"
  set +e
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$fuzz/corpus/$target" \
    $( [ -d "$fuzz/regressions/$target" ] && echo "$fuzz/regressions/$target" ) >"$log" 2>&1
  local status=$?
  set -e
  # The last status line, the final figures and what was found.
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  local found
  found=$(find "$findings" -type f | wc -l)
  echo "findings: $found (exit $status)"
  [ "$status" -eq 0 ] && [ "$found" -eq 0 ]
}

command=${1:-}
shift || true
case "$command" in
  build)
    build_targets ;;
  list)
    targets ;;
  replay)
    build_targets
    mkdir -p "$build/logs"
    selected=("$@")
    [ ${#selected[@]} -eq 0 ] && mapfile -t selected < <(targets)
    failed=0
    for target in "${selected[@]}"; do replay "$target" || failed=1; done
    exit $failed ;;
  run)
    build_targets
    mkdir -p "$build/logs"
    which=${1:-all}
    seconds=${2:-600}
    if [ "$which" = all ]; then mapfile -t selected < <(targets); else selected=("$which"); fi
    failed=0
    for target in "${selected[@]}"; do run "$target" "$seconds" || failed=1; done
    exit $failed ;;
  *)
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
    exit 2 ;;
esac
