// LENGTH (with LEN and SIZE) and the case mappings LOWER, UPPER and TITLE (with INITCAP).
// DuckDB has no INITCAP: TITLE is emulated there by splitting the trimmed text on runs of
// whitespace, capitalising each word and joining the words with one space.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

NodePtr sqlg_length(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Length, arg(b, "expr")); }
NodePtr sqlg_lower(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Lower, arg(b, "expr")); }
NodePtr sqlg_upper(const sqlg::SqlgBuild& b) { return unary_fn(Kind::Upper, arg(b, "expr")); }

namespace {

// DuckDB's TITLE reads a word as a run of characters other than RE2's whitespace (tab, line
// feed, form feed, carriage return, space), trims spaces alone and keeps a text of spaces
// as it is (a text whose spaces removed leave ''). The other dialects' INITCAP starts a word after
// any character that is no letter or digit ('Hello-World') and keeps the runs of whitespace, and
// Trino's trim takes every kind of whitespace: they are given the words of that reading,
// capitalised and joined with one space, which is what DuckDB's split, join and second trim leave.
constexpr std::string_view kWordPattern = "[^\\t\\n\\f\\r ]+";
constexpr std::string_view kSpacePattern = "[\\t\\n\\f\\r ]+";

NodePtr capitalised(const NodePtr& word) {
  return sqltree::anonymous(
      "concat",
      {sqltree::anonymous("upper", {sqltree::anonymous("substr", {word, num(1), num(1)})}),
       sqltree::anonymous("lower", {sqltree::anonymous("substr", {word, num(2)})})});
}

NodePtr title_words(const sqlg::SqlgBuild& b, const NodePtr& input) {
  if (on(b, LanguageEnum::TRINO)) {
    NodePtr word = sqltree::to_identifier("w");
    NodePtr words = sqltree::anonymous("regexp_extract_all", {input, str(kWordPattern)});
    NodePtr lambda = node(Kind::Lambda, {{sqltree::Key::this_, capitalised(word)},
                                         {sqltree::Key::expressions, sqltree::NodeList{word}}});
    return sqltree::anonymous("array_join",
                              {sqltree::anonymous("transform", {words, lambda}), str(" ")});
  }
  if (on(b, LanguageEnum::BIGQUERY)) {
    NodePtr words = sqltree::anonymous("REGEXP_EXTRACT_ALL", {input, str(kWordPattern)});
    return sqltree::anonymous(
        "ARRAY_TO_STRING",
        {sqlg_bigquery_array_of("SELECT CONCAT(UPPER(SUBSTR(_lu_w, 1, 1)), LOWER(SUBSTR(_lu_w, "
                                "2))) FROM UNNEST(_lu_array1) AS _lu_w WITH OFFSET AS _lu_o "
                                "ORDER BY _lu_o",
                                words),
         str(" ")});
  }
  // DataFusion has no extraction of every match: the runs of whitespace become one space,
  // the text is split there, and a text of whitespace alone, which leaves no word, is ''.
  NodePtr single = sqltree::anonymous(
      "btrim", {node(Kind::RegexpReplace, {{sqltree::Key::this_, input},
                                           {sqltree::Key::expression, str(kSpacePattern)},
                                           {sqltree::Key::replacement, str(" ")},
                                           {sqltree::Key::modifiers, str("g")}}),
                str(" ")});
  NodePtr words = sqltree::anonymous("string_to_array", {single, str(" ")});
  NodePtr joined = sqltree::anonymous(
      "array_to_string",
      {sqlg_df_array_map_agg(words, capitalised(sqltree::column("x"))), str(" ")});
  return sqltree::case_({{bin(Kind::EQ, single, str("")), str("")}}, std::move(joined));
}

}  // namespace

NodePtr sqlg_title(const sqlg::SqlgBuild& b) {
  NodePtr input = arg(b, "expr");
  if (!on(b, LanguageEnum::DUCKDB))
    return sqltree::case_({{null_test(input), sqltree::null()},
                           {bin(Kind::EQ,
                                node(Kind::Replace, {{sqltree::Key::this_, input},
                                                     {sqltree::Key::expression, str(" ")},
                                                     {sqltree::Key::replacement, str("")}}),
                                str("")),
                            input}},
                          title_words(b, input));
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
