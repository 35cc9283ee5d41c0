#pragma once
// Every engine module that Python can reach is bound by one LUMORA_PY_MODULE block; the
// blocks of one area share a file under python/bindings/. The blocks register themselves
// here; the extension's init creates each dotted module under lumora._engine (in
// sys.modules too, so that `import lumora._engine.shared.utils` works).
//
// A module's block runs when the module is first used, not at import: reading, listing or
// setting any attribute of the module binds it first (its functions, classes and constants
// then exist as though it had been bound at import). Import then costs the making of the
// module objects only; most of the time binding took went into Python's enumeration
// classes and the function objects of modules that a given program never touches.
//
// A block that registers a C++ class with pybind11 or an exception translator must run at
// import instead (LUMORA_PY_EAGER_MODULE): another module's function may return an
// instance of the class, or throw what the translator converts, before anything reads the
// defining module. Eager blocks run at import in the order of their paths, before the
// lazy modules get their hooks (an eager block that needs a lazy module calls
// bind_module); the blocks of one path run in the order they register.
//
// What Python finds in a module without asking it (its docstring, its dictionary) is not a
// use: a module's docstring is declared beside its blocks (LUMORA_PY_MODULE_DOC) and set
// when the module is made; vars() of a module shows its contents once it is bound.

#include <pybind11/pybind11.h>

#include <string>
#include <typeindex>
#include <vector>

namespace lumora::py {

using Binder = void (*)(pybind11::module_&);

enum class Binding { lazy, eager };

// Registers the binder of the module at `path` (dotted, relative to lumora._engine).
bool register_binder(const char* path, Binder binder, Binding binding);

// Declares the docstring of the module at `path` (which need have no binder).
bool register_module_doc(const char* path, const char* doc);

// Creates every module, runs the eager binders and leaves the lazy ones to first use.
void bind_all(pybind11::module_& package);

// Runs the pending binders of the module `lumora._engine.<path>` now (nothing when it is
// bound already or has none).
void bind_module(const std::string& path);

// The Python enumeration class of a C++ enumeration is made by the binder of its module.
// Declaring that module lets a conversion of a value to Python bind it when the class is
// not made yet (LUMORA_PY_ENUM_HOMES, next to the binder).
bool register_enum_home(std::type_index type, const char* path);
template <class... E>
bool register_enum_homes(const char* path) {
  (register_enum_home(typeid(E), path), ...);
  return true;
}
// Binds the module that makes the class of `type`: its declared module, or every pending
// module when none is declared.
void bind_enum_home(std::type_index type);

// Binds every pending module and returns what breaks the rules above: lazy modules whose
// binders registered C++ classes or exception translators or set the module's docstring,
// and enumeration classes made by another module than the one declared for them. Empty
// when all is well.
std::vector<std::string> lazy_binding_faults();

}  // namespace lumora::py

#define LUMORA_PY_CONCAT_INNER(a, b) a##b
#define LUMORA_PY_CONCAT(a, b) LUMORA_PY_CONCAT_INNER(a, b)
#define LUMORA_PY_MODULE_IMPL(path, var, fn, binding)                    \
  static void fn(pybind11::module_& var);                                \
  [[maybe_unused]] static const bool LUMORA_PY_CONCAT(fn, _registered) = \
      ::lumora::py::register_binder(path, &fn, binding);                 \
  static void fn(pybind11::module_& var)
// LUMORA_PY_MODULE("shared.utils", m) { m.def(...); }
#define LUMORA_PY_MODULE(path, var)                                                \
  LUMORA_PY_MODULE_IMPL(path, var, LUMORA_PY_CONCAT(lumora_py_bind_, __COUNTER__), \
                        ::lumora::py::Binding::lazy)
// A block bound at import: it registers a C++ class or an exception translator.
#define LUMORA_PY_EAGER_MODULE(path, var)                                          \
  LUMORA_PY_MODULE_IMPL(path, var, LUMORA_PY_CONCAT(lumora_py_bind_, __COUNTER__), \
                        ::lumora::py::Binding::eager)
// LUMORA_PY_MODULE_DOC("shared.debug.types", "Debug logging types."): the module's docstring.
#define LUMORA_PY_MODULE_DOC(path, doc)                                              \
  [[maybe_unused]] static const bool LUMORA_PY_CONCAT(lumora_py_doc_, __COUNTER__) = \
      ::lumora::py::register_module_doc(path, doc)
// LUMORA_PY_ENUM_HOMES("shared.enums", DataTypeEnum, LanguageEnum): the binder of that
// module makes the Python classes of these enumerations.
#define LUMORA_PY_ENUM_HOMES(path, ...)                                                     \
  [[maybe_unused]] static const bool LUMORA_PY_CONCAT(lumora_py_enum_homes_, __COUNTER__) = \
      ::lumora::py::register_enum_homes<__VA_ARGS__>(path)
