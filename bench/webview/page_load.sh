#!/usr/bin/env bash
# Sample page load time in the shell's web view: the local server against nginx (one worker)
# serving the same content root. usage: page_load.sh [BUILD_DIR] [RUNS] [--visible] [--detail]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build}
runs=${2:-15}
work=$(mktemp -d -t tobble-pageload-XXXXXX)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
root="$work/cache"
chmod 755 "$work"  # nginx workers read the folder as an unprivileged user
mkdir -p "$root/app" "$work/nginx/logs"
cp -r "$src/content/web/." "$root/app/"
cp -r "$src/content/app/." "$root/app/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    listen [::1]:$port;
    root $root;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
sleep 0.5
xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/webview/tobble_page_load_bench" "$root" "$port" "$runs" "${@:3}"
