"""The configure step refuses a C++ compiler that cannot build the sources,
with one message that names what is missing and the compilers that work,
before any source is compiled."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
GNU_CXX = shutil.which("g++") or shutil.which("c++")

pytestmark = pytest.mark.skipif(
    shutil.which("cmake") is None or not (ROOT / "CMakeLists.txt").exists(),
    reason="needs cmake and the source tree",
)


def configure(build, compiler, cxx_flags=""):
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    # The compiler is given outright; the caller's flags and launchers stay out.
    env = {k: v for k, v in os.environ.items() if k not in ("CXX", "CXXFLAGS")}
    env.pop("CMAKE_CXX_COMPILER_LAUNCHER", None)
    return subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), *generator,
         f"-DCMAKE_CXX_COMPILER={compiler}", f"-DCMAKE_CXX_FLAGS={cxx_flags}",
         f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True, text=True, env=env, timeout=300,
    )


def assert_refused(done, build):
    output = done.stdout + done.stderr
    assert done.returncode != 0, output
    assert output.count("CMake Error") == 1, output
    message = " ".join(output[output.index("CMake Error"):].split())
    assert "cannot build pelm" in message
    assert re.search(r"error: .*source_location", message), message
    assert "g++ 11 or newer, clang++ 15 or newer" in message
    # Stopped before a build system was written, so nothing was compiled.
    assert not (build / "build.ninja").exists() and not (build / "Makefile").exists()


def older_clangs():
    """clang++ compilers on PATH older than 15: with GCC's standard library
    they have no std::source_location."""
    found = {}
    for name in ["clang++", *(f"clang++-{v}" for v in range(10, 15))]:
        path = shutil.which(name)
        if path is None:
            continue
        version = subprocess.run([path, "-dumpversion"], capture_output=True, text=True).stdout
        if version.split(".")[0].isdigit() and int(version.split(".")[0]) < 15:
            found[os.path.realpath(path)] = path
    return sorted(found.values())


@pytest.fixture
def library_without_source_location(tmp_path):
    """An include directory whose empty <source_location> hides the standard
    library's, as an older library's would lack the type."""
    stub = tmp_path / "stub"
    stub.mkdir()
    (stub / "source_location").write_text("#pragma once\n")
    return stub


@pytest.mark.skipif(GNU_CXX is None, reason="needs g++")
def test_configure_refuses_a_library_without_source_location(tmp_path, library_without_source_location):
    build = tmp_path / "build"
    done = configure(build, GNU_CXX, f"-isystem {library_without_source_location}")
    assert_refused(done, build)


@pytest.mark.skipif(GNU_CXX is None, reason="needs g++")
def test_configure_accepts_gnu_cxx(tmp_path):
    build = tmp_path / "build"
    done = configure(build, GNU_CXX)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "cannot build pelm" not in done.stdout + done.stderr


@pytest.mark.parametrize("clang", older_clangs() or [None])
def test_configure_refuses_clang_before_15(tmp_path, clang):
    if clang is None:
        pytest.skip("no clang++ older than 15 on PATH")
    build = tmp_path / "build"
    assert_refused(configure(build, clang), build)
