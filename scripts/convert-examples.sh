#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for the command-line program alone, builds
# it and converts the example scans into build/examples/, never into the
# sources. scripts/test.sh installs the rest and builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --cli
out=build/examples
cd examples
# Run inside examples/ so that "-color=2" finds examples/color.par.
../build/cli/dozaru-convert -out="../$out" \
  -compress -zrange=100 -color=orange single-512.001 \
  -split -color=2 double-256-crlf.002 \
  -level -align -autorange -color=teal recording-256x192.003
cd ..
echo
echo "TIFF files written into $(pwd)/$out:"
ls -1 "$out"
