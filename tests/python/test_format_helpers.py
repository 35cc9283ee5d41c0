"""The plain-valued functions and constants of the formatting-hook module, as Python sees them."""

from lumora._engine.components.translator.format import helpers


def test_entity_suffix_and_generated_names():
    assert helpers._entity_type_suffix("ORDERS", lowercase_identifiers=True) == "#orders"
    assert helpers._entity_type_suffix(None, lowercase_identifiers=False) == ""
    assert helpers._is_unnamed_feature_name("UNNAMED_FIELD_1")
    assert not helpers._is_unnamed_feature_name("UNNAMED_OTHER")
    assert helpers._COMPARE_CHAIN_OP_SYMBOLS["NOT_EQUALS"] == "!="
