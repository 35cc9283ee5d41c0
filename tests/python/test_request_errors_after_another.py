"""A refused request compiled after another one in the same process: the details of its error
describe its own features, never those of the request before it."""

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum
from lumora._engine.shared.exceptions import UserException


pytestmark = pytest.mark.usefixtures("local_caller")

# A request that compiles, whose feature graphs the refused requests below must not read.
BEFORE = (
    "WITH K := INPUT(BIGINT), X := K * 2, P := X + 1 SELECT K, P "
    "FOR K := BIND_VALUES(ARRAY(1, 2))"
)

# (refused request, its code, the graph details of its error as it gives them alone): one
# refused before any graph of its own is built, one refused while its base is computed (the
# details then come from its parsed graph).
REFUSED = [
    (
        "WITH C := 0.995 SELECT CAST(C AS DECIMAL(2,6)) AS r",
        "TYPE-PARAMETER-OUT-OF-RANGE",
        {"feature_graph_context": None, "graph_function": None},
    ),
    (
        "WITH K := INPUT(DOUBLE), X := K * 2, P := X + K, W := VARIANT(P REPLACING X WITH 3) "
        "SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 2))",
        "FUNCTION-SIGNATURE-UNKNOWN_2",
        {"graph_function": "VARIANT", "graph_origin": "metaprogramming"},
    ),
]


def compile_(query, emitter):
    return orch.query_lu_helper(
        query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference="default"
    )


@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
@pytest.mark.parametrize("query, code, details", REFUSED)
def test_a_refusal_after_another_request_describes_its_own_features(emitter, query, code, details):
    compile_(BEFORE, emitter)
    with pytest.raises(UserException) as refused:
        compile_(query, emitter)
    assert refused.value.code == code
    extensions = refused.value.extensions
    for key, value in details.items():
        assert extensions.get(key) == value, (key, extensions)
    # Nothing names the features of the request before it.
    assert "P" not in extensions.get("direct_dependencies", [])
    assert "dependency_path_from_output" not in extensions


# A refusal of the enclosing request raised after a TRANSFORM's inner query was compiled: the
# size of the graph its details give is the enclosing request's, whatever the inner query holds.
AFTER_INNER = (
    "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS t), ROW(2 AS t)], T := A.TRANSFORM({inner}), "
    "W := UPPER(T) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 3))"
)
INNER_QUERIES = [
    "SELECT SUM(t) AS d",
    "WITH s1 := SUM(t), s2 := s1 + 1, s3 := s2 * 2, s4 := s3 - s1 SELECT s4 AS d",
]


@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
def test_a_refusal_after_a_nested_request_describes_the_enclosing_graph(emitter):
    contexts = []
    for inner in INNER_QUERIES:
        with pytest.raises(UserException) as refused:
            compile_(AFTER_INNER.format(inner=inner), emitter)
        assert refused.value.code == "FUNCTION-SIGNATURE-UNKNOWN_2"
        extensions = refused.value.extensions
        assert extensions["feature_name"] == "W"
        assert extensions["direct_dependencies"] == ["T"]
        contexts.append(extensions["feature_graph_context"])
    assert contexts[0]["stage"] == "parsed"
    assert contexts[0] == contexts[1]
