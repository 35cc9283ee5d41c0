#include "lumora/_engine/components/translator/stages/query.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <set>

// The keys-and-inputs stage: the cross product of the tables the layer's bindings give.

namespace lumora::translator {

bool _from_part_needs_alias(std::string_view from_part) {
  std::size_t i = 0;
  while (i < from_part.size() &&
         (from_part[i] == ' ' || from_part[i] == '\t' || from_part[i] == '\n' ||
          from_part[i] == '\r' || from_part[i] == '\f' || from_part[i] == '\v'))
    ++i;
  return i < from_part.size() && from_part[i] == '(';
}

namespace {

// "SELECT <select_list>", the first part as the FROM source and each further one by CROSS
// JOIN, parenthesised parts aliased _keys_<i>.
std::string keys_select(std::string_view select_list, const std::vector<std::string>& from_parts) {
  std::string out = "SELECT " + std::string(select_list) + "\nFROM " + from_parts.front();
  if (_from_part_needs_alias(from_parts.front())) out += " AS _keys_0";
  for (std::size_t i = 1; i < from_parts.size(); ++i) {
    out += "\nCROSS JOIN " + from_parts[i];
    if (_from_part_needs_alias(from_parts[i])) out += " AS _keys_" + std::to_string(i);
  }
  return out;
}

}  // namespace

std::string _render_keys_cross_join(const std::vector<std::string>& from_parts) {
  if (from_parts.empty()) {
    throw shared::ApplicationException("KEYS-AND-INPUTS-WITHOUT-BINDINGS",
                                       "A keys-and-inputs stage needs at least one binding.");
  }
  if (from_parts.size() == 1) return from_parts.front();
  return keys_select("*", from_parts);
}

bool is_keys_table_function(std::string_view function) {
  return model::is_keys_table_source(function);
}

bool is_stage_source(const std::string& name, const datamodel::LocalFeatures& local_features) {
  const datamodel::Feature* feature = local_features.get(name);
  return feature != nullptr && feature->function == "EXTERNAL_WITH_BINDINGS";
}

std::vector<std::string> source_stage_columns(const std::vector<std::string>& to_compute,
                                              const datamodel::LocalFeatures& local_features) {
  // The source the stage reads is no column of it: the batch of its sources wherever its
  // name sorts, else the first feature.
  std::size_t source = 0;
  for (std::size_t i = 0; i < to_compute.size(); ++i) {
    if (is_stage_source(to_compute[i], local_features)) {
      source = i;
      break;
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < to_compute.size(); ++i) {
    if (i == source) continue;
    const datamodel::Feature* feature = local_features.get(to_compute[i]);
    if (feature != nullptr && !is_keys_table_function(feature->function) &&
        model::stage_kind_of(feature->function) != "source")
      out.push_back(to_compute[i]);
  }
  return out;
}

std::string query_keys_and_inputs(const StageParams& jinja_params, const QueryPlanStage& stage,
                                  const datamodel::LocalFeatures& local_features) {
  TplexprOptions force;
  force.force_display_recursively = true;
  std::vector<std::string> parts;
  std::vector<std::string> columns;
  for (const std::string& name : stage.fields_or_features_to_compute) {
    std::string text = (*jinja_params.tplexpr)(*datamodel::Expression::Identifier(name), force);
    // A feature that reads nothing (a constant) is computed on the bindings' layer too; it
    // is a column of the cross product, not one of its tables.
    const datamodel::Feature* feature = local_features.get(name);
    if (feature == nullptr || is_keys_table_function(feature->function))
      parts.push_back(std::move(text));
    else
      columns.push_back(std::move(text) + " AS \"" + name + "\"");
  }
  std::vector<std::string> depends_on;
  std::string body;
  if (jinja_params.layer > 0 && !parts.empty()) {
    // Bindings placed above the first layer read its columns (a bound array computed
    // there) and carry them: the previous layer is the first table of the cross product.
    depends_on.push_back(jinja_params.ph(jinja_params.layer - 1));
    parts.insert(parts.begin(), depends_on.front());
    std::string select_list = "*";
    if (!columns.empty()) select_list += ", " + pycompat::join(", ", columns);
    body = keys_select(select_list, parts);
  } else {
    body = columns.empty() || parts.empty()
               ? _render_keys_cross_join(parts)
               : keys_select("*, " + pycompat::join(", ", columns), parts);
  }
  // On the root plan the stage's text is empty: the plan keeps the body itself.
  const bool root = jinja_params.is_root_stage_plan;
  jinja_params.stage_plan->register_cte(
      jinja_params.ph(jinja_params.layer), root ? std::move(body) : body, std::move(depends_on),
      shared::CteTypeEnum::KEYS_AND_INPUTS, jinja_params.feature_name_for_stage,
      jinja_params.query_path);
  if (root) return "";
  return jinja_params.legacy_fragment(jinja_params.legacy_name(), body);
}

}  // namespace lumora::translator
