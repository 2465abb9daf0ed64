#!/bin/sh
# Takes pictures of the main window with a real recording on a virtual X
# display large enough for the 1600 x 1000 one.
# Usage: screenshot.sh <window_screenshot program> <scan file> <plain.png> <flattened.png> <large.png> [<running.png>]
set -eu
if [ $# -ne 5 ] && [ $# -ne 6 ]; then
  echo "usage: $0 <window_screenshot program> <scan file> <plain.png> <flattened.png> <large.png> [<running.png>]" >&2
  exit 2
fi
program=$1
shift
exec xvfb-run -a -s "-screen 0 1920x1200x24 -dpi 96" env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$(mktemp -d)" "$program" "$@"
