#!/usr/bin/env bash
# Runs the test command on a fresh Debian 12, as the README promises it works: a minimal system
# made with debootstrap (--variant=minbase bookworm) in a scratch folder, git installed there
# from apt, this clone's current commit cloned into it, then `bash scripts/test.sh` as root in a
# chroot (/proc, /sys, /dev and /dev/shm mounted, the root a mount point for WebKit's sandbox).
# Only committed work is tested. Needs root, a Debian mirror (the one this machine's apt uses,
# scripts/debian-mirror.sh; TOBBLE_DEBIAN_MIRROR names another) and about an hour. Not part of
# the test command (it downloads a system).
#
# usage: scripts/check-fresh-test.sh [-j JOBS] [--keep DIR]
#   -j JOBS     build and test jobs inside (TOBBLE_JOBS; default: all processors)
#   --keep DIR  make the system in DIR (which must not exist) and leave it there afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "check-fresh-test: $1" >&2
  echo "usage: scripts/check-fresh-test.sh [-j JOBS] [--keep DIR]" >&2
  exit 2
}
jobs=$(nproc)
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    -j) [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage "-j needs a number of jobs"
      jobs=$2; shift ;;
    -j*) [[ "${1#-j}" =~ ^[1-9][0-9]*$ ]] || usage "-j needs a number of jobs"
      jobs=${1#-j} ;;
    --keep) [ $# -ge 2 ] && [ -n "$2" ] || usage "--keep needs a folder"
      keep=$2; shift ;;
    *) usage "unknown argument '$1'" ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || usage "needs root (debootstrap and chroot)"
mirror=${TOBBLE_DEBIAN_MIRROR:-$(bash scripts/debian-mirror.sh)}
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "check-fresh-test: uncommitted changes are not tested, only $commit"

if [ -n "$keep" ]; then
  [ ! -e "$keep" ] || usage "$keep already exists"
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d -t tobble-fresh-XXXXXX)
fi
root="$work/root"
mounted=()
# The system's /dev is bound inside the folder: nothing is removed while anything is mounted
# there, and the removal never crosses into another file system.
clean_up() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  [ -z "$keep" ] || { echo "the system is kept in $root"; return; }
  if grep -q " $work/" /proc/mounts; then
    echo "still mounted below $work; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$work"
}
trap clean_up EXIT
mount_in_root() {  # TARGET MOUNT-ARGS...
  local target=$1
  shift
  mount "$@" "$target"
  mounted+=("$target")
}
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive TOBBLE_JOBS="$jobs" "$@"; }
started=$(date +%s)
elapsed() { local s=$(($(date +%s) - started)); printf '%d min %02d s' $((s / 60)) $((s % 60)); }

echo "== a fresh Debian 12 (debootstrap --variant=minbase bookworm, $mirror)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -5 "$work/debootstrap.log"; exit 1; }
mount_in_root "$root" --bind "$root"  # WebKit's sandbox (bubblewrap) needs / to be a mount point
mount_in_root "$root/proc" -t proc proc
mount_in_root "$root/sys" -t sysfs sysfs
mount_in_root "$root/dev" --bind /dev
mount_in_root "$root/dev/shm" -t tmpfs -o mode=1777 shm
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

echo "== git from apt, and a clone of $commit"
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log"; exit 1; }
in_root apt-get install -y -q --no-install-recommends git >>"$work/apt.log" 2>&1 ||
  { tail -10 "$work/apt.log"; exit 1; }
git bundle create "$root/root/tobble.bundle" HEAD >/dev/null 2>&1
in_root git clone -q --no-checkout /root/tobble.bundle /root/tobble
in_root git -C /root/tobble checkout -q --detach "$commit"
rm "$root/root/tobble.bundle"

log="$work.test.log"
echo "== bash scripts/test.sh ($jobs jobs; its output: $log)"
status=0
in_root bash -c 'cd /root/tobble && bash scripts/test.sh' >"$log" 2>&1 || status=$?
tail -25 "$log"
if [ "$status" -ne 0 ]; then
  echo "check-fresh-test: the test command failed (status $status) after $(elapsed)"
  exit 1
fi
echo "check-fresh-test: the test command passed on a fresh Debian 12 in $(elapsed)"
