// The listener's handlers of RELATED.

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

// Registers the RELATED family under the name written in the call, or RELATED when the token has
// no text. The standalone handler takes its base from the call, may have none, and accepts ON for
// RELATED; the chained one takes the base from the surrounding chain and refuses ON. Both run
// their refusals before registering, so a rejected call leaves no feature behind.
std::string related_label(const antlr4::Token* function) {
  const std::optional<std::string> text = token_text(function);
  return text && !text->empty() ? *text : std::string("RELATED");
}

// Gives a list of one reference or an empty list, never an empty Value, so the slot has the same
// type in both cases.
Value related_binding_features_param(CustomOmrelListener& self, const ParseNode* binding_feature) {
  Value out = Value::list();
  if (binding_feature != nullptr) out.as_list().append(ref_of(self, binding_feature));
  return out;
}

OMREL_EXIT(RelatedFunction) {
  const std::string label = related_label(ctx->function);
  reject_related_inside_transform_cua(ctx, label);
  // Refused before the general ON check below, so RELATED_EXTEND gets this message even when it
  // also names a base or a binding feature.
  if (label == "RELATED_EXTEND" && ctx->on != nullptr) {
    raise_user_exception(ctx, "RELATED-EXTEND-ON-UNSUPPORTED",
                         "RELATED_EXTEND() does not support ON; use RELATED(<aggregate> ON "
                         "<predicate>) for a non-equi "
                         "match predicate.");
  }
  Value bind_to = related_binding_features_param(self, ctx->binding_feature);
  // The binding list is built first because its size tells this check whether a binding was
  // written; it is moved into the parameters only afterwards.
  reject_on_with_equi_join_clauses(ctx, "RELATED-ON-WITH-VIA", label + "()", ctx->on != nullptr,
                                   ctx->base != nullptr, bind_to.as_list().size() > 0);
  Value params =
      list_of({ref_or_none(self, ctx->base),
               ctx->add.empty() ? Value() : ref_of(self, ctx->add.front()), std::move(bind_to)});
  // Only RELATED has a fourth parameter, present even without ON. Other labels keep three.
  if (label == "RELATED") params.as_list().append(ref_or_none(self, ctx->on));
  self.register_feature(ctx, label, std::move(params),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_EXIT(ChainedRelatedFunction) {
  const std::string label = related_label(ctx->function);
  reject_related_inside_transform_cua(ctx, label);
  // Tested before the chain lookup, so ON is reported first even if the surrounding chain is
  // missing too.
  if (ctx->on != nullptr) {
    raise_user_exception(ctx, "RELATED-ON-CHAINED-UNSUPPORTED",
                         "The chained form base." + label +
                             "(...) does not support ON; use the standalone form " + label +
                             "(<aggregate> ON <predicate>) for a non-equi match predicate.");
  }
  const Chain chain = require_chain(
      ctx, "RELATED", "RELATED",
      "Chained RELATED() requires a surrounding chain context; the parent expression is missing.");
  Value params = list_of({ref_of(self, chain.base),
                          ctx->add.empty() ? Value() : ref_of(self, ctx->add.front()),
                          related_binding_features_param(self, ctx->binding_feature)});
  // Registered on the chain node, so the feature stands for the whole base.RELATED(...)
  // expression; the chaining operator is read from that same node.
  self.register_feature(chain.node, label, std::move(params),
                        {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                         .chaining_operator = detect_chaining_operator(chain.node)});
}

}  // namespace
}  // namespace lumora::parser
