"""The native parser module as the parse-tree bridge sees it: records, views, parse."""

import json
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


# ---------------------------------------------------------------------------------------
# Omrel statements, record by record

PLUS, ASTERISK, RIGHT_PAREN, SINGLE_QUOTE, IDENTIFIER = 402, 404, 4, 9, 431
SIMPLE_COMMENT, BRACKETED_COMMENT, WS = 433, 434, 435


def span_of(record):
    s = record.span
    return (s.start_line, s.start_column, s.stop_line, s.stop_column, s.start_index, s.stop_index)


def position(text, index):
    """Line (from 1) and column (from 0) of a code-point index, counted in code points."""
    return text.count("\n", 0, index) + 1, index - (text.rfind("\n", 0, index) + 1)


def check_records(text, result):
    """What every result must hold whatever the statement: pre-order hashes, consistent
    links, spans that point at the input text and references to direct children only."""
    nodes = result.nodes
    assert [n.hash for n in nodes] == ["0x%x" % (i + 1) for i in range(len(nodes))]
    by_hash = {n.hash: n for n in nodes}
    order = {n.hash: i for i, n in enumerate(nodes)}
    assert nodes[0].path == [nodes[0].hash] and nodes[0].parent == ""
    for node in nodes:
        assert node.path[-1] == node.hash
        if node is not nodes[0]:
            parent = by_hash[node.path[-2]]
            assert node.hash in parent.children_order
            assert order[parent.hash] < order[node.hash]
            assert parent.path == node.path[:-1]
        s = node.span
        if node.class_name in ("Terminal", "Error"):
            assert (node.parent, node.children_order, node.child_count) == ("", [], 0)
            assert node.method_is_vector == {} and node.attribute_is_vector == {}
            assert node.input_stream == ""
            if s.start_index >= 0 and node.rule_index != -1:
                assert text[s.start_index:s.stop_index + 1] == node.value
                assert position(text, s.start_index) == (s.start_line, s.start_column)
            assert s.stop_line == s.start_line
            assert s.stop_column == s.start_column + len(node.value)
            continue
        assert node.parent == node.path[-2] if len(node.path) > 1 else True
        assert node.child_count == len(node.children_order)
        assert node.value == "".join(by_hash[h].value for h in node.children_order)
        assert position(text, s.start_index) == (s.start_line, s.start_column)
        assert node.input_stream == text[s.start_index:s.stop_index + 1]
        for values, vector, terminal in (
                (node.method_values, node.method_is_vector, node.method_is_terminal),
                (node.attribute_values, node.attribute_is_vector, node.attribute_is_terminal)):
            assert list(vector) == list(terminal)
            assert set(values) <= set(vector)
            for name, value in values.items():
                refs = json.loads(value)
                assert value == json.dumps(refs, separators=(",", ":"))
                assert all(r in node.children_order for r in refs), (node.class_name, name)
                assert len(refs) == 1 or vector[name] or (refs == [] and terminal[name])
                for r in refs:
                    assert (by_hash[r].class_name in ("Terminal", "Error")) == terminal[name]
        if s.stop_index < s.start_index:
            continue  # a context that matched no token: its stop token lies before it
        # The stop fields name the start of a token of the subtree (the last one the
        # context matched).
        tokens, pending = [], list(node.children_order)
        while pending:
            child = by_hash[pending.pop()]
            pending += child.children_order
            if not child.children_order and child.class_name in ("Terminal", "Error"):
                tokens.append((child.span.start_line, child.span.start_column,
                               child.span.stop_index))
        assert (s.stop_line, s.stop_column, s.stop_index) in tokens
    # When the tree reaches the end of the input, its tokens and the hidden tokens make up
    # the whole text.
    if nodes[-1].class_name == "Terminal" and nodes[-1].rule_index == -1:
        pieces = [(n.span.start_index, n.value) for n in nodes
                  if n.class_name in ("Terminal", "Error") and n.span.start_index >= 0
                  and n.rule_index != -1]
        pieces += [(t.span.start_index, t.text) for t in result.hidden_tokens]
        assert "".join(v for _, v in sorted(pieces)) == text
    for token in result.hidden_tokens:
        s = token.span
        assert token.channel == 1
        assert text[s.start_index:s.stop_index + 1] == token.text
        assert position(text, s.start_index) == (s.start_line, s.start_column)
        if "\r" not in token.text:  # a lone carriage return breaks the line here only
            assert position(text, s.stop_index + 1) == (s.stop_line, s.stop_column)


def parsed(text, rule="singleStatement", **kwargs):
    result = np.ASTBuilder().parse(text, rule, **kwargs)
    if result.nodes:
        check_records(text, result)
    return result


def one(result, class_name, value=None):
    found = [n for n in result.nodes
             if n.class_name == class_name and (value is None or n.value == value)]
    assert len(found) == 1, [n.value for n in found]
    return found[0]


def refs(node, name, kind="method"):
    return json.loads(getattr(node, kind + "_values")[name])


def test_select_with_expression_and_from():
    text = "SELECT A + 1 AS X FROM T"
    result = parsed(text)
    assert result.errors == []
    root, statement = result.nodes[0], result.nodes[1]
    assert (root.class_name, root.rule_index, root.value, root.input_stream, span_of(root)) == (
        "SingleStatement", 1, "SELECTA+1ASXFROMT<EOF>", text, (1, 0, 1, 24, 0, 23))
    assert (statement.class_name, statement.rule_index, statement.parent) == ("Select", 2, "0x1")
    assert root.method_values == {"EOF": '["%s"]' % root.children_order[1],
                                  "statement": '["0x2"]'}
    assert root.method_is_vector == {"EOF": False, "statement": False}
    assert root.method_is_terminal == {"EOF": True, "statement": False}
    eof = result.nodes[-1]
    assert (eof.class_name, eof.value, eof.rule_index, span_of(eof)) == (
        "Terminal", "<EOF>", -1, (1, 24, 1, 29, 24, 23))

    spec = one(result, "QuerySpecification")
    by_hash = {n.hash: n for n in result.nodes}
    assert [by_hash[h].value for h in spec.children_order] == ["SELECT", "A+1ASX", "FROM", "T"]
    select, item, from_, relation = spec.children_order
    assert {k: spec.method_values[k] for k in spec.method_values} == {
        "SELECT": '["%s"]' % select, "FROM": '["%s"]' % from_,
        "selectItem": '["%s"]' % item, "relation": '["%s"]' % relation}
    # Accessors whose child is absent keep their flags and have no value.
    assert (spec.method_is_vector["WHERE"], spec.method_is_terminal["WHERE"]) == (False, True)
    assert (spec.method_is_vector["relation"], spec.method_is_terminal["relation"]) == (True, False)
    assert "WHERE" not in spec.method_values and "booleanExpression" not in spec.method_values
    # The list member and its list temporary both name the one relation.
    assert spec.attribute_values == {"from": '["%s"]' % relation,
                                     "relationContext": '["%s"]' % relation}
    assert spec.attribute_is_vector == {"from": True, "relationContext": False}
    assert spec.attribute_is_terminal == {"from": False, "relationContext": False}

    alias = by_hash[item]
    assert (alias.class_name, alias.input_stream, span_of(alias)) == (
        "SelectSingleExpr", "A + 1 AS X", (1, 7, 1, 16, 7, 16))
    assert by_hash[refs(alias, "asname", "attribute")[0]].value == "X"
    assert refs(alias, "featureIdentifier") == refs(alias, "asname", "attribute")

    plus = one(result, "ArithmeticBinary")
    left, operator, right = plus.children_order
    assert plus.attribute_values == {"left": '["%s"]' % left, "operator_": '["%s"]' % operator,
                                     "right": '["%s"]' % right}
    assert plus.attribute_is_terminal == {"left": False, "operator_": True, "right": False}
    assert plus.method_values == {"PLUS": '["%s"]' % operator,
                                  "valueExpression": '["%s","%s"]' % (left, right)}
    assert plus.method_is_vector["valueExpression"] is True
    sign = by_hash[operator]
    assert (sign.class_name, sign.value, sign.rule_index, span_of(sign)) == (
        "Terminal", "+", PLUS, (1, 9, 1, 10, 9, 9))
    assert one(result, "Terminal", "T").rule_index == IDENTIFIER
    # Prediction reports of a valid statement are warnings, never errors.
    assert [(w.code, w.rule_stack) for w in result.warnings] == [
        ("FULL_CONTEXT", "valueExpression"), ("CONTEXT_SENSITIVITY", "valueExpression")]


def test_binding_and_create_feature():
    result = parsed("SELECT X := A")
    assign = one(result, "SelectSingleAssign")
    name, op, expression = assign.children_order
    assert assign.attribute_values == {"asname": '["%s"]' % name}
    assert assign.method_values == {"featureIdentifier": '["%s"]' % name,
                                    "nameFirstOp": '["%s"]' % op,
                                    "expression": '["%s"]' % expression}
    assert one(result, "NameFirstOp").method_values == {
        "ASSIGNMENT": '["%s"]' % one(result, "Terminal", ":=").hash}

    text = "CREATE FEATURE F AS X * 2 FROM T"
    result = parsed(text)
    assert result.errors == []
    create = one(result, "CreateSingleFeatureStatement")
    assert (create.rule_index, create.child_count, create.input_stream) == (5, 7, text)
    kw_create, kw_feature, name, kw_as, expression, kw_from, relation = create.children_order
    assert result.nodes[1].class_name == "CreateFeature"
    assert create.attribute_values == {
        "featureName": '["%s"]' % name, "expressionFeature": '["%s"]' % expression,
        "from": '["%s"]' % relation, "relationContext": '["%s"]' % relation}
    # Unset members (the unused body, the per-token members of a token set) write nothing.
    assert set(create.attribute_is_vector) == set(create.attribute_values)
    assert create.method_values == {
        "CREATE": '["%s"]' % kw_create, "FEATURE": '["%s"]' % kw_feature,
        "AS": '["%s"]' % kw_as, "FROM": '["%s"]' % kw_from,
        "featureIdentifier": '["%s"]' % name, "expression": '["%s"]' % expression,
        "relation": '["%s"]' % relation}
    assert sorted(create.method_is_vector) == [
        "AS", "CREATE", "FEATURE", "FROM", "IF_EMPTY", "IF_NOT_EXISTS", "IN", "expression",
        "featureIdentifier", "namespaceIdentifier", "query", "relation"]
    times = one(result, "ArithmeticBinary")
    assert refs(times, "operator_", "attribute") == refs(times, "ASTERISK")
    assert {n.hash: n for n in result.nodes}[refs(times, "ASTERISK")[0]].rule_index == ASTERISK


def test_comments_and_hidden_tokens():
    text = ("-- NON-STRICT\n"
            "--  * Totals\n"
            "-- first\n"
            "SELECT A -- after a\n"
            "  , B /* \u00efn */ + 1;\n"
            "/* sql */\n"
            "\n"
            "-- orphan\n"
            "\n")
    result = parsed(text, "multiStatement")
    assert result.errors == []
    root = result.nodes[0]
    assert (root.class_name, span_of(root)[:2]) == ("MultiStatement", (4, 0))
    assert root.input_stream == text[text.index("SELECT"):]
    # Directives are dropped; a section heading is tagged; a run of comment lines leads.
    assert root.leading_comments == ["[SECTION]--  * Totals", "-- first"]
    assert root.trailing_comments == []
    # Trailing: the outermost node that ends just before the comment on its line.
    assert one(result, "SelectSingleExpr", "A").trailing_comments == ["-- after a"]
    left = one(result, "ArithmeticBinary").children_order[0]
    assert {n.hash: n for n in result.nodes}[left].trailing_comments == ["/* \u00efn */"]
    # Columns count code points, also after a non-ASCII character.
    assert span_of(one(result, "Terminal", "+"))[:2] == (5, 15)
    # Past a blank line nothing is near enough: the last record takes it, tagged.
    eof = result.nodes[-1]
    assert (eof.value, eof.leading_comments, eof.trailing_comments) == (
        "<EOF>", [], ["[UNRECOGNIZED]-- orphan"])
    attached = sum((n.leading_comments + n.trailing_comments for n in result.nodes), [])
    assert len(attached) == 5

    hidden = [(t.type, t.text, span_of(t)) for t in result.hidden_tokens]
    assert [h for h in hidden if h[0] != WS] == [
        (SIMPLE_COMMENT, "-- NON-STRICT\n", (1, 0, 2, 0, 0, 13)),
        (SIMPLE_COMMENT, "--  * Totals\n", (2, 0, 3, 0, 14, 26)),
        (SIMPLE_COMMENT, "-- first\n", (3, 0, 4, 0, 27, 35)),
        (SIMPLE_COMMENT, "-- after a\n", (4, 9, 5, 0, 45, 55)),
        (BRACKETED_COMMENT, "/* \u00efn */", (5, 6, 5, 14, 62, 69)),
        (BRACKETED_COMMENT, "/* sql */", (6, 0, 6, 9, 76, 84)),
        (SIMPLE_COMMENT, "-- orphan\n", (8, 0, 9, 0, 87, 96)),
    ]
    assert hidden[-1] == (WS, "\n", (9, 0, 10, 0, 97, 97))


def test_only_whitespace_hides_nothing_and_attaches_nothing():
    result = parsed("SELECT\t1 ")
    assert [(t.type, t.text) for t in result.hidden_tokens] == [(WS, "\t"), (WS, " ")]
    assert all(not n.leading_comments and not n.trailing_comments for n in result.nodes)
    assert parsed("SELECT(1)").hidden_tokens == []


@pytest.mark.parametrize(
    "rule, text, root_class, last",
    [
        ("singleStatement", "SELECT 1", "SingleStatement", "<EOF>"),
        ("multiStatement", "SELECT 1; SELECT 2;", "MultiStatement", "<EOF>"),
        # An expression does not need the end of the input: what follows stays unread.
        ("expression", "A = '\u00e9' X", "Expression", "'\u00e9'"),
    ],
)
def test_start_rules(rule, text, root_class, last):
    result = parsed(text, rule)
    assert result.errors == []
    assert result.nodes[0].class_name == root_class
    assert result.nodes[-1].value == last
    assert result.hidden_tokens[-1].span.stop_index == text.rfind(" ")


def test_prediction_warnings_name_rule_and_tokens():
    # The reported range runs over token positions, hidden blanks included.
    want = [
        ("FULL_CONTEXT", "Full context attempt for rule 'booleanExpression' with input "
         "'=   '\u00e9''"),
        ("CONTEXT_SENSITIVITY", "Context sensitivity detected in rule 'booleanExpression' "
         "with input '=   '\u00e9'', prediction: 1"),
    ]
    for _ in range(2):  # the runtime's caches do not hide the reports of a later parse
        result = parsed("A = '\u00e9' X", "expression")
        assert [(w.code, w.message) for w in result.warnings] == want
        for w in result.warnings:
            assert (w.line, w.column, w.start_index, w.stop_index, w.offending_symbol,
                    w.expected_tokens, w.rule_stack) == (0, 0, 2, 4, "", "", "booleanExpression")


QUERY_SPEC = ("singleStatement > statement > query > queryNoWith > queryTerm > queryPrimary > "
              "querySpecification")
PRIMARY = (QUERY_SPEC + " > selectItem > expression > booleanExpression > valueExpression > "
           "chainableExpression > primaryExpression")
EXCEPTION = "Exception during parsing: "


@pytest.mark.parametrize(
    "text, rule, recovery, error",
    [
        # (code, message, line, column, start_index, stop_index, offending_symbol,
        #  expected_tokens, rule_stack); None: checked below.
        ("SELECT 1 )", "singleStatement", True,
         ("SYNTAX_ERROR", "extraneous input ')' expecting <EOF>", 1, 9, 9, 9, ")", "EOF",
          "singleStatement")),
        ("SELECT (1 + 2", "singleStatement", True,
         ("SYNTAX_ERROR", "missing ')' at '<EOF>'", 1, 13, 13, 12, "<EOF>", "')'", PRIMARY)),
        # An unterminated string falls back to its quote, which no rule takes here.
        ("SELECT 'AB", "singleStatement", True,
         ("SYNTAX_ERROR", None, 1, 7, 7, 7, "'", None, QUERY_SPEC)),
        ("SELECT 1 )", "singleStatement", False,
         ("PARSE_EXCEPTION", EXCEPTION + "parsing stopped at the first syntax error "
          "(line 1, column 9, at ')')", 0, 0, -1, -1, "", "", "")),
        (b"SELECT '\xff'", "singleStatement", True,
         ("PARSE_EXCEPTION", EXCEPTION + "The input is not valid UTF-8 (byte 8)", 0, 0, -1, -1,
          "", "", "")),
        (b"SELECT '\xc3('", "singleStatement", True,
         ("PARSE_EXCEPTION", EXCEPTION + "The input is not valid UTF-8 (byte 8)", 0, 0, -1, -1,
          "", "", "")),
        ("SELECT 1", "SingleStatement", True,
         ("PARSE_EXCEPTION", EXCEPTION + "Unknown parsing rule: SingleStatement", 0, 0, -1, -1,
          "", "", "")),
        ("SELECT 1", "", True,
         ("PARSE_EXCEPTION", EXCEPTION + "Unknown parsing rule: ", 0, 0, -1, -1, "", "", "")),
    ],
)
def test_invalid_statements(text, rule, recovery, error):
    result = np.ASTBuilder().parse(text, rule, False, recovery)
    assert len(result.errors) == 1
    e = result.errors[0]
    got = (e.code, e.message, e.line, e.column, e.start_index, e.stop_index, e.offending_symbol,
           e.expected_tokens, e.rule_stack)
    assert got == tuple(g if w is None else w for g, w in zip(got, error))
    if error[0] == "SYNTAX_ERROR":
        # Error recovery still returns the tree, with the offending token in an error node.
        check_records(text, result)
        errors = [n for n in result.nodes if n.class_name == "Error"]
        assert len(errors) == 1
        assert errors[0].value in (e.offending_symbol, "<missing ')'>")
    else:
        assert result.nodes == []
    if isinstance(text, str):
        # Whatever the outcome, the hidden tokens cover the whole input.
        assert [t.span.start_index for t in result.hidden_tokens] == [
            i for i, c in enumerate(text) if c == " "]


def test_error_nodes_of_recovery():
    missing = one(parsed("SELECT (1 + 2"), "Error")
    # A token that recovery made up has no place in the input.
    assert (missing.value, missing.rule_index, missing.span.start_index,
            missing.span.stop_index) == ("<missing ')'>", RIGHT_PAREN, -1, -1)
    quote = one(parsed("SELECT 'AB"), "Error")
    assert (quote.value, quote.rule_index, span_of(quote)) == (
        "'", SINGLE_QUOTE, (1, 7, 1, 8, 7, 7))
    result = parsed("SELECT 'AB")
    assert result.errors[0].message == (
        "extraneous input ''' expecting {%s}" % result.errors[0].expected_tokens)
    assert result.errors[0].expected_tokens.startswith("'(', ")


def test_contexts_that_no_alternative_completed_export_no_members():
    result = parsed("FOO")
    statement = result.nodes[1]
    assert (statement.class_name, statement.rule_index, statement.children_order) == (
        "Statement", 2, [result.nodes[2].hash])
    assert (statement.method_is_vector, statement.method_values, statement.attribute_values) == (
        {}, {}, {})
    assert (result.nodes[2].class_name, result.nodes[2].rule_index) == ("Error", IDENTIFIER)
    empty = parsed("", "multiStatement")
    assert [(n.class_name, n.value, span_of(n)) for n in empty.nodes] == [
        ("MultiStatement", "<EOF>", (1, 0, 1, 0, 0, -1)),
        ("Statement", "", (1, 0, 0, 0, 0, -1)),
        ("Terminal", "<EOF>", (1, 0, 1, 5, 0, -1)),
    ]
    assert empty.nodes[1].input_stream == "" and empty.hidden_tokens == []


def test_line_comment_ending_in_crlf():
    result = parsed("-- a\r\nSELECT 1")
    assert [(t.text, span_of(t)) for t in result.hidden_tokens][0] == (
        "-- a\r\n", (1, 0, 2, 0, 0, 5))
    assert result.nodes[0].leading_comments == ["-- a"]


@pytest.mark.parametrize(
    "text, placed",
    [
        # The outermost node ending at the literal takes a comment on its line.
        ("SELECT 1 -- c", [("Select", [], ["-- c"])]),
        # A directive line breaks a run of comment lines.
        ("-- top\n-- SQL\nSELECT 1", [("Terminal", [], ["[UNRECOGNIZED]-- top"])]),
        # A block comment counts from its first line.
        ("/* a\n*/ SELECT 1", [("SingleStatement", ["/* a\n*/"], [])]),
        ("/* a\n\n*/\nSELECT 1", [("Terminal", [], ["[UNRECOGNIZED]/* a\n\n*/"])]),
        # After the last code the end-of-input node is the next node.
        ("SELECT 1\n-- end", [("Terminal", ["-- end"], [])]),
        ("SELECT 1\n-- end\n\n", [("Terminal", [], ["[UNRECOGNIZED]-- end"])]),
        # "--*" is no section; "/**/" is. Hyphens after a block opener stay, so no directive.
        ("--- OMREL\n--*\n/**/ SELECT 1", [("SingleStatement", ["--*", "[SECTION]/**/"], [])]),
        ("/*--SQL*/ SELECT 1", [("SingleStatement", ["/*--SQL*/"], [])]),
    ],
)
def test_comment_placement(text, placed):
    result = parsed(text)
    assert [(n.class_name, n.leading_comments, n.trailing_comments) for n in result.nodes
            if n.leading_comments or n.trailing_comments] == placed


def test_trace_of_an_omrel_parse():
    assert parsed("SELECT 1").trace_output == ""
    trace = parsed("SELECT 1", trace=True).trace_output
    lines = trace.split("\n")
    assert lines[0] == "enter   singleStatement, LT(1)=SELECT"
    assert "consume [@2,7:7='1',<428>,1:7] rule number" in lines
    assert lines[-11] == "exit    singleStatement, LT(1)=<EOF>"
    assert lines[-10] == "Timing breakdown (microseconds):" and lines[-1] == ""
    assert [line.split(": ")[0] for line in lines[-9:-1]] == [
        "Initialization", "Lexer setup and tokenization", "Parser setup", "Parsing",
        "AST Processing", "Hidden tokens extraction", "Comment attachment", "Total time"]
    assert all(line.split(": ")[1].isdigit() for line in lines[-9:-1])
