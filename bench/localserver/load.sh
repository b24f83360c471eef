#!/usr/bin/env bash
# Load run of the local server: 64 connections for SECONDS (20 by default) on a mix of a page,
# a 4 KiB, a 64 KiB and a 5 MiB file. Passes when no request failed (no socket error, no answer
# other than 200) and memory stayed flat: the anonymous memory at the end is within 8 MiB of
# what it was after a short warm-up. Prints the samples taken once a second.
# usage: bench/localserver/load.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
secs=${2:-20}
source "$here/common.sh"
cmake --build "$build" --target localserver_bench_host >/dev/null

start_work_folder
make_content "$work/www"
write_mix_script "$work/mix.lua"
"$build/bench/localserver/localserver_bench_host" "$work/www" 0 >"$work/host.log" 2>&1 &
host=$!
pids+=($host)
port=$(port_from_log "$work/host.log" "$host")
wait_for_port "$port"
url="http://127.0.0.1:$port/"

kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$host/status"; }
run_wrk "$url" 64 3 -s "$work/mix.lua" >/dev/null  # warm-up: caches filled, pools grown
start_anon=$(kib RssAnon)
start_rss=$(kib VmRSS)

(
  while kill -0 "$host" 2>/dev/null; do
    echo "$(date +%s) $(kib RssAnon) $(kib VmRSS)"
    sleep 1
  done
) >"$work/samples" &
pids+=($!)
read -r rps p99 errors <<<"$(run_wrk "$url" 64 "$secs" -s "$work/mix.lua")"
end_anon=$(kib RssAnon)
end_rss=$(kib VmRSS)
peak_anon=$(awk 'BEGIN {m = 0} $2 > m {m = $2} END {print m}' "$work/samples")

echo "== load: 64 connections, ${secs}s, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "requests/s $rps, p99 ${p99} ms, failed requests $errors"
echo "anonymous memory KiB: after warm-up $start_anon, peak $peak_anon, end $end_anon"
echo "resident KiB (with mapped file pages): after warm-up $start_rss, end $end_rss"
echo "samples (time, anonymous KiB, resident KiB):"
sed 's/^/  /' "$work/samples"
status=0
if [ "$errors" -ne 0 ]; then echo "FAILED: $errors requests failed"; status=1; fi
if [ $((end_anon - start_anon)) -gt 8192 ]; then echo "FAILED: memory grew"; status=1; fi
[ $status -eq 0 ] && echo "load run passed"
exit $status
