#!/usr/bin/env bash
# Lays out the deb install component of BUILD in STAGE and builds the Debian
# package from it, every file owned by root.
# usage: make-deb.sh BUILD STAGE PACKAGE VERSION DESCRIPTION
set -euo pipefail
build=$1 stage=$2 package=$3 version=$4 description=$5
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --component deb --strip >/dev/null
mkdir -p "$stage/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: qvignition
Version: $version
Architecture: amd64
Maintainer: qvignition <qvignition@localhost>
Section: misc
Priority: optional
Installed-Size: $size
Depends: libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1
Description: $description
 libqvignition.so.1 reads the ignition-sense inputs of an in-vehicle PC as
 bits of I/O ports, through the port provider libQvGeneralIo.so on /dev/port,
 as the JSON profile of the board names them; qvignition-cli reads, watches
 and explains them.
CONTROL
# The library's folder changed: the linker's cache is made again.
echo "activate-noawait ldconfig" >"$stage/DEBIAN/triggers"
dpkg-deb --root-owner-group --build "$stage" "$package" >/dev/null
echo "built $package"
