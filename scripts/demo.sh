#!/usr/bin/env bash
# The main job: builds the shell, starts the development server on loopback with the sample
# content and runs the shell against it. With a display the game opens in a window and runs
# until you close it; without one it runs under Xvfb until the page is visible, writes a
# screenshot and a boot report, and ends.
#
#   bash scripts/demo.sh                 # the game
#   bash scripts/demo.sh --maintenance   # the server is in maintenance: the maintenance dialog
#   bash scripts/demo.sh --new-version   # the server wants a newer app: the version-up dialog
#   bash scripts/demo.sh --offline       # the device reports no network: the network dialog
#   bash scripts/demo.sh --keep DIR      # keep cache, data and server database in DIR (a second
#                                        # run then logs in with the stored id)
# Any other arguments go to tobble (for example --locale ko-kr).
#
# The development server listens on 127.0.0.1:50100; TOBBLE_DEVSERVER_PORT moves it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/start-devserver.sh
usage() {
  echo "demo: $1" >&2
  echo "usage: bash scripts/demo.sh [--maintenance | --new-version | --offline] [--keep DIR]" \
    "[tobble arguments]" >&2
  exit 2
}

run_dir=""
server_settings='{}'
tobble_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --maintenance) server_settings='{"maintenance": true}' ;;
    --new-version) server_settings='{"minimum_version": "99.0"}' ;;
    --offline) tobble_args+=(--offline) ;;
    --keep)
      [ $# -ge 2 ] && [ -n "$2" ] && [[ "$2" != -* ]] ||
        usage "--keep needs the folder to keep the run in"
      run_dir=$2
      shift
      ;;
    *) tobble_args+=("$1") ;;
  esac
  shift
done
port=${TOBBLE_DEVSERVER_PORT:-50100}
[[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
  usage "TOBBLE_DEVSERVER_PORT must be a port number, not '$port'"
run_dir=${run_dir:-$(mktemp -d -t tobble-demo-XXXXXX)}
mkdir -p "$run_dir"
printf '%s\n' "$server_settings" > "$run_dir/devserver-settings.json"

bash scripts/install-deps.sh
bash scripts/build.sh

server_pid=""
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT
start_devserver ./build/tools/devserver/tobble-devserver "$port" "$run_dir/devserver.log" \
  --content build/devserver-content --db "$run_dir/devserver.db" \
  --settings "$run_dir/devserver-settings.json"

args=(--cache "$run_dir/cache" --data "$run_dir/data" --log "$run_dir/tobble.log"
      --server "http://127.0.0.1:$port" ${tobble_args[@]+"${tobble_args[@]}"})
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  ./build/app/tobble "${args[@]}"
else
  xvfb-run -a -s "-screen 0 1280x800x24" ./build/app/tobble "${args[@]}" \
    --until-visible 60 --screenshot "$run_dir/screenshot.png" --report "$run_dir/boot-report.txt"
  cat "$run_dir/boot-report.txt" 2>/dev/null || true
  echo "screenshot: $run_dir/screenshot.png"
fi
echo "log: $run_dir/tobble.log, server log: $run_dir/devserver.log"
