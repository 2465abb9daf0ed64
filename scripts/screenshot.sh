#!/usr/bin/env bash
# Takes the README's pictures of the window under Xvfb: a real recording after
# a plain run, then flattened with its figure at the window's own size and at
# 1600 x 1000, and the window during a long run of generated scans.
# Usage: scripts/screenshot.sh [folder]   (default docs; writes screenshot-plain.png,
#        screenshot.png, screenshot-large.png and screenshot-running.png there)
# Needs a build (scripts/setup.sh) and ../shared/real-scans beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-docs}
mkdir -p "$folder"
bash tests/app/screenshot.sh build/tests/app/window_screenshot \
  ../shared/real-scans/v5.12-height-amplitude-512.001 \
  "$folder/screenshot-plain.png" "$folder/screenshot.png" "$folder/screenshot-large.png" \
  "$folder/screenshot-running.png"
