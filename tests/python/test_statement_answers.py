"""The plain-value entries of the statement answers: FIELDS projection, static rows, name listing."""

import pytest

from lumora._engine.components.actions import query_tool_fields, show_entities
from lumora._engine.components.registry import name_listing
from lumora._engine.shared.enums import LanguageEnum
from lumora._engine.shared.exceptions import UserException


def test_projection_keeps_the_named_fields_in_their_order():
    allowed = query_tool_fields.DESCRIBE_FIELDS_ALLOWLIST
    assert "NAME" in allowed and len(allowed) == 25
    payload = [{"id": 1, "name": "a"}, 3]
    assert query_tool_fields.project_payload_fields(payload, ["Name", "ID"], allowed=allowed, tool="DESCRIBE") == [
        {"name": "a", "id": 1},
        3,
    ]
    assert query_tool_fields.project_payload_fields(payload, None, allowed=allowed, tool="DESCRIBE") == payload
    with pytest.raises(UserException) as raised:
        query_tool_fields.project_payload_fields({}, ["foo"], allowed=allowed, tool="DESCRIBE")
    assert raised.value.code == "QUERY-TOOL-FIELDS-UNKNOWN"


def test_static_rows_and_listing():
    sql = show_entities.generate_query_sql_to_return_static_data([{"OUTPUT": "x"}], [("OUTPUT", "VARCHAR")], LanguageEnum.TRINO)
    assert "VALUES" in sql and "'x'" in sql
    assert name_listing.bounded_name_listing("b", ["c", "b", "a"], 2) == "['b', 'a'] and 1 more"


def test_definition_and_show_helpers_from_python():
    from lumora._engine.components.actions import feature_ddl, show_create_features

    assert feature_ddl.is_serving_prepared_statement_schema_type("ROW(a BIGINT, b ARRAY<VARCHAR>)")
    assert not feature_ddl.is_serving_prepared_statement_schema_type("INTERVAL")
    assert feature_ddl._split_serving_type_args("a int, b row(c int, d int)") == ["a int", "b row(c int, d int)"]
    assert feature_ddl._split_serving_type_args("a int)") is None
    assert show_entities._clean_operator("{{ a }} + {{ b }}") == "a + b"
    rows = show_entities.generate_dict_for_show_functions()
    assert any(row["NAME"] == "ABS" for row in rows)
    assert show_create_features._strip_query_sql_wrapper("/* START_OF_QUERY x */\nSELECT 1\n/* END_OF_QUERY x */") == "SELECT 1"


def test_docs_conversion_from_python():
    from lumora._engine.components.actions import show_entities_utils

    assert show_entities_utils.convert_content({"CONTENT": "a"}, "MDWS") == {"CONTENT": "<mdws>\na\n</mdws>"}
    assert show_entities_utils.convert_mermaid_blocks_for_non_svelte("@mermaid-block:start\ng\n@end") == "```mermaid\ng\n```"
