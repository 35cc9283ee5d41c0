// SQRT, CBRT, EXP, LN, LOG and the power (the POW function and the ^ / ** operator).

#include "lumora/_engine/components/translator/catalogue/sql/math_records.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

constexpr auto kExponential = FunctionCategoryEnum::MATH_EXPONENTIAL;

// The power cast to the type of the feature being defined: an integer power stays integer.
SqlglotNode sqlg_pow(const SqlgBuild& b) {
  SqlglotNode base = b.recurse(b.p("expr"));
  SqlglotNode exponent = b.recurse(b.p("power"));
  return sqltree::cast(sqltree::Node::make(Kind::Pow, {{"this", base}, {"expression", exponent}}),
                       b.type_for());
}

void load_roots_and_logs() {
  std::vector<UnaryMath> entries;
  entries.push_back(
      {"SQRT", Kind::Sqrt,
       MathDoc{
           "Returns the square root of a number.",
           200,
           "Square root",
           {dm::DocParam{"number", "T", "Non-negative floating-point number"}},
           dm::DocReturn{"DOUBLE", "Square root of the input"},
           {floating_t()},
           sig_notes({"- Only defined for non-negative numbers",
                      "- Returns NULL if the input is NULL", "- Returns NaN for negative inputs",
                      "- To use with integers or decimals, cast explicitly (e.g. "
                      "`SQRT(2.0E0)`)"}),
           Examples()
               .fp("SQRT(0.0E0)", "0.0E0", "0.0", "Square root of zero")
               .fp("SQRT(1.0E0)", "1.0E0", "1.0", "Square root of one")
               .fp("SQRT(4.0E0)", "2.0E0", "2.0", "Perfect square")
               .fp("SQRT(25.0E0)", "5.0E0", "5.0", "Another perfect square")
               .fp("SQRT(2.0E0)", "1.4142135623730951E0", "1.4142135623730951", "Irrational result")
               .take()}});
  entries.push_back(
      {"CBRT", Kind::Cbrt,
       MathDoc{"Returns the cube root of a number.",
               300,
               "Cube root",
               {dm::DocParam{"number", "T", "Floating-point number"}},
               dm::DocReturn{"DOUBLE", "Cube root of the input"},
               {floating_t()},
               sig_notes({"- Defined for all real numbers; the cube root of a negative number is "
                          "negative",
                          "- Returns NULL if the input is NULL",
                          "- More numerically stable than `POW(x, 1.0/3.0)` for negative numbers"}),
               Examples()
                   .fp("CBRT(8.0E0)", "2.0E0", "2.0", "Positive cube root")
                   .fp("CBRT(27.0E0)", "3.0E0", "3.0", "Perfect cube")
                   .fp("CBRT(-8.0E0)", "-2.0E0", "-2.0", "Negative cube root")
                   .fp("CBRT(1.0E0)", "1.0E0", "1.0", "Cube root of one")
                   .fp("CBRT(0.0E0)", "0.0E0", "0.0", "Cube root of zero")
                   .take()}});
  entries.push_back(
      {"EXP", Kind::Exp,
       MathDoc{
           "Returns e raised to the power of the given number.",
           400,
           "Exponential",
           {dm::DocParam{"exponent", "T", "Power to raise e to"}},
           dm::DocReturn{"DOUBLE", "Value of e^exponent"},
           {floating_t()},
           sig_notes({"- `EXP(0.0) = 1`", "- Inverse of the natural logarithm: `EXP(LN(x)) = x`",
                      "- Returns NULL if the input is NULL",
                      "- Can overflow to infinity for large exponents"}),
           Examples()
               .fp("EXP(0.0E0)", "1.0E0", "1.0", "e^0 equals 1")
               .fp("EXP(1.0E0)", "2.718281828459045E0", "2.718281828459045", "e^1 equals e")
               .fp("EXP(2.0E0)", "7.38905609893065E0", "7.38905609893065", "e squared")
               .fp("EXP(-1.0E0)", "0.36787944117144233E0", "0.36787944117144233",
                   "Negative exponent")
               .take()}});
  entries.push_back(
      {"LN", Kind::Ln,
       MathDoc{
           "Returns the natural logarithm (base e) of a number.",
           500,
           "Natural logarithm",
           {dm::DocParam{"number", "T", "Positive floating-point number"}},
           dm::DocReturn{"DOUBLE", "Natural logarithm of the input"},
           {floating_t()},
           sig_notes({"- Only defined for positive numbers", "- `LN(1.0) = 0`, `LN(e) = 1`",
                      "- Returns NULL if the input is NULL",
                      "- Returns negative infinity for 0, NaN for negative numbers",
                      "- Inverse of EXP: `LN(EXP(x)) = x`"}),
           Examples()
               .fp("LN(1.0E0)", "0.0E0", "0.0", "ln(1) is 0")
               .fp("LN(2.718281828459045E0)", "1.0E0", "1.0", "ln(e) is 1")
               .fp("LN(10.0E0)", "2.302585092994046E0", "2.302585092994046", "Natural log of 10")
               .fp("LN(0.5E0)", "-0.6931471805599453E0", "-0.6931471805599453",
                   "Natural log below 1 is negative")
               .take()}});
  register_unary_family(entries, kExponential, floating_types());

  // LOG(base, number): any integer or floating-point base, a floating-point number.
  dm::FunctionConfig log =
      function_record("LOG", kExponential, {"base", "expr"}, InferenceModeEnum::STATIC);
  log.templates.set(LanguageEnum::SQL, "LOG({{ tplexpr(p('base')) }}, {{ tplexpr(p('expr')) }})");
  // DataFusion's LOG takes no base: the common bases by name, any other by the quotient.
  log.templates.set(LanguageEnum::DATAFUSION,
                    "\n"
                    "            CASE\n"
                    "                WHEN {{ tplexpr(p('base')) }} = 10 THEN "
                    "log10({{ tplexpr(p('expr')) }})\n"
                    "                WHEN {{ tplexpr(p('base')) }} = 2 THEN "
                    "log2({{ tplexpr(p('expr')) }})\n"
                    "                WHEN {{ tplexpr(p('base')) }} = EXP(1) THEN "
                    "ln({{ tplexpr(p('expr')) }})\n"
                    "                ELSE LN({{ tplexpr(p('expr')) }}) / LN({{ tplexpr(p('base')) "
                    "}})\n"
                    "            END\n"
                    "            ");
  log.sqlglot_builder = &sqlg_log;
  std::vector<DataTypeEnum> bases = integer_types();
  for (DataTypeEnum t : floating_types()) bases.push_back(t);
  log.signatures = pair_signatures(bases, floating_types(), DataTypeEnum::DOUBLE);
  // The base's family: the integer and floating-point types.
  dm::DocGenericType custom_b = generic("B", dm::DocGenericTypeFamily::CUSTOM, bases);
  log.doc = math_doc(MathDoc{
      "Returns the logarithm of a number to a specified base.",
      600,
      "Logarithm",
      {dm::DocParam{"base", "B", "Base of the logarithm; integer or floating-point"},
       dm::DocParam{"number", "T", "Positive floating-point number"}},
      dm::DocReturn{"DOUBLE", "Logarithm of `number` to base `base`"},
      {std::move(custom_b), floating_t()},
      sig_notes({"- The base may be an integer (e.g. `LOG(2, x)`, `LOG(10, x)`) or a "
                 "floating-point number",
                 "- The number argument must be floating-point; cast integers explicitly if needed",
                 "- Both base and number must be positive, and the base must not be 1",
                 "- `LOG(base, 1.0) = 0` for any valid base",
                 "- Returns NULL if any input is NULL"}),
      Examples()
          .fp("LOG(10, 100E0)", "2.0E0", "2.0", "Log base 10 with integer base")
          .fp("LOG(10, 1000E0)", "3.0E0", "3.0", "Another log base 10")
          .fp("LOG(2, 8E0)", "3.0E0", "3.0", "Log base 2")
          .fp("LOG(2, 16E0)", "4.0E0", "4.0", "Log base 2 of 16")
          .fp("LOG(10E0, 100E0)", "2.0E0", "2.0", "Floating-point base also accepted")
          .fp("LOG(10, 1E0)", "0.0E0", "0.0", "Log of 1 is always 0")
          .take()});
  dm::register_function(std::move(log));

  register_operator_entry(OperatorEntry{
      "POW_OP", "^ : exponentiation", "POW",
      "Raises a number to a power (integer or floating-point operands of the same type).", 100,
      "base ^ exponent  \xC2\xB7  base ** exponent  \xC2\xB7  POW(base, exponent)",
      note_text({"- Both operands must be the same numeric type (both integer or both "
                 "floating-point)",
                 "- `POW(x, 0)` is 1 for any non-zero x; `POW(0, y)` is 0 for positive y",
                 "- Returns NULL if either input is NULL",
                 "- You can write the operator as `^` or `**`"}),
      rr_pow(),
      Examples()
          .label("^ and ** \xE2\x80\x94 integers")
          .ex("2 ^ 3", "8", "8", DataTypeEnum::BIGINT, "Caret exponentiation")
          .ex("2 ** 3", "8", "8", DataTypeEnum::BIGINT, "Double-asterisk exponentiation")
          .label("^ and ** \xE2\x80\x94 floating-point")
          .fp("2.0E0 ^ (-2.0E0)", "0.25E0", "0.25", "Negative exponent")
          .fp("4.0E0 ^ 0.5E0", "2.0E0", "2.0", "Fractional exponent")
          .take(),
      kExponential});

  dm::FunctionConfig pow =
      function_record("POW", kExponential, {"expr", "power"}, InferenceModeEnum::STATIC);
  pow.has_operator_form = true;
  pow.templates.set(LanguageEnum::SQL,
                    "CAST(POW({{ tplexpr(p('expr')) }}, {{ tplexpr(p('power')) }}) AS "
                    "{{ gt(identifier) }})");
  pow.sqlglot_builder = &sqlg_pow;
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : integer_types()) rows.push_back({t, t, t});
  for (DataTypeEnum t : floating_types()) rows.push_back({t, t, t});
  pow.signatures = signatures(rows);
  pow.aliases = std::vector<std::string>{"POWER"};
  dm::FunctionDoc pow_doc = math_doc(MathDoc{
      "Returns a number raised to the power of another number.",
      100,
      "Power",
      {dm::DocParam{"base", "T", "The base number"}, dm::DocParam{"exponent", "T", "The exponent"}},
      dm::DocReturn{"T", "Base raised to the power of exponent"},
      {generic("T", dm::DocGenericTypeFamily::NUMERIC)},
      sig_notes({"- Both arguments must be the same numeric type (both integer or both "
                 "floating-point)",
                 "- `POW(x, 0) = 1` for any non-zero x", "- `POW(0, y) = 0` for positive y",
                 "- Returns NULL if either input is NULL", "- Alias: POWER"}),
      {}});
  pow_doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  pow.doc = std::move(pow_doc);
  pow.linked_operators = {"POW_OP"};
  pow.examples =
      Examples()
          .label("POW(...)")
          .ex("POW(2, 3)", "8", "8", DataTypeEnum::BIGINT, "Function call")
          .label(".POW(...) \xE2\x80\x94 chained")
          .ex("(2).POW(3)", "8", "8", DataTypeEnum::BIGINT,
              "Integer literal: parenthesize for `.POW` on BIGINT")
          .fp("2E0.POW(3E0)", "8.0E0", "8.0",
              "DOUBLE operands: chain without extra parentheses (same-type floating-point power)")
          .label("Edge cases")
          .ex("POW(5, 2)", "25", "25", DataTypeEnum::BIGINT, "Square")
          .ex("POW(10, 0)", "1", "1", DataTypeEnum::BIGINT, "Exponent zero")
          .fp("POW(2.0E0, -2.0E0)", "0.25E0", "0.25", "Negative exponent (DOUBLE)")
          .fp("POW(4.0E0, 0.5E0)", "2.0E0", "2.0", "Fractional exponent (DOUBLE)")
          .take();
  dm::register_function(std::move(pow));
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kMathModule, "09_exponential", &load_roots_and_logs);

}  // namespace lumora::translator::functions
