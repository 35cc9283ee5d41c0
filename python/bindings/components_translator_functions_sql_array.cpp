// Python surface of the array chapters: the documentation links their entries share.
#include <pybind11/pybind11.h>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"

namespace fns = lumora::translator::functions;

LUMORA_PY_MODULE("components.translator.functions.sql.array", m) {
  m.attr("_ARRAY_SEE_ALSO") = fns::kArraySeeAlso;
  m.attr("_ARRAY_OF_ROWS_SEE_ALSO") = fns::kArrayOfRowsSeeAlso;
}
