#pragma once
// Type inference: gives every feature that a request reaches its output type, its
// signature text and its dialect restrictions.
//
// The driver visits the features in (layer, name) order. For each feature without a type
// it builds one `InferenceContext`, runs the call validators, asks the type rule that the
// function's record names (`inference_rule`, a key of `inference_handlers`, a table of
// function pointers) and, when the record names none or its rule answers nothing,
// matches the function's registered signatures. A rule answers nothing (the call takes
// the signatures' type) or the pair (output type, signature text) that the context's `r`
// makes. Errors in the query are user errors located at the offending argument or at
// the feature; faults of a rule or of a function's configuration are application errors.
//
// Nothing here keeps state between calls; the module tables are built once and only read.

#include <array>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/model/function_availability.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {
struct InferenceKnownLists;
// The union EXTENDs are typed over, which the EXTEND typing of the stage layer builds and
// keeps in the inference pass's scratch (its definition is that layer's).
struct ExtendUnionOverBase;
}  // namespace lumora::translator

namespace lumora::translator::inference {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;
using datamodel::TypePtr;

// The signature text of an answer: FUNCTION.custom.TYPE for a rule's answer,
// FUNCTION.T1.T2.OUT for a matched registered signature.
using Signature = std::string;
using RuleAnswer = std::pair<TypePtr, Signature>;
using RuleResult = std::optional<RuleAnswer>;

// --- the context -----------------------------------------------------------------------

// The function name of the feature being typed. Every rule tests it against literal
// names first; this comparison checks the length before the bytes, where the plain
// string comparison with a C string would compare bytes first.
struct FunctionName : std::string {
  using std::string::string;
  explicit FunctionName(std::string text) noexcept : std::string(std::move(text)) {}
  friend bool operator==(const FunctionName& a, const char* b) noexcept {
    const std::string_view literal(b);
    return a.size() == literal.size() &&
           std::char_traits<char>::compare(a.data(), literal.data(), literal.size()) == 0;
  }
};

// Function facts read from the registry, kept for one run of the driver so that each
// name is looked up once per request instead of once per use. Outside a run of the driver
// (or when the name is not registered) they are read from the registry directly.
datamodel::FunctionConfigPtr cached_function_config(std::string_view function);
// The same, none for an unknown name.
datamodel::FunctionConfigPtr find_cached_function_config(std::string_view function);
// One fact of a function as the cache hands it out: within a run of the driver a view of
// the run's kept fact, which stays in place until the run ends (a forgotten fact too);
// outside a run the fact itself, read afresh. It is neither copied nor moved, so the view
// of its own value cannot dangle; keep it in a named variable while the fact is read.
template <class T>
class FunctionFact {
 public:
  explicit FunctionFact(const T& kept) : fact_(&kept) {}
  explicit FunctionFact(T&& own) : own_(std::move(own)), fact_(&own_) {}
  FunctionFact(const FunctionFact&) = delete;
  FunctionFact& operator=(const FunctionFact&) = delete;
  const T& operator*() const { return *fact_; }
  const T* operator->() const { return fact_; }

 private:
  T own_;
  const T* fact_;
};
FunctionFact<std::vector<std::string>> cached_function_restrictions(std::string_view function);
// The signature keys of the function, in the registry's order; the registry's error for a
// function without signatures.
FunctionFact<std::vector<datamodel::SignatureKey>> cached_function_signatures(
    std::string_view function);
// Forgets the kept facts of the current run (after work that may register functions); the
// facts handed out before stay valid until the run ends.
void forget_cached_function_facts();

// The signature text InferenceContext::r made last for the contexts of one run of the driver,
// with what it was made from: the run's facts of the function (`function`, which no other
// function's facts share while the run lasts) and the answer's type, held so that its address
// stays its own. `unkept_function` and `unkept_type` are those of the last text r made and
// did not keep: a text is kept once two are made in a row for the same ones.
struct KeptRuleSignature {
  const void* function = nullptr;
  TypePtr type;
  std::string text;
  const void* unkept_function = nullptr;
  const datamodel::Type* unkept_type = nullptr;
};

class InferenceContext {
 public:
  // The function is copied into the context once, straight from the text given (a type
  // rule may rename the feature's function); the name is read where the caller holds it,
  // which stays in place while the context lives.
  InferenceContext(std::string_view feature_name, std::string_view function, Feature& feature,
                   LocalFeatures& local_features, shared::LanguageEnum language);
  ~InferenceContext();
  InferenceContext(const InferenceContext&) = delete;
  InferenceContext& operator=(const InferenceContext&) = delete;

  std::string_view feature_name;
  FunctionName function;
  Feature* feature;
  LocalFeatures* local_features;
  shared::LanguageEnum language;
  // Where r keeps its signature texts, and the run's facts of the function, which the driver
  // gives the contexts it types a feature with; none for other contexts.
  KeptRuleSignature* kept_signature = nullptr;
  const void* signature_function = nullptr;

  // The registry's configuration of the function (read once per context); the error of an
  // unknown name as the registry raises it.
  const datamodel::FunctionConfig& function_config() const {
    if (const datamodel::FunctionConfig* config = found_config()) return *config;
    missing_config();
  }
  // The function's category family is GROUP_BY, or WINDOW_FUNCTION (false when unknown).
  bool is_aggregate_function() const;
  bool is_window_function() const;
  // The registry's configuration of the function; null for an unknown name.
  const datamodel::FunctionConfig* found_config() const {
    return config_looked_up_ ? config_ : look_up_config();
  }
  // The record the caller found for the function as the first lookup of found_config would
  // find it (the running driver's facts of the function): found_config gives it from here on.
  void use_found_config(const datamodel::FunctionConfig* config) {
    config_ = config;
    config_looked_up_ = true;
  }

  // The rule's answer for an output type (see the checks in the implementation):
  // "FUNCTION-INFERENCE-MODE-CONFLICT" for a STATIC function, "OUTPUT-TYPE-NOT-TYPE" for
  // no type, "OUTPUT-TYPE-UNKNOWN", "TYPE-SERIALIZATION-ERROR".
  RuleAnswer r(const TypePtr& output_type) const;
  // The label of the feature being defined ("feature NAME", ...).
  std::string defining_feature_label() const;
  // Raises the located user error: at the parameter when one is named, else at the
  // feature; extensions "feature_name", "feature_label", then the caller's entries.
  [[noreturn]] void raise_user_exception(const std::string& code, const std::string& message,
                                         std::string_view param_name = {},
                                         const pycompat::Value& extensions = {}) const;
  // Appends a located warning to the response's warnings.
  void add_inference_warning(const std::string& code, const std::string& message,
                             std::string_view param_name = {}) const;
  // Refuses an integer parameter whose literal value is 0.
  void require_param_nonzero(std::string_view param_name, const std::string& error_code,
                             bool allow_empty = false) const;

  // Shorthands over the feature lookups for this feature. The context holds the feature
  // itself: a parameter is found in place, without a lookup by name (the lookup reports a
  // missing one).
  const ExprPtr& param(std::string_view param_name) const {
    if (const ExprPtr* e = feature->params.find(param_name)) return *e;
    missing_param(param_name);
  }
  TypePtr param_type(std::string_view param_name) const;
  // get_expr_type of one of the feature's argument expressions, worked out once per
  // context. The validators read the arguments' types before anything can change them, and
  // so does a rule that reads them before it types or changes anything itself; such a rule
  // shares them. The rules that compile or type other features first ask get_expr_type.
  // The type is held by the context until it ends.
  const TypePtr& arg_type(const ExprPtr& expr) const {
    for (std::size_t i = 0; i < arg_types_kept_; ++i) {
      if (arg_types_[i].kept.expr == expr) return arg_types_[i].kept.type;
    }
    return new_arg_type(expr);
  }
  // The feature of the set that an identifier argument named when arg_type read its type
  // (null when it read none, or for an argument not kept); for a rule that only reads.
  const Feature* arg_feature(const ExprPtr& expr) const;
  // The error callback of the unification helpers: raises at the feature.
  std::function<void(const std::string&, const std::string&)> raiser() const;

 private:
  // The record found_config found: the running driver's facts hold it until the run ends,
  // and a context made in a run ends before it; outside a run `own_config_` holds it.
  mutable const datamodel::FunctionConfig* config_ = nullptr;
  mutable datamodel::FunctionConfigPtr own_config_;
  mutable bool config_looked_up_ = false;
  // The argument types worked out, by expression: the first few, in place (most functions
  // have no more arguments); the others are worked out on each use. The expressions are
  // held here so that an address stays theirs.
  static constexpr std::size_t kKeptArgTypes = 4;
  struct KeptArgType {
    ExprPtr expr;
    TypePtr type;
    const Feature* named = nullptr;
  };
  // Only the first `arg_types_kept_` slots hold a record: a context is made for every
  // feature typed, and most keep two or fewer.
  union KeptArgSlot {
    KeptArgSlot() noexcept {}
    ~KeptArgSlot() {}
    KeptArgType kept;
  };
  mutable std::array<KeptArgSlot, kKeptArgTypes> arg_types_;
  mutable std::size_t arg_types_kept_ = 0;
  // The types of the arguments beyond those, worked out on each use, each held here so that
  // the one handed out stays while the caller reads it.
  mutable std::forward_list<TypePtr> more_arg_types_;

  // arg_type of an expression whose type is not kept yet: worked out, and kept while there is
  // room.
  [[gnu::noinline]] const TypePtr& new_arg_type(const ExprPtr& expr) const;
  // Reports the parameter the feature lacks, as the lookup by name does.
  [[noreturn, gnu::cold]] void missing_param(std::string_view param_name) const;
  // The first lookup of found_config.
  const datamodel::FunctionConfig* look_up_config() const;
  // The signature text of r's answer of `output_type` made afresh, kept where the driver keeps
  // them (see KeptRuleSignature).
  [[gnu::noinline]] std::string made_signature(const TypePtr& output_type) const;
  // Raises the registry's error for the function's unknown name.
  [[noreturn, gnu::cold]] void missing_config() const;
};

// The label of the feature being typed ("feature NAME", or "unnamed feature defined with"
// and its formula), worked out only where a message reads it. The label of an unnamed
// feature formats its whole expression, so working it out for every operator of a nested
// expression while typing it would cost the square of the expression's size.
class DefiningLabel {
 public:
  explicit DefiningLabel(const InferenceContext& ctx) : ctx_(&ctx) {}
  std::string str() const { return ctx_->defining_feature_label(); }
  operator std::string() const { return str(); }  // NOLINT(google-explicit-constructor)
  friend std::string operator+(std::string a, const DefiningLabel& b) { return a += b.str(); }
  friend std::string operator+(const char* a, const DefiningLabel& b) { return a + b.str(); }
  friend std::string operator+(const DefiningLabel& a, std::string_view b) {
    return a.str().append(b);
  }
  friend std::string operator+(const DefiningLabel& a, const char* b) { return a.str() + b; }

 private:
  const InferenceContext* ctx_;
};

// A source function with a fixed output type.
struct SourceFunction {
  std::string name;
  TypePtr output_type;
};

// --- lookups the rules use (over the request's feature set) -----------------------------

// The type of an expression: an identifier's feature type, a literal's own type
// (UNSPECIFIED for an untyped NULL), an array literal's elements widened into one array
// type (ARRAY<UNSPECIFIED> when empty); a name that cannot be resolved fails as the
// feature lookup does.
TypePtr get_expr_type(const ExprPtr& expr, const LocalFeatures& local_features);
// get_expr_type of a parameter of a feature.
TypePtr get_feature_param_type(std::string_view feature_name, std::string_view param_name,
                               const LocalFeatures& local_features);
// The type of the named feature.
TypePtr get_feature_type(std::string_view feature_name, const LocalFeatures& local_features);
// The expression is empty, an array literal, or names an ARRAY_CONSTRUCTOR feature.
bool expr_has_array_shape_or_empty(const ExprPtr& expr, const LocalFeatures& local_features);
// The text between quotes as messages write names: Python's repr of the text.
std::string quoted(std::string_view text);
// The type in the query language (the form messages and signature texts use).
std::string type_text(const TypePtr& type);

// --- tables --------------------------------------------------------------------------------

using TypeRule = RuleResult (*)(InferenceContext&);
struct NamedRule {
  std::string_view name;
  TypeRule rule;
};
// The 86 type rules, each under its id (the `inference_rule` of a function record).
std::span<const NamedRule> inference_handlers();
// The rule of that id; null for an id the table does not hold.
TypeRule find_inference_rule(std::string_view id);
// The source functions with a fixed output type, in table order.
std::span<const SourceFunction> source_functions();
const SourceFunction* find_source_function(std::string_view name);
// The registered scalar conversions of CAST, in table order.
std::span<const std::pair<shared::DataTypeEnum, shared::DataTypeEnum>> cast_valid_pairs();
bool is_cast_valid_pair(shared::DataTypeEnum source, shared::DataTypeEnum target);
// The variadic functions and the parameter holding their argument list.
std::optional<std::string_view> variadic_param_name(std::string_view function);
bool is_variadic_unify_types_function(std::string_view function);
bool is_annotation_exempt_function(std::string_view function);
bool is_annotation_passthrough_function(std::string_view function);
bool is_operator_stylistic_form(std::optional<shared::StylisticFormEnum> form);
// "EMPTY" and "UNSPECIFIED": INPUT types that cannot be bound yet.
bool is_input_type_not_yet_bindable(std::string_view type_name);
bool is_window_aggregate_function_for_predicate(std::string_view function);

// --- signature matching and aggregate output types ----------------------------------------

// The first registered signature whose parameters fit the argument types, as its text
// (FUNCTION.T1.T2.OUT, upper-cased); nothing when none fits. The number of arguments
// must equal the signature's number of parameters.
std::optional<Signature> match_signature(std::string_view function,
                                         std::span<const std::string> param_types,
                                         std::span<const datamodel::SignatureKey> signatures);
std::optional<Signature> match_signature(std::string_view function,
                                         std::span<const shared::DataTypeEnum> param_types,
                                         std::span<const datamodel::SignatureKey> signatures);
// VARCHAR fits an SQLSOURCE parameter; otherwise the names are equal.
bool equivalent_types(std::string_view pt, std::string_view it);
bool is_wildcard(std::string_view it);
using RaiseCodeMessage = std::function<void(const std::string&, const std::string&)>;
// The rules get_function_output_type knows, by the names the records give them.
std::span<const std::string_view> result_rules();
// The output type of an aggregate or window function from its main argument's type, by
// the result rule its record names; "FUNCTION-NOT-IMPLEMENTED" for a record naming none.
TypePtr get_function_output_type(std::string_view feature_name, std::string_view function,
                                 const TypePtr& expr_type, const RaiseCodeMessage& raise,
                                 const LocalFeatures& local_features);
std::string aggregate_function_from_window_function(std::string_view function);

// --- type-error messages -------------------------------------------------------------------

// Parameter name to inferred family, in position order.
using ParamFamilies = std::vector<std::pair<std::string, shared::DataTypeEnum>>;
std::string format_type_error_message(std::string_view function, std::string_view feature_name,
                                      const ParamFamilies& param_types,
                                      const Feature* feature = nullptr,
                                      const LocalFeatures* local_features = nullptr);
std::optional<std::string> find_first_mismatching_param(
    const ParamFamilies& param_types, std::span<const datamodel::SignatureKey> signatures);
std::string format_expected_from_doc_signatures(
    std::string_view function, const std::vector<datamodel::DocSignature>& doc_signatures);
std::string format_expected_from_signatures(std::string_view function,
                                            const datamodel::FunctionSignatures& signatures);

// --- validators ----------------------------------------------------------------------------

void validate_aggregate_params(std::string_view feature_name, const RaiseCodeMessage& raise,
                               const LocalFeatures& local_features);
// `raise_at` takes a code, a message and a parameter name (empty: the feature).
using RaiseAt =
    std::function<void(const std::string&, const std::string&, std::string_view param_name)>;
void validate_window_params(std::string_view feature_name, const RaiseAt& raise_at,
                            const LocalFeatures& local_features);
// Refuses a window call with fewer or more arguments than its function reads
// ("WINDOW-ARGUMENT-COUNT").
void validate_window_argument_count(std::string_view feature_name, std::string_view function,
                                    const RaiseAt& raise_at, const LocalFeatures& local_features);
// Refuses a window call's count, offset, frame offset or default whose type the
// function cannot take ("FUNCTION-NOT-INTEGER", "FUNCTION-NOT-NUMERIC",
// "WINDOW-DEFAULT-TYPE-MISMATCH").
void validate_window_argument_types(std::string_view feature_name, std::string_view function,
                                    const RaiseAt& raise_at, const LocalFeatures& local_features);
// Whether a type is an integer one, or no type at all (an untyped NULL).
bool integer_or_untyped(const TypePtr& type);
// Refuse a count that is not an integer (`what` names it: "offset") with
// "FUNCTION-NOT-INTEGER", or a value that is not a number (`what`: "a numeric quantile")
// with "FUNCTION-NOT-NUMERIC", located at `param`.
void refuse_non_integer(std::string_view feature_name, std::string_view function,
                        std::string_view what, const TypePtr& type, const RaiseAt& raise_at,
                        std::string_view param, const LocalFeatures& local_features);
void refuse_non_numeric(std::string_view feature_name, std::string_view function,
                        std::string_view what, const TypePtr& type, const RaiseAt& raise_at,
                        std::string_view param, const LocalFeatures& local_features);
// Refuse a constant outside what the function takes: a "quantile" outside 0 to 1
// ("FUNCTION-QUANTILE-OUT-OF-RANGE"), any other count or offset below `low` (or at it, when
// `low_included` is false) ("FUNCTION-COUNT-OUT-OF-RANGE"). A value that is no constant
// number passes: the database judges it.
void refuse_constant_out_of_range(std::string_view feature_name, std::string_view function,
                                  std::string_view what, const ExprPtr& value, double low,
                                  bool low_included, const RaiseAt& raise_at,
                                  std::string_view param, const LocalFeatures& local_features);
// The count of values a MIN, MAX, MIN_BY or MAX_BY call asks for (its num_values, or a window
// call's argument past the ones the function reads), or null where it asks for one value.
ExprPtr min_max_family_num_values(std::string_view feature_name, std::string_view function,
                                  const LocalFeatures& local_features);

void validate_evaluation_kinds(InferenceContext& ctx);
std::string compile_time_param_message(const InferenceContext& ctx, std::string_view position,
                                       const std::string& label);
void validate_variadic_param_types(InferenceContext& ctx);
void validate_pattern_list(InferenceContext& ctx);
void validate_in_list(InferenceContext& ctx);
void validate_like_escape(InferenceContext& ctx);
void validate_literal_arguments(InferenceContext& ctx);
void validate_annotations(InferenceContext& ctx);
void validate_function_availability(InferenceContext& ctx);
// A literal given where the databases take a 32-bit integer (ROUND's places, a bitstring
// shift count) lies within its range ("ROUND-DIGITS-OUT-OF-RANGE",
// "BITWISE-SHIFT-OUT-OF-RANGE").
void validate_int32_params(InferenceContext& ctx);
void validate_language_params(InferenceContext& ctx);
void dynamic_pre_validation(InferenceContext& ctx);
[[noreturn]] void raise_variadic_homogeneous_type_mismatch(const InferenceContext& ctx,
                                                           std::string_view sqlish_name,
                                                           std::span<const TypePtr> arg_types);
TypePtr unify_variadic_arg_types_or_operator_signature_unknown(
    const InferenceContext& ctx, std::string_view sqlish_name,
    std::span<const TypePtr> concrete_types);

// --- integer and decimal promotion ---------------------------------------------------------

// The integer value of an integer literal, or of a chain of VALUE features ending on one.
std::optional<std::int64_t> literal_int_from_expr(const ExprPtr& expr,
                                                  const LocalFeatures& local_features);
// The exact integer result of an integer call of constants: ADD, SUBTRACT, MULTIPLY,
// DIVIDE_TYPE and MODULO of x and y, UNARY_MINUS and ABS of x, POW of x to the power y. None
// for a zero divisor or a negative power; a power past 64 bits gives a value past them.
__extension__ std::optional<__int128> exact_integer_result(std::string_view function,
                                                           std::int64_t x, std::int64_t y = 0);
// The integer constant a call feature of the given type holds: a CAST (or x::T) of an integer
// constant to an integer type, a parenthesised constant, or one of the calls above over constants
// (integer literals, VALUE features and such calls in turn), within the bounds of the type. A few
// features are visited at most, so that a long chain of sums over a column costs little.
std::optional<std::int64_t> folded_int_call(const Feature& call, const TypePtr& type,
                                            const LocalFeatures& local_features);
// The integer constant an expression stands for: an integer literal, written or named
// (through aliases, brackets and VALUE features), or a call of constants as folded_int_call
// reads it; none for anything else, NULL included.
std::optional<std::int64_t> constant_int_from_expr(const ExprPtr& expr,
                                                   const LocalFeatures& local_features);
// The number a numeric constant stands for: a literal, written or named (through aliases,
// brackets and VALUE features), or a call of constants (brackets, casts of numbers and of
// texts such as 'NaN', signs, ABS and the four operations), computed in each call's type as
// DuckDB computes it; none for anything else, NULL included, and for a call DuckDB refuses
// (a division by zero, a text that is no number, a DECIMAL past its precision).
std::optional<double> constant_number_from_expr(const ExprPtr& expr,
                                                const LocalFeatures& local_features);
// Whether the typed division (DIVIDE_TYPE, TRY_DIVIDE_TYPE) of an integer or DECIMAL dividend
// by an integer or DECIMAL divisor, one of them a DECIMAL, is past the exact forms the SQL
// writes: these scale the operands by 10^e and 10^(the divisor's scale), e being one more
// than the dividend's scale for a DECIMAL dividend and 0 for an integer one, and the two
// powers together must stay within 18 digits. Other operand types answer false.
bool typed_division_too_wide(const TypePtr& dividend, const TypePtr& divisor);
std::pair<std::int64_t, std::int64_t> get_decimal_params_from_xxxint_type(const TypePtr& type);
std::pair<TypePtr, TypePtr> make_xxxint_compatible_with_xxxint_or_decimal_or_floating(
    const ExprPtr& expr1, const ExprPtr& expr2, const LocalFeatures& local_features);
// The same over the operands' types already read.
std::pair<TypePtr, TypePtr> make_xxxint_types_compatible_with_xxxint_or_decimal_or_floating(
    TypePtr t1, TypePtr t2);
std::array<TypePtr, 3> make_xxxint_compatible_with_xxxint_or_decimal_3(
    const ExprPtr& expr, const ExprPtr& lower, const ExprPtr& upper,
    const LocalFeatures& local_features);

// --- the driver ----------------------------------------------------------------------------

// Function availability and the empty-expression test live with the feature model; the
// names stay reachable here.
using model::is_empty_expr_universal;
using translator::raise_if_functions_unavailable;
// Types every feature that the names reach, in place; returns the same set. `known`, when
// given with literals not followed, holds direct-dependency lists the caller has asked of the
// rules already (see InferenceKnownLists); the walk reads those instead of asking again.
LocalFeatures& compute_local_features_with_inferred_attributes(
    const std::vector<datamodel::FeatureName>& feature_names, LocalFeatures& local_features,
    bool follow_feature_literals, const InferenceKnownLists* known = nullptr);
// (type, signature) of one feature, or (null, none) when it keeps the type it has.
std::pair<TypePtr, std::optional<Signature>> infer_feature_type_and_signature(
    std::string_view feature_name, LocalFeatures& local_features);
std::vector<std::string> infer_feature_restrictions(std::string_view feature_name,
                                                    LocalFeatures& local_features);
Feature& set_expr_types(std::string_view feature_name, LocalFeatures& local_features);

// Installs the driver as the feature set's inference hook (idempotent).
void install_inference_hook();

// --- work of layers not built yet ----------------------------------------------------------

// A nested compilation of a feature's inner query (EXTEND, RELATED, EXTRACT on an EXTEND
// base with an active ON, and the TRANSFORM family need one); filled by the request
// orchestrator. The hook answers the type the inner query gives, or null when this build
// cannot compile that kind of inner query yet; then, and while no hook is filled, the
// rule refuses with "NESTED-COMPILATION-NOT-AVAILABLE". Errors of the compilation pass
// through.
struct NestedCompileRequest {
  std::string feature_name;
  std::string function;
  // "extend", "extend_on", "related", "related_on", "transform" or "recurse".
  std::string purpose;
};
using NestedCompileHook = std::function<TypePtr(const NestedCompileRequest&, LocalFeatures&)>;
NestedCompileHook& nested_compile_hook();

// The first field of each upper-cased name (less the debug suffix) of one row type, and the
// type, which holds the field list the index was built of.
struct RowFieldIndex {
  TypePtr row_type;
  std::unordered_map<std::string, std::size_t> first;
};

// The scratch of the innermost running inference pass: what a nested typing builds once
// and reads again for the other features the same pass types over the same set (the
// union that EXTENDs are typed over, say). It lives until the pass ends; `features` is the
// set the pass types. Null outside a pass.
struct InferencePassScratch {
  const LocalFeatures* features = nullptr;
  // The union the pass's EXTENDs are typed over; null until the first is typed.
  std::shared_ptr<ExtendUnionOverBase> extend_union;
  // Per row type the pass reads fields of by name (keyed by the address of its field list,
  // whose type the entry holds): the index EXTRACT builds of a wide row. The map's entries
  // stay where they are while it grows.
  std::unordered_map<const std::vector<datamodel::RowField>*, RowFieldIndex> row_field_indexes;
};
InferencePassScratch* current_inference_pass_scratch();

// The TRANSFORM_L preparation (inner fields and explicit field lists), filled by the
// array-transform stage compilers. Until they are filled the parameters of a TRANSFORM_L
// feature stay as written.
struct TransformLHooks {
  std::function<LocalFeatures(std::string_view feature_name, LocalFeatures copy)> inner_fields;
  std::function<datamodel::Params(std::string_view feature_name, LocalFeatures& local_features)>
      explicit_fields;
};
TransformLHooks& transform_l_hooks();

}  // namespace lumora::translator::inference
