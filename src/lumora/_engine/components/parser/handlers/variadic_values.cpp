// The listener's handlers of the variadic value forms.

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

OMREL_EXIT(CoalesceFunction) {
  // The arguments go in as one nested list, so the feature has a single parameter however many
  // expressions are written.
  self.register_feature(ctx, "COALESCE_FN", list_of({refs_of(self, ctx->expr)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(MergeFunction) {
  self.register_feature(ctx, "MERGE_FN", list_of({refs_of(self, ctx->expr)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(LeastGreatestFunction) {
  // The name follows the keyword written: LEAST gives "LEAST_FN". A token without text would leave
  // just "_FN".
  self.register_feature(ctx, token_text(ctx->function).value_or(std::string()) + "_FN",
                        list_of({refs_of(self, ctx->expr)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// Two keywords share a feature with another spelling, and the keyword written is kept beside it as
// a stylistic detail. ARRAY_BOOL_OR becomes "ANY_FN" with original_function_name "ARRAY_BOOL_OR";
// other keywords just gain "_FN".
OMREL_EXIT(MultiBooleanFunction) {
  const std::string keyword = token_text(ctx->function).value_or(std::string());
  std::string function = keyword + "_FN";
  // Stays an empty Value unless the name is replaced below, so the details show that a replacement
  // took place.
  Value details;
  if (keyword == "ARRAY_BOOL_AND" || keyword == "ARRAY_BOOL_OR") {
    function = keyword == "ARRAY_BOOL_AND" ? "ALL_FN" : "ANY_FN";
    details = Value::dict({{"original_function_name"_pv, Value(keyword)}});
  }
  self.register_feature(
      ctx, function, list_of({refs_of(self, ctx->expr)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .stylistic_details = details});
}

}  // namespace
}  // namespace lumora::parser
