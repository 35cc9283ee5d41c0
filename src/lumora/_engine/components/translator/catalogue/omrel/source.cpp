#include "lumora/_engine/components/translator/catalogue/omrel/source.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::source {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

std::string display_source_sql(const std::string& function,
                               const std::vector<std::string>& params) {
  std::string list = "[";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) list += ", ";
    list += "'" + params[i] + "'";
  }
  list += "]";
  const std::string indent8(8, ' ');
  const std::string indent12(12, ' ');
  return "\n" + indent8 + "json_object(\n" + indent12 + "'function', '" + function + "'\n" +
         indent12 + "{% for param in " + list + "%}\n" + indent12 +
         "{% if ne(p(param)) %}, '{{ param }}', {{ tplexpr(p(param)) }}{% endif %}\n" + indent12 +
         "{% endfor %}\n" + indent8 + ")";
}

dm::SqlglotBuilder sqlg_source_json_object(std::string function, std::vector<std::string> params) {
  return [function = std::move(function), params = std::move(params)](const sqlg::SqlgBuild& b) {
    NodeList args{sqltree::string_literal("function"), sqltree::string_literal(function)};
    for (const std::string& name : params) {
      const dm::ExprPtr expr = b.p(name);
      if (!b.ne(expr)) continue;
      args.push_back(sqltree::string_literal(name));
      args.push_back(b.recurse(expr));
    }
    return Node::make(Kind::JSONObject, {{Key::expressions, std::move(args)}});
  };
}

namespace {

constexpr EvaluationKindEnum kFull = EvaluationKindEnum::DYNAMIC_FULL;
constexpr EvaluationKindEnum kArray = EvaluationKindEnum::DYNAMIC_ARRAY;
const std::vector<DataTypeEnum> kOptionalVarchar = {DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY};

// An entry whose value is displayed with the shared source display: name, positions
// (every one evaluated in full), the display template under the generic key.
dm::FunctionConfig displayed_source(std::string name, FunctionCategoryEnum category,
                                    std::vector<std::string> positions) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = category;
  fn.evaluation_kind = records::dynamic_full(positions.size());
  fn.templates.set(LanguageEnum::SQL, display_source_sql(fn.name, positions));
  fn.positions = std::move(positions);
  return fn;
}

// The extract entries read one column of a query source: one signature per scalar
// result type, and no SQL of their own (the source query generation reads the column).
dm::FunctionConfig extract_entry(std::string name, DataTypeEnum source_type) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::INTERNAL;
  fn.positions = std::vector<std::string>{"source", "column", "type"};
  fn.evaluation_kind = records::dynamic_full(3);
  fn.templates = records::no_sql_template();
  for (DataTypeEnum t : shared::subset("scalar"))
    dm::add_signature(fn.signatures, {source_type, DataTypeEnum::SQLCOLUMN, DataTypeEnum::TYPE, t});
  return fn;
}

dm::DocParam optional_param(std::string name, std::string type, std::string description) {
  return dm::DocParam{std::move(name), std::move(type), std::move(description), true};
}

}  // namespace

dm::FunctionConfig external_sql_unified_function() {
  dm::FunctionConfig fn = displayed_source("EXTERNAL_SQL", FunctionCategoryEnum::SOURCE_MAPPING,
                                           {"query", "on_condition", "type", "source_table"});
  fn.signatures = generate_signatures({{DataTypeEnum::VARCHAR},
                                       kOptionalVarchar,
                                       {DataTypeEnum::TYPE},
                                       kOptionalVarchar,
                                       {DataTypeEnum::ROW}});
  fn.doc = records::function_doc(
      "Returns a row of data mapping a line from the given SQL query", std::nullopt,
      {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"query", "VARCHAR", "SQL query to execute on offline data warehouse"},
       optional_param("on_condition", "VARCHAR",
                      "Optional join condition for linking to main query"),
       dm::DocParam{"type", "TYPE", "Expected return type schema"},
       optional_param("source_table", "VARCHAR",
                      "Original table name when source was TABLE (for BIND_SQL_OR "
                      "optimization)")},
      dm::DocReturn{"ROW", "Row of data from SQL query result"},
      records::note_text(
          {"- Executes SQL query on offline data warehouse (e.g., Snowflake, BigQuery)",
           "- Used for batch/offline feature computation",
           "- Query results cached and joined to main feature pipeline",
           "- on_condition defines how to join results to entities",
           "- Offline-only restriction (not available in real-time serving)",
           "- Part of feature backfilling and batch scoring workflows"}));
  return fn;
}

dm::FunctionConfig external_view_unified_function() {
  dm::FunctionConfig fn = displayed_source("EXTERNAL_VIEW", FunctionCategoryEnum::SOURCE_MAPPING,
                                           {"query", "on_condition", "type"});
  fn.signatures = generate_signatures(
      {{DataTypeEnum::VARCHAR}, kOptionalVarchar, {DataTypeEnum::TYPE}, {DataTypeEnum::ROW}});
  fn.sqlglot_builder = sqlg_source_json_object(fn.name, *fn.positions);
  fn.allowlist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.doc = records::function_doc(
      "Returns a row of data mapping a line from the given view on an online source", std::nullopt,
      {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"query", "VARCHAR", "SQL query to execute on online source"},
       optional_param("on_condition", "VARCHAR", "Optional join condition for linking to request"),
       dm::DocParam{"type", "TYPE", "Expected return type schema"}},
      dm::DocReturn{"ROW", "Row of data from online view query"},
      records::note_text({"- Executes query on online data source (JDBC, Redis)",
                          "- Used for real-time feature enrichment",
                          "- Query executed per request with low latency",
                          "- on_condition defines how to join to request context",
                          "- Online-only restriction (for serving)",
                          "- Complements EXTERNAL_SQL for online use cases"}));
  return fn;
}

dm::FunctionConfig source_sql_function() {
  dm::FunctionConfig fn = displayed_source("EXTERNAL_SQL_QUERY", FunctionCategoryEnum::INTERNAL,
                                           {"query", "on_condition", "source_table"});
  fn.signatures = generate_signatures(
      {{DataTypeEnum::VARCHAR}, kOptionalVarchar, kOptionalVarchar, {DataTypeEnum::SQLSOURCE}});
  return fn;
}

dm::FunctionConfig external_sql_function() {
  return extract_entry("EXTERNAL_SQL_EXTRACT", DataTypeEnum::SQLSOURCE);
}

dm::FunctionConfig source_jdbc_function() {
  dm::FunctionConfig fn = displayed_source("EXTERNAL_VIEW_QUERY", FunctionCategoryEnum::INTERNAL,
                                           {"query", "on_condition"});
  fn.signatures =
      generate_signatures({{DataTypeEnum::VARCHAR}, kOptionalVarchar, {DataTypeEnum::VIEWSOURCE}});
  fn.sqlglot_builder = sqlg_source_json_object(fn.name, *fn.positions);
  fn.allowlist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  return fn;
}

dm::FunctionConfig external_jdbc_function() {
  dm::FunctionConfig fn = extract_entry("EXTERNAL_VIEW_EXTRACT", DataTypeEnum::VIEWSOURCE);
  fn.allowlist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  return fn;
}

dm::FunctionConfig external_table_function() {
  dm::FunctionConfig fn;
  fn.name = "EXTERNAL_COLUMNS";
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::SOURCE_MAPPING;
  fn.positions =
      std::vector<std::string>{"source_columns", "aliases",     "types",         "bound_columns",
                               "bound_features", "source_type", "source_content"};
  fn.evaluation_kind = {kArray, kArray, kArray, kArray, kArray, kFull, kFull};
  fn.templates = records::no_sql_template();
  fn.signatures = generate_signatures({{DataTypeEnum::ARRAYFEATURE},
                                       {DataTypeEnum::ARRAYFEATURE},
                                       {DataTypeEnum::ARRAYTYPE},
                                       {DataTypeEnum::ARRAYFEATURE},
                                       {DataTypeEnum::ARRAYFEATURE},
                                       {DataTypeEnum::VARCHAR},
                                       {DataTypeEnum::VARCHAR},
                                       {DataTypeEnum::ROW}});
  fn.doc = records::function_doc(
      "Mapping of source columns to features.", 100, {},
      {dm::DocParam{"source_columns", "ARRAY<FEATURE>", "Array of source column names"},
       dm::DocParam{"aliases", "ARRAY<FEATURE>", "Array of alias names"},
       dm::DocParam{"types", "ARRAY<TYPE>", "Array of types"},
       dm::DocParam{"bound_columns", "ARRAY<FEATURE>", "Array of bound column names"},
       dm::DocParam{"bound_features", "ARRAY<FEATURE>", "Array of bound feature names"},
       dm::DocParam{"source_type", "VARCHAR", "Source type: TABLE, SQL, CSV, TSV, JSON"},
       dm::DocParam{"source_content", "VARCHAR",
                    "Source content: table name, SQL query, CSV text, TSV text, JSON text"}},
      dm::DocReturn{"ROW", "Row of data from table source"}, "");
  fn.authored_slt_playgrounds = {
      {"entity_same_as_input_ok_external_columns",
       "CSV mapping with INLINE_COLUMNS (rewrites to EXTERNAL_COLUMNS)"},
      {"variant_external_inlined", "EXTERNAL_COLUMNS inside VARIANT (FROM SQL subquery)"}};
  return fn;
}

void load_source_functions() {
  dm::register_function(external_sql_unified_function());
  dm::register_function(external_table_function());
  dm::register_function(source_sql_function());
  dm::register_function(external_sql_function());
  dm::register_function(connexion_jdbc_function());
  dm::register_function(external_view_unified_function());
  dm::register_function(source_jdbc_function());
  dm::register_function(external_jdbc_function());
  dm::register_function(source_redis_function());
  dm::register_function(external_redis_function());
  dm::register_function(source_http_function());
  dm::register_function(external_http_function());
}

// After the batch source EXTERNAL_WITH_BINDINGS (section names sort in loading order).
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.source",
                         "a_sql_view_columns", &load_source_functions);

}  // namespace lumora::translator::functions::source
