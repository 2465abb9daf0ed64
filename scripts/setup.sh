#!/usr/bin/env bash
# Installs what the build needs on Debian 12 and builds into build/.
# Usage: scripts/setup.sh [--cli] [--target NAME]... [extra cmake arguments]
#   --cli          only the command-line program and its manual page: installs
#                  the packages of cli_packages alone and leaves out the
#                  window, the Python module, the tests and the benchmarks
#   --target NAME  builds only the targets named (every target without it)
set -euo pipefail
cd "$(dirname "$0")/.."

cli_only=false
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli_only=true; shift ;;
    --target)
      [ $# -ge 2 ] || { echo "setup.sh: --target needs a target name" >&2; exit 2; }
      targets+=(--target "$2")
      shift 2 ;;
    *) break ;;
  esac
done

# What dozaru-convert needs to compile, link and run (the font draws the
# figures' text, OpenSSL's libcrypto makes the records' checksums, libzip opens
# JPK force files), and help2man for its manual page.
cli_packages=(
  build-essential cmake pkg-config help2man
  libtiff-dev libcairo2-dev libpango1.0-dev libspng-dev nlohmann-json3-dev libssl-dev libzip-dev
  fonts-dejavu-core
)
# The rest: the window, the tests, the sanitizer and fuzz builds, the package
# and its checks.
other_packages=(
  file dpkg-dev locales man-db libtiff-tools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  xvfb xauth dbus dbus-daemon dbus-x11 xdg-utils desktop-file-utils lintian
  clang-14 libclang-rt-14-dev llvm-14
  imagej python3-tifffile
  # The Python module (import dozaru), its tests, the dask example and the
  # Snakefile's test.
  pybind11-dev python3-dev python3-numpy python3-pytest python3-dask snakemake
  python3-jsonschema poppler-utils librsvg2-bin jq git
  # A test has Gwyddion import the 16-bit PNG (about 4 MB).
  gwyddion
)
packages=("${cli_packages[@]}")
$cli_only || packages+=("${other_packages[@]}")

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The tests read numbers under a locale with a decimal comma.
if ! $cli_only && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The parts left out are named each time, so the second command builds
# everything in the same folder after the first built only the command line.
parts=(-DDOZARU_BUILD_APP=ON -DDOZARU_BUILD_TESTS=ON -DDOZARU_BUILD_BENCH=ON -DDOZARU_BUILD_PYTHON=ON)
$cli_only && parts=(-DDOZARU_BUILD_APP=OFF -DDOZARU_BUILD_TESTS=OFF -DDOZARU_BUILD_BENCH=OFF -DDOZARU_BUILD_PYTHON=OFF)

# Installed under /usr, as the Debian package installs it (scripts/package.sh).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr "${parts[@]}" "$@"
cmake --build build -j "$(nproc)" "${targets[@]}"
