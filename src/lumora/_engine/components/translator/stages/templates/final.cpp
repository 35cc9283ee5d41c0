#include "lumora/_engine/components/translator/stages/query.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <set>
#include <optional>
#include <string_view>
#include <vector>
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/templates/written_template.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/jinja.hpp"

// The final statement of a compilation: the selection over the last layer's CTE with its
// filter, ordering, limit and offset; inside an array transform body, the same applied to
// the elements of the intermediary array of each row.

namespace lumora::translator {

namespace {

const char* const kFinal =
    "{{ '\n' }}\n/*\nreference = {{ reference }} [final layer={{ last_layer+1 "
    "}}]\nCteTypeEnum.FINAL\n*/\n\nSELECT\n    {{ select_items() }}\nFROM {{ ph(cte_prefix, "
    "last_layer) }}\n{% if query_attributes.where.is_not_empty() %}WHERE {{ "
    "tplexpr(query_attributes.where) }}\n{% endif %}\n{% if "
    "query_attributes.order_by.is_not_empty() %}ORDER BY\n    {% for ob, obac, obnull in "
    "order_keys %}\n    {{ tplexpr(ob) }}\n    {{ ' ' + tplexpr(obac) if ne(obac) else '' }}\n    "
    "{{ ' NULLS ' + tplexpr(obnull) if ne(obnull) else '' }}\n    {{ ', ' if not loop.last }}\n    "
    "{% endfor %}\n{% endif %}\n{% if query_attributes.limit.is_not_empty() and not "
    "discard_limit_offset %}LIMIT {{ tplexpr(query_attributes.limit) }}{% endif %}\n{% if "
    "query_attributes.offset.is_not_empty() and not discard_limit_offset %}OFFSET {{ "
    "tplexpr(query_attributes.offset) }}{% endif %}";
const char* const kFinalArray =
    "SELECT\n            {% for feature in features_non_affected %}{{ '\n\t' }}{{ wi(feature) }}, "
    "{% endfor %}\n            LIST_TRANSFORM(\n                {% if "
    "ne(query_attributes.order_by) or ne(query_attributes.limit) or ne(query_attributes.offset) "
    "%}(\n                    SELECT LIST(x{% if ne(query_attributes.order_by) %} ORDER BY {% for "
    "ob, obac, obnull in order_keys %}x.{{ tplexpr(ob, identifier_wrapper=iwi) }}{{ ' ' + "
    "tplexpr(obac) if ne(obac) else '' }}{{ ' NULLS ' + tplexpr(obnull) if ne(obnull) else '' }}{{ "
    "', ' if not loop.last }}{% endfor %}{% endif %})\n                    FROM UNNEST({% endif "
    "%}\n                        {% if ne(query_attributes.having) %}\n                            "
    "FILTER(intermediary_array, x -> {{ tplexpr(query_attributes.having) }})  -- Having clause\n   "
    "                     {% else %}\n                            intermediary_array  -- No having "
    "clause\n                        {% endif %}\n                {% if "
    "ne(query_attributes.order_by) or ne(query_attributes.limit) or ne(query_attributes.offset) "
    "%}) AS _elements(x)\n                ){% if ne(query_attributes.limit) or "
    "ne(query_attributes.offset) %}[{% if ne(query_attributes.offset) %}{{ "
    "tplexpr(query_attributes.offset) }} + 1{% else %}1{% endif %}:{% if "
    "ne(query_attributes.limit) %}{% if ne(query_attributes.offset) %}{{ "
    "tplexpr(query_attributes.offset) }} + {% endif %}{{ tplexpr(query_attributes.limit) }}{% "
    "endif %}]{% endif %}{% endif %},\n                x -> CAST(\n                    ROW({% for "
    "field in query_attributes.select.get_inner_exprs(local_features=local_features) %}{{ "
    "tplexpr(field) }}{{ ', ' if not loop.last }}{% endfor %})\n                    AS ROW({% for "
    "field in query_attributes.select.get_inner_exprs(local_features=local_features) %}{{ "
    "wi(field) }} {{ gt(field) }}{{ ', ' if not loop.last }}{% endfor %})\n                )\n     "
    "       ) AS feature_transformed\n        FROM {{ ph(cte_prefix, last_layer) }}";

// The ordering keys with their direction and NULLS placement, position by position; a
// missing direction or placement is the empty expression, so that no key is dropped
// when the parallel lists are shorter.
pycompat::Value order_keys(const datamodel::QueryAttributes& qa) {
  auto items = [](const datamodel::ExprPtr& e) {
    return e && !e->is_empty() ? e->get_inner_exprs() : std::vector<datamodel::ExprPtr>{};
  };
  const std::vector<datamodel::ExprPtr> keys = items(qa.order_by);
  const std::vector<datamodel::ExprPtr> dirs = items(qa.order_by_asc_desc);
  const std::vector<datamodel::ExprPtr> nulls = items(qa.order_by_nulls);
  std::vector<pycompat::Value> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.push_back(pycompat::Value::tuple(
        {expr_value(keys[i]),
         expr_value(i < dirs.size() ? dirs[i] : datamodel::Expression::Empty()),
         expr_value(i < nulls.size() ? nulls[i] : datamodel::Expression::Empty())}));
  }
  return pycompat::Value::list(std::move(out));
}

// The SELECT items of the final statement: each selected feature as the renderer writes it
// at layer 0, named by its clean identifier (or, with `by_feature_name`, by its name as the
// query's CTEs write it), the items separated by commas, appended to `out`. With `packed`
// (rows packed into one array afterwards) and an order to keep, the rows' number in that
// order follows, which the packing sorts by.
void final_select_items(const StageParams& p, bool by_feature_name, bool packed, std::string& out) {
  const IdentifierWriter name =
      by_feature_name ? wi_sql_factory(p.language) : wi_sql_clean_factory(p.language);
  const datamodel::ExprPtr& select = p.query_attributes->select;
  static const std::vector<datamodel::ExprPtr> kNone;
  const std::vector<datamodel::ExprPtr>& features = select ? select->get_inner_exprs() : kNone;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (i > 0) out += ", ";
    const datamodel::Expr& feature = *features[i];
    p.tplexpr->write(feature, {}, out);
    out += " AS ";
    // The text of a plain text value (a selected name, the usual one) is read in place.
    const pycompat::Value& value = feature.get_value();
    out += !feature.is_feature_literal() && !feature.is_type_literal() && value.is_str()
               ? name(value.as_str())
               : name(feature.get_value_str());
  }
  if (!packed) return;
  const std::vector<std::string> order = packing_order_terms(p);
  if (order.empty()) return;
  out += ", ROW_NUMBER() OVER (ORDER BY " + pycompat::join(", ", order) + ") AS ";
  out += kPackingOrderColumn;
}

// The text of kFinal (`compiled`) for the stage, written without the template engine as the
// engine renders it (see written_stage_template): the comment of the reference (None without
// one) and of the final layer, the SELECT of select_items (its columns named as
// `by_feature_name` tells) over the last layer's CTE, and the WHERE, ORDER BY (each key with
// its direction and NULLS placement when not empty, as order_keys pairs them), LIMIT and
// OFFSET that the selection holds, the last two left out with `discard`, each expression
// written by the stage's renderer as the template's tplexpr() writes it (the renderer among
// the stage's values, called as the template calls it).
std::string final_body(const shared::TemplateCompiled& compiled, const StageParams& p, bool discard,
                       bool by_feature_name, bool packed, const pycompat::Value& reference) {
  // The lines of the template's statements: select_items, the FROM, the WHERE, the test of
  // the ORDER BY, the key, direction and placement of each ordering key, LIMIT and OFFSET.
  constexpr int kItemsLine = 9;
  constexpr int kFromLine = 10;
  constexpr int kWhereLine = 11;
  constexpr int kOrderLine = 13;
  constexpr int kKeyLine = 15;
  constexpr int kDirectionLine = 16;
  constexpr int kNullsLine = 17;
  constexpr int kLimitLine = 21;
  constexpr int kOffsetLine = 22;
  const datamodel::QueryAttributes& qa = *p.query_attributes;
  // An attribute the selection lacks reads as the empty expression, as the template reads it.
  auto held = [](const datamodel::ExprPtr& e) { return e ? e : datamodel::Expression::Empty(); };
  return written_stage_template(compiled, p, [&](std::string& out) {
    out += "\n\n/*\nreference = ";
    append_printed(reference, out);
    out += " [final layer=";
    out += std::to_string(p.last_layer + 1);
    out += "]\nCteTypeEnum.FINAL\n*/\n\nSELECT\n    ";
    at_template_line(kItemsLine, [&] { final_select_items(p, by_feature_name, packed, out); });
    out += "\nFROM ";
    at_template_line(kFromLine, [&] { out += p.ph(p.last_layer); });
    out += '\n';
    std::optional<pycompat::Value> renderer;
    auto write = [&](const datamodel::ExprPtr& e) {
      if (!renderer) renderer = stage_renderer_value(p);
      const pycompat::Value node = expr_value(e);
      append_printed(pycompat::call(*renderer, pycompat::Args(&node, 1), {}), out);
    };
    // `prefix` and the expression when it is not empty (the template's ne()), else nothing.
    auto write_if_given = [&](std::string_view prefix, const datamodel::ExprPtr& e) {
      if (!e || !ne(*e)) return;
      out += prefix;
      write(e);
    };
    at_template_line(kWhereLine, [&] {
      const datamodel::ExprPtr where = held(qa.where);
      if (!where->is_not_empty()) return;
      out += "WHERE ";
      write(where);
      out += '\n';
    });
    out += '\n';
    bool ordered = false;
    at_template_line(kOrderLine, [&] { ordered = held(qa.order_by)->is_not_empty(); });
    if (ordered) {
      out += "ORDER BY\n    ";
      auto items = [](const datamodel::ExprPtr& e) {
        return e && !e->is_empty() ? e->get_inner_exprs() : std::vector<datamodel::ExprPtr>{};
      };
      const std::vector<datamodel::ExprPtr> keys = items(qa.order_by);
      const std::vector<datamodel::ExprPtr> dirs = items(qa.order_by_asc_desc);
      const std::vector<datamodel::ExprPtr> nulls = items(qa.order_by_nulls);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        out += "\n    ";
        at_template_line(kKeyLine, [&] { write(keys[i]); });
        out += "\n    ";
        at_template_line(kDirectionLine, [&] {
          write_if_given(" ", i < dirs.size() ? dirs[i] : datamodel::Expression::Empty());
        });
        out += "\n    ";
        at_template_line(kNullsLine, [&] {
          write_if_given(" NULLS ", i < nulls.size() ? nulls[i] : datamodel::Expression::Empty());
        });
        out += "\n    ";
        if (i + 1 != keys.size()) out += ", ";
        out += "\n    ";
      }
      out += '\n';
    }
    out += '\n';
    at_template_line(kLimitLine, [&] {
      const datamodel::ExprPtr limit = held(qa.limit);
      if (!limit->is_not_empty() || discard) return;
      out += "LIMIT ";
      write(limit);
    });
    out += '\n';
    at_template_line(kOffsetLine, [&] {
      const datamodel::ExprPtr offset = held(qa.offset);
      if (!offset->is_not_empty() || discard) return;
      out += "OFFSET ";
      write(offset);
    });
  });
}

std::string register_final(const StageParams& p, std::string body, shared::CteTypeEnum kind) {
  if (!p.is_root_stage_plan) return body;
  p.stage_plan->register_cte(
      p.stage_plan->placeholder(p.cte_prefix, p.last_layer + 1, "final"), std::move(body),
      {p.stage_plan->placeholder(p.cte_prefix, p.last_layer)}, kind, std::nullopt, p.query_path);
  return "";
}

}  // namespace

std::string query_final(const StageParams& jinja_params, const std::vector<std::string>& options,
                        const std::optional<std::string>& reference, bool by_feature_name) {
  const bool discard = std::find(options.begin(), options.end(), "transform_u") != options.end();
  const bool packed = packs_rows_into_array(options, *jinja_params.local_features);
  static const shared::TemplateCompiled compiled(kFinal);
  const pycompat::Value reference_text =
      reference ? pycompat::Value(sqltext::comment_text(*reference)) : pycompat::Value();
  // Debug mode records the render of each stage template with its values.
  if (!shared::current_context().debug_mode) {
    return register_final(
        jinja_params,
        final_body(compiled, jinja_params, discard, by_feature_name, packed, reference_text),
        shared::CteTypeEnum::FINAL);
  }
  const StageParams& p = jinja_params;
  const pycompat::Value select_items = pycompat::Value::function(
      "select_items", [&p, by_feature_name, packed](pycompat::Args args, pycompat::KwArgs) {
        // Printed where the template calls it: the items go straight into the render's text.
        if (std::string* out = jinja::take_print_output(args)) {
          final_select_items(p, by_feature_name, packed, *out);
          return pycompat::Value();
        }
        std::string text;
        final_select_items(p, by_feature_name, packed, text);
        return pycompat::Value(std::move(text));
      });
  std::string body =
      render_stage_template(compiled, jinja_params,
                            {{"select_items", select_items},
                             {"reference", reference_text},
                             {"discard_limit_offset", pycompat::Value(discard)},
                             {"order_keys", order_keys(*jinja_params.query_attributes)}});
  return register_final(jinja_params, std::move(body), shared::CteTypeEnum::FINAL);
}

std::string query_final_array(const StageParams& jinja_params,
                              const std::vector<std::string>& features_non_affected) {
  const pycompat::Value iwi =
      pycompat::Value::function("iwi", [](pycompat::Args args, pycompat::KwArgs) {
        return pycompat::Value(args.empty() ? std::string() : args[0].str());
      });
  static const shared::TemplateCompiled compiled(kFinalArray);
  std::string body =
      render_stage_template(compiled, jinja_params,
                            {{"features_non_affected", text_list(features_non_affected)},
                             {"order_keys", order_keys(*jinja_params.query_attributes)},
                             {"iwi", iwi}});
  return register_final(jinja_params, std::move(body), shared::CteTypeEnum::FINAL_ARRAY);
}

}  // namespace lumora::translator
