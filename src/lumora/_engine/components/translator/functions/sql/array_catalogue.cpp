/*
 * Fills in the common part of a function entry and builds position lists whose arguments are all
 * DYNAMIC_FULL. An entry from here still lacks signatures, templates, docs and examples, and
 * nothing here registers it.
 */
#include "lumora/_engine/components/translator/functions/sql/array_catalogue.hpp"

#include <utility>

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

catalogue::Positions dynamic_positions(std::initializer_list<const char*> names) {
  catalogue::Positions positions;
  // List order is kept and repeated names are not merged; an empty list gives empty positions.
  for (const char* name : names)
    positions.emplace_back(name, shared::EvaluationKindEnum::DYNAMIC_FULL);
  return positions;
}

}  // namespace lumora::translator::functions
