#pragma once
// Every engine module that Python can reach is bound by one LUMORA_PY_MODULE block; the
// blocks of one area share a file under python/bindings/. The blocks register themselves
// here; the extension's init creates each dotted module under lumora._engine (in
// sys.modules too, so that `import lumora._engine.shared.utils` works) and runs them
// in the order of their paths.

#include <pybind11/pybind11.h>

namespace lumora::py {

using Binder = void (*)(pybind11::module_&);

// Registers the binder of the module at `path` (dotted, relative to lumora._engine).
bool register_binder(const char* path, Binder binder);

// Runs every registered binder against the package `package` (lumora._engine).
void bind_all(pybind11::module_& package);

}  // namespace lumora::py

#define LUMORA_PY_CONCAT_INNER(a, b) a##b
#define LUMORA_PY_CONCAT(a, b) LUMORA_PY_CONCAT_INNER(a, b)
#define LUMORA_PY_MODULE_IMPL(path, var, fn)                             \
  static void fn(pybind11::module_& var);                                \
  [[maybe_unused]] static const bool LUMORA_PY_CONCAT(fn, _registered) = \
      ::lumora::py::register_binder(path, &fn);                          \
  static void fn(pybind11::module_& var)
// LUMORA_PY_MODULE("shared.utils", m) { m.def(...); }
#define LUMORA_PY_MODULE(path, var) \
  LUMORA_PY_MODULE_IMPL(path, var, LUMORA_PY_CONCAT(lumora_py_bind_, __COUNTER__))
