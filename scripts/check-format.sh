#!/usr/bin/env bash
# Fails when a tracked C or C++ file does not match .clang-format, naming each such file.
# Fix with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no C or C++ files found" >&2
  exit 1
fi
# One clang-format per file, in parallel; each prints its file's name when it does not match.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P"$(nproc)" -I{} sh -c '"$1" --dry-run -Werror "$2" >/dev/null 2>&1 || echo "$2"' \
    _ "$format" {} | sort)
if [ "${#bad[@]}" -gt 0 ]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files do not match .clang-format ($("$format" --version)):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
