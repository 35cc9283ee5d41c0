#!/usr/bin/env python3
"""Every catalogue chapter written as data registers exactly what its data file says: the
chapter's records as the built catalogue holds them (build/bin/catalogue_dump), written
back as a data file (scripts/catalogue_dump_to_data.py), equal the file itself. A member
that the generator or the row loader drops, changes or reorders fails here.

Data files are kept in the converter's form (defaults left out, texts with line feeds as
lists of lines), so a hand edit in another spelling fails too: write it in that form.
The dump shows only that a record has a builder, so the converter takes the names from the
file itself: a builder the built record lacks, or one the file does not name, differs here,
and so does a converter that writes any other name. Signature products are compared as the keys they expand to (the members of their
type groups as the built engine knows them).

Usage: data_round_trip.py CATALOGUE_DUMP DATA_DIR
"""

import importlib.util
import json
import pathlib
import subprocess
import sys
import tempfile

CONVERTER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "catalogue_dump_to_data.py"
_spec = importlib.util.spec_from_file_location("catalogue_dump_to_data", CONVERTER)
converter = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(converter)


def type_groups(dump_tool, chapter):
    names = sorted({place for record in chapter.get("functions", [])
                    for product in record.get("signature_products", [])
                    for place in product if isinstance(place, str)})
    if not names:
        return {}
    args = [dump_tool]
    for name in names:
        args += ["--type-group", name]
    lines = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {name: members for _, name, *members in (line.split() for line in lines.splitlines())}


def with_products_expanded(chapter, groups):
    for record in chapter.get("functions", []):
        products = record.pop("signature_products", None)
        if products is None:
            continue
        keys = [tuple(k) for k in record.get("signatures", [])]
        for product in products:
            keys += [k for k in converter.expand_product(product, groups) if k not in keys]
        record["signatures"] = [list(k) for k in keys]
    return chapter


def first_difference(expected, actual):
    for kind in ("functions", "operators"):
        for a, b in zip(expected.get(kind, []), actual.get(kind, [])):
            if a != b:
                keys = [k for k in sorted(set(a) | set(b)) if a.get(k) != b.get(k)]
                return f"{kind[:-1]} {a.get('name')}: {', '.join(keys)}"
        if len(expected.get(kind, [])) != len(actual.get(kind, [])):
            return f"the number of {kind}"
    return "the chapter's module or section"


def main():
    dump_tool, data_dir = sys.argv[1], pathlib.Path(sys.argv[2])
    files = sorted(data_dir.glob("*.json"))
    if not files:
        print(f"no data chapters under {data_dir}")
        return 1
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        dump = pathlib.Path(tmp) / "dump.txt"
        written = pathlib.Path(tmp) / "chapter.json"
        for path in files:
            expected = json.loads(path.read_text(encoding="utf-8"))
            subprocess.run([dump_tool, "--module", expected["module"], "--out", str(dump)],
                           check=True)
            # Signatures computed by a named function are compared as that name, once the
            # dump shows the record has some.
            sources = [f"--signatures-from={r['name']}={r['signatures_from']}"
                       for r in expected.get("functions", []) if "signatures_from" in r]
            # So is documentation written when the chapter loads, given the dump shows one.
            sources += [f"--doc-from={r['name']}={r['doc_from']}"
                        for r in expected.get("functions", []) if "doc_from" in r]
            subprocess.run([sys.executable, str(CONVERTER), "--dump", str(dump),
                            "--module", expected["module"], "--section", expected["section"],
                            "--output", str(written), "--builders-from", str(path), *sources],
                           check=True)
            actual = json.loads(written.read_text(encoding="utf-8"))
            # The dump cannot show the chapter's preparing function or the headers its
            # generated source includes; they are the file's.
            for key in ("prepare", "includes"):
                if key in expected:
                    actual[key] = expected[key]
            expected = with_products_expanded(expected, type_groups(dump_tool, expected))
            if expected != actual:
                failures += 1
                print(f"{path.name}: the built catalogue differs from the data file at "
                      f"{first_difference(expected, actual)}")
    print(f"{len(files)} data chapters, {failures} differing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
