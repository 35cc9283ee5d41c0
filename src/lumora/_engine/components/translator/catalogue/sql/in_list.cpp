// IN and NOT IN over a list of candidates. Scalars use the dialect's IN; ARRAY and ROW
// operands compare by the three-valued equality of composites (NULL when either side is or
// holds a NULL), joined by OR.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

namespace {

bool is_composite(const dm::TypePtr& t) { return t && (t->is_array() || t->is_row()); }

std::string rr_in_list(bool negated) {
  return std::string("Diagram(\n  Sequence(\n    NonTerminal(\"expr\"),\n    Terminal(\"") +
         (negated ? "NOT IN" : "IN") +
         "\"),\n    Terminal(\"(\"),\n    Sequence(\n      NonTerminal(\"value\"),\n      "
         "Terminal(\",\"),\n    ),\n    Terminal(\")\"),\n  )\n)";
}

// A composite probe compares by the NULL-guarded equality of each candidate, as the tree.
std::string in_list_template(const char* keyword, bool negated) {
  return std::string("{% if gto(p('expr')).is_array() or gto(p('expr')).is_row() %}(") +
         (negated ? "NOT (" : "") +
         "{% for expr in gie(p('list_of_exprs')) %}{{ nested_null_guard('(' + "
         "tplexpr(p('expr')) + ' = ' + tplexpr(expr) + ')', tplexpr(p('expr')), gto(p('expr')), "
         "tplexpr(expr), gto(expr)) }}{{ ' OR ' if not loop.last }}{% endfor %}" +
         (negated ? ")" : "") + "){% else %}({{ tplexpr(p('expr')) }} " + keyword +
         " ({% for expr in gie(p('list_of_exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not "
         "loop.last }}{% endfor %})){% endif %}";
}

dm::FunctionConfig in_list_record(std::string name, const char* keyword, std::string description,
                                  std::string notes, std::string linked_operator,
                                  dm::ExampleList examples) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::COMPARISON_SET_OPERATIONS;
  fn.templates.set(LanguageEnum::SQL, in_list_template(keyword, std::string_view(keyword) != "IN"));
  fn.positions = std::vector<std::string>{"expr", "list_of_exprs"};
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{EvaluationKindEnum::DYNAMIC_FULL,
                                                       EvaluationKindEnum::DYNAMIC_ARRAY};
  fn.inference_mode = InferenceModeEnum::STATIC;
  using T = DataTypeEnum;
  fn.signatures = signatures({{T::BIGINT, T::ARRAYBIGINT, T::BOOLEAN},
                              {T::VARCHAR, T::ARRAYVARCHAR, T::BOOLEAN},
                              {T::BOOLEAN, T::ARRAYBOOLEAN, T::BOOLEAN},
                              {T::DATE, T::ARRAYDATE, T::BOOLEAN},
                              {T::TIMESTAMP, T::ARRAYTIMESTAMP, T::BOOLEAN},
                              {T::ROW, T::ARRAYROW, T::BOOLEAN},
                              {T::ARRAYBIGINT, T::ARRAYARRAYGENERIC, T::BOOLEAN},
                              {T::ARRAYROW, T::ARRAYARRAYGENERIC, T::BOOLEAN}});
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = 0;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  doc.signatures = {dm::DocSignature{
      {dm::DocParam{"expr", "T", "Value to test for membership"},
       dm::DocParam{"list_of_exprs", "ARRAY<T>", "Array of candidate values"}},
      dm::DocReturn{
          "BOOLEAN",
          "Membership result; NULL in edge cases involving NULL inputs or list elements"}}};
  doc.notes = {std::move(notes)};
  fn.doc = std::move(doc);
  fn.linked_operators = {std::move(linked_operator)};
  fn.examples = std::move(examples);
  return fn;
}

}  // namespace

sqltree::NodePtr sqlg_in_list(const ComparisonBuild& b, bool not_in) {
  const dm::ExprPtr probe = b.p("expr");
  const dm::TypePtr probe_type = b.gto(probe);
  const std::vector<dm::ExprPtr> candidates = b.inner_exprs(b.p("list_of_exprs"));
  std::vector<dm::TypePtr> types;
  for (const dm::ExprPtr& c : candidates) types.push_back(b.gto(c));
  bool composite = is_composite(probe_type);
  for (const dm::TypePtr& t : types) composite = composite || is_composite(t);

  if (!composite) {
    sqltree::NodePtr value = b.recurse(probe);
    sqltree::NodeList nodes;
    for (const dm::ExprPtr& c : candidates) nodes.push_back(b.recurse(c));
    sqltree::NodePtr in =
        sqltree::Node::make(sqltree::Kind::In, {{"this", value}, {"expressions", nodes}});
    return not_in ? sqltree::not_(std::move(in)) : in;
  }
  if (candidates.empty()) {
    b.raise_user_exception("IN-LIST-EMPTY",
                           "IN_LIST() requires at least one candidate when defining " +
                               b.defining_feature_label() + ".");
  }
  sqltree::NodePtr result;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Each equality lowers the probe anew: no node sits twice in the tree.
    const sqltree::NodePtr value = b.recurse(probe);
    const sqltree::NodePtr candidate = b.recurse(candidates[i]);
    sqltree::NodePtr term = sqlg_wrap_nested_null_unknown(
        b, {{value, probe_type}, {candidate, types[i]}}, sqltree::eq(value, candidate));
    result = result ? sqltree::or_({result, term}) : term;
  }
  return not_in ? sqltree::not_(sqltree::paren(std::move(result))) : result;
}

void load_comparison_in_list() {
  constexpr DataTypeEnum kBool = DataTypeEnum::BOOLEAN;
  const std::string in_description = "Returns TRUE if a value exists in a list of values.";
  register_operator_entry(OperatorEntry{
      "IN_LIST_OP", "IN : membership", "IN_LIST", in_description, std::nullopt,
      "expr IN (value, value, ...)",
      note_text(
          {"- Value and list elements must be of compatible types",
           "- Returns TRUE if any element in the list matches the value",
           "- Returns FALSE if the value is not found in the list",
           "- Equivalent to chaining three-valued `=` with OR across the list (`NOT IN` is NOT "
           "of that OR)",
           "- NULL value, NULL list element without a definite match, or nested-NULL ROW/ARRAY "
           "membership \xE2\x86\x92 NULL",
           "- ROW / ARRAY / `ARRAY<ROW>` membership uses the same poisoned-pair `=` rules"}),
      rr_in_list(false),
      Examples()
          .label("Numeric values")
          .ex("5 IN (1, 2, 3, 4, 5)", "TRUE", "true", kBool, "Number in list")
          .ex("6 IN (1, 2, 3, 4, 5)", "FALSE", "false", kBool, "Number not in list")
          .ex("NULL::BIGINT IN (1, 2, 3)", "NULL::BOOLEAN", "NULL", kBool, "NULL value")
          .label("String values")
          .ex("'apple' IN ('apple', 'banana', 'cherry')", "TRUE", "true", kBool, "String in list")
          .ex("'grape' IN ('apple', 'banana', 'cherry')", "FALSE", "false", kBool,
              "String not in list")
          .ex("NULL::VARCHAR IN ('a', 'b', 'c')", "NULL::BOOLEAN", "NULL", kBool, "NULL string")
          .label("Other types")
          .ex("TRUE IN (TRUE, FALSE)", "TRUE", "true", kBool, "Boolean in list")
          .ex("DATE '2024-01-01' IN (DATE '2024-01-01', DATE '2024-12-31')", "TRUE", "true", kBool,
              "Date in list")
          .label("NULL edge cases")
          .ex("2 IN (1, NULL::BIGINT, 3)", "NULL::BOOLEAN", "NULL", kBool,
              "NULL in list: unknown without a definite match")
          .ex("ROW(1::BIGINT, NULL::BIGINT) IN (ROW(1::BIGINT, NULL::BIGINT))", "NULL::BOOLEAN",
              "NULL", kBool, "ROW membership uses three-valued `=`")
          .take(),
      FunctionCategoryEnum::COMPARISON_SET_OPERATIONS});
  register_comparison_function(in_list_record(
      "IN_LIST", "IN", in_description,
      note_text({"- Value and list elements must be of compatible types",
                 "- Returns TRUE if any element in the list matches the value",
                 "- Returns FALSE if the value is not found in the list",
                 "- NULL handling: if value is NULL, returns NULL; if any list element is NULL and "
                 "value doesn't match other elements, returns NULL",
                 "- ROW / ARRAY / `ARRAY<ROW>` operands are supported; membership uses the same "
                 "three-valued `=` rules",
                 "- Equivalent to chaining `=` with OR across the list"}),
      "IN_LIST_OP",
      Examples()
          .label("IN_LIST \xE2\x80\x94 registry encoding")
          .ex("IN_LIST(7, ARRAY[1, 3, 7, 9])", "(7 IN (1, 3, 7, 9))", "true", kBool,
              "Equivalent to `IN` with a literal list")
          .ex("IN_LIST(2, ARRAY[1, 3, 7, 9])", "(2 IN (1, 3, 7, 9))", "false", kBool,
              "Value not in candidate array")
          .label("IN_LIST \xE2\x80\x94 NULL edge cases")
          .ex("IN_LIST(NULL::BIGINT, ARRAY[1, 2, 3])", "NULL::BOOLEAN", "NULL", kBool,
              "NULL probe value")
          .ex("IN_LIST(2, ARRAY[1, NULL::BIGINT, 3])", "NULL::BOOLEAN", "NULL", kBool,
              "NULL in candidates: unknown without a definite match")
          .take()));

  const std::string not_in_description =
      "Returns TRUE if a value does NOT exist in a list of values.";
  const char* null_handling =
      "- NULL handling: if value is NULL, returns NULL; if any list element is NULL and value "
      "doesn't match other elements, returns NULL";
  register_operator_entry(OperatorEntry{
      "NOT_IN_LIST_OP", "NOT IN : non-membership", "NOT_IN_LIST", not_in_description, std::nullopt,
      "expr NOT IN (value, value, ...)",
      note_text({"- Value and list elements must be of compatible types",
                 "- Returns TRUE if the value does not match any element in the list",
                 "- Returns FALSE if the value is found in the list", null_handling,
                 "- Equivalent to chaining `!=` with AND across the list", "- Opposite of IN"}),
      rr_in_list(true),
      Examples()
          .label("Numeric values")
          .ex("6 NOT IN (1, 2, 3, 4, 5)", "TRUE", "true", kBool, "Number not in list")
          .ex("5 NOT IN (1, 2, 3, 4, 5)", "FALSE", "false", kBool, "Number in list")
          .ex("NULL::BIGINT NOT IN (1, 2, 3)", "NULL::BOOLEAN", "NULL", kBool, "NULL value")
          .label("String values")
          .ex("'grape' NOT IN ('apple', 'banana', 'cherry')", "TRUE", "true", kBool,
              "String not in list")
          .ex("'apple' NOT IN ('apple', 'banana', 'cherry')", "FALSE", "false", kBool,
              "String in list")
          .ex("NULL::VARCHAR NOT IN ('a', 'b', 'c')", "NULL::BOOLEAN", "NULL", kBool, "NULL string")
          .label("Other types")
          .ex("FALSE NOT IN (TRUE)", "TRUE", "true", kBool, "Boolean not in list")
          .ex("DATE '2024-06-15' NOT IN (DATE '2024-01-01', DATE '2024-12-31')", "TRUE", "true",
              kBool, "Date not in list")
          .take(),
      FunctionCategoryEnum::COMPARISON_SET_OPERATIONS});
  register_comparison_function(in_list_record(
      "NOT_IN_LIST", "NOT IN", not_in_description,
      note_text(
          {"- Value and list elements must be of compatible types",
           "- Returns TRUE if the value does not match any element in the list",
           "- Returns FALSE if the value is found in the list", null_handling,
           "- ROW / ARRAY / `ARRAY<ROW>` operands are supported; non-membership uses the same "
           "three-valued rules as `=` / `NOT`",
           "- Equivalent to chaining `!=` with AND across the list", "- Opposite of IN"}),
      "NOT_IN_LIST_OP",
      Examples()
          .label("NOT_IN_LIST \xE2\x80\x94 registry encoding")
          .ex("NOT_IN_LIST(99, ARRAY[1, 2, 3])", "(99 NOT IN (1, 2, 3))", "true", kBool,
              "Equivalent to `NOT IN` with a literal list")
          .ex("NOT_IN_LIST(2, ARRAY[1, 2, 3])", "(2 NOT IN (1, 2, 3))", "false", kBool,
              "Value present in candidate array")
          .label("NOT_IN_LIST \xE2\x80\x94 NULL edge cases")
          .ex("NOT_IN_LIST(NULL::BIGINT, ARRAY[1, 2, 3])", "NULL::BOOLEAN", "NULL", kBool,
              "NULL probe value")
          .take()));
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison",
                         "8_in_list", &load_comparison_in_list);

}  // namespace lumora::translator::functions
