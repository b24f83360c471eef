#!/usr/bin/env bash
# Time from process start to the page's first frame on screen ("page visible": the first frame
# presented after the page's "Visible") on a first start (fresh directories) and on a later
# start (same directories), against the local development server, beside a bare WebKitGTK view
# loading the same installed page up to its first frame on screen. Prints each run's boot steps,
# the medians and the ratios to the bare view (goals: later start <= 1.6x, first start <= 2.0x).
#   bash bench/boot/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
# Both sides on one session bus of their own, as on a desktop.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${TOBBLE_BENCH_IN_BUS:-}" ]; then
  TOBBLE_BENCH_IN_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
work=$(mktemp -d -t tobble-boot-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
fi
# TOBBLE_BENCH_SHELL: another build's shell program to time in place of this one's.
shell=${TOBBLE_BENCH_SHELL:-$build/app/tobble}

"$build/tools/devserver/tobble-devserver" --port 0 --content "$build/devserver-content" \
  --db "$work/users.db" >"$work/devserver.out" 2>"$work/devserver.log" & pids+=($!)
for _ in $(seq 1 100); do grep -q "listening on" "$work/devserver.out" && break; sleep 0.05; done
server=$(sed -n 's/^listening on //p' "$work/devserver.out")

# "page visible" time and frame from a boot report.
visible() { awk '/page visible/ {print $1, $3}' "$1"; }

run_shell() {  # dir report
  "$shell" --non-unique --cache "$1/cache" --data "$1/data" --server "$server" --port 0 \
    --until-visible 60 --report "$2" --log "$1/tobble.log" 2>/dev/null
}

# The bare view loads the page the first run installed, from a plain static server.
bare_page() {
  python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/run1/cache" >"$work/http.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q "port" "$work/http.out" && break; sleep 0.05; done
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.out" | head -1)
}

# Each round times both sides one after the other, so a change of the machine's load touches
# both alike.
first=() later=() frames=() bare=()
for i in $(seq 1 "$runs"); do
  d="$work/run$i"; mkdir -p "$d"
  run_shell "$d" "$d/first.txt"
  run_shell "$d" "$d/later.txt"
  read -r t f < <(visible "$d/first.txt"); first+=("$t")
  read -r t f < <(visible "$d/later.txt"); later+=("$t"); frames+=("$f")
  if [ "$i" = 1 ]; then
    echo "== first start, run 1"; cat "$d/first.txt"; echo "== later start, run 1"; cat "$d/later.txt"
    bare_page
  fi
  t=$("$build/bench/boot/bare_webview" "http://127.0.0.1:$port/app/index.html" 2>/dev/null | awk '/first frame/ {print $3}')
  bare+=("$t")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mf=$(median "${first[@]}"); ml=$(median "${later[@]}"); mb=$(median "${bare[@]}"); mfr=$(median "${frames[@]}")
echo "== $runs runs (medians, seconds from process start)"
echo "first start to page visible: $mf   (runs: ${first[*]})"
echo "later start to page visible: $ml   (runs: ${later[*]})"
echo "bare web view first frame:   $mb   (runs: ${bare[*]})"
echo "frames until page visible on a later start: $mfr"
awk -v f="$mf" -v l="$ml" -v b="$mb" 'BEGIN {
  printf "later start / bare view: %.2fx (goal <= 1.6x) -> %s\n", l / b, (l / b <= 1.6) ? "met" : "missed";
  printf "first start / bare view: %.2fx (goal <= 2.0x) -> %s\n", f / b, (f / b <= 2.0) ? "met" : "missed" }'
