#!/usr/bin/env bash
# Starts the shell many times against the development server and counts the starts that hang.
# Every start runs without a session bus: its address names a socket that is missing. Headless
# starts run without a display and quit by themselves after a few seconds (--exit-after);
# windowed ones run under one Xvfb until the page is visible (--until-visible). A start still running at its
# time limit gets SIGTERM; one that is still there a few seconds later is a hang (then killed).
# Not part of the test command: a thousand starts take several minutes.
#
# usage: scripts/start-loop.sh [--headless N] [--windowed M] [--jobs J] [--build DIR]
#                              [--timeout SECONDS] [--shell PROGRAM] [--keep]
#   --headless N   headless starts (default 1000)
#   --windowed M   windowed starts under an Xvfb of its own (default 300)
#   --jobs J       starts at once (default 6)
#   --build DIR    the build tree (default build)
#   --timeout S    how long one start may take before it counts as hung (default 30)
#   --shell PROG   the program to start (default DIR/app/tobble), e.g. an older build's
#   --keep         keep the work folder (logs of every start) and print where it is
# Prints one line per failed or hung start and a summary; exit status 1 when any start hung or
# failed.
set -euo pipefail

headless=1000
windowed=300
jobs=6
build=build
limit=30
shell=""
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=$2; shift 2 ;;
    --windowed) windowed=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --shell) shell=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "start-loop: unknown option '$1'" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
shell=${shell:-$build/app/tobble}
devserver=$build/tools/devserver/tobble-devserver
for program in "$shell" "$devserver"; do
  [ -x "$program" ] || { echo "start-loop: $program is missing (build first)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tobble-start-loop.XXXXXX")
server_pid=""
xvfb_pid=""
cleanup() {
  for pid in $server_pid $xvfb_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  if [ "$keep" = 1 ]; then echo "start-loop: logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

"$devserver" --port 0 --content "$build/devserver-content" --db "$work/users.db" \
  >"$work/devserver.out" 2>"$work/devserver.log" &
server_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/devserver.out" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/devserver.out")
[ -n "$url" ] || { echo "start-loop: the development server did not start" >&2; exit 2; }

# One start: MODE (headless or windowed) and its number. Writes its outcome to its folder.
one_start() {
  local mode=$1 n=$2
  local dir=$work/$mode-$n
  mkdir -p "$dir"
  local args=(--non-unique --packaged "$build/packaged" --config "$build/config"
    --cache "$dir/cache" --data "$dir/data" --port 0 --server "$url"
    --log "$dir/log")
  local env_args=()
  if [ "$mode" = headless ]; then
    args+=(--headless --exit-after 2)
    env_args=(-u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus/socket")
  else
    args+=(--until-visible "$limit")
    env_args=(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus/socket")
  fi
  env "${env_args[@]}" "$shell" "${args[@]}" >"$dir/out" 2>&1 &
  local pid=$! waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((limit * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  local outcome status=0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    sleep 5
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
      outcome=hung
    else
      outcome="too slow (ended on SIGTERM)"
    fi
    wait "$pid" 2>/dev/null || true
  else
    wait "$pid" || status=$?
    if [ "$status" != 0 ]; then
      outcome="status $status"
    elif [ "$mode" = windowed ] && ! grep -q "the page is visible" "$dir/log"; then
      outcome="page not visible: $(grep -o 'Demo run ends: .*' "$dir/log" || echo 'no outcome')"
    else
      outcome=ok
    fi
  fi
  echo "$outcome" >"$dir/outcome"
  if [ "$outcome" != ok ]; then
    echo "$mode start $n: $outcome; last log line: $(tail -n 1 "$dir/log" 2>/dev/null || true)"
  else
    rm -rf "$dir/data" "$dir/cache"
  fi
}

# MODE COUNT: COUNT starts, JOBS at a time.
run_starts() {
  local mode=$1 count=$2 n pid running
  local starts=()
  for ((n = 1; n <= count; n++)); do
    while :; do
      running=()
      for pid in "${starts[@]}"; do kill -0 "$pid" 2>/dev/null && running+=("$pid"); done
      starts=("${running[@]}")
      [ "${#starts[@]}" -lt "$jobs" ] && break
      sleep 0.1
    done
    one_start "$mode" "$n" &
    starts+=($!)
  done
  for pid in "${starts[@]}"; do wait "$pid" || true; done
}

summary() {  # MODE COUNT
  local mode=$1 count=$2 ok hung failed
  [ "$count" -gt 0 ] || return 0
  ok=$(cat "$work/$mode"-*/outcome 2>/dev/null | grep -cx ok || true)
  hung=$(cat "$work/$mode"-*/outcome 2>/dev/null | grep -cx hung || true)
  failed=$((count - ok - hung))
  echo "$mode: $count starts, $ok ok, $hung hung, $failed failed"
  [ "$hung" = 0 ] && [ "$failed" = 0 ]
}

started=$SECONDS
run_starts headless "$headless"
if [ "$windowed" -gt 0 ]; then
  # One X server of its own for every windowed start, on a display it picks itself.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "start-loop: Xvfb did not start" >&2; exit 2; }
  DISPLAY=":$(cat "$work/display")" run_starts windowed "$windowed"
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
fi
echo "start-loop: $((SECONDS - started)) s, shell $shell"
result=0
summary headless "$headless" || result=1
summary windowed "$windowed" || result=1
exit $result
