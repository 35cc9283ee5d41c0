// lumora._engine.shared.enums, shared.debug.types, shared.debug_logger and
// shared.backend_profile's enumerations: Python classes of the engine's enumerations.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/shared/debug/types.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace py = pybind11;
using namespace lumora::shared;

// python_enum_class binds an enumeration's home module and then looks for the registered class
// again, so whatever is listed here must also be made in the module body below; otherwise that
// second lookup comes back empty and casting a member to Python raises TypeError.
LUMORA_PY_ENUM_HOMES("shared.enums", FeatureStatusEnum, OmrelActionType, FunctionCategoryEnum,
                     FunctionSubcategoryEnum, InferenceModeEnum, CteTypeEnum, LiteralStatusEnum,
                     ExpressionTypeEnum, QueryModeEnum, EvaluationKindEnum, DataTypeEnum,
                     LanguageEnum, AddOutputMode, StylisticFormEnum, ChainingOperatorEnum,
                     QueryClauseEnum, QuoteStyleEnum, TokenTypeEnum);

LUMORA_PY_MODULE("shared.enums", m) {
  // One base object serves every class made here, so a Python isinstance test against BetterEnum
  // accepts members of them all.
  py::object base = lumora::py::better_enum_base();
  m.attr("BetterEnum") = base;

  py::object status = lumora::py::make_python_enum<FeatureStatusEnum>(m, base);
  // The receiver arrives as the first argument and goes through the enumeration's type caster like
  // any other. The second argument may therefore be a member or a text, such as a member's value
  // or name.
  lumora::py::add_method(
      status, "is_greater_than",
      [](FeatureStatusEnum s, FeatureStatusEnum other) { return is_greater_than(s, other); });
  lumora::py::add_method(status, "is_mutable", [](FeatureStatusEnum s) { return is_mutable(s); });
  lumora::py::add_method(
      status, "is_transition_allowed",
      [](FeatureStatusEnum s, FeatureStatusEnum next) { return is_transition_allowed(s, next); });
  lumora::py::add_method(status, "required_fields",
                         [](FeatureStatusEnum s) { return required_fields(s); });

  lumora::py::make_python_enum<OmrelActionType>(m, base);
  py::object category = lumora::py::make_python_enum<FunctionCategoryEnum>(m, base);
  lumora::py::add_property(category, "category_name",
                           [](FunctionCategoryEnum c) { return std::string(category_name(c)); });
  // The optional stays an optional across the binding, so a category without a subcategory name
  // reads as None in Python rather than as an empty text.
  lumora::py::add_property(
      category, "subcategory_name", [](FunctionCategoryEnum c) -> std::optional<std::string> {
        auto sub = subcategory_name(c);
        return sub ? std::optional<std::string>(std::string(*sub)) : std::nullopt;
      });
  lumora::py::make_python_enum<FunctionSubcategoryEnum>(m, base);
  lumora::py::make_python_enum<InferenceModeEnum>(m, base);
  lumora::py::make_python_enum<CteTypeEnum>(m, base);
  lumora::py::make_python_enum<LiteralStatusEnum>(m, base);
  lumora::py::make_python_enum<ExpressionTypeEnum>(m, base);
  lumora::py::make_python_enum<QueryModeEnum>(m, base);
  lumora::py::make_python_enum<EvaluationKindEnum>(m, base);

  py::object data_type = lumora::py::make_python_enum<DataTypeEnum>(m, base);
  lumora::py::add_property(data_type, "display_name",
                           [](DataTypeEnum t) { return display_name(t); });
  // Attributes set once an Enum class exists stay plain attributes; only names assigned in the
  // class body become members. That is why these operations can be added after make_python_enum.
  // They take no receiver, and staticmethod passes their arguments through unchanged, whether
  // called on the class or on a member.
  py::object staticmethod = py::module_::import("builtins").attr("staticmethod");
  // Class-level operations: called on the class, no member needed.
  auto class_op = [&](const char* name, py::cpp_function fn) {
    py::setattr(data_type, name, staticmethod(fn));
  };
  class_op("subset", py::cpp_function([](const std::string& name) { return subset(name); }));
  // The dictionary is built anew on each call, so a caller may change the result without affecting
  // later calls.
  class_op("all_types_to_typelists", py::cpp_function([]() {
             py::dict out;
             for (const auto& [element, array] : all_types_to_typelists())
               out[py::cast(element)] = py::cast(array);
             return out;
           }));
  class_op("type_to_typelist",
           py::cpp_function([](DataTypeEnum t) { return type_to_typelist(t); }));
  class_op("typelist_to_type",
           py::cpp_function([](DataTypeEnum t) { return typelist_to_type(t); }));

  py::object language = lumora::py::make_python_enum<LanguageEnum>(m, base);
  lumora::py::add_method(language, "get_sqlglot_name",
                         [](LanguageEnum l) { return std::string(get_sqlglot_name(l)); });
  lumora::py::make_python_enum<AddOutputMode>(m, base);
  lumora::py::make_python_enum<StylisticFormEnum>(m, base);
  lumora::py::make_python_enum<ChainingOperatorEnum>(m, base);
  lumora::py::make_python_enum<QueryClauseEnum>(m, base);
  lumora::py::make_python_enum<QuoteStyleEnum>(m, base);
  lumora::py::make_python_enum<TokenTypeEnum>(m, base);
}

LUMORA_PY_ENUM_HOMES("shared.debug.types", DebugLevel, DebugStage);

LUMORA_PY_MODULE_DOC("shared.debug.types", "Debug logging types: levels and pipeline stages.");

LUMORA_PY_MODULE("shared.debug.types", m) {
  // This base is a bare str enumeration without has_value or from_string, and it is not published
  // as a module attribute. Values still come from the C++ table, because make_python_enum passes
  // explicit name and value pairs.
  py::dict scope;
  py::exec("import enum\nclass TextEnum(str, enum.Enum):\n    pass\n", scope);
  py::object base = scope["TextEnum"];
  py::object level = lumora::py::make_python_enum<DebugLevel>(m, base);
  // `other` is taken as a plain object so that every argument reaches this body, and a non-text
  // raises ValueError here instead of failing in the enumeration's type caster.
  lumora::py::add_method(level, "includes", [](DebugLevel self, py::object other) {
    // `other` may be a member or its value text (members are texts).
    if (!PyUnicode_Check(other.ptr()))
      throw py::value_error(py::repr(other).cast<std::string>() + " is not in list");
    // A member is itself a str whose content is its value, so from_python reads members and plain
    // texts alike. The temporary Value lives until the end of the full expression, which keeps its
    // text valid during the lookup.
    DebugLevel o = enum_from_value<DebugLevel>(lumora::py::from_python(other).as_str());
    return includes(self, o);
  });
  // Must come before the snapshot loop: casting a DebugStage looks its Python class up, and the
  // class is registered only by this call.
  py::object stage = lumora::py::make_python_enum<DebugStage>(m, base);
  py::list snapshot;
  for (DebugStage s : REWRITE_SNAPSHOT_STAGES) snapshot.append(py::cast(s));
  m.attr("REWRITE_SNAPSHOT_STAGES") = py::module_::import("builtins").attr("frozenset")(snapshot);
  (void)stage;
}

LUMORA_PY_MODULE("shared.debug_logger", m) {
  // The classes are taken from their home module rather than made again. A second make_python_enum
  // would replace the registered class, and members of the first would no longer be recognized as
  // members by the type caster.
  py::module_ types = py::module_::import("lumora._engine.shared.debug.types");
  m.attr("DebugLevel") = types.attr("DebugLevel");
  m.attr("DebugStage") = types.attr("DebugStage");
  m.attr("__all__") = py::make_tuple("DebugLevel", "DebugStage");
}
