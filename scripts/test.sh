#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# Extra arguments go to CMake (e.g. -DCORVADB_SANITIZE=address,undefined).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVADB_BUILD_DIR:-$root/build}
jobs=$(nproc)

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" "$@"
cmake --build "$build" -j "$jobs"
cd "$build"
TZ=UTC ctest --output-on-failure -j "$jobs"
