// Type unification and widening: tables of operand pairs and their outcomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/datamodel/test_support.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"

namespace lumora::datamodel {
namespace {

using shared::LanguageEnum;

// Checks how two or more types are combined into one and when two types count as comparable.
// Widening works on a pair and hands back an operand where it can, while unification folds a list
// of branches and reports a mismatch through a callback, after which it still returns a type. The
// comparison checks build no type: they answer yes or no, or give a normalized key. The tables
// build their operands with short helpers, and failure texts show the operands in OMREL form.
TypePtr sc(const char* name) { return make_scalar(name); }
TypePtr dec(std::int64_t w, std::int64_t s) {
  return make_scalar("DECIMAL", {.width = w, .scale = s});
}
// Without a second argument the time zone stays unset, which is not equal to false.
TypePtr ts(std::optional<std::int64_t> p, std::optional<bool> tz = std::nullopt,
           std::optional<std::string> entity = std::nullopt) {
  return make_scalar("TIMESTAMP",
                     {.precision = p, .with_time_zone = tz, .entity = std::move(entity)});
}
TypePtr arr(TypePtr t) { return make_array(std::move(t)); }
std::string omrel(const TypePtr& t) { return t->serialize(LanguageEnum::OMREL); }

// A widened DECIMAL keeps the larger scale and the larger number of digits before the point.
// DECIMAL(10,2) has 8 such digits and DECIMAL(5,4) has 1, so 8 + 4 gives DECIMAL(12,4).
TEST(Widening, BuildsTheCommonType) {
  struct Case {
    TypePtr a, b;
    std::string expected;
  };
  // An entity survives only when both sides carry the same one. Pairs of different kinds are not
  // converted: INT beside DECIMAL(10,2) stays INT, the first operand. Rows widen by position and
  // keep the names and the field count of the first: x INT meets p BIGINT and becomes x BIGINT, y
  // stays INT beside q, and r is dropped.
  const std::vector<Case> cases = {
      {dec(10, 2), dec(5, 4), "DECIMAL(12,4)"},
      {dec(38, 10), dec(38, 0), "DECIMAL(38,10)"},  // 48 capped, scale kept
      {dec(20, 0), dec(18, 0), "DECIMAL(20,0)"},
      {ts(6), ts(std::nullopt), "TIMESTAMP(6)"},
      // An unset precision is microseconds, and two unset stay unset: no TIMESTAMP(3) that
      // Trino would round to milliseconds.
      {ts(std::nullopt), ts(std::nullopt), "TIMESTAMP"},
      {ts(3), ts(std::nullopt), "TIMESTAMP(6)"},
      {ts(9), ts(std::nullopt), "TIMESTAMP(9)"},
      {ts(3, true), ts(6, true), "TIMESTAMPTZ(6)"},
      {ts(3, std::nullopt, "a"), ts(3, std::nullopt, "a"), "TIMESTAMP(3)#a"},
      {ts(3, std::nullopt, "a"), ts(3, std::nullopt, "b"), "TIMESTAMP(3)"},
      {ts(3, std::nullopt, "a"), ts(3), "TIMESTAMP(3)"},
      {sc("INT"), sc("BIGINT"), "BIGINT"},
      {sc("INT"), dec(10, 2), "INT"},
      {sc("FLOAT"), sc("DOUBLE"), "FLOAT"},
      {sc("BIGINT"), sc("UNSPECIFIED"), "BIGINT"},
      {arr(arr(dec(4, 1))), arr(arr(dec(6, 3))), "ARRAY<ARRAY<DECIMAL(6,3)>>"},
      {make_row({RowField("x", sc("INT")), RowField("y", sc("INT"))}),
       make_row(
           {RowField("p", sc("BIGINT")), RowField("q", dec(5, 2)), RowField("r", sc("VARCHAR"))}),
       "ROW<x BIGINT, y INT>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(omrel(widen_type(c.a, c.b)), c.expected) << omrel(c.a) << " with " << omrel(c.b);
  }
}

TEST(Widening, KeepsTheArgumentObjects) {
  TypePtr i = make_scalar("INT", {.entity = "e"});
  TypePtr b = sc("BIGINT");
  TypePtr b2 = sc("BIGINT");
  // The checks on widen_type compare pointers: the operand itself comes back and not an equal
  // copy.
  EXPECT_EQ(widen_type(i, b), b);
  EXPECT_EQ(widen_type(b, b2), b);  // a tie keeps the first
  EXPECT_EQ(widen_type(i, dec(10, 2)), i);
  TypePtr f = sc("FLOAT");
  // FLOAT stays because it comes first; get_xxxfloat_type_from_xxxfloat_types, below, picks DOUBLE
  // for the same pair.
  EXPECT_EQ(widen_type(f, sc("DOUBLE")), f);
  EXPECT_EQ(get_xxxint_type_from_xxxint_types(sc("TINYINT"), i), i);

  EXPECT_EQ(omrel(get_xxxfloat_type_from_xxxfloat_types(sc("FLOAT"), sc("DOUBLE"))), "DOUBLE");
  // A BIGINT operand is tolerated here and FLOAT is kept, whereas the xxxint function throws on an
  // operand outside its group.
  EXPECT_EQ(omrel(get_xxxfloat_type_from_xxxfloat_types(sc("FLOAT"), sc("BIGINT"))), "FLOAT");
  EXPECT_ERROR(get_xxxint_type_from_xxxint_types(sc("INT"), sc("VARCHAR")), "ApplicationException",
               "TYPE-NOT-XXXINT",
               "Type expr1_type=ScalarType(name='INT') or expr2_type=ScalarType(name='VARCHAR') is "
               "not a xxxint");
}

TEST(Widening, BrokenPreconditionsAreInternalErrors) {
  // Timestamps with and without a time zone have no common type. Callers must rule out such a pair
  // before widening, which is why the error is an ApplicationException and not a UserException.
  EXPECT_ERROR_CODE(widen_type(ts(3, true), ts(3, false)), "ApplicationException",
                    "TYPE-WIDENING-PRECONDITION");
}

// A DECIMAL without a width and a scale (the database's own number) widens only with another
// one; beside a sized DECIMAL no type can be promised for both, which is the user's to resolve.
TEST(Widening, DecimalWithoutWidthAndScale) {
  const TypePtr bare = make_scalar("DECIMAL");
  // Getting the first object back shows that no width or scale was made up for it.
  EXPECT_EQ(widen_type(bare, make_scalar("DECIMAL")), bare);
  EXPECT_ERROR_CODE(widen_type(bare, dec(1, 0)), "UserException", "TYPE-DECIMAL-WITHOUT-SCALE");
  EXPECT_ERROR_CODE(widen_type(dec(10, 2), bare), "UserException", "TYPE-DECIMAL-WITHOUT-SCALE");
}

// Past the cap is where the widening holds fewer digits before the point than an operand.
TEST(Widening, PastTheDecimalCap) {
  struct Case {
    TypePtr a, b;
    bool expected;
  };
  // DECIMAL(30,0) and DECIMAL(20,10) need 30 + 10 = 40 digits; the cap of 38 leaves 28 before the
  // point, fewer than 30, so the answer is true. With DECIMAL(28,0) the sum is exactly 38 and
  // nothing is lost. A pair with a BIGINT or a bare DECIMAL gives false.
  const std::vector<Case> cases = {
      {dec(38, 0), dec(38, 37), true},   {dec(38, 0), dec(38, 10), true},
      {dec(30, 0), dec(20, 10), true},   {dec(28, 0), dec(20, 10), false},
      {dec(10, 2), dec(2, 1), false},    {dec(38, 10), dec(38, 10), false},
      {dec(38, 0), sc("BIGINT"), false}, {make_scalar("DECIMAL"), dec(38, 37), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(widens_past_decimal_cap(*c.a, *c.b), c.expected)
        << omrel(c.a) << " with " << omrel(c.b);
    // The answer must not depend on the order of the operands, unlike widen_type, whose result can
    // follow the first one.
    EXPECT_EQ(widens_past_decimal_cap(*c.b, *c.a), c.expected)
        << omrel(c.b) << " with " << omrel(c.a);
  }
}

TEST(Comparison, OperandsMatchByFamily) {
  struct Case {
    TypePtr a, b;
    bool expected;
  };
  auto row2 = [](const char* n1, TypePtr t1, const char* n2, TypePtr t2) {
    return make_row({RowField(n1, std::move(t1)), RowField(n2, std::move(t2))});
  };
  // Integers match DECIMAL, but neither matches DOUBLE. Rows are compared by position: the names a
  // and x do not matter, while the number of fields and the family of each field do.
  const std::vector<Case> cases = {
      {sc("INT"), dec(10, 2), true},
      {dec(10, 2), sc("BIGINT"), true},
      {sc("INT"), sc("DOUBLE"), false},
      {dec(10, 2), sc("DOUBLE"), false},
      {sc("FLOAT"), sc("DOUBLE"), true},
      {ts(3), ts(6), true},
      {ts(3, true), ts(3), false},
      {sc("VARCHAR"), sc("VARCHAR"), true},
      {sc("VARCHAR"), sc("BIGINT"), false},
      {row2("a", sc("INT"), "b", sc("VARCHAR")), row2("x", sc("BIGINT"), "y", sc("VARCHAR")), true},
      {row2("a", sc("INT"), "b", sc("VARCHAR")),
       make_row({RowField("a", sc("INT")), RowField("b", sc("VARCHAR")), RowField("c", sc("INT"))}),
       false},
      {arr(row2("a", sc("INT"), "b", dec(3, 1))), arr(row2("x", dec(9, 2), "y", sc("SMALLINT"))),
       true},
      {arr(row2("a", sc("INT"), "b", sc("VARCHAR"))), arr(row2("a", sc("INT"), "b", sc("INT"))),
       false},
      {arr(sc("INT")), sc("INT"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(comparison_operand_types_match(*c.a, *c.b), c.expected)
        << omrel(c.a) << " vs " << omrel(c.b);
  }
}

TEST(Comparison, NormalizedKeys) {
  // Equal keys are a stricter test than matching operands: INT gives XXXINT and DECIMAL(3,1) gives
  // DECIMAL, although the check above accepts an integer beside a DECIMAL. The key also keeps
  // field names, which that check ignores.
  EXPECT_EQ(normalize_type_for_comparison(
                *make_row({RowField("id", sc("BIGINT")), RowField("tags", arr(sc("VARCHAR")))})),
            "ROW<id XXXINT, tags ARRAY<VARCHAR>>");
  // Field names that differ in letter case only give one key.
  EXPECT_EQ(normalize_type_for_comparison(*make_row({RowField("Id", sc("INT"))})),
            "ROW<id XXXINT>");
  EXPECT_EQ(normalize_type_for_comparison(*dec(3, 1)), "DECIMAL");
  EXPECT_EQ(normalize_type_for_comparison(*ts(9, true)), "TIMESTAMP_TZ");
  // An unset time zone gives the key of a timestamp without one.
  EXPECT_EQ(normalize_type_for_comparison(*ts(std::nullopt)), "TIMESTAMP_NTZ");
  EXPECT_EQ(normalize_type_for_comparison(*make_scalar("VARCHAR", {.entity = "c"})), "VARCHAR#c");
}

// The raiser of the tests records instead of throwing, so unification goes on.
struct Recorder {
  std::vector<std::pair<std::string, std::string>> calls;
  // The returned function holds a pointer to this Recorder, so the Recorder has to outlive it.
  RaiseFn fn() {
    return [this](const std::string& code, const std::string& message) {
      calls.emplace_back(code, message);
    };
  }
};

TEST(Unification, UnifiesOrReportsThroughTheCallback) {
  const std::string hint_one =
      " Untyped NULL literals are UNSPECIFIED; cast them to match the other branches (for example "
      "NULL::BIGINT).";
  struct Case {
    std::vector<TypePtr> types;
    std::string expected_type;
    std::string expected_message;  // empty: the callback is not called
  };
  // Types that widen_type accepts can still be a mismatch here, such as INT with DECIMAL or FLOAT
  // with DOUBLE. The hint names each other type once: BIGINT occurs twice among the four branches
  // but is suggested once, next to VARCHAR.
  const std::vector<Case> cases = {
      {{sc("INT"), sc("SMALLINT"), sc("BIGINT")}, "BIGINT", ""},
      {{dec(10, 2), dec(5, 4), dec(3, 0)}, "DECIMAL(12,4)", ""},
      {{sc("INT"), dec(10, 2)}, "INT", "Branches differ: ['INT', 'DECIMAL(10,2)']"},
      {{sc("FLOAT"), sc("DOUBLE")}, "FLOAT", "Branches differ: ['FLOAT', 'DOUBLE']"},
      {{sc("BIGINT"), sc("UNSPECIFIED")},
       "BIGINT",
       "Branches differ: ['BIGINT', 'UNSPECIFIED']" + hint_one},
      {{sc("UNSPECIFIED"), sc("UNSPECIFIED")}, "UNSPECIFIED", ""},
      {{sc("UNSPECIFIED"), sc("BIGINT"), sc("VARCHAR"), sc("BIGINT")},
       "UNSPECIFIED",
       "Branches differ: ['UNSPECIFIED', 'BIGINT', 'VARCHAR', 'BIGINT'] Untyped NULL literals are "
       "UNSPECIFIED; cast "
       "each NULL to match the other branches (for example NULL::BIGINT, NULL::VARCHAR)."},
      {{sc("VARCHAR")}, "VARCHAR", ""},
  };
  for (const Case& c : cases) {
    Recorder rec;
    TypePtr result = unify_types(c.types, "MISMATCH", "Branches differ", rec.fn());
    EXPECT_EQ(omrel(result), c.expected_type);
    if (c.expected_message.empty()) {
      // The streamed text is evaluated only when the check fails, and then calls is not empty, so
      // front() is valid.
      EXPECT_TRUE(rec.calls.empty()) << rec.calls.front().second;
    } else {
      // A mismatch is reported once, however many branches differ. The assertion also guards the
      // access to calls[0] below.
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0].first, "MISMATCH");
      EXPECT_EQ(rec.calls[0].second, c.expected_message);
    }
  }
  // With no branch there is no type to return, so an empty list throws instead of going through
  // the callback.
  EXPECT_ERROR_CODE(unify_types({}, "X", "Y", Recorder().fn()), "ApplicationException",
                    "UNIFY-TYPES-EMPTY");
}

TEST(Unification, UntypedNullHints) {
  std::vector<TypePtr> none = {sc("INT"), sc("VARCHAR")};
  EXPECT_EQ(untyped_null_cast_hint(none), "");
  std::vector<TypePtr> nulls = {sc("UNSPECIFIED"), sc("UNSPECIFIED")};
  // With nothing but untyped NULLs there is no other branch to match, so the hint asks for an
  // explicit type. Unification itself accepts such a list without a report.
  EXPECT_EQ(untyped_null_cast_hint(nulls),
            " Untyped NULL literals are UNSPECIFIED; give each NULL an explicit type (for example "
            "NULL::BIGINT).");
}

}  // namespace
}  // namespace lumora::datamodel
