#!/usr/bin/env bash
# The shell on a desktop: the window carries the application id and the title of the settings
# file, a second launch brings the first window forward and ends with status 0, F11 toggles
# fullscreen, dialog keys press the right buttons, and a start without a session bus still ends
# at once on SIGTERM. Runs on an X server, window manager and session bus of its own, so that
# fullscreen and raising are real and no other suite shares the one-instance rule. A session
# bus that is missing or silent must not keep SIGTERM from ending the shell.
# usage: window_session_test.sh TOBBLE PACKAGED_DIR CONFIG_DIR
set -euo pipefail
shell=$1
packaged=$2
config=$3

if [ -z "${TOBBLE_IN_SESSION:-}" ]; then
  TOBBLE_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi

source "$(dirname "$0")/../../support/checks.sh"
make_work

# --- the desktop: Xvfb on a display it picks itself, then openbox
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done

app_id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["packageId"])' "$config/settings.json")
python3 - "$config/settings.json" "$work/settings.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["windowTitle"] = "Tobble Desktop Test"
json.dump(s, open(sys.argv[2], "w"))
PY

# Each run: its own folders, log and listener port, a game server where nothing answers.
run_shell() {  # NAME ARGS... (in the background; sets $pid)
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$shell" --packaged "$packaged" --config "$config" --settings "$work/settings.json" --cache "$work/$name/cache" \
    --data "$work/$name/data" --log "$work/$name/log" --port 0 --server http://127.0.0.1:9 \
    "$@" >"$work/$name/out" 2>&1 &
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
window_of() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
state_of() { xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
has_state() { state_of "$1" | grep -q "$2"; }
lacks_state() { ! has_state "$1" "$2"; }
# A minimise sent before the window manager has taken the window on is dropped: ask again.
minimised() { has_state "$1" _NET_WM_STATE_HIDDEN || { xdotool windowminimize "$1" && sleep 0.3 && has_state "$1" _NET_WM_STATE_HIDDEN; }; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# --- the window: application id, title from the settings file
run_shell first
first=$pid
wait_for 30 window_of "Tobble Desktop Test" || fail "the window with the settings file's title never came up"
win=$(window_of "Tobble Desktop Test")
if [ -n "$win" ]; then
  xprop -id "$win" WM_CLASS | grep -q "\"$app_id\"" || fail "WM_CLASS is not the application id: $(xprop -id "$win" WM_CLASS)"
  xprop -id "$win" _GTK_APPLICATION_ID | grep -q "\"$app_id\"" || fail "no application id on the window: $(xprop -id "$win" _GTK_APPLICATION_ID)"

  # --- a second launch brings the first forward and ends
  wait_for 10 minimised "$win" || fail "the window manager did not minimise the window"
  run_shell second
  ended_with "$pid" 15
  [ "$status" = 0 ] || fail "the second launch ended with '$status', not 0: $(cat "$work/second/out")"
  grep -q "already running" "$work/second/log" || fail "the second launch did not say it handed over"
  ! grep -q "listening" "$work/second/log" || fail "the second launch started a listener"
  [ ! -e "$work/second/data/preferences.db" ] || fail "the second launch opened preferences"
  wait_for 5 lacks_state "$win" _NET_WM_STATE_HIDDEN || fail "the first window was not brought back"
  wait_for 5 active_is "$win" || fail "the first window is not the active one"
  [ "$(xdotool search --name '^Tobble Desktop Test$' | wc -l)" = 1 ] || fail "more than one window"
  grep -q "second launch brought the window forward" "$work/first/log" || fail "the first did not log the hand-over"

  # --- F11 toggles fullscreen
  xdotool windowactivate --sync "$win" || true
  xdotool key --clearmodifiers F11
  wait_for 5 has_state "$win" _NET_WM_STATE_FULLSCREEN || fail "F11 did not make the window fullscreen"
  xdotool key --clearmodifiers F11
  wait_for 5 lacks_state "$win" _NET_WM_STATE_FULLSCREEN || fail "a second F11 did not leave fullscreen"
fi
kill -TERM "$first"
ended_with "$first" 10
[ "$status" = 0 ] || fail "SIGTERM ended the first with '$status', not 0"

# --- dialog keys: KIND KEY EXPECTED (closed: the preview ends; open: it stays)
check_dialog_key() {
  local kind=$1 key=$2 expected=$3 name
  name="dialog-$(echo "$kind-$key" | tr -c 'A-Za-z0-9\n' '-')"
  run_shell "$name" --show-dialog "$kind" --locale en-us
  local p=$pid
  if ! wait_for 30 grep -q "DialogPreview: showing" "$work/$name/log" ||
    ! wait_for 30 window_of "Tobble Desktop Test"; then
    fail "$kind: the preview never came up"
    kill "$p" 2>/dev/null || true
    return
  fi
  sleep 0.5  # the first frames
  xdotool windowactivate --sync "$(window_of "Tobble Desktop Test")" || true
  xdotool key --clearmodifiers "$key"
  if [ "$expected" = closed ]; then
    ended_with "$p" 15
  else
    ended_with "$p" 2
  fi
  if [ "$expected" = closed ]; then
    [ "$status" = 0 ] || fail "$kind: $key did not close the dialog ($status)"
    grep -q "the dialog was closed" "$work/$name/log" || fail "$kind: $key ended the preview without closing the dialog"
  else
    [ "$status" = running ] || fail "$kind: $key closed a dialog whose button does not close it"
    kill -TERM "$p"
    ended_with "$p" 10
  fi
}
check_dialog_key "WebView:0:about:blank" Escape closed
check_dialog_key "Network:52" Escape open
check_dialog_key "Network:52" Return closed
check_dialog_key "Maintenance" space closed

# --- no session bus: SIGTERM at any point of the start ends it with status 0 at once
# SIGTERM DELAY seconds into a start on BUS: status 0 within 2.5 s. A start on a loaded machine
# can take over a second to unwind; a start held up by a wait for the bus takes 3 s or more.
sigterm_ends_at_once() {  # LABEL NAME DELAY BUS [SHELL ARGS...]
  local label=$1 name=$2 delay=$3 bus=$4
  shift 4
  DBUS_SESSION_BUS_ADDRESS=$bus run_shell "$name" "$@"
  sleep "$delay"
  kill -TERM "$pid"
  local start took_ms
  start=$(date +%s%N)
  ended_with "$pid" 5
  took_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$status" = 0 ] || fail "$label: status '$status'"
  [ "$took_ms" -lt 2500 ] || fail "$label: took ${took_ms} ms"
  echo "$label: status $status in ${took_ms} ms"
}
for delay in 0.3 0.8 1.5 3; do
  sigterm_ends_at_once "no session bus, SIGTERM after ${delay}s" "nobus-$delay" "$delay" \
    unix:path=/nonexistent
done
grep -q "no session bus" "$work/nobus-3/log" || fail "the start without a bus did not say so"

# --- a silent session bus (it accepts and never answers, like a hung autolaunch): the same,
# during the wait for it and after the shell has gone on without it, windowed and headless
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(64)
held = []
while True: held.append(s.accept())
' "$work/silent.sock" &
pids+=($!)
wait_for 5 test -S "$work/silent.sock" || fail "the silent bus did not start"
for run in "1.0" "5.0" "5.0 --headless"; do
  read -r delay mode <<<"$run"
  name="silent-$delay${mode:+-headless}"
  sigterm_ends_at_once "silent session bus, $name" "$name" "$delay" "unix:path=$work/silent.sock" $mode
done
grep -q "did not answer in time" "$work/silent-5.0/log" || fail "the silent bus was not noticed"
grep -q "starting" "$work/silent-5.0/log" || fail "the shell did not go on without the silent bus"

finish "all desktop checks passed"
