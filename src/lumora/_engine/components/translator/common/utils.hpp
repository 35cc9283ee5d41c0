#pragma once
// Translator utilities: writing feature and column names as SQL identifiers of each
// dialect, SQL string-literal bodies, indentation, function-name reduction, signature
// generation and the feature patterns (${name}) that user SQL may hold.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// The debug suffix of generated identifiers, and its switch (off).
inline constexpr std::string_view kDebugIdentifierSuffix = "__x";
inline constexpr bool kDebugIdentifierSuffixEnabled = false;

// The refusal of a KEYSET whose entity argument names no ENTITY feature, which its type
// rule and the keyset binding's rewrite (which reads the entity's name first) give.
inline constexpr std::string_view kKeysetEntityRequired =
    "KEYSET() requires an ENTITY feature as its first argument; define an entity and pass its "
    "feature name.";

// The name between the dialect's identifier quotes, inner quotes escaped: "a""b" for
// DuckDB, Trino, Postgres, DataFusion, SQLite and Snowflake; `a\`b` for BigQuery.
std::string quote_identifier(std::string_view name, shared::LanguageEnum language);

// The SQL text that refers to the column of that name in a query's result (the quoted
// name), and the same text without the quotes.
std::string omrel_identifier_to_flexible_sql(std::string_view name, shared::LanguageEnum language);
std::string omrel_identifier_to_flexible_sql_wo_quotes(std::string_view name,
                                                       shared::LanguageEnum language);
// A generated column name safe in every dialect: letters, digits and "_" kept, every
// other character replaced by "_", and when anything was replaced (or the name is empty
// or starts with a digit) "_" and a hash of the original name appended, so that distinct
// names stay distinct.
std::string clean_identifier(std::string_view name);
// The SQL text of a generated column name: the clean name, quoted.
std::string omrel_identifier_to_clean_sql(std::string_view name, shared::LanguageEnum language);

// A callable applied to the name before it is written (none: the name as given).
using WrapperFunction = std::function<std::string(std::string_view)>;

// The identifier writer of one dialect (`wi`): a name, or a prefix and a name joined,
// written as a quoted identifier; the clean writer (`wi_clean`) writes the clean name.
class IdentifierWriter {
 public:
  IdentifierWriter(shared::LanguageEnum language, bool clean)
      : language_(language), clean_(clean) {}

  std::string operator()(std::string_view name, const WrapperFunction& wrapper_function = {}) const;
  std::string operator()(std::string_view prefix, std::string_view name,
                         const WrapperFunction& wrapper_function = {}) const;

  shared::LanguageEnum language() const noexcept { return language_; }
  bool clean() const noexcept { return clean_; }

 private:
  shared::LanguageEnum language_;
  bool clean_;
};

IdentifierWriter wi_sql_factory(shared::LanguageEnum language);
IdentifierWriter wi_sql_clean_factory(shared::LanguageEnum language);

// The body of a single-quoted string literal of the dialect (without the quotes): a
// quote is doubled; BigQuery escapes backslashes and quotes with a backslash instead.
std::string sql_literal_string(std::string_view value, shared::LanguageEnum language);
// The complete SQL literal of one value for a column of the dialect type:
// CAST('<body>' AS <type>), or CAST(NULL AS <type>) for None; text values are their
// text, other values their Python `str`.
std::string sql_literal(const pycompat::Value& value, std::string_view dialect_type,
                        shared::LanguageEnum language);

// Every non-empty line of the text indented by `level` units of four blanks.
std::string indent(std::string_view text, int level = 1);

// A function name without a leading "AGG_" or "WF_".
std::string strip_leading_agg_or_wf_prefix(std::string_view function_name);
// The SQL name of a window function entry: "DENSE_RANK" for WF_RANK_DENSE, else the name
// without its prefix.
std::string window_base_name(std::string_view function);

// Whether a combination (one input type per parameter, then the result type) is kept.
using SignatureConstraint = std::function<bool(const std::vector<shared::DataTypeEnum>& inputs,
                                               shared::DataTypeEnum output)>;

// The signatures of every combination of the given alternatives: one list of accepted
// types per parameter, then the list of result types, each key the parameter types
// followed by the result type, in the order of the combinations (the first parameter
// varies slowest), without the combinations that `constraint` (when given) refuses. Each
// signature maps to an empty dictionary.
datamodel::FunctionSignatures generate_signatures(
    const std::vector<std::vector<shared::DataTypeEnum>>& alternatives,
    const SignatureConstraint& constraint = {});

// A feature pattern in SQL text: "${" name "}", the name made of letters, digits and
// "_" "." "#" ":" "@" "/" (blanks around it allowed).
struct FeaturePattern {
  std::string feature_name;
  // The whole pattern as written.
  std::string text;
  std::size_t offset = 0;

  friend bool operator==(const FeaturePattern&, const FeaturePattern&) = default;
};
// The patterns of the text, in text order; empty when there is none.
std::vector<FeaturePattern> extract_feature_patterns_in_sql(std::string_view sql);
// The text with each pattern whose name is a key of `feature_values` replaced by that
// key's value; other patterns stay as written.
std::string replace_feature_patterns_in_sql(
    std::string_view sql, const std::vector<std::pair<std::string, std::string>>& feature_values);

// The lower-case SQL-tree dialect name of a language ("duckdb", "bigquery", ...).
std::string dialect_name(shared::LanguageEnum language);

// The search of the translator's short lists of names (options, features bound or removed):
// they are too short to be worth a set.
inline bool contains(const std::vector<std::string>& list, std::string_view item) {
  for (const std::string& held : list) {
    if (pycompat::same_text(held, item)) return true;
  }
  return false;
}

}  // namespace lumora::translator
