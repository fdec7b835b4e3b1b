"""What .ci/run hands to the tools and commands it drives, seen through
stand-ins: tools on PATH, and READMEs whose set-up commands only record what
they were given (nothing is installed, mounted or downloaded)."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

CI_RUN = Path(__file__).resolve().parent.parent / ".ci" / "run"

pytestmark = pytest.mark.skipif(
    not CI_RUN.exists() or not shutil.which("bash") or not shutil.which("flock"),
    reason="needs the source tree's .ci/run, bash and flock",
)

# Records its arguments, one a line, and fails, which ends the stage.
FAKE_DEBOOTSTRAP = """#!/bin/sh
for arg in "$@"; do printf '%s\\n' "$arg"; done >>"$DEBOOTSTRAP_ARGS"
echo '--' >>"$DEBOOTSTRAP_ARGS"
exit 1
"""


def run_ci(tmp_path, *stages, path_first=None, **env_extra):
    """Runs .ci/run with the given stages, a cache of its own and none of
    the caller's PELM_CI_ knobs; returns the finished process."""
    env = {
        key: value
        for key, value in os.environ.items()
        if not key.startswith("PELM_CI_")
    }
    if path_first is not None:
        env["PATH"] = f"{path_first}{os.pathsep}{env.get('PATH', '')}"
    env.update(PELM_CI_CACHE=str(tmp_path / "cache"), **env_extra)
    return subprocess.run(
        ["bash", str(CI_RUN), *stages],
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=120,
    )


@pytest.mark.parametrize(
    "mirror",
    [None, "", "http://mirror.invalid/debian"],
    ids=["unset", "empty", "given"],
)
def test_sid_stage_passes_a_mirror_to_debootstrap_only_when_one_is_set(tmp_path, mirror):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    fake = bin_dir / "debootstrap"
    fake.write_text(FAKE_DEBOOTSTRAP)
    fake.chmod(0o755)
    record = tmp_path / "args"
    mirror_env = {} if mirror is None else {"PELM_CI_MIRROR": mirror}
    done = run_ci(tmp_path, "sid", path_first=bin_dir, DEBOOTSTRAP_ARGS=str(record), **mirror_env)
    assert done.returncode != 0, done.stdout + done.stderr
    calls = record.read_text().split("--\n")[:-1]
    assert len(calls) == 2, done.stdout + done.stderr  # the stage tries twice
    chroot = str(tmp_path / "cache" / "sid-chroot")
    for call in calls:
        args = call.splitlines()
        options = [a for a in args if a.startswith("-")]
        positional = [a for a in args if not a.startswith("-")]
        assert "--variant=minbase" in options
        assert positional == ["sid", chroot] + ([mirror] if mirror else [])


SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# What bash itself puts in the environment of the commands it runs.
SHELL_VARS = {"PWD", "SHLVL", "_", "OLDPWD"}


def sh_block(text):
    return f"```sh\n{text}\n```\n"


def readme(*setup_blocks, before="", after=""):
    """A README whose Set-up section holds the given blocks, with other
    sections (and their blocks) before and after it."""
    return (
        "# pelm\n\n" + before
        + "## Set-up\n\nInstall:\n\n" + "\n".join(setup_blocks)
        + "\n## The functions\n\n" + after
    )


def marker(record, name):
    """A command that leaves the file NAME in the record directory."""
    return f'touch "{record}/{name}"'


def record_command(record, n, then):
    """A set-up command that records its directory, its environment and the
    shell variable FIRST, then runs THEN."""
    return (
        f'pwd >"{record}/{n}.pwd" && env >"{record}/{n}.env" &&\n'
        f'echo "${{FIRST:-unset}}" >"{record}/{n}.first" && {then}'
    )


def recorded_env(path):
    return dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)


def summary_row(output, stage):
    rows = [line.split() for line in output.splitlines() if line.split()[:1] == [stage]]
    assert rows, output
    return rows[-1]


def test_readme_stage_runs_the_set_up_blocks_in_a_fresh_tree_and_new_shells(tmp_path):
    record = tmp_path / "record"
    record.mkdir()
    src = tmp_path / "src"
    src.mkdir()
    first = record_command(record, 1, "FIRST=set && export FIRST && cd / && echo first done")
    second = record_command(record, 2, "echo '========= 5 passed, 2 skipped in 0.10s ========='")
    (src / "README.md").write_text(readme(
        sh_block(first), sh_block(second),
        before="## Intro\n\n" + sh_block(marker(record, "intro")),
        after=sh_block(marker(record, "functions")),
    ))
    (src / "untouched.txt").write_text("the tree's own file\n")
    done = run_ci(tmp_path, "readme", PELM_CI_SRC=str(src), CI="1")
    out = done.stdout + done.stderr
    assert done.returncode == 0, out
    # the blocks, to the letter, in order; no block of another section
    assert out.index(first) < out.index("first done") < out.index(second), out
    assert sorted(p.name for p in record.iterdir()) == [
        "1.env", "1.first", "1.pwd", "2.env", "2.first", "2.pwd",
    ]
    tree = tmp_path / "cache" / "readme" / "pelm"
    for n in (1, 2):
        # in a copy of the tree, not the tree itself
        assert (record / f"{n}.pwd").read_text().strip() == str(tree)
        env = recorded_env(record / f"{n}.env")
        # nothing of CI's environment: only HOME and the system's PATH
        assert set(env) - SHELL_VARS == {"HOME", "PATH"}, env
        assert env["PATH"] == SYSTEM_PATH
        assert Path(env["HOME"]).is_dir()
    assert (tree / "untouched.txt").read_text() == "the tree's own file\n"
    # the second shell has no variable or directory of the first
    assert (record / "2.first").read_text().strip() == "unset"
    # pytest's closing line of the second command counts in the summary
    row = summary_row(done.stdout, "readme")
    assert row[1] == "PASS" and row[3:] == ["5", "passed,", "0", "failed,", "2", "skipped"], out


@pytest.mark.skipif(not shutil.which("git"), reason="needs git")
def test_readme_stage_clones_the_committed_tree_of_a_checkout(tmp_path):
    record = tmp_path / "record"
    record.mkdir()
    src = tmp_path / "src"
    src.mkdir()
    git = ["git", "-C", str(src), "-c", "user.name=ci", "-c", "user.email=ci@example.invalid"]
    subprocess.run(["git", "init", "-q", str(src)], check=True)
    (src / "README.md").write_text(readme(
        sh_block(marker(record, "committed-1") + ' && ls -A >"' + str(record) + '/files"'),
        sh_block(marker(record, "committed-2") + " && echo '===== 1 passed in 0.01s ====='"),
    ))
    subprocess.run([*git, "add", "README.md"], check=True)
    subprocess.run([*git, "commit", "-qm", "README"], check=True)
    # work not committed: a new README and a new file, neither in a fresh clone
    (src / "README.md").write_text(readme(
        sh_block(marker(record, "uncommitted-1")), sh_block(marker(record, "uncommitted-2"))
    ))
    (src / "new.txt").write_text("not added\n")
    done = run_ci(tmp_path, "readme", PELM_CI_SRC=str(src))
    out = done.stdout + done.stderr
    assert done.returncode == 0, out
    assert "uncommitted changes" in out
    assert sorted(p.name for p in record.iterdir()) == ["committed-1", "committed-2", "files"]
    assert (record / "files").read_text().split() == [".git", "README.md"]


@pytest.mark.parametrize(
    "text, message, ran",
    [
        ("# pelm\n\n## Install\n\n" + sh_block("{1}") + sh_block("{2}"),
         "no '## Set-up' section", []),
        (readme(sh_block("{1}")), "holds 1 sh blocks, not 2", []),
        (readme(sh_block("{1}"), sh_block("{2}"), sh_block("true")),
         "holds 3 sh blocks, not 2", []),
        (readme(sh_block("{1}"), "```bash\n{2}\n```\n"), "a block that is not sh: ```bash", []),
        (readme(sh_block("{1}"), "```sh\n{2}\n"), "never closed", []),
        # the Set-up blocks must not be taken from another section
        (readme(sh_block("{1}")) + sh_block("{2}"), "holds 1 sh blocks, not 2", []),
        (readme(sh_block("{1} && exit 3"), sh_block("{2}")),
         "command 1 failed (exit status 3)", ["1"]),
        (readme(sh_block("{1}"), sh_block("{2} && false")), "command 2 failed (exit status 1)",
         ["1", "2"]),
        # both succeed, but the second runs no test suite
        (readme(sh_block("{1}"), sh_block("{2}")), "command 2 of README.md's Set-up ran no tests",
         ["1", "2"]),
    ],
    ids=["no-section", "one-block", "three-blocks", "bash-block", "open-block",
         "block-of-next-section", "first-fails", "second-fails", "no-tests"],
)
def test_readme_stage_fails_loudly(tmp_path, text, message, ran):
    record = tmp_path / "record"
    record.mkdir()
    src = tmp_path / "src"
    src.mkdir()
    (src / "README.md").write_text(
        text.replace("{1}", marker(record, "1")).replace("{2}", marker(record, "2"))
    )
    done = run_ci(tmp_path, "readme", PELM_CI_SRC=str(src))
    out = done.stdout + done.stderr
    assert done.returncode != 0, out
    assert message in out
    assert summary_row(done.stdout, "readme")[1].startswith("FAIL"), out
    assert sorted(p.name for p in record.iterdir()) == ran
