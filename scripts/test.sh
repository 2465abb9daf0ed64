#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings are errors here, so CI keeps the tree warning-free.
bash scripts/setup.sh -DDOZARU_WERROR=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The Debian package, checked from its files; the engine and command-line
# tests once more under ASan and UBSan; then each fuzz target for a bounded
# time (DOZARU_FUZZ_SECONDS, default 60).
bash scripts/package.sh
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${DOZARU_FUZZ_SECONDS:-60}"
