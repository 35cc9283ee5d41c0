// Element access by position, by key through an index, and slices. INDEX_UNIQUE and
// INDEX_MULTI build an index over a field of an array of rows; ELEMENT_AT_KEY and
// ELEMENTS_AT_KEY look a key up in such an index.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::inference::rules {

namespace {

// INDEX_UNIQUE maps a key to one position, INDEX_MULTI to an array of them.
RuleResult infer_index_build(InferenceContext& ctx, bool multi) {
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
  // Field names that differ in letter case only name one field, as in the equality of row
  // types: a persisted array of rows reads back with its field names in lower case.
  const std::string wanted = datamodel::standardize_identifier(key);
  const std::vector<datamodel::RowField>& fields =
      base->get_array_inner_type()->get_row_inner_type();
  for (const datamodel::RowField& field : fields) {
    if (!datamodel::same_field_name(datamodel::standardize_identifier(field.name), wanted)) {
      continue;
    }
    TypePtr element = datamodel::make_scalar("BIGINT");
    if (multi) element = datamodel::make_array(std::move(element));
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

// The type of the array of rows an ELEMENT_AT_KEY or ELEMENTS_AT_KEY reads: its "base", which
// the user-level rewrites set to the array the index was built over. A call typed before
// those rewrites (a definition that CREATE FEATURES types to store it) has no base yet, and
// then the base of the index it names, through aliases of that index, is read instead.
TypePtr lookup_base_type(InferenceContext& ctx) {
  const ExprPtr* base = ctx.feature->params.find("base");
  const ExprPtr* index = ctx.feature->params.find("index");
  if ((base != nullptr && *base && (*base)->is_not_empty()) || index == nullptr || !*index ||
      !(*index)->is_identifier()) {
    return ctx.param_type("base");
  }
  const LocalFeatures& lf = *ctx.local_features;
  std::string name = (*index)->get_value_identifier();
  // An alias of the index, of the request or persisted, names the index it stands for; a
  // chain of them ends within as many steps as there are features (the layering refuses a
  // cycle).
  for (std::size_t hops = 0; hops <= lf.size() + 1; ++hops) {
    const datamodel::Feature& held = model::get_feature(name, lf);
    if (held.function != "ALIAS") break;
    const ExprPtr aliased = held.param("feature");
    if (!aliased || !aliased->is_identifier()) break;
    name = aliased->get_value_identifier();
  }
  // A formula that gives an index (IF(c, I, J)) names no one array the index was built over.
  if (model::get_feature(name, lf).params.find("base") == nullptr) {
    ctx.raise_user_exception("INDEX-ARRAY-NOT-KNOWN",
                             "ELEMENT_AT_KEY() and ELEMENTS_AT_KEY() read the array their index "
                             "was built over, so the index argument must name an INDEX_UNIQUE "
                             "or INDEX_MULTI feature, or an alias of one, when defining " +
                                 ctx.defining_feature_label() + "; " +
                                 feature_label(name, ctx.local_features) + " is computed by " +
                                 model::get_feature(name, lf).function + "().");
  }
  return get_feature_param_type(name, "base", lf);
}

// ELEMENT_AT_KEY reads one element through a unique index, ELEMENTS_AT_KEY the elements
// through a multi index.
RuleResult infer_index_lookup(InferenceContext& ctx, bool multi) {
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
  if (!multi && !index->is_index_unique()) {
    ctx.raise_user_exception(
        "ELEMENT-AT-KEY-REQUIRES-UNIQUE-INDEX",
        "ELEMENT_AT_KEY() requires an INDEX_UNIQUE index when defining " + label + ".");
  }
  if (multi && !index->is_index_multi()) {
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
  const TypePtr base = lookup_base_type(ctx);
  return ctx.r(multi ? base : base->get_array_inner_type());
}

// The type of the list argument, which must be an array (`code` otherwise).
TypePtr require_list(InferenceContext& ctx, const char* code) {
  const TypePtr t = ctx.param_type("list");
  if (!t->is_array()) {
    ctx.raise_user_exception(code,
                             ctx.function + "() requires an array argument when defining " +
                                 DefiningLabel(ctx) + "; got " + type_text(t) + ".",
                             "list");
  }
  return t;
}

// SLICE (start, length, step) and SLICE_END (start, end, step): no zero position or step;
// the extent, `extent`, may be absent but not zero.
RuleResult infer_slice(InferenceContext& ctx, const char* extent, const char* extent_code) {
  ctx.require_param_nonzero("start", "SLICE-START-ZERO");
  ctx.require_param_nonzero(extent, extent_code, true);
  ctx.require_param_nonzero("step", "SLICE-STEP-ZERO");
  return ctx.r(ctx.param_type("array"));
}

}  // namespace

RuleResult _infer_index_unique(InferenceContext& ctx) { return infer_index_build(ctx, false); }
RuleResult _infer_index_multi(InferenceContext& ctx) { return infer_index_build(ctx, true); }
RuleResult _infer_element_at_key(InferenceContext& ctx) { return infer_index_lookup(ctx, false); }
RuleResult _infer_elements_at_key(InferenceContext& ctx) { return infer_index_lookup(ctx, true); }

RuleResult _infer_element_at_pos(InferenceContext& ctx) {
  const TypePtr t = require_list(ctx, "ELEMENT-AT-POS-ARG-NOT-ARRAY");
  ctx.require_param_nonzero("position", "SUBSCRIPT-POSITION-ZERO");
  return ctx.r(t->get_array_inner_type());
}

RuleResult _infer_elements_at_pos(InferenceContext& ctx) {
  TypePtr list = require_list(ctx, "ELEMENTS-AT-POS-ARG-NOT-ARRAY");
  // The positions are read one by one from an array; one position is ELEMENT_AT_POS.
  require_array_argument(ctx, ctx.param_type("positions"), "positions");
  return ctx.r(std::move(list));
}

RuleResult _infer_slice(InferenceContext& ctx) {
  return infer_slice(ctx, "length", "SLICE-LENGTH-ZERO");
}

RuleResult _infer_slice_end(InferenceContext& ctx) {
  return infer_slice(ctx, "end", "SLICE-END-LENGTH-ZERO");
}

}  // namespace lumora::translator::inference::rules
