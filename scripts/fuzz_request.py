#!/usr/bin/env python3
"""Mutated requests through the request entry, each in its own process, checked against DuckDB.

Runs for a given time on several workers. Each worker imports the engine once and forks a
child for every input; the child runs under a memory limit (--memory-mb, 2 GB by default)
and is killed when it takes longer than --timeout seconds (10 by default). An input ends in
one of these outcomes (the time limit covers the request alone; DuckDB's preparing of the
SQL it answered has a limit of its own, --prepare-timeout, 60 s by default):

  ok            the request compiled (a DuckDB answer's SQL was also prepared by DuckDB)
  coded-error   one of the engine's error classes with a code: the expected refusal
  uncoded       an error without the project's codes: another exception class, a code of
                "INTERNAL-ERROR", or an empty code                       (a finding)
  crash         the child died (a signal, a stack overflow, the memory limit) (a finding)
  timeout       the child ran past the time limit                         (a finding)
  sql-refused   the compile succeeded, but DuckDB refuses its SQL (parser, binder,
                catalog or not-implemented errors)                       (a finding)
  sql-prepare-slow  DuckDB took longer than --prepare-timeout to prepare the SQL of a
                request that compiled in time: counted, its input kept
  sql-runtime   DuckDB accepts the SQL but stops on a data error while planning it
                (out of range, conversion): counted, not a finding
  sql-extension the SQL needs a DuckDB extension the sandbox does not load: counted
  sql-user-text DuckDB refuses SQL text the request wrote itself (SQL(...), EXTERNAL_SQL(...),
                BIND_SQL(...)) or a table it
                names (TABLE(...)) that the sandbox does not hold: counted

Each finding's input is written to the output folder as <kind>-<n>.omrel, with a
<kind>-<n>.txt beside it holding the language, the emitter and what was seen. The largest
memory peak of a child is reported with its input (memory-peak.omrel). Not run by the tests.

    PYTHONPATH=build/python scripts/fuzz_request.py --minutes 10 --workers 6

Seeds are the requests of the end-to-end table (tests/e2e/e2e_test.cpp), the scenario files
under tests/e2e (*.omrel, when there are any), the examples folder and the function
catalogue's examples (each call as `SELECT <call> AS example_result`). Each input is a seed
as it stands or mutated: tokens swapped, deleted or duplicated, random identifiers and
literals put in, brackets and CASE nested deeply, huge literals, Unicode and NUL bytes.
"""

import argparse
import multiprocessing as mp
import os
import pathlib
import random
import re
import resource
import select
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
E2E_TABLE = ROOT / "tests/e2e/e2e_test.cpp"
SCENARIO_DIRS = [ROOT / "tests/e2e", ROOT / "examples"]
CATALOGUE_SOURCES = ROOT / "src/lumora/_engine/components/translator/catalogue"
LANGUAGES = ["DUCKDB", "DUCKDB", "DUCKDB", "TRINO", "BIGQUERY", "DATAFUSION"]
EMITTERS = ["SQLGLOT", "JINJA"]
OPTIMIZE = ["default", "none", "flat_collapsed_opt"]
# DuckDB's error classes that mean the SQL itself is refused, not the data it reads.
REFUSED_PREFIXES = ("Parser Error", "Binder Error", "Catalog Error", "Not implemented Error",
                    "Syntax Error")
KEYWORDS = (
    "SELECT WITH AS FOR CROSS NESTED INPUT BIND_VALUES BIND_VALUE ARRAY ROW CASE WHEN THEN "
    "ELSE END CAST TRY_CAST AND OR NOT IN IS NULL TRUE FALSE WHERE ORDER BY LIMIT OVER "
    "PARTITION SUM COUNT AVG MIN MAX BOOL_AND BOOL_OR ROUND CONCAT CONCAT_WS CONCAT_WS_FN "
    "JSON_PARSE_AS TYPE TRANSFORM EXTEND RELATED VIA ON RECURSE CONST EVAL_CONST ZIP UNWRAP "
    "BIGINT INT DOUBLE VARCHAR BOOLEAN DATE TIMESTAMP DECIMAL BITSTRING INTERVAL JSON "
    "DESCRIBE SHOW FEATURES CREATE DROP ALTER FEATURE"
).split()
PUNCTUATION = "( ) [ ] , ; := . :: + - * / % || = <> < > <= >= ->".split()


def c_string_literals(text):
    """The values of the adjacent C++ string literals at the start of `text`."""
    out = []
    for match in re.finditer(r'\s*"((?:[^"\\]|\\.)*)"', text):
        out.append(match.group(1))
        rest = text[match.end():].lstrip()
        if not rest.startswith('"'):
            break
    raw = "".join(out)
    return raw.encode("latin-1", "backslashreplace").decode("unicode_escape", "replace")


def e2e_seeds():
    if not E2E_TABLE.exists():
        return []
    source = E2E_TABLE.read_text(encoding="utf-8")
    seeds = []
    # {"name", "query" "more query", LanguageEnum::X, ...}
    for match in re.finditer(r'\{\s*"(?:[^"\\]|\\.)*",((?:\s*"(?:[^"\\]|\\.)*")+)\s*,\s*'
                             r'LanguageEnum::(\w+)', source):
        seeds.append((c_string_literals(match.group(1)), match.group(2)))
    return seeds


def catalogue_seeds():
    seeds = []
    if not CATALOGUE_SOURCES.exists():
        return seeds
    call = re.compile(r'\.(?:ex|fp)\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*,')
    for path in sorted(CATALOGUE_SOURCES.rglob("*.cpp")):
        source = path.read_text(encoding="utf-8", errors="replace")
        for match in call.finditer(source):
            text = c_string_literals(match.group(1))
            if text:
                seeds.append(("SELECT " + text + " AS example_result", "DUCKDB"))
    return seeds


def file_seeds():
    seeds = []
    for folder in SCENARIO_DIRS:
        if folder.exists():
            for path in sorted(folder.rglob("*.omrel")):
                seeds.append((path.read_text(encoding="utf-8", errors="replace"), "DUCKDB"))
    return seeds


def random_identifier(rng):
    head = rng.choice("ABCDEFGKXYZ_")
    return head + "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
                          for _ in range(rng.randint(0, 6)))


def random_literal(rng):
    return rng.choice([
        lambda: str(rng.randint(-10, 10)),
        lambda: str(rng.choice([0, 1, -1, 2**31, 2**31 - 1, 2**63 - 1, -2**63 + 1, 2**64])),
        lambda: rng.choice(["1E0", "2.5E0", "0.5", "-0.0", "1e308", "1e-320", "NaN"]),
        lambda: "'" + rng.choice(["", "abc", "101", "[1, 2]", "{\"k\": 1}", "2024-01-08",
                                  "x''y", "\u00e9\u4e2d\U0001F600"]) + "'",
        lambda: rng.choice(["DATE '2024-01-08'", "TIMESTAMP '2024-01-08 10:00:00'",
                            "INTERVAL '1' DAY", "'101'::BITSTRING", "NULL", "TRUE"]),
        lambda: "9" * rng.choice([19, 40, 400, 5000]),
        lambda: "'" + "a" * rng.choice([1000, 100000]) + "'",
    ])()


def random_token(rng):
    roll = rng.random()
    if roll < 0.35:
        return rng.choice(KEYWORDS)
    if roll < 0.6:
        return rng.choice(PUNCTUATION)
    if roll < 0.8:
        return random_identifier(rng)
    return random_literal(rng)


def tokens_of(text):
    return re.findall(r"'(?:[^']|'')*'|\"[^\"]*\"|[A-Za-z_][A-Za-z_0-9]*|\d+(?:\.\d*)?(?:[eE]"
                      r"[-+]?\d+)?|:=|::|<=|>=|<>|\|\||->|\S", text)


# A mutation that would make one token longer than this is skipped: mutations of one input
# compound, and a chain of a nested token could otherwise ask the fuzzer itself for gigabytes.
MAX_TOKEN = 4_000_000


def mutate(rng, text):
    tokens = tokens_of(text) or [random_token(rng)]
    for _ in range(rng.randint(1, 3)):
        choice = rng.randrange(10)
        i = rng.randrange(len(tokens))
        j = rng.randrange(len(tokens))
        if choice == 0 and len(tokens) > 1:  # swap two tokens
            tokens[i], tokens[j] = tokens[j], tokens[i]
        elif choice == 1 and len(tokens) > 1:  # delete a run of tokens
            del tokens[i:i + rng.randint(1, 3)]
        elif choice == 2:  # duplicate a run of tokens
            lo, hi = sorted((i, j))
            tokens[hi:hi] = tokens[lo:hi + 1]
        elif choice == 3:  # a random identifier in place of a token
            tokens[i] = random_identifier(rng)
        elif choice == 4:  # a random literal in place of a token
            tokens[i] = random_literal(rng)
        elif choice == 5:  # random tokens put in
            tokens[i:i] = [random_token(rng) for _ in range(rng.randint(1, 5))]
        elif choice == 6:  # deep nesting around a token
            opener, closer = rng.choice([("(", ")"), ("ARRAY[", "]"), ("- ", ""), ("NOT ", ""),
                                         ("CASE WHEN TRUE THEN ", " END"),
                                         ("COALESCE(", ", 1)")])
            depth = rng.choice([5, 50, 500, 3000])
            if len(tokens[i]) + depth * (len(opener) + len(closer)) < MAX_TOKEN:
                tokens[i] = opener * depth + tokens[i] + closer * depth
        elif choice == 7:  # a long chain of an operator
            op = rng.choice(["+", "*", "||", "AND", "-"])
            count = rng.choice([10, 200, 2000])
            if (len(tokens[i]) + len(op) + 2) * count < MAX_TOKEN:
                tokens[i] = (" " + op + " ").join([tokens[i]] * count)
        elif choice == 8:  # odd characters
            tokens[i] = tokens[i] + rng.choice(["\0", "\u2028", "\U0001F600", "\ufeff", "\x07",
                                                "\u00e9", "\\", "'", '"', "`"])
        elif len(tokens[i]) * 4 < MAX_TOKEN:  # the token repeated
            tokens[i] = " ".join([tokens[i]] * rng.randint(2, 4))
        if not tokens:
            tokens = [random_token(rng)]
    return " ".join(tokens)


def classify_error(error, project_errors):
    if isinstance(error, project_errors):
        code = getattr(error, "code", None)
        if not code or code == "INTERNAL-ERROR":
            return "uncoded", f"{type(error).__name__} code={code!r}: {getattr(error, 'message', '')}"
        return "coded-error", code
    return "uncoded", f"{type(error).__name__}: {error}"


COMPILED = b"compiled\n"


def run_one(text, language, emitter, optimize, compiled=lambda: None):
    """The outcome of one request, in this (child) process. `compiled` is called once the
    request has answered, before DuckDB prepares its SQL."""
    import lumora._engine as engine
    from lumora._engine.components import orchestrator
    from lumora._engine.components.actions import utils

    project_errors = (engine.UserException, engine.ApplicationException,
                      engine.OperationException, engine.UnauthorizedError)
    try:
        response = orchestrator.query_lu_helper(text, language, emitter, "off", None, optimize,
                                                "default")
    except BaseException as error:  # noqa: BLE001 - every kind is sorted below
        return classify_error(error, project_errors)
    if language != "DUCKDB":
        return "ok", ""
    try:
        answer = response["data"]["default"]
        sql = answer.get("query_sql") if isinstance(answer, dict) else None
    except (KeyError, TypeError):
        sql = None
    if not isinstance(sql, str) or not sql.strip():
        return "ok", ""
    compiled()
    try:
        utils.query_duckdb_local("EXPLAIN " + sql)
    except BaseException as error:  # noqa: BLE001
        details = ""
        extensions = getattr(error, "extensions", None)
        if isinstance(extensions, dict):
            details = str(extensions.get("error_details", ""))
        details = details or str(error)
        # The spatial functions (ST_*) come from an extension the sandbox does not load.
        if details.startswith("Catalog Error") and (
                "extension" in details or re.search(r"with name st_\w+ does not exist", details)):
            return "sql-extension", details[:300]
        if details.startswith(REFUSED_PREFIXES):
            # SQL text written in the request reaches the query as it stands, and a table
            # it names (TABLE(t)) is the database's to have.
            if re.search(r"(?:\b|_)(?:SQL|TABLE)\s*\(", text):
                return "sql-user-text", details[:300]
            return "sql-refused", details[:500] + "\n\n" + sql[:20000]
        return "sql-runtime", details[:500]
    return "ok", ""


def child(write_fd, text, language, emitter, optimize, memory_mb):
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 2)  # the engine's warning lines
    limit = memory_mb * 1024 * 1024
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        kind, detail = run_one(text, language, emitter, optimize,
                               lambda: os.write(write_fd, COMPILED))
    except MemoryError:
        kind, detail = "crash", "MemoryError"
    payload = (kind + "\n" + detail).encode("utf-8", "replace")
    os.write(write_fd, payload[:60000])
    os._exit(0)


def backtrace(pid):
    """The C stack of a child that ran out of time (gdb, when the machine has it), so that a
    timeout says where the time went."""
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "bt 40"],
                              capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return ""
    return "\n".join(line for line in done.stdout.splitlines() if line.startswith("#"))


def run_in_child(text, language, emitter, optimize, args):
    """(kind, detail, peak_kb) of one input run in a forked child with its limits."""
    read_fd, write_fd = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_fd)
        try:
            child(write_fd, text, language, emitter, optimize, args.memory_mb)
        finally:
            os._exit(70)
    os.close(write_fd)
    deadline = time.monotonic() + args.timeout
    chunks = []
    timed_out = False
    preparing = False
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            timed_out = True
            break
        ready, _, _ = select.select([read_fd], [], [], remaining)
        if not ready:
            continue
        chunk = os.read(read_fd, 65536)
        if not chunk:
            break
        chunks.append(chunk)
        if not preparing and b"".join(chunks).startswith(COMPILED):
            # The request answered in time: DuckDB's prepare has its own limit.
            preparing = True
            deadline = time.monotonic() + args.prepare_timeout
    stack = ""
    if timed_out:
        stack = backtrace(pid)
        os.kill(pid, signal.SIGKILL)
    _, status, usage = os.wait4(pid, 0)
    os.close(read_fd)
    peak_kb = usage.ru_maxrss
    if timed_out and preparing:
        return "sql-prepare-slow", f"DuckDB's prepare over {args.prepare_timeout} s", peak_kb
    if timed_out:
        return "timeout", f"over {args.timeout} s\n\n{stack}", peak_kb
    data = b"".join(chunks)
    if data.startswith(COMPILED):
        data = data[len(COMPILED):]
    data = data.decode("utf-8", "replace")
    if not data:
        how = (f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status)
               else f"exit {os.WEXITSTATUS(status)}")
        return "crash", how, peak_kb
    kind, _, detail = data.partition("\n")
    return kind, detail, peak_kb


FINDINGS = ("uncoded", "crash", "timeout", "sql-refused")
# Kept for a look, though not the engine's fault.
KEPT = FINDINGS + ("sql-prepare-slow",)


def save(out_dir, kind, count, text, note):
    out_dir.mkdir(parents=True, exist_ok=True)
    stem = out_dir / f"{kind}-{count:05d}"
    stem.with_suffix(".omrel").write_text(text, encoding="utf-8", errors="replace")
    stem.with_suffix(".txt").write_text(note, encoding="utf-8", errors="replace")


def worker(index, args, seeds, counts, lock):
    import lumora._engine  # noqa: F401 - imported once, inherited by every child
    from lumora._engine.components import orchestrator  # noqa: F401
    from lumora._engine.components.actions import utils  # noqa: F401
    from lumora._engine.shared import user_context_vars

    user_context_vars.set_user_context({"id": "fuzz", "project_id": "local"})
    rng = random.Random(args.seed * 1000 + index)
    out_dir = pathlib.Path(args.out)
    deadline = time.time() + args.minutes * 60
    while time.time() < deadline:
        text, language = rng.choice(seeds)
        if rng.random() < 0.85:
            text = mutate(rng, text)
        if rng.random() < 0.2:
            language = rng.choice(LANGUAGES)
        emitter = rng.choice(EMITTERS)
        optimize = rng.choice(OPTIMIZE)
        kind, detail, peak_kb = run_in_child(text, language, emitter, optimize, args)
        with lock:
            counts["inputs"] += 1
            counts[kind] = counts.get(kind, 0) + 1
            if peak_kb > counts["peak_kb"]:
                counts["peak_kb"] = peak_kb
                out_dir.mkdir(parents=True, exist_ok=True)
                (out_dir / "memory-peak.omrel").write_text(text, encoding="utf-8",
                                                           errors="replace")
            if kind in KEPT:
                note = f"language={language} emitter={emitter} optimize={optimize}\n{detail}\n"
                save(out_dir, kind, counts[kind], text, note)
                print(f"{kind}: {detail.splitlines()[0][:200] if detail else ''}",
                      file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--timeout", type=float, default=10,
                        help="seconds per request (its compile)")
    parser.add_argument("--prepare-timeout", type=float, default=60,
                        help="seconds for DuckDB to prepare a compiled request's SQL")
    parser.add_argument("--memory-mb", type=int, default=2048, help="memory limit per input")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="fuzz-request-findings")
    args = parser.parse_args()
    seeds = e2e_seeds() + file_seeds() + catalogue_seeds()
    if not seeds:
        seeds = [("SELECT 1 AS a", "DUCKDB")]
    print(f"seeds: {len(seeds)}", flush=True)
    manager = mp.Manager()
    counts = manager.dict(inputs=0, peak_kb=0)
    lock = manager.Lock()
    ctx = mp.get_context("fork")
    runners = [ctx.Process(target=worker, args=(i, args, seeds, counts, lock))
               for i in range(args.workers)]
    for runner in runners:
        runner.start()
    for runner in runners:
        runner.join()
    total = dict(counts)
    print(f"inputs: {total['inputs']}")
    for kind in ("ok", "coded-error", "sql-runtime", "sql-extension", "sql-user-text",
                 "sql-prepare-slow") + FINDINGS:
        print(f"{kind}: {total.get(kind, 0)}")
    print(f"largest memory peak of one input: {total['peak_kb'] / 1024:.0f} MiB"
          f" (saved as {pathlib.Path(args.out) / 'memory-peak.omrel'})")
    return 1 if any(total.get(kind, 0) for kind in FINDINGS) else 0


if __name__ == "__main__":
    sys.exit(main())
