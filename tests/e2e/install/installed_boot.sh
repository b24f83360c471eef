#!/usr/bin/env bash
# Boots an installed shell against the development server of the same install, with nothing
# from the build tree: a clean environment, a working folder outside it, every path from ROOT.
# usage: installed_boot.sh ROOT WORK_DIR   (ROOT holds bin/ and share/, e.g. PREFIX or ROOT/usr)
set -euo pipefail
root=$1
work=$2
mkdir -p "$work"
cd "$work"
clean_env=(env -i "HOME=$work" "PATH=/usr/bin:/bin" "XDG_CACHE_HOME=$work/xdg-cache"
  "XDG_DATA_HOME=$work/xdg-data" "XDG_STATE_HOME=$work/xdg-state")
source "$(dirname "$0")/../../support/checks.sh"

"${clean_env[@]}" "$root/bin/tobble" --version >"$work/version.out" 2>&1 || fail "tobble --version failed"
grep -q '^tobble [0-9]' "$work/version.out" || fail "tobble --version printed: $(cat "$work/version.out")"

"${clean_env[@]}" "$root/bin/tobble-devserver" --port 0 --content "$root/share/tobble/devserver-content" \
  --db "$work/users.db" >"$work/devserver.out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
url=
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/devserver.out" | head -1 || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "FAIL: the installed development server did not start"; cat "$work/devserver.out"; exit 1; }

# The defaults: no --packaged, --config or --log, so the shell finds its folders beside itself
# and logs into the state folder.
status=0
"${clean_env[@]}" timeout 60 "$root/bin/tobble" --headless --server "$url" --port 0 \
  --exit-after 8 >"$work/tobble.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the installed shell ended with status $status: $(cat "$work/tobble.out")"
log=$work/xdg-state/tobble/tobble.log
[ -s "$log" ] || fail "no log in the state folder: $(ls -R "$work/xdg-state" 2>&1)"
grep -q "starting: scene $root/share/tobble/config/scenes/start.json" "$log" ||
  fail "the scene did not come from the install: $(head -1 "$log")"
grep -q '\*\*\*\*\* Login new \*\*\*\*\*' "$log" || fail "no login"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3} I Tobble stopped$' "$log" || fail "no clean stop"
[ -s "$work/xdg-cache/tobble/app/index.html" ] || fail "the web content was not installed into the content root"
[ -s "$work/xdg-data/tobble/preferences.db" ] || fail "no preferences were saved"
grep -q 'GET /v2/api/login' "$work/devserver.out" || fail "the development server saw no login"

# With a display (the suite runs under Xvfb): the window up to the visible page, and a release
# build's window shows no target toggles (their corner is the page's sky, with no dark ink).
if [ -n "${DISPLAY:-}" ]; then
  # A session bus and runtime folder of its own: without them the accessibility bus is found
  # through the shared display, started by another suite whose folders are gone by now.
  status=0
  mkdir -p -m 0700 "$work/xdg-runtime"
  "${clean_env[@]}" "DISPLAY=$DISPLAY" "XAUTHORITY=${XAUTHORITY:-}" "XDG_RUNTIME_DIR=$work/xdg-runtime" \
    dbus-run-session -- timeout 90 "$root/bin/tobble" --server "$url" --port 0 \
    --cache "$work/window-cache" --data "$work/window-data" --log "$work/window.log" \
    --until-visible 60 --screenshot "$work/window.png" --report "$work/report.txt" \
    >"$work/window.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "the installed window run ended with status $status: $(tail -3 "$work/window.out")"
  grep -q "Outcome: the page is visible" "$work/report.txt" 2>/dev/null ||
    fail "the installed window did not show the page: $(cat "$work/report.txt" 2>/dev/null)"
  ink=$(convert "$work/window.png" -crop 560x50+0+0 -colorspace gray -threshold 25% \
    -format '%[fx:1-mean]' info: 2>/dev/null || echo missing)
  [ "$ink" != missing ] || fail "no screenshot of the installed window: $(grep -i -m3 'screenshot\|demo run' "$work/window.log" 2>/dev/null)"
  [ "$ink" = 0 ] || [ "$ink" = missing ] ||
    fail "the release window's top left corner holds toggles (dark share $ink)"
fi

if [ "$failures" -gt 0 ]; then
  echo "--- tobble.log"
  cat "$log" || true
  exit 1
fi
echo "installed boot passed: $(cat "$work/version.out"), server $url"
