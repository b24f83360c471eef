# Shared pieces of the local-server benchmark scripts (sourced).

# A scratch folder in $work, readable by nginx's workers, and $pids: both go when the script ends.
start_work_folder() {
  work=$(mktemp -d)
  chmod 755 "$work"
  pids=()
  trap stop_work_folder EXIT
}

stop_work_folder() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Placement: by default the scheduler's. With BENCH_PIN=1 every server runs on one CPU and wrk on
# others, the same for all of them; one connection then measures mostly the cross-core wake-up
# (client and server on one core answer about three times as fast as on two).
last_cpu=$(($(nproc) - 1))
server_cpu=${BENCH_SERVER_CPU:-$last_cpu}
client_cpus=${BENCH_CLIENT_CPUS:-0-$((last_cpu > 4 ? 3 : 0))}
on_server_cpu() {  # COMMAND...: only with "&", so that $! is the server itself
  if [ "${BENCH_PIN:-0}" = 0 ]; then exec "$@"; else exec taskset -c "$server_cpu" "$@"; fi
}
on_client_cpus() {
  if [ "${BENCH_PIN:-0}" = 0 ]; then "$@"; else taskset -c "$client_cpus" "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The port a server of ours bound itself (started on port 0, it prints "listening PORT"): no
# race with another server for a port picked beforehand.
port_from_log() {  # LOG PID
  for _ in $(seq 100); do
    local port
    port=$(awk '$1 == "listening" {print $2; exit}' "$1" 2>/dev/null)
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "the server did not start: $(tail -3 "$1")" >&2
  return 1
}

wait_for_port() {  # PORT: until something answers HTTP there (at most 10 s)
  for _ in $(seq 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/4k.bin"; then return 0; fi
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# The content folder: a 4 KiB file, a 64 KiB file, a 5 MiB file and a small page.
make_content() {  # DIR
  mkdir -p "$1/app"
  head -c 4096 /dev/urandom >"$1/4k.bin"
  head -c 65536 /dev/urandom >"$1/64k.bin"
  head -c 5242880 /dev/urandom >"$1/5m.bin"
  printf '<!doctype html><title>bench</title>\n' >"$1/app/index.html"
  chmod -R a+rX "$1"
}

# The load run's wrk script: a page, a 4 KiB, a 64 KiB and a 5 MiB file, and the page with a query.
write_mix_script() {  # FILE
  cat >"$1" <<'LUA'
local paths = {"/app/index.html", "/4k.bin", "/64k.bin", "/4k.bin", "/5m.bin", "/app/index.html?v=2"}
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", paths[(i % #paths) + 1])
end
LUA
}

# Milliseconds from one of wrk's latency figures ("812.00us", "3.19ms", "1.02s").
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

# Runs wrk and prints "RPS P99_MS ERRORS" (errors: socket errors plus non-2xx answers).
run_wrk() {  # URL CONNECTIONS SECONDS [extra wrk args...]
  local url=$1 conns=$2 secs=$3
  shift 3
  local threads=1
  [ "$conns" -ge 4 ] && threads=4
  local out
  out=$(on_client_cpus wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "$@" "$url")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  errors=$(awk '/Socket errors:/ {gsub(/,/, ""); n += $4 + $6 + $8 + $10}
                /Non-2xx or 3xx responses:/ {n += $5}
                END {print n + 0}' <<<"$out")
  # A server that answered nothing at all still gives a row (rate 0) rather than a hole.
  [ -n "$rps" ] || echo "wrk got no answer from $url: $(tail -2 <<<"$out")" >&2
  echo "${rps:-0} ${p99:-0} ${errors:-1}"
}

# An nginx configuration in DIR (one worker unless WORKERS, sendfile on, no access log) with
# SERVER_BLOCK inside its http block.
nginx_conf() {  # DIR PORT SERVER_BLOCK [WORKERS]
  mkdir -p "$1"
  cat >"$1/nginx.conf" <<CONF
worker_processes ${4:-1};
daemon off;
user root;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $1; proxy_temp_path $1; fastcgi_temp_path $1;
  uwsgi_temp_path $1; scgi_temp_path $1;
  $3
}
CONF
}
