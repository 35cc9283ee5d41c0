// Loose matching and validation: HAMMING_DISTANCE, LEVENSHTEIN_DISTANCE, SOUNDEX,
// WORD_STEM and LUHN_CHECK. SOUNDEX, WORD_STEM and LUHN_CHECK exist on Trino alone; for
// LUHN_CHECK every character that is not an ASCII digit is removed before the check, so
// separators such as spaces and hyphens do not count.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_hamming_distance(const sqlg::SqlgBuild& b) {
  NodePtr first = arg(b, "expr1");
  NodePtr second = arg(b, "expr2");
  return sqltree::func(on(b, LanguageEnum::DUCKDB) ? "hamming" : "hamming_distance",
                       {first, second});
}

NodePtr sqlg_levenshtein_distance(const sqlg::SqlgBuild& b) {
  NodePtr first = arg(b, "expr1");
  NodePtr second = arg(b, "expr2");
  if (on(b, LanguageEnum::BIGQUERY)) return sqltree::func("EDIT_DISTANCE", {first, second});
  return node(Kind::Levenshtein,
              {{sqltree::Key::this_, first}, {sqltree::Key::expression, second}});
}

NodePtr sqlg_soundex(const sqlg::SqlgBuild& b) {
  if (!on(b, LanguageEnum::TRINO))
    refuse_dialect(b, "SOUNDEX-NOT-SUPPORTED-DIALECT",
                   "SOUNDEX() is not available for SQL dialect ");
  // Written as a plain call: Trino's SOUNDEX takes the text alone.
  return sqltree::anonymous("SOUNDEX", {arg(b, "expr")});
}

NodePtr sqlg_word_stem(const sqlg::SqlgBuild& b) {
  if (!on(b, LanguageEnum::TRINO))
    refuse_dialect(b, "WORD-STEM-NOT-SUPPORTED-DIALECT",
                   "WORD_STEM() is not available for SQL dialect ");
  sqltree::NodeList args{arg(b, "expr")};
  const sqlg::ExprPtr lang = b.p("lang");
  if (b.ne(lang)) args.push_back(b.recurse(lang));
  return sqltree::func("word_stem", std::move(args));
}

NodePtr sqlg_luhn_check(const sqlg::SqlgBuild& b) {
  NodePtr digits = arg(b, "expr");
  if (on(b, LanguageEnum::TRINO)) {
    digits = node(Kind::RegexpReplace, {{sqltree::Key::this_, digits},
                                        {sqltree::Key::expression, str("[^0-9]")},
                                        {sqltree::Key::replacement, str("")}});
  }
  return sqltree::func("luhn_check", {digits});
}

namespace {

dm::FunctionConfig distance_function(std::string name, dm::FunctionTemplates templates,
                                     dm::SqlglotBuilder builder, std::string description,
                                     std::string result, std::string note_text,
                                     dm::ExampleList list) {
  return function(std::move(name), FunctionCategoryEnum::STRING_DISTANCE, {"expr1", "expr2"},
                  std::move(templates), std::move(builder),
                  {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::BIGINT}},
                  doc(std::move(description), 100,
                      {dm::DocParam{"string1", "VARCHAR", "First string to compare"},
                       dm::DocParam{"string2", "VARCHAR", "Second string to compare"}},
                      dm::DocReturn{"BIGINT", std::move(result)}, std::move(note_text)),
                  std::move(list));
}

std::string two_args(std::string_view name) {
  return std::string(name) + "({{ tplexpr(p('expr1')) }}, {{ tplexpr(p('expr2')) }})";
}

const char* const kNullArgument =
    "- If either argument is NULL, the result is NULL (use `NULL(VARCHAR)`; bare `NULL` fails "
    "inference)";

}  // namespace

dm::FunctionConfig hamming_distance_function() {
  return distance_function(
      "HAMMING_DISTANCE",
      dm::FunctionTemplates{{LanguageEnum::SQL, two_args("HAMMING_DISTANCE")},
                            {LanguageEnum::DUCKDB, two_args("HAMMING")}},
      &sqlg_hamming_distance, "Returns the Hamming distance between two strings of equal length.",
      "Number of positions at which the corresponding characters differ",
      notes({"- Both strings must be of equal length", kNullArgument,
             "- If lengths differ, the call fails with an error\xE2\x80\x94strings are not "
             "silently truncated or padded",
             "- Case-sensitive comparison", "- Returns the count of differing positions",
             "- Useful for comparing binary strings or DNA sequences"}),
      examples(DataTypeEnum::BIGINT,
               {{"HAMMING_DISTANCE('karolin', 'kathrin')", "3", "3", "3 characters differ"},
                {"HAMMING_DISTANCE('karolin', 'kerstin')", "3", "3", "3 characters differ"},
                {"HAMMING_DISTANCE('1011101', '1001001')", "2", "2", "2 bits differ"},
                {"HAMMING_DISTANCE('ABC', 'ABC')", "0", "0", "Identical strings"},
                {"HAMMING_DISTANCE('abc', 'ABC')", "3", "3", "Case-sensitive"}}));
}

dm::FunctionConfig levenshtein_distance_function() {
  return distance_function(
      "LEVENSHTEIN_DISTANCE",
      dm::FunctionTemplates{{LanguageEnum::SQL, two_args("LEVENSHTEIN_DISTANCE")},
                            {LanguageEnum::DUCKDB, two_args("LEVENSHTEIN")},
                            {LanguageEnum::BIGQUERY, two_args("EDIT_DISTANCE")},
                            {LanguageEnum::DATAFUSION, two_args("LEVENSHTEIN")}},
      &sqlg_levenshtein_distance, "Returns the Levenshtein (edit) distance between two strings.",
      "Minimum number of single-character edits (insertions, deletions, substitutions) required "
      "to change one string into the other",
      notes({"- Also known as edit distance", "- Case-sensitive comparison",
             "- Unlike Hamming distance, strings can be different lengths (including empty "
             "strings)",
             kNullArgument, "- Useful for fuzzy string matching and spell checking"}),
      examples(
          DataTypeEnum::BIGINT,
          {{"LEVENSHTEIN_DISTANCE('kitten', 'sitting')", "3", "3", "k->s, e->i, +g"},
           {"LEVENSHTEIN_DISTANCE('saturday', 'sunday')", "3", "3", "Complex transformation"},
           {"LEVENSHTEIN_DISTANCE('ABC', 'ABC')", "0", "0", "Identical strings"},
           {"LEVENSHTEIN_DISTANCE('abc', 'ABC')", "3", "3", "Case-sensitive"},
           {"LEVENSHTEIN_DISTANCE('', 'hello')", "5", "5",
            "From empty string, insert five characters"},
           {"LEVENSHTEIN_DISTANCE(NULL(VARCHAR), 'a')", "NULL", nullptr, "NULL yields NULL"}}));
}

dm::FunctionConfig soundex_function() {
  dm::FunctionConfig fn = function(
      "SOUNDEX", FunctionCategoryEnum::STRING_PHONETIC, {"expr"},
      dm::FunctionTemplates{{LanguageEnum::DUCKDB, std::monostate{}},
                            {LanguageEnum::TRINO, std::string("SOUNDEX({{ tplexpr(p('expr')) }})")},
                            {LanguageEnum::BIGQUERY, std::monostate{}},
                            {LanguageEnum::DATAFUSION, std::monostate{}}},
      &sqlg_soundex, {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR}},
      doc("Returns a four-character Soundex code representing the phonetic sound of a string.", 100,
          {dm::DocParam{"string", "VARCHAR", "String to convert to Soundex code"}},
          dm::DocReturn{"VARCHAR", "Four-character Soundex code representing the phonetic sound"},
          notes({"- Used for fuzzy string matching based on pronunciation",
                 "- Words that sound similar have the same Soundex code",
                 "- Result is always a letter followed by three digits",
                 "- Useful for matching names despite spelling variations"})),
      examples(DataTypeEnum::VARCHAR,
               {{"SOUNDEX('Smith')", "'S530'", "S530", "Common surname"},
                {"SOUNDEX('Smythe')", "'S530'", "S530", "Similar sound to Smith"},
                {"SOUNDEX('Johnson')", "'J525'", "J525", "Another surname"},
                {"SOUNDEX('Jonson')", "'J525'", "J525", "Similar to Johnson"},
                {"SOUNDEX('Williams')", "'W452'", "W452", "Different pattern"},
                {"SOUNDEX('Robert')", "'R163'", "R163", "First name example"}}));
  fn.allowlist = dm::DialectTokens{LanguageEnum::TRINO};
  return fn;
}

dm::FunctionConfig word_stem_function() {
  dm::FunctionConfig fn = function(
      "WORD_STEM", FunctionCategoryEnum::STRING_PHONETIC, {"expr", "lang"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL, std::string("WORD_STEM({{ tplexpr(p('expr')) }}{% if ne(p('lang')) "
                                          "%}, {{ tplexpr(p('lang')) }}{% endif %})")}},
      &sqlg_word_stem,
      {{DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR, DataTypeEnum::VARCHAR},
       {DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY, DataTypeEnum::VARCHAR}},
      doc("Returns the stem (root form) of a word using language-specific stemming rules.",
          std::nullopt,
          {dm::DocParam{"word", "VARCHAR", "Word to stem"},
           optional_param("language", "VARCHAR",
                          "Language code for stemming rules (optional, defaults to 'en')")},
          dm::DocReturn{"VARCHAR", "Stemmed (root) form of the word"},
          notes({"- Uses Porter stemming algorithm",
                 "- Reduces words to their root form (e.g., 'running' \xE2\x86\x92 'run')",
                 "- Language-specific rules applied",
                 "- Not all word forms stem perfectly (e.g., 'runner' may not stem)"})),
      examples(DataTypeEnum::VARCHAR,
               {{"WORD_STEM('running')", "'run'", "run", "Stem running to run"},
                {"WORD_STEM('runs')", "'run'", "run", "Stem runs to run"},
                {"WORD_STEM('runner')", "'runner'", "runner", "May not stem all forms"},
                {"WORD_STEM('happiness')", "'happi'", "happi", "Stem happiness"},
                {"WORD_STEM('cats')", "'cat'", "cat", "Plural to singular"},
                {"WORD_STEM('running', 'en')", "'run'", "run", "English stemming"}}));
  fn.allowlist = dm::DialectTokens{LanguageEnum::TRINO};
  return fn;
}

dm::FunctionConfig lhun_check_function() {
  dm::FunctionConfig fn = function(
      "LUHN_CHECK", FunctionCategoryEnum::STRING_VALIDATION_STRING, {"expr"},
      dm::FunctionTemplates{
          {LanguageEnum::SQL, std::string("LUHN_CHECK({{ tplexpr(p('expr')) }})")},
          {LanguageEnum::TRINO,
           std::string("LUHN_CHECK(REGEXP_REPLACE({{ tplexpr(p('expr')) }}, '[^0-9]', ''))")}},
      &sqlg_luhn_check, {{DataTypeEnum::VARCHAR, DataTypeEnum::BOOLEAN}},
      doc("Returns TRUE if a string passes the Luhn algorithm (modulus 10 checksum).", 100,
          {dm::DocParam{"string", "VARCHAR", "String of digits to validate"}},
          dm::DocReturn{"BOOLEAN", "TRUE if the string passes the Luhn check, FALSE otherwise"},
          notes({"- Commonly used for validating credit card numbers",
                 "- Non-digit characters (spaces, hyphens) are typically ignored",
                 "- Also known as mod 10 algorithm", "- Returns FALSE for invalid input"})),
      examples(DataTypeEnum::BOOLEAN,
               {{"LUHN_CHECK('4532015112830366')", "TRUE", "true", "Valid Visa card number"},
                {"LUHN_CHECK('6011514433546201')", "TRUE", "true", "Valid Discover card"},
                {"LUHN_CHECK('1234567890123456')", "FALSE", "false", "Invalid card number"},
                {"LUHN_CHECK('79927398713')", "TRUE", "true", "Valid Luhn number"},
                {"LUHN_CHECK('79927398710')", "FALSE", "false", "Invalid Luhn number"},
                {"LUHN_CHECK('4532-0151-1283-0366')", "TRUE", "true", "Valid with separators"}}));
  fn.allowlist = dm::DialectTokens{LanguageEnum::TRINO};
  return fn;
}

}  // namespace lumora::translator::functions
