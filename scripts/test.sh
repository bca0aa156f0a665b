#!/usr/bin/env bash
# Runs every test: the normal build, then the sanitizer build (ASan + UBSan) of the test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
"$root/scripts/install-deps.sh"

"$root/scripts/configure.sh" "$root/build"
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 300

"$root/scripts/configure.sh" "$root/build-asan" -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF
cmake --build "$root/build-asan" -j"$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" --timeout 600
