#!/bin/sh
# Builds the benchmarks in build/bench (Release) and runs them; extra arguments
# go to the benchmark program (e.g. --benchmark_filter=Modify). Results are
# also kept as JSON in build/bench/results.json. Not part of scripts/test.sh.
# Installs the packages it needs and lacks first (as root).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
. "$ROOT/scripts/packages.sh"
# shellcheck disable=SC2086 # the lists are meant to split
install_missing $MAIN_PACKAGES $BENCH_PACKAGES
DIR="$ROOT/build/bench"
cmake -S "$ROOT" -B "$DIR" -DCMAKE_BUILD_TYPE=Release -DSL_BENCH=ON -DSL_BUILD_TESTS=OFF -DSL_BUILD_HOST=OFF
cmake --build "$DIR" -j "$(nproc 2>/dev/null || echo 2)" --target module_bench
rm -rf "$DIR/bench-scratch"
"$DIR/bench/module_bench" --benchmark_counters_tabular=true \
    --benchmark_out="$DIR/results.json" --benchmark_out_format=json "$@"
