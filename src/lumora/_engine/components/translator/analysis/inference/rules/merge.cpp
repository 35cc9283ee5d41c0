// MERGE, ARRAY_MERGE and ARRAY_MERGE with JOIN ON: the fields of several rows side by side.

#include <set>

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::translator::inference::rules {

using datamodel::RowField;

namespace {

bool has_duplicate_names(const std::vector<RowField>& fields) {
  std::set<std::string> seen;
  for (const RowField& f : fields) {
    if (!seen.insert(f.name).second) return true;
  }
  return false;
}

RuleAnswer merge_rows(InferenceContext& ctx, const DefiningLabel& label,
                      const std::vector<ExprPtr>& args) {
  if (args.size() < 2) {
    ctx.raise_user_exception(
        "MERGE-TOO-FEW-ARRAYS",
        "MERGE() requires at least two ROW arguments when defining " + label + ".");
  }
  std::vector<RowField> fields;
  for (const ExprPtr& a : args) {
    const TypePtr t = get_expr_type(a, *ctx.local_features);
    if (!t->is_row()) {
      ctx.raise_user_exception("MERGE-WRONG-TYPE",
                               "MERGE() requires each argument to be ROW when defining " + label +
                                   "; got " + type_text(t) + ".");
    }
    for (const RowField& f : t->get_row_inner_type()) fields.push_back(f);
  }
  if (fields.empty()) {
    ctx.raise_user_exception(
        "MERGE-EMPTY-ARRAY",
        "MERGE() requires each ROW argument to contain at least one field when "
        "defining " +
            label + ".");
  }
  if (has_duplicate_names(fields)) {
    ctx.raise_user_exception("MERGE-DUPLICATE-FIELDS",
                             "MERGE() requires each ROW argument to use distinct field names when "
                             "defining " +
                                 label + "; two arguments reused the same name.");
  }
  return ctx.r(datamodel::make_row(std::move(fields)));
}

// The row fields of an array-of-rows argument; `prefix` names the form in messages and
// `code` is the stem of its wrong-type codes.
const std::vector<RowField>& array_rows(InferenceContext& ctx, const DefiningLabel& label,
                                        const TypePtr& t, const std::string& prefix,
                                        const std::string& code) {
  if (!t->is_array_of_rows()) {
    const bool array = t->is_array();
    ctx.raise_user_exception(
        array ? code + "-ARRAY" : code,
        prefix + " requires each argument to be ARRAY(ROW(...)) when defining " + label + "; got " +
            type_text(t) +
            (array ? ". Use ZIP() to build an array of rows from parallel arrays." : "."));
  }
  return t->get_array_inner_type()->get_row_inner_type();
}

RuleAnswer merge_arrays(InferenceContext& ctx, const DefiningLabel& label,
                        const std::vector<ExprPtr>& args) {
  if (args.size() < 2) {
    ctx.raise_user_exception("ARRAY-MERGE-TOO-FEW-ARRAYS",
                             "ARRAY_MERGE() requires at least two array-of-rows arguments when "
                             "defining " +
                                 label + ".");
  }
  std::vector<RowField> fields;
  for (const ExprPtr& a : args) {
    const TypePtr t = get_expr_type(a, *ctx.local_features);
    for (const RowField& f : array_rows(ctx, label, t, "ARRAY_MERGE()", "ARRAY-MERGE-WRONG-TYPE")) {
      fields.push_back(f);
    }
  }
  if (fields.empty()) {
    ctx.raise_user_exception(
        "ARRAY-MERGE-EMPTY-ARRAY",
        "ARRAY_MERGE() requires non-empty arrays of rows when defining " + label + ".");
  }
  if (has_duplicate_names(fields)) {
    ctx.raise_user_exception(
        "ARRAY-MERGE-DUPLICATE-FIELDS",
        "ARRAY_MERGE() cannot combine arrays whose rows reuse the same field name "
        "when defining " +
            label + ".");
  }
  return ctx.r(datamodel::make_array(datamodel::make_row(std::move(fields))));
}

// The deepest ON predicate of an array merge that is compiled (see merge_join): its own
// definitions, and these with the constants they read as the join condition writes them.
constexpr std::size_t kMaxArrayMergeOnDepth = 250;
constexpr std::size_t kMaxArrayMergeOnWrittenDepth = 450;

RuleAnswer merge_join(InferenceContext& ctx, const DefiningLabel& label,
                      const std::vector<ExprPtr>& args) {
  const LocalFeatures& lf = *ctx.local_features;
  const std::string prefix = "ARRAY_MERGE(...JOIN ON)";
  if (args.size() < 2) {
    ctx.raise_user_exception(
        "ARRAY-MERGE-JOIN-TOO-FEW-ARRAYS",
        prefix + " requires at least two ARRAY(ROW(...)) arguments when defining " + label + ".");
  }
  std::set<std::string> joins;
  for (const ExprPtr& j : ctx.param("joined")->get_inner_exprs(&lf)) {
    joins.insert(shared::text::upper(j->get_value().str()));
  }
  std::vector<RowField> fields;
  std::set<std::string> seen;
  std::vector<std::set<std::string>> names_per_arg;
  for (const ExprPtr& a : args) {
    const TypePtr t = get_expr_type(a, lf);
    std::set<std::string> names;
    for (const RowField& f : array_rows(ctx, label, t, prefix, "ARRAY-MERGE-JOIN-WRONG-TYPE")) {
      if (f.name.empty()) {
        fields.push_back(f);
        continue;
      }
      const std::string key = shared::text::upper(f.name);
      names.insert(key);
      if (joins.contains(key)) {
        if (seen.insert(key).second) fields.push_back(f);
        continue;
      }
      if (!seen.insert(key).second) {
        ctx.raise_user_exception(
            "ARRAY-MERGE-JOIN-DUPLICATE-NON-JOIN-FIELDS",
            prefix +
                " cannot merge arrays when a non-join field name is duplicated "
                "when defining " +
                label + "; duplicate field " + quoted(f.name) + ".");
      }
      fields.push_back(f);
    }
    names_per_arg.push_back(std::move(names));
  }
  if (fields.empty()) {
    ctx.raise_user_exception(
        "ARRAY-MERGE-JOIN-EMPTY-ARRAY",
        prefix + " requires non-empty arrays of rows when defining " + label + ".");
  }
  for (std::size_t i = 0; i < names_per_arg.size(); ++i) {
    for (const std::string& j : joins) {
      if (names_per_arg[i].contains(j)) continue;
      ctx.raise_user_exception("ARRAY-MERGE-JOIN-FIELD-NOT-IN-ARRAY",
                               prefix + " requires join field " + quoted(j) +
                                   " in every array when defining " + label +
                                   "; missing in argument " + std::to_string(i + 1) + ".");
    }
  }
  const ExprPtr& on = ctx.param("on");
  if (on->is_not_empty()) {
    // The predicate reads the fields of both arrays' rows and is written whole into the
    // condition of the join, where no part of it can become a column of an earlier stage:
    // one nested deeper than the SQL databases accept (DuckDB counts 1,000 levels, and a
    // level of a chain is about two of SQL) is refused here rather than by the database.
    // The constants it reads are written into it whole: their levels count toward what the
    // condition nests, but not toward the predicate's own bound.
    const std::string feature_name(ctx.feature_name);
    const ArrayMergeOnParts parts = array_merge_on_parts(feature_name, lf);
    const ArrayMergeOnDepth depth = array_merge_on_predicate_depth(feature_name, lf, parts);
    const bool own_too_deep = depth.own > kMaxArrayMergeOnDepth;
    if (own_too_deep || depth.written > kMaxArrayMergeOnWrittenDepth) {
      ctx.raise_user_exception(
          "ARRAY-MERGE-ON-TOO-DEEP",
          "ARRAY_MERGE() ON predicate nests " +
              std::to_string(own_too_deep ? depth.own : depth.written) + " operations deep" +
              (own_too_deep ? "" : " with the constants it reads") + " when defining " + label +
              "; at most " +
              std::to_string(own_too_deep ? kMaxArrayMergeOnDepth : kMaxArrayMergeOnWrittenDepth) +
              " are supported, as the SQL database limits how deeply an expression nests. "
              "Compute part of the predicate as a field of the arrays' rows.",
          "on");
    }
    if (const std::optional<std::string> row_value =
            array_merge_on_row_value(feature_name, lf, parts)) {
      const std::string written = readable_feature_names({*row_value}, &lf).front();
      ctx.raise_user_exception(
          "ARRAY-MERGE-ON-READS-ROW-VALUE",
          "ARRAY_MERGE() ON reads only the fields of the merged arrays' rows and constants; " +
              written + " is a value of each outer row when defining " + label +
              ". Carry it into the rows of an array as a field (CARRY(" + written +
              " AS f INTO array)) and compare that field.",
          "on");
    }
    // The predicate is typed in its own scope: its field names are the arrays' fields and
    // its definitions live in the merge's "fields" parameter.
    const bool own_scope = on->is_identifier() && !lf.contains(on->get_value_identifier());
    TypePtr t =
        own_scope ? compute_array_merge_on_predicate_type(feature_name, lf, parts) : nullptr;
    if (!t) t = get_expr_type(on, lf);
    if (!t->is_boolean() && !t->is_unknown()) {
      ctx.raise_user_exception("ARRAY-MERGE-ON-NOT-BOOLEAN",
                               "ARRAY_MERGE() ON only accepts a boolean match predicate; got " +
                                   type_text(t) + " when defining " + label + ".",
                               "on");
    }
  }
  return ctx.r(datamodel::make_array(datamodel::make_row(std::move(fields))));
}

}  // namespace

RuleResult _infer_merge_functions(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const std::vector<ExprPtr>& args = ctx.param("expressions")->get_inner_exprs(ctx.local_features);
  if (f == "MERGE_FN") return merge_rows(ctx, label, args);
  if (f == "ARRAY_MERGE_FN") return merge_arrays(ctx, label, args);
  return merge_join(ctx, label, args);
}

}  // namespace lumora::translator::inference::rules
