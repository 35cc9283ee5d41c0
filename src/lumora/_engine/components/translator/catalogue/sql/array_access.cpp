// ELEMENT_AT_POS and ELEMENTS_AT_POS: elements read by 1-based position (negative counts
// from the end, out of range gives NULL), written array[position] and array[p1, p2, ...].
// The tree road reads through the shared element access, so it serves DuckDB, Trino and
// DataFusion; the BigQuery template turns positions into offsets itself.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

NodePtr sqlg_element_at_pos(const sqlg::SqlgBuild& b) {
  return sqlg_array_element_at(b, b.recurse(b.p("list")), b.recurse(b.p("position")));
}

NodePtr sqlg_elements_at_pos(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr positions_expr = b.p("positions");
  NodePtr positions;
  if (positions_expr->is_array()) {
    NodeList elements;
    for (const dm::ExprPtr& e : b.inner_exprs(positions_expr)) elements.push_back(b.recurse(e));
    positions = sqltree::array(std::move(elements));
  } else {
    positions = b.recurse(positions_expr);
  }
  NodePtr list = b.recurse(b.p("list"));
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) {
    // The positions are walked by a counter so that the result keeps their order.
    const NodePtr ord = sqltree::column("ord");
    NodePtr element =
        sqlg_array_element_at(b, std::move(list), sqlg_array_element_at(b, positions->copy(), ord));
    NodePtr counter = sqlg_df_series_unnest(b, sqlg_array_len(b, std::move(positions)), "ord");
    NodePtr select = sqltree::select({sqlg_ordered_array_agg(std::move(element), ord)});
    select->from_(std::move(counter));
    return sqltree::subquery(std::move(select));
  }
  NodePtr body = sqlg_array_element_at(b, std::move(list), sqltree::column("i"));
  return Node::make(Kind::Transform, {{Key::this_, std::move(positions)},
                                      {Key::expression, sqltree::lambda({"i"}, std::move(body))}});
}

std::string lines(const std::vector<std::string_view>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '\n';
    text += parts[i];
  }
  return text;
}

dm::FunctionConfig access_entry(std::string name, std::string second, dm::SqlglotBuilder builder) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::ARRAY_ELEMENT_ACCESS;
  fn.has_operator_form = true;
  fn.sqlglot_builder = std::move(builder);
  catalogue::set_positions(fn, {{"list", EvaluationKindEnum::DYNAMIC_FULL},
                                {std::move(second), EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  return fn;
}

void register_element_at_pos() {
  dm::FunctionConfig fn = access_entry("ELEMENT_AT_POS", "position", &sqlg_element_at_pos);
  fn.templates = {
      {LanguageEnum::DUCKDB,
       std::string("LIST_ELEMENT({{ tplexpr(p('list')) }}, {{ tplexpr(p('position')) }})")},
      {LanguageEnum::TRINO,
       std::string("ELEMENT_AT({{ tplexpr(p('list')) }}, {{ tplexpr(p('position')) }})")},
      {LanguageEnum::BIGQUERY,
       std::string("{{ tplexpr(p('list')) }}[SAFE_OFFSET(CASE WHEN {{ tplexpr(p('position')) }} "
                   "< 0 THEN ARRAY_LENGTH({{ tplexpr(p('list')) }}) + {{ "
                   "tplexpr(p('position')) }} ELSE {{ tplexpr(p('position')) }} - 1 END)]")},
      {LanguageEnum::DATAFUSION,
       std::string("ARRAY_ELEMENT({{ tplexpr(p('list')) }}, {{ tplexpr(p('position')) }})")}};
  fn.doc = catalogue::function_doc(
      "Returns the element at the specified position in an array.", 100, {},
      dm::DocSignature{
          {{"array", "ARRAY<T>", "The array to access"},
           {"position", "BIGINT", "1-based position (negative values count from end)"}},
          {"T", "The element at the specified position"}},
      catalogue::note_lines(
          {"- Uses 1-based indexing (first element is at position 1)",
           "- Negative positions count from the end (-1 is last element)",
           "- A literal position of 0 is rejected (same rule as SLICE)",
           "- Returns NULL if position is out of bounds", "- Returns NULL if array is NULL"},
          true));
  fn.examples = catalogue::example_list({
      {"ELEMENT_AT_POS(ARRAY[1, 2, 3], 2)", "2", {"2", T::BIGINT}, "1-based index"},
      {"ELEMENT_AT_POS(ARRAY[1, 2, 3], -1)",
       "3",
       {"3", T::BIGINT},
       "Negative index counts from end"},
      {"ELEMENT_AT_POS(ARRAY[1, 2, 3], 10)", "NULL::BIGINT", {"null", T::BIGINT}, "Out of bounds"},
  });
  dm::register_function(std::move(fn));
}

// The positions as a bracketed list when they are written as an array, else as given.
std::string positions_text(std::string_view open) {
  return "{% if p('positions').is_array() %}\n" + std::string(open) +
         "{% for pos in gie(p('positions')) %}{{ tplexpr(pos) }}{{ ', ' if not loop.last }}"
         "{% endfor %}]\n{% else %}\n{{ tplexpr(p('positions')) }}\n{% endif %}";
}

void register_elements_at_pos() {
  dm::FunctionConfig fn = access_entry("ELEMENTS_AT_POS", "positions", &sqlg_elements_at_pos);
  fn.templates = {
      {LanguageEnum::DUCKDB,
       lines({"[", "({{ tplexpr(p('list')) }})[i]", "for i in", positions_text("["), "]"})},
      {LanguageEnum::TRINO, lines({"transform(", positions_text("ARRAY[") + ",",
                                   "i -> element_at({{ tplexpr(p('list')) }}, i))"})},
      {LanguageEnum::BIGQUERY,
       lines({"ARRAY(SELECT e FROM UNNEST(", positions_text("["), ") AS pos WITH OFFSET AS ord,",
              "UNNEST({{ tplexpr(p('list')) }}) AS e WITH OFFSET AS idx", "WHERE idx = pos - 1",
              "ORDER BY ord)"})},
      {LanguageEnum::DATAFUSION,
       lines({"make_array(", "{% if p('positions').is_array() %}",
              "{% for pos in gie(p('positions')) %}array_element({{ tplexpr(p('list')) }}, {{ "
              "tplexpr(pos) }}){{ ', ' if not loop.last }}{% endfor %}",
              "{% else %}",
              "'ELEMENTS_AT_POS with dynamic positions is not supported in DataFusion'",
              "{% endif %})"})}};
  fn.doc = catalogue::function_doc(
      "Returns the elements at multiple specified positions in an array.", 200, {},
      dm::DocSignature{{{"array", "ARRAY<T>", "The array to access"},
                        {"positions", "ARRAY<BIGINT>", "Array of 1-based positions to extract"}},
                       {"ARRAY<T>", "Array containing elements at the specified positions"}},
      catalogue::note_lines(
          {"- Uses 1-based indexing for positions", "- Negative positions count from the end",
           "- Out of bounds positions return NULL for that element",
           "- Preserves the order of positions array"},
          true));
  fn.examples = catalogue::example_list({
      {"ELEMENTS_AT_POS(ARRAY[10, 20, 30, 40], ARRAY[4, 1])",
       "ARRAY[40, 10]",
       {"[40, 10]", T::ARRAYBIGINT},
       "Order follows positions array"},
      {"ELEMENTS_AT_POS(ARRAY[10, 20, 30], ARRAY[3, 1])",
       "ARRAY[30, 10]",
       {"[30, 10]", T::ARRAYBIGINT},
       "Multiple positions"},
  });
  dm::register_function(std::move(fn));
}

void load_array_access() {
  register_element_at_pos();
  register_elements_at_pos();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array",
                         "09_positional_access", &load_array_access);

}  // namespace lumora::translator::functions
