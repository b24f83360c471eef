#!/usr/bin/env bash
# The shell in a Wayland session that renders in software: weston's headless back-end on a
# runtime folder of its own, no X display. The shell says which renderer it picked (also where
# GL cannot start at all), shows the page, and the screenshot it takes at "page visible" holds
# the page. Skipped (status 77) only
# when weston cannot start here.
# usage: wayland_session_test.sh TOBBLE DEVSERVER DEVSERVER_CONTENT
set -euo pipefail
shell=$1
devserver=$2
content=$3

source "$(dirname "$0")/../../support/checks.sh"
make_work

if ! command -v weston >/dev/null; then
  echo "SKIP: weston is not installed"
  exit 77
fi

# --- the compositor: its own runtime folder and socket, nothing of the X display
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
  weston --backend=headless-backend.so --socket=tobble-wayland --idle-time=0 \
  --width=1280 --height=800 >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$runtime/tobble-wayland" ] && break; sleep 0.1; done
if [ ! -S "$runtime/tobble-wayland" ]; then
  echo "SKIP: weston did not start: $(tail -3 "$work/weston.log")"
  exit 77
fi

"$devserver" --port 0 --content "$content" --db "$work/users.db" >"$work/devserver.out" \
  2>"$work/devserver.log" &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on" "$work/devserver.out" && break; sleep 0.05; done
server=$(sed -n 's/^listening on //p' "$work/devserver.out")
[ -n "$server" ] || { echo "FAIL: the development server did not start"; exit 1; }

# Each run: a Wayland-only environment with no renderer chosen by the caller, a session bus
# of its own, fresh folders and an empty shader cache (a first start on a fresh machine, whose
# window once stayed blank for seconds after "page visible").
run_shell() {  # NAME EXTRA_ENV...
  local name=$1
  shift
  mkdir -p "$work/$name/shader-cache"
  status=0
  env -u DISPLAY -u GSK_RENDERER -u WEBKIT_DISABLE_DMABUF_RENDERER \
    -u WEBKIT_DISABLE_COMPOSITING_MODE -u GDK_BACKEND \
    XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=tobble-wayland XDG_CACHE_HOME="$work/$name/xdg-cache" \
    MESA_SHADER_CACHE_DIR="$work/$name/shader-cache" "$@" \
    dbus-run-session -- timeout 120 "$shell" --non-unique --port 0 --server "$server" \
    --cache "$work/$name/cache" --data "$work/$name/data" --log "$work/$name/log" \
    --until-visible 90 --screenshot "$work/$name/shot.png" --report "$work/$name/report.txt" \
    >"$work/$name/out" 2>&1 || status=$?
}

# The share of a box of the screenshot that is the page's sky (#8fd3ff and its gradient).
sky_share() {  # PNG X Y W H
  convert "$1" -crop "$4x$5+$2+$3" +repage -fx '(abs(r-0.56)<0.12 && abs(g-0.83)<0.12 && b>0.9) ? 1 : 0' \
    -format '%[fx:mean]' info: 2>/dev/null || echo 0
}

check_run() {  # NAME EXPECTED_RENDERER_TEXT
  local name=$1 expected=$2
  if [ "$status" != 0 ]; then
    fail "$name: the shell ended with status $status: $(tail -3 "$work/$name/out")"
    return
  fi
  grep -q "Outcome: the page is visible" "$work/$name/report.txt" 2>/dev/null ||
    fail "$name: the page did not become visible: $(cat "$work/$name/report.txt" 2>/dev/null)"
  local line
  line=$(grep "App : renderer: " "$work/$name/log" || true)
  echo "$name: ${line#* }"
  [ "$(printf '%s\n' "$line" | grep -c .)" = 1 ] || fail "$name: not one renderer line: $line"
  case "$line" in
    *"$expected"*) ;;
    *) fail "$name: the renderer line does not say '$expected': $line" ;;
  esac
  [ -s "$work/$name/shot.png" ] || { fail "$name: no screenshot"; return; }
  # The sky right of the title, well clear of the window's title bar and the toggles.
  local w h share
  w=$(identify -format '%w' "$work/$name/shot.png")
  h=$(identify -format '%h' "$work/$name/shot.png")
  share=$(sky_share "$work/$name/shot.png" $((w * 3 / 4)) $((h / 4)) $((w / 8)) $((h / 10)))
  awk -v s="$share" 'BEGIN { exit !(s > 0.9) }' ||
    fail "$name: the screenshot at \"page visible\" shows no page there (sky share $share, ${w}x$h)"
}

# No render node is what a machine without a GPU has; where one is present the default stays.
# Without one, WebKit's compositing would run on a software GL renderer, and pages are drawn
# without it.
if compgen -G "/dev/dri/renderD*" >/dev/null; then
  expected="WebKit with DMA-BUF buffers"
else
  expected="without DMA-BUF buffers (a Wayland session without a GPU render node), pages drawn without compositing (no GPU render node)"
fi
run_shell default
check_run default "$expected"

# Where no GL context can be made, GTK draws with cairo and WebKit without DMA-BUF buffers.
run_shell nogl GDK_DEBUG=gl-disable
check_run nogl "GTK cairo, WebKit without DMA-BUF buffers (no GL context: "

# A renderer the user chose is kept as it is, compositing they left on included.
run_shell chosen GSK_RENDERER=cairo WEBKIT_DISABLE_COMPOSITING_MODE=0
check_run chosen "GTK cairo"
if grep "App : renderer: " "$work/chosen/log" | grep -q "without compositing"; then
  fail "chosen: compositing the user left on was turned off: $(grep "App : renderer: " "$work/chosen/log")"
fi

finish "wayland session passed"
