// ZIP_FN: parallel columns zipped into one array of rows.

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::inference::rules {

// Types the call as ARRAY(ROW(...)). Names and columns are paired by position, the shorter list
// ending the loop, and each pair adds one field, or several when the column holds rows.
RuleResult _infer_zip(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const std::vector<pycompat::Value> names = ctx.param("fields")->get_inner_values(&lf);
  const std::vector<ExprPtr>& arrays = ctx.param("arrays")->get_inner_exprs(&lf);
  std::vector<datamodel::RowField> fields;
  for (std::size_t i = 0; i < names.size() && i < arrays.size(); ++i) {
    std::optional<std::string> written;
    if (names[i].is_str()) written = std::string(names[i].as_str());
    std::optional<std::string> source;
    // A generated name (an argument the compiler lifted into a feature of its own) is no
    // name the user chose: such a field is named by its position.
    if (arrays[i]->is_identifier() && !is_unnamed_feature_name(arrays[i]->get_value_identifier()))
      source = arrays[i]->get_value_identifier();
    const TypePtr t = get_expr_type(arrays[i], lf);
    // The position is counted from 1, so the first column (i = 0) passes 1.
    const std::string name =
        datamodel::create_field_name(written, static_cast<std::int64_t>(i + 1), source);
    // Rows are flattened into the output, not nested. With a written name that gives `a`, an inner
    // field `x` becomes `a_x`; without one it stays `x`, so two row columns can produce the same
    // name.
    auto copy_row = [&](const TypePtr& row) {
      for (const datamodel::RowField& f : row->get_row_inner_type()) {
        fields.emplace_back(written ? name + "_" + f.name : f.name, f.field_type);
      }
    };
    if (t->is_scalar()) {
      fields.emplace_back(name, t);
    } else if (t->is_row()) {
      copy_row(t);
    } else if (t->is_array_of_rows()) {
      // Tested before the plain array branch, which would otherwise keep the whole row as a single
      // field.
      copy_row(t->get_array_inner_type());
    } else if (t->is_array()) {
      // One array level is removed because each output row holds one element: ARRAY(BIGINT) gives
      // a BIGINT field.
      fields.emplace_back(name, t->get_array_inner_type());
    } else {
      ctx.raise_user_exception("ZIP-UNEXPECTED-FIELD-TYPE",
                               "ZIP() each parallel column must be scalar, ROW, ARRAY, or "
                               "ARRAY(ROW(...)) when defining " +
                                   label + "; got " + type_text(t) + ".");
    }
  }
  // Runs once all columns are expanded, since flattened rows can clash with fields of other
  // columns, and before the list is moved into the row type.
  refuse_duplicated_field_names(
      ctx, fields, label, "ZIP-FIELD-NAME-DUPLICATED",
      "ZIP() output field names must be unique when defining {{ defining_feature_label }}; "
      "duplicated: {{ duplicate_list }}.");
  return ctx.r(datamodel::make_array(datamodel::make_row(std::move(fields))));
}

}  // namespace lumora::translator::inference::rules
