#!/usr/bin/env bash
# The content installation's benchmarks, pinned to CORES, RUNS times each:
#  - unpacking against `unzip -o -q` and `bsdtar -xf` on a generated archive of 2,000 files and
#    50 MiB, and on one of 2,000 files and 500 MiB (goals: 3x unzip, 1.5x bsdtar);
#  - a first start's installation with the build's sample content and with the 500 MiB archive
#    in its place: time, frames, the longest frame, peak memory (goal: the large archive's peak
#    within 64 MiB of the sample's).
# The generated archives are kept in WORK_DIR and reused by later runs.
#   bash bench/content/run.sh [BUILD_DIR] [CORES] [RUNS] [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cores=${2:-0-3}
runs=${3:-3}
work=${4:-${TMPDIR:-/tmp}/tobble-content-bench}
mkdir -p "$work"
cmake --build "$build" --target content_extract_bench content_install_bench tobble_content_files \
  >/dev/null

pin() { taskset -c "$cores" "$@"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "== pinned to cores $cores of $(nproc); load $(load)"

for i in $(seq 1 "$runs"); do
  echo "== run $i, load $(load)"
  pin "$build/bench/content/content_extract_bench" --files 2000 --mib 50 --rounds 5 --dir "$work"
  pin "$build/bench/content/content_extract_bench" --files 2000 --mib 500 --rounds 3 --dir "$work"
done

# The sample's packaged folder, and the same with the 500 MiB archive as its res.zip.
big="$work/packaged-500"
rm -rf "$big"
cp -r "$build/packaged" "$big"
ln -sf "$work/res-2000-500.zip" "$big/res.zip"
for i in $(seq 1 "$runs"); do
  echo "== first start's installation, run $i, load $(load)"
  printf 'sample:         '
  pin "$build/bench/content/content_install_bench" "$build/packaged" "$work/install" 2>/dev/null |
    head -1
  printf '500 MiB archive: '
  pin "$build/bench/content/content_install_bench" "$big" "$work/install" 2>/dev/null | head -3 |
    paste -sd' '
done
rm -rf "$work/install"

# The same first starts in the real shell (under Xvfb, against the development server) up to
# the page's "Visible": the shell process's peak memory, read from /proc while it runs.
if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 2>/dev/null)
  read -r display <&3
  export DISPLAY=":$display"
fi
"$build/tools/devserver/tobble-devserver" --port 0 --content "$build/devserver-content" \
  --db "$work/users.db" >"$work/devserver.out" 2>"$work/devserver.log" &
devserver=$!
trap 'kill $devserver 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do grep -q "listening on" "$work/devserver.out" && break; sleep 0.05; done
server=$(sed -n 's/^listening on //p' "$work/devserver.out")
shell_first_start() {  # PACKAGED_DIR LABEL
  local d="$work/shell"
  rm -rf "$d" && mkdir -p "$d"
  "$build/app/tobble" --packaged "$1" --cache "$d/cache" --data "$d/data" --server "$server" \
    --port 0 --until-visible 60 --report "$d/report.txt" --log "$d/tobble.log" 2>/dev/null &
  local pid=$! hwm=0 v
  while kill -0 "$pid" 2>/dev/null; do
    v=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$v" ] && hwm=$v
    sleep 0.02
  done
  wait "$pid" || true
  printf '%-16s peak RSS %4d MiB; %s\n' "$2:" $((hwm / 1024)) \
    "$(awk '/content installed|page visible/ {
        printf "%s %s at %s s (step %s s, frame %s); ", $4, $5, $1, $2, $3 }' "$d/report.txt")"
}
for i in $(seq 1 "$runs"); do
  echo "== the shell's first start, run $i, load $(load)"
  shell_first_start "$build/packaged" sample
  shell_first_start "$big" "500 MiB archive"
done
rm -rf "$work/shell"
