// The listener's handlers of USE.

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

OMREL_EXIT(UseNamespaceAsAlias) {
  // Each namespace with the alias written right after it, if any.
  Value pairs = Value::list();
  for (antlr4::tree::ParseTree* child : ctx->children) {
    if (auto* name = dynamic_cast<OmrelParser::NamespaceIdentifierContext*>(child)) {
      pairs.as_list().append(Value::dict(
          {{Value("namespace"), text_value(get_text(name))}, {Value("alias"), Value()}}));
    } else if (auto* alias = dynamic_cast<OmrelParser::IdentifierContext*>(child);
               alias != nullptr && !pairs.as_list().empty()) {
      pairs.as_list()[pairs.as_list().size() - 1].as_dict().set(Value("alias"),
                                                                text_value(get_text(alias)));
    }
  }
  for (const Value& pair : pairs.as_list()) {
    self.global_state.set_value(AntlrSetValueEnum::NAMESPACE_USE,
                                pair.as_dict().get(Value("namespace")));
  }
  Value first =
      pairs.as_list().empty() ? Value() : pairs.as_list()[0].as_dict().get(Value("namespace"));
  self.append_action(Value::dict(
      {{Value("action_type"), action_type(OmrelActionType::USE_GLOBAL_PROPERTIES)},
       {Value("properties"), Value::dict({{Value("namespace_used_multiple"), std::move(pairs)},
                                          {Value("namespace_used"), std::move(first)}})}}));
}

}  // namespace
}  // namespace lumora::parser
