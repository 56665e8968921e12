# Shared by the project's scripts, each of which sources it before anything else:
# the locale, the options every script takes, the packages a fresh Debian 12
# machine needs, and the builds.

# Wine makes Unix file names in the character set of the locale: outside UTF-8,
# a Windows name beyond ASCII cannot be made. Every script, and so every build,
# ctest run and Wine program below it, runs in C.UTF-8 (on every Debian 12)
# unless the locale in force is UTF-8 already.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi

# --help and -h print the script's usage (its function usage) and exit 0.
qv_help() {
    case ${1:-} in
        -h | --help)
            usage
            exit 0
            ;;
    esac
}

# A wrong call: what is wrong, then the usage, on standard error; exit 2.
qv_usage_error() {
    echo "$0: $*" >&2
    usage >&2
    exit 2
}

# A script without arguments takes --help or -h, or nothing.
qv_no_arguments() {
    qv_help "$@"
    case ${1:-} in -*) qv_usage_error "unknown option $1" ;; esac
    [ $# -eq 0 ] || qv_usage_error "no arguments are taken, not $1"
}

# QV_JOBS, when set, is how many jobs every build (cmake --build -j) and ctest
# run (ctest -j) of the scripts runs at once; unset, ninja takes its default
# (the cores and 2 more) and ctest the test presets' 8.
qv_check_jobs() {
    [ -z "${QV_JOBS:-}" ] || [[ $QV_JOBS =~ ^[1-9][0-9]*$ ]] ||
        qv_usage_error "QV_JOBS must be a number of jobs, 1 or more, not \"$QV_JOBS\""
}
qv_cmake_build() {
    cmake --build "$@" ${QV_JOBS:+"-j$QV_JOBS"}
}
qv_ctest() {
    ctest "$@" ${QV_JOBS:+"-j$QV_JOBS"}
}

# The packages a fresh Debian 12 machine needs.
QV_PACKAGES="cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 nlohmann-json3-dev libgtest-dev googletest libcli11-dev libbenchmark-dev
    clang-14 llvm libclang-rt-14-dev clang-format-14 zip git debootstrap pkgconf
    libcap2-bin libsystemd-dev systemd python3-dbusmock dbus-daemon acl"

# Installs what is missing when run as root, showing what apt does; otherwise
# prints the command to run (with sudo, or as root where there is no sudo) and stops.
qv_ensure_packages() {
    local missing=()
    local package
    for package in $QV_PACKAGES; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local install="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        if command -v sudo >/dev/null; then
            echo "Install them with:" >&2
            echo "  sudo apt-get update && sudo $install" >&2
        else
            echo "Install them by running this as root (there is no sudo here):" >&2
            echo "  apt-get update && $install" >&2
        fi
        exit 1
    fi
    echo "Installing the missing packages: ${missing[*]}"
    echo "+ apt-get update"
    apt-get -q update
    echo "+ $install"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures (once) and builds one preset.
qv_build() {
    local preset=$1
    [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
    qv_cmake_build --preset "$preset"
}

# Builds the Windows side and lays out the SDK in dist/. Fails when the build
# fails, also where the caller tests the result (errexit does not hold there).
qv_build_dist() {
    qv_build windows && cmake --install build/windows >/dev/null
}

# The seed inputs of a fuzz target, one path a line: its corpus fuzz/corpus/TARGET/
# and, for the profile target, the profile cases of the tests as they are.
qv_fuzz_seeds() {
    local target=$1
    printf '%s\n' fuzz/corpus/"$target"/*
    if [ "$target" = fuzz_profile ]; then
        printf '%s\n' tests/data/profiles/*.json
    fi
}

# The project's C and C++ files that differ from .clang-format, one line each
# with the command that formats it; nothing when all are formatted.
qv_unformatted() {
    local file
    git ls-files -z -- '*.c' '*.cpp' '*.h' | while IFS= read -r -d '' file; do
        clang-format-14 --style=file "$file" | cmp -s - "$file" ||
            echo "$file differs from .clang-format: run clang-format-14 -i $file"
    done
}
