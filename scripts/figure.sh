#!/usr/bin/env bash
# Makes the README's figure, docs/figure.png, from a real recording: its
# height and amplitude images levelled, 2 % clipped at each end, in gold.
# The recording is converted from a scratch copy, so its folder stays as it is.
# Usage: scripts/figure.sh [output.png]   (default docs/figure.png)
# Needs a build (scripts/setup.sh) and ../shared/real-scans beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/figure.png}
scan=v4.32-height-amplitude-256.007
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "../shared/real-scans/$scan" "$scratch/"
build/cli/dozaru-convert -level -align -autorange=2 -color=gold -figure=png "$scratch/$scan" >/dev/null
mkdir -p "$(dirname "$out")"
cp "$scratch/$scan.figure.png" "$out"
