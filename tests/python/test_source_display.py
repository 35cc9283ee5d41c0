"""The source display template and the railroad text of variadic calls as Python sees them."""

from lumora._engine.components.translator.functions import shared
from lumora._engine.components.translator.functions.omrel import source


def test_display_lists_the_parameters_in_call_order():
    text = source.display_source_sql("EXTERNAL_SQL_QUERY", ["query", "on_condition", "source_table"])
    assert text.startswith("\n        json_object(\n            'function', 'EXTERNAL_SQL_QUERY'\n")
    assert "{% for param in ['query', 'on_condition', 'source_table']%}" in text
    assert text.endswith("\n        )")


def test_railroad_by_keyword():
    text = shared.generate_unbounded_railroad(function_name="MERGE", value_name="row")
    assert text.splitlines()[1:4] == ["Diagram(", "  Sequence(", '    Terminal("MERGE"),']
    assert text.count('NonTerminal("row")') == 2
