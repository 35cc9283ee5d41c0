"""The cast templates and Trino's non-finite float spellings as Python sees them."""

from lumora._engine.components.translator.functions.sql import conversion


def test_cast_templates_and_spellings():
    assert conversion._trino_cast("TRY_CAST") == (
        "TRY_CAST({{ tplexpr(p('expr')) }} AS {{ tplexpr(p('as_type')) }})")
    for build in (conversion._duckdb_cast, conversion._bigquery_cast, conversion._datafusion_cast):
        text = build("SAFE_CAST")
        assert "SAFE_CAST({{ tplexpr(p('expr')) }} AS" in text
        assert "%%" not in text and "%(" not in text
    assert conversion._trino_nonfinite_float_spelling(" -INF ") == "-Infinity"
    assert conversion._trino_nonfinite_float_spelling("1.5") is None
