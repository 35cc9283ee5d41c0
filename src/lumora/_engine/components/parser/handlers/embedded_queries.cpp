// The listener's handlers of embedded queries.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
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
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// Closes the value store while a query embedded in a TRANSFORM or RECURSE body is walked, and
// leaves that scope afterwards. Only the direct parent is tested.
bool embeds_query(const antlr4::tree::ParseTree* parent) {
  return exact_context<OmrelParser::TransformCUAFunctionContext>(parent) != nullptr ||
         exact_context<OmrelParser::ChainedTransformCUAFunctionContext>(parent) != nullptr ||
         exact_context<OmrelParser::RecurseBodyContext>(parent) != nullptr;
}

// The marker is set on entry, before anything inside the query is walked.
OMREL_ENTER(SelectQuery) {
  if (embeds_query(ctx->parent))
    self.global_state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, "transform_cua"_pv);
}

OMREL_EXIT(SelectQuery) {
  // Must use the same test as the entry handler, or a scope would be left that was never entered.
  if (embeds_query(ctx->parent)) leave_sql_scope(self, ctx);
}

}  // namespace
}  // namespace lumora::parser
