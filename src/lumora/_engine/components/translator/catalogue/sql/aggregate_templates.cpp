// The SQL text templates of the aggregates: the generator shared by the plain aggregates,
// the four-dialect dictionary, the DuckDB-only dictionary, and the hand-written texts of
// the regression statistics on BigQuery, APPROX_PERCENTILE and ARRAY_AGG.

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;

namespace {

constexpr std::string_view kFilterClause =
    "{% if ne(p('where')) %}FILTER (WHERE {{ tplexpr(p('where')) }}) {% endif %}";
constexpr std::string_view kCastTail = " AS {{ gt(identifier) }})";
constexpr std::string_view kDistinctFlag =
    "{% if ne(p('is_distinct')) and p('is_distinct').get_value() %}DISTINCT {% endif %}";
constexpr std::string_view kOperandOrStar =
    "{% if ne(p('expr')) %}{{ tplexpr(p('expr')) }}{% else %}*{% endif %}";

std::string param(std::string_view name) { return "{{ tplexpr(p('" + std::string(name) + "')) }}"; }

// IF(condition, operand, NULL) in template text.
std::string if_where(std::string_view operand_text) {
  return "IF({{ tplexpr(p('where')) }}, " + std::string(operand_text) + ", NULL)";
}

// The operands of an aggregate's SQL function: the fixed ones, each marked whether the
// row filter folds into it, and an optional last one written only when present.
struct Operands {
  std::vector<std::pair<std::string_view, bool>> fixed;
  std::string_view optional;
};

Operands operands_of(std::string_view name) {
  if (name == "MIN" || name == "MAX") return {{{"expr", true}}, "num_values"};
  if (name == "MIN_BY" || name == "MAX_BY") {
    return {{{"expr", true}, {"expr_min_max", true}}, "num_values"};
  }
  if (name == "CORR" || name == "COVAR_POP" || name == "COVAR_SAMP" || name == "REGR_SLOPE" ||
      name == "REGR_INTERCEPT" || name == "REGR_R2") {
    return {{{"expr_y", true}, {"expr_x", true}}, {}};
  }
  if (name == "APPROX_PERCENTILE") return {{{"expr", true}, {"percentile", false}}, {}};
  if (name == "APPROX_DISTINCT") return {{{"expr", true}}, "precision"};
  return {{{"expr", true}}, {}};
}

std::string fixed_text(const Operands& operands, bool folded) {
  std::string out;
  for (const auto& [name, folds] : operands.fixed) {
    if (!out.empty()) out += ", ";
    out += folded && folds ? if_where(param(name)) : param(name);
  }
  return out;
}

std::string optional_text(const Operands& operands) {
  if (operands.optional.empty()) return {};
  const std::string name(operands.optional);
  return "{% if ne(p('" + name + "')) %}, " + param(name) + "{% endif %}";
}

// The argument text as written with a FILTER clause after the call.
std::string plain_arguments(const Operands& operands) {
  return fixed_text(operands, false) + optional_text(operands);
}

// The argument text with the filter folded into the operands.
std::string folded_arguments(const Operands& operands) {
  return "{% if ne(p('where')) %}" + fixed_text(operands, true) + "{% else %}" +
         fixed_text(operands, false) + "{% endif %}" + optional_text(operands);
}

// The condition folded into one operand's text, or the text unchanged without one.
std::string folded_operand(std::string_view name) {
  return "{% if ne(p('where')) %}" + if_where(param(name)) + "{% else %}" + param(name) +
         "{% endif %}";
}

// BigQuery's names of the aggregates that it spells its own way.
std::string_view bigquery_name(std::string_view name) {
  if (name == "COUNT_IF") return "COUNTIF";
  if (name == "BOOL_AND") return "LOGICAL_AND";
  if (name == "BOOL_OR") return "LOGICAL_OR";
  if (name == "APPROX_DISTINCT") return "APPROX_COUNT_DISTINCT";
  return name;
}

std::string count_template(LanguageEnum language) {
  if (language == LanguageEnum::TRINO || language == LanguageEnum::DUCKDB) {
    return "CAST(COUNT(" + std::string(kDistinctFlag) + std::string(kOperandOrStar) + ") " +
           std::string(kFilterClause) + std::string(kCastTail);
  }
  // Counting IF(condition, operand, NULL), or 1 for COUNT(*) under a condition.
  return "CAST(COUNT(" + std::string(kDistinctFlag) + "{% if ne(p('where')) %}" +
         if_where("{% if ne(p('expr')) %}" + param("expr") + "{% else %}1{% endif %}") +
         "{% else %}" + std::string(kOperandOrStar) + "{% endif %}" + ")" + std::string(kCastTail);
}

bool is_base_dialect(LanguageEnum language) {
  return language == LanguageEnum::TRINO || language == LanguageEnum::DUCKDB ||
         language == LanguageEnum::BIGQUERY || language == LanguageEnum::DATAFUSION;
}

}  // namespace

std::string generate_aggregation_templates(std::string_view function, LanguageEnum language) {
  if (!is_base_dialect(language)) return {};
  const std::string name = strip_leading_agg_or_wf_prefix(function);
  if (name == "COUNT") return count_template(language);
  const Operands operands = operands_of(name);
  if (folds_aggregate_filter(language)) {
    std::string sql_name = name;
    if (language == LanguageEnum::BIGQUERY) sql_name = bigquery_name(name);
    if (language == LanguageEnum::DATAFUSION && name == "APPROX_DISTINCT") {
      sql_name = "approx_distinct";
    }
    return "CAST(" + sql_name + "(" + folded_arguments(operands) + ")" + std::string(kCastTail);
  }
  std::string sql_name = name;
  if (name == "APPROX_DISTINCT") {
    sql_name = language == LanguageEnum::TRINO ? "approx_distinct" : "APPROX_COUNT_DISTINCT";
  }
  return "CAST(" + sql_name + "(" + plain_arguments(operands) + ") " + std::string(kFilterClause) +
         std::string(kCastTail);
}

datamodel::FunctionTemplates generate_all_aggregation_templates(std::string_view function) {
  datamodel::FunctionTemplates templates;
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION,
                                LanguageEnum::BIGQUERY}) {
    templates.set(language, generate_aggregation_templates(function, language));
  }
  return templates;
}

datamodel::FunctionTemplates duckdb_only_agg_templates(std::string duck_sql) {
  datamodel::FunctionTemplates templates;
  templates.set(LanguageEnum::DUCKDB, std::move(duck_sql));
  return templates;
}

std::string regression_formula_template(std::string_view function, LanguageEnum language) {
  const std::string name = strip_leading_agg_or_wf_prefix(function);
  // Each inner aggregate carries the condition: folded into its operands on BigQuery, as
  // its own FILTER clause elsewhere.
  const bool folds = folds_aggregate_filter(language);
  const auto operand = [folds](std::string_view param_name) {
    return folds ? folded_operand(param_name) : param(param_name);
  };
  const auto aggregate = [folds](std::string call) {
    return folds ? call : call + " " + std::string(kFilterClause);
  };
  const std::string y = operand("expr_y");
  const std::string x = operand("expr_x");
  const std::string slope = aggregate("COVAR_POP(" + y + ", " + x + ")") + " / NULLIF(" +
                            aggregate("VAR_POP(" + x + ")") + ", 0)";
  std::string body;
  if (name == "REGR_SLOPE") {
    body = slope;
  } else if (name == "REGR_INTERCEPT") {
    body = aggregate("AVG(" + y + ")") + " - (" + slope + ") * " + aggregate("AVG(" + x + ")");
  } else {
    body = "POWER(" + aggregate("CORR(" + y + ", " + x + ")") + ", 2)";
  }
  return "CAST(" + body + std::string(kCastTail);
}

datamodel::FunctionTemplates approx_percentile_templates() {
  // The percentile as a single-precision float: FLOAT on DuckDB, REAL on Trino (which has no
  // type named FLOAT).
  const auto arguments = [](std::string_view float_type) {
    return param("expr") + ", CAST(" + param("percentile") + " AS " + std::string(float_type) + ")";
  };
  datamodel::FunctionTemplates templates;
  templates.set(LanguageEnum::DUCKDB, "CAST(APPROX_QUANTILE(" + arguments("FLOAT") + ") " +
                                          std::string(kFilterClause) + std::string(kCastTail));
  templates.set(LanguageEnum::TRINO, "CAST(APPROX_PERCENTILE(" + arguments("REAL") + ") " +
                                         std::string(kFilterClause) + std::string(kCastTail));
  templates.set(LanguageEnum::DATAFUSION, "CAST(APPROX_PERCENTILE_CONT(" + folded_operand("expr") +
                                              ", " + param("percentile") + ")" +
                                              std::string(kCastTail));
  // The boundary at offset percentile * 100 of the 101 approximate quantiles.
  templates.set(LanguageEnum::BIGQUERY, "CAST(APPROX_QUANTILES(" + folded_operand("expr") +
                                            ", 100)[OFFSET(CAST(" + param("percentile") +
                                            " * 100 AS INT64))]" + std::string(kCastTail));
  return templates;
}

std::string array_agg_template() {
  // A limit, an offset or both keep a slice of the collected array: from offset + 1, with
  // the limit as the length on Trino (SLICE takes a length) and as the last position
  // elsewhere (ARRAY_SLICE takes an inclusive end; -1 is the last element).
  const std::string sliced = "ne(p('limit')) or ne(p('offset'))";
  const std::string start =
      "{% if ne(p('offset')) %}" + param("offset") + " + 1{% else %}1{% endif %}";
  const std::string end =
      "{% if language == LanguageEnum.TRINO %}"
      "{% if ne(p('limit')) %}" +
      param("limit") +
      "{% else %}9223372036854775807{% endif %}"
      "{% elif ne(p('limit')) and ne(p('offset')) %}" +
      param("offset") + " + " + param("limit") + "{% elif ne(p('limit')) %}" + param("limit") +
      "{% else %}-1{% endif %}";
  const std::vector<std::pair<int, std::string>> lines = {
      {12, "{% if " + sliced +
               " %}{% if language == LanguageEnum.TRINO %}SLICE({% else %}ARRAY_SLICE({% endif "
               "%}{% endif %}"},
      {16, "ARRAY_AGG(" + std::string(kDistinctFlag)},
      {20, param("expr")},
      {20,
       "{% if ne(p('order_by')) %}ORDER BY {% for ob, obac, obnull in zip(gie(p('order_by')), "
       "gie(p('order_by_asc_desc')), gie(p('order_by_nulls'))) %}{{ tplexpr(ob) }}{{ ' ' + "
       "tplexpr(obac) if ne(obac) else '' }}{{ ' NULLS ' + tplexpr(obnull) if ne(obnull) else '' "
       "}}{{ ', ' if not loop.last }}{% endfor %}{% endif %}"},
      {16, ")"},
      {16, "{% if ne(p('where')) %}FILTER (WHERE {{ tplexpr(p('where')) }}){% endif %}"},
      {12, "{% if " + sliced + " %}, " + start + ", " + end + "){% endif %}"},
  };
  std::string out;
  for (const auto& [indent, text] : lines) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
  }
  out += "\n        ";
  return out;
}

}  // namespace lumora::translator::functions
