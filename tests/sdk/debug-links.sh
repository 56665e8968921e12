#!/bin/sh
# The shipped binaries of an SDK tree: each one in bin/ is stripped, and its
# debug information is in <file>.debug beside it, named with its CRC in the
# binary's .gnu_debuglink section. Through that link, addr2line on the shipped
# file turns the address of a DLL's exports or of a program's main function
# into a line of this project's sources, as a crash report needs.
# usage: debug-links.sh BINUTILS_PREFIX SOURCE_DIR ROOT BINARY...
#   BINUTILS_PREFIX  the MinGW-w64 binutils without the tool's name: /usr/bin/x86_64-w64-mingw32-
set -eu
tools=$1
sources=$2
root=$3
shift 3
objdump=${tools}objdump objcopy=${tools}objcopy nm=${tools}nm addr2line=${tools}addr2line
fail=0
problem() { echo "$binary: $*"; fail=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
hex() { od -An -v -tx1 | tr -d ' \n'; }

for binary in "$@"; do
    shipped=$root/bin/$binary
    debug=$shipped.debug
    [ -f "$shipped" ] && [ -f "$debug" ] || { problem "missing, or no $binary.debug beside it"; continue; }
    sections=$("$objdump" -h "$shipped" | awk '$2 ~ /^\./ { print $2 }')
    debug_sections=$(printf '%s\n' "$sections" | grep '^\.debug' || true)
    [ -z "$debug_sections" ] || problem "not stripped: $(echo $debug_sections)"

    # The link: the file name, a NUL, padding to four bytes, the CRC-32 of the
    # file (little-endian, as gzip also stores it).
    rm -f "$scratch/link"
    "$objcopy" --dump-section .gnu_debuglink="$scratch/link" "$shipped" "$scratch/copy" \
        >"$scratch/objcopy.log" 2>&1 || true
    [ -f "$scratch/link" ] || { problem "no debug link: $(cat "$scratch/objcopy.log")"; continue; }
    name_length=$((${#binary} + 7))
    padding=$(( (4 - name_length % 4) % 4 ))
    expected=$(printf '%s.debug' "$binary" | hex)00$(head -c "$padding" /dev/zero | hex)
    expected=$expected$(gzip -1 -c <"$debug" | tail -c 8 | head -c 4 | hex)
    link=$(hex <"$scratch/link")
    [ "$link" = "$expected" ] || problem "debug link $link, expected $expected ($binary.debug and its CRC)"

    held=$("$objdump" -h "$debug" | awk '$2 ~ /^\.debug_(info|line)$/ { print $2 }' | sort | tr '\n' ' ')
    [ "$held" = ".debug_info .debug_line " ] || problem "$binary.debug holds [$held], not .debug_info and .debug_line"

    symbols=$("$nm" "$debug")
    case "$binary" in
        *.dll) functions=$("$objdump" -p "$shipped" |
                   sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p') ;;
        *) functions=$(printf '%s\n' "$symbols" |
                   awk '$2 == "T" && $3 ~ /^w?(main|WinMain)$/ { print $3 }') ;;
    esac
    [ -n "$functions" ] || problem "no exports, and no main, wmain, WinMain or wWinMain"
    for function in $functions; do
        address=$(printf '%s\n' "$symbols" | awk -v name="$function" '$3 == name { print "0x" $1; exit }')
        [ -n "$address" ] || { problem "$binary.debug has no symbol $function"; continue; }
        place=$("$addr2line" -f -e "$shipped" "$address" | tr '\n' ' ')
        case "$place" in
            "$function $sources/"*:[1-9]*) ;;
            *) problem "$function at $address reads as [$place], not a line of $sources" ;;
        esac
    done
done
[ "$fail" = 0 ] && echo "$root: $* stripped, with debug links that read back"
exit "$fail"
