// Padding (LPAD, RPAD) and trimming (TRIM, LTRIM, RTRIM). DuckDB takes the pad length as
// INTEGER; DuckDB and DataFusion are given the default trimming set (space, tab, line
// feed, carriage return) where the call names none.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_pad(const sqlg::SqlgBuild& b, bool is_left) {
  NodePtr length = arg(b, "length");
  if (on(b, LanguageEnum::DUCKDB)) length = sqlg_duckdb_int(length);
  NodePtr text = arg(b, "expr");
  NodePtr pad = arg(b, "pad");
  return node(Kind::Pad, {{sqltree::Key::this_, text},
                          {sqltree::Key::expression, length},
                          {sqltree::Key::fill_pattern, pad},
                          {sqltree::Key::is_left, is_left}});
}

NodePtr sqlg_trim(const sqlg::SqlgBuild& b, std::string_view side) {
  NodePtr trim = unary_fn(Kind::Trim, arg(b, "expr"));
  const sqlg::ExprPtr chars = b.p("chars");
  const bool has_chars = b.ne(chars);
  if (has_chars) {
    trim->set(sqltree::Key::expression, b.recurse(chars));
  } else if (on(b, LanguageEnum::DUCKDB) || on(b, LanguageEnum::DATAFUSION)) {
    trim->set(sqltree::Key::expression, default_trim_chars());
  }
  if (side == "leading") {
    trim->set(sqltree::Key::position, sqltree::var("LEADING"));
  } else if (side == "trailing") {
    trim->set(sqltree::Key::position, sqltree::var("TRAILING"));
  } else if (side.empty() && has_chars && on(b, LanguageEnum::TRINO)) {
    trim->set(sqltree::Key::position, sqltree::var("BOTH"));
  }
  return trim;
}

namespace {

dm::FunctionConfig pad_function(bool is_left) {
  const std::string name = is_left ? "LPAD" : "RPAD";
  const std::string side = is_left ? "left" : "right";
  const std::string args = "{{ tplexpr(p('expr')) }}, ";
  const std::string pad = ", {{ tplexpr(p('pad')) }})";
  return function(
      name, FunctionCategoryEnum::STRING_PADDING_AND_TRIMMING, {"expr", "length", "pad"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL, name + "(" + args + "{{ tplexpr(p('length')) }}" + pad},
          {LanguageEnum::DUCKDB, name + "(" + args +
                                     "CAST({{ tplexpr(p('length')) }} AS {{ "
                                     "get_data_type_string('INT', language) }})" +
                                     pad}},
      [is_left](const sqlg::SqlgBuild& b) { return sqlg_pad(b, is_left); },
      {{DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT, DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR}},
      doc("Returns the string padded on the " + side +
              " to a specified length with a padding string.",
          is_left ? 400 : 500,
          {dm::DocParam{"string", "VARCHAR", "String to pad"},
           dm::DocParam{"length", "BIGINT", "Target length for the result"},
           dm::DocParam{"padding", "VARCHAR", "String to use for padding"}},
          dm::DocReturn{"VARCHAR", "String padded on the " + side + " to the specified length"},
          notes({"- If the input is already longer than the target length, the result is "
                 "truncated on the right",
                 "- The padding string is repeated as needed; if it is longer than the gap, only "
                 "the required portion is used",
                 "- If any argument is NULL, the result is NULL (use `NULL(VARCHAR)` / "
                 "`NULL(BIGINT)`; bare `NULL` fails inference)"})),
      is_left
          ? examples(DataTypeEnum::VARCHAR,
                     {{"LPAD('hello', 10, '-')", "'-----hello'", "-----hello", "Pad with dashes"},
                      {"LPAD('123', 7, '0')", "'0000123'", "0000123", "Zero padding"},
                      {"LPAD('AB', 6, 'XY')", "'XYXYAB'", "XYXYAB", "Multi-character padding"},
                      {"LPAD('hello', 3, '-')", "'hel'", "hel", "Truncation when too long"},
                      {"LPAD('test', 4, ' ')", "'test'", "test", "No padding needed"},
                      {"LPAD(NULL(VARCHAR), 5, 'x')", "NULL", nullptr, "NULL string yields NULL"}})
          : examples(DataTypeEnum::VARCHAR,
                     {{"RPAD('hello', 10, '-')", "'hello-----'", "hello-----", "Pad with dashes"},
                      {"RPAD('123', 7, '0')", "'1230000'", "1230000", "Zero padding"},
                      {"RPAD('AB', 6, 'XY')", "'ABXYXY'", "ABXYXY", "Multi-character padding"},
                      {"RPAD('hello', 3, '-')", "'hel'", "hel", "Truncation when too long"},
                      {"RPAD('test', 4, ' ')", "'test'", "test", "No padding needed"},
                      {"RPAD('a', 4, NULL(VARCHAR))", "NULL", nullptr, "NULL pad yields NULL"}}));
}

// One trimming entry. `side` is empty, "leading" or "trailing"; `word` is the side's
// keyword in the standard form (BOTH, LEADING, TRAILING).
struct TrimSide {
  const char* name;
  const char* side;
  const char* word;
  const char* description;
  const char* chars_description;
  const char* result_description;
  int order;
};

dm::FunctionTemplates trim_templates(const TrimSide& s) {
  const std::string name = s.name;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  const std::string expr = "{{ tplexpr(p('expr')) }}";
  const std::string chars = "{{ tplexpr(p('chars')) }}";
  const std::string given = "{% if ne(p('chars')) %}";
  // The template engine reads every line break of its source as a line feed, so the
  // carriage return of the default set is written as an escape in an expression.
  const std::string whitespace = "' \t\n{{ '\\r' }}'";
  const std::string trino_plain = std::string(s.side[0] == '\0' ? "TRIM" : name) + "(" + expr + ")";
  return dm::FunctionTemplates{
      {LanguageEnum::DUCKDB,
       name + "(" + expr + given + ", " + chars + "{% else %}, " + whitespace + "{% endif %})"},
      {LanguageEnum::BIGQUERY, given + name + "(" + expr + ", " + chars + "){% else %}" + name +
                                   "(" + expr + "){% endif %}"},
      {LanguageEnum::DATAFUSION, given + lower + "(" + expr + ", " + chars + "){% else %}" + lower +
                                     "(" + expr + ", " + whitespace + "){% endif %}"},
      {LanguageEnum::TRINO, given + "TRIM(" + s.word + " " + chars + " FROM " + expr +
                                "){% else %}" + trino_plain + "{% endif %}"}};
}

dm::FunctionConfig trim_entry(const TrimSide& s, std::string note_text, dm::ExampleList list) {
  const std::string side = s.side;
  return function(
      s.name, FunctionCategoryEnum::STRING_PADDING_AND_TRIMMING, {"expr", "chars"},
      trim_templates(s), [side](const sqlg::SqlgBuild& b) { return sqlg_trim(b, side); },
      {{DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY, DataTypeEnum::VARCHAR},
       {DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR}},
      doc(s.description, s.order,
          {dm::DocParam{"string", "VARCHAR", "String to trim"},
           optional_param("characters", "VARCHAR", s.chars_description)},
          dm::DocReturn{"VARCHAR", s.result_description}, std::move(note_text)),
      std::move(list));
}

}  // namespace

dm::FunctionConfig lpad_function() { return pad_function(true); }
dm::FunctionConfig rpad_function() { return pad_function(false); }

dm::FunctionConfig trim_function() {
  return trim_entry(
      {"TRIM", "", "BOTH", "Returns the string with whitespace from both ends removed.",
       "Characters to remove from both ends (optional; default trims whitespace)",
       "String with leading and trailing whitespace removed", 100},
      notes({"- Removes leading and trailing whitespace (spaces, tabs, line breaks, and similar) "
             "when `characters` is omitted",
             "- With `characters`, removes any leading or trailing code points that appear in "
             "that string (order in `characters` does not matter)",
             "- Whitespace inside the string is left unchanged",
             "- `TRIM('')` is `''`; if the input is NULL the result is NULL (use `NULL(VARCHAR)`; "
             "bare `NULL` fails inference)"}),
      examples(
          DataTypeEnum::VARCHAR,
          {{"TRIM('  hello  ')", "'hello'", "hello", "Trim both ends"},
           {"TRIM('\tworld\t')", "'world'", "world", "Trim tabs"},
           {"TRIM('  mixed   spaces  ')", "'mixed   spaces'", "mixed   spaces", "Only trim ends"},
           {"TRIM('no trim needed')", "'no trim needed'", "no trim needed",
            "No whitespace to trim"},
           {"TRIM(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"},
           {"TRIM(CONCAT(CHR(10), 'hello', CHR(10)))", "'hello'", "hello",
            "Line breaks at both ends"},
           {"TRIM('xxhelloxx', 'x')", "'hello'", "hello", "Trim custom characters"}}));
}

dm::FunctionConfig ltrim_function() {
  return trim_entry(
      {"LTRIM", "leading", "LEADING",
       "Returns the string with whitespace from the left (beginning) removed.",
       "Characters to remove from the start (optional; default trims whitespace)",
       "String with leading whitespace removed", 200},
      notes({"- Removes leading whitespace only (spaces, tabs, line breaks, and similar) when "
             "`characters` is omitted",
             "- With `characters`, removes leading code points that appear in that string",
             "- Trailing and internal whitespace are unchanged",
             "- `LTRIM('')` is `''`; if the input is NULL the result is NULL (use "
             "`NULL(VARCHAR)`; bare `NULL` fails inference)"}),
      examples(
          DataTypeEnum::VARCHAR,
          {{"LTRIM('  hello  ')", "'hello  '", "hello  ", "Trim left only"},
           {"LTRIM('\tworld  ')", "'world  '", "world  ", "Trim tab from left"},
           {"LTRIM('  mixed   spaces  ')", "'mixed   spaces  '", "mixed   spaces  ",
            "Only left trim"},
           {"LTRIM('no trim needed')", "'no trim needed'", "no trim needed", "No left whitespace"},
           {"LTRIM(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"},
           {"LTRIM('xxhello', 'x')", "'hello'", "hello", "Trim custom characters"}}));
}

dm::FunctionConfig rtrim_function() {
  return trim_entry(
      {"RTRIM", "trailing", "TRAILING",
       "Returns the string with whitespace from the right (end) removed.",
       "Characters to remove from the end (optional; default trims whitespace)",
       "String with trailing whitespace removed", 300},
      notes({"- Removes trailing whitespace only (spaces, tabs, line breaks, and similar) when "
             "`characters` is omitted",
             "- With `characters`, removes trailing code points that appear in that string",
             "- Leading and internal whitespace are unchanged",
             "- `RTRIM('')` is `''`; if the input is NULL the result is NULL (use "
             "`NULL(VARCHAR)`; bare `NULL` fails inference)"}),
      examples(
          DataTypeEnum::VARCHAR,
          {{"RTRIM('  hello  ')", "'  hello'", "  hello", "Trim right only"},
           {"RTRIM('  world\t')", "'  world'", "  world", "Trim tab from right"},
           {"RTRIM('  mixed   spaces  ')", "'  mixed   spaces'", "  mixed   spaces",
            "Only right trim"},
           {"RTRIM('no trim needed')", "'no trim needed'", "no trim needed", "No right whitespace"},
           {"RTRIM(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"},
           {"RTRIM('helloxx', 'x')", "'hello'", "hello", "Trim custom characters"}}));
}

}  // namespace lumora::translator::functions
