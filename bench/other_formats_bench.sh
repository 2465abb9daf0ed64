#!/usr/bin/env bash
# The other instruments' files (../shared/other-formats): one dozaru-convert
# run over a folder of them against Gwyddion's own import of each
# (gwyddion --convert-to-gwy, one process per file as a script would run
# it: under xvfb-run on a machine without a display, as the README's check
# against Gwyddion does, and, kinder to Gwyddion, on one virtual display
# started once). Best of several runs each; prints the times and the
# ratios with their target (at least 10).
# Usage: bench/other_formats_bench.sh [dozaru-convert] [runs, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
convert=${1:-$root/build/cli/dozaru-convert}
runs=${2:-3}
source_folder="$root/../shared/other-formats"
[ -d "$source_folder" ] || { echo "needs $source_folder, which is absent" >&2; exit 77; }
command -v gwyddion >/dev/null && command -v Xvfb >/dev/null || { echo "needs gwyddion and Xvfb" >&2; exit 77; }
scratch=$(mktemp -d)
trap 'kill "${xvfb:-0}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
files=()
for file in "$source_folder"/*; do
  case $file in *.md) continue ;; esac
  files+=("$(basename "$file")")
done

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1

now() { date +%s.%N; }
best() { sort -g | head -1; }
ours() {
  rm -rf "$scratch/ours" && mkdir "$scratch/ours"
  for file in "${files[@]}"; do cp "$source_folder/$file" "$scratch/ours/"; done
  local start; start=$(now)
  "$convert" "$scratch/ours" >/dev/null 2>&1 || true
  echo "$(now) - $start" | bc
}
theirs() {
  rm -rf "$scratch/theirs" && mkdir "$scratch/theirs"
  local start; start=$(now)
  for file in "${files[@]}"; do
    DISPLAY=$display gwyddion --convert-to-gwy="$scratch/theirs/$file.gwy" "$source_folder/$file" >/dev/null 2>&1 || true
  done
  echo "$(now) - $start" | bc
}
headless() {
  rm -rf "$scratch/headless" && mkdir "$scratch/headless"
  local start; start=$(now)
  for file in "${files[@]}"; do
    xvfb-run -a gwyddion --convert-to-gwy="$scratch/headless/$file.gwy" "$source_folder/$file" >/dev/null 2>&1 || true
  done
  echo "$(now) - $start" | bc
}
ours_best=$(for _ in $(seq "$runs"); do ours; done | best)
theirs_best=$(for _ in $(seq "$runs"); do theirs; done | best)
headless_best=$(for _ in $(seq "$runs"); do headless; done | best)
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "files: ${#files[@]} of ${source_folder}"
printf 'dozaru-convert, one run over the folder: %.3f s\n' "$ours_best"
printf 'xvfb-run -a gwyddion --convert-to-gwy, a process per file: %.3f s\n' "$headless_best"
printf 'ratio: %.1f x faster (target: at least 10 x)\n' "$(echo "$headless_best / $ours_best" | bc -l)"
printf 'gwyddion --convert-to-gwy, a process per file on one display started once: %.3f s\n' "$theirs_best"
printf 'ratio: %.1f x faster\n' "$(echo "$theirs_best / $ours_best" | bc -l)"
