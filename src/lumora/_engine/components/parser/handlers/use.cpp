// The listener's handlers of USE.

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

OMREL_EXIT(UseNamespaceAsAlias) {
  // Each namespace with the alias written right after it, if any.
  Value pairs = Value::list();
  for (antlr4::tree::ParseTree* child : ctx->children) {
    if (auto* name = dynamic_cast<OmrelParser::NamespaceIdentifierContext*>(child)) {
      // Where the namespace is written: the place of a refusal of its name.
      pairs.as_list().append(Value::dict({{"namespace"_pv, text_value(get_text(name))},
                                          {"alias"_pv, Value()},
                                          {"location"_pv, start_location(name)}}));
    } else if (auto* alias = dynamic_cast<OmrelParser::IdentifierContext*>(child);
               alias != nullptr && !pairs.as_list().empty()) {
      // A name is read through an alias as "_alias.name", so an alias without the underscore
      // could never be read and its namespace would silently stay out of reach.
      const std::optional<std::string> text = get_text(alias);
      if (text && !text->starts_with('_')) {
        raise_user_exception(
            alias, "INVALID-ALIAS-NAME",
            "USE aliases must start with an underscore; got " + value_quotes(*text) + ".");
      }
      pairs.as_list()[pairs.as_list().size() - 1].as_dict().set("alias"_pv, text_value(text));
    }
  }
  for (const Value& pair : pairs.as_list()) {
    self.global_state.set_value(AntlrSetValueEnum::NAMESPACE_USE,
                                pair.as_dict().get("namespace"_pv));
  }
  Value first =
      pairs.as_list().empty() ? Value() : pairs.as_list()[0].as_dict().get("namespace"_pv);
  self.append_action(
      Value::dict({{"action_type"_pv, action_type(OmrelActionType::USE_GLOBAL_PROPERTIES)},
                   {"properties"_pv, Value::dict({{"namespace_used_multiple"_pv, std::move(pairs)},
                                                  {"namespace_used"_pv, std::move(first)}})}}));
}

}  // namespace
}  // namespace lumora::parser
