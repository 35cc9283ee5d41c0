"""Function-name scores, transaction blocks and namespace checks as the outer layer reaches them."""

import pytest

from lumora._engine.components.registry import features
from lumora._engine.components.translator import namespaces


@pytest.mark.parametrize(
    "attempted, candidate, score",
    [("SUMM", "SUM", 0.9428571428571428), ("LENGHT", "LENGTH", 0.9166666666666667),
     ("DATE_TRUNK", "DATE_TRUNC", 0.9900000000000001), ("ARR_SLICE", "ARRAY_SLICE", 0.8910000000000001),
     ("MAXX", "MAX_BY", 0.66)],
)
def test_similarity_scores(attempted, candidate, score):
    assert features.calculate_function_similarity_score(attempted, candidate) == score


def test_transaction_blocks_and_unclosed_ones():
    s1 = {"action_type": "SELECT_FEATURES", "features": [{"feature_name": "ID_1"}]}
    out = namespaces.flatten_multistatement(
        [{"action_type": "START_TRANSACTION"}, s1, {"action_type": "COMMIT_TRANSACTION"}])
    assert out == [{"action_type": "MERGED_TRANSACTION", "statements": [s1], "features": s1["features"]}]
    with pytest.raises(Exception) as caught:
        namespaces.flatten_multistatement([{"action_type": "START_TRANSACTION"}, s1])
    assert caught.value.code == "TRANSACTION-NOT-COMMITTED"


def test_namespace_checks():
    with pytest.raises(Exception) as caught:
        namespaces.validate_namespace_context([("LU.SALES", None)], "LU.OPS", [])
    assert caught.value.code == "MULTIPLE-UNNAMED-NAMESPACES"
    assert caught.value.message == (
        "A multistatement may have at most one namespace without an alias; got 2: LU.SALES, LU.OPS.")
    assert namespaces.registry_feature_name_if_referenced("_s.r", [("LU.SALES", "_s")], None, []) == "LU.SALES.r"
    assert namespaces.registry_feature_name_if_referenced("r", [("LU.SALES", "_s")], None, []) is None
