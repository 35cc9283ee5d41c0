#!/usr/bin/env python3
"""Instructions per parse of the parse-road cases, counted by callgrind.

    scripts/parse_road_instructions.py [--build build] [CASE ...]

Runs build/bin/parse_road_count under callgrind for each case (all by default) and prints
millions of instructions per parse. Instruction counts do not depend on the machine's
load, unlike wall times. Not run by the tests.
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
CASES = {  # case: iterations counted
    "actions1": 10, "actions10": 2, "actions50": 1, "comments1": 10, "comments10": 2,
    "comments50": 1, "debug1": 2, "select100": 20, "items200": 2, "keeping1": 10,
    "parseonly1": 10, "lex1": 10, "lexgen1": 10, "debugcase100": 1, "debugcase200": 1,
    "debugand1000": 1, "debugand2000": 1, "script1k": 4, "script10k": 1,
    "formshow": 10, "formalter": 10, "formexplain": 10, "formcalls": 10, "formchained": 10,
    "formsqlor": 10, "formcomma": 10, "formudf": 10, "formexternal": 10, "formarrays": 10,
    "formrecurse": 10, "formlike": 10,
}


def count(tool, case, iterations):
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                        f"--callgrind-out-file={out}", str(tool), case, str(iterations)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        summary = re.search(r"^totals:\s+(\d+)", out.read_text(), re.MULTILINE)
        return int(summary.group(1)) / iterations


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    tool = pathlib.Path(args.build) / "bin" / "parse_road_count"
    for case in args.cases or CASES:
        print(f"{case:12} {count(tool, case, CASES.get(case, 2)) / 1e6:10.3f} M instructions",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
