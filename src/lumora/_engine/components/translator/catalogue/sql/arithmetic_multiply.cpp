// MULTIPLY: the infix *, for numbers of one type and for an interval scaled by an integer.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_multiply(const SqlgBuild& b) {
  SqlglotNode left = sqltree::paren(b.recurse(b.p("expr1")));
  SqlglotNode right = sqltree::paren(b.recurse(b.p("expr2")));
  return sqltree::cast(sqltree::binary(sqltree::Kind::Mul, left, right), b.type_for());
}

namespace {

// An interval beside an integer factor, in either order.
std::vector<dm::SignatureKey> interval_integer_rows() {
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : integer_types())
    rows.push_back({DataTypeEnum::INTERVAL, t, DataTypeEnum::INTERVAL});
  for (DataTypeEnum t : integer_types())
    rows.push_back({t, DataTypeEnum::INTERVAL, DataTypeEnum::INTERVAL});
  return rows;
}

}  // namespace

void load_arithmetic_multiply() {
  // The serving backend cannot multiply an interval by an integer.
  const std::vector<std::string> marker = {
      "exclude-sqlg-incompatibility-serving: DataFusion/arrow-rs cannot coerce Interval * Int64 "
      "(apache/arrow-rs#9030)"};
  const char* description =
      "Returns the product of two numbers, or scales an interval by an integer factor.";
  register_operator_entry(OperatorEntry{
      "MULTIPLY_OP", "* : multiplication", "MULTIPLY", description, 300,
      "left * right  \xC2\xB7  MULTIPLY(left, right)",
      note_text(
          {"- Both operands must be compatible numeric types, or one must be INTERVAL and the "
           "other an integer",
           "- When scaling an interval, either order is accepted: `interval * n` or `n * "
           "interval`",
           "- Returns NULL if either operand is NULL", "- Multiplication is commutative",
           "- Very large finite magnitudes can overflow when using floating-point types"}),
      rr_infix_arith("*"),
      Examples()
          .label("* \xE2\x80\x94 numeric")
          .ex("3 * 4", "12", "12", DataTypeEnum::BIGINT, "Basic multiplication")
          .ex("-5 * 2", "-10", "-10", DataTypeEnum::BIGINT, "Negative left operand")
          .label("* \xE2\x80\x94 interval scaling")
          .ex("INTERVAL_PARSE('1 day') * 3", "INTERVAL_PARSE('3 days')", "3 days 00:00:00",
              DataTypeEnum::INTERVAL, "Scale a day interval", std::nullopt, marker)
          .ex("5 * INTERVAL_PARSE('2 hours')", "INTERVAL_PARSE('10 hours')", "0 days 10:00:00",
              DataTypeEnum::INTERVAL, "Integer on the left side", std::nullopt, marker)
          .label("* \xE2\x80\x94 floating-point")
          .fp("1.5E0 * 3.0E0", "4.5E0", "4.5", "DOUBLE operands")
          .take()});

  dm::FunctionConfig fn = function_record("MULTIPLY", FunctionCategoryEnum::MATH_ARITHMETIC,
                                          {"expr1", "expr2"}, InferenceModeEnum::PARTIAL);
  fn.has_operator_form = true;
  fn.templates.set(LanguageEnum::SQL,
                   std::string("CAST(") + kE1 + " * " + kE2 + " AS " + kFeatureType + ")");
  fn.sqlglot_builder = &sqlg_multiply;
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : numeric_types()) rows.push_back({t, t, t});
  for (dm::SignatureKey& row : interval_integer_rows()) rows.push_back(std::move(row));
  fn.signatures = signatures(rows);

  dm::FunctionDoc doc;
  doc.description = description;
  doc.display_order = 300;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  dm::DocSignature numeric;
  numeric.label = "Numeric multiplication";
  numeric.parameters = {dm::DocParam{"number1", "T", "First number to multiply"},
                        dm::DocParam{"number2", "T", "Second number to multiply"}};
  numeric.return_type = dm::DocReturn{"T", "Product of the two numbers"};
  numeric.generics_types = {generic("T", dm::DocGenericTypeFamily::NUMERIC)};
  numeric.sig_notes = sig_notes({"- Both arguments must be of the same numeric type",
                                 "- Returns NULL if either operand is NULL",
                                 "- Multiplication is commutative: `a * b = b * a`"});
  dm::DocSignature scaling;
  scaling.label = "Interval scaling";
  scaling.category = FunctionCategoryEnum::DATE_AND_TIME_INTERVAL_OPERATIONS;
  scaling.display_order = 990;
  scaling.description = "Scales an interval by an integer factor.";
  scaling.parameters = {
      dm::DocParam{"interval", "INTERVAL", "Interval to scale"},
      dm::DocParam{"factor", "BIGINT", "Integer scale factor (TINYINT, SMALLINT, INT, or BIGINT)"}};
  scaling.return_type = dm::DocReturn{"INTERVAL", "The scaled interval"};
  scaling.sig_notes =
      sig_notes({"- Either operand order is accepted: `interval * n` or `n * interval`",
                 "- Returns NULL if either operand is NULL"});
  doc.signatures = {std::move(numeric), std::move(scaling)};
  fn.doc = std::move(doc);
  fn.linked_operators = {"MULTIPLY_OP"};
  fn.examples =
      Examples()
          .label("MULTIPLY(...)")
          .ex("MULTIPLY(3, 4)", "12", "12", DataTypeEnum::BIGINT, "Function call")
          .label(".MULTIPLY(...) \xE2\x80\x94 chained")
          .ex("(3).MULTIPLY(4)", "12", "12", DataTypeEnum::BIGINT,
              "Integer literal: parenthesize for `.MULTIPLY` on BIGINT")
          .ex("1.5.MULTIPLY(3)", "4.5::DECIMAL(4, 2)", "4.5", DataTypeEnum::DECIMAL,
              "Decimal base: chain without extra parentheses")
          .label("Interval scaling")
          .ex("INTERVAL_PARSE('1 day') * 3", "INTERVAL_PARSE('3 days')", "3 days 00:00:00",
              DataTypeEnum::INTERVAL, "Scale a day interval", std::nullopt, marker)
          .ex("5 * INTERVAL_PARSE('2 hours')", "INTERVAL_PARSE('10 hours')", "0 days 10:00:00",
              DataTypeEnum::INTERVAL, "Integer on the left side", std::nullopt, marker)
          .ex("INTERVAL_PARSE('15 minutes') * 4", "INTERVAL_PARSE('1 hour')", "0 days 01:00:00",
              DataTypeEnum::INTERVAL, "Compose sub-hour intervals", std::nullopt, marker)
          .ex("INTERVAL_PARSE('1 hour') * 0", "INTERVAL_PARSE('0 seconds')", "0 days 00:00:00",
              DataTypeEnum::INTERVAL, "Zero factor yields zero interval", std::nullopt, marker)
          .label("Edge cases")
          .ex("MULTIPLY(-5, 2)", "-10", "-10", DataTypeEnum::BIGINT, "Negative factor")
          .ex("MULTIPLY(0, 100)", "0", "0", DataTypeEnum::BIGINT, "Multiplication by zero")
          .ex("MULTIPLY(1.5, 3.0)", "4.5::DECIMAL(4, 2)", "4.5", DataTypeEnum::DECIMAL,
              "DECIMAL \xC3\x97 DECIMAL")
          .fp("MULTIPLY(1.5E0, 3.0E0)", "4.5E0", "4.5", "DOUBLE \xC3\x97 DOUBLE")
          .take();
  dm::register_function(std::move(fn));
}

LUMORA_CATALOGUE_CHAPTER(kMathModule, "04_multiply", &load_arithmetic_multiply);

}  // namespace lumora::translator::functions
