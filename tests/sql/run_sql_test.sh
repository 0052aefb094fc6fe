#!/bin/bash
# Runs one end-to-end script: pallisk -dbhome <fresh home> -cmd NAME.sql, and
# compares what it prints (and its exit code) with NAME.out.
# usage: run_sql_test.sh <pallisk> <NAME.sql> <NAME.out>
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 <pallisk> <script.sql> <expected.out>" >&2
    exit 2
fi
pallisk=$1
script=$2
expected=$3
export TZ=UTC

home=$(mktemp -d "${TMPDIR:-/tmp}/corvadb_sql.XXXXXX") || exit 2
trap 'rm -rf -- "$home"' EXIT
mkdir "$home/db" || exit 2
# DROX scripts a test runs: NAME.scripts/ is copied into the default
# database's script directory.
scripts="${script%.sql}.scripts"
if [ -d "$scripts" ]; then
    mkdir -p "$home/db/default/storedproc" && cp -R "$scripts/." "$home/db/default/storedproc/" || exit 2
fi
# Files a test uploads: NAME.files/ is copied into the default database's
# transfer directory.
files="${script%.sql}.files"
if [ -d "$files" ]; then
    mkdir -p "$home/db/default/blob" && cp -R "$files/." "$home/db/default/blob/" || exit 2
fi

actual=$(cd "$home" && "$pallisk" -dbhome "$home" -cmd "$script" 2>&1 </dev/null; echo "exit code $?")
# Paths differ from run to run: show them by name.
actual=${actual//"$script"/"$(basename "$script")"}
actual=${actual//"$home"/"HOME"}

if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "sql test $(basename "$script"): output differs from $(basename "$expected")" >&2
    exit 1
fi
exit 0
