#!/usr/bin/env bash
# Installs the Debian packages on a clean Debian 12 and runs them there: a minimal system made
# with debootstrap in a scratch folder, the player's package and the developer's (-devtools)
# installed by apt with what they declare, then the installed shell booted against the installed
# development server (headless, and in a window on an X server added for it), and finally both
# packages purged. Needs root, a Debian mirror and
# about two minutes. Not part of the test command (it downloads a system); run it before a
# release. usage: scripts/check-clean-install.sh   (the mirror is the one this machine's apt
# uses, scripts/debian-mirror.sh; TOBBLE_DEBIAN_MIRROR names another)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/support/checks.sh
mirror=${TOBBLE_DEBIAN_MIRROR:-$(bash scripts/debian-mirror.sh)}

bash scripts/package.sh >/dev/null
deb=$(ls build/package/tobble_*.deb)
devtools=$(ls build/package/tobble-devtools_*.deb)

work=$(mktemp -d)
source scripts/lib/scratch-debian.sh

echo "== a clean Debian 12 (debootstrap --variant=minbase bookworm, $mirror)"
make_system "$mirror"
mkdir -p "$root/tmp/check/install" "$root/tmp/check/support"
cp "$deb" "$devtools" "$root/tmp/"
cp tests/e2e/install/installed_boot.sh "$root/tmp/check/install/"
cp tests/support/checks.sh "$root/tmp/check/support/"

echo "== apt install ./$(basename "$deb") ./$(basename "$devtools")"
before=$(in_root dpkg-query -W -f='.\n' | wc -l)
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log"; exit 1; }
in_root apt-get install -y -q "/tmp/$(basename "$deb")" "/tmp/$(basename "$devtools")" >>"$work/apt.log" 2>&1 ||
  { tail -10 "$work/apt.log"; exit 1; }
after=$(in_root dpkg-query -W -f='.\n' | wc -l)
echo "installed with $((after - before - 2)) packages they depend on"
for package in tobble tobble-devtools; do
  in_root dpkg -s $package | grep -q '^Status: install ok installed' || fail "dpkg does not list $package as installed"
done

echo "== the installed shell, headless"
in_root bash /tmp/check/install/installed_boot.sh /usr /tmp/headless || fail "the headless boot"

echo "== the installed shell in a window (an X server added for it)"
in_root apt-get install -y -q --no-install-recommends xvfb xauth imagemagick >>"$work/apt.log" 2>&1 ||
  { tail -5 "$work/apt.log"; exit 1; }
in_root xvfb-run -a -s "-screen 0 1280x800x24" bash /tmp/check/install/installed_boot.sh /usr /tmp/window ||
  fail "the windowed boot"

echo "== apt purge tobble tobble-devtools"
in_root apt-get purge -y -q tobble tobble-devtools >>"$work/apt.log" 2>&1 || fail "apt cannot remove the packages"
for left in usr/bin/tobble usr/libexec/tobble usr/bin/tobble-devserver usr/share/tobble usr/share/doc/tobble \
  usr/share/applications/com.vennic.tobble.desktop usr/share/metainfo/com.vennic.tobble.metainfo.xml; do
  [ ! -e "$root/$left" ] || fail "/$left is still there after the purge"
done
finish "the packages install, run and go on a clean Debian 12"
