// The listener's handlers of ordering and limits.

#include <functional>
#include "pycompat/interned.hpp"

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// Collects a query's limit, offset and sort items into one dict and leaves it in the global state
// under QUERY_PROPERTIES_QNW. The literals are logged there as tokens, and the dict holds their
// hashes, not their texts. Keys of clauses that were not written are absent.
OMREL_EXIT(QueryNoWith) {
  Value properties = Value::dict();
  if (auto* limits =
          rule_child<OmrelParser::OffsetLimitContext>(ctx, OmrelParser::RuleOffsetLimit)) {
    // Limit and offset are tested separately, as either can be written without the other.
    if (limits->limit != nullptr) {
      properties.as_dict().set(
          "limit"_pv, Value(self.global_state.hash_value_and_log(terminal_of(limits, limits->limit),
                                                                 "IntegerLiteral")));
    }
    if (limits->offset != nullptr) {
      properties.as_dict().set("offset"_pv,
                               Value(self.global_state.hash_value_and_log(
                                   terminal_of(limits, limits->offset), "IntegerLiteral")));
    }
  }
  const std::vector<OmrelParser::SortItemContext*> items =
      rule_children<OmrelParser::SortItemContext>(ctx, OmrelParser::RuleSortItem);
  if (!items.empty()) {
    Value order_by = Value::list();
    Value asc_desc = Value::list();
    Value nulls = Value::list();
    // Child nodes exit first, so the sort expressions have been walked by the time their hashes
    // are read here.
    for (OmrelParser::SortItemContext* item : items)
      order_by.as_list().append(get_hash_value(
          rule_child<OmrelParser::ExpressionContext>(item, OmrelParser::RuleExpression)));
    // The three lists run in parallel: entry i of each describes sort item i, so every item
    // appends to all three, even without a written direction or null ordering. Separate loops log
    // all directions before any null ordering.
    for (OmrelParser::SortItemContext* item : items) {
      asc_desc.as_list().append(Value(self.global_state.hash_value_and_log(
          terminal_of(item, item->ordering), "KeywordLiteral", true)));
    }
    for (OmrelParser::SortItemContext* item : items) {
      nulls.as_list().append(Value(self.global_state.hash_value_and_log(
          terminal_of(item, item->nullOrdering), "KeywordLiteral", true)));
    }
    properties.as_dict().set("order_by"_pv, std::move(order_by));
    properties.as_dict().set("order_by_asc_desc"_pv, std::move(asc_desc));
    properties.as_dict().set("order_by_nulls"_pv, std::move(nulls));
  }
  // Set even when the dict is empty.
  self.global_state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW, std::move(properties));
}

}  // namespace
}  // namespace lumora::parser
