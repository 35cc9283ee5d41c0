// The pattern-matching chapter: LIKE and ILIKE quantified over a list of patterns (ANY, ALL,
// NONE and the negated forms the parser makes of NOT ... LIKE ANY), the two-operand ILIKE
// and NOT ILIKE, and the operator page that documents the family.
//
// The quantified tests agree on every target that runs them as a CASE (DuckDB, DataFusion,
// Trino): NULL for a NULL string or pattern list; a fixed value for an empty list (FALSE
// for ANY, TRUE for ALL and NONE, before negation); otherwise the aggregate of the
// per-pattern matches, where an aggregate that is NULL because every match was NULL takes
// the value of the empty list. Other targets use their own LIKE ANY / LIKE ALL over the
// array. A negated form is the negation of the whole quantified test, so NOT LIKE ANY is
// LIKE NONE and NOT LIKE NONE is LIKE ANY.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/like_quantified.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodePtr;

namespace {

constexpr const char* kLikeQuantifiedModule =
    "lumora._engine.components.translator.functions.sql.like_quantified";
constexpr const char* kPatternsOperator = "LIKE_ILIKE_PATTERNS_OP";

// --- the quantifier keys -------------------------------------------------------------------

// The six distinct tests; an ILIKE form shares the key of its LIKE form.
enum class QuantKey { LikeAny, LikeAll, LikeNone, NotLikeAny, NotLikeAll, NotLikeNone };

// The key of a quantified entry's name ("NOT_ILIKE_ALL" is NOT_LIKE_ALL).
QuantKey quant_key(std::string_view name) {
  const std::string canonical = canonical_quant_name(name);
  constexpr std::pair<std::string_view, QuantKey> kKeys[] = {
      {"LIKE_ANY", QuantKey::LikeAny},        {"LIKE_ALL", QuantKey::LikeAll},
      {"LIKE_NONE", QuantKey::LikeNone},      {"NOT_LIKE_ANY", QuantKey::NotLikeAny},
      {"NOT_LIKE_ALL", QuantKey::NotLikeAll}, {"NOT_LIKE_NONE", QuantKey::NotLikeNone}};
  for (const auto& [text, key] : kKeys) {
    if (canonical == text) return key;
  }
  throw shared::ApplicationException(
      "LIKE-QUANTIFIED-NAME-UNKNOWN",
      "No quantified LIKE form is named " + pycompat::Value(std::string(name)).repr() + ".");
}

struct QuantForm {
  bool any_match;     // aggregate with OR (else AND)
  bool empty_result;  // the value for an empty pattern list
  bool negate;        // NOT over the aggregate (and over the native quantified test)
};

// By key: the aggregate, the empty-list value and the negation of the ELSE branch. The
// aggregate's COALESCE default is FALSE for OR and TRUE for AND.
QuantForm quant_form(QuantKey key) {
  switch (key) {
    case QuantKey::LikeAny:
      return {true, false, false};
    case QuantKey::LikeAll:
      return {false, true, false};
    case QuantKey::LikeNone:
    case QuantKey::NotLikeAny:
      return {true, true, true};
    case QuantKey::NotLikeAll:
      return {false, false, true};
    case QuantKey::NotLikeNone:
      break;
  }
  return {true, false, false};
}

// --- template texts ------------------------------------------------------------------------

const std::string kJ1 = "{{ tplexpr(p('expr1')) }}";
const std::string kJ2 = "{{ tplexpr(p('expr2')) }}";
const std::string kJP = "{{ tplexpr(p('patterns')) }}";

void replace_all(std::string& text, std::string_view marker, std::string_view with) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + with.size())) {
    text.replace(at, marker.size(), with);
  }
}

// The CASE text of a key for DuckDB (list functions) or Trino (match functions).
std::string case_text(QuantKey key, bool trino) {
  const QuantForm f = quant_form(key);
  const std::string size = trino ? "cardinality" : "len";
  const std::string aggregate = trino ? (f.any_match ? "any_match(__PATTERNS__, p -> __INNER__)"
                                                     : "all_match(__PATTERNS__, p -> __INNER__)")
                                      : (f.any_match ? "list_bool_or(list_transform(__PATTERNS__, "
                                                       "p -> __INNER__))"
                                                     : "list_bool_and(list_transform(__PATTERNS__, "
                                                       "p -> __INNER__))");
  return std::string("CASE\n  WHEN __EXPR1__ IS NULL OR __PATTERNS__ IS NULL THEN NULL\n  WHEN ") +
         size + "(__PATTERNS__) = 0 THEN " + (f.empty_result ? "TRUE" : "FALSE") + "\n  ELSE " +
         (f.negate ? "NOT " : "") + "COALESCE(" + aggregate + ", " +
         (f.any_match ? "FALSE" : "TRUE") + ")\nEND";
}

// The match of the string against the one pattern p inside the list function.
std::string inner_text(bool ilike, bool trino) {
  std::string inner = !trino
                          ? std::string("((__EXPR1__ ") + (ilike ? "ILIKE" : "LIKE") + " p__ESC__))"
                      : ilike ? "(LOWER(CAST(__EXPR1__ AS VARCHAR)) LIKE LOWER(CAST(p AS "
                                "VARCHAR))__ESC__)"
                              : "((__EXPR1__ LIKE CAST(p AS VARCHAR)__ESC__))";
  replace_all(inner, "__EXPR1__", kJ1);
  replace_all(inner, "__ESC__", like_escape_clause());
  return inner;
}

// DuckDB and DataFusion (trino false) or Trino.
std::string list_sql(std::string_view name, bool ilike, bool trino) {
  std::string text = case_text(quant_key(name), trino);
  replace_all(text, "__EXPR1__", kJ1);
  replace_all(text, "__PATTERNS__", kJP);
  replace_all(text, "__INNER__", inner_text(ilike, trino));
  return text;
}

}  // namespace

std::string canonical_quant_name(std::string_view name) {
  std::string out(name);
  replace_all(out, "ILIKE", "LIKE");
  return out;
}

std::string like_quantified_duck_sql(std::string_view name, bool ilike) {
  return list_sql(name, ilike, false);
}

std::string like_quantified_trino_sql(std::string_view name, bool ilike) {
  return list_sql(name, ilike, true);
}

std::string like_quantified_pg_sql(std::string_view name, bool ilike) {
  const QuantForm f = quant_form(quant_key(name));
  std::string text = std::string("((") + kJ1 + ") " + (ilike ? "ILIKE" : "LIKE") + " " +
                     (f.any_match ? "ANY" : "ALL") + " (" + kJP + ")" + like_escape_clause() + ")";
  return f.negate ? "(NOT " + text + ")" : text;
}

namespace {

// --- trees ---------------------------------------------------------------------------------

NodePtr pattern_match(const ComparisonBuild& b, bool ilike, NodePtr pattern) {
  NodePtr expr1 = b.recurse(b.p("expr1"));
  if (ilike && b.base_language() == LanguageEnum::TRINO) {
    const auto lowered_text = [](NodePtr e) {
      return Node::make(Kind::Lower,
                        {{Key::this_, sqltree::cast(std::move(e), "VARCHAR", "trino")}});
    };
    return sqlg_like_escape(sqltree::binary(Kind::Like, lowered_text(std::move(expr1)),
                                            lowered_text(std::move(pattern))),
                            b);
  }
  return sqlg_like_escape(
      sqltree::binary(ilike ? Kind::ILike : Kind::Like, std::move(expr1), std::move(pattern)), b);
}

// The aggregate of the matches against every pattern.
NodePtr list_match(const ComparisonBuild& b, bool ilike, bool any_match) {
  NodePtr patterns = b.recurse(b.p("patterns"));
  switch (b.base_language()) {
    case LanguageEnum::DATAFUSION: {
      NodePtr aggregate = sqltree::anonymous(any_match ? "bool_or" : "bool_and",
                                             {pattern_match(b, ilike, sqltree::column("p"))});
      NodePtr select = sqltree::select({std::move(aggregate)});
      select->put(
          Key::from_,
          Node::make(Kind::From, {{Key::this_, sqlg_df_select_unnest(std::move(patterns), "p")}}));
      return sqltree::subquery(std::move(select));
    }
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func(
          any_match ? "any_match" : "all_match",
          {std::move(patterns),
           sqltree::lambda({"p"}, pattern_match(b, ilike, sqltree::column("p")))});
    default:
      return sqlg::sqlg_func(
          any_match ? "list_bool_or" : "list_bool_and",
          {Node::make(Kind::Transform,
                      {{Key::this_, std::move(patterns)},
                       {Key::expression,
                        sqltree::lambda({"p"}, pattern_match(b, ilike, sqltree::column("p")))}})});
  }
}

NodePtr quantified_case(const ComparisonBuild& b, bool ilike, QuantKey key) {
  const QuantForm f = quant_form(key);
  NodePtr expr1 = b.recurse(b.p("expr1"));
  NodePtr patterns = b.recurse(b.p("patterns"));
  NodePtr aggregate = Node::make(
      Kind::Coalesce, {{Key::this_, list_match(b, ilike, f.any_match)},
                       {Key::expressions, sqltree::NodeList{sqltree::boolean(!f.any_match)}}});
  NodePtr otherwise = f.negate ? sqltree::not_(std::move(aggregate)) : std::move(aggregate);
  NodePtr empty = sqltree::eq(Node::make(Kind::ArraySize, {{Key::this_, patterns}}),
                              sqltree::number_literal(0));
  return sqltree::case_(
      {{sqltree::or_({sqltree::is_null(std::move(expr1)), sqltree::is_null(patterns)}),
        sqltree::null()},
       {std::move(empty), sqltree::boolean(f.empty_result)}},
      std::move(otherwise));
}

NodePtr native_quantified(const ComparisonBuild& b, bool ilike, QuantKey key) {
  const QuantForm f = quant_form(key);
  NodePtr patterns = b.recurse(b.p("patterns"));
  NodePtr expr1 = b.recurse(b.p("expr1"));
  NodePtr quantifier = Node::make(f.any_match ? Kind::Any : Kind::All, {{Key::this_, patterns}});
  NodePtr match = sqlg_like_escape(
      sqltree::binary(ilike ? Kind::ILike : Kind::Like, std::move(expr1), std::move(quantifier)),
      b);
  return f.negate ? sqltree::not_(std::move(match)) : match;
}

NodePtr quantified_like(const ComparisonBuild& b, bool ilike, QuantKey key) {
  switch (b.base_language()) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::DATAFUSION:
    case LanguageEnum::TRINO:
      return quantified_case(b, ilike, key);
    default:
      return native_quantified(b, ilike, key);
  }
}

// --- entries -------------------------------------------------------------------------------

dm::FunctionConfig pattern_record(std::string name, std::vector<std::string> positions) {
  dm::FunctionConfig fn =
      function_record(std::move(name), FunctionCategoryEnum::COMPARISON_PATTERN_MATCHING,
                      std::move(positions), InferenceModeEnum::STATIC);
  fn.has_operator_form = true;
  return fn;
}

struct Quantified {
  const char* like_keyword;  // "LIKE" or "ILIKE"
  const char* quant;         // "ANY", "ALL" or "NONE"
  bool negated;
  const char* description;  // documented entries only
  dm::ExampleList examples;
};

void register_quantified(Quantified q, const std::string& notes) {
  const bool ilike = std::string_view(q.like_keyword) == "ILIKE";
  const std::string name = std::string(q.negated ? "NOT_" : "") + q.like_keyword + "_" + q.quant;
  const QuantKey key = quant_key(name);
  dm::FunctionConfig fn = pattern_record(name, {"expr1", "patterns", "escape"});
  if (q.negated) fn.category = FunctionCategoryEnum::INTERNAL;
  fn.denylist = dm::DialectTokens{LanguageEnum::BIGQUERY};
  fn.templates.set(LanguageEnum::DUCKDB, like_quantified_duck_sql(name, ilike));
  fn.templates.set(LanguageEnum::DATAFUSION, like_quantified_duck_sql(name, ilike));
  fn.templates.set(LanguageEnum::TRINO, like_quantified_trino_sql(name, ilike));
  fn.templates.set(LanguageEnum::SQL, like_quantified_pg_sql(name, ilike));
  fn.signatures = like_signatures(DataTypeEnum::ARRAYVARCHAR);
  if (!q.negated) {
    dm::FunctionDoc doc;
    doc.description = q.description;
    doc.display_order = 0;
    doc.tags = {dm::Tag::SKIP_HOMEPAGE};
    doc.signatures = {dm::DocSignature{
        {dm::DocParam{"expr1", "VARCHAR", "String to test"},
         dm::DocParam{"patterns", "ARRAY(VARCHAR)",
                      "Wildcard patterns (`%`, `_`); same escape rules as `LIKE`"},
         dm::DocParam{"escape", "VARCHAR", "Escape character for `%` / `_` in each pattern", true}},
        dm::DocReturn{"BOOLEAN",
                      "TRUE, FALSE, or NULL following three-valued logic for NULL inputs or "
                      "pattern elements"}}};
    doc.notes = {notes};
    fn.doc = std::move(doc);
    fn.linked_operators = {kPatternsOperator};
    fn.examples = std::move(q.examples);
  }
  fn.sqlglot_builder = lowering_builder(
      [ilike, key](const ComparisonBuild& b) { return quantified_like(b, ilike, key); });
  dm::register_function(std::move(fn));
}

// The two examples of a documented entry: the call and the chained call, both equal to the
// keyword form.
dm::ExampleList call_examples(const std::string& name, const std::string& text,
                              const std::string& patterns, const std::string& keyword_form,
                              const std::string& receiver_note) {
  return like_call_examples(name, text, "ARRAY[" + patterns + "]",
                            "(" + text + " " + keyword_form + " (" + patterns + "))", "patterns",
                            keyword_form, receiver_note);
}

void register_binary_ilike(bool negated) {
  const std::string name = negated ? "NOT_ILIKE" : "ILIKE";
  dm::FunctionConfig fn = pattern_record(name, {"expr1", "expr2", "escape"});
  const std::string trino = "LOWER(CAST(" + kJ1 + " AS VARCHAR)) LIKE LOWER(CAST(" + kJ2 +
                            " AS VARCHAR))" + like_escape_clause();
  const std::string bigquery =
      "LOWER(" + kJ1 + ") LIKE LOWER(" + kJ2 + ")" + like_escape_clause(LanguageEnum::BIGQUERY);
  const std::string duckdb =
      "(" + kJ1 + (negated ? " NOT ILIKE " : " ILIKE ") + kJ2 + like_escape_clause() + ")";
  const auto negate = [negated](const std::string& test) {
    return negated ? "(NOT (" + test + "))" : "(" + test + ")";
  };
  fn.templates.set(LanguageEnum::DUCKDB, duckdb);
  fn.templates.set(LanguageEnum::TRINO, negate(trino));
  fn.templates.set(LanguageEnum::DATAFUSION, duckdb);
  fn.templates.set(LanguageEnum::BIGQUERY, negate(bigquery));
  fn.signatures = like_signatures(DataTypeEnum::VARCHAR);
  dm::FunctionDoc doc;
  doc.description = negated ? "Negated case-insensitive wildcard match."
                            : "Case-insensitive wildcard match between two strings.";
  doc.display_order = 0;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  doc.signatures = {dm::DocSignature{{dm::DocParam{"expr1", "VARCHAR", "String to match"},
                                      dm::DocParam{"expr2", "VARCHAR", "Pattern"},
                                      dm::DocParam{"escape", "VARCHAR", "Escape character", true}},
                                     dm::DocReturn{"BOOLEAN", "TRUE, FALSE, or NULL"}}};
  doc.notes = {negated ? "Opposite of ILIKE; same wildcards as LIKE."
                       : "Uses the same `%` and `_` wildcards as LIKE."};
  fn.doc = std::move(doc);
  fn.linked_operators = {kPatternsOperator};
  const std::string keyword = negated ? "NOT ILIKE" : "ILIKE";
  const std::string pattern = negated ? "'z%'" : "'a%'";
  fn.examples =
      like_call_examples(name, "'Ab'", pattern, "('Ab' " + keyword + " " + pattern + ")", "pattern",
                         keyword, "Receiver is the string; argument is the pattern");
  register_comparison_function(std::move(fn));
}

std::string rr_like_ilike_patterns() {
  return "Diagram(\n"
         "  Choice(0,\n"
         "    Sequence(\n"
         "      NonTerminal(\"expr1\"),\n"
         "      Choice(0, Terminal(\"LIKE\"), Terminal(\"ILIKE\")),\n"
         "      Choice(0, Terminal(\"ANY\"), Terminal(\"ALL\"), Terminal(\"NONE\")),\n"
         "      Terminal(\"(\"),\n"
         "      NonTerminal(\"pat1, pat2, \xE2\x80\xA6\"),\n"
         "      Terminal(\")\"),\n"
         "    ),\n"
         "    Sequence(\n"
         "      NonTerminal(\"expr1\"),\n"
         "      Terminal(\"ILIKE\"),\n"
         "      NonTerminal(\"pattern\"),\n"
         "    ),\n"
         "  )\n"
         ")";
}

void register_patterns_operator() {
  constexpr DataTypeEnum kBool = DataTypeEnum::BOOLEAN;
  dm::OperatorConfig op;
  op.name = kPatternsOperator;
  op.display_name = "LIKE multiple";
  op.category = FunctionCategoryEnum::COMPARISON_PATTERN_MATCHING;
  op.linked_functions = {"LIKE",      "LIKE_ANY",  "LIKE_ALL",   "LIKE_NONE", "ILIKE",
                         "ILIKE_ANY", "ILIKE_ALL", "ILIKE_NONE", "NOT_LIKE",  "NOT_ILIKE"};
  dm::OperatorDoc doc;
  doc.description =
      "Case-sensitive or case-insensitive pattern matching: `LIKE` / `ILIKE` with `ANY`, `ALL`, "
      "or `NONE` and a parenthesized pattern list, plus binary `ILIKE` / `NOT ILIKE` on scalars.";
  doc.display_order = 300;
  doc.text_diagram =
      "expr1 (LIKE|ILIKE) (ANY|ALL|NONE) (pat1, pat2, \xE2\x80\xA6)  \xC2\xB7  expr1 ILIKE pattern";
  doc.notes = {note_text(
      {"- **Scalar `ILIKE` / `NOT ILIKE`**: same `%` and `_` wildcards as `LIKE`; case folding "
       "follows the backing engine / dialect (e.g. Trino compares lowercased VARCHARs).",
       "- **Quantifiers `ANY` / `ALL` / `NONE`**: keyword syntax is `LIKE ANY (pat1, pat2, "
       "\xE2\x80\xA6)` or `ILIKE ALL (\xE2\x80\xA6)`; patterns are still typed as "
       "`ARRAY(VARCHAR)`. Callable forms use `LIKE_*` / `ILIKE_*` with an `ARRAY` argument.",
       "- Predicate spellings such as **`NOT`** \xE2\x80\xA6 **`LIKE ANY`** \xE2\x80\xA6 are "
       "registered as internal names (`NOT_LIKE_ANY`, \xE2\x80\xA6) for translation only "
       "\xE2\x80\x94 they do not get standalone documentation pages.",
       "- Scalar case-sensitive **`LIKE`** without `ANY`/`ALL`/`NONE` stays on the dedicated "
       "**LIKE** / **NOT LIKE** operator pages."})};
  doc.railroad_diagram = rr_like_ilike_patterns();
  op.doc = std::move(doc);
  op.examples =
      Examples()
          .label("LIKE")
          .ex("'hello' LIKE 'h%'", "TRUE", "true", kBool, "Starts with 'h'")
          .ex("'hello' LIKE 'HELLO'", "FALSE", "false", kBool, "Case-sensitive")
          .label("LIKE ANY")
          .ex("'hello' LIKE ANY ('%el%', '%lo')", "TRUE", "true", kBool,
              "Matches one of the patterns (LIKE is case-sensitive)")
          .ex("'hello' LIKE ANY ('z%')", "FALSE", "false", kBool, "No pattern matches")
          .label("LIKE ALL")
          .ex("'hello' LIKE ALL ('%e%', '%o')", "TRUE", "true", kBool, "Both patterns match")
          .ex("'hello' LIKE ALL ('%e%', '%z')", "FALSE", "false", kBool, "One pattern fails")
          .label("LIKE NONE")
          .ex("'hello' LIKE NONE ('%z%', '%q%')", "TRUE", "true", kBool, "No pattern matches")
          .ex("'hello' LIKE NONE ('%ell%')", "FALSE", "false", kBool, "A pattern matches")
          .label("ILIKE")
          .ex("'Hello' ILIKE 'h%'", "TRUE", "true", kBool, "Prefix, case-insensitive")
          .ex("'Hello' ILIKE '%O'", "TRUE", "true", kBool, "Suffix")
          .label("ILIKE ANY")
          .ex("'Hello' ILIKE ANY ('%el%', '%lo')", "TRUE", "true", kBool,
              "Case-insensitive any match")
          .label("ILIKE ALL")
          .ex("'Hello' ILIKE ALL ('%e%', '%o')", "TRUE", "true", kBool,
              "Both patterns match ignoring case")
          .label("ILIKE NONE")
          .ex("'Hello' ILIKE NONE ('%z%')", "TRUE", "true", kBool, "No case-insensitive match")
          .label("NOT LIKE")
          .ex("'hello' NOT LIKE 'world'", "TRUE", "true", kBool, "No match")
          .ex("'hello' NOT LIKE 'h%'", "FALSE", "false", kBool, "Does match prefix")
          .label("NOT ILIKE")
          .ex("'Hello' NOT ILIKE 'z%'", "TRUE", "true", kBool, "No match")
          .take();
  dm::register_operator(std::move(op));
}

void load_like_quantified() {
  register_patterns_operator();
  const std::string like_notes = note_text(
      {"- Keyword form: `LIKE ANY (pat1, pat2, \xE2\x80\xA6)` (and `ALL` / `NONE`), optional "
       "`ESCAPE escape`; callable / chained forms use `ARRAY(...)` / `ARRAY[...]` for patterns "
       "and an optional third `escape` argument",
       "- Wildcards `%` and `_` in each pattern", "- Case-sensitive LIKE per pattern",
       "- `ANY`: TRUE if at least one pattern matches",
       "- `ALL`: TRUE if every pattern matches (empty pattern list is vacuously TRUE)",
       "- `NONE`: TRUE if no pattern matches (empty list: TRUE)",
       "- NULL `expr1` or NULL `patterns` \xE2\x86\x92 NULL",
       "- BigQuery: this form is not available (denylist)"});
  const std::string ilike_notes = note_text(
      {"- Keyword form: `ILIKE ANY (pat1, pat2, \xE2\x80\xA6)` (and `ALL` / `NONE`), optional "
       "`ESCAPE escape`; callable / chained forms use `ARRAY(...)` / `ARRAY[...]` and an "
       "optional third `escape` argument",
       "- Wildcards `%` and `_` in each pattern",
       "- Case-insensitive ILIKE per pattern where the dialect supports it; otherwise "
       "lowercasing is used in translation",
       "- Same ANY / ALL / NONE rules as `LIKE_*` on arrays",
       "- NULL `expr1` or NULL `patterns` \xE2\x86\x92 NULL",
       "- BigQuery: this form is not available (denylist)"});
  const std::string receiver = "Receiver is the string; argument is the pattern array";
  struct Documented {
    const char* quant;
    const char* description_word;
    const char* text;
    const char* patterns;
  };
  const std::vector<Documented> like_rows = {
      {"ANY", "at least one pattern", "'hello'", "'%el%', '%lo'"},
      {"ALL", "every pattern", "'hello'", "'%e%', '%o'"},
      {"NONE", "no pattern", "'hello'", "'%z%', '%q%'"}};
  const std::vector<Documented> ilike_rows = {
      {"ANY", "at least one pattern", "'Hello'", "'%xx%', '%ll%'"},
      {"ALL", "every pattern", "'Hello'", "'%e%', '%o'"},
      {"NONE", "no pattern", "'Hello'", "'%z%'"}};
  for (const char* keyword : {"LIKE", "ILIKE"}) {
    const bool ilike = std::string_view(keyword) == "ILIKE";
    for (const Documented& d : ilike ? ilike_rows : like_rows) {
      const std::string name = std::string(keyword) + "_" + d.quant;
      const std::string description = std::string("TRUE if the string matches ") + keyword +
                                      " for " + d.description_word + " in an array.";
      register_quantified(Quantified{keyword, d.quant, false, description.c_str(),
                                     call_examples(name, d.text, d.patterns,
                                                   std::string(keyword) + " " + d.quant, receiver)},
                          ilike ? ilike_notes : like_notes);
    }
    for (const char* quant : {"ANY", "ALL", "NONE"}) {
      register_quantified(Quantified{keyword, quant, true, nullptr, {}}, "");
    }
  }
  register_binary_ilike(false);
  register_binary_ilike(true);
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kLikeQuantifiedModule, "like_quantified", &load_like_quantified);

}  // namespace lumora::translator::functions
