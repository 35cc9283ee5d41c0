#pragma once
// Small record builders shared by the catalogue chapters written in C++.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions::records {

// Documentation note lines joined by line feeds, no line feed at the end.
inline std::string note_text(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Bullets "- text", one a line, with no line break before the first or after the last.
inline std::string bullet_text(const std::vector<std::string_view>& bullets) {
  std::string out;
  for (std::string_view bullet : bullets) {
    if (!out.empty()) out += '\n';
    out += "- ";
    out += bullet;
  }
  return out;
}

inline std::vector<shared::EvaluationKindEnum> dynamic_full(std::size_t count) {
  return std::vector<shared::EvaluationKindEnum>(count, shared::EvaluationKindEnum::DYNAMIC_FULL);
}

// A function documentation record with one signature.
inline datamodel::FunctionDoc function_doc(std::string description,
                                           std::optional<int> display_order,
                                           std::vector<datamodel::Tag> tags,
                                           std::vector<datamodel::DocParam> parameters,
                                           datamodel::DocReturn return_type, std::string notes) {
  datamodel::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  doc.tags = std::move(tags);
  doc.signatures = {datamodel::DocSignature{std::move(parameters), std::move(return_type)}};
  if (!notes.empty()) doc.notes = {std::move(notes)};
  return doc;
}

// The templates of an entry that compiles only through the rewrites: the generic key
// without a template.
inline datamodel::FunctionTemplates no_sql_template() {
  return datamodel::FunctionTemplates{{shared::LanguageEnum::SQL, std::monostate{}}};
}

// An operator record: its display, category, documentation and the one function it
// stands for.
inline datamodel::OperatorConfig operator_entry(std::string name, std::string display_name,
                                                shared::FunctionCategoryEnum category,
                                                std::string function, std::string description,
                                                int order, std::string text_diagram,
                                                std::string note_text,
                                                datamodel::ExampleList example_list) {
  datamodel::OperatorConfig op;
  op.name = std::move(name);
  op.display_name = std::move(display_name);
  op.category = category;
  datamodel::OperatorDoc d;
  d.description = std::move(description);
  d.display_order = order;
  d.text_diagram = std::move(text_diagram);
  d.notes = {std::move(note_text)};
  op.doc = std::move(d);
  op.linked_functions = {std::move(function)};
  op.examples = std::move(example_list);
  return op;
}

}  // namespace lumora::translator::functions::records
