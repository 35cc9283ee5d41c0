"""FORMAT's answer is a request of its own: compiled, it gives what the formatted request gives
(the same SQL, or the same refusal), and formatted again it comes out unchanged."""

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.components.actions import utils
from lumora._engine.shared import context_vars, user_context_vars
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum


def outcome(query):
    """The request's SQL, or the code of its refusal."""
    context_vars.reset_context_vars()
    user_context_vars.set_user_context({"id": "tester", "project_id": "local"})
    try:
        answer = orch.query_lu_helper(
            query=query, language=LanguageEnum.DUCKDB, emitter=SqlEmitter.SQLGLOT, reference="default"
        )
    except Exception as error:  # noqa: BLE001 - the refusal's code is the outcome
        return "refused " + str(getattr(error, "code", error))
    return answer["data"]["default"]["query_sql"]


def formatted(query):
    sql = outcome("FORMAT " + query)
    assert not sql.startswith("refused"), sql
    (row,) = utils.query_dict_with_duckdb([{"a": 1}], sql)
    return row["OUTPUT"]


CASES = [
    # A selection inside an expression leaves no feature to print: its id and the inner items
    # were printed, and the first inner WHERE lost. The request is echoed after a banner.
    "SELECT c.cid, (SELECT SUM(o.customer + 1) FROM o WHERE o.customer + 1 = c.cid), "
    "(SELECT SUM(o.customer + 0) FROM o WHERE o.customer + 0 = c.cid)",
    "WITH x := 1 SELECT x, (SELECT x + 1)",
    # The star of a parenthesised table stays a star: "(t1).*" did not parse.
    "SELECT * FROM (T1)",
    "WITH x := 1 SELECT y := x + 1, z := y * 2 ORDER BY z",
]


@pytest.mark.parametrize("query", CASES)
def test_formatted_text_compiles_like_the_request_and_is_stable(query):
    once = formatted(query)
    assert "id_" not in once, once
    assert outcome(once) == outcome(query), once
    assert formatted(once) == once
