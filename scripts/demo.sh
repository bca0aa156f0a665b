#!/usr/bin/env bash
# Builds the library and tarvo-host, then runs the example host script against the example module.
# Installs only what those two need; a build folder configured before (by test.sh) is kept as it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" --demo
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  # Without the tests and benchmarks: neither GoogleTest nor Google Benchmark is asked for.
  "$root/scripts/configure.sh" "$root/build" -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF
fi
cmake --build "$root/build" -j"$(nproc 2>/dev/null || echo 2)" --target tarvo-host TarvoNative
cd "$root/examples"
exec "$root/build/tarvo-host" demo.host
