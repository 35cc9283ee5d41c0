#!/usr/bin/env python3
"""Instructions per run of the translation and compile cases, counted by callgrind.

    scripts/translation_instructions.py [--build build] [--allocations] [--parts] [CASE ...]

Runs build/bin/translation_count under callgrind for each case (the translation cases by
default) and prints millions of instructions per run. A compile case prints two figures: the
text seen before (its parse kept by the request entry) and the same request as a text new to
the process (its _new case, parsed afresh). With --allocations each figure is followed by the
heap allocations per run (calls of operator new and malloc, counted by callgrind). With --parts
each new-text figure is followed by the instructions per run of the parts a new text adds
(PARTS below: the parse with its lexing, fast parse and listener walk, the views of the parsed
features and the teardown of the request's actions), read from one more profile of the case.
Not run by the tests.
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from parse_road_instructions import count, profile_to  # noqa: E402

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
# The parts of a request that a text new to the process adds, each the inclusive cost of the
# function its name ends with (callgrind_annotate's inclusive listing, which counts a
# recursive function once). The parse holds the three after it.
PARTS = {
    "parse": "lumora::parser::parse_query",
    "lex": "lumora::native_parser::DirectOmrelLexer::addTokens",
    "fast parse": "lumora::native_parser::fast_parse",
    "walk": "lumora::parser::ListenerWalk::walk",
    "views": "lumora::translator::view_parser_features",
    "teardown": "lumora::parser::AntlrActions::~AntlrActions",
}


def parts(tool, case, iterations):
    """The instructions per run of each of PARTS, from a callgrind profile of the case."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        profile_to(out, tool, case, iterations)
        listing = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                                  str(out)], check=True, capture_output=True, text=True).stdout
    found = {}
    # A row: cost, share, then "file:function(arguments) [object]"; the first row of a
    # function is its whole cost (rows of its inlined parts come later, and smaller).
    row = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+\S*?:(.+?)\(")
    for line in listing.splitlines():
        matched = row.match(line)
        if not matched:
            continue
        for part, function in PARTS.items():
            if part not in found and matched.group(2).endswith(function):
                found[part] = int(matched.group(1).replace(",", "")) / iterations
    return ", ".join(f"{part} {found.get(part, 0) / 1e3:.0f}k" for part in PARTS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--allocations", action="store_true",
                        help="also print the heap allocations per run")
    parser.add_argument("--parts", action="store_true",
                        help="also print the parts of a new text's figure (see PARTS)")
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
            more = ""
            if args.parts:
                more = f" ({parts(tool, case + '_new', CASES.get(case + '_new', 2))})"
            print(f"{case:32} {seen} seen before, {new} new text{more}", flush=True)
        else:
            print(f"{case:32} {figure(case, 'instructions')}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
