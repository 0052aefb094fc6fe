#!/usr/bin/env bash
# Installs what the benchmarks need, builds them in Release mode in
# build-bench and runs them. Extra arguments go to the benchmark program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVADB_BENCH_DIR:-$root/build-bench}
jobs=$(nproc)

CORVADB_BENCH=1 "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVADB_BENCH=ON -DCORVADB_TESTS=OFF
cmake --build "$build" -j "$jobs" --target bench_table_append_read bench_where_eval bench_select_where bench_dml
"$build/bench/bench_table_append_read" "$@"
"$build/bench/bench_where_eval" "$@"
"$build/bench/bench_select_where" "$@"
CORVADB_BENCH_RECORDS=${CORVADB_BENCH_DML_RECORDS:-100000} "$build/bench/bench_dml" "$@"
