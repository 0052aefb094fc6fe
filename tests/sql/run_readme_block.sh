#!/bin/bash
# One SQL block of the README, as a reader would try it: the lines between
# <!-- NAME:begin --> and <!-- NAME:end --> as a command file through pallisk
# on a fresh home. What pallisk prints must equal the expected output.
# usage: run_readme_block.sh <pallisk> <README.md> <block name> <expected.out>
set -u
if [ $# -ne 4 ]; then
    echo "usage: $0 <pallisk> <README.md> <block name> <expected.out>" >&2
    exit 2
fi
pallisk=$1
readme=$2
name=$3
expected=$4
export TZ=UTC

work=$(mktemp -d "${TMPDIR:-/tmp}/corvadb_readme.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/demo-home/db" || exit 2
sed -n "/<!-- $name:begin -->/,/<!-- $name:end -->/p" "$readme" | grep -v -e '^<!--' -e '^```' > "$work/$name.sql"
if [ ! -s "$work/$name.sql" ]; then
    echo "the README has no block '$name'" >&2
    exit 1
fi

actual=$(cd "$work" && "$pallisk" -dbhome ./demo-home -cmd "$name.sql" 2>&1 </dev/null; echo "exit code $?")
actual=${actual//"$work"/"WORK"}
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "the README's block '$name' prints something else than $(basename "$expected")" >&2
    exit 1
fi
exit 0
