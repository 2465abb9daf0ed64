"""docs/workflow/Snakefile on a folder of files: the outputs of a -jobs=2
run, nothing scheduled a second time, a broken file failing only its job."""

import json
import shutil
import subprocess

import pytest

from conftest import SOURCE, convert_program, write_scan

SNAKEFILE = SOURCE / "docs" / "workflow" / "Snakefile"
WORDS = "-level -align=mdiff -heights -scale"


def snakemake(workdir, scans, *more):
    program = shutil.which("snakemake")
    if program is None:
        pytest.skip("needs snakemake (Debian: snakemake)")
    return subprocess.run(
        [program, "-s", str(SNAKEFILE), "--directory", str(workdir), "--cores", "2", "--keep-going",
         "--config", f"scans={scans}", f"words={WORDS}", f"convert={convert_program()}", *more],
        capture_output=True, text=True)


def comparable(record):
    record = dict(record)
    for varying in ("seconds", "made"):  # a time, and the input's identity on disk
        record.pop(varying)
    record["input"] = dict(record["input"], path=None, modified=None)
    return record


def test_the_snakefile_converts_a_folder(tmp_path, cli):
    scans, by_hand = tmp_path / "scans", tmp_path / "by-hand"
    for folder in (scans, by_hand):
        folder.mkdir()
        for k in range(4):
            write_scan(folder / f"scan{k}.00{k}", side=48, images=1 + k % 2, seed=k)
    (scans / "notes.001").write_text("not a scan\n")

    first = snakemake(tmp_path, scans)
    assert first.returncode != 0
    # The broken file failed alone: every other file has its outputs and record.
    assert "notes.001" in first.stderr
    assert not (scans / "notes.001.json").exists() and not (scans / "summary.json").exists()
    for k in range(4):
        assert (scans / f"scan{k}.00{k}.json").exists()

    # What a -jobs=2 run of the same words makes.
    cli(by_hand, "-json", *WORDS.split(), "-jobs=2", *sorted(p.name for p in by_hand.iterdir()))
    made = {p.name: p for p in scans.iterdir() if p.name != "notes.001"}
    expected = {p.name: p for p in by_hand.iterdir()}
    assert sorted(made) == sorted(expected)
    for name, path in expected.items():
        if name.endswith(".json"):
            assert comparable(json.loads(made[name].read_text())) == comparable(json.loads(path.read_text()))
        else:
            assert made[name].read_bytes() == path.read_bytes(), name

    # Once the broken file is gone, only the summary is left to make.
    (scans / "notes.001").unlink()
    times = {name: path.stat().st_mtime_ns for name, path in made.items()}
    second = snakemake(tmp_path, scans)
    assert second.returncode == 0, second.stderr
    assert {name: path.stat().st_mtime_ns for name, path in made.items()} == times
    summary = json.loads((scans / "summary.json").read_text())
    assert [row["failure"] for row in summary] == [None] * 4
    record = json.loads((scans / "scan1.001.json").read_text())
    assert summary[1]["outputs"] == [out["name"] for out in record["outputs"]]
    assert summary[1]["images"] == [image["channel"] for image in record["images"]]

    # Then nothing at all.
    third = snakemake(tmp_path, scans, "--dry-run")
    assert third.returncode == 0
    assert "Nothing to be done" in third.stdout + third.stderr
