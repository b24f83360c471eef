#!/usr/bin/env bash
# The dialogs as a screen reader finds them on the AT-SPI bus of a private session: each has
# the role of a dialog, its title as its name, its message and error code as its description,
# and its default button labelled and focused, in the dialog's language. Start-up failures on
# this computer say so rather than blaming the internet connection.
# usage: dialog_a11y_test.sh TOBBLE PACKAGED_DIR CONFIG_DIR TEXTS_JSON
set -euo pipefail
source "$(dirname "$0")/desktop_session.sh" "$@"
texts=$4
export GTK_A11Y=atspi
# The Debian package puts pyatspi where the system's Python finds it, which another python3
# earlier on the PATH may not.
atspi_python=
for py in python3 /usr/bin/python3; do
  if "$py" -c 'import pyatspi' 2>/dev/null; then
    atspi_python=$py
    break
  fi
done
[ -n "$atspi_python" ] || { fail "no Python with pyatspi (python3-pyatspi)"; finish ""; }

# The bus's registry of applications answers. Its start is started by the first question; on a
# loaded machine it can hang until the bus gives up on it (two minutes) and starts another.
registry_answers() {  # SECONDS
  local deadline=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if "$atspi_python" -c 'import pyatspi; pyatspi.Registry.getDesktop(0).childCount' \
      2>&1 | grep -q "Couldn't get application list"; then
      sleep 1
    else
      return 0
    fi
  done
  return 1
}
registry_answers 150 || { fail "the accessibility registry never answered"; finish ""; }

# KIND:CODE LOCALE TEXT_KEY LABEL: the dialog's tree against the language's texts file (TEXT_KEY)
check_dialog() {
  local dialog=$1 locale=$2 key=$3 label=$4 name tree attempt
  name="a11y-$(echo "$dialog-$locale" | tr -c 'A-Za-z0-9\n' '-')"
  for attempt in 1 2; do
    run_shell "$name" --show-dialog "$dialog" --locale "$locale"
    local p=$pid
    if tree=$("$atspi_python" "$(dirname "$0")/a11y_tree.py" "$app_id" 30 2>"$work/$name/a11y.err"); then
      break
    fi
    kill -TERM "$p" 2>/dev/null || true
    ended_with "$p" 10
    # A registry that stopped answering is no fault of the dialog's: once it answers again the
    # case runs once more.
    if [ "$attempt" = 1 ] && grep -q "Couldn't get application list" "$work/$name/a11y.err" &&
      registry_answers 150; then
      echo "$dialog ($locale): the registry did not answer; once more"
      continue
    fi
    fail "$dialog ($locale): no accessible dialog: $(cat "$work/$name/a11y.err")"
    return
  done
  echo "$dialog ($locale): $tree"
  python3 - "$texts" "$locale" "$key" "$label" "$tree" <<'PY' || fail "$dialog ($locale): the tree does not say what the dialog shows"
import json, sys
texts, locale, key, label, tree = sys.argv[1:]
words = json.load(open(f"{texts}/{locale}.json", encoding="utf-8"))
tree = json.loads(tree)
lines = words[key]
ok = True
def check(what, good):
    global ok
    if not good:
        print("  wrong:", what, file=sys.stderr)
        ok = False
check("role " + tree["role"], tree["role"] in ("alert", "dialog"))
check("name " + tree["name"], tree["name"] == lines[0])
for line in lines[1:]:
    check("description lacks " + line, line in tree["description"])
check("code label " + label, (label in tree["description"]) if label else "ERROR" not in tree["description"])
buttons = tree["buttons"]
check("buttons " + str(buttons), len(buttons) == 1 and buttons[0]["name"] == words[key + "_button"])
check("the button has no focus", bool(buttons) and buttons[0]["focused"])
sys.exit(0 if ok else 1)
PY
  kill -TERM "$p"
  ended_with "$p" 10
  [ "$status" = 0 ] || fail "$dialog: SIGTERM ended the preview with '$status'"
}

check_dialog Network:52 en-us network "ERROR：0052"
check_dialog Network:52 ko-kr network "ERROR：0052"
check_dialog Maintenance ja-jp maintenance ""
check_dialog InitializeError:303 en-us startup "ERROR：0303"
check_dialog InitializeError:207 vi-vn startup "ERROR：0207"
check_dialog InitializeError:301 en-us network "ERROR：0301"

finish "all accessible dialog checks passed"
