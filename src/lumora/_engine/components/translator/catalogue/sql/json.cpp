// The JSON chapter's tree builders (the records are data: catalogue/data/json.json):
// parsing text into JSON (JSON_PARSE, TRY_JSON_PARSE, JSON_PARSE_AS),
// extraction by JSON path, formatting back to text and the inspectors JSON_ARRAY_COUNT,
// JSON_KEYS and JSON_TYPE. The target engine does the JSON work; each entry has its
// templates and a tree builder that writes the engine's own spelling.

#include <optional>
#include <regex>
#include <string_view>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;

namespace {

SqlglotNode data_type(const SqlgBuild& b, const char* type_sql) {
  return sqltree::DataType::build(type_sql, sqlg::dialect_name(b.ctx.base_language));
}

LanguageEnum language(const SqlgBuild& b) { return b.ctx.base_language; }

[[noreturn]] void refuse(const SqlgBuild& b, const std::string& function, const std::string& code) {
  if (language(b) == LanguageEnum::DATAFUSION)
    b.raise_user_exception(code, function + "() is not available on DataFusion; got " +
                                     std::string(shared::enum_name(language(b))) +
                                     " when defining " + b.defining_feature_label() + ".");
  b.raise_user_exception(code, function + "() is not available for SQL dialect " +
                                   std::string(shared::enum_name(language(b))) + " when defining " +
                                   b.defining_feature_label() + ".");
}

bool base_dialect(const SqlgBuild& b) {
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::TRINO:
    case LanguageEnum::BIGQUERY:
    case LanguageEnum::DATAFUSION:
      return true;
    default:
      return false;
  }
}

// The segments of a literal JSON path for DataFusion's accessors: keys as strings, indexes
// as numbers; none when the path is not a literal "$..." made only of .key, ['key'],
// ["key"] and [digits].
std::optional<sqltree::NodeList> df_jsonpath_segments(const SqlglotNode& path) {
  if (!path || path->kind() != Kind::Literal || !path->is_string()) return std::nullopt;
  const std::string text = path->text("this");
  if (text.empty() || text.front() != '$') return std::nullopt;
  static const std::regex segment(
      R"re(\.([A-Za-z_][A-Za-z0-9_]*)|\['([^']*)'\]|\["([^"]*)"\]|\[(\d+)\])re");
  sqltree::NodeList out;
  auto it = text.cbegin() + 1;
  std::smatch m;
  while (it != text.cend()) {
    if (!std::regex_search(it, text.cend(), m, segment, std::regex_constants::match_continuous))
      return std::nullopt;
    if (m[1].matched)
      out.push_back(sqltree::string_literal(m[1].str()));
    else if (m[2].matched)
      out.push_back(sqltree::string_literal(m[2].str()));
    else if (m[3].matched)
      out.push_back(sqltree::string_literal(m[3].str()));
    else
      out.push_back(sqltree::number_literal(std::string_view(m[4].str())));
    it = m[0].second;
  }
  return out;
}

// `function_name` of the document and the path's segments, or of the document and the whole
// path when it does not split.
SqlglotNode df_json_call(std::string_view function_name, SqlglotNode expr, SqlglotNode path,
                         const std::optional<sqltree::NodeList>& segments) {
  if (!segments) return sqlg::sqlg_func(function_name, {std::move(expr), std::move(path)});
  sqltree::NodeList args{std::move(expr)};
  for (const SqlglotNode& s : *segments) args.push_back(s->copy());
  return sqlg::sqlg_func(function_name, args);
}

// The JSON value at the path: the document itself at the root.
SqlglotNode df_json_get(SqlglotNode expr, SqlglotNode path, std::string_view function_name) {
  const std::optional<sqltree::NodeList> segments = df_jsonpath_segments(path);
  if (segments && segments->empty()) return expr;
  return df_json_call(function_name, std::move(expr), std::move(path), segments);
}

// The scalar at the path as text: `function_name` (json_as_text) of the same arguments, also
// at the root, where the document itself would keep a string's quotes. json_as_text gives an
// object or an array as its JSON text, so the value is NULL where the JSON text at the path
// (json_get_json of it, the document at the root) opens with a brace or a bracket, as the
// scalar extraction of the other dialects gives.
SqlglotNode df_json_scalar(const SqlglotNode& expr, const SqlglotNode& path,
                           std::string_view function_name) {
  const std::optional<sqltree::NodeList> segments = df_jsonpath_segments(path);
  SqlglotNode raw = segments && segments->empty()
                        ? expr->copy()
                        : df_json_call("json_get_json", expr->copy(), path->copy(), segments);
  SqlglotNode composite = sqltree::not_(sqltree::is_null(
      sqlg::sqlg_func("regexp_match", {std::move(raw), sqltree::string_literal("^\\s*[\\[{]")})));
  return sqltree::case_({{std::move(composite), sqltree::null()}},
                        df_json_call(function_name, expr, path, segments));
}

}  // namespace

// JSON_EXTRACT and JSON_EXTRACT_SCALAR, as their records name it: the node `kind` of the
// value and the path, on DataFusion the accessors over the path's segments.
SqlglotNode sqlg_json_extract_as(const SqlgBuild& b, Kind kind, std::string_view df_function) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode path = b.recurse(b.p("json_path"));
  if (language(b) == LanguageEnum::DATAFUSION)
    return kind == Kind::JSONExtractScalar ? df_json_scalar(expr, path, df_function)
                                           : df_json_get(expr, path, df_function);
  SqlglotNode value = sqltree::Node::make(kind, {{"this", expr}, {"expression", path}});
  // DuckDB's json_extract_string gives an object or an array as its JSON text, where the
  // scalar extraction gives NULL, as Trino's and BigQuery's do.
  if (kind != Kind::JSONExtractScalar || language(b) != LanguageEnum::DUCKDB) return value;
  SqlglotNode type = sqlg::sqlg_func("json_type", {expr->copy(), path->copy()});
  SqlglotNode composite = sqltree::Node::make(
      Kind::In, {{"this", std::move(type)},
                 {"expressions", sqltree::NodeList{sqltree::string_literal("OBJECT"),
                                                   sqltree::string_literal("ARRAY")}}});
  return sqltree::case_({{std::move(composite), sqltree::null()}}, std::move(value));
}

SqlglotNode sqlg_json_format(const SqlgBuild& b) {
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
      return sqltree::cast(e, data_type(b, "VARCHAR"));
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("JSON_FORMAT", {e});
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("TO_JSON_STRING", {e});
    default:
      return e;
  }
}

SqlglotNode sqlg_json_parse(const SqlgBuild& b) {
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
      return sqltree::cast(e, data_type(b, "JSON"));
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("JSON_PARSE", {e});
    case LanguageEnum::BIGQUERY:
      return sqltree::Node::make(Kind::ParseJSON, {{"this", e}});
    default:
      return e;
  }
}

SqlglotNode sqlg_json_parse_as(const SqlgBuild& b) {
  if (!base_dialect(b)) refuse(b, "JSON_PARSE_AS", "JSON-PARSE-AS-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DATAFUSION: {
      const datamodel::TypePtr type = model::get_feature_type(b.identifier, b.ctx.local_features);
      return sqlg::sqlg_func(
          "json_parse_as",
          {e, sqltree::string_literal(type->serialize(LanguageEnum::DATAFUSION_ARROW))});
    }
    case LanguageEnum::DUCKDB: {
      // The scalar at the root of the parsed text, cast to the feature's type.
      SqlglotNode parsed = sqlg::sqlg_func("JSON", {e});
      SqlglotNode root =
          sqlg::sqlg_func("JSON_EXTRACT_STRING", {parsed, sqltree::string_literal("$")});
      return sqltree::cast(root, b.type_for());
    }
    default:
      return sqltree::cast(sqlg::sqlg_func("PARSE_JSON", {e}), b.type_for());
  }
}

// CASE WHEN json_type(e) = 'kind' THEN value ELSE NULL END: DuckDB answers the shape only
// for the JSON kind the function is about.
// `value` where the JSON value's type, as the dialect's JSON type function names it, is `kind`;
// NULL elsewhere.
SqlglotNode when_json_type(const SqlgBuild& b, const char* type_function, const char* kind,
                           SqlglotNode value) {
  SqlglotNode test = sqltree::eq(sqlg::sqlg_func(type_function, {b.recurse(b.p("expr"))}),
                                 sqltree::string_literal(kind));
  return sqltree::case_({{test, value}}, sqltree::null());
}

SqlglotNode sqlg_json_array_count(const SqlgBuild& b) {
  if (!base_dialect(b) || language(b) == LanguageEnum::DATAFUSION)
    refuse(b, "JSON_ARRAY_COUNT", "JSON-ARRAY-COUNT-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
      // DuckDB counts in UBIGINT: the cast keeps the declared BIGINT.
      return sqltree::cast(
          when_json_type(b, "json_type", "ARRAY", sqlg::sqlg_func("json_array_length", {e})),
          data_type(b, "BIGINT"));
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("json_array_length", {e});
    default:
      return sqlg::sqlg_func("ARRAY_LENGTH", {sqlg::sqlg_func("JSON_EXTRACT_ARRAY", {e})});
  }
}

SqlglotNode sqlg_json_keys(const SqlgBuild& b) {
  if (!base_dialect(b)) refuse(b, "JSON_KEYS", "JSON-KEYS-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
      return when_json_type(b, "json_type", "OBJECT", sqlg::sqlg_func("json_keys", {e}));
    case LanguageEnum::TRINO: {
      SqlglotNode as_map =
          sqltree::cast(e, sqltree::DataType::build("MAP(VARCHAR, JSON)", "trino"));
      return sqltree::cast(sqlg::sqlg_func("MAP_KEYS", {as_map}),
                           sqltree::DataType::build("ARRAY(VARCHAR)", "trino"));
    }
    case LanguageEnum::BIGQUERY:
      // BigQuery's JSON_KEYS lists the keys of nested objects too ('a.b'), and gives [] for a
      // value that is no object: the depth 1 keeps the top-level keys, and NULL is answered
      // for any other value, as on DuckDB.
      return when_json_type(b, "JSON_TYPE", "object",
                            sqlg::sqlg_func("JSON_KEYS", {e, sqltree::number_literal(1)}));
    default:
      return sqlg::sqlg_func("JSON_KEYS", {e});
  }
}

SqlglotNode sqlg_json_type(const SqlgBuild& b) {
  if (language(b) == LanguageEnum::DATAFUSION)
    refuse(b, "JSON_TYPE", "JSON-TYPE-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  return sqlg::sqlg_func(language(b) == LanguageEnum::DUCKDB ? "json_type" : "JSON_TYPE", {e});
}

SqlglotNode sqlg_try_json_parse(const SqlgBuild& b) {
  if (!base_dialect(b)) refuse(b, "TRY_JSON_PARSE", "TRY-JSON-PARSE-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
      return sqltree::try_cast(e, data_type(b, "JSON"));
    case LanguageEnum::TRINO:
      return sqltree::Node::make(Kind::Try, {{"this", sqlg::sqlg_func("JSON_PARSE", {e})}});
    case LanguageEnum::BIGQUERY:
      // BigQuery returns NULL for text that is not JSON through the SAFE. prefix of PARSE_JSON.
      return sqlg::sqlg_func("SAFE.PARSE_JSON", {e});
    default:
      return sqlg::sqlg_func("json_as_text", {e});
  }
}

}  // namespace lumora::translator::functions
