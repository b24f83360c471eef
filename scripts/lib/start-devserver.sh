# Sourced by the demo: start_devserver PROGRAM PORT LOG ARGS... starts the development server on
# 127.0.0.1:PORT in the background, sets server_pid and returns once it is listening. When it
# ends first it prints why and returns 1; a port that is taken is named with the variable that
# moves it.
start_devserver() {
  local program=$1 port=$2 log=$3
  shift 3
  "$program" --port "$port" "$@" >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 200); do
    grep -q "listening on" "$log" 2>/dev/null && return 0
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" 2>/dev/null || true
      if grep -q "cannot listen on .* port $port" "$log"; then
        echo "demo: port $port is taken; another port for the development server:" \
          "TOBBLE_DEVSERVER_PORT=<port> bash scripts/demo.sh" >&2
      fi
      cat "$log" >&2
      return 1
    fi
    sleep 0.05
  done
  echo "demo: the development server did not start within 10 s; its log:" >&2
  cat "$log" >&2
  return 1
}
