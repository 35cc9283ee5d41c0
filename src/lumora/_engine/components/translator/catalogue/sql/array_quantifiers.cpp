// Boolean quantifiers over arrays: ALL, ANY and NONE, written in operator form
// ("ALL(value, value, ...)", documented by ALL_OP, ANY_OP, NONE_OP) and compiled by ALL_FN,
// ANY_FN and NONE_FN over one boolean array; and ARRAY_NOT, the element-wise negation.
// An empty array gives NULL for ALL and ANY and TRUE for NONE, on every dialect.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/shared.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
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

NodePtr identity_lambda() { return sqlg_lambda_x(sqltree::column("x")); }

NodePtr trino_bool_match(NodePtr array, const char* fn_name) {
  return sqltree::func(fn_name, {std::move(array), identity_lambda()});
}

NodePtr when_not_empty(const sqlg::SqlgBuild& b, const NodePtr& array, NodePtr empty_result,
                       NodePtr body) {
  return sqltree::case_({{sqltree::eq(sqlg_array_len(b, array->copy()), sqltree::number_literal(0)),
                          std::move(empty_result)}},
                        std::move(body));
}

NodePtr bool_quantifier(const sqlg::SqlgBuild& b, const std::string& duckdb_fn) {
  NodePtr array = b.recurse(b.p("array"));
  const bool any = duckdb_fn == "list_bool_or";
  NodePtr body;
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      body = sqltree::func(duckdb_fn, {array->copy()});
      break;
    case LanguageEnum::TRINO:
      body = any ? Node::make(Kind::ArrayAny,
                              {{Key::this_, array->copy()}, {Key::expression, identity_lambda()}})
                 : trino_bool_match(array->copy(), "all_match");
      break;
    case LanguageEnum::DATAFUSION:
      body = sqltree::anonymous(any ? "array_any" : "array_all", {array->copy()});
      break;
    default:
      refuse_dialect(b, "BOOL-QUANTIFIER-NOT-SUPPORTED-DIALECT",
                     "Boolean array quantifier is not available for SQL dialect ");
  }
  return when_not_empty(b, array, sqltree::null(), std::move(body));
}

NodePtr sqlg_all_fn(const sqlg::SqlgBuild& b) { return bool_quantifier(b, "list_bool_and"); }
NodePtr sqlg_any_fn(const sqlg::SqlgBuild& b) { return bool_quantifier(b, "list_bool_or"); }

// NONE is the negation of ANY.
NodePtr sqlg_none_fn(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr body;
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      body = sqltree::not_(sqltree::func("list_bool_or", {array->copy()}));
      break;
    case LanguageEnum::TRINO:
      body = trino_bool_match(array->copy(), "none_match");
      break;
    case LanguageEnum::DATAFUSION:
      body = sqltree::not_(sqltree::anonymous("array_any", {array->copy()}));
      break;
    default:
      refuse_dialect(b, "NONE-NOT-SUPPORTED-DIALECT", "NONE() is not available for SQL dialect ");
  }
  return when_not_empty(b, array, sqltree::true_(), std::move(body));
}

NodePtr sqlg_array_not(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  NodePtr negated = sqltree::not_(sqltree::column("x"));
  if (b.ctx.base_language != LanguageEnum::DATAFUSION)
    return Node::make(Kind::Transform, {{Key::this_, std::move(array)},
                                        {Key::expression, sqlg_lambda_x(std::move(negated))}});
  return when_not_empty(b, array, sqlg_empty_array(b),
                        sqlg_df_array_map_agg(array->copy(), std::move(negated)));
}

struct Quantifier {
  const char* word;
  int display_order;
  const char* description;
  std::initializer_list<std::string_view> notes;
  std::vector<catalogue::ExampleRow> operator_examples;
  sqltree::NodePtr (*builder)(const sqlg::SqlgBuild&);
  std::vector<std::string> aliases;
  const char* duckdb;
  const char* datafusion;  // none for NONE
  std::vector<catalogue::ExampleRow> function_examples;
};

void register_quantifier(const Quantifier& q) {
  const std::string word = q.word;
  dm::OperatorDoc doc =
      catalogue::operator_doc(q.description, q.display_order, word + "(value, value, ...)",
                              catalogue::note_lines(q.notes, /*framed=*/true));
  doc.railroad_diagram = generate_unbounded_railroad(word, "value");
  catalogue::register_operator_entry(word + "_OP", word,
                                     FunctionCategoryEnum::ARRAY_BOOLEAN_OPERATIONS, {},
                                     std::move(doc), catalogue::example_list(q.operator_examples));

  dm::FunctionConfig fn =
      array_entry(word + "_FN", FunctionCategoryEnum::ARRAY_BOOLEAN_OPERATIONS, q.builder,
                  dynamic_positions({"array"}), InferenceModeEnum::STATIC);
  fn.has_operator_form = true;
  fn.linked_operators = {word + "_OP"};
  fn.aliases = q.aliases;
  fn.templates = {{LanguageEnum::SQL, pycompat::lower(word) + "({{ tplexpr(p('array')) }})"},
                  {LanguageEnum::DUCKDB, std::string(q.duckdb)}};
  if (q.datafusion) fn.templates.set(LanguageEnum::DATAFUSION, std::string(q.datafusion));
  // Trino has no all/any/none over an array: the tree builder's match with a lambda.
  fn.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  dm::add_signature(fn.signatures, {T::ARRAYBOOLEAN, T::BOOLEAN});
  fn.doc = catalogue::function_doc(std::nullopt, std::nullopt, {dm::Tag::SKIP_HOMEPAGE},
                                   std::nullopt, "");
  fn.examples = catalogue::example_list(q.function_examples);
  dm::register_function(std::move(fn));
}

catalogue::ExampleRow boolean(const char* call, const char* value, const char* note) {
  return {call, value, {value, T::BOOLEAN}, note};
}

catalogue::ExampleRow boolean_null(const char* call, const char* note) {
  return {call, "NULL::BOOLEAN", {"NULL", T::BOOLEAN}, note};
}

void register_array_not() {
  dm::FunctionConfig fn =
      array_entry("ARRAY_NOT", FunctionCategoryEnum::ARRAY_BOOLEAN_OPERATIONS, &sqlg_array_not,
                  dynamic_positions({"array"}), InferenceModeEnum::STATIC);
  fn.templates = {{LanguageEnum::SQL, std::string("ARRAY_NOT({{ tplexpr(p('array')) }})")},
                  {LanguageEnum::DUCKDB, std::string("[NOT x for x in {{ tplexpr(p('array')) }}]")},
                  // Trino has no ARRAY_NOT: the tree builder's TRANSFORM with a lambda.
                  {LanguageEnum::TRINO, std::string("{{ tree_sql() }}")}};
  dm::add_signature(fn.signatures, {T::ARRAYBOOLEAN, T::ARRAYBOOLEAN});
  fn.doc = catalogue::function_doc(
      "Returns an array with inverted boolean values (logical NOT applied to each element).", 400,
      {},
      dm::DocSignature{{{"array", "ARRAY<BOOLEAN>", "Array of boolean values to invert"}},
                       {"ARRAY<BOOLEAN>", "Array with each element inverted"}},
      catalogue::note_lines(
          {"- Applies logical NOT to each element", "- true becomes false, false becomes true",
           "- Preserves array structure and order", "- NULL values remain NULL"},
          /*framed=*/true));
  fn.examples = catalogue::example_list({
      {"ARRAY_NOT(ARRAY[true, false, true])",
       "ARRAY[false, true, false]",
       {"[false, true, false]", T::ARRAYBOOLEAN},
       "Invert boolean values"},
      {"ARRAY_NOT(ARRAY[false, false, false])",
       "ARRAY[true, true, true]",
       {"[true, true, true]", T::ARRAYBOOLEAN},
       "All false becomes all true"},
      {"ARRAY_NOT(ARRAY[true, true, true])",
       "ARRAY[false, false, false]",
       {"[false, false, false]", T::ARRAYBOOLEAN},
       "All true becomes all false"},
      {"ARRAY_NOT(ARRAY[]::BOOLEAN[])",
       "ARRAY[]::BOOLEAN[]",
       {"[]", T::ARRAYBOOLEAN},
       "Empty array"},
  });
  dm::register_function(std::move(fn));
}

void load_array_quantifiers() {
  register_quantifier(
      {"ALL",
       100,
       "Returns TRUE if all elements in the boolean array are true.",
       {"- Returns NULL for empty arrays", "- Returns FALSE if any element is false",
        "- NULL values in array will result in NULL return value"},
       {boolean("ALL(true, true, true)", "true", "All true"),
        boolean("ALL(true, false, true)", "false", "Contains false"),
        boolean("ALL(false, false, false)", "false", "All false")},
       &sqlg_all_fn,
       {"ARRAY_ALL", "ARRAY_BOOL_AND"},
       "CASE WHEN len({{ tplexpr(p('array')) }}) = 0 THEN NULL ELSE list_bool_and({{ "
       "tplexpr(p('array')) }}) END",
       "CASE WHEN array_length({{ tplexpr(p('array')) }}) = 0 THEN NULL ELSE array_all({{ "
       "tplexpr(p('array')) }}) END",
       {boolean("ALL_FN(ARRAY[true, true, true])", "true", "All elements are true"),
        boolean("ALL_FN(ARRAY[true, false, true])", "false", "Contains false element"),
        boolean("ALL_FN(ARRAY[false, false, false])", "false", "All elements are false"),
        boolean_null("ALL_FN(ARRAY[]::BOOLEAN[])", "Empty array returns NULL")}});
  register_quantifier(
      {"ANY",
       200,
       "Returns TRUE if any element in the boolean array is true.",
       {"- Returns NULL for empty arrays", "- Returns TRUE if at least one element is true",
        "- NULL values in array will result in NULL return value"},
       {boolean("ANY(true, true, true)", "true", "Contains true"),
        boolean("ANY(true, false, true)", "true", "At least one true"),
        boolean("ANY(false, false, false)", "false", "No true elements")},
       &sqlg_any_fn,
       {"ARRAY_ANY", "ARRAY_BOOL_OR"},
       "CASE WHEN len({{ tplexpr(p('array')) }}) = 0 THEN NULL ELSE list_bool_or({{ "
       "tplexpr(p('array')) }}) END",
       "CASE WHEN array_length({{ tplexpr(p('array')) }}) = 0 THEN NULL ELSE array_any({{ "
       "tplexpr(p('array')) }}) END",
       {boolean("ANY_FN(ARRAY[true, true, true])", "true", "Contains true elements"),
        boolean("ANY_FN(ARRAY[true, false, true])", "true", "At least one true element"),
        boolean("ANY_FN(ARRAY[false, false, false])", "false", "No true elements"),
        boolean_null("ANY_FN(ARRAY[]::BOOLEAN[])", "Empty array returns NULL")}});
  register_quantifier(
      {"NONE",
       300,
       "Returns TRUE if no elements in the boolean array are true.",
       {"- Returns TRUE for empty arrays (vacuous truth)",
        "- Returns TRUE if all elements are false", "- Equivalent to NOT ANY(array)",
        "- NULL values in array will result in NULL return value"},
       {boolean("NONE(true, true, true)", "false", "Contains true"),
        boolean("NONE(true, false, true)", "false", "Contains true"),
        boolean("NONE(false, false, false)", "true", "No true elements")},
       &sqlg_none_fn,
       {"ARRAY_NONE"},
       "CASE WHEN len({{ tplexpr(p('array')) }}) = 0 THEN TRUE ELSE (NOT list_bool_or({{ "
       "tplexpr(p('array')) }})) END",
       nullptr,
       {boolean("NONE_FN(ARRAY[true, true, true])", "false", "Contains true elements"),
        boolean("NONE_FN(ARRAY[true, false, true])", "false", "Contains true elements"),
        boolean("NONE_FN(ARRAY[false, false, false])", "true", "No true elements"),
        boolean("NONE_FN(ARRAY[]::BOOLEAN[])", "true", "Empty array Returns TRUE")}});
  register_array_not();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "16_quantifiers", &load_array_quantifiers);

}  // namespace lumora::translator::functions
