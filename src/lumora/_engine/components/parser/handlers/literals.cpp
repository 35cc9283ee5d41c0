// The listener's handlers of plain literals and parameters.

#include <array>
#include "pycompat/interned.hpp"

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/parsed_type.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using datamodel::TypePtr;
using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::StylisticFormEnum;

// Each record's "type" is the class label of its node, known here.
OMREL_EXIT(NullLiteral) { self.register_literal(ctx, {}, "NullLiteral"_pv); }
OMREL_EXIT(IntegerLiteral) { self.register_literal(ctx, {}, "IntegerLiteral"_pv); }
OMREL_EXIT(DecimalLiteral) { self.register_literal(ctx, {}, "DecimalLiteral"_pv); }
OMREL_EXIT(DoubleLiteral) { self.register_literal(ctx, {}, "DoubleLiteral"_pv); }
OMREL_EXIT(BooleanLiteral) { self.register_literal(ctx, {}, "BooleanLiteral"_pv); }

// The node's text starts with a back quote: read from its one token when it is a chain of
// single children down to one (a string literal is), without the text copied.
bool starts_with_backtick(const ParseNode* ctx) {
  const ParseNode* single = ctx;
  while (single->children.size() == 1 && single->children.front() != nullptr)
    single = single->children.front();
  if (single->children.empty()) {
    if (const std::optional<std::string_view> view = leaf_text_view(single))
      return view->starts_with('`');
  }
  return raw_text(ctx).starts_with('`');
}

OMREL_EXIT(StringLiteral) {
  if (starts_with_backtick(ctx)) {
    self.register_literal(
        ctx,
        Value::dict({{"stylistic_details"_pv, Value::dict({{"quote_style"_pv, "BACKTICK"_pv}})}}));
    return;
  }
  self.register_literal(ctx);
}

OMREL_EXIT(BinaryLiteral) {
  const std::string text = text_or_empty(ctx);
  if (std::optional<std::string> message = validate_binary_literal_string(text)) {
    raise_user_exception(ctx, "LITERAL-BINARY-INVALID-FORMAT", *message);
  }
  self.register_literal(
      ctx, Value::dict({{"value"_pv, Value(normalize_binary_literal_hex(text).value_or(""))},
                        {"type"_pv, "BinaryLiteral"_pv}}));
}

OMREL_EXIT(Parameter) {
  // `?` carries no position: the translation could not tell the parameters apart.
  if (ctx->position == nullptr) {
    raise_user_exception(ctx, "INPUT-PARAMETER-POSITION-MISSING",
                         "Input parameters must be numbered: write $1, $2, ... instead of ?.");
  }
  const std::string position =
      self.global_state.get_hash_and_log(terminal_of(ctx, ctx->position), "IntegerLiteral");
  self.register_feature(ctx, "INPUT_PARAMETER", Value::list({Value(position)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
