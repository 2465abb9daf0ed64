"""What the Python tests share: where the command line, the examples and the
real recordings are, and small scan files written on the spot."""

import os
import shutil
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

import dozaru

SOURCE = Path(__file__).resolve().parents[2]
REAL_SCANS = Path(os.environ.get("DOZARU_REAL_SCANS", SOURCE.parent / "shared" / "real-scans"))
REAL_NAMES = [
    "v4.32-height-amplitude-256.007",
    "v5.12-height-amplitude-512.001",
    "v5.31-height-amplitude-512.003",
    "v5.31-height-phase-256.007",
]


def convert_program() -> str:
    program = os.environ.get("DOZARU_CONVERT")
    if not program:
        pytest.skip("DOZARU_CONVERT (the dozaru-convert to compare with) is not set; ctest sets it")
    return program


@pytest.fixture
def cli():
    """Runs dozaru-convert with the words in folder; its completed process."""
    program = convert_program()

    def run(folder, *words, check=True):
        done = subprocess.run([program, *map(str, words)], cwd=folder, capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"dozaru-convert {' '.join(map(str, words))} failed:\n{done.stderr}")
        return done

    return run


@pytest.fixture
def real_scans(tmp_path):
    """Copies of the four real recordings in a folder of the test's own."""
    if not REAL_SCANS.is_dir():
        pytest.skip(f"needs the real scan files in {REAL_SCANS} (the ../shared folder beside the checkout), which is absent")
    folder = tmp_path / "real"
    folder.mkdir()
    for name in REAL_NAMES:
        shutil.copyfile(REAL_SCANS / name, folder / name)
    return folder


def surface(side: int, seed: int) -> np.ndarray:
    """A tilted, bowed surface with bumps and noise, as 16-bit samples."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:side, 0:side] / side
    values = 6000 * x - 4000 * y + 9000 * (x - 0.5) ** 2 + rng.normal(0, 300, (side, side))
    for _ in range(5):
        cx, cy = rng.uniform(0.1, 0.9, 2)
        values += 8000 * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / 0.002)
    values += rng.normal(0, 500, (side, 1))  # row offsets
    return np.clip(values, -32768, 32767).astype("<i2")


def write_scan(path, side=64, images=1, z_scale=150.0, seed=1, scan_size="5000 nm", samples=None, bytes_per_pixel=2):
    """A scan file in the newer header dialect: images of side x side 16-bit
    samples (stored order), each a surface unless samples gives them; with
    bytes_per_pixel=4, 32-bit samples (the surface's times 65536, plus a
    fraction of a step)."""
    header_length = 8192
    lines = ["\\*File list", "\\Version: 0x05120130", f"\\Data length: {header_length}", "\\*Ciao scan list"]
    if scan_size is not None:
        lines.append(f"\\Scan size: {scan_size}")
    lines += ["\\Scan rate: 1.001", "\\Setpoint: 250"]
    data = b""
    for k in range(images):
        if bytes_per_pixel == 4:  # where its samples are, as recordings of such images say
            lines += ["\\*Ciao image list", f"\\Data offset: {header_length + len(data)}"]
        else:
            lines.append("\\*Ciao image list")
        lines += [
            f"\\Data length: {bytes_per_pixel * side * side}",
            f"\\Bytes/pixel: {bytes_per_pixel}",
            f"\\Samps/line: {side}",
            f"\\Number of lines: {side}",
            f"\\Note: synthetic surface {k + 1}",
        ]
        if z_scale is not None:
            lines.append(f"\\Z scale: {z_scale:f}")
        image = samples[k] if samples is not None else surface(side, seed + k)
        if bytes_per_pixel == 4:
            fraction = np.random.default_rng(seed).integers(0, 65536, (side, side))
            data += (np.asarray(image, dtype=np.int64) * 65536 + fraction).astype("<i4").tobytes()
        else:
            data += np.asarray(image, dtype="<i2").tobytes()
    lines.append("\\*File list end")
    text = ("\n".join(lines) + "\n").encode("latin-1")
    header = text + b"\x1a" + b"\0" * (header_length - len(text) - 1)
    Path(path).write_bytes(header + data)
    return Path(path)


def write_force_file(path):
    """The start of a force-curve file: its list names force curves."""
    text = "\\*Force file list\n\\Version: 0x05120130\n\\Data length: 8192\n\\*File list end\n".encode()
    Path(path).write_bytes(text + b"\x1a" + b"\0" * (8192 - len(text) - 1) + b"\0" * 4096)
    return Path(path)


def read_tiff(path):
    import tifffile

    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        return page.asarray(), page.tags


def nm_per_pixel(tags):
    """The pixel size that a -scale TIFF's resolution (per centimetre) gives."""
    assert tags["ResolutionUnit"].value == 3
    x, y = tags["XResolution"].value, tags["YResolution"].value
    return 1e7 * x[1] / x[0], 1e7 * y[1] / y[0]
