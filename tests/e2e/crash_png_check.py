#!/usr/bin/env python3
"""Reads a palette PNG as a decoder does and checks its size.

usage: crash_png_check.py FILE WIDTH HEIGHT

Every chunk's CRC is checked, IHDR must say 8-bit palette colour, PLTE must
hold 1-256 entries, the IDAT data must inflate to one filter byte plus WIDTH
indices per row, and no index may lie beyond the palette.
"""
import struct
import sys
import zlib


def fail(message):
    print(f"{sys.argv[1]}: {message}")
    sys.exit(1)


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    at, chunks, idat, palette = 8, [], b"", b""
    header = None
    while at < len(data):
        if len(data) - at < 12:
            fail(f"truncated chunk at {at}")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            fail(f"bad chunk {kind!r}")
        chunks.append(kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        fail(f"chunk order {chunks}")
    if header != (width, height, 8, 3, 0, 0, 0):
        fail(f"IHDR {header}, expected {width}x{height} 8-bit palette")
    entries = len(palette) // 3
    if len(palette) % 3 or not 1 <= entries <= 256:
        fail(f"PLTE of {len(palette)} bytes")
    raw = zlib.decompress(idat)
    row = width + 1
    if len(raw) != row * height:
        fail(f"image data of {len(raw)} bytes, expected {row * height}")
    for y in range(height):
        line = raw[y * row:(y + 1) * row]
        if line[0] != 0:
            fail(f"row {y}: filter {line[0]}")
        if max(line[1:]) >= entries:
            fail(f"row {y}: index beyond the palette")
    print(f"{path}: {width}x{height}, {entries} colours, {len(data)} bytes")


main()
