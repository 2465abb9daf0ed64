#!/usr/bin/env bash
# Makes the README's figure, docs/figure.png, from a real recording: its
# height and amplitude images levelled, 2 % clipped at each end, in gold.
# Usage: scripts/figure.sh [output.png]   (default docs/figure.png)
# Needs a build (scripts/setup.sh) and ../shared/real-scans beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/figure.png}
mkdir -p "$(dirname "$out")"
build/tools/dozaru-figure-preview -figure=png -level -align -autorange=2 -color=gold \
  ../shared/real-scans/v4.32-height-amplitude-256.007 "$out"
