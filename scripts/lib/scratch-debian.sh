# A minimal Debian 12 in a scratch folder, for the checks that run something on a clean system.
# Sourced; before it, set `work` (an empty folder of the caller's) and optionally `keep` (non-empty:
# leave the system in place at the end). Gives `root`, `make_system MIRROR` and `in_root CMD...`
# (extra environment for the command through `in_root_env`), and removes the system on exit.
root="$work/root"
mounted=()
[ -n "${in_root_env+set}" ] || in_root_env=()
# The system's /dev is bound inside the folder: nothing is removed while anything is mounted
# there, and the removal never crosses into another file system.
clean_up() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  [ -z "${keep:-}" ] || { echo "the system is kept in $root"; return; }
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
make_system() {  # MIRROR
  debootstrap --variant=minbase bookworm "$root" "$1" >"$work/debootstrap.log" 2>&1 ||
    { tail -5 "$work/debootstrap.log"; exit 1; }
  mount_in_root "$root" --bind "$root"  # WebKit's sandbox (bubblewrap) needs / to be a mount point
  mount_in_root "$root/proc" -t proc proc
  mount_in_root "$root/sys" -t sysfs sysfs
  mount_in_root "$root/dev" --bind /dev
  mount_in_root "$root/dev/shm" -t tmpfs -o mode=1777 shm
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  root_home=$(awk -F: '$1 == "root" { print $6 }' "$root/etc/passwd")
}
# Runs in the system as its root, from its top folder, with a plain environment.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$root_home" \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "${in_root_env[@]}" "$@"
}
