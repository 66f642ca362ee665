#!/usr/bin/env bash
# Builds the release program and its Debian package (build-release/obx_<version>_<arch>.deb).
# With --check it also installs the package with apt, checks what it placed, starts the
# installed program headless once and removes the package again (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBX_TESTS=OFF -DOBX_BENCH=OFF >/dev/null
cmake --build build-release --target obx
(cd build-release && cpack -G DEB >/dev/null)
deb=$(ls build-release/obx_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends
[ "${1:-}" = "--check" ] || exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "./$deb" >/dev/null
for f in /usr/bin/obx /usr/share/obx/images/shield.gif /usr/share/obx/res/splash.gif \
         /usr/share/applications/obx.desktop /usr/share/icons/hicolor/48x48/apps/obx.png \
         /usr/lib/systemd/user/obx.service; do
    [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done
grep -q '^ExecStart=/usr/bin/obx --headless$' /usr/lib/systemd/user/obx.service
desktop-file-validate /usr/share/applications/obx.desktop
# The installed program finds its pictures and serves, then stops in order.
home=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$home/config/OBX" "$home/run"
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ombrix\\OBX]\r\n"Binding"="127.0.0.1:%s"\r\n' "$port" \
    > "$home/config/OBX/registry.reg"
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    /usr/bin/obx --headless & pid=$!
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).recv(100)" 2>/dev/null && break
    sleep 0.2
done
kill -TERM "$pid"; wait "$pid"
grep -q "Ombrix shutdown" "$home/data/OBX/evnlog.dat"
rm -rf "$home"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq obx >/dev/null
for f in /usr/bin/obx /usr/share/obx /usr/share/applications/obx.desktop /usr/lib/systemd/user/obx.service; do
    [ ! -e "$f" ] || { echo "left after removal: $f"; exit 1; }
done
echo "package installs, runs and removes cleanly"
