#!/usr/bin/env bash
# A build for another brand: tests/e2e/install/second-brand/brand.json (another id, name, program,
# folder, port, version and servers) beside content made from the sample's with every name
# replaced, configured, built and installed with DESTDIR. The install holds only that brand's
# names, and the installed program runs on the brand's port with its folders under the brand's.
# usage: brand_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR is kept, so a second run builds little)
set -euo pipefail
src=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/checks.sh"
make_work

# The studio's content: the sample's with its names replaced, rewritten only when it changed.
brand_dir=$build/brand
fresh=$work/brand
mkdir -p "$fresh/content"
cp "$here/second-brand/brand.json" "$fresh/brand.json"
cp "$src/content/desktop/icon.svg" "$fresh/icon.svg"
for part in settings.json scenes app web devserver texts; do cp -r "$src/content/$part" "$fresh/content/"; done
# One voice for every language: the sample's audio without the languages' own bundles.
bash "$src/content/audio/generate.sh" "$fresh/content/sounds" >/dev/null
rm -rf "$fresh"/content/sounds/audio/voice_*
find "$fresh" -depth -iname '*tobble*' -execdir bash -c 'mv "$1" "$(sed "s/tobble/bloop/gI" <<<"$1")"' _ {} \;
find "$fresh" -type f \( -name '*.json' -o -name '*.html' -o -name '*.js' -o -name '*.css' -o -name '*.svg' \) \
  ! -path "$fresh/brand.json" -exec sed -i 's/Tobble/Bloop/g; s/tobble/bloop/g; s/TOBBLE/BLOOP/g; s/[Vv]ennic/example/g' {} +
if ! diff -rq "$fresh" "$brand_dir" >/dev/null 2>&1; then
  rm -rf "$brand_dir"
  mkdir -p "$(dirname "$brand_dir")"
  cp -r "$fresh" "$brand_dir"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$build/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DTOBBLE_UNIT_ONLY=OFF -DTOBBLE_SANITIZE=OFF "${launcher[@]}" \
  -DTOBBLE_BRAND="$brand_dir/brand.json" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$build/tree" -j"${TOBBLE_JOBS:-4}" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; exit 1; }
dest=$work/dest
DESTDIR=$dest cmake --install "$build/tree" --prefix /usr >"$work/install.log"
root=$dest/usr
id=org.example.BloopGarden

echo "== the layout under the brand's names"
for file in bin/bloop-garden bin/bloop-garden-devserver bin/bloop-garden-pack \
  libexec/bloopgarden/bloop-garden-shell share/bloopgarden/config/settings.json \
  share/bloopgarden/config/scenes/start.json share/bloopgarden/packaged/res.zip \
  share/bloopgarden/packaged/app/index.html share/bloopgarden/devserver-content/hp/index.html \
  share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/48x48/apps/$id.png \
  share/doc/bloop-garden/copyright share/doc/bloop-garden/changelog.gz \
  share/doc/bloop-garden-devtools/copyright share/man/man6/bloop-garden.6.gz \
  share/man/man1/bloop-garden-devserver.1.gz share/man/man1/bloop-garden-pack.1.gz; do
  [ -e "$root/$file" ] || fail "not installed: $file"
done
grep -qx 'Name=Bloop Garden' "$root/share/applications/$id.desktop" || fail "the desktop entry's Name"
grep -qx 'Exec=bloop-garden' "$root/share/applications/$id.desktop" || fail "the desktop entry's Exec"
grep -qx "Icon=$id" "$root/share/applications/$id.desktop" || fail "the desktop entry's Icon"
desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -q '<name>Bloop Garden</name>' "$root/share/metainfo/$id.metainfo.xml" || fail "the metainfo's name"
grep -q '<release version="2.3.4" date="2027-03-01"/>' "$root/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo's release"
grep -q 'content_attribute id="money-advertising">moderate<' "$root/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo's OARS answers"
grep -q '<image>https://bloop.test/shot.png</image>' "$root/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo's screenshot"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/appstream.log")"
zcat "$root/share/doc/bloop-garden/changelog.gz" | head -1 | grep -q '^bloop-garden (2\.3\.4) ' ||
  fail "the changelog's first line: $(zcat "$root/share/doc/bloop-garden/changelog.gz" | head -1)"

echo "== the release configuration carries the brand's servers"
python3 - "$root/share/bloopgarden/config" <<'PY' || fail "the release configuration"
import json, sys
config = sys.argv[1]
settings = json.load(open(config + "/settings.json"))
assert settings["packageId"] == "org.example.BloopGarden", settings["packageId"]
assert settings["appVersion"] == "2.3.4", settings["appVersion"]
assert settings["windowTitle"] == "Bloop Garden!", settings["windowTitle"]
assert settings["developmentBuild"] is False
assert settings["cloud"]["url"] == "https://cloud.bloop.test", settings["cloud"]
scene = json.load(open(config + "/scenes/start.json"))
comps = {c["type"]: c for o in scene["objects"] for c in o["components"]}
gc = comps["GameController"]
assert gc["Target"] == "release"
assert {r["Value"] for r in gc["ApiURL"]} == {"https://api.bloop.test"}, gc["ApiURL"]
assert {r["Value"] for r in gc["AppURL"]} == {"https://cdn.bloop.test/game/"}, gc["AppURL"]
assert comps["HTTPServer"]["port"] == 51777, comps["HTTPServer"]
PY
! grep -rq '127\.0\.0\.1' "$root/share/bloopgarden/config" || fail "the release configuration names 127.0.0.1"

echo "== nothing of the sample's brand"
names=$(cd "$dest" && find . -iname '*tobble*' -o -iname '*vennic*')
[ -z "$names" ] || fail "files named after the sample: $names"
texts=$(grep -rIil 'tobble\|vennic' "$dest" || true)
[ -z "$texts" ] || fail "text files naming the sample: $texts"
while IFS= read -r -d '' packed; do
  ! zcat "$packed" | grep -qi 'tobble\|vennic' || fail "$packed names the sample"
done < <(find "$dest" -name '*.gz' -print0)
[ -n "$(find "$dest" -name '*.gz')" ] || fail "no manual pages or changelogs to look into"
# The programs keep the shell's own code names (C++ namespace, bridge world, the game server's
# locale header); listed, not failed.
echo "binaries holding the shell's own name: $(grep -ril tobble "$dest" | sed "s|$dest/||" | tr '\n' ' ')"

echo "== the installed program: its version, port and folders"
run=$work/run
mkdir -p "$run"
clean_env=(env -i "HOME=$run" "PATH=/usr/bin:/bin" "XDG_CACHE_HOME=$run/cache" "XDG_DATA_HOME=$run/data"
  "XDG_STATE_HOME=$run/state")
[ "$("${clean_env[@]}" "$root/bin/bloop-garden" --version)" = "bloop-garden 2.3.4" ] ||
  fail "--version: $("${clean_env[@]}" "$root/bin/bloop-garden" --version 2>&1)"
"${clean_env[@]}" "$root/bin/bloop-garden-devserver" --port 0 --content "$root/share/bloopgarden/devserver-content" \
  --db "$run/users.db" >"$run/devserver.out" 2>&1 &
pids+=($!)
url=
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$run/devserver.out" | head -1 || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$run/devserver.out"; fail "the installed development server did not start"; }
if python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 51777))' 2>/dev/null; then
  status=0
  # A Korean session: the game ships no Korean voice, so the common one plays, unmissed.
  "${clean_env[@]}" LANG=ko_KR.UTF-8 timeout 60 "$root/bin/bloop-garden" --headless --server "$url" \
    --log "$run/shell.log" --exit-after 6 >"$run/shell.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "the installed program ended with $status: $(tail -3 "$run/shell.out")"
  grep -q 'HTTPServer : listening on .*:51777' "$run/shell.log" || fail "not listening on the brand's port: $(grep HTTPServer "$run/shell.log" | head -2)"
  grep -q 'Bloop Garden 2\.3\.4 starting' "$run/shell.log" || fail "the start line: $(head -1 "$run/shell.log")"
  [ -s "$run/cache/bloopgarden/app/index.html" ] || fail "no content root under the brand's folder"
  [ -s "$run/data/bloopgarden/preferences.db" ] || fail "no preferences under the brand's folder"
  [ ! -e "$run/cache/tobble" ] && [ ! -e "$run/data/tobble" ] || fail "folders under the sample's name"
  [ ! -e "$root/share/bloopgarden/packaged/ab/Android/Android/audio/voice_ko_kr" ] ||
    fail "the brand's audio was not the one packed"
  ! grep -q 'packaged file missing' "$run/shell.log" || fail "missing files reported: $(grep 'packaged file missing' "$run/shell.log")"
  [ "$(grep -c 'language ko-kr: its own dialog texts; no voice bundle audio/voice_ko_kr, audio/voice played' "$run/shell.log")" = 1 ] ||
    fail "no one line for the Korean fallback: $(grep 'language' "$run/shell.log")"
else
  echo "port 51777 is taken on this machine: the run on the brand's port is left out"
fi
finish "brand checks passed"
