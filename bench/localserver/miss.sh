#!/usr/bin/env bash
# Cache misses: the local server in front of a content server, against nginx as a caching reverse
# proxy (proxy_cache, one worker) of the same content server, an nginx of its own (one worker,
# sendfile). Every round starts both caches empty, and the two take turns. Measured:
#   500 distinct 4 KiB files asked one after another on one connection, and by 16 clients at once;
#   one 50 MiB file: the time to its first byte and to its end, and how far the local server's
#   resident memory rose meanwhile.
# Goals (ratios local / nginx): misses at most 1.0x, sequential and 16 parallel; 50 MiB first
# byte at most 1.2x and total at most 1.0x; the resident memory rising by at most 16 MiB.
# Placement: the two caches on CPU(s) $BENCH_SERVER_CPU (a list such as 13-14 gives nginx one
# worker per CPU), the content server on $BENCH_ORIGIN_CPU, the clients on $BENCH_CLIENT_CPUS
# (defaults below), always pinned. The local server's fetches run on a thread of their own beside
# the listener's: on one CPU every hand-over between the two is a switch of that CPU.
# With BENCH_BASELINE=<another localserver_bench_host> (an earlier build) that one takes its turn
# too, as "before".
# usage: bench/localserver/miss.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
BENCH_PIN=1
source "$here/common.sh"
origin_cpu=${BENCH_ORIGIN_CPU:-$((last_cpu - 1))}
cmake --build "$build" --target localserver_bench_host >/dev/null

start_work_folder
mkdir -p "$work/origin/m" "$work/origin/p"
for i in $(seq 0 499); do
  head -c 4096 /dev/urandom >"$work/origin/m/$i.bin"
  head -c 4096 /dev/urandom >"$work/origin/p/$i.bin"
done
head -c 4096 /dev/urandom >"$work/origin/4k.bin"
head -c $((50 << 20)) /dev/urandom >"$work/origin/big.bin"
chmod -R a+rX "$work/origin"

cpu_count() {  # LIST ("13", "13-14", "1,3")
  python3 -c 'import sys; print(sum(len(range(int(a), int(b) + 1)) if "-" in p else 1 for p in sys.argv[1].split(",") for a, _, b in [p.partition("-")]))' "$1"
}
cache_workers=$(cpu_count "$server_cpu")

origin_port=$(free_port)
nginx_conf "$work/origin-nginx" "$origin_port" \
  "server { listen 127.0.0.1:$origin_port; root $work/origin; }"
taskset -c "$origin_cpu" nginx -c "$work/origin-nginx/nginx.conf" -p "$work/origin-nginx" &
pids+=($!)
wait_for_port "$origin_port"

# Starts one cache with an empty folder; sets $cache_port and $cache_pid.
start_cache() {  # local|before|nginx ROUND
  local dir="$work/$1-$2"
  mkdir -p "$dir/root"
  if [ "$1" != nginx ]; then
    local host="$build/bench/localserver/localserver_bench_host"
    [ "$1" = before ] && host=$BENCH_BASELINE
    taskset -c "$server_cpu" "$host" "$dir/root" 0 \
      --server "http://127.0.0.1:$origin_port" >"$dir/log" 2>&1 &
    cache_pid=$!
    cache_port=$(port_from_log "$dir/log" "$cache_pid")
  else
    cache_port=$(free_port)
    nginx_conf "$dir" "$cache_port" "
  proxy_cache_path $dir/root levels=1:2 keys_zone=miss:16m max_size=4g inactive=1h use_temp_path=off;
  upstream origin { server 127.0.0.1:$origin_port; keepalive 32; }
  server {
    listen 127.0.0.1:$cache_port;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_cache miss;
      proxy_cache_valid 200 1h;
      proxy_cache_lock on;
    }
  }" "$cache_workers"
    taskset -c "$server_cpu" nginx -c "$dir/nginx.conf" -p "$dir" &
    cache_pid=$!
  fi
  wait_for_port "$cache_port"
}

now_ms() { date +%s%N | awk '{printf "%.3f", $1 / 1e6}'; }

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

results="$work/results"
: >"$results"
caches=(local nginx)
[ -n "${BENCH_BASELINE:-}" ] && caches+=(before)
for round in $(seq "$rounds"); do
  for s in "${caches[@]}"; do
    start_cache "$s" "$round"
    t0=$(now_ms)
    taskset -c "$client_cpus" curl -s "http://127.0.0.1:$cache_port/m/[0-499].bin" >/dev/null
    t1=$(now_ms)
    clients=()
    for c in $(seq 0 15); do
      first=$((c * 500 / 16))
      last=$(((c + 1) * 500 / 16 - 1))
      taskset -c "$client_cpus" curl -s "http://127.0.0.1:$cache_port/p/[$first-$last].bin" >/dev/null &
      clients+=($!)
    done
    wait "${clients[@]}"
    t2=$(now_ms)
    # The 50 MiB file: the local server's resident memory is sampled while it goes through.
    peak_file="$work/peak-$s-$round"
    before=$(rss_kib "$cache_pid")
    (
      peak=$before
      while kill -0 "$cache_pid" 2>/dev/null && [ ! -e "$peak_file.stop" ]; do
        r=$(rss_kib "$cache_pid" 2>/dev/null || echo 0)
        [ "${r:-0}" -gt "$peak" ] && peak=$r
        echo "$peak" >"$peak_file"
        sleep 0.005
      done
    ) &
    sampler=$!
    read -r first_byte total < <(taskset -c "$client_cpus" curl -s -o /dev/null \
      -w '%{time_starttransfer} %{time_total}\n' "http://127.0.0.1:$cache_port/big.bin")
    touch "$peak_file.stop"
    wait "$sampler" || true
    rise=$(($(cat "$peak_file") - before))
    echo "$round $s $(awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {printf "%.1f %.1f", b - a, c - b}') \
$(awk -v f="$first_byte" -v t="$total" 'BEGIN {printf "%.2f %.1f", f * 1000, t * 1000}') $rise" >>"$results"
    kill "$cache_pid" 2>/dev/null || true
    wait "$cache_pid" 2>/dev/null || true
  done
done

echo "== $rounds rounds, median; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); caches on CPU $server_cpu (nginx: $cache_workers worker(s)), content server on CPU $origin_cpu, clients on CPUs $client_cpus"
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    r, s, *v = line.split()
    rows.setdefault(s, []).append([float(x) for x in v])
names = ["500 x 4 KiB, sequential (ms)", "500 x 4 KiB, 16 clients (ms)",
         "50 MiB: first byte (ms)", "50 MiB: total (ms)", "RSS rise during 50 MiB (KiB)"]
med = {s: [statistics.median(col) for col in zip(*v)] for s, v in rows.items()}
shown = [s for s in ("local", "nginx", "before") if s in med]
print(f"{'':34} " + " ".join(f"{s:>10}" for s in shown) + "   all rounds, local")
for i, name in enumerate(names):
    print(f"{name:34} " + " ".join(f"{med[s][i]:10.1f}" for s in shown) + "   "
          + " ".join(f"{v[i]:.1f}" for v in rows["local"]))
print("== ratios (local / nginx caching proxy) and goals")
status = 0
def check(label, value, op, limit):
    global status
    ok = value <= limit if op == "<=" else value >= limit
    status |= not ok
    print(f"  {label:44} {value:7.2f}  (goal {op} {limit}) {'met' if ok else 'MISSED'}")
for i, limit in [(0, 1.0), (1, 1.0), (2, 1.2), (3, 1.0)]:
    check(names[i].split(" (")[0], med["local"][i] / med["nginx"][i], "<=", limit)
check("RSS rise during 50 MiB (MiB)", med["local"][4] / 1024, "<=", 16)
if "before" in med:
    print("== against the baseline build (before): local / before, and before / nginx")
    for i in range(4):
        print(f"  {names[i].split(' (')[0]:44} {med['local'][i] / med['before'][i]:7.2f}"
              f"  (before / nginx {med['before'][i] / med['nginx'][i]:.2f})")
    print(f"  {'RSS rise during 50 MiB (MiB), before':44} {med['before'][4] / 1024:7.2f}")
sys.exit(status)
PY
