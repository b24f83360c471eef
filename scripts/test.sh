#!/usr/bin/env bash
# The test command: installs what is needed, checks the layering, the locking (clang's
# thread-safety analysis) and the formatting, builds the programs alone without GoogleTest and
# Google Benchmark, runs the unit suites and the headless boot suite under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the suites that start threads under
# ThreadSanitizer, the end-to-end suites once more in a Release build with the thread assertions
# on (which the Release build compiles out), then builds the Release build, runs the fuzzers and
# every suite (unit and end-to-end) on a virtual display. Any failure ends it non-zero; the last
# lines are ctest's summary of all suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-layers.sh
bash scripts/check-thread-safety.sh
jobs=${TOBBLE_JOBS:-$(nproc)}  # TOBBLE_JOBS limits the build and test jobs
supp="$PWD/tests/sanitizers"

echo "== formatting"
bash scripts/check-format.sh
echo "== the programs without the suites"
bash scripts/check-plain-build.sh -j "$jobs"

cmake --preset asan >/dev/null
cmake --build build-asan -j"$jobs"
echo "== unit suites and the boot suite under ASan, LSan and UBSan"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

bash scripts/build-tsan.sh
echo "== suites with threads under ThreadSanitizer"
TSAN_OPTIONS="suppressions=$supp/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j"$jobs"

cmake --preset asserts >/dev/null
cmake --build build-asserts -j"$jobs"
echo "== end-to-end suites with the thread assertions on"
xvfb-run -a -s "-screen 0 1280x800x24" \
  ctest --test-dir build-asserts -L e2e --output-on-failure -j"$jobs"

bash scripts/build.sh
bash build/tests/fuzz/run_fuzzers.sh
echo "== all suites"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir build --output-on-failure -j"$jobs"
