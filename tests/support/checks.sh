# Sourced by the shell-script suites: failures are counted rather than ending the script at the
# first, and a temporary work folder is removed at exit once the processes in `pids` are stopped.
failures=0
pids=()
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Ends the script: status 1 with the count when a check failed, else prints MESSAGE.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1"
}
# The web view's helper processes may still be writing their caches for a moment after the
# shell has ended, so removing the folder is retried.
remove_work() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for _ in $(seq 50); do rm -rf "$work" 2>/dev/null && return; sleep 0.1; done
  true
}
make_work() {
  work=$(mktemp -d)
  trap remove_work EXIT
}
