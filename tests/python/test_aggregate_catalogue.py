"""The aggregate chapter's railroad diagrams as Python sees them."""

from lumora._engine.components.translator.functions.sql import aggregate


def test_railroad_diagrams():
    assert aggregate.generate_aggregation_railroad_quantile("QUANTILE_DISC").splitlines()[3] == (
        '    Terminal("QUANTILE_DISC"),')
