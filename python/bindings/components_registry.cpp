// Python surface of the feature registry store: the SQLite store with the operations
// whose arguments and results are plain values, and the row tables' names.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/datamodel/features/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
using lumora::registry::SQLiteRegistryOptions;
using lumora::registry::SQLiteRegistryStore;
using pycompat::Value;

namespace {

Value entity_inputs_to_value(const lumora::registry::EntityInputFeatures& inputs) {
  Value out = Value::dict();
  for (const auto& [entity, names] : inputs) {
    Value list = Value::list();
    for (const std::string& name : names) list.as_list().append(Value(name));
    out.as_dict().set(Value(entity), list);
  }
  return out;
}

// The scope object of `with registry_store_scope(store):`, which binds the store to the
// requests run inside it and restores the store bound before on exit.
struct PyRegistryStoreScope {
  std::shared_ptr<SQLiteRegistryStore> store;
  std::unique_ptr<lumora::shared::RegistryStoreScope> guard;
};

}  // namespace

LUMORA_PY_EAGER_MODULE("components.registry.sqlite_backend", m) {
  py::class_<SQLiteRegistryStore, std::shared_ptr<SQLiteRegistryStore>>(
      m, "SQLiteRegistryStore", "The feature registry store on a local SQLite file.")
      .def(py::init([](const py::object& db_path, int busy_timeout_ms) {
             // A text or a path object (os.fspath), as Python callers hold paths.
             std::string path =
                 py::module_::import("os").attr("fspath")(db_path).cast<std::string>();
             return std::make_shared<SQLiteRegistryStore>(path,
                                                          SQLiteRegistryOptions{busy_timeout_ms});
           }),
           py::arg("db_path") = py::str(lumora::registry::kDefaultRegistryPath),
           py::arg("busy_timeout_ms") = 5000)
      .def_property_readonly("db_path", &SQLiteRegistryStore::db_path)
      .def("is_feature", &SQLiteRegistryStore::is_feature, py::arg("name"))
      .def(
          "drop_features",
          [](SQLiteRegistryStore& store, const Value& features) {
            return store.drop_features(features).to_value();
          },
          py::arg("features"))
      .def(
          "alter_features",
          [](SQLiteRegistryStore& store, const Value& features) {
            return store.alter_features(features).to_value();
          },
          py::arg("features"))
      .def("get_downstream_of", &SQLiteRegistryStore::get_downstream_of, py::arg("name"),
           py::arg("max_depth") = 99)
      .def("get_entity_input_features",
           [](SQLiteRegistryStore& store) {
             return entity_inputs_to_value(store.get_entity_input_features());
           })
      .def("flush", &SQLiteRegistryStore::flush)
      .def("commit", &SQLiteRegistryStore::commit)
      .def("rollback", &SQLiteRegistryStore::rollback)
      .def("close", &SQLiteRegistryStore::close);
  m.attr("DEFAULT_REGISTRY_PATH") = lumora::registry::kDefaultRegistryPath;
}

// The outer layer binds the registry store of its requests with this scope; the request state
// lives in the engine's context, beside the other scopes of the module.
LUMORA_PY_EAGER_MODULE("shared.context_vars", m) {
  py::class_<PyRegistryStoreScope>(m, "_RegistryStoreScope")
      .def("__enter__",
           [](PyRegistryStoreScope& s) {
             s.guard = std::make_unique<lumora::shared::RegistryStoreScope>(s.store);
             return s.store;
           })
      .def("__exit__", [](PyRegistryStoreScope& s, const py::args&) {
        s.guard.reset();
        return false;
      });
  m.def(
      "registry_store_scope",
      [](std::shared_ptr<SQLiteRegistryStore> store) {
        return PyRegistryStoreScope{std::move(store), nullptr};
      },
      py::arg("store"), "A scope that binds `store` to the requests run inside it.");
}

// The store base holds engine objects only (features, feature sets); its SQLite
// subclass above is what Python uses.
LUMORA_PY_MODULE_DOC(
    "components.registry.store_base",
    "The registry store over an SQL session (used from Python through SQLiteRegistryStore).");

LUMORA_PY_MODULE("datamodel.features.models", m) {
  m.attr("FEATURES_TABLE") = std::string(lumora::datamodel::kFeaturesTable);
  m.attr("FEATURES_COMPUTED_TABLE") = std::string(lumora::datamodel::kFeaturesComputedTable);
  m.attr("REGISTRY_SCHEMA_VERSION") = lumora::datamodel::kRegistrySchemaVersion;
}
