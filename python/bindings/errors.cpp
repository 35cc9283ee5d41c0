// The engine's error types as Python classes on the package lumora._engine (and under
// lumora._engine.shared.exceptions), with the attributes the outer layer reads: `code`,
// `message`, `location`, `extensions` (`http_code` for OperationException). An error
// raised in C++ arrives as an instance of its class; the classes can also be built from
// Python, with the same extensions rules.
#include <pybind11/pybind11.h>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"

namespace py = pybind11;
using pycompat::Value;

namespace {

// The source starts on its first line: pybind11 would dedent a source that starts with a
// line break through textwrap, and importing textwrap (and re under it) cost more than the
// rest of the classes. A code that is an enumeration member (of a module that imported
// enum, which the classes themselves do not need) stores the member's value.
constexpr const char* kErrorClasses = R"(def _error_text(error):
    # The base text stays empty (the arguments are not set from the message); what prints the
    # error, a traceback or str(), shows its code and message.
    code = getattr(error, "code", None)
    message = getattr(error, "message", None)
    if code is None and message is None:
        return ""
    return f"{code}: {message}" if message else str(code)


class UserException(Exception):
    """A fault in the user's query or definitions."""

    def __init__(self, code, message, location=None, extensions=None):
        super().__init__()
        _enum = _sys.modules.get("enum")
        self.code = code.value if _enum is not None and isinstance(code, _enum.Enum) else code
        self.message = message
        self.location = location
        self.extensions = _build_error_extensions(extensions, True)

    def __str__(self):
        return _error_text(self)


class ApplicationException(Exception):
    """A broken invariant or an internal fault."""

    def __init__(self, code, message, location=None, extensions=None):
        super().__init__()
        self.code = code
        self.message = message
        self.location = location
        self.extensions = _build_error_extensions(extensions, False)

    def __str__(self):
        return _error_text(self)


class OperationException(Exception):
    """An operation error of the outer application layer, with an HTTP status."""

    def __init__(self, code, message, http_code=400, extensions=None):
        self.code = code
        self.message = message
        self.http_code = http_code
        self.extensions = dict(extensions) if extensions else {}
        super().__init__(message)


class UnauthorizedError(Exception):
    """An authorisation failure of the outer application layer."""

    def __init__(self, message, code="UNAUTHORIZED"):
        self.message = message
        self.code = code
        super().__init__(message)
)";

py::object g_user, g_application, g_operation, g_unauthorized;

// An instance of `cls` carrying the fields of a C++ error, built without re-running the
// Python constructor (its extensions were computed when the C++ error was made).
py::object make_instance(const py::object& cls, const lumora::shared::LumoraError& e,
                         py::object location, bool with_args) {
  py::object instance = cls.attr("__new__")(cls);
  if (with_args) instance.attr("args") = py::make_tuple(e.message());
  instance.attr("code") = e.code();
  instance.attr("message") = e.message();
  if (cls.is(g_user) || cls.is(g_application)) instance.attr("location") = location;
  if (!cls.is(g_unauthorized)) instance.attr("extensions") = lumora::py::to_python(e.extensions());
  return instance;
}

void raise_as(const py::object& cls, const lumora::shared::LumoraError& e, py::object location,
              bool with_args) {
  py::object instance = make_instance(cls, e, std::move(location), with_args);
  PyErr_SetObject(cls.ptr(), instance.ptr());
}

PyObject* builtin_for(const std::string& type_name) {
  static const std::pair<const char*, PyObject*> table[] = {
      {"TypeError", PyExc_TypeError},
      {"ValueError", PyExc_ValueError},
      {"KeyError", PyExc_KeyError},
      {"IndexError", PyExc_IndexError},
      {"LookupError", PyExc_LookupError},
      {"OverflowError", PyExc_OverflowError},
      {"ZeroDivisionError", PyExc_ZeroDivisionError},
      {"ArithmeticError", PyExc_ArithmeticError},
      {"AttributeError", PyExc_AttributeError},
      {"RecursionError", PyExc_RecursionError},
      {"NotImplementedError", PyExc_NotImplementedError},
      {"UnicodeError", PyExc_UnicodeError},
      {"UnicodeEncodeError", PyExc_UnicodeError},
      {"UnicodeDecodeError", PyExc_UnicodeError},
  };
  for (const auto& [name, exc] : table) {
    if (type_name == name) return exc;
  }
  if (type_name.find("JSONDecodeError") != std::string::npos) return PyExc_ValueError;
  return PyExc_RuntimeError;
}

void translate(std::exception_ptr p) {
  using namespace lumora::shared;
  try {
    if (p) std::rethrow_exception(p);
  } catch (const UserException& e) {
    raise_as(g_user, e, lumora::py::to_python(e.location()), false);
  } catch (const ApplicationException& e) {
    raise_as(g_application, e, lumora::py::to_python(e.location()), false);
  } catch (const OperationException& e) {
    py::object instance = make_instance(g_operation, e, py::none(), true);
    instance.attr("http_code") = e.http_code();
    PyErr_SetObject(g_operation.ptr(), instance.ptr());
  } catch (const UnauthorizedError& e) {
    raise_as(g_unauthorized, e, py::none(), true);
  } catch (const EnumMemberNotFound& e) {
    PyErr_SetObject(PyExc_KeyError, py::str(e.name()).ptr());
  } catch (const EnumValueInvalid& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const TypeGroupNotFound& e) {
    PyErr_SetObject(PyExc_KeyError, py::str(e.name()).ptr());
  } catch (const pycompat::KeyError& e) {
    PyErr_SetObject(PyExc_KeyError, py::str(e.message()).ptr());
  } catch (const pycompat::Error& e) {
    PyErr_SetString(builtin_for(e.type_name()), e.message().c_str());
  }
}

}  // namespace

LUMORA_PY_EAGER_MODULE("", m) {
  py::dict scope;
  scope["__name__"] = "lumora._engine";
  scope["_sys"] = py::module_::import("sys");
  scope["_build_error_extensions"] = py::cpp_function([](const Value& extensions, bool user_error) {
    return lumora::shared::build_error_extensions(extensions, user_error);
  });
  py::exec(kErrorClasses, scope);
  g_user = scope["UserException"];
  g_application = scope["ApplicationException"];
  g_operation = scope["OperationException"];
  g_unauthorized = scope["UnauthorizedError"];
  for (const char* name :
       {"UserException", "ApplicationException", "OperationException", "UnauthorizedError"}) {
    m.attr(name) = scope[name];
  }
  py::register_exception_translator(&translate);
}

LUMORA_PY_MODULE("shared.exceptions", m) {
  py::module_ package = py::module_::import("lumora._engine");
  for (const char* name :
       {"UserException", "ApplicationException", "OperationException", "UnauthorizedError"}) {
    m.attr(name) = package.attr(name);
  }
  py::object error_code = py::module_::import("enum").attr("Enum")(
      "ErrorCode",
      py::make_tuple(py::make_tuple("INVALID_ARGUMENT_COUNT", "INVALID-ARGUMENT-COUNT")),
      py::arg("module") = m.attr("__name__"),
      py::arg("type") = py::module_::import("builtins").attr("str"));
  m.attr("ErrorCode") = error_code;
  m.def(
      "invalid_argument_count",
      [](const std::string& function_name, long long expected, long long actual,
         const Value& location, const std::optional<std::string>& feature_name) {
        lumora::shared::UserException e = lumora::shared::invalid_argument_count(
            function_name, expected, actual, location, feature_name.value_or(""));
        return make_instance(g_user, e, lumora::py::to_python(e.location()), false);
      },
      py::arg("function_name"), py::arg("expected"), py::arg("actual"),
      py::arg("location") = py::none(), py::arg("feature_name") = py::none());
  // Raises a UserException from C++: the way to see, from Python, an engine error arrive.
  m.def(
      "_raise_user_exception",
      [](const std::string& code, const std::string& message, const Value& location,
         const Value& extensions) {
        throw lumora::shared::UserException(code, message, location, extensions);
      },
      py::arg("code"), py::arg("message"), py::arg("location") = py::none(),
      py::arg("extensions") = py::none());
}
