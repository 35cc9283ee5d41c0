// The SHOW statement: catalogue listings answered through the request entry and run in
// DuckDB, the filters the statement turns into one condition, and its refusals.
#include <gtest/gtest.h>

#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/actions/show_entities_utils.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/json.hpp"
#include "support/compile_outcome.hpp"

namespace lumora::actions {
namespace {

using pycompat::Value;

// Requests here run against shared context variables, so each test begins and ends with them
// reset. SetUp also installs a user identity, and tests that send several queries call it again
// between them.
class ShowEntities : public ::testing::Test {
 protected:
  void SetUp() override {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
  }
  void TearDown() override { shared::reset_context_vars(); }

  // Sends the statement through the whole request entry, parsing included. The answer is returned
  // by value because the response it is read from ends with this function.
  static Value answer(const std::string& query) {
    const Value response = orchestrator::query_lu_helper({.query = query,
                                                          .language = shared::LanguageEnum::DUCKDB,
                                                          .emitter = shared::SqlEmitter::JINJA,
                                                          .reference = "default"});
    return *testing_support::default_answer(response);
  }
  // The rows of the answer's static-rows SQL, run in DuckDB.
  static std::vector<std::vector<Value>> rows_of(const Value& data) {
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    return duck.query(data.as_dict().find("query_sql")->as_str()).rows;
  }
  // Calls the handler directly with hand-written actions, which lets a test pass shapes such as a
  // numeric namespace. An action that is not refused gives an empty code, so it fails the
  // comparison instead of passing unnoticed.
  static std::string code_of(std::string_view actions_json) {
    try {
      show_entities(parser::AntlrActions::from_dict_list(pycompat::loads(actions_json)), false,
                    shared::LanguageEnum::DUCKDB);
    } catch (const shared::LumoraError& e) {
      return e.code();
    }
    return "";
  }
};

TEST_F(ShowEntities, CatalogueListingsRunOverTheirRowsAndReturnThemAsStaticRows) {
  const Value functions = answer("SHOW FUNCTIONS (COLUMNS (NAME, DESCRIPTION)) LIKE 'ABS'");
  EXPECT_EQ(functions.as_dict().find("query_outputs")->repr(),
            "[('NAME', 'VARCHAR'), ('DESCRIPTION', 'VARCHAR')]");
  EXPECT_EQ(rows_of(functions),
            (std::vector<std::vector<Value>>{
                {Value("ABS"), Value("Returns the absolute value of a number.")}}));
  // Signatures are keyed by their identifier, which the answer does not show.
  const Value signatures = answer("SHOW SIGNATURES (COLUMNS (SIGNATURE, RETURN_TYPE)) LIKE 'ABS'");
  EXPECT_EQ(rows_of(signatures),
            (std::vector<std::vector<Value>>{{Value("ABS(number: T) -> T"), Value("T")}}));
  // The entities returned beside the SQL must not carry the identifier either.
  EXPECT_EQ(signatures.as_dict().find("entities")->as_list()[0].as_dict().find("UNIQID"), nullptr);
  // The LIKE pattern and the WHERE condition each keep their own parentheses.
  SetUp();  // a fresh request state: answers of one state accumulate
  // ABS meets the WHERE condition but not the pattern, so only SQRT remains. ABS would slip in if
  // the pattern were joined to the last alternative of the OR alone.
  const std::vector<std::vector<Value>> either = rows_of(
      answer("SHOW FUNCTIONS (COLUMNS (NAME)) LIKE 'S%' WHERE NAME = 'ABS' OR NAME = 'SQRT'"));
  ASSERT_EQ(either.size(), 1u);
  EXPECT_EQ(either[0][0], Value("SQRT"));
  // Every documented example of a function is a test row.
  const Value tests = answer("SHOW TESTS (COLUMNS (COMMAND_CALL)) LIKE 'ABS'");
  const std::vector<std::vector<Value>> calls = rows_of(tests);
  // An empty listing would let the loop below pass without checking anything.
  ASSERT_FALSE(calls.empty());
  for (const std::vector<Value>& row : calls)
    EXPECT_NE(row[0].as_str().find("ABS("), std::string::npos);
}

// A computed column is answered with its type, whatever its name: one that sorts before the
// listing's source (AAA, ARR) was once read as the source itself.
TEST_F(ShowEntities, ComputedColumnsAreAnsweredWithTheirTypes) {
  struct Case {
    const char* query;
    const char* outputs;
    std::vector<std::vector<Value>> rows;
  };
  // Aliases are answered in upper case, so aaa comes back as AAA, and columns keep the order of
  // the statement. The sum 1 + 1 shows that the value is computed: the row holds 2, with type
  // BIGINT.
  const Case cases[] = {
      {"SHOW FUNCTIONS (COLUMNS (NAME, ARRAY[1] AS aaa)) LIKE 'ABS'",
       "[('NAME', 'VARCHAR'), ('AAA', 'ARRAY<BIGINT>')]",
       {{Value("ABS"), Value::list({Value(1)})}}},
      {"SHOW FUNCTIONS (COLUMNS (ARRAY[1] AS arr)) LIKE 'ABS'",
       "[('ARR', 'ARRAY<BIGINT>')]",
       {{Value::list({Value(1)})}}},
      {"SHOW FUNCTIONS (COLUMNS (NAME, 1 + 1 AS aaa, 'x' AS zzz)) LIKE 'ABS'",
       "[('NAME', 'VARCHAR'), ('AAA', 'BIGINT'), ('ZZZ', 'VARCHAR')]",
       {{Value("ABS"), Value(2), Value("x")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Starts a fresh request state for each query, since answers would otherwise accumulate in one
    // namespace.
    SetUp();
    const Value data = answer(c.query);
    EXPECT_EQ(data.as_dict().find("query_outputs")->repr(), c.outputs);
    EXPECT_EQ(rows_of(data), c.rows);
  }
}

// A listing column the database refuses is the request's own error, where it was the
// internal DUCKDB-QUERY-FAILED.
TEST_F(ShowEntities, AColumnTheDatabaseRefusesIsTheUsersError) {
  // The column has a valid type, so it passes the checks on the statement and fails only when the
  // database evaluates the addition and the DECIMAL overflows.
  try {
    answer(
        "SHOW FUNCTIONS (COLUMNS (NAME, DECIMAL '99999999999999999999999999999999999999' + 1 AS "
        "aaa)) LIKE 'ABS'");
    ADD_FAILURE() << "the overflowing column was answered";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "SHOW-QUERY-FAILED");
    // Only the fixed lead of the message is checked, because what follows it is the database's own
    // wording.
    EXPECT_NE(e.message().find("Running the listing's columns and filter failed: "),
              std::string::npos);
  }
}

// A column without a type is refused under the name it is answered by, or as written when
// it has none of its own, where the refusal named the name generated for it.
TEST_F(ShowEntities, AnUntypedColumnIsRefusedUnderTheNameTheStatementGivesIt) {
  // The second entry has a typed column, 1 AS o, ahead of the untyped one, so the refusal must
  // name the right column. An alias is reported in upper case, as z becomes Z; without one the
  // expression itself is quoted.
  const std::pair<const char*, const char*> cases[] = {
      {"SHOW FUNCTIONS (COLUMNS (NAME, NULL)) LIKE 'ABS'", "NULL"},
      {"SHOW TESTS (COLUMNS (NAME, 1 AS o, ARRAY[NULL]))", "ARRAY[NULL]"},
      {"SHOW SIGNATURES (INCLUDE (ROW(NULL AS q))) WHERE NAME = 'ABS'", "ROW(NULL AS Q)"},
      {"SHOW DOCS (COLUMNS (NAME, NULL AS z))", "Z"},
  };
  for (const auto& [query, column] : cases) {
    SetUp();
    try {
      answer(query);
      ADD_FAILURE() << "answered: " << query;
    } catch (const shared::UserException& e) {
      // Joining code and message checks both at once and prints the two together on a mismatch.
      EXPECT_EQ(e.code() + ": " + e.message(),
                std::string("SHOW-COLUMN-UNTYPED: SHOW column '") + column +
                    "' has no type: untyped NULL literals are UNSPECIFIED; give each NULL an "
                    "explicit type (for example NULL::VARCHAR).")
          << query;
    }
  }
}

TEST_F(ShowEntities, FiltersJoinIntoOneCondition) {
  // Level 1 means direct children only: a.b.x matches the first pattern and a.b.x.y is removed by
  // the second. The blank lines and indentation are part of the expected text.
  EXPECT_EQ(
      generate_sql_filter_for_namespaces({"a.b"}, 1),
      "\n        \n            ((NAME LIKE 'a.b.%' ESCAPE '\\' AND NAME NOT LIKE 'a.b.%.%' ESCAPE "
      "'\\' ))\n        \n    ");
  const std::string recent = _show_recent_features_filter();
  // A search from the end limited to position 0 tests for a prefix.
  EXPECT_EQ(recent.rfind("CREATED_AT > TIMESTAMP '", 0), 0u);
  // The moment itself depends on the clock, so only its shape is checked by length: a date and a
  // time down to whole seconds, with no fraction.
  EXPECT_EQ(recent.size(), std::string("CREATED_AT > TIMESTAMP 'YYYY-MM-DD HH:MM:SS'").size());
}

TEST_F(ShowEntities, ColumnOptions) {
  const Value options = pycompat::loads(
      R"({"INCLUDE": [["B", null], ["X", "Y"]], "EXCLUDE": [["A", null], ["D", null]]})");
  // A and B are the default columns and D is a dependency. A is excluded and vanishes from both
  // lists. B is a default and also included, so it is displayed twice but computed once. D is
  // excluded yet still computed.
  const auto [computed, displayed] = compute_columns_to_display(options, {"A", "B"}, {"D"});
  // An excluded dependency is still computed, never displayed; repeats are computed once.
  EXPECT_EQ(computed, (std::vector<ColumnEntry>{{"B", {}}, {"X", "Y"}, {"D", {}}}));
  EXPECT_EQ(displayed, (std::vector<ColumnEntry>{{"B", {}}, {"B", {}}, {"X", "Y"}}));
}

TEST_F(ShowEntities, Refusals) {
  struct Case {
    const char* action;
    const char* code;
  };
  // Some entries break two rules at once and so fix the order of the checks: the unsupported "my"
  // option is reported before FROM together with IN, and that pair is reported before a FROM that
  // is not text.
  const Case cases[] = {
      {R"({"entity": "VIEWS"})", "UNKNOWN-ENTITY"},
      {R"({"entity": "FEATURES", "option_my": true, "from_": "a", "in_": "b"})",
       "SHOW-OPTION-MY-NOT-IMPLEMENTED"},
      {R"({"entity": "FEATURES", "from_": 1, "in_": "b"})", "CANNOT-USE-FROM-AND-IN"},
      {R"({"entity": "FEATURES", "from_": 1})", "FROM-NOT-STRING"},
      {R"({"entity": "FEATURES", "in_": "a", "in_level": "0"})", "IN-LEVEL-OUT-OF-RANGE"},
      {R"({"entity": "FEATURES", "in_": "a", "in_level": "100"})", "IN-LEVEL-OUT-OF-RANGE"},
      {R"({"entity": "FEATURES", "in_": 3})", "IN-NAMESPACE-NOT-STRING"},
      {R"({"entity": "JDBC TABLES"})", "JDBC-SEARCHES-WO-IN"},
      {R"({"entity": "JDBC SCHEMAS"})", "JDBC-CATALOGUE-NOT-AVAILABLE"},
  };
  for (const Case& c : cases) {
    // Each case is written as a complete JSON object; skipping its first character drops the
    // opening brace, so its members continue the object begun by the prefix.
    const std::string actions =
        std::string(R"([{"action_type": "SHOW_ENTITIES", "query_num": 0, )") + (c.action + 1) + "]";
    EXPECT_EQ(code_of(actions), c.code) << c.action;
  }
}

TEST_F(ShowEntities, JdbcCatalogsNeedNoConverter) {
  // The handler is called without the request entry here, so the test itself must name the
  // namespace that the answer is read from below.
  shared::set_output_data_stack("default");
  show_entities(
      parser::AntlrActions::from_dict_list(pycompat::loads(
          R"([{"action_type": "SHOW_ENTITIES", "query_num": 0, "entity": "JDBC CATALOGS"}])")),
      false, shared::LanguageEnum::DUCKDB);
  const Value* ns = shared::get_output_data().as_dict().find("default");
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(rows_of(*ns), (std::vector<std::vector<Value>>{{Value("lu")}}));
}

}  // namespace
}  // namespace lumora::actions

namespace lumora::actions {
namespace {

TEST(DocsConversion, MarkdownFillsSamplesAndDiagramsAndTidiesBlankLines) {
  // Supplies the only code sample known to the conversion, so ex1 can be filled in and nope
  // cannot.
  documentation_lookups_hook().docs_dict = [] {
    return Value::dict({{"ex1", Value::dict({{"CONTENT", Value("SELECT 1 AS one")}})}});
  };
  Value row = Value::dict(
      {{"CONTENT", Value("# T\n@mermaid-block:start\ngraph\n@end\n\n\n\n@orl-playground(ex1) "
                         "@orl-playground(nope) @orl-playground()\n\n\n")}});
  // The row is changed in place, which is why the test reads the result from it. The known sample
  // becomes an SQL block, the unknown one a block with a notice, and the marker without a name
  // stays as written. Four line breaks in a row shrink to two, and the three at the end to one.
  convert_content(row, "MD");
  EXPECT_EQ(row.as_dict().find("CONTENT")->as_str(),
            "# T\n```mermaid\ngraph\n```\n\n```sql\nSELECT 1 AS one\n``` ```sql\n-- Code sample "
            "'nope' not "
            "found\n``` @orl-playground()\n");
  // The hook keeps its lambdas between tests, so it is put back to empty here; the conversions
  // below do without it.
  documentation_lookups_hook() = {};
  // Targets are compared exactly; HTML wraps without converting; no CONTENT, no change.
  Value html = Value::dict({{"CONTENT", Value("@end")}});
  EXPECT_EQ(convert_content(html, "HTML").as_dict().find("CONTENT")->as_str(),
            "<html>\n@end\n</html>");
  // Lower-case "md" is not the Markdown target, so even the trailing blank lines stay.
  Value lower = Value::dict({{"CONTENT", Value("x\n\n\n")}});
  EXPECT_EQ(convert_content(lower, "md").as_dict().find("CONTENT")->as_str(), "x\n\n\n");
  Value bare = Value::dict({{"NAME", Value("p")}});
  // The row has a name, but without content no page path is worked out for it.
  EXPECT_EQ(convert_content(bare, "SVELTE").as_dict().find("SVELTE_PATH"), nullptr);
}

TEST(DocsConversion, SvelteKeepsMarkersImportsTheirComponentsAndCleansTheFrontMatter) {
  // Returns the name unchanged, so the page path expected below follows directly from the row's
  // NAME.
  documentation_lookups_hook().site_relative_doc_path = [](std::string_view name) {
    return std::string(name);
  };
  Value row =
      Value::dict({{"NAME", Value("guide/intro.md")},
                   {"CONTENT", Value("---\ncategory: X\ntitle_sidebar: Intro\n---\n@syntax-block "
                                     "@mermaid-block:start\ng\n@end\n")}});
  convert_content(row, "SVELTE");
  // The sidebar title becomes the page title and the category line is dropped. The script block
  // goes between the front matter and the body, and its imports stand in name order, Mermaid
  // before SyntaxBlock, although the text uses them the other way round.
  EXPECT_EQ(std::string(row.as_dict().find("CONTENT")->as_str()),
            "---\ntitle: Intro\n---\n<script>\n    import Mermaid from "
            "\"$lib/components/Mermaid.svelte\";\n"
            "    import SyntaxBlock from \"$lib/components/SyntaxBlock.svelte\";\n</script>\n\n"
            "@syntax-block @mermaid-block:start\ng\n@end\n");
  // The extension is removed and the document becomes a folder holding its own page file:
  // guide/intro.md gives guide/intro/+page.md.
  EXPECT_EQ(row.as_dict().find("SVELTE_PATH")->as_str(), "src/routes/docs/guide/intro/+page.md");
  // A front matter of category lines only disappears.
  EXPECT_EQ(clean_frontmatter_for_svelte("---\ncategory: X\n---\nbody"), "body");
  documentation_lookups_hook() = {};
}

}  // namespace
}  // namespace lumora::actions
