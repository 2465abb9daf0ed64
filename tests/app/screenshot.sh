#!/bin/sh
# Takes a picture of the main window after a drop, on a virtual X display.
# Usage: screenshot.sh <window_screenshot program> <scan file> <picture.png>
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 <window_screenshot program> <scan file> <picture.png>" >&2
  exit 2
fi
exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" env QT_QPA_PLATFORM=xcb "$1" "$2" "$3"
