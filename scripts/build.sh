#!/usr/bin/env bash
# Configures and builds the shell, the development server and the tools into build/ as a Release
# build (optimised, assertions off). TOBBLE_BRAND=FILE builds for that brand file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release ${TOBBLE_BRAND:+-DTOBBLE_BRAND="$TOBBLE_BRAND"} >/dev/null
cmake --build build -j"${TOBBLE_JOBS:-$(nproc)}"
