"""The quantified LIKE templates and the Trino format spelling as Python sees them."""

import pytest

from lumora._engine.components.translator.functions.sql import dateandtime, like_quantified


def test_quantified_templates_by_name():
    assert like_quantified._canonical_quant_name("NOT_ILIKE_ALL") == "NOT_LIKE_ALL"
    # A negated form is its opposite quantifier: NOT ILIKE NONE is ILIKE ANY.
    assert like_quantified._duck_sql("NOT_ILIKE_NONE", ilike=True) == like_quantified._duck_sql(
        "ILIKE_ANY", ilike=True)
    assert like_quantified._pg_sql("LIKE_NONE", ilike=False).startswith("(NOT ((")
    assert "any_match(" in like_quantified._trino_sql("LIKE_ANY", ilike=False)
    with pytest.raises(Exception) as raised:
        like_quantified._duck_sql("LIKE_SOME", ilike=False)
    assert raised.value.code == "LIKE-QUANTIFIED-NAME-UNKNOWN"


def test_trino_format_spelling():
    assert dateandtime._strftime_format_to_trino_date_format("%H:%M %B %%M") == "%H:%i %M %%M"
