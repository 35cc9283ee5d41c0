// The RELATED stage compiler's own pieces: the stage text on a nested plan, the typing of
// its inner set at the nested compile's entry, the tree tails (base CTE, main CTE and its
// join), and the plain-value payloads of its debug records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dependencies_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/stages/templates/kept_inner_queries.hpp"
#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/stages/templates/sql_pipeline_log_common.hpp"
#include "lumora/_engine/components/translator/stages/trees/related.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator {
namespace {

using pycompat::Value;
using shared::CteTypeEnum;

TEST(RelatedStage, FinishedStageTextOnANestedPlan) {
  StageParams p;
  p.cte_prefix = "CTE_";
  p.layer = 2;
  p.last_layer = 3;
  p.is_root_stage_plan = true;
  EXPECT_EQ(_related_finish_stage(p, "base_related", "PH", "inner", "SELECT PH.a FROM PH"), "");
  p.is_root_stage_plan = false;
  // Every placeholder of the sub-CTE becomes its name; a layer before the last ends with
  // the separator, the last layer without it.
  EXPECT_EQ(_related_finish_stage(p, "base_related", "PH", "inner", "SELECT PH.a FROM PH"),
            "CTE_2_base_related AS (\ninner\n),\nCTE_2 AS (\nSELECT CTE_2_base_related.a FROM "
            "CTE_2_base_related\n), \n");
  p.last_layer = 2;
  EXPECT_EQ(_related_finish_stage(p, "base_aggregation", "PH", "inner", "SELECT 1"),
            "CTE_2_base_aggregation AS (\ninner\n),\nCTE_2 AS (\nSELECT 1\n)");
}

// Over the stage's features alone, the scope reads each name from a set holding the very
// feature that the united set of the stage and the request's base holds under it (the
// stage's where both hold one), and has the united set's emitter.
TEST(RelatedScope, ReadsEveryNameAsTheUnitedSetDoes) {
  using lumora::testing::feature;
  using lumora::testing::features;
  using shared::LanguageEnum;
  using shared::SqlEmitter;
  shared::reset_context_vars();
  shared::set_output_data_stack("default");
  auto base = std::make_shared<datamodel::LocalFeatures>(
      features({feature("B", "INPUT"), feature("BOTH", "INPUT")}));
  base->set_compilation_target(LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
  shared::set_local_features_base(base);
  datamodel::LocalFeatures stage = features({feature("BOTH", "INPUT"), feature("S", "INPUT")});
  // The stage's target, when it has one, is the united set's; else the base's is.
  datamodel::LocalFeatures untargeted = stage.clone_sharing_features();
  stage.set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
  for (const datamodel::LocalFeatures* own : {&stage, &untargeted}) {
    const datamodel::LocalFeatures united = related_stage_features(*own);
    const RelatedScope scope = RelatedScope::over_stage(*own);
    ASSERT_EQ(united.get("B"), base->get("B"));
    for (const char* name : {"B", "BOTH", "S", "ABSENT"})
      EXPECT_EQ(scope.of(name).get(name), united.get(name)) << name;
    EXPECT_EQ(scope.emitter(), united.get_emitter());
    EXPECT_EQ(scope.all().keys(), united.keys());
  }
  shared::reset_context_vars();
}

// The entry of a nested compile types the set once and tells the driver the set's revision:
// the table binding does not type the features it binds again while the set is as it was
// typed, and types them again when it changed since (a bound feature replaced by an untyped
// one); either way the query is that of a set the driver was not told about, on both roads.
TEST(NestedCompileEntry, TheBindingTypesAgainOnlyWhatChangedAfterTheTyping) {
  using lumora::testing::feature;
  using lumora::testing::id;
  using lumora::testing::num;
  orchestrator::install_translator_services();
  const auto input_k = [] {
    return feature("K", "INPUT",
                   {{"type", datamodel::TypeLiteralExpr(datamodel::make_scalar("BIGINT"))}});
  };
  const auto compile = [&](shared::SqlEmitter emitter, bool replaced, bool told) {
    shared::reset_context_vars();
    shared::set_output_data_stack("default");
    datamodel::LocalFeatures inner = lumora::testing::features({
        input_k(),
        feature("B", "BIND_SQL",
                {{"query", datamodel::Expression::Literal(pycompat::Value("SELECT 1 AS K"),
                                                          shared::DataTypeEnum::QUERY)},
                 {"features", datamodel::Expression::IdentifierList({"K"})},
                 {"nested", datamodel::Expression::LiteralBoolean(false)}}),
        feature("X", "ADD", {{"expr1", id("K")}, {"expr2", num(1)}}),
    });
    inner.set_compilation_target(shared::LanguageEnum::DUCKDB, emitter);
    prepare_inner_query(inner, {"X"});
    const std::uint64_t typed_at = inner.features_revision();
    if (replaced) inner.set("K", input_k());
    const datamodel::QueryAttributes qa = datamodel::query_attributes_for_select({"X"});
    FetchSqlQueryArgs args{.query_attributes = &qa,
                           .local_features_specific = &inner,
                           .language = shared::LanguageEnum::DUCKDB,
                           .reference = "related_lookup",
                           .internal_rewrites_applied = true};
    if (told) args.features_typed_at = typed_at;
    std::string query = fetch_sql_query(args).query;
    shared::reset_context_vars();
    return query;
  };
  for (const shared::SqlEmitter emitter :
       {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + (replaced ? " replaced" : ""));
      const std::string query = compile(emitter, replaced, false);
      EXPECT_NE(query, "");
      EXPECT_EQ(compile(emitter, replaced, true), query);
    }
  }
}

// The entry of a nested compile types its set over the lists its closure was computed from:
// every list it hands the typing is the one the rules give with no additional dependencies,
// also for the input that the set's binder dependencies key (the closure read it under that
// map), and the types are those the rules' lists give.
TEST(NestedCompileEntry, TypesOverTheClosureListsOnlyWhereTheyAreTheRulesLists) {
  using lumora::testing::feature;
  using lumora::testing::id;
  using lumora::testing::num;
  orchestrator::install_translator_services();
  const auto make_inner = [] {
    datamodel::LocalFeatures inner = lumora::testing::features({
        feature("K", "INPUT",
                {{"type", datamodel::TypeLiteralExpr(datamodel::make_scalar("BIGINT"))}}),
        feature("B", "BIND_SQL",
                {{"query", datamodel::Expression::Literal(pycompat::Value("SELECT 1 AS K"),
                                                          shared::DataTypeEnum::QUERY)},
                 {"features", datamodel::Expression::IdentifierList({"K"})},
                 {"nested", datamodel::Expression::LiteralBoolean(false)}}),
        feature("X", "ADD", {{"expr1", id("K")}, {"expr2", num(1)}}),
    });
    inner.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::SQLGLOT);
    inner.set_additional_dependencies(compute_bind_dependencies(inner));
    return inner;
  };
  shared::reset_context_vars();
  shared::set_output_data_stack("default");
  InferenceOverKnownLists& hook = inference_over_known_lists_hook();
  const InferenceOverKnownLists typing = hook;
  ASSERT_TRUE(typing);
  std::size_t handed = 0;
  hook = [&](datamodel::LocalFeatures& lf, const std::vector<std::string>& names,
             const InferenceKnownLists& known) {
    for (const std::string& name : names) {
      std::size_t place = InferenceKnownLists::kUnplaced;
      const std::vector<std::string>* list =
          known.of(name, datamodel::OrderedMap<datamodel::FeaturePtr>::key_hash(name), place);
      EXPECT_EQ(place, lf.features().index_of(name)) << name;
      if (list == nullptr) continue;
      ++handed;
      EXPECT_EQ(*list, compute_direct_dependencies(name, lf, nullptr, false)) << name;
    }
    typing(lf, names, known);
  };
  datamodel::LocalFeatures inner = make_inner();
  prepare_inner_query(inner, {"X"});
  hook = typing;
  EXPECT_GT(handed, 0u);
  // The same set typed by asking the rules for every list.
  datamodel::LocalFeatures asked = make_inner();
  asked.set_final_nodes({"X", "B"});
  asked.refresh_with_closure();
  asked.infer_attributes(asked.keys(), false);
  ASSERT_EQ(inner.keys(), asked.keys());
  for (const std::string& name : inner.keys()) {
    const datamodel::TypePtr a = inner.get(name)->feature_type;
    const datamodel::TypePtr b = asked.get(name)->feature_type;
    ASSERT_EQ(a == nullptr, b == nullptr) << name;
    if (a != nullptr) {
      EXPECT_EQ(a->serialize(shared::LanguageEnum::OMREL),
                b->serialize(shared::LanguageEnum::OMREL))
          << name;
    }
  }
  shared::reset_context_vars();
}

// The tree tails over an empty feature set, the layer below recorded as "CTE_3".
class RelatedTails : public ::testing::Test {
 protected:
  datamodel::LocalFeatures lf;
  sqlg::SqlgContext ctx{lf, shared::LanguageEnum::DUCKDB, shared::LanguageEnum::DUCKDB};
  sqlg::StagePlanSqlglot plan;
  sqlg::CteNameResolver ph{4, std::string("CTE_3")};
  sqlg::TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
  sqlg::RelatedTail tail{.tree = tree,
                         .cte_prefix = "CTE_",
                         .layer = 4,
                         .cte_type = CteTypeEnum::RELATED_AGGREGATION,
                         .feature_name = "F"};
  FetchSqlQueryResult inner() {
    FetchSqlQueryResult r;
    r.query_tree = sqltree::select({sqltree::column("K"), sqltree::column("X")});
    return r;
  }
  std::vector<std::string> rendered() const {
    std::vector<std::string> out;
    for (const auto& e : plan.entries())
      out.push_back(e.name + ": " + sqlg::sqlglot_expression_to_sql(*e.body, "duckdb", false));
    return out;
  }
};

TEST_F(RelatedTails, AggregationJoinsTheBaseCteBackOnTheKey) {
  EXPECT_EQ(sqlg::emit_related_aggregation_sqlglot(tail, inner(), {"A", "B"}, "X", "F", "K0", "K"),
            "");
  EXPECT_EQ(rendered(),
            (std::vector<std::string>{
                "CTE_4_base_aggregation: SELECT K, X",
                "CTE_4: SELECT prev.\"A\" AS \"A\", prev.\"B\" AS \"B\", base_agg.\"X\" AS \"F\" "
                "FROM CTE_3 AS prev LEFT JOIN CTE_4_base_aggregation AS base_agg ON prev.\"K0\" = "
                "base_agg.\"K\""}));
  EXPECT_EQ(tree.main_name, "CTE_4");
}

TEST_F(RelatedTails, OnFormJoinsOnEveryOuterKeyNestedToTheLeft) {
  sqlg::emit_related_on_aggregation_sqlglot(tail, inner(), {}, "X", "F", {"K1", "K2", "K3"});
  const sqltree::NodePtr on =
      plan.entries().back().body->find_all(sqltree::Kind::Join).front()->get(sqltree::Key::on);
  ASSERT_TRUE(on->is(sqltree::Kind::And));
  EXPECT_TRUE(on->this_()->is(sqltree::Kind::And));
  EXPECT_NE(rendered().back().find("ON prev.\"K1\" IS NOT DISTINCT FROM base_agg.\"K1\" AND "
                                   "prev.\"K2\" IS NOT DISTINCT FROM base_agg.\"K2\" AND "
                                   "prev.\"K3\" IS NOT DISTINCT FROM base_agg.\"K3\""),
            std::string::npos)
      << rendered().back();
}

TEST_F(RelatedTails, AMissingInnerTreeRegistersNothing) {
  const FetchSqlQueryResult none;
  struct Case {
    bool on;
    const char* code;
  } cases[] = {{false, "RELATED-AGG-NO-INNER-TREE"}, {true, "RELATED-ON-NO-INNER-TREE"}};
  for (const Case& c : cases) {
    try {
      if (c.on) {
        sqlg::emit_related_on_aggregation_sqlglot(tail, none, {}, "X", "F", {"K"});
      } else {
        sqlg::emit_related_aggregation_sqlglot(tail, none, {}, "X", "F", "K0", "K");
      }
      ADD_FAILURE() << c.code;
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(e.message().find("for feature 'F'; got none."), std::string::npos) << e.message();
    }
  }
  EXPECT_TRUE(plan.entries().empty());
  EXPECT_TRUE(tree.main_name.empty());
}

TEST_F(RelatedTails, LookupRestoresRenamedColumnsAndNamesTheValue) {
  const std::map<std::string, std::string> renames{{"ADD", "XOUTER_ADD"}, {"IN", "XOUTER_IN"}};
  const sqltree::NodePtr overwrite =
      sqlg::build_related_lookup_overwrite_select(tail, {"A"}, {"ADD"}, renames, "BASE", "IN");
  EXPECT_EQ(sqlg::sqlglot_expression_to_sql(*overwrite, "duckdb", false),
            "SELECT CTE_3.\"A\", CTE_3.\"ADD\" AS \"XOUTER_ADD\", CTE_3.\"IN\" AS \"XOUTER_IN\", "
            "CTE_3.\"BASE\" AS \"IN\" FROM CTE_3");
  sqlg::emit_related_lookup_sqlglot(tail, inner(), {"A", "ADD", "IN"}, "ADD", "F", renames);
  EXPECT_EQ(rendered().back(),
            "CTE_4: SELECT CTE_4_base_related.\"A\" AS \"A\", CTE_4_base_related.\"XOUTER_ADD\" AS "
            "\"ADD\", CTE_4_base_related.\"XOUTER_IN\" AS \"IN\", CTE_4_base_related.\"ADD\" AS "
            "\"F\" FROM CTE_4_base_related");
}

TEST_F(RelatedTails, OverwriteTextIsTheTreeWrittenForEveryChangeOfItsInputs) {
  // The text given again for the same inputs must be the one the tree writes to; each change
  // of what the tree or its writing reads must give the text of the new tree.
  const sqlg::CteNameResolver other_ph{4, std::string("CTE_OTHER")};
  sqlg::TreeStage other_tree{.plan = plan, .ctx = ctx, .ph = other_ph, .main_name = {}};
  const sqlg::RelatedTail other_tail{.tree = other_tree,
                                     .cte_prefix = "CTE_",
                                     .layer = 4,
                                     .cte_type = CteTypeEnum::RELATED_LOOKUP,
                                     .feature_name = "F"};
  using Renames = std::map<std::string, std::string>;
  struct Case {
    const sqlg::RelatedTail* tail;
    std::vector<std::string> columns;
    std::vector<std::string> overlap;
    Renames renames;
    std::string base;
    std::string input;
    std::string dialect;
    const char* holds;
  } cases[] = {
      {&tail, {"A"}, {}, {}, "BASE", "IN", "duckdb", "CTE_3.\"A\""},
      {&tail, {"A"}, {}, {}, "BASE", "IN", "duckdb", "CTE_3.\"A\""},
      {&tail, {"A"}, {}, {{"A", "XA"}}, "BASE", "IN", "duckdb", "AS \"XA\""},
      {&tail, {"A", "B"}, {}, {}, "BASE", "IN", "duckdb", "CTE_3.\"B\""},
      {&tail, {"A"}, {"ADD"}, {{"ADD", "XOUTER_ADD"}}, "BASE", "IN", "duckdb", "\"XOUTER_ADD\""},
      {&tail, {"A"}, {}, {{"IN", "XOUTER_IN"}}, "BASE", "IN", "duckdb", "\"XOUTER_IN\""},
      {&tail, {"A"}, {}, {}, "OTHER_BASE", "IN", "duckdb", "\"OTHER_BASE\" AS \"IN\""},
      {&tail, {"A"}, {}, {}, "BASE", "KEY", "duckdb", "\"BASE\" AS \"KEY\""},
      {&other_tail, {"A"}, {}, {}, "BASE", "IN", "duckdb", "FROM CTE_OTHER"},
      {&tail, {"A"}, {}, {}, "BASE", "IN", "bigquery", "`A`"},
      {&tail, {"A"}, {}, {}, "BASE", "IN", "duckdb", "CTE_3.\"A\""},
  };
  for (const Case& c : cases) {
    const sqlg::RelatedOverwriteSelect made = sqlg::build_related_lookup_overwrite(
        *c.tail, c.columns, c.overlap, c.renames, c.base, c.input, c.dialect);
    const std::string written = sqlg::sqlglot_expression_to_sql(*made.tree, c.dialect, true);
    EXPECT_EQ(made.text, written);
    EXPECT_NE(made.text.find(c.holds), std::string::npos) << made.text;
  }
}

TEST(RelatedPayloads, ReferencesAndColumnRows) {
  datamodel::LocalFeatures lf;
  datamodel::FeatureArgs args;
  args.name = "b";
  args.function = "INPUT";
  args.params.set("type",
                  datamodel::Expression::LiteralType(datamodel::deserialize_type("BIGINT")));
  lf.set("b", datamodel::create_feature_or_raise(args));
  args.name = "UNNAMED_FEATURE_2";
  lf.set("UNNAMED_FEATURE_2", datamodel::create_feature_or_raise(args));
  args.name = "a";
  lf.set("a", datamodel::create_feature_or_raise(args));

  EXPECT_EQ(feature_ref("a", lf).repr(), "{'display': 'a'}");
  EXPECT_TRUE(format_user_feature_expression("NOWHERE", lf).is_none());
  const Value unnamed = feature_ref("UNNAMED_FEATURE_2", lf);
  EXPECT_EQ(unnamed.as_dict().at(Value("internal")).str(), "UNNAMED_FEATURE_2");
  EXPECT_NE(unnamed.as_dict().at(Value("display")).str(), "UNNAMED_FEATURE_2");

  const Value lists = inner_scope_feature_lists(lf);
  EXPECT_EQ(lists.as_dict().size(), 3U);
  std::vector<std::string> keys;
  for (const Value& ref : lists.as_dict().at(Value("inner_feature_keys")).items()) {
    const Value* internal = ref.as_dict().find(Value("internal"));
    keys.push_back(internal ? internal->str() : ref.as_dict().at(Value("display")).str());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"UNNAMED_FEATURE_2", "a", "b"}));
  EXPECT_EQ(lists.as_dict().at(Value("inner_unnamed_keys")).items().size(), 1U);

  EXPECT_TRUE(serialize_io_rows(Value(), lf).is_none());
  EXPECT_TRUE(serialize_io_rows(Value::list(), lf).is_none());
  const Value rows =
      serialize_io_rows(Value::list({Value::tuple({Value("a"), Value("BIGINT")}),
                                     Value::list({Value::tuple({Value("b"), Value("VARCHAR")}),
                                                  Value::tuple({Value("c"), Value("DATE")})})}),
                        lf);
  EXPECT_EQ(rows.repr(),
            "[{'display': 'a', 'type': 'BIGINT'}, {'display': 'b', 'type': 'VARCHAR'}, "
            "{'display': 'c', 'type': 'DATE'}]");
}

// A kept inner query's tree is the caller's own: edits of one handed out never reach a later
// request's, whether the earlier one was let go of, is still held, or sits inside another tree.
TEST(KeptInnerQuery, EachRequestGetsTheTreeAsCompiled) {
  shared::reset_context_vars();
  const std::string key = "kept-tree-test";
  const std::string compiled = "SELECT a FROM t WHERE b > 1";
  int compiles = 0;
  const auto fetch = [&] {
    return kept_or_compiled_inner_query(key, true, [&] {
      ++compiles;
      FetchSqlQueryResult result;
      result.query = compiled;
      result.query_tree = sqltree::parse_one(compiled, "duckdb");
      return result;
    });
  };
  // An edit of the kind the enclosing query's passes make: a column renamed in place.
  const auto edit = [](const sqltree::NodePtr& tree) {
    tree->find(sqltree::Kind::Column)
        ->find(sqltree::Kind::Identifier)
        ->set(sqltree::Key::this_, "renamed");
  };
  EXPECT_EQ(fetch().query_tree->sql("duckdb"), compiled);
  // Taken, edited and let go of, again and again.
  for (int i = 0; i < 3; ++i) {
    const sqltree::NodePtr tree = fetch().query_tree;
    ASSERT_EQ(tree->sql("duckdb"), compiled) << i;
    edit(tree);
  }
  // Still held by the request that took it.
  const sqltree::NodePtr held = fetch().query_tree;
  edit(held);
  const std::string edited = held->sql("duckdb");
  const sqltree::NodePtr second = fetch().query_tree;
  EXPECT_NE(second, held);
  EXPECT_EQ(second->sql("duckdb"), compiled);
  EXPECT_EQ(held->sql("duckdb"), edited);
  // Put inside another tree that is still alive.
  const sqltree::NodePtr outer = sqltree::parse_one("SELECT * FROM (SELECT 1) AS s", "duckdb");
  outer->find(sqltree::Kind::Subquery)->set(sqltree::Key::this_, fetch().query_tree);
  const std::string outer_text = outer->sql("duckdb");
  const sqltree::NodePtr third = fetch().query_tree;
  EXPECT_EQ(third->sql("duckdb"), compiled);
  edit(third);
  EXPECT_EQ(outer->sql("duckdb"), outer_text);
  EXPECT_EQ(fetch().query_tree->sql("duckdb"), compiled);
  EXPECT_EQ(compiles, 1);
}

}  // namespace
}  // namespace lumora::translator
