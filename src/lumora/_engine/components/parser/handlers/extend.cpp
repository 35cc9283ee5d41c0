// The listener's handlers of EXTEND and CARRY.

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

// Registers EXTEND and CARRY, each in a plain and a chained form. The plain form takes its base
// from the call and registers on its own node; the chained form takes both the base and the node
// from the surrounding chain and records the chaining operator. Both forms share one helper for
// the parameters, so they give parameters of the same shape. Invalid combinations are rejected
// before anything is registered.
template <class Context>
void exit_extend(CustomOmrelListener& self, Context* ctx, const ParseNode* base,
                 const std::vector<OmrelParser::RowValueFieldContext*>& items,
                 const ParseNode* registered,
                 std::optional<shared::ChainingOperatorEnum> chaining) {
  // An absent clause is passed on as a null pointer, not as an empty list. The pointers refer to
  // vectors owned by ctx, so nothing is copied.
  const std::vector<OmrelParser::FieldIdentifierContext*>* fields =
      ctx->binding_fields.empty() ? nullptr : &ctx->binding_fields;
  const std::vector<OmrelParser::ExpressionContext*>* features =
      ctx->binding_features.empty() ? nullptr : &ctx->binding_features;
  Value params = build_extend_register_params(self, ctx->on, base, items, fields, features);
  // With ON, the items and the condition are kept as their source texts.
  Value spans;
  if (ctx->on != nullptr) {
    // Items come first in their written order and the condition last: items a and b with ON c give
    // the texts [a, b, c].
    std::vector<const antlr4::ParserRuleContext*> texts;
    for (const auto* item : items)
      texts.push_back(dynamic_cast<const antlr4::ParserRuleContext*>(row_field_expr(item)));
    texts.push_back(ctx->on);
    spans = verbatim_spans_entry(texts);
  }
  // The feature goes on the registered node, which for a chained call is the chain's node and not
  // ctx. The presence of a chaining operator alone decides the style.
  self.register_feature(registered, "EXTEND", std::move(params),
                        {.additional_params = std::move(spans),
                         .stylistic_form = chaining ? StylisticFormEnum::CHAINED_OPERATOR
                                                    : StylisticFormEnum::SPECIAL,
                         .chaining_operator = chaining});
}

OMREL_EXIT(ExtendFunction) {
  reject_extend_inside_transform_cua(ctx);
  // Passes only whether each clause is present; ON is checked against the binding fields and the
  // binding features.
  reject_on_with_equi_join_clauses(ctx, "EXTEND-ON-WITH-VIA", "EXTEND()", ctx->on != nullptr,
                                   !ctx->binding_fields.empty(), !ctx->binding_features.empty());
  auto* base =
      require_tree_node(ctx->base, ctx, "EXTEND-NO-BASE", "EXTEND() requires a base expression.");
  // The call is its own registered node, and nullopt marks it as not chained.
  exit_extend(self, ctx, base, ctx->add, ctx, std::nullopt);
}

OMREL_EXIT(ChainedExtendFunction) {
  reject_extend_inside_transform_cua(ctx);
  // Both the base and the node to register on come from here, so the chain has to be found before
  // the parameters are built.
  const Chain chain = require_chain(
      ctx, "EXTEND", "EXTEND",
      "Chained EXTEND() requires a surrounding chain context; the parent expression is missing.");
  reject_on_with_equi_join_clauses(ctx, "EXTEND-ON-WITH-VIA", "EXTEND()", ctx->on != nullptr,
                                   !ctx->binding_fields.empty(), !ctx->binding_features.empty());
  exit_extend(self, ctx, chain.base, ctx->rowValueField(), chain.node,
              detect_chaining_operator(chain.node));
}

// Builds [base, [values], [names]]. Items a named x and b without a name give [base, [a, b], [x,
// none]].
Value carry_params(CustomOmrelListener& self, const ParseNode* base,
                   const std::vector<OmrelParser::RowValueFieldContext*>& items) {
  Value base_ref = ref_of(self, base);
  Value values = Value::list();
  for (const auto* item : items) values.as_list().append(ref_of(self, row_field_expr(item)));
  Value names = Value::list();
  for (const auto* item : items) {
    const ParseNode* name = row_field_name(item);
    // An unnamed item adds none, which keeps the names aligned with the values.
    names.as_list().append(name != nullptr
                               ? Value(self.global_state.hash_value_and_log(name, "FieldLiteral"))
                               : Value());
  }
  return list_of({std::move(base_ref), std::move(values), std::move(names)});
}

OMREL_EXIT(CarryFunction) {
  self.register_feature(ctx, "CARRY", carry_params(self, ctx->base, ctx->add),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_EXIT(ChainedCarryFunction) {
  const Chain chain = require_chain(
      ctx, "CARRY", "CARRY",
      "Chained CARRY() requires a surrounding chain context; the parent expression is missing.");
  Value params = carry_params(self, chain.base, ctx->rowValueField());
  // Registered on the chain's node, so that the feature stands for the base together with the call
  // and not for the call alone.
  self.register_feature(chain.node, "CARRY", std::move(params),
                        {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                         .chaining_operator = detect_chaining_operator(chain.node)});
}

}  // namespace
}  // namespace lumora::parser
