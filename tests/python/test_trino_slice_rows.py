"""Trino's SLICE texts run in DuckDB, with Trino's own functions written as macros.

Trino's slice(x, start, length) counts a negative start from the end and refuses a start of 0;
element_at does the same with its index. A position the request computes below 1 must not
reach them as such, or Trino reads it again: both roads must give the same rows.
"""

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.components.actions import utils as action_utils
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum

# Trino's documented rules, as DuckDB macros.
TRINO_MACROS = (
    "CREATE MACRO trino_slice(x, s, l) AS CASE "
    "WHEN s = 0 THEN error('SQL array indices start at 1') "
    "WHEN l < 0 THEN error('length must be greater than or equal to 0') "
    "WHEN s < 0 AND -s > len(x) THEN [] "
    "ELSE list_slice(x, CASE WHEN s > 0 THEN s ELSE len(x) + s + 1 END, "
    "(CASE WHEN s > 0 THEN s ELSE len(x) + s + 1 END) + l - 1) END; "
    "CREATE MACRO trino_element_at(x, i) AS CASE "
    "WHEN i = 0 THEN error('SQL array indices start at 1') "
    "WHEN i < 0 THEN x[len(x) + i + 1] ELSE x[i] END; "
)

# Trino's spellings in the texts of SLICE and DuckDB's for them.
SPELLINGS = [
    ("CARDINALITY(", "len("), ("ELEMENT_AT(", "trino_element_at("), ("SLICE(", "trino_slice("),
    ("REVERSE(", "list_reverse("), ("SEQUENCE(", "generate_series("),
    ("TRANSFORM(", "list_transform("), ("FILTER(", "list_filter("),
    ("ARRAY(BIGINT)", "BIGINT[]"), ("ARRAY[]", "[]"),
]


def trino_query_rows(query, emitter):
    response = orch.query_lu_helper(
        query=query, language=LanguageEnum.TRINO, emitter=emitter, reference="default"
    )
    sql = response["data"]["default"]["query_sql"]
    for trino, duckdb in SPELLINGS:
        sql = sql.replace(trino, duckdb)
    return action_utils.query_duckdb_local(TRINO_MACROS + sql)


def trino_rows(query, emitter):
    return [row["R"] for row in trino_query_rows(query, emitter)]


@pytest.mark.usefixtures("local_caller")
@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
@pytest.mark.parametrize(
    "call, expected",
    [
        # A start before the first element begins at the first: the tree road gave [2] (Trino
        # read the computed -1 as the last element) and failed at a computed 0.
        ("SLICE(ARRAY[3, 1, 2], -5, 2)", [3, 1]),
        ("SLICE(ARRAY[3, 1, 2], -4)", [3, 1, 2]),
        ("SLICE(ARRAY[3, 1, 2], -4, 2, 2)", [3]),
        # Backwards from the first element there is only the first, as on DuckDB: the walk
        # took its length from the cut first position, past the start, and gave [1, 3].
        ("SLICE(ARRAY[3, 1, 2], -4, 2, -1)", [3]),
        ("SLICE(ARRAY[3, 1, 2], -2, 2)", [1, 2]),
        ("SLICE(ARRAY[3, 1, 2], 2, 5)", [1, 2]),
        # A backward run of more elements than lie before the start ends at the first: the
        # tree road reached past the start ([3, 2, 1]) and the template counted the length
        # forwards (4, 4, -1 gave [4, 3, 2], 6, 6, -1 gave [6]).
        ("SLICE(ARRAY[1, 2, 3, 4, 5, 6], 2, 3, -1)", [2, 1]),
        ("SLICE(ARRAY[1, 2, 3, 4, 5, 6], 4, 4, -1)", [4, 3, 2, 1]),
        ("SLICE(ARRAY[1, 2, 3, 4, 5, 6], 6, 6, -1)", [6, 5, 4, 3, 2, 1]),
        ("SLICE(ARRAY[10, 20, 30], 2, 5, -1)", [20, 10]),
        ("SLICE(ARRAY[10, 20, 30], 1, 3, -1)", [10]),
        ("SLICE(ARRAY[10, 20, 30], 3, 5, -2)", [30, 10]),
    ],
)
def test_slice_from_a_start_before_the_first_element(emitter, call, expected):
    assert trino_rows(f"SELECT {call} AS r", emitter) == [expected]


@pytest.mark.usefixtures("local_caller")
@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
@pytest.mark.parametrize(
    "call, expected",
    [
        # Backwards the positions are counted down from the start: the tree road counted
        # them up and gave [] ([6, 5, 4, 3, 2, 1][3:1:-1] is [3, 2, 1] on DuckDB), and the
        # template read the start from 0 (SLICE_END(A, 2, 5) gave [3, 4, 5]).
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 3, 1, -1)", [3, 2, 1]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], -1, -3, -1)", [6, 5, 4]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 3, 3, -1)", [3]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 1, 3, -1)", []),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 4, 10, -1)", []),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 6, 1, -2)", [6, 4, 2]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 5, -10, -1)", [5, 4, 3, 2, 1]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 2, 5)", [2, 3, 4, 5]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 2, 5, 2)", [2, 4]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 5, 2)", []),
        # The start and end are held within the array in the step's direction: past the
        # last element the walk read NULL ([1, 3, 5, NULL], [NULL, 5, 3, 1]) and a position
        # computed as 0 (-7 of six) failed on Trino.
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 1, 8, 2)", [1, 3, 5]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 7, 1, -2)", [6, 4, 2]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 7, 1, -3)", [6, 3]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 2, -7, -2)", [2]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], -7, 1, 1)", [1]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], -7, 8)", [1, 2, 3, 4, 5, 6]),
        ("SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 8, -7, -1)", [6, 5, 4, 3, 2, 1]),
    ],
)
def test_slice_end_as_on_duckdb(emitter, call, expected):
    assert trino_rows(f"SELECT {call} AS r", emitter) == [expected]


@pytest.mark.usefixtures("local_caller")
@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
@pytest.mark.parametrize(
    "call",
    ["SLICE(X, 2, 3, K)", "SLICE(X, 2, NULL(BIGINT), K)", "SLICE_END(X, 1, 3, K)",
     "SLICE_END(X, 1, -1, K)"],
)
def test_slice_step_computed_as_zero_or_null(emitter, call):
    # A step computed as 0 takes nothing, as on DuckDB and DataFusion, of three elements and of
    # none (B is an empty array); anything NULL is NULL, an empty array with a NULL step too.
    query = (
        "WITH K := INPUT(BIGINT), A := ARRAY[1, 2, 3], B := SLICE(A, 4) "
        f"SELECT K, {call.replace('X', 'A')} AS r, {call.replace('X', 'B')} AS s "
        "FOR K := BIND_VALUES(ARRAY[0, NULL(BIGINT)]) ORDER BY K NULLS LAST"
    )
    nothing = None if "NULL" in call else []
    rows = trino_query_rows(query, emitter)
    assert [(row["R"], row["S"]) for row in rows] == [(nothing, nothing), (None, None)]
