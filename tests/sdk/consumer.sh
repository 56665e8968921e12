#!/bin/sh
# An integrator's build against the installed SDK: the examples that the SDK
# ships, configured with find_package(qvignition) and the SDK's own MinGW-w64
# toolchain file, then run under Wine from an application folder laid out from
# the package's variables (qvignition_PROFILES_DIR, qvignition_SIMULATOR), with
# the board identity in the registry. Then the installed qvignition-cli on the
# installed sample profiles and the sample service configuration.
# usage: consumer.sh CMAKE WINE_TOOLS WINE_PREFIX SDK_ROOT WORK_DIR
#   WINE_TOOLS  the folder of run-wine and cache-identity
set -eu
cmake=$1
wine_tools=$2
wine_prefix=$3
sdk=$4
work=$5

rm -rf "$work"
mkdir -p "$work/app/QvignitionProfile" "$work/variables"
# usage: configure_and_build SOURCE BUILD
configure_and_build() {
    "$cmake" -G Ninja -S "$1" -B "$2" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$sdk/share/qvignition/mingw-w64-x86_64.cmake" \
        >"$2.configure.log" 2>&1 || { cat "$2.configure.log"; exit 1; }
    "$cmake" --build "$2" >"$2.build.log" 2>&1 || { cat "$2.build.log"; exit 1; }
}
configure_and_build "$sdk/share/qvignition/examples" "$work/build"
cat >"$work/variables/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(package_variables LANGUAGES C)
find_package(qvignition 1 REQUIRED)
file(WRITE ${CMAKE_BINARY_DIR}/variables.txt "${qvignition_PROFILES_DIR}\n${qvignition_SIMULATOR}\n")
PROJECT
configure_and_build "$work/variables" "$work/variables/build"
profiles_dir=$(sed -n 1p "$work/variables/build/variables.txt")
simulator=$(sed -n 2p "$work/variables/build/variables.txt")

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# The installed tool finds QvGeneralIo.dll on PATH: only the installed tree's
# folders, so the build's own DLLs cannot stand in for them.
wine() { "$wine_tools/run-wine" "$wine_prefix" "$sdk/bin:$sdk/sim" "$@"; }
trap '"$wine_tools/cache-identity" "$wine_prefix" --remove' EXIT

# The example's build folder holds the program and the qvignition.dll it loads.
cp "$work/build/read_inputs.exe" "$work/build/qvignition.dll" "$simulator" "$work/app/"
cp "$profiles_dir/QvignitionProfile[BRAMBLE-2].json" "$work/app/QvignitionProfile/"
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
# The sample configuration for a desk passes the service's own check, and keeps
# the desk in dry run.
sample=$sdk/share/qvignition/examples/qvignition-service.json
wine "$(windows_path "$sdk/bin/qvignition-cli.exe")" service check-config "$(windows_path "$sample")" \
    >"$work/check-config.txt" 2>&1 || { cat "$work/check-config.txt"; exit 1; }
grep -q '"dry_run": true' "$sample" || { echo "$sample does not say \"dry_run\": true"; exit 1; }
echo "consumer built against $sdk and read the inputs; the installed tool checked the samples"
