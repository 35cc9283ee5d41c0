// The listener's handlers of UDF.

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

// Upper-casing makes names compare without regard to case: my_arg and MY_ARG both become MY_ARG.
// An identifier without text gives an empty string.
std::string normalised_name(const ParseNode* identifier) {
  return pycompat::upper(get_text(identifier).value_or(std::string()));
}

// Names keep their written order and the types are left out, so comparing two results checks the
// count, names and order of the parameters only.
std::vector<std::string> signature_names(const OmrelParser::UdfSignatureContext* signature) {
  std::vector<std::string> names;
  for (const auto* param : signature->params) names.push_back(normalised_name(param->name));
  return names;
}

OMREL_EXIT(UdfFunction) {
  // The first signature is read through front() below, which needs a list that is not empty.
  if (ctx->signatures.empty()) {
    raise_user_exception(
        ctx, "UDF-NO-SIGNATURES",
        "UDF() requires at least one SIGNATURE (param TYPE, ...) RETURNS TYPE clause.");
  }
  if (ctx->implementations.empty()) {
    raise_user_exception(ctx, "UDF-NO-IMPLEMENTATION",
                         "UDF() requires at least one IMPLEMENTED AS <dialect> SQL (...) clause.");
  }
  // The first signature is the reference for the others: after (x INT, y INT), (X BIGINT, Y
  // BIGINT) passes, while (y INT, x INT) or (x INT) is refused.
  const std::vector<std::string> names = signature_names(ctx->signatures.front());
  for (std::size_t i = 1; i < ctx->signatures.size(); ++i) {
    if (signature_names(ctx->signatures[i]) != names) {
      raise_user_exception(
          ctx, "UDF-SIGNATURE-PARAM-MISMATCH",
          "UDF() requires every SIGNATURE to use the same parameter names and order.");
    }
  }
  Value signatures = Value::list();
  for (const auto* signature : ctx->signatures) {
    // An entry holds the parameter types in order and the return type last: two parameters give
    // three references, none gives just one.
    Value entry = Value::list();
    for (const auto* param : signature->params)
      entry.as_list().append(ref_of(self, param->paramType));
    entry.as_list().append(ref_of(self, signature->returnType));
    signatures.as_list().append(std::move(entry));
  }
  std::vector<std::string> dialects;
  std::vector<std::string> bodies;
  // The SQL bodies are printed as written, comments included (see verbatim_spans_entry).
  std::vector<const antlr4::ParserRuleContext*> written_bodies;
  // Dialects, written bodies and body texts grow together, so one index means the same
  // implementation in each. A DEFAULT is refused here, before any name or body is hashed and
  // logged.
  for (auto* implementation : ctx->implementations) {
    if (implementation->DEFAULT() != nullptr) {
      raise_user_exception(ctx, "UDF-DEFAULT-NOT-ALLOWED",
                           "UDF() does not accept DEFAULT IMPLEMENTED AS; declare IMPLEMENTED AS "
                           "<dialect> SQL (...) for "
                           "each backend that should run this UDF.");
    }
    dialects.push_back(normalised_name(implementation->dialect));
    written_bodies.push_back(implementation->sqlBody);
    std::string body = get_input_stream(implementation->sqlBody);
    // Drops the enclosing parentheses: "(SELECT 1)" has 10 characters, and the 8 from index 1 give
    // "SELECT 1". The size test keeps the unsigned subtraction from wrapping on shorter text.
    bodies.push_back(body.size() >= 2 ? body.substr(1, body.size() - 2) : std::string());
  }
  // The names of the first signature stand for all signatures, which were found equal above.
  Value name_tokens = Value::list();
  for (const std::string& name : names) {
    name_tokens.as_list().append(
        Value(self.global_state.hash_value_and_log(Value(name), "CustomStringLiteral")));
  }
  Value dialect_tokens = Value::list();
  for (const std::string& dialect : dialects) {
    dialect_tokens.as_list().append(
        Value(self.global_state.hash_value_and_log(Value(dialect), "CustomStringLiteral")));
  }
  // Bodies are logged as QueryLiteral, unlike the names and dialects, which are logged as
  // CustomStringLiteral.
  Value body_tokens = Value::list();
  for (const std::string& body : bodies) {
    body_tokens.as_list().append(
        Value(self.global_state.hash_value_and_log(Value(body), "QueryLiteral")));
  }
  // The four lists are told apart by position alone: names, signatures, dialects, bodies. The
  // verbatim spans come from the parse contexts, not from the stripped texts.
  self.register_feature(ctx, "UDF",
                        list_of({std::move(name_tokens), std::move(signatures),
                                 std::move(dialect_tokens), std::move(body_tokens)}),
                        {.additional_params = verbatim_spans_entry(written_bodies),
                         .stylistic_form = StylisticFormEnum::SPECIAL});
}

}  // namespace
}  // namespace lumora::parser
