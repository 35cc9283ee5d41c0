// Vector functions of the array chapter: EUCLIDEAN_DISTANCE, DOT_PRODUCT and
// COSINE_SIMILARITY over two arrays of DOUBLE, and NORMALIZE, an array divided by the sum
// of its elements. The lengths of the two arrays are not compared: the engine decides.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/array_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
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

NodePtr as_double(const sqlg::SqlgBuild& b, NodePtr value) {
  return sqltree::cast(std::move(value), sqlg_data_type(b, "DOUBLE"));
}

NodePtr sum_of(NodePtr value) { return sqlg_unary_node(Kind::Sum, std::move(value)); }

// DataFusion: SELECT `select` FROM the positions 1 to the length of array1, with the
// elements at each position cast to DOUBLE.
NodePtr df_indexed_sum(const sqlg::SqlgBuild& b, const NodePtr& a1, const NodePtr& a2,
                       bool cosine) {
  const auto at = [&](const NodePtr& array) {
    return as_double(b, sqlg_array_element_at(b, array->copy(), sqltree::column("i")));
  };
  NodePtr dot = sum_of(sqltree::binary(Kind::Mul, at(a1), at(a2)));
  NodePtr value = dot;
  if (cosine) {
    const auto norm = [&](const NodePtr& array) {
      return sqltree::func("sqrt", {sum_of(sqltree::binary(Kind::Mul, at(array), at(array)))});
    };
    value = sqltree::binary(Kind::Div, std::move(dot),
                            sqltree::paren(sqltree::binary(Kind::Mul, norm(a1), norm(a2))));
  }
  NodePtr query = sqltree::select({std::move(value)});
  query->from_(sqlg_df_series_unnest(b, sqlg_array_len(b, a1->copy()), "i"));
  return sqltree::subquery(std::move(query));
}

NodePtr sqlg_vector_fn(const sqlg::SqlgBuild& b, const std::string& duckdb_name) {
  NodePtr a1 = b.recurse(b.p("array1"));
  NodePtr a2 = b.recurse(b.p("array2"));
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DUCKDB)
    return sqltree::func(duckdb_name, {std::move(a1), std::move(a2)});
  if (language == LanguageEnum::TRINO) {
    if (duckdb_name == "list_distance")
      return Node::make(Kind::EuclideanDistance,
                        {{Key::this_, std::move(a1)}, {Key::expression, std::move(a2)}});
    if (duckdb_name == "list_dot_product")
      return Node::make(Kind::DotProduct,
                        {{Key::this_, std::move(a1)}, {Key::expression, std::move(a2)}});
    if (duckdb_name == "list_cosine_similarity")
      return sqltree::func("cosine_similarity", {std::move(a1), std::move(a2)});
  }
  if (language == LanguageEnum::DATAFUSION) {
    if (duckdb_name == "list_distance")
      return sqltree::func("array_distance", {std::move(a1), std::move(a2)});
    if (duckdb_name == "list_dot_product") return df_indexed_sum(b, a1, a2, false);
    if (duckdb_name == "list_cosine_similarity") return df_indexed_sum(b, a1, a2, true);
  }
  refuse_dialect(b, "VECTOR-FN-NOT-SUPPORTED-DIALECT",
                 "Vector function " + duckdb_name + "() is not available for SQL dialect ");
}

NodePtr sqlg_normalize(const sqlg::SqlgBuild& b) {
  NodePtr array = b.recurse(b.p("array"));
  const auto share = [&](NodePtr total) {
    return sqltree::binary(Kind::Div, as_double(b, sqltree::column("x")), std::move(total));
  };
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sqltree::func(
          "array_apply",
          {array->copy(), sqlg_lambda_x(share(sqlg_unary_node(Kind::ArraySum, array->copy())))});
    case LanguageEnum::TRINO: {
      NodePtr total = Node::make(
          Kind::Reduce,
          {{Key::this_, array->copy()},
           {Key::initial, sqltree::number_literal("0E0")},
           {Key::merge,
            sqltree::lambda({"acc", "y"}, sqltree::binary(Kind::Add, sqltree::column("acc"),
                                                          as_double(b, sqltree::column("y"))))},
           {Key::finish, sqltree::lambda({"acc"}, sqltree::column("acc"))}});
      return Node::make(Kind::Transform,
                        {{Key::this_, std::move(array)},
                         {Key::expression, sqlg_lambda_x(share(std::move(total)))}});
    }
    case LanguageEnum::DATAFUSION: {
      NodePtr total =
          Node::make(Kind::Nullif, {{Key::this_, sqltree::func("array_sum", {array->copy()})},
                                    {Key::expression, sqltree::number_literal(0)}});
      NodePtr mapped = sqlg_df_array_map_agg(array->copy(), share(std::move(total)));
      NodePtr empty = sqltree::eq(sqlg_array_len(b, std::move(array)), sqltree::number_literal(0));
      return sqltree::case_({{std::move(empty), sqlg_empty_array(b)}}, std::move(mapped));
    }
    default:
      refuse_dialect(b, "NORMALIZE-NOT-SUPPORTED-DIALECT",
                     "NORMALIZE() is not available for SQL dialect ");
  }
}

struct VectorMember {
  const char* name;
  const char* duckdb_name;
  int display_order;
  const char* description;
  const char* result;
  std::initializer_list<const char*> notes;
};

void register_vector_fn(const VectorMember& m, dm::FunctionTemplates templates,
                        bool denied_on_datafusion, dm::ExampleList examples) {
  const std::string duckdb_name = m.duckdb_name;
  dm::FunctionConfig fn = array_entry(
      m.name, FunctionCategoryEnum::ARRAY_VECTOR_OPERATIONS,
      [duckdb_name](const sqlg::SqlgBuild& b) { return sqlg_vector_fn(b, duckdb_name); },
      dynamic_positions({"array1", "array2"}), InferenceModeEnum::STATIC);
  if (denied_on_datafusion) fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.templates = std::move(templates);
  dm::add_signature(fn.signatures, {T::ARRAYDOUBLE, T::ARRAYDOUBLE, T::DOUBLE});
  fn.doc = catalogue::function_doc(
      m.description, m.display_order, {},
      dm::DocSignature{{{"array1", "ARRAY<DOUBLE>", "First vector (array of doubles)"},
                        {"array2", "ARRAY<DOUBLE>", "Second vector (array of doubles)"}},
                       {"DOUBLE", m.result}},
      indented_notes(m.notes));
  fn.examples = std::move(examples);
  dm::register_function(std::move(fn));
}

constexpr const char* kZipped = "ZIP({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})";
constexpr const char* kUnnestedPairs =
    "FROM UNNEST({{ tplexpr(p('array1')) }}) AS a1 WITH OFFSET o1 JOIN UNNEST({{ "
    "tplexpr(p('array2')) }}) "
    "AS a2 WITH OFFSET o2 ON o1 = o2)";
constexpr const char* kTrinoDot = "x -> x[1] * x[2]), DOUBLE '0.0', (s, x) -> s + x, s -> s)";

std::string tpl(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

void register_euclidean_distance() {
  register_vector_fn(
      {"EUCLIDEAN_DISTANCE",
       "list_distance",
       300,
       "Calculates the Euclidean distance between two arrays.",
       "Euclidean distance between the two vectors",
       {"Computes L2 distance between two vectors", "Formula: sqrt(sum((x[i] - y[i])^2))",
        "Arrays must be same length", "Used in ML, clustering, and similarity calculations"}},
      {{LanguageEnum::DUCKDB,
        std::string("LIST_DISTANCE({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})")},
       {LanguageEnum::TRINO,
        tpl({"SQRT(REDUCE(TRANSFORM(", kZipped,
             "), x -> POWER(x[1] - x[2], 2)), DOUBLE '0.0', (s, x) -> s + x, s -> s))"})},
       {LanguageEnum::BIGQUERY, tpl({"(SELECT SQRT(SUM(POWER(a1 - a2, 2))) ", kUnnestedPairs})},
       {LanguageEnum::DATAFUSION,
        std::string("ARRAY_DISTANCE({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})")}},
      false,
      catalogue::example_list(
          {{"EUCLIDEAN_DISTANCE(ARRAY(0.0E0, 3.0E0, 4.0E0), ARRAY(0.0E0, 0.0E0, 0.0E0))", "5.0E0",
            double_out("5"), "3-4-5 triangle hypotenuse length"}}));
}

void register_dot_product() {
  register_vector_fn(
      {"DOT_PRODUCT",
       "list_dot_product",
       200,
       "Calculates the dot product of two arrays.",
       "Dot product of the two vectors",
       {"Computes sum of element-wise products", "Formula: sum(x[i] * y[i])",
        "Arrays must be same length", "Used in linear algebra and vector operations"}},
      {{LanguageEnum::DUCKDB,
        std::string("LIST_DOT_PRODUCT({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})")},
       {LanguageEnum::TRINO, tpl({"REDUCE(TRANSFORM(", kZipped, "), ", kTrinoDot})},
       {LanguageEnum::BIGQUERY, tpl({"(SELECT SUM(a1 * a2) ", kUnnestedPairs})}},
      true,
      catalogue::example_list({
          {"DOT_PRODUCT(ARRAY(1.0E0, 2.0E0, 3.0E0), ARRAY(4.0E0, 5.0E0, 6.0E0))", "32.0E0",
           double_out("32.0"), "Basic dot product: 1*4 + 2*5 + 3*6"},
          {"DOT_PRODUCT(ARRAY(1.0E0, 0.0E0, 0.0E0), ARRAY(0.0E0, 1.0E0, 0.0E0))", "0.0E0",
           double_out("0.0"), "Orthogonal vectors yield zero"},
          {"DOT_PRODUCT(ARRAY(2.0E0, 3.0E0), ARRAY(2.0E0, 3.0E0))", "13.0E0", double_out("13.0"),
           "Dot product with itself equals squared magnitude"},
      }));
}

void register_cosine_similarity() {
  const std::string norm1 =
      "SQRT(REDUCE(TRANSFORM({{ tplexpr(p('array1')) }}, x -> POWER(x, 2)), DOUBLE '0.0', (s, x) "
      "-> s + x, s -> s))";
  const std::string norm2 =
      "SQRT(REDUCE(TRANSFORM({{ tplexpr(p('array2')) }}, x -> POWER(x, 2)), DOUBLE '0.0', (s, x) "
      "-> s + x, s -> s))";
  register_vector_fn(
      {"COSINE_SIMILARITY",
       "list_cosine_similarity",
       100,
       "Calculates the cosine similarity between two arrays.",
       "Cosine similarity between -1 and 1",
       {"Measures angle between two vectors", "Formula: dot(x,y) / (||x|| * ||y||)",
        "Returns value between -1 (opposite) and 1 (same direction)", "Arrays must be same length",
        "Used in text similarity and recommendation systems"}},
      {{LanguageEnum::DUCKDB,
        std::string(
            "list_cosine_similarity({{ tplexpr(p('array1')) }}, {{ tplexpr(p('array2')) }})")},
       {LanguageEnum::TRINO,
        tpl({"(REDUCE(TRANSFORM(", kZipped, "), ", kTrinoDot, " / (", norm1, " * ", norm2, "))"})},
       {LanguageEnum::BIGQUERY,
        tpl({"(SELECT SUM(a1 * a2) / (SQRT(SUM(POWER(a1, 2))) * SQRT(SUM(POWER(a2, 2)))) ",
             kUnnestedPairs})}},
      true,
      catalogue::example_list({
          {"COSINE_SIMILARITY(ARRAY(1.0E0, 0.0E0), ARRAY(1.0E0, 0.0E0))", "1.0E0",
           double_out("1.0"), "Identical vectors have similarity 1"},
          {"COSINE_SIMILARITY(ARRAY(1.0E0, 0.0E0), ARRAY(0.0E0, 1.0E0))", "0.0E0",
           double_out("0.0"), "Orthogonal vectors have similarity 0"},
          {"COSINE_SIMILARITY(ARRAY(1.0E0, 0.0E0), ARRAY(-1.0E0, 0.0E0))", "-1.0E0",
           double_out("-1.0"), "Opposite vectors have similarity -1"},
      }));
}

void register_normalize() {
  dm::FunctionConfig fn =
      array_entry("NORMALIZE", FunctionCategoryEnum::ARRAY_VECTOR_OPERATIONS, &sqlg_normalize,
                  dynamic_positions({"array"}), InferenceModeEnum::STATIC);
  fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.templates = {
      {LanguageEnum::DUCKDB, std::string("array_apply({{ tplexpr(p('array')) }}, x -> x::double / "
                                         "list_sum({{ tplexpr(p('array')) }}))")},
      {LanguageEnum::TRINO, std::string("transform({{ tplexpr(p('array')) }}, x -> CAST(x AS "
                                        "DOUBLE) / reduce({{ tplexpr(p('array')) }}, "
                                        "0, (s, x) -> s + x, s -> s))")},
      {LanguageEnum::BIGQUERY, std::string(R"TPL(ARRAY(
            SELECT element / (SELECT SUM(e) FROM UNNEST({{ tplexpr(p('array')) }}) AS e)
            FROM UNNEST({{ tplexpr(p('array')) }}) AS element
        ))TPL")}};
  for (T t : shared::subset("numeric"))
    dm::add_signature(fn.signatures, {shared::type_to_typelist(t), T::ARRAYDOUBLE});
  fn.doc = catalogue::function_doc(
      "Normalizes a numeric array by dividing each element by the sum of all elements.", 400, {},
      dm::DocSignature{{{"array", "ARRAY<DOUBLE>", "Array of numeric values to normalize"}},
                       {"ARRAY<DOUBLE>", "Normalized array where elements sum to 1"}},
      indented_notes({"Divides each element by sum of all elements",
                      "Result sums to 1.0 (probability distribution)",
                      "Useful for creating probability vectors", "Returns array of doubles"}));
  fn.examples = catalogue::example_list({
      {"NORMALIZE(ARRAY(1, 2, 3))",
       "ARRAY(0.16666666666666666E0, 0.3333333333333333E0, 0.5E0)",
       {"[0.16666666666666666, 0.3333333333333333, 0.5]", T::ARRAYDOUBLE},
       "Values sum to 1"},
  });
  dm::register_function(std::move(fn));
}

void load_array_vectors() {
  register_euclidean_distance();
  register_dot_product();
  register_cosine_similarity();
  register_normalize();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kArrayModule, "12_vectors", &load_array_vectors);

}  // namespace lumora::translator::functions
