// AGGREGATE (a row of several features), and every aggregate and window function.

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::inference::rules {

namespace {

RuleAnswer aggregate_row(InferenceContext& ctx) {
  LocalFeatures& lf = *ctx.local_features;
  std::vector<datamodel::RowField> fields;
  for (const ExprPtr& e : ctx.param("features")->get_inner_exprs(&lf)) {
    const std::optional<std::string> name = e->get_value_feature_name();
    const std::string field = name.value_or(e->get_value_str());
    TypePtr type = get_feature_type(field, lf);
    // A member copied while it was untyped (its typing failed where the set was typed
    // before the selection, as SUM(NULL) does) is typed here, so that its own error is met.
    if (type->is_unknown() && lf.contains(field)) {
      compute_local_features_with_inferred_attributes({field}, lf, false);
      type = get_feature_type(field, lf);
    }
    fields.emplace_back(field, std::move(type));
  }
  if (fields.size() < 2) {
    std::string types;
    for (const datamodel::RowField& f : fields) types += type_text(f.field_type);
    throw shared::ApplicationException(
        "AGGREGATE-SHOULD-HAVE-AT-LEAST-TWO-FEATURES",
        "AGGREGATE() should have at least two features, not one " + types + ".");
  }
  return ctx.r(datamodel::make_row(std::move(fields)));
}

}  // namespace

RuleResult _infer_aggregate_row(InferenceContext& ctx) { return aggregate_row(ctx); }

// An aggregate function (of the GROUP_BY category family); a record of another category
// is typed by its signatures.
RuleResult _infer_aggregate(InferenceContext& ctx) {
  if (!ctx.is_aggregate_function()) return std::nullopt;
  const LocalFeatures& lf = *ctx.local_features;
  const RaiseCodeMessage raise = ctx.raiser();
  validate_aggregate_params(ctx.feature_name, raise, lf);
  // The result is typed by the first argument (expr_y of the two-argument statistics); the
  // context's record names it in place.
  std::string_view input = "expr";
  if (const std::optional<std::vector<std::string>>& positions = ctx.function_config().positions;
      positions && !positions->empty()) {
    input = positions->front();
  }
  return ctx.r(
      get_function_output_type(ctx.feature_name, ctx.function, ctx.param_type(input), raise, lf));
}

// A window function (of the WINDOW_FUNCTION category family); a record of another category
// is typed by its signatures.
RuleResult _infer_window(InferenceContext& ctx) {
  if (!ctx.is_window_function()) return std::nullopt;
  const LocalFeatures& lf = *ctx.local_features;
  const RaiseCodeMessage raise = ctx.raiser();
  const RaiseAt raise_at = [&ctx](const std::string& code, const std::string& message,
                                  std::string_view param) {
    ctx.raise_user_exception(code, message, param);
  };
  validate_window_params(ctx.feature_name, raise_at, lf);
  const ExprPtr& expressions = ctx.param("expressions");
  TypePtr input;
  if (expressions->is_array() && !expressions->get_inner_exprs(&lf).empty()) {
    input = get_expr_type(expressions->get_inner_exprs(&lf).front(), lf);
  }
  TypePtr out = get_function_output_type(ctx.feature_name, ctx.function, input, raise, lf);
  validate_window_argument_count(ctx.feature_name, ctx.function, raise_at, lf);
  validate_window_argument_types(ctx.feature_name, ctx.function, raise_at, lf);
  return ctx.r(std::move(out));
}

}  // namespace lumora::translator::inference::rules
