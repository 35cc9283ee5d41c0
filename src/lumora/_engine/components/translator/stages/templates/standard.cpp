#include "lumora/_engine/components/translator/stages/query.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "lumora/_engine/shared/jinja.hpp"

// The standard stages: the features of one layer as a SELECT over the previous layer's
// CTE with the layer's WHERE predicates, or, inside an array transform body, the same
// over every element of the intermediary array.

namespace lumora::translator {

namespace {

const std::string& shared_macros() {
  static const std::string text =
      "{%- macro where(where_for_this_layer) -%}\n{% if ne(where_for_this_layer) %}WHERE {% for "
      "where in where_for_this_layer.get_inner_exprs(local_features=local_features) %}\n    {{ '   "
      " ' if layer!=last_layer }}{{ 'AND ' if not loop.first }}{{ tplexpr(where, "
      "force_display_recursively=True) }}{% endfor %}{% endif -%}\n{%- endmacro -%}";
  return text;
}
// The three name lists are taken once per stage, before the loop over its nodes.
const char* const kStandard =
    "{% set where_values = where_for_this_layer.get_inner_values(local_features=local_features) "
    "%}{% set select_values = query_attributes.select.get_inner_values(local_features="
    "local_features) %}{% set report_values = query_plan[layer+1].fields_or_features_to_report "
    "if layer+1 < query_plan|length else [] %}"
    "SELECT\n{% for node in nodes.get_inner_exprs(local_features=local_features) -%}\n{% if "
    "is_node_displayed(node.get_value(), where_values, select_values, report_values) "
    "%}\n{{ '\t' }}{{ tplexpr(node, layer, False) }}{% if "
    "layer_for_feature_min[node.get_value()]==layer %} AS {{ wi(node.get_value()) }}{% endif %}{{ "
    "', \n' if not loop.last -}}\n{% endif %}\n{% endfor %}\n{% if layer > 0 %}FROM {{ "
    "ph(cte_prefix, layer - 1) }}{% endif %}\n{{ where(where_for_this_layer) }}";
const char* const kStandardArray =
    "\nSELECT\n    {% for feature_non_affected in features_non_affected %}{{ "
    "wi(feature_non_affected) }}, {% endfor %}\n    FILTER(LIST_TRANSFORM(\n        {{ "
    "wi(intermediary_array) }},\n        x -> CAST(ROW(\n            {% for node in "
    "nodes.get_inner_exprs(local_features=local_features) -%}\n            {{ tplexpr(node, layer, "
    "check_explicit_node=False, identifier_wrapper=iwi) }}{{ ', ' if not loop.last -}}\n           "
    " {% endfor %}\n        ) AS ROW(\n            {% for node in "
    "nodes.get_inner_exprs(local_features=local_features) -%}\n            {{ node.get_value() }} "
    "{{ gt(node.get_value()) }}{{ ', ' if not loop.last -}}\n            {% endfor %}\n        "
    "))\n    ), x -> {% if ne(where_for_this_layer) %}{% for where in "
    "where_for_this_layer.get_inner_exprs(local_features=local_features) %}x.{{ "
    "wi(where.get_value()) }}{% if not loop.last %} AND {% endif %}{% endfor %}{% else %}TRUE{% "
    "endif %}) as {{ wi(intermediary_array) }}\nFROM {% if layer>0 %}{{ ph(cte_prefix, layer - 1) "
    "}}{% else %}source_transform{% endif %}\n    ";

// The texts of a list or tuple of names as a set, made once for each list a render passes:
// the lists of one stage are the same objects at every node, so a node costs the same
// however many names they hold.
class NameSets {
 public:
  const std::unordered_set<std::string>& of(const pycompat::Value& v) {
    static const std::unordered_set<std::string> kNone;
    const void* key = v.heap();
    if (key == nullptr) return kNone;
    auto it = sets_.find(key);
    if (it == sets_.end()) {
      std::unordered_set<std::string> names;
      if (v.is_list() || v.is_tuple())
        for (const pycompat::Value& item : v.items()) names.insert(item.str());
      kept_.push_back(v);  // keeps the list alive, so that its address names only it
      it = sets_.emplace(key, std::move(names)).first;
    }
    return it->second;
  }

 private:
  std::unordered_map<const void*, std::unordered_set<std::string>> sets_;
  std::vector<pycompat::Value> kept_;
};

std::string register_layer(const StageParams& p, const std::string& body,
                           shared::CteTypeEnum kind) {
  std::vector<std::string> depends_on;
  if (p.layer > 0) depends_on.push_back(p.ph(p.layer - 1));
  p.stage_plan->register_cte(p.ph(p.layer), body, depends_on, kind, p.feature_name_for_stage,
                             p.query_path);
  if (p.is_root_stage_plan) return "";
  return p.legacy_fragment(p.legacy_name(), body);
}

}  // namespace

bool _is_node_displayed(std::string_view node_value, const std::vector<std::string>& where_values,
                        const std::vector<std::string>& select_values,
                        const std::vector<std::string>& next_layer_to_report_values) {
  auto in = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), node_value) != list.end();
  };
  if (!in(where_values)) return true;
  if (in(select_values)) return true;
  return in(next_layer_to_report_values);
}

std::string query_standard(const StageParams& jinja_params, const datamodel::LocalFeatures&) {
  // Same answer as _is_node_displayed, through sets of the lists' names.
  auto sets = std::make_shared<NameSets>();
  const pycompat::Value displayed =
      pycompat::Value::function("is_node_displayed", [sets](pycompat::Args args, pycompat::KwArgs) {
        if (args.size() != 4) throw pycompat::TypeError("is_node_displayed() takes 4 arguments");
        const std::string node = args[0].str();
        const auto in = [&](const pycompat::Value& list) { return sets->of(list).contains(node); };
        return pycompat::Value(!in(args[1]) || in(args[2]) || in(args[3]));
      });
  static const shared::TemplateCompiled compiled(shared_macros() + kStandard);
  const std::string body = render_stage_template(
      compiled, jinja_params,
      {{"where_for_this_layer", expr_value(jinja_params.where_for_this_layer())},
       {"is_node_displayed", displayed}});
  return register_layer(jinja_params, body, shared::CteTypeEnum::STANDARD);
}

std::string query_standard_array(const StageParams& jinja_params, const datamodel::LocalFeatures&,
                                 const std::vector<std::string>& features_non_affected) {
  const pycompat::Value iwi =
      pycompat::Value::function("iwi", [](pycompat::Args args, pycompat::KwArgs) {
        return pycompat::Value("x." + (args.empty() ? std::string() : args[0].str()));
      });
  static const shared::TemplateCompiled compiled(shared_macros() + kStandardArray);
  const std::string body = render_stage_template(
      compiled, jinja_params,
      {{"where_for_this_layer", expr_value(jinja_params.where_for_this_layer())},
       {"features_non_affected", text_list(features_non_affected)},
       {"intermediary_array", pycompat::Value("intermediary_array")},
       {"iwi", iwi}});
  return register_layer(jinja_params, body, shared::CteTypeEnum::STANDARD_ARRAY);
}

}  // namespace lumora::translator
