#!/bin/sh
# Checks that qvignition.dll exports exactly its five functions at their ordinals
# and imports exactly the functions listed in IMPORTS ("DLL function" lines, in
# sort order): a new import would be a new requirement on every vehicle PC.
# usage: check_dll.sh OBJDUMP DLL IMPORTS
set -eu
objdump=$1
dll=$2
expected_imports=$3
dump=$("$objdump" -p "$dll")
fail=0

exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    grep -E '^\s*\[ *[0-9]+\]' | sed -E 's/^\s*\[\s*([0-9]+)\]\s+(\S+).*/\1 \2/' | sort -n)
expected="0 qvignition_open
1 GetIgnitionCount
2 GetIgnitionData
3 qvignition_close
4 qvignition_get_output_signal"
if [ "$exports" != "$expected" ]; then
    echo "unexpected exports (ordinal - 1, name):"
    printf '%s\n' "$exports"
    fail=1
fi

imports=$(printf '%s\n' "$dump" | sed -n '/The Import Tables/,/The Export Tables/p' |
    awk '/DLL Name:/ { dll = $3; next } /^\t[0-9a-f]+\t *[0-9]+ +[A-Za-z_]/ { print dll, $3 }' |
    LC_ALL=C sort)
if ! printf '%s\n' "$imports" | diff "$expected_imports" - >&2; then
    echo "imports differ from $expected_imports (< expected, > found)"
    fail=1
fi
[ "$fail" = 0 ] && echo "exports and imports as expected"
exit "$fail"
