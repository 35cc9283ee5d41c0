// Registration of the core chapter, in the catalogue's order.
#include "lumora/_engine/components/translator/catalogue/sql/core.hpp"

#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

void load_core() {
  for (auto factory :
       {&entity_function, &input_function, &input_transform_l_function, &input_parameter_function,
        &value_function, &alias_function, &version_function, &udf_function, &variant_function,
        &macro_function, &potential_macro_function, &prepared_statement_function,
        &external_sql_function}) {
    datamodel::register_function(factory());
  }
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.core", "core",
                         &load_core);

}  // namespace lumora::translator::functions
