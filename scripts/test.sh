#!/usr/bin/env bash
# Installs what is needed, builds everything, runs the unit suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every suite (unit and end-to-end) on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-layers.sh
jobs=$(nproc)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOBBLE_SANITIZE=ON -DTOBBLE_UNIT_ONLY=ON >/dev/null
cmake --build build-asan -j"$jobs"
echo "== unit suites under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"

bash scripts/build.sh
bash build/tests/fuzz/run_fuzzers.sh
echo "== all suites"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir build --output-on-failure -j"$jobs"
