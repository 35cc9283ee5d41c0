// UNARY_MINUS and UNARY_PLUS: the prefix signs. Neither has an operator entry; the
// function records carry the operator form.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_unary_minus(const SqlgBuild& b) {
  return sqltree::unary(sqltree::Kind::Neg, b.recurse(b.p("expr")));
}

// No node stands for the plus sign: the operand is the result.
SqlglotNode sqlg_unary_plus(const SqlgBuild& b) { return b.recurse(b.p("expr")); }

namespace {

dm::FunctionConfig sign_record(std::string name, const char* sign, dm::SqlglotBuilder builder,
                               std::string description, int display_order, std::string first_note,
                               dm::ExampleList examples) {
  dm::FunctionConfig fn = function_record(std::move(name), FunctionCategoryEnum::MATH_ARITHMETIC,
                                          {"expr"}, InferenceModeEnum::DYNAMIC);
  fn.has_operator_form = true;
  // The operand in parentheses: a minus before a negative operand would otherwise open an
  // SQL comment ("--3"). The plus sign is written as its operand alone, as the tree road
  // does: DuckDB has no unary plus for some types it holds (INTERVAL, for one).
  const std::string operand = "({{ tplexpr(p('expr')) }})";
  fn.templates.set(LanguageEnum::SQL, std::string_view(sign) == "+" ? operand : sign + operand);
  fn.sqlglot_builder = std::move(builder);
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  dm::DocSignature sig;
  sig.parameters = {dm::DocParam{"expr", "T", "Operand"}};
  sig.return_type = dm::DocReturn{"T", "Same type as the operand"};
  sig.generics_types = {generic("T", dm::DocGenericTypeFamily::NUMERIC)};
  doc.signatures = {std::move(sig)};
  doc.notes = {"\n" + first_note + "\n- NULL in, NULL out.\n"};
  fn.doc = std::move(doc);
  fn.examples = std::move(examples);
  return fn;
}

}  // namespace

void load_arithmetic_unary() {
  dm::register_function(sign_record(
      "UNARY_MINUS", "-", &sqlg_unary_minus, "Negates a numeric expression (unary minus).", 195,
      "- Written in Omrel as a leading ``-`` before an expression (for example ``-AMOUNT``).",
      Examples()
          .ex("UNARY_MINUS(3)", "-3", "-3", DataTypeEnum::BIGINT, "Function call form")
          .ex("-3", "UNARY_MINUS(3)", "-3", DataTypeEnum::BIGINT,
              "Operator form on integer literal")
          .fp("-1.0E0", "UNARY_MINUS(1.0E0)", "-1.0", "DOUBLE literal")
          .take()));
  dm::register_function(sign_record(
      "UNARY_PLUS", "+", &sqlg_unary_plus,
      "Explicit unary plus on an expression (no-op on the value).", 196,
      "- Written in Omrel as a leading ``+`` before an expression (for example ``+ROW_NUMBER``).",
      Examples()
          .ex("UNARY_PLUS(3)", "3", "3", DataTypeEnum::BIGINT, "Function call form")
          .ex("+3", "3", "3", DataTypeEnum::BIGINT, "Operator form on integer literal")
          .take()));
}

LUMORA_CATALOGUE_CHAPTER(kMathModule, "02_unary", &load_arithmetic_unary);

}  // namespace lumora::translator::functions
