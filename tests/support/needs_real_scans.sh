#!/bin/sh
# Usage: needs_real_scans.sh FOLDER COMMAND [WORD...]
# Runs the command, or, when the folder of real scans is absent (a fresh clone
# without ../shared beside it), says so and exits with 77, which the tests
# that use it tell CTest means "skipped".
folder=$1
shift
if [ ! -d "$folder" ]; then
  echo "skipped: needs the real scan files in $folder (the ../shared folder beside the checkout), which is absent"
  exit 77
fi
exec "$@"
