// The listener's handlers of TRANSFORM.

#include <string>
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
using shared::StylisticFormEnum;

// Registers a TRANSFORM call, standalone or chained, as one operator feature. Both exit handlers
// check the call's surroundings and its query subtree, take the inner query as text with its span,
// read the WITH properties into this struct and register five parameters. The forms differ in the
// source of the array and in the node that carries the feature: the standalone call uses its own
// expression and itself, the chained one the base of the chain and the whole chain expression.
struct TransformProperties {
  Value key;
  Value import_ = Value::list();
  Value method;
  // Where the METHOD value is written (none without one): a method refused later is located
  // there.
  const antlr4::ParserRuleContext* method_at = nullptr;
};

// Reads the WITH assignments in any order and stops with a user error at the first one that does
// not fit. Without a WITH clause the defaults are returned: none for KEY and METHOD, an empty list
// for IMPORT.
TransformProperties parse_transform_with_properties(CustomOmrelListener& self,
                                                    antlr4::ParserRuleContext* ctx,
                                                    OmrelParser::PropertiesContext* properties) {
  TransformProperties out;
  if (properties == nullptr || properties->propertyAssignments() == nullptr) return out;
  bool key_seen = false;
  bool import_seen = false;
  bool method_seen = false;
  for (OmrelParser::Property_Context* property : properties->propertyAssignments()->property_()) {
    // A property without an identifier is one given by position, which has no name to sort it by.
    if (property->identifier() == nullptr) {
      raise_user_exception(
          ctx, "TRANSFORM-WITH-POSITION-NOT-ALLOWED",
          "TRANSFORM WITH only supports KEY, METHOD, and IMPORT assignments; POSITION-style "
          "properties are not allowed.");
    }
    const std::optional<std::string> raw = get_text(property->identifier());
    // Names are compared in upper case, so key and KEY are the same property, while the error
    // message repeats the user's own spelling.
    const std::string name = raw ? pycompat::upper(*raw) : std::string();
    if (name != "KEY" && name != "METHOD" && name != "IMPORT") {
      raise_user_exception(ctx, "TRANSFORM-WITH-UNKNOWN-PROPERTY",
                           "Unknown WITH property " +
                               pycompat::repr_str(raw.value_or(std::string())) +
                               " for TRANSFORM(); allowed properties are KEY, METHOD, and IMPORT.");
    }
    OmrelParser::PropertyValueContext* value = property->propertyValue();
    // DEFAULT is tested ahead of the general check because it holds no expression either and would
    // otherwise be reported as a missing value.
    if (exact_context<OmrelParser::DefaultPropertyValueContext>(value) != nullptr) {
      raise_user_exception(ctx, "TRANSFORM-WITH-DEFAULT-NOT-ALLOWED",
                           "TRANSFORM WITH requires explicit expressions for KEY, METHOD, and "
                           "IMPORT; DEFAULT is not "
                           "allowed.");
    }
    auto* expression_value = exact_context<OmrelParser::NonDefaultPropertyValueContext>(value);
    auto* expression = require_tree_node(
        expression_value != nullptr ? expression_value->expression() : nullptr, ctx,
        "TRANSFORM-WITH-VALUE-MISSING", "TRANSFORM WITH property values must be expressions.");
    // Stores one value and refuses a second one of the same name before the first is overwritten.
    // The seen flags are needed because the slot cannot tell: IMPORT already holds a list before
    // anything is assigned.
    auto take = [&](bool& seen, Value& slot, const char* code, const char* message) {
      if (seen) raise_user_exception(ctx, code, message);
      slot = ref_of(self, expression);
      seen = true;
    };
    if (name == "KEY") {
      take(key_seen, out.key, "TRANSFORM-WITH-KEY-DUPLICATE",
           "TRANSFORM WITH accepts at most one KEY assignment.");
    } else if (name == "METHOD") {
      take(method_seen, out.method, "TRANSFORM-WITH-METHOD-DUPLICATE",
           "TRANSFORM WITH accepts at most one METHOD assignment.");
      // The parse node is kept beside the reference in out.method, since an error position needs
      // the place in the source.
      out.method_at = expression;
    } else {
      // The reference takes the place of the default list; it is not added to it.
      take(import_seen, out.import_, "TRANSFORM-WITH-IMPORT-DUPLICATE",
           "TRANSFORM WITH accepts at most one IMPORT assignment.");
    }
  }
  return out;
}

// The list has five places in a fixed order: array, query, KEY, IMPORT, METHOD. Absent properties
// keep their places, so a call with METHOD alone gives [array, query, none, [], method].
Value transform_params(CustomOmrelListener& self, const ParseNode* array,
                       const std::string& query_text, const TransformProperties& properties) {
  Value array_ref = ref_of(self, array);
  Value query = source_text_literal(self, query_text);
  return list_of({std::move(array_ref), std::move(query), properties.key, properties.import_,
                  properties.method});
}

// The places of the parameters, in their order, when a METHOD is written: the one of the
// METHOD value is where a method no road compiles is refused. Without a METHOD none is kept.
ParamContexts transform_param_contexts(const ParseNode* array, const ParseNode* query,
                                       const TransformProperties& properties) {
  if (properties.method_at == nullptr) return {};
  // The null entries stand for KEY and IMPORT and keep METHOD at index 4, matching its place in
  // transform_params.
  return {array, query, nullptr, nullptr, properties.method_at};
}

OMREL_EXIT(TransformCUAFunction) {
  reject_nested_transform_cua(ctx);
  // An absent query and a query with an empty subtree are told apart by error code, so the null
  // test has to come before require_tree_node.
  if (ctx->query() == nullptr) {
    raise_user_exception(
        ctx, "TRANSFORM-STANDALONE-QUERY-MISSING",
        "TRANSFORM() requires an embedded query clause; the parser did not find query(...).");
  }
  auto* query = require_tree_node(
      ctx->query(), ctx, "TRANSFORM-STANDALONE-QUERY-SUBTREE-EMPTY",
      "TRANSFORM() requires an embedded query clause; the parser found query() but the "
      "subtree is empty.");
  const InnerQueryText body = inner_query_text(query);
  const TransformProperties properties =
      parse_transform_with_properties(self, ctx, ctx->properties());
  // The parameter text and the span entry are taken from the same body, so both describe the same
  // piece of source.
  self.register_feature(ctx, "TRANSFORM", transform_params(self, ctx->expr, body.text, properties),
                        {.additional_params = inner_query_span_entry(body),
                         .stylistic_form = StylisticFormEnum::OPERATOR,
                         .param_contexts = transform_param_contexts(ctx->expr, query, properties)});
}

OMREL_EXIT(ChainedTransformCUAFunction) {
  reject_nested_transform_cua(ctx);
  // The parent must be exactly a chain expression, since the array is found through it: the
  // chained call itself holds only what is right of the operator.
  auto* chain = require_tree_node(
      exact_context<OmrelParser::ChainableFeatureExpressionContext>(ctx->parent), ctx,
      "TRANSFORM_CHAIN-NO-PARENT",
      "Chained TRANSFORM() must sit inside a chain expression; the parent parse node is "
      "missing.");
  auto* base = require_tree_node(
      chain->chainableExpression(), ctx, "TRANSFORM_CHAIN-NO-BASE",
      "Chained TRANSFORM() requires a base expression on the left of the chain operator; "
      "none was found.");
  if (ctx->query() == nullptr) {
    raise_user_exception(ctx, "TRANSFORM-CHAINED-QUERY-MISSING",
                         "Chained TRANSFORM() requires an embedded query clause; the parser did "
                         "not find query(...).");
  }
  auto* query = require_tree_node(
      ctx->query(), ctx, "TRANSFORM_CHAINED-QUERY-SUBTREE-EMPTY",
      "Chained TRANSFORM() requires an embedded query clause; the parser found query() "
      "but the subtree is empty.");
  const InnerQueryText body = inner_query_text(query);
  const TransformProperties properties =
      parse_transform_with_properties(self, ctx, ctx->properties());
  // The feature is registered on the chain node, not on ctx, so it stands for the whole
  // expression, base included. A further link in the chain can then take this result as its own
  // base.
  self.register_feature(chain, "TRANSFORM", transform_params(self, base, body.text, properties),
                        {.additional_params = inner_query_span_entry(body),
                         .stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                         .param_contexts = transform_param_contexts(base, query, properties)});
}

}  // namespace
}  // namespace lumora::parser
