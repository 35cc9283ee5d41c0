"""The feature graph's vocabulary as the outer layer reaches it."""

from lumora._engine.components.translator import feature_graph as fg


def test_enumerations_show_their_lower_case_texts():
    assert fg.FeatureOrigin.REGISTRY.value == "registry"
    assert fg.LiteralKind.LITERAL_COMPUTED.value == "computed"
    assert [m.value for m in fg.LiteralEdgeKind] == ["variant", "macro", "catalog", "related_add", "value_ref"]
    assert fg.PipelineMode("persistence") is fg.PipelineMode.PERSISTENCE


def test_function_tables_and_synthetic_names():
    assert len(fg._SOURCE_FUNCTIONS) == 15 and "EXTERNAL_COLUMNS" in fg._SOURCE_MAPPING_FUNCTIONS
    assert fg._BINDING_FUNCTIONS == frozenset(
        {"BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"}
    )
    assert fg._SYNTHETIC_NAME_PREFIXES[4] == "SOURCE_IMPORT"
    assert fg._looks_synthetic("SOURCE_IMPORTX") and not fg._looks_synthetic("unnamed_1")
