#!/usr/bin/env python3
"""The parse road from Python against CPython's own compile(), in one process, on one core.

Each iteration parses a new statement of about 600 bytes through `parse_actions` (names
and numbers change, the shape does not, so no cache answers it) and compiles a new Python
source of the same size and a similar shape (calls, conditionals, comparisons, string
concatenation) with compile(). Prints the median time of each and their ratio.

    PYTHONPATH=build/python python3 bench/parse_road_python.py [--iterations N]

`make bench` runs it. Not a test: the figures depend on the machine.
"""

import argparse
import os
import statistics
import time

from lumora._engine.components.parser import parser_native as pn


def road_statement(i):
    # The statement of bench/parse_road_corpus.hpp (road_statement), the same text.
    n = str(i)
    return (
        f"SELECT ROUND(PRICE_{n} * 1.25, 2) AS GROSS_{n},\n"
        f"  CASE WHEN QTY > 10 THEN 'BULK' WHEN QTY > 1 THEN 'SOME' ELSE 'ONE' END AS SIZE_{n},\n"
        f"  CAST(CREATED_AT AS DATE) AS DAY_{n},\n"
        f"  COALESCE(DISCOUNT, 0) + TAX_{n} AS EXTRA_{n},\n"
        f"  UPPER(TRIM(NAME)) || '-' || CAST(ID AS VARCHAR) AS LABEL_{n},\n"
        f"  PRICE_{n} >= 100 AND QTY <> 0 AS BIG_{n},\n"
        f"  ABS(SCORE - {n}.5) / 3 AS DISTANCE_{n},\n"
        f"  LEAST(A, B, C) * GREATEST(D, E) AS SPREAD_{n},\n"
        f"  CASE STATUS WHEN 'OPEN' THEN 1 ELSE 0 END AS IS_OPEN_{n},\n"
        f"  REGION IN ('EU', 'US', 'APAC') AS KNOWN_REGION_{n},\n"
        f"  CAST(AMOUNT AS DECIMAL(10, 2)) - 7 AS NET_{n},\n"
        f"  LENGTH(NOTE) BETWEEN 1 AND 200 AS HAS_NOTE_{n}"
    )


def python_source(i, size):
    # A Python source of the same shape, padded to `size` bytes with one more assignment.
    n = str(i)
    text = (
        f"gross_{n} = round(price_{n} * 1.25, 2)\n"
        f"size_{n} = 'BULK' if qty > 10 else ('SOME' if qty > 1 else 'ONE')\n"
        f"day_{n} = date(created_at)\n"
        f"extra_{n} = (discount or 0) + tax_{n}\n"
        f"label_{n} = name.strip().upper() + '-' + str(ident)\n"
        f"big_{n} = price_{n} >= 100 and qty != 0\n"
        f"distance_{n} = abs(score - {n}.5) / 3\n"
        f"spread_{n} = min(a, b, c) * max(d, e)\n"
        f"is_open_{n} = 1 if status == 'OPEN' else 0\n"
        f"known_region_{n} = region in ('EU', 'US', 'APAC')\n"
        f"net_{n} = decimal(amount, 10, 2) - 7\n"
        f"has_note_{n} = 1 <= len(note) <= 200\n"
    )
    if len(text) < size:
        text += f"pad_{n} = '" + "x" * max(0, size - len(text) - len(n) - 10) + "'\n"
    return text


def median_seconds(run, iterations):
    times = []
    for i in range(iterations):
        start = time.perf_counter()
        run(i)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=2000)
    args = parser.parse_args()
    try:
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    except (AttributeError, OSError):
        pass
    size = len(road_statement(10**6))
    # Warm both roads (the parser's tables, the interpreter's compiler) before timing.
    for i in range(50):
        pn.parse_actions(road_statement(10**7 + i))
        compile(python_source(10**7 + i, size), "<bench>", "exec")
    base = 10**6
    ours = median_seconds(lambda i: pn.parse_actions(road_statement(base + i)), args.iterations)
    theirs = median_seconds(
        lambda i: compile(python_source(base + i, size), "<bench>", "exec"), args.iterations)
    print(f"parse road from Python, {size}-byte statement: parse_actions {ours * 1e6:.1f} us, "
          f"compile() {theirs * 1e6:.1f} us, ratio {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
