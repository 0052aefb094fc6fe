#!/usr/bin/env bash
# Builds when needed and starts pallisk on the demo home ./demo-home.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVADB_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
if [ ! -x "$build/pallisk" ]; then
    cmake -S "$root" -B "$build"
fi
cmake --build "$build" -j "$(nproc)" --target pallisk
mkdir -p "$root/demo-home/db"
exec "$build/pallisk" -dbhome "$root/demo-home" "$@"
