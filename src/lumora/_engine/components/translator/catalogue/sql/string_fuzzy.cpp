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

}  // namespace lumora::translator::functions
