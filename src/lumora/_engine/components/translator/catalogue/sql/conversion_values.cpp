// The value constructors of the conversion chapter (PARENTHESIZED, the backtick
// constructor, NULL and EMPTY) and the type reports TYPEOF and SQLTYPEOF.
//
// TYPEOF is known when the query is compiled: both emitters write the query-language type
// of the argument as a string constant and the target evaluates no type function.
// SQLTYPEOF asks the target for its own spelling at run time.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using catalogue::label;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

// --- tree builders ----------------------------------------------------------------------

// A typed NULL is a cast of NULL to the feature's own type; an untyped one is VARCHAR by
// convention (STRING on BigQuery, which has no VARCHAR).
NodePtr sqlg_null(const sqlg::SqlgBuild& b) {
  if (b.ne(b.p("type"))) return sqltree::cast(sqltree::null(), b.type_for());
  const char* name = b.ctx.base_language == LanguageEnum::BIGQUERY ? "STRING" : "VARCHAR";
  return sqltree::cast(sqltree::null(), sqlg::dialect_data_type(b.ctx.base_language, name));
}

// EMPTY fills an optional argument left out; in SQL it is the text 'EMPTY()'.
NodePtr sqlg_empty(const sqlg::SqlgBuild&) { return sqltree::string_literal("EMPTY()"); }

NodePtr sqlg_parenthesized(const sqlg::SqlgBuild& b) {
  return sqltree::paren(b.recurse(b.p("expr")));
}

// The argument is not lowered: only its compile-time type is written.
NodePtr sqlg_typeof(const sqlg::SqlgBuild& b) {
  return sqltree::string_literal(b.gto(b.p("expr"))->serialize(LanguageEnum::OMREL));
}

NodePtr sqlg_sqltypeof(const sqlg::SqlgBuild& b) {
  return sqltree::Node::make(Kind::Typeof, {{sqltree::Key::this_, b.recurse(b.p("expr"))}});
}

// --- catalogue entries -------------------------------------------------------------------
// The records keep no see-also links and no formatting hooks (no such fields yet).

dm::FunctionConfig value_entry(std::string name, FunctionCategoryEnum category,
                               std::string sql_template) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = category;
  fn.templates.set(LanguageEnum::SQL, std::move(sql_template));
  return fn;
}

void register_parenthesized() {
  dm::FunctionConfig fn =
      value_entry("PARENTHESIZED", FunctionCategoryEnum::INTERNAL, "({{ tplexpr(p('expr')) }})");
  fn.sqlglot_builder = &sqlg_parenthesized;
  catalogue::set_positions(fn, {{"expr", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  dm::register_function(std::move(fn));
}

// The value is emitted as written; there is no tree builder, so the tree emitter refuses
// a call that reaches it.
void register_backtick_constructor() {
  dm::FunctionConfig fn = value_entry("BACKTICK_CONSTRUCTOR", FunctionCategoryEnum::INTERNAL,
                                      "{{ tplexpr(p('value')) }}");
  catalogue::set_positions(fn, {{"value", EvaluationKindEnum::DYNAMIC_FULL}});
  dm::add_signature(fn.signatures, {T::VARCHAR, T::VARCHAR});
  fn.inference_mode = InferenceModeEnum::STATIC;
  dm::register_function(std::move(fn));
}

void register_null() {
  dm::FunctionConfig fn = value_entry(
      "NULL", FunctionCategoryEnum::CORE_TYPES,
      "{% if ne(p('type')) %}CAST(NULL AS {{ tplexpr(p('type')) }}){% else %}CAST(NULL AS {{ "
      "'STRING' if language == LanguageEnum.BIGQUERY else 'VARCHAR' }}) /* NULL::UNSPECIFIED is "
      "by convention VARCHAR */{% endif %}");
  fn.sqlglot_builder = &sqlg_null;
  catalogue::set_positions(fn, {{"type", EvaluationKindEnum::COMPILE_TIME}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.doc = catalogue::function_doc(
      "Returns a NULL value of the given type.", 200, {},
      dm::DocSignature{{{"type", "TYPE", "The data type for the NULL value", true}},
                       {"T", "A NULL value of the specified type"}},
      catalogue::note_lines(
          {"- Creates a typed NULL value", "- If no type specified, defaults to VARCHAR",
           "- Useful for providing explicit NULL values in expressions",
           "- Type parameter ensures proper type inference in complex queries",
           "- NULL values propagate through most operations",
           "- Can be used to initialize optional fields or provide default values"}));
  fn.examples = catalogue::example_list({
      label("Typed NULL"),
      {"COALESCE(NULL(BIGINT), 7)",
       "7",
       {"7", T::BIGINT},
       "NULL(BIGINT) carries BIGINT so COALESCE can fill in a default"},
      {"(NULL(BIGINT) IS NULL::BIGINT) = TRUE",
       "TRUE",
       {"true", T::BOOLEAN},
       "Explicit typed NULL compares with IS NULL"},
      label("Default type when omitted"),
      {"TYPEOF(NULL())",
       "'UNSPECIFIED'",
       {"UNSPECIFIED", T::VARCHAR},
       "NULL() without a type is an unspecified NULL in Omrel typing"},
  });
  dm::register_function(std::move(fn));
}

void register_empty() {
  dm::FunctionConfig fn = value_entry("EMPTY", FunctionCategoryEnum::CORE_TYPES, "'EMPTY()'");
  fn.sqlglot_builder = &sqlg_empty;
  fn.positions = std::vector<std::string>{};
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{};
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.doc = catalogue::function_doc(
      "Returns an EMPTY filling for empty parameters in functions.", 300, {},
      dm::DocSignature{{}, {"EMPTY", "A special EMPTY constant value"}},
      catalogue::note_lines({"- Represents an empty or absent value",
                             "- Used internally for optional parameters",
                             "- Different from NULL - represents intentional absence",
                             "- Part of the Omrel type system",
                             "- Used in function signatures to indicate optional positions"}));
  fn.examples = catalogue::example_list({
      {"TYPEOF(EMPTY())", "'EMPTY'", {"EMPTY", T::VARCHAR}, "EMPTY() is its own Omrel type"},
  });
  dm::register_function(std::move(fn));
}

void load_conversion_values() {
  register_parenthesized();
  register_backtick_constructor();
  register_null();
  register_empty();
}

dm::FunctionConfig metadata_entry(std::string name, dm::FunctionTemplates templates,
                                  dm::SqlglotBuilder builder) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::METADATA;
  fn.templates = std::move(templates);
  fn.sqlglot_builder = std::move(builder);
  catalogue::set_positions(fn, {{"expr", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  return fn;
}

void register_typeof() {
  dm::FunctionConfig fn = metadata_entry(
      "TYPEOF", {{LanguageEnum::SQL, std::string("{{ sql_string(gtf(p('expr'))) }}")}},
      &sqlg_typeof);
  fn.doc = catalogue::function_doc(
      "Returns the type of the given expression in Omrel.", 300, {},
      dm::DocSignature{{{"expr", "T", "The expression to get the type of"}},
                       {"VARCHAR", "A string representing the Omrel type name"}},
      catalogue::note_lines({"- Returns the Omrel type name as a string",
                             "- Useful for dynamic type checking and debugging",
                             "- Type is determined at compile time",
                             "- Returns Omrel-specific type names (e.g., BIGINT, VARCHAR, ARRAY)",
                             "- Can be used in conditional logic based on types",
                             "- Helps with understanding type inference results"}));
  fn.examples = catalogue::example_list({
      label("Scalars"),
      {"TYPEOF(1)", "'BIGINT'", {"BIGINT", T::VARCHAR}, "Integer literal"},
      {"TYPEOF('hello')", "'VARCHAR'", {"VARCHAR", T::VARCHAR}, "String literal"},
      label("Containers"),
      {"TYPEOF(ARRAY[1, 2])",
       "'ARRAY<BIGINT>'",
       {"ARRAY<BIGINT>", T::VARCHAR},
       "Array type lists the element type"},
  });
  dm::register_function(std::move(fn));
}

// The type names differ by target, so the examples (written with DuckDB's names) are
// skipped where the names differ. The records keep no skip markers of their own, so each
// example carries them.
void register_sqltypeof() {
  dm::FunctionConfig fn = metadata_entry(
      "SQLTYPEOF",
      {{LanguageEnum::SQL, std::string("TYPEOF({{ tplexpr(p('expr')) }})")},
       {LanguageEnum::TRINO, std::string("UPPER(TYPEOF({{ tplexpr(p('expr')) }}))")}},
      &sqlg_sqltypeof);
  fn.doc = catalogue::function_doc(
      "Returns the name of the translated storage type for the expression (after Omrel is "
      "lowered for execution).",
      400, {},
      dm::DocSignature{
          {{"expr", "T", "The expression to describe"}},
          {"VARCHAR", "A string naming the execution target's type for that expression"}},
      catalogue::note_lines(
          {"- Spelling is defined by the active execution target, not by Omrel's type names",
           "- Compare with `TYPEOF`, which reports the Omrel type",
           "- Useful when debugging how a value is represented after translation"}));
  const dm::ExampleOptions skip{
      {},
      std::vector<std::string>{
          "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility",
          "exclude-sqlg-incompatibility-serving: DataFusion arrow_typeof returns Int64 / "
          "List(...), not DuckDB INTEGER / BIGINT[]"},
      {}};
  fn.examples.emplace_back(dm::examples_label("Scalars (Omrel vs execution target)"));
  fn.examples.emplace_back(dm::example("SQLTYPEOF(1)", "'INTEGER'", {"INTEGER", T::VARCHAR},
                                       "Omrel BIGINT may map to INTEGER in DuckDB", skip));
  fn.examples.emplace_back(dm::examples_label("Containers"));
  fn.examples.emplace_back(dm::example("SQLTYPEOF(ARRAY[1, 2])", "'BIGINT[]'",
                                       {"BIGINT[]", T::VARCHAR},
                                       "Array spelling follows the active backend", skip));
  dm::register_function(std::move(fn));
}

void load_conversion_typeof() {
  register_typeof();
  register_sqltypeof();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kConversionModule, kConversionSectionValues, &load_conversion_values);
LUMORA_CATALOGUE_CHAPTER(kConversionModule, kConversionSectionTypeof, &load_conversion_typeof);

}  // namespace lumora::translator::functions
