"""The plain-valued functions and constants of the formatter core, as Python sees them."""

from lumora._engine.components.translator.format import format_query, precedence, tplexpr_format


def test_precedence_table_and_parentheses():
    table = precedence.FUNCTION_PRECEDENCE
    assert len(table) == 52
    assert table["ADD"] == table["SUBTRACT"] == 9
    # ADD_SUB under itself: not on the left, yes on the right; never at the root.
    assert not precedence.needs_parens(9, 9, 1)
    assert precedence.needs_parens(9, 9, 2)
    assert not precedence.needs_parens(1, 13, 0)


def test_comment_and_name_helpers():
    assert tplexpr_format._to_block_comment("-- x") == tplexpr_format._to_block_comment("--x") == "/* x */"
    assert tplexpr_format._display_function_name("a.b") == '"a.b"'
    assert tplexpr_format._get_positions("NO_SUCH_FUNCTION") == []
    assert format_query._strip_tag("[SECTION]-- s") == "-- s"
    assert format_query._comment_text_lines("a\n  b") == ["a", "  b"]
    assert format_query._BIND_FUNCTIONS[0] == "BIND_VALUES"
