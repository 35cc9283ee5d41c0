// The listener's handlers of constructors.

#include <array>
#include "pycompat/interned.hpp"

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/components/parser/handlers/parsed_type.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using datamodel::TypePtr;
using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::StylisticFormEnum;

// Registers array and row constructors, after checking that the opening and closing delimiters
// belong together. Both handlers run on exit, so the elements have been walked before they are
// referred to. Older spellings are reported as syntax infringements, and the spelling used is also
// kept in the stylistic details, while the feature name stays the same for all spellings. If
// either delimiter token is null, the pair is not checked.
void raise_delimiter_mismatch_if_needed(const antlr4::ParserRuleContext* ctx,
                                        const antlr4::Token* open, const antlr4::Token* close,
                                        std::string_view constructor_label) {
  if (open == nullptr || close == nullptr) return;
  const std::string opened = open->getText();
  const std::string closed = close->getText();
  if ((opened == "(" && closed == ")") || (opened == "[" && closed == "]")) return;
  raise_user_exception(ctx, "PARSER-DELIMITER-MISMATCH",
                       std::string(constructor_label) + " constructor opened with '" + opened +
                           "' but closed with '" + closed + "'.");
}

OMREL_EXIT(ArrayConstructor) {
  // Checked first, so that an opening "[" closed by ")" is reported as a mismatch before any
  // message about the use of brackets.
  raise_delimiter_mismatch_if_needed(ctx, ctx->open, ctx->close, "Array");
  // Read by token types and rule index, without the generated accessors' cast per child
  // (an array holds a child per element and per comma).
  const bool used_list = has_token(ctx, OmrelParser::LIST);
  const bool used_brackets = has_token(ctx, OmrelParser::LEFT_BRACKET);
  // Keyword and brackets are tested separately, so one constructor can be reported for both. The
  // code below still records LIST and BRACKETS, so it allows for these calls returning.
  if (used_list) raise_syntax_infringement(ctx, "USE-ARRAY", "Use ARRAY() instead of LIST()");
  if (used_brackets) {
    raise_syntax_infringement(ctx, "USE-PARENS-ARRAY",
                              "Use ARRAY(...) instead of ARRAY[...] for array constructor syntax");
  }
  // The elements form one nested list: LIST(a, b) gives [[a, b]] with the details LIST and PARENS.
  // An array without elements gives an empty inner list.
  self.register_feature(
      ctx, "ARRAY_CONSTRUCTOR",
      Value::list({refs_of(
          self, rule_children<OmrelParser::ExpressionContext>(ctx, OmrelParser::RuleExpression))}),
      {.stylistic_form = StylisticFormEnum::OPERATOR,
       .stylistic_details = Value::dict(
           {{"constructor_keyword"_pv, Value(used_list ? "LIST" : "ARRAY")},
            {"constructor_brackets"_pv, Value(used_brackets ? "BRACKETS" : "PARENS")}})});
}

OMREL_EXIT(RowConstructor) {
  raise_delimiter_mismatch_if_needed(ctx, ctx->open, ctx->close, "Row");
  const bool used_struct = ctx->STRUCT() != nullptr;
  // The generated accessor looks only at direct children of this node, so a bracket that belongs
  // to a constructor nested in a field does not count.
  const bool used_brackets = ctx->LEFT_BRACKET() != nullptr;
  if (used_struct) raise_syntax_infringement(ctx, "USE-ROW", "Use ROW() instead of STRUCT()");
  if (used_brackets) {
    raise_syntax_infringement(ctx, "USE-PARENS-ROW",
                              "Use ROW(...) instead of ROW[...] for row constructor syntax");
  }
  // Two parallel lists: a field a named x followed by an unnamed field b gives values [a, b] and
  // names [x, entry for no name].
  Value values = Value::list();
  Value names = Value::list();
  for (OmrelParser::RowValueFieldContext* field : ctx->rowValueField()) {
    values.as_list().append(ref_of(self, row_field_expr(field)));
  }
  // Must walk the fields in the same order as the loop above and add one entry for each, since a
  // value and its name are matched only by position.
  for (OmrelParser::RowValueFieldContext* field : ctx->rowValueField()) {
    names.as_list().append(
        Value(self.global_state.hash_value_and_log(row_field_name(field), "FieldLiteral", true)));
  }
  // STRUCT and ROW register the same function; only constructor_keyword tells them apart
  // afterwards.
  self.register_feature(
      ctx, "ROW_CONSTRUCTOR", Value::list({std::move(values), std::move(names)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR,
       .stylistic_details = Value::dict(
           {{"constructor_keyword"_pv, Value(used_struct ? "STRUCT" : "ROW")},
            {"constructor_brackets"_pv, Value(used_brackets ? "BRACKETS" : "PARENS")}})});
}

}  // namespace
}  // namespace lumora::parser
