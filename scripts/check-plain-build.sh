#!/usr/bin/env bash
# A plain build (BUILD_TESTING=OFF) as on a machine without GoogleTest and Google Benchmark: the
# configure is told those packages are absent, so a find_package of either outside the suites
# fails it. Builds the programs into build-plain/ (Release), runs each once, installs them into
# a scratch prefix and checks that no source outside tests/ and bench/ includes either library.
# Usage: check-plain-build.sh [-j JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOBBLE_JOBS:-$(nproc)}
if [ "${1:-}" = -j ] && [ -n "${2:-}" ]; then jobs=$2; fi
dir=build-plain
log=$dir/check-plain-build.log
mkdir -p "$dir"
fail() {
  echo "check-plain-build: $*" >&2
  exit 1
}

hits=$(grep -rnE '^\s*#\s*include\s*[<"](gtest|gmock|benchmark)/' src app tools content || true)
if [ -n "$hits" ]; then
  echo "$hits" | sed 's/^/  /' >&2
  fail "a source outside tests/ and bench/ includes GoogleTest or Google Benchmark"
fi

cmake --preset plain >"$log" 2>&1 ||
  { tail -20 "$log" >&2; fail "the configure failed (whole output in $log)"; }
cmake --build "$dir" -j"$jobs" >>"$log" 2>&1 ||
  { tail -20 "$log" >&2; fail "the build failed (whole output in $log)"; }

# Nothing of the suites may be in this build.
if ninja -C "$dir" -t targets all | grep -qE '^(tobble_testsupport|tobble_tests|tobble_probe):'; then
  fail "$dir holds test targets"
fi

tobble=$dir/app/tobble
devserver=$dir/tools/devserver/tobble-devserver
pack=$dir/tools/pack/tobble-pack
for program in "$tobble" "$dir/app/tobble-shell" "$devserver" "$pack"; do
  [ -x "$program" ] || fail "$program was not built"
done
version=$("$tobble" --version) || fail "tobble --version failed"
[ "$version" = "tobble $(python3 -c 'import json; print(json.load(open("content/brand.json"))["version"])')" ] ||
  fail "tobble --version printed '$version'"
"$devserver" --help | grep -q '^usage: tobble-devserver' || fail "tobble-devserver --help printed no usage"
if "$pack" >/dev/null 2>"$dir/pack.err"; then fail "tobble-pack without arguments succeeded"; fi
grep -q '^usage: tobble-pack' "$dir/pack.err" || fail "tobble-pack without arguments printed no usage"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$dir" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
"$prefix/bin/tobble" --version >/dev/null || fail "the installed tobble --version failed"
for program in tobble-devserver tobble-pack; do
  [ -x "$prefix/bin/$program" ] || fail "the install has no bin/$program"
done
echo "check-plain-build: $dir/ (BUILD_TESTING=OFF, no GoogleTest or Google Benchmark) builds," \
  "runs and installs the three programs ($version)"
