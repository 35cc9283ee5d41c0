// The listener's handlers of chained calls.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

// Registers a call chained onto a base expression, with the base as its first operand. The name
// decides the path: names with a syntax of their own are refused, the RELATED and CARRY/EXTEND
// families build their own parameter shapes and return, and the other names fall through to a
// general registration at the end. That last step may replace the written name by its operator
// head, and it is also where a call without a name is caught.
OMREL_EXIT(ChainableFunction) {
  const std::optional<std::string> name = CustomOmrelListener::get_text(ctx->function);
  const std::string label = name.value_or(std::string());
  if (name && (label == "TRANSFORM" || label == "RECURSE")) {
    raise_user_exception(ctx, "SYNTAX-ERROR-IN-CHAINABLE",
                         "Chained " + label + "() must use its dedicated syntax; use `." + label +
                             "(SELECT ...)`, not function-call argument lists.");
  }
  const ChainingOperatorEnum chaining = detect_chaining_operator(ctx);
  auto* base = rule_child<OmrelParser::ChainableExpressionContext>(
      ctx, OmrelParser::RuleChainableExpression);
  const std::vector<OmrelParser::ExpressionContext*> args =
      rule_children<OmrelParser::ExpressionContext>(ctx, OmrelParser::RuleExpression);
  // The contexts keep the order base, then arguments, so x.F(a, b) gives x, a, b. They stay flat
  // even where the parameters below are nested.
  std::vector<const ParseNode*> contexts{base};
  contexts.insert(contexts.end(), args.begin(), args.end());

  if (name && (label == "RELATED" || label == "RELATED_EXTEND")) {
    // The count must be settled first, since args.front() below is undefined on an empty vector.
    if (args.size() != 1) {
      raise_user_exception(
          ctx, "RELATED-CHAIN-ARG-COUNT",
          "Chained " + label +
              "() requires exactly one expression argument when using `.` / `->` / `|>` "
              "function-call syntax.");
    }
    self.register_feature(ctx, label,
                          list_of({ref_of(self, base), ref_of(self, args.front()), Value::list()}),
                          {.stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                           .chaining_operator = chaining,
                           .param_contexts = std::move(contexts)});
    return;
  }
  if (name && (label == "CARRY" || label == "EXTEND")) {
    // A function-call argument list has no place for AS names, so each argument gets a none to
    // keep this list as long as the features: x.CARRY(a, b) gives [x, [a, b], [none, none]].
    Value as_names = Value::list();
    for (std::size_t i = 0; i < args.size(); ++i) as_names.as_list().append(Value());
    Value params = list_of({ref_of(self, base), refs_of(self, args), std::move(as_names)});
    // EXTEND also takes binding fields and binding features, both empty in this form.
    if (label == "EXTEND") {
      params.as_list().append(Value::list());
      params.as_list().append(Value::list());
    }
    self.register_feature(ctx, label, std::move(params),
                          {.stylistic_form = StylisticFormEnum::CHAINED_FUNCTION,
                           .chaining_operator = chaining,
                           .param_contexts = std::move(contexts)});
    return;
  }
  if (name &&
      (label == "VARIANT" || label == "MACRO" || label == "UDF" || label == "PREPARED_STATEMENT")) {
    raise_user_exception(
        ctx, "FUNCTION-NOT-SUPPORTED-AS-CHAINABLE",
        label + "() cannot be used as a chained `.` call; call it as a normal function instead.");
  }
  if (name && is_bind_function(label)) {
    raise_user_exception(ctx, "BIND-CONSTRUCT-INVALID-CHAINED-CALL",
                         label +
                             "() is only valid in FOR bindings with its dedicated syntax, not as a "
                             "chained `.` call.");
  }
  std::string function = label;
  Value params;
  const std::optional<std::string_view> head =
      name ? operator_head_looking_like_function(label) : std::nullopt;
  // POSITION has a head equal to its own name but keeps the flat parameters of an ordinary call,
  // so it is left to the else branch.
  if (head && label != "POSITION") {
    function = std::string(*head);
    // These two keep the base apart from the rest: x.PRINTF(a, b) becomes FORMAT_FN with [x, [a,
    // b]]. Other heads take one list of operands, so x.CONCAT(a, b) becomes CONCAT_FN with [[x, a,
    // b]].
    if (function == "CONCAT_WS_FN" || function == "FORMAT_FN") {
      params = list_of({ref_of(self, base), refs_of(self, args)});
    } else {
      Value operands = list_of(ref_of(self, base));
      for (const auto* arg : args) operands.as_list().append(ref_of(self, arg));
      params = list_of({std::move(operands)});
    }
  } else {
    params = list_of(ref_of(self, base));
    for (const auto* arg : args) params.as_list().append(ref_of(self, arg));
  }
  // Without a name, label is empty and the branches above are skipped; passing none here, not the
  // empty string, lets require_value tell the missing name apart.
  std::optional<std::string> checked = name ? std::optional<std::string>(function) : std::nullopt;
  const std::string registered =
      require_value(std::move(checked), ctx, "PARSER-MISSING-FUNCTION-NAME",
                    "Chained function call is missing a function name.");
  self.register_feature(ctx, registered, std::move(params),
                        {.stylistic_form = StylisticFormEnum::CHAINED_FUNCTION,
                         .chaining_operator = chaining,
                         .param_contexts = std::move(contexts)});
}

}  // namespace
}  // namespace lumora::parser
