// ELEMENT_AT_POS and ELEMENTS_AT_POS: elements read by 1-based position (negative counts
// from the end, out of range gives NULL), written array[position] and array[p1, p2, ...].
// The tree road reads through the shared element access, so it serves DuckDB, Trino and
// DataFusion; the BigQuery template turns positions into offsets itself.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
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

NodePtr sqlg_element_at_pos(const sqlg::SqlgBuild& b) {
  NodePtr list = b.recurse(b.p("list"));
  NodePtr position = b.recurse(b.p("position"));
  return sqlg_array_element_at(b, std::move(list), std::move(position));
}

NodePtr sqlg_elements_at_pos(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr positions_expr = b.p("positions");
  NodePtr positions;
  if (positions_expr->is_array()) {
    NodeList elements;
    for (const dm::ExprPtr& e : b.inner_exprs(positions_expr)) elements.push_back(b.recurse(e));
    positions = sqltree::array(std::move(elements));
  } else {
    positions = b.recurse(positions_expr);
  }
  NodePtr list = b.recurse(b.p("list"));
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) {
    // The positions are walked by a counter so that the result keeps their order.
    const NodePtr ord = sqltree::column("ord");
    NodePtr element =
        sqlg_array_element_at(b, std::move(list), sqlg_array_element_at(b, positions->copy(), ord));
    NodePtr counter = sqlg_df_series_unnest(b, sqlg_array_len(b, std::move(positions)), "ord");
    NodePtr select = sqltree::select({sqlg_ordered_array_agg(std::move(element), ord)});
    select->from_(std::move(counter));
    return sqltree::subquery(std::move(select));
  }
  // Trino names are case-insensitive even quoted: there the position takes a name no feature
  // column takes, so that a list I read inside the lambda stays the list.
  const std::string position = language == LanguageEnum::TRINO ? "_lu_i" : "i";
  NodePtr body = sqlg_array_element_at(b, std::move(list), sqltree::column(position));
  return Node::make(Kind::Transform,
                    {{Key::this_, std::move(positions)},
                     {Key::expression, sqltree::lambda({position}, std::move(body))}});
}

}  // namespace lumora::translator::functions
