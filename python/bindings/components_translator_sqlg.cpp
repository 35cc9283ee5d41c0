// lumora._engine.components.translator.sqlg.optimization.levels,
// lumora._engine.components.translator.sqlg.dialects.datafusion and
// lumora._engine.components.translator.sqlg_postprocess: the plain-value entries.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"
#include "lumora/_engine/components/translator/trees/sqlg_postprocess.hpp"

namespace py = pybind11;
using namespace lumora::sqlg;
using Options = std::optional<std::vector<std::string>>;

LUMORA_PY_ENUM_HOMES("components.translator.sqlg.optimization.levels", SqlgOptimizationLevel);

LUMORA_PY_MODULE("components.translator.sqlg.optimization.levels", m) {
  lumora::py::make_python_enum<SqlgOptimizationLevel>(m, lumora::py::better_enum_base());
  m.attr("DEFAULT_SQLG_OPTIMIZATION_LEVEL") = py::cast(DEFAULT_SQLG_OPTIMIZATION_LEVEL);
  m.attr("SQLG_OPTIMIZATION_DEFAULT_SENTINEL") = std::string(SQLG_OPTIMIZATION_DEFAULT_SENTINEL);
  m.def(
      "normalize_sqlg_optimization_level",
      [](const std::string& raw) { return normalize_sqlg_optimization_level(raw); },
      py::arg("raw"));
  m.def(
      "parse_sqlg_optimization_level",
      [](const Options& options, const std::optional<std::string>& explicit_level) {
        return parse_sqlg_optimization_level(options, explicit_level);
      },
      py::arg("options"), py::kw_only(), py::arg("explicit") = py::none());
  m.def(
      "inject_optimize_option",
      [](const Options& options, py::object level) -> Options {
        if (level.is_none()) return options;
        if (py::isinstance<py::str>(level))
          return inject_optimize_option(
              options, std::optional<std::string>(lumora::py::argument<std::string>(
                           level, "inject_optimize_option", "level")));
        return inject_optimize_option(options, lumora::py::argument<SqlgOptimizationLevel>(
                                                   level, "inject_optimize_option", "level"));
      },
      py::arg("options"), py::arg("level"));
  // The level's steps as records with the step's name (the passes themselves work on SQL
  // trees, which stay in C++); the same tuple on every call.
  py::object step_record = py::module_::import("collections")
                               .attr("namedtuple")("OptimizationStep", py::make_tuple("name"),
                                                   py::arg("module") = m.attr("__name__"));
  m.attr("OptimizationStep") = step_record;
  py::dict pipelines;
  for (SqlgOptimizationLevel level : lumora::shared::enum_members<SqlgOptimizationLevel>()) {
    py::list steps;
    for (const auto& step : pipeline_for_level(level)) steps.append(step_record(step.name));
    pipelines[py::cast(level)] = py::tuple(steps);
  }
  m.attr("SQLG_OPTIMIZATION_PIPELINES") =
      py::module_::import("types").attr("MappingProxyType")(pipelines);
  m.def(
      "pipeline_for_level",
      [pipelines](SqlgOptimizationLevel level) { return pipelines[py::cast(level)]; },
      py::arg("level"));
  m.def("pipeline_step_names", [](SqlgOptimizationLevel level) {
    std::vector<std::string> names;
    for (const auto& step : pipeline_for_level(level)) names.push_back(step.name);
    return names;
  });
}

LUMORA_PY_MODULE("components.translator.sqlg_postprocess", m) {
  m.def("sqlg_optimize", &sqlg_optimize, py::arg("language"), py::arg("sql"));
  m.def("sqlglot_pretty_print", &sqlglot_pretty_print, py::arg("language"), py::arg("sql"));
  m.def("sqlglot_transpile", &sqlglot_transpile, py::arg("source_language"),
        py::arg("target_language"), py::arg("sql"));
}

LUMORA_PY_MODULE("components.translator.sqlg.dialects.datafusion", m) {
  m.def("ensure_sqlg_dialects", &ensure_sqlg_dialects);
}
