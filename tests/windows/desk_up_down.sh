#!/bin/sh
# scripts/desk from up to down against the build tree's programs, in a desk
# folder of its own: the service comes up and runs, sees the ignition go off and
# on in one process throughout, and down leaves no process of the prefix.
# usage: desk_up_down.sh DESK_SCRIPT BIN_DIR TEMPLATE_PREFIX DESK_ROOT
set -eu
desk=$1 template=$3 root=$4
export QV_DESK_BIN="$2" QV_DESK_ROOT="$root"
prefix=$root/wine

fail() {
    echo "$*"
    exit 1
}

# A failed run ends its own prefix: the keeper, then the prefix's server.
end_own_prefix() {
    [ -f "$root/keeper.pid" ] && kill "$(cat "$root/keeper.pid")" 2>/dev/null
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
}
trap end_own_prefix EXIT

rm -rf "$root"
"$(dirname "$desk")/wine/make-prefix" "$prefix" "$template"

# Through a pipe, as `scripts/desk up | tee` runs: the pipe ends only when no
# process of the prefix has kept the output of up.
{
    status=0
    "$desk" up || status=$?
    echo "up: exit code $status"
} 2>&1 | timeout 240 cat >"$root/up.txt" ||
    { cat "$root/up.txt"; fail "processes of the prefix kept the output of desk up open"; }
grep -qx "up: exit code 0" "$root/up.txt" || { cat "$root/up.txt"; fail "desk up failed"; }

# The service's process id as `status` shows it.
service_process() {
    "$desk" status >"$root/status.txt" 2>&1 || true
    sed -n 's/^service: running (process \([0-9]*\))\r*$/\1/p' "$root/status.txt"
}
first=$(service_process)
[ -n "$first" ] || { cat "$root/status.txt"; fail "status does not show the service running"; }

"$desk" ignition off
timeout 120 "$desk" events --count 2 >"$root/events.txt" 2>&1 ||
    { cat "$root/events.txt"; fail "events did not show two lines"; }
grep -qE '"event":"countdown"|"event":"input","index":[0-2],"state":"off"' "$root/events.txt" ||
    { cat "$root/events.txt"; fail "events shows neither the countdown nor an input going off"; }
[ "$(service_process)" = "$first" ] ||
    { cat "$root/status.txt"; fail "the service is no longer process $first after the ignition went off"; }

"$desk" ignition on
tries=0
until service_process >/dev/null && grep -q "^vehicle: on" "$root/status.txt"; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { cat "$root/status.txt"; fail "status never showed the vehicle on again"; }
    sleep 0.1
done
[ "$(service_process)" = "$first" ] ||
    { cat "$root/status.txt"; fail "the service is no longer process $first after the ignition came on"; }

"$desk" down >"$root/down.txt" 2>&1 || { cat "$root/down.txt"; fail "desk down failed"; }
for entry in /proc/[0-9]*; do
    if grep -qzxF "WINEPREFIX=$prefix" "$entry/environ" 2>/dev/null; then
        fail "process ${entry#/proc/} of the prefix is left: $(tr '\0' ' ' <"$entry/cmdline")"
    fi
done
! WINEPREFIX=$prefix wineserver -k 2>/dev/null || fail "the prefix's server was still running"

# Down, every subcommand says so in words; an unknown one gets the usage.
for subcommand in status down log "ignition on"; do
    # shellcheck disable=SC2086 # the subcommand's words are its arguments
    if "$desk" $subcommand >"$root/refused.txt" 2>&1 ||
        ! grep -q "is not up: run scripts/desk up first" "$root/refused.txt"; then
        cat "$root/refused.txt"; fail "desk $subcommand did not refuse a desk that is down"
    fi
done
status=0
"$desk" fly >"$root/refused.txt" 2>&1 || status=$?
[ "$status" = 2 ] && grep -q "^usage: scripts/desk up" "$root/refused.txt" ||
    { cat "$root/refused.txt"; fail "desk fly: exit code $status, not 2 with the usage"; }
echo "desk: up, the ignition off and on in service process $first, down with no process left"
