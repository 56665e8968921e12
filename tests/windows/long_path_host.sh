#!/bin/sh
# A host whose executable path is longer than 260 UTF-16 units finds its profile.
# usage: long_path_host.sh WINE_TOOLS PREFIX DLL_DIRS QUERY_HOST WORK_DIR
#   WINE_TOOLS  the folder of run-wine and cache-identity
set -eu
wine_tools=$1
prefix=$2
dll_dirs=$3
query_host=$4
work=$5
wine_run() { "$wine_tools/run-wine" "$prefix" "$dll_dirs" "$@"; }
segment=$(printf '%060d' 0)
folder="$work/long-path-host/a$segment/b$segment/c$segment/d$segment/e$segment"
rm -rf "$work/long-path-host"
mkdir -p "$folder/QvignitionProfile"
cp "$query_host" "$folder/host.exe"
cat >"$folder/QvignitionProfile/QvignitionProfile[LONGPATH].json" <<'JSON'
{"LONGPATH": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [768, 769],
  "IGNITIONBITS": [0, 1], "METHOD": ["gpio", "gpio"]}}}
JSON
trap '"$wine_tools/cache-identity" "$prefix" --remove; rm -rf "$work/long-path-host"' EXIT
"$wine_tools/cache-identity" "$prefix" LONGPATH 1
cd "$folder"
output=$(wine_run ./host.exe count | tr -d '\r')
echo "path length: $(printf '%s' "Z:$folder/host.exe" | wc -c) units"
echo "$output"
[ "$output" = "count = 2" ]
