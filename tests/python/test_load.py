"""load and load_image against the command line's heights and records, and
the errors a caller gets."""

import json
import os
import shutil

import numpy as np
import pytest

import dozaru
from conftest import REAL_NAMES, nm_per_pixel, read_tiff, write_force_file, write_scan


@pytest.mark.parametrize("name", REAL_NAMES)
def test_load_image_equals_the_heights_file(real_scans, cli, name):
    cli(real_scans, "-heights", "-scale", "-json", name)
    data, pixel = dozaru.load_image(real_scans / name)
    heights, _ = read_tiff(real_scans / f"{name}.1.heights.TIF")
    _, tags = read_tiff(real_scans / f"{name}.TIF")
    assert data.dtype == np.float64 and data.shape == heights.shape
    # Top row first, as the heights file stores it; the same values to the last bit of a float.
    assert np.max(np.abs(data.astype(np.float32) - heights)) == 0
    assert pixel == pytest.approx(nm_per_pixel(tags)[0], rel=1e-6)

    scan = dozaru.load(real_scans / name)
    record = json.loads((real_scans / f"{name}.json").read_text())
    assert scan.info["input"] == record["input"]
    assert scan.info["header"] == record["header"]
    for facts, made in zip(scan.info["images"], record["images"]):
        made = dict(made, corrections=[], color_scale=None)
        assert facts == made
    assert [image.name for image in scan.images] == [image["channel"] for image in record["images"]]
    for image, facts in zip(scan.images, record["images"]):
        assert image.unit == facts["unit"]
        assert image.pixel_size == (facts["pixel_size"]["x"], facts["pixel_size"]["y"])
        assert image.z_scale == facts["z_scale"]["value"]
        assert image.raw.dtype == np.int16 and image.raw.shape == image.data.shape
        # The values are the stored samples times one step, without a copy of either.
        assert np.array_equal(image.data, image.raw * image.step)
        assert not image.data.flags["OWNDATA"]


def test_load_reads_the_header_and_every_image(tmp_path):
    path = write_scan(tmp_path / "two.001", side=32, images=2, z_scale=300.0)
    stored = [np.frombuffer(path.read_bytes()[8192 + k * 2048 : 8192 + (k + 1) * 2048], "<i2") for k in range(2)]
    scan = dozaru.load(str(path))
    assert scan.header["Version"] == "0x05120130"
    assert scan.header["Scan size"] == "5000 nm"
    # Every line in order: the sections repeat their keys.
    assert [key for key, _ in scan.header_lines].count("Samps/line") == 2
    assert len(scan.images) == 2
    for image, samples in zip(scan.images, stored):
        assert image.unit == "nm" and image.pixel_size == (5000 / 32, 5000 / 32)
        # The first stored row is the picture's last.
        assert np.array_equal(image.raw, samples.reshape(32, 32)[::-1])
        assert np.array_equal(image.data, image.raw * (300.0 / 65536))
    assert np.array_equal(dozaru.imread(path), scan.images[0].data)


def test_four_byte_samples_equal_the_heights_file(tmp_path, cli):
    write_scan(tmp_path / "deep.001", side=48, bytes_per_pixel=4, z_scale=40.0)
    cli(tmp_path, "-heights", "-level=poly2", "deep.001")
    heights, _ = read_tiff(tmp_path / "deep.001.heights.TIF")
    image = dozaru.load(tmp_path / "deep.001").images[0]
    assert image.raw.dtype == np.int32
    assert np.array_equal(image.data, image.raw / 65536.0 * image.step)
    assert np.max(np.abs(dozaru.flatten(image, level="poly2").astype(np.float32) - heights)) == 0


def test_a_file_without_z_scale_or_scan_size_says_so(tmp_path):
    path = write_scan(tmp_path / "bare.001", side=16, z_scale=None, scan_size=None)
    with pytest.warns(dozaru.ScanWarning) as told:
        data, pixel = dozaru.load_image(path)
    texts = " ".join(str(w.message) for w in told)
    assert "z-scale" in texts and "scan size" in texts
    assert pixel is None
    # Raw 16-bit units.
    with pytest.warns(dozaru.ScanWarning):
        raw = dozaru.load(path).images[0].raw
    assert np.array_equal(data, raw.astype(float))


def test_errors_carry_the_reason(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        dozaru.load(tmp_path / "none.spm")
    assert missing.value.filename == str(tmp_path / "none.spm")
    with pytest.raises(IsADirectoryError):
        dozaru.load(tmp_path)

    (tmp_path / "notes.txt").write_text("measured on Tuesday\n")
    with pytest.raises(dozaru.ScanError, match="Not a scan file") as refused:
        dozaru.load(tmp_path / "notes.txt")
    assert isinstance(refused.value, ValueError) and refused.value.kind == "not_a_scan"

    # Force curves are not read yet: the engine's refusal.
    write_force_file(tmp_path / "curve.000")
    with pytest.raises(dozaru.ScanError, match="force curves") as force:
        dozaru.load(tmp_path / "curve.000")
    assert force.value.kind == "force_curves"

    path = write_scan(tmp_path / "short.001", side=64)
    full = path.read_bytes()
    path.write_bytes(full[: 8192 + 100])
    with pytest.raises(dozaru.ScanError, match="exceeds file size"):
        dozaru.load(path)

    write_scan(tmp_path / "one.001", side=16)
    with pytest.raises(ValueError, match="no channel 'Phase'.*its channels"):
        dozaru.load_image(tmp_path / "one.001", channel="Phase")


def test_a_name_that_is_not_utf8_loads(tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/sp\xe9cimen.001"
    write_scan(tmp_path / "plain.001", side=16)
    shutil.copyfile(tmp_path / "plain.001", name)
    data, _ = dozaru.load_image(name)
    assert data.shape == (16, 16)


def test_threads_load_and_flatten_as_one_thread_does(tmp_path):
    from concurrent.futures import ThreadPoolExecutor

    paths = [write_scan(tmp_path / f"s{k}.001", side=64, seed=k) for k in range(8)]

    def work(path):
        return dozaru.flatten(dozaru.load(path).image("Height"), level="poly2", align="mdiff", mask=1)

    alone = [work(path) for path in paths]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(work, paths * 3))
    for k, values in enumerate(together):
        assert np.array_equal(values, alone[k % len(paths)])
