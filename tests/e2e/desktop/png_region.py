#!/usr/bin/env python3
"""Pixels of a region of a PNG screenshot (8-bit RGB or RGBA, as GTK writes them).

usage: png_region.py PNG X Y W H QUESTION [ARG]
  mean              the mean red, green and blue of the region, "r g b"
  darkest           the lowest luminance in the region (0-255)
  count RRGGBB TOL  how many pixels lie within TOL of colour RRGGBB on every channel
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and not interlace, "unexpected PNG kind"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(cur)
        prev = cur
    return width, height, channels, rows


def main():
    path, x, y, w, h, question = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    width, height, channels, rows = read_png(path)
    pixels = [tuple(rows[j][i * channels:i * channels + 3])
              for j in range(y, min(y + h, height)) for i in range(x, min(x + w, width))]
    if question == "mean":
        print(" ".join(str(round(sum(p[k] for p in pixels) / len(pixels))) for k in range(3)))
    elif question == "darkest":
        print(round(min(0.299 * r + 0.587 * g + 0.114 * b for r, g, b in pixels)))
    elif question == "count":
        want = tuple(int(sys.argv[7][k:k + 2], 16) for k in (0, 2, 4))
        tol = int(sys.argv[8])
        print(sum(all(abs(p[k] - want[k]) <= tol for k in range(3)) for p in pixels))
    return 0


if __name__ == "__main__":
    sys.exit(main())
