#!/bin/sh
# The events qvignition-service.exe --console reports, with their types, IDs
# and strings. Wine keeps no event log: ReportEventW stores nothing and
# ReadEventLogW finds no record. Its debug channels show each call instead:
# "fixme:advapi" its arguments (the type, the event ID and the number of
# strings among them), "eventlog" each of its strings on a line of its own.
# A run on the desk simulator with no profile (the library is not ready) ended
# by Ctrl+C, a run whose configuration is refused, and runs on the state that a
# run before left, one for each way that run ended.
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
# "TYPE ID [FIELD|FIELD|...] TEXT", with TYPE and ID as ReportEventW took them,
# the strings after the first between the brackets ("[]" for none), and the
# first string, the text, last: Wine cuts a long one short.
events() {
    awk '
        function unquoted(line) {
            sub(/^[^"]*"/, "", line)
            sub(/"$/, "", line)
            return line
        }
        /fixme:advapi:ReportEventW / {
            split($0, arguments, ",")
            type = arguments[2]; id = arguments[4]; strings = arguments[6] + 0
            read = 0; fields = ""
            next
        }
        /:eventlog:ReportEventW L"/ && id != "" {
            read++
            if (read == 1) {
                text = $0
                sub(/^[^"]*"/, "", text)
            } else {
                fields = fields (read > 2 ? "|" : "") unquoted($0)
            }
            if (read == strings) {
                print type " " id " [" fields "] " text
                id = ""
            }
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

# Runs the service in the folder $1 of $work, with the files already there,
# until it has begun its loop; then ends it with Ctrl+C.
run_until_loop() {
    cp "$service" "$library" "$simulator" "$work/$1/"
    wine "$work/$1/qvignition-service.exe" --console >"$work/$1/out.txt" 2>"$work/$1/wine.txt" &
    program=$!
    tries=0
    until grep -q "trying again every 5 s" "$work/$1/out.txt" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ]; then
            echo "the service did not start its loop:"; cat "$work/$1/out.txt"; kill "$program"
            exit 1
        fi
        sleep 0.1
    done
    kill -INT "$program"
    wait "$program" || true
}

service=$2 library=$3 simulator=$4
set -m
mkdir -p "$work/ready"
run_until_loop ready
expect_events "$work/ready/wine.txt" <<'EOF'
0x0004 0x40000065 [] starting: qvignition-service
0x0004 0x40000067 [] configuration: no file
0x0004 0x40000067 [] configuration:
0x0002 0x800000cd [] the service runs on the desk simulator without dry run
0x0001 0xc0000130 [] fault: 
0x0004 0x40000066 [] stopped
EOF

mkdir -p "$work/refused"
cp "$service" "$library" "$simulator" "$work/refused/"
printf '{"off_delay_secs": 5}\n' >"$work/refused/qvignition-service.json"
status=0
wine "$work/refused/qvignition-service.exe" --console >"$work/refused/out.txt" \
    2>"$work/refused/wine.txt" || status=$?
if [ "$status" = 0 ]; then
    echo "a refused configuration ended with exit code 0:"; cat "$work/refused/out.txt"; exit 1
fi
expect_events "$work/refused/wine.txt" <<EOF
0x0004 0x40000065 [] starting: qvignition-service
0x0001 0xc000012e [] refused: the configuration has 1 fault
0x0001 0xc000012d [] stopped with exit code $status
EOF

# How the run before ended, told at the start: the ending's ID, its fields in
# the order of the ID, its text. Those runs lay before this boot, but for the
# one whose service ended: alive in this boot, later than the start.
# Each line: the folder, the state that run left, the event expected.
later=$(date -u -d '+60 seconds' +%Y-%m-%dT%H:%M:%S)
lost="the previous run ended without a stop before this boot: the PC lost power"
while read -r ending state expected; do
    mkdir -p "$work/$ending"
    printf '%s\n' "$state" >"$work/$ending/qvignition-service.state"
    run_until_loop "$ending"
    printf '%s\n' "$expected" | expect_events "$work/$ending/wine.txt"
done <<EOF
before-delay {"off_since":"2020-01-01T00:00:00Z","last_action":null,"alive_at":"2020-01-01T00:04:00Z"} 0x0002 0x800000c9 [power lost before the off-delay|2020-01-01T00:04:00.000Z|2020-01-01T00:04:10.000Z|2020-01-01T00:00:00.000Z|240|250|300|shutdown] $lost
after-delay {"off_since":"2020-01-01T00:00:00Z","last_action":null,"alive_at":"2020-01-01T00:05:20Z"} 0x0002 0x800000d3 [power lost after the off-delay|2020-01-01T00:05:20.000Z|2020-01-01T00:05:30.000Z|2020-01-01T00:00:00.000Z|320|330|300|shutdown] $lost
in-shutdown {"off_since":null,"last_action":{"time":"2020-01-01T00:05:00Z","off_for_seconds":300,"action":"shutdown","dry_run":false,"before_action":[]},"started_at":"2020-01-01T00:00:00Z","alive_at":"2020-01-01T00:05:40Z","shutdown":{"since":"2020-01-01T00:05:00Z","grace_until":"2020-01-01T00:05:30Z"}} 0x0002 0x800000d4 [power lost during the shutdown|2020-01-01T00:05:40.000Z|2020-01-01T00:05:50.000Z|2020-01-01T00:05:00.000Z|40|50|30|shutdown|ok] $lost
idle {"off_since":null,"last_action":null,"alive_at":"2020-01-01T00:00:00Z"} 0x0002 0x800000d5 [power lost while idle|2020-01-01T00:00:00.000Z|20
service-ended {"off_since":null,"last_action":null,"alive_at":"${later}Z"} 0x0002 0x800000ca [service ended|${later}.000Z||] the previous run ended without a stop in this boot
EOF
# The idle run's window ends when this boot began, and it took no action.
grep -q '^0x0002 0x800000d5 \[power lost while idle|2020-01-01T00:00:00.000Z|[-0-9T:.]*Z||\] ' \
    "$work/idle/wine.txt.events" || { echo "the idle run's fields:"; cat "$work/idle/wine.txt.events"; exit 1; }
echo "each event went to ReportEventW with the type, the ID and the strings of its kind"
