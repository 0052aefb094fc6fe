#!/usr/bin/env bash
# Installs what the benchmarks need, builds the engine and the benchmarks in
# Release mode (no sanitizers) in build-bench and runs them. Extra arguments go
# to the benchmark programs.
#
# Each benchmark's heading names the engine build it measures ("engine build:
# Release (-O3 -DNDEBUG)"). Google Benchmark's own heading line "Library was
# built as DEBUG" spoke of Debian's libbenchmark (compiled without NDEBUG), not
# of the engine; the benchmarks print their own heading instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVADB_BENCH_DIR:-$root/build-bench}
jobs=$(nproc)

CORVADB_BENCH=1 "$root/scripts/setup.sh"
# A reused build directory keeps its cache: the build type and the sanitizer
# switch are set here every time.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVADB_SANITIZE= -DCORVADB_BENCH=ON -DCORVADB_TESTS=OFF
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    echo "bench.sh: $build is not a Release build" >&2
    exit 1
fi
benches=(bench_table_append_read bench_where_eval bench_select_where bench_group_order_ctas bench_order_by bench_index_build bench_index_seek_insert bench_dml bench_commit_pairs bench_vector_search bench_drox bench_fingerprint bench_biometric_identify bench_server_select bench_access_paths bench_subselect bench_tpch bench_join_order)
cmake --build "$build" -j "$jobs" --target "${benches[@]}"
for b in "${benches[@]}"; do
    if [ "$b" = bench_dml ] || [ "$b" = bench_commit_pairs ]; then
        # Statement by statement: a smaller default count keeps the run short.
        CORVADB_BENCH_RECORDS=${CORVADB_BENCH_DML_RECORDS:-100000} "$build/bench/$b" "$@"
    elif [ "$b" = bench_vector_search ] || [ "$b" = bench_fingerprint ] || [ "$b" = bench_biometric_identify ] || [ "$b" = bench_server_select ] || [ "$b" = bench_access_paths ] || [ "$b" = bench_subselect ] || [ "$b" = bench_tpch ] || [ "$b" = bench_join_order ]; then
        # Not Google Benchmark programs: they take no benchmark arguments.
        "$build/bench/$b"
    else
        "$build/bench/$b" "$@"
    fi
done
