// Reordering and filtering in the array chapter: ARRAY_REVERSE, ARRAY_SORT (ascending,
// NULLs last), ARRAY_REMOVE (every element equal to a value; a NULL value removes the
// NULL entries) and ARRAY_DISTINCT (alias ARRAY_UNIQUE; one copy of each element, in
// ascending order). Arrays of rows and of arrays compare structurally: ARRAY_REMOVE uses
// IS DISTINCT FROM, and DuckDB's ARRAY_DISTINCT keeps one NULL entry of an array of
// rows, which list_distinct drops.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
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

// ARRAY_SORT ascending with NULLs last, both written out (DataFusion's form).
NodePtr sort_asc_nulls_last(NodePtr array) {
  return Node::make(Kind::SortArray, {{Key::this_, std::move(array)},
                                      {Key::asc, sqltree::boolean(true)},
                                      {Key::nulls_first, sqltree::boolean(false)}});
}

NodePtr filter(NodePtr array, NodePtr body) {
  return Node::make(Kind::ArrayFilter, {{Key::this_, std::move(array)},
                                        {Key::expression, sqlg_lambda_x(std::move(body))}});
}

NodePtr drop_nulls(NodePtr array) {
  return filter(std::move(array), sqlg_is_not_null(sqltree::column("x")));
}

bool is_nested_array(const dm::TypePtr& t) {
  return t && (t->is_array_of_rows() || t->is_array_of_arrays());
}

}  // namespace

NodePtr sqlg_array_reverse(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  // BigQuery's REVERSE takes a text or bytes only: an array is reversed by ARRAY_REVERSE.
  const bool own = language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION ||
                   language == LanguageEnum::BIGQUERY;
  return sqlg_unary_node(own ? Kind::ArrayReverse : Kind::Reverse, b.recurse(b.p("array")));
}

NodePtr sqlg_array_sort(const sqlg::SqlgBuild& b) {
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::TRINO:
      return sqlg_unary_node(Kind::SortArray, b.recurse(b.p("array")));
    case LanguageEnum::DATAFUSION:
      return sort_asc_nulls_last(b.recurse(b.p("array")));
    case LanguageEnum::BIGQUERY:
      // BigQuery orders no rows nor arrays.
      if (is_nested_array(b.gto(b.p("array")))) break;
      return sqlg_bigquery_array_of("SELECT x FROM UNNEST(_lu_array1) x ORDER BY x NULLS LAST",
                                    b.recurse(b.p("array")));
    default:
      break;
  }
  refuse_dialect(b, "ARRAY-SORT-NOT-SUPPORTED-DIALECT",
                 "ARRAY_SORT() is not available for SQL dialect ");
}

NodePtr sqlg_array_remove(const sqlg::SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  const bool bigquery_scalars =
      language == LanguageEnum::BIGQUERY && !is_nested_array(b.gto(b.p("array")));
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION && !bigquery_scalars)
    refuse_dialect(b, "ARRAY-REMOVE-NOT-SUPPORTED-DIALECT",
                   "ARRAY_REMOVE() is not available for SQL dialect ");
  SearchOperands search = search_operands(b);
  NodePtr array = search.array;
  NodePtr element = search.element;
  if (bigquery_scalars) {
    // An element no array element equals removes the NULL entries alone, as the filter does.
    return unless_cannot_match(
        search,
        sqlg_bigquery_array_of(
            "SELECT _lu_x FROM UNNEST(_lu_array1) AS _lu_x WHERE CASE WHEN _lu_value IS NULL THEN "
            "_lu_x IS NOT NULL ELSE _lu_x != _lu_value END ORDER BY _lu_x",
            array, nullptr, element),
        sqlg_bigquery_array_of(
            "SELECT _lu_x FROM UNNEST(_lu_array1) AS _lu_x WHERE _lu_x IS NOT NULL ORDER BY _lu_x",
            array));
  }
  if (is_nested_array(b.gto(b.p("array")))) {
    NodePtr kept = filter(std::move(array), sqltree::binary(Kind::NullSafeNEQ, sqltree::column("x"),
                                                            std::move(element)));
    return language == LanguageEnum::TRINO ? sqlg_unary_node(Kind::SortArray, std::move(kept))
                                           : kept;
  }
  // The NULL test of the element is made when the query runs.
  NodePtr otherwise = language == LanguageEnum::DATAFUSION
                          ? sqltree::anonymous("array_remove_all", {array->copy(), element->copy()})
                          : filter(array->copy(), sqltree::binary(Kind::NEQ, sqltree::column("x"),
                                                                  element->copy()));
  // An element no array element equals removes nothing from DataFusion's array_remove_all and
  // the NULL entries alone from the filter.
  NodePtr removed = unless_cannot_match(
      search,
      sqltree::case_({{sqltree::is_null(std::move(element)), drop_nulls(array->copy())}},
                     std::move(otherwise)),
      language == LanguageEnum::DATAFUSION ? array->copy() : drop_nulls(array->copy()));
  return language == LanguageEnum::DATAFUSION
             ? removed
             : sqlg_unary_node(Kind::SortArray, std::move(removed));
}

NodePtr sqlg_array_distinct(const sqlg::SqlgBuild& b) {
  const dm::TypePtr t = b.gto(b.p("array"));
  const bool rows = t && t->is_array_of_rows();
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      NodePtr array = b.recurse(b.p("array"));
      if (rows) return sqlg_duckdb_sorted_distinct_keeping_null(std::move(array));
      return sqlg_unary_node(Kind::SortArray,
                             sqlg_unary_node(Kind::ArrayDistinct, std::move(array)));
    }
    case LanguageEnum::TRINO: {
      NodePtr d = sqlg_unary_node(Kind::ArrayDistinct, b.recurse(b.p("array")));
      return sqlg_unary_node(Kind::SortArray, rows ? std::move(d) : drop_nulls(std::move(d)));
    }
    case LanguageEnum::DATAFUSION: {
      NodePtr d = sqltree::func("array_distinct", {b.recurse(b.p("array"))});
      return sort_asc_nulls_last(rows ? std::move(d) : drop_nulls(std::move(d)));
    }
    case LanguageEnum::BIGQUERY:
      // BigQuery's SELECT DISTINCT and ORDER BY read no rows nor arrays. NULL entries are
      // dropped, as DuckDB's LIST_DISTINCT drops them.
      if (is_nested_array(t)) break;
      return sqlg_bigquery_array_of(
          "SELECT DISTINCT x FROM UNNEST(_lu_array1) x WHERE x IS NOT NULL ORDER BY x",
          b.recurse(b.p("array")));
    default:
      break;
  }
  refuse_dialect(b, "ARRAY-DISTINCT-NOT-SUPPORTED-DIALECT",
                 "ARRAY_DISTINCT() is not available for SQL dialect ");
}

}  // namespace lumora::translator::functions
