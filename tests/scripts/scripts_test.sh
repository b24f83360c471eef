#!/usr/bin/env bash
# The scripts the README names, each run as a user runs it.
# usage: scripts_test.sh SOURCE_DIR DEVSERVER
set -uo pipefail
src=$1
devserver=$2
source "$src/tests/support/checks.sh"
make_work

echo "== demo.sh: argument errors end at once with the usage"
# Each row: expected text | environment | arguments. Nothing is installed or built before the
# arguments are checked, so each ends within the timeout.
demo_cases=(
  "--keep needs the folder|-|--keep"
  "--keep needs the folder|-|--offline --keep"
  "--keep needs the folder|-|--keep --offline"
  "--keep needs the folder|-|--keep "
  "TOBBLE_DEVSERVER_PORT must be a port number, not 'x1'|TOBBLE_DEVSERVER_PORT=x1|"
  "TOBBLE_DEVSERVER_PORT must be a port number, not '70000'|TOBBLE_DEVSERVER_PORT=70000|"
)
for row in "${demo_cases[@]}"; do
  IFS='|' read -r want env args <<<"$row"
  [ "$env" = - ] && env=
  read -ra argv <<<"$args"
  [ "$args" = "--keep " ] && argv=(--keep "")
  out=$(env $env timeout 20 bash "$src/scripts/demo.sh" "${argv[@]}" 2>&1)
  status=$?
  [ "$status" -eq 2 ] || fail "demo.sh $args ($env): status $status, not 2: $out"
  grep -qF -- "$want" <<<"$out" || fail "demo.sh $args ($env) does not say '$want': $out"
  grep -q "^usage: bash scripts/demo.sh" <<<"$out" || fail "demo.sh $args ($env) prints no usage"
  ! grep -q "unbound variable" <<<"$out" || fail "demo.sh $args: $out"
done

echo "== the demo's development server on a taken port names the port and the variable"
source "$src/scripts/lib/start-devserver.sh"
mkdir "$work/first" "$work/second"
if start_devserver "$devserver" 0 "$work/first/log" --db "$work/first/users.db"; then
  pids+=("$server_pid")
  taken=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$work/first/log")
  if start_devserver "$devserver" "$taken" "$work/second/log" --db "$work/second/users.db" \
    2>"$work/second/err"; then
    pids+=("$server_pid")
    fail "a second development server started on the taken port $taken"
  fi
  grep -q "port $taken is taken" "$work/second/err" ||
    fail "the taken port is not named: $(cat "$work/second/err")"
  grep -q "TOBBLE_DEVSERVER_PORT=" "$work/second/err" ||
    fail "the variable that moves the port is not named: $(cat "$work/second/err")"
else
  fail "the development server did not start on a free port"
fi

echo "== the Debian mirror is the one apt's sources name"
# Each row: expected mirror (or "none") | files, "NAME=TEXT" with \n for new lines, split on ";".
mirror_cases=(
  'http://m.test/debian|sources.list.d/debian.sources=Types: deb\n# a comment inside\nURIs: http://m.test/debian\nSuites: bookworm bookworm-updates\nComponents: main'
  'http://m.test/debian|sources.list=# deb http://old.test/debian bookworm main\ndeb [arch=amd64 signed-by=/k.gpg] http://m.test/debian/ bookworm main contrib'
  'http://m.test/debian|sources.list=deb http://sec.test/debian-security bookworm-security main\ndeb-src http://src.test/debian bookworm main\ndeb http://m.test/debian bookworm main'
  'http://m.test/debian|sources.list.d/a.sources=Types: deb\nURIs: https://third.test/node\nSuites: nodistro\nComponents: main;sources.list.d/b.sources=Types: deb\nURIs: http://m.test/debian\nSuites: bookworm\nComponents: main'
  'http://m.test/debian|sources.list.d/a.sources=Enabled: no\nTypes: deb\nURIs: http://off.test/debian\nSuites: bookworm\n\nTypes: deb-src deb\nURIs:\n http://m.test/debian\nSuites: bookworm'
  'http://later.test/debian|sources.list=deb http://m.test/debian trixie main\ndeb http://later.test/debian bookworm main'
  'http://m.test/debian|sources.list=deb http://m.test/debian trixie main'
  'file:/srv/mirror|sources.list=deb file:/srv/mirror bookworm main'
  'none|sources.list=deb cdrom:[Debian 12]/ bookworm main'
  'none|sources.list.d/a.sources=Types: deb\nURIs: https://third.test/node\nSuites: nodistro'
  'none|sources.list.d/a.list.disabled=deb http://m.test/debian bookworm main'
)
n=0
for row in "${mirror_cases[@]}"; do
  n=$((n + 1))
  want=${row%%|*}
  apt="$work/apt$n"
  mkdir -p "$apt/sources.list.d"
  IFS=';' read -ra files <<<"${row#*|}"
  for f in "${files[@]}"; do printf '%b\n' "${f#*=}" >"$apt/${f%%=*}"; done
  got=$(bash "$src/scripts/debian-mirror.sh" "$apt" 2>"$work/mirror-err") || got=none
  [ "$got" = "$want" ] || fail "case $n: mirror '$got', not '$want'"
  if [ "$want" = none ]; then
    grep -q TOBBLE_DEBIAN_MIRROR "$work/mirror-err" || fail "case $n: no hint at TOBBLE_DEBIAN_MIRROR"
  fi
done

echo "== the format check in a source tarball (no .git)"
# The tracked files as they are now, as a tarball of them unpacks.
if git -C "$src" rev-parse HEAD >/dev/null 2>&1; then
  mkdir "$work/tarball"
  git -C "$src" ls-files -z | (cd "$src" && tar --null -T - -cf - --ignore-failed-read 2>/dev/null) |
    tar -x -C "$work/tarball"
  mkdir -p "$work/tarball/build/x" "$work/tarball/.hidden"
  echo 'int  bad ;' >"$work/tarball/build/x/generated.cpp"
  echo 'int  bad ;' >"$work/tarball/.hidden/generated.cpp"
  git -C "$src" ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' | LC_ALL=C sort \
    >"$work/git-list"
  bash "$work/tarball/scripts/check-format.sh" --list >"$work/find-list" ||
    fail "check-format.sh --list fails without .git"
  [ -s "$work/git-list" ] || fail "git lists no C or C++ files"
  diff "$work/git-list" "$work/find-list" >"$work/list-diff" ||
    fail "without .git other files are checked: $(head -5 "$work/list-diff")"
  # Every file there matches but one: the check fails naming only that one.
  echo 'int  bad ;' >"$work/tarball/src/badly_formatted.cpp"
  if bash "$work/tarball/scripts/check-format.sh" >"$work/format-out" 2>&1; then
    fail "check-format.sh passes a badly formatted file in the tarball"
  fi
  grep -q "^check-format: 1 of [0-9]* files do not match" "$work/format-out" &&
    grep -q "^  src/badly_formatted.cpp$" "$work/format-out" ||
    fail "check-format.sh in the tarball: $(head -5 "$work/format-out")"
else
  echo "(the source is not a git clone: the tarball case is skipped)"
fi

finish "the scripts behave"
