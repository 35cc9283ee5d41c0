// EXTERNAL_WITH_BINDINGS: the internal source that the table-binding rewrite creates to
// gather the table binders and external sources of a query into one batch. It has no SQL
// of its own: the source stage writes the query that reads the batch.
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace {

void load_external_with_bindings() {
  datamodel::FunctionConfig fn;
  fn.name = "EXTERNAL_WITH_BINDINGS";
  fn.category = shared::FunctionCategoryEnum::INTERNAL;
  constexpr shared::EvaluationKindEnum kFull = shared::EvaluationKindEnum::DYNAMIC_FULL;
  catalogue::set_positions(fn, {{"key", kFull}, {"sources", kFull}, {"features", kFull}});
  fn.inference_mode = shared::InferenceModeEnum::DYNAMIC;
  fn.templates.set(shared::LanguageEnum::SQL, std::monostate{});
  datamodel::register_function(std::move(fn));
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.source",
                         "9_external_with_bindings", &load_external_with_bindings);

}  // namespace lumora::translator::functions
