// The listener's handlers of identifiers.

#include <algorithm>
#include <array>
#include <optional>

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

// The one empty dictionary that the identifier records without FROM relations or without
// stylistic details hold (most identifiers have neither). It is immortal, so a record counts
// nothing to copy or release it. No one writes into these entries in place: their readers
// (the translation's namespace bindings and formatting, the formatter, the describe and
// explain answers, the JSON of the actions) only read them, and a record whose details
// change gets a dictionary of its own in the entry.
const Value& no_entries() {
  static const Value kEmpty = [] {
    Value made = Value::dict();
    made.heap()->make_immortal();
    return made;
  }();
  return kEmpty;
}

// The FROM relations of the current query mapped to their aliases.
Value from_aliases(const CustomOmrelListener& self) {
  const Value* record = self.global_state.peek_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  if (record == nullptr || !record->is_dict()) return no_entries();
  // An absent list is an empty one: nothing to map.
  static constexpr pycompat::StrKey kTables("tables"), kAliases("aliases");
  // The FROM handlers write the record's two lists first, under the shared key strs: found
  // there by identity, without a lookup.
  const pycompat::Dict& held = record->as_dict();
  const bool in_place = held.size() >= 2 && held.begin()[0].key.heap() == "tables"_pv.heap() &&
                        held.begin()[1].key.heap() == "aliases"_pv.heap();
  const Value* tables = in_place ? &held.begin()[0].value : held.find(kTables);
  const Value* aliases = in_place ? &held.begin()[1].value : held.find(kAliases);
  if (tables == nullptr || aliases == nullptr || !tables->is_list() || !aliases->is_list())
    return no_entries();
  const std::size_t n = std::min(tables->as_list().size(), aliases->as_list().size());
  if (n == 0) return no_entries();
  Value from = Value::dict();
  for (std::size_t i = 0; i < n; ++i)
    from.as_dict().set(tables->as_list()[i], aliases->as_list()[i]);
  return from;
}

// One token record for an identifier node of text `text` (get_text_value: none for no
// node): its kind `function`, name, scope, the FROM relations (`from`, left out when none),
// origin, how it was written and its position. `double_quoted` is whether the name is
// written in double quotes, when the caller read that with the text. `label` is the node's
// class label (its record's "origins"), which each handler knows.
void register_token(CustomOmrelListener& self, const ParseNode* ctx, Value text,
                    const Value& function, const Value& label, Value from = Value(),
                    std::optional<bool> double_quoted = std::nullopt) {
  if (self.inside_extend_on_opaque()) return;
  if (text.is_none()) return;
  // The name is used as it is written: one written like a node's hash is refused at it, as
  // the user's text (SELECT id_count), since it could stand for another node.
  if (text.as_str().starts_with(kContextHashPrefix)) refuse_id_like_name(ctx, text.as_str());
  const bool quoted = double_quoted ? *double_quoted : identifier_is_double_quoted(ctx);
  Value details = quoted ? Value::dict({{"quoted"_pv, Value(true)}}) : no_entries();

  // The record's keys are fixed: its entries are placed without a lookup each.
  static const Value shape_with_from =
      record_shape({"function"_pv, "feature_used"_pv, "context"_pv, "namespace"_pv, "from"_pv,
                    "origins"_pv, "stylistic_details"_pv},
                   {});
  static const Value shape = record_shape({"function"_pv, "feature_used"_pv, "context"_pv,
                                           "namespace"_pv, "origins"_pv, "stylistic_details"_pv},
                                          {});
  const bool with_from = !from.is_none();
  // Room for the feature_name the statement's features add.
  Value record = Value::dict_from_shape((with_from ? shape_with_from : shape).as_dict(), 1);
  pycompat::Dict& r = record.as_dict();
  pycompat::DictEntry* const e = record_entries(r);
  std::size_t at = 0;
  fill_slot(e[at++].value, function);
  fill_slot(e[at++].value, std::move(text));
  fill_slot(e[at++].value, "REGISTER_TOKEN"_pv);
  fill_slot(e[at++].value, token_namespace(self));
  if (with_from) fill_slot(e[at++].value, std::move(from));
  fill_slot(e[at++].value, label);
  fill_slot(e[at++].value, std::move(details));
  place_positions(r, at, ctx);
  // Its kind is one of the identifiers' own, which no scope changes.
  self.global_state.register_node(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record), ctx, true);
}

OMREL_EXIT(FeatureIdentifierDefault) {
  // The name of a select item is recorded by the item's own handler.
  if (exact_context<OmrelParser::SelectSingleExprContext>(ctx->parent) != nullptr ||
      exact_context<OmrelParser::SelectSingleAssignContext>(ctx->parent) != nullptr) {
    return;
  }
  Value from = from_aliases(self);
  std::optional<bool> double_quoted;
  Value text = get_text_value(ctx, double_quoted);
  // A name written as "" names no feature (nor any field a formula reads).
  if (!text.is_none() && text.as_str().empty()) {
    raise_user_exception(ctx, "INVALID-FEATURE-NAME-TO-SELECT",
                         "The name '' is not a valid feature identifier for SELECT.");
  }
  // The built-in constants (and NULL) written as a bare name are calls of them.
  static constexpr std::array<std::string_view, PARAMETERLESS_RESERVED_FEATURE_NAMES.size() + 1>
      kConstants = [] {
        std::array<std::string_view, PARAMETERLESS_RESERVED_FEATURE_NAMES.size() + 1> names{};
        std::copy(PARAMETERLESS_RESERVED_FEATURE_NAMES.begin(),
                  PARAMETERLESS_RESERVED_FEATURE_NAMES.end(), names.begin());
        names.back() = "NULL";
        return names;
      }();
  static constexpr UpperNames kConstantNames(kConstants);
  if (!text.is_none() && upper_is_one_of(text.as_str(), kConstantNames) &&
      !(double_quoted ? *double_quoted : identifier_is_double_quoted(ctx))) {
    const std::string canonical = pycompat::upper(text.as_str());
    self.register_feature(ctx, canonical, Value::list(),
                          {.additional_params = Value::dict({{"from"_pv, std::move(from)}})});
    return;
  }
  register_token(self, ctx, std::move(text), "FEATURE_IDENTIFIER"_pv, "FeatureIdentifierDefault"_pv,
                 std::move(from), double_quoted);
}

// register_token with the node's text and its quoting read in one look at its token.
void register_identifier(CustomOmrelListener& self, const ParseNode* ctx, const Value& function,
                         const Value& label) {
  std::optional<bool> double_quoted;
  Value text = get_text_value(ctx, double_quoted);
  register_token(self, ctx, std::move(text), function, label, Value(), double_quoted);
}

OMREL_EXIT(FieldIdentifierDefault) {
  register_identifier(self, ctx, "FIELD_IDENTIFIER"_pv, "FieldIdentifierDefault"_pv);
}

OMREL_EXIT(NamespaceIdentifierDefault) {
  register_identifier(self, ctx, "NAMESPACE_IDENTIFIER"_pv, "NamespaceIdentifierDefault"_pv);
}

OMREL_EXIT(IdentifierDefault) {
  register_identifier(self, ctx, "OTHER_IDENTIFIER"_pv, "IdentifierDefault"_pv);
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
