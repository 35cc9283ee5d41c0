"""The window chapter's name tables as Python sees them (its records are data)."""

import pytest

from lumora._engine.components.translator.functions.sql import window


@pytest.mark.parametrize("function, base, aggregate", [
    ("WF_RANK_DENSE", "DENSE_RANK", False),
    ("WF_LAG", "LAG", False),
    ("WF_COUNT_IF", "COUNT_IF", True),
    ("WF_STRING_AGG", "STRING_AGG", True),
])
def test_base_names_and_aggregates(function, base, aggregate):
    assert window.window_base_name(function) == base
    assert window.is_window_aggregate_function(function) is aggregate
