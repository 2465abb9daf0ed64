"""Scanning probe microscope scan files, read by the Dozaru engine.

``load_image`` returns one channel as an array in its physical unit with its
pixel size, as the readers that analysis pipelines already use do;
``load`` returns every image of a file with the header's facts; ``flatten``
levels and aligns an image with the command line's definitions; ``convert``
runs the command line's words over files; ``imread`` suits
``dask.array.image.imread``.

Arrays are in picture order: the top row first (the first row a file stores
is the picture's last). Reading, correcting and converting release the
interpreter's lock, so threads over files run on all cores.
"""

from __future__ import annotations

import errno
import json
import os
import warnings
from typing import Any, Iterable, Optional, Sequence, Tuple, Union

import numpy as np

from . import _dozaru

__all__ = [
    "Image",
    "Scan",
    "ScanError",
    "ScanWarning",
    "convert",
    "flatten",
    "imread",
    "load",
    "load_image",
    "__version__",
]

__version__: str = _dozaru.version

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class ScanError(ValueError):
    """A file the engine refuses: not a scan file, sizes that describe no
    image, a header that claims more than the file holds, a force-curve file
    (force curves are not read yet). The message is the engine's reason."""

    def __init__(self, message: str, path: Optional[str] = None, kind: str = "refused"):
        super().__init__(message)
        self.path = path
        self.kind = kind


class ScanWarning(UserWarning):
    """A lesser warning of the engine: the file is read, in a way the user
    should know of (no Z scale, fewer samples than the header says ...)."""


def _text(raw: bytes) -> str:
    text = raw.decode("utf-8", "replace")
    # The command line's "WARNING: " starts it; a warning or an exception
    # says that itself.
    return text[len("WARNING: "):] if text.startswith("WARNING: ") else text


def _warn_all(texts: Iterable[bytes]) -> None:
    for text in texts:
        warnings.warn(_text(text), ScanWarning, stacklevel=3)


def _refusal(path: str, failure: Tuple[str, bytes, bytes]) -> Exception:
    kind, text, reason = failure
    message = _text(text)
    if message.endswith(" Skipping."):
        message = message[: -len(" Skipping.")].rstrip(".")
    if reason:
        message += f": {_text(reason)}"
    if kind == "bad_file_name":
        # Why it cannot be opened, as the system's own exceptions say it.
        if not os.path.lexists(path):
            return FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), path)
        if os.path.isdir(path):
            return IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        if not os.access(path, os.R_OK):
            return PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
        return OSError(message)
    if kind == "not_enough_memory":
        return MemoryError(message)
    return ScanError(message, path, kind)


class Image:
    """One image of a scan file.

    ``data`` holds its values in ``unit`` (nm for heights; raw 16-bit units,
    ``unit == ""``, when the file gives no Z scale) as float64, top row
    first; ``raw`` the samples as stored (int16, or int32 for 4-byte
    samples), in the same order. Both are views of memory the engine read
    into, not copies.
    """

    __slots__ = ("_scan", "_index", "_facts", "data", "raw")

    def __init__(self, scan: "_dozaru.Scan", index: int):
        self._scan = scan
        self._index = index
        self._facts = scan.image_facts(index)
        self.data: np.ndarray = scan.values(index)
        self.raw: np.ndarray = scan.raw(index)

    @property
    def index(self) -> int:
        """Its position in the file, from 1 (as in NAME.N.* output names)."""
        return self._facts["index"]

    @property
    def name(self) -> str:
        """The channel's name ("Height", "Amplitude", "Phase" ...); "" when
        the file names none."""
        return self._facts["channel"]

    @property
    def unit(self) -> str:
        """The unit of ``data``: "nm" for lengths, "V", "°" ...; "" for raw
        16-bit units."""
        return self._facts["unit"]

    @property
    def pixel_size(self) -> Optional[Tuple[float, float]]:
        """(x, y) of one pixel in nm; None when the file gives no usable scan size."""
        return self._facts["pixel_size"]

    @property
    def z_scale(self) -> Optional[float]:
        """The worth of the full 16-bit range in ``z_unit``; None when the file gives none."""
        return self._facts["z_scale"]

    @property
    def z_unit(self) -> str:
        return self._facts["z_unit"]

    @property
    def step(self) -> float:
        """The worth of one 16-bit step in ``unit`` (z_scale / 65536, or 1)."""
        return self._facts["step"]

    @property
    def scan_line(self) -> str:
        return self._facts["scan_line"]

    @property
    def line_direction(self) -> str:
        return self._facts["line_direction"]

    @property
    def shape(self) -> Tuple[int, int]:
        return self.data.shape

    def __array__(self, dtype=None):
        return self.data if dtype is None else self.data.astype(dtype)

    def _values_16(self) -> np.ndarray:
        # The values the corrections work on, in 16-bit units, as the
        # command line reads them. Another family's values are the file's
        # own (NaN where never recorded), centred samples aside.
        if self._facts.get("other_format"):
            return self.data / self.step
        if self.raw.dtype == np.int32:
            return self.raw / 65536.0
        return self.raw.astype(np.float64)

    def __repr__(self) -> str:
        name = self.name or f"image {self.index}"
        return f"<dozaru.Image {name!r} {self.shape[1]}x{self.shape[0]} {self.unit or 'raw units'}>"


class Scan:
    """A scan file as read: ``images``, the header's keys (``header``, the
    first value of each key; ``header_lines``, every line in order) and the
    record's facts (``info``). Force-curve files are not read yet: ``load``
    refuses them with a ScanError."""

    def __init__(self, path: str, scan: "_dozaru.Scan"):
        self.path = path
        self._scan = scan
        self.images = [Image(scan, k) for k in range(scan.image_count)]
        self.header_lines = list(scan.header_lines)
        self.header = {}
        for key, value in self.header_lines:
            self.header.setdefault(key, value)
        self.warnings = [_text(t) for t in scan.notices]
        self._info: Optional[dict] = None

    @property
    def info(self) -> dict:
        """The facts a ``-json`` record gives of the file: "input" (path,
        size, time, SHA-256), "header" and "images", before any correction."""
        if self._info is None:
            record = json.loads(self._scan.facts_json())
            self._info = {key: record[key] for key in ("input", "header", "images")}
        return self._info

    def image(self, channel: Union[str, int] = "Height") -> Image:
        """The first image of a channel (its name in any case, or its
        position from 1). In a file that names no channels, "Height" is the
        first image in a length unit."""
        return self.images[_channel_index(self, channel)]

    def __repr__(self) -> str:
        return f"<dozaru.Scan {self.path!r}: {', '.join(i.name or str(i.index) for i in self.images)}>"


def _channel_index(scan: Scan, channel: Union[str, int]) -> int:
    if isinstance(channel, int) and not isinstance(channel, bool):
        if 1 <= channel <= len(scan.images):
            return channel - 1
    else:
        name = str(channel)
        for k, image in enumerate(scan.images):
            if image.name.casefold() == name.casefold() or name == str(k + 1):
                return k
        if name.casefold() == "height" and not any(image.name for image in scan.images):
            for k, image in enumerate(scan.images):
                if image._facts["length_unit"]:
                    return k
    names = ", ".join(image.name or str(image.index) for image in scan.images)
    raise ValueError(f"no channel {channel!r} in {scan.path}; its channels: {names}")


def load(path: PathLike) -> Scan:
    """Reads a scan file's header and every image.

    Raises FileNotFoundError (and the other OSErrors) for a file that cannot
    be opened, ScanError for one the engine refuses (with its reason).
    Lesser warnings (no Z scale, a file cut short ...) come as ScanWarning.
    """
    name = os.fsdecode(path)
    scan, failure = _dozaru.read_scan(os.fsencode(path))
    if failure is not None:
        raise _refusal(name, failure)
    _warn_all(scan.notices)
    return Scan(name, scan)


def load_image(path: PathLike, channel: Union[str, int] = "Height") -> Tuple[np.ndarray, Optional[float]]:
    """One channel of a scan file: (values, pixel_to_nm_scaling).

    The values are float64 in the channel's unit (nm for heights), top row
    first; the scaling is the width of one pixel in nm (None when the file
    gives no usable scan size). The same shape as the loaders that
    TopoStats-style pipelines call, so one import switches them.
    """
    scan = load(path)
    image = scan.image(channel)
    pixel = image.pixel_size
    if pixel is None:
        warnings.warn(f"No usable scan size in file: {scan.path}. No pixel size.", ScanWarning, stacklevel=2)
        return image.data, None
    return image.data, pixel[0]


def imread(path: PathLike, channel: Union[str, int] = "Height") -> np.ndarray:
    """The values of one channel (heights by default), for
    ``dask.array.image.imread("scans/*.spm", imread=dozaru.imread)``."""
    return load_image(path, channel)[0]


def _word(key: str, value: Any, default_word: str) -> Optional[str]:
    if value is None or value is False:
        return None
    if value is True:
        return default_word
    return f"{key}{value}"


def flatten(
    image: Union[Image, np.ndarray, Sequence[Sequence[float]]],
    level: Union[None, bool, str] = None,
    align: Union[None, bool, str] = None,
    mask: Union[None, bool, float] = None,
) -> np.ndarray:
    """Levels and aligns an image as ``-level``, ``-align`` and ``-mask`` do.

    level: True or "plane", "poly2", "poly3" (the surface subtracted);
    align: True or "median", "mdiff", "poly1", "poly2", "poly3" (what is
    subtracted from each row); mask: True (1) or K, leaving the values beyond
    K standard deviations out of the fits. Returns a new float64 array.

    Given an Image (from ``load``), the result is the same numbers as the
    command line's ``-heights`` with those words (before the float32 of the
    file); given an array (top row first), the same definitions on its
    values. A bad value raises ValueError with the command line's message.
    """
    words = [
        w
        for w in (
            _word("-level=", level, "-level"),
            _word("-align=", align, "-align"),
            _word("-mask=", mask, "-mask"),
        )
        if w is not None
    ]
    if isinstance(image, Image):
        values = image._values_16()
        step = image.step
    else:
        values = np.array(image, dtype=np.float64, order="C", copy=True)
        step = 1.0
    if values.ndim != 2:
        raise ValueError(f"an image is a 2-D array, not {values.ndim}-D")
    warning = _dozaru.correct(values, step, words)
    if warning:
        warnings.warn(warning, ScanWarning, stacklevel=2)
    return values


def convert(paths: Union[PathLike, Iterable[PathLike]], *words: str, jobs: Optional[int] = None) -> list:
    """Runs dozaru-convert's words over files and folders and returns each
    input's record (the NAME.json of ``-json``, as a dict), in input order.

    The outputs are the command line's, written beside the inputs (or under
    ``-out=``); the records are returned whether or not ``-json`` writes
    them. An input passed over (``-update``, ``-shard``, a folder's file that
    is no scan) has none. jobs: files converted at once (default: one per
    core). Ctrl-C ends the run between files. A file that
    fails does not stop the others: its record says why ("failure") and a
    ScanWarning tells it. Raises FileNotFoundError for a named path that
    does not exist and ValueError for a bad word, with the command line's
    message.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    names = []
    for path in paths:
        name = os.fsencode(path)
        if not os.path.lexists(name):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), os.fsdecode(path))
        # A name that starts with "-" would read as an option word.
        names.append(b"./" + name if name.startswith(b"-") else name)
    run_words = []
    for word in words:
        if not isinstance(word, str) or not word.startswith("-"):
            raise ValueError(f"not an option word: {word!r} (files and folders go in paths)")
        run_words.append(word.encode())
    if jobs is not None:
        if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
            raise ValueError(f"jobs must be a whole number from 1, not {jobs!r}")
        run_words.append(f"-jobs={jobs}".encode())
    if not names:
        return []
    failures, reports, checks = _dozaru.run(run_words + names)
    if checks:
        warnings.warn(_text(checks), ScanWarning, stacklevel=2)
    records = []
    for report in reports:
        for kind, text in report["messages"]:
            warnings.warn(_text(text), ScanWarning, stacklevel=2)
        if report["record"] is not None:
            records.append(json.loads(report["record"]))
    return records
