#!/usr/bin/env bash
# The layering as includes show it. Each folder of src/ is a layer; a layer includes only itself
# and the layers its row names (all below it). A header under an `internal/` folder is private to
# its library's folder (and that folder's suites). The boot, on top of the shell, is included only
# by itself, the programs, the benchmarks and its own suites. Prints every offending include and
# fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

#      layer      may include
table='base       base
       engine     base engine
       net        base net
       platform   base engine platform
       services   base engine platform services
       shell      base engine net platform services shell'

status=0
report() {  # message, hits
  if [ -n "$2" ]; then
    echo "check-layers: $1"
    echo "$2" | sed 's/^/  /'
    status=1
  fi
}
includes() {  # folder: every quoted include as file:line:path
  grep -rnoE '^\s*#\s*include\s+"[^"]+"' "$1" | sed -E 's/:\s*#\s*include\s+"/:/; s/"$//' || true
}

layers=$(echo "$table" | awk '{print $1}' | paste -sd'|')
[ "$(ls src | paste -sd'|')" = "$(echo "$table" | awk '{print $1}' | sort | paste -sd'|')" ] ||
  report "src/ holds a folder the table does not name (or the reverse)" "$(ls src)"
while read -r layer allowed; do
  ok=$(echo "$allowed" | tr ' ' '|')
  report "src/$layer includes a layer its row does not name ($allowed)" \
    "$(includes "src/$layer" | grep -E ":($layers)/" | grep -vE ":($ok)/" || true)"
done <<<"$table"

# A private header is included only from its own folder (or a folder inside it), its suites and
# the fuzzers, which reach inside on purpose.
private=$(includes src; includes app; includes tools; includes bench; includes tests)
report "a header of an internal/ folder is included from outside its library's folder" \
  "$(echo "$private" | awk -F: '$3 ~ /\/internal\// {
      owner = $3; sub(/\/internal\/.*/, "", owner)
      file = $1; sub(/^(src|tests)\//, "", file)
      if (index(file, owner "/") != 1 && file !~ /^fuzz\//) print }')"

report "only src/shell/boot/, app/, bench/ and the boot's own suites may include shell/boot/" \
  "$( (includes src; includes tests) | grep -E ':shell/boot/' |
      grep -vE '^(src|tests)/shell/boot/' || true)"

if [ "$status" -eq 0 ]; then echo "check-layers: ok"; fi
exit "$status"
