#!/usr/bin/env bash
# Sound benchmarks: mixing cost of the 33 channels and the resident memory of the sample
# content's clips. usage: bench/sound/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target sound_mix_bench sound_clip_memory >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The sample content's clips, made by the content's own recipe; plain tones if it is missing.
if [ -x "$root/content/audio/generate.sh" ]; then
  "$root/content/audio/generate.sh" "$work" >/dev/null
else
  mkdir -p "$work/audio/bgm" "$work/audio/se" "$work/audio/voice"
  sox -n -r 44100 -c 2 "$work/audio/bgm/title.ogg" synth 5 sine 440
  sox -n -r 44100 -c 1 "$work/audio/se/pop.ogg" synth 0.12 sine 1400-300
  sox -n -r 44100 -c 1 "$work/audio/voice/cheer.ogg" synth 1 sine 300
fi
music=$(find "$work/audio/bgm" -name '*.ogg' | sort | head -1)
echo "== mixing: one second of audio per iteration (CPU = process CPU per second of audio)"
TOBBLE_BENCH_MUSIC="$music" "$build/bench/sound/sound_mix_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null
echo "== resident memory of the sample clips once loaded"
"$build/bench/sound/sound_clip_memory" "$work/audio" 2>/dev/null
