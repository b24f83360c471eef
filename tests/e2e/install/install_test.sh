#!/usr/bin/env bash
# cmake --install into a temporary prefix: the layout, a release configuration, a desktop entry
# and AppStream metadata that their validators accept, and a boot from the prefix alone.
# usage: install_test.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/checks.sh"
make_work
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

for file in bin/tobble libexec/tobble/tobble-shell bin/tobble-devserver bin/tobble-pack \
  share/tobble/config/settings.json share/tobble/config/scenes/start.json \
  share/tobble/packaged/res.zip share/tobble/packaged/app/index.html \
  "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
  "share/icons/hicolor/scalable/apps/$app_id.svg" share/doc/tobble/copyright \
  share/doc/tobble/changelog.gz share/doc/tobble-devtools/copyright; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for size in 16 24 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png" 2>/dev/null)" = "${size}x${size}" ] ||
    fail "icon $png is not ${size}x${size}"
done
# The served folder holds no configuration; the configuration is a release build.
[ ! -e "$prefix/share/tobble/packaged/settings.json" ] || fail "settings.json inside the served folder"
[ ! -e "$prefix/share/tobble/packaged/scenes" ] || fail "scenes inside the served folder"
python3 - "$prefix/share/tobble/config" "$app_id" <<'PY' || fail "the installed configuration is not a release build"
import json, sys
config, app_id = sys.argv[1], sys.argv[2]
settings = json.load(open(config + "/settings.json"))
assert settings["developmentBuild"] is False, "developmentBuild"
assert settings["packageId"] == app_id, "packageId"
scene = json.load(open(config + "/scenes/start.json"))
targets = [c["Target"] for o in scene["objects"] for c in o["components"] if c["type"] == "GameController"]
assert targets == ["release"], targets
PY

desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop-file-validate"
grep -qx "Icon=$app_id" "$prefix/share/applications/$app_id.desktop" || fail "the desktop entry names another icon"
grep -qx "StartupWMClass=$app_id" "$prefix/share/applications/$app_id.desktop" || fail "StartupWMClass"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

bash "$here/installed_boot.sh" "$prefix" "$work/run" || fail "the boot from the prefix"
finish "install checks passed"
