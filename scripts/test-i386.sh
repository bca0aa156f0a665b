#!/usr/bin/env bash
# Runs every test in a 32-bit build (Linux i386, cmake/i386.cmake) on a 64-bit Debian 12: installs
# the i386 compilers and libraries it needs from Debian's multiarch packages, builds without
# benchmarks in build-i386, and runs the whole suite there. JOBS=N limits the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-i386"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
started=$SECONDS

"$root/scripts/install-deps.sh"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Runs a dpkg or apt-get command, waiting while another one holds the package database.
with_lock_retry() {
  local log rc
  log="$(mktemp)"
  for _ in $(seq 60); do
    rc=0
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" "$@" 2>"$log" || rc=$?
    if [ "$rc" -eq 0 ] || ! grep -qi 'lock' "$log"; then
      cat "$log" >&2
      rm -f "$log"
      return "$rc"
    fi
    echo "i386: waiting for the package database lock..." >&2
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
  return 1
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

apt_updated=false
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  with_lock_retry dpkg --add-architecture i386
  with_lock_retry apt-get update -qq
  apt_updated=true
fi
packages=(g++-multilib libpython3.11-dev:i386 libgtest-dev:i386 libedit-dev:i386)
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "i386: installing ${missing[*]}"
  $apt_updated || with_lock_retry apt-get update -qq
  apt_updated=true
  with_lock_retry apt-get install -y -qq -o DPkg::Lock::Timeout=300 "${missing[@]}" >/dev/null
fi

# numpy for i386 goes in only if Debian can keep it beside the 64-bit one. Debian 12 cannot
# (python3-numpy is not multiarch: the i386 one would remove python3 itself); then the one test
# that imports numpy is skipped in this build, and says why.
unset TARVO_SKIP_NUMPY
if ! installed python3-numpy:i386; then
  plan="$(apt-get -s -qq install python3-numpy:i386 2>&1)" || true
  if [ -n "$plan" ] && ! grep -q '^Remv\|^E:' <<<"$plan"; then
    echo "i386: installing python3-numpy:i386"
    with_lock_retry apt-get install -y -qq -o DPkg::Lock::Timeout=300 python3-numpy:i386 >/dev/null
  else
    removed="$(grep '^Remv' <<<"$plan" | awk '{print $2}' | grep -E '^python3(-numpy)?$' | tr '\n' ' ' || true)"
    export TARVO_SKIP_NUMPY="python3-numpy:i386 cannot be installed beside the 64-bit python3-numpy${removed:+ (installing it would remove: ${removed% })}"
    echo "i386: the numpy tests are skipped: $TARVO_SKIP_NUMPY"
  fi
fi
installed_at=$SECONDS

"$root/scripts/configure.sh" "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DTARVO_WERROR=ON -DTARVO_BENCH=OFF
cmake --build "$build" -j"$jobs"
echo "i386: packages $((installed_at - started)) s, configure and build $((SECONDS - installed_at)) s"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
