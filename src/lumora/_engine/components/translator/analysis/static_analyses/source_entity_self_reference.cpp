/*
 * Finds source mappings in which a column other than the bound key carries an entity that the key
 * already covers. The run method takes the declared columns of each parsed mapping, has
 * _bind_key_entities pick the key column and its entities, and then compares the entity of each
 * remaining scalar column with them. The static readers turn parameters or a row type into one
 * ordered map from name to type, so the later steps need not know where the columns came from.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/source_entity_self_reference.hpp"

#include <algorithm>
#include <set>

#include "lumora/_engine/components/registry/features.hpp"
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

// The wording turns on the number of distinct entities, not on whether the key is a ROW: a ROW key
// whose fields all carry X is described as a key column bound to X, and one covering X and Y as a
// compound key.
const shared::TemplateCompiled& message_template() {
  static const shared::TemplateCompiled compiled(
      "Source mappings must not declare a second column on {% if bind_entities|length == 1 %}the "
      "bound key entity{% else %}an entity that is also part of the bound key{% endif %}; {{ "
      "source_label }} binds {% if bind_entities|length == 1 %}key column '{{ bind_col }}' to "
      "entity {{ bind_entities[0] }}{% else %}compound key '{{ bind_col }}' covering entities {{ "
      "bind_entities|join(', ') }}{% endif %} and also declares column(s) [{{ offender_list }}] "
      "on {% if bind_entities|length == 1 %}the same entity {{ bind_entities[0] }}{% else %}{{ "
      "'entity' if offender_entities|length == 1 else 'entities' }} {{ "
      "offender_entities|join(', ') }}, one of the same entities{% endif %}. Model the "
      "referenced role as a distinct entity{% if bind_entities|length == 1 %} (e.g. a MANAGERS "
      "entity){% endif %}, or carry it as a plain key and resolve in array space; see "
      "help('self_join') when defining {{ source_label }}.");
  return compiled;
}

}  // namespace

const std::string& SourceEntitySelfReferenceCheck::id() const {
  static const std::string code(codes::SOURCE_ENTITY_SELF_REFERENCE);
  return code;
}

const std::string& SourceEntitySelfReferenceCheck::stage() const { return base_stage(); }

ColumnMap SourceEntitySelfReferenceCheck::_columns_from_source_params(
    const std::string& source_name, LocalFeatures& lf) {
  ColumnMap columns;
  const datamodel::Feature& source = registry::get_feature(source_name, lf);
  // Any other function gives an empty map, which _source_columns takes as the signal to fall back
  // on the row type.
  if (!is_source_mapping_function(source.function)) return columns;
  const ExprPtr& source_columns = feature_param(source, source_name, "source_columns", lf);
  const ExprPtr& aliases = feature_param(source, source_name, "aliases", lf);
  const ExprPtr& types = feature_param(source, source_name, "types", lf);
  // Both lists are needed, as a column enters the map only with its type. Aliases are optional and
  // are not tested here.
  if (source_columns->is_empty() || types->is_empty()) return columns;
  const auto& column_exprs = model::inner_exprs_in_place(source_columns, lf);
  const auto& alias_exprs = model::inner_exprs_in_place(aliases, lf);
  const auto& type_exprs = model::inner_exprs_in_place(types, lf);
  // Columns pair with types by position; a type beyond the declared columns has no name.
  for (std::size_t i = 0; i < type_exprs.size() && i < column_exprs.size(); ++i) {
    // The source name stands unless a non-empty alias exists at the same position. Column emp_id
    // with alias id is entered as id; if the alias list is shorter, or the alias is blank, it
    // stays emp_id.
    std::string name = column_exprs[i]->get_value_str();
    if (i < alias_exprs.size() && alias_exprs[i]->is_not_empty()) {
      std::string alias = alias_exprs[i]->get_value_str();
      if (!alias.empty()) name = std::move(alias);
    }
    columns.set(std::move(name), type_exprs[i]->get_value_type());
  }
  return columns;
}

ColumnMap SourceEntitySelfReferenceCheck::_source_columns(const std::string& source_name,
                                                          const FeatureNode& node,
                                                          LocalFeatures& lf) {
  ColumnMap columns = _columns_from_source_params(source_name, lf);
  // The two origins are not merged: a single column read from the parameters is enough for the row
  // type to be ignored.
  return columns.empty() ? _columns_from_row_type(node.feature_type) : columns;
}

ColumnMap SourceEntitySelfReferenceCheck::_columns_from_row_type(const TypePtr& feature_type) {
  ColumnMap columns;
  if (!feature_type || !feature_type->is_row()) return columns;
  for (const auto& field : feature_type->get_row_inner_type())
    columns.set(field.name, field.field_type);
  return columns;
}

TypePtr SourceEntitySelfReferenceCheck::_column_type(const ColumnMap& columns,
                                                     const std::string& column_name) {
  // The exact match must come first. With columns Id and ID declared in that order, asking for ID
  // finds the second, though a search without regard to case would stop at Id; asking for id does
  // give Id.
  if (const TypePtr* exact = columns.find(column_name)) return *exact;
  const std::string wanted = pycompat::lower(column_name);
  for (const auto& [name, type] : columns) {
    if (pycompat::lower(name) == wanted) return type;
  }
  // Null stands both for an unknown column and, above, for a known one without a type; the readers
  // of entities treat the two alike.
  return nullptr;
}

// A ROW or array column gives none, so in run such a column is not reported, even if a field
// inside it carries one of the key's entities.
std::optional<std::string> SourceEntitySelfReferenceCheck::_scalar_entity(const TypePtr& type) {
  if (!type || !type->is_scalar()) return std::nullopt;
  return type->get_entity();
}

std::vector<std::string> SourceEntitySelfReferenceCheck::_key_entities_from_type(
    const TypePtr& type) {
  std::vector<std::string> entities;
  if (!type) return entities;
  if (type->is_scalar()) {
    if (auto entity = type->get_entity(); entity && !entity->empty()) entities.push_back(*entity);
    return entities;
  }
  if (!type->is_row()) return entities;
  // Looks one level deep: a field that is itself a ROW adds nothing. ROW(a BIGINT#X, b BIGINT#Y, c
  // BIGINT#X) gives X, Y.
  for (const auto& field : type->get_row_inner_type()) {
    const auto entity = _scalar_entity(field.field_type);
    if (entity && std::find(entities.begin(), entities.end(), *entity) == entities.end())
      entities.push_back(*entity);
  }
  return entities;
}

std::pair<std::vector<std::string>, std::optional<std::string>>
SourceEntitySelfReferenceCheck::_bind_key_entities(const std::string& source_name,
                                                   const ColumnMap& columns, LocalFeatures& lf) {
  const ExprPtr& bound = param_of(source_name, "bound_columns", lf);
  if (bound->is_empty()) return {{}, std::nullopt};
  // The search ends at the first bound column that carries an entity. With BIND TO columns region
  // (no entity) and id (entity X), the result is X with id; bound columns after that one are not
  // read.
  for (const ExprPtr& column : model::inner_exprs_in_place(bound, lf)) {
    if (column->is_empty()) continue;
    std::string name = column->get_value_str();
    std::vector<std::string> entities = _key_entities_from_type(_column_type(columns, name));
    if (!entities.empty()) return {std::move(entities), std::move(name)};
  }
  return {{}, std::nullopt};
}

std::vector<ValidationIssue> SourceEntitySelfReferenceCheck::run(
    const FeatureGraph& graph, const CheckContext* context) const {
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
    auto [bind_entities, bind_col] = _bind_key_entities(name, columns, lf);
    // A mapping without BIND TO, or with bound columns that carry no entity, has no key entity to
    // repeat and is passed over.
    if (bind_entities.empty() || !bind_col) continue;
    // The clause and the declaration may spell the column differently, so ID in BIND TO must still
    // be recognised as the declared id; otherwise the key would be reported as repeating its own
    // entity.
    const std::string bind_lower = pycompat::lower(*bind_col);
    std::vector<std::string> offenders;
    std::set<std::string> offender_entities;
    for (const auto& [column, type] : columns) {
      // Just the chosen key column is exempt. Another bound column on the same entity is compared
      // like the rest and can be listed.
      if (pycompat::lower(column) == bind_lower) continue;
      const auto entity = _scalar_entity(type);
      // Entities are compared as exact text, unlike column names.
      if (!entity ||
          std::find(bind_entities.begin(), bind_entities.end(), *entity) == bind_entities.end()) {
        continue;
      }
      offenders.push_back(column);
      // The set keeps each entity once and in order, so two columns on X list one entity and the
      // message uses the singular.
      offender_entities.insert(*entity);
    }
    if (offenders.empty()) continue;
    // Sorting makes the message independent of the order in which the columns are declared.
    std::sort(offenders.begin(), offenders.end());
    const std::string offender_list = comma_joined(offenders);
    const std::string message = message_template().render(
        {{"source_label", Value(check_feature_label(name, &lf))},
         {"bind_col", Value(*bind_col)},
         {"bind_entities", text_values(bind_entities)},
         {"offender_list", Value(offender_list)},
         {"offender_entities", text_values(std::vector<std::string>(offender_entities.begin(),
                                                                    offender_entities.end()))}});
    // All offending columns of a mapping share one finding. Its severity makes
    // report_check_findings throw when it reaches it, so later findings in that list are not
    // reported.
    findings.push_back(ValidationIssue{
        .feature_name = name, .code = id(), .message = message, .severity = "error"});
  }
  return findings;
}

}  // namespace lumora::translator::static_analyses
