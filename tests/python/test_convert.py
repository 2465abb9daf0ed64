"""convert against a dozaru-convert run of the same words, and imread with dask."""

import json
import os
import shutil

import numpy as np
import pytest

import dozaru
from conftest import write_scan


def made_files(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}


def comparable(record):
    """A record without what differs between two runs in two folders."""
    record = dict(record)
    record.pop("seconds")
    record.pop("made")  # of the input file itself (its identity on disk)
    record["input"] = dict(record["input"], path=os.path.basename(record["input"]["path"]), modified=None)
    record["outputs"] = [dict(o, name=os.path.basename(o["name"])) for o in record["outputs"]]
    return record


@pytest.fixture
def two_folders(tmp_path):
    """The same inputs in two folders: two scans and a file cut short."""
    folders = []
    for side in ("python", "cli"):
        folder = tmp_path / side
        folder.mkdir()
        write_scan(folder / "a.001", side=64, seed=3)
        write_scan(folder / "b.002", side=48, images=2, seed=5)
        write_scan(folder / "broken.003", side=64, seed=9)
        data = (folder / "broken.003").read_bytes()
        (folder / "broken.003").write_bytes(data[: 8192 + 64])
        folders.append(folder)
    return folders


def test_convert_makes_what_the_command_line_makes(two_folders, cli, monkeypatch):
    ours, theirs = two_folders
    monkeypatch.chdir(ours)
    names = ["a.001", "b.002", "broken.003"]
    words = ["-heights", "-level", "-align=mdiff", "-json", "-scale"]
    with pytest.warns(dozaru.ScanWarning, match="Image size exceeds file size"):
        records = dozaru.convert(names, *words, jobs=2)
    done = cli(theirs, *words, "-jobs=2", *names, check=False)
    assert done.returncode == 1  # the broken file

    made, expected = made_files(ours), made_files(theirs)
    assert sorted(made) == sorted(expected)
    for name, content in expected.items():
        if not name.endswith(".json"):
            assert made[name] == content, name
    # One record per input, in input order, as each NAME.json holds it.
    assert [os.path.basename(r["input"]["path"]) for r in records] == names
    for name, record in zip(names, records):
        assert record == json.loads(made[name + ".json"])
        assert comparable(record) == comparable(json.loads(expected[name + ".json"]))
    assert records[2]["failure"].startswith("WARNING: Image size exceeds file size")
    assert records[0]["images"][0]["corrections"][0] == {"step": "level", "method": "plane"}


def test_convert_returns_records_without_writing_them(tmp_path, monkeypatch):
    write_scan(tmp_path / "a.001", side=32)
    records = dozaru.convert(tmp_path / "a.001", "-heights")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.001", "a.001.TIF", "a.001.heights.TIF"]
    assert len(records) == 1 and records[0]["settings"] == ["-heights"]
    assert sorted(os.path.basename(o["name"]) for o in records[0]["outputs"]) == ["a.001.TIF", "a.001.heights.TIF"]
    # A folder's entries, a name that starts with "-".
    shutil.copyfile(tmp_path / "a.001", tmp_path / "-b.001")
    monkeypatch.chdir(tmp_path)
    records = dozaru.convert(["-b.001"], "-nothing")
    assert [os.path.basename(r["input"]["path"]) for r in records] == ["-b.001"]
    assert (tmp_path / "-b.001.TIF").exists()


def test_convert_refuses_bad_words_and_missing_files(tmp_path):
    write_scan(tmp_path / "a.001", side=16)
    with pytest.raises(ValueError, match="unrecognized option '-levle'; did you mean '-level'"):
        dozaru.convert(tmp_path / "a.001", "-levle")
    with pytest.raises(ValueError, match="not an option word"):
        dozaru.convert(tmp_path / "a.001", "a.001")
    with pytest.raises(ValueError, match="--help"):
        dozaru.convert(tmp_path / "a.001", "--help")
    with pytest.raises(ValueError, match="jobs"):
        dozaru.convert(tmp_path / "a.001", jobs=0)
    with pytest.raises(FileNotFoundError):
        dozaru.convert([tmp_path / "a.001", tmp_path / "gone.001"])
    # Nothing was converted.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.001"]


def test_dask_reads_a_folder_through_imread(tmp_path):
    da_image = pytest.importorskip("dask.array.image", reason="needs dask (Debian: python3-dask)")
    for k in range(3):
        write_scan(tmp_path / f"scan{k}.spm", side=40, seed=k)
    stack = da_image.imread(str(tmp_path / "*.spm"), imread=dozaru.imread)
    assert stack.shape == (3, 40, 40) and stack.dtype == np.float64
    values = stack.compute(scheduler="threads")
    for k in range(3):
        assert np.array_equal(values[k], dozaru.load_image(tmp_path / f"scan{k}.spm")[0])
