"""The debug documents of development mode as the outer layer reaches them."""

from lumora._engine.shared.debug import feature_intake, resolver
from lumora._engine.shared.summaries import compile_tree, load_trace_summary, story


def test_pages_from_plain_output_data():
    assert compile_tree.generate_compile_tree_md({"default": ["a"], "default.x.y": []}) == (
        "# Compilation tree\n\nDerived from `step_index` artifact order.\n\n"
        "- **default** (1 artifacts)\n    - **default.x.y** (0 artifacts)\n      - reference tail: `y`\n"
    )
    data = {"default": {"feature_intake__trace": [{"event": "extend_deps_slice", "anchor": "W"}]}}
    assert "  - anchor: ``W``\n" in load_trace_summary.generate_load_trace_summary_md(data)
    assert feature_intake.trace_entries_for_lookup(data, "default", "W") == []
    assert story.generate_story_md({}, request_dir_label="r").startswith("# Debug story\n\n- **Request log**: `r`")
    assert resolver.resolve({}, "default", "UNNAMED_X", markdown=False) == "UNNAMED_X"
    assert resolver.glossary_markdown({}, "default").endswith("(no UNNAMED features in this scope)\n")
