#!/usr/bin/env python3
"""Writes the files a build and its install take from the brand file.

usage: brand_files.py BRAND config OUT_DIR [--release]
       brand_files.py BRAND desktop OUT_FILE
       brand_files.py BRAND metainfo OUT_FILE
       brand_files.py BRAND copyright OUT_FILE
       brand_files.py BRAND changelog PACKAGE OUT_FILE
       brand_files.py BRAND description player|devtools   (printed)
       brand_files.py BRAND man player|devserver|pack SECTION OUT_FILE COMMAND...
man: a gzipped manual page around what COMMAND --help prints.
config: the shell's configuration (settings and scenes from the brand's content), with the
brand's version, id, window title and port. --release makes it an installed build's: not a
development build, every scene's GameController on the release target, and every target's
servers the brand's release servers.
"""
import datetime
import email.utils
import gzip
import json
import pathlib
import subprocess
import sys
import textwrap
from xml.sax.saxutils import escape, quoteattr


def load_brand(path):
    brand = json.loads(path.read_text(encoding="utf-8"))
    brand["_dir"] = path.parent
    return brand


def brand_path(brand, relative):
    return (brand["_dir"] / relative).resolve()


def rows(value):
    return [{"Key": key, "Value": value} for key in ("develop", "stage", "release", "devcont")]


def write_config(brand, out_dir, release):
    content = brand["content"]
    settings = json.loads(brand_path(brand, content["settings"]).read_text(encoding="utf-8"))
    settings["appVersion"] = brand["version"]
    settings["packageId"] = brand["id"]
    settings["windowTitle"] = brand["windowTitle"]
    if release:
        settings["developmentBuild"] = False
        settings.setdefault("cloud", {})["url"] = brand["release"]["cloudUrl"]
    (out_dir / "scenes").mkdir(parents=True, exist_ok=True)
    write_if_changed(out_dir / "settings.json",
                     json.dumps(settings, ensure_ascii=False, indent=2) + "\n")
    scenes_dir = brand_path(brand, content["scenes"])
    for scene_file in sorted(scenes_dir.glob("*.json")):
        scene = json.loads(scene_file.read_text(encoding="utf-8"))
        targets = 0
        for obj in scene.get("objects", []):
            for component in obj.get("components", []):
                if component.get("type") == "HTTPServer":
                    component["port"] = brand["port"]
                if component.get("type") == "GameController" and release:
                    component["Target"] = "release"
                    component["ApiURL"] = rows(brand["release"]["apiUrl"])
                    component["AppURL"] = rows(brand["release"]["appUrl"])
                    targets += 1
        if release and scene_file.name == "start.json" and targets != 1:
            sys.exit(f"{scene_file}: expected one GameController, found {targets}")
        write_if_changed(out_dir / "scenes" / scene_file.name,
                         json.dumps(scene, ensure_ascii=False) + "\n")


def write_if_changed(path, text):
    # Unchanged files keep their time, so what depends on them is not made again.
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.write_text(text, encoding="utf-8")


def desktop_entry(brand):
    d = brand["desktop"]
    lines = [
        "[Desktop Entry]",
        "Type=Application",
        "Version=1.4",
        f"Name={brand['name']}",
        f"GenericName={d['genericName']}",
        f"Comment={d['comment']}",
        f"Exec={brand['program']}",
        f"Icon={brand['id']}",
        "Terminal=false",
        "Categories=" + "".join(c + ";" for c in d["categories"]),
        "Keywords=" + "".join(k + ";" for k in d["keywords"]),
        "StartupNotify=true",
        f"StartupWMClass={brand['id']}",
    ]
    return "\n".join(lines) + "\n"


def metainfo(brand):
    m = brand["metainfo"]
    paragraphs = "\n".join(f"    <p>{escape(p)}</p>" for p in m["description"])
    categories = "\n".join(f"    <category>{escape(c)}</category>"
                           for c in brand["desktop"]["categories"])
    oars = "\n".join(f"    <content_attribute id={quoteattr(k)}>{escape(v)}</content_attribute>"
                     for k, v in sorted(m.get("oars", {}).items()))
    rating = (f'  <content_rating type="oars-1.1">\n{oars}\n  </content_rating>' if oars
              else '  <content_rating type="oars-1.1"/>')
    shots = []
    for i, shot in enumerate(m.get("screenshots", [])):
        kind = ' type="default"' if i == 0 else ""
        shots.append(f"    <screenshot{kind}>\n"
                     f"      <caption>{escape(shot['caption'])}</caption>\n"
                     f"      <image>{escape(shot['url'])}</image>\n"
                     f"    </screenshot>")
    screenshots = ("  <screenshots>\n" + "\n".join(shots) + "\n  </screenshots>\n") if shots else ""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>{escape(brand['id'])}</id>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>{escape(brand['licence'])}</project_license>
  <name>{escape(brand['name'])}</name>
  <summary>{escape(m['summary'])}</summary>
  <description>
{paragraphs}
  </description>
  <launchable type="desktop-id">{escape(brand['id'])}.desktop</launchable>
  <developer_name>{escape(brand['developer'])}</developer_name>
  <url type="homepage">{escape(brand['homepage'])}</url>
  <categories>
{categories}
  </categories>
{rating}
{screenshots}  <provides>
    <binary>{escape(brand['program'])}</binary>
  </provides>
  <releases>
    <release version="{escape(brand['version'])}" date="{escape(brand['releaseDate'])}"/>
  </releases>
</component>
"""


def copyright_file(brand):
    # Debian's machine-readable form; the licence text's lines indented, empty ones as " .".
    text = "\n".join(" " + line if line else " ." for line in brand["licenceText"].splitlines())
    return (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        f"Upstream-Name: {brand['name']}\n"
        f"Upstream-Contact: {brand['maintainer']}\n"
        f"Source: {brand['homepage']}\n"
        "\n"
        "Files: *\n"
        f"Copyright: {brand['copyright']}\n"
        f"License: {brand['licence']}\n"
        f"{text}\n")


def changelog(brand, package):
    date = datetime.datetime.strptime(brand["releaseDate"], "%Y-%m-%d").replace(
        hour=12, tzinfo=datetime.timezone.utc)
    changes = brand.get("changes") or [f"Release {brand['version']}."]
    items = "\n".join(f"  * {c}" for c in changes)
    return (f"{package} ({brand['version']}) stable; urgency=medium\n\n{items}\n\n"
            f" -- {brand['maintainer']}  {email.utils.format_datetime(date)}\n")


def description(brand, which):
    # Summary line, then paragraphs wrapped to 79 columns with a "." line between them.
    p = brand["package"]
    summary, paragraphs = ((p["summary"], p["description"]) if which == "player" else
                           (p["devtoolsSummary"], p["devtoolsDescription"]))
    wrapped = ["\n".join(textwrap.wrap(text, 78)) for text in paragraphs]
    return summary + "\n" + "\n.\n".join(wrapped)


MAN_PAGES = {  # which: (program suffix, summary)
    "player": ("", None),
    "devserver": ("-devserver", "the development game server and content server of {name}"),
    "pack": ("-pack", "the audio bundle packer of {name}"),
}


def roff(text):
    # Backslashes and lines that would read as requests, made plain text.
    out = []
    for line in text.replace("\\", "\\e").splitlines():
        out.append("\\&" + line if line.startswith((".", "'")) else line)
    return "\n".join(out)


def man_page(brand, which, section, command):
    suffix, summary = MAN_PAGES[which]
    name = brand["program"] + suffix
    summary = (summary or brand["metainfo"]["summary"]).format(name=brand["name"])
    help_text = subprocess.run(command + ["--help"], check=True, capture_output=True,
                               text=True).stdout
    # The packer names itself by the shell's default name; the page names the brand's program.
    help_text = help_text.replace("tobble-pack", name) if which == "pack" else help_text
    homepage = brand["homepage"]
    return (f'.TH {name.upper()} {section} {brand["releaseDate"]} "{brand["name"]} '
            f'{brand["version"]}"\n'
            f".SH NAME\n{name} \\- {roff(summary)}\n"
            f".SH SYNOPSIS\n.nf\n{roff(help_text)}\n.fi\n"
            f".SH SEE ALSO\n{roff(homepage)}\n")


def main():
    brand = load_brand(pathlib.Path(sys.argv[1]))
    what, args = sys.argv[2], sys.argv[3:]
    if what == "config":
        write_config(brand, pathlib.Path(args[0]), "--release" in args[1:])
    elif what == "desktop":
        write_if_changed(pathlib.Path(args[0]), desktop_entry(brand))
    elif what == "metainfo":
        write_if_changed(pathlib.Path(args[0]), metainfo(brand))
    elif what == "copyright":
        write_if_changed(pathlib.Path(args[0]), copyright_file(brand))
    elif what == "changelog":
        out = pathlib.Path(args[1])
        # mtime 0 and no name inside: the same brand gives the same bytes.
        out.write_bytes(gzip.compress(changelog(brand, args[0]).encode("utf-8"), 9, mtime=0))
    elif what == "man":
        text = man_page(brand, args[0], args[1], args[3:])
        pathlib.Path(args[2]).write_bytes(gzip.compress(text.encode("utf-8"), 9, mtime=0))
    elif what == "description":
        print(description(brand, args[0]))
    else:
        sys.exit(f"unknown request {what}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
