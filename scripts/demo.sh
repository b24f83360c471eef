#!/usr/bin/env bash
# The main job: builds the shell and runs it. In a window when a display is there, otherwise
# under Xvfb for a short run that ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
run_dir=${TOBBLE_DEMO_DIR:-$(mktemp -d -t tobble-demo-XXXXXX)}
args=(--cache "$run_dir/cache" --data "$run_dir/data" --log "$run_dir/tobble.log" "$@")
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/app/tobble "${args[@]}"
fi
xvfb-run -a -s "-screen 0 1280x800x24" ./build/app/tobble --exit-after "${TOBBLE_DEMO_SECONDS:-5}" "${args[@]}"
echo "demo run finished; log in $run_dir/tobble.log"
