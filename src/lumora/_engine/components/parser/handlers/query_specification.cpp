// The listener's handlers of query specification.

#include <algorithm>
#include <functional>
#include <string_view>
#include <type_traits>
#include "pycompat/interned.hpp"

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

OMREL_ENTER(QuerySpecification) {
  register_tables_and_aliases_in_query_properties_subquery(self, ctx->from);
  push_clause(self, QueryClauseEnum::SELECT);
}

OMREL_EXIT(QuerySpecification) {
  // The leading modifiers, read once for the checks and the TRACE mark below.
  const std::vector<ModifierEntry> modifiers = parse_leading_modifiers(ctx);
  reject_duplicate_modifiers(modifiers);
  // The TRACE and DISTINCT keywords of a querySpecification are its selectModifiers, written
  // right after SELECT or RETURN: its leading modifiers hold every one of them, so they are
  // not looked for again among its other children (a select list may have hundreds).
  auto leading = [&modifiers](std::string_view label) {
    return std::any_of(modifiers.begin(), modifiers.end(),
                       [label](const ModifierEntry& entry) { return entry.label == label; });
  };
  const bool trace = leading("TRACE");
  if (!trace && leading("DISTINCT")) reject_select_distinct(ctx, modifiers);

  // Expression items first, then assignment items, each in written order.
  Value select = Value::list();
  const std::vector<OmrelParser::SelectItemContext*> items =
      rule_children<OmrelParser::SelectItemContext>(ctx, OmrelParser::RuleSelectItem);
  select.as_list().items().reserve(items.size());
  // The hashes and aliases of the expression and assignment items, as their handlers kept
  // them: the last entries of selected_items, one per such item in written order. Where
  // they are not (a table of handlers without the items' own), they are read from the tree.
  auto named_item = [](const OmrelParser::SelectItemContext* item) {
    return exact_context<OmrelParser::SelectSingleExprContext>(item) != nullptr ||
           exact_context<OmrelParser::SelectSingleAssignContext>(item) != nullptr;
  };
  std::vector<CustomOmrelListener::SelectedItem>& kept = self.selected_items;
  const auto named_items =
      static_cast<std::size_t>(std::count_if(items.begin(), items.end(), named_item));
  const std::size_t first_kept = kept.size() >= named_items ? kept.size() - named_items : 0;
  bool from_kept = kept.size() >= named_items;
  for (std::size_t at = first_kept; OmrelParser::SelectItemContext * item : items) {
    if (!from_kept) break;
    if (named_item(item)) from_kept = kept[at++].item == item;
  }
  // The items of each kind are told by their exact class (the class a kind's label names).
  auto add_items = [&]<class Item>(std::type_identity<Item>) {
    std::size_t at = first_kept;
    for (OmrelParser::SelectItemContext* item : items) {
      if (!named_item(item)) continue;
      CustomOmrelListener::SelectedItem* mine = from_kept ? &kept[at++] : nullptr;
      auto* typed = exact_context<Item>(item);
      if (typed == nullptr) continue;
      // The pair is made from its two values, moved in (no list of copies in between).
      if (mine != nullptr) {
        select.as_list().append(
            Value::tuple(std::move(mine->expression_hash), std::move(mine->alias)));
        continue;
      }
      OmrelParser::ExpressionContext* expression =
          rule_child<OmrelParser::ExpressionContext>(typed, OmrelParser::RuleExpression);
      select.as_list().append(
          Value::tuple(get_hash_value(expression), get_text_value(typed->asname)));
    }
  };
  add_items(std::type_identity<OmrelParser::SelectSingleExprContext>{});
  add_items(std::type_identity<OmrelParser::SelectSingleAssignContext>{});
  if (from_kept) kept.resize(first_kept);

  const Value record = stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  Value parts = Value::dict({{"select"_pv, std::move(select)},
                             {"tables"_pv, record.as_dict().get("tables"_pv, Value::list())},
                             {"aliases"_pv, record.as_dict().get("aliases"_pv, Value::list())}});
  if (ctx->where != nullptr)
    parts.as_dict().set("where"_pv, Value(self.param_reference(ctx->where)));

  const Value named = self.global_state.get_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  if (!named.is_none()) {
    Value properties = stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_QS);
    Value ctes = properties.as_dict().get("with"_pv, Value::list());
    if (!ctes.is_list()) ctes = Value::list();
    ctes.as_list().append(merged(Value::dict({{"name"_pv, named}}), parts));
    self.global_state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS,
                                merged(properties, Value::dict({{"with"_pv, ctes}})));
  } else {
    Value properties = merged(stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_QS), parts);
    if (trace) properties.as_dict().set("trace"_pv, Value(true));
    self.global_state.set_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS, std::move(properties));
  }

  if (ctx->where != nullptr) {
    const std::optional<std::string> condition = get_text(ctx->where);
    self.global_state.set_value(
        AntlrSetValueEnum::REGISTER_TOKEN,
        Value::dict({{"function"_pv, "RECURSE_WHERE_TEXT"_pv},
                     {"name"_pv, condition ? Value(text_hash(*condition)) : Value()},
                     {"value"_pv, Value(get_input_stream(ctx->where))}}),
        std::string(get_hash_value(ctx->where).as_str()) + "RWT");
  }

  restore_enclosing_from_record(self, ctx);
  pop_clause(self);
}

}  // namespace
}  // namespace lumora::parser
