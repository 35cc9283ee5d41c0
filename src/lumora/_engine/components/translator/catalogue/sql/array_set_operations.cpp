// The set operations of the array chapter: ARRAY_INTERSECT, ARRAY_UNION, ARRAY_EXCEPT and
// ARRAYS_OVERLAP. Results are sorted where the engine's function does not define an
// order. Over arrays of rows or of arrays, DuckDB's union and difference compare whole
// elements with list_distinct and list_position and keep one NULL entry, as a set does;
// they hold no subquery, since the call may stand inside a lambda.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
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

NodePtr sort_array(NodePtr array) { return sqlg_unary_node(Kind::SortArray, std::move(array)); }

NodePtr intersect(NodePtr a1, NodePtr a2) {
  return Node::make(Kind::ArrayIntersect,
                    {{Key::expressions, NodeList{std::move(a1), std::move(a2)}}});
}

NodePtr coalesce(NodePtr value, NodePtr fallback) {
  return Node::make(Kind::Coalesce, {{Key::this_, std::move(value)},
                                     {Key::expressions, NodeList{std::move(fallback)}}});
}

bool is_nested_array(const sqlg::SqlgBuild& b, const char* param) {
  const dm::TypePtr t = b.gto(b.p(param));
  return t && (t->is_array_of_rows() || t->is_array_of_arrays());
}

// An array operand of which the result keeps only the elements that the other array holds too,
// in the result's type. Where that type is a widening of DECIMALs past the 38-digit cap, it holds
// fewer digits before the point than this operand's elements (datamodel::holds_more_integer_digits)
// and the cast to it fails for a larger element: such an element, which no element of the other
// array can equal, is left out first.
NodePtr matched_operand(const sqlg::SqlgBuild& b, std::string_view param) {
  const dm::ExprPtr& expr = b.p(param);
  const dm::TypePtr operand = b.gto(expr);
  const dm::TypePtr target = model::get_feature_type(b.identifier, b.ctx.local_features);
  const dm::TypePtr inner = target ? target->get_array_inner_type() : nullptr;
  if (!operand || !inner || dm::sized_decimal(*inner) == nullptr ||
      !dm::holds_more_integer_digits(*operand, *target))
    return b.recurse_operand(expr);
  const sqltree::NodePtr x = sqltree::column("x");
  NodePtr fits =
      sqltree::or_({sqltree::is_null(x->copy()),
                    sqlg_is_not_null(sqltree::try_cast(
                        x->copy(), sqlg::type_to_sqlglot(*inner, b.ctx.base_language)))});
  NodePtr kept = Node::make(Kind::ArrayFilter, {{Key::this_, b.recurse(expr)},
                                                {Key::expression, sqlg_lambda_x(std::move(fits))}});
  return sqlg::widened_operand(std::move(kept), *operand, target, b.ctx.base_language);
}

}  // namespace

NodePtr sqlg_array_intersect(const sqlg::SqlgBuild& b) {
  NodePtr a1 = matched_operand(b, "array1");
  NodePtr a2 = matched_operand(b, "array2");
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sort_array(intersect(std::move(a1), std::move(a2)));
    case LanguageEnum::TRINO:
      return coalesce(sort_array(intersect(std::move(a1), std::move(a2))), sqlg_empty_array(b));
    case LanguageEnum::DATAFUSION:
      return sort_array(intersect(coalesce(std::move(a1), sqlg_empty_array(b)),
                                  coalesce(std::move(a2), sqlg_empty_array(b))));
    case LanguageEnum::BIGQUERY:
      if (is_nested_array(b, "array1")) break;
      return sqlg_bigquery_array_of(
          "SELECT DISTINCT _lu_x FROM UNNEST(_lu_array1) AS _lu_x WHERE _lu_x IN "
          "UNNEST(_lu_array2) ORDER BY _lu_x",
          a1, a2);
    default:
      break;
  }
  refuse_dialect(b, "ARRAY-INTERSECT-NOT-SUPPORTED-DIALECT",
                 "ARRAY_INTERSECT() is not available for SQL dialect ");
}

NodePtr sqlg_array_union(const sqlg::SqlgBuild& b) {
  NodePtr a1 = b.recurse_operand(b.p("array1"));
  NodePtr a2 = b.recurse_operand(b.p("array2"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      if (is_nested_array(b, "array1")) {
        // list_concat reads a NULL array as an empty one; the union is NULL only when
        // both arrays are.
        NodeList both_null;
        both_null.push_back(sqltree::is_null(a1->copy()));
        both_null.push_back(sqltree::is_null(a2->copy()));
        NodePtr concat =
            Node::make(Kind::ArrayConcat,
                       {{Key::this_, std::move(a1)}, {Key::expressions, NodeList{std::move(a2)}}});
        return sqltree::case_({{sqltree::and_(std::move(both_null)), sqltree::null()}},
                              sqlg_duckdb_sorted_distinct_keeping_null(std::move(concat)));
      }
      NodePtr concat = Node::make(Kind::ArrayConcat, {{Key::this_, std::move(a1)},
                                                      {Key::expressions, NodeList{std::move(a2)}}});
      return sort_array(sqlg_unary_node(Kind::ArrayDistinct, std::move(concat)));
    }
    case LanguageEnum::TRINO:
    case LanguageEnum::DATAFUSION:
      return sort_array(sqltree::func("array_union", {std::move(a1), std::move(a2)}));
    case LanguageEnum::BIGQUERY:
      if (is_nested_array(b, "array1")) break;
      return sqlg_bigquery_array_of(
          "SELECT DISTINCT x FROM UNNEST(ARRAY_CONCAT(_lu_array1, _lu_array2)) x ORDER BY x", a1,
          a2);
    default:
      break;
  }
  refuse_dialect(b, "ARRAY-UNION-NOT-SUPPORTED-DIALECT",
                 "ARRAY_UNION() is not available for SQL dialect ");
}

NodePtr array_except(NodePtr a1, NodePtr a2) {
  return Node::make(Kind::ArrayExcept,
                    {{Key::this_, std::move(a1)}, {Key::expression, std::move(a2)}});
}

namespace {

// NULL when one of the arrays is NULL, else the difference.
NodePtr null_if_null(std::vector<NodePtr> arrays, NodePtr difference) {
  NodeList tests;
  for (NodePtr& array : arrays) tests.push_back(sqltree::is_null(std::move(array)));
  NodePtr any = tests.size() == 1 ? std::move(tests.front()) : sqltree::or_(std::move(tests));
  return sqltree::case_({{std::move(any), sqltree::null()}}, std::move(difference));
}

// DuckDB's difference: a filter of array1, made distinct.
NodePtr duckdb_array_except(const sqlg::SqlgBuild& b, NodePtr a1, NodePtr a2) {
  if (is_nested_array(b, "array1")) {
    // The elements of array1 that array2 lacks, compared whole and NULL-safely by
    // list_position (a NULL entry is removed by a NULL entry of array2), one copy each.
    NodePtr lacking = sqltree::is_null(
        sqltree::anonymous("list_position", {std::move(a2), sqltree::column("_lu_x")}));
    return sqlg_duckdb_sorted_distinct_keeping_null(Node::make(
        Kind::ArrayFilter, {{Key::this_, std::move(a1)},
                            {Key::expression, sqlg_lambda_x(std::move(lacking), "_lu_x")}}));
  }
  NodePtr kept = sqltree::not_(Node::make(
      Kind::ArrayContains, {{Key::this_, std::move(a2)}, {Key::expression, sqltree::column("x")}}));
  return sort_array(sqlg_unary_node(
      Kind::ArrayDistinct,
      Node::make(Kind::ArrayFilter, {{Key::this_, std::move(a1)},
                                     {Key::expression, sqlg_lambda_x(std::move(kept))}})));
}

}  // namespace

// The difference is a set: one copy of each element of array1 that array2 lacks, sorted, on
// every dialect (DuckDB's filter keeps every copy, so its result is made distinct, with one
// NULL entry kept for arrays of rows or of arrays; DataFusion's array_except keeps the order
// of array1, so its result is sorted). It is NULL when either array is NULL, as Trino's
// array_except is; the other forms read a NULL array2 as an empty array or as one that
// removes everything (DuckDB's filter gave []), so they test the arrays first.
NodePtr sqlg_array_except(const sqlg::SqlgBuild& b) {
  NodePtr a1 = b.recurse_operand(b.p("array1"));
  NodePtr a2 = matched_operand(b, "array2");
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      // A NULL array1 gives NULL through both forms.
      NodePtr guard = a2->copy();
      return null_if_null({std::move(guard)}, duckdb_array_except(b, std::move(a1), std::move(a2)));
    }
    case LanguageEnum::TRINO:
      return sort_array(array_except(std::move(a1), std::move(a2)));
    case LanguageEnum::BIGQUERY: {
      if (is_nested_array(b, "array1"))
        refuse_dialect(b, "ARRAY-EXCEPT-NOT-SUPPORTED-DIALECT",
                       "ARRAY_EXCEPT() over arrays of rows or of arrays is not available for SQL "
                       "dialect ");
      std::vector<NodePtr> tested{a1->copy(), a2->copy()};
      return null_if_null(std::move(tested),
                          sqlg_bigquery_array_of(
                              "SELECT DISTINCT _lu_x FROM UNNEST(_lu_array1) AS _lu_x WHERE _lu_x "
                              "IS NOT NULL AND NOT EXISTS(SELECT 1 FROM UNNEST(_lu_array2) AS "
                              "_lu_y WHERE _lu_y = _lu_x) ORDER BY _lu_x",
                              a1, a2));
    }
    case LanguageEnum::DATAFUSION: {
      std::vector<NodePtr> tested{a1->copy(), a2->copy()};
      return null_if_null(std::move(tested),
                          sort_array(array_except(std::move(a1), std::move(a2))));
    }
    default:
      return array_except(std::move(a1), std::move(a2));
  }
}

// Past the 38-digit cap the second array's elements are compared in the first's element type,
// those that type cannot hold exactly left out, as none of them can be common to both.
NodePtr sqlg_arrays_overlap(const sqlg::SqlgBuild& b) {
  NodePtr array1 = b.recurse(b.p("array1"));
  NodePtr array2 = b.recurse(b.p("array2"));
  if (const auto types = compared_past_decimal_cap(b, "array1", "array2")) {
    const auto& [inner1, inner2] = *types;
    const NodePtr s = sqltree::column("_lu_s");
    NodePtr exact = Node::make(
        Kind::ArrayFilter,
        {{Key::this_, std::move(array2)},
         {Key::expression, sqlg_lambda_x(brought_exactly(b, s, *inner2, *inner1), "_lu_s")}});
    array2 = Node::make(Kind::Transform,
                        {{Key::this_, std::move(exact)},
                         {Key::expression, sqlg_lambda_x(brought_into(b, s, *inner1), "_lu_s")}});
  }
  NodePtr common = sort_array(intersect(std::move(array1), std::move(array2)));
  return sqltree::binary(Kind::GT, sqlg_array_len(b, std::move(common)),
                         sqltree::number_literal(0));
}

}  // namespace lumora::translator::functions
