#pragma once
// The request the translation benchmarks measure: features each defined from the one
// before, under an aliased USE, parsed once into the parser's actions.

#include <string>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"

namespace lumora::bench {

inline std::string translation_request_text(int features) {
  std::string text = "USE LU.SALES AS _S;\nSELECT F0 := _S.BASE + 1";
  for (int i = 1; i < features; ++i)
    text += ",\n  F" + std::to_string(i) + " := F" + std::to_string(i - 1) + " + 1";
  return text + ";";
}

inline parser::AntlrActions translation_request_actions(int features) {
  const parser::ParseQueryOutput parsed = parser::parse_query(translation_request_text(features));
  parser::AntlrActions actions;
  actions.actions.emplace();
  for (const pycompat::Value& a : parsed.actions.as_list().items())
    actions.actions->push_back(parser::AntlrAction::from_dict(a));
  actions.comment_attachments = parsed.comment_attachments;
  return actions;
}

// The properties of the request's USE_GLOBAL_PROPERTIES action, or {}.
inline pycompat::Value translation_global_properties(const parser::AntlrActions& actions) {
  for (const auto& a : actions.list()) {
    if (a.get("action_type") == pycompat::Value("USE_GLOBAL_PROPERTIES"))
      return a.get("properties", pycompat::Value::dict());
  }
  return pycompat::Value::dict();
}

}  // namespace lumora::bench
