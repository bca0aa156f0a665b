#!/usr/bin/env bash
# Runs every test: the folder include graph, the C++ layout (.clang-format), the normal build,
# the sanitizer build (ASan + UBSan) of the test suite, and the library built alone, as a project
# that uses it builds it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
"$root/scripts/install-deps.sh"

"$root/scripts/include-graph.sh"
"$root/scripts/check-format.sh"

"$root/scripts/configure.sh" "$root/build" -DTARVO_WERROR=ON
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 300

"$root/scripts/configure.sh" "$root/build-asan" -DTARVO_WERROR=ON -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF
cmake --build "$root/build-asan" -j"$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" --timeout 600

# Without tests and benchmarks nothing may ask for GoogleTest or Google Benchmark.
"$root/scripts/configure.sh" "$root/build-alone" -DTARVO_WERROR=ON -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON --no-warn-unused-cli
cmake --build "$root/build-alone" -j"$jobs" --target TarvoNative tarvo-host
