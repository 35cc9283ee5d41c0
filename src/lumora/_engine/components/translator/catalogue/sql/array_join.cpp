// ARRAY_JOIN (also JOIN, ARRAY_TO_STRING): the elements of a string array in order,
// separated by a delimiter. NULL elements are left out unless a replacement is given.
// The text is wrapped in COALESCE(..., '') everywhere but BigQuery, so an empty or NULL
// array gives the empty string there.

#include <string>
#include <utility>
#include <vector>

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
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

NodePtr or_empty_text(NodePtr text) {
  return Node::make(Kind::Coalesce, {{Key::this_, std::move(text)},
                                     {Key::expressions, NodeList{sqltree::string_literal("")}}});
}

NodePtr array_to_string(NodePtr array, NodePtr delimiter, NodePtr replacement = nullptr) {
  NodePtr node = Node::make(Kind::ArrayToString, {{Key::this_, std::move(array)},
                                                  {Key::expression, std::move(delimiter)}});
  if (replacement) node->put(Key::null_, std::move(replacement));
  return node;
}

NodePtr sqlg_array_join(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr delimiter = b.recurse(b.p("delimiter"));
  const dm::ExprPtr replacement_expr = b.p("null_replacement");
  const bool replaced = b.ne(replacement_expr);
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) {
    NodeList args{std::move(array), std::move(delimiter)};
    if (replaced) args.push_back(b.recurse(replacement_expr));
    return or_empty_text(sqltree::func("array_to_string", std::move(args)));
  }
  if (replaced) {
    NodePtr replacement = b.recurse(replacement_expr);
    if (language == LanguageEnum::TRINO)
      return or_empty_text(
          array_to_string(std::move(array), std::move(delimiter), std::move(replacement)));
    if (language == LanguageEnum::BIGQUERY)
      return array_to_string(std::move(array), std::move(delimiter), std::move(replacement));
    // Elsewhere each NULL element is replaced before the join.
    NodePtr body = Node::make(
        Kind::Coalesce,
        {{Key::this_, sqltree::column("x")}, {Key::expressions, NodeList{std::move(replacement)}}});
    array =
        Node::make(Kind::Transform, {{Key::this_, std::move(array)},
                                     {Key::expression, sqltree::lambda({"x"}, std::move(body))}});
  }
  NodePtr text = array_to_string(std::move(array), std::move(delimiter));
  if (language == LanguageEnum::BIGQUERY) return text;
  return or_empty_text(std::move(text));
}

void register_array_join() {
  dm::FunctionConfig fn;
  fn.name = "ARRAY_JOIN";
  fn.category = FunctionCategoryEnum::ARRAY_STRING_CONVERSION;
  fn.aliases = std::vector<std::string>{"JOIN", "ARRAY_TO_STRING"};
  catalogue::set_positions(fn, {{"array", EvaluationKindEnum::DYNAMIC_FULL},
                                {"delimiter", EvaluationKindEnum::DYNAMIC_FULL},
                                {"null_replacement", EvaluationKindEnum::DYNAMIC_FULL}});
  // DuckDB's join takes its delimiter as a constant.
  fn.evaluation_kind_overrides = dm::EvaluationKindOverrides{
      {LanguageEnum::DUCKDB, {{"delimiter", EvaluationKindEnum::COMPILE_TIME}}}};
  fn.inference_mode = InferenceModeEnum::STATIC;
  fn.signatures =
      generate_signatures({{T::ARRAYVARCHAR}, {T::VARCHAR}, {T::VARCHAR, T::EMPTY}, {T::VARCHAR}});
  const std::string replacement_arg =
      "{% if ne(p('null_replacement')) %}, {{ tplexpr(p('null_replacement')) }}{% endif %}";
  fn.templates = {
      {LanguageEnum::DUCKDB,
       std::string("COALESCE(ARRAY_TO_STRING({% if ne(p('null_replacement')) %}[COALESCE(x, {{ "
                   "tplexpr(p('null_replacement')) }}) for x in {{ tplexpr(p('array')) }}]{% else "
                   "%}{{ tplexpr(p('array')) }}{% endif %}, {{ tplexpr(p('delimiter')) }}), '')")},
      {LanguageEnum::TRINO,
       "COALESCE(array_join({{ tplexpr(p('array')) }}, {{ "
       "tplexpr(p('delimiter')) }}" +
           replacement_arg + "), '')"},
      {LanguageEnum::BIGQUERY,
       "ARRAY_TO_STRING({{ tplexpr(p('array')) }}, {{ "
       "tplexpr(p('delimiter')) }}" +
           replacement_arg + ")"},
      {LanguageEnum::DATAFUSION,
       "COALESCE(array_to_string({{ tplexpr(p('array')) }}, {{ "
       "tplexpr(p('delimiter')) }}" +
           replacement_arg + "), '')"}};
  fn.sqlglot_builder = &sqlg_array_join;
  fn.doc = catalogue::function_doc(
      "Joins the elements of an array into a single string using a specified delimiter.",
      std::nullopt, {},
      dm::DocSignature{
          {{"array", "ARRAY<T>", "Array of strings to join together"},
           {"delimiter", "VARCHAR", "String to insert between array elements"},
           {"null_replacement", "VARCHAR", "Optional replacement string for NULL values", true}},
          {"VARCHAR", "A single string with array elements joined by the delimiter"}},
      catalogue::note_lines(
          {"- Joins array elements into a single string using the specified delimiter",
           "- NULL values are omitted unless a replacement string is provided",
           "- Empty arrays return an empty string",
           "- Single element arrays return just that element (no delimiter)",
           "- Useful for creating CSV-like output or human-readable lists"}));
  fn.examples = catalogue::example_list({
      {"ARRAY_JOIN(ARRAY['A', 'B', 'C'], ', ')",
       "'A, B, C'",
       {"A, B, C", T::VARCHAR},
       "Join with comma and space"},
      {"ARRAY_JOIN(ARRAY['apple', 'banana', 'cherry'], '|')",
       "'apple|banana|cherry'",
       {"apple|banana|cherry", T::VARCHAR},
       "Join with pipe delimiter"},
      {"ARRAY_JOIN(ARRAY['hello', 'world'], '')",
       "'helloworld'",
       {"helloworld", T::VARCHAR},
       "Join with no delimiter"},
      {"ARRAY_JOIN(ARRAY['one'], ',')", "'one'", {"one", T::VARCHAR}, "Single element array"},
      {"ARRAY_JOIN(ARRAY[]::VARCHAR[], ',')",
       "''",
       {"(empty)", T::VARCHAR},
       "Empty array returns empty string"},
      {"ARRAY_JOIN(ARRAY['A', NULL::VARCHAR, 'C'], ',')",
       "'A,C'",
       {"A,C", T::VARCHAR},
       "NULL becomes empty string"},
      {"ARRAY_JOIN(ARRAY['A', NULL::VARCHAR, 'C'], ',', 'empty')",
       "'A,empty,C'",
       {"A,empty,C", T::VARCHAR},
       "NULL replacement"},
  });
  dm::register_function(std::move(fn));
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.array",
                         "02_array_join", &register_array_join);

}  // namespace lumora::translator::functions
