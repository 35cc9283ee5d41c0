#include "lumora/_engine/components/translator/stages/query.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>
#include "jinja/call_values.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/stages/templates/written_template.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"

// The aggregate stage: the aggregate of one feature grouped by its keys and the carried
// columns in a sub-CTE, re-selected by name in the layer's CTE.

namespace lumora::translator {

namespace {

const char* const kAggregation =
    "SELECT\n    {% set all_select_items = deduplicate((features_non_affected_exprs or []) + "
    "(fields_aggregate or [])) %}\n    {% for item in all_select_items %}{{ tplexpr(item) }}, {% "
    "endfor %}\n    {% if features_to_aggregate|length == 1 %}\n        {{ "
    "tplexpr(features_to_aggregate[0], force_display_recursively=True) }}\n    {% else %}\n    {% "
    "if language == LanguageEnum.DUCKDB %}\n        STRUCT_PACK(\n            {% for feature_expr "
    "in features_to_aggregate %}{{ wi(dtn(feature_expr.get_value()))|lower }} := {{ "
    "tplexpr(feature_expr, force_display_recursively=True) }}{{ ',\n\t' if not loop.last }}{% "
    "endfor %}\n        )\n        {% elif language == LanguageEnum.TRINO %}\n        CAST(ROW(\n  "
    "          {% for feature_expr in features_to_aggregate %}{{ tplexpr(feature_expr, "
    "force_display_recursively=True) }}{{ ',\n\t' if not loop.last }}{% endfor %}\n        ) AS "
    "ROW(\n            {% for feature_expr in features_to_aggregate "
    "%}\"{{feature_expr.get_value()}}\" {{ gt(feature_expr) }}{{ ',\n\t' if not loop.last }}{% "
    "endfor %}\n        ))\n        {% elif language == LanguageEnum.BIGQUERY %}\n        "
    "STRUCT(\n            {% for feature_expr in features_to_aggregate %}{{ tplexpr(feature_expr, "
    "force_display_recursively=True) }} AS {{feature_expr.get_value()}}{{ ',\n\t' if not loop.last "
    "}}{% endfor %}\n        )\n        {% elif language == LanguageEnum.DATAFUSION %}\n        "
    "named_struct(\n            {% for feature_expr in features_to_aggregate "
    "%}'{{feature_expr.get_value()|lower}}', {{ tplexpr(feature_expr, "
    "force_display_recursively=True) }}{{ ',\n\t' if not loop.last }}{% endfor %}\n        )\n     "
    "   {% endif %}\n    {% endif %} AS {{ wi(feature_final_expr) }}\n{% if layer > 0 %}FROM {{ "
    "ph(cte_prefix, layer - 1) }}{% endif %}\n{% if (fields_aggregate and fields_aggregate|length "
    "> 0) or "
    "(features_non_affected_exprs and features_non_affected_exprs|length > 0) %}\nGROUP BY\n    {% "
    "set all_group_by_items = deduplicate((features_non_affected_exprs or []) + (fields_aggregate "
    "or [])) %}\n    {% for item in all_group_by_items %}{{ tplexpr(item) }}{{ ', ' if not "
    "loop.last }}{% endfor %}\n{% endif %}";
// The layer's CTE when carried columns hold several values per group: the previous stage's
// rows keep their grain and each gets its group's value, joined on the group columns
// (NULL-safe: a NULL key is a group of its own) or, for a grand total, crossed. With
// `rows_grouped` the rows are first grouped by their carried columns and the group columns:
// an aggregate of groups of its own, read at the grain of the carried columns.
const char* const kMainJoined =
    "SELECT\n    {% for item in rows_exprs %}_rows.{{ wi(item) }}, {% endfor %}_agg.{{ "
    "wi(feature_final_expr) }}\nFROM {% if rows_grouped %}(\n    SELECT\n        {% set row_items "
    "= deduplicate(rows_exprs + group_exprs) %}{% for item in row_items %}{{ wi(item) }}{{ ', ' "
    "if not loop.last }}{% endfor %}\n    FROM {{ ph(cte_prefix, layer - 1) }}\n    GROUP BY "
    "{% for item in row_items %}{{ wi(item) }}{{ ', ' if not loop.last }}{% endfor %}\n){% else "
    "%}{{ ph(cte_prefix, layer - 1) }}{% endif %} AS _rows\n{% if group_exprs %}JOIN {{ "
    "ph(cte_prefix, layer, \"aggregation\") }} AS _agg ON {% for item in group_exprs %}_rows.{{ "
    "wi(item) }} IS NOT DISTINCT FROM _agg.{{ wi(item) }}{{ ' AND ' if not loop.last }}{% endfor "
    "%}{% else %}CROSS JOIN {{ ph(cte_prefix, layer, \"aggregation\") }} AS _agg{% endif %}";
const char* const kMain =
    "SELECT\n    {% set final_features = deduplicate((features_non_affected_exprs or []) + "
    "(fields_aggregate or []) + [feature_final_expr]) %}\n    {% for item in final_features %}{{ "
    "wi(item) }}{{ ', ' if not loop.last }}{% endfor %}\nFROM {{ ph(cte_prefix, layer, "
    "\"aggregation\") }}";

pycompat::Value expr_list(const std::vector<datamodel::ExprPtr>& exprs) {
  std::vector<pycompat::Value> items;
  for (const datamodel::ExprPtr& e : exprs) items.push_back(expr_value(e));
  return pycompat::Value::list(std::move(items));
}

// Identifier expressions in order, the first of equal values kept: any other item is refused.
std::vector<pycompat::Value> deduplicated(std::span<const pycompat::Value> items) {
  std::vector<pycompat::Value> out;
  std::vector<std::string> seen;
  for (const pycompat::Value& item : items) {
    const datamodel::ExprPtr* e = expr_in_value(item);
    if (e == nullptr || !(*e)->is_identifier()) {
      throw shared::ApplicationException("ITEM-IS-NOT-AN-IDENTIFIER-EXPR",
                                         "item=" + item.repr() + " is not an IdentifierExpr");
    }
    const std::string value = (*e)->get_value_str();
    if (std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
    seen.push_back(value);
    out.push_back(item);
  }
  return out;
}

// deduplicated() as the templates' deduplicate(list).
pycompat::Value deduplicate_value() {
  return pycompat::Value::function("deduplicate", [](pycompat::Args args, pycompat::KwArgs) {
    if (args.empty()) return pycompat::Value::list();
    return pycompat::Value::list(deduplicated(args[0].items()));
  });
}

// The items of the template's `(list or [])`: those of a list, none of None or of an empty list.
void append_items(const pycompat::Value& list, std::vector<pycompat::Value>& out) {
  if (list.is_none()) return;
  const std::span<const pycompat::Value> items = list.items();
  out.insert(out.end(), items.begin(), items.end());
}

// A value of the stage's fixed template values (see StageParams::fix_values), by name.
const pycompat::Value& fixed_value(const StageParams& p, pycompat::StrKey name) {
  return *p.fixed_values->as_dict().find(name);
}

// `callee(argument)` appended to `out` as a template's print writes it, with `kwargs`.
void print_call(const pycompat::Value& callee, const pycompat::Value& argument, std::string& out,
                pycompat::KwArgs kwargs = {}) {
  append_printed(pycompat::call(callee, pycompat::Args(&argument, 1), kwargs), out);
}

// The text of kAggregation (`compiled`) for the stage over its fixed values, written without
// the template engine as the engine renders it (see written_stage_template): the carried
// columns and group keys (`carried` and `keys` as the template's values, deduplicated), the
// features to aggregate (`aggregated`: one written recursively, or on DuckDB several in a
// struct of their lower-case names) named as the feature, the FROM of the previous layer's CTE
// after the first layer, and the GROUP BY of the columns and keys when there are any, each
// written by the stage's renderer and identifier writer called as the template calls them.
std::string aggregation_text(const shared::TemplateCompiled& compiled, const StageParams& p,
                             const pycompat::Value& carried, const pycompat::Value& keys,
                             std::span<const pycompat::Value> aggregated,
                             const pycompat::Value& feature) {
  // The lines of the template's statements: the deduplicated items, their SELECT, the
  // aggregate, its name, the FROM and the GROUP BY items.
  constexpr int kItemsLine = 2;
  constexpr int kSelectLine = 3;
  constexpr int kAggregateLine = 5;
  constexpr int kStructLine = 9;
  constexpr int kNameLine = 31;
  constexpr int kFromLine = 32;
  constexpr int kGroupLine = 36;
  return written_stage_template(compiled, p, [&](std::string& out) {
    const pycompat::Value& renderer = fixed_value(p, pycompat::StrKey("tplexpr"));
    std::vector<pycompat::Value> items;
    at_template_line(kItemsLine, [&] {
      std::vector<pycompat::Value> listed;
      append_items(carried, listed);
      append_items(keys, listed);
      items = deduplicated(listed);
    });
    out += "SELECT\n    \n    ";
    at_template_line(kSelectLine, [&] {
      for (const pycompat::Value& item : items) {
        print_call(renderer, item, out);
        out += ", ";
      }
    });
    const std::array<pycompat::KwArg, 1> forced{
        pycompat::KwArg{"force_display_recursively", pycompat::Value(true)}};
    if (aggregated.size() == 1) {
      out += "\n    \n        ";
      at_template_line(kAggregateLine, [&] {
        print_call(renderer, aggregated.front(), out, pycompat::KwArgs(forced));
      });
      out += "\n     AS ";
    } else {
      // DuckDB's struct of the features, each named by its lower-case identifier.
      out += "\n    \n    \n        STRUCT_PACK(\n            ";
      at_template_line(kStructLine, [&] {
        const pycompat::Value& wi = fixed_value(p, pycompat::StrKey("wi"));
        for (std::size_t i = 0; i < aggregated.size(); ++i) {
          const pycompat::Value name(shared::duckdb_row_type_field_name(
              compiled.compiled().call_method(aggregated[i], "get_value").str()));
          out += pycompat::lower(pycompat::call(wi, pycompat::Args(&name, 1), {}).str());
          out += " := ";
          print_call(renderer, aggregated[i], out, pycompat::KwArgs(forced));
          if (i + 1 != aggregated.size()) out += ",\n\t";
        }
      });
      out += "\n        )\n        \n     AS ";
    }
    at_template_line(kNameLine,
                     [&] { print_call(fixed_value(p, pycompat::StrKey("wi")), feature, out); });
    out += '\n';
    if (p.layer > 0) {
      out += "FROM ";
      at_template_line(kFromLine, [&] { out += p.ph(p.layer - 1); });
    }
    out += '\n';
    const bool grouped = (!keys.is_none() && !keys.items().empty()) || !carried.items().empty();
    if (!grouped) return;
    out += "\nGROUP BY\n    \n    ";
    at_template_line(kGroupLine, [&] {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        print_call(renderer, items[i], out);
      }
    });
    out += '\n';
  });
}

// The text of kMain (`compiled`) for the stage over its fixed values, written without the
// template engine as the engine renders it (see written_stage_template): the carried columns,
// the group keys and the feature (deduplicated), each named by the stage's identifier writer
// called as the template calls it, read from the stage's aggregation CTE.
std::string main_text(const shared::TemplateCompiled& compiled, const StageParams& p,
                      const pycompat::Value& carried, const pycompat::Value& keys,
                      const pycompat::Value& feature) {
  // The lines of the template's statements: the deduplicated names, their SELECT, the FROM.
  constexpr int kItemsLine = 2;
  constexpr int kSelectLine = 3;
  constexpr int kFromLine = 4;
  return written_stage_template(compiled, p, [&](std::string& out) {
    std::vector<pycompat::Value> items;
    at_template_line(kItemsLine, [&] {
      std::vector<pycompat::Value> listed;
      append_items(carried, listed);
      append_items(keys, listed);
      listed.push_back(feature);
      items = deduplicated(listed);
    });
    out += "SELECT\n    \n    ";
    const pycompat::Value& wi = fixed_value(p, pycompat::StrKey("wi"));
    at_template_line(kSelectLine, [&] {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        print_call(wi, items[i], out);
      }
    });
    out += "\nFROM ";
    at_template_line(kFromLine, [&] { out += p.ph(p.layer, "aggregation"); });
  });
}

// The feature names an operand expression reads: an identifier, or those of an array's items.
void operand_names(const datamodel::ExprPtr& expr, const datamodel::LocalFeatures& lf,
                   std::vector<std::string>& out) {
  if (!expr) return;
  if (expr->is_array()) {
    for (const datamodel::ExprPtr& item : expr->get_inner_exprs(&lf)) operand_names(item, lf, out);
    return;
  }
  if (std::optional<std::string> name = expr->get_value_feature_name()) out.push_back(*name);
}

}  // namespace

// The previous stage's columns that an aggregate reads when each of its operands is computed
// from aggregates, the keys of those and of its own, and constants alone, through at least one
// aggregate: such an aggregate ranges over the groups of its keys and of the keys of the
// aggregates it reads, one row each (SUM(S + 1) GROUP BY K with S := SUM(X) GROUP BY K adds
// S + 1 once per group; SUM(S) with no keys, or grouped by a coarser C, adds each S once), as
// it does over the rows of a stage that grouped them. The rows below the groups are carried
// to it when a later stage reads a column at their grain (a selected column of the rows, or
// another lookup's column in the query of a lookup), and it reads them grouped by these
// columns: the features read from the previous layers and the keys of the aggregates read.
// Nothing for any other aggregate: a row's column, a window or a lookup among its operands,
// or no aggregate among the values it aggregates, whatever its filter reads (SUM(K) GROUP BY
// K adds the rows, and COUNT(*) counts them).
std::optional<std::vector<std::string>> group_grain_columns(
    const std::string& aggregate, datamodel::LocalFeatures& lf,
    const datamodel::OrderedMap<std::int64_t>* layer_min, std::int64_t layer,
    bool* filter_reads_groups) {
  const datamodel::Feature* feature = lf.get(aggregate);
  if (feature == nullptr || layer_min == nullptr || layer == 0 ||
      registry::is_window_function(feature->function) ||
      !registry::is_aggregate_function(feature->function))
    return std::nullopt;
  auto keys = group_key_names(aggregate, lf);
  if (!keys) return std::nullopt;
  // The values aggregated; a filter (WHERE) must hold one value per group as well, but an
  // aggregate of no value (COUNT(*)) counts the rows whatever its filter reads, and so does
  // one whose values reach no aggregate (COUNT(K) FILTER (WHERE S > 5) GROUP BY K): only
  // its filter reads the aggregate's value, which each row holds.
  std::vector<std::string> operands;
  for (const auto& [param, expr] : feature->params)
    if (param != "group_by" && param != "where") operand_names(expr, lf, operands);
  const std::size_t values = operands.size();
  if (values == 0 && filter_reads_groups == nullptr) return std::nullopt;
  if (const datamodel::ExprPtr where = feature->param("where"); where && !where->is_empty())
    operand_names(where, lf, operands);
  static const std::set<std::string, std::less<>> row_sources = {
      "INPUT",       "BIND_VALUES", "BIND_COLUMNS",           "BIND_SQL",
      "BIND_SQL_OR", "UNNEST",      "EXTERNAL_WITH_BINDINGS", "EXTRACT_FROM_TABLE",
      "RANDOM",      "ENTITY"};
  const auto opaque = [&](const std::string& function) {
    return registry::is_window_function(function) || row_sources.contains(function) ||
           model::has_stage_kind(function, "related");
  };
  // The aggregates the operands reach through formulas, whose keys join the grain.
  std::vector<std::string> reached;
  bool values_reach = false;
  // Whether an operand reads a lookup: a lookup is computed on the rows of the stage before
  // it, each row looking up its own value, so the aggregate ranges over those rows even where
  // every value it looks up is one per group (SUM(R) GROUP BY K with R := RELATED(S VIA K)).
  bool reads_lookup = false;
  {
    std::set<std::string, std::less<>> seen;
    const std::function<void(const std::string&)> reach = [&](const std::string& name) {
      if (keys->contains(name) || !seen.insert(name).second) return;
      const std::string function = model::get_feature_function(name, lf);
      if (opaque(function)) {
        reads_lookup = reads_lookup || model::has_stage_kind(function, "related");
        return;
      }
      if (group_key_names(name, lf)) {
        reached.push_back(name);
        return;
      }
      for (const std::string& dep : compute_direct_dependencies(name, lf, nullptr, false))
        reach(dep);
    };
    for (std::size_t i = 0; i < values; ++i) reach(operands[i]);
    if (reached.empty() && filter_reads_groups == nullptr) return std::nullopt;
    values_reach = !reached.empty();
    for (std::size_t i = values; i < operands.size(); ++i) reach(operands[i]);
  }
  // Ranging over the rows, it reads no column that carries them past the aggregate stages
  // before it when the lookup reads values of those stages' groups alone.
  if (reads_lookup && filter_reads_groups != nullptr) {
    *filter_reads_groups = true;
    return std::nullopt;
  }
  // Without an aggregate among what it reads, it ranges over the rows; where it reads nothing
  // finer than its groups either (COUNT(*), SUM(K) or COUNT(*) FILTER (WHERE K > 1) GROUP BY
  // K), no column carries the rows to it, which the test of its operands below finds.
  std::vector<std::string> reached_keys;
  for (const std::string& name : reached) {
    const auto own = group_key_names(name, lf);
    for (const std::string& key : *own)
      if (keys->insert(key).second) reached_keys.push_back(key);
  }
  std::map<std::string, bool> memo;
  const std::function<bool(const std::string&)> of_groups = [&](const std::string& name) {
    if (keys->contains(name)) return true;
    if (const auto found = memo.find(name); found != memo.end()) return found->second;
    memo[name] = false;  // a cycle is no proof
    const std::string function = model::get_feature_function(name, lf);
    bool result = false;
    if (opaque(function)) {
      result = false;
    } else if (group_key_names(name, lf)) {
      result = true;
    } else {
      const std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
      result = std::all_of(deps.begin(), deps.end(), of_groups);
    }
    memo[name] = result;
    return result;
  };
  if (!std::all_of(operands.begin(), operands.end(), of_groups)) return std::nullopt;
  if (!values_reach) {
    // No value reads an aggregate (only the filter does, or nothing does), and every value
    // read holds one per group: the aggregate ranges over the rows, which the stages before
    // it must keep.
    *filter_reads_groups = true;
    return std::nullopt;
  }
  // The columns the operands are read from: the first feature of the previous layers on each
  // path (a formula of this stage is written out over them), then the keys of the aggregates
  // read that the aggregate does not group by.
  std::vector<std::string> columns;
  std::set<std::string, std::less<>> seen;
  const std::function<void(const std::string&)> collect = [&](const std::string& name) {
    if (!seen.insert(name).second) return;
    if (const std::int64_t* at = layer_min->find(name); at != nullptr && *at < layer) {
      columns.push_back(name);
      return;
    }
    if (group_key_names(name, lf)) return;
    for (const std::string& dep : compute_direct_dependencies(name, lf, nullptr, false))
      collect(dep);
  };
  for (const std::string& operand : operands) collect(operand);
  for (const std::string& key : reached_keys)
    if (seen.insert(key).second) columns.push_back(key);
  return columns;
}

namespace {

// The enclosing-row columns that group an aggregate of the GROUP BY keys `keys` carrying
// `carried`, when its groups are its own: the bound keys of the enclosing row (join keys over
// rows of every key at once) that its keys are not computed from. An aggregate whose GROUP BY
// keys are computed from a carried bound key groups those rows by its keys alone, and each key
// gets the value of the group it falls in; grouping by the key too would give every key a
// total of its own rows. Nothing for any other aggregate, which every enclosing-row column
// groups, as they name the row each total is for.
std::optional<std::vector<std::string>> own_groups_columns(
    const std::set<std::string, std::less<>>& keys, const std::vector<std::string>& carried) {
  const BoundKeyColumns* bound = bound_key_columns();
  if (bound == nullptr || keys.empty()) return std::nullopt;
  std::set<std::string, std::less<>> read;
  for (const std::string& key : keys) {
    const auto found = bound->read_by_group_key.find(key);
    if (found != bound->read_by_group_key.end())
      read.insert(found->second.begin(), found->second.end());
  }
  std::vector<std::string> kept;
  bool own = false;
  for (const std::string& key : bound->keys) {
    if (!keys.contains(key) && read.contains(key) &&
        std::find(carried.begin(), carried.end(), key) != carried.end()) {
      own = true;
      continue;
    }
    kept.push_back(key);
  }
  if (!own) return std::nullopt;
  return kept;
}

}  // namespace

bool carries_rows_below_its_grain(const std::string& aggregate,
                                  const std::vector<std::string>& carried,
                                  const datamodel::LocalFeatures& local_features,
                                  std::vector<std::string>* grouped, bool* rows_grouped) {
  auto keys = group_key_names(aggregate, local_features);
  if (!keys) return false;
  // The walk reads dependency rules only; the layering loaded every feature it meets.
  auto& lf = const_cast<datamodel::LocalFeatures&>(local_features);
  const std::optional<std::vector<std::string>> own_groups = own_groups_columns(*keys, carried);
  // A nested query's columns from the enclosing row name the row each total is for: they
  // group the aggregate as its keys do.
  const std::vector<std::string>& enclosing_row = enclosing_row_columns();
  keys->insert(enclosing_row.begin(), enclosing_row.end());
  std::map<std::string, bool> memo;
  const bool below = !std::all_of(carried.begin(), carried.end(), [&](const std::string& c) {
    return one_value_per_group(c, *keys, lf, memo);
  });
  if (!below && !own_groups) return false;
  // A column carried past an aggregate is read later at the rows' own grain: shown, filtered
  // or ordered by, or read by a later aggregate or window. Grouping by it would give each row
  // an aggregate over itself, not over its group. An aggregate of groups of its own is joined
  // to the rows as well, grouped (one per group of the carried columns) when no carried column
  // is finer than the groups of the keys and the enclosing row.
  const std::vector<std::string>& grouping = own_groups ? *own_groups : enclosing_row;
  if (grouped != nullptr) {
    for (const std::string& c : carried)
      if (std::find(grouping.begin(), grouping.end(), c) != grouping.end()) grouped->push_back(c);
  }
  if (rows_grouped != nullptr) *rows_grouped = !below;
  return true;
}

std::optional<std::vector<std::string>> regrouping_keys(const std::string& aggregate,
                                                        const std::vector<std::string>& carried,
                                                        const datamodel::LocalFeatures& lf) {
  const auto own = group_key_names(aggregate, lf);
  if (!own || carried.empty()) return std::nullopt;
  // Only carried aggregates of an earlier stage name a grain to return to.
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> grain(own->begin(), own->end());
  bool aggregates = false;
  for (const std::string& c : carried) {
    const auto its = group_key_names(c, lf);
    if (!its) continue;
    aggregates = true;
    for (const std::string& key : *its) {
      grain.insert(key);
      if (!own->contains(key) && std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(key);
    }
  }
  if (!aggregates) return std::nullopt;
  const std::vector<std::string>& enclosing_row = enclosing_row_columns();
  grain.insert(enclosing_row.begin(), enclosing_row.end());
  auto& walked = const_cast<datamodel::LocalFeatures&>(lf);
  std::map<std::string, bool> memo;
  if (!std::all_of(carried.begin(), carried.end(), [&](const std::string& c) {
        return one_value_per_group(c, grain, walked, memo);
      }))
    return std::nullopt;
  // The rows are joined to this aggregate only where a carried column is finer than its own
  // groups: otherwise it groups by them itself.
  std::map<std::string, bool> own_memo;
  if (std::all_of(carried.begin(), carried.end(), [&](const std::string& c) {
        return one_value_per_group(c, *own, walked, own_memo);
      }))
    return std::nullopt;
  return keys;
}

std::string query_aggregate(const std::string& feature_final, const datamodel::LocalFeatures& lf,
                            const StageParams& jinja_params,
                            const std::vector<std::string>& features_non_affected, bool keeps_rows,
                            const std::vector<std::string>* regroups_by) {
  const StageParams& p = jinja_params;
  const std::string function = model::get_feature_function(feature_final, lf);
  const datamodel::ExprPtr group_by = model::get_feature_param(feature_final, "group_by", lf);
  if (!group_by->is_array() && !group_by->is_empty()) {
    const datamodel::TypePtr type = group_by->get_type(&lf);
    throw shared::UserException("AGGREGATE-GROUP-BY-NOT-ARRAY",
                                "AGGREGATE() group_by must be an ARRAY (or empty) when defining " +
                                    feature_label(feature_final, &lf) + "; got " +
                                    (type ? type->serialize(shared::LanguageEnum::OMREL) : "None") +
                                    ".");
  }
  pycompat::Value fields_aggregate;
  if (group_by->is_array()) fields_aggregate = expr_list(model::inner_exprs(group_by, lf));
  const pycompat::Value non_affected =
      expr_list(datamodel::feature_names_to_expr(features_non_affected)->get_inner_exprs());
  std::vector<datamodel::ExprPtr> to_aggregate;
  if (function == "AGGREGATE") {
    for (const datamodel::ExprPtr& inner :
         model::inner_exprs(model::get_feature_param(feature_final, "features", lf), lf)) {
      const datamodel::ConstFeaturePtr f = inner->get_value_feature(&lf);
      if (!f) continue;
      if (!registry::is_aggregate_function(f->function)) {
        throw shared::UserException(
            "ONLY-AGGREGATE-FUNCTIONS-ALLOWED",
            "AGGREGATE() may only contain aggregate functions when defining " +
                feature_label(feature_final, &lf) + "; got " + f->function + " for column " +
                readable_feature_names({f->name}, &lf).front() + ".");
      }
      to_aggregate.push_back(datamodel::Expression::Identifier(f->name));
    }
  } else if (registry::is_aggregate_function(function)) {
    to_aggregate.push_back(datamodel::Expression::Identifier(feature_final));
  }
  // Carried columns finer than the groups (the rows a grand total or a coarser aggregate is
  // read beside) are not grouped by: the rows keep their grain and get their group's value.
  // The columns of the enclosing row among them are grouped by still.
  std::vector<std::string> grouped_carried;
  bool rows_grouped = false;
  bool joined = carries_rows_below_its_grain(feature_final, features_non_affected, lf,
                                             &grouped_carried, &rows_grouped);
  if (!joined) grouped_carried = features_non_affected;
  // A later aggregate ranges over the rows: each keeps its group's value, none is merged.
  if (keeps_rows) {
    joined = true;
    rows_grouped = false;
  } else if (joined && !rows_grouped && regroups_by != nullptr) {
    // The rows reached this aggregate only for it to range over them: grouped back by the
    // carried columns, the keys of the carried aggregates among them, they give one row per
    // group of those aggregates before they get its value.
    const std::optional<std::vector<std::string>> keys =
        regrouping_keys(feature_final, features_non_affected, lf);
    rows_grouped = keys && std::all_of(keys->begin(), keys->end(), [&](const std::string& key) {
                     return std::find(features_non_affected.begin(), features_non_affected.end(),
                                      key) != features_non_affected.end();
                   });
  }
  // An aggregate of the groups of aggregates reads the previous stage's rows grouped by the
  // columns it reads and groups by, one row per group, whether or not they were joined to the
  // rows below them (see group_grain_columns). Its columns are all read by name there.
  std::vector<std::string> grain_columns;
  if (function != "AGGREGATE") {
    auto& walked = const_cast<datamodel::LocalFeatures&>(lf);
    const datamodel::OrderedMap<std::int64_t>& layer_min =
        p.sqlg_stage ? p.sqlg_stage->ctx.layer_for_feature_min : p.layer_for_feature_min;
    if (std::optional<std::vector<std::string>> read =
            group_grain_columns(feature_final, walked, &layer_min, p.layer)) {
      grain_columns = grouped_carried;
      if (group_by->is_array())
        for (const datamodel::ExprPtr& key : model::inner_exprs(group_by, lf))
          if (std::optional<std::string> n = key->get_value_feature_name())
            grain_columns.push_back(*n);
      grain_columns.insert(grain_columns.end(), read->begin(), read->end());
      grain_columns = shared::deduplicate_preserve_order(grain_columns);
      const bool all_read_by_name =
          std::all_of(grain_columns.begin(), grain_columns.end(), [&](const std::string& c) {
            const std::int64_t* at = layer_min.find(c);
            return at != nullptr && *at < p.layer;
          });
      if (!all_read_by_name) grain_columns.clear();
    }
  }
  if (sqlg::TreeStage* tree = p.sqlg_stage) {
    std::vector<datamodel::ExprPtr> keys;
    if (group_by->is_array()) keys = model::inner_exprs(group_by, lf);
    sqlg::AggregateTail tail{.plan = tree->plan,
                             .ctx = tree->ctx,
                             .layer = p.layer,
                             .cte_prefix = p.cte_prefix,
                             .ph = tree->ph,
                             .cte_type = shared::CteTypeEnum::AGGREGATE,
                             .feature_name_for_stage = p.feature_name_for_stage,
                             .joined_to_rows = joined,
                             .grouped_carried = {},
                             .rows_grouped = rows_grouped,
                             .grain_columns = grain_columns};
    if (joined && !grouped_carried.empty())
      tail.grouped_carried = datamodel::feature_names_to_expr(grouped_carried)->get_inner_exprs();
    tree->main_name = sqlg::emit_aggregate_sqlglot(
        tail, feature_final,
        datamodel::feature_names_to_expr(features_non_affected)->get_inner_exprs(), to_aggregate,
        group_by->is_array() ? &keys : nullptr);
    return "";
  }
  // The rows' columns are the carried ones: the list made above, which no template changes.
  const pycompat::Value& rows_exprs = non_affected;
  const pycompat::Value carried =
      joined ? expr_list(datamodel::feature_names_to_expr(grouped_carried)->get_inner_exprs())
             : non_affected;
  const pycompat::Value feature_expr = expr_value(datamodel::Expression::Identifier(feature_final));
  // The joined rows meet their group on the keys and on the carried columns grouped by.
  pycompat::Value group_exprs =
      fields_aggregate.is_none() ? pycompat::Value::list() : fields_aggregate;
  if (joined && !grouped_carried.empty()) {
    std::vector<pycompat::Value> listed;
    append_items(carried, listed);
    append_items(fields_aggregate, listed);
    group_exprs = pycompat::Value::list(deduplicated(listed));
  }
  static const shared::TemplateCompiled aggregation(kAggregation);
  static const shared::TemplateCompiled main(kMain);
  static const shared::TemplateCompiled main_joined(kMainJoined);
  auto render = [&](const shared::TemplateCompiled& compiled) {
    return render_stage_template(compiled, p,
                                 {{"feature_final_expr", feature_expr},
                                  {"features_non_affected_exprs", carried},
                                  {"features_to_aggregate", expr_list(to_aggregate)},
                                  {"fields_aggregate", fields_aggregate},
                                  {"rows_exprs", rows_exprs},
                                  {"group_exprs", group_exprs},
                                  {"rows_grouped", pycompat::Value(rows_grouped)},
                                  {"deduplicate", deduplicate_value()}});
  };
  // Outside debug mode (which records each render with its values) the stage writes the
  // aggregation of one feature or of several on DuckDB and the CTE that reads it by name
  // itself, over the fixed values that the query's stages share; the aggregation of several
  // features in another dialect and the CTE joined to the rows are rendered.
  const bool written = !shared::current_context().debug_mode && p.fixed_values;
  std::string sub_body;
  if (written && (to_aggregate.size() == 1 || p.language == shared::LanguageEnum::DUCKDB)) {
    jinja::CallValues<pycompat::Value, 4> aggregated;
    for (const datamodel::ExprPtr& e : to_aggregate) aggregated.push_back(expr_value(e));
    sub_body = aggregation_text(aggregation, p, carried, fields_aggregate, aggregated.span(),
                                feature_expr);
  } else {
    sub_body = render(aggregation);
  }
  if (!grain_columns.empty()) {
    // The previous layer's rows grouped by the columns read, in place of them.
    const std::string from = "FROM " + p.ph(p.layer - 1);
    const IdentifierWriter wi = wi_sql_factory(p.language);
    std::string listed;
    for (const std::string& c : grain_columns) listed += (listed.empty() ? "" : ", ") + wi(c);
    if (const std::size_t at = sub_body.find(from); at != std::string::npos)
      sub_body.replace(
          at, from.size(),
          "FROM (SELECT " + listed + " " + from + " GROUP BY " + listed + ") AS _groups");
  }
  std::string main_body = written && !joined
                              ? main_text(main, p, carried, fields_aggregate, feature_expr)
                              : render(joined ? main_joined : main);
  const std::optional<std::string> feature_name(p.stage_feature_or(feature_final));
  // The previous layer's token, asked of the plan once for both CTEs that read it.
  const std::string previous = p.layer > 0 ? p.ph(p.layer - 1) : std::string();
  std::vector<std::string> depends_on;
  if (p.layer > 0) depends_on.push_back(previous);
  const std::string sub_token = p.ph(p.layer, "aggregation");
  // On the root plan the stage's text is empty: the plan keeps the bodies themselves.
  const bool root = p.is_root_stage_plan;
  p.stage_plan->register_cte(sub_token, root ? std::move(sub_body) : sub_body,
                             std::move(depends_on), shared::CteTypeEnum::AGGREGATE, feature_name,
                             p.query_path);
  std::vector<std::string> main_depends_on{sub_token};
  if (joined && p.layer > 0) main_depends_on.push_back(previous);
  p.stage_plan->register_cte(p.ph(p.layer), root ? std::move(main_body) : main_body,
                             std::move(main_depends_on), shared::CteTypeEnum::AGGREGATE,
                             feature_name, p.query_path);
  if (root) return "";
  const std::string sub_name = p.legacy_name("aggregation");
  std::string replaced = main_body;
  for (std::size_t at = replaced.find(sub_token); at != std::string::npos;
       at = replaced.find(sub_token, at)) {
    replaced.replace(at, sub_token.size(), sub_name);
    at += sub_name.size();
  }
  return sub_name + " AS (\n" + sub_body + "\n), \n" + p.legacy_fragment(p.legacy_name(), replaced);
}

}  // namespace lumora::translator
