"""The FOR-clause validation's reference exemptions from Python."""

from lumora._engine.components.actions import select_features as sf


def test_reference_exemptions():
    assert sf.reference_skips_for_binding_validation(None) is False
    assert sf.reference_skips_for_binding_validation("default.related_lookup") is True
    assert sf.reference_skips_for_binding_validation("default.transform_u") is False

