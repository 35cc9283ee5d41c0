// Feature lookup over the local set and a real SQLite registry, the accessors, the
// diagnostics of a missing name, constants, name suggestions and expression typing.

#include "lumora/_engine/components/registry/features.hpp"

#include <gtest/gtest.h>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/bigint.hpp"
#include "pycompat/decimal.hpp"
#include "registry_test_support.hpp"

namespace {

namespace r = lumora::registry;
namespace dm = lumora::datamodel;
using lumora::shared::ApplicationException;
using lumora::shared::UserException;
using pycompat::Value;

// Goes through create_feature_or_raise, so a badly formed test feature fails at construction, not
// in the lookup under test. Without a position the metadata stays unset, which the tests of the
// location search depend on.
dm::Feature make(const std::string& name, const std::string& function,
                 std::vector<std::pair<std::string, dm::ExprPtr>> params = {},
                 Value position = Value()) {
  dm::FeatureArgs args;
  args.name = name;
  args.function = function;
  for (auto& [k, v] : params) args.params.set(k, v);
  if (!position.is_none()) args.meta = Value::dict({{"position_info", position}});
  return dm::create_feature_or_raise(std::move(args));
}

Value pos(int line, int col) {
  return Value::list({Value(line), Value(col), Value(line), Value(col + 3)});
}

// Returns the caught error by value, so a test can read its code, message and location after the
// handler has ended. An exception of another type is not caught here and fails the test by itself.
// E must be constructible from a code and a message for the fallback below.
template <class E, class F>
E error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  // ADD_FAILURE records the problem without leaving the function, so a placeholder error has to be
  // returned. Its code "NONE" then makes the caller's comparison fail as well.
  ADD_FAILURE() << "no error raised";
  return E("NONE", "");
}

// A request-local registry holding a few catalogue names (one with an alias).
class Catalogue {
 public:
  Catalogue() {
    for (const char* name :
         {"SUM", "MAX_BY", "LENGTH", "ARRAY_SLICE", "REPLACE", "SUMMARY_STATS"}) {
      auto config = std::make_shared<dm::FunctionConfig>();
      config->name = name;
      // LENGTH alone gets an alias, so that the list of available names can be checked for LEN as
      // well as for the main names.
      if (std::string_view(name) == "LENGTH") config->aliases = std::vector<std::string>{"LEN"};
      scope_.registry()->add_function(name, config);
    }
  }

 private:
  // The functions are registered for as long as this scope lives, so a test keeps its Catalogue
  // object alive while it asks for suggestions.
  dm::LocalFunctionRegistryScope scope_;
};

// Pins both content and order, since the first candidate that matches wins. The full name comes
// first, then its unquoted form, then the part after the dot, again quoted before unquoted.
// Repeats are dropped: "X" yields one entry, not four. A trailing dot still yields an empty
// suffix.
TEST(FeatureLookup, Candidates) {
  struct Case {
    std::string name;
    std::vector<std::string> expected;
  } cases[] = {
      {"X", {"X"}},
      {"a.b", {"a.b", "b"}},
      {"a.`b c`", {"a.`b c`", "a.b c", "`b c`", "b c"}},
      {"a.", {"a.", ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(r::_feature_lookup_candidates(c.name), c.expected) << c.name;
}

TEST(FeatureLookup, NameChecksAndCaseOnlyMatch) {
  dm::LocalFeatures lf;
  lf.set("Revenue", make("Revenue", "ADD"));
  // A non-string name is refused even by the variant that otherwise reports a missing feature
  // without an error.
  EXPECT_EQ(
      error_of<ApplicationException>([&] { r::get_feature_or_none(Value(42), lf); }).message(),
      "get_feature: feature_name=42 must be a string.");
  EXPECT_EQ(error_of<ApplicationException>([&] { r::get_feature("", lf); }).code(),
            "INVALID-FEATURE-NAME-EMPTY");
  EXPECT_EQ(error_of<ApplicationException>([&] { r::get_feature("_x", lf); }).message(),
            "get_feature: Feature name _x is not valid.");
  // A name that differs from a local one in case alone raises an error, even through
  // get_feature_or_none. Returning nothing would hide a probable typing mistake from the caller.
  const ApplicationException ci = error_of<ApplicationException>(
      [&] { r::get_feature_or_none(std::string_view("REVENUE"), lf); });
  EXPECT_EQ(ci.code(), "FEATURE-NOT-STRICTLY-FOUND-IN-LOCAL-FEATURES");
  EXPECT_EQ(ci.message(),
            "feature_name='REVENUE' was not strictly found in local_features ['Revenue'] but "
            "found if we consider it case-insensitive!");
  // Compares addresses, not contents: the result refers to the entry inside the local set, so it
  // must not be used after that set is gone.
  EXPECT_EQ(&r::get_feature("Revenue", lf), lf.get("Revenue"));
}

class RegistryLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<r::SQLiteRegistryStore>(dir_.file("r.db"));
    // The bare name "b" also exists locally in the test below, while "LU.s.Y" exists in the store
    // alone. That pair lets the test tell which source answered.
    store_->persist_feature_rows({registry_test::item("b"), registry_test::item("LU.s.Y")});
    store_->commit();
  }
  registry_test::TempDir dir_;
  // Declared after dir_ because members are destroyed in reverse order: the fixture lets go of the
  // store before the directory holding its file goes away.
  std::shared_ptr<r::SQLiteRegistryStore> store_;
};

TEST_F(RegistryLookup, LocalBeforeRegistryAndSuffixOrder) {
  dm::LocalFeatures lf;
  lf.set("b", make("b", "LOCAL_FN"));
  {
    // The store can be consulted only inside this block. The same names are looked up again after
    // it to show what the local set gives alone.
    lumora::shared::RegistryStoreScope scope(store_);
    // Both sources hold "b", and the function name shows which one was used: LOCAL_FN is the local
    // feature, ADD the stored one.
    EXPECT_EQ(r::get_feature("b", lf).function, "LOCAL_FN");
    // The store is asked for the bare suffix while the full name is tried.
    EXPECT_EQ(r::get_feature("a.b", lf).function, "ADD");
    EXPECT_EQ(r::get_feature("LU.s.Y", lf).function, "ADD");
    // is_feature is stricter than get_feature: "a.b" resolves through its suffix just above, yet
    // it does not count as a feature under that full name.
    EXPECT_FALSE(r::is_feature("a.b", lf));
    EXPECT_TRUE(r::is_feature("LU.s.Y", lf));
  }
  // Without a store the local suffix is found and nothing else.
  EXPECT_EQ(r::get_feature("a.b", lf).function, "LOCAL_FN");
  EXPECT_FALSE(r::is_feature("LU.s.Y", lf));
  EXPECT_EQ(error_of<UserException>([&] { r::get_feature("LU.s.Y", lf); }).code(),
            "REGISTRY-FEATURE-NOT-FOUND");
}

TEST(FeatureLookup, MissingFeatureMessages) {
  dm::LocalFeatures empty;
  EXPECT_EQ(error_of<UserException>([&] { r::get_feature("NOPE", empty); }).message(),
            "Feature 'NOPE' is not defined in this query and was not found in the registry; "
            "available local features: (none).");
  dm::LocalFeatures lf;
  // A mentions NOPE in its parameter x, so the error can point at A's position although NOPE
  // itself has none. With the empty set above there is no such referrer.
  lf.set("A", make("A", "ADD", {{"x", dm::IdentifierExpr("NOPE")}}, pos(3, 7)));
  const UserException e = error_of<UserException>([&] { r::get_feature("NOPE", lf); });
  EXPECT_EQ(e.message(),
            "Feature 'NOPE' is not defined in this query and was not found in the registry; "
            "available local features: A.");
  EXPECT_EQ(e.location().repr(), "[{'line': 3, 'column': 7}]");
}

TEST(FeatureLookup, MisspelledCallNamesTheCallSite) {
  Catalogue catalogue;
  dm::LocalFeatures lf;
  // The missing name is the callee of a potential macro or UDF call. That turns the error from a
  // missing feature into a missing function, with suggestions taken from the catalogue.
  lf.set("W", make("W", "POTENTIAL-MACRO-OR-UDF", {{"function", dm::IdentifierExpr("SUMM")}},
                   pos(2, 1)));
  const UserException e = error_of<UserException>([&] { r::get_feature("SUMM", lf); });
  EXPECT_EQ(e.code(), "REGISTRY-FUNCTION-NOT-FOUND");
  EXPECT_EQ(e.message(), "Function 'SUMM' not found. Did you mean one of: 'SUM', 'WF_SUM'?");
  // The extension names the feature that contains the call, W, and not the misspelled function
  // SUMM.
  EXPECT_EQ(e.extensions().as_dict().get(Value("feature_name")), Value("W"));
  EXPECT_EQ(e.location().repr(), "[{'line': 2, 'column': 1}]");
  // No close name: no question.
  lf.set("V",
         make("V", "POTENTIAL-MACRO-OR-UDF", {{"function", dm::IdentifierExpr("QQQQQQQQQQQQQ")}}));
  EXPECT_EQ(error_of<UserException>([&] { r::get_feature("QQQQQQQQQQQQQ", lf); }).message(),
            "Function 'QQQQQQQQQQQQQ' not found.");
  // The call check compares names exactly: "summ" does not match the callee SUMM recorded in W.
  EXPECT_FALSE(r::is_potential_function_call_error("summ", lf).is_function_call);
}

TEST(FeatureLookup, LocationSearchOrder) {
  dm::LocalFeatures lf;
  // A call wrapper without a position does not end the search.
  lf.set("W", make("W", "POTENTIAL-MACRO-OR-UDF", {{"function", dm::IdentifierExpr("M")}}));
  lf.set("B", make("B", "ADD", {{"x", dm::IdentifierExpr("`M`")}}, pos(9, 2)));
  const auto locations = r::_location_for_missing_reference("M", lf, std::string("M"));
  ASSERT_EQ(locations.size(), 1U);
  EXPECT_EQ(locations[0].line, 9);
  // No feature mentions Z, so the result is an empty list and not an error.
  EXPECT_TRUE(r::_location_for_missing_reference("Z", lf).empty());
}

TEST(FeatureLookup, Accessors) {
  dm::LocalFeatures lf;
  lf.set("F", make("F", "ADD",
                   {{"a", dm::Expression::LiteralBigint(1)},
                    {"b", dm::Expression::LiteralVarchar("t")}}));
  EXPECT_EQ(r::get_feature_function("F", lf), "ADD");
  // The pointers are equal, so the accessor hands out the very expression stored in the feature
  // and not a copy.
  EXPECT_EQ(r::get_feature_param("F", "a", lf).get(), lf.at("F").params.find("a")->get());
  EXPECT_EQ(r::get_feature_param_type("F", "b", lf)->serialize(lumora::shared::LanguageEnum::OMREL),
            "VARCHAR");
  // Parameter names are case-sensitive: "A" is not found although "a" exists. The message lists
  // the keys in the order they were set.
  EXPECT_EQ(error_of<ApplicationException>([&] { r::get_feature_param("F", "A", lf); }).message(),
            "get_feature_param: param_name='A' of feature_name='F' not found in "
            "feature.params.keys()=['a', 'b']");
  // A missing feature is reported as such before the parameter name matters.
  EXPECT_EQ(error_of<UserException>([&] { r::get_feature_param("G", "a", lf); }).code(),
            "REGISTRY-FEATURE-NOT-FOUND");
}

TEST(FeatureLookup, Constants) {
  dm::LocalFeatures lf;
  // Two constants whose names differ in case alone live side by side, so a constant lookup that
  // ignored case could pick the wrong one.
  lf.set_const_values(Value::dict({{Value("Limit"), Value(10)}, {Value("limit"), Value("t")}}));
  EXPECT_EQ(r::_const_display_name("`Limit`", lf), "Limit");
  const UserException e = error_of<UserException>([&] { r::get_feature("Limit", lf); });
  EXPECT_EQ(e.code(), "CONST-USED-AS-FEATURE");
  EXPECT_EQ(e.message(),
            "CONST 'Limit' is a compile-time constant and cannot be referenced as a regular "
            "feature. Inject it with @eval_as_literal(...), for example @eval_as_literal(Limit) "
            "or @eval_as_literal(Limit * 2).");
  EXPECT_EQ(e.extensions().as_dict().get(Value("hint")),
            Value("Use @eval_as_literal(Limit) or wrap the full expression that uses it."));
  // Nothing in the local set refers to the constant, so there is no position to report.
  EXPECT_TRUE(e.location().is_none());

  const auto omrel = [](const dm::TypePtr& t) {
    return t->serialize(lumora::shared::LanguageEnum::OMREL);
  };
  // The boolean has to be told apart from an integer, or true would become BIGINT. A list takes
  // the type of its first element: [1, 2.5] is ARRAY<BIGINT>, not ARRAY<DOUBLE>. An integer of 20
  // digits no longer fits BIGINT and becomes DECIMAL(20,0).
  struct Case {
    Value value;
    std::string type;
  } cases[] = {
      {Value(true), "BOOLEAN"},
      {Value(1), "BIGINT"},
      {Value(1.5), "DOUBLE"},
      {Value("x"), "VARCHAR"},
      {Value(), "UNKNOWN"},
      {Value::dict(), "UNKNOWN"},
      {Value::list(), "ARRAY<EMPTY>"},
      {Value::list({Value(1), Value(2.5)}), "ARRAY<BIGINT>"},
      {Value::list({Value()}), "ARRAY<UNKNOWN>"},
      {Value(pycompat::BigInt::parse("99999999999999999999")), "DECIMAL(20,0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(omrel(r::type_from_const_python_value(c.value)), c.type) << c.value.repr();
  }
  // An integer of 39 digits is refused with an error and is neither rounded nor turned into a
  // DOUBLE.
  EXPECT_EQ(error_of<UserException>([] {
              r::type_from_const_python_value(Value(pycompat::BigInt::parse(std::string(39, '9'))));
            }).code(),
            "CONST-INTEGER-OUT-OF-RANGE");
}

TEST(FunctionSuggestions, ExactScores) {
  // Letter case does not affect the score, and two empty names count as identical while an empty
  // name against SUM scores zero.
  struct Case {
    const char* attempted;
    const char* candidate;
    double score;
  } cases[] = {
      {"SUMM", "SUM", 0.9428571428571428},
      {"LENGHT", "LENGTH", 0.9166666666666667},
      {"DATE_TRUNK", "DATE_TRUNC", 0.9900000000000001},
      {"ARR_SLICE", "ARRAY_SLICE", 0.8910000000000001},
      {"MAXX", "MAX_BY", 0.66},
      {"ARRAY_SLICE", "LIST_SLICE", 0.4628571428571428},
      {"array_slice", "ARRAY_SLICE", 1.0},
      {"", "", 1.0},
      {"", "SUM", 0.0},
  };
  for (const auto& c : cases) {
    // The doubles are compared for exact equality, without a tolerance. Even a reordering of the
    // arithmetic in the scoring can change the last digit, as in 0.9900000000000001, and fail this
    // test.
    EXPECT_EQ(r::calculate_function_similarity_score(c.attempted, c.candidate), c.score)
        << c.attempted << " / " << c.candidate;
  }
}

TEST(FunctionSuggestions, PassesAndUdfs) {
  Catalogue catalogue;
  dm::LocalFeatures lf;
  // A local feature whose function is UDF adds its own name to the available functions, next to
  // the catalogue names and their aliases.
  lf.set("MY_UDF", make("MY_UDF", "UDF"));
  const auto names = r::get_all_available_function_names(lf);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "MY_UDF"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "LEN"), names.end());
  // SUM passes the first pass alone, so the second pass runs: it takes the window entries
  // WF_SUM and WF_MAX and MAX_BY (0.66) for MAXX, but SUMMARY_STATS is more than twice as
  // long as SUMM.
  EXPECT_EQ(r::suggest_similar_function_names("SUMM", lf),
            (std::vector<std::string>{"SUM", "WF_SUM"}));
  EXPECT_EQ(r::suggest_similar_function_names("MAXX", lf),
            (std::vector<std::string>{"MAX_BY", "WF_MAX"}));
  // A limit of zero gives an empty list, even though SUMM has close matches.
  EXPECT_TRUE(r::suggest_similar_function_names("SUMM", lf, 0).empty());
  // Checks the best match alone, so further, weaker suggestions may follow without breaking the
  // test.
  EXPECT_EQ(r::suggest_similar_function_names("MY_UDFF", lf).front(), "MY_UDF");
  EXPECT_EQ(r::suggest_similar_types("").size(), 7U);
}

TEST(ExprTyping, ArraysIdentifiersAndShapes) {
  dm::LocalFeatures lf;
  const auto omrel = [](const dm::TypePtr& t) {
    return t->serialize(lumora::shared::LanguageEnum::OMREL);
  };
  // The literal's value is the same 1.0 every time; the declared width and scale are what the
  // typing works with.
  auto dec = [](int w, int s) {
    return dm::LiteralExpr(dm::make_scalar("DECIMAL", {.width = w, .scale = s}),
                           Value(pycompat::Decimal::parse("1.0")));
  };
  // An array with no elements, or with empty ones alone, is typed EMPTY itself. This differs from
  // an empty constant list, which gives ARRAY<EMPTY>.
  EXPECT_EQ(omrel(r::get_expr_type(dm::ArrayExpr({}), lf)), "EMPTY");
  EXPECT_EQ(omrel(r::get_expr_type(dm::ArrayExpr({dm::EmptyExpr(), dm::EmptyExpr()}), lf)),
            "EMPTY");
  EXPECT_EQ(omrel(r::get_expr_type(dm::ArrayExpr({dm::Expression::LiteralBigint(1), dm::EmptyExpr(),
                                                  dm::Expression::LiteralBigint(2)}),
                                   lf)),
            "ARRAY<BIGINT>");
  // The common type keeps the larger integer part and the larger scale. DECIMAL(10,2) has 8
  // integer digits and DECIMAL(5,4) has 1, so the result needs 8 + 4 = 12 digits with scale 4.
  EXPECT_EQ(omrel(r::get_expr_type(dm::ArrayExpr({dec(10, 2), dec(5, 4)}), lf)),
            "ARRAY<DECIMAL(12,4)>");
  // Elements without a common type do not raise an error; the array shape is kept and the element
  // type becomes UNKNOWN.
  EXPECT_EQ(omrel(r::get_expr_type(dm::ArrayExpr({dm::Expression::LiteralBigint(1),
                                                  dm::Expression::LiteralVarchar("a")}),
                                   lf)),
            "ARRAY<UNKNOWN>");
  // Names: neither local nor constant is unknown, without any registry question.
  EXPECT_EQ(omrel(r::get_expr_type(dm::IdentifierExpr("nowhere"), lf)), "UNKNOWN");
  lf.set_const_values(Value::dict({{Value("C"), Value("x")}}));
  EXPECT_EQ(omrel(r::get_expr_type(dm::IdentifierExpr("C"), lf)), "VARCHAR");

  lf.set("E", make("E", "EMPTY"));
  // ARR holds E by name, so the checks below must follow an identifier to its feature and not just
  // inspect the expression they are given.
  lf.set("ARR", make("ARR", "ARRAY_CONSTRUCTOR",
                     {{"expressions", dm::ArrayExpr({dm::IdentifierExpr("E"),
                                                     dm::Expression::LiteralBigint(3)})}}));
  EXPECT_TRUE(r::is_empty_expr_universal(dm::IdentifierExpr("E"), lf));
  // An identifier for an EMPTY feature is empty by the check above but does not count here, so the
  // two predicates are not interchangeable.
  EXPECT_FALSE(r::expr_has_array_shape_or_empty(dm::IdentifierExpr("E"), lf));
  EXPECT_TRUE(r::expr_has_array_shape_or_empty(dm::IdentifierExpr("ARR"), lf));
  // Both elements are returned, including the one that refers to the empty feature E.
  EXPECT_EQ(r::get_inner_exprs_universal(dm::IdentifierExpr("ARR"), &lf).size(), 2U);
  EXPECT_EQ(error_of<ApplicationException>([&] {
              r::get_inner_exprs_universal(dm::IdentifierExpr("E"), &lf);
            }).code(),
            "GET-INNER-EXPRS-IDENTIFIER-FUNCTION");
  // The local set may be null for an expression that is not an identifier, since no name has to be
  // resolved; the error is about the kind of expression.
  EXPECT_EQ(error_of<ApplicationException>([&] {
              r::get_inner_exprs_universal(dm::Expression::LiteralBigint(1), nullptr);
            }).code(),
            "GET-INNER-EXPRS-NOT-ARRAY-OR-IDENTIFIER");
  // An unknown name is an error here, whereas get_expr_type answers UNKNOWN for one.
  EXPECT_EQ(error_of<UserException>([&] {
              r::is_empty_expr_universal(dm::IdentifierExpr("zz"), lf);
            }).code(),
            "REGISTRY-FEATURE-NOT-FOUND");
}

}  // namespace
