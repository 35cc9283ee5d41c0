"""The columns DuckDB gives for the compiled SQL are the outputs the answer reports: the same
names in the same order, each of the reported type, on both emitters and at every level."""

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.components.actions import utils as action_utils
from lumora._engine.shared import context_vars, user_context_vars
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum

LEVELS = ("none", "flat", "flat_collapsed_opt")

# Three keyed rows of one column of each kind; the third holds the NULLs.
ROWS = (
    "WITH K := INPUT(BIGINT), T := INLINE_COLUMNS(k BIGINT BIND TO K, i BIGINT, d DOUBLE, "
    "s VARCHAR, dt DATE, ts TIMESTAMP FROM CSV(k,i,d,s,dt,ts\n"
    "1,5,1.5,ab,2024-01-31,2024-01-31 10:00:00\n"
    "2,7,2.5,cd,2024-02-29,2024-02-29 11:30:00\n"
    "3,NULL,NULL,NULL,NULL,NULL)), "
    "I := T[i], D := T[d], S := T[s], DT := T[dt], TS := T[ts], "
)
FOR = " FOR K := BIND_VALUES(ARRAY(1, 2, 3))"
# How DuckDB spells the types whose names differ from the language's.
DUCKDB_SPELLING = {"INT": "INTEGER", "TIMESTAMPTZ": "TIMESTAMP WITH TIME ZONE"}


def duckdb_spelling(t):
    if t.startswith("ARRAY<") and t.endswith(">"):
        return duckdb_spelling(t[len("ARRAY<"):-1]) + "[]"
    return DUCKDB_SPELLING.get(t, t)


def compiled(request, emitter, level):
    context_vars.reset_context_vars()
    user_context_vars.set_user_context({"id": "tester", "project_id": "local"})
    data = orch.query_lu_helper(
        query=request, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default",
        optimize=level,
    )["data"]["default"]
    return data["query_sql"], [tuple(o) for o in data["query_outputs"]]


def duckdb_columns(sql):
    described = action_utils.query_duckdb_local("DESCRIBE " + sql.strip().rstrip(";"))
    return [(c["column_name"], c["column_type"]) for c in described]


@pytest.mark.parametrize(
    "definitions, reported",
    [
        # GREATEST and LEAST are NULL when an argument is NULL: the NULL guard that a literal
        # NULL makes always true keeps the type of the call.
        ("X := GREATEST(S, NULL), Y := LEAST(NULL, D), Z := GREATEST(DT, NULL)",
         ["VARCHAR", "DOUBLE", "DATE"]),
        ("X := LEAST(NULL, TS), Y := GREATEST(NULL, I), Z := LEAST(I, 3)",
         ["TIMESTAMP", "BIGINT", "BIGINT"]),
        # A bound wider than the value is what CLAMP gives whenever the value lies outside
        # it; NULLIF of an INT and a BIGINT has their unified type, not the first's.
        ("N := CAST(I AS INT), X := CLAMP(I, I, N), Y := NULLIF(N, I), "
         "Z := CLAMP(CAST(D AS DECIMAL(3, 1)), 5.0::DECIMAL(3, 1), N)",
         ["BIGINT", "BIGINT", "DECIMAL(11,1)"]),
        ("F := CAST(D AS FLOAT), X := CLAMP(D, D, F), "
         "Y := NULLIF(CAST(I AS SMALLINT), CAST(I AS INT)), Z := NULLIF(I, 5)",
         ["DOUBLE", "INT", "BIGINT"]),
        # Widened at the 38-digit cap the scale is kept; DuckDB's own common type kept the
        # integer digits (DECIMAL(38,0)) where the operand with more of them was not cast.
        ("A := CAST(I AS DECIMAL(38,0)), B := CAST(D AS DECIMAL(38,10)), X := IF(I > 5, A, B), "
         "Y := COALESCE(B, A), Z := ARRAY(A, B)",
         ["DECIMAL(38,10)", "DECIMAL(38,10)", "ARRAY<DECIMAL(38,10)>"]),
        # A function typed over ARRAY<T> gives its argument's timestamp with its time zone.
        ("TZ := CAST(TS AS TIMESTAMPTZ), X := ARRAY_REVERSE(ARRAY(TZ)), "
         "Y := ARRAY(ARRAY_MAX(ARRAY(TZ))), Z := ARRAY_LENGTH(ARRAY(TZ))",
         ["ARRAY<TIMESTAMPTZ>", "ARRAY<TIMESTAMPTZ>", "BIGINT"]),
    ],
    ids=["null argument: varchar, double, date", "null argument: timestamp, bigint",
         "wider bound or second argument: integers, decimal",
         "wider bound or second argument: floats, smallint",
         "decimals widened at the width cap", "arrays of timestamps with a time zone"],
)
def test_duckdb_gives_the_reported_columns(definitions, reported):
    request = ROWS + definitions + " SELECT K, X, Y, Z" + FOR
    for emitter in (SqlEmitter.SQLGLOT, SqlEmitter.JINJA):
        for level in LEVELS:
            sql, outputs = compiled(request, emitter, level)
            where = f"{emitter} {level}"
            assert outputs == [("K", "BIGINT")] + list(zip("XYZ", reported)), where
            spelled = [duckdb_spelling(t) for t in reported]
            assert duckdb_columns(sql) == [("K", "BIGINT")] + list(zip("XYZ", spelled)), where
