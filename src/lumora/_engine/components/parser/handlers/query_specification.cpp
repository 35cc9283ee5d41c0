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

  // Expression items first, then assignment items, each in written order. The two kinds are
  // told by their exact class (the class a kind's label names), which no other child of a
  // querySpecification has: the children are read as they are, without a list of the items.
  using ExpressionItem = OmrelParser::SelectSingleExprContext;
  using AssignmentItem = OmrelParser::SelectSingleAssignContext;
  auto named_item = [](const antlr4::tree::ParseTree* child) {
    return exact_context<ExpressionItem>(child) != nullptr ||
           exact_context<AssignmentItem>(child) != nullptr;
  };
  // The hashes and aliases of these items, as their handlers kept them: the last entries of
  // selected_items, one per item in written order. Matched from the last child back, each
  // item is held against its entry while the items are counted, in one pass. Where they do
  // not match (a table of handlers without the items' own), they are read from the tree.
  std::vector<CustomOmrelListener::SelectedItem>& kept = self.selected_items;
  std::size_t named_items = 0;
  bool from_kept = true;
  for (auto child = ctx->children.rbegin(); child != ctx->children.rend(); ++child) {
    if (!named_item(*child)) continue;
    ++named_items;
    from_kept =
        from_kept && named_items <= kept.size() && kept[kept.size() - named_items].item == *child;
  }
  Value select = Value::list();
  select.as_list().items().reserve(named_items);
  if (from_kept) {
    const std::size_t first_kept = kept.size() - named_items;
    // Each pair is made from its two values, moved in (no list of copies in between).
    auto add_kept = [&]<class Item>(std::type_identity<Item>) {
      for (std::size_t at = first_kept; at < kept.size(); ++at) {
        CustomOmrelListener::SelectedItem& mine = kept[at];
        if (exact_context<Item>(mine.item) == nullptr) continue;
        select.as_list().append(
            Value::tuple(std::move(mine.expression_hash), std::move(mine.alias)));
      }
    };
    add_kept(std::type_identity<ExpressionItem>{});
    add_kept(std::type_identity<AssignmentItem>{});
    kept.resize(first_kept);
  } else {
    auto add_read = [&]<class Item>(std::type_identity<Item>) {
      for (antlr4::tree::ParseTree* child : ctx->children) {
        auto* typed = exact_context<Item>(child);
        if (typed == nullptr) continue;
        OmrelParser::ExpressionContext* expression =
            rule_child<OmrelParser::ExpressionContext>(typed, OmrelParser::RuleExpression);
        select.as_list().append(
            Value::tuple(get_hash_value(expression), get_text_value(typed->asname)));
      }
    };
    add_read(std::type_identity<ExpressionItem>{});
    add_read(std::type_identity<AssignmentItem>{});
  }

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
