#!/bin/sh
# Checks that qvignition.dll exports exactly its five functions at their ordinals
# and imports only Windows system DLLs and QvGeneralIo.dll.
set -eu
objdump=$1
dll=$2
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

imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for import in $imports; do
    case "$import" in
        qvgeneralio.dll | kernel32.dll | msvcrt.dll | advapi32.dll | ole32.dll | oleaut32.dll | \
            user32.dll | ws2_32.dll | api-ms-win-*.dll) ;;
        *) echo "unexpected import: $import"; fail=1 ;;
    esac
done
printf '%s\n' "$imports" | grep -qx 'qvgeneralio.dll' || { echo "QvGeneralIo.dll is not imported"; fail=1; }
[ "$fail" = 0 ] && echo "exports and imports as expected"
exit "$fail"
