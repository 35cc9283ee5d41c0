// MODULO (alias MOD): the infix %, the remainder of two integers of one type or of two
// DECIMAL values; neither lowering casts or tests the divisor.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_modulo(const SqlgBuild& b) {
  SqlglotNode left = sqltree::paren(b.recurse(b.p("expr1")));
  SqlglotNode right = sqltree::paren(b.recurse(b.p("expr2")));
  return sqltree::binary(sqltree::Kind::Mod, left, right);
}

void load_arithmetic_modulo() {
  register_operator_entry(OperatorEntry{
      "MODULO_OP", "% : remainder", "MODULO",
      "Returns the remainder after dividing the left-hand number by the right-hand number.", 600,
      "left % right  \xC2\xB7  MODULO(left, right)  \xC2\xB7  MOD(left, right)",
      note_text({"- Supported for integer and DECIMAL types; both operands must be the same type",
                 "- The result has the same type as the operands; its sign follows the dividend",
                 "- Returns NULL if either operand is NULL", "- Division by zero is an error"}),
      rr_infix_arith("%"),
      Examples()
          .label("Modulo - remainder")
          .ex("10 % 3", "1", "1", DataTypeEnum::BIGINT, "Basic modulo")
          .ex("15 % 4", "3", "3", DataTypeEnum::BIGINT, "Non-zero remainder")
          .label("Modulo - edge cases")
          .ex("-10 % 3", "-1", "-1", DataTypeEnum::BIGINT, "Sign follows dividend")
          .ex("7 % 7", "0", "0", DataTypeEnum::BIGINT, "No remainder")
          .take()});

  dm::FunctionConfig fn = function_record("MODULO", FunctionCategoryEnum::MATH_ARITHMETIC,
                                          {"expr1", "expr2"}, InferenceModeEnum::PARTIAL);
  fn.has_operator_form = true;
  fn.aliases = std::vector<std::string>{"MOD"};
  const std::string call = std::string("MOD(") + kE1 + ", " + kE2 + ")";
  fn.templates.set(LanguageEnum::SQL, call);
  fn.templates.set(LanguageEnum::BIGQUERY, call);
  fn.sqlglot_builder = &sqlg_modulo;
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : integer_types()) rows.push_back({t, t, t});
  rows.push_back({DataTypeEnum::DECIMAL, DataTypeEnum::DECIMAL, DataTypeEnum::DECIMAL});
  fn.signatures = signatures(rows);
  dm::FunctionDoc doc;
  doc.description = "Returns the remainder after dividing the first number by the second.";
  doc.display_order = 600;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  dm::DocSignature sig;
  sig.label = "Modulo";
  sig.parameters = {dm::DocParam{"dividend", "T", "Number to be divided"},
                    dm::DocParam{"divisor", "T", "Number to divide by"}};
  sig.return_type = dm::DocReturn{"T", "Remainder of the division"};
  sig.generics_types = {generic("T", dm::DocGenericTypeFamily::CUSTOM,
                                {DataTypeEnum::TINYINT, DataTypeEnum::SMALLINT, DataTypeEnum::INT,
                                 DataTypeEnum::BIGINT, DataTypeEnum::DECIMAL})};
  sig.sig_notes =
      sig_notes({"- Both arguments must be of the same type (integer or DECIMAL)",
                 "- Sign of the result matches the sign of the dividend",
                 "- Returns NULL if either operand is NULL", "- Division by zero raises an error"});
  doc.signatures = {std::move(sig)};
  fn.doc = std::move(doc);
  fn.linked_operators = {"MODULO_OP"};
  fn.examples = Examples()
                    .label("MODULO(...)")
                    .ex("MODULO(10, 3)", "1", "1", DataTypeEnum::BIGINT, "Function call")
                    .label(".MODULO(...) \xE2\x80\x94 chained")
                    .ex("(10).MODULO(3)", "1", "1", DataTypeEnum::BIGINT,
                        "Integer literal: parenthesize for `.MODULO` on BIGINT")
                    .ex("10.0.MODULO(3)", "1.0::DECIMAL(4, 1)", "1.0", DataTypeEnum::DECIMAL,
                        "Decimal base: chain without extra parentheses")
                    .label("Edge cases")
                    .ex("MODULO(15, 4)", "3", "3", DataTypeEnum::BIGINT, "Another remainder")
                    .ex("MODULO(7, 7)", "0", "0", DataTypeEnum::BIGINT, "No remainder")
                    .ex("MODULO(-10, 3)", "-1", "-1", DataTypeEnum::BIGINT, "Negative dividend")
                    .take();
  dm::register_function(std::move(fn));
}

LUMORA_CATALOGUE_CHAPTER(kMathModule, "06_modulo", &load_arithmetic_modulo);

}  // namespace lumora::translator::functions
