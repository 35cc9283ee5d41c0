// The extension lumora._engine._core: it fills the package lumora._engine with every
// bound module.
#include <pybind11/pybind11.h>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/version.hpp"

PYBIND11_MODULE(_core, m) {
  m.doc() = "The Omrel compiler engine";
  m.attr("__version__") = lumora::version();
  pybind11::module_ package = pybind11::module_::import("lumora._engine");
  lumora::py::bind_all(package);
  // The services that lower layers reach through hooks (layering, inference, labels, the
  // UDF compiler, the pipeline steps), as a request would install them: module functions
  // called from Python before any request see the same engine.
  lumora::orchestrator::install_translator_services();
}
