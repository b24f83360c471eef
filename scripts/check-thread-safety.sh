#!/usr/bin/env bash
# Runs clang's thread-safety analysis over every translation unit that includes the annotations
# (engine/thread_annotations.h, directly or through other headers), with the flags the build
# gives each one, and fails on any finding. First it makes sure the analysis still rejects the
# faults in tests/sanitizers/thread_safety_fault.cpp, so a check that has stopped analysing fails
# too. The compile commands come from a clang configure in build-thread-safety/ (nothing is built).
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${CLANGXX:-clang++}
build=build-thread-safety
fixture=tests/sanitizers/thread_safety_fault.cpp
analysis=(-fsyntax-only -Wthread-safety -Werror)

fail() {
  echo "check-thread-safety: $*" >&2
  exit 1
}

# With the fuzzers, which only a clang build holds: they reach the listener's annotated headers.
cmake --preset thread-safety -DCMAKE_CXX_COMPILER="$cxx" -DTOBBLE_FUZZ=ON >/dev/null

# The headers that bring the annotations in, grown until no other header includes one of them;
# matched by file name, so a header named like one of them is checked too rather than missed.
roots=(src tests app bench tools)
names=(thread_annotations.h)
while :; do
  alternatives=$(printf '%s\n' "${names[@]}" | sed 's/[.]/[.]/g' | paste -sd'|')
  mapfile -t grown < <({
    printf '%s\n' "${names[@]}"
    grep -rlE --include='*.h' "^\s*#\s*include\s+\"([^\"]*/)?($alternatives)\"" "${roots[@]}" |
      xargs -r -n1 basename
  } | sort -u)
  [ "${#grown[@]}" -eq "${#names[@]}" ] && break
  names=("${grown[@]}")
done
mapfile -t units < <(grep -rlE --include='*.cpp' --include='*.cc' \
  "^\s*#\s*include\s+\"([^\"]*/)?($alternatives)\"" "${roots[@]}" | grep -vxF "$fixture" | sort)
[ "${#units[@]}" -gt 0 ] || fail "no translation unit includes the annotations"

# One response file per unit: its compile command without the compiler, -c and -o. The fixture's
# takes the first unit's flags.
rsp="$build/thread-safety"
rm -rf "$rsp" && mkdir -p "$rsp"
python3 - "$build/compile_commands.json" "$rsp" "$fixture" "${units[@]}" <<'EOF'
import json, os, shlex, sys

database, out, fixture, units = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
commands = {}
for entry in json.load(open(database)):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    flags, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c" and os.path.realpath(os.path.join(entry["directory"], arg)) != path:
            flags.append(arg)
    commands.setdefault(path, []).append(flags)  # a file two targets build is checked twice
missing = [u for u in units if os.path.realpath(u) not in commands]
if missing:
    sys.exit("check-thread-safety: no build target compiles " + ", ".join(missing))

def write(name, flags, source):
    with open(os.path.join(out, name), "w") as f:
        for arg in flags + [source]:
            f.write('"' + arg.replace("\\", "\\\\").replace('"', '\\"') + '"\n')

count = 0
for unit in units:
    for flags in commands[os.path.realpath(unit)]:
        write(f"{count}.rsp", flags, unit)
        count += 1
write("fixture.rsp", commands[os.path.realpath(units[0])][0], fixture)
EOF

# The fixture, with the flags of the first unit: every line marked "rejected" must be reported by
# the analysis, and nothing else may be.
want=$(grep -n '// rejected' "$fixture" | cut -d: -f1 | sort -n | paste -sd' ')
[ -n "$want" ] || fail "$fixture marks no line as rejected"
if out=$("$cxx" @"$rsp/fixture.rsp" "${analysis[@]}" 2>&1); then
  fail "the analysis accepted $fixture; it no longer checks anything"
fi
finding='\[-Werror,-Wthread-safety[a-z-]*\]$'
got=$(echo "$out" | sed -nE "s|^$fixture:([0-9]+):[0-9]+: error: .*$finding|\1|p" | sort -nu |
  paste -sd' ')
others=$(echo "$out" | grep -E ': (fatal )?error: ' | grep -vE "$finding" || true)
if [ "$got" != "$want" ] || [ -n "$others" ]; then
  echo "$out" >&2
  fail "$fixture: expected thread-safety findings on lines $want, got them on lines ${got:-none}"
fi

# The real units, in parallel; each unit's findings are printed together.
export cxx rsp
if ! find "$rsp" -name '[0-9]*.rsp' -printf '%f\n' | sed 's/[.]rsp$//' |
  xargs -P"${TOBBLE_JOBS:-$(nproc)}" -I{} bash -c \
    '"$cxx" @"$rsp/$1.rsp" "${@:2}" >"$rsp/$1.log" 2>&1 || { cat "$rsp/$1.log"; exit 1; }' \
    _ {} "${analysis[@]}"; then
  fail "the analysis reports the findings above"
fi
echo "check-thread-safety: ${#units[@]} translation units pass and $fixture is rejected"
