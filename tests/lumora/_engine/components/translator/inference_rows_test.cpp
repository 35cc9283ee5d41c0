// The rules of sources, rows, arrays and bindings, through the driver.

#include "inference_fixture.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "pycompat/json.hpp"

using namespace lumora::testing;
namespace inf = lumora::translator::inference;
using lumora::shared::LanguageEnum;

namespace {

// Adds nothing to the base fixture. It gives these tests a suite name of their own, while members
// such as context_ come from InferenceTest.
class InferenceRows : public InferenceTest {};

// One feature `x` of `function` over the given parameters, with the typed inputs.
struct Case {
  // The function name is stored on the feature as it stands, and it also labels a failed
  // expectation. Many cases share a function, so the expected text in the failure output is what
  // tells them apart.
  const char* function;
  std::vector<std::pair<std::string, ExprPtr>> params;
  const char* expected;  // the type, or the error code
};

// Builds a new feature list for each case by copying the inputs and appending the feature under
// test as x. Nothing inferred for one case is then carried by the list of the next. The inputs
// must leave the name x free, since the result is looked up by it.
void run_cases(const std::vector<Feature>& inputs, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<Feature> list = inputs;
    list.push_back(feature("x", c.function, c.params));
    LocalFeatures lf = features(std::move(list));
    const std::string expected = c.expected;
    // The form of the expected text picks the check. A dash without an angle bracket means an
    // error code, as in SLICE-LENGTH-ZERO. ARRAY<BIGINT>, INDEX(BIGINT) and EMPTY contain no dash,
    // so they are read as types. An error code without a dash would be compared as a type, so a
    // new case has to keep to this spelling.
    if (expected.find('-') != std::string::npos && expected.find('<') == std::string::npos) {
      EXPECT_EQ(infer_error(lf, "x").code(), expected) << c.function;
    } else {
      // Types are compared as text, so field order, letter case and spacing in the expected string
      // all count.
      EXPECT_EQ(inferred(lf, "x"), expected) << c.function;
    }
  }
}

// The shared inputs are named after their shape, and several exist to set off one rule. In ari a
// field called index is already present and collides with the one enumeration adds; ar1 and r1
// have a single field, so they can be unwrapped; aa is nested, so it can be flattened. Changing a
// field here changes expected types in several tests.
std::vector<Feature> inputs() {
  return {typed_input("ab", "ARRAY<BIGINT>"),
          typed_input("av", "ARRAY<VARCHAR>"),
          typed_input("ar", "ARRAY<ROW<a BIGINT, b VARCHAR>>"),
          typed_input("ar1", "ARRAY<ROW<value DOUBLE>>"),
          typed_input("ari", "ARRAY<ROW<index BIGINT, a BIGINT>>"),
          typed_input("aa", "ARRAY<ARRAY<BIGINT>>"),
          typed_input("r", "ROW<a BIGINT, b VARCHAR>"),
          typed_input("r1", "ROW<x BIGINT>"),
          typed_input("b", "BIGINT"),
          typed_input("i", "INT"),
          typed_input("d", "DOUBLE"),
          typed_input("s", "VARCHAR")};
}

// Covers functions that keep, wrap or take apart an array's element type. ARRAY_ENUMERATE puts the
// element in a value field beside index, whereas the flattening form spreads the row's own fields
// after index, which is why ari conflicts. NGRAMS refuses the literal 0 but accepts the input b,
// whose value is not known while types are inferred.
TEST_F(InferenceRows, ArrayUtilities) {
  // The ZIP_FN cases show how output names arise. With the name p, the row array ar gives p_a and
  // p_b; with an empty name, d keeps its own name, and its plain DOUBLE is taken as it is. Two
  // unnamed uses of ar would both yield a and b, so they are refused as duplicates.
  run_cases(
      inputs(),
      {
          {"ARRAY_HISTOGRAM", {{"array", id("av")}}, "ARRAY<ROW<value VARCHAR, count BIGINT>>"},
          {"ARRAY_HISTOGRAM", {{"array", id("ar")}}, "ARRAY-HISTOGRAM-ROW-NOT-SUPPORTED"},
          {"ARRAY_ENUMERATE", {{"array", id("ab")}}, "ARRAY<ROW<index BIGINT, value BIGINT>>"},
          {"ARRAY_ENUMERATE", {{"array", id("b")}}, "ARRAY-ENUMERATE-ARG-NOT-ARRAY"},
          {"ARRAY_ENUMERATE_FLATTEN",
           {{"array", id("ar")}},
           "ARRAY<ROW<index BIGINT, a BIGINT, b VARCHAR>>"},
          {"ARRAY_ENUMERATE_FLATTEN",
           {{"array", id("ari")}},
           "ARRAY-ENUMERATE-FLATTEN-FIELD-CONFLICT"},
          {"ARRAY_ENUMERATE_FLATTEN",
           {{"array", id("ab")}},
           "ARRAY-ENUMERATE-FLATTEN-ARG-NOT-ARRAY-OF-ROWS-ARRAY"},
          {"ARRAY_ROTATE",
           {{"array", id("av")}, {"amount", id("d")}},
           "ARRAY-ROTATE-AMOUNT-NOT-INTEGER"},
          {"ARRAY_ROTATE", {{"array", id("av")}, {"amount", id("i")}}, "ARRAY<VARCHAR>"},
          {"PERMUTATIONS", {{"array", id("ab")}}, "ARRAY<ARRAY<BIGINT>>"},
          {"NGRAMS", {{"array", id("ab")}, {"n", lit(0, "BIGINT")}}, "NGRAMS-N-NON-POSITIVE"},
          {"NGRAMS", {{"array", id("ab")}, {"n", id("b")}}, "ARRAY<ARRAY<BIGINT>>"},
          {"ARRAY_DISTINCT", {{"array", id("ar")}}, "ARRAY<ROW<a BIGINT, b VARCHAR>>"},
          {"ARRAY_MIN", {{"array", id("ar")}}, "ROW<a BIGINT, b VARCHAR>"},
          {"REPEAT", {{"element", id("r")}}, "ARRAY<ROW<a BIGINT, b VARCHAR>>"},
          {"REPEAT", {{"element", id("ab")}}, "REPEAT-ARRAY-ELEMENT-NOT-SUPPORTED"},
          {"ARRAY_UNION",
           {{"array1", id("ar")}, {"array2", id("ari")}},
           "ARRAY-SET-OP-ROW-SCHEMA-MISMATCH"},
          {"ARRAY_POSITION", {{"array", id("aa")}, {"element", id("ab")}}, "BIGINT"},
          {"CONTAINS",
           {{"array", id("aa")}, {"element", id("av")}},
           "CONTAINS-ROW-SCHEMA-MISMATCH"},
          // Over arrays of rows the element is compared as DuckDB compares it (by field name):
          // the rule raises nothing of its own.
          {"ARRAY_REMOVE",
           {{"array", id("ari")}, {"element", id("r")}},
           "ARRAY<ROW<index BIGINT, a BIGINT>>"},
          {"ZIP_FN",
           {{"fields", array({text("x"), text("y")})}, {"arrays", array({id("ab"), id("av")})}},
           "ARRAY<ROW<x BIGINT, y VARCHAR>>"},
          {"ZIP_FN",
           {{"fields", array({text("p"), empty()})}, {"arrays", array({id("ar"), id("d")})}},
           "ARRAY<ROW<p_a BIGINT, p_b VARCHAR, d DOUBLE>>"},
          {"ZIP_FN",
           {{"fields", array({empty(), empty()})}, {"arrays", array({id("ar"), id("ar")})}},
           "ZIP-FIELD-NAME-DUPLICATED"},
      });
}

// Sets functions that look alike side by side. On ar1, an array of one-field rows, UNWRAP_ONE
// gives the single value type DOUBLE, while UNWRAP keeps the array and gives ARRAY<DOUBLE>. Both
// refuse rows with two fields, under different codes.
TEST_F(InferenceRows, UnwrapPositionsAndCarry) {
  // Literal arguments are checked during inference: position 0 and slice length 0 are refused,
  // while an omitted length is fine. CARRY compares names without regard to letter case, so adding
  // B to rows that already have b is a duplicate. Its last case passes empty lists, so that only
  // the type of the base can cause the refusal.
  run_cases(
      inputs(),
      {
          {"UNWRAP_ONE", {{"expr", id("ar1")}}, "DOUBLE"},
          {"UNWRAP_ONE", {{"expr", id("ar")}}, "UNWRAP-ONE-TOO-MANY-FIELDS"},
          {"UNWRAP_ONE", {{"expr", id("ab")}}, "UNWRAP-ONE-WRONG-TYPE-ARRAY"},
          {"UNWRAP", {{"expr", id("r1")}}, "BIGINT"},
          {"UNWRAP", {{"expr", id("ar1")}}, "ARRAY<DOUBLE>"},
          {"UNWRAP", {{"expr", id("r")}}, "UNWRAP-ROW-TOO-MANY-FIELDS"},
          {"FLATTEN", {{"array", id("aa")}}, "ARRAY<BIGINT>"},
          {"FLATTEN",
           {{"array", array({lit(1, "BIGINT"), lit(2, "BIGINT")})}},
           "FLATTEN-WRONG-TYPE_2"},
          {"UNNEST", {{"base", id("ar")}}, "ROW<a BIGINT, b VARCHAR>"},
          {"UNNEST", {{"base", id("ab")}}, "UNNEST-WRONG-TYPE-ARRAY"},
          {"ELEMENT_AT_POS", {{"list", id("ab")}, {"position", lit(2, "BIGINT")}}, "BIGINT"},
          {"ELEMENT_AT_POS",
           {{"list", id("ab")}, {"position", lit(0, "BIGINT")}},
           "SUBSCRIPT-POSITION-ZERO"},
          {"ELEMENT_AT_POS",
           {{"list", id("b")}, {"position", lit(1, "BIGINT")}},
           "ELEMENT-AT-POS-ARG-NOT-ARRAY"},
          {"SLICE",
           {{"start", lit(1, "BIGINT")},
            {"length", empty()},
            {"step", lit(1, "BIGINT")},
            {"array", id("ab")}},
           "ARRAY<BIGINT>"},
          {"SLICE",
           {{"start", lit(1, "BIGINT")},
            {"length", lit(0, "BIGINT")},
            {"step", lit(1, "BIGINT")},
            {"array", id("ab")}},
           "SLICE-LENGTH-ZERO"},
          {"CARRY",
           {{"base", id("ar")}, {"add", array({id("b")})}, {"as_fields", array({text("total")})}},
           "ARRAY<ROW<a BIGINT, b VARCHAR, total BIGINT>>"},
          {"CARRY",
           {{"base", id("ar")}, {"add", array({id("b")})}, {"as_fields", array({text("B")})}},
           "CARRY-DUPLICATE-FIELD"},
          {"CARRY",
           {{"base", id("ab")}, {"add", array({})}, {"as_fields", array({})}},
           "CARRY-BASE-NOT-ARRAY-OF-ROWS-ARRAY"},
      });
}

// Merging joins the field lists in argument order, so r and r2 give a, b, c. A merge needs two or
// more inputs, and a field name may repeat only when it is a join field.
TEST_F(InferenceRows, Merges) {
  std::vector<Feature> base = inputs();
  base.push_back(typed_input("r2", "ROW<c DOUBLE>"));
  // This pair shares a join field spelled num here and NUM in the next input. Joined on num, the
  // field appears once, in the spelling of the first array, followed by letter and num_is_odd.
  base.push_back(typed_input("nums", "ARRAY<ROW<num BIGINT, letter VARCHAR>>"));
  base.push_back(typed_input("odd", "ARRAY<ROW<NUM BIGINT, num_is_odd BOOLEAN>>"));
  // ID and id differ only in case and are not listed as joined, so merging these two inputs counts
  // them as duplicate non-join fields. The same input has no num field, which makes it serve the
  // case of a join field absent from one array.
  base.push_back(typed_input("ids", "ARRAY<ROW<ID BIGINT>>"));
  base.push_back(typed_input("ids2", "ARRAY<ROW<id BIGINT>>"));
  run_cases(
      base,
      {
          {"MERGE_FN",
           {{"expressions", array({id("r"), id("r2")})}},
           "ROW<a BIGINT, b VARCHAR, c DOUBLE>"},
          {"MERGE_FN", {{"expressions", array({id("r")})}}, "MERGE-TOO-FEW-ARRAYS"},
          {"MERGE_FN", {{"expressions", array({id("r"), id("r")})}}, "MERGE-DUPLICATE-FIELDS"},
          {"ARRAY_MERGE_FN",
           {{"expressions", array({id("ar"), id("ab")})}},
           "ARRAY-MERGE-WRONG-TYPE-ARRAY"},
          {"ARRAY_MERGE_JOIN_FN",
           {{"expressions", array({id("nums"), id("odd")})},
            {"joined", array({text("num")})},
            {"on", empty()}},
           "ARRAY<ROW<num BIGINT, letter VARCHAR, num_is_odd BOOLEAN>>"},
          {"ARRAY_MERGE_JOIN_FN",
           {{"expressions", array({id("ids"), id("ids2")})},
            {"joined", array({})},
            {"on", empty()}},
           "ARRAY-MERGE-JOIN-DUPLICATE-NON-JOIN-FIELDS"},
          {"ARRAY_MERGE_JOIN_FN",
           {{"expressions", array({id("nums"), id("ids")})},
            {"joined", array({text("num")})},
            {"on", empty()}},
           "ARRAY-MERGE-JOIN-FIELD-NOT-IN-ARRAY"},
          {"ARRAY_MERGE_JOIN_FN",
           {{"expressions", array({id("nums"), id("odd")})},
            {"joined", array({text("num")})},
            {"on", id("b")}},
           "ARRAY-MERGE-ON-NOT-BOOLEAN"},
      });
}

// Covers building an index, whose type records only the key type in these expectations, and
// looking elements up through it. A unique index gives one row and a multi index gives an array of
// rows, and each lookup function refuses the other kind.
TEST_F(InferenceRows, KeyedIndexes) {
  std::vector<Feature> base = inputs();
  // The key field has a quoted, mixed-case name and an entity tag, so this one input tests both
  // the name matching and the survival of the tag in the index type.
  base.push_back(typed_input("ark", "ARRAY<ROW<\"Key\" VARCHAR#customer, n BIGINT>>"));
  base.push_back(entity("customer"));
  // These three indexes are features of their own, because a lookup refers to its index by name.
  // Their key types are BIGINT, VARCHAR and VARCHAR#customer in turn.
  base.push_back(feature("iu", "INDEX_UNIQUE", {{"base", id("ar")}, {"key", text("a")}}));
  base.push_back(feature("im", "INDEX_MULTI", {{"base", id("ar")}, {"key", text("b")}}));
  base.push_back(feature("ik", "INDEX_UNIQUE", {{"base", id("ark")}, {"key", text("Key")}}));
  // Builds the parameters of a lookup. The base stays ar even for ik, which is built over ark; the
  // cases using it are about the key type against the index's key type. Passing ar as the index
  // gives the case of something that is not an index.
  auto at_key = [](const char* index, const char* key) {
    return std::vector<std::pair<std::string, ExprPtr>>{
        {"base", id("ar")}, {"key", id(key)}, {"index", id(index)}};
  };
  // With iu the expected key type is BIGINT, so b passes and the INT input i does not. With ik the
  // plain VARCHAR input s fails although the underlying type is the same, because the index key
  // carries the customer tag.
  run_cases(
      base,
      {
          // The key field is found by standardised name (quotes dropped), in any letter case,
          // as row fields are everywhere; its type, entity included, is the key type.
          {"INDEX_UNIQUE", {{"base", id("ar")}, {"key", text("`a`")}}, "INDEX(BIGINT)"},
          {"INDEX_MULTI", {{"base", id("ar")}, {"key", text("b")}}, "INDEX(VARCHAR)"},
          {"INDEX_UNIQUE",
           {{"base", id("ark")}, {"key", text("\"Key\"")}},
           "INDEX(VARCHAR#customer)"},
          {"INDEX_UNIQUE", {{"base", id("ark")}, {"key", text("key")}}, "INDEX(VARCHAR#customer)"},
          {"INDEX_UNIQUE", {{"base", id("ar")}, {"key", text("c")}}, "INFER-ROW-FIELD-NOT-FOUND"},
          {"INDEX_MULTI", {{"base", id("ab")}, {"key", text("a")}}, "EXPECTED-ARRAY-OF-ROWS-ARRAY"},
          {"INDEX_MULTI", {{"base", id("r")}, {"key", text("a")}}, "EXPECTED-ARRAY-OF-ROWS"},
          {"ELEMENT_AT_KEY", at_key("iu", "b"), "ROW<a BIGINT, b VARCHAR>"},
          {"ELEMENTS_AT_KEY", at_key("im", "s"), "ARRAY<ROW<a BIGINT, b VARCHAR>>"},
          {"ELEMENT_AT_KEY", at_key("ar", "b"), "INDEX-WRONG-TYPE"},
          {"ELEMENT_AT_KEY", at_key("im", "s"), "ELEMENT-AT-KEY-REQUIRES-UNIQUE-INDEX"},
          {"ELEMENTS_AT_KEY", at_key("iu", "b"), "ELEMENTS-AT-KEY-REQUIRES-MULTI-INDEX"},
          // Plain equality: no widening from INT, and the entity tag counts.
          {"ELEMENT_AT_KEY", at_key("iu", "i"), "INDEX-WRONG-KEY-TYPE"},
          {"ELEMENT_AT_KEY", at_key("ik", "s"), "INDEX-WRONG-KEY-TYPE"},
      });
}

// Checks the full wording of the index errors, where the table-driven tests compare codes only.
// The messages name the feature, so the x in each text comes from the feature's name.
TEST_F(InferenceRows, KeyedIndexMessages) {
  std::vector<Feature> base = inputs();
  // A row with no fields leaves nothing to suggest, which is how the (none) form of the list of
  // expected names is reached.
  base.push_back(typed_input("ae", "ARRAY<ROW<>>"));
  base.push_back(feature("iu", "INDEX_UNIQUE", {{"base", id("ar")}, {"key", text("a")}}));
  struct Message {
    // Holds the whole feature, not just its parameters. Each must be named x, since the loop below
    // looks up the error under that name.
    Feature f;
    const char* text;
  };
  // The quoting of the key depends on its content: a key containing an apostrophe is shown in
  // double quotes, a plain one in single quotes. A changed word or space in any of these texts
  // makes its comparison fail.
  const std::vector<Message> messages = {
      {feature("x", "INDEX_UNIQUE", {{"base", id("ar")}, {"key", text("it's")}}),
       "No row field matches key \"it's\" when defining feature x; expected one of: a, b."},
      {feature("x", "INDEX_MULTI", {{"base", id("ae")}, {"key", text("a")}}),
       "No row field matches key 'a' when defining feature x; expected one of: (none)."},
      {feature("x", "INDEX_UNIQUE", {{"base", id("ab")}, {"key", text("a")}}),
       "INDEX_*() base must be ARRAY(ROW(...)) when defining feature x; got ARRAY<BIGINT>. Use "
       "ZIP() "
       "to build an array of rows from parallel arrays."},
      {feature("x", "ELEMENT_AT_KEY", {{"base", id("ar")}, {"key", id("s")}, {"index", id("iu")}}),
       "The key type must match the index key type when defining feature x; got VARCHAR, index "
       "expects BIGINT."},
  };
  // Every message gets a separate feature list, because all the features under test share the name
  // x.
  for (const Message& m : messages) {
    std::vector<Feature> list = base;
    list.push_back(m.f);
    LocalFeatures lf = features(std::move(list));
    EXPECT_EQ(infer_error(lf, "x").message(), m.text);
  }
}

// Covers picking fields by position and by name, from a row and from an array of rows. The result
// follows the base: a field of a row gives the field type, and a field of an array of rows gives
// an array of it.
TEST_F(InferenceRows, FieldAccess) {
  // Positions count from 1, so 1 finds a and 3 is past the end of the two-field row r. The name zz
  // matches nothing, whereas S meets the input s, which has no value at compile time, and so fails
  // differently. In the last case two fields are picked, so the result is a row in the order asked
  // for: b renamed to x, then a under its own name because its alias is null.
  run_cases(inputs(), {
                          {"EXTRACT",
                           {{"base", id("r")},
                            {"positions", lit(1, "BIGINT")},
                            {"fields", empty()},
                            {"as_fields", empty()}},
                           "BIGINT"},
                          {"EXTRACT",
                           {{"base", id("ar")},
                            {"positions", empty()},
                            {"fields", lumora::datamodel::Expression::LiteralField("B")},
                            {"as_fields", empty()}},
                           "ARRAY<VARCHAR>"},
                          {"EXTRACT",
                           {{"base", id("r")},
                            {"positions", lit(3, "BIGINT")},
                            {"fields", empty()},
                            {"as_fields", empty()}},
                           "FIELD-INDEX-NOT-FOUND-FOR-EXTRACT-ONE"},
                          {"EXTRACT",
                           {{"base", id("r")},
                            {"positions", empty()},
                            {"fields", text("zz")},
                            {"as_fields", empty()}},
                           "FIELD-NOT-FOUND-FOR-EXTRACT-ONE"},
                          {"EXTRACT",
                           {{"base", id("r")},
                            {"positions", empty()},
                            {"fields", text("S")},
                            {"as_fields", empty()}},
                           "EVALUATION-KIND-NOT-COMPILE-TIME"},
                          {"EXTRACT",
                           {{"base", id("ab")},
                            {"positions", empty()},
                            {"fields", text("a")},
                            {"as_fields", empty()}},
                           "EXTRACT-FIELD-ACCESS-PLAIN-ARRAY"},
                          {"EXTRACT",
                           {{"base", id("r")},
                            {"positions", array({null_lit(), null_lit()})},
                            {"fields", array({text("b"), text("a")})},
                            {"as_fields", array({text("x"), null_lit()})}},
                           "ROW<x VARCHAR, a BIGINT>"},
                      });
}

// Covers features that bring data in: declared external sources, whose types come from their
// parameters, and bindings that tie rows of literals to input features.
TEST_F(InferenceRows, SourcesAndBindings) {
  std::vector<Feature> base = inputs();
  // The bound inputs k and n expect BIGINT and VARCHAR, in that order. The inline rows below are
  // judged against this order, position by position.
  base.push_back(feature("k", "INPUT", {{"type", type_of("BIGINT")}}));
  base.push_back(feature("n", "INPUT", {{"type", type_of("VARCHAR")}}));
  // Inline rows: unnamed ROW and ARRAY constructors over literals.
  base.push_back(feature("UNNAMED_bad_row", "ROW_CONSTRUCTOR",
                         {{"expressions", array({text("v"), lit(1, "BIGINT")})},
                          {"fields", array({text("a"), text("b")})}}));
  // This row holds 1 and then a text, matching k and n. The row above has the same two values
  // swapped, so its first value is a text where k wants a BIGINT.
  base.push_back(feature("UNNAMED_good_row", "ROW_CONSTRUCTOR",
                         {{"expressions", array({lit(1, "BIGINT"), text("v")})},
                          {"fields", array({text("a"), text("b")})}}));
  // The constructors refer to each other by name: the array names the row feature, and the binding
  // names the array. All of them must therefore be in the list handed to the cases.
  base.push_back(feature("UNNAMED_bad", "ARRAY_CONSTRUCTOR",
                         {{"expressions", array({id("UNNAMED_bad_row")})}}));
  base.push_back(feature("UNNAMED_good", "ARRAY_CONSTRUCTOR",
                         {{"expressions", array({id("UNNAMED_good_row")})}}));
  // An expression that refers to the array feature by name. The binding must follow the reference
  // to reach the literals, unlike the reference to ar further down, which leads to a typed input.
  const ExprPtr rows = id("UNNAMED_bad");
  const ExprPtr good_rows = id("UNNAMED_good");
  // In EXTERNAL_COLUMNS an empty alias falls back to the source column's name, so the first field
  // is c1 and the second is called second. There are three columns but two types, and the result
  // has two fields. The timeout cases differ by one blank: 30s is accepted and 30 s is not. The
  // number ending an EXTERNAL_HTTP code tells which argument was refused.
  run_cases(
      base,
      {
          {"EXTERNAL_VIEW", {{"type", type_of("VARCHAR")}}, "EXTERNAL-TYPE-ROW"},
          {"EXTERNAL_SQL", {{"type", type_of("ROW<a BIGINT>")}}, "ROW<a BIGINT>"},
          {"INPUT", {{"type", type_of("EMPTY")}}, "INPUT-TYPE-NOT-SUPPORTED"},
          {"EXTERNAL_SQL_EXTRACT", {{"type", type_of("EMPTY")}}, "EMPTY"},
          {"SOURCE_JDBC", {{"dsn", text("mysql://h/db")}}, "JDBCSOURCE"},
          {"SOURCE_JDBC",
           {{"dsn", text("jdbc:postgresql://h")}},
           "CONNEXION-JDBC-DSN-WRONG-PROTOCOL"},
          {"SOURCE_JDBC", {{"dsn", id("b")}}, "CONNEXION-JDBC-DSN-WRONG-TYPE"},
          {"EXTERNAL_HTTP",
           {{"headers", empty()}, {"query_params", empty()}, {"timeout", text("30s")}},
           "JSON"},
          {"EXTERNAL_HTTP",
           {{"headers", empty()}, {"query_params", empty()}, {"timeout", text("30 s")}},
           "EXTERNAL-HTTP-WRONG-TYPE_3"},
          {"EXTERNAL_HTTP",
           {{"headers", id("r")}, {"query_params", empty()}, {"timeout", empty()}},
           "EXTERNAL-HTTP-WRONG-TYPE_1"},
          {"EXTERNAL_COLUMNS",
           {{"source_columns", array({text("c1"), text("c2"), text("c3")})},
            {"aliases", array({text(""), text("second"), text("")})},
            {"types", array({type_of("BIGINT"), type_of("VARCHAR")})}},
           "ROW<c1 BIGINT, second VARCHAR>"},
          {"BIND_SQL", {}, "TABLE"},
          {"BIND_VALUES",
           {{"array", rows}, {"features", array({id("k"), id("n")})}},
           "BOUND-FEATURE-WRONG-TYPE"},
          {"BIND_VALUES", {{"array", good_rows}, {"features", array({id("k"), id("n")})}}, "TABLE"},
          // A named input is no constant array.
          {"BIND_VALUES",
           {{"array", id("ar")}, {"features", array({id("k"), id("n")})}},
           "BIND-VALUES-NON-LITERAL-ARRAY"},
      });
  // No row-number column is emitted, so a true ordinality is refused before either road.
  const ExprPtr yes = lumora::datamodel::Expression::LiteralBoolean(true);
  // An explicit false must give the same answer as leaving the parameter out, which the earlier
  // TABLE case does.
  const ExprPtr no = lumora::datamodel::Expression::LiteralBoolean(false);
  // Both cases use the rows that match k and n, so the flag alone decides between the refusal and
  // TABLE.
  run_cases(
      base,
      {
          {"BIND_VALUES",
           {{"array", good_rows}, {"features", array({id("k"), id("n")})}, {"ordinality", yes}},
           "BIND-VALUES-ORDINALITY-NOT-SUPPORTED"},
          {"BIND_VALUES",
           {{"array", good_rows}, {"features", array({id("k"), id("n")})}, {"ordinality", no}},
           "TABLE"},
      });
}

// Follows functions whose result type needs another compilation, first with no hook installed and
// then with one. Without a hook, a call whose arguments pass the checks ends in
// NESTED-COMPILATION-NOT-AVAILABLE, so that code also shows how far inference got.
TEST_F(InferenceRows, NestedCompilationsGoThroughTheHook) {
  std::vector<Feature> base = inputs();
  Feature total = feature(
      "total", "AGG_SUM",
      {{"expr", id("b")}, {"group_by", empty()}, {"where", empty()}, {"is_distinct", empty()}});
  // The type is set by hand, so RELATED can read it from the feature. The input b is typed too but
  // is refused there, because it is not an aggregation.
  total.feature_type = T("BIGINT");
  base.push_back(std::move(total));
  // Argument checks come before the nested compilation: the plain array ab and the BIGINT
  // conditions get their own codes although no hook is present. RELATED_EXTEND over a typed row
  // needs no hook and returns the row's type.
  run_cases(base, {
                      {"TRANSFORM_U", {{"from", id("ab")}}, "TRANSFORM-WRONG-TYPE-ARRAY"},
                      {"TRANSFORM_U", {{"from", id("ar")}}, "NESTED-COMPILATION-NOT-AVAILABLE"},
                      {"RECURSE", {{"from", id("ar")}}, "NESTED-COMPILATION-NOT-AVAILABLE"},
                      {"EXTEND",
                       {{"base", id("r")}, {"on_condition", id("b")}, {"on_fields", empty()}},
                       "EXTEND-ON-NOT-BOOLEAN"},
                      {"RELATED",
                       {{"on", id("b")}, {"base", empty()}, {"add", id("b")}},
                       "RELATED-ON-NOT-BOOLEAN"},
                      {"RELATED_EXTEND", {{"add", id("r")}}, "ROW<a BIGINT, b VARCHAR>"},
                      {"RELATED",
                       {{"on", lit(1, "BOOLEAN")}, {"base", empty()}, {"add", id("b")}},
                       "RELATED-ON-REQUIRES-AGGREGATION"},
                      // A typed add= feature gives its type without a scratch compilation.
                      {"RELATED",
                       {{"on", lit(1, "BOOLEAN")}, {"base", empty()}, {"add", id("total")}},
                       "BIGINT"},
                  });
  // This part needs a list of its own, since the target dialect is set on the list and would
  // otherwise affect other cases.
  std::vector<Feature> bq = inputs();
  bq.push_back(feature("x", "TRANSFORM_A", {{"from", id("ar")}}));
  LocalFeatures lf = features(std::move(bq));
  // The target is changed before the type is asked for. The argument ar is acceptable by itself,
  // so the error is about the dialect.
  lf.set_compilation_target(LanguageEnum::BIGQUERY);
  EXPECT_EQ(infer_error(lf, "x").message(),
            "TRANSFORM_A() is not implemented for SQL dialect BIGQUERY when defining feature x.");

  // With the orchestrator's hook filled, the nested type is the answer.
  inf::nested_compile_hook() = [](const inf::NestedCompileRequest& request, LocalFeatures&) {
    // The request carries the name of the function being compiled, which lets one hook serve
    // several functions.
    EXPECT_EQ(request.function, "TRANSFORM_U");
    return T("ARRAY<ROW<n BIGINT>>");
  };
  // The input rows have only the field a, while the hook answers with n. The expected type can
  // therefore come from nowhere but the hook.
  LocalFeatures ok = features({typed_input("ar", "ARRAY<ROW<a BIGINT>>"),
                               feature("x", "TRANSFORM_U", {{"from", id("ar")}})});
  EXPECT_EQ(inferred(ok, "x"), "ARRAY<ROW<n BIGINT>>");
  // The hook is reached through a free function and outlives this test's objects, so it is emptied
  // here. Other tests in the suite rely on finding it empty.
  inf::nested_compile_hook() = nullptr;
}

// In the list form of the transform, names and types come from different parameters: the alias
// gives the output name, and the selected feature gives the type.
TEST_F(InferenceRows, TransformLTypesFieldsBySelectedFeature) {
  // The features a and x are local and are passed as literals in fields; they are not entries of
  // the outer list. The type of x is VARCHAR on purpose: select reads a, a and the aliases read
  // empty, x, so the output is a BIGINT and x BIGINT. Taking the type from the feature called x
  // would give VARCHAR for the second field.
  Feature a = typed_input("a", "BIGINT");
  Feature x = typed_input("x", "VARCHAR");
  LocalFeatures lf =
      features({typed_input("ar", "ARRAY<ROW<a BIGINT>>"),
                feature("t", "TRANSFORM_L",
                        {{"from", id("ar")},
                         {"fields", array({lumora::datamodel::Expression::LiteralFeature(a),
                                           lumora::datamodel::Expression::LiteralFeature(x)})},
                         {"select", array({text("a"), text("a")})},
                         {"select_alias", array({text(""), text("x")})}})});
  // The alias x names the second field; its type is that of the selected feature a.
  EXPECT_EQ(inferred(lf, "t"), "ARRAY<ROW<a BIGINT, x BIGINT>>");
}

// A call to a macro has the type of the macro's base, here DOUBLE from body. Its arguments are
// matched by position against the types of the listed inputs.
TEST_F(InferenceRows, MacroCalls) {
  // All three calls sit in one list and are inferred separately, so the two wrong ones do not
  // disturb ok. The call bad passes a VARCHAR where in1 is BIGINT, and arity passes two arguments
  // where the macro lists one.
  LocalFeatures lf = features({
      typed_input("in1", "BIGINT"),
      typed_input("s", "VARCHAR"),
      typed_input("body", "DOUBLE"),
      feature("m", "MACRO", {{"inputs", array({text("in1")})}, {"base", id("body")}}),
      feature("ok", "POTENTIAL-MACRO-OR-UDF", {{"function", id("m")}, {"position_0", id("in1")}}),
      feature("bad", "POTENTIAL-MACRO-OR-UDF", {{"function", id("m")}, {"position_0", id("s")}}),
      feature("arity", "POTENTIAL-MACRO-OR-UDF",
              {{"function", id("m")}, {"position_0", id("in1")}, {"position_1", id("in1")}}),
  });
  EXPECT_EQ(inferred(lf, "ok"), "DOUBLE");
  EXPECT_EQ(infer_error(lf, "bad").code(), "MACRO-INPUT-TYPE-MISMATCH");
  // Kept in a variable because both the message and the hint in its extensions are checked. Both
  // texts use the singular, argument, as the macro has one input.
  const auto e = infer_error(lf, "arity");
  EXPECT_EQ(e.message(), "MACRO 'm' requires 1 argument when defining feature arity; got 2.");
  EXPECT_EQ(e.extensions().as_dict().get("hint"),
            pycompat::Value("Pass exactly 1 argument matching the MACRO USING list."));
}

}  // namespace

namespace {

// The artefacts of the inference stage recorded for the request.
pycompat::Value inference_artefacts() {
  // The copy is held in a local because the pointer found in the next step points into it.
  const pycompat::Value data = lumora::shared::get_output_data();
  const pycompat::Value* ns = data.as_dict().find("default");
  // With nothing recorded the result is an empty dictionary, so callers can look up keys without
  // testing for a missing namespace first.
  return ns != nullptr ? *ns : pycompat::Value::dict();
}

}  // namespace

// Extracting a field first resolves the type of its base, and leaves a record of how it did so.
// The keys of these records end in the name of the base, not of the feature that asked.
TEST_F(InferenceRows, FieldAccessRecordsHowItResolvedTheBase) {
  context_.debug_mode = true;
  // The name must be the one inference_artefacts reads, or the lookups below would find nothing.
  lumora::shared::set_output_data_stack("default");
  Feature e = feature("e", "EXTEND",
                      {{"base", id("r")}, {"on_condition", empty()}, {"on_fields", empty()}});
  // The type is set by hand and has a third field, n, that the base row r lacks. Position 3 can
  // thus be found only through the type of e itself, which is the fallback the test is after.
  e.feature_type = T("ROW<a BIGINT, b VARCHAR, n BIGINT>");
  std::vector<Feature> list = inputs();
  list.push_back(std::move(e));
  list.push_back(feature("x", "EXTRACT",
                         {{"base", id("e")},
                          {"positions", lit(3, "BIGINT")},
                          {"fields", empty()},
                          {"as_fields", empty()}}));
  list.push_back(feature("y", "EXTRACT",
                         {{"base", id("r")},
                          {"positions", lit(1, "BIGINT")},
                          {"fields", empty()},
                          {"as_fields", empty()}}));
  LocalFeatures lf = features(std::move(list));
  // The records are made while types are inferred, so both features are inferred before the
  // artefacts are fetched.
  EXPECT_EQ(inferred(lf, "x"), "BIGINT");
  EXPECT_EQ(inferred(lf, "y"), "BIGINT");
  const pycompat::Value artefacts = inference_artefacts();
  // An EXTEND base without ON: the resolution and its fallback to the feature's type (the
  // store keeps the first of the two resolutions of a single access).
  auto recorded = [&](const char* key) {
    // A missing key becomes the text none, so that an absent record can be checked with the same
    // comparison as a present one.
    const pycompat::Value* v = artefacts.as_dict().find(key);
    return v != nullptr ? pycompat::dumps(*v) : std::string("none");
  };
  // The recorded values are compared as JSON text, so the order of the keys matters as well as
  // their content. The caller part names the feature x, which asked for the base e.
  EXPECT_EQ(
      recorded("extend_on_resolve_e"),
      R"({"caller": "extract_validate:x", "base": "e", "base_function": "EXTEND", "on_active": false})");
  EXPECT_EQ(
      recorded("extend_on_resolve_fallback_e"),
      R"({"caller": "extract_validate:x", "resolved_type": "ROW<a BIGINT, b VARCHAR, n BIGINT>"})");
  // Any other base: the resolution only.
  EXPECT_EQ(
      recorded("extend_on_resolve_r"),
      R"({"caller": "extract_validate:y", "base": "r", "base_function": "INPUT", "on_active": false})");
  // The base r is an INPUT, so its type is found directly and no fallback record may appear.
  EXPECT_EQ(recorded("extend_on_resolve_fallback_r"), "none");
}

// A field named in any case finds its field: a name that only starts like another is
// not taken for it, long names that differ only in their last letters are told apart, and
// a field name outside ASCII matches by its full upper-case form.
TEST_F(InferenceRows, FieldAccessByNameIgnoresCase) {
  // The field names are chosen in pairs that are easy to confuse: ab begins abc, and the two long
  // names differ in the last letter only. Each field has a type that tells it from its partner, so
  // a wrong match shows up as a wrong type.
  std::vector<Feature> list = {
      typed_input("ru",
                  "ROW<ab BIGINT, abc DOUBLE, straße VARCHAR, feature_or_field_a BIGINT, "
                  "feature_or_field_b DATE>")};
  // Positions are left empty, so the field can be found by its name alone.
  auto by_name = [](const char* name) {
    return std::vector<std::pair<std::string, ExprPtr>>{
        {"base", id("ru")},
        {"positions", empty()},
        {"fields", lumora::datamodel::Expression::LiteralField(name)},
        {"as_fields", empty()}};
  };
  // STRASSE matches straße because the upper-case form of ß is SS, which makes the two names
  // differ in length. A and FEATURE_OR_FIELD_ are only beginnings of existing names and must not
  // be found.
  run_cases(list, {
                      {"EXTRACT", by_name("AB"), "BIGINT"},
                      {"EXTRACT", by_name("Abc"), "DOUBLE"},
                      {"EXTRACT", by_name("STRASSE"), "VARCHAR"},
                      {"EXTRACT", by_name("A"), "FIELD-NOT-FOUND-FOR-EXTRACT-ONE"},
                      {"EXTRACT", by_name("FEATURE_OR_FIELD_B"), "DATE"},
                      {"EXTRACT", by_name("feature_OR_Field_a"), "BIGINT"},
                      {"EXTRACT", by_name("FEATURE_OR_FIELD_"), "FIELD-NOT-FOUND-FOR-EXTRACT-ONE"},
                  });
}

// Calls the rule itself instead of going through the driver, so that arbitrary types can be tried
// without building a source feature for each.
TEST_F(InferenceRows, ScdValueFieldOfAHistory) {
  // The feature has no parameters. It is there because the context needs a feature to refer to,
  // and its name appears in the messages.
  Feature x = feature("x", "SCD_AT_TIME");
  LocalFeatures lf = features({x});
  inf::InferenceContext ctx("x", "SCD_AT_TIME", lf.at("x"), lf, LanguageEnum::DUCKDB);
  // Turns both outcomes into text: the serialised type on success, or the code and message of a
  // refusal. If a type were accepted by mistake, the comparison would show which type came back.
  auto code_of = [&](const std::string& type) -> std::string {
    try {
      return inf::rules::_get_scd_type(T(type), ctx)->serialize(LanguageEnum::OMREL);
    } catch (const lumora::shared::UserException& e) {
      return e.code() + ": " + e.message();
    }
  };
  EXPECT_EQ(code_of("BIGINT"),
            "SCD-TYPE-EXPECTED: Expected an SCD type for feature x, got BIGINT.");
  // A time_create field does not make an array of rows a history; only an SCD type passes this
  // check. The bare SCD below does pass it, and is then refused for having no value field.
  EXPECT_EQ(code_of("ARRAY<ROW<time_create TIMESTAMP, price DOUBLE>>"),
            "SCD-TYPE-EXPECTED: Expected an SCD type for feature x, got "
            "ARRAY<ROW<time_create TIMESTAMP, price DOUBLE>>.");
  EXPECT_EQ(code_of("SCD"),
            "SCD-NO-FIELDS: The SCD base type SCD has no value fields (other than time_create, "
            "time_update, time_delete) for feature x.");
}

namespace {

// Makes a BIGINT input tagged with an entity. The tag is put into the type's options and the type
// is set on the feature directly, so no type text has to be parsed.
Feature entity_input(const std::string& name, const std::string& entity) {
  Feature f = feature(name, "INPUT");
  lumora::datamodel::ScalarTypeOptions options;
  options.entity = entity;
  f.feature_type = lumora::datamodel::make_scalar("BIGINT", options);
  return f;
}

// The base row, an outer input, and two inner inputs of two entity families.
std::vector<Feature> extend_on_inputs() {
  // The two bindings decide the roles. bind_p has no nested flag and makes pid an outer input;
  // bind_n is nested and makes item and cust inner ones. The part of the entity name before the
  // dot is the family, so shop.items and crm.customers count as two grains.
  return {typed_input("B", "ROW<f BIGINT>"),
          typed_input("pid", "BIGINT"),
          entity_input("item", "shop.items"),
          entity_input("cust", "crm.customers"),
          feature("bind_p", "BIND_VALUES", {{"nested", empty()}, {"features", array({id("pid")})}}),
          feature("bind_n", "BIND_VALUES",
                  {{"nested", lumora::datamodel::Expression::LiteralBoolean(true)},
                   {"features", array({id("item"), id("cust")})}})};
}

// The condition and the aggregate are passed as text, so the names used in them are known only
// after the formula text has been read. The aggregate becomes one new field, agg.
Feature extend_on(const std::string& condition, const std::string& with) {
  return feature("x", "EXTEND",
                 {{"base", id("B")},
                  {"on_condition", text(condition)},
                  {"on_fields", array({text(with)})},
                  {"as_fields", lumora::datamodel::Expression::LiteralFieldList({"agg"})}});
}

// The codes of the warnings the request recorded.
std::vector<std::string> warning_codes() {
  // Stays empty when the namespace or its warnings list is missing, so a request without warnings
  // compares equal to an empty list. Otherwise the codes keep the order in which they were
  // recorded.
  std::vector<std::string> out;
  const pycompat::Value data = lumora::shared::get_output_data();
  const pycompat::Value* ns = data.as_dict().find("default");
  const pycompat::Value* list = ns != nullptr ? ns->as_dict().find("warnings") : nullptr;
  if (list == nullptr) return out;
  for (const pycompat::Value& w : list->as_list()) {
    out.emplace_back(w.as_dict().find("code")->as_str());
  }
  return out;
}

}  // namespace

// Checks which sources the ON condition and the WITH aggregate draw on. No hook is installed, so
// NESTED-COMPILATION-NOT-AVAILABLE means here that the role checks let the call through.
TEST_F(InferenceRows, ExtendOnChecksReadTheRolesOfItsTexts) {
  // Installs the function that finds the identifiers in a formula text. It is set globally, not on
  // the feature list, and is removed again before the last part of the test.
  lumora::translator::set_formula_identifier_extractor(formula_words);
  lumora::shared::set_output_data_stack("default");
  struct OnCase {
    const char* condition;
    const char* with;
    const char* error;  // the code of the refusal
    // The complete list in order, so an unexpected extra warning fails the case too.
    std::vector<std::string> warnings;
  };
  // Traced by role: BASE.f and pid are outer, item and cust are inner. A condition of item = pid
  // touches both sides and draws no warning; item > 0 touches only the inner side and draws one.
  // The last condition uses both sides, but item and cust belong to different families, which is
  // refused.
  const OnCase cases[] = {
      // Only the base row anywhere: no inner source.
      {"BASE.f = pid", "COUNT(pid)", "EXTEND-ON-INNER-SOURCE-REQUIRED", {}},
      // The inner source only in WITH: allowed, with the outer-only warning.
      {"BASE.f = pid", "SUM(item)", "NESTED-COMPILATION-NOT-AVAILABLE", {"EXTEND-ON-OUTER-ONLY"}},
      {"item > 0", "SUM(item)", "NESTED-COMPILATION-NOT-AVAILABLE", {"EXTEND-ON-INNER-ONLY"}},
      {"item = pid", "SUM(item)", "NESTED-COMPILATION-NOT-AVAILABLE", {}},
      {"item = cust AND BASE.f = pid", "SUM(item)", "EXTEND-ON-INNER-GRAIN-COUNT", {}},
  };
  for (const OnCase& c : cases) {
    // Clears what the previous case recorded. Without this, its warnings would still be in the
    // list compared below.
    context_.output_data = pycompat::Value();
    std::vector<Feature> list = extend_on_inputs();
    list.push_back(extend_on(c.condition, c.with));
    LocalFeatures lf = features(std::move(list));
    const lumora::shared::UserException e = infer_error(lf, "x");
    EXPECT_EQ(e.code(), c.error) << c.condition;
    EXPECT_EQ(warning_codes(), c.warnings) << c.condition;
    // Only this refusal has its message checked, for the count and the names of the families. They
    // appear as crm, shop although the condition mentions the shop input first.
    if (e.code() == "EXTEND-ON-INNER-GRAIN-COUNT") {
      EXPECT_EQ(e.message(),
                "EXTEND() ON requires one logical inner grain; got 2 (crm, shop) when defining "
                "feature x. Aggregate each inner grain separately, then combine the results.");
    }
  }
  // Without the formula analysis the texts cannot be read: nothing is refused or warned.
  lumora::translator::set_formula_identifier_extractor(nullptr);
  // The output is cleared again, so that the empty warning list expected at the end speaks for
  // this last run alone.
  context_.output_data = pycompat::Value();
  std::vector<Feature> list = extend_on_inputs();
  // The same texts as in the first case, which was refused for lacking an inner source. Now the
  // call gets as far as the missing hook.
  list.push_back(extend_on("BASE.f = pid", "COUNT(pid)"));
  LocalFeatures lf = features(std::move(list));
  EXPECT_EQ(infer_error(lf, "x").code(), "NESTED-COMPILATION-NOT-AVAILABLE");
  EXPECT_EQ(warning_codes(), std::vector<std::string>{});
}

// A failed nested compilation is normally passed on as it is, but one caused by a non-boolean
// predicate is reported as an error of the ON condition.
TEST_F(InferenceRows, ExtendOnInnerFailureOfANonBooleanPredicate) {
  // Decided by the code of the inner failure the nested error carries as its cause, not by
  // the words of its message.
  struct FailCase {
    // The code and message of the inner error, followed by the code the outer inference should end
    // with.
    const char* cause;
    const char* message;
    const char* expected;
  };
  // In the first case the cause has the telling code, and the suffix _2 does not prevent the
  // match. In the second the same words stand only in the message, so the general failure must
  // come through unchanged.
  for (const FailCase& c :
       {FailCase{"AGGREGATE-WHERE-NOT-BOOLEAN_2", "where is VARCHAR", "EXTEND-ON-NOT-BOOLEAN"},
        FailCase{"OTHER-ERROR", "mentions AGGREGATE-WHERE-NOT-BOOLEAN",
                 "INTERNAL-NESTED-QUERY-FAILED"}}) {
    // Replaces the hook in each round. It captures the loop variable by reference, so it may be
    // called only while that round is running.
    inf::nested_compile_hook() = [&](const inf::NestedCompileRequest&, LocalFeatures&) -> TypePtr {
      try {
        // The inner error is really thrown and caught, because std::throw_with_nested attaches the
        // exception being handled at that moment. Called outside a handler, it would attach no
        // cause.
        throw lumora::shared::UserException(c.cause, c.message);
      } catch (const lumora::shared::UserException& cause) {
        // The outer message repeats the inner code and text, so the words appear in it in both
        // cases. Only the attached cause tells the two apart.
        std::throw_with_nested(lumora::shared::UserException(
            "INTERNAL-NESTED-QUERY-FAILED",
            std::string("Nested query failure in x: [") + c.cause + "] " + c.message));
      }
    };
    std::vector<Feature> list = extend_on_inputs();
    list.push_back(extend_on("pid", "SUM(item)"));
    LocalFeatures lf = features(std::move(list));
    EXPECT_EQ(infer_error(lf, "x").code(), c.expected) << c.cause;
  }
  // Removes the last hook, whose captured reference is no longer valid once the loop has ended.
  // The checks above do not stop the test when they fail, so a failed comparison still reaches
  // this line.
  inf::nested_compile_hook() = nullptr;
}
