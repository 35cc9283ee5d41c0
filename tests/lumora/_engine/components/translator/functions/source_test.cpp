// The source chapter: the shared JSON display of source values (template and tree, the
// DuckDB text run in DuckDB), the records of the SQL, view and column sources and their
// availability by dialect.
#include "lumora/_engine/components/translator/catalogue/omrel/source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Call;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using dm::ExprPtr;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using lumora::translator::model::SourceRecordDisplay;

ExprPtr text(const char* value) { return dm::Expression::LiteralVarchar(value); }
ExprPtr empty() { return dm::Expression::Empty(); }

// A source query feature Q of `function` with the given arguments.
Query source_query(const char* function, std::vector<std::pair<std::string, ExprPtr>> params) {
  return Query({}, {{"Q", function, std::move(params), dm::make_scalar("VARCHAR")}});
}

// The display names the constructor first, then each present argument in parameter order;
// an absent argument adds no key. Both emitters give the same JSON in DuckDB.
TEST(SourceDisplay, NamesTheConstructorAndThePresentArgumentsInOrder) {
  const SourceRecordDisplay record;
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, ExprPtr>> params;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"all present",
       {{"query", text("SELECT 1")},
        {"on_condition", text("SELF.id = %K")},
        {"source_table", text("s.t")}},
       R"({"function":"EXTERNAL_SQL_QUERY","query":"SELECT 1","on_condition":"SELF.id = %K",)"
       R"("source_table":"s.t"})"},
      {"middle one absent",
       {{"query", text("SELECT ''it''''s''")},
        {"on_condition", empty()},
        {"source_table", text("t")}},
       R"({"function":"EXTERNAL_SQL_QUERY","query":"SELECT 'it''s'","source_table":"t"})"},
      {"none present",
       {{"query", empty()}, {"on_condition", empty()}, {"source_table", empty()}},
       R"({"function":"EXTERNAL_SQL_QUERY"})"},
  };
  for (const Case& c : cases) {
    const Query q = source_query("EXTERNAL_SQL_QUERY", c.params);
    EXPECT_EQ(run_duckdb(q.template_sql("Q", LanguageEnum::DUCKDB)), c.json) << c.label;
  }
}

TEST(SourceDisplay, TemplateTextFollowsThePositions) {
  EXPECT_EQ(lumora::translator::functions::source::display_source_sql("EXTERNAL_VIEW_QUERY",
                                                                      {"query", "on_condition"}),
            "\n        json_object(\n            'function', 'EXTERNAL_VIEW_QUERY'\n"
            "            {% for param in ['query', 'on_condition']%}\n"
            "            {% if ne(p(param)) %}, '{{ param }}', {{ tplexpr(p(param)) }}{% endif %}\n"
            "            {% endfor %}\n        )");
}

// The view entries display through the tree builder: keys and values alternate, with
// nothing for an absent condition.
TEST(SourceDisplay, ViewTreeAlternatesKeysAndValues) {
  const SourceRecordDisplay record;
  const Query q =
      source_query("EXTERNAL_VIEW_QUERY", {{"query", text("SELECT 1")}, {"on_condition", empty()}});
  EXPECT_EQ(q.tree_sql("Q", LanguageEnum::DATAFUSION),
            "JSON_OBJECT('function', 'EXTERNAL_VIEW_QUERY', 'query', 'SELECT 1')");
  // The same tree run in DuckDB, with the availability check switched off.
  const lumora::shared::SkipFunctionAvailability skip;
  EXPECT_EQ(run_duckdb(q.tree_sql("Q", LanguageEnum::DUCKDB)),
            R"({"function":"EXTERNAL_VIEW_QUERY","query":"SELECT 1"})");
}

// An online connection holds only the options given, in parameter order, whatever order
// the call wrote them in; a read names its source by text.
TEST(SourceDisplay, OnlineConnectionsAndReads) {
  const lumora::shared::SkipFunctionAvailability skip;
  const SourceRecordDisplay record;
  const Query redis = source_query("SOURCE_REDIS", {{"uri", text("redis://h:6379")},
                                                    {"username", empty()},
                                                    {"password", empty()},
                                                    {"timeout", text("5s")},
                                                    {"key_patterns", empty()}});
  EXPECT_EQ(run_duckdb(redis.template_sql("Q", LanguageEnum::DUCKDB)),
            R"({"function":"SOURCE_REDIS","uri":"redis://h:6379","timeout":"5s"})");
  EXPECT_EQ(run_duckdb(redis.tree_sql("Q", LanguageEnum::DUCKDB)),
            R"({"function":"SOURCE_REDIS","uri":"redis://h:6379","timeout":"5s"})");
  const Query read = source_query("EXTERNAL_REDIS",
                                  {{"source", text("R")}, {"key", text("k")}, {"field", empty()}});
  EXPECT_EQ(read.tree_sql("Q", LanguageEnum::DATAFUSION), "EXTERNAL_REDIS('R', 'k')");
  const Query call = source_query("EXTERNAL_HTTP", {{"source", text("H")},
                                                    {"method", empty()},
                                                    {"path", empty()},
                                                    {"headers", empty()},
                                                    {"query_params", empty()},
                                                    {"body", empty()},
                                                    {"timeout", text("2s")}});
  EXPECT_EQ(call.tree_sql("Q", LanguageEnum::DATAFUSION),
            "EXTERNAL_HTTP('H', NAMED_STRUCT('timeout', '2s'))");
}

// A source left unsplit reaches the query only as its record display, which no dialect reads
// as the source: both emitters refuse it, located at the feature, in every dialect they write
// (availability switched off, so that the dialects outside an entry's allow list get as far),
// and write it unchanged in the display language and under a record-display scope.
TEST(SourceDisplay, QueryEmissionRefusesTheRecordOfAnUnsplitSource) {
  const lumora::shared::SkipFunctionAvailability skip;
  const std::vector<std::pair<const char*, std::vector<std::string>>> sources = {
      {"EXTERNAL_SQL", {"query", "on_condition", "type", "source_table"}},
      {"EXTERNAL_SQL_QUERY", {"query", "on_condition", "source_table"}},
      {"EXTERNAL_VIEW", {"query", "on_condition", "type"}},
      {"EXTERNAL_VIEW_QUERY", {"query", "on_condition"}},
      {"SOURCE_JDBC", {"dsn", "timeout", "tables"}},
      {"SOURCE_REDIS", {"uri", "username", "password", "timeout", "key_patterns"}},
      {"SOURCE_HTTP", {"uri", "method", "path", "headers", "query_params", "body", "timeout"}},
  };
  for (const auto& [function, positions] : sources) {
    std::vector<std::pair<std::string, ExprPtr>> params;
    for (const std::string& position : positions)
      params.emplace_back(position, position == positions.front() ? text("x") : empty());
    const Query q = source_query(function, params);
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                  LanguageEnum::DATAFUSION}) {
      for (const bool tree : {false, true}) {
        SCOPED_TRACE(std::string(function) + (tree ? " tree " : " template ") +
                     std::string(lumora::shared::enum_name(language)));
        try {
          tree ? q.tree_sql("Q", language) : q.template_sql("Q", language);
          ADD_FAILURE() << "written";
        } catch (const lumora::shared::UserException& e) {
          EXPECT_EQ(e.code(), "SOURCE-DISPLAY-NOT-SQL");
          EXPECT_NE(std::string(e.what()).find(std::string(function) + "() of feature Q"),
                    std::string::npos)
              << e.what();
        }
      }
    }
    // The record itself is still written where a display is asked for.
    const std::string json = std::string("'function', '") + function + "'";
    EXPECT_NE(q.template_sql("Q", LanguageEnum::OMREL).find(json), std::string::npos);
    const SourceRecordDisplay record;
    EXPECT_NE(q.template_sql("Q", LanguageEnum::DUCKDB).find(json), std::string::npos);
  }
  // A read of a source and a constructor of another chapter are written as before.
  const Query read = source_query("EXTERNAL_REDIS",
                                  {{"source", text("R")}, {"key", text("k")}, {"field", empty()}});
  EXPECT_EQ(read.tree_sql("Q", LanguageEnum::DATAFUSION), "EXTERNAL_REDIS('R', 'k')");
}

// What each entry offers the emitters and the type checks.
TEST(SourceEntries, Records) {
  struct Case {
    const char* name;
    std::vector<std::string> positions;
    bool has_template;
    bool has_builder;
    bool datafusion_only;
    std::size_t signatures;
    DataTypeEnum returns;
  };
  const std::vector<Case> cases = {
      {"EXTERNAL_SQL",
       {"query", "on_condition", "type", "source_table"},
       true,
       false,
       false,
       4,
       DataTypeEnum::ROW},
      {"EXTERNAL_VIEW", {"query", "on_condition", "type"}, true, true, true, 2, DataTypeEnum::ROW},
      {"EXTERNAL_SQL_QUERY",
       {"query", "on_condition", "source_table"},
       true,
       false,
       false,
       4,
       DataTypeEnum::SQLSOURCE},
      {"EXTERNAL_VIEW_QUERY",
       {"query", "on_condition"},
       true,
       true,
       true,
       2,
       DataTypeEnum::VIEWSOURCE},
      {"EXTERNAL_SQL_EXTRACT",
       {"source", "column", "type"},
       false,
       false,
       false,
       8,
       DataTypeEnum::BIGINT},
      {"EXTERNAL_VIEW_EXTRACT",
       {"source", "column", "type"},
       false,
       false,
       true,
       8,
       DataTypeEnum::BIGINT},
      {"EXTERNAL_COLUMNS",
       {"source_columns", "aliases", "types", "bound_columns", "bound_features", "source_type",
        "source_content"},
       false,
       false,
       false,
       1,
       DataTypeEnum::ROW},
      {"SOURCE_JDBC", {"dsn", "timeout", "tables"}, true, true, true, 3, DataTypeEnum::JDBCSOURCE},
      {"SOURCE_REDIS",
       {"uri", "username", "password", "timeout", "key_patterns"},
       true,
       true,
       true,
       24,
       DataTypeEnum::REDISSOURCE},
      {"EXTERNAL_REDIS", {"source", "key", "field"}, true, true, true, 2, DataTypeEnum::VARCHAR},
      {"SOURCE_HTTP",
       {"uri", "method", "path", "headers", "query_params", "body", "timeout"},
       true,
       true,
       true,
       96,
       DataTypeEnum::HTTPSOURCE},
      {"EXTERNAL_HTTP",
       {"source", "method", "path", "headers", "query_params", "body", "timeout"},
       true,
       true,
       false,
       96,
       DataTypeEnum::JSON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dm::FunctionConfigPtr fn = lumora::registry::get_function_config(c.name);
    ASSERT_TRUE(fn);
    EXPECT_EQ(*fn->positions, c.positions);
    EXPECT_EQ(fn->evaluation_kind->size(), c.positions.size());
    const dm::TemplateSlot* slot = fn->templates.find(LanguageEnum::SQL);
    ASSERT_TRUE(slot);
    EXPECT_EQ(!std::holds_alternative<std::monostate>(*slot), c.has_template);
    EXPECT_EQ(static_cast<bool>(fn->sqlglot_builder), c.has_builder);
    EXPECT_EQ(fn->allowlist.has_value(), c.datafusion_only);
    ASSERT_EQ(fn->signatures.size(), c.signatures);
    EXPECT_EQ(fn->signatures.front().first.back(), c.returns);
  }
  // The extracts return each scalar type and nothing else.
  std::vector<DataTypeEnum> returned;
  for (const auto& [key, attributes] :
       lumora::registry::get_function_config("EXTERNAL_SQL_EXTRACT")->signatures) {
    returned.push_back(key.back());
  }
  EXPECT_EQ(returned, lumora::shared::subset("scalar"));
}

TEST(SourceEntries, OnlineEntriesAreRefusedOutsideTheServingDialect) {
  for (const char* name : {"EXTERNAL_VIEW", "EXTERNAL_VIEW_QUERY", "EXTERNAL_VIEW_EXTRACT"}) {
    for (LanguageEnum language :
         {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      try {
        lumora::registry::ensure_function_available_for_language(name, language);
        ADD_FAILURE() << name << " available";
      } catch (const lumora::shared::UserException& e) {
        EXPECT_EQ(e.code(), "FUNCTION-NOT-AVAILABLE_1") << name;
      }
    }
    EXPECT_NO_THROW(
        lumora::registry::ensure_function_available_for_language(name, LanguageEnum::DATAFUSION));
  }
  for (const char* name : {"EXTERNAL_SQL", "EXTERNAL_SQL_QUERY", "EXTERNAL_COLUMNS"}) {
    EXPECT_NO_THROW(
        lumora::registry::ensure_function_available_for_language(name, LanguageEnum::BIGQUERY))
        << name;
  }
}

}  // namespace

// The dependency-graph functions: DuckDB only, their templates read the target's map from
// the registry while they render.
TEST(DependencyGraphFunctions, RecordsAndTheRegistryLookup) {
  for (const char* name : {"IS_UPSTREAM_OF", "IS_DOWNSTREAM_OF", "DEPTH_RELATIVE_TO"}) {
    SCOPED_TRACE(name);
    const dm::FunctionConfigPtr fn = lumora::registry::get_function_config(name);
    ASSERT_TRUE(fn);
    EXPECT_EQ(*fn->positions, std::vector<std::string>{"feature_ref"});
    ASSERT_TRUE(fn->allowlist.has_value());
    EXPECT_NE(fn->templates.find(LanguageEnum::DUCKDB), nullptr);
  }
  lumora::shared::reset_context_vars();
  const lumora::shared::TemplateCompiled t("{{ GET_DEPENDENCIES_OF(\"'nope'\") }}");
  try {
    t.render(pycompat::Value::dict());
    FAIL() << "expected the lookup to fail";
  } catch (const lumora::shared::LumoraError& e) {
    EXPECT_EQ(e.code(), "REGISTRY-FEATURE-NOT-FOUND");
  }
}
