#include "bindings/module_registry.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "bindings/argument_errors.hpp"
#include "bindings/shared_pybridge.hpp"

namespace lumora::py {
namespace {

struct Registered {
  std::string path;
  Binder binder;
  Binding binding;
};

std::vector<Registered>& registered() {
  static std::vector<Registered> list;
  return list;
}

std::vector<std::pair<std::string, const char*>>& module_docs() {
  static std::vector<std::pair<std::string, const char*>> docs;
  return docs;
}

std::map<std::type_index, std::string>& enum_homes() {
  static std::map<std::type_index, std::string> homes;
  return homes;
}

// A module whose lazy binders have not all run. Its dictionary holds `__getattr__` and
// `__dir__` functions (Python consults them for a missing attribute and for dir()) that
// bind it; binding removes them again.
struct LazyModule {
  enum class State { pending, binding, bound };
  std::string path;
  PyObject* module = nullptr;  // owned by sys.modules and the parent module
  std::vector<Binder> binders;
  State state = State::pending;
  std::thread::id binding_thread;
  PyObject* getattr = nullptr;  // the hooks this registry put in the dictionary
  PyObject* dir = nullptr;
  std::vector<std::string> keys_before;  // the dictionary's keys when the hooks went in
  PyObject* doc_before = nullptr;        // the docstring then (a borrowed reference)
  bool doc_changed = false;
  std::size_t types_added = 0;  // what its binders registered with pybind11
  std::size_t translators_added = 0;
};

// Lives as long as the interpreter: nothing here is freed at exit, when Python may be gone.
std::vector<LazyModule*>& lazy_modules() {
  static auto* modules = new std::vector<LazyModule*>();
  return *modules;
}
std::map<std::string, LazyModule*>& lazy_by_path() {
  static auto* by_path = new std::map<std::string, LazyModule*>();
  return *by_path;
}
std::recursive_mutex& binding_mutex() {
  static auto* mutex = new std::recursive_mutex();
  return *mutex;
}

std::size_t translator_count() {
  const auto& list = pybind11::detail::get_internals().registered_exception_translators;
  return static_cast<std::size_t>(std::distance(list.begin(), list.end()));
}

// Makes the modules `lumora._engine.<path>` and their parents, once each.
class ModuleMaker {
 public:
  explicit ModuleMaker(pybind11::module_& package)
      : package_(package),
        prefix_(pybind11::cast<std::string>(package.attr("__name__")) + "."),
        modules_(pybind11::reinterpret_borrow<pybind11::dict>(PyImport_GetModuleDict())) {}

  pybind11::module_ at(const std::string& path) {
    if (path.empty()) return package_;
    auto known = made_.find(path);
    if (known != made_.end()) return known->second;
    const std::size_t dot = path.rfind('.');
    pybind11::module_ parent = dot == std::string::npos ? package_ : at(path.substr(0, dot));
    const std::string full = prefix_ + path;
    pybind11::module_ m;
    if (PyObject* present = PyDict_GetItemString(modules_.ptr(), full.c_str())) {
      m = pybind11::reinterpret_borrow<pybind11::module_>(present);
    } else {
      m = pybind11::reinterpret_steal<pybind11::module_>(PyModule_New(full.c_str()));
      if (!m) throw pybind11::error_already_set();
      const char* part = path.c_str() + (dot == std::string::npos ? 0 : dot + 1);
      if (PyObject_SetAttrString(parent.ptr(), part, m.ptr()) != 0 ||
          PyDict_SetItemString(modules_.ptr(), full.c_str(), m.ptr()) != 0)
        throw pybind11::error_already_set();
    }
    made_.emplace(path, m);
    return m;
  }

 private:
  pybind11::module_ package_;
  std::string prefix_;
  pybind11::dict modules_;
  std::map<std::string, pybind11::module_> made_;
};

void drop_hook(PyObject* dict, const char* name, PyObject* hook) {
  PyObject* present = PyDict_GetItemString(dict, name);
  if (present != nullptr && present == hook) PyDict_DelItemString(dict, name);
}

// Runs the binders of `lazy` once. Another thread that needs the module meanwhile waits
// for the binding to end (without the GIL, which the binding thread may need); the binding
// thread itself, reaching the module again from inside a binder, sees it as bound so far.
void ensure_bound(LazyModule& lazy) {
  if (lazy.state == LazyModule::State::bound) return;
  if (lazy.state == LazyModule::State::binding && lazy.binding_thread == std::this_thread::get_id())
    return;
  std::unique_lock<std::recursive_mutex> lock(binding_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    pybind11::gil_scoped_release release;
    lock.lock();
  }
  if (lazy.state != LazyModule::State::pending) return;

  PyObject* dict = PyModule_GetDict(lazy.module);
  // Attributes set on the module before it was bound (by a caller that did not read it
  // first) are kept over what the binders set, as though the binding had come before: the
  // binders run without them (a function of the same name would not overload them) and
  // they go back afterwards.
  pybind11::dict set_early;
  for (auto item : pybind11::reinterpret_borrow<pybind11::dict>(pybind11::handle(dict))) {
    std::string key = pybind11::cast<std::string>(item.first);
    if (std::find(lazy.keys_before.begin(), lazy.keys_before.end(), key) == lazy.keys_before.end())
      set_early[item.first] = item.second;
  }
  for (auto item : set_early) PyDict_DelItem(dict, item.first.ptr());
  lazy.state = LazyModule::State::binding;
  lazy.binding_thread = std::this_thread::get_id();
  const std::size_t types = pybind11::detail::get_internals().registered_types_cpp.size();
  const std::size_t translators = translator_count();
  // A binder that fails leaves the module as far as it got, as a failed import would, and
  // its error reaches the first use; the binders do not run a second time.
  struct Finish {
    LazyModule& lazy;
    PyObject* dict;
    pybind11::dict& set_early;
    ~Finish() {
      for (auto item : set_early) PyDict_SetItem(dict, item.first.ptr(), item.second.ptr());
      drop_hook(dict, "__getattr__", lazy.getattr);
      drop_hook(dict, "__dir__", lazy.dir);
      lazy.state = LazyModule::State::bound;
    }
  } finish{lazy, dict, set_early};
  // The binders make many objects and none of them is garbage: no collection runs.
  CollectorPause pause;
  pybind11::module_ m = pybind11::reinterpret_borrow<pybind11::module_>(lazy.module);
  for (Binder binder : lazy.binders) binder(m);
  guard_functions(m);
  lazy.doc_changed = PyDict_GetItemString(dict, "__doc__") != lazy.doc_before;
  lazy.types_added = pybind11::detail::get_internals().registered_types_cpp.size() - types;
  lazy.translators_added = translator_count() - translators;
}

// Sets the Python error for the C++ exception in flight, as pybind11's functions do.
void raise_in_python() {
  try {
    throw;
  } catch (pybind11::error_already_set& e) {
    e.restore();
    return;
  } catch (...) {
    if (pybind11::detail::apply_exception_translators(
            pybind11::detail::get_local_internals().registered_exception_translators) ||
        pybind11::detail::apply_exception_translators(
            pybind11::detail::get_internals().registered_exception_translators))
      return;
    PyErr_SetString(PyExc_SystemError, "an exception escaped binding a module");
  }
}

LazyModule* lazy_of(PyObject* capsule) {
  return static_cast<LazyModule*>(PyCapsule_GetPointer(capsule, nullptr));
}

// Binds the module; false with the Python error set when binding failed.
bool bound_or_raised(LazyModule& lazy) {
  try {
    ensure_bound(lazy);
    return true;
  } catch (...) {
    raise_in_python();
    return false;
  }
}

// The module's `__getattr__`: Python calls it for an attribute its dictionary lacks.
PyObject* lazy_getattr(PyObject* capsule, PyObject* name) {
  LazyModule& lazy = *lazy_of(capsule);
  if (!bound_or_raised(lazy)) return nullptr;
  // The hooks are gone: the ordinary lookup gives the attribute or Python's own error.
  if (lazy.state == LazyModule::State::bound) return PyObject_GetAttr(lazy.module, name);
  // Reached from the module's own binders: the module as bound so far.
  PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(lazy.module), name);
  if (value != nullptr) return Py_NewRef(value);
  if (PyErr_Occurred() == nullptr)
    PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%U'",
                 PyModule_GetName(lazy.module), name);
  return nullptr;
}

PyObject* lazy_dir(PyObject* capsule, PyObject*) {
  LazyModule& lazy = *lazy_of(capsule);
  if (!bound_or_raised(lazy)) return nullptr;
  return PyDict_Keys(PyModule_GetDict(lazy.module));
}

// Plain C functions rather than pybind11 ones: two per lazy module, made at every import.
PyMethodDef kGetattrDef = {"__getattr__", &lazy_getattr, METH_O, nullptr};
PyMethodDef kDirDef = {"__dir__", &lazy_dir, METH_NOARGS, nullptr};

void make_lazy(LazyModule& lazy) {
  pybind11::object capsule =
      pybind11::reinterpret_steal<pybind11::object>(PyCapsule_New(&lazy, nullptr, nullptr));
  if (!capsule) throw pybind11::error_already_set();
  pybind11::object getattr =
      pybind11::reinterpret_steal<pybind11::object>(PyCFunction_New(&kGetattrDef, capsule.ptr()));
  pybind11::object dir =
      pybind11::reinterpret_steal<pybind11::object>(PyCFunction_New(&kDirDef, capsule.ptr()));
  if (!getattr || !dir) throw pybind11::error_already_set();
  PyObject* dict = PyModule_GetDict(lazy.module);
  lazy.getattr = getattr.ptr();
  lazy.dir = dir.ptr();
  if (PyDict_SetItemString(dict, "__getattr__", getattr.ptr()) != 0 ||
      PyDict_SetItemString(dict, "__dir__", dir.ptr()) != 0)
    throw pybind11::error_already_set();
  for (auto item : pybind11::reinterpret_borrow<pybind11::dict>(pybind11::handle(dict)))
    lazy.keys_before.push_back(pybind11::cast<std::string>(item.first));
  lazy.doc_before = PyDict_GetItemString(dict, "__doc__");
}

}  // namespace

bool register_binder(const char* path, Binder binder, Binding binding) {
  registered().push_back({path, binder, binding});
  return true;
}

bool register_enum_home(std::type_index type, const char* path) {
  enum_homes()[type] = path;
  return true;
}

bool register_module_doc(const char* path, const char* doc) {
  module_docs().emplace_back(path, doc);
  return true;
}

void bind_all(pybind11::module_& package) {
  // The binders make many objects and none of them is garbage: no collection runs.
  CollectorPause pause;
  auto list = registered();
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  // Every module exists before any binder runs, so that a binder may reach any of them.
  std::vector<std::pair<pybind11::module_, const Registered*>> eager;
  ModuleMaker maker(package);
  for (const Registered& entry : list) {
    pybind11::module_ m = maker.at(entry.path);
    if (entry.binding == Binding::eager) {
      eager.emplace_back(m, &entry);
      continue;
    }
    LazyModule*& lazy = lazy_by_path()[entry.path];
    if (lazy == nullptr) {
      lazy = new LazyModule();
      lazy->path = entry.path;
      lazy->module = m.ptr();
      lazy_modules().push_back(lazy);
    }
    lazy->binders.push_back(entry.binder);
  }
  for (const auto& [path, doc] : module_docs()) maker.at(path).doc() = doc;
  for (auto& [m, entry] : eager) entry->binder(m);
  for (auto& [m, entry] : eager) guard_functions(m);
  for (LazyModule* lazy : lazy_modules()) make_lazy(*lazy);
}

void bind_module(const std::string& path) {
  auto it = lazy_by_path().find(path);
  if (it != lazy_by_path().end()) ensure_bound(*it->second);
}

void bind_enum_home(std::type_index type) {
  auto home = enum_homes().find(type);
  if (home != enum_homes().end()) {
    bind_module(home->second);
    return;
  }
  for (LazyModule* lazy : lazy_modules()) ensure_bound(*lazy);
}

std::vector<std::string> lazy_binding_faults() {
  std::vector<std::string> faults;
  for (LazyModule* lazy : lazy_modules()) ensure_bound(*lazy);
  for (const LazyModule* lazy : lazy_modules()) {
    if (lazy->types_added > 0)
      faults.push_back(lazy->path + ": a lazy module registers C++ classes");
    if (lazy->translators_added > 0)
      faults.push_back(lazy->path + ": a lazy module registers exception translators");
    if (lazy->doc_changed)
      faults.push_back(lazy->path + ": a lazy module sets its docstring in its binder");
  }
  for (const auto& [type, cls] : python_enum_classes()) {
    const std::string made_in = pybind11::cast<std::string>(cls.attr("__module__"));
    const std::string name = pybind11::cast<std::string>(cls.attr("__qualname__"));
    auto home = enum_homes().find(type);
    if (home == enum_homes().end()) {
      faults.push_back(name + ": no module declared for the enumeration (made in " + made_in + ")");
    } else if ("lumora._engine." + home->second != made_in) {
      faults.push_back(name + ": declared in lumora._engine." + home->second + ", made in " +
                       made_in);
    }
  }
  return faults;
}

}  // namespace lumora::py
