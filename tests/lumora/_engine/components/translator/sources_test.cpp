/*
 * The tests describe features in memory, have the translator turn them into a source query, and
 * check the SQL text, the adapted record or the rows DuckDB returns for it. A Fixture wraps its
 * catalog in one source-binding feature, and sql_of sends that through the whole of
 * create_source_query. Some tests stop after create_source_query_adapt to look at the record, and
 * one fills a record by hand to check create_source_query_generate alone. The rest call smaller
 * helpers directly: the choice of the FROM source, the test of a join condition, and the text
 * tools that must tell SQL code from literals and comments.
 */
#include "lumora/_engine/components/translator/rewrites/sources.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include <map>
#include <random>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

using translator_test::code_of;
using translator_test::feature;
namespace dm = lumora::datamodel;
using dm::ExprPtr;
using dm::Feature;
using lumora::shared::LanguageEnum;
using lumora::shared::UserException;
using lumora::translator::AdaptedSources;
using lumora::translator::create_source_query;
using lumora::translator::SourceStageParams;
using pycompat::Value;

ExprPtr text(std::string s) { return dm::Expression::LiteralVarchar(std::move(s)); }
ExprPtr names(const std::vector<std::string>& ns) { return dm::Expression::IdentifierList(ns); }
ExprPtr texts(const std::vector<std::string>& ts) {
  std::vector<ExprPtr> items;
  for (const std::string& t : ts) items.push_back(text(t));
  return dm::ArrayExpr(std::move(items));
}

// A request whose source-binding feature BWS binds `sources` and carries `catalog`
// (the sources themselves and the features they involve).
struct Fixture {
  // Tests replace entries by index, such as catalog[1] for the external query, so the order of the
  // initializer matters to the lines that follow it.
  std::vector<Feature> catalog;
  // Each name here refers to a feature in the catalog by its name. Features that are only read
  // from a source, such as an extract, stand in the catalog but not in this list.
  std::vector<std::string> sources;

  // Only BWS becomes a local feature; the catalog travels inside it as an array of feature
  // literals. Everything is built afresh on each call, so a change to the catalog shows in the
  // next build.
  dm::LocalFeatures build() const {
    std::vector<ExprPtr> members;
    for (const Feature& f : catalog) members.push_back(dm::Expression::LiteralFeature(f));
    Feature bws =
        feature("BWS", "SOURCE_BINDING",
                {{"catalog", dm::ArrayExpr(std::move(members))}, {"sources", names(sources)}});
    std::vector<std::pair<dm::FeatureName, Feature>> all;
    all.emplace_back("BWS", bws);
    return dm::LocalFeatures(std::move(all));
  }
};

// Columns and features pair up by position: {"id", "name"} with {"USER_ID", "USER_NAME"} gives id
// AS "USER_ID", name AS "USER_NAME".
Feature bind_columns(std::string name, std::vector<std::string> columns, std::string type,
                     std::string content, std::vector<std::string> features) {
  return feature(std::move(name), "BIND_COLUMNS",
                 {{"features", names(features)},
                  {"columns", texts(columns)},
                  {"source_type", text(std::move(type))},
                  {"source_content", text(std::move(content))}});
}

// The scalar and nested flags are left Empty, not false. The binding rule then counts the source
// as non-scalar and reports its nested flag as unknown, which BindingRuleMessage relies on.
Feature bind_values(std::string name, std::string query, std::vector<std::string> features) {
  return feature(std::move(name), "BIND_VALUES",
                 {{"features", names(features)},
                  {"query", text(std::move(query))},
                  {"scalar", dm::Expression::Empty()},
                  {"nested", dm::Expression::Empty()}});
}

// The query and the condition are held as written inside the query language's string
// literals, their quotes doubled.
Feature external_sql(std::string name, std::string query, std::string condition,
                     std::string table = "") {
  auto held = [](const std::string& t) {
    return text(lumora::translator::sql_literal_string(t, LanguageEnum::OMREL));
  };
  // An empty condition or table text is passed on as the Empty expression, so a test that wants an
  // explicit true join has to write "TRUE". The table name goes in as plain text, without the
  // quote doubling used for the query and the condition.
  return feature(std::move(name), "EXTERNAL_SQL_QUERY",
                 {{"query", held(query)},
                  {"on_condition", condition.empty() ? dm::Expression::Empty() : held(condition)},
                  {"source_table", table.empty() ? dm::Expression::Empty() : text(table)}});
}

// The feature's own name becomes the output column, while the column argument is what it reads
// from the source: AMOUNT reads amount from ORDERS. A null type is written as Empty.
Feature extract(std::string name, std::string source, std::string column,
                dm::TypePtr type = nullptr) {
  return feature(std::move(name), "EXTERNAL_SQL_EXTRACT",
                 {{"source", dm::Expression::Identifier(std::move(source))},
                  {"column", text(std::move(column))},
                  {"type", type ? dm::Expression::LiteralType(type) : dm::Expression::Empty()}});
}

// The local features live only for this call, and of the returned pair just the first part, the
// SQL, is kept. The language defaults to DuckDB because most callers run the result there.
std::string sql_of(const Fixture& fx, LanguageEnum language = LanguageEnum::DUCKDB) {
  const dm::LocalFeatures lf = fx.build();
  SourceStageParams params;
  params.identifiers = {"BWS"};
  params.language = language;
  return create_source_query(params, lf).first;
}

TEST(SourceQuery, BindColumnsTableSelectsBoundNames) {
  const Fixture fx{
      {bind_columns("SRC", {"id", "name"}, "TABLE", "shop.users", {"USER_ID", "USER_NAME"})},
      {"SRC"}};
  const dm::LocalFeatures lf = fx.build();
  // This calls the adapting step alone, so the SELECT prepared for SRC can be compared before it
  // is wrapped in the final query.
  const AdaptedSources r =
      lumora::translator::create_source_query_adapt("BWS", "CTE_0", lf, LanguageEnum::DUCKDB);
  EXPECT_EQ(*r.preprocessing.find("SRC"),
            "SELECT id AS \"USER_ID\", name AS \"USER_NAME\" FROM shop.users");
  EXPECT_EQ(r.sources, std::vector<std::string>{"SRC"});
  EXPECT_EQ(*r.nature.find("SRC"), "BINDING");

  // The same fixture is now run against a real table, which shows that the output columns carry
  // the feature names and not the table's id and name.
  auto db = lumora::db::DuckDB::open();
  db.execute("CREATE SCHEMA shop; CREATE TABLE shop.users AS SELECT 1 AS id, 'ann' AS name");
  const auto result = db.query(sql_of(fx));
  ASSERT_EQ(result.columns.size(), 2u);
  EXPECT_EQ(result.columns[0].name, "USER_ID");
  EXPECT_EQ(result.columns[1].name, "USER_NAME");
  EXPECT_EQ(result.rows, (std::vector<std::vector<Value>>{{Value(1), Value("ann")}}));
}

TEST(SourceQuery, ExternalSourcesJoinOnTheirConditions) {
  // A key-set binding and an external query joined on its key; the constants come last.
  Fixture fx{
      {bind_values("KS", "SELECT * FROM (VALUES (1), (2)) AS t(\"CUSTOMER_ID\")", {"CUSTOMER_ID"}),
       external_sql("ORDERS", "SELECT 1 AS customer_id, 10 AS amount UNION ALL SELECT 2, 20",
                    "SELF.customer_id = %CUSTOMER_ID"),
       extract("AMOUNT", "ORDERS", "amount"),
       feature("SQL_QUERY_CONSTANTS", "VALUE",
               {{"value", text(R"({"query": "SELECT 7 AS C1", "columns": ["C1"]})")}})},
      {"KS", "ORDERS"}};
  // In the condition, SELF stands for the ORDERS source and %CUSTOMER_ID for the column bound by
  // KS. Key 1 therefore meets amount 10 and key 2 meets 20, and the single constants row adds 7 to
  // both.
  const std::string sql = sql_of(fx);
  auto db = lumora::db::DuckDB::open();
  // A join promises no row order, so the test sorts by the first column before it compares whole
  // rows.
  const auto result = db.query(sql + " ORDER BY 1");
  ASSERT_EQ(result.columns.size(), 3u) << sql;
  EXPECT_EQ(result.columns[0].name, "CUSTOMER_ID");
  EXPECT_EQ(result.columns[1].name, "AMOUNT");
  EXPECT_EQ(result.columns[2].name, "C1");
  EXPECT_EQ(result.rows, (std::vector<std::vector<Value>>{{Value(1), Value(10), Value(7)},
                                                          {Value(2), Value(20), Value(7)}}));
  EXPECT_NE(sql.find("LEFT JOIN ("), std::string::npos) << sql;
  // An external query whose SQL names a feature is correlated: Trino reads it with LATERAL.
  fx.catalog[1] = external_sql("ORDERS", "SELECT 10 AS amount WHERE %CUSTOMER_ID = 1", "TRUE");
  const std::string trino = sql_of(fx, LanguageEnum::TRINO);
  EXPECT_NE(trino.find("LEFT JOIN LATERAL ("), std::string::npos) << trino;
  // The feature reference inside the external query has become the qualified column of the binding
  // source, which is why the subquery must be able to see its left neighbour.
  EXPECT_NE(trino.find("WHERE \"source_KS\".\"CUSTOMER_ID\" = 1"), std::string::npos) << trino;
  // The same correlated fixture in DuckDB is written without the LATERAL keyword.
  EXPECT_EQ(sql_of(fx).find("LATERAL"), std::string::npos);
  // The ${NAME} spelling counts as a feature reference just as %NAME does, so it must also mark
  // the source as correlated.
  fx.catalog[1] = external_sql("ORDERS", "SELECT 10 AS amount WHERE ${CUSTOMER_ID} = 1", "TRUE");
  EXPECT_NE(sql_of(fx, LanguageEnum::TRINO).find("LEFT JOIN LATERAL ("), std::string::npos);
}

TEST(SourceQuery, RecordsTheAdaptedRecordWhenDebugging) {
  lumora::shared::RequestContext context;
  context.debug_mode = true;
  // The scope has to be open before the query is made, since the adapted record is collected only
  // under a request context in debug mode.
  lumora::shared::RequestContextScope scope(context);
  const Fixture fx{{bind_values("B", "SELECT 1 AS \"X\"", {"X"})}, {"B"}};
  // The SQL is dropped; the call is made for what it records on the way.
  sql_of(fx);
  const Value data = lumora::shared::get_output_data();
  bool found = false;
  // The record sits one level down, under a key the test does not fix, so each dictionary entry is
  // searched. The found flag keeps the test from passing when no entry holds the record.
  for (const pycompat::DictEntry& ns : data.as_dict()) {
    if (!ns.value.is_dict()) continue;
    if (const Value* record = ns.value.as_dict().find("create_source_query_adapt")) {
      found = true;
      for (const char* key : {"sources", "validation_sources", "language", "for_cross",
                              "collapsed_bind_sources", "external_sql_bind_correlation"}) {
        EXPECT_NE(record->as_dict().find(key), nullptr) << key;
      }
      EXPECT_EQ(record->as_dict().at(Value("language")), Value("DUCKDB"));
    }
  }
  EXPECT_TRUE(found) << data.repr();
}

TEST(SourceQuery, FromSourceChoice) {
  using lumora::translator::pick_from_source;
  using lumora::translator::TextMap;
  struct Case {
    std::vector<std::string> sources;
    std::vector<std::pair<std::string, std::string>> nature;
    std::vector<std::pair<std::string, std::string>> on;
    std::set<std::string> collapsed, correlated;
    std::string expected;
  };
  // A binding normally leads. An external source whose condition is true takes its place, but not
  // when it is correlated, because it then reads columns of the binding. With external sources
  // only, the first listed wins even with the condition x = 1. A collapsed binding is passed over:
  // with B1 collapsed, B2 is chosen.
  const std::vector<Case> cases = {
      {{"B"}, {{"B", "BINDING"}}, {}, {}, {}, "B"},
      {{"B", "E"}, {{"B", "BINDING"}, {"E", "EXTERNAL"}}, {{"E", " true "}}, {}, {}, "E"},
      {{"B", "E"}, {{"B", "BINDING"}, {"E", "EXTERNAL"}}, {{"E", "a = b"}}, {}, {}, "B"},
      {{"B", "E"}, {{"B", "BINDING"}, {"E", "EXTERNAL"}}, {{"E", "TRUE"}}, {}, {"E"}, "B"},
      {{"E1", "E2"}, {{"E1", "EXTERNAL"}, {"E2", "EXTERNAL"}}, {{"E1", "x = 1"}}, {}, {}, "E1"},
      {{"B1", "B2"}, {{"B1", "BINDING"}, {"B2", "BINDING"}}, {}, {"B1"}, {}, "B2"},
  };
  for (const Case& c : cases) {
    TextMap<std::string> nature, on;
    for (const auto& [k, v] : c.nature) nature.set(k, v);
    for (const auto& [k, v] : c.on) on.set(k, v);
    EXPECT_EQ(pick_from_source(c.sources, nature, on, c.collapsed, c.correlated), c.expected);
  }
  // X is listed but has no recorded nature, so it is neither a binding nor an external source and
  // nothing is left to choose from.
  TextMap<std::string> none;
  EXPECT_EQ(code_of([&] { pick_from_source({"X"}, none, none, {}, {}); }),
            "SOURCES-AT-LEAST-ONE-SOURCE-REQUIRED");
}

// Trimming covers Unicode white space too, such as U+00A0 and U+3000, but only at the ends: "tr
// ue" stays false. The whole text must match, so TRUEX and tru fail as well.
TEST(SourceQuery, OnConditionTruth) {
  using lumora::translator::on_condition_is_true;
  using lumora::translator::TextMap;
  // A condition is true when, stripped of white space and upper-cased, it reads TRUE; a
  // source without a condition joins on true.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"TRUE", true},       {" true ", true}, {"\tTrUe\n", true}, {"\u00a0true\u3000", true},
      {"TRUEX", false},     {"tru", false},   {"", false},        {"tr ue", false},
      {"tr\u00fce", false}, {"a = b", false},
  };
  for (const auto& [text, expected] : cases) {
    TextMap<std::string> on;
    on.set("E", text);
    EXPECT_EQ(on_condition_is_true(on, "E"), expected) << text;
  }
  // With no entry for E in the map the answer is true, whereas a recorded text has to read TRUE.
  EXPECT_TRUE(on_condition_is_true(TextMap<std::string>(), "E"));
}

TEST(SourceQuery, RefusalsAndCollectedErrors) {
  // Sources with an unknown function are reported together, their causes sorted.
  const Fixture unknown{
      {feature("Z_SRC", "BIND_VALUE", {}), feature("A_SRC", "EXTERNAL_SQL_EXTRACT", {})},
      {"Z_SRC", "A_SRC"}};
  try {
    sql_of(unknown);
    // Reaching this line means nothing was thrown; without it the checks in the handler would be
    // skipped in silence.
    ADD_FAILURE();
  } catch (const UserException& e) {
    EXPECT_EQ(e.code(), "SOURCES-EXCEPTIONS");
    EXPECT_EQ(e.message(), "SQL source preparation failed with 2 errors; see causes for details.");
    const Value& causes = e.extensions().as_dict().at(Value("causes"));
    ASSERT_EQ(causes.items().size(), 2u);
    // A_SRC comes first although Z_SRC is listed first, which shows the sorting.
    // EXTERNAL_SQL_EXTRACT is a function the translator knows, but a feature that uses it cannot
    // itself be a source.
    EXPECT_EQ(causes.items()[0].as_dict().at(Value("message")),
              Value("Source A_SRC has an unknown function EXTERNAL_SQL_EXTRACT."));
  }
  struct Case {
    Fixture fx;
    const char* code;
  };
  // The source type is matched with its case: "csv" is refused although the message checked below
  // names CSV. The last case holds two plain bindings without FOR CROSS, which may not be crossed.
  const std::vector<Case> cases = {
      {{{bind_columns("S", {"a"}, "XML", "x", {"F"})}, {"S"}}, "BIND-COLUMNS-UNSUPPORTED-SOURCE"},
      {{{bind_columns("S", {"a"}, "csv", "x", {"F"})}, {"S"}}, "BIND-COLUMNS-UNSUPPORTED-SOURCE"},
      // A table text must be a table name, never a piece of SQL.
      {{{bind_columns("S", {"a"}, "TABLE", "t; DROP TABLE t", {"F"})}, {"S"}},
       "BIND-COLUMNS-TABLE-NOT-A-NAME"},
      {{{bind_columns("S", {"a"}, "TABLE", "t -- x", {"F"})}, {"S"}},
       "BIND-COLUMNS-TABLE-NOT-A-NAME"},
      {{{}, {}}, "SOURCES-AT-LEAST-ONE-SOURCE-REQUIRED"},
      {{{bind_values("B1", "SELECT 1 AS \"X\"", {"X"}),
         bind_values("B2", "SELECT 2 AS \"Y\"", {"Y"})},
        {"B1", "B2"}},
       "SOURCES-MORE-THAN-ONE-BINDING-SOURCE"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of([&] { sql_of(c.fx); }), c.code);
  try {
    lumora::translator::raise_bind_columns_unsupported_source("XML");
  } catch (const UserException& e) {
    EXPECT_EQ(e.message(),
              "BIND_COLUMNS() does not support source type 'XML' here; use TABLE, SQL, CSV, TSV, "
              "or JSON.");
  }
}

TEST(SourceQuery, BindingRuleMessage) {
  const Fixture fx{
      {bind_values("B2", "q", {"Y"}), feature("B1", "BIND_VALUES",
                                              {{"features", names({"X", "UNNAMED_FEATURE_1"})},
                                               {"query", text("q")},
                                               {"scalar", dm::Expression::LiteralBoolean(false)},
                                               {"nested", dm::Expression::LiteralBoolean(true)}})},
      {"B2", "B1"}};
  const dm::LocalFeatures lf = fx.build();
  // Adapting accepts two bindings without complaint; whether they may stand together is decided by
  // a separate check, called directly below.
  const AdaptedSources r =
      lumora::translator::create_source_query_adapt("BWS", "CTE_0", lf, LanguageEnum::DUCKDB);
  try {
    // The sources go in as B2, B1 and the message lists B1 first. B1 was given explicit flags and
    // reads NESTED, B2 left them Empty and reads unknown, and both count as non-scalar.
    // UNNAMED_FEATURE_1 is described in words instead of being named.
    lumora::translator::raise_more_than_one_binding_source({"B2", "B1"}, *r.catalog_local_features,
                                                           true);
  } catch (const UserException& e) {
    EXPECT_EQ(
        e.message(),
        "SQL generation allows multiple binding sources as CROSS JOINs only when every binding "
        "is non-nested and FOR CROSS is declared, or when fewer than two non-scalar binding "
        "sources are present; found 2 binding sources (2 non-scalar): BIND_VALUES() binding "
        "(X, an unnamed intermediary feature) (feature B1, NESTED); BIND_VALUES() binding Y "
        "(feature B2, nested flag unknown). At least one binding is NESTED. FOR CROSS was "
        "declared.");
  }
  // Declaring FOR CROSS is not enough here, because B1 is nested.
  EXPECT_FALSE(lumora::translator::multiple_binding_sources_allowed(
      {"B2", "B1"}, *r.catalog_local_features, true));
}

TEST(SourceQuery, DirectKeySetFoldsIntoTheExternalSource) {
  Fixture fx{{feature("KS", "BIND_SQL_OR",
                      {{"features", names({"CUST"})},
                       {"queries", texts({"SELECT id AS \"CUST\" FROM customers"})},
                       {"tables_per_query", texts({"customers"})},
                       {"keyset_name", text("DIRECT:KS|Orders|cust=CUST")}}),
              external_sql("ORDERS",
                           "SELECT 1 AS id, 'active' AS status, 5 AS amount UNION ALL "
                           "SELECT 2, 'closed', 6",
                           "SELF.id = %cust AND SELF.status = 'active'", "`orders`"),
              extract("AMOUNT", "ORDERS", "amount")},
             {"KS", "ORDERS"}};
  const dm::LocalFeatures lf = fx.build();
  const AdaptedSources r =
      lumora::translator::create_source_query_adapt("BWS", "CTE_0", lf, LanguageEnum::DUCKDB);
  // The key set is folded into ORDERS instead of being joined to it. The names Orders and `orders`
  // differ in case and quoting, and the fold is expected all the same.
  EXPECT_EQ(r.collapsed_bind_sources, std::set<std::string>{"KS"});
  // The key comparison has been used up by the fold and the status test has moved into the query
  // of ORDERS, without its SELF qualifier, so nothing is left to join on.
  EXPECT_EQ(*r.on_condition.find("ORDERS"), "TRUE");
  EXPECT_NE(r.preprocessing.find("ORDERS")->find("WHERE status = 'active'"), std::string::npos);
  auto db = lumora::db::DuckDB::open();
  const auto result = db.query(sql_of(fx));
  ASSERT_EQ(result.columns.size(), 2u);
  // The customers table is never created, so this run also shows that the key set's own query is
  // not read. The row with id 1 is active and gives AMOUNT 5, with CUST 1 taken from its id; the
  // row with id 2 is closed and drops out.
  EXPECT_EQ(result.rows, (std::vector<std::vector<Value>>{{Value(5), Value(1)}}));

  // This condition no longer equates a column with %cust, so the direct key set cannot be folded
  // and the query is refused.
  fx.catalog[1] = external_sql("ORDERS", "SELECT 1 AS id", "SELF.id >= 5", "orders");
  try {
    sql_of(fx);
    ADD_FAILURE();
  } catch (const UserException& e) {
    EXPECT_EQ(e.code(), "BIND-KEYSET-DIRECT-SOURCE-INACTIVE");
    EXPECT_EQ(e.message().rfind("@BIND_KEYSET(KS) requires", 0), 0u);
  }
}

// The written SELECT keeps the text the template road has always put in its query (blank
// lines and indentation included): the columns of every source, the FROM source, the other
// sources joined, then the constants: left-joined on the first real external condition
// (LATERAL on Trino when that source is correlated), else crossed.
TEST(SourceQuery, WrittenTextKeepsItsShape) {
  struct Case {
    LanguageEnum language;
    bool real_condition;
    std::string expected;
  };
  // Both cases mark E as correlated. Trino writes LATERAL for it, BigQuery a plain LEFT JOIN. B
  // leads in both, even where the condition is TRUE, because a correlated source cannot come
  // first. The constants reuse a real condition of E, or are crossed when there is none. The line
  // feed inside 'a\nb' gets no indentation, as added spaces would change the value.
  const std::vector<Case> cases = {
      {LanguageEnum::TRINO, true,
       "\n"
       "    SELECT\n"
       "    /*  */\n"
       "    \"source_B\".\"X\" AS \"X\", \"source_E\".\"y\" AS \"Y\", \"source_CONSTANTS\".\"C1\" "
       "AS \"C1\"\n"
       "\n"
       "    FROM (\n"
       "            SELECT 1 AS \"X\"\n"
       "    FROM t\n"
       "    ) \"source_B\"\n"
       "    \n"
       "    \n"
       "    \n"
       "    \n"
       "    \n"
       "        LEFT JOIN LATERAL (\n"
       "                SELECT 2 AS y\n"
       "    WHERE %X = 'a\n"
       "b'\n"
       "        ) \"source_E\"\n"
       "        ON \"source_E\".y = 2\n"
       "    \n"
       "    \n"
       "    \n"
       "    \n"
       "        LEFT JOIN LATERAL (\n"
       "                SELECT 7 AS C1\n"
       "        ) \"source_CONSTANTS\"\n"
       "        ON \"source_E\".y = 2\n"
       "    \n"
       "    \n"
       "    "},
      {LanguageEnum::BIGQUERY, false,
       "\n"
       "    SELECT\n"
       "    /*  */\n"
       "    `source_B`.`X` AS `X`, `source_E`.`y` AS `Y`, `source_CONSTANTS`.`C1` AS `C1`\n"
       "\n"
       "    FROM (\n"
       "            SELECT 1 AS \"X\"\n"
       "    FROM t\n"
       "    ) `source_B`\n"
       "    \n"
       "    \n"
       "    \n"
       "    \n"
       "    \n"
       "        LEFT JOIN (\n"
       "                SELECT 2 AS y\n"
       "    WHERE %X = 'a\n"
       "b'\n"
       "        ) `source_E`\n"
       "        ON TRUE\n"
       "    \n"
       "    \n"
       "    \n"
       "    \n"
       "        CROSS JOIN (\n"
       "                SELECT 7 AS C1\n"
       "        ) `source_CONSTANTS`\n"
       "    \n"
       "    \n"
       "    "},
  };
  for (const Case& c : cases) {
    // The record is filled by hand, so this text depends on the generating step alone. That step
    // does not resolve feature references: %X comes out as it went in.
    AdaptedSources r;
    r.language = c.language;
    r.sources = {"B", "E"};
    r.nature.set("B", "BINDING");
    r.nature.set("E", "EXTERNAL");
    r.external_sql_bind_correlation = {"E"};
    r.preprocessing.set("B", "SELECT 1 AS \"X\"\nFROM t");
    r.preprocessing.set("E", "SELECT 2 AS y\nWHERE %X = 'a\nb'");
    // The constants are found by this key in the prepared queries and the column aliases; they are
    // not listed among the sources.
    r.preprocessing.set("CONSTANTS", "SELECT 7 AS C1");
    r.on_condition.set("E", c.real_condition ? "\"source_E\".y = 2" : "TRUE");
    r.column_aliases["B"].set("X", "X");
    r.column_aliases["E"].set("y", "Y");
    r.column_aliases["CONSTANTS"].set("C1", "C1");
    EXPECT_EQ(lumora::translator::create_source_query_generate(r), c.expected)
        << lumora::shared::enum_name(c.language);
  }
}

// Queries are kept per thread by their inputs; each round below asks again for queries
// answered before, so a kept query that answers other inputs shows.
TEST(SourceQuery, KeptQueriesAnswerOnlyTheirOwnInputs) {
  // Python's equality takes 1, 1.0 and True for one value, under one declared type; each is
  // written in its own form.
  const dm::TypePtr bigint = dm::make_scalar("BIGINT");
  // The three values compare equal in Python, so a kept query looked up by value alone would give
  // 1 where 1.0 or True was asked for.
  const struct {
    Value value;
    std::string written;
  } values[] = {{Value(1), "1"}, {Value(1.0), "1.0"}, {Value(true), "True"}};
  // FOR CROSS lets two key sets cross, and without it they are refused.
  const Fixture two{{bind_values("K1", "SELECT 1 AS \"X\"", {"X"}),
                     bind_values("K2", "SELECT 2 AS \"Y\"", {"Y"})},
                    {"K1", "K2"}};
  // The first round makes the queries and the second asks for the same ones again, after others
  // have come between.
  for (int round = 0; round < 2; ++round) {
    for (const auto& v : values) {
      Feature source = bind_values("B", "", {"X"});
      source.params.set("query", dm::LiteralExpr(bigint, v.value));
      const std::string sql = sql_of(Fixture{{source}, {"B"}});
      // The leading space and the line end that follows pin the whole value: for 1 the text must
      // be " 1" and then a new line, which neither 1.0 nor True can match.
      EXPECT_NE(sql.find(" " + v.written + "\n    ) \"source_B\""), std::string::npos)
          << v.written << " in " << sql;
    }
    // The crossing form comes first, so an answer kept without regard to FOR CROSS would hide the
    // refusal that must follow. An empty code means nothing was thrown.
    for (const bool for_cross : {true, false}) {
      dm::LocalFeatures lf = two.build();
      lf.for_cross() = for_cross;
      SourceStageParams params;
      params.identifiers = {"BWS"};
      EXPECT_EQ(code_of([&] { create_source_query(params, lf); }),
                for_cross ? "" : "SOURCES-MORE-THAN-ONE-BINDING-SOURCE");
    }
  }
}

TEST(SourceQuery, SourceBaseNames) {
  using lumora::translator::source_base_name;
  SourceStageParams p;
  EXPECT_EQ(source_base_name(p), "CTE_0");
  // The name uses the layer below: layer 4 reads from CTE_3.
  p.layer = 4;
  EXPECT_EQ(source_base_name(p), "CTE_3");
  p.ph = [](std::string_view prefix, std::int64_t layer) {
    return "__CTEPH_" + std::string(prefix) + "_" + std::to_string(layer) + "__";
  };
  // The callback alone changes nothing; it is used only once a prefix is set too, and then it
  // receives the lowered layer 3.
  EXPECT_EQ(source_base_name(p), "CTE_3");
  p.cte_prefix = "X";
  EXPECT_EQ(source_base_name(p), "__CTEPH_X_3__");
  // Layer 0 gives the plain CTE_0 even though both callback and prefix are set.
  p.layer = 0;
  EXPECT_EQ(source_base_name(p), "CTE_0");
}

TEST(SqlText, QualifierReplacementAndIndentLeaveLiteralsAlone) {
  using lumora::translator::sqltext::indent;
  using lumora::translator::sqltext::replace_self_qualifier;
  const auto D = LanguageEnum::DUCKDB;
  // The qualifier matches in either case, but only as a whole word at the start of a name:
  // ITSELF.x and x.SELF.y stay, and so does text inside literals, quoted names and comments.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"self.id = %customer_id", "\"source_S\".id = %customer_id"},
      {"ITSELF.x = 1", "ITSELF.x = 1"},
      {"SELF.a = 'SELF.b' AND \"SELF.c\" = SELF.d",
       "\"source_S\".a = 'SELF.b' AND \"SELF.c\" = \"source_S\".d"},
      {"x.SELF.y = 1 -- SELF.z", "x.SELF.y = 1 -- SELF.z"},
      {"(SELF.a)", "(\"source_S\".a)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replace_self_qualifier(in, "\"source_S\"", D), out);
  EXPECT_EQ(indent("SELECT 'a\nb' AS x,\n1 AS y", 1, D), "    SELECT 'a\nb' AS x,\n    1 AS y");
}

// Texts longer than one 16-byte search step, with pieces that cross it: line feeds inside
// literals, quotes inside comments, backslash escapes only for BigQuery, a text whose last
// line feed stands in an unclosed literal, qualifiers and patterns next to other pieces.
TEST(SqlText, ToolsTellCodeFromLiteralsAcrossLongTexts) {
  namespace st = lumora::translator::sqltext;
  const auto D = LanguageEnum::DUCKDB;
  const auto B = LanguageEnum::BIGQUERY;
  struct Case {
    std::string text;
    LanguageEnum language;
    std::string expected;
  };
  // Take 'a\' followed by a line feed and b'. BigQuery reads \' as an escaped quote, so the
  // literal runs on and b is not indented. DuckDB ends the literal at that quote, so b is code and
  // is indented; the next quote then opens a literal that never closes, and no later line is
  // touched. Line feeds in block comments are indented, and a quote inside a comment opens
  // nothing.
  const std::vector<Case> indented = {
      {"SELECT \"a column\nname\" AS x,\n  'it''s\n' AS y\nFROM t", D,
       "    SELECT \"a column\nname\" AS x,\n      'it''s\n' AS y\n    FROM t"},
      {"SELECT 1 -- it's a comment\nFROM t /* a 'quote\nin' a block */\nWHERE", D,
       "    SELECT 1 -- it's a comment\n    FROM t /* a 'quote\n    in' a block */\n    WHERE"},
      {"SELECT 'a\\'\nb' AS x,\n\"c\\\"\nd\" AS y\nFROM t", B,
       "    SELECT 'a\\'\nb' AS x,\n    \"c\\\"\nd\" AS y\n    FROM t"},
      {"SELECT 'a\\'\nb' AS x,\n\"c\\\"\nd\" AS y\nFROM t", D,
       "    SELECT 'a\\'\n    b' AS x,\n\"c\\\"\nd\" AS y\nFROM t"},
      {"SELECT 1\r\nFROM t WHERE x = 'never closed\n", D,
       "    SELECT 1\r\n    FROM t WHERE x = 'never closed\n"},
      {"SELECT x - 1 / 2\n FROM `a\nb`\n", D, "    SELECT x - 1 / 2\n     FROM `a\nb`\n    "},
      {"no line feed 'at all'", D, "    no line feed 'at all'"},
  };
  for (const Case& c : indented) EXPECT_EQ(st::indent(c.text, 1, c.language), c.expected) << c.text;
  // A qualifier directly after a string literal or a comment is replaced, but not after a quoted
  // name or a dollar sign, where it belongs to the piece before it.
  const std::vector<Case> qualified = {
      {"SELF.a = \"SELF\".b AND 'x'SELF.c = \"y\"SELF.d AND /*c*/SELF.e", D,
       "\"s\".a = \"SELF\".b AND 'x'\"s\".c = \"y\"SELF.d AND /*c*/\"s\".e"},
      {"a_long_column_name_here = SELF.id AND $SELF.x = sELf.y", D,
       "a_long_column_name_here = \"s\".id AND $SELF.x = \"s\".y"},
      {"\"SELF.a\" = SELF.b", B, "\"SELF.a\" = \"s\".b"},
  };
  for (const Case& c : qualified)
    EXPECT_EQ(st::replace_self_qualifier(c.text, "\"s\"", c.language), c.expected) << c.text;
  struct PatternCase {
    std::string text;
    LanguageEnum language;
    std::vector<std::string> names;
    std::string replaced;
  };
  // The key A also serves %a, so names are looked up without regard to case there.
  const std::map<std::string, std::string> values = {{"A", "<A>"}, {"b.c", "<BC>"}};
  // Names come back as written, in order and with repeats. The dot after %b.c. is not part of the
  // name, %q has no value and stays as it is, and a percent sign followed by a space, a quote or
  // the end of the text is no pattern.
  const std::vector<PatternCase> patterns = {
      {"x = %a AND y = '%a' AND z = %b.c. AND w = %q%a",
       D,
       {"a", "b.c", "q", "a"},
       "x = <A> AND y = '%a' AND z = <BC>. AND w = %q<A>"},
      {"a padded text of some length = %A -- %a\n+ \"%a\" + %'x'",
       D,
       {"A"},
       "a padded text of some length = <A> -- %a\n+ \"%a\" + %'x'"},
      {"\"%a\" = %a", B, {"a"}, "\"%a\" = <A>"},
      {"100% of %", D, {}, "100% of %"},
  };
  for (const PatternCase& c : patterns) {
    EXPECT_EQ(st::extract_feature_patterns(c.text, c.language), c.names) << c.text;
    EXPECT_EQ(st::replace_feature_patterns(c.text, values, c.language), c.replaced) << c.text;
  }
}

// Random identifiers and literal values, rendered into a source query and run in DuckDB,
// never change the query's shape: the same columns come back, holding the values as written.
TEST(SourceQuery, RandomNamesAndValuesKeepTheQueryShape) {
  const std::vector<std::string> pieces = {"'",  "\"", "`", "\\",    "--", "/*", "*/",
                                           "\n", "\r", ";", "SELF.", "%X", "é",  "日本",
                                           ")",  "(",  " ", "a",     "1",  "$$"};
  // A fixed seed gives the same names and values on every run, so a failing round can be repeated.
  std::mt19937 rng(35);
  // The text has from one to max_pieces pieces and is therefore never empty; max_pieces must be at
  // least 1, as it is the divisor.
  auto random_text = [&](int max_pieces) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % max_pieces);
    for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
    return t;
  };
  auto db = lumora::db::DuckDB::open();
  for (int round = 0; round < 60; ++round) {
    // The round number at the end of the column name and at the start of the feature name leaves
    // each name with ordinary characters, whatever the random pieces are.
    const std::string column = random_text(4) + "_c" + std::to_string(round);
    const std::string feature_name = "F" + std::to_string(round) + random_text(4);
    std::string value = random_text(8);
    // Rounds 0, 20 and 40 add 3000 characters, so long literals are covered as well.
    if (round % 20 == 0) value += std::string(3000, 'v');
    // One database serves all the rounds, so each round needs its own table name.
    const std::string table = "t" + std::to_string(round);
    const std::string value_literal = lumora::translator::display_literal_token(
        *dm::LiteralExpr(dm::make_scalar("VARCHAR"), Value(value)), LanguageEnum::DUCKDB);
    db.execute("CREATE TABLE " + table + " AS SELECT " + value_literal + " AS " +
               lumora::translator::quote_identifier(column, LanguageEnum::DUCKDB));
    // A BIND_COLUMNS table read by a random column name into a random feature name, and an
    // external query joined on a condition that holds the random value.
    const Fixture fx{{bind_columns("SRC", {column}, "TABLE", table, {feature_name}),
                      external_sql("EXT", "SELECT " + value_literal + " AS v\n, 2 AS n",
                                   "SELF.v = " + value_literal),
                      extract("N_FEATURE", "EXT", "n")},
                     {"SRC", "EXT"}};
    const std::string sql = sql_of(fx);
    lumora::db::QueryResult result;
    try {
      // An error from DuckDB is caught to print the SQL with it, since the random text is needed
      // to understand the failure.
      result = db.query(sql);
    } catch (const std::exception& e) {
      FAIL() << e.what() << "\n" << sql;
    }
    ASSERT_EQ(result.columns.size(), 2u) << sql;
    EXPECT_EQ(result.columns[0].name, feature_name);
    EXPECT_EQ(result.columns[1].name, "N_FEATURE");
    ASSERT_EQ(result.rows.size(), 1u) << sql;
    EXPECT_EQ(result.rows[0][0], Value(value));
    // The value 2 arrives only if the join matched. Both v and the condition hold the same
    // literal, so a SELF. or %X inside it that was rewritten in one place would break the match
    // and leave a null here.
    EXPECT_EQ(result.rows[0][1], Value(2)) << sql;
  }
}

}  // namespace
