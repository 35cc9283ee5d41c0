// What of EXTEND ... ON its end-to-end cases do not single out: the binder
// bookkeeping, the inner context and its refusals, the inner query text, the reading of the
// inner outputs, the lookup of the nested canonical base and the recursion guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dependencies_fixture.hpp"
#include "extend_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_on.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {
namespace {

namespace dm = datamodel;
using dm::LocalFeatures;
using dm::Expression::IdentifierList;
using extend_test::scalar;
using extend_test::typed;
using lumora::testing::feature;
using lumora::testing::id;
using Names = std::vector<std::string>;
using shared::LanguageEnum;

class ExtendOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orchestrator::install_translator_services();
    shared::reset_context_vars();
  }
  void TearDown() override { shared::reset_context_vars(); }
};

dm::Feature binder(std::string name, const Names& targets) {
  return feature(std::move(name), "BIND_VALUES", {{"features", IdentifierList(targets)}});
}

std::string code_and_message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const shared::LumoraError& e) {
    return e.code() + ": " + e.message();
  }
  return "";
}

TEST_F(ExtendOnTest, BinderBookkeeping) {
  LocalFeatures lf = lumora::testing::features({
      feature("A", "INPUT"),
      feature("b", "INPUT"),
      binder("BA", {"A", "B"}),
      binder("BX", {"X"}),
      binder("BE", {}),
      feature("F", "ADD", {{"a", id("A")}}),
  });
  using Walk = std::vector<std::pair<std::string, Names>>;
  EXPECT_EQ(_extend_on_iter_binders(lf), (Walk{{"BA", {"A", "B"}}, {"BX", {"X"}}, {"BE", {}}}));
  EXPECT_EQ(_extend_on_find_binders_for_features(lf, {"a", "x", "A"}), (Names{"BA", "BX"}));

  // A binder the set does not hold is skipped when it must be held, else registered; the
  // binders the set holds read their rows unnested.
  LocalFeatures source = lumora::testing::features({binder("BA", {"A", "B"}), binder("BZ", {"A"})});
  LocalFeatures target =
      lumora::testing::features({feature("A", "INPUT"), binder("BA", {"A", "B"})});
  _extend_on_register_binder_deps(target, source, true);
  _extend_on_register_binder_deps(target, source, false);
  EXPECT_EQ(*target.additional_dependencies().find("A"), (Names{"BA", "BA", "BZ"}));
  EXPECT_EQ(*target.additional_dependencies().find("B"), (Names{"BA", "BA"}));
  EXPECT_FALSE(target.at("BA").param("nested")->get_value().truthy());

  // A target that differs only in case counts as present; one the set lacks orphans its
  // binder; a binder without targets stays.
  _extend_on_prune_orphan_binders(lf);
  EXPECT_EQ(lf.keys(), (Names{"A", "b", "BA", "BE", "F"}));

  LocalFeatures canonical = lumora::testing::features(
      {feature("paid", "INPUT"), feature("Total", "INPUT"), feature("TOTAL", "INPUT")});
  EXPECT_EQ(_extend_on_resolve_aggregate_feature_names({"PAID", "total", "other"}, canonical),
            (Names{"paid", "TOTAL", "other"}));
}

// An EXTEND ... ON as the rewrite leaves it: the base, the WITH texts, their AS names, the
// ON text and an empty catalogue.
dm::Feature extend_on(const Names& with, const Names& as, const std::string& on,
                      const std::string& base = "O") {
  std::vector<dm::ExprPtr> texts;
  for (const std::string& t : with) texts.push_back(lumora::testing::text(t));
  return feature("W", "EXTEND",
                 {{"base", id(base)},
                  {"features", lumora::testing::empty()},
                  {"as_fields", dm::Expression::LiteralFieldList(as)},
                  {"on_fields", lumora::testing::array(std::move(texts))},
                  {"on_condition", lumora::testing::text(on)},
                  {"catalog", lumora::testing::empty()}});
}

dm::ExprPtr flag(bool value) {
  return dm::Expression::Literal(pycompat::Value(value), shared::DataTypeEnum::BOOLEAN);
}

LocalFeatures on_request(dm::Feature extend) {
  const dm::TypePtr customers = scalar("BIGINT", "CUSTOMERS");
  const dm::TypePtr pay = extend_test::row({{"cust", customers}, {"amount", scalar("BIGINT")}});
  const dm::TypePtr base = extend_test::row({{"cid", customers}, {"seg", scalar("VARCHAR")}});
  return lumora::testing::features({
      feature("CUSTOMERS", "ENTITY"),
      typed(feature("K", "INPUT", {{"type", dm::Expression::LiteralType(customers)}}), customers),
      typed(feature("PAY", "INPUT", {{"type", dm::Expression::LiteralType(pay)}}), pay),
      feature("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", lumora::testing::array({})}}),
      feature("BK", "BIND_VALUES",
              {{"array", id("ARR")}, {"features", IdentifierList({"K"})}, {"nested", flag(false)}}),
      feature(
          "BP", "BIND_VALUES",
          {{"array", id("ARR")}, {"features", IdentifierList({"PAY"})}, {"nested", flag(true)}}),
      typed(feature("O", "ROW_CONSTRUCTOR", {{"expressions", lumora::testing::array({id("K")})}}),
            base),
      typed(feature("LITERAL_ROW", "ROW_CONSTRUCTOR",
                    {{"expressions", lumora::testing::array(
                                         {lumora::testing::num(1), lumora::testing::text("s")})}}),
            base),
      typed(feature("L", "ARRAY_CONSTRUCTOR", {{"expressions", lumora::testing::array({id("O")})}}),
            dm::make_array(base)),
      std::move(extend),
  });
}

TEST_F(ExtendOnTest, InnerContextOfARowBase) {
  LocalFeatures lf = on_request(extend_on({"SUM(PAY[AMOUNT])"}, {"paid"}, "PAY[CUST] = K"));
  const ExtendOnContext c = _extend_on_inner_context("W", lf);
  EXPECT_EQ(c.unique_id_col, "UNIQUE_ID_" + c.suffix);
  EXPECT_EQ(c.composite_key_col, "COMPOSITE_KEY_" + c.suffix);
  EXPECT_EQ(c.base_kind, "row");
  EXPECT_EQ(c.base_field_sql_defs, "cid BIGINT#CUSTOMERS, seg VARCHAR");
  EXPECT_EQ(c.outer_key_features, (Names{"K"}));
  EXPECT_EQ(c.outer_entities, (Names{"CUSTOMERS"}));
  EXPECT_EQ(c.outer_key_defs.front().type_sql, "BIGINT#CUSTOMERS");
  // The catalogue holds what the texts reach, their binders and entity markers, and what
  // their dependency slices bring (the binders' array); the base is not in it. The shell
  // leaves out the binder of the outer key, which the inner query binds itself.
  EXPECT_EQ(c.catalog_local_features->keys(), (Names{"CUSTOMERS", "K", "PAY", "BK", "BP", "ARR"}));
  EXPECT_EQ(_extend_on_build_inner_shell_local_features(c).keys(),
            (Names{"CUSTOMERS", "K", "PAY", "BP", "ARR"}));
  EXPECT_EQ(_extend_on_grain_and_base_feature_names(c), (Names{"K", "BASE"}));
}

TEST_F(ExtendOnTest, InnerContextRefusals) {
  struct Case {
    dm::Feature extend;
    const char* expected;
  } cases[] = {
      {extend_on({"SUM(PAY[AMOUNT])", "MAX(PAY[AMOUNT])"}, {"paid"}, "PAY[CUST] = K"),
       "EXTEND-ON-FIELD-COUNT-MISMATCH: EXTEND() ON requires the same number of WITH aggregates "
       "and AS field names when defining feature W; got 2 aggregate(s) and 1 field name(s)."},
      {extend_on({"SUM(PAY[AMOUNT])"}, {"paid"}, "PAY[CUST] = BASE[CID]", "LITERAL_ROW"),
       "EXTEND-ON-NO-OUTER-KEY: EXTEND() ON with a ROW base requires an outer grain key reachable "
       "from the ON fields/condition when defining feature W; none was found."},
  };
  for (Case& c : cases) {
    LocalFeatures lf = on_request(std::move(c.extend));
    EXPECT_EQ(code_and_message([&] { _extend_on_inner_context("W", lf); }), c.expected);
  }
  // An array base needs no outer key: its grain is the exploded element.
  LocalFeatures lf =
      on_request(extend_on({"SUM(PAY[AMOUNT])"}, {"paid"}, "PAY[CUST] = BASE[CID]", "L"));
  const ExtendOnContext c = _extend_on_inner_context("W", lf);
  EXPECT_TRUE(c.outer_key_features.empty());
  EXPECT_EQ(_extend_on_grain_and_base_feature_names(c), (Names{"UNNESTED_DATA_ID", "BASE"}));
}

ExtendOnContext text_context() {
  ExtendOnContext c;
  c.outer_entities = {"CUSTOMERS"};
  c.outer_key_features = {"CUSTOMER_ID"};
  c.outer_key_defs = {{"CUSTOMER_ID", nullptr, "BIGINT#CUSTOMERS"}};
  c.base_fields = {dm::RowField("ORDER_ID", scalar("BIGINT")),
                   dm::RowField("AMOUNT", scalar("DOUBLE"))};
  c.base_field_sql_defs = "ORDER_ID BIGINT, AMOUNT DOUBLE";
  c.element_field_cols = {"ELEMENT_FIELD_1_5E0C41A7", "ELEMENT_FIELD_2_5E0C41A7"};
  c.composite_key_col = "COMPOSITE_KEY_5E0C41A7";
  c.on_field_texts = {"SUM(PAY_AMOUNT)", "COUNT(PAY_ID)"};
  c.as_field_names = {"PAID", "N_PAYMENTS"};
  c.on_condition_text = "PAY_ORDER_ID = BASE[ORDER_ID] AND PAY_CUSTOMER_ID = CUSTOMER_ID";
  return c;
}

// The inner query text, byte for byte: the blank lines of four spaces and the lines of
// eight that the templates leave are part of it.
TEST_F(ExtendOnTest, InnerQueryTextOfAnArrayBase) {
  const std::string expected =
      "\nWITH\n    \n    CUSTOMERS := ENTITY(),\n    \n    \n    CUSTOMER_ID := "
      "INPUT(BIGINT#CUSTOMERS),\n    \n    EXTEND_ON_INNER_ROW := INPUT(BOOLEAN),\n    UNNESTED "
      ":= ENTITY(),\n    UNNESTED_DATA_ID := "
      "INPUT(BIGINT#UNNESTED),\n    BASE := INPUT(ROW(ORDER_ID BIGINT, AMOUNT DOUBLE))\n        "
      "\n\nSELECT\n    UNNESTED_DATA_ID,\n    SUM(PAY_AMOUNT) FILTER (WHERE PAY_ORDER_ID = "
      "BASE[ORDER_ID] AND PAY_CUSTOMER_ID = CUSTOMER_ID) GROUP BY UNNESTED_DATA_ID AS PAID,\n    "
      "COUNT(PAY_ID) FILTER (WHERE PAY_ORDER_ID = BASE[ORDER_ID] AND PAY_CUSTOMER_ID = "
      "CUSTOMER_ID) GROUP BY UNNESTED_DATA_ID AS N_PAYMENTS\n        \nFOR CROSS\n    "
      "(UNNESTED_DATA_ID, CUSTOMER_ID, EXTEND_ON_INNER_ROW, BASE) := "
      "BIND_COLUMNS(COMPOSITE_KEY_5E0C41A7, \"CUSTOMER_ID\", \"__lu_inner_row\", base_row FROM "
      "SQL(SELECT COMPOSITE_KEY_5E0C41A7, \"CUSTOMER_ID\", TRUE AS \"__lu_inner_row\", "
      "ROW(ELEMENT_FIELD_1_5E0C41A7, ELEMENT_FIELD_2_5E0C41A7) AS base_row FROM "
      "UNNESTED_DATA_CTE));";
  const ExtendOnContext c = text_context();
  EXPECT_EQ(_extend_on_build_inner_select_omrel(c, "UNNESTED_DATA_CTE", LanguageEnum::DUCKDB),
            expected);
  // The SQL's aggregates count the rows of the inner source alone.
  ExtendOnContext counting = c;
  counting.count_inner_rows_only = true;
  EXPECT_NE(_extend_on_build_inner_select_omrel(counting, "U", LanguageEnum::DUCKDB)
                .find("COUNT(PAY_ID) FILTER (WHERE (PAY_ORDER_ID = BASE[ORDER_ID] AND "
                      "PAY_CUSTOMER_ID = CUSTOMER_ID) AND EXTEND_ON_INNER_ROW) GROUP BY "
                      "UNNESTED_DATA_ID AS N_PAYMENTS"),
            std::string::npos);
  EXPECT_NE(_extend_on_build_inner_for_cross_omrel(c, "U", LanguageEnum::DATAFUSION)
                .find("NAMED_STRUCT('order_id', ELEMENT_FIELD_1_5E0C41A7, 'amount', "
                      "ELEMENT_FIELD_2_5E0C41A7) AS base_row"),
            std::string::npos);
  // Without outer keys and base fields only the element is bound.
  ExtendOnContext bare = c;
  bare.outer_entities.clear();
  bare.outer_key_defs.clear();
  bare.outer_key_features.clear();
  bare.base_fields.clear();
  bare.element_field_cols.clear();
  bare.base_field_sql_defs.clear();
  EXPECT_EQ(_extend_on_build_inner_for_cross_omrel(bare, "U", LanguageEnum::DUCKDB),
            "FOR CROSS\n    (UNNESTED_DATA_ID, EXTEND_ON_INNER_ROW) := "
            "BIND_COLUMNS(COMPOSITE_KEY_5E0C41A7, \"__lu_inner_row\" FROM SQL(SELECT "
            "COMPOSITE_KEY_5E0C41A7, TRUE AS \"__lu_inner_row\" FROM U));");
  EXPECT_NE(_extend_on_build_inner_with_omrel(bare).find(
                "WITH\n    \n    \n    EXTEND_ON_INNER_ROW := INPUT(BOOLEAN),\n    UNNESTED :="),
            std::string::npos);
}

TEST_F(ExtendOnTest, InnerQueryTextOfARowBase) {
  ExtendOnContext c = text_context();
  c.base_name = "CUSTOMER_PROFILE";
  c.base_field_sql_defs = "SEGMENT VARCHAR, SINCE DATE";
  c.on_field_texts = {"SUM(PAY_AMOUNT)"};
  c.as_field_names = {"PAID"};
  c.on_condition_text = "PAY_CUSTOMER_ID = CUSTOMER_ID AND PAY_DATE >= BASE[SINCE]";
  EXPECT_EQ(
      _extend_on_build_inner_select_omrel_row(c, "prev", LanguageEnum::DUCKDB),
      "\nWITH\n    \n    CUSTOMERS := ENTITY(),\n    \n    \n    CUSTOMER_ID := "
      "INPUT(BIGINT#CUSTOMERS),\n    \n    EXTEND_ON_INNER_ROW := INPUT(BOOLEAN),\n    BASE := "
      "INPUT(ROW(SEGMENT VARCHAR, SINCE DATE))\n        \n\nSELECT\n    CUSTOMER_ID,\n    "
      "SUM(PAY_AMOUNT) FILTER (WHERE PAY_CUSTOMER_ID "
      "= CUSTOMER_ID AND PAY_DATE >= BASE[SINCE]) GROUP BY CUSTOMER_ID AS PAID\n        "
      "\nFOR CROSS\n    (CUSTOMER_ID, EXTEND_ON_INNER_ROW, BASE) := BIND_COLUMNS(\"CUSTOMER_ID\", "
      "\"__lu_inner_row\", \"CUSTOMER_PROFILE\" FROM SQL(SELECT \"CUSTOMER_ID\", TRUE AS "
      "\"__lu_inner_row\", \"CUSTOMER_PROFILE\" FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY "
      "\"CUSTOMER_ID\") AS __lu_first_of_key FROM "
      "prev) AS __lu_rows_of_keys WHERE __lu_first_of_key = 1));");
  // The binding names its columns as the query language quotes them; its SQL source in the
  // dialect's form, one row per outer key however often the previous layer repeats it.
  EXPECT_EQ(_extend_on_build_inner_for_cross_omrel_row(c, "prev", LanguageEnum::BIGQUERY),
            "FOR CROSS\n    (CUSTOMER_ID, EXTEND_ON_INNER_ROW, BASE) := "
            "BIND_COLUMNS(\"CUSTOMER_ID\", \"__lu_inner_row\", \"CUSTOMER_PROFILE\" FROM "
            "SQL(SELECT `CUSTOMER_ID`, TRUE AS `__lu_inner_row`, `CUSTOMER_PROFILE` FROM (SELECT "
            "*, ROW_NUMBER() OVER (PARTITION BY `CUSTOMER_ID`) AS __lu_first_of_key FROM prev) AS "
            "__lu_rows_of_keys WHERE __lu_first_of_key = 1));");
  c.outer_key_features = {"A", "B", "C"};
  EXPECT_NE(_extend_on_build_inner_select_omrel_row(c, "prev", LanguageEnum::DUCKDB)
                .find("    A,\n    B,\n    C,\n    SUM(PAY_AMOUNT) FILTER (WHERE PAY_CUSTOMER_ID = "
                      "CUSTOMER_ID AND PAY_DATE >= BASE[SINCE]) GROUP BY (A, B, C) AS PAID"),
            std::string::npos);
  // An aggregate with its own condition keeps it, joined to the ON condition by AND, in its
  // one clause; in a WITH text that is a formula of aggregates each aggregate call gets the
  // condition and the grain in parentheses of its own, and the rest is left as written.
  c.on_field_texts = {"COUNT(*) WITHIN (WHERE PAY_OK OR PAY_LATE)", "SUM(X) FILTER (WHERE Y) + 1"};
  c.as_field_names = {"N", "S"};
  const std::string text = _extend_on_build_inner_select_omrel_row(c, "prev", LanguageEnum::DUCKDB);
  EXPECT_NE(text.find("    COUNT(*) WITHIN (WHERE (PAY_OK OR PAY_LATE) AND (PAY_CUSTOMER_ID = "
                      "CUSTOMER_ID AND PAY_DATE >= BASE[SINCE])) GROUP BY (A, B, C) AS N,\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    (SUM(X) FILTER (WHERE (Y) AND (PAY_CUSTOMER_ID = CUSTOMER_ID AND "
                      "PAY_DATE >= BASE[SINCE])) GROUP BY (A, B, C)) + 1 AS S\n"),
            std::string::npos)
      << text;
}

TEST_F(ExtendOnTest, AddedFieldsFromTheInnerOutputs) {
  // The grain is dropped whatever its case; the aggregates take the AS names in order.
  const std::vector<dm::RowField> fields = _extend_on_added_fields_from_outputs(
      {{"customer_id", "BIGINT"}, {"S", "DOUBLE"}}, {"CUSTOMER_ID"}, {"total"});
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, dm::create_field_name("total", 1));
  EXPECT_TRUE(fields[0].field_type->is_double());
  EXPECT_EQ(code_and_message([] {
              _extend_on_added_fields_from_outputs(
                  {{"K", "BIGINT"}, {"S", "BIGINT"}, {"K", "BIGINT"}}, {"K"}, {"a", "b"});
            }),
            "EXTEND-ON-INNER-OUTPUT-ARITY: EXTEND() ON inner query returned 1 aggregate column(s) "
            "but 2 AS field name(s) were declared.");
}

TEST_F(ExtendOnTest, CanonicalBaseOfTheNestedRequest) {
  auto store = [](const std::string& path, const std::string& marker) {
    for (std::size_t at = 0, next = 0; next != std::string::npos; at = next + 1) {
      next = path.find('.', at);
      shared::set_output_data_stack(path.substr(at, next - at));
    }
    shared::set_local_features_base(
        std::make_shared<LocalFeatures>(lumora::testing::features({feature(marker, "INPUT")})));
    for (std::size_t n = std::count(path.begin(), path.end(), '.') + 1; n > 0; --n)
      shared::pop_output_data_stack();
  };
  store("default", "OUTER");
  store("default.extend_on_inference_W", "INNER");
  store("default.xextend_on_emission_W", "LOOKALIKE");
  shared::set_output_data_stack("default");
  EXPECT_EQ(_extend_on_get_canonical_base("extend_on_inference_W").keys(), (Names{"INNER"}));
  EXPECT_EQ(_extend_on_get_canonical_base("default").keys(), (Names{"OUTER"}));
  // A key that merely ends with the reference is not the nested request's.
  EXPECT_EQ(_extend_on_get_canonical_base("extend_on_emission_W").keys(), (Names{"OUTER"}));
}

// An inner compilation refuses to start inside another, and leaves the depth as it found it
// however it ends.
TEST_F(ExtendOnTest, InnerCompilationDoesNotRecurse) {
  LocalFeatures lf = on_request(extend_on({"SUM(PAY[AMOUNT])"}, {"paid"}, "PAY[CUST] = K"));
  lf.set_compilation_target(LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  const ExtendOnContext c = _extend_on_inner_context("W", lf);
  auto& hook = transform_nested_query_hook();
  const auto saved = hook;
  int depth_inside = -1;
  hook = [&](const TransformNestedRequest&) -> TransformNestedAnswer {
    depth_inside = shared::current_context().extend_compile_depth;
    return {"", {}};
  };
  EXPECT_EQ(code_and_message([&] {
              _extend_on_compile_inner_query("W", lf, LanguageEnum::DUCKDB, c,
                                             {.options = Names{"inference_only"}});
            }),
            "");
  EXPECT_EQ(depth_inside, 1);
  EXPECT_EQ(shared::current_context().extend_compile_depth, 0);
  hook = [&](const TransformNestedRequest&) -> TransformNestedAnswer {
    return (void)_extend_on_compile_inner_query("W", lf, LanguageEnum::DUCKDB, c,
                                                {.options = Names{"inference_only"}}),
           TransformNestedAnswer{};
  };
  EXPECT_EQ(code_and_message([&] {
              _extend_on_compile_inner_query("W", lf, LanguageEnum::DUCKDB, c,
                                             {.options = Names{"inference_only"}});
            }),
            "EXTEND-ON-RECURSIVE-COMPILE: EXTEND() ON inner compilation must not recurse when "
            "defining feature W.");
  EXPECT_EQ(shared::current_context().extend_compile_depth, 0);
  hook = saved;
}

// The ON form is typed from the inner query's outputs; the feature keeps the type and the
// catalogue its stage will cut again.
TEST_F(ExtendOnTest, OutputTypeFromTheInnerOutputs) {
  LocalFeatures lf = on_request(extend_on({"SUM(PAY[AMOUNT])"}, {"paid"}, "PAY[CUST] = K"));
  lf.set_compilation_target(LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  auto& hook = transform_nested_query_hook();
  const auto saved = hook;
  std::string inner_query;
  hook = [&](const TransformNestedRequest& request) -> TransformNestedAnswer {
    inner_query = request.query;
    EXPECT_EQ(request.options, (Names{"inference_only"}));
    return {"", {{"K", "BIGINT#CUSTOMERS"}, {"PAID", "DOUBLE"}}};
  };
  const dm::TypePtr type = query_extend_on_return_output_type("W", lf, "test");
  hook = saved;
  EXPECT_EQ(type->serialize(LanguageEnum::OMREL),
            "ROW<cid BIGINT#CUSTOMERS, seg VARCHAR, paid DOUBLE>");
  EXPECT_EQ(lf.at("W").feature_type, type);
  EXPECT_EQ(lf.at("W").param("catalog")->get_inner_exprs().size(), 6u);
  EXPECT_NE(inner_query.find("FROM prev) AS __lu_rows_of_keys WHERE __lu_first_of_key = 1));"),
            std::string::npos)
      << inner_query;
}

}  // namespace
}  // namespace lumora::translator
