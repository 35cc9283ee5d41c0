// Splitting: SPLIT, with a limit that keeps the unsplit remainder in the last element, and
// SPLIT_PART. DataFusion's string_to_array gives no element for the empty string, so the
// empty string is split into one empty element explicitly there.
#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace)

namespace {

NodePtr split_parts(const sqlg::SqlgBuild& b, const NodePtr& text, const NodePtr& delimiter) {
  if (on(b, LanguageEnum::DATAFUSION)) {
    return sqltree::case_(
        {{null_test(text), sqltree::null()},
         {bin(Kind::EQ, text, str("")), sqltree::anonymous("make_array", {str("")})}},
        sqltree::anonymous("string_to_array", {text, delimiter}));
  }
  return node(Kind::Split, {{sqltree::Key::this_, text}, {sqltree::Key::expression, delimiter}});
}

NodePtr join(const NodePtr& array, const NodePtr& delimiter) {
  return node(Kind::ArrayToString,
              {{sqltree::Key::this_, array}, {sqltree::Key::expression, delimiter}});
}

NodePtr split_apply_limit(const sqlg::SqlgBuild& b, const NodePtr& parts, const NodePtr& delimiter,
                          const NodePtr& limit) {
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
  NodePtr capped =
      node(Kind::ArrayConcat,
           {{sqltree::Key::this_, head},
            {sqltree::Key::expressions,
             sqltree::NodeList{sqlg_singleton_varchar_array(b, join(tail, delimiter))}}});
  return sqltree::case_(
      {{sqltree::or_({null_test(parts), null_test(limit)}), sqltree::null()},
       {bin(Kind::LTE, count, limit), parts},
       {bin(Kind::EQ, limit, num(1)), sqlg_singleton_varchar_array(b, join(parts, delimiter))}},
      capped);
}

}  // namespace

NodePtr sqlg_split(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr delimiter = arg(b, "delimiter");
  const sqlg::ExprPtr limit_expr = b.p("limit");
  if (!b.ne(limit_expr)) return split_parts(b, text, delimiter);
  NodePtr limit = b.recurse(limit_expr);
  // Trino's own SPLIT takes the limit as its third argument.
  if (on(b, LanguageEnum::TRINO)) return sqltree::anonymous("SPLIT", {text, delimiter, limit});
  return split_apply_limit(b, split_parts(b, text, delimiter), delimiter, limit);
}

NodePtr sqlg_split_part(const sqlg::SqlgBuild& b) {
  NodePtr text = arg(b, "expr");
  NodePtr delimiter = arg(b, "delimiter");
  NodePtr index = arg(b, "index");
  if (on(b, LanguageEnum::BIGQUERY)) {
    NodePtr split =
        node(Kind::Split, {{sqltree::Key::this_, text}, {sqltree::Key::expression, delimiter}});
    return node(Kind::Bracket, {{sqltree::Key::this_, split},
                                {sqltree::Key::expressions,
                                 sqltree::NodeList{sqltree::anonymous("ORDINAL", {index})}}});
  }
  NodePtr part = node(Kind::SplitPart, {{sqltree::Key::this_, text},
                                        {sqltree::Key::delimiter, delimiter},
                                        {sqltree::Key::part_index, index}});
  if (!on(b, LanguageEnum::TRINO)) return part;
  return sqltree::case_(
      {{sqltree::or_({null_test(text), null_test(delimiter), null_test(index)}), sqltree::null()}},
      node(Kind::Coalesce,
           {{sqltree::Key::this_, part}, {sqltree::Key::expressions, sqltree::NodeList{str("")}}}));
}

}  // namespace lumora::translator::functions
