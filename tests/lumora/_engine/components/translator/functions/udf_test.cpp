// UDF compilation: dialect words, body binding and its refusals, the template of a body,
// the tree builder in every dialect (run in DuckDB) and the record.
#include "support/udf_compiler.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/udf.hpp"

#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fns = lumora::translator::functions;
using catalogue_test::Query;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using pycompat::Value;

// A default-constructed value, with an empty code, stands for a call that raised nothing.
struct Raised {
  std::string code;
  std::string message;
  Value extensions;
};

// Runs fn and turns the LumoraError it throws into values, so that one test can compare code,
// message and extensions. An exception of another type is not caught here and fails the test that
// called it.
Raised raised(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const lumora::shared::LumoraError& e) {
    return {e.code(), e.message(), e.extensions()};
  }
  // The empty code matches no expected code, so a refusal that does not happen fails the
  // comparison instead of passing unnoticed.
  return {};
}

TEST(UdfDialects, OnlyTheFourBaseDialects) {
  // Blanks around the word and its letter case do not matter: " duckdb " and "DuckDB" give the
  // same dialect.
  EXPECT_EQ(dm::parse_udf_sql_dialect(" duckdb "), LanguageEnum::DUCKDB);
  EXPECT_EQ(dm::parse_udf_sql_dialect("DuckDB"), LanguageEnum::DUCKDB);
  EXPECT_EQ(dm::parse_udf_sql_dialect("datafusion"), LanguageEnum::DATAFUSION);
  for (const char* word : {"postgres", "sql", "snowflake", " nope "}) {
    const Raised r = raised([&] { dm::parse_udf_sql_dialect(word); });
    EXPECT_EQ(r.code, "UDF-UNKNOWN-DIALECT") << word;
    // The expected text quotes the word as it was given, so the blanks of " nope " must survive
    // into the message although accepted words are trimmed.
    EXPECT_EQ(r.message,
              "UDF implementations only accept SQL dialects DUCKDB, TRINO, BIGQUERY, or "
              "DATAFUSION; got " +
                  pycompat::repr_str(word) + ".");
  }
}

// The bound body, rendered in its dialect: parameters are placeholders, `param.field` a
// field access; nothing inside literals or quoted names is bound.
TEST(UdfBinding, BindsParametersInTheTree) {
  struct Case {
    const char* sql;
    LanguageEnum dialect;
    std::vector<std::string> params;
    const char* expected;
  };
  // Parameters match without regard to case or outer blanks: the declaration " x " binds the X of
  // "X + 1" and is written :X. A function name is not a column, so "abs(x)" with a parameter named
  // abs still calls ABS and binds only x.
  const std::vector<Case> cases = {
      {"x + 1", LanguageEnum::DUCKDB, {"x"}, ":X + 1"},
      {"X + 1", LanguageEnum::DUCKDB, {" x "}, ":X + 1"},
      {"r.Total * 2", LanguageEnum::DUCKDB, {"r"}, ":R.Total * 2"},
      {"r.\"Big Total\"", LanguageEnum::TRINO, {"r"}, ":R.\"Big Total\""},
      {"'x' || x -- x", LanguageEnum::DUCKDB, {"x"}, "'x' || :X"},
      {"list_transform(xs, x -> x + n)",
       LanguageEnum::DUCKDB,
       {"xs", "n"},
       "LIST_TRANSFORM(:XS, x -> x + :N)"},
      // A lambda variable shadows a parameter of the same name.
      {"list_transform(xs, n -> n + 1) || [n]",
       LanguageEnum::DUCKDB,
       {"xs", "n"},
       "LIST_TRANSFORM(:XS, n -> n + 1) || [:N]"},
      {"COALESCE(a, b)", LanguageEnum::BIGQUERY, {"a", "b"}, "COALESCE(:A, :B)"},
      {"abs(x)", LanguageEnum::DATAFUSION, {"x", "abs"}, "ABS(:X)"},
  };
  for (const Case& c : cases) {
    const sqltree::NodePtr bound =
        fns::parse_and_bind_udf_expression(c.sql, c.dialect, c.params, "F");
    // The tree is written in the dialect it was parsed from, so a difference from the expected
    // text comes from binding or from that dialect's own spelling, not from a translation between
    // dialects.
    EXPECT_EQ(bound->sql(lumora::sqlg::dialect_name(c.dialect)), c.expected) << c.sql;
    const auto placeholders = bound->find_all(sqltree::Kind::Placeholder);
    // Each body above uses at least one parameter. The node kind is checked as well as the text,
    // so a name must really have become a placeholder node.
    EXPECT_FALSE(placeholders.empty()) << c.sql;
  }
  // The field identifier keeps its case; the placeholder holds the normalised name.
  const auto dot = fns::parse_and_bind_udf_expression("r.Total", LanguageEnum::DUCKDB, {"r"}, "F");
  // "r.Total" parses as a qualified column; binding must turn it into a field access whose left
  // side is the placeholder R and whose right side is the name Total.
  ASSERT_TRUE(dot->is(sqltree::Kind::Dot));
  EXPECT_EQ(dot->this_()->text("this"), "R");
  EXPECT_EQ(dot->expression()->name(), "Total");
}

TEST(UdfBinding, RefusesBodiesThatAreNotScalarOverTheParameters) {
  struct Case {
    const char* sql;
    std::vector<std::string> params;
    const char* code;
    // When null, only the code is checked.
    const char* message;
  };
  // Names are compared whole, so x_1 is unknown although x is declared. Unknown names are listed
  // in sorted order, not in order of use: "b + A + x" reports "A, b" and leaves out the declared
  // x. The declared parameters are shown in their normalised form, (X).
  const std::vector<Case> cases = {
      {"  \n ",
       {"x"},
       "UDF-EMPTY-EXPRESSION",
       "UDF 'U' requires a non-empty SQL expression for dialect DUCKDB."},
      {"x IN (SELECT 1)",
       {"x"},
       "UDF-EXPRESSION-NOT-SCALAR",
       "UDF 'U' only accepts a scalar SQL expression for dialect DUCKDB; statements, subqueries, "
       "and table references are not supported."},
      {"SELECT x", {"x"}, "UDF-EXPRESSION-NOT-SCALAR", nullptr},
      {"VALUES (x)", {"x"}, "UDF-EXPRESSION-NOT-SCALAR", nullptr},
      {"x_1 + x",
       {"x"},
       "UDF-UNKNOWN-COLUMN",
       "UDF \"U\" SQL expression for dialect DUCKDB references column x_1 that is not declared "
       "parameters (X)."},
      {"t.x",
       {"x"},
       "UDF-UNKNOWN-COLUMN",
       "UDF \"U\" SQL expression for dialect DUCKDB references column t.x that is not declared "
       "parameters (X)."},
      {"b + A + x",
       {"x"},
       "UDF-UNKNOWN-COLUMN",
       "UDF \"U\" SQL expression for dialect DUCKDB references columns A, b that are not declared "
       "parameters (X)."},
      {"x + ?", {"x"}, "UDF-UNKNOWN-COLUMN", nullptr},
      // A quoted name is never bound to a parameter.
      {"\"x\" + 1",
       {"x"},
       "UDF-UNKNOWN-COLUMN",
       "UDF \"U\" SQL expression for dialect DUCKDB references column \"x\" that is not "
       "declared parameters (X)."},
      {"x +", {"x"}, "UDF-EXPRESSION-PARSE-ERROR", nullptr},
      {"'open", {"x"}, "UDF-EXPRESSION-PARSE-ERROR", nullptr},
  };
  for (const Case& c : cases) {
    // The dialect is fixed to DuckDB because the expected messages name it; the last argument is
    // the label that appears in them as 'U' or "U".
    const Raised r = raised(
        [&] { fns::parse_and_bind_udf_expression(c.sql, LanguageEnum::DUCKDB, c.params, "U"); });
    EXPECT_EQ(r.code, c.code) << c.sql;
    if (c.message) {
      EXPECT_EQ(r.message, c.message) << c.sql;
    }
    // This must stop the test on a mismatch, since the next line reads the extensions as a dict.
    ASSERT_TRUE(r.extensions.is_dict()) << c.sql;
    EXPECT_EQ(r.extensions.as_dict().at(Value("feature_label")), Value("UDF U"));
  }
  // Only the start of the message is fixed, as the parser's own words follow it. With position 0,
  // rfind can match only at the very beginning, so a result of 0 means the message has this
  // prefix.
  EXPECT_EQ(raised([] {
              fns::parse_and_bind_udf_expression("x +", LanguageEnum::DUCKDB, {"x"}, "U");
            }).message.rfind("UDF 'U' SQL expression for dialect DUCKDB failed to parse: ", 0),
            0u);
}

// The template of a body: the bound tree rendered, with the call's arguments in the slots.
// Text of the body is never template source.
TEST(UdfTemplate, SlotsOnlyWhereTheTreeBindsAParameter) {
  // These globals make a slot print its parameter's name in angle brackets: the slot for X renders
  // as <X>, which shows where each argument would land without needing a real call.
  const Value globals = lumora::testing::argument_marking_globals();
  struct Case {
    const char* sql;
    std::vector<std::string> params;
    const char* source;  // null: not checked
    const char* rendered;
  };
  // In "x + x_1 + X" both spellings of x become slots for X, while x_1 gets its own slot and is
  // not read as x followed by text. Each slot has parentheses of its own, and one outer pair
  // encloses the whole sum. The blanks around "  x * 2 " stay outside that outer pair.
  const std::vector<Case> cases = {
      // A body that is an operation is one operand of the expression the call stands in.
      {"x + x_1 + X",
       {"x", "x_1"},
       "{{ '((' }}{{ tplexpr(p('X')) }}{{ ') + (' }}{{ tplexpr(p('X_1')) }}{{ ') + (' }}{{ "
       "tplexpr(p('X')) }}{{ '))' }}",
       "((<X>) + (<X_1>) + (<X>))"},
      {"  x * 2 ", {"x"}, nullptr, "  ((<X>) * 2) "},
      {"-x", {"x"}, nullptr, "(-(<X>))"},
      {"'{{ x }}' || x", {"x"}, nullptr, "('{{ x }}' || (<X>))"},
      {"'{% if true %}x{% endif %}' || x",
       {"x"},
       nullptr,
       "('{% if true %}x{% endif %}' || (<X>))"},
      // A call, a field access or a bare parameter is one operand already.
      {"ABS(x)", {"x"}, nullptr, "ABS(<X>)"},
      {"x", {"x"}, nullptr, "<X>"},
      {"r.Total", {"r"}, nullptr, "<R>.Total"},
  };
  for (const Case& c : cases) {
    const sqltree::NodePtr bound =
        fns::parse_and_bind_udf_expression(c.sql, LanguageEnum::DUCKDB, c.params, "U");
    // The source text of the body is passed along with the bound tree, and its outer blanks
    // reappear in the template.
    const std::string source =
        fns::udf_template_from_bound_body(bound, LanguageEnum::DUCKDB, c.sql);
    if (c.source) {
      EXPECT_EQ(source, c.source);
    }
    // Rendering shows what checking the source alone could miss: if the literal '{% if true %}x{%
    // endif %}' were run as template code, it would come out as 'x'.
    EXPECT_EQ(lumora::shared::TemplateCompiled(source).render(globals), c.rendered) << c.sql;
  }
}

// A UDF declared in a request, called by a feature: the tree builder and the template of
// each dialect, and the DuckDB SQL run.
class UdfCalls : public ::testing::Test {
 protected:
  // The declaration is untidy on purpose for the tests that use it: blanks in a parameter name, in
  // a type and in bodies, and dialect words in mixed case. The four bodies differ, so the SQL a
  // test gets back tells which dialect's body was used.
  void SetUp() override {
    scope_.registry()->add_function_from_udf_definition(
        "Scale", {"v", " factor "},
        {{"BIGINT", "BIGINT", "BIGINT"}, {" double ", "DOUBLE", "DOUBLE"}},
        {{"duckdb", " v * factor + v "},
         {"TRINO", "v * factor"},
         {"BigQuery", "'v' || CAST(v AS STRING)"},
         {"datafusion", "factor"}});
  }
  // One call of Scale as feature F over two BIGINT columns. The arguments are keyed by the
  // normalised parameter names, V and FACTOR, not by the declared " factor ". The ENTITY feature E
  // is there for the test that passes an argument no dialect can write.
  static Query query(dm::ExprPtr v, dm::ExprPtr factor) {
    const dm::TypePtr bigint = dm::make_scalar("BIGINT");
    return Query({{"c1", bigint}, {"c2", bigint}},
                 {{"E", "ENTITY", {}, dm::make_scalar("ENTITY")},
                  {"F", "Scale", {{"V", std::move(v)}, {"FACTOR", std::move(factor)}}, bigint}});
  }
  // GoogleTest builds a new fixture for each test, so functions registered through this scope
  // start afresh in each one.
  dm::LocalFunctionRegistryScope scope_;
};

TEST_F(UdfCalls, ArgumentsReplaceThePlaceholdersInEveryDialect) {
  const Query q = query(dm::Expression::Identifier("c1"), dm::Expression::LiteralBigint(3));
  struct Case {
    LanguageEnum language;
    const char* tree;
    const char* templ;
  };
  // The tree writes only the parentheses that precedence needs, whereas the template puts them
  // around every operand and around the whole operation. The DuckDB template also keeps the body's
  // outer blanks, so its expected text begins and ends with one.
  const std::vector<Case> cases = {
      {LanguageEnum::DUCKDB, "\"c1\" * 3 + \"c1\"", " ((\"c1\") * (3) + (\"c1\")) "},
      {LanguageEnum::TRINO, "\"c1\" * 3", "((\"c1\") * (3))"},
      {LanguageEnum::BIGQUERY, "'v' || CAST(`c1` AS STRING)", "('v' || CAST(`c1` AS STRING))"},
      // A bare parameter reference is the argument itself.
      {LanguageEnum::DATAFUSION, "3", "3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q.tree_sql("F", c.language), c.tree) << lumora::shared::enum_name(c.language);
    EXPECT_EQ(q.template_sql("F", c.language), c.templ) << lumora::shared::enum_name(c.language);
  }
  // With c1 = 5 and the factor 3, v * factor + v is 5 * 3 + 5 = 20. The second value fills c2,
  // which the call does not read.
  EXPECT_EQ(catalogue_test::run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB), {"5", "0"}), "20");
  EXPECT_EQ(catalogue_test::run_duckdb(q.template_sql("F", LanguageEnum::DUCKDB), {"5", "0"}),
            "20");
}

// An argument never merges with the operators of the body around it: a nested call's
// sum stays a sum, and a negative literal under a minus stays a number (not a comment).
TEST_F(UdfCalls, ArgumentsKeepTheirGrouping) {
  for (const auto& [name, params, body] :
       std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"Plus", {"a", "b"}, "a + b"},
           {"Twice", {"x"}, "x * 2"},
           {"Minus", {"x"}, "-x"},
           {"Field", {"r"}, "r.Total + 1"}}) {
    // A signature is the parameter types followed by the return type, hence the extra entry: Plus,
    // with two parameters, needs three types.
    std::vector<std::string> types(params.size() + 1, "BIGINT");
    scope_.registry()->add_function_from_udf_definition(name, params, {types}, {{"duckdb", body}});
  }
  const dm::TypePtr bigint = dm::make_scalar("BIGINT");
  // T takes the result of P as its argument, so a call is nested within a call: with c1 = 1 and c2
  // = 2 it must give (1 + 2) * 2 = 6, where lost grouping would give 1 + 2 * 2 = 5. M must give
  // -(-5) = 5, since "--5" would start a comment. R reads 7 from the row and adds 1.
  const Query q(
      {{"c1", bigint}, {"c2", bigint}, {"c3", dm::make_row({{"Total", bigint}})}},
      {{"P",
        "Plus",
        {{"A", dm::Expression::Identifier("c1")}, {"B", dm::Expression::Identifier("c2")}},
        bigint},
       {"T", "Twice", {{"X", dm::Expression::Identifier("P")}}, bigint},
       {"M", "Minus", {{"X", dm::Expression::LiteralBigint(-5)}}, bigint},
       {"R", "Field", {{"R", dm::Expression::Identifier("c3")}}, bigint}});
  for (const auto& [feature, expected] :
       std::vector<std::pair<std::string, std::string>>{{"T", "6"}, {"M", "5"}, {"R", "8"}}) {
    // One value for each of the columns c1, c2 and c3, in that order, written as DuckDB text.
    const std::vector<std::string> row = {"1", "2", "{'Total': 7}"};
    EXPECT_EQ(catalogue_test::run_duckdb(q.tree_sql(feature, LanguageEnum::DUCKDB), row), expected)
        << q.tree_sql(feature, LanguageEnum::DUCKDB);
    // The template road builds its text separately from the tree, so its grouping has to be proved
    // by running it too.
    EXPECT_EQ(catalogue_test::run_duckdb(q.template_sql(feature, LanguageEnum::DUCKDB), row),
              expected)
        << q.template_sql(feature, LanguageEnum::DUCKDB);
  }
}

// Edits one built tree and then builds the same call again. If the builder handed out the stored
// body or shared argument nodes, the edit would show up in the second result.
TEST_F(UdfCalls, EachCallGetsItsOwnTree) {
  const Query q = query(dm::Expression::Identifier("c1"), dm::Expression::LiteralBigint(3));
  const sqltree::NodePtr first = q.tree("F", LanguageEnum::DUCKDB);
  for (const sqltree::NodePtr& column : first->find_all(sqltree::Kind::Column))
    column->replace(sqltree::number_literal(0));
  // Both uses of v were replaced, so the argument stands in the tree as two separate nodes, one
  // per placeholder.
  EXPECT_EQ(first->sql("duckdb"), "0 * 3 + 0");
  EXPECT_EQ(q.tree_sql("F", LanguageEnum::DUCKDB), "\"c1\" * 3 + \"c1\"");
}

TEST_F(UdfCalls, RefusalsOfACall) {
  // A dialect without a body.
  const dm::FunctionConfigPtr only_two = [] {
    // The record is compiled in a throwaway registry and outlives it through the shared pointer;
    // it is then added to the scope's registry as a ready-made record.
    dm::FunctionRegistry r;
    r.add_function_from_udf_definition("Two", {"x"}, {{"BIGINT", "BIGINT"}},
                                       {{"duckdb", "x"}, {"bigquery", "x"}});
    return r.get_function("Two");
  }();
  scope_.registry()->add_function("Two", only_two);
  const Query two(
      {{"c1", dm::make_scalar("BIGINT")}},
      {{"F", "Two", {{"X", dm::Expression::Identifier("c1")}}, dm::make_scalar("BIGINT")}});
  const Raised dialect = raised([&] { two.tree("F", LanguageEnum::TRINO); });
  EXPECT_EQ(dialect.code, "UDF-NOT-SUPPORTED-DIALECT");
  // The dialects that do have a body are listed alphabetically, although DuckDB was declared
  // first.
  EXPECT_EQ(
      dialect.message,
      "UDF \"Two\" has no IMPLEMENTED AS TRINO SQL (...) body (implemented: BIGQUERY, DUCKDB) "
      "when defining feature F. Add IMPLEMENTED AS TRINO SQL (...) for this backend.");
  EXPECT_EQ(dialect.extensions.as_dict().at(Value("feature_name")), Value("F"));
  // A body the parser could not have made: a placeholder that names no parameter.
  const dm::SqlglotBuilder builder = fns::make_udf_sqlglot_builder(
      {"x"},
      {{LanguageEnum::DUCKDB,
        sqltree::binary(sqltree::Kind::Add, sqltree::placeholder("X"), sqltree::placeholder("Y"))}},
      "Odd");
  // Registering a hand-made record goes round the binding step, which would have refused Y as an
  // unknown column. The builder's own check is thus reached: X is matched by c1, and Y has no
  // argument.
  scope_.registry()->add_function(
      "Odd",
      std::make_shared<dm::FunctionConfig>(dm::FunctionConfig{
          .name = "Odd", .positions = std::vector<std::string>{"X"}, .sqlglot_builder = builder}));
  const Query odd(
      {{"c1", dm::make_scalar("BIGINT")}},
      {{"F", "Odd", {{"X", dm::Expression::Identifier("c1")}}, dm::make_scalar("BIGINT")}});
  const Raised missing = raised([&] { odd.tree("F", LanguageEnum::DUCKDB); });
  EXPECT_EQ(missing.code, "UDF-PLACEHOLDER-MISSING-ARGUMENT");
  EXPECT_EQ(missing.message,
            "UDF 'Odd' placeholder 'Y' has no matching argument when defining 'F'.");
  // Every parameter is lowered, used or not: the DataFusion body uses only FACTOR, and an
  // argument for V that cannot be lowered (an ENTITY, which no dialect writes) still fails.
  const Query unused = query(dm::Expression::Identifier("E"), dm::Expression::LiteralBigint(3));
  EXPECT_EQ(raised([&] { unused.tree("F", LanguageEnum::DATAFUSION); }).code,
            "ENTITY-NOT-SUPPORTED-DIALECT");
}

TEST(UdfRecord, FromTheDeclaration) {
  // The types and parameter names carry stray blanks, and the first signature is declared twice,
  // once as "bigint ". Types are normalised before they are compared, so the two count as one and
  // two signatures remain.
  const dm::FunctionConfig fn = fns::build_udf_function_config("My_Udf", {"a", " b"},
                                                               {{"bigint ", "BIGINT", "BIGINT"},
                                                                {"BIGINT", "BIGINT", "BIGINT"},
                                                                {"DOUBLE", "DOUBLE", "DOUBLE"}},
                                                               {{LanguageEnum::DUCKDB, "a + b"}});
  // The function's name keeps its case, while the parameter names are trimmed and put in upper
  // case.
  EXPECT_EQ(fn.name, "My_Udf");
  EXPECT_EQ(fn.category, lumora::shared::FunctionCategoryEnum::UDF);
  EXPECT_EQ(*fn.positions, (std::vector<std::string>{"A", "B"}));
  // One evaluation kind per parameter; the return type has none.
  EXPECT_EQ(fn.evaluation_kind->size(), 2u);
  EXPECT_EQ(fn.inference_mode, lumora::shared::InferenceModeEnum::STATIC);
  ASSERT_EQ(fn.signatures.size(), 2u);  // the repeated one keeps its first place
  EXPECT_EQ(fn.signatures[0].first,
            (dm::SignatureKey{DataTypeEnum::BIGINT, DataTypeEnum::BIGINT, DataTypeEnum::BIGINT}));
  EXPECT_EQ(fn.signatures[1].first,
            (dm::SignatureKey{DataTypeEnum::DOUBLE, DataTypeEnum::DOUBLE, DataTypeEnum::DOUBLE}));
  // A template exists only for a dialect with a body, whereas the record holds a single tree
  // builder for all of them.
  EXPECT_TRUE(fn.templates.contains(LanguageEnum::DUCKDB));
  EXPECT_FALSE(fn.templates.contains(LanguageEnum::TRINO));
  EXPECT_TRUE(fn.sqlglot_builder);
  // Arity counts the parameter types and the return type.
  const Raised arity = raised([] {
    fns::build_udf_function_config("U", {"a", "b"}, {{"BIGINT", "BIGINT"}},
                                   {{LanguageEnum::DUCKDB, "a"}});
  });
  EXPECT_EQ(arity.code, "UDF-SIGNATURE-ARITY");
  EXPECT_EQ(
      arity.message,
      "UDF 'U' SIGNATURE must declare 2 parameter type(s) and one return type; got 2 type(s).");
}

// The registry compiles declarations only through the installed compiler.
TEST(UdfRecord, RegistryNeedsTheCompiler) {
  // The hook is shared by the whole process, so the compiler is set aside here and has to be put
  // back, or later tests that declare a UDF would fail.
  dm::UdfConfigBuilder installed = std::move(dm::udf_config_builder_hook());
  // Moving from the hook does not guarantee that it is left empty, so it is cleared explicitly.
  dm::udf_config_builder_hook() = nullptr;
  dm::FunctionRegistry r;
  const Raised missing = raised([&] {
    r.add_function_from_udf_definition("U", {"x"}, {{"BIGINT", "BIGINT"}}, {{"duckdb", "x"}});
  });
  // Restored before the checks, so that their outcome has no bearing on the tests that follow.
  dm::udf_config_builder_hook() = std::move(installed);
  EXPECT_EQ(missing.code, "UDF-COMPILER-NOT-INSTALLED");
  // A refused declaration must leave no half-made entry behind in the registry.
  EXPECT_FALSE(r.is_registered("U"));
}

}  // namespace
