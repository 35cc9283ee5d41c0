// Calls of macros and user-defined functions.

#include <algorithm>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::inference::rules {

TypePtr load_for_typing(const std::string& name, LocalFeatures& lf) {
  if (!lf.contains(name)) lf.load_unnamed_features();
  TypePtr type = get_feature_type(name, lf);
  if (type->is_unknown() && lf.contains(name)) {
    get_upstream_dependencies({name}, lf, nullptr, false);
    lf.load_unnamed_features();
  }
  return type;
}

namespace {

// The type of a macro's input or base. Neither is a structural dependency of the call (a
// persisted call is typed as it is, not expanded), so the layering may reach the call
// before a feature of the set that it names is typed: that one is typed first. A persisted
// macro's base may be one of the unnamed features stored with it and may read persisted
// features that the set does not hold (its batch names only the macro and the arguments):
// they are loaded before it is typed.
TypePtr typed_first(const std::string& name, LocalFeatures& lf) {
  TypePtr type = load_for_typing(name, lf);
  if (type->is_unknown() && lf.contains(name)) {
    compute_local_features_with_inferred_attributes({name}, lf, false);
    type = get_feature_type(name, lf);
  }
  return type;
}

// The type of a call of the UDF `callee` that is typed as written (a persisted call, or one
// in a batch that persists it), as a call the request's function registry knows is typed: the
// definition joins that registry, the number of arguments is the UDF's, and its signatures are
// matched with the arguments' type families.
RuleResult udf_call_type(InferenceContext& ctx, const std::string& callee, LocalFeatures& lf) {
  if (datamodel::find_function_record(callee) == nullptr)
    datamodel::get_local_function_registry()->add_function_from_udf_feature(callee, lf);
  const std::vector<std::string> positions =
      registry::get_function_positions(callee).value_or(std::vector<std::string>{});
  ParamFamilies families;
  for (const auto& [name, expr] : ctx.feature->params) {
    if (name.starts_with("position_")) families.emplace_back(name, shared::DataTypeEnum{});
  }
  if (families.size() != positions.size()) {
    throw shared::invalid_argument_count(
        callee, static_cast<long long>(positions.size()), static_cast<long long>(families.size()),
        datamodel::locations_to_value(datamodel::feature_name_to_location(ctx.feature_name, &lf)),
        ctx.feature_name);
  }
  for (std::size_t i = 0; i < positions.size(); ++i)
    families[i] = {positions[i], ctx.param_type("position_" + std::to_string(i))->get_family()};
  // Matched as a call the function registry knows is (type_by_signatures), which refuses a
  // result its signature does not state whole.
  const std::vector<datamodel::SignatureKey> signatures = registry::get_function_signatures(callee);
  return ctx.r(type_by_signatures(ctx, callee, families, signatures, true).first);
}

}  // namespace

RuleResult _infer_potential_macro_or_udf(InferenceContext& ctx) {
  LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  // Typing the macro's base first types what it reads: a call met again on the way
  // (B := F(A) * 3 with F := MACRO(B USING A)) is read by its own macro, and is refused as
  // the query's compilation refuses it, instead of never ending.
  thread_local std::vector<std::string> typing;
  if (std::find(typing.begin(), typing.end(), ctx.feature_name) != typing.end()) {
    ctx.raise_user_exception("FEATURE-SELF-REFERENCE",
                             "A feature cannot reference itself when defining " + label.str() +
                                 ": the MACRO reads the call itself through its base.");
  }
  typing.emplace_back(ctx.feature_name);
  struct Pop {
    std::vector<std::string>& names;
    ~Pop() { names.pop_back(); }
  } pop{typing};
  const std::string callee = ctx.param("function")->get_value_identifier();
  if (model::get_feature_function(callee, lf) == "UDF") return udf_call_type(ctx, callee, lf);
  const std::vector<ExprPtr>& inputs =
      model::get_feature_param(callee, "inputs", lf)->get_inner_exprs(&lf);
  std::int64_t actual = 0;
  for (const auto& [name, expr] : ctx.feature->params) {
    if (name.starts_with("position_")) ++actual;
  }
  const auto expected = static_cast<std::int64_t>(inputs.size());
  if (actual != expected) {
    ctx.raise_user_exception(
        "MACRO-ARITY-MISMATCH",
        rewrites::macro_arity_message(quoted(callee), expected, label.str(), actual), {},
        pycompat::Value::dict({{"hint", rewrites::macro_arity_hint(expected)}}));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string input = inputs[i]->get_value_str();
    const TypePtr declared = typed_first(input, lf);
    const TypePtr given = ctx.param_type("position_" + std::to_string(i));
    if (!datamodel::types_equal(declared, given)) {
      ctx.raise_user_exception(
          "MACRO-INPUT-TYPE-MISMATCH",
          "The argument for macro " + quoted(callee) + " that corresponds to macro input " +
              quoted(input) + " must match that input's declared type when defining " + label +
              "; expected " + type_text(declared) + "; got " + type_text(given) + ".");
    }
  }
  const std::string base = model::get_feature_param(callee, "base", lf)->get_value_identifier();
  return ctx.r(typed_first(base, lf));
}

}  // namespace lumora::translator::inference::rules
