"""The plain-value entries of the SQL-tree optimisation levels and the SQL post-processing."""

import pytest

from lumora._engine.components.translator import sqlg_postprocess
from lumora._engine.components.translator.sqlg.optimization import levels
from lumora._engine.shared.enums import LanguageEnum
from lumora._engine.shared.exceptions import ApplicationException

Level = levels.SqlgOptimizationLevel


def test_levels_read_and_write_options():
    assert levels.normalize_sqlg_optimization_level(" Flat-Collapsed ") is Level.FLAT_COLLAPSED
    assert levels.DEFAULT_SQLG_OPTIMIZATION_LEVEL is Level.FLAT
    options = ["a", "optimize:x", "b"]
    assert levels.inject_optimize_option(options, "Flat-Collapsed") == ["a", "b", "optimize:flat_collapsed"]
    assert options == ["a", "optimize:x", "b"]
    assert levels.inject_optimize_option(None, None) is None
    assert levels.inject_optimize_option(None, Level.FLAT_COLLAPSED_OPT) == ["optimize:flat_collapsed_opt"]
    assert levels.parse_sqlg_optimization_level(["optimize:none"], explicit="flat-collapsed-opt") is Level.FLAT_COLLAPSED_OPT
    assert levels.pipeline_step_names(Level.FLAT) == ["cte_flatten"]


def test_unknown_level_is_a_value_error():
    with pytest.raises(ValueError, match=r"^Unknown SQLG optimization level ' Turbo '; expected one of: default, none, flat, "):
        levels.normalize_sqlg_optimization_level(" Turbo ")


def test_postprocess_returns_input_on_failure_and_refuses_non_sql_languages():
    assert sqlg_postprocess.sqlg_optimize(LanguageEnum.DUCKDB, "/* c */ SELECT 1 WHERE TRUE") == "SELECT\n  1"
    assert sqlg_postprocess.sqlglot_pretty_print(LanguageEnum.DUCKDB, "SELECT (((") == "SELECT ((("
    with pytest.raises(ApplicationException):
        sqlg_postprocess.sqlg_optimize(LanguageEnum.QUERYPLAN, "SELECT 1")
