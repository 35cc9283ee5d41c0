"""The window chapter's generators as Python sees them."""

import pytest

from lumora._engine.components.translator.functions.sql import window
from lumora._engine.shared.enums import EvaluationKindEnum, LanguageEnum


def test_templates_positions_and_diagrams():
    templates = window.generate_window_function_templates("WF_LEAD")
    assert list(templates) == [LanguageEnum.TRINO, LanguageEnum.DUCKDB, LanguageEnum.BIGQUERY,
                               LanguageEnum.DATAFUSION]
    assert templates[LanguageEnum.DUCKDB].startswith("CAST(")
    assert list(window.generate_window_function_templates_duck_only("WF_MEDIAN")) == [
        LanguageEnum.DUCKDB]
    positions = window.generate_positions("WF_LEAD")
    kinds = window.generate_evaluation_kind()
    assert len(positions) == len(kinds) == 14
    assert kinds[0] == EvaluationKindEnum.DYNAMIC_ARRAY
    assert window.get_window_display_name("WF_RANK_DENSE") == "DENSE_RANK() OVER ..."
    assert window.window_operator_text_shape("WF_COUNT_IF") == "unary_agg"
    assert window.generate_window_function_railroad("WF_LAG").splitlines()[3] == (
        '    Terminal("LAG"),')
    with pytest.raises(Exception) as raised:
        window.generate_regr_window_templates_bigquery("WF_SUM")
    assert raised.value.code == "WINDOW-REGRESSION-FUNCTION-UNKNOWN"
