// The online sources of the serving backend: a JDBC connection, a Redis store with its key
// reads, an HTTP endpoint with its calls. The system never connects to them: a connection
// is a JSON object of its options in the SQL, and every read is a call of a function of the
// same name that the engine running the SQL provides. Credentials given here reach that
// engine in the SQL; the logs see them masked (shared/redaction.hpp).

#include "lumora/_engine/components/translator/catalogue/omrel/source.hpp"

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::source {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using sqltree::NodeList;

namespace {

// EMPTY in a type list is what lets an argument be left out. The matching parameter documentation
// is built with optional(), so a change to one has to be made in the other, or the documentation
// would disagree with the accepted types.
const std::vector<DataTypeEnum> kOptionalVarchar = {DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY};
const std::vector<DataTypeEnum> kOptionalRow = {DataTypeEnum::ROW, DataTypeEnum::EMPTY};
// A timeout may be written as a number or as text, or be left out.
const std::vector<DataTypeEnum> kTimeout = {DataTypeEnum::DECIMAL, DataTypeEnum::VARCHAR,
                                            DataTypeEnum::EMPTY};

// The trailing true marks the parameter as optional in the documentation. It has no effect on the
// accepted types, which come from the signatures.
dm::DocParam optional(std::string name, std::string type, std::string description) {
  return dm::DocParam{std::move(name), std::move(type), std::move(description), true};
}

// A connection entry: displayed with the shared source display, DataFusion only.
dm::FunctionConfig connection(std::string name, std::vector<std::string> positions) {
  dm::FunctionConfig fn;
  // The parameter is moved from here, so the steps below read the name back from the record.
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::SOURCE_CONNECTION;
  // Passing the list's size keeps the evaluation kinds in step with the positions when a parameter
  // is added: 3 for SOURCE_JDBC, 5 for SOURCE_REDIS, 7 for SOURCE_HTTP.
  fn.evaluation_kind = records::dynamic_full(positions.size());
  // The template and the tree builder on the next line get the same name and the same list, so
  // both forms write the same keys in the same order.
  fn.templates.set(LanguageEnum::SQL, display_source_sql(fn.name, positions));
  fn.sqlglot_builder = sqlg_source_json_object(fn.name, positions);
  // This move has to stay after the three uses above: the size, the template and the builder all
  // read the list.
  fn.positions = std::move(positions);
  fn.allowlist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  return fn;
}

// A read through a connection: a mapping of the source, its one generic template.
dm::FunctionConfig read_entry(std::string name, std::vector<std::string> positions,
                              std::string sql) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::SOURCE_MAPPING;
  fn.templates.set(LanguageEnum::SQL, std::move(sql));
  // The size is taken before the next line moves the list into the record; swapping the two would
  // count a moved-from list.
  fn.evaluation_kind = records::dynamic_full(positions.size());
  fn.positions = std::move(positions);
  return fn;
}

// The source argument of a read: its value as text, as a string literal.
sqltree::NodePtr source_text(const sqlg::SqlgBuild& b) {
  // The source does not go through recurse as the other arguments do. Its value is wrapped as a
  // string literal, so the engine's function receives the connection as text and not as an
  // expression to evaluate.
  return sqltree::string_literal(b.p("source")->get_value_str());
}

}  // namespace

// Starts from connection(), which fills in the name, templates, tree builder and dialect, and adds
// the types and the documentation. The position names are spelled again in the parameter
// documentation, so renaming one takes both edits.
dm::FunctionConfig connexion_jdbc_function() {
  dm::FunctionConfig fn = connection("SOURCE_JDBC", {"dsn", "timeout", "tables"});
  // There is one list more than there are positions: the first three type dsn, timeout and tables
  // in call order, and the last is the result. Only the timeout admits EMPTY. A call without it
  // displays the keys function, dsn and tables, with no timeout key.
  fn.signatures = generate_signatures({{DataTypeEnum::VARCHAR},
                                       kTimeout,
                                       {DataTypeEnum::ARRAYVARCHAR},
                                       {DataTypeEnum::JDBCSOURCE}});
  fn.doc = records::function_doc(
      "Creates a JDBC connection to the given DSN", std::nullopt, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"dsn", "VARCHAR", "Data Source Name or JDBC connection string"},
       optional("timeout", "DECIMAL", "Optional connection timeout"),
       dm::DocParam{"tables", "ARRAY<VARCHAR>", "Array of table names to expose"}},
      dm::DocReturn{"JDBCSOURCE", "JDBC source connection for online queries"},
      records::note_text({"- Creates JDBC connection to online database (MySQL, Postgres, etc.)",
                          "- Used for real-time feature serving",
                          "- Connection pooled and reused across requests",
                          "- Tables parameter limits accessible tables for security",
                          "- Online-only restriction (for low-latency serving)",
                          "- Used with EXTERNAL_VIEW for real-time lookups"}));
  return fn;
}

dm::FunctionConfig source_redis_function() {
  // These names serve both as lookup names for the arguments and as keys of the displayed object.
  // With just uri and key_patterns given, the object holds three pairs: function, uri and
  // key_patterns.
  dm::FunctionConfig fn =
      connection("SOURCE_REDIS", {"uri", "username", "password", "timeout", "key_patterns"});
  // The lists follow the positions, uri first, and end with the result type. Username and password
  // each have their own EMPTY, so nothing in these lists ties one to the other.
  fn.signatures = generate_signatures({{DataTypeEnum::VARCHAR},
                                       kOptionalVarchar,
                                       kOptionalVarchar,
                                       kTimeout,
                                       {DataTypeEnum::ARRAYVARCHAR, DataTypeEnum::EMPTY},
                                       {DataTypeEnum::REDISSOURCE}});
  fn.doc = records::function_doc(
      "Creates a Redis connection to the given URI", std::nullopt, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"uri", "VARCHAR", "Redis connection URI (e.g., 'redis://cache.internal:6379')"},
       optional("username", "VARCHAR", "Optional Redis username for authentication"),
       optional("password", "VARCHAR", "Optional Redis password for authentication"),
       optional("timeout", "DECIMAL", "Optional connection timeout"),
       optional("key_patterns", "ARRAY<VARCHAR>",
                "Optional array of allowed key patterns for security")},
      dm::DocReturn{"REDISSOURCE", "Redis source connection for online queries"},
      records::note_text({"- Creates Redis connection for real-time feature serving",
                          "- Used for low-latency key-value lookups",
                          "- Connection pooled and reused across requests",
                          "- Supports Redis Strings and Hashes",
                          "- key_patterns limits accessible keys for security",
                          "- Online-only restriction (for low-latency serving)",
                          "- Used with EXTERNAL_REDIS for real-time lookups"}));
  return fn;
}

dm::FunctionConfig external_redis_function() {
  // The test on field chooses between a call with three arguments and one with two, so an absent
  // field leaves neither a trailing comma nor an empty argument. The tree builder below repeats
  // that choice, and a change to the call's shape has to be made in both.
  dm::FunctionConfig fn = read_entry("EXTERNAL_REDIS", {"source", "key", "field"},
                                     "\n            {% if ne(p('field')) %}\n"
                                     "                EXTERNAL_REDIS({{ "
                                     "sql_string(p('source').value) }}, {{ tplexpr(p('key')) }}, "
                                     "{{ tplexpr(p('field')) }})\n"
                                     "            {% else %}\n"
                                     "                EXTERNAL_REDIS({{ "
                                     "sql_string(p('source').value) }}, {{ tplexpr(p('key')) }})\n"
                                     "            {% endif %}\n        ");
  fn.sqlglot_builder = [](const sqlg::SqlgBuild& b) {
    // Source and key are added without a presence test, because the signatures below offer EMPTY
    // for neither.
    NodeList args{source_text(b), b.recurse(b.p("key"))};
    // For a key 'u:1' and a field 'age' the call is EXTERNAL_REDIS(source, 'u:1', 'age'); without
    // the field it ends after the key.
    if (b.ne(b.p("field"))) args.push_back(b.recurse(b.p("field")));
    return sqltree::func("EXTERNAL_REDIS", std::move(args));
  };
  // The first list names the type that SOURCE_REDIS returns, which is how the signatures tie this
  // read to its connection. The result is VARCHAR with or without a field.
  fn.signatures = generate_signatures({{DataTypeEnum::REDISSOURCE},
                                       {DataTypeEnum::VARCHAR},
                                       kOptionalVarchar,
                                       {DataTypeEnum::VARCHAR}});
  // read_entry sets no allowlist, so the limit to one dialect is stated here, matching the one
  // that connection() puts on SOURCE_REDIS.
  fn.allowlist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.doc = records::function_doc(
      "Returns the value of the given key and field (optionally) from the given Redis source", 200,
      {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"source", "REDISSOURCE", "REDISSOURCE connection from SOURCE_REDIS"},
       dm::DocParam{"key", "VARCHAR", "Redis key to fetch"},
       optional("field", "VARCHAR", "Optional field name for Redis Hash lookups")},
      dm::DocReturn{"VARCHAR", "Value from Redis key or hash field"},
      records::note_text({"- Fetches value from Redis with low latency",
                          "- Supports Redis Strings (key only) and Hashes (key + field)",
                          "- For Strings: EXTERNAL_REDIS(source, key)",
                          "- For Hashes: EXTERNAL_REDIS(source, key, field)",
                          "- Returns VARCHAR - parse/cast as needed",
                          "- Online-only restriction (for real-time serving)",
                          "- Complements EXTERNAL_VIEW for key-value lookups"}));
  return fn;
}

dm::FunctionConfig source_http_function() {
  // Only uri is required. The six names after it are the ones EXTERNAL_HTTP takes after its
  // source, in the same order, so a call can give the same options under the same keys.
  dm::FunctionConfig fn = connection(
      "SOURCE_HTTP", {"uri", "method", "path", "headers", "query_params", "body", "timeout"});
  // After uri come two optional texts (method, path), three optional rows (headers, query_params,
  // body) and the timeout. The eighth list is the result type that EXTERNAL_HTTP expects as its
  // source.
  fn.signatures = generate_signatures({{DataTypeEnum::VARCHAR},
                                       kOptionalVarchar,
                                       kOptionalVarchar,
                                       kOptionalRow,
                                       kOptionalRow,
                                       kOptionalRow,
                                       kTimeout,
                                       {DataTypeEnum::HTTPSOURCE}});
  fn.doc = records::function_doc(
      "Creates a HTTP connection to the given URI", std::nullopt, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"uri", "VARCHAR",
                    "Base URI for HTTP requests (e.g., 'https://api.internal/v1')"},
       optional("method", "VARCHAR", "Optional HTTP method (GET, POST, etc.)"),
       optional("path", "VARCHAR", "Optional URL path to append to base URI"),
       optional("headers", "ROW", "Optional ROW of HTTP headers"),
       optional("query_params", "ROW", "Optional ROW of query string parameters"),
       optional("body", "ROW", "Optional ROW for request body (JSON)"),
       optional("timeout", "DECIMAL", "Optional request timeout")},
      dm::DocReturn{"HTTPSOURCE", "HTTP source connection for online API calls"},
      records::note_text({"- Creates HTTP connection for real-time API feature enrichment",
                          "- Supports RESTful API calls with full control over HTTP parameters",
                          "- Connection config reused across requests",
                          "- Online-only restriction (for real-time serving)",
                          "- Used with EXTERNAL_HTTP to make actual API calls",
                          "- Supports GET, POST, PUT, DELETE, PATCH methods",
                          "- Returns JSON responses parsed as feature values"}));
  return fn;
}

dm::FunctionConfig external_http_function() {
  // The template first gathers the present options into params and then prints them, because it
  // must know whether there are any before it writes the comma and named_struct. An empty list
  // counts as false, so both are dropped together. Assigning the result of append to a throwaway
  // name keeps that result out of the rendered SQL.
  dm::FunctionConfig fn = read_entry(
      "EXTERNAL_HTTP", {"source", "method", "path", "headers", "query_params", "body", "timeout"},
      "{% set params = [] %}\n"
      "            {%- for pos in ['method', 'path', 'headers', 'query_params', 'body', 'timeout'] "
      "if ne(p(pos)) -%}\n"
      "                {%- set _ = params.append(\"'\" ~ pos ~ \"', \" ~ tplexpr(p(pos))) -%}\n"
      "            {%- endfor -%}\n"
      "            EXTERNAL_HTTP(\n"
      "                {{ sql_string(p('source').get_value()) }}\n"
      "                {%- if params %},\n"
      "                named_struct(\n"
      "                    {{ params | join(', ') }}\n"
      "                )\n"
      "                {%- endif %}\n"
      "            )");
  // The tree form of the template above: the same call, with the same option names in the same
  // order.
  fn.sqlglot_builder = [](const sqlg::SqlgBuild& b) {
    NodeList args{source_text(b)};
    // Names and values collect in a list of their own because they become the arguments of the
    // nested struct, not of the call itself.
    NodeList pairs;
    // The order of this list fixes the field order of the struct, whatever order the caller wrote
    // the options in. It repeats the list inside the template, so a new option has to be added to
    // both, to the positions and to the signatures.
    for (const char* name : {"method", "path", "headers", "query_params", "body", "timeout"}) {
      const dm::ExprPtr expr = b.p(name);
      // An absent option drops its name along with its value; NAMED_STRUCT reads its arguments as
      // alternating pairs, so a lone name would shift all that follow.
      if (!b.ne(expr)) continue;
      pairs.push_back(sqltree::string_literal(name));
      pairs.push_back(b.recurse(expr));
    }
    // With method 'GET' and timeout 5 the pairs hold four nodes and the call is
    // EXTERNAL_HTTP(source, NAMED_STRUCT('method', 'GET', 'timeout', 5)). With no option it is
    // EXTERNAL_HTTP(source).
    if (!pairs.empty()) args.push_back(sqltree::func("NAMED_STRUCT", std::move(pairs)));
    return sqltree::func("EXTERNAL_HTTP", std::move(args));
  };
  // The source is the one argument without EMPTY. The options repeat the types that SOURCE_HTTP
  // accepts for the same names, so the two lists should change together. The result is JSON
  // whichever options are given.
  fn.signatures = generate_signatures({{DataTypeEnum::HTTPSOURCE},
                                       kOptionalVarchar,
                                       kOptionalVarchar,
                                       kOptionalRow,
                                       kOptionalRow,
                                       kOptionalRow,
                                       kTimeout,
                                       {DataTypeEnum::JSON}});
  fn.doc = records::function_doc(
      "Returns the JSON response from a HTTP call", 300, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"source", "HTTPSOURCE", "HTTPSOURCE connection from SOURCE_HTTP"},
       optional("method", "VARCHAR", "Optional HTTP method override"),
       optional("path", "VARCHAR", "Optional path override or extension"),
       optional("headers", "ROW", "Optional headers override or extension"),
       optional("query_params", "ROW", "Optional query parameters override or extension"),
       optional("body", "ROW", "Optional request body override"),
       optional("timeout", "DECIMAL", "Optional timeout override")},
      dm::DocReturn{"JSON", "Parsed JSON response from HTTP API"},
      records::note_text(
          {"- Makes HTTP API call and returns JSON response",
           "- All parameters can override SOURCE_HTTP defaults",
           "- Supports dynamic request parameters per query",
           "- Returns JSON object for field extraction",
           "- Common use cases: fraud detection APIs, ML model APIs, enrichment services",
           "- Handles request retries and error responses",
           "- Online-only restriction (for real-time serving)"}));
  return fn;
}

}  // namespace lumora::translator::functions::source
