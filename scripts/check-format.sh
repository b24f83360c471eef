#!/usr/bin/env bash
# Fails when a tracked C or C++ file does not match .clang-format, naming each such file.
# Fix with: clang-format -i FILE. With --list it prints the files it checks and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
# The C and C++ files of the source tree, one a line: git's list in a clone; in a tree without
# .git (a source tarball) every such file outside the build folders and hidden folders, which
# .gitignore keeps out of git's list too.
source_files() {
  if [ -e .git ] && command -v git >/dev/null; then
    git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp'
    return
  fi
  find . -mindepth 1 \( -path './build*' -o -path './out' -o -name '.*' \) -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.h' -o -name '*.hh' \
    -o -name '*.hpp' \) -print | sed 's|^\./||' | LC_ALL=C sort
}
if [ "${1:-}" = --list ]; then
  source_files
  exit 0
fi
mapfile -t files < <(source_files)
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
