// The debug documents built from the output data: the feature name resolver and the
// glossary, the feature load trace, the request-wide diagnostics, the compilation tree,
// the EXPLAIN summary, the story and the pipeline summary writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/debug/flush.hpp"
#include "lumora/_engine/shared/debug/resolver.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/summaries/closure_setup_report.hpp"
#include "lumora/_engine/shared/summaries/compile_tree.hpp"
#include "lumora/_engine/shared/summaries/explain.hpp"
#include "lumora/_engine/shared/summaries/external_function_skips.hpp"
#include "lumora/_engine/shared/summaries/input_unrewritten.hpp"
#include "lumora/_engine/shared/summaries/load_trace_summary.hpp"
#include "lumora/_engine/shared/summaries/pipelines.hpp"
#include "lumora/_engine/shared/summaries/registry_feature_missing.hpp"
#include "lumora/_engine/shared/summaries/story.hpp"

namespace lumora::shared::summaries {
namespace {

namespace fs = std::filesystem;
using pycompat::Value;

Value names(std::initializer_list<const char*> items) {
  std::vector<Value> out;
  for (const char* item : items) out.emplace_back(item);
  return Value::list(std::move(out));
}

// A snapshot of a feature set as the steps record it, with the given feature names.
Value snapshot(std::initializer_list<const char*> features) {
  // The feature values are empty mappings because these tests depend on the names alone.
  Value dict = Value::dict();
  for (const char* name : features) dict.as_dict().set(Value(name), Value::dict());
  return Value::dict({{"features", dict}, {"final_nodes", Value::list()}});
}

// Binary mode keeps line endings as they are on disk, so pages can be compared byte for byte. A
// file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Labels as the translator gives them: a generated name of the snapshot reads as
// "f(<suffix>)".
class SummariesTest : public ::testing::Test {
 protected:
  // Replaces the process-wide label factory with a predictable one and gives each test an empty
  // directory. The context is reset first so that output recorded by an earlier test cannot appear
  // in this one.
  void SetUp() override {
    reset_context_vars();
    saved_ = feature_label_source_factory();
    feature_label_source_factory() = [](const Value& snapshot) {
      // The features are held by value in the closure, because the returned FeatureLabelSource may
      // be called after the snapshot argument is gone.
      const Value features = *snapshot.as_dict().find("features");
      auto display = [features](std::string_view name) {
        // A name gets a label only if it has the prefix and is a key of the snapshot. "UNNAMED_"
        // has 8 characters, so substr(8) turns UNNAMED_A into A and the label into f(A). Other
        // names are returned unchanged.
        const bool labelled = name.starts_with("UNNAMED_") && features.as_dict().find(name);
        return labelled ? "f(" + std::string(name.substr(8)) + ")" : std::string(name);
      };
      return FeatureLabelSource{display, [display](std::string_view name) {
                                  return "unnamed feature defined with " + display(name);
                                }};
    };
    // The process id and the test name keep test runs in parallel processes out of each other's
    // directories.
    dir_ = fs::path(::testing::TempDir()) /
           ("summaries_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Puts the saved factory back, since it would otherwise stay in force for other tests in the
  // process.
  void TearDown() override {
    feature_label_source_factory() = saved_;
    reset_context_vars();
    fs::remove_all(dir_);
  }
  // The factory found in SetUp(), kept for TearDown().
  FeatureLabelSourceFactory saved_;
  fs::path dir_;
};

TEST_F(SummariesTest, ResolverNamesGeneratedFeaturesByTheirLabels) {
  // The generated names are given out of order on purpose of the glossary check below: B comes
  // before A here, while the table lists A first and leaves out REVENUE.
  const FeatureNameResolver r(snapshot({"UNNAMED_B", "REVENUE", "UNNAMED_A"}));
  EXPECT_EQ(r.resolve("REVENUE"), "`REVENUE`");
  EXPECT_EQ(r.resolve("UNNAMED_A"), "`f(A)` (internal: `UNNAMED_A`)");
  // Passing false drops the backticks and keeps the label and the internal name, which is the form
  // used inside running text.
  EXPECT_EQ(r.resolve("UNNAMED_A", false), "f(A) (internal: UNNAMED_A)");
  EXPECT_EQ(r.glossary_markdown(),
            "# Feature glossary\n\n| Internal name | Display | Formula |\n|---|---|---|\n"
            "| `UNNAMED_A` | `f(A)` | unnamed feature defined with f(A) |\n"
            "| `UNNAMED_B` | `f(B)` | unnamed feature defined with f(B) |\n");
  // Plain substring replacement, entry after entry: a longer name is replaced inside too.
  EXPECT_EQ(
      r.annotate_summary_text("UNNAMED_A and UNNAMED_AB, UNNAMED_B"),
      "f(A) (internal: UNNAMED_A) and f(A) (internal: UNNAMED_A)B, f(B) (internal: UNNAMED_B)");

  // A null snapshot gives a resolver that knows no generated names, so each name resolves to
  // itself and text is left alone. The glossary then has the same wording as for a snapshot that
  // holds plain names only.
  const FeatureNameResolver none{Value()};
  EXPECT_EQ(none.resolve("UNNAMED_A"), "`UNNAMED_A`");
  EXPECT_EQ(none.annotate_summary_text("UNNAMED_A"), "UNNAMED_A");
  EXPECT_EQ(none.glossary_markdown(),
            "# Feature glossary\n\n(no UNNAMED features in this scope)\n");
  EXPECT_EQ(FeatureNameResolver(snapshot({"A"})).glossary_markdown(), none.glossary_markdown());
}

TEST_F(SummariesTest, ResolverPicksTheSnapshotOfTheNamespace) {
  // The two snapshots share no name, so the way UNNAMED_P resolves tells which one was picked: a
  // label means preferred, the bare name means other or no snapshot.
  const Value preferred = snapshot({"UNNAMED_P"});
  const Value other = snapshot({"UNNAMED_O"});
  struct Case {
    const char* label;
    Value ns;
    std::string resolved;  // of UNNAMED_P
  } cases[] = {
      {"preferred key before the others",
       Value::dict({{"local_features_base", other}, {"specific_final", preferred}}),
       "`f(P)` (internal: `UNNAMED_P`)"},
      {"a preferred key holding no snapshot is passed over",
       Value::dict({{"specific_final", Value("x")}, {"local_features_parsing", preferred}}),
       "`f(P)` (internal: `UNNAMED_P`)"},
      {"else the first snapshot of the namespace",
       Value::dict({{"a", Value(1)}, {"b", other}, {"c", preferred}}), "`UNNAMED_P`"},
      {"a namespace that is no mapping", Value::list(), "`UNNAMED_P`"},
  };
  // In the third case neither "b" nor "c" is a preferred key, so "b" wins by its place in the
  // namespace, after "a" is passed over for holding a number.
  for (const Case& c : cases) {
    const Value store = Value::dict({{"default", c.ns}});
    EXPECT_EQ(build_resolver_from_output_dict(store, "default").resolve("UNNAMED_P"), c.resolved)
        << c.label;
  }
  // A missing namespace yields an empty resolver, but a store that is not a mapping at all raises.
  // Callers have to be ready for that.
  EXPECT_FALSE(build_resolver_from_output_dict(Value::dict(), "absent").has_local_features());
  EXPECT_THROW(build_resolver_from_output_dict(Value::list(), "default"), std::exception);
}

TEST_F(SummariesTest, LoadTraceRecordsAndLookup) {
  current_context().debug_mode = true;
  set_output_data_stack("default");
  // The record goes to the namespace on top of the output data stack, here "default". The next
  // push makes it "default.inner", with the names joined by a dot.
  record_load_features({"A", "B"}, {"A"}, {"B"}, {}, 2, "build");
  set_output_data_stack("inner");
  record_extend_deps_slice("W", {"A"}, {}, {"A", "UNNAMED_X"}, {"UNNAMED_X"});
  // After the pop the custom event lands in "default" again, which is why that trace holds two
  // entries and the inner one is looked up separately.
  pop_output_data_stack();
  append_load_trace_summary(Value::dict({{"event", "custom"}, {"reference", ""}}));
  const Value store = get_output_data();
  const Value& trace = *store.as_dict().find("default")->as_dict().find(kFeatureIntakeTraceKey);
  ASSERT_EQ(trace.as_list().size(), 2u);
  EXPECT_EQ(
      trace.as_list()[0].repr(),
      "{'event': 'load_features', 'caller': 'build', 'requested': ['A', 'B'], 'loaded': ['A'], "
      "'skipped_already_present': ['B'], 'skipped_unnamed': [], 'keys_after': 2, 'reference': "
      "'default'}");
  // A reference of the entry's own, even an empty one, is kept.
  EXPECT_EQ(trace.as_list()[1].repr(), "{'event': 'custom', 'reference': ''}");
  const Value& nested =
      *store.as_dict().find("default.inner")->as_dict().find(kFeatureIntakeTraceKey);
  // An entry without a reference of its own receives the full dotted path of its namespace, not
  // just the last name.
  EXPECT_EQ(nested.as_list()[0].as_dict().find("reference")->repr(), "'default.inner'");

  // The lookup: requested, loaded, pending, result and unnamed keys and expansion rows
  // match, exactly; skipped names and anchors do not; the last 8 matches are kept.
  std::vector<Value> events;
  // These ten events match through "pending". Together with the "expanded" event below they make
  // 11 matches, of which the last 8 are kept: events 3 to 9 and the expanded one.
  for (int i = 0; i < 10; ++i)
    events.push_back(Value::dict({{"event", i}, {"pending", names({"X"})}}));
  events.push_back(Value::dict({{"skipped_already_present", names({"X"})}, {"anchor", "X"}}));
  // The match comes from the row whose parent is X, and the plain string beside it must not break
  // the search.
  events.push_back(
      Value::dict({{"expanded", Value::list({Value("X"), Value::dict({{"parent", "X"}})})}}));
  events.push_back(Value("not an event"));
  const Value lookup_store =
      Value::dict({{"ns", Value::dict({{kFeatureIntakeTraceKey, Value::list(events)}})}});
  const std::vector<Value> found = trace_entries_for_lookup(lookup_store, "ns", "X");
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found.front().as_dict().find("event")->repr(), "3");
  EXPECT_TRUE(found.back().as_dict().find("expanded"));
  // The comparison is case-sensitive, and a namespace that does not exist gives an empty list
  // instead of an error.
  EXPECT_TRUE(trace_entries_for_lookup(lookup_store, "ns", "x").empty());
  EXPECT_TRUE(trace_entries_for_lookup(lookup_store, "absent", "X").empty());
}

TEST_F(SummariesTest, LoadTraceSummaryPage) {
  // Thirteen names are one more than the page shows, so it prints R1 to R12 and then "1 more".
  std::vector<Value> requested;
  for (int i = 1; i <= 13; ++i) requested.emplace_back("R" + std::to_string(i));
  std::vector<Value> expanded;
  // Rows 2 and 5 are plain text and cannot be printed. The limit of ten rows is applied before
  // they are dropped, so rows 1 to 10 give eight lines, and the remainder is 12 - 10 = 2.
  for (int i = 1; i <= 12; ++i) {
    if (i == 2 || i == 5) {
      expanded.emplace_back("text");
    } else {
      expanded.push_back(
          Value::dict({{"unnamed", "UNNAMED_" + std::to_string(i)}, {"parent", "P"}}));
    }
  }
  // Each entry covers another way a field can be empty. An empty "loaded" list or caller prints
  // nothing, while an empty "pending" list and a keys_after of 0 do get a line. Nine skipped names
  // are cut to eight without a note. A null event reads as None, a missing one as a question mark,
  // and the plain string at the end is dropped.
  const Value trace = Value::list({
      Value::dict({{"event", "load_features"},
                   {"caller", "build"},
                   {"reference", "main"},
                   {"requested", Value::list(requested)},
                   {"loaded", Value::list()},
                   {"skipped_already_present",
                    names({"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9"})},
                   {"keys_after", 0}}),
      Value::dict({{"event", "load_unnamed_features"},
                   {"caller", ""},
                   {"expanded", Value::list(expanded)},
                   {"keys_before", 3},
                   {"keys_after", 5}}),
      Value::dict(
          {{"event", "preload_registry_deps"}, {"iteration", 0}, {"pending", Value::list()}}),
      Value::dict({{"event", "related_inner_local_features"}, {"result_keys", names({"A", "B"})}}),
      Value::dict({{"event", "extend_deps_slice"},
                   {"anchor", "W"},
                   {"result_keys", Value::list()},
                   {"unnamed_keys", Value::list()}}),
      Value::dict({{"event", Value()}}),
      Value::dict(),
      Value("dropped"),
  });
  // The "metadata" entry gets no section although it holds the same trace, and neither does an
  // empty trace. A trace with entries but no mapping among them, as in "texts", still gets its
  // heading.
  const Value store =
      Value::dict({{"metadata", Value::dict({{kFeatureIntakeTraceKey, trace}})},
                   {"default", Value::dict({{kFeatureIntakeTraceKey, trace}})},
                   {"empty", Value::dict({{kFeatureIntakeTraceKey, Value::list()}})},
                   {"texts", Value::dict({{kFeatureIntakeTraceKey, names({"x"})}})}});
  EXPECT_EQ(generate_load_trace_summary_md(store),
            "# Feature load trace\n\n"
            "Append log of `load_features`, `load_unnamed_features`, nested preload, and EXTEND "
            "dependency slices.\n"
            "Use to confirm whether a name was requested, loaded, or expanded from "
            "`unnamed_dependencies`.\n\n"
            "## Scope: `default`\n"
            "- **load_features** (`build`) @ `main`\n"
            "  - requested (13): `R1`, `R2`, `R3`, `R4`, `R5`, `R6`, `R7`, `R8`, `R9`, `R10`, "
            "`R11`, `R12`\n"
            "  - \u2026 and 1 more\n"
            "  - skipped (already present): `S1`, `S2`, `S3`, `S4`, `S5`, `S6`, `S7`, `S8`\n"
            "  - keys_after: 0\n"
            "- **load_unnamed_features**\n"
            "  - expand ``UNNAMED_1`` from ``P``\n"
            "  - expand ``UNNAMED_3`` from ``P``\n"
            "  - expand ``UNNAMED_4`` from ``P``\n"
            "  - expand ``UNNAMED_6`` from ``P``\n"
            "  - expand ``UNNAMED_7`` from ``P``\n"
            "  - expand ``UNNAMED_8`` from ``P``\n"
            "  - expand ``UNNAMED_9`` from ``P``\n"
            "  - expand ``UNNAMED_10`` from ``P``\n"
            "  - \u2026 and 2 more expansions\n"
            "  - keys: 3 \u2192 5\n"
            "- **preload_registry_deps**\n"
            "  - iteration: 0\n"
            "  - pending (0): \n"
            "- **related_inner_local_features**\n"
            "  - RELATED ``?`` mode=?\n"
            "  - result_keys (2 total)\n"
            "- **extend_deps_slice**\n"
            "  - anchor: ``W``\n"
            "  - result_keys (0): \n"
            "- **None**\n"
            "- **?**\n"
            "\n"
            "## Scope: `texts`\n"
            "\n"
            "## What to read next\n\n"
            "1. If lookup is UNNAMED \u2014 check `load_unnamed_features` / `extend_deps_slice` "
            "for parent expansion.\n"
            "2. If lookup is qualified LU.* \u2014 check `preload_registry_deps` pending vs "
            "`load_features` loaded.\n"
            "3. `_registry_feature_missing_diagnostic.md` \u2014 includes matching trace entries "
            "when present.\n");
  // Without a trace the result is an empty string and not a page with a bare heading. The writers
  // rely on this to decide whether there is a file to write.
  EXPECT_EQ(generate_load_trace_summary_md(Value::dict({{"default", Value::dict()}})), "");
}

TEST_F(SummariesTest, RegistryFeatureMissingPage) {
  // One key more than the 20 that are listed, so the page has to end with "1 more".
  std::vector<Value> keys;
  for (int i = 1; i <= 21; ++i) keys.emplace_back("K" + std::to_string(i));
  // Present but null and absent are told apart: the null reference prints None here, while the
  // record of "other" has no reference and shows its namespace. The empty bare_suffix gets no
  // line. Headline counts include items that are not printed, so the inner scope hits count as 2
  // although the plain string is skipped.
  const Value record = Value::dict({
      {"lookup_name", "LU.UNNAMED_X"},
      {"reference", Value()},
      {"bare_suffix", ""},
      {"registry_hit_qualified", false},
      {"available_features", names({"A", "UNNAMED_Y"})},
      {"local_feature_keys", Value::list(keys)},
      {"fetch_sql_query__registry_deps", Value::dict({{"final_nodes", names({"A"})}})},
      {"inner_scope_hits",
       Value::list(
           {Value::dict({{"namespace", "n"}, {"artifact", "a"}, {"lookup_in_inner_keys", true}}),
            Value("skipped")})},
      {"load_trace_summary",
       Value::list({Value::dict({{"event", "load_unnamed_features"},
                                 {"caller", "c"},
                                 {"loaded", names({"1", "2", "3", "4", "5"})},
                                 {"expanded",
                                  Value::list({Value(0), Value::dict({{"unnamed", "UNNAMED_Y"}}),
                                               Value::dict(), Value::dict()})},
                                 {"unnamed_keys", names({"u", "v"})}}),
                    Value::dict({{"caller", ""}})})},
      {"likely_causes", Value::list({Value("not persisted"), Value(3)})},
  });
  // The snapshot lies in the same namespace as the record, which lets UNNAMED_Y be shown as f(Y).
  // An empty record still gets a section, filled with placeholders, but a record that is not a
  // mapping gets none.
  const Value store = Value::dict(
      {{"default", Value::dict({{"local_features_base", snapshot({"UNNAMED_Y"})},
                                {"registry_feature_missing_diagnostic", record}})},
       {"other", Value::dict({{"registry_feature_missing_diagnostic", Value::dict()}})},
       {"list", Value::dict({{"registry_feature_missing_diagnostic", Value::list()}})}});
  // The trace entries are shortened further than on the trace page. Of five loaded names four
  // appear. Of the four expansion rows the first three are considered, and as the number 0 among
  // them is skipped, two are printed.
  EXPECT_EQ(
      generate_registry_feature_missing_diagnostic_md(store),
      "# Registry feature not found diagnostic\n\n"
      "Triggered by `UE/REGISTRY-FEATURE-NOT-FOUND` during feature resolution.\n\n"
      "## Scope: `default`\n"
      "- reference: `None`\n"
      "- lookup: ``LU.UNNAMED_X``\n"
      "- registry_hit (qualified): `False`\n"
      "- registry_hit (bare): `None`\n"
      "- available (2): `A`, `f(Y)` (internal: `UNNAMED_Y`)\n"
      "- local_feature_keys (21): `K1`, `K2`, `K3`, `K4`, `K5`, `K6`, `K7`, `K8`, `K9`, `K10`, "
      "`K11`, `K12`, `K13`, `K14`, `K15`, `K16`, `K17`, `K18`, `K19`, `K20`\n"
      "  - \u2026 and 1 more\n"
      "- fetch final_nodes: ['`A`']\n"
      "- inner scope hits (2):\n"
      "  - `n.a` feature=`None` in_inner=True in_unnamed=None in_slice=None\n"
      "- matching feature_intake__trace entries (2):\n"
      "  - load_unnamed_features (c) loaded=`1`, `2`, `3`, `4` expand ``f(Y)` (internal: "
      "`UNNAMED_Y`)`\u2190``?`` "
      "expand ``?``\u2190``?`` unnamed_keys=2\n"
      "  - ?\n"
      "- likely causes:\n"
      "  - not persisted\n"
      "  - 3\n"
      "\n"
      "## Scope: `other`\n"
      "- reference: `other`\n"
      "- lookup: ``?``\n"
      "- registry_hit (qualified): `None`\n"
      "- registry_hit (bare): `None`\n"
      "\n"
      "## What to read next\n\n"
      "1. `_load_trace_summary.md` \u2014 was the lookup name requested, loaded, or expanded from "
      "unnamed deps?\n"
      "2. `fetch_sql_query__registry_deps.json` in the failing reference \u2014 entry keys vs "
      "final_nodes.\n"
      "3. `specific_at_entry` / `specific_after_compute_per_layer` in the same nested scope.\n"
      "4. Orchestrator `local_features_base` \u2014 persisted features present under qualified "
      "names.\n"
      "5. `debugging-with-logging.mdc` \u2014 hypothesis catalog H8 / H8b.\n");
}

TEST_F(SummariesTest, InputUnrewrittenPage) {
  // Surviving inputs keep their order and repetitions, so A is listed twice and the count is 3. In
  // the details the plain "x" and the number 1 are skipped, while an empty mapping still prints a
  // line with question marks.
  const Value record = Value::dict({
      {"surviving_inputs", names({"A", "UNNAMED_I", "A"})},
      {"surviving_details",
       Value::list(
           {Value::dict({{"name", "UNNAMED_I"},
                         {"tier", "unused"},
                         {"binders",
                          Value::list({Value("x"), Value::dict({{"name", "B"}, {"tier", "final"}}),
                                       Value::dict({{"in_structural_closure", true}})})}}),
            Value::dict(), Value(1)})},
      {"likely_causes", Value::list()},
      {"rewrite_tables__grouped_features", Value::list()},
      {"rewrite_tables__result", Value::dict()},
  });
  // An empty list of grouped features in "a.b" still prints the table rewrite lines, with None for
  // what the record does not give. In "c" the value is null and those lines are missing. The empty
  // details list in "c" keeps its "detail" heading, but the absent inputs leave no line.
  const Value store = Value::dict(
      {{"a.b", Value::dict({{"specific_final", snapshot({"UNNAMED_I"})},
                            {"input_unrewritten_diagnostic", record}})},
       {"c", Value::dict({{"input_unrewritten_diagnostic",
                           Value::dict({{"surviving_details", Value::list()},
                                        {"rewrite_tables__grouped_features", Value()}})}})}});
  EXPECT_EQ(
      generate_input_unrewritten_diagnostic_md(store),
      "# INPUT not rewritten diagnostic\n\n"
      "Triggered by `AE/INPUT-NOT-REWRITTEN` during nested fetch / table rewrite.\n\n"
      "## Scope: `a.b`\n"
      "- reference: `a.b`\n"
      "- surviving INPUTs (3): `A`, `f(I)` (internal: `UNNAMED_I`), `A`\n"
      "- detail:\n"
      "  - `f(I)` (internal: `UNNAMED_I`): tier `unused`\n"
      "    - binder `B`: tier `final`, in_structural_closure=None\n"
      "    - binder `?`: tier `?`, in_structural_closure=True\n"
      "  - `?`: tier `?`\n"
      "- grouped_features: `[]`\n"
      "- skipped_groups: `None`\n"
      "- ungrouped_rewrites: `None`\n"
      "\n"
      "## Scope: `c`\n"
      "- reference: `c`\n"
      "- detail:\n"
      "\n"
      "## What to read next\n\n"
      "1. `_closure_evolution.md` in the failing nested scope \u2014 tier moves to `unused`.\n"
      "2. `rewrite_tables__closure_context.json` \u2014 INPUT vs binder tiers at rewrite entry.\n"
      "3. `debugging-with-logging.mdc` \u2014 hypothesis catalog H1\u2013H3.\n");
}

TEST_F(SummariesTest, ClosureSetupAndExternalSkipsPages) {
  // The sections react differently to their content. An empty seed list prints "(0)" and
  // "(empty)", a value that is not a list drops its section, and the empty list of seeds missing
  // from the local features drops its section too. The final nodes keep the repeated A, and the
  // number 2 is printed as text.
  const Value record = Value::dict({
      {"select_outputs", names({"A", "UNNAMED_W"})},
      {"closure_seed_feature_names", Value::list()},
      {"all_local_feature_names", Value("not a list")},
      {"final_nodes", Value::list({Value("A"), Value(2), Value("A")})},
      {"closure_seeds_not_in_local_features", Value::list()},
      {"local_features_not_in_select_outputs", names({"B", "C"})},
  });
  const Value store =
      Value::dict({{"default", Value::dict({{"local_features_parsing", snapshot({"UNNAMED_W"})},
                                            {"closure_setup_report", record}})}});
  EXPECT_EQ(generate_closure_setup_report_md(store),
            "# Orchestrator closure setup\n\n"
            "How `local_features_base` seeds and pruning are chosen before `set_final_nodes()`.\n\n"
            "## SELECT outputs (2)\n`A`, `f(W)` (internal: `UNNAMED_W`)\n\n"
            "## Closure seeds (SELECT + WHERE/HAVING/GROUP BY/ORDER BY) (0)\n(empty)\n\n"
            "## **final_nodes \u2192 set_final_nodes()** (3)\n`A`, `2`, `A`\n\n"
            "## Local defs not in SELECT outputs (2)\n`B`, `C`\n\n"
            "## Expected behavior\n\n"
            "- WHERE-only features appear in **closure seeds** and in **final_nodes**.\n"
            "- They may be absent from **all local feature definitions** (registry refs).\n"
            "- Compare with `_final_nodes_log.md` call from `orchestrator`.\n");
  // None of these stores has a usable report under "default". The last one holds a valid record in
  // "nested.x", which shows that other namespaces are not searched. Wrong types give an empty
  // page, not an error.
  for (const Value& absent :
       {Value::dict(), Value::dict({{"default", Value::list()}}),
        Value::dict({{"default", Value::dict({{"closure_setup_report", Value::list()}})}}),
        Value::dict({{"nested.x", Value::dict({{"closure_setup_report", record}})}})}) {
    EXPECT_EQ(generate_closure_setup_report_md(absent), "") << absent.repr();
  }

  // The "metadata" namespace is passed over, while "a.b" gets a heading although its one entry is
  // plain text. Within "default" the empty mapping prints question marks and the number among the
  // extract bases is ignored.
  const Value skips = Value::dict({
      {"metadata", Value::dict({{"rewrite_function_external__skipped", names({"x"})}})},
      {"default",
       Value::dict(
           {{"rewrite_function_external__skipped",
             Value::list({Value::dict({{"feature", "EXT"},
                                       {"reason", "no_extract_fields"},
                                       {"extract_bases",
                                        Value::list({Value::dict({{"extract", "UNNAMED_E"},
                                                                  {"base", Value()},
                                                                  {"resolved_base", Value()}}),
                                                     Value(1)})}}),
                          Value::dict()})}})},
      {"a.b", Value::dict({{"rewrite_function_external__skipped", names({"x"})}})},
  });
  EXPECT_EQ(generate_external_function_skips_md(skips),
            "# rewrite_function_external skipped\n\n"
            "EXTERNAL_SQL / EXTERNAL_VIEW features not split because no EXTRACT fields were "
            "discovered (H7).\n\n"
            "## Scope: `default`\n"
            "- ``EXT``: no_extract_fields\n"
            "  - EXTRACT ``UNNAMED_E`` base=``None`` resolved=``None``\n"
            "- ``?``: ?\n"
            "\n"
            "## Scope: `a.b`\n");
}

TEST_F(SummariesTest, DiagnosticWritersWriteOnlyWhatThereIsAndNeverRaise) {
  // A single empty event is enough for a page with content, while the same store has no closure
  // setup report. One store thus covers both the writing and the skipping case.
  const Value trace_store = Value::dict(
      {{"default", Value::dict({{kFeatureIntakeTraceKey, Value::list({Value::dict()})}})}});
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // the writers run.
  std::ofstream(dir_ / "_closure_setup_report.md") << "old";
  write_load_trace_summary(dir_.string(), trace_store);
  write_closure_setup_report(dir_.string(), trace_store);
  EXPECT_EQ(read(dir_ / "_load_trace_summary.md"), generate_load_trace_summary_md(trace_store));
  // An empty document leaves an older file alone.
  EXPECT_EQ(read(dir_ / "_closure_setup_report.md"), "old");

  LogCapture capture;
  // The target directory does not exist. The writer logs the failure and does not create the
  // directory, as the last check confirms.
  write_load_trace_summary((dir_ / "missing").string(), trace_store);
  // Here the store itself has the wrong type, so building the page fails before any file is
  // touched. This too ends as a log record and not as an exception.
  write_external_function_skips(dir_.string(), Value::list());
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].event, "Failed to generate feature load trace summary");
  EXPECT_EQ(capture.records()[1].event,
            "Failed to generate rewrite_function_external skipped summary");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SummariesTest, CompilationTree) {
  // A null pointer and a value that is not a mapping give the same "not available" page. An empty
  // mapping, checked at the end, counts as available and gives the introduction without any
  // entries.
  EXPECT_EQ(generate_compile_tree_md(nullptr),
            "# Compilation tree\n\n(step_index not available)\n");
  const Value none = Value::list();
  EXPECT_EQ(generate_compile_tree_md(&none), "# Compilation tree\n\n(step_index not available)\n");
  // The expected order follows the number of dots in the name, not the order given here. That
  // number also sets the indentation, two spaces per dot, so default.a.b.c with three dots is
  // indented by six spaces and follows default.x.y without being its child. The tail line starts
  // at two dots, and default.w is left out because its value is not a list.
  const Value index = Value::dict({{"default.x.y", names({"k"})},
                                   {"default.x", names({"k", "l"})},
                                   {"default.w", Value("no list")},
                                   {"default", names({"a", "b", "c", "d", "e"})},
                                   {"default.a.b.c", Value::list()}});
  EXPECT_EQ(generate_compile_tree_md(&index),
            "# Compilation tree\n\n"
            "Derived from `step_index` artifact order.\n\n"
            "- **default** (5 artifacts)\n"
            "  - **default.x** (2 artifacts)\n"
            "    - **default.x.y** (1 artifacts)\n"
            "      - reference tail: `y`\n"
            "      - **default.a.b.c** (0 artifacts)\n"
            "        - reference tail: `c`\n");
  const Value empty = Value::dict();
  EXPECT_EQ(generate_compile_tree_md(&empty),
            "# Compilation tree\n\nDerived from `step_index` artifact order.\n\n");
}

TEST_F(SummariesTest, ExplainSummary) {
  // The accented letter is here to show the two ways of writing a payload. Inside this mapping it
  // is escaped by the JSON output, while the plain string in feature_graph_parsed is written as it
  // is.
  const Value properties = Value::dict({{"query", "SELECT 1 \u00e9"}});
  // The keys are not in the order of the page, which puts the parsed graph first and the
  // properties last. The null feature_graph_base gets no section, and the boolean is printed as
  // True.
  Value store =
      Value::dict({{"default", Value::dict({{"used_global_properties", properties},
                                            {"feature_details", Value(true)},
                                            {"feature_graph_base", Value()},
                                            {"feature_graph_parsed", Value("caf\u00e9\nline")}})}});
  // Not an EXPLAIN request: nothing at all.
  write_explain_summary(dir_.string(), store);
  EXPECT_FALSE(fs::exists(dir_ / "explain"));

  // The same store is now marked as an EXPLAIN request, so the request kind alone makes the
  // difference to the call above.
  store.as_dict().find("default")->as_dict().set(Value("request_kind"), Value("explain"));
  write_explain_summary(dir_.string(), store);
  EXPECT_EQ(
      read(dir_ / "explain" / "_summary.md"),
      "# EXPLAIN summary\n\n"
      "Human-readable view of EXPLAIN artifacts in the `default` namespace.\n\n"
      "## `feature_graph_parsed`\n\n```json\ncaf\u00e9\nline\n```\n\n"
      "## `feature_details`\n\n```json\nTrue\n```\n\n"
      "## `used_global_properties`\n\n```json\n{\n  \"query\": \"SELECT 1 \\u00e9\"\n}\n```\n");

  // A payload is cut after 8000 characters; the file goes to the stage's directory.
  for (const auto& [size, truncated] : {std::pair{8000u, false}, std::pair{8001u, true}}) {
    Value long_store =
        Value::dict({{"default", Value::dict({{"request_kind", "explain"},
                                              {"feature_details", std::string(size, 'x')}})}});
    // The two calls widen one range, from step 4 to step 9, which gives the directory prefix
    // 004-009. Without bounds, as in the calls above, the directory is plainly "explain".
    StageBounds bounds;
    bounds.widen({"default", "explain"}, 4);
    bounds.widen({"default", "explain"}, 9);
    write_explain_summary(dir_.string(), long_store, &bounds);
    // Both rounds write to the same path, so the second one must replace the text of the first.
    const std::string text = read(dir_ / "004-009.explain" / "_summary.md");
    // The closing fence right after 8000 characters proves that a payload of exactly that size is
    // whole. With 8001 the marker stands in between.
    EXPECT_NE(text.find("```json\n" + std::string(8000, 'x') +
                        (truncated ? "\n... (truncated)\n```\n" : "\n```\n")),
              std::string::npos)
        << size;
  }
}

TEST_F(SummariesTest, StoryDetails) {
  // No namespace "default" at all.
  const std::string bare = generate_story_md(Value::dict(), "request_x");
  // rfind() with position 0 can match only at the start of the text, so this tests for a prefix.
  // Fields that are missing show a question mark, and the status is success because no exception
  // is recorded.
  EXPECT_EQ(
      bare.rfind("# Debug story\n\n- **Request log**: `request_x`\n- **Status**: success\n"
                 "- **Request kind**: select\n- **Execution id**: `?`\n- **Elapsed (s)**: ?\n\n"
                 "## Query\n\n```omrel\n(not captured)\n```\n",
                 0),
      0u);
  EXPECT_TRUE(bare.ends_with(
      "## Summary index\n\n"
      "- Root: `NNN-NNN.rewrites/_summary.md`, `NNN-NNN.inference/` (when present)\n\n"));

  // Failed request, nested SQL first, links, artefact index of 40 lines.
  Value store = Value::dict();
  set_output_data_stack("default");
  current_context().debug_mode = true;
  // k0 to k2 are meant for the client response and stay out of the index. Starting at k3, its 40
  // lines reach k42, so k43 and k44 fall away. The empty description of k3 is replaced by its
  // name.
  for (int i = 0; i < 45; ++i) {
    add_output_data("k" + std::to_string(i), Value(i), DebugStage::INPUT, DebugLevel::INFO,
                    {.for_client_response = i < 3, .description = i == 3 ? "" : "d"});
  }
  Value output = get_output_data();
  // This is a reference into output, so the values set below change the namespace that is copied
  // into the reordered store later.
  Value& defaults = *output.as_dict().find("default");
  // A recorded traceback is what turns the status to failed, and its text also forms the Exception
  // section at the end.
  defaults.as_dict().set(Value("exception_traceback"), Value("Traceback: boom"));
  defaults.as_dict().set(Value("used_global_properties"), Value::dict({{"query", "SELECT 2"}}));
  // The key being present is enough for the link to the inference rounds, even with a null value.
  // The empty closure report below adds no line to the expected index.
  defaults.as_dict().set(Value("inference_rounds"), Value());
  defaults.as_dict().set(Value("closure_setup_report"), Value::dict());
  defaults.as_dict().set(Value("query_sql"), Value("SELECT 'default'"));
  // The SQL of "a" is blank, so it must not be chosen as the final SQL. Its null input diagnostic
  // still produces a link.
  Value nested = Value::dict({{"query_sql", "  "},
                              {"input_unrewritten_diagnostic", Value()},
                              {"registry_feature_missing_diagnostic", Value::dict()}});
  Value first = Value::dict({{"query_sql", "SELECT 'b'"}, {"feature_intake__trace", names({"e"})}});
  // The order here matters for the final SQL: "b" comes before "default", and its statement is the
  // one shown although both have one. The links to nested namespaces are sorted instead, with "a"
  // before "b".
  Value reordered = Value::dict({{"b", first},
                                 {"metadata", *output.as_dict().find("metadata")},
                                 {"a", nested},
                                 {"default", defaults}});
  const std::string story = generate_story_md(reordered, "request_y");
  EXPECT_NE(story.find("- **Status**: failed\n"), std::string::npos);
  EXPECT_NE(story.find("```omrel\nSELECT 2\n```"), std::string::npos);
  EXPECT_NE(
      story.find("## Summary index\n\n"
                 "- Root: `NNN-NNN.rewrites/_summary.md`, `NNN-NNN.inference/` (when present)\n"
                 "- Root temporal: `_inference_rounds.md`\n"
                 "- Diagnostic: `_input_unrewritten_diagnostic.md`\n"
                 "- Trace: `_load_trace_summary.md` (H8b load requests)\n"
                 "- Nested `a`: `nested/NNN-NNN.a/NNN-NNN.rewrites/_summary.md`\n"
                 "- Nested `b`: `nested/NNN-NNN.b/NNN-NNN.rewrites/_summary.md`\n\n\n"
                 "## Artifact index (debug)\n\n"
                 "- `default.k3` (input, info): k3\n"
                 "- `default.k4` (input, info): d\n"),
      std::string::npos)
      << story;
  EXPECT_NE(
      story.find(
          "- `default.k42` (input, info): d\n\n## Final SQL (first scope with query_sql)\n\n"
          "```sql\n-- scope: b\nSELECT 'b'\n```\n\n## Exception\n\n```\nTraceback: boom\n```\n"),
      std::string::npos)
      << story;
  EXPECT_EQ(story.find("default.k43"), std::string::npos);

  // The SQL snippet keeps 1200 characters, its scope prefix included.
  for (const auto& [size, cut] : {std::pair{1200u, false}, std::pair{1201u, true}}) {
    // A statement in "default" is shown without a scope line, so all 1200 characters belong to the
    // SQL. One character more brings the truncation marker.
    const Value sql_store =
        Value::dict({{"default", Value::dict({{"query_sql", std::string(size, 's')}})}});
    const std::string text = generate_story_md(sql_store, "r");
    EXPECT_NE(text.find("```sql\n" + std::string(1200, 's') +
                        (cut ? "\n-- ... (truncated)\n```" : "\n```")),
              std::string::npos)
        << size;
  }
}

TEST_F(SummariesTest, PipelineSummaryWriter) {
  // The reference gives access to the process-wide generator table. A copy is kept because the
  // test overwrites its first three slots.
  auto& generators = pipeline_summary_generators();
  const auto saved = generators;
  std::vector<std::string> calls;
  // Builds a generator set that has an entry for "a.b" alone and notes each call before doing
  // anything else, so the order can be checked even where a call throws.
  auto kind = [&](std::string name, std::optional<std::string> text,
                  std::optional<std::string> md) {
    PipelineSummaryGenerators g;
    g.has_entry = [](const Value&, const std::string& ns) { return ns == "a.b"; };
    g.text = [&calls, name, text](const Value&, const auto&, const std::string&) {
      calls.push_back(name + " text");
      // The failure comes after the call has been noted. It ends the work on this kind, so
      // "recurse md" is missing from the calls, but the other kinds still run.
      if (name == "recurse") throw std::runtime_error("broken entry");
      return text;
    };
    g.markdown = [&calls, name, md](const Value&, const auto&, const std::string&) {
      calls.push_back(name + " md");
      return md;
    };
    return g;
  };
  generators[0] = kind("recurse", "r", "r");
  generators[1] = kind("related", "related text", std::nullopt);
  generators[2] = kind("extend", "extend text", "# extend");
  LogCapture capture;
  write_pipeline_summaries(Value::dict(), {}, "a.b", dir_.string(), "012");
  // No generator has an entry for this namespace, so it adds neither calls nor files, and no file
  // name begins with 013.
  write_pipeline_summaries(Value::dict(), {}, "other", dir_.string(), "013");
  // Restored ahead of the checks, because a failing ASSERT leaves the function at once and would
  // skip a later restore.
  generators = saved;
  EXPECT_EQ(calls, (std::vector<std::string>{"recurse text", "related text", "related md",
                                             "extend text", "extend md"}));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].event, "Failed to generate recurse pipeline summary");
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_)) files.insert(e.path().filename().string());
  // A kind without markdown, like related, leaves just its text file. With markdown, as for
  // extend, there are three files: the text and two markdown files, one of them without the step
  // number.
  EXPECT_EQ(files, (std::set<std::string>{
                       "012.related pipeline summary.txt", "012.extend pipeline summary.txt",
                       "_extend_pipeline_summary.md", "012.extend_pipeline_summary_formatted.md"}));
  EXPECT_EQ(read(dir_ / "_extend_pipeline_summary.md"), "# extend");
}

// The flush hands every nested namespace to the pipeline summary writer, in the
// namespace's own directory with the highest step index of its artefacts, and writes the
// glossary of "default".
TEST_F(SummariesTest, FlushWritesPipelineSummariesAndTheGlossary) {
  auto& generators = pipeline_summary_generators();
  const auto saved = generators;
  PipelineSummaryGenerators extend;
  // The namespace is expected to exist, since the result of the first find() is dereferenced
  // without a check. The entry's key is what marks a namespace as having this pipeline.
  extend.has_entry = [](const Value& output_dict, const std::string& ns) {
    return output_dict.as_dict()
               .find(std::string_view(ns))
               ->as_dict()
               .find("extend_pipeline_entry") != nullptr;
  };
  // The text is made from the two arguments under test, the full namespace name and the step index
  // found under the qualified artefact name. The expected "default.a 002" therefore checks both.
  extend.text = [](const Value&, const auto& index_mapping, const std::string& ns) {
    return std::optional<std::string>(ns + " " +
                                      index_mapping.at("default.a.extend_pipeline_entry"));
  };
  // Returning no markdown keeps the output of this kind to the single text file that is read
  // below.
  extend.markdown = [](const Value&, const auto&, const std::string&) {
    return std::optional<std::string>();
  };
  // Only the slot of this kind is replaced; the others keep the generators they had.
  generators[static_cast<std::size_t>(PipelineKind::EXTEND)] = extend;
  ::setenv("LUMORA_DEBUG_ROOT", dir_.c_str(), 1);
  // Dev mode and the debug root in the environment are both process-wide, so they are undone right
  // after the flush and before the first check that can end the test.
  settings().is_dev = true;
  current_context().debug_mode = true;
  set_output_data_stack("default");
  // The trailing numbers are the step indexes in the order of recording. The nested namespace owns
  // steps 2 and 3, which gives its directory the range 002-003 and its summary file the highest
  // index, 003.
  add_output_data("local_features_base", snapshot({"UNNAMED_Q"}), DebugStage::REWRITES_CANONICAL,
                  DebugLevel::DEBUG);  // 1
  set_output_data_stack("a");
  add_output_data("extend_pipeline_entry", Value::dict(), DebugStage::SQL_GENERATION,
                  DebugLevel::DEBUG);                                                     // 2
  add_output_data("query_sql", Value("SELECT 1"), DebugStage::OUTPUT, DebugLevel::INFO);  // 3
  // The returned path is the directory of this request, and the checks below read the files from
  // there. It is optional, so it is tested before it is dereferenced.
  const std::optional<std::string> request = write_debug_artifacts_if_dev(true, "debug");
  settings().is_dev = false;
  ::unsetenv("LUMORA_DEBUG_ROOT");
  generators = saved;
  ASSERT_TRUE(request);
  EXPECT_EQ(
      read(fs::path(*request) / "nested" / "002-003.default.a" / "003.extend pipeline summary.txt"),
      "default.a 002");
  // The name comes from the snapshot recorded as step 1 in "default", and its label from the
  // factory installed in SetUp().
  EXPECT_EQ(read(fs::path(*request) / "_feature_glossary.md"),
            "# Feature glossary\n\n| Internal name | Display | Formula |\n|---|---|---|\n"
            "| `UNNAMED_Q` | `f(Q)` | unnamed feature defined with f(Q) |\n");
}

}  // namespace
}  // namespace lumora::shared::summaries
