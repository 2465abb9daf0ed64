#!/usr/bin/env bash
# Installs what the build needs on Debian 12 and builds into build/: every
# target, or only the ones named with --target.
# Usage: scripts/setup.sh [--target NAME]... [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
while [ $# -gt 0 ] && [ "$1" = --target ]; do
  [ $# -ge 2 ] || { echo "setup.sh: --target needs a target name" >&2; exit 2; }
  targets+=(--target "$2")
  shift 2
done

packages=(
  build-essential cmake pkg-config file dpkg-dev locales help2man
  libtiff-dev libtiff-tools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  fonts-dejavu-core xvfb xauth dbus dbus-daemon dbus-x11 xdg-utils desktop-file-utils lintian
  clang-14 libclang-rt-14-dev llvm-14
  imagej python3-tifffile
  libcairo2-dev libpango1.0-dev fonts-dejavu-core libspng-dev nlohmann-json3-dev
  python3-jsonschema poppler-utils librsvg2-bin jq
  # A test has Gwyddion import the 16-bit PNG (about 4 MB).
  gwyddion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The tests read numbers under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# Installed under /usr, as the Debian package installs it (scripts/package.sh).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr "$@"
cmake --build build -j "$(nproc)" "${targets[@]}"
