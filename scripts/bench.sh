#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints the whole table of ratios against their goals.
# Every ratio is the median of per-round ratios of variants interleaved in one process.
# Arguments go to every benchmark (--rounds N, --batch-ms MS); the start-up one runs 31 rounds
# unless told otherwise, as single processes vary more than batches of calls.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVO_BENCH_BUILD:-$root/build-bench}"
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -le 8 ] || jobs=8
"$root/scripts/install-deps.sh"

"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_BENCH=ON -DTARVO_SANITIZE=OFF
cmake --build "$build" -j"$jobs" --target bench_host_calls bench_host_text bench_host_json bench_startup >/dev/null

# A home of its own: the library's log goes there, and python3 and the embedded interpreter
# alike find no user site-packages in it.
export HOME="$build/bench-home"
mkdir -p "$HOME"
bin="$build/bench"
echo "TarvoNative benchmarks at $(git -C "$root" describe --always --dirty 2>/dev/null || echo "?"):" \
     "median of per-round ratios, spread = interquartile range of those ratios"
"$bin/bench_host_calls" "$@"
"$bin/bench_host_text" --rows "$@"
"$bin/bench_host_json" --rows "$@"
"$bin/bench_startup" --rows --rounds 31 "$@"
