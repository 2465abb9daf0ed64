#!/usr/bin/env python3
"""Writes res/color.par, the sample colour tables the package installs.

Each table is a title line "Color Table N: name" and 256 lines "red green blue",
one per level, made by straight lines between a few fixed colours."""
import pathlib

TABLES = [
    ("grey to copper", [(0, (0, 0, 0)), (96, (92, 88, 86)), (176, (196, 118, 66)), (255, (255, 214, 170))]),
    ("hot", [(0, (0, 0, 0)), (96, (230, 0, 0)), (176, (255, 220, 0)), (255, (255, 255, 255))]),
    ("blue white red", [(0, (33, 60, 150)), (128, (247, 247, 247)), (255, (178, 24, 43))]),
]


def ramp(stops):
    for level in range(256):
        for (a, ca), (b, cb) in zip(stops, stops[1:]):
            if a <= level <= b:
                t = (level - a) / (b - a)
                yield tuple(round(x + (y - x) * t) for x, y in zip(ca, cb))
                break


lines = ["Sample colour tables for Dozaru: a title line, then one line of red green blue per level.",
         "Copy this file to ~/.config/dozaru/color.par to change or add tables.", ""]
for number, (name, stops) in enumerate(TABLES, start=1):
    lines.append(f"Color Table {number}: {name}")
    lines.extend(" ".join(str(c) for c in colour) for colour in ramp(stops))
    lines.append("")
pathlib.Path(__file__).with_name("color.par").write_text("\n".join(lines))
