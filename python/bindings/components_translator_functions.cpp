// lumora._engine.components.translator.functions.sql.udf_sqlg: the plain-value entries of
// UDF compilation (dialect words, parameter names, the record of a declaration).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/argument_errors.hpp"
#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/udf.hpp"

namespace py = pybind11;
namespace fns = lumora::translator::functions;
using lumora::shared::LanguageEnum;

// Exposes the plain-value steps of compiling a user-defined function: reading a dialect name,
// normalising a parameter name and building the declaration's record. The record builder first
// turns the Python mapping into a vector of dialect and SQL pairs, then hands it to the engine and
// returns the result as a dictionary.
LUMORA_PY_MODULE("components.translator.functions.sql.udf_sqlg", m) {
  m.def(
      "parse_udf_sql_dialect",
      [](const std::string& dialect_name) {
        return lumora::datamodel::parse_udf_sql_dialect(dialect_name);
      },
      py::arg("dialect_name"));
  m.def("_normalize_param_name", &fns::normalize_udf_param_name, py::arg("name"));
  // The record as a dictionary; the tree builder shows as "<function>".
  m.def(
      "build_udf_function_config_dict",
      [](const std::string& name, const std::vector<std::string>& param_names,
         const std::vector<std::vector<std::string>>& signatures, const py::dict& implementations) {
        // In the mapping's order.
        std::vector<lumora::datamodel::UdfBody> bodies;
        // Taking a py::dict keeps the insertion order, which a std::map would replace by key
        // order. The function and argument names go along with each conversion so that a failure
        // can be tied to the offending argument.
        for (const auto& [dialect, sql] : implementations)
          bodies.push_back({lumora::py::argument<LanguageEnum>(
                                dialect, "build_udf_function_config_dict", "implementations"),
                            lumora::py::argument<std::string>(sql, "build_udf_function_config_dict",
                                                              "implementations")});
        return fns::build_udf_function_config(name, param_names, signatures, bodies).to_dict();
      },
      py::kw_only(), py::arg("name"), py::arg("param_names"), py::arg("signatures"),
      py::arg("implementations"));
}
