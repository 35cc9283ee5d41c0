// Python surface of the request entry: query_lu_helper, the nested entry with its error
// handling, the response reader and the helpers of the nested error wrapping.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "bindings/argument_errors.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
using lumora::orchestrator::QueryArgs;
using pycompat::Value;

namespace {

// The request entry's parameters, in order.
constexpr const char* kParams[] = {
    "query",          "language", "emitter",   "debug",
    "options",        "optimize", "reference", "features_non_affected",
    "transform_funcs"};

// The arguments of a call by position and by name, keyed by parameter name.
py::dict bind_arguments(const py::tuple& args, const py::dict& kwargs) {
  constexpr std::size_t count = std::size(kParams);
  if (args.size() > count) {
    throw py::type_error("query_lu_helper() takes at most 9 positional arguments");
  }
  py::dict bound;
  for (std::size_t i = 0; i < args.size(); ++i) bound[kParams[i]] = args[i];
  for (const auto& item : kwargs) {
    const std::string name = py::str(item.first);
    bool known = false;
    for (const char* p : kParams) known |= name == p;
    if (!known)
      throw py::type_error("query_lu_helper() got an unexpected keyword argument '" + name + "'");
    if (bound.contains(item.first)) {
      throw py::type_error("query_lu_helper() got multiple values for argument '" + name + "'");
    }
    bound[item.first] = item.second;
  }
  return bound;
}

// A parameter's value converted as a parameter of type T (None for none); a value of
// another type is a TypeError naming the parameter and what it takes.
template <class T>
std::optional<T> optional_arg(const py::dict& bound, const char* name, const char* function) {
  if (!bound.contains(name) || bound[name].is_none()) return std::nullopt;
  return lumora::py::argument<T>(bound[name], function, name);
}

// The UTF-8 length of a Python text, worked out without its UTF-8 copy.
std::size_t utf8_size(PyObject* text) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (PyUnicode_IS_ASCII(text)) return static_cast<std::size_t>(length);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  std::size_t size = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return size;
}

QueryArgs query_args(const py::dict& bound, const char* function) {
  QueryArgs out;
  if (!bound.contains("query")) {
    throw py::type_error(std::string(function) +
                         "() missing 1 required positional argument: 'query'");
  }
  // A text longer than the size limit is refused before it is copied: a text of gigabytes
  // would not fit in memory twice. (Its UTF-8 form is at least as long as its code points.)
  if (PyObject* text = bound["query"].ptr();
      PyUnicode_Check(text) && static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) >
                                   lumora::shared::settings().max_request_bytes) {
    lumora::parser::refuse_oversized_request_of_size(utf8_size(text));
  }
  out.query = lumora::py::argument<std::string>(bound["query"], function, "query");
  out.language = optional_arg<lumora::shared::LanguageEnum>(bound, "language", function);
  out.emitter = optional_arg<lumora::shared::SqlEmitter>(bound, "emitter", function);
  if (auto debug = optional_arg<std::string>(bound, "debug", function)) out.debug = *debug;
  out.options = optional_arg<std::vector<std::string>>(bound, "options", function);
  if (auto optimize = optional_arg<std::string>(bound, "optimize", function))
    out.optimize = *optimize;
  out.reference = optional_arg<std::string>(bound, "reference", function);
  if (bound.contains("features_non_affected")) {
    out.features_non_affected = bound["features_non_affected"].cast<Value>();
  }
  if (auto funcs = optional_arg<py::dict>(bound, "transform_funcs", function)) {
    if (py::len(*funcs) != 0) {
      throw py::type_error(
          std::string(function) +
          "(): argument 'transform_funcs': pipeline hooks are given from C++ only");
    }
    out.transform_funcs.emplace();
  }
  return out;
}

}  // namespace

LUMORA_PY_MODULE_DOC("components.orchestrator",
                     "The request entry: one Omrel request text in, one response dictionary out.");

LUMORA_PY_MODULE("components.orchestrator", m) {
  m.def(
      "query_lu_helper",
      [](const py::args& args, const py::kwargs& kwargs) {
        QueryArgs request = query_args(bind_arguments(args, kwargs), "query_lu_helper");
        return lumora::orchestrator::query_lu_helper(request);
      },
      "query_lu_helper(query, language, emitter, debug='off', options=None, "
      "optimize='default', reference=None, features_non_affected=None, transform_funcs=None)");
  m.def(
      "safe_query_lu_helper",
      [](const py::args& args, const py::kwargs& kwargs) {
        // The reference, options and query as the error handling names them: by name
        // first, then by their position in the entry's parameters. A wrong-typed one is the
        // caller's TypeError, not a failure of the nested request.
        const char* fn = "safe_query_lu_helper";
        py::dict bound = bind_arguments(args, kwargs);
        // Without a query the nested request fails inside the error handling, which names
        // the query as unknown.
        std::optional<QueryArgs> request;
        if (bound.contains("query")) request = query_args(bound, fn);
        lumora::orchestrator::NestedCall call;
        call.reference = optional_arg<std::string>(bound, "reference", fn);
        call.options = optional_arg<std::vector<std::string>>(bound, "options", fn);
        if (request) call.query = request->query;
        return lumora::orchestrator::with_query_error_handling(call, [&] {
          return lumora::orchestrator::query_lu_helper(request ? *request : query_args(bound, fn));
        });
      },
      "The request entry for nested requests, with their error wrapping.");
  m.def(
      "get_details_from_response",
      [](const Value& response, std::optional<std::string> reference) {
        return lumora::orchestrator::get_details_from_response(response, std::move(reference));
      },
      py::arg("response"), py::arg("reference") = py::none());
  m.def(
      "_try_remap_transform_u_user_exception",
      [](const std::string& code, const std::string& message,
         std::optional<std::vector<std::string>> options) -> py::object {
        auto remapped = lumora::orchestrator::try_remap_transform_u_user_exception(
            lumora::shared::UserException(code, message), options);
        if (!remapped) return py::none();
        return py::make_tuple(remapped->code(), remapped->message());
      },
      py::arg("code"), py::arg("message"), py::arg("options") = py::none(),
      "The (code, message) to raise instead of a user error inside a TRANSFORM, or None.");
  m.def("_extract_missing_feature_name_from_registry_error",
        &lumora::orchestrator::extract_missing_feature_name_from_registry_error,
        py::arg("message"));
  m.def(
      "_log_format_compare",
      [](const std::string& original, const std::string& formatted, const std::string& dir) {
        lumora::orchestrator::log_format_compare(original, formatted, dir);
      },
      py::arg("original"), py::arg("formatted"),
      py::arg("directory") = std::string(lumora::orchestrator::kFormatCompareDir));
  m.attr("_FORMAT_COMPARE_DIR") = std::string(lumora::orchestrator::kFormatCompareDir);
  m.attr("_ENFORCE_BIND_SQL_DEPRECATION_REFERENCES") = py::make_tuple("default", "jdbc");
}
