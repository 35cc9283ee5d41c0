"""The request entry from Python: arguments by position and name, refusals, nested calls."""

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.shared.exceptions import ApplicationException, UserException
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum


pytestmark = pytest.mark.usefixtures("local_caller")


def test_response_by_position_and_by_name():
    by_position = orch.query_lu_helper(
        "SELECT 1 AS one", LanguageEnum.DUCKDB, SqlEmitter.JINJA, "info", None, "default", "default"
    )
    assert list(by_position) == ["data", "errors", "debug", "reference"]
    assert by_position["debug"] == "info" and by_position["reference"] == "default"
    by_name = orch.query_lu_helper(
        query="SELECT 1 AS one", language=LanguageEnum.TRINO, emitter=SqlEmitter.SQLGLOT,
        reference="default",
    )
    assert by_name["debug"] == "off" and by_name["errors"] is None


@pytest.mark.parametrize(
    "kwargs, code",
    [
        ({}, "LANGUAGE-REQUIRED"),
        ({"language": LanguageEnum.DUCKDB}, "EMITTER-REQUIRED"),
        ({"language": LanguageEnum.DUCKDB, "emitter": SqlEmitter.JINJA}, "REFERENCE-REQUIRED"),
    ],
)
def test_refusals(kwargs, code):
    with pytest.raises(ApplicationException) as info:
        orch.query_lu_helper("SELECT 1 AS one", **kwargs)
    assert info.value.code == code


@pytest.mark.parametrize(
    "text, size",
    [
        # Past the limit in code points: refused before the text is copied, with its size.
        ("SELECT 1 AS one --" + "x" * (100 << 20), 18 + (100 << 20)),
        ("SELECT 'é' AS one --" + "é" * (5 << 20), 21 + 2 * (5 << 20)),
        # Within it in code points but not in bytes: refused by the entry itself.
        ("SELECT 1 AS one --" + "é" * (3 << 20), 18 + 2 * (3 << 20)),
    ],
    ids=["ascii", "two-byte", "two-byte within the limit in code points"],
)
def test_an_oversized_request_is_refused_at_once(text, size):
    for entry in (orch.query_lu_helper, orch.safe_query_lu_helper):
        with pytest.raises(UserException) as info:
            entry(text, LanguageEnum.DUCKDB, SqlEmitter.SQLGLOT, reference="default")
        assert info.value.code == "REQUEST-TOO-LARGE", info.value.code
        assert info.value.message.startswith(f"The request text is {size} bytes long; "), \
            info.value.message[:200]


def test_nested_entry_wraps_user_errors_and_names_unknown_queries():
    with pytest.raises(UserException) as info:
        orch.safe_query_lu_helper(
            "SELEC 1", language=LanguageEnum.DUCKDB, emitter=SqlEmitter.JINJA, reference="inner"
        )
    assert info.value.code == "INTERNAL-NESTED-QUERY-FAILED"
    assert "[SYNTAX-ERROR]" in info.value.message and info.value.message.endswith("Query: SELEC 1")
    with pytest.raises(ApplicationException) as info:
        orch.safe_query_lu_helper(language=LanguageEnum.DUCKDB, reference="inner")
    assert info.value.code == "INTERNAL-NESTED-QUERY-FAILED"
    assert info.value.message.endswith("Query: <unknown>")


def test_errors_print_their_code_and_message():
    # A failed query of the embedded DuckDB shows the database's own message, as any error of
    # the engine shows its code and message, in a traceback and through str().
    from lumora._engine.components.actions import utils as action_utils

    with pytest.raises(ApplicationException) as info:
        action_utils.query_duckdb_local("SELECT * FROM no_such_table")
    text = str(info.value)
    assert text.startswith("DUCKDB-QUERY-FAILED: An error occurred in the generated DuckDB query.")
    assert "Table with name no_such_table does not exist" in text, text
    with pytest.raises(UserException) as info:
        orch.query_lu_helper(
            "WITH a := 1 SELECT b", language=LanguageEnum.DUCKDB, emitter=SqlEmitter.JINJA,
            reference="default",
        )
    assert str(info.value) == f"{info.value.code}: {info.value.message}"
    assert info.value.code == "REGISTRY-FEATURE-NOT-FOUND" and info.value.args == ()


def test_remap_and_name_extraction():
    assert orch._try_remap_transform_u_user_exception(
        "REGISTRY-FEATURE-NOT-FOUND", "Feature 'p' is not defined", ["transform_u"]
    )[0] == "TRANSFORM-FORBIDDEN-OUTER-FEATURE"
    assert orch._try_remap_transform_u_user_exception(
        "REGISTRY-FEATURE-NOT-FOUND", "Feature 'p' is not defined", None
    ) is None
    assert orch._extract_missing_feature_name_from_registry_error("x feature_name='q' y") == "q"


def test_response_reader_refuses_a_response_without_data():
    with pytest.raises(ApplicationException) as info:
        orch.get_details_from_response({"reference": "x"})
    assert info.value.code == "DATA-NOT-FOUND"


def test_select_list_helpers():
    from lumora._engine.components.actions import utils

    assert utils.is_select_star_antlr_value({"value": "*(A_)"})
    assert not utils.is_select_star_antlr_value({"value": "*", "function": "FIELD_LITERAL"})
    assert utils.feature_expressions_to_feature_names(["a.b", "c"]) == ["a.b", "c"]
    with pytest.raises(UserException) as info:
        utils.feature_expressions_to_feature_names(["*"])
    assert info.value.code == "SELECT-STAR-NOT-SUPPORTED"


@pytest.mark.parametrize("emitter", [SqlEmitter.JINJA, SqlEmitter.SQLGLOT])
@pytest.mark.parametrize(
    "source",
    [
        "CSV(k,g\n1,a\n2,b\n3,a)",
        'JSON([{"k": 1, "g": "a"}, {"k": 2, "g": "b"}, {"k": 3, "g": "a"}])',
    ],
)
def test_inline_source_selection_runs_in_duckdb(emitter, source):
    from lumora._engine.components.actions import utils as action_utils

    query = (
        "WITH K := INPUT(BIGINT), G := INPUT(VARCHAR), D := K * 10 SELECT K, G, D "
        f"FOR (K, G) := BIND_COLUMNS(k, g FROM {source}) WHERE D > 10 ORDER BY K DESC"
    )
    response = orch.query_lu_helper(
        query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default"
    )
    sql = response["data"]["default"]["query_sql"]
    rows = action_utils.query_duckdb_local(sql)
    assert [(r["K"], r["G"], r["D"]) for r in rows] == [(3, "a", 30), (2, "b", 20)]


def _ladder_read_twice(links):
    # Each X(i+1) reads X(i) through two features: X(i+1) = 3 X(i) - 1 from X0 = A + 1.
    parts = ["A := INPUT(BIGINT)", "X0 := A + 1"]
    for i in range(links):
        parts += [f"Y{i} := X{i} * 2", f"Z{i} := X{i} - 1", f"X{i + 1} := Y{i} + Z{i}"]
    return ", ".join(parts) + f" SELECT A, X{links} AS r"


def _greatest_chain(links):
    # GREATEST writes its operands twice (beside the NULL guard).
    formula = "A"
    for i in range(links):
        formula = f"GREATEST({formula}, {i})"
    return f"A := INPUT(BIGINT) SELECT A, {formula} AS r"


@pytest.mark.parametrize("emitter", [SqlEmitter.JINJA, SqlEmitter.SQLGLOT])
@pytest.mark.parametrize(
    "features, rows",
    [
        # 43 features, far fewer than a chain must hold to be split.
        (_ladder_read_twice(14), [(1, (3**14 * 3 + 1) // 2), (2, (3**14 * 5 + 1) // 2)]),
        (_greatest_chain(16), [(1, 15), (2, 15)]),
    ],
    ids=["ladder", "greatest"],
)
def test_short_formulas_written_out_many_times_keep_the_sql_small(emitter, features, rows):
    # Written out in full, each formula would name A 2^14 or 2^16 times: some of the features
    # it reads stay columns of their own, read by name.
    from lumora._engine.components.actions import utils as action_utils

    query = f"WITH {features} FOR A := BIND_VALUES(ARRAY(1, 2)) ORDER BY A"
    response = orch.query_lu_helper(
        query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default"
    )
    sql = response["data"]["default"]["query_sql"]
    assert sql.count('"A"') < 2000
    assert [(r["A"], r["R"]) for r in action_utils.query_duckdb_local(sql)] == rows


@pytest.mark.parametrize("emitter", [SqlEmitter.JINJA, SqlEmitter.SQLGLOT])
def test_requests_on_one_context_each_answer_their_own_sql(emitter):
    # The host compiles one request after another without resetting the context between
    # them; each answer is the SQL of its own request, also after a failed one.
    from lumora._engine.components.actions import utils as action_utils

    def rows_of(query):
        response = orch.query_lu_helper(
            query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default"
        )
        answer = response["data"]["default"]
        assert [k for k in answer if k.startswith("query_sql")] == ["query_sql"], list(answer)
        return action_utils.query_duckdb_local(answer["query_sql"])

    assert rows_of("WITH a := 1 SELECT a") == [{"A": 1}]
    assert rows_of("WITH a := 2 SELECT a") == [{"A": 2}]
    with pytest.raises(UserException):
        rows_of("WITH a := 2 SELECT b")
    assert rows_of("SELECT 3 AS b") == [{"B": 3}]


@pytest.mark.parametrize("emitter", [SqlEmitter.JINJA, SqlEmitter.SQLGLOT])
def test_a_transform_helper_named_like_its_key_is_compiled_once(emitter):
    # The inner query defines k beside the carried key K: it is compiled with the key under
    # another name, and the compilation that bound the key as K ends once the inner query's
    # names are known, before any SQL is made of it.
    from lumora._engine.components.actions import utils as action_utils

    query = (
        "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS t), ROW(2 AS t)], T := A.TRANSFORM(WITH "
        "k := SUM(t) SELECT k * 2 AS d) SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 3)) ORDER BY K"
    )
    response = orch.query_lu_helper(
        query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default",
        debug="debug",
    )
    data = response["data"]
    assert "query_sql" not in data["default.T"]
    assert "query_sql" in data["default.T_apart_1"]
    rows = action_utils.query_duckdb_local(data["default"]["query_sql"])
    assert [(r["K"], r["T"]) for r in rows] == [(1, [{"d": 6}]), (3, [{"d": 10}])]


@pytest.mark.parametrize("emitter", [SqlEmitter.JINJA, SqlEmitter.SQLGLOT])
def test_an_interval_constant_and_a_constant_computed_from_it_agree(emitter):
    # An interval constant is read a second time for its text: a constant that differs at each
    # run (one made with RANDOM()) came from the second run, the count computed from it from
    # the first, so that the two told different numbers of days.
    import datetime

    from lumora._engine.components.actions import utils as action_utils

    query = (
        "CONST C := INTERVAL '1 day' * CAST(FLOOR(RANDOM() * CAST(1000000 AS DOUBLE)) AS "
        "BIGINT), N := EXTRACT(DAY FROM C), M := ARRAY[C]; SELECT @eval_as_literal(C) AS cc, "
        "@eval_as_literal(N) AS nn, @eval_as_literal(M) AS mm"
    )
    response = orch.query_lu_helper(
        query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default"
    )
    [row] = action_utils.query_duckdb_local(response["data"]["default"]["query_sql"])
    assert row["CC"] == datetime.timedelta(days=row["NN"]) and row["MM"] == [row["CC"]], row
