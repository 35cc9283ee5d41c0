"""The command-line program: arguments, files, standard input, answers and errors."""

import json
import os
import resource
import subprocess

import pytest

LUMORA = os.environ.get("LUMORA_BIN", "build/bin/lumora")


def run(*args, stdin="", env=None):
    return subprocess.run(
        [LUMORA, *args], input=stdin, capture_output=True, text=True, timeout=60, env=env
    )


def test_help_and_version():
    help_ = run("--help")
    assert help_.returncode == 0 and "usage: lumora" in help_.stdout
    # The help names the accepted values of the options.
    for value in ("DUCKDB", "TRINO", "BIGQUERY", "DATAFUSION", "flat_collapsed_opt", "none",
                  "trace", "warning"):
        assert value in help_.stdout, value
    out = run("--version")
    assert out.returncode == 0 and out.stdout.startswith("lumora ")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--bogus"], "unknown option '--bogus'"),
        (["--language"], "--language needs a value"),
        (["--language", "oracle", "SELECT 1"], "unknown language 'oracle'; accepted: DUCKDB, TRINO"),
        (["--emitter", "text", "SELECT 1"], "unknown emitter 'text'; accepted: SQLGLOT, JINJA"),
        (["--optimize", "3", "SELECT 1"], "unknown optimisation level '3'; accepted: default, none, flat,"),
        (["--debug", "bogus", "SELECT 1"], "unknown debug level 'bogus'; accepted: off, info, debug, trace"),
        (["--log-level", "loud", "SELECT 1"], "unknown log level 'loud'; accepted: error, warning"),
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


def error_lines(stderr):
    """The lines from the error's code on: a sanitizer build may write notes before it."""
    lines = stderr.strip().splitlines()
    start = next(i for i, line in enumerate(lines) if not line.startswith((" ", "==")) and ": " in line)
    return lines[start:]


def test_errors_exit_non_zero_with_code_message_and_location():
    out = run("SELECT 1 AS one,\n  2 AS")
    assert out.returncode == 1 and out.stdout == ""
    lines = error_lines(out.stderr)
    assert lines[0].startswith("SYNTAX-ERROR: Syntax error at line 2:")
    assert lines[1].startswith("  at line 2, column ")
    # The accepted option values are taken in any case and compile as the upper-case ones.
    assert run("--optimize", "FLAT-COLLAPSED", "SELECT 1 AS one").returncode == 0
    assert run("--language", "trino", "--emitter", "jinja", "SELECT 1 AS one").stdout == run(
        "--language", "TRINO", "--emitter", "JINJA", "SELECT 1 AS one").stdout


def test_engine_logging_stays_at_error_level_unless_asked(tmp_path):
    # A selection whose local feature is not an output: the engine logs a warning for it.
    query = "WITH x := 1 SELECT x + 1 AS u"
    env = {k: v for k, v in os.environ.items() if k != "LUMORA_LOG_LEVEL"}
    quiet = run(query, env=env)
    assert quiet.returncode == 0 and "local_features_not_in_select_outputs" not in quiet.stderr
    for args in (["--log-level", "warning"], ["--log-level", "DEBUG"]):
        loud = run(*args, query, env=env)
        assert loud.returncode == 0 and "local_features_not_in_select_outputs" in loud.stderr
    assert "[warning]" in run("--debug", "info", query, env=env).stderr
    # Without either option the environment's level holds.
    assert "[warning]" in run(query, env={**env, "LUMORA_LOG_LEVEL": "warning"}).stderr


def test_a_failed_definition_shows_each_feature_cause(tmp_path):
    registry = str(tmp_path / "registry.db")
    query = "CREATE FEATURES AS SELECT x := 1, a.y := 2, a.b.z := 3"
    out = run("--registry", registry, query)
    assert out.returncode == 1
    assert error_lines(out.stderr) == [
        "CREATE-FEATURES-ERRORS: 2 features failed to persist; see causes for details.",
        "  cause: A.Y: Feature A.Y cannot be stored in this namespace because 1 is less than 2",
        "  cause: X: Feature X cannot be stored in this namespace because 0 is less than 2",
    ]
    out = run("--registry", registry, "--json", query)
    assert out.returncode == 1
    (error,) = json.loads(out.stdout)["errors"]
    assert error["code"] == "CREATE-FEATURES-ERRORS" and error["type"] == "UserException"
    assert [c["feature_name"] for c in error["extensions"]["causes"]] == ["A.Y", "X"]
    # A syntax error's location reaches the JSON too.
    out = run("--json", "SELEC 1")
    assert json.loads(out.stdout)["errors"][0]["location"] == [{"line": 1, "column": 0}]


def test_runs_as_the_local_caller_or_the_named_one():
    env = {k: v for k, v in os.environ.items() if k not in ("USER", "LUMORA_USER")}
    env["LUMORA_USER"] = "alice"
    out = run("--json", "--debug", "info", "SELECT 1 AS one", env=env)
    assert json.loads(out.stdout)["data"]["default"]["user"]["id"] == "alice"
    out = run("--json", "--debug", "info", "--user", "bob", "SELECT 1 AS one", env=env)
    assert json.loads(out.stdout)["data"]["default"]["user"]["id"] == "bob"


def test_every_selection_of_a_request_is_printed():
    # Each SELECT of a request is a query of its own; the answer holds them in order, and the
    # program prints each, ended by a semicolon, instead of the first alone.
    query = "WITH X := 5 SELECT X + 1 AS A; SELECT X * 2 AS B"
    out = run(query)
    assert out.returncode == 0 and out.stderr == ""
    answer = json.loads(run("--json", query).stdout)["data"]["default"]
    texts = [v for k, v in answer.items() if k.startswith("query_sql")]
    assert len(texts) == 2
    assert out.stdout == texts[0] + ";\n\n" + texts[1] + ";\n"
    outputs = [v for k, v in answer.items() if k.startswith("query_outputs")]
    assert outputs == [[["A", "BIGINT"]], [["B", "BIGINT"]]]
    # One selection is printed as it is, with no semicolon.
    single = json.loads(run("--json", "SELECT 1 AS one").stdout)["data"]["default"]["query_sql"]
    assert run("SELECT 1 AS one").stdout == single + "\n"


def test_dash_reads_standard_input():
    # Without standard input text, "-" is not taken as the query text "-".
    assert run("-", stdin="").returncode == 2
    assert "the query text is empty" in run("-", stdin="").stderr


def test_a_closed_pipe_is_a_failed_write(tmp_path):
    # Output far larger than a pipe holds, so that the writer meets the closed end.
    path = tmp_path / "big.omrel"
    path.write_text("SELECT " + ", ".join(f"{i} AS c{i}" for i in range(3000)))
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        out = subprocess.run([LUMORA, "-f", str(path)], stdout=write_end, stderr=subprocess.PIPE,
                             text=True, timeout=60)
    finally:
        os.close(write_end)
    assert out.returncode == 1
    assert error_lines(out.stderr) == ["lumora: cannot write the output: Broken pipe"]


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


def sanitizer_build():
    if not os.path.exists(LUMORA):
        return False
    with open(LUMORA, "rb") as program:
        image = program.read()
    return b"__asan_init" in image or b"__tsan_init" in image


@pytest.mark.skipif(sanitizer_build(), reason="a sanitizer reserves more than the memory limit")
def test_running_out_of_memory_is_a_coded_error(tmp_path):
    # A cross product of two long bound arrays needs more memory than the limit leaves: the
    # program ends with the coded error (the allocator it uses used to abort instead).
    values = ",".join(str(i) for i in range(100000))
    path = tmp_path / "q.omrel"
    path.write_text(
        "WITH A := INPUT(BIGINT), B := INPUT(BIGINT) SELECT A + B AS s "
        f"FOR CROSS A := BIND_VALUES(ARRAY({values})), B := BIND_VALUES(ARRAY({values}))"
    )
    limit = 300 << 20

    def cap_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    out = subprocess.run([LUMORA, "-f", str(path)], capture_output=True, text=True, timeout=60,
                         preexec_fn=cap_memory)
    # A future compile that fits under the limit answers; it never ends by a signal.
    assert out.returncode in (0, 1), out.stderr[-500:]
    if out.returncode == 1:
        assert error_lines(out.stderr) == [
            "REQUEST-TOO-COMPLEX: The request is too complex to compile: it needs more memory "
            "than the compiler may use."
        ]
