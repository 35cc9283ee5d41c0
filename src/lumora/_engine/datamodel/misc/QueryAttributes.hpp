#pragma once
// The attributes of one selection: what it selects, filters, groups, orders and limits.
// Each attribute is an expression; an attribute that the selection does not have is the
// empty expression.

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

struct QueryAttributes {
  ExprPtr select = Expression::Empty();
  // The features the selection computes without returning them: the WHERE feature, then
  // the ORDER BY features (a feature array; empty when there is neither).
  ExprPtr select_hidden = Expression::Empty();
  ExprPtr where = Expression::Empty();
  ExprPtr group_by = Expression::Empty();
  ExprPtr having = Expression::Empty();
  ExprPtr order_by = Expression::Empty();
  // Lists parallel to order_by: the direction and the NULLS placement of each key (either
  // may be shorter; an item may be empty).
  ExprPtr order_by_asc_desc = Expression::Empty();
  ExprPtr order_by_nulls = Expression::Empty();
  ExprPtr limit = Expression::Empty();
  ExprPtr offset = Expression::Empty();
  // The final nodes the closure chose for this selection (possibly empty).
  std::vector<FeatureName> closure_final_node_names;
  // The columns of a nested selection (a lookup's, an EXTEND's, a TRANSFORM's inner query)
  // that come from the enclosing row: the outer columns it carries, or every selected column
  // of a selection the outer row reads one row of. Its aggregates group by them, as they name
  // the row each total is for; empty for a query of its own.
  std::vector<FeatureName> enclosing_row_columns;

  const std::vector<FeatureName>& closure_final_nodes() const noexcept {
    return closure_final_node_names;
  }

  // {"select": ..., "where": ..., ...} with the expressions' JSON forms, in the order of
  // the members, then "closure_final_nodes".
  pycompat::Value to_dict() const;
  friend bool operator==(const QueryAttributes& a, const QueryAttributes& b);
};

// The attributes of a selection of these names: `select` is an array of identifiers.
QueryAttributes query_attributes_for_select(const std::vector<FeatureName>& names);

}  // namespace lumora::datamodel
