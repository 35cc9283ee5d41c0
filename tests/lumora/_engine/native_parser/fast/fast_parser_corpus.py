#!/usr/bin/env python3
"""Runs fast_parser_corpus over the parse corpus: the texts of the parser, grammar and
end-to-end tests, the examples and benchmark queries, random and mutated texts, and
statements drawn from a small grammar of selections whose names are often keywords (most
parse, and they meet the choices between alternatives from many sides).

    fast_parser_corpus.py --tool build/bin/fast_parser_corpus [--random N] [--refused]

--refused also lists the texts that parse but that the fast path leaves to the generated
parser; --random 0 keeps the written texts only (no generated ones).
"""

import argparse
import json
import pathlib
import random
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[5]
sys.path.insert(0, str(ROOT / "scripts"))
import parse_digest  # noqa: E402

# Texts longer than this are left out: the generated parser takes seconds over them, and
# the fast path reads them as it reads short ones.
MAX_BYTES = 100_000


# Names, many of them keywords that also stand as names or function names.
NAMES = ["A", "B", "X1", '"Q"', "COUNT", "DATE", "FEATURE", "SELECT", "FROM", "ORDER", "LIMIT",
         "CASE", "NOT", "IS", "IN", "TRUE", "NULL", "DISTINCT", "ROW", "ARRAY", "BIND_VALUE",
         "TRACE", "CROSS", "UNBOUNDED", "BETWEEN", "AS", "WHEN", "ANY", "CAST", "FORMAT", "INT",
         "LIKE", "AT", "COMMENT", "GROUP", "BY", "RANK", "LAG", "CURRENT", "ROWS", "OVER"]
BINARY = ["+", "-", "*", "/", "%", "||", "&", "|", "<<", ">>", "^", "**", "//"]
COMPARE = ["=", "<>", "<", "<=", ">", ">=", "=="]


def statement(rng):
    def name():
        return rng.choice(NAMES)

    def qualified():
        return ".".join(name() for _ in range(rng.choice([1, 1, 1, 2, 3])))

    def args(depth, low=0):
        return ", ".join(expr(depth + 1) for _ in range(rng.randint(low, 3))) + rng.choice(["", "", ","])

    def expr(depth=0):
        if depth > 2 or rng.random() < 0.35:
            return rng.choice([qualified(), "1", "'s'"])
        kind = rng.randrange(29)
        d = depth + 1
        return [
            lambda: qualified(),
            lambda: rng.choice(["1", "-2", "2.5", "1E3", "'x'", "`y`", "?", "$1", "TRUE", "NULL"]),
            lambda: f"{expr(d)} {rng.choice(BINARY)} {expr(d)}",
            lambda: f"{rng.choice(['-', '+', '~', 'NOT '])}{expr(d)}",
            lambda: f"{name()}({args(depth)})",
            lambda: f"CAST({expr(d)} AS {rng.choice(['INT', 'DECIMAL(1, 2)', 'ARRAY<INT>', 'ROW<A INT>', 'TIMESTAMP'])})",
            lambda: f"{rng.choice(['COALESCE', 'LEAST', 'CONCAT', 'ALL', 'MERGE'])}({args(depth, 1)})",
            lambda: f"CASE {rng.choice(['', expr(d)])} WHEN {expr(d)} THEN {expr(d)} {rng.choice(['', 'ELSE ' + expr(d)])} END",
            lambda: f"({expr(d)})",
            lambda: f"(SELECT {expr(d)} FROM {qualified()})",
            lambda: f"{expr(d)} {rng.choice(COMPARE)} {expr(d)}",
            lambda: f"{expr(d)} IS {rng.choice(['', 'NOT '])}{rng.choice(['NULL', 'DISTINCT FROM ' + expr(d)])}",
            lambda: f"{expr(d)} {rng.choice(['', 'NOT '])}IN ({args(depth, 1)})",
            lambda: f"{expr(d)} {rng.choice(['', 'NOT '])}LIKE {expr(d)}",
            lambda: f"{expr(d)} BETWEEN {expr(d)} AND {expr(d)}",
            lambda: f"{expr(d)} {rng.choice(['AND', 'OR'])} {expr(d)}",
            lambda: f"{expr(d)}::{rng.choice(['INT', 'VARCHAR[]', '(BOOL)'])}",
            lambda: f"{expr(d)}[{rng.choice(['1', '1:2', '-1:', 'A', 'A AS B, C'])}]",
            lambda: f"{expr(d)}.{name()}({args(depth)})",
            lambda: f"ARRAY[{args(depth)}]",
            lambda: f"ROW({expr(d)} AS {name()}, {name()} := {expr(d)})",
            lambda: f"{rng.choice(['DATE', 'FEATURE', 'TYPE'])} {rng.choice(['', '- '])}'v'",
            lambda: f"{rng.choice(['COUNT', 'SUM', 'MAX'])}({rng.choice(['*', 'DISTINCT ' + expr(d), expr(d)])})",
            lambda: f"{rng.choice(['RANK()', 'SUM(' + expr(d) + ')', 'LAG(' + expr(d) + ' IGNORE NULLS)'])} OVER ({rng.choice(['', 'PARTITION BY ' + expr(d)])} {rng.choice(['', 'ORDER BY ' + expr(d) + ' DESC'])} {rng.choice(['', 'ROWS UNBOUNDED PRECEDING', 'RANGE BETWEEN 1 PRECEDING AND CURRENT ROW'])})",
            lambda: f"EXTRACT({name()} FROM {expr(d)})",
            lambda: f"{expr(d)} AT TIME ZONE 'UTC'",
            lambda: f"{expr(d)} {rng.choice(['', 'NOT '])}LIKE {rng.choice(['', 'ANY ', 'ALL '])}({args(depth, 1)})",
            lambda: f"{rng.choice(['SUM', 'COUNT'])}({expr(d)}) GROUP BY {rng.choice([expr(d), '(' + args(depth, 1) + ')'])}",
            lambda: f"{rng.choice(['NULL', 'POSITION', 'INDEX_UNIQUE', 'ZIP', 'ARRAY_MERGE', 'ARRAY_CONCAT'])}({rng.choice(['INT', 'ARRAY<DATE>', expr(d) + ' IN ' + expr(d), expr(d) + ' BY ' + name(), args(depth)])})",
        ][kind]()

    def item():
        kind = rng.randrange(8)
        if kind == 0:
            return f"{qualified()} := {expr()}"
        if kind == 1:
            return rng.choice(["*", qualified() + ".*", f"{name()} := BIND_VALUES({expr()})"])
        if kind == 2:
            return f"{expr()} AS {qualified()}"
        return expr()

    text = rng.choice(["SELECT ", "SELECT ", "RETURN ", "SELECT DISTINCT ", "WITH " + item() + ", SELECT "])
    text += ", ".join(item() for _ in range(rng.randint(1, 4))) + rng.choice(["", "", ","])
    if rng.random() < 0.5:
        text += " FROM " + ", ".join(qualified() + rng.choice(["", " AS " + name()]) for _ in range(rng.randint(1, 2)))
    if rng.random() < 0.4:
        text += " WHERE " + expr()
    if rng.random() < 0.2:
        text += " GROUP BY " + expr()
    if rng.random() < 0.3:
        text += " ORDER BY " + expr() + rng.choice(["", " ASC", " DESC NULLS FIRST"])
    if rng.random() < 0.3:
        text += rng.choice([" LIMIT 5", " LIMIT 1, 2", " LIMIT 3 OFFSET 4", " OFFSET 1 LIMIT 2"])
    return text


ENTITIES = ["FEATURE", "FEATURES", "FUNCTIONS", "TESTS", "DOCS", "JOBS"]


def other_statement(rng):
    """A statement other than a selection: SHOW, DROP, ALTER and the option blocks."""
    def name():
        return rng.choice(NAMES + ["SET", "ADD", "WHERE", "LIKE", "IN", "IF", "DEFAULT"])

    def names():
        return ", ".join(rng.choice([name(), name() + "." + name()]) for _ in range(rng.randint(1, 2)))

    def options():
        option = lambda: rng.choice([name(), f"{name()} {rng.choice([name(), '2', chr(39) + 'v' + chr(39)])}",
                                     f"{name()}({rng.choice(['1', name() + ' := 1', name() + ' AS ' + name(), name() + ' IS NULL'])})"])
        return "(" + ", ".join(option() for _ in range(rng.randint(1, 3))) + rng.choice(["", ","]) + ")"

    def spec():
        text = " ".join(rng.choice(["ALL", "MY", "RECENT"]) for _ in range(rng.randint(0, 1)))
        text += " " + rng.choice(ENTITIES)
        text += rng.choice(["", "", " IF EXISTS", " IF POSSIBLE"])
        text += rng.choice(["", "", " " + options()])
        text += rng.choice(["", " " + names()])
        text += rng.choice(["", "", " LIKE 'A%'"])
        text += rng.choice(["", "", " IN " + name(), " FROM N UP TO LEVEL 2"])
        text += rng.choice(["", "", " WHERE " + name() + " > 1"])
        text += rng.choice(["", "", " ORDER BY " + name()])
        text += rng.choice(["", "", " LIMIT 3", " OFFSET 1 LIMIT 2"])
        return text

    def properties():
        prop = lambda: rng.choice([f"{name()} = 1", f"{name()} := {name()} + 1", "POSITION FIRST",
                                   f"POSITION AFTER {name()}", "POSITION = 2", f"{name()} = DEFAULT"])
        return ", ".join(prop() for _ in range(rng.randint(1, 3))) + rng.choice(["", ","])

    kind = rng.randrange(5)
    if kind == 0:
        return "SHOW" + spec()
    if kind == 1:
        return "DROP" + spec()
    if kind == 2:
        return "ALTER" + spec() + " " + rng.choice(["SET", "ADD", "REMOVE"]) + " " + properties()
    if kind == 3:
        return f"SHOW CREATE {rng.choice(['FEATURE', 'FEATURES'])} {rng.choice(['', options()])} {names()}"
    return (rng.choice(["EXPLAIN ", "FORMAT ", "DESCRIBE "]) + rng.choice(["", options()]) +
            rng.choice([" " + names(), " SELECT 1", ""]))


def call_statement(rng):
    """A selection of the keyword call forms, each also with arguments that make it a
    generic call, and names that are the forms' own keywords."""
    def name():
        return rng.choice(["A", "B", "X1", "WITH", "USING", "INTO", "ON", "VIA", "AS", "REPLACING"])

    def arg():
        return rng.choice([name(), "1", "'s'", f"{name()} + 1", f"F({name()})", f"({name()})"])

    def fields():
        field = lambda: rng.choice([arg(), f"{arg()} AS {name()}", f"{name()} := {arg()}"])
        return ", ".join(field() for _ in range(rng.randint(1, 2)))

    def clauses(*kinds):
        text = ""
        for kind in kinds:
            if rng.random() < 0.4:
                text += f" {kind} {arg()}"
        return text

    props = lambda: rng.choice(["", f" WITH ({name()} = 1)", f" WITH (K := {arg()}, L = 2,)"])
    forms = [
        lambda: f"TRANSFORM({arg()} USING (SELECT {arg()} FROM T){props()})",
        lambda: f"MACRO({arg()} USING {name()}{rng.choice(['', ', ' + name()])})",
        lambda: f"EXTEND({arg()} WITH {fields()}{clauses('VIA', 'BIND TO', 'ON')})",
        lambda: f"CARRY({fields()} INTO {arg()})",
        lambda: f"VARIANT({arg()} REPLACING {name()} WITH {arg()})",
        lambda: f"{rng.choice(['RELATED', 'RELATED_EXTEND'])}({arg()}{clauses('VIA', 'BIND TO', 'ON')})",
        lambda: f"{rng.choice(['SOURCE_REDIS', 'SOURCE_HTTP'])}({arg()}{props()})",
        lambda: f"{rng.choice(['EXTERNAL_SQL', 'EXTERNAL_VIEW_UNIFIED'])}({arg()}{clauses('ON')} AS INT{props()})",
        lambda: f"{rng.choice(['EXTERNAL_SQL_QUERY', 'EXTERNAL_VIEW_QUERY'])}({arg()}{clauses('ON')})",
        lambda: f"{rng.choice(['TRANSFORM', 'EXTEND', 'RELATED', 'MACRO', 'CARRY'])}({', '.join(arg() for _ in range(rng.randint(0, 2)))})",
        lambda: f"UDF(SIGNATURE ({name()} INT{rng.choice(['', ', Y DATE'])}) RETURNS BIGINT{rng.choice(['', ', SIGNATURE (Z VARCHAR) RETURNS INT', ','])} "
                f"{rng.choice(['', 'DEFAULT '])}IMPLEMENTED AS {name()} SQL ({arg()}){rng.choice(['', ' IMPLEMENTED AS PY SQL (x)'])})",
        lambda: f"PREPARED_STATEMENT({name()} USING {rng.choice([name(), '(A, B)'])}{rng.choice(['', ', ' + name(), ', (C, D, E)'])}{props()})",
        lambda: f"{rng.choice(['EXTERNAL_SQL_EXTRACT', 'EXTERNAL_VIEW_EXTRACT'])}({name()} FROM {arg()} AS INT)",
        lambda: f"{rng.choice(['EXTERNAL_COLUMNS', 'INLINE_COLUMNS'])}({name()} {rng.choice(['INT', 'AS C DATE', 'VARCHAR BIND TO ' + arg()])}{rng.choice(['', ', B INT'])}{rng.choice(['', ','])} FROM {rng.choice(['TABLE', 'CSV', 'SQL'])}(x, (y)))",
        lambda: rng.choice([f"EXTERNAL_REDIS(KEY {arg()}{rng.choice(['', ' FIELD ' + arg()])} FROM {arg()}{props()})",
                            f"EXTERNAL_HTTP(FROM {arg()}{props()})"]),
        lambda: rng.choice([f"ARRAY_CONCAT({fields() if rng.random() < 0.2 else arg()}{rng.choice(['', ', ' + arg()])}{rng.choice(['', ' DEDUPLICATE ON A, B'])}{rng.choice(['', ','])})",
                            f"ARRAY_MERGE({arg()}{rng.choice(['', ', ' + arg()])}{clauses('VIA', 'ON')}{rng.choice(['', ','])})",
                            f"ZIP({fields()}{rng.choice(['', ','])})",
                            f"{rng.choice(['INDEX_UNIQUE', 'INDEX_MULTI'])}({arg()} BY {name()})",
                            f"POSITION({arg()} IN {arg()})",
                            f"NULL({rng.choice(['INT', 'ARRAY<INT>', '(DATE)', 'INT[]'])})"]),
        lambda: f"RECURSE({arg()} USING (SELECT {arg()} FROM T{rng.choice(['', ' VIA A, B' + rng.choice(['', ' BIND TO ' + arg()]) + ' FOLLOW C'])} MAX_LEVEL {arg()}))",
        lambda: f"{name()}.RECURSE(SELECT {arg()}{rng.choice(['', ' VIA A FOLLOW B'])} MAX_LEVEL 2)",
        lambda: f"{rng.choice(['UDF', 'PREPARED_STATEMENT', 'EXTERNAL_SQL_EXTRACT', 'EXTERNAL_COLUMNS', 'EXTERNAL_REDIS', 'EXTERNAL_HTTP', 'ARRAY_CONCAT', 'ARRAY_MERGE', 'ZIP', 'INDEX_MULTI', 'POSITION', 'RECURSE'])}({', '.join(arg() for _ in range(rng.randint(0, 2)))})",
        lambda: rng.choice(["BIND_SQL_OR(QUERY(q)" + rng.choice(["", " FOR TABLE T", " FOR TABLES (T, U)"]) +
                            rng.choice(["", ", QUERY(r)", ", QUERY(r),"]) + rng.choice(["", " FOR KEYSET 'k'"]) + ")",
                            f"@BIND_KEYSET({name()}{rng.choice(['', ', ' + arg()])})"]),
        lambda: name() + rng.choice([".", "->", "|>"]) + rng.choice([
            f"TRANSFORM(SELECT {arg()} FROM T){props()}",
            f"CARRY({fields()})",
            f"EXTEND({fields()}{clauses('VIA', 'BIND TO', 'ON')})",
            f"RELATED({arg()}{clauses('BIND TO', 'ON')})",
            f"{rng.choice(['TRANSFORM', 'EXTEND', 'RELATED', 'CARRY'])}({', '.join(arg() for _ in range(rng.randint(0, 2)))})",
        ]),
    ]
    items = [rng.choice(forms)() + rng.choice(["", " AS R"]) for _ in range(rng.randint(1, 3))]
    return "SELECT " + ", ".join(items) + rng.choice(["", " FROM T"])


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
    rng = random.Random(41)
    texts += [statement(rng) for _ in range(random_count)]
    texts += [other_statement(rng) for _ in range(random_count // 4)]
    texts += [call_statement(rng) for _ in range(random_count // 4)]
    return [t for t in dict.fromkeys(texts) if len(t.encode("utf-8", "replace")) <= MAX_BYTES]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--random", type=int, default=2000)
    parser.add_argument("--refused", action="store_true")
    args = parser.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", encoding="utf-8") as f:
        for text in corpus(args.random):
            f.write(json.dumps(text) + "\n")
        f.flush()
        command = [args.tool, f.name] + (["--refused"] if args.refused else [])
        return subprocess.run(command, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
