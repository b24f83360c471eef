#!/usr/bin/env bash
# Makes the sample game's audio: two music jingles, three effects and a cheering voice line per
# language, as OGG Vorbis under OUT_DIR/audio/<group>/<name>.ogg (the packer's source layout).
# Deterministic: the same tools give the same bytes, so the bundle hashes only change with the
# recipes.
# usage: generate.sh OUT_DIR
set -euo pipefail
out=${1:?usage: generate.sh OUT_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=44100

# sox -R: repeatable dither; 16-bit PCM for oggenc; a fixed stream serial keeps the bytes stable.
encode() {  # encode WAV OGG
  mkdir -p "$(dirname "$2")"
  oggenc -Q -q 3 -s 2024 -o "$2" "$1"
}

# note NAME FREQ SECONDS: a soft plucked tone with a short fade.
note() {
  sox -R -n -r $rate -c 1 -b 16 -e signed "$work/$1.wav" \
    synth "$3" pluck "$2" fade 0 "$3" 0.04 gain -6
}

# melody OUT.wav SECONDS-PER-NOTE FREQ...: the notes one after another, in stereo.
melody() {
  local target=$1 len=$2
  shift 2
  local parts=() i=0
  for f in "$@"; do
    note "m$i" "$f" "$len"
    parts+=("$work/m$i.wav")
    i=$((i + 1))
  done
  sox -R "${parts[@]}" -c 2 -b 16 -e signed "$target" reverb 20
}

# Title: a calm rising jingle in C major. Play: a brighter, quicker one in G.
melody "$work/title.wav" 0.30 523.25 659.25 783.99 659.25 698.46 880.00 783.99 659.25 \
  587.33 659.25 698.46 587.33 523.25 392.00 523.25 523.25
melody "$work/play.wav" 0.18 783.99 987.77 1174.66 987.77 880.00 987.77 783.99 739.99 \
  783.99 880.00 987.77 1174.66 1318.51 1174.66 987.77 783.99 659.25 739.99 783.99 783.99
encode "$work/title.wav" "$out/audio/bgm/title.ogg"
encode "$work/play.wav" "$out/audio/bgm/play.ogg"

# Effects: a bubble pop (a quick falling sweep), a tap (a short click) and a bonus arpeggio.
sox -R -n -r $rate -c 1 -b 16 -e signed "$work/pop.wav" \
  synth 0.12 sine 1400-300 fade 0 0.12 0.06 gain -3
sox -R -n -r $rate -c 1 -b 16 -e signed "$work/tap.wav" \
  synth 0.05 square 900 fade 0 0.05 0.04 gain -12
note b0 1046.50 0.09 && note b1 1318.51 0.09 && note b2 1567.98 0.09 && note b3 2093.00 0.25
sox -R "$work/b0.wav" "$work/b1.wav" "$work/b2.wav" "$work/b3.wav" -b 16 -e signed "$work/bonus.wav"
for effect in pop tap bonus; do encode "$work/$effect.wav" "$out/audio/se/$effect.ogg"; done

# Voice lines: the same clip name in every language group, so the page asks for "cheer" alone.
speak() {  # speak GROUP VOICE TEXT
  espeak-ng -v "$2" -s 150 -p 70 -w "$work/$1-raw.wav" "$3"
  sox -R "$work/$1-raw.wav" -r $rate -c 1 -b 16 -e signed "$work/$1.wav" gain -n -3
  encode "$work/$1.wav" "$out/audio/$1/cheer.ogg"
}
speak voice en-us "Yay! Great job!"
speak voice_ko_kr ko "우와! 잘했어요!"
speak voice_zh_cn cmn "哇！太棒了！"
speak voice_zh_tw cmn "哇！你好棒！"
