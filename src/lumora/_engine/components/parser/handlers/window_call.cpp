// The listener's handlers of window calls.

#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::StylisticFormEnum;

// These names carry the "WF_" prefix because they are compared with the internal function name,
// not with the one written.
constexpr std::array<std::string_view, 4> kNullTreatmentFunctions = {
    "WF_LAG", "WF_LEAD", "WF_FIRST_VALUE", "WF_LAST_VALUE"};

// Splits a frame bound into its kind and its offset expression. "UNBOUNDED PRECEDING" and "CURRENT
// ROW" give a token and an empty offset; "3 PRECEDING" gives the token "PRECEDING" and a reference
// to the expression 3. A null bound gives two empty values.
std::pair<Value, Value> extract_frame_bound(CustomOmrelListener& self,
                                            OmrelParser::FrameBoundContext* bound) {
  if (bound == nullptr) return {Value(), Value()};
  if (auto* unbounded = exact_context<OmrelParser::UnboundedFrameContext>(bound)) {
    return {token_of(self, "UNBOUNDED " + token_text(unbounded->boundType).value_or(std::string()),
                     "CustomStringLiteral"),
            Value()};
  }
  if (exact_context<OmrelParser::CurrentRowBoundContext>(bound) != nullptr) {
    return {token_of(self, "CURRENT ROW", "CustomStringLiteral"), Value()};
  }
  if (auto* bounded = exact_context<OmrelParser::BoundedFrameContext>(bound)) {
    // A bounded form without an expression child falls through to the pair of empty values at the
    // end.
    if (auto* expression =
            rule_child<OmrelParser::ExpressionContext>(bounded, OmrelParser::RuleExpression)) {
      Value token = token_of(self, token_text(bounded->boundType).value_or(std::string()),
                             "CustomStringLiteral");
      return {std::move(token), ref_of(self, expression)};
    }
  }
  return {Value(), Value()};
}

OMREL_EXIT(WindowFunction) {
  const std::string raw = get_text(ctx->function).value_or(std::string());
  // LAG becomes "WF_LAG", while DENSE_RANK has its words swapped to "WF_RANK_DENSE". The written
  // name stays in raw, which the error messages and the aggregate checks use.
  const std::string function = raw == "DENSE_RANK" ? std::string("WF_RANK_DENSE") : "WF_" + raw;
  // A function the catalogue has no window form for (APPROX_PERCENTILE(x, 0.5) OVER ()) is
  // refused here, under the name written, rather than read later as a call of an unknown
  // MACRO of the form's internal name.
  if (!datamodel::get_function_registry()->is_function_registered_or_alias(function)) [[unlikely]] {
    raise_user_exception(ctx, "WINDOW-FUNCTION-NOT-AVAILABLE",
                         raw +
                             "() is not available as a window function; it cannot be used "
                             "with OVER (...).");
  }
  // The parameters are positional: 0 arguments, 1 DISTINCT, 2 and 3 condition and its keyword, 4
  // partition, 5 to 7 ordering, 8 frame type, 9 and 10 begin bound, 11 and 12 end bound, 13 null
  // treatment. A clause that is not written leaves its slot empty, so the others keep their index.
  std::vector<Value> slots(14);

  const std::vector<OmrelParser::ExpressionContext*> arguments =
      rule_children<OmrelParser::ExpressionContext>(ctx, OmrelParser::RuleExpression);
  if (!arguments.empty()) slots[0] = refs_of(self, arguments);
  const bool distinct = has_token(ctx, OmrelParser::DISTINCT);
  // Only true is ever stored; without DISTINCT the slot stays empty and does not hold false.
  if (distinct)
    slots[1] = Value(self.global_state.hash_value_and_log(Value(true), "BooleanLiteral"));
  if (ctx->nullsHandling != nullptr) {
    // The keyword is put in upper case so that every spelling of it is stored as the same literal.
    const std::string keyword =
        pycompat::upper(token_text(ctx->nullsHandling).value_or(std::string()));
    if (!contains(kNullTreatmentFunctions, function)) {
      raise_user_exception(ctx, "WINDOW-IGNORE-NULLS-NOT-SUPPORTED",
                           "IGNORE NULLS / RESPECT NULLS is only supported on LAG, LEAD, "
                           "FIRST_VALUE, and LAST_VALUE; " +
                               raw + "() does not support it.");
    }
    slots[13] = token_of(self, keyword, "KeywordLiteral");
  }
  if (distinct && raw != "COUNT" && raw != "ARRAY_AGG") {
    raise_user_exception(
        ctx, "WINDOW-DISTINCT-NOT-SUPPORTED",
        "DISTINCT inside a window aggregate is only supported for COUNT() and ARRAY_AGG(); " + raw +
            "() does not support DISTINCT.");
  }
  // COUNT passes the check above, so DISTINCT together with an asterisk needs a refusal of its
  // own.
  if (distinct && raw == "COUNT" && has_token(ctx, OmrelParser::ASTERISK)) {
    raise_user_exception(ctx, "WINDOW-COUNT-DISTINCT-ASTERISK",
                         std::string(COUNT_DISTINCT_ASTERISK_MESSAGE));
  }
  // FILTER and WITHIN share this one condition; slot 3 records which of the two applies, so slots
  // 2 and 3 are filled together.
  if (ctx->where != nullptr) {
    slots[2] = ref_of(self, ctx->where);
    const bool within = has_token(ctx, OmrelParser::WITHIN);
    if (within && has_token(ctx, OmrelParser::FILTER)) {
      raise_user_exception(ctx, "WINDOW-FILTER-WITHIN-BOTH",
                           "FILTER and WITHIN cannot both be applied to the same window function.");
    }
    // Without the WITHIN token the condition counts as FILTER, and the aggregate check below then
    // applies to it.
    const char* qualifier = within ? "WITHIN" : "FILTER";
    slots[3] = token_of(self, qualifier, "KeywordLiteral");
    if (std::string_view(qualifier) == "FILTER" && !aggregate_family(raw).has_value()) {
      raise_user_exception(
          ctx, "WINDOW-FILTER-NON-AGGREGATE",
          "FILTER applies to aggregate functions only; use WITHIN for ranking/navigation.");
    }
  }
  auto* over = require_tree_node(rule_child<OmrelParser::OverContext>(ctx, OmrelParser::RuleOver),
                                 ctx, "PARSER-MISSING-OVER-CLAUSE",
                                 "Window function call is missing an OVER clause.");
  if (!over->partition.empty()) slots[4] = refs_of(self, over->partition);
  const std::vector<OmrelParser::SortItemContext*> items =
      rule_children<OmrelParser::SortItemContext>(over, OmrelParser::RuleSortItem);
  if (!items.empty()) {
    // Three parallel lists with one entry per sort item: index i in each describes the same item.
    // Every item appends to all three, even when it writes no ordering or null ordering, so that
    // the indexes stay aligned.
    Value keys = Value::list();
    Value orderings = Value::list();
    Value null_orderings = Value::list();
    for (auto* item : items) {
      keys.as_list().append(get_hash_value(
          rule_child<OmrelParser::ExpressionContext>(item, OmrelParser::RuleExpression)));
      orderings.as_list().append(Value(self.global_state.hash_value_and_log(
          terminal_of(item, item->ordering), "KeywordLiteral", true)));
      null_orderings.as_list().append(Value(self.global_state.hash_value_and_log(
          terminal_of(item, item->nullOrdering), "KeywordLiteral", true)));
    }
    slots[5] = std::move(keys);
    slots[6] = std::move(orderings);
    slots[7] = std::move(null_orderings);
  }
  if (auto* frame =
          rule_child<OmrelParser::WindowFrameContext>(over, OmrelParser::RuleWindowFrame)) {
    slots[8] =
        token_of(self, token_text(frame->frameType).value_or(std::string()), "CustomStringLiteral");
    // Each bound fills two neighbouring slots, its kind and then its offset. A frame with no end
    // bound leaves slots 11 and 12 empty.
    if (frame->begin != nullptr)
      std::tie(slots[9], slots[10]) = extract_frame_bound(self, frame->begin);
    if (frame->end != nullptr)
      std::tie(slots[11], slots[12]) = extract_frame_bound(self, frame->end);
  }
  self.register_feature(ctx, function, Value::list(std::move(slots)),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
