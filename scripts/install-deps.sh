#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps/<set>.txt that are missing.
# Usage: install-deps.sh build [test ...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
missing=()
for set in "$@"; do
    while read -r pkg; do
        [ -z "$pkg" ] && continue
        case "$pkg" in \#*) continue ;; esac
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$here/deps/$set.txt"
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    # Where installing starts services, the tests' own peers would find their ports taken.
    if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
        for svc in dovecot tinyproxy; do
            "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || true
        done
    fi
fi
