// Slowly-changing data read at a point in time.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::inference::rules {

namespace {
bool is_housekeeping_field(std::string_view name) {
  return name == "time_create" || name == "time_update" || name == "time_delete";
}

// The record type of a history argument: an array of rows holding the time fields the SQL
// reads. Anything else would reach the database as a missing struct key.
TypePtr history_record(InferenceContext& ctx, const TypePtr& history,
                       std::initializer_list<std::string_view> time_fields) {
  const TypePtr element = history->get_array_inner_type();
  std::string_view missing;
  if (element != nullptr && element->is_row()) {
    for (std::string_view name : time_fields) {
      // Each time field is compared with the point in time: a TIMESTAMP or a DATE (a
      // missing time is a typed NULL, NULL(TIMESTAMP)).
      bool found = false;
      for (const datamodel::RowField& field : element->get_row_inner_type()) {
        const TypePtr& t = field.field_type;
        found =
            found || (pycompat::lower(field.name) == name && (t->is_timestamp() || t->is_date()));
      }
      if (!found) {
        missing = name;
        break;
      }
    }
    if (missing.empty()) return element;
  }
  std::string wanted;
  for (std::string_view name : time_fields)
    wanted += (wanted.empty() ? "" : ", ") + std::string(name);
  ctx.raise_user_exception(
      "SCD-TYPE-EXPECTED",
      "Expected an array of rows holding " + wanted + " for " + ctx.defining_feature_label() +
          ", got " + type_text(history) +
          (missing.empty() ? std::string() : " (no field " + std::string(missing) + ")") + ".");
}
}  // namespace

TypePtr _get_scd_type(const TypePtr& base_type, InferenceContext& ctx) {
  if (!base_type->is_scd()) {
    ctx.raise_user_exception("SCD-TYPE-EXPECTED", "Expected an SCD type for " +
                                                      ctx.defining_feature_label() + ", got " +
                                                      type_text(base_type) + ".");
  }
  // The versioned row of the history: its own row, or the row of its entries.
  TypePtr row = base_type;
  if (const TypePtr element = base_type->get_array_inner_type()) row = element;
  std::vector<const datamodel::RowField*> kept;
  if (row->is_row()) {
    for (const datamodel::RowField& field : row->get_row_inner_type()) {
      if (!field.name.empty() && !is_housekeeping_field(field.name)) kept.push_back(&field);
    }
  }
  if (kept.empty()) {
    ctx.raise_user_exception("SCD-NO-FIELDS",
                             "The SCD base type " + type_text(base_type) +
                                 " has no value fields (other than time_create, time_update, "
                                 "time_delete) for " +
                                 ctx.defining_feature_label() + ".");
  }
  if (kept.size() > 1) {
    std::string names;
    for (const datamodel::RowField* field : kept)
      names += (names.empty() ? "" : ", ") + field->name;
    ctx.raise_user_exception("SCD-TOO-MANY-FIELDS", "The SCD base type " + type_text(base_type) +
                                                        " has multiple value fields (" + names +
                                                        ") for " + ctx.defining_feature_label() +
                                                        "; exactly one is expected.");
  }
  return kept.front()->field_type;
}

RuleResult _infer_scd_at_time(InferenceContext& ctx) {
  return ctx.r(history_record(ctx, ctx.param_type("scd"), {"time_update"}));
}

RuleResult _infer_accumulation_at_time(InferenceContext& ctx) {
  const TypePtr accumulation = ctx.param_type("accumulation");
  history_record(ctx, accumulation, {"time_create", "time_delete"});
  return ctx.r(accumulation);
}

}  // namespace lumora::translator::inference::rules
