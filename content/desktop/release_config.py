#!/usr/bin/env python3
"""Writes the configuration of an installed (release) build from the development one.

usage: release_config.py SETTINGS SCENES_DIR OUTPUT_DIR
The settings file's developmentBuild becomes false and every scene's GameController targets
release; everything else is copied as it is.
"""
import json
import pathlib
import sys


def main():
    settings_file, scenes_dir, out_dir = (pathlib.Path(a) for a in sys.argv[1:4])
    settings = json.loads(settings_file.read_text(encoding="utf-8"))
    settings["developmentBuild"] = False
    (out_dir / "scenes").mkdir(parents=True, exist_ok=True)
    (out_dir / "settings.json").write_text(
        json.dumps(settings, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    for scene_file in sorted(scenes_dir.glob("*.json")):
        scene = json.loads(scene_file.read_text(encoding="utf-8"))
        targets = 0
        for obj in scene.get("objects", []):
            for component in obj.get("components", []):
                if component.get("type") == "GameController":
                    component["Target"] = "release"
                    targets += 1
        if scene_file.name == "start.json" and targets != 1:
            sys.exit(f"{scene_file}: expected one GameController, found {targets}")
        (out_dir / "scenes" / scene_file.name).write_text(
            json.dumps(scene, ensure_ascii=False) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
