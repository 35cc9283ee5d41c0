#!/usr/bin/env python3
"""Instructions per request through the Python entry against the C++ entry, by callgrind.

    scripts/python_entry_instructions.py [--build build] [--baseline OTHER_BUILD]
                                         [--iterations N] [CASE ...]

For each compile case (compile_analytic_sqlglot and compile_analytic_jinja by default)
prints millions of instructions per request of three programs, and the ratio of the
Python entry to each C++ one:

    C++ mimalloc   build/bin/translation_count, which allocates through mimalloc;
    C++ libc       build/bin/translation_count_libc, the same program on the C library's
                   allocator, as the extension runs inside the interpreter;
    Python         bench/python_entry_count.py through the extension.

The Python count is the difference of a run with N requests and one with none (both warm
up with two), divided by N; the hash seed is fixed so that the two runs match outside the
requests. With --baseline, each case is counted for that other build too, in the row above
this build's, so that two builds compare in one run. `make bench` runs it when valgrind is
installed. Not run by the tests.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from parse_road_instructions import count  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT = ["compile_analytic_sqlglot", "compile_analytic_jinja"]


def python_total(build, case, iterations):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(build) / "python"), PYTHONHASHSEED="0")
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        sys.executable, str(ROOT / "bench" / "python_entry_count.py"), case,
                        str(iterations)],
                       check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(re.search(r"^totals:\s+(\d+)", out.read_text(), re.MULTILINE).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--baseline", help="another build, counted in the row above each case")
    parser.add_argument("--iterations", type=int, default=3)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    builds = [args.build] if args.baseline is None else [args.baseline, args.build]
    width = max(len(str(b)) for b in builds)
    head = f" {'build':{width}}" if args.baseline else ""
    print(f"{'case':28}{head} {'C++ mimalloc':>13} {'C++ libc':>10} {'Python':>10}"
          f" {'Py/C++ mimalloc':>16} {'Py/C++ libc':>12}   (M instructions per request)")
    for case in args.cases or DEFAULT:
        for build in builds:
            bin_dir = pathlib.Path(build) / "bin"
            fast = count(bin_dir / "translation_count", case, args.iterations)
            libc = count(bin_dir / "translation_count_libc", case, args.iterations)
            python = (python_total(build, case, args.iterations) -
                      python_total(build, case, 0)) / args.iterations
            label = f" {str(build):{width}}" if args.baseline else ""
            print(f"{case:28}{label} {fast / 1e6:13.3f} {libc / 1e6:10.3f}"
                  f" {python / 1e6:10.3f} {python / fast:15.3f}x {python / libc:11.3f}x",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
