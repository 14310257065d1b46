#!/bin/sh
# Builds the benchmarks in build/bench (Release) and runs them; extra arguments
# go to the benchmark program (e.g. --benchmark_filter=Modify). Results are
# also kept as JSON in build/bench/results.json, and the run ends with a table
# of each case's time against its floor. Not part of scripts/test.sh.
#
# The scratch files go to a tmpfs (SL_BENCH_DIR, by default a directory under
# /dev/shm when that is one), so that the floors measure the file system's own
# work rather than the disk's.
#
#   scripts/bench.sh soak [REQUESTS]
# instead builds slhost and its benchmarks in build/bench-host (Release) and
# runs the service over time: REQUESTS (1,000,000) requests against a real
# service in its sandbox, in a scratch directory under build/bench-host.
#   scripts/bench.sh idle [SECONDS]
# the same build, nothing changing for SECONDS (600) with the page open and
# polling every 100 ms: what slhost's processes write.
#   scripts/bench.sh heap [RULES...]
#   scripts/bench.sh heap-mips [RULES...]
# the module's heap at 1,000, 10,000 and 100,000 rules: on the host
# (build/bench-host), or built for the target (build/bench-mips, MinSizeRel
# as it ships) and run under qemu.
# Installs the packages it needs and lacks first (as root).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
. "$ROOT/scripts/packages.sh"
# shellcheck disable=SC2086 # the lists are meant to split
install_missing $MAIN_PACKAGES $BENCH_PACKAGES
if [ "${1:-}" = soak ] || [ "${1:-}" = idle ]; then
    HOST="$ROOT/build/bench-host"
    BENCH=slhost_soak_bench
    [ "$1" = idle ] && BENCH=slhost_idle_writes_bench
    cmake -S "$ROOT" -B "$HOST" -DCMAKE_BUILD_TYPE=Release -DSL_TARGET_BUILD_DIR=
    cmake --build "$HOST" -j "$(nproc 2>/dev/null || echo 2)" --target syslogng slhost stock_syslog_ng "$BENCH"
    SCRATCH=$(mktemp -d "$HOST/$1.XXXXXX")
    trap 'rm -rf "$SCRATCH"' EXIT
    shift
    "$HOST/host/tests/$BENCH" "$HOST/host/slhost" "$SCRATCH" "$@"
    exit
fi
if [ "${1:-}" = heap ] || [ "${1:-}" = heap-mips ]; then
    if [ "$1" = heap ]; then
        HEAP="$ROOT/build/bench-host"
        cmake -S "$ROOT" -B "$HEAP" -DCMAKE_BUILD_TYPE=Release -DSL_TARGET_BUILD_DIR=
    else
        HEAP="$ROOT/build/bench-mips"
        cmake -S "$ROOT" -B "$HEAP" -DCMAKE_BUILD_TYPE=MinSizeRel \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-gnu.cmake"
    fi
    cmake --build "$HEAP" -j "$(nproc 2>/dev/null || echo 2)" --target module_heap_bench
    SCRATCH=$(mktemp -d "$HEAP/heap.XXXXXX")
    trap 'rm -rf "$SCRATCH"' EXIT
    shift
    if [ "$HEAP" = "$ROOT/build/bench-mips" ]; then
        # The emulator the target build runs its programs under.
        QEMU=$(sed -n 's/^SL_QEMU_MIPS:FILEPATH=//p' "$HEAP/CMakeCache.txt")
        SYSROOT=$(sed -n 's/^SL_TARGET_SYSROOT:PATH=//p' "$HEAP/CMakeCache.txt")
        "$QEMU" -L "$SYSROOT" "$HEAP/tests/module_heap_bench" "$SCRATCH" "$@"
    else
        "$HEAP/tests/module_heap_bench" "$SCRATCH" "$@"
    fi
    exit
fi
DIR="$ROOT/build/bench"
cmake -S "$ROOT" -B "$DIR" -DCMAKE_BUILD_TYPE=Release -DSL_BENCH=ON -DSL_BUILD_TESTS=OFF -DSL_BUILD_HOST=OFF
cmake --build "$DIR" -j "$(nproc 2>/dev/null || echo 2)" --target module_bench
if [ -z "${SL_BENCH_DIR:-}" ]; then
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null || true)" = tmpfs ]; then
        SL_BENCH_DIR=$(mktemp -d /dev/shm/syslogng-bench.XXXXXX)
    else
        SL_BENCH_DIR="$DIR/bench-scratch"
        echo "no tmpfs at /dev/shm: scratch files in $SL_BENCH_DIR" >&2
    fi
fi
export SL_BENCH_DIR
trap 'rm -rf "$SL_BENCH_DIR"' EXIT
"$DIR/bench/module_bench" --benchmark_counters_tabular=true \
    --benchmark_out="$DIR/results.json" --benchmark_out_format=json "$@"
