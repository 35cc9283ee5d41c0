// Typed values of parser literals: the kind table, conversions, the checks of typed
// literals and entity names inside type literals.

#include "lumora/_engine/components/translator/translation/antlr_literals.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace t = lumora::translator;
namespace dm = lumora::datamodel;
using lumora::shared::DataTypeEnum;
using lumora::shared::UserException;
using pycompat::Value;

// Runs the callable and hands back a copy of the UserException it throws, so a test can look at
// both code() and message(). An exception of another type is not caught here and ends the test.
template <class F>
UserException user_error(F&& f) {
  try {
    f();
  } catch (const UserException& e) {
    return e;
  }
  // ADD_FAILURE is used because the ASSERT macros need a function that returns void. The test goes
  // on with a stand-by exception whose code is "NONE", so the caller's comparison fails as well
  // instead of reading nothing.
  ADD_FAILURE() << "no UserException";
  return UserException("NONE", "");
}

TEST(LiteralKinds, Table) {
  // The two sizes pin the tables as a whole: adding or removing a kind in either one has to be
  // matched here, even if the kinds looked up below are untouched.
  EXPECT_EQ(t::LITERAL_EQUIVALENTS().size(), 52U);
  EXPECT_EQ(t::data_type_enum_to_literal_type().size(), 27U);
  for (const char* kind : {"IntegerLiteral", "CustomIntegerLiteral", "LimitRowCount"}) {
    EXPECT_EQ(t::LITERAL_EQUIVALENTS().at(kind), DataTypeEnum::BIGINT);
  }
  EXPECT_EQ(t::LITERAL_EQUIVALENTS().at("TIMESTAMPTZ"), DataTypeEnum::TIMESTAMP);
  // The keys are exact kind names: "IntegerLiteral" is one, the bare word "INTEGER" is not.
  EXPECT_FALSE(t::LITERAL_EQUIVALENTS().contains("INTEGER"));
}

// Each row goes through get_value_with_the_right_type and is compared by repr, which shows the
// kind of the result as well as its content. DECIMAL "1.50" stays text, quotes and trailing zero
// included, while DOUBLE "2.5" becomes a bare number. The two long digit runs stand on either side
// of the eighteen digit border: eighteen nines, then a one with eighteen zeros.
TEST(LiteralValues, Conversions) {
  struct Case {
    // The input may be text or a value that already has its type: the row with false passes
    // through the BOOLEAN conversion and stays False.
    Value value;
    DataTypeEnum type;
    std::string repr;
  } cases[] = {
      {Value("TRUE"), DataTypeEnum::BOOLEAN, "True"},
      {Value(false), DataTypeEnum::BOOLEAN, "False"},
      {Value("-2147483648"), DataTypeEnum::INT, "-2147483648"},
      {Value("9223372036854775807"), DataTypeEnum::BIGINT, "9223372036854775807"},
      // Plain digit runs up to eighteen digits take a short road; both roads agree.
      {Value("0"), DataTypeEnum::BIGINT, "0"},
      {Value("007"), DataTypeEnum::BIGINT, "7"},
      {Value("999999999999999999"), DataTypeEnum::BIGINT, "999999999999999999"},
      {Value("1000000000000000000"), DataTypeEnum::BIGINT, "1000000000000000000"},
      {Value("1.50"), DataTypeEnum::DECIMAL, "'1.50'"},
      {Value("2.5"), DataTypeEnum::DOUBLE, "2.5"},
      {Value("x'0a1b'"), DataTypeEnum::BINARY, "'0A1B'"},
      {Value("X''"), DataTypeEnum::BINARY, "''"},
      {Value("anything at all"), DataTypeEnum::VARCHAR, "'anything at all'"},
      {Value("1 day"), DataTypeEnum::INTERVAL, "[0, 0, 1, 0, 0, 0, 0, 0, 0]"},
      {Value("x"), DataTypeEnum::UNSPECIFIED, "'x'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::get_value_with_the_right_type(c.value, c.type).value.repr(), c.repr)
        << c.value.repr();
  }
  // For TYPE the result is read from the type member, not from value. Text is turned into a type
  // equal to the one make_scalar builds.
  EXPECT_EQ(t::get_value_with_the_right_type(Value("BIGINT"), DataTypeEnum::TYPE).type->repr(),
            dm::make_scalar("BIGINT")->repr());
  // A value that is a type already comes back as the same object, hence the comparison of pointers
  // and not of repr.
  const dm::TypePtr ready = dm::make_scalar("DATE");
  EXPECT_EQ(t::get_value_with_the_right_type(ready, DataTypeEnum::TYPE).type.get(), ready.get());
}

// Inputs just outside what Conversions accepts. The two integers are one above the largest INT and
// BIGINT, " true" shows that a leading blank is not trimmed away, "ABC" has three hex digits and
// so no whole number of bytes, and the number 12 is neither text nor a type.
TEST(LiteralValues, Refusals) {
  struct Case {
    Value value;
    DataTypeEnum type;
    std::string code;
  } cases[] = {
      {Value(" true"), DataTypeEnum::BOOLEAN, "INVALID-BOOLEAN-LITERAL"},
      {Value("2147483648"), DataTypeEnum::INT, "LITERAL-INTEGER-INVALID-FORMAT"},
      {Value("9223372036854775808"), DataTypeEnum::BIGINT, "LITERAL-INTEGER-INVALID-FORMAT"},
      {Value("ABC"), DataTypeEnum::BINARY, "LITERAL-BINARY-INVALID-FORMAT"},
      {Value(12), DataTypeEnum::TYPE, "INVALID-VALUE-FOR-LITERAL-TYPE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_error([&] { t::get_value_with_the_right_type(c.value, c.type); }).code(), c.code)
        << c.value.repr();
  }
  // The message quotes the value in lower case: "Yes" is reported as 'yes'.
  EXPECT_EQ(user_error([] { t::is_strict_true_false(Value("Yes")); }).message(),
            "Boolean literals only accept TRUE or FALSE; got 'yes'.");
  // The offending value stands between quotes in the message even when it is a number, as 12 is
  // here.
  EXPECT_EQ(
      user_error([] { t::get_value_with_the_right_type(Value(12), DataTypeEnum::TYPE); }).message(),
      "Invalid value '12' for literal type TYPE.");
}

// Resolving entity names has to reach every depth of a type: here one entity sits on a row field
// and the other inside an array that is itself a row field, all within an outer array.
TEST(LiteralValues, EntitiesInTypes) {
  const dm::TypePtr keyed = dm::make_scalar("VARCHAR", {.entity = "customer"});
  const dm::TypePtr nested = dm::make_array(dm::make_row(
      {dm::RowField("id", keyed),
       dm::RowField("tags", dm::make_array(dm::make_scalar("BIGINT", {.entity = "Customer"})))}));
  // The key is upper case while the types say "customer" and "Customer", so both are found only if
  // the lookup ignores case.
  const t::EntityMapping map{{"CUSTOMER", "LU.CRM.CUSTOMER"}};
  const dm::TypePtr out = t::update_type_entities_with_resolved_names(nested, map);
  const auto& fields = out->get_array_inner_type()->get_row_inner_type();
  EXPECT_EQ(fields[0].field_type->get_entity(), "LU.CRM.CUSTOMER");
  EXPECT_EQ(fields[1].field_type->get_entity(), "LU.CRM.CUSTOMER");
  // The input type keeps its own entity: the resolved names are in the type returned, so a type
  // that is held elsewhere does not change under its other holders.
  EXPECT_EQ(nested->get_array_inner_type()->get_row_inner_type()[0].field_type->get_entity(),
            "customer");
  // An entity the map does not hold is left as written, in its own case, and is no error.
  EXPECT_EQ(
      t::update_type_entities_with_resolved_names(dm::make_scalar("DATE", {.entity = "other"}), map)
          ->get_entity(),
      "other");
  EXPECT_EQ(t::update_type_entities_with_resolved_names(nullptr, map), nullptr);
}

// Builds one parser feature dictionary from its pairs, so that each test spells out just the keys
// it needs.
Value pf(std::initializer_list<std::pair<Value, Value>> entries) { return Value::dict(entries); }

// One feature for each road to an expression: an identifier with an absolute name, literals of
// several kinds, an empty literal, a type literal, a name being defined, and a call that has
// nothing but its entry in the names map.
TEST(IdentifierMap, IdentifiersLiteralsAndFallback) {
  const Value features = Value::list({
      pf({{Value("feature_name"), Value("ID_I")},
          {Value("function"), Value("FEATURE_IDENTIFIER")},
          {Value("feature_used"), Value("cust")},
          {Value("feature_absolute_name"), Value("LU.CRM.CUSTOMER")},
          {Value("stylistic_details"), Value::dict({{Value("quoted"), Value(true)}})}}),
      pf({{Value("feature_name"), Value("ID_D")},
          {Value("function"), Value("FEATURE_LITERAL")},
          {Value("type"), Value("DoubleLiteral")},
          {Value("value"), Value("1.50")}}),
      pf({{Value("feature_name"), Value("ID_B")},
          {Value("function"), Value("FEATURE_LITERAL")},
          {Value("type"), Value("BinaryLiteral")},
          {Value("value"), Value("0A1B")}}),
      pf({{Value("feature_name"), Value("ID_V")},
          {Value("function"), Value("FEATURE_LITERAL")},
          {Value("type"), Value("INTERVAL")},
          {Value("value"), Value("1 day")}}),
      pf({{Value("feature_name"), Value("ID_N")},
          {Value("function"), Value("OTHER_LITERAL")},
          {Value("type"), Value("NoSuchKind")},
          {Value("value"), Value()}}),
      pf({{Value("feature_name"), Value("ID_T")},
          {Value("function"), Value("TYPE_LITERAL")},
          {Value("type"), Value("TypeLiteral")},
          {Value("value"), Value("VARCHAR#cust")}}),
      pf({{Value("feature_name"), Value("ID_A")},
          {Value("function"), Value("FEATURE_IDENTIFIER")},
          {Value("as_name"), Value(true)},
          {Value("feature_used"), Value("X")}}),
      pf({{Value("feature_name"), Value("ID_C")}, {Value("function"), Value("ADD")}}),
  });
  // Names by id for the features that bring no expression of their own. ID_C is a call, so the
  // text of its identifier can only come from here.
  dm::OrderedMap<std::string> names;
  names.set("ID_A", "X");
  names.set("ID_C", "UNNAMED_FEATURE_ABC123");
  const t::IdsToExprs ids = t::build_ids_to_exprs(features, names);
  EXPECT_EQ(ids.keys(), (std::vector<std::string>{"ID_I", "ID_D", "ID_B", "ID_V", "ID_N", "ID_T",
                                                  "ID_A", "ID_C"}));
  // The absolute name wins over the written one: the feature says "cust", the expression says
  // LU.CRM.CUSTOMER.
  EXPECT_EQ((*ids.find("ID_I"))->get_value_str(), "LU.CRM.CUSTOMER");
  EXPECT_EQ((*ids.find("ID_I"))->stylistic_details().repr(), "{'quote_style': 'DOUBLE_QUOTE'}");
  // The written text is kept beside the value, since a number alone would lose the trailing zero
  // of 1.50. For the binary and interval literals below the kept text is a whole SQL literal, with
  // its prefix and quotes put around the bare value.
  EXPECT_EQ((*ids.find("ID_D"))->stylistic_details().repr(), "{'literal_text': '1.50'}");
  EXPECT_EQ((*ids.find("ID_B"))->stylistic_details().repr(), "{'literal_text': \"X'0A1B'\"}");
  EXPECT_EQ((*ids.find("ID_V"))->stylistic_details().repr(),
            "{'literal_text': \"INTERVAL '1 day'\"}");
  // An OTHER_LITERAL with a null value gives an empty expression and its unknown kind "NoSuchKind"
  // is not refused, unlike the FEATURE_LITERAL of kind "Nope" further down.
  EXPECT_TRUE((*ids.find("ID_N"))->is_empty());
  // The entity after the "#" is resolved through the identifiers of the same list: ID_I was
  // written "cust" and has the absolute name LU.CRM.CUSTOMER, so VARCHAR#cust gets that entity.
  EXPECT_EQ((*ids.find("ID_T"))->get_value_type()->get_entity(), "LU.CRM.CUSTOMER");
  EXPECT_EQ((*ids.find("ID_C"))->get_value_str(), "UNNAMED_FEATURE_ABC123");

  // A repeated id keeps the place of its first occurrence and the expression of its last;
  // an id first met on a call takes its place when an identifier of it follows.
  const Value repeated = Value::list({
      pf({{Value("feature_name"), Value("ID_R")},
          {Value("function"), Value("FEATURE_LITERAL")},
          {Value("type"), Value("IntegerLiteral")},
          {Value("value"), Value("1")}}),
      pf({{Value("feature_name"), Value("ID_Q")}, {Value("function"), Value("ADD")}}),
      pf({{Value("feature_name"), Value("ID_R")},
          {Value("function"), Value("FEATURE_LITERAL")},
          {Value("type"), Value("IntegerLiteral")},
          {Value("value"), Value("2")}}),
      pf({{Value("feature_name"), Value("ID_Q")},
          {Value("function"), Value("FEATURE_IDENTIFIER")},
          {Value("feature_used"), Value("Q")}}),
  });
  // ID_Q and ID_R have names here although the features give them expressions, to show that the
  // feature wins. ID_S appears in no feature at all.
  dm::OrderedMap<std::string> repeated_names;
  repeated_names.set("ID_Q", "UNNAMED_FEATURE_Q");
  repeated_names.set("ID_R", "UNNAMED_FEATURE_R");
  repeated_names.set("ID_S", "S");
  const t::IdsToExprs repeated_ids = t::build_ids_to_exprs(repeated, repeated_names);
  // ID_R is first met at the first feature and ID_Q gets its place from the identifier at the end.
  // ID_S, known from the names alone, is added after them.
  EXPECT_EQ(repeated_ids.keys(), (std::vector<std::string>{"ID_R", "ID_Q", "ID_S"}));
  EXPECT_EQ((*repeated_ids.find("ID_R"))->get_value().repr(), "2");
  EXPECT_EQ((*repeated_ids.find("ID_Q"))->get_value_str(), "Q");
  EXPECT_EQ((*repeated_ids.find("ID_S"))->get_value_str(), "S");

  EXPECT_EQ(user_error([] {
              t::build_ids_to_exprs(Value::list({pf({{Value("feature_name"), Value("ID")},
                                                     {Value("function"), Value("FEATURE_LITERAL")},
                                                     {Value("type"), Value("Nope")},
                                                     {Value("value"), Value("1")}})}),
                                    {});
            }).message(),
            "Literal kind 'Nope' is not supported.");
  // With no type entry and a null value the failure is an ApplicationException, whereas the
  // unsupported kind above is reported to the user by message.
  EXPECT_THROW(t::build_ids_to_exprs(Value::list({pf({{Value("feature_name"), Value("ID")},
                                                      {Value("function"), Value("FEATURE_LITERAL")},
                                                      {Value("value"), Value()}})}),
                                     {}),
               lumora::shared::ApplicationException);
}

// The literals of plain digits share the expression of their number: each id still gets the
// expression of its own number, among more numbers than the thread keeps expressions for
// (the later ones get expressions of their own), asked again in another order, and a typed
// literal keeps its own written text over the shared number.
TEST(IdentifierMap, LiteralsOfManyNumbers) {
  // The id and the value are made from the same number, so an expression handed to the wrong id
  // shows up as a mismatch between the two.
  auto literal = [](std::int64_t n, const char* kind) {
    return pf({{Value("feature_name"), Value("ID_" + std::to_string(n))},
               {Value("function"), Value("FEATURE_LITERAL")},
               {Value("type"), Value(kind)},
               {Value("value"), Value(std::to_string(n))}});
  };
  // The second round runs on the same thread and so meets what the first one left behind. It asks
  // from 2999 down to 0.
  for (int round = 0; round < 2; ++round) {
    std::vector<Value> features;
    for (std::int64_t i = 0; i < 3000; ++i)
      features.push_back(literal(round == 0 ? i : 2999 - i, "IntegerLiteral"));
    // Two typed literals close the list. The one for 3000 has an id of its own; the one for 3
    // repeats ID_3, and as the last occurrence decides, ID_3 must end up with the typed form while
    // its value stays 3.
    features.push_back(literal(3000, "BIGINT"));
    features.push_back(literal(3, "BIGINT"));
    const t::IdsToExprs ids = t::build_ids_to_exprs(Value::list(std::move(features)), {});
    for (std::int64_t n = 0; n <= 3000; ++n) {
      const dm::ExprPtr& expr = *ids.find("ID_" + std::to_string(n));
      // ASSERT ends the test at the first wrong number instead of printing up to 3001 failures.
      ASSERT_EQ(expr->get_value().repr(), std::to_string(n)) << n;
      ASSERT_EQ(expr->get_type()->repr(), "ScalarType(name='BIGINT')") << n;
    }
    EXPECT_EQ((*ids.find("ID_3000"))->stylistic_details().repr(),
              "{'literal_text': \"BIGINT '3000'\"}");
    EXPECT_EQ((*ids.find("ID_3"))->stylistic_details().repr(), "{'literal_text': \"BIGINT '3'\"}");
  }
}

// The literals of one kind and short text share one expression on the thread: each literal
// still gets the value, type and details of its own kind and text, in this request and the
// next (which meets the kept expressions), a backtick-quoted one and a longer text included.
TEST(IdentifierMap, LiteralsOfKindsAndTexts) {
  // One literal and the repr expected of its value, type and details. The backtick flag has a
  // default, so just the row that needs it has to name it.
  struct Case {
    const char* kind;
    const char* text;
    const char* value;
    const char* type;
    const char* details;
    bool backtick = false;
  };
  // The text "2.0" comes back under several kinds, so expressions kept by text alone would mix
  // them up. Width counts the digits and scale those after the point: "2.0" gives 2 and 1, "2.50"
  // gives 3 and 2.
  const std::vector<Case> cases = {
      {"DecimalLiteral", "2.0", "'2.0'", "ScalarType(name='DECIMAL', width=2, scale=1)", "None"},
      {"DecimalLiteral", "2.50", "'2.50'", "ScalarType(name='DECIMAL', width=3, scale=2)", "None"},
      {"DECIMAL", "2.0", "'2.0'", "ScalarType(name='DECIMAL', width=2, scale=1)",
       "{'literal_text': \"DECIMAL '2.0'\"}"},
      {"DoubleLiteral", "2.0", "2.0", "ScalarType(name='DOUBLE')", "{'literal_text': '2.0'}"},
      {"StringLiteral", "2.0", "'2.0'", "ScalarType(name='VARCHAR')", "None"},
      {"StringLiteral", "2.0", "'2.0'", "ScalarType(name='VARCHAR')", "{'quote_style': 'BACKTICK'}",
       true},
      {"BooleanLiteral", "true", "True", "ScalarType(name='BOOLEAN')", "None"},
      {"BatchColumnLiteral", "region", "'region'", "ScalarType(name='SQLCOLUMN')", "None"},
      {"StringLiteral", "a text of twenty bytes", "'a text of twenty bytes'",
       "ScalarType(name='VARCHAR')", "None"},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<Value> features;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Value f = pf({{Value("feature_name"), Value("ID_" + std::to_string(i))},
                    {Value("function"), Value("FEATURE_LITERAL")},
                    {Value("type"), Value(cases[i].kind)},
                    {Value("value"), Value(cases[i].text)}});
      // Two rows share kind and text and differ in this entry alone. Each must keep its own
      // details: None for the plain one, BACKTICK for the other.
      if (cases[i].backtick)
        f.as_dict().set(Value("stylistic_details"),
                        Value::dict({{Value("quote_style"), Value("BACKTICK")}}));
      features.push_back(std::move(f));
    }
    const t::IdsToExprs ids = t::build_ids_to_exprs(Value::list(std::move(features)), {});
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      const dm::ExprPtr& expr = *ids.find("ID_" + std::to_string(i));
      EXPECT_EQ(expr->get_value().repr(), cases[i].value);
      EXPECT_EQ(expr->get_type()->repr(), cases[i].type);
      EXPECT_EQ(expr->stylistic_details().repr(), cases[i].details);
    }
  }
}

// The identifiers of names share the expression of their text: each id still gets the
// identifier of its own name, among more names than the thread keeps identifiers for, names
// that differ in their last character alone included, asked again in another order; the
// names of calls and the absolute names of identifiers alike.
TEST(IdentifierMap, IdentifiersOfManyNames) {
  // Ten numbers in a row share all but their last character: 1230 gives UNNAMED_FEATURE_123A and
  // 1234 gives UNNAMED_FEATURE_123E. The cast is needed because 'A' plus an int is an int, which
  // cannot be appended to a string.
  auto name_of = [](int at) {
    return "UNNAMED_FEATURE_" + std::to_string(at / 10) + static_cast<char>('A' + at % 10);
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<Value> features;
    dm::OrderedMap<std::string> names;
    for (int i = 0; i < 3000; ++i) {
      const int at = round == 0 ? i : 2999 - i;
      const std::string id = "ID_" + std::to_string(at);
      // Even numbers are calls, named through the names map; odd ones are identifiers that carry
      // the absolute name themselves and have no entry in the map. Both must end as identifiers of
      // name_of(at).
      if (at % 2 == 0) {
        features.push_back(
            pf({{Value("feature_name"), Value(id)}, {Value("function"), Value("ADD")}}));
        names.set(id, name_of(at));
      } else {
        features.push_back(pf({{Value("feature_name"), Value(id)},
                               {Value("function"), Value("FEATURE_IDENTIFIER")},
                               {Value("feature_absolute_name"), Value(name_of(at))}}));
      }
    }
    const t::IdsToExprs ids = t::build_ids_to_exprs(Value::list(std::move(features)), names);
    for (int at = 0; at < 3000; ++at) {
      const dm::ExprPtr& expr = *ids.find("ID_" + std::to_string(at));
      ASSERT_TRUE(expr->is_identifier()) << at;
      ASSERT_EQ(expr->get_value_str(), name_of(at)) << at;
    }
  }
}

}  // namespace
