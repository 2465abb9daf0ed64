"""Builds dozaru._dozaru with the project's CMake: the engine and the module
from the checkout this folder is in, for the Python that runs pip."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
CHECKOUT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (CHECKOUT / "engine" / "CMakeLists.txt").exists():
            sys.exit(f"the engine is not beside {HERE}: build from a checkout of the whole project")
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = str(os.cpu_count() or 1)
        subprocess.run(
            ["cmake", "-S", str(CHECKOUT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             f"-DPython_EXECUTABLE={sys.executable}", "-DDOZARU_BUILD_PYTHON=ON", "-DDOZARU_BUILD_APP=OFF",
             "-DDOZARU_BUILD_TESTS=OFF", "-DDOZARU_BUILD_BENCH=OFF"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_dozaru", "-j", jobs], check=True)
        built = next((build / "python" / "dozaru").glob("_dozaru*" + os.path.splitext(target.name)[1]))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("dozaru._dozaru", sources=[])], cmdclass={"build_ext": CMakeBuild})
