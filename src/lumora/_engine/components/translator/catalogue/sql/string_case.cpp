// LENGTH (with LEN and SIZE) and the case mappings LOWER, UPPER and TITLE (with INITCAP).
// DuckDB has no INITCAP: TITLE is emulated there by splitting the trimmed text on runs of
// whitespace, capitalising each word and joining the words with one space.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_length(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Length, arg(b, "expr")); }
NodePtr sqlg_lower(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Lower, arg(b, "expr")); }
NodePtr sqlg_upper(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Upper, arg(b, "expr")); }

// Trino has no INITCAP: the trimmed text is split on runs of whitespace, each word
// capitalised and the words joined with one space (NULL stays NULL, '' stays '').
constexpr const char* kTitleTrino =
    "array_join(transform(regexp_split(trim({{ tplexpr(p('expr')) }}), '\\s+'), "
    "w -> upper(substr(w, 1, 1)) || lower(substr(w, 2))), ' ')";

NodePtr title_trino(NodePtr input) {
  NodePtr word = sqltree::to_identifier("w");
  NodePtr capitalised = sqltree::anonymous(
      "concat",
      {sqltree::anonymous("upper", {sqltree::anonymous("substr", {word, num(1), num(1)})}),
       sqltree::anonymous("lower", {sqltree::anonymous("substr", {word, num(2)})})});
  NodePtr words =
      sqltree::anonymous("regexp_split", {sqltree::anonymous("trim", {input}), str("\\s+")});
  NodePtr lambda = node(Kind::Lambda, {{sqltree::Key::this_, capitalised},
                                       {sqltree::Key::expressions, sqltree::NodeList{word}}});
  return sqltree::anonymous("array_join",
                            {sqltree::anonymous("transform", {words, lambda}), str(" ")});
}

NodePtr sqlg_title(const sqlg::SqlgBuild& b) {
  NodePtr input = arg(b, "expr");
  if (on(b, LanguageEnum::TRINO)) return title_trino(input);
  if (!on(b, LanguageEnum::DUCKDB)) return unary_fn(Kind::Initcap, input);
  NodePtr text = sqltree::cast(input, "VARCHAR", "duckdb");
  NodePtr trimmed = unary_fn(Kind::Trim, text);
  NodePtr blank = bin(Kind::EQ, unary_fn(Kind::Length, trimmed), num(0));
  NodePtr word = sqltree::to_identifier("w");
  NodePtr first = unary_fn(Kind::Upper, node(Kind::Substring, {{sqltree::Key::this_, word},
                                                               {sqltree::Key::start, num(1)},
                                                               {sqltree::Key::length, num(1)}}));
  NodePtr rest =
      unary_fn(Kind::Lower,
               node(Kind::Substring, {{sqltree::Key::this_, word}, {sqltree::Key::start, num(2)}}));
  NodePtr word_rule = sqltree::case_(
      {{bin(Kind::EQ, unary_fn(Kind::Length, word), num(0)), str("")}},
      node(Kind::Concat, {{sqltree::Key::expressions, sqltree::NodeList{first, rest}}}));
  NodePtr words = node(Kind::RegexpSplit,
                       {{sqltree::Key::this_, trimmed}, {sqltree::Key::expression, str("\\s+")}});
  NodePtr mapped =
      node(Kind::Transform,
           {{sqltree::Key::this_, words},
            {sqltree::Key::expression,
             node(Kind::Lambda, {{sqltree::Key::this_, word_rule},
                                 {sqltree::Key::expressions, sqltree::NodeList{word}}})}});
  NodePtr joined = sqltree::func("list_aggr", {mapped, str("string_agg"), str(" ")});
  return sqltree::case_({{null_test(input), sqltree::null()}, {blank, text}},
                        unary_fn(Kind::Trim, joined));
}

namespace {

dm::FunctionConfig case_function(std::string name, const char* sql, dm::SqlglotBuilder builder,
                                 dm::FunctionDoc documentation, dm::ExampleList list) {
  return function(std::move(name), FunctionCategoryEnum::STRING_CASE_CONVERSION, {"expr"},
                  dm::FunctionTemplates{{LanguageEnum::SQL, std::string(sql)}}, std::move(builder),
                  {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR}}, std::move(documentation),
                  std::move(list));
}

const dm::DocParam kCaseParam{"string", "VARCHAR", "Input string to convert"};

}  // namespace

dm::FunctionConfig length_function() {
  dm::FunctionConfig fn = function(
      "LENGTH", FunctionCategoryEnum::STRING_CHARACTER, {"expr"},
      dm::FunctionTemplates{{LanguageEnum::SQL, std::string("LENGTH({{ tplexpr(p('expr')) }})")}},
      &sqlg_length, {{DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT}},
      doc("Returns the number of characters in a string.", 100,
          {dm::DocParam{"string", "VARCHAR", "Input string to measure"}},
          dm::DocReturn{"BIGINT", "Number of characters in the string"},
          notes({"- Counts every character position in the string\xE2\x80\x94letters, digits, "
                 "spaces, symbols, and emoji each add one",
                 "- `LENGTH('')` is 0; if the input is NULL the result is NULL (use "
                 "`NULL(VARCHAR)`; bare `NULL` fails inference)",
                 "- Aliases: `LEN`, `SIZE` (same function)"})),
      examples(DataTypeEnum::BIGINT,
               {{"LENGTH('Hello World')", "11", "11", "Basic string length"},
                {"LENGTH('ABC')", "3", "3", "Short string"},
                {"LENGTH('  spaces  ')", "10", "10", "Spaces are counted"},
                {"LENGTH('\xF0\x9F\x98\x80\xF0\x9F\x98\x81')", "2", "2", "Emoji characters"},
                {"LENGTH('\xE2\x82\xAC"
                 "100')",
                 "4", "4", "Euro symbol counts as 1"},
                {"LEN('test')", "4", "4", "Using alias LEN"},
                {"SIZE('x')", "1", "1", "Using alias SIZE"},
                {"LENGTH(NULL(VARCHAR))", "NULL", nullptr, "NULL string yields NULL"}}));
  fn.aliases = std::vector<std::string>{"LEN", "SIZE"};
  return fn;
}

dm::FunctionConfig lower_function() {
  return case_function(
      "LOWER", "LOWER({{ tplexpr(p('expr')) }})", &sqlg_lower,
      doc("Returns the string with all characters converted to lowercase.", 100, {kCaseParam},
          dm::DocReturn{"VARCHAR", "String with all characters converted to lowercase"},
          notes({"- Letters become lowercase; digits, punctuation, and most symbols stay "
                 "unchanged",
                 "- `LOWER('')` is `''`; if the input is NULL the result is NULL (use "
                 "`NULL(VARCHAR)`; bare `NULL` fails inference)"})),
      examples(
          DataTypeEnum::VARCHAR,
          {{"LOWER('HELLO WORLD')", "'hello world'", "hello world", "All uppercase to lowercase"},
           {"LOWER('Mixed Case String')", "'mixed case string'", "mixed case string",
            "Mixed case to lowercase"},
           {"LOWER('ABC123XYZ')", "'abc123xyz'", "abc123xyz", "Letters and numbers"},
           {"LOWER('CAF\xC3\x89')", "'caf\xC3\xA9'", "caf\xC3\xA9", "Unicode characters"},
           {"LOWER('123!@#')", "'123!@#'", "123!@#", "Numbers and symbols unchanged"},
           {"LOWER(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}));
}

dm::FunctionConfig upper_function() {
  return case_function(
      "UPPER", "UPPER({{ tplexpr(p('expr')) }})", &sqlg_upper,
      doc("Returns the string with all characters converted to uppercase.", 100, {kCaseParam},
          dm::DocReturn{"VARCHAR", "String with all characters converted to uppercase"},
          notes({"- Letters become uppercase; digits, punctuation, and most symbols stay "
                 "unchanged",
                 "- `UPPER('')` is `''`; if the input is NULL the result is NULL (use "
                 "`NULL(VARCHAR)`; bare `NULL` fails inference)"})),
      examples(
          DataTypeEnum::VARCHAR,
          {{"UPPER('hello world')", "'HELLO WORLD'", "HELLO WORLD", "All lowercase to uppercase"},
           {"UPPER('Mixed Case String')", "'MIXED CASE STRING'", "MIXED CASE STRING",
            "Mixed case to uppercase"},
           {"UPPER('abc123xyz')", "'ABC123XYZ'", "ABC123XYZ", "Letters and numbers"},
           {"UPPER('caf\xC3\xA9')", "'CAF\xC3\x89'", "CAF\xC3\x89", "Unicode characters"},
           {"UPPER('123!@#')", "'123!@#'", "123!@#", "Numbers and symbols unchanged"},
           {"UPPER(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}));
}

dm::FunctionConfig title_function() {
  dm::FunctionConfig fn = case_function(
      "TITLE", "INITCAP({{ tplexpr(p('expr')) }})", &sqlg_title,
      doc("Returns the string with the first letter of each whitespace-delimited word in "
          "uppercase and the remaining letters in lowercase.",
          150, {kCaseParam}, dm::DocReturn{"VARCHAR", "Title-cased string"},
          notes({"- Whitespace separates words; leading and trailing whitespace are trimmed "
                 "first, and words in the result are separated by a single space",
                 "- Letters are adjusted per word; digits, punctuation, and symbols other than "
                 "word boundaries typically remain in place",
                 "- `TITLE('')` is `''`; if the input is NULL the result is NULL (use "
                 "`NULL(VARCHAR)`; bare `NULL` fails inference)",
                 "- `INITCAP(...)` is an alias for `TITLE(...)` and behaves the same"})),
      examples(DataTypeEnum::VARCHAR,
               {{"TITLE('hello world')", "'Hello World'", "Hello World", "Two words"},
                {"TITLE('HELLO WORLD')", "'Hello World'", "Hello World", "From all caps"},
                {"INITCAP('mixed CASE text')", "TITLE('mixed CASE text')", "Mixed Case Text",
                 "INITCAP alias matches TITLE"},
                {"TITLE('caf\xC3\xA9 au lait')", "'Caf\xC3\xA9 Au Lait'", "Caf\xC3\xA9 Au Lait",
                 "Accented letters"},
                {"TITLE(NULL(VARCHAR))", "NULL", nullptr, "NULL yields NULL"}}));
  fn.aliases = std::vector<std::string>{"INITCAP"};
  fn.templates.set(LanguageEnum::TRINO, std::string(kTitleTrino));
  fn.templates.set(
      LanguageEnum::DUCKDB,
      std::string(
          "CASE WHEN {{ tplexpr(p('expr')) }} IS NULL THEN NULL WHEN "
          "length(trim(CAST({{ tplexpr(p('expr')) }} AS VARCHAR))) = 0 THEN "
          "CAST({{ tplexpr(p('expr')) }} AS VARCHAR) ELSE "
          "trim(list_aggr(list_transform(regexp_split_to_array(trim(CAST({{ "
          "tplexpr(p('expr')) }} AS VARCHAR)), '\\s+'), w -> CASE WHEN length(w) = 0 THEN '' "
          "ELSE upper(substr(w, 1, 1)) || lower(substr(w, 2)) END), 'string_agg', ' ')) END"));
  return fn;
}

}  // namespace lumora::translator::functions
