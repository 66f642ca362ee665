#!/bin/sh
# Runs a command on a private D-Bus session with a fresh, unlocked gnome-keyring, so a
# test can use a real Secret Service without touching the user's own.
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
    printf "obx-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    OBX_TEST_KEYRING=1 "$@"' sh "$@"
