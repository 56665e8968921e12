# Shared by the project's scripts: the packages a fresh Debian 12 machine needs.
QV_PACKAGES="cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 nlohmann-json3-dev libgtest-dev googletest libcli11-dev libbenchmark-dev
    clang-14 llvm libclang-rt-14-dev clang-format-14 zip"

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
    cmake --build --preset "$preset"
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
