"""Signature matching from Python."""

import pytest

from lumora._engine.components.translator import inference


@pytest.mark.parametrize(
    "args, signatures, expected",
    [
        (["VARCHAR", "VARCHAR"], [["VARCHAR", "VARCHAR", "VARCHAR"]], "CONCAT_FN.VARCHAR.VARCHAR.VARCHAR"),
        (["BIGINT", "BIGINT", "VARCHAR"], [["BIGINT", "BIGINT", "BIGINT"]], None),
        (["VARCHAR"], [["SQLSOURCE", "BIGINT"]], "CONCAT_FN.SQLSOURCE.BIGINT"),
        (["DATE"], [["GUESS", "DATE"]], "CONCAT_FN.GUESS.DATE"),
    ],
)
def test_match_signature(args, signatures, expected):
    assert inference.match_signature("concat_fn", args, signatures) == expected


def test_helpers():
    assert inference._is_wildcard("_GUESS_")
    assert not inference._equivalent_types("SQLSOURCE", "VARCHAR")
    assert inference.aggregate_function_from_window_function("WF_SUM") == "SUM"
    with pytest.raises(TypeError, match=r"argument 'signatures'\[0\]\[0\] must be a DataTypeEnum member"):
        inference.match_signature("f", ["BIGINT"], [["NOT_A_TYPE", "BIGINT"]])
