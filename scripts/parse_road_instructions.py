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


# The allocator entries whose calls count as allocations (a call from one of them to another,
# as operator new to malloc, is the same allocation).
ALLOCATORS = re.compile(r"^(operator new|malloc$|calloc$|realloc$|aligned_alloc$|posix_memalign$)")


def allocation_calls(profile):
    """The calls into an allocator entry in a callgrind profile, from outside the allocators."""
    names = {}  # callgrind writes a function's name once, then its number alone

    def name(token):
        number, _, text = token.partition(" ")
        if text:
            names[number] = text
        return names.get(number, number)

    caller = callee = None
    calls = 0
    for line in profile.splitlines():
        if line.startswith("fn="):
            caller = name(line[3:].strip())
        elif line.startswith("cfn="):
            callee = name(line[4:].strip())
        elif line.startswith("calls=") and callee and ALLOCATORS.match(callee):
            if not (caller and ALLOCATORS.match(caller)):
                calls += int(line[6:].split()[0])
    return calls


def profile_to(out, tool, case, iterations):
    """Writes the callgrind profile of `iterations` runs of the case to the file `out`."""
    subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                    f"--callgrind-out-file={out}", str(tool), case, str(iterations)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def count(tool, case, iterations, allocations=False):
    """Instructions per run; with `allocations`, the pair of instructions and allocations."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        profile_to(out, tool, case, iterations)
        profile = out.read_text()
        summary = re.search(r"^totals:\s+(\d+)", profile, re.MULTILINE)
        instructions = int(summary.group(1)) / iterations
        if not allocations:
            return instructions
        return instructions, allocation_calls(profile) / iterations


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
