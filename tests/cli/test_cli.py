"""The command-line program: arguments, files, standard input and usage errors."""

import json
import os
import subprocess

import pytest

LUMORA = os.environ.get("LUMORA_BIN", "build/bin/lumora")


def run(*args, stdin=""):
    return subprocess.run([LUMORA, *args], input=stdin, capture_output=True, text=True, timeout=60)


def test_help_and_version():
    assert run("--help").returncode == 0
    assert "usage: lumora" in run("--help").stdout
    out = run("--version")
    assert out.returncode == 0 and out.stdout.startswith("lumora ")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--bogus"], "unknown option '--bogus'"),
        (["--dialect"], "--dialect needs a value"),
        (["--dialect", "oracle", "SELECT 1"], "unknown dialect 'oracle'"),
        (["-f", "/nonexistent/q.omrel"], "cannot read '/nonexistent/q.omrel'"),
        (["SELECT 1", "SELECT 2"], "more than one query given"),
        (["   "], "the query text is empty"),
        (["-f", "."], "cannot read '.': it is a directory"),
    ],
)
def test_bad_usage(args, message):
    out = run(*args)
    assert out.returncode == 2
    lines = out.stderr.strip().splitlines()
    assert len(lines) == 1 and message in lines[0]


def test_reads_query_from_argument_file_and_stdin(tmp_path):
    path = tmp_path / "q.omrel"
    path.write_text("SELECT 1")
    for out in (
        run("SELECT 1"),
        run("-f", str(path)),
        run(stdin="SELECT 1"),
        run("-f", "-", stdin="SELECT 1"),
        run("-", stdin="SELECT 1"),
    ):
        response = json.loads(out.stdout)
        assert set(response) >= {"data", "errors"}


def test_dash_reads_standard_input():
    # Without standard input text, "-" is not taken as the query text "-".
    assert run("-", stdin="").returncode == 2
    assert "the query text is empty" in run("-", stdin="").stderr


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("args", [["--version"], ["--help"], ["SELECT 1"]])
def test_a_failed_write_is_not_success(args):
    with open("/dev/full", "w") as full:
        out = subprocess.run([LUMORA, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    assert out.returncode not in (0, 2)
    assert "cannot write" in out.stderr
