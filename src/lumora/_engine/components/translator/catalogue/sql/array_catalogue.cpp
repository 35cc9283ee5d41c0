/*
 * Helpers that build the parts of a function record: array_entry fills a FunctionConfig from its
 * arguments, and its positions can come from dynamic_positions, while indented_notes and
 * double_out make a bulleted text and a DOUBLE example.
 */
#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"

#include <cstdint>
#include <utility>

#include "pycompat/value.hpp"

namespace lumora::translator::functions {

datamodel::FunctionConfig array_entry(std::string name, shared::FunctionCategoryEnum category,
                                      datamodel::SqlglotBuilder builder,
                                      const catalogue::Positions& positions,
                                      shared::InferenceModeEnum mode) {
  datamodel::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = category;
  fn.sqlglot_builder = std::move(builder);
  catalogue::set_positions(fn, positions);
  fn.inference_mode = mode;
  return fn;
}

// Names keep the order given and all share the kind DYNAMIC_FULL, so an argument of another kind
// cannot be described through this helper.
catalogue::Positions dynamic_positions(std::initializer_list<const char*> names) {
  catalogue::Positions positions;
  for (const char* name : names)
    positions.emplace_back(name, shared::EvaluationKindEnum::DYNAMIC_FULL);
  return positions;
}

// The lines a and b give a newline, "    - a", "    - b" and four closing spaces; an empty list
// still gives the newline and the spaces.
std::string indented_notes(std::initializer_list<const char*> lines) {
  std::string out = "\n";
  for (const char* line : lines) {
    out += "    - ";
    out += line;
    out += '\n';
  }
  return out + "    ";
}

datamodel::ExampleOutSpec double_out(const char* value) {
  return datamodel::ExampleOutSpec::tuple(
      {value, shared::DataTypeEnum::DOUBLE, pycompat::Value(std::int64_t{5})});
}

}  // namespace lumora::translator::functions
