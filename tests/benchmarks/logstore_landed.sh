#!/usr/bin/env bash
# Builds bench_logstore against the event log of another commit (the landed code), so that the
# benchmark prints that code's figures beside this tree's in the same run:
#
#   tests/benchmarks/logstore_landed.sh <commit> <new empty folder>
#   build/tests/benchmarks/bench_logstore --landed <folder>/build/tests/benchmarks/bench_logstore
#
# The commit's tree is taken out into the folder with this tree's benchmark source (which uses
# only the engine's public calls), and only the benchmark and what it links are built there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
commit=${1:?usage: logstore_landed.sh <commit> <new empty folder>}
folder=${2:?usage: logstore_landed.sh <commit> <new empty folder>}
mkdir "$folder"
git -C "$root" archive "$commit" | tar -x -C "$folder"
cp "$root/tests/benchmarks/bench_logstore.cpp" "$folder/tests/benchmarks/"
cp "$root/tests/eventlog/LogCrashRound.h" "$folder/tests/eventlog/"
ZUNA_BUILD_DIR="$folder/build" bash "$folder/scripts/build.sh" bench_logstore
echo "$folder/build/tests/benchmarks/bench_logstore"
