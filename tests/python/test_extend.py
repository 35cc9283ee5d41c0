"""The EXTEND rewrite's and stage compiler's plain-value parts from Python."""

from lumora._engine.components.translator.query_sql import extend
from lumora._engine.components.translator.rewrites import bind_key_types, rewrite_features_extend


def test_entity_families_match_by_the_text_before_the_last_dot():
    assert bind_key_types.entity_family("A.B.C") == "A.B"
    assert bind_key_types.entity_annotation_families_match("A", "A.B")
    assert not bind_key_types.entity_annotation_families_match("a.x", "A.y")
    assert bind_key_types.entity_annotation_families_match(None, "X")


def test_generated_names_depend_on_the_base_alone():
    name = rewrite_features_extend.extend_generated_name("ORDERS")
    assert name.startswith("EXTEND_") and len(name) == len("EXTEND_") + 8
    assert name == rewrite_features_extend.extend_generated_name("ORDERS")
    assert rewrite_features_extend.extend_generated_name(("ORDERS", "X")) != name
    assert rewrite_features_extend.feature_to_feature_ref("NAME").startswith("FEATURE_OR_FIELD_")


def test_stage_helpers():
    assert len(extend._extend_col_suffix("W")) == 8
    assert extend._extend_on_unescape_opaque_text("x = ''a''") == "x = 'a'"
    assert extend.pass_through_features_excluding_added_overlap(["a", "b", "a"], ["b"]) == ["a", "a"]
