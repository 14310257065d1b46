#!/bin/sh
# The project's test command: installs the Debian packages it lacks, then builds
# and tests three times, each in its own directory under build/:
#   build/host  host build, warnings as errors, every test
#   build/asan  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   build/mips  the 32-bit big-endian MIPS target, tests run under qemu-mips-static
# Exits non-zero on the first failure.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
BUILD="$ROOT/build"
JOBS=$(nproc 2>/dev/null || echo 2)
# What the module may weigh on the gateway, stripped.
SIZE_BUDGET=65536

# The package list and install_missing, shared with scripts/demo.sh.
. "$ROOT/scripts/packages.sh"

say() { printf '\n=== %s\n' "$*"; }

# A build directory that was configured for another checkout cannot be reused.
fresh_if_moved() {
    dir=$1
    cache="$dir/CMakeCache.txt"
    if [ -f "$cache" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache"; then
        rm -rf "$dir"
    fi
}

# build_and_test <name> <cmake options...>
build_and_test() {
    name=$1
    shift
    dir="$BUILD/$name"
    fresh_if_moved "$dir"
    cmake -S "$ROOT" -B "$dir" "$@"
    cmake --build "$dir" -j "$JOBS"
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j2)
}

timings=""
phase() {
    label=$1
    shift
    say "$label"
    start=$(date +%s)
    "$@"
    took=$(($(date +%s) - start))
    timings="$timings$(printf '  %-34s %4ss' "$label" "$took")
"
}

report_size() {
    lib="$BUILD/mips/libsyslogng.so"
    stripped="$BUILD/mips/libsyslogng.stripped.so"
    mips-linux-gnu-strip -o "$stripped" "$lib"
    size=$(stat -c %s "$stripped")
    echo "stripped target libsyslogng.so: $size bytes (budget $SIZE_BUDGET)"
    mips-linux-gnu-size -A "$stripped"
    if [ "$size" -ge "$SIZE_BUDGET" ]; then
        echo "the target module outgrew its budget" >&2
        exit 1
    fi
}

# Sanitizer findings end the test that hit them, and so fail the run.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

total_start=$(date +%s)
phase "packages" install_missing
phase "host build and tests" build_and_test host \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
phase "sanitizer build and tests" build_and_test asan \
    -DCMAKE_BUILD_TYPE=Debug -DSL_SANITIZE=ON
phase "target build and tests (qemu)" build_and_test mips \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-gnu.cmake"
phase "target size" report_size

say "all passed in $(($(date +%s) - total_start))s"
printf '%s' "$timings"
