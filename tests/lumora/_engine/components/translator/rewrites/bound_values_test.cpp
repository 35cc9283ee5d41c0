// The bound-value rewrites and the table-binding rewrite, on small hand-built feature sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "support/compile_outcome.hpp"

namespace lumora::translator::rewrites {
namespace {

namespace dm = lumora::datamodel;
using pycompat::Value;
using translator_test::code_of;
using translator_test::feature;

dm::ExprPtr id(const std::string& name) { return dm::IdentifierExpr(name); }
dm::ExprPtr ids(const std::vector<std::string>& names) {
  return dm::Expression::IdentifierList(names);
}
dm::TypePtr scalar(const char* name) { return dm::make_scalar(name); }
// The type is given twice, as the "type" parameter and as the feature's own type, and both are
// built from the same name so they cannot disagree.
dm::Feature input(const std::string& name, const char* type) {
  return feature(name, "INPUT", {{"type", dm::Expression::LiteralType(scalar(type))}},
                 scalar(type));
}

std::string text_of(const dm::ExprPtr& e) { return e ? e->get_value_str() : "<none>"; }

// --- BIND_VALUE into BIND_VALUES -------------------------------------------------------------

TEST(BindrwBindValue, BecomesBindValuesOverAOneElementArrayAndKeepsNested) {
  struct Row {
    const char* name;
    dm::ExprPtr nested;  // null: no "nested" parameter
    bool expected_nested;
  } rows[] = {{"without nested", nullptr, false},
              {"nested true", dm::Expression::LiteralBoolean(true), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Held in a variable because the last check compares the array's only element with this same
    // handle; a second literal of 41 would not prove that the rewrite moved the expression over
    // unchanged.
    const dm::ExprPtr value = dm::Expression::LiteralBigint(41);
    // Room for the optional third parameter is made first (the list grows in place).
    std::vector<std::pair<std::string, dm::ExprPtr>> params;
    params.reserve(3);
    params.emplace_back("value", value);
    params.emplace_back("features", ids({"K"}));
    // The first row leaves the parameter out altogether, yet the rewritten binder is still
    // expected to carry "nested", set to false; the second row's true has to survive.
    if (row.nested) params.emplace_back("nested", row.nested);
    dm::LocalFeatures lf({{"K", input("K", "BIGINT")}, {"B", feature("B", "BIND_VALUE", params)}});
    rewrite_bind_value(lf);

    // The generated array feature takes its name from a hash of the binder's name, "B", so the
    // test can work the name out beforehand and use it both for the "array" reference and for the
    // lookup further down.
    const std::string array = "UNNAMED_FEATURE_" + shared::alphanum_hash("B");
    const dm::Feature& b = lf.at("B");
    EXPECT_EQ(b.function, "BIND_VALUES");
    // The keys are compared as a list, so their order counts as well as their presence.
    EXPECT_EQ(b.params.keys(),
              (std::vector<std::string>{"array", "features", "ordinality", "scalar", "nested"}));
    EXPECT_EQ(text_of(b.param("array")), array);
    EXPECT_EQ(dm::expr_to_feature_names(b.param("features")), std::vector<std::string>{"K"});
    EXPECT_FALSE(b.param("ordinality")->get_value_bool());
    EXPECT_TRUE(b.param("scalar")->get_value_bool());
    EXPECT_EQ(b.param("nested")->get_value_bool(), row.expected_nested);
    const dm::Feature& a = lf.at(array);
    EXPECT_EQ(a.function, "ARRAY_CONSTRUCTOR");
    // An assertion rather than an expectation, because the next line indexes element 0 and must
    // not run on an empty list.
    ASSERT_EQ(a.param("expressions")->get_inner_exprs().size(), 1u);
    EXPECT_EQ(a.param("expressions")->get_inner_exprs()[0], value);  // the value itself
  }
}

// --- bound features must be INPUTs ------------------------------------------------------------

dm::LocalFeatures row_binding(dm::ExprPtr array_expr) {
  const dm::TypePtr row =
      dm::make_row({dm::RowField("a", scalar("BIGINT")), dm::RowField("b", scalar("VARCHAR"))});
  return dm::LocalFeatures(
      {{"ARR", feature("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr({})}},
                       dm::make_array(row))},
       {"X", feature("X", "ADD", {})},
       {"Y", feature("Y", "ADD", {})},
       {"Z", feature("Z", "ADD", {})},
       {"I", input("I", "BIGINT")},
       {"BV",
        feature("BV", "BIND_VALUES",
                {{"array", std::move(array_expr)}, {"features", ids({"X", "Y", "Z", "I"})}})}});
}

// Features are matched to row fields by position: X is at 0 and takes BIGINT from field a, Y is at
// 1 and takes VARCHAR from field b. Z is at 2, where the row has no field, and gets the type of
// the whole row.
TEST(BindrwBoundFeatureDefinitions, IntermediariesBecomeInputsOfTheirFieldTypes) {
  dm::LocalFeatures lf = row_binding(id("ARR"));
  rewrite_bound_feature_definitions(lf, false);
  const struct {
    const char* name;
    const char* type;
  } expected[] = {{"X", "BIGINT"}, {"Y", "VARCHAR"}, {"Z", "ROW<a BIGINT, b VARCHAR>"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const dm::Feature& f = lf.at(e.name);
    EXPECT_EQ(f.function, "INPUT");
    // Types are compared through their serialized text, which also spells out the field names and
    // types of the row expected for Z.
    EXPECT_EQ(f.param("type")->get_value_type()->serialize(shared::LanguageEnum::OMREL), e.type);
  }
  EXPECT_EQ(lf.at("I").function, "INPUT");
}

// With the flag set to true, a bound feature that is not an INPUT raises an error instead of being
// replaced. The suggested definition names the array's element type when it is known, as in
// INPUT(DOUBLE), and falls back to a placeholder when it is not.
TEST(BindrwBoundFeatureDefinitions, StrictModeSuggestsTheInputDefinition) {
  struct Row {
    const char* name;
    dm::TypePtr element;
    const char* suggestion;
  } rows[] = {{"known element type", scalar("DOUBLE"), "X := INPUT(DOUBLE)"},
              {"unknown element type", dm::make_unknown(), "X := INPUT(<TYPE OF YOUR INPUT>)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dm::LocalFeatures lf(
        {{"ARR", feature("ARR", "ARRAY_CONSTRUCTOR", {}, dm::make_array(row.element))},
         {"X", feature("X", "ADD", {})},
         {"BV", feature("BV", "BIND_VALUES", {{"array", id("ARR")}, {"features", ids({"X"})}})}});
    try {
      // A normal return reaches the failure on the next line. Only UserException is caught, so an
      // exception of another type would leave the test body and be reported by the framework.
      rewrite_bound_feature_definitions(lf, true);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), "BOUND-FEATURE-NOT-INPUT");
      // A find result of 0 means the message begins with this text; together with the ending
      // checked below, it leaves the wording in between free.
      EXPECT_EQ(e.message().find("Feature 'X' is bound but not defined as INPUT."), 0u)
          << e.message();
      EXPECT_TRUE(e.message().ends_with("Add this definition: " + std::string(row.suggestion)))
          << e.message();
    }
    EXPECT_EQ(lf.at("X").function, "ADD");  // strict mode replaces nothing
  }
}

// Both calls use strict mode on purpose: if the rewrite did look at X, an ADD, it would throw, so
// returning quietly shows that the binder was passed over and not merely that nothing was
// replaced.
TEST(BindrwBoundFeatureDefinitions, LeavesInlineArraysAndNonArrayTypesAlone) {
  dm::LocalFeatures inline_array = row_binding(dm::ArrayExpr({}));
  rewrite_bound_feature_definitions(inline_array, true);
  EXPECT_EQ(inline_array.at("X").function, "ADD");

  dm::LocalFeatures scalar_typed = row_binding(id("ARR"));
  // Only the declared type changes; ARR is still an ARRAY_CONSTRUCTOR. The type is therefore what
  // decides whether the binder is handled.
  scalar_typed.at("ARR").feature_type = scalar("BIGINT");
  rewrite_bound_feature_definitions(scalar_typed, true);
  EXPECT_EQ(scalar_typed.at("X").function, "ADD");
}

TEST(BindrwElementAtKey, TakesTheArrayItsIndexWasBuiltOver) {
  for (const char* function : {"ELEMENT_AT_KEY", "ELEMENTS_AT_KEY"}) {
    SCOPED_TRACE(function);
    // E starts with the base OLD, while its index IDX was built over ROWS; the rewrite follows
    // "index" to IDX and copies the base from there. ROWS, K and OLD have no definitions in this
    // set, so the rewrite has to manage with the references alone.
    dm::LocalFeatures lf(
        {{"IDX", feature("IDX", "INDEX_UNIQUE", {{"base", id("ROWS")}, {"key", id("K")}})},
         {"E",
          feature("E", function, {{"index", id("IDX")}, {"key", id("K")}, {"base", id("OLD")}})}});
    rewrite_element_at_key_or_keys(lf);
    EXPECT_EQ(text_of(lf.at("E").param("base")), "ROWS");
  }
}

// --- table bindings ----------------------------------------------------------------------------

TEST(BindrwTables, ExternalSourceNameFromQuery) {
  // The longer ending comes off as a whole, so "A_VIEW_QUERY" gives "A" and not "A_VIEW", and
  // letter case is ignored in the ending but kept in the rest. A name without the ending gives no
  // value, which differs from "_QUERY", where the ending is all there is and the result is an
  // empty string.
  const struct {
    const char* in;
    std::optional<std::string> out;
  } rows[] = {{"ORDERS_QUERY", "ORDERS"},
              {"Orders_View_Query", "Orders"},
              {"A_VIEW_QUERY", "A"},
              {"ORDERS", std::nullopt},
              {"_QUERY", ""}};
  for (const auto& r : rows) EXPECT_EQ(external_source_name_from_query(r.in), r.out) << r.in;
}

TEST(BindrwTables, ReplacementsReadTheTableWithTheGivenOrCurrentType) {
  dm::LocalFeatures lf(
      {{"A", input("A", "BIGINT")}, {"B", input("B", "BIGINT")}, {"C", input("C", "BIGINT")}});
  // An override may be a type name, as for A, or a type object, as for B. C has none and so keeps
  // the BIGINT of its current definition.
  TypeOverrides overrides;
  overrides.set("A", std::string("VARCHAR"));
  overrides.set("B", scalar("DOUBLE"));
  const dm::LocalFeatures out =
      get_local_input_features_from_feature_names("T", {"A", "B", "C"}, lf, &overrides);
  const struct {
    const char* name;
    const char* type;
  } expected[] = {{"A", "VARCHAR"}, {"B", "DOUBLE"}, {"C", "BIGINT"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const dm::Feature& f = out.at(e.name);
    EXPECT_EQ(f.function, "EXTRACT_FROM_TABLE");
    EXPECT_EQ(f.params.keys(), (std::vector<std::string>{"feature", "table", "type", "source"}));
    EXPECT_EQ(text_of(f.param("feature")), e.name);
    EXPECT_EQ(text_of(f.param("table")), "T");
    EXPECT_EQ(f.param("type")->get_value_type()->serialize(shared::LanguageEnum::OMREL), e.type);
    // The replacement keeps the definition it stands in for inside "source", so the original INPUT
    // can still be reached from it.
    EXPECT_EQ(f.param("source")->get_value_feature()->function, "INPUT");
  }
  EXPECT_EQ(lf.at("A").function, "INPUT");  // the given set is only read
  // No names give an empty set, and the overrides argument may be left out.
  EXPECT_TRUE(get_local_input_features_from_feature_names("T", {}, lf).empty());
}

// Each binder gets the same query text, so binders made here differ only in their name and in the
// features they bind.
dm::Feature bind_sql(const std::string& name, const std::vector<std::string>& bound) {
  return feature(name, "BIND_SQL",
                 {{"query", dm::Expression::LiteralVarchar("SELECT 1")}, {"features", ids(bound)}});
}

// With a single binder no batch is formed: K reads from S itself, and S stays in the set as the
// table that K names.
TEST(BindrwTables, ALoneBinderIsReadDirectly) {
  dm::LocalFeatures lf({{"K", input("K", "BIGINT")}, {"S", bind_sql("S", {"K"})}});
  lf.set_final_nodes({"K"});
  rewrite_features_tables(lf, shared::LanguageEnum::DUCKDB);
  EXPECT_EQ(lf.at("K").function, "EXTRACT_FROM_TABLE");
  EXPECT_EQ(text_of(lf.at("K").param("table")), "S");
  EXPECT_EQ(lf.at("S").function, "BIND_SQL");
  for (const auto& [name, f] : lf.iter_all()) EXPECT_NE(f->function, "EXTERNAL_WITH_BINDINGS");
}

TEST(BindrwTables, TwoBindersFormOneBatchNamedByTheFinalNodes) {
  // The rewrite changes the set in place, so each call builds a new one; this lets the same
  // definitions be run again with other final nodes.
  auto make = [](std::vector<std::string> finals) {
    dm::LocalFeatures lf({{"A", input("A", "BIGINT")},
                          {"B", input("B", "VARCHAR")},
                          {"S1", bind_sql("S1", {"A"})},
                          {"S2", bind_sql("S2", {"B"})}});
    lf.set_final_nodes(std::move(finals));
    rewrite_features_tables(lf, shared::LanguageEnum::DUCKDB);
    return lf;
  };
  dm::LocalFeatures lf = make({"A", "B"});
  // The binders leave the set as entries of their own, but they live on inside the batch's
  // catalog, which is checked below.
  EXPECT_FALSE(lf.contains("S1"));
  EXPECT_FALSE(lf.contains("S2"));
  // The batch's name is generated, so it is found by its function. If there is no batch the string
  // stays empty, and the assertion after the loop stops the test before the lookup.
  std::string batch;
  for (const auto& [name, f] : lf.iter_all()) {
    if (f->function == "EXTERNAL_WITH_BINDINGS") batch = name;
  }
  ASSERT_TRUE(batch.starts_with("EXTERNAL_WITH_BINDINGS_")) << batch;
  const dm::Feature& b = lf.at(batch);
  EXPECT_EQ(b.params.keys(),
            (std::vector<std::string>{"key", "sources", "features", "dependencies", "catalog"}));
  EXPECT_EQ(dm::expr_to_feature_names(b.param("sources")), (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(dm::expr_to_feature_names(b.param("features")), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(b.param("dependencies")->is_empty());
  // The catalog lists each binder followed by the feature it binds, giving S1, A, S2, B, whereas
  // "sources" and "features" hold the two groups separately.
  std::vector<std::string> catalog;
  for (const dm::ExprPtr& e : b.param("catalog")->get_inner_exprs()) {
    catalog.push_back(*e->get_value_feature_name());
  }
  EXPECT_EQ(catalog, (std::vector<std::string>{"S1", "A", "S2", "B"}));
  for (const char* name : {"A", "B"}) {
    EXPECT_EQ(lf.at(name).function, "EXTRACT_FROM_TABLE") << name;
    EXPECT_EQ(text_of(lf.at(name).param("table")), batch) << name;
  }
  // The same final nodes must reproduce the name, and dropping B from them must change it,
  // although the definitions are identical in both cases.
  EXPECT_EQ(make({"A", "B"}).contains(batch), true);
  EXPECT_EQ(make({"A"}).contains(batch), false);
}

TEST(BindrwTables, ABatchedColumnsBinderCarriesItsQueryWithoutTheOuterParentheses) {
  // The bound feature follows from the binder's name: C1 binds A, and any other name binds B.
  auto columns = [](const std::string& name, const std::string& column, const std::string& sql) {
    return feature(name, "BIND_COLUMNS",
                   {{"columns", dm::ArrayExpr({dm::Expression::LiteralVarchar(column)})},
                    {"source_type", dm::Expression::LiteralVarchar("SQL")},
                    {"source_content", dm::Expression::LiteralVarchar(sql)},
                    {"features", ids({name == "C1" ? "A" : "B"})}});
  };
  // Two binders are needed here, since a lone one would be read directly and no catalog would
  // exist to look into.
  dm::LocalFeatures lf({{"A", input("A", "BIGINT")},
                        {"B", input("B", "BIGINT")},
                        {"C1", columns("C1", "x", "SELECT 7 AS x")},
                        {"C2", columns("C2", "y", "SELECT 8 AS y")}});
  lf.set_final_nodes({"A", "B"});
  rewrite_features_tables(lf, shared::LanguageEnum::DUCKDB);
  std::vector<std::string> queries;
  for (const auto& [name, f] : lf.iter_all()) {
    if (f->function != "EXTERNAL_WITH_BINDINGS") continue;
    for (const dm::ExprPtr& e : f->param("catalog")->get_inner_exprs()) {
      const dm::ConstFeaturePtr record = e->get_value_feature();
      // The catalog also holds the bound features, so only the BIND_COLUMNS records are asked for
      // a query.
      if (record->function == "BIND_COLUMNS") queries.push_back(text_of(record->param("query")));
    }
  }
  ASSERT_EQ(queries.size(), 2u);
  // Column x is renamed to the bound feature A, and the source SQL stays in parentheses as a
  // subquery. What must be absent is a further pair around the whole SELECT.
  EXPECT_EQ(translator_test::squeeze(queries[0]),
            "SELECT \"x\" as \"A\" FROM (SELECT 7 AS x) AS _source");
}

TEST(BindrwTables, ABatchBinderOfAMissingFeatureIsRefused) {
  // S2 binds GONE, which has no definition, while S1 is sound. Having two binders sends the set
  // down the batch route.
  dm::LocalFeatures lf({{"A", input("A", "BIGINT")},
                        {"S1", bind_sql("S1", {"A"})},
                        {"S2", bind_sql("S2", {"GONE"})}});
  lf.set_final_nodes({"A"});
  try {
    rewrite_features_tables(lf, shared::LanguageEnum::DUCKDB);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "FEATURE-OVERWRITTEN-BY-TABLE-NOT-FOUND");
    // The error names the binder, S2, and not the feature that could not be found.
    EXPECT_EQ(*e.extensions().as_dict().find("feature_name"), Value("S2"));
  }
}

TEST(BindrwTables, NonLiteralBindToMessageCountsTheExpressions) {
  dm::LocalFeatures lf({{"F", input("F", "BIGINT")}});
  // The function returns the message and a separate hint. One expression gives the singular
  // "expression X"; two give the plural, with the names joined by a comma in both texts.
  const auto [one, one_hint] = format_external_bindings_non_literal_message("F", {"X"}, lf);
  EXPECT_NE(one.find("got derived expression X in a BIND TO clause"), std::string::npos) << one;
  EXPECT_TRUE(one.ends_with("when defining feature F.")) << one;
  EXPECT_EQ(one_hint.find("Replace BIND TO X with"), 0u) << one_hint;
  const auto [two, two_hint] = format_external_bindings_non_literal_message("F", {"X", "Y"}, lf);
  EXPECT_NE(two.find("got derived expressions X, Y in"), std::string::npos) << two;
  EXPECT_EQ(two_hint.find("Replace BIND TO X, Y with"), 0u) << two_hint;
}

// The table of a BIND_VALUES binder is kept on the thread between requests. Each request,
// compiled twice among others that differ from it in one constant, its kind, a name or the
// binder's shape, gets the SQL of a debugging run, which compiles every table afresh (and on
// the template road also names each query's path in a comment, which is dropped here).
TEST(BindrwTables, KeptValueTablesAgreeWithFreshOnes) {
  const auto sql_of = [](const std::string& query, shared::SqlEmitter emitter, const char* debug) {
    // Context is cleared before each compile, and the identity is set afterwards so that it is in
    // place when the query runs.
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"test", "local", Value()});
    const Value response = orchestrator::query_lu_helper({.query = query,
                                                          .language = shared::LanguageEnum::DUCKDB,
                                                          .emitter = emitter,
                                                          .debug = debug,
                                                          .reference = "default"});
    std::string sql = testing_support::default_sql(response);
    for (std::size_t at = sql.find("/* query_path:"); at != std::string::npos;
         at = sql.find("/* query_path:", at)) {
      const std::size_t end = sql.find("*/", at);
      // The length covers the comment with its two closing characters, plus one more when a
      // newline follows. For a comment starting at 0 whose closing mark is at 20, that is 22
      // characters, or 23 with the newline. The next search starts from the same position, because
      // the remaining text has moved up to it.
      sql.erase(at, end + 2 - at + (end + 2 < sql.size() && sql[end + 2] == '\n' ? 1 : 0));
    }
    return sql;
  };
  // Each entry is a near neighbour of another: 3 for 2, a repeated 2, the strings '1' and '2' for
  // the numbers, J for K, 'c' for 'b'. If a kept table were looked up without regard to one of
  // these differences, a query would receive its neighbour's SQL.
  const std::vector<std::string> queries = {
      "SELECT INPUT(BIGINT) AS K FOR K := BIND_VALUES(ARRAY(1, 2))",
      "SELECT INPUT(BIGINT) AS K FOR K := BIND_VALUES(ARRAY(1, 3))",
      "SELECT INPUT(BIGINT) AS K FOR K := BIND_VALUES(ARRAY(1, 2, 2))",
      "SELECT INPUT(DOUBLE) AS K FOR K := BIND_VALUES(ARRAY(1.0, 2.0))",
      "SELECT INPUT(BOOLEAN) AS K FOR K := BIND_VALUES(ARRAY(TRUE, FALSE))",
      "SELECT INPUT(VARCHAR) AS K FOR K := BIND_VALUES(ARRAY('1', '2'))",
      "SELECT INPUT(BIGINT) AS J FOR J := BIND_VALUES(ARRAY(1, 2))",
      "SELECT INPUT(BIGINT) AS K, INPUT(VARCHAR) AS V "
      "FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, 'a'), ROW(2, 'b')))",
      "SELECT INPUT(BIGINT) AS K, INPUT(VARCHAR) AS V "
      "FOR (K, V) := BIND_VALUES(ARRAY(ROW(1, 'a'), ROW(2, 'c')))",
  };
  const shared::SqlEmitter emitters[] = {shared::SqlEmitter::SQLGLOT, shared::SqlEmitter::JINJA};
  // Indexed by emitter first and query second, in the same order as the two arrays above, so the
  // comparison loop can use the same indices.
  std::vector<std::string> fresh[2];
  for (int road = 0; road < 2; ++road) {
    for (const std::string& query : queries)
      fresh[road].push_back(sql_of(query, emitters[road], "debug"));
  }
  // Twice over, the two roads in turn: the first round keeps the tables, the second reads
  // them.
  for (int round = 0; round < 2; ++round) {
    // All nine queries run on both emitters before any is repeated, so 17 other compiles lie
    // between the two compiles of the same query on the same emitter. A table replaced or mixed up
    // in the meantime would show in the second round.
    for (std::size_t i = 0; i < queries.size(); ++i) {
      for (int road = 0; road < 2; ++road)
        EXPECT_EQ(sql_of(queries[i], emitters[road], "off"), fresh[road][i]) << queries[i];
    }
  }
}

}  // namespace
}  // namespace lumora::translator::rewrites
