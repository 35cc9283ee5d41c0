"""The EXTRACT template shared by DuckDB, Trino and BigQuery, as Python sees it."""

from lumora._engine.components.translator.functions.sql import conversion
from lumora._engine.shared.enums import LanguageEnum


def test_extract_template_is_one_text_for_every_language():
    text = conversion.extract_template()
    for language in (LanguageEnum.DUCKDB, LanguageEnum.TRINO, LanguageEnum.BIGQUERY):
        assert conversion.extract_template(language) == text
    # Every rendering ends in the cast to the defined feature's type.
    assert text.endswith(" as {{ gt(identifier) }})")
