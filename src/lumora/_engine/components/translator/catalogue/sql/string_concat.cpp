// Concatenation: CONCAT (variadic, the infix `||` and the array form CONCAT_FN), where a
// NULL piece makes the result NULL, and CONCAT_WS (CONCAT_WS_FN), where a NULL piece is
// left out with its separator. The operator entries document the surface forms and name
// the function entry that compiles them.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

namespace {

// `pieces[from, to)` joined by `||`, halved at each level: every piece is written once, and
// the nesting is the logarithm of the count (a flat chain nests as deep as it is long in the
// database's parse, and DuckDB refuses an expression more than 1,000 levels deep). A joined
// half is bracketed, else the writer would drop the brackets of the associative operator.
NodePtr join_halves(const sqltree::NodeList& pieces, std::size_t from, std::size_t to) {
  if (to - from == 1) return pieces[from];
  const std::size_t middle = from + (to - from) / 2;
  auto half = [&pieces](std::size_t a, std::size_t b) {
    NodePtr joined = join_halves(pieces, a, b);
    return b - a > 1 ? sqltree::paren(std::move(joined)) : joined;
  };
  return bin(Kind::DPipe, half(from, middle), half(middle, to));
}

}  // namespace

// `||` gives NULL when a piece is NULL in every target, as CONCAT does; a join of the
// pieces as an array would leave NULL pieces out and need a NULL test that repeats each one.
NodePtr sqlg_concat_fn(const sqlg::SqlgBuild& b) {
  sqltree::NodeList pieces;
  for (const sqlg::ExprPtr& e : b.inner_exprs(b.p("exprs"))) pieces.push_back(b.recurse(e));
  // Joining no pieces gives the empty text; there is nothing that could be NULL.
  if (pieces.empty()) return str("");
  // One piece is joined to the empty text, so that the result is text as with several.
  if (pieces.size() == 1) pieces.push_back(str(""));
  return join_halves(pieces, 0, pieces.size());
}

NodePtr sqlg_concat_ws_fn(const sqlg::SqlgBuild& b) {
  NodePtr separator = arg(b, "delimiter");
  NodePtr array = arg(b, "exprs");
  if (on(b, LanguageEnum::TRINO))
    return node(Kind::ConcatWs, {{sqltree::Key::expressions, sqltree::NodeList{separator, array}}});
  return node(Kind::ArrayToString,
              {{sqltree::Key::this_, array}, {sqltree::Key::expression, separator}});
}

namespace {

// The CONCAT_FN template: the pieces joined by `||` (NULL when a piece is NULL), each written
// once and halved at each level as on the SQL-tree road; the whole is bracketed, since it is
// written into other templates' text. With no pieces it renders the empty text.
constexpr std::string_view kConcatTemplate =
    "{% set pieces = gie(p('exprs')) %}{% if pieces | length > 1 %}"
    "({{ join_halves(pieces, '||') }}){% elif pieces %}({{ tplexpr(pieces[0]) }} || '')"
    "{% else %}''{% endif %}";

}  // namespace

dm::OperatorConfig concat_operator() {
  return operator_entry(
      "CONCAT_OP", "CONCAT : variadic join", FunctionCategoryEnum::STRING_CONCATENATION,
      "CONCAT_FN", "Returns a single concatenated string from a list of strings.", 100,
      "CONCAT(string, string, \xE2\x80\xA6)  \xC2\xB7  CONCAT_FN(ARRAY[\xE2\x80\xA6])",
      notes({"- Variadic `CONCAT(a, b, \xE2\x80\xA6)` is implemented the same way as "
             "`CONCAT_FN(ARRAY[\xE2\x80\xA6])`",
             "- Every argument must be `VARCHAR`: bare `NULL` is untyped and fails "
             "inference\xE2\x80\x94use `NULL(VARCHAR)` or `COALESCE(expr, '')`",
             "- No separator between pieces; use `CONCAT_WS` for a delimiter",
             "- For binary `left || right` (and left-associative chains), see **Related "
             "operators** (`||`)"}),
      examples(DataTypeEnum::VARCHAR,
               {{"CONCAT(...)"},
                {"CONCAT('A', 'B', 'C')", "'ABC'", "ABC", "Several pieces"},
                {"CONCAT('Hello', ' ', 'World')", "'Hello World'", "Hello World",
                 "Includes a space argument"},
                {"Edge cases"},
                {"CONCAT('A', NULL(VARCHAR), 'B')", "NULL::VARCHAR", nullptr, "NULL propagates"}}));
}

dm::OperatorConfig concat_pipe_operator() {
  return operator_entry(
      "CONCAT_PIPE_OP", "|| : concatenation", FunctionCategoryEnum::STRING_CONCATENATION,
      "CONCAT_FN",
      "Concatenates two strings; chains associate to the left (same underlying `CONCAT_FN` "
      "bundle as variadic `CONCAT`).",
      110, "left || right  \xC2\xB7  CONCAT(left, right, \xE2\x80\xA6)",
      notes({"- `a || b || c` groups as `(a || b) || c`",
             "- For more than two pieces without nesting, prefer variadic `CONCAT(...)` when it "
             "reads clearer"}),
      examples(
          DataTypeEnum::VARCHAR,
          {{"Operator ||"},
           {"'A' || 'B'", "'AB'", "AB", "Two operands"},
           {"'A' || 'B' || 'C'", "'ABC'", "ABC", "Left-associative chain"},
           {"Edge cases"},
           {"'Hello' || ' ' || 'World'", "'Hello World'", "Hello World", "Building a phrase"}}));
}

dm::FunctionConfig concat_function() {
  dm::FunctionConfig fn = function(
      "CONCAT_FN", FunctionCategoryEnum::STRING_CONCATENATION, {"exprs"},
      dm::FunctionTemplates{{LanguageEnum::SQL, std::string(kConcatTemplate)}}, &sqlg_concat_fn,
      {{DataTypeEnum::ARRAYVARCHAR, DataTypeEnum::VARCHAR}},
      doc("Joins an array of VARCHAR values into one string with no delimiter (array form of "
          "CONCAT).",
          150, {dm::DocParam{"strings", "ARRAY(VARCHAR)", "Strings to concatenate in order"}},
          dm::DocReturn{"VARCHAR", "Concatenated string"},
          notes({"- Equivalent to variadic `CONCAT(...)` after the parser bundles arguments "
                 "into an array",
                 "- Each element must be `VARCHAR`; for nullable pieces use `NULL(VARCHAR)` or "
                 "`COALESCE`"}),
          {dm::Tag::SKIP_HOMEPAGE}),
      examples(DataTypeEnum::VARCHAR,
               {{"CONCAT_FN(...)"},
                {"CONCAT_FN(ARRAY['A', 'B', 'C'])", "'ABC'", "ABC", "Array of pieces"},
                {"CONCAT_FN(ARRAY['Hello', ' ', 'World'])", "'Hello World'", "Hello World",
                 "Spaces as separate elements"},
                {".CONCAT(...) \xE2\x80\x94 chained"},
                {"'A'.CONCAT('B', 'C')", "'ABC'", "ABC", "Chained variadic call on a VARCHAR base"},
                {"Edge cases"},
                {"CONCAT_FN(ARRAY['One'])", "'One'", "One", "Single element"},
                {"CONCAT_FN(ARRAY['A', NULL(VARCHAR), 'B'])", "NULL::VARCHAR", nullptr,
                 "NULL propagates"}}));
  fn.has_operator_form = true;
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{EvaluationKindEnum::DYNAMIC_ARRAY};
  return fn;
}

dm::OperatorConfig concat_ws_operator() {
  return operator_entry(
      "CONCAT_WS_OP", "CONCAT_WS : join with separator", FunctionCategoryEnum::STRING_CONCATENATION,
      "CONCAT_WS_FN",
      "Returns a concatenated string from a list of strings with a separator between each "
      "element.",
      200,
      "CONCAT_WS(separator, string, string, \xE2\x80\xA6)  \xC2\xB7  "
      "CONCAT_WS_FN(separator, ARRAY[\xE2\x80\xA6])",
      notes({"- Separator is inserted only between **non-omitted** pieces; skipped NULLs do not "
             "add an extra separator",
             "- An empty argument list (after bundling) yields an empty string\xE2\x80\x94no "
             "leading or trailing separator",
             "- Variadic form: every string argument must be `VARCHAR` (bare `NULL` fails "
             "inference\xE2\x80\x94use `NULL(VARCHAR)` or build an `ARRAY[...]` and use "
             "`CONCAT_WS_FN`)"}),
      examples(DataTypeEnum::VARCHAR,
               {{"CONCAT_WS(...)"},
                {"CONCAT_WS('-', 'A', 'B', 'C')", "'A-B-C'", "A-B-C", "Dash between pieces"},
                {"CONCAT_WS(', ', 'Apple', 'Banana')", "'Apple, Banana'", "Apple, Banana",
                 "Comma and space"},
                {"Edge cases"},
                {"CONCAT_WS('-', 'A', NULL(VARCHAR), 'B')", "'A-B'", "A-B",
                 "NULL piece omitted; no extra delimiter gap"}}));
}

dm::FunctionConfig concat_ws_function() {
  const std::string join =
      "ARRAY_TO_STRING({{ tplexpr(p('exprs')) }}, {{ tplexpr(p('delimiter')) }})";
  dm::FunctionConfig fn = function(
      "CONCAT_WS_FN", FunctionCategoryEnum::STRING_CONCATENATION, {"delimiter", "exprs"},
      dm::FunctionTemplates{
          {LanguageEnum::DUCKDB, join},
          {LanguageEnum::TRINO,
           std::string("CONCAT_WS({{ tplexpr(p('delimiter')) }}, {{ tplexpr(p('exprs')) }})")},
          {LanguageEnum::BIGQUERY, join},
          {LanguageEnum::DATAFUSION, join}},
      &sqlg_concat_ws_fn,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::ARRAYVARCHAR, DataTypeEnum::VARCHAR}},
      doc("Joins an array of VARCHAR values with a delimiter between elements (array form of "
          "CONCAT_WS).",
          250,
          {dm::DocParam{"separator", "VARCHAR", "Delimiter inserted between non-omitted elements"},
           dm::DocParam{"strings", "ARRAY(VARCHAR)", "Strings to join in order"}},
          dm::DocReturn{"VARCHAR", "Joined string"},
          notes({"- Same semantics as variadic `CONCAT_WS(sep, ...)` once arguments are bundled "
                 "into an array",
                 "- **`NULL` array elements are skipped** (no delimiter-only gap); use "
                 "`COALESCE(x, '')` if you need an empty segment and separators around it"}),
          {dm::Tag::SKIP_HOMEPAGE}),
      examples(DataTypeEnum::VARCHAR,
               {{"CONCAT_WS_FN(...)"},
                {"CONCAT_WS_FN('-', ARRAY['A', 'B', 'C'])", "'A-B-C'", "A-B-C",
                 "Separator and array of strings"},
                {"CONCAT_WS_FN(', ', ARRAY['Apple', 'Banana'])", "'Apple, Banana'", "Apple, Banana",
                 "Comma\xE2\x80\x93space delimiter"},
                {"Edge cases"},
                {"CONCAT_WS_FN(' ', ARRAY['Hello', 'World'])", "'Hello World'", "Hello World",
                 "Single-space separator"},
                {"CONCAT_WS_FN('-', ARRAY['A', NULL(VARCHAR), 'B'])", "'A-B'", "A-B",
                 "NULL element omitted"}}));
  fn.has_operator_form = true;
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{EvaluationKindEnum::DYNAMIC_FULL,
                                                       EvaluationKindEnum::DYNAMIC_ARRAY};
  fn.inference_mode = InferenceModeEnum::UNSPECIFIED;
  return fn;
}

// ---- FORMAT and PRINTF: the engine's own C-style formatting; none on DataFusion.

NodePtr sqlg_format_fn(const sqlg::SqlgBuild& b) {
  NodePtr format = arg(b, "format_string");
  sqltree::NodeList values;
  for (const sqlg::ExprPtr& e : b.inner_exprs(b.p("values"))) values.push_back(b.recurse(e));
  if (on(b, LanguageEnum::DATAFUSION))
    refuse_dialect(b, "FORMAT-NOT-SUPPORTED-DIALECT",
                   "FORMAT()/PRINTF() C-style formatting is not available on DataFusion; got ");
  if (on(b, LanguageEnum::DUCKDB)) {
    sqltree::NodeList args{format};
    args.insert(args.end(), values.begin(), values.end());
    return sqltree::func("printf", std::move(args));
  }
  return node(Kind::Format, {{sqltree::Key::this_, format}, {sqltree::Key::expressions, values}});
}

dm::OperatorConfig format_c_style_operator() {
  dm::OperatorConfig op = operator_entry(
      "FORMAT_OP", "FORMAT : C-style (alias PRINTF)",
      FunctionCategoryEnum::STRING_TRANSFORMATION_STRING, "FORMAT_FN",
      "Builds a VARCHAR from a C-style format string and one scalar argument per placeholder.", 255,
      "FORMAT(format, value, value, \xE2\x80\xA6)  \xC2\xB7  PRINTF(format, value, value, "
      "\xE2\x80\xA6)",
      notes({"- `FORMAT(...)` is the canonical spelling; `PRINTF(...)` is an equivalent alias",
             "- The template uses C-style placeholders (for example `%s`); pass one scalar per "
             "placeholder in order",
             "- Mix scalar types in the value list as needed; cast when the template requires a "
             "specific shape",
             "- If any substituted value is NULL, the result is typically NULL\xE2\x80\x94use "
             "`COALESCE` when you need a fallback"}),
      examples(
          DataTypeEnum::VARCHAR,
          {{"FORMAT(...)"},
           {"FORMAT('Hello %s', 'World')", "'Hello World'", "Hello World", "Single %s placeholder"},
           {"FORMAT('Order %s for %s', 'A-1', 'Alice')", "'Order A-1 for Alice'",
            "Order A-1 for Alice", "Two placeholders"},
           {"PRINTF(...) \xE2\x80\x94 alias"},
           {"PRINTF('x=%s y=%s', '1', '2')", "'x=1 y=2'", "x=1 y=2",
            "Same behavior as FORMAT(...)"}}));
  return op;
}

dm::FunctionConfig format_c_style_function() {
  const auto tmpl = [](std::string_view name) {
    return std::string(name) +
           "({{ tplexpr(p('format_string')) }}{% for v in gie(p('values')) %}, "
           "{{ tplexpr(v) }}{% endfor %})";
  };
  dm::FunctionConfig fn = function(
      "FORMAT_FN", FunctionCategoryEnum::STRING_TRANSFORMATION_STRING, {"format_string", "values"},
      dm::FunctionTemplates{{LanguageEnum::DUCKDB, tmpl("printf")},
                            {LanguageEnum::TRINO, tmpl("format")},
                            {LanguageEnum::BIGQUERY, tmpl("FORMAT")},
                            {LanguageEnum::DATAFUSION, tmpl("format")}},
      &sqlg_format_fn, {},
      doc("C-style string formatting: a VARCHAR template plus one scalar per placeholder.", 256,
          {dm::DocParam{"format", "VARCHAR", "Format string with C-style placeholders"},
           dm::DocParam{"values", "scalars\xE2\x80\xA6",
                        "One expression per placeholder, in order"}},
          dm::DocReturn{"VARCHAR", "Formatted string"},
          notes({"- Variadic `FORMAT(...)` / `PRINTF(...)` bundles trailing arguments like "
                 "variadic `CONCAT_WS(sep, ...)`",
                 "- **`NULL` in a value position typically makes the whole result NULL**; use "
                 "`COALESCE` for sentinels"}),
          {dm::Tag::SKIP_HOMEPAGE}),
      examples(DataTypeEnum::VARCHAR,
               {{"FORMAT_FN(...)"},
                {"FORMAT_FN('n=%s', ARRAY['7'])", "'n=7'", "n=7", "Array form with one value"}}));
  fn.has_operator_form = true;
  fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{EvaluationKindEnum::DYNAMIC_FULL,
                                                       EvaluationKindEnum::DYNAMIC_ARRAY};
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  return fn;
}

}  // namespace lumora::translator::functions
