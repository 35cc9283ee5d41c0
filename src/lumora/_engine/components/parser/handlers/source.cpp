// The listener's handlers of SOURCE calls.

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

// Turns a finished SOURCE_* call into one registered operator feature whose parameters form a
// list. The function name picks the property names handed to properties_as_params. For the three
// names known here, the list opens with a reference to the connection text.
OMREL_EXIT(SourceFunction) {
  const std::optional<std::string> name = token_text(ctx->function);
  const std::string_view label = name ? std::string_view(*name) : std::string_view();
  std::vector<std::string_view> allowed;
  if (label == "SOURCE_REDIS") allowed = {"USERNAME", "PASSWORD", "TIMEOUT", "KEY_PATTERNS"};
  if (label == "SOURCE_JDBC") allowed = {"TIMEOUT", "TABLES"};
  if (label == "SOURCE_HTTP")
    allowed = {"PATH", "METHOD", "HEADERS", "QUERY_PARAMS", "BODY", "TIMEOUT"};
  Value params = Value::list();
  // The connection text may carry a user name and a password.
  if (label == "SOURCE_REDIS" || label == "SOURCE_JDBC" || label == "SOURCE_HTTP") {
    params = list_of({secret_reference(self, ctx->dsn)});
  }
  Value properties = properties_as_params(self, ctx, ctx->properties(), allowed,
                                          {"USERNAME", "PASSWORD", "HEADERS"});
  // The slots are added behind the connection reference, which keeps index 0. For any other name
  // the list holds the slots alone.
  for (const Value& slot : properties.as_list()) params.as_list().append(slot);
  // A missing name is refused only at this point. Until then label is an empty text that matches
  // none of the branches above, so no property names are allowed and no connection reference is
  // made.
  const std::string registered = require_value(name, ctx, "PARSER-MISSING-SOURCE-FUNCTION",
                                               "SOURCE function call is missing a function name.");
  self.register_feature(ctx, registered, std::move(params),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
