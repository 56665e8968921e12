#!/bin/sh
# The release archive: cpack makes qvignition-<version>-win64.zip, which unpacks
# to one folder holding the same files as an install of the same build.
# usage: release-archive.sh CPACK BUILD_DIR VERSION WORK_DIR INSTALLED_SDK LLVM_READOBJ CMAKE
set -eu
cpack=$1
build=$2
version=$3
work=$4
installed=$5
readobj=$6
cmake=$7
name=qvignition-$version-win64

rm -rf "$work"
mkdir -p "$work/unpacked"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
archives=$(cd "$work" && ls ./*.zip 2>/dev/null | sed 's|^\./||')
if [ "$archives" != "$name.zip" ]; then
    echo "cpack made [$archives], expected $name.zip"
    exit 1
fi
(cd "$work/unpacked" && "$cmake" -E tar xf "../$name.zip")
top=$(ls -A "$work/unpacked")
if [ "$top" != "$name" ]; then
    echo "the archive's top level holds [$top], expected one folder $name"
    exit 1
fi

files() { (cd "$1" && find . -type f | LC_ALL=C sort); }
if [ "$(files "$work/unpacked/$name")" != "$(files "$installed")" ]; then
    echo "the archive and the installed SDK differ (< archive, > installed):"
    files "$work/unpacked/$name" >"$work/archive.list"
    files "$installed" >"$work/installed.list"
    diff "$work/archive.list" "$work/installed.list" || true
    exit 1
fi
"$(dirname "$0")/check-layout.sh" "$readobj" "$work/unpacked/$name"
