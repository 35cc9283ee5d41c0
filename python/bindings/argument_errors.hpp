#pragma once
// Argument errors of the bound functions, in one place.
//
// pybind11 answers an argument it cannot convert with a text of its own ("incompatible
// function arguments ...", "Unable to cast Python instance to C++ type ..."), which names
// neither the parameter nor what it accepts. `guard_functions` routes every pybind11
// function of a module (and of the classes it holds) through one dispatcher that calls
// pybind11's own and, when the call failed with such a text, replaces it with a TypeError
// that names the function, the parameter and what the parameter accepts (for a string
// enumeration, its members' values), worked out from the function's signature and the
// arguments of the call. A call that succeeds costs one extra indirect call.
//
// Code that converts a Python value itself (a function taking `py::object` or `*args`)
// uses `argument<T>`, which fails with the same message.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace lumora::py {

// A string enumeration as an argument type: what the type caster accepts besides its
// members (the value texts and the texts `from_string` reads), for the messages.
struct EnumArgumentType {
  std::type_index type;
  std::vector<std::string> values;
  bool (*accepts_text)(std::string_view);
  pybind11::object (*made_class)();  // its Python class once made, else an empty object
};
// Registers the enumeration under its type name (the name its signatures show).
bool register_enum_argument(std::string_view name, EnumArgumentType type);

// Raises the TypeError (ValueError for text that is no valid Unicode, OverflowError for
// an integer out of range) for `value` given to `parameter` of `function`, whose type
// is `type_text` as pybind11 writes it in signatures.
[[noreturn]] void raise_argument_error(std::string_view function, std::string_view parameter,
                                       std::string_view type_text, pybind11::handle value);

// A signature's type text with its class placeholders ("%") filled in, as pybind11 fills
// them when it writes a signature.
std::string filled_type_text(const char* text, const std::type_info* const* types);

// `value` converted to T as a parameter of that type would be; fails as above.
template <class T>
T argument(pybind11::handle value, std::string_view function, std::string_view parameter) {
  using Caster = pybind11::detail::make_caster<T>;
  Caster caster;
  if (!caster.load(value, true)) {
    static constexpr auto types = Caster::name.types();
    raise_argument_error(function, parameter, filled_type_text(Caster::name.text, types.data()),
                         value);
  }
  return pybind11::detail::cast_op<T>(std::move(caster));
}

// Puts every pybind11 function of `scope` (a module or a class; for a module also the
// classes it holds) behind the argument diagnosis. Idempotent.
void guard_functions(pybind11::handle scope);

}  // namespace lumora::py
