// The JSON chapter: parsing text into JSON (JSON_PARSE, TRY_JSON_PARSE, JSON_PARSE_AS),
// extraction by JSON path, formatting back to text and the inspectors JSON_ARRAY_COUNT,
// JSON_KEYS and JSON_TYPE. The target engine does the JSON work; each entry has its
// templates and a tree builder that writes the engine's own spelling.

#include <optional>
#include <regex>

#include "lumora/_engine/components/translator/functions/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/model_access.hpp"
#include "lumora/_engine/components/translator/sqlg/expr.hpp"
#include "lumora/_engine/components/translator/sqlg/nodes.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;

namespace {

constexpr const char* kJsonModule = "lumora._engine.components.translator.functions.sql.json";

// Parses a type written in SQL by the rules of the target engine, so the name has to be one that
// dialect knows. The callers all sit in DuckDB branches and pass "VARCHAR", "JSON" or "BIGINT".
SqlglotNode data_type(const SqlgBuild& b, const char* type_sql) {
  return sqltree::DataType::build(type_sql, sqlg::dialect_name(b.ctx.base_language));
}

LanguageEnum language(const SqlgBuild& b) { return b.ctx.base_language; }

// Ends the translation with a user exception. Callers rely on it not coming back: after it they
// switch with a default branch meant for the engines that passed. Being noreturn, it needs
// raise_user_exception to throw on both paths; returning would be undefined behaviour.
[[noreturn]] void refuse(const SqlgBuild& b, const std::string& function, const std::string& code) {
  if (language(b) == LanguageEnum::DATAFUSION)
    b.raise_user_exception(code, function + "() is not available on DataFusion; got " +
                                     std::string(shared::enum_name(language(b))) +
                                     " when defining " + b.defining_feature_label() + ".");
  b.raise_user_exception(code, function + "() is not available for SQL dialect " +
                                   std::string(shared::enum_name(language(b))) + " when defining " +
                                   b.defining_feature_label() + ".");
}

// Functions that test this refuse every language but these four; those that do not, such as
// sqlg_json_parse, send the others to their default branch.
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
  // Only a string literal can be taken apart at translation time. A path that is a column or
  // another expression has its value known only when the query runs, so it yields nullopt;
  // is_string turns a number literal away.
  if (!path || path->kind() != Kind::Literal || !path->is_string()) return std::nullopt;
  const std::string text = path->text("this");
  if (text.empty() || text.front() != '$') return std::nullopt;
  // Built once, on first use. Groups 1 to 4 are .key, ['key'], ["key"] and [digits]. The raw
  // string needs its own delimiter, re, because the pattern contains )" and would otherwise end
  // there. No escapes are understood within a quoted key: it runs to the next quote of its kind.
  static const std::regex segment(
      R"re(\.([A-Za-z_][A-Za-z0-9_]*)|\['([^']*)'\]|\["([^"]*)"\]|\[(\d+)\])re");
  sqltree::NodeList out;
  // Starts just after the $. For '$' alone the loop does not run and the list stays empty, a
  // different answer from nullopt: the path is understood and names the root.
  auto it = text.cbegin() + 1;
  std::smatch m;
  while (it != text.cend()) {
    // match_continuous ties each match to the current position, so nothing is skipped. '$.my-key'
    // takes .my, then finds no segment at -key, and the whole path is given up; without the flag
    // the search could jump over characters it does not understand and return a different path.
    if (!std::regex_search(it, text.cend(), m, segment, std::regex_constants::match_continuous))
      return std::nullopt;
    // Tests matched rather than the length of the text, so the empty key in [''] still counts as a
    // key. One alternative must have matched, so the last branch can only be the digits.
    if (m[1].matched)
      out.push_back(sqltree::string_literal(m[1].str()));
    else if (m[2].matched)
      out.push_back(sqltree::string_literal(m[2].str()));
    else if (m[3].matched)
      out.push_back(sqltree::string_literal(m[3].str()));
    else
      out.push_back(sqltree::number_literal(std::string_view(m[4].str())));
    // A match is at least two characters long, so the loop always moves on. '$.users[0]' gives the
    // string 'users', then the number 0.
    it = m[0].second;
  }
  return out;
}

// Spreads a JSON path into the separate arguments DataFusion's accessors take: '$.users[0]'
// becomes function(expr, 'users', 0). A nullopt and an empty list mean different things and are
// handled apart.
SqlglotNode df_json_get(SqlglotNode expr, SqlglotNode path, const char* function_name) {
  const std::optional<sqltree::NodeList> segments = df_jsonpath_segments(path);
  // The path could not be split, so it goes on whole as the second argument and the engine is left
  // to read it.
  if (!segments) return sqlg::sqlg_func(function_name, {expr, path});
  // '$' is the document itself, so no call is made and function_name goes unused.
  if (segments->empty()) return expr;
  sqltree::NodeList args{expr};
  for (const SqlglotNode& s : *segments) args.push_back(s);
  return sqlg::sqlg_func(function_name, args);
}

// Shared body of the two extractors. Both arguments are lowered the same way for every engine;
// then DataFusion gets a function call built from the path's segments, while the others get a node
// of the given kind, whose spelling is left to the rendering. df_function matters only to
// DataFusion, kind only to the rest.
SqlglotNode extract(const SqlgBuild& b, Kind kind, const char* df_function) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode path = b.recurse(b.p("json_path"));
  if (language(b) == LanguageEnum::DATAFUSION) return df_json_get(expr, path, df_function);
  return sqltree::Node::make(kind, {{"this", expr}, {"expression", path}});
}

SqlglotNode sqlg_json_extract(const SqlgBuild& b) {
  return extract(b, Kind::JSONExtract, "json_get_json");
}
SqlglotNode sqlg_json_extract_scalar(const SqlgBuild& b) {
  return extract(b, Kind::JSONExtractScalar, "json_as_text");
}

// DuckDB's cast from JSON to VARCHAR keeps the JSON text, so the JSON string "hello" comes out
// with its double quotes. The default branch returns the operand unchanged, as sqlg_json_parse
// does, so there a parse followed by a format leaves the original expression.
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

// For the languages in the default branch, DataFusion among them, the JSON value stays the text it
// came as: no call is added.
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

// The target type is that of the feature being defined, taken from b; the "as_type" argument is
// not read here. The dialect check comes before the lowering, so an unsupported target is reported
// ahead of any error in the argument.
SqlglotNode sqlg_json_parse_as(const SqlgBuild& b) {
  if (!base_dialect(b)) refuse(b, "JSON_PARSE_AS", "JSON-PARSE-AS-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DATAFUSION: {
      // DataFusion gets the type as a string argument, in its DATAFUSION_ARROW serialisation,
      // rather than through a CAST. The braces round this case are needed because `type` is
      // initialised inside the switch, and a jump to a later case may not cross that.
      const dm::TypePtr type = model::get_feature_type(b.identifier, b.ctx.local_features);
      return sqlg::sqlg_func(
          "json_parse_as",
          {e, sqltree::string_literal(type->serialize(LanguageEnum::DATAFUSION_ARROW))});
    }
    case LanguageEnum::DUCKDB: {
      // The scalar at the root of the parsed text, cast to the feature's type.
      SqlglotNode parsed = sqlg::sqlg_func("JSON", {e});
      // JSON_EXTRACT_STRING at '$' takes off the JSON quoting: '"hello"' yields hello, where a
      // direct cast of the JSON value to VARCHAR would keep the quotes.
      SqlglotNode root =
          sqlg::sqlg_func("JSON_EXTRACT_STRING", {parsed, sqltree::string_literal("$")});
      return sqltree::cast(root, b.type_for());
    }
    // Only Trino and BigQuery come here: base_dialect has turned away the rest, and the other two
    // have returned.
    default:
      return sqltree::cast(sqlg::sqlg_func("PARSE_JSON", {e}), b.type_for());
  }
}

// CASE WHEN json_type(e) = 'kind' THEN value ELSE NULL END: DuckDB answers the shape only
// for the JSON kind the function is about.
SqlglotNode duckdb_when_json_type(const SqlgBuild& b, const char* kind, SqlglotNode value) {
  // Lowers "expr" afresh for the test, apart from the tree the caller has put into value, so the
  // expression stands twice in the finished SQL.
  SqlglotNode test = sqltree::eq(sqlg::sqlg_func("json_type", {b.recurse(b.p("expr"))}),
                                 sqltree::string_literal(kind));
  // A NULL input makes json_type NULL, so the comparison is not true and the result is NULL, as it
  // is for a value of another kind.
  return sqltree::case_({{test, value}}, sqltree::null());
}

SqlglotNode sqlg_json_array_count(const SqlgBuild& b) {
  // base_dialect lets DataFusion through, so it is named here as well. Past this line only DuckDB,
  // Trino and BigQuery remain, which makes the default branch of the switch BigQuery's.
  if (!base_dialect(b) || language(b) == LanguageEnum::DATAFUSION)
    refuse(b, "JSON_ARRAY_COUNT", "JSON-ARRAY-COUNT-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    // The kind test matters because json_array_length answers 0 for a value that is not an array:
    // '{"a": 1}' would count as 0, the same as '[]', instead of NULL.
    case LanguageEnum::DUCKDB:
      // DuckDB counts in UBIGINT: the cast keeps the declared BIGINT.
      return sqltree::cast(
          duckdb_when_json_type(b, "ARRAY", sqlg::sqlg_func("json_array_length", {e})),
          data_type(b, "BIGINT"));
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("json_array_length", {e});
    default:
      // JSON_EXTRACT_ARRAY first turns the JSON into a native array, because ARRAY_LENGTH counts
      // SQL arrays and not JSON values.
      return sqlg::sqlg_func("ARRAY_LENGTH", {sqlg::sqlg_func("JSON_EXTRACT_ARRAY", {e})});
  }
}

SqlglotNode sqlg_json_keys(const SqlgBuild& b) {
  if (!base_dialect(b)) refuse(b, "JSON_KEYS", "JSON-KEYS-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
      // json_type is compared with 'OBJECT', so '{}' passes and gives an empty list, while '[1, 2,
      // 3]' gives NULL.
      return duckdb_when_json_type(b, "OBJECT", sqlg::sqlg_func("json_keys", {e}));
    case LanguageEnum::TRINO: {
      // Reads the object as a map in order to reach its keys. JSON as the value type accepts every
      // member, whatever it holds, since only the keys are wanted.
      SqlglotNode as_map =
          sqltree::cast(e, sqltree::DataType::build("MAP(VARCHAR, JSON)", "trino"));
      // The outer cast pins the result to ARRAY(VARCHAR), the type the signature in load_json
      // declares.
      return sqltree::cast(sqlg::sqlg_func("MAP_KEYS", {as_map}),
                           sqltree::DataType::build("ARRAY(VARCHAR)", "trino"));
    }
    default:
      return sqlg::sqlg_func("JSON_KEYS", {e});
  }
}

// Refuses DataFusion alone: there is no base_dialect test, so a language outside the four gets the
// plain JSON_TYPE call. The names returned are the engine's own: for 42 DuckDB says UBIGINT and
// BigQuery says number.
SqlglotNode sqlg_json_type(const SqlgBuild& b) {
  if (language(b) == LanguageEnum::DATAFUSION)
    refuse(b, "JSON_TYPE", "JSON-TYPE-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  return sqlg::sqlg_func(language(b) == LanguageEnum::DUCKDB ? "json_type" : "JSON_TYPE", {e});
}

// DuckDB, Trino and BigQuery each turn bad text into NULL by a form of their own: TRY_CAST, TRY
// around JSON_PARSE, and safe_parse_json. After the dialect check the default branch is
// DataFusion's alone.
SqlglotNode sqlg_try_json_parse(const SqlgBuild& b) {
  if (!base_dialect(b)) refuse(b, "TRY_JSON_PARSE", "TRY-JSON-PARSE-NOT-SUPPORTED-DIALECT");
  SqlglotNode e = b.recurse(b.p("expr"));
  switch (language(b)) {
    case LanguageEnum::DUCKDB:
      return sqltree::try_cast(e, data_type(b, "JSON"));
    case LanguageEnum::TRINO:
      return sqltree::Node::make(Kind::Try, {{"this", sqlg::sqlg_func("JSON_PARSE", {e})}});
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("safe_parse_json", {e});
    default:
      return sqlg::sqlg_func("json_as_text", {e});
  }
}

// One function of the chapter as data, filled by position. The templates hold its SQL as text and
// the builder makes it as a tree; the two are written separately, so a change to one engine's
// spelling has to reach both.
struct JsonEntry {
  const char* name;
  std::vector<std::string> positions;
  std::vector<std::pair<LanguageEnum, std::string>> templates;
  dm::SqlglotBuilder builder;
  // Left empty when the result type cannot be fixed in advance: register_json then selects DYNAMIC
  // inference and sets no signatures.
  std::optional<dm::SignatureKey> signature;
  // Has to agree with the builder: the two entries that set it, JSON_ARRAY_COUNT and JSON_TYPE,
  // also refuse DataFusion in their builders.
  bool deny_datafusion;
  // Independent of the order of registration: TRY_JSON_PARSE is registered last, but its 150 falls
  // between JSON_PARSE at 100 and JSON_PARSE_AS at 200.
  int display_order;
  const char* description;
  std::vector<dm::DocParam> params;
  dm::DocReturn result;
  std::vector<std::string_view> notes;
  dm::ExampleList examples;
};

// Takes the entry by value so that its builder, parameters, result and examples can be moved into
// the record. Once moved, those fields no longer hold their values, so a new step that reads them
// belongs before the move.
void register_json(JsonEntry e) {
  dm::FunctionConfig fn =
      function_record(e.name, FunctionCategoryEnum::JSON, e.positions,
                      e.signature ? InferenceModeEnum::STATIC : InferenceModeEnum::DYNAMIC);
  if (e.deny_datafusion) fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  // Sets one template for each language listed and nothing for the others: JSON_EXTRACT, for one,
  // lists only SQL and DATAFUSION.
  for (auto& [lang, text] : e.templates) fn.templates.set(lang, text);
  fn.sqlglot_builder = std::move(e.builder);
  if (e.signature) fn.signatures = signatures({*e.signature});
  dm::FunctionDoc doc;
  doc.description = e.description;
  doc.display_order = e.display_order;
  dm::DocSignature sig;
  sig.parameters = std::move(e.params);
  sig.return_type = std::move(e.result);
  doc.signatures = {std::move(sig)};
  doc.notes = {records::bullet_text(e.notes)};
  fn.doc = std::move(doc);
  fn.examples = std::move(e.examples);
  dm::register_function(std::move(fn));
}

// Placeholders for the arguments; the names inside p(...) must match the entry's positions and the
// b.p(...) calls of the builders. Both strings are constructed at run time, in order of
// declaration, and load_json reads them, so they must be ready before it runs.
const std::string kE = "{{ tplexpr(p('expr')) }}";
const std::string kPath = "{{ tplexpr(p('json_path')) }}";

void load_json() {
  const dm::DocParam json_in{"expr", "JSON", "The JSON expression to extract from"};
  // Through the builder, the nested example's path '$.data.value' reaches DataFusion as
  // json_get_json(expr, 'data', 'value'). A missing path is documented as a NULL of type JSON, not
  // as an error.
  register_json(JsonEntry{
      "JSON_EXTRACT",
      {"expr", "json_path"},
      {{LanguageEnum::SQL, "JSON_EXTRACT(" + kE + ", " + kPath + ")"},
       {LanguageEnum::DATAFUSION, "json_get_json(" + kE + ", " + kPath + ")"}},
      &sqlg_json_extract,
      dm::SignatureKey{DataTypeEnum::JSON, DataTypeEnum::VARCHAR, DataTypeEnum::JSON},
      false,
      300,
      "Returns the value of the given JSON path in the given JSON expression.",
      {json_in,
       dm::DocParam{"json_path", "VARCHAR", "The JSON path to extract (e.g., '$.field.subfield')"}},
      dm::DocReturn{"JSON", "The JSON value at the specified path"},
      {"Extracts values from JSON documents using JSONPath syntax",
       "Supports nested field access with dot notation ($.field.subfield)",
       "Supports array indexing ($.array[0])",
       "Returns JSON type, preserving structure (objects, arrays, etc.)",
       "Returns NULL if the path doesn't exist", "Use JSON_EXTRACT_SCALAR for string values",
       "JSONPath starts with $ representing the root"},
      Examples()
          .ex(R"(JSON_EXTRACT(JSON_PARSE('{"name":"Alice","age":30}'), '$.name'))",
              R"(JSON '"Alice"')", R"("Alice")", DataTypeEnum::JSON,
              "Extract field from JSON object")
          .ex(R"(JSON_EXTRACT(JSON_PARSE('{"users":[{"name":"Bob"},{"name":"Charlie"}]}'), '$.users[0]'))",
              R"(JSON '{"name":"Bob"}')", R"({"name":"Bob"})", DataTypeEnum::JSON,
              "Extract array element")
          .ex(R"(JSON_EXTRACT(JSON_PARSE('{"data":{"value":42}}'), '$.data.value'))", "JSON '42'",
              "42", DataTypeEnum::JSON, "Extract nested field")
          .label("Edge cases")
          .ex("JSON_EXTRACT(JSON_PARSE('{}'), '$.missing')", "NULL::JSON", "NULL",
              DataTypeEnum::JSON, "Missing path \xE2\x86\x92 NULL (JSON)")
          .take()});
  // The result is text whatever the JSON type: the number 30 comes back as '30' and true as
  // 'true'. For '$.items[0]' the builder gives DataFusion json_as_text(expr, 'items', 0).
  register_json(JsonEntry{
      "JSON_EXTRACT_SCALAR",
      {"expr", "json_path"},
      {{LanguageEnum::SQL, "JSON_EXTRACT_SCALAR(" + kE + ", " + kPath + ")"},
       {LanguageEnum::DUCKDB, "JSON_EXTRACT_STRING(" + kE + ", " + kPath + ")"},
       {LanguageEnum::DATAFUSION, "json_as_text(" + kE + ", " + kPath + ")"}},
      &sqlg_json_extract_scalar,
      dm::SignatureKey{DataTypeEnum::JSON, DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR},
      false,
      400,
      "Returns the scalar value of the given JSON path in the given JSON expression.",
      {json_in, dm::DocParam{"json_path", "VARCHAR", "The JSON path to extract (e.g., '$.field')"}},
      dm::DocReturn{"VARCHAR", "The scalar value as VARCHAR at the specified path"},
      {"Extracts scalar values from JSON as strings",
       "Converts JSON primitives (strings, numbers, booleans) to VARCHAR",
       "Supports nested field access with dot notation", "Supports array indexing ($.array[0])",
       "Returns NULL if the path doesn't exist",
       "Returns NULL if the value is not a scalar (object or array)",
       "Use JSON_EXTRACT to preserve JSON structure",
       "JSONPath starts with $ representing the root"},
      Examples()
          .ex(R"(JSON_EXTRACT_SCALAR(JSON_PARSE('{"name": "Alice", "age": 30}'), '$.name'))",
              "'Alice'", "Alice", DataTypeEnum::VARCHAR, "Extract string value")
          .ex(R"(JSON_EXTRACT_SCALAR(JSON_PARSE('{"name": "Alice", "age": 30}'), '$.age'))", "'30'",
              "30", DataTypeEnum::VARCHAR, "Extract number as string")
          .ex(R"(JSON_EXTRACT_SCALAR(JSON_PARSE('{"active": true}'), '$.active'))", "'true'",
              "TRUE", DataTypeEnum::VARCHAR, "Extract boolean as string")
          .label("Edge cases")
          .ex(R"(JSON_EXTRACT_SCALAR(JSON_PARSE('{"a": 1}'), '$.missing'))", "NULL::VARCHAR",
              "NULL", DataTypeEnum::VARCHAR, "Missing path \xE2\x86\x92 NULL")
          .ex(R"(JSON_EXTRACT_SCALAR(JSON_PARSE('{"items": [1]}'), '$.items[0]'))", "'1'", "1",
              DataTypeEnum::VARCHAR,
              "Scalar inside array \xE2\x80\x94 index into the array in the path")
          .take()});
  // The quotes belong to the JSON text: the JSON string "hello" formats to seven characters,
  // quotes included, while JSON_EXTRACT_SCALAR at '$' is the function that gives a bare value.
  register_json(JsonEntry{
      "JSON_FORMAT",
      {"expr"},
      {{LanguageEnum::DUCKDB, kE + "::VARCHAR"},
       {LanguageEnum::TRINO, "JSON_FORMAT(" + kE + ")"},
       {LanguageEnum::BIGQUERY, "TO_JSON_STRING(" + kE + ")"},
       {LanguageEnum::DATAFUSION, kE}},
      &sqlg_json_format,
      dm::SignatureKey{DataTypeEnum::JSON, DataTypeEnum::VARCHAR},
      false,
      500,
      "Returns the given JSON expression as a string.",
      {dm::DocParam{"expr", "JSON", "The JSON expression to convert to string"}},
      dm::DocReturn{"VARCHAR", "A VARCHAR representation of the JSON value"},
      {"Converts JSON values to their string representation",
       "Preserves JSON structure in the string output",
       "Objects are formatted as JSON object strings", "Arrays are formatted as JSON array strings",
       "Primitives are converted to their string representation",
       "Useful for storing or transmitting JSON as text", "Inverse of JSON_PARSE",
       "Output is valid JSON format"},
      Examples()
          .ex(R"(JSON_FORMAT(JSON_PARSE('{"name": "Alice", "age": 30}')))",
              R"('{"name": "Alice", "age": 30}')", R"({"name": "Alice", "age": 30})",
              DataTypeEnum::VARCHAR, "Convert JSON object to string")
          .ex("JSON_FORMAT(JSON_PARSE('[1, 2, 3]'))", "'[1, 2, 3]'", "[1, 2, 3]",
              DataTypeEnum::VARCHAR, "Convert JSON array to string")
          .ex(R"(JSON_FORMAT(JSON_PARSE('"hello"')))", R"('"hello"')", R"("hello")",
              DataTypeEnum::VARCHAR, "Convert JSON string to string")
          .label("Edge cases")
          .ex("JSON_FORMAT(JSON_PARSE('true'))", "'true'", "true", DataTypeEnum::VARCHAR,
              "JSON boolean formats as the text `true`")
          .take()});
  register_json(JsonEntry{
      "JSON_PARSE",
      {"expr"},
      {{LanguageEnum::DUCKDB, kE + "::JSON"},
       {LanguageEnum::TRINO, "JSON_PARSE(" + kE + ")"},
       {LanguageEnum::BIGQUERY, "PARSE_JSON(" + kE + ")"},
       {LanguageEnum::DATAFUSION, kE}},
      &sqlg_json_parse,
      dm::SignatureKey{DataTypeEnum::VARCHAR, DataTypeEnum::JSON},
      false,
      100,
      "Returns the given string as a JSON expression.",
      {dm::DocParam{"expr", "VARCHAR", "The JSON string to parse"}},
      dm::DocReturn{"JSON", "A JSON value parsed from the string"},
      {"Parses JSON string into JSON type", "Accepts valid JSON format strings",
       "Supports objects, arrays, and primitives", "Returns NULL if the string is not valid JSON",
       "Inverse of JSON_FORMAT", "Useful for converting stored JSON strings to queryable JSON",
       "Validates JSON syntax during parsing",
       "Use JSON_EXTRACT after parsing to access nested values"},
      Examples()
          .ex(R"(JSON_PARSE('{"name": "Alice", "age": 30}'))",
              R"(JSON '{"name": "Alice", "age": 30}')", R"({"name": "Alice", "age": 30})",
              DataTypeEnum::JSON, "Parse JSON object string")
          .ex("JSON_PARSE('[1, 2, 3, 4, 5]')", "JSON '[1, 2, 3, 4, 5]'", "[1, 2, 3, 4, 5]",
              DataTypeEnum::JSON, "Parse JSON array string")
          .ex("JSON_PARSE('42')", "JSON '42'", "42", DataTypeEnum::JSON, "Parse JSON number")
          .label("Document JSON literal")
          .ex(R"(JSON_PARSE('{"k": 1}'))", R"(JSON '{"k": 1}')", R"({"k": 1})", DataTypeEnum::JSON,
              "Same value as the `JSON '\xE2\x80\xA6'` document literal")
          .take()});
  // The signature is nullopt because the result type is whatever the feature declares, so there is
  // no fixed pair to list. The templates read that type through gt(identifier), or gta(identifier)
  // for DataFusion, where it goes in as a quoted string and not as part of a CAST.
  register_json(JsonEntry{
      "JSON_PARSE_AS",
      {"expr", "as_type"},
      {{LanguageEnum::DUCKDB,
        "CAST(JSON_EXTRACT_STRING(JSON(" + kE + "), '$') AS {{ gt(identifier) }})"},
       {LanguageEnum::TRINO, "CAST(PARSE_JSON(" + kE + ") AS {{ gt(identifier) }})"},
       {LanguageEnum::BIGQUERY, "CAST(PARSE_JSON(" + kE + ") AS {{ gt(identifier) }})"},
       {LanguageEnum::DATAFUSION, "JSON_PARSE_AS(" + kE + ", {{ sql_string(gta(identifier)) }})"}},
      &sqlg_json_parse_as,
      std::nullopt,
      false,
      200,
      "Returns the value of a JSON expression represented as a string in the given type.",
      {dm::DocParam{"expr", "VARCHAR", "The JSON string to parse"},
       dm::DocParam{"as_type", "TYPE", "The target data type to cast the parsed value to"}},
      dm::DocReturn{"T", "The parsed JSON value cast to the specified type"},
      {"Parses JSON string and casts to a specific type in one operation",
       "Combines JSON_PARSE and CAST functionality",
       "Useful for extracting typed values from JSON strings",
       "Supports casting to numeric types (BIGINT, DOUBLE, DECIMAL)",
       "Supports casting to VARCHAR and other SQL types",
       "Returns NULL if parsing fails or cast is not possible",
       "More efficient than separate parse and cast operations",
       "`as_type` must be a Omrel type the cast layer accepts"},
      Examples()
          .ex("JSON_PARSE_AS('42', TYPE 'BIGINT')", "42", "42", DataTypeEnum::BIGINT,
              "Parse and cast to BIGINT")
          .fp("JSON_PARSE_AS('3.14', TYPE 'DOUBLE')", "3.14E0", "3.14", "Parse and cast to DOUBLE")
          .ex(R"(JSON_PARSE_AS('"hello"', TYPE 'VARCHAR'))", "'hello'", "hello",
              DataTypeEnum::VARCHAR, "Parse and cast to VARCHAR")
          .ex("JSON_PARSE_AS('[1, 2, 3]', TYPE 'ARRAY(BIGINT)')", "ARRAY[1, 2, 3]", "[1, 2, 3]",
              DataTypeEnum::ARRAYBIGINT, "Parse and cast to ARRAY of BIGINT")
          .ex(R"(JSON_PARSE_AS('{"name": "Alice", "age": 30}', TYPE 'ROW(name VARCHAR, age BIGINT)'))",
              "ROW('Alice' as name, 30 as age)", "{name: Alice, age: 30}", DataTypeEnum::ROW,
              "Parse and cast to ROW")
          .ex(R"(JSON_PARSE_AS('[{"name": "Alice", "age": 30}, {"name": "Bob", "age": 20}]', TYPE 'ARRAY(ROW(name VARCHAR, age BIGINT))'))",
              "ARRAY[ROW('Alice' AS name, 30 AS age), ROW('Bob' AS name, 20 AS age)]",
              "[{name: Alice, age: 30}, {name: Bob, age: 20}]", DataTypeEnum::ARRAYROW,
              "Parse and cast to ARRAY of ROWS")
          .take()});
  // The DuckDB template expands the argument twice, once in the kind test and once in the count.
  // '[]' is an ARRAY of length 0 and gives 0; '{"a": 1}' is an OBJECT, fails the test and gives
  // NULL.
  register_json(JsonEntry{
      "JSON_ARRAY_COUNT",
      {"expr"},
      // DuckDB counts in UBIGINT: the cast keeps the declared BIGINT.
      {{LanguageEnum::DUCKDB, "CAST(CASE WHEN json_type(" + kE +
                                  ") = 'ARRAY' THEN json_array_length(" + kE +
                                  ") ELSE NULL END AS BIGINT)"},
       {LanguageEnum::DATAFUSION, "array_length(json_extract(" + kE + ", '$'), 1)"},
       {LanguageEnum::TRINO, "JSON_ARRAY_LENGTH(" + kE + ")"},
       {LanguageEnum::BIGQUERY, "ARRAY_LENGTH(JSON_EXTRACT_ARRAY(" + kE + "))"}},
      &sqlg_json_array_count,
      dm::SignatureKey{DataTypeEnum::JSON, DataTypeEnum::BIGINT},
      true,
      600,
      "Returns the number of elements in a JSON array.",
      {dm::DocParam{"expr", "JSON", "A JSON expression that is an array"}},
      dm::DocReturn{"BIGINT", "The number of elements in the array"},
      {"Returns the length of a JSON array", "Returns NULL if the input is NULL",
       "Returns NULL if the input is not a JSON array",
       "Use with JSON_EXTRACT to count elements in nested arrays",
       "Equivalent to getting the size of a JSON array without unnesting it"},
      Examples()
          .ex("JSON_ARRAY_COUNT(JSON_PARSE('[1, 2, 3]'))", "3", "3", DataTypeEnum::BIGINT,
              "Count elements in a simple array")
          .ex("JSON_ARRAY_COUNT(JSON_PARSE('[]'))", "0", "0", DataTypeEnum::BIGINT,
              "Empty array returns 0")
          .ex(R"(JSON_ARRAY_COUNT(JSON_EXTRACT(JSON_PARSE('{"items": [10, 20, 30, 40]}'), '$.items')))",
              "4", "4", DataTypeEnum::BIGINT, "Count elements in a nested array")
          .label("Edge cases")
          .ex(R"(JSON_ARRAY_COUNT(JSON_PARSE('{"a": 1}')))", "NULL::BIGINT", "NULL",
              DataTypeEnum::BIGINT, "Non-array input returns NULL")
          .take()});
  // Top-level keys only: for '{"user": {"id": 1, "role": "admin"}}' the answer is [user], and
  // reaching [id, role] takes a JSON_EXTRACT of '$.user' first.
  register_json(JsonEntry{
      "JSON_KEYS",
      {"expr"},
      {{LanguageEnum::DUCKDB,
        "CASE WHEN json_type(" + kE + ") = 'OBJECT' THEN json_keys(" + kE + ") ELSE NULL END"},
       {LanguageEnum::DATAFUSION, "json_keys(" + kE + ")"},
       {LanguageEnum::TRINO,
        "CAST(MAP_KEYS(CAST(" + kE + " AS MAP(VARCHAR, JSON))) AS ARRAY(VARCHAR))"},
       {LanguageEnum::BIGQUERY, "ARRAY(SELECT key FROM UNNEST(JSON_KEYS(" + kE + ")) AS key)"}},
      &sqlg_json_keys,
      dm::SignatureKey{DataTypeEnum::JSON, DataTypeEnum::ARRAYVARCHAR},
      false,
      700,
      "Returns the keys of a JSON object as an array of strings.",
      {dm::DocParam{"expr", "JSON", "A JSON expression that is an object"}},
      dm::DocReturn{"ARRAY(VARCHAR)", "An array of the top-level keys in the object"},
      {"Returns the top-level keys of a JSON object",
       "Key order depends on the backend and is not guaranteed",
       "Returns NULL if the input is NULL", "Returns NULL if the input is not a JSON object",
       "Only returns top-level keys; nested object keys are not included",
       "Use with JSON_EXTRACT to get keys of nested objects"},
      Examples()
          .ex(R"(JSON_KEYS(JSON_PARSE('{"name": "Alice", "age": 30}')))", "ARRAY['name', 'age']",
              "[name, age]", DataTypeEnum::ARRAYVARCHAR, "Get keys from a simple object")
          .ex(R"(JSON_KEYS(JSON_EXTRACT(JSON_PARSE('{"user": {"id": 1, "role": "admin"}}'), '$.user')))",
              "ARRAY['id', 'role']", "[id, role]", DataTypeEnum::ARRAYVARCHAR,
              "Get keys from a nested object")
          .label("Edge cases")
          .ex("JSON_KEYS(JSON_PARSE('{}'))", "ARRAY[]::VARCHAR[]", "[]", DataTypeEnum::ARRAYVARCHAR,
              "Empty object returns empty array")
          .ex("JSON_KEYS(JSON_PARSE('[1, 2, 3]'))", "NULL::ARRAY(VARCHAR)", "NULL",
              DataTypeEnum::ARRAYVARCHAR, "Non-object input returns NULL")
          .take()});
  // The example results are DuckDB's names, such as VARCHAR for "hello" and UBIGINT for 42. JSON
  // null gives the text 'NULL', a string and not a SQL NULL.
  register_json(JsonEntry{
      "JSON_TYPE",
      {"expr"},
      {{LanguageEnum::SQL, "JSON_TYPE(" + kE + ")"},
       {LanguageEnum::DUCKDB, "json_type(" + kE + ")"},
       {LanguageEnum::DATAFUSION, "json_type(" + kE + ")"},
       {LanguageEnum::TRINO, "JSON_TYPE(" + kE + ")"}},
      &sqlg_json_type,
      dm::SignatureKey{DataTypeEnum::JSON, DataTypeEnum::VARCHAR},
      true,
      800,
      "Returns the type of a JSON value as a string.",
      {dm::DocParam{"expr", "JSON", "The JSON expression to inspect"}},
      dm::DocReturn{"VARCHAR",
                    "The JSON type name (e.g. 'OBJECT', 'ARRAY', 'STRING', 'NUMBER', 'BOOLEAN', "
                    "'NULL')"},
      {"Returns the type of the top-level JSON value",
       "Return value casing and naming depends on the backend",
       "DuckDB returns SQL type names: OBJECT, ARRAY, VARCHAR, UBIGINT, BOOLEAN, NULL",
       "Other backends may return JSON spec names: object, array, string, number, boolean, null",
       "Returns NULL if the input is NULL",
       "Useful for branching logic on polymorphic JSON columns",
       "Use with JSON_EXTRACT to check the type of nested values"},
      Examples()
          .ex(R"(JSON_TYPE(JSON_PARSE('{"a": 1}')))", "'OBJECT'", "OBJECT", DataTypeEnum::VARCHAR,
              "Object type")
          .ex("JSON_TYPE(JSON_PARSE('[1, 2]'))", "'ARRAY'", "ARRAY", DataTypeEnum::VARCHAR,
              "Array type")
          .ex(R"(JSON_TYPE(JSON_PARSE('"hello"')))", "'VARCHAR'", "VARCHAR", DataTypeEnum::VARCHAR,
              "String type")
          .ex("JSON_TYPE(JSON_PARSE('42'))", "'UBIGINT'", "UBIGINT", DataTypeEnum::VARCHAR,
              "Number type")
          .ex("JSON_TYPE(JSON_PARSE('true'))", "'BOOLEAN'", "BOOLEAN", DataTypeEnum::VARCHAR,
              "Boolean type")
          .label("Edge cases")
          .ex("JSON_TYPE(JSON_PARSE('null'))", "'NULL'", "NULL", DataTypeEnum::VARCHAR,
              "JSON null type")
          .take()});
  // '{missing: quotes}' is not JSON because its key has no double quotes; on DuckDB TRY_CAST turns
  // that failure into NULL. The signature, VARCHAR to JSON, is the same as JSON_PARSE's, so one
  // call can take the other's place in an expression.
  register_json(JsonEntry{
      "TRY_JSON_PARSE",
      {"expr"},
      {{LanguageEnum::DUCKDB, "TRY_CAST(" + kE + " AS JSON)"},
       {LanguageEnum::TRINO, "TRY(JSON_PARSE(" + kE + "))"},
       {LanguageEnum::BIGQUERY, "TRY(PARSE_JSON(" + kE + "))"},
       {LanguageEnum::DATAFUSION, "json_as_text(" + kE + ")"}},
      &sqlg_try_json_parse,
      dm::SignatureKey{DataTypeEnum::VARCHAR, DataTypeEnum::JSON},
      false,
      150,
      "Returns the given string as a JSON expression, or NULL if the string is not valid JSON.",
      {dm::DocParam{"expr", "VARCHAR", "The JSON string to parse"}},
      dm::DocReturn{"JSON", "A JSON value parsed from the string, or NULL on invalid input"},
      {"Same as JSON_PARSE but returns NULL instead of raising an error on invalid input",
       "Follows the TRY_CAST pattern: graceful failure instead of exceptions",
       "Useful for safely parsing user input or unvalidated data",
       "Accepts valid JSON format strings", "Supports objects, arrays, and primitives",
       "Use JSON_EXTRACT after parsing to access nested values"},
      Examples()
          .ex(R"(TRY_JSON_PARSE('{"name": "Alice"}'))", R"(JSON '{"name": "Alice"}')",
              R"({"name": "Alice"})", DataTypeEnum::JSON, "Valid JSON parses normally")
          .ex("TRY_JSON_PARSE('[1, 2, 3]')", "JSON '[1, 2, 3]'", "[1, 2, 3]", DataTypeEnum::JSON,
              "Valid JSON array")
          .label("Edge cases")
          .ex("TRY_JSON_PARSE('not valid json')", "NULL::JSON", "NULL", DataTypeEnum::JSON,
              "Invalid JSON returns NULL instead of error")
          .ex("TRY_JSON_PARSE('{missing: quotes}')", "NULL::JSON", "NULL", DataTypeEnum::JSON,
              "Malformed JSON returns NULL instead of error")
          .take()});
}

}  // namespace

// load_json has internal linkage, so nothing outside can call it by name; its address is handed
// over here.
LUMORA_CATALOGUE_CHAPTER(kJsonModule, "json", &load_json);

}  // namespace lumora::translator::functions
