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


def test_an_extend_on_over_a_row_of_group_aggregates_is_typed_by_its_group_keys(local_caller):
    # The EXTEND as written is typed before the rewrite that replaces it, and the generated
    # EXTEND after it: both inner queries join by the GROUP BY key G of the row's aggregate,
    # where the first one grouped by the input K below the aggregate.
    import lumora._engine.components.orchestrator as orch
    from lumora._engine.components.actions import utils as action_utils
    from lumora._engine.shared.backend_profile import SqlEmitter
    from lumora._engine.shared.enums import LanguageEnum

    query = (
        "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), G := K % 2, MX := MAX(K) GROUP BY G, "
        "RW := ROW(MX AS m), X := EXTEND(RW WITH COUNT(*) AS n ON V <= BASE[m]), N := X[n] "
        "SELECT G, N FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4, 5)), "
        "NESTED V := BIND_VALUES(ARRAY(1, 2, 3, 5)) ORDER BY G"
    )
    response = orch.query_lu_helper(
        query=query, language=LanguageEnum.DUCKDB, emitter=SqlEmitter.SQLGLOT,
        reference="default", debug="debug",
    )
    data = response["data"]
    texts = [
        value["query_text"] for key, value in data.items()
        if key.startswith("default.extend_on_inference_") and "query_text" in value
    ]
    assert len(texts) == 2
    assert texts[0] == texts[1] and "GROUP BY G AS N" in texts[0], texts[0]
    rows = action_utils.query_duckdb_local(data["default"]["query_sql"])
    assert [(r["G"], r["N"]) for r in rows] == [(0, 3), (1, 4)]
