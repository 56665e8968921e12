#!/usr/bin/env bash
# The Linux packages as an integrator and a vehicle get them.
# The SDK: its files, the example and the header's users built against it
# through pkg-config and CMake. The Debian package: installed into a fresh
# Debian 12 root with dpkg -i and apt-get -f install; its files and folders;
# doctor with the port provider it ships; then, with the desk simulator copied
# in beside the CLI, doctor and status, and the SDK's programs run there; last
# it is purged. The root is made once with debootstrap and kept in CACHE; each
# run works on a copy of it.
# usage: package_test.sh DEB SDK_ARCHIVE SOURCE_DIR CACHE WORK
set -euo pipefail
deb=$1 archive=$2 sources=$3 cache=$4 work=$5
failed=0
problem() {
    echo "FAILED: $*"
    failed=1
}
expect_output() {
    local what=$1 expected=$2 actual=$3
    if [ "$actual" = "$expected" ]; then
        echo "$what: as expected"
    else
        problem "$what printed otherwise:"
        diff <(echo "$expected") <(echo "$actual") || true
    fi
}

rm -rf "$work"
mkdir -p "$work"

# --- The SDK ---
tar -xzf "$archive" -C "$work"
sdk=$work/$(basename "$archive" .tar.gz)
expected_files="README.md
bin/qvignition-cli
include/qvignition.h
lib/cmake/qvignition/qvignitionConfig.cmake
lib/cmake/qvignition/qvignitionConfigVersion.cmake
lib/libqvignition.so
lib/libqvignition.so.1
lib/libqvignition.so.1.0.0
lib/pkgconfig/qvignition.pc
port/libQvGeneralIo.so
share/qvignition/examples/CMakeLists.txt
share/qvignition/examples/read_inputs.c
share/qvignition/profiles/QvignitionProfile[BRAMBLE-2].json
share/qvignition/profiles/QvignitionProfile[KESTREL700].json
share/qvignition/profiles/QvignitionProfile[TARNVIK-S4].json
sim/NOT-FOR-VEHICLES.txt
sim/libQvGeneralIo.so"
expect_output "the SDK's files" "$expected_files" "$(cd "$sdk" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"

# Built as an integrator builds: pkg-config for the compiler's flags, and
# CMake's find_package for the example.
programs=$work/programs
mkdir -p "$programs"
export PKG_CONFIG_PATH=$sdk/lib/pkgconfig
# shellcheck disable=SC2046 # pkg-config's words
cc -std=c99 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags qvignition) \
    "$sources/tests/sdk/header_alone.c" "$sources/tests/sdk/header_use.c" \
    $(pkg-config --libs qvignition) -o "$programs/header_c" || problem "header_use.c does not build"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror -I"$sources" $(pkg-config --cflags qvignition) \
    "$sources/tests/sdk/header_use.cpp" $(pkg-config --libs qvignition) \
    -o "$programs/header_cxx" || problem "header_use.cpp does not build"
needed=$(objdump -p "$programs/header_c" | awk '$1 == "NEEDED" && $2 ~ /qvignition/ {print $2}')
[ "$needed" = libqvignition.so.1 ] || problem "a linked program needs '$needed', not libqvignition.so.1"
cmake -S "$sdk/share/qvignition/examples" -B "$work/example-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$work/example-build" >/dev/null &&
    cp "$work/example-build/read_inputs" "$programs/" || problem "the example does not build"

# --- The Debian package ---
if [ ! -e "$cache/root/.complete" ]; then
    # The machine's own mirror: deb822 sources (as on a Debian 12 install), else
    # a one-line sources.list (as debootstrap leaves it); none, Debian's own.
    mirror=$({
        sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources
        sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([a-z]*:[^ ]*\) .*/\2/p' /etc/apt/sources.list
    } 2>/dev/null | head -n 1 || true)
    rm -rf "$cache"
    mkdir -p "$cache"
    echo "+ debootstrap --variant=minbase bookworm (once; kept in $cache)"
    debootstrap --variant=minbase bookworm "$cache/root" "${mirror:-http://deb.debian.org/debian}" \
        >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log"; exit 1; }
    touch "$cache/root/.complete"
fi
root=$work/root
cp -a "$cache/root" "$root"
# No port device: doctor's answer then depends on nothing of this machine.
rm -f "$root/dev/port"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
# The root's copy goes once it has passed; a failed run keeps it to look into.
trap 'umount "$root/proc"; [ "$failed" != 0 ] || rm -rf "$root"' EXIT
inside() { chroot "$root" "$@"; }

cp "$deb" "$root/tmp/qvignition.deb"
inside dpkg -i /tmp/qvignition.deb >"$work/dpkg.log" 2>&1 || echo "dpkg -i left dependencies to apt-get"
inside apt-get -f install -y -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; problem "apt-get -f install"; }
inside dpkg-query -W -f='${Status}' qvignition | grep -q 'install ok installed' ||
    problem "the package is not installed: $(cat "$work/dpkg.log")"
expect_output "the package's files" "/usr/bin/qvignition-cli
/usr/lib/qvignition/qvignition-cli
/usr/lib/x86_64-linux-gnu/libQvGeneralIo.so
/usr/lib/x86_64-linux-gnu/libqvignition.so.1
/usr/lib/x86_64-linux-gnu/libqvignition.so.1.0.0" \
    "$(for file in $(inside dpkg -L qvignition); do [ -d "$root$file" ] || echo "$file"; done | LC_ALL=C sort)"
expect_output "the identity cache folder" "root root 755 directory" \
    "$(stat -c '%U %G %a %F' "$root/var/lib/qvignition/identity")"
[ -d "$root/usr/lib/qvignition/QvignitionProfile" ] || problem "no profile folder beside the CLI"

kestrel='{"KESTREL700": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [736, 737],
 "IGNITIONBITS": [0, 7], "METHOD": ["gpio", "gpio"]}}}'
printf '%s\n' "$kestrel" >"$root/usr/lib/qvignition/QvignitionProfile/QvignitionProfile[KESTREL700].json"
printf 'KESTREL700\n' >"$root/var/lib/qvignition/identity/SystemConfiguration"
printf '0\n' >"$root/var/lib/qvignition/identity/SerialNumber"

walk="2. host executable: /usr/lib/qvignition/qvignition-cli
   folder: /usr/lib/qvignition
3. board identity: name \"KESTREL700\", serial \"0\"
   source: the identity cache /var/lib/qvignition/identity
   board strings: none, the board query did not run
4. profile path: /usr/lib/qvignition/QvignitionProfile/QvignitionProfile[KESTREL700].json
5. profile file: found, 142 bytes
6. profile text: one JSON value
7. serial section: KESTREL700 > SERIAL0
8. port table: 2 inputs
    [0] address 736 (I/O port 0x02E0), bit 0, method \"gpio\"
    [1] address 737 (I/O port 0x02E1), bit 7, method \"gpio\"
result: initialisation succeeds; GetIgnitionCount returns 2"
libraries="1. libraries: libqvignition.so.1 1.0.0 from /usr/lib/x86_64-linux-gnu/libqvignition.so.1, with libQvGeneralIo.so from"
expect_output "doctor with the port provider" "$libraries /usr/lib/x86_64-linux-gnu/libQvGeneralIo.so
   libQvGeneralIo.so is the port provider, on /dev/port: its reads are refused: /dev/port does not exist: this kernel offers no I/O port access
$walk" "$(inside qvignition-cli doctor 2>&1)"

# The simulator beside the CLI, its state file beside it.
cp "$sdk/sim/libQvGeneralIo.so" "$root/usr/lib/qvignition/"
printf '0x2e0 = 0x01\n0x2e1 = 0x7f\n' >"$root/usr/lib/qvignition/QvGeneralIo.state"
expect_output "doctor on the simulator" "$libraries /usr/lib/qvignition/libQvGeneralIo.so
   libQvGeneralIo.so is the desk simulator, which touches no hardware: never ship it to a vehicle
$walk" "$(inside qvignition-cli doctor 2>&1)"
expect_output "status on the simulator" "inputs: 2
input 0: on
input 1: off" "$(inside qvignition-cli status 2>&1)"

# The SDK's programs with the installed library, and the simulator beside them.
mkdir -p "$root/opt/host/QvignitionProfile"
cp "$programs"/* "$sdk/sim/libQvGeneralIo.so" "$root/opt/host/"
cp "$root/usr/lib/qvignition/QvGeneralIo.state" "$root/opt/host/"
expect_output "header_use.c" "header: all checks passed" "$(inside /opt/host/header_c 2>&1 | tail -n 1)"
expect_output "header_use.cpp" "header: all checks passed" "$(inside /opt/host/header_cxx 2>&1 | tail -n 1)"
printf '%s\n' "$kestrel" >"$root/opt/host/QvignitionProfile/QvignitionProfile[KESTREL700].json"
expect_output "the example read_inputs" "2 ignition inputs
input 0: on
input 1: off" "$(inside /opt/host/read_inputs 2>&1)"

rm "$root/usr/lib/qvignition/libQvGeneralIo.so" "$root/usr/lib/qvignition/QvGeneralIo.state"
inside dpkg --purge qvignition >"$work/purge.log" 2>&1 || problem "dpkg --purge: $(cat "$work/purge.log")"
for file in /usr/bin/qvignition-cli /usr/lib/x86_64-linux-gnu/libqvignition.so.1; do
    [ ! -e "$root$file" ] || problem "$file is left after the purge"
done

[ "$failed" = 0 ] && echo "the SDK builds its consumers; the package installs, answers and goes"
exit "$failed"
