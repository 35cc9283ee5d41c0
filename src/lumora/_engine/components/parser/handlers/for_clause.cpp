// The listener's handlers of FOR clause.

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

// Brackets the walk of a FOR clause with its own query scope and clause entry, and refuses items
// in it that are not table-style bindings. Entering sets the scope and pushes the clause, and
// leaving records whether CROSS was written and then undoes both. Each item raises a nested flag
// on entry when it has the NESTED token, and its exit checks the item's form and lowers the flag
// again.
constexpr std::string_view kBindFunctionsDisplay =
    "BIND_COLUMNS(), BIND_KEYSET(), BIND_SQL(), BIND_SQL_OR(), BIND_VALUE(), BIND_VALUES()";

OMREL_ENTER(ForClause) {
  (void)ctx;
  self.global_state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, "__FOR__"_pv);
  // Saves the outer clause on the stack; the pop at the clause's exit brings it back, so the two
  // must stay paired.
  push_clause(self, QueryClauseEnum::FOR);
  self.in_nested_for_item = false;
}

OMREL_EXIT(ForClause) {
  // The merge builds a new dictionary, so properties stored earlier survive. The for_cross entry
  // is written either way, as false when CROSS is absent.
  self.global_state.set_value(
      AntlrSetValueEnum::QUERY_PROPERTIES_QS,
      merged(stored_dict(self, AntlrSetValueEnum::QUERY_PROPERTIES_QS),
             Value::dict({{"for_cross"_pv, Value(has_token(ctx, OmrelParser::CROSS))}})));
  // Runs while FOR is still the current clause; the pop comes last.
  leave_named_query_scope(self, ctx);
  pop_clause(self);
}

OMREL_ENTER(ForItem) { self.in_nested_for_item = has_token(ctx, OmrelParser::NESTED); }

void reject_non_bind_for_item(OmrelParser::ForItemContext* ctx) {
  // Told by its rule index, without the generated accessor's cast per child.
  auto* item = rule_child<OmrelParser::SelectItemContext>(ctx, OmrelParser::RuleSelectItem);
  // Only these two table forms return normally; whatever gets past them ends in one of the two
  // refusals below.
  if (exact_context<OmrelParser::SelectSingleTableAsContext>(item) != nullptr ||
      exact_context<OmrelParser::SelectSingleTableAssignContext>(item) != nullptr) {
    return;
  }
  if (auto* assignment = exact_context<OmrelParser::SelectSingleAssignContext>(item)) {
    std::string name = text_or_empty(assignment->asname);
    if (name.empty()) name = "this feature";
    raise_user_exception(ctx, "FOR-NON-BIND-FUNCTION",
                         "FOR only accepts BIND family functions (" +
                             std::string(kBindFunctionsDisplay) +
                             "); got a regular feature assignment for " + value_quotes(name) + ".");
  }
  // A plain expression is quoted by its own text; for other forms the whole FOR item is quoted.
  const ParseNode* shown = exact_context<OmrelParser::SelectSingleExprContext>(item) != nullptr
                               ? static_cast<const ParseNode*>(item)
                               : static_cast<const ParseNode*>(ctx);
  const std::string item_text(pycompat::strip(text_or_empty(shown)));
  raise_user_exception(
      ctx, "FOR-NON-BIND-EXPRESSION",
      "FOR only accepts BIND family bindings (" + std::string(kBindFunctionsDisplay) + "); got " +
          value_quotes(item_text) +
          ", which is not a BIND_*() binding. Use NAME := BIND_VALUES(...) (or BIND_VALUE / "
          "BIND_COLUMNS / BIND_SQL / BIND_SQL_OR / BIND_KEYSET).");
}

OMREL_EXIT(ForItem) {
  // A destructor lowers the flag, so it is also lowered when the check below throws.
  struct ResetNested {
    CustomOmrelListener& listener;
    ~ResetNested() { listener.in_nested_for_item = false; }
  } reset{self};
  reject_non_bind_for_item(ctx);
}

}  // namespace
}  // namespace lumora::parser
