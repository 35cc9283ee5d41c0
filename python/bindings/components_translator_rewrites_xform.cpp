// Python surface of the aggregate and array-transform stage-preparation rewrites'
// plain-value parts: the name of an aggregate's member copy and the functions that bring
// several rows into a query.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "module_registry.hpp"

namespace py = pybind11;
namespace rw = lumora::translator::rewrites;

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_features_agg_full_table", m) {
  m.def(
      "feature_to_feature_ref",
      [](const std::string& name) { return rw::feature_to_feature_ref(name); },
      py::arg("feature_name"));
}

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_features_agg_transform", m) {
  m.def(
      "feature_to_feature_ref",
      [](const std::string& name) { return rw::feature_to_feature_ref(name); },
      py::arg("feature_name"));
}

LUMORA_PY_MODULE("components.translator.rewrites.rewrite_features_transform_u", m) {
  m.attr("MULTI_ROW_FUNCTIONS") =
      py::module_::import("builtins")
          .attr("frozenset")(py::cast(std::vector<std::string>(rw::kMultiRowFunctions.begin(),
                                                               rw::kMultiRowFunctions.end())));
}
