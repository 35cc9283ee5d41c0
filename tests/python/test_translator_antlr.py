"""The plain-value functions of the parser-output translation, from Python."""

from lumora._engine.components.translator import antlr


def test_generated_names_positions_and_clauses():
    feature = {"feature_name": "ID_Q7M2K9XA", "function": "ADD", "params": [], "start_line": 3}
    assert antlr._create_unnamed_name(feature, ["ID_Q7M2K9XA"], [feature]) == "ANONYMOUS_Q7M2K9"
    assert antlr._resolve_param_identity(["ID_1", "ID_2"], [{"feature_name": "ID_1", "value": "1"}]) == "[1,ID_2]"
    assert antlr.get_position_info_for_feature(feature) == {"meta": {"position_info": (3, None, None, None)}}
    assert antlr._site_query_clause({"as_name": True, "namespace": "_"}) == "WITH"
    alias = {"feature_used": "total", "namespace": "LU.X"}
    assert antlr._as_name_local_feature_name(alias, skip_namespace_resolution=False) == "LU.X.total"
    assert antlr._get_applicable_properties({"namespace_in": (None, None)}, {"namespace_in": "LU.G"}) == {
        "namespace_in": "LU.G"
    }
