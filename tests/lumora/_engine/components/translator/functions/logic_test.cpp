// AND, OR and NOT: the parenthesising of the tree builders, their SQL in every dialect on
// both emitters, three-valued logic run in DuckDB, and the records.
#include "lumora/_engine/components/translator/catalogue/sql/logic.hpp"

#include <gtest/gtest.h>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fns = lumora::translator::functions;
using catalogue_test::Call;
using catalogue_test::Query;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using sqltree::Kind;

// Names a column or an earlier call alike: "c1" is read from the input, while "G" stands for the
// expression of the call named G.
dm::ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }
dm::TypePtr boolean() { return dm::make_scalar("BOOLEAN"); }
// The operands go in as expr1 and expr2 in the order given, and both they and the result are
// BOOLEAN, so one call's name can serve as an operand of the next.
Call binary(const char* name, const char* function, const char* a, const char* b) {
  return {name, function, {{"expr1", id(a)}, {"expr2", id(b)}}, boolean()};
}
Call unary(const char* name, const char* function, const char* a) {
  return {name, function, {{"expr1", id(a)}}, boolean()};
}

// All three columns are declared even when the calls read fewer, so a row run against such a query
// needs a value for c1, c2 and c3.
Query over_columns(std::vector<Call> calls) {
  return Query({{"c1", boolean()}, {"c2", boolean()}, {"c3", boolean()}}, std::move(calls));
}

// Operand connectives are grouped once; NOT never wraps its own result.
TEST(Logical, TreeBuildersWriteTheGroupingOut) {
  struct Case {
    // The loop asks for feature F by name, so the rendered call must be named F. An earlier call G
    // is written inline where F refers to it: G = c1 OR c2 and F = G AND c3 give (("c1" OR "c2")
    // AND "c3").
    std::vector<Call> calls;  // the last one is rendered
    LanguageEnum language;
    const char* expected;
  };
  // Only the EQUALS query after the loop uses this type, as the logical cases read BOOLEAN
  // columns.
  const dm::TypePtr bigint = dm::make_scalar("BIGINT");
  const std::vector<Case> cases = {
      {{binary("F", "AND", "c1", "c2")}, LanguageEnum::DUCKDB, "(\"c1\" AND \"c2\")"},
      {{binary("G", "OR", "c1", "c2"), binary("F", "AND", "G", "c3")},
       LanguageEnum::DUCKDB,
       "((\"c1\" OR \"c2\") AND \"c3\")"},
      {{binary("G", "AND", "c1", "c2"), binary("F", "OR", "G", "c3")},
       LanguageEnum::DUCKDB,
       "((\"c1\" AND \"c2\") OR \"c3\")"},
      {{binary("G", "OR", "c1", "c2"), unary("F", "NOT", "G")},
       LanguageEnum::DUCKDB,
       "NOT (\"c1\" OR \"c2\")"},
      {{unary("G", "NOT", "c1"), unary("F", "NOT", "G")}, LanguageEnum::DUCKDB, "NOT NOT \"c1\""},
      {{unary("G", "NOT", "c1"), binary("F", "AND", "G", "c2")},
       LanguageEnum::DUCKDB,
       "(NOT \"c1\" AND \"c2\")"},
      {{binary("G", "OR", "c1", "c2"), binary("F", "AND", "G", "c3")},
       LanguageEnum::TRINO,
       "((\"c1\" OR \"c2\") AND \"c3\")"},
      {{binary("G", "AND", "c1", "c2"), binary("F", "OR", "G", "c3")},
       LanguageEnum::BIGQUERY,
       "((`c1` AND `c2`) OR `c3`)"},
      {{binary("G", "OR", "c1", "c2"), unary("F", "NOT", "G")},
       LanguageEnum::DATAFUSION,
       "NOT (\"c1\" OR \"c2\")"},
  };
  for (const Case& c : cases) {
    const Query q = over_columns(c.calls);
    EXPECT_EQ(q.tree_sql("F", c.language), c.expected)
        << lumora::shared::enum_name(c.language) << " " << c.expected;
  }
  // A comparison under NOT is not parenthesised by the NOT builder.
  const Query eq({{"c1", bigint}, {"c2", bigint}},
                 {{"G",
                   "EQUALS",
                   {{"expr1", id("c1")}, {"expr2", id("c2")}, {"digits", dm::Expression::Empty()}},
                   boolean()},
                  unary("F", "NOT", "G")});
  // The node kinds are compared here, not the text: EQ must sit directly below Not, and a
  // parenthesis added by the NOT builder would appear between them as a Paren node.
  const sqltree::NodePtr node = eq.tree("F", LanguageEnum::DUCKDB);
  ASSERT_TRUE(node->is(Kind::Not));
  EXPECT_TRUE(node->this_()->is(Kind::EQ));
}

// Predicates joined by the query assembly: only a bare OR operand is wrapped, and the
// result always is.
TEST(Logical, CombineAndPredicates) {
  auto c = [](const char* name) { return sqltree::column(name); };
  // Every use below takes a copy, so no tree in this test holds this node itself.
  const sqltree::NodePtr bare_or = sqltree::binary(Kind::Or, c("x"), c("y"));
  struct Case {
    sqltree::NodePtr left, right;
    const char* expected;
  };
  // The fourth case feeds one result back in: (p1 AND p2) arrives already parenthesised and gains
  // no second pair. In the last case a bare AND operand stays unwrapped, which gives z AND x AND y
  // without changing the meaning.
  const std::vector<Case> cases = {
      {sqltree::eq(c("a"), sqltree::number_literal(1)),
       sqltree::eq(c("b"), sqltree::number_literal(2)), "(a = 1 AND b = 2)"},
      {bare_or->copy(), c("z"), "((x OR y) AND z)"},
      {sqltree::paren(bare_or->copy()), c("z"), "((x OR y) AND z)"},
      {fns::sqlg_combine_and_predicates(c("p1"), c("p2")), c("p3"), "((p1 AND p2) AND p3)"},
      {c("z"), sqltree::binary(Kind::And, c("x"), c("y")), "(z AND x AND y)"},
  };
  for (const Case& k : cases) {
    const sqltree::NodePtr node = fns::sqlg_combine_and_predicates(k.left, k.right);
    // These two assertions end the test on a wrong shape, before the steps down the tree rely on
    // it. The outer parenthesis lets the result stand beside an OR without regrouping.
    ASSERT_TRUE(node->is(Kind::Paren));
    ASSERT_TRUE(node->this_()->is(Kind::And));
    EXPECT_EQ(node->sql("duckdb"), k.expected);
  }
  // An operand that is already a parenthesis is kept as it is.
  const sqltree::NodePtr wrapped = sqltree::paren(bare_or->copy());
  // The path down is the outer Paren, the And, its left operand Paren, then Or. A second wrapping
  // would put another Paren where Or is expected.
  const sqltree::NodePtr node = fns::sqlg_combine_and_predicates(wrapped, c("z"));
  EXPECT_TRUE(node->this_()->this_()->is(Kind::Paren));
  EXPECT_TRUE(node->this_()->this_()->this_()->is(Kind::Or));
}

// Unlike the tree builders, the NOT template puts parentheses around its own result: NOT over a
// column is (NOT "c1") here, where the tree gives NOT "c1".
TEST(Logical, TemplatesParenthesiseEveryLevel) {
  struct Case {
    std::vector<Call> calls;
    LanguageEnum language;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{binary("F", "AND", "c1", "c2")}, LanguageEnum::DUCKDB, "(\"c1\" AND \"c2\")"},
      {{unary("F", "NOT", "c1")}, LanguageEnum::TRINO, "(NOT \"c1\")"},
      {{binary("G", "OR", "c1", "c2"), binary("F", "AND", "G", "c3")},
       LanguageEnum::BIGQUERY,
       "((`c1` OR `c2`) AND `c3`)"},
      {{binary("G", "AND", "c1", "c2"), unary("F", "NOT", "G")},
       LanguageEnum::DATAFUSION,
       "(NOT (\"c1\" AND \"c2\"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(over_columns(c.calls).template_sql("F", c.language), c.expected) << c.expected;
  }
}

// Three-valued logic on both emitters, run in DuckDB over every pair of TRUE, FALSE, NULL.
TEST(Logical, ThreeValuedLogicRunsInDuckDb) {
  // NULL carries a cast so that the operand has type BOOLEAN even when both inputs are NULL.
  const std::vector<std::string> values = {"TRUE", "FALSE", "NULL::BOOLEAN"};
  // Truth values are coded 1 for TRUE, 0 for FALSE and -1 for NULL; the expected results below use
  // the same code.
  auto truth = [](const std::string& v) { return v == "TRUE" ? 1 : v == "FALSE" ? 0 : -1; };
  // Lower case matches DuckDB's text for a BOOLEAN, whereas the inputs above are SQL literals in
  // upper case.
  auto text = [](int t) { return std::string(t == 1 ? "true" : t == 0 ? "false" : "NULL"); };
  const Query q = over_columns(
      {binary("A", "AND", "c1", "c2"), binary("O", "OR", "c1", "c2"), unary("N", "NOT", "c1")});
  for (const std::string& a : values) {
    for (const std::string& b : values) {
      const int x = truth(a), y = truth(b);
      // One FALSE decides AND even beside a NULL: x = 0, y = -1 gives 0, but x = 1, y = -1 stays
      // -1.
      const int and_ = (x == 0 || y == 0) ? 0 : (x == 1 && y == 1) ? 1 : -1;
      // The mirror image of AND: one TRUE decides OR, so x = 1, y = -1 gives 1 and x = 0, y = -1
      // gives -1.
      const int or_ = (x == 1 || y == 1) ? 1 : (x == 0 && y == 0) ? 0 : -1;
      // 1 - x swaps 1 and 0; NULL is taken out first because it must map to itself.
      const int not_ = x == -1 ? -1 : 1 - x;
      for (const auto& [name, expected] :
           std::vector<std::pair<std::string, int>>{{"A", and_}, {"O", or_}, {"N", not_}}) {
        // The third value only fills column c3, which none of the three calls reads.
        const std::vector<std::string> row = {a, b, "TRUE"};
        EXPECT_EQ(catalogue_test::run_duckdb(q.tree_sql(name, LanguageEnum::DUCKDB), row),
                  text(expected))
            << name << "(" << a << ", " << b << ") tree";
        EXPECT_EQ(catalogue_test::run_duckdb(q.template_sql(name, LanguageEnum::DUCKDB), row),
                  text(expected))
            << name << "(" << a << ", " << b << ") template";
      }
    }
  }
}

TEST(Logical, RecordsLinkOperatorsAndFunctions) {
  auto registry = dm::get_function_registry();
  const auto operators = registry->operators();
  struct Case {
    const char* function;
    std::size_t arity;
    int order;
    std::size_t function_examples, operator_examples;
  };
  // The example counts and display orders are exact, so adding an example to one of these records
  // or reordering it means changing this table too.
  for (const Case& c :
       std::vector<Case>{{"AND", 2, 100, 5, 4}, {"OR", 2, 200, 5, 5}, {"NOT", 1, 300, 4, 4}}) {
    const auto fn = registry->get_function(c.function);
    ASSERT_TRUE(fn) << c.function;
    EXPECT_TRUE(fn->has_operator_form);
    EXPECT_EQ(fn->category, lumora::shared::FunctionCategoryEnum::LOGICAL);
    EXPECT_EQ(fn->inference_mode, lumora::shared::InferenceModeEnum::STATIC);
    // The size is asserted first because the next line indexes the only signature.
    ASSERT_EQ(fn->signatures.size(), 1u);
    EXPECT_EQ(fn->signatures[0].first, dm::SignatureKey(c.arity + 1, DataTypeEnum::BOOLEAN));
    EXPECT_EQ(fn->positions->size(), c.arity);
    EXPECT_EQ(fn->doc->display_order, c.order);
    EXPECT_TRUE(fn->doc->has_tag(dm::Tag::SKIP_HOMEPAGE));
    EXPECT_EQ(fn->examples.size(), c.function_examples);
    // The operator record is found under the function's name plus a suffix, AND_OP for AND, and
    // must link back to that one function.
    const auto* op = operators->find(std::string(c.function) + "_OP");
    ASSERT_TRUE(op) << c.function;
    EXPECT_EQ((*op)->linked_functions, std::vector<std::string>{c.function});
    EXPECT_EQ((*op)->doc->display_order, c.order);
    EXPECT_EQ((*op)->examples.size(), c.operator_examples);
  }
  // A NULL result is stored as the text NULL of type BOOLEAN.
  const auto& last = std::get<dm::Example>(registry->get_function("OR")->examples.back());
  // This pins the last example of OR, so a new one appended after it fails here as well as in the
  // count above. FALSE does not decide OR, which leaves the result NULL.
  EXPECT_EQ(last.call, "OR(FALSE, NULL::BOOLEAN)");
  EXPECT_EQ(last.out, (dm::ExampleOut{"NULL", DataTypeEnum::BOOLEAN, std::nullopt}));
}

}  // namespace
