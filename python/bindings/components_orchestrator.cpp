// Python surface of the request entry: query_lu_helper, the nested entry with its error
// handling, the response reader and the helpers of the nested error wrapping.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
using lumora::orchestrator::QueryArgs;
using pycompat::Value;

namespace {

// The request entry's parameters, in order.
constexpr const char* kParams[] = {"query",   "language", "emitter",
                                   "debug",   "options",  "optimize",
                                   "reference", "features_non_affected", "transform_funcs"};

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
    if (!known) throw py::type_error("query_lu_helper() got an unexpected keyword argument '" + name + "'");
    if (bound.contains(item.first)) {
      throw py::type_error("query_lu_helper() got multiple values for argument '" + name + "'");
    }
    bound[item.first] = item.second;
  }
  return bound;
}

template <class T>
std::optional<T> optional_arg(const py::dict& bound, const char* name) {
  if (!bound.contains(name) || bound[name].is_none()) return std::nullopt;
  return bound[name].cast<T>();
}

QueryArgs query_args(const py::dict& bound) {
  QueryArgs out;
  if (!bound.contains("query")) {
    throw std::invalid_argument("query_lu_helper() missing 1 required positional argument: 'query'");
  }
  if (!py::isinstance<py::str>(bound["query"])) throw py::type_error("query must be a str");
  out.query = bound["query"].cast<std::string>();
  out.language = optional_arg<lumora::shared::LanguageEnum>(bound, "language");
  out.emitter = optional_arg<lumora::shared::SqlEmitter>(bound, "emitter");
  if (auto debug = optional_arg<std::string>(bound, "debug")) out.debug = *debug;
  out.options = optional_arg<std::vector<std::string>>(bound, "options");
  if (auto optimize = optional_arg<std::string>(bound, "optimize")) out.optimize = *optimize;
  out.reference = optional_arg<std::string>(bound, "reference");
  if (bound.contains("features_non_affected")) {
    out.features_non_affected = bound["features_non_affected"].cast<Value>();
  }
  if (bound.contains("transform_funcs") && !bound["transform_funcs"].is_none()) {
    py::object funcs = bound["transform_funcs"];
    if (!py::isinstance<py::dict>(funcs)) throw py::type_error("transform_funcs must be a dict");
    if (py::len(funcs) != 0) {
      throw py::type_error("transform_funcs: pipeline hooks are given from C++ only");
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
        QueryArgs request = query_args(bind_arguments(args, kwargs));
        return lumora::orchestrator::query_lu_helper(request);
      },
      "query_lu_helper(query, language, emitter, debug='off', options=None, "
      "optimize='default', reference=None, features_non_affected=None, transform_funcs=None)");
  m.def(
      "safe_query_lu_helper",
      [](const py::args& args, const py::kwargs& kwargs) {
        // The reference, options and query as the error handling names them: by name
        // first, then by their position in the entry's parameters.
        lumora::orchestrator::NestedCall call;
        py::dict bound = bind_arguments(args, kwargs);
        if (bound.contains("reference") && !bound["reference"].is_none()) {
          call.reference = py::str(bound["reference"]);
        }
        if (bound.contains("options") && !bound["options"].is_none()) {
          call.options = bound["options"].cast<std::vector<std::string>>();
        }
        if (bound.contains("query")) call.query = py::str(bound["query"]);
        return lumora::orchestrator::with_query_error_handling(call, [&] {
          return lumora::orchestrator::query_lu_helper(query_args(bound));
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
