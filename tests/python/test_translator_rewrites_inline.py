import lumora._engine.components.translator.rewrites.rewrite_external_table as ext
from lumora._engine.shared.enums import LanguageEnum


def test_inline_literal_helpers_cross_as_plain_values():
    assert ext._parse_slt_literal_text("{a: 1, 'b c': [x, 2.5, NULL]}") == {"a": 1, "b c": ["x", 2.5, None]}
    assert ext._parse_slt_literal_text("[1,]") is None
    assert ext._parse_interval_parts_for_trino_tsv("1 day 02:03:04.5") == [0, 0, 1, 2, 3, 4, 500, 0, 0]
    assert ext._trino_interval_literal_sql("02:03:04") is None
    assert ext._escape_sql_string("O'B", LanguageEnum.BIGQUERY) == "'O\\'B'"
    assert ext._escape_sql_string([1, "\u00e9"]) == "'[1, \"\\u00e9\"]'"
    assert ext._message_end("F") == "."
    assert ext.TEMPLATE_SELECT_QUERY.startswith("{{ select_prefix }} ")
