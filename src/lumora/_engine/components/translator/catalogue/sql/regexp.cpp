// The regular-expression chapter's tree builders (the records are data:
// catalogue/data/regexp.json): substring and whole-string tests, the first or every
// match (or one capture group of it), splitting at the matches and replacing the first or
// every match. Patterns, group numbers and replacements may be any expression; each target
// reads the pattern with its own regular-expression engine.
//
// The trees guard both boolean tests so that a NULL haystack or pattern gives NULL on every
// target, and an extraction that finds nothing gives the empty text on Trino and DataFusion
// as it does on DuckDB.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using T = DataTypeEnum;

// --- trees ---------------------------------------------------------------------------------

// The pattern anchored as a whole: ^(?:pattern)$, so that an alternation inside it must
// match the entire text.
SqlglotNode wrap_full_pattern(SqlglotNode pattern) {
  return Node::make(
      Kind::Concat,
      {{Key::expressions, sqltree::NodeList{sqltree::string_literal("^(?:"), std::move(pattern),
                                            sqltree::string_literal(")$")}}});
}

// A DataFusion regexp_match result (a list of captures, NULL without a match) as a test.
SqlglotNode match_is_not_null(SqlglotNode match) {
  return sqltree::not_(sqltree::is_null(std::move(match)));
}

// NULL when the haystack or the pattern is NULL, else the result.
SqlglotNode null_guard(const SqlglotNode& expr, const SqlglotNode& pattern, SqlglotNode result) {
  return sqltree::case_(
      {{sqltree::or_({sqltree::is_null(expr), sqltree::is_null(pattern)}), sqltree::null()}},
      std::move(result));
}

// NULL for a NULL haystack, else the extraction with "" when nothing matched.
SqlglotNode empty_when_unmatched(const SqlglotNode& expr, SqlglotNode extraction) {
  return sqltree::case_(
      {{sqltree::is_null(expr), sqltree::null()}},
      Node::make(Kind::Coalesce,
                 {{Key::this_, std::move(extraction)},
                  {Key::expressions, sqltree::NodeList{sqltree::string_literal("")}}}));
}

// The dialect's substring test of expr against pattern.
SqlglotNode regex_test(const SqlgBuild& b, const SqlglotNode& expr, const SqlglotNode& pattern) {
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION:
      return match_is_not_null(sqlg::sqlg_func("regexp_match", {expr, pattern}));
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("regexp_contains", {expr, pattern});
    default:
      return Node::make(Kind::RegexpLike, {{Key::this_, expr}, {Key::expression, pattern}});
  }
}

// A replacement in DuckDB's spelling (\N the group N, \\ a backslash, every other
// character itself) in Trino's: $N the group N, a backslash before a character makes it
// itself. A digit right after a group is escaped, so that \12 stays group 1 then a 2.
std::string trino_replacement(const std::string& text) {
  std::string out;
  bool after_group = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      c = text[++i];
      if (c >= '0' && c <= '9') {
        out += '$';
        out += c;
        after_group = true;
        continue;
      }
    }
    if (c == '\\' || c == '$' || (after_group && c >= '0' && c <= '9')) out += '\\';
    out += c;
    after_group = after_group && c >= '0' && c <= '9';
  }
  return out;
}

}  // namespace

SqlglotNode sqlg_regex_contains(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  return null_guard(expr, pattern, regex_test(b, expr, pattern));
}

SqlglotNode sqlg_regex_match(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  SqlglotNode full = pattern;
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::TRINO:
    case LanguageEnum::BIGQUERY:
    case LanguageEnum::DATAFUSION:
      full = wrap_full_pattern(pattern);
      break;
    default:
      break;
  }
  return null_guard(expr, pattern, regex_test(b, expr, full));
}

SqlglotNode regex_node(Kind kind, SqlglotNode expr, SqlglotNode pattern,
                       SqlglotNode group = nullptr) {
  SqlglotNode n =
      Node::make(kind, {{Key::this_, std::move(expr)}, {Key::expression, std::move(pattern)}});
  if (group) n->put(Key::group, std::move(group));
  return n;
}

// The lowered group argument, none when the call has none. DuckDB takes the group only as
// an INTEGER constant: a group that is not a literal (the type check lets only a constant
// through) is written out in place, never as a column of the stage, and cast to INTEGER.
SqlglotNode group_of(const SqlgBuild& b) {
  const dm::ExprPtr group = b.p("group_num");
  if (!b.ne(group)) return nullptr;
  if (b.ctx.base_language != LanguageEnum::DUCKDB || group->is_literal()) return b.recurse(group);
  return sqltree::cast(b.recurse_constant(group), "INTEGER");
}

SqlglotNode sqlg_regex_extract_first(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION: {
      // regexp_match gives the list of captures. A literal group g is the element index
      // g - 1 (the renderer writes it in DataFusion's one-based offset); a computed group is
      // already the one-based position, so the bracket is marked as one-based.
      SqlglotNode group = group_of(b);
      if (!group) group = sqltree::number_literal(1);
      SqlglotNode match = sqlg::sqlg_func("regexp_match", {expr, pattern});
      SqlglotNode extraction;
      if (group->is_number()) {
        const long long g = std::strtoll(group->name().c_str(), nullptr, 10);
        extraction = sqltree::bracket(std::move(match),
                                      {sqltree::number_literal(static_cast<std::int64_t>(g - 1))});
      } else {
        extraction = sqltree::bracket(std::move(match), {std::move(group)});
        extraction->put(Key::offset, sqltree::number_literal(1));
      }
      return empty_when_unmatched(expr, std::move(extraction));
    }
    case LanguageEnum::BIGQUERY:
      return regex_node(Kind::RegexpExtract, expr, pattern);
    default: {
      SqlglotNode n = regex_node(Kind::RegexpExtract, expr, pattern, group_of(b));
      if (b.ctx.base_language == LanguageEnum::TRINO)
        return empty_when_unmatched(expr, std::move(n));
      return n;
    }
  }
}

SqlglotNode sqlg_regex_extract_all(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION:
      b.raise_user_exception("REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT",
                             "REGEX_EXTRACT_ALL() is not available on DataFusion; got DATAFUSION "
                             "when defining " +
                                 b.defining_feature_label() + ".");
    case LanguageEnum::BIGQUERY:
      return regex_node(Kind::RegexpExtractAll, expr, pattern);
    default:
      return regex_node(Kind::RegexpExtractAll, expr, pattern, group_of(b));
  }
}

SqlglotNode sqlg_regex_split(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION:
      b.raise_user_exception("REGEX-SPLIT-NOT-SUPPORTED-DIALECT",
                             "REGEX_SPLIT() is not available on DataFusion; got DATAFUSION when "
                             "defining " +
                                 b.defining_feature_label() + ".");
    case LanguageEnum::BIGQUERY:
      b.raise_user_exception("REGEX-SPLIT-NOT-SUPPORTED-DIALECT",
                             "REGEX_SPLIT() is not available for SQL dialect BIGQUERY when "
                             "defining " +
                                 b.defining_feature_label() + ".");
    default:
      return regex_node(Kind::RegexpSplit, expr, pattern);
  }
}

// DuckDB and DataFusion replace the first match unless the flag 'g' asks for every match.
// Trino and BigQuery always replace every match, so the first-match entry is refused there
// rather than answered with every match replaced.
SqlglotNode sqlg_regex_replace(const SqlgBuild& b, bool replace_all) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  SqlglotNode replacement = b.recurse(b.p("replacement"));
  // Trino reads group references as $N; a written replacement is spelled for it.
  if (const dm::ExprPtr& written = b.p("replacement"); b.ctx.base_language == LanguageEnum::TRINO &&
                                                       written->is_literal() &&
                                                       written->get_value().is_str()) {
    replacement = sqltree::string_literal(trino_replacement(written->get_value_str()));
  }
  if (!replace_all && (b.ctx.base_language == LanguageEnum::TRINO ||
                       b.ctx.base_language == LanguageEnum::BIGQUERY)) {
    b.raise_user_exception("REGEX-REPLACE-FIRST-NOT-SUPPORTED-DIALECT",
                           std::string("REGEX_REPLACE_FIRST() is not available for SQL dialect ") +
                               (b.ctx.base_language == LanguageEnum::TRINO ? "TRINO" : "BIGQUERY") +
                               ", whose REGEXP_REPLACE replaces every match, when defining " +
                               b.defining_feature_label() + ".");
  }
  SqlglotNode n = Node::make(Kind::RegexpReplace, {{Key::this_, std::move(expr)},
                                                   {Key::expression, std::move(pattern)},
                                                   {Key::replacement, std::move(replacement)}});
  const LanguageEnum lang = b.ctx.base_language;
  if (replace_all && (lang == LanguageEnum::DUCKDB || lang == LanguageEnum::DATAFUSION)) {
    n->put(Key::modifiers, sqltree::string_literal("g"));
  }
  return n;
}

}  // namespace lumora::translator::functions
