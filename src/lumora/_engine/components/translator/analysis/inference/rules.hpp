#pragma once
// The type rules of the rule table, one declaration each; the rules live one family
// per file under rules/.

#include "lumora/_engine/components/translator/analysis/inference.hpp"

namespace lumora::translator::inference {

// The feature an identifier names: the set's own one, else the registry store's; a name
// found in neither is reported.
const Feature& identified_feature(const datamodel::Expr& identifier,
                                  const LocalFeatures& local_features);

// get_expr_type, also giving the feature of the set whose type an identifier read (left
// as it is when none was read).
TypePtr get_expr_type(const ExprPtr& expr, const LocalFeatures& local_features,
                      const Feature*& named);

// The signature match_signature answers with, without its text; null when none fits.
const datamodel::SignatureKey* find_fitting_signature(
    std::span<const shared::DataTypeEnum> param_types,
    std::span<const datamodel::SignatureKey> signatures);

// A fact of the running driver kept per function (worked out afresh outside a run): the
// type rule of the record's id.
TypeRule cached_inference_rule(const InferenceContext& ctx, const std::string& id);
// find_cached_function_config of the context's function, as the running driver's facts hold
// it until the run ends; outside a run it is looked up into `own`, which holds it.
const datamodel::FunctionConfig* find_cached_function_config(const InferenceContext& ctx,
                                                             datamodel::FunctionConfigPtr& own);
// The type's text in the query language; outside a run it is made into `own`. The texts of
// the last scalar types, rows, arrays and indexes are kept for the thread; the text handed
// out stays until the next call.
const std::string& cached_type_text(const TypePtr& type, std::string& own);

// Whether a call validator can refuse a call of the function, with its registry record
// (`config`, null for an unknown name) and in the language: one that cannot returns at
// once. Each validator asks its own first; the answers read the function's name, its record
// and the fixed tables alone, so the driver keeps them with the function's facts.
bool evaluation_kinds_checked(const datamodel::FunctionConfig* config);
bool variadic_param_types_checked(std::string_view function);
bool pattern_list_checked(std::string_view function);
bool in_list_checked(std::string_view function);
bool like_escape_checked(std::string_view function);
bool literal_arguments_checked(std::string_view function);
bool function_availability_checked(std::string_view function);
bool int32_params_checked(const datamodel::FunctionConfig* config);
bool language_params_checked(std::string_view function, shared::LanguageEnum language);
bool dynamic_pre_validation_checked(const datamodel::FunctionConfig* config);
// Whether validate_annotations reads the arguments of the context's function (a known one);
// validate_argument_annotations is the reading, which the driver runs where this holds.
bool annotations_checked(const InferenceContext& ctx);
void validate_argument_annotations(InferenceContext& ctx);

// The wider of two floating types, as get_xxxfloat_type_from_xxxfloat_types gives it.
TypePtr wider_float(const TypePtr& a, const TypePtr& b);

// Each position of the context's function to the family of its argument's type.
ParamFamilies param_families(const InferenceContext& ctx);

// The type and signature of a call of `function` that the first of `signatures` the
// arguments' `families` fit gives. None fits: FUNCTION-SIGNATURE-UNKNOWN_2 at the argument of
// the first parameter that no signature takes, read as the call's parameter of that name or,
// `positional`, of its position (position_0, ...). A row, or an array of elements of no known
// type, which a signature's family does not state whole, is refused.
RuleAnswer type_by_signatures(InferenceContext& ctx, const std::string& function,
                              const ParamFamilies& families,
                              std::span<const datamodel::SignatureKey> signatures, bool positional);

// Refuses a built row whose field names repeat: `code`, and the message rendered from
// `message_template` with the label and the repeated names, sorted, joined by ", ".
void refuse_duplicated_field_names(const InferenceContext& ctx,
                                   const std::vector<datamodel::RowField>& fields,
                                   const std::string& label, const std::string& code,
                                   const std::string& message_template);

}  // namespace lumora::translator::inference

namespace lumora::translator::inference::rules {

// Refuses an argument whose type is a known scalar, where every form of the function reads an
// array (DuckDB refuses the SQL: flatten(INTEGER[]), list_histogram(INTEGER)), with the
// function's signature refusal at the argument. A NULL of no type is left as it is.
void require_array_argument(InferenceContext& ctx, const TypePtr& t, std::string_view position);

// The literal an operand holds: the operand itself, or the end of a chain of VALUE features
// the request names (WITH c := 1.5e0); null for any other operand.
const datamodel::Expr* literal_operand(const InferenceContext& ctx, const ExprPtr& e);

// clang-format off
#define LUMORA_INFERENCE_RULES(X) \
  X(_infer_source_functions) \
  X(_infer_external_sql_view) \
  X(_infer_external_columns) \
  X(_infer_source_jdbc) \
  X(_infer_external_http) \
  X(_infer_external_extract_input) \
  X(_infer_eval_const) \
  X(_infer_parenthesized) \
  X(_infer_empty) \
  X(_infer_null) \
  X(_infer_json_parse_as) \
  X(_infer_value) \
  X(_infer_alias) \
  X(_infer_sequence) \
  X(_infer_boolean) \
  X(_infer_named_after_function) \
  X(_infer_variant) \
  X(_infer_varchar) \
  X(_infer_version) \
  X(_infer_last_day_of) \
  X(_infer_first_day_of) \
  X(_infer_days_in) \
  X(_infer_date_sequence) \
  X(_infer_case_when) \
  X(_infer_if) \
  X(_infer_coalesce) \
  X(_infer_format) \
  X(_infer_nullif) \
  X(_infer_cast) \
  X(_infer_binary_comparison) \
  X(_infer_between) \
  X(_infer_null_test) \
  X(_infer_distinctness) \
  X(_infer_greatest) \
  X(_infer_least) \
  X(_infer_clamp) \
  X(_infer_compare_chain) \
  X(_infer_in_list) \
  X(_infer_index_unique) \
  X(_infer_index_multi) \
  X(_infer_element_at_key) \
  X(_infer_elements_at_key) \
  X(_infer_element_at_pos) \
  X(_infer_elements_at_pos) \
  X(_infer_slice) \
  X(_infer_slice_end) \
  X(_infer_unwrap_flatten) \
  X(_infer_merge_functions) \
  X(_infer_carry) \
  X(_infer_utc_to_local) \
  X(_infer_local_to_utc) \
  X(_infer_make_from_row_parts) \
  X(_infer_scd_at_time) \
  X(_infer_accumulation_at_time) \
  X(_infer_extract) \
  X(_infer_extend) \
  X(_infer_potential_macro_or_udf) \
  X(_infer_transforms) \
  X(_infer_aggregate_row) \
  X(_infer_aggregate) \
  X(_infer_window) \
  X(_infer_related_extend) \
  X(_infer_related) \
  X(_infer_external_with_bindings) \
  X(_infer_constructors) \
  X(_infer_zip) \
  X(_infer_array_concat) \
  X(_infer_array_histogram) \
  X(_infer_array_enumerate) \
  X(_infer_array_enumerate_flatten) \
  X(_infer_array_rotate) \
  X(_infer_combinations) \
  X(_infer_ngrams) \
  X(_infer_array_distinct) \
  X(_infer_array_reorder) \
  X(_infer_array_remove) \
  X(_infer_array_set_operation) \
  X(_infer_repeat) \
  X(_infer_array_extremum) \
  X(_infer_array_sum) \
  X(_infer_contains) \
  X(_infer_array_position) \
  X(_infer_array_pair_search) \
  X(_infer_to_base) \
  X(_infer_keyset) \
  X(_infer_keyset_group) \
  X(_infer_bind) \
  X(_infer_round) \
  X(_infer_unary) \
  X(_infer_arithmetic)
// clang-format on

// The bound INPUT features of a BIND_VALUES binder against the type of the values it binds
// ("BOUND-FEATURE-WRONG-TYPE" and the array checks of its type rule), for the table-binding
// rewrite, which replaces the inputs before the set is typed again.
void check_bind_values_bound_types(std::string_view binder_name, Feature& binder,
                                   LocalFeatures& local_features);

// The type of the feature `name` once what typing it needs is loaded: the unnamed features
// stored with a persisted macro when the set does not hold it, and when it is untyped the
// persisted features it reads, which the set may not hold either.
TypePtr load_for_typing(const std::string& name, LocalFeatures& lf);

// The type of the single value field of a slowly-changing history (the fields other than
// time_create, time_update and time_delete); "SCD-TYPE-EXPECTED", "SCD-NO-FIELDS" or
// "SCD-TOO-MANY-FIELDS" otherwise. No rule of the chain calls it.
TypePtr _get_scd_type(const TypePtr& base_type, InferenceContext& ctx);

#define LUMORA_DECLARE_RULE(name) RuleResult name(InferenceContext& ctx);
LUMORA_INFERENCE_RULES(LUMORA_DECLARE_RULE)
#undef LUMORA_DECLARE_RULE

}  // namespace lumora::translator::inference::rules
