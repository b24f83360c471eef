#!/usr/bin/env bash
# The frame loop while the local server works: the engine's frame loop at 30 fps with the real
# HTTPServer, its frame intervals recorded, first with the listener idle for SECONDS, then for
# SECONDS while the load run's mix (64 connections) hits it. Prints both p99 intervals and their
# ratio. Goal: loaded p99 at most 1.1x the idle one.
# usage: bench/localserver/frames.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
secs=${2:-10}
source "$here/common.sh"
cmake --build "$build" --target localserver_bench_host >/dev/null

start_work_folder
make_content "$work/www"
write_mix_script "$work/mix.lua"

"$build/bench/localserver/localserver_bench_host" "$work/www" 0 --frames "$work/frames" \
  >"$work/host.log" 2>&1 &
host=$!
pids+=($host)
port=$(port_from_log "$work/host.log" "$host")
wait_for_port "$port"
now_us() { date +%s%6N; }

sleep 1  # past the start
idle_from=$(now_us)
sleep "$secs"
idle_to=$(now_us)
load_from=$(now_us)
read -r rps p99 errors <<<"$(run_wrk "http://127.0.0.1:$port/" 64 "$secs" -s "$work/mix.lua")"
load_to=$(now_us)
kill -TERM "$host"
wait "$host" 2>/dev/null || true

echo "== frame loop at 30 fps, ${secs}s idle then ${secs}s under load; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "load: requests/s $rps, p99 ${p99} ms, failed requests $errors"
python3 - "$work/frames" "$idle_from" "$idle_to" "$load_from" "$load_to" <<'PY'
import sys
stamps = [int(line) for line in open(sys.argv[1]) if line.strip()]
idle_from, idle_to, load_from, load_to = map(int, sys.argv[2:6])
def window(a, b):
    return sorted((t - p) / 1000 for p, t in zip(stamps, stamps[1:]) if a <= p and t <= b)
def pct(v, q):
    return v[min(len(v) - 1, int(q * len(v)))]
idle, loaded = window(idle_from, idle_to), window(load_from, load_to)
if len(idle) < 10 or len(loaded) < 10:
    print(f"too few frames recorded (idle {len(idle)}, loaded {len(loaded)})")
    sys.exit(1)
for name, v in (("idle", idle), ("loaded", loaded)):
    print(f"  {name:7s} frames {len(v):5d}  median {pct(v, 0.5):6.2f} ms  p99 {pct(v, 0.99):6.2f} ms"
          f"  max {v[-1]:7.2f} ms")
ratio = pct(loaded, 0.99) / pct(idle, 0.99)
verdict = "met" if ratio <= 1.1 else "MISSED"
print(f"  frame interval p99, loaded / idle     {ratio:6.2f}  (goal <= 1.1) {verdict}")
sys.exit(0 if ratio <= 1.1 else 1)
PY
