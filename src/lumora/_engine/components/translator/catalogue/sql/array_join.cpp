// ARRAY_JOIN (also JOIN, ARRAY_TO_STRING): the elements of a string array in order,
// separated by a delimiter. NULL elements are left out unless a replacement is given.
// The text is wrapped in COALESCE(..., '') on every dialect, so that an empty or NULL array
// (or a NULL delimiter) gives the empty string, as DuckDB's join of an empty list does.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

NodePtr or_empty_text(NodePtr text) {
  return Node::make(Kind::Coalesce, {{Key::this_, std::move(text)},
                                     {Key::expressions, NodeList{sqltree::string_literal("")}}});
}

NodePtr array_to_string(NodePtr array, NodePtr delimiter, NodePtr replacement = nullptr) {
  NodePtr node = Node::make(Kind::ArrayToString, {{Key::this_, std::move(array)},
                                                  {Key::expression, std::move(delimiter)}});
  if (replacement) node->put(Key::null_, std::move(replacement));
  return node;
}

}  // namespace

NodePtr sqlg_array_join(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  const dm::ExprPtr delimiter_expr = b.p("delimiter");
  NodePtr delimiter = b.recurse(delimiter_expr);
  const dm::ExprPtr replacement_expr = b.p("null_replacement");
  const bool replaced = b.ne(replacement_expr);
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) {
    NodeList args{std::move(array), std::move(delimiter)};
    if (replaced) args.push_back(b.recurse(replacement_expr));
    return or_empty_text(sqltree::func("array_to_string", std::move(args)));
  }
  if (replaced) {
    NodePtr replacement = b.recurse(replacement_expr);
    if (language == LanguageEnum::TRINO || language == LanguageEnum::BIGQUERY)
      return or_empty_text(
          array_to_string(std::move(array), std::move(delimiter), std::move(replacement)));
    // Elsewhere each NULL element is replaced before the join.
    NodePtr body = Node::make(
        Kind::Coalesce,
        {{Key::this_, sqltree::column("x")}, {Key::expressions, NodeList{std::move(replacement)}}});
    array =
        Node::make(Kind::Transform, {{Key::this_, std::move(array)},
                                     {Key::expression, sqltree::lambda({"x"}, std::move(body))}});
  }
  if (language == LanguageEnum::DUCKDB && !delimiter_expr->is_literal()) {
    // DuckDB joins a list only with a constant separator: a delimiter computed from constants
    // (NULL(VARCHAR) among them) is put before every element, the elements are joined with
    // '', and the first delimiter is cut off; a NULL delimiter gives the empty string.
    NodePtr prefixed = Node::make(
        Kind::Transform,
        {{Key::this_, std::move(array)},
         {Key::expression, sqltree::lambda({"_lu_x"}, sqltree::binary(Kind::DPipe, delimiter,
                                                                      sqltree::column("_lu_x")))}});
    NodePtr start = sqltree::binary(Kind::Add, Node::make(Kind::Length, {{Key::this_, delimiter}}),
                                    sqltree::number_literal(1));
    return or_empty_text(
        Node::make(Kind::Substring,
                   {{Key::this_, array_to_string(std::move(prefixed), sqltree::string_literal(""))},
                    {Key::start, std::move(start)}}));
  }
  return or_empty_text(array_to_string(std::move(array), std::move(delimiter)));
}

}  // namespace lumora::translator::functions
