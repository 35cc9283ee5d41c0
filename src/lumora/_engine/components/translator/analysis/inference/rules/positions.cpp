// Element access by position, by key through an index, and slices. INDEX_UNIQUE and
// INDEX_MULTI build an index over a field of an array of rows; ELEMENT_AT_KEY and
// ELEMENTS_AT_KEY look a key up in such an index.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::inference::rules {

namespace {

RuleResult infer_index_build(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const std::string key = ctx.param("key")->get_value_str();
  const TypePtr base = ctx.param_type("base");
  if (!base->is_array_of_rows()) {
    if (base->is_array()) {
      ctx.raise_user_exception("EXPECTED-ARRAY-OF-ROWS-ARRAY",
                               "INDEX_*() base must be ARRAY(ROW(...)) when defining " + label +
                                   "; got " + type_text(base) +
                                   ". Use ZIP() to build an array of rows from parallel arrays.");
    }
    ctx.raise_user_exception("EXPECTED-ARRAY-OF-ROWS",
                             "INDEX_*() base must be ARRAY(ROW(...)) when defining " + label +
                                 "; got " + type_text(base) + ".");
  }
  const std::string wanted = datamodel::standardize_identifier(key);
  const std::vector<datamodel::RowField>& fields =
      base->get_array_inner_type()->get_row_inner_type();
  for (const datamodel::RowField& field : fields) {
    if (datamodel::standardize_identifier(field.name) != wanted) continue;
    TypePtr element = datamodel::make_scalar("BIGINT");
    if (f == "INDEX_MULTI") element = datamodel::make_array(std::move(element));
    return ctx.r(datamodel::make_index(field.field_type, std::move(element)));
  }
  std::string names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) names += ", ";
    names += fields[i].name;
  }
  ctx.raise_user_exception("INFER-ROW-FIELD-NOT-FOUND",
                           "No row field matches key " + quoted(key) + " when defining " + label +
                               "; expected one of: " + (names.empty() ? "(none)" : names) + ".");
}

RuleResult infer_index_lookup(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const TypePtr key = ctx.param_type("key");
  const TypePtr index = ctx.param_type("index");
  const datamodel::IndexType* as_idx = datamodel::as_index(*index);
  if (as_idx == nullptr) {
    ctx.raise_user_exception("INDEX-WRONG-TYPE",
                             "ELEMENT_AT_KEY() and ELEMENTS_AT_KEY() require the index argument to "
                             "be INDEX_UNIQUE or INDEX_MULTI when defining " +
                                 label + "; got " + type_text(index) + ".");
  }
  if (f == "ELEMENT_AT_KEY" && !index->is_index_unique()) {
    ctx.raise_user_exception(
        "ELEMENT-AT-KEY-REQUIRES-UNIQUE-INDEX",
        "ELEMENT_AT_KEY() requires an INDEX_UNIQUE index when defining " + label + ".");
  }
  if (f == "ELEMENTS_AT_KEY" && !index->is_index_multi()) {
    ctx.raise_user_exception(
        "ELEMENTS-AT-KEY-REQUIRES-MULTI-INDEX",
        "ELEMENTS_AT_KEY() requires an INDEX_MULTI index when defining " + label + ".");
  }
  if (!datamodel::types_equal(key, as_idx->key_type())) {
    ctx.raise_user_exception("INDEX-WRONG-KEY-TYPE",
                             "The key type must match the index key type when defining " + label +
                                 "; got " + type_text(key) + ", index expects " +
                                 type_text(as_idx->key_type()) + ".");
  }
  const TypePtr base = ctx.param_type("base");
  return ctx.r(f == "ELEMENT_AT_KEY" ? base->get_array_inner_type() : base);
}

}  // namespace

RuleResult _infer_index_functions(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  if (f == "INDEX_UNIQUE" || f == "INDEX_MULTI") return infer_index_build(ctx);
  if (f == "ELEMENT_AT_KEY" || f == "ELEMENTS_AT_KEY") return infer_index_lookup(ctx);
  if (f == "ELEMENT_AT_POS" || f == "ELEMENTS_AT_POS") {
    const DefiningLabel label(ctx);
    const TypePtr t = ctx.param_type("list");
    if (!t->is_array()) {
      ctx.raise_user_exception(
          f == "ELEMENT_AT_POS" ? "ELEMENT-AT-POS-ARG-NOT-ARRAY" : "ELEMENTS-AT-POS-ARG-NOT-ARRAY",
          f + "() requires an array argument when defining " + label + "; got " + type_text(t) +
              ".",
          "list");
    }
    if (f == "ELEMENTS_AT_POS") return ctx.r(t);
    ctx.require_param_nonzero("position", "SUBSCRIPT-POSITION-ZERO");
    return ctx.r(t->get_array_inner_type());
  }
  if (f == "SLICE" || f == "SLICE_END") {
    ctx.require_param_nonzero("start", "SLICE-START-ZERO");
    if (f == "SLICE") {
      ctx.require_param_nonzero("length", "SLICE-LENGTH-ZERO", true);
    } else {
      ctx.require_param_nonzero("end", "SLICE-END-LENGTH-ZERO", true);
    }
    ctx.require_param_nonzero("step", "SLICE-STEP-ZERO");
    return ctx.r(ctx.param_type("array"));
  }
  return std::nullopt;
}

}  // namespace lumora::translator::inference::rules
