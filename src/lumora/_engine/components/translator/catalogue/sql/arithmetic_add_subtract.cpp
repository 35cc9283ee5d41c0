// ADD and SUBTRACT: the infix + and -, their tree builders and the dialect's DOUBLE type.
// Both lowerings cast the result to the type the inference gave the feature.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

SqlglotNode sqlg_double_type(const SqlgBuild& b) {
  return sqltree::DataType::build("DOUBLE", sqlg::dialect_name(b.ctx.base_language));
}

namespace {

// A DATE or TIMESTAMP plus or minus an interval of months and days, on Trino: the months
// are added first, then the days, as DuckDB adds a mixed interval (Trino's two interval
// types do not add up into one).
std::optional<SqlglotNode> trino_interval_steps(const SqlgBuild& b, Kind op) {
  if (b.ctx.base_language != LanguageEnum::TRINO) return std::nullopt;
  const dm::Feature* feature = b.ctx.local_features.get(b.identifier);
  if (feature == nullptr) return std::nullopt;
  const std::optional<std::string> operand =
      trino_interval_steps_operand(*feature, b.ctx.local_features);
  if (!operand) return std::nullopt;
  const std::optional<MixedInterval> parts = split_mixed_interval(*b.p(*operand));
  const dm::ExprPtr start = b.p(*operand == "expr1" ? "expr2" : "expr1");
  SqlglotNode value = b.recurse(start);
  const dm::TypePtr type = b.gto(start);
  if (type && type->is_date())
    value = sqltree::cast(value, sqltree::DataType::build("TIMESTAMP", "trino"));
  value = sqltree::paren(sqltree::binary(op, sqltree::paren(value), b.recurse(parts->months)));
  value = sqltree::binary(op, value, b.recurse(parts->days));
  return sqltree::cast(value, b.type_for());
}

}  // namespace

SqlglotNode sqlg_add(const SqlgBuild& b) {
  if (std::optional<SqlglotNode> steps = trino_interval_steps(b, Kind::Add)) return *steps;
  SqlglotNode left = b.recurse(b.p("expr1"));
  SqlglotNode right = b.recurse(b.p("expr2"));
  if (b.ctx.base_language == LanguageEnum::TRINO) {
    // Trino adds an interval to a TIMESTAMP only: a DATE operand is widened first.
    const dm::TypePtr t1 = b.gto(b.p("expr1"));
    const dm::TypePtr t2 = b.gto(b.p("expr2"));
    const SqlglotNode timestamp = sqltree::DataType::build("TIMESTAMP", "trino");
    if (t1 && t2 && t1->is_date() && t2->is_interval()) {
      left = sqltree::cast(left, timestamp);
    } else if (t1 && t2 && t1->is_interval() && t2->is_date()) {
      right = sqltree::cast(right, timestamp);
    }
  }
  return sqltree::cast(sqltree::binary(Kind::Add, left, right), b.type_for());
}

SqlglotNode sqlg_subtract(const SqlgBuild& b) {
  if (std::optional<SqlglotNode> steps = trino_interval_steps(b, Kind::Sub)) return *steps;
  const dm::ExprPtr e1 = b.p("expr1");
  const dm::ExprPtr e2 = b.p("expr2");
  SqlglotNode left = sqltree::paren(b.recurse(e1));
  SqlglotNode right = sqltree::paren(b.recurse(e2));
  const dm::TypePtr t1 = b.gto(e1);
  if (t1 && t1->is_date()) {
    const dm::TypePtr t2 = b.gto(e2);
    // DuckDB's difference of two DATE values is a number of days.
    if (t2 && t2->is_date() && b.ctx.base_language == LanguageEnum::DUCKDB) {
      return sqltree::interval(sqltree::binary(Kind::Sub, left, right), "DAY");
    }
  }
  return sqltree::cast(sqltree::binary(Kind::Sub, left, right), b.type_for());
}

namespace {

std::string cast_to_feature_type(const char* op) {
  return std::string("CAST(") + kE1 + " " + op + " " + kE2 + " AS " + kFeatureType + ")";
}

// Trino: a DATE or TIMESTAMP plus or minus an interval of months and days is written in two
// steps, the months first (`trino_interval_steps()` gives the other operand's parameter and
// the two intervals' texts; none for any other sum).
std::string trino_cast_to_feature_type(const char* op) {
  const std::string o = std::string(" ") + op + " ";
  return std::string(
             "{% set steps = trino_interval_steps() %}CAST({% if steps %}({{ "
             "tplexpr(p(steps[0])) }}") +
         o + "{{ steps[1] }})" + o + "{{ steps[2] }}{% else %}" + kE1 + o + kE2 +
         "{% endif %} AS " + kFeatureType + ")";
}

}  // namespace

void load_arithmetic_add() {
  register_operator_entry(OperatorEntry{
      "ADD_OP", "+ : addition", "ADD",
      "Adds two numeric values, or adds an interval to a date or timestamp.", 100,
      "left + right  \xC2\xB7  ADD(left, right)",
      note_text(
          {"- Numeric addition requires compatible numeric types; returns NULL if either "
           "operand is NULL",
           "- You can add an INTERVAL to a DATE or TIMESTAMP (and the symmetric interval-first "
           "form where the grammar allows it)",
           "- Very large finite magnitudes can overflow when using floating-point types"}),
      rr_infix_arith("+"),
      Examples()
          .label("+ \xE2\x80\x94 numeric")
          .ex("1 + 2", "3", "3", DataTypeEnum::BIGINT, "Basic addition")
          .ex("10 + (-3)", "7", "7", DataTypeEnum::BIGINT, "Right-hand side in parentheses")
          .label("+ \xE2\x80\x94 date and time")
          .ex("TIMESTAMP '2021-01-01' + INTERVAL '1 DAY'", "TIMESTAMP '2021-01-02'",
              "2021-01-02T00:00:00", DataTypeEnum::TIMESTAMP, "Timestamp plus interval")
          .label("+ \xE2\x80\x94 floating-point")
          .fp("1.5E0 + 2.5E0", "4.0E0", "4.0", "DOUBLE operands")
          .take()});

  dm::FunctionConfig fn = function_record("ADD", FunctionCategoryEnum::MATH_ARITHMETIC,
                                          {"expr1", "expr2"}, InferenceModeEnum::PARTIAL);
  fn.has_operator_form = true;
  fn.templates.set(LanguageEnum::SQL, cast_to_feature_type("+"));
  fn.templates.set(LanguageEnum::TRINO, trino_cast_to_feature_type("+"));
  fn.sqlglot_builder = &sqlg_add;
  fn.signatures =
      signatures({{DataTypeEnum::TIMESTAMP, DataTypeEnum::INTERVAL, DataTypeEnum::TIMESTAMP},
                  {DataTypeEnum::INTERVAL, DataTypeEnum::TIMESTAMP, DataTypeEnum::TIMESTAMP},
                  {DataTypeEnum::DATE, DataTypeEnum::INTERVAL, DataTypeEnum::TIMESTAMP},
                  {DataTypeEnum::INTERVAL, DataTypeEnum::DATE, DataTypeEnum::TIMESTAMP}});
  fn.doc = fn_doc_add(100);
  fn.linked_operators = {"ADD_OP"};
  fn.examples =
      Examples()
          .label("ADD(...)")
          .ex("ADD(1, 2)", "3", "3", DataTypeEnum::BIGINT, "Function call")
          .label(".ADD(...) \xE2\x80\x94 chained")
          .ex("(1).ADD(2)", "3", "3", DataTypeEnum::BIGINT,
              "Integer literal: wrap in parentheses so `.ADD` applies to the value, not to the "
              "digit sequence")
          .ex("1.0.ADD(2)", "3.0::DECIMAL(3, 1)", "3.0", DataTypeEnum::DECIMAL,
              "Decimal base: chain without extra parentheses")
          .ex("(1).ADD(2).ADD(3)", "6", "6", DataTypeEnum::BIGINT, "Fold left via chained `.ADD`")
          .label("Date and time")
          .ex("TIMESTAMP '2021-01-01'.ADD(INTERVAL '1 DAY')", "TIMESTAMP '2021-01-02'",
              "2021-01-02T00:00:00", DataTypeEnum::TIMESTAMP, "Chained add on a timestamp")
          .ex("TIMESTAMP '2025-09-01 12:00:00'.ADD(INTERVAL_PARSE('2 hours 30 minutes'))",
              "TIMESTAMP '2025-09-01 14:30:00'", "2025-09-01T14:30:00", DataTypeEnum::TIMESTAMP,
              "Parsed duration")
          .label("Edge cases")
          .ex("ADD(1.0, 2.0)", "3.0::DECIMAL(3, 1)", "3.0", DataTypeEnum::DECIMAL,
              "DECIMAL addition")
          .fp("ADD(1E0, 2E0)", "3E0", "3.0", "DOUBLE addition")
          .ex("ADD(10, -3)", "7", "7", DataTypeEnum::BIGINT, "Negative right operand")
          .take();
  dm::register_function(std::move(fn));
}

void load_arithmetic_subtract() {
  const std::vector<std::string> skip = {
      "exclude-sqlg-incompatibility-serving: DataFusion returns day diffs as '24 hours'; "
      "MonthDayNano '1 days' compares unequal"};
  register_operator_entry(OperatorEntry{
      "SUBTRACT_OP", "- : subtraction", "SUBTRACT",
      "Subtracts the right-hand value from the left-hand value (numeric, temporal, or interval "
      "forms).",
      200, "left - right  \xC2\xB7  SUBTRACT(left, right)",
      note_text(
          {"- Numeric subtraction: same-type operands; returns NULL if either operand is NULL",
           "- `timestamp - interval` / `date - interval` yield a TIMESTAMP",
           "- `timestamp1 - timestamp2` / `date1 - date2` yield an INTERVAL",
           "- Order matters: `a - b` is not the same as `b - a`"}),
      rr_infix_arith("-"),
      Examples()
          .label("- \xE2\x80\x94 numeric")
          .ex("10 - 3", "7", "7", DataTypeEnum::BIGINT, "Basic subtraction")
          .ex("10 - (-3)", "13", "13", DataTypeEnum::BIGINT, "Subtracting a negative")
          .label("- \xE2\x80\x94 date and time")
          .ex("TIMESTAMP '2021-01-02' - INTERVAL '1 DAY'", "TIMESTAMP '2021-01-01'",
              "2021-01-01T00:00:00", DataTypeEnum::TIMESTAMP, "Timestamp minus interval")
          .ex("TIMESTAMP '2021-01-02' - TIMESTAMP '2021-01-01'", "INTERVAL '1 DAY'", "1 days",
              DataTypeEnum::INTERVAL, "Difference of two timestamps", std::nullopt, skip)
          .label("- \xE2\x80\x94 floating-point")
          .fp("2.5E0 - 1.0E0", "1.5E0", "1.5", "DOUBLE operands")
          .take()});

  dm::FunctionConfig fn = function_record("SUBTRACT", FunctionCategoryEnum::MATH_ARITHMETIC,
                                          {"expr1", "expr2"}, InferenceModeEnum::PARTIAL);
  fn.has_operator_form = true;
  fn.templates.set(LanguageEnum::SQL, cast_to_feature_type("-"));
  fn.templates.set(LanguageEnum::TRINO, trino_cast_to_feature_type("-"));
  fn.templates.set(LanguageEnum::DUCKDB,
                   "\n            {% if gto(p('expr1')).is_date() and gto(p('expr2')).is_date() %}"
                   "\n                INTERVAL (" +
                       std::string(kE1) + " - " + kE2 +
                       ") DAY"
                       "\n            {% else %}"
                       "\n                " +
                       cast_to_feature_type("-") +
                       "\n            {% endif %}"
                       "\n        ");
  fn.sqlglot_builder = &sqlg_subtract;
  fn.signatures =
      signatures({{DataTypeEnum::TIMESTAMP, DataTypeEnum::INTERVAL, DataTypeEnum::TIMESTAMP},
                  {DataTypeEnum::TIMESTAMP, DataTypeEnum::TIMESTAMP, DataTypeEnum::INTERVAL},
                  {DataTypeEnum::DATE, DataTypeEnum::INTERVAL, DataTypeEnum::TIMESTAMP},
                  {DataTypeEnum::DATE, DataTypeEnum::DATE, DataTypeEnum::INTERVAL}});
  fn.doc = fn_doc_subtract(200);
  fn.linked_operators = {"SUBTRACT_OP"};
  fn.examples =
      Examples()
          .label("SUBTRACT(...)")
          .ex("SUBTRACT(10, 3)", "7", "7", DataTypeEnum::BIGINT, "Function call")
          .label(".SUBTRACT(...) \xE2\x80\x94 chained")
          .ex("(10).SUBTRACT(3)", "7", "7", DataTypeEnum::BIGINT,
              "Integer literal: use parentheses for `.SUBTRACT` on a BIGINT value")
          .ex("10.0.SUBTRACT(3)", "7.0::DECIMAL(4, 1)", "7.0", DataTypeEnum::DECIMAL,
              "Decimal base: chain without extra parentheses")
          .label("Date and time")
          .ex("TIMESTAMP '2021-01-02'.SUBTRACT(INTERVAL '1 DAY')", "TIMESTAMP '2021-01-01'",
              "2021-01-01T00:00:00", DataTypeEnum::TIMESTAMP, "Chained subtract on a timestamp")
          .ex("TIMESTAMP '2021-01-02'.SUBTRACT(TIMESTAMP '2021-01-01')", "INTERVAL '1 DAY'",
              "1 days", DataTypeEnum::INTERVAL, "Interval between two timestamps via chained call",
              std::nullopt, skip)
          .label("Edge cases")
          .ex("SUBTRACT(5, 5)", "0", "0", DataTypeEnum::BIGINT, "Equal operands")
          .ex("SUBTRACT(1, 7)", "-6", "-6", DataTypeEnum::BIGINT, "Negative result")
          .ex("SUBTRACT(0, -5)", "5", "5", DataTypeEnum::BIGINT, "Subtracting a negative")
          .take();
  dm::register_function(std::move(fn));
}

LUMORA_CATALOGUE_CHAPTER(kMathModule, "01_add", &load_arithmetic_add);
LUMORA_CATALOGUE_CHAPTER(kMathModule, "03_subtract", &load_arithmetic_subtract);

}  // namespace lumora::translator::functions
