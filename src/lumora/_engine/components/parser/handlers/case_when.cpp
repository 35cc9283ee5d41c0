// The listener's handlers of CASE.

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

// Registers both forms of CASE as features, from operand references that the walk has already
// produced by the time a rule is exited. Each handler collects the clauses of its node once and
// reads them twice through the shared helper, first for the conditions and then for the results,
// so entry i of one list belongs with entry i of the other.
Value when_list(CustomOmrelListener& self,
                const std::vector<OmrelParser::WhenThenClauseContext*>& clauses, bool then) {
  Value out = Value::list();
  out.as_list().items().reserve(clauses.size());
  for (const auto* clause : clauses)
    out.as_list().append(ref_of(self, then ? clause->then : clause->when));
  return out;
}

OMREL_EXIT(CaseWhen) {
  const auto clauses =
      rule_children<OmrelParser::WhenThenClauseContext>(ctx, OmrelParser::RuleWhenThenClause);
  // An absent ELSE still fills its slot: CASE WHEN a THEN b WHEN c THEN d END registers [[a, c],
  // [b, d], none], three parameters with or without it.
  self.register_feature(ctx, "CASE_WHEN",
                        list_of({when_list(self, clauses, false), when_list(self, clauses, true),
                                 ref_or_none(self, ctx->elseExpression)}),
                        {.stylistic_form = StylisticFormEnum::KEYWORD});
}

OMREL_EXIT(CaseWhenValue) {
  Value base = ref_of(self, ctx->base);
  const auto clauses =
      rule_children<OmrelParser::WhenThenClauseContext>(ctx, OmrelParser::RuleWhenThenClause);
  // The operand goes in front and shifts the other slots by one: CASE x WHEN a THEN b ELSE e END
  // gives [x, [a], [b], e].
  self.register_feature(
      ctx, "CASE_WHEN_VALUE",
      list_of({std::move(base), when_list(self, clauses, false), when_list(self, clauses, true),
               ref_or_none(self, ctx->elseExpression)}),
      {.stylistic_form = StylisticFormEnum::KEYWORD});
}

}  // namespace
}  // namespace lumora::parser
