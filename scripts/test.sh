#!/usr/bin/env bash
# Runs every test: the folder include graph, the C++ layout (.clang-format), the normal build,
# the sanitizer build (ASan + UBSan) of the test suite, and the library built alone, as a project
# that uses it builds it. Ends with one line per stage: passed, failed, or not run. JOBS=N limits
# the parallel jobs.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

stages=()
results=()
failed=0
# stage NAME COMMAND...: runs the command unless a stage failed before, and notes the outcome.
stage() {
  local name="$1"; shift
  stages+=("$name")
  if [ "$failed" -ne 0 ]; then
    results+=("not run")
    return
  fi
  local start=$SECONDS
  if "$@"; then
    results+=("passed ($((SECONDS - start)) s)")
  else
    results+=("FAILED ($((SECONDS - start)) s)")
    failed=1
  fi
}

build_and_test() {  # build_and_test FOLDER TIMEOUT [cmake options...]
  local build="$1" timeout="$2"; shift 2
  "$root/scripts/configure.sh" "$build" "$@" &&
    cmake --build "$build" -j"$jobs" &&
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout "$timeout"
}

build_alone() {
  # Without tests and benchmarks nothing may ask for GoogleTest or Google Benchmark.
  "$root/scripts/configure.sh" "$root/build-alone" -DTARVO_WERROR=ON -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON --no-warn-unused-cli &&
    cmake --build "$root/build-alone" -j"$jobs" --target TarvoNative tarvo-host
}

stage "packages (install-deps.sh)" "$root/scripts/install-deps.sh"
stage "include graph" "$root/scripts/include-graph.sh"
stage "C++ layout (clang-format)" "$root/scripts/check-format.sh"
# The options are given whole: a build folder that demo.sh configured without tests gets them.
stage "build and tests" build_and_test "$root/build" 300 -DTARVO_WERROR=ON -DTARVO_TESTS=ON -DTARVO_BENCH=ON
stage "ASan + UBSan build and tests" build_and_test "$root/build-asan" 600 -DTARVO_WERROR=ON -DTARVO_SANITIZE=ON \
  -DTARVO_TESTS=ON -DTARVO_BENCH=OFF
stage "library built alone" build_alone

echo
echo "test.sh summary:"
for i in "${!stages[@]}"; do
  printf '  %-32s %s\n' "${stages[$i]}" "${results[$i]}"
done
exit "$failed"
