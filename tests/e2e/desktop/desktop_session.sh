# Sourced by the desktop suites: an X server, openbox and a private session bus of their own,
# so window-manager states (fullscreen, maximised, minimised) are real and no other suite
# shares the one-instance rule. Sets DISPLAY, $work, $app_id and $work/settings.json (a window
# title of its own), and the helpers below.
# usage: source desktop_session.sh "$@"   (the suite's arguments: TOBBLE PACKAGED_DIR CONFIG_DIR ...)
# A runtime folder of its own too: the accessibility bus puts its socket there (in ~/.cache
# without one, where every other session's bus would take its place).
if [ -z "${TOBBLE_IN_SESSION:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  TOBBLE_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi
shell=$1
packaged=$2
config=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"
make_work
trap 'remove_work; rm -rf "$XDG_RUNTIME_DIR"' EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done

app_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["packageId"])' "$config/settings.json")
title="Tobble Desktop Test"
python3 - "$config/settings.json" "$work/settings.json" "$title" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["windowTitle"] = sys.argv[3]
json.dump(s, open(sys.argv[2], "w"))
PY

# Each run: folders under $work/NAME (kept across runs of the same NAME), its log and listener
# port; SERVER (default: where nothing answers) is the game server. In the background; sets $pid.
run_shell() {  # NAME ARGS...
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$shell" --packaged "$packaged" --config "$config" --settings "$work/settings.json" --cache "$work/$name/cache" \
    --data "$work/$name/data" --log "$work/$name/log" --port 0 --server "${SERVER:-http://127.0.0.1:9}" \
    "$@" >>"$work/$name/out" 2>&1 &
  pid=$!
  pids+=("$pid")
}
wait_for() {  # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
running() { jobs -p -r | grep -qx "$1"; }
ended_with() {  # PID SECONDS: waits for the end; sets $status (or "running")
  local deadline=$((SECONDS + $2))
  while running "$1" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  status=running
  if ! running "$1"; then
    status=0
    wait "$1" || status=$?
  fi
}
stop_shell() {  # PID: SIGTERM, which must end it with status 0
  kill -TERM "$1"
  ended_with "$1" 10
  [ "$status" = 0 ] || fail "SIGTERM ended the shell with '$status', not 0"
}
window_of() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
state_of() { xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
has_state() { state_of "$1" | grep -q "$2"; }
lacks_state() { ! has_state "$1" "$2"; }
size_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
size_is() { [ "$(size_of "$1")" = "$2" ]; }
# A minimise sent before the window manager has taken the window on is dropped: ask again.
minimised() { has_state "$1" _NET_WM_STATE_HIDDEN || { xdotool windowminimize "$1" && sleep 0.3 && has_state "$1" _NET_WM_STATE_HIDDEN; }; }
