// Bind-key compatibility (entity families, shape, exact types) and the binding analysis of
// the EXTEND rewrite: leaf walk, FOR-bound features, GROUP BY inputs, the messages about
// unbound inputs, the feature EXTEND errors name, the key-type check of written pairs and
// the names of the widened row's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dependencies_fixture.hpp"
#include "../fixtures.hpp"
#include "../extend_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {
namespace {

namespace dm = datamodel;
using dm::Expression::IdentifierList;
using lumora::testing::empty;
using lumora::testing::feature;
using lumora::testing::id;
using lumora::testing::num;
using translator_test::code_of;
using Names = std::vector<std::string>;
using dm::LocalFeatures;
using extend_test::row;
using extend_test::scalar;
using extend_test::typed;

// The feature-set tests run under this fixture. Context variables outlive a single test, so they
// are reset both before and after each one; otherwise a test could see what an earlier one left
// behind.
class ExtendAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orchestrator::install_translator_services();
    shared::reset_context_vars();
  }
  void TearDown() override { shared::reset_context_vars(); }
};

// --- bind-key rules ---------------------------------------------------------------------------

TEST(ExtendBindKeyTypes, EntityFamilies) {
  // The family is the annotation without its last dotted part, so A.B.C gives A.B. An annotation
  // with no dot is its own family, which puts A and A.B in the same family A.
  EXPECT_EQ(entity_family("A.B.C"), "A.B");
  EXPECT_EQ(entity_family("A.B"), "A");
  EXPECT_EQ(entity_family("A"), "A");
  EXPECT_EQ(entity_family(""), "");
  // Two annotations match when their families are equal, with case counted: a.x gives a and A.y
  // gives A, so they clash. A side without an annotation matches whatever the other side carries.
  struct Case {
    std::optional<std::string> left, right;
    bool match;
  } cases[] = {{"A", "A.B", true},        {"A.B.C", "A.C", false},   {"a.x", "A.y", false},
               {std::nullopt, "X", true}, {"X", std::nullopt, true}, {"USERS", "USERS", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(entity_annotation_families_match(c.left, c.right), c.match)
        << c.left.value_or("-") << " " << c.right.value_or("-");
  }
}

TEST(ExtendBindKeyTypes, EntityMismatchPaths) {
  // The path names the place of the clash. A bare key is called by the base label, or key when the
  // label is empty; inside a ROW the field names are joined with dots, and an empty label adds no
  // prefix (INNER.Z). Fields are paired by name: in the K.A case the right side lists INNER first,
  // yet A is compared with A. Fields found on one side only, ARRAY elements and a ROW set against
  // a scalar yield no clash.
  struct Case {
    dm::TypePtr left, right;
    std::string base_label;
    std::optional<std::string> path;  // none: no clash
  } cases[] = {
      {scalar("BIGINT", "U"), scalar("BIGINT", "V"), "", "key"},
      {scalar("BIGINT", "U"), scalar("BIGINT", "V"), "K", "K"},
      {scalar("BIGINT", "U"), scalar("BIGINT"), "", std::nullopt},
      {row({{"A", scalar("BIGINT", "X")}, {"INNER", scalar("BIGINT", "U")}}),
       row({{"INNER", scalar("BIGINT", "V")}, {"A", scalar("BIGINT", "Y")}}), "K", "K.A"},
      {row({{"INNER", row({{"Z", scalar("BIGINT", "U")}})}}),
       row({{"INNER", row({{"Z", scalar("BIGINT", "V")}})}}), "", "INNER.Z"},
      {row({{"ONLY_LEFT", scalar("BIGINT", "U")}}), row({{"B", scalar("BIGINT", "V")}}), "",
       std::nullopt},
      {dm::make_array(scalar("BIGINT", "U")), dm::make_array(scalar("BIGINT", "V")), "",
       std::nullopt},
      {row({{"A", scalar("BIGINT", "U")}}), scalar("BIGINT", "V"), "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = bind_key_entity_annotation_mismatch(*c.left, *c.right, c.base_label);
    ASSERT_EQ(found.has_value(), c.path.has_value()) << c.left->repr();
    if (found) {
      EXPECT_EQ(found->path, *c.path);
    }
  }
  // The message shows families, not full annotations: A.B.C is reported as A.B and A.C as A.
  EXPECT_EQ(*bind_key_entity_mismatch_message(*scalar("BIGINT", "A.B.C"), *scalar("BIGINT", "A.C"),
                                              "ID", "X"),
            "field 'ID' has entity family 'A.B' on the base side but entity family 'A' on the "
            "bound side");
}

TEST(ExtendBindKeyTypes, ExactKeyTypes) {
  // Nothing is coerced: BIGINT against INT, VARCHAR lengths 10 and 20, and DECIMAL scales 2 and 3
  // all fail. ROW keys are compared by field name, so the order of fields is free, while their
  // case and number count. An ARRAY does not match even an identical ARRAY, at the top or inside a
  // ROW field.
  struct Case {
    dm::TypePtr left, right;
    bool match;
  } cases[] = {
      {scalar("BIGINT", "U"), scalar("BIGINT", "U.X"), true},
      {scalar("BIGINT"), scalar("INT"), false},
      {scalar("VARCHAR", std::nullopt, 10), scalar("VARCHAR", std::nullopt, 20), false},
      {dm::deserialize_type("DECIMAL(10,2)"), dm::deserialize_type("DECIMAL(10,3)"), false},
      {dm::deserialize_type("TIMESTAMP"), dm::deserialize_type("TIMESTAMPTZ"), false},
      {row({{"A", scalar("BIGINT")}, {"B", scalar("VARCHAR")}}),
       row({{"B", scalar("VARCHAR")}, {"A", scalar("BIGINT")}}), true},
      {row({{"A", scalar("BIGINT")}}), row({{"a", scalar("BIGINT")}}), false},
      {row({{"A", scalar("BIGINT")}}), row({{"A", scalar("BIGINT")}, {"B", scalar("BIGINT")}}),
       false},
      {row({{"A", dm::make_array(scalar("BIGINT"))}}),
       row({{"A", dm::make_array(scalar("BIGINT"))}}), false},
      {row({{"A", scalar("BIGINT")}}), scalar("BIGINT"), false},
      {dm::make_array(scalar("BIGINT")), dm::make_array(scalar("BIGINT")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bind_key_types_match(*c.left, *c.right), c.match)
        << c.left->repr() << " vs " << c.right->repr();
  }
  EXPECT_EQ(*bind_key_type_mismatch_detail(*scalar("BIGINT"), *scalar("INT"), "L", "R"),
            "L has type BIGINT but R has type INT");
}

TEST(ExtendBindKeyTypes, FieldOfBase) {
  // The two names differ only by case, and the types differ so that the result shows which field
  // was picked. Field names are upper-cased for the comparison and the first hit wins: Id becomes
  // ID, so its BIGINT is returned and not the VARCHAR of the field spelled ID.
  const dm::TypePtr r = row({{"Id", scalar("BIGINT")}, {"ID", scalar("VARCHAR")}});
  EXPECT_TRUE(row_field_type_from_base(*r, "ID")->is_bigint());
  EXPECT_TRUE(row_field_type_from_base(*dm::make_array(r), "ID")->is_bigint());
  // The name asked for is not upper-cased, so a caller has to do that first. A base that is no ROW
  // also gives null, not an error.
  EXPECT_EQ(row_field_type_from_base(*r, "id"), nullptr);
  EXPECT_EQ(row_field_type_from_base(*scalar("BIGINT"), "ID"), nullptr);
}

TEST(ExtendBindKeyTypes, PairValidationReportsTheFirstFailingRule) {
  // Each rule gets a code of its own, so the code that comes back tells which rule stopped the
  // pair.
  auto pair = [](dm::TypePtr l, dm::TypePtr r, std::optional<std::string> name = std::nullopt) {
    BindKeyPair p{std::move(l), std::move(r), "VIA_F",  "TARGET", "RECURSE VIA",  "feature X",
                  "E-ENTITY",   "E-ARRAY",    "E-TYPE", {},       std::move(name)};
    return p;
  };
  // The order of the rules shows where a pair breaks several. The first case has an ARRAY,
  // clashing entities and unequal types, and reports the ARRAY; the second has clashing entities
  // and unequal types, and reports the entities. An empty code stands for a pair that passes.
  struct Case {
    dm::TypePtr left, right;
    std::string code;
  } cases[] = {
      {dm::make_array(scalar("BIGINT", "U")), scalar("BIGINT", "V"), "E-ARRAY"},
      {scalar("BIGINT", "U"), scalar("INT", "V"), "E-ENTITY"},
      {dm::make_array(scalar("BIGINT")), dm::make_array(scalar("BIGINT")), "E-ARRAY"},
      {scalar("BIGINT"), scalar("INT"), "E-TYPE"},
      {scalar("BIGINT", "U"), scalar("BIGINT", "U.V"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of([&] { validate_bind_key_pair(pair(c.left, c.right)); }), c.code);
  }
  try {
    validate_bind_key_pair(pair(scalar("BIGINT", "U"), scalar("BIGINT", "V"), "X"));
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message(),
              "RECURSE VIA requires the same entity family on both sides when entity annotations "
              "are present; field 'VIA_F' has entity family 'U' on the base side but entity "
              "family 'V' on the bound side when defining feature X.");
    EXPECT_EQ(e.extensions().as_dict().get("feature_name").as_str(), "X");
  }
  try {
    validate_bind_key_pair(pair(scalar("BIGINT"), scalar("INT")));
    FAIL();
  } catch (const shared::UserException& e) {
    // Without a name the key is left out of the extensions altogether, not set to an empty value.
    EXPECT_FALSE(e.extensions().as_dict().contains("feature_name"));
    EXPECT_EQ(e.message(),
              "RECURSE VIA requires exactly the same key type on both sides; EQUALS()-compatible "
              "coercions are not allowed. VIA_F has type BIGINT but TARGET has type INT when "
              "defining feature X.");
  }
}

// --- binding analysis -------------------------------------------------------------------------

TEST_F(ExtendAnalysisTest, LeafWalk) {
  // E reaches A by way of D and C, B by way of D, and LIT directly. LIT has only literal
  // arguments, so it ends a path just as an INPUT does.
  LocalFeatures lf = lumora::testing::features({
      feature("A", "INPUT"),
      feature("B", "INPUT"),
      feature("C", "ADD", {{"a", id("A")}, {"b", num(1)}}),
      feature("D", "ADD", {{"a", id("C")}, {"b", id("B")}}),
      feature("LIT", "ADD", {{"a", num(1)}, {"b", num(2)}}),
      feature("E", "ADD", {{"a", id("D")}, {"b", id("LIT")}}),
  });
  EXPECT_EQ(get_upstream_leaf_features({"E", "E"}, lf), (Names{"A", "B", "LIT"}));
  EXPECT_EQ(get_upstream_leaf_features({"A"}, lf), (Names{"A"}));
  const NameSet stop_c{"C"};
  // The walk ends at a stop feature without reporting it, so A is lost together with C, while B
  // and LIT are reached by other branches.
  EXPECT_EQ(get_upstream_leaf_features({"E"}, lf, &stop_c), (Names{"B", "LIT"}));
  const NameSet stop_e{"E"};
  EXPECT_TRUE(get_upstream_leaf_features({"E"}, lf, &stop_e).empty());
}

TEST_F(ExtendAnalysisTest, ForBoundFeaturesAndGroupByInputs) {
  LocalFeatures lf = lumora::testing::features({
      feature("K", "INPUT"),
      feature("G", "INPUT"),
      feature("X", "INPUT"),
      feature("G2", "ADD", {{"a", id("G")}, {"b", num(1)}}),
      feature("B1", "BIND_VALUES", {{"features", IdentifierList({"K", "G"})}}),
      feature("B2", "BIND_SQL", {{"features", IdentifierList({"K"})}}),
      feature("B3", "BIND_SQL", {{"features", empty()}}),
      feature(
          "S", "AGG_SUM",
          {{"expr", id("X")}, {"group_by", IdentifierList({"G2", "K", "G2"})}, {"where", empty()}}),
      feature("S0", "AGG_SUM", {{"expr", id("X")}, {"group_by", empty()}, {"where", empty()}}),
  });
  EXPECT_EQ(_get_externally_bound_features(lf), (NameSet{"G", "K"}));
  // X is no aggregate and S0 has an empty GROUP BY, so neither adds a name; the keys of S keep
  // their written order and the second G2 is dropped.
  EXPECT_EQ(_get_group_by_feature_names({"X", "S", "S0"}, lf), (Names{"G2", "K"}));
  // Here the keys are followed down to their inputs: G2 gives G, and K gives itself. The summed X
  // is not a key and stays out.
  EXPECT_EQ(_get_compulsory_input_ancestors_from_group_by({"S"}, lf), (NameSet{"G", "K"}));
  EXPECT_TRUE(_get_compulsory_input_ancestors_from_group_by({"S0", "X"}, lf).empty());
}

TEST_F(ExtendAnalysisTest, UnresolvedInputMessages) {
  // The lists passed below are, in order, the unbound inputs, the features being added and the
  // inputs already bound in FOR. The wording turns on whether an added feature groups: X does not,
  // S groups by G.
  LocalFeatures lf = lumora::testing::features({
      feature("K", "INPUT"),
      feature("G", "INPUT"),
      feature("X", "INPUT"),
      feature("S", "AGG_SUM",
              {{"expr", id("X")}, {"group_by", IdentifierList({"G"})}, {"where", empty()}}),
  });
  {
    const auto [message, hint] =
        _format_unresolved_extend_message({"X"}, {"X"}, {}, "feature W", lf);
    EXPECT_EQ(message,
              "EXTEND requires every INPUT dependency of the features being added to be reachable "
              "from VIA ... BIND TO ... bindings or from FOR-clause bindings; got unbound INPUT X, "
              "and no INPUT features are bound in FOR yet. Provide the missing INPUT bindings via "
              "BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR when defining feature W.");
    EXPECT_EQ(*hint, "Add X := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR.");
  }
  {
    // The verb follows the number of bound inputs, "are" for G and K here and "is" for the single
    // K below, and the hint proposes one binding per unbound input.
    const auto [message, hint] =
        _format_unresolved_extend_message({"X", "K"}, {"X"}, {"G", "K"}, "feature W", lf);
    EXPECT_NE(message.find("got unbound INPUT X, K, while G, K are already bound in FOR."),
              std::string::npos)
        << message;
    EXPECT_EQ(*hint,
              "Add X := BIND_SQL(...), K := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR.");
  }
  {
    const auto [message, hint] =
        _format_unresolved_extend_message({"G"}, {"S"}, {"K"}, "feature W", lf);
    EXPECT_EQ(message,
              "EXTEND aggregations require every INPUT key used by the GROUP BY expression to be "
              "bound with row data in the FOR clause; got unbound INPUT G, while K is already "
              "bound in FOR, for aggregation grouped on G. Provide the missing INPUT bindings via "
              "BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR when defining feature W.");
  }
  {
    // With no unbound input there is nothing to propose, so the hint is absent; with no bound
    // input the part that starts with "while" is dropped too.
    const auto [message, hint] = _format_unresolved_extend_message({}, {"S"}, {}, "feature W", lf);
    EXPECT_FALSE(hint.has_value());
    EXPECT_NE(message.find("got unbound INPUT , for aggregation grouped on G."), std::string::npos)
        << message;
  }
}

TEST_F(ExtendAnalysisTest, FeatureThatErrorsName) {
  auto extract = [](std::string name, std::string base) {
    return feature(std::move(name), "EXTRACT", {{"base", id(std::move(base))}});
  };
  // When no feature extracts from the EXTEND features, the error names the first of them.
  LocalFeatures none =
      lumora::testing::features({feature("E1", "EXTEND"), feature("E2", "EXTEND")});
  EXPECT_EQ(_defining_feature_for_extend_error({"E1", "E2"}, none),
            (std::pair<std::string, std::string>{"E1", "feature E1"}));
  LocalFeatures one = lumora::testing::features({feature("E1", "EXTEND"), extract("W", "E1")});
  EXPECT_EQ(_defining_feature_for_extend_error({"E1"}, one),
            (std::pair<std::string, std::string>{"W", "feature W"}));
  // Readers are listed in the order of the feature set, not of the names passed: W1 reads E2 and
  // still comes before W2, which reads E1. Z reads another base and is left out. The pair holds
  // one name first and the whole label second.
  LocalFeatures two = lumora::testing::features(
      {extract("W1", "E2"), feature("E1", "EXTEND"), extract("W2", "E1"), extract("Z", "OTHER")});
  EXPECT_EQ(_defining_feature_for_extend_error({"E1", "E2"}, two),
            (std::pair<std::string, std::string>{"W1", "features W1, W2"}));
}

TEST_F(ExtendAnalysisTest, WrittenKeyPairTypes) {
  const dm::TypePtr base = dm::make_array(row({{"Id", scalar("BIGINT", "ORDERS")},
                                               {"Tags", dm::make_array(scalar("VARCHAR"))},
                                               {"N", scalar("INT")}}));
  LocalFeatures lf = lumora::testing::features({
      typed(feature("C", "INPUT"), scalar("BIGINT", "USERS")),
      typed(feature("T", "INPUT"), dm::make_array(scalar("VARCHAR"))),
      typed(feature("I", "INPUT"), scalar("BIGINT")),
      typed(feature("O", "INPUT"), scalar("BIGINT", "ORDERS.X")),
      feature("E", "EXTEND"),
  });
  // ORDERS.X belongs to the family ORDERS, so O passes against Id, where C of the family USERS
  // clashes. A field the base lacks is passed over here; the rewrite refuses it under a code of
  // its own.
  struct Case {
    std::string field, feature, code;
  } cases[] = {
      {"ID", "C", "EXTEND-ENTITY-MISMATCH"},
      {"TAGS", "T", "EXTEND-BINDING-TYPE-UNSUPPORTED"},
      {"N", "I", "EXTEND-BINDING-TYPE-MISMATCH"},
      {"ID", "O", ""},
      {"MISSING", "C", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of([&] {
                _validate_extend_binding_key_types({c.field}, {c.feature}, {"E"}, base, lf);
              }),
              c.code)
        << c.field;
  }
  // The loop above has already checked that this pair throws, so the block looks only at the
  // wording.
  try {
    _validate_extend_binding_key_types({"N"}, {"I"}, {"E"}, base, lf);
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message(),
              "EXTEND VIA ... BIND TO ... requires exactly the same key type on both sides; "
              "EQUALS()-compatible coercions are not allowed. base field 'N' has type INT but "
              "bound feature 'I' has type BIGINT when defining feature E.");
  }
}

TEST_F(ExtendAnalysisTest, WidenedRowFieldNames) {
  // The field name depends on the feature name alone, so EXTENDs that add the same feature can
  // share the field.
  EXPECT_EQ(feature_to_feature_ref("NAME"), "FEATURE_OR_FIELD_" + shared::alphanum_hash("NAME"));
  // Base fields come first under their own names. An added field takes the name written for it, X
  // for F1; an empty name falls back to the last part of the feature name, so LU.ns.F2 gives F2.
  // The third entry has no feature beside it and adds no field.
  const Names names =
      _pretty_naming_for_fields({"A", "B", "C"}, {std::string("X"), std::string(""), std::nullopt},
                                {id("F1"), id("LU.ns.F2")});
  EXPECT_EQ(names, (Names{"A", "B", "C", "X", "F2"}));
  // A literal has no name to borrow, so the field gets a numbered one.
  EXPECT_EQ(_pretty_naming_for_fields({"A"}, {std::nullopt}, {num(1)}), (Names{"A", "field_1"}));
}

}  // namespace
}  // namespace lumora::translator::rewrites
