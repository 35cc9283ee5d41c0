"""The command-line program: arguments, files, standard input, answers and errors."""

import json
import os
import subprocess

import pytest

LUMORA = os.environ.get("LUMORA_BIN", "build/bin/lumora")


def run(*args, stdin="", env=None):
    return subprocess.run(
        [LUMORA, *args], input=stdin, capture_output=True, text=True, timeout=60, env=env
    )


def test_help_and_version():
    assert run("--help").returncode == 0
    assert "usage: lumora" in run("--help").stdout
    out = run("--version")
    assert out.returncode == 0 and out.stdout.startswith("lumora ")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--bogus"], "unknown option '--bogus'"),
        (["--language"], "--language needs a value"),
        (["--language", "oracle", "SELECT 1"], "unknown language 'oracle'"),
        (["--emitter", "text", "SELECT 1"], "unknown emitter 'text'"),
        (["--user", "", "SELECT 1"], "--user needs a non-empty name"),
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
    path.write_text("SELECT 1 AS one")
    for out in (
        run("--json", "SELECT 1 AS one"),
        run("--json", "-f", str(path)),
        run("--json", stdin="SELECT 1 AS one"),
        run("--json", "-f", "-", stdin="SELECT 1 AS one"),
        run("--json", "-", stdin="SELECT 1 AS one"),
    ):
        assert out.returncode == 0, out.stderr
        response = json.loads(out.stdout)
        assert list(response) == ["data", "errors", "debug", "reference"]
        assert response["errors"] is None and response["reference"] == "default"


def test_errors_exit_non_zero_with_code_and_message():
    out = run("SELEC 1")
    assert out.returncode == 1 and out.stdout == ""
    # The last line: a sanitizer build may write notes of its own before it.
    assert out.stderr.strip().splitlines()[-1].startswith("SYNTAX-ERROR: Syntax error at line 1:0")
    out = run("--debug", "loud", "SELECT 1 AS one")
    assert out.returncode == 1 and "Unknown debug level 'loud'" in out.stderr


def test_runs_as_the_local_caller_or_the_named_one():
    env = {k: v for k, v in os.environ.items() if k not in ("USER", "LUMORA_USER")}
    env["LUMORA_USER"] = "alice"
    out = run("--json", "--debug", "info", "SELECT 1 AS one", env=env)
    assert json.loads(out.stdout)["data"]["default"]["user"]["id"] == "alice"
    out = run("--json", "--debug", "info", "--user", "bob", "SELECT 1 AS one", env=env)
    assert json.loads(out.stdout)["data"]["default"]["user"]["id"] == "bob"


def test_dash_reads_standard_input():
    # Without standard input text, "-" is not taken as the query text "-".
    assert run("-", stdin="").returncode == 2
    assert "the query text is empty" in run("-", stdin="").stderr


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("args", [["--version"], ["--help"], ["--json", "SELECT 1 AS one"]])
def test_a_failed_write_is_not_success(args):
    with open("/dev/full", "w") as full:
        out = subprocess.run([LUMORA, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    assert out.returncode not in (0, 2)
    assert "cannot write" in out.stderr


def test_registry_keeps_created_features_for_later_requests(tmp_path):
    registry = str(tmp_path / "registry.db")
    created = run("--registry", registry, "--json", "CREATE FEATURES AS SELECT a.b.x := 41 + 1")
    assert created.returncode == 0, created.stderr
    assert "CREATED" in json.loads(created.stdout)["data"]["default"]["query_sql"]
    selected = run("--registry", registry, "SELECT a.b.x")
    assert selected.returncode == 0, selected.stderr
    assert '"A.B.X"' in selected.stdout
    assert run("--registry", registry, "DROP FEATURE a.b.x").returncode == 0
    gone = run("--registry", registry, "SELECT a.b.x")
    assert gone.returncode == 1 and "REGISTRY-FEATURE-NOT-FOUND" in gone.stderr
    # Without a registry a definition is refused.
    assert "NO-REGISTRY-STORE" in run("CREATE FEATURES AS SELECT a.b.x := 1").stderr
