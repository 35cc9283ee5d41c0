#!/usr/bin/env python3
"""Compiles every catalogue example for DuckDB, Trino, BigQuery and DataFusion on both
emitters and counts, per dialect and emitter, the examples compiled, refused with a coded
user error, and failed (an uncoded or non-user error, or BigQuery / DataFusion text that
the dialect's SQL parser rejects).

The compiles are done by the catalogue runner's survey mode (`catalogue_examples
--survey FILE`); the BigQuery and DataFusion texts are then read by the npm package
@guanmingchiu/sqlparser-ts (BigQuery with its "bigquery" dialect, DataFusion with its
"generic" one, the dialect DataFusion itself parses with). The package is looked for in
the package folder --sqlparser DIR (or $LUMORA_SQLPARSER_DIR; by default
third_party/sqlparser-ts/package, where scripts/install-deps.sh unpacks it); without it
the texts are not parsed and the script says so.

    scripts/dialect_survey.py [--build build] [--sqlparser DIR] [--keep FILE] [--list N]

--list N prints up to N failures of each dialect and emitter, with their reason.

A rejected text listed in tests/support/known_dialect_parse_failures.txt (request
"catalogue CALL [tree]" or "catalogue CALL [template]") is counted as listed, not failed:
the list gives the reason the parser package, not the text, is at fault.
"""

import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile

PARSER_DIALECT = {"BIGQUERY": "bigquery", "DATAFUSION": "generic"}

# Reads JSON lines {"id", "dialect", "sql"} and writes {"id", "error"} for each text the
# parser rejects.
NODE_CHECKER = r"""
import * as readline from 'node:readline';
import { pathToFileURL } from 'node:url';
const { init, parse } = await import(pathToFileURL(process.env.SQLPARSER_ENTRY).href);
await init();
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const rec = JSON.parse(line);
  try { parse(rec.sql, rec.dialect); }
  catch (e) { process.stdout.write(JSON.stringify({ id: rec.id, error: String(e.message ?? e) }) + '\n'); }
}
"""


def parse_failures(records, sqlparser_dir):
    """The parser's verdicts: record index -> error text, for the texts it rejects."""
    texts = [
        json.dumps({"id": i, "dialect": PARSER_DIALECT[r["dialect"]], "sql": r["sql"]})
        for i, r in enumerate(records)
        if r["outcome"] == "compiled" and r["dialect"] in PARSER_DIALECT
    ]
    done = subprocess.run(
        ["node", "--input-type=module", "-e", NODE_CHECKER],
        input="\n".join(texts) + "\n",
        capture_output=True,
        text=True,
        env={**os.environ, "SQLPARSER_ENTRY": os.path.join(sqlparser_dir, "dist", "index.mjs")},
        check=False,
    )
    if done.returncode != 0:
        sys.exit("the SQL parser failed: " + done.stderr.strip())
    return {int(v["id"]): v["error"] for v in map(json.loads, done.stdout.splitlines())}


# The package as scripts/install-deps.sh unpacks it.
DEFAULT_PARSER = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "third_party", "sqlparser-ts", "package")

KNOWN_FILE = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
    "known_dialect_parse_failures.txt")


def known_failures():
    """(dialect, request) -> reason, from the known-failures list of the parser check."""
    known = {}
    with open(KNOWN_FILE, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(" | ")
            if len(parts) >= 3:
                known[(parts[0].strip(), parts[1].strip())] = " | ".join(parts[2:]).strip()
    return known


def survey_request(record):
    road = "tree" if record["emitter"] == "SQLGLOT" else "template"
    return f"catalogue {record['call']} [{road}]"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--sqlparser", default=os.environ.get("LUMORA_SQLPARSER_DIR", DEFAULT_PARSER))
    ap.add_argument("--keep", help="keep the outcomes, one JSON object a line, in this file")
    ap.add_argument("--list", type=int, default=0)
    args = ap.parse_args()

    runner = os.path.join(args.build, "bin", "catalogue_examples")
    with tempfile.TemporaryDirectory() as tmp:
        path = args.keep or os.path.join(tmp, "survey.jsonl")
        # The compiles log warnings of their own; the counts are made here.
        subprocess.run(
            [runner, "--survey", path],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        with open(path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f if line.strip()]

    parsed = bool(args.sqlparser) and os.path.isfile(
        os.path.join(args.sqlparser, "dist", "index.mjs"))
    rejected = parse_failures(records, args.sqlparser) if parsed else {}
    known = known_failures()
    for i, error in rejected.items():
        reason = known.get((records[i]["dialect"].lower(), survey_request(records[i])))
        records[i]["outcome"] = "listed" if reason else "failed"
        records[i]["error"] = "the parser rejects the text: " + error
        if reason:
            records[i]["reason"] = reason
    if args.keep:
        with open(args.keep, "w", encoding="utf-8") as f:
            f.writelines(json.dumps(r, sort_keys=True) + "\n" for r in records)

    counts = collections.OrderedDict()
    failures = collections.defaultdict(list)
    for r in records:
        key = (r["dialect"], r["emitter"])
        counts.setdefault(key, collections.Counter())[r["outcome"]] += 1
        if r["outcome"] == "failed":
            failures[key].append(r)
    print("dialect     emitter   compiled  refused  failed  listed")
    for (dialect, emitter), c in counts.items():
        print(
            f"{dialect:<11} {emitter:<9} {c['compiled'] + c['listed']:>8} {c['refused']:>8} "
            f"{c['failed']:>7} {c['listed']:>7}"
        )
    if not parsed:
        print("(BigQuery and DataFusion texts not parsed: no sqlparser-ts under --sqlparser)")
    for key, items in failures.items():
        for r in items[: args.list]:
            print(f"{key[0]} {key[1]} {r['entry']} {r['call']}: {r.get('code', '')} {r['error']}")


if __name__ == "__main__":
    main()
