#!/usr/bin/env bash
# qvignition-cli on Linux, case by case: each case lays out an application
# folder (the CLI, libqvignition.so.1, a provider and a profile, as an
# integrator installs them) and the system tree of the tests' build, runs one
# command, and compares what it prints and its exit code with
# DATA/<case>.expected, in which <app> and <root> stand for the two folders
# and <time>, <pid> and <s> for each timestamp, process ID and run time. QV_UPDATE=1 writes the expected files.
# usage: cli_cases.sh CLI LIBRARY SIMULATOR PORT_PROVIDER ROOT LIBRARY_FOLDER DATA WORK
set -euo pipefail
cli=$1 library=$2 simulator=$3 port_provider=$4 root=$5 library_folder=$6 data=$7 work=$8
app=$work/app

good_profile='{"KESTREL700": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [736, 737],
 "IGNITIONBITS": [0, 7], "METHOD": ["gpio", "gpio"]}}}'

# A fresh application folder with the CLI and the library, and an empty tree.
fresh() {
    rm -rf "$work" "$root"
    mkdir -p "$app/QvignitionProfile" "$root"
    cp "$cli" "$app/qvignition-cli"
    cp "$library" "$app/libqvignition.so.1"
    export QVSIM_STATE=$app/QvGeneralIo.state
    : >"$QVSIM_STATE"
}
beside() { cp "$1" "$app/libQvGeneralIo.so"; }
installed() { mkdir -p "$root$library_folder" && cp "$1" "$root$library_folder/libQvGeneralIo.so"; }
profile() { printf '%s\n' "$2" >"$app/QvignitionProfile/QvignitionProfile[$1].json"; }
cache_folder() { mkdir -p "$root/var/lib/qvignition/identity"; }
cached() {
    cache_folder
    printf '%s\n' "$1" >"$root/var/lib/qvignition/identity/SystemConfiguration"
    printf '%s\n' "$2" >"$root/var/lib/qvignition/identity/SerialNumber"
}
# An SMBIOS type 12 entry of instance $1 holding the strings after it.
smbios() {
    local instance=$1
    shift
    mkdir -p "$root/sys/firmware/dmi/entries/12-$instance"
    {
        printf '\x0c\x05\x00\x0c'"$(printf '\\x%02x' $#)"
        for text in "$@"; do printf '%s\x00' "$text"; done
        [ $# -gt 0 ] || printf '\x00'
        printf '\x00'
    } >"$root/sys/firmware/dmi/entries/12-$instance/raw"
}
ports() { printf '%s\n' "$@" >"$QVSIM_STATE"; }
lockdown() { mkdir -p "$root/sys/kernel/security" && echo "$1" >"$root/sys/kernel/security/lockdown"; }
port_device() { mkdir -p "$root/dev" && printf '\x01\x80' >"$root/dev/port" && chmod 0640 "$root/dev/port"; }

# Each case: its set-up, then the command line (after --).
case_doctor-simulator() { fresh; beside "$simulator"; cached KESTREL700 0; profile KESTREL700 "$good_profile"; }
case_doctor-installed-provider() { fresh; installed "$simulator"; cached KESTREL700 0; profile KESTREL700 "$good_profile"; }
case_doctor-no-provider() { fresh; cached KESTREL700 0; profile KESTREL700 "$good_profile"; }
case_doctor-port-provider-lockdown() {
    fresh; beside "$port_provider"; port_device; lockdown "none [integrity] confidentiality"
    cached KESTREL700 0; profile KESTREL700 "$good_profile"
}
case_doctor-port-provider-allowed() {
    fresh; beside "$port_provider"; port_device; lockdown "[none] integrity confidentiality"
    cached KESTREL700 0; profile KESTREL700 "$good_profile"
}
case_doctor-derived() {
    fresh; beside "$simulator"; cache_folder; smbios 10 "third"; smbios 9 "first" "KESTREL700"
    profile KESTREL700 "$good_profile"
}
case_doctor-no-entries() { fresh; beside "$simulator"; profile KESTREL700 "$good_profile"; }
case_doctor-json() { case_doctor-simulator; }
case_doctor-name-differs-in-case() { fresh; beside "$simulator"; cached kestrel700 0; profile KESTREL700 "$good_profile"; }
case_status() { case_doctor-simulator; ports "0x2e0 = 0x01" "0x2e1 = 0x7f"; }
case_status-json() { case_status; }
case_status-no-library() { case_status; rm "$app/libqvignition.so.1"; }
case_status-not-initialised() { fresh; beside "$simulator"; cached KESTREL700 0; }
case_identity() { fresh; cached KESTREL700 0; }
case_identity-derived-json() { fresh; cache_folder; smbios 0 "first" "KESTREL700 board"; }
case_identity-too-long() { fresh; cached ABCDEFGHIJKL 0; smbios 0 "B-1"; }
case_watch() { case_status; }
case_watch-off-command() { case_doctor-simulator; }

declare -A commands=(
    [doctor-simulator]="doctor"
    [doctor-installed-provider]="doctor"
    [doctor-no-provider]="doctor"
    [doctor-port-provider-lockdown]="doctor"
    [doctor-port-provider-allowed]="doctor"
    [doctor-derived]="doctor"
    [doctor-no-entries]="doctor"
    [doctor-json]="doctor --json"
    [doctor-name-differs-in-case]="doctor"
    [status]="status"
    [status-json]="status --json"
    [status-no-library]="status"
    [status-not-initialised]="status"
    [identity]="identity"
    [identity-derived-json]="identity --json"
    [identity-too-long]="identity"
    [watch]="watch --interval 50 --duration 0.3"
    [watch-off-command]="watch --interval 50 --duration 1 --off-delay 0 --on-off exit\ 3 --json"
)

failed=0
for name in $(printf '%s\n' "${!commands[@]}" | LC_ALL=C sort); do
    "case_$name"
    status=0
    # The command's words, a backslash keeping a blank inside one.
    eval "words=(${commands[$name]})"
    output=$(cd "$app" && ./qvignition-cli "${words[@]}" 2>&1) || status=$?
    actual=$(printf '%s\nexit %s\n' "$output" "$status" |
        sed -e "s|$app|<app>|g" -e "s|$root|<root>|g" \
            -e 's/[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T[0-9:.]*+05:30/<time>/g' \
            -e 's/"process_id":[0-9]*/"process_id":<pid>/' -e 's/"run_seconds":[0-9.e-]*/"run_seconds":<s>/' \
            -e 's/(process [0-9]*)/(process <pid>)/')
    expected_file=$data/$name.expected
    if [ "${QV_UPDATE:-}" = 1 ]; then
        printf '%s\n' "$actual" >"$expected_file"
    fi
    if [ "$actual" != "$(cat "$expected_file" 2>/dev/null)" ]; then
        echo "$name: qvignition-cli ${commands[$name]} printed otherwise:"
        diff <(cat "$expected_file" 2>/dev/null) <(echo "$actual") || true
        failed=1
    else
        echo "$name: as expected"
    fi
done
exit $failed
