#!/usr/bin/env bash
# The local server against nginx (one worker, sendfile on) and `python3 -m http.server`, all
# serving the same folder, with a bare Boost.Beast server on one thread answering the same files
# from memory as the ceiling; measured with wrk on loopback side by side: a 4 KiB file at 1 and
# 16 connections, a 5 MiB file at 16, requests per second and p99 latency (median of ROUNDS
# rounds, the servers taking turns within each round so that all see the same machine). Then
# the ratios the goals are set in (BENCH_PIN=1 pins the servers to one CPU; see common.sh):
#   4 KiB: at least 1.3x nginx's rate at 1 connection and at 16, at least 10x python's;
#   5 MiB at 16 connections: p99 at most 1.0x nginx's.
# With BENCH_BASELINE=<another localserver_bench_host> (an earlier build, say) that server runs
# beside them as "before", and the local server's 4 KiB rates are also given against it.
# usage: bench/localserver/compare.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
secs=${2:-5}
rounds=${3:-3}
source "$here/common.sh"
cmake --build "$build" --target localserver_bench_host localserver_bare_beast >/dev/null

start_work_folder
make_content "$work/www"
# A game's files were installed well before they are asked for; the listener keeps a small file
# in memory only once it has been left alone on disk for two seconds.
sleep 2

on_server_cpu "$build/bench/localserver/localserver_bench_host" "$work/www" 0 >"$work/local.log" 2>&1 &
pids+=($!)
local_pid=$!
local_port=$(port_from_log "$work/local.log" "$local_pid")

on_server_cpu "$build/bench/localserver/localserver_bare_beast" "$work/www" 0 >"$work/beast.log" 2>&1 &
pids+=($!)
beast_port=$(port_from_log "$work/beast.log" $!)

servers=(local nginx python beast)
declare -A port=([local]=$local_port [beast]=$beast_port)
if [ -n "${BENCH_BASELINE:-}" ]; then
  on_server_cpu "$BENCH_BASELINE" "$work/www" 0 >"$work/before.log" 2>&1 &
  pids+=($!)
  port[before]=$(port_from_log "$work/before.log" $!)
  servers+=(before)
fi

nginx_port=$(free_port)
nginx_conf "$work/nginx" "$nginx_port" "server { listen 127.0.0.1:$nginx_port; root $work/www; }"
on_server_cpu nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_for_port "$nginx_port"

python_port=$(free_port)
on_server_cpu python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
pids+=($!)

wait_for_port "$local_port"
wait_for_port "$nginx_port"
wait_for_port "$python_port"
wait_for_port "$beast_port"
[ -n "${BENCH_BASELINE:-}" ] && wait_for_port "${port[before]}"
port[nginx]=$nginx_port
port[python]=$python_port
cases=("4k.bin 1" "4k.bin 16" "5m.bin 16")
results="$work/results"
: >"$results"
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r file conns <<<"$c"
    for s in "${servers[@]}"; do
      echo "$round $file $conns $s $(run_wrk "http://127.0.0.1:${port[$s]}/$file" "$conns" "$secs")" >>"$results"
    done
  done
done

kill -0 "$local_pid" 2>/dev/null || { echo "the local server ended during the run: $(tail -5 "$work/local.log")" >&2; exit 1; }

# Median of the rounds per file, connections and server: "FILE CONNS SERVER RPS P99 ERRORS".
medians=$(python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    r, f, c, s, rps, p99, err = line.split()
    rows.setdefault((f, int(c), s), []).append((float(rps), float(p99), int(err)))
for (f, c, s), v in sorted(rows.items()):
    print(f, c, s, statistics.median(x[0] for x in v), statistics.median(x[1] for x in v),
          sum(x[2] for x in v))
PY
)
placement="servers on CPU $server_cpu, wrk on CPUs $client_cpus"
[ "${BENCH_PIN:-0}" = 0 ] && placement="placement left to the scheduler"
echo "== $rounds rounds of ${secs}s per run, median (errors summed); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $placement"
printf '%-7s %5s %-7s %12s %10s %7s\n' file conns server "req/s" "p99 ms" errors
awk '{printf "%-7s %5s %-7s %12.0f %10.2f %7d\n", $1, $2, $3, $4, $5, $6}' <<<"$medians"

get() { awk -v f="$1" -v c="$2" -v s="$3" -v k="$4" '$1 == f && $2 == c && $3 == s {print $k}' <<<"$medians"; }
echo "== ratios (local server / peer) and goals"
status=0
check() {  # LABEL VALUE OP LIMIT
  if awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN {exit !(op == ">=" ? v >= l : v <= l)}'; then
    printf '  %-44s %6.2f  (goal %s %s) met\n' "$1" "$2" "$3" "$4"
  else
    printf '  %-44s %6.2f  (goal %s %s) MISSED\n' "$1" "$2" "$3" "$4"
    status=1
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
for conns in 1 16; do
  l=$(get 4k.bin "$conns" local 4)
  check "4 KiB, $conns conn: req/s vs python" "$(ratio "$l" "$(get 4k.bin "$conns" python 4)")" ">=" 10
  check "4 KiB, $conns conn: req/s vs nginx" "$(ratio "$l" "$(get 4k.bin "$conns" nginx 4)")" ">=" 1.3
done
check "5 MiB, 16 conn: p99 vs nginx" "$(ratio "$(get 5m.bin 16 local 5)" "$(get 5m.bin 16 nginx 5)")" "<=" 1
echo "== the ceiling: a bare Beast server on one thread, answering from memory"
for conns in 1 16; do
  printf '  %-44s %6.2f  (local server / bare Beast %.2f)\n' "4 KiB, $conns conn: bare Beast req/s vs nginx" \
    "$(ratio "$(get 4k.bin "$conns" beast 4)" "$(get 4k.bin "$conns" nginx 4)")" \
    "$(ratio "$(get 4k.bin "$conns" local 4)" "$(get 4k.bin "$conns" beast 4)")"
done
# At one connection a request is one loopback round trip between two woken threads; what a
# server can reach against python there is bounded by this.
printf '  %-44s %6.2f\n' "4 KiB, 1 conn: bare Beast req/s vs python" \
  "$(ratio "$(get 4k.bin 1 beast 4)" "$(get 4k.bin 1 python 4)")"
printf '  %-44s %6.2f\n' "5 MiB, 16 conn: bare Beast p99 vs nginx" \
  "$(ratio "$(get 5m.bin 16 beast 5)" "$(get 5m.bin 16 nginx 5)")"
if [ -n "${BENCH_BASELINE:-}" ]; then
  echo "== against the baseline build (before)"
  for conns in 1 16; do
    printf '  %-44s %6.2f  (before vs nginx %.2f)\n' "4 KiB, $conns conn: req/s vs before" \
      "$(ratio "$(get 4k.bin "$conns" local 4)" "$(get 4k.bin "$conns" before 4)")" \
      "$(ratio "$(get 4k.bin "$conns" before 4)" "$(get 4k.bin "$conns" nginx 4)")"
  done
fi
exit $status
