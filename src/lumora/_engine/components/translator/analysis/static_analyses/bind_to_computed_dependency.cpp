/*
 * Goes through the BIND TO clauses of parsed source mappings and reports targets that are not
 * known before execution. run() puts each target to _is_allowed_bind_target and sorts the refused
 * ones into named VALUE features, other features and computed expressions. The first sort gives a
 * finding per column, while the other two share at most one finding per mapping. Columns and
 * targets are paired by position, so the index into the target list must stay in step with the
 * column list.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/bind_to_computed_dependency.hpp"

#include <exception>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::static_analyses {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using pycompat::Value;

namespace {

const std::string kNonLiteralDependency = "EXTERNAL-WITH-BINDINGS-NON-LITERAL-DEPENDENCY";
const std::string kNotCompileTime = "EVALUATION-KIND-NOT-COMPILE-TIME";

// The binders that accept only literal targets, less VALUE, plus CONST and EVAL_CONST.
bool is_allowed_target_function(const std::string& function) {
  // These two are accepted before the table is consulted, so the answer for them does not depend
  // on what the table holds.
  if (function == "CONST" || function == "EVAL_CONST") return true;
  return function != "VALUE" && rewrites::literal_only_bind_to_functions().contains(function);
}

}  // namespace

// A literal passes at once, and any other target that is not an identifier fails, so the name is
// read from identifiers alone. A feature then passes by its function or, when unnamed, by folding
// to a constant. A named VALUE feature is therefore refused even if its expression is constant.
bool _is_allowed_bind_target(const ExprPtr& target, LocalFeatures& lf) {
  if (target->is_literal()) return true;
  if (!target->is_identifier()) return false;
  const std::string name = target->get_value_identifier();
  if (is_allowed_target_function(registry::get_feature_function(name, lf))) return true;
  // The name is tested first, so folding is tried for unnamed features only.
  return is_unnamed_feature_name(name) && feature_is_foldable_closed(name, lf);
}

// Decides from the source_type parameter alone. The match is on the exact text: a literal CSV
// gives INLINE_COLUMNS, while any other literal text, or a type that is not a literal, falls
// through to EXTERNAL_COLUMNS.
std::string _source_function_label(const std::string& source_name, LocalFeatures& lf) {
  const ExprPtr& type = param_of(source_name, "source_type", lf);
  if (type->is_literal()) {
    const std::string text = type->get_value_str();
    if (text == "CSV" || text == "TSV" || text == "JSON") return "INLINE_COLUMNS";
  }
  return "EXTERNAL_COLUMNS";
}

std::string _bind_target_label(const ExprPtr& target, const LocalFeatures& lf) {
  try {
    const format::TplexprFn formatter = format::tplexpr_format_factory(
        lf, false, 80, 0, false, "WHERE", false, /*format_nested_queries=*/false);
    // Stripped because the label is placed inside a sentence, joined to others by commas.
    return std::string(pycompat::strip(format::pretty_print(formatter(target, true), 200)));
  } catch (const std::exception&) {
    // A label only decorates the finding; the plain text stands in.
    return target->get_value_str();
  }
}

const std::string& BindToComputedDependencyCheck::id() const { return kNonLiteralDependency; }

const std::string& BindToComputedDependencyCheck::stage() const { return base_stage(); }

// Findings come out in the order of the mappings; within one mapping the per-column findings
// precede the one that covers the whole mapping.
std::vector<ValidationIssue> BindToComputedDependencyCheck::run(const FeatureGraph& graph,
                                                                const CheckContext* context) const {
  std::vector<ValidationIssue> findings;
  LocalFeatures* features = check_local_features(context);
  if (features == nullptr) return findings;
  LocalFeatures& lf = *features;
  // Both templates are static, so they are built on the first call that gets this far and reused
  // later. The names in braces must match the keys passed to render() below.
  static const shared::TemplateCompiled plain_value_message(
      "In {{ source_label }}(), BIND TO for '{{ bound_column }}' must be a compile-time constant, "
      "an INPUT(), or CONST + @eval_as_literal(...) when defining {{ defining_feature_label }}. A "
      "plain constant feature reference is not enough.");
  // The wording follows offending_count: 1 gives "derived expression", 2 gives "derived
  // expressions".
  static const shared::TemplateCompiled derived_message(
      "EXTERNAL_COLUMNS() and INLINE_COLUMNS() BIND TO only accept INPUT(), literal constants, or "
      "metaprogramming constants (@eval_as_literal, @eval_as_text, CONST); got derived {{ "
      "'expression' if offending_count == 1 else 'expressions' }} {{ offending_labels | join(', ') "
      "}} in a BIND TO clause. Bind to an INPUT feature or a constant instead when defining {{ "
      "defining_feature_label }}.");
  // The parsed source mappings, in ascending order of the name.
  std::vector<SourceMappingColumns> scratch;
  for (const SourceMappingColumns& source :
       parsed_source_mapping_columns(graph, context->parsed_feature_names, lf, scratch)) {
    const std::string& name = *source.name;
    const datamodel::Feature& mapping = registry::get_feature(name, lf);
    const ExprPtr& bound_features = feature_param(mapping, name, "bound_features", lf);
    // Without targets there is nothing to judge, so the mapping is left before its columns are
    // read.
    if (bound_features->is_empty()) continue;
    const ExprPtr& bound_columns_expr = feature_param(mapping, name, "bound_columns", lf);
    std::vector<std::string> bound_columns;
    // Column names serve only to word the findings. When the list is empty the targets are still
    // checked.
    if (!bound_columns_expr->is_empty()) {
      for (const ExprPtr& column : model::inner_exprs_in_place(bound_columns_expr, lf))
        bound_columns.push_back(column->get_value_str());
    }
    std::vector<std::string> offending_dependencies;
    std::vector<std::string> derived_labels;
    std::vector<std::string> plain_value_columns;
    const auto& targets = model::inner_exprs_in_place(bound_features, lf);
    for (std::size_t index = 0; index < targets.size(); ++index) {
      const ExprPtr& target = targets[index];
      // Skipping a target still advances index, so later targets keep their own column: with
      // columns (a, b) and an empty first target, the second is still reported under b.
      if (target->is_empty() || _is_allowed_bind_target(target, lf)) continue;
      // The target list may be longer than the column list. With one column and two targets, the
      // second target is shown as "?" instead of reading past the end.
      const std::string bound_column = index < bound_columns.size() ? bound_columns[index] : "?";
      if (target->is_identifier()) {
        const std::string target_name = target->get_value_identifier();
        // An unnamed VALUE feature gets here only when it did not fold to a constant, so it is a
        // computed dependency and goes to the other list. A named one is reported by its column.
        if (registry::get_feature_function(target_name, lf) == "VALUE" &&
            !is_unnamed_feature_name(target_name)) {
          plain_value_columns.push_back(bound_column);
        } else {
          // Added once per target, so a feature bound to two columns is listed twice.
          offending_dependencies.push_back(target_name);
        }
      } else {
        // Neither a literal nor an identifier: the expression has no feature name to report, so
        // its text is used.
        derived_labels.push_back(_bind_target_label(target, lf));
      }
    }
    const std::string defining_feature_label = check_feature_label(name, &lf);
    const std::string source_label = _source_function_label(name, lf);
    // These findings carry kNotCompileTime and not id(), so code that selects this check's
    // findings by id() alone would miss them.
    for (const std::string& column : plain_value_columns) {
      findings.push_back(
          ValidationIssue{.feature_name = name,
                          .code = kNotCompileTime,
                          .message = plain_value_message.render(
                              {{"source_label", Value(source_label)},
                               {"bound_column", Value(column)},
                               {"defining_feature_label", Value(defining_feature_label)}}),
                          .severity = "error"});
    }
    std::string message;
    // Feature names take precedence. If a mapping has both a refused feature and a refused
    // expression, the message is built from the feature names and the expression labels are
    // dropped.
    if (!offending_dependencies.empty()) {
      message =
          rewrites::format_external_bindings_non_literal_message(name, offending_dependencies, lf)
              .first;
    } else if (!derived_labels.empty()) {
      message = derived_message.render(
          {{"offending_count", Value(static_cast<std::int64_t>(derived_labels.size()))},
           {"offending_labels", text_values(derived_labels)},
           {"defining_feature_label", Value(defining_feature_label)}});
    } else {
      // Also reached when the mapping had only named VALUE targets, whose findings have been added
      // above.
      continue;
    }
    findings.push_back(ValidationIssue{
        .feature_name = name, .code = id(), .message = std::move(message), .severity = "error"});
  }
  return findings;
}

}  // namespace lumora::translator::static_analyses
