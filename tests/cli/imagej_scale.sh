#!/usr/bin/env bash
# Opens -scale and -heights output in ImageJ, headless under xvfb-run, and
# checks what ImageJ reads: the pixel size and unit of a square and of a
# rectangular image, and one height value in nanometres.
# Usage: imagej_scale.sh DOZARU_CONVERT EXAMPLES_FOLDER
# Exit status 77 (skipped) when ImageJ cannot start here.
set -u
convert=$1
examples=$2
jar=${IMAGEJ_JAR:-/usr/share/java/ij.jar}

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}

command -v java >/dev/null || skip "no java; install the Debian package imagej"
command -v xvfb-run >/dev/null || skip "no xvfb-run; install the Debian package xvfb"
[ -r "$jar" ] || skip "no ImageJ at $jar; install the Debian package imagej"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples/single-512.001" "$examples/recording-256x192.003" "$work/"
(cd "$work" && "$convert" -scale -heights single-512.001 recording-256x192.003 >convert.log 2>&1) ||
  fail "dozaru-convert failed: $(cat "$work/convert.log")"

cat >"$work/check.ijm" <<MACRO
print("imagej " + getVersion());
files = newArray("single-512.001.TIF", "single-512.001.heights.TIF", "recording-256x192.003.TIF", "recording-256x192.003.1.heights.TIF");
for (i = 0; i < files.length; i++) {
  open("$work/" + files[i]);
  getPixelSize(unit, width, height);
  print(files[i] + " " + unit + " " + d2s(width, 9) + " " + d2s(height, 9) + " " + bitDepth() + " " + d2s(getPixel(10, 20), 4));
  close();
}
MACRO

# ImageJ opens no window in batch mode, but its start needs a display.
timeout 60 xvfb-run -a java -jar "$jar" -batch "$work/check.ijm" >"$work/imagej.out" 2>"$work/imagej.err"
grep -q '^imagej ' "$work/imagej.out" ||
  skip "ImageJ could not start: $(head -c 300 "$work/imagej.err")"
cat "$work/imagej.out"

# single-512.001: 5000 nm over 512 samples, Z scale 150 nm, 8192 header bytes.
# Picture row 20 is stored row 491.
raw=$(od -An -t d2 -j $((8192 + 2 * (491 * 512 + 10))) -N 2 "$work/single-512.001" | tr -d ' ')
height=$(awk -v raw="$raw" 'BEGIN { printf "%.4f", raw * 150 / 65536 }')
# The micro sign as ImageJ prints it, in UTF-8.
micro=$(printf '\xc2\xb5m')
expected="single-512.001.TIF $micro 0.009765625 0.009765625 24
single-512.001.heights.TIF $micro 0.009765625 0.009765625 32 $height
recording-256x192.003.TIF $micro 0.007812500 0.010416667 24
recording-256x192.003.1.heights.TIF $micro 0.007812500 0.010416667 32"

# The picture's pixel value and the rectangular file's height are not compared.
actual=$(grep -v '^imagej ' "$work/imagej.out" | awk '{ if ($1 ~ /\.TIF$/ && $1 !~ /heights/ || $1 ~ /^recording.*heights/) NF = 5; print }')
[ "$actual" = "$expected" ] || fail "ImageJ read
$actual
expected
$expected"
echo "ImageJ reads the scale and the heights"
