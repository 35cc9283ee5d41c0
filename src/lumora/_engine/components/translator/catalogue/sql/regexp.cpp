// The regular-expression chapter's tree builders (the records are data:
// catalogue/data/regexp.json): substring and whole-string tests, the first or every
// match (or one capture group of it), splitting at the matches and replacing the first or
// every match. Patterns, group numbers and replacements may be any expression; each target
// reads the pattern with its own regular-expression engine.
//
// The trees guard both boolean tests so that a NULL haystack or pattern gives NULL on every
// target, and an extraction that finds nothing gives the empty text on Trino and DataFusion
// as it does on DuckDB.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/shared/text.hpp"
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

// NULL where the test holds (a NULL haystack), else the extraction with "" when nothing
// matched.
SqlglotNode empty_when_unmatched(SqlglotNode null_test, SqlglotNode extraction) {
  return sqltree::case_(
      {{std::move(null_test), sqltree::null()}},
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

// The text of a string literal argument, written or named; none for any other argument (a
// NULL literal too). A literal holds its quotes doubled, as the request wrote them: the text
// is the one the database reads, with each quote once, since a pattern or replacement spelled
// from it is quoted again as a literal of its own.
std::optional<std::string> written_text(const SqlgBuild& b, const dm::ExprPtr& arg) {
  const std::optional<pycompat::Value> v = expr_named_literal(arg, b.ctx.local_features);
  if (!v || !v->is_str()) return std::nullopt;
  return shared::text::undouble_single_quotes(v->as_str());
}

// The group number of the call when it is an integer constant, written, named (G := 2) or
// computed from constants (1 + 1).
std::optional<std::int64_t> written_group(const SqlgBuild& b) {
  return inference::constant_int_from_expr(b.p("group_num"), b.ctx.local_features);
}

// The capturing groups of a pattern in RE2's syntax, read without a full parse: escapes,
// \Q...\E quotes and character classes hold no group, (?... opens a non-capturing group
// unless it names one. `out` receives the pattern with every capturing group made
// non-capturing except the group `keep` (none when it is 0). None when the parentheses do
// not balance: the pattern is invalid and the databases refuse it.
struct PatternGroups {
  int count = 0;
  std::string single;  // the pattern with only the group `keep` capturing
};

std::optional<PatternGroups> read_groups(const std::string& pattern, int keep) {
  PatternGroups r;
  int depth = 0;
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < n && pattern[i + 1] == 'Q') {
        const std::size_t end = pattern.find("\\E", i + 2);
        const std::size_t stop = end == std::string::npos ? n : end + 2;
        r.single.append(pattern, i, stop - i);
        i = stop - 1;
        continue;
      }
      r.single.append(pattern, i, std::min<std::size_t>(2, n - i));
      ++i;
      continue;
    }
    if (c == '[') {
      std::size_t j = i + 1;
      if (j < n && pattern[j] == '^') ++j;
      if (j < n && pattern[j] == ']') ++j;
      while (j < n && pattern[j] != ']') {
        if (pattern[j] == '\\') {
          j += 2;
        } else if (pattern[j] == '[' && j + 1 < n && pattern[j + 1] == ':') {
          const std::size_t end = pattern.find(":]", j + 2);
          j = end == std::string::npos ? j + 1 : end + 2;
        } else {
          ++j;
        }
      }
      if (j >= n) return std::nullopt;
      r.single.append(pattern, i, j + 1 - i);
      i = j;
      continue;
    }
    if (c == ')') {
      if (--depth < 0) return std::nullopt;
    } else if (c == '(') {
      ++depth;
      std::size_t body = i + 1;
      bool capturing = true;
      if (body < n && pattern[body] == '?') {
        // (?P<name>...) and (?<name>...) capture; every other (?...) does not.
        std::size_t name = body + 1;
        if (name < n && pattern[name] == 'P') ++name;
        capturing = name < n && pattern[name] == '<' && name + 1 < n && pattern[name + 1] != '=' &&
                    pattern[name + 1] != '!';
        if (capturing) {
          const std::size_t end = pattern.find('>', name);
          if (end == std::string::npos) return std::nullopt;
          body = end + 1;
        }
      }
      if (capturing && ++r.count != keep) {
        r.single += "(?:";
        i = body - 1;
        continue;
      }
    }
    r.single += c;
  }
  if (depth != 0) return std::nullopt;
  if (keep == 0) r.single = "(" + r.single + ")";
  return r;
}

// The pattern held in a feature wrapped whole in a group of its own: '(' || pattern || ')'.
SqlglotNode grouped_pattern(const SqlglotNode& pattern) {
  return Node::make(Kind::Concat,
                    {{Key::expressions, sqltree::NodeList{sqltree::string_literal("("), pattern,
                                                          sqltree::string_literal(")")}}});
}

[[noreturn]] void refuse_pattern(const SqlgBuild& b, const char* function, const char* why) {
  b.raise_user_exception("REGEX-EXTRACT-GROUP-NOT-SUPPORTED-DIALECT",
                         std::string(function) + "() on SQL dialect " +
                             std::string(shared::enum_name(b.ctx.base_language)) + " " + why +
                             ", when defining " + b.defining_feature_label() + ".");
}

// BigQuery's REGEXP_EXTRACT and REGEXP_EXTRACT_ALL give the whole match of a pattern without
// groups, the group of a pattern with one, and fail on more: the pattern is given exactly one
// group, the one asked for (0, the default, the whole match). A written pattern is rewritten
// with its other groups made non-capturing; a pattern held in a feature can only be wrapped
// whole, which is exact for group 0 (a pattern with groups of its own then fails there).
SqlglotNode bigquery_single_group(const SqlgBuild& b, const char* function,
                                  const SqlglotNode& pattern,
                                  const std::optional<std::string>& written_pattern) {
  const dm::ExprPtr group = b.p("group_num");
  int keep = 0;
  if (b.ne(group)) {
    const std::optional<std::int64_t> g = written_group(b);
    if (!g) refuse_pattern(b, function, "takes the group number only as an integer constant");
    if (*g < 0 || *g > 9) refuse_pattern(b, function, "takes a group number from 0 to 9");
    keep = static_cast<int>(*g);
  }
  if (written_pattern) {
    const std::optional<PatternGroups> groups = read_groups(*written_pattern, keep);
    if (!groups) refuse_pattern(b, function, "got a pattern whose parentheses do not balance");
    if (groups->count < keep) refuse_pattern(b, function, "got a group the pattern does not have");
    return sqltree::string_literal(groups->single);
  }
  if (keep != 0)
    refuse_pattern(b, function, "takes a group other than 0 only with a written pattern");
  return grouped_pattern(pattern);
}

// The haystack's NULL test, and the pattern's when it is not written: an extraction that
// falls back to '' must stay NULL where DuckDB's is.
SqlglotNode extraction_null_test(const SqlglotNode& expr, const SqlglotNode& pattern,
                                 bool pattern_written) {
  if (pattern_written) return sqltree::is_null(expr);
  return sqltree::or_({sqltree::is_null(expr), sqltree::is_null(pattern)});
}

// An extraction that is NULL for a NULL haystack (or held pattern) and '' without a match.
// A pattern held in a feature and wrapped in a group of its own is first tested as it is,
// since one that is invalid alone ('a)(b') is valid in the group and would give its match:
// DuckDB's extraction gives '' for such a pattern held in a column, as BigQuery's SAFE. test
// does; DataFusion's test fails on it, which is no row where DuckDB gives ''.
SqlglotNode first_match_or_empty(const SqlgBuild& b, const SqlglotNode& expr,
                                 const SqlglotNode& pattern, bool pattern_written,
                                 SqlglotNode extraction) {
  if (pattern_written) return empty_when_unmatched(sqltree::is_null(expr), std::move(extraction));
  SqlglotNode unmatched =
      b.ctx.base_language == LanguageEnum::BIGQUERY
          ? sqltree::not_(
                Node::make(Kind::Coalesce,
                           {{Key::this_, sqlg::sqlg_func("SAFE.REGEXP_CONTAINS", {expr, pattern})},
                            {Key::expressions, sqltree::NodeList{sqltree::false_()}}}))
          : sqltree::is_null(sqlg::sqlg_func("regexp_match", {expr, pattern}));
  return sqltree::case_(
      {{sqltree::or_({sqltree::is_null(expr), sqltree::is_null(pattern)}), sqltree::null()},
       {std::move(unmatched), sqltree::string_literal("")}},
      Node::make(Kind::Coalesce,
                 {{Key::this_, std::move(extraction)},
                  {Key::expressions, sqltree::NodeList{sqltree::string_literal("")}}}));
}

// DuckDB takes a group from 0 to 9 and fails on any other: a written group outside that range
// is refused on the dialects that would answer it.
void check_group_range(const SqlgBuild& b, const char* function) {
  if (const std::optional<std::int64_t> g = written_group(b); g && (*g < 0 || *g > 9))
    refuse_pattern(b, function, "takes a group number from 0 to 9");
}

// A replacement in DuckDB's spelling in DataFusion's: \N the group N becomes ${N} (a digit
// after it stays a digit) and a $ of the text $$. DataFusion reads every backslash as the start
// of a group, so a replacement that gives a backslash has no spelling there: none.
std::optional<std::string> datafusion_replacement(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9') return std::nullopt;
      out += "${";
      out += text[++i];
      out += '}';
    } else if (c == '$') {
      out += "$$";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

SqlglotNode sqlg_regex_contains(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  return null_guard(expr, pattern, regex_test(b, expr, pattern));
}

// The whole text must match: DuckDB's regexp_full_match; the others test the pattern
// anchored in a group of its own, ^(?:pattern)$. The group can make an invalid pattern valid
// ('a)|(b' becomes ^(?:a)|(b)$, which matches 'a'), so that a written pattern whose
// parentheses do not balance is refused and one held in a feature is first tested as it is,
// which fails on it as DuckDB does (and gives FALSE where it matches nowhere).
SqlglotNode sqlg_regex_match(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return null_guard(expr, pattern, sqlg::sqlg_func("regexp_full_match", {expr, pattern}));
    case LanguageEnum::TRINO:
    case LanguageEnum::BIGQUERY:
    case LanguageEnum::DATAFUSION:
      break;
    default:
      return null_guard(expr, pattern, regex_test(b, expr, pattern));
  }
  SqlglotNode full = regex_test(b, expr, wrap_full_pattern(pattern));
  if (const std::optional<std::string> text = written_text(b, b.p("pattern"))) {
    if (!read_groups(*text, 0))
      b.raise_user_exception("REGEX-PATTERN-UNBALANCED",
                             "REGEX_MATCH() got a pattern whose parentheses do not balance, "
                             "when defining " +
                                 b.defining_feature_label() + ".");
    return null_guard(expr, pattern, std::move(full));
  }
  return null_guard(
      expr, pattern,
      sqltree::case_({{sqltree::not_(regex_test(b, expr, pattern)), sqltree::false_()}},
                     std::move(full)));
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
// through) is written as the integer it folds to, or else out in place, never as a column of
// the stage, and cast to INTEGER.
SqlglotNode group_of(const SqlgBuild& b) {
  const dm::ExprPtr group = b.p("group_num");
  if (!b.ne(group)) return nullptr;
  if (b.ctx.base_language != LanguageEnum::DUCKDB || group->is_literal()) return b.recurse(group);
  if (const std::optional<std::int64_t> g = written_group(b))
    return sqltree::cast(sqltree::number_literal(*g), "INTEGER");
  return sqltree::cast(b.recurse_constant(group), "INTEGER");
}

namespace {

// A group that is not a written integer may be NULL, and the extraction is then NULL: DuckDB
// reads a NULL group as no group and gives '', and the fallback to '' of the other targets
// would give the same.
SqlglotNode null_for_null_group(const SqlgBuild& b, SqlglotNode extraction) {
  const dm::ExprPtr group = b.p("group_num");
  if (!b.ne(group) || literal_int_from_expr(group, false) || written_group(b)) return extraction;
  // A group the request named NULL (G := CAST(NULL AS BIGINT)) is no test.
  if (const std::optional<pycompat::Value> named = expr_named_literal(group, b.ctx.local_features);
      named && named->is_none())
    return sqltree::cast(sqltree::null(), "VARCHAR");
  return sqltree::case_({{sqltree::is_null(group_of(b)), sqltree::null()}}, std::move(extraction));
}

// A written group past the groups of a written pattern: DuckDB and Trino fail on it when a
// match is found, so it is refused whatever the rows hold.
void check_group_in_pattern(const SqlgBuild& b, const char* function,
                            const std::optional<std::string>& text) {
  const std::optional<std::int64_t> g = written_group(b);
  if (!text || !g) return;
  const std::optional<PatternGroups> groups = read_groups(*text, 0);
  if (!groups || *g <= groups->count) return;
  b.raise_user_exception("REGEX-EXTRACT-GROUP-OUT-OF-RANGE",
                         "The group number of " + std::string(function) +
                             "() must not exceed the " + std::to_string(groups->count) +
                             " groups of its pattern when defining " + b.defining_feature_label() +
                             "; got " + std::to_string(*g) + ".");
}

SqlglotNode regex_extract_first(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  // The written pattern, which DuckDB's extraction does not read.
  const std::optional<std::string> text =
      b.ctx.base_language == LanguageEnum::DUCKDB ? std::nullopt : written_text(b, b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION: {
      // regexp_match gives the list of the pattern's groups, or the whole match when it has
      // none: the pattern is wrapped in a group of its own, so that the whole match is the
      // first element and the group g the element g + 1, whatever groups it holds. A literal
      // group g is the element index g (the renderer writes it in DataFusion's one-based
      // offset); a computed group plus one is the one-based position, so the bracket is
      // marked as one-based.
      if (text && !read_groups(*text, 0))
        refuse_pattern(b, "REGEX_EXTRACT_FIRST", "got a pattern whose parentheses do not balance");
      SqlglotNode wrapped =
          text ? sqltree::string_literal("(" + *text + ")") : grouped_pattern(pattern);
      SqlglotNode group = group_of(b);
      if (!group) group = sqltree::number_literal(0);
      SqlglotNode match = sqlg::sqlg_func("regexp_match", {expr, std::move(wrapped)});
      check_group_range(b, "REGEX_EXTRACT_FIRST");
      SqlglotNode extraction;
      if (group->is_number()) {
        const long long g = std::strtoll(group->name().c_str(), nullptr, 10);
        extraction = sqltree::bracket(std::move(match),
                                      {sqltree::number_literal(static_cast<std::int64_t>(g))});
      } else {
        extraction = sqltree::bracket(
            std::move(match),
            {sqltree::binary(Kind::Add, std::move(group), sqltree::number_literal(1))});
        extraction->put(Key::offset, sqltree::number_literal(1));
      }
      return first_match_or_empty(b, expr, pattern, text.has_value(), std::move(extraction));
    }
    case LanguageEnum::BIGQUERY:
      return first_match_or_empty(
          b, expr, pattern, text.has_value(),
          regex_node(Kind::RegexpExtract, expr,
                     bigquery_single_group(b, "REGEX_EXTRACT_FIRST", pattern, text)));
    default: {
      SqlglotNode n = regex_node(Kind::RegexpExtract, expr, pattern, group_of(b));
      if (b.ctx.base_language != LanguageEnum::TRINO) return n;
      check_group_range(b, "REGEX_EXTRACT_FIRST");
      // Trino fails on a group the pattern does not have, where DuckDB gives '': a group past
      // a written pattern's groups is '' (NULL for a NULL haystack), found here for a written
      // group and in the query for a computed one. Trino has no way to count the groups of a
      // pattern held in a feature, so a group other than 0 of one is refused.
      const dm::ExprPtr group = b.p("group_num");
      if (!text && b.ne(group) &&
          !(group->is_literal() &&
            (!group->get_value().is_int() || literal_int_from_expr(group) == 0)))
        refuse_pattern(b, "REGEX_EXTRACT_FIRST",
                       "takes a group other than 0 only with a written pattern");
      if (text && b.ne(group)) {
        if (const std::optional<PatternGroups> groups = read_groups(*text, 0)) {
          if (!group->is_literal()) {
            n = sqltree::case_({{sqltree::binary(Kind::GT, sqltree::paren(group_of(b)),
                                                 sqltree::number_literal(groups->count)),
                                 sqltree::null()}},
                               std::move(n));
          } else if (const std::optional<std::int64_t> g = literal_int_from_expr(group);
                     g && *g > groups->count) {
            return sqltree::case_({{sqltree::is_null(expr), sqltree::null()}},
                                  sqltree::string_literal(""));
          }
        }
      }
      return empty_when_unmatched(extraction_null_test(expr, pattern, text.has_value()),
                                  std::move(n));
    }
  }
}

}  // namespace

SqlglotNode sqlg_regex_extract_first(const SqlgBuild& b) {
  return null_for_null_group(b, regex_extract_first(b));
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
    case LanguageEnum::BIGQUERY: {
      const std::optional<std::string> text = written_text(b, b.p("pattern"));
      SqlglotNode all = regex_node(Kind::RegexpExtractAll, expr,
                                   bigquery_single_group(b, "REGEX_EXTRACT_ALL", pattern, text));
      if (text) return all;
      // The held pattern wrapped in a group is first tested as it is (see
      // first_match_or_empty); the test is NULL only where the extraction is.
      return sqltree::case_({{sqltree::is_null(regex_test(b, expr, pattern)), sqltree::null()}},
                            std::move(all));
    }
    default:
      if (b.ctx.base_language == LanguageEnum::TRINO) check_group_range(b, "REGEX_EXTRACT_ALL");
      check_group_in_pattern(b, "REGEX_EXTRACT_ALL", written_text(b, b.p("pattern")));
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
  if (!replace_all && (b.ctx.base_language == LanguageEnum::TRINO ||
                       b.ctx.base_language == LanguageEnum::BIGQUERY)) {
    b.raise_user_exception("REGEX-REPLACE-FIRST-NOT-SUPPORTED-DIALECT",
                           std::string("REGEX_REPLACE_FIRST() is not available for SQL dialect ") +
                               std::string(shared::enum_name(b.ctx.base_language)) +
                               ", whose REGEXP_REPLACE replaces every match, when defining " +
                               b.defining_feature_label() + ".");
  }
  // Trino reads group references as $N, DataFusion as ${N} with $ starting one: a written
  // replacement is spelled for them, and one held in a feature, which would reach them in
  // DuckDB's spelling, is refused.
  if (const LanguageEnum lang = b.ctx.base_language;
      lang == LanguageEnum::TRINO || lang == LanguageEnum::DATAFUSION) {
    const dm::ExprPtr& written = b.p("replacement");
    if (const std::optional<std::string> text = written_text(b, written)) {
      if (lang == LanguageEnum::TRINO) {
        replacement = sqltree::string_literal(trino_replacement(*text));
      } else if (const std::optional<std::string> spelled = datafusion_replacement(*text)) {
        replacement = sqltree::string_literal(*spelled);
      } else {
        b.raise_user_exception("REGEX-REPLACEMENT-NOT-SUPPORTED-DIALECT",
                               "A replacement that writes a backslash is not available for SQL "
                               "dialect DATAFUSION, which reads every backslash of it as a "
                               "group, when defining " +
                                   b.defining_feature_label() + ".");
      }
    } else if (!written->is_literal()) {
      b.raise_user_exception("REGEX-REPLACEMENT-NOT-SUPPORTED-DIALECT",
                             "The replacement of a regular expression must be a written string "
                             "on SQL dialect " +
                                 std::string(shared::enum_name(lang)) +
                                 ", which spells its groups otherwise, when defining " +
                                 b.defining_feature_label() + ".");
    }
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
