// ARRAY_CONCAT: arrays joined in the order written. The operator form
// ARRAY_CONCAT(a, b, ... [DEDUPLICATE ON f, ...]) is documented by ARRAY_CONCAT_OP and
// compiled by ARRAY_CONCAT_FN. With DEDUPLICATE ON, elements agreeing on the named fields
// are one group: the group keeps its last element, at the place of its first.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

NodePtr flatten(NodeList arrays) {
  return Node::make(Kind::Flatten, {{Key::this_, sqltree::array(std::move(arrays))}});
}

// DuckDB: number the concatenated elements, group them by the key row, keep the last of
// each group and order the groups by their first position.
NodePtr deduplicated_duckdb(const sqlg::SqlgBuild& b, const NodeList& arrays) {
  NodeList copies;
  for (const NodePtr& a : arrays) copies.push_back(a->copy());
  NodePtr unnest = Node::make(Kind::Unnest, {{Key::expressions, NodeList{flatten(arrays)}}});
  NodePtr subscripts = sqltree::func("generate_subscripts",
                                     {flatten(std::move(copies)), sqltree::number_literal(1)});
  NodePtr inner =
      sqltree::subquery(sqltree::select({sqltree::alias_(std::move(unnest), "x"),
                                         sqltree::alias_(std::move(subscripts), "position")}),
                        "_lu_concat_inner");

  NodeList key_fields;
  for (const dm::ExprPtr& field : b.inner_exprs(b.p("deduplicated_on")))
    key_fields.push_back(
        sqlg_row_field(b.ctx.base_language, sqltree::column("x"), field->get_value_str()));
  NodePtr key = sqlg_positional_row(std::move(key_fields));
  NodePtr first_position =
      Node::make(Kind::Min, {{Key::this_, sqlg_positional_row({sqltree::column("position")})}});
  NodePtr grouped_select = sqltree::select(
      {key->copy(),
       sqltree::alias_(sqlg_ordered_array_agg(sqltree::column("x"), sqltree::column("position")),
                       "all_matches"),
       sqltree::alias_(std::move(first_position), "first_position")});
  grouped_select->from_(std::move(inner));
  grouped_select->group_by({std::move(key)});
  NodePtr grouped = sqltree::subquery(std::move(grouped_select), "_lu_concat_grouped");

  NodePtr last =
      sqltree::func("list_element", {sqltree::column("all_matches"), sqltree::number_literal(-1)});
  NodePtr outer =
      sqltree::select({sqlg_ordered_array_agg(std::move(last), sqltree::column("first_position"))});
  outer->from_(std::move(grouped));
  return sqltree::subquery(std::move(outer));
}

NodePtr sqlg_array_concat_fn(const sqlg::SqlgBuild& b) {
  NodeList arrays;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("list_of_exprs"))) arrays.push_back(b.recurse(e));
  const LanguageEnum language = b.ctx.base_language;
  if (!b.ne(b.p("deduplicated_on"))) {
    if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
        language == LanguageEnum::DATAFUSION)
      return flatten(std::move(arrays));
    refuse_dialect(b, "ARRAY-CONCAT-NOT-SUPPORTED-DIALECT",
                   "ARRAY_CONCAT() is not available for SQL dialect ");
  }
  if (language != LanguageEnum::DUCKDB)
    refuse_dialect(b, "ARRAY-CONCAT-DEDUPLICATE-NOT-SUPPORTED-DIALECT",
                   "ARRAY_CONCAT() DEDUPLICATE ON is only supported on DuckDB; not available for ");
  return deduplicated_duckdb(b, arrays);
}

constexpr const char* kDuckdbTemplate = R"TPL(
                {% if p('deduplicated_on').is_not_empty() %}
                (
                    SELECT ARRAY_AGG(all_matches[-1] order by first_position)
                    FROM (
                        SELECT
                            ROW({% for dedup in gie(p('deduplicated_on')) %}x.{{ tplexpr(dedup) }}{{ ', ' if not loop.last }}{% endfor %}),
                            ARRAY_AGG(x order by position) as all_matches, MIN(ROW(position)) as first_position
                        FROM (
                            SELECT
                                UNNEST(flatten([{% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %}])) as x,
                                generate_subscripts(flatten([{% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %}]), 1) as position
                        )
                        GROUP BY 1
                    )
                )
                {% else %}
                    flatten([{% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %}])
                {% endif %}
            )TPL";

constexpr const char* kTrinoTemplate = R"TPL(
{% if p('deduplicated_on').is_not_empty() %}
(
    SELECT ARRAY_AGG(all_matches[cardinality(all_matches)] ORDER BY first_position)
    FROM (
        SELECT
            ROW({% for dedup in gie(p('deduplicated_on')) %}x.{{ tplexpr(dedup) }}{{ ', ' if not loop.last }}{% endfor %}),
            ARRAY_AGG(x ORDER BY position) AS all_matches, MIN(position) AS first_position
        FROM (
            SELECT
                element_at(combined, idx) AS x, idx AS position
            FROM UNNEST(sequence(1, cardinality(concat({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %})))) AS t(idx)
            CROSS JOIN (SELECT concat({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %}) AS combined) AS c
        )
        GROUP BY 1
    )
)
{% else %}
    concat({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %})
{% endif %}
)TPL";

constexpr const char* kBigqueryTemplate = R"TPL(
{% if p('deduplicated_on').is_not_empty() %}
(
    SELECT ARRAY_AGG(last_match ORDER BY first_position)
    FROM (
        SELECT
            ARRAY_AGG(x ORDER BY position DESC LIMIT 1)[ORDINAL(1)] AS last_match,
            MIN(position) AS first_position
        FROM (
            SELECT
                x, position
            FROM UNNEST(ARRAY_CONCAT({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %})) AS x WITH OFFSET AS position
        )
        GROUP BY {% for dedup in gie(p('deduplicated_on')) %}x.{{ tplexpr(dedup) }}{{ ', ' if not loop.last }}{% endfor %}
    )
)
{% else %}
    ARRAY_CONCAT({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %})
{% endif %}
)TPL";

constexpr const char* kDatafusionTemplate = R"TPL(
                {% if p('deduplicated_on').is_not_empty() %}
                ARRAY_DEDUPE(
                    ARRAY_CONCAT({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %}),
                    [{% for dedup in gie(p('deduplicated_on')) %}{{ sql_string(tplexpr(dedup)|lower) }}{{ ', ' if not loop.last }}{% endfor %}]
                )
                {% else %}
                ARRAY_CONCAT({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %})
                {% endif %}
            )TPL";

void register_array_concat_operator() {
  dm::OperatorDoc doc;
  doc.description =
      "Concatenates multiple arrays into a single combined array with optional deduplication.";
  doc.text_diagram = "ARRAY_CONCAT(array [, array ...] [ DEDUPLICATE ON field [, field ...] ])";
  doc.notes = {catalogue::note_lines(
      {"- Combines multiple arrays into one", "- Preserves order of elements",
       "- Optional DEDUPLICATE ON clause removes duplicates based on specified fields",
       "- Empty arrays are handled gracefully"},
      true)};
  doc.railroad_diagram =
      "\nDiagram(\n  Sequence(\n    Terminal(\"ARRAY_CONCAT\"),\n    Terminal(\"(\"),\n    "
      "NonTerminal(\"array\"),\n    Terminal(\",\"),\n    OneOrMore(NonTerminal(\"array\"), "
      "Terminal(\",\")),\n    Choice(0, Skip(),\n      Sequence(\n        Terminal(\"DEDUPLICATE "
      "ON\"),\n        NonTerminal(\"field\"),\n        Terminal(\",\"),\n        "
      "OneOrMore(NonTerminal(\"field\"), Terminal(\",\")),\n      )\n    ),\n    "
      "Terminal(\")\"),\n  )\n)";
  catalogue::register_operator_entry("ARRAY_CONCAT_OP", "ARRAY_CONCAT",
                                     FunctionCategoryEnum::ARRAY_ARRAY_COMBINATION, {},
                                     std::move(doc),
                                     catalogue::example_list({
                                         {"ARRAY_CONCAT(ARRAY[1, 2], ARRAY[3, 4])",
                                          "ARRAY[1, 2, 3, 4]",
                                          {"[1, 2, 3, 4]", T::ARRAYBIGINT},
                                          "Concatenate two arrays"},
                                         {"ARRAY_CONCAT(ARRAY['a'], ARRAY['b', 'c'])",
                                          "ARRAY['a', 'b', 'c']",
                                          {"[a, b, c]", T::ARRAYVARCHAR},
                                          "Preserve order across inputs"},
                                         {"ARRAY_CONCAT(ARRAY[1], ARRAY[2], ARRAY[3])",
                                          "ARRAY[1, 2, 3]",
                                          {"[1, 2, 3]", T::ARRAYBIGINT},
                                          "Multiple arrays in one call"},
                                     }));
}

void register_array_concat_function() {
  dm::FunctionConfig fn;
  fn.name = "ARRAY_CONCAT_FN";
  fn.category = FunctionCategoryEnum::ARRAY_ARRAY_COMBINATION;
  fn.has_operator_form = true;
  fn.linked_operators = {"ARRAY_CONCAT_OP"};
  catalogue::set_positions(fn, {{"list_of_exprs", EvaluationKindEnum::DYNAMIC_ARRAY},
                                {"deduplicated_on", EvaluationKindEnum::DYNAMIC_ARRAY}});
  fn.signatures =
      generate_signatures({{T::ARRAYUNSPECIFIED}, {T::ARRAYFIELD, T::EMPTY}, {T::UNSPECIFIED}});
  fn.templates = {{LanguageEnum::DUCKDB, std::string(kDuckdbTemplate)},
                  {LanguageEnum::TRINO, std::string(kTrinoTemplate)},
                  {LanguageEnum::BIGQUERY, std::string(kBigqueryTemplate)},
                  {LanguageEnum::DATAFUSION, std::string(kDatafusionTemplate)}};
  fn.sqlglot_builder = &sqlg_array_concat_fn;
  fn.doc = catalogue::function_doc(std::nullopt, std::nullopt, {dm::Tag::SKIP_HOMEPAGE},
                                   std::nullopt, "");
  fn.examples = catalogue::example_list({
      {"ARRAY_CONCAT(ARRAY[1, 2], ARRAY[3, 4])",
       "ARRAY[1, 2, 3, 4]",
       {"[1, 2, 3, 4]", T::ARRAYBIGINT},
       "Concatenate two arrays (operator form)"},
      {"ARRAY_CONCAT_FN(ARRAY[ARRAY[1, 2], ARRAY[3, 4]])",
       "ARRAY[1, 2, 3, 4]",
       {"[1, 2, 3, 4]", T::ARRAYBIGINT},
       "Internal variadic encoding"},
  });
  dm::register_function(std::move(fn));
}

void load_array_concat() {
  register_array_concat_operator();
  register_array_concat_function();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array",
                         "04_array_concat", &load_array_concat);

}  // namespace lumora::translator::functions
