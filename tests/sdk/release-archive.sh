#!/bin/sh
# The release archive: cpack makes qvignition-<version>-win64.zip, which unpacks
# to one folder holding the same files as an install of the same build, and
# passes the same layout checks.
# usage: release-archive.sh CPACK BUILD_DIR VERSION WORK_DIR INSTALLED_SDK LLVM_READOBJ CMAKE
#                           SOURCE_DIR SHIPPED_BINARY...
set -eu
cpack=$1
build=$2
version=$3
work=$4
installed=$5
readobj=$6
cmake=$7
sources=$8
shift 8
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

# The same files, byte for byte (the install is reproducible), so what the
# other tests check in the installed tree is what the archive ships.
if ! diff -r "$work/unpacked/$name" "$installed" >"$work/differences.txt"; then
    echo "the archive and the installed SDK differ:"
    cat "$work/differences.txt"
    exit 1
fi
"$(dirname "$0")/check-layout.sh" "$readobj" "$sources" "$work/unpacked/$name" "$version" "$@"
