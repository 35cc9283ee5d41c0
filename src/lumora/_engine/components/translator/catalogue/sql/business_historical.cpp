// The time-travel chapter's tree builders (the records are data:
// catalogue/data/historical.json): history kept inside a feature's value, read at a point in
// time. SCD_AT_TIME picks, from an array of state records stamped with `time_update`, the
// one in force then; ACCUMULATION_AT_TIME keeps the event records alive then (from
// `time_create` to `time_delete`, both included), with their slowly changing fields read
// at the same point in time.

#include "lumora/_engine/components/translator/catalogue/sql/business_sqlg.hpp"

namespace lumora::translator::functions::trees {

sqltree::NodePtr scd_at_time_tree(const sqlg::SqlgBuild& b) {
  return business::sqlg_scd_at_time(b);
}
sqltree::NodePtr accumulation_at_time_tree(const sqlg::SqlgBuild& b) {
  return business::sqlg_accumulation_at_time(b);
}

}  // namespace lumora::translator::functions::trees
