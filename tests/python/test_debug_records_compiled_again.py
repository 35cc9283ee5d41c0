"""A request compiled again in debug mode records the same work as the first time."""

import re

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum


pytestmark = pytest.mark.usefixtures("local_caller")

# The body's text is met nowhere else in the tests: its first compile in the process parses it.
RECURSE = "WITH S := ROW(3 AS n), R := S.RECURSE(SELECT PREV[n] + 7 AS n MAX_LEVEL 3) SELECT R"


def recorded(emitter):
    response = orch.query_lu_helper(
        query=RECURSE, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default", debug="info"
    )
    # The names of the records, less the suffix that makes each one unique.
    return sorted(re.sub(r"_[0-9a-z]{6,8}$", "", key) for key in response["data"]["default"])


@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
def test_the_parse_of_a_recurse_body_is_recorded_on_every_compile(emitter):
    first = recorded(emitter)
    assert "native_nodes" in first
    assert recorded(emitter) == first
