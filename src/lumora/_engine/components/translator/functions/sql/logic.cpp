/*
 * Defines the logical connectives AND, OR and NOT, each as an operator entry that documents the
 * infix or prefix spelling and as a function entry that holds the types, the SQL text template and
 * the tree builder. An operator entry names its function as a string, so the two are tied by name
 * alone. The tree builders lower their operands through the build context, then add parentheses so
 * that the tree's grouping survives in SQL. Small helpers fix what the three connectives share,
 * such as the category and the all-BOOLEAN signature. The loader at the end calls the factories
 * and registers the operators before the functions.
 */
#include "lumora/_engine/components/translator/functions/sql/logic.hpp"

#include <utility>

#include "lumora/_engine/components/translator/functions/sql/core_records.hpp"
#include "lumora/_engine/components/translator/sqlg/nodes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodePtr;

namespace {

// Looks at the root node only: with Kind::And, a AND b becomes (a AND b), while a plain column
// comes back unchanged. A null expression is tested before it is dereferenced and is returned as
// null.
NodePtr paren_if(NodePtr expr, Kind kind) {
  return expr && expr->is(kind) ? sqltree::paren(std::move(expr)) : expr;
}

}  // namespace

// The query assembly's join of WHERE predicates is the same rule as AND.
NodePtr sqlg_combine_and_predicates(NodePtr left, NodePtr right) {
  return sqlg::combine_and_predicates(std::move(left), std::move(right));
}

NodePtr sqlg_and(const sqlg::SqlgBuild& b) {
  // The first operand is lowered before the second.
  NodePtr left = b.recurse(b.p("expr1"));
  // The operands are lowered in separate statements because C++ does not fix the order in which
  // function arguments are evaluated. Folding both recurse calls into the call below would lose
  // the left-to-right order.
  NodePtr right = b.recurse(b.p("expr2"));
  return sqlg::combine_and_predicates(std::move(left), std::move(right));
}

// Wraps its whole result, so a parent sees a parenthesised node and not a bare Or. Without this,
// (a OR b) under an AND with c could print as a OR b AND c, which SQL reads as a OR (b AND c). A
// chain a OR b OR c lowers to ((a OR b) OR c).
NodePtr sqlg_or(const sqlg::SqlgBuild& b) {
  // AND already binds tighter than OR, so these inner parentheses do not alter the meaning; they
  // spell out the grouping, as in ((a AND b) OR c).
  NodePtr left = paren_if(b.recurse(b.p("expr1")), Kind::And);
  NodePtr right = paren_if(b.recurse(b.p("expr2")), Kind::And);
  return sqltree::paren(sqltree::binary(Kind::Or, std::move(left), std::move(right)));
}

NodePtr sqlg_not(const sqlg::SqlgBuild& b) {
  NodePtr operand = b.recurse(b.p("expr1"));
  // NOT binds tighter than AND and OR, so NOT over a AND b needs parentheses or it would read as
  // (NOT a) AND b. An operand built by sqlg_or arrives already wrapped, matches neither kind and
  // does not get a second pair.
  if (operand && (operand->is(Kind::And) || operand->is(Kind::Or)))
    operand = sqltree::paren(std::move(operand));
  return sqltree::unary(Kind::Not, std::move(operand));
}

namespace {

// One row of an example table. The fields are borrowed pointers, which the callers here fill with
// string literals.
struct LogicalExample {
  const char* call;
  // The result written as an expression. It has to agree with out: TRUE goes with "true", and
  // NULL::BOOLEAN goes with a null out.
  const char* orl;
  const char* out;  // null for a NULL result
  const char* note;
};

// The label becomes the first element of the list and the rows follow in the order given. Every
// result is typed BOOLEAN, including the NULL ones.
dm::ExampleList boolean_examples(const char* label, std::initializer_list<LogicalExample> rows) {
  dm::ExampleList list{dm::examples_label(label)};
  for (const LogicalExample& r : rows) {
    // The NULL case passes a literal nullptr instead of r.out, since a null const char* must never
    // be used to construct a std::string.
    list.emplace_back(r.out ? dm::example(r.call, r.orl, {r.out, DataTypeEnum::BOOLEAN}, r.note)
                            : dm::example(r.call, r.orl, {nullptr, DataTypeEnum::BOOLEAN}, r.note));
  }
  return list;
}

// The function argument must equal the name of the matching function entry, for example "AND" for
// AND_OP. Renaming one side means renaming the other.
dm::OperatorConfig logical_operator(std::string name, std::string display_name,
                                    std::string function, std::string description, int order,
                                    std::string text_diagram, std::string notes,
                                    dm::ExampleList examples) {
  return records::operator_entry(std::move(name), std::move(display_name),
                                 FunctionCategoryEnum::LOGICAL, std::move(function),
                                 std::move(description), order, std::move(text_diagram),
                                 std::move(notes), std::move(examples));
}

// Position names are a contract between three places: this list, the p('expr1') lookups in the
// template and the b.p("expr1") lookups in the builder.
dm::FunctionConfig logical_function(std::string name, std::string sql_template,
                                    dm::SqlglotBuilder builder, std::vector<std::string> positions,
                                    dm::FunctionDoc doc, dm::ExampleList examples) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::LOGICAL;
  fn.templates = dm::FunctionTemplates{{LanguageEnum::SQL, std::move(sql_template)}};
  fn.sqlglot_builder = std::move(builder);
  // The operand count is read here and on the next line, before positions is moved into the
  // config. Moving it earlier would leave a vector whose size can no longer be relied on.
  fn.evaluation_kind = records::dynamic_full(positions.size());
  // One slot per operand plus one for the result: AND and OR get three BOOLEAN entries, NOT gets
  // two.
  dm::SignatureKey key(positions.size() + 1, DataTypeEnum::BOOLEAN);
  fn.positions = std::move(positions);
  fn.inference_mode = InferenceModeEnum::STATIC;
  dm::add_signature(fn.signatures, std::move(key));
  fn.doc = std::move(doc);
  fn.examples = std::move(examples);
  return fn;
}

// The documentation of a logical function: tagged to stay off the home page.
dm::FunctionDoc logical_doc(std::string description, int order,
                            std::vector<dm::DocParam> parameters, dm::DocReturn result,
                            std::string notes) {
  return records::function_doc(std::move(description), order, {dm::Tag::SKIP_HOMEPAGE},
                               std::move(parameters), std::move(result), std::move(notes));
}

// The names match the positions of the AND and OR functions; NOT has one operand and builds its
// own parameter.
std::vector<dm::DocParam> two_boolean_params() {
  return {dm::DocParam{"expr1", "BOOLEAN", "First boolean expression"},
          dm::DocParam{"expr2", "BOOLEAN", "Second boolean expression"}};
}

// Each description is used by both the operator and the function form, so the two entries stay
// worded alike. NULL handling is left to the notes and the return text.
constexpr const char* kAndDescription = "Returns TRUE when both boolean operands are TRUE.";
constexpr const char* kOrDescription = "Returns TRUE when at least one boolean operand is TRUE.";
constexpr const char* kNotDescription =
    "Returns FALSE if the operand is TRUE, TRUE if it is FALSE.";

}  // namespace

// The order value 100 is repeated in and_function, and the other pairs follow suit with 200 and
// 300. The FALSE AND NULL row gives FALSE because no value in place of the NULL could make the
// conjunction TRUE.
dm::OperatorConfig and_operator() {
  return logical_operator(
      "AND_OP", "AND : logical conjunction", "AND", kAndDescription, 100,
      "expr1 AND expr2  \xC2\xB7  AND(expr1, expr2)",
      records::note_text(
          {"- Chains as nested binary AND: `a AND b AND c` groups as `(a AND b) AND c`",
           "- **AND** binds tighter than **OR** \xE2\x80\x94 mix them with parentheses when in "
           "doubt",
           "- Three-valued logic: FALSE with NULL yields FALSE; TRUE with NULL yields NULL; both "
           "NULL yields NULL"}),
      boolean_examples("expr1 AND expr2", {{"TRUE AND TRUE", "TRUE", "true", "Infix both true"},
                                           {"TRUE AND FALSE", "FALSE", "false", "Infix one false"},
                                           {"FALSE AND NULL::BOOLEAN", "FALSE", "false",
                                            "Infix FALSE absorbs NULL"}}));
}

// The last two rows show both NULL outcomes: TRUE decides the result whatever the other side is,
// while FALSE leaves it unknown and so takes the null out path in boolean_examples.
dm::OperatorConfig or_operator() {
  return logical_operator(
      "OR_OP", "OR : logical disjunction", "OR", kOrDescription, 200,
      "expr1 OR expr2  \xC2\xB7  OR(expr1, expr2)",
      records::note_text(
          {"- Chains as nested binary OR: `a OR b OR c` groups as `(a OR b) OR c`",
           "- **AND** binds tighter than **OR**",
           "- Three-valued logic: TRUE with NULL yields TRUE; FALSE with NULL yields NULL; both "
           "NULL yields NULL"}),
      boolean_examples(
          "expr1 OR expr2",
          {{"FALSE OR TRUE", "TRUE", "true", "Infix one true"},
           {"FALSE OR FALSE", "FALSE", "false", "Infix both false"},
           {"TRUE OR NULL::BOOLEAN", "TRUE", "true", "Infix TRUE absorbs NULL"},
           {"FALSE OR NULL::BOOLEAN", "NULL::BOOLEAN", nullptr, "Infix unknown with FALSE"}}));
}

// The NULL operand is cast so that it has the BOOLEAN type the signature asks for.
dm::OperatorConfig not_operator() {
  return logical_operator(
      "NOT_OP", "NOT : logical negation", "NOT", kNotDescription, 300,
      "NOT expr  \xC2\xB7  NOT(expr)",
      records::note_text(
          {"- Applies to boolean expressions, including comparisons and other logical "
           "combinations",
           "- NULL in, NULL out"}),
      boolean_examples("NOT expr",
                       {{"NOT FALSE", "TRUE", "true", "Prefix negates false"},
                        {"NOT TRUE", "FALSE", "false", "Prefix negates true"},
                        {"NOT NULL::BOOLEAN", "NULL::BOOLEAN", nullptr, "NULL operand"}}));
}

// The text template wraps every call in parentheses whatever its operands are, so a nested AND(a,
// AND(b, c)) renders as (a AND (b AND c)). The tree builder leaves that decision to
// combine_and_predicates.
dm::FunctionConfig and_function() {
  return logical_function(
      "AND", "({{ tplexpr(p('expr1')) }} AND {{ tplexpr(p('expr2')) }})", &sqlg_and,
      {"expr1", "expr2"},
      logical_doc(kAndDescription, 100, two_boolean_params(),
                  dm::DocReturn{"BOOLEAN",
                                "TRUE only when both operands are TRUE; FALSE when either operand "
                                "is FALSE; otherwise NULL (three-valued logic)"},
                  records::note_text({"- Binary only (two arguments); chain with repeated AND for "
                                      "more conjuncts",
                                      "- Three-valued logic: NULL is unknown \xE2\x80\x94 see "
                                      "**Related operators** for the truth table"})),
      boolean_examples(
          "AND(expr1, expr2)",
          {{"AND(TRUE, TRUE)", "TRUE", "true", "Both true"},
           {"AND(TRUE, FALSE)", "FALSE", "false", "One false"},
           {"AND(FALSE, NULL::BOOLEAN)", "FALSE", "false", "FALSE absorbs NULL"},
           {"AND(TRUE, NULL::BOOLEAN)", "NULL::BOOLEAN", nullptr, "Unknown with TRUE"}}));
}

// Text and tree agree in shape here: both put parentheses around the whole disjunction.
dm::FunctionConfig or_function() {
  return logical_function(
      "OR", "({{ tplexpr(p('expr1')) }} OR {{ tplexpr(p('expr2')) }})", &sqlg_or,
      {"expr1", "expr2"},
      logical_doc(kOrDescription, 200, two_boolean_params(),
                  dm::DocReturn{"BOOLEAN",
                                "TRUE if at least one operand is TRUE; FALSE only when both are "
                                "FALSE; otherwise NULL (three-valued logic)"},
                  records::note_text({"- Binary only (two arguments); chain with repeated OR for "
                                      "more disjuncts",
                                      "- Three-valued logic: NULL is unknown \xE2\x80\x94 see "
                                      "**Related operators** for the truth table"})),
      boolean_examples(
          "OR(expr1, expr2)",
          {{"OR(FALSE, FALSE)", "FALSE", "false", "Both false"},
           {"OR(TRUE, FALSE)", "TRUE", "true", "One true"},
           {"OR(TRUE, NULL::BOOLEAN)", "TRUE", "true", "TRUE absorbs NULL"},
           {"OR(FALSE, NULL::BOOLEAN)", "NULL::BOOLEAN", nullptr, "Unknown with FALSE"}}));
}

// With a single position, the helper derives a signature of one BOOLEAN operand and a BOOLEAN
// result.
dm::FunctionConfig not_function() {
  return logical_function(
      "NOT", "(NOT {{ tplexpr(p('expr1')) }})", &sqlg_not, {"expr1"},
      logical_doc(kNotDescription, 300,
                  {dm::DocParam{"expr1", "BOOLEAN", "Boolean expression to negate"}},
                  dm::DocReturn{"BOOLEAN", "Negated truth value; NULL if the operand is NULL"},
                  "- Unary negation on a boolean expression"),
      boolean_examples("NOT(expr)",
                       {{"NOT(FALSE)", "TRUE", "true", "Negate false"},
                        {"NOT(TRUE)", "FALSE", "false", "Negate true"},
                        {"NOT(NULL::BOOLEAN)", "NULL::BOOLEAN", nullptr, "NULL operand"}}));
}

// Each braced list deduces its type from its elements, so the factories in one loop must share the
// same signature: no parameters and the same return type. This is why operators and functions need
// separate loops.
void load_logical() {
  for (auto factory : {&and_operator, &or_operator, &not_operator})
    dm::register_operator(factory());
  for (auto factory : {&and_function, &or_function, &not_function})
    dm::register_function(factory());
}

// The module string ends in logical, which differs from the source name logic, so a search by file
// name will not find the chapter.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.logical", "logical",
                         &load_logical);

}  // namespace lumora::translator::functions
