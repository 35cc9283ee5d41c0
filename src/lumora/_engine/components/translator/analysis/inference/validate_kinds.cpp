// Evaluation kinds: arguments that must be constant, array-shaped or a bare INPUT().

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"

namespace lumora::translator::inference {

using shared::EvaluationKindEnum;

namespace {

std::string dashed(std::string_view text, bool upper) {
  std::string out;
  for (char c : text) {
    if (c == '_') {
      out += '-';
    } else {
      out += (upper && c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
  }
  return out;
}

bool is_cast(std::string_view f) {
  return f == "CAST" || f == "CAST_PG" || f == "TRY_CAST" || f == "UNSAFE_CAST";
}

// The kind of the position without the dialect's overrides.
EvaluationKindEnum base_kind_of(const datamodel::FunctionConfig& config, std::size_t i) {
  const std::vector<EvaluationKindEnum> base = registry::get_function_evaluation_kind(config);
  return i < base.size() ? base[i] : EvaluationKindEnum::DYNAMIC_FULL;
}

}  // namespace

std::string compile_time_param_message(const InferenceContext& ctx, std::string_view position,
                                       const DefiningLabel& label) {
  const FunctionName& f = ctx.function;
  if (is_cast(f) && position == "as_type") {
    return "In CAST(), parameter 'as_type' must be a compile-time type when defining " + label +
           ". Use CAST(x AS BIGINT), or CONST + @eval_as_literal(...).";
  }
  if (f == "NULL" && position == "type") {
    return "In NULL(), parameter 'type' must be a compile-time type when defining " + label +
           ". Use NULL(BIGINT), or CONST + @eval_as_literal(...).";
  }
  if ((f == "IS_NULL" || f == "IS_NOT_NULL") && position == "type") {
    return "In " + f + "(), parameter 'type' must be a compile-time type when defining " + label +
           ". Use " + f + "(expr, TYPE 'BIGINT'), or omit the type argument.";
  }
  if (f == "INPUT" && position == "type") {
    return "In INPUT(), parameter 'type' must be a compile-time type when defining " + label +
           ". Use INPUT(BIGINT).";
  }
  if (f == "EXTRACT" && (position == "fields" || position == "as_fields")) {
    return "In EXTRACT(), parameter 'fields' must be a compile-time constant when defining " +
           label +
           ". Use a string literal or CONST + @eval_as_literal(...); for bracket syntax use "
           "@eval_as_text(...).";
  }
  return "In " + f + "(), parameter " + quoted(position) +
         " must be a compile-time constant when defining " + label +
         ". Use a literal or CONST + @eval_as_literal(...).";
}

namespace {
bool has_no_overrides(const datamodel::FunctionConfig& config) {
  return !config.evaluation_kind_overrides || config.evaluation_kind_overrides->empty();
}
}  // namespace

bool evaluation_kinds_checked(const datamodel::FunctionConfig* config) {
  // An unknown name is refused by the record's lookup.
  if (config == nullptr) return true;
  // Without dialect overrides every position keeps its own kind; when all of them are
  // DYNAMIC_FULL (or none is given) there is nothing to check.
  if (!has_no_overrides(*config)) return true;
  if (config->evaluation_kind) {
    for (EvaluationKindEnum k : *config->evaluation_kind) {
      if (k != EvaluationKindEnum::DYNAMIC_FULL) return true;
    }
  }
  return false;
}

void validate_evaluation_kinds(InferenceContext& ctx) {
  const datamodel::FunctionConfig& config = ctx.function_config();
  if (!evaluation_kinds_checked(&config)) return;
  const bool no_overrides = has_no_overrides(config);
  // The positions and kinds are read from the context's record (the registry's, looked up
  // once for the run) instead of three lookups of the function by name. The context holds
  // the record, so its own list of positions is read in place; the kinds without the
  // dialect's overrides only word a refusal, and are read there.
  static const std::vector<std::string> kNoPositions;
  const std::vector<std::string>& positions = config.positions ? *config.positions : kNoPositions;
  // Without dialect overrides the dialect's kinds are the record's own (given, for some is
  // not DYNAMIC_FULL), read in place; the registry works out the overridden ones.
  std::vector<EvaluationKindEnum> overridden;
  if (!no_overrides) overridden = registry::get_function_evaluation_kind(config, ctx.language);
  const std::vector<EvaluationKindEnum>& dialect =
      no_overrides ? *config.evaluation_kind : overridden;
  if (dialect.empty()) return;
  const DefiningLabel label(ctx);
  const LocalFeatures& lf = *ctx.local_features;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::string& p = positions[i];
    const EvaluationKindEnum kind =
        i < dialect.size() ? dialect[i] : EvaluationKindEnum::DYNAMIC_FULL;
    if (kind == EvaluationKindEnum::DYNAMIC_FULL) continue;
    const ExprPtr& a = ctx.param(p);
    switch (kind) {
      case EvaluationKindEnum::DYNAMIC_ARRAY:
        if (!expr_has_array_shape_or_empty(a, lf)) {
          ctx.raise_user_exception("EVALUATION-KIND-NOT-DYNAMIC-ARRAY",
                                   "In " + ctx.function + "(), parameter " + quoted(p) +
                                       " must be shaped as a static array when defining " + label +
                                       ".",
                                   p);
        }
        break;
      case EvaluationKindEnum::COMPILE_TIME:
      case EvaluationKindEnum::LITERAL:
        if (a->is_empty() || expr_is_compile_time_constant(a, lf)) break;
        if (kind == EvaluationKindEnum::COMPILE_TIME &&
            base_kind_of(config, i) == EvaluationKindEnum::DYNAMIC_FULL) {
          ctx.raise_user_exception(
              dashed(ctx.function, false) + "-" + dashed(p, true) + "-NOT-SUPPORTED-DYNAMIC",
              "In " + ctx.function + "(), parameter " + quoted(p) + " cannot be dynamic on " +
                  std::string(shared::enum_name(ctx.language)) + " when defining " + label +
                  ". Use a literal or CONST + @eval_as_literal(...).",
              p);
        }
        ctx.raise_user_exception("EVALUATION-KIND-NOT-COMPILE-TIME",
                                 compile_time_param_message(ctx, p, label), p);
      case EvaluationKindEnum::DYNAMIC_DIRECT_INPUT:
        if (!expr_is_direct_input(a, lf)) {
          ctx.raise_user_exception("EVALUATION-KIND-NOT-DIRECT-INPUT",
                                   "In " + ctx.function + "(), parameter " + quoted(p) +
                                       " must be a bare INPUT() when defining " + label + ".",
                                   p);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace lumora::translator::inference
