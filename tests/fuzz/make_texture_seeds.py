#!/usr/bin/env python3
"""Writes the PNG and SGI seeds of the texture_file fuzz target: tiny valid
pictures of 6 by 4 pixels (PNG in RGBA, RGB, grey and palette colour; SGI
plain and run-length coded, 8 and 16 bits a channel). The JPEG seeds beside
them were written by libjpeg at quality 90, baseline and progressive.

    python3 tests/fuzz/make_texture_seeds.py tests/fuzz/corpus/texture_file
"""
import os
import struct
import sys
import zlib

W, H = 6, 4


def value(x, y, c):
    return (x * 40 + y * 25 + c * 70) % 256


def png(colour_type, channels, palette=None):
    def chunk(name, body):
        return struct.pack(">I", len(body)) + name + body + struct.pack(">I", zlib.crc32(name + body))

    raw = b""
    for y in range(H):
        if palette:
            raw += b"\0" + bytes((x + y) % 4 for x in range(W))
        else:
            raw += b"\0" + bytes(value(x, y, c) for x in range(W) for c in range(channels))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", bytes(palette)) + chunk(b"tRNS", bytes((255, 128, 0, 255)))
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def sgi(channels, bpc, coded):
    head = struct.pack(">HBBHHHH", 474, 1 if coded else 0, bpc, 3, W, H, channels)
    head += b"\0" * (512 - len(head))
    rows = []
    for c in range(channels):
        for y in range(H):
            rows.append([value(x, y, c) for x in range(W)])

    def word(v):
        return struct.pack(">H" if bpc == 2 else ">B", v)

    if not coded:
        return head + b"".join(word(v * 257 if bpc == 2 else v) for row in rows for v in row)
    data = []
    for row in rows:
        # A run of two of the first value, then the rest given whole.
        d = word(2) + word(row[0] * 257 if bpc == 2 else row[0])
        d += word(0x80 | (W - 2)) + b"".join(word(v * 257 if bpc == 2 else v) for v in row[2:]) + word(0)
        data.append(d)
    at = 512 + 8 * len(rows)
    starts, lengths = [], []
    for d in data:
        starts.append(at)
        lengths.append(len(d))
        at += len(d)
    tables = b"".join(struct.pack(">I", s) for s in starts) + b"".join(struct.pack(">I", n) for n in lengths)
    return head + tables + b"".join(data)


SEEDS = {
    "rgba.png": png(6, 4), "rgb.png": png(2, 3), "grey.png": png(0, 1),
    "palette.png": png(3, 1, palette=[200, 10, 10, 10, 200, 10, 10, 10, 200, 90, 90, 90]),
    "rgb.sgi": sgi(3, 1, False), "rgba-coded.sgi": sgi(4, 1, True), "grey16-coded.sgi": sgi(1, 2, True),
    "grey-alpha16.sgi": sgi(2, 2, False),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
