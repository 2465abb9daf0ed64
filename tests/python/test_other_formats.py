"""Files of other families load as the command line converts them: the
heights file's values, NaN where a sample was never recorded."""


import numpy as np
import pytest

import dozaru
from conftest import SOURCE, read_tiff

OTHER_FORMATS = SOURCE.parent / "shared" / "other-formats"


def write_simple_field(path, values, unit="m"):
    lines, width = values.shape
    text = (f"Gwyddion Simple Field 1.0\nXRes = {width}\nYRes = {lines}\nXReal = 1e-06\nYReal = 1e-06\n"
            f"XYUnits = m\nZUnits = {unit}\nTitle = Topography\n").encode()
    text += b"\0" * (4 - len(text) % 4)
    path.write_bytes(text + values.astype("<f4").tobytes())
    return path


@pytest.mark.parametrize("name", ["sxm-stm-4ch-256-200nm.sxm", "ibw-afm-4ch-128.ibw", "jpk-afm-10ch-256.jpk"])
def test_a_real_file_loads_as_its_heights(tmp_path, cli, name):
    if not (OTHER_FORMATS / name).is_file():
        pytest.skip(f"needs {name} in {OTHER_FORMATS}, which is absent")
    (tmp_path / name).write_bytes((OTHER_FORMATS / name).read_bytes())
    cli(tmp_path, "-heights", name)
    scan = dozaru.load(tmp_path / name)
    assert scan.info["header"]["format"]
    for k, image in enumerate(scan.images):
        heights, _ = read_tiff(tmp_path / f"{name}.{k + 1}.heights.TIF")
        assert np.array_equal(image.data.astype(np.float32), heights)


def test_missing_samples_are_nan_and_stay_out_of_the_fit(tmp_path):
    y, x = np.mgrid[0:6, 0:8]
    values = (1.0 + 0.5 * x + 0.25 * y) * 1e-9
    values[2] = np.nan
    scan = dozaru.load(write_simple_field(tmp_path / "stopped.gsf", values))
    image = scan.images[0]
    assert image.unit == "nm"
    assert np.isnan(image.data[2]).all()
    assert np.allclose(np.delete(image.data, 2, axis=0), np.delete(values, 2, axis=0) * 1e9, rtol=1e-7)
    levelled = dozaru.flatten(image, level="plane")
    assert np.isnan(levelled[2]).all()
    assert np.allclose(np.delete(levelled, 2, axis=0), 0.0, atol=1e-6)


def test_an_unreadable_file_says_its_format(tmp_path):
    path = write_simple_field(tmp_path / "cut.gsf", np.ones((4, 4)))
    path.write_bytes(path.read_bytes()[:-20])
    with pytest.raises(dozaru.ScanError, match="Gwyddion Simple Field"):
        dozaru.load(path)
