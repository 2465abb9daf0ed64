#!/bin/sh
# Runs a test on a session bus of its own, with a throw-away home and data
# folder, so service files never reach the user's and no bus outlives the test.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_RUNTIME_DIR="$scratch/runtime"
# The bus watches only service folders that exist when it starts.
mkdir -p "$HOME" "$XDG_DATA_HOME/dbus-1/services" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- "$@"
