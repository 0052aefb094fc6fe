#!/bin/bash
# The README's first session, as a newcomer would run it: its tour as a
# command file through pallisk on a fresh home, then its C host program
# compiled against libcorvadb.so on that home. What both print must equal
# the expected output.
# usage: run_readme_tour.sh <pallisk> <libcorvadb.so> <README.md> <include dir> <expected.out>
set -u
if [ $# -ne 5 ]; then
    echo "usage: $0 <pallisk> <libcorvadb.so> <README.md> <include dir> <expected.out>" >&2
    exit 2
fi
pallisk=$1
library=$2
readme=$3
include=$4
expected=$5
export TZ=UTC

work=$(mktemp -d "${TMPDIR:-/tmp}/corvadb_tour.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/demo-home/db" || exit 2
# The lines between a block's markers, without the fence lines.
block() {
    sed -n "/<!-- $1:begin -->/,/<!-- $1:end -->/p" "$readme" | grep -v -e '^<!--' -e '^```'
}
block tour > "$work/tour.sql"
block host > "$work/hello.c"

actual=$(cd "$work" && "$pallisk" -dbhome ./demo-home -cmd tour.sql 2>&1 </dev/null; echo "exit code $?")
actual=${actual//"$work"/"WORK"}
if ! cc "$work/hello.c" -I"$include" -L"$(dirname "$library")" -lcorvadb -Wl,-rpath,"$(dirname "$library")" \
        -o "$work/hello" 2>"$work/cc.log"; then
    cat "$work/cc.log" >&2
    echo "the README's C program does not build" >&2
    exit 1
fi
host=$(cd "$work" && ./hello 2>&1; echo "exit code $?")
actual=$(printf '%s\n--- C host\n%s' "$actual" "$host")

if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "the README's first session prints something else than $(basename "$expected")" >&2
    exit 1
fi
exit 0
