#!/bin/sh
# Runs a program inside the current session bus with a fresh, unlocked keyring daemon serving the
# Secret Service (its files in a temporary home), then stops the daemon.
set -eu
home=$(mktemp -d)
trap 'kill "$keyring_pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
keyring_pid=${GNOME_KEYRING_PID:-}
"$@"
