#!/usr/bin/env bash
# The window across starts and out of sight: its size and its maximised and fullscreen states
# are kept in the data folder and come back at the next start (a size larger than the monitor
# does not); minimised, the game's music is silent (read back from SDL's disk driver) and the
# page is told it is hidden, and both come back on return.
# usage: window_memory_test.sh TOBBLE PACKAGED_DIR CONFIG_DIR DEVSERVER DEVSERVER_CONTENT
set -euo pipefail
source "$(dirname "$0")/desktop_session.sh" "$@"
devserver=$4
devserver_content=$5

memory() { python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(m["width"], m["height"], m["maximized"], m["fullscreen"])' "$work/$1/data/window.json" 2>/dev/null; }
memory_is() { [ "$(memory "$1")" = "$2" ]; }
# F11 until the window is (has_state) or is not (lacks_state) fullscreen: a key sent before the
# window manager has given the window the focus goes nowhere, so it is sent again.
press_f11_until() {  # has_state|lacks_state WIN
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$2" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers F11
    wait_for 4 "$1" "$2" _NET_WM_STATE_FULLSCREEN && return 0
  done
  return 1
}
start_window() {  # NAME: a start whose window is up; sets $pid and $win
  run_shell "$1"
  wait_for 30 window_of "$title" || fail "$1: the window never came up"
  win=$(window_of "$title")
  wait_for 10 grep -q "Tobble .* starting" "$work/$1/log" || true
  sleep 0.5  # the window manager has placed it
}

# The window manager's change reaches the shell as an event of its own, later on a loaded
# machine: a stop right after the change would ask a shell that has not seen it yet.
settle() { sleep 2; }

# --- the size the player gave it, then fullscreen, across starts on the same folders
start_window kept
[ "$(size_of "$win")" = 960x640 ] || fail "the first start is not 960x640 but $(size_of "$win")"
xdotool windowsize "$win" 1100 700
wait_for 5 size_is "$win" 1100x700 || fail "the window manager did not resize the window"
settle
stop_shell "$pid"
memory_is kept "1100 700 False False" || fail "the size was not kept: $(memory kept)"

start_window kept
wait_for 5 size_is "$win" 1100x700 || fail "the second start is not 1100x700 but $(size_of "$win")"
press_f11_until has_state "$win" || fail "F11 did not make the window fullscreen"
settle
stop_shell "$pid"
memory_is kept "1100 700 False True" || fail "fullscreen was not kept with the size: $(memory kept)"

start_window kept
wait_for 5 has_state "$win" _NET_WM_STATE_FULLSCREEN || fail "the third start is not fullscreen"
wait_for 5 size_is "$win" 1280x800 || fail "fullscreen is not the monitor's size: $(size_of "$win")"
press_f11_until lacks_state "$win" || fail "F11 did not leave fullscreen"
wait_for 5 size_is "$win" 1100x700 || fail "leaving fullscreen did not return to 1100x700: $(size_of "$win")"
settle
stop_shell "$pid"
memory_is kept "1100 700 False False" || fail "leaving fullscreen was not kept: $(memory kept)"

# --- maximised comes back maximised, and its size to return to is kept
mkdir -p "$work/max/data"
echo '{"width": 1000, "height": 600, "maximized": true, "fullscreen": false}' >"$work/max/data/window.json"
start_window max
wait_for 5 has_state "$win" _NET_WM_STATE_MAXIMIZED_VERT || fail "the start is not maximised: $(state_of "$win")"
has_state "$win" _NET_WM_STATE_MAXIMIZED_HORZ || fail "the start is maximised one way only: $(state_of "$win")"
settle
stop_shell "$pid"
memory_is max "1000 600 True False" || fail "maximised was not kept: $(memory max)"

# --- a size the monitor cannot hold (the last start was on a larger one) is not restored
mkdir -p "$work/large/data"
echo '{"width": 3000, "height": 2000, "maximized": false, "fullscreen": false}' >"$work/large/data/window.json"
start_window large
wait_for 5 size_is "$win" 960x640 || fail "a size larger than the monitor was restored: $(size_of "$win")"
grep -q "does not fit this monitor" "$work/large/log" || fail "the refused size was not logged"
stop_shell "$pid"

# --- minimised: music silent and the page hidden; back: both again
"$devserver" --port 0 --content "$devserver_content" --db "$work/users.db" >"$work/devserver.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'http://127\.0\.0\.1:[0-9]*' "$work/devserver.out" || fail "the development server did not start"
server=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/devserver.out" | head -1)
mix="$work/mix.raw"
SERVER=$server SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$mix run_shell game
game=$pid
wait_for 30 window_of "$title" || fail "the game's window never came up"
win=$(window_of "$title")
wait_for 60 grep -q "Bridge: Visible" "$work/game/log" || fail "the page never became visible: $(tail -5 "$work/game/log")"
mix_size() { stat -c %s "$mix" 2>/dev/null || echo 0; }
# The loudest sample written from byte FROM to byte TO (both sides, 16-bit).
peak() { python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()[int(sys.argv[2]) // 4 * 4:int(sys.argv[3]) // 4 * 4]
print(max((abs(s) for s in struct.unpack("<%dh" % (len(data) // 2), data)), default=0))' "$mix" "$1" "$2"; }
# Bytes of audio in a tenth of a second: the chunks around a change are left out.
margin=$((44100 * 4 / 10))
listen() {  # SECONDS: prints the peak of what is mixed over that time, past the margin
  local from to
  from=$(($(mix_size) + margin))
  sleep "$1"
  to=$(mix_size)
  peak "$from" "$to"
}
sleep 1.5  # the title music fades in
heard=$(listen 0.8)
[ "$heard" -gt 1000 ] || fail "no music was heard while the page showed (peak $heard)"
wait_for 10 minimised "$win" || fail "the window manager did not minimise the window"
wait_for 5 grep -q "SoundManager : out of sight, sound paused" "$work/game/log" || fail "minimised, the sound was not paused"
wait_for 5 grep -q "Page console.info: page hidden" "$work/game/log" || fail "minimised, the page was not told it is hidden"
silent=$(listen 0.8)
[ "$silent" = 0 ] || fail "minimised, the music was still heard (peak $silent)"
xdotool windowactivate "$win" || xdotool windowmap "$win"
wait_for 5 lacks_state "$win" _NET_WM_STATE_HIDDEN || fail "the window did not come back"
wait_for 5 grep -q "SoundManager : back in sight, sound resumed" "$work/game/log" || fail "back, the sound was not resumed"
wait_for 5 grep -q "Page console.info: page visible" "$work/game/log" || fail "back, the page was not told it is visible"
again=$(listen 0.8)
[ "$again" -gt 1000 ] || fail "back in sight, the music was not heard again (peak $again)"
echo "music peak: shown $heard, minimised $silent, back $again"
stop_shell "$game"

finish "all window memory checks passed"
