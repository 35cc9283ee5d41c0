// The listener's handlers of ARRAY_MERGE.

#include <string>
#include "pycompat/interned.hpp"
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::StylisticFormEnum;

// The order of the tests matters: once "neither" and "both" are dealt with, has_via alone selects
// the VIA form, and what is left can only be ON.
OMREL_EXIT(ArrayMergeFunction) {
  const bool has_via = ctx->via != nullptr;
  const bool has_on = ctx->on != nullptr;
  if (!has_via && !has_on) {
    // Without a join clause the arrays are the only parameter, and the feature is registered under
    // another function name than the two joined forms.
    self.register_feature(ctx, "ARRAY_MERGE_FN", list_of({refs_of(self, ctx->expr)}),
                          {.stylistic_form = StylisticFormEnum::OPERATOR});
    return;
  }
  if (has_via && has_on) {
    raise_user_exception(
        ctx, "ARRAY-MERGE-VIA-WITH-ON",
        "ARRAY_MERGE() accepts one join specification: use ON for a match predicate or VIA for a "
        "shared field name, not both.");
  }
  if (has_via) {
    // VIA is registered with two parameters, the arrays and a one-element list holding the field.
    // The ON form below puts an empty list in that second place and adds the condition as a third,
    // so the parameter count tells the two apart under their shared function name.
    Value field(self.global_state.hash_value_and_log(ctx->via, "FieldLiteral"));
    self.register_feature(ctx, "ARRAY_MERGE_JOIN_FN",
                          list_of({refs_of(self, ctx->expr), list_of({std::move(field)})}),
                          {.stylistic_form = StylisticFormEnum::OPERATOR});
    return;
  }
  auto* on = require_tree_node(
      ctx->on, ctx, "ARRAY-MERGE-MISSING-ON",
      "ARRAY_MERGE() ON branch requires a match predicate; the parser did not attach one.");
  // The arrays are referenced before the condition, in parameter order, and on_text keeps a
  // trimmed copy of the predicate's source beside the reference to it.
  Value arrays = refs_of(self, ctx->expr);
  Value condition = ref_of(self, on);
  const std::string on_text(pycompat::strip(get_input_stream(on)));
  // The condition is printed as written, comments included (see verbatim_spans_entry).
  self.register_feature(ctx, "ARRAY_MERGE_JOIN_FN",
                        list_of({std::move(arrays), Value::list(), std::move(condition)}),
                        {.additional_params = verbatim_spans_entry({on}),
                         .stylistic_form = StylisticFormEnum::OPERATOR,
                         .stylistic_details = Value::dict({{"on_text"_pv, Value(on_text)}})});
}

}  // namespace
}  // namespace lumora::parser
