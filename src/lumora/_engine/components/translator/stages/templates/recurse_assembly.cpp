// The three templates of a RECURSE stage and their records.

#include "lumora/_engine/components/translator/stages/templates/recurse.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using pycompat::Value;

namespace {

// The anchor row reads the seed through a one-row table of its own. Written straight into
// the anchor's select list, the seed's reference to a column of the outer row ("K") would be
// taken by DuckDB for the anchor's own column of that name (a body output K, or level), which
// it refuses or, when that column stands before, reads silently; inside a FROM-less select of
// one unaliased column nothing can capture it.
constexpr std::string_view kTraversalCte = R"TPL(__recurse_cte AS (
    SELECT
        0 AS level,
        FALSE AS is_cycle,
        {{ first_via }} AS __traversal_key,{% for key in more_anchor_keys %}
        {{ key }},{% endfor %}
        LIST_VALUE({{ anchor_path_key }}) AS __path{% if null_casts %},
        {{ null_casts | join(',
        ') }}{% endif %}
    FROM (SELECT {{ seed_ref }}) AS __recurse_seed(seed)

    UNION ALL

    SELECT
        R.level + 1 AS level,
        {{ cycle_test }} AS is_cycle,
        {{ first_follow }} AS __traversal_key,{% for key in more_step_keys %}
        {{ key }},{% endfor %}
        LIST_APPEND(R.__path, {{ step_path_key }}) AS __path{% if user_select_parts %},
        {{ user_select_parts | join(',
        ') }}{% endif %}
    FROM __recurse_cte R
    JOIN (
        {{ step_source_sql }}
    ) sf ON R.__traversal_key = sf."{{ bind_feature_upper }}"{% for match in more_key_matches %} AND {{ match }}{% endfor %}
    WHERE COALESCE(R.is_cycle, FALSE) = FALSE{% if while_condition_sql %} AND {{ while_condition_sql }}{% endif %} AND R.level < {{ max_level }}
))TPL";

constexpr std::string_view kIterativeCte = R"TPL(__recurse_cte AS (
    SELECT
        0 AS level,
        FALSE AS is_cycle,
        {% for name, expr in anchor_fields %}
        {{ expr }} AS "{{ name }}"{{ ', ' if not loop.last else '' }}
        {% endfor %}
    FROM (SELECT {{ seed_ref }}) AS __recurse_seed(seed)

    UNION ALL

    SELECT
        R.level + 1 AS level,
        FALSE AS is_cycle,
        {% for name, expr in recursive_fields %}
        {{ expr }} AS "{{ name }}"{{ ', ' if not loop.last else '' }}
        {% endfor %}
    FROM __recurse_cte R, LATERAL (
        {{ inner_query_sql }}
    ) __inner
    WHERE {% if has_while %}__inner."RECURSE_WHILE" AND {% endif %}R.level < {{ max_level }}
))TPL";

constexpr std::string_view kArrayAggWrapper = R"TPL(SELECT (
    WITH RECURSIVE
        {{ recurse_cte_block }}
    SELECT ARRAY_AGG(STRUCT_PACK(
        "{{ level_key }}" := level, "{{ is_cycle_key }}" := is_cycle{{ ', ' if user_fields else '' }}
        {% for row_key, cte_col in user_fields %}
        "{{ row_key }}" := "{{ cte_col }}"{{ ', ' if not loop.last else '' }}
        {% endfor %}
    ){% if array_agg_order_by %} ORDER BY {{ array_agg_order_by }}{% endif %})
    FROM __recurse_cte
) AS "{{ feature_to_compute }}"{{ ', ' + passthrough_sql if passthrough_sql else '' }}{% if layer > 0 %}
FROM {% if seed_outer_sql %}(SELECT *, {{ seed_outer_sql }} AS "{{ seed_column }}" FROM {{ ph(cte_prefix, layer - 1) }}) AS __recurse_outer{% else %}{{ ph(cte_prefix, layer - 1) }}{% endif %}{% endif %})TPL";

Value texts(const std::vector<std::string>& items) {
  Value out = Value::list();
  for (const std::string& item : items) out.as_list().append(Value(item));
  return out;
}

Value pairs(const std::vector<std::pair<std::string, std::string>>& items) {
  Value out = Value::list();
  for (const auto& [a, b] : items) out.as_list().append(Value::tuple({Value(a), Value(b)}));
  return out;
}

}  // namespace

Value RecurseTraversalAssemblyParams::to_value() const {
  Value out = Value::dict(
      {{"seed_ref", seed_ref},
       {"via_field", via_field},
       {"bind_feature_upper", bind_feature_upper},
       {"follow_feature_upper", follow_feature_upper},
       {"max_level", max_level},
       {"null_casts", texts(null_casts)},
       {"user_select_parts", texts(user_select_parts)},
       {"step_source_sql", step_source_sql},
       {"while_condition_sql", while_condition_sql ? Value(*while_condition_sql) : Value()}});
  if (!more_keys.empty()) {
    Value keys = Value::list();
    for (const RecurseTraversalKey& key : more_keys)
      keys.as_list().append(Value::dict({{"via_field", key.via_field},
                                         {"bind_feature_upper", key.bind_feature_upper},
                                         {"follow_feature_upper", key.follow_feature_upper}}));
    out.as_dict().set(Value("more_keys"), keys);
  }
  return out;
}

std::string assemble_recurse_traversal_cte_body(const RecurseTraversalAssemblyParams& p) {
  static const shared::TemplateCompiled compiled(pycompat::strip(kTraversalCte));
  // A key of the seed row, read under the name the row type gives the field, and the key a
  // step follows, a column of the step's source.
  auto seed_key = [](const std::string& via_field) {
    return std::string(kRecurseSeedRow) + ".\"" + recurse_row_key(pycompat::lower(via_field)) +
           "\"";
  };
  auto step_key = [](const std::string& follow_feature_upper) {
    return "sf.\"" + follow_feature_upper + "\"";
  };
  const std::string first_via = seed_key(p.via_field);
  const std::string first_follow = step_key(p.follow_feature_upper);
  // One key pair: the path holds the keys themselves. More: it holds a row of every key of a
  // step, and a step is a cycle when that row is on the path; a step with a NULL key ends
  // the walk (it matches no edge) without closing a cycle, as a NULL key alone does.
  std::string anchor_path_key = first_via;
  std::string step_path_key = first_follow;
  std::string cycle_test = "COALESCE(LIST_CONTAINS(R.__path, " + first_follow + "), FALSE)";
  Value more_anchor_keys = Value::list();
  Value more_step_keys = Value::list();
  Value more_key_matches = Value::list();
  if (!p.more_keys.empty()) {
    anchor_path_key = "STRUCT_PACK(\"k0\" := " + first_via;
    step_path_key = "STRUCT_PACK(\"k0\" := " + first_follow;
    std::string any_null = first_follow + " IS NULL";
    for (std::size_t i = 0; i < p.more_keys.size(); ++i) {
      const RecurseTraversalKey& key = p.more_keys[i];
      const std::string n = std::to_string(i + 1);
      const std::string via = seed_key(key.via_field);
      const std::string follow = step_key(key.follow_feature_upper);
      more_anchor_keys.as_list().append(Value(via + " AS __traversal_key_" + n));
      more_step_keys.as_list().append(Value(follow + " AS __traversal_key_" + n));
      more_key_matches.as_list().append(
          Value("R.__traversal_key_" + n + " = sf.\"" + key.bind_feature_upper + "\""));
      anchor_path_key += ", \"k" + n + "\" := " + via;
      step_path_key += ", \"k" + n + "\" := " + follow;
      any_null += " OR " + follow + " IS NULL";
    }
    anchor_path_key += ")";
    step_path_key += ")";
    cycle_test = "CASE WHEN " + any_null + " THEN FALSE ELSE COALESCE(LIST_CONTAINS(R.__path, " +
                 step_path_key + "), FALSE) END";
  }
  return compiled.render(Value::dict(
      {{"seed_ref", p.seed_ref},
       {"more_anchor_keys", more_anchor_keys},
       {"more_step_keys", more_step_keys},
       {"more_key_matches", more_key_matches},
       {"anchor_path_key", anchor_path_key},
       {"step_path_key", step_path_key},
       {"cycle_test", cycle_test},
       {"first_via", first_via},
       {"first_follow", first_follow},
       {"null_casts", texts(p.null_casts)},
       {"user_select_parts", texts(p.user_select_parts)},
       {"step_source_sql", std::string(pycompat::strip(p.step_source_sql))},
       {"bind_feature_upper", p.bind_feature_upper},
       {"while_condition_sql", p.while_condition_sql ? Value(*p.while_condition_sql) : Value()},
       {"max_level", p.max_level}}));
}

std::string recurse_traversal_order(const RecurseTraversalAssemblyParams& p,
                                    const UserFields& user_fields) {
  std::string order = "level, __traversal_key";
  for (std::size_t i = 0; i < p.more_keys.size(); ++i)
    order += ", __traversal_key_" + std::to_string(i + 1);
  order += ", __path";
  for (const auto& [row_key, column] : user_fields) order += ", \"" + column + "\"";
  return order;
}

std::string assemble_recurse_iterative_cte_body(const RecurseIterativeAssemblyParams& p) {
  static const shared::TemplateCompiled compiled(pycompat::strip(kIterativeCte));
  return compiled.render(Value::dict({{"seed_ref", p.seed_ref},
                                      {"anchor_fields", pairs(p.anchor_fields)},
                                      {"recursive_fields", pairs(p.recursive_fields)},
                                      {"inner_query_sql", p.inner_query_sql},
                                      {"has_while", p.has_while},
                                      {"max_level", p.max_level}}));
}

std::string render_recurse_main_body(const StageParams& jinja_params,
                                     const std::string& recurse_cte_block,
                                     const UserFields& user_fields,
                                     const std::string& feature_to_compute,
                                     const std::string& passthrough_sql,
                                     const std::string& seed_outer_sql,
                                     const std::optional<std::string>& array_agg_order_by) {
  Value values = jinja_params.values();
  values.as_dict().set(Value("recurse_cte_block"), Value(recurse_cte_block));
  // The rows are packed under the keys of the RECURSE's row type.
  UserFields keyed = user_fields;
  for (auto& [key, column] : keyed) key = recurse_row_key(key);
  values.as_dict().set(Value("user_fields"), pairs(keyed));
  values.as_dict().set(Value("level_key"), Value(recurse_row_key("level")));
  values.as_dict().set(Value("is_cycle_key"), Value(recurse_row_key("is_cycle")));
  values.as_dict().set(Value("feature_to_compute"), Value(feature_to_compute));
  values.as_dict().set(Value("passthrough_sql"), Value(passthrough_sql));
  // A seed the stage computes is a column of the outer query (seed_sql_of in recurse.cpp).
  values.as_dict().set(Value("seed_outer_sql"), Value(seed_outer_sql));
  values.as_dict().set(Value("seed_column"), Value(std::string(kRecurseSeedColumn)));
  values.as_dict().set(Value("array_agg_order_by"),
                       array_agg_order_by ? Value(*array_agg_order_by) : Value());
  static const shared::TemplateCompiled compiled(pycompat::strip(kArrayAggWrapper));
  return compiled.render(values);
}

}  // namespace lumora::translator
