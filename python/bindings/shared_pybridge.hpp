#pragma once
// The bridge between the engine's dynamic values, string enumerations and errors and
// their Python forms, used by the bindings of the shared services.
//
// - pycompat::Value converts to and from Python objects (None, bool, int, float, str,
//   bytes, list, tuple, dict, set, frozenset, date, datetime, Decimal); any other Python
//   object travels inside a Value as an opaque object handle and comes back as itself.
// - A string enumeration E converts to and from the members of its Python class, which
//   `make_python_enum<E>` creates (on the shared base BetterEnum).

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "bindings/argument_errors.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "pycompat/value.hpp"

namespace lumora::py {

// Python's cyclic collector off for a scope (and back as it was after): for work that
// makes many Python objects of which none is garbage, such as binding modules or turning
// a long script's actions into dictionaries and lists, where collections triggered by the
// allocations would walk the ever larger heap again and again for nothing.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

pybind11::object to_python(const pycompat::Value& value);
// A Python value as a value. A list or dictionary that contains itself becomes a value that
// contains itself; such containers are added to `cycles` (when given), and break_cycles
// empties them once the value is no longer used, since values are reference counted and
// no collector frees a cycle. A tuple that contains itself fails with ValueError.
pycompat::Value from_python(pybind11::handle object,
                            std::vector<pycompat::Value>* cycles = nullptr);
void break_cycles(std::vector<pycompat::Value>& cycles) noexcept;

// The Python class registered for a C++ enumeration (an empty object when none is). The
// class is made when first needed: this binds the module that makes it.
pybind11::object python_enum_class(std::type_index type);
// The class when it is made already, else an empty object: enough to test whether a Python
// object is a member (no object is a member of a class not made yet).
pybind11::object python_enum_class_if_made(std::type_index type);
void register_python_enum_class(std::type_index type, pybind11::object cls);
// Every class registered so far, with its C++ enumeration.
std::vector<std::pair<std::type_index, pybind11::object>> python_enum_classes();

// The enumeration base of the shared enumerations (created on first use): value equals
// name, `has_value`, `from_string`.
pybind11::object better_enum_base();
// The printed-form parser behind BetterEnum.from_string.
pybind11::object parse_enum_text(const std::string& text);

// Creates the Python class of E in module `m` (members in declaration order, values as
// the C++ table gives them) on `base`, registers it for conversions and returns it.
template <shared::StringEnum E>
pybind11::object make_python_enum(pybind11::module_& m, pybind11::object base) {
  pybind11::list members;
  for (E e : shared::enum_members<E>()) {
    members.append(pybind11::make_tuple(std::string(shared::enum_name(e)),
                                        std::string(shared::enum_value(e))));
  }
  pybind11::object cls = base(std::string(shared::enum_type_name<E>()), members,
                              pybind11::arg("module") = m.attr("__name__"),
                              pybind11::arg("qualname") = std::string(shared::enum_type_name<E>()));
  m.attr(std::string(shared::enum_type_name<E>()).c_str()) = cls;
  register_python_enum_class(typeid(E), cls);
  return cls;
}

// Adds a method (or, with `property`, a read-only property) implemented in C++ to a
// Python class.
template <class F>
void add_method(pybind11::object cls, const char* name, F&& f) {
  pybind11::setattr(
      cls, name,
      pybind11::cpp_function(std::forward<F>(f), pybind11::name(name), pybind11::is_method(cls)));
}
template <class F>
void add_property(pybind11::object cls, const char* name, F&& f) {
  pybind11::object property = pybind11::module_::import("builtins").attr("property");
  pybind11::setattr(cls, name, property(pybind11::cpp_function(std::forward<F>(f))));
}

// The member a text designates as an argument: a member's value, else what
// `from_string` reads (the member's name, "E.NAME", "<E.NAME: 'value'>").
template <shared::StringEnum E>
const E* enum_from_text(std::string_view text) {
  if (const E* e = shared::enum_find_value<E>(text)) return e;
  shared::enum_detail::PrintedForm form = shared::enum_detail::parse_printed_form(text);
  return shared::enum_find_name<E>(form.matched ? std::string_view(form.name) : text);
}

// The enumeration's name as a signature's type text.
template <shared::StringEnum E, std::size_t... I>
constexpr auto enum_descr_of(std::index_sequence<I...>) {
  return pybind11::detail::descr<sizeof...(I)>(shared::enum_type_name<E>()[I]...);
}
template <shared::StringEnum E>
constexpr auto enum_descr() {
  return enum_descr_of<E>(std::make_index_sequence<shared::enum_type_name<E>().size()>{});
}

}  // namespace lumora::py

namespace pybind11::detail {

template <>
struct type_caster<pycompat::Value> {
  PYBIND11_TYPE_CASTER(pycompat::Value, const_name("object"));
  type_caster() = default;
  type_caster(const type_caster&) = delete;
  type_caster& operator=(const type_caster&) = delete;
  type_caster(type_caster&&) = default;
  type_caster& operator=(type_caster&&) = default;
  // An argument that contains itself is freed by breaking its cycles after the call.
  ~type_caster() { lumora::py::break_cycles(cycles_); }
  bool load(handle src, bool) {
    value = lumora::py::from_python(src, &cycles_);
    return true;
  }
  static handle cast(const pycompat::Value& v, return_value_policy, handle) {
    return lumora::py::to_python(v).release();
  }

 private:
  std::vector<pycompat::Value> cycles_;
};

// A string enumeration's argument takes a member of its Python class and, where
// conversions are allowed, a text: a member's value or what `from_string` reads (the
// member's name and its printed forms). Signatures show the enumeration's name.
template <lumora::shared::StringEnum E>
struct type_caster<E> {
  PYBIND11_TYPE_CASTER(E, lumora::py::enum_descr<E>());
  bool load(handle src, bool convert) {
    (void)registered_;
    object cls = lumora::py::python_enum_class_if_made(typeid(E));
    if (cls && isinstance(src, cls)) {
      value = lumora::shared::enum_from_name<E>(src.attr("name").cast<std::string>());
      return true;
    }
    if (!convert || !PyUnicode_Check(src.ptr())) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
    if (data == nullptr) {
      PyErr_Clear();
      return false;
    }
    const E* e =
        lumora::py::enum_from_text<E>(std::string_view(data, static_cast<std::size_t>(size)));
    if (e == nullptr) return false;
    value = *e;
    return true;
  }
  static handle cast(E e, return_value_policy, handle) {
    object cls = lumora::py::python_enum_class(typeid(E));
    if (!cls)
      throw type_error("the Python class of " + std::string(lumora::shared::enum_type_name<E>()) +
                       " is not bound");
    return object(cls[pybind11::str(std::string(lumora::shared::enum_name(e)))]).release();
  }

 private:
  static bool accepts_text(std::string_view text) {
    return lumora::py::enum_from_text<E>(text) != nullptr;
  }
  static object made_class() { return lumora::py::python_enum_class_if_made(typeid(E)); }
  static std::vector<std::string> values() {
    std::vector<std::string> out;
    for (E member : lumora::shared::enum_members<E>())
      out.emplace_back(lumora::shared::enum_value(member));
    return out;
  }
  static inline const bool registered_ = lumora::py::register_enum_argument(
      lumora::shared::enum_type_name<E>(),
      lumora::py::EnumArgumentType{typeid(E), values(), &accepts_text, &made_class});
};

}  // namespace pybind11::detail
