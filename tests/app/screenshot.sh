#!/bin/sh
# Takes pictures of the main window during and after a run, on a virtual X
# display. Usage: screenshot.sh <window_screenshot program> <scan file> <after.png> [<during.png>]
set -eu
if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 <window_screenshot program> <scan file> <after.png> [<during.png>]" >&2
  exit 2
fi
program=$1
shift
exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$(mktemp -d)" "$program" "$@"
