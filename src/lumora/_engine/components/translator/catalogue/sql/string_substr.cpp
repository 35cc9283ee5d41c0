// Substrings: SUBSTR (with SUBSTRING), LEFT, RIGHT, and REVERSE. DataFusion's SUBSTR has no
// negative start, so a negative start is turned into the position counted from the end;
// Trino has no LEFT or RIGHT, so those become a CASE over SUBSTRING.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_substr(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr start = arg(b, "start");
  if (on(b, LanguageEnum::DATAFUSION)) {
    NodePtr from_end = bin(Kind::Add, unary_fn(Kind::Length, text), bin(Kind::Add, start, num(1)));
    start = sqltree::case_({{bin(Kind::LT, start, num(0)), from_end}}, start);
  }
  NodePtr out = node(Kind::Substring, {{sqltree::Key::this_, text}, {sqltree::Key::start, start}});
  const sqlg::ExprPtr length = b.p("length");
  if (b.ne(length)) out->set(sqltree::Key::length, b.recurse(length));
  return out;
}

NodePtr sqlg_left_right(const sqlg::SqlgBuild& b, Kind side) {
  NodePtr count = arg(b, "n");
  NodePtr text = arg(b, "expr");
  if (on(b, LanguageEnum::DUCKDB)) count = sqlg_duckdb_int(count);
  if (!on(b, LanguageEnum::TRINO))
    return node(side, {{sqltree::Key::this_, text}, {sqltree::Key::expression, count}});
  NodePtr length = unary_fn(Kind::Length, text);
  NodePtr base =
      side == Kind::Left
          ? node(Kind::Substring, {{sqltree::Key::this_, text},
                                   {sqltree::Key::start, num(1)},
                                   {sqltree::Key::length, count}})
          : node(Kind::Substring,
                 {{sqltree::Key::this_, text},
                  {sqltree::Key::start, bin(Kind::Sub, bin(Kind::Add, length, num(1)), count)}});
  return sqltree::case_({{null_test(count), sqltree::null()},
                         {bin(Kind::LTE, count, num(0)), str("")},
                         {bin(Kind::GTE, count, length), text}},
                        base);
}

NodePtr sqlg_reverse(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Reverse, arg(b, "expr")); }

dm::FunctionConfig substr_function() {
  const std::string length = "{% if ne(p('length')) %}, {{ tplexpr(p('length')) }}{% endif %})";
  dm::FunctionConfig fn = function(
      "SUBSTR", FunctionCategoryEnum::STRING_EXTRACTION_STRING, {"expr", "start", "length"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL,
           "SUBSTR({{ tplexpr(p('expr')) }}, {{ tplexpr(p('start')) }}" + length},
          {LanguageEnum::DATAFUSION,
           "SUBSTR({{ tplexpr(p('expr')) }}, CASE WHEN {{ tplexpr(p('start')) }} < 0 THEN "
           "LENGTH({{ tplexpr(p('expr')) }}) + {{ tplexpr(p('start')) }} + 1 ELSE "
           "{{ tplexpr(p('start')) }} END" +
               length}},
      &sqlg_substr,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT, DataTypeEnum::BIGINT, DataTypeEnum::VARCHAR},
       {DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT, DataTypeEnum::EMPTY, DataTypeEnum::VARCHAR}},
      doc("Returns a substring from a string starting at a specified position.", 100,
          {dm::DocParam{"string", "VARCHAR", "String to extract from"},
           dm::DocParam{"start", "BIGINT",
                        "Starting position (1-indexed, or negative to count from end)"},
           optional_param("length", "BIGINT",
                          "Number of characters to extract (optional, defaults to end of "
                          "string)")},
          dm::DocReturn{"VARCHAR", "Extracted substring"},
          notes({"- Start position is 1-indexed",
                 "- Negative start counts backward from the end of the string",
                 "- If length is omitted, the slice runs through the end of the string",
                 "- If length is zero, the result is `''`; if the start lies past the string, "
                 "the result is `''`",
                 "- If length exceeds the remaining characters, the result is the remainder (no "
                 "error)",
                 "- If `STRING`, `START`, or `LENGTH` is NULL the result is NULL (use typed "
                 "NULLs; bare `NULL` fails inference)"})),
      examples(DataTypeEnum::VARCHAR,
               {{"SUBSTR('Hello World', 1, 5)", "'Hello'", "Hello", "First 5 characters"},
                {"SUBSTR('Hello World', 7, 5)", "'World'", "World", "Starting from position 7"},
                {"SUBSTR('Hello World', 7)", "'World'", "World", "From position 7 to end"},
                {"SUBSTR('Hello World', -5, 5)", "'World'", "World", "Negative start position"},
                {"SUBSTR('Hello World', 1, 100)", "'Hello World'", "Hello World",
                 "Length exceeds string"},
                {"SUBSTR('ABCDEF', 3, 2)", "'CD'", "CD", "Middle substring"},
                {"SUBSTR('Hello', 1, 0)", "''", "(empty)", "Zero length"},
                {"SUBSTR(NULL(VARCHAR), 1, 3)", "NULL", nullptr, "NULL yields NULL"}}));
  fn.aliases = std::vector<std::string>{"SUBSTRING"};
  return fn;
}

namespace {

const char* const kSideNulls =
    "- If `STRING` or `N` is NULL, the result is NULL (use `NULL(VARCHAR)` / `NULL(BIGINT)`; "
    "bare `NULL` fails inference)";
const char* const kSideLonger =
    "- For `n` larger than the string length, the whole string is returned; for `n = 0`, the "
    "result is `''`";

dm::FunctionConfig side_function(Kind side, std::string name, std::string description,
                                 std::string n_description, std::string result, int order,
                                 std::string note_text, dm::ExampleList list) {
  return function(
      name, FunctionCategoryEnum::STRING_EXTRACTION_STRING, {"expr", "n"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL, name + "({{ tplexpr(p('expr')) }}, {{ tplexpr(p('n')) }})"},
          {LanguageEnum::DUCKDB, name + "({{ tplexpr(p('expr')) }}, CAST({{ tplexpr(p('n')) }} "
                                        "AS {{ get_data_type_string('INT', language) }}))"},
          // Trino has no LEFT or RIGHT: SUBSTRING as the tree builder writes it.
          {LanguageEnum::TRINO, std::string("{{ tree_sql() }}")}},
      [side](const sqlg::SqlgBuild& b) { return sqlg_left_right(b, side); },
      {{DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT, DataTypeEnum::VARCHAR}},
      doc(std::move(description), order,
          {dm::DocParam{"string", "VARCHAR", "Source string"},
           dm::DocParam{"n", "BIGINT", std::move(n_description)}},
          dm::DocReturn{"VARCHAR", std::move(result)}, std::move(note_text)),
      std::move(list));
}

}  // namespace

dm::FunctionConfig left_function() {
  return side_function(
      Kind::Left, "LEFT",
      "Returns the first `n` characters of the string (or the full string when `n` is greater "
      "than its length).",
      "Number of characters to take from the start", "Leading substring", 80,
      notes({"- Equivalent to `SUBSTR(string, 1, n)` for non-negative `n`; see **Related "
             "functions** (`SUBSTR`)",
             kSideLonger, kSideNulls}),
      examples(
          DataTypeEnum::VARCHAR,
          {{"LEFT('abcdef', 3)", "'abc'", "abc", "First three characters"},
           {"LEFT('abcdef', 3)", "SUBSTR('abcdef', 1, 3)", "abc", "Matches SUBSTR from the start"},
           {"LEFT('hi', 10)", "'hi'", "hi", "n longer than string"},
           {"LEFT('x', 0)", "''", "(empty)", "Zero length"},
           {"LEFT(NULL(VARCHAR), 3)", "NULL", nullptr, "NULL string yields NULL"}}));
}

dm::FunctionConfig right_function() {
  return side_function(
      Kind::Right, "RIGHT",
      "Returns the last `n` characters of the string (or the full string when `n` is greater "
      "than its length).",
      "Number of characters to take from the end", "Trailing substring", 85,
      notes({"- Shorthand for taking a suffix; for a 1-indexed start and length, use `SUBSTR` "
             "instead",
             kSideLonger, kSideNulls}),
      examples(DataTypeEnum::VARCHAR,
               {{"RIGHT('abcdef', 3)", "'def'", "def", "Last three characters"},
                {"RIGHT('abcdef', 3)", "SUBSTR('abcdef', 4, 3)", "def",
                 "Matches SUBSTR for the same suffix"},
                {"RIGHT('hi', 10)", "'hi'", "hi", "n longer than string"},
                {"RIGHT('x', 0)", "''", "(empty)", "Zero length"},
                {"RIGHT('x', NULL(BIGINT))", "NULL", nullptr, "NULL count yields NULL"}}));
}

dm::FunctionConfig reverse_function() {
  return function(
      "REVERSE", FunctionCategoryEnum::STRING_TRANSFORMATION_STRING, {"expr"},
      dm::FunctionTemplates{{LanguageEnum::SQL, std::string("REVERSE({{ tplexpr(p('expr')) }})")}},
      &sqlg_reverse, {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR}},
      doc("Returns the string with all characters in reverse order.", 100,
          {dm::DocParam{"string", "VARCHAR", "String to reverse"}},
          dm::DocReturn{"VARCHAR", "String with characters in reverse order"},
          notes({"- Reverses the string\xE2\x80\x99s characters in display order (including "
                 "non-ASCII characters as single code points)",
                 "- `REVERSE('')` is `''`; if the input is NULL the result is NULL (use "
                 "`NULL(VARCHAR)`; bare `NULL` fails inference)",
                 "- A palindrome is unchanged after reversal"})),
      examples(DataTypeEnum::VARCHAR,
               {{"REVERSE('Hello World')", "'dlroW olleH'", "dlroW olleH", "Reverse entire string"},
                {"REVERSE('ABCDEF')", "'FEDCBA'", "FEDCBA", "Alphabetic reversal"},
                {"REVERSE('12345')", "'54321'", "54321", "Numeric string reversal"},
                {"REVERSE('racecar')", "'racecar'", "racecar", "Palindrome stays same"},
                {"REVERSE('A')", "'A'", "A", "Single character"},
                {"REVERSE('caf\xC3\xA9')",
                 "'\xC3\xA9"
                 "fac'",
                 "\xC3\xA9"
                 "fac",
                 "Non-ASCII reversal"},
                {"REVERSE('')", "''", "(empty)", "Empty string"},
                {"REVERSE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}));
}

}  // namespace lumora::translator::functions
