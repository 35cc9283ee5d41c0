#!/usr/bin/env python3
"""Instructions per run of the translation and compile cases, counted by callgrind.

    scripts/translation_instructions.py [--build build] [--allocations] [CASE ...]

Runs build/bin/translation_count under callgrind for each case (the translation cases by
default) and prints millions of instructions per run. A compile case prints two figures: the
text seen before (its parse kept by the request entry) and the same request as a text new to
the process (its _new case, parsed afresh). With --allocations each figure is followed by the
heap allocations per run (calls of operator new and malloc, counted by callgrind). Not run by
the tests.
"""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from parse_road_instructions import count  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
CASES = {  # case: iterations counted
    "entry200": 5, "entry400": 3, "construct200": 5, "collect200": 10,
    "compile_analytic_sqlglot": 3, "compile_analytic_jinja": 3,
    "compile_grouped_sqlglot": 3, "compile_grouped_jinja": 3,
    "compile_selection_sqlglot": 3, "compile_selection_jinja": 3,
    "compile_generated_200_sqlglot": 1, "compile_generated_200_jinja": 1,
    "compile_generated_400_sqlglot": 1, "compile_generated_400_jinja": 1,
}
# The same compile cases as a text new to the process at each run (see translation_count.cpp).
CASES.update({case + "_new": runs for case, runs in list(CASES.items()) if case.startswith("compile_")})
DEFAULT = ["entry200", "entry400", "construct200", "collect200"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--allocations", action="store_true",
                        help="also print the heap allocations per run")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    tool = pathlib.Path(args.build) / "bin" / "translation_count"

    def figure(case, unit):
        counted = count(tool, case, CASES.get(case, 2), args.allocations)
        instructions, allocations = counted if args.allocations else (counted, None)
        text = f"{instructions / 1e6:10.3f} M" + (f" {unit}" if unit else "")
        return text if allocations is None else f"{text} {allocations:8.0f} allocations"

    for case in args.cases or DEFAULT:
        if case.startswith("compile_") and not case.endswith("_new"):
            seen, new = figure(case, "instructions"), figure(case + "_new", "")
            print(f"{case:32} {seen} seen before, {new} new text", flush=True)
        else:
            print(f"{case:32} {figure(case, 'instructions')}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
