// CASE, IF, COALESCE and NULLIF: the unified type of their branches.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"

namespace lumora::translator::inference::rules {

namespace {

// Computes the result type of conditional expressions by collecting the types of the possible
// results and unifying them. The CASE and IF rules first check the shape of the call, then add the
// optional ELSE value only when it is present. COALESCE drops untyped values before unifying,
// while NULLIF unifies its two operands and records on the feature whether the first one was
// widened. This helper keeps the order of the expressions, so a type's index is that of its
// expression.
std::vector<TypePtr> types_of(const std::vector<ExprPtr>& exprs, const LocalFeatures& lf) {
  std::vector<TypePtr> out;
  out.reserve(exprs.size());
  for (const ExprPtr& e : exprs) out.push_back(get_expr_type(e, lf));
  return out;
}

// Validates the CASE form that compares one base with a list of values. `then_count` must be the
// number of THEN branches alone, taken before any ELSE value is appended.
void check_case_when_value(InferenceContext& ctx, const DefiningLabel& label,
                           const ExprPtr& then_expr, std::size_t then_count) {
  const LocalFeatures& lf = *ctx.local_features;
  const ExprPtr& base_expr = ctx.param("when_base");
  const ExprPtr& values = ctx.param("values_to_match");
  const std::vector<ExprPtr>& value_items = values->get_inner_exprs(&lf);
  // Has to come first, because `front()` below is undefined on an empty list.
  if (value_items.empty()) {
    ctx.raise_user_exception(
        "CASE-WHEN-VALUE-VALUES-TO-MATCH-EMPTY",
        "CASE_WHEN_VALUE() values_to_match must not be empty when defining " + label + ".");
  }
  const TypePtr base = get_expr_type(base_expr, lf);
  const TypePtr first = get_expr_type(value_items.front(), lf);
  // Only the first value is compared with the base, and by strict type equality, so an INT base
  // with a BIGINT first value is refused. The later values are not compared with the base here.
  if (!datamodel::types_equal(base, first)) {
    ctx.raise_user_exception("CASE-WHEN-VALUE-WHEN-BASE-VALUES-TO-MATCH-TYPE-MISMATCH",
                             "CASE_WHEN_VALUE() when_base and the first values_to_match entry must "
                             "have the same type when defining " +
                                 label + "; got " + type_text(base) + " and " + type_text(first) +
                                 ".");
  }
  const TypePtr values_type = get_expr_type(values, lf);
  if (!values_type->is_array()) {
    ctx.raise_user_exception("CASE-WHEN-VALUE-VALUES-TO-MATCH-NOT-ARRAY",
                             "CASE_WHEN_VALUE() values_to_match must be an ARRAY when defining " +
                                 label + "; got " + type_text(values_type) + ".");
  }
  const TypePtr then_type = get_expr_type(then_expr, lf);
  if (!then_type->is_array()) {
    ctx.raise_user_exception("CASE-WHEN-VALUE-THEN-NOT-ARRAY",
                             "CASE_WHEN_VALUE() then must be an ARRAY when defining " + label +
                                 "; got " + type_text(then_type) + ".");
  }
  // Values and branches pair up by index, so three values with two THEN branches are refused.
  if (value_items.size() != then_count) {
    ctx.raise_user_exception(
        "CASE-WHEN-VALUE-VALUES-TO-MATCH-THEN-LENGTH-MISMATCH",
        "CASE_WHEN_VALUE() values_to_match and then must have the same length when defining " +
            label + " (got " + std::to_string(value_items.size()) + " values vs " +
            std::to_string(then_count) + " then branches).");
  }
}

}  // namespace

RuleResult _infer_case_when(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const ExprPtr& then_expr = ctx.param("then");
  const ExprPtr& else_expr = ctx.param("else");
  // A copy, not a reference, because the ELSE value may be appended below and the expression's own
  // list must stay unchanged.
  std::vector<ExprPtr> branches = then_expr->get_inner_exprs(&lf);
  // Both forms of CASE share this rule; any function name other than CASE_WHEN is checked as the
  // form with a base value.
  if (ctx.function == "CASE_WHEN") {
    const std::size_t whens = ctx.param("when")->get_inner_exprs(&lf).size();
    if (whens != branches.size()) {
      ctx.raise_user_exception("CASE-WHEN-WHEN-THEN-LENGTH-MISMATCH",
                               "CASE_WHEN() when and then must have the same number of branches "
                               "when defining " +
                                   label + " (got " + std::to_string(whens) + " when vs " +
                                   std::to_string(branches.size()) + " then).");
    }
  } else {
    check_case_when_value(ctx, label, then_expr, branches.size());
  }
  // Appended only after the length checks: two WHEN, two THEN and an ELSE compare 2 with 2, and
  // then three types are unified. Appending earlier would make that call fail. An absent ELSE
  // contributes no type.
  if (!is_empty_expr_universal(else_expr, lf)) branches.push_back(else_expr);
  // Reached with nothing when a CASE_WHEN has empty lists of equal length and no ELSE, since 0
  // equals 0 above. Unification therefore gets at least one type.
  if (branches.empty()) {
    ctx.raise_user_exception(
        "CASE-WHEN-NO-BRANCHES",
        "CASE WHEN needs at least one THEN or ELSE value when defining " + label + ".");
  }
  const std::vector<TypePtr> types = types_of(branches, lf);
  // The message is passed as a callable, so its text need not be put together before the call. It
  // captures `label` by reference, which outlives the call.
  return ctx.r(datamodel::unify_types(
      types, "CASE-WHEN-MIXED-TYPES",
      [&label] {
        return "CASE WHEN branches must all have the same type "
               "when defining " +
               label;
      },
      ctx.raiser()));
}

RuleResult _infer_if(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const ExprPtr& condition = ctx.param("condition");
  const ExprPtr& true_value = ctx.param("true_value");
  const ExprPtr& false_value = ctx.param("false_value");
  const TypePtr ct = get_expr_type(condition, lf);
  // The condition is checked on its own and takes no part in the unification below.
  if (!ct->is_boolean()) {
    ctx.raise_user_exception(
        "IF-CONDITION-NOT-BOOLEAN",
        "IF() condition must be BOOLEAN when defining " + label + "; got " + type_text(ct) + ".");
  }
  std::vector<ExprPtr> branches = {true_value};
  // With no false value the list holds one type, and the result is unified from `true_value`
  // alone.
  if (!is_empty_expr_universal(false_value, lf)) branches.push_back(false_value);
  const std::vector<TypePtr> types = types_of(branches, lf);
  return ctx.r(datamodel::unify_types(
      types, "IF-MIXED-TYPES",
      [&label] {
        return "IF() true_value and false_value must have the same type when defining " + label;
      },
      ctx.raiser()));
}

// Unlike GREATEST and LEAST there is no minimum number of values: one is accepted, and an empty
// list ends as UNSPECIFIED.
RuleResult _infer_coalesce(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  std::vector<TypePtr> known;
  for (const TypePtr& t : types_of(ctx.param("values")->get_inner_exprs(&lf), lf)) {
    // An untyped value such as NULL has no say in the result, so COALESCE(NULL, x) is typed from x
    // alone.
    if (!t->is_unspecified()) known.push_back(t);
  }
  if (known.empty()) return ctx.r(datamodel::make_scalar("UNSPECIFIED"));
  return ctx.r(unify_variadic_arg_types_or_operator_signature_unknown(ctx, "COALESCE", known));
}

RuleResult _infer_nullif(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const std::vector<TypePtr> types = {get_expr_type(ctx.param("expr"), lf),
                                      get_expr_type(ctx.param("value"), lf)};
  // Cleared before anything can return or raise, so that a value left on the feature from before
  // does not survive the early exit below.
  ctx.feature->widens_first_operand = false;
  // Only a pair that is untyped on both sides stops here; with one known type, both still go
  // through unification.
  if (types[0]->is_unspecified() && types[1]->is_unspecified()) {
    return ctx.r(datamodel::make_scalar("UNSPECIFIED"));
  }
  TypePtr out = datamodel::unify_types(
      types, "NULLIF-MIXED-TYPES", "NULLIF() expr and value must have the same type", ctx.raiser());
  // The databases give NULLIF the type of its first argument: an INT beside a BIGINT value
  // is cast to the unified type, which the answer reports.
  ctx.feature->widens_first_operand = !(*out == *types[0]);
  // The move comes last because the flag above is computed from `*out`, which is no longer
  // available once the pointer has been moved away.
  return ctx.r(std::move(out));
}

}  // namespace lumora::translator::inference::rules
