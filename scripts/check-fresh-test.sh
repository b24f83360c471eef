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
in_root_env=(TOBBLE_JOBS="$jobs")
source scripts/lib/scratch-debian.sh
started=$(date +%s)
elapsed() { local s=$(($(date +%s) - started)); printf '%d min %02d s' $((s / 60)) $((s % 60)); }

echo "== a fresh Debian 12 (debootstrap --variant=minbase bookworm, $mirror)"
make_system "$mirror"

echo "== git from apt, and a clone of $commit"
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log"; exit 1; }
in_root apt-get install -y -q --no-install-recommends git >>"$work/apt.log" 2>&1 ||
  { tail -10 "$work/apt.log"; exit 1; }
# Named from the system's top folder, where in_root starts.
git bundle create "$root/tobble.bundle" HEAD >/dev/null 2>&1
in_root git clone -q --no-checkout tobble.bundle tobble
in_root git -C tobble checkout -q --detach "$commit"
rm "$root/tobble.bundle"

log="$work.test.log"
echo "== bash scripts/test.sh ($jobs jobs; its output: $log)"
status=0
in_root bash -c 'cd tobble && bash scripts/test.sh' >"$log" 2>&1 || status=$?
tail -25 "$log"
if [ "$status" -ne 0 ]; then
  echo "check-fresh-test: the test command failed (status $status) after $(elapsed)"
  exit 1
fi
echo "check-fresh-test: the test command passed on a fresh Debian 12 in $(elapsed)"
