#!/usr/bin/env python3
"""Prints, as JSON, the accessible dialog that application APP shows on the session's AT-SPI
bus: its role, name, description, buttons (name, focused) and the language. Waits up to
SECONDS for one with a name; status 1 when none came.

usage: a11y_tree.py APP SECONDS
"""
import json
import subprocess
import sys
import time

import pyatspi


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find_dialog(app_name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != app_name:
            continue
        for node in walk(app):
            if node.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and node.name:
                # GTK 4.8 marks a layer of the window visible, not showing.
                if not node.getState().contains(pyatspi.STATE_VISIBLE):
                    continue
                buttons = [{"name": b.name,
                            "focused": b.getState().contains(pyatspi.STATE_FOCUSED)}
                           for b in walk(node) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON]
                return {"role": node.getRoleName(), "name": node.name,
                        "description": node.description, "buttons": buttons}
    return None


def once(app_name):
    try:
        found = find_dialog(app_name)
    except Exception as e:  # an application leaving the bus while it is walked
        print(e, file=sys.stderr)
        return 1
    if not found or not found["buttons"]:
        return 1
    print(json.dumps(found, ensure_ascii=False))
    return 0


def main():
    if sys.argv[1] == "--once":
        return once(sys.argv[2])
    app_name, seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + seconds
    # Each look from a fresh process: a client's view of the bus's applications is made once
    # and only follows later changes while its own main loop runs.
    while True:
        look = subprocess.run([sys.executable, __file__, "--once", app_name],
                              capture_output=True, text=True)
        if look.returncode == 0:
            sys.stdout.write(look.stdout)
            return 0
        if time.monotonic() > deadline:
            print("no accessible dialog of " + app_name + ": " + look.stderr.strip(),
                  file=sys.stderr)
            return 1
        time.sleep(0.3)


if __name__ == "__main__":
    sys.exit(main())
