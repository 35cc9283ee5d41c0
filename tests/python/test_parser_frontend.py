"""The parser front end as Python reaches it, with query cleaning compared against a
reference written with Python's own str.upper and re on generated inputs."""

import random
import re

import pytest

import lumora._engine as engine
from lumora._engine.components.parser import comment_extraction as ce
from lumora._engine.components.parser import explicit_call_form as ecf
from lumora._engine.components.parser import typed_literal_validation as tlv
from lumora._engine.components.parser import utils


def _reference_clean_query(query):
    """The cleaning steps over Python's own string and regular-expression semantics."""
    preserved = []

    def push(span):
        preserved.append(span)
        return f"__PRESERVED__{len(preserved) - 1}__"

    def inline_call_end(i):
        """One past the ")" of a CSV, TSV or JSON call at i; None when none starts there;
        n + 1 when it is never closed. Its body is data: apostrophes and dashes are
        characters, parentheses in double quotes (and, in CSV and TSV, in single quotes
        closed on their line) do not count."""
        if i > 0 and (query[i - 1].isascii() and (query[i - 1].isalnum() or query[i - 1] == "_")):
            return None
        for name in ("CSV", "TSV", "JSON"):
            word = query[i:i + len(name)]
            if not word.isascii() or word.upper() != name:
                continue
            j = i + len(name)
            while j < n and query[j] in " \t\n\r\f\v":
                j += 1
            if j >= n or query[j] != "(":
                return None
            depth, quoted = 0, False
            while j < n:
                c = query[j]
                if quoted:
                    if name == "JSON" and c == "\\":
                        j += 1
                    elif c == '"':
                        quoted = False
                elif c == '"':
                    quoted = True
                elif c == "'" and name != "JSON":
                    m = re.compile(r"['\r\n]").search(query, j + 1)
                    if m and query[m.start()] == "'":
                        j = m.start()
                elif c == "(":
                    depth += 1
                elif c == ")":
                    depth -= 1
                    if depth == 0:
                        return j + 1
                j += 1
            return n + 1
        return None

    out, i, n = [], 0, len(query)
    after_shielded, inline_closed = False, True
    while i < n:
        end = inline_call_end(i) if inline_closed and not after_shielded else None
        if end is not None and end <= n:
            out.append(push(query[i:end]))
            i = end
            after_shielded = True
            continue
        if end == n + 1:
            inline_closed = False
        after_shielded = True
        if query.startswith("--", i):
            m = re.compile(r"[\r\n]").search(query, i + 2)
            end = m.start() if m else n
            out.append(push(query[i:end]))
            i = end
        elif query.startswith("/*", i):
            close = query.find("*/", i + 2)
            end = n if close < 0 else close + 2
            out.append(push(query[i:end]))
            i = end
        elif query[i] in "`'":
            q, j = query[i], i + 1
            while j < n:
                if query[j] == q:
                    if j + 1 < n and query[j + 1] == q:
                        j += 2
                        continue
                    j += 1
                    break
                j += 1
            out.append(push(query[i:j]))
            i = j
        else:
            out.append(query[i])
            i += 1
            after_shielded = False
    text = "".join(out)

    def matching(s, open_pos):
        depth, k = 1, open_pos + 1
        while k < len(s) and depth > 0:
            depth += {"(": 1, ")": -1}.get(s[k], 0)
            k += 1
        return k if depth == 0 else -1

    for name in ("CSV", "TSV", "JSON", "SQL"):
        pattern = re.compile(r"(?<![A-Z0-9_])" + re.escape(name) + r"\s*\(", re.IGNORECASE)
        pos = 0
        while True:
            m = pattern.search(text, pos)
            if not m:
                break
            close = matching(text, m.end() - 1)
            if close < 0:
                pos = m.start() + 1
                continue
            placeholder = push(text[m.start():close])
            text = text[: m.start()] + placeholder + text[close:]
            pos = m.start() + len(placeholder)
    text = text.upper()

    stack, pairs, partner = [], [], {}
    for k, c in enumerate(text):
        if c == "(":
            stack.append(k)
        elif c == ")" and stack:
            o = stack.pop()
            pairs.append((o, k))
            partner[o] = k
    removed = {p for o, c in pairs if o + 1 < len(text) and text[o + 1] == "(" and partner.get(o + 1) == c - 1 for p in (o, c)}
    text = "".join(c for k, c in enumerate(text) if k not in removed)
    for _ in range(max(len(preserved), 1)):
        if "__PRESERVED__" not in text:
            break
        for k in range(len(preserved) - 1, -1, -1):
            text = text.replace(f"__PRESERVED__{k}__", preserved[k])
    return text.strip()


def test_clean_query_example_and_forged_placeholders():
    query = "select a, 'it''s' as b -- note\nfrom csv(x,y\n1,'p(') where ((c + 1)) and f((d))"
    assert utils.clean_query(query) == "SELECT A, 'it''s' AS B -- note\nFROM csv(x,y\n1,'p(') WHERE (C + 1) AND F(D)"
    assert utils.clean_query("select __preserved__0__ -- c") == "SELECT __PRESERVED__0__ -- c"


def test_clean_query_matches_the_reference_on_generated_text():
    rng = random.Random(7)
    pieces = ["select", " ", "a", "B", "ß", "ǆ", "(", ")", "((", "))", ",", "'x''y'", "'open", "`Bq`", '"dq"',
              "-- c\n", "/* b (c) */", "/*", "csv(", "Csv (", "sql(", "tsv(1)", "json(", "my_csv(", "_sql(",
              "\n", "\r\n", "\t", "x1", "1"]
    for _ in range(3000):
        query = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 14)))
        assert utils.clean_query(query) == _reference_clean_query(query), query


def test_text_utilities_count_code_points():
    assert utils.find_matching_paren("é(a(b)c)d", 1) == 8
    assert utils.find_matching_paren("(a", 0) == -1
    assert utils._preceded_by_keyword("x IN  (", 6, {"IN"})
    assert utils.xml_encode(None) is None
    assert utils.xml_encode(["<", "&"]) == ["&lt;", "&amp;"]
    with pytest.raises(TypeError):
        utils.xml_encode(3)
    assert utils.remove_format_prefix("FORMAT (WIDTH 80) SELECT A") == "SELECT A"


def test_typed_literals_and_hints():
    assert tlv.validate_integer_literal_string("128", "TINYINT") == "TINYINT literals must be in the range -128 to 127; got '128'."
    assert tlv.parse_interval_string("3 DAYS 1 MINUTE") == [0, 0, 3, 0, 1, 0, 0, 0, 0]
    assert tlv.INTEGER_BOUNDS["TINYINT"] == (-128, 127)
    with pytest.raises(engine.UserException) as info:
        tlv.validate_typed_literal_string("DATE", "2023-02-29", location=[{"line": 1, "column": 5}])
    assert info.value.code == "LITERAL-DATE-INVALID-FORMAT"
    assert info.value.location == [{"line": 1, "column": 5}]
    assert ecf.get_operators_that_look_like_functions()["CONCAT"] == "CONCAT_FN"
    assert ecf.get_dedicated_operator_syntax_hint("CSV") == "FROM CSV(...)"
    assert ce._is_directive_comment("-- NON-STRICT")
    assert not ce._is_directive_comment("-- SQL below")
    assert ce._parse_dense_span_indices(ce._dense_span(1, 0, 1, 4, 0, 4)) == (0, 4)
