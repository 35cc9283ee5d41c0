// The listener's handlers of RECURSE.

#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::StylisticFormEnum;

// Registers RECURSE in its standalone and chained forms as a feature with six parameters. Both
// exit handlers first refuse a misplaced call and require a body, then parse_recurse_body gathers
// the clauses into this struct and recurse_params moves them into the parameter list. The forms
// differ in where the seed comes from, the call's own expression or the base of the chain, and in
// the node that carries the feature. The query node and the span entry are taken from the struct
// before it is moved away.
struct RecurseBody {
  // The body's query as written, and its node: its position places the refusals of the body
  // that the compiler finds in that text (a WHILE condition that is no truth value).
  InnerQueryText query_text;
  // Null only until parse_recurse_body sets it to the query or, when there is none, to the body.
  const ParseNode* query_node = nullptr;
  Value via = Value::list();
  Value bind = Value::list();
  Value follow = Value::list();
  Value max_level;
};

RecurseBody parse_recurse_body(CustomOmrelListener& self, OmrelParser::RecurseBodyContext* body) {
  RecurseBody out;
  auto* query = body->query();
  if (query != nullptr) {
    out.query_text = inner_query_text(query);
  } else {
    // With no query node, the text of the whole body stands in, and only the text is set; the rest
    // of query_text keeps its defaults.
    out.query_text.text = get_input_stream(body);
  }
  out.query_node = query != nullptr ? static_cast<const ParseNode*>(query) : body;
  // VIA fields are hashed here as FieldLiteral values, while the BIND and FOLLOW features below
  // are references to their own nodes.
  for (const auto* field : body->via_fields) {
    out.via.as_list().append(Value(self.global_state.hash_value_and_log(field, "FieldLiteral")));
  }
  out.bind = refs_of(self, body->bind_features);
  out.follow = refs_of(self, body->follow_features);
  out.max_level = ref_or_none(self, body->max_level);
  return out;
}

// Parameters are told apart by position: seed, query text, via, bind, follow, max level. An absent
// clause leaves an empty list or value in its slot, so later ones do not shift.
Value recurse_params(CustomOmrelListener& self, const ParseNode* seed, RecurseBody body) {
  Value seed_ref = ref_of(self, seed);
  Value query = source_text_literal(self, body.query_text.text);
  return list_of({std::move(seed_ref), std::move(query), std::move(body.via), std::move(body.bind),
                  std::move(body.follow), std::move(body.max_level)});
}

OMREL_EXIT(RecurseFunction) {
  reject_recurse_inside_transform_cua(ctx);
  auto* body = require_tree_node(
      ctx->recurseBody(), ctx, "RECURSE-STANDALONE-BODY-MISSING",
      "RECURSE() requires a recurse body (SELECT ... MAX_LEVEL ...); the parser did not find "
      "one.");
  RecurseBody parsed = parse_recurse_body(self, body);
  const ParseNode* query = parsed.query_node;
  // Computed before the call below, which moves parsed: the order in which arguments are evaluated
  // is not fixed, so the text could already be gone if it were read there.
  Value span = inner_query_span_entry(parsed.query_text);
  self.register_feature(ctx, "RECURSE", recurse_params(self, ctx->expr, std::move(parsed)),
                        {.additional_params = std::move(span),
                         .stylistic_form = StylisticFormEnum::OPERATOR,
                         .param_contexts = {ctx->expr, query}});
}

OMREL_EXIT(ChainedRecurseFunction) {
  reject_recurse_inside_transform_cua(ctx);
  const Chain found = require_chain(ctx, "RECURSE", "RECURSE",
                                    "Chained RECURSE() requires a surrounding chain expression; "
                                    "the parent parse node is missing.");
  auto* chain = found.node;
  auto* seed = found.base;
  auto* body = require_tree_node(
      ctx->recurseBody(), ctx, "RECURSE-CHAINED-BODY-MISSING",
      "Chained RECURSE() requires a recurse body (SELECT ... MAX_LEVEL ...); the parser did "
      "not find one.");
  RecurseBody parsed = parse_recurse_body(self, body);
  const ParseNode* query = parsed.query_node;
  Value span = inner_query_span_entry(parsed.query_text);
  // The feature hangs on the chain node, not on ctx, because the value of base.RECURSE(...) is
  // that of the whole chain expression.
  self.register_feature(chain, "RECURSE", recurse_params(self, seed, std::move(parsed)),
                        {.additional_params = std::move(span),
                         .stylistic_form = StylisticFormEnum::CHAINED_OPERATOR,
                         .param_contexts = {seed, query}});
}

}  // namespace
}  // namespace lumora::parser
