// Character codes (CHR, CODEPOINT) and replacement (REPLACE, TRANSLATE). DuckDB's CHR takes
// an INTEGER; DuckDB and DataFusion answer CODEPOINT with ASCII, which gives the full code
// point of the first character. TRANSLATE is written as TRANSLATE on every dialect but
// DataFusion, where the catalogue denies it.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_chr(const sqlg::SqlgBuild& b) {
  NodePtr code = arg(b, "expr");
  if (on(b, LanguageEnum::DUCKDB)) code = sqlg_duckdb_int(code);
  return unary_fn(Kind::Chr, code);
}

NodePtr sqlg_codepoint(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  if (on(b, LanguageEnum::DUCKDB) || on(b, LanguageEnum::DATAFUSION))
    return unary_fn(Kind::Ascii, text);
  if (on(b, LanguageEnum::TRINO)) {
    NodePtr first = node(Kind::Substring, {{sqltree::Key::this_, text},
                                           {sqltree::Key::start, num(1)},
                                           {sqltree::Key::length, num(1)}});
    return sqltree::func("codepoint", {sqltree::cast(first, "VARCHAR(1)", "trino")});
  }
  return sqltree::func("codepoint", {text});
}

NodePtr sqlg_replace(const sqlg::SqlgBuild& b) {
  NodePtr out = node(Kind::Replace, {{sqltree::Key::this_, arg(b, "expr")},
                                     {sqltree::Key::expression, arg(b, "search")}});
  const sqlg::ExprPtr replacement = b.p("replace");
  if (b.ne(replacement)) {
    out->set(sqltree::Key::replacement, b.recurse(replacement));
  } else if (on(b, LanguageEnum::DUCKDB) || on(b, LanguageEnum::DATAFUSION)) {
    out->set(sqltree::Key::replacement, str(""));
  }
  return out;
}

NodePtr sqlg_translate(const sqlg::SqlgBuild& b) {
  if (on(b, LanguageEnum::DATAFUSION))
    refuse_dialect(b, "TRANSLATE-NOT-SUPPORTED-DIALECT",
                   "TRANSLATE() is not available on DataFusion; got ");
  NodePtr text = arg(b, "expr");
  NodePtr from = arg(b, "from");
  NodePtr to = arg(b, "to");
  return sqltree::func("translate", {text, from, to});
}

dm::FunctionConfig chr_function() {
  return function(
      "CHR", FunctionCategoryEnum::STRING_CHARACTER, {"expr"},
      dm::FunctionTemplates{
          {LanguageEnum::DUCKDB,
           std::string("CHR(CAST({{ tplexpr(p('expr')) }} AS {{ get_data_type_string('INT', "
                       "language) }}))")},
          {LanguageEnum::SQL, std::string("CHR({{ tplexpr(p('expr')) }})")}},
      &sqlg_chr, {{DataTypeEnum::BIGINT, DataTypeEnum::VARCHAR}},
      doc("Returns the character corresponding to the given Unicode code point.", 200,
          {dm::DocParam{"code_point", "BIGINT", "A BIGINT representing the Unicode code point"}},
          dm::DocReturn{"VARCHAR", "The character corresponding to the code point"},
          notes({"- Valid code points range from 0 to 1114111 (0x10FFFF)",
                 "- Returns NULL if the input is NULL (in Omrel use `NULL(BIGINT)`; bare `NULL` "
                 "is untyped and fails inference)",
                 "- Invalid code points are rejected with an error",
                 "- This is the inverse operation of CODEPOINT"})),
      examples(DataTypeEnum::VARCHAR,
               {{"CHR(65)", "'A'", "A", "ASCII character 'A'"},
                {"CHR(97)", "'a'", "a", "ASCII character 'a'"},
                {"CHR(48)", "'0'", "0", "ASCII character '0'"},
                {"CHR(8364)", "'\xE2\x82\xAC'", "\xE2\x82\xAC", "Euro symbol"},
                {"CHR(128512)", "'\xF0\x9F\x98\x80'", "\xF0\x9F\x98\x80", "Emoji character"},
                {"CHR(NULL(BIGINT))", "NULL", nullptr, "NULL code point yields NULL"}}));
}

dm::FunctionConfig codepoint_function() {
  const std::string ascii = "ASCII({{ tplexpr(p('expr')) }})";
  return function(
      "CODEPOINT", FunctionCategoryEnum::STRING_CHARACTER, {"expr"},
      dm::FunctionTemplates{{LanguageEnum::SQL, std::string("CODEPOINT({{ tplexpr(p('expr')) }})")},
                            {LanguageEnum::DUCKDB, ascii},
                            {LanguageEnum::DATAFUSION, ascii}},
      &sqlg_codepoint, {{DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT}},
      doc("Returns the Unicode code point of the first character in a string.", 300,
          {dm::DocParam{"string", "VARCHAR",
                        "A VARCHAR input containing the character to convert"}},
          dm::DocReturn{"BIGINT", "The Unicode code point of the first character"},
          notes({"- Only the first character of the input string is considered",
                 "- For multi-byte Unicode characters, returns the full Unicode code point of "
                 "that character",
                 "- Returns NULL if the input is NULL (use `NULL(VARCHAR)`; bare `NULL` is "
                 "untyped and fails inference)",
                 "- Returns 0 for empty strings", "- This is the inverse operation of CHR"})),
      examples(
          DataTypeEnum::BIGINT,
          {{"CODEPOINT('A')", "65", "65", "ASCII value of 'A'"},
           {"CODEPOINT('a')", "97", "97", "ASCII value of 'a'"},
           {"CODEPOINT('0')", "48", "48", "ASCII value of '0'"},
           {"CODEPOINT('ABC')", "65", "65", "Only first character is considered"},
           {"CODEPOINT('\xE2\x82\xAC')", "8364", "8364", "Unicode code point for Euro symbol"},
           {"CODEPOINT('\xF0\x9F\x98\x80')", "128512", "128512", "Unicode code point for emoji"},
           {"CODEPOINT(NULL(VARCHAR))", "NULL", nullptr, "NULL string yields NULL"}}));
}

dm::FunctionConfig replace_function() {
  const std::string two_or_three =
      "REPLACE({{ tplexpr(p('expr')) }}, {{ tplexpr(p('search')) }}, {% if ne(p('replace')) %}"
      "{{ tplexpr(p('replace')) }}{% else %}''{% endif %})";
  return function(
      "REPLACE", FunctionCategoryEnum::STRING_TRANSFORMATION_STRING, {"expr", "search", "replace"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL,
           std::string("REPLACE({{ tplexpr(p('expr')) }}, {{ tplexpr(p('search')) }}{% if "
                       "ne(p('replace')) %}, {{ tplexpr(p('replace')) }}{% endif %})")},
          {LanguageEnum::DUCKDB, two_or_three},
          {LanguageEnum::DATAFUSION, two_or_three}},
      &sqlg_replace,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR},
       {DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY, DataTypeEnum::VARCHAR}},
      doc("Returns the string with all occurrences of a substring replaced with another "
          "substring.",
          200,
          {dm::DocParam{"string", "VARCHAR", "String to search in"},
           dm::DocParam{"search", "VARCHAR", "Substring to find"},
           optional_param("replacement", "VARCHAR",
                          "String to replace with (optional, defaults to empty string)")},
          dm::DocReturn{"VARCHAR", "String with all occurrences replaced"},
          notes({"- Replaces ALL occurrences, not just the first", "- Case-sensitive search",
                 "- If replacement is omitted, removes the search string",
                 "- If search string is not found, returns original string unchanged",
                 "- If any argument is NULL the result is NULL (use `NULL(VARCHAR)`; bare `NULL` "
                 "fails inference)"})),
      examples(DataTypeEnum::VARCHAR,
               {{"REPLACE('Hello World', 'o', 'X')", "'HellX WXrld'", "HellX WXrld",
                 "Replace all 'o' with 'X'"},
                {"REPLACE('foo bar foo', 'foo', 'baz')", "'baz bar baz'", "baz bar baz",
                 "Replace all occurrences"},
                {"REPLACE('foo-bar-baz', '-', '_')", "'foo_bar_baz'", "foo_bar_baz",
                 "Replace dashes with underscores"},
                {"REPLACE('foo-bar-baz', '-')", "'foobarbaz'", "foobarbaz",
                 "Remove dashes (omit replacement)"},
                {"REPLACE('ABCABC', 'ABC', 'X')", "'XX'", "XX", "Multiple replacements"},
                {"REPLACE('Hello', 'xyz', 'abc')", "'Hello'", "Hello", "No match, no change"},
                {"REPLACE(NULL(VARCHAR), 'a', 'b')", "NULL", nullptr, "NULL yields NULL"}}));
}

dm::FunctionConfig translate_function() {
  const std::string call =
      "TRANSLATE({{ tplexpr(p('expr')) }}, {{ tplexpr(p('from')) }}, {{ tplexpr(p('to')) }})";
  dm::FunctionConfig fn = function(
      "TRANSLATE", FunctionCategoryEnum::STRING_TRANSFORMATION_STRING, {"expr", "from", "to"},
      dm::FunctionTemplates{{LanguageEnum::DUCKDB, call},
                            {LanguageEnum::TRINO, call},
                            {LanguageEnum::BIGQUERY, call}},
      &sqlg_translate,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR,
        DataTypeEnum::VARCHAR}},
      doc("Returns a string with character-level replacements applied based on "
          "character-to-character mappings.",
          300,
          {dm::DocParam{"string", "VARCHAR", "String to transform"},
           dm::DocParam{"from_chars", "VARCHAR", "Characters to replace"},
           dm::DocParam{"to_chars", "VARCHAR",
                        "Characters to replace with (parallel mapping to from_chars)"}},
          dm::DocReturn{"VARCHAR", "String with character-level replacements applied"},
          notes({"- Character-by-character replacement (not whole substrings)",
                 "- Each character in `from_chars` maps to the character at the same index in "
                 "`to_chars`",
                 "- If `to_chars` is shorter than `from_chars`, the extra source characters are "
                 "removed from the result",
                 "- If any argument is NULL the result is NULL (use `NULL(VARCHAR)`; bare `NULL` "
                 "fails inference)"})),
      examples(
          DataTypeEnum::VARCHAR,
          {{"TRANSLATE('12345', '123', 'ABC')", "'ABC45'", "ABC45", "Replace digits with letters"},
           {"TRANSLATE('Hello World', 'ol', 'OL')", "'HeLLO WOrLd'", "HeLLO WOrLd",
            "Case change for specific chars"},
           {"TRANSLATE('AABBCC', 'ABC', 'XYZ')", "'XXYYZZ'", "XXYYZZ", "Multiple replacements"},
           {"TRANSLATE('123-45-6789', '-', '.')", "'123.45.6789'", "123.45.6789",
            "Replace dashes with dots"},
           {"TRANSLATE('test', 'abcd', 'ABCD')", "'test'", "test", "No matching characters"},
           {"TRANSLATE(NULL(VARCHAR), 'a', 'b')", "NULL", nullptr, "NULL yields NULL"}}));
  fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  return fn;
}

}  // namespace lumora::translator::functions
