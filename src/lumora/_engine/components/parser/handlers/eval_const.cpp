// The listener's handlers of EVAL_CONST and EVAL_AS_LITERAL.

#include <algorithm>
#include "pycompat/interned.hpp"
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

// The expression of EVAL_CONST is walked with the value store closed (INSIDE_SQL_QUERY
// set); it survives only as its source text. Leaving it restores the marker of the
// closed subtree around it, if any (a TRANSFORM's inner query, another EVAL_CONST, a
// `*(...)` filter), so that nothing of the rest of that subtree leaks into the outer
// statement; outside any, the store opens again.
OMREL_ENTER(ExpressionConst) {
  self.global_state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, "eval_const"_pv);
}

OMREL_EXIT(ExpressionConst) { leave_sql_scope(self, ctx); }

OMREL_EXIT(EvalConst) {
  auto* expression = require_tree_node(
      ctx->expressionConst(), ctx, "EVAL-CONST-MISSING-EXPR",
      "EVAL_CONST() requires an expression argument; the expression child is missing.");
  const std::string text(pycompat::strip(get_input_stream(expression)));
  const std::string text_hash =
      self.global_state.get_hash_and_log(Value(text), "CustomStringLiteral");
  self.register_feature(ctx, "EVAL_CONST",
                        list_of({Value(text_hash), ref_of(self, ctx->standaloneType())}),
                        {.additional_params = verbatim_spans_entry({expression}),
                         .stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(EvalAsLiteral) {
  auto* expression = ctx->expression();
  self.register_feature(
      ctx, "EVAL_AS_LITERAL", list_of(ref_of(self, expression)),
      {.stylistic_form = StylisticFormEnum::SPECIAL, .param_contexts = {expression}});
}

}  // namespace
}  // namespace lumora::parser
