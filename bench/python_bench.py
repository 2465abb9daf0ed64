#!/usr/bin/env python3
"""Loading and flattening 200 files of 512 x 512 through Python threads
against the command line doing the same (-heights -level -align -jobs).

    PYTHONPATH=build/python python3 bench/python_bench.py [--files 200] [--convert build/cli/dozaru-convert]

Prints the best of a few runs of each and their ratio (Python / command
line). A benchmark, never a test: run it by hand on a quiet machine.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))

import dozaru  # noqa: E402
from conftest import write_scan  # noqa: E402


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--side", type=int, default=512)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--convert", default=str(HERE.parent / "build" / "cli" / "dozaru-convert"))
    options = parser.parse_args()

    folder = Path(tempfile.mkdtemp(prefix="dozaru-python-bench-"))
    try:
        names = [f"scan{k:03d}.001" for k in range(options.files)]
        base = write_scan(folder / names[0], side=options.side, seed=1)
        for name in names[1:]:
            shutil.copyfile(base, folder / name)
        paths = [folder / name for name in names]

        def python_run(threads=options.jobs):
            def one(path):
                image = dozaru.load(path).image("Height")
                return dozaru.flatten(image, level=True, align=True)

            with ThreadPoolExecutor(threads) as pool:
                for values in pool.map(one, paths):
                    assert values.shape == (options.side, options.side)

        def command_line_run():
            subprocess.run([options.convert, "-heights", "-level", "-align", f"-jobs={options.jobs}", *names],
                           cwd=folder, check=True, stdout=subprocess.DEVNULL)

        # Both read from the page cache.
        for path in paths:
            path.read_bytes()
        python_seconds = best_of(options.runs, python_run)
        # The interpreter's lock is released while a file is read and corrected.
        one_thread_seconds = best_of(options.runs, lambda: python_run(1))
        command_line_seconds = best_of(options.runs, command_line_run)
        print(f"{options.files} files of {options.side} x {options.side}, {options.jobs} threads / jobs")
        print(f"python (load + flatten, threads): {python_seconds:.3f} s "
              f"(one thread: {one_thread_seconds:.3f} s, {one_thread_seconds / python_seconds:.2f} x)")
        print(f"dozaru-convert -heights -level -align -jobs={options.jobs}: {command_line_seconds:.3f} s")
        print(f"ratio python / command line: {python_seconds / command_line_seconds:.2f}")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
