/*
 * Runs the statement handler for SELECT over a small hand-built request and checks the record it
 * compiles, the SQL and column lists it answers with, and the errors it raises. The fixture fills
 * a request context with an output namespace, identifier tables and a base feature set. Its select
 * helper then drives the handler and captures each compiled record through the "query_attributes"
 * transformation, while response reads back what the handler left in the output data. Later tests
 * put further state into the same context, such as a rewritten feature set or a base graph, before
 * they select. The Translation test stands apart and needs no request context.
 */
#include "lumora/_engine/components/actions/select_features.hpp"

#include <gtest/gtest.h>

#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "selection_fixture.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace actions = lumora::actions;
using lumora::parser::AntlrActions;
using lumora::shared::LanguageEnum;
using pycompat::Value;
using selection_fixture::code_of;
using selection_fixture::feature;
using selection_fixture::id;

// A SELECT action over parser identifiers ("i_ID" stands for the feature ID).
Value select_action(std::vector<std::string> names, Value qs = Value::dict(),
                    Value qnw = Value::dict()) {
  std::vector<Value> ids(names.begin(), names.end());
  // Both property dictionaries are present even when empty, and the statement number is 0 for each
  // action, so several actions in one list belong to the same statement.
  return Value::dict(
      {{"action_type", Value("SELECT_FEATURES")},
       {"features", Value::list(std::move(ids))},
       {"properties", Value::dict({{"query_properties_qs", qs}, {"query_properties_qnw", qnw}})},
       {"query_num", Value(0)}});
}

class SelectFeatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { selection_fixture::install(); }
  void SetUp() override {
    // The response helper looks under this same name, so the two must stay equal.
    lumora::shared::set_output_data_stack("default");
    // This set and the base set below come from separate calls of the fixture's builder, so a test
    // that adds features to this one leaves the base as it was.
    details_.local_features = selection_fixture::features();
    auto names = std::make_shared<dm::OrderedMap<std::string>>();
    for (const char* n : {"ID", "GRP", "AMOUNT", "DOUBLED", "BIG", "ROWS"})
      names->set(std::string("i_") + n, n);
    // Maps to a name that differs from ID only in case, which the duplicate checks rely on.
    names->set("i_id_lower", "id");
    details_.ids_to_feature_names = std::move(names);
    // LIMIT, OFFSET and the sort direction also reach the handler as identifiers; these resolve to
    // expressions rather than to feature names.
    details_.ids_to_exprs.set("i_2", dm::Expression::LiteralBigint(2));
    details_.ids_to_exprs.set("i_1", dm::Expression::LiteralBigint(1));
    details_.ids_to_exprs.set("i_desc", dm::LiteralExpr(dm::make_scalar("KEYWORD"), Value("DESC")));
    auto base = selection_fixture::features();
    base->set_final_nodes({"ID", "DOUBLED", "BIG", "GRP", "ROWS"});
    lumora::shared::set_local_features_base(base);
  }

  // Runs the handler and returns the record each selection compiled (through a
  // transformation that keeps it).
  std::vector<dm::QueryAttributes> select(const std::vector<Value>& actions_list,
                                          actions::SelectFeaturesArgs args = {}) {
    std::vector<dm::QueryAttributes> seen;
    // A transformation supplied by the test wins; nothing is recorded then and the returned vector
    // stays empty.
    if (!args.transform_funcs.contains("query_attributes")) {
      // The lambda holds a reference to the local vector, which is sound because args is a
      // by-value parameter of this same call and the lambda is not used after it.
      args.transform_funcs["query_attributes"] = [&seen](const dm::QueryAttributes& qa) {
        seen.push_back(qa);
        return qa;
      };
    }
    actions::select_features(AntlrActions::from_dict_list(actions_list), LanguageEnum::DUCKDB,
                             details_, args);
    return seen;
  }

  // Gives a none value when the namespace or the key is absent, so a test can tell that nothing
  // was answered without handling a null pointer.
  static Value response(std::string_view key) {
    const Value* ns = lumora::shared::get_output_data().as_dict().find("default");
    const Value* v = ns ? ns->as_dict().find(key) : nullptr;
    return v ? *v : Value();
  }

  // Declaration order matters: the scope takes a reference to the context, so the context must be
  // constructed first and destroyed last.
  lumora::shared::RequestContext context_;
  lumora::shared::RequestContextScope scope_{context_};
  lumora::actions::Translation details_;
};

// BIG keeps the rows with AMOUNT above 15, which are IDs 2, 3 and 4. Descending order gives 4, 3,
// 2; offset 1 skips 4, and limit 2 leaves 3 and 2, whose doubled amounts are 60 and 40.
TEST_F(SelectFeatures, ClausesBecomeTheRecordAndTheQueryRunsWithThem) {
  const auto seen =
      select({select_action({"i_ID", "i_DOUBLED"}, Value::dict({{"where", Value("i_BIG")}}),
                            Value::dict({{"order_by", Value::list({Value("i_ID")})},
                                         {"order_by_asc_desc", Value::list({Value("i_desc")})},
                                         {"limit", Value("i_2")},
                                         {"offset", Value("i_1")}}))});
  ASSERT_EQ(seen.size(), 1u);
  // The WHERE feature comes before the ORDER BY feature, and ID is listed here although it is also
  // selected.
  EXPECT_EQ(dm::expr_to_feature_names(seen[0].select_hidden),
            (std::vector<std::string>{"BIG", "ID"}));
  EXPECT_EQ(seen[0].select_hidden->get_type()->serialize(LanguageEnum::OMREL), "ARRAY<FEATURE>");
  EXPECT_EQ(seen[0].where->get_value_identifier(), "BIG");
  EXPECT_TRUE(seen[0].order_by_nulls->is_empty());
  const Value sql = response("query_sql");
  ASSERT_TRUE(sql.is_str());
  EXPECT_EQ(selection_fixture::run(std::string(sql.as_str())),
            (std::vector<std::vector<Value>>{{Value(3), Value(60)}, {Value(2), Value(40)}}));
  // BIG filters the rows but is not an output, since the answer's columns follow the select list
  // alone.
  EXPECT_EQ(response("query_outputs").repr(), "[('ID', 'BIGINT'), ('DOUBLED', 'BIGINT')]");
  EXPECT_EQ(response("query_inputs").repr(), "[]");
}

TEST_F(SelectFeatures, EveryActionCompilesInOrderAndUnmappedIdentifiersStandForThemselves) {
  // The second action gives GRP without the "i_" prefix; the identifier table has no such key, so
  // the text itself serves as the name.
  const auto seen = select({select_action({"i_ID"}), select_action({"GRP", "i_ID"})});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(dm::expr_to_feature_names(seen[1].select), (std::vector<std::string>{"GRP", "ID"}));
  // Neither WHERE nor ORDER BY: an empty feature array, not an empty expression.
  EXPECT_TRUE(seen[0].select_hidden->is_array() &&
              seen[0].select_hidden->get_inner_exprs().empty());
  EXPECT_TRUE(seen[0].where->is_empty() && seen[0].limit->is_empty());
}

TEST_F(SelectFeatures, RefusalsComeInTheirOrder) {
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::vector<std::string>> options;
    std::string code;
  } cases[] = {
      {{}, std::nullopt, "SELECT-FEATURES-NO-FEATURES"},
      {{"i_ID", "i_id_lower"}, std::nullopt, "DUPLICATE-FEATURE-IN-OUTPUT"},
      // A name beyond ASCII is compared by its whole upper case: the long s is an S.
      {{"S", "\u017f"}, std::nullopt, "DUPLICATE-FEATURE-IN-OUTPUT"},
      // Inside a TRANSFORM_U a star stands for the request's inputs (none here), and
      // repeated names are allowed.
      {{"*"}, std::vector<std::string>{"transform_u"}, "SELECT-FEATURES-NO-FEATURES"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of([&] { select({select_action(c.ids)}, {.options = c.options}); }), c.code);
  }
  // The message quotes the repeated name as its second occurrence spells it, 'id' and not 'ID',
  // and GRP ahead of the pair is not blamed.
  try {
    select({select_action({"i_GRP", "i_ID", "i_id_lower"})});
    FAIL();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(
        e.message(),
        "Each returned feature name may appear only once in the SELECT list; duplicate 'id'.");
  }
}

TEST_F(SelectFeatures, ANestedCompilationKeepsItsQueryOutOfTheResponse) {
  // This adds to the name set by the fixture instead of replacing it, hence the joined key
  // "default.inner" below.
  lumora::shared::set_output_data_stack("inner");
  select({select_action({"i_ID"})});
  EXPECT_TRUE(response("query_sql").is_none());
  const Value* nested = lumora::shared::get_output_data().as_dict().find("default.inner");
  ASSERT_NE(nested, nullptr);
  EXPECT_TRUE(nested->as_dict().find("query_sql") != nullptr);
}

TEST_F(SelectFeatures, TheCallersTransformationIsWhatCompiles) {
  actions::SelectFeaturesArgs args;
  // Ignores the record built from the action, so an answer of GRP alone shows that the returned
  // record is the one compiled.
  args.transform_funcs["query_attributes"] = [](const dm::QueryAttributes&) {
    return dm::query_attributes_for_select({"GRP"});
  };
  select({select_action({"i_ID", "i_DOUBLED"})}, args);
  EXPECT_EQ(response("query_outputs").repr(), "[('GRP', 'VARCHAR')]");
}

// The driver compiles the rewritten set itself only at the request's last selection and only
// when nothing else holds it; an earlier selection, or a set someone else holds, is copied and
// stays as it was.
TEST_F(SelectFeatures, OnlyTheLastSelectionTakesTheRewrittenSetAndOnlyWhenNoneElseHoldsIt) {
  struct Case {
    std::size_t selections;
    bool held_elsewhere;
  } cases[] = {{1, false}, {2, false}, {1, true}, {3, true}};
  // The set taken and the set copied compile to the same query.
  std::vector<std::string> queries;
  // The cases share one request context, so each begins by installing a fresh set in it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selections) + (c.held_elsewhere ? " held" : " free"));
    auto rewritten = selection_fixture::features();
    rewritten->set_final_nodes({"ID", "DOUBLED", "BIG", "GRP", "ROWS"});
    // The textual form is the yardstick for "unchanged": it is compared both before each
    // selection's driver runs and after the request ends.
    const std::string before = rewritten->to_dict().repr();
    lumora::shared::set_local_features_rewritten(rewritten);
    std::shared_ptr<dm::LocalFeatures> holder = c.held_elsewhere ? rewritten : nullptr;
    // Without this the test's own pointer would count as another holder, and the free cases could
    // not be told from the held ones.
    rewritten.reset();
    // Each selection, before its driver runs, finds the set as the rewrites left it.
    std::vector<std::string> found;
    actions::SelectFeaturesArgs args;
    args.transform_funcs["query_attributes"] = [&found](const dm::QueryAttributes& qa) {
      // The pointer is local to the lambda, so the lookup adds no lasting holder that would alter
      // what the driver does next.
      const auto set = lumora::shared::find_local_features_rewritten();
      found.push_back(set ? set->to_dict().repr() : "none");
      return qa;
    };
    std::vector<Value> actions_list(c.selections, select_action({"i_ID", "i_DOUBLED"}));
    select(actions_list, args);
    queries.push_back(response("query_sql").repr());
    // One snapshot per selection: with two selections and no holder, the second still finds the
    // original text, so the first cannot have consumed or changed the set.
    EXPECT_EQ(found, std::vector<std::string>(c.selections, before));
    const auto left = lumora::shared::find_local_features_rewritten();
    // A set that was taken is gone from the context afterwards, while one held elsewhere is still
    // there.
    EXPECT_EQ(left != nullptr, c.held_elsewhere);
    if (c.held_elsewhere) {
      // Compares pointers, so the context must still refer to the very same object and not to an
      // equal copy.
      EXPECT_EQ(left, holder);
      EXPECT_EQ(holder->to_dict().repr(), before);
    }
  }
  EXPECT_EQ(queries, std::vector<std::string>(std::size(cases), queries.front()));
  // Equal answers would also result if no case had answered at all; this rules that out.
  EXPECT_NE(queries.front(), Value().repr());
}

// The pipeline hands the handlers the translation's dictionary form.
TEST(Translation, ReadsTheDictionaryFormAndUnmappedIdentifiersStandForThemselves) {
  const Value record =
      Value::dict({{"ids_to_feature_names", Value::dict({{"i_a", "A"}})},
                   {"ids_to_exprs",
                    Value::dict({{"i_3", dm::expr_to_json(dm::Expression::LiteralBigint(3))}})}});
  const actions::Translation t = actions::Translation::from_value(record, nullptr);
  EXPECT_EQ(t.feature_name(Value("i_a")), "A");
  EXPECT_EQ(t.feature_name(Value("B")), "B");
  // The literal survives the trip through its JSON form and back.
  EXPECT_EQ(t.expr(Value("i_3"))->get_value(), Value(3));
  // With no table entry the kind of value decides: the number 5 becomes a literal, whereas the
  // text "W" below becomes an identifier.
  EXPECT_EQ(t.expr(Value(5))->get_value(), Value(5));
  EXPECT_TRUE(t.expr(Value("W"))->is_identifier());
}

// --- SELECT TRACE --------------------------------------------------------------------------

TEST_F(SelectFeatures, TraceWidensToNamedDependenciesInComputationOrder) {
  // The base feature graph gives the layers; names of one layer come in code-point order.
  lumora::translator::FeatureGraphOptions options;
  options.stage = "base";
  lumora::shared::set_feature_graph_base(std::make_shared<const lumora::translator::FeatureGraph>(
      lumora::translator::FeatureGraph::from_local_features(
          *lumora::shared::get_local_features_base(), options)));
  // DOUBLED reads AMOUNT, which reads ROWS, which reads ROWS_DATA. Those three are listed first,
  // in name order, and the selected feature comes last.
  const auto seen = select({select_action({"i_DOUBLED"}, Value::dict({{"trace", Value(true)}}))});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(dm::expr_to_feature_names(seen[0].select),
            (std::vector<std::string>{"AMOUNT", "ROWS", "ROWS_DATA", "DOUBLED"}));
}

TEST_F(SelectFeatures, TraceRefusesAChainThatChangesGranularity) {
  dm::LocalFeatures& lf = *details_.local_features;
  lf.set(dm::FeatureName("UNNAMED_1"),
         feature("UNNAMED_1", "AGGREGATE",
                 {{"features", dm::Expression::IdentifierList({"AMOUNT"})}}));
  lf.set(dm::FeatureName("PER"),
         feature("PER", "MUL", {{"a", id("UNNAMED_1")}, {"b", id("DOUBLED")}}));
  try {
    // Called directly rather than through the handler, so nothing is compiled and AGGREGATE, which
    // the fixture does not register, needs no SQL template.
    actions::_expand_trace_features({"PER"}, lf);
    FAIL();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "TRACE-UNSUPPORTED-GRANULARITY");
    // The aggregate that PER reaches is unnamed, so the message describes it by its function and
    // does not show UNNAMED_1.
    EXPECT_EQ(
        e.message(),
        "SELECT TRACE is not supported when the dependency chain includes aggregate or unnest "
        "features that change row granularity: (intermediate AGGREGATE dependency) (AGGREGATE)");
  }
  // Only unnamed intermediates reached: the selection as given.
  lf.set(dm::FeatureName("UNNAMED_2"), feature("UNNAMED_2", "MUL",
                                               {{"a", dm::Expression::LiteralBigint(1)},
                                                {"b", dm::Expression::LiteralBigint(2)}}));
  // UNNAMED_2 reads only two literals, so widening finds no named feature to list.
  EXPECT_EQ(actions::_expand_trace_features({"UNNAMED_2"}, lf),
            (std::vector<std::string>{"UNNAMED_2"}));
}

}  // namespace
