"""Builds the compiled half of the korvatune package against libkorvatune.

The library is found with pkg-config (korvatune.pc): installed by the system's package, or in a
prefix of your own named by PKG_CONFIG_PATH. The package takes the library's version.
"""

import shutil
import subprocess
import sys

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

SYSTEM_LIBRARY_DIRS = {"/lib", "/usr/lib", "/usr/local/lib", "/usr/lib64", "/lib64"}


def pkg_config(*arguments):
    if shutil.which("pkg-config") is None:
        sys.exit("korvatune: pkg-config is needed to find libkorvatune (apt-get install pkg-config)")
    result = subprocess.run(["pkg-config", *arguments, "korvatune"], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("korvatune: pkg-config does not find libkorvatune; install libkorvatune-dev, or set "
                 "PKG_CONFIG_PATH to the folder holding korvatune.pc\n" + result.stderr)
    return result.stdout.strip()


def is_system_dir(path):
    return path in SYSTEM_LIBRARY_DIRS or path.startswith("/usr/lib/") and path.count("/") == 3


include_dirs = [flag[2:] for flag in pkg_config("--cflags-only-I").split()]
library_dirs = [flag[2:] for flag in pkg_config("--libs-only-L").split()]
libraries = [flag[2:] for flag in pkg_config("--libs-only-l").split()]

extension = Pybind11Extension(
    "korvatune._korvatune",
    ["src/binding.cpp"],
    include_dirs=include_dirs,
    library_dirs=library_dirs,
    libraries=libraries,
    # A library outside the system's folders is found again at run time where it was built on.
    runtime_library_dirs=[d for d in library_dirs if not is_system_dir(d)],
    cxx_std=17,
)

setup(version=pkg_config("--modversion"), ext_modules=[extension], cmdclass={"build_ext": build_ext})
