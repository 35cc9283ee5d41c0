// ABS and SIGN: the absolute value in the argument's own type, and the sign as a BIGINT.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_abs(const SqlgBuild& b) {
  return sqltree::Node::make(sqltree::Kind::Abs, {{"this", b.recurse(b.p("expr"))}});
}

SqlglotNode sqlg_sign(const SqlgBuild& b) {
  SqlglotNode sign = sqltree::Node::make(sqltree::Kind::Sign, {{"this", b.recurse(b.p("expr"))}});
  return sqltree::cast(sign,
                       sqltree::DataType::build("BIGINT", sqlg::dialect_name(b.ctx.base_language)));
}

namespace {

dm::FunctionConfig sign_family_record(std::string name, dm::SqlglotBuilder builder,
                                      bool bigint_result, std::string description,
                                      int display_order, dm::DocSignature sig) {
  dm::FunctionConfig fn =
      function_record(std::move(name), FunctionCategoryEnum::MATH_SIGN_AND_ABSOLUTE, {"expr"},
                      InferenceModeEnum::STATIC);
  fn.sqlglot_builder = std::move(builder);
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : numeric_types())
    rows.push_back({t, bigint_result ? DataTypeEnum::BIGINT : t});
  fn.signatures = signatures(rows);
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  sig.generics_types = {generic("T", dm::DocGenericTypeFamily::NUMERIC)};
  doc.signatures = {std::move(sig)};
  fn.doc = std::move(doc);
  return fn;
}

}  // namespace

void load_arithmetic_sign() {
  dm::DocSignature abs_sig;
  abs_sig.label = "Absolute value";
  abs_sig.parameters = {dm::DocParam{"number", "T", "The number to take the absolute value of"}};
  abs_sig.return_type = dm::DocReturn{"T", "The absolute (non-negative) value"};
  abs_sig.sig_notes = sig_notes(
      {"- Preserves the input type", "- Returns NULL if the input is NULL", "- `ABS(0) = 0`"});
  abs_sig.examples = Examples()
                         .ex("ABS(-10)", "10", "10", DataTypeEnum::BIGINT, "Negative integer")
                         .ex("ABS(5)", "5", "5", DataTypeEnum::BIGINT, "Positive integer")
                         .ex("ABS(0)", "0", "0", DataTypeEnum::BIGINT, "Zero")
                         .fp("ABS(-3.7E0)", "3.7E0", "3.7", "Negative decimal")
                         .take();
  dm::FunctionConfig abs = sign_family_record(
      "ABS", &sqlg_abs, false, "Returns the absolute value of a number.", 100, std::move(abs_sig));
  abs.templates.set(LanguageEnum::SQL, "ABS({{ tplexpr(p('expr')) }})");
  dm::register_function(std::move(abs));

  dm::DocSignature sign_sig;
  sign_sig.label = "Sign";
  sign_sig.parameters = {dm::DocParam{"number", "T", "The number to get the sign of"}};
  sign_sig.return_type = dm::DocReturn{"BIGINT", "Sign indicator: -1, 0, or 1"};
  sign_sig.sig_notes =
      sig_notes({"- Returns -1 for negative numbers, 0 for zero, 1 for positive numbers",
                 "- Returns NULL if the input is NULL"});
  sign_sig.examples =
      Examples()
          .ex("SIGN(-10.5E0)", "-1", "-1", DataTypeEnum::BIGINT, "Negative returns -1")
          .ex("SIGN(0.0E0)", "0", "0", DataTypeEnum::BIGINT, "Zero returns 0")
          .ex("SIGN(42.7E0)", "1", "1", DataTypeEnum::BIGINT, "Positive returns 1")
          .ex("SIGN(-5)", "-1", "-1", DataTypeEnum::BIGINT, "Integer input")
          .take();
  dm::FunctionConfig sign = sign_family_record(
      "SIGN", &sqlg_sign, true,
      "Returns the sign of a number: -1 for negative, 0 for zero, 1 for positive.", 200,
      std::move(sign_sig));
  sign.templates.set(LanguageEnum::SQL, "CAST(SIGN({{ tplexpr(p('expr')) }}) AS BIGINT)");
  sign.templates.set(LanguageEnum::BIGQUERY, "CAST(SIGN({{ tplexpr(p('expr')) }}) AS INT64)");
  sign.templates.set(LanguageEnum::DATAFUSION, "CAST(signum({{ tplexpr(p('expr')) }}) AS BIGINT)");
  dm::register_function(std::move(sign));
}

LUMORA_CATALOGUE_CHAPTER(kMathModule, "07_sign", &load_arithmetic_sign);

}  // namespace lumora::translator::functions
