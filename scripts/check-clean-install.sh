#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 and runs it there: a minimal system made with
# debootstrap in a scratch folder, the package installed by apt with what it declares, then the
# installed shell booted against the installed development server (headless, and in a window on
# an X server added for it), and finally the package purged. Needs root, a Debian mirror and
# about two minutes. Not part of the test command (it downloads a system); run it before a
# release. usage: scripts/check-clean-install.sh   (the mirror is the one this machine's apt
# uses, scripts/debian-mirror.sh; TOBBLE_DEBIAN_MIRROR names another)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/support/checks.sh
mirror=${TOBBLE_DEBIAN_MIRROR:-$(bash scripts/debian-mirror.sh)}

bash scripts/package.sh >/dev/null
deb=$(ls build/package/tobble_*.deb)

work=$(mktemp -d)
source scripts/lib/scratch-debian.sh

echo "== a clean Debian 12 (debootstrap --variant=minbase bookworm, $mirror)"
make_system "$mirror"
mkdir -p "$root/tmp/check/install" "$root/tmp/check/support"
cp "$deb" "$root/tmp/"
cp tests/e2e/install/installed_boot.sh "$root/tmp/check/install/"
cp tests/support/checks.sh "$root/tmp/check/support/"

echo "== apt install ./$(basename "$deb")"
before=$(in_root dpkg-query -W -f='.\n' | wc -l)
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log"; exit 1; }
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -10 "$work/apt.log"; exit 1; }
after=$(in_root dpkg-query -W -f='.\n' | wc -l)
echo "installed with $((after - before - 1)) packages it depends on"
in_root dpkg -s tobble | grep -q '^Status: install ok installed' || fail "dpkg does not list tobble as installed"

echo "== the installed shell, headless"
in_root bash /tmp/check/install/installed_boot.sh /usr /tmp/headless || fail "the headless boot"

echo "== the installed shell in a window (an X server added for it)"
in_root apt-get install -y -q --no-install-recommends xvfb xauth imagemagick >>"$work/apt.log" 2>&1 ||
  { tail -5 "$work/apt.log"; exit 1; }
in_root xvfb-run -a -s "-screen 0 1280x800x24" bash /tmp/check/install/installed_boot.sh /usr /tmp/window ||
  fail "the windowed boot"

echo "== apt purge tobble"
in_root apt-get purge -y -q tobble >>"$work/apt.log" 2>&1 || fail "apt cannot remove the package"
for left in usr/bin/tobble usr/libexec/tobble usr/bin/tobble-devserver usr/share/tobble \
  usr/share/applications/com.vennic.tobble.desktop usr/share/metainfo/com.vennic.tobble.metainfo.xml; do
  [ ! -e "$root/$left" ] || fail "/$left is still there after the purge"
done
finish "the package installs, runs and goes on a clean Debian 12"
