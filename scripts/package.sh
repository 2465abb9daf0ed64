#!/usr/bin/env bash
# Builds the Debian package from build/ and checks it without installing it
# into the system: its contents, the libraries its programs need, and a
# conversion of examples/ by the packaged dozaru-convert.
set -euo pipefail
cd "$(dirname "$0")/.."

(cd build && cpack -G DEB >/dev/null)
deb=$(ls -t build/dozaru_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --info "$deb"

# apt resolves its dependencies by their Debian names (a dry run).
apt-get install --simulate "./$deb" >/dev/null

root=$(mktemp -d)
work=$(mktemp -d)
staged=$(mktemp -d)
trap 'rm -rf "$root" "$work" "$staged"' EXIT
dpkg-deb -x "$deb" "$root"

for f in usr/bin/dozaru usr/bin/dozaru-convert usr/share/applications/dozaru.desktop \
         usr/share/icons/hicolor/32x32/apps/dozaru.png usr/share/man/man1/dozaru.1.gz \
         usr/share/man/man1/dozaru-convert.1.gz usr/share/doc/dozaru/help/index.html \
         usr/share/dbus-1/services/Dozaru.Application.service usr/share/doc/dozaru/copyright \
         usr/share/doc/dozaru/figure.png; do
  [ -e "$root/$f" ] || { echo "missing from the package: $f" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/dozaru.desktop"

# The Python module, for the system's python3, imported from the package's
# files as an installed package is.
python_dir="$root/usr/lib/python3/dist-packages"
for f in dozaru/__init__.py dozaru/__init__.pyi dozaru/py.typed; do
  [ -e "$python_dir/$f" ] || { echo "missing from the package: usr/lib/python3/dist-packages/$f" >&2; exit 1; }
done
module=$(ls "$python_dir"/dozaru/_dozaru*.so 2>/dev/null | head -n 1)
[ -n "$module" ] || { echo "missing from the package: the compiled Python module dozaru/_dozaru*.so" >&2; exit 1; }
if ldd "$module" | grep -q 'not found'; then
  ldd "$module" >&2
  echo "unresolved libraries: $module" >&2
  exit 1
fi
(cd "$work" && cp "$OLDPWD/examples/single-512.001" python-check.001 &&
  PYTHONPATH="$python_dir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import dozaru, sys
data, pixel = dozaru.load_image("python-check.001")
assert data.shape == (512, 512) and pixel == 5000 / 512, (data.shape, pixel)
assert dozaru.__file__.startswith(sys.argv[1]), dozaru.__file__
' "$python_dir" && rm python-check.001) || { echo "the packaged Python module does not load a scan" >&2; exit 1; }

# The manual pages: found by name where the package puts them, as
# `man dozaru-convert` finds them once it is installed, and shown by man
# without a warning.
for page in dozaru dozaru-convert; do
  file="$root/usr/share/man/man1/$page.1.gz"
  found=$(man --manpath="$root/usr/share/man" -w "$page") || { echo "man does not find $page in the package" >&2; exit 1; }
  [ "$found" = "$file" ] || { echo "man finds $page at $found, not $file" >&2; exit 1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man warns about $page.1: $warnings" >&2; exit 1; }
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file")
  for section in DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$shown" || { echo "$page.1 shows no $section" >&2; exit 1; }
  done
done
# `cmake --install` puts the same pages in the same places.
DESTDIR="$staged" cmake --install build >/dev/null
for page in dozaru dozaru-convert; do
  cmp -s "$staged/usr/share/man/man1/$page.1.gz" "$root/usr/share/man/man1/$page.1.gz" \
    || { echo "cmake --install and the package differ in $page.1.gz" >&2; exit 1; }
done

# Debian's own package checks: any error fails the build of the package. The
# project has no mail address of its own yet; its placeholder ends in the
# reserved ".invalid" on purpose, which lintian calls bogus.
lintian --fail-on error --tag-display-limit 0 --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog "$deb"

# Every library the programs link must resolve on this system.
for program in "$root"/usr/bin/*; do
  if ldd "$program" | grep -q 'not found'; then
    ldd "$program" >&2
    echo "unresolved libraries: $program" >&2
    exit 1
  fi
done

"$root/usr/bin/dozaru-convert" --version
# Named one by one: examples/ may hold a user's own outputs.
cp examples/single-512.001 examples/double-256-crlf.002 examples/color.par "$work/"
(cd "$work" && "$root/usr/bin/dozaru-convert" -compress -zrange=100 -color=orange single-512.001 \
   -split -color=2 double-256-crlf.002)
for f in single-512.001.TIF double-256-crlf.002.1.TIF double-256-crlf.002.2.TIF; do
  [ -s "$work/$f" ] || { echo "the packaged dozaru-convert did not write $f" >&2; exit 1; }
done
echo "package checked: $deb"
