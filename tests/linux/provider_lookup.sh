#!/usr/bin/env bash
# Which provider a program takes, beside it or installed, as an ordinary
# process and as one given a capability (the kernel then sets AT_SECURE): the
# one beside a secure process only when it and its folder are root's alone.
# usage: provider_lookup.sh LOOKUP SIMULATOR ROOT LIBRARY_FOLDER WORK
set -euo pipefail
lookup=$1 simulator=$2 root=$3 library_folder=$4 work=$5
rm -rf "$work" "$root"
mkdir -p "$work/bin" "$work/app" "$root$library_folder"
chmod 0755 "$work" "$work/bin" "$work/app"
cp "$simulator" "$root$library_folder/libQvGeneralIo.so"
chmod -R a+rX "$root"
# As a host given a capability: nobody runs it, and gains CAP_SYS_RAWIO.
cp "$lookup" "$work/bin/lookup"
setcap cap_sys_rawio+ep "$work/bin/lookup"
trap 'rm -f "$work/bin/lookup"' EXIT
beside=$work/app/libQvGeneralIo.so
installed=$root$library_folder/libQvGeneralIo.so
not_root="this program runs with raised rights (AT_SECURE), and the file or its folder is not owned by root or may be changed by others"

failed=0
check() {
    local what=$1 expected=$2 actual
    actual=$("${@:3}" "$work/app" 2>&1) || true
    if [ "$actual" = "$expected" ]; then
        echo "$what: as expected"
    else
        echo "$what: printed otherwise:"
        diff <(echo "$expected") <(echo "$actual") || true
        failed=1
    fi
}
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$work/bin/lookup" "$@"; }
as_root() { "$lookup" "$@"; }

# Each case: the file beside the program and its folder, then who runs it.
lay_out() { # MODE OWNER FOLDER_MODE
    cp "$simulator" "$beside"
    chmod "$1" "$beside"
    chown "$2" "$beside"
    chmod "$3" "$work/app"
}
lay_out 0644 root 0755
check "secure, root's alone: taken" "secure 1
$beside: taken" as_nobody
lay_out 0666 root 0755
check "secure, writable by all: the installed one" "secure 1
$beside: $not_root
$installed: taken" as_nobody
lay_out 0664 root 0755
check "secure, writable by its group: the installed one" "secure 1
$beside: $not_root
$installed: taken" as_nobody
lay_out 0644 nobody 0755
check "secure, another owner: the installed one" "secure 1
$beside: $not_root
$installed: taken" as_nobody
lay_out 0644 root 0777
check "secure, a folder writable by all: the installed one" "secure 1
$beside: $not_root
$installed: taken" as_nobody
lay_out 0666 nobody 0777
check "ordinary: the one beside, whoever may change it" "secure 0
$beside: taken" as_root
rm "$beside"
check "nothing beside: the installed one" "secure 0
$beside: no such file
$installed: taken" as_root
rm "$installed"
check "none at all" "secure 0
$beside: no such file
$installed: no such file" as_root
exit $failed
