#!/usr/bin/env bash
# Builds everything (shell, tools, suites, benchmarks) with clang++ as a Release build into
# build-clang/. Pass a build type to use another: bash scripts/build-clang.sh Debug
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset clang -DCMAKE_BUILD_TYPE="${1:-Release}" >/dev/null
cmake --build build-clang -j"${TOBBLE_JOBS:-$(nproc)}"
