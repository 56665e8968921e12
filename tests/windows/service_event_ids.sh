#!/bin/sh
# The events qvignition-service.exe --console reports, with their types and IDs.
# Wine keeps no event log: ReportEventW stores nothing and ReadEventLogW finds
# no record. Its debug channels show each call instead: "fixme:advapi" its
# arguments (the type and the event ID among them), "eventlog" its string.
# A run on the desk simulator with no profile (the library is not ready) ended
# by Ctrl+C, and a run whose configuration is refused.
# usage: service_event_ids.sh PREFIX SERVICE_EXE LIBRARY SIMULATOR WORK_DIR
set -eu
prefix=$1 work=$5
if [ ! -f "$prefix/.qvignition-ready" ]; then
    echo "no ready Wine prefix at $prefix" >&2
    exit 1
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all,fixme+advapi,+eventlog
rm -rf "$work"

# Prints the events of the run whose Wine output is $1, one a line:
# "TYPE ID TEXT", with TYPE and ID as ReportEventW took them.
events() {
    awk '
        /fixme:advapi:ReportEventW / {
            split($0, arguments, ",")
            type = arguments[2]; id = arguments[4]
            next
        }
        /:eventlog:ReportEventW L"/ && id != "" {
            text = $0
            sub(/^[^"]*"/, "", text)
            print type " " id " " text
            id = ""
        }' "$1"
}

# Fails unless the events of $1 hold the lines read from standard input, in
# that order, each matched from its beginning.
expect_events() {
    events "$1" >"$1.events"
    at=0
    while IFS= read -r wanted; do
        found=$(awk -v at="$at" -v wanted="$wanted" \
            'NR > at && index($0, wanted) == 1 { print NR; exit }' "$1.events")
        if [ -z "$found" ]; then
            echo "no event \"$wanted\" after event $at of:"; cat "$1.events"; exit 1
        fi
        at=$found
    done
}

mkdir -p "$work/ready"
cp "$2" "$3" "$4" "$work/ready/"
set -m
wine "$work/ready/qvignition-service.exe" --console >"$work/ready/out.txt" 2>"$work/ready/wine.txt" &
program=$!
tries=0
until grep -q "trying again every 5 s" "$work/ready/out.txt" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
        echo "the service did not start its loop:"; cat "$work/ready/out.txt"; kill "$program"
        exit 1
    fi
    sleep 0.1
done
kill -INT "$program"
wait "$program" || true
expect_events "$work/ready/wine.txt" <<'EOF'
0x0004 0x40000065 starting: qvignition-service
0x0004 0x40000067 configuration: no file
0x0004 0x40000067 configuration:
0x0002 0x800000cd the service runs on the desk simulator without dry run
0x0001 0xc0000130 fault: 
0x0004 0x40000066 stopped
EOF

mkdir -p "$work/refused"
cp "$2" "$3" "$4" "$work/refused/"
printf '{"off_delay_secs": 5}\n' >"$work/refused/qvignition-service.json"
status=0
wine "$work/refused/qvignition-service.exe" --console >"$work/refused/out.txt" \
    2>"$work/refused/wine.txt" || status=$?
if [ "$status" = 0 ]; then
    echo "a refused configuration ended with exit code 0:"; cat "$work/refused/out.txt"; exit 1
fi
expect_events "$work/refused/wine.txt" <<EOF
0x0004 0x40000065 starting: qvignition-service
0x0001 0xc000012e refused: the configuration has 1 fault
0x0001 0xc000012d stopped with exit code $status
EOF
echo "each event went to ReportEventW with the type and the ID of its kind"
