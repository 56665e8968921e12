#!/usr/bin/env bash
# The options of every program in scripts/: --help and -h print its usage and
# exit 0, an unknown option prints the usage on standard error and exits 2,
# and QV_JOBS that is no number exits 2; none of them starts anything. Last,
# QV_JOBS reaches every build and ctest run of scripts/test.
# Each runs from a copy of scripts/ among stand-ins for the programs that a
# script starts: each notes its name and arguments and succeeds; dpkg-query
# finds every package installed, ctest says that its one test passed.
# usage: options.sh SOURCE_DIR WORK_DIR
set -euo pipefail
sources=$1 work=$2
rm -rf "$work"
mkdir -p "$work/stand-ins"
cp -r "$sources/scripts" "$work/"
started=$work/started
for program in apt-get sudo dpkg-query cmake ctest ninja wine wine64 wineserver clang-format-14; do
    cat >"$work/stand-ins/$program" <<STAND_IN
#!/bin/sh
echo "$program \$*" >>"$started"
case $program in
    dpkg-query) echo 'install ok installed' ;;
    ctest) echo '100% tests passed, 0 tests failed out of 1' ;;
esac
STAND_IN
    chmod +x "$work/stand-ins/$program"
done
export PATH=$work/stand-ins:$PATH
unset QV_JOBS

fail=0
problem() {
    echo "$*"
    fail=1
}

# Runs one call from the copy's folder; its output, errors and status in
# $work/out, $work/err and $status, and nothing started.
status=0
call() {
    rm -f "$started"
    status=0
    (cd "$work" && "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ ! -e "$started" ] || problem "$*: started $(tr '\n' ';' <"$started")"
}

mapfile -t programs < <(cd "$work" && find scripts -type f -perm -u+x ! -path 'scripts/lib/*' |
    LC_ALL=C sort)
[[ " ${programs[*]} " == *" scripts/test "* ]] || problem "no scripts/test among [${programs[*]}]"
for program in "${programs[@]}"; do
    for option in --help -h; do
        call "$program" "$option"
        [ "$status" = 0 ] || problem "$program $option: exit code $status, not 0"
        head -n 1 "$work/out" | grep -q "^usage: $program" ||
            problem "$program $option: the first line is not \"usage: $program ...\": $(head -n 1 "$work/out")"
        [ ! -s "$work/err" ] || problem "$program $option: wrote errors: $(cat "$work/err")"
    done
    call "$program" --no-such-option
    [ "$status" = 2 ] || problem "$program --no-such-option: exit code $status, not 2"
    grep -q "unknown option --no-such-option" "$work/err" && grep -q "^usage: $program" "$work/err" ||
        problem "$program --no-such-option: no word of the option with the usage: $(cat "$work/err")"
    [ ! -s "$work/out" ] || problem "$program --no-such-option: printed $(cat "$work/out")"
done

# The scripts that build or test refuse a QV_JOBS that is no number of jobs.
for program in "scripts/test" "scripts/demo" "scripts/fuzz" "scripts/bench" "scripts/desk up"; do
    for jobs in 0 -j4 many; do
        # shellcheck disable=SC2086 # the words of $program are the command and its arguments
        QV_JOBS=$jobs call $program
        [ "$status" = 2 ] && grep -q "QV_JOBS must be a number of jobs" "$work/err" ||
            problem "QV_JOBS=$jobs $program: exit code $status, not 2 with the reason: $(cat "$work/err")"
    done
done

# QV_JOBS goes to each build and each ctest run; unset, the presets' own stay.
git -C "$work" init -q
mkdir -p "$work"/build/{native,native-asan,native-tsan,linux,linux-asan,linux-tsan,linux-package,windows,fuzz}
for jobs in 3 ""; do
    rm -f "$started"
    (cd "$work" && QV_JOBS=$jobs scripts/test) >"$work/out" 2>&1 || true
    option=${jobs:+ -j$jobs}
    wanted=$(for preset in native native-asan native-tsan linux linux-asan linux-tsan linux-package \
        windows fuzz; do
        echo "cmake --build --preset $preset$option"
        [ "$preset" = fuzz ] || echo "ctest --preset $preset$option"
    done)
    ran=$(grep -E '^(cmake --build|ctest) ' "$started" || true)
    [ "$ran" = "$wanted" ] || problem "QV_JOBS=$jobs scripts/test built and tested
$ran
expected
$wanted
$(cat "$work/out")"
done

[ "$fail" = 0 ] && echo "every script answers --help, -h and a wrong option; QV_JOBS reaches the builds and ctest"
exit "$fail"
