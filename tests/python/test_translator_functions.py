"""UDF compilation from Python: dialect words, the record of a declaration, its errors."""

import pytest

from lumora._engine.components.translator.functions.sql import udf_sqlg
from lumora._engine.shared.enums import LanguageEnum
from lumora._engine.shared.exceptions import UserException


def test_dialect_words_and_parameter_names():
    assert udf_sqlg.parse_udf_sql_dialect(" DuckDB ") is LanguageEnum.DUCKDB
    with pytest.raises(UserException) as caught:
        udf_sqlg.parse_udf_sql_dialect(" postgres")
    assert caught.value.code == "UDF-UNKNOWN-DIALECT"
    assert caught.value.message.endswith("got ' postgres'.")
    assert udf_sqlg._normalize_param_name("  straße ") == "STRASSE"


def test_record_of_a_declaration():
    record = udf_sqlg.build_udf_function_config_dict(
        name="Add_One", param_names=["x"], signatures=[["bigint", "BIGINT"], ["BIGINT", "BIGINT"]],
        implementations={LanguageEnum.TRINO: "x + 1", LanguageEnum.DUCKDB: "'x' || x"})
    assert record["name"] == "Add_One"
    assert record["positions"] == ["X"]
    assert record["sqlglot_builder"] == "<function>"
    assert record["templates"] == {
        LanguageEnum.TRINO: "{{ '((' }}{{ tplexpr(p('X')) }}{{ ') + 1)' }}",
        LanguageEnum.DUCKDB: "{{ '(\\'x\\' || (' }}{{ tplexpr(p('X')) }}{{ '))' }}",
    }
    with pytest.raises(UserException) as caught:
        udf_sqlg.build_udf_function_config_dict(
            name="U", param_names=["x"], signatures=[["BIGINT", "BIGINT"]],
            implementations={LanguageEnum.DUCKDB: "y"})
    assert caught.value.code == "UDF-UNKNOWN-COLUMN"
    assert caught.value.extensions["feature_label"] == "UDF U"



@pytest.mark.usefixtures("local_caller")
@pytest.mark.parametrize("emitter", ["JINJA", "SQLGLOT"])
@pytest.mark.parametrize("language", [LanguageEnum.TRINO, LanguageEnum.DATAFUSION])
def test_title_in_a_transform_body_is_read_back(emitter, language):
    # The inner query of a TRANSFORM is written as text and read back: TITLE's words there
    # must be in a form the reader takes (it takes no TRIM(BOTH ' ' FROM ...)).
    import lumora._engine.components.orchestrator as orch
    from lumora._engine.shared.backend_profile import SqlEmitter

    query = (
        "SELECT ZIP(ARRAY[1, 2] AS g, ARRAY['a-b  c', 'x'] AS s)"
        ".TRANSFORM(SELECT INITCAP(s) AS t).UNWRAP_ONE() AS r"
    )
    response = orch.query_lu_helper(
        query=query, language=language, emitter=getattr(SqlEmitter, emitter), reference="default"
    )
    assert "regexp_" in response["data"]["default"]["query_sql"].lower()
