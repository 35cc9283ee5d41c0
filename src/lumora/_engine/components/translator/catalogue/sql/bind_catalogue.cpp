/*
 * Builds the documentation, example and operator records of the catalogue from plain arguments.
 * The builders keep no state between calls: their by-value arguments are moved into a fresh
 * record, so they may be called in any order. Example tables start as flat rows, labels mixed with
 * examples, which are then turned into registry entries in the same order.
 */
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"

#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions::catalogue {

namespace dm = lumora::datamodel;

std::string note_lines(const std::vector<std::string_view>& lines, bool framed) {
  // The lines "a" and "b" give "a\nb", or "\na\nb\n" when framed; an empty list gives "" or,
  // framed, a single line break.
  std::string out = framed ? "\n" : "";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (framed || i + 1 < lines.size()) out += '\n';
  }
  return out;
}

dm::FunctionDoc function_doc(std::optional<std::string> description,
                             std::optional<int> display_order, std::vector<dm::Tag> tags,
                             std::optional<dm::DocSignature> signature, std::string notes) {
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  doc.tags = std::move(tags);
  if (signature) doc.signatures = {std::move(*signature)};
  // The notes become one entry, even when the text is empty, whereas an absent signature leaves
  // the signature list as the record was created.
  doc.notes = {std::move(notes)};
  return doc;
}

dm::OperatorDoc operator_doc(std::string description, int display_order, std::string text_diagram,
                             std::string notes) {
  dm::OperatorDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  doc.text_diagram = std::move(text_diagram);
  doc.notes = {std::move(notes)};
  return doc;
}

ExampleRow label(std::string name) {
  ExampleRow row;
  row.call = std::move(name);
  row.label = true;
  return row;
}

dm::ExampleList example_list(const std::vector<ExampleRow>& rows) {
  dm::ExampleList list;
  for (const ExampleRow& r : rows) {
    // A label row passes on its `call` text alone; whatever its other fields hold is dropped.
    if (r.label) {
      list.emplace_back(dm::examples_label(r.call));
    } else {
      list.emplace_back(dm::example(r.call, r.orl, r.out, r.note));
    }
  }
  return list;
}

void register_operator_entry(std::string name, std::string display_name,
                             shared::FunctionCategoryEnum category,
                             std::vector<std::string> linked_functions,
                             std::optional<dm::OperatorDoc> doc, dm::ExampleList examples) {
  dm::OperatorConfig oper;
  oper.name = std::move(name);
  oper.display_name = std::move(display_name);
  oper.category = category;
  oper.linked_functions = std::move(linked_functions);
  oper.doc = std::move(doc);
  oper.examples = std::move(examples);
  dm::register_operator(std::move(oper));
}

// Splits the pairs into two lists that match by index, and replaces both lists of the record
// together so that they keep equal length.
void set_positions(dm::FunctionConfig& config, const Positions& positions) {
  std::vector<std::string> names;
  std::vector<shared::EvaluationKindEnum> kinds;
  for (const auto& [name, kind] : positions) {
    names.push_back(name);
    kinds.push_back(kind);
  }
  config.positions = std::move(names);
  config.evaluation_kind = std::move(kinds);
}

}  // namespace lumora::translator::functions::catalogue
