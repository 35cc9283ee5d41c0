"""The parse-tree bridge from Python: the parse entry, its user errors and artefacts, the
rebuilt tree over native_parser results, the context helpers and the listener module's
constants."""

import gc
import importlib
import types

import pytest

import lumora._engine as engine
from lumora._engine.components.parser import context_utils as cu
from lumora._engine.components.parser import parser_native as pn
from lumora._engine.components.parser.antlr import CustomOmrelListener as listener
from lumora._engine.libs.antlr import native_parser
from lumora._engine.shared import context_vars


@pytest.fixture(autouse=True)
def fresh_request():
    context_vars.reset_context_vars()
    yield
    context_vars.reset_context_vars()


def collecting():
    """Makes the output data keep every artefact (a nested reference)."""
    context_vars.set_output_data_stack("outer")
    context_vars.set_output_data_stack("inner")


def artefacts():
    return context_vars.get_output_data()["outer.inner"]


def native_parse(text, rule="multiStatement"):
    return native_parser.ASTBuilder().parse(text, rule)


@pytest.mark.parametrize(
    "path",
    [
        "lumora._engine.components.parser.parser_native",
        "lumora._engine.components.parser.context_utils",
        "lumora._engine.components.parser.antlr.CustomOmrelListener",
        "lumora._engine.libs.antlr.native_parser",
    ],
)
def test_dotted_module_imports(path):
    assert importlib.import_module(path).__name__ == path


# --- the parse entry ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "query, statements",
    [
        ("SELECT 1 AS one", 1),
        ("SELECT 1 AS a; SELECT 2 AS b", 2),
        ("SELECT 1 AS a;\nSELECT 2 AS b;\nSELECT 3 AS c", 3),
    ],
)
def test_parse_actions_envelope(query, statements):
    parsed = pn.parse_actions(query)
    assert set(parsed) == {"actions", "debug_logs", "comment_attachments"}
    actions = parsed["actions"]
    assert actions and all(isinstance(a, dict) and "action_type" in a for a in actions)
    # Every action is stamped last with the number of its statement, in statement order.
    assert all(list(a)[-1] == "query_num" for a in actions)
    numbers = [a["query_num"] for a in actions]
    assert numbers == sorted(numbers)
    assert sorted(set(numbers)) == list(range(statements))
    assert pn.parse_query(query)[0] == actions


@pytest.mark.parametrize("entry", [pn.parse_query, pn.parse_actions])
@pytest.mark.parametrize("enabled", [True, False])
def test_the_collector_is_left_as_it_was(entry, enabled):
    # The conversion of the actions pauses the cyclic collector; it must resume only if it ran.
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        entry("SELECT 1 AS a; SELECT 2 AS b")
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()


@pytest.mark.parametrize(
    "opts, debug",
    [
        (None, False),
        ({"debug": False}, False),
        ({"debug": True}, True),
        (types.SimpleNamespace(debug=True, user_wrote_bind_sql=False), True),
        (types.SimpleNamespace(debug=False, user_wrote_bind_sql=True), False),
    ],
)
def test_debug_logs_only_in_debug_mode(opts, debug):
    logs = pn.parse_actions("SELECT 1 AS one", opts)["debug_logs"]
    if debug:
        assert '<Rule\nhash="0x1"\nclass_name="MultiStatement"' in logs
    else:
        assert logs is None


def test_parse_query_returns_its_log_text_either_way():
    actions, logs, attachments = pn.parse_query("SELECT 1 AS one", debug_mode=True)
    assert 'class_name="MultiStatement"' in logs
    assert 'class_name="MultiStatement"' not in pn.parse_query("SELECT 1 AS one")[1]
    assert set(attachments) == {"attached_comments", "unrecognized_comments"}


@pytest.mark.parametrize(
    "query, comments",
    [
        ("SELECT 1 AS one", []),
        ("-- lead\nSELECT 1 AS one -- tail", ["-- lead", "-- tail"]),
        ("/* block */ SELECT 1 AS one", ["/* block */"]),
        # Directive comments steer the request and are never attached.
        ("-- NON-STRICT\nSELECT 1 AS one", []),
    ],
)
def test_comment_attachments(query, comments):
    attachments = pn.parse_actions(query)["comment_attachments"]
    assert set(attachments) == {"attached_comments", "unrecognized_comments"}
    seen = [a["comment"]["text"] for a in attachments["attached_comments"] + attachments["unrecognized_comments"]]
    assert sorted(seen) == sorted(comments)


@pytest.mark.parametrize(
    "query",
    ["", "SELECT (1 AS ONE", "SELECT 1 AS ONE,, 2 AS TWO", "SELECT 1 AS ONE FROM"],
)
@pytest.mark.parametrize("entry", [pn.parse_query, pn.parse_actions])
def test_syntax_error_arrives_as_user_exception(query, entry):
    records = native_parse(query)
    assert records.errors, "each text of this table fails to parse"
    first = records.errors[0]
    with pytest.raises(engine.UserException) as caught:
        entry(query)
    error = caught.value
    assert error.code == "SYNTAX-ERROR"
    expected = f"Syntax error at line {first.line}:{first.column} - {first.message}"
    if first.offending_symbol:
        expected += f" (offending symbol: '{first.offending_symbol}')"
    assert error.message == expected
    assert error.location == [{"line": first.line, "column": first.column}]
    extensions = {
        key: value
        for key, value in [
            ("expected_tokens", first.expected_tokens),
            ("rule_stack", first.rule_stack),
            ("offending_symbol", first.offending_symbol),
            ("parser_code", first.code),
        ]
        if value
    }
    assert {k: error.extensions[k] for k in extensions} == extensions


def test_failed_parses_append_failure_records():
    collecting()
    queries = ["SELECT (1 AS ONE", "SELECT 1 AS ONE,, 2 AS TWO"]
    for query in queries:
        with pytest.raises(engine.UserException):
            pn.parse_query(query)
    failures = artefacts()["native_parse_failure"]
    assert [f["query_preview"] for f in failures] == queries
    assert list(failures[0]) == ["query_preview", "errors", "warnings", "trace"]
    assert len(failures[0]["errors"]) == len(native_parse(queries[0]).errors)
    assert failures[0]["errors"][0] == pn._parse_error_to_dict(native_parse(queries[0]).errors[0])


def test_successful_parse_writes_its_artefacts_in_order():
    collecting()
    pn.parse_query("SELECT 1 AS ONE -- note")
    assert list(artefacts()) == [
        "native_nodes",
        "native_warnings",
        "native_trace",
        "native_hidden_tokens",
        "native_comments_tokens",
        "native_comments_attachments",
    ]
    assert len(artefacts()["native_nodes"]) == len(native_parse("SELECT 1 AS ONE -- note").nodes)
    # Without comments or blanks there is no hidden-token artefact.
    context_vars.reset_context_vars()
    collecting()
    pn.parse_query('SELECT(1)AS"ONE"')
    assert "native_hidden_tokens" not in artefacts()
    assert "native_comments_tokens" in artefacts()


@pytest.mark.parametrize(
    "cleaned, preview",
    [
        ("  SELECT 1\nAS one \n", "SELECT 1 AS one"),
        ("a\r\nb", "a\r b"),
        ("x" * 200, "x" * 200),
        ("x" * 201, "x" * 200 + "..."),
        ("é" * 201, "é" * 200 + "..."),
    ],
)
def test_query_preview(cleaned, preview):
    assert pn.query_preview(cleaned) == preview


# --- parse errors, hidden tokens and comment tokens -----------------------------------------

def test_record_dictionaries_keep_the_field_order():
    error = native_parse("SELECT (1 AS ONE").errors[0]
    as_dict = pn._parse_error_to_dict(error)
    assert list(as_dict) == [
        "code", "message", "line", "column", "start_index", "stop_index",
        "offending_symbol", "expected_tokens", "rule_stack",
    ]
    assert as_dict["line"] == error.line and as_dict["message"] == error.message
    assert pn._parse_error_to_location(error) == [{"line": error.line, "column": error.column}]
    assert pn._parse_error_to_location(native_parser.ParseError()) == []
    token = native_parse("SELECT 1 AS ONE -- note").hidden_tokens[-1]
    as_dict = pn._hidden_token_to_dict(token)
    assert list(as_dict) == ["type", "text", "span", "channel"]
    assert list(as_dict["span"]) == [
        "start_line", "start_column", "start_index", "stop_line", "stop_column", "stop_index",
    ]


@pytest.mark.parametrize(
    "text, directive",
    [
        ("-- NON-STRICT", True),
        ("--   sql", True),
        ("--   sql mode", False),
        ("/* omrel */", True),
        ("-- a note", False),
        ("/* NON STRICT */", False),
    ],
)
def test_directive_comments(text, directive):
    assert pn._DIRECTIVE_KEYWORDS == ("NON-STRICT", "SQL", "OMREL")
    assert pn._is_directive_comment(text) is directive


def test_comment_tokens_leave_out_blanks_and_directives():
    hidden = native_parse("-- NON-STRICT\nSELECT 1 AS ONE /* b */ -- c\n").hidden_tokens
    tokens = pn._extract_comment_tokens(hidden)
    assert [(t["type"], t["text"], t["line"]) for t in tokens] == [("block", "/* b */", 2), ("line", "-- c", 2)]


# --- the rebuilt tree --------------------------------------------------------------------

TEXT = "SELECT A + 1 AS X,\n  B   AS Y FROM T"


@pytest.fixture
def tree():
    result = native_parse(TEXT)
    assert not result.errors
    return result, pn.build_tree(result)


def first(node, class_name):
    """The first node of that class in pre-order."""
    pending = [node]
    while pending:
        current = pending.pop()
        if current.class_name == class_name:
            return current
        pending.extend(reversed(current.children))
    raise LookupError(class_name)


def test_root_and_children(tree):
    result, root = tree
    assert type(root).__name__ == "TreeNode"
    assert (root.class_name, root.hash, root.parentCtx) == ("MultiStatement", result.nodes[0].hash, None)
    assert root.getRuleIndex() == result.nodes[0].rule_index
    children = root.children
    assert children == root.children and all(a is b for a, b in zip(children, root.children))
    assert root.getChildCount() == len(children) == 2
    assert [root.getChild(i) for i in (-1, 2)] == [None, None]
    statement, eof = children
    assert statement.parentCtx is root and root.getChild(0) is statement
    assert type(eof).__name__ == "TerminalNode"
    assert (eof.text, eof.class_name, eof.parentCtx) == ("<EOF>", "Terminal", root)
    assert (eof.children, eof.getChildCount(), eof.getChild(0)) == ([], 0, None)


def test_text_positions_and_spans(tree):
    _, root = tree
    second = first(root, "QuerySpecification").selectItem()[1]
    assert second.getText() == second.text == "BASY"
    assert second.getInputStream() == "B   AS Y"
    assert (second.start.line, second.start.column, second.stop.line, second.stop.column) == (2, 2, 2, 9)
    assert second.start is not second.start
    span = second.source_span
    assert (span.start_line, span.stop_column, span.start_index, span.stop_index) == (2, 9, 21, 28)
    as_token = [c for c in second.children if c.class_name == "Terminal"][0]
    assert (as_token.text, as_token.symbol.line, as_token.symbol.column) == ("AS", 2, 6)
    assert as_token.symbol is as_token.symbol
    assert second.path[0] == root.hash and second.path[-1] == second.hash


def test_member_access_by_name(tree):
    _, root = tree
    spec = first(root, "QuerySpecification")
    accessor = spec.selectItem
    items = accessor()
    assert [i.getText() for i in items] == ["A+1ASX", "BASY"]
    assert accessor() is items
    assert spec.selectItem is not accessor and spec.selectItem() == items
    single = items[0]
    assert single.asname is single.featureIdentifier() and single.asname.getText() == "X"
    assert single.expression().class_name == "Expression"
    # "COMMENT" is an accessor of the class that has no result on this node.
    for name in ("COMMENT", "COMMENT()", "no_such_member"):
        assert single.hasattr(name) is False
    assert single.COMMENT is None and single.no_such_member is None
    assert single.hasattr("expression()") and single.hasattr("expression") and single.hasattr("asname")
    binary = first(root, "ArithmeticBinary")
    assert binary.operator_.class_name == "Terminal" and binary.operator_.text == "+"
    assert binary.left.getText() == "A" and binary.right.getText() == "1"
    assert [n.getText() for n in binary.valueExpression()] == ["A", "1"]
    assert list(binary.attribute_values) == ["left", "operator_", "right"]
    assert [n.text for n in spec.method_values["selectItem"]] == ["A+1ASX", "BASY"]


@pytest.mark.parametrize(
    "steps, default, expected",
    [
        (("selectItem()",), None, ["A+1ASX", "BASY"]),
        (("WHERE()",), [], []),
        (("booleanExpression",), "fallback", "fallback"),
        (("relation()", "no_such_member"), "fallback", "fallback"),
    ],
)
def test_safe_get(tree, steps, default, expected):
    spec = first(tree[1], "QuerySpecification")
    assert spec.safe_get() is spec
    got = spec.safe_get(*steps, default=default)
    if isinstance(got, list) and got:
        assert [n.getText() for n in got] == expected
    else:
        assert got == expected


def test_safe_get_refuses_to_call_a_member(tree):
    binary = first(tree[1], "ArithmeticBinary")
    with pytest.raises(TypeError):
        binary.safe_get("left()")


def test_node_references(tree):
    _, root = tree
    assert root._resolve_node_reference(root.hash) is root
    assert root._resolve_node_reference(f'["{root.hash}", "0xmissing"]') == [root]
    assert root._resolve_node_reference("[]") == []
    assert [root._resolve_node_reference(t) for t in ("{}", '"0x1"', "7", "0xmissing")] == [None] * 4
    assert root._get_method_info("statement") is None


def test_a_node_keeps_its_tree_alive():
    result = native_parse("SELECT A AS X")
    root = pn.build_tree(result)
    node_map = root._node_map
    leaf = first(root, "UnquotedIdentifier").children[0]
    count = len(result.nodes)
    del result, root
    gc.collect()
    top = leaf
    while top.parentCtx is not None:
        top = top.parentCtx
    assert top.class_name == "MultiStatement" and top._node_map is node_map
    assert len(node_map) == count


def record(hash_, parent="", children=(), name=None, methods=None, vectors=None):
    node = native_parser.ASTNode()
    node.hash, node.parent, node.class_name = hash_, parent, name or "R" + hash_
    node.children_order = list(children)
    node.method_values = methods or {}
    node.method_is_vector = vectors or {}
    return node


@pytest.mark.parametrize(
    "records, root_class, child_hashes",
    [
        ([], None, None),
        ([record("a", "x"), record("b", "a")], None, None),
        ([record("a"), record("b")], "Ra", []),
        # A child the records lack is left out.
        ([record("b", "a"), record("a", children=["b", "gone"])], "Ra", ["b"]),
        # Of two records with one hash the later one is kept.
        ([record("a", name="first"), record("a", name="second")], "second", []),
    ],
)
def test_build_tree_picks_the_first_parentless_record(records, root_class, child_hashes):
    root = pn.build_tree(records)
    if root_class is None:
        assert root is None
        return
    assert root.class_name == root_class
    assert [c.hash for c in root.children] == child_hashes
    assert all(c.parentCtx is root for c in root.children)


def test_accessor_kinds_of_hand_made_records():
    root = pn.build_tree([
        record("a", children=["b"], methods={"kids": '["b"]', "bad": "not json", "none": "[]", "one": "[]"},
               vectors={"kids": True, "none": True}),
        record("b", "a"),
    ])
    assert [n.hash for n in root.kids()] == ["b"]
    assert root.bad() is None and root.one() is None
    empty = root.none
    assert empty() == [] and empty() is not empty()
    # A call that gives none at the last step gives none, not the default.
    assert root.safe_get("bad()", default="d") is None
    assert root.safe_get("missing()", default="d") == "d"
    assert root.safe_get("bad()", "kids()", default="d") == "d"
    assert root.method_values == {"bad": [], "kids": [root.getChild(0)], "none": [], "one": []}


def test_build_tree_takes_native_records_only():
    with pytest.raises(TypeError):
        pn.build_tree([{"hash": "a"}])


def test_leaves_built_alone():
    leaf = pn.TerminalNode(("x", "Terminal"))
    assert (leaf.symbol.line, leaf.symbol.column, leaf.parentCtx) == (0, 0, None)
    assert (leaf.leading_comments, leaf.trailing_comments, leaf.getChild(5), leaf.getChildCount()) == ([], [], None, 0)
    leaf = pn.TerminalNode(("y", "Terminal"), pn.Token(3, 4), ["-- a"])
    assert (leaf.symbol.line, leaf.symbol.column, leaf.leading_comments, leaf.getText()) == (3, 4, ["-- a"], "y")
    error = pn.ErrorNode(("z", "Error"))
    assert (error.text, error.class_name, error.parentCtx, error.children) == ("z", "Error", None, [])


# --- context hashes on both roads -------------------------------------------------------------

@pytest.mark.parametrize(
    "text, rule",
    [
        (TEXT, "multiStatement"),
        ("SELECT F(A, 'x') AS Y FROM T WHERE A > 1", "singleStatement"),
        ("CREATE FEATURES AS SELECT A + 1 AS B", "multiStatement"),
    ],
)
def test_context_hash_is_the_same_on_both_roads(text, rule):
    root = pn.build_tree(native_parse(text, rule))
    rebuilt = []
    pending = [root]
    while pending:
        node = pending.pop()
        rebuilt.append((node.class_name, pn.get_hash(node)))
        assert cu.get_hash_py(node) == rebuilt[-1][1]
        pending.extend(reversed(node.children))
    assert rebuilt == cu._runtime_context_hashes(text, rule)


def test_error_leaves_have_no_context_hash():
    with pytest.raises(engine.ApplicationException) as caught:
        pn.get_hash(pn.ErrorNode(("z", "Error")))
    assert caught.value.code == "ERROR-IN-GET-HASH"


@pytest.mark.parametrize("value, key", [(None, "NONE"), ("abc", "value:abc"), (True, "value:True"), (False, "value:False")])
def test_context_hash_of_plain_values(value, key):
    hashed = cu.get_hash_py(value)
    assert hashed == cu.context_hash(key) and len(hashed) == 11 and hashed.startswith(cu.CONTEXT_HASH_PREFIX)


@pytest.mark.parametrize(
    "value, code",
    [("FEATURE", None), ("id_lower", None), ("ID_2C3CQ1NQ", "FEATURE-USED-STILL-AS-ID"), (5, "VALUE-MUST-BE-STR")],
)
def test_raise_if_feature_used_still_id(value, code):
    if code is None:
        assert cu.raise_if_feature_used_still_id_py(value) == value
    else:
        with pytest.raises(engine.ApplicationException) as caught:
            cu.raise_if_feature_used_still_id_py(value)
        assert caught.value.code == code


# --- the listener module's constants ----------------------------------------------------------

def test_listener_constants():
    assert len(listener._PARAMETERLESS_RESERVED_FEATURE_NAMES) == 7 and "E" in listener._PARAMETERLESS_RESERVED_FEATURE_NAMES
    assert len(listener._WINDOW_AGGREGATE_SQL_NAMES) == 34
    assert isinstance(listener._WINDOW_AGGREGATE_SQL_NAMES, frozenset)
    assert listener._MODIFIER_LABELS_BY_CLASS == {
        "QueryShowSpecification": {"ALL", "MY", "RECENT"},
        "CreateMultiFeaturesStatement": {"OR_REPLACE", "TEMPORARY"},
        "CreateSingleFeatureStatement": {"OR_REPLACE", "TEMPORARY"},
        "QuerySpecification": {"TRACE", "DISTINCT"},
    }
    assert listener._MODIFIER_PREFIX_TERMINALS == {"CREATE", "SELECT", "RETURN", "SHOW"}
    assert listener._COUNT_DISTINCT_ASTERISK_MESSAGE == "COUNT(DISTINCT *) is not valid; use COUNT(DISTINCT expression)."
    assert [(m.name, m.value) for m in listener.ParserLang] == [("NATIVE", "native"), ("PYTHON", "python")]
    assert listener.ParserLang("native") is listener.ParserLang.NATIVE


@pytest.mark.parametrize("name, canonical", [("INT64", "BIGINT"), ("NOT_A_TYPE", "NOT_A_TYPE")])
def test_canonical_type(name, canonical):
    assert listener.get_canonical_type(name) == canonical


def test_safe_pop():
    stack = [1, 2]
    assert [listener.safe_pop(stack), listener.safe_pop(stack), listener.safe_pop(stack)] == [2, 1, None]
    assert stack == []


DEEP_TYPES = [
    "SELECT INPUT(" + "ROW<A " * 300 + "INT" + ">" * 300 + ") AS X",
    "SELECT INPUT(" + "ARRAY<" * 900 + "INT" + ">" * 900 + ") AS X",
    "SELECT INPUT(INT" + "[]" * 900 + ") AS X",
    "SELECT CAST(1 AS " + "ARRAY<" * 900 + "INT" + ">" * 900 + ") AS X",
    "SELECT 1::" + "ARRAY<" * 900 + "INT" + ">" * 900 + " AS X",
    "CREATE FEATURE F AS INPUT(" + "ARRAY<" * 900 + "INT" + ">" * 900 + ")",
]


@pytest.mark.parametrize("query", DEEP_TYPES, ids=range(len(DEEP_TYPES)))
@pytest.mark.parametrize("debug", [False, True])
def test_deeply_nested_types_are_syntax_errors_with_a_location(query, debug):
    with pytest.raises(engine.UserException) as caught:
        pn.parse_actions(query, {"debug": debug})
    assert caught.value.code == "SYNTAX-ERROR"
    assert caught.value.location and caught.value.location[0]["line"] == 1
