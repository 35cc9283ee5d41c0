// The regular-expression chapter: substring and whole-string tests, the first or every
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

#include "lumora/_engine/components/translator/functions/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/functions/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/sqlg/expr.hpp"
#include "lumora/_engine/components/translator/sqlg/nodes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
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

constexpr const char* kRegexpModule = "lumora._engine.components.translator.functions.sql.regexp";

// --- trees ---------------------------------------------------------------------------------

// The pattern anchored as a whole: ^(?:pattern)$, so that an alternation inside it must
// match the entire text.
SqlglotNode wrap_full_pattern(SqlglotNode pattern) {
  // The group keeps both anchors outside any alternation: cat|dog becomes ^(?:cat|dog)$, whereas
  // ^cat|dog$ would accept 'catalog' through its first branch. Being non-capturing, it also leaves
  // the pattern's own group numbers alone. The pieces are joined by a Concat node and not in C++,
  // because the pattern may be a column or another expression whose text is not known here.
  return Node::make(
      Kind::Concat,
      {{Key::expressions, sqltree::NodeList{sqltree::string_literal("^(?:"), std::move(pattern),
                                            sqltree::string_literal(")$")}}});
}

// A DataFusion regexp_match result (a list of captures, NULL without a match) as a test.
SqlglotNode match_is_not_null(SqlglotNode match) {
  // Only the presence of the list counts, not its contents. IS NOT NULL never yields NULL itself,
  // so a NULL argument that makes regexp_match return NULL would come out as FALSE; null_guard,
  // which both boolean builders wrap round this test, restores the NULL.
  return sqltree::not_(sqltree::is_null(std::move(match)));
}

// NULL when the haystack or the pattern is NULL, else the result.
SqlglotNode null_guard(const SqlglotNode& expr, const SqlglotNode& pattern, SqlglotNode result) {
  // The NULL branch comes first and the test stands in the ELSE, so the test decides the answer
  // only when both inputs are present. For REGEX_CONTAINS(NULL(VARCHAR), 'x') the OR is true and
  // the CASE gives NULL. The caller also uses expr and pattern inside result, so both appear more
  // than once in the generated SQL.
  return sqltree::case_(
      {{sqltree::or_({sqltree::is_null(expr), sqltree::is_null(pattern)}), sqltree::null()}},
      std::move(result));
}

// NULL for a NULL haystack, else the extraction with "" when nothing matched.
SqlglotNode empty_when_unmatched(const SqlglotNode& expr, SqlglotNode extraction) {
  // The haystack needs its own branch because COALESCE alone cannot tell a NULL input from a
  // failed match: both make the extraction NULL. With '[0-9]+', the text 'no match here' reaches
  // the ELSE and gives the empty text, while a NULL haystack stops at the first branch and stays
  // NULL.
  return sqltree::case_(
      {{sqltree::is_null(expr), sqltree::null()}},
      Node::make(Kind::Coalesce,
                 {{Key::this_, std::move(extraction)},
                  {Key::expressions, sqltree::NodeList{sqltree::string_literal("")}}}));
}

// The dialect's substring test of expr against pattern.
SqlglotNode regex_test(const SqlgBuild& b, const SqlglotNode& expr, const SqlglotNode& pattern) {
  // DataFusion's function gives a list and not a boolean, hence the extra step there, and
  // BigQuery's is called by name. DuckDB and Trino share the RegexpLike node of the default arm,
  // whose spelling is left to the renderer. The pattern is used as handed in, so sqlg_regex_match
  // can pass an anchored one and both boolean functions share this switch.
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION:
      return match_is_not_null(sqlg::sqlg_func("regexp_match", {expr, pattern}));
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("regexp_contains", {expr, pattern});
    default:
      return Node::make(Kind::RegexpLike, {{Key::this_, expr}, {Key::expression, pattern}});
  }
}

// Lowers each argument once and uses the result in both the guard and the test. The names given to
// b.p must be among the positions of the REGEX_CONTAINS entry.
SqlglotNode sqlg_regex_contains(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  return null_guard(expr, pattern, regex_test(b, expr, pattern));
}

// A whole-string test is the substring test run on an anchored pattern, so this differs from
// sqlg_regex_contains only in the pattern it passes to regex_test.
SqlglotNode sqlg_regex_match(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  // full starts as the plain pattern and is replaced on the targets listed below; pattern itself
  // stays as it is for the guard.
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
  // The guard looks at the bare pattern and not at full. Some concat functions skip NULL
  // arguments, which would turn a NULL pattern into ^(?:)$, a valid pattern that matches the empty
  // text, and the NULL would be lost.
  return null_guard(expr, pattern, regex_test(b, expr, full));
}

// Common shape of the extraction and split nodes. A null group leaves Key::group off the node
// altogether, so the engine's default applies, which for extraction on DuckDB and Trino is the
// entire match. The check is on the pointer and not on the number, so an explicit group 0 is still
// written.
SqlglotNode regex_node(Kind kind, SqlglotNode expr, SqlglotNode pattern,
                       SqlglotNode group = nullptr) {
  SqlglotNode n =
      Node::make(kind, {{Key::this_, std::move(expr)}, {Key::expression, std::move(pattern)}});
  if (group) n->put(Key::group, std::move(group));
  return n;
}

// The lowered group argument, none when the call has none.
SqlglotNode group_of(const SqlgBuild& b) {
  // The presence check comes before b.recurse, so an omitted argument is never lowered. The
  // nullptr result makes regex_node leave the group out, and makes sqlg_regex_extract_first fall
  // back to position 1 on DataFusion.
  const dm::ExprPtr group = b.p("group_num");
  return b.ne(group) ? b.recurse(group) : nullptr;
}

// The lowered haystack is kept after it has gone into the extraction, because empty_when_unmatched
// tests it again on the targets whose extraction gives NULL without a match.
SqlglotNode sqlg_regex_extract_first(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION: {
      // regexp_match gives the list of captures. A literal group g is the element index
      // g - 1 (the renderer writes it in DataFusion's one-based offset); a computed group is
      // already the one-based position, so the bracket is marked as one-based.
      SqlglotNode group = group_of(b);
      // For a pattern without capture groups, regexp_match puts the entire match in the first
      // element, so position 1 finds it: 'abc123def' with '[0-9]+' gives the list ['123'] and the
      // result 123. The default is a number literal, so it takes the literal branch below.
      if (!group) group = sqltree::number_literal(1);
      SqlglotNode match = sqlg::sqlg_func("regexp_match", {expr, pattern});
      SqlglotNode extraction;
      if (group->is_number()) {
        // The value of a literal is known while the tree is built, so it can be reduced here. For
        // '2024-01-15' split into three captures and group 2, g is 2, the bracket holds 1 and the
        // renderer writes [2], which picks '01' from ['2024', '01', '15'].
        const long long g = std::strtoll(group->name().c_str(), nullptr, 10);
        extraction = sqltree::bracket(std::move(match),
                                      {sqltree::number_literal(static_cast<std::int64_t>(g - 1))});
      } else {
        // A computed group has no value yet, so nothing can be subtracted from it. The offset set
        // on the next line is what stops the renderer from treating it as a zero-based index and
        // moving it by one, so the two lines belong together.
        extraction = sqltree::bracket(std::move(match), {std::move(group)});
        extraction->put(Key::offset, sqltree::number_literal(1));
      }
      return empty_when_unmatched(expr, std::move(extraction));
    }
    case LanguageEnum::BIGQUERY:
      return regex_node(Kind::RegexpExtract, expr, pattern);
    default: {
      // Only Trino gets the wrapper. DuckDB already answers a failed match with the empty text and
      // a NULL haystack with NULL, so a CASE round it would lengthen the SQL without changing the
      // answer.
      SqlglotNode n = regex_node(Kind::RegexpExtract, expr, pattern, group_of(b));
      if (b.ctx.base_language == LanguageEnum::TRINO)
        return empty_when_unmatched(expr, std::move(n));
      return n;
    }
  }
}

// No wrapper is needed here, unlike in the first-match builder: on DuckDB and Trino a haystack
// without matches gives an empty array and not NULL, and a NULL haystack stays NULL.
SqlglotNode sqlg_regex_extract_all(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION:
      // The case has no break and relies on raise_user_exception not returning; otherwise control
      // would run on into the BigQuery arm. The refusal also shows in the registration, where
      // REGEX_EXTRACT_ALL denies DATAFUSION and has no template for it, so the three places have
      // to change together.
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

// Builds a tree only for targets that have a split function; the two refused here are the same two
// that the REGEX_SPLIT entry puts in its denylist and leaves out of its templates.
SqlglotNode sqlg_regex_split(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION:
      // Both refusals share one error code and differ in their text. Each has to leave the
      // function: from here control would otherwise reach the BigQuery message, and from there the
      // default arm, which builds a RegexpSplit node.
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
      // The group argument is left at its null default, since a split has no capture group to
      // choose.
      return regex_node(Kind::RegexpSplit, expr, pattern);
  }
}

// DuckDB and DataFusion replace the first match unless the flag 'g' asks for every match;
// Trino and BigQuery always replace every match.
SqlglotNode sqlg_regex_replace(const SqlgBuild& b, bool replace_all) {
  // The arguments are moved into the node because nothing reads them afterwards. There is no guard
  // as in the boolean tests: a NULL haystack is left to the engine's own function, which returns
  // NULL for it.
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode pattern = b.recurse(b.p("pattern"));
  SqlglotNode replacement = b.recurse(b.p("replacement"));
  SqlglotNode n = Node::make(Kind::RegexpReplace, {{Key::this_, std::move(expr)},
                                                   {Key::expression, std::move(pattern)},
                                                   {Key::replacement, std::move(replacement)}});
  const LanguageEnum lang = b.ctx.base_language;
  // replace_all changes the tree on these two targets only. On DuckDB, 'abc123def456' with
  // '[0-9]+' and 'NUM' gives abcNUMdef456 without the flag and abcNUMdefNUM with it.
  if (replace_all && (lang == LanguageEnum::DUCKDB || lang == LanguageEnum::DATAFUSION)) {
    n->put(Key::modifiers, sqltree::string_literal("g"));
  }
  return n;
}

// --- entries -------------------------------------------------------------------------------

const std::string kExpr = "{{ tplexpr(p('expr')) }}";
// These fragments are template text and not finished SQL: the placeholder is filled when a call is
// rendered. The name inside p('...') has to be one of the positions of each entry that uses the
// fragment.
const std::string kPattern = "{{ tplexpr(p('pattern')) }}";
const std::string kReplacement = "{{ tplexpr(p('replacement')) }}";
// The comma sits inside the condition, so an omitted group leaves no stray separator: the call
// ends after the pattern, or continues with ", 2" when group 2 is given.
const std::string kGroupArg =
    "{% if ne(p('group_num')) %}, {{ tplexpr(p('group_num')) }}{% endif %}";

// Builds the two-argument call that most templates share. The second parameter exists for
// REGEX_MATCH, which passes the anchored pattern in place of the bare one. Anything that follows
// the call, such as the IS NOT NULL on DataFusion, is appended by the caller.
std::string call2(const std::string& function, const std::string& pattern = kPattern) {
  return function + "(" + kExpr + ", " + pattern + ")";
}

// One function of the chapter, ready for register_regex. The entries below fill it by position, so
// inserting or swapping fields shifts every initialiser after that point. The two fields with
// defaults stand last so that an entry can leave them out.
struct RegexEntry {
  const char* name;
  // Parameter names in call order, as the templates and the builder look them up through p. They
  // are separate from the documented names: the haystack is expr here and string in parameters.
  std::vector<const char*> positions;
  // The SQL text for each language, while builder makes the same call as a tree. A change to the
  // form used on one target therefore has to be considered in both.
  dm::FunctionTemplates templates;
  dm::SqlglotBuilder builder;
  // Each key lists the argument types in call order and then the result type. An optional argument
  // takes two keys, one with its type and one with EMPTY in its place.
  std::vector<dm::SignatureKey> signatures;
  const char* description;
  int display_order;
  std::vector<dm::DocParam> parameters;
  dm::DocReturn result;
  std::string notes;
  std::vector<catalogue::ExampleRow> examples;
  // Languages on which the function is refused. Keep it in step with the languages absent from
  // templates and with the raising arms of the builder.
  std::vector<LanguageEnum> denylist = {};
  // It comes after denylist, so an entry that sets it must write out a denylist too, even an empty
  // one.
  bool trino_skip = false;
};

// Takes the entry by value so that its larger members can be moved into the config. The templates,
// builder, parameters, result and notes must not be read again after the line that moves them; the
// name, positions, signatures, denylist and examples are only read.
void register_regex(RegexEntry e) {
  dm::FunctionConfig fn;
  fn.name = e.name;
  // Without denied languages, fn.denylist stays as the new config has it and is not assigned an
  // empty set.
  if (!e.denylist.empty()) fn.denylist = dm::DialectTokens(e.denylist.begin(), e.denylist.end());
  std::string alias = e.name;
  // The name must begin with the six characters REGEX_, which are replaced without a check.
  // REGEX_CONTAINS gets the alias REGEXP_CONTAINS; a name with another prefix would get a garbled
  // alias.
  alias.replace(0, 6, "REGEXP_");
  fn.aliases = std::vector<std::string>{alias};
  fn.category = FunctionCategoryEnum::STRING_REGEX;
  fn.templates = std::move(e.templates);
  catalogue::Positions positions;
  // Every argument gets the same evaluation kind, which is why a pattern, group number or
  // replacement may be an expression just as the haystack may. The loop keeps the call order of
  // e.positions.
  for (const char* p : e.positions) positions.emplace_back(p, EvaluationKindEnum::DYNAMIC_FULL);
  catalogue::set_positions(fn, positions);
  fn.inference_mode = InferenceModeEnum::STATIC;
  fn.sqlglot_builder = std::move(e.builder);
  for (const dm::SignatureKey& key : e.signatures) dm::add_signature(fn.signatures, key);
  fn.doc = catalogue::function_doc(e.description, e.display_order, {},
                                   dm::DocSignature{std::move(e.parameters), std::move(e.result)},
                                   std::move(e.notes));
  // The Trino tree road replaces every match for REGEX_REPLACE_FIRST: its examples carry
  // the Trino skip marker.
  fn.examples = e.trino_skip ? dateandtime::trino_skipped_examples(e.examples)
                             : catalogue::example_list(e.examples);
  dm::register_function(std::move(fn));
}

// Fixes the documented name and type of the first argument, so that the functions of the chapter
// agree on them and only the description varies.
dm::DocParam haystack(const char* description) { return {"string", "VARCHAR", description}; }
dm::DocParam group_param() {
  return {"group_number", "BIGINT",
          "Capture group to return (0 = full match, 1 = first group, etc.). Defaults to 0", true};
}

catalogue::ExampleRow row(std::string call, std::string orl, std::string value, T type,
                          std::string note) {
  // An example states its result twice, and the two have to agree: orl is the result written as an
  // expression, value is the plain text that is paired with the type. An empty string, for
  // instance, is '' in the first and (empty) in the second.
  return {std::move(call), std::move(orl), dm::ExampleOutSpec{value, type}, std::move(note)};
}

// Registers the two boolean tests together, since they share three of their notes and differ
// mainly in the pattern they run.
void register_tests() {
  const char* case_note =
      "- Matching is case-sensitive unless the pattern uses an inline case-insensitivity flag "
      "(e.g. `(?i)` where supported)";
  const char* false_note = "- Returns FALSE when there is no match (not NULL)";
  const char* invalid_note =
      "- Invalid patterns typically fail the query with an error rather than returning FALSE";
  // The text counterpart of wrap_full_pattern; the two must anchor in the same way. For the
  // pattern 'a|b' it renders as '^(?:' || 'a|b' || ')$', which the engine joins into ^(?:a|b)$.
  // The single quotes inside the C++ strings are the SQL quotes.
  const std::string full = "'^(?:' || " + kPattern + " || ')$'";
  // The DataFusion template appends IS NOT NULL for the reason match_is_not_null does in the tree:
  // its function returns captures, not a boolean. Among the examples, '^World' fails on 'Hello
  // World' because the anchor means the start of the text and not the start of a word.
  register_regex(RegexEntry{
      "REGEX_CONTAINS",
      {"expr", "pattern"},
      dm::FunctionTemplates{{LanguageEnum::DUCKDB, call2("regexp_matches")},
                            {LanguageEnum::TRINO, call2("REGEXP_LIKE")},
                            {LanguageEnum::BIGQUERY, call2("REGEXP_CONTAINS")},
                            {LanguageEnum::DATAFUSION, call2("regexp_match") + " IS NOT NULL"}},
      &sqlg_regex_contains,
      {{T::VARCHAR, T::VARCHAR, T::BOOLEAN}},
      "Returns TRUE if the haystack string contains a match for the regular expression pattern "
      "(substring match; anchors still apply within the search).",
      100,
      {haystack("String to search in"),
       {"pattern", "VARCHAR", "Regular expression pattern to match"}},
      {"BOOLEAN",
       "TRUE if the pattern matches anywhere in the string, FALSE if it does not; NULL if either "
       "argument is NULL"},
      catalogue::note_lines({case_note, false_note, invalid_note,
                             "- Pair with `REGEX_EXTRACT_FIRST` / `REGEX_EXTRACT_ALL` when you "
                             "need the matched text"}),
      {
          row("REGEX_CONTAINS('Hello World', 'World')", "TRUE", "true", T::BOOLEAN,
              "Literal match"),
          row("REGEX_CONTAINS('Hello World', '^Hello')", "TRUE", "true", T::BOOLEAN,
              "Anchored at start"),
          row("REGEX_CONTAINS('Hello World', '^World')", "FALSE", "false", T::BOOLEAN,
              "Anchor fails"),
          row("REGEX_CONTAINS('abc123', '[0-9]+')", "TRUE", "true", T::BOOLEAN, "Digit pattern"),
          row("REGEX_CONTAINS('hello', '[A-Z]')", "FALSE", "false", T::BOOLEAN, "Case-sensitive"),
          row("REGEX_CONTAINS('user@example.com', '.+@.+\\..+')", "TRUE", "true", T::BOOLEAN,
              "Email-like pattern"),
          row("REGEX_CONTAINS(NULL(VARCHAR), 'x')", "NULL", "NULL", T::BOOLEAN, "NULL haystack"),
          row("REGEX_CONTAINS('hello', NULL(VARCHAR))", "NULL", "NULL", T::BOOLEAN, "NULL pattern"),
      }});
  // The templates call the same four functions as REGEX_CONTAINS, with full as the pattern.
  // 'abc123def' shows the effect: [a-z]+[0-9]+ finds abc123 inside it, but the remaining def keeps
  // the closing anchor from matching, so the answer is FALSE.
  register_regex(RegexEntry{
      "REGEX_MATCH",
      {"expr", "pattern"},
      dm::FunctionTemplates{
          {LanguageEnum::DUCKDB, call2("regexp_matches", full)},
          {LanguageEnum::TRINO, call2("REGEXP_LIKE", full)},
          {LanguageEnum::BIGQUERY, call2("REGEXP_CONTAINS", full)},
          {LanguageEnum::DATAFUSION, call2("regexp_match", full) + " IS NOT NULL"}},
      &sqlg_regex_match,
      {{T::VARCHAR, T::VARCHAR, T::BOOLEAN}},
      "Returns TRUE if the entire string matches the regular expression pattern. Unlike "
      "REGEX_CONTAINS, this requires the pattern to match the full string, not just a "
      "substring.",
      150,
      {haystack("String to test"),
       {"pattern", "VARCHAR", "Regular expression pattern that must match the entire string"}},
      {"BOOLEAN",
       "TRUE if the entire string matches the pattern, FALSE if it does not; NULL if either "
       "argument is NULL"},
      catalogue::note_lines({"- The pattern is implicitly anchored to match the full string; you "
                             "do not need to add `^` and `$`",
                             "- If you only need a substring match, use `REGEX_CONTAINS` instead",
                             case_note, false_note, invalid_note}),
      {
          row("REGEX_MATCH('hello', 'hello')", "TRUE", "true", T::BOOLEAN, "Exact literal match"),
          row("REGEX_MATCH('hello world', 'hello')", "FALSE", "false", T::BOOLEAN,
              "Substring does not count"),
          row("REGEX_MATCH('hello world', 'hello.*')", "TRUE", "true", T::BOOLEAN,
              "Wildcard matches rest"),
          row("REGEX_MATCH('abc123', '[a-z]+[0-9]+')", "TRUE", "true", T::BOOLEAN,
              "Full pattern match"),
          row("REGEX_MATCH('abc123def', '[a-z]+[0-9]+')", "FALSE", "false", T::BOOLEAN,
              "Trailing chars cause failure"),
          row("REGEX_MATCH('2024-01-15', '\\d{4}-\\d{2}-\\d{2}')", "TRUE", "true", T::BOOLEAN,
              "Date format validation"),
          row("REGEX_MATCH('user@example.com', '.+@.+\\..+')", "TRUE", "true", T::BOOLEAN,
              "Email format validation"),
          row("REGEX_MATCH(NULL(VARCHAR), 'x')", "NULL", "NULL", T::BOOLEAN, "NULL haystack"),
          row("REGEX_MATCH('hello', NULL(VARCHAR))", "NULL", "NULL", T::BOOLEAN, "NULL pattern"),
      }});
}

void register_extractions() {
  // The outer quotes belong to the example's own string literal, so this text can be spliced
  // straight into a call. The three capture groups are year, month and day: on '2024-01-15',
  // groups 1, 2 and 3 give 2024, 01 and 15.
  const std::string date = "'(\\d{4})-(\\d{2})-(\\d{2})'";
  // The DataFusion template writes the group number directly as the one-based subscript, and 1
  // when there is none. This agrees with the positions from sqlg_regex_extract_first: group 3
  // becomes [3] and an omitted group becomes [1]. The second signature, with EMPTY, is what admits
  // the call without a group.
  register_regex(RegexEntry{
      "REGEX_EXTRACT_FIRST",
      {"expr", "pattern", "group_num"},
      dm::FunctionTemplates{
          {LanguageEnum::DUCKDB, "regexp_extract(" + kExpr + ", " + kPattern + kGroupArg + ")"},
          {LanguageEnum::TRINO, "REGEXP_EXTRACT(" + kExpr + ", " + kPattern + kGroupArg + ")"},
          {LanguageEnum::BIGQUERY, call2("REGEXP_EXTRACT")},
          {LanguageEnum::DATAFUSION,
           call2("regexp_match") +
               "[{% if ne(p('group_num')) %}{{ tplexpr(p('group_num')) }}{% else %}1{% endif "
               "%}]"}},
      &sqlg_regex_extract_first,
      {{T::VARCHAR, T::VARCHAR, T::BIGINT, T::VARCHAR},
       {T::VARCHAR, T::VARCHAR, T::EMPTY, T::VARCHAR}},
      "Returns the first substring that matches the pattern, optionally selecting a capture "
      "group index (0 = entire match, 1 = first group, \xE2\x80\xA6).",
      200,
      {haystack("String to search in"),
       {"pattern", "VARCHAR", "Regular expression pattern (use capture groups for extraction)"},
       group_param()},
      {"VARCHAR",
       "The matched substring; empty string when there is no match; NULL if the haystack is "
       "NULL"},
      catalogue::note_lines({"- Only the first match is considered",
                             "- Prefer leaving `group_number` at the default when you need the "
                             "same capture-group semantics everywhere; some translation paths "
                             "only support the full-match extract",
                             "- See `REGEX_EXTRACT_ALL` for every non-overlapping match"}),
      {
          row("REGEX_EXTRACT_FIRST('abc123def', '[0-9]+')", "'123'", "123", T::VARCHAR,
              "Extract digits"),
          row("REGEX_EXTRACT_FIRST('2024-01-15', " + date + ", 1)", "'2024'", "2024", T::VARCHAR,
              "Extract year"),
          row("REGEX_EXTRACT_FIRST('2024-01-15', " + date + ", 2)", "'01'", "01", T::VARCHAR,
              "Extract month"),
          row("REGEX_EXTRACT_FIRST('2024-01-15', " + date + ", 3)", "'15'", "15", T::VARCHAR,
              "Extract day"),
          row("REGEX_EXTRACT_FIRST('no match here', '[0-9]+')", "''", "(empty)", T::VARCHAR,
              "No match returns empty"),
          row("REGEX_EXTRACT_FIRST(NULL(VARCHAR), '[0-9]+')", "NULL", "NULL", T::VARCHAR,
              "NULL haystack"),
      }});
  // With a group number the array holds that group once per match: in 'a1b2c3' the pattern
  // '([a-z])([0-9])' matches a1, b2 and c3, so group 1 gives a, b and c. The final initialiser is
  // the denylist, matching the target for which the builder raises.
  register_regex(RegexEntry{
      "REGEX_EXTRACT_ALL",
      {"expr", "pattern", "group_num"},
      dm::FunctionTemplates{
          {LanguageEnum::DUCKDB, "regexp_extract_all(" + kExpr + ", " + kPattern + kGroupArg + ")"},
          {LanguageEnum::TRINO, "REGEXP_EXTRACT_ALL(" + kExpr + ", " + kPattern + kGroupArg + ")"},
          {LanguageEnum::BIGQUERY, call2("REGEXP_EXTRACT_ALL")}},
      &sqlg_regex_extract_all,
      {{T::VARCHAR, T::VARCHAR, T::BIGINT, T::ARRAYVARCHAR},
       {T::VARCHAR, T::VARCHAR, T::EMPTY, T::ARRAYVARCHAR}},
      "Returns an array of every non-overlapping substring that matches the pattern, in "
      "left-to-right order, optionally per capture group.",
      300,
      {haystack("String to search in"),
       {"pattern", "VARCHAR", "Regular expression pattern"},
       group_param()},
      {"ARRAYVARCHAR",
       "Array of all matching substrings; empty array when there are no matches; NULL if the "
       "haystack is NULL"},
      catalogue::note_lines(
          {"- Group 0 (default) is the entire match for each occurrence; group 1+ is that "
           "capture group per occurrence",
           "- Not available on every deployment target (unsupported targets fail translation)",
           "- Prefer the default `group_number` when you need portable capture-group behavior"}),
      {
          row("REGEX_EXTRACT_ALL('abc123def456', '[0-9]+')", "ARRAY['123', '456']", "[123, 456]",
              T::ARRAYVARCHAR, "Extract all digit groups"),
          row("REGEX_EXTRACT_ALL('cat bat hat', '[a-z]at')", "ARRAY['cat', 'bat', 'hat']",
              "[cat, bat, hat]", T::ARRAYVARCHAR, "Extract all matches"),
          row("REGEX_EXTRACT_ALL('a1b2c3', '([a-z])([0-9])', 1)", "ARRAY['a', 'b', 'c']",
              "[a, b, c]", T::ARRAYVARCHAR, "Extract first capture group"),
          row("REGEX_EXTRACT_ALL('no match', '[0-9]+')", "ARRAY[]::VARCHAR[]", "[]",
              T::ARRAYVARCHAR, "No matches returns empty array"),
          row("REGEX_EXTRACT_ALL(NULL(VARCHAR), '[0-9]+')", "NULL", "NULL", T::ARRAYVARCHAR,
              "NULL haystack"),
      },
      {LanguageEnum::DATAFUSION}});
}

void register_split_and_replace() {
  // Written out without row(), because its third field is bare text with no value type attached.
  // The three commas in ',a,b,' cut the text into four parts, of which the first and last are
  // empty.
  catalogue::ExampleRow split_edges{"REGEX_SPLIT(',a,b,', ',')", "ARRAY['', 'a', 'b', '']",
                                    "[(empty), a, b, (empty)]",
                                    "Leading and trailing delimiters produce empty strings"};
  // Text without a match comes back whole as a single element, so for a haystack that is not NULL
  // the array is one longer than the number of matches: 'abc123def456ghi' has two digit runs and
  // gives three parts.
  register_regex(RegexEntry{
      "REGEX_SPLIT",
      {"expr", "pattern"},
      dm::FunctionTemplates{{LanguageEnum::DUCKDB, call2("regexp_split_to_array")},
                            {LanguageEnum::TRINO, call2("REGEXP_SPLIT")}},
      &sqlg_regex_split,
      {{T::VARCHAR, T::VARCHAR, T::ARRAYVARCHAR}},
      "Splits a string by a regular expression pattern and returns the parts between matches "
      "as an array.",
      350,
      {haystack("String to split"),
       {"pattern", "VARCHAR", "Regular expression pattern to split on"}},
      {"ARRAYVARCHAR",
       "Array of substrings between matches; single-element array containing the original "
       "string when there is no match; NULL if the haystack is NULL"},
      catalogue::note_lines(
          {"- Returns the parts *between* matches, not the matches themselves; use "
           "`REGEX_EXTRACT_ALL` to get the matched text instead",
           "- Consecutive matches (or a match at the start/end of the string) produce empty "
           "strings in the result array",
           "- Not available on every deployment target (unsupported targets fail translation)"}),
      {
          row("REGEX_SPLIT('abc123def456ghi', '[0-9]+')", "ARRAY['abc', 'def', 'ghi']",
              "[abc, def, ghi]", T::ARRAYVARCHAR, "Split by digit groups"),
          row("REGEX_SPLIT('one::two:::three', ':+')", "ARRAY['one', 'two', 'three']",
              "[one, two, three]", T::ARRAYVARCHAR, "Split by one or more colons"),
          row("REGEX_SPLIT('hello   world  foo', '\\s+')", "ARRAY['hello', 'world', 'foo']",
              "[hello, world, foo]", T::ARRAYVARCHAR, "Split by whitespace"),
          split_edges,
          row("REGEX_SPLIT('no match here', '[0-9]+')", "ARRAY['no match here']", "[no match here]",
              T::ARRAYVARCHAR, "No match returns original string in array"),
          row("REGEX_SPLIT(NULL(VARCHAR), ',')", "NULL", "NULL", T::ARRAYVARCHAR, "NULL haystack"),
      },
      {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}});

  // The closing parenthesis is left off on purpose: each template adds either ")" or, where every
  // match is wanted and a flag is needed, ", 'g')".
  const std::string three = "(" + kExpr + ", " + kPattern + ", " + kReplacement;
  // The documentation of both replace functions. It is const and copied into each entry, so
  // register_regex can move from its own copy without emptying the one the next entry needs.
  const std::vector<dm::DocParam> parameters = {
      haystack("String to search in"),
      {"pattern", "VARCHAR", "Regular expression pattern to match"},
      {"replacement", "VARCHAR",
       "Replacement text; capture-group backreferences (a backslash followed by the group "
       "number) are supported where the underlying regex implementation allows"}};
  const dm::DocReturn result{"VARCHAR",
                             "Updated string; unchanged if there is no match; NULL if the "
                             "haystack is NULL"};
  const std::string date = "'(\\d{4})-(\\d{2})-(\\d{2})'";
  // The lambda fixes replace_all, since a builder is called with the build context alone. In the
  // reorder example '\2/\3/\1' takes month, day and year from '2024-01-15' and gives 01/15/2024.
  // The empty braces near the end are the denylist, needed to reach trino_skip, which is set here
  // because the examples expect a single replacement.
  register_regex(RegexEntry{
      "REGEX_REPLACE_FIRST",
      {"expr", "pattern", "replacement"},
      dm::FunctionTemplates{{LanguageEnum::DUCKDB, "regexp_replace" + three + ")"},
                            {LanguageEnum::TRINO, "REGEXP_REPLACE" + three + ")"},
                            {LanguageEnum::BIGQUERY, "REGEXP_REPLACE" + three + ")"},
                            {LanguageEnum::DATAFUSION, "regexp_replace" + three + ")"}},
      [](const SqlgBuild& b) { return sqlg_regex_replace(b, false); },
      {{T::VARCHAR, T::VARCHAR, T::VARCHAR, T::VARCHAR}},
      "Returns the haystack with the first regular-expression match replaced by the "
      "replacement string.",
      400,
      parameters,
      result,
      catalogue::note_lines(
          {"- Only the first match is replaced; use `REGEX_REPLACE_ALL` for every match",
           "- If the pattern does not match, the original string is returned unchanged",
           "- Backreference syntax depends on the regex flavor; test critical replacements in "
           "your environment"}),
      {
          row("REGEX_REPLACE_FIRST('abc123def456', '[0-9]+', 'NUM')", "'abcNUMdef456'",
              "abcNUMdef456", T::VARCHAR, "Replace first digit group"),
          row("REGEX_REPLACE_FIRST('foo bar foo', 'foo', 'baz')", "'baz bar foo'", "baz bar foo",
              T::VARCHAR, "Only first occurrence"),
          row("REGEX_REPLACE_FIRST('2024-01-15', " + date + ", '\\2/\\3/\\1')", "'01/15/2024'",
              "01/15/2024", T::VARCHAR, "Backreference reorder"),
          row("REGEX_REPLACE_FIRST('no match', '[0-9]+', 'X')", "'no match'", "no match",
              T::VARCHAR, "No match returns original"),
          row("REGEX_REPLACE_FIRST(NULL(VARCHAR), 'a', 'b')", "NULL", "NULL", T::VARCHAR,
              "NULL haystack"),
      },
      {},
      true});
  // DuckDB and DataFusion get the 'g' flag here, as in sqlg_regex_replace; the other two templates
  // need none. A whole run counts as one match: '  extra   spaces  ' has three runs of blanks, and
  // each becomes one blank, including those at the ends.
  register_regex(RegexEntry{
      "REGEX_REPLACE_ALL",
      {"expr", "pattern", "replacement"},
      dm::FunctionTemplates{{LanguageEnum::DUCKDB, "regexp_replace" + three + ", 'g')"},
                            {LanguageEnum::TRINO, "REGEXP_REPLACE" + three + ")"},
                            {LanguageEnum::BIGQUERY, "REGEXP_REPLACE" + three + ")"},
                            {LanguageEnum::DATAFUSION, "regexp_replace" + three + ", 'g')"}},
      [](const SqlgBuild& b) { return sqlg_regex_replace(b, true); },
      {{T::VARCHAR, T::VARCHAR, T::VARCHAR, T::VARCHAR}},
      "Returns the haystack with every non-overlapping regular-expression match replaced by the "
      "replacement string.",
      500,
      parameters,
      result,
      catalogue::note_lines(
          {"- All non-overlapping matches are replaced; use `REGEX_REPLACE_FIRST` for a single "
           "replacement",
           "- If the pattern does not match, the original string is returned unchanged"}),
      {
          row("REGEX_REPLACE_ALL('abc123def456', '[0-9]+', 'NUM')", "'abcNUMdefNUM'",
              "abcNUMdefNUM", T::VARCHAR, "Replace all digit groups"),
          row("REGEX_REPLACE_ALL('foo bar foo', 'foo', 'baz')", "'baz bar baz'", "baz bar baz",
              T::VARCHAR, "All occurrences replaced"),
          row("REGEX_REPLACE_ALL('  extra   spaces  ', '\\s+', ' ')", "' extra spaces '",
              " extra spaces ", T::VARCHAR, "Normalize whitespace"),
          row("REGEX_REPLACE_ALL('no match', '[0-9]+', 'X')", "'no match'", "no match", T::VARCHAR,
              "No match returns original"),
          row("REGEX_REPLACE_ALL(NULL(VARCHAR), 'a', 'b')", "NULL", "NULL", T::VARCHAR,
              "NULL haystack"),
      }});
}

// Registers all seven functions of the chapter. The three groups share no state, so none depends
// on another having run first.
void load_regexp() {
  register_tests();
  register_extractions();
  register_split_and_replace();
}

}  // namespace

// The entry has to stay in this file, because load_regexp and kRegexpModule sit in the unnamed
// namespace and cannot be named from elsewhere.
LUMORA_CATALOGUE_CHAPTER(kRegexpModule, "regexp", &load_regexp);

}  // namespace lumora::translator::functions
