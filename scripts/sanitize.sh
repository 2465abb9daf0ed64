#!/usr/bin/env bash
# Builds the engine, the command-line program and their tests with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDOZARU_SANITIZE=ON -DDOZARU_BUILD_APP=OFF -DDOZARU_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan-suppressions.txt:print_suppressions=0}
# The Slurm cluster check starts daemons and converts 400 files: it runs
# once, in the main suite.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '^slurm_cluster_check$'
