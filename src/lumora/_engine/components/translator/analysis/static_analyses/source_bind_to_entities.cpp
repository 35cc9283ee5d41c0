/*
 * Counts, for each parsed source mapping, the BIND TO columns that carry an entity and are bound
 * to a varying feature that carries one too, and warns when there are at least two. The run method
 * obtains the declared columns and hands them to _entity_annotated_bind_columns, which pairs bound
 * columns with bound features and filters the pairs. Column types are looked up through
 * SourceEntitySelfReferenceCheck, so both checks resolve a column name in the same way.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/source_bind_to_entities.hpp"

#include <algorithm>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::static_analyses {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::TypePtr;
using pycompat::Value;

namespace {

// A target is constant when it is a literal or names a feature defined by one of these three
// functions. A name with no local feature, or any other expression, is not taken as constant.
bool is_constant_bind_target(const ExprPtr& target, const LocalFeatures& lf) {
  if (target->is_literal()) return true;
  if (!target->is_identifier()) return false;
  const datamodel::Feature* feature = lf.get(target->get_value_identifier());
  if (feature == nullptr) return false;
  return feature->function == "VALUE" || feature->function == "CONST" ||
         feature->function == "EVAL_CONST";
}

// Only a plain reference can qualify: a target that is a larger expression is left out of the
// count, whatever type it would have.
bool bound_target_has_entity_annotation(const ExprPtr& target, LocalFeatures& lf) {
  if (!target->is_identifier()) return false;
  return _column_type_has_entity_annotation(
      declared_or_inferred_type(target->get_value_identifier(), lf));
}

// Compiled once and reused. The names in the template must stay in step with the keys that run
// passes to render.
const shared::TemplateCompiled& message_template() {
  static const shared::TemplateCompiled compiled(
      "Source mappings must declare a composite primary key as a single ROW-typed BIND TO "
      "column; got {{ bind_count }} entity-annotated BIND TO {{ 'column' if bind_count == 1 else "
      "'columns' }} [{{ bind_column_labels | join(', ') }}] on {{ source_label }}. Model the key "
      "as ROW(field TYPE#ENTITY, ...) BIND TO a ROW INPUT instead when defining {{ source_label "
      "}}.");
  return compiled;
}

}  // namespace

// The answer is one yes or no per column, however many fields carry entities. A key typed ROW(a
// BIGINT#X, b BIGINT#Y) therefore adds 1 to the count in run and stays below its limit of 2, while
// two scalar columns on X and Y reach it.
bool _column_type_has_entity_annotation(const TypePtr& type) {
  if (!type) return false;
  if (type->is_scalar()) return type->get_entity().has_value();
  if (!type->is_row()) return false;
  const auto& fields = type->get_row_inner_type();
  return std::any_of(fields.begin(), fields.end(), [](const auto& field) {
    return _column_type_has_entity_annotation(field.field_type);
  });
}

const std::string& SourceBindToEntitiesCheck::id() const {
  static const std::string code(codes::SOURCE_BIND_TO_ENTITIES);
  return code;
}

const std::string& SourceBindToEntitiesCheck::stage() const { return base_stage(); }

std::vector<std::string> SourceBindToEntitiesCheck::_entity_annotated_bind_columns(
    const std::string& source_name, const ColumnMap& columns, LocalFeatures& lf) {
  const datamodel::Feature& source = registry::get_feature(source_name, lf);
  const ExprPtr& bound_columns = feature_param(source, source_name, "bound_columns", lf);
  const ExprPtr& bound_features = feature_param(source, source_name, "bound_features", lf);
  std::vector<std::string> counted;
  if (bound_columns->is_empty() || bound_features->is_empty()) return counted;
  const auto& column_exprs = model::inner_exprs_in_place(bound_columns, lf);
  const auto& target_exprs = model::inner_exprs_in_place(bound_features, lf);
  // Columns and targets pair by position, and the shorter list sets the end: with three columns
  // and two targets the third column is not looked at.
  for (std::size_t i = 0; i < std::min(column_exprs.size(), target_exprs.size()); ++i) {
    if (column_exprs[i]->is_empty()) continue;
    std::string column = column_exprs[i]->get_value_str();
    // A column missing from the declared ones yields a null type here, which counts as having no
    // entity.
    if (!_column_type_has_entity_annotation(
            SourceEntitySelfReferenceCheck::_column_type(columns, column)))
      continue;
    // A key part fixed to a constant only filters the source, so a mapping bound to one constant
    // and one entity feature counts 1 and gives no warning.
    if (is_constant_bind_target(target_exprs[i], lf)) continue;
    if (!bound_target_has_entity_annotation(target_exprs[i], lf)) continue;
    counted.push_back(std::move(column));
  }
  return counted;
}

std::vector<ValidationIssue> SourceBindToEntitiesCheck::run(const FeatureGraph& graph,
                                                            const CheckContext* context) const {
  std::vector<ValidationIssue> findings;
  LocalFeatures* features = check_local_features(context);
  if (features == nullptr) return findings;
  LocalFeatures& lf = *features;
  // The parsed source mappings, in ascending order of the name.
  std::vector<SourceMappingColumns> scratch;
  for (SourceMappingColumns& mapping :
       parsed_source_mapping_columns(graph, context->parsed_feature_names, lf, scratch)) {
    const std::string& name = *mapping.name;
    const ColumnMap& columns = source_mapping_columns(mapping, lf);
    if (columns.empty()) continue;
    std::vector<std::string> counted = _entity_annotated_bind_columns(name, columns, lf);
    if (counted.size() < 2) continue;
    std::vector<std::string> labels = counted;
    // Sorting without regard to case puts a before B, where a plain byte order would put B first.
    // Being stable, it leaves names that differ only in case in clause order.
    std::stable_sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
      return pycompat::lower(a) < pycompat::lower(b);
    });
    const std::string message =
        message_template().render({{"bind_count", Value(static_cast<std::int64_t>(counted.size()))},
                                   {"bind_column_labels", text_values(labels)},
                                   {"source_label", Value(check_feature_label(name, &lf))}});
    // As a warning, this is passed on by report_check_findings as an output warning and does not
    // stop the request.
    findings.push_back(ValidationIssue{
        .feature_name = name, .code = id(), .message = message, .severity = "warning"});
  }
  return findings;
}

}  // namespace lumora::translator::static_analyses
