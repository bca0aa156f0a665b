#!/usr/bin/env bash
# Builds and runs the whole suite on another Debian suite's CPython: test-python.sh SUITE
# (trixie: 3.13, sid: 3.14). Makes a root of SUITE with debootstrap in build-roots/SUITE (kept
# between runs), installs the build's packages inside it with install-deps.sh, and builds and
# tests the source tree, mounted at /src, in build-SUITE. JOBS=N limits the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
suite="${1:?usage: test-python.sh SUITE (for example trixie or sid)}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
mirror="${TARVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
chroot_dir="$root/build-roots/$suite"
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
  mkdir -p "$chroot_dir"
  "${sudo_cmd[@]}" debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$root/build-roots/$suite.log" 2>&1 ||
    { tail -20 "$root/build-roots/$suite.log" >&2; exit 1; }
  # The package archive here is a fixed copy: a suite's release file may be past its Valid-Until.
  echo 'Acquire::Check-Valid-Until "false";' | "${sudo_cmd[@]}" tee "$chroot_dir/etc/apt/apt.conf.d/99tarvo-no-valid-until" >/dev/null
  "${sudo_cmd[@]}" touch "$chroot_dir/.tarvo-root-ready"
fi

mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    "${sudo_cmd[@]}" umount -l "${mounts[i]}" 2>/dev/null || true
  done
}
trap unmount_all EXIT
mount_into() { # mount_into SOURCE TARGET [mount options...]
  local target="$chroot_dir$2" source="$1"
  shift 2
  mkdir -p "$target"
  mountpoint -q "$target" || "${sudo_cmd[@]}" mount "$@" "$source" "$target"
  mounts+=("$target")
}
mount_into proc /proc -t proc
mount_into /dev /dev --bind
mount_into devpts /dev/pts -t devpts
mount_into tmpfs /dev/shm -t tmpfs
mount_into "$root" /src --bind
"${sudo_cmd[@]}" cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true

in_root() { "${sudo_cmd[@]}" chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

in_root /src/scripts/install-deps.sh
echo "$suite: $(in_root python3 --version), root ready in $((SECONDS - started)) s"

build_started=$SECONDS
in_root /src/scripts/configure.sh "/src/build-$suite" -DTARVO_WERROR=ON -DTARVO_BENCH=OFF
in_root cmake --build "/src/build-$suite" -j"$jobs"
echo "$suite: configure and build $((SECONDS - build_started)) s"
in_root ctest --test-dir "/src/build-$suite" --output-on-failure -j"$jobs" --timeout 300
echo "$suite: $((SECONDS - started)) s in all"
