#!/usr/bin/env python3
"""Writes the seed corpus of the image_file fuzz target: tiny valid BMP, PCX,
TGA and LBM files, plain and run-length coded, each behind the byte that
picks its format (0 BMP, 1 PCX, 2 TGA, 3 LBM).

    python3 tests/fuzz/make_image_seeds.py tests/fuzz/corpus/image_file
"""
import os
import struct
import sys

W, H = 6, 4
PIXELS = [[(x * 3 + y * 5) % 7 for x in range(W)] for y in range(H)]
PALETTE = [(i * 36 % 256, i * 90 % 256, i * 20 % 256) for i in range(8)]


def bmp8(rle):
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    if rle:
        data = bytearray()
        for row in reversed(PIXELS):
            data += bytes((2, row[0], 1, row[2]))   # runs of two and one
            data += bytes((0, 3, row[3], row[4], row[5], 0))  # three given whole, padded
            data += bytes((0, 0))                   # end of row
        data += bytes((0, 1))
        compression = 1
    else:
        data = b"".join(bytes(row) + b"\0" * ((4 - W % 4) % 4) for row in reversed(PIXELS))
        compression = 0
    offset = 14 + 40 + len(pal)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, compression, len(data), 2835, 2835,
                       len(PALETTE), 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + pal + bytes(data)


def bmp24():
    row_bytes = (W * 3 + 3) // 4 * 4
    data = b""
    for row in reversed(PIXELS):
        line = b"".join(bytes((PALETTE[p][2], PALETTE[p][1], PALETTE[p][0])) for p in row)
        data += line + b"\0" * (row_bytes - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) + info + data


def pcx_runs(values):
    out = bytearray()
    i = 0
    while i < len(values):
        n = 1
        while i + n < len(values) and values[i + n] == values[i] and n < 63:
            n += 1
        if n > 1 or values[i] >= 0xC0:
            out += bytes((0xC0 | n, values[i]))
        else:
            out.append(values[i])
        i += n
    return bytes(out)


def pcx(planes):
    per_line = W + (W & 1)
    head = bytearray(128)
    head[0:4] = bytes((10, 5, 1, 8))
    head[8:12] = struct.pack("<HH", W - 1, H - 1)
    head[65] = planes
    head[66:68] = struct.pack("<H", per_line)
    data = b""
    for row in PIXELS:
        for p in range(planes):
            values = [PALETTE[v][p] if planes == 3 else v for v in row] + [0] * (per_line - W)
            data += pcx_runs(values)
    if planes == 1:
        data += b"\x0c" + b"".join(bytes(c) for c in PALETTE) + b"\0" * (768 - 3 * len(PALETTE))
    return bytes(head) + data


def tga(kind):
    mapped = kind in (1, 9)
    bits = 8 if mapped else 24
    head = struct.pack("<BBBHHBHHHHBB", 0, 1 if mapped else 0, kind, 0,
                       len(PALETTE) if mapped else 0, 24 if mapped else 0, 0, 0, W, H, bits, 0)
    cmap = b"".join(bytes((b, g, r)) for r, g, b in PALETTE) if mapped else b""

    def px(v):
        return bytes((v,)) if mapped else bytes((PALETTE[v][2], PALETTE[v][1], PALETTE[v][0]))

    data = b""
    for row in reversed(PIXELS):
        if kind in (9, 10):
            data += bytes((0x81,)) + px(row[0])               # a run of two
            data += bytes((3,)) + b"".join(px(v) for v in row[2:])  # four given whole
        else:
            data += b"".join(px(v) for v in row)
    return head + cmap + data


def chunk(name, body):
    return name + struct.pack(">I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def lbm(pbm, coded):
    w = 16 if not pbm else W
    planes = 3 if not pbm else 8
    bmhd = struct.pack(">HHhhBBBBHBBhh", w, H, 0, 0, planes, 0, 1 if coded else 0, 0, 0, 10, 11, w, H)
    cmap = b"".join(bytes(c) for c in PALETTE)
    rows = []
    for row in PIXELS:
        full = list(row) + [0] * (w - W)
        if pbm:
            rows.append(bytes(full))
        else:
            for p in range(planes):
                bits = 0
                for x, v in enumerate(full):
                    if v >> p & 1:
                        bits |= 0x8000 >> x
                rows.append(struct.pack(">H", bits))
    body = b""
    for r in rows:
        if coded:
            body += bytes((257 - len(r), r[0])) if r == bytes((r[0],)) * len(r) else bytes((len(r) - 1,)) + r
        else:
            body += r
    form = (b"PBM " if pbm else b"ILBM") + chunk(b"BMHD", bmhd) + chunk(b"CMAP", cmap) + chunk(b"BODY", body)
    return b"FORM" + struct.pack(">I", len(form)) + form


SEEDS = {
    "bmp8": (0, bmp8(False)), "bmp8-rle": (0, bmp8(True)), "bmp24": (0, bmp24()),
    "pcx8": (1, pcx(1)), "pcx24": (1, pcx(3)),
    "tga-mapped": (2, tga(1)), "tga-rgb": (2, tga(2)), "tga-mapped-rle": (2, tga(9)),
    "tga-rgb-rle": (2, tga(10)),
    "ilbm": (3, lbm(False, False)), "ilbm-coded": (3, lbm(False, True)), "pbm-coded": (3, lbm(True, True)),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, (format_byte, data) in SEEDS.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes((format_byte,)) + data)
