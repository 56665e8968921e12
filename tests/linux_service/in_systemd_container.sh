#!/usr/bin/env bash
# Runs a program inside a throw-away container whose PID 1 is a real systemd, with
# dbus and systemd-logind running, and tears the container down after it.
# usage: in_systemd_container.sh CACHE PROGRAM [ARGUMENT...]
#   CACHE holds the container's root file system (root/), made once with debootstrap
#   from the host's Debian mirror and reused; each run gets a tmpfs-backed overlay of
#   it, so every run starts clean. The source tree is seen read-only at its own path
#   inside, so PROGRAM may be a program of the build.
# Exits with PROGRAM's exit status; 77 (skipped) when not run as root, which the
# container needs; 1 when the container cannot be made or started.
#
# Safety, because the container shares this machine's kernel:
# - PID 1 has container=... in its environment. Without it systemd takes the
#   bare-metal shutdown path (file systems remounted read-only through the bind
#   mount, swapoff, loop devices detached).
# - /sys and /proc/sys are read-only inside; reboot(2) from a PID namespace other
#   than the first only ends that namespace's init.
# - Nothing is run through systemctl or busctl against the host: every command
#   inside goes through in_container(), which refuses to run in the host's PID
#   namespace.
# - At shutdown systemd stops (SIGSTOP) every process in the container; an nsenter
#   still waiting there is continued, else the container would hang.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/scripts/lib/common.sh"

usage() {
    sed -n '3,9s/^# \{0,1\}//p' "$0"
}
qv_help "$@"
[ $# -ge 2 ] || qv_usage_error "a cache folder and a program are needed"
cache=$1
shift

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the systemd container needs root (namespaces, mounts, cgroups)"
    exit 77
fi

# The first Debian mirror for bookworm the host's apt uses, else Debian's own.
host_mirror() {
    local mirror
    mirror=$(awk '
        /^[ \t]*$/ { if (uris != "" && suites ~ /(^| )bookworm( |$)/) { print uris; exit } uris = suites = "" }
        /^URIs:/ { uris = $2 }
        /^Suites:/ { $1 = ""; suites = $0 " " }
        END { if (uris != "" && suites ~ /(^| )bookworm( |$)/) print uris }
    ' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    [ -n "$mirror" ] ||
        mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null)
    echo "${mirror:-http://deb.debian.org/debian}"
}

# Makes CACHE/root once (about a minute), under a lock so that tests started
# together make it once; a root only half made is never used.
ensure_root() {
    mkdir -p "$cache"
    exec {lock}>"$cache/.lock"
    flock "$lock"
    if [ ! -x "$cache/root/lib/systemd/systemd" ]; then
        QV_PACKAGES=debootstrap qv_ensure_packages >&2 || return 1
        local mirror
        mirror=$(host_mirror)
        echo "making the container's root in $cache/root from $mirror (once)"
        rm -rf "$cache/root.partial"
        if ! debootstrap --variant=minbase \
            --include=systemd,dbus,systemd-sysv,libpam-systemd,procps,iproute2 \
            bookworm "$cache/root.partial" "$mirror" >"$cache/debootstrap.log" 2>&1; then
            tail -n 20 "$cache/debootstrap.log"
            echo "debootstrap failed (log: $cache/debootstrap.log)"
            return 1
        fi
        mv "$cache/root.partial" "$cache/root"
    fi
    exec {lock}>&-
}
ensure_root || exit 1

name=qv-systemd-$$
run=$(mktemp -d /tmp/qv-systemd.XXXXXX)
cgroup=$name
console_log=$cache/$name.console.log
host_pid_namespace=$(readlink /proc/self/ns/pid)
unshare_pid=
leader=

# Continues a process that systemd's shutdown stopped.
continue_if_stopped() {
    [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = T ] && kill -CONT "$1"
}

# Waits for process $1 to end, continuing it while stopped, at most $2 tenths of a second.
wait_gone() {
    local tenths
    for ((tenths = 0; tenths < $2; tenths++)); do
        kill -0 "$1" 2>/dev/null || return 0
        continue_if_stopped "$1"
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
}

tear_down() {
    if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null &&
        [ "$(readlink "/proc/$leader/ns/pid")" != "$host_pid_namespace" ]; then
        # SIGRTMIN+4 asks systemd to power off.
        kill -s RTMIN+4 "$leader"
        wait_gone "$unshare_pid" 100 || kill -KILL "$leader"
    fi
    [ -n "$unshare_pid" ] && wait "$unshare_pid"
    mountpoint -q "$run/merged" && umount "$run/merged"
    mountpoint -q "$run" && umount "$run"
    rmdir "$run" 2>/dev/null
    local hierarchy
    for hierarchy in systemd unified; do
        [ -d "/sys/fs/cgroup/$hierarchy/$cgroup" ] &&
            find "/sys/fs/cgroup/$hierarchy/$cgroup" -depth -type d -exec rmdir {} \; 2>/dev/null
        [ -d "/sys/fs/cgroup/$hierarchy/$cgroup" ] &&
            echo "warning: cgroup $hierarchy/$cgroup is left behind"
    done
    rm -f "$console_log"
}
trap tear_down EXIT
# Ended by ctest or by hand: torn down all the same.
trap 'exit 143' TERM INT

mount -t tmpfs -o mode=755,size=1G tmpfs "$run" && mkdir "$run"/{upper,work,merged} &&
    mount -t overlay overlay \
        -o "lowerdir=$cache/root,upperdir=$run/upper,workdir=$run/work" "$run/merged" ||
    exit 1
for hierarchy in systemd unified; do mkdir "/sys/fs/cgroup/$hierarchy/$cgroup" || exit 1; done
merged=$run/merged
mkdir -p "$merged/.oldroot" "$merged$source_dir"

# The container's init, in namespaces of its own and a cgroup of its own.
(
    echo $BASHPID >"/sys/fs/cgroup/systemd/$cgroup/cgroup.procs"
    echo $BASHPID >"/sys/fs/cgroup/unified/$cgroup/cgroup.procs"
    exec taskset -c 0-3 unshare --pid --fork --mount --uts --ipc --net --cgroup \
        --propagation private -- /bin/sh -ec '
    M=$1 SOURCE=$2
    mount --bind $M $M
    mount --bind $SOURCE $M$SOURCE && mount -o remount,bind,ro $M$SOURCE
    mount -t proc proc $M/proc
    mount --bind $M/proc/sys $M/proc/sys && mount -o remount,bind,ro $M/proc/sys
    if [ -e $M/proc/sysrq-trigger ]; then
        mount --bind $M/proc/sysrq-trigger $M/proc/sysrq-trigger
        mount -o remount,bind,ro $M/proc/sysrq-trigger
    fi
    mount -t sysfs -o ro,nosuid,nodev,noexec sysfs $M/sys
    mount -t tmpfs -o mode=755,nosuid,nodev,noexec tmpfs $M/sys/fs/cgroup
    mkdir $M/sys/fs/cgroup/unified $M/sys/fs/cgroup/systemd
    mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 $M/sys/fs/cgroup/unified
    mount -t cgroup -o none,name=systemd,nosuid,nodev,noexec cgroup $M/sys/fs/cgroup/systemd
    mount -o remount,ro,nosuid,nodev,noexec tmpfs $M/sys/fs/cgroup
    mount -t tmpfs -o mode=755,nosuid tmpfs $M/dev
    for d in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        n=${d%%:*}; mm=${d#*:}; mknod -m 666 $M/dev/$n c ${mm%:*} ${mm#*:}
    done
    mkdir $M/dev/pts $M/dev/shm
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts $M/dev/pts
    ln -s pts/ptmx $M/dev/ptmx; ln -s /proc/self/fd $M/dev/fd
    touch $M/dev/console; mount --bind /proc/self/fd/1 $M/dev/console
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs $M/dev/shm
    hostname qv-systemd
    cd $M; pivot_root . .oldroot; umount -l /.oldroot; cd /
    exec env -i container=qvignition-test PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        /lib/systemd/systemd --system
  ' sh "$merged" "$source_dir"
) >"$console_log" 2>&1 </dev/null &
unshare_pid=$!

# The init counts once it is systemd and its private bus is up.
for ((tenths = 0; tenths < 200; tenths++)); do
    leader=$(ps -o pid= --ppid "$unshare_pid" | tr -d ' ' | head -n 1)
    [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] &&
        [ -S "/proc/$leader/root/run/systemd/private" ] && break
    kill -0 "$unshare_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$leader" ] || [ "$leader" = 1 ] ||
    [ "$(readlink "/proc/$leader/ns/pid")" = "$host_pid_namespace" ] ||
    [ "$(cat "/proc/$leader/comm" 2>/dev/null)" != systemd ]; then
    echo "the container's systemd did not start; its console:"
    cat "$console_log"
    leader=
    exit 1
fi

# Runs a command inside the container, never in the host's PID namespace.
in_container() {
    [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] &&
        [ "$(readlink "/proc/$leader/ns/pid")" != "$host_pid_namespace" ] ||
        {
            echo "the container's init is gone"
            return 1
        }
    nsenter -t "$leader" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        TERM=dumb /bin/sh -c '
        [ "$(readlink /proc/self/ns/pid)" != "$0" ] || { echo "in the host PID namespace"; exit 1; }
        exec "$@"' "$host_pid_namespace" "$@"
}

state=$(in_container systemctl is-system-running --wait 2>&1)
case $state in
    running | degraded) ;;
    *)
        echo "the container's system did not come up: $state"
        exit 1
        ;;
esac

# At most 4 minutes, within ctest's 5: a program that hangs is ended here, so
# that the container is still torn down.
in_container "$@" &
inside=$!
if wait_gone "$inside" 2400; then
    wait "$inside"
    status=$?
else
    echo "the program inside did not end within 4 minutes; ended"
    kill -KILL "$inside"
    status=1
fi

# Powers the container off from inside, as a vehicle PC would be.
if kill -0 "$unshare_pid" 2>/dev/null; then
    in_container systemctl poweroff >/dev/null 2>&1
    wait_gone "$unshare_pid" 300
fi
exit "$status"
