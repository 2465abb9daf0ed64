#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and converts the example scans.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the command-line program: the tests, benchmarks and the desktop
# program are for scripts/test.sh.
bash scripts/setup.sh --target dozaru-convert
cd examples
# Run inside examples/ so that "-color=2" finds examples/color.par.
../build/cli/dozaru-convert -compress -zrange=100 -color=orange single-512.001 \
  -split -color=2 double-256-crlf.002 \
  -level -align -autorange -color=teal recording-256x192.003
echo
echo "TIFF files written beside the scans in $(pwd):"
ls -1 ./*.TIF
