// ROW and ARRAY constructors.

#include <algorithm>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::inference::rules {

namespace {

RuleAnswer row_constructor(InferenceContext& ctx, const DefiningLabel& label) {
  const LocalFeatures& lf = *ctx.local_features;
  const std::vector<ExprPtr>& values = ctx.param("expressions")->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& names = ctx.param("fields")->get_inner_exprs(&lf);
  // ROW(...) gives a name to each value; a call written out (ROW_CONSTRUCTOR(ARRAY[1, 2], 2))
  // may not, and a row without a field or with values left unnamed has no SQL.
  if (values.empty() || values.size() != names.size()) {
    ctx.raise_user_exception("ROW-CONSTRUCTOR-FIELD-COUNT-MISMATCH",
                             "ROW_CONSTRUCTOR() needs one field name for each of its values, and "
                             "at least one value, when defining " +
                                 label + "; got " + std::to_string(values.size()) +
                                 " value(s) and " + std::to_string(names.size()) +
                                 " name(s): write ROW(value AS name, ...).",
                             "fields");
  }
  std::vector<datamodel::RowField> fields;
  for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
    const pycompat::Value& written = names[i]->get_value();
    std::optional<std::string> written_name;
    if (written.is_str()) written_name = std::string(written.as_str());
    // A value without a written name is named after the feature it refers to; a generated
    // feature name says nothing and differs between rows built alike, so such a field is
    // named by its position and two rows of the same shape get the same type.
    std::optional<std::string> source;
    if (values[i]->is_identifier()) source = values[i]->get_value_identifier();
    if (source && is_unnamed_feature_name(*source)) source.reset();
    TypePtr t = get_expr_type(values[i], lf);
    std::string name =
        datamodel::create_field_name(written_name, static_cast<std::int64_t>(i + 1), source);
    fields.emplace_back(std::move(name), std::move(t));
  }
  refuse_duplicated_field_names(
      ctx, fields, label, "ROW-FIELD-NAME-DUPLICATED",
      "ROW() field names must be unique when defining {{ defining_feature_label }}; duplicated: "
      "{{ duplicate_list }}.");
  return ctx.r(datamodel::make_row(std::move(fields)));
}

RuleAnswer array_constructor(InferenceContext& ctx, const DefiningLabel& label) {
  const LocalFeatures& lf = *ctx.local_features;
  std::vector<TypePtr> types;
  for (const ExprPtr& e : ctx.param("expressions")->get_inner_exprs(&lf)) {
    types.push_back(get_expr_type(e, lf));
  }
  if (types.empty()) return ctx.r(datamodel::make_array(datamodel::make_scalar("UNSPECIFIED")));
  return ctx.r(datamodel::make_array(datamodel::unify_types(
      types, "ARRAY-CONSTRUCTOR-MIXED-TYPES",
      [&label] {
        return "Array constructor elements must share the same type family when defining " + label;
      },
      ctx.raiser())));
}

}  // namespace

RuleResult _infer_constructors(InferenceContext& ctx) {
  const DefiningLabel label(ctx);
  if (ctx.function == "ROW_CONSTRUCTOR") return row_constructor(ctx, label);
  return array_constructor(ctx, label);
}

}  // namespace lumora::translator::inference::rules
