"""How the fuzz stage chooses its clang++ (.ci/choose_clang.sh), seen with
stand-in compilers and a stand-in apt-get on a PATH of their own (nothing is
compiled or installed)."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
CHOOSE = ROOT / ".ci" / "choose_clang.sh"
# What the script runs besides the compilers and apt-get.
TOOLS = ["bash", "dirname", "readlink", "sort", "grep", "sed", "head", "mktemp", "rm"]

pytestmark = pytest.mark.skipif(
    not CHOOSE.exists() or any(shutil.which(tool) is None for tool in TOOLS),
    reason="needs the source tree's .ci/choose_clang.sh and " + ", ".join(TOOLS),
)

# Each stand-in answers -dumpversion with its version; otherwise it writes
# the file after -o and succeeds, or fails as the compiler it stands for.
STAND_IN = """#!/bin/sh
if [ "$1" = -dumpversion ]; then echo {version}; exit 0; fi
case " $* " in
  *" -c "*) step=compile ;;
  *) step=link ;;
esac
if [ "$step" = {fails_at} ]; then echo "{error}" >&2; exit 1; fi
out=""; previous=""
for arg in "$@"; do [ "$previous" = -o ] && out="$arg"; previous="$arg"; done
: >"$out"
"""
NO_SOURCE_LOCATION = (
    "/src/cmake/cxx_features.cpp:19:23: error: no type named 'source_location' in namespace 'std'"
)
NO_RUNTIME = "/usr/bin/ld: cannot find /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.asan_static-x86_64.a"

# Name: (version, step it fails at or None, error)
COMPILERS = {
    "clang-14": ("14.0.6", "compile", NO_SOURCE_LOCATION),
    "clang-15": ("15.0.6", None, ""),
    "clang-16": ("16.0.6", None, ""),
    "clang-16 without runtime": ("16.0.6", "link", NO_RUNTIME),
    "clang-17": ("17.0.6", None, ""),
}

# A stand-in apt-get that "installs" a working clang++-16, or fails.
APT_GET = """#!/bin/sh
echo "$*" >>"$APT_GET_CALLS"
case " $* " in *" install "*) ;; *) exit 0 ;; esac
{install}
"""


def write_program(path, text):
    path.write_text(text)
    path.chmod(0o755)


def stand_in(kind):
    version, fails_at, error = COMPILERS[kind]
    return STAND_IN.format(version=version, fails_at=fails_at or "never", error=error)


@pytest.fixture
def machine(tmp_path):
    """A PATH of the script's tools, plus a bin directory for the compilers."""
    tools = tmp_path / "tools"
    tools.mkdir()
    for tool in TOOLS:
        (tools / tool).symlink_to(shutil.which(tool))
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    calls = tmp_path / "apt-get-calls"

    def run(compilers, apt_installs=None):
        for name, kind in compilers.items():
            write_program(bin_dir / name, stand_in(kind))
        if apt_installs is None:
            install = "exit 100"
        else:
            staged = tmp_path / "clang++-16"
            write_program(staged, stand_in(apt_installs))
            install = f"{shutil.which('cp')} {staged} {bin_dir / 'clang++-16'}"
        write_program(bin_dir / "apt-get", APT_GET.format(install=install))
        done = subprocess.run(
            [shutil.which("bash"), str(CHOOSE), "--install", str(ROOT)],
            env={"PATH": f"{bin_dir}{os.pathsep}{tools}", "APT_GET_CALLS": str(calls)},
            capture_output=True, text=True, timeout=60,
        )
        installs = [c for c in calls.read_text().splitlines() if " install " in f" {c} "] if calls.exists() else []
        return done, installs

    return run


@pytest.mark.parametrize(
    "compilers, chosen, passed_over",
    [
        ({"clang++-14": "clang-14", "clang++-16": "clang-16"}, "clang++-16", {}),
        ({"clang++-16": "clang-16", "clang++-14": "clang-14"}, "clang++-16", {}),
        ({"clang++-14": "clang-14", "clang++": "clang-15"}, "clang++", {}),
        ({"clang++-17": "clang-17", "clang++-16": "clang-16 without runtime", "clang++-15": "clang-15"},
         "clang++-15",
         {"clang++-17": "newer than 16", "clang++-16": "libclang_rt.asan_static"}),
    ],
    ids=["newest-passes", "order-on-path", "unversioned-by-its-version", "too-new-and-no-runtime"],
)
def test_the_newest_compiler_that_passes_the_probe_is_chosen(machine, compilers, chosen, passed_over):
    done, installs = machine(compilers)
    assert done.returncode == 0, done.stderr
    assert done.stdout == chosen + "\n"
    assert f"chose {chosen} " in done.stderr
    assert installs == []
    for name, reason in passed_over.items():
        line = next(l for l in done.stderr.splitlines() if l.startswith(f"clang: passed over {name} "))
        assert reason in line
        assert "/src/" not in line  # the error is quoted without its directories


def test_a_compiler_that_fails_the_probe_is_passed_over_and_clang_16_installed(machine):
    done, installs = machine({"clang++-14": "clang-14"}, apt_installs="clang-16")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "clang++-16\n"
    assert "passed over clang++-14 (14.0.6): cannot compile the C++20" in done.stderr
    assert len(installs) == 1 and installs[0].split()[-2:] == ["clang-16", "libclang-rt-16-dev"]


@pytest.mark.parametrize(
    "compilers, installed",
    [({"clang++-14": "clang-14"}, None), ({}, None), ({"clang++-14": "clang-14"}, "clang-16 without runtime")],
    ids=["install-fails", "no-clang-install-fails", "installed-without-runtime"],
)
def test_no_passing_compiler_fails_with_one_line(machine, compilers, installed):
    done, installs = machine(compilers, apt_installs=installed)
    assert done.returncode == 1
    assert done.stdout == ""
    assert len(installs) == 1
    failures = [l for l in done.stderr.splitlines() if "FAIL" in l]
    assert len(failures) == 1
    assert "clang 15 or 16" in failures[0] and "source_location" in failures[0]
