/*
 * Builds the catalogue records of two compile-time functions and registers them. Each builder
 * starts from a rewrite-only entry, which fixes the name, category and parameter names, and then
 * attaches the documentation. load_metaprogramming hands both finished records to the registry,
 * and the chapter macro at the end receives that loader's address.
 */
#include "lumora/_engine/components/translator/functions/sql/metaprogramming.hpp"

#include "lumora/_engine/components/translator/functions/sql/core_records.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::FunctionCategoryEnum;

dm::FunctionConfig at_literal_function() {
  dm::FunctionConfig fn = records::rewrite_only_entry(
      "EVAL_AS_LITERAL", FunctionCategoryEnum::METAPROGRAMMING, {"expr"});
  // The documented parameter repeats the name given to the entry above, so renaming expr means
  // changing both.
  fn.doc = records::function_doc(
      "Evaluates an expression at compile time and injects the result as a literal.", 100,
      {dm::Tag::SKIP_DOC_GENERATION},
      {dm::DocParam{"expr", "T", "The expression to evaluate at compile time"}},
      dm::DocReturn{"T", "The compile-time evaluated literal value"}, "");
  return fn;
}

dm::FunctionConfig const_definition_function() {
  dm::FunctionConfig fn = records::rewrite_only_entry(
      "CONST_DEFINITION", FunctionCategoryEnum::INTERNAL, {"name", "value"});
  // The documented parameters keep the order of the entry's names: name first, then value.
  fn.doc = records::function_doc("Defines a compile-time constant in a CONST block.", 50,
                                 {dm::Tag::SKIP_DOC_GENERATION},
                                 {dm::DocParam{"name", "VARCHAR", "The constant name"},
                                  dm::DocParam{"value", "T", "The constant value expression"}},
                                 dm::DocReturn{"T", "The constant value"}, "");
  return fn;
}

void load_metaprogramming() {
  dm::register_function(at_literal_function());
  dm::register_function(const_definition_function());
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.metaprogramming",
                         "metaprogramming", &load_metaprogramming);

}  // namespace lumora::translator::functions
