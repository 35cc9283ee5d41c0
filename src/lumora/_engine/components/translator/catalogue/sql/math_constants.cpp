// The constants E, PI, INFINITY and NAN; the finiteness tests; width buckets; base
// conversion; FACTORIAL and CLAMP.

#include "lumora/_engine/components/translator/catalogue/sql/math_records.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

dm::DocGenericType integer_g(std::string letter) {
  return generic(std::move(letter), dm::DocGenericTypeFamily::INTEGER);
}

void load_constants() {
  struct Constant {
    const char* name;
    std::vector<std::pair<LanguageEnum, const char*>> templates;
    dm::SqlglotBuilder builder;
    MathDoc doc;
  };
  std::vector<Constant> entries;
  // E is always written EXP(1): no dialect is asked for an E function.
  entries.push_back(
      {"E",
       {{LanguageEnum::SQL, "EXP(1)"}},
       [](const SqlgBuild&) {
         return sqltree::Node::make(Kind::Exp, {{"this", sqltree::number_literal(1)}});
       },
       MathDoc{"Returns the mathematical constant e (Euler's number).",
               100,
               "Euler's number",
               {},
               dm::DocReturn{"DOUBLE", "The value of e \xE2\x89\x88 2.718281828459045"},
               {},
               sig_notes(
                   {"- e is the base of natural logarithms", "- `LN(E()) = 1` and `EXP(1) = E()`"}),
               Examples()
                   .fp("E()", "2.718281828459045E0", "2.718281828459045", "Euler's number")
                   .take()}});
  entries.push_back(
      {"PI",
       {{LanguageEnum::SQL, "PI()"}, {LanguageEnum::BIGQUERY, "ACOS(-1)"}},
       [](const SqlgBuild&) { return sqltree::Node::make(Kind::Pi, {}); },
       MathDoc{"Returns the mathematical constant \xCF\x80 (pi).",
               200,
               "Pi",
               {},
               dm::DocReturn{"DOUBLE", "The value of \xCF\x80 \xE2\x89\x88 3.141592653589793"},
               {},
               sig_notes({"- \xCF\x80 is the ratio of a circle's circumference to its diameter",
                          "- `COS(PI()) = -1` and `SIN(PI()) \xE2\x89\x88 0`"}),
               Examples().fp("PI()", "3.141592653589793E0", "3.141592653589793", "Pi").take()}});
  entries.push_back({"INFINITY",
                     {{LanguageEnum::SQL, "INFINITY()"},
                      {LanguageEnum::DUCKDB, "'infinity'::DOUBLE"},
                      {LanguageEnum::BIGQUERY, "CAST('inf' AS FLOAT64)"}},
                     &sqlg_infinity,
                     MathDoc{"Returns the floating-point representation of positive infinity.",
                             300,
                             "Positive infinity",
                             {},
                             dm::DocReturn{"DOUBLE", "Positive infinity"},
                             {},
                             sig_notes({"- Greater than any finite number",
                                        "- `INFINITY() + x = INFINITY()` for any finite x"}),
                             Examples()
                                 .ex("IS_INFINITE(INFINITY())", "TRUE", "true",
                                     DataTypeEnum::BOOLEAN, "Positive infinity is infinite")
                                 .take()}});
  entries.push_back(
      {"NAN",
       {{LanguageEnum::SQL, "NAN()"},
        {LanguageEnum::DUCKDB, "'NaN'::DOUBLE"},
        {LanguageEnum::BIGQUERY, "CAST(IEEE_DIVIDE(0,0) AS FLOAT64)"}},
       &sqlg_nan,
       MathDoc{"Returns the floating-point representation of NaN (Not a Number).",
               400,
               "NaN",
               {},
               dm::DocReturn{"DOUBLE", "NaN"},
               {},
               sig_notes({"- Represents an undefined or unrepresentable value",
                          "- NaN is not equal to any value, including itself",
                          "- Any arithmetic with NaN results in NaN"}),
               Examples()
                   .ex("IS_NAN(NAN())", "TRUE", "true", DataTypeEnum::BOOLEAN, "NaN value")
                   .take()}});
  for (Constant& c : entries) {
    dm::FunctionConfig fn =
        function_record(c.name, FunctionCategoryEnum::MATH_CONSTANT, {}, InferenceModeEnum::STATIC);
    for (const auto& [language, text] : c.templates) fn.templates.set(language, text);
    fn.sqlglot_builder = std::move(c.builder);
    fn.signatures = signatures({{DataTypeEnum::DOUBLE}});
    fn.doc = math_doc(std::move(c.doc));
    dm::register_function(std::move(fn));
  }
}

void load_validation() {
  struct Test {
    const char* name;
    const char* lower_name;
    dm::SqlglotBuilder builder;
    MathDoc doc;
  };
  const char* null_in = "- Returns NULL if the input is NULL";
  const char* float_only = "- Only defined for FLOAT and DOUBLE";
  std::vector<Test> entries;
  entries.push_back(
      {"IS_FINITE", "isfinite", &sqlg_is_finite,
       MathDoc{
           "Returns TRUE if a floating-point number is finite (neither infinite nor NaN).",
           100,
           "Finite check",
           {dm::DocParam{"number", "T", "Floating-point number to check"}},
           dm::DocReturn{"BOOLEAN", "TRUE if finite, FALSE if infinite or NaN"},
           {floating_t()},
           sig_notes({"- Returns TRUE for all regular numbers including zero",
                      "- Returns FALSE for positive infinity, negative infinity, and NaN", null_in,
                      "- Only defined for FLOAT and DOUBLE; integer types cannot be infinite "
                      "or NaN"}),
           Examples()
               .ex("IS_FINITE(42.5E0)", "TRUE", "true", DataTypeEnum::BOOLEAN, "Regular number")
               .ex("IS_FINITE(0.0E0)", "TRUE", "true", DataTypeEnum::BOOLEAN, "Zero")
               .ex("IS_FINITE(INFINITY())", "FALSE", "false", DataTypeEnum::BOOLEAN, "Infinity")
               .ex("IS_FINITE(NAN())", "FALSE", "false", DataTypeEnum::BOOLEAN, "NaN")
               .take()}});
  entries.push_back(
      {"IS_INFINITE", "isinf", &sqlg_is_infinite,
       MathDoc{
           "Returns TRUE if a floating-point number is infinite (positive or negative).",
           200,
           "Infinity check",
           {dm::DocParam{"number", "T", "Floating-point number to check"}},
           dm::DocReturn{"BOOLEAN", "TRUE if infinite, FALSE otherwise"},
           {floating_t()},
           sig_notes({"- Returns TRUE for both positive and negative infinity",
                      "- Returns FALSE for finite numbers and NaN", null_in, float_only}),
           Examples()
               .ex("IS_INFINITE(42.5E0)", "FALSE", "false", DataTypeEnum::BOOLEAN, "Regular number")
               .ex("IS_INFINITE(INFINITY())", "TRUE", "true", DataTypeEnum::BOOLEAN,
                   "Positive infinity")
               .ex("IS_INFINITE(NAN())", "FALSE", "false", DataTypeEnum::BOOLEAN,
                   "NaN is not infinite")
               .take()}});
  entries.push_back(
      {"IS_NAN", "isnan", &sqlg_is_nan,
       MathDoc{
           "Returns TRUE if a floating-point value is NaN (Not a Number).",
           300,
           "NaN check",
           {dm::DocParam{"number", "T", "Floating-point value to check"}},
           dm::DocReturn{"BOOLEAN", "TRUE if NaN, FALSE otherwise"},
           {floating_t()},
           sig_notes({"- Returns TRUE only for NaN values",
                      "- Returns FALSE for finite numbers and infinities", null_in, float_only,
                      "- NaN results from invalid operations like `SQRT(-1.0)` or `0.0 / 0.0`"}),
           Examples()
               .ex("IS_NAN(42.5E0)", "FALSE", "false", DataTypeEnum::BOOLEAN, "Regular number")
               .ex("IS_NAN(INFINITY())", "FALSE", "false", DataTypeEnum::BOOLEAN,
                   "Infinity is not NaN")
               .ex("IS_NAN(NAN())", "TRUE", "true", DataTypeEnum::BOOLEAN, "NaN")
               .ex("IS_NAN(0.0E0)", "FALSE", "false", DataTypeEnum::BOOLEAN, "Zero")
               .take()}});
  for (Test& t : entries) {
    dm::FunctionConfig fn = function_record(t.name, FunctionCategoryEnum::MATH_VALIDATION_MATH,
                                            {"expr"}, InferenceModeEnum::STATIC);
    const std::string arg = "({{ tplexpr(p('expr')) }})";
    fn.templates.set(LanguageEnum::SQL, t.name + arg);
    fn.templates.set(LanguageEnum::DUCKDB, t.lower_name + arg);
    fn.templates.set(LanguageEnum::DATAFUSION, t.lower_name + arg);
    fn.sqlglot_builder = std::move(t.builder);
    std::vector<dm::SignatureKey> rows;
    for (DataTypeEnum f : floating_types()) rows.push_back({f, DataTypeEnum::BOOLEAN});
    fn.signatures = signatures(rows);
    fn.doc = math_doc(std::move(t.doc));
    dm::register_function(std::move(fn));
  }
}

void load_bucketing() {
  const std::string e = "{{ tplexpr(p('expr')) }}";
  dm::FunctionConfig custom = function_record("WIDTH_BUCKET", FunctionCategoryEnum::MATH_BUCKETING,
                                              {"expr", "bins"}, InferenceModeEnum::STATIC);
  custom.templates.set(LanguageEnum::DUCKDB, "WIDTH_BUCKET(" + e + ", {{ tplexpr(p('bins')) }})");
  custom.sqlglot_builder = &sqlg_width_bucket;
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : floating_types())
    rows.push_back({t, shared::type_to_typelist(t), DataTypeEnum::BIGINT});
  custom.signatures = signatures(rows);
  const dm::DocReturn bucket{"BIGINT", "Bucket number (1-based)"};
  custom.doc = math_doc(
      MathDoc{"Returns the bucket number for a value in a histogram with custom bin boundaries.",
              200,
              "Custom bins",
              {dm::DocParam{"value", "T", "Value to categorize into a bucket"},
               dm::DocParam{"bins", "ARRAY(T)", "Array of boundary values in ascending order"}},
              bucket,
              {floating_t()},
              sig_notes({"- Returns 0 if value is less than the first boundary",
                         "- Returns `length(bins) + 1` if value is greater than the last boundary",
                         "- Returns NULL if value is NULL"}),
              Examples()
                  .ex("WIDTH_BUCKET(5E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "0", "0",
                      DataTypeEnum::BIGINT, "Below first bin")
                  .ex("WIDTH_BUCKET(15E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "1", "1",
                      DataTypeEnum::BIGINT, "First bucket")
                  .ex("WIDTH_BUCKET(25E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "2", "2",
                      DataTypeEnum::BIGINT, "Second bucket")
                  .ex("WIDTH_BUCKET(45E0, ARRAY[10E0, 20E0, 30E0, 40E0])", "4", "4",
                      DataTypeEnum::BIGINT, "Above last bin")
                  .take()});
  custom.allowlist = dm::DialectTokens{LanguageEnum::TRINO};
  dm::register_function(std::move(custom));

  dm::FunctionConfig regular =
      function_record("WIDTH_BUCKET_REGULAR", FunctionCategoryEnum::MATH_BUCKETING,
                      {"expr", "bound1", "bound2", "num"}, InferenceModeEnum::STATIC);
  regular.templates.set(LanguageEnum::DUCKDB,
                        "WIDTH_BUCKET(" + e +
                            ", {{ tplexpr(p('bound1')) }}, {{ "
                            "tplexpr(p('bound2')) }}, {{ tplexpr(p('num')) }})");
  regular.sqlglot_builder = &sqlg_width_bucket_regular;
  rows.clear();
  for (DataTypeEnum t : floating_types())
    rows.push_back({t, t, t, DataTypeEnum::BIGINT, DataTypeEnum::BIGINT});
  regular.signatures = signatures(rows);
  regular.doc = math_doc(MathDoc{
      "Returns the bucket number for a value in equally-spaced buckets within a range.",
      100,
      "Regular bins",
      {dm::DocParam{"value", "T", "Value to categorize"},
       dm::DocParam{"min_value", "T", "Minimum of the range"},
       dm::DocParam{"max_value", "T", "Maximum of the range"},
       dm::DocParam{"num_buckets", "BIGINT", "Number of equal-width buckets"}},
      bucket,
      {floating_t()},
      sig_notes({"- Creates `num_buckets` equal-width intervals between `min_value` and "
                 "`max_value`",
                 "- Returns 0 if value < min_value",
                 "- Returns `num_buckets + 1` if value >= max_value",
                 "- Returns NULL if value is NULL"}),
      Examples()
          .ex("WIDTH_BUCKET(-5E0, 0E0, 100E0, 10)", "0", "0", DataTypeEnum::BIGINT, "Below range")
          .ex("WIDTH_BUCKET(15E0, 0E0, 100E0, 10)", "2", "2", DataTypeEnum::BIGINT, "Bucket 2")
          .ex("WIDTH_BUCKET(55E0, 0E0, 100E0, 10)", "6", "6", DataTypeEnum::BIGINT, "Bucket 6")
          .ex("WIDTH_BUCKET(105E0, 0E0, 100E0, 10)", "11", "11", DataTypeEnum::BIGINT,
              "Above range")
          .take()});
  regular.allowlist = dm::DialectTokens{LanguageEnum::TRINO};
  dm::register_function(std::move(regular));
}

void load_base_conversion() {
  const std::string call = "({{ tplexpr(p('expr')) }}, {{ tplexpr(p('base')) }})";
  dm::FunctionConfig from = function_record("FROM_BASE", FunctionCategoryEnum::MATH_BASE_CONVERSION,
                                            {"expr", "base"}, InferenceModeEnum::STATIC);
  from.templates.set(LanguageEnum::SQL, "FROM_BASE" + call);
  from.sqlglot_builder = [](const SqlgBuild& b) {
    SqlglotNode expr = b.recurse(b.p("expr"));
    SqlglotNode base = b.recurse(b.p("base"));
    return sqltree::Node::make(Kind::FromBase, {{"this", expr}, {"expression", base}});
  };
  from.signatures = pair_signatures({DataTypeEnum::VARCHAR}, integer_types(), DataTypeEnum::BIGINT);
  from.doc = math_doc(MathDoc{
      "Returns the decimal (base 10) equivalent of a number expressed in a specified base.",
      100,
      "From base",
      {dm::DocParam{"number_string", "VARCHAR",
                    "String representation of the number in the source base"},
       dm::DocParam{"base", "B", "Source base, from 2 to 36"}},
      dm::DocReturn{"BIGINT", "Decimal equivalent"},
      {integer_g("B")},
      sig_notes({"- Supports bases from 2 (binary) to 36",
                 "- For bases > 10, uses letters A-Z for digits 10-35, case insensitive",
                 "- Returns NULL if number_string is NULL or invalid"}),
      Examples()
          .ex("FROM_BASE('1010', 2)", "10", "10", DataTypeEnum::BIGINT, "Binary to decimal")
          .ex("FROM_BASE('777', 8)", "511", "511", DataTypeEnum::BIGINT, "Octal to decimal")
          .ex("FROM_BASE('FF', 16)", "255", "255", DataTypeEnum::BIGINT, "Hexadecimal to decimal")
          .ex("FROM_BASE('CAFE', 16)", "51966", "51966", DataTypeEnum::BIGINT,
              "Hex word to decimal")
          .take()});
  from.allowlist = dm::DialectTokens{LanguageEnum::TRINO};
  dm::register_function(std::move(from));

  dm::FunctionConfig to = function_record("TO_BASE", FunctionCategoryEnum::MATH_BASE_CONVERSION,
                                          {"expr", "base"}, InferenceModeEnum::PARTIAL);
  // The databases take the radix as a 32-bit integer; a literal is read as one already.
  const std::string to_call =
      "({{ tplexpr(p('expr')) }}, {% if p('base').is_literal() %}{{ tplexpr(p('base')) }}{% "
      "else %}CAST({{ tplexpr(p('base')) }} AS {{ get_data_type_string('INT', language) }}){% "
      "endif %})";
  to.templates.set(LanguageEnum::SQL, "TO_BASE" + to_call);
  // Trino writes the digits above 9 in lower case.
  to.templates.set(LanguageEnum::TRINO, "UPPER(TO_BASE" + to_call + ")");
  // BigQuery has no radix conversion: hexadecimal and octal by FORMAT, binary by digits.
  const std::string pad = "\n            ";
  to.templates.set(
      LanguageEnum::BIGQUERY,
      "CASE {{ tplexpr(p('base')) }}" + pad +
          "WHEN 16 THEN UPPER(FORMAT('%x', {{ tplexpr(p('expr')) }}))" + pad +
          "WHEN 8 THEN FORMAT('%o', {{ tplexpr(p('expr')) }})" + pad +
          "WHEN 2 THEN (SELECT STRING_AGG(CAST(MOD(CAST(FLOOR({{ tplexpr(p('expr')) }} / POW(2, "
          "n)) AS INT64), 2) AS STRING), '' ORDER BY n DESC) FROM UNNEST(GENERATE_ARRAY(0, 63)) "
          "AS n WHERE POW(2, n) <= {{ tplexpr(p('expr')) }} OR n = 0)" +
          pad + "END");
  to.templates.set(LanguageEnum::DATAFUSION, "TO_BASE" + to_call);
  to.sqlglot_builder = &sqlg_to_base;
  to.signatures = pair_signatures(integer_types(), integer_types(), DataTypeEnum::VARCHAR);
  to.doc = math_doc(MathDoc{
      "Returns the string representation of a decimal number in a specified base.",
      200,
      "To base",
      {dm::DocParam{"decimal_number", "T", "Decimal integer to convert"},
       dm::DocParam{"base", "B", "Target base, from 2 to 36"}},
      dm::DocReturn{"VARCHAR", "String representation in the target base"},
      {integer_g("T"), integer_g("B")},
      sig_notes({"- Supports bases from 2 (binary) to 36",
                 "- For bases > 10, returns uppercase letters A-Z for digits 10-35",
                 "- Returns NULL if decimal_number is NULL"}),
      Examples()
          .ex("TO_BASE(10, 2)", "'1010'", "1010", DataTypeEnum::VARCHAR, "Decimal to binary")
          .ex("TO_BASE(255, 16)", "'FF'", "FF", DataTypeEnum::VARCHAR, "Decimal to hexadecimal")
          .ex("TO_BASE(511, 8)", "'777'", "777", DataTypeEnum::VARCHAR, "Decimal to octal")
          .ex("TO_BASE(42, 2)", "'101010'", "101010", DataTypeEnum::VARCHAR, "42 in binary")
          .take()});
  dm::register_function(std::move(to));
}

void load_factorial_and_clamp() {
  dm::FunctionConfig factorial = function_record("FACTORIAL", FunctionCategoryEnum::MATH_ARITHMETIC,
                                                 {"n"}, InferenceModeEnum::STATIC);
  factorial.templates.set(LanguageEnum::SQL,
                          "CAST(factorial(CAST({{ tplexpr(p('n')) }} AS INTEGER)) AS BIGINT)");
  // Trino has no factorial: the tree builder's product over a sequence.
  factorial.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  factorial.sqlglot_builder = &sqlg_factorial;
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : integer_types()) rows.push_back({t, DataTypeEnum::BIGINT});
  factorial.signatures = signatures(rows);
  factorial.doc = math_doc(MathDoc{
      "Returns the factorial of a non-negative integer (n!).",
      250,
      "Factorial",
      {dm::DocParam{"n", "T", "Non-negative integer"}},
      dm::DocReturn{"BIGINT", "n! as an integer"},
      {integer_g("T")},
      sig_notes({"- Defined for non-negative integers; negative inputs fail at evaluation time",
                 "- Returns NULL if the input is NULL",
                 "- Very large n can exceed BIGINT range and fail at evaluation time"}),
      Examples()
          .ex("FACTORIAL(0)", "1", "1", DataTypeEnum::BIGINT, "0! = 1")
          .ex("FACTORIAL(5)", "120", "120", DataTypeEnum::BIGINT, "5!")
          .ex("FACTORIAL(3)", "6", "6", DataTypeEnum::BIGINT, "3!")
          .take()});
  dm::register_function(std::move(factorial));

  // The value is the third argument; the upper bound applies first, so with crossed bounds
  // the lower bound wins.
  dm::FunctionConfig clamp = function_record("CLAMP", FunctionCategoryEnum::MATH_ARITHMETIC,
                                             {"low", "high", "value"}, InferenceModeEnum::DYNAMIC);
  clamp.templates.set(LanguageEnum::SQL,
                      "GREATEST({{ tplexpr(p('low')) }}, LEAST({{ tplexpr(p('high')) }}, "
                      "{{ tplexpr(p('value')) }}))");
  clamp.sqlglot_builder = &sqlg_clamp;
  clamp.doc = math_doc(MathDoc{
      "Constrains a value to a closed interval: the result is the value limited to lie between "
      "low and high (inclusive).",
      260,
      "Numeric and comparable scalars",
      {dm::DocParam{"low", "T", "Lower bound (inclusive)"},
       dm::DocParam{"high", "T", "Upper bound (inclusive)"},
       dm::DocParam{"value", "T", "Value to constrain"}},
      dm::DocReturn{"T", "value saturated into [low, high]"},
      {generic("T", dm::DocGenericTypeFamily::NUMERIC)},
      sig_notes({"- Equivalent to applying a lower bound then an upper bound: neither bound is "
                 "swapped for you; if low > high, semantics follow GREATEST/LEAST on the backend",
                 "- All three arguments must share one compatible type",
                 "- Returns NULL if any argument is NULL"}),
      Examples()
          .ex("CLAMP(0, 10, 15)", "10", "10", DataTypeEnum::BIGINT, "Above high \xE2\x86\x92 high")
          .ex("CLAMP(0, 10, 5)", "5", "5", DataTypeEnum::BIGINT, "Inside range")
          .ex("CLAMP(0, 10, -3)", "0", "0", DataTypeEnum::BIGINT, "Below low \xE2\x86\x92 low")
          .ex("CLAMP(1.0::DECIMAL(3,1), 5.0::DECIMAL(3,1), 3.0::DECIMAL(3,1))", "3.0::DECIMAL(3,1)",
              "3.0", DataTypeEnum::DECIMAL, "Decimal bounds")
          .take()});
  dm::register_function(std::move(clamp));
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kMathModule, "13_constants", &load_constants);
LUMORA_CATALOGUE_CHAPTER(kMathModule, "14_validation", &load_validation);
LUMORA_CATALOGUE_CHAPTER(kMathModule, "15_bucketing", &load_bucketing);
LUMORA_CATALOGUE_CHAPTER(kMathModule, "16_base_conversion", &load_base_conversion);
LUMORA_CATALOGUE_CHAPTER(kMathModule, "17_factorial_clamp", &load_factorial_and_clamp);

}  // namespace lumora::translator::functions
