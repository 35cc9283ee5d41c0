// The temporal logs and the rewrite summary on small recorded artefacts: the documents'
// exact text, their skips and defaults, and the writers' files and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/summaries/pipeline_render.hpp"
#include "lumora/_engine/shared/summaries/rewrite.hpp"
#include "lumora/_engine/shared/summaries/temporal.hpp"

namespace lumora::shared {
namespace {

namespace fs = std::filesystem;
using pycompat::Value;

// Builds a list Value of strings, the form in which the artefacts hold feature names.
Value names(std::initializer_list<const char*> items) {
  Value out = Value::list();
  for (const char* n : items) out.as_list().append(Value(n));
  return out;
}

// Wraps one artefact in the shape the generators read: scope name, then artefact key, then its
// records. The scope is fixed to "ns", which the callers pass as the second argument.
Value store_with(const char* key, Value list) {
  return Value::dict({{"ns", Value::dict({{key, std::move(list)}})}});
}

// Binary mode keeps newlines as they were written, so the exact-text comparisons hold on any
// platform. A file that can't be opened reads as an empty string, so a missing file shows up as a
// text mismatch and not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the four generators through one table of function pointers, since they share a signature
// and the same fallback: a title and one line in parentheses.
TEST(TemporalLogs, EmptyFormsForMissingOrMistypedArtefacts) {
  const struct {
    std::string (*generate)(const Value&, std::string_view);
    const char* key;
    const char* expected;
  } cases[] = {
      {generate_mutation_log_md, "feature_mutations",
       "# Mutation log\n\n(no feature mutations recorded)\n"},
      {generate_inference_rounds_md, "inference_rounds",
       "# Inference rounds\n\n(no inference rounds recorded)\n"},
      {generate_closure_evolution_md, "closure_evolution",
       "# Closure evolution\n\n(no closure recomputations recorded)\n"},
      {generate_final_nodes_log_md, "final_nodes_changes",
       "# Final nodes log\n\n(no set_final_nodes() calls recorded)\n"},
  };
  for (const auto& c : cases) {
    // Three ways to have no usable records: the scope is absent, the artefact is a dict where a
    // list is expected, and the scope itself is a list. None of them may throw.
    EXPECT_EQ(c.generate(Value::dict(), "ns"), c.expected);
    EXPECT_EQ(c.generate(store_with(c.key, Value::dict()), "ns"), c.expected);
    EXPECT_EQ(c.generate(Value::dict({{"ns", Value::list()}}), "ns"), c.expected);
  }
}

// Heading numbers are positions in the recorded list, not a count of printed events. The string at
// position 1 and the event with no mutations at position 2 print nothing, yet the total is 4 and
// the first heading is 3.
TEST(TemporalLogs, MutationLog) {
  const Value events = Value::list(
      {Value("skipped but counted"),
       Value::dict({{"caller", Value("empty")}, {"mutations", Value::list()}}),
       Value::dict({{"caller", Value("c")},
                    {"mutations",
                     Value::list({Value::dict({{"change", Value("added")},
                                               {"name", Value("a")},
                                               {"function", Value("f1")}}),
                                  Value("not a record"),
                                  Value::dict({{"change", Value("function_changed")},
                                               {"name", Value("b")},
                                               {"new", Value("f2")}}),
                                  Value::dict({{"change", Value("ADDED")}, {"name", Value("d")}}),
                                  Value::dict({{"function", Value()}})})}}),
       Value::dict({{"mutations", Value::list({Value::dict({{"change", Value("added")},
                                                            {"name", Value("e")},
                                                            {"function", Value()}})})}})});
  // The change kind picks the line format. "added" shows the function, and "function_changed"
  // shows old and new, with `?` for the old value that was not recorded. The uppercase "ADDED"
  // matches neither and gets the plain form with its name only. An absent field prints as `?`,
  // while a function that is present but null prints as `None`. The non-record in the mutation
  // list is dropped.
  EXPECT_EQ(generate_mutation_log_md(store_with("feature_mutations", events), "ns"),
            "# Mutation log\n\nScope: `ns`\nEvents: 4\n\n"
            "## 3. `c`\n"
            "- **added** `a` (`f1`)\n"
            "- **function changed** `b`: `?` \u2192 `f2`\n"
            "- **ADDED** `d`\n"
            "- **?** `?`\n\n"
            "## 4. `?`\n"
            "- **added** `e` (`None`)\n");
}

// Each step takes one of several forms, depending on whether it carries an "after" state or a
// "delta". As in the mutation log, the heading keeps the recorded position: the number 7 at
// position 3 counts toward the five steps but gets no section.
TEST(TemporalLogs, ClosureEvolution) {
  // Step 1 has only "after", so it reports tier sizes, with 0 for the two tiers it lacks. Step 2
  // has a delta: empty added and removed lists print nothing, and a move without ends shows `None`
  // on both sides. An empty dict as delta gives "(no tier changes)" in step 4, but a list in its
  // place gives no line at all in step 5.
  const Value steps = Value::list(
      {Value::dict(
           {{"trigger", Value("t1")},
            {"kind", Value("initial")},
            {"after", Value::dict({{"seeds", names({"a", "b"})}, {"direct_deps", names({"c"})}})}}),
       Value::dict(
           {{"trigger", Value("t2")},
            {"kind", Value("k2")},
            {"delta",
             Value::dict(
                 {{"tier_changes",
                   Value::dict({{"seeds", Value::dict({{"added", names({"d"})},
                                                       {"removed", Value::list()}})},
                                {"unused", Value::dict({{"added", Value::list()},
                                                        {"removed", Value::list()}})},
                                {"indirect_deps", Value::dict({{"added", names({"x"})}})}})},
                  {"moved", Value::list({Value::dict({{"name", Value("c")},
                                                      {"from", Value("direct_deps")},
                                                      {"to", Value("unused")}}),
                                         Value::dict({{"name", Value("m")}})})}})}}),
       Value(7),
       Value::dict({{"trigger", Value("t4")}, {"kind", Value("k4")}, {"delta", Value::dict()}}),
       Value::dict({{"trigger", Value()}, {"delta", Value::list()}})});
  EXPECT_EQ(
      generate_closure_evolution_md(store_with("closure_evolution", steps), "ns"),
      "# Closure evolution\n\nScope: `ns`\nSteps: 5\n\n"
      "## Step 1: initial\n- trigger: `t1`\n"
      "- after seeds: 2\n- after direct_deps: 1\n- after indirect_deps: 0\n- after unused: 0\n\n"
      "## Step 2: k2\n- trigger: `t2`\n- **seeds**\n  - added (1): `d`\n- **tier moves**\n"
      "  - `c`: `direct_deps` \u2192 `unused`\n  - `m`: `None` \u2192 `None`\n\n"
      "## Step 4: k4\n- trigger: `t4`\n- (no tier changes)\n\n"
      "## Step 5: ?\n- trigger: `None`\n");
}

// The phase decides which fields a round prints. An unknown phase, as in round 5, gets a heading
// and nothing more, and the string at position 1 is counted without a section.
TEST(TemporalLogs, InferenceRounds) {
  // Layer keys may be integers or numeric strings and are ordered by integer value: 10, "2" and 0
  // come out as 0, 2, 10, where text order would put 10 before 2. Layer 3 is left out because its
  // value is not a list. Validity was not recorded and defaults to `True`.
  const Value rounds = Value::list(
      {Value("counted"),
       Value::dict({{"phase", Value("layering")},
                    {"follow_feature_literals", Value(true)},
                    {"layer_count", Value(2)},
                    {"errors", names({"boom"})},
                    {"features_per_layer_max", Value::dict({{Value(10), names({"j"})},
                                                            {Value("2"), names({"c"})},
                                                            {Value(0), names({"a", "b"})},
                                                            {Value(3), Value("text")}})}}),
       Value::dict({{"phase", Value("infer_attributes")},
                    {"types_gained", Value::dict({{"b", Value("t1")}, {"a", Value("t2")}})},
                    {"still_unknown", names({"x", "x"})}}),
       Value::dict({{"phase", Value("literal_statuses")},
                    {"statuses",
                     Value::dict({{"c", Value("s1")}, {"a", Value("s2")}, {"b", Value("s1")}})}}),
       Value::dict({{"phase", Value("other")}})});
  // Gained types are sorted by feature name, and still-unknown names keep their duplicates, so x
  // twice counts as 2. The statuses are turned around into groups: c and b both have s1, which
  // gives "`s1` (2): `b`, `c`" with the names sorted.
  EXPECT_EQ(generate_inference_rounds_md(store_with("inference_rounds", rounds), "ns"),
            "# Inference rounds\n\nScope: `ns`\nRounds: 5\n\n"
            "## Round 2: layering\n- follow_feature_literals: `True`\n- layers: 2, valid: `True`\n"
            "- errors:\n  - boom\n- features per layer (max):\n"
            "  - layer 0: `a`, `b`\n  - layer 2: `c`\n  - layer 10: `j`\n\n"
            "## Round 3: infer_attributes\n- follow_feature_literals: `None`\n- types gained:\n"
            "  - `a`: `t2`\n  - `b`: `t1`\n- still unknown (2): `x`, `x`\n\n"
            "## Round 4: literal_statuses\n- classification:\n  - `s1` (2): `b`, `c`\n  - `s2` "
            "(1): `a`\n\n"
            "## Round 5: other\n");
  // A layer key without an integer value fails the document.
  const Value bad = Value::list(
      {Value::dict({{"phase", Value("layering")},
                    {"features_per_layer_max", Value::dict({{Value("x"), names({"a"})}})}})});
  // This is stricter than the treatment of a layer whose value is not a list, which is skipped
  // while the rest of the document is still produced.
  EXPECT_ANY_THROW(generate_inference_rounds_md(store_with("inference_rounds", bad), "ns"));
}

TEST(TemporalLogs, FinalNodesLogUsesTheResolver) {
  // The services object is taken by reference and shared by the whole process, so the replaced
  // resolver is kept in order to be put back at the end.
  auto& services = summary_services();
  const auto saved =
      std::exchange(services.build_name_resolver, [](const Value&, std::string_view) {
        return SummaryServices::ResolveName([](std::string_view name) {
          return name == "a" ? std::string("`A` (internal: `a`)") : "`" + std::string(name) + "`";
        });
      });
  // The first call records an empty removed list, which leaves no line. The second is marked
  // unchanged with a truthy 1, printed as `true`; its previous nodes are then left out although
  // they are recorded, and the empty reference is dropped too. An empty final_nodes list still
  // gets its line, with a count of 0 and a trailing space.
  const Value calls = Value::list({Value::dict({{"caller", Value("c")},
                                                {"reference", Value("r")},
                                                {"final_nodes", names({"a", "b"})},
                                                {"previous_final_nodes", names({"a"})},
                                                {"added", names({"b"})},
                                                {"removed", Value::list()}}),
                                   Value::dict({{"unchanged", Value(1)},
                                                {"final_nodes", Value::list()},
                                                {"previous_final_nodes", names({"a"})},
                                                {"reference", Value("")}})});
  EXPECT_EQ(
      generate_final_nodes_log_md(store_with("final_nodes_changes", calls), "ns"),
      "# Final nodes log\n\nScope: `ns`\nCalls: 2\n\n"
      "Each entry is one `LocalFeatures.set_final_nodes()` \u2014 closure seeds (SELECT + "
      "`select_hidden`).\n\n"
      "## Call 1\n- caller: `c`\n- reference: `r`\n- final_nodes (2): `A` (internal: `a`), `b`\n"
      "- previous_final_nodes (1): `A` (internal: `a`)\n- added (1): `b`\n\n"
      "## Call 2\n- caller: `?`\n- unchanged: `true`\n- final_nodes (0): \n");
  // Without this, later tests in the same process would format names with the replacement. The
  // checks above are EXPECT, not ASSERT, so a mismatch still reaches this line.
  services.build_name_resolver = saved;
}

// A file is written when its artefact key is present, whatever the value's type, and a file that
// can't be written must not stop the others.
TEST(TemporalLogs, WriterWritesThePresentArtefactsAndLogsAFailedFile) {
  // The process id keeps parallel runs apart. The extra "deep" level gives the test a parent
  // directory of its own, which it can remove whole before and after.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("temporal_" + std::to_string(::getpid())) / "deep";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir / "_closure_evolution.md");  // a directory where the file should go
  // inference_rounds is a dict, not a list, yet its key is present, so the file appears with the
  // empty form. feature_mutations is not there at all, so no mutation log is expected.
  const Value store = Value::dict({{"ns", Value::dict({{"inference_rounds", Value::dict()},
                                                       {"closure_evolution", Value::list()},
                                                       {"final_nodes_changes", Value::list()}})}});
  write_temporal_summaries(store, "ns", dir.string());
  EXPECT_EQ(read(dir / "_inference_rounds.md"),
            "# Inference rounds\n\n(no inference rounds recorded)\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "_final_nodes_log.md"));
  EXPECT_FALSE(fs::exists(dir / "_mutation_log.md"));
  // An unknown scope has nothing to write, but the output directory is still created.
  write_temporal_summaries(Value::dict(), "absent", (dir / "made").string());
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  fs::remove_all(dir.parent_path());
}

// --- rewrite summary -------------------------------------------------------------------------

Value feature(const char* function, const char* type, Value params = Value::dict()) {
  // The record shape that the rewrite steps hold for each feature. With the default empty params a
  // feature prints as its function with an empty argument list, such as "SUM(" followed by ")" on
  // the next line.
  return Value::dict({{"function", Value(function)},
                      {"feature_type", Value(type)},
                      {"params", std::move(params)}});
}

// Feeds hand-made steps to both report generators. The three steps cover a starting point, a step
// with modified and removed features, and a step without changes.
TEST(RewriteSummary, TextReportOfTheWorkedSteps) {
  const Value start =
      Value::dict({{"a_sum", feature("SUM", "DOUBLE")}, {"b_count", feature("COUNT", "BIGINT")}});
  const Value after = Value::dict({{"a_sum", feature("SUM", "DOUBLE")}});
  // "gone" is listed as added but has no entry in final_features: the text report counts it,
  // giving "Features (3)", and prints only the two it can find. In fold_constants, the BEFORE
  // block comes from previous_features (BIGINT) and the AFTER block from final_features (DOUBLE).
  // The idle step carries no added, removed or modified lists, which matters for the JSON document
  // below.
  const std::vector<Value> steps{
      Value::dict({{"step_name", Value("start")},
                   {"has_changes", Value(true)},
                   {"added", names({"a_sum", "b_count", "gone"})},
                   {"removed", Value::list()},
                   {"modified", Value::list()},
                   {"final_features", start}}),
      Value::dict({{"step_name", Value("fold_constants")},
                   {"has_changes", Value(true)},
                   {"added", Value::list()},
                   {"removed", names({"b_count"})},
                   {"modified", names({"a_sum"})},
                   {"final_features", after},
                   {"previous_features", Value::dict({{"a_sum", feature("SUM", "BIGINT")}})}}),
      Value::dict({{"step_name", Value("idle")},
                   {"has_changes", Value(false)},
                   {"final_features", after}})};
  const std::string rule(80, '='), dashes(80, '-');
  // The closing section describes the final_features of the last step, here the single a_sum, so
  // the total is 1 and not the 3 of the starting point.
  EXPECT_EQ(generate_rewrite_summary_txt(steps),
            rule + "\nLOCAL FEATURES REWRITE SUMMARY\n" + rule +
                "\n\n### STARTING POINT: start\n    Features (3):\n\n"
                "    a_sum : DOUBLE := SUM(\n    )\n\n    b_count : BIGINT := COUNT(\n    )\n\n\n"
                "### fold_constants\n    Modified (1):\n\n      a_sum:\n        BEFORE:\n"
                "          a_sum : BIGINT := SUM(\n          )\n        AFTER:\n          a_sum : "
                "DOUBLE := SUM(\n"
                "          )\n\n    Removed (1):\n      - b_count\n\n\n"
                "### idle\n    No changes\n\n" +
                dashes + "\nFINAL STATE AFTER ALL REWRITES\n" + dashes +
                "\nTotal features: 1\n\na_sum : DOUBLE := SUM(\n)\n");
  // With no steps the report is just the two banners: there is no total, and no newline after the
  // last dashes.
  EXPECT_EQ(generate_rewrite_summary_txt({}), rule + "\nLOCAL FEATURES REWRITE SUMMARY\n" + rule +
                                                  "\n\n" + dashes +
                                                  "\nFINAL STATE AFTER ALL REWRITES\n" + dashes);

  // The JSON document requires the lists the text report skips for a step without changes.
  EXPECT_ANY_THROW(generate_rewrite_summary_json(steps));
  // Leaves out the idle step, so both remaining steps have the lists the JSON document needs.
  const Value json = generate_rewrite_summary_json({steps[0], steps[1]});
  EXPECT_EQ(
      json.as_dict().at(Value("steps")).as_list()[0].as_dict().get(Value("is_starting_point")),
      Value(true));
  // Added features are keyed by name with their details, so "gone", which has none, is missing
  // here: three names give two entries.
  EXPECT_EQ(
      json.as_dict().at(Value("steps")).as_list()[0].as_dict().at(Value("added")).as_dict().size(),
      2u);
  // Later steps lack the key altogether; a reader must not expect it to be there as false.
  EXPECT_FALSE(json.as_dict()
                   .at(Value("steps"))
                   .as_list()[1]
                   .as_dict()
                   .contains(Value("is_starting_point")));
  EXPECT_EQ(json.as_dict().at(Value("final_state")).as_dict().at(Value("feature_count")), Value(1));
}

// Covers the three layers of the text layout: a single expression, the order of a function's
// parameters, and a whole feature that combines both.
TEST(RewriteSummary, ExpressionLayoutAndParameterOrder) {
  // Builds a literal node; the cases below vary its value and type to reach the inline and the
  // block layout.
  auto lit = [](Value v, const char* type) {
    return Value::dict(
        {{"kind", Value("LITERAL")}, {"value", std::move(v)}, {"type", Value(type)}});
  };
  const Value ident = Value::dict(
      {{"kind", Value("IDENTIFIER")}, {"value", Value("city")}, {"type", Value("VARCHAR")}});
  const Value array = Value::dict(
      {{"kind", Value("ARRAY")},
       {"value",
        Value::list({Value::dict({{"kind", Value("ROW")},
                                  {"value", Value::list({lit(Value(1), "BIGINT"), ident})}}),
                     lit(Value(2), "BIGINT")})}});
  // Each level indents by two spaces. A string with a line break, or one of 81 characters, moves
  // into a block of its own, wrapped at 80: the 81 x's become a line of 80 and a line of 1. A
  // missing kind prints as "?" and a missing value as "None". An IDENTIFIER without a type keeps
  // the empty slot after the comma, whereas a CATALOG drops its type even when it has one. Strings
  // in a bare list are trimmed.
  const struct {
    Value expr;
    int level;
    std::string text;
  } cases[] = {
      {array, 0,
       "ARRAY[\n    ROW(\n      LITERAL[1, BIGINT],\n      IDENTIFIER[city, VARCHAR],\n  ),\n    "
       "LITERAL[2, BIGINT],\n]"},
      {lit(Value("first line\nsecond line"), "VARCHAR"), 1,
       "  LITERAL[\n      first line\n      second line\n  , VARCHAR]"},
      {lit(Value(std::string(81, 'x')), "VARCHAR"), 0,
       "LITERAL[\n    " + std::string(80, 'x') + "\n    x\n, VARCHAR]"},
      {Value(), 2, "    None"},
      {Value::dict(), 0, "?[None]"},
      {Value::dict(
           {{"kind", Value("CATALOG")}, {"value", Value("sales")}, {"type", Value("VARCHAR")}}),
       2, "    CATALOG[sales]"},
      {Value::dict({{"kind", Value("IDENTIFIER")}, {"value", Value("price")}}), 0,
       "IDENTIFIER[price, ]"},
      {Value::dict({{"kind", Value("ARRAY")}}), 1, "  ARRAY<>[]"},
      {Value::dict(
           {{"kind", Value("ROW")}, {"value", Value::list()}, {"type", Value("ROW<a BIGINT>")}}),
       0, "ROW<ROW<a BIGINT>>()"},
      {Value::list({Value("  padded  ")}), 0, "[\n    padded,\n]"},
      {Value(true), 1, "  True"},
  };
  // The repr in the failure message tells which row of the table went wrong.
  for (const auto& c : cases)
    EXPECT_EQ(format_expr_for_txt(c.expr, c.level), c.text) << c.expr.repr();

  auto& services = summary_services();
  // The replacement knows the positions of F alone and throws for other names, so both the ordered
  // case and the fallback can be tested.
  const auto saved = std::exchange(services.function_positions, [](const std::string& name) {
    if (name != "F") throw std::runtime_error("unknown");
    return std::vector<std::string>{"x", "b", "a"};
  });
  // Known parameters come first in positional order x, b, a; b was not passed, so it is skipped
  // and not invented. The unknown m and z follow alphabetically.
  EXPECT_EQ(get_param_order_for_function("F", {"a", "z", "x", "m"}),
            (std::vector<std::string>{"x", "a", "m", "z"}));
  // The lookup throws for G; the error is absorbed and the order is purely alphabetical.
  EXPECT_EQ(get_param_order_for_function("G", {"a", "z", "x", "m"}),
            (std::vector<std::string>{"a", "m", "x", "z"}));
  // Here b precedes a because of the positions, not the alphabet. A value that fits on one line is
  // trimmed and follows the equals sign, while a multi-line one starts on the next line, four
  // spaces deeper than its parameter name. The prefix applies to each line returned.
  EXPECT_EQ(format_feature_for_txt(
                "ratio", feature("F", "DOUBLE", Value::dict({{"b", Value(" x ")}, {"a", array}})),
                "    "),
            (std::vector<std::string>{
                "    ratio : DOUBLE := F(", "        b = x", "        a =", "            ARRAY[",
                "                ROW(", "                  LITERAL[1, BIGINT],",
                "                  IDENTIFIER[city, VARCHAR],", "              ),",
                "                LITERAL[2, BIGINT],", "            ]", "    )"}));
  // Puts the real lookup back for the tests that run after this one in the same process.
  services.function_positions = saved;
}

// Snapshots of the rewrite stages, in the order they were recorded, become the steps; the
// writer names its raw files by the last snapshot's order.
TEST(RewriteSummary, StepsFromRecordedSnapshotsAndTheWriter) {
  // This test records through the current context instead of one of its own, so it starts by
  // clearing whatever earlier tests left there.
  reset_context_vars();
  current_context().debug_mode = true;
  // The name set here becomes the scope in the store, and it must match the "default" passed to
  // the summary functions below.
  set_output_data_stack("default");
  auto snapshot = [](Value features) {
    return Value::dict({{"features", std::move(features)}, {"final_nodes", Value::list()}});
  };
  // A parsing snapshot is no rewrite stage and gives no step. It isn't used as a baseline either:
  // the next snapshot reports "a" as added although "a" is already here.
  add_output_data("parsed", snapshot(Value::dict({{"a", feature("INPUT", "BIGINT")}})),
                  DebugStage::PARSING, DebugLevel::DEBUG);
  add_output_data(
      "first",
      snapshot(Value::dict({{"b", feature("ADD", "BIGINT")}, {"a", feature("INPUT", "BIGINT")}})),
      DebugStage::REWRITES_USER, DebugLevel::DEBUG);
  // Compared with "first", c is new, b is gone, and a changes type from BIGINT to DOUBLE, so this
  // one snapshot fills all three lists.
  add_output_data(
      "second",
      snapshot(Value::dict({{"a", feature("INPUT", "DOUBLE")}, {"c", feature("C", "X")}})),
      DebugStage::REWRITES_CANONICAL, DebugLevel::DEBUG);
  const Value store = get_output_data();
  const auto [steps, last] = process_local_features_for_summary(store, "default");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].as_dict().at(Value("step_name")), Value("first"));
  // The names come out sorted, although the snapshot holds b before a.
  EXPECT_EQ(steps[0].as_dict().at(Value("added")), names({"a", "b"}));
  EXPECT_EQ(steps[1].as_dict().at(Value("added")), names({"c"}));
  EXPECT_EQ(steps[1].as_dict().at(Value("removed")), names({"b"}));
  EXPECT_EQ(steps[1].as_dict().at(Value("modified")), names({"a"}));

  const fs::path dir =
      fs::path(::testing::TempDir()) / ("rewrite_" + std::to_string(::getpid())) / "r";
  fs::remove_all(dir.parent_path());
  write_rewrite_summary(store, "default", dir.string());
  // Pads the order number to three digits, so 7 becomes "007". The min caps the length at 3
  // because the subtraction is unsigned: for a four-digit number, 3 - 4 would wrap to a huge count
  // of zeros.
  const std::string index =
      std::string(3 - std::min<std::size_t>(3, std::to_string(*last).size()), '0') +
      std::to_string(*last);
  const std::string text = read(dir / "raw" / (index + ".local_features rewrites summary.txt"));
  // The Markdown summary holds the raw text report unchanged inside a fenced block, so the two
  // files must be written from the same text.
  EXPECT_EQ(read(dir / "_summary.md"),
            "# Rewrite summary \u2014 `default`\n\n```text\n" + text + "\n```\n");
  // Checking just the opening is enough to pin the four-space indent and "steps" as the first key.
  EXPECT_TRUE(read(dir / "raw" / (index + ".local_features rewrites summary.json"))
                  .starts_with("{\n    \"steps\": [\n"));
  // A single snapshot gives no steps, and the writer writes nothing.
  write_rewrite_summary(Value::dict({{"ns", Value::dict({{"s", snapshot(Value::dict())}})}}), "ns",
                        (dir.parent_path() / "none").string());
  // Not even the directory is made, unlike the temporal writer, which creates its directory with
  // nothing to put in it.
  EXPECT_FALSE(fs::exists(dir.parent_path() / "none"));
  fs::remove_all(dir.parent_path());
  // Clears debug mode and the recorded snapshots, so that later tests in this process don't
  // inherit them.
  reset_context_vars();
}

}  // namespace
}  // namespace lumora::shared
