"""The user-level rewrites' functions from Python, with Python's own values."""

import datetime
import decimal

from lumora._engine.components.translator.rewrites import rewrite_eval_const as ec
from lumora._engine.components.translator.rewrites import rewrite_transform_method as tm


def test_constants_from_python_values_become_literals():
    cases = [
        (None, "NULL"),
        (True, "TRUE"),
        (decimal.Decimal("1.50"), "1.50"),
        (1e16, "1e+16"),
        ("it's", "'it''s'"),
        (datetime.datetime(2024, 1, 2, 3, 4, 5), "TIMESTAMP '2024-01-02 03:04:05'"),
        (datetime.date(2024, 1, 2), "DATE '2024-01-02'"),
        ([1, [2]], "ARRAY[1, ARRAY[2]]"),
    ]
    for value, literal in cases:
        assert ec.format_const_value_for_omrel(value) == literal


def test_formula_questions():
    analysis = ec._analyze_formula("BASE[F] < X <= Y")
    assert analysis.identifiers == frozenset({"BASE", "X", "Y"})
    assert analysis.base_fields == frozenset({"F"})
    assert analysis.field_accesses == (("BASE", ("F",)),)
    assert analysis.comparisons == (("BASE[F]", "<", "X"), ("X", "<=", "Y"))
    assert analysis.has_aggregate is False
    assert ec._analyze_formula("A +") is None
    assert ec._extract_identifiers_from_formula("A + B") == {"A", "B"}
    assert ec._extract_identifiers_from_formula("A +") is None
    assert ec._formula_is_resolvable("X * 3", {"X"}) is True
    assert ec._formula_is_resolvable("X * 3", set()) is False


def test_method_table():
    assert tm.METHOD_TO_FUNCTION == {
        "ARRAY": "TRANSFORM_A",
        "CORRELATED": "TRANSFORM_C",
        "LAMBDA": "TRANSFORM_L",
        "UNNEST": "TRANSFORM_U",
    }
