#!/usr/bin/env python3
"""Digests of the parse road's outputs over a fixed corpus, to compare two builds.

The corpus is the query texts of the parser and grammar tests (the .omrel files and the
string literals of the test sources that hold a statement keyword), the examples, and
random and mutated texts from the fuzz script's generators with a fixed seed. For each
text, build/bin/parse_digest prints digests of the actions, comment attachments, errors,
debug logs, debug artefacts and node records (see its source). Not run by the tests.

    scripts/parse_digest.py --out before.txt            # on the old build
    scripts/parse_digest.py --out after.txt --compare before.txt

--compare exits 1 and lists the texts whose outputs differ.
"""

import argparse
import concurrent.futures
import json
import pathlib
import random
import re
import resource
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import fuzz_parse  # noqa: E402

TEST_DIRS = [
    ROOT / "tests/lumora/_engine/native_parser",
    ROOT / "tests/lumora/_engine/components/parser",
]
KEYWORD = re.compile(r"\b(SELECT|CREATE|DROP|ALTER|SHOW|DESCRIBE|EXPLAIN|FORMAT|USE|PREPARE|WITH)\b",
                     re.IGNORECASE)
# A C++ raw literal R"delim(...)delim" or an ordinary one; Python strings of the tests too.
CPP_LITERAL = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.DOTALL)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "'": "'", "\\": "\\", "0": "\0"}


def unescape(body):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(0)), body)


def source_literals(text):
    """The string literals of a C++ source, adjacent ones joined as the compiler joins them."""
    literals, current, last_end = [], None, -1
    for match in CPP_LITERAL.finditer(text):
        value = match.group(2) if match.group(2) is not None else unescape(match.group(3) or "")
        if current is not None and text[last_end:match.start()].strip() == "":
            current += value
        else:
            if current is not None:
                literals.append(current)
            current = value
        last_end = match.end()
    if current is not None:
        literals.append(current)
    return literals


def corpus(random_count, seed):
    texts = []
    for folder in TEST_DIRS + [ROOT / "examples"]:
        for path in sorted(folder.rglob("*.omrel")):
            texts.append(path.read_text(encoding="utf-8", errors="replace"))
    for folder in TEST_DIRS:
        for path in sorted(list(folder.rglob("*.cpp")) + list(folder.rglob("*.py"))):
            for literal in source_literals(path.read_text(encoding="utf-8", errors="replace")):
                if KEYWORD.search(literal) and literal not in texts:
                    texts.append(literal)
    rng = random.Random(seed)
    seeds = fuzz_parse.seeds()
    for _ in range(random_count):
        if rng.random() < 0.2:
            texts.append(fuzz_parse.random_text(rng))
        else:
            texts.append(fuzz_parse.mutate(rng, rng.choice(seeds)))
    return texts


CHUNK = 25
# The corpus holds a few texts of several megabytes, whose exporter records take gigabytes
# to parse and serialise (see docs/decisions.md): each process gets a memory limit and a time
# limit, and a chunk that fails is digested again one text per process, where a failure is
# recorded as such.
MEMORY_LIMIT = 3 << 30
SECONDS = 300


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run_tool(tool, chunk):
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", encoding="utf-8") as f:
        for text in chunk:
            f.write(json.dumps(text) + "\n")
        f.flush()
        try:
            run = subprocess.run([str(tool), f.name], capture_output=True, text=True,
                                 preexec_fn=limit_memory, timeout=SECONDS)
        except subprocess.TimeoutExpired:
            return None
    lines = run.stdout.splitlines()
    return lines if run.returncode == 0 and len(lines) == len(chunk) else None


def digest_chunk(tool, chunk):
    lines = run_tool(tool, chunk)
    if lines is not None:
        return lines
    lines = []
    for text in chunk:
        one = run_tool(tool, [text])
        lines.append(one[0] if one else "0\tfailed\tfailed\tfailed")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--random", type=int, default=4000, help="random and mutated texts")
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=3, help="processes at once")
    parser.add_argument("--compare", help="digests of another build to compare with")
    args = parser.parse_args()

    texts = corpus(args.random, args.seed)
    tool = pathlib.Path(args.build) / "bin" / "parse_digest"
    # Chunks in processes of their own: the runtime's prediction caches grow with every new
    # text a process parses, and a fresh process per chunk keeps the memory bounded.
    chunks = [texts[i:i + CHUNK] for i in range(0, len(texts), CHUNK)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outputs = list(pool.map(lambda chunk: digest_chunk(tool, chunk), chunks))
    with open(args.out, "w", encoding="utf-8") as out:
        number = 0
        for lines in outputs:
            for line in lines:
                out.write(f"{number}\t{line.split(chr(9), 1)[1]}\n")
                number += 1
    print(f"{len(texts)} texts digested into {args.out}")
    if not args.compare:
        return 0
    old = pathlib.Path(args.compare).read_text(encoding="utf-8").splitlines()
    new = pathlib.Path(args.out).read_text(encoding="utf-8").splitlines()
    differ = [i for i, (a, b) in enumerate(zip(old, new)) if a != b]
    if len(old) != len(new):
        print(f"the digests cover {len(old)} and {len(new)} texts")
        return 1
    for i in differ[:20]:
        print(f"text {i} differs: {texts[i][:120]!r}")
    print(f"{len(differ)} of {len(texts)} texts differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
