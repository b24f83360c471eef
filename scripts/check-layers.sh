#!/usr/bin/env bash
# The layering as includes show it: the engine includes no subsystem, and the boot (the
# orchestration on top) is included only by itself, by the programs and by its own suites.
# Prints every offending include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

subsystems='foundation|boot|api|content|localserver|webview|ads|sound|dialogs|diagnostics'
status=0

report() {  # message, hits
  local hits=$2
  if [ -n "$hits" ]; then
    echo "check-layers: $1"
    echo "$hits" | sed 's/^/  /'
    status=1
  fi
}

report "the engine includes a subsystem" \
  "$(grep -rnE "^\s*#\s*include\s+\"($subsystems)/" src/engine || true)"

# Who may include boot/: the boot itself, the programs (app/, bench/) and the boot's suites.
report "only src/boot/, app/, bench/ and the boot's own suites may include boot/" \
  "$(grep -rnE '^\s*#\s*include\s+"boot/' src tests \
    | grep -vE '^(src/boot/|tests/boot/|tests/cloud/cloud_setup_test\.cpp:)' || true)"

if [ "$status" -eq 0 ]; then echo "check-layers: ok"; fi
exit "$status"
