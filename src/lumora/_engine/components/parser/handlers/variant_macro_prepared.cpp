// The listener's handlers of VARIANT, MACRO and PREPARED_STATEMENT.

#include <string>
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
using shared::StylisticFormEnum;

// Stores the identifier's text as a literal, not as a reference to a parsed expression; an
// identifier without text is stored as the empty string.
Value feature_name_token(CustomOmrelListener& self, const ParseNode* identifier) {
  return Value(self.global_state.hash_value_and_log(
      Value(get_text(identifier).value_or(std::string())), "FeatureLiteral"));
}

OMREL_EXIT(VariantFunction) {
  // The origins are replaced one for one; lists of different lengths have no meaning.
  if (ctx->origin.size() != ctx->replacement.size()) {
    raise_user_exception(
        ctx, "VARIANT-REPLACING-LENGTH-MISMATCH",
        "VARIANT() needs one replacement per replaced feature; got " +
            std::to_string(ctx->origin.size()) + " feature(s) after REPLACING and " +
            std::to_string(ctx->replacement.size()) + " replacement(s) after WITH.");
  }
  // The parameter order is base, origins, replacements. Origins and replacements pair up by index,
  // so both lists must keep the written order.
  Value base = ref_of(self, ctx->base);
  Value origins = Value::list();
  for (const auto* origin : ctx->origin) origins.as_list().append(feature_name_token(self, origin));
  // Replacements are references to expressions, unlike the origins, which are bare feature names.
  Value replacements = refs_of(self, ctx->replacement);
  self.register_feature(ctx, "VARIANT",
                        list_of({std::move(base), std::move(origins), std::move(replacements)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_EXIT(MacroFunction) {
  Value base = ref_of(self, ctx->base);
  Value inputs = Value::list();
  for (const auto* input : ctx->input) inputs.as_list().append(feature_name_token(self, input));
  self.register_feature(ctx, "MACRO", list_of({std::move(base), std::move(inputs)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

// Flattens the input items into two parallel lists: the feature names and the number of the item
// each came from. Inputs written as (a, b), c give the names [a, b, c] and the positions [1, 1,
// 2], from which the grouping can be rebuilt.
OMREL_EXIT(PreparedStatementFunction) {
  Value inputs = Value::list();
  Value positions = Value::list();
  std::int64_t group = 0;
  for (auto* item : ctx->input) {
    // Counts items and not features, and rises before use, so the first item is number 1 and all
    // the features of one item share a number.
    ++group;
    for (auto* feature : item->featureIdentifier()) {
      inputs.as_list().append(feature_name_token(self, feature));
      positions.as_list().append(
          Value(self.global_state.hash_value_and_log(Value(group), "CustomIntegerLiteral")));
    }
  }
  Value properties = properties_as_params(self, ctx, ctx->properties(), {"LOGGING_LEVEL"});
  Value params = list_of({ref_of(self, ctx->base), std::move(inputs), std::move(positions)});
  // The property values are appended flat, not as a nested list, so the first of them lands at
  // index 3, after base, inputs and positions.
  for (const Value& slot : properties.as_list()) params.as_list().append(slot);
  self.register_feature(ctx, "PREPARED_STATEMENT", std::move(params),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

}  // namespace
}  // namespace lumora::parser
