#!/bin/sh
# Checks an SDK tree (installed, or unpacked from the release archive): the files
# an integrator needs, the simulator kept out of bin/, nothing of the build's
# own beside the product, the SDK's own README with every path its table names,
# the documents copied from the repository, a change log whose first section is
# the version shipped, and an MSVC import library that names qvignition.dll
# with its five exports.
# usage: check-layout.sh LLVM_READOBJ SOURCE_DIR ROOT VERSION SHIPPED_BINARY...
set -eu
readobj=$1
sources=$2
root=$3
version=$4
shift 4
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
# Each shipped binary with its debug information beside it.
shipped=
for binary in "$@"; do shipped="$shipped $binary $binary.debug"; done
expect_only bin $shipped
expect_only include qvignition.h
expect_only lib libqvignition.dll.a qvignition.lib qvignition.def \
    cmake/qvignition/qvignitionConfig.cmake cmake/qvignition/qvignitionConfigVersion.cmake
expect_only sim QvGeneralIo.dll NOT-FOR-VEHICLES.txt

for file in share/qvignition/examples/CMakeLists.txt share/qvignition/examples/read_inputs.c \
    share/qvignition/examples/ignition_events.c share/qvignition/examples/hold_while_busy.c \
    share/qvignition/examples/service_pipe.h share/qvignition/examples/qvignition-service.json \
    share/qvignition/examples/fleet/qvignition-subscription.xml \
    share/qvignition/examples/fleet/qvignition-subscription-https.xml \
    share/qvignition/examples/fleet/qvignition-events.ps1 \
    share/qvignition/examples/fleet/qvignition-export.cmd \
    share/qvignition/mingw-w64-x86_64.cmake; do
    [ -s "$root/$file" ] || problem "missing $file"
done

# The fleet examples filter by event IDs that the service gives: the
# subscriptions' information IDs, and each ID the query names by its kind.
fleet=$root/share/qvignition/examples/fleet
kinds=$sources/tools/contract/log_kind.h
for subscription in qvignition-subscription.xml qvignition-subscription-https.xml; do
    for id in $(grep -o 'EventID=[0-9]*' "$fleet/$subscription" | cut -d= -f2); do
        grep -Eq "^ +[A-Za-z]+ = $id," "$kinds" || problem "$subscription names event $id, which no kind has"
        case $id in 1??) ;; *) problem "$subscription names event $id among the information" ;; esac
    done
done
named=$(grep -E '^\$[A-Za-z]+ = [0-9]+$' "$fleet/qvignition-events.ps1" || true)
for kind in PowerLostEarly ServiceEndedUnexpectedly PowerLostAfterDelay PowerLostInShutdown PowerLostWhileIdle; do
    printf '%s\n' "$named" | grep -q "^\\\$$kind = " || problem "the query does not name the run ending $kind"
done
printf '%s\n' "$named" | while read -r variable equals id; do
    grep -Eq "^ +${variable#\$} = $id," "$kinds" ||
        echo "$root: the query's $variable = $id is not the service's event of that kind"
done | grep . && fail=1

# At the top: the SDK's own README (not the repository's front door), and the
# repository's license files and change log; the reference, the service's
# manual and the desk's from docs/ beside the examples.
top=$(cd "$root" && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$top" = "$(printf '%s\n' CHANGELOG.md LICENSE README.md THIRD-PARTY-NOTICES.txt)" ] ||
    problem "the top folder holds [$(echo $top)]"
for installed_from in README.md=cmake/sdk-README.md LICENSE=LICENSE \
    THIRD-PARTY-NOTICES.txt=THIRD-PARTY-NOTICES.txt CHANGELOG.md=CHANGELOG.md \
    share/qvignition/REFERENCE.md=docs/reference.md share/qvignition/OPERATOR.md=docs/operator.md \
    share/qvignition/DESK.md=docs/desk.md; do
    file=${installed_from%%=*}
    source=${installed_from#*=}
    cmp -s "$root/$file" "$sources/$source" || problem "$file is not the source tree's $source"
done
# The change log names the version it ships with, never "Unreleased".
first_section=$(grep -m1 '^## ' "$root/CHANGELOG.md" || true)
case $first_section in
"## $version" | "## $version "*) ;;
*) problem "CHANGELOG.md's first section is [$first_section], not the version $version it ships with" ;;
esac
# The README's table of what the SDK holds names nothing that is not there.
listed=$(sed -n '/^## What is in it/,/^## /s/^| `\([^`]*\)`.*/\1/p' "$root/README.md")
[ -n "$listed" ] || problem "README.md has no table of what is in the SDK"
for path in $listed; do
    [ -e "$root/$path" ] || problem "README.md names $path, which the SDK lacks"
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
