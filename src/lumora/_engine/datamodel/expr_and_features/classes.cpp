/*
 * Builds, copies, compares and serialises the expression and feature values that the engine passes
 * around. Expressions are made through the factory functions, which refuse null elements and are
 * then shared by pointer, so a change such as a new type or a renamed reference yields a new
 * object. Features are mutable, so their deep copies detach whatever a write could reach, while
 * large dictionaries stay shared until one side writes. The dictionary form is read field by field
 * into FeatureArgs, and feature_of_args then validates everything before a Feature is made.
 * Expressions and features nest in each other, so copying, comparing and serialising recurse
 * between the two.
 */
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_copy.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_fields.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/literal_key.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::datamodel {

using pycompat::Value;
using shared::ExpressionTypeEnum;
using shared::LanguageEnum;

namespace {

// Counts nesting from 0 at the outermost expression, so level 200 is still accepted and level 201
// is not. Writing and reading the JSON form raise an error past it, collecting names stops there,
// and the test for mutable parts answers yes.
constexpr int kMaxJsonDepth = 200;

[[noreturn]] void application_error(std::string code, std::string message) {
  throw shared::ApplicationException(std::move(code), std::move(message));
}

// Gives functions that return a reference to a list something to refer to when there are no
// elements. A local vector would leave the caller with a dangling reference.
const std::vector<ExprPtr>& no_exprs() {
  static const std::vector<ExprPtr> kNone;
  return kNone;
}

// The plain scalar type of a data type (no options), made once per type: types are
// immutable, so the makers share them.
const TypePtr& plain_scalar(shared::DataTypeEnum type) {
  // The list is indexed by the numeric value of the enum member, not by its position among the
  // members. If the values have gaps, resize leaves null entries there, and these are not reached
  // as long as the argument is a real member.
  static const std::vector<TypePtr> kTypes = [] {
    std::vector<TypePtr> out;
    for (shared::DataTypeEnum t : shared::enum_members<shared::DataTypeEnum>()) {
      std::size_t at = static_cast<std::size_t>(t);
      if (out.size() <= at) out.resize(at + 1);
      out[at] = make_scalar(shared::enum_name(t));
    }
    return out;
  }();
  return kTypes[static_cast<std::size_t>(type)];
}

// Copies a dictionary-valued field so that nothing mutable is shared (an empty dictionary
// is made anew, without the general copy's bookkeeping).
Value deep(const Value& v) {
  // None stays None here, so a field that was never set does not turn into an empty dictionary in
  // the copy. Equality of features tells the two apart.
  if (v.is_none()) return Value();
  if (v.is_dict() && v.as_dict().empty()) return Value::dict();
  return v.deep_copy();
}

}  // namespace

// --- names ---------------------------------------------------------------------------------

bool is_absolute_feature_name(std::string_view name) noexcept {
  // A prefix with nothing after it is not an absolute name, hence the strict size comparison
  // beside each prefix test.
  return (name.starts_with(kRegistryNamePrefix) && name.size() > kRegistryNamePrefix.size()) ||
         (name.starts_with(kLocalNamePrefix) && name.size() > kLocalNamePrefix.size());
}

// Only one prefix is taken off, and a name without it comes back unchanged, so callers need not
// test first.
std::string strip_local_prefix(std::string_view name) {
  if (name.starts_with(kLocalNamePrefix)) name.remove_prefix(kLocalNamePrefix.size());
  return std::string(name);
}

// Gives the part between the registry prefix and the last dot. After the prefix, "a.b.c" gives
// "a.b", while "c" has no dot and ".c" has nothing before it, so both give no namespace. Names
// without the registry prefix have none either.
std::optional<std::string> feature_name_namespace(std::string_view name) {
  if (!name.starts_with(kRegistryNamePrefix)) return std::nullopt;
  name.remove_prefix(kRegistryNamePrefix.size());
  std::size_t last = name.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  return std::string(name.substr(0, last));
}

// Takes the quotes off the quoted parts of a name and leaves the rest as written, without changing
// case. For example a."b""c" becomes a.b"c: the doubled quote inside the part stands for one, and
// the dot outside is copied. Backticks and double quotes both open a part, and only the same
// character closes it.
std::string standardize_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    if (c == '`' || c == '"') {
      // A quoted part: up to the closing quote; a doubled quote stands for one.
      std::string part;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < name.size()) {
        if (name[j] == c) {
          // The look at the next character has to come before the part is closed. Otherwise the
          // first half of a doubled quote would end the part and the second half would open a new
          // one.
          if (j + 1 < name.size() && name[j + 1] == c) {
            part += c;
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        part += name[j++];
      }
      if (!closed) {
        // Not a quoted part after all: kept as written.
        out.append(name.substr(i));
        // The rest of the text, opening quote included, has already been copied by the append, so
        // the scan ends here. With a."b the result is a."b again.
        break;
      }
      out += part;
      i = j + 1;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// --- expressions ---------------------------------------------------------------------------

Expr::Expr(ExpressionTypeEnum kind, TypePtr type, Value value, TypePtr value_type,
           std::vector<ExprPtr> elements)
    : kind_(kind),
      type_(std::move(type)),
      value_(std::move(value)),
      value_type_(std::move(value_type)),
      elements_(std::move(elements)) {}

// Makes a feature literal: the feature sits in feature_, and value_ and value_type_ stay unset.
// Readers of a literal's content therefore look at feature_ before value_. Without a type given,
// the literal is typed FEATURE, so get_type does not return null for it.
Expr::Expr(ConstFeaturePtr feature, TypePtr type)
    : kind_(ExpressionTypeEnum::LITERAL),
      type_(type ? std::move(type) : plain_scalar(shared::DataTypeEnum::FEATURE)),
      feature_(std::move(feature)) {
  if (!feature_) application_error("EXPR-FEATURE-REQUIRED", "A feature literal needs a feature.");
}

// The expression's own type wins over the type of the feature it names, so a typed identifier
// keeps its type whatever the feature set says. Null means the type is not known: either no
// feature set was given, the name is not in it, or the expression is neither typed nor an
// identifier.
TypePtr Expr::get_type(const LocalFeatures* local_features) const {
  if (type_) return type_;
  if (is_identifier() && local_features != nullptr) {
    // A text value is looked up through a view, which avoids building a string for the usual case.
    // Other values go through get_value_identifier, which turns them into text first.
    const Feature* f = value_.is_str() ? local_features->get(value_.as_str())
                                       : local_features->get(get_value_identifier());
    if (f != nullptr) return f->feature_type;
  }
  return nullptr;
}

// Expressions are shared between features, so the type is set on a copy and the original keeps its
// own. The copy holds the same element and feature pointers, which makes it cheap whatever the
// size of the tree.
ExprPtr Expr::with_type(TypePtr type) const {
  auto copy = std::make_shared<Expr>(*this);
  copy->type_ = std::move(type);
  return copy;
}

ExprPtr Expr::with_stylistic_details(Value details) const {
  auto copy = std::make_shared<Expr>(*this);
  copy->stylistic_details_ = std::move(details);
  return copy;
}

// Raises for anything but an identifier, so callers test is_identifier first or accept the error.
// A value that is not text is given in its str form.
FeatureName Expr::get_value_identifier() const {
  if (!is_identifier()) {
    application_error("EXPR-NOT-AN-IDENTIFIER", "expr = " + repr() + " is not an identifier.");
  }
  return value_.is_str() ? std::string(value_.as_str()) : value_.str();
}

// Covers the two ways an expression can refer to a feature: by name, as an identifier, or by
// holding it whole. Other expressions, arrays included, give nothing; collect_names is what goes
// through the elements.
std::optional<FeatureName> Expr::get_value_feature_name() const {
  if (is_identifier()) return get_value_identifier();
  if (feature_) return feature_->name;
  return std::nullopt;
}

// A feature held in the literal is returned without a look at the feature set, so it may differ
// from a feature of the same name there. Null means that nothing was found or that no set was
// given.
ConstFeaturePtr Expr::get_value_feature(const LocalFeatures* local_features) const {
  if (feature_) return feature_;
  if (is_identifier() && local_features != nullptr)
    return value_.is_str() ? local_features->get_ptr(value_.as_str())
                           : local_features->get_ptr(get_value_identifier());
  return nullptr;
}

// The order of the tests matters. Feature and type literals leave value_ as None, so testing
// value_ first would give an empty text for both. A feature literal gives its name and a type
// literal the type's text.
std::string Expr::get_value_str() const {
  if (feature_) return feature_->name;
  if (value_type_) return value_type_->serialize(LanguageEnum::OMREL);
  if (value_.is_none()) return {};
  return value_.is_str() ? std::string(value_.as_str()) : value_.str();
}

std::int64_t Expr::get_value_int() const {
  // Integer literals are returned directly. A literal holding text, such as "42", is parsed
  // instead, but type and feature literals are kept out because they denote something other than a
  // number. Identifiers fall through to the TypeError even when their name is made of digits.
  if (value_.is_int64() && is_literal()) return value_.as_int();
  if (value_.is_str() && is_literal() && !value_type_ && !feature_) {
    Value parsed = pycompat::parse_int(value_.as_str());
    if (parsed.is_int64()) return parsed.as_int();
    throw pycompat::ValueError("integer value out of range: " + value_.repr());
  }
  throw pycompat::TypeError("expr = " + repr() + " has no integer value.");
}

bool Expr::get_value_bool() const {
  // Feature and type literals carry no value_ of their own, so its truth value would say false for
  // something that is present.
  if (feature_ || value_type_) return true;
  return value_.truthy();
}

// The returned reference points into this expression or into the parameters of the feature it
// names, so it is valid only while that owner lives and is not changed. Being noexcept, the
// function looks up text identifiers alone and does not call get_value_identifier, which can
// raise.
const std::vector<ExprPtr>& Expr::get_inner_exprs(
    const LocalFeatures* local_features) const noexcept {
  if (is_array() || is_row()) return elements_;
  // An identifier of an array constructor stands for its elements (the feature set holds
  // the expression, so the list outlives the call).
  if (is_identifier() && local_features != nullptr && value_.is_str()) {
    if (const Feature* f = local_features->get(value_.as_str())) {
      if (f->function == "ARRAY_CONSTRUCTOR") {
        if (const ExprPtr* e = f->params.find("expressions"); e && *e && (*e)->is_array())
          return (*e)->elements_;
      }
    }
  }
  return no_exprs();
}

// Turns the elements into plain values: names, features and types become text, nested arrays and
// rows become lists, and an empty expression becomes None. An array of the identifier a, the
// literal 1 and an empty expression gives "a", 1 and None. Only the outer expression is expanded
// through the feature set; an element that names an array constructor stays a name.
std::vector<Value> Expr::get_inner_values(const LocalFeatures* local_features) const {
  std::vector<Value> out;
  for (const ExprPtr& e : get_inner_exprs(local_features)) {
    if (e->is_identifier() || e->is_feature_literal() || e->is_type_literal()) {
      out.emplace_back(e->get_value_str());
    } else if (e->is_array() || e->is_row()) {
      out.push_back(Value::list(e->get_inner_values(local_features)));
    } else if (e->is_empty()) {
      out.emplace_back();
    } else {
      out.push_back(e->get_value());
    }
  }
  return out;
}

namespace {
bool inner_exprs_hold_mutable_parts(const Expr& e, int depth);

// Whether the expression holds a dictionary, a list or a feature that a deep copy must
// copy. Most parameters are identifiers or plain literals, settled here at the call site;
// only arrays and rows (the kinds with inner expressions, without a feature set to look
// names up in) go on to their elements.
inline bool holds_mutable_parts(const Expr& e, int depth) {
  // Past the depth limit the answer is yes without looking further. That is the careful side to
  // err on: a needless copy costs time, while a wrong no would leave a mutable part shared between
  // two features.
  if (e.is_feature_literal() || depth > kMaxJsonDepth) return true;
  if (e.is_literal() && (e.get_value().is_list() || e.get_value().is_dict())) return true;
  if (!e.is_array() && !e.is_row()) return false;
  return inner_exprs_hold_mutable_parts(e, depth);
}

bool inner_exprs_hold_mutable_parts(const Expr& e, int depth) {
  for (const ExprPtr& inner : e.get_inner_exprs()) {
    if (holds_mutable_parts(*inner, depth + 1)) return true;
  }
  return false;
}
}  // namespace

// The caller passes the pointer that holds this expression, so that an expression with nothing
// mutable inside can be handed back as it is, without an allocation. Passing a pointer to some
// other expression would return that one instead.
ExprPtr Expr::deep_copy(const ExprPtr& self) const {
  if (!holds_mutable_parts(*this, 0)) return self;
  auto copy = std::make_shared<Expr>(*this);
  copy->value_ = value_.deep_copy();
  copy->stylistic_details_ =
      stylistic_details_.is_none() ? Value() : stylistic_details_.deep_copy();
  // The feature is copied through deep_copy_shared, whose guard refuses a feature met again inside
  // its own copy. Without that, a definition that holds itself through a literal would recurse
  // without end.
  if (feature_) copy->feature_ = deep_copy_shared(*feature_);
  // Each element decides for itself. In an array of ten identifiers and one feature literal, the
  // ten stay shared and only the literal is copied.
  for (ExprPtr& inner : copy->elements_) inner = inner->deep_copy(inner);
  return copy;
}

std::string Expr::repr() const {
  std::string out = "Expr(kind=" + std::string(shared::enum_qualified(kind_));
  if (type_) out += ", type=" + type_->serialize(LanguageEnum::OMREL);
  if (feature_) {
    // The short form of the feature leaves its parameters out, so the text does not descend into
    // the definitions it reads.
    out += ", value=" + feature_repr(*feature_);
  } else if (value_type_) {
    out += ", value=" + value_type_->serialize(LanguageEnum::OMREL);
  } else if (!value_.is_none()) {
    out += ", value=" + value_.repr();
  }
  if (!elements_.empty()) {
    out += ", elements=[";
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (i > 0) out += ", ";
      out += elements_[i]->repr();
    }
    out += ']';
  }
  out += ')';
  return out;
}

// Structural equality over kind, types, value, held feature and elements in order. The stylistic
// details are not compared, so two expressions that differ only in how they were written are
// equal.
bool operator==(const Expr& a, const Expr& b) {
  if (a.kind_ != b.kind_ || !types_equal(a.type_, b.type_) ||
      !types_equal(a.value_type_, b.value_type_))
    return false;
  if (!(a.value_ == b.value_) || a.value_.is_none() != b.value_.is_none()) return false;
  // Both sides must hold a feature or neither, which makes the dereference of both pointers on the
  // next step valid.
  if ((a.feature_ == nullptr) != (b.feature_ == nullptr)) return false;
  if (a.feature_ && !(*a.feature_ == *b.feature_)) return false;
  if (a.elements_.size() != b.elements_.size()) return false;
  for (std::size_t i = 0; i < a.elements_.size(); ++i) {
    if (!(*a.elements_[i] == *b.elements_[i])) return false;
  }
  return true;
}

// Two nulls are equal and a null never equals an expression. The pointer comparison comes first
// because expressions are widely shared, and the same object needs no walk through its elements.
bool exprs_equal(const ExprPtr& a, const ExprPtr& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

// Returns the same pointer when an identifier, a literal or a held feature needs no change, which
// is how the caller one level up sees that nothing was renamed. Each name is looked up once and
// the result is not looked up again: with a to b and b to c in the map, a becomes b, not c. That
// also makes it possible to swap two names.
ExprPtr rename_feature_references(const ExprPtr& expr, const OrderedMap<std::string>& rename_map) {
  if (!expr) return expr;
  if (expr->is_identifier()) {
    const std::string* renamed = rename_map.find(expr->get_value_identifier());
    if (renamed == nullptr) return expr;
    // A new expression starts without stylistic details, so they are carried over from the old
    // one, as are the kind and the explicit type.
    return std::make_shared<const Expr>(expr->kind(), expr->has_type() ? expr->get_type() : nullptr,
                                        Value(*renamed), nullptr, std::vector<ExprPtr>{})
        ->with_stylistic_details(expr->stylistic_details());
  }
  if (expr->is_array() || expr->is_row()) {
    std::vector<ExprPtr> elements;
    for (const ExprPtr& element : expr->get_inner_exprs()) {
      elements.push_back(rename_feature_references(element, rename_map));
    }
    // Arrays and rows are rebuilt whether or not an element changed, so the pointer returned for
    // them is always a new one.
    return std::make_shared<const Expr>(expr->kind(), expr->has_type() ? expr->get_type() : nullptr,
                                        expr->get_value(), nullptr, std::move(elements))
        ->with_stylistic_details(expr->stylistic_details());
  }
  // A feature held whole in a literal (a predicate of ARRAY_MERGE ... ON) reads the names its
  // parameters name as its owner does.
  if (const ConstFeaturePtr& held = expr->held_feature()) {
    Params params;
    bool changed = false;
    for (const auto& [param, inner] : held->params) {
      ExprPtr renamed = rename_feature_references(inner, rename_map);
      // Change is detected by pointer, not by content. A parameter that is an array or a row has
      // been rebuilt and so counts as changed.
      changed = changed || renamed != inner;
      params.set(param, std::move(renamed));
    }
    if (!changed) return expr;
    // The held feature may be shared with other expressions, so the renamed parameters go into a
    // shallow copy. Writing to the feature itself would rename the references for every holder.
    auto copy = std::make_shared<Feature>(held->shallow_copy());
    copy->params = std::move(params);
    return std::make_shared<const Expr>(ConstFeaturePtr(std::move(copy)),
                                        expr->has_type() ? expr->get_type() : nullptr)
        ->with_stylistic_details(expr->stylistic_details());
  }
  if (expr->is_literal() && expr->get_value().is_str()) {
    const std::string* renamed = rename_map.find(expr->get_value().as_str());
    const TypePtr type = expr->has_type() ? expr->get_type() : nullptr;
    // Text is renamed only when the literal's type is FEATURE, since there it names a feature. The
    // same text typed VARCHAR is data and must stay as it is even if it happens to match a name in
    // the map.
    if (renamed != nullptr && type != nullptr && type->is_feature()) {
      return std::make_shared<const Expr>(expr->kind(), type, Value(*renamed), nullptr,
                                          std::vector<ExprPtr>{})
          ->with_stylistic_details(expr->stylistic_details());
    }
  }
  return expr;
}

namespace Expression {
ExprPtr Empty(TypePtr type) {
  // An expression is immutable: every untyped empty one is the same object, made once.
  if (type == nullptr) {
    static const ExprPtr kEmpty = make_expr(ExpressionTypeEnum::EMPTY, nullptr);
    return kEmpty;
  }
  return make_expr(ExpressionTypeEnum::EMPTY, std::move(type));
}
ExprPtr Identifier(std::string_view name, TypePtr type) {
  if (type != nullptr)
    return make_expr(ExpressionTypeEnum::IDENTIFIER, std::move(type), Value(name));
  // An expression is immutable: the untyped identifiers made last on the thread are kept, one
  // in the slot its name picks (shared::recent_slot, no hash), and an identifier of a name kept
  // is the one made before (the lists of a request name the same features again and again, and
  // so does the same request compiled again).
  constexpr std::size_t kSlots = 64;
  // One array per thread, so no lock is needed. The function returns the pointer by value, so a
  // later name taking over the slot does not disturb anyone who still holds the earlier
  // expression.
  thread_local std::array<ExprPtr, kSlots> kept;
  ExprPtr& slot = kept[shared::recent_slot(name, kSlots)];
  // Different names can pick the same slot, so the name kept there is compared before it is
  // reused. On a mismatch the newer identifier replaces the older.
  if (slot == nullptr || slot->get_value().as_str() != name)
    slot = make_expr(ExpressionTypeEnum::IDENTIFIER, nullptr, Value(name));
  return slot;
}
ExprPtr IdentifierList(const std::vector<std::string>& names) {
  return feature_names_to_expr(names);
}
ExprPtr Literal(Value value, shared::DataTypeEnum type) {
  // An exact decimal is typed by the width and scale of its written form (1.50 is
  // DECIMAL(3, 2)): a DECIMAL without them has no SQL spelling and widens with nothing.
  if (type == shared::DataTypeEnum::DECIMAL && (value.is_str() || value.is_decimal())) {
    const std::string text =
        value.is_str() ? std::string(value.as_str()) : value.as_decimal().str();
    try {
      // The width and scale are worked out from a separate text before the value is moved away, so
      // when the text is refused the value is still whole for the plain literal made below. Only
      // ApplicationException is caught; anything else goes on to the caller.
      const auto [width, scale] = get_decimal_params_from_value(text);
      return LiteralExpr(make_scalar("DECIMAL", {.width = width, .scale = scale}),
                         std::move(value));
    } catch (const shared::ApplicationException&) {
      // A text that is no decimal keeps the plain type; its own check reports it.
    }
  }
  return LiteralExpr(plain_scalar(type), std::move(value));
}
ExprPtr LiteralVarchar(std::string text) {
  return LiteralExpr(plain_scalar(shared::DataTypeEnum::VARCHAR), Value(std::move(text)));
}
ExprPtr LiteralBigint(std::int64_t value) {
  return LiteralExpr(plain_scalar(shared::DataTypeEnum::BIGINT), Value(value));
}
ExprPtr LiteralBoolean(bool value) {
  return LiteralExpr(plain_scalar(shared::DataTypeEnum::BOOLEAN), Value(value));
}
ExprPtr LiteralTimestampTZ(std::string text) {
  // The shared plain types carry no options, so a timestamp with a time zone needs a type of its
  // own, made at each call.
  return LiteralExpr(make_scalar("TIMESTAMP", {.with_time_zone = true}), Value(std::move(text)));
}
ExprPtr LiteralField(std::string name) {
  return LiteralExpr(plain_scalar(shared::DataTypeEnum::FIELD), Value(std::move(name)));
}
// Gives an array of FIELD literals, in the order of the names. Unlike IdentifierList the elements
// are literals, so expr_to_feature_names does not report them as references to features.
ExprPtr LiteralFieldList(const std::vector<std::string>& names) {
  std::vector<ExprPtr> fields;
  fields.reserve(names.size());
  for (const std::string& n : names) fields.push_back(LiteralField(n));
  return ArrayExpr(std::move(fields));
}
ExprPtr LiteralType(TypePtr type) { return TypeLiteralExpr(std::move(type)); }
ExprPtr LiteralFeature(Feature feature) { return LiteralExpr(std::move(feature)); }
}  // namespace Expression

ExprPtr IdentifierExpr(std::string value, TypePtr type) {
  return Expression::Identifier(std::move(value), std::move(type));
}

ExprPtr EmptyExpr() { return Expression::Empty(); }

ExprPtr LiteralExpr(TypePtr type, Value value) {
  return make_expr(ExpressionTypeEnum::LITERAL, std::move(type), std::move(value));
}

ExprPtr LiteralExpr(Feature value, TypePtr type) {
  return std::make_shared<const Expr>(std::make_shared<const Feature>(std::move(value)),
                                      std::move(type));
}

// The type it denotes goes into value_type_, the type of the literal itself is TYPE, and value_
// stays None. The JSON writer and get_value_str depend on this split to tell a type literal from a
// literal that holds text.
ExprPtr TypeLiteralExpr(TypePtr denoted) {
  if (!denoted) application_error("EXPR-TYPE-REQUIRED", "A type literal needs a type.");
  return std::make_shared<const Expr>(ExpressionTypeEnum::LITERAL,
                                      plain_scalar(shared::DataTypeEnum::TYPE), Value(),
                                      std::move(denoted), std::vector<ExprPtr>{});
}

ExprPtr ArrayExpr(std::vector<ExprPtr> value, TypePtr type) {
  return make_expr(ExpressionTypeEnum::ARRAY, std::move(type), Value(), std::move(value));
}

ExprPtr RowExpr(std::vector<ExprPtr> value, TypePtr type) {
  return make_expr(ExpressionTypeEnum::ROW, std::move(type), Value(), std::move(value));
}

ExprPtr make_expr(ExpressionTypeEnum kind, TypePtr type, Value value,
                  std::vector<ExprPtr> elements) {
  // The code that walks elements dereferences them without a test, so a null element is refused
  // here, where the caller that passed it is still on the stack.
  for (const ExprPtr& e : elements) {
    if (!e)
      application_error("EXPR-MUST-BE-AN-EXPR", "None must be an Expr, not <class 'NoneType'>.");
  }
  return std::make_shared<const Expr>(kind, std::move(type), std::move(value), nullptr,
                                      std::move(elements));
}

// Keeps the order and the duplicates of the list. An empty list gives an empty array, not an empty
// expression.
ExprPtr feature_names_to_expr(const std::vector<FeatureName>& names) {
  std::vector<ExprPtr> ids;
  ids.reserve(names.size());
  for (const FeatureName& n : names) ids.push_back(Expression::Identifier(n));
  return ArrayExpr(std::move(ids));
}

namespace {
// Collects names depth first, in reading order, and keeps duplicates. The inner expressions are
// asked for without a feature set, so an identifier adds its own name and not the elements of an
// array it may stand for. A feature literal likewise adds its name alone, not what its parameters
// read.
void collect_names(const Expr& e, std::vector<FeatureName>& out, int depth) {
  if (depth > kMaxJsonDepth) return;
  if (std::optional<FeatureName> n = e.get_value_feature_name()) out.push_back(std::move(*n));
  for (const ExprPtr& inner : e.get_inner_exprs()) collect_names(*inner, out, depth + 1);
}
}  // namespace

std::vector<FeatureName> expr_to_feature_names(const ExprPtr& expr) {
  std::vector<FeatureName> out;
  if (expr) collect_names(*expr, out, 0);
  return out;
}

std::string expr_value_text(const Expr& expr) { return expr.get_value_str(); }

// --- JSON form of expressions ---------------------------------------------------------------

namespace {

// Writes a dictionary with the kind and, where there is something to write, the type and the
// value. A null pointer gives None. An identifier a without a type has only its kind and the value
// "a".
Value expr_json(const ExprPtr& expr, int depth) {
  if (!expr) return Value();
  if (depth > kMaxJsonDepth) {
    application_error("EXPR-NOT-SUPPORTED-FOR-SERIALIZATION",
                      "Expr = <nested more than " + std::to_string(kMaxJsonDepth) +
                          " levels> not supported for serialization");
  }
  Value out = Value::dict();
  out.as_dict().set(Value("kind"), Value(shared::enum_name(expr->kind())));
  if (expr->has_type())
    out.as_dict().set(Value("type"), Value(expr->get_type()->serialize(LanguageEnum::OMREL)));
  Value value;
  // Type literals are tested before the rest because their value_ is None: on the general path the
  // denoted type would be lost.
  if (expr->is_literal() && expr->has_type() && expr->get_type()->is_type()) {
    // A type literal: the denoted type's text (none without one).
    if (expr->is_type_literal())
      value = Value(expr->get_value_type()->serialize(LanguageEnum::OMREL));
  } else if (expr->is_feature_literal()) {
    value = feature_to_dict(*expr->get_value_feature());
  } else if (expr->is_array() || expr->is_row()) {
    // An array without elements still gets an empty list as its value. It is not None, so the key
    // is written and the reader sees a list.
    value = Value::list();
    for (const ExprPtr& e : expr->get_inner_exprs())
      value.as_list().append(expr_json(e, depth + 1));
  } else if (!expr->is_empty()) {
    value = expr->get_value();
  }
  // A missing key and a None value mean the same to json_expr, so None is left out to keep the
  // form small.
  if (!value.is_none()) out.as_dict().set(Value("value"), value);
  return out;
}

// Rebuilds an expression through the same factory functions as other callers, so shared empty
// expressions and kept identifiers are reused and null elements cannot arise. Text for the type is
// parsed first, because the kind of literal to make depends on it.
ExprPtr json_expr(const Value& d, int depth) {
  if (!d.is_dict())
    throw pycompat::TypeError("an expression dictionary must be a dict, not " +
                              std::string(d.type_name()));
  if (depth > kMaxJsonDepth) {
    application_error(
        "EXPR-NOT-SUPPORTED",
        "Expr = <nested more than " + std::to_string(kMaxJsonDepth) + " levels> not supported");
  }
  const pycompat::Dict& dict = d.as_dict();
  const Value* kind_value = dict.find("kind");
  if (kind_value == nullptr || !kind_value->is_str())
    application_error("EXPR-NOT-SUPPORTED", "Expr = " + d.repr() + " not supported");
  const ExpressionTypeEnum* kind = shared::enum_find_name<ExpressionTypeEnum>(kind_value->as_str());
  if (kind == nullptr)
    application_error("TYPE-NOT-SUPPORTED", "Expr = " + d.repr() + " not supported");
  // A type that is missing or is not text leaves the pointer null, which makes an untyped
  // expression.
  TypePtr type;
  if (const Value* t = dict.find("type"); t != nullptr && t->is_str())
    type = deserialize_type(t->as_str());
  const Value* v = dict.find("value");
  Value value = v != nullptr ? *v : Value();
  switch (*kind) {
    case ExpressionTypeEnum::EMPTY:
      return Expression::Empty(type);
    case ExpressionTypeEnum::IDENTIFIER:
      return Expression::Identifier(value.is_str() ? std::string(value.as_str()) : value.str(),
                                    type);
    case ExpressionTypeEnum::ARRAY:
    case ExpressionTypeEnum::ROW: {
      std::vector<ExprPtr> elements;
      if (value.is_list()) {
        for (const Value& e : value.as_list()) elements.push_back(json_expr(e, depth + 1));
      } else if (!value.is_none()) {
        throw pycompat::TypeError("an array's stored value must be a list");
      }
      return *kind == ExpressionTypeEnum::ARRAY ? ArrayExpr(std::move(elements), type)
                                                : RowExpr(std::move(elements), type);
    }
    case ExpressionTypeEnum::LITERAL:
      // A literal's stored value is ambiguous without its type: text under TYPE is the spelling of
      // a type, and a dictionary under FEATURE is a whole feature definition. Both tests must come
      // before the plain literal, which would keep the raw text or dictionary as the value.
      if (type && type->is_type() && value.is_str())
        return TypeLiteralExpr(deserialize_type(value.as_str()));
      if (type && type->is_feature() && value.is_dict())
        return LiteralExpr(create_feature_or_raise_from_dict(value), type);
      return LiteralExpr(type, value);
    case ExpressionTypeEnum::CATALOG:
      return make_expr(ExpressionTypeEnum::CATALOG, type, value);
  }
  // Reached when the kind is a member of the enum that has no case above. A kind added to the enum
  // raises here until it is given a case.
  application_error("TYPE-NOT-SUPPORTED", "Expr = " + d.repr() + " not supported");
}

}  // namespace

Value expr_to_json(const ExprPtr& expr) { return expr_json(expr, 0); }

ExprPtr json_to_expr(const Value& value) { return json_expr(value, 0); }

// --- decimal and interval values ---------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> get_decimal_params_from_value(std::string_view text) {
  auto refuse = [&]() -> std::pair<std::int64_t, std::int64_t> {
    application_error("DECIMAL-VALUE-INVALID",
                      "value = " + pycompat::repr_str(text) + " is not a decimal number.");
  };
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  std::int64_t exponent = 0;
  if (std::size_t e = t.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view exp_text = t.substr(e + 1);
    t = t.substr(0, e);
    bool negative = !exp_text.empty() && exp_text.front() == '-';
    if (!exp_text.empty() && (exp_text.front() == '-' || exp_text.front() == '+'))
      exp_text.remove_prefix(1);
    // At most six exponent digits are taken, which keeps the sum in the loop below far from
    // overflow: the largest is 999999. An e with no digits after it is refused too.
    if (exp_text.empty() || exp_text.size() > 6) return refuse();
    for (char c : exp_text) {
      if (c < '0' || c > '9') return refuse();
      exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  std::size_t point = t.find('.');
  // When there is no point, find gives npos and substr takes the whole text, so integers need no
  // branch of their own.
  std::string digits(t.substr(0, point));
  std::int64_t scale = 0;
  if (point != std::string_view::npos) {
    std::string_view frac = t.substr(point + 1);
    digits += frac;
    scale = static_cast<std::int64_t>(frac.size());
  }
  // Catches an empty text, a lone sign and a lone point. "5." and ".5" pass, since one side of the
  // point has a digit.
  if (digits.empty()) return refuse();
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
  }
  // An exponent moves the point: "12e-4" goes from scale 0 to 4, and with two significant digits
  // the width becomes 4, giving (4, 4).
  scale -= exponent;
  std::size_t first = digits.find_first_not_of('0');
  // Leading zeros do not count towards the width. A number made only of zeros has no significant
  // digit to find and counts as one.
  std::int64_t significant =
      first == std::string::npos ? 1 : static_cast<std::int64_t>(digits.size() - first);
  // A negative scale means the exponent goes past the written digits. "1.5e3" has the digits 15
  // and scale 1 - 3 = -2, so two zeros are added: four digits and scale 0, which fits 1500.
  if (scale < 0) {
    // Trailing zeros the exponent adds before the point.
    significant += -scale;
    scale = 0;
  }
  // The width must cover the digits after the point as well as the significant ones, since a scale
  // larger than the width would not describe a valid decimal here.
  std::int64_t width = std::max<std::int64_t>({significant, scale, 1});
  return {width, scale};
}

// Reads the parts by position from a list or a tuple. A shorter list is accepted, and the parts it
// does not reach keep the values a new IntervalValue starts with.
IntervalValue deserialize_interval(const Value& value) {
  IntervalValue out;
  if (!value.is_list() && !value.is_tuple())
    application_error("INTERVAL-VALUE-INVALID",
                      "value = " + value.repr() + " is not a stored interval.");
  std::span<const Value> items = value.items();
  // Checked before the loop, which writes by index into an array of fixed size.
  if (items.size() > out.parts.size())
    application_error("INTERVAL-VALUE-INVALID",
                      "value = " + value.repr() + " has more than nine parts.");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_int64())
      application_error("INTERVAL-VALUE-INVALID",
                        "value = " + value.repr() + " holds a part that is no integer.");
    out.parts[i] = items[i].as_int();
  }
  return out;
}

// --- features --------------------------------------------------------------------------------

const std::vector<std::string_view>& Feature::model_fields() {
  // The names of the dictionary form, in the order in which feature_to_dict writes its keys. A
  // name added here also needs a branch in feature_field_to_json, or writing any feature raises;
  // to be read back it needs its place in field_of and read_feature_field as well.
  static const std::vector<std::string_view> kFields = {"id",
                                                        "name",
                                                        "function",
                                                        "feature_type",
                                                        "params",
                                                        "meta",
                                                        "status",
                                                        "description",
                                                        "unnamed_dependencies",
                                                        "dependencies",
                                                        "dependencies_full",
                                                        "signature",
                                                        "restrictions",
                                                        "computed_properties",
                                                        "formula",
                                                        "properties",
                                                        "literal_status",
                                                        "query_clause",
                                                        "declaration_order",
                                                        "stylistic_form",
                                                        "stylistic_details",
                                                        "chaining_operator"};
  return kFields;
}

SharedDictField SharedDictField::empty_dict() {
  // One empty dictionary serves every feature made without metadata. A write must not reach it, so
  // fields are changed through mut(), which copies a dictionary that has other holders before
  // handing it out.
  static const Value kEmpty = [] {
    Value made = Value::dict();
    made.heap()->make_immortal();
    return made;
  }();
  return SharedDictField(kEmpty);
}

std::shared_ptr<SharedDictField::Slot> SharedDictField::shared_slot() const {
  // The slot is made only when the field is first shared, so a feature that is never copied does
  // not pay for it. A field holding None gets no slot and returns null.
  if (!slot_ && !own_.is_none()) slot_ = std::make_shared<Slot>(own_);
  return slot_;
}

// Gives write access to the dictionary and makes sure that no other holder sees the write. Every
// change has to go through here; a caller should take the reference anew for each change and not
// keep it across a copy of the feature, since a later call may replace the value behind it.
pycompat::Value& SharedDictField::mut() {
  Value* held = &own_;
  if (slot_) {
    // The value is read through the slot: the field's own handle to it goes, so that it
    // does not count as another holder below.
    own_ = Value();
    held = &slot_->value;
  }
  Value& value = *held;
  // Anything else that holds the dictionary (a deep copy of the feature, a reader's
  // handle) keeps the value as it is: the write goes to a copy of this field's own.
  if (const pycompat::detail::HeapObject* payload = value.heap();
      payload != nullptr && payload->use_count() > 1) {
    value = value.deep_copy();
  }
  return value;
}

namespace {

// A definition that holds itself (a bound value that reads the extension over the rows it
// binds, say) would be copied without end: the features being copied are kept, and one
// met again inside its own copy is refused. Chains are short, so the stack is searched
// only once it is deep. The stack is the chain of the guards themselves (each lives in the
// frame of the copy it guards), so entering and leaving a copy stores two pointers and
// allocates nothing.
class CopyGuard {
 public:
  // The members are initialised in the order they are declared: outer_ reads top_, and depth_
  // reads outer_, so that order must be kept. The guard becomes the innermost one only at the end,
  // so a constructor that raises leaves the chain as it was.
  explicit CopyGuard(const Feature& feature)
      : top_(innermost()),
        feature_(&feature),
        outer_(top_),
        depth_(outer_ ? outer_->depth_ + 1 : 0) {
    // The first guard has depth 0, so the search starts with the 65th nested copy. A feature that
    // holds itself is copied 64 times and refused at the next one, and the copies made so far are
    // released as the exception passes. Ordinary chains below that depth cost no search at all.
    if (depth_ >= 64) {
      for (const CopyGuard* g = outer_; g != nullptr; g = g->outer_) {
        if (g->feature_ == &feature) {
          throw shared::UserException(
              "FEATURE-SELF-REFERENCE",
              "The definition of feature " + pycompat::repr_str(feature.name) +
                  " reads itself: a value bound for it, or for what it reads, depends on it.");
        }
      }
    }
    top_ = this;
  }
  // Restores the guard outside this one, also when an exception passes. This works only if guards
  // end in the reverse order of their making, which local variables do; that is why copying one is
  // ruled out.
  ~CopyGuard() { top_ = outer_; }
  CopyGuard(const CopyGuard&) = delete;
  CopyGuard& operator=(const CopyGuard&) = delete;

 private:
  // The head of the chain belongs to the thread, so copies made at the same time on different
  // threads do not see each other's guards.
  static const CopyGuard*& innermost() {
    thread_local const CopyGuard* top = nullptr;
    return top;
  }
  const CopyGuard*& top_;
  const Feature* feature_;
  const CopyGuard* outer_;
  std::size_t depth_;
};

// Makes a copy of a feature that shares nothing mutable with the original, through
// `make(fields...)` given every field in declaration order: dictionaries are copied deeply
// as the copy is made, and the metadata, the computed properties and the statement
// properties stay shared until a write to either copy (SharedDictField::mut detaches the writer
// first). Each field is written once, straight from the original, so nothing is copied to be
// replaced: those two fields are made from the values they hold (a field made from a value shares
// it until a write, as share_for_copy gives it), and the map of unnamed dependencies is copied into
// its field as it is (empty in the usual case: a copy of it is made in place, where a
// temporary map chosen for it would be moved in and destroyed). The structured binding
// names every field: a field added to Feature stops this compiling until it is given here.
template <typename Make>
auto make_detached(const Feature& feature, Make&& make) {
  const auto& [id, name, function, feature_type, params, meta, status, description,
               unnamed_dependencies, dependencies, dependencies_full, signature, restrictions,
               computed_properties, formula, properties, literal_status, query_clause,
               declaration_order, stylistic_form, stylistic_details, chaining_operator,
               widens_first_operand] = feature;
  // The pointers to unnamed dependencies and to parameter expressions are copied as pointers, so
  // the result still shares them with the original. detach_inner has to run on it whenever
  // holds_inner_copies says that something inside is mutable.
  return make(id, name, function, feature_type, params, meta.get(), status, description,
              unnamed_dependencies, dependencies, dependencies_full, signature, restrictions,
              computed_properties.get(), formula, properties.get(), literal_status, query_clause,
              declaration_order, stylistic_form, deep(stylistic_details), chaining_operator,
              widens_first_operand);
}

// Whether a deep copy of the feature copies anything inside it: its unnamed dependencies,
// or parameters that hold something mutable. Most features hold neither, and their copy is
// make_detached alone.
bool holds_inner_copies(const Feature& feature) {
  // The answer decides whether the copy runs under a guard and through detach_inner. It must say
  // yes wherever detach_inner would replace something, so the two have to change together.
  if (!feature.unnamed_dependencies.empty()) return true;
  for (const auto& entry : feature.params) {
    if (entry.second && holds_mutable_parts(*entry.second, 0)) return true;
  }
  return false;
}

// Finishes a copy made by make_detached: unnamed dependencies and the features of feature
// literals are copied deeply; other expressions are immutable and stay shared.
void detach_inner(Feature& out) {
  // Works on the copy's own map and parameters: each pointer is replaced in the copy, and the
  // original's entries are only read.
  for (auto& entry : out.unnamed_dependencies) {
    if (entry.second) entry.second = deep_copy_shared(*entry.second);
  }
  // Most parameters hold nothing mutable and stay shared as they are; only the others are
  // copied (the test is made before any handle is copied or replaced).
  for (auto& entry : out.params) {
    if (entry.second && holds_mutable_parts(*entry.second, 0))
      entry.second = entry.second->deep_copy(entry.second);
  }
}

// A deep copy through `make(fields...)`. A feature that holds nothing to copy inside it
// starts no nested copy, so none can meet it again: it is copied without a guard.
template <typename Make>
auto deep_copy_with(const Feature& feature, Make&& make) {
  if (!holds_inner_copies(feature)) return make_detached(feature, make);
  // The guard must live until detach_inner has returned, because the nested copies, and with them
  // any cycle, start there.
  const CopyGuard guard(feature);
  auto out = make_detached(feature, make);
  // The maker may return the feature itself or a pointer to it, depending on where the copy is to
  // live. The test is made while compiling, so each caller pays only for its own form.
  if constexpr (std::is_same_v<decltype(out), Feature>) {
    detach_inner(out);
  } else {
    detach_inner(*out);
  }
  return out;
}

}  // namespace

Feature Feature::deep_copy() const {
  return deep_copy_with(
      *this, [](auto&&... fields) { return Feature(std::forward<decltype(fields)>(fields)...); });
}

FeaturePtr deep_copy_shared(const Feature& feature) {
  return deep_copy_with(feature, [](auto&&... fields) {
    return std::make_shared<Feature>(std::forward<decltype(fields)>(fields)...);
  });
}

// Places copies side by side in blocks instead of allocating each one. Features copied inside this
// one, as dependencies or in literals, are made by deep_copy_shared and take no place in the
// block.
FeaturePtr FeatureCopies::copy(const Feature& feature) {
  // A block is filled up to the room it was given and never grows: the copies in it stay
  // where they were made.
  if (!block_ || block_->made == block_->room)
    block_ = std::make_shared<Block>(std::clamp<std::size_t>(remaining_, 1, kBlock));
  Block& block = *block_;
  Feature* made = deep_copy_with(feature, [&block](auto&&... fields) {
    Feature* at = ::new (static_cast<void*>(block.features + block.made))
        Feature(std::forward<decltype(fields)>(fields)...);
    // Counted only after the constructor has finished, so a constructor that raises does not leave
    // an unmade feature counted in the block.
    ++block.made;
    return at;
  });
  if (remaining_ > 0) --remaining_;
  // The returned pointer shares ownership of the whole block while pointing at one feature. A
  // single copy that is kept therefore keeps its block, and all the copies in it, alive.
  return FeaturePtr(block_, made);
}

// Fills a feature directly, without the checks and the id handling of create_feature_or_raise, so
// the caller answers for a non-empty name, function and parameters. A missing type becomes the
// unknown type, which spares readers a null test.
FeaturePtr shared_feature_of(FeatureName name, std::string function, Params params, TypePtr type) {
  auto feature = std::make_shared<Feature>();
  feature->name = std::move(name);
  feature->function = std::move(function);
  feature->feature_type = type != nullptr ? std::move(type) : make_unknown();
  feature->params = std::move(params);
  return feature;
}

FeaturePtr shared_feature_of(FeatureName name, std::string function,
                             std::initializer_list<std::pair<std::string_view, ExprPtr>> params) {
  Params made;
  made.reserve(params.size());
  for (const auto& [param, expr] : params) made.append_new(std::string(param), expr);
  return shared_feature_of(std::move(name), std::move(function), std::move(made));
}

// Gives null both for a parameter that is absent and for one stored as null, so one test covers
// both.
ExprPtr Feature::param(std::string_view param_name) const {
  const ExprPtr* p = params.find(param_name);
  return p == nullptr ? nullptr : *p;
}

// Replaces the parameter by a typed copy. Other features that share the expression keep the old
// type, which would not hold if the type were written into the expression itself.
void Feature::set_param_type(std::string_view param_name, TypePtr type) {
  ExprPtr* p = params.find(param_name);
  if (p == nullptr || !*p) {
    application_error("PARAM-NOT-FOUND", "param_name = " + pycompat::repr_str(param_name) +
                                             " is not a parameter of feature_name = " +
                                             pycompat::repr_str(name) + ".");
  }
  *p = (*p)->with_type(std::move(type));
}

bool operator==(const Feature& a, const Feature& b) {
  // The plain fields are compared first, so most features that differ are told apart before any
  // dictionary or expression is walked.
  if (a.id != b.id || a.name != b.name || a.function != b.function ||
      !types_equal(a.feature_type, b.feature_type) || a.status != b.status ||
      a.description != b.description || a.dependencies != b.dependencies ||
      a.dependencies_full != b.dependencies_full || a.signature != b.signature ||
      a.restrictions != b.restrictions || a.formula != b.formula ||
      a.literal_status != b.literal_status || a.query_clause != b.query_clause ||
      a.declaration_order != b.declaration_order || a.stylistic_form != b.stylistic_form ||
      a.chaining_operator != b.chaining_operator ||
      a.widens_first_operand != b.widens_first_operand)
    return false;
  // None and an empty dictionary count as different, so the test for None is made beside the
  // comparison of the values.
  auto same_value = [](const Value& x, const Value& y) {
    return x.is_none() == y.is_none() && x == y;
  };
  if (!same_value(a.meta.get(), b.meta.get()) ||
      !same_value(a.computed_properties.get(), b.computed_properties.get()) ||
      !same_value(a.properties.get(), b.properties.get()) ||
      !same_value(a.stylistic_details, b.stylistic_details))
    return false;
  if (a.params.size() != b.params.size()) return false;
  // Parameters are compared by position, name and expression together. Two features with the same
  // parameters in a different order are not equal.
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].first != b.params[i].first ||
        !exprs_equal(a.params[i].second, b.params[i].second))
      return false;
  }
  if (a.unnamed_dependencies.size() != b.unnamed_dependencies.size()) return false;
  for (std::size_t i = 0; i < a.unnamed_dependencies.size(); ++i) {
    const auto& [an, af] = a.unnamed_dependencies[i];
    const auto& [bn, bf] = b.unnamed_dependencies[i];
    // The definitions are compared by content, not by pointer, so a feature equals its deep copy.
    // The null test on both sides comes before the dereference.
    if (an != bn || (af == nullptr) != (bf == nullptr) || (af && !(*af == *bf))) return false;
  }
  return true;
}

Feature _shallow_copy_feature(const Feature& feature) { return feature.shallow_copy(); }

namespace {

void check_dict_or_none(const Value& v, std::string_view field) {
  if (!v.is_none() && !v.is_dict()) {
    application_error("FEATURE-FIELD-INVALID",
                      std::string(field) + " = " + v.repr() + " must be a dictionary or None.");
  }
}

}  // namespace

namespace {
Feature feature_of_args(FeatureArgs& args,
                        std::optional<std::string_view> given_clause = std::nullopt);
}  // namespace

Feature create_feature_or_raise(FeatureArgs args) { return feature_of_args(args); }

namespace {

// The feature of the arguments, which it takes over (read once, never copied).
// `given_clause`, when set, is the clause name in place of the arguments' own.
Feature feature_of_args(FeatureArgs& args, std::optional<std::string_view> given_clause) {
  // The checks run before any argument is moved, so an error can still quote the name and leaves
  // the arguments nearly whole. After success they have been moved from, and the caller must not
  // read them again.
  if (!args.name || args.name->empty())
    application_error("FEATURE-NAME-REQUIRED",
                      "name = " + (args.name ? pycompat::repr_str(*args.name) : "None") +
                          " must be a non-empty text.");
  if (!args.function || args.function->empty())
    application_error(
        "FEATURE-FUNCTION-REQUIRED",
        "function = " + (args.function ? pycompat::repr_str(*args.function) : "None") +
            " must be a non-empty text for feature_name = " + pycompat::repr_str(*args.name) + ".");
  for (const auto& [param_name, expr] : args.params) {
    if (param_name.empty() || !expr) {
      application_error("FEATURE-PARAM-INVALID",
                        "param_name = " + pycompat::repr_str(param_name) +
                            " of feature_name = " + pycompat::repr_str(*args.name) +
                            " needs a non-empty name and an expression.");
    }
  }
  if (args.id && !is_uuid_text(*args.id))
    application_error("FEATURE-ID-INVALID",
                      "id = " + pycompat::repr_str(*args.id) + " is not a UUID.");
  check_dict_or_none(args.meta, "meta");
  check_dict_or_none(args.properties, "properties");
  check_dict_or_none(args.stylistic_details, "stylistic_details");
  for (const auto& [dep_name, dep] : args.unnamed_dependencies) {
    if (dep_name.empty() || !dep)
      application_error(
          "FEATURE-FIELD-INVALID",
          "unnamed dependency " + pycompat::repr_str(dep_name) + " needs a name and a definition.");
  }
  std::optional<shared::QueryClauseEnum> query_clause;
  // A clause given by the caller wins over the one in the arguments. The view then points into the
  // arguments, which is valid because it is looked up before they are moved.
  if (!given_clause && args.query_clause) given_clause = *args.query_clause;
  if (given_clause) {
    const shared::QueryClauseEnum* clause =
        shared::enum_find_name<shared::QueryClauseEnum>(*given_clause);
    if (clause == nullptr)
      application_error(
          "FEATURE-QUERY-CLAUSE-INVALID",
          "query_clause = " + pycompat::repr_str(*given_clause) + " is not a query clause.");
    query_clause = *clause;
  }
  // The hexadecimal digits of an id may come in either case. Ids are compared as text, so they are
  // brought to lower case here to make equal ids compare equal.
  if (args.id) *args.id = pycompat::lower(*args.id);
  // Made with the given metadata in place: no default dictionary is made to be replaced.
  Feature f{.id = std::move(args.id),
            .name = std::move(*args.name),
            .function = std::move(*args.function),
            .feature_type = args.feature_type ? std::move(args.feature_type) : make_unknown(),
            .params = std::move(args.params),
            .meta = args.meta.is_none() ? SharedDictField::empty_dict() : std::move(args.meta),
            .description = std::move(args.description),
            .unnamed_dependencies = std::move(args.unnamed_dependencies),
            .properties = std::move(args.properties),
            .literal_status = args.literal_status,
            .query_clause = query_clause,
            .declaration_order = args.declaration_order,
            .stylistic_form = args.stylistic_form,
            .stylistic_details = std::move(args.stylistic_details),
            .chaining_operator = args.chaining_operator};
  // Only a status that was given is written; otherwise the default of Feature stays.
  if (args.status) f.status = *args.status;
  return f;
}

}  // namespace

std::string new_feature_id() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 on success only. On any other result the bytes must not be used, since
  // the id would not be random.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    application_error("FEATURE-ID-GENERATION-FAILED", "No random bytes for a feature id.");
  // These two bytes carry the fixed bits of a version 4 UUID: the high half of byte 6 becomes 4,
  // and the top two bits of byte 8 become binary 10. A random 0xAB in byte 6 turns into 0x4B, and
  // 0xFF in byte 8 into 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and 12 digits: 32 digits and
    // 4 hyphens, 36 characters. is_uuid_text expects the same hyphens at positions 8, 13, 18 and
    // 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

// Tests the shape alone: length, hyphens and hexadecimal digits of either case. The version bits
// are not looked at, so ids made elsewhere by another scheme are accepted.
bool is_uuid_text(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// --- JSON form of features -------------------------------------------------------------------

namespace {

Value opt_text(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

template <typename E>
Value opt_enum(const std::optional<E>& v) {
  return v ? Value(shared::enum_name(*v)) : Value();
}

std::optional<std::string> read_opt_text(const Value& v, std::string_view field) {
  if (v.is_none()) return std::nullopt;
  if (!v.is_str())
    application_error("FEATURE-FIELD-INVALID",
                      std::string(field) + " = " + v.repr() + " must be a text.");
  return std::string(v.as_str());
}

template <typename E>
std::optional<E> read_opt_enum(const Value& v, std::string_view field) {
  if (v.is_none()) return std::nullopt;
  // A value that is not text ends as a null member, so it raises the same error as a name the enum
  // does not have.
  const E* member = v.is_str() ? shared::enum_find_name<E>(v.as_str()) : nullptr;
  if (member == nullptr)
    application_error("FEATURE-FIELD-INVALID", std::string(field) + " = " + v.repr() +
                                                   " is not a member of " +
                                                   std::string(shared::enum_type_name<E>()) + ".");
  return *member;
}

// Tells None from an empty dictionary: the first means that no depths are recorded, the second
// that they are recorded and there are none. dependency_depths_to_value keeps the same distinction
// when writing.
std::optional<DependencyDepths> read_depths(const Value& v, std::string_view field) {
  if (v.is_none()) return std::nullopt;
  if (!v.is_dict())
    application_error("FEATURE-FIELD-INVALID",
                      std::string(field) + " = " + v.repr() + " must be a dictionary.");
  DependencyDepths out;
  for (const auto& entry : v.as_dict()) {
    if (!entry.key.is_str() || !entry.value.is_int64())
      application_error("FEATURE-FIELD-INVALID", std::string(field) + " = " + v.repr() +
                                                     " must map names to integer depths.");
    out.set(std::string(entry.key.as_str()), entry.value.as_int());
  }
  return out;
}

}  // namespace

Value dependency_depths_to_value(const std::optional<DependencyDepths>& depths) {
  if (!depths) return Value();
  Value out = Value::dict();
  for (const auto& [name, depth] : *depths) out.as_dict().set(Value(name), Value(depth));
  return out;
}

std::optional<DependencyDepths> dependency_depths_from_value(const Value& value) {
  return read_depths(value, "dependencies");
}

// Writes one field in the form that read_feature_field reads back. Fields without a value give
// None and not an error, while a name that is no field raises.
Value feature_field_to_json(const Feature& f, std::string_view field) {
  if (field == "id") return opt_text(f.id);
  if (field == "name") return Value(f.name);
  if (field == "function") return Value(f.function);
  if (field == "feature_type")
    return f.feature_type ? Value(f.feature_type->serialize(LanguageEnum::OMREL)) : Value();
  if (field == "params") {
    Value out = Value::dict();
    for (const auto& [n, e] : f.params) out.as_dict().set(Value(n), expr_to_json(e));
    return out;
  }
  // The dictionaries are handed out as copies: what the caller does with them never
  // reaches a dictionary that copies of the feature share.
  if (field == "meta") return f.meta.get().deep_copy();
  if (field == "status") return Value(shared::enum_name(f.status));
  if (field == "description") return opt_text(f.description);
  if (field == "unnamed_dependencies") {
    Value out = Value::dict();
    for (const auto& [n, dep] : f.unnamed_dependencies)
      out.as_dict().set(Value(n), dep ? feature_to_dict(*dep) : Value());
    return out;
  }
  if (field == "dependencies") return dependency_depths_to_value(f.dependencies);
  if (field == "dependencies_full") return dependency_depths_to_value(f.dependencies_full);
  if (field == "signature") return opt_text(f.signature);
  if (field == "restrictions") {
    std::vector<Value> items(f.restrictions.begin(), f.restrictions.end());
    return Value::list(std::move(items));
  }
  // A copy, as the metadata: the field may hold the empty dictionary every feature shares.
  if (field == "computed_properties") return f.computed_properties.get().deep_copy();
  if (field == "formula") return opt_text(f.formula);
  if (field == "properties") return f.properties.get().deep_copy();
  if (field == "literal_status") return opt_enum(f.literal_status);
  if (field == "query_clause") return opt_enum(f.query_clause);
  if (field == "declaration_order")
    return f.declaration_order ? Value(*f.declaration_order) : Value();
  if (field == "stylistic_form") return opt_enum(f.stylistic_form);
  if (field == "stylistic_details") return f.stylistic_details;
  if (field == "chaining_operator") return opt_enum(f.chaining_operator);
  application_error("FEATURE-FIELD-INVALID",
                    "field = " + pycompat::repr_str(field) + " is not a field of Feature.");
}

// Every model field gets a key, also when its value is None, so readers can rely on the keys being
// there.
Value feature_to_dict(const Feature& feature) {
  Value out = Value::dict();
  for (std::string_view field : Feature::model_fields())
    out.as_dict().set(Value(field), feature_field_to_json(feature, field));
  return out;
}

Feature create_feature_or_raise_from_dict(const Value& fields) {
  return create_feature_or_raise_from_dict(fields, Params{});
}

namespace {

// The fields create_feature_or_raise takes no argument for.
struct ExtraFields {
  std::optional<DependencyDepths> dependencies;
  std::optional<DependencyDepths> dependencies_full;
  std::optional<std::string> signature;
  std::vector<std::string> restrictions;
  std::optional<Value> computed_properties;
  std::optional<std::string> formula;
};

// The named fields of a feature.
enum class Field {
  unknown,
  id,
  name,
  function,
  feature_type,
  params,
  meta,
  status,
  description,
  unnamed_dependencies,
  dependencies,
  dependencies_full,
  signature,
  restrictions,
  computed_properties,
  formula,
  properties,
  literal_status,
  query_clause,
  declaration_order,
  stylistic_form,
  stylistic_details,
  chaining_operator
};

using shared::key_is;

// The field a name stands for: names are told apart by their length first, so a name
// costs one or two comparisons of a few words each.
Field field_of(std::string_view key) noexcept {
  switch (key.size()) {
    case 2:
      if (key[0] == 'i' && key[1] == 'd') return Field::id;
      break;
    case 4:
      if (key_is(key, "name")) return Field::name;
      if (key_is(key, "meta")) return Field::meta;
      break;
    case 6:
      if (key_is(key, "params")) return Field::params;
      if (key_is(key, "status")) return Field::status;
      break;
    case 7:
      if (key_is(key, "formula")) return Field::formula;
      break;
    case 8:
      if (key_is(key, "function")) return Field::function;
      break;
    case 9:
      if (key_is(key, "signature")) return Field::signature;
      break;
    case 10:
      if (key_is(key, "properties")) return Field::properties;
      break;
    case 11:
      if (key_is(key, "description")) return Field::description;
      break;
    case 12:
      if (key_is(key, "feature_type")) return Field::feature_type;
      if (key_is(key, "dependencies")) return Field::dependencies;
      if (key_is(key, "restrictions")) return Field::restrictions;
      if (key_is(key, "query_clause")) return Field::query_clause;
      break;
    case 14:
      if (key_is(key, "literal_status")) return Field::literal_status;
      if (key_is(key, "stylistic_form")) return Field::stylistic_form;
      break;
    case 17:
      if (key_is(key, "dependencies_full")) return Field::dependencies_full;
      if (key_is(key, "declaration_order")) return Field::declaration_order;
      if (key_is(key, "stylistic_details")) return Field::stylistic_details;
      if (key_is(key, "chaining_operator")) return Field::chaining_operator;
      break;
    case 19:
      if (key_is(key, "computed_properties")) return Field::computed_properties;
      break;
    case 20:
      if (key_is(key, "unnamed_dependencies")) return Field::unnamed_dependencies;
      break;
    default:
      break;
  }
  return Field::unknown;
}

// Reads one named field into the arguments (or, for the fields create_feature_or_raise
// takes no argument for, into `extra`), as the dictionary form writes it.
void read_feature_field(FeatureArgs& args, ExtraFields& extra, std::string_view key,
                        const Value& v) {
  const Field field = field_of(key);
  if (field == Field::id) {
    args.id = read_opt_text(v, key);
  } else if (field == Field::name) {
    args.name = read_opt_text(v, key);
  } else if (field == Field::function) {
    args.function = read_opt_text(v, key);
  } else if (field == Field::feature_type) {
    if (std::optional<std::string> t = read_opt_text(v, key))
      args.feature_type = deserialize_type(*t);
  } else if (field == Field::params) {
    // None leaves the parameters already in the arguments alone, such as those passed beside the
    // dictionary. A dictionary is set into them entry by entry and does not clear them first.
    if (v.is_none()) return;
    if (!v.is_dict())
      application_error("FEATURE-FIELD-INVALID", "params = " + v.repr() + " must be a dictionary.");
    for (const auto& p : v.as_dict()) {
      if (!p.key.is_str())
        application_error("FEATURE-PARAM-INVALID",
                          "param_name = " + p.key.repr() + " must be a text.");
      args.params.set(std::string(p.key.as_str()), json_to_expr(p.value));
    }
  } else if (field == Field::meta) {
    // Stored without a check, because feature_of_args tests the metadata, the properties and the
    // stylistic details together for every way of making a feature.
    args.meta = v;
  } else if (field == Field::status) {
    args.status = read_opt_enum<shared::FeatureStatusEnum>(v, key);
  } else if (field == Field::description) {
    args.description = read_opt_text(v, key);
  } else if (field == Field::unnamed_dependencies) {
    if (v.is_none()) return;
    if (!v.is_dict())
      application_error("UNNAMED-DEPENDENCIES-MUST-BE-A-DICTIONARY",
                        std::string("Unnamed dependencies must be a dictionary, got <class '") +
                            std::string(v.type_name()) + "'>");
    for (const auto& d : v.as_dict()) {
      if (!d.key.is_str())
        application_error("FEATURE-FIELD-INVALID",
                          "unnamed dependency " + d.key.repr() + " needs a text name.");
      args.unnamed_dependencies.set(
          std::string(d.key.as_str()),
          std::make_shared<Feature>(create_feature_or_raise_from_dict(d.value)));
    }
  } else if (field == Field::dependencies) {
    extra.dependencies = read_depths(v, key);
  } else if (field == Field::dependencies_full) {
    extra.dependencies_full = read_depths(v, key);
  } else if (field == Field::signature) {
    extra.signature = read_opt_text(v, key);
  } else if (field == Field::restrictions) {
    if (v.is_none()) return;
    if (!v.is_list())
      application_error("FEATURE-FIELD-INVALID", "restrictions = " + v.repr() + " must be a list.");
    for (const Value& r : v.as_list()) {
      if (std::optional<std::string> t = read_opt_text(r, key)) extra.restrictions.push_back(*t);
    }
  } else if (field == Field::computed_properties) {
    // Checked at this point because the value goes into the extra fields, which feature_of_args
    // never sees.
    check_dict_or_none(v, key);
    extra.computed_properties = v.is_none() ? Value::dict() : v;
  } else if (field == Field::formula) {
    extra.formula = read_opt_text(v, key);
  } else if (field == Field::properties) {
    args.properties = v;
  } else if (field == Field::literal_status) {
    args.literal_status = read_opt_enum<shared::LiteralStatusEnum>(v, key);
  } else if (field == Field::query_clause) {
    args.query_clause = read_opt_text(v, key);
  } else if (field == Field::declaration_order) {
    if (!v.is_none() && !v.is_int64())
      application_error("FEATURE-FIELD-INVALID",
                        "declaration_order = " + v.repr() + " must be an integer.");
    if (v.is_int64()) args.declaration_order = v.as_int();
  } else if (field == Field::stylistic_form) {
    args.stylistic_form = read_opt_enum<shared::StylisticFormEnum>(v, key);
  } else if (field == Field::stylistic_details) {
    args.stylistic_details = v;
  } else if (field == Field::chaining_operator) {
    args.chaining_operator = read_opt_enum<shared::ChainingOperatorEnum>(v, key);
  } else {
    application_error("FEATURE-FIELD-INVALID",
                      "field = " + pycompat::repr_str(key) + " is not a field of Feature.");
  }
}

// Runs after feature_of_args, so these values are set on a feature that has already passed its
// checks.
void move_extra_fields(Feature& f, ExtraFields& extra) {
  f.dependencies = std::move(extra.dependencies);
  f.dependencies_full = std::move(extra.dependencies_full);
  f.signature = std::move(extra.signature);
  f.restrictions = std::move(extra.restrictions);
  // Not given, the feature keeps its own new empty dictionary.
  if (extra.computed_properties) f.computed_properties = std::move(*extra.computed_properties);
  f.formula = std::move(extra.formula);
}

}  // namespace

// The parameters passed beside the dictionary are put in first and the dictionary is read over
// them, so a caller can supply parameters it has already built without turning them into
// dictionaries.
Feature create_feature_or_raise_from_dict(const Value& fields, Params params) {
  if (!fields.is_dict())
    application_error("FEATURE-FIELD-INVALID",
                      "fields = " + fields.repr() + " must be a dictionary.");
  FeatureArgs args;
  args.params = std::move(params);
  return create_feature_or_raise_with_fields(std::move(args), fields);
}

// The second argument must be a dictionary; create_feature_or_raise_from_dict makes that check
// before calling. Fields in it replace those in the arguments, and for the name and function even
// None does so: a name of None clears the one given and then raises FEATURE-NAME-REQUIRED.
Feature create_feature_or_raise_with_fields(FeatureArgs args, const Value& more_fields) {
  ExtraFields extra;
  for (const auto& entry : more_fields.as_dict()) {
    if (!entry.key.is_str())
      application_error("FEATURE-FIELD-INVALID",
                        "field = " + entry.key.repr() + " must be a text.");
    read_feature_field(args, extra, entry.key.as_str(), entry.value);
  }
  Feature f = feature_of_args(args);
  move_extra_fields(f, extra);
  return f;
}

Feature create_feature_or_raise_with_formatting(FeatureArgs& args,
                                                const FormattingFields& formatting) {
  // Each field read as read_feature_field reads it (the same errors, in the same order);
  // None reads as a field not given, which the dictionary form leaves out.
  auto given = [](const Value* v) { return v != nullptr && !v->is_none(); };
  if (given(formatting.stylistic_form))
    args.stylistic_form =
        read_opt_enum<shared::StylisticFormEnum>(*formatting.stylistic_form, "stylistic_form");
  if (given(formatting.chaining_operator))
    args.chaining_operator = read_opt_enum<shared::ChainingOperatorEnum>(
        *formatting.chaining_operator, "chaining_operator");
  if (const Value* order = formatting.declaration_order; given(order)) {
    if (!order->is_int64())
      application_error("FEATURE-FIELD-INVALID",
                        "declaration_order = " + order->repr() + " must be an integer.");
    args.declaration_order = order->as_int();
  }
  // The clause is read in place: its text is only looked up among the clause names.
  std::optional<std::string_view> clause;
  if (const Value* written = formatting.query_clause; given(written)) {
    // Called for its error alone: a value that is not text raises here, so as_str on the next step
    // is reached with text only.
    if (!written->is_str()) read_opt_text(*written, "query_clause");
    clause = written->as_str();
  }
  if (given(formatting.stylistic_details)) args.stylistic_details = *formatting.stylistic_details;
  // The clause is passed as a view into the caller's value, which must stay alive until this
  // returns. The arguments are taken by reference and moved from, so the caller cannot use them
  // again.
  return feature_of_args(args, clause);
}

// A short form for messages, with name, function and type. It also ends the recursion of
// Expr::repr, which prints a held feature through it.
std::string feature_repr(const Feature& feature) {
  std::string out = "Feature(name=" + pycompat::repr_str(feature.name) +
                    ", function=" + pycompat::repr_str(feature.function);
  if (feature.feature_type) out += ", type=" + feature.feature_type->serialize(LanguageEnum::OMREL);
  out += ')';
  return out;
}

// --- closure records -------------------------------------------------------------------------

std::set<FeatureName, std::less<>> ClosureTiers::structural_closure() const {
  std::set<FeatureName, std::less<>> out(seeds.begin(), seeds.end());
  out.insert(direct_deps.begin(), direct_deps.end());
  return out;
}

std::set<FeatureName, std::less<>> ClosureTiers::full_closure() const {
  std::set<FeatureName, std::less<>> out = structural_closure();
  out.insert(indirect_deps.begin(), indirect_deps.end());
  return out;
}

// Answers the same question as a search in structural_closure, but without building the set. If a
// tier is added to one of them, the other has to follow, and the same holds for the pair over the
// full closure.
bool ClosureTiers::in_structural_closure(std::string_view name) const {
  return seeds.contains(name) || direct_deps.contains(name);
}

bool ClosureTiers::in_full_closure(std::string_view name) const {
  return in_structural_closure(name) || indirect_deps.contains(name);
}

// Reads its own list and does not derive the answer from the other tiers, so a name missing from
// all of them is not reported as unused.
bool ClosureTiers::is_unused(std::string_view name) const { return unused.contains(name); }

LocalFeaturesHooks& local_features_hooks() {
  // Made at the first call, so it can be used while other static objects are still being set up.
  // Callers get a reference to the one object and not a copy, so a hook set through it is seen by
  // every later call.
  static LocalFeaturesHooks hooks;
  return hooks;
}

}  // namespace lumora::datamodel
