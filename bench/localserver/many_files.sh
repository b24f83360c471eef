#!/usr/bin/env bash
# A content root of 100,000 small files (4 KiB each, in 100 folders), far more than the local
# server keeps in memory, asked for at random by 16 connections: the local server against nginx
# (one worker, sendfile on) serving the same folder, with wrk, the two taking turns (median of
# ROUNDS rounds of SECONDS). Goal: at least 1.2x nginx's rate. Beside them, the floor: a bare
# epoll loop making only the calls a file it does not hold needs (localserver_bare_files).
# Placement: both servers on CPU $BENCH_SERVER_CPU, wrk on $BENCH_CLIENT_CPUS (see common.sh),
# always pinned.
# With BENCH_BASELINE=<another localserver_bench_host> that one takes its turn too, as "before".
# usage: bench/localserver/many_files.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
secs=${2:-5}
rounds=${3:-3}
BENCH_PIN=1
source "$here/common.sh"
cmake --build "$build" --target localserver_bench_host localserver_bare_files >/dev/null

start_work_folder
python3 - "$work/www" <<'PY'
import os, sys
root = sys.argv[1]
block = os.urandom(4096)
for d in range(100):
    os.makedirs(f"{root}/d{d}", exist_ok=True)
    for f in range(1000):
        with open(f"{root}/d{d}/{f}.bin", "wb") as out:
            out.write(block)
with open(f"{root}/4k.bin", "wb") as out:
    out.write(os.urandom(4096))
PY
chmod -R a+rX "$work/www"
# Each of wrk's threads draws its own sequence: seeded alike (by the same second), they would
# ask for every file four times in a row, which a cache of recent reads answers from memory.
cat >"$work/random.lua" <<'LUA'
local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end
function init(args)
  math.randomseed(os.time() * 100 + id)
end
request = function()
  return wrk.format("GET", "/d" .. math.random(0, 99) .. "/" .. math.random(0, 999) .. ".bin")
end
LUA
# Written back and settled, so that no server's turn meets the writeback of 400 MiB of new files.
sync
sleep 2

on_server_cpu "$build/bench/localserver/localserver_bench_host" "$work/www" 0 >"$work/local.log" 2>&1 &
pids+=($!)
local_pid=$!
local_port=$(port_from_log "$work/local.log" "$local_pid")
nginx_port=$(free_port)
nginx_conf "$work/nginx" "$nginx_port" "server { listen 127.0.0.1:$nginx_port; root $work/www; }"
on_server_cpu nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_for_port "$local_port"
wait_for_port "$nginx_port"
on_server_cpu "$build/bench/localserver/localserver_bare_files" "$work/www" 0 >"$work/floor.log" 2>&1 &
pids+=($!)
floor_port=$(port_from_log "$work/floor.log" $!)
wait_for_port "$floor_port"
declare -A port=([local]=$local_port [nginx]=$nginx_port [floor]=$floor_port)
servers=(local nginx floor)
if [ -n "${BENCH_BASELINE:-}" ]; then
  on_server_cpu "$BENCH_BASELINE" "$work/www" 0 >"$work/before.log" 2>&1 &
  pids+=($!)
  port[before]=$(port_from_log "$work/before.log" $!)
  wait_for_port "${port[before]}"
  servers+=(before)
fi
# One turn each, not counted, over files none has opened yet: the first open of a file costs
# more, and without it the first server's first round would pay that for both.
for s in "${servers[@]}"; do
  run_wrk "http://127.0.0.1:${port[$s]}/" 16 "$secs" -s "$work/random.lua" >/dev/null
done
results="$work/results"
: >"$results"
for round in $(seq "$rounds"); do
  for s in "${servers[@]}"; do
    echo "$round $s $(run_wrk "http://127.0.0.1:${port[$s]}/" 16 "$secs" -s "$work/random.lua")" >>"$results"
  done
done
kill -0 "$local_pid" 2>/dev/null || { echo "the local server ended during the run" >&2; exit 1; }
echo "== $rounds rounds of ${secs}s, median; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); servers on CPU $server_cpu, wrk on CPUs $client_cpus"
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    r, s, rps, p99, err = line.split()
    rows.setdefault(s, []).append((float(rps), float(p99), int(err)))
for s in [s for s in ("local", "nginx", "floor", "before") if s in rows]:
    v = rows[s]
    print(f"{s:6} {statistics.median(x[0] for x in v):10.0f} req/s  p99 {statistics.median(x[1] for x in v):6.2f} ms"
          f"  errors {sum(x[2] for x in v)}  rounds: " + " ".join(f"{x[0]:.0f}" for x in v))
ratio = statistics.median(x[0] for x in rows["local"]) / statistics.median(x[0] for x in rows["nginx"])
ok = ratio >= 1.2
print(f"== 100k files, 16 conn: req/s vs nginx {ratio:.2f}  (goal >= 1.2) {'met' if ok else 'MISSED'}")
floor = statistics.median(x[0] for x in rows["floor"])
print(f"   the floor: bare loop vs nginx {floor / statistics.median(x[0] for x in rows['nginx']):.2f},"
      f" local server vs bare loop {statistics.median(x[0] for x in rows['local']) / floor:.2f}")
if "before" in rows:
    before = statistics.median(x[0] for x in rows["before"])
    print(f"   against the baseline build: {statistics.median(x[0] for x in rows['local']) / before:.2f}"
          f" (before vs nginx {before / statistics.median(x[0] for x in rows['nginx']):.2f})")
sys.exit(0 if ok else 1)
PY
