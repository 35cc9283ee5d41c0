"""The native parser module as the parse-tree bridge sees it: records, views, parse."""

import threading

import pytest

from lumora._engine.libs.antlr import native_parser as np

RECORDS = ["SourceSpan", "ASTNode", "ParseError", "HiddenToken", "ParseResult"]


def test_module_surface():
    public = [k for k in vars(np) if not k.startswith("__")]
    assert public == RECORDS + ["ASTBuilder"]
    compiled = np.__compiled__
    assert len(compiled) == 20
    assert [compiled[i] for i in (3, 6, 11, 14, 17)] == [" ", " ", " ", ":", ":"]
    for name in RECORDS + ["ASTBuilder"]:
        assert getattr(np, name).__module__ == "native_parser"
    assert np.ASTBuilder.parse.__doc__.strip().endswith(
        "Parse input string using specified grammar rule, optionally with tracing and error recovery"
    )


@pytest.mark.parametrize(
    "cls, defaults",
    [
        (np.SourceSpan, dict(start_line=0, start_column=0, stop_line=0, stop_column=0,
                             start_index=-1, stop_index=-1)),
        (np.ParseError, dict(code="", message="", line=0, column=0, start_index=-1,
                             stop_index=-1, offending_symbol="", expected_tokens="",
                             rule_stack="")),
        (np.HiddenToken, dict(type=0, text="", channel=0)),
        (np.ASTNode, dict(hash="", class_name="", path=[], value="", method_values={},
                          attribute_values={}, method_is_vector={}, method_is_terminal={},
                          attribute_is_vector={}, attribute_is_terminal={}, parent="",
                          children_order=[], leading_comments=[], trailing_comments=[],
                          rule_index=0, child_count=0, input_stream="")),
        (np.ParseResult, dict(nodes=[], warnings=[], errors=[], hidden_tokens=[],
                              trace_output="")),
    ],
)
def test_new_records_hold_the_defaults(cls, defaults):
    record = cls()
    assert {k: getattr(record, k) for k in defaults} == defaults
    with pytest.raises(AttributeError):
        record.not_a_field = 1


def test_fields_convert_and_copy():
    node = np.ASTNode()
    node.path = ["0x1", "0x2"]
    node.path.append("0x3")  # a read gives a new list
    assert node.path == ["0x1", "0x2"]
    node.method_values = {"b": "[]", "a": "[\"0x1\"]"}
    assert list(node.method_values) == ["a", "b"]

    span = np.SourceSpan()
    span.start_line = 4
    node.span = span
    span.start_line = 5  # assigning copied it
    assert node.span.start_line == 4
    node.span.stop_line = 9  # a read is a view of the node's own span
    assert node.span.stop_line == 9

    with pytest.raises(TypeError):
        span.start_line = 2**31
    assert span.start_line == 5
    span.start_line = -1
    assert span.start_line == -1
    with pytest.raises(TypeError):
        node.rule_index = "1"
    with pytest.raises(TypeError):
        np.ParseResult().nodes = [np.SourceSpan()]


def test_record_lists_are_views():
    result = np.ASTBuilder().parse("SELECT 1")
    first, second = result.nodes, result.nodes
    assert first is not second
    first[0].span.start_line = 77
    assert second[0].span.start_line == 77
    copy = np.ParseResult()
    copy.nodes = first[:2]
    copy.nodes[0].value = "changed"
    assert result.nodes[0].value != "changed"


def test_parse_arguments():
    builder = np.ASTBuilder()
    default = builder.parse("SELECT 1")
    assert default.nodes[0].class_name == "SingleStatement"
    keyword = builder.parse(input="SELECT 1 )", error_recovery=False)
    assert keyword.errors[0].code == "PARSE_EXCEPTION"
    assert keyword.nodes == []
    with pytest.raises(TypeError):
        builder.parse()
    with pytest.raises(TypeError):
        builder.parse("SELECT 1", 3)
    assert builder.parse("SELECT 1") is not builder.parse("SELECT 1")


def test_unknown_rule_and_bad_bytes_come_back_as_errors():
    result = np.ASTBuilder().parse("SELECT 1 -- c", "statement", True)
    assert [(e.code, e.message) for e in result.errors] == [
        ("PARSE_EXCEPTION", "Exception during parsing: Unknown parsing rule: statement")
    ]
    assert result.nodes == [] and result.warnings == []
    assert [t.text for t in result.hidden_tokens] == [" ", " ", "-- c"]
    assert result.trace_output.startswith("Timing breakdown (microseconds):\n")
    bad = np.ASTBuilder().parse(b"SELECT '\xff'")
    assert bad.errors[0].message.startswith("Exception during parsing: The input is not valid UTF-8")


def node_fields(node):
    return (node.class_name, node.value, node.rule_index, node.child_count, node.parent,
            node.input_stream, (node.span.start_line, node.span.start_column,
                                node.span.stop_line, node.span.stop_column,
                                node.span.start_index, node.span.stop_index),
            node.leading_comments, node.trailing_comments)


def test_statements_field_by_field():
    result = np.ASTBuilder().parse("-- head\nSELECT 1; SELECT 2 -- tail", "multiStatement")
    assert result.errors == []
    nodes = result.nodes
    root = nodes[0]
    assert node_fields(root) == (
        "MultiStatement", "SELECT1;SELECT2<EOF>", 0, 4, "",
        "SELECT 1; SELECT 2 -- tail", (2, 0, 2, 26, 8, 33), ["-- head"], [])
    assert root.hash == "0x1" and root.path == ["0x1"]
    statements = [n for n in nodes if n.class_name == "Select"]
    assert [n.value for n in statements] == ["SELECT1", "SELECT2"]
    assert root.method_is_vector == {"EOF": False, "statement": True}
    assert root.method_values["statement"] == '["%s","%s"]' % tuple(n.hash for n in statements)
    assert statements[1].trailing_comments == ["-- tail"]
    by_hash = {n.hash: n for n in nodes}
    for node in nodes[1:]:
        parent = by_hash[node.path[-2]]
        assert node.hash in parent.children_order
    eof = by_hash[root.children_order[-1]]
    assert (eof.class_name, eof.rule_index, eof.value) == ("Terminal", -1, "<EOF>")


def test_invalid_statement_errors():
    result = np.ASTBuilder().parse("SELECT", "multiStatement")
    assert len(result.errors) == 1
    error = result.errors[0]
    assert (error.code, error.line, error.column, error.offending_symbol) == (
        "SYNTAX_ERROR", 1, 6, "<EOF>")
    assert (error.start_index, error.stop_index) == (6, 5)
    assert error.message.startswith("mismatched input '<EOF>' expecting")
    assert error.expected_tokens.startswith("'(', ")
    assert error.rule_stack.startswith("multiStatement > statement > ")
    assert result.nodes, "recovery still exports the tree"


def test_threads_parse_at_once():
    text = "SELECT 1; SELECT 2 -- c\n" * 20
    want = [n.value for n in np.ASTBuilder().parse(text, "multiStatement").nodes]
    seen = []

    def work():
        builder = np.ASTBuilder()
        for _ in range(20):
            values = [n.value for n in builder.parse(text, "multiStatement").nodes]
        seen.append(values)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == [want] * 4


def test_deep_nesting_is_an_error_not_a_crash():
    deep = "SELECT " + "(" * 100000 + "1" + ")" * 100000
    result = np.ASTBuilder().parse(deep, "multiStatement")
    assert result.nodes == []
    assert result.errors[0].code == "PARSE_EXCEPTION"
