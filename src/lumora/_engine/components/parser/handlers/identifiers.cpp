// The listener's handlers of identifiers.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::QueryClauseEnum;

// The FROM relations of the current query mapped to their aliases.
Value from_aliases(const CustomOmrelListener& self) {
  Value from = Value::dict();
  const Value record = self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  if (!record.is_dict()) return from;
  const Value tables = record.as_dict().get("tables"_pv, Value::list());
  const Value aliases = record.as_dict().get("aliases"_pv, Value::list());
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
  extra.set("origins"_pv, get_class_name_value(ctx));
  const std::optional<std::string> text = get_text(ctx);
  if (!text) return;
  const bool nested = !self.global_state.nested_query_name().is_none();
  Value& details = extra.setdefault("stylistic_details"_pv, Value::dict());
  if (details.is_dict()) mark_double_quoted_identifier(details, ctx);

  // Room for the whole record at once: its own entries, the extra ones, the positions.
  Value record = Value::dict();
  pycompat::Dict& r = record.as_dict();
  r.reserve(10 + extra.size());
  r.set("function"_pv, nested ? "FIELD_IDENTIFIER"_pv : "FEATURE_IDENTIFIER"_pv);
  r.set("feature_used"_pv, Value(raise_if_feature_used_still_id(Value(*text))));
  r.set("context"_pv, "REGISTER_TOKEN"_pv);
  r.set("namespace"_pv, token_namespace(self));
  r.update(extra);
  add_position_info(record.as_dict(), ctx);
  self.global_state.set_node_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record),
                                   get_hash_value(ctx));
}

OMREL_EXIT(FeatureIdentifierDefault) {
  // The name of a select item is recorded by the item's own handler.
  if (exact_context<OmrelParser::SelectSingleExprContext>(ctx->parent) != nullptr ||
      exact_context<OmrelParser::SelectSingleAssignContext>(ctx->parent) != nullptr) {
    return;
  }
  Value from = from_aliases(self);
  const std::string canonical = pycompat::upper(text_or_empty(ctx));
  if ((contains(PARAMETERLESS_RESERVED_FEATURE_NAMES, canonical) || canonical == "NULL") &&
      !identifier_is_double_quoted(ctx)) {
    self.register_feature(ctx, canonical, Value::list(),
                          {.additional_params = Value::dict({{"from"_pv, std::move(from)}})});
    return;
  }
  register_token(
      self, ctx,
      Value::dict({{"function"_pv, "FEATURE_IDENTIFIER"_pv}, {"from"_pv, std::move(from)}}));
}

OMREL_EXIT(FieldIdentifierDefault) {
  register_token(self, ctx, Value::dict({{"function"_pv, "FIELD_IDENTIFIER"_pv}}));
}

OMREL_EXIT(NamespaceIdentifierDefault) {
  register_token(self, ctx, Value::dict({{"function"_pv, "NAMESPACE_IDENTIFIER"_pv}}));
}

OMREL_EXIT(IdentifierDefault) {
  register_token(self, ctx, Value::dict({{"function"_pv, "OTHER_IDENTIFIER"_pv}}));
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
