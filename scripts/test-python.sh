#!/usr/bin/env bash
# Builds and runs the whole suite on another Debian suite's CPython: test-python.sh SUITE
# (trixie: 3.13, sid: 3.14); test-python.sh SUITE bench [ARGS] runs scripts/bench.sh there instead. Makes a root of SUITE with debootstrap in build-roots/SUITE (kept
# between runs), installs the build's packages inside it with install-deps.sh, and builds and
# tests this tree in build-SUITE. JOBS=N limits the parallel jobs; TARVO_ROOTS_DIR keeps the roots
# elsewhere (several trees can share them). TARVO_PYTHON=python3.X builds against that suite's
# other CPython instead of its python3 (its -dev package is installed), in build-SUITE-python3.X.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
suite="${1:?usage: test-python.sh SUITE [bench [ARGS]] (SUITE: for example trixie or sid)}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
mirror="${TARVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
roots="${TARVO_ROOTS_DIR:-$root/build-roots}"
chroot_dir="$roots/$suite"
started=$SECONDS

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if ! command -v debootstrap >/dev/null; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq debootstrap >/dev/null
fi

# A root is whole once its marker is written: an interrupted debootstrap is started over.
if [ ! -f "$chroot_dir/.tarvo-root-ready" ]; then
  echo "$suite: making a Debian root in $chroot_dir"
  "${sudo_cmd[@]}" rm -rf "$chroot_dir"
  mkdir -p "$chroot_dir" "$roots"
  "${sudo_cmd[@]}" debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$roots/$suite.log" 2>&1 ||
    { tail -20 "$roots/$suite.log" >&2; exit 1; }
  # The package archive here is a fixed copy: a suite's release file may be past its Valid-Until.
  echo 'Acquire::Check-Valid-Until "false";' | "${sudo_cmd[@]}" tee "$chroot_dir/etc/apt/apt.conf.d/99tarvo-no-valid-until" >/dev/null
  "${sudo_cmd[@]}" touch "$chroot_dir/.tarvo-root-ready"
fi

# The mounts are made in a mount namespace of this run's own: they go when it ends, and runs of
# other trees (or of this one) beside it do not see them.
if [ -z "${TARVO_IN_NAMESPACE:-}" ]; then
  TARVO_IN_NAMESPACE=1 exec "${sudo_cmd[@]}" env TARVO_IN_NAMESPACE=1 JOBS="$jobs" TARVO_ROOTS_DIR="$roots" TARVO_PYTHON="${TARVO_PYTHON:-}" \
    unshare --mount --propagation private "$0" "$@"
fi
mount_into() { # mount_into SOURCE TARGET [mount options...]
  local target="$chroot_dir$2" source="$1"
  shift 2
  mkdir -p "$target"
  mount "$@" "$source" "$target"
}
mount_into proc /proc -t proc
mount_into /dev /dev --bind
mount_into devpts /dev/pts -t devpts -o newinstance,ptmxmode=0666
mount_into tmpfs /dev/shm -t tmpfs
mount_into tmpfs /tmp -t tmpfs
# The tree at its own path, so that the build folder's paths read the same inside and out.
mount_into "$root" "$root" --bind
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true

in_root() { "${sudo_cmd[@]}" chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

in_root "$root/scripts/install-deps.sh" >"$roots/$suite-deps.log" 2>&1 || { tail -20 "$roots/$suite-deps.log" >&2; exit 1; }
echo "$suite: $(in_root python3 --version), root ready in $((SECONDS - started)) s"

if [ "${2:-}" = bench ]; then
  in_root env TARVO_BENCH_BUILD="$root/build-$suite-bench" "$root/scripts/bench.sh" "${@:3}"
  exit
fi

build="$root/build-$suite"
python_option=()
if [ -n "${TARVO_PYTHON:-}" ]; then
  in_root dpkg-query -W -f='${Status}' "$TARVO_PYTHON-dev" 2>/dev/null | grep -q "install ok installed" ||
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$TARVO_PYTHON-dev" >/dev/null
  build="$build-$TARVO_PYTHON"
  python_option=(-DPython3_EXECUTABLE="/usr/bin/$TARVO_PYTHON")
fi

build_started=$SECONDS
in_root "$root/scripts/configure.sh" "$build" -DTARVO_WERROR=ON -DTARVO_BENCH=ON "${python_option[@]}"
in_root cmake --build "$build" -j"$jobs"
echo "$suite: configure and build $((SECONDS - build_started)) s"
in_root ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
echo "$suite: $((SECONDS - started)) s in all"
