#!/usr/bin/env bash
# Configures a build folder: configure.sh BUILD_DIR [cmake options...]; a -DPython3_EXECUTABLE=...
# among the options builds against that interpreter instead (the last -D of a name wins).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"; shift
# Debian's interpreter: its python3-* packages (numpy) are what embedded code imports.
python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3)"
cmake -S "$root" -B "$build" -DPython3_EXECUTABLE="$python" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
