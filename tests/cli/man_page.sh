#!/usr/bin/env bash
# A generated manual page: man renders it without a warning, and each example
# of its EXAMPLES section that runs PROGRAM stands on a line of its own and
# uses only words PROGRAM accepts. With --help-examples, every example line of
# PROGRAM --help is among them too, so the two cannot part.
# Usage: man_page.sh PAGE PROGRAM [--help-examples]
# Exit 77 (skipped) when man is missing.
set -u
page=$1
program=$(realpath "$2")
name=$(basename "$program")
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

[ -s "$page" ] || { echo "FAIL: no manual page at $page" >&2; exit 1; }
command -v man >/dev/null || { echo "man (package man-db) is not installed: skipped" >&2; exit 77; }

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about $page: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^NAME" || fail "man shows no NAME section of $page"

# The example lines: in the roff text "\-" stands for "-".
examples=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" | sed 's/\\-/-/g' | grep -E "(^|[|] )$name( |$)")
if [ "$name" = dozaru-convert ]; then
  [ -n "$examples" ] || fail "no example in $page runs $name"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
while IFS= read -r line; do
  [ -n "$line" ] || continue
  # The words of the program, without the names (which need not exist here).
  read -r -a words <<<"${line#*"$name" }"
  options=()
  for word in "${words[@]}"; do [[ $word == -* ]] && options+=("$word"); done
  (cd "$scratch" && "$program" "${options[@]}" </dev/null >/dev/null 2>"$scratch/err")
  status=$?
  [ "$status" -eq 0 ] || fail "the example '$line' is refused (exit $status): $(cat "$scratch/err")"
done <<<"$examples"

if [ "${3:-}" = --help-examples ]; then
  while IFS= read -r line; do
    grep -qxF -- "$line" <<<"$examples" || fail "--help's example '$line' is not in $page"
  done < <("$program" --help | sed -n '/^Examples:/,/^$/p' | sed -n 's/^  //p')
fi
exit $failed
