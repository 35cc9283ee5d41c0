#!/usr/bin/env python3
"""Writes a catalogue module's records, as build/bin/catalogue_dump prints them, as the data
file that scripts/gen_catalogue_tables.py reads (the first step of moving a chapter from
C++ calls to data).

Members at their default are left out; texts holding line feeds become lists of lines.
The dump shows only that a record has a tree builder, not which one: a record with one gets
the builder that --builder NAME=BUILDER gives it (a function name, or the JSON form
{"name": ..., "arguments": [...]}), else the one its record in --builders-from FILE (a data
file, such as the chapter's own) names. A record with a builder that neither names stops
the conversion, since a guessed name would link a builder the record never had.
A record named by --signatures-from NAME=FUNCTION gets "signatures_from": FUNCTION in place
of its listed signatures (which must not be empty); one named by --doc-from NAME=FUNCTION
gets "doc_from": FUNCTION in place of its documentation.

With --type-groups (a file of "type_group NAME MEMBER..." lines, as
`catalogue_dump --type-group NAME...` writes them) a record's signatures are written as
"signature_products" over those groups where one place of a product is a whole group:
each run of keys that is every combination of its places becomes one product, the
longest run first, a place named by the group whose members it lists.

Usage: catalogue_dump_to_data.py --dump dump.txt --module PATH --section NAME
           [--type-groups groups.txt] --output chapter.json [--signatures-from NAME=FUNCTION]...
           [--doc-from NAME=FUNCTION]... [--builders-from FILE] [--builder NAME=BUILDER]...
"""

import argparse
import ast
import itertools
import json
import sys


def expand_product(places, groups):
    """The keys of one signature product in the loader's order: every combination, the
    first place varying slowest, a key met again keeping its first place."""
    choices = [groups[p] if isinstance(p, str) else p for p in places]
    return list(dict.fromkeys(tuple(k) for k in itertools.product(*choices)))


def factor_signatures(keys, groups):
    """Products covering `keys` in order, or None when no place of them is a whole group."""
    by_members = {tuple(members): name for name, members in groups.items()}
    keys = [tuple(k) for k in keys]
    products, i, grouped = [], 0, False
    while i < len(keys):
        best = None
        for named_only in (True, False):
            for j in range(len(keys), i, -1):
                run = keys[i:j]
                places = [list(dict.fromkeys(k[n] for k in run)) for n in range(len(run[0]))]
                named = [by_members.get(tuple(p)) for p in places]
                if named_only and not all(len(p) == 1 or g for p, g in zip(places, named)):
                    continue
                if expand_product(places, groups) == run:
                    best = (j, [g or p for p, g in zip(places, named)])
                    break
            if best and (best[0] - i > 1 or not named_only):
                break
        j, places = best
        grouped = grouped or any(isinstance(p, str) for p in places)
        products.append(places)
        i = j
    return products if grouped else None


def lines(value):
    if isinstance(value, str) and "\n" in value:
        return value.split("\n")
    return value


def example(e):
    if set(e) == {"name"}:
        return {"label": e["name"]}
    out = {"call": e["call"], "orl": e["orl"]}
    value, dtype, precision = e["out"]
    out["out"] = [value, dtype] if precision is None else [value, dtype, precision]
    if e["note"]:
        out["note"] = lines(e["note"])
    for key in ("onlyif", "skipif"):
        if e[key]:
            out[key] = e[key]
    if e["slt_schema_type"] is not None:
        out["slt_schema_type"] = e["slt_schema_type"]
    return out


def function_doc(doc):
    out = {}
    for key in ("description", "display_order"):
        if doc[key] is not None:
            out[key] = lines(doc[key])
    if doc["tags"]:
        out["tags"] = doc["tags"]
    signatures = []
    for s in doc["signatures"]:
        sig = {"parameters": []}
        for p in s["parameters"]:
            param = {"name": p["name"], "type": p["type"]}
            if p["description"]:
                param["description"] = lines(p["description"])
            if p["optional"]:
                param["optional"] = True
            sig["parameters"].append(param)
        sig["return_type"] = {"type": s["return_type"]["type"],
                              "description": lines(s["return_type"]["description"])}
        for key in ("label", "category", "display_order", "description", "sig_notes"):
            if key in s:
                sig[key] = lines(s[key])
        if "generics_types" in s:
            sig["generics_types"] = []
            for g in s["generics_types"]:
                generic = {"letter": g["letter"], "family": g["family"]}
                if g["custom_types"]:
                    generic["custom_types"] = g["custom_types"]
                if "description" in g:
                    generic["description"] = lines(g["description"])
                sig["generics_types"].append(generic)
        if "examples" in s:
            sig["examples"] = [example(e) for e in s["examples"]]
        signatures.append(sig)
    if signatures:
        out["signatures"] = signatures
    if doc["notes"]:
        out["notes"] = [lines(n) for n in doc["notes"]]
    return out


def read_builders(path):
    """The builder each function record of a data file names, by record name."""
    with open(path, encoding="utf-8") as f:
        chapter = json.load(f)
    return {r["name"]: r["builder"] for r in chapter.get("functions", []) if "builder" in r}


def parse_builder(text):
    """A --builder value: a function name, or the JSON of a shared builder with arguments."""
    return json.loads(text) if text.lstrip().startswith("{") else text


def function(d, signature_sources, groups=None, doc_sources=None, builders=None):
    doc_sources = doc_sources or {}
    builders = builders or {}
    out = {"name": d["name"]}
    for key in ("aliases", "category"):
        if d[key] is not None:
            out[key] = d[key]
    if d["has_operator_form"]:
        out["has_operator_form"] = True
    if d["doc"] is not None and d["name"] not in doc_sources:
        out["doc"] = function_doc(d["doc"])
    if d["templates"]:
        out["templates"] = {k: lines(v) for k, v in d["templates"].items()}
    for key in ("allowlist", "denylist", "positions", "evaluation_kind",
                "evaluation_kind_overrides"):
        if d[key] is not None:
            out[key] = d[key]
    if d["inference_mode"] != "UNSPECIFIED":
        out["inference_mode"] = d["inference_mode"]
    if d["signatures"]:
        for value in d["signatures"].values():
            if value != {}:
                raise SystemExit(f"{d['name']}: signature values other than {{}} are not kept")
        products = factor_signatures(list(d["signatures"]), groups) if groups else None
        if products is None:
            out["signatures"] = [list(key) for key in d["signatures"]]
        else:
            out["signature_products"] = products
    if d["name"] in signature_sources:
        if "signatures" not in out:
            raise SystemExit(f"{d['name']}: no signatures to compute")
        del out["signatures"]
    if d["examples"]:
        out["examples"] = [example(e) for e in d["examples"]]
    if d["sqlglot_builder"] is not None:
        if d["name"] not in builders:
            raise SystemExit(f"{d['name']}: has a tree builder that no --builder or "
                             "--builders-from names")
        out["builder"] = builders[d["name"]]
    for key in ("linked_operators", "authored_slt_playgrounds"):
        if d[key]:
            out[key] = d[key]
    if d["name"] in signature_sources:
        out["signatures_from"] = signature_sources[d["name"]]
    if d["name"] in doc_sources:
        if d["doc"] is None:
            raise SystemExit(f"{d['name']}: no documentation to compute")
        out["doc_from"] = doc_sources[d["name"]]
    # The translator's properties, in the dump only when set.
    for key in ("result_rule", "window_argument_counts", "int32_arguments",
                "operands_written_once", "operands_written_repeatedly",
                "float_operands_written_repeatedly", "operands_written_repeatedly_on",
                "float_operands_written_repeatedly_on", "interval_operands_written_repeatedly_on",
                "computed_operands_written_repeatedly_on", "inference_rule",
                "dependency_rule", "chained_display_name", "chained_spread", "binding",
                "stage_kind",
                "literal_edge", "table_binding"):
        if key in d:
            out[key] = d[key]
    return out


def operator(d):
    out = {"name": d["name"]}
    if d["display_name"] is not None:
        out["display_name"] = d["display_name"]
    if d["category"] is not None:
        out["category"] = d["category"]
    if d["linked_functions"]:
        out["linked_functions"] = d["linked_functions"]
    if d["doc"] is not None:
        doc = {}
        for key in ("description", "display_order", "text_diagram", "railroad_diagram"):
            if d["doc"].get(key) is not None:
                doc[key] = lines(d["doc"][key])
        if d["doc"]["notes"]:
            doc["notes"] = [lines(n) for n in d["doc"]["notes"]]
        if d["doc"].get("see_also"):
            doc["see_also"] = d["doc"]["see_also"]
        out["doc"] = doc
    if d["examples"]:
        out["examples"] = [example(e) for e in d["examples"]]
    return out


def compact(value, indent=0, width=100):
    """JSON with every object or list that fits on its line written on one line."""
    flat = json.dumps(value, ensure_ascii=False)
    if len(flat) + indent <= width or not isinstance(value, (dict, list)) or not value:
        return flat
    pad = " " * (indent + 2)
    if isinstance(value, list):
        items = [pad + compact(v, indent + 2, width) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + " " * indent + "]"
    items = [f"{pad}{json.dumps(k)}: {compact(v, indent + 2, width)}" for k, v in value.items()]
    return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"


def read_type_groups(path):
    groups = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, name, *members = line.split()
            if kind == "type_group":
                groups[name] = members
    return groups


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dump", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--section", required=True)
    parser.add_argument("--type-groups")
    parser.add_argument("--output", required=True)
    parser.add_argument("--signatures-from", action="append", default=[],
                        metavar="NAME=FUNCTION")
    parser.add_argument("--doc-from", action="append", default=[], metavar="NAME=FUNCTION")
    parser.add_argument("--builders-from", metavar="FILE")
    parser.add_argument("--builder", action="append", default=[], metavar="NAME=BUILDER")
    args = parser.parse_args()
    builders = read_builders(args.builders_from) if args.builders_from else {}
    for item in args.builder:
        name, _, value = item.partition("=")
        builders[name] = parse_builder(value)
    signature_sources = dict(item.split("=", 1) for item in args.signatures_from)
    groups = read_type_groups(args.type_groups) if args.type_groups else None
    doc_sources = dict(item.split("=", 1) for item in args.doc_from)
    functions, operators, current = [], [], None
    with open(args.dump, encoding="utf-8") as f:
        for line in f:
            kind, _, rest = line.rstrip("\n").partition(" ")
            if kind == "module":
                current = rest
                continue
            if current != args.module or kind not in ("function", "operator"):
                continue
            record = ast.literal_eval(rest[rest.index(" {") + 1:])
            (functions if kind == "function" else operators).append(
                function(record, signature_sources, groups, doc_sources, builders)
                if kind == "function"
                else operator(record))
    if not functions and not operators:
        print(f"no records of module {args.module}", file=sys.stderr)
        return 1
    chapter = {"module": args.module, "section": args.section, "functions": functions}
    if operators:
        chapter["operators"] = operators
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(compact(chapter) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
