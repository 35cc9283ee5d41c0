// The tree builders and template texts of the pattern-matching chapter (its records are data:
// catalogue/data/like_quantified.json): LIKE and ILIKE quantified over a list of patterns (ANY,
// ALL, NONE and the negated forms the parser makes of NOT ... LIKE ANY), the two-operand ILIKE and
// NOT ILIKE, and the operator page that documents the family.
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

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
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

// --- the quantifier keys -------------------------------------------------------------------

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

// The aggregate of the matches against every pattern. On Trino and DataFusion the pattern
// takes a name no feature column takes: their names are case-insensitive, so a feature P
// would read the pattern in place of its own value.
NodePtr list_match(const ComparisonBuild& b, bool ilike, bool any_match) {
  NodePtr patterns = b.recurse(b.p("patterns"));
  const char* const pattern = "_lu_p";
  switch (b.base_language()) {
    case LanguageEnum::DATAFUSION: {
      NodePtr aggregate = sqltree::anonymous(any_match ? "bool_or" : "bool_and",
                                             {pattern_match(b, ilike, sqltree::column(pattern))});
      NodePtr select = sqltree::select({std::move(aggregate)});
      select->put(Key::from_,
                  Node::make(Kind::From,
                             {{Key::this_, sqlg_df_select_unnest(std::move(patterns), pattern)}}));
      return sqltree::subquery(std::move(select));
    }
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func(
          any_match ? "any_match" : "all_match",
          {std::move(patterns),
           sqltree::lambda({pattern}, pattern_match(b, ilike, sqltree::column(pattern)))});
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
}  // namespace

// The tree builders named by the records (catalogue/data/like_quantified.json): the
// quantified tests, named with their case folding and key (ILIKE and NOT ILIKE name the
// comparison chapter's builder).
namespace trees {

NodePtr quantified_tree(const sqlg::SqlgBuild& b, bool ilike, QuantKey key) {
  return run_on_lowering(
      b, [ilike, key](const ComparisonBuild& cb) { return quantified_like(cb, ilike, key); });
}

}  // namespace trees

}  // namespace lumora::translator::functions
