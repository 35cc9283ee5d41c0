// From the closure seeds of a selection to its static checks and the EXPLAIN answer: the
// canonical base saved for the handlers, the closure, the artefacts and warnings, and the
// re-run from the formatted text.
#include <gtest/gtest.h>

#include <thread>

#include "../translator/dependencies_fixture.hpp"
#include "lumora/_engine/components/actions/closure_seeds_step.hpp"
#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/translator/analysis/static_checks_step.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/format_settings.hpp"
#include "pycompat/json.hpp"
#include "support/compile_outcome.hpp"

namespace lumora::orchestrator {
namespace {

using datamodel::LocalFeatures;
using pycompat::Value;
using testing::feature;
using testing::id;
using testing::num;
using Names = std::vector<std::string>;

// A INPUT; B and C a chain over it; U beside the chain; the binder V binds A to VALS.
LocalFeatures request_features(bool with_binder = false) {
  std::vector<datamodel::Feature> list = {
      feature("A", "INPUT"),
      feature("B", "ADD", {{"a", id("A")}, {"b", num(1)}}),
      feature("C", "ADD", {{"a", id("B")}, {"b", num(1)}}),
      feature("U", "ADD", {{"a", id("A")}, {"b", num(2)}}),
  };
  if (with_binder) {
    list.push_back(feature("V", "BIND_VALUES",
                           {{"features", datamodel::Expression::IdentifierList({"A"})},
                            {"array", id("VALS")},
                            {"nested", datamodel::Expression::Empty()}}));
    list.push_back(feature("VALS", "INPUT"));
  }
  return testing::features(std::move(list));
}

parser::AntlrActions actions_of(std::string_view json) {
  return parser::AntlrActions::from_dict_list(pycompat::loads(json));
}

constexpr std::string_view kSelectC =
    R"([{"action_type": "SELECT_FEATURES", "query_num": 0, "features": ["ID_C"]}])";
constexpr std::string_view kCreateOnly =
    R"([{"action_type": "CREATE_FEATURES", "query_num": 0, "features": []}])";

const Value* find(const Value& dict, std::string_view key) {
  return dict.is_dict() ? dict.as_dict().find(key) : nullptr;
}

Names keys_of(const Value& dict) {
  Names keys;
  if (dict.is_dict()) {
    for (const auto& entry : dict.as_dict()) keys.emplace_back(entry.key.as_str());
  }
  return keys;
}

template <class Set>
Names sorted(const Set& names) {
  return Names(names.begin(), names.end());
}

class BaseStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_fixture_catalogue();
    install_translator_services();
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
  }
  void TearDown() override {
    shared::format_before_exec() = shared::FormatBeforeExecSettings{};
    shared::reset_context_vars();
  }

  // Runs the actions through the pipeline with `features` as their translation; the
  // SELECT handler keeps the state it saw.
  void run(std::string_view actions, const LocalFeatures& features, bool debug = false,
           std::vector<std::string> options = {}) {
    shared::current_context().debug_mode = debug;
    auto translated = std::make_shared<LocalFeatures>(features.clone());
    stand_ins.set("get_feature_details_from_antlr", [translated](PipelineState& state) {
      state.local_features = translated;
      state.ids_to_feature_names = std::make_shared<const datamodel::OrderedMap<std::string>>(
          datamodel::OrderedMap<std::string>({{"ID_C", "C"}}));
      state.antlr_features = Value::list();
    });
    stand_ins.set("handle_select", [this](PipelineState& state) {
      seen_base = shared::find_local_features_base();
      seen_working_base = state.local_features_base;
      seen_off_closure = state.nodes_off_closure;
      seen_seeds = state.closure_seeds;
    });
    // The definition statements need a registry store, which these requests do not have.
    stand_ins.set("handle_feature_definitions", [](PipelineState&) {});
    // The request's frame, as the request entry opens it.
    if (!shared::get_output_data_stack() || shared::get_output_data_stack()->empty()) {
      shared::set_output_data_stack("default");
    }
    exec_query(actions_of(actions), shared::LanguageEnum::DUCKDB, shared::SqlEmitter::SQLGLOT,
               "SELECT C", options, debug, "default");
  }

  // The EXPLAIN answer's document: the one row of its SQL, run in DuckDB.
  static Value explained_document() {
    const Value* ns = find(shared::get_output_data(), "default");
    const Value* sql = ns ? find(*ns, "query_sql") : nullptr;
    if (sql == nullptr || !sql->is_str()) return Value();
    const Value rows = actions::query_duckdb_local(sql->as_str());
    EXPECT_EQ(rows.as_list().size(), 1u) << rows.repr();
    return pycompat::loads(find(rows.as_list().at(0), "OUTPUT")->as_str());
  }

  static Value warnings() {
    const Value* ns = find(shared::get_output_data(), "default");
    const Value* list = ns ? find(*ns, "warnings") : nullptr;
    return list ? *list : Value::list();
  }

  StepStandIns stand_ins;
  std::shared_ptr<LocalFeatures> seen_base;
  std::shared_ptr<LocalFeatures> seen_working_base;
  Names seen_off_closure;
  Names seen_seeds;
};

TEST_F(BaseStepsTest, ASelectionReachesItsHandlerWithTheCanonicalBaseSaved) {
  run(kSelectC, request_features());
  ASSERT_NE(seen_base, nullptr);
  EXPECT_EQ(seen_base->keys(), (Names{"A", "B", "C", "U"}));
  EXPECT_EQ(seen_base->get_language(), shared::LanguageEnum::DUCKDB);
  EXPECT_EQ(seen_base->get_emitter(), shared::SqlEmitter::SQLGLOT);
  // The seeds first, then the kept names; U is off the closure.
  EXPECT_EQ(seen_seeds, (Names{"C"}));
  EXPECT_EQ(seen_off_closure, (Names{"U"}));
  EXPECT_EQ(seen_base->final_nodes(), (Names{"C", "A", "B"}));
  EXPECT_EQ(seen_base->nodes_off_closure(), (Names{"U"}));
  ASSERT_NE(seen_base->get_closure(), nullptr);
  EXPECT_EQ(sorted(seen_base->get_closure()->seeds), (Names{"C"}));
  EXPECT_EQ(sorted(seen_base->get_closure()->direct_deps), (Names{"A", "B"}));
  EXPECT_EQ(sorted(seen_base->get_closure()->unused), (Names{"U"}));
  // The saved copy stays open; the working base is frozen once saved.
  EXPECT_FALSE(seen_base->is_frozen());
  EXPECT_TRUE(seen_working_base->is_frozen());
  EXPECT_NE(seen_base, seen_working_base);

  auto base_graph = shared::get_feature_graph_base<translator::FeatureGraph>();
  ASSERT_NE(base_graph, nullptr);
  EXPECT_EQ(base_graph->stage, "base");
  ASSERT_TRUE(base_graph->closure.has_value());
  EXPECT_EQ(sorted(base_graph->closure->unused()), (Names{"U"}));
  EXPECT_EQ(shared::get_feature_graph_parsed<translator::FeatureGraph>()->closure,
            base_graph->closure);

  const Value expected = pycompat::loads(R"([{"code": "UNUSED-FEATURE",
      "message": "Feature 'U' is defined but not used by any selected output.", "feature": "U"}])");
  EXPECT_EQ(warnings(), expected);
}

// Requests on one thread with as many features as the last but other names warn of their
// own unused feature: the parsed names the last request's checks read are not taken for
// names they do not match.
TEST_F(BaseStepsTest, EachRequestWarnsOfItsOwnUnusedFeature) {
  const auto with_unused = [](const std::string& name) {
    return testing::features({feature("A", "INPUT"),
                              feature("B", "ADD", {{"a", id("A")}, {"b", num(1)}}),
                              feature("C", "ADD", {{"a", id("B")}, {"b", num(1)}}),
                              feature(name, "ADD", {{"a", id("A")}, {"b", num(2)}})});
  };
  for (const std::string name : {"U", "W", "U", "AA"}) {
    SCOPED_TRACE(name);
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    run(kSelectC, with_unused(name));
    const Value found = warnings();
    ASSERT_EQ(found.as_list().size(), 1u) << found.repr();
    EXPECT_EQ(find(found.as_list().at(0), "feature")->as_str(), name);
  }
}

// The stand-ins this program makes are the ones the engine library reads: the innermost
// on the thread runs its step, gives the seam back when it ends, and no other thread sees
// them.
TEST_F(BaseStepsTest, TheEngineRunsTheInnermostStandInOfItsThreadOnly) {
  int inner_selections = 0;
  {
    // The outer stand-ins are not read while the inner live: the inner give every step
    // the request needs stubbed.
    StepStandIns inner;
    for (const char* step : {"get_feature_details_from_antlr", "handle_feature_definitions"}) {
      inner.set(step, [this, step](PipelineState& state) { (*stand_ins.find(step))(state); });
    }
    inner.set("handle_select", [&](PipelineState&) { ++inner_selections; });
    run(kSelectC, request_features());
    EXPECT_EQ(inner_selections, 1);
    EXPECT_EQ(seen_base, nullptr);
    EXPECT_EQ(StepStandIns::current(), &inner);
  }
  EXPECT_EQ(StepStandIns::current(), &stand_ins);
  run(kSelectC, request_features());
  EXPECT_EQ(inner_selections, 1);
  EXPECT_NE(seen_base, nullptr);
  const StepStandIns* on_other_thread = &stand_ins;
  std::thread([&] { on_other_thread = StepStandIns::current(); }).join();
  EXPECT_EQ(on_other_thread, nullptr);
}

TEST_F(BaseStepsTest, ARequestThatOnlyCreatesFeaturesKeepsThemAllAndWarnsOfNone) {
  run(kCreateOnly, request_features());
  // No selection: no handler of this test runs, so read the stored base directly.
  std::shared_ptr<LocalFeatures> base = shared::find_local_features_base();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->final_nodes(), (Names{"A", "B", "C", "U"}));
  EXPECT_TRUE(base->nodes_off_closure().empty());
  EXPECT_EQ(warnings(), Value::list());
}

TEST_F(BaseStepsTest, BindingFeaturesJoinTheDependenciesOfWhatTheyBind) {
  struct Case {
    datamodel::FeatureDependencyList before;
    Names after_for_a;
  } cases[] = {
      {{}, {"V"}},
      {datamodel::FeatureDependencyList({{"A", Names{"U"}}}), {"U", "V"}},
  };
  for (const Case& c : cases) {
    LocalFeatures features = request_features(/*with_binder=*/true);
    features.set_additional_dependencies(c.before);
    run(kSelectC, features);
    ASSERT_NE(seen_base, nullptr);
    const Names* deps = seen_base->additional_dependencies().find("A");
    ASSERT_NE(deps, nullptr);
    EXPECT_EQ(*deps, c.after_for_a);
    // The binder is reached from the selection through what it binds.
    EXPECT_TRUE(seen_base->get_closure()->direct_deps.contains("V"));
    shared::reset_context_vars();
  }
  // The parsed graph has no edge to the binder, so the partition drifts from the names
  // left off the closure there; that is recorded and the request goes on.
  run(kSelectC, request_features(/*with_binder=*/true), /*debug=*/true);
  const Value* drift =
      find(*find(shared::get_output_data(), "default"), "closure_partition_drift__orchestrator");
  ASSERT_NE(drift, nullptr);
  EXPECT_EQ(*drift, pycompat::loads(R"({"only_in_legacy_off_closure": ["V", "VALS"],
                                        "only_in_partition_unused": []})"));
  EXPECT_NE(seen_base, nullptr);
}

// The rewrites are direct calls (their order is the artefacts' order below); the two
// validations that a lower layer runs go through their slots, before the base is frozen.
TEST_F(BaseStepsTest, ValidationsRunInTheirOrderAndTheGraphSeesTheRewrittenCopy) {
  datamodel::LocalFeaturesHooks& model = datamodel::local_features_hooks();
  const datamodel::LocalFeaturesHooks saved = model;
  Names ran;
  const Names operations = {"validate_bind_target_features",
                            "validate_bind_keyset_params_are_constant"};
  for (const std::string& name : operations) {
    model.operations[name] = [&ran, name](LocalFeatures& features, bool strict_mode) {
      ran.push_back(name + (strict_mode ? "(strict)" : "") +
                    (features.is_frozen() ? "(frozen)" : ""));
    };
  }
  run(kSelectC, request_features());
  model = saved;
  EXPECT_EQ(ran, operations);
  ASSERT_NE(seen_base, nullptr);
  const std::shared_ptr<LocalFeatures> copy = shared::find_local_features_rewritten();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, seen_base);
}

TEST_F(BaseStepsTest, ArtefactsAreStoredWithDebuggingOnlyAndInStepOrder) {
  const Names expected = {"rewrite_transform_method",
                          "rewrite_eval_const",
                          "rewrite_element_at_key_or_keys",
                          "rewrite_features_related_batch",
                          "rewrite_related",
                          "local_features_base",
                          "frozen_canonical_base",
                          "graph_after_bind",
                          "graph_after_external_table",
                          "graph_after_bind_keyset",
                          "graph_after_bind_columns",
                          "graph_after_function_external",
                          "feature_graph_base"};
  for (bool debug : {true, false}) {
    shared::reset_context_vars();
    run(kSelectC, request_features(), debug);
    Names recorded;
    for (const auto& entry : shared::get_output_data().as_dict()) {
      if (entry.key.as_str() == "metadata" || !entry.value.is_dict()) continue;
      for (const std::string& key : keys_of(entry.value)) {
        if (std::find(expected.begin(), expected.end(), key) != expected.end())
          recorded.push_back(key);
      }
    }
    EXPECT_EQ(recorded, debug ? expected : Names{}) << debug;
    // Warnings are for the response either way.
    EXPECT_EQ(warnings().as_list().size(), 1u);
  }
}

TEST_F(BaseStepsTest, StarFormsAndTransformInputsResolveToTheSelectedNames) {
  struct Case {
    Names options;
    const char* antlr_features;
    Names selected;
  } cases[] = {
      // A star value that is no text, or a literal's, adds nothing.
      {{}, R"([{"value": 3}, {"value": "*", "function": "FIELD_LITERAL"}])", {"C"}},
      // Inside a TRANSFORM "*" stands for every INPUT.
      {{"transform_u"}, R"([{"value": "*"}])", {"C", "A"}},
  };
  for (const Case& c : cases) {
    auto features = std::make_shared<LocalFeatures>(request_features());
    parser::AntlrActions actions = actions_of(kSelectC);
    translator::BaseState state{.antlr_actions = actions,
                                .language = shared::LanguageEnum::DUCKDB,
                                .emitter = shared::SqlEmitter::SQLGLOT,
                                .options = c.options};
    state.local_features = features;
    state.ids_to_feature_names = std::make_shared<const datamodel::OrderedMap<std::string>>(
        datamodel::OrderedMap<std::string>({{"ID_C", "C"}}));
    state.antlr_features = pycompat::loads(c.antlr_features);
    actions::collect_closure_seeds(state);
    EXPECT_EQ(state.select_feature_names, c.selected);
    EXPECT_EQ(state.closure_seeds, c.selected);
  }
  // Without the option the star reaches the name resolution, which refuses it.
  auto features = std::make_shared<LocalFeatures>(request_features());
  parser::AntlrActions actions = actions_of(kSelectC);
  translator::BaseState state{.antlr_actions = actions,
                              .language = shared::LanguageEnum::DUCKDB,
                              .emitter = shared::SqlEmitter::SQLGLOT};
  state.local_features = features;
  state.antlr_features = pycompat::loads(R"([{"value": "*"}])");
  EXPECT_THROW(actions::collect_closure_seeds(state), shared::UserException);
}

TEST_F(BaseStepsTest, NamesATransformOrAListingRepeatsAreSeededOnce) {
  // The select list comes without repeats; a transform's inputs and a listing may repeat a
  // selected name, which the selection keeps and the seeds hold once.
  actions::show_entities_query_hook() = [](const std::string&) {
    return pycompat::loads(R"([{"NAME": "C"}])");
  };
  struct Case {
    Names options;
    const char* actions;
    const char* antlr_features;
    Names selected;
    Names seeds;
  } cases[] = {
      {{"transform_u"},
       R"([{"action_type": "SELECT_FEATURES", "query_num": 0, "features": ["ID_C", "A"]}])",
       R"([{"value": "*"}])",
       {"C", "A", "A"},
       {"C", "A"}},
      {{},
       R"([{"action_type": "SELECT_FEATURES", "query_num": 0, "features": ["ID_C", "ID_L"]}])",
       "[]",
       {"C", "C"},
       {"C"}},
      {{},
       R"([{"action_type": "SELECT_FEATURES", "query_num": 0, "features": ["ID_C", "A"]}])",
       "[]",
       {"C", "A"},
       {"C", "A"}},
  };
  for (const Case& c : cases) {
    parser::AntlrActions actions = actions_of(c.actions);
    translator::BaseState state{.antlr_actions = actions,
                                .language = shared::LanguageEnum::DUCKDB,
                                .emitter = shared::SqlEmitter::SQLGLOT,
                                .options = c.options};
    state.local_features = std::make_shared<LocalFeatures>(request_features());
    // ID_L names a listing, which the selection expands.
    state.ids_to_feature_names = std::make_shared<const datamodel::OrderedMap<std::string>>(
        datamodel::OrderedMap<std::string>({{"ID_C", "C"}, {"ID_L", "*(C)"}}));
    state.antlr_features = pycompat::loads(c.antlr_features);
    actions::collect_closure_seeds(state);
    EXPECT_EQ(state.select_feature_names, c.selected) << c.actions;
    EXPECT_EQ(state.closure_seeds, c.seeds) << c.actions;
  }
  actions::show_entities_query_hook() = nullptr;
}

TEST_F(BaseStepsTest, FindingsBecomeWarningsUntilTheFirstError) {
  const std::vector<translator::ValidationIssue> findings = {
      {"F1", "CHECK-ONE", "first", "warning"},
      {"F2", "CHECK-TWO", "second", "error"},
      {"F3", "CHECK-THREE", "third", "info"},
  };
  try {
    translator::report_check_findings(findings);
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "CHECK-TWO");
    EXPECT_EQ(e.message(), "second");
  }
  EXPECT_EQ(warnings(),
            pycompat::loads(R"([{"code": "CHECK-ONE", "message": "first", "feature": "F1"}])"));
  translator::report_check_findings({findings[2]});
  EXPECT_EQ(warnings().as_list().size(), 2u);
}

TEST_F(BaseStepsTest, APartitionThatMissesOrAddsNamesIsABrokenInvariant) {
  const LocalFeatures features = request_features();
  shared::current_context().debug_mode = true;
  const translator::ClosurePartition partition({"C", "ZZ"}, {"A", "B"}, {}, {});
  try {
    translator::check_partition_coverage(partition, features);
    ADD_FAILURE();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "CLOSURE-PARTITION-COVERAGE");
    EXPECT_EQ(e.message(),
              "Closure partition does not cover all features: 4 in partition vs 4 in features. "
              "Missing from partition: ['U']. Extra in partition: ['ZZ'].");
  }
  const Value* ns = find(shared::get_output_data(), "unknown");  // no frame open
  ASSERT_NE(ns, nullptr);
  const Value* report = find(*ns, "closure_partition_coverage_error");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(keys_of(*report),
            (Names{"missing_from_partition", "extra_in_partition", "partition_size",
                   "features_size", "seeds", "direct_deps", "indirect_deps", "unused"}));
  EXPECT_NO_THROW(translator::check_partition_coverage(
      translator::ClosurePartition({"C"}, {"A", "B"}, {}, {"U"}), features));
  // Every feature covered and one name more: still no cover.
  EXPECT_THROW(translator::check_partition_coverage(
                   translator::ClosurePartition({"C"}, {"A", "B"}, {}, {"U", "ZZ"}), features),
               shared::ApplicationException);
}

TEST_F(BaseStepsTest, ExplainAnswersWithTheBaseGraphAndTheFinalWarnings) {
  run(R"([{"action_type": "EXPLAIN", "query_num": 0},
          {"action_type": "SELECT_FEATURES", "query_num": 0, "features": ["ID_C"]}])",
      request_features());
  const Value payload = explained_document();
  for (std::string_view key : {"features", "final_nodes", "keyset_resolutions", "warnings"}) {
    EXPECT_NE(find(payload, key), nullptr) << key;
  }
  EXPECT_EQ(*find(payload, "keyset_resolutions"), Value::list());
  // The warnings are read after they received their acknowledgement tokens.
  const Value& warning = find(payload, "warnings")->as_list().at(0);
  EXPECT_EQ(find(warning, "code")->as_str(), "UNUSED-FEATURE");
  EXPECT_TRUE(find(warning, "ack")->as_str().starts_with("ACK-"));
  const Value* ns = find(shared::get_output_data(), "default");
  EXPECT_EQ(find(*ns, "query_outputs")->repr(), "[('OUTPUT', 'VARCHAR')]");

  // Neither selection nor creation: no graph document, still one row.
  shared::reset_context_vars();
  run(R"([{"action_type": "EXPLAIN", "query_num": 0}, {"action_type": "DROP_FEATURES", "query_num": 0}])",
      request_features());
  const Value bare = explained_document();
  EXPECT_EQ(find(bare, "features"), nullptr);
  EXPECT_EQ(find(bare, "warnings"), nullptr);
}

class FormatBeforeExecTest : public BaseStepsTest {
 protected:
  // Runs "SELECT 1 AS one" through the request entry; the formatter answers `formatted`.
  Value request(std::optional<std::string> formatted, std::string reference = "default",
                std::string query = "SELECT 1 AS one") {
    // The translation notes whether it kept the names as written.
    stand_ins.set("get_feature_details_from_antlr", [this](PipelineState& state) {
      skipped_resolution.push_back(state.format_only);
    });
    stand_ins.formatter = [this, formatted](const PipelineState&, const FormatRequest& asked) {
      widths.push_back(asked.width);
      // Formatting stays switched on for everyone while the formatted pass runs.
      EXPECT_TRUE(shared::format_before_exec().enabled);
      return formatted;
    };
    stand_ins.set("handle_select",
                  [this](PipelineState& state) { handled.push_back(state.query); });
    QueryArgs args{.query = std::move(query),
                   .language = shared::LanguageEnum::DUCKDB,
                   .emitter = shared::SqlEmitter::SQLGLOT,
                   .debug = "trace",
                   .reference = std::move(reference)};
    return query_lu_helper(args);
  }
  std::vector<bool> skipped_resolution;
  std::vector<int> widths;
  Names handled;
};

TEST_F(FormatBeforeExecTest, TheRequestRunsOnceFromItsFormattedText) {
  shared::format_before_exec() = shared::FormatBeforeExecSettings{.enabled = true, .width = 60};
  Value response = request("SELECT 2 AS two");
  // Formatted once, with the names as written; the formatted pass does not re-run.
  EXPECT_EQ(widths, (std::vector<int>{60}));
  // The first pass, its translation for the formatter, then the formatted pass.
  EXPECT_EQ(skipped_resolution, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(handled, (Names{"SELECT 2 AS two"}));
  const Value* ns =
      find(*testing_support::default_answer(response), "format_before_exec_formatted");
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->as_str(), "SELECT 2 AS two");
  EXPECT_TRUE(shared::format_before_exec().enabled);
}

TEST_F(FormatBeforeExecTest, OtherRequestsRunUnformatted) {
  struct Case {
    bool enabled;
    std::string reference;
    std::string query;
    std::optional<std::string> formatted;
    std::size_t formatter_calls;
  } cases[] = {
      {false, "default", "SELECT 1 AS one", "SELECT 2 AS two", 0},
      {true, "jdbc", "SELECT 1 AS one", "SELECT 2 AS two", 0},
      {true, "default", "EXPLAIN SELECT 1 AS one", "SELECT 2 AS two", 0},
      // The formatter refuses the statements: nothing is recorded.
      {true, "default", "SELECT 1 AS one", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    handled.clear();
    widths.clear();
    shared::format_before_exec() = shared::FormatBeforeExecSettings{.enabled = c.enabled};
    Value response = request(c.formatted, c.reference, c.query);
    // The metaprogramming entry hands on the cleaned text.
    if (!c.query.starts_with("EXPLAIN")) {
      EXPECT_EQ(handled, (Names{parser::clean_query(c.query)})) << c.reference;
    }
    const Value* ns = testing_support::default_answer(response);
    EXPECT_TRUE(ns == nullptr || find(*ns, "format_before_exec_original") == nullptr)
        << c.reference;
    EXPECT_EQ(widths.size(), c.formatter_calls) << c.reference << c.query;
  }
}

TEST_F(FormatBeforeExecTest, AFormattedTextThatFailsToParseRaisesAndTheNextRequestFormatsAgain) {
  shared::format_before_exec() = shared::FormatBeforeExecSettings{.enabled = true};
  try {
    request("SELEC 2");
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "SYNTAX-ERROR");
  }
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
  request("SELECT 3 AS three");
  EXPECT_EQ(handled, (Names{"SELECT 3 AS three"}));
}

}  // namespace
}  // namespace lumora::orchestrator
