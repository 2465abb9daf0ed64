#!/usr/bin/env bash
# The README's local batch form: a file list spread over processes with
# xargs -P gives the same TIFF files as one run over the folder.
# Usage: xargs_batch.sh DOZARU_CONVERT EXAMPLES_FOLDER
set -euo pipefail
convert=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/spread" "$work/whole"
for i in 1 2 3 4 5 6; do
  for folder in spread whole; do
    cp "$examples/single-512.001" "$work/$folder/s$i.001"
    cp "$examples/recording-256x192.003" "$work/$folder/r$i.003"
  done
done
(cd "$work/spread" && find . -name '*.0[0-9][0-9]' -print0 | xargs -0 -n 3 -P 4 "$convert" -compress -jobs=1 >/dev/null)
(cd "$work/whole" && "$convert" -compress . >/dev/null)
count=$(find "$work/spread" -name '*.TIF' | wc -l)
[ "$count" -eq 12 ] || { echo "expected 12 TIFF files, found $count"; exit 1; }
for tif in "$work/whole"/*.TIF; do
  cmp "$tif" "$work/spread/$(basename "$tif")"
done
echo "xargs -P batch: 12 files, identical to one run"
