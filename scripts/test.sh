#!/bin/sh
# The project's test command. It runs, stopping at the first failure:
#   packages    installs the Debian packages of scripts/packages.sh that are
#               missing (as root; --no-install only names them and fails), and
#               the browser tests' driver (npm ci in host/web/tests) once they exist
#   build/host  host build (module, slhost, sandbox), warnings as errors, ctest
#   build/release, build/clang
#               the whole tree with the tests as a user may build it, as
#               Release with GCC and with clang, warnings as errors: built,
#               not run (a build type or compiler that warns where the others
#               do not breaks a user's build)
#   build/asan  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   build/mips  the 32-bit big-endian MIPS target, ctest under qemu-mips-static
#   size        the stripped target module against SIZE_BUDGET
#   on target   the daemon tests, the sandboxed service tests, the shim's
#               framing and one browser test again, on build/mips's module
#               through its shim under qemu (CTest label mips of build/host)
#   build/fuzz  clang libFuzzer targets of fuzz/targets.txt: corpus replay,
#               then each target for SL_FUZZ_SECONDS (20) seconds, each
#               input under libFuzzer's -timeout of SL_FUZZ_INPUT_TIMEOUT (30)
#   docs        scripts/check-docs.sh: the commands of README.md and docs/
# and ends with the time of each phase.
#
#   scripts/test.sh               install what is missing, then test
#   scripts/test.sh --no-install  test on a machine that has everything
#   scripts/test.sh --unproven LAYER[,LAYER...]
#                                 leave layers unproven where the machine lacks
#                                 them: daemon, namespaces, root, valgrind, node,
#                                 chromium (also SL_UNPROVEN); their tests skip
#                                 instead of failing, and the end says so
#
# A test whose need is missing fails, naming it; a skipped test fails the run
# unless its layer was left unproven. CI never leaves a layer unproven.
set -eu

INSTALL=1
LAYERS="daemon namespaces root valgrind node chromium"
UNPROVEN=$(echo "${SL_UNPROVEN:-}" | tr ',' ' ')
usage() { echo "usage: $0 [--no-install] [--unproven LAYER[,LAYER...]]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --no-install) INSTALL=0 ;;
        --unproven) [ $# -ge 2 ] || usage; UNPROVEN="$UNPROVEN $(echo "$2" | tr ',' ' ')"; shift ;;
        --unproven=*) UNPROVEN="$UNPROVEN $(echo "${1#--unproven=}" | tr ',' ' ')" ;;
        *) usage ;;
    esac
    shift
done
for layer in $UNPROVEN; do
    case " $LAYERS " in
        *" $layer "*) ;;
        *) echo "$0: no layer \"$layer\" (layers: $LAYERS)" >&2; exit 2 ;;
    esac
done
UNPROVEN=$(echo $UNPROVEN | tr ' ' ',')
if [ -n "$UNPROVEN" ]; then
    export SL_UNPROVEN="$UNPROVEN"
else
    unset SL_UNPROVEN
fi
SKIPPED=0

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
BUILD="$ROOT/build"
JOBS=$(nproc 2>/dev/null || echo 2)
# What the module may weigh on the gateway, stripped.
SIZE_BUDGET=45056

# The package list and install_missing, shared with scripts/demo.sh.
. "$ROOT/scripts/packages.sh"
WEB_TESTS="$ROOT/host/web/tests"

say() { printf '\n=== %s\n' "$*"; }

# A build directory that was configured for another checkout cannot be reused.
fresh_if_moved() {
    dir=$1
    cache="$dir/CMakeCache.txt"
    if [ -f "$cache" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache"; then
        rm -rf "$dir"
    fi
}

# build_only <name> <cmake options...>: configured and built, nothing run.
build_only() {
    name=$1
    shift
    dir="$BUILD/$name"
    fresh_if_moved "$dir"
    cmake -S "$ROOT" -B "$dir" "$@"
    cmake --build "$dir" -j "$JOBS"
}

# build_and_test <name> <cmake options...>: built as above, then its tests.
build_and_test() {
    build_only "$@"
    ctest_counting_skips "$BUILD/$1"
}

# ctest in a build directory; a skipped test fails unless a layer is left unproven.
ctest_counting_skips() {
    dir=$1
    log="$dir/ctest.log"
    # The status is caught, not left to errexit: that would end the group
    # before it is written, and an earlier run's file would speak for this one.
    rm -f "$log.rc"
    { status=0; (cd "$dir" && ctest --output-on-failure --no-tests=error -j2) || status=$?; echo "$status" >"$log.rc"; } 2>&1 | tee "$log"
    rc=$(cat "$log.rc")
    [ "$rc" -eq 0 ] || exit "$rc"
    skipped=$(grep -c -e '(Skipped)$' -e '(Disabled)$' "$log" || true)
    SKIPPED=$((SKIPPED + skipped))
    if [ "$skipped" -gt 0 ] && [ -z "$UNPROVEN" ]; then
        echo "$skipped tests skipped in $dir, and no layer was left unproven: each need must be met" >&2
        exit 1
    fi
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

# The host build's end-to-end tests once more, on the target's module: the
# host build learns where the target build is only now, so that it never
# depends on the cross build.
on_target() {
    cmake -S "$ROOT" -B "$BUILD/host" -DSL_WERROR=ON -DSL_TARGET_BUILD_DIR="$BUILD/mips"
    cmake --build "$BUILD/host" -j "$JOBS"
    (cd "$BUILD/host" && ctest --output-on-failure --no-tests=error -j2 -L mips)
}

# Seconds each fuzz target runs; the committed corpus only seeds a scratch copy.
FUZZ_SECONDS=${SL_FUZZ_SECONDS:-20}
# Seconds one input may take before libFuzzer reports it as a hang (each input
# may run syslog-ng's syntax check once or twice).
FUZZ_INPUT_TIMEOUT=${SL_FUZZ_INPUT_TIMEOUT:-30}
FUZZ_TARGETS=$(grep -E '^[a-z_]+$' "$ROOT/fuzz/targets.txt")

fuzz_all() {
    dir="$BUILD/fuzz"
    fresh_if_moved "$dir"
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSL_FUZZ=ON -DSL_WERROR=ON -DSL_BUILD_TESTS=OFF -DSL_BUILD_HOST=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$dir" -j "$JOBS"
    # Every committed input once, each file also checked by syslog-ng.
    ctest_counting_skips "$dir"
    for target in $FUZZ_TARGETS; do
        work="$dir/fuzz-run/$target"
        rm -rf "$work"
        mkdir -p "$work/corpus" "$work/artifacts"
        cp "$ROOT/fuzz/corpus/$target/"* "$work/corpus/"
        if ! "$dir/fuzz/fuzz_$target" -max_total_time="$FUZZ_SECONDS" -timeout="$FUZZ_INPUT_TIMEOUT" -print_final_stats=1 \
            -dict="$ROOT/fuzz/module.dict" -artifact_prefix="$work/artifacts/" \
            "$work/corpus" >"$work/log" 2>&1; then
            tail -n 80 "$work/log"
            echo "fuzz target $target failed; input kept in $work/artifacts" >&2
            exit 1
        fi
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
        echo "fuzz_$target: ${FUZZ_SECONDS}s, $runs executions, no crash"
    done
}

# The browser tests' driver is pinned in a lock file; npm ci installs exactly it.
web_tests_need_npm() {
    [ -f "$WEB_TESTS/package-lock.json" ] && [ ! -d "$WEB_TESTS/node_modules" ]
}

packages() {
    if [ "$INSTALL" -eq 1 ]; then
        install_missing $MAIN_PACKAGES $TEST_PACKAGES
        if web_tests_need_npm; then
            command -v npm >/dev/null || install_missing $NODE_PACKAGES
            (cd "$WEB_TESTS" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
        fi
        return
    fi
    missing=$(missing_packages $MAIN_PACKAGES $TEST_PACKAGES)
    if web_tests_need_npm; then
        command -v npm >/dev/null || missing="$missing npm (packages: $NODE_PACKAGES)"
        missing="$missing host/web/tests/node_modules (npm ci there)"
    fi
    if [ -n "$missing" ]; then
        echo "missing: ${missing# }" >&2
        echo "run scripts/test.sh without --no-install (as root) to install them" >&2
        exit 1
    fi
    echo "all packages present"
}

# Sanitizer findings end the test that hit them, and so fail the run.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

total_start=$(date +%s)
phase "packages" packages
phase "host build and tests" build_and_test host \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSL_WERROR=ON -DSL_TARGET_BUILD_DIR=
phase "release build (GCC, not run)" build_only release \
    -DCMAKE_BUILD_TYPE=Release -DSL_WERROR=ON -DSL_TARGET_BUILD_DIR=
phase "clang build (not run)" build_only clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSL_WERROR=ON -DSL_TARGET_BUILD_DIR= \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
phase "sanitizer build and tests" build_and_test asan \
    -DCMAKE_BUILD_TYPE=Debug -DSL_SANITIZE=ON -DSL_WERROR=ON
phase "target build and tests (qemu)" build_and_test mips \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DSL_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-gnu.cmake"
phase "target size" report_size
phase "end to end on the target module (qemu)" on_target
phase "fuzz targets (clang, libFuzzer)" fuzz_all
phase "commands of README.md and docs/" "$ROOT/scripts/check-docs.sh"

say "all passed in $(($(date +%s) - total_start))s"
printf '%s' "$timings"
if [ -n "$UNPROVEN" ]; then
    echo "left unproven by choice: $UNPROVEN ($SKIPPED tests skipped); this run proves nothing of those layers"
else
    echo "no layer left unproven, 0 tests skipped"
fi
