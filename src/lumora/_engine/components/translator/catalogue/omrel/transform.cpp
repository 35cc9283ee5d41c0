// Catalogue entries of the constructs that run a query per array of rows: TRANSFORM with
// its operator form (lowered to one of its methods by the user-level rewrite before
// compilation), the correlated-subquery method TRANSFORM_C, and RECURSE with its operator
// form (compiled by the RECURSE stage compiler, DuckDB only). TRANSFORM_C is the only one
// with dialect templates: it wraps the inner query's SQL, compiled earlier and stored in
// the response data, as a parenthesised correlated subquery.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using T = shared::DataTypeEnum;

namespace {

// Pairs each name with the same evaluation kind and stores the list on the entry. The order of the
// names is the order of the arguments, and the signature rows in each builder below follow it: one
// row per name, then a last row for the result. Four names in TRANSFORM_C therefore go with five
// rows, so adding or moving a name means changing the matching row too.
void set_full_positions(dm::FunctionConfig& fn, const std::vector<const char*>& names) {
  catalogue::Positions positions;
  for (const char* p : names) positions.emplace_back(p, shared::EvaluationKindEnum::DYNAMIC_FULL);
  catalogue::set_positions(fn, positions);
}

// The entries whose documentation lives on their operator.
dm::FunctionDoc operator_documented() {
  // Only the tags are filled in. The description, diagrams and notes of TRANSFORM and RECURSE are
  // set in the register functions further down, so wording changes belong there.
  dm::FunctionDoc doc;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES};
  return doc;
}

// TRANSFORM and TRANSFORM_C run the same body over the same rows and give the same result;
// `with` is the properties clause that selects the method (empty for the default).
dm::ExampleList transform_example(const std::string& with, const char* note) {
  // The first literal leaves the parenthesis of TRANSFORM open, and `with` goes in just before the
  // closing one, so a non-empty clause must start with a space. The expected result holds for
  // either method: the filter drops 1, and 2 + 3 gives 5.
  return {dm::example(
      "TRANSFORM(ZIP(ARRAY[1, 2, 3] AS value) USING (SELECT sum(value) FILTER "
      "(WHERE value > 1) as sum_value)" +
          with + ")",
      "ARRAY[ROW(5 AS sum_value)]", {"[{sum_value: 5}]", DataTypeEnum::ARRAYROW}, note)};
}

// Takes the first four arguments of TRANSFORM, in the same order, without `method`, because this
// entry already is one particular method. It declares no operator form and links no operator.
dm::FunctionConfig transform_c_function() {
  dm::FunctionConfig fn;
  fn.name = "TRANSFORM_C";
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  set_full_positions(fn, {"from", "raw_query", "by", "imports"});
  // Rows in order: from, raw_query, by, imports, then the result. A row that lists EMPTY beside
  // its type lets that argument be left out, so only the rows and the query are required.
  fn.signatures = generate_signatures({{T::ARRAYROW},
                                       {T::QUERY},
                                       {T::FEATURE, T::EMPTY},
                                       {T::ARRAYFEATURE, T::EMPTY},
                                       {T::ARRAYROW}});
  // DataFusion is refused here and accordingly has no entry in the templates below; lifting the
  // refusal means adding a template as well.
  fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  // The documented signature names just the two required arguments; `by` and `imports` are
  // accepted by the signatures above but do not appear in it.
  fn.doc = catalogue::function_doc(
      "Transforms an array of rows using a correlated subquery", 1000,
      {dm::Tag::SKIP_DOC_GENERATION},
      dm::DocSignature{{{"from", "ARRAY<ROW>", "Array of rows to transform"},
                        {"raw_query", "QUERY", "Raw query representation for correlated subquery"}},
                       {"ARRAY<ROW>", "Transformed array of rows"}},
      catalogue::note_lines({"- Uses correlated subquery approach for transformation",
                             "- Executes subquery for each row in the source",
                             "- Can reference outer query fields in subquery",
                             "- More powerful than lambda but potentially slower",
                             "- Database-dependent implementation"},
                            true));
  // The inner query's SQL is stored under "default.<feature>" when the feature's query is
  // compiled; Trino comments out every LIMIT of it, which a correlated subquery refuses.
  // BigQuery accepts neither form of the correlated subquery: its text is a comment only.
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::DUCKDB, std::string("\n(\n    {{ qluh(None, identifier) }}\n)\n")},
      {LanguageEnum::TRINO,
       std::string("\n(\n    {{ qluh(None, identifier).replace('LIMIT', '-- LIMIT') }}\n)\n"
                   "        ")},
      {LanguageEnum::BIGQUERY,
       std::string(
           "\n/*\n\nATTENTION!\nWith big query, we cannot use the following syntax:\n- We cannot "
           "put the PRODUCTS in the WITH part of a correlated subquery => SELECT * FROM (... "
           "PRODUCTS ...)\n- We cannot use the: AS t(ITEM, CATEGORY, PRICE) syntax => SELECT "
           "t.ITEM, t.CATEGORY, t.PRICE FROM () AS t\n\n(\n    SELECT\n        ARRAY_AGG(\n       "
           "     STRUCT({%- for row_field in "
           "gto(identifier).get_array_inner_type().get_row_inner_type() -%}{{ row_field.name }} "
           "AS {{ row_field.name|lower }}{{ ', ' if not loop.last }}{%- endfor -%})\n            "
           "-- ORDER BY sum_price DESC  -- ORDER BY needs to be here\n        )\n    FROM (\n    "
           "    {{ qluh(None, identifier) }}\n    )\n)\n\n*/\n")},
  };
  // The example is written as a TRANSFORM call with the METHOD property, not as a direct call of
  // TRANSFORM_C. The leading space keeps WITH apart from the parenthesis that closes the query.
  fn.examples =
      transform_example(" WITH (METHOD = 'CORRELATED')", "Correlated subquery transformation");
  return fn;
}

// Describes the call as the user writes it, so that its arguments can be checked against
// signatures; it carries no SQL text of its own.
dm::FunctionConfig transform_function() {
  dm::FunctionConfig fn;
  fn.name = "TRANSFORM";
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  fn.has_operator_form = true;
  // Must equal the name under which register_transform_operator adds the operator, which in turn
  // lists TRANSFORM. The link is held as plain strings on both sides, so a rename has to touch
  // both.
  fn.linked_operators = {"TRANSFORM_OP"};
  // `method` comes last, which keeps the four arguments before it at the same positions as in
  // TRANSFORM_C.
  set_full_positions(fn, {"from", "raw_query", "by", "imports", "method"});
  fn.signatures = generate_signatures({{T::ARRAYROW},
                                       {T::QUERY},
                                       {T::FEATURE, T::EMPTY},
                                       {T::ARRAYFEATURE, T::EMPTY},
                                       {T::VARCHAR, T::EMPTY},
                                       {T::ARRAYROW}});
  fn.doc = operator_documented();
  // The monostate is a value without content: the generic SQL slot is set, but there is no
  // template text in it.
  fn.templates.set(LanguageEnum::SQL, std::monostate{});
  return fn;
}

void register_transform_operator() {
  // The syntax text here and the railroad diagram below describe the same grammar separately and
  // have to be changed together. Characters outside ASCII are written as hex byte escapes; such an
  // escape takes in every hex digit that follows it, so the text right after one must not begin
  // with a digit or a letter from A to F.
  dm::OperatorDoc doc = catalogue::operator_doc(
      "Transforms an array of rows using a subquery with optional METHOD", 1000,
      "TRANSFORM(\n  array_of_rows\n  USING ( query )\n  [ WITH ( KEY = expr, METHOD = expr, "
      "IMPORT = expr ) ]\n)",
      catalogue::note_lines(
          {"- User-facing `TRANSFORM` is lowered to `TRANSFORM_U` / `TRANSFORM_C` / `TRANSFORM_L` "
           "/ `TRANSFORM_A` from the `METHOD` property (default: `UNNEST` \xE2\x86\x92 "
           "`TRANSFORM_U`)",
           "- `USING` carries the body; `KEY` is a FEATURE expression naming the aggregation key "
           "when inference cannot infer it \xE2\x80\x94 prefer `FEATURE 'NAME'` over a bare "
           "identifier",
           "- `IMPORT` brings extra features into the subquery scope (typically `ARRAY(FEATURE "
           "'f1', FEATURE 'f2', ...)` \xE2\x80\x94 quoted names; bare identifiers after `FEATURE` "
           "are not valid syntax)",
           "- `METHOD` is a VARCHAR literal naming the strategy (`'UNNEST'`, `'CORRELATED'`, "
           "`'LAMBDA'`, `'ARRAY'`); bare identifiers are feature references, not method names"},
          true));
  // Choice(0, Skip(), ...) makes skipping the default path, which draws the WITH clause as
  // optional.
  doc.railroad_diagram =
      "\nDiagram(\n  Sequence(\n    Terminal(\"TRANSFORM\"),\n    Terminal(\"(\"),\n    "
      "NonTerminal(\"array_of_rows\"),\n    Terminal(\"USING\"),\n    Terminal(\"(\"),\n    "
      "NonTerminal(\"query\"),\n    Terminal(\")\"),\n    Choice(0, Skip(),\n      Sequence(\n    "
      "    Terminal(\"WITH\"),\n        Terminal(\"(\"),\n        NonTerminal(\"properties\"),\n  "
      "      Terminal(\")\")\n      )\n    ),\n    Terminal(\")\"),\n  )\n)";
  // The documentation is moved away here, so every field of it has to be set before this call. The
  // empty clause gives the example without WITH, and thus the default method.
  catalogue::register_operator_entry(
      "TRANSFORM_OP", "TRANSFORM", FunctionCategoryEnum::ARRAY_OF_ROWS, {"TRANSFORM"},
      std::move(doc), transform_example("", "Default UNNEST transformation"));
}

// Unlike TRANSFORM, the input is a single ROW, the seed, while the result is still an array of
// rows.
dm::FunctionConfig recurse_function() {
  dm::FunctionConfig fn;
  fn.name = "RECURSE";
  fn.category = FunctionCategoryEnum::ARRAY_OF_ROWS;
  fn.has_operator_form = true;
  fn.linked_operators = {"RECURSE_OP"};
  // The three middle arguments match the VIA, BIND TO and FOLLOW parts of the operator syntax, in
  // that order.
  set_full_positions(
      fn, {"from", "raw_query", "via_fields", "bind_features", "follow_features", "max_level"});
  fn.signatures = generate_signatures({{T::ROW},
                                       {T::QUERY},
                                       {T::ARRAYFEATURE, T::EMPTY},
                                       {T::ARRAYFEATURE, T::EMPTY},
                                       {T::ARRAYFEATURE, T::EMPTY},
                                       {T::BIGINT, T::EMPTY},
                                       {T::ARRAYROW}});
  // An allowlist names the dialects that are served, where TRANSFORM_C names the one that is
  // refused.
  fn.allowlist = dm::DialectTokens{LanguageEnum::DUCKDB};
  fn.doc = operator_documented();
  // No template text here either, as the SQL comes from the stage compiler and not from the
  // catalogue.
  fn.templates.set(LanguageEnum::SQL, std::monostate{});
  return fn;
}

// Fills the documentation field by field and gives no notes and no example, in contrast to the
// TRANSFORM operator.
void register_recurse_operator() {
  dm::OperatorDoc doc;
  doc.description =
      "Produces an array of rows by iterating a seed ROW, optionally traversing entity "
      "relationships";
  doc.display_order = 1050;
  doc.text_diagram =
      "ROW(...).RECURSE(\n  [ WITH local_binding := expr, ... ]\n  SELECT field_definitions\n  [ "
      "WHILE condition ]\n  [ VIA field BIND TO feature FOLLOW feature ]\n  MAX_LEVEL n\n)";
  // Three optional parts, WITH, WHILE and VIA, each sit in a Choice with Skip as the default. BIND
  // TO and FOLLOW are inside the VIA sequence, so they appear only together with it.
  doc.railroad_diagram =
      "\nDiagram(\n  Sequence(\n    NonTerminal(\"seed_row\"),\n    Terminal(\".RECURSE(\"),\n   "
      " Choice(0, Skip(),\n      Sequence(\n        Terminal(\"WITH\"),\n        "
      "NonTerminal(\"local_bindings\")\n      )\n    ),\n    Terminal(\"SELECT\"),\n    "
      "NonTerminal(\"field_definitions\"),\n    Choice(0, Skip(),\n      "
      "Sequence(Terminal(\"WHILE\"), NonTerminal(\"condition\"))\n    ),\n    Choice(0, Skip(),\n "
      "     Sequence(\n        Terminal(\"VIA\"), NonTerminal(\"field\"),\n        "
      "Terminal(\"BIND TO\"), NonTerminal(\"feature\"),\n        Terminal(\"FOLLOW\"), "
      "NonTerminal(\"feature\")\n      )\n    ),\n    Terminal(\"MAX_LEVEL\"),\n    "
      "NonTerminal(\"n\"),\n    Terminal(\")\")\n  )\n)";
  catalogue::register_operator_entry("RECURSE_OP", "RECURSE", FunctionCategoryEnum::ARRAY_OF_ROWS,
                                     {"RECURSE"}, std::move(doc));
}

}  // namespace

// Adds each function entry and then its operator. TRANSFORM_C has no operator to follow it.
void load_row_transform() {
  dm::register_function(transform_c_function());
  dm::register_function(transform_function());
  register_transform_operator();
  dm::register_function(recurse_function());
  register_recurse_operator();
}

// Hands over a pointer to the loader, so the entries are built when the loader is called and not
// at this point.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.row",
                         "row_8_transform", &load_row_transform);

}  // namespace lumora::translator::functions
