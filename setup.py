"""How pip builds the Python module: CMake configures the project with only the library and the
module, builds the module's target, and the package folder it assembles becomes the wheel's.

The library is linked statically into the module, so the wheel needs nothing of the project at
run time. RESMIN_CMAKE_BUILD_DIR names an existing, configured build folder to build in
instead of a fresh one (its options stay as they are).
"""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(resmin VERSION ([0-9.]+)", text).group(1)


def pybind11_location():
    """pybind11's CMake files when the build has pybind11 as a Python package (pip's isolated
    build); otherwise CMake finds the system's (Debian's pybind11-dev)."""
    try:
        import pybind11
    except ImportError:
        return []
    return [f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("RESMIN_CMAKE_BUILD_DIR")
        if not build:
            build = str(pathlib.Path(self.build_temp).resolve() / "cmake")
            subprocess.run(
                ["cmake", "-S", str(ROOT), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DRESMIN_TESTS=OFF", "-DRESMIN_BENCH=OFF", "-DBUILD_SHARED_LIBS=OFF",
                 f"-DPython_EXECUTABLE={sys.executable}", *pybind11_location()],
                check=True)
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", build, "--target", "resmin_python", "-j", jobs],
                       check=True)
        built = pathlib.Path(build) / "python" / "resmin"
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        for item in built.iterdir():
            if item.suffix in (".py", ".so"):
                self.copy_file(str(item), str(target / item.name))


setup(
    version=project_version(),
    packages=["resmin"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("resmin._resmin")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build/setuptools"}},
    zip_safe=False,
)
