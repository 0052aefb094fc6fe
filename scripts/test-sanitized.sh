#!/usr/bin/env bash
# Builds the engine with the address and undefined-behaviour checkers in a
# tree of its own and runs the store, index and exec tests there: a report
# stops its test, which then fails. Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVADB_SANITIZE_BUILD_DIR:-$root/build-asan}
jobs=$(nproc)

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCORVADB_SANITIZE=address,undefined "$@"
cmake --build "$build" -j "$jobs" --target test_store test_index test_exec
cd "$build"
# The build already aborts on the first undefined-behaviour report; these
# keep that so for a tree built otherwise and print where it happened.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
TZ=UTC ctest --output-on-failure -j "$jobs" -L '^(store|index|exec)$'
