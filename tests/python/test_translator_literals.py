import datetime

import pytest

import lumora._engine.components.translator.feature_labels as labels
import lumora._engine.components.translator.literal_tokens as lt
import lumora._engine.components.translator.sources as sources
import lumora._engine.components.translator.tplexpr  # noqa: F401  (importable)


@pytest.mark.parametrize(
    "value, expected",
    [(1e15, "1000000000000000e0"), (1e16, "1e+16"), (0.00001, "1e-05"), (-0.0, "0e0"),
     (float("nan"), "'NaN'::DOUBLE"), ("abc", "abc"), (None, "None")],
)
def test_format_double_omrel(value, expected):
    assert lt.format_double_omrel(value) == expected


def test_display_literal_token_from_expression_dictionaries():
    from lumora._engine.shared.enums import LanguageEnum  # noqa: E402

    node = {"kind": "LITERAL", "type": "INT", "value": 5}
    assert lt.display_literal_token(node, LanguageEnum.DUCKDB) == "INT '5'"
    assert lt.display_literal_token(node, LanguageEnum.BIGQUERY) == "5"
    assert lt.display_literal_token("plain", LanguageEnum.OMREL) == "plain"


def test_payloads_and_replacement():
    assert lt.date_literal_payload_for_omrel(datetime.datetime(2024, 5, 22, 23, 59)) == "2024-05-22"
    assert lt.interval_with_clause_literal(datetime.timedelta(hours=26)) == "INTERVAL '1 DAYS 2 HOURS'"
    assert lt.format_metaprogramming_literal_replacement("VARCHAR", "O'Brien", "x") == "'O''Brien'"
    assert lt.try_preserve_source_typed_literal("  date '2024-01-01' ") == "date '2024-01-01'"
    assert lt.try_preserve_source_typed_literal("VARCHAR 'x'") is None


def test_labels_and_source_errors():
    assert labels.feature_label("MY_REVENUE") == "feature MY_REVENUE"
    assert labels.feature_label("UNNAMED_FEATURE_1") == "an unnamed intermediary feature"
    assert labels.nested_query_reference_label(None) == "a nested query"
    with pytest.raises(Exception) as info:
        sources.raise_bind_columns_unsupported_source("XML")
    assert info.value.code == "BIND-COLUMNS-UNSUPPORTED-SOURCE"
