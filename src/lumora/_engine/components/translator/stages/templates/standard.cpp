#include "lumora/_engine/components/translator/stages/query.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include "jinja/environment.hpp"
#include "lumora/_engine/components/translator/stages/templates/written_template.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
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
// The SELECT items of the nodes are written by select_items (see standard_select_items),
// which reads the names of the layer's WHERE predicates, of the selection and of those the
// next layer reports from the stage itself: the template makes none of them a value.
const char* const kStandard =
    "SELECT\n{{ select_items() }}\n{% if layer > 0 "
    "%}FROM {{ ph(cte_prefix, layer - 1) }}{% endif %}\n{{ where(where_for_this_layer) }}";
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

// The texts of the values of the inner expressions of `e` (an array), as a set: the names
// a template reads as `e.get_inner_values()`, with no feature set (the template's
// `local_features` is no stage value, so its lists are never taken through one).
std::unordered_set<std::string> name_set(const datamodel::ExprPtr& e) {
  std::unordered_set<std::string> names;
  if (!e) return names;
  for (const datamodel::ExprPtr& inner : e->get_inner_exprs()) {
    const pycompat::Value& value = inner->get_value();
    names.insert(value.is_str() ? std::string(value.as_str()) : value.str());
  }
  return names;
}

// The SELECT items of a standard stage, one for each node in order: a node is written
// unless the layer's WHERE computes it and neither the selection nor the next layer reports
// it (the answer of _is_node_displayed, through sets of the lists' names; the next layer's
// are those of the stage after this one in the query plan, none for the last). A written
// node is its expression at the stage's layer, named where the layer first computes it, on
// a line after an empty one, with a comma unless it is the last node; a node not written
// leaves its line break. The items are appended to `out`.
void standard_select_items(const StageParams& p, std::string& out) {
  const std::unordered_set<std::string> where = name_set(p.where_for_this_layer());
  // Read only when a node is in the WHERE.
  std::optional<std::unordered_set<std::string>> select;
  std::optional<std::unordered_set<std::string_view>> report;
  const auto reported = [&p, &report](std::string_view name) {
    if (!report) {
      report.emplace();
      // Layers count from 0: the next one's stage follows this one in the plan.
      const std::int64_t next = p.layer + 1;
      if (next >= 0 && static_cast<std::size_t>(next) < p.query_plan.size())
        for (const std::string& n :
             p.query_plan[static_cast<std::size_t>(next)].fields_or_features_to_report)
          report->insert(n);
    }
    return report->contains(name);
  };
  const auto displayed = [&](std::string_view name) {
    // A layer without WHERE predicates writes every node.
    if (where.empty()) return true;
    if (!where.contains(std::string(name))) return true;
    // The stages of the template road are compiled with the request's selection.
    if (!select) select = name_set(p.query_attributes->select);
    if (select->contains(std::string(name))) return true;
    return reported(name);
  };
  TplexprOptions options;
  options.layer = p.layer;
  options.check_explicit_node = false;
  const IdentifierWriter wi = wi_sql_factory(p.language);
  // The item of node `i` of `count`, named `name`, written by `write` (a node of a value other
  // than a text has no layer: the layer map names features only).
  const auto item = [&](std::size_t i, std::size_t count, std::string_view name, bool named,
                        const auto& write) {
    if (displayed(name)) {
      out += "\n\t";
      write();
      const std::int64_t* first = named ? p.layer_for_feature_min.find(name) : nullptr;
      if (first != nullptr && *first == p.layer) {
        out += " AS ";
        out += wi(name);
      }
      if (i + 1 < count) out += ", \n";
    }
    out += '\n';
  };
  // Nodes that are the stage's identifiers are written from the names, as their identifier
  // expressions would be, without those being made.
  if (!p.nodes && p.nodes_are_identifiers) {
    const std::vector<std::string>& names = p.identifiers;
    for (std::size_t i = 0; i < names.size(); ++i)
      item(i, names.size(), names[i], true,
           [&] { p.tplexpr->write_feature(names[i], options, out); });
    return;
  }
  static const std::vector<datamodel::ExprPtr> kNoNodes;
  const std::vector<datamodel::ExprPtr>& nodes = p.nodes ? p.nodes->get_inner_exprs() : kNoNodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const datamodel::Expr& node = *nodes[i];
    const pycompat::Value& value = node.get_value();
    // A text value (the usual one) is read in place.
    std::string written;
    const std::string_view name = value.is_str() ? value.as_str() : (written = value.str());
    item(i, nodes.size(), name, value.is_str(), [&] { p.tplexpr->write(node, options, out); });
  }
}

// The text of the standard template (`compiled`, the where macro and kStandard) for the
// stage, written without the template engine as the engine renders it: SELECT, the items of
// select_items, the FROM of the previous layer's CTE after the first layer, and the where
// macro's WHERE of the layer's predicates, each written by the stage's renderer as the
// template's tplexpr(where, force_display_recursively=True) writes it (the renderer among the
// stage's values, called as the template calls it). The template's `local_features` is no
// stage value: the predicates are those of the global of that name when there is one, as the
// template reads them. The texts the stage's function templates expand are kept as
// render_stage_template keeps them (see KeptStageWrites), the macro call is counted as the
// engine counts it, an error carries the line of its statement as the engine gives it, and
// one that comes out is logged as a render logs it.
std::string standard_body(const shared::TemplateCompiled& compiled, const StageParams& p) {
  // The lines of the template's statements: select_items, the FROM, the call of the macro,
  // and in the macro the test with the loop over the predicates and the write of each.
  constexpr int kItemsLine = 5;
  constexpr int kFromLine = 6;
  constexpr int kWhereCallLine = 7;
  constexpr int kWhereTestLine = 2;
  constexpr int kPredicateLine = 3;
  return written_stage_template(compiled, p, [&](std::string& out) {
    out += "SELECT\n";
    at_template_line(kItemsLine, [&] { standard_select_items(p, out); });
    out += '\n';
    if (p.layer > 0) {
      out += "FROM ";
      at_template_line(kFromLine, [&] { out += p.ph(p.layer - 1); });
    }
    out += '\n';
    at_template_line(kWhereCallLine, [&] {
      const jinja::MacroCallDepth call;
      std::vector<datamodel::ExprPtr> predicates;
      at_template_line(kWhereTestLine, [&] {
        const datamodel::ExprPtr where = p.where_for_this_layer();
        if (!where || !ne(*where)) return;
        static constexpr pycompat::StrKey kFeaturesName("local_features");
        const pycompat::Value* features =
            compiled.compiled().global(kFeaturesName.text, kFeaturesName.hash);
        predicates =
            where->get_inner_exprs(features != nullptr ? feature_set_in_value(*features) : nullptr);
        out += "WHERE ";
      });
      if (predicates.empty()) return;
      const pycompat::Value renderer = stage_renderer_value(p);
      const std::array<pycompat::KwArg, 1> forced{
          pycompat::KwArg{"force_display_recursively", pycompat::Value(true)}};
      for (std::size_t i = 0; i < predicates.size(); ++i) {
        out += "\n    ";
        if (p.layer != p.last_layer) out += "    ";
        if (i > 0) out += "AND ";
        at_template_line(kPredicateLine, [&] {
          const pycompat::Value predicate = expr_value(predicates[i]);
          append_printed(
              pycompat::call(renderer, pycompat::Args(&predicate, 1), pycompat::KwArgs(forced)),
              out);
        });
      }
    });
  });
}

std::string register_layer(const StageParams& p, std::string body, shared::CteTypeEnum kind) {
  std::vector<std::string> depends_on;
  if (p.layer > 0) depends_on.push_back(p.ph(p.layer - 1));
  // On the root plan the stage's text is empty: the plan keeps the body itself.
  const bool root = p.is_root_stage_plan;
  p.stage_plan->register_cte(p.ph(p.layer), root ? std::move(body) : body, std::move(depends_on),
                             kind, p.feature_name_for_stage, p.query_path);
  if (root) return "";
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
  static const shared::TemplateCompiled compiled(shared_macros() + kStandard);
  // Debug mode records the render of each stage template with its values.
  if (!shared::current_context().debug_mode) {
    return register_layer(jinja_params, standard_body(compiled, jinja_params),
                          shared::CteTypeEnum::STANDARD);
  }
  const StageParams& p = jinja_params;
  const pycompat::Value select_items =
      pycompat::Value::function("select_items", [&p](pycompat::Args args, pycompat::KwArgs) {
        if (!args.empty()) throw pycompat::TypeError("select_items() takes no arguments");
        // Printed where the template calls it: the items go straight into the render's text.
        if (std::string* out = jinja::take_print_output(args)) {
          standard_select_items(p, *out);
          return pycompat::Value();
        }
        std::string text;
        standard_select_items(p, text);
        return pycompat::Value(std::move(text));
      });
  std::string body = render_stage_template(
      compiled, jinja_params,
      {{"where_for_this_layer", expr_value(jinja_params.where_for_this_layer())},
       {"select_items", select_items}});
  return register_layer(jinja_params, std::move(body), shared::CteTypeEnum::STANDARD);
}

std::string query_standard_array(const StageParams& jinja_params, const datamodel::LocalFeatures&,
                                 const std::vector<std::string>& features_non_affected) {
  const pycompat::Value iwi =
      pycompat::Value::function("iwi", [](pycompat::Args args, pycompat::KwArgs) {
        return pycompat::Value("x." + (args.empty() ? std::string() : args[0].str()));
      });
  static const shared::TemplateCompiled compiled(shared_macros() + kStandardArray);
  std::string body = render_stage_template(
      compiled, jinja_params,
      {{"where_for_this_layer", expr_value(jinja_params.where_for_this_layer())},
       {"features_non_affected", text_list(features_non_affected)},
       {"intermediary_array", pycompat::Value("intermediary_array")},
       {"iwi", iwi}});
  return register_layer(jinja_params, std::move(body), shared::CteTypeEnum::STANDARD_ARRAY);
}

}  // namespace lumora::translator
