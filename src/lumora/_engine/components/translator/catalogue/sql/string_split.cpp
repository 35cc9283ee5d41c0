// Splitting: SPLIT, with a limit that keeps the unsplit remainder in the last element, and
// SPLIT_PART. DataFusion's string_to_array gives no element for the empty string, so the
// empty string is split into one empty element explicitly there.
#include <cstdint>
#include <optional>

#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

namespace {

// The characters of `text`, one element each (line feeds too), as a dialect's regular
// expression gives them.
NodePtr characters_of(const NodePtr& text) {
  return node(Kind::RegexpExtractAll,
              {{sqltree::Key::this_, text}, {sqltree::Key::expression, str("(?s).")}});
}

// DuckDB splits at an empty delimiter between every two characters, where DataFusion's
// string_to_array keeps the text whole (and splits into characters at a NULL delimiter) and
// Trino's split fails: the empty delimiter is tested unless it is written and not empty.
NodePtr split_parts(const sqlg::SqlgBuild& b, const NodePtr& text, const NodePtr& delimiter) {
  const bool plain = written_nonempty_text(b.p("delimiter"));
  NodePtr empty = bin(Kind::EQ, delimiter, str(""));
  if (on(b, LanguageEnum::DATAFUSION)) {
    std::vector<std::pair<NodePtr, NodePtr>> branches = {
        {null_test(text), sqltree::null()},
        {bin(Kind::EQ, text, str("")), sqltree::anonymous("make_array", {str("")})}};
    if (!plain)
      branches.emplace_back(
          empty,
          sqltree::anonymous("string_to_array",
                             {text, sqltree::cast(sqltree::null(), "VARCHAR",
                                                  sqlg::dialect_name(b.ctx.base_language))}));
    return sqltree::case_(std::move(branches),
                          sqltree::anonymous("string_to_array", {text, delimiter}));
  }
  NodePtr split =
      node(Kind::Split, {{sqltree::Key::this_, text}, {sqltree::Key::expression, delimiter}});
  if (plain || !on(b, LanguageEnum::TRINO)) return split;
  NodePtr characters = sqltree::case_({{bin(Kind::EQ, text, str("")), sqltree::array({str("")})}},
                                      characters_of(text));
  return sqltree::case_({{empty, std::move(characters)}}, std::move(split));
}

// Trino's split with a limit fails on the empty delimiter, at which DuckDB's capped split gives
// the first limit - 1 characters and then the rest of the text (the characters whole where
// they are no more than the limit). A limit below 1 fails in SLICE, as in Trino's split.
NodePtr trino_characters_capped(const NodePtr& text, const NodePtr& limit) {
  NodePtr characters = characters_of(text);
  NodePtr head = sqltree::anonymous("SLICE", {characters, num(1), bin(Kind::Sub, limit, num(1))});
  NodePtr rest = sqltree::array({sqltree::anonymous("SUBSTR", {text, limit})});
  return sqltree::case_({{sqltree::or_({null_test(text), null_test(limit)}), sqltree::null()},
                         {bin(Kind::EQ, text, str("")), sqltree::array({str("")})},
                         {bin(Kind::LTE, unary_fn(Kind::Length, text), limit), characters},
                         {bin(Kind::EQ, limit, num(1)), sqltree::array({text})}},
                        sqltree::anonymous("CONCAT", {std::move(head), std::move(rest)}));
}

NodePtr join(const NodePtr& array, const NodePtr& delimiter) {
  return node(Kind::ArrayToString,
              {{sqltree::Key::this_, array}, {sqltree::Key::expression, delimiter}});
}

// DuckDB joins a list only with a constant separator: a delimiter that is no literal is put
// before every piece, the pieces are joined with '', and the first delimiter is cut off.
NodePtr join_dynamic(const NodePtr& array, const NodePtr& delimiter) {
  NodePtr prefixed =
      node(Kind::Transform,
           {{sqltree::Key::this_, array},
            {sqltree::Key::expression,
             sqltree::lambda({"_lu_x"}, bin(Kind::DPipe, delimiter, sqltree::column("_lu_x")))}});
  return node(Kind::Substring,
              {{sqltree::Key::this_, join(prefixed, str(""))},
               {sqltree::Key::start, bin(Kind::Add, unary_fn(Kind::Length, delimiter), num(1))}});
}

NodePtr split_apply_limit(const sqlg::SqlgBuild& b, const NodePtr& parts, const NodePtr& delimiter,
                          const NodePtr& limit, bool literal_delimiter) {
  const auto join_pieces = [&](const NodePtr& pieces) {
    return literal_delimiter || !on(b, LanguageEnum::DUCKDB) ? join(pieces, delimiter)
                                                             : join_dynamic(pieces, delimiter);
  };
  NodePtr count = sqlg_array_len(b, parts);
  NodePtr head_end = bin(Kind::Sub, limit, num(1));
  NodePtr head, tail;
  if (on(b, LanguageEnum::DATAFUSION)) {
    head = df_array_slice(b, parts, num(1), head_end);
    tail = df_array_slice(b, parts, limit, count);
  } else {
    head = node(Kind::ArraySlice, {{sqltree::Key::this_, parts},
                                   {sqltree::Key::start, num(1)},
                                   {sqltree::Key::end, head_end}});
    tail = node(
        Kind::ArraySlice,
        {{sqltree::Key::this_, parts}, {sqltree::Key::start, limit}, {sqltree::Key::end, count}});
  }
  NodePtr capped = node(Kind::ArrayConcat,
                        {{sqltree::Key::this_, head},
                         {sqltree::Key::expressions,
                          sqltree::NodeList{sqlg_singleton_varchar_array(b, join_pieces(tail))}}});
  std::vector<std::pair<NodePtr, NodePtr>> branches = {
      {sqltree::or_({null_test(parts), null_test(limit)}), sqltree::null()}};
  // A limit below 1 has no last piece: DuckDB fails on one held in a feature as Trino's split
  // does (a written one is refused before), where the slices would give pieces twice.
  if (on(b, LanguageEnum::DUCKDB) && !b.p("limit")->is_literal())
    branches.emplace_back(bin(Kind::LT, limit, num(1)),
                          sqlg::sqlg_func("error", {str("SPLIT() takes a limit of 1 or more")}));
  branches.emplace_back(bin(Kind::LTE, count, limit), parts);
  branches.emplace_back(bin(Kind::EQ, limit, num(1)),
                        sqlg_singleton_varchar_array(b, join_pieces(parts)));
  return sqltree::case_(std::move(branches), std::move(capped));
}

}  // namespace

NodePtr sqlg_split(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  const sqlg::ExprPtr delimiter_expr = b.p("delimiter");
  NodePtr delimiter = b.recurse(delimiter_expr);
  const bool literal_delimiter = delimiter_expr->is_literal();
  const sqlg::ExprPtr limit_expr = b.p("limit");
  NodePtr split;
  if (!b.ne(limit_expr)) {
    split = split_parts(b, text, delimiter);
  } else {
    NodePtr limit = b.recurse(limit_expr);
    // Trino's own SPLIT takes the limit as its third argument; the empty delimiter, which it
    // refuses, is tested unless the delimiter is written and not empty.
    if (on(b, LanguageEnum::TRINO)) {
      NodePtr own = sqltree::anonymous("SPLIT", {text, delimiter, limit});
      if (written_nonempty_text(delimiter_expr)) return own;
      return sqltree::case_(
          {{bin(Kind::EQ, delimiter, str("")), trino_characters_capped(text, limit)}},
          std::move(own));
    }
    split =
        split_apply_limit(b, split_parts(b, text, delimiter), delimiter, limit, literal_delimiter);
  }
  // DuckDB's string_split keeps the whole string for a NULL delimiter and DataFusion's
  // string_to_array splits it into characters: a NULL delimiter gives NULL.
  if (literal_delimiter || !(on(b, LanguageEnum::DUCKDB) || on(b, LanguageEnum::DATAFUSION)))
    return split;
  return sqltree::case_({{null_test(delimiter), sqltree::null()}}, split);
}

NodePtr sqlg_split_part(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr delimiter = arg(b, "delimiter");
  const sqlg::ExprPtr index_expr = b.p("index");
  NodePtr index = b.recurse(index_expr);
  // DuckDB gives '' for an index of 0 and counts a negative index from the last piece; Trino's
  // split_part fails on both and DataFusion's on 0. A written index of 1 or more needs neither.
  const std::optional<std::int64_t> written = literal_int_from_expr(index_expr);
  const bool any_index = !written || *written < 1;
  NodePtr any_null = sqltree::or_({null_test(text), null_test(delimiter), null_test(index)});
  if (any_index && on(b, LanguageEnum::DATAFUSION)) {
    NodePtr part = node(Kind::SplitPart, {{sqltree::Key::this_, text},
                                          {sqltree::Key::delimiter, delimiter},
                                          {sqltree::Key::part_index, index}});
    return sqltree::case_({{any_null, sqltree::null()}, {bin(Kind::EQ, index, num(0)), str("")}},
                          part);
  }
  if (any_index && on(b, LanguageEnum::TRINO)) {
    // The number of pieces: the characters for an empty delimiter (Trino's split_part then
    // takes one character a piece), else one more than the delimiters replace() removes.
    NodePtr size = unary_fn(Kind::Length, text);
    NodePtr removed = node(Kind::Replace, {{sqltree::Key::this_, text},
                                           {sqltree::Key::expression, delimiter},
                                           {sqltree::Key::replacement, str("")}});
    NodePtr delimiters = bin(Kind::Div, bin(Kind::Sub, size, unary_fn(Kind::Length, removed)),
                             unary_fn(Kind::Length, delimiter));
    NodePtr pieces = sqltree::case_({{bin(Kind::EQ, delimiter, str("")), size}},
                                    bin(Kind::Add, delimiters, num(1)));
    NodePtr from_end = bin(Kind::Add, bin(Kind::Add, pieces, num(1)), index);
    const auto part_at = [&](NodePtr position) {
      return node(Kind::Coalesce, {{sqltree::Key::this_,
                                    node(Kind::SplitPart, {{sqltree::Key::this_, text},
                                                           {sqltree::Key::delimiter, delimiter},
                                                           {sqltree::Key::part_index, position}})},
                                   {sqltree::Key::expressions, sqltree::NodeList{str("")}}});
    };
    return sqltree::case_(
        {{any_null, sqltree::null()},
         {bin(Kind::GT, index, num(0)), part_at(index)},
         {sqltree::or_({bin(Kind::EQ, index, num(0)), bin(Kind::LT, from_end, num(1))}), str("")}},
        part_at(from_end));
  }
  NodePtr part;
  if (on(b, LanguageEnum::BIGQUERY)) {
    // BigQuery's ORDINAL fails on an index past the last piece: SAFE_ORDINAL gives NULL
    // there, read as the empty string as DuckDB's split_part gives it, and a negative
    // index counts from the last piece as DuckDB's does.
    const auto split = [&] {
      return node(Kind::Split,
                  {{sqltree::Key::this_, text}, {sqltree::Key::expression, delimiter}});
    };
    NodePtr from_end = bin(
        Kind::Add, bin(Kind::Add, sqltree::anonymous("ARRAY_LENGTH", {split()}), num(1)), index);
    NodePtr position = sqltree::case_({{bin(Kind::LT, index, num(0)), std::move(from_end)}}, index);
    part = node(Kind::Bracket,
                {{sqltree::Key::this_, split()},
                 {sqltree::Key::expressions,
                  sqltree::NodeList{sqltree::anonymous("SAFE_ORDINAL", {std::move(position)})}}});
  } else {
    part = node(Kind::SplitPart, {{sqltree::Key::this_, text},
                                  {sqltree::Key::delimiter, delimiter},
                                  {sqltree::Key::part_index, index}});
    if (!on(b, LanguageEnum::TRINO)) return part;
  }
  return sqltree::case_(
      {{sqltree::or_({null_test(text), null_test(delimiter), null_test(index)}), sqltree::null()}},
      node(Kind::Coalesce,
           {{sqltree::Key::this_, part}, {sqltree::Key::expressions, sqltree::NodeList{str("")}}}));
}

}  // namespace lumora::translator::functions
