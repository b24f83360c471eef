#!/usr/bin/env python3
"""Renders the splash, loading and dialog pictures of every language that has a texts file.

usage: generate.py TEXTS_DIR TEMPLATE_DIR OUTPUT_DIR LOGO
TEXTS_DIR holds one <language tag>.json per language (en-us.json is required: languages without
texts of their own are shown the English pictures). Writes OUTPUT_DIR/<tag>/<picture>.png and
<picture>@2x.png with rsvg-convert; the SVG sources are kept next to them for inspection. LOGO is
the brand's word on the splash. Beside each picture, <picture>.txt holds the words it shows (its
first line, then the rest as one line), which screen readers are given in its place.
"""
import json
import pathlib
import subprocess
import sys
from xml.sax.saxutils import escape

DIALOGS = {  # picture prefix: (header colour, icon)
    "version": ("#27ae60", "\u2191"),
    "network": ("#f0932b", "!"),
    "maintenance": ("#4a90e2", "\u2605"),
    "newlogin": ("#9b59b6", "?"),
    "startup": ("#c0392b", "!"),  # a start-up failure on this computer, not the network's
}


REQUIRED = ["font", "splash", "loading"] + [
    key for name in DIALOGS for key in (name, name + "_button")]


def fill(template, **values):
    out = template
    for key, value in values.items():
        out = out.replace("{" + key + "}", value)
    return out


def em_width(text):
    # A rough width in ems: East Asian characters are square, the rest about half as wide.
    return sum(1.0 if ord(ch) > 0x2E80 else 0.56 for ch in text)


def fitted_size(text, largest, room):
    return str(int(min(largest, room / max(em_width(text), 1.0))))


def message_lines(lines, font):
    # The first entry is the title; the rest is the message, one text element per line.
    out = []
    for i, line in enumerate(lines[1:]):
        out.append(
            f'<text x="280" y="{136 + i * 38}" font-family="{escape(font)}" '
            f'font-size="{fitted_size(line, 24, 500)}" '
            f'fill="#4a3f35" text-anchor="middle">{escape(line)}</text>')
    return "\n  ".join(out)


def spaceless(ch):
    # Chinese and Japanese run on without spaces (Korean, like the rest, has them).
    c = ord(ch)
    return 0x3000 <= c <= 0x30FF or 0x4E00 <= c <= 0x9FFF or 0xFF00 <= c <= 0xFFEF


def join_lines(lines):
    # Lines broken for the picture make one sentence again.
    out = ""
    for line in lines:
        if out and not spaceless(out[-1]):
            out += " "
        out += line
    return out


def write_words(png_path, lines):
    words = [lines[0]] + ([join_lines(lines[1:])] if len(lines) > 1 else [])
    png_path.with_suffix(".txt").write_text("\n".join(words) + "\n", encoding="utf-8")


def render(svg_text, svg_path, png_path):
    # The picture and its double-size copy (name@2x.png), which windows of scale 2 draw.
    svg_path.write_text(svg_text, encoding="utf-8")
    subprocess.run(["rsvg-convert", "-o", str(png_path), str(svg_path)], check=True)
    double = png_path.with_name(png_path.stem + "@2x" + png_path.suffix)
    subprocess.run(["rsvg-convert", "-z", "2", "-o", str(double), str(svg_path)], check=True)


def main():
    texts_dir, template_dir, out_dir = (pathlib.Path(a) for a in sys.argv[1:4])
    logo = sys.argv[4]
    templates = {p.stem: p.read_text(encoding="utf-8") for p in template_dir.glob("*.svg")}
    files = sorted(texts_dir.glob("*.json"))
    if texts_dir / "en-us.json" not in files:
        sys.exit(f"{texts_dir}: en-us.json is missing; it is every other language's fallback")
    for texts_file in files:
        words = json.loads(texts_file.read_text(encoding="utf-8"))
        missing = [key for key in REQUIRED if key not in words]
        if missing:
            sys.exit(f"{texts_file}: missing {', '.join(missing)}")
        font = words["font"]
        folder = out_dir / texts_file.stem
        folder.mkdir(parents=True, exist_ok=True)
        render(fill(templates["splash"], font=escape(font), tagline=escape(words["splash"]),
                    logo=escape(logo)),
               folder / "splash.svg", folder / "splash.png")
        write_words(folder / "splash.png", [words["splash"]])
        render(fill(templates["loading"], font=escape(font), line1=escape(words["loading"][0]),
                    line2=escape(words["loading"][1])),
               folder / "loading.svg", folder / "loading.png")
        write_words(folder / "loading.png", words["loading"])
        for name, (colour, icon) in DIALOGS.items():
            lines = words[name]
            render(fill(templates["card"], color=colour, icon=escape(icon), font=escape(font),
                        title=escape(lines[0]), title_size=fitted_size(lines[0], 32, 420),
                        lines=message_lines(lines, font)),
                   folder / f"{name}_title.svg", folder / f"{name}_title.png")
            write_words(folder / f"{name}_title.png", lines)
            label = words[name + "_button"]
            size = fitted_size(label, 30, 200)
            render(fill(templates["button"], color=colour, font=escape(font), size=size,
                        label=escape(label)),
                   folder / f"{name}_button.svg", folder / f"{name}_button.png")
            write_words(folder / f"{name}_button.png", [label])
    return 0


if __name__ == "__main__":
    sys.exit(main())
