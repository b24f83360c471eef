#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the shell needs.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  # the format check lists the tracked files; CPack's shlibdeps asks file about each program
  git file
  # libraries
  libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev glib-networking
  libsdl2-dev libsdl2-mixer-dev libasound2-dev libzip-dev libsqlite3-dev nlohmann-json3-dev libssl-dev
  libboost-dev zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth weston dbus-x11 at-spi2-core python3-pyatspi libgl1-mesa-dri mesa-utils openbox xdotool x11-utils
  imagemagick sqlite3 zip unzip libarchive-tools curl procps util-linux debootstrap
  # install and package checks
  desktop-file-utils appstream dpkg-dev
  wrk nginx-light python3 hyperfine
  # content generation: artwork, fonts, audio
  librsvg2-bin fonts-noto-cjk fonts-noto-core fonts-dejavu-core
  sox libsox-fmt-all espeak-ng vorbis-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
