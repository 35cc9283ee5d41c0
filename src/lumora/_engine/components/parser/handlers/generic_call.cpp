// The listener's handlers of generic calls.

#include <algorithm>
#include "pycompat/interned.hpp"
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

// The selector of EXTRACT(base, selector) is a position when its text, without blanks
// around it and without leading minus signs, is a non-empty run of digits.
bool is_position_selector(std::string_view text) {
  // " -12 " strips to "-12" and then "12", a position. A lone "-" leaves nothing and "1.5" has a
  // dot, so both count as field selectors.
  std::string_view digits = pycompat::strip(text);
  while (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  return !digits.empty() && pycompat::isdigit(digits);
}

OMREL_EXIT(GenericFunction) {
  // The name may be absent. The refusals in the block below are then skipped, and the missing name
  // is reported further down by require_value.
  const std::optional<std::string> function = CustomOmrelListener::get_text(ctx->function);
  if (function) {
    if (*function == "UNNEST") reject_unnest_inside_transform_cua(ctx);
    // Names with a syntax of their own are refused in call form; the message shows that syntax
    // when a hint exists and stays general otherwise.
    if (operator_head_looking_like_function(*function)) {
      const std::optional<std::string> hint = dedicated_operator_syntax_hint(*function);
      if (hint) {
        raise_user_exception(
            ctx, "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
            *function + "() cannot be written as " + *function + "(...); use " + *hint + ".");
      }
      raise_user_exception(
          ctx, "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
          *function + "() must use its dedicated operator syntax, not generic function-call form.");
    }
    if (is_bind_function(*function)) {
      raise_user_exception(
          ctx, "BIND-CONSTRUCT-INVALID-GENERIC-CALL",
          *function +
              "() is only valid in FOR bindings with its dedicated syntax, not as a generic " +
              *function + "(...) function call.");
    }
  }
  // These contexts stay in step with the argument references made from them: the EXTRACT branch
  // reads the text of context 1 to classify argument 1.
  const std::vector<ParseNode*> param_ctxs = self.get_children_of_class(ctx, "Expression");
  std::optional<std::string> name = function;
  Value stylistic_details;
  // ARRAY_FLATTEN is registered as FLATTEN, and the details keep the name the user wrote. For
  // other functions the details stay none.
  if (name && *name == "ARRAY_FLATTEN") {
    stylistic_details = Value::dict({{"original_function_name"_pv, "ARRAY_FLATTEN"_pv}});
    name = "FLATTEN";
  }
  Value args = refs_of(self, param_ctxs);
  const std::string checked = require_value(std::move(name), ctx, "PARSER-MISSING-FUNCTION-NAME",
                                            "Generic function call is missing a function name.");

  const bool extract_call_form = checked == "EXTRACT";
  if (extract_call_form) {
    // The two refusals leave exactly two arguments, which the fixed indexes 0 and 1 below depend
    // on.
    const std::size_t count = args.as_list().size();
    if (count < 2) {
      raise_user_exception(
          ctx, "EXTRACT-CALL-ARG-COUNT",
          "EXTRACT() call form requires at least two arguments: EXTRACT(base, field_or_position).");
    }
    if (count > 2) {
      raise_user_exception(ctx, "EXTRACT-CALL-ARG-COUNT",
                           "EXTRACT() call form accepts EXTRACT(base, field_or_position); use "
                           "bracket syntax for multiple fields.");
    }
    Value base = args.as_list()[0];
    Value selector = args.as_list()[1];
    const std::string selector_text =
        CustomOmrelListener::get_text(param_ctxs[1]).value_or(std::string());
    // Both forms take four slots: base, position, field, alias. EXTRACT(x, -1) becomes [x, -1,
    // none, none] and EXTRACT(x, name) becomes [x, none, name, none], the shape that bracket
    // access to a single field also registers.
    args = is_position_selector(selector_text) ? list_of({base, selector, Value(), Value()})
                                               : list_of({base, Value(), selector, Value()});
  }
  FeatureRegistration options{.stylistic_form = StylisticFormEnum::FUNCTION,
                              .stylistic_details = stylistic_details};
  // Parameter contexts are passed only when they match the arguments one for one. EXTRACT has been
  // rearranged from two arguments into four, so its contexts no longer line up and are left out.
  if (!extract_call_form) options.param_contexts.assign(param_ctxs.begin(), param_ctxs.end());
  self.register_feature(ctx, checked, std::move(args), options);
}

}  // namespace
}  // namespace lumora::parser
