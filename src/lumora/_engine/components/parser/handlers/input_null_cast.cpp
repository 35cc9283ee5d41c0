// The listener's handlers of INPUT, NULL, the casts and the FROM relation.

#include <string>
#include "pycompat/interned.hpp"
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
using namespace pycompat::literals;
using shared::StylisticFormEnum;

// The type a cast or a typed call names (its standaloneType child).
OmrelParser::StandaloneTypeContext* standalone_type(const antlr4::ParserRuleContext* ctx) {
  // Looks the child up by its rule index, so the handlers below need no labelled accessor for the
  // type.
  return rule_child<OmrelParser::StandaloneTypeContext>(ctx, OmrelParser::RuleStandaloneType);
}

OMREL_EXIT(InputFunction) {
  const std::string name =
      require_value(token_text(ctx->function), ctx, "PARSER-MISSING-INPUT-FUNCTION",
                    "INPUT function call is missing a function name.");
  // The type is the only argument, wrapped in a list of one; the feature name comes from the
  // keyword token.
  self.register_feature(ctx, name, list_of(ref_of(self, standalone_type(ctx))),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(NullFunction) {
  // The feature name is fixed here, so unlike INPUT no token has to be checked. The type still
  // goes along as the single argument.
  self.register_feature(ctx, "NULL", list_of(ref_of(self, standalone_type(ctx))),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(Cast) {
  const std::optional<std::string> keyword = token_text(ctx->function);
  // Compares exact spellings. The keyword doubles as the feature name below, so this check limits
  // the names registered here to these three. A missing token is refused too, and shown as None in
  // the message.
  if (!keyword || (*keyword != "CAST" && *keyword != "TRY_CAST" && *keyword != "UNSAFE_CAST")) {
    raise_user_exception(ctx, "CAST-INVALID-FUNCTION",
                         "A cast expression must start with CAST, TRY_CAST, or UNSAFE_CAST; got " +
                             (keyword ? pycompat::repr_str(*keyword) : std::string("None")) + ".");
  }
  // The operand comes first and the target type second, an order that the other cast handler keeps
  // as well.
  self.register_feature(ctx, *keyword,
                        list_of({ref_of(self, rule_child<OmrelParser::ExpressionContext>(
                                                  ctx, OmrelParser::RuleExpression)),
                                 ref_of(self, standalone_type(ctx))}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(CastPg) {
  // The operand is the base that the operator is chained onto, not an expression child as in Cast.
  // The feature has its own name, which keeps this form apart from CAST.
  self.register_feature(
      ctx, "CAST_PG",
      list_of({ref_of(self, chainable_base(ctx)), ref_of(self, standalone_type(ctx))}),
      {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(RelationDefault) {
  const std::optional<std::string> text = get_text(ctx);
  // A relation without text stores nothing, so no entry with an empty value is made for it.
  if (!text) return;
  // Stores the text directly under the node's own hash reference instead of registering a feature.
  self.global_state.set_node_value(AntlrSetValueEnum::RELATION_DEFAULT,
                                   Value::dict({{"value"_pv, Value(*text)}}), hash_ref(ctx));
}

}  // namespace
}  // namespace lumora::parser
