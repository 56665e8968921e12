#!/bin/sh
# A consumer whose toolchain does not build for 64-bit Windows: find_package
# stops at configure time and says what it found and what it needs, instead of
# a link that fails later. The Linux compiler, and a 32-bit Windows target
# (clang, compiling only: nothing is linked).
# usage: refused-consumer.sh CMAKE CLANG SDK_ROOT WORK_DIR
set -eu
cmake=$1
clang=$2
sdk=$3
work=$4
fail=0

rm -rf "$work"
mkdir -p "$work"
cat >"$work/windows-32-bit.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER $clang)
set(CMAKE_C_COMPILER_TARGET i686-w64-windows-gnu)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
TOOLCHAIN

# usage: refused NAME FOUND [CMAKE ARGUMENTS...]
refused() {
    name=$1
    found=$2
    shift 2
    status=0
    "$cmake" -G Ninja -S "$sdk/share/qvignition/examples" -B "$work/$name" \
        -DCMAKE_PREFIX_PATH="$sdk" "$@" >"$work/$name.log" 2>&1 || status=$?
    # CMake wraps its messages: compare with the blanks and line ends as one.
    said=$(tr -s ' \n' '  ' <"$work/$name.log")
    for expected in \
        "is a 64-bit Windows DLL (it needs WIN32 and 8-byte pointers), but this project builds for $found" \
        "-DCMAKE_TOOLCHAIN_FILE=$sdk/share/qvignition/mingw-w64-x86_64.cmake;"; do
        case "$said" in
            *"$expected"*) ;;
            *) echo "$name: the configure output lacks \"$expected\":"; cat "$work/$name.log"; fail=1 ;;
        esac
    done
    [ "$status" != 0 ] || { echo "$name: configured without an error"; fail=1; }
}
refused linux "Linux with 8-byte pointers (compiler: "
refused windows-32-bit "Windows with 4-byte pointers (compiler: $clang)" \
    -DCMAKE_TOOLCHAIN_FILE="$work/windows-32-bit.cmake"

[ "$fail" = 0 ] && echo "both consumers refused with the reason"
exit "$fail"
