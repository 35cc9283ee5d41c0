#pragma once
// Small record builders shared by the binding, conditional and constant chapters of the
// catalogue: documentation, note texts, example lists and the registration of one
// function or operator entry.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/functions/metadata.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::functions::catalogue {

// Note lines joined by line breaks; `framed` puts one line break before the first line
// and one after every line.
std::string note_lines(const std::vector<std::string_view>& lines, bool framed = false);

// A documentation record with one signature (none when `parameters` and `result` are
// both absent).
datamodel::FunctionDoc function_doc(std::optional<std::string> description,
                                    std::optional<int> display_order,
                                    std::vector<datamodel::Tag> tags,
                                    std::optional<datamodel::DocSignature> signature,
                                    std::string notes);

datamodel::OperatorDoc operator_doc(std::string description, int display_order,
                                    std::string text_diagram, std::string notes);

// One row of an example table: a label (only `call` set, `label` true) or an example.
struct ExampleRow {
  std::string call;
  std::string orl;
  datamodel::ExampleOutSpec out = std::string();
  std::string note;
  bool label = false;
};
ExampleRow label(std::string name);
datamodel::ExampleList example_list(const std::vector<ExampleRow>& rows);

// Registers an operator entry.
void register_operator_entry(std::string name, std::string display_name,
                             shared::FunctionCategoryEnum category,
                             std::vector<std::string> linked_functions,
                             std::optional<datamodel::OperatorDoc> doc,
                             datamodel::ExampleList examples = {});

// Positions with their evaluation kinds.
using Positions = std::vector<std::pair<std::string, shared::EvaluationKindEnum>>;
void set_positions(datamodel::FunctionConfig& config, const Positions& positions);

}  // namespace lumora::translator::functions::catalogue
