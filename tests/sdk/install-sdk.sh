#!/bin/sh
# Installs a build tree into a fresh scratch prefix, as an integrator's copy of dist/.
# usage: install-sdk.sh CMAKE BUILD_DIR PREFIX
set -eu
rm -rf "$3"
"$1" --install "$2" --prefix "$3"
