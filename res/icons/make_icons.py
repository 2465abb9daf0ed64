#!/usr/bin/env python3
"""Draws the program's icon, a small height map in orange tones, at 16, 32, 48 and 128 pixels.

Run from this folder; it rewrites dozaru-<side>.png.
"""
import math
import struct
import zlib


def png(path, size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        out.write(chunk(b"IEND", b""))


def height(u, v):
    # Two bumps and a ripple: what a scanned surface might look like.
    h = math.exp(-((u - 0.35) ** 2 + (v - 0.4) ** 2) / 0.03)
    h += 0.7 * math.exp(-((u - 0.7) ** 2 + (v - 0.68) ** 2) / 0.02)
    h += 0.12 * math.sin(9 * u + 4 * v)
    return max(0.0, min(1.0, h * 0.85 + 0.1))


def orange(t):
    return (int(255 * min(1, 2 * t)), int(255 * max(0, min(1, 2 * t - 0.45))), int(255 * max(0, 2 * t - 1.2)))


def draw(size):
    pixels = []
    border = max(1, size // 16)
    for y in range(size):
        for x in range(size):
            inside = border <= x < size - border and border <= y < size - border
            if not inside:
                pixels += [60, 40, 20, 255]
                continue
            r, g, b = orange(height((x + 0.5) / size, (y + 0.5) / size))
            pixels += [r, g, b, 255]
    return pixels


for side in (16, 32, 48, 128):
    png(f"dozaru-{side}.png", side, draw(side))
