#!/bin/sh
# Checks that a program (qvignition-service.exe, qvignition-cli.exe) imports
# only Known DLLs, listed in KNOWN_DLLS. Windows looks for any other DLL that a
# program imports in the program's folder first, so a copy planted there would
# run before the program does; the tools load every other system DLL at run
# time from the system folder, and qvignition.dll by its full path.
# usage: check_known_dll_imports.sh OBJDUMP KNOWN_DLLS EXE
set -eu
objdump=$1
known_dlls=$2
exe=$3
dump=$("$objdump" -p "$exe")
# Both the import and the delay-import tables name their DLLs this way.
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
if [ -z "$imports" ]; then
    echo "no imports found in $exe: not a program objdump can read?"
    exit 1
fi
known=$(grep -v '^\s*#' "$known_dlls" | tr 'A-Z' 'a-z')
fail=0
for import in $imports; do
    case "$import" in
        api-ms-win-*.dll | ext-ms-win-*.dll) continue ;;
    esac
    if ! printf '%s\n' "$known" | grep -qxF "$import"; then
        echo "imports $import, which is not a Known DLL: load it with SystemLibrary instead"
        fail=1
    fi
done
[ "$fail" = 0 ] && echo "imports only Known DLLs: $(echo $imports)"
exit "$fail"
