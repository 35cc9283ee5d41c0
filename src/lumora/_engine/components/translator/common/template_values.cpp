/*
 * Carries expressions, types and the feature set through the template engine: each is wrapped in a
 * small object whose attributes and methods answer by name, and is unwrapped again when a helper
 * receives it back. expr_value, type_value and feature_set_value do the wrapping; the `*_in_value`
 * functions undo it by comparing exact classes, and answer null for a value of another kind. The
 * wrappers call each other, so a template can walk from an expression to its type and on into the
 * fields of a row. The remaining functions build callables and values for templates, and resolve
 * the type of a node against the feature set.
 */
#include "lumora/_engine/components/translator/common/template_values.hpp"

#include <functional>
#include <map>
#include <utility>
#include <typeinfo>

#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "pycompat/errors.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::TypePtr;
using pycompat::Args;
using pycompat::KwArgs;
using pycompat::Value;

namespace {

// A value of the render parameters that stands for the renderer's own feature set.
class FeatureSetObject final : public pycompat::Object {
 public:
  explicit FeatureSetObject(std::shared_ptr<const datamodel::LocalFeatures> features)
      : features_(std::move(features)) {}
  std::string_view type_name() const override { return "LocalFeatures"; }
  std::string repr() const override {
    return "<LocalFeatures of " + std::to_string(features_->size()) + " features>";
  }
  std::optional<size_t> length() const override { return features_->size(); }
  const datamodel::LocalFeatures& features() const noexcept { return *features_; }

 private:
  // Shared ownership keeps the set alive for as long as a template holds this object; features()
  // hands out a reference that must not outlive it.
  std::shared_ptr<const datamodel::LocalFeatures> features_;
};

// The feature set given as `local_features` (keyword or first argument), or null: an
// identifier that names an array feature then reads that feature's elements.
const datamodel::LocalFeatures* features_argument(Args args, KwArgs kwargs) {
  // The keyword wins when both forms are given. A keyword holding some other kind of value gives
  // null, without a second look at the first argument.
  const Value* v = pycompat::find_kwarg(kwargs, "local_features");
  if (v == nullptr && !args.empty()) v = &args[0];
  return v ? feature_set_in_value(*v) : nullptr;
}

// An expression as templates see it. expr_ is not null, because expr_value is the one place that
// creates this object and it turns a null pointer into an empty value first; the methods here rely
// on that and dereference without a check.
class ExprObject final : public pycompat::Object {
 public:
  explicit ExprObject(ExprPtr expr) : expr_(std::move(expr)) {}
  std::string_view type_name() const override { return "Expr"; }
  // An array expression's number of elements, for the templates' `length` filter.
  std::optional<size_t> length() const override {
    // No length at all, rather than zero, for an expression that is not an array: an empty array
    // answers 0 and a literal answers nothing.
    if (!expr_->is_array()) return std::nullopt;
    return expr_->get_inner_exprs().size();
  }
  std::string repr() const override { return expr_->repr(); }
  std::string str() const override { return expr_->repr(); }
  bool equals(const pycompat::Object& other) const override {
    // Compares the expressions themselves, not the pointers, so two wrappers made separately
    // around equal expressions are equal. An object of another class is unequal.
    const auto* o = dynamic_cast<const ExprObject*>(&other);
    return o != nullptr && *o->expr_ == *expr_;
  }
  std::optional<Value> get_attr(std::string_view name) const override {
    if (name == "kind") return Value(shared::enum_value(expr_->kind()));
    // The expression's value, as the `value` field of the expression record.
    if (name == "value") return expr_->get_value();
    return std::nullopt;
  }
  Value call_method(std::string_view name, Args args, KwArgs kwargs) override {
    // A template calls a method of an expression for every node it writes: the names are
    // searched in a short table whose entries of another length are passed over unread.
    using Method = Value (*)(const datamodel::Expr&);
    struct Entry {
      std::string_view name;
      Method method;
    };
    // Built once, on the first call. The lambdas capture nothing, which lets them convert to plain
    // function pointers, and the entries take no arguments, so whatever a template passes to them
    // is ignored. Methods that need arguments have to be handled outside the table, as the two
    // `get_inner_` methods are. Types go through type_value so that a null type reaches the
    // template as an empty value.
    static const Entry methods[] = {
        {"get_value", [](const datamodel::Expr& e) { return e.get_value(); }},
        {"is_empty", [](const datamodel::Expr& e) { return Value(e.is_empty()); }},
        {"is_not_empty", [](const datamodel::Expr& e) { return Value(e.is_not_empty()); }},
        {"is_literal", [](const datamodel::Expr& e) { return Value(e.is_literal()); }},
        {"is_identifier", [](const datamodel::Expr& e) { return Value(e.is_identifier()); }},
        {"is_array", [](const datamodel::Expr& e) { return Value(e.is_array()); }},
        {"is_row", [](const datamodel::Expr& e) { return Value(e.is_row()); }},
        {"get_value_str", [](const datamodel::Expr& e) { return Value(e.get_value_str()); }},
        {"get_value_int", [](const datamodel::Expr& e) { return Value(e.get_value_int()); }},
        {"get_value_identifier",
         [](const datamodel::Expr& e) { return Value(e.get_value_identifier()); }},
        {"get_value_type", [](const datamodel::Expr& e) { return type_value(e.get_value_type()); }},
        {"get_type", [](const datamodel::Expr& e) { return type_value(e.get_type()); }},
    };
    const bool values = name == "get_inner_values";
    // Both names walk the same elements and differ in what they return: for an array of two
    // elements, get_inner_values lists their two plain values, while get_inner_exprs lists two
    // wrapped expressions whose methods can be called in turn. Without a feature set, lf is null
    // and the lookup runs without one.
    if (values || name == "get_inner_exprs") {
      const datamodel::LocalFeatures* lf = features_argument(args, kwargs);
      const std::vector<ExprPtr>& inner = expr_->get_inner_exprs(lf);
      std::vector<Value> items;
      items.reserve(inner.size());
      for (const ExprPtr& e : inner) items.push_back(values ? e->get_value() : expr_value(e));
      return Value::list(std::move(items));
    }
    for (const Entry& m : methods)
      if (m.name == name) return m.method(*expr_);
    return Object::call_method(name, args, kwargs);
  }
  const ExprPtr& expr() const noexcept { return expr_; }

 private:
  ExprPtr expr_;
};

// A type as templates see it. As with expressions, type_value is the sole creator and filters out
// null, so type_ can be dereferenced throughout.
class TypeObject final : public pycompat::Object {
 public:
  explicit TypeObject(TypePtr type) : type_(std::move(type)) {}
  std::string_view type_name() const override { return "Type"; }
  std::string repr() const override { return type_->repr(); }
  // Printing a type in a template gives its OMREL spelling, whatever the target dialect; SQL for a
  // dialect has to come from serialize(language).
  std::string str() const override { return type_->serialize(shared::LanguageEnum::OMREL); }
  bool equals(const pycompat::Object& other) const override {
    const auto* o = dynamic_cast<const TypeObject*>(&other);
    return o != nullptr && *o->type_ == *type_;
  }
  std::optional<Value> get_attr(std::string_view name) const override {
    // A type that is not a row falls through to the scalar names below and ends with no attribute.
    if (name == "fields" && type_->is_row()) return row_fields();
    if (const datamodel::ScalarType* s = datamodel::as_scalar(*type_)) {
      if (name == "name") return Value(s->name());
      // An unset width, scale or time zone flag is an attribute that exists and is empty, which
      // differs from the missing attribute a non-scalar type gives. A width of 10 reads as 10; an
      // unset one reads as the empty value.
      if (name == "width") return s->width() ? Value(*s->width()) : Value();
      if (name == "scale") return s->scale() ? Value(*s->scale()) : Value();
      if (name == "with_time_zone")
        return s->with_time_zone() ? Value(*s->with_time_zone()) : Value();
    }
    return std::nullopt;
  }
  Value call_method(std::string_view name, Args args, KwArgs kwargs) override {
    using Predicate = bool (datamodel::Type::*)() const noexcept;
    // Maps a template's method name to the member function that answers it. An entry must be a
    // const noexcept method without arguments returning bool, or it does not convert to Predicate.
    static const std::map<std::string_view, Predicate> predicates = {
        {"is_array", &datamodel::Type::is_array},
        {"is_row", &datamodel::Type::is_row},
        {"is_scalar", &datamodel::Type::is_scalar},
        {"is_array_of_rows", &datamodel::Type::is_array_of_rows},
        {"is_array_of_arrays", &datamodel::Type::is_array_of_arrays},
        {"is_geospatial", &datamodel::Type::is_geospatial},
        {"is_geography", &datamodel::Type::is_geography},
        {"is_varchar", &datamodel::Type::is_varchar},
        {"is_boolean", &datamodel::Type::is_boolean},
        {"is_json", &datamodel::Type::is_json},
        {"is_date", &datamodel::Type::is_date},
        {"is_timestamp", &datamodel::Type::is_timestamp},
        {"is_interval", &datamodel::Type::is_interval},
        {"is_decimal", &datamodel::Type::is_decimal},
        {"is_double", &datamodel::Type::is_double},
        {"is_float", &datamodel::Type::is_float},
        {"is_xxxint", &datamodel::Type::is_xxxint},
        {"is_xxxfloat", &datamodel::Type::is_xxxfloat},
        {"is_bigint", &datamodel::Type::is_bigint},
        {"is_numeric", &datamodel::Type::is_numeric},
        {"is_empty", &datamodel::Type::is_empty},
        {"is_unknown", &datamodel::Type::is_unknown},
        {"is_unspecified", &datamodel::Type::is_unspecified},
        {"is_scd", &datamodel::Type::is_scd},
    };
    if (const auto it = predicates.find(name); it != predicates.end()) {
      return Value(((*type_).*(it->second))());
    }
    if (name == "get_array_inner_type") return type_value(type_->get_array_inner_type());
    if (name == "get_row_inner_type") return row_fields();
    if (name == "serialize") {
      // The language may come by keyword or as the first argument, the keyword taking precedence.
      // The null check has to precede the dereference below.
      const Value* language = pycompat::find_kwarg(kwargs, "language");
      if (language == nullptr && !args.empty()) language = &args[0];
      if (language == nullptr) throw pycompat::TypeError("serialize() missing argument 'language'");
      const auto target = shared::enum_from_string<shared::LanguageEnum>(language->str());
      // Runs before the type is written, so a type refused for this target raises an error instead
      // of yielding text.
      raise_if_bitstring_type_unsupported(*type_, target);
      return Value(type_->serialize(target));
    }
    return Object::call_method(name, args, kwargs);
  }
  const TypePtr& type() const noexcept { return type_; }

 private:
  // The fields of a row, in order, each with its `name` and `field_type`.
  Value row_fields() const {
    // Field types are wrapped in their turn, so a template can descend into nested rows. The
    // `fields` attribute checks is_row before coming here; get_row_inner_type does not, and leaves
    // other types to the type's own method.
    Value fields = Value::list();
    for (const datamodel::RowField& f : type_->get_row_inner_type()) {
      fields.as_list().append(
          Value::dict({{"name", Value(f.name)}, {"field_type", type_value(f.field_type)}}));
    }
    return fields;
  }

  TypePtr type_;
};

// The object of `value` when it is of the final class T: its exact type is compared, which
// costs a fraction of a cast search through the class hierarchy (a template passes an
// expression to a helper for every node it writes).
template <class T>
const T* exact_object(const Value& value) {
  if (!value.is_object()) return nullptr;
  const pycompat::Object& o = value.as_object();
  // typeid reads the dynamic class through the reference. An exact match is enough only because T
  // is final; with a subclass of T this test would answer null.
  return typeid(o) == typeid(T) ? static_cast<const T*>(&o) : nullptr;
}

}  // namespace

Value expr_value(ExprPtr expr) {
  if (!expr) return Value();
  return Value::make_object<ExprObject>(std::move(expr));
}

// The result points into the object held by the value, so it must not be kept longer than that
// object lives.
const ExprPtr* expr_in_value(const Value& value) {
  const ExprObject* o = exact_object<ExprObject>(value);
  return o ? &o->expr() : nullptr;
}

// Unlike expr_value and type_value, this makes no empty value from null: the caller must pass a
// set, since the object dereferences it for its length and text.
Value feature_set_value(std::shared_ptr<const datamodel::LocalFeatures> features) {
  return Value::make_object<FeatureSetObject>(std::move(features));
}

const datamodel::LocalFeatures* feature_set_in_value(const Value& value) {
  const FeatureSetObject* o = exact_object<FeatureSetObject>(value);
  return o ? &o->features() : nullptr;
}

Value type_value(TypePtr type) {
  if (!type) return Value();
  return Value::make_object<TypeObject>(std::move(type));
}

const TypePtr* type_in_value(const Value& value) {
  const TypeObject* o = exact_object<TypeObject>(value);
  return o ? &o->type() : nullptr;
}

Value writer_value(IdentifierWriter writer, const char* name) {
  return Value::function(name, [writer](pycompat::Args args, pycompat::KwArgs) {
    // An expression contributes its value string, because str() on the wrapper would give its
    // repr. Other values are written with their own str().
    auto text = [](const Value& v) -> std::string {
      if (const datamodel::ExprPtr* e = expr_in_value(v)) return (*e)->get_value_str();
      return v.str();
    };
    // Two arguments select the writer's two-part form and one the single form; none writes an
    // empty name, and arguments past the second are ignored.
    if (args.size() >= 2) return Value(writer(text(args[0]), text(args[1])));
    return Value(writer(args.empty() ? std::string() : text(args[0])));
  });
}

// The template global that writes a table name of the request through the dialect's
// identifier quoting, refusing any text that is not a dotted table name.
Value table_name_factory(shared::LanguageEnum language) {
  return Value::function("table_name", [language](Args args, KwArgs) {
    const std::string text = args.empty() ? std::string() : args[0].str();
    std::optional<std::string> sql = sqltext::table_name_sql(text, language);
    // A call without arguments ends here too, since empty text has no name part. `sales.orders`
    // passes, while `a.b.c.d` is refused for having more than three parts.
    if (!sql) {
      throw shared::UserException("TABLE-NAME-NOT-VALID",
                                  "Cannot read " + pycompat::repr_str(text) +
                                      " as a table name (dotted name parts, quoted where needed).");
    }
    return Value(std::move(*sql));
  });
}

TypePtr get_type_object(const Value& node, const datamodel::LocalFeatures& local_features) {
  // A plain string is taken as a feature name, not as a text literal; a literal has to arrive as
  // an expression.
  if (node.is_str()) return model::get_feature_type(node.as_str(), local_features);
  const ExprPtr* e = expr_in_value(node);
  if (e != nullptr) {
    const datamodel::Expr& expr = **e;
    if (expr.is_identifier()) return model::get_feature_type(expr.get_value_str(), local_features);
    // These kinds carry their own type, so the feature set is not consulted.
    if (expr.is_literal() || expr.is_array() || expr.is_row()) return expr.get_type();
  }
  // The message names the expression's kind when there is an expression, else the type name of the
  // value.
  const std::string kind =
      e != nullptr ? std::string(shared::enum_value((**e).kind())) : std::string(node.type_name());
  throw shared::UserException("TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER",
                              "Type resolution only accepts a literal or a feature identifier; got "
                              "expression kind " +
                                  kind + ".");
}

// A copy of one dict made once, whose texts are never freed, so the copy neither makes nor
// counts a text.
Value language_enum_members() {
  static const Value members = [] {
    Value made = Value::dict();
    for (const shared::LanguageEnum e : shared::enum_members<shared::LanguageEnum>()) {
      Value name(shared::enum_name(e));
      Value value(shared::enum_value(e));
      // Must happen before the two values are moved into the dict below. A text without a heap
      // object has nothing to mark and is skipped.
      for (const Value* text : {&name, &value})
        if (const pycompat::detail::HeapObject* heap = text->heap()) heap->make_immortal();
      made.as_dict().set(std::move(name), std::move(value));
    }
    return made;
  }();
  // Each caller gets its own dict, so entries added or removed by one do not show up in the shared
  // one.
  return Value::dict_copy(members.as_dict());
}

}  // namespace lumora::translator
