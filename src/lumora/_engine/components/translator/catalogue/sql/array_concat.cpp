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

// DuckDB: the positions of the concatenation whose key row comes there first, each giving
// the element of the last position with that key. The keys compare NULL-safely through
// list_position, as GROUP BY does, and no subquery is written, so that the call may stand
// inside a lambda.
NodePtr deduplicated_duckdb(const sqlg::SqlgBuild& b, const NodeList& arrays) {
  static constexpr const char* kElement = "_lu_x";
  static constexpr const char* kPosition = "_lu_i";
  NodeList copies;
  for (const NodePtr& a : arrays) copies.push_back(a->copy());
  NodePtr all = flatten(std::move(copies));
  NodeList key_fields;
  for (const dm::ExprPtr& field : b.inner_exprs(b.p("deduplicated_on")))
    key_fields.push_back(sqlg_lambda_row_field(b.ctx.base_language, sqltree::column(kElement),
                                               field->get_value_str()));
  NodePtr keys = Node::make(
      Kind::Transform,
      {{Key::this_, all->copy()},
       {Key::expression, sqlg_lambda_x(sqlg_positional_row(std::move(key_fields)), kElement)}});
  const auto key_at = [&] {
    return sqltree::anonymous("list_element", {keys->copy(), sqltree::column(kPosition)});
  };
  NodePtr first =
      sqltree::binary(Kind::EQ, sqltree::anonymous("list_position", {keys->copy(), key_at()}),
                      sqltree::column(kPosition));
  NodePtr positions = Node::make(
      Kind::ArrayFilter,
      {{Key::this_, sqltree::anonymous("generate_series", {sqltree::number_literal(1),
                                                           sqlg_array_len(b, all->copy())})},
       {Key::expression, sqlg_lambda_x(std::move(first), kPosition)}});
  NodePtr last = sqlg_last_position(keys->copy(), sqlg_array_len(b, keys->copy()), key_at());
  return Node::make(
      Kind::Transform,
      {{Key::this_, std::move(positions)},
       {Key::expression,
        sqlg_lambda_x(sqltree::anonymous("list_element", {std::move(all), std::move(last)}),
                      kPosition)}});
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
