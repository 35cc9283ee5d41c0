// The extension lumora._engine._core: it fills the package lumora._engine with every
// bound module.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/module_registry.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/version.hpp"

// Made by native_parser_module.cpp, linked into this module: the module
// lumora._engine.libs.antlr.native_parser calls it through the capsule below.
extern "C" PyObject* PyInit_native_parser();

PYBIND11_MODULE(_core, m) {
  m.doc() = "The Omrel compiler engine";
  m.attr("__version__") = lumora::version();
  pybind11::module_ package = pybind11::module_::import("lumora._engine");
  lumora::py::bind_all(package);
  // The services that lower layers reach through hooks (layering, inference, labels, the
  // UDF compiler, the pipeline steps), as a request would install them: module functions
  // called from Python before any request see the same engine.
  lumora::orchestrator::install_translator_services();
  // For the tests: binds every module still waiting for first use and lists what would make
  // binding on first use go wrong (see bindings/module_registry.hpp).
  m.def("_lazy_binding_faults", &lumora::py::lazy_binding_faults);
  m.attr("_native_parser_init") = pybind11::capsule(reinterpret_cast<void*>(&PyInit_native_parser),
                                                    "lumora._engine._core._native_parser_init");
}
