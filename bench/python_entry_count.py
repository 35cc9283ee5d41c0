#!/usr/bin/env python3
"""Runs of a compile case through the Python extension, for callgrind to count.

    PYTHONPATH=build/python python3 bench/python_entry_count.py CASE [ITERATIONS]

CASE is compile_<query>_<emitter> as build/bin/translation_count names it (<query> a file
of bench/queries, <emitter> sqlglot or jinja). Each run is that program's step as Python
makes it: the request state reset, the bench identity set, one request for DuckDB. Two runs
warm up, then ITERATIONS runs follow. A Python program cannot switch callgrind's counting
on and off, so scripts/python_entry_instructions.py counts it twice, with ITERATIONS and
with none, and divides the difference.
"""

import pathlib
import sys

from lumora._engine.components import orchestrator
from lumora._engine.shared import context_vars, user_context_vars

QUERIES = pathlib.Path(__file__).resolve().parent / "queries"


def main():
    case = sys.argv[1]
    iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    prefix, _, rest = case.partition("_")
    query, _, emitter = rest.rpartition("_")
    if prefix != "compile" or emitter not in ("sqlglot", "jinja"):
        print(f"python_entry_count: no case {case}", file=sys.stderr)
        return 2
    text = (QUERIES / f"{query}.omrel").read_text()
    identity = {"id": "bench", "project_id": "local"}

    def step():
        context_vars.reset_context_vars()
        user_context_vars.set_user_context(identity)
        orchestrator.query_lu_helper(text, "DUCKDB", emitter.upper(), reference="default")

    for _ in range(2 + iterations):
        step()
    return 0


if __name__ == "__main__":
    sys.exit(main())
