// The listener's handlers of concatenations and ZIP.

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

// Turns the infix concatenation, the concatenation and format calls, the array concatenation and
// ZIP into registered features. The handlers run when the listener leaves a node, so its operands
// have already been walked and can be referred to. Each one builds a parameter list whose shape
// depends on the function and hands it to register_feature with the OPERATOR style.
std::vector<ParseNode*> expression_children(const CustomOmrelListener& self, const ParseNode* ctx) {
  return self.get_children_of_class(ctx, "Expression");
}

OMREL_EXIT(Concatenation) {
  // The operands sit in a list inside the parameter list, [[left, right]], the same shape the last
  // branch of ConcatsFunction builds. The INFIX detail records which spelling was used.
  self.register_feature(ctx, "CONCAT_FN",
                        list_of({list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)})}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR,
                         .stylistic_details = Value::dict({{"concat_style"_pv, "INFIX"_pv}})});
}

OMREL_EXIT(ConcatsFunction) {
  const std::vector<ParseNode*> arguments = expression_children(self, ctx);
  const std::string keyword = token_text(ctx->function).value_or(std::string());
  // Stays none unless the keyword is FORMAT or PRINTF. Those two share one function name, so the
  // keyword is kept here to tell them apart.
  Value details;
  std::string function;
  if (keyword == "FORMAT" || keyword == "PRINTF") {
    function = "FORMAT_FN";
    details = Value::dict({{"original_function_name"_pv, Value(keyword)}});
  } else if (keyword == "CONCAT_WS") {
    function = "CONCAT_WS_FN";
  }
  Value params;
  // A name set above means that the first argument has a role of its own: f(a, b, c) gives [a, [b,
  // c]]. With no arguments the first slot is none and the rest is an empty list.
  if (!function.empty()) {
    Value rest = Value::list();
    for (std::size_t i = 1; i < arguments.size(); ++i)
      rest.as_list().append(ref_of(self, arguments[i]));
    params =
        list_of({arguments.empty() ? Value() : ref_of(self, arguments.front()), std::move(rest)});
  } else {
    // Other keywords name their own function, so CONCAT becomes CONCAT_FN, and f(a, b) gives [[a,
    // b]].
    function = keyword + "_FN";
    params = list_of({refs_of(self, arguments)});
  }
  self.register_feature(
      ctx, function, std::move(params),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .stylistic_details = details});
}

OMREL_EXIT(ArrayConcatFunction) {
  Value arrays = refs_of(self, expression_children(self, ctx));
  // None means that no dedup field was written; the list is created only when there is at least
  // one.
  Value dedups;
  if (!ctx->dedups.empty()) {
    dedups = Value::list();
    for (const auto* field : ctx->dedups) {
      dedups.as_list().append(Value(self.global_state.hash_value_and_log(field, "FieldLiteral")));
    }
  }
  self.register_feature(ctx, "ARRAY_CONCAT_FN", list_of({std::move(arrays), std::move(dedups)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(ZipFunction) {
  Value values = Value::list();
  for (const auto* element : ctx->array)
    values.as_list().append(ref_of(self, row_field_expr(element)));
  // Both loops walk ctx->array in the same order, so values[i] and names[i] belong to the same
  // element. An element without a name must still add an entry, or the later pairs would shift.
  Value names = Value::list();
  for (const auto* element : ctx->array) {
    names.as_list().append(
        Value(self.global_state.hash_value_and_log(row_field_name(element), "FieldLiteral", true)));
  }
  self.register_feature(ctx, "ZIP_FN", list_of({std::move(values), std::move(names)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
