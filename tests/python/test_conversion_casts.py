"""Trino's non-finite float spellings as Python sees them."""

from lumora._engine.components.translator.functions.sql import conversion


def test_trino_nonfinite_float_spellings():
    assert conversion._trino_nonfinite_float_spelling(" -INF ") == "-Infinity"
    assert conversion._trino_nonfinite_float_spelling("1.5") is None
