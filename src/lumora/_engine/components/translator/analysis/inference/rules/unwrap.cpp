// UNWRAP_ONE, UNWRAP, FLATTEN and UNNEST.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference::rules {

namespace {

// The names serve the error messages of single_field: fields a and b give "a, b", and a row
// without fields gives an empty text.
std::string field_list(const TypePtr& row) {
  std::string out;
  for (const datamodel::RowField& f : row->get_row_inner_type()) {
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
}

// The one field of a row (refusing rows of several fields or none).
TypePtr single_field(InferenceContext& ctx, const TypePtr& row, const std::string& code,
                     const std::string& head, const std::string& tail) {
  const auto& fields = row->get_row_inner_type();
  // Zero fields are refused like several. The front() below relies on this check, as
  // raise_user_exception does not return.
  if (fields.size() != 1) {
    ctx.raise_user_exception(code, head + field_list(row) + tail);
  }
  return fields.front().field_type;
}

// The hint starts with the full stop that closes the sentence before it, so messages append either
// this or a plain ".", never both.
constexpr std::string_view kZipHint = ". Use ZIP() to build an array of rows from parallel arrays.";

}  // namespace

// One rule serves four functions. Each named branch returns or raises, so the code after the last
// one handles UNNEST alone.
RuleResult _infer_unwrap_flatten(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  if (f == "UNWRAP_ONE") {
    const TypePtr t = ctx.param_type("expr");
    if (t->is_array_of_rows()) {
      // The result is the field's type without the array: ARRAY(ROW(x BIGINT)) gives BIGINT.
      return ctx.r(single_field(ctx, t->get_array_inner_type(), "UNWRAP-ONE-TOO-MANY-FIELDS",
                                "UNWRAP_ONE() applies only to arrays of rows with a single field "
                                "when defining " +
                                    label + "; got fields ",
                                ". Name fields and use bracket accessors (for example "
                                "feature_name[field_name][1])."));
    }
    ctx.raise_user_exception(
        t->is_array() ? "UNWRAP-ONE-WRONG-TYPE-ARRAY" : "UNWRAP-ONE-WRONG-TYPE",
        "UNWRAP_ONE() applies only to arrays of rows when defining " + label + "; got " +
            type_text(t) + (t->is_array() ? std::string(kZipHint) : std::string(".")));
  }
  if (f == "UNWRAP") {
    const TypePtr t = ctx.param_type("expr");
    const std::string head =
        "UNWRAP() applies only to rows or arrays of rows with a single field when defining " +
        label;
    if (t->is_array_of_rows()) {
      // Unlike UNWRAP_ONE, the array is kept around the field's type: ARRAY(ROW(x BIGINT)) gives
      // ARRAY(BIGINT), while a bare ROW(x BIGINT) gives BIGINT below.
      return ctx.r(datamodel::make_array(
          single_field(ctx, t->get_array_inner_type(), "UNWRAP-ARRAY-TOO-MANY-FIELDS",
                       head + "; got array fields ", ". Name fields and use bracket accessors.")));
    }
    if (t->is_row()) {
      return ctx.r(single_field(ctx, t, "UNWRAP-ROW-TOO-MANY-FIELDS", head + "; got row fields ",
                                ". Name fields and use bracket accessors."));
    }
    ctx.raise_user_exception(t->is_array() ? "UNWRAP-WRONG-TYPE-ARRAY" : "UNWRAP-WRONG-TYPE",
                             "UNWRAP() applies only to rows or arrays of rows when defining " +
                                 label + "; got " + type_text(t) +
                                 (t->is_array() ? std::string(kZipHint) : std::string(".")));
  }
  if (f == "FLATTEN") {
    const ExprPtr& array = ctx.param("array");
    const TypePtr t = get_expr_type(array, lf);
    if (!t->is_array()) {
      ctx.raise_user_exception("FLATTEN-WRONG-TYPE_1",
                               "FLATTEN() applies only to arrays when defining " + label +
                                   "; got " + type_text(t) + ".");
    }
    // Stays null when the elements cannot be listed, and then only the outer type is checked. They
    // can be listed when the array is written in the call or when the argument names an
    // ARRAY_CONSTRUCTOR feature.
    const std::vector<ExprPtr>* items = nullptr;
    if (array->is_array()) {
      items = &array->get_inner_exprs(&lf);
    } else if (array->is_identifier()) {
      const Feature* af = lf.get(array->get_value_identifier());
      if (af != nullptr && af->function == "ARRAY_CONSTRUCTOR") {
        if (const ExprPtr* e = af->params.find("expressions")) items = &(*e)->get_inner_exprs(&lf);
      }
    }
    if (items != nullptr) {
      // Each element is tested by itself, so in [[1, 2], 3] the 3 is refused. An empty list
      // passes.
      for (const ExprPtr& e : *items) {
        const TypePtr et = get_expr_type(e, lf);
        if (!et->is_array()) {
          ctx.raise_user_exception("FLATTEN-WRONG-TYPE_2",
                                   "FLATTEN() applies only to arrays when defining " + label +
                                       "; got " + type_text(et) + ".");
        }
      }
    }
    // Exactly one level is removed: ARRAY(ARRAY(BIGINT)) gives ARRAY(BIGINT).
    return ctx.r(t->get_array_inner_type());
  }
  const TypePtr t = ctx.param_type("base");
  if (!t->is_array_of_rows()) {
    ctx.raise_user_exception(t->is_array() ? "UNNEST-WRONG-TYPE-ARRAY" : "UNNEST-WRONG-TYPE",
                             "UNNEST() requires ARRAY(ROW(...)) when defining " + label + "; got " +
                                 type_text(t) +
                                 (t->is_array() ? std::string(kZipHint) : std::string(".")));
  }
  // The type is that of one element, the whole ROW. The number of its fields does not matter here,
  // unlike in the UNWRAP functions.
  return ctx.r(t->get_array_inner_type());
}

}  // namespace lumora::translator::inference::rules
