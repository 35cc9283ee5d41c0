// The shared services that the outer application layer calls, under their module paths:
// request-state reset and accessors, query-mode detection and the hybrid rewriter,
// backend profiles, response assembly, server lifecycle, warning acknowledgements, the
// debug parameter and artefact store, lifecycle events, utilities and templates.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/params.hpp"
#include "lumora/_engine/shared/events.hpp"
#include "lumora/_engine/shared/format_settings.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/query_mode.hpp"
#include "lumora/_engine/shared/redaction.hpp"
#include "lumora/_engine/shared/server_lifecycle.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/summaries/client_response.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/shared/warning_acknowledgements.hpp"

namespace py = pybind11;
using namespace lumora::shared;
using pycompat::Value;

namespace {

// A scope object for Python's `with`: sets on entry, restores on exit.
template <class Guard>
struct PyScope {
  // Builds the guard. It is stored, not run, when the scope object is made, so calling the Python
  // factory function has no effect on the setting until the with block is entered.
  std::function<std::unique_ptr<Guard>()> make;
  // Null until the with block is entered and again after it is left. Since the scope object owns
  // the guard, a guard whose __exit__ is never called ends when Python frees the object.
  std::unique_ptr<Guard> guard;
};

// Accepts a dict or an engine object. The dict {"id": "u1", "project_id": "p1", "role": "x"} gives
// id "u1", project_id "p1" and attributes {"role": "x"}. An object gives id and project_id alone,
// and its other attributes are not carried over. A value of another kind yields a default
// IdentityCtx without an error, so a caller to whom None means something else must test for it
// first.
IdentityCtx identity_from(const Value& v) {
  IdentityCtx id;
  if (v.is_dict()) {
    const pycompat::Dict& d = v.as_dict();
    // A missing key leaves the field at its default, because find gives null for it; project_id
    // works the same way.
    if (const Value* x = d.find("id")) id.id = x->str();
    if (const Value* x = d.find("project_id")) id.project_id = x->str();
    // Made a dict before the loop, which writes into it through as_dict(). A dict identity with no
    // further keys therefore carries an empty dict as its attributes.
    id.attributes = Value::dict();
    for (const auto& e : d) {
      // The two keys already lifted into fields are left out, so they are not held a second time
      // among the attributes.
      if (!(e.key == Value("id")) && !(e.key == Value("project_id")))
        id.attributes.as_dict().set(e.key, e.value);
    }
  } else {
    // Both the object test and each attribute lookup can come back empty, and then the defaults
    // stay in place. The attributes field is not touched on this path.
    if (auto x = pycompat::Value(v).object_as<pycompat::Object>()) {
      if (auto a = x->get_attr("id")) id.id = a->str();
      if (auto a = x->get_attr("project_id")) id.project_id = a->str();
    }
  }
  return id;
}

}  // namespace

LUMORA_PY_EAGER_MODULE("shared.context_vars", m) {
  m.def("reset_context_vars", &reset_context_vars);
  m.def("_close_duckdb_connection", &close_duckdb_connection);
  m.def("get_non_strict_mode", &get_non_strict_mode);
  m.def("set_non_strict_mode", &set_non_strict_mode, py::arg("value"));
  m.def(
      "set_output_data_stack", [](const std::string& ns) { set_output_data_stack(ns); },
      py::arg("namespace"));
  // Python gets None when there is no stack, which differs from an empty list. Otherwise the
  // vector is copied into a new list, so changing that list does not change the stack; pushes and
  // pops have to go through the functions beside this one.
  m.def("get_output_data_stack", []() -> std::optional<std::vector<std::string>> {
    OutputDataStack s = get_output_data_stack();
    if (!s) return std::nullopt;
    return *s;
  });
  m.def("pop_output_data_stack", &pop_output_data_stack);
  // None selects the overload without an argument, while an empty text is still passed on as a
  // text to append.
  m.def(
      "get_current_reference",
      [](std::optional<std::string> extra) {
        // The view points into the lambda's own parameter, so it is valid for this call and no
        // longer.
        return extra ? get_current_reference(std::string_view(*extra)) : get_current_reference();
      },
      py::arg("reference_to_append") = py::none());
  m.def("add_output_warning", &add_output_warning, py::arg("warning"));
  m.def("capture_exception_trace", &capture_exception_trace);
  m.def("get_computations_tokens", &get_computations_tokens);
  m.def("get_output_data", &get_output_data);

  // No constructor is bound, so Python code obtains one only from skip_function_availability.
  // __enter__ returns nothing, and "with ... as x" therefore binds x to None.
  py::class_<PyScope<SkipFunctionAvailability>>(m, "_SkipFunctionAvailability")
      .def("__enter__", [](PyScope<SkipFunctionAvailability>& s) { s.guard = s.make(); })
      .def("__exit__", [](PyScope<SkipFunctionAvailability>& s, py::args) {
        // Destroying the guard is what restores the earlier state, and it happens whether or not
        // the block raised. Returning false tells Python to let an exception from the block go on.
        s.guard.reset();
        return false;
      });
  // The scope is returned by value and moved into the Python object, as the unique_ptr inside it
  // rules out copying. It starts with a null guard.
  m.def("skip_function_availability", []() {
    return PyScope<SkipFunctionAvailability>{
        [] { return std::make_unique<SkipFunctionAvailability>(); }, nullptr};
  });
  m.def("get_skip_function_availability", &get_skip_function_availability);
}

LUMORA_PY_MODULE("shared.user_context_vars", m) {
  m.def(
      "set_user_context",
      [](const Value& identity) {
        // None clears the identity. Anything else sets one, even if identity_from found no fields
        // in it, so "no user" has to be passed as None and not as an empty dict.
        if (identity.is_none()) {
          set_user_context(std::nullopt);
        } else {
          set_user_context(identity_from(identity));
        }
      },
      py::arg("identity"));
  // Returns the JSON form of the stored identity, not the Python object that was given to
  // set_user_context; with no identity set the result is None.
  m.def("get_user_context", []() -> Value {
    const auto& id = get_user_context();
    return id ? id->to_json() : Value();
  });
  m.def("get_current_identity_required",
        []() { return get_current_identity_required().to_json(); });
}

LUMORA_PY_EAGER_MODULE("shared.query_mode", m) {
  m.def(
      "infer_query_mode", [](const std::string& q) { return infer_query_mode(q); },
      py::arg("query"));
  m.def(
      "check_keyword_in_comments",
      [](const std::string& q, const std::string& k) { return check_keyword_in_comments(q, k); },
      py::arg("query"), py::arg("keyword"));
  m.def(
      "_parse_metadata_command", [](const std::string& q) { return parse_metadata_command(q); },
      py::arg("query"));
  // The rewriter is an object that Python creates and keeps, and both methods work on that same
  // instance through a mutable reference.
  py::class_<HybridSQLRewriter>(m, "HybridSQLRewriter")
      .def(py::init<>())
      .def(
          "is_hybrid", [](HybridSQLRewriter& r, const std::string& q) { return r.is_hybrid(q); },
          py::arg("query"))
      .def(
          "rewrite",
          [](HybridSQLRewriter& r, const std::string& q, py::function translator) {
            // The callable is captured by value, so the callback holds its own reference to it.
            // The interpreter lock is not released around rewrite, which the calls back into
            // Python depend on. An exception raised by the translator travels out through rewrite
            // to the Python caller.
            return r.rewrite(q, [translator](const std::string& body, int n) {
              py::object out = translator(body, n);
              // Tested before the cast, because pybind11 also accepts bytes for a std::string;
              // without the test a bytes result would pass as SQL text. None or a number gives a
              // clear TypeError here.
              if (!py::isinstance<py::str>(out))
                throw py::type_error("the translator must return text");
              return out.cast<std::string>();
            });
          },
          py::arg("query"), py::arg("translator"));
}

// The classes at import (other modules may return them); the enumerations, the table and
// the functions on first use.
LUMORA_PY_EAGER_MODULE("shared.backend_profile", m) {
  // Registered before BackendProfile, whose constructor and attribute refer to it, so that
  // pybind11 can show the Python name in those signatures. The fields are read-only, which keeps
  // the hash of an instance stable while it serves as a dict key.
  py::class_<CompilationTarget>(m, "CompilationTarget")
      .def(py::init<LanguageEnum, SqlEmitter>(), py::arg("dialect"), py::arg("emitter"))
      .def_readonly("dialect", &CompilationTarget::dialect)
      .def_readonly("emitter", &CompilationTarget::emitter)
      .def("__eq__", [](const CompilationTarget& a, const CompilationTarget& b) { return a == b; })
      .def("__hash__", [](const CompilationTarget& t) {
        // Hashes the Python forms of the two fields. If equality ever takes in another field,
        // equal targets must still hash alike, so change both together.
        return py::hash(py::make_tuple(py::cast(t.dialect), py::cast(t.emitter)));
      });
  // The compilation attribute refers to the target inside the profile, and pybind11 keeps the
  // profile alive for as long as that reference is held.
  py::class_<BackendProfile>(m, "BackendProfile")
      .def(py::init<BackendEnum, CompilationTarget>(), py::arg("backend"), py::arg("compilation"))
      .def_readonly("backend", &BackendProfile::backend)
      .def_readonly("compilation", &BackendProfile::compilation)
      .def("compilation_language", &BackendProfile::compilation_language)
      .def("compilation_emitter", &BackendProfile::compilation_emitter)
      .def_property_readonly("harness_label", &BackendProfile::harness_label)
      .def("__eq__", [](const BackendProfile& a, const BackendProfile& b) { return a == b; })
      .def("__hash__", [](const BackendProfile& p) {
        // The nested target is spelled out as dialect and emitter, so a field added to
        // CompilationTarget does not enter this hash by itself.
        return py::hash(py::make_tuple(py::cast(p.backend), py::cast(p.compilation.dialect),
                                       py::cast(p.compilation.emitter)));
      });
}

// The path given here is that of the module whose body below makes the two Python enumerations;
// keep the path and the list in step with it.
LUMORA_PY_ENUM_HOMES("shared.backend_profile", BackendEnum, SqlEmitter);

// Second body for the path already used by the eager one above. It relies on the two classes
// registered there, since the table below casts profiles to Python.
LUMORA_PY_MODULE("shared.backend_profile", m) {
  py::object base = lumora::py::better_enum_base();
  // Both enumerations are made before the table, whose keys are BackendEnum members.
  lumora::py::make_python_enum<BackendEnum>(m, base);
  lumora::py::make_python_enum<SqlEmitter>(m, base);
  py::dict profiles;
  // Each profile is copied into Python, so the table does not refer to the engine's storage.
  // Should two profiles share a backend, the later one would take the key.
  for (const BackendProfile& p : backend_profiles()) profiles[py::cast(p.backend)] = py::cast(p);
  // The proxy is a read-only view, and the dict behind it is not kept under any other name, so
  // Python code cannot add or replace entries through BACKEND_PROFILES.
  m.attr("BACKEND_PROFILES") = py::module_::import("types").attr("MappingProxyType")(profiles);
  m.def(
      "resolve_backend_profile",
      [](py::object backend) -> BackendProfile {
        // None uses the engine's overload without an argument, which picks the profile itself.
        if (backend.is_none()) return resolve_backend_profile();
        py::object cls = lumora::py::python_enum_class(typeid(BackendEnum));
        // The enumeration is tested before text, so a member whose class also derived from str
        // would still be taken as a member and not parsed as a name.
        if (py::isinstance(backend, cls))
          return resolve_backend_profile(backend.cast<BackendEnum>());
        // The view refers to a temporary string that lives until the call returns; the profile
        // comes back by value.
        if (py::isinstance<py::str>(backend))
          return resolve_backend_profile(std::string_view(backend.cast<std::string>()));
        throw py::type_error("backend must be a BackendEnum, a text or None");
      },
      py::arg("backend") = py::none());
  m.def("language_to_backend", &language_to_backend, py::arg("language"),
        py::arg("emitter") = py::none());
  m.def("backends_for_dialects", &backends_for_dialects, py::arg("dialects"));
}

LUMORA_PY_MODULE("shared.warning_acknowledgements", m) {
  m.attr("STALE_WARNING_ACK_CODE") = std::string(STALE_WARNING_ACK_CODE);
  m.def(
      "normalize_warning_message",
      [](const std::string& s) { return normalize_warning_message(s); }, py::arg("message"));
  m.def(
      "strip_ack_suffix", [](const std::string& s) { return strip_ack_suffix(s); },
      py::arg("message"));
  m.def(
      "warning_ack_id",
      [](const std::string& c, const std::string& s) { return warning_ack_id(c, s); },
      py::arg("code"), py::arg("message"));
  m.def(
      "extract_ack_tokens_from_query",
      [](const std::string& q) { return extract_ack_tokens_from_query(q); }, py::arg("query_text"));
  m.def("enrich_warning", &enrich_warning, py::arg("warning"));
  m.def(
      "apply_warning_acknowledgements",
      [](const Value& w, const std::string& q) { return apply_warning_acknowledgements(w, q); },
      py::arg("warnings"), py::arg("query_text"));
  // Takes only the query text and gives Python None, whereas apply_warning_acknowledgements is
  // handed the warnings and returns its result.
  m.def(
      "finalize_output_warnings", [](const std::string& q) { finalize_output_warnings(q); },
      py::arg("query_text"));
}

LUMORA_PY_MODULE("shared.server_lifecycle", m) {
  m.def("mark_application_ready", &mark_application_ready);
  m.def("is_dev", &is_dev);
  m.def("get_server_reload_info", &get_server_reload_info);
  m.def(
      "registry_version_row_sql", [](const std::string& v) { return registry_version_row_sql(v); },
      py::arg("registry_version"));
}

LUMORA_PY_EAGER_MODULE("shared.format_settings", m) {
  // Instances can be changed from Python. As __eq__ is bound without __hash__, pybind11 makes them
  // unhashable, so they cannot be dict keys or set members.
  py::class_<FormatBeforeExecSettings>(m, "FormatBeforeExecSettings")
      .def(py::init([](bool enabled, int width, bool escaped, bool logging, bool fix) {
             // The values are matched to the struct's fields by position. Four of the five are
             // bool, so a changed field order would still compile and quietly swap settings.
             return FormatBeforeExecSettings{enabled, width, escaped, logging, fix};
           }),
           py::arg("enabled") = false, py::arg("width") = 80, py::arg("escaped") = false,
           py::arg("logging") = false, py::arg("fix") = false)
      .def_readwrite("enabled", &FormatBeforeExecSettings::enabled)
      .def_readwrite("width", &FormatBeforeExecSettings::width)
      .def_readwrite("escaped", &FormatBeforeExecSettings::escaped)
      .def_readwrite("logging", &FormatBeforeExecSettings::logging)
      .def_readwrite("fix", &FormatBeforeExecSettings::fix)
      .def("__eq__", [](const FormatBeforeExecSettings& a, const FormatBeforeExecSettings& b) {
        return a == b;
      });
  // Python gets a reference to the engine's own settings object: setting FORMAT_BEFORE_EXEC.width
  // = 100 changes that object, while binding the module name to a new instance would not. The
  // class must be registered first, or the cast fails at import.
  m.attr("FORMAT_BEFORE_EXEC") =
      py::cast(&format_before_exec(), py::return_value_policy::reference);
}

LUMORA_PY_MODULE("shared.sql_identifier_canary", m) {
  m.def(
      "duckdb_row_type_field_name",
      [](const std::string& n) { return duckdb_row_type_field_name(n); }, py::arg("name"));
  m.def(
      "strip_debug_identifier_suffix",
      [](const std::string& n) { return strip_debug_identifier_suffix(n); }, py::arg("identifier"));
}

LUMORA_PY_MODULE("shared.utils", m) {
  m.def(
      "alphanum_hash",
      [](const Value& input, std::int64_t length, bool case_sensitive) {
        return alphanum_hash_of(input, length, case_sensitive);
      },
      py::arg("input_string"), py::arg("length") = 8, py::arg("case_sensitive") = false);
  m.def(
      "is_valid_name", [](const std::string& v) { return is_valid_name(v); }, py::arg("value"));
  m.def(
      "pprint",
      [](const Value& stuff, bool as_string) -> std::optional<std::string> {
        if (as_string) return pprint(stuff);
        // Prints through Python's sys.stdout, so the output follows any redirection made there,
        // and the caller then receives None.
        py::print(pprint(stuff));
        return std::nullopt;
      },
      py::arg("stuff"), py::arg("as_string") = false);
  m.def("serialize_object_for_logging", &serialize_object_for_logging, py::arg("obj"));
  m.def(
      "interval_parse", [](const std::string& s) { return interval_parse(s); }, py::arg("s"));
  m.def(
      "is_like", [](const std::string& p, const std::string& c) { return is_like(p, c); },
      py::arg("pattern"), py::arg("content"));
  m.def(
      "get_namespace", [](const std::string& n) { return get_namespace(n); },
      py::arg("feature_name"));
  m.def(
      "deduplicate_preserve_order", [](const Value& a) { return deduplicate_preserve_order(a); },
      py::arg("arr"));
  m.def("remove_nones", &remove_nones, py::arg("arr"));
  m.def("flatten_nested_array", &flatten_nested_array, py::arg("arr"));
  m.def("flatten_dicts", &flatten_dicts, py::arg("dict_list"));
  m.def("get_item_at_idx", &get_item_at_idx, py::arg("arr"), py::arg("idx"),
        py::arg("default") = py::none());
  m.def("empty_dict_if_none", &empty_dict_if_none, py::arg("key"), py::arg("value"));
  m.def("subtract_arrays_ordered", &subtract_arrays_ordered, py::arg("main"), py::arg("to_remove"));
  m.def("subtract_arrays_all", &subtract_arrays_all, py::arg("main"), py::arg("to_remove"));
  // The lists are converted to vectors on the way in and the result is a new list, so the caller's
  // list stays as it was.
  m.def(
      "replace_item_by_items",
      [](const std::vector<std::string>& l, const std::string& item,
         const std::vector<std::string>& r) { return replace_item_by_items(l, item, r); },
      py::arg("lst"), py::arg("item_to_replace"), py::arg("replacements"));
  m.def(
      "replace_at_start",
      [](const std::string& o, const std::string& s, const std::string& r) {
        return replace_at_start(o, s, r);
      },
      py::arg("original_str"), py::arg("string_to_replace"), py::arg("replacement"));
  // A single text given for strings_to_replace raises a TypeError, since pybind11 does not split a
  // str into a vector of characters.
  m.def(
      "replace_multiple",
      [](const std::string& o, const std::vector<std::string>& s, const std::string& r) {
        return replace_multiple(o, s, r);
      },
      py::arg("original_str"), py::arg("strings_to_replace"), py::arg("replace_by"));
  m.def(
      "replace_multiple_at_start",
      [](const std::string& o, const std::vector<std::string>& s, const std::string& r) {
        return replace_multiple_at_start(o, s, r);
      },
      py::arg("original_str"), py::arg("strings_to_replace"), py::arg("replace_by"));
  m.def(
      "transform_outside_quotes",
      [](const std::string& text, py::function fn) {
        // The callable is captured by reference, which is enough while this call runs; the
        // callback must not be kept beyond it.
        return transform_outside_quotes(text, [&fn](std::string_view c) {
          // The piece is copied into a string of its own before Python sees it. Making a str
          // decodes it as UTF-8, so a piece cut inside a multi-byte character would raise an
          // error.
          py::object out = fn(std::string(c));
          if (!py::isinstance<py::str>(out))
            throw py::type_error("transform_function must return text");
          return out.cast<std::string>();
        });
      },
      py::arg("text"), py::arg("transform_function"));
  m.def(
      "redact_secrets", [](const std::string& t) { return redact_secrets(t); }, py::arg("text"));
}

LUMORA_PY_MODULE("shared.events", m) {
  m.def(
      "sanitize_sql_for_logging", [](const std::string& s) { return sanitize_sql_for_logging(s); },
      py::arg("sql"));
}

LUMORA_PY_EAGER_MODULE("shared.jinja", m) {
  py::class_<TemplateCompiled>(m, "TemplateCompiled")
      .def(py::init([](const std::string& t) { return TemplateCompiled(t); }), py::arg("template"))
      .def_property_readonly("source", &TemplateCompiled::source)
      .def_property_readonly("_template_hash", &TemplateCompiled::template_hash)
      .def("render", [](const TemplateCompiled& t, py::kwargs kwargs) {
        // Gathers the keywords into one dict: render(schema="main", limit=5) passes {"schema":
        // "main", "limit": 5}. Without keywords the template still receives a dict, an empty one.
        Value values = Value::dict();
        for (auto item : kwargs)
          values.as_dict().set(lumora::py::from_python(item.first),
                               lumora::py::from_python(item.second));
        return t.render(values);
      });
  m.def(
      "get_data_type_string",
      [](const std::string& t, const std::string& l) { return get_data_type_string(t, l); },
      py::arg("type_"), py::arg("language"));
}

LUMORA_PY_MODULE("shared.debug.collect", m) {
  // The same engine function that shared.context_vars exposes, so both paths give the same answer.
  m.def("get_output_data", &get_output_data);
  m.def(
      "add_output_data",
      [](const std::string& key, const Value& value, DebugStage stage, DebugLevel level,
         bool for_client_response, std::optional<std::string> description,
         std::optional<AddOutputMode> mode, std::optional<std::string> ns) {
        // The options are filled by position: client flag, description, mode, namespace. A mode of
        // None becomes CREATE here, while a missing description or namespace is passed on as
        // absent. Using None as the Python default also means no enumeration member has to be cast
        // when the function is defined.
        add_output_data(key, value, stage, level,
                        {for_client_response, std::move(description),
                         mode.value_or(AddOutputMode::CREATE), std::move(ns)});
      },
      py::arg("key"), py::arg("value"), py::kw_only(), py::arg("stage"), py::arg("level"),
      py::arg("for_client_response") = false, py::arg("description") = py::none(),
      py::arg("mode") = py::none(), py::arg("namespace") = py::none());
  m.def("is_explain_request", &is_explain_request, py::arg("output_dict"));
  m.def("iter_artifact_meta", &iter_artifact_meta, py::arg("output_dict"), py::kw_only(),
        py::arg("namespace") = py::none());
}

LUMORA_PY_MODULE("shared.debug.params", m) {
  m.attr("DEBUG_OFF") = std::string(DEBUG_OFF);
  // The level names are written out here and not taken from the engine, so a change to its levels
  // has to be repeated in this tuple.
  m.attr("DEBUG_LEVELS") = py::make_tuple("off", "info", "debug", "trace");
  m.def(
      "parse_debug",
      [](std::optional<std::string> debug) {
        // None is passed on as an absent value, but leaving the argument out passes the DEBUG_OFF
        // text, so the two calls reach parse_debug differently.
        DebugSetting s =
            parse_debug(debug ? std::optional<std::string_view>(*debug) : std::nullopt);
        return py::make_tuple(s.debug_mode, s.debug_level);
      },
      py::arg("debug") = std::string(DEBUG_OFF));
  m.def(
      "debug_wire_from_bool",
      [](py::object flag) { return debug_wire_from_bool(PyObject_IsTrue(flag.ptr()) == 1); },
      py::arg("debug_mode"));
}

LUMORA_PY_MODULE("shared.summaries.client_response", m) {
  m.def("build_client_response", &build_client_response, py::arg("output_dict"), py::kw_only(),
        py::arg("debug_mode"));
}
