#!/usr/bin/env bash
# cpack -G DEB: two packages, the player's and the developer's (-devtools), each with what it
# alone needs, its own copyright and changelog and a Description of several lines; apt can
# install both on a system that has nothing installed yet (simulated against an empty package
# database, so this machine is left as it is), and their files alone boot the shell against the
# development server.
# usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/checks.sh"
make_work

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/tobble_*.deb)
devtools=$(ls "$work"/out/tobble-devtools_*.deb)
echo "packages: $(basename "$deb") $(du -k "$deb" | cut -f1) KiB, $(basename "$devtools") $(du -k "$devtools" | cut -f1) KiB"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libgtk-4-1 libwebkitgtk-6.0-4 libsoup-3.0-0 libsdl2-mixer-2.0-0 libsqlite3-0 \
  libzip4 libssl3 glib-networking; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# What goes where: the shell and its desktop files for players, the tools for developers.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/player"
dpkg-deb -c "$devtools" | awk '{print $6}' >"$work/devtools"
# Each row: package list | path (a regular expression) | must hold it (yes/no).
rows=(
  "player|\./usr/bin/tobble$|yes"
  "player|\./usr/libexec/tobble/tobble-shell$|yes"
  "player|\./usr/share/tobble/packaged/res\.zip$|yes"
  "player|\./usr/share/tobble/config/settings\.json$|yes"
  "player|\./usr/share/applications/com\.vennic\.tobble\.desktop$|yes"
  "player|\./usr/share/doc/tobble/copyright$|yes"
  "player|\./usr/share/doc/tobble/changelog\.gz$|yes"
  "player|\./usr/share/man/man6/tobble\.6\.gz$|yes"
  "player|tobble-devserver|no"
  "player|tobble-pack|no"
  "player|devserver-content|no"
  "devtools|\./usr/bin/tobble-devserver$|yes"
  "devtools|\./usr/bin/tobble-pack$|yes"
  "devtools|\./usr/share/tobble/devserver-content/hp/index\.html$|yes"
  "devtools|\./usr/share/doc/tobble-devtools/copyright$|yes"
  "devtools|\./usr/share/doc/tobble-devtools/changelog\.gz$|yes"
  "devtools|\./usr/share/man/man1/tobble-devserver\.1\.gz$|yes"
  "devtools|\./usr/share/man/man1/tobble-pack\.1\.gz$|yes"
  "devtools|\./usr/bin/tobble$|no"
  "devtools|\./usr/share/tobble/packaged/|no"
)
for row in "${rows[@]}"; do
  IFS='|' read -r list path want <<<"$row"
  if grep -q "$path" "$work/$list"; then has=yes; else has=no; fi
  [ "$has" = "$want" ] || fail "the $list package: '$path' expected $want, found $has"
done
for package in "$deb" "$devtools"; do
  description=$(dpkg-deb -f "$package" Description)
  [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$(basename "$package"): a one-line Description: $description"
  awk 'length > 80 {exit 1}' <<<"$description" || fail "$(basename "$package"): a Description line over 80 columns"
done
zcat <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tobble/changelog.gz) |
  head -1 | grep -q '^tobble (1\.0\.0) ' || fail "the changelog does not name the package and version"

: >"$work/empty-status"
if ! apt-get install --simulate -o Dir::State::status="$work/empty-status" \
  -o Debug::NoLocking=1 "$deb" "$devtools" >"$work/apt.log" 2>&1; then
  fail "apt cannot install the packages on an empty system: $(tail -5 "$work/apt.log")"
fi
grep -q '^Inst tobble ' "$work/apt.log" || fail "apt's plan does not install tobble"
grep -q '^Inst tobble-devtools ' "$work/apt.log" || fail "apt's plan does not install tobble-devtools"

dpkg-deb -x "$deb" "$work/unpacked"
dpkg-deb -x "$devtools" "$work/unpacked"
bash "$here/installed_boot.sh" "$work/unpacked/usr" "$work/run" || fail "the boot from the unpacked packages"
finish "package checks passed"
