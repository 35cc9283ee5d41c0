// The pipeline summaries on small artefact stores: the SQL de-duplication of the render
// context, the text blocks, the discovery and grouping of a pipeline's artefacts, and the
// stage layouts whose output depends on what earlier sections showed.
#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "pycompat/text.hpp"

namespace lumora::shared {
namespace {

using pycompat::Value;
constexpr SummaryRenderMode kPlain = SummaryRenderMode::PLAIN_TXT;
constexpr SummaryRenderMode kMd = SummaryRenderMode::FORMATTED_MD;

std::string joined(const SummaryLines& lines) { return pycompat::join("\n", lines); }

// The SQL as it is, whatever pretty-printer the engine installed.
struct NoPrettyPrinting {
  // Takes the installed printer out and leaves an empty function in its place. The destructor puts
  // it back even when a failed ASSERT ends the test early, so other tests in the process keep
  // their printer.
  NoPrettyPrinting() : saved(std::exchange(summary_services().pretty_print_duckdb_sql, nullptr)) {}
  ~NoPrettyPrinting() { summary_services().pretty_print_duckdb_sql = saved; }
  std::function<std::string(const std::string&)> saved;
};

// One Markdown context remembers SQL by role across calls, so the order of the calls matters: each
// expectation builds on what the earlier ones registered.
TEST(SummaryRenderContext, SameSqlIsShownOnceUnderItsFirstRole) {
  const NoPrettyPrinting as_written;
  SummaryRenderContext md(kMd);
  // The joined text also pins down the blank lines around the heading and shows that the SQL's
  // trailing newline is dropped.
  EXPECT_EQ(joined(md.render_sql("first", "SELECT 1\n", "H:")), "\nH:\n\n```sql\nSELECT 1\n```");
  // White space and reference comments do not count; letter case does.
  EXPECT_EQ(md.render_sql("second", "/* START_OF_QUERY reference: x */\n  SELECT   1 "),
            SummaryLines{"*(same SQL as **first** above)*"});
  // Four lines are a full block without a heading: a blank line, the opening fence, the SQL and
  // the closing fence. A back reference would have been a single line.
  EXPECT_EQ(md.render_sql("third", "select 1").size(), 4u);
  // Blank SQL gives the placeholder alone, without the heading passed in.
  EXPECT_EQ(md.render_sql("empty", "  ", "H:"), SummaryLines{"(empty)"});
  // A role stored again keeps its place and takes the new text.
  md.register_sql("first", "SELECT 2");
  md.register_sql("fourth", "SELECT 2");
  // "first" and "fourth" now hold the same text, and the role that was stored earlier wins.
  EXPECT_EQ(md.sql_reference("SELECT 2"), "first");
  // "first" no longer holds this text, and "third" holds it in lower case, which does not match.
  EXPECT_EQ(md.sql_reference("SELECT 1"), std::nullopt);
  // Nothing remains once the reference comment is removed, and empty SQL refers to no role.
  EXPECT_EQ(md.sql_reference("/* END_OF_QUERY reference: x */"), std::nullopt);

  SummaryRenderContext plain(kPlain);
  // Plain text never shortens: the second pass with the same role and SQL prints the same lines.
  // Text lines get four spaces, while a blank line stays empty.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(plain.render_sql("r", "SELECT 1\n\n  FROM t", "H:"),
              (SummaryLines{"H:", "    SELECT 1", "", "      FROM t"}));
  }
  EXPECT_EQ(plain.render_sql("r", ""), SummaryLines{"    (empty)"});
}

TEST(SummaryBlocks, TextNormalising) {
  // A leading class marker is cut off and the rest is left untouched, even a written-out \n.
  // Without the marker, a written-out \n becomes a real line break, also inside nested mappings
  // and lists. Values that are not text pass through unchanged.
  const struct {
    Value in;
    Value out;
  } unwrap[] = {
      {Value("<class 'int'>42"), Value("42")},
      {Value("<class 'str'>a\\nb"), Value("a\\nb")},
      {Value("a\\nb"), Value("a\nb")},
      {Value::dict({{"k", Value::list({Value("x\\ny")})}}),
       Value::dict({{"k", Value::list({Value("x\ny")})}})},
      {Value(7), Value(7)},
  };
  for (const auto& c : unwrap) EXPECT_EQ(unwrap_logged_value(c.in), c.out) << c.in.repr();

  // The length limit lies between 120 and 121 characters; a line break makes a text multi-line
  // however short it is.
  EXPECT_FALSE(is_multiline_text(Value(std::string(120, 'x'))));
  EXPECT_TRUE(is_multiline_text(Value(std::string(121, 'x'))));
  EXPECT_TRUE(is_multiline_text(Value("a\nb")));
  EXPECT_FALSE(is_multiline_text(Value(5)));

  // The keyword is matched as a whole word in either letter case, so WHILEX does not count. The
  // query that opens with WITH yields WHERE even though it contains WHILE.
  for (const auto& [query, keyword] :
       {std::pair{"SELECT a while b", "WHILE"}, std::pair{"WITH x SELECT a WHILE b", "WHERE"},
        std::pair{"SELECT a WHILEX b", "WHERE"}}) {
    EXPECT_EQ(omrel_where_keyword(query), keyword) << query;
  }
  // A reference comment may span several lines and goes together with the line break after it; an
  // ordinary comment stays.
  EXPECT_EQ(strip_sql_reference_comments("/*\nreference = a b\nmore\n*/\nSELECT 1 /* keep */"),
            "SELECT 1 /* keep */");
}

TEST(SummaryBlocks, PlainQueryBlocksBreakBeforeClauseWords) {
  // A one-line query is broken before `select` and `for`, but not before FORMAT, which merely
  // begins with the same letters. Letter case is kept, and both closing semicolons are dropped.
  EXPECT_EQ(format_query_block("with a := 1 select a for a := 2 FORMAT;;", kPlain),
            (SummaryLines{"    with a := 1", "    select a", "    for a := 2 FORMAT"}));
  // A query that already has line breaks keeps them: the two spaces before FROM are added to the
  // block's own four.
  EXPECT_EQ(format_query_block("SELECT a\n  FROM b", kPlain),
            (SummaryLines{"    SELECT a", "      FROM b"}));
  // Once the semicolons are gone nothing is left, so the placeholder appears, indented in plain
  // text only.
  EXPECT_EQ(format_query_block(" ; ", kPlain), SummaryLines{"    (empty)"});
  EXPECT_EQ(format_query_block(";", kMd), SummaryLines{"(empty)"});
}

TEST(SummaryBlocks, FieldsAndFragments) {
  // Zero is a value and is shown, and an empty list still gets its label. A null value gives no
  // line at all, nor does text over the 120-character limit.
  EXPECT_EQ(format_scalar_field("n", Value(0), kPlain), SummaryLines{"n : 0"});
  EXPECT_EQ(format_scalar_field("n", Value::list(), kMd), SummaryLines{"- **n**: "});
  EXPECT_TRUE(format_scalar_field("n", Value(), kPlain).empty());
  EXPECT_TRUE(format_scalar_field("n", Value(std::string(121, 'x')), kPlain).empty());

  SummaryRenderContext md(kMd);
  EXPECT_TRUE(format_sql_field("q", " ", kMd, &md).empty());
  // This call registers the SQL under "q", which the next expectation needs: there the same SQL,
  // apart from spacing, shrinks to one line that names "q".
  EXPECT_EQ(format_sql_field("q", "SELECT 1", kMd, &md).size(), 6u);
  EXPECT_EQ(format_sql_field("again", "SELECT  1", kMd, &md),
            SummaryLines{"- **again**: *(same SQL as **q** above)*"});
  // Markdown trims the fragments and puts them in one fence, numbered from 1 by SQL comments.
  EXPECT_EQ(
      format_sql_fragments("parts", {" a ", "b"}, kMd, &md),
      (SummaryLines{"", "**parts:**", "", "```sql", "-- parts[1]\na\n-- parts[2]\nb", "```"}));
  // Plain text does not trim: the fragment " a " keeps both its spaces after the eight of the
  // indent.
  EXPECT_EQ(format_sql_fragments("parts", {" a ", "b"}, kPlain),
            (SummaryLines{"parts:", "         a ", "        b"}));
  // A pair is written as name and type; an element that is not a pair is printed as it is.
  EXPECT_EQ(
      format_outputs(Value::list({Value::tuple({Value("N"), Value("BIGINT")}), Value(3)}), kMd),
      (SummaryLines{"- `N` \u2192 `BIGINT`", "- 3"}));
  EXPECT_EQ(format_outputs(Value(), kPlain), SummaryLines{"    (none)"});
}

// --- discovery -------------------------------------------------------------------------------

TEST(PipelineDiscovery, ArtefactsAreOrderedAndGroupedByFeature) {
  // The cut-off ending has eight lower-case letters and digits. "abcdefgh" has no digit and
  // "Abc12345" has a capital, so both are taken as part of the name and stay.
  EXPECT_EQ(pipeline_artifact_base("extend_pipeline_entry_k3m9x2ab"), "extend_pipeline_entry");
  EXPECT_EQ(pipeline_artifact_base("extend_assembly_abcdefgh"), "extend_assembly_abcdefgh");
  EXPECT_EQ(pipeline_artifact_base("related_assembly_Abc12345"), "related_assembly_Abc12345");
  // The cut comes before the first dotted segment that starts with the prefix. Everything from
  // there on is the key, even where it contains another dot.
  EXPECT_EQ(
      parse_numbering_item("default.extend_with_aggregation.extend_assembly", "extend_"),
      (std::pair<std::string, std::string>{"default", "extend_with_aggregation.extend_assembly"}));
  EXPECT_EQ(parse_numbering_item("default.query_sql", "extend_"), std::nullopt);

  // The store is built so that the artefacts fall on both sides of the entries: one comes before
  // the first entry, one entry has no feature name, one is not a mapping, and one sits in a
  // different namespace.
  const Value store = Value::dict(
      {{"default",
        Value::dict({{"related_assembly", Value("early")},
                     {"related_pipeline_entry", Value::dict({{"feature_name", Value("A")}})},
                     {"related_inner_context", Value("<class 'str'>ctx")},
                     {"related_pipeline_entry_1abcdefg", Value::dict({{"feature_name", Value()}})},
                     {"related_assembly_2abcdefg", Value("dropped")},
                     {"related_pipeline_entry_3abcdefg", Value("not a mapping")}})},
       {"default.default", Value::dict({{"related_pipeline_entry", Value::dict()}})}});
  const IndexMapping mapping{{"default.related_assembly", "001"},
                             {"default.related_pipeline_entry", "002"},
                             {"default.related_inner_context", "003"},
                             {"default.related_pipeline_entry_1abcdefg", "004"},
                             {"default.related_assembly_2abcdefg", "005"},
                             {"default.related_pipeline_entry_3abcdefg", "0006"},
                             {"default.related_missing", "x"},
                             {"default.default.related_pipeline_entry", "007"}};
  // Six numbered artefacts belong to "default". "related_missing" has no value in the store and is
  // skipped, and the entry numbered 007 belongs to "default.default", which the filter does not
  // take as part of "default".
  const auto outputs = collect_pipeline_outputs(store, mapping, "related_", std::string("default"));
  ASSERT_EQ(outputs.size(), 6u);
  // Values are unwrapped while they are collected, so the class marker is already gone.
  EXPECT_EQ(outputs[2].value, Value("ctx"));
  // The order is the number itself, so the extra zero in "0006" makes no difference.
  EXPECT_EQ(outputs[5].order, 6);
  const auto groups = group_pipeline_outputs_by_feature(outputs, "related_pipeline_entry");
  // An entry opens a group. "early" comes before the first entry and joins none; group "A" holds
  // its entry and the inner context. The entry with a null feature name becomes "?" and holds just
  // itself: artefacts 005 and 0006 are in neither group.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].feature_name, "A");
  EXPECT_EQ(groups[0].outputs.size(), 2u);
  EXPECT_EQ(groups[1].feature_name, "?");
  EXPECT_EQ(groups[1].outputs.size(), 1u);
  // Without a namespace filter the entry of "default.default" is counted too, which makes seven.
  EXPECT_EQ(collect_pipeline_outputs(store, mapping, "related_", std::nullopt).size(), 7u);

  // This looks at the store alone: an empty entry without any numbering is enough.
  EXPECT_TRUE(namespace_has_related_pipeline_entry(store, "default.default"));
  EXPECT_FALSE(namespace_has_recurse_pipeline_entry(store, "default"));
  // The entry of "default.default" is not numbered under its own namespace: no document.
  EXPECT_EQ(generate_related_pipeline_summary_txt(store, {}, "default.default"), std::nullopt);
}

TEST(PipelineDiscovery, NamespaceRolesAndStageTitles) {
  // Each row pairs a classifier with a namespace. A segment that repeats its predecessor is
  // reported as a stack duplicate. Segments are compared as whole names, so "relatedness" is not
  // taken for a lookup, and step names such as `sf` are read out of the segment.
  const struct {
    std::string (*classify)(std::string_view);
    const char* ns;
    const char* role;
  } roles[] = {
      {classify_extend_debug_namespace, "a.extend_with_aggregation.extend_with_aggregation",
       "stack duplicate (inner fetch for EXTEND with aggregation)"},
      {classify_extend_debug_namespace, "default.default.x", "other pipeline segment"},
      {classify_related_debug_namespace, "a.related_lookup",
       "RELATED lookup inner query (fetch_sql_query)"},
      {classify_related_debug_namespace, "a.relatedness", "nested RELATED compile"},
      {classify_recurse_debug_namespace, "a.recurse_step_sql_s.recurse_step_sql_s",
       "stack duplicate (inner fetch for step features `recurse_step_sql_s`)"},
      {classify_recurse_debug_namespace, "a.recurse_step_sql_sf.recurse_sql_RESULT",
       "step `sf` subquery fetch (fetch_sql_query)"},
      {classify_recurse_debug_namespace, "default", "top-level user query orchestrator"},
  };
  for (const auto& c : roles) EXPECT_EQ(c.classify(c.ns), c.role) << c.ns;

  // The random ending is removed before the title is looked up. A key without a known title comes
  // back as it is, without the feature name.
  EXPECT_EQ(extend_stage_title("extend_pipeline_resolve_k3m9x2ab", Value("amount")),
            "RESOLVE \u2014 aggregation path and binding pairs \u2014 `amount`");
  EXPECT_EQ(extend_stage_title("extend_other", Value("amount")), "extend_other");
  // This title is found by the beginning of the key, and an empty feature name adds nothing to it.
  EXPECT_EQ(related_stage_title("related_pipeline_index_more", Value("")),
            "PIPELINE INDEX \u2014 artifact order for this feature");
  // The stage is the part between the fixed beginning and "_response"; a key without such an
  // ending is returned unchanged.
  EXPECT_EQ(recurse_stage_title("recurse_safe_query_traversal_body_response"),
            "safe_query_lu_helper RESPONSE \u2014 stage `traversal_body`");
  EXPECT_EQ(recurse_stage_title("recurse_safe_query_other"), "recurse_safe_query_other");
}

// --- documents -------------------------------------------------------------------------------

// Two EXTEND features fetch the same inner SQL: Markdown shows it once, for the first.
TEST(ExtendPipelineSummary, TwoFeaturesShareOneRenderContext) {
  // Both features get the same query_sql but different names, so only the SQL can be the reason
  // for a back reference.
  auto result = [](const char* feature) {
    return Value::dict(
        {{"feature_name", Value(feature)},
         {"reference", Value("inner")},
         {"query_outputs",
          Value::list({Value::dict({{"display", Value("a")}, {"type", Value("BIGINT")}})})},
         {"query_sql", Value("SELECT a FROM t")}});
  };
  const Value store = Value::dict(
      {{"default",
        Value::dict(
            {{"extend_pipeline_entry", Value::dict({{"feature_name", Value("W")}})},
             {"extend_fetch_sql_query_result", result("W")},
             {"extend_pipeline_entry_1aaaaaaa", Value::dict({{"feature_name", Value("V")}})},
             {"extend_fetch_sql_query_result_2aaaaaaa", result("V")},
             {"extend_fetch_sql_query_result_3aaaaaaa", result("dropped")}})}});
  // The numbers set the grouping: 1 and 2 belong to `W`, 3 and 4 to `V`. Number 5 repeats a kind
  // of artefact that `V` already has, and its text must not reach the document.
  const IndexMapping mapping{{"default.extend_pipeline_entry", "1"},
                             {"default.extend_fetch_sql_query_result", "2"},
                             {"default.extend_pipeline_entry_1aaaaaaa", "3"},
                             {"default.extend_fetch_sql_query_result_2aaaaaaa", "4"},
                             {"default.extend_fetch_sql_query_result_3aaaaaaa", "5"}};
  const std::string md = *generate_extend_pipeline_summary_formatted_md(store, mapping, "default");
  EXPECT_TRUE(
      md.starts_with("# EXTEND Pipeline Summary\n\n- **Namespace**: `default`\n"
                     "- **EXTEND features in this query**: 2\n  - `W`\n  - `V`\n"));
  EXPECT_NE(md.find("\n# EXTEND feature `V`\n"), std::string::npos);
  // A single fence proves that the context lives on from one feature to the next; a fresh one per
  // feature would give two.
  EXPECT_EQ(pycompat::count(md, "```sql"), 1);
  EXPECT_NE(md.find("*(same SQL as **fetch_sql_query (inner)** above)*"), std::string::npos);
  EXPECT_EQ(md.find("dropped"), std::string::npos);
  EXPECT_TRUE(md.ends_with("above)*\n"));

  const std::string txt = *generate_extend_pipeline_summary_txt(store, mapping, "default");
  EXPECT_TRUE(txt.starts_with("\n" + std::string(80, '=') + "\nEXTEND PIPELINE SUMMARY\n"));
  // The plain document prints the SQL under both features.
  EXPECT_EQ(pycompat::count(txt, "    SELECT a FROM t"), 2);
  EXPECT_NE(txt.find("    a : BIGINT\n"), std::string::npos);
}

TEST(ExtendPipelineSummary, FeatureReferencesAndValues) {
  const Value ref = Value::dict({{"display", Value("amount")}, {"internal", Value("AMOUNT_X")}});
  // The internal name is added only where it differs from the display name, and a missing display
  // name becomes "?". A plain string is used as it is.
  EXPECT_EQ(format_feature_ref(ref, kPlain), "amount [internal=AMOUNT_X]");
  EXPECT_EQ(format_feature_ref(ref, kMd), "`amount` (internal: `AMOUNT_X`)");
  EXPECT_EQ(
      format_feature_ref(Value::dict({{"display", Value("a")}, {"internal", Value("a")}}), kMd),
      "`a`");
  EXPECT_EQ(format_feature_ref(Value::dict({{"internal", Value("X")}}), kPlain), "? [internal=X]");
  EXPECT_EQ(format_feature_ref(Value("plain"), kMd), "plain");
  EXPECT_EQ(format_feature_ref_list(Value(), kPlain), "(none)");
  // A pair without its counterpart shows "?", and an element that is not a mapping is skipped. If
  // nothing usable is left, the result is "(none)".
  EXPECT_EQ(
      render_binding_pairs(Value::list({Value::dict({{"field", Value("k")}}), Value(1)}), kMd),
      "k \u2192 `?`");
  EXPECT_EQ(render_binding_pairs(Value::list({Value(1)}), kMd), "(none)");
  EXPECT_EQ(
      render_catalog(Value::list({Value::dict({{"display", Value("f")}})}), kPlain),
      (SummaryLines{"    f", "        function : ?", "        feature_type : ?", "        {}"}));
  // Attributes come out in a fixed order, not that of the mapping: `select` precedes `limit`
  // although it was added later. Zero is kept, while the 121-character `where` and the unknown
  // `other` have no line.
  EXPECT_EQ(render_query_attributes(Value::dict({{"limit", Value(0)},
                                                 {"where", Value(std::string(121, 'x'))},
                                                 {"select", Value::list()},
                                                 {"other", Value(1)}}),
                                    kPlain),
            (SummaryLines{"select : (none)", "limit : 0"}));
  // A non-empty list becomes an indented JSON block with non-ASCII letters escaped.
  EXPECT_EQ(render_query_attributes(Value::dict({{"group_by", Value::list({Value("é")})}}), kPlain),
            (SummaryLines{"group_by:", "    [", "      \"\\u00e9\"", "    ]"}));
}

TEST(RelatedPipelineSummary, AssemblyRefersToTheFetchedSql) {
  SummaryRenderContext md(kMd);
  // The returned lines are not needed; the call is made to register the fetched SQL in `md`.
  // Without it the assembly below would print the body in full.
  render_related_output_section("related_fetch_sql_query_result",
                                Value::dict({{"reference", Value("related_lookup")},
                                             {"query_sql", Value("SELECT k FROM t")}}),
                                kMd, &md);
  // The body differs from the fetched SQL only by a line break, so it counts as the same. The zero
  // indent is shown, and the empty join mapping leaves its label without a value.
  const SummaryLines assembly =
      render_related_output_section("related_assembly_k3m9x2ab",
                                    Value::dict({{"sub_name", Value("sub")},
                                                 {"sub_body", Value("SELECT k\nFROM t")},
                                                 {"sub_body_cte_indent", Value(0)},
                                                 {"join_on", Value::dict()}}),
                                    kMd, &md, Value("T"));
  // Element 0 is the blank line before the heading. The heading is looked up without the random
  // ending and closes with the feature name passed in.
  EXPECT_EQ(assembly[1], "## ASSEMBLY \u2014 sub-CTE + outer SELECT / LEFT JOIN \u2014 `T`");
  const std::string text = joined(assembly);
  EXPECT_NE(text.find("- **sub_body_cte_indent**: 0\n- **LEFT JOIN ON**: \n\n"
                      "Sub-CTE `sub` body: *(same SQL as **fetch_sql_query (related_lookup)** "
                      "above)*\n(empty)"),
            std::string::npos)
      << text;
  // Without the earlier section the body is shown.
  EXPECT_NE(joined(render_related_output_section(
                       "related_assembly", Value::dict({{"sub_body", Value("SELECT 1")}}), kPlain))
                .find("Sub-CTE `None` body:\n    SELECT 1"),
            std::string::npos);
  // A value that is not a mapping is printed whole, on one line.
  EXPECT_EQ(render_related_output_section("related_pipeline_final", Value::list({Value(1)}), kPlain)
                .back(),
            "[1]");
}

// The calls share one Markdown context and must run in this order: a section shortens itself only
// when an earlier one has already shown the same text.
TEST(RecursePipelineSummary, CompactSectionsReferToWhatWasShown) {
  SummaryRenderContext md(kMd);
  // For these two artefacts Markdown gives no lines at all, not even a heading.
  EXPECT_TRUE(render_recurse_output_section("recurse_fetch_step_features", Value::dict(), kMd, &md)
                  .empty());
  EXPECT_TRUE(render_recurse_output_section("recurse_transform_traversal_assembly_inputs",
                                            Value::dict(), kMd, &md)
                  .empty());
  // Called to record the inner query; the request that follows refers back to it. The spaces
  // around the query do not prevent the match.
  render_recurse_output_section(
      "recurse_inner_omrel_traversal_body",
      Value::dict({{"omrel_query", Value(" SELECT 1 AS n ")}, {"has_while", Value(false)}}), kMd,
      &md);
  const SummaryLines request =
      render_recurse_output_section("recurse_safe_query_traversal_body_request",
                                    Value::dict({{"omrel_query", Value("SELECT 1 AS n")},
                                                 {"extra", Value::dict({{"k", Value(1)}})}}),
                                    kMd, &md);
  EXPECT_EQ(request.back(), "Omrel: *(see INNER OMREL above)*");
  // The request did carry an `extra` mapping, so its absence shows that Markdown leaves that block
  // out.
  EXPECT_EQ(joined(request).find("extra:"), std::string::npos);
  // The two sides differ only in white space, which counts as unchanged, so one sentence replaces
  // both SQL blocks.
  const SummaryLines strip = render_recurse_output_section(
      "recurse_transform_traversal_body_strip_wrapper",
      Value::dict({{"before", Value("SELECT  1")}, {"after", Value("SELECT 1\n")}}), kMd, &md);
  EXPECT_EQ(
      strip,
      (SummaryLines{
          "", "## TRANSFORM \u2014 traversal_body_strip_wrapper", "",
          "Wrapper strip left SQL unchanged *(omitted \u2014 see body compile SQL above)*."}));
  // This records the main body under the role "final registered body", which the last section
  // names instead of repeating the SQL.
  render_recurse_output_section("recurse_transform_traversal_outer_wrapper",
                                Value::dict({{"main_body", Value("SELECT body")}}), kMd, &md);
  EXPECT_EQ(
      render_recurse_output_section("recurse_pipeline_final",
                                    Value::dict({{"main_body", Value("SELECT  body")}}), kMd, &md)
          .back(),
      "- **main_body**: *(same SQL as **final registered body** above)*");

  // Plain text shows everything: the request's extra block and query, both sides of a strip.
  const std::string plain = joined(render_recurse_output_section(
      "recurse_safe_query_x_request",
      Value::dict({{"omrel_query", Value("SELECT 1 AS n")},
                   {"extra", Value::dict({{"k", Value::list({Value(1)})}})}}),
      kPlain));
  // `options` is printed as an empty list although the request did not contain it.
  EXPECT_NE(plain.find("options : []\n\nextra:\nk : 1\n\nOmrel:\n    SELECT 1 AS n"),
            std::string::npos)
      << plain;
  EXPECT_EQ(
      render_recurse_output_section("recurse_pipeline_index", Value::list({Value("a")}), kPlain)
          .back(),
      "    - a");
}

}  // namespace
}  // namespace lumora::shared
