#!/usr/bin/env bash
# Builds the library and tarvo-host, then runs the example host script against the example module.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/configure.sh" "$root/build"
cmake --build "$root/build" -j"$(nproc 2>/dev/null || echo 2)" --target tarvo-host TarvoNative
cd "$root/examples"
exec "$root/build/tarvo-host" demo.host
