#!/bin/sh
# An integrator's build against the installed SDK: the examples that the SDK
# ships, configured with find_package(qvignition) and the MinGW toolchain, then
# run under Wine from an application folder with a sample profile, the board
# identity in the registry and the installed DLL and simulator. Then the
# installed qvignition-cli on the installed sample profiles.
# usage: consumer.sh CMAKE TOOLCHAIN_FILE WINE_TOOLS WINE_PREFIX SDK_ROOT WORK_DIR
#   WINE_TOOLS  the folder of run-wine and cache-identity
set -eu
cmake=$1
toolchain=$2
wine_tools=$3
wine_prefix=$4
sdk=$5
work=$6

rm -rf "$work"
mkdir -p "$work/app/QvignitionProfile"
"$cmake" -G Ninja -S "$sdk/share/qvignition/examples" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# Only the installed tree's DLLs, so the build's own cannot stand in for them.
wine() { "$wine_tools/run-wine" "$wine_prefix" "$sdk/bin:$sdk/sim" "$@"; }
trap '"$wine_tools/cache-identity" "$wine_prefix" --remove' EXIT

cp "$work/build/read_inputs.exe" "$work/app/"
cp "$sdk/share/qvignition/profiles/QvignitionProfile[BRAMBLE-2].json" "$work/app/QvignitionProfile/"
"$wine_tools/cache-identity" "$wine_prefix" BRAMBLE-2 A

# SERIALA: bit 2 of 0xA05 and bit 2 of 0xA06.
printf '0xA05 = 0x04\n0xA06 = 0xFB\n' >"$work/state.txt"
QVSIM_STATE=$(windows_path "$work/state.txt")
export QVSIM_STATE
status=0
wine "$(windows_path "$work/app/read_inputs.exe")" >"$work/output.txt" || status=$?
output=$(tr -d '\r' <"$work/output.txt")
expected="2 ignition inputs
input 0: on
input 1: off"
if [ "$output" != "$expected" ] || [ "$status" != 0 ]; then
    printf 'read_inputs ended with %s and printed\n%s\nexpected 0 and\n%s\n' "$status" "$output" \
        "$expected"
    exit 1
fi

# The installed tool runs from the tree too (its runtime linked in), and finds
# every sample profile clean.
for profile in "$sdk"/share/qvignition/profiles/*.json; do
    wine "$(windows_path "$sdk/bin/qvignition-cli.exe")" check-profile "$(windows_path "$profile")" \
        >"$work/check-profile.txt" 2>&1 || { cat "$work/check-profile.txt"; exit 1; }
done
echo "consumer built against $sdk and read the inputs; the installed tool checked the samples"
