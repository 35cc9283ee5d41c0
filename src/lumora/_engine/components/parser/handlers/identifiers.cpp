// The listener's handlers of identifiers.

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::QueryClauseEnum;

// The FROM relations of the current query mapped to their aliases.
Value from_aliases(const CustomOmrelListener& self) {
  Value from = Value::dict();
  const Value record = self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  if (!record.is_dict()) return from;
  const Value tables = record.as_dict().get(Value("tables"), Value::list());
  const Value aliases = record.as_dict().get(Value("aliases"), Value::list());
  if (!tables.is_list() || !aliases.is_list()) return from;
  const std::size_t n = std::min(tables.as_list().size(), aliases.as_list().size());
  for (std::size_t i = 0; i < n; ++i) from.as_dict().set(tables.as_list()[i], aliases.as_list()[i]);
  return from;
}

// One token record for an identifier node: kind, name, scope and position.
void register_token(CustomOmrelListener& self, const ParseNode* ctx, Value additional_params) {
  if (self.inside_extend_on_opaque()) return;
  if (!additional_params.is_dict()) additional_params = Value::dict();
  pycompat::Dict& extra = additional_params.as_dict();
  extra.set(Value("origins"), Value(get_class_name(ctx)));
  const std::optional<std::string> text = get_text(ctx);
  if (!text) return;
  const bool nested = !self.global_state.nested_query_name().is_none();
  Value position = get_position_info(ctx);
  Value& details = extra.setdefault(Value("stylistic_details"), Value::dict());
  if (details.is_dict()) mark_double_quoted_identifier(details, ctx);

  Value record =
      Value::dict({{Value("function"), Value(nested ? "FIELD_IDENTIFIER" : "FEATURE_IDENTIFIER")},
                   {Value("feature_used"), Value(raise_if_feature_used_still_id(Value(*text)))},
                   {Value("context"), Value("REGISTER_TOKEN")},
                   {Value("namespace"), token_namespace(self)}});
  record.as_dict().update(extra);
  record.as_dict().update(position.as_dict());
  self.global_state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record), get_hash(ctx));
}

OMREL_EXIT(FeatureIdentifierDefault) {
  // The name of a select item is recorded by the item's own handler.
  if (dynamic_cast<OmrelParser::SelectSingleExprContext*>(ctx->parent) != nullptr ||
      dynamic_cast<OmrelParser::SelectSingleAssignContext*>(ctx->parent) != nullptr) {
    return;
  }
  Value from = from_aliases(self);
  const std::string canonical = pycompat::upper(text_or_empty(ctx));
  if ((contains(PARAMETERLESS_RESERVED_FEATURE_NAMES, canonical) || canonical == "NULL") &&
      !identifier_is_double_quoted(ctx)) {
    self.register_feature(ctx, canonical, Value::list(),
                          {.additional_params = Value::dict({{Value("from"), std::move(from)}})});
    return;
  }
  register_token(self, ctx,
                 Value::dict({{Value("function"), Value("FEATURE_IDENTIFIER")},
                              {Value("from"), std::move(from)}}));
}

OMREL_EXIT(FieldIdentifierDefault) {
  register_token(self, ctx, Value::dict({{Value("function"), Value("FIELD_IDENTIFIER")}}));
}

OMREL_EXIT(NamespaceIdentifierDefault) {
  register_token(self, ctx, Value::dict({{Value("function"), Value("NAMESPACE_IDENTIFIER")}}));
}

OMREL_EXIT(IdentifierDefault) {
  register_token(self, ctx, Value::dict({{Value("function"), Value("OTHER_IDENTIFIER")}}));
}

OMREL_EXIT(ReservedKeywordIdentifier) {
  (void)self;
  raise_user_exception(
      ctx, "IDENTIFIER-IS-KEYWORD",
      value_quotes(text_or_empty(ctx)) +
          " is a reserved keyword in this position; double-quote it to use as an identifier.");
}

OMREL_EXIT(ReservedKeywordFunctionIdentifier) {
  (void)self;
  raise_user_exception(ctx, "FUNCTION-IS-KEYWORD",
                       value_quotes(text_or_empty(ctx)) +
                           " cannot be used as a function name; it is a reserved keyword.");
}

}  // namespace
}  // namespace lumora::parser
