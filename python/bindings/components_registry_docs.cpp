// Python surface of the documentation registry: the start-up load, the loaders and the
// readers of the process-wide map. The packed data lies beside the engine package
// (components/registry/data/docs_data.json.gz).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "lumora/_engine/components/registry/docs.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace docs = lumora::registry::docs;

// Both exception classes are created before the translator that raises them is registered.
LUMORA_PY_EAGER_MODULE("components.registry.docs", m) {
  // Static because the translator lambda captures nothing and runs long after this initialiser has
  // returned; a plain local would be gone by then.
  static py::exception<docs::DuplicateCodeSampleSnippetIdError> duplicate_error(
      m, "DuplicateCodeSampleSnippetIdError");
  static py::exception<docs::SnippetTagCollisionError> collision_error(m,
                                                                       "SnippetTagCollisionError");
  // An exception that matches neither catch clause leaves the lambda, and pybind11 then offers it
  // to the translators registered earlier.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const docs::DuplicateCodeSampleSnippetIdError& e) {
      duplicate_error(e.what());
    } catch (const docs::SnippetTagCollisionError& e) {
      collision_error(e.what());
    }
  });
  // Fills in the bundled directory only while it is empty, so a directory set earlier is kept. The
  // path comes from the package's __file__ at call time: "/x/_engine/__init__.py" gives
  // "/x/_engine/components/registry". It must be set before the load starts.
  m.def("initialize_docs_dict", [] {
    if (docs::bundled_docs_directory().empty()) {
      const std::filesystem::path package =
          py::module_::import("lumora._engine").attr("__file__").cast<std::string>();
      docs::bundled_docs_directory() = package.parent_path() / "components" / "registry";
    }
    return docs::initialize_docs_dict();
  });
  // `include_private` is keyword-only, so it cannot be passed by accident as a third positional
  // argument.
  m.def("load_documentation_to_dict", &docs::load_documentation_to_dict, py::arg("root_dir"),
        py::arg("skip") = py::none(), py::kw_only(), py::arg("include_private") = false);
  m.def("get_docs_dict", &docs::get_docs_dict);
  m.def("get_docs_as_list", &docs::get_docs_as_list);
  m.def("documentation_show_rows", &docs::documentation_show_rows, py::arg("doc_map"));
  m.def("site_relative_doc_path", &docs::site_relative_doc_path, py::arg("name"));
  m.def("doc_name_excluded_from_svelte_site", &docs::doc_name_excluded_from_svelte_site,
        py::arg("name"));
}
