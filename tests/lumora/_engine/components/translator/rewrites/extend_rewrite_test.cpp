// The EXTEND rewrite: one generated EXTEND feature per base read back by extracts, the key
// pairs written or inferred from entity annotations, and the refusals of bases, bindings
// and inputs no binding reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dependencies_fixture.hpp"
#include "../fixtures.hpp"
#include "../extend_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {
namespace {

namespace dm = datamodel;
using dm::LocalFeatures;
using dm::Expression::IdentifierList;
using dm::Expression::LiteralFieldList;
using lumora::testing::empty;
using lumora::testing::feature;
using lumora::testing::id;
using translator_test::code_of;
using translator_test::feature_text;
using Names = std::vector<std::string>;
using extend_test::row;
using extend_test::scalar;
using extend_test::typed;

dm::Feature input(std::string name, dm::TypePtr type) {
  return typed(feature(std::move(name), "INPUT"), std::move(type));
}
// Builds an EXTEND with its nine parameters. Missing VIA and BIND TO lists become empty
// expressions, not lists without members, and on_condition is empty unless a text is passed, which
// is what separates the key-pair form from the ON form.
dm::Feature extend(std::string name, std::string base, Names features, Names as_fields,
                   Names via = {}, Names bind_to = {}, dm::ExprPtr on = empty()) {
  return feature(std::move(name), "EXTEND",
                 {{"base", id(std::move(base))},
                  {"features", IdentifierList(features)},
                  {"as_fields", LiteralFieldList(as_fields)},
                  {"binding_fields", via.empty() ? empty() : LiteralFieldList(via)},
                  {"binding_features", bind_to.empty() ? empty() : IdentifierList(bind_to)},
                  {"on_fields", empty()},
                  {"on_condition", std::move(on)},
                  {"on_outer_keys", empty()},
                  {"catalog", empty()}});
}
// A feature computed from another one, so that an added feature depends on its INPUT through a
// step and the rewrite has to walk down to it.
dm::Feature add_one(std::string name, std::string of) {
  return feature(std::move(name), "ADD",
                 {{"a", id(std::move(of))}, {"b", lumora::testing::num(1)}});
}

// Customer_Id is in mixed case: the tests write customer_id in VIA, the generated feature holds
// CUSTOMER_ID, and the extract reads the original spelling. Only this field carries an entity, so
// an inferred pair can come from it alone.
const dm::TypePtr kOrders =
    row({{"ID", scalar("BIGINT")}, {"Customer_Id", scalar("BIGINT", "USERS")}});

std::string ref(const std::string& name) { return feature_to_feature_ref(name); }
// This is the name made from the plain base. When one base needs several generated features, the
// later ones are named from a tuple instead, as the last test shows.
std::string gen(const std::string& base) { return extend_generated_name(pycompat::Value(base)); }

// The services are installed before a rewrite runs, and the context variables are reset on both
// sides of each test so that no state reaches the next one.
class ExtendRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orchestrator::install_translator_services();
    shared::reset_context_vars();
  }
  void TearDown() override { shared::reset_context_vars(); }
};

TEST_F(ExtendRewriteTest, WrittenKeyPairGivesOneGeneratedFeatureAndAnExtract) {
  LocalFeatures lf = lumora::testing::features({
      input("CUSTOMER", scalar("BIGINT", "USERS")),
      add_one("NAME", "CUSTOMER"),
      add_one("AGE", "CUSTOMER"),
      typed(feature("ORDERS", "INPUT"), kOrders),
      extend("WIDE", "ORDERS", {"NAME", "AGE"}, {"CUSTOMER_NAME", "CUSTOMER_AGE"}, {"customer_id"},
             {"CUSTOMER"}),
  });
  rewrite_features_extend(lf);
  const std::string g = gen("ORDERS");
  EXPECT_EQ(g, "EXTEND_" + shared::alphanum_hash("ORDERS"));
  ASSERT_TRUE(lf.contains(g));
  const dm::Feature& generated = lf.at(g);
  EXPECT_EQ(generated.params.keys(),
            (Names{"base", "features", "as_fields", "binding_fields", "binding_features",
                   "on_fields", "on_condition", "on_outer_keys", "catalog"}));
  std::string text = feature_text(generated);
  // The catalogue is cut off because it repeats whole definitions; it is checked by itself below.
  text = text.substr(0, text.find(", catalog="));
  // The generated row names the added fields by a hash of the feature, not by the names written in
  // the EXTEND. Several EXTENDs can therefore share the row, each giving its own names in its
  // extract.
  EXPECT_EQ(text,
            g + " = EXTEND(base=ORDERS, features=[NAME, AGE], as_fields=['" + ref("NAME") +
                "':FIELD, '" + ref("AGE") +
                "':FIELD], binding_fields=['CUSTOMER_ID':FIELD], binding_features=[CUSTOMER], "
                "on_fields=-, on_condition=-, on_outer_keys=-");
  // The catalogue holds the definitions as they stood, the EXTEND among them.
  const auto& catalog = generated.param("catalog")->get_inner_exprs();
  ASSERT_EQ(catalog.size(), 5u);
  // WIDE is the last of the five features and still an EXTEND here, although the set now holds it
  // as an EXTRACT: the catalogue has to be taken before the originals are replaced.
  EXPECT_EQ(catalog.back()->get_value_feature()->function, "EXTEND");
  // WIDE keeps its name, so features that refer to it still find it. The extract lists the base
  // fields in their own spelling and then maps the hashed fields to CUSTOMER_NAME and
  // CUSTOMER_AGE.
  EXPECT_EQ(feature_text(lf.at("WIDE")),
            "WIDE = EXTRACT(base=" + g +
                ", positions=[-, -, -, -], fields=['ID':FIELD, "
                "'Customer_Id':FIELD, '" +
                ref("NAME") + "':FIELD, '" + ref("AGE") +
                "':FIELD], as_fields=['ID':FIELD, 'Customer_Id':FIELD, 'CUSTOMER_NAME':FIELD, "
                "'CUSTOMER_AGE':FIELD], mode='FUNCTION':VARCHAR)");
}

TEST_F(ExtendRewriteTest, GroupsByBaseAndPoolsTheirBindings) {
  LocalFeatures lf = lumora::testing::features({
      input("CUSTOMER", scalar("BIGINT", "USERS")),
      input("K", scalar("BIGINT")),
      add_one("NAME", "CUSTOMER"),
      typed(feature("ORDERS", "INPUT"), kOrders),
      typed(feature("OTHER", "INPUT"), dm::make_array(kOrders)),
      // Two VIA fields beside two BIND TO features, split unevenly over the group.
      extend("W1", "ORDERS", {"NAME"}, {"A"}, {"customer_id", "id"}, {"CUSTOMER"}),
      extend("W2", "ORDERS", {"NAME"}, {"B"}, {}, {"K"}),
      extend("W3", "OTHER", {"NAME"}, {"C"}),
  });
  rewrite_features_extend(lf);
  const dm::Feature& orders = lf.at(gen("ORDERS"));
  // NAME is asked for by both W1 and W2 but stands once in the shared feature; the extracts give
  // it the names A and B.
  EXPECT_EQ(orders.param("features")->get_inner_values().size(), 1u);
  // Pairs are counted over the whole group: W1 alone has two fields and one feature, and W2 brings
  // the missing feature K. The pooled lists keep the written order, which puts CUSTOMER_ID beside
  // CUSTOMER and ID beside K.
  EXPECT_EQ(orders.param("binding_fields")->get_inner_values(),
            (std::vector<pycompat::Value>{pycompat::Value("CUSTOMER_ID"), pycompat::Value("ID")}));
  EXPECT_EQ(lf.at("W1").param("base")->get_value_str(), gen("ORDERS"));
  EXPECT_EQ(lf.at("W2").param("base")->get_value_str(), gen("ORDERS"));
  // The other base infers its pair from the USERS annotation; groups keep their order.
  const dm::Feature& other = lf.at(gen("OTHER"));
  EXPECT_EQ(other.param("binding_features")->get_inner_values(),
            (std::vector<pycompat::Value>{pycompat::Value("CUSTOMER")}));
  // The keys come in the order of the set, so this checks that the base met first also has its
  // generated feature first.
  const Names keys = lf.keys();
  EXPECT_LT(std::find(keys.begin(), keys.end(), gen("ORDERS")),
            std::find(keys.begin(), keys.end(), gen("OTHER")));
}

TEST_F(ExtendRewriteTest, NoExtendLeavesTheSetAlone) {
  LocalFeatures lf = lumora::testing::features({input("A", scalar("BIGINT")), add_one("B", "A")});
  rewrite_features_extend(lf);
  EXPECT_EQ(lf.keys(), (Names{"A", "B"}));
}

TEST_F(ExtendRewriteTest, Refusals) {
  // An aggregate with its keys and no WHERE. The keys decide which inputs FOR must bind and
  // whether one base row could get several values.
  auto sum = [](std::string name, std::string of, Names keys) {
    return feature(
        std::move(name), "AGG_SUM",
        {{"expr", id(std::move(of))}, {"group_by", IdentifierList(keys)}, {"where", empty()}});
  };
  // The grain cases guard against extra rows. In the longest one Z reads S, S groups by G, and G
  // is L plus 1, while the key pair binds only C. If FOR bound three values of L, one base row
  // would become three, so the pass stops.
  struct Case {
    const char* name;
    std::vector<dm::Feature> features;
    std::string code;
    std::string message_part;
  };
  // Inference compares whole annotations, so USERS does not pair with USERS.ADMIN although both
  // are in the family USERS, while a written pair is checked by family. A VIA name is upper-cased
  // before the lookup, and so are the fields offered in the error. An input used as a GROUP BY key
  // must be bound in FOR even when a key pair reaches it, as with C, the key of the sum S over V.
  const std::vector<Case> cases = {
      {"scalar base",
       {input("B", scalar("BIGINT")), input("X", scalar("BIGINT")), extend("E", "B", {"X"}, {"x"})},
       "EXTEND-WRONG-BASE",
       "EXTEND() base must be a ROW or ARRAY of ROW; got BIGINT."},
      {"pooled counts differ",
       {typed(feature("O", "INPUT"), kOrders), input("X", scalar("BIGINT")),
        extend("E", "O", {"X"}, {"x"}, {"id", "customer_id"}, {"X"})},
       "EXTEND-WRONG-BINDING",
       "got 2 fields and 1 features."},
      {"via field not in the base",
       {typed(feature("O", "INPUT"), kOrders), input("X", scalar("BIGINT")),
        extend("E", "O", {"X"}, {"x"}, {"x"}, {"X"})},
       "EXTEND-BINDING-FIELD-NOT-FOUND",
       "Binding field(s) ['X'] not found in the base row fields. Available base fields: ['ID', "
       "'CUSTOMER_ID']."},
      {"nothing to infer",
       {typed(feature("O", "INPUT"), row({{"ID", scalar("BIGINT")}})), input("X", scalar("BIGINT")),
        add_one("Y", "X"), extend("E", "O", {"Y"}, {"y"})},
       "EXTEND-BINDING-INFERENCE-FAILED",
       "no matching entities between base fields (none) and upstream entities (none) (input "
       "features: ['X'])."},
      {"annotations compared whole",
       {typed(feature("O", "INPUT"), row({{"ID", scalar("BIGINT", "USERS")}})),
        input("X", scalar("BIGINT", "USERS.ADMIN")), add_one("Y", "X"),
        extend("E", "O", {"Y"}, {"y"})},
       "EXTEND-BINDING-INFERENCE-FAILED",
       "between base fields ['USERS'] and upstream entities ['USERS.ADMIN']"},
      {"input no pair reaches",
       {typed(feature("O", "INPUT"), kOrders), input("C", scalar("BIGINT", "USERS")),
        input("Z", scalar("BIGINT")), feature("Y", "ADD", {{"a", id("C")}, {"b", id("Z")}}),
        extend("E", "O", {"Y"}, {"y"})},
       "EXTEND-UNRESOLVABLE-DEPENDENCY-PATH",
       "got unbound INPUT Z, and no INPUT features are bound in FOR yet."},
      {"group-by input not bound in FOR",
       {typed(feature("O", "INPUT"), kOrders), input("C", scalar("BIGINT", "USERS")),
        input("V", scalar("BIGINT")), sum("S", "V", {"C"}),
        feature("BV", "BIND_VALUES", {{"features", IdentifierList({"V"})}}),
        extend("E", "O", {"S"}, {"s"}, {"customer_id"}, {"C"})},
       "EXTEND-MISSING-INPUT-FOR-GROUPBY",
       "got unbound INPUT C, while V is already bound in FOR, for aggregation grouped on C."},
      // The key pairs must fix one value of each added feature per base row: a FOR-bound
      // input that the inner query enumerates on its own (under NESTED, or any binding of
      // rows once the group aggregates) may be reached only through a bound feature.
      {"nested input outside the key pairs",
       {typed(feature("O", "INPUT"), kOrders), input("C", scalar("BIGINT", "USERS")),
        input("N", scalar("BIGINT")), feature("Y", "ADD", {{"a", id("C")}, {"b", id("N")}}),
        feature("BV", "BIND_VALUES",
                {{"features", IdentifierList({"N"})},
                 {"nested", dm::Expression::LiteralBoolean(true)}}),
        extend("E", "O", {"Y"}, {"y"}, {"customer_id"}, {"C"})},
       "EXTEND-INPUT-NOT-BOUND-BY-KEY",
       "adds one value of Y to each base row, but Y depends on N, which no key pair binds "
       "(bound: C), so a base row would get one row for each N that the FOR clause binds. Bind "
       "a base field to it (VIA field BIND TO N) when defining feature E."},
      {"input beside an aggregate, bound at the top level",
       {typed(feature("O", "INPUT"), kOrders), input("C", scalar("BIGINT", "USERS")),
        input("V", scalar("BIGINT")), input("T", scalar("BIGINT")), sum("S", "V", {"C"}),
        add_one("Y", "T"),
        feature("BV", "BIND_VALUES", {{"features", IdentifierList({"C", "V", "T"})}}),
        extend("E", "O", {"S", "Y"}, {"s", "y"}, {"customer_id"}, {"C"})},
       "EXTEND-INPUT-NOT-BOUND-BY-KEY",
       "Y depends on T, which no key pair binds (bound: C)"},
      {"group-by key finer than the key pairs",
       {typed(feature("O", "INPUT"), kOrders), input("C", scalar("BIGINT", "USERS")),
        input("L", scalar("BIGINT")), input("V", scalar("BIGINT")), add_one("G", "L"),
        sum("S", "V", {"G"}), add_one("Z", "S"),
        feature("BV", "BIND_VALUES",
                {{"features", IdentifierList({"L", "V"})},
                 {"nested", dm::Expression::LiteralBoolean(true)}}),
        extend("E", "O", {"Z"}, {"z"}, {"customer_id"}, {"C"})},
       "EXTEND-GROUP-BY-NOT-BOUND-BY-KEY",
       "adds one value of Z to each base row, but Z reads the aggregate S, which groups by G, "
       "which the bound features (C) do not determine: G depends on L, so a base row would get "
       "one row for each L that the FOR clause binds. Bind a base field to the GROUP BY key (VIA "
       "field BIND TO G) when defining feature E."},
      {"entity clash of a written pair",
       {typed(feature("O", "INPUT"), kOrders), input("C", scalar("BIGINT", "SHOPS")),
        add_one("Y", "C"), extend("E", "O", {"Y"}, {"y"}, {"customer_id"}, {"C"})},
       "EXTEND-ENTITY-MISMATCH",
       "field 'CUSTOMER_ID' has entity family 'USERS' on the base side but entity family 'SHOPS'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rewrite changes the set it is given, so every case builds a fresh one.
    LocalFeatures lf = lumora::testing::features(c.features);
    try {
      rewrite_features_extend(lf);
      // ADD_FAILURE records the missing error and lets the loop go on; FAIL would return and leave
      // the later cases unrun.
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
    }
  }
}

// The forms beside those refusals that keep one value per base row: an input bound at the
// top level is read from the base rows themselves when nothing is aggregated, a binder of
// one value gives one row, and an aggregate grouped by a function of the bound feature has
// one value per key.
TEST_F(ExtendRewriteTest, KeyPairsThatFixTheGrainPass) {
  auto sum = [](std::string name, std::string of, Names keys) {
    return feature(
        std::move(name), "AGG_SUM",
        {{"expr", id(std::move(of))}, {"group_by", IdentifierList(keys)}, {"where", empty()}});
  };
  // Parts shared by the cases. Y needs both C and N, and the key pair binds C alone, so the
  // outcome depends on how FOR binds N.
  const dm::Feature base = typed(feature("O", "INPUT"), kOrders);
  const dm::Feature c = input("C", scalar("BIGINT", "USERS"));
  const dm::Feature n = input("N", scalar("BIGINT"));
  const dm::Feature y = feature("Y", "ADD", {{"a", id("C")}, {"b", id("N")}});
  // Each set stands close to a refused one. The first leaves out nested, and the second has
  // BIND_VALUE in place of BIND_VALUES, so N cannot multiply the base rows. In the last, G is C
  // plus 1: a key of 7 gives G = 8, hence one group and one sum, whereas a G computed from the
  // unbound L was refused.
  const std::vector<std::pair<const char*, std::vector<dm::Feature>>> cases = {
      {"input bound at the top level",
       {base, c, n, y, feature("BV", "BIND_VALUES", {{"features", IdentifierList({"N"})}}),
        extend("E", "O", {"Y"}, {"y"}, {"customer_id"}, {"C"})}},
      {"input bound to one value under NESTED",
       {base, c, n, y,
        feature("BV", "BIND_VALUE",
                {{"features", IdentifierList({"N"})},
                 {"nested", dm::Expression::LiteralBoolean(true)}}),
        extend("E", "O", {"Y"}, {"y"}, {"customer_id"}, {"C"})}},
      {"aggregate grouped by a formula of the bound feature",
       {base, c, input("V", scalar("BIGINT")), add_one("G", "C"), sum("S", "V", {"G"}),
        feature("BV", "BIND_VALUES",
                {{"features", IdentifierList({"C", "V"})},
                 {"nested", dm::Expression::LiteralBoolean(true)}}),
        extend("E", "O", {"S"}, {"s"}, {"customer_id"}, {"C"})}},
  };
  for (const auto& [name, features] : cases) {
    SCOPED_TRACE(name);
    LocalFeatures lf = lumora::testing::features(features);
    EXPECT_NO_THROW(rewrite_features_extend(lf));
  }
}

TEST_F(ExtendRewriteTest, AmbiguousEntitiesAreSkippedWithAWarning) {
  // USERS stands on two base fields, A and B, and on one input, U, so there is no single pair to
  // choose. SHOPS stands once on each side, on S and SH. Y needs both inputs, so a pair for SHOPS
  // alone is not enough.
  LocalFeatures lf = lumora::testing::features({
      typed(feature("O", "INPUT"), row({{"A", scalar("BIGINT", "USERS")},
                                        {"B", scalar("BIGINT", "USERS")},
                                        {"S", scalar("BIGINT", "SHOPS")}})),
      input("U", scalar("BIGINT", "USERS")),
      input("SH", scalar("BIGINT", "SHOPS")),
      feature("Y", "ADD", {{"a", id("U")}, {"b", id("SH")}}),
      extend("E", "O", {"Y"}, {"y"}),
  });
  // The capture has to exist before the rewrite runs, or the warning would be missed.
  shared::LogCapture capture;
  // U stays unreached (its entity is ambiguous), so the pass stops at the reach check.
  EXPECT_EQ(code_of([&] { rewrite_features_extend(lf); }), "EXTEND-UNRESOLVABLE-DEPENDENCY-PATH");
  bool warned = false;
  // Other records may be logged as well, so the warning is looked for in all of them, by a part of
  // its text.
  for (const shared::LogRecord& r : capture.records()) {
    warned = warned || r.event.find("entity 'USERS' has 2 base fields and 1 input features") !=
                           std::string::npos;
  }
  EXPECT_TRUE(warned);
}

TEST_F(ExtendRewriteTest, OnFormKeepsTheClauseAndNamesFieldsByPosition) {
  // The ON form is written without key pairs, and its two names, a and b, need not agree in number
  // with the one listed feature.
  LocalFeatures lf = lumora::testing::features({
      typed(feature("O", "INPUT"), kOrders),
      input("X", scalar("BIGINT")),
      extend("E", "O", {"X"}, {"a", "b"}, {}, {}, dm::Expression::LiteralVarchar("x > 1")),
  });
  rewrite_features_extend(lf);
  const dm::Feature& generated = lf.at(gen("O"));
  EXPECT_EQ(generated.param("on_condition")->get_value_str(), "x > 1");
  // With ON the generated feature has an empty feature list, although E names X.
  EXPECT_TRUE(generated.param("features")->is_empty());
  // A ROW base reached as an INPUT is the outer grain key.
  EXPECT_EQ(generated.param("on_outer_keys")->get_inner_values(),
            (std::vector<pycompat::Value>{pycompat::Value("O")}));
  // The written names go into the row as they are, not as hashes: an ON form has a generated
  // feature of its own, so it shares the row with no other EXTEND.
  EXPECT_EQ(generated.param("as_fields")->get_inner_values(),
            (std::vector<pycompat::Value>{pycompat::Value("a"), pycompat::Value("b")}));
  EXPECT_EQ(feature_text(lf.at("E")),
            "E = EXTRACT(base=" + gen("O") +
                ", positions=[-, -, -, -], fields=['ID':FIELD, "
                "'Customer_Id':FIELD, 'a':FIELD, 'b':FIELD], as_fields=['ID':FIELD, "
                "'Customer_Id':FIELD, 'a':FIELD, 'b':FIELD], mode='FUNCTION':VARCHAR)");
}

// Each EXTEND with ON keeps its own WITH texts and ON condition: it is widened by a generated
// feature of its own, while those without ON over the same base share one.
TEST_F(ExtendRewriteTest, EveryOnFormHasItsOwnGeneratedFeature) {
  // Four EXTENDs over one base give three generated features: one for E, one for F, and one that G
  // and H share, since they ask for the same N under the names n and m.
  LocalFeatures lf = lumora::testing::features({
      typed(feature("O", "INPUT"), kOrders),
      input("X", scalar("BIGINT")),
      input("C", scalar("BIGINT", "USERS")),
      add_one("N", "C"),
      extend("E", "O", {"X"}, {"a"}, {}, {}, dm::Expression::LiteralVarchar("x > 1")),
      extend("F", "O", {"X"}, {"b"}, {}, {}, dm::Expression::LiteralVarchar("x > 2")),
      extend("G", "O", {"N"}, {"n"}, {"customer_id"}, {"C"}),
      extend("H", "O", {"N"}, {"m"}, {"customer_id"}, {"C"}),
  });
  rewrite_features_extend(lf);
  // E has taken the name made from the plain base, so the others need different ones: F is named
  // from the base and its own name, the group without ON from a tuple holding the base alone.
  // Equal names would make two generated features fall on one key of the set.
  const std::string second =
      extend_generated_name(pycompat::Value::tuple({pycompat::Value("O"), pycompat::Value("F")}));
  const std::string shared_group =
      extend_generated_name(pycompat::Value::tuple({pycompat::Value("O")}));
  EXPECT_EQ(lf.at(gen("O")).param("on_condition")->get_value_str(), "x > 1");
  EXPECT_EQ(lf.at(second).param("on_condition")->get_value_str(), "x > 2");
  // N is asked for by both G and H but stands once in the shared feature.
  EXPECT_EQ(lf.at(shared_group).param("features")->get_inner_values().size(), 1u);
  for (const char* name : {"G", "H"})
    EXPECT_EQ(lf.at(name).param("base")->get_value_str(), shared_group) << name;
}

}  // namespace
}  // namespace lumora::translator::rewrites
