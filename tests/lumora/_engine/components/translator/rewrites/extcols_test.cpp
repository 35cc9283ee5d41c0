// Column-mapped sources (EXTERNAL_COLUMNS, BIND_COLUMNS) and the split of EXTERNAL_SQL and
// EXTERNAL_VIEW features.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/translator/rewrites/external_columns.hpp"
#include "lumora/_engine/components/translator/rewrites/function_external.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace rw = lumora::translator::rewrites;
using dm::ExprPtr;
using dm::Feature;
using dm::LocalFeatures;
using dm::TypePtr;
using lumora::shared::LanguageEnum;
using lumora::shared::LumoraError;
using pycompat::Value;
using translator_test::code_of;
using translator_test::feature;

// The string becomes the literal's value exactly as given: no quote is doubled here, so a test
// that needs the held form with doubled quotes has to spell it out itself.
ExprPtr text(std::string s) { return dm::Expression::LiteralVarchar(std::move(s)); }
ExprPtr texts(const std::vector<std::string>& ts) {
  std::vector<ExprPtr> items;
  for (const std::string& t : ts) items.push_back(text(t));
  return dm::ArrayExpr(std::move(items));
}
ExprPtr type_of(TypePtr t) { return dm::Expression::LiteralType(std::move(t)); }
TypePtr scalar(std::string_view name) { return dm::make_scalar(name); }

// Keys the features by their own names and stores the compilation target on the set. The rewrites
// that take just the set have no language argument, so the target given here decides the dialect
// of the SQL they write.
LocalFeatures set_of(std::vector<Feature> features, LanguageEnum language) {
  std::vector<std::pair<dm::FeatureName, Feature>> all;
  // Reading f.name and moving f in one call works because emplace_back binds references and the
  // pair builds its first member before its second. The name is copied while the feature is still
  // whole.
  for (Feature& f : features) all.emplace_back(f.name, std::move(f));
  LocalFeatures lf(std::move(all));
  lf.set_compilation_target(language);
  return lf;
}

// An EXTERNAL_COLUMNS feature as the parser writes it. Columns are (name, alias or "",
// type); bound pairs are (column, expression).
struct Column {
  std::string name;
  // An empty string means the column has no alias and keeps its source name in the output row.
  std::string alias;
  TypePtr type;
};
// Turns the column list into three parallel arrays (source_columns, aliases, types) and the bound
// pairs into two more. Position is the link between them: entry i of each column array describes
// the same column, so a test that replaces one array with a shorter one makes a broken
// declaration.
Feature external_columns(std::string name, const std::vector<Column>& columns,
                         const std::vector<std::pair<std::string, ExprPtr>>& bound,
                         std::string source_type, std::string content) {
  std::vector<ExprPtr> sources, aliases, types, bound_columns, bound_features;
  for (const Column& c : columns) {
    sources.push_back(text(c.name));
    // A column without an alias still adds an Empty entry. Leaving it out would shift the later
    // aliases onto the wrong columns and make the array shorter than source_columns.
    aliases.push_back(c.alias.empty() ? dm::Expression::Empty() : text(c.alias));
    types.push_back(type_of(c.type));
  }
  for (const auto& [column, expr] : bound) {
    bound_columns.push_back(text(column));
    bound_features.push_back(expr);
  }
  // With no bound pairs both bound parameters are a single Empty expression and not an empty
  // array. That is the form the test of a source without BIND TO relies on.
  return feature(
      std::move(name), "EXTERNAL_COLUMNS",
      {{"source_columns", dm::ArrayExpr(sources)},
       {"aliases", dm::ArrayExpr(aliases)},
       {"types", dm::ArrayExpr(types)},
       {"bound_columns", bound.empty() ? dm::Expression::Empty() : dm::ArrayExpr(bound_columns)},
       {"bound_features", bound.empty() ? dm::Expression::Empty() : dm::ArrayExpr(bound_features)},
       {"source_type", text(std::move(source_type))},
       {"source_content", text(std::move(content))}});
}

// Reads one parameter as text for comparison. A null parameter gives "<absent>", so a parameter
// that a rewrite dropped shows up as a readable mismatch instead of a null dereference.
std::string param_text(const LocalFeatures& lf, std::string_view name, std::string_view param) {
  const ExprPtr e = lf.at(name).param(param);
  return e ? e->get_value_str() : "<absent>";
}

// The inline readers are the installed source services.
class ExtcolsInline : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Tests whose CSV, TSV or JSON content is really
  // parsed must use this fixture; the plain TEST cases work with tables, views and SQL text, or
  // are refused with an error.
  static void SetUpTestSuite() { rw::install_rewrites(); }
};

// --- ON conditions ---------------------------------------------------------------------------

struct LiteralCase {
  Value value;
  // Null means the column type is unknown; the literal is then written from the value alone.
  TypePtr type;
  std::optional<LanguageEnum> language;
  std::string expected;
};

TEST(ExtcolsOnConditions, LiteralsAreWrittenForTheDialectAndTheColumnType) {
  // The quote in O'Brien is doubled for DuckDB, DataFusion and no language at all, while BigQuery
  // escapes with backslashes: a\b'c becomes 'a\\b\'c'. A DATE column cuts the midnight time off
  // the text, and Trino adds the DATE or TIMESTAMP keyword when the type is given. The same date
  // text without a type stays a plain string. A boolean is written as True, with a capital.
  const LiteralCase cases[] = {
      {Value("O'Brien"), nullptr, LanguageEnum::DUCKDB, "SELF.c='O''Brien'"},
      {Value("O'Brien"), nullptr, LanguageEnum::DATAFUSION, "SELF.c='O''Brien'"},
      {Value("O'Brien"), nullptr, std::nullopt, "SELF.c='O''Brien'"},
      {Value("a\\b'c"), nullptr, LanguageEnum::BIGQUERY, "SELF.c='a\\\\b\\'c'"},
      {Value("2024-05-22 00:00:00"), scalar("DATE"), LanguageEnum::TRINO,
       "SELF.c=DATE '2024-05-22'"},
      {Value("2024-05-22 00:00:00"), scalar("DATE"), LanguageEnum::DUCKDB, "SELF.c='2024-05-22'"},
      {Value("2024-05-22 10:00:00"), scalar("TIMESTAMP"), LanguageEnum::TRINO,
       "SELF.c=TIMESTAMP '2024-05-22 10:00:00'"},
      {Value("x"), scalar("VARCHAR"), LanguageEnum::TRINO, "SELF.c='x'"},
      {Value("2024-05-22"), nullptr, LanguageEnum::TRINO, "SELF.c='2024-05-22'"},
      {Value(42), scalar("BIGINT"), LanguageEnum::TRINO, "SELF.c=42"},
      {Value(true), nullptr, LanguageEnum::DUCKDB, "SELF.c=True"},
  };
  for (const LiteralCase& c : cases) {
    // The value's repr is printed on failure because the rows share one column name and would be
    // hard to tell apart otherwise.
    EXPECT_EQ(rw::render_literal_on_condition("c", c.value, c.type, c.language), c.expected)
        << c.value.repr();
  }
}

TEST(ExtcolsOnConditions, IdentifiersFoldOnlyUnnamedClosedValues) {
  // LIMIT_DAY and UNNAMED_AB12CD34 are both closed VALUE features, so the name alone separates
  // them: the first must stay a reference, the second is written in as a literal.
  const LocalFeatures lf =
      set_of({feature("LIMIT_DAY", "VALUE", {{"value", text("2024-01-01")}}),
              feature("UNNAMED_AB12CD34", "VALUE", {{"value", text("2024-01-02")}}),
              feature("SRC", "EXTERNAL_COLUMNS", {})},
             LanguageEnum::TRINO);
  // Column b is listed twice in the types, first as BIGINT and then as DATE. The expected DATE
  // '2024-01-02' shows that the later entry wins. NOT_IN_SET has no feature behind it and still
  // gives a %NOT_IN_SET placeholder, and the bigint literal 7 is written directly.
  const std::vector<std::string> conditions = rw::build_on_conditions(
      {"a", "b", "c", "d"},
      {dm::Expression::Identifier("LIMIT_DAY"), dm::Expression::Identifier("UNNAMED_AB12CD34"),
       dm::Expression::Identifier("NOT_IN_SET"), dm::Expression::LiteralBigint(7)},
      "SRC", lf, {{"b", scalar("BIGINT")}, {"b", scalar("DATE")}}, LanguageEnum::TRINO);
  EXPECT_EQ(conditions, (std::vector<std::string>{"SELF.a=%LIMIT_DAY", "SELF.b=DATE '2024-01-02'",
                                                  "SELF.c=%NOT_IN_SET", "SELF.d=7"}));
}

TEST(ExtcolsOnConditions, AComplexBoundExpressionIsRefused) {
  // The first bound column is a valid literal, so the error has to come from the second one and
  // name it. That column's name contains a single quote, which is why the message shows it in
  // double quotes.
  const LocalFeatures lf = set_of({feature("SRC", "EXTERNAL_COLUMNS", {})}, LanguageEnum::DUCKDB);
  try {
    rw::build_on_conditions(
        {"id", "it's"},
        {dm::Expression::LiteralBigint(1), dm::ArrayExpr({dm::Expression::LiteralBigint(1)})},
        "SRC", lf);
    // FAIL records the failure and returns from the test, so a call that does not throw cannot
    // fall through to the end and pass.
    FAIL() << "no error";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "EXTERNAL-TABLE-UNSUPPORTED-BOUND-EXPRESSION");
    EXPECT_EQ(e.message(),
              "BIND TO only accepts literals or feature identifiers that resolve to single "
              "values; column \"it's\" uses a complex expression when defining feature SRC.");
  }
}

// --- EXTERNAL_COLUMNS ------------------------------------------------------------------------

struct SourceCase {
  const char* source_type;
  const char* content;
  LanguageEnum language;
  const char* function;
  const char* query;
  // An empty string marks a source with no table or view behind it. The test also uses this field
  // to decide whether renamed_columns is expected.
  const char* source_table;
};

TEST_F(ExtcolsInline, EachSourceTypeBecomesOneSelect) {
  // In the table, view and SQL forms the unaliased id is cast to its type, while the aliased name
  // is read as it is and renamed. The doubled quotes can be traced in the SQL row: 'it''s' has its
  // outer quotes doubled and its inner pair turned into four, giving ''it''''s''. For BigQuery the
  // value is first escaped as 'it\'s', and then its three quotes are doubled.
  const SourceCase cases[] = {
      {"TABLE", "shop.users", LanguageEnum::BIGQUERY, "EXTERNAL_SQL",
       "SELECT CAST(id AS INT64) AS id, name AS user_name FROM shop.users", "shop.users"},
      {"VIEW", "V", LanguageEnum::DUCKDB, "EXTERNAL_VIEW",
       "SELECT CAST(id AS BIGINT) AS id, name AS user_name FROM %V", "V"},
      // The SQL texts are held with their quotes doubled.
      {"SQL", "SELECT 1 AS id, 'it''s' AS name", LanguageEnum::DUCKDB, "EXTERNAL_SQL",
       "SELECT CAST(id AS BIGINT) AS id, name AS user_name FROM (SELECT 1 AS id, ''it''''s'' AS "
       "name) AS _source",
       ""},
      {"CSV", "id,name\n1,it's", LanguageEnum::BIGQUERY, "EXTERNAL_SQL",
       "SELECT AS STRUCT id AS `id`, name AS `user_name` FROM UNNEST(CAST([STRUCT(''1'', "
       "''it\\''s'')] AS ARRAY<STRUCT<id INT64, name STRING>>))",
       ""},
      {"JSON", "[{\"id\": 1, \"name\": \"it's\"}]", LanguageEnum::DUCKDB, "EXTERNAL_SQL",
       "SELECT CAST(\"id\" AS BIGINT) AS \"id\", CAST(\"name\" AS VARCHAR) AS \"user_name\" "
       "FROM (VALUES (''1'', ''it''''s'')) AS _source(\"id\", \"name\")",
       ""},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.source_type);
    Feature src = external_columns(
        "SRC", {{"id", "", scalar("BIGINT")}, {"name", "user_name", scalar("VARCHAR")}},
        {{"id", dm::Expression::Identifier("USER_ID")}}, c.source_type, c.content);
    // One property is set beforehand to show that the rewrite adds is_impure next to what is there
    // and does not replace the whole dictionary.
    src.properties = Value::dict({{Value("mode_temporary"), Value(true)}});
    LocalFeatures lf = set_of({src}, c.language);
    rw::rewrite_external_table(lf);
    const Feature& out = lf.at("SRC");
    EXPECT_EQ(out.function, c.function);
    // A table or view names the columns its renamed fields read (name AS user_name).
    std::vector<std::string> keys{"query", "on_condition", "type", "source_table"};
    // The keys are compared as an ordered list, so renamed_columns has to come last, after
    // source_table.
    if (*c.source_table) keys.emplace_back("renamed_columns");
    EXPECT_EQ(out.params.keys(), keys);
    EXPECT_EQ(param_text(lf, "SRC", "query"), c.query);
    EXPECT_EQ(param_text(lf, "SRC", "on_condition"), "SELF.id=%USER_ID");
    EXPECT_EQ(param_text(lf, "SRC", "source_table"), c.source_table);
    // The row type uses the output names, so the second field is user_name and not name. Both
    // types are compared through their serialized text.
    EXPECT_EQ(out.param("type")->get_value_type()->serialize(LanguageEnum::OMREL),
              dm::make_row({{"id", scalar("BIGINT")}, {"user_name", scalar("VARCHAR")}})
                  ->serialize(LanguageEnum::OMREL));
    EXPECT_EQ(out.properties.get(), Value::dict({{Value("mode_temporary"), Value(true)},
                                                 {Value("is_impure"), Value(true)}}));
  }
}

TEST(ExtcolsExternalTable, AnSqlSourceWithQuotesRunsAfterTheRoundTrip) {
  // Both texts that go through quote doubling carry quotes here: the query has an escaped quote
  // inside a string, and the bound value has an apostrophe that the condition must escape as well.
  LocalFeatures lf = set_of(
      {external_columns("SRC", {{"id", "", scalar("BIGINT")}, {"name", "n", scalar("VARCHAR")}},
                        {{"id", dm::Expression::LiteralVarchar("O'Brien")}}, "SQL",
                        "SELECT 1 AS id, 'it''s' AS name")},
      LanguageEnum::DUCKDB);
  rw::rewrite_external_table(lf);
  // Source generation reads the held texts back by undoubling their quotes.
  const std::string query =
      lumora::shared::text::undouble_single_quotes(param_text(lf, "SRC", "query"));
  // The condition is first rendered as 'O''Brien' and then held as ''O''''Brien''. One undoubling
  // gives back valid SQL; a second one would leave a bare quote inside the string.
  EXPECT_EQ(lumora::shared::text::undouble_single_quotes(param_text(lf, "SRC", "on_condition")),
            "SELF.id='O''Brien'");
  auto db = lumora::db::DuckDB::open();
  // Running the query shows that the wrapped SQL parses and that it's survives with one
  // apostrophe. The ON condition is not part of this query, so the bound value has no effect on
  // the row.
  EXPECT_EQ(db.query(query).rows, (std::vector<std::vector<Value>>{{Value(1), Value("it's")}}));
}

TEST(ExtcolsExternalTable, TwoBoundColumnsAndSurplusAliases) {
  Feature src = external_columns(
      "SRC", {{"a", "", scalar("BIGINT")}, {"b", "", scalar("VARCHAR")}},
      {{"a", dm::Expression::LiteralBigint(1)}, {"b", dm::Expression::Identifier("B")}}, "TABLE",
      "t");
  // The helper has already put in two Empty aliases, so adding one gives three for two columns.
  // The surplus alias must be ignored, whereas an alias list that is too short is refused.
  std::vector<ExprPtr> aliases = (*src.params.find("aliases"))->get_inner_exprs();
  aliases.push_back(text("extra"));
  src.params.set("aliases", dm::ArrayExpr(aliases));
  LocalFeatures lf = set_of({src}, LanguageEnum::DUCKDB);
  rw::rewrite_external_table(lf);
  // Bound columns are joined with AND in the order they were declared. The literal 1 is written
  // in, and B stays a placeholder.
  EXPECT_EQ(param_text(lf, "SRC", "on_condition"), "SELF.a=1 AND SELF.b=%B");
  EXPECT_EQ(param_text(lf, "SRC", "query"),
            "SELECT CAST(a AS BIGINT) AS a, CAST(b AS VARCHAR) AS b FROM t");
}

// One setting of a column-mapped source: its columns, type and content, the language, and
// whether the feature it is bound to is a closed value (which its ON condition writes in).
struct TableSetting {
  const char* label;
  std::vector<Column> columns;
  const char* source_type;
  const char* content;
  LanguageEnum language;
  // True makes the bound feature a VALUE, false makes it an INPUT under the same name. The
  // condition text then depends on another feature although the source itself is unchanged.
  bool bound_to_value;
};

// What the rewrite of one setting leaves: the function and every parameter as text.
std::vector<std::string> table_of(const TableSetting& s) {
  // The name needs the UNNAMED_ form: a closed value under an ordinary name would stay a
  // reference, and the two settings of bound_to_value would then give the same condition.
  const char* bound = "UNNAMED_AB12CD34";
  Feature target = s.bound_to_value
                       ? feature(bound, "VALUE", {{"value", text("7")}})
                       : feature(bound, "INPUT", {{"type", type_of(scalar("BIGINT"))}});
  LocalFeatures lf =
      set_of({external_columns("SRC", s.columns, {{"id", dm::Expression::Identifier(bound)}},
                               s.source_type, s.content),
              std::move(target)},
             s.language);
  rw::rewrite_external_table(lf);
  const Feature& src = lf.at("SRC");
  // The row type is part of the result, so a changed column type is seen even if the query text
  // happens to stay the same. "<empty>" keeps an Empty source_table apart from a text value.
  return {
      src.function, param_text(lf, "SRC", "query"), param_text(lf, "SRC", "on_condition"),
      src.param("type")->get_value_type()->serialize(LanguageEnum::OMREL),
      src.param("source_table")->is_empty() ? "<empty>" : param_text(lf, "SRC", "source_table")};
}

TEST(ExtcolsExternalTable, ASourceRewrittenAgainInAnotherSettingGetsThatSettingsTable) {
  // A column name that each dialect quotes in its own way.
  const std::vector<Column> columns = {{"id", "", scalar("BIGINT")},
                                       {"full name", "n", scalar("VARCHAR")}};
  // The settings after the first differ from it in one respect each, so a mismatch points to the
  // one input that a kept result failed to take into account.
  const TableSetting settings[] = {
      {"first", columns, "TABLE", "t", LanguageEnum::DUCKDB, false},
      {"bound to a value", columns, "TABLE", "t", LanguageEnum::DUCKDB, true},
      {"language", columns, "TABLE", "t", LanguageEnum::BIGQUERY, false},
      {"content", columns, "TABLE", "u", LanguageEnum::DUCKDB, false},
      {"view", columns, "VIEW", "t", LanguageEnum::DUCKDB, false},
      {"alias",
       {{"id", "", scalar("BIGINT")}, {"full name", "m", scalar("VARCHAR")}},
       "TABLE",
       "t",
       LanguageEnum::DUCKDB,
       false},
      {"column type",
       {{"id", "", scalar("BIGINT")}, {"full name", "n", scalar("DOUBLE")}},
       "TABLE",
       "t",
       LanguageEnum::DUCKDB,
       false},
  };
  const TableSetting other = {"other", {{"x", "", scalar("BIGINT")}}, "TABLE",
                              "o",     LanguageEnum::DUCKDB,          false};
  // Each setting rewritten on its own, after other sources took every place the thread keeps;
  // each differs from the first.
  std::vector<std::vector<std::string>> alone;
  for (const TableSetting& s : settings) {
    // The eight sources have contents o0 to o7 so that they count as different ones. If the thread
    // came to keep more than eight results, this number would have to grow, or an earlier setting
    // could still be kept when the next one is measured.
    for (int i = 0; i < 8; ++i) {
      TableSetting o = other;
      const std::string content = "o" + std::to_string(i);
      // TableSetting holds a bare pointer, so the string must outlive the table_of call; it lives
      // until the end of this loop pass.
      o.content = content.c_str();
      table_of(o);
    }
    alone.push_back(table_of(s));
    // The first result has nothing to be compared with. For the others the check proves that the
    // setting really changes the output; without it, a wrongly reused result could not be noticed
    // below.
    if (alone.size() > 1) {
      EXPECT_NE(alone.back(), alone.front()) << s.label;
    }
  }
  // Then one after the other, twice over: each right after another setting of the source.
  for (int round = 0; round < 2; ++round) {
    // The order matters: at index 0 the rewrite just before was the last setting, "column type",
    // and at the other indexes it was the neighbour above. A result carried over from either would
    // differ from the one measured alone.
    for (std::size_t i = 0; i < std::size(settings); ++i) {
      EXPECT_EQ(table_of(settings[i]), alone[i]) << settings[i].label << " " << round;
    }
  }
}

TEST(ExtcolsExternalTable, BrokenDeclarationsAreRefusedAndLeaveTheFeature) {
  const std::vector<Column> two = {{"a", "", scalar("BIGINT")}, {"b", "", scalar("BIGINT")}};
  const std::vector<std::pair<std::string, ExprPtr>> bound = {
      {"a", dm::Expression::LiteralBigint(1)}};
  struct Broken {
    const char* name;
    Feature feature;
    const char* code;
    // Null means that just the error code is compared.
    const char* message;
  };
  Feature one_alias = external_columns("SRC", two, bound, "TABLE", "t");
  one_alias.params.set("aliases", dm::ArrayExpr({text("x")}));
  Feature one_type = external_columns("SRC", two, bound, "TABLE", "t");
  one_type.params.set("types", dm::ArrayExpr({type_of(scalar("BIGINT"))}));
  // Clearing bound_features leaves one bound column with no partner. The Empty parameter counts as
  // a list of length zero, which the message prints as [].
  Feature unpaired = external_columns("SRC", two, bound, "TABLE", "t");
  unpaired.params.set("bound_features", dm::Expression::Empty());
  const Broken cases[] = {
      {"one alias", one_alias, "EXTERNAL-TABLE-INVALID-COLUMNS",
       "Source columns and aliases must have the same length. source_columns=['a', 'b'] "
       "aliases=['x']"},
      {"one type", one_type, "EXTERNAL-TABLE-INVALID-COLUMNS", nullptr},
      {"unpaired bound column", unpaired, "EXTERNAL-TABLE-INVALID-COLUMNS",
       "Bound columns and bound features must have the same length. bound_columns=['a'] "
       "bound_feature_exprs=[]"},
      {"no BIND TO", external_columns("SRC", two, {}, "CSV", "a\n1"),
       "EXTERNAL-TABLE-NO-BOUND-COLUMNS",
       "EXTERNAL_COLUMNS() requires at least one BIND TO column when defining feature SRC."},
      {"lower-case source type", external_columns("SRC", two, bound, "csv", "a\n1"),
       "EXTERNAL-TABLE-UNKNOWN-SOURCE", "Unknown source type: csv"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    // The set gets a copy of the feature, so c.feature stays as the untouched original for the
    // comparison after the error.
    LocalFeatures lf = set_of({c.feature}, LanguageEnum::DUCKDB);
    try {
      rw::rewrite_external_table(lf);
      // ADD_FAILURE is used and not FAIL because FAIL would leave the test at once and skip the
      // remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const LumoraError& e) {
      EXPECT_EQ(e.code(), c.code);
      if (c.message != nullptr) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
    // A refused declaration must leave the stored feature as it was, so the rewrite may not write
    // any parameter back before its checks have passed.
    EXPECT_EQ(lf.at("SRC"), c.feature);
  }
}

TEST(ExtcolsExternalTable, AFeatureOffTheClosureKeepsItsForm) {
  const Feature src = external_columns("SRC", {{"a", "", scalar("BIGINT")}},
                                       {{"a", dm::Expression::LiteralBigint(1)}}, "TABLE", "t");
  LocalFeatures lf = set_of({src}, LanguageEnum::DUCKDB);
  // The declaration is valid and would be rewritten otherwise; being listed as off the closure is
  // what keeps it unchanged.
  lf.set_nodes_off_closure({"SRC"});
  rw::rewrite_external_table(lf);
  EXPECT_EQ(lf.at("SRC"), src);
}

// --- BIND_COLUMNS ----------------------------------------------------------------------------

Feature bind_columns(const std::string& type, std::optional<ExprPtr> nested = std::nullopt) {
  // Columns and features are paired by position: id goes with K and name with NAME. TSV and JSON
  // get content in their own format, and every other type gets the CSV text, which is enough for
  // the types that are expected to stay unread.
  Feature f = feature("B", "BIND_COLUMNS",
                      {{"columns", texts({"id", "name"})},
                       {"source_type", text(type)},
                       {"source_content", text(type == "TSV"    ? "id\tname\n1\ta"
                                               : type == "JSON" ? "[{\"id\": 1, \"name\": \"a\"}]"
                                                                : "id,name\n1,a")},
                       {"features", dm::Expression::IdentifierList({"K", "NAME"})}});
  // Without the argument the parameter is missing altogether, which lets a test see the default
  // that the rewrite fills in.
  if (nested) f.params.set("nested", *nested);
  return f;
}

TEST_F(ExtcolsInline, BindColumnsOverInlineDataBecomesBindSqlNamedAfterTheBoundFeatures) {
  // The INPUT is read with its declared type, the other feature with the type the lookup
  // gives it.
  const Feature k = feature("K", "INPUT", {{"type", type_of(scalar("BIGINT"))}}, scalar("DOUBLE"));
  const Feature name = feature("NAME", "ADD", {}, scalar("VARCHAR"));
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY}) {
    LocalFeatures lf = set_of({k, name, bind_columns("TSV")}, language);
    rw::rewrite_bind_columns(lf);
    const Feature& out = lf.at("B");
    EXPECT_EQ(out.function, "BIND_SQL");
    EXPECT_EQ(out.params.keys(), (std::vector<std::string>{"query", "features", "nested"}));
    // The output columns are named after the features, K and NAME, and not after id and name in
    // the data. The quotes stand single here, unlike in the EXTERNAL_SQL texts, so the query can
    // be run without undoubling.
    EXPECT_EQ(param_text(lf, "B", "query"),
              language == LanguageEnum::DUCKDB
                  ? "SELECT CAST(\"id\" AS BIGINT) AS \"K\", CAST(\"name\" AS VARCHAR) AS "
                    "\"NAME\" FROM (VALUES ('1', 'a')) AS _source(\"id\", \"name\")"
                  : "SELECT AS STRUCT id AS `K`, name AS `NAME` FROM UNNEST(CAST([STRUCT('1', "
                    "'a')] AS ARRAY<STRUCT<id INT64, name STRING>>))");
    EXPECT_TRUE(out.param("query")->get_type()->is_query());
    // The pointers are dereferenced to compare the expressions by content, since the expected ones
    // are built on the spot.
    EXPECT_EQ(*out.param("features"), *dm::Expression::IdentifierList({"K", "NAME"}));
    EXPECT_EQ(*out.param("nested"), *dm::Expression::LiteralBoolean(false));
    // The BigQuery text uses SELECT AS STRUCT and cannot run on DuckDB, so that round ends after
    // the text checks.
    if (language != LanguageEnum::DUCKDB) continue;
    auto db = lumora::db::DuckDB::open();
    const auto result = db.query(param_text(lf, "B", "query"));
    // ASSERT stops the test here if the count is wrong, because the lines below index both
    // columns.
    ASSERT_EQ(result.columns.size(), 2u);
    EXPECT_EQ(result.columns[0].name, "K");
    EXPECT_EQ(result.columns[0].type, "BIGINT");
    EXPECT_EQ(result.columns[1].name, "NAME");
    EXPECT_EQ(result.rows, (std::vector<std::vector<Value>>{{Value(1), Value("a")}}));
  }
}

TEST_F(ExtcolsInline, BindColumnsOverOtherSourcesStaysAndNestedIsKept) {
  // The source type is matched with its letter case, so "csv" is left alone like TABLE and SQL.
  // The external table rewrite differs: it raises an error for the same spelling.
  for (const char* type : {"TABLE", "SQL", "csv"}) {
    LocalFeatures lf = set_of({bind_columns(type)}, LanguageEnum::DUCKDB);
    rw::rewrite_bind_columns(lf);
    EXPECT_EQ(lf.at("B"), bind_columns(type)) << type;
  }
  const ExprPtr nested = dm::Expression::LiteralBoolean(true);
  // These inputs declare no type parameter, so their types can come just from the lookup.
  LocalFeatures lf =
      set_of({feature("K", "INPUT", {}, scalar("BIGINT")),
              feature("NAME", "INPUT", {}, scalar("VARCHAR")), bind_columns("JSON", nested)},
             LanguageEnum::DUCKDB);
  rw::rewrite_bind_columns(lf);
  EXPECT_EQ(lf.at("B").param("nested"), nested);
}

// --- EXTERNAL_SQL / EXTERNAL_VIEW ------------------------------------------------------------

TypePtr row_of(std::vector<std::pair<std::string, TypePtr>> fields) {
  std::vector<dm::RowField> out;
  for (auto& [n, t] : fields) out.emplace_back(n, t);
  return dm::make_row(std::move(out));
}

// No source_table is set, so the split has to supply an Empty one on the query feature. The
// helper's SQL also holds its quotes undoubled, which lets a test run the wrapped text directly.
Feature external_sql(std::string name, TypePtr type, std::string function = "EXTERNAL_SQL") {
  return feature(std::move(name), std::move(function),
                 {{"query", text("SELECT 1 AS amount, 2 AS id, 'x' AS note")},
                  {"on_condition", text("SELF.id=%K")},
                  {"type", type_of(std::move(type))}});
}
// The fields argument is either one text literal or an array of them, and both forms are used
// below.
Feature extract_of(std::string name, std::string base, ExprPtr fields) {
  return feature(
      std::move(name), "EXTRACT",
      {{"base", dm::Expression::Identifier(std::move(base))}, {"fields", std::move(fields)}});
}
Feature alias_of(std::string name, std::string target) {
  return feature(std::move(name), "ALIAS",
                 {{"feature", dm::Expression::Identifier(std::move(target))}});
}
// Amount is capitalised on purpose: the generated field names are expected in lower case, and
// fields are matched without regard to case.
const TypePtr kOrderRow =
    row_of({{"Amount", scalar("BIGINT")}, {"id", scalar("BIGINT")}, {"note", scalar("VARCHAR")}});

TEST(ExtcolsFunctionExternal, ExtractsThroughAliasesPickTheFieldsRead) {
  Feature n = external_sql("N", kOrderRow);
  n.properties =
      Value::dict({{Value("is_impure"), Value(true)}, {Value("mode_temporary"), Value(true)}});
  // E1 reaches N through A and then B, while E2 names N directly. They ask for "Amount" and for
  // "amount" and "id", which together make two fields, not three, and note is read by nobody.
  LocalFeatures lf =
      set_of({n, alias_of("A", "B"), alias_of("B", "N"), extract_of("E1", "A", text("Amount")),
              extract_of("E2", "N", texts({"amount", "id"}))},
             LanguageEnum::DUCKDB);
  // N must not be a final node here. As a final node it would give every field it declares, and
  // note would be packed too.
  lf.set_final_nodes({"E1", "E2"});
  rw::rewrite_function_external(lf);

  const Feature& query = lf.at("N_QUERY");
  EXPECT_EQ(query.function, "EXTERNAL_SQL_QUERY");
  EXPECT_EQ(query.params.keys(),
            (std::vector<std::string>{"query", "on_condition", "source_table"}));
  // The text is compared exactly, with its leading line break and indentation. SELECT * keeps the
  // plain columns, so the ON condition can still refer to id beside the packed final_row.
  EXPECT_EQ(param_text(lf, "N_QUERY", "query"),
            "\n                SELECT *, struct_pack(amount := \"amount\", id := \"id\") AS "
            "\"final_row\" FROM (SELECT 1 AS amount, 2 AS id, 'x' AS note) AS _wrapped\n"
            "            ");
  EXPECT_EQ(param_text(lf, "N_QUERY", "on_condition"), "SELF.id=%K");
  EXPECT_TRUE(query.param("source_table")->is_empty());

  const Feature& extraction = lf.at("N");
  EXPECT_EQ(extraction.name, "N");
  EXPECT_EQ(extraction.function, "EXTERNAL_SQL_EXTRACT");
  EXPECT_EQ(extraction.params.keys(), (std::vector<std::string>{"source", "column", "type"}));
  EXPECT_EQ(extraction.param("source")->get_value_identifier(), "N_QUERY");
  EXPECT_EQ(param_text(lf, "N", "column"), "final_row");
  // The extraction's type shrinks to the two fields read, in lower case and in the same order as
  // in struct_pack.
  EXPECT_TRUE(extraction.param("type")->get_value_type()->equals(
      *row_of({{"amount", scalar("BIGINT")}, {"id", scalar("BIGINT")}})));
  const Value impure_only = Value::dict({{Value("is_impure"), Value(true)}});
  // Both halves are marked impure, and mode_temporary is carried over to neither of them.
  EXPECT_EQ(extraction.properties.get(), impure_only);
  EXPECT_EQ(query.properties.get(), impure_only);
  // The query comes first, the extraction is stored again under N after it.
  const std::vector<std::string> keys = lf.keys();
  EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()),
            (std::vector<std::string>{"N_QUERY", "N"}));

  // The wrapped SQL runs and packs the fields read.
  auto db = lumora::db::DuckDB::open();
  // The fields are read through final_row and not through the plain columns of the same names, so
  // the check covers the packing itself.
  const auto rows = db.query("SELECT final_row.amount, final_row.id FROM (" +
                             param_text(lf, "N_QUERY", "query") + ")")
                        .rows;
  EXPECT_EQ(rows, (std::vector<std::vector<Value>>{{Value(1), Value(2)}}));
}

TEST(ExtcolsFunctionExternal, AliasChainsEndAtTheFirstNameMetAgain) {
  // This ALIAS holds its target as a text literal and not as an identifier. It does not count as a
  // link, so the chain ends at L even though the text says N.
  Feature literal_target = feature("L", "ALIAS", {{"feature", text("N")}});
  const LocalFeatures lf =
      set_of({external_sql("N", kOrderRow), alias_of("A", "B"), alias_of("B", "N"),
              alias_of("C1", "C2"), alias_of("C2", "C1"), alias_of("S", "S"),
              alias_of("D", "MISSING"), std::move(literal_target)},
             LanguageEnum::DUCKDB);
  // A goes to B and then to N. C1 goes to C2 and back to C1, so it ends where it started, and C2
  // does the same from the other side. D gives MISSING although no such feature exists, and a
  // start name that is not in the set is returned unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"N", "N"}, {"A", "N"}, {"B", "N"},       {"C1", "C1"},         {"C2", "C2"},
      {"S", "S"}, {"L", "L"}, {"D", "MISSING"}, {"ABSENT", "ABSENT"},
  };
  for (const auto& [start, end] : cases) {
    EXPECT_EQ(rw::resolve_alias_chain(start, lf), end) << start;
  }
}

struct DialectCase {
  LanguageEnum language;
  const char* query_text;
  // The type of the addr field, which decides whether DataFusion must rebuild a nested row or can
  // pass the column through.
  TypePtr addr_type;
  const char* select;
};

TEST(ExtcolsFunctionExternal, RowConstructorOfEachDialect) {
  // City has a capital so that the rebuilt struct shows lower case both in the new field name and
  // in the key that is read.
  const TypePtr addr = row_of({{"City", scalar("VARCHAR")}, {"zip", scalar("BIGINT")}});
  // The query is held as a text literal's value, in which a single quote is doubled.
  const DialectCase cases[] = {
      {LanguageEnum::BIGQUERY, "SELECT 1", scalar("BIGINT"),
       "SELECT AS STRUCT *, STRUCT(`id`, `addr`) AS `final_row` FROM (SELECT 1) AS _wrapped"},
      {LanguageEnum::TRINO, "SELECT 1", scalar("BIGINT"),
       "SELECT *, ROW(\"id\", \"addr\") AS \"final_row\" FROM (SELECT 1) AS _wrapped"},
      {LanguageEnum::SQLITE, "SELECT 1", scalar("BIGINT"),
       "SELECT *, json_object(''id'', ID, ''addr'', ADDR) AS \"final_row\" FROM (SELECT 1) AS "
       "_wrapped"},
      {LanguageEnum::DATAFUSION, "SELECT 1", addr,
       "SELECT *, named_struct(''id'', \"id\", ''addr'', named_struct(''city'', "
       "CAST(\"addr\"[''city''] AS VARCHAR), ''zip'', CAST(\"addr\"[''zip''] AS BIGINT))) AS "
       "\"final_row\" FROM (SELECT 1) AS _wrapped"},
      // A positional row in the user's query (any letter case) is read by position keys.
      {LanguageEnum::DATAFUSION, "select row(1, 2) AS addr", dm::make_array(addr),
       "SELECT *, named_struct(''id'', \"id\", ''addr'', array_transform(\"addr\", x0 -> "
       "named_struct(''city'', CAST(x0[''c0''] AS VARCHAR), ''zip'', CAST(x0[''c1''] AS BIGINT)))) "
       "AS "
       "\"final_row\" FROM (select row(1, 2) AS addr) AS _wrapped"},
  };
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.select);
    // The condition is Empty and the source table is given, the reverse of the EXTERNAL_SQL
    // helper; the table name must reach the query feature.
    Feature v =
        feature("V", "EXTERNAL_VIEW",
                {{"query", text(c.query_text)},
                 {"on_condition", dm::Expression::Empty()},
                 {"type", type_of(row_of({{"id", scalar("BIGINT")}, {"addr", c.addr_type}}))},
                 {"source_table", text("tbl")}});
    LocalFeatures lf = set_of({v}, c.language);
    // There is no EXTRACT in the set, so being a final node is what makes the split pack all
    // declared fields.
    lf.set_final_nodes({"V"});
    rw::rewrite_function_external(lf);
    EXPECT_EQ(lf.at("V").function, "EXTERNAL_VIEW_EXTRACT");
    EXPECT_EQ(lf.at("V_QUERY").function, "EXTERNAL_VIEW_QUERY");
    EXPECT_EQ(param_text(lf, "V_QUERY", "source_table"), "tbl");
    // The generated text begins with a line break and indentation, so it goes through squeeze
    // before being compared with the one-line form.
    EXPECT_EQ(translator_test::squeeze(param_text(lf, "V_QUERY", "query")), c.select);
  }
}

TEST(ExtcolsFunctionExternal, NestedRebuildGivesEachArrayLevelItsVariable) {
  const TypePtr inner = row_of({{"x", scalar("BIGINT")}});
  const TypePtr outer = dm::make_array(row_of({{"Items", dm::make_array(inner)}}));
  // The inner lambda takes x1 because it reads from x0; one shared variable name would hide the
  // outer row. With the last argument false the fields are read by name, and the quotes are plain
  // single ones, not doubled as in a held query.
  EXPECT_EQ(rw::datafusion_rebuild_nested_sql("\"c\"", *outer, false),
            "array_transform(\"c\", x0 -> named_struct('items', array_transform(x0['items'], x1 "
            "-> named_struct('x', CAST(x1['x'] AS BIGINT)))))");
}

TEST(ExtcolsFunctionExternal, TheDebugSuffixNamesTheGeneratedFields) {
  LocalFeatures lf = set_of({external_sql("N", kOrderRow)}, LanguageEnum::DUCKDB);
  lf.set_final_nodes({"N"});
  // The suffix goes on the names the split creates (final_row, amount) but not on the column it
  // reads: amount__x is filled from "amount". Adding it to both would read a column that the
  // user's query does not have.
  rw::rewrite_function_external(lf, "__x");
  EXPECT_EQ(param_text(lf, "N", "column"), "final_row__x");
  EXPECT_EQ(lf.at("N").param("type")->get_value_type()->get_row_inner_type()[0].name, "amount__x");
  EXPECT_NE(param_text(lf, "N_QUERY", "query").find("struct_pack(amount__x := \"amount\""),
            std::string::npos);
  EXPECT_NE(param_text(lf, "N_QUERY", "query").find("AS \"final_row__x\""), std::string::npos);
}

TEST(ExtcolsFunctionExternal, AnUnreadFeatureStaysAndIsRecorded) {
  lumora::shared::RequestContext context;
  // Debug mode is set before the scope is opened, and the scope has to stay open until the
  // collected data is read near the end of the test.
  context.debug_mode = true;
  lumora::shared::RequestContextScope scope(context);
  const Feature n = external_sql("N", kOrderRow);
  const Feature empty_final = external_sql("M", row_of({}));
  // Two ways to have no fields: N is neither final nor reached, since A and B point at each other,
  // and M is a final node whose row type is empty.
  LocalFeatures lf = set_of(
      {n, empty_final, alias_of("A", "B"), alias_of("B", "A"), extract_of("E", "A", text("x"))},
      LanguageEnum::DUCKDB);
  lf.set_final_nodes({"E", "M"});
  rw::rewrite_function_external(lf);
  EXPECT_EQ(lf.at("N"), n);
  EXPECT_EQ(lf.at("M"), empty_final);
  EXPECT_FALSE(lf.contains("N_QUERY"));

  const Value data = lumora::shared::get_output_data();
  const Value* records = nullptr;
  // The records sit one level down, under a namespace key that the test does not assume, so it
  // looks through the namespaces for the one holding this entry.
  for (const pycompat::DictEntry& ns : data.as_dict()) {
    if (ns.value.is_dict() && ns.value.as_dict().find("rewrite_function_external__skipped")) {
      records = ns.value.as_dict().find("rewrite_function_external__skipped");
    }
  }
  // Without this stop the comparison below would dereference a null pointer if nothing had been
  // recorded.
  ASSERT_NE(records, nullptr) << data.repr();
  // Two aliases naming each other end at the first name met again.
  const Value bases = Value::list({Value::dict({{Value("extract"), Value("E")},
                                                {Value("base"), Value("A")},
                                                {Value("resolved_base"), Value("A")}})});
  // The extract_bases list is the same in both records: it describes the extracts of the whole
  // set, not those of the skipped feature. in_final_nodes is what tells the two cases apart.
  EXPECT_EQ(*records, Value::list({Value::dict({{Value("feature"), Value("N")},
                                                {Value("reason"), Value("no_extract_fields")},
                                                {Value("in_final_nodes"), Value(false)},
                                                {Value("extract_bases"), bases}}),
                                   Value::dict({{Value("feature"), Value("M")},
                                                {Value("reason"), Value("no_extract_fields")},
                                                {Value("in_final_nodes"), Value(true)},
                                                {Value("extract_bases"), bases}})}));
}

TEST(ExtcolsFunctionExternal, ErrorsNameTheFeature) {
  {
    // A scalar type is refused even though no EXTRACT reads the feature and it is not a final
    // node.
    LocalFeatures lf = set_of({external_sql("N", scalar("BIGINT"))}, LanguageEnum::DUCKDB);
    try {
      rw::rewrite_function_external(lf);
      FAIL() << "no error";
    } catch (const lumora::shared::UserException& e) {
      EXPECT_EQ(e.code(), "EXTERNAL-INVALID-TYPE");
      EXPECT_EQ(e.message(), "The type returned by EXTERNAL functions must be ROW, not BIGINT.");
      // The message does not mention the feature, so its name has to be carried in the error's
      // extensions.
      EXPECT_EQ(e.extensions().as_dict().at(Value("feature_name")), Value("N"));
    }
  }
  const Feature n = external_sql("N", kOrderRow);
  // One valid field is asked for together with the unknown one, so the error must name just
  // "missing". The valid fields are listed in lower case, with Amount shown as amount.
  LocalFeatures lf =
      set_of({n, extract_of("E", "N", texts({"id", "missing"}))}, LanguageEnum::DUCKDB);
  try {
    rw::rewrite_function_external(lf);
    FAIL() << "no error";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "EXTERNAL-EXTRACT-FIELD-NOT-FOUND");
    EXPECT_EQ(e.message(),
              "EXTRACT field 'missing' is not declared on the EXTERNAL row type when defining "
              "feature N. Valid fields: amount, id, note.");
  }
  // The failed split must leave N whole, with no half-written replacement under its name.
  EXPECT_EQ(lf.at("N"), n);
}

// One setting of a source split: its function, query and row type, the fields read (none:
// the source is a final node and gives all it declares), the language and the suffix.
struct SplitSetting {
  const char* label;
  const char* function;
  const char* query;
  TypePtr row;
  // When this is empty, split_of adds no EXTRACT and makes the source itself the final node.
  std::vector<std::string> read;
  LanguageEnum language;
  const char* suffix;
};

// What the split of one setting leaves: both features' functions and parameters as text.
std::vector<std::string> split_of(const SplitSetting& s, const std::string& name) {
  // The name is a parameter and not part of the setting, so the same setting can be split under
  // other names to fill the places the thread keeps.
  Feature source = feature(
      name, s.function,
      {{"query", text(s.query)}, {"on_condition", text("SELF.id=%K")}, {"type", type_of(s.row)}});
  std::vector<Feature> features{std::move(source)};
  if (!s.read.empty()) features.push_back(extract_of("E", name, texts(s.read)));
  LocalFeatures lf = set_of(std::move(features), s.language);
  // With fields to read, E is the final node and the source gives just those fields. Otherwise the
  // source is final; if neither held, it would stay unsplit and the lookup of the _QUERY feature
  // below would have nothing to find.
  lf.set_final_nodes({s.read.empty() ? name : "E"});
  rw::rewrite_function_external(lf, s.suffix);
  const Feature& query = lf.at(name + "_QUERY");
  const Feature& extraction = lf.at(name);
  return {query.function,
          param_text(lf, name + "_QUERY", "query"),
          param_text(lf, name + "_QUERY", "on_condition"),
          extraction.function,
          extraction.param("source")->get_value_identifier(),
          param_text(lf, name, "column"),
          extraction.param("type")->get_value_type()->serialize(LanguageEnum::OMREL)};
}

TEST(ExtcolsFunctionExternal, ASourceSplitAgainInAnotherSettingGetsThatSettingsSplit) {
  const TypePtr row = row_of({{"Amount", scalar("BIGINT")}, {"id", scalar("BIGINT")}});
  const char* query = "SELECT 1 AS amount, 2 AS id";
  // Each later setting changes one input of the first. The final node setting packs amount and id
  // where the first packs amount alone, and the suffix setting changes the generated names while
  // the source stays the same.
  const SplitSetting settings[] = {
      {"first", "EXTERNAL_SQL", query, row, {"amount"}, LanguageEnum::DUCKDB, ""},
      {"other fields", "EXTERNAL_SQL", query, row, {"id"}, LanguageEnum::DUCKDB, ""},
      {"final node", "EXTERNAL_SQL", query, row, {}, LanguageEnum::DUCKDB, ""},
      {"language", "EXTERNAL_SQL", query, row, {"amount"}, LanguageEnum::TRINO, ""},
      {"suffix", "EXTERNAL_SQL", query, row, {"amount"}, LanguageEnum::DUCKDB, "__x"},
      {"view", "EXTERNAL_VIEW", query, row, {"amount"}, LanguageEnum::DUCKDB, ""},
      {"query",
       "EXTERNAL_SQL",
       "SELECT 3 AS amount, 4 AS id",
       row,
       {"amount"},
       LanguageEnum::DUCKDB,
       ""},
      {"row type",
       "EXTERNAL_SQL",
       query,
       row_of({{"Amount", scalar("DOUBLE")}, {"id", scalar("BIGINT")}}),
       {"amount"},
       LanguageEnum::DUCKDB,
       ""},
  };
  // Each setting split on its own, after other sources' splits took every place the thread
  // keeps; each differs from the first.
  std::vector<std::vector<std::string>> alone;
  for (const SplitSetting& s : settings) {
    // The first setting is split under the names OTHER0 to OTHER7. Here the name alone makes them
    // different sources, unlike the table test above, which varies the content under one name.
    for (int i = 0; i < 8; ++i) split_of(settings[0], "OTHER" + std::to_string(i));
    alone.push_back(split_of(s, "N"));
    // Proves that the setting has an effect of its own; if its result equalled the first, a stale
    // split would go unnoticed in the rounds below.
    if (alone.size() > 1) {
      EXPECT_NE(alone.back(), alone.front()) << s.label;
    }
  }
  // Then one after the other, twice over: each right after another setting of the source.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(settings); ++i) {
      // The feature name stays N throughout, so a split kept by name alone would return the
      // previous setting's result and fail here.
      EXPECT_EQ(split_of(settings[i], "N"), alone[i]) << settings[i].label << " " << round;
    }
  }
}

}  // namespace
