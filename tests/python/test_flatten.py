"""flatten against the command line's heights for each correction word."""

import numpy as np
import pytest

import dozaru
from conftest import read_tiff, write_scan

# Each case: flatten's arguments and the words that ask the command line for the same.
CASES = [
    (dict(level=True), ["-level"]),
    (dict(level="poly2"), ["-level=poly2"]),
    (dict(level="poly3"), ["-level=poly3"]),
    (dict(align=True), ["-align"]),
    (dict(align="mdiff"), ["-align=mdiff"]),
    (dict(align="poly1"), ["-align=poly1"]),
    (dict(align="poly3"), ["-align=poly3"]),
    (dict(level="plane", align="mdiff", mask=True), ["-level", "-align=mdiff", "-mask"]),
    (dict(level="poly2", mask=2), ["-level=poly2", "-mask=2"]),
    (dict(align="median", mask=0.5), ["-align", "-mask=0.5"]),
]


def check_against_heights(folder, name, cli, arguments, words):
    cli(folder, "-heights", *words, name)
    first = folder / f"{name}.1.heights.TIF"
    heights, _ = read_tiff(first if first.exists() else folder / f"{name}.heights.TIF")
    image = dozaru.load(folder / name).images[0]
    # From an Image: the command line's numbers, to the last bit of the file's floats.
    flattened = dozaru.flatten(image, **arguments)
    assert flattened.dtype == np.float64 and flattened.shape == heights.shape
    assert np.max(np.abs(flattened.astype(np.float32) - heights)) == 0
    # From a plain array of the same values: the same definitions, to rounding.
    from_array = dozaru.flatten(image.data, **arguments)
    span = np.ptp(heights)
    assert np.max(np.abs(from_array - flattened)) <= 1e-9 * span
    # The image itself is left as read.
    assert np.array_equal(image.data, image.raw * image.step)


@pytest.mark.parametrize("arguments, words", CASES, ids=[" ".join(w) for _, w in CASES])
def test_flatten_equals_the_command_line(tmp_path, cli, arguments, words):
    write_scan(tmp_path / "surface.001", side=96, seed=7)
    check_against_heights(tmp_path, "surface.001", cli, arguments, words)


@pytest.mark.parametrize("arguments, words", CASES[:1] + CASES[4:5] + CASES[7:8],
                         ids=[" ".join(w) for _, w in CASES[:1] + CASES[4:5] + CASES[7:8]])
def test_flatten_equals_the_command_line_on_a_recording(real_scans, cli, arguments, words):
    check_against_heights(real_scans, "v5.12-height-amplitude-512.001", cli, arguments, words)


def test_flatten_words_are_checked_as_the_command_line_checks_them():
    values = np.zeros((8, 8))
    with pytest.raises(ValueError, match="invalid value 'plan' for '-level'.*plane, poly2 or poly3"):
        dozaru.flatten(values, level="plan")
    with pytest.raises(ValueError, match="-align"):
        dozaru.flatten(values, align="mean")
    with pytest.raises(ValueError, match="-mask"):
        dozaru.flatten(values, level=True, mask=-1)
    with pytest.raises(ValueError, match="2-D"):
        dozaru.flatten(np.zeros(8), level=True)
    # A mask without a fit changes nothing, and says so.
    with pytest.warns(dozaru.ScanWarning, match="-mask has no effect"):
        unchanged = dozaru.flatten(values + 3, mask=True)
    assert np.array_equal(unchanged, values + 3)


def test_a_mask_alone_leaves_an_image_as_read(tmp_path):
    write_scan(tmp_path / "surface.001", side=32)
    image = dozaru.load(tmp_path / "surface.001").images[0]
    with pytest.warns(dozaru.ScanWarning, match="-mask has no effect"):
        values = dozaru.flatten(image, mask=2)
    assert np.array_equal(values, image.data)


def test_flatten_takes_any_array_and_leaves_it_alone():
    y, x = np.mgrid[0:32, 0:48]
    tilted = (0.5 * x - 0.25 * y + 7).astype(np.float32)
    kept = tilted.copy()
    flat = dozaru.flatten(tilted[::-1], level="plane")
    assert np.array_equal(tilted, kept)
    assert flat.dtype == np.float64 and flat.shape == (32, 48)
    assert np.max(np.abs(flat)) < 1e-9
    # Nothing asked: the values as given.
    assert np.array_equal(dozaru.flatten(tilted.tolist()), tilted.astype(np.float64))
