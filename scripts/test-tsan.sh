#!/usr/bin/env bash
# Runs the test suite in a ThreadSanitizer build (kept out of test.sh: it is slower, and CPython
# itself is not built with ThreadSanitizer, so only what the library's own code does is seen).
#   test-tsan.sh [ctest options...]     e.g. test-tsan.sh -R Threads
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -gt 8 ] && jobs=8
"$root/scripts/install-deps.sh"

"$root/scripts/configure.sh" "$root/build-tsan" -DTARVO_WERROR=ON -DTARVO_SANITIZE=thread -DTARVO_BENCH=OFF
cmake --build "$root/build-tsan" -j"$jobs"
# Every report of a test is shown, and any report fails the test (exit code 66 at its end).
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" --timeout 600 "$@"
