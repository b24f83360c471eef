#!/usr/bin/env bash
# Builds everything (shell, tools, suites, benchmarks) with clang++ as a Release build into
# build-clang/. Pass a build type to use another: bash scripts/build-clang.sh Debug
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE="${1:-Release}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOBBLE_UNIT_ONLY=OFF \
  -DTOBBLE_SANITIZE=OFF >/dev/null
cmake --build build-clang -j"${TOBBLE_JOBS:-$(nproc)}"
