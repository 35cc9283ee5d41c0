#!/usr/bin/env python3
"""Runs fast_parser_corpus over the parse corpus: the texts of the parser, grammar and
end-to-end tests, the examples and benchmark queries, and random and mutated texts.

    fast_parser_corpus.py --tool build/bin/fast_parser_corpus [--random N]
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[5]
sys.path.insert(0, str(ROOT / "scripts"))
import parse_digest  # noqa: E402

# Texts longer than this are left out: the generated parser takes seconds over them, and
# the fast path reads them as it reads short ones.
MAX_BYTES = 100_000


def corpus(random_count):
    texts = parse_digest.corpus(random_count, 27)
    extra_dirs = [ROOT / "tests/e2e", ROOT / "bench/queries"]
    for folder in extra_dirs:
        for path in sorted(folder.rglob("*.omrel")):
            texts.append(path.read_text(encoding="utf-8", errors="replace"))
        for path in sorted(folder.rglob("*.cpp")):
            for literal in parse_digest.source_literals(
                    path.read_text(encoding="utf-8", errors="replace")):
                if parse_digest.KEYWORD.search(literal):
                    texts.append(literal)
    return [t for t in dict.fromkeys(texts) if len(t.encode("utf-8", "replace")) <= MAX_BYTES]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--random", type=int, default=2000)
    args = parser.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", encoding="utf-8") as f:
        for text in corpus(args.random):
            f.write(json.dumps(text) + "\n")
        f.flush()
        return subprocess.run([args.tool, f.name], check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
