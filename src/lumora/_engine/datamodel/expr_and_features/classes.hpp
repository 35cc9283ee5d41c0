#pragma once
// The feature and expression model.
//
// An expression (`Expr`) is one parameter value of a feature: an identifier naming a
// feature, a literal (a plain value, a type, or a whole feature definition), the empty
// expression of an omitted argument, a catalogue reference, an array or a row of inner
// expressions. Expressions are immutable and shared through `ExprPtr`; the operations
// that "change" one (a new type, new stylistic details) return a new expression, and a
// feature stores it in place of the old one.
//
// A feature (`Feature`) is one named definition: its function, its parameters in
// definition order, its type and the facts later stages record about it. It is a plain
// record: copying it copies its expressions' handles (which are immutable) and shares
// its dictionary-valued fields; `deep_copy` shares nothing mutable.
//
// `LocalFeatures` is the request's feature set: an insertion-ordered map from name to
// feature, with the compilation target, the output and closure bookkeeping, and the
// operations the compiler's stages call on it. A lookup hands back the stored feature
// itself; `clone` is a true deep copy. The steps that need later subsystems (dependency
// maps, closures, layering, inference, rewrites, registry loads, function loads) are
// reached through `LocalFeaturesHooks`, which those layers fill at start-up; an empty
// hook does nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/datamodel/expr_and_features/sorted_names.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

class Expr;
struct Feature;
class LocalFeatures;
using ExprPtr = std::shared_ptr<const Expr>;
using FeaturePtr = std::shared_ptr<Feature>;
using ConstFeaturePtr = std::shared_ptr<const Feature>;

// --- names ---------------------------------------------------------------------------------

// A feature name: text compared exactly, ordered by plain text order. Absolute names begin
// with "LU." (a feature of a registry namespace) or "LOCAL." (a feature of the request).
using FeatureName = std::string;

inline constexpr std::string_view kRegistryNamePrefix = "LU.";
inline constexpr std::string_view kLocalNamePrefix = "LOCAL.";
// The prefix of the generated names of unnamed features.
inline constexpr std::string_view kUnnamedFeaturePrefix = "UNNAMED_";

// Whether the name is absolute ("LU." or "LOCAL." followed by at least one character).
bool is_absolute_feature_name(std::string_view name) noexcept;
// The name without a leading "LOCAL."; other names unchanged.
std::string strip_local_prefix(std::string_view name);
// The namespace path of an absolute registry name ("LU.a.b.f" gives "a.b"); none for a
// name that is not in a registry namespace or has no namespace part.
std::optional<std::string> feature_name_namespace(std::string_view name);

// The canonical form of an identifier: every dotted part that is written between
// backticks or double quotes loses its quotes (a doubled quote inside stands for one);
// unquoted parts are kept as written. Two written forms of one name have one canonical
// form: `a`.b, "a".b and a.b all give a.b.
std::string standardize_identifier(std::string_view name);

// --- expressions ---------------------------------------------------------------------------

// The ordered parameters of a feature: name to expression.
using Params = OrderedMap<ExprPtr>;

class Expr {
 public:
  Expr(shared::ExpressionTypeEnum kind, TypePtr type, pycompat::Value value, TypePtr value_type,
       std::vector<ExprPtr> elements);
  // A feature-valued literal: the whole definition of an inline feature.
  Expr(ConstFeaturePtr feature, TypePtr type);

  shared::ExpressionTypeEnum kind() const noexcept { return kind_; }

  // --- kind tests
  bool is_literal() const noexcept { return kind_ == shared::ExpressionTypeEnum::LITERAL; }
  bool is_array() const noexcept { return kind_ == shared::ExpressionTypeEnum::ARRAY; }
  bool is_row() const noexcept { return kind_ == shared::ExpressionTypeEnum::ROW; }
  bool is_identifier() const noexcept { return kind_ == shared::ExpressionTypeEnum::IDENTIFIER; }
  bool is_empty() const noexcept { return kind_ == shared::ExpressionTypeEnum::EMPTY; }
  bool is_not_empty() const noexcept { return !is_empty(); }
  bool is_catalog() const noexcept { return kind_ == shared::ExpressionTypeEnum::CATALOG; }
  // A literal holding a whole feature definition.
  bool is_feature_literal() const noexcept { return feature_ != nullptr; }
  // A literal denoting a type (its own type is TYPE).
  bool is_type_literal() const noexcept { return value_type_ != nullptr; }
  // Truth value: false for the empty expression.
  explicit operator bool() const noexcept { return !is_empty(); }

  // --- types
  // Whether the expression carries a type of its own, and that type (null when none).
  bool has_type() const noexcept { return type_ != nullptr; }
  // The expression's type: its own; else, for an identifier, the type of the feature it
  // names in `local_features`; else FEATURE for a feature literal; else null.
  TypePtr get_type(const LocalFeatures* local_features = nullptr) const;
  // The expression's own type (null when it has none), read in place.
  const TypePtr& own_type() const noexcept { return type_; }
  // The same expression with another type of its own (a new expression).
  ExprPtr with_type(TypePtr type) const;

  // --- values
  // The literal's plain value (None for a type or feature literal, an identifier's name
  // for an identifier, None for the other kinds).
  const pycompat::Value& get_value() const noexcept { return value_; }
  // The type a type literal denotes, else null.
  const TypePtr& get_value_type() const noexcept { return value_type_; }
  // The name an identifier names; ApplicationException "EXPR-NOT-AN-IDENTIFIER" for any
  // other kind.
  FeatureName get_value_identifier() const;
  // The name an identifier or a feature literal names; none for other kinds.
  std::optional<FeatureName> get_value_feature_name() const;
  // The feature a feature literal holds; for an identifier, the feature it names in
  // `local_features` (when given and found); null otherwise.
  ConstFeaturePtr get_value_feature(const LocalFeatures* local_features = nullptr) const;
  // The feature a feature literal holds (null for any other expression), read in place.
  const ConstFeaturePtr& held_feature() const noexcept { return feature_; }
  // The value as text: an identifier's name, a text literal's text, a type literal's type
  // in the query language's form, a feature literal's feature name, the Python `str` of
  // other literal values; the empty text for the empty expression and for None values.
  std::string get_value_str() const;
  // The value as an integer: an int literal's value, a text that reads as an integer;
  // pycompat::ValueError for a text that does not, pycompat::TypeError for other values.
  std::int64_t get_value_int() const;
  // The value's truth value (Python truthiness of the literal's value).
  bool get_value_bool() const;

  // --- inner expressions
  // The element expressions of an array (the field values of a row), in written order;
  // an empty list for every other kind. The list is the expression's own.
  const std::vector<ExprPtr>& get_inner_exprs(
      const LocalFeatures* local_features = nullptr) const noexcept;
  // The values of the inner expressions, in order: an identifier's or a feature literal's
  // name (text), a type literal's type text, a literal's value, None for an empty one,
  // a list of values for a nested array or row.
  std::vector<pycompat::Value> get_inner_values(
      const LocalFeatures* local_features = nullptr) const;

  // --- how the expression was written (None, or a dictionary such as {"quote_style":
  // "BACKTICK"}); not part of equality
  const pycompat::Value& stylistic_details() const noexcept { return stylistic_details_; }
  ExprPtr with_stylistic_details(pycompat::Value details) const;

  // The same expression sharing nothing mutable: feature literals inside are copied
  // deeply (and literal values too); an expression without them is returned itself.
  ExprPtr deep_copy(const ExprPtr& self) const;

  // The printed form for messages:
  //   Expr(kind=ExpressionTypeEnum.LITERAL, type=BIGINT, value=1)
  std::string repr() const;

  friend bool operator==(const Expr& a, const Expr& b);

 private:
  shared::ExpressionTypeEnum kind_;
  TypePtr type_;
  pycompat::Value value_;
  TypePtr value_type_;
  std::vector<ExprPtr> elements_;
  ConstFeaturePtr feature_;
  pycompat::Value stylistic_details_;
};

// Two possibly null expressions are equal (null only equals null).
bool exprs_equal(const ExprPtr& a, const ExprPtr& b);

// A copy of `expr` whose references to the map's old names carry the new names:
// identifiers, feature-typed text literals, the elements of arrays and rows at any depth
// (arrays and rows are always copied) and the parameters of a feature a literal holds.
// Other expressions come back as they are.
ExprPtr rename_feature_references(const ExprPtr& expr, const OrderedMap<std::string>& rename_map);

// Expression makers.
namespace Expression {
ExprPtr Empty(TypePtr type = nullptr);
ExprPtr Identifier(std::string_view name, TypePtr type = nullptr);
// An array of identifiers, one per name, in order.
ExprPtr IdentifierList(const std::vector<std::string>& names);
// A literal of a value and a data type.
ExprPtr Literal(pycompat::Value value, shared::DataTypeEnum type);
ExprPtr LiteralVarchar(std::string text);
ExprPtr LiteralBigint(std::int64_t value);
ExprPtr LiteralBoolean(bool value);
// A TIMESTAMP WITH TIME ZONE literal of the text as written (not converted).
ExprPtr LiteralTimestampTZ(std::string text);
// A field designator (type FIELD) of a field name, and an array of them.
ExprPtr LiteralField(std::string name);
ExprPtr LiteralFieldList(const std::vector<std::string>& names);
// A literal denoting a type.
ExprPtr LiteralType(TypePtr type);
// A literal holding a whole feature (type FEATURE).
ExprPtr LiteralFeature(Feature feature);
}  // namespace Expression

// Makers under the names of the expression kinds.
ExprPtr IdentifierExpr(std::string value, TypePtr type = nullptr);
ExprPtr EmptyExpr();
// A literal of a type and a value.
ExprPtr LiteralExpr(TypePtr type, pycompat::Value value);
// A literal holding a feature; `type` is FEATURE when null.
ExprPtr LiteralExpr(Feature value, TypePtr type = nullptr);
// A literal that denotes a type (its own type is TYPE).
ExprPtr TypeLiteralExpr(TypePtr denoted);
ExprPtr ArrayExpr(std::vector<ExprPtr> value, TypePtr type = nullptr);
ExprPtr RowExpr(std::vector<ExprPtr> value, TypePtr type = nullptr);
// Any kind, for the kinds that have no maker of their own (CATALOG).
ExprPtr make_expr(shared::ExpressionTypeEnum kind, TypePtr type = nullptr,
                  pycompat::Value value = {}, std::vector<ExprPtr> elements = {});

// The names to an array of identifiers, in order.
ExprPtr feature_names_to_expr(const std::vector<FeatureName>& names);
// The feature names an expression references, in written order, depth first: an
// identifier's name, a feature literal's name, and those of inner expressions. Repeats
// are kept.
std::vector<FeatureName> expr_to_feature_names(const ExprPtr& expr);

// The text of an expression's value (the same as Expr::get_value_str).
std::string expr_value_text(const Expr& expr);

// The JSON form of an expression for artefacts and messages: {"kind", "type"?, "value"?}
// as the registry form writes it, extended to every kind: a row's "value" is the list
// of its items' forms, a catalogue reference's is its value, a feature literal's is the
// feature's dictionary (feature_to_dict). A null expression is None.
pycompat::Value expr_to_json(const ExprPtr& expr);
// Reads what expr_to_json writes; "EXPR-NOT-SUPPORTED" for a dictionary without "kind",
// "TYPE-NOT-SUPPORTED" for an unknown kind.
ExprPtr json_to_expr(const pycompat::Value& value);

// The width and scale of the DECIMAL type of an exact decimal written as text ("12.50"
// gives 4 and 2, "-0.001" gives 3 and 3, "1.5e2" gives 3 and 0): the significant digits
// and the digits after the point, the width at least the scale and at least 1. A text
// that is no decimal number is the application error "DECIMAL-VALUE-INVALID".
std::pair<std::int64_t, std::int64_t> get_decimal_params_from_value(std::string_view text);

// A stored interval value: years, months, days, hours, minutes, seconds, milliseconds,
// microseconds, nanoseconds (a negative interval has negative entries).
struct IntervalValue {
  std::array<std::int64_t, 9> parts{};

  friend bool operator==(const IntervalValue&, const IntervalValue&) = default;
};
// Reads a list of at most nine integers in that order (trailing entries may be missing);
// "INTERVAL-VALUE-INVALID" for anything else.
IntervalValue deserialize_interval(const pycompat::Value& value);

// --- features ------------------------------------------------------------------------------

// Dependency name to depth (1 for a direct dependency).
using DependencyDepths = OrderedMap<std::int64_t>;
// Unnamed feature name to its definition.
using UnnamedDependencies = OrderedMap<FeaturePtr>;
// Feature name to a list of feature names (extra dependency edges).
using FeatureDependencyList = OrderedMap<std::vector<FeatureName>>;

// A dictionary-valued field of a feature (its metadata, its statement properties). The
// plain copy of a feature shares the field itself: a write through either copy is seen by
// both, as with a shared dictionary. A deep copy (share_for_copy) shares only the value
// until one side writes. Reading hands out the held value as it is; every write goes
// through mut(), which first replaces the value with a deep copy when anything else holds
// the same dictionary (another feature's field after a deep copy, or a reader's handle).
// Nothing may be written through what get() returns.
//
// A field holds its value itself until it is first copied plainly: only then is the value
// put into a slot that the copies share, so that a feature made or deeply copied (every
// feature of a cloned set) allocates nothing for the field. The plain copy puts the source's
// value into the slot (the source is changed only in how it holds the value, which it reads
// through the slot from then on); features are not shared between threads.
class SharedDictField {
 public:
  SharedDictField() = default;
  // A dictionary or None (implicit, so that the field is given like a plain value).
  SharedDictField(pycompat::Value value) : own_(std::move(value)) {}  // NOLINT
  SharedDictField(const SharedDictField& other) : slot_(other.shared_slot()) {}
  SharedDictField& operator=(const SharedDictField& other) {
    if (this != &other) {
      slot_ = other.shared_slot();
      own_ = pycompat::Value();
    }
    return *this;
  }
  SharedDictField(SharedDictField&&) noexcept = default;
  // A field holding the empty dictionary that every feature's field starts with: one
  // dictionary made once per process and never counted or freed, so that a feature made
  // or copied with an empty field allocates and frees nothing for it. Nothing writes into
  // it: a write goes through mut(), which finds it held by others and writes into a copy.
  static SharedDictField empty_dict();
  SharedDictField& operator=(SharedDictField&&) noexcept = default;
  ~SharedDictField() = default;

  const pycompat::Value& get() const noexcept { return slot_ ? slot_->value : own_; }
  bool is_none() const noexcept { return get().is_none(); }
  bool is_dict() const noexcept { return get().is_dict(); }
  // The held dictionary for reading (pycompat::TypeError when the value is None).
  const pycompat::Dict& as_dict() const { return get().as_dict(); }
  // The value to write into, held by this field (and its plain copies) alone.
  pycompat::Value& mut();
  // A field of its own holding the same value, which stays shared until a write.
  SharedDictField share_for_copy() const { return SharedDictField(get()); }

 private:
  struct Slot {
    explicit Slot(pycompat::Value v) : value(std::move(v)) {}
    pycompat::Value value;
  };
  // The slot a plain copy shares, made from the value held so far (none for None: a write
  // into a copy of a field that holds nothing is that copy's own, as it always was). The
  // value is copied into the slot rather than moved, so that a reader's reference to it
  // stays good; the first write lets go of the field's own handle.
  std::shared_ptr<Slot> shared_slot() const;
  mutable pycompat::Value own_;
  mutable std::shared_ptr<Slot> slot_;
};

// A field added here is also written into the key of the kept tables of BIND_VALUES binders
// (write_feature in rewrite_features_tables.cpp), which holds everything a feature says.
struct Feature {
  // The identifier that keys the registry rows (a UUID in its 36-character text form).
  std::optional<std::string> id;
  // The full dotted name.
  FeatureName name;
  // The name of the defining function ("INPUT", "UDF", "ARRAY_CONSTRUCTOR", ...).
  std::string function;
  // The type: UnknownType until inferred; null when not given at all.
  TypePtr feature_type;
  Params params;
  // Metadata: "position_info" (start line, start column, stop line, stop column),
  // "param_positions", comments.
  SharedDictField meta = SharedDictField::empty_dict();
  shared::FeatureStatusEnum status = shared::FeatureStatusEnum::DEV;
  std::optional<std::string> description;
  UnnamedDependencies unnamed_dependencies;
  // Name to depth over structural edges, and over every edge; none until computed.
  std::optional<DependencyDepths> dependencies;
  std::optional<DependencyDepths> dependencies_full;
  std::optional<std::string> signature;
  // The dialects the feature is restricted to.
  std::vector<std::string> restrictions;
  // Properties the system computed for the registry (a keyset resolution record, a source's
  // configuration): a dictionary or None, shared as the metadata is.
  SharedDictField computed_properties = SharedDictField::empty_dict();
  std::optional<std::string> formula;
  // Statement properties ("mode_temporary", "mode_overwrite", ...): a dictionary or None.
  SharedDictField properties;
  std::optional<shared::LiteralStatusEnum> literal_status;
  std::optional<shared::QueryClauseEnum> query_clause;
  std::optional<std::int64_t> declaration_order;
  std::optional<shared::StylisticFormEnum> stylistic_form;
  pycompat::Value stylistic_details;
  std::optional<shared::ChainingOperatorEnum> chaining_operator;
  // For an integer ADD, SUBTRACT or MULTIPLY, whether its SQL casts the first operand to the
  // feature's type (widens_integer_operand of the literal tokens), decided where the type
  // rule types it; none until then, and the builders decide it themselves. For NULLIF,
  // whether its first argument is narrower than the unified type (none reads as false).
  // Not one of the declared fields: a feature read from outside has none.
  std::optional<bool> widens_first_operand;

  // The declared fields, in declaration order (the order above).
  static const std::vector<std::string_view>& model_fields();

  // A copy that shares nothing mutable with this feature (dictionaries, unnamed
  // dependencies and the features of feature literals copied deeply; other expressions
  // are immutable and shared). The metadata, the computed properties and the statement
  // properties are shared until either side writes them (SharedDictField), which is as good as a
  // copy and costs none while both only read.
  Feature deep_copy() const;
  // A copy that shares the dictionaries and unnamed dependencies (the plain C++ copy).
  Feature shallow_copy() const { return *this; }
  // The function "EMPTY".
  bool is_empty() const noexcept { return function == "EMPTY"; }
  // The parameter, or null.
  ExprPtr param(std::string_view param_name) const;
  // Replaces the parameter's type (ApplicationException "PARAM-NOT-FOUND" when absent).
  void set_param_type(std::string_view param_name, TypePtr type);

  friend bool operator==(const Feature& a, const Feature& b);
};

// The same as Feature::shallow_copy.
Feature _shallow_copy_feature(const Feature& feature);

// The fields a feature is made from; fields not given keep their defaults.
struct FeatureArgs {
  std::optional<FeatureName> name;
  std::optional<std::string> function;
  Params params;
  pycompat::Value properties;
  pycompat::Value meta;
  std::optional<std::string> id;
  TypePtr feature_type;
  std::optional<shared::FeatureStatusEnum> status;
  std::optional<std::string> description;
  UnnamedDependencies unnamed_dependencies;
  std::optional<shared::StylisticFormEnum> stylistic_form;
  std::optional<shared::ChainingOperatorEnum> chaining_operator;
  std::optional<std::int64_t> declaration_order;
  // A clause name ("WITH", "SELECT", ...).
  std::optional<std::string> query_clause;
  pycompat::Value stylistic_details;
  std::optional<shared::LiteralStatusEnum> literal_status;
};

// A new feature of the given fields, or ApplicationException:
//   "FEATURE-NAME-REQUIRED"      no name, or an empty one
//   "FEATURE-FUNCTION-REQUIRED"  no function, or an empty one
//   "FEATURE-PARAM-INVALID"      an empty parameter name or a null expression
//   "FEATURE-ID-INVALID"         an id that is no UUID text
//   "FEATURE-QUERY-CLAUSE-INVALID"  a clause name that is no QueryClauseEnum member
//   "FEATURE-FIELD-INVALID"      meta, properties or stylistic details that are neither a
//                                dictionary nor None, or an unnamed dependency without a
//                                definition
// The type is UnknownType when none is given; parameters keep their order.
Feature create_feature_or_raise(FeatureArgs args);

// The same from a dictionary of fields by name (the JSON form that feature_to_dict
// writes, or the named arguments of a definition map); unknown keys are refused with
// "FEATURE-FIELD-INVALID".
Feature create_feature_or_raise_from_dict(const pycompat::Value& fields);
// The same with the parameters given as expressions (the dictionary then holds no
// "params" entry, or one whose entries come after these).
Feature create_feature_or_raise_from_dict(const pycompat::Value& fields, Params params);

// A new random feature identifier (UUID version 4, lower-case 36-character text).
std::string new_feature_id();
// Whether the text is a UUID in the 36-character form (any letter case).
bool is_uuid_text(std::string_view text) noexcept;

// A dependency map as a dictionary from name to depth (None for none), and back; reading
// refuses anything but a dictionary of texts to integers with "FEATURE-FIELD-INVALID".
pycompat::Value dependency_depths_to_value(const std::optional<DependencyDepths>& depths);
std::optional<DependencyDepths> dependency_depths_from_value(const pycompat::Value& value);

// The JSON form of one declared field: the type as query-language text, the id as text,
// parameters as expression JSON forms, enumeration members as their names, unnamed
// dependencies as feature dictionaries, None for an absent optional.
pycompat::Value feature_field_to_json(const Feature& feature, std::string_view field);
// Every declared field, in declaration order: the feature dictionary of debug artefacts.
pycompat::Value feature_to_dict(const Feature& feature);

// The printed form for messages: Feature(name='f', function='ADD', type=BIGINT).
std::string feature_repr(const Feature& feature);

// --- closure and layering records ------------------------------------------------------------

// The four disjoint closure tiers of a feature set, each a sorted set of names.
struct ClosureTiers {
  SortedNames seeds;
  SortedNames direct_deps;
  SortedNames indirect_deps;
  SortedNames unused;

  // seeds and direct dependencies
  std::set<FeatureName, std::less<>> structural_closure() const;
  // seeds, direct and indirect dependencies
  std::set<FeatureName, std::less<>> full_closure() const;
  // A lookup in each set: the closure is asked for few names by name (the feature set
  // reads its stored closure by position, each tier's names found by the set's own index).
  bool in_structural_closure(std::string_view name) const;
  bool in_full_closure(std::string_view name) const;
  bool is_unused(std::string_view name) const;

  // One bit per tier, as the feature set marks the positions of its closure's names.
  enum Tier : std::uint8_t { SEED = 1, DIRECT = 2, INDIRECT = 4, UNUSED = 8 };

  // Whether the walks that made the tiers may have read more than the set holds (they loaded
  // features it lacks into a copy of it). Tiers whose walks read the set alone stay right
  // when only the features' types change, unless a rule reads them (rules_read_types).
  bool walks_loaded = true;

  // The tier bit of each feature by its place in the set the tiers were computed for, as that
  // set's features_revision() was `tier_at_revision` (0: none given). The set that stores the
  // tiers while its revision is still that one takes them over as its tiers by position, in
  // place of finding each name's place again; any other set ignores them.
  std::vector<std::uint8_t> tier_at;
  std::uint64_t tier_at_revision = 0;

  // The direct dependencies the walks asked of the set's features, structural (literals not
  // followed) and full, under the set's additional dependencies, as the places in the set of
  // each list's names, for the set whose features_revision() was `revision`: a later walk of the
  // same set, or the feature graph built from it, reads them instead of asking the rules again
  // (LocalFeatures::closure_structural_lists).
  struct StructuralLists {
    static constexpr std::uint32_t kNotAsked = 0xffffffffu;
    std::uint64_t revision = 0;
    // By place in the set: the range of `targets` that holds the list of the feature there
    // (its first is kNotAsked for a feature the walks did not ask).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // By place in the set, beside `ranges`: the range of `targets` that holds the full list
    // (literals followed) of the feature there, its structural range itself where both lists
    // are equal (a range of a feature the walks did not ask is of no use).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> full_ranges;
    std::vector<std::uint32_t> targets;
  };
  std::shared_ptr<const StructuralLists> structural_lists;

  // The flag, the places and the lists are derived from the walks and take no part in the
  // comparison.
  friend bool operator==(const ClosureTiers& a, const ClosureTiers& b) {
    return a.seeds == b.seeds && a.direct_deps == b.direct_deps &&
           a.indirect_deps == b.indirect_deps && a.unused == b.unused;
  }
};

// The features of a prepared query per computation layer.
struct ComputeFeaturesPerLayerOutput {
  std::vector<FeatureName> explicit_nodes;
  // Feature name to the first layer at which it can be computed.
  OrderedMap<std::int64_t> layer_for_feature_min;
  std::map<std::int64_t, std::vector<FeatureName>> features_per_layer_min;
  std::map<std::int64_t, std::vector<FeatureName>> features_per_layer_max;
  // Names computed at each layer or carried through it; its layers are the query's stages.
  std::map<std::int64_t, std::vector<FeatureName>> features_per_layer_with_report;
};

// --- hooks of later layers --------------------------------------------------------------------

// What later subsystems plug into the feature set. Each is filled once at start-up by the
// layer that owns the work (before any request runs); an empty hook does nothing.
struct LocalFeaturesHooks {
  // Dependency maps and other derived data of every feature (refresh).
  std::function<void(LocalFeatures&)> refresh_derived;
  // The closure tiers of the set from these seeds (recompute_closure).
  std::function<ClosureTiers(const LocalFeatures&, const std::vector<FeatureName>& seeds)>
      compute_closure;
  // Whether the dependency rules of the set's features read the types of features, which
  // type inference changes (a closure is computed again for a change of types only then);
  // an empty hook says they do.
  std::function<bool(const LocalFeatures&)> rules_read_types;
  // The layering of the set (prepare_query).
  std::function<ComputeFeaturesPerLayerOutput(LocalFeatures&)> compute_layers;
  // Type inference of the named features (infer_attributes).
  std::function<void(LocalFeatures&, const std::vector<FeatureName>& names,
                     bool follow_feature_literals)>
      infer_attributes;
  // Registry loads of named features (load_features).
  std::function<void(LocalFeatures&, const std::vector<FeatureName>& names)> load_features;
  // Registration of the set's user-defined functions and macros.
  std::function<void(LocalFeatures&)> load_functions;
  // The texts of a feature that name features by their names (the fields a walk's body reads
  // from STEP) written with the names `renames` maps to: a loaded feature whose unnamed
  // dependencies take names of their own reads them there too.
  std::function<void(Feature&, const OrderedMap<std::string>& renames)> rename_text_references;
  // The validations by name that a layer below the one filling them runs:
  // "validate_bind_keyset_params_are_constant" (the rewrites' check, run by the model's base
  // completion) and "validate_bind_target_features" (the actions' check, run by the
  // rewrites); `strict_mode` is passed to the ones that take it.
  std::map<std::string, std::function<void(LocalFeatures&, bool strict_mode)>, std::less<>>
      operations;
  // The structural checks before SQL generation (general_validation_issues).
  std::function<std::vector<std::string>(const LocalFeatures&)> validation_issues;
  // Named yes/no checks ("is_valid_for_query_writing", "is_valid_for_query_evaluation").
  std::map<std::string, std::function<bool(const LocalFeatures&)>, std::less<>> predicates;
  // The stage-preparation steps that compute_local_features_base runs, in this order.
  std::vector<std::pair<std::string, std::function<void(LocalFeatures&, shared::LanguageEnum)>>>
      base_steps;
};

// The process's hooks. Fill before requests run; reading them is not locked.
LocalFeaturesHooks& local_features_hooks();

// --- the feature set ------------------------------------------------------------------------

// A listing of the (name, feature) pairs of a closure: an immutable list, shared by the
// listings a feature set gives while its stored names and its closure stay as they are.
// Storing features during a walk over it leaves it as it is.
class ClosureListing {
 public:
  using Entry = OrderedMap<FeaturePtr>::Entry;
  explicit ClosureListing(std::shared_ptr<const std::vector<Entry>> entries) noexcept
      : entries_(std::move(entries)) {}
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_->begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_->end(); }
  std::size_t size() const noexcept { return entries_->size(); }
  bool empty() const noexcept { return entries_->empty(); }
  const Entry& operator[](std::size_t i) const { return (*entries_)[i]; }
  const std::vector<Entry>& entries() const noexcept { return *entries_; }
  operator const std::vector<Entry>&() const noexcept { return *entries_; }  // NOLINT

 private:
  std::shared_ptr<const std::vector<Entry>> entries_;
};

class LocalFeatures {
 public:
  using Entry = OrderedMap<FeaturePtr>::Entry;

  LocalFeatures() = default;
  // The features in the given order; a later entry of the same name wins.
  explicit LocalFeatures(std::vector<std::pair<FeatureName, Feature>> features);
  explicit LocalFeatures(OrderedMap<FeaturePtr> features);

  // A feature set is copied only on purpose, with clone().
  LocalFeatures(const LocalFeatures&) = delete;
  LocalFeatures& operator=(const LocalFeatures&) = delete;
  LocalFeatures(LocalFeatures&&) noexcept = default;
  LocalFeatures& operator=(LocalFeatures&&) noexcept = default;
  ~LocalFeatures() = default;

  // --- the map of features (the stored objects themselves, never copies)
  const OrderedMap<FeaturePtr>& features() const noexcept { return features_; }
  std::size_t size() const noexcept { return features_.size(); }
  bool empty() const noexcept { return features_.empty(); }
  // False when the set holds no feature.
  explicit operator bool() const noexcept { return !features_.empty(); }
  bool contains(std::string_view name) const noexcept { return features_.contains(name); }
  // The stored feature, or `fallback` (null by default) when absent.
  Feature* get(std::string_view name, Feature* fallback = nullptr) const noexcept;
  // The counter of which feature is stored under which name: while it keeps its value, a
  // name finds the same stored feature (the features themselves may be edited in place).
  std::uint64_t features_revision() const noexcept { return features_revision_; }
  // The stored feature; pycompat::KeyError when absent.
  Feature& at(std::string_view name) const;
  Feature& operator[](std::string_view name) const { return at(name); }
  // The shared handle of the stored feature, or null.
  FeaturePtr get_ptr(std::string_view name) const;
  // Stores a feature under the name: replaces one of that name in place, else appends.
  Feature& set(FeatureName name, Feature feature);
  Feature& set(FeatureName name, FeaturePtr feature);
  // Room for `n` features before the set's entries move.
  void reserve(std::size_t n) { features_.reserve(n); }
  // Removes and returns the feature (null when absent).
  FeaturePtr pop(std::string_view name);
  // Stores every feature of `other` (shared, not copied); a feature of `other` takes the
  // place of the one of the same name here.
  void update(const LocalFeatures& other);
  void update(const OrderedMap<FeaturePtr>& features);
  // The key under which the set holds the feature: the name itself, else the held name
  // with the same canonical form (standardize_identifier); none when absent.
  std::optional<FeatureName> _resolve_feature_dict_key(std::string_view name) const;

  // --- iteration
  std::vector<FeatureName> keys() const { return features_.keys(); }
  std::vector<FeaturePtr> values() const;
  // Every (name, feature) pair in the set's order (the set's own list).
  const std::vector<Entry>& iter_all() const noexcept { return features_.entries(); }
  const std::vector<Entry>& items() const noexcept { return features_.entries(); }
  // The pairs of the full and of the structural closure, in the set's order; storing
  // features during a walk does not disturb the listing walked. Without a closure every
  // feature belongs to both.
  ClosureListing iter_full_closure() const;
  ClosureListing iter_structural_closure() const;
  // The names to offer in a "not found" message: the set's names in order, without
  // generated unnamed ones.
  std::vector<FeatureName> available_features_named() const;

  // --- a new set holding the features of both (shared, not copied); on a name held by
  // both, `b`'s feature wins; settings are `a`'s
  friend LocalFeatures operator|(const LocalFeatures& a, const LocalFeatures& b);

  // --- copying
  // A deep copy: every feature, map and list copied; open for changes even when this set
  // is frozen.
  LocalFeatures clone() const;
  // A copy that holds the same feature objects: its maps, lists, settings and constants are
  // its own, the features are shared with this set (an edit of a stored feature shows in
  // both, a feature stored or removed in one does not). Open for changes even when this set
  // is frozen.
  LocalFeatures clone_sharing_features() const;

  // --- loading
  // Registry loads of the named features (hook; waits for the registry lookup).
  void load_features(const std::vector<FeatureName>& names);
  // Makes every unnamed dependency of the set's features reachable under its own name
  // (a deep copy of the definition, stored when the name is not held yet); nested unnamed
  // dependencies are loaded as well. `caller` names the caller for the log only.
  // `from`: the first place to read, when the caller knows that the features before it hold
  // no unnamed dependency left to load (a walk that loads one feature after another).
  void load_unnamed_features(std::string_view caller = {}, std::size_t from = 0);
  // Registers the set's user-defined functions and macros (hook; waits for the function
  // registry's UDF loader).
  void load_functions_in_local_function_registry();

  // --- compile-time constants
  void set_const_values(pycompat::Value const_values);
  // The declared name to value map (insertion order); an empty dictionary when none.
  const pycompat::Value& get_const_values() const noexcept { return const_values_; }
  const pycompat::Value& const_values() const noexcept { return const_values_; }
  // Whether the set declares any compile-time constant (most requests declare none).
  bool has_const_values() const noexcept {
    return const_values_.is_dict() && !const_values_.as_dict().empty();
  }

  // --- compilation target
  void set_compilation_target(shared::LanguageEnum language,
                              std::optional<shared::SqlEmitter> emitter = std::nullopt);
  std::optional<shared::LanguageEnum> get_language() const noexcept { return language_; }
  // The emitter; JINJA when none was set.
  shared::SqlEmitter get_emitter() const noexcept {
    return emitter_.value_or(shared::SqlEmitter::JINJA);
  }
  const std::optional<shared::SqlEmitter>& emitter() const noexcept { return emitter_; }
  bool is_sqlglot_emitter() const noexcept { return get_emitter() == shared::SqlEmitter::SQLGLOT; }

  // --- outputs and closure bookkeeping
  // While debugging, each call is recorded with the code that made it (`where`).
  void set_final_nodes(std::vector<FeatureName> final_nodes,
                       std::source_location where = std::source_location::current());
  const std::vector<FeatureName>& final_nodes() const noexcept { return names_of(final_nodes_); }
  void set_nodes_off_closure(std::vector<FeatureName> nodes_off_closure);
  const std::vector<FeatureName>& nodes_off_closure() const noexcept {
    return names_of(nodes_off_closure_);
  }
  // In nodes_off_closure, or unused in the closure.
  bool is_off_closure(std::string_view name) const;
  std::vector<FeatureName>& intermediary_nodes() noexcept { return intermediary_nodes_; }
  const std::vector<FeatureName>& intermediary_nodes() const noexcept {
    return intermediary_nodes_;
  }
  std::vector<FeatureName>& isolated_features() noexcept { return isolated_features_; }
  const std::vector<FeatureName>& isolated_features() const noexcept { return isolated_features_; }
  // The request's option texts ("transform_u", ...).
  std::vector<std::string>& options() noexcept { return options_; }
  const std::vector<std::string>& options() const noexcept { return options_; }
  bool& for_cross() noexcept { return for_cross_; }
  bool for_cross() const noexcept { return for_cross_; }
  // Formatting: the feature a name keeps its written form with.
  OrderedMap<FeaturePtr>& format_preserved_with() noexcept { return format_preserved_with_; }
  const OrderedMap<FeaturePtr>& format_preserved_with() const noexcept {
    return format_preserved_with_;
  }

  const FeatureDependencyList& additional_dependencies() const noexcept {
    return additional_dependencies_;
  }
  const FeatureDependencyList& get_additional_dependencies() const noexcept {
    return additional_dependencies_;
  }
  void set_additional_dependencies(FeatureDependencyList additional_dependencies);

  // The closure: adopted from the caller, or computed through the closure hook from the
  // current seeds (the closure's own, else final_nodes). Without the hook
  // recompute_closure leaves the closure as it is (waits for the closure module of the
  // dependency layer).
  void set_closure(ClosureTiers closure);
  const ClosureTiers* get_closure() const noexcept { return closure_.get(); }
  // The closure is a function of the stored features (their functions, types, parameters
  // but for the own types of identifiers, and unnamed dependencies), the seeds the set holds (in
  // any order), the additional dependencies, the constants and the language: a recomputation from
  // the same inputs keeps the closure it has. While debugging, each recomputation is recorded with
  // what triggered it (`where`).
  void recompute_closure(std::source_location where = std::source_location::current());
  // The structural lists the closure's walks asked (ClosureTiers::structural_lists), while the
  // set still holds what the closure was computed from as recompute_closure's memo compares it
  // (the inputs of the dependency rules); null otherwise.
  const ClosureTiers::StructuralLists* closure_structural_lists() const;
  // refresh(), then closure_structural_lists() as it answers right after. Where the refresh's
  // recomputation has just found the record of the closure's inputs to hold for the set, or
  // made it from the set, the record is not compared with the set a second time.
  const ClosureTiers::StructuralLists* refresh_and_structural_lists(
      std::source_location where = std::source_location::current());
  // Whether LUMORA_CHECK_CLOSURE_MEMO is set (and not "0"): every answer kept because the
  // closure's inputs did not change is then worked out again and the process stops where the
  // two differ (a check for the test suite).
  static bool closure_memo_checked();

  // --- freezing
  // No further change: every changing operation then raises ApplicationException
  // "LOCAL-FEATURES-FROZEN". The stored features themselves stay writable.
  void freeze() noexcept { frozen_ = true; }
  bool is_frozen() const noexcept { return frozen_; }

  // --- derived data
  // Brings derived data up to date (dependency maps through the refresh hook, which waits
  // for the dependency walks, then the closure when one is set); nothing while refreshing
  // is suppressed. `where` names the trigger of the closure recomputation it makes.
  void refresh(std::source_location where = std::source_location::current());
  // refresh(), then the closure recomputed unless that refresh just did: a refresh that is not
  // suppressed recomputes a closure the set holds, and nothing changes the set in between. The
  // second computation runs for a set without a closure, under a suppression, or when the
  // change records log each step (both then name `where`).
  void refresh_with_closure(std::source_location where = std::source_location::current());
  // What a recomputation leaves for keep_closure_record() in place of the record of its
  // inputs (the memo that answers a recomputation over the same inputs).
  class DeferredClosureRecord {
    friend class LocalFeatures;
    std::shared_ptr<const ClosureTiers> closure;
    std::uint64_t features_revision = 0;
    std::uint64_t settings_revision = 0;
    std::vector<FeatureName> seeds;
    bool walks_loaded = true;
  };
  // refresh_with_closure() for a caller that reads the closure before it knows whether it
  // changes the set again before the next recomputation: the record of the closure's inputs
  // is left in `deferred` rather than made, and keep_closure_record makes it, for a set
  // that still holds what the closure was computed from. Between the two the caller only
  // reads the set (its features are edited in place unseen by the set's counters).
  void refresh_with_closure(DeferredClosureRecord& deferred,
                            std::source_location where = std::source_location::current());
  void keep_closure_record(DeferredClosureRecord&& deferred);
  bool _is_refresh_suppressed() const noexcept { return suppress_refresh_ > 0; }
  // Suppresses refresh for the guard's lifetime (nested guards count).
  class RefreshSuppression {
   public:
    explicit RefreshSuppression(LocalFeatures& features) : features_(features) {
      ++features_.suppress_refresh_;
    }
    ~RefreshSuppression() { --features_.suppress_refresh_; }
    RefreshSuppression(const RefreshSuppression&) = delete;
    RefreshSuppression& operator=(const RefreshSuppression&) = delete;

   private:
    LocalFeatures& features_;
  };

  // One batch of changes to the set: while debugging, the changes made between its start
  // and finish() (features added, removed or given another function) are recorded as one
  // event of the debug artefact "feature_mutations" under `caller`. Nested batches fold
  // into the outermost one; a batch left by an exception records nothing. With debugging
  // off it only tests the flag.
  class ChangeBatch {
   public:
    ChangeBatch(LocalFeatures& features, std::string_view caller);
    ~ChangeBatch();
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;
    void finish();

   private:
    LocalFeatures& features_;
    bool counted_ = false;
    bool outermost_ = false;
    std::string caller_;
    std::vector<std::pair<FeatureName, std::string>> before_;
  };

  // Sets one statement property of a feature (KeyError when the feature is absent).
  void update_feature_property(std::string_view name, std::string_view property,
                               pycompat::Value value);

  // --- work of later layers (each calls the hook of its name; nothing until it is filled)
  // Type inference of the named features (waits for the inference framework).
  void infer_attributes(const std::vector<FeatureName>& names,
                        bool follow_feature_literals = false);
  // The features per computation layer (waits for the layering code); without it the
  // application error "LAYERING-NOT-AVAILABLE".
  ComputeFeaturesPerLayerOutput prepare_query();
  // The canonical base for the language: sets the target language, loads the unnamed
  // features, runs the stage-preparation steps (rewrites and expansions of the later
  // layers, each followed by a refresh), then refreshes and recomputes the closure. A
  // caller that sets the closure itself right after (`closure_follows`) gets the refresh
  // alone: a closure the set already holds is brought up to date, and none is computed
  // only to be replaced (while the change records log each step, it is computed as before).
  void compute_local_features_base(shared::LanguageEnum language, bool closure_follows = false);

  // Runs one rewrite of the set, `rewrite(*this)`, as one batch of changes recorded under
  // `name` (see ChangeBatch); a frozen set refuses it. The rewrites are the rewrite
  // layer's own functions, which it calls through this directly.
  template <class Rewrite>
  void run_rewrite(std::string_view name, Rewrite&& rewrite) {
    check_not_frozen();
    ChangeBatch batch(*this, name);
    rewrite(*this);
    batch.finish();
  }
  // Validations of the canonical base (wait for the static-check layer).
  void validate_bind_target_features() { run_operation("validate_bind_target_features"); }
  // Checks before SQL generation (wait for the query-creation checks): the issues found
  // (none without the hook) and whether the set may be written as a query or evaluated
  // (true without a registered check).
  std::vector<std::string> general_validation_issues() const;
  bool is_valid_for_query_writing() const { return check_predicate("is_valid_for_query_writing"); }
  bool is_valid_for_query_evaluation() const {
    return check_predicate("is_valid_for_query_evaluation");
  }
  // Runs the operation hook of that name (a validation that a layer below its filler
  // runs); one that nothing filled is the internal error "PIPELINE-STEP-NOT-SET" naming it.
  void run_operation(std::string_view operation, bool strict_mode = false);

  // The JSON form for debug artefacts: {"features": {name: feature dict, ...},
  // "final_nodes": [...], "language": name or None, "emitter": name or None}.
  pycompat::Value to_dict() const;

 private:
  void check_not_frozen() const;
  bool check_predicate(std::string_view name) const;
  // Everything but the features themselves and format_preserved_with (shared values).
  void copy_settings_from(const LocalFeatures& other);
  // For a copy of `source` that holds its names in the same places: the settings, a copy of
  // the constants, and the closure tiers by position made for `source` (with their listings
  // when `listings`, for a copy that holds the same handles).
  void copy_all_but_features_from(const LocalFeatures& source, bool listings);
  // Stores the closure, and its tiers by position when they were given for this set as it is.
  void store_closure(ClosureTiers closure);
  // Whether the set is known to hold every seed of its closure (from the tiers by position).
  bool all_closure_seeds_held() const;
  // recompute_closure and refresh, the record of the inputs left in `deferred` when given.
  // True when the set's record of the closure's inputs holds for the set as it is on return:
  // the recomputation found it to hold, or made it from the set.
  bool recompute_closure(std::source_location where, DeferredClosureRecord* deferred);
  bool refresh(std::source_location where, DeferredClosureRecord* deferred);
  // The structural lists of the closure for a set whose record of the closure's inputs is
  // known to hold (closure_structural_lists without the comparison).
  const ClosureTiers::StructuralLists* held_structural_lists() const;

  OrderedMap<FeaturePtr> features_;
  std::optional<shared::LanguageEnum> language_;
  std::optional<shared::SqlEmitter> emitter_;
  pycompat::Value const_values_ = pycompat::Value::dict();
  // The final nodes and the nodes off the closure are only ever replaced whole (their
  // setters) and read: the set's copies share the lists (null: none).
  using SharedNames = std::shared_ptr<const std::vector<FeatureName>>;
  static const std::vector<FeatureName>& names_of(const SharedNames& names) noexcept {
    static const std::vector<FeatureName> kNone;
    return names ? *names : kNone;
  }
  SharedNames final_nodes_;
  SharedNames nodes_off_closure_;
  std::vector<FeatureName> intermediary_nodes_;
  std::vector<FeatureName> isolated_features_;
  std::vector<std::string> options_;
  FeatureDependencyList additional_dependencies_;
  OrderedMap<FeaturePtr> format_preserved_with_;
  // Indexed once it is stored and never changed after: copies of the set share it.
  std::shared_ptr<const ClosureTiers> closure_;
  // What closure_ was computed from (recompute_closure); null when it was adopted.
  struct ClosureInputs;
  std::shared_ptr<const ClosureInputs> closure_inputs_;
  bool for_cross_ = false;
  bool frozen_ = false;
  int suppress_refresh_ = 0;
  // How deep recorded batches of changes are nested (debugging only): the outermost
  // batch records the changes of the nested ones.
  int mutation_batch_depth_ = 0;
  // The set's change counters, each a value no other state of any set has had (a new set
  // starts at a new one, so that a copy never shares its source's): features_revision_ moves
  // on every change of which feature is stored under which name where (set, pop, update),
  // settings_revision_ on every change of the additional dependencies or the language. The
  // closure listings below key their tiers by position on the first; the closure's memo
  // skips comparing what neither moved for. The features themselves are edited in place
  // through their handles, which no counter sees: the memo compares their contents.
  static std::uint64_t next_revision() noexcept;
  std::uint64_t features_revision_ = next_revision();
  std::uint64_t settings_revision_ = next_revision();
  // Moves whenever a stored name leaves its place (pop): a feature replaced under its name
  // or a name appended at the end leaves every earlier place holding the name it held.
  std::uint64_t names_revision_ = next_revision();
  // The closure tiers of each stored feature, by position, as the closure listings read
  // them: built for names_revision_ and the closure (held, so that no other closure is
  // made at its address), extended for names appended since, and taken again when either
  // moved.
  // The places of the stored names that quote a part (a name that may stand for another
  // text), found among the first `quoted_names_scanned_` places for names_revision_ as it
  // was `quoted_names_revision_`: extended for names appended since, taken again when a
  // name left its place. A lookup of a name under another quoting reads these alone.
  mutable std::uint64_t quoted_names_revision_ = 0;
  mutable std::size_t quoted_names_scanned_ = 0;
  mutable std::vector<std::size_t> quoted_names_;
  mutable std::uint64_t position_tiers_names_revision_ = 0;
  mutable std::shared_ptr<const ClosureTiers> position_tiers_closure_;
  mutable std::vector<std::uint8_t> position_tiers_;
  // The listings made from position_tiers_ (full closure, structural closure) for
  // features_revision_ as it was `listings_revision_`, kept until either moves: the rewrites
  // list an unchanged set many times over.
  mutable std::uint64_t listings_revision_ = 0;
  mutable std::array<std::shared_ptr<const std::vector<Entry>>, 2> listings_;
  ClosureListing closure_entries(std::uint8_t tiers) const;
};

}  // namespace lumora::datamodel
