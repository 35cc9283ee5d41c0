// The listener's handlers of CONST and WITH.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// Keeps the clause state in step with the walk through CONST and WITH blocks, and registers each
// constant as a feature. Each push_clause on entry is matched by a pop_clause on exit, so what is
// walked in between sees the right clause.
OMREL_ENTER(ConstBlock) {
  (void)ctx;
  push_clause(self, QueryClauseEnum::CONST);
}
OMREL_EXIT(ConstBlock) {
  (void)ctx;
  pop_clause(self);
}

OMREL_EXIT(ConstDefinition) {
  const std::string name = text_or_empty(ctx->name);
  Value value = ref_of(self, ctx->value);
  // The name is logged as a string literal, and the feature holds its hash, not the text: [name
  // hash, value reference].
  const std::string name_id =
      self.global_state.get_hash_and_log(Value(name), "CustomStringLiteral");
  self.register_feature(ctx, "CONST_DEFINITION", Value::list({Value(name_id), std::move(value)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_ENTER(WithFeatureDefinition) {
  (void)ctx;
  self.global_state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, "_"_pv);
  push_clause(self, QueryClauseEnum::WITH);
}

OMREL_EXIT(WithFeatureDefinition) {
  // Runs while the WITH clause is still pushed; the clause is popped last.
  leave_named_query_scope(self, ctx);
  pop_clause(self);
}

}  // namespace
}  // namespace lumora::parser
