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

}  // namespace lumora::translator::functions
