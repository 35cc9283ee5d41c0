// CARRY: fields added to every row of an array of rows.

#include <set>

#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference::rules {

// Infers the type of CARRY by extending the row type of its base array with one field per added
// value. The base must be an array of rows, whose fields are copied and kept in front. Each added
// value is then paired by position with its name, checked, and appended. A set of upper-cased
// names, shared by the base and added fields, keeps field names unique without regard to case.
RuleResult _infer_carry(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const TypePtr base = ctx.param_type("base");
  if (!base->is_array_of_rows()) {
    // A plain array gets its own error code and a hint about ZIP(); other types fall through to
    // the general error below.
    if (base->is_array()) {
      ctx.raise_user_exception("CARRY-BASE-NOT-ARRAY-OF-ROWS-ARRAY",
                               "CARRY() base must be ARRAY(ROW(...)) when defining " + label +
                                   "; got " + type_text(base) +
                                   ". Use ZIP() to build an array of rows from parallel arrays.");
    }
    ctx.raise_user_exception("CARRY-BASE-NOT-ARRAY-OF-ROWS",
                             "CARRY() base must be ARRAY(ROW(...)) when defining " + label +
                                 "; got " + type_text(base) + ".");
  }
  // A copy, so appending fields leaves the type of the base expression unchanged.
  std::vector<datamodel::RowField> fields = base->get_array_inner_type()->get_row_inner_type();
  const ExprPtr& add = ctx.param("add");
  const ExprPtr& as_fields = ctx.param("as_fields");
  std::set<std::string> taken;
  for (const datamodel::RowField& f : fields) {
    // Unnamed base fields are left out, as they have no name to clash with.
    if (!f.name.empty()) taken.insert(shared::text::upper(f.name));
  }
  const std::vector<ExprPtr>& values = add->get_inner_exprs(&lf);
  const std::vector<ExprPtr>& names = as_fields->get_inner_exprs(&lf);
  // Stops at the shorter of the two lists, so neither index runs past its end.
  for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
    const TypePtr t = get_expr_type(values[i], lf);
    if (t->get_family() == shared::DataTypeEnum::INDEX) {
      ctx.raise_user_exception(
          "CARRY-INDEX-NOT-SUPPORTED",
          "CARRY() only accepts scalar or row values on each row when "
          "defining " +
              label + "; got index type " + type_text(t) +
              ". Use INDEX_UNIQUE inside TRANSFORM, TRANSFORM(... IMPORT ...), "
              "or ARRAY_MERGE(... JOIN ON ...) for keyed lookups.");
    }
    std::optional<std::string> explicit_name;
    // An empty name expression leaves this unset, and create_field_name then works from the
    // 1-based position and, for a plain identifier, the value's own name.
    if (names[i]->is_not_empty()) explicit_name = names[i]->get_value_str();
    std::optional<std::string> source;
    if (values[i]->is_identifier()) source = values[i]->get_value_identifier();
    const std::string name =
        datamodel::create_field_name(explicit_name, static_cast<std::int64_t>(i + 1), source);
    // The insert both tests and records the name, so added fields are also checked against each
    // other: with base field id, adding total and then Total fails on the second, since TOTAL is
    // already taken.
    if (!taken.insert(shared::text::upper(name)).second) {
      ctx.raise_user_exception("CARRY-DUPLICATE-FIELD",
                               "CARRY() cannot add field " + quoted(name) +
                                   " because that name already exists on the base row when "
                                   "defining " +
                                   label + ".");
    }
    fields.emplace_back(name, t);
  }
  return ctx.r(datamodel::make_array(datamodel::make_row(std::move(fields))));
}

}  // namespace lumora::translator::inference::rules
