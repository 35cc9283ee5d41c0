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
    for out in (run("SELECT 1"), run("-f", str(path)), run(stdin="SELECT 1"), run("-f", "-", stdin="SELECT 1")):
        response = json.loads(out.stdout)
        assert set(response) >= {"data", "errors"}
