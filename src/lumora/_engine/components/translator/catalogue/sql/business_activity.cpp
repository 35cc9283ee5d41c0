// The activity chapter's tree builders and template global (the records are data:
// catalogue/data/activity.json): an entity's day-by-day activity over 56 days packed into
// one BIGINT (bit i is the day i days before a reference day, bit 56 the flag of activity
// before the window), packed, aged, decoded and queried with shifts, masks and bit counts.
// The templates read the window length from the template global ACTIVITY_BITS_MAX_DAYS;
// the tree builders use the same constant.

#include <mutex>

#include "lumora/_engine/components/translator/catalogue/sql/chapter_setup.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/business_sqlg.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::functions {

using sqltree::NodePtr;

// Run by the chapter's loader before its records are registered.
namespace prepare {
void install_activity_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    shared::jinja_env().add_global("ACTIVITY_BITS_MAX_DAYS",
                                   pycompat::Value(business::kActivityBitsMaxDays));
  });
}
}  // namespace prepare

}  // namespace lumora::translator::functions
