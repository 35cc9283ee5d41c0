// The listener's handlers of aggregates.

#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::StylisticFormEnum;

// How many arguments each family uses: exactly `min` .. `max`.
struct Arity {
  std::size_t min;
  // The upper bound that the handler compares with the argument count, after the checks that
  // belong to single families.
  std::size_t max;
};
// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// family added without an arity. The return after it only covers a value outside the enumeration.
Arity family_arity(AggregateFamily family) {
  switch (family) {
    case AggregateFamily::collection:
    case AggregateFamily::counting:
    case AggregateFamily::plain:
      return {1, 1};
    case AggregateFamily::two_variable:
    case AggregateFamily::percentile:
    case AggregateFamily::quantile:
    case AggregateFamily::string:
      return {2, 2};
    case AggregateFamily::extremes:
      return {1, 2};
    case AggregateFamily::arg_extremes:
      return {2, 3};
  }
  return {1, 1};
}

// Runs when the walk leaves the call, so its arguments, condition and keys have already been
// visited and can be referred to. It gathers those references, refuses modifiers and argument
// counts the aggregate does not take, then lays the values out by family and registers one feature
// for the call.
OMREL_EXIT(AggregateFunction) {
  // 1. The values of the call, before any check.
  std::vector<Value> args;
  // For COUNT(*) the placeholder makes the count 1, which fits the counting family's limit of one,
  // and the first parameter is then none.
  if (!ctx->expr.empty()) {
    for (const auto* arg : ctx->expr) args.push_back(ref_of(self, arg));
  } else {
    args.emplace_back();  // the `*` form: one argument, none
  }
  const std::string name = get_text(ctx->function).value_or(std::string());
  Value condition = ref_or_none(self, ctx->where);
  Value group_keys = refs_of(self, ctx->groupby);
  Value order_keys = Value::list();
  Value orderings = Value::list();
  Value null_orderings = Value::list();
  for (auto* item : ctx->orderby) order_keys.as_list().append(ref_of(self, item->expression()));
  // Each item adds an entry to both lists even when it writes no direction or null placement.
  // Entry i of the three lists therefore describes the same ORDER BY item: two keys give three
  // lists of two.
  for (auto* item : ctx->orderby) {
    orderings.as_list().append(Value(self.global_state.hash_value_and_log(
        terminal_of(item, item->ordering), "KeywordLiteral", true)));
    null_orderings.as_list().append(Value(self.global_state.hash_value_and_log(
        terminal_of(item, item->nullOrdering), "KeywordLiteral", true)));
  }
  // The children are read by their token types and rule indexes: the generated accessors
  // cast every child through the class hierarchy.
  const bool distinct = has_token(ctx, OmrelParser::DISTINCT);
  const bool asterisk = has_token(ctx, OmrelParser::ASTERISK);
  // Without DISTINCT the flag is none, not a logged false.
  Value distinct_flag =
      distinct ? Value(self.global_state.hash_value_and_log(Value(true), "BooleanLiteral"))
               : Value();

  // 2-6. The modifiers the aggregate accepts.
  if (distinct && name != "COUNT" && name != "ARRAY_AGG") {
    raise_user_exception(
        ctx, "AGGREGATE-DISTINCT-NOT-SUPPORTED",
        "DISTINCT inside an aggregate is only supported for COUNT() and ARRAY_AGG(); " + name +
            "() does not support DISTINCT.");
  }
  // This form needs its own check, because the later refusal of `*` lets COUNT through.
  if (distinct && name == "COUNT" && asterisk) {
    raise_user_exception(ctx, "AGGREGATE-COUNT-DISTINCT-ASTERISK",
                         std::string(COUNT_DISTINCT_ASTERISK_MESSAGE));
  }
  OmrelParser::OffsetLimitContext* offset_limit =
      rule_child<OmrelParser::OffsetLimitContext>(ctx, OmrelParser::RuleOffsetLimit);
  if (offset_limit != nullptr && name != "ARRAY_AGG") {
    raise_user_exception(
        ctx, "AGGREGATE-INNER-LIMIT-OFFSET-ARRAY-AGG-ONLY",
        "LIMIT and OFFSET inside aggregate parentheses are only supported for ARRAY_AGG(); " +
            name +
            "() does not support that syntax here. For a bounded ordered string, collect with "
            "ARRAY_AGG(expr ORDER BY ... LIMIT n), then call .JOIN(delimiter) on the resulting "
            "array.");
  }
  // Also decides below whether the ordering slots carry their lists or none.
  const bool ordered = order_keys.as_list().size() > 0;
  if (ordered && name != "ARRAY_AGG" && name != "STRING_AGG") {
    raise_user_exception(
        ctx, "AGGREGATE-INNER-ORDERING-ARRAY-AGG-ONLY",
        "Inner ORDER BY inside aggregate parentheses is only supported for ARRAY_AGG() and "
        "STRING_AGG(); " +
            name + "() does not support that syntax.");
  }

  // 7. The family's layout.
  const std::optional<AggregateFamily> family = aggregate_family(name);
  // The dereferences of the family below rely on this branch not returning: it hands over an empty
  // optional so that the error is raised.
  if (!family) {
    require_value(
        std::optional<std::string>(), ctx, "AGGREGATE-FUNCTION-NOT-RECOGNIZED",
        "Aggregate operator " + pycompat::repr_str(name) +
            " is not recognized. Use a supported aggregate name or the AGG_* function form.");
  }
  const std::size_t count = args.size();
  // These messages name the expected arguments, so they come before the general limit. A
  // two-argument family is refused here for too few and for too many, while arg_extremes is only
  // checked for too few: four arguments pass here and fail below, as 4 > 3. `*` counts as one
  // argument, so a two-argument aggregate given `*` gets this message and not the one about `*`.
  switch (*family) {
    case AggregateFamily::two_variable:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-REGR-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (y, x) in this aggregate form.");
      }
      break;
    case AggregateFamily::percentile:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-PERCENTILE-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (expr, percentile) in this aggregate form.");
      }
      break;
    case AggregateFamily::quantile:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-QUANTILE-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (expr, quantile) in this aggregate form.");
      }
      break;
    case AggregateFamily::string:
      if (count != 2) {
        raise_user_exception(
            ctx, "AGGREGATE-STRING-AGG-REQUIRES-TWO-ARGS",
            name + "() requires exactly two arguments (expr, delimiter) in this aggregate form.");
      }
      break;
    case AggregateFamily::arg_extremes:
      if (count < 2) {
        raise_user_exception(ctx, "AGGREGATE-ORDERED-REQUIRES-TWO-ARGS",
                             name +
                                 "() requires at least two arguments (value and ordering "
                                 "expression) in this aggregate form.");
      }
      break;
    // The remaining families need at least one argument, and the list is never empty here thanks
    // to the `*` placeholder.
    default:
      break;
  }
  // Arguments beyond those the aggregate takes would be dropped without a trace; they are
  // refused instead, and so is `*` for every aggregate but COUNT.
  if (asterisk && name != "COUNT") {
    raise_user_exception(ctx, "AGGREGATE-ASTERISK-NOT-SUPPORTED",
                         name +
                             "(*) is not valid; only COUNT(*) counts rows. Pass an expression to " +
                             name + "().");
  }
  const Arity arity = family_arity(*family);
  // Only the upper bound is left to test. An extremes call with three arguments, for example, is
  // told that it takes at most 2 arguments and got 3.
  if (count > arity.max) {
    const std::string most =
        arity.max == 1 ? "one argument" : std::to_string(arity.max) + " arguments";
    raise_user_exception(ctx, "AGGREGATE-TOO-MANY-ARGUMENTS",
                         name + "() takes at most " + most + " in this aggregate form; got " +
                             std::to_string(count) + ".");
  }

  // An optional argument left out becomes none, so a family's list keeps its length: arg_extremes
  // with two arguments has none in its last slot.
  auto arg = [&](std::size_t i) { return i < count ? args[i] : Value(); };
  // An unordered call passes none here instead of an empty list.
  auto order_slot = [&](Value& list) { return ordered ? list : Value(); };
  Value params;
  // The values carry no names, so their position alone tells them apart, and the order differs
  // between families. The second argument follows the first for two_variable, percentile, quantile
  // and string, but comes after the condition for extremes and arg_extremes.
  switch (*family) {
    case AggregateFamily::collection: {
      Value limit;
      Value offset;
      // Each bound is filled independently: LIMIT 5 without OFFSET leaves the offset slot none.
      if (offset_limit != nullptr) {
        if (offset_limit->limit != nullptr) {
          limit = Value(self.global_state.hash_value_and_log(
              terminal_of(offset_limit, offset_limit->limit), "IntegerLiteral"));
        }
        if (offset_limit->offset != nullptr) {
          offset = Value(self.global_state.hash_value_and_log(
              terminal_of(offset_limit, offset_limit->offset), "IntegerLiteral"));
        }
      }
      params = list_of({arg(0), distinct_flag, group_keys, condition, order_slot(order_keys),
                        order_slot(orderings), order_slot(null_orderings), limit, offset});
      break;
    }
    case AggregateFamily::counting:
      params = list_of({arg(0), distinct_flag, group_keys, condition});
      break;
    case AggregateFamily::plain:
      params = list_of({arg(0), group_keys, condition});
      break;
    case AggregateFamily::two_variable:
    case AggregateFamily::percentile:
    case AggregateFamily::quantile:
      params = list_of({arg(0), arg(1), group_keys, condition});
      break;
    // There is no slot for DISTINCT, LIMIT or OFFSET, since STRING_AGG with any of them was
    // refused above.
    case AggregateFamily::string:
      params = list_of({arg(0), arg(1), group_keys, condition, order_slot(order_keys),
                        order_slot(orderings), order_slot(null_orderings)});
      break;
    case AggregateFamily::extremes:
      params = list_of({arg(0), group_keys, condition, arg(1)});
      break;
    case AggregateFamily::arg_extremes:
      params = list_of({arg(0), group_keys, condition, arg(1), arg(2)});
      break;
  }
  // Reached only when every check has passed. The registered name is the written one with a
  // prefix, so COUNT becomes AGG_COUNT.
  self.register_feature(ctx, "AGG_" + name, std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
