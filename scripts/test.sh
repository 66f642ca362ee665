#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the short fuzz runs, builds and tests the headless
# program without Qt Widgets, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOBX_SANITIZE=ON -DOBX_BENCH=ON >/dev/null
cmake --build build-test -j "$jobs"

if [ "${OBX_SKIP_FUZZ:-0}" != 1 ] && ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
    bash scripts/fuzz-smoke.sh
fi

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The headless program alone, without Qt Widgets: the core must build and pass without them.
cmake -S . -B build-headless -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBX_GUI=OFF -DOBX_BENCH=OFF >/dev/null
cmake --build build-headless -j "$jobs"
ctest --test-dir build-headless --output-on-failure -j "$jobs" -LE peers
ctest --test-dir build-headless --output-on-failure -R 'peers\.test_(startup|proxy)$'

# Last, so the run closes with the whole suite's summary.
ctest --test-dir build-test --output-on-failure -j "$jobs"
