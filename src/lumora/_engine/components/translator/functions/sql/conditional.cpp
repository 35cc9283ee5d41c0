/*
 * Lowers the conditional expressions (IF, NULLIF, both CASE forms and COALESCE) to SQL and enters
 * them in the function catalogue. Each function is described twice, as a text template and as a
 * builder that makes a sqltree node from the same arguments, and the two have to give the same
 * result. The loaders join template, builder, documentation and examples into one FunctionConfig
 * and move it into the registry. CASE and COALESCE also get an operator entry for the written
 * syntax. Arguments are looked up by name, so position lists, templates and builders must spell
 * the names alike.
 */
#include "lumora/_engine/components/translator/functions/sql/conditional.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/functions/sql/bind_catalogue.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using catalogue::ExampleRow;
using catalogue::label;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

// --- tree builders -------------------------------------------------------------------

NodePtr sqlg_if(const sqlg::SqlgBuild& b) {
  // Builds a two-level IF: the outer one asks whether the condition is NULL, the inner one makes
  // the ordinary choice. For a condition c, IF(c, 1, 2) becomes IF((c) IS NULL, 2, IF(c, 1, 2)). A
  // NULL condition thus reaches 2 through an explicit test and does not depend on how the target's
  // own IF treats NULL.
  NodePtr condition = b.recurse(b.p("condition"));
  NodePtr true_value = b.recurse(b.p("true_value"));
  // The unlowered argument is kept so that its presence can be tested first; of the three
  // arguments this is the optional one.
  const dm::ExprPtr false_expr = b.p("false_value");
  // An omitted argument turns into an explicit NULL node, because both the outer and the inner IF
  // need a value in this place. IF(FALSE, 100) therefore gives NULL through the inner IF.
  NodePtr false_value = b.ne(false_expr) ? b.recurse(false_expr) : sqltree::null();
  // The condition and the false value are passed without a move because both are used again below;
  // the true value has this single use. Moving the other two here would leave the NULL test and
  // the outer IF with moved-from pointers.
  NodePtr inner = Node::make(
      Kind::If,
      {{Key::this_, condition}, {Key::true_, std::move(true_value)}, {Key::false_, false_value}});
  // The parentheses keep the test on the whole condition. IS binds tighter than OR, so without
  // them a condition a OR b would be rendered as a OR b IS NULL, which asks only whether b is
  // NULL.
  NodePtr null_test = Node::make(
      Kind::Is, {{Key::this_, sqltree::paren(condition)}, {Key::expression, sqltree::null()}});
  // The outer IF returns the same false value as the inner one, so a FALSE and a NULL condition
  // cannot give different results.
  return Node::make(Kind::If, {{Key::this_, std::move(null_test)},
                               {Key::true_, false_value},
                               {Key::false_, std::move(inner)}});
}

// Maps directly to the SQL NULLIF node and leaves the equality rules to the database. NULLIF(5, 0)
// gives 5 and NULLIF(0, 0) gives NULL; a NULL on either side makes the equality unknown, so the
// first argument comes back. The argument order matters, since the second one is compared but not
// returned.
NodePtr sqlg_nullif(const sqlg::SqlgBuild& b) {
  NodePtr expr = b.recurse(b.p("expr"));
  NodePtr value = b.recurse(b.p("value"));
  return Node::make(Kind::Nullif,
                    {{Key::this_, std::move(expr)}, {Key::expression, std::move(value)}});
}

namespace {

// Pairs two parallel array arguments, named by the caller, into the branch list of a CASE node.
// Both CASE forms use it: in the searched form the test is a boolean condition, in the simple form
// it is the value to compare with the base. The order of the arrays is kept, and it decides which
// branch wins when several match.
NodeList case_branches(const sqlg::SqlgBuild& b, const char* tests, const char* results) {
  const std::vector<dm::ExprPtr> conditions = b.inner_exprs(b.p(tests));
  const std::vector<dm::ExprPtr> values = b.inner_exprs(b.p(results));
  NodeList ifs;
  // Stops at the shorter of the two arrays, as zip does in the text templates, so both forms
  // produce the same branches when the lengths differ.
  for (std::size_t i = 0; i < conditions.size() && i < values.size(); ++i) {
    NodePtr condition = b.recurse(conditions[i]);
    NodePtr value = b.recurse(values[i]);
    // A branch is an If node without a false value; what happens when no branch matches belongs to
    // the default of the enclosing Case node.
    ifs.push_back(
        Node::make(Kind::If, {{Key::this_, std::move(condition)}, {Key::true_, std::move(value)}}));
  }
  return ifs;
}

}  // namespace

// Builds the searched CASE, which has no base expression and therefore no this_ key. Conditions
// [FALSE, TRUE] with values [1, 2] become the branches WHEN FALSE THEN 1 WHEN TRUE THEN 2, and the
// result is 2.
NodePtr sqlg_case_when(const sqlg::SqlgBuild& b) {
  NodeList ifs = case_branches(b, "when", "then");
  NodePtr node = Node::make(Kind::Case, {{Key::ifs, std::move(ifs)}});
  const dm::ExprPtr otherwise = b.p("else");
  // Without an else argument the default key stays unset, and SQL then returns NULL when no
  // condition is true. The text template likewise leaves out its ELSE.
  if (b.ne(otherwise)) node->put(Key::default_, b.recurse(otherwise));
  return node;
}

// Builds the simple CASE: the base goes under this_, and that key is what turns the branch tests
// from conditions into values compared with the base. For the base 2 and the values [1, 2, 3], the
// second branch is chosen. A NULL base equals nothing, so it ends in the default.
NodePtr sqlg_case_when_value(const sqlg::SqlgBuild& b) {
  NodePtr base = b.recurse(b.p("when_base"));
  NodeList ifs = case_branches(b, "values_to_match", "then");
  // This else argument is required, unlike the one of the searched form, so it is lowered without
  // a presence test. Making it optional would need a test here and another in the template.
  NodePtr otherwise = b.recurse(b.p("else"));
  return Node::make(Kind::Case, {{Key::this_, std::move(base)},
                                 {Key::ifs, std::move(ifs)},
                                 {Key::default_, std::move(otherwise)}});
}

// Unpacks the single array argument into the argument list of COALESCE, so that the array itself
// does not reach the SQL. ARRAY[NULL::BIGINT, 3] becomes COALESCE over two arguments and gives 3,
// whereas COALESCE over the array as one value would return the array.
NodePtr sqlg_coalesce(const sqlg::SqlgBuild& b) {
  NodeList values;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("values"))) values.push_back(b.recurse(e));
  return Node::make(Kind::Coalesce, {{Key::expressions, std::move(values)}});
}

// --- catalogue entries ---------------------------------------------------------------

namespace {

// Evaluation kind of a parameter that takes one ordinary expression.
constexpr EvaluationKindEnum kFull = EvaluationKindEnum::DYNAMIC_FULL;
// Evaluation kind of a parameter that takes an array whose elements are lowered one by one,
// through gie in the templates and inner_exprs in the builders.
constexpr EvaluationKindEnum kArray = EvaluationKindEnum::DYNAMIC_ARRAY;
using T = DataTypeEnum;

// Fills in what the functions of this chapter have in common and returns the entry unregistered.
// The caller still has to add documentation and examples, set the operator flag where it applies,
// and register the result. The order of the positions is the argument order of the call, while
// templates and builders use the names.
dm::FunctionConfig conditional_entry(std::string name, const catalogue::Positions& positions,
                                     std::string sql_template, dm::SqlglotBuilder builder) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::CONDITIONAL;
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  catalogue::set_positions(fn, positions);
  // Only the SQL language gets a text here; no entry of this chapter sets a template for a
  // particular dialect.
  fn.templates.set(LanguageEnum::SQL, std::move(sql_template));
  fn.sqlglot_builder = std::move(builder);
  return fn;
}

}  // namespace

// Registers IF and NULLIF. Each entry lives in its own block, so the moved-from config of the
// first cannot be used by accident in the second.
void load_conditional_if_nullif() {
  using catalogue::function_doc;
  using catalogue::note_lines;
  {
    // The template spells out the same nested IF as sqlg_if, so a change to one has to be made in
    // the other. With the third argument missing, IF(c, 100) renders as IF(c IS NULL, NULL, IF(c,
    // 100, NULL)). The condition is written twice in the generated text, once for the NULL test
    // and once for the choice. The pieces are joined as adjacent literals, so blanks at their ends
    // are part of the template.
    dm::FunctionConfig fn = conditional_entry(
        "IF", {{"condition", kFull}, {"true_value", kFull}, {"false_value", kFull}},
        "IF({{ tplexpr(p('condition')) }} IS NULL, {% if ne(p('false_value')) %}{{ "
        "tplexpr(p('false_value')) }}{% else %}NULL{% endif %}, IF({{ tplexpr(p('condition')) }}, "
        "{{ tplexpr(p('true_value')) }}{% if ne(p('false_value')) %}, {{ "
        "tplexpr(p('false_value')) }}{% else %}, NULL{% endif %}))",
        &sqlg_if);
    fn.doc = function_doc(
        "Returns one value if a condition is true, another if false", 100, {},
        dm::DocSignature{
            {{"condition", "BOOLEAN", "Boolean expression to evaluate"},
             {"true_value", "T", "Value to return if condition is TRUE"},
             {"false_value", "T",
              "Value to return if condition is FALSE (optional, defaults to NULL)", true}},
            {"T", "true_value if condition is TRUE, false_value if condition is FALSE or NULL"}},
        note_lines({"- The condition must be `BOOLEAN` (use `NULL::BOOLEAN` when you need a typed "
                    "unknown condition).",
                    "- `true_value` and `false_value` must be type-compatible.",
                    "- If the condition is NULL, it falls through to the else branch (returns "
                    "`false_value`, or NULL if omitted). This matches `CASE WHEN` behavior.",
                    "- If `false_value` is omitted, the result is NULL when the condition is FALSE "
                    "or NULL.",
                    "- Short-circuits: only the selected branch is evaluated."},
                   true));
    // The examples cover TRUE, FALSE and NULL conditions and both uses without a third argument.
    // The typed NULL::BOOLEAN matters, because the condition has to be a BOOLEAN even when it is
    // unknown.
    fn.examples = catalogue::example_list({
        {"IF(TRUE, 1, 2)", "1", {"1", T::BIGINT}, "Condition is TRUE, returns first value"},
        {"IF(FALSE, 1, 2)", "2", {"2", T::BIGINT}, "Condition is FALSE, returns second value"},
        {"IF(NULL::BOOLEAN, 1, 2)",
         "2",
         {"2", T::BIGINT},
         "NULL condition falls through to else branch"},
        {"IF(5 > 3, 'yes', 'no')", "'yes'", {"yes", T::VARCHAR}, "Expression evaluation TRUE"},
        {"IF(5 < 3, 'yes', 'no')", "'no'", {"no", T::VARCHAR}, "Expression evaluation FALSE"},
        {"IF(TRUE, 100)",
         "100",
         {"100", T::BIGINT},
         "Omit false_value, Returns TRUE_value when TRUE"},
        {"IF(FALSE, 100)",
         "NULL::BIGINT",
         {"null", T::BIGINT},
         "Omit false_value, returns NULL when FALSE"},
    });
    dm::register_function(std::move(fn));
  }
  {
    // Both parameters are plain expressions, and the text passes them on in call order, just as
    // sqlg_nullif does.
    dm::FunctionConfig fn = conditional_entry(
        "NULLIF", {{"expr", kFull}, {"value", kFull}},
        "NULLIF({{ tplexpr(p('expr')) }}, {{ tplexpr(p('value')) }})", &sqlg_nullif);
    fn.doc = function_doc(
        "Returns NULL when two values compare equal; otherwise returns the first value", 95, {},
        dm::DocSignature{
            {{"expr", "T", "Value to return when it does not compare equal to the second argument"},
             {"value", "T", "Compared to `expr` using the same rules as `=`"}},
            {"T", "NULL when `expr` equals `value`, otherwise `expr`"}},
        note_lines({"- Both arguments must be type-compatible (same widening rules as `IF` "
                    "branches).",
                    "- Comparison uses ordinary equality semantics: if `expr = value` is unknown "
                    "(for example when either side is NULL), the result is `expr`, not NULL.",
                    "- Typical use: `expr / NULLIF(denominator, 0)` to avoid division by zero when "
                    "the denominator is exactly zero."},
                   true));
    // Non-ASCII characters in these texts are written as escaped UTF-8 bytes. A hex escape in C++
    // swallows every hex digit that follows it, so a digit or a letter from a to f must not come
    // directly after one unless the literal is split there.
    fn.examples = catalogue::example_list({
        {"NULLIF(0, 0)", "NULL::BIGINT", {"null", T::BIGINT}, "Equal scalars \xE2\x86\x92 NULL"},
        {"NULLIF(5, 0)", "5", {"5", T::BIGINT}, "Not equal \xE2\x86\x92 first argument"},
        {"NULLIF(1.0E0, 0.0E0)", "1.0E0",
         dm::ExampleOutSpec::tuple({"1.0", T::DOUBLE, pycompat::Value(std::int64_t{5})}),
         "Floating-point safe guard"},
        {"NULLIF(NULL::BIGINT, 0)",
         "NULL::BIGINT",
         {"null", T::BIGINT},
         "Unknown equality \xE2\x86\x92 first argument (NULL)"},
    });
    dm::register_function(std::move(fn));
  }
}

// Registers four entries: for each CASE form an operator entry with the syntax people write,
// followed by the function entry with parallel arrays that carries the template and the builder.
void load_conditional_case() {
  using catalogue::function_doc;
  using catalogue::note_lines;
  // This entry has no template or builder of its own; it names CASE_WHEN as the function behind
  // the syntax. A rename of that function must be repeated in this list.
  catalogue::register_operator_entry(
      "CASE_WHEN_OP", "CASE WHEN", FunctionCategoryEnum::CONDITIONAL, {"CASE_WHEN"},
      catalogue::operator_doc(
          "Returns the result of the first condition that evaluates to true", 200,
          "CASE WHEN condition THEN result { WHEN condition THEN result ... } [ ELSE default ] END",
          note_lines(
              {"- Write this as **`CASE WHEN \xE2\x80\xA6 THEN \xE2\x80\xA6 [ELSE \xE2\x80\xA6] "
               "END`** in Omrel (same shape as familiar SQL). Conditions are evaluated in "
               "order; the first one that is TRUE selects its `THEN` value.",
               "- If no `WHEN` is TRUE and `ELSE` is omitted, the result is NULL (typed with "
               "the common type of the branch values\xE2\x80\x94use `NULL::<type>` or typed "
               "`NULL(...)` where inference needs a type).",
               "- Evaluation short-circuits: once a condition is TRUE, later branches are "
               "not evaluated.",
               "- Every `THEN` expression and the `ELSE` expression (if present) must be "
               "type-compatible."},
              true)),
      catalogue::example_list({
          label("Searched CASE"),
          {"CASE WHEN FALSE THEN 1 WHEN TRUE THEN 2 WHEN FALSE THEN 3 ELSE 999 END",
           "2",
           {"2", T::BIGINT},
           "Second WHEN is first true branch"},
          {"CASE WHEN FALSE THEN 1 WHEN FALSE THEN 2 ELSE 999 END",
           "999",
           {"999", T::BIGINT},
           "No WHEN true, ELSE applies"},
          {"CASE WHEN TRUE THEN 1 WHEN TRUE THEN 2 ELSE 999 END",
           "1",
           {"1", T::BIGINT},
           "First true branch short-circuits"},
          {"CASE WHEN FALSE THEN 1 WHEN FALSE THEN 2 END",
           "NULL::BIGINT",
           {"null", T::BIGINT},
           "No match and no ELSE \xE2\x86\x92 NULL"},
          label("String results"),
          {"CASE WHEN 1 = 1 THEN 'yes' ELSE 'no' END",
           "'yes'",
           {"yes", T::VARCHAR},
           "Expression in WHEN"},
          {"CASE WHEN 10 > 5 THEN 'big' WHEN 10 > 20 THEN 'huge' ELSE 'small' END",
           "'big'",
           {"big", T::VARCHAR},
           "First matching inequality"},
          {"CASE WHEN TRUE THEN 42 ELSE 0 END", "42", {"42", T::BIGINT}, "Single WHEN with ELSE"},
      }));
  {
    // The loop walks both arrays together and writes one WHEN and THEN pair per step. Conditions
    // [FALSE, TRUE] with values [1, 2] and else 999 give, apart from blanks, CASE WHEN FALSE THEN
    // 1 WHEN TRUE THEN 2 ELSE 999 END. The ELSE part is written only when the argument is present,
    // which matches the unset default in sqlg_case_when.
    dm::FunctionConfig fn = conditional_entry(
        "CASE_WHEN", {{"when", kArray}, {"then", kArray}, {"else", kFull}},
        "\n            CASE\n                {% for when, then in zip(gie(p('when')), "
        "gie(p('then'))) "
        "%}WHEN {{ tplexpr(when) }} THEN {{ tplexpr(then) }} {% endfor %}\n                {% if "
        "ne(p('else')) %}ELSE {{ tplexpr(p('else')) }}{% endif %}\n            END\n        ",
        &sqlg_case_when);
    // Marks the function as one that also has a written operator syntax, the one documented by the
    // operator entry above.
    fn.has_operator_form = true;
    fn.doc = function_doc(
        "Returns the result of the first condition that evaluates to true", 200,
        {dm::Tag::SKIP_HOMEPAGE},
        dm::DocSignature{
            {{"when", "ARRAY<BOOLEAN>", "Array of boolean conditions to evaluate in order"},
             {"then", "ARRAY<T>",
              "Array of values to return, corresponding to each when condition"},
             {"else", "T", "Value to return if no condition is true (optional)", true}},
            {"T",
             "the value corresponding to the first true condition, or else value if none match"}},
        note_lines(
            {"- The same logic is usually written in Omrel as **`CASE WHEN \xE2\x80\xA6 THEN "
             "\xE2\x80\xA6 [ELSE \xE2\x80\xA6] END`** (see the **CASE WHEN** operator page). "
             "This function is the registry encoding (`CASE_WHEN` with parallel arrays).",
             "- `when` and `then` arrays must have the same length",
             "- If no condition matches and `else` is not provided, returns NULL",
             "- Short-circuits: stops evaluating once a condition is true",
             "- All `then` values and `else` value must be of compatible types"},
            true));
    fn.examples = catalogue::example_list({
        {"CASE_WHEN(ARRAY[FALSE, TRUE, FALSE], ARRAY[1, 2, 3], 999)",
         "2",
         {"2", T::BIGINT},
         "Second condition matches"},
        {"CASE_WHEN(ARRAY[FALSE, FALSE], ARRAY[1, 2], 999)",
         "999",
         {"999", T::BIGINT},
         "No condition matches, returns else value"},
        {"CASE_WHEN(ARRAY[TRUE, TRUE], ARRAY[1, 2], 999)",
         "1",
         {"1", T::BIGINT},
         "First condition matches (short-circuits)"},
        {"CASE_WHEN(ARRAY[FALSE, FALSE], ARRAY[1, 2])",
         "NULL::BIGINT",
         {"null", T::BIGINT},
         "No match, no else, returns NULL"},
    });
    dm::register_function(std::move(fn));
  }
  // Operator entry of the simple form, tied to CASE_WHEN_VALUE in the same way as the searched
  // form is tied to CASE_WHEN.
  catalogue::register_operator_entry(
      "CASE_WHEN_VALUE_OP", "CASE WHEN VALUE", FunctionCategoryEnum::CONDITIONAL,
      {"CASE_WHEN_VALUE"},
      catalogue::operator_doc(
          "Returns the result corresponding to the first matching value in a simple case "
          "expression",
          300,
          "CASE when_base WHEN value_to_match THEN result { WHEN value_to_match THEN result ... } "
          "[ ELSE default ] END",
          note_lines(
              {"- Write this as **`CASE <expr> WHEN <value> THEN <result> \xE2\x80\xA6 [ELSE "
               "\xE2\x80\xA6] END`**: the base expression is compared for equality to each "
               "`WHEN` value in order; the first match picks its `THEN` result.",
               "- Shorter than a searched `CASE WHEN` when every branch is an equality test "
               "on the same left-hand side.",
               "- All `THEN` results and `ELSE` must be type-compatible. Use **`ELSE`** when "
               "you need a concrete result for non-matching values (the grammar for this "
               "form expects an `ELSE` in typical usage)."},
              true)),
      catalogue::example_list({
          label("Numeric base"),
          {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' WHEN 3 THEN 'c' ELSE 'z' END",
           "'b'",
           {"b", T::VARCHAR},
           "WHEN value equals base"},
          {"CASE 5 WHEN 1 THEN 'a' WHEN 2 THEN 'b' WHEN 3 THEN 'c' ELSE 'z' END",
           "'z'",
           {"z", T::VARCHAR},
           "No WHEN match, ELSE"},
          {"CASE 10 WHEN 10 THEN 'ten' ELSE 'other' END",
           "'ten'",
           {"ten", T::VARCHAR},
           "Literal match on numeric base"},
          label("String base"),
          {"CASE 'cat' WHEN 'dog' THEN 1 WHEN 'cat' THEN 2 WHEN 'bird' THEN 3 ELSE 999 END",
           "2",
           {"2", T::BIGINT},
           "First matching string WHEN"},
          {"CASE 'x' WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 99 END",
           "99",
           {"99", T::BIGINT},
           "No string match, ELSE"},
      }));
  {
    // The base is written once after CASE, and the database compares it with each WHEN value in
    // turn. The base 2 with values [1, 2] and results ['a', 'b'] gives CASE 2 WHEN 1 THEN 'a' WHEN
    // 2 THEN 'b', followed by an unconditional ELSE, because the fourth argument is not optional
    // in this form.
    dm::FunctionConfig fn = conditional_entry(
        "CASE_WHEN_VALUE",
        {{"when_base", kFull}, {"values_to_match", kArray}, {"then", kArray}, {"else", kFull}},
        "\n            CASE {{ tplexpr(p('when_base')) }}\n                {% for value_to_match, "
        "then in zip(gie(p('values_to_match')), gie(p('then'))) %}\n                WHEN {{ "
        "tplexpr(value_to_match) }} THEN {{ tplexpr(then) }}\n                {% endfor %}\n      "
        "          ELSE {{ tplexpr(p('else')) }}\n            END\n        ",
        &sqlg_case_when_value);
    fn.has_operator_form = true;
    fn.doc = function_doc(
        "Returns the result corresponding to the first matching value in a simple case expression",
        300, {dm::Tag::SKIP_HOMEPAGE},
        dm::DocSignature{
            {{"when_base", "T", "Expression to compare against values"},
             {"values_to_match", "ARRAY<T>", "Array of values to match against when_base"},
             {"then", "ARRAY<U>", "Array of values to return, corresponding to each match value"},
             {"else", "U", "Value to return if no value matches"}},
            {"U", "the value corresponding to the first match, or else value if none match"}},
        note_lines({"- The same logic is usually written as **`CASE <expr> WHEN \xE2\x80\xA6 THEN "
                    "\xE2\x80\xA6 [ELSE \xE2\x80\xA6] END`** (see the **CASE WHEN VALUE** operator "
                    "page). This function is the registry encoding.",
                    "- Compares `when_base` against each value in `values_to_match` using equality",
                    "- `values_to_match` and `then` arrays must have the same length",
                    "- All `then` values and `else` value must be of compatible types"},
                   true));
    // The examples include a match, a miss that falls to the else value, and a string base, which
    // shows that the type of the base is independent of the type of the results.
    fn.examples = catalogue::example_list({
        {"CASE_WHEN_VALUE(2, ARRAY[1, 2, 3], ARRAY['a', 'b', 'c'], 'z')",
         "'b'",
         {"b", T::VARCHAR},
         "Value 2 matches position 2, returns 'b'"},
        {"CASE_WHEN_VALUE(5, ARRAY[1, 2, 3], ARRAY['a', 'b', 'c'], 'z')",
         "'z'",
         {"z", T::VARCHAR},
         "Value 5 not in array, returns else value"},
        {"CASE_WHEN_VALUE('cat', ARRAY['dog', 'cat', 'bird'], ARRAY[1, 2, 3], 999)",
         "2",
         {"2", T::BIGINT},
         "String matching"},
    });
    dm::register_function(std::move(fn));
  }
}

// Registers the variadic COALESCE syntax as an operator entry, then COALESCE_FN, whose single
// array parameter holds the whole argument list and which supplies the lowering.
void load_conditional_coalesce() {
  using catalogue::function_doc;
  using catalogue::note_lines;
  // Unlike the CASE operators, this entry passes an empty list where they name their function, so
  // the link to COALESCE_FN appears only in the notes of that function.
  catalogue::register_operator_entry(
      "COALESCE_OP", "COALESCE", FunctionCategoryEnum::CONDITIONAL, {},
      catalogue::operator_doc(
          "Returns the first non-NULL value from a list of values", 400,
          "COALESCE(value, value, ...)",
          note_lines(
              {"- **`COALESCE`** is the variadic form you write in Omrel (same idea as SQL). "
               "Arguments are evaluated left to right; the first non-NULL value wins.",
               "- If every argument is NULL, the result is NULL (use typed NULLs such as "
               "`NULL::BIGINT` in argument lists so types are known).",
               "- All arguments must share a common or compatible type.",
               "- Often used to substitute defaults for nullable columns or expressions."},
              true)),
      catalogue::example_list({
          label("Basic usage"),
          {"COALESCE(1, 2, 3)", "1", {"1", T::BIGINT}, "First value is non-NULL"},
          {"COALESCE(NULL::BIGINT, 2, 3)", "2", {"2", T::BIGINT}, "Skip NULL, return second value"},
          {"COALESCE(NULL::BIGINT, NULL::BIGINT, 42)",
           "42",
           {"42", T::BIGINT},
           "Skip multiple NULLs"},
          label("Other types"),
          {"COALESCE(NULL::VARCHAR, 'default')",
           "'default'",
           {"default", T::VARCHAR},
           "Provide default for NULL string"},
          label("More patterns"),
          {"COALESCE('x', 'y')", "'x'", {"x", T::VARCHAR}, "First non-NULL VARCHAR wins"},
          {"COALESCE(NULL::BIGINT, NULL::BIGINT)",
           "NULL",
           {nullptr, T::BIGINT},
           "All NULL \xE2\x86\x92 NULL"},
          {"COALESCE(NULL::BOOLEAN, TRUE)", "TRUE", {"true", T::BOOLEAN}, "NULL boolean skipped"},
          {"COALESCE(NULL::VARCHAR, NULL::VARCHAR, 'fallback')",
           "'fallback'",
           {"fallback", T::VARCHAR},
           "Skip two NULLs"},
      }));
  // The separator is written after each element except the last, so three values a, b and c become
  // COALESCE(a, b, c) with no trailing comma. The order of the array is kept, since the first
  // value that is not NULL wins.
  dm::FunctionConfig fn = conditional_entry(
      "COALESCE_FN", {{"values", kArray}},
      "COALESCE({% for value in gie(p('values')) %}{{ tplexpr(value) }}{{ ', ' if not loop.last }}"
      "{% endfor %})",
      &sqlg_coalesce);
  fn.has_operator_form = true;
  // Description, display order and signature are left out on purpose of the operator entry, which
  // already carries the text for readers; only the notes and the tag are set here.
  fn.doc =
      function_doc(std::nullopt, std::nullopt, {dm::Tag::SKIP_HOMEPAGE}, std::nullopt,
                   note_lines({"- In queries, write **`COALESCE(a, b, \xE2\x80\xA6)`** (see the "
                               "**COALESCE** operator page). `COALESCE_FN` is the single-array "
                               "encoding used in the registry for the same lowering."},
                              true));
  fn.examples = catalogue::example_list({
      {"COALESCE_FN(ARRAY[NULL::BIGINT, 3])",
       "3",
       {"3", T::BIGINT},
       "Array syntax, skip NULL, return 3"},
      {"COALESCE_FN(ARRAY[NULL::BIGINT, NULL::BIGINT])", "NULL", {nullptr, T::BIGINT}, "All NULL"},
  });
  dm::register_function(std::move(fn));
}

// The three sections share one module name, so the section name is what tells them apart and has
// to stay unique within the chapter.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.conditional",
                         "1_if_nullif", &load_conditional_if_nullif);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.conditional", "2_case",
                         &load_conditional_case);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.conditional",
                         "3_coalesce", &load_conditional_coalesce);

}  // namespace lumora::translator::functions
