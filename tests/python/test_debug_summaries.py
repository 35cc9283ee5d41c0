"""The debug summaries under their module paths, on a small recorded artefact store."""

import pytest

from lumora._engine.shared import extend_pipeline_summary as extend
from lumora._engine.shared import recurse_pipeline_summary as recurse
from lumora._engine.shared import related_pipeline_summary as related
from lumora._engine.shared.summaries import rewrite, temporal

STORE = {
    "default": {
        "related_pipeline_entry": {"feature_name": "T", "mode": "lookup"},
        "related_fetch_sql_query_result": {"reference": "inner", "query_sql": "SELECT 1"},
        "inference_rounds": [{"phase": "layering", "layer_count": 1}],
    }
}
NUMBERING = {"default.related_pipeline_entry": "001", "default.related_fetch_sql_query_result": "002"}


def test_pipeline_summaries_answer_a_document_or_none():
    assert related.namespace_has_related_pipeline_entry(STORE, "default")
    md = related.generate_related_pipeline_summary_formatted_md(STORE, NUMBERING, namespace="default")
    assert md.startswith("# RELATED Pipeline Summary\n\n- **Namespace**: `default`\n")
    assert md.endswith("```\n")
    assert related.generate_related_pipeline_summary_txt(STORE, {}, namespace="default") is None
    assert not extend.namespace_has_extend_pipeline_entry(STORE, "default")
    assert recurse.generate_recurse_pipeline_summary_txt(STORE, NUMBERING, namespace="default") is None
    assert recurse.unwrap_logged_value({"a": ["<class 'int'>5", "x\\ny"]}) == {"a": ["5", "x\ny"]}
    with pytest.raises(TypeError):
        related.generate_related_pipeline_summary_txt(STORE, NUMBERING, "default")


def test_temporal_logs_and_rewrite_summary(tmp_path):
    assert temporal.generate_closure_evolution_md(STORE, "default").endswith("(no closure recomputations recorded)\n")
    temporal.write_temporal_summaries(STORE, namespace="default", summary_dir=str(tmp_path / "t"))
    assert sorted(p.name for p in (tmp_path / "t").iterdir()) == ["_inference_rounds.md"]
    assert (tmp_path / "t" / "_inference_rounds.md").read_text().startswith("# Inference rounds\n\nScope: `default`\n")
    rewrite.write_rewrite_summary(STORE, "default", str(tmp_path / "r"))
    assert not (tmp_path / "r").exists()
