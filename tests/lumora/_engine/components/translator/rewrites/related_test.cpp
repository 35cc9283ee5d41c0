// The RELATED family of the feature-set rewrites: input and grouping-key lookups, the
// shared errors, RELATED_EXTEND into row + EXTEND + EXTRACT, batch signatures and the
// batching of lookups along one path; and the rewritten feature sets of whole selections
// through the request entry (golden dumps in golden_related/).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../dependencies_fixture.hpp"
#include "../fixtures.hpp"
#include "../parser_corpus.hpp"
#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {
namespace {

namespace dm = datamodel;
using dm::Expression::IdentifierList;
using lumora::testing::array;
using lumora::testing::empty;
using lumora::testing::feature;
using lumora::testing::id;
using lumora::testing::num;
using pycompat::Value;
using translator_test::code_of;
using translator_test::expr_text;
using translator_test::feature_text;
using Names = std::vector<std::string>;

// --- builders ---------------------------------------------------------------------------------

dm::Feature input(std::string name) { return feature(std::move(name), "INPUT"); }
// Both operands are moved into the parameters a and b, in that order, which is also the order
// feature_text prints them in: add("A", id("I"), num(1)) shows up in a dump as A = ADD(a=I,
// b=1:BIGINT).
dm::Feature add(std::string name, ExprPtr a, ExprPtr b) {
  return feature(std::move(name), "ADD", {{"a", std::move(a)}, {"b", std::move(b)}});
}
// SUM(expr) GROUP BY keys [FILTER where]
dm::Feature sum(std::string name, std::string expr, Names keys, ExprPtr where = empty()) {
  // An empty key list still writes a group_by parameter, holding empty(). The grouping-key lookup
  // passes over such an aggregate, while one that lacks the parameter altogether is an error, so
  // leaving it out here would change what the ungrouped cases test.
  return feature(std::move(name), "AGG_SUM",
                 {{"expr", id(std::move(expr))},
                  {"group_by", keys.empty() ? empty() : IdentifierList(keys)},
                  {"where", std::move(where)}});
}
// Writes exactly three parameters and no "on". The batch-signature test relies on that when it
// turns such a feature into a RELATED to get one without an ON parameter. The default empty()
// binding stands for a lookup written without BIND TO.
dm::Feature related_extend(std::string name, ExprPtr add_expr, ExprPtr base,
                           ExprPtr binding = empty()) {
  return feature(std::move(name), "RELATED_EXTEND",
                 {{"base", std::move(base)},
                  {"add", std::move(add_expr)},
                  {"binding_features", std::move(binding)}});
}
// Neither catalog nor on_outer_keys is set here, so a dump of a hand-built RELATED lacks them. The
// RELATED that batching generates carries both as empty parameters, which is why its expected text
// is longer.
dm::Feature related(std::string name, ExprPtr add_expr, ExprPtr base, ExprPtr binding = empty(),
                    ExprPtr on = empty()) {
  return feature(std::move(name), "RELATED",
                 {{"base", std::move(base)},
                  {"add", std::move(add_expr)},
                  {"binding_features", std::move(binding)},
                  {"on", std::move(on)}});
}

// Takes the list by value so that a case table declared const can hand over its features and keep
// its own copy. The order of the list becomes the order of the set, which set_text prints and the
// batching tests compare.
LocalFeatures set_of(std::vector<dm::Feature> list) {
  return lumora::testing::features(std::move(list));
}

// The whole set, one feature a line, in the set's order.
std::string set_text(const LocalFeatures& lf) {
  std::string out;
  // Because the lines follow the set's order, comparing two of these texts checks that no feature
  // was added, dropped, moved or changed, not just that the expected ones exist.
  for (const auto& [name, f] : lf.iter_all()) out += feature_text(*f) + "\n";
  return out;
}

// Base of the plain tests and, through RelatedSelections, of the golden ones. Context variables
// are reset on both sides of a test because rewritten_selection sets a user context and does not
// clear it itself; TearDown keeps it from reaching the next test.
class RelatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orchestrator::install_translator_services();
    shared::reset_context_vars();
  }
  void TearDown() override { shared::reset_context_vars(); }
};

// --- lookups and errors -----------------------------------------------------------------------

TEST_F(RelatedTest, TheCatalogueKnowsTheAggregateTheseTestsUse) {
  // The grouping-key and aggregation cases below rest on AGG_SUM being classed as an aggregate and
  // ADD not being one. If the registry changed that, this test names the cause where the others
  // would just show a wrong key.
  ASSERT_TRUE(registry::is_aggregate_function("AGG_SUM"));
  ASSERT_FALSE(registry::is_aggregate_function("ADD"));
}

// The translation names the parameters of RELATED, RELATED_EXTEND and EXTEND by these
// positions; EXTEND's signatures take a row to a row and an array of rows to one.
TEST_F(RelatedTest, CatalogueEntriesOfTheStructuralJoins) {
  // The names are compared as a vector, so their order counts as much as their presence: swapping
  // "base" and "add" in the registry fails here.
  struct Case {
    const char* function;
    Names positions;
  };
  const Case cases[] = {
      {"RELATED", {"base", "add", "binding_features", "on", "catalog", "on_outer_keys"}},
      {"RELATED_EXTEND", {"base", "add", "binding_features"}},
      {"EXTEND",
       {"base", "features", "as_fields", "binding_fields", "binding_features", "on_fields",
        "on_condition", "on_outer_keys", "catalog"}},
  };
  for (const Case& c : cases) {
    // A function the registry has no positions for yields an empty list, so it is reported as a
    // mismatch under the function's name.
    EXPECT_EQ(registry::get_function_positions(c.function).value_or(Names{}), c.positions)
        << c.function;
  }
  // A signature key lists its types with the base first and the result last. Only those two ends
  // are collected, and the set folds signatures that differ just in the middle, so the check stays
  // the same however many of them there are.
  std::set<std::pair<shared::DataTypeEnum, shared::DataTypeEnum>> base_to_result;
  for (const auto& [key, value] : registry::get_function_config("EXTEND")->signatures) {
    base_to_result.emplace(key.front(), key.back());
  }
  EXPECT_EQ(base_to_result, (std::set<std::pair<shared::DataTypeEnum, shared::DataTypeEnum>>{
                                {shared::DataTypeEnum::ROW, shared::DataTypeEnum::ROW},
                                {shared::DataTypeEnum::ARRAYROW, shared::DataTypeEnum::ARRAYROW}}));
}

TEST_F(RelatedTest, InputFeaturesAreTheInputsAFeatureRestsOn) {
  struct Case {
    const char* name;
    Names expected;
  };
  const Case cases[] = {
      {"I", {"I"}},       // an input lists itself first
      {"A", {"I", "T"}},  // one INPUT and one INPUT_TRANSFORM_L upstream
      {"C", {}},          // constants only
      {"D", {"I", "T"}},  // other functions in between are never listed
  };
  for (const Case& c : cases) {
    LocalFeatures lf =
        set_of({input("I"), feature("T", "INPUT_TRANSFORM_L"), add("A", id("I"), id("T")),
                add("C", num(1), num(2)), add("D", id("A"), id("C"))});
    Names got = get_input_features(c.name, lf);
    // Sorting makes the comparison independent of the order in which the search meets the inputs.
    // A name returned twice would still fail, since duplicates are not removed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The search starts at the feature itself and moves upstream until it meets an aggregate that has
// grouping keys, then returns the first of them. With S grouped by K over U grouped by J, S gives
// K; with S ungrouped over U grouped by K, the search goes on past S and gives K from U.
TEST_F(RelatedTest, TheGroupingKeyIsTheFirstKeyOfTheNearestGroupedAggregate) {
  struct Case {
    const char* what;
    std::vector<dm::Feature> features;
    const char* start;
    const char* expected;  // "" for none
  };
  const Case cases[] = {
      {"first of two keys",
       {input("K1"), input("K2"), input("V"), sum("S", "V", {"K1", "K2"})},
       "S",
       "K1"},
      {"own aggregate wins over an upstream one",
       {input("K"), input("J"), input("V"), sum("U", "V", {"J"}), sum("S", "U", {"K"})},
       "S",
       "K"},
      {"an ungrouped aggregate is passed over",
       {input("K"), input("V"), sum("U", "V", {"K"}), sum("S", "U", {})},
       "S",
       "K"},
      {"a feature over an aggregate finds it upstream",
       {input("K"), input("V"), sum("U", "V", {"K"}), add("A", id("U"), num(1))},
       "A",
       "K"},
      {"no aggregate", {input("V"), add("A", id("V"), num(1))}, "A", ""},
  };
  for (const Case& c : cases) {
    LocalFeatures lf = set_of(c.features);
    // A null result means that no grouped aggregate was found, which is an ordinary outcome and
    // not an error. It must be tested before the key's name is read.
    const ExprPtr key = find_group_by_in_dependencies(c.start, lf);
    EXPECT_EQ(key ? key->get_value_str() : "", c.expected) << c.what;
  }
}

// An absent group_by is told apart from an empty one. An ungrouped sum built by sum() is skipped
// by the search, but here the parameter is missing, and the search stops with PARAM-NOT-FOUND
// instead of treating S as ungrouped.
TEST_F(RelatedTest, AnAggregateWithoutGroupByParameterIsABrokenDefinition) {
  LocalFeatures lf = set_of({input("V"), feature("S", "AGG_SUM", {{"expr", id("V")}})});
  EXPECT_EQ(code_of([&] { find_group_by_in_dependencies("S", lf); }), "PARAM-NOT-FOUND");
}

TEST_F(RelatedTest, UnnamedDependenciesMergeTheFeatureAndTheFeatureItAdds) {
  // X adds A in its definition, yet the cases pass the add expression separately. The result
  // follows that argument: with num(3) the entry of A stays out even though X still names A.
  dm::Feature x = related_extend("X", id("A"), id("B"));
  x.unnamed_dependencies.set("UNNAMED_X", std::make_shared<dm::Feature>(input("UNNAMED_X")));
  dm::Feature a = input("A");
  a.unnamed_dependencies.set("UNNAMED_A", std::make_shared<dm::Feature>(input("UNNAMED_A")));
  const LocalFeatures lf = set_of({x, a, input("B")});
  struct Case {
    ExprPtr add_expr;
    Names expected;
  };
  // The feature's own entries come before those of the feature it adds, and the comparison of the
  // key lists holds that order. An add that is no identifier, or one naming a feature the set
  // lacks, contributes nothing and raises no error here.
  const Case cases[] = {
      {id("A"), {"UNNAMED_X", "UNNAMED_A"}},
      {num(3), {"UNNAMED_X"}},         // not an identifier
      {id("MISSING"), {"UNNAMED_X"}},  // not in the set
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_related_rewrite_unnamed_dependencies("X", c.add_expr, lf).keys(), c.expected);
  }
  // The features' own maps are left as they were.
  EXPECT_EQ(lf.at("X").unnamed_dependencies.keys(), Names{"UNNAMED_X"});
}

TEST_F(RelatedTest, TheSharedErrorsCarryTheirMessageLocationAndExtensions) {
  dm::Feature x = related_extend("X", id("A"), id("B"));
  x.meta.mut().as_dict().set(Value("position_info"),
                             Value::list({Value(3), Value(7), Value(3), Value(20)}));
  const LocalFeatures lf = set_of({x});
  auto caught = [](const std::function<void()>& fn) -> shared::UserException {
    try {
      fn();
    } catch (const shared::UserException& e) {
      return e;
    }
    ADD_FAILURE() << "no UserException";
    return shared::UserException("NONE", "");
  };
  // Both entries must be present: the bare feature name and the label that has the word "feature"
  // before it. The pointers are tested first, as find gives null for an exception raised without a
  // feature.
  auto has_feature_extensions = [](const shared::UserException& e) {
    const Value* name = e.extensions().as_dict().find("feature_name");
    const Value* label = e.extensions().as_dict().find("feature_label");
    return name && label && *name == Value("X") && *label == Value("feature X");
  };
  const Value x_location = Value::list({Value::dict({{"line", 3}, {"column", 7}})});

  // Without a feature name and a set there is nothing to take a position from, so the error
  // carries its code and message but neither a location nor the feature extensions.
  shared::UserException bare = caught([] { raise_related_multiple_bind_to(); });
  EXPECT_EQ(bare.code(), "RELATED-MULTIPLE-BIND-TO");
  EXPECT_EQ(bare.message(), kRelatedMultipleBindToMessage);
  EXPECT_TRUE(bare.location().is_none());
  EXPECT_FALSE(has_feature_extensions(bare));

  // With the name and the set given, the location is derived from X's position_info and the
  // extensions are filled in as well.
  shared::UserException located = caught([&] { raise_related_multiple_bind_to("X", &lf); });
  EXPECT_EQ(located.location(), x_location);
  EXPECT_TRUE(has_feature_extensions(located));

  const Value explicit_location = Value::list({Value::dict({{"line", 9}, {"column", 1}})});
  shared::UserException kept =
      caught([&] { raise_related_multiple_bind_to("X", &lf, explicit_location); });
  EXPECT_EQ(kept.location(), explicit_location);
  EXPECT_TRUE(has_feature_extensions(kept));

  // The first two arguments are the added feature and the base, as they appear in the message
  // RELATED(A VIA B); the third is the feature being defined, which supplies the location and the
  // extensions.
  shared::UserException missing =
      caught([&] { raise_related_feature_not_found("A", "B", "X", &lf); });
  EXPECT_EQ(missing.code(), "RELATED-FEATURE-NOT-FOUND");
  EXPECT_EQ(missing.message(), "RELATED(A VIA B) cannot be used because feature A is not defined.");
  EXPECT_EQ(missing.location(), x_location);
  EXPECT_TRUE(has_feature_extensions(missing));
  EXPECT_TRUE(caught([] { raise_related_feature_not_found("A", "B"); }).location().is_none());
}

// --- RELATED_EXTEND ---------------------------------------------------------------------------

// The row, the EXTEND and the EXTRACT one RELATED_EXTEND feature becomes.
std::string expected_expansion(const std::string& name, const std::string& base,
                               const std::string& add_expr, const std::string& binding) {
  // The hash covers just the name of the rewritten feature, so the names of its row, its EXTEND
  // and its fields can be predicted here, and two RELATED_EXTEND features do not share them.
  const std::string h = shared::alphanum_hash(name);
  // The row holds the base in a field of its own, the EXTEND matches that field with the binding
  // feature and puts the added value in a second field, and the EXTRACT reads that field back. The
  // EXTRACT takes over the original name, so features that refer to it need no change. A dash
  // stands for a parameter that is present but empty.
  return "RELATED_ROW_" + h + " = ROW_CONSTRUCTOR(expressions=[" + base +
         "], fields=['related_base_" + h + "':FIELD])\n" + "RELATED_EXND_" + h +
         " = EXTEND(base=RELATED_ROW_" + h + ", features=[" + add_expr +
         "], as_fields=['related_add_" + h + "':FIELD], binding_fields=['related_base_" + h +
         "':FIELD], binding_features=" + binding +
         ", on_fields=-, on_condition=-, on_outer_keys=-, catalog=-)\n" + name +
         " = EXTRACT(base=RELATED_EXND_" + h + ", positions=-, fields='related_add_" + h +
         "':FIELD, as_fields=-, mode='OPERATOR':VARCHAR)\n";
}

// The generated features of `name` in the rewritten set.
std::string expansion_of(const LocalFeatures& lf, const std::string& name) {
  const std::string h = shared::alphanum_hash(name);
  std::string out;
  // The three features are fetched by name in a fixed order, so these tests do not depend on where
  // the rewrite stores them in the set. One that is absent leaves a "missing" line, which shows in
  // the failure text which step was not generated.
  for (const std::string& n : {"RELATED_ROW_" + h, "RELATED_EXND_" + h, name}) {
    const dm::Feature* f = lf.get(n);
    out += f ? feature_text(*f) + "\n" : n + " missing\n";
  }
  return out;
}

// The order of choice is BIND TO, then the grouping key, then the single input. In the third case
// A = S + 1 rests on an aggregate of P grouped by K, and K is bound rather than P. In the last
// case A rests on P and Q without a grouping key, which would be refused if BIND TO did not name
// Q.
TEST_F(RelatedTest, RelatedExtendBindsItsKeyToTheOneInputOrTheGroupingKey) {
  struct Case {
    const char* what;
    std::vector<dm::Feature> features;
    const char* binding;
  };
  const Case cases[] = {
      {"a lookup over one input",
       {input("I"), input("B"), add("A", id("I"), num(2)), related_extend("X", id("A"), id("B"))},
       "[I]"},
      {"an aggregate grouped by K, over two inputs",
       {input("K"), input("P"), input("Q"), input("B"), add("V", id("P"), id("Q")),
        sum("A", "V", {"K"}), related_extend("X", id("A"), id("B"))},
       "[K]"},
      {"a feature over a grouped aggregate",
       {input("K"), input("P"), input("B"), sum("S", "P", {"K"}), add("A", id("S"), num(1)),
        related_extend("X", id("A"), id("B"))},
       "[K]"},
      {"BIND TO as written",
       {input("P"), input("Q"), input("B"), add("A", id("P"), id("Q")),
        related_extend("X", id("A"), id("B"), IdentifierList({"Q"}))},
       "[Q]"},
  };
  for (const Case& c : cases) {
    LocalFeatures lf = set_of(c.features);
    rewrite_related(lf);
    // The cases all use X, B and A for the same roles, so the expected texts differ in the binding
    // alone.
    EXPECT_EQ(expansion_of(lf, "X"), expected_expansion("X", "B", "A", c.binding)) << c.what;
  }
}

TEST_F(RelatedTest, AnExpressionAddIsAcceptedOnlyWithOneBindToTarget) {
  LocalFeatures lf =
      set_of({input("I"), input("B"),
              related_extend("X", array({id("I"), num(1)}), id("B"), IdentifierList({"I"}))});
  rewrite_related(lf);
  // The expression is placed whole into the one-element features list, so the EXTEND reads
  // features=[[I, 1:BIGINT]]. The outer brackets are the list and the inner ones the array itself;
  // the array is not spread into two features.
  EXPECT_EQ(expansion_of(lf, "X"), expected_expansion("X", "B", "[I, 1:BIGINT]", "[I]"));
}

TEST_F(RelatedTest, RelatedExtendRefusesWhatItCannotBind) {
  // Not all messages end in this label. The errors for too many BIND TO targets and for an
  // undefined feature are compared without it, because the shared raising functions write their
  // text unchanged.
  const std::string label = " when defining feature X.";
  struct Case {
    const char* what;
    std::vector<dm::Feature> features;
    const char* code;
    std::string message;  // "" when only the code is checked
  };
  // The inputs in the message are sorted by name: Q is declared and used before P, yet the text
  // says "P, Q". BIND TO lets an arbitrary expression through, but it does not excuse a plain name
  // that is undefined, as the sixth case shows.
  const Case cases[] = {
      {"two inputs, no grouping key",
       {input("Q"), input("P"), input("B"), add("A", id("Q"), id("P")),
        related_extend("X", id("A"), id("B"))},
       "RELATED-MULTIPLE-INPUTS_2",
       "RELATED(A VIA B) cannot be used because A depends on multiple INPUT features: P, Q. Use "
       "EXTEND instead to specify which INPUT to bind to" +
           label},
      {"no input",
       {input("B"), add("A", num(1), num(2)), related_extend("X", id("A"), id("B"))},
       "RELATED-NO-INPUT_2",
       "RELATED(A VIA B) cannot be used because A does not depend on any INPUT feature. Use "
       "EXTEND instead for explicit binding" +
           label},
      {"an expression without BIND TO",
       {input("B"), related_extend("X", array({id("B")}), id("B"))},
       "RELATED-COMPLEX-EXPRESSION_2",
       "RELATED can only be used with a simple feature reference, not a complex expression. Use "
       "EXTEND instead for complex expressions" +
           label},
      {"two BIND TO targets",
       {input("I"), input("J"), input("B"), add("A", id("I"), num(1)),
        related_extend("X", id("A"), id("B"), IdentifierList({"I", "J"}))},
       "RELATED-MULTIPLE-BIND-TO",
       std::string(kRelatedMultipleBindToMessage)},
      {"an undefined add without BIND TO",
       {input("B"), related_extend("X", id("A"), id("B"))},
       "RELATED-FEATURE-NOT-FOUND",
       "RELATED(A VIA B) cannot be used because feature A is not defined."},
      {"an undefined add with BIND TO",
       {input("B"), input("I"), related_extend("X", id("A"), id("B"), IdentifierList({"I"}))},
       "RELATED-FEATURE-NOT-FOUND",
       ""},
      {"a definition without binding_features",
       {input("B"), input("A"),
        feature("X", "RELATED_EXTEND", {{"base", id("B")}, {"add", id("A")}})},
       "PARAM-NOT-FOUND",
       ""},
  };
  for (const Case& c : cases) {
    LocalFeatures lf = set_of(c.features);
    try {
      rewrite_related(lf);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const shared::LumoraError& e) {
      // The case's description is attached to the checks because the features are called X, A and
      // B throughout, so the code alone would not tell which case failed.
      EXPECT_EQ(e.code(), c.code) << c.what;
      if (!c.message.empty()) {
        EXPECT_EQ(e.message(), c.message) << c.what;
      }
    }
    // The row of the failing feature is already stored; the feature itself is not replaced.
    EXPECT_EQ(lf.at("X").function, "RELATED_EXTEND") << c.what;
  }
}

TEST_F(RelatedTest, OnlyRelatedExtendFeaturesOfTheFullClosureAreRewritten) {
  // A set without any RELATED_EXTEND must come through untouched. Comparing the pointer to A, and
  // not just its text, also rules out that the feature was replaced by an equal copy.
  LocalFeatures none = set_of({input("I"), add("A", id("I"), num(1))});
  const dm::Feature* before = none.get("A");
  rewrite_related(none);
  EXPECT_EQ(none.keys(), (Names{"I", "A"}));
  EXPECT_EQ(none.get("A"), before);

  LocalFeatures lf =
      set_of({input("I"), input("B"), add("A", id("I"), num(1)),
              related_extend("X", id("A"), id("B")), related_extend("Y", id("A"), id("B"))});
  dm::ClosureTiers closure;
  closure.seeds = {"Y"};
  closure.direct_deps = {"A", "B"};
  closure.indirect_deps = {"I"};
  closure.unused = {"X"};
  lf.set_closure(closure);
  rewrite_related(lf);
  EXPECT_EQ(lf.at("X").function, "RELATED_EXTEND");
  EXPECT_EQ(lf.at("Y").function, "EXTRACT");
}

TEST_F(RelatedTest, LookupsReadTheDefinitionsAsTheyWereBeforeThePass) {
  // Y adds X, which the pass rewrites first: Y still sees X as the RELATED_EXTEND over A,
  // and X's one input I (through A) and B give Y two inputs.
  LocalFeatures lf = set_of({input("I"), input("B"), add("A", id("I"), num(1)),
                             related_extend("X", id("A"), id("B")),
                             related_extend("Y", id("X"), id("B"), IdentifierList({"I"}))});
  // X gets its binding from the search and Y from its BIND TO, and both come out as [I]. Y's
  // EXTEND can go on listing X by name, since the EXTRACT that replaces X keeps that name.
  rewrite_related(lf);
  EXPECT_EQ(expansion_of(lf, "X"), expected_expansion("X", "B", "A", "[I]"));
  EXPECT_EQ(expansion_of(lf, "Y"), expected_expansion("Y", "B", "X", "[I]"));
}

// --- batch signatures and independence ---------------------------------------------------------

TEST_F(RelatedTest, ExpressionSignatures) {
  // The set is empty on purpose: the signature of an identifier is its name, whether or not the
  // set defines it.
  const LocalFeatures lf;
  EXPECT_EQ(_expr_signature(id("K"), lf), "K");
  // The names keep the order in which they were written; sorting them would have given "J,K".
  EXPECT_EQ(_expr_signature(IdentifierList({"K", "J"}), lf), "K,J");
  EXPECT_EQ(_expr_signature(empty(), lf), "");
  // Anything that is neither empty nor made of identifiers is reduced to a hash of its repr. Two
  // separately built num(7) nodes therefore give the same signature, while num(8) gives another,
  // so equal literals can share a batch.
  const std::string hashed = _expr_signature(num(7), lf);
  EXPECT_EQ(hashed, shared::alphanum_hash(num(7)->repr()));
  EXPECT_EQ(hashed.size(), 8U);
  EXPECT_EQ(_expr_signature(num(7), lf), hashed);
  EXPECT_NE(_expr_signature(num(8), lf), hashed);
}

// The parts are function, kind, base, binding and key, and an aggregation adds its filter. No
// binding leaves two colons side by side, as in B::I; no filter leaves a colon at the end, as in
// B::K:. BIND TO does not take the place of the input: with I, J bound, the text is B:I,J:I.
// Lookups can be merged when these texts agree, so whatever must keep two of them apart has to
// show up here.
TEST_F(RelatedTest, BatchSignaturesNameThePathOfALookup) {
  struct Case {
    const char* what;
    dm::Feature feature;
    const char* function;
    const char* expected;  // "" for no signature
  };
  const auto where = id("F");
  const Case cases[] = {
      {"a RELATED_EXTEND lookup", related_extend("X", id("A"), id("B")), "RELATED_EXTEND",
       "RELATED_EXTEND:lookup:B::I"},
      {"a RELATED lookup with BIND TO", related("X", id("A"), id("B"), IdentifierList({"I", "J"})),
       "RELATED", "RELATED:lookup:B:I,J:I"},
      {"a RELATED with an ON condition", related("X", id("A"), id("B"), empty(), id("F")),
       "RELATED", ""},
      {"another function than the pass's", related("X", id("A"), id("B")), "RELATED_EXTEND", ""},
      {"an add that is no identifier", related_extend("X", array({id("A")}), id("B")),
       "RELATED_EXTEND", ""},
      {"a lookup over two inputs", related_extend("X", id("PQ"), id("B")), "RELATED_EXTEND", ""},
      {"a lookup over no input", related_extend("X", id("C"), id("B")), "RELATED_EXTEND", ""},
      {"an aggregation without filter", related_extend("X", id("S"), id("B")), "RELATED_EXTEND",
       "RELATED_EXTEND:agg:B::K:"},
      {"an aggregation with a filter", related("X", id("SF"), id("B")), "RELATED",
       "RELATED:agg:B::K:F"},
  };
  for (const Case& c : cases) {
    LocalFeatures lf =
        set_of({input("I"), input("J"), input("K"), input("B"), input("F"),
                add("A", id("I"), num(1)), add("PQ", id("I"), id("J")), add("C", num(1), num(2)),
                sum("S", "I", {"K"}), sum("SF", "I", {"K"}, where), c.feature});
    // A missing signature is mapped to the empty string, which no real signature can equal because
    // those begin with the function name.
    EXPECT_EQ(_related_batch_signature("X", lf, c.function).value_or(""), c.expected) << c.what;
  }
  // A RELATED without any "on" parameter is not refused for it.
  LocalFeatures no_on = set_of(
      {input("I"), input("B"), add("A", id("I"), num(1)), related_extend("X", id("A"), id("B"))});
  // Changing the function in place gives a RELATED whose definition has no "on" at all, something
  // the related() builder cannot produce. A missing parameter must count the same as an empty one.
  no_on.at("X").function = "RELATED";
  EXPECT_EQ(_related_batch_signature("X", no_on, "RELATED").value_or(""), "RELATED:lookup:B::I");
}

TEST_F(RelatedTest, AFeatureListedInARowOrAnExtendIsNested) {
  struct Case {
    const char* what;
    dm::Feature other;
    bool nested;
  };
  // What counts is being listed in a row's expressions or in an EXTEND's features. Serving as the
  // base of an EXTEND or as an operand of another function does not make X nested.
  const Case cases[] = {
      {"row constructor element",
       feature("R", "ROW_CONSTRUCTOR", {{"expressions", IdentifierList({"A", "X"})}}), true},
      {"extend feature",
       feature("E", "EXTEND", {{"base", id("B")}, {"features", IdentifierList({"X"})}}), true},
      {"extend base only",
       feature("E", "EXTEND", {{"base", id("X")}, {"features", IdentifierList({"A"})}}), false},
      {"another function", add("D", id("X"), num(1)), false},
  };
  for (const Case& c : cases) {
    LocalFeatures lf = set_of({input("A"), input("B"), related("X", id("A"), id("B")), c.other});
    // Outside the closure too: every feature of the set is looked at.
    dm::ClosureTiers closure;
    closure.seeds = {"X"};
    closure.unused = {c.other.name};
    lf.set_closure(closure);
    EXPECT_EQ(_is_nested_related("X", lf), c.nested) << c.what;
  }
}

// Y reaches X by way of M, so looking at direct parameters alone would miss the dependency.
// Merging the two would make the batch row need a value that comes out of the batch itself. X and
// Z share the add A, but neither reaches the other. The pair X, Y is tried in both orders because
// the answer must not depend on which member comes first.
TEST_F(RelatedTest, AGroupIsIndependentWhenNoMemberReachesAnother) {
  LocalFeatures lf = set_of({input("I"), input("B"), add("A", id("I"), num(1)),
                             related("X", id("A"), id("B")), add("M", id("X"), num(1)),
                             related("Y", id("M"), id("B")), related("Z", id("A"), id("B"))});
  EXPECT_TRUE(_batch_members_are_independent({"X", "Z"}, lf));
  EXPECT_FALSE(_batch_members_are_independent({"X", "Y"}, lf));
  EXPECT_FALSE(_batch_members_are_independent({"Y", "X"}, lf));
}

// --- batching ---------------------------------------------------------------------------------

TEST_F(RelatedTest, LookupsAlongOnePathBecomeOneLookupOfARow) {
  // The lookups are declared as Y, X, W so that the set's order and the alphabetical order differ,
  // and the text below shows which of them governs what.
  LocalFeatures lf = set_of({input("I"), input("B"), add("A", id("I"), num(1)),
                             add("C", id("I"), num(2)), related("Y", id("C"), id("B")),
                             related("X", id("A"), id("B")), related("W", id("A"), id("B"))});
  rewrite_features_related_batch(lf);
  // The batch name hashes the member names sorted and joined by commas, not in the order they were
  // declared.
  const std::string h = shared::alphanum_hash("W,X,Y");
  // A field is named after the added feature, not after the lookup. X and W both add A, so they
  // read the same field, and the row holds two expressions for three lookups.
  const std::string fc = "related_batch_" + shared::alphanum_hash("C");
  const std::string fa = "related_batch_" + shared::alphanum_hash("A");
  const std::string extract = " = EXTRACT(base=RELATED_BATCH_" + h + ", positions=-, fields='";
  const std::string tail = "':FIELD, as_fields=-, mode='OPERATOR':VARCHAR)\n";
  // The members keep their names and their places in the set and turn into EXTRACTs; the row and
  // the merged lookup are appended behind them. The row lists C before A because Y, the first
  // lookup in the set, adds C.
  EXPECT_EQ(set_text(lf),
            "I = INPUT()\nB = INPUT()\nA = ADD(a=I, b=1:BIGINT)\nC = ADD(a=I, b=2:BIGINT)\n"
            "Y" +
                extract + fc + tail + "X" + extract + fa + tail + "W" + extract + fa + tail +
                "RELATED_BATCH_ROW_" + h + " = ROW_CONSTRUCTOR(expressions=[C, A], fields=['" + fc +
                "':FIELD, '" + fa + "':FIELD])\n" + "RELATED_BATCH_" + h +
                " = RELATED(base=B, add=RELATED_BATCH_ROW_" + h +
                ", binding_features=-, catalog=-, on=-, on_outer_keys=-)\n");
}

TEST_F(RelatedTest, GroupsThatCannotBeMergedStayAsTheyAre) {
  struct Case {
    const char* what;
    std::vector<dm::Feature> lookups;
  };
  const Case cases[] = {
      {"one member", {related("X", id("A"), id("B"))}},
      {"different bases", {related("X", id("A"), id("B")), related("Y", id("A"), id("I"))}},
      {"one member depends on the other",
       {related("X", id("A"), id("B")), add("M", id("X"), id("I")),
        related("Y", id("M"), id("B"))}},
      {"a nested member",
       {related("X", id("A"), id("B")), related("Y", id("A"), id("B")),
        feature("R", "ROW_CONSTRUCTOR", {{"expressions", IdentifierList({"X"})}})}},
  };
  for (const Case& c : cases) {
    std::vector<dm::Feature> list = {input("I"), input("B"), add("A", id("I"), num(1))};
    list.insert(list.end(), c.lookups.begin(), c.lookups.end());
    LocalFeatures lf = set_of(list);
    // Taken before the call because the rewrite edits the set in place. Comparing the whole text
    // would also reveal a leftover batch row that no lookup uses.
    const std::string before = set_text(lf);
    rewrite_features_related_batch(lf);
    EXPECT_EQ(set_text(lf), before) << c.what;
  }
}

TEST_F(RelatedTest, OnlyABatchOrARelatedExtendGivesASetWithoutAClosureOne) {
  // The RELATED rewrite that follows lists the RELATED_EXTEND features of the closure; a
  // set that merged nothing and holds none stays without a closure, as one without lookups.
  struct Case {
    const char* what;
    std::vector<dm::Feature> lookups;
    bool closure;
  };
  const Case cases[] = {
      {"one RELATED", {related("X", id("A"), id("B"))}, false},
      {"one RELATED_EXTEND", {related_extend("X", id("A"), id("B"))}, true},
      {"a batch", {related("X", id("A"), id("B")), related("Y", id("A"), id("B"))}, true},
  };
  for (const Case& c : cases) {
    std::vector<dm::Feature> list = {input("I"), input("B"), add("A", id("I"), num(1))};
    list.insert(list.end(), c.lookups.begin(), c.lookups.end());
    // The set starts without a closure, so one that is present after the call was put there by the
    // batching. The test looks at its presence, not at its tiers.
    LocalFeatures lf = set_of(list);
    rewrite_features_related_batch(lf);
    EXPECT_EQ(lf.get_closure() != nullptr, c.closure) << c.what;
  }
}

TEST_F(RelatedTest, MergedRelatedExtendHasOnlyItsThreeParametersAndOrderFreeNames) {
  // Builds the same features with X and Y in either order and returns the rewritten set by value,
  // so the two runs share no set.
  auto run = [](bool swapped) {
    std::vector<dm::Feature> list = {input("I"), input("B"), add("A", id("I"), num(1)),
                                     add("C", id("I"), num(2))};
    dm::Feature x = related_extend("X", id("A"), id("B"));
    dm::Feature y = related_extend("Y", id("C"), id("B"));
    list.push_back(swapped ? y : x);
    list.push_back(swapped ? x : y);
    LocalFeatures lf = set_of(list);
    rewrite_features_related_batch(lf);
    return lf;
  };
  // The set is kept in a variable because merged points into it and is read further down.
  const LocalFeatures lf = run(false);
  const std::string h = shared::alphanum_hash("X,Y");
  const dm::Feature* merged = lf.get("RELATED_BATCH_" + h);
  ASSERT_NE(merged, nullptr);
  // A merged RELATED_EXTEND has the same three parameters as one written by hand, without the
  // catalog, on and on_outer_keys a merged RELATED carries. The RELATED_EXTEND rewrite that
  // follows can then expand it like any other.
  EXPECT_EQ(feature_text(*merged), "RELATED_BATCH_" + h +
                                       " = RELATED_EXTEND(base=B, add=RELATED_BATCH_ROW_" + h +
                                       ", binding_features=-)");
  // With Y declared before X the batch is still found under the hash of "X,Y": the name depends on
  // who the members are, not on their order.
  EXPECT_NE(run(true).get("RELATED_BATCH_" + h), nullptr);
}

TEST_F(RelatedTest, TheRelatedPassSeesTheFeaturesAsTheyWereBeforeTheFirstPass) {
  // X and Y (RELATED_EXTEND, bound to K) add the RELATED lookups P and Q. The first pass
  // merges X and Y into a row listing P and Q; read from the live set P and Q would now be
  // nested, read from the snapshot they are not, and merge as well.
  LocalFeatures lf = set_of({input("I"), input("B"), input("K"), add("A", id("I"), num(1)),
                             related("P", id("A"), id("B")), related("Q", id("A"), id("B")),
                             related_extend("X", id("P"), id("B"), IdentifierList({"K"})),
                             related_extend("Y", id("Q"), id("B"), IdentifierList({"K"}))});
  rewrite_features_related_batch(lf);
  const std::string hx = shared::alphanum_hash("X,Y");
  const std::string hp = shared::alphanum_hash("P,Q");
  // The row of the first batch goes on listing P and Q by name. That stays valid after the second
  // pass, because P and Q keep their names when they become EXTRACTs of their own batch.
  EXPECT_EQ(expr_text(*lf.at("RELATED_BATCH_ROW_" + hx).params.find("expressions")), "[P, Q]");
  EXPECT_EQ(lf.at("RELATED_BATCH_" + hx).function, "RELATED_EXTEND");
  EXPECT_EQ(lf.at("RELATED_BATCH_" + hp).function, "RELATED");
  // P and Q add the same feature: one field serves both.
  const std::string field = "'related_batch_" + shared::alphanum_hash("A") + "':FIELD";
  // P and Q both add A, so the row of their batch has a single field and the two EXTRACTs checked
  // below differ in nothing but their names.
  EXPECT_EQ(expr_text(*lf.at("RELATED_BATCH_ROW_" + hp).params.find("fields")), "[" + field + "]");
  for (const char* member : {"P", "Q"}) {
    EXPECT_EQ(feature_text(lf.at(member)), std::string(member) + " = EXTRACT(base=RELATED_BATCH_" +
                                               hp + ", positions=-, fields=" + field +
                                               ", as_fields=-, mode='OPERATOR':VARCHAR)");
  }
}

// --- whole selections through the request entry ------------------------------------------------

// The feature set right after the user-level rewrites of the request, or the request's error.
std::string rewritten_selection(const std::string& query) {
  // A query starts from clean context variables and then gets a fixed local user. The reset has to
  // come first, as it would otherwise wipe the user again.
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
  std::string out;
  orchestrator::StepStandIns stand_ins;
  stand_ins.set("user_level_rewrites", [&out](orchestrator::PipelineState& state) {
    translator::rewrites::apply_user_level_rewrites(state);
    if (state.local_features_base) out = set_text(*state.local_features_base);
  });
  // Later steps belong to other layers; the dump ends here.
  stand_ins.set("compute_local_features_base", [](orchestrator::PipelineState&) {});
  stand_ins.set("handle_select", [](orchestrator::PipelineState&) {});
  try {
    orchestrator::query_lu_helper({.query = query,
                                   .language = shared::LanguageEnum::DUCKDB,
                                   .emitter = shared::SqlEmitter::SQLGLOT,
                                   .debug = "off",
                                   .reference = "default"});
  } catch (const shared::LumoraError& e) {
    // The error is appended, not assigned. If the rewrites themselves fail, nothing has been
    // recorded and the error line is the whole dump; if a later step fails, the line follows the
    // rewritten set.
    out += "error " + e.code() + ": " + e.message() + "\n";
  }
  return out;
}

const std::filesystem::path kGolden = LUMORA_RELATED_GOLDEN_DIR;

// Deriving from RelatedTest gives the golden cases the same services and context resets as the
// plain tests; the parameter is the name of a query file without its extension.
class RelatedSelections : public RelatedTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RelatedSelections, RewrittenFeatureSetMatchesTheDump) {
  // The golden directory is passed for both path arguments, so queries and expected dumps lie side
  // by side. The function is handed over uncalled, and the helper applies it to the query.
  lumora::testing::expect_golden_dump(kGolden, kGolden, GetParam(), rewritten_selection);
}

// The cases come from the directory when the test program runs, so a new .omrel file adds a test
// without a change here. The directory must exist at that point, because directory_iterator throws
// if it cannot open it.
INSTANTIATE_TEST_SUITE_P(Related, RelatedSelections, ::testing::ValuesIn([] {
                           std::vector<std::string> names;
                           for (const auto& e : std::filesystem::directory_iterator(kGolden)) {
                             // Other files in the directory, the dumps among them, are passed
                             // over, so a query does not turn up as a second case.
                             if (e.path().extension() == ".omrel") {
                               names.push_back(e.path().stem().string());
                             }
                           }
                           // A directory iterator promises no order; sorting makes the order of
                           // the cases the same on different machines.
                           std::sort(names.begin(), names.end());
                           return names;
                         }()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The file name becomes part of the test name, so it has to be made of
                           // letters, digits and underscores, which is what GoogleTest accepts
                           // there.
                           return info.param;
                         });

}  // namespace
}  // namespace lumora::translator::rewrites
