#!/usr/bin/env bash
# Takes the README's picture of the window after a real scan was dropped on it,
# under Xvfb. Usage: scripts/screenshot.sh [picture.png]   (default docs/screenshot.png)
# Needs a build (scripts/setup.sh) and ../shared/real-scans beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
mkdir -p "$(dirname "$out")"
bash tests/app/screenshot.sh build/tests/app/window_screenshot \
  ../shared/real-scans/v5.12-height-amplitude-512.001 "$out"
