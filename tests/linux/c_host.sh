#!/usr/bin/env bash
# Runs a C host of libqvignition.so.1 in a folder of its own with the
# simulator beside it and the profile of board B, on the system tree of the
# tests' build; once with the identity cached, once derived from the SMBIOS
# strings (and stored), once without a provider, once with no identity at all.
# usage: c_host.sh HOST LIBRARY SIMULATOR SYSTEM_ROOT RUN_FOLDER
set -euo pipefail
host=$1 library=$2 simulator=$3 root=$4 run=$5
rm -rf "$run" "$root"
mkdir -p "$run/QvignitionProfile" "$root"
cp "$host" "$run/host"
cp "$library" "$run/libqvignition.so.1"
cp "$simulator" "$run/libQvGeneralIo.so"
cat >"$run/QvignitionProfile/QvignitionProfile[B-1].json" <<'PROFILE'
{"B-1": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 3, "IGNITIONADDRESS": [736, 736, 737],
 "IGNITIONBITS": [0, 1, 7], "METHOD": ["gpio", "gpio", "pwm"]}}}
PROFILE
printf '0x2e0 = 0x01\n0x2e1 = 0x80\n' >"$run/QvGeneralIo.state"
export QVSIM_STATE="$run/QvGeneralIo.state"

expected_inputs="open 0
count 3
Relay port out of index!
input -1: -2
Relay port out of index!
signal -1: -2
input 0: 1
signal 0: 1
input 1: 0
signal 1: 0
input 2: 0
signal 2: 0
Relay port out of index!
input 3: -2
Relay port out of index!
signal 3: -2"
failed=0
check() {
    local what=$1 expected=$2 actual
    actual=$("$run/host" 2>&1)
    if [ "$actual" != "$expected" ]; then
        echo "$what: the host printed otherwise:"
        diff <(echo "$expected") <(echo "$actual") || true
        failed=1
    else
        echo "$what: as expected"
    fi
}

identity=$root/var/lib/qvignition/identity
mkdir -p "$identity"
printf 'B-1\n' >"$identity/SystemConfiguration"
printf '\n' >"$identity/SerialNumber"
check "cached identity" "$expected_inputs"

rm -f "$identity"/*
entry=$root/sys/firmware/dmi/entries/12-0
mkdir -p "$entry"
printf '\x0c\x05\x00\x0c\x02%s\x00%s\x00\x00' "first" "B-1" >"$entry/raw"
check "derived identity" "$expected_inputs"
stored=$(cat "$identity/SystemConfiguration")
[ "$stored" = "B-1" ] || { echo "derived identity: stored '$stored', not B-1"; failed=1; }

mv "$run/libQvGeneralIo.so" "$run/libQvGeneralIo.so.away"
check "no provider" "InitializeWinIo fail
open -1
InitializeWinIo fail
Library initializes fail!
count -1
$(for call in input signal; do
    printf 'InitializeWinIo fail\nLibrary initializes fail!\n%s -1: -1\n' "$call"
done)"
mv "$run/libQvGeneralIo.so.away" "$run/libQvGeneralIo.so"

rm -rf "$root/sys" "$identity"
check "no identity" "open 0
Could not list SMBIOS entries $root/sys/firmware/dmi/entries. Error code = 2
Error opening $run/QvignitionProfile/QvignitionProfile[].json!
Library initializes fail!
count -1
$(for call in input signal; do
    printf 'Could not list SMBIOS entries %s\nError opening %s!\nLibrary initializes fail!\n%s -1: -1\n' \
        "$root/sys/firmware/dmi/entries. Error code = 2" "$run/QvignitionProfile/QvignitionProfile[].json" "$call"
done)"
exit $failed
