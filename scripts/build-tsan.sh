#!/usr/bin/env bash
# Builds the suites labelled tsan (those that start threads) with ThreadSanitizer into
# build-tsan/; nothing else is built there.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build build-tsan --target tobble_tests -j"${TOBBLE_JOBS:-$(nproc)}"
