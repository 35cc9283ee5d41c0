// The ordering comparisons of the catalogue: records, templates rendered on literal
// arguments and run in DuckDB, and the Trino and BigQuery spellings.
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "functions/catalogue_fixture.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/ops.hpp"
#include "sqltree/builders.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fns = lumora::translator::functions;
using dm::ExprPtr;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using pycompat::Value;

// Operands built here also serve as `digits`, so one helper covers both the compared integers and
// the rounding argument. Two BIGINT operands without digits stay on the plain path: 1 and 2 render
// as (1 < 2), with no CASE around them.
ExprPtr bigint(long long v) { return dm::Expression::LiteralBigint(v); }
// The DOUBLE type is what selects the staged float comparison: one such operand is enough, as
// dbl(1.5) against bigint(2) renders the full CASE. The value may be NaN or infinite, which the
// cases below rely on.
ExprPtr dbl(double v) { return dm::Expression::Literal(Value(v), DataTypeEnum::DOUBLE); }
ExprPtr text(std::string v) { return dm::Expression::LiteralVarchar(std::move(v)); }
// The value stays a string and only the type marks it as a date, so the text must already be in a
// form the target accepts, such as 2024-01-01.
ExprPtr date(std::string v) {
  return dm::Expression::Literal(Value(std::move(v)), DataTypeEnum::DATE);
}
// A BIGINT NULL as the literal tokens spell it.
ExprPtr null_bigint() { return dm::Expression::Literal(Value("NULL"), DataTypeEnum::BIGINT); }

// The DuckDB SQL of a call whose arguments may name the columns c1, c2, c3 of a row source.
// The identifiers among the parameters, and `columns` (the identifiers an array parameter
// holds), are input features of their types, as the operands of a request are.
std::string render_call(const std::string& function,
                        std::vector<std::pair<std::string, ExprPtr>> params,
                        const std::vector<ExprPtr>& columns = {}) {
  // Collects the features of one request: first an INPUT feature for each column the call names,
  // then the feature F that the call defines.
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  // Only parameters that are themselves identifiers are found by the loop below. Identifiers
  // nested in an array parameter are not looked for, so the caller has to hand them in through
  // `columns`.
  std::vector<ExprPtr> identifiers = columns;
  for (const auto& [name, expr] : params) {
    if (expr->is_identifier()) identifiers.push_back(expr);
  }
  // One feature is added per identifier, with no check for repeats, so callers name each column
  // once per call. The type is taken from the identifier, which means the identifiers must be
  // built with a type.
  for (const ExprPtr& expr : identifiers) {
    const std::string column(expr->get_value().as_str());
    all.emplace_back(column, translator_test::feature(column, "INPUT", {}, expr->get_type()));
  }
  // The parameters are moved into F here, so this has to follow the loop that reads them;
  // `identifiers` holds its own pointers and is not affected. The result type is declared BOOLEAN
  // whatever the function, GREATEST_FN and LEAST_FN included.
  all.emplace_back(
      "F", translator_test::feature("F", function, std::move(params), dm::make_scalar("BOOLEAN")));
  dm::LocalFeatures lf(std::move(all));
  lf.set_compilation_target(LanguageEnum::DUCKDB);
  // The columns live on a later layer, so the call names them.
  const auto t = lumora::translator::tplexpr_factory(
      lf, LanguageEnum::DUCKDB, std::nullopt,
      std::map<std::string, std::int64_t>{{"c1", 1}, {"c2", 1}, {"c3", 1}},
      [](std::string_view name) -> lumora::translator::FunctionTemplate {
        // Templates are looked up by name on demand, so the function under test is found in the
        // same registry as the rest of the catalogue and not passed in by the test.
        return lumora::registry::get_function_template(name, LanguageEnum::DUCKDB);
      });
  // Rendering starts from the name F, not from the call itself, so the template expression has to
  // resolve F to its definition and expand the function there.
  return t(*dm::Expression::Identifier("F"));
}

// The SQL of FUNCTION(a, b[, digits]) in a language, through the catalogue's template.
std::string render(const std::string& function, ExprPtr a, ExprPtr b, ExprPtr digits,
                   LanguageEnum language) {
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  // A null `digits` means that the argument was left out. It is replaced by an Empty expression,
  // so the feature has all three parameters in either case and the template can test for
  // emptiness.
  all.emplace_back("F",
                   translator_test::feature("F", function,
                                            {{"expr1", std::move(a)},
                                             {"expr2", std::move(b)},
                                             {"digits", digits ? digits : dm::Expression::Empty()}},
                                            lumora::datamodel::make_scalar("BOOLEAN")));
  dm::LocalFeatures lf(std::move(all));
  lf.set_compilation_target(language);
  // The language is captured by value and used both here and as the compilation target, so the
  // template that is fetched and the SQL that is written agree on the dialect.
  const auto getter = [language](std::string_view name) -> lumora::translator::FunctionTemplate {
    return lumora::registry::get_function_template(name, language);
  };
  // No layer map is given, unlike in render_call: the operands are literals, so the call names no
  // column that would need a layer.
  const auto t =
      lumora::translator::tplexpr_factory(lf, language, std::nullopt, std::nullopt, getter);
  return t(*dm::Expression::Identifier("F"));
}

// Evaluates one constant SQL expression and returns its text. The brackets make the cast cover the
// whole expression: in 1 < 2::VARCHAR only the 2 would be cast. Booleans come back as "true" or
// "false", and SQL NULL as "NULL", so a string holding the word NULL could not be told apart from
// it.
std::string run_duckdb(const std::string& sql) {
  // The database is opened on the first call and kept for the later ones, which is enough because
  // the queries here create nothing.
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  const auto result = db.query("SELECT (" + sql + ")::VARCHAR");
  // The checked at() calls throw on an empty result, so a query without rows ends the test with an
  // exception instead of reading out of range.
  const Value& v = result.rows.at(0).at(0);
  return v.is_none() ? std::string("NULL") : std::string(v.as_str());
}

// Checks the metadata of the four ordering functions together with that of their operator records,
// which are tied to them by name and by link.
TEST(ComparisonOrdering, RecordsAreRegistered) {
  auto registry = dm::get_function_registry();
  struct Case {
    const char* name;
    int order;
  };
  // The display orders rise in steps of 100 and are checked against both the function record and
  // its operator record, so a change to one of them has to be made in both records and here.
  for (const Case& c : std::vector<Case>{{"LESS_THAN", 100},
                                         {"LESS_THAN_OR_EQUALS", 200},
                                         {"GREATER_THAN", 300},
                                         {"GREATER_THAN_OR_EQUALS", 400}}) {
    const auto fn = registry->get_function(c.name);
    // ASSERT and not EXPECT, because the next lines go through the pointer; a missing record has
    // to end the test here.
    ASSERT_TRUE(fn) << c.name;
    EXPECT_TRUE(fn->has_operator_form);
    EXPECT_EQ(fn->category, lumora::shared::FunctionCategoryEnum::COMPARISON_ORDERING);
    // The order matters as well as the names: these are the positions of the arguments, so
    // `digits` has to stay last, after the two operands.
    EXPECT_EQ(*fn->positions, (std::vector<std::string>{"expr1", "expr2", "digits"}));
    EXPECT_EQ(fn->doc->display_order, c.order);
    // Function notes end with the shared float passage; operator notes frame it in line feeds.
    const std::string& notes = fn->doc->notes.at(0);
    EXPECT_TRUE(notes.ends_with("`.N` rounding is not applied on that path")) << notes;
    const auto ops = registry->operators();
    // The operator record is found under the function's name plus a suffix, so LESS_THAN leads to
    // LESS_THAN_OP, and its linked functions must hold exactly that one name.
    const auto* op = ops->find(std::string(c.name) + "_OP");
    ASSERT_TRUE(op) << c.name;
    EXPECT_EQ((*op)->linked_functions, std::vector<std::string>{c.name});
    EXPECT_EQ((*op)->doc->display_order, c.order);
    EXPECT_EQ((*op)->doc->notes.at(0).front(), '\n');
    EXPECT_EQ((*op)->doc->notes.at(0).back(), '\n');
    // The passages on ORDER BY and nested NULLs belong to the note of LESS_THAN_OP alone.
    // Comparing the search result with this flag checks both sides: the passage is present for
    // LESS_THAN and absent for the other three.
    const bool less = std::string(c.name) == "LESS_THAN";
    EXPECT_EQ((*op)->doc->notes.at(0).find("ORDER BY") != std::string::npos, less);
    EXPECT_EQ((*op)->doc->notes.at(0).find("Nested NULL") != std::string::npos, less);
  }
}

// The scalar examples of the chapter and the float semantics, run in DuckDB.
TEST(ComparisonOrdering, DuckDbTemplatesMatchTheExamples) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A null `digits` leaves the argument out, and `expected` is the text that run_duckdb returns,
  // so NULL is written as a word.
  struct Case {
    const char* function;
    ExprPtr a, b, digits;
    const char* expected;
  };
  // Rounding shows in the pair 1.001 and 1.004: with two digits both become 1.00, so LESS_THAN is
  // false and GREATER_THAN_OR_EQUALS is true, while without digits they differ and LESS_THAN is
  // true. The values 1e300 and 1e301 do not fit DECIMAL(38, 15), which leaves 23 digits before the
  // point, so their casts give NULL and the raw doubles are compared.
  const std::vector<Case> cases = {
      // The chapter's own examples (operator and function forms).
      {"LESS_THAN", bigint(1), bigint(2), nullptr, "true"},
      {"LESS_THAN", bigint(2), bigint(1), nullptr, "false"},
      {"LESS_THAN", text("apple"), text("banana"), nullptr, "true"},
      {"LESS_THAN", date("2024-01-01"), date("2024-06-01"), nullptr, "true"},
      {"LESS_THAN", null_bigint(), bigint(1), nullptr, "NULL"},
      {"LESS_THAN", bigint(1), null_bigint(), nullptr, "NULL"},
      {"GREATER_THAN", bigint(5), bigint(3), nullptr, "true"},
      {"GREATER_THAN", bigint(1), bigint(9), nullptr, "false"},
      {"GREATER_THAN", text("zebra"), text("apple"), nullptr, "true"},
      {"GREATER_THAN", null_bigint(), bigint(0), nullptr, "NULL"},
      {"LESS_THAN_OR_EQUALS", bigint(3), bigint(3), nullptr, "true"},
      {"LESS_THAN_OR_EQUALS", bigint(2), bigint(3), nullptr, "true"},
      {"LESS_THAN_OR_EQUALS", bigint(4), bigint(3), nullptr, "false"},
      {"LESS_THAN_OR_EQUALS", null_bigint(), bigint(1), nullptr, "NULL"},
      {"GREATER_THAN_OR_EQUALS", bigint(7), bigint(7), nullptr, "true"},
      {"GREATER_THAN_OR_EQUALS", bigint(9), bigint(5), nullptr, "true"},
      {"GREATER_THAN_OR_EQUALS", bigint(1), bigint(5), nullptr, "false"},
      {"GREATER_THAN_OR_EQUALS", null_bigint(), bigint(0), nullptr, "NULL"},
      // Float semantics: NaN is NULL, infinities and overflow compare raw, digits round.
      {"LESS_THAN", dbl(nan), bigint(1), nullptr, "NULL"},
      {"GREATER_THAN_OR_EQUALS", dbl(nan), dbl(nan), nullptr, "NULL"},
      {"LESS_THAN", dbl(1e300), dbl(inf), nullptr, "true"},
      {"LESS_THAN", dbl(1e300), dbl(1e301), nullptr, "true"},
      {"LESS_THAN", dbl(1.001), dbl(1.004), nullptr, "true"},
      {"LESS_THAN", dbl(1.001), dbl(1.004), bigint(2), "false"},
      {"GREATER_THAN_OR_EQUALS", dbl(1.001), dbl(1.004), bigint(2), "true"},
      {"LESS_THAN_OR_EQUALS", bigint(3), bigint(2), bigint(0), "false"},
      // EQUALS and NOT_EQUALS.
      {"EQUALS", bigint(42), bigint(42), nullptr, "true"},
      {"EQUALS", bigint(1), bigint(2), nullptr, "false"},
      {"EQUALS", text("hello"), text("hello"), nullptr, "true"},
      {"EQUALS", text("Hello"), text("hello"), nullptr, "false"},
      {"EQUALS", null_bigint(), null_bigint(), nullptr, "NULL"},
      {"EQUALS", bigint(1), null_bigint(), nullptr, "NULL"},
      {"EQUALS", dbl(nan), dbl(nan), nullptr, "NULL"},
      {"EQUALS", dbl(inf), dbl(inf), nullptr, "true"},
      {"EQUALS", dbl(1e300), dbl(1e300), nullptr, "true"},
      {"EQUALS", dbl(1.004), dbl(1.001), bigint(2), "true"},
      {"EQUALS", dbl(1.004), dbl(1.001), nullptr, "false"},
      {"NOT_EQUALS", bigint(1), bigint(2), nullptr, "true"},
      {"NOT_EQUALS", text("a"), text("b"), nullptr, "true"},
      {"NOT_EQUALS", bigint(3), bigint(3), nullptr, "false"},
      {"NOT_EQUALS", null_bigint(), bigint(1), nullptr, "NULL"},
      {"NOT_EQUALS", null_bigint(), null_bigint(), nullptr, "NULL"},
      {"NOT_EQUALS", dbl(nan), bigint(1), nullptr, "NULL"},
  };
  for (const Case& c : cases) {
    // The SQL is kept in a variable so that a failing case can print the exact text that was run.
    const std::string sql = render(c.function, c.a, c.b, c.digits, LanguageEnum::DUCKDB);
    EXPECT_EQ(run_duckdb(sql), c.expected) << c.function << ": " << sql;
  }
}

// Trino and BigQuery get their own NaN/infinity tests and NULL; plain operands stay plain.
TEST(ComparisonOrdering, GoldenSqlPerDialect) {
  // Here `expected` is the SQL text itself and nothing is run, so these cases need no connection
  // to the dialects they cover.
  struct Case {
    const char* function;
    ExprPtr a, b, digits;
    LanguageEnum language;
    const char* expected;
  };
  // The stages of the CASE are ordered. NaN is tested first and yields NULL, infinities come next
  // and compare raw, then values that do not fit the decimal type also compare raw, and only the
  // rest reach the decimal comparison. The casts in the last branch can be plain ones because the
  // branch before it has already taken the values that fail to cast. Spellings differ between
  // functions even in one dialect: on DataFusion EQUALS writes isnan and NULL, LESS_THAN_OR_EQUALS
  // writes ISNAN and NULL::BOOLEAN.
  const std::vector<Case> cases = {
      {"LESS_THAN", bigint(1), bigint(2), nullptr, LanguageEnum::TRINO, "(1 < 2)"},
      {"LESS_THAN", bigint(1), bigint(2), nullptr, LanguageEnum::BIGQUERY, "(1 < 2)"},
      {"LESS_THAN", dbl(1.5), bigint(2), nullptr, LanguageEnum::TRINO,
       "CASE WHEN is_nan(DOUBLE '1.5') OR is_nan(2) THEN CAST(NULL AS BOOLEAN) "
       "WHEN is_infinite(DOUBLE '1.5') OR is_infinite(2) THEN (DOUBLE '1.5' < 2) "
       "WHEN TRY_CAST(DOUBLE '1.5' AS DECIMAL(38, 15)) IS NULL OR "
       "TRY_CAST(2 AS DECIMAL(38, 15)) IS NULL THEN (DOUBLE '1.5' < 2) "
       "ELSE (CAST(DOUBLE '1.5' AS DECIMAL(38, 15)) < CAST(2 AS DECIMAL(38, 15))) END"},
      {"GREATER_THAN", dbl(1.5), bigint(2), bigint(2), LanguageEnum::BIGQUERY,
       "CASE WHEN IS_NAN(1.5) OR IS_NAN(2) THEN CAST(NULL AS BOOL) "
       "WHEN IS_INF(1.5) OR IS_INF(2) THEN (1.5 > 2) "
       "WHEN SAFE_CAST(1.5 AS BIGNUMERIC(38,2)) IS NULL OR "
       "SAFE_CAST(2 AS BIGNUMERIC(38,2)) IS NULL THEN (1.5 > 2) "
       "ELSE (CAST(1.5 AS BIGNUMERIC(38,2)) > CAST(2 AS BIGNUMERIC(38,2))) END"},
      {"EQUALS", dbl(1.5), bigint(2), nullptr, LanguageEnum::DATAFUSION,
       "CASE WHEN isnan(DOUBLE '1.5') OR isnan(2) THEN NULL "
       "WHEN isinf(DOUBLE '1.5') OR isinf(2) THEN (DOUBLE '1.5' = 2) "
       "WHEN TRY_CAST(DOUBLE '1.5' AS DECIMAL(38, 15)) IS NULL OR "
       "TRY_CAST(2 AS DECIMAL(38, 15)) IS NULL THEN (DOUBLE '1.5' = 2) "
       "ELSE (CAST(DOUBLE '1.5' AS DECIMAL(38, 15)) = CAST(2 AS DECIMAL(38, 15))) END"},
      {"EQUALS", dbl(1.5), bigint(2), bigint(3), LanguageEnum::BIGQUERY,
       "CASE WHEN IS_NAN(1.5) OR IS_NAN(2) THEN NULL "
       "WHEN IS_INF(1.5) OR IS_INF(2) THEN (1.5 = 2) "
       "WHEN SAFE_CAST(1.5 AS NUMERIC) IS NULL OR SAFE_CAST(2 AS NUMERIC) IS NULL THEN (1.5 = 2) "
       "ELSE (CAST(1.5 AS NUMERIC) = CAST(2 AS NUMERIC)) END"},
      {"EQUALS", bigint(1), bigint(2), nullptr, LanguageEnum::TRINO, "(1 = 2)"},
      {"NOT_EQUALS", bigint(1), bigint(2), nullptr, LanguageEnum::BIGQUERY, "(1 != 2)"},
      {"LESS_THAN_OR_EQUALS", dbl(1.5), bigint(2), nullptr, LanguageEnum::DATAFUSION,
       "CASE WHEN ISNAN(DOUBLE '1.5') OR ISNAN(2) THEN NULL::BOOLEAN "
       "WHEN ISINF(DOUBLE '1.5') OR ISINF(2) THEN (DOUBLE '1.5' <= 2) "
       "WHEN TRY_CAST(DOUBLE '1.5' AS DECIMAL(38, 15)) IS NULL OR "
       "TRY_CAST(2 AS DECIMAL(38, 15)) IS NULL THEN (DOUBLE '1.5' <= 2) "
       "ELSE (CAST(DOUBLE '1.5' AS DECIMAL(38, 15)) <= CAST(2 AS DECIMAL(38, 15))) END"},
  };
  for (const Case& c : cases) {
    // Only the rendered side goes through squeeze, so the expected strings have to be written in
    // the form it produces.
    EXPECT_EQ(translator_test::squeeze(render(c.function, c.a, c.b, c.digits, c.language)),
              c.expected)
        << c.function << " " << lumora::shared::enum_name(c.language);
  }
}

// The builder context of one call whose operands are the columns c1, c2, ... of a row
// source, one per parameter: the builders' trees run in DuckDB over real values.
class ColumnBuild : public fns::ComparisonBuild {
 public:
  // The order of `params` fixes the column numbers: the first pair becomes c1, the second c2 and
  // so on. Values passed to run_tree must follow the same order.
  ColumnBuild(LanguageEnum language, std::vector<std::pair<std::string, dm::TypePtr>> params,
              ExprPtr digits)
      : language_(language), params_(std::move(params)), digits_(std::move(digits)) {}
  // Shorthand for the two-operand functions: expr1 becomes c1 and expr2 becomes c2, each with its
  // own type so that a DOUBLE can meet a BIGINT.
  ColumnBuild(LanguageEnum language, dm::TypePtr t1, dm::TypePtr t2, ExprPtr digits)
      : ColumnBuild(language, {{"expr1", std::move(t1)}, {"expr2", std::move(t2)}},
                    std::move(digits)) {}
  LanguageEnum base_language() const override { return language_; }
  // Answers a builder's request for a parameter. `digits` is handled first, since it is not a
  // column, and a null one is turned into Empty. Other names are searched in order: with expr,
  // lower and upper declared, `upper` sits at index 2 and becomes the identifier c3 with its
  // declared type.
  ExprPtr p(std::string_view name) const override {
    if (name == "digits") return digits_ ? digits_ : dm::Expression::Empty();
    for (std::size_t i = 0; i < params_.size(); ++i) {
      if (params_[i].first == name) {
        return dm::Expression::Identifier("c" + std::to_string(i + 1), params_[i].second);
      }
    }
    // A builder that asks for a parameter the test did not declare ends the test with this
    // exception, so it cannot go on with a made-up operand.
    throw std::out_of_range(std::string(name));
  }
  // Literals are read as integers, which suits `digits`, the one literal these tests give to this
  // class. Everything else is taken as a column name, so operands must be identifiers.
  sqltree::NodePtr recurse(const ExprPtr& expr) const override {
    if (expr->is_literal()) return sqltree::number_literal(expr->get_value().as_int());
    return sqltree::column(expr->get_value().as_str());
  }
  // The type travels on the expression itself, which is why p() attaches the declared type to each
  // identifier. The builders choose between the plain, composite and float forms from it.
  dm::TypePtr gto(const ExprPtr& expr) const override { return expr->get_type(); }
  // Both a null pointer and an Empty expression count as absent, so a builder may test any
  // optional parameter without checking the pointer first.
  bool ne(const ExprPtr& expr) const override { return expr && !expr->is_empty(); }
  std::vector<ExprPtr> inner_exprs(const ExprPtr& expr) const override {
    return expr->get_inner_exprs();
  }
  // This text ends up in the messages of user errors; the LEAST_FN check on an empty list expects
  // it after "when defining".
  std::string defining_feature_label() const override { return "feature F"; }
  // Must not return, as the attribute promises, so it always throws. The code and message are
  // carried on unchanged for the tests to compare.
  [[noreturn]] void raise_user_exception(std::string code, std::string message) const override {
    throw lumora::shared::UserException(std::move(code), std::move(message));
  }

 private:
  LanguageEnum language_;
  std::vector<std::pair<std::string, dm::TypePtr>> params_;
  // May be null when the call has no digits; p() is the place where that is turned into Empty.
  ExprPtr digits_;
};

// The builder of a function of the chapter, by the comparison its record names.
fns::ComparisonTreeBuilder builder_of(std::string_view function) {
  // Built once, on first use. The keys are views of string literals, which live as long as the
  // program, so the map holds no dangling text.
  static const std::map<std::string_view, fns::ComparisonOp> kOps = {
      {"LESS_THAN", fns::ComparisonOp::LessThan},
      {"GREATER_THAN", fns::ComparisonOp::GreaterThan},
      {"LESS_THAN_OR_EQUALS", fns::ComparisonOp::LessThanOrEquals},
      {"GREATER_THAN_OR_EQUALS", fns::ComparisonOp::GreaterThanOrEquals},
      {"EQUALS", fns::ComparisonOp::Equals},
      {"NOT_EQUALS", fns::ComparisonOp::NotEquals},
      {"BETWEEN", fns::ComparisonOp::Between},
      {"NOT_BETWEEN", fns::ComparisonOp::NotBetween},
      {"IS_NULL", fns::ComparisonOp::IsNull},
      {"IS_NOT_NULL", fns::ComparisonOp::IsNotNull},
      {"DISPLAYS_AS", fns::ComparisonOp::DisplaysAs},
      {"NOT_DISPLAYS_AS", fns::ComparisonOp::NotDisplaysAs},
      {"IS_DISTINCT_FROM", fns::ComparisonOp::IsDistinctFrom},
      {"IS_NOT_DISTINCT_FROM", fns::ComparisonOp::IsNotDistinctFrom},
      {"GREATEST_FN", fns::ComparisonOp::GreatestFn},
      {"LEAST_FN", fns::ComparisonOp::LeastFn},
      {"LIKE", fns::ComparisonOp::Like},
      {"NOT_LIKE", fns::ComparisonOp::NotLike},
      {"IN_LIST", fns::ComparisonOp::InList},
      {"NOT_IN_LIST", fns::ComparisonOp::NotInList},
      {"COMPARE_CHAIN", fns::ComparisonOp::CompareChain},
  };
  // A name that is not in the map throws std::out_of_range, so a new function must be added above
  // before a test can use it.
  return fns::comparison_tree_builder(kOps.at(function));
}

// The value of a tree over the columns c1, c2, ... holding the given SQL values.
std::string run_tree(const sqltree::NodePtr& tree, const std::vector<std::string>& values) {
  // One connection for all calls of this function, opened on the first.
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  std::string from;
  // Builds the select list of the row source. The values 3, 1 and 5 give "3 AS c1, 1 AS c2, 5 AS
  // c3", with the comma left out before the first. The values are SQL text and are put in as they
  // stand, so a NULL needs its cast to carry a type.
  for (std::size_t i = 0; i < values.size(); ++i) {
    from += (i ? ", " : "") + values[i] + " AS c" + std::to_string(i + 1);
  }
  // The values sit in a subquery so that the tree meets them as columns, the way the builder named
  // them, and not as literals.
  const auto result =
      db.query("SELECT (" + tree->sql("duckdb") + ")::VARCHAR FROM (SELECT " + from + ")");
  const Value& v = result.rows.at(0).at(0);
  return v.is_none() ? std::string("NULL") : std::string(v.as_str());
}

// Runs the same scalar cases through the tree builder and through the template, so a difference
// between the two roads shows up as a failure of one loop only.
TEST(ComparisonBetween, TreeAndTemplateRunInDuckDb) {
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr double_t = dm::make_scalar("DOUBLE");
  const dm::TypePtr array_t = dm::make_array(bigint_t);
  const dm::TypePtr row_t = dm::make_row({{"a", bigint_t}, {"b", bigint_t}});
  const std::string nan = "'nan'::DOUBLE";
  // One type serves all three operands. The values are listed as expression, lower bound, upper
  // bound, matching c1, c2 and c3.
  struct Case {
    const char* function;
    std::vector<std::string> values;
    dm::TypePtr type;
    ExprPtr digits;
    const char* expected;
  };
  // The names spell the fields, with n for NULL: r9n is 9 and NULL. The cast to STRUCT gives the
  // NULL field its BIGINT type, which a bare NULL would lack.
  const std::string r990 = "{'a': 9, 'b': 9}::STRUCT(a BIGINT, b BIGINT)";
  const std::string r0n = "{'a': 0, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)";
  const std::string r9n = "{'a': 9, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)";
  const std::string r00 = "{'a': 0, 'b': 0}::STRUCT(a BIGINT, b BIGINT)";
  const std::string r22 = "{'a': 2, 'b': 2}::STRUCT(a BIGINT, b BIGINT)";
  // Both bounds are inclusive, and reversed bounds are not swapped: 5 between 10 and 1 is false,
  // so its negation is true. With two digits 1.004, 1.0 and 1.001 all round to 1.00 and the value
  // lies inside; without digits 1.004 is above 1.001 and lies outside.
  const std::vector<Case> cases = {
      {"BETWEEN", {"3", "1", "5"}, bigint_t, nullptr, "true"},
      {"BETWEEN", {"1", "1", "5"}, bigint_t, nullptr, "true"},
      {"BETWEEN", {"5", "1", "5"}, bigint_t, nullptr, "true"},
      {"BETWEEN", {"0", "1", "5"}, bigint_t, nullptr, "false"},
      {"BETWEEN", {"NULL::BIGINT", "1", "10"}, bigint_t, nullptr, "NULL"},
      {"BETWEEN", {"3", "NULL::BIGINT", "10"}, bigint_t, nullptr, "NULL"},
      {"BETWEEN", {"5", "10", "1"}, bigint_t, nullptr, "false"},
      {"NOT_BETWEEN", {"5", "10", "1"}, bigint_t, nullptr, "true"},
      {"NOT_BETWEEN", {"0", "1", "5"}, bigint_t, nullptr, "true"},
      {"NOT_BETWEEN", {"10", "1", "5"}, bigint_t, nullptr, "true"},
      {"NOT_BETWEEN", {"3", "1", "5"}, bigint_t, nullptr, "false"},
      {"NOT_BETWEEN", {"NULL::BIGINT", "1", "10"}, bigint_t, nullptr, "NULL"},
      {"BETWEEN", {nan, "0", "1"}, double_t, nullptr, "NULL"},
      {"NOT_BETWEEN", {nan, "0", "1"}, double_t, nullptr, "NULL"},
      {"BETWEEN", {"1.004", "1.0", "1.001"}, double_t, bigint(2), "true"},
      {"BETWEEN", {"1.004", "1.0", "1.001"}, double_t, nullptr, "false"},
  };
  // Composites only on the tree road: the templates have no NULL guard for them.
  const std::vector<Case> tree_only = {
      {"BETWEEN", {"[2, 3]", "[1, 1]", "[3, 3]"}, array_t, nullptr, "true"},
      {"NOT_BETWEEN", {"[0, 0]", "[1, 1]", "[3, 3]"}, array_t, nullptr, "true"},
      {"BETWEEN", {r990, r0n, r22}, row_t, nullptr, "false"},
      {"BETWEEN", {r9n, r00, r22}, row_t, nullptr, "NULL"},
  };
  // The two row cases differ in where the NULL sits. For (9, 9) only the lower bound holds one,
  // and the upper test is already false because 9 exceeds 2, so NULL AND false gives false. For
  // (9, NULL) the value itself holds it, so both tests are NULL and so is the result, although 9
  // is above 2 here as well.
  for (const std::vector<Case>* list : {&cases, &tree_only}) {
    for (const Case& c : *list) {
      const ColumnBuild b(LanguageEnum::DUCKDB,
                          {{"expr", c.type}, {"lower", c.type}, {"upper", c.type}}, c.digits);
      EXPECT_EQ(run_tree(builder_of(c.function)(b), c.values), c.expected)
          << c.function << " " << c.values[0] << " " << c.values[1] << " " << c.values[2];
    }
  }
  // The templates over the same columns, named as identifiers of the row source.
  for (const Case& c : cases) {
    // The parameter names must match those of the function's record, while the identifiers c1 to
    // c3 follow the order of the values. Empty stands in for missing digits, as in render().
    const std::string sql =
        render_call(c.function, {{"expr", dm::Expression::Identifier("c1", c.type)},
                                 {"lower", dm::Expression::Identifier("c2", c.type)},
                                 {"upper", dm::Expression::Identifier("c3", c.type)},
                                 {"digits", c.digits ? c.digits : dm::Expression::Empty()}});
    // Being static, it is opened once and not on each pass of the loop.
    static lumora::db::DuckDB db = lumora::db::DuckDB::open();
    // The aliases are quoted to match the column names as the template writes them; run_tree uses
    // bare names, as its trees do.
    const auto result =
        db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " + c.values[0] + " AS \"c1\", " +
                 c.values[1] + " AS \"c2\", " + c.values[2] + " AS \"c3\")");
    const Value& v = result.rows.at(0).at(0);
    EXPECT_EQ(v.is_none() ? std::string("NULL") : std::string(v.as_str()), c.expected) << sql;
  }
}

// Covers what literals cannot easily express: arrays, rows and typed NULLs held in columns, run
// through the tree builders of the ordering and equality functions.
TEST(ComparisonOrdering, TreeBuildersRunInDuckDb) {
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr double_t = dm::make_scalar("DOUBLE");
  const dm::TypePtr varchar_t = dm::make_scalar("VARCHAR");
  const dm::TypePtr date_t = dm::make_scalar("DATE");
  const dm::TypePtr array_t = dm::make_array(double_t);
  // The fields are declared as A and B while the values below spell them a and b. DuckDB matches
  // struct field names without regard to case, so a builder's field access still finds them.
  const dm::TypePtr row_t = dm::make_row({{"A", bigint_t}, {"B", bigint_t}});
  // Each side has its own type, since some cases compare a DOUBLE column with a BIGINT one.
  struct Case {
    const char* function;
    const char* v1;
    dm::TypePtr t1;
    const char* v2;
    dm::TypePtr t2;
    ExprPtr digits;
    const char* expected;
  };
  // An array that continues past an equal prefix is the greater one, so [1, 2, 3, 1] is above [1,
  // 2, 3]. A nested NULL wins over an earlier difference: (1, NULL) against (2, 0) could be
  // decided on the first field, yet the result is NULL. The same holds for EQUALS, where (1, NULL)
  // and (2, 2) give NULL and not false.
  const std::vector<Case> cases = {
      {"LESS_THAN", "1", bigint_t, "2", bigint_t, nullptr, "true"},
      {"LESS_THAN", "2", bigint_t, "1", bigint_t, nullptr, "false"},
      {"LESS_THAN", "'apple'", varchar_t, "'banana'", varchar_t, nullptr, "true"},
      {"LESS_THAN", "DATE '2024-01-01'", date_t, "DATE '2024-06-01'", date_t, nullptr, "true"},
      {"LESS_THAN", "NULL::BIGINT", bigint_t, "1", bigint_t, nullptr, "NULL"},
      {"GREATER_THAN", "'zebra'", varchar_t, "'apple'", varchar_t, nullptr, "true"},
      {"LESS_THAN_OR_EQUALS", "3", bigint_t, "3", bigint_t, nullptr, "true"},
      {"GREATER_THAN_OR_EQUALS", "1", bigint_t, "5", bigint_t, nullptr, "false"},
      // Arrays and rows: lexicographic, and NULL when a NULL sits inside.
      {"LESS_THAN", "[1., 2., 3.]", array_t, "[1., 2., 4.]", array_t, nullptr, "true"},
      {"GREATER_THAN", "[1., 2., 3., 1.]", array_t, "[1., 2., 3.]", array_t, nullptr, "true"},
      {"LESS_THAN", "[1., NULL]", array_t, "[2., 0.]", array_t, nullptr, "NULL"},
      {"LESS_THAN", "NULL::DOUBLE[]", array_t, "[2., 0.]", array_t, nullptr, "NULL"},
      {"LESS_THAN", "{'a': 1, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)", row_t,
       "{'a': 2, 'b': 0}::STRUCT(a BIGINT, b BIGINT)", row_t, nullptr, "NULL"},
      {"LESS_THAN", "{'a': 1, 'b': 5}::STRUCT(a BIGINT, b BIGINT)", row_t,
       "{'a': 2, 'b': 0}::STRUCT(a BIGINT, b BIGINT)", row_t, nullptr, "true"},
      // Floats: NaN is NULL, infinity and overflow compare raw, digits round.
      {"LESS_THAN", "'nan'::DOUBLE", double_t, "1", bigint_t, nullptr, "NULL"},
      {"LESS_THAN", "1e300", double_t, "'inf'::DOUBLE", double_t, nullptr, "true"},
      {"LESS_THAN", "1e300", double_t, "1e301", double_t, nullptr, "true"},
      {"LESS_THAN", "1.001", double_t, "1.004", double_t, nullptr, "true"},
      {"LESS_THAN", "1.001", double_t, "1.004", double_t, bigint(2), "false"},
      {"LESS_THAN_OR_EQUALS", "1.004", double_t, "1.001", double_t, bigint(2), "true"},
      {"GREATER_THAN", "3", bigint_t, "2", bigint_t, bigint(0), "true"},
      {"LESS_THAN", "NULL::DOUBLE", double_t, "1.5", double_t, nullptr, "NULL"},
      // EQUALS: composites are NULL when a NULL sits inside, even when they differ elsewhere.
      {"EQUALS", "42", bigint_t, "42", bigint_t, nullptr, "true"},
      {"EQUALS", "'Hello'", varchar_t, "'hello'", varchar_t, nullptr, "false"},
      {"EQUALS", "NULL::BIGINT", bigint_t, "NULL::BIGINT", bigint_t, nullptr, "NULL"},
      {"EQUALS", "[1., 2., 3.]", array_t, "[1., 2., 3.]", array_t, nullptr, "true"},
      {"EQUALS", "{'a': 1, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)", row_t,
       "{'a': 1, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)", row_t, nullptr, "NULL"},
      {"EQUALS", "{'a': 1, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)", row_t,
       "{'a': 2, 'b': 2}::STRUCT(a BIGINT, b BIGINT)", row_t, nullptr, "NULL"},
      {"EQUALS", "'nan'::DOUBLE", double_t, "'nan'::DOUBLE", double_t, nullptr, "NULL"},
      {"EQUALS", "'inf'::DOUBLE", double_t, "'inf'::DOUBLE", double_t, nullptr, "true"},
      {"EQUALS", "1e300", double_t, "1e300", double_t, nullptr, "true"},
      {"EQUALS", "1.004", double_t, "1.001", double_t, bigint(2), "true"},
      {"EQUALS", "5", bigint_t, "5", bigint_t, bigint(2), "true"},
      {"NOT_EQUALS", "[1., 2.]", array_t, "[1., 2., 3.]", array_t, nullptr, "true"},
      {"NOT_EQUALS", "[1., 2.]", array_t, "[1., 2.]", array_t, nullptr, "false"},
      {"NOT_EQUALS", "'nan'::DOUBLE", double_t, "1", bigint_t, nullptr, "NULL"},
      {"NOT_EQUALS", "NULL::BIGINT", bigint_t, "NULL::BIGINT", bigint_t, nullptr, "NULL"},
  };
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  for (const Case& c : cases) {
    const ColumnBuild b(LanguageEnum::DUCKDB, c.t1, c.t2, c.digits);
    // The text is rendered once and used for both the query and the failure message, so what is
    // reported is what was run.
    const std::string sql = builder_of(c.function)(b)->sql("duckdb");
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " + c.v1 + " AS c1, " +
                                 c.v2 + " AS c2)");
    const Value& v = result.rows.at(0).at(0);
    EXPECT_EQ(v.is_none() ? std::string("NULL") : std::string(v.as_str()), c.expected)
        << c.function << "(" << c.v1 << ", " << c.v2 << "): " << sql;
  }
}

// The null tests never yield NULL; composites are tested as a whole. Tree and template.
TEST(ComparisonNullTests, TreeAndTemplateRunInDuckDb) {
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr array_t = dm::make_array(bigint_t);
  struct Case {
    const char* function;
    const char* value;
    dm::TypePtr type;
    const char* expected;
  };
  // An array that exists is not NULL even if an element is: [1, NULL] gives false for IS_NULL,
  // while a NULL of the array type gives true. This differs from EQUALS and the orderings, which
  // look inside composites.
  const std::vector<Case> cases = {
      {"IS_NULL", "NULL::BIGINT", bigint_t, "true"},
      {"IS_NULL", "1", bigint_t, "false"},
      {"IS_NULL", "NULL::BIGINT[]", array_t, "true"},
      {"IS_NULL", "[1, NULL]", array_t, "false"},
      {"IS_NOT_NULL", "'x'", dm::make_scalar("VARCHAR"), "true"},
      {"IS_NOT_NULL", "NULL::BIGINT", bigint_t, "false"},
      {"IS_NOT_NULL", "[1, 2]", array_t, "true"},
  };
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  for (const Case& c : cases) {
    // Only `expr` is declared, so a tree builder that asked for `type` would throw. The template
    // below is given both.
    const ColumnBuild b(LanguageEnum::DUCKDB, {{"expr", c.type}}, nullptr);
    EXPECT_EQ(run_tree(builder_of(c.function)(b), {c.value}), c.expected)
        << c.function << " " << c.value;
    // The type is passed as a parameter of its own, as a type literal, next to the operand it
    // describes.
    const std::string sql =
        render_call(c.function, {{"expr", dm::Expression::Identifier("c1", c.type)},
                                 {"type", dm::Expression::LiteralType(c.type)}});
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " +
                                 std::string(c.value) + " AS \"c1\")");
    // The value is read as a string without the usual NULL mapping, because these functions must
    // return true or false for any operand.
    EXPECT_EQ(std::string(result.rows.at(0).at(0).as_str()), c.expected) << sql;
  }
}

// Null-safe equality: always TRUE or FALSE, nested NULLs compared null-safely.
TEST(ComparisonDisplaysAs, TreeAndTemplateRunInDuckDb) {
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr double_t = dm::make_scalar("DOUBLE");
  const dm::TypePtr array_t = dm::make_array(bigint_t);
  const dm::TypePtr row_t = dm::make_row({{"a", bigint_t}, {"b", bigint_t}});
  // Used on both sides of a case: the rows match in the first field and both hold NULL in the
  // second. DISPLAYS_AS calls them equal, where EQUALS on such a pair gives NULL.
  const std::string rn = "{'a': 1, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)";
  struct Case {
    const char* function;
    std::string v1, v2;
    dm::TypePtr type;
    const char* expected;
  };
  // A NULL against a value is a definite false, and two NULLs are a definite true, in both operand
  // orders. The NOT_ form is the exact negation, which would not be so if any case gave NULL.
  // IS_DISTINCT_FROM matches NOT_DISPLAYS_AS, and IS_NOT_DISTINCT_FROM matches DISPLAYS_AS.
  const std::vector<Case> cases = {
      {"DISPLAYS_AS", "1", "1", bigint_t, "true"},
      {"DISPLAYS_AS", "1", "2", bigint_t, "false"},
      {"DISPLAYS_AS", "NULL::BIGINT", "NULL::BIGINT", bigint_t, "true"},
      {"DISPLAYS_AS", "NULL::BIGINT", "1", bigint_t, "false"},
      {"DISPLAYS_AS", "1", "NULL::BIGINT", bigint_t, "false"},
      {"DISPLAYS_AS", "1E0", "1E0", double_t, "true"},
      {"DISPLAYS_AS", "NULL::DOUBLE", "NULL::DOUBLE", double_t, "true"},
      {"DISPLAYS_AS", "NULL::BIGINT[]", "NULL::BIGINT[]", array_t, "true"},
      {"DISPLAYS_AS", rn, rn, row_t, "true"},
      {"NOT_DISPLAYS_AS", "1", "1", bigint_t, "false"},
      {"NOT_DISPLAYS_AS", "1", "2", bigint_t, "true"},
      {"NOT_DISPLAYS_AS", "NULL::BIGINT", "NULL::BIGINT", bigint_t, "false"},
      {"NOT_DISPLAYS_AS", "NULL::BIGINT", "1", bigint_t, "true"},
      {"NOT_DISPLAYS_AS", "[1, 2]", "[1, 3]", array_t, "true"},
      {"NOT_DISPLAYS_AS", "NULL::BIGINT[]", "NULL::BIGINT[]", array_t, "false"},
      // The SQL spellings mean the same.
      {"IS_DISTINCT_FROM", "NULL::BIGINT", "NULL::BIGINT", bigint_t, "false"},
      {"IS_DISTINCT_FROM", "1", "NULL::BIGINT", bigint_t, "true"},
      {"IS_DISTINCT_FROM", "[1, 2]", "[1, 3]", array_t, "true"},
      {"IS_NOT_DISTINCT_FROM", "NULL::DOUBLE", "NULL::DOUBLE", double_t, "true"},
      {"IS_NOT_DISTINCT_FROM", "1", "2", bigint_t, "false"},
      {"IS_NOT_DISTINCT_FROM", "[1, 2]", "[1, 2]", array_t, "true"},
  };
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  for (const Case& c : cases) {
    // Both operands share one type, so there is no mixed-type case here, and no digits are given
    // on either road.
    const ColumnBuild b(LanguageEnum::DUCKDB, c.type, c.type, nullptr);
    EXPECT_EQ(run_tree(builder_of(c.function)(b), {c.v1, c.v2}), c.expected)
        << c.function << " " << c.v1 << " " << c.v2;
    const std::string sql =
        render_call(c.function, {{"expr1", dm::Expression::Identifier("c1", c.type)},
                                 {"expr2", dm::Expression::Identifier("c2", c.type)}});
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " + c.v1 +
                                 " AS \"c1\", " + c.v2 + " AS \"c2\")");
    EXPECT_EQ(std::string(result.rows.at(0).at(0).as_str()), c.expected) << sql;
  }
}

// GREATEST and LEAST are NULL as soon as one value is NULL, on the tree and the template.
TEST(ComparisonMinMax, TreeAndTemplateRunInDuckDb) {
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr varchar_t = dm::make_scalar("VARCHAR");
  const dm::TypePtr array_t = dm::make_array(bigint_t);
  // The number of values varies from case to case; the column list and the array argument are both
  // built from it.
  struct Case {
    const char* function;
    std::vector<std::string> values;
    dm::TypePtr type;
    const char* expected;
  };
  // DuckDB's own greatest and least skip NULL arguments, so the NULL cases check the guard added
  // around them. Strings compare by code: "a" is above "A", which makes it the greatest and "A"
  // the least. A single value is returned as it is, and arrays compare element by element, so [1,
  // 2] is above [1, 1].
  const std::vector<Case> cases = {
      {"GREATEST_FN", {"1", "5", "3"}, bigint_t, "5"},
      {"GREATEST_FN", {"-5", "-1", "-10"}, bigint_t, "-1"},
      {"GREATEST_FN", {"NULL::BIGINT", "5", "3"}, bigint_t, "NULL"},
      {"GREATEST_FN", {"1", "NULL::BIGINT", "3"}, bigint_t, "NULL"},
      {"GREATEST_FN", {"'apple'", "'banana'", "'cherry'"}, varchar_t, "cherry"},
      {"GREATEST_FN", {"'a'", "'A'"}, varchar_t, "a"},
      {"GREATEST_FN", {"[1, 1]", "[1, 2]"}, array_t, "[1, 2]"},
      {"GREATEST_FN", {"7"}, bigint_t, "7"},
      {"LEAST_FN", {"1", "5", "3"}, bigint_t, "1"},
      {"LEAST_FN", {"'a'", "'A'"}, varchar_t, "A"},
      {"LEAST_FN", {"NULL::BIGINT", "3"}, bigint_t, "NULL"},
      {"LEAST_FN", {"[1, 2]", "[1, 0]"}, array_t, "[1, 0]"},
  };
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  for (const Case& c : cases) {
    // The identifiers are gathered once and serve three uses: the array argument of the tree, that
    // of the template, and the columns that render_call has to declare.
    std::vector<ExprPtr> elements;
    std::string from;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const std::string column = "c" + std::to_string(i + 1);
      elements.push_back(dm::Expression::Identifier(column, c.type));
      from += (i ? ", " : "") + c.values[i] + " AS \"" + column + "\"";
    }
    const ExprPtr exprs = dm::ArrayExpr(elements, dm::make_array(c.type));
    // The base class can only answer with single columns, but these functions take one array
    // parameter. This override supplies the array for `exprs` and leaves the rest to the base,
    // which knows only `digits` here because no parameters are declared.
    struct ArrayBuild final : ColumnBuild {
      using ColumnBuild::ColumnBuild;
      ExprPtr exprs;
      ExprPtr p(std::string_view name) const override {
        return name == "exprs" ? exprs : ColumnBuild::p(name);
      }
    };
    ArrayBuild b(LanguageEnum::DUCKDB, {}, nullptr);
    // Set after construction, since the inherited constructors do not take it, and before the
    // builder runs, which would otherwise receive a null pointer.
    b.exprs = exprs;
    EXPECT_EQ(run_tree(builder_of(c.function)(b), c.values), c.expected)
        << c.function << " " << c.values[0];
    // The elements are passed a second time as columns because the array is not an identifier
    // itself; without them c1, c2 and the rest would have no features and no types.
    const std::string sql = render_call(c.function, {{"exprs", exprs}}, elements);
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " + from + ")");
    const Value& v = result.rows.at(0).at(0);
    EXPECT_EQ(v.is_none() ? std::string("NULL") : std::string(v.as_str()), c.expected) << sql;
  }
  // An empty argument list is a user error and not a NULL result. It has a context of its own
  // because no values or columns exist to run a query on.
  struct EmptyBuild final : ColumnBuild {
    using ColumnBuild::ColumnBuild;
    ExprPtr p(std::string_view name) const override {
      return name == "exprs" ? dm::ArrayExpr({}) : ColumnBuild::p(name);
    }
  };
  const EmptyBuild empty(LanguageEnum::DUCKDB, {}, nullptr);
  // The builder itself has to throw, before any SQL is written. If it returns, the added failure
  // is recorded; an exception of another type is not caught here and fails the test on its own.
  try {
    builder_of("LEAST_FN")(empty);
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "VARIADIC-MINMAX-EMPTY");
    // The function name is written as users call it, Least(), and the last words come from
    // defining_feature_label().
    EXPECT_EQ(e.message(), "Least() requires at least one argument when defining feature F.");
  }
}

// The records' tree builders serve the tree lowering: a feature defined by a comparison
// lowers through its function's builder.
TEST(ComparisonRecords, TreeLoweringUsesTheRecordsBuilders) {
  const dm::TypePtr double_t = dm::make_scalar("DOUBLE");
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  struct Case {
    const char* function;
    std::vector<std::pair<std::string, ExprPtr>> params;
    const char* expected;
  };
  // The DOUBLE and BIGINT pair gets the staged form and casts both sides to DECIMAL(38, 15), since
  // no digits are given. In the first case the identifiers carry no type, so the plain comparison
  // shows that BIGINT was found through the feature c2.
  const std::vector<Case> cases = {
      // Two BIGINT features compare plainly; the types come from the features.
      {"GREATER_THAN",
       {{"expr1", dm::Expression::Identifier("c2")},
        {"expr2", dm::Expression::Identifier("c2")},
        {"digits", dm::Expression::Empty()}},
       "\"c2\" > \"c2\""},
      {"EQUALS",
       {{"expr1", dm::Expression::Identifier("c1", double_t)},
        {"expr2", dm::Expression::Identifier("c2", bigint_t)},
        {"digits", dm::Expression::Empty()}},
       "CASE WHEN ISNAN(\"c1\") OR ISNAN(\"c2\") THEN CAST(NULL AS BOOLEAN) WHEN ISINF(\"c1\") "
       "OR ISINF(\"c2\") THEN \"c1\" = \"c2\" WHEN TRY_CAST(\"c1\" AS DECIMAL(38, 15)) IS NULL OR "
       "TRY_CAST(\"c2\" AS DECIMAL(38, 15)) IS NULL THEN \"c1\" = \"c2\" ELSE TRY_CAST(\"c1\" AS "
       "DECIMAL(38, 15)) = TRY_CAST(\"c2\" AS DECIMAL(38, 15)) END"},
      {"IS_NOT_NULL",
       {{"expr", dm::Expression::Identifier("c1", bigint_t)},
        {"type", dm::Expression::LiteralType(bigint_t)}},
       "NOT \"c1\" IS NULL"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, because the list is moved into the LocalFeatures below. c1 is always
    // DOUBLE and c2 always BIGINT, which the expected texts depend on.
    std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
    all.emplace_back("c1", translator_test::feature("c1", "INPUT", {}, double_t));
    all.emplace_back("c2", translator_test::feature("c2", "INPUT", {}, bigint_t));
    all.emplace_back(
        "F", translator_test::feature("F", c.function, c.params, dm::make_scalar("BOOLEAN")));
    dm::LocalFeatures lf(std::move(all));
    lf.set_compilation_target(LanguageEnum::DUCKDB);
    const lumora::sqlg::SqlgContext ctx(lf, LanguageEnum::DUCKDB, LanguageEnum::DUCKDB,
                                        {"c1", "c2"});
    // Lowering is given only the identifier F, so the definition and its parameters have to come
    // from the features in the context.
    const auto node = lumora::sqlg::expr_to_sqlglot(dm::Expression::Identifier("F"), ctx);
    EXPECT_EQ(node->sql("duckdb"), c.expected) << c.function;
  }
}

// BigQuery refuses equality of rows on both roads with the same error code. The limits of the rule
// are checked too: giving digits lifts the refusal, and NOT_EQUALS does not have it.
TEST(ComparisonEquality, CompositeEqualsIsRefusedOnBigQueryOnly) {
  const dm::TypePtr row_t = dm::make_row({{"a", dm::make_scalar("BIGINT")}});
  const ColumnBuild bigquery(LanguageEnum::BIGQUERY, row_t, row_t, nullptr);
  // The tree is built but never written out, so the refusal has to come from the builder and not
  // from the SQL generator.
  EXPECT_EQ(translator_test::code_of([&] { fns::sqlg_equals(bigquery); }),
            "EQUALS-COMPOSITE-NOT-SUPPORTED-DIALECT");
  // With digits the staged road is taken and nothing is refused; NOT_EQUALS is never refused.
  const ColumnBuild digits(LanguageEnum::BIGQUERY, row_t, row_t, bigint(2));
  EXPECT_EQ(translator_test::code_of([&] { fns::sqlg_equals(digits); }), "");
  EXPECT_EQ(translator_test::code_of([&] { builder_of("NOT_EQUALS")(bigquery); }), "");
  // The template road refuses it alike: the texts of two rows (TO_JSON_STRING) are no
  // comparison of them (0.0 and -0.0 write apart, as an INT64 and a FLOAT64 may).
  const catalogue_test::Query rows({{"c1", row_t}, {"c2", row_t}},
                                   {{"F",
                                     "EQUALS",
                                     {{"expr1", dm::Expression::Identifier("c1")},
                                      {"expr2", dm::Expression::Identifier("c2")},
                                      {"digits", dm::Expression::Empty()}},
                                     dm::make_scalar("BOOLEAN")}});
  // The identifiers in F have no type of their own, so the template road must learn from the
  // columns c1 and c2 that the operands are rows.
  EXPECT_EQ(translator_test::code_of([&] { rows.template_sql("F", LanguageEnum::BIGQUERY); }),
            "EQUALS-COMPOSITE-NOT-SUPPORTED-DIALECT");
}

TEST(ComparisonOrdering, TreeGoldenSqlPerDialect) {
  // Comes before the loop, which asks for the dialects by name when it writes each tree;
  // DataFusion's is among them.
  lumora::sqlg::ensure_sqlg_dialects();
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr double_t = dm::make_scalar("DOUBLE");
  // The capital letter is deliberate for the DataFusion row case below, which expects the field to
  // be read as c1['amount'].
  const dm::TypePtr row_t = dm::make_row({{"Amount", bigint_t}});
  // There is no function member: the loop uses LESS_THAN throughout, so the cases vary only in
  // dialect, types and digits.
  struct Case {
    LanguageEnum language;
    dm::TypePtr t1, t2;
    ExprPtr digits;
    const char* expected;
  };
  // Without digits the decimal scale is 15, and with two digits it is 2, as in BIGNUMERIC(38, 2).
  // Unlike the templates, the trees keep TRY_CAST or SAFE_CAST in the last branch too. For rows
  // the operands are tested for NULL as a whole first and then field by field, and only rows free
  // of NULLs reach the comparison.
  const std::vector<Case> cases = {
      {LanguageEnum::TRINO, bigint_t, bigint_t, nullptr, "c1 < c2"},
      {LanguageEnum::TRINO, double_t, bigint_t, nullptr,
       "CASE WHEN IS_NAN(c1) OR IS_NAN(c2) THEN CAST(NULL AS BOOLEAN) "
       "WHEN IS_INFINITE(c1) OR IS_INFINITE(c2) THEN c1 < c2 "
       "WHEN TRY_CAST(c1 AS DECIMAL(38, 15)) IS NULL OR TRY_CAST(c2 AS DECIMAL(38, 15)) IS NULL "
       "THEN c1 < c2 ELSE TRY_CAST(c1 AS DECIMAL(38, 15)) < TRY_CAST(c2 AS DECIMAL(38, 15)) END"},
      // Integers with digits are staged too.
      {LanguageEnum::BIGQUERY, bigint_t, bigint_t, bigint(2),
       "CASE WHEN IS_NAN(c1) OR IS_NAN(c2) THEN CAST(NULL AS BOOL) "
       "WHEN IS_INF(c1) OR IS_INF(c2) THEN c1 < c2 "
       "WHEN SAFE_CAST(c1 AS BIGNUMERIC(38, 2)) IS NULL OR SAFE_CAST(c2 AS BIGNUMERIC(38, 2)) IS "
       "NULL THEN c1 < c2 ELSE SAFE_CAST(c1 AS BIGNUMERIC(38, 2)) < "
       "SAFE_CAST(c2 AS BIGNUMERIC(38, 2)) END"},
      {LanguageEnum::DATAFUSION, double_t, double_t, nullptr,
       "CASE WHEN ISNAN(c1) OR ISNAN(c2) THEN CAST(NULL AS BOOLEAN) "
       "WHEN ISINF(c1) OR ISINF(c2) THEN c1 < c2 "
       "WHEN TRY_CAST(c1 AS DECIMAL(38, 15)) IS NULL OR TRY_CAST(c2 AS DECIMAL(38, 15)) IS NULL "
       "THEN c1 < c2 ELSE TRY_CAST(c1 AS DECIMAL(38, 15)) < TRY_CAST(c2 AS DECIMAL(38, 15)) END"},
      // Row fields by subscript of the lower-case name on DataFusion.
      {LanguageEnum::DATAFUSION, row_t, row_t, nullptr,
       "CASE WHEN c1 IS NULL OR c2 IS NULL THEN CAST(NULL AS BOOLEAN) "
       "WHEN c1['amount'] IS NULL OR c2['amount'] IS NULL THEN CAST(NULL AS BOOLEAN) "
       "ELSE c1 < c2 END"},
  };
  for (const Case& c : cases) {
    const ColumnBuild b(c.language, c.t1, c.t2, c.digits);
    const std::string dialect(lumora::shared::get_sqlglot_name(c.language));
    // The generator is addressed by lower-case names, such as "duckdb" in the tests above, so the
    // name is lowered on a copy before use.
    std::string lower = dialect;
    // The cast to unsigned char is needed because std::tolower has undefined behaviour for
    // negative values, which a plain char may hold.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(builder_of("LESS_THAN")(b)->sql(lower), c.expected)
        << lumora::shared::enum_name(c.language);
  }
}

}  // namespace
