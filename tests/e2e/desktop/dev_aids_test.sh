#!/usr/bin/env bash
# The development toggles out of the way, on the shell's own screenshots: at the window's top
# edge on a light backing of their own, readable over a dark page, and beneath an ad (none of
# their backing shows through it). Dialogs lie above them by their sorting order.
# usage: dev_aids_test.sh TOBBLE PACKAGED_DIR CONFIG_DIR DEVSERVER DEVSERVER_CONTENT
set -euo pipefail
source "$(dirname "$0")/desktop_session.sh" "$@"
devserver=$4
devserver_content=$5
region() { python3 "$(dirname "$0")/png_region.py" "$@"; }

# Where the scene puts them in a 960x640 window: the backing from (4, 2), 576x44; the first
# toggle's label from x 48 on rows 8-40; a gap between two toggles at x 144-152.
backing=fff8e1
gap="145 12 6 24"
label="50 10 90 28"
whole="4 2 576 44"

"$devserver" --port 0 --content "$devserver_content" --db "$work/users.db" >"$work/devserver.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'http://127\.0\.0\.1:[0-9]*' "$work/devserver.out" || fail "the development server did not start"
server=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/devserver.out" | head -1)

# A copy of the packaged files whose game page is dark; with "ad", it shows an interstitial
# before it says it is visible.
dark_page() {  # NAME [ad]
  mkdir -p "$work/$1"
  cp -r "$packaged" "$work/$1/packaged"
  cat >"$work/$1/packaged/app/index.html" <<HTML
<!DOCTYPE html><html><head><style>html, body { margin: 0; height: 100%; background: #14141c; }</style>
<script>
function send(m) { NativeHost.call(JSON.stringify(m)); }
function visible() { send({type: 'Visible'}); }
window.adLoaded = function () { send({type: 'DisplayAds'}); setTimeout(visible, 1500); };
window.setUuid = function () {
  if ('${2:-}' === 'ad') send({type: 'InitialAds', callback: 'adLoaded()'});
  else visible();
};
</script></head><body></body></html>
HTML
}
shot() {  # NAME: a start on the dark page until it is visible, its screenshot $work/NAME.png
  local name=$1
  packaged=$work/$name/packaged SERVER=$server run_shell "$name" --until-visible 60 --screenshot "$work/$name.png"
  ended_with "$pid" 90
  [ "$status" = 0 ] || fail "$name: the shell ended with '$status': $(tail -3 "$work/$name/log")"
  [ -s "$work/$name.png" ] || fail "$name: no screenshot"
}

# --- over a dark page: the page is dark, the toggles' backing light, their labels dark on it
dark_page dark
shot dark
if [ -s "$work/dark.png" ]; then
  read -r r g b < <(region "$work/dark.png" 300 300 400 200 mean)
  [ $((r + g + b)) -lt 120 ] || fail "the page is not dark ($r $g $b)"
  [ "$(region "$work/dark.png" $gap count $backing 6)" = 144 ] ||
    fail "no light backing between the toggles: $(region "$work/dark.png" $gap mean)"
  [ "$(region "$work/dark.png" $label darkest)" -lt 90 ] || fail "the first toggle's label is not dark on its backing"
fi

# --- an ad shown: it covers the game whole, the toggles' backing does not show through
dark_page ad ad
shot ad
if [ -s "$work/ad.png" ]; then
  grep -q "Bridge: DisplayAds" "$work/ad/log" || fail "the page did not show its ad"
  [ "$(region "$work/ad.png" $whole count $backing 10)" = 0 ] ||
    fail "the toggles show over the ad: $(region "$work/ad.png" $whole count $backing 10) pixels of their backing"
fi

finish "all development aid checks passed"
