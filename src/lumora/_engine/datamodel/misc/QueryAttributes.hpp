#pragma once
// The attributes of one selection: what it selects, filters, groups, orders and limits.
// Each attribute is an expression; an attribute that the selection does not have is the
// empty expression.

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

struct QueryAttributes {
  ExprPtr select = Expression::Empty();
  ExprPtr where = Expression::Empty();
  ExprPtr group_by = Expression::Empty();
  ExprPtr having = Expression::Empty();
  ExprPtr order_by = Expression::Empty();
  ExprPtr limit = Expression::Empty();
  ExprPtr offset = Expression::Empty();

  // {"select": ..., "where": ..., ...} with the expressions' JSON forms, in this order.
  pycompat::Value to_dict() const;
  friend bool operator==(const QueryAttributes& a, const QueryAttributes& b);
};

// The attributes of a selection of these names: `select` is an array of identifiers.
QueryAttributes query_attributes_for_select(const std::vector<FeatureName>& names);

}  // namespace lumora::datamodel
