// The listener's handlers of refused forms.

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// Refuses spellings that the grammar accepts but the language does not, so that the user gets a
// message naming the replacement instead of a bare syntax error. Each handler ends by raising a
// user exception, so none registers a feature or touches the listener's state; the cast of self to
// void only quiets the unused-parameter warning. The three IS bindings share this text and one
// error code.
constexpr std::string_view kIsNotAssignment =
    "Omrel does not use IS for assignment; use ':=' or AS to bind a name.";

OMREL_EXIT(InvalidStatementHaving) {
  (void)self;
  raise_user_exception(
      ctx, "QUERY-HAVING-NOT-SUPPORTED",
      "HAVING is not supported; filter rows with WHERE, or restrict aggregates with FILTER (WHERE "
      "...).");
}

OMREL_EXIT(InvalidStatementGroupBy) {
  (void)self;
  raise_user_exception(ctx, "QUERY-GROUP-BY-CLAUSE-NOT-SUPPORTED",
                       "Statement-level GROUP BY is not supported; attach GROUP BY to each "
                       "aggregate in the SELECT list "
                       "(for example COUNT(*) GROUP BY category), or use RELATED(... GROUP BY ...) "
                       "for entity-scoped "
                       "aggregation.");
}

// Refused on the way in: the binding inside would otherwise fail first, for want of the
// table context that only a real binding item opens.
OMREL_ENTER(InvalidIsTableBinding) {
  (void)self;
  // The explicit std::string is needed because a string_view does not convert to one implicitly.
  raise_user_exception(ctx, "PARSER-IS-NOT-ASSIGNMENT", std::string(kIsNotAssignment));
}
// Raised on the way out, so an error raised inside the binding is reported before this one.
OMREL_EXIT(InvalidIsSelectBinding) {
  (void)self;
  raise_user_exception(ctx, "PARSER-IS-NOT-ASSIGNMENT", std::string(kIsNotAssignment));
}
OMREL_EXIT(InvalidIsMetadataBinding) {
  (void)self;
  raise_user_exception(ctx, "PARSER-IS-NOT-ASSIGNMENT", std::string(kIsNotAssignment));
}

OMREL_EXIT(InvalidNameFirstOp) {
  (void)self;
  raise_user_exception(ctx, "PARSER-INVALID-ASSIGNMENT-OPERATOR",
                       "Omrel assignment uses ':=' (colon before equals), not '=:'.");
}

OMREL_EXIT(InvalidComparisonOperator) {
  (void)self;
  // The starting values describe =<, which has no test of its own below: they stand when none of
  // the four tokens is found. For a == b the DOUBLE_EQ branch replaces both, giving "Omrel does
  // not support '=='; use '=' for equality."
  std::string_view op = "=<";
  std::string_view advice = "use '<=' for less-than-or-equal";
  if (ctx->TRIPLE_EQ() != nullptr) {
    op = "===";
    advice = "use '=' for equality";
  } else if (ctx->DOUBLE_EQ() != nullptr) {
    op = "==";
    advice = "use '=' for equality";
  } else if (ctx->NEQ_STRICT() != nullptr) {
    op = "!==";
    advice = "use '<>' or '!=' for inequality";
  } else if (ctx->FAT_ARROW() != nullptr) {
    op = "=>";
    advice = "use '>=' for greater-than-or-equal";
  }
  raise_user_exception(
      ctx, "PARSER-INVALID-COMPARISON-OPERATOR",
      "Omrel does not support '" + std::string(op) + "'; " + std::string(advice) + ".");
}

}  // namespace
}  // namespace lumora::parser
