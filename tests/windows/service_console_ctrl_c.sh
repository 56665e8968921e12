#!/bin/sh
# qvignition-service.exe --console ends on Ctrl+C (Wine turns SIGINT into it):
# it logs "stopped" and exits with 0.
# usage: service_console_ctrl_c.sh RUN_WINE PREFIX DLL_DIRS SERVICE_EXE LIBRARY SIMULATOR WORK_DIR
set -eu
run_wine=$1 prefix=$2 dll_dirs=$3 work=$7
rm -rf "$work"
mkdir -p "$work"
cp "$4" "$5" "$6" "$work/"
# Job control, so that the program in the background may receive SIGINT.
set -m
"$run_wine" "$prefix" "$dll_dirs" "$work/qvignition-service.exe" --console >"$work/out.txt" 2>&1 &
program=$!
# Until its loop runs: the first attempt to read the inputs is logged.
tries=0
until grep -q "trying again every 5 s" "$work/out.txt" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
        echo "the service did not start its loop:"; cat "$work/out.txt"; kill "$program"; exit 1
    fi
    sleep 0.1
done
kill -INT "$program"
status=0
wait "$program" || status=$?
if [ "$status" != 0 ] || ! tail -n 1 "$work/out.txt" | grep -q " stopped"; then
    echo "exit code $status after Ctrl+C; its output:"; cat "$work/out.txt"; exit 1
fi
echo "Ctrl+C ended the console run with exit code 0"
