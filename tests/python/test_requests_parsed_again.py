"""A request text compiled again in one process: each request answers with its own rows.

The request entry keeps the parse of a text met again on the thread; these requests follow one
another in one process and differ in one thing the parse reads, so that a parse taken for the
wrong request shows as wrong rows or a missing refusal.
"""

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.components.actions import utils as action_utils
from lumora._engine.shared import context_vars, user_context_vars
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum
from lumora._engine.shared.exceptions import UserException


@pytest.fixture(autouse=True)
def local_caller():
    context_vars.reset_context_vars()
    user_context_vars.set_user_context({"id": "tester", "project_id": "local"})
    yield
    context_vars.reset_context_vars()


def request(step=1, source="BIND_VALUES(ARRAY(1, 2, 3))"):
    return (
        "WITH K := INPUT(BIGINT), ROWS_ := INLINE_COLUMNS(k BIGINT BIND TO K, v VARCHAR FROM "
        f"CSV(k,v\n1,a\n2,b\n3,c)), V := ROWS_[v] SELECT K, K + {step} AS NEXT_K, V "
        f"FOR K := {source} ORDER BY K"
    )


BIND_SQL = "BIND_SQL(SELECT 2 AS K)"

# The same text three times (the second parse is kept, the third takes a copy of it), then one
# literal of another value, then a BIND_SQL the reference lets through and then refuses.
REQUESTS = [
    (request(), "default", [(1, 2, "a"), (2, 3, "b"), (3, 4, "c")]),
    (request(), "default", [(1, 2, "a"), (2, 3, "b"), (3, 4, "c")]),
    (request(), "default", [(1, 2, "a"), (2, 3, "b"), (3, 4, "c")]),
    (request(5), "default", [(1, 6, "a"), (2, 7, "b"), (3, 8, "c")]),
    (request(source=BIND_SQL), "other", [(2, 3, "b")]),
    (request(source=BIND_SQL), "other", [(2, 3, "b")]),
    (request(source=BIND_SQL), "default", "USE-BIND-COLUMNS"),
]


@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
def test_requests_parsed_one_after_another_answer_their_own_rows(emitter):
    for query, reference, expected in REQUESTS:
        compile_ = lambda: orch.query_lu_helper(  # noqa: E731
            query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference=reference
        )
        if isinstance(expected, str):
            with pytest.raises(UserException) as info:
                compile_()
            assert info.value.code == expected, query
            continue
        rows = action_utils.query_duckdb_local(compile_()["data"]["default"]["query_sql"])
        assert [tuple(row.values()) for row in rows] == expected, query
