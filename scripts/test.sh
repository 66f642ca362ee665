#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the short fuzz runs, then every test.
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
ctest --test-dir build-test --output-on-failure -j "$jobs"
