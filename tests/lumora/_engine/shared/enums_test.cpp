/*
 * Checks the enum helpers by their results: texts become members, members become names, values and
 * printed forms, and the tables of statuses and data types are asked for answers. The templates
 * expect_shape and expect_lookup_agrees_with_scan repeat one set of checks for several enum types
 * by walking enum_members. Expected failures are told apart by exception type and, for
 * ApplicationException, by code. The tests set no shared state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/debug/types.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

using namespace lumora::shared;

namespace {

// The member name a text designates, "APP:<code>" for the application error, or
// "MISSING:<name>" for the missing-member error.
std::string parse_status(const std::string& text) {
  // Both expected failures become text, so one table can hold good and bad inputs side by side.
  try {
    return std::string(enum_name(enum_from_string<FeatureStatusEnum>(text)));
  } catch (const ApplicationException& e) {
    return "APP:" + e.code();
  } catch (const EnumMemberNotFound& e) {
    return "MISSING:" + e.name();
  }
}

}  // namespace

TEST(EnumBase, FromStringAcceptsThePrintedForms) {
  // The type before the dot is not compared with the enum asked for: LanguageEnum.DEV still gives
  // DEV. What follows the member is ignored, so FeatureStatusEnum.DEV.BETA gives DEV, not BETA. A
  // wrong case fails in two ways: dev alone fits no format, while FeatureStatusEnum.dev fits one
  // but names no member. Digits count as word characters, which is why 3.5 looks for a member
  // called 5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DEV", "DEV"},
      {"FeatureStatusEnum.DEV", "DEV"},
      {"<FeatureStatusEnum.DEV: 'DEV'>", "DEV"},
      {"LanguageEnum.DEV", "DEV"},
      {"<Other.DEV: 'ANYTHING'>", "DEV"},
      {"FeatureStatusEnum.DEV and more text", "DEV"},
      {"FeatureStatusEnum.DEV.BETA", "DEV"},
      {"dev", "APP:STRING-DOES-NOT-MATCH-ANY-KNOWN-ENUM-FORMAT"},
      {" DEV", "APP:STRING-DOES-NOT-MATCH-ANY-KNOWN-ENUM-FORMAT"},
      {"", "APP:STRING-DOES-NOT-MATCH-ANY-KNOWN-ENUM-FORMAT"},
      {"FeatureStatusEnum.dev", "MISSING:dev"},
      {"3.5", "MISSING:5"},
      {"<X.HARD_DEPRECATED: 'x'> tail", "HARD_DEPRECATED"},
      {"\u00e9t\u00e9.BETA", "BETA"},  // word characters of any script
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_status(text), expected) << text;
}

TEST(EnumBase, FailureMessageQuotesTheTextUnchanged) {
  try {
    enum_from_string<FeatureStatusEnum>("");
    FAIL();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.message(), "String '' does not match any known enum format.");
  }
}

TEST(EnumBase, ValuesPrintedFormsAndTextEquality) {
  EXPECT_EQ(enum_qualified(FeatureStatusEnum::DEV), "FeatureStatusEnum.DEV");
  EXPECT_EQ(enum_repr(FeatureStatusEnum::DEV), "<FeatureStatusEnum.DEV: 'DEV'>");
  EXPECT_TRUE(enum_has_value<FeatureStatusEnum>("DEV"));
  EXPECT_FALSE(enum_has_value<FeatureStatusEnum>("dev"));
  EXPECT_FALSE(enum_has_value<FeatureStatusEnum>("FeatureStatusEnum.DEV"));
  EXPECT_TRUE(CteTypeEnum::EMPTY == "EMPTY");
  EXPECT_TRUE("GENERIC" == CteTypeEnum::GENERIC);
  EXPECT_EQ(enum_value(QueryModeEnum::SQL), enum_value(LanguageEnum::SQL));
  EXPECT_TRUE(enum_has_value<QueryClauseEnum>("ORDER_BY"));
  EXPECT_FALSE(enum_has_value<QueryClauseEnum>("ORDER BY"));
  EXPECT_EQ(enum_from_string<CteTypeEnum>("CteTypeEnum.RECURSE"), CteTypeEnum::RECURSE);
  EXPECT_EQ(
      enum_from_string<EvaluationKindEnum>("<EvaluationKindEnum.DYNAMIC_ARRAY: 'DYNAMIC_ARRAY'>"),
      EvaluationKindEnum::DYNAMIC_ARRAY);
  EXPECT_THROW(enum_from_value<LanguageEnum>("duckdb"), EnumValueInvalid);
}

// The count is asserted first because front and back need a non-empty list. The loop demands that
// value and name agree, which DebugLevel would fail: its INFO has the value info.
template <class E>
void expect_shape(std::size_t count, std::string_view first, std::string_view last) {
  auto members = enum_members<E>();
  ASSERT_EQ(members.size(), count) << enum_type_name<E>();
  EXPECT_EQ(enum_name(members.front()), first);
  EXPECT_EQ(enum_name(members.back()), last);
  for (E e : members) EXPECT_EQ(enum_value(e), enum_name(e));
}

TEST(Enumerations, CountsAndEnds) {
  expect_shape<OmrelActionType>(21, "CREATE_FEATURE", "COMMIT_TRANSACTION");
  expect_shape<CteTypeEnum>(20, "KEYS_AND_INPUTS", "RELATED_AGGREGATION");
  expect_shape<QueryClauseEnum>(9, "CONST", "OFFSET");
  expect_shape<AddOutputMode>(3, "OVERWRITE", "CREATE");
  expect_shape<InferenceModeEnum>(4, "STATIC", "UNSPECIFIED");
  expect_shape<EvaluationKindEnum>(5, "COMPILE_TIME", "DYNAMIC_FULL");
  expect_shape<LiteralStatusEnum>(3, "LITERAL", "NOT_LITERAL");
  expect_shape<ExpressionTypeEnum>(6, "IDENTIFIER", "ROW");
  expect_shape<QueryModeEnum>(3, "OMREL", "JDBC");
  expect_shape<StylisticFormEnum>(8, "OPERATOR", "IDENTIFIER");
  expect_shape<ChainingOperatorEnum>(3, "DOT", "PIPE");
  expect_shape<QuoteStyleEnum>(2, "DOUBLE_QUOTE", "BACKTICK");
  expect_shape<TokenTypeEnum>(3, "USER_TOKEN", "SERVICE_ACCOUNT_TOKEN");
  expect_shape<FunctionSubcategoryEnum>(1, "DEFAULT", "DEFAULT");
  expect_shape<FunctionCategoryEnum>(94, "GROUP_BY", "UDF");
  expect_shape<DataTypeEnum>(96, "EXCEPTION", "GUESS");
  expect_shape<LanguageEnum>(11, "OMREL", "QUERYPLAN");
  expect_shape<FeatureStatusEnum>(6, "TMP", "HARD_DEPRECATED");
  // Positions count from zero: of the 96 data types, index 94 is the last but one, just before
  // GUESS.
  EXPECT_EQ(enum_name(enum_members<CteTypeEnum>()[12]), "EMPTY");
  EXPECT_EQ(enum_name(enum_members<DataTypeEnum>()[1]), "EMPTY");
  EXPECT_EQ(enum_name(enum_members<DataTypeEnum>()[94]), "UDF");
}

// Lookups by name agree with a scan of the names: every member is found as itself, and
// texts near a name (one byte changed at each place, one byte more or less) and the empty
// text are found exactly when the scan finds them.
template <class E>
void expect_lookup_agrees_with_scan() {
  const auto scan = [](std::string_view text) -> const E* {
    for (const E& e : enum_members<E>())
      if (enum_name(e) == text) return &e;
    return nullptr;
  };
  EXPECT_EQ(enum_find_name<E>(""), nullptr);
  for (const E& member : enum_members<E>()) {
    const std::string name(enum_name(member));
    // The address is compared, not just the value, so the lookup has to point into the same
    // storage that enum_members walks.
    EXPECT_EQ(enum_find_name<E>(name), &member) << name;
    std::vector<std::string> near = {name + "_", name.substr(0, name.size() - 1), "X" + name};
    for (std::size_t i = 0; i < name.size(); ++i) {
      // A name of n bytes gives 3 + 4n texts. DEFAULT has 7 bytes, so 31 are tried, and the one
      // that puts A at index 3 is DEFAULT again. A changed text can still be a member, so the scan
      // decides what is expected, not a fixed null.
      for (const char c : {'_', 'A', 'Z', '0'}) {
        std::string changed = name;
        changed[i] = c;
        near.push_back(changed);
      }
    }
    for (const std::string& text : near) EXPECT_EQ(enum_find_name<E>(text), scan(text)) << text;
  }
}

TEST(EnumBase, FindNameAgreesWithAScanOfTheNames) {
  expect_lookup_agrees_with_scan<DataTypeEnum>();
  expect_lookup_agrees_with_scan<FunctionCategoryEnum>();
  expect_lookup_agrees_with_scan<OmrelActionType>();
  expect_lookup_agrees_with_scan<CteTypeEnum>();
  expect_lookup_agrees_with_scan<FunctionSubcategoryEnum>();
  expect_lookup_agrees_with_scan<DebugStage>();
  // These two run while compiling, so the lookup must stay usable in constant expressions, and a
  // wrong answer stops the build instead of failing a test.
  static_assert(*enum_find_name<QueryModeEnum>("SQL") == QueryModeEnum::SQL);
  static_assert(enum_find_name<QueryModeEnum>("sql") == nullptr);
}

TEST(FeatureStatus, RanksTransitionsAndFields) {
  using S = FeatureStatusEnum;
  for (S s : enum_members<S>()) EXPECT_FALSE(is_greater_than(s, s));
  // The rank does not follow the order of declaration: HARD_DEPRECATED is the last member, yet
  // ACTIVE outranks it. TMP outranks nothing.
  for (S s : enum_members<S>()) {
    if (s != S::ACTIVE) {
      EXPECT_TRUE(is_greater_than(S::ACTIVE, s));
    }
    EXPECT_FALSE(is_greater_than(S::TMP, s));
  }
  EXPECT_TRUE(is_greater_than(S::HARD_DEPRECATED, S::DEV));
  EXPECT_TRUE(is_greater_than(S::BETA, S::DEPRECATED));
  EXPECT_FALSE(is_greater_than(S::DEPRECATED, S::BETA));

  // TMP and HARD_DEPRECATED are left out as sources because asking for a move from them throws.
  // Moves are not tied to rank: BETA may go up to ACTIVE or down to DEPRECATED.
  std::map<S, std::vector<S>> allowed = {{S::DEV, {S::BETA, S::ACTIVE, S::DEPRECATED}},
                                         {S::BETA, {S::ACTIVE, S::DEPRECATED}},
                                         {S::ACTIVE, {S::DEPRECATED}},
                                         {S::DEPRECATED, {S::HARD_DEPRECATED}}};
  for (const auto& [from, targets] : allowed) {
    // With 6 targets for each of 4 sources, 24 pairs are tried, among them the refused move of a
    // status to itself.
    for (S to : enum_members<S>()) {
      bool expected = std::find(targets.begin(), targets.end(), to) != targets.end();
      EXPECT_EQ(is_transition_allowed(from, to), expected)
          << enum_name(from) << "->" << enum_name(to);
    }
  }
  EXPECT_THROW(is_transition_allowed(S::TMP, S::DEV), EnumMemberNotFound);
  EXPECT_THROW(is_transition_allowed(S::HARD_DEPRECATED, S::TMP), EnumMemberNotFound);
  EXPECT_TRUE(required_fields(S::DEV).empty());
  EXPECT_EQ(required_fields(S::BETA),
            (std::vector<std::string>{"owner", "notification_email", "description"}));
}

TEST(FunctionCategories, AreaAndSubArea) {
  using C = FunctionCategoryEnum;
  // The area is not found by cutting at a fixed underscore: ARRAY_SET_OPERATIONS splits after
  // ARRAY, but ARRAY_OF_ROWS_INDEXING after ARRAY_OF_ROWS. A category that is only an area has an
  // empty optional as its sub-area, not an empty string.
  EXPECT_EQ(category_name(C::ARRAY_SET_OPERATIONS), "ARRAY");
  EXPECT_EQ(subcategory_name(C::ARRAY_SET_OPERATIONS), "SET_OPERATIONS");
  EXPECT_EQ(category_name(C::ARRAY_OF_ROWS_INDEXING), "ARRAY_OF_ROWS");
  EXPECT_EQ(subcategory_name(C::ARRAY_OF_ROWS_INDEXING), "INDEXING");
  EXPECT_EQ(category_name(C::ARRAY_OF_ROWS), "ARRAY_OF_ROWS");
  EXPECT_FALSE(subcategory_name(C::ARRAY_OF_ROWS).has_value());
  EXPECT_EQ(subcategory_name(C::DATE_AND_TIME_UNIX_TIME_CONVERSION), "UNIX_TIME_CONVERSION");
  EXPECT_FALSE(subcategory_name(C::UDF).has_value());
}

TEST(Languages, DialectNames) {
  EXPECT_EQ(get_sqlglot_name(LanguageEnum::DATAFUSION), "DataFusion");
  EXPECT_EQ(get_sqlglot_name(LanguageEnum::POSTGRES), "postgres");
  EXPECT_EQ(get_sqlglot_name(LanguageEnum::BIGQUERY), "BigQuery");
  // These members are languages without a dialect name. FAIL returns from the test, so the loop
  // stops at the first one that yields a name.
  for (LanguageEnum l : {LanguageEnum::OMREL, LanguageEnum::SQL, LanguageEnum::DATAFUSION_ARROW,
                         LanguageEnum::QUERYPLAN}) {
    try {
      get_sqlglot_name(l);
      FAIL();
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code(), "LANGUAGE-NOT-AVAILABLE");
      EXPECT_EQ(e.message(),
                "SQL dialect " + std::string(enum_name(l)) + " is not available for SQL emission.");
    }
  }
}

TEST(DataTypes, DisplayNames) {
  using D = DataTypeEnum;
  // Each leading ARRAY becomes one pair of angle brackets around the rest, so
  // ARRAYARRAYUNSPECIFIED nests two. Underscores are kept, and a bare ARRAY has nothing to put
  // inside.
  const std::vector<std::pair<D, std::string>> cases = {
      {D::INT, "INT"},
      {D::ARRAYINT, "ARRAY<INT>"},
      {D::ARRAYARRAYUNSPECIFIED, "ARRAY<ARRAY<UNSPECIFIED>>"},
      {D::ARRAYGEOM_ANY, "ARRAY<GEOM_ANY>"},
      {D::PREPARED_STATEMENT, "PREPARED_STATEMENT"},
      {D::ARRAY, "ARRAY<>"},
  };
  for (const auto& [type, expected] : cases) EXPECT_EQ(display_name(type), expected);
}

TEST(DataTypes, GroupsAndConversions) {
  using D = DataTypeEnum;
  EXPECT_EQ(subset("numeric"), (std::vector<D>{D::TINYINT, D::SMALLINT, D::INT, D::BIGINT, D::FLOAT,
                                               D::DOUBLE, D::DECIMAL}));
  EXPECT_EQ(subset("where"), (std::vector<D>{D::BOOLEAN, D::EMPTY}));
  std::vector<D> all = subset("all_scalars");
  EXPECT_EQ(all.size(), 54u);
  // UDF is listed twice, so the 54 entries hold at most 53 different types; code that needs a set
  // has to drop duplicates itself.
  EXPECT_EQ(std::count(all.begin(), all.end(), D::UDF), 2);
  for (const char* bad : {"Numeric", "integer", ""}) EXPECT_THROW(subset(bad), TypeGroupNotFound);
  std::vector<D> changed = subset("where");
  changed.push_back(D::INT);
  EXPECT_EQ(subset("where").size(), 2u);

  auto pairs = all_types_to_typelists();
  ASSERT_EQ(pairs.size(), 25u);
  EXPECT_EQ(pairs.front().first, D::TINYINT);
  EXPECT_EQ(pairs.back().first, D::GEOG_MULTIANY);
  // The 25 pairs must convert in both directions, so two elements cannot share one array type.
  for (const auto& [element, array] : pairs) {
    EXPECT_EQ(type_to_typelist(element), array);
    EXPECT_EQ(typelist_to_type(array), element);
  }

  // An empty code stands for a call that did not throw, so a missing error shows up as a mismatch.
  auto code_of = [](auto fn, D type) -> std::string {
    try {
      fn(type);
      return "";
    } catch (const ApplicationException& e) {
      return e.code();
    }
  };
  for (D t : {D::ARRAYBIGINT, D::ARRAYROW, D::ARRAYARRAYGENERIC}) {
    EXPECT_EQ(code_of(type_to_typelist, t), "TYPE-ALREADY-LIST-TYPE");
  }
  // An array type is not always reported as already being a list: ARRAYINT and ARRAYGENERIC get
  // the same code as BITSTRING, which is no array.
  for (D t : {D::ARRAYINT, D::ARRAYGENERIC, D::BITSTRING, D::PERMISSION, D::GEOM_POINT,
              D::ARRAYUNSPECIFIED}) {
    EXPECT_EQ(code_of(type_to_typelist, t), "TYPE-NOT-IN-SUBSET-LIST");
  }
  for (D t : {D::ARRAYARRAYGENERIC, D::ARRAYBITSTRING, D::BIGINT}) {
    EXPECT_EQ(code_of(typelist_to_type, t), "LIST-TYPE-NOT-IN-ALL-TYPES-TO-TYPELISTS");
  }
  try {
    type_to_typelist(D::ARRAYBIGINT);
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.message(),
              "Type type_=<DataTypeEnum.ARRAYBIGINT: 'ARRAYBIGINT'> is already a list type");
  }
}

TEST(DebugTypes, LevelsAndStages) {
  // The order of the arguments matters: TRACE includes INFO, but INFO does not include DEBUG.
  EXPECT_TRUE(includes(DebugLevel::TRACE, DebugLevel::INFO));
  EXPECT_FALSE(includes(DebugLevel::INFO, DebugLevel::DEBUG));
  for (DebugLevel l : enum_members<DebugLevel>()) EXPECT_TRUE(includes(l, l));
  // Here the value is lower-case and differs from the name, so the name INFO is refused. Spaces
  // are not trimmed.
  EXPECT_EQ(enum_from_value<DebugLevel>("info"), DebugLevel::INFO);
  EXPECT_THROW(enum_from_value<DebugLevel>("INFO"), EnumValueInvalid);
  EXPECT_THROW(enum_from_value<DebugLevel>(" info"), EnumValueInvalid);
  // A stage's value can be far from its name: REQUEST_OVERFLOW has the value raw, so neither can
  // be worked out from the other.
  EXPECT_EQ(enum_from_value<DebugStage>("rewrites/canonical_base"), DebugStage::REWRITES_CANONICAL);
  EXPECT_EQ(enum_from_value<DebugStage>("raw"), DebugStage::REQUEST_OVERFLOW);
  EXPECT_THROW(enum_from_value<DebugStage>("request_overflow"), EnumValueInvalid);
  EXPECT_TRUE(is_rewrite_snapshot_stage(DebugStage::NESTED_ROOT));
  EXPECT_FALSE(is_rewrite_snapshot_stage(DebugStage::INFERENCE));
  EXPECT_TRUE(DebugLevel::DEBUG == "debug");
}
