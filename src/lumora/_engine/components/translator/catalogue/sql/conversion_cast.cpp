// The cast entries of the conversion chapter: CAST, CAST_PG (the postfix x::T form),
// UNSAFE_CAST and TRY_CAST. They share two positions, the value and a compile-time type;
// the result type comes from the cast type rule of the inference.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using catalogue::ExampleRow;
using catalogue::label;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::LanguageEnum;
using T = DataTypeEnum;

namespace {

dm::DocSignature cast_doc_signature(std::string return_description) {
  return dm::DocSignature{
      {{"expr", "T", "The expression to convert"}, {"as_type", "TYPE", "The target data type"}},
      {"U", std::move(return_description)}};
}

// An example whose expected output carries the display precision of a DOUBLE result.
dm::ExampleOutSpec double_out(const char* value) {
  return dm::ExampleOutSpec::tuple(
      {value, T::DOUBLE, pycompat::Value(static_cast<std::int64_t>(5))});
}

// The common part of the four records.
dm::FunctionConfig cast_entry(std::string name, dm::FunctionTemplates templates,
                              dm::SqlglotBuilder builder) {
  // The documentation and the examples stay unset here; each register function adds what its entry
  // needs before it hands the record over.
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = shared::FunctionCategoryEnum::CORE_TYPES;
  // The record carries two separate roads to SQL: these text templates by dialect, and the tree
  // builder set next. A change to how a cast behaves in one does not reach the other.
  fn.templates = std::move(templates);
  fn.sqlglot_builder = std::move(builder);
  // Both roads look the arguments up by these names, p('expr') and p('as_type'), so the spelling
  // has to match theirs. The type must be known early because it decides the shape of the SQL:
  // DuckDB's template takes its interval branch only for a VARCHAR target.
  catalogue::set_positions(fn, {{"expr", EvaluationKindEnum::DYNAMIC_FULL},
                                {"as_type", EvaluationKindEnum::COMPILE_TIME}});
  fn.inference_mode = shared::InferenceModeEnum::DYNAMIC;
  return fn;
}

// Serves the three documented entries, with the orders 100 for CAST, 120 for UNSAFE_CAST and 150
// for TRY_CAST. CAST_PG calls function_doc directly, because it needs a tag and has neither an
// order nor a signature.
dm::FunctionDoc cast_doc(std::string description, int order, dm::DocSignature signature,
                         std::string notes) {
  // The records keep no see-also links yet.
  return catalogue::function_doc(std::move(description), order, {}, std::move(signature),
                                 std::move(notes));
}

// UNSAFE_CAST and TRY_CAST: the DuckDB template with the entry's own cast, the generic cast
// in Trino and DataFusion, and SAFE_CAST in BigQuery.
dm::FunctionTemplates nullable_cast_templates(std::string_view fn) {
  // The name in fn is written into the SQL as the function to call, and in DuckDB it also wraps
  // rebuilt rows; BigQuery does not use it. DataFusion gets the generic form, without the JSON,
  // row and array-of-rows branches that datafusion_cast_template adds for CAST.
  return {{LanguageEnum::DUCKDB, duckdb_cast_template(fn)},
          {LanguageEnum::TRINO, simple_cast_template(fn)},
          {LanguageEnum::BIGQUERY, bigquery_cast_template("SAFE_CAST")},
          {LanguageEnum::DATAFUSION, simple_cast_template(fn)}};
}

constexpr const char* kNullableReturn =
    "The expression converted to the specified type, or NULL if conversion fails";

constexpr const char* kCastDescription =
    "Returns the given expression casted to the given type, or raise an exception if the "
    "conversion fails.";

void register_cast() {
  // The template calls complete the pre-format text once, at registration: %(fn)s and %(fallback)s
  // are replaced and %% becomes %, while the double-brace places stay for the rendering of a call.
  // Trino's template reduces to the generic CAST alone; the other three wrap it in branches for
  // special types.
  dm::FunctionConfig fn = cast_entry("CAST",
                                     {{LanguageEnum::DUCKDB, duckdb_cast_template("CAST")},
                                      {LanguageEnum::TRINO, trino_cast_template("CAST")},
                                      {LanguageEnum::BIGQUERY, bigquery_cast_template("CAST")},
                                      {LanguageEnum::DATAFUSION, datafusion_cast_template("CAST")}},
                                     &sqlg_cast);
  fn.doc = cast_doc(
      kCastDescription, 100, cast_doc_signature("The expression converted to the specified type"),
      catalogue::note_lines(
          {"- Converts a value from one data type to another",
           "- Supports conversions between numeric types (BIGINT, DECIMAL, DOUBLE)",
           "- Supports conversions between numeric and string types (VARCHAR)",
           "- Special handling for ROW and ARRAY types",
           "- Conversion may fail if the value cannot be represented in the target type",
           "- For safe casting that returns NULL on failure, use TRY_CAST",
           "- NULL values remain NULL after casting",
           "- Precision may be lost when converting between numeric types",
           "- Scalar casts use the usual widening, truncation, and parsing rules you expect from "
           "SQL-style CAST"}));
  // Each row holds the call, the expected result as an SQL literal, the same result as value and
  // type, and a note. The two results differ in spelling: CAST(42 AS VARCHAR) has '42' with quotes
  // as the literal and 42 without them as the value.
  dm::ExampleList examples = catalogue::example_list({
      label("With CAST operator"),
      {"CAST(42 AS DOUBLE)", "42.0E0", double_out("42.0"), "Integer to double"},
      {"CAST(3.14E0 AS BIGINT)", "3", {"3", T::BIGINT}, "Double to integer (truncates)"},
      {"CAST('123' AS BIGINT)", "123", {"123", T::BIGINT}, "String to integer"},
      {"CAST(42 AS VARCHAR)", "'42'", {"42", T::VARCHAR}, "Integer to string"},
      {"CAST(3.14 AS VARCHAR)", "'3.14'", {"3.14", T::VARCHAR}, "Decimal to string"},
      {"CAST('2024-01-15' AS DATE)",
       "DATE '2024-01-15'",
       {"2024-01-15", T::DATE},
       "String to date"},
  });
  // The words spelling of intervals is DuckDB's alone.
  const dm::ExampleOptions duckdb_only{std::vector<std::string>{"duckdb, sqlg_duckdb"}, {}, {}};
  examples.emplace_back(dm::examples_label("INTERVAL to VARCHAR"));
  // The words must agree with the interval spelling that the cast produces. For 1 day 2 hours the
  // day count 1 takes the singular and the hour count 2 the plural; the other six units are zero
  // and give empty text, whose surplus blanks are collapsed and trimmed.
  for (const auto& [call, value, note] : std::vector<std::array<const char*, 3>>{
           {"CAST(INTERVAL '1 year' AS VARCHAR)", "1 year",
            "One calendar unit uses a singular label"},
           {"CAST(INTERVAL '2 years' AS VARCHAR)", "2 years",
            "Several of the same unit use a plural label"},
           {"CAST(INTERVAL '1 day 2 hours' AS VARCHAR)", "1 day 2 hours",
            "Mixed units keep singular or plural per component count"},
           {"(INTERVAL '2 years')::VARCHAR", "2 years",
            "Same spelling with the :: cast operator"}}) {
    examples.emplace_back(dm::example(call, call, {value, T::VARCHAR}, note, duckdb_only));
  }
  // The list is a temporary that the loop keeps alive to its end, so its entries can be bound by
  // non-const reference and moved out. Unlike the interval group, these examples carry no dialect
  // restriction.
  for (dm::ExampleEntry& entry : catalogue::example_list({
           label("Postgres style with :: operator"),
           {"42::DOUBLE", "42.0E0", double_out("42.0"), "Integer to double"},
           {"3.14E0::BIGINT", "3", {"3", T::BIGINT}, "Double to integer (truncates)"},
           {"'123'::BIGINT", "123", {"123", T::BIGINT}, "String to integer"},
           {"42::VARCHAR", "'42'", {"42", T::VARCHAR}, "Integer to string"},
           {"3.14::VARCHAR", "'3.14'", {"3.14", T::VARCHAR}, "Decimal to string"},
           {"'2024-01-15'::DATE", "DATE '2024-01-15'", {"2024-01-15", T::DATE}, "String to date"},
           label("NULL and edge conversions"),
           {"CAST(NULL AS BIGINT)",
            "NULL::BIGINT",
            {nullptr, T::BIGINT},
            "NULL stays NULL with the target type"},
           {"CAST('  7 ' AS BIGINT)",
            "7",
            {"7", T::BIGINT},
            "String casts often trim surrounding whitespace"},
       })) {
    examples.push_back(std::move(entry));
  }
  fn.examples = std::move(examples);
  // The record is moved away, so every field has to be set before this call.
  dm::register_function(std::move(fn));
}

// On the tree road x::T and CAST(x AS T) share the builder sqlg_cast, so a change there affects
// both forms. The SQL template, which the other casts do not have, writes 42::DOUBLE in the prefix
// form, CAST(42 AS DOUBLE).
void register_cast_pg() {
  dm::FunctionConfig fn = cast_entry("CAST_PG",
                                     {{LanguageEnum::SQL, simple_cast_template("CAST")},
                                      {LanguageEnum::DUCKDB, duckdb_cast_template("CAST")},
                                      {LanguageEnum::BIGQUERY, bigquery_cast_template("CAST")},
                                      {LanguageEnum::DATAFUSION, datafusion_cast_template("CAST")}},
                                     &sqlg_cast);
  // The tag marks the record to be skipped by the documentation, so the examples of the :: form
  // are listed under CAST instead.
  fn.doc = catalogue::function_doc(kCastDescription, std::nullopt, {dm::Tag::SKIP_DOC_GENERATION},
                                   std::nullopt, "");
  dm::register_function(std::move(fn));
}

void register_unsafe_cast() {
  // The templates get CAST and not the entry's own name, because that argument ends up in the SQL.
  // The tree road has a separate builder, sqlg_unsafe_cast.
  dm::FunctionConfig fn =
      cast_entry("UNSAFE_CAST", nullable_cast_templates("CAST"), &sqlg_unsafe_cast);
  fn.doc = cast_doc(
      "Returns the given expression casted to the given type, allowing to change or remove "
      "entity type",
      120, cast_doc_signature(kNullableReturn),
      "- Same as CAST but allowing to change or remove entity type");
  fn.examples = catalogue::example_list({
      label("Typical casts"),
      {"UNSAFE_CAST('123' AS BIGINT)", "123", {"123", T::BIGINT}, "Valid string to integer"},
      {"UNSAFE_CAST(3.14E0 AS BIGINT)", "3", {"3", T::BIGINT}, "Double truncates toward zero"},
      {"UNSAFE_CAST('2024-06-01' AS DATE)",
       "DATE '2024-06-01'",
       {"2024-06-01", T::DATE},
       "String to DATE"},
  });
  dm::register_function(std::move(fn));
}

void register_try_cast() {
  // Passing TRY_CAST down makes a failed conversion yield NULL in DuckDB, Trino and DataFusion, as
  // SAFE_CAST does in BigQuery: TRY_CAST('abc' AS BIGINT) gives NULL where CAST would raise an
  // error.
  dm::FunctionConfig fn =
      cast_entry("TRY_CAST", nullable_cast_templates("TRY_CAST"), &sqlg_try_cast);
  fn.doc = cast_doc(
      "Returns the given expression casted to the given type, or NULL if the cast fails.", 150,
      cast_doc_signature(kNullableReturn),
      catalogue::note_lines({"- Converts a value from one data type to another",
                             "- Returns NULL instead of raising an error when the conversion fails",
                             "- Supports the same conversions as CAST",
                             "- Safe alternative to CAST when the input may contain invalid values",
                             "- NULL values remain NULL after casting"}));
  fn.examples = catalogue::example_list({
      label("Successful casts"),
      {"TRY_CAST('123' AS BIGINT)", "123", {"123", T::BIGINT}, "Valid string to integer"},
      {"TRY_CAST(42 AS DOUBLE)", "42.0E0", double_out("42.0"), "Integer to double"},
      {"TRY_CAST('2024-01-15' AS DATE)",
       "DATE '2024-01-15'",
       {"2024-01-15", T::DATE},
       "Valid string to date"},
      label("Invalid input \xE2\x86\x92 NULL"),
      {"TRY_CAST('abc' AS BIGINT)",
       "NULL::BIGINT",
       {nullptr, T::BIGINT},
       "Invalid string returns NULL"},
      {"TRY_CAST('not-a-date' AS DATE)",
       "NULL::DATE",
       {nullptr, T::DATE},
       "Invalid date string returns NULL"},
  });
  dm::register_function(std::move(fn));
}

}  // namespace

// An entry is registered only if its function is called here, so a new cast needs a line in this
// list. Each call builds its own record and reads nothing from the others.
void load_conversion_casts() {
  register_cast();
  register_cast_pg();
  register_unsafe_cast();
  register_try_cast();
}

LUMORA_CATALOGUE_CHAPTER(kConversionModule, kConversionSectionCasts, &load_conversion_casts);

}  // namespace lumora::translator::functions
