"""Differential test: pycompat against CPython itself.

Generates many values and strings (random Unicode included), evaluates them in this
interpreter and through the `pycompat-eval` driver (path in $PYCOMPAT_EVAL), and
compares the texts: repr, str, json.dumps variants, case mapping and other str
methods, int()/float() parsing, format(), regular expressions and difflib ratios.
"""

import datetime
import decimal
import difflib
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import warnings

import pytest

SEED = int(os.environ.get("PYCOMPAT_SEED", "20240611"))
CASES = int(os.environ.get("PYCOMPAT_CASES", "400"))

assert sys.version_info[:2] == (3, 11), "the oracle is CPython 3.11"


class Driver:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     encoding="utf-8", errors="surrogatepass")

    def ask(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        assert line, "driver exited"
        return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


@pytest.fixture(scope="module")
def driver():
    path = os.environ.get("PYCOMPAT_EVAL")
    if not path:
        pytest.skip("PYCOMPAT_EVAL is not set")
    d = Driver(path)
    yield d
    d.close()


def python_outcome(fn):
    try:
        return {"result": fn()}
    except re.error as e:
        return {"error": "re.error", "message": str(e)}
    except json.JSONDecodeError as e:
        return {"error": "json.decoder.JSONDecodeError", "message": str(e)}
    except Exception as e:  # noqa: BLE001 - every error kind is compared
        return {"error": type(e).__name__, "message": str(e) if not isinstance(e, KeyError) else repr(e.args[0])}


def compare(driver, cases):
    """cases: (request, python callable). Fails with the first mismatches."""
    bad = []
    for request, fn in cases:
        expected = python_outcome(fn)
        got = driver.ask(request)
        if got != expected:
            bad.append((request, expected, got))
    if bad:
        # One example per kind of request (the op and its pattern or method).
        seen, shown = set(), []
        for item in bad:
            key = tuple(str(item[0].get(k)) for k in ("op", "pattern", "name", "func", "spec", "a", "value"))
            if key not in seen:
                seen.add(key)
                shown.append(item)
        lines = [f"{len(bad)} of {len(cases)} differ; first ones:"]
        for request, expected, got in shown[:int(os.environ.get("PYCOMPAT_SHOW", "10"))]:
            lines.append(f"  request  {json.dumps(request)[:300]}")
            lines.append(f"  python   {expected!r}"[:600])
            lines.append(f"  pycompat {got!r}"[:600])
        pytest.fail("\n".join(lines))


# --- generators -------------------------------------------------------------------------

SPECIAL_CHARS = (
    "'\"\\\t\n\r\x00\x07\x1b\x7f\x85\xa0\xad\u00df\u0130\u0131\u0149\u01f0\u0390\u03a3\u03c2\u1e9e"
    "\u2028\u2029\u200b\u200d\ufeff\ufb01\ufb03\u0587\u1f80\u1fb3\u2126\u212a\u00b5\u0345\u03d0"
    "\U0001F600\U0001D400\U000E0001\U0010FFFF\ud800\udfff\u0378\u0e3f\u3000\u1680\x1c\x1f"
)


def random_char(rng):
    r = rng.random()
    if r < 0.45:
        return chr(rng.randrange(0x20, 0x7F))
    if r < 0.55:
        return rng.choice(SPECIAL_CHARS)
    if r < 0.65:
        return chr(rng.randrange(0, 0x100))
    if r < 0.9:
        return chr(rng.randrange(0x100, 0x10000))
    return chr(rng.randrange(0x10000, 0x110000))


def random_text(rng, max_len=12):
    s = "".join(random_char(rng) for _ in range(rng.randrange(0, max_len + 1)))
    # As the JSON transport delivers it (a surrogate pair becomes one character).
    return json.loads(json.dumps(s))


def random_word(rng):
    alphabet = "abcdeéΣσßXY _-.0123"
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 8)))


def random_float(rng):
    r = rng.random()
    if r < 0.3:
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    if r < 0.5:
        return rng.choice([0.0, -0.0, 1.0, -1.5, 0.1, 1e16, 1e-5, 1e-4, 123456789012345680.0, 1e22, 5e-324,
                           1.7976931348623157e308, math.inf, -math.inf, math.nan, 2.5, 0.5, 100.0, 1e15])
    if r < 0.8:
        return rng.uniform(-1e6, 1e6)
    return round(rng.uniform(-1000, 1000), rng.randrange(0, 5))


def random_int(rng):
    r = rng.random()
    if r < 0.5:
        return rng.randrange(-1000, 1000)
    if r < 0.8:
        return rng.randrange(-(2**63), 2**63)
    return rng.randrange(-(2**200), 2**200)


def random_scalar(rng):
    k = rng.randrange(6)
    if k == 0:
        return random_int(rng)
    if k == 1:
        return random_float(rng)
    if k == 2:
        return random_text(rng)
    if k == 3:
        return rng.choice([True, False, None])
    if k == 4:
        return random_word(rng) if rng.random() < 0.7 else random_temporal(rng)
    return rng.choice([decimal.Decimal("1.50"), decimal.Decimal("-0.000001"), decimal.Decimal("1E+3"),
                       datetime.date(2024, 2, 29), datetime.datetime(2020, 1, 2, 3, 4, 5, 6),
                       datetime.timedelta(days=-1, seconds=5), b"a'\x00\xff"])


def random_temporal(rng):
    k = rng.randrange(3)
    if k == 0:
        return datetime.timedelta(days=rng.randrange(-10**6, 10**6), seconds=rng.randrange(-10**5, 10**5),
                                  microseconds=rng.choice([0, rng.randrange(-10**6, 10**6)]))
    d = datetime.date.fromordinal(rng.randrange(1, 3652060))
    if k == 1:
        return d
    tz = rng.choice([None, datetime.timezone.utc, datetime.timezone(datetime.timedelta(minutes=rng.randrange(-1439, 1440))),
                     datetime.timezone(datetime.timedelta(seconds=rng.randrange(-86399, 86400)))])
    return datetime.datetime(d.year, d.month, d.day, rng.randrange(24), rng.randrange(60), rng.choice([0, rng.randrange(60)]),
                             rng.choice([0, 0, rng.randrange(10**6)]), tzinfo=tz)


def random_value(rng, depth=0):
    if depth > 3 or rng.random() < 0.45:
        return random_scalar(rng)
    k = rng.randrange(5)
    n = rng.randrange(0, 4)
    if k == 0:
        return [random_value(rng, depth + 1) for _ in range(n)]
    if k == 1:
        return tuple(random_value(rng, depth + 1) for _ in range(n))
    if k == 2:
        return {rng.choice([random_word(rng), random_int(rng), random_text(rng, 4)]): random_value(rng, depth + 1)
                for _ in range(n)}
    if k == 3:
        return {rng.choice([random_word(rng), rng.randrange(-5, 5)]) for _ in range(n)}
    return frozenset(random_word(rng) for _ in range(n))


def encode(v):
    """A value as the driver's tagged JSON."""
    if isinstance(v, float):
        return v
    if isinstance(v, (bool, int, str)) or v is None:
        return v
    if isinstance(v, list):
        return [encode(x) for x in v]
    if isinstance(v, tuple):
        return {"$tuple": [encode(x) for x in v]}
    if isinstance(v, frozenset):
        return {"$frozenset": [encode(x) for x in v]}
    if isinstance(v, set):
        return {"$set": [encode(x) for x in v]}  # Python's iteration order is the insertion order there
    if isinstance(v, dict):
        if all(isinstance(k, str) for k in v) and not (len(v) == 1 and next(iter(v)).startswith("$")):
            return {k: encode(x) for k, x in v.items()}
        return {"$dict": [[encode(k), encode(x)] for k, x in v.items()]}
    if isinstance(v, bytes):
        return {"$bytes": v.hex()}
    if isinstance(v, decimal.Decimal):
        return {"$decimal": str(v)}
    if isinstance(v, datetime.datetime):
        off = v.utcoffset()
        return {"$datetime": [v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond,
                              None if off is None else int(off.total_seconds())]}
    if isinstance(v, datetime.date):
        return {"$date": [v.year, v.month, v.day]}
    if isinstance(v, datetime.timedelta):
        return {"$timedelta": [v.days, v.seconds, v.microseconds]}
    raise TypeError(type(v))


def jsonable(rng, depth=0):
    if depth > 3 or rng.random() < 0.4:
        return rng.choice([random_int(rng), random_float(rng), random_text(rng), random_word(rng), True, None])
    if rng.random() < 0.5:
        return [jsonable(rng, depth + 1) for _ in range(rng.randrange(0, 4))]
    return {random_word(rng): jsonable(rng, depth + 1) for _ in range(rng.randrange(0, 4))}


# --- tests ----------------------------------------------------------------------------------

def test_repr_and_str(driver):
    rng = random.Random(SEED)
    cases = []
    for _ in range(CASES * 2):
        v = random_value(rng)
        cases.append(({"op": "repr", "value": encode(v)}, lambda v=v: repr(v)))
        cases.append(({"op": "str", "value": encode(v)}, lambda v=v: str(v)))
    compare(driver, cases)


def test_repr_of_every_bmp_character_class(driver):
    # One string per block of 256 code points: quoting and escapes by category.
    cases = []
    for base in range(0, 0x30000, 256):
        s = "".join(chr(c) for c in range(base, base + 256))
        cases.append(({"op": "repr", "value": s}, lambda s=s: repr(s)))
    compare(driver, cases)


def test_float_repr(driver):
    rng = random.Random(SEED + 1)
    cases = []
    for _ in range(CASES * 3):
        f = random_float(rng)
        cases.append(({"op": "repr", "value": f}, lambda f=f: repr(f)))
    compare(driver, cases)


def test_json_dumps(driver):
    rng = random.Random(SEED + 2)
    option_sets = [
        {},
        {"sort_keys": True},
        {"indent": 2},
        {"indent": 0, "sort_keys": True},
        {"ensure_ascii": False},
        {"separators": [",", ":"]},
        {"allow_nan": False},
        {"indent": 3, "ensure_ascii": False, "separators": [", ", " = "]},
    ]
    cases = []
    for _ in range(CASES):
        v = jsonable(rng)
        for opts in option_sets:
            kw = dict(opts)
            if "separators" in kw:
                kw["separators"] = tuple(kw["separators"])
            cases.append(({"op": "dumps", "value": encode(v), **opts}, lambda v=v, kw=kw: json.dumps(v, **kw)))
    compare(driver, cases)


def test_json_dumps_key_kinds(driver):
    values = [{1: "a", True: "b", None: "c", 2.5: "d", "e": 1}, {(1, 2): 3}, {1: 2, "a": 3}, [1, {2, 3}],
              {float("nan"): 1}, {"b": 1, "a": 2, "c": [3, {"z": 0, "y": 1}]}]
    cases = []
    for v in values:
        for sk in (False, True):
            cases.append(({"op": "dumps", "value": encode(v), "sort_keys": sk}, lambda v=v, sk=sk: json.dumps(v, sort_keys=sk)))
    compare(driver, cases)


def test_json_loads(driver):
    rng = random.Random(SEED + 3)
    texts = ['{"a": 1, "a": 2, "b": [1, 2.0, -0, 1e400, NaN, -Infinity]}', "12345678901234567890123",
             '"\\ud83d\\ude00\\ud800x"', "[1,]", '{"a" 1}', "[1 2]", '"abc', '"\\x"', "", " ", "1.", "01", "-",
             '{"a":1,}', "[-]", "\ufeff1", '"a\nb"', "[1] x", "tru", '{"\\u00e9": "\\/"}', "1E5", "-0.0", "[[[]]]"]
    for _ in range(CASES):
        v = jsonable(rng)
        t = json.dumps(v, indent=rng.choice([None, 1]), ensure_ascii=rng.choice([True, False]))
        if rng.random() < 0.3 and t:
            # Damage the text to exercise the error messages.
            k = rng.randrange(len(t))
            t = t[:k] + rng.choice(["", ",", "]", "}", ":", '"', "x"]) + t[k + 1:]
        texts.append(t)
    cases = [({"op": "loads", "text": t}, lambda t=t: repr(json.loads(t))) for t in texts]
    compare(driver, cases)


CASE_METHODS = ["upper", "lower", "casefold", "title", "capitalize", "swapcase"]
PREDICATES = ["isdigit", "isdecimal", "isnumeric", "isalnum", "isalpha", "isspace", "islower", "isupper",
              "istitle", "isidentifier", "isprintable", "isascii"]


def test_case_mapping_and_predicates(driver):
    rng = random.Random(SEED + 4)
    cases = []
    for _ in range(CASES * 2):
        s = random_text(rng, 10) if rng.random() < 0.7 else random_word(rng)
        for m in CASE_METHODS + PREDICATES:
            cases.append(({"op": "call_method", "value": s, "name": m}, lambda s=s, m=m: repr(getattr(s, m)())))
    compare(driver, cases)


def test_case_mapping_of_every_character(driver):
    cases = []
    for base in range(0, 0x20000, 512):
        s = "".join(chr(c) for c in range(base, base + 512))
        for m in CASE_METHODS:
            cases.append(({"op": "call_method", "value": s, "name": m}, lambda s=s, m=m: repr(getattr(s, m)())))
        for m in PREDICATES:
            # One digit per character, so that a difference points at the character.
            cases.append(({"op": "map_predicate", "value": s, "name": m},
                          lambda s=s, m=m: "".join("1" if getattr(c, m)() else "0" for c in s)))
    for c in range(0x20000, 0x110000, 0x1000):
        s = "".join(chr(x) for x in range(c, c + 64))
        for m in PREDICATES + CASE_METHODS:
            cases.append(({"op": "call_method", "value": s, "name": m}, lambda s=s, m=m: repr(getattr(s, m)())))
    compare(driver, cases)


def test_split_strip_and_friends(driver):
    rng = random.Random(SEED + 5)
    ws = [" ", "\t", "\n", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x1f", "\x85", "\xa0", "\u2028",
          "\u2029", "\u3000", "\u200b", "\u1680", "\u180e"]
    cases = []
    for _ in range(CASES):
        s = "".join(rng.choice(ws + ["a", "b", "é", ",", ",,"]) for _ in range(rng.randrange(0, 12)))
        calls = [("split", []), ("rsplit", []), ("split", [None, 1]), ("rsplit", [None, 1]), ("split", [","]),
                 ("rsplit", [",", 1]), ("split", [",", 0]), ("splitlines", []), ("splitlines", [True]),
                 ("strip", []), ("lstrip", []), ("rstrip", []), ("strip", ["a,"]), ("partition", [","]),
                 ("rpartition", [","]), ("find", ["b"]), ("rfind", ["b"]), ("find", ["b", 2]), ("count", [","]),
                 ("replace", [",", "--"]), ("replace", ["", "|", 3]), ("center", [15, "*"]), ("zfill", [9]),
                 ("expandtabs", [4]), ("startswith", [["a", "b"]]), ("endswith", ["b"]), ("split", [""]),
                 ("index", ["zz"]), ("ljust", [12]), ("rjust", [12, "é"])]
        for name, args in calls:
            py_args = [tuple(a) if isinstance(a, list) else a for a in args]
            req_args = [{"$tuple": a} if isinstance(a, list) else a for a in args]
            cases.append(({"op": "call_method", "value": s, "name": name, "args": req_args},
                          lambda s=s, name=name, a=py_args: repr(getattr(s, name)(*a))))
    compare(driver, cases)


def test_int_and_float_parsing(driver):
    rng = random.Random(SEED + 6)
    pieces = ["0", "1", "7", "9", "_", "-", "+", " ", "x", "X", "o", "b", "e", "E", ".", "inf", "nan", "a", "f",
              "\u0663", "\u2003", "\t", "Infinity", "1_000"]
    texts = ["  12  ", "1_000", "_1", "1__0", "0x1F", "0b101", "0o17", "010", "00", "-0", "1e5", "inf", "-nan",
             "+Infinity", "1.5e-3", ".5", "5.", "1_0.0_1", "1e1_0", "١٢٣", "12\u00a0", "", " ", "0x", "0_7"]
    for _ in range(CASES * 2):
        texts.append("".join(rng.choice(pieces) for _ in range(rng.randrange(1, 6))))
    cases = []
    for t in texts:
        for base in (10, 0, 16, 2, 36):
            cases.append(({"op": "int", "text": t, "base": base}, lambda t=t, b=base: repr(int(t, b))))
        cases.append(({"op": "float", "text": t}, lambda t=t: repr(float(t))))
    compare(driver, cases)


def test_format_spec(driver):
    rng = random.Random(SEED + 7)
    specs = ["", "d", "x", "#X", "08.3f", ",", "_", ">10", "<10", "^10", "*^11", "+", " ", ".2", ".0", ".3g", "e",
             ".2%", "010,.2f", "g", "G", "#g", "n", "c", "b", "#o", "=+12", "s", ".3", "z.1f", "_x", ",.3e", "012"]
    cases = []
    for _ in range(CASES):
        v = rng.choice([random_int(rng), random_float(rng), random_word(rng), rng.randrange(0, 200), True])
        for spec in rng.sample(specs, 8):
            cases.append(({"op": "format", "value": encode(v), "spec": spec}, lambda v=v, s=spec: format(v, s)))
    compare(driver, cases)


def test_percent_and_str_format(driver):
    cases = []
    items = [
        ("%s and %r", ("a", "b")), ("%5.2f|%-5d|%05d|%x|%X|%o", (3.14159, 42, 42, 255, 255, 8)),
        ("%e %g %G %i %+d %% %c", (12345.678, 0.00001234, 1e20, 7, 5, 65)), ("%(a)s-%(b)r", {"a": 1, "b": "x"}),
        ("%s", [1, 2]), ("%d", 3.7), ("%.3s", "abcdef"), ("%#x %#o", (255, 8)), ("% d", 5), ("%d", "x"),
        ("%s %s", (1,)), ("%s", (1, 2)), ("%*d", (5, 3)), ("%-*s|", (4, "é")), ("%c", "é"), ("%5%", ()),
    ]
    for fmt, args in items:
        cases.append(({"op": "binop", "operator": "%", "a": fmt, "b": encode(args)},
                      lambda f=fmt, a=args: repr(f % a)))
    fmts = [("{0!r:>6}|{1:.2f}|{x[0]}", ("a", 3.14159), {"x": [9]}), ("{:{w}.{p}f}", (3.14159,), {"w": 10, "p": 2}),
            ("{{}}{}", (1,), {}), ("{}", (), {}), ("{0}{}", (1, 2), {}), ("{", (), {}), ("}", (), {}),
            ("{x}", (), {}), ("{0[a]}", ({"a": 5},), {}), ("{:,}", (1234567,), {}), ("{!s:^9}", ("é",), {})]
    for fmt, args, kwargs in fmts:
        cases.append(({"op": "call_method", "value": fmt, "name": "format", "args": [encode(a) for a in args],
                       "kwargs": {k: encode(v) for k, v in kwargs.items()}},
                      lambda f=fmt, a=args, k=kwargs: repr(f.format(*a, **k))))
    compare(driver, cases)


def test_arithmetic_and_comparison(driver):
    rng = random.Random(SEED + 8)
    ops = {"+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b, "/": lambda a, b: a / b,
           "//": lambda a, b: a // b, "%": lambda a, b: a % b, "<": lambda a, b: a < b, "<=": lambda a, b: a <= b,
           "==": lambda a, b: a == b, "in": lambda a, b: a in b}
    pool = lambda: rng.choice([random_int(rng), rng.randrange(-5, 6), random_float(rng), rng.choice([0, 0.0, -0.0]),
                               True, None, "ab", [1, 2], (1,), {"a": 1}, 2**64, -(2**63), random_temporal(rng)])
    cases = []
    for _ in range(CASES * 2):
        a, b = pool(), pool()
        for name in rng.sample(list(ops), 4):
            f = ops[name]
            kind = "compare" if name in ("<", "<=", "==", "in") else "binop"
            cases.append(({"op": kind, "operator": name, "a": encode(a), "b": encode(b)},
                          lambda f=f, a=a, b=b: repr(f(a, b))))
    for a, b in [(2, 10), (2, -2), (0, -1), (7, 0), (2.0, 0.5), (-1, 2**64 + 1), (10**20, 3)]:
        cases.append(({"op": "binop", "operator": "**", "a": a, "b": b}, lambda a=a, b=b: repr(a ** b)))
    compare(driver, cases)


def test_round_and_hash(driver):
    rng = random.Random(SEED + 9)
    cases = []
    for _ in range(CASES):
        x = rng.choice([random_float(rng), random_int(rng), rng.randrange(0, 40) / 8])
        nd = rng.choice([None, 0, 1, 2, 3, -1, -2, 10])
        if isinstance(x, float) and math.isnan(x) and nd is None:
            continue
        cases.append(({"op": "round", "value": encode(x), "ndigits": nd}, lambda x=x, nd=nd: repr(round(x, nd))))
        v = rng.choice([random_int(rng), random_float(rng), True, (1, "a"), frozenset(), decimal.Decimal("2.50")])
        if isinstance(v, float) and math.isnan(v):
            continue
        if isinstance(v, (int, float, decimal.Decimal)) and not isinstance(v, bool) or v is True:
            cases.append(({"op": "hash", "value": encode(v)}, lambda v=v: repr(hash(v))))
    compare(driver, cases)


REGEX_PATTERNS = [
    (r"\w+", 0), (r"(\w)(\d)?", 0), (r"(?P<word>[a-zé]+)\s*(?P=word)?", re.I), (r"^\s*(\S+)\s*$", re.M),
    (r"a.b", re.S), (r"x*", 0), (r"(?<=a)b+?", 0), (r"(?<!\d)\d{2,3}(?!\d)", 0), (r"[^\W\d_]+", 0),
    (r"(a|b)*c", 0), (r"\bfoo\b", re.I), (r"(?x) a  b # comment\n c", 0), (r"\d+(\.\d+)?", 0),
    (r"(?i:A)b", 0), (r"[\s,]+", 0), (r"\Z", 0), (r"$", 0), (r"^", re.M), (r"(?s).+", 0), (r"[a-c]{,2}", 0),
    (r"((a)|b)+", 0), (r"(?:(x)|(y))*", 0), (r"\x41\u00e9\U0001F600", 0), (r"[\u0400-\u04ff]+", 0),
    (r"(?P<a>.)(?P<b>.)?", 0), (r"Σ+", re.I), (r"\N{GREEK SMALL LETTER SIGMA}", 0), (r"(\w+)@(\w+)\.com", 0),
    (r"[[:alpha:]]", 0), (r"a{2}|b{1,}", 0), (r"\.", 0), (r"(?>a+)b", 0), (r"a++b", 0), (r"(a)(?(1)b|c)", 0),
    # Errors, with Python's messages.
    (r"(", 0), (r")", 0), (r"[a", 0), (r"\q", 0), (r"*a", 0), (r"(?P<1>x)", 0), (r"a{3,2}", 0), (r"\1(a)", 0),
    (r"(?<n>x)", 0), (r"(?P=zz)", 0), (r"\x4", 0),
]

SUBJECTS = ["", "a", "ab abc  b c", "foo Foo FOO foobar", "x1 22 333 4444", "éÉ ÿ Ω σσ ΣΣ", "a\nb\n", "ab\n",
            "aaab aab", "  lead and trail  ", "ü@x.com a@b.com", "xyxyyx", "AbAB", "a.b a\nb", "абв где",
            "\U0001F600Aé", "abcabc"]


def regex_expected(func, pattern, flags, s, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # "Possible nested set"
        p = re.compile(pattern, flags)

    def mv(m):
        if m is None:
            return None
        spans = tuple(m.span(g) for g in range(len(m.groups()) + 1))
        return (m.group(0), m.groups(), spans, m.groupdict(), m.lastindex, m.lastgroup)

    if func in ("search", "match", "fullmatch"):
        return repr(mv(getattr(p, func)(s)))
    if func == "findall":
        return repr(p.findall(s))
    if func == "finditer":
        return repr([mv(m) for m in p.finditer(s)])
    if func == "split":
        return repr(p.split(s, kw.get("maxsplit", 0)))
    if func == "sub":
        return repr(p.sub(kw["repl"], s, kw.get("count", 0)))
    if func == "subn":
        return repr(p.subn(kw["repl"], s, kw.get("count", 0)))
    raise AssertionError(func)


def test_regex(driver):
    rng = random.Random(SEED + 10)
    cases = []
    subjects = SUBJECTS + [random_text(rng, 8) for _ in range(20)]
    for pattern, flags in REGEX_PATTERNS:
        for s in subjects:
            for func in ("search", "match", "fullmatch", "findall", "finditer", "split"):
                cases.append(({"op": "re", "func": func, "pattern": pattern, "flags": flags, "string": s},
                              lambda f=func, p=pattern, fl=flags, s=s: regex_expected(f, p, fl, s)))
            for repl in ("-", r"<\1>", r"\g<0>\g<0>", "[\\n]", r"\g<word>"):
                cases.append(({"op": "re", "func": "subn", "pattern": pattern, "flags": flags, "string": s,
                               "repl": repl, "count": 2},
                              lambda p=pattern, fl=flags, s=s, r=repl: regex_expected("subn", p, fl, s, repl=r, count=2)))
    compare(driver, cases)


def test_regex_escape(driver):
    rng = random.Random(SEED + 11)
    texts = [random_text(rng) for _ in range(CASES)]
    compare(driver, [({"op": "escape", "text": t}, lambda t=t: re.escape(t)) for t in texts])


def test_difflib_ratio(driver):
    rng = random.Random(SEED + 12)
    cases = []
    for _ in range(CASES):
        n = rng.choice([5, 30, 250, 400])
        alphabet = rng.choice(["ab", "abcde", "abcdefghij é", "xyz "])
        a = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, n)))
        b = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, n)))
        for aj in (True, False):
            cases.append(({"op": "ratio", "a": a, "b": b, "autojunk": aj},
                          lambda a=a, b=b, aj=aj: repr(difflib.SequenceMatcher(None, a, b, autojunk=aj).ratio())))
    words = ["feature_a", "feature_b", "featur", "total_sales", "sales_total", "amount", "mount", "é_name", "name"]
    for w in ["feature", "sale_total", "amout", "nam", "zzz", "feature_c"]:
        for cutoff in (0.6, 0.3):
            cases.append(({"op": "close_matches", "word": w, "possibilities": words, "n": 3, "cutoff": cutoff},
                          lambda w=w, c=cutoff: repr(difflib.get_close_matches(w, words, 3, c))))
    compare(driver, cases)


def test_garbage_inputs_raise_python_errors_only(driver):
    # Random junk for the parsers (JSON, regex, templates, format specs, numbers):
    # every answer is a result or a Python exception, never an internal failure.
    rng = random.Random(SEED + 13)
    alphabet = "()[]{}?*+|^$\\.-:=!<>P#,0123456789abcdgswxuUNZAzé\"'%_ \n\x00\udcff"
    junk = lambda n: "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, n)))
    requests = []
    for _ in range(CASES * 2):
        requests += [
            {"op": "loads", "text": junk(12)},
            {"op": "re", "func": "findall", "pattern": junk(10), "string": junk(8), "flags": rng.choice([0, 2, 64])},
            {"op": "re", "func": "sub", "pattern": "(a)|(?P<n>b)", "repl": junk(8), "string": "abc"},
            {"op": "format", "value": rng.choice([1, 1.5, "s", None]), "spec": junk(8)},
            {"op": "binop", "operator": "%", "a": junk(8), "b": {"$tuple": [1, "x"]}},
            {"op": "call_method", "value": junk(8), "name": "format", "args": [1], "kwargs": {"a": 2}},
            {"op": "int", "text": junk(8), "base": 0},
            {"op": "float", "text": junk(8)},
        ]
    for request in requests:
        answer = driver.ask(request)
        assert answer.get("error") != "InternalError", (request, answer)


def test_dates_from_isoformat_and_strftime(driver):
    rng = random.Random(SEED + 14)
    texts = ["2024-01-02", "20240102", "2024-1-2", "2024-01-02T03:04", "2024-01-02 03:04:05.5",
             "2024-01-02T03:04:05.123456789", "2024-01-02T030405", "2024-01-02T03:04:05Z", "2024-01-02T03:04:05+05:30",
             "2024-01-02T03+0530", "2024-01-02x03:04", "2024-01-02T24:00", "2024-02-30", "0000-01-01", "2024-01-02T",
             "2024-01-02T03:04:05-0130", "2024-01-02é03:04"]
    cases = []
    for t in texts:
        cases.append(({"op": "date_fromisoformat", "text": t}, lambda t=t: repr(datetime.date.fromisoformat(t))))
        cases.append(({"op": "datetime_fromisoformat", "text": t}, lambda t=t: repr(datetime.datetime.fromisoformat(t))))
    fmt = "%a %A %w %d %b %B %m %y %Y %H %I %p %M %S %f %z %Z %j %U %W %% %c %x %X %G %V %u"
    for _ in range(CASES):
        v = random_temporal(rng)
        if isinstance(v, datetime.timedelta):
            continue
        cases.append(({"op": "call_method", "value": encode(v), "name": "strftime", "args": [fmt]},
                      lambda v=v: repr(v.strftime(fmt))))
    compare(driver, cases)


# --- tables of cases where pycompat once differed from CPython -----------------------------


def method_cases(calls):
    """(value, method, args[, kwargs]) rows as call_method requests."""
    cases = []
    for row in calls:
        value, name, args = row[:3]
        kwargs = row[3] if len(row) > 3 else {}
        cases.append(({"op": "call_method", "value": encode(value), "name": name, "args": [encode(a) for a in args],
                       "kwargs": {k: encode(v) for k, v in kwargs.items()}},
                      lambda v=value, n=name, a=args, k=kwargs: repr(getattr(v, n)(*a, **k))))
    return cases


def test_number_parsing_whitespace_and_messages(driver):
    texts = ["\x1c1", "1\x1f", "\x1d\x1e", " 1\x1c ", "\x1c1.5", "1.5\x1f", "\u20031\u2003", "\x851\xa0",
             "x" * 250, "1" * 199 + "x", " " + "é" * 300]
    cases = []
    for t in texts:
        cases.append(({"op": "int", "text": t, "base": 10}, lambda t=t: repr(int(t))))
        cases.append(({"op": "float", "text": t}, lambda t=t: repr(float(t))))
    compare(driver, cases)


def test_json_dumps_refused_keys(driver):
    values = [{decimal.Decimal("1.5"): 1}, {datetime.date(2024, 1, 2): 1}, {b"x": 1}, {(1,): 2},
              {frozenset(): 1}]
    cases = [({"op": "dumps", "value": encode(v)}, lambda v=v: json.dumps(v)) for v in values]
    compare(driver, cases)


def test_str_search_bounds(driver):
    calls = []
    for s in ["", "abc", "aaa", "é€a"]:
        for sub in ["", "a", "aa", "€a"]:
            for bounds in [(), (0,), (2,), (3,), (5,), (-1,), (-10,), (1, 1), (2, 1), (5, 10), (0, -1), (-2, -1),
                           (None, 2), (None, None), (1, 10**30), (-(10**30),)]:
                calls.append((s, "count", [sub, *bounds]))
                calls.append((s, "startswith", [sub, *bounds]))
                calls.append((s, "endswith", [sub, *bounds]))
        calls.append((s, "startswith", [("x", ""), 4]))
        calls.append((s, "endswith", [("x", "a"), 0, 1]))
    calls += [("abc", "count", ["a", "x"]), ("abc", "startswith", [1]), ("abc", "count", [])]
    compare(driver, method_cases(calls))


def test_encode_and_decode(driver):
    texts = ["", "abc", "é€\U0001F600", "a\udc80b", "\udfff\ud800", "x\udc80\udc81y", "ÿ\u0100"]
    calls = []
    for t in texts:
        for enc in ["utf-8", "UTF8", "u8", "ascii", "US-ASCII", "latin-1", "Latin_1", "iso-8859-1", "l1"]:
            for errors in ["strict", "ignore", "replace", "backslashreplace"]:
                calls.append((t, "encode", [enc, errors]))
        calls.append((t, "encode", [], {"errors": "bogus"}))
    blobs = [b"", b"abc", b"\xff", b"a\xe0\x80b", b"a\xe0\xa0", b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xf4\x90\x80\x80",
             b"\xc0\xaf", b"\xc3\xa9\xe2\x82\xac", b"\x80\x80x"]
    for b in blobs:
        for enc in ["utf-8", "ascii", "latin-1"]:
            for errors in ["strict", "ignore", "replace", "backslashreplace"]:
                calls.append((b, "decode", [enc, errors]))
        calls.append((b, "decode", [], {"encoding": "utf8", "errors": "replace"}))
    calls += [("a", "encode", ["nope"]), ("a", "encode", [1]), (b"a", "decode", [None]),
              ("a", "encode", ["ascii", "strict", 1]), ("a", "encode", [], {"encodin": "x"}),
              (b"\xff", "decode", ["ascii", "bogus"]), (b"a", "decode", ["ascii", "bogus"])]
    compare(driver, method_cases(calls))


def test_sequence_index_bounds(driver):
    calls = []
    for seq in [[1, 2, 1, 3], (1, 2, 1, 3)]:
        for args in [(1,), (1, 1), (1, -2), (1, -10), (1, 5), (3, 0, 3), (3, 0, 4), (3, -1), (1, 1, -2), (2, 3, 1),
                     (1, 0, 10**30), (1, -(10**30)), (1, None), (1, "a"), (9,), (), (3, 9), (3, 4), (3, 10, 20),
                     (1, 7, 2), (3, 3, 3)]:
            calls.append((seq, "index", list(args)))
    for seq in [[], ()]:
        calls += [(seq, "index", [1, 3, 1]), (seq, "index", [1, 2]), (seq, "index", [1, -1, 5])]
    compare(driver, method_cases(calls))


def test_timedelta_total_seconds(driver):
    values = [datetime.timedelta(days=999999999, seconds=86399, microseconds=999999),
              datetime.timedelta(days=-999999999), datetime.timedelta(days=123456789, microseconds=1),
              datetime.timedelta(days=10**8, seconds=1, microseconds=7), datetime.timedelta(microseconds=-1),
              datetime.timedelta(days=-1, microseconds=3), datetime.timedelta(seconds=1, microseconds=100000),
              datetime.timedelta(days=5000000, microseconds=999999)]
    compare(driver, method_cases([(v, "total_seconds", []) for v in values]))


def test_method_argument_errors(driver):
    # Too few, too many and unknown keyword arguments, for every method of the table.
    methods = {"ab": "upper strip split splitlines startswith endswith replace join find rindex count zfill center "
                     "partition removeprefix expandtabs encode".split(),
               b"a": ["decode"], (1,): ["index", "count"],
               datetime.date(2020, 1, 1): ["isoformat", "strftime"], datetime.timedelta(1): ["total_seconds"],
               5: ["bit_length"], 1.5: ["is_integer"]}
    calls = []
    for value, names in methods.items():
        for name in names:
            calls += [(value, name, []), (value, name, [1] * 5), (value, name, [], {"zz": 1})]
    for name in "append insert pop index sort copy".split():
        calls += [([1], name, []), ([1], name, [1] * 3)]
    for name in "get pop update keys".split():
        calls += [({1: 2}, name, [1] * 5)]
    for name in "add update union issubset copy".split():
        calls += [({1}, name, []), ({1}, name, [[1]] * 5)]
    calls += [(datetime.datetime(2020, 1, 1), "strftime", [], {"format": "%Y"}),
              (datetime.date(2020, 1, 1), "strftime", [1]), ([3, 1], "sort", [], {"reverse": True})]
    for name in "find replace strip split startswith join partition removeprefix removesuffix".split():
        calls += [("a", name, [None, None][:1 + (name == "replace")]), ("a", name, [1, "x"][:1 + (name == "replace")])]
    compare(driver, method_cases(calls))


def test_format_spec_refusals_and_alternate_forms(driver):
    rows = []
    floats = [0.0, -0.0, 1.0, 1.5, 100.0, 1e16, 1e-7, 123.456, float("inf"), float("nan"), 1e300]
    for f in floats:
        for spec in ["#", "#.0", "#.0f", "#.0e", "#.3g", "#g", "#.0%", "#10.1", "#e", "#G", "#,.0f", "#_.2e", "#.1"]:
            rows.append((f, spec))
    for v in [5, -5, 255, True, 0]:
        for spec in ["z", "z.1f", "zd", "#c", ",c", "_c", "_n", ",n", ",x", ",b", ",o", ",X", "_x", "_b", ",d", "c",
                     ",_", "_,", ",,", "__", "#x", "=#10x", "+c", " c", "=c", "010c", ".2d", ".2c", "s", "z10"]:
            rows.append((v, spec))
    for s in ["ab", ""]:
        for spec in ["z", "zs", "#", "#s", ",", "_", "=", "=5", "+", " ", "c", "d", "0", "05", ".1", ">5.1", "z>3",
                     ",s"]:
            rows.append((s, spec))
    for d in [decimal.Decimal("1.50"), decimal.Decimal("-1234567.5"), decimal.Decimal("0"), decimal.Decimal("1E+3"),
              decimal.Decimal("-0.000"), decimal.Decimal("12345678")]:
        for spec in ["", "+", "-", " ", "=8", "08", "+08", ",", "_", ">12", "<12", "^12", "*^12", "010,", "+,", "s",
                     "=+12,", "00", "005", "x<05", ">05", "0>5", "z05", "é<z012"]:
            rows.append((d, spec))
    for t in [datetime.date(2024, 2, 29), datetime.datetime(2020, 1, 2, 3, 4, 5, 6)]:
        for spec in ["", "%Y-%m-%d", "%d/%m %H:%M", "x", "%%", "%j|%a"]:
            rows.append((t, spec))
    rows += [(None, ""), (None, "s"), ([1], ""), ([1], "s"), ((1,), ">5"), (1.5, "d"), (5, "f"), (5, "%"), (5, "e"),
             (1, "é"), (1.5, "é"), ("a", "é"), (1, ",é"), (1, "éé"), (1, "\x01"), (datetime.timedelta(1), "x"),
             (65, "5c"), (65, "05c"), (255, "010_x"), (255, "0=10_x"), (255, "x<10_x"), (1.5, "x<05"), ("ab", "05")]
    cases = [({"op": "format", "value": encode(v), "spec": spec}, lambda v=v, s=spec: format(v, s)) for v, spec in rows]
    compare(driver, cases)


def test_percent_format_mixing_and_str_format_errors(driver):
    cases = []
    items = [("%(a)s %s", {"a": 1}), ("%s %(a)s", {"a": 1}), ("%(a)s %d", {"a": 1}), ("%(a)s %%", {"a": 1}),
             ("%(a)*d", {"a": 1}), ("%*(a)d", {"a": 1}), ("%(a)s", (1,)), ("%(a", {"a": 1}), ("%s", {"a": 1}),
             ("%(a)s %(b)s", {"a": 1}), ("%(a)-5d|", {"a": 1}), ("%(a)s", {}), ("%d", ()), ("%s %s", "ab"),
             ("%z", (1,)), ("%", ()), ("%(a)r %(a)s", {"a": "x"}), ("%s%%%s", (1, 2)), ("%.*f", (2, 3.14159)),
             ("%(a).*f", {"a": 1.0})]
    for fmt, args in items:
        cases.append(({"op": "binop", "operator": "%", "a": fmt, "b": encode(args)}, lambda f=fmt, a=args: repr(f % a)))
    fmts = [("{0", (1,)), ("{0[", (1,)), ("{0[0", ([1],)), ("{0.}", (1,)), ("{0.real}", (1,)), ("{0.x}", (1,)),
            ("{", ()), ("x{", ()), ("}", ()), ("{}}", (1,)), ("{:{:{}}}", (1, 2, 3)), ("{0:{1:{2}}}", (1, 2, 3)),
            ("{!}", (1,)), ("{!x}", (1,)), ("{0!r", (1,)), ("{0!rr}", (1,)), ("{0[]}", ([1],)), ("{0..real}", (1,)),
            ("{0[0]x}", ([1],)), ("{0}{}", (1, 2)), ("{}{0}", (1, 2)), ("{a.b[0]}", ()), ("{:}", (1,)),
            ("{:{}}", (1, 5)), ("{0:}", (1,)), ("{0:{a}}", (1,)), ("{0[a]}", ({"a": 2},)), ("{0[-1]}", ({"-1": 2},)),
            ("{0[1]}", ([1, 2],)), ("{0[1]}", ({1: 2},)), ("{0[1a]}", ({"1a": 2},)), ("}}{{", ()), ("{{}", ()),
            ("{0:}}", (1,)), ("{0:{{}}", (1,))]
    for fmt, args in fmts:
        cases.append(({"op": "call_method", "value": fmt, "name": "format", "args": [encode(a) for a in args]},
                      lambda f=fmt, a=args: repr(f.format(*a))))
    compare(driver, cases)


def regex_cases(rows):
    """(pattern, flags, func, subject[, extra request fields]) rows as re requests."""
    cases = []
    for row in rows:
        pattern, flags, func, s = row[:4]
        extra = row[4] if len(row) > 4 else {}
        cases.append(({"op": "re", "func": func, "pattern": pattern, "flags": flags, "string": s, **extra},
                      lambda p=pattern, fl=flags, f=func, s=s, kw=extra: regex_expected(f, p, fl, s, **kw)))
    return cases


def test_regex_classes_and_case_folding(driver):
    spaces = "".join(chr(c) for c in [0x9, 0xA, 0xB, 0xC, 0xD, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0, 0x1680,
                                       0x180E, 0x2000, 0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF])
    rows = [(r"\s", 0, "findall", spaces), (r"\S", 0, "findall", spaces), (r"[\s]", 0, "findall", spaces),
            (r"[^\s]", 0, "findall", spaces), (r"\s", re.A, "findall", spaces), (r"\S+", re.A, "findall", spaces),
            (r"\B", 0, "findall", ""), (r"\B", 0, "search", ""), (r"\b", 0, "findall", ""), (r"\B", 0, "findall", "ab"),
            (r"\B", 0, "split", "ab cd"), (r"x*\B", 0, "findall", "")]
    fold_subjects = ["ﬅ", "ﬆ", "st", "ST", "ſt", "İ", "i̇", "i", "I", "ı", "σ", "ς", "Σ", "ΣΣ", "σς", "ß", "ẞ", "ss",
                     "K", "k", "K", "Å", "å", "Å", "µ", "μ", "Μ"]
    for pattern in ["ﬅ", "ﬆ", "st", "ſt", "İ", "i", "I", "ı", "σ", "ς", "Σ", "(σ)\\1", "(Σ)\\1", "(ς)\\1", "ß", "ẞ", "k",
                    "K", "å", "µ", "[ﬅ]", "[σ]", "[a-z]+", "[^σ]", r"\w+"]:
        for s in fold_subjects:
            # Back-references fold as PCRE2 does (docs/decisions.md): σ matches ς there.
            if "\\1" in pattern and s == "σς":
                continue
            rows.append((pattern, re.I, "findall", s))
            rows.append((pattern, re.I | re.A, "findall", s))
    for s in ["ab", "AB", "Ab", "aB", "ﬅ ſt K"]:
        for pattern in ["(?a:K)", "(?i:a)b", "(?-i:a)b", "a(?i)b", "(?i)a(?-i:b)", "(?ia:k)", "(?u:\\w+)",
                        "(?a:\\w+)", "(?ai:ſ)", "(?i)(?a:k)"]:
            rows.append((pattern, 0, "findall", s))
            rows.append((pattern, re.I, "findall", s))
    compare(driver, regex_cases(rows))


def test_regex_limits_and_refusals(driver):
    rows = []
    for pattern in ["(*UTF)a", "(*ANY)a", "(*CR)a", "(*LIMIT_MATCH=10)a", "(?<=a+)b", "(?<=a|bc)d", "(?<!a*)b",
                    "(?<=a{1,2})b", "(?i-i:a)", "(?a-a:a)", "(?au:a)", "(?L)a", "(?-u:a)", "(?i", "(?x", "(?-", "(?-:a)",
                    "a{4294967295}", "a{4294967296}", "a{1,4294967295}", "a{65535}b", "a{1,65535}", "a{99999999999}",
                    "(?P<" + "n" * 33 + ">x)", "(?P<" + "n" * 100 + ">x)(?P=" + "n" * 100 + ")",
                    "(?P<a>x)(?P<a>y)", "\\ud800", "[\\ud800-\\udfff]", "\ud800", "x\udfff", "(?", "(?z)", "a**", "a{2}{3}",
                    "(?<=\\b)a", "\\b(?<=a)", "(?<=(a))b", "(?<=a(?=b))b", "(?<=(?P<n>a))b", "(?<!é|)(?i:",
                    "[\\W-Σ]", "a[^*$-\\b", "[z-a]", "[a-\\d]", "[\\x41-\\x5a]+", "[\\b-\\x41]", "k(?\\1"]:
        for s in ["", "aab", "\ud800x\udfff", "a" * 70000]:
            rows.append((pattern, 0, "search", s))
    for pattern in [r"\u00e9\B", r"\x4b", r"[\x4b]", r"[\x41-\x5a]+", r"\xe9"]:
        for s in ["é É", "K k \u212a", "ABC abc"]:
            rows.append((pattern, re.I | re.A, "findall", s))
            rows.append((pattern, re.I, "findall", s))
    for pattern, s in [(r"a", "aaa"), (r",", "a,b,c"), (r"x*", "abc"), (r"(a)", "aaa")]:
        for n in [-1, -5, 0, 1, 2]:
            rows.append((pattern, 0, "split", s, {"maxsplit": n}))
            rows.append((pattern, 0, "subn", s, {"repl": "-", "count": n}))
    compare(driver, regex_cases(rows))
