// The FORMAT statement: the clause lists of a request's features, the CREATE headings and the
// handler's answer (one row of the formatted text, or the reason formatting is not done).
#include "lumora/_engine/components/actions/format_features.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
using namespace lumora;
using pycompat::Value;
using shared::QueryClauseEnum;
using Names = std::vector<std::string>;

dm::Feature& add(dm::LocalFeatures& lf, const std::string& name, const std::string& function,
                 std::optional<QueryClauseEnum> clause, std::optional<std::int64_t> order) {
  dm::Feature f;
  f.name = name;
  f.function = function;
  f.query_clause = clause;
  f.declaration_order = order;
  return lf.set(name, std::move(f));
}

TEST(FormatClauseLists, DeclarationOrderAndPlacement) {
  dm::LocalFeatures lf;
  add(lf, "W2", "VALUE", QueryClauseEnum::WITH, 2);
  add(lf, "W1B", "VALUE", QueryClauseEnum::WITH, 1);
  add(lf, "W1A", "VALUE", QueryClauseEnum::WITH, 1);
  add(lf, "WN", "VALUE", QueryClauseEnum::WITH, std::nullopt);
  add(lf, "UNNAMED_FEATURE_1", "ADD", QueryClauseEnum::WITH, 0);           // inlined: no list
  add(lf, "UNNAMED_FEATURE_2", "BIND_VALUE", QueryClauseEnum::SELECT, 9);  // a binding: WITH
  add(lf, "S", "VALUE", QueryClauseEnum::SELECT, 3);
  add(lf, "C", "CONST_DEFINITION", QueryClauseEnum::CONST, 0);
  add(lf, "C2", "VALUE", QueryClauseEnum::CONST, 0);  // not a definition
  add(lf, "F", "BIND_VALUES", QueryClauseEnum::FOR, 4);
  add(lf, "A", "ALIAS", std::nullopt, std::nullopt);  // resolved: left out
  dm::Feature preserved;
  preserved.declaration_order = 0;
  lf.format_preserved_with().set("P", std::make_shared<dm::Feature>(preserved));
  lf.format_preserved_with().set("W2", std::make_shared<dm::Feature>(preserved));
  const actions::FormatClauseLists lists = actions::build_clause_lists(lf, true);
  EXPECT_EQ(lists.const_features, (Names{"C"}));
  EXPECT_EQ(lists.with_features, (Names{"P", "W1A", "W1B", "W2", "UNNAMED_FEATURE_2", "WN"}));
  EXPECT_EQ(lists.select_features, (Names{"S"}));
  EXPECT_EQ(lists.for_features, (Names{"F"}));
  EXPECT_TRUE(actions::build_clause_lists(lf).select_features.empty());

  add(lf, "LOST", "ADD", std::nullopt, std::nullopt);
  try {
    actions::build_clause_lists(lf);
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "FORMAT-MISSING-QUERY-CLAUSE");
    EXPECT_EQ(e.message(),
              "Feature 'LOST' has no query_clause (WITH/SELECT/FOR); function=ADD, "
              "declaration_order=999999.");
  }
}

TEST(FormatClauseLists, CreateHeadings) {
  const auto heading = [](Value properties) {
    return actions::create_prefix_from_action(parser::AntlrAction::from_dict(
        Value::dict({{Value("action_type"), Value("CREATE_FEATURES")},
                     {Value("properties"), std::move(properties)}})));
  };
  EXPECT_EQ(heading(Value::dict()), "CREATE FEATURES AS");
  EXPECT_EQ(heading(Value::dict({{Value("mode_overwrite"), Value("IF_NOT_EXISTS")},
                                 {Value("mode_temporary"), Value("TEMPORARY")},
                                 {Value("namespace_in"), Value("sales")}})),
            "CREATE TEMPORARY FEATURES IN sales IF NOT EXISTS AS");
  EXPECT_EQ(heading(Value::dict({{Value("mode_overwrite"), Value("OR_REPLACE")}})),
            "CREATE OR REPLACE FEATURES AS");
}

// The handler answers SQL of one row; run in DuckDB it gives the text. Each request has a
// state of its own.
std::string answer(const std::string& query) {
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  shared::set_output_data_stack("default");
  parser::ParseActionsResult parsed = parser::parse_actions(query, parser::ParserOpts{});
  if (!parsed.is_success()) throw parsed.failure();
  parser::AntlrActions acts = parsed.unwrap();
  translator::FeatureDetails details =
      translator::get_feature_details_from_antlr_actions(acts, Value::dict(), true);
  actions::format_features(
      acts, shared::LanguageEnum::DUCKDB,
      {std::make_shared<const datamodel::OrderedMap<std::string>>(details.ids_to_feature_names),
       details.ids_to_exprs, details.local_features},
      query);
  const Value& data = *shared::get_output_data().as_dict().find("default");
  EXPECT_EQ(data.as_dict().find("query_outputs")->repr(), "[('OUTPUT', 'VARCHAR')]");
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const db::QueryResult rows = duck.query(data.as_dict().find("query_sql")->as_str());
  EXPECT_EQ(rows.rows.size(), 1U);
  return std::string(rows.rows.at(0).at(0).as_str());
}

TEST(FormatStatementHandler, AnswersTheTextOrWhyNot) {
  EXPECT_EQ(answer("FORMAT (WIDTH 40, ESCAPED) SELECT Abc := 1"), "SELECT\\n    abc := 1\\n;");
  EXPECT_EQ(answer("FORMAT (WIDTH 80) SHOW FEATURES"),
            "/* Formatting not supported for this query: only SELECT FEATURES or CREATE FEATURES "
            "queries can be formatted for now */\nSHOW FEATURES");
}

// A query written as an expression cannot be written back from the features: FORMAT echoes the
// request after its banner wherever the query sits, in a TRANSFORM or RECURSE body or in a
// macro's formula as at the top, where a body's text came back with the internal name of that
// expression in place of the query. A request without one is still formatted.
TEST(FormatStatementHandler, EchoesARequestWithAQueryWrittenAsAnExpression) {
  actions::install_formatter_services();
  const std::string banner =
      "/* Formatting not supported for this query: selections inside expressions are not "
      "supported */\n";
  const char* const echoed[] = {
      "SELECT (SELECT 1) AS a",
      "SELECT ZIP(ARRAY[1, 2] AS v).TRANSFORM(SELECT v + (SELECT 2) AS y) AS t",
      "SELECT ROW(1 AS n).RECURSE(SELECT PREV[n] + (SELECT 1) AS n WHILE PREV[n] < 5 MAX_LEVEL "
      "5) AS r",
      "WITH A := INPUT(BIGINT), M := MACRO(A + (SELECT 1) USING A) SELECT M(2) AS x",
  };
  for (const char* request : echoed) {
    SCOPED_TRACE(request);
    EXPECT_EQ(answer(std::string("FORMAT ") + request), banner + request);
  }
  EXPECT_EQ(answer("FORMAT SELECT ZIP(ARRAY[1, 2] AS v).TRANSFORM(SELECT v + 2 AS y) AS t"),
            "SELECT\n    t := ZIP(ARRAY[1, 2] AS v).TRANSFORM(SELECT y := v + 2)\n;");
}

}  // namespace
