#!/usr/bin/env bash
# Takes the README's pictures of the window during a long run and after it
# (a real scan and 300 generated ones dropped on it), under Xvfb.
# Usage: scripts/screenshot.sh [after.png [during.png]]
#        (default docs/screenshot.png and docs/screenshot-running.png)
# Needs a build (scripts/setup.sh) and ../shared/real-scans beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
after=${1:-docs/screenshot.png}
during=${2:-docs/screenshot-running.png}
mkdir -p "$(dirname "$after")" "$(dirname "$during")"
bash tests/app/screenshot.sh build/tests/app/window_screenshot \
  ../shared/real-scans/v5.12-height-amplitude-512.001 "$after" "$during"
