// The listener's handlers of query specification.

#include <functional>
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
  reject_duplicate_modifiers(ctx);
  reject_select_distinct(ctx);

  // Expression items first, then assignment items, each in written order.
  Value select = Value::list();
  const std::vector<OmrelParser::SelectItemContext*> items =
      rule_children<OmrelParser::SelectItemContext>(ctx, OmrelParser::RuleSelectItem);
  select.as_list().items().reserve(items.size());
  for (std::string_view label : {"SelectSingleExpr", "SelectSingleAssign"}) {
    for (OmrelParser::SelectItemContext* item : items) {
      if (get_class_name(item) != label) continue;
      OmrelParser::ExpressionContext* expression = nullptr;
      OmrelParser::FeatureIdentifierContext* alias = nullptr;
      if (auto* expr_item = exact_context<OmrelParser::SelectSingleExprContext>(item)) {
        expression = rule_child<OmrelParser::ExpressionContext>(expr_item, OmrelParser::RuleExpression);
        alias = expr_item->asname;
      } else if (auto* assign_item = exact_context<OmrelParser::SelectSingleAssignContext>(item)) {
        expression =
            rule_child<OmrelParser::ExpressionContext>(assign_item, OmrelParser::RuleExpression);
        alias = assign_item->asname;
      }
      select.as_list().append(Value::tuple({get_hash_value(expression), get_text_value(alias)}));
    }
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
    if (has_modifier(ctx, {"TRACE"})) properties.as_dict().set("trace"_pv, Value(true));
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
