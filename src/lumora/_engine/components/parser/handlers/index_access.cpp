// The listener's handlers of INDEX and the bracket access operators.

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

// Registers INDEX calls and the bracket operators as features, with different names and argument
// shapes for a range, positions or fields. Literal keys, bounds and names are hashed and logged
// through the global state, and the base is passed as a reference to its node. The bracket
// handlers first require the parsed specification, then collect its parts, and choose between a
// scalar and a list form by the number of elements where several are allowed.
OMREL_EXIT(IndexFunction) {
  const std::string name =
      require_value(token_text(ctx->function), ctx, "PARSER-MISSING-INDEX-FUNCTION",
                    "INDEX function call is missing a function name.");
  Value base = ref_of(self, ctx->base);
  Value key(self.global_state.hash_value_and_log(ctx->col, "FieldLiteral"));
  self.register_feature(ctx, name, list_of({std::move(base), std::move(key)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(AccessOperatorRange) {
  auto* range = require_tree_node(
      ctx->extractSpec, ctx, "PARSER-MISSING-EXTRACT-RANGE",
      "Range access requires an extract specification; the parser did not attach one.");
  // An absent bound becomes none and keeps its slot, so a range with only a begin gives [base,
  // begin, none, none].
  auto bound = [&](const ParseNode* number) {
    return number != nullptr ? Value(self.global_state.hash_value_and_log(number, "IntegerLiteral"))
                             : Value();
  };
  Value begin = bound(range->begin);
  Value end = bound(range->end);
  Value step = bound(range->step);
  self.register_feature(ctx, "SLICE_END",
                        list_of({ref_of(self, chainable_base(ctx)), std::move(begin),
                                 std::move(end), std::move(step)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(AccessOperatorIndexes) {
  auto* indexes = require_tree_node(
      ctx->extractSpec, ctx, "PARSER-MISSING-EXTRACT-INDEXES",
      "Index access requires an extract specification; the parser did not attach one.");
  Value positions = Value::list();
  for (const auto* element : indexes->elements) {
    positions.as_list().append(
        Value(self.global_state.hash_value_and_log(element, "IntegerLiteral")));
  }
  Value base = ref_of(self, chainable_base(ctx));
  // A single index is passed as the value itself, not as a list of one: one index gives
  // ELEMENT_AT_POS(base, p), two give ELEMENTS_AT_POS(base, [p, q]).
  if (positions.as_list().size() == 1) {
    self.register_feature(ctx, "ELEMENT_AT_POS", list_of({std::move(base), positions.as_list()[0]}),
                          {.stylistic_form = StylisticFormEnum::OPERATOR});
    return;
  }
  self.register_feature(ctx, "ELEMENTS_AT_POS", list_of({std::move(base), std::move(positions)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

OMREL_EXIT(AccessOperatorFields) {
  auto* fields = require_tree_node(
      ctx->extractSpec, ctx, "PARSER-MISSING-EXTRACT-FIELDS",
      "Field access requires an extract specification; the parser did not attach one.");
  std::vector<Value> names;
  for (const auto* element : fields->elements) {
    names.emplace_back(self.global_state.hash_value_and_log(element->fieldname, "FieldLiteral"));
  }
  // Holds one entry per name, in the same order, with none where no alias is written, so that
  // names and aliases can be paired by index.
  std::vector<Value> aliases;
  for (const auto* element : fields->elements) {
    aliases.push_back(element->as_fieldname != nullptr ? Value(self.global_state.hash_value_and_log(
                                                             element->as_fieldname, "FieldLiteral"))
                                                       : Value());
  }
  Value base = ref_of(self, chainable_base(ctx));
  Value params;
  // One field gives the scalar shape [base, none, name, alias]. Two fields a and b, with b renamed
  // to c, give [base, [none, none], [a, b], [none, c]].
  if (names.size() == 1) {
    params = list_of({std::move(base), Value(), names.front(), aliases.front()});
  } else {
    // Fills the position slot with as many nones as there are fields. The size is read here,
    // before the names are moved away in the next statement.
    std::vector<Value> nones(names.size());
    params = list_of({std::move(base), Value::list(std::move(nones)), Value::list(std::move(names)),
                      Value::list(std::move(aliases))});
  }
  self.register_feature(ctx, "EXTRACT", std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
