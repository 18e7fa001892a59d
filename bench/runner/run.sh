#!/bin/sh
# Builds and runs the runner benchmark. Usage: bench/runner/run.sh [build dir] [repetitions]
set -eu
build=${1:-build/release}
cmake --build "$build" --target bench_runner
"$build/bin/bench_runner" "${2:-9}"
