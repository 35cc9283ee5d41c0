#!/usr/bin/env python3
"""Random and mutated query texts through the parse entry, in worker processes.

Runs for a given time and reports how many inputs were tried and how many ended in a crash
(the worker died), a non-project exception (anything but the engine's own error classes),
a timeout, and the peak memory of a worker. Inputs of the first three kinds are written to
the output directory, one file each, so that they can be replayed, and so is the input that
raised a worker's peak memory the most (memory-jump.omrel; a worker's peak also holds the
runtime's prediction caches, which grow with every new text). Not run by the tests.

    PYTHONPATH=build/python scripts/fuzz_parse.py --minutes 10 --workers 4

Seeds are the golden scripts of the handler tests and the examples; each input is either a
mutation of a seed (slices deleted, duplicated or swapped, tokens inserted, brackets nested,
bytes flipped) or a random text over the language's tokens, in plain or debug mode.
"""

import argparse
import multiprocessing as mp
import os
import pathlib
import random
import resource
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SEED_DIRS = [
    ROOT / "tests/lumora/_engine/components/parser/handlers_stmt/golden",
    ROOT / "examples",
]
TOKENS = (
    "SELECT FROM WHERE AS AND OR NOT CASE WHEN THEN ELSE END CAST TRY_CAST INPUT ROW ARRAY "
    "STRUCT LIST MAP INT BIGINT VARCHAR DECIMAL DATE TIMESTAMP TRUE FALSE NULL CREATE FEATURE "
    "FEATURES DROP ALTER SET USE SHOW DESCRIBE EXPLAIN FORMAT WITH CONST FOR BIND_SQL EXTEND "
    "TRANSFORM RECURSE RELATED VARIANT MACRO UDF SOURCE_SQL EXTERNAL_COLUMNS OVER PARTITION BY "
    "ORDER LIMIT OFFSET IN LIKE BETWEEN IS DISTINCT TABLE SQL JSON CSV ( ) [ ] < > , ; . :: := "
    "-> |> + - * / % || = <> <= >= ' \" ` -- /* */ # @ $ 1 2.5 1e10 'x' \"Y\" A B C F T1 NS"
).split()


def seeds():
    texts = []
    for folder in SEED_DIRS:
        for path in sorted(folder.glob("*.omrel")):
            texts.append(path.read_text(encoding="utf-8", errors="replace"))
    return texts or ["SELECT 1 AS A"]


def random_text(rng):
    return " ".join(rng.choice(TOKENS) for _ in range(rng.randint(1, 80)))


def mutate(rng, text):
    for _ in range(rng.randint(1, 4)):
        if not text:
            return random_text(rng)
        i, j = sorted(rng.randrange(len(text) + 1) for _ in range(2))
        choice = rng.randrange(7)
        if choice == 0:  # delete a slice
            text = text[:i] + text[j:]
        elif choice == 1:  # duplicate a slice
            text = text[:j] + text[i:j] + text[j:]
        elif choice == 2:  # insert tokens
            text = text[:i] + " " + random_text(rng) + " " + text[i:]
        elif choice == 3:  # nest brackets or types deeply
            opener, closer = rng.choice([("(", ")"), ("[", "]"), ("ARRAY<", ">"), ("ROW<A ", ">"),
                                         ("CASE WHEN A THEN ", " END"), ("NOT ", "")])
            depth = rng.choice([10, 100, 600, 3000])
            text = text[:i] + opener * depth + text[i:j] + closer * depth + text[j:]
        elif choice == 4:  # flip characters
            chars = list(text)
            for _ in range(rng.randint(1, 8)):
                chars[rng.randrange(len(chars))] = chr(rng.choice([0, 7, 39, 34, 96, 0xE9, 0x2028,
                                                                   0x1F600, rng.randrange(32, 127)]))
            text = "".join(chars)
        elif choice == 5:  # repeat the whole text
            text = (text + ";\n") * rng.choice([2, 10, 50])
        else:  # swap two slices
            k = rng.randrange(len(text) + 1)
            text = text[k:] + text[:k]
    return text


def worker(connection):
    import lumora._engine as engine
    from lumora._engine.components.parser import parser_native

    project_errors = (engine.UserException, engine.ApplicationException,
                      engine.OperationException, engine.UnauthorizedError)
    while True:
        item = connection.recv()
        if item is None:
            return
        text, debug = item
        outcome = "ok"
        try:
            parser_native.parse_actions(text, {"debug": debug})
        except project_errors:
            outcome = "project-error"
        except BaseException as error:  # noqa: BLE001 - every other kind is a finding
            outcome = "foreign:" + type(error).__name__ + ": " + str(error)[:200]
        peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        connection.send((outcome, peak_kb))


class Worker:
    def __init__(self):
        self.parent, child = mp.Pipe()
        self.process = mp.Process(target=worker, args=(child,), daemon=True)
        self.process.start()

    def stop(self):
        if self.process.is_alive():
            self.process.kill()
        self.process.join()


def save(out_dir, kind, count, text):
    out_dir.mkdir(parents=True, exist_ok=True)
    (out_dir / f"{kind}-{count:05d}.omrel").write_text(text, encoding="utf-8", errors="replace")


def run(worker_index, args, counts, lock):
    rng = random.Random(args.seed * 1000 + worker_index)
    corpus = seeds()
    out_dir = pathlib.Path(args.out)
    deadline = time.time() + args.minutes * 60
    current = Worker()
    worker_peak_kb = 0
    while time.time() < deadline:
        text = random_text(rng) if rng.random() < 0.2 else mutate(rng, rng.choice(corpus))
        debug = rng.random() < 0.3
        current.parent.send((text, debug))
        kind = None
        if current.parent.poll(args.timeout):
            try:
                outcome, peak_kb = current.parent.recv()
            except EOFError:
                outcome, peak_kb = "crash", 0
        else:
            outcome, peak_kb = ("crash", 0) if not current.process.is_alive() else ("timeout", 0)
        if outcome == "crash" or outcome == "timeout":
            kind = outcome
            current.stop()
            current = Worker()
            worker_peak_kb = 0
        elif outcome.startswith("foreign:"):
            kind = "foreign"
        jump_kb = peak_kb - worker_peak_kb if worker_peak_kb else 0
        worker_peak_kb = max(worker_peak_kb, peak_kb)
        with lock:
            if jump_kb > counts["jump_kb"]:
                counts["jump_kb"] = jump_kb
                out_dir.mkdir(parents=True, exist_ok=True)
                (out_dir / "memory-jump.omrel").write_text(text, encoding="utf-8",
                                                          errors="replace")
            counts["inputs"] += 1
            counts["peak_kb"] = max(counts["peak_kb"], peak_kb)
            if kind is not None:
                counts[kind] += 1
                save(out_dir, kind, counts[kind], text)
                if kind == "foreign":
                    print(outcome, file=sys.stderr)
    current.parent.send(None)
    current.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--timeout", type=float, default=20, help="seconds per input")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="fuzz-findings")
    args = parser.parse_args()
    manager = mp.Manager()
    counts = manager.dict(inputs=0, crash=0, foreign=0, timeout=0, peak_kb=0, jump_kb=0)
    lock = manager.Lock()
    runners = [mp.Process(target=run, args=(i, args, counts, lock)) for i in range(args.workers)]
    for runner in runners:
        runner.start()
    for runner in runners:
        runner.join()
    print(f"inputs: {counts['inputs']}")
    print(f"crashes: {counts['crash']}")
    print(f"non-project exceptions: {counts['foreign']}")
    print(f"timeouts: {counts['timeout']}")
    print(f"peak worker memory: {counts['peak_kb'] / 1024:.0f} MiB")
    print(f"largest rise of a worker's peak on one input: {counts['jump_kb'] / 1024:.0f} MiB"
          f" (saved as {pathlib.Path(args.out) / 'memory-jump.omrel'})")
    return 1 if counts["crash"] or counts["foreign"] else 0


if __name__ == "__main__":
    sys.exit(main())
