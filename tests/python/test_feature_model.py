"""The feature model, locations and translator utilities as Python sees them."""

import pytest

from lumora._engine.components.translator import utils
from lumora._engine.datamodel.expr_and_features import classes
from lumora._engine.datamodel.misc import models, QueryAttributes
from lumora._engine.shared.enums import DataTypeEnum, LanguageEnum


def test_feature_dictionaries_and_refusals():
    params = {"x": {"kind": "IDENTIFIER", "value": "a"}, "n": {"kind": "LITERAL", "type": "BIGINT", "value": 2}}
    f = classes.create_feature_or_raise(name="LOCAL.f", function="MUL", params=params, query_clause="SELECT")
    assert list(f) == classes.model_fields()
    assert f["params"] == params
    assert f["feature_type"] == "UNKNOWN"
    assert f["query_clause"] == "SELECT"
    assert classes.create_feature_or_raise(**f) == f
    with pytest.raises(Exception) as caught:
        classes.create_feature_or_raise(function="F")
    assert type(caught.value).__name__ == "ApplicationException"
    assert caught.value.code == "FEATURE-NAME-REQUIRED"


def test_names():
    assert classes.standardize_identifier("`a`.b") == "a.b"
    assert classes.is_absolute_feature_name("LU.ns.f")
    assert classes.feature_name_namespace("LU.a.b.f") == "a.b"
    assert classes.expr_to_feature_names(classes.feature_names_to_expr(["x", "y"])) == ["x", "y"]
    assert len(classes.new_feature_id()) == 36
    assert classes.get_decimal_params_from_value("12.50") == (4, 2)


def test_locations_and_query_attributes():
    assert models.position_info_to_locations([3, 5, 3, 9]) == [{"line": 3, "column": 5}]
    assert models.position_info_to_locations(None) == []
    q = QueryAttributes.query_attributes_for_select(["a"])
    assert q["select"] == {"kind": "ARRAY", "value": [{"kind": "IDENTIFIER", "value": "a"}]}
    assert q["where"] == {"kind": "EMPTY"}


def test_translator_utils():
    wi = utils.wi_sql_factory(LanguageEnum.DUCKDB)
    assert wi("source_", "orders") == '"source_orders"'
    assert wi("a", wrapper_function=str.upper) == '"A"'
    assert utils.wi_sql_clean_factory(LanguageEnum.BIGQUERY)("col") == "`col`"
    assert utils.sql_literal_string("it's", LanguageEnum.TRINO) == "it''s"
    assert utils.indent("a\nb", 1) == "    a\n    b"
    assert utils.strip_leading_agg_or_wf_prefix("WF_BOOL_AND") == "BOOL_AND"
    assert utils.generate_signatures([[DataTypeEnum.BIGINT, DataTypeEnum.DECIMAL], [DataTypeEnum.TIMESTAMP]]) == {
        (DataTypeEnum.BIGINT, DataTypeEnum.TIMESTAMP): {},
        (DataTypeEnum.DECIMAL, DataTypeEnum.TIMESTAMP): {},
    }
    kept = utils.generate_signatures(
        ([DataTypeEnum.INT, DataTypeEnum.DOUBLE], [DataTypeEnum.INT, DataTypeEnum.DOUBLE]),
        constraint=lambda inputs, output: inputs[0] == output,
    )
    assert list(kept) == [(DataTypeEnum.INT, DataTypeEnum.INT), (DataTypeEnum.DOUBLE, DataTypeEnum.DOUBLE)]
    assert utils.extract_feature_patterns_in_sql("x = ${a}") == [("a", "${a}")]
    assert utils.replace_feature_patterns_in_sql("x = ${a}", feature_values={"a": "1"}) == "x = 1"
    assert utils._DEBUG_IDENTIFIER_SUFFIX == "__x"
    assert utils._DEBUG_IDENTIFIER_SUFFIX_ENABLED is False
