#!/usr/bin/env bash
# Configures and builds the shell, the development server and the tools into build/ as a Release
# build (optimised, assertions off).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build build -j"${TOBBLE_JOBS:-$(nproc)}"
