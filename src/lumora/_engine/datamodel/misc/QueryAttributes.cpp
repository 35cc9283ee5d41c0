/*
 * Builds, compares and exports the attributes of a selection. The export and the comparison name
 * the members by hand, so a new attribute takes part in neither until it is added to both.
 */
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"

namespace lumora::datamodel {

using pycompat::Value;

Value QueryAttributes::to_dict() const {
  // The dictionary has no entry for enclosing_row_columns, which operator== does compare: two
  // selections that differ only there are unequal yet export alike.
  return Value::dict({{Value("select"), expr_to_json(select)},
                      {Value("select_hidden"), expr_to_json(select_hidden)},
                      {Value("where"), expr_to_json(where)},
                      {Value("group_by"), expr_to_json(group_by)},
                      {Value("having"), expr_to_json(having)},
                      {Value("order_by"), expr_to_json(order_by)},
                      {Value("order_by_asc_desc"), expr_to_json(order_by_asc_desc)},
                      {Value("order_by_nulls"), expr_to_json(order_by_nulls)},
                      {Value("limit"), expr_to_json(limit)},
                      {Value("offset"), expr_to_json(offset)},
                      {Value("closure_final_nodes"),
                       Value::list(std::vector<Value>(closure_final_node_names.begin(),
                                                      closure_final_node_names.end()))}});
}

bool operator==(const QueryAttributes& a, const QueryAttributes& b) {
  // The two name lists are compared in order, so the same names in another order make the
  // selections unequal.
  return exprs_equal(a.select, b.select) && exprs_equal(a.select_hidden, b.select_hidden) &&
         exprs_equal(a.where, b.where) && exprs_equal(a.group_by, b.group_by) &&
         exprs_equal(a.having, b.having) && exprs_equal(a.order_by, b.order_by) &&
         exprs_equal(a.order_by_asc_desc, b.order_by_asc_desc) &&
         exprs_equal(a.order_by_nulls, b.order_by_nulls) && exprs_equal(a.limit, b.limit) &&
         exprs_equal(a.offset, b.offset) &&
         a.closure_final_node_names == b.closure_final_node_names &&
         a.enclosing_row_columns == b.enclosing_row_columns;
}

QueryAttributes query_attributes_for_select(const std::vector<FeatureName>& names) {
  QueryAttributes out;
  // The other attributes keep their member defaults: empty expressions and empty name lists, hence
  // no filter, order or limit.
  out.select = feature_names_to_expr(names);
  return out;
}

}  // namespace lumora::datamodel
