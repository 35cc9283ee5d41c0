// The divisions: DIVIDE (/) and TRY_DIVIDE give a DOUBLE; DIVIDE_TYPE (//) and
// TRY_DIVIDE_TYPE keep the dividend's type, truncating toward zero for integers and rounding
// to the scale of a DECIMAL. Both operands are divided as DOUBLE and the quotient is cast to
// the feature's type.
//
// On DuckDB the plain divisions yield NULL when an operand is NULL and abort with
// "Division by zero" for a zero divisor; the TRY_ divisions divide by NULLIF(divisor, 0.0)
// (SAFE_DIVIDE on BigQuery's templates) and so yield NULL for a zero divisor.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

SqlglotNode sqlg_divide_double(const SqlgBuild& b, const dm::ExprPtr& expr1,
                               const dm::ExprPtr& expr2, bool nullif_zero) {
  SqlglotNode divisor = sqltree::cast(b.recurse(expr2), sqlg_double_type(b));
  if (nullif_zero) {
    divisor = sqltree::Node::make(
        Kind::Nullif, {{"this", divisor}, {"expression", sqltree::number_literal("0.0")}});
  }
  SqlglotNode dividend = sqltree::paren(sqltree::cast(b.recurse(expr1), sqlg_double_type(b)));
  return sqltree::binary(Kind::Div, dividend, divisor);
}

SqlglotNode sqlg_division_by_zero_error(const SqlgBuild&) {
  return sqlg::sqlg_func("error", {sqltree::string_literal("Division by zero")});
}

namespace {

// DuckDB's guard of the plain divisions: NULL for a NULL operand, checked before the
// divisor, so a NULL dividend with a zero divisor is NULL and not an error.
SqlglotNode duckdb_division_guard(const SqlgBuild& b, SqlglotNode result) {
  const SqlglotNode any_null = sqltree::or_(
      {sqltree::is_null(b.recurse(b.p("expr1"))), sqltree::is_null(b.recurse(b.p("expr2")))});
  const SqlglotNode zero = sqltree::eq(sqltree::cast(b.recurse(b.p("expr2")), sqlg_double_type(b)),
                                       sqltree::number_literal("0"));
  return sqltree::case_({{any_null, sqltree::cast(sqltree::null(), b.type_for())},
                         {zero, sqlg_division_by_zero_error(b)}},
                        std::move(result));
}

// The quotient brought to the feature's type: rounded to a DECIMAL's scale, truncated
// toward zero for an integer type, else unchanged; then cast.
SqlglotNode type_preserving(const SqlgBuild& b, SqlglotNode quotient) {
  const dm::TypePtr feature_type = model::get_feature_type(b.identifier, b.ctx.local_features);
  const dm::ScalarType* scalar = feature_type ? dm::as_scalar(*feature_type) : nullptr;
  SqlglotNode value = std::move(quotient);
  if (feature_type && feature_type->is_decimal() && scalar && scalar->scale()) {
    value = sqltree::Node::make(
        Kind::Round,
        {{"this", value}, {"decimals", sqltree::number_literal(std::to_string(*scalar->scale()))}});
  } else if (feature_type && feature_type->is_xxxint()) {
    value = sqltree::Node::make(Kind::Trunc, {{"this", value}});
  }
  return sqltree::cast(value, b.type_for());
}

void refuse_bigquery(const SqlgBuild& b, const char* function, const char* code) {
  if (b.ctx.base_language != LanguageEnum::BIGQUERY) return;
  b.raise_user_exception(code, std::string(function) +
                                   "() is not available for SQL dialect BIGQUERY when defining " +
                                   b.defining_feature_label() + ".");
}

}  // namespace

SqlglotNode sqlg_divide(const SqlgBuild& b) {
  SqlglotNode result =
      sqltree::cast(sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), false), b.type_for());
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return result;
  return duckdb_division_guard(b, std::move(result));
}

SqlglotNode sqlg_divide_type(const SqlgBuild& b) {
  SqlglotNode result = type_preserving(b, sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), false));
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return result;
  return duckdb_division_guard(b, std::move(result));
}

SqlglotNode sqlg_try_divide(const SqlgBuild& b) {
  refuse_bigquery(b, "TRY_DIVIDE", "TRY-DIVIDE-NOT-SUPPORTED-DIALECT");
  return sqltree::cast(sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), true), b.type_for());
}

SqlglotNode sqlg_try_divide_type(const SqlgBuild& b) {
  refuse_bigquery(b, "TRY_DIVIDE_TYPE", "TRY-DIVIDE-TYPE-NOT-SUPPORTED-DIALECT");
  return type_preserving(b, sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), true));
}

namespace {

// --- templates ---------------------------------------------------------------------------

// The DOUBLE quotient as the templates write it; `safe` divides by NULLIF(divisor, 0.0).
std::string quotient(bool safe) {
  const std::string divisor = std::string("CAST(") + kE2 + " AS " + kDouble + ")";
  return std::string("CAST(") + kE1 + " AS " + kDouble + ") / " +
         (safe ? "NULLIF(" + divisor + ", 0.0)" : divisor);
}

std::string bigquery_quotient() {
  return std::string("SAFE_DIVIDE(CAST(") + kE1 + " AS FLOAT64), CAST(" + kE2 + " AS FLOAT64))";
}

constexpr const char* kScale = "{{ gto(identifier).scale }}";
constexpr const char* kTrunc = "{{ 'TRUNCATE' if language==LanguageEnum.TRINO else 'TRUNC' }}";

// The type-preserving cast of a quotient: DECIMAL rounded to its scale (the type written
// with or without parameters as `decimal_type` says), integers truncated, others as is.
std::string type_preserving_template(const std::string& q, const std::string& decimal_type,
                                     const std::string& head = "", const std::string& tail = "") {
  return "\n        {% if gto(identifier).is_decimal() %}\n            " + head + "CAST(ROUND(" +
         q + ", " + kScale + ") AS " + decimal_type + ")" + tail +
         "\n        {% elif gto(identifier).is_xxxint() %}\n            " + head + "CAST(" +
         kTrunc + "(" + q + ") AS {{ gt(identifier) }})" + tail +
         "\n        {% else %}\n            " + head + "CAST((" + q + ") AS {{ gt(identifier) }})" +
         tail + "\n        {% endif %}\n        ";
}

const std::string kParamsUnlessBigQuery =
    "{{ gt(identifier, include_parameters=False if language==LanguageEnum.BIGQUERY else True) }}";
const std::string kWithoutParams = "{{ gt(identifier, include_parameters=False) }}";

// DuckDB's NULL and zero-divisor guard around a template's result.
std::string duckdb_guard_head(const std::string& null_type) {
  return std::string("CASE WHEN ") + kE1 + " IS NULL OR " + kE2 + " IS NULL THEN CAST(NULL AS " +
         null_type + ")\n            WHEN CAST(" + kE2 + " AS " + kDouble +
         ") = 0 THEN error('Division by zero')\n            ELSE ";
}

dm::DocSignature division_signature(std::string label, dm::DocReturn result, std::string notes,
                                    dm::ExampleList examples = {}) {
  dm::DocSignature sig;
  sig.label = std::move(label);
  sig.parameters = {dm::DocParam{"dividend", "T", "Number to be divided"},
                    dm::DocParam{"divisor", "U", "Number to divide by"}};
  sig.return_type = std::move(result);
  sig.generics_types = {generic("T", dm::DocGenericTypeFamily::NUMERIC),
                        generic("U", dm::DocGenericTypeFamily::NUMERIC)};
  sig.sig_notes = std::move(notes);
  sig.examples = std::move(examples);
  return sig;
}

dm::FunctionDoc division_doc(std::string description, int display_order, bool skip_homepage,
                             dm::DocSignature sig) {
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  if (skip_homepage) doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  doc.signatures = {std::move(sig)};
  return doc;
}

// Every pair of numeric types; the result DOUBLE, or the dividend's type.
dm::FunctionSignatures numeric_pairs(bool keep_dividend_type) {
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum dividend : numeric_types())
    for (DataTypeEnum divisor : numeric_types())
      rows.push_back({dividend, divisor, keep_dividend_type ? dividend : DataTypeEnum::DOUBLE});
  return signatures(rows);
}

dm::FunctionConfig division_record(std::string name, bool operator_form) {
  dm::FunctionConfig fn = function_record(std::move(name), FunctionCategoryEnum::MATH_ARITHMETIC,
                                          {"expr1", "expr2"}, InferenceModeEnum::PARTIAL);
  fn.has_operator_form = operator_form;
  return fn;
}

}  // namespace

void load_arithmetic_division() {
  const dm::FunctionSignatures divide_signatures = numeric_pairs(false);

  register_operator_entry(OperatorEntry{
      "DIVIDE_OP", "/ : division", "DIVIDE",
      "Divides the left-hand number by the right-hand number, producing a DOUBLE result.", 400,
      "left / right  \xC2\xB7  DIVIDE(left, right)",
      note_text(
          {"- Both operands are promoted for division; the result type is DOUBLE",
           "- Returns NULL if either operand is NULL",
           "- Division by zero is an error; use TRY_DIVIDE for a NULL result when the divisor "
           "may be zero",
           "- For type-preserving division (including integer truncation), use DIVIDE_TYPE "
           "(`//`)"}),
      rr_infix_arith("/"),
      Examples()
          .label("/ \xE2\x80\x94 floating-point division")
          .fp("10E0 / 3E0", "3.3333333333333335E0", "3.3333333333333335", "Quotient as DOUBLE")
          .fp("15E0 / 5E0", "3.0E0", "3.0", "Exact division")
          .label("/ \xE2\x80\x94 edge cases")
          .fp("-8E0 / 4E0", "-2.0E0", "-2.0", "Negative dividend")
          .take()});

  dm::FunctionConfig divide = division_record("DIVIDE", true);
  divide.templates.set(LanguageEnum::DUCKDB, duckdb_guard_head("{{ gt(identifier) }}") + "CAST(" +
                                                 quotient(false) + " AS {{ gt(identifier) }}) END");
  divide.templates.set(LanguageEnum::SQL, "CAST(" + quotient(false) + " AS {{ gt(identifier) }})");
  divide.sqlglot_builder = &sqlg_divide;
  divide.signatures = divide_signatures;
  divide.doc = division_doc(
      "Returns the result of dividing the first number by the second as a double.", 400, true,
      division_signature(
          "Numeric division", dm::DocReturn{"DOUBLE", "Result of the division as a double"},
          sig_notes({"- Both arguments are cast to DOUBLE before division",
                     "- Result is always a DOUBLE, even for integer inputs",
                     "- Returns NULL if either operand is NULL",
                     "- Division by zero raises an error; use TRY_DIVIDE for NULL on "
                     "divide-by-zero",
                     "- For integer division that preserves the dividend type, use DIVIDE_TYPE"})));
  divide.linked_operators = {"DIVIDE_OP"};
  divide.examples =
      Examples()
          .label("DIVIDE(...)")
          .fp("DIVIDE(10E0, 3E0)", "3.3333333333333335E0", "3.3333333333333335", "Function call")
          .label(".DIVIDE(...) \xE2\x80\x94 chained")
          .fp("(10E0).DIVIDE(3E0)", "3.3333333333333335E0", "3.3333333333333335",
              "Parenthesized DOUBLE base")
          .fp("10E0.DIVIDE(3E0)", "3.3333333333333335E0", "3.3333333333333335",
              "DOUBLE literal: chain without extra parentheses")
          .label("Edge cases")
          .fp("DIVIDE(15E0, 5E0)", "3.0E0", "3.0", "Exact division")
          .fp("DIVIDE(7E0, 2E0)", "3.5E0", "3.5", "Half result")
          .fp("DIVIDE(-8E0, 4E0)", "-2.0E0", "-2.0", "Negative dividend")
          .take();
  dm::register_function(std::move(divide));

  register_operator_entry(OperatorEntry{
      "DIVIDE_TYPE_OP", "// : integer division", "DIVIDE_TYPE",
      "Divides the left-hand number by the right-hand number while preserving the dividend's "
      "type (integer truncation or DECIMAL rounding).",
      500, "left // right  \xC2\xB7  DIVIDE_TYPE(left, right)",
      note_text(
          {"- Unlike `/`, the result keeps the dividend's type family (integers stay integers; "
           "DECIMAL keeps its scale)",
           "- Integer division truncates toward zero", "- Returns NULL if either operand is NULL",
           "- Division by zero is an error; use TRY_DIVIDE_TYPE when the divisor may be zero"}),
      rr_infix_arith("//"),
      Examples()
          .label("// \xE2\x80\x94 integer division")
          .ex("10 // 3", "3", "3", DataTypeEnum::BIGINT, "Truncates toward zero")
          .ex("15 // 5", "3", "3", DataTypeEnum::BIGINT, "Exact division")
          .label("// \xE2\x80\x94 edge cases")
          .ex("-9 // 4", "-2", "-2", DataTypeEnum::BIGINT, "Negative dividend")
          .take()});

  dm::FunctionConfig divide_type = division_record("DIVIDE_TYPE", true);
  divide_type.templates.set(LanguageEnum::SQL,
                            type_preserving_template(quotient(false), kParamsUnlessBigQuery));
  divide_type.templates.set(
      LanguageEnum::DUCKDB,
      "\n        {% if gto(identifier).is_decimal() %}\n            " +
          duckdb_guard_head("{{ gt(identifier, include_parameters=True) }}") + "CAST(ROUND(" +
          quotient(false) + ", " + kScale +
          ") AS {{ gt(identifier, include_parameters=True) }}) END"
          "\n        {% elif gto(identifier).is_xxxint() %}\n            " +
          duckdb_guard_head("{{ gt(identifier) }}") + "CAST(TRUNC(" + quotient(false) +
          ") AS {{ gt(identifier) }}) END\n        {% else %}\n            " +
          duckdb_guard_head("{{ gt(identifier) }}") + "CAST((" + quotient(false) +
          ") AS {{ gt(identifier) }}) END\n        {% endif %}\n        ");
  divide_type.templates.set(LanguageEnum::DATAFUSION,
                            type_preserving_template(quotient(false), kWithoutParams));
  divide_type.sqlglot_builder = &sqlg_divide_type;
  divide_type.signatures = numeric_pairs(true);
  divide_type.doc = division_doc(
      "Same as DIVIDE, but preserves the type of the first argument.", 500, true,
      division_signature(
          "Type preserving division",
          dm::DocReturn{"T", "Result of the division, with the dividend's type"},
          sig_notes({"- Unlike DIVIDE, preserves the original data type of the dividend",
                     "- For DECIMAL types, rounds to the dividend's scale",
                     "- For integer types, performs integer division (truncation toward zero)",
                     "- Returns NULL if either operand is NULL (NULL propagates before the "
                     "zero-divisor check)",
                     "- Division by zero raises an error only when both operands are non-NULL"})));
  divide_type.linked_operators = {"DIVIDE_TYPE_OP"};
  divide_type.examples =
      Examples()
          .label("DIVIDE_TYPE(...)")
          .ex("DIVIDE_TYPE(10, 3)", "3", "3", DataTypeEnum::BIGINT, "Function call")
          .label(".DIVIDE_TYPE(...) \xE2\x80\x94 chained")
          .ex("(10).DIVIDE_TYPE(3)", "3", "3", DataTypeEnum::BIGINT,
              "Integer literal: parenthesize for `.DIVIDE_TYPE` on BIGINT")
          .ex("10.0.DIVIDE_TYPE(3)", "3.3::DECIMAL(3, 1)", "3.3", DataTypeEnum::DECIMAL,
              "Decimal base: chain without extra parentheses; result rounds to the dividend "
              "scale (10 / 3 \xE2\x86\x92 3.3 at scale 1)")
          .label("Edge cases")
          .ex("DIVIDE_TYPE(15, 5)", "3", "3", DataTypeEnum::BIGINT, "Exact division")
          .ex("DIVIDE_TYPE(7, 2)", "3", "3", DataTypeEnum::BIGINT,
              "Integer division truncates toward zero (3.5 becomes 3)")
          .ex("DIVIDE_TYPE(-9, 4)", "-2", "-2", DataTypeEnum::BIGINT, "Negative dividend")
          .take();
  dm::register_function(std::move(divide_type));

  dm::FunctionConfig try_divide = division_record("TRY_DIVIDE", false);
  try_divide.templates.set(LanguageEnum::SQL,
                           "CAST(" + quotient(true) + " AS {{ gt(identifier) }})");
  try_divide.templates.set(LanguageEnum::BIGQUERY,
                           "CAST(" + bigquery_quotient() + " AS {{ gt(identifier) }})");
  try_divide.sqlglot_builder = &sqlg_try_divide;
  try_divide.signatures = divide_signatures;
  try_divide.doc = division_doc(
      "Same as DIVIDE, but returns NULL if the divisor is zero.", 450, false,
      division_signature(
          "Safe numeric division",
          dm::DocReturn{"DOUBLE", "Result of the division, or NULL if the divisor is zero"},
          sig_notes({"- Both arguments are cast to DOUBLE before division",
                     "- Returns NULL if either operand is NULL or if the divisor is zero",
                     "- Result is always a DOUBLE, even for integer inputs",
                     "- Safe alternative to DIVIDE when the divisor may be zero"}),
          Examples()
              .fp("TRY_DIVIDE(10E0, 3E0)", "3.3333333333333335E0", "3.3333333333333335",
                  "Division with remainder")
              .fp("TRY_DIVIDE(15E0, 5E0)", "3.0E0", "3.0", "Exact division")
              .fp("TRY_DIVIDE(-8E0, 4E0)", "-2.0E0", "-2.0", "Negative division")
              .label("Division by zero")
              .ex("TRY_DIVIDE(42E0, 0E0)", "NULL::DOUBLE", "NULL", DataTypeEnum::DOUBLE,
                  "Returns NULL instead of raising")
              .take()));
  dm::register_function(std::move(try_divide));

  dm::FunctionConfig try_divide_type = division_record("TRY_DIVIDE_TYPE", false);
  try_divide_type.templates.set(LanguageEnum::SQL,
                                type_preserving_template(quotient(true), kParamsUnlessBigQuery));
  try_divide_type.templates.set(LanguageEnum::BIGQUERY,
                                type_preserving_template(bigquery_quotient(), kWithoutParams));
  try_divide_type.templates.set(LanguageEnum::DATAFUSION,
                                type_preserving_template(quotient(true), kWithoutParams));
  try_divide_type.sqlglot_builder = &sqlg_try_divide_type;
  try_divide_type.signatures = numeric_pairs(true);
  try_divide_type.doc = division_doc(
      "Same as DIVIDE_TYPE, but returns NULL if the divisor is zero.", 550, false,
      division_signature(
          "Safe type preserving division",
          dm::DocReturn{"T",
                        "Result of the division preserving the dividend type, or NULL if divisor "
                        "is zero"},
          sig_notes({"- Unlike TRY_DIVIDE, preserves the original data type of the dividend",
                     "- For DECIMAL types, rounds to the dividend's scale",
                     "- For integer types, performs integer division (truncation toward zero)",
                     "- Returns NULL if either operand is NULL or if the divisor is zero",
                     "- Safe alternative to DIVIDE_TYPE when the divisor may be zero"}),
          Examples()
              .ex("TRY_DIVIDE_TYPE(10, 3)", "3", "3", DataTypeEnum::BIGINT, "Integer division")
              .ex("TRY_DIVIDE_TYPE(15, 5)", "3", "3", DataTypeEnum::BIGINT, "Exact division")
              .ex("TRY_DIVIDE_TYPE(-9, 4)", "-2", "-2", DataTypeEnum::BIGINT,
                  "Negative integer division")
              .label("Division by zero")
              .ex("TRY_DIVIDE_TYPE(42, 0)", "NULL::BIGINT", "NULL", DataTypeEnum::BIGINT,
                  "Returns NULL instead of raising")
              .take()));
  dm::register_function(std::move(try_divide_type));
}

LUMORA_CATALOGUE_CHAPTER(kMathModule, "05_division", &load_arithmetic_division);

}  // namespace lumora::translator::functions
