#!/usr/bin/env bash
# Installs what is missing, builds OBX and starts it in the background.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBX_TESTS=OFF -DOBX_BENCH=OFF >/dev/null
cmake --build build-release --target obx
log="${XDG_STATE_HOME:-$HOME/.local/state}/obx.log"
mkdir -p "$(dirname "$log")"
setsid build-release/src/app/obx "$@" >>"$log" 2>&1 < /dev/null &
pid=$!
sleep 1
if kill -0 "$pid" 2>/dev/null; then
    echo "OBX is running (pid $pid), log: $log. Stop it with: kill $pid"
else
    # A second copy ends at once by design; the first one keeps serving.
    echo "OBX did not stay up (another copy may already run); see $log"
fi
