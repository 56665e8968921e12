#!/bin/sh
# Checks that a program (qvignition-service.exe, qvignition-cli.exe) imports
# only Windows system DLLs: it loads qvignition.dll (and through it
# QvGeneralIo.dll) at run time, so that it can say what is missing instead of
# failing to start.
# usage: check_system_imports.sh OBJDUMP EXE
set -eu
objdump=$1
exe=$2
imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
fail=0
for import in $imports; do
    case "$import" in
        kernel32.dll | msvcrt.dll | advapi32.dll | ole32.dll | oleaut32.dll | powrprof.dll | \
            version.dll | api-ms-win-*.dll) ;;
        *) echo "unexpected import: $import"; fail=1 ;;
    esac
done
[ "$fail" = 0 ] && echo "imports only Windows system DLLs: $(echo $imports)"
exit "$fail"
