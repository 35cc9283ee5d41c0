// UNWRAP_ONE and UNWRAP: single-field rows turned back into plain values. UNWRAP_ONE reads
// the field of the first element of an array of rows; UNWRAP maps every element of an
// array of rows to its field (or reads the field of one row). The type rule checks that
// the rows have one field; both roads address it by the name of the first field.

#include <string>
#include <utility>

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
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

NodePtr sqlg_unwrap_one(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr expr = b.p("expr");
  const dm::TypePtr type = b.gto(expr);
  NodePtr e = b.recurse(expr);
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION && type->is_row())
    return sqltree::func("unwrap", {std::move(e)});
  const std::string field = sqlg_first_row_field_name(type);
  if (type->is_array_of_rows())
    e = sqlg_array_element_at(b, std::move(e), sqltree::number_literal(1));
  return sqlg_row_field(language, std::move(e), field);
}

NodePtr sqlg_unwrap(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr expr = b.p("expr");
  const dm::TypePtr type = b.gto(expr);
  NodePtr e = b.recurse(expr);
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) return sqltree::func("unwrap", {std::move(e)});
  const std::string field = sqlg_first_row_field_name(type);
  if (!type->is_array_of_rows()) return sqlg_row_field(language, std::move(e), field);
  NodePtr lambda = sqltree::lambda({"x"}, sqlg_row_field(language, sqltree::column("x"), field));
  return Node::make(Kind::Transform,
                    {{Key::this_, std::move(e)}, {Key::expression, std::move(lambda)}});
}

dm::FunctionConfig unwrap_entry(std::string name, dm::SqlglotBuilder builder) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  fn.sqlglot_builder = std::move(builder);
  catalogue::set_positions(fn, {{"expr", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  return fn;
}

// The three UNWRAP_ONE templates differ only in the subscript of the first element and
// in how a field is read: `.name` as a quoted identifier, or `['name']` as a string literal.
std::string unwrap_one_template(std::string_view first, bool subscript, std::string_view row_test) {
  auto field = [subscript](std::string_view name) {
    return subscript ? "[{{ sql_string(" + std::string(name) + ") }}]"
                     : ".{{ wi(" + std::string(name) + ") }}";
  };
  const std::string array_field =
      field("gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name");
  const std::string row_field = field("gto(p('expr')).get_row_inner_type()[0].name");
  return "\n            {% if gto(p('expr')).is_array_of_rows() %}\n                {{ "
         "tplexpr(p('expr')) }}" +
         std::string(first) + array_field + "\n            " + std::string(row_test) +
         "\n                {{ tplexpr(p('expr')) }}" + row_field +
         "\n            {% endif %}\n        ";
}

void register_unwrap_one() {
  dm::FunctionConfig fn = unwrap_entry("UNWRAP_ONE", &sqlg_unwrap_one);
  const std::string_view row_test = "{% elif gto(p('expr')).is_row() %}";
  fn.templates = {{LanguageEnum::SQL, unwrap_one_template("[1]", false, row_test)},
                  {LanguageEnum::BIGQUERY, unwrap_one_template("[ORDINAL(1)]", false, row_test)},
                  {LanguageEnum::DATAFUSION, unwrap_one_template("[1]", true, "{% else %}")}};
  fn.doc = catalogue::function_doc(
      "Returns the value of the first field of the first element in an array of single-field "
      "rows.",
      400, {},
      dm::DocSignature{{{"array", "ARRAY<ROW<T>>", "Array of single-field rows"}},
                       {"T", "Value of the first field from the first element"}},
      catalogue::note_lines({"- Extracts the first field value from the first row in an array",
                             "- Only works with arrays of rows that have exactly one field",
                             "- Throws error if row has multiple fields",
                             "- Useful for unwrapping aggregation results"},
                            true));
  fn.examples = catalogue::example_list({
      {"UNWRAP_ONE(ARRAY(ROW(1), ROW(2), ROW(3)))",
       "1",
       {"1", T::BIGINT},
       "Extract first field from first row"},
      {"UNWRAP_ONE(ARRAY(ROW('a'), ROW('b')))",
       "'a'",
       {"a", T::VARCHAR},
       "Extract string from first row"},
      {"UNWRAP_ONE(ARRAY(ROW(ARRAY(1, 2, 3))))",
       "ARRAY(1, 2, 3)",
       {"[1, 2, 3]", T::ARRAYBIGINT},
       "Extract array from first row"},
      {"ARRAY(ROW('a')).UNWRAP_ONE()", "'a'", {"a", T::VARCHAR}, "Method syntax for unwrapping"},
  });
  dm::register_function(std::move(fn));
}

std::string unwrap_template(std::string_view array_form, std::string_view tail) {
  return "\n                {% if gto(p('expr')).is_array_of_rows() %}\n                    " +
         std::string(array_form) +
         "\n                {% elif gto(p('expr')).is_row() %}\n                    {{ "
         "tplexpr(p('expr')) }}.{{ gto(p('expr')).get_row_inner_type()[0].name }}\n"
         "                {% endif %}\n" +
         std::string(tail);
}

void register_unwrap() {
  dm::FunctionConfig fn = unwrap_entry("UNWRAP", &sqlg_unwrap);
  const std::string field =
      "{{ wi(gto(p('expr')).get_array_inner_type().get_row_inner_type()[0].name) }}";
  fn.templates = {
      {LanguageEnum::DUCKDB,
       unwrap_template("LIST_TRANSFORM({{ tplexpr(p('expr')) }}, x -> x." + field + ")",
                       "            ")},
      {LanguageEnum::TRINO,
       unwrap_template("TRANSFORM({{ tplexpr(p('expr')) }}, x -> x." + field + ")",
                       "            ")},
      {LanguageEnum::BIGQUERY,
       unwrap_template("ARRAY(SELECT e." + field + " FROM UNNEST({{ tplexpr(p('expr')) }}) AS e)",
                       "                ")}};
  fn.doc = catalogue::function_doc(
      "Returns the first field values from an array of single-field rows as a simple array.", 300,
      {},
      dm::DocSignature{{{"array", "ARRAY<ROW<T>>", "Array of single-field rows"}},
                       {"ARRAY<T>", "Simple array of field values"}},
      catalogue::note_lines({"- Extracts the first field from each row in the array",
                             "- Only works with arrays of rows that have exactly one field",
                             "- Throws error if rows have multiple fields",
                             "- Useful for converting aggregation results to simple arrays"},
                            true));
  fn.examples = catalogue::example_list({
      {"UNWRAP(ARRAY(ROW(1), ROW(2), ROW(3)))",
       "ARRAY(1, 2, 3)",
       {"[1, 2, 3]", T::ARRAYBIGINT},
       "Extract field values from array of rows"},
      {"UNWRAP(ARRAY(ROW(ARRAY(1, 2, 3))))",
       "ARRAY(ARRAY(1, 2, 3))",
       {"[[1, 2, 3]]", T::ARRAYARRAYGENERIC},
       "Extract array field values"},
      {"ARRAY(ROW('a'), ROW('b')).UNWRAP()",
       "ARRAY('a', 'b')",
       {"[a, b]", T::ARRAYVARCHAR},
       "Method syntax for unwrapping"},
      {"ARRAY(ROW('a')).UNWRAP()", "ARRAY('a')", {"[a]", T::ARRAYVARCHAR}, "Single element unwrap"},
  });
  dm::register_function(std::move(fn));
}

void load_array_unwrap() {
  register_unwrap_one();
  register_unwrap();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array", "11_unwrap",
                         &load_array_unwrap);

}  // namespace lumora::translator::functions
