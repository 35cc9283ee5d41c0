// The SQL text templates of the window functions: one text per dialect, assembled from the
// call (its name, arguments, DISTINCT and NULLS handling), the FILTER clause, the OVER clause
// and the wrappers of WITHIN and of the casts; and the BigQuery texts of the regressions.
//
// DataFusion and BigQuery take no FILTER clause on a window call: the condition is folded
// into the value arguments as IF(condition, argument, NULL), so that the rows failing it read as
// NULL, which the aggregates skip. Only the value arguments are guarded (not an offset, a bucket
// count, a quantile or a delimiter), and COUNT(*) counts IF(condition, 1, NULL).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;

namespace {

constexpr std::string_view kFilterApplies =
    "ne(p('where')) and (not ne(p('predicate_kind')) or p('predicate_kind').get_value() == "
    "'FILTER')";
constexpr std::string_view kWithinApplies =
    "ne(p('where')) and ne(p('predicate_kind')) and p('predicate_kind').get_value() == 'WITHIN'";

const std::string kFilterSql = "{% if " + std::string(kFilterApplies) +
                               " %} FILTER (WHERE {{ tplexpr(p('where')) }}){% endif %}";
const std::string kDistinctKw =
    "{% if ne(p('is_distinct')) and p('is_distinct').get_value() %}DISTINCT {% endif %}";
const std::string kNullsHandlingSnippet =
    "{% if ne(p('nulls_handling')) %} {{ p('nulls_handling').get_value() }} NULLS{% endif %}";
const std::string kCountArg =
    "{% if ne(p('expressions')) and gie(p('expressions'))|length > 0 %}{{ "
    "tplexpr(gie(p('expressions'))[0]) }}{% else %}*{% endif %}";
const std::string kCastAsGtIdentifier = " AS {{ gt(identifier) }}";

std::string arg(int index) {
  return "{{ tplexpr(gie(p('expressions'))[" + std::to_string(index) + "]) }}";
}

// ", argument" when the call has more than `index` arguments.
std::string optional_arg(int index, const std::string& text) {
  return "{% if p('expressions')|length > " + std::to_string(index) + " %}, " + text +
         "{% endif %}";
}

// IF(condition, inner, NULL) under a FILTER condition, else `inner`.
std::string filter_folded_inner(const std::string& inner) {
  return "{% if " + std::string(kFilterApplies) + " %}IF({{ tplexpr(p('where')) }}, " + inner +
         ", NULL){% else %}" + inner + "{% endif %}";
}

// CASE WHEN condition THEN inner END under a WITHIN condition, else `inner`.
std::string within_case_wrapper(const std::string& inner) {
  return "{% if " + std::string(kWithinApplies) + " %}CASE WHEN {{ tplexpr(p('where')) }} THEN " +
         inner + " END{% else %}" + inner + "{% endif %}";
}

std::string duckdb_cast_wrapper(const std::string& inner) {
  return "CAST(" + inner + kCastAsGtIdentifier + ")";
}

// The OVER clause; `partition_lines` are the lines that write PARTITION BY.
std::string over_text(const std::vector<std::string>& partition_lines) {
  std::vector<std::string> lines = {" OVER ("};
  lines.insert(lines.end(), partition_lines.begin(), partition_lines.end());
  lines.insert(
      lines.end(),
      {"{%- if ne(p('order_by')) and gie(p('order_by'))|length > 0 -%}",
       "{{ ' ORDER BY' }} {% for ob, obac, obnull in zip(gie(p('order_by')), "
       "gie(p('order_by_asc_desc')), gie(p('order_by_nulls'))) %}{{ tplexpr(ob) }}{{ ' ' + "
       "tplexpr(obac) if ne(obac) else '' }}{{ ' NULLS ' + tplexpr(obnull) if ne(obnull) else '' "
       "}}{{ ', ' if not loop.last }}{% endfor %}",
       "{%- endif -%}", "{%- if ne(p('frame_type')) %} {{ p('frame_type').get_value() }}",
       "{%- if ne(p('frame_end')) %} BETWEEN{% endif %}",
       "{%- if ne(p('frame_begin_expr')) %} {{ tplexpr(p('frame_begin_expr')) }}{% endif %} {{ "
       "p('frame_begin').get_value() }}",
       "{%- if ne(p('frame_end')) %} AND{% if ne(p('frame_end_expr')) %} {{ "
       "tplexpr(p('frame_end_expr')) }}{% endif %} {{ p('frame_end').get_value() }}{% endif %}",
       "{%- endif -%}", ")"});
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n  ";
    out += lines[i];
  }
  return out;
}

// The OVER clause of a window call: a WITHIN condition is the first partition key.
const std::string& window_over_text() {
  static const std::string text = over_text(
      {"{%- set _within = " + std::string(kWithinApplies) + " -%}",
       "{%- set _has_partition = ne(p('partition_by')) and gie(p('partition_by'))|length > 0 -%}",
       "{%- if _within or _has_partition -%}",
       "PARTITION BY {% if _within %}{{ tplexpr(p('where')) }}{% if _has_partition %}, {% endif "
       "%}{% endif %}{% if _has_partition %}{% for expr in gie(p('partition_by')) %}{{ "
       "tplexpr(expr) }}{% if not loop.last %}, {% endif %}{% endfor %}{% endif %}",
       "{%- endif -%}"});
  return text;
}

using Guard = std::function<std::string(const std::string&)>;

// The argument list of a function; `guard` wraps the value arguments (those a FILTER
// condition folds into).
std::string argument_text(std::string_view function, const Guard& guard) {
  if (function == "WF_LEAD" || function == "WF_LAG") {
    return guard(arg(0)) + optional_arg(1, arg(1)) + optional_arg(2, arg(2));
  }
  if (function == "WF_RANK" || function == "WF_RANK_DENSE" || function == "WF_ROW_NUMBER" ||
      function == "WF_PERCENT_RANK" || function == "WF_CUME_DIST") {
    return {};
  }
  if (function == "WF_MIN" || function == "WF_MAX") {
    return guard(arg(0)) + optional_arg(1, guard(arg(1)));
  }
  if (function == "WF_MIN_BY" || function == "WF_MAX_BY") {
    return guard(arg(0)) + ", " + guard(arg(1)) + optional_arg(2, guard(arg(2)));
  }
  const std::string base = window_base_name(function);
  if (is_window_two_arg_statistic(base) || is_window_regression(base)) {
    return guard(arg(0)) + ", " + guard(arg(1));
  }
  if (function == "WF_QUANTILE_CONT" || function == "WF_QUANTILE_DISC") {
    return guard(arg(0)) + ", CAST(" + arg(1) + " AS DOUBLE)";
  }
  if (function == "WF_STRING_AGG" || function == "WF_NTH_VALUE") {
    return guard(arg(0)) + ", " + arg(1);
  }
  if (function == "WF_APPROX_DISTINCT") return guard(arg(0)) + optional_arg(1, arg(1));
  return guard(arg(0));
}

std::string sql_name(std::string_view function, LanguageEnum language) {
  if (function == "WF_APPROX_DISTINCT") {
    if (language == LanguageEnum::DUCKDB) return "approx_count_distinct";
    if (language == LanguageEnum::BIGQUERY) return "APPROX_COUNT_DISTINCT";
    return "approx_distinct";
  }
  if (function == "WF_BIT_AND") return "bit_and";
  if (function == "WF_BIT_OR") return "bit_or";
  if (function == "WF_BIT_XOR") return "bit_xor";
  return window_base_name(function);
}

}  // namespace

std::string generate_window_function_template(std::string_view function, LanguageEnum language) {
  const std::string& over = window_over_text();
  const bool datafusion = language == LanguageEnum::DATAFUSION;
  // BigQuery has no FILTER clause at all: its condition is folded as DataFusion's is.
  const bool folds = datafusion || language == LanguageEnum::BIGQUERY;
  const Guard plain = [](const std::string& text) { return text; };
  const Guard guard = folds ? Guard(&filter_folded_inner) : plain;
  const std::string name = sql_name(function, language);

  // DataFusion writes the condition into the arguments and casts inside the WITHIN case;
  // BigQuery folds it without a cast; the others write a FILTER clause (the DuckDB cast is
  // added around the whole text).
  const auto assemble = [&](const std::string& call_head, const std::string& arguments,
                            const std::string& tail) {
    const std::string call = call_head + arguments + tail + ")";
    if (datafusion) return within_case_wrapper(duckdb_cast_wrapper(call + over));
    if (folds) return within_case_wrapper(call + over);
    return within_case_wrapper(call + kFilterSql + over);
  };
  if (function == "WF_COUNT") {
    // A counted star under a folded condition counts IF(condition, 1, NULL).
    const std::string arguments =
        folds ? "{% if ne(p('expressions')) and gie(p('expressions'))|length > 0 %}" +
                    guard(arg(0)) + "{% else %}" + guard("1") + "{% endif %}"
              : kCountArg;
    return assemble("COUNT(" + kDistinctKw, arguments, "");
  }
  if (function == "WF_ARRAY_AGG") {
    // A BigQuery array cannot hold the NULLs of the rows the condition dropped.
    const std::string tail =
        language == LanguageEnum::BIGQUERY
            ? "{% if " + std::string(kFilterApplies) + " %} IGNORE NULLS{% endif %}"
            : std::string();
    return assemble("ARRAY_AGG(" + kDistinctKw, guard(arg(0)), tail);
  }
  if (function == "WF_APPROX_DISTINCT") {
    return assemble(name + "(", argument_text(function, guard), "");
  }
  return assemble(name + "(", argument_text(function, guard), kNullsHandlingSnippet);
}

datamodel::FunctionTemplates generate_window_function_templates(std::string_view function) {
  datamodel::FunctionTemplates templates;
  templates.set(LanguageEnum::TRINO,
                generate_window_function_template(function, LanguageEnum::TRINO));
  templates.set(LanguageEnum::DUCKDB, duckdb_cast_wrapper(generate_window_function_template(
                                          function, LanguageEnum::DUCKDB)));
  templates.set(LanguageEnum::BIGQUERY,
                generate_window_function_template(function, LanguageEnum::BIGQUERY));
  templates.set(LanguageEnum::DATAFUSION,
                generate_window_function_template(function, LanguageEnum::DATAFUSION));
  return templates;
}

datamodel::FunctionTemplates generate_window_function_templates_duck_only(
    std::string_view function) {
  datamodel::FunctionTemplates templates;
  templates.set(LanguageEnum::DUCKDB, duckdb_cast_wrapper(generate_window_function_template(
                                          function, LanguageEnum::DUCKDB)));
  return templates;
}

std::string generate_regr_window_templates_bigquery(std::string_view function) {
  // The predicate reaches every part: a FILTER condition is folded into the arguments, and a
  // WITHIN condition partitions each part and blanks the rows where it does not hold.
  const std::string y = filter_folded_inner(arg(0));
  const std::string x = filter_folded_inner(arg(1));
  const std::string yx = y + ", " + x;
  const std::string& over = window_over_text();
  std::string text;
  const std::string slope =
      "COVAR_POP(" + yx + ")" + over + " / NULLIF(VAR_POP(" + x + ")" + over + ", 0)";
  if (function == "WF_REGR_SLOPE") {
    text = slope;
  } else if (function == "WF_REGR_INTERCEPT") {
    text = "AVG(" + y + ")" + over + " - (" + slope + ") * AVG(" + x + ")" + over;
  } else if (function == "WF_REGR_R2") {
    text = "POWER(CORR(" + yx + ")" + over + ", 2)";
  } else {
    throw shared::ApplicationException(
        "WINDOW-REGRESSION-FUNCTION-UNKNOWN",
        "Unknown regression window function: " + std::string(function));
  }
  return within_case_wrapper(text);
}

}  // namespace lumora::translator::functions
