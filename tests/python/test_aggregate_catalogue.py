"""The aggregate chapter's template generators and diagrams as Python sees them."""

from lumora._engine.components.translator.functions.sql import aggregate
from lumora._engine.shared.enums import LanguageEnum


def test_templates_and_diagrams():
    templates = aggregate.generate_all_aggregation_templates("AGG_SUM")
    assert list(templates) == [LanguageEnum.TRINO, LanguageEnum.DUCKDB, LanguageEnum.DATAFUSION,
                               LanguageEnum.BIGQUERY]
    assert templates[LanguageEnum.DUCKDB] == aggregate.generate_aggregation_templates(
        "AGG_SUM", LanguageEnum.DUCKDB)
    assert aggregate.generate_aggregation_templates("AGG_SUM", LanguageEnum.SNOWFLAKE) == ""
    assert aggregate.aggregation_operator_text_diagram_count() == (
        "COUNT([DISTINCT] expr | *)" + aggregate.AGG_OPERATOR_SYNTAX_SUFFIX)
    assert aggregate.generate_aggregation_railroad_quantile("QUANTILE_DISC").splitlines()[3] == (
        '    Terminal("QUANTILE_DISC"),')
