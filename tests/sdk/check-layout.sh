#!/bin/sh
# Checks an SDK tree (installed, or unpacked from the release archive): the files
# an integrator needs, the simulator kept out of bin/, nothing of the build's
# own beside the product, and an MSVC import library that names qvignition.dll
# with its five exports.
# usage: check-layout.sh LLVM_READOBJ ROOT
set -eu
readobj=$1
root=$2
fail=0
problem() { echo "$root: $*"; fail=1; }

# Exactly these in bin/, lib/, sim/ and include/: a stray test program or a
# simulator beside the product would ship to vehicles.
expect_only() {
    folder=$1
    shift
    found=$(cd "$root/$folder" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    wanted=$(printf '%s\n' "$@" | LC_ALL=C sort)
    [ "$found" = "$wanted" ] || problem "$folder/ holds
$found
expected
$wanted"
}
expect_only bin qvignition.dll qvignition-cli.exe qvignition-service.exe
expect_only include qvignition.h
expect_only lib libqvignition.dll.a qvignition.lib qvignition.def \
    cmake/qvignition/qvignitionConfig.cmake cmake/qvignition/qvignitionConfigVersion.cmake
expect_only sim QvGeneralIo.dll NOT-FOR-VEHICLES.txt

for file in CMakeLists.txt read_inputs.c ignition_events.c; do
    file=share/qvignition/examples/$file
    [ -s "$root/$file" ] || problem "missing $file"
done
profiles=$(find "$root/share/qvignition/profiles" -name 'QvignitionProfile\[*\].json' 2>/dev/null |
    wc -l)
[ "$profiles" -ge 1 ] || problem "no sample profiles in share/qvignition/profiles"

# Each export is one short import member naming the DLL, by undecorated name.
imports=$("$readobj" --coff-imports "$root/lib/qvignition.lib" 2>&1) || problem "$imports"
members=$(printf '%s\n' "$imports" | awk '
    /^File: / { file = $2 }
    /^Arch: / && $2 != "x86_64" { print "machine", $2 }
    /^Format: COFF-import-file/ { short = 1 }
    /^Name type: / { type = $3 }
    /^Symbol: / && short && $2 !~ /^__imp_/ { print file, type, $2; short = 0 }' | LC_ALL=C sort)
expected=$(printf '%s\n' GetIgnitionCount GetIgnitionData qvignition_close qvignition_get_output_signal \
    qvignition_open | sed 's/^/qvignition.dll name /' | LC_ALL=C sort)
[ "$members" = "$expected" ] || problem "qvignition.lib imports
$members
expected (DLL, name type, symbol)
$expected"

[ "$fail" = 0 ] && echo "$root: SDK layout as expected"
exit "$fail"
