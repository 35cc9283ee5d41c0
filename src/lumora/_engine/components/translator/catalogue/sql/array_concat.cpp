// ARRAY_CONCAT: arrays joined in the order written. The operator form
// ARRAY_CONCAT(a, b, ... [DEDUPLICATE ON f, ...]) is documented by ARRAY_CONCAT_OP and
// compiled by ARRAY_CONCAT_FN. With DEDUPLICATE ON, elements agreeing on the named fields
// are one group: the group keeps its last element, at the place of its first.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

NodePtr flatten(NodeList arrays) {
  return Node::make(Kind::Flatten, {{Key::this_, sqltree::array(std::move(arrays))}});
}

// DuckDB: number the concatenated elements, group them by the key row, keep the last of
// each group and order the groups by their first position.
NodePtr deduplicated_duckdb(const sqlg::SqlgBuild& b, const NodeList& arrays) {
  NodeList copies;
  for (const NodePtr& a : arrays) copies.push_back(a->copy());
  NodePtr unnest = Node::make(Kind::Unnest, {{Key::expressions, NodeList{flatten(arrays)}}});
  NodePtr subscripts = sqltree::func("generate_subscripts",
                                     {flatten(std::move(copies)), sqltree::number_literal(1)});
  NodePtr inner =
      sqltree::subquery(sqltree::select({sqltree::alias_(std::move(unnest), "x"),
                                         sqltree::alias_(std::move(subscripts), "position")}),
                        "_lu_concat_inner");

  NodeList key_fields;
  for (const dm::ExprPtr& field : b.inner_exprs(b.p("deduplicated_on")))
    key_fields.push_back(
        sqlg_row_field(b.ctx.base_language, sqltree::column("x"), field->get_value_str()));
  NodePtr key = sqlg_positional_row(std::move(key_fields));
  NodePtr first_position =
      Node::make(Kind::Min, {{Key::this_, sqlg_positional_row({sqltree::column("position")})}});
  NodePtr grouped_select = sqltree::select(
      {key->copy(),
       sqltree::alias_(sqlg_ordered_array_agg(sqltree::column("x"), sqltree::column("position")),
                       "all_matches"),
       sqltree::alias_(std::move(first_position), "first_position")});
  grouped_select->from_(std::move(inner));
  grouped_select->group_by({std::move(key)});
  NodePtr grouped = sqltree::subquery(std::move(grouped_select), "_lu_concat_grouped");

  NodePtr last =
      sqltree::func("list_element", {sqltree::column("all_matches"), sqltree::number_literal(-1)});
  NodePtr outer =
      sqltree::select({sqlg_ordered_array_agg(std::move(last), sqltree::column("first_position"))});
  outer->from_(std::move(grouped));
  return sqltree::subquery(std::move(outer));
}

}  // namespace

NodePtr sqlg_array_concat_fn(const sqlg::SqlgBuild& b) {
  NodeList arrays;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("list_of_exprs"))) arrays.push_back(b.recurse(e));
  const LanguageEnum language = b.ctx.base_language;
  if (!b.ne(b.p("deduplicated_on"))) {
    if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
        language == LanguageEnum::DATAFUSION)
      return flatten(std::move(arrays));
    // BigQuery's ARRAY_CONCAT is NULL once any array is; FLATTEN skips a NULL array, so
    // each is read as empty there.
    if (language == LanguageEnum::BIGQUERY) {
      for (NodePtr& array : arrays) {
        NodePtr empty = sqltree::cast(sqltree::array({}), b.type_for());
        array = Node::make(Kind::Coalesce, {{Key::this_, std::move(array)},
                                            {Key::expressions, NodeList{std::move(empty)}}});
      }
      return sqltree::anonymous("ARRAY_CONCAT", std::move(arrays));
    }
    refuse_dialect(b, "ARRAY-CONCAT-NOT-SUPPORTED-DIALECT",
                   "ARRAY_CONCAT() is not available for SQL dialect ");
  }
  if (language != LanguageEnum::DUCKDB)
    refuse_dialect(b, "ARRAY-CONCAT-DEDUPLICATE-NOT-SUPPORTED-DIALECT",
                   "ARRAY_CONCAT() DEDUPLICATE ON is only supported on DuckDB; not available for ");
  return deduplicated_duckdb(b, arrays);
}

}  // namespace lumora::translator::functions
