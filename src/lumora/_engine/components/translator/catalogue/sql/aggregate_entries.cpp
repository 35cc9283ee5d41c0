// The entry points of the aggregate chapter's function records: each names the builder of
// its aggregate (the records are data, catalogue/data/aggregate.json), and the signature
// product of ARRAY_AGG, computed from the type tables when the chapter loads.

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"

namespace lumora::translator::functions {

using sqltree::NodePtr;

namespace trees {
NodePtr agg_any_value_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "ANY_VALUE"); }
NodePtr agg_array_agg_tree(const sqlg::SqlgBuild& b) { return sqlg_array_agg(b); }
NodePtr agg_avg_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "AVG"); }
NodePtr agg_bool_and_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "BOOL_AND"); }
NodePtr agg_bool_or_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "BOOL_OR"); }
NodePtr agg_count_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "COUNT"); }
NodePtr agg_count_if_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "COUNT_IF"); }
NodePtr agg_max_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "MAX"); }
NodePtr agg_min_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "MIN"); }
NodePtr agg_max_by_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "MAX_BY"); }
NodePtr agg_min_by_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "MIN_BY"); }
NodePtr agg_sum_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "SUM"); }
NodePtr agg_approx_distinct_tree(const sqlg::SqlgBuild& b) {
  return aggregation_tree(b, "APPROX_DISTINCT");
}
NodePtr agg_stddev_pop_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "STDDEV_POP"); }
NodePtr agg_stddev_samp_tree(const sqlg::SqlgBuild& b) {
  return aggregation_tree(b, "STDDEV_SAMP");
}
NodePtr agg_var_pop_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "VAR_POP"); }
NodePtr agg_var_samp_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "VAR_SAMP"); }
NodePtr agg_corr_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "CORR"); }
NodePtr agg_covar_pop_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "COVAR_POP"); }
NodePtr agg_covar_samp_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "COVAR_SAMP"); }
NodePtr agg_regr_slope_tree(const sqlg::SqlgBuild& b) { return regr_tree(b, "AGG_REGR_SLOPE"); }
NodePtr agg_regr_intercept_tree(const sqlg::SqlgBuild& b) {
  return regr_tree(b, "AGG_REGR_INTERCEPT");
}
NodePtr agg_regr_r2_tree(const sqlg::SqlgBuild& b) { return regr_tree(b, "AGG_REGR_R2"); }
NodePtr agg_approx_percentile_tree(const sqlg::SqlgBuild& b) { return sqlg_approx_percentile(b); }
NodePtr agg_product_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "PRODUCT"); }
NodePtr agg_median_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "MEDIAN"); }
NodePtr agg_quantile_cont_tree(const sqlg::SqlgBuild& b) {
  return quantile_tree(b, "quantile_cont");
}
NodePtr agg_quantile_disc_tree(const sqlg::SqlgBuild& b) {
  return quantile_tree(b, "quantile_disc");
}
NodePtr agg_bit_and_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "BIT_AND"); }
NodePtr agg_bit_or_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "BIT_OR"); }
NodePtr agg_bit_xor_tree(const sqlg::SqlgBuild& b) { return aggregation_tree(b, "BIT_XOR"); }
NodePtr agg_string_agg_tree(const sqlg::SqlgBuild& b) { return sqlg_string_agg(b); }
}  // namespace trees

namespace signatures {
datamodel::FunctionSignatures array_agg_signatures() { return functions::array_agg_signatures(); }
}  // namespace signatures

}  // namespace lumora::translator::functions
