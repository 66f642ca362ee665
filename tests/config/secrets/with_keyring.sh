#!/bin/sh
# Runs a command on a private D-Bus session with a fresh, unlocked gnome-keyring, so a
# test can use a real Secret Service without touching the user's own.
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Not exec'd: the trap removes the private home afterwards.
status=0
dbus-run-session -- sh -c '
    printf "obx-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # The daemon answers on the bus a moment after it forks: wait for it (10 s at most),
    # else the first call could start a second, locked one through bus activation.
    i=0
    until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
          grep -q true; do
        i=$((i + 1))
        [ "$i" -le 100 ] || { echo "the keyring never answered on the bus" >&2; exit 1; }
        sleep 0.1
    done
    OBX_TEST_KEYRING=1 "$@"' sh "$@" || status=$?
exit "$status"
