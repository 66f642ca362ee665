#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${OBX_FUZZ_SECONDS:-30}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOBX_FUZZ=ON >/dev/null
cmake --build build-fuzz
status=0
for target in build-fuzz/fuzz/*_fuzz; do
    name=$(basename "$target")
    corpus="fuzz/corpus/${name%_fuzz}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzz: $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=0 \
            -artifact_prefix="build-fuzz/$name-" "$work" >"build-fuzz/$name.log" 2>&1; then
        echo "fuzz: $name FAILED"; tail -40 "build-fuzz/$name.log"; status=1
    fi
    rm -rf "$work"
done
exit $status
