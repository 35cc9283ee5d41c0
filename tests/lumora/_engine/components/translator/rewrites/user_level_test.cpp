// The user-level rewrites: TRANSFORM methods, the formula analysis, EVAL_CONST and the
// merging of rewritten feature sets.
#include <gtest/gtest.h>

#include "../dependencies_fixture.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/decimal.hpp"

namespace lumora::translator::rewrites {
namespace {

using datamodel::Feature;
using datamodel::LocalFeatures;
using lumora::testing::empty;
using lumora::testing::feature;
using lumora::testing::features;
using lumora::testing::id;
using lumora::testing::num;
using lumora::testing::text;
using lumora::testing::type_literal;
using pycompat::Value;
using Names = std::vector<std::string>;

// Runs the callable and returns a copy of the UserException it throws, so that a test can examine
// code, message, location and extensions after the throw. An exception of another type is not
// caught here and passes on to the caller.
template <class Fn>
shared::UserException user_error_of(Fn&& fn) {
  try {
    fn();
  } catch (const shared::UserException& error) {
    return error;
  }
  // ADD_FAILURE records the failure and goes on, where FAIL would need a function returning void.
  // The placeholder with code "NONE" then lets the caller's expectations run and fail in the
  // ordinary way.
  ADD_FAILURE() << "no user error";
  return shared::UserException("NONE", "");
}

// --- TRANSFORM methods -------------------------------------------------------------------------

Feature transform(std::string name, datamodel::ExprPtr method) {
  // The order of the parameters matters to the tests: the keys left after the rewrite are compared
  // as "expr", "query" in that order, and "method" is the third parameter, which the test of
  // parameter positions relies on.
  return feature(
      std::move(name), "TRANSFORM",
      {{"expr", id("A")}, {"query", text("SELECT A AS Y")}, {"method", std::move(method)}});
}

TEST(UserLevelTransformMethod, EachMethodNamesItsFunctionAndTheMethodParameterGoes) {
  struct Case {
    datamodel::ExprPtr method;
    std::string function;
  };
  // An empty expression and a NULL literal of type VARCHAR both count as no method given, and both
  // take the same function as an explicit UNNEST.
  const std::vector<Case> cases = {
      {empty(), "TRANSFORM_U"},
      {datamodel::Expression::Literal(Value(), shared::DataTypeEnum::VARCHAR), "TRANSFORM_U"},
      {text("UNNEST"), "TRANSFORM_U"},
      {text("CORRELATED"), "TRANSFORM_C"},
  };
  for (const Case& c : cases) {
    // The rewrite changes the set in place, so each case builds its own.
    LocalFeatures set = features({feature("A", "INPUT"), transform("T", c.method)});
    rewrite_transform_method(set);
    const Feature& t = set.at("T");
    EXPECT_EQ(t.function, c.function) << c.method->repr();
    EXPECT_EQ(t.params.keys(), (Names{"expr", "query"})) << c.method->repr();
    EXPECT_EQ(t.name, "T");
  }
}

TEST(UserLevelTransformMethod, OnlyTransformInTheClosureChangesAndASecondRunChangesNothing) {
  // U already bears a rewritten name and carries a method that would be refused on a TRANSFORM. It
  // passes untouched because the rewrite goes by the function name, not by the presence of a
  // method parameter.
  LocalFeatures set = features({feature("A", "INPUT"), transform("T", text("CORRELATED")),
                                transform("OFF", text("ARRAY")),
                                feature("U", "TRANSFORM_U", {{"method", text("nonsense")}})});
  // ARRAY is refused for a feature in the closure, so the absence of an exception also shows that
  // OFF is skipped before its method is examined.
  set.set_nodes_off_closure({"OFF"});
  rewrite_transform_method(set);
  EXPECT_EQ(set.at("T").function, "TRANSFORM_C");
  EXPECT_EQ(set.at("OFF").function, "TRANSFORM");
  EXPECT_TRUE(set.at("OFF").params.contains("method"));
  EXPECT_TRUE(set.at("U").params.contains("method"));
  // After the first run T is a TRANSFORM_C without a method parameter, so the second run finds no
  // TRANSFORM in the closure. Comparing the whole set as a dict would reveal a change in any
  // feature, not just in T.
  const Value before = set.to_dict();
  rewrite_transform_method(set);
  EXPECT_EQ(set.to_dict(), before);
}

TEST(UserLevelTransformMethod, AnUnknownMethodIsRefusedAsWrittenAndEarlierRewritesStay) {
  // Method names are matched with their case: "unnest" is unknown although "UNNEST" is accepted.
  // FIRST stands before T with a valid method, so it is already rewritten when T throws.
  LocalFeatures set = features(
      {feature("A", "INPUT"), transform("FIRST", text("UNNEST")), transform("T", text("unnest"))});
  set.at("T").meta = Value::dict({{"position_info", Value::tuple({3, 7, 3, 20})}});
  const shared::UserException error = user_error_of([&] { rewrite_transform_method(set); });
  EXPECT_EQ(error.code(), "TRANSFORM-METHOD-NOT-FOUND");
  EXPECT_EQ(error.message(),
            "TRANSFORM only accepts methods ARRAY, CORRELATED, LAMBDA, UNNEST; got 'unnest' when "
            "defining feature T.");
  EXPECT_EQ(error.location(), Value::list({Value::dict({{"line", 3}, {"column", 7}})}));
  EXPECT_EQ(*error.extensions().as_dict().find("feature_name"), Value("T"));
  EXPECT_EQ(*error.extensions().as_dict().find("feature_label"), Value("feature T"));
  // The rewrite does not roll back: features handled before the refused one keep their new
  // function, so after an error the set is partly rewritten.
  EXPECT_EQ(set.at("FIRST").function, "TRANSFORM_U");
  EXPECT_EQ(set.at("T").function, "TRANSFORM");
}

// The methods no road compiles (LAMBDA, ARRAY) are refused at the METHOD value, naming it and
// the methods there are; they failed later as a function missing from the catalogue.
TEST(UserLevelTransformMethod, AMethodWithoutStagesIsRefusedAtTheMethodValue) {
  for (const char* method : {"LAMBDA", "ARRAY"}) {
    LocalFeatures set = features({feature("A", "INPUT"), transform("T", text(method))});
    set.at("T").meta = Value::dict(
        {{"position_info", Value::tuple({3, 7, 3, 60})},
         {"param_positions", Value::list({Value::tuple({3, 9, 3, 10}), Value::tuple({3, 12, 3, 30}),
                                          Value::tuple({3, 45, 3, 52})})}});
    const shared::UserException error = user_error_of([&] { rewrite_transform_method(set); });
    EXPECT_EQ(error.code(), "TRANSFORM-METHOD-NOT-AVAILABLE");
    EXPECT_EQ(error.message(), std::string("TRANSFORM METHOD '") + method +
                                   "' of feature T is not available; the methods available are "
                                   "CORRELATED, UNNEST.");
    EXPECT_EQ(error.location(), Value::list({Value::dict({{"line", 3}, {"column", 45}})}));
    EXPECT_EQ(*error.extensions().as_dict().find("method"), Value(method));
  }
}

TEST(UserLevelTransformMethod, ATransformWithoutMethodParameterFailsInTheLookup) {
  // A missing method parameter is not the same as an empty one: the empty one selects TRANSFORM_U,
  // while the missing key makes the parameter lookup throw.
  LocalFeatures set = features({feature("T", "TRANSFORM", {{"expr", id("A")}})});
  // The lookup throws an ApplicationException, which user_error_of is not written to catch, so the
  // test has its own try block. FAIL returns from the test and throws nothing by default, so the
  // handler below does not swallow it.
  try {
    rewrite_transform_method(set);
    FAIL();
  } catch (const shared::ApplicationException& error) {
    EXPECT_EQ(error.code(), "PARAM-NOT-FOUND");
  }
}

// --- formula analysis ----------------------------------------------------------------------------

using Set = std::set<std::string, std::less<>>;

TEST(UserLevelFormulaAnalysis, IdentifiersAccessesComparisonsAndAggregates) {
  struct Case {
    std::string formula;
    Set identifiers;
    // Fields read from the name BASE alone. In the cases below R[G] and OTHER.BASE[K] are recorded
    // as accesses, yet G and K do not appear here.
    Set base_fields;
    // Each access is the name with its fields, in the order of the formula.
    std::vector<std::pair<std::string, Names>> accesses;
    // Each comparison is left side, operator, right side, as text.
    std::vector<std::array<std::string, 3>> comparisons;
    bool aggregate;
  };
  // A chained comparison gives one entry for each operator: A < B <= C yields (A, <, B) and (B,
  // <=, C), with B in both. The text of a side is written without the spaces of the formula, so
  // BASE[F1, F2] is compared as BASE[F1,F2]. The name EVAL_CONST_WRAPPER is not reported as an
  // identifier.
  const std::vector<Case> cases = {
      {"A + B", {"A", "B"}, {}, {}, {}, false},
      {"SUM(X)", {"X"}, {}, {}, {}, true},
      {"A < B <= C", {"A", "B", "C"}, {}, {}, {{{"A", "<", "B"}}, {{"B", "<=", "C"}}}, false},
      {"BASE[F1, F2] = R[G]",
       {"BASE", "R"},
       {"F1", "F2"},
       {{"BASE", {"F1", "F2"}}, {"R", {"G"}}},
       {{{"BASE[F1,F2]", "=", "R[G]"}}},
       false},
      {"OTHER.BASE[K]", {"OTHER.BASE"}, {}, {{"OTHER.BASE", {"K"}}}, {}, false},
      {"EVAL_CONST_WRAPPER + 1", {}, {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    FormulaAnalysisPtr analysis = _analyze_formula(c.formula);
    // A formula that does not parse gives a null pointer. ASSERT ends the test here, before the
    // lines below would dereference it.
    ASSERT_NE(analysis, nullptr) << c.formula;
    EXPECT_EQ(analysis->identifiers, c.identifiers) << c.formula;
    EXPECT_EQ(analysis->base_fields, c.base_fields) << c.formula;
    EXPECT_EQ(analysis->field_accesses, c.accesses) << c.formula;
    EXPECT_EQ(analysis->comparisons, c.comparisons) << c.formula;
    EXPECT_EQ(analysis->has_aggregate, c.aggregate) << c.formula;
  }
}

// A lookup through a key reads its looked-up values and the key they bind at its source's
// rows: a name met only there is no name of the formula's rows, one met beside it too is.
TEST(UserLevelFormulaAnalysis, NamesReadOnlyInsideALookupThroughAKey) {
  // The key itself is read at the formula's rows, so O_CUST is in none of the sets. In the third
  // case CUST_ID also stands beside the lookup and drops out, leaving C_REGION. In the nested case
  // C_REGION is the key of the inner lookup, but that lookup is itself read at the rows O_CUST
  // leads to, so both R and C_REGION count as inner names.
  const std::vector<std::pair<std::string, Set>> cases = {
      {"RELATED(C_REGION VIA O_CUST BIND TO CUST_ID) = BASE[RID]", {"C_REGION", "CUST_ID"}},
      {"O_CUST.RELATED(C_REGION BIND TO CUST_ID) = BASE[RID]", {"C_REGION", "CUST_ID"}},
      {"RELATED(C_REGION VIA O_CUST BIND TO CUST_ID) = CUST_ID", {"C_REGION"}},
      {"RELATED(RELATED(R VIA C_REGION) VIA O_CUST) > 1", {"R", "C_REGION"}},
      // No key: the lookup reads its target at the formula's rows.
      {"RELATED(C_REGION BIND TO CUST_ID) = 1", {}},
      // An ON lookup reads both sides in its condition.
      {"RELATED(C_REGION ON CUST_ID = O_CUST) = 1", {}},
      {"A + B", {}},
  };
  for (const auto& [formula, inner] : cases) {
    FormulaAnalysisPtr analysis = _analyze_formula(formula);
    ASSERT_NE(analysis, nullptr) << formula;
    EXPECT_EQ(analysis->lookup_inner_identifiers, inner) << formula;
  }
}

// The called names are those the parser reads as called: a generic call's, quoted or not,
// and a chained call's on any expression, with the reference before the dot where the call
// is chained with "." on one; a type, a special form, a text and a field call nothing. The
// cut gives the formula back.
TEST(UserLevelFormulaAnalysis, CalledNamesAreThoseTheParserReadsAsCalled) {
  using Piece = parser::CalledNamePiece;  // before, base, base_used, written, name
  // Each piece holds the text since the previous call name, then the part up to the dot or arrow,
  // then the name as written and without quotes. For FN(X) + "gn"(Y) the pieces read FN and then
  // (X) + "gn", and the closing (Y) is left for after_called_names. The third field is filled only
  // where a reference stands before the dot: X.GN gives X, while (X + 1).FN gives an empty text.
  // Spaces around the dot are kept, as in "_N.M . ".
  const std::vector<std::pair<std::string, std::vector<Piece>>> cases = {
      {"FN(X) + \"gn\"(Y)", {{"", "", "", "FN", "FN"}, {"(X) + ", "", "", "\"gn\"", "gn"}}},
      {"(X + 1).FN()", {{"(X + 1)", ".", "", "FN", "FN"}}},
      {"X.GN(1).\"fn\"()", {{"", "X.", "X", "GN", "GN"}, {"(1)", ".", "", "\"fn\"", "fn"}}},
      {"X -> FN() + X |> GN()",
       {{"X ", "-> ", "", "FN", "FN"}, {"() + X ", "|> ", "", "GN", "GN"}}},
      {"_N.M . FN(\"X\"[A].HN())",
       {{"", "_N.M . ", "_N.M", "FN", "FN"}, {"(\"X\"[A]", ".", "", "HN", "HN"}}},
      {"CAST(X AS DECIMAL(10, 2)) + X::DECIMAL(10, 2) + SUM(X) + BASE[FN] || 'FN(X)' /* GN( */",
       {}},
  };

  for (const auto& [formula, expected] : cases) {
    FormulaAnalysisPtr analysis = _analyze_formula(formula);
    ASSERT_NE(analysis, nullptr) << formula;
    EXPECT_EQ(analysis->called_name_pieces, expected) << formula;
    // The round trip is checked only for formulas with at least one called name; for the others
    // the test makes no statement about after_called_names.
    if (!expected.empty()) {
      std::string whole;
      for (const Piece& piece : analysis->called_name_pieces) whole += piece.text();
      EXPECT_EQ(whole + analysis->after_called_names, formula);
    }
  }
}

TEST(UserLevelFormulaAnalysis, AFormulaIsParsedOnceAndAFailedParseWarnsOnce) {
  EXPECT_EQ(_analyze_formula("P * 2"), _analyze_formula("P * 2"));  // the same cached record
  // The capture has to be open before the first failing parse, since the second call is answered
  // without a new warning. The formula text must occur in no earlier test of the process, or its
  // warning would already have been given and the count would be 0.
  shared::LogCapture capture;
  EXPECT_EQ(_analyze_formula("1 + + ) unique_text"), nullptr);
  EXPECT_EQ(_analyze_formula("1 + + ) unique_text"), nullptr);
  int warnings = 0;
  // Only records that begin with the warning for this very formula add to the count, so other log
  // output does not disturb it.
  for (const shared::LogRecord& record : capture.records())
    warnings += record.event.starts_with("ANTLR parse failed for formula '1 + + ) unique_text'");
  EXPECT_EQ(warnings, 1);
  // A failed parse gives nullopt, which callers can tell from the empty set of a formula that
  // names nothing.
  EXPECT_EQ(_extract_identifiers_from_formula("1 + + ) unique_text"), std::nullopt);
}

TEST(UserLevelFormulaAnalysis, ResolvableFormulasNameOnlyAvailableNames) {
  struct Case {
    std::string formula;
    Set available;
    bool resolvable;
  };
  // A formula without names is resolvable even when nothing is available. "X +" is not, although X
  // is available, because it does not parse.
  const std::vector<Case> cases = {
      {"1 + 2", {}, true},  {"X * 3", {"X"}, true}, {"X * Y", {"X"}, false},
      {"X * 3", {}, false}, {"X +", {"X"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_formula_is_resolvable(c.formula, c.available), c.resolvable) << c.formula;
}

// --- EVAL_CONST
// ------------------------------------------------------------------------------------

TEST(UserLevelEvalConst, ConstantsAreWrittenAsQueryLanguageLiterals) {
  // The literals keep what the value carries: the decimal 1.50 its trailing zero, the double 2.0
  // its fraction, so that neither reads as an integer. A quote inside a text is doubled.
  // Microseconds appear only when they are not zero: 120 of them with an offset of 3600 seconds
  // give .000120+01:00. One day and 7200 seconds become 1 DAYS 2 HOURS. Lists nest, and an empty
  // list is written ARRAY[].
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "NULL"},
      {Value(true), "TRUE"},
      {Value(false), "FALSE"},
      {Value(-42), "-42"},
      {Value(pycompat::Decimal::parse("1.50")), "1.50"},
      {Value(pycompat::Decimal::parse("1E+2")), "1E+2"},
      {Value(2.0), "2.0"},
      {Value(1e16), "1e+16"},
      {Value(1e-05), "1e-05"},
      {Value("it's"), "'it''s'"},
      {Value(pycompat::DateTime::make(2024, 1, 2, 3, 4, 5)), "TIMESTAMP '2024-01-02 03:04:05'"},
      {Value(pycompat::DateTime::make(2024, 1, 2, 3, 4, 5, 120, 3600)),
       "TIMESTAMP '2024-01-02 03:04:05.000120+01:00'"},
      {Value(pycompat::Date::make(2024, 1, 2)), "DATE '2024-01-02'"},
      {Value(pycompat::TimeDelta::make(1, 7200)), "INTERVAL '1 DAYS 2 HOURS'"},
      {Value::list({1, 2}), "ARRAY[1, 2]"},
      {Value::list({Value::list({"a"}), Value::list()}), "ARRAY[ARRAY['a'], ARRAY[]]"},
  };
  for (const auto& [value, literal] : cases)
    EXPECT_EQ(format_const_value_for_omrel(value), literal) << value.repr();
}

TEST(UserLevelEvalConst, FormulaTextLosesEnclosingQuotes) {
  // The quotes go only when the whole text is a single quoted literal, and then the doubled quotes
  // within become single ones. 'a' || 'b' also begins and ends with a quote but is two literals,
  // so it stays. CONCAT('it''s', N) is not enclosed and keeps its doubled quote. A lone quote
  // encloses nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"X * 3", "X * 3"},
      {"'X * 3'", "X * 3"},
      {"'CONCAT(''a'', N)'", "CONCAT('a', N)"},
      {"CONCAT('it''s', N)", "CONCAT('it''s', N)"},
      {"'a' || 'b'", "'a' || 'b'"},
      {"'", "'"},
  };
  for (const auto& [written, formula] : cases)
    EXPECT_EQ(_eval_const_formula_text(*text(written)), formula) << written;
}

// Compile-time evaluation with a stand-in for the request entry and DuckDB: it records the
// query-language text it is asked to evaluate and answers with prepared rows.
class UserLevelEvalConstRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services are one shared object reached by reference, so a copy is put aside before its
    // functions are replaced.
    saved_ = constant_evaluation_services();
    constant_evaluation_services().compile_duckdb_sql = [this](std::string_view query,
                                                               std::string_view reference) {
      queries.emplace_back(query);
      references.emplace_back(reference);
      return std::string("SQL");
    };
    constant_evaluation_services().run_duckdb_local = [this](std::string_view) {
      // A test sets fail to throw from the run step; it is called before the rows are returned, so
      // it wins over prepared rows.
      if (fail) fail();
      return rows;
    };
  }
  void TearDown() override { constant_evaluation_services() = saved_; }

  // Builds an EVAL_CONST feature the way the rewrite expects it: the formula as a text literal,
  // not as a parsed expression, and the declared type as a type literal.
  static Feature eval_const(std::string name, std::string formula, std::string type) {
    return feature(
        std::move(name), "EVAL_CONST",
        {{"formula", text(std::move(formula))}, {"type", type_literal(std::move(type))}});
  }
  // The constants belong to the set, not to a feature; they are a dict from constant name to
  // value.
  static LocalFeatures with_consts(std::vector<Feature> list, Value consts) {
    LocalFeatures set = features(std::move(list));
    set.set_const_values(std::move(consts));
    return set;
  }

  // One entry for each compilation asked for, so an empty list shows that nothing was sent for
  // evaluation.
  Names queries;
  Names references;
  Value rows = Value::list();
  std::function<void()> fail;

 private:
  ConstantEvaluationServices saved_;
};

TEST_F(UserLevelEvalConstRewrite, AFormulaOverConstantsBecomesAValueFeature) {
  // G refers to F by name. F is replaced under its own name, so that reference still holds
  // afterwards, and the set keeps its keys and their order.
  LocalFeatures set =
      with_consts({eval_const("F", "X * 3", "BIGINT"), feature("G", "ADD", {{"a", id("F")}})},
                  Value::dict({{"X", 2}, {"S", "it's"}}));
  rows = Value::list({Value::dict({{"F", 6}, {"F_TYPE", "BIGINT"}})});
  rewrite_eval_const(set);
  // Every constant of the set is bound in the WITH part, in the order of the dict, even S, which
  // the formula does not use. The formula appears twice, once for its value and once inside
  // TYPEOF, whose column is the feature name followed by _TYPE.
  EXPECT_EQ(queries,
            (Names{"WITH X := 2, S := 'it''s' SELECT (X * 3) AS F, TYPEOF((X * 3)) AS F_TYPE"}));
  EXPECT_EQ(references, (Names{"eval_const_rewrite"}));
  const Feature& f = set.at("F");
  EXPECT_EQ(f.function, "VALUE");
  EXPECT_EQ(f.params.keys(), (Names{"value"}));
  const datamodel::ExprPtr& value = *f.params.find("value");
  EXPECT_EQ(value->get_value(), Value(6));
  EXPECT_EQ(value->get_type()->get_family(), shared::DataTypeEnum::BIGINT);
  EXPECT_EQ(set.keys(), (Names{"F", "G"}));
}

TEST_F(UserLevelEvalConstRewrite, SeveralFormulasShareOneQueryAndDatesAreStoredAsText) {
  // The query names the column d as the feature is written, while the prepared row answers with D
  // and D_TYPE; the result must be found whatever the case of the column name. With no constants
  // the query has no WITH part.
  LocalFeatures set = with_consts(
      {eval_const("d", "DATE '2024-01-02'", "DATE"), eval_const("N", "1 + 2", "BIGINT")},
      Value::dict());
  rows = Value::list({Value::dict({{"D", Value(pycompat::Date::make(2024, 1, 2))},
                                   {"D_TYPE", "DATE"},
                                   {"N", 3},
                                   {"N_TYPE", "BIGINT"}})});
  rewrite_eval_const(set);
  EXPECT_EQ(queries,
            (Names{"SELECT (DATE '2024-01-02') AS d, TYPEOF((DATE '2024-01-02')) AS d_TYPE, "
                   "(1 + 2) AS N, TYPEOF((1 + 2)) AS N_TYPE"}));
  // The date in the row is stored as its ISO text, not as a date value, while the integer stays an
  // integer.
  EXPECT_EQ((*set.at("d").params.find("value"))->get_value(), Value("2024-01-02"));
  EXPECT_EQ((*set.at("N").params.find("value"))->get_value(), Value(3));
}

TEST_F(UserLevelEvalConstRewrite, NothingIsEvaluatedWithoutEvalConstInTheClosure) {
  LocalFeatures set = features({feature("A", "INPUT"), eval_const("OFF", "1", "BIGINT")});
  // OFF is the only EVAL_CONST and lies off the closure, so the rewrite must return without
  // evaluating and without logging that it found one.
  set.set_nodes_off_closure({"OFF"});
  shared::LogCapture capture;
  rewrite_eval_const(set);
  EXPECT_TRUE(queries.empty());
  EXPECT_EQ(set.at("OFF").function, "EVAL_CONST");
  for (const shared::LogRecord& record : capture.records())
    EXPECT_FALSE(record.event.starts_with("Found EVAL_CONST")) << record.event;
}

TEST_F(UserLevelEvalConstRewrite, FormulasOverUndefinedConstantsAreListedByName) {
  // Z uses the undefined Y and M does not parse; both are reported with the same message. B and OK
  // use only X and are not listed. The causes are ordered by feature name, so M comes before Z
  // although Z stands first in the set.
  LocalFeatures set =
      with_consts({eval_const("Z", "Y + 1", "BIGINT"), eval_const("B", "X + 1", "BIGINT"),
                   eval_const("M", "Q +", "BIGINT"), eval_const("OK", "X", "BIGINT")},
                  Value::dict({{"X", 1}}));
  const shared::UserException error = user_error_of([&] { rewrite_eval_const(set); });
  EXPECT_EQ(error.code(), "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES");
  EXPECT_EQ(error.message(),
            "2 EVAL_CONST features use constants that have not been defined in the CONST block; "
            "see causes for details.");
  EXPECT_TRUE(error.location().is_none());
  EXPECT_EQ(
      *error.extensions().as_dict().find("causes"),
      Value::list(
          {Value::dict({{"feature_name", "M"},
                        {"message", "formula 'Q +' references constants not defined in CONST"}}),
           Value::dict(
               {{"feature_name", "Z"},
                {"message", "formula 'Y + 1' references constants not defined in CONST"}})}));
  // The check of the names comes before the evaluation and covers the whole set: one unresolvable
  // formula keeps even OK from being evaluated.
  EXPECT_TRUE(queries.empty());
  EXPECT_EQ(set.at("OK").function, "EVAL_CONST");

  // With a single feature the message changes to the singular, "feature uses" in place of
  // "features use". The first 27 characters reach just far enough to show it.
  LocalFeatures one = features({eval_const("Z", "Y + 1", "BIGINT")});
  EXPECT_EQ(user_error_of([&] { rewrite_eval_const(one); }).message().substr(0, 27),
            "1 EVAL_CONST feature uses c");
}

TEST_F(UserLevelEvalConstRewrite, EvaluationFailuresLeaveEveryFeatureUnreplaced) {
  struct Case {
    std::string name;
    Value rows;
    std::function<void()> fail;
    std::string code;
    // Only the beginning of the message is compared, as long as this text.
    std::string message_start;
    Value cause_type;
  };
  // This row answers for A alone. It serves the missing column case, where looking up the columns
  // of B fails.
  const Value good = Value::dict({{"A", 1}, {"A_TYPE", "BIGINT"}});
  // The cases differ in how a failure reaches the user. A wrong row count or type has a code of
  // its own. A missing column or an ApplicationException is wrapped in
  // EVAL-CONST-EVALUATION-FAILED with the original kind in cause_type. A UserException passes
  // through with its own code and message. In the mismatch case A is valid and B, declared
  // VARCHAR, reports BIGINT.
  const std::vector<Case> cases = {
      {"two rows", Value::list({good, good}), nullptr, "EVAL-CONST-EVALUATION-UNEXPECTED-RESULT",
       "EVAL_CONST() evaluation must return exactly one row; got 2.", Value()},
      {"type mismatch",
       Value::list({Value::dict({{"A", 1}, {"A_TYPE", "BIGINT"}, {"B", 2}, {"B_TYPE", "BIGINT"}})}),
       nullptr, "EVAL-CONST-TYPE-MISMATCH",
       "eval_const formula in B evaluated to BIGINT, expected VARCHAR. Evaluation query: WITH X "
       ":= 1 SELECT (X) AS A, TYPEOF((X)) AS A_TYPE, (X + 1) AS B, TYPEOF((X + 1)) AS B_TYPE",
       Value()},
      {"missing column", Value::list({good}), nullptr, "EVAL-CONST-EVALUATION-FAILED",
       "EVAL_CONST() evaluation failed; check the formula and available CONST bindings.",
       Value("KeyError")},
      {"driver error", Value::list({good}),
       [] { throw shared::ApplicationException("DUCKDB-QUERY-FAILED", "boom"); },
       "EVAL-CONST-EVALUATION-FAILED",
       "EVAL_CONST() evaluation failed; check the formula and available CONST bindings.",
       Value("ApplicationException")},
      {"user error of the nested query", Value::list({good}),
       [] { throw shared::UserException("INTERNAL-NESTED-QUERY-FAILED", "nested"); },
       "INTERNAL-NESTED-QUERY-FAILED", "nested", Value()},
  };
  for (const Case& c : cases) {
    LocalFeatures set =
        with_consts({eval_const("A", "X", "BIGINT"), eval_const("B", "X + 1", "VARCHAR")},
                    Value::dict({{"X", 1}}));
    // The fixture lives through the whole loop, so both members are set anew for every case. A
    // null fail clears the function left by the case before.
    rows = c.rows;
    fail = c.fail;
    const shared::UserException error = user_error_of([&] { rewrite_eval_const(set); });
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_EQ(error.message().substr(0, c.message_start.size()), c.message_start) << c.name;
    const Value* cause = error.extensions().as_dict().find("cause_type");
    // An error without cause_type is compared as a None value, which lets one expectation serve
    // the wrapped and the direct errors.
    EXPECT_EQ(cause != nullptr ? *cause : Value(), c.cause_type) << c.name;
    // A stays an EVAL_CONST even in the mismatch case, where its own value was good: features are
    // replaced only once all results have passed their checks.
    EXPECT_EQ(set.at("A").function, "EVAL_CONST") << c.name;
    EXPECT_EQ(set.at("B").function, "EVAL_CONST") << c.name;
  }
}

// --- the evaluation road, for real --------------------------------------------------------------

class UserLevelConstantEvaluation : public ::testing::Test {
 protected:
  // Installs the real services, so these tests compile and run in DuckDB. The context is reset
  // first and then given a user and an output stack, so each test starts from the same context.
  // TearDown resets the context again but leaves the services installed.
  void SetUp() override {
    orchestrator::install_translator_services();
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    shared::set_output_data_stack("default");
  }
  void TearDown() override { shared::reset_context_vars(); }
};

// Every evaluation is compiled and run for itself, though all share one reference; RANDOM
// is allowed there (it is refused in a request's own SQL).
TEST_F(UserLevelConstantEvaluation, EachQueryIsCompiledAndRunInDuckDB) {
  // The single row of the result comes back as a dict from column name to value.
  EXPECT_EQ(evaluate_query("SELECT 1 + 2 AS A, 'x' AS B"), Value::dict({{"A", 3}, {"B", "x"}}));
  EXPECT_EQ(evaluate_query("SELECT 'y' AS C"), Value::dict({{"C", "y"}}));
  const Value random = evaluate_query("SELECT RANDOM() AS R");
  const Value* r = random.as_dict().find("R");
  // The pointer is dereferenced next, so a missing column has to end the test here.
  ASSERT_NE(r, nullptr) << random.repr();
  EXPECT_TRUE(r->is_float());
  // A failure of the nested compilation arrives as the nested entry gives it.
  const shared::UserException error = user_error_of([] { evaluate_query("SELECT NOPE AS A"); });
  EXPECT_EQ(error.code(), "INTERNAL-NESTED-QUERY-FAILED");
}

TEST_F(UserLevelConstantEvaluation, TheTransformMethodRewriteNamesTheCorrelatedForm) {
  LocalFeatures set = features({feature("A", "INPUT"), transform("T", text("CORRELATED"))});
  rewrite_transform_method(set);
  EXPECT_EQ(set.at("T").function, "TRANSFORM_C");
}

// --- merging
// ---------------------------------------------------------------------------------------

TEST(UserLevelMerge, OverridesReplaceAddAndRemoveWithoutTouchingEitherSet) {
  // An override whose function is EMPTY removes the feature, here C. GONE is EMPTY in the base
  // itself and has no override, yet it is dropped as well. B is replaced and keeps its place, and
  // NEW follows after the features of the base.
  LocalFeatures base = features({feature("A", "INPUT"), feature("B", "INPUT"),
                                 feature("C", "INPUT"), feature("GONE", "EMPTY")});
  LocalFeatures overrides = features(
      {feature("NEW", "INPUT"), feature("B", "ADD", {{"a", num(1)}}), feature("C", "EMPTY")});
  // Both sets are recorded before the merge, as the result must be a new set that leaves its two
  // sources alone.
  const Value base_before = base.to_dict();
  const Value overrides_before = overrides.to_dict();
  const LocalFeatures merged = merge_feature_rewrites(base, overrides);
  EXPECT_EQ(merged.keys(), (Names{"A", "B", "NEW"}));
  EXPECT_EQ(merged.at("B").function, "ADD");
  EXPECT_EQ(base.to_dict(), base_before);
  EXPECT_EQ(overrides.to_dict(), overrides_before);
  // Merging with an empty set is not a plain copy: GONE still disappears.
  EXPECT_EQ(merge_feature_rewrites(base, LocalFeatures()).keys(), (Names{"A", "B", "C"}));
}

// --- the questions of a walk about function names
// ---------------------------------------------------------------------------------------

// Each name is answered for itself, a run of one name asking once; a name met again after
// another is asked again (only the last answer is kept).
TEST(UserLevelFunctionQuestion, AnswersEachNameAndAsksOncePerRun) {
  std::vector<std::string> asked;
  // The callable notes each name it is really asked about, which separates answers given from
  // memory from new ones.
  FunctionQuestion aggregate([&asked](std::string_view function) {
    asked.emplace_back(function);
    return function == "SUM";
  });
  // Six questions lead to four calls: SUM is asked once for the first two, ADD once for the next
  // two, SUM again because ADD has taken the place of its answer, and then the empty name, which
  // is asked like any other.
  const std::pair<std::string_view, bool> walk[] = {{"SUM", true},  {"SUM", true}, {"ADD", false},
                                                    {"ADD", false}, {"SUM", true}, {"", false}};
  for (const auto& [function, expected] : walk)
    EXPECT_EQ(aggregate(function), expected) << function;
  EXPECT_EQ(asked, (Names{"SUM", "ADD", "SUM", ""}));
}

TEST(UserLevelFunctionQuestion, HoldsFunctionLooksAtEveryFeatureOfTheSet) {
  const LocalFeatures set = features({feature("A", "INPUT"), feature("B", "BIND_VALUE")});
  EXPECT_TRUE(holds_function(set, {"EXTERNAL_SQL", "BIND_VALUE"}));
  // Names are compared whole: BIND_VALUE in the set does not satisfy a question about BIND_VALUES.
  EXPECT_FALSE(holds_function(set, {"EXTERNAL_SQL", "BIND_VALUES"}));
  EXPECT_FALSE(holds_function(LocalFeatures(), {"INPUT"}));
}

// With a list of the set open, the answers follow the set as it changes, also past the
// functions a list keeps; another set is asked about its own features.
TEST(UserLevelFunctionQuestion, HeldFunctionsFollowTheSetAsItChanges) {
  LocalFeatures set = features({feature("A", "INPUT"), feature("B", "BIND_VALUE")});
  const LocalFeatures other = features({feature("C", "VARIANT")});
  // The list counts as open for as long as this object lives, so it stays in scope to the end of
  // the test and all questions below are asked with it open.
  const HeldFunctions held(set);
  // EXTERNAL_SQL occurs in neither set, so the answer depends on the second function alone.
  const auto expect = [&](const LocalFeatures& asked, std::string_view function, bool held_now) {
    EXPECT_EQ(holds_function(asked, {"EXTERNAL_SQL", function}), held_now) << function;
  };
  expect(set, "BIND_VALUE", true);
  expect(set, "VARIANT", false);
  // At this point set holds no VARIANT but other does, so an answer taken from the open list would
  // be wrong here.
  expect(other, "VARIANT", true);
  set.set("C", feature("C", "VARIANT"));
  expect(set, "VARIANT", true);
  // B was the only feature with BIND_VALUE, so removing it must turn the answer to false.
  set.pop("B");
  expect(set, "BIND_VALUE", false);
  // More distinct functions than a list keeps.
  for (int i = 0; i < 40; ++i) {
    // Adds F0 to F39 with the functions FN_0 to FN_39, one distinct function for each feature.
    std::string suffix = std::to_string(i);
    set.set("F" + suffix, feature("F" + suffix, "FN_" + suffix));
  }
  // The first and the last function added must both be found, and FN_40, one past the end, must
  // not: an overfull list may neither lose a function nor answer yes to everything.
  for (const auto& [function, held_now] :
       {std::pair<std::string_view, bool>{"FN_0", true}, {"FN_39", true}, {"FN_40", false}})
    expect(set, function, held_now);
}

// A load is skipped only in the state it was made in: the unnamed dependencies of a feature
// stored afterwards are loaded, also after one was removed.
TEST(UserLevelFunctionQuestion, UnnamedFeaturesLoadAgainOnceTheSetChanged) {
  // Builds a feature that carries an INPUT feature among its unnamed dependencies. That one is not
  // a member of the set until a load puts it there under its own name.
  const auto with_unnamed = [](std::string name, std::string unnamed) {
    Feature f = feature(std::move(name), "ABS");
    f.unnamed_dependencies.set(unnamed, std::make_shared<Feature>(feature(unnamed, "INPUT")));
    return f;
  };
  LocalFeatures set = features({with_unnamed("A", "U1")});
  const HeldFunctions held(set);
  load_unnamed_features_once(set, "test");
  EXPECT_TRUE(set.contains("U1"));
  // The set changes after a load was made, so the next call may not be skipped, or U2 would stay
  // hidden inside B.
  set.set("B", with_unnamed("B", "U2"));
  load_unnamed_features_once(set, "test");
  EXPECT_TRUE(set.contains("U2"));
  // U1 came in through A, which is still in the set, yet a new load does not bring it back. Only
  // C, stored later with a U1 of its own, does.
  set.pop("U1");
  load_unnamed_features_once(set, "test");
  EXPECT_FALSE(set.contains("U1"));
  set.set("C", with_unnamed("C", "U1"));
  load_unnamed_features_once(set, "test");
  EXPECT_TRUE(set.contains("U1"));
}

}  // namespace
}  // namespace lumora::translator::rewrites

namespace lumora::translator::rewrites {
namespace {

// Through the request entry: the parser's EVAL_CONST reaches the rewrite with its formula as
// written, and a formula over no constant of the request is refused before any evaluation.
TEST_F(UserLevelConstantEvaluation, ASelectionWithAnUndefinedConstantIsRefused) {
  // The response is discarded, as the call is expected to throw. The refusal has to come out of
  // the request entry with its own code and causes, not wrapped in another error.
  const shared::UserException error = user_error_of([] {
    orchestrator::query_lu_helper(
        orchestrator::QueryArgs{.query = "SELECT EVAL_CONST(Y + 1 AS BIGINT) AS F",
                                .language = shared::LanguageEnum::DUCKDB,
                                .emitter = shared::SqlEmitter::JINJA,
                                .reference = "default"});
  });
  EXPECT_EQ(error.code(), "EVAL-CONST-UNRESOLVABLE-DEPENDENCIES");
  EXPECT_EQ(*error.extensions().as_dict().find("causes"),
            Value::list({Value::dict(
                {{"feature_name", "F"},
                 {"message", "formula 'Y + 1' references constants not defined in CONST"}})}));
}

// Through the request entry with the evaluation's own compilation stood in for (its TYPEOF
// waits for the conversion chapter): the stand-in answers with real DuckDB SQL, and the
// selection compiles the VALUE feature that replaced the EVAL_CONST and runs in DuckDB.
TEST_F(UserLevelConstantEvaluation, ASelectionReadsTheEvaluatedValue) {
  // A reference, so that the assignment below changes the services the translator uses; the line
  // after it takes a copy to restore from.
  ConstantEvaluationServices& services = constant_evaluation_services();
  const ConstantEvaluationServices saved = services;
  std::vector<std::string> asked;
  // Only the compilation is replaced; the SQL it returns is run by the installed service. Its
  // columns F and F_TYPE are the names the rewrite looks up for the feature F.
  services.compile_duckdb_sql = [&asked](std::string_view query, std::string_view) {
    asked.emplace_back(query);
    return std::string("SELECT 1 + 2 AS F, 'BIGINT' AS F_TYPE");
  };
  Value response;
  try {
    response = orchestrator::query_lu_helper(
        orchestrator::QueryArgs{.query = "SELECT EVAL_CONST(1 + 2 AS BIGINT) AS F, 10 AS G",
                                .language = shared::LanguageEnum::DUCKDB,
                                .emitter = shared::SqlEmitter::JINJA,
                                .reference = "default"});
  } catch (...) {
    services = saved;
    throw;
  }
  services = saved;
  // The evaluation is asked for exactly once, and without a WITH part as the request defines no
  // constant. The plain column G takes no part in it.
  EXPECT_EQ(asked, (Names{"SELECT (1 + 2) AS F, TYPEOF((1 + 2)) AS F_TYPE"}));
  const Value details = orchestrator::get_details_from_response(response);
  const Value* sql = details.as_dict().find("query_sql");
  // The text is read just below, so a missing or non-text query_sql ends the test here.
  ASSERT_TRUE(sql != nullptr && sql->is_str());
  // Running the compiled selection shows the evaluated value in use: F is the 3 that came from 1 +
  // 2, beside the plain 10 of G.
  EXPECT_EQ(actions::query_duckdb_local(sql->as_str()),
            Value::list({Value::dict({{"F", 3}, {"G", 10}})}));
}

}  // namespace
}  // namespace lumora::translator::rewrites
