#!/usr/bin/env bash
# The scripts' locale: each runs in a UTF-8 one, C.UTF-8 when the locale in
# force is not UTF-8 (Wine cannot name files beyond ASCII otherwise), and keeps
# one that is. Each row sources scripts/lib/common.sh under a locale, then
# runs scripts/wine/run-wine under it with a stand-in for wine that prints the
# locale that the Windows program would get.
# usage: locale.sh SOURCE_DIR WORK_DIR
set -euo pipefail
sources=$1 work=$2
rm -rf "$work"
mkdir -p "$work/stand-ins" "$work/prefix"
touch "$work/prefix/.qvignition-ready"
cat >"$work/stand-ins/wine" <<'STAND_IN'
#!/bin/sh
echo "LC_ALL=${LC_ALL-unset} $(locale charmap)"
STAND_IN
chmod +x "$work/stand-ins/wine"

fail=0
# row: what the scripts give, then the environment they start in
row() {
    local wanted=$1
    shift
    local sourced ran
    sourced=$(env -u LC_ALL -u LC_CTYPE -u LANG "$@" bash -c \
        '. "$1/scripts/lib/common.sh" && echo "LC_ALL=${LC_ALL-unset} $(locale charmap)"' \
        - "$sources" 2>&1)
    ran=$(env -u LC_ALL -u LC_CTYPE -u LANG "$@" PATH="$work/stand-ins:$PATH" \
        "$sources/scripts/wine/run-wine" "$work/prefix" "" program.exe 2>&1)
    for got in "common.sh:$sourced" "run-wine:$ran"; do
        [ "${got#*:}" = "$wanted" ] || { echo "[$*] ${got%%:*} gives [${got#*:}], not [$wanted]"; fail=1; }
    done
}
row "LC_ALL=C.UTF-8 UTF-8"                           # nothing set, as in a fresh container
row "LC_ALL=C.UTF-8 UTF-8" LC_ALL=C
row "LC_ALL=C.UTF-8 UTF-8" LC_ALL=POSIX LANG=C.UTF-8  # LC_ALL wins over LANG
row "LC_ALL=C.UTF-8 UTF-8" LANG=C.UTF-8 LC_CTYPE=C
row "LC_ALL=C.UTF-8 UTF-8" LANG=xx_XX.UTF-8           # named UTF-8, but not on the machine
row "LC_ALL=unset UTF-8" LANG=C.UTF-8
row "LC_ALL=unset UTF-8" LC_CTYPE=C.UTF-8
row "LC_ALL=C.utf8 UTF-8" LC_ALL=C.utf8
[ "$fail" = 0 ] && echo "the scripts and run-wine run in UTF-8, C.UTF-8 unless the locale is UTF-8"
exit "$fail"
