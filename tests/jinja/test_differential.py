"""Differential test of the template engine against the reference engine.

Every template of data/templates.json, and a generated set, is rendered by this
engine (the jinja-render driver named by $JINJA_RENDER, in batch mode) and by the
machine's Jinja2 with the same environment settings; outputs must agree byte for
byte, and failures must agree in kind and message (and line, for syntax errors).
"""

import json
import os
import random
import subprocess
import tempfile
from pathlib import Path

import jinja2
import pytest

DATA = Path(__file__).parent / "data" / "templates.json"


# ---- host-object fixtures (mirrored by the driver) ----

class Echo:
    """Prints as its text; attributes and calls give longer echoes; iterates as empty."""

    __slots__ = ("_text",)

    def __init__(self, text):
        self._text = text

    def __str__(self):
        return self._text

    __repr__ = __str__

    def __getattr__(self, name):
        if name.startswith("_") or name == "jinja_pass_arg":
            raise AttributeError(name)
        return Echo(f"{self._text}.{name}")

    def __call__(self, *args, **kwargs):
        parts = [str(a) for a in args] + [f"{k}={v}" for k, v in kwargs.items()]
        return Echo(f"{self._text}({', '.join(parts)})")

    def __iter__(self):
        return iter(())


Echo.__module__ = "builtins"


def make_fixture(type_name, attrs, methods):
    cls = type(type_name, (), {"__repr__": lambda self: f"<{type_name}>", "__module__": "builtins"})
    obj = cls()
    for k, v in attrs.items():
        setattr(obj, k, v)
    for k, v in methods.items():
        setattr(obj, k, (lambda value: lambda *a, **kw: value)(v))
    return obj


def to_value(j):
    if isinstance(j, list):
        return [to_value(x) for x in j]
    if not isinstance(j, dict):
        return j
    if "$tuple" in j:
        return tuple(to_value(x) for x in j["$tuple"])
    if "$echo" in j:
        return Echo(j["$echo"])
    if "$object" in j:
        return make_fixture(j["$object"], to_value(j.get("attrs", {})), to_value(j.get("methods", {})))
    if "$map" in j:
        table = to_value(j["$map"])
        return lambda *a, **k: table.get(str(a[0])) if a else None
    if "$attr" in j:
        name = j["$attr"]
        if "default" in j:
            fallback = to_value(j["default"])
            return lambda *a, **k: getattr(a[0], name, fallback) if a else None
        return lambda *a, **k: getattr(a[0], name) if a else None
    return {k: to_value(v) for k, v in j.items()}


# ---- the two engines ----

def reference_environment():
    env = jinja2.Environment(loader=jinja2.BaseLoader(), auto_reload=False)
    env.globals["zip"] = zip
    env.globals["abs"] = abs
    return env


ENV = reference_environment()


def reference(template, values):
    try:
        return {"output": ENV.from_string(template).render(**to_value(values))}
    except jinja2.TemplateSyntaxError as e:
        return {"error": type(e).__name__, "message": e.message, "line": e.lineno}
    except Exception as e:  # noqa: BLE001 - every failure kind is compared
        return {"error": type(e).__name__, "message": str(e)}


def ours(cases):
    driver = os.environ.get("JINJA_RENDER")
    if not driver:
        pytest.skip("JINJA_RENDER is not set")
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump(cases, f)
        path = f.name
    try:
        run = subprocess.run([driver, "--batch", path], capture_output=True, timeout=600)
    finally:
        os.unlink(path)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    return json.loads(run.stdout)


def differences(cases):
    results = ours(cases)
    assert len(results) == len(cases)
    found = []
    for case, got in zip(cases, results):
        want = reference(case["template"], case["values"])
        if "output" in want:
            if got.get("output") != want["output"]:
                found.append((case, want, got))
        elif got.get("error") != want["error"] or got.get("message") != want["message"] or (
            "line" in want and got.get("line") != want["line"]
        ):
            found.append((case, want, got))
    return found


def report(found, limit=15):
    lines = [f"{len(found)} differences"]
    for case, want, got in found[:limit]:
        lines.append(f"--- {case.get('id', '')}: {case['template'][:300]!r}\n    values: {json.dumps(case['values'])[:300]}"
                     f"\n    reference: {json.dumps(want)[:500]}\n    ours:      {json.dumps(got)[:500]}")
    return "\n".join(lines)


def test_quoted_templates():
    cases = json.loads(DATA.read_text(encoding="utf-8"))
    assert len(cases) > 1000
    found = differences(cases)
    assert not found, report(found)


# ---- generated templates ----

VALUES = {
    "n": 3, "z": 0, "f": 2.5, "neg": -4, "s": "Hello World", "e": "", "t": True, "no": None,
    "xs": [3, 1, 2], "ws": ["b", "A", "c"], "d": {"a": 1, "b": "two", "c": [1, 2]},
    "rows": [{"name": "x", "v": 2}, {"name": "Y", "v": 1}], "obj": {"$echo": "obj"},
}
ATOMS = ["n", "z", "f", "neg", "s", "e", "t", "no", "xs", "ws", "d", "rows", "obj", "missing", "1", "0", "-2", "2.5",
         "'a'", "'B c'", "\"q\"", "none", "true", "false", "[1, 2]", "[]", "{'k': 1}", "(1, 'x')", "d.a", "d.c",
         "d['b']", "xs[0]", "xs[-1]", "xs[1:]", "s[::2]", "rows[0].name", "d.missing", "range(3)"]
BINOPS = ["+", "-", "*", "/", "//", "%", "~", "==", "!=", "<", ">=", "and", "or", "in", "not in", "**"]
FILTERS = ["length", "lower", "upper", "first", "last", "list", "sort", "join(', ')", "join", "default('D')", "string",
           "trim", "int", "float", "abs", "round", "unique|list", "reverse|list", "sum", "capitalize", "title",
           "replace('l', 'L')", "map('string')|list", "select|list", "reject|list", "batch(2)|list", "indent(2)",
           "dictsort", "min", "max", "count", "center(9)", "wordcount", "truncate(9)", "format(1)", "items|list",
           "selectattr('v')|list", "map(attribute='name')|list", "sort(attribute='v')"]
TESTS = ["defined", "undefined", "none", "string", "number", "integer", "float", "mapping", "iterable", "sequence",
         "sameas none", "odd", "even", "divisibleby 2", "callable", "lower", "upper", "in [1, 2, 3]", "eq 3", "gt 1"]


def gen_expr(rng, depth=0):
    r = rng.random()
    if depth > 2 or r < 0.3:
        return rng.choice(ATOMS)
    if r < 0.5:
        return f"{gen_expr(rng, depth + 1)} {rng.choice(BINOPS)} {gen_expr(rng, depth + 1)}"
    if r < 0.7:
        return f"{gen_expr(rng, depth + 1)}|{rng.choice(FILTERS)}"
    if r < 0.8:
        neg = "not " if rng.random() < 0.3 else ""
        return f"{gen_expr(rng, depth + 1)} is {neg}{rng.choice(TESTS)}"
    if r < 0.9:
        return f"{gen_expr(rng, depth + 1)} if {gen_expr(rng, depth + 1)} else {gen_expr(rng, depth + 1)}"
    return f"({gen_expr(rng, depth + 1)})"


def gen_body(rng, depth=0):
    parts = []
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        ws = lambda: rng.choice(["", "", "-"])  # noqa: E731
        if r < 0.35 or depth > 1:
            parts.append(f"{{{{{ws()} {gen_expr(rng)} {ws()}}}}}")
        elif r < 0.5:
            parts.append(rng.choice([" ", "\n", "x", "  \n  ", ", "]))
        elif r < 0.65:
            parts.append(f"{{%{ws()} if {gen_expr(rng)} {ws()}%}}{gen_body(rng, depth + 1)}{{% else %}}"
                         f"{gen_body(rng, depth + 1)}{{%{ws()} endif {ws()}%}}")
        elif r < 0.8:
            target, source = rng.choice([("x", "xs"), ("x", "ws"), ("k, v", "d.items()"), ("x", "s"), ("r", "rows"),
                                         ("x", "missing"), ("x", "range(n)")])
            cond = f" if {gen_expr(rng)}" if rng.random() < 0.2 else ""
            parts.append(f"{{% for {target} in {source}{cond} %}}{gen_body(rng, depth + 1)}"
                         f"{{{{ loop.index }}}}{{{{ ',' if not loop.last }}}}{{% else %}}E{{% endfor %}}")
        elif r < 0.85:
            parts.append(f"{{% set v = {gen_expr(rng)} %}}{{{{ v }}}}")
        elif r < 0.9:
            parts.append(f"{{% macro m(a, b=2) %}}{gen_body(rng, depth + 1)}{{{{ a }}}}{{{{ b }}}}{{% endmacro %}}"
                         f"{{{{ m({gen_expr(rng)}) }}}}")
        else:
            parts.append(rng.choice([
                f"{{% macro w(a) %}}[{{{{ caller(a) }}}}]{{% endmacro %}}{{% call(v) w({gen_expr(rng)}) %}}"
                f"<{{{{ v }}}}>{gen_body(rng, depth + 1)}{{% endcall %}}",
                f"{{% filter {rng.choice(BLOCK_FILTERS)} %}}"
                f"{gen_body(rng, depth + 1)}{{% endfilter %}}",
                f"{{% with a = {gen_expr(rng)} %}}{gen_body(rng, depth + 1)}{{{{ a }}}}{{% endwith %}}",
                f"{{% set blk %}}{gen_body(rng, depth + 1)}{{% endset %}}[{{{{ blk }}}}]",
                f"{{% set ns = namespace(a={gen_expr(rng)}) %}}{{% for x in xs %}}{{% set ns.a = ns.a ~ x %}}"
                f"{{% endfor %}}{{{{ ns.a }}}}",
                f"{{% for x in {rng.choice(['xs', 'ws', 'rows'])} %}}{{{{ loop.{rng.choice(LOOP)} }}}}"
                f"{{% endfor %}}",
            ]))
    return "".join(parts)


BLOCK_FILTERS = ["upper", "trim", "title", "replace('a', 'b')"]
LOOP = ["index", "index0", "revindex", "revindex0", "first", "last", "length", "depth", "previtem", "nextitem",
        "cycle('a', 'b')", "changed(x)"]


def test_generated_templates():
    rng = random.Random(1105)
    cases = [{"id": f"generated-{i}", "template": gen_body(rng) + rng.choice(["", "\n", "\n\n"]), "values": VALUES}
             for i in range(1500)]
    found = differences(cases)
    assert not found, report(found)


# ---- mutated templates: broken sources must fail exactly as in the reference ----

FRAGMENTS = ["{{", "}}", "{%", "%}", "{#", "#}", "-", "+", "(", ")", "[", "]", "{", "}", "'", '"', "|", ".", ",", ":",
             "~", "*", "**", "/", "//", "%", "=", "==", "!=", "<", ">", " ", "\n", "\\", "if ", "else ", "elif ",
             "endif", "for ", "in ", "endfor", "set ", "macro ", "endmacro", "not ", "and ", "or ", "is ", "none", "1",
             "0x", "1e", "1_", "raw", "endraw", "loop", "$", "\u00e9"]


def mutate(rng, source):
    for _ in range(rng.randint(1, 3)):
        if not source:
            break
        at = rng.randrange(len(source))
        op = rng.randrange(3)
        if op == 0:
            source = source[:at] + source[at + rng.randint(1, 6):]
        elif op == 1:
            source = source[:at] + rng.choice(FRAGMENTS) + source[at:]
        else:
            source = source[:at] + rng.choice(FRAGMENTS) + source[at + 1:]
    return source


def test_mutated_templates():
    corpus = [c["template"] for c in json.loads(DATA.read_text(encoding="utf-8"))]
    rng = random.Random(2031)
    cases = [{"id": f"mutated-{i}", "template": mutate(rng, rng.choice(corpus)), "values": {}} for i in range(3000)]
    # The reference engine's safe-markup text type is not modelled (see environment.hpp).
    found = [f for f in differences(cases) if "arkup" not in f[1].get("message", "")]
    assert not found, report(found)
