#!/usr/bin/env bash
# dozaru answers --help, --version and a wrong option in a terminal without a
# display: it prints, exits and never asks Qt for a window.
# Usage: command_line_without_display.sh DOZARU VERSION
set -u
program=$1
version=$2
unset DISPLAY WAYLAND_DISPLAY
# The X11 platform, which cannot start here: a window would abort the run.
export QT_QPA_PLATFORM=xcb
failed=0
check() {  # name, expected status, the status, what to print when wrong
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: exit status $3, expected $2; $4" >&2
    failed=1
  fi
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

timeout 20 "$program" --help >"$scratch/out" 2>"$scratch/err"
check --help 0 $? "$(cat "$scratch/err")"
head -n 1 "$scratch/out" | grep -q '^Usage: dozaru ' || { echo "FAIL --help printed: $(head -n 3 "$scratch/out")" >&2; failed=1; }
[ -s "$scratch/err" ] && { echo "FAIL --help wrote to standard error: $(cat "$scratch/err")" >&2; failed=1; }

timeout 20 "$program" -h >"$scratch/short" 2>/dev/null
check -h 0 $? ""
cmp -s "$scratch/out" "$scratch/short" || { echo "FAIL -h and --help differ" >&2; failed=1; }

timeout 20 "$program" --version >"$scratch/out" 2>"$scratch/err"
check --version 0 $? "$(cat "$scratch/err")"
[ "$(cat "$scratch/out")" = "dozaru $version" ] || { echo "FAIL --version printed: $(cat "$scratch/out")" >&2; failed=1; }

timeout 20 "$program" a.001 -bogus >"$scratch/out" 2>"$scratch/err"
check -bogus 2 $? "$(cat "$scratch/err")"
expected="dozaru: unrecognized option '-bogus'
Try 'dozaru --help' for more information."
[ "$(cat "$scratch/err")" = "$expected" ] || { echo "FAIL -bogus said: $(cat "$scratch/err")" >&2; failed=1; }
[ -s "$scratch/out" ] && { echo "FAIL -bogus wrote to standard output: $(cat "$scratch/out")" >&2; failed=1; }

exit $failed
