#!/usr/bin/env bash
# cpack -G DEB: the package declares the Debian packages it needs, apt can install it on a
# system that has nothing installed yet (simulated against an empty package database, so this
# machine is left as it is), and its files alone boot the shell against its development server.
# usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/checks.sh"
make_work

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/tobble_*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libgtk-4-1 libwebkitgtk-6.0-4 libsoup-3.0-0 libsdl2-mixer-2.0-0 libsqlite3-0 \
  libzip4 libssl3 glib-networking; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
dpkg-deb -c "$deb" >"$work/contents"
grep -q '\./usr/bin/tobble$' "$work/contents" || fail "no /usr/bin/tobble in the package"
grep -q '\./usr/libexec/tobble/tobble-shell$' "$work/contents" || fail "no /usr/libexec/tobble/tobble-shell in the package"

: >"$work/empty-status"
if ! apt-get install --simulate -o Dir::State::status="$work/empty-status" \
  -o Debug::NoLocking=1 "$deb" >"$work/apt.log" 2>&1; then
  fail "apt cannot install the package on an empty system: $(tail -5 "$work/apt.log")"
fi
grep -q '^Inst tobble ' "$work/apt.log" || fail "apt's plan does not install tobble"

dpkg-deb -x "$deb" "$work/unpacked"
bash "$here/installed_boot.sh" "$work/unpacked/usr" "$work/run" || fail "the boot from the unpacked package"
finish "package checks passed"
