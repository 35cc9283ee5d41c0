/*
 * Pins how the names a feature depends on are found: directly by its function's rule, through
 * upstream and downstream walks, and through entity types and join conditions. Tests build a small
 * LocalFeatures with the fixture helpers, run one of the computations and compare names in order,
 * or through sorted where the walk's order is left open. Many cases are run twice, with feature
 * literals ignored (the structural list) and followed (the full list), and the calls that give
 * both lists at once must agree with the separate ones. The function catalogue and the formula
 * identifier extractor live outside LocalFeatures, so they must be set before a test relies on
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dependencies_fixture.hpp"
#include "feature_graph_fixture.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"

using namespace lumora::translator;
using namespace lumora::testing;
using Names = std::vector<std::string>;

namespace {

// Puts the catalogue in place before a test looks up any rule. Repeating this for each test is
// harmless, since the installation itself happens once.
class Dependencies : public ::testing::Test {
 protected:
  void SetUp() override { install_fixture_catalogue(); }
};

// Takes the flag as a plain bool, so a call through this helper always states a choice. The tests
// for an unset flag therefore call the library functions themselves with std::nullopt.
Names direct(LocalFeatures& lf, const std::string& name, bool follow,
             FeatureDependencyList* extra = nullptr) {
  return compute_direct_dependencies(name, lf, extra, follow);
}

// Works on its own copy and keeps repeated names, so a walk that reports a name twice still fails
// the comparison.
Names sorted(Names v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// Covers what happens to a rule's list before it is returned: constants are taken out, the
// caller's additional names are appended, and names already listed are not added again.
TEST_F(Dependencies, FinishingStep) {
  LocalFeatures lf = features({feature("I", "INPUT"), feature("A", "INPUT"),
                               feature("V", "BIND_VALUE", {{"value", id("A")}}),
                               feature("K", "VALUE", {{"value", id("C")}}),
                               feature("E", "VALUE", {{"value", id("")}})});
  // Makes C a constant value and not a feature, so K, whose only parameter reads C, ends up with
  // no dependency.
  lf.set_const_values(pycompat::Value::dict({{"C", 1}}));
  EXPECT_ERROR(compute_direct_dependencies("I", lf, nullptr, std::nullopt), "ApplicationException",
               "FOLLOW-FEATURE-LITERALS-NOT-SET",
               "follow_feature_literals needs to be explicitely set to True or False.");
  EXPECT_EQ(direct(lf, "I", false), Names{});
  FeatureDependencyList extra;
  extra.set("I", {"A", "B", ""});
  extra.set("V", {"A", "I"});
  extra.set("K", {"C", "A"});
  // Of the additional names A, B and the empty one, only A stays: B names no feature in the set,
  // and an empty additional name is dropped without an error.
  EXPECT_EQ(direct(lf, "I", false, &extra), Names{"A"});
  EXPECT_EQ(direct(lf, "V", false, &extra), (Names{"A", "I"}));
  EXPECT_EQ(direct(lf, "K", false), Names{});
  // The constant C is left out of the additional names as well, which leaves A.
  EXPECT_EQ(direct(lf, "K", false, &extra), Names{"A"});
  // An empty name that comes from the feature's own parameter is an error, unlike the empty
  // additional name above, which is just skipped.
  EXPECT_ERROR(direct(lf, "E", false), "ApplicationException", "DEPENDENCY-EMPTY",
               "Dependency is empty");
  FeatureDependencyList empty_map;
  // A map without an entry for the feature acts like no map at all: V keeps the one name its rule
  // gives.
  EXPECT_EQ(direct(lf, "V", true, &empty_map), Names{"A"});
}

// Lists short and long (a long one is indexed) keep each name's first place; the
// caller's additional names are deduplicated against the whole list.
TEST_F(Dependencies, RepeatedNamesKeepTheirFirstPlace) {
  for (int distinct : {3, 40}) {
    std::vector<Feature> specs;
    std::vector<ExprPtr> items;
    Names expected;
    for (int i = 0; i < distinct; ++i) {
      const std::string name = "in_" + std::to_string(i);
      specs.push_back(feature(name, "INPUT"));
      expected.push_back(name);
    }
    // Every name twice, the second pass backwards: in_0 in_1 ... in_n in_n ... in_0.
    for (int i = 0; i < distinct; ++i) items.push_back(id(expected[i]));
    for (int i = distinct - 1; i >= 0; --i) items.push_back(id(expected[i]));
    specs.push_back(feature("arr", "ADD", {{"a", array(items)}}));
    LocalFeatures lf = features(specs);
    EXPECT_EQ(direct(lf, "arr", false), expected) << distinct;
    FeatureDependencyList extra;
    // These names are all in the list already, and in another order. The result must not change,
    // which shows that an additional name neither moves nor repeats an earlier one.
    extra.set("arr", {"in_1", "in_0", "in_2"});
    EXPECT_EQ(direct(lf, "arr", false, &extra), expected) << distinct;
    // Called by itself, the generic rule must also merge the caller's names and drop the repeats.
    EXPECT_EQ(compute_direct_dependencies_generic("arr", lf, &extra, false), expected) << distinct;
  }
}

// Runs the rules side by side on one set in which S, K, A, B and parent_id are plain inputs. A
// name in an expected list can thus be traced to the parameter that holds it.
TEST_F(Dependencies, RulesByFunction) {
  LocalFeatures lf = features({
      feature("S", "INPUT"),
      feature("K", "INPUT"),
      feature("A", "INPUT"),
      feature("B", "INPUT"),
      feature("parent_id", "INPUT"),
      feature("num", "VALUE", {{"value", num(3)}}),
      feature("bv", "BIND_VALUE", {{"value", id("S")}}),
      feature("graph", "IS_DOWNSTREAM_OF", {{"a", id("S")}}),
      feature("tu", "TRANSFORM_U",
              {{"from", id("S")},
               {"by", id("K")},
               {"feature_keys", array({id("A"), feature_ref("B"), num(3)})}}),
      feature("tl", "TRANSFORM_L", {{"from", id("S")}, {"by", num(1)}}),
      feature("rec", "RECURSE",
              {{"from", id("S")},
               {"bind_features", array({id("K"), feature_ref("B")})},
               {"follow_features", array({id("A")})},
               {"raw_query", text("x = step[ PARENT_ID ] and STEP[nothing] and y = ''a''")}}),
      feature("ext", "EXTEND",
              {{"base", id("S")},
               {"on_condition", empty()},
               {"on_fields", empty()},
               {"binding_features", array({id("K")})}}),
      feature("rel", "RELATED",
              {{"base", id("S")},
               {"on", empty()},
               {"add", id("A")},
               {"binding_features", array({id("K"), num(1)})}}),
      feature(
          "amj", "ARRAY_MERGE_JOIN_FN",
          {{"expressions", array({id("A"), num(2)})}, {"feature_keys", array({feature_ref("B")})}}),
      feature("var", "VARIANT",
              {{"base", id("S")}, {"replacement", array({id("A"), num(1), id("B")})}}),
      feature("ks_local", "BIND_KEYSET", {{"keyset_or_source", id("cols")}}),
      feature("cols", "EXTERNAL_COLUMNS",
              {{"bound_features", array({id("K"), num(1)})}, {"types", array({id("A")})}}),
      feature("ks_other", "BIND_KEYSET", {{"keyset_or_source", id("S")}}),
      feature("sqlq", "EXTERNAL_SQL_QUERY",
              {{"query", text("select ${A}, ${B}, ${A}")}, {"on_condition", id("K")}}),
      feature("agg", "SUM_IT",
              {{"expr", id("A")},
               {"other", id("B")},
               {"group_by", array({id("K")})},
               {"where", id("S")},
               {"order_by", array({id("A"), num(1)})}}),
      feature("gen", "ADD", {{"a", id("A")}, {"b", array({id("B"), row({id("A"), id("K")})})}}),
  });
  // structural is the ordered list expected with literals ignored, and all the one with literals
  // followed. They differ for rules that keep some parameters out of the structural list, as well
  // as for parameters that hold feature literals.
  struct Case {
    const char* name;
    Names structural, all;
  };
  // In rec, step[ PARENT_ID ] finds the feature parent_id whatever the case, while STEP[nothing]
  // matches no feature and is dropped. In tu and amj the literal B counts even in the structural
  // list. var has no structural edge at all. ks_local names a local EXTERNAL_COLUMNS feature and
  // gets no edge, but ks_other names an INPUT and gets one. In gen, A is read twice and listed
  // once, giving A, B, K.
  const std::vector<Case> cases = {
      {"num", {}, {}},
      {"bv", {"S"}, {"S"}},
      {"graph", {"NAME", "DEPENDENCIES"}, {"NAME", "DEPENDENCIES"}},
      {"tu", {"S", "K", "A", "B"}, {"S", "K", "A", "B"}},
      {"tl", {"S"}, {"S"}},
      {"rec", {"S"}, {"S", "K", "A", "parent_id"}},
      {"ext", {"S"}, {"S", "K"}},
      {"rel", {"S"}, {"S", "A", "K"}},
      {"amj", {"A", "B"}, {"A", "B"}},
      {"var", {}, {"S", "A", "B"}},
      {"ks_local", {}, {}},
      {"ks_other", {"S"}, {"S"}},
      {"cols", {"K", "A"}, {"K", "A"}},
      {"agg", {"A", "B", "S", "K"}, {"A", "B", "S", "K"}},
      {"gen", {"A", "B", "K"}, {"A", "B", "K"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct(lf, c.name, false), c.structural) << c.name;
    EXPECT_EQ(direct(lf, c.name, true), c.all) << c.name;
    // One rule call for both lists gives each flag's list.
    const StructuralAndFullDependencies both =
        compute_structural_and_full_dependencies(c.name, lf, nullptr);
    EXPECT_EQ(both.structural, c.structural) << c.name;
    EXPECT_EQ(both.full, c.all) << c.name;
    // Asked to give equal lists once, the call makes the full list where it differs.
    const StructuralAndFullDependencies once =
        compute_structural_and_full_dependencies(c.name, lf, nullptr, nullptr, true);
    EXPECT_EQ(once.structural, c.structural) << c.name;
    // When full_same is set, the structural list stands for both, so a reader must test the flag
    // before using full.
    EXPECT_EQ(once.full_same ? once.structural : once.full, c.all) << c.name;
    // Read at its place in the set, or given a place that holds another name or none (then
    // looked up by the name), the feature has the same lists.
    const std::size_t at = lf.features().index_of(c.name);
    // The three places are the right one, the next one (the modulo wraps the last feature round to
    // the first), and -1 converted to the largest size_t, which lies past the end of any set. A
    // stale or unknown place must cost a lookup, not a wrong answer.
    for (const std::size_t place : {at, (at + 1) % lf.size(), static_cast<std::size_t>(-1)}) {
      EXPECT_EQ(compute_direct_dependencies_at(c.name, place, lf, nullptr, false), c.structural)
          << c.name << ' ' << place;
      EXPECT_EQ(compute_direct_dependencies_at(c.name, place, lf, nullptr, true), c.all)
          << c.name << ' ' << place;
    }
  }
  // The loop accepts full_same either way as long as the lists are right, so it would pass even if
  // the flag were never set. gen holds no feature literal, so here the flag must be set.
  EXPECT_TRUE(
      compute_structural_and_full_dependencies("gen", lf, nullptr, nullptr, true).full_same);
}

// An aggregate depends on what its inline features read, constants left out; an inline
// feature that reads itself is refused under its own name.
TEST_F(Dependencies, AggregateReadsItsInlineFeatures) {
  // Wraps a whole feature in a literal, the form in which an AGGREGATE holds its inline features.
  auto held = [](Feature f) { return lumora::datamodel::Expression::LiteralFeature(std::move(f)); };
  LocalFeatures lf = features({
      feature("A", "INPUT"),
      feature("B", "INPUT"),
      feature("agg", "AGGREGATE",
              {{"group_by", array({id("A")})},
               {"features",
                array({held(feature("s", "ADD", {{"a", id("B")}, {"b", id("N")}})),
                       held(feature("t", "ADD", {{"a", feature_ref("A")}, {"b", id("B")}}))})}}),
      feature("self", "AGGREGATE",
              {{"group_by", empty()},
               {"features",
                array({held(feature("u", "ADD", {{"a", id("B")}, {"b", feature_ref("u")}}))})}}),
  });
  lf.set_const_values(pycompat::Value::dict({{"N", 1}}));
  // The inline feature s reads B and the constant N; t holds the literal A and reads B. With
  // literals ignored only B is left. The group_by key A adds no edge of its own, or this list
  // would hold it.
  EXPECT_EQ(direct(lf, "agg", false), (Names{"B"}));
  // Followed in order, s gives B first and t then adds A, so the list is B, A and not the order of
  // the features in the set.
  EXPECT_EQ(direct(lf, "agg", true), (Names{"B", "A"}));
  // The inline feature u refers to itself only through a literal, so nothing is refused until
  // literals are followed.
  EXPECT_EQ(direct(lf, "self", false), Names{"B"});
  // The message names u, the inline feature, not the aggregate "self" that contains it.
  EXPECT_ERROR(direct(lf, "self", true), "UserException", "FEATURE-SELF-REFERENCE",
               "A feature cannot reference itself when defining feature u.");
  // Both lists from one rule call: each inline feature read once for both, and the refusal
  // of the list with literals followed still made.
  const StructuralAndFullDependencies both =
      compute_structural_and_full_dependencies("agg", lf, nullptr);
  EXPECT_EQ(both.structural, (Names{"B"}));
  EXPECT_EQ(both.full, (Names{"B", "A"}));
  EXPECT_ERROR_CODE(compute_structural_and_full_dependencies("self", lf, nullptr), "UserException",
                    "FEATURE-SELF-REFERENCE");
}

// Covers the walk over nested expressions by itself, then the generic rule built on such
// parameters, including its refusal of a self reference and its handling of function names that
// are not registered.
TEST_F(Dependencies, GenericRuleAndExpressionWalk) {
  LocalFeatures lf = features({
      feature("A", "INPUT"),
      feature("me", "ADD", {{"a", id("A")}, {"b", feature_ref("me")}}),
      feature("udf_call", "MY_UDF", {{"a", id("A")}}),
      feature("MY_UDF", "INPUT"),
  });
  // The walk reports names in reading order and keeps repeats, so A appears twice here. A caller
  // that needs each name once has to remove the repeats itself.
  EXPECT_EQ(extract_dependencies_from_expr(
                array({id("A"), array({id("B"), id("A")}), row({id("C")})}), lf, false),
            (Names{"A", "B", "A", "C"}));
  // The name inside a feature literal is reported only when literals are followed. G need not
  // exist in the set, since the walk does no lookup that could fail.
  EXPECT_EQ(extract_dependencies_from_expr(feature_ref("G"), lf, false), Names{});
  EXPECT_EQ(extract_dependencies_from_expr(feature_ref("G"), lf, true), Names{"G"});
  // Nested deeper than the walk holds in place: each level's name before the level inside it,
  // the names after an inner array once it is done, at every depth.
  {
    ExprPtr nested = array({id("IN")});
    Names expected = {"IN"};
    // Builds 20 levels from the inside out. After the first turn the value is [L19, [IN],
    // L19_AFTER], and the next turn wraps that between L18 and L18_AFTER. The expected list grows
    // at both ends in step with it.
    for (int depth = 19; depth >= 0; --depth) {
      const std::string level = "L" + std::to_string(depth);
      nested = array({id(level), nested, id(level + "_AFTER")});
      expected.insert(expected.begin(), level);
      expected.push_back(level + "_AFTER");
    }
    // LAST follows the nested array in the outer row, so it must come after the names of all
    // levels, which shows that the walk returns to the outermost level and goes on there.
    EXPECT_EQ(extract_dependencies_from_expr(row({nested, id("LAST")}), lf, false), [&] {
      Names all = expected;
      all.push_back("LAST");
      return all;
    }());
  }
  // me refers to itself only through a feature literal, so the structural list is simply A, while
  // the full list below is refused.
  EXPECT_EQ(direct(lf, "me", false), Names{"A"});
  EXPECT_ERROR(direct(lf, "me", true), "UserException", "FEATURE-SELF-REFERENCE",
               "A feature cannot reference itself when defining feature me.");
  // An unregistered function name is an edge when a local feature has that name; a
  // caller's non-empty map keeps the entry.
  FeatureDependencyList extra;
  extra.set("other", {"x"});
  EXPECT_EQ(direct(lf, "udf_call", false, &extra), (Names{"A", "MY_UDF"}));
  // The map is written to as well as read: the call has stored the edge to MY_UDF under udf_call,
  // so a caller that reuses the map will find an entry it did not put there.
  EXPECT_EQ(*extra.find("udf_call"), Names{"MY_UDF"});
  // Both lists at once: the self reference only a followed literal makes is still refused,
  // and the unregistered function is an edge of both lists.
  EXPECT_ERROR_CODE(compute_structural_and_full_dependencies("me", lf, nullptr), "UserException",
                    "FEATURE-SELF-REFERENCE");
  // A new map, because the earlier call stored MY_UDF in extra. Reusing that one could supply the
  // edge from the map and hide a failure to find it.
  FeatureDependencyList other;
  other.set("other", {"x"});
  const StructuralAndFullDependencies both =
      compute_structural_and_full_dependencies("udf_call", lf, &other);
  EXPECT_EQ(both.structural, (Names{"A", "MY_UDF"}));
  EXPECT_EQ(both.full, (Names{"A", "MY_UDF"}));
  // The generic rule checks the flag too when it is called directly, even for an INPUT that has
  // nothing to follow.
  EXPECT_ERROR_CODE(compute_direct_dependencies_generic("A", lf, nullptr, std::nullopt),
                    "ApplicationException", "FOLLOW-FEATURE-LITERALS-NOT-SET");
}

// Computing an aggregate's dependencies also validates its where and group_by parameters, so a bad
// definition is refused before any list is returned.
TEST_F(Dependencies, AggregateChecks) {
  LocalFeatures lf = features({
      feature("A", "INPUT"),
      feature("C", "CONST", {{"v", num(1)}}),
      feature("W", "INPUT"),
      feature("lit_where", "SUM_IT",
              {{"expr", id("A")},
               {"other", empty()},
               {"group_by", array({num(1)})},
               {"where", num(1)},
               {"order_by", empty()}}),
      feature("lit_key", "SUM_IT",
              {{"expr", id("A")},
               {"other", empty()},
               {"group_by", array({num(1)})},
               {"where", empty()},
               {"order_by", empty()}}),
      feature("const_key", "SUM_IT",
              {{"expr", id("A")},
               {"other", empty()},
               {"group_by", array({id("C")})},
               {"where", id("W")},
               {"order_by", empty()}}),
  });
  // lit_where has a literal in both where and group_by. The error is about where, so that
  // parameter is checked first.
  EXPECT_ERROR_CODE(direct(lf, "lit_where", false), "UserException",
                    "AGGREGATE-WHERE-NOT-BOOLEAN_1");
  // The same literal key with an empty where gets past the first check and is refused as a key
  // that is not an identifier.
  EXPECT_ERROR(direct(lf, "lit_key", false), "UserException", "AGGREGATE-GROUP-BY-NOT-IDENTIFIER_1",
               "Each GROUP BY entry in the aggregate defining feature lit_key must be a feature "
               "identifier; literal constants are not supported (including numeric literals such "
               "as GROUP BY 1). For a single aggregate over all rows, use aggregate functions and "
               "omit GROUP BY.");
  // C is an identifier, so it passes the check on the key's form. It is refused because the
  // feature it names is a CONST and folds to a constant, which gives a different code.
  EXPECT_ERROR(direct(lf, "const_key", false), "UserException",
               "AGGREGATE-GROUP-BY-NOT-IDENTIFIER_2",
               "Each GROUP BY entry must be a feature identifier; the expression 'C' folds to a "
               "constant. Constant GROUP BY keys (including computed ones) are not supported. For "
               "a single aggregate over all rows, omit GROUP BY.");
}

// Covers two questions answered by walking a feature's dependencies: whether it comes down to a
// constant, and whether it reads a source that can give many rows. Both can be false at once, as
// for "nothing", which reads no feature.
TEST_F(Dependencies, FoldingAndRowExpandingTests) {
  LocalFeatures lf = features({
      feature("I", "INPUT"),
      feature("c1", "CONST", {{"v", num(1)}}),
      feature("c2", "VALUE", {{"value", num(2)}}),
      feature("sum_consts", "ADD", {{"a", id("c1")}, {"b", id("c2")}}),
      feature("mixed", "ADD", {{"a", id("c1")}, {"b", id("I")}}),
      feature("nothing", "ADD", {{"a", num(1)}}),
      feature("x", "ADD", {{"a", id("y")}}),
      feature("y", "ADD", {{"a", id("x")}}),
      feature("shared", "ADD", {{"a", id("sum_consts")}, {"b", id("sum_consts")}}),
  });
  struct Case {
    const char* name;
    bool folds, row_expanding;
  };
  // sum_consts folds because c1 and c2 both do; mixed reads the input I, so it does not fold and
  // expands rows. x and y read each other, and the walks must end with false for them. shared
  // reads sum_consts twice, and that second visit must not be taken for a cycle. A missing name
  // answers false to both and raises no error.
  for (const Case& c : std::vector<Case>{{"I", false, true},
                                         {"c1", true, false},
                                         {"sum_consts", true, false},
                                         {"mixed", false, true},
                                         {"nothing", false, false},
                                         {"x", false, false},
                                         {"shared", true, false},
                                         {"missing", false, false}}) {
    EXPECT_EQ(feature_folds_to_constant(c.name, lf), c.folds) << c.name;
    EXPECT_EQ(feature_depends_on_row_expanding_source(c.name, lf), c.row_expanding) << c.name;
  }
  // A literal key is constant by itself, without any feature to look up.
  EXPECT_TRUE(group_by_key_folds_to_constant(num(1), lf));
  EXPECT_FALSE(group_by_key_folds_to_constant(id("mixed"), lf));
  // An empty array has no key to name, so the display text falls back to a placeholder.
  EXPECT_EQ(group_by_expression_display(array({}), lf), "<?>");
}

// Covers the walk from a set of seeds to the names they reach, on the chain A, B, C and on the
// cycle between P and Q.
TEST_F(Dependencies, UpstreamWalk) {
  LocalFeatures lf =
      features({feature("A", "ADD", {{"a", id("B")}}), feature("B", "ADD", {{"a", id("C")}}),
                feature("C", "INPUT"), feature("P", "ADD", {{"a", id("Q")}}),
                feature("Q", "ADD", {{"a", id("P")}})});
  EXPECT_EQ(sorted(get_upstream_dependencies({"A"}, lf, nullptr, false)), (Names{"B", "C"}));
  // Whether a seed shows up in the result depends on the order of the seeds. With A before B only
  // C is returned; with B before A, as in the next check, B is returned as well because A reads
  // it. Callers cannot assume that seeds are left out.
  EXPECT_EQ(get_upstream_dependencies({"A", "B"}, lf, nullptr, false), Names{"C"});
  EXPECT_EQ(sorted(get_upstream_dependencies({"B", "A"}, lf, nullptr, false)), (Names{"B", "C"}));
  // The cycle ends, and the seed P is not reported although Q reads it.
  EXPECT_EQ(get_upstream_dependencies({"P"}, lf, nullptr, false), Names{"Q"});
  // An empty seed is refused even when it comes after a valid one.
  EXPECT_ERROR(get_upstream_dependencies({"A", ""}, lf, nullptr, false), "ApplicationException",
               "NODE-NOT-STRING-OR-EMPTY", "Node node='' is not a string or is empty.");
  // The flag is checked although there are no seeds to walk from.
  EXPECT_ERROR_CODE(get_upstream_dependencies({}, lf, nullptr, std::nullopt),
                    "ApplicationException", "FOLLOW-FEATURE-LITERALS-NOT-SET");
  // No walk may leave the refresh of the set suppressed, and that includes the two calls above
  // that ended in an exception.
  EXPECT_FALSE(lf._is_refresh_suppressed());
}

// The walk under both flags at once reaches what each separate walk reaches, and gives
// nothing where the separate walks would load or refuse.
TEST_F(Dependencies, UpstreamWalkUnderBothFlags) {
  LocalFeatures lf = features({
      feature("A", "ADD", {{"a", id("B")}, {"b", feature_ref("L")}}),
      feature("B", "ADD", {{"a", id("C")}}),
      feature("C", "INPUT"),
      feature("L", "ADD", {{"a", id("M")}, {"b", id("A")}}),
      feature("M", "INPUT"),
      feature("V", "VARIANT", {{"base", id("A")}, {"replacement", array({id("C")})}}),
      feature("far", "ADD", {{"a", id("gone")}}),
      feature("lit_far", "ADD", {{"a", id("C")}, {"b", feature_ref("far")}}),
  });
  // answered tells whether the combined walk returns a value. If false, it must return an empty
  // optional and not a partial result.
  struct Case {
    const char* label;
    Names seeds;
    bool answered;
  };
  // L is reached from A only through a literal and reads A again, which closes a cycle in the full
  // walk alone. lit_far reaches the absent name "gone" only through the literal far, and that is
  // enough to withhold both lists, including the structural one.
  const std::vector<Case> cases = {
      {"literal edge and a cycle through it", {"A"}, true},
      {"a rule with no structural edge", {"V", "B"}, true},
      {"a missing feature behind a literal", {"lit_far"}, false},
      {"an empty start", {"A", ""}, false},
  };
  for (const Case& c : cases) {
    const auto both = get_structural_and_full_upstream_without_loading(c.seeds, lf, nullptr);
    // An ASSERT and not an EXPECT, since the checks below dereference the optional and must not
    // run if its presence is not as expected.
    ASSERT_EQ(both.has_value(), c.answered) << c.label;
    if (!c.answered) continue;
    // The separate walks return optionals too. They can be dereferenced here because the cases
    // without an answer have been skipped.
    EXPECT_EQ(sorted(both->structural),
              sorted(*get_upstream_dependencies_without_loading(c.seeds, lf, nullptr, false)))
        << c.label;
    EXPECT_EQ(sorted(both->full),
              sorted(*get_upstream_dependencies_without_loading(c.seeds, lf, nullptr, true)))
        << c.label;
  }
  // The loop only compares the walks with each other, so this check fixes the names themselves. B
  // and C come through plain reads, L and M through the literal, and the seed A is not listed
  // although L reads it.
  EXPECT_EQ(sorted(get_structural_and_full_upstream_without_loading({"A"}, lf, nullptr)->full),
            (Names{"B", "C", "L", "M"}));
}

// Uses a chain long enough to exhaust the call stack if a walk took a frame or more per feature,
// or to make the test very slow if the work grew with the square of the length.
TEST_F(Dependencies, LongChainsNeitherRecurseNorGoQuadratic) {
  constexpr int kNodes = 100000;
  LocalFeatures lf = chain_features(kNodes);
  const std::string last = "n" + std::to_string(kNodes - 1);
  // All features but the seed are upstream of the last one, so 99999 names for 100000 features.
  EXPECT_EQ(get_upstream_dependencies({last}, lf, nullptr, false).size(),
            static_cast<std::size_t>(kNodes - 1));
  // The answer depends on n0 at the far end, an INPUT, so both this question and the next one have
  // to follow the whole chain.
  EXPECT_FALSE(feature_folds_to_constant(last, lf));
  EXPECT_TRUE(feature_depends_on_row_expanding_source(last, lf));
  // The downstream list includes the seed, hence 100000 here against 99999 upstream.
  EXPECT_EQ(get_downstream_features({"n0"}, lf, true).size(), static_cast<std::size_t>(kNodes));
  Names some = {last, "n" + std::to_string(kNodes / 2), "n0"};
  const RecursiveDependencies r = compute_recursive_dependencies(some, lf, nullptr, false);
  // Empty although n50000 and n0 are both upstream of the last feature. A recursive dependency
  // counts only along names that were asked for, and the direct dependency n99998 is not one of
  // them.
  EXPECT_EQ(*r.recursive.find(last), Names{});
  EXPECT_EQ(*r.direct.find(last), Names{"n" + std::to_string(kNodes - 2)});
}

// Covers the call that takes a list of names and returns two maps: direct holds each name's own
// list, and recursive holds what the name reaches inside the list asked for.
TEST_F(Dependencies, RecursiveDependencies) {
  LocalFeatures lf = features(
      {feature("A", "ADD", {{"a", id("B")}, {"b", id("X")}}), feature("B", "ADD", {{"a", id("C")}}),
       feature("C", "INPUT"), feature("X", "ADD", {{"a", id("C")}}),
       feature("M", "ADD", {{"a", id("N")}}), feature("N", "ADD", {{"a", id("M")}})});
  RecursiveDependencies r = compute_recursive_dependencies({"A", "B", "C"}, lf, nullptr, false);
  // X is a direct dependency of A but was not asked for, so it is missing here; the direct list
  // below still holds it.
  EXPECT_EQ(sorted(*r.recursive.find("A")), (Names{"B", "C"}));
  EXPECT_EQ(*r.recursive.find("C"), Names{});
  EXPECT_EQ(*r.direct.find("A"), (Names{"B", "X"}));
  r = compute_recursive_dependencies({"A", "C"}, lf, nullptr, false);
  // Without B in the request, the way from A to C is cut: A reads only B and X, neither of which
  // was asked for. That C is in the request does not help.
  EXPECT_EQ(*r.recursive.find("A"), Names{});
  r = compute_recursive_dependencies({"M", "N"}, lf, nullptr, false);
  // In a cycle each name reaches itself, so M is in its own list. The upstream walk differs, as it
  // leaves the seed P out in the same situation.
  EXPECT_EQ(sorted(*r.recursive.find("M")), (Names{"M", "N"}));
  FeatureDependencyList pre;
  // A precomputed list replaces the feature's own. It may differ from what the rule would give, so
  // a caller has to supply lists that match the set and the flag.
  pre.set("A", {"zz", "C"});
  r = compute_recursive_dependencies({"A", "C"}, lf, nullptr, false, &pre);
  // The supplied names are kept as they are, including zz, which no feature has. The recursive
  // list then follows C, now a direct dependency and asked for, while zz is left out.
  EXPECT_EQ(*r.direct.find("A"), (Names{"zz", "C"}));
  EXPECT_EQ(*r.recursive.find("A"), Names{"C"});
  // The flag is required even though the list for the only name asked for is supplied.
  EXPECT_ERROR_CODE(compute_recursive_dependencies({"A"}, lf, nullptr, std::nullopt, &pre),
                    "ApplicationException", "FOLLOW-FEATURE-LITERALS-NOT-SET");
}

// Covers the walk in the other direction, the inputs that a feature finally rests on, and the map
// from a feature to the table binders that name it.
TEST_F(Dependencies, DownstreamInputsAndBinders) {
  LocalFeatures lf = features({
      feature("A", "INPUT"),
      feature("T", "INPUT_TRANSFORM_L"),
      feature("B", "ADD", {{"a", id("A")}, {"b", id("T")}}),
      feature("C", "ADD", {{"a", id("B")}, {"b", feature_ref("L")}}),
      feature("L", "INPUT"),
      feature("B1", "BIND_VALUES", {{"features", array({text("A"), text("T"), num(3), text("")})}}),
      feature("B2", "BIND_SQL", {{"features", array({text("A"), text("A")})}}),
      feature("V", "VALUE", {{"features", array({text("A")})}}),
  });
  // The result starts with the seed and then lists its readers, near ones first.
  EXPECT_EQ(get_downstream_features({"A"}, lf), (Names{"A", "B", "C"}));
  EXPECT_EQ(get_downstream_features({"C"}, lf), Names{"C"});
  // C reads L only through a feature literal, so L has a reader with the flag set and none without
  // it.
  EXPECT_EQ(get_downstream_features({"L"}, lf, true), (Names{"L", "C"}));
  EXPECT_EQ(get_downstream_features({"L"}, lf, false), Names{"L"});
  // A name that is not in the set comes back alone instead of raising an error.
  EXPECT_EQ(get_downstream_features({"ghost"}, lf), Names{"ghost"});
  // An input counts as its own input.
  EXPECT_EQ(get_input_features_from_dependencies("A", lf), Names{"A"});
  // T is an INPUT_TRANSFORM_L, which the default choice of functions leaves out. The next check
  // names both functions and gets T too. L stays out of both results because literals are not
  // followed.
  EXPECT_EQ(get_input_features_from_dependencies("C", lf, false), Names{"A"});
  EXPECT_EQ(
      sorted(get_input_features_from_dependencies("C", lf, false, {"INPUT", "INPUT_TRANSFORM_L"})),
      (Names{"A", "T"}));
  const FeatureDependencyList binders = compute_bind_dependencies(lf);
  // The binders are listed under the features they name, once per mention, so B2 appears twice
  // under A. The number and the empty text in B1 are passed over, and V is absent because VALUE is
  // not a table binding.
  EXPECT_EQ(binders, (FeatureDependencyList{{"A", {"B1", "B2", "B2"}}, {"T", {"B1"}}}));
}

// Covers entity names written in declared types. Such a name may refer to a feature that marks the
// entity, directly or through aliases, and is then a dependency even though no expression reads
// it.
TEST_F(Dependencies, EntityMarkers) {
  LocalFeatures lf = features({
      feature("CUSTOMERS", "ENTITY"),
      feature("X", "ALIAS", {{"feature", id("Y")}}),
      feature("Y", "ALIAS_ONLINE", {{"feature", id("CUSTOMERS")}}),
      feature("LOOP1", "ALIAS", {{"feature", id("LOOP2")}}),
      feature("LOOP2", "ALIAS", {{"feature", id("LOOP1")}}),
      feature("I", "INPUT", {{"type", type_literal("BIGINT", "ORDERS")}}),
      feature("cast", "CAST",
              {{"expr", id("I")}, {"as_type", type_literal("BIGINT", "CUSTOMERS")}}),
      feature("cols", "INLINE_COLUMNS",
              {{"types", array({type_literal("INT", "X"), type_literal("INT", "2024"),
                                type_literal("INT", "I"), type_literal("INT", "X"),
                                type_literal("INT", "LOOP1"), type_literal("INT", "UNKNOWN")})}}),
  });
  // Each name is listed once, in the order of the types. The second X is dropped, and so is 2024,
  // which is no plausible feature name. UNKNOWN is kept although the set has no such feature.
  EXPECT_EQ(type_annotation_dependencies("cols", lf), (Names{"X", "I", "LOOP1", "UNKNOWN"}));
  // Two aliases are followed, from X to Y and from Y to the ENTITY feature.
  EXPECT_EQ(resolve_entity_marker_feature("X", lf)->name, "CUSTOMERS");
  // The aliases refer to each other, so the search stops before it would return to its start and
  // gives the last feature reached, which is no ENTITY. A result that is not null is therefore no
  // proof that a marker was found.
  EXPECT_EQ(resolve_entity_marker_feature("LOOP1", lf)->name, "LOOP2");
  EXPECT_EQ(resolve_entity_marker_feature("UNKNOWN", lf), nullptr);
  EXPECT_EQ(entity_marker_dependencies_for_load("cols", lf), (Names{"X", "UNKNOWN"}));
  // The lists of the features are joined in the order asked for. "nothing" is not in the set and
  // adds no name.
  EXPECT_EQ(entity_marker_dependencies({"cast", "cols", "nothing"}, lf),
            (Names{"CUSTOMERS", "X", "UNKNOWN"}));
  // Markers come after the rule's names and before the additional dependencies.
  FeatureDependencyList extra;
  extra.set("cast", {"CUSTOMERS", "X"});
  // The rule gives I, the declared type gives CUSTOMERS, and of the additional names only X is
  // new.
  EXPECT_EQ(direct(lf, "cast", true, &extra), (Names{"I", "CUSTOMERS", "X"}));
  // The markers make the full list differ: it is made even where equal lists are given once.
  const StructuralAndFullDependencies once =
      compute_structural_and_full_dependencies("cast", lf, nullptr, nullptr, true);
  EXPECT_FALSE(once.full_same);
  EXPECT_EQ(once.structural, Names{"I"});
  EXPECT_EQ(once.full, (Names{"I", "CUSTOMERS"}));
  // A function that declares a type, of a rule whose list ignores the flag or of the generic
  // rule: the full list is the structural one exactly when the declared types name no marker
  // to load. The markers come after the rule's names, before the additional dependencies the
  // finishing adds (the generic rule lists its own before them).
  LocalFeatures typed = features({
      feature("CUSTOMERS", "ENTITY"),
      feature("T", "INPUT"),
      feature("plain", "INPUT", {{"type", type_literal("BIGINT")}}),
      feature("marked", "INPUT", {{"type", type_literal("BIGINT", "ORDERS")}}),
      feature("to_entity", "INPUT", {{"type", type_literal("BIGINT", "CUSTOMERS")}}),
      feature("from_table", "EXTRACT_FROM_TABLE",
              {{"table", id("T")}, {"type", type_literal("INT", "CUSTOMERS")}}),
      feature("from_plain", "EXTRACT_FROM_TABLE",
              {{"table", id("T")}, {"type", type_literal("INT")}}),
      feature("cast_plain", "CAST", {{"expr", id("T")}, {"as_type", type_literal("INT")}}),
      feature("cast_marked", "CAST",
              {{"expr", id("T")}, {"as_type", type_literal("INT", "CUSTOMERS")}}),
  });
  // Gives the features with a table or an expression an additional name, so that the place of the
  // markers relative to it can be seen. from_table also lists T, which its rule already gives.
  FeatureDependencyList listed;
  listed.set("from_table", {"plain", "T"});
  listed.set("from_plain", {"plain"});
  listed.set("cast_plain", {"plain"});
  listed.set("cast_marked", {"plain"});
  struct TypedCase {
    const char* name;
    Names structural, all;
  };
  // ORDERS is not in the set and is still listed, as a marker to load. from_table puts CUSTOMERS
  // before plain, while cast_marked puts it after, since the generic rule has already added the
  // caller's names by then.
  const std::vector<TypedCase> typed_cases = {
      {"plain", {}, {}},
      {"marked", {}, {"ORDERS"}},
      {"to_entity", {}, {"CUSTOMERS"}},
      {"from_table", {"T", "plain"}, {"T", "CUSTOMERS", "plain"}},
      {"from_plain", {"T", "plain"}, {"T", "plain"}},
      {"cast_plain", {"T", "plain"}, {"T", "plain"}},
      {"cast_marked", {"T", "plain"}, {"T", "plain", "CUSTOMERS"}},
  };
  for (const TypedCase& c : typed_cases) {
    EXPECT_EQ(direct(typed, c.name, false, &listed), c.structural) << c.name;
    EXPECT_EQ(direct(typed, c.name, true, &listed), c.all) << c.name;
    const StructuralAndFullDependencies both =
        compute_structural_and_full_dependencies(c.name, typed, &listed, nullptr, true);
    EXPECT_EQ(both.structural, c.structural) << c.name;
    EXPECT_EQ(both.full_same, c.all == c.structural) << c.name;
    EXPECT_EQ(both.full_same ? both.structural : both.full, c.all) << c.name;
  }
  // A name that starts with a digit or an underscore is not taken for a feature name; digits and
  // underscores further on are accepted.
  EXPECT_FALSE(is_plausible_feature_name("3.5"));
  EXPECT_FALSE(is_plausible_feature_name("_x"));
  EXPECT_TRUE(is_plausible_feature_name("orders_v2"));
}

// Where the shortcut says the followed list is the structural one, the rules give both alike.
TEST_F(Dependencies, FollowedDependenciesAreStructural) {
  // Inline features have to be given as feature literals, so the set below is full of literals
  // that do not by themselves make the two lists differ.
  auto held = [](Feature f) { return lumora::datamodel::Expression::LiteralFeature(std::move(f)); };
  LocalFeatures lf = features({
      feature("CUSTOMERS", "ENTITY"),
      feature("T", "INPUT"),
      feature("other", "INPUT"),
      feature("own_source", "EXTRACT_FROM_TABLE",
              {{"table", id("T")}, {"type", type_literal("INT")}, {"source", feature_ref("own")}}),
      feature(
          "other_source", "EXTRACT_FROM_TABLE",
          {{"table", id("T")}, {"type", type_literal("INT")}, {"source", feature_ref("other")}}),
      feature("marked_source", "EXTRACT_FROM_TABLE",
              {{"table", id("T")},
               {"type", type_literal("INT", "CUSTOMERS")},
               {"source", feature_ref("other")}}),
      feature("generic", "ADD", {{"a", id("T")}, {"b", feature_ref("other")}}),
      // An aggregate follows literals only inside its inline features, whatever its own
      // `features` holds (the inline features are feature literals themselves).
      feature("plain_agg", "AGGREGATE",
              {{"group_by", array({id("T")})},
               {"features", array({held(feature("s", "ADD", {{"a", id("other")}}))})}}),
      feature("literal_agg", "AGGREGATE",
              {{"group_by", array({id("T")})},
               {"features", array({held(feature("s", "ADD", {{"a", id("other")}})),
                                   held(feature("t", "ADD", {{"a", feature_ref("T")}}))})}}),
      feature("nested_literal_agg", "AGGREGATE",
              {{"group_by", array({id("T")})},
               {"features", array({held(feature(
                                "u", "ADD", {{"a", array({id("other"), feature_ref("T")})}}))})}}),
  });
  struct Case {
    const char* name;
    bool structural;
  };
  // own_source and other_source hold a literal in source, a parameter that does not affect their
  // lists. marked_source differs only in its entity type, which adds a marker to the full list.
  // "absent" is not in the set: false also covers the case where nothing is known, so a caller
  // must then compute both lists.
  const std::vector<Case> cases = {
      {"own_source", true},     {"other_source", true},
      {"marked_source", false}, {"generic", false},
      {"absent", false},        {"plain_agg", true},
      {"literal_agg", false},   {"nested_literal_agg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(followed_dependencies_are_structural(c.name, lf), c.structural) << c.name;
    // Only a true answer makes a promise, so the lists are compared just for those cases.
    if (c.structural) {
      EXPECT_EQ(direct(lf, c.name, true), direct(lf, c.name, false)) << c.name;
    }
  }
  // For the features that exist and got false, the lists do differ. Without these checks a
  // shortcut that answered false too often would go unnoticed.
  EXPECT_NE(direct(lf, "marked_source", true), direct(lf, "marked_source", false));
  EXPECT_NE(direct(lf, "generic", true), direct(lf, "generic", false));
  EXPECT_NE(direct(lf, "literal_agg", true), direct(lf, "literal_agg", false));
  EXPECT_NE(direct(lf, "nested_literal_agg", true), direct(lf, "nested_literal_agg", false));
}

// Covers which names in the ON condition of a RELATED feature are outer keys, that is, come from
// outside the join. pred reads three names, and each of them stands for a different case.
TEST_F(Dependencies, RelatedOuterKeys) {
  LocalFeatures lf = features({
      feature("pid", "INPUT"),
      feature("inner", "INPUT"),
      feature("nested_key", "INPUT"),
      feature("bind_p", "BIND_VALUES", {{"nested", empty()}, {"features", array({id("pid")})}}),
      feature("bind_n", "BIND_VALUES",
              {{"nested", lumora::datamodel::Expression::LiteralBoolean(true)},
               {"features", array({id("nested_key")})}}),
      feature("metric", "ADD", {{"a", id("inner")}}),
      feature("pred", "ADD", {{"a", id("pid")}, {"b", id("inner")}, {"c", id("nested_key")}}),
      feature("rel", "RELATED",
              {{"base", empty()},
               {"on", id("pred")},
               {"add", id("metric")},
               {"binding_features", empty()}}),
      feature("stored", "RELATED",
              {{"base", empty()},
               {"on", id("pred")},
               {"add", id("metric")},
               {"on_outer_keys", array({id("k1"), id("k2"), id("k1")})}}),
      feature("no_on", "RELATED",
              {{"base", empty()},
               {"on", empty()},
               {"add", id("metric")},
               {"on_outer_keys", array({id("k1")})}}),
  });
  // Only pid is an outer key: its binder is not nested. nested_key has a binder marked as nested,
  // and inner has no binder and is read by the joined metric.
  EXPECT_EQ(related_on_outer_keys("rel", lf), Names{"pid"});
  // A stored on_outer_keys list is used as it stands apart from repeats, so the result is k1, k2
  // although pred reads neither of them.
  EXPECT_EQ(related_on_outer_keys("stored", lf), (Names{"k1", "k2"}));
  // Without an ON condition there are no outer keys, even if a list of them is stored.
  EXPECT_EQ(related_on_outer_keys("no_on", lf), Names{});
  // With an empty base, the outer key is the only structural edge. The next check adds the joined
  // metric and the condition itself once literals are followed.
  EXPECT_EQ(direct(lf, "rel", false), Names{"pid"});
  EXPECT_EQ(direct(lf, "rel", true), (Names{"pid", "metric", "pred"}));
}

TEST_F(Dependencies, StepReferences) {
  // Names come back in upper case, without the spaces inside the brackets and without repeats.
  // Empty brackets give no name. No word boundary is needed before "step", so laststep[z] gives Z.
  EXPECT_EQ(recurse_step_refs_from_raw_query("step[ parent_id ] STEP[child_id] step [parent_id] "
                                             "step[] step[  ] laststep[z]"),
            (Names{"PARENT_ID", "CHILD_ID", "Z"}));
}

TEST_F(Dependencies, RecurseSeedAndStepInputs) {
  // rec starts from the seed ROW and reaches the step table only through a literal edge;
  // the seed reaches seed_lit only through one. tl is an INPUT_TRANSFORM_L both reach.
  auto literal = [](FeatureNode n, const std::string& dep) {
    // Adds to the full dependencies only, so the edge is visible to a walk that follows literals
    // and hidden from the structural one.
    n.all_dependencies.emplace_back(dep, LiteralEdgeKind::VALUE_REFERENCE);
    return n;
  };
  const FeatureGraph graph = graph_of({
      node("seed_in", "INPUT"),
      node("seed_lit", "INPUT"),
      node("step_tbl", "INPUT"),
      node("other", "INPUT"),
      node("tl", "INPUT_TRANSFORM_L", {"seed_in"}),
      literal(node("seed", "ROW", {"seed_in", "tl"}), "seed_lit"),
      literal(node("rec", "RECURSE", {"seed"}), "step_tbl"),
      node("rec_no_from", "RECURSE", {"seed"}),
  });
  // Has to match the graph above: edges are taken from the graph, while parameters such as "from"
  // are read from these features. rec_no_from leaves out "from" on purpose.
  LocalFeatures lf = features(
      {feature("seed_in", "INPUT"), feature("seed_lit", "INPUT"), feature("step_tbl", "INPUT"),
       feature("other", "INPUT"), feature("seed", "ROW", {{"a", id("seed_in")}}),
       feature("rec", "RECURSE", {{"from", id("seed")}, {"raw_query", text("step[step_tbl]")}}),
       feature("rec_no_from", "RECURSE", {{"raw_query", empty()}})});
  // seed_in is reached by plain edges and seed_lit by a literal one, so the seed's inputs follow
  // both kinds. tl is not listed among them although the seed reads it.
  EXPECT_EQ(recurse_seed_row_inputs("rec", graph, lf), (NameSet{"seed_in", "seed_lit"}));
  // step_tbl drives the step because rec reaches it and the seed does not. seed_in and seed_lit
  // belong to the seed, and rec does not reach "other" at all. tl is the exception: it drives the
  // step although the seed reads it too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"seed_in", false}, {"seed_lit", false}, {"step_tbl", true}, {"other", false}, {"tl", true}};
  for (const auto& [input, drives] : cases) {
    EXPECT_EQ(input_drives_recurse_step(input, "rec", graph, lf), drives) << input;
  }
  // Only the structural reach of rec_no_from holds seed_in, so "from" is read and missing.
  EXPECT_FALSE(input_drives_recurse_step("step_tbl", "rec_no_from", graph, lf));
  EXPECT_ERROR_CODE(input_drives_recurse_step("seed_in", "rec_no_from", graph, lf),
                    "ApplicationException", "PARAM-NOT-FOUND");
}

// An ON condition that depends on its own join feature is refused with a code: the
// dependency walk would otherwise recurse through the join feature until the stack ends.
TEST_F(Dependencies, ExtendOnThatDependsOnItselfIsRefused) {
  // The condition is plain text, so its names are found only through this extractor. Without one,
  // "after" would not be recognised and the loop back to ext would never be met. Each test that
  // depends on it sets it for itself and does not count on test order.
  set_formula_identifier_extractor(formula_words);
  LocalFeatures lf = features({
      feature("B", "INPUT"),
      feature("pid", "INPUT"),
      feature("ext", "EXTEND",
              {{"base", id("B")}, {"on_condition", text("pid = after")}, {"on_fields", empty()}}),
      feature("after", "ADD", {{"a", id("ext")}}),
  });
  // Only a UserException is caught, so an error of another type fails the test, as does a call
  // that returns normally.
  try {
    direct(lf, "ext", false);
    FAIL() << "no error";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "JOIN-ON-SELF-REFERENCE");
  }
}

// Covers how names in the text of an EXTEND condition are sorted into keys from outside the join
// and names from inside it, and how entity types give the inner grains.
TEST_F(Dependencies, ExtendOnKeysRolesAndGrains) {
  set_formula_identifier_extractor(formula_words);
  Feature item = feature("item", "INPUT");
  lumora::datamodel::ScalarTypeOptions entity;
  entity.entity = "shop.items";
  // The type is set on the feature directly, before it is moved into the set, so that item carries
  // an entity for the grain check near the end.
  item.feature_type = lumora::datamodel::make_scalar("BIGINT", entity);
  LocalFeatures lf = features({
      feature("B", "INPUT"),
      feature("pid", "INPUT"),
      std::move(item),
      feature("bind_p", "BIND_VALUES", {{"nested", empty()}, {"features", array({id("pid")})}}),
      feature("bind_n", "BIND_VALUES",
              {{"nested", lumora::datamodel::Expression::LiteralBoolean(true)},
               {"features", array({id("item")})}}),
      feature("metric", "ADD", {{"a", id("item")}}),
      feature("ext", "EXTEND",
              {{"base", id("B")},
               {"on_condition", text("pid = item AND base.x = ''a''")},
               {"on_fields", array({text("SUM(metric)")})}}),
      feature("stored", "EXTEND",
              {{"base", id("B")},
               {"on_condition", text("pid = item")},
               {"on_fields", empty()},
               {"on_outer_keys", array({id("k"), id("k")})}}),
      feature("no_on", "EXTEND",
              {{"base", id("B")}, {"on_condition", empty()}, {"on_fields", empty()}}),
      feature("broken", "EXTEND",
              {{"base", id("B")}, {"on_condition", text("pid = !")}, {"on_fields", empty()}}),
  });
  // The extractor gives the words of "pid = item AND base.x = ''a''", and those that name no
  // feature, such as AND and base, are ignored. pid has an ordinary binder and is an outer key.
  // item has a nested binder and is read by metric, so it belongs to the inner side.
  EXPECT_EQ(extend_on_outer_keys("ext", lf), Names{"pid"});
  // As with RELATED, a stored list takes the place of the analysis, and the repeated k is given
  // once.
  EXPECT_EQ(extend_on_outer_keys("stored", lf), Names{"k"});
  EXPECT_EQ(extend_on_outer_keys("no_on", lf), Names{});
  // The "!" makes the extractor return no result. A condition that cannot be parsed gives no keys
  // and raises no error here.
  EXPECT_EQ(extend_on_outer_keys("broken", lf), Names{});
  // metric is an ADD and has no join condition, so the answer is empty and not an error.
  EXPECT_EQ(extend_on_outer_keys("metric", lf), Names{});
  // The outer key becomes a structural edge after the base, while the inner name item does not.
  EXPECT_EQ(direct(lf, "ext", false), (Names{"B", "pid"}));
  // The condition mixes pid from outside with item from inside, so both roles appear in the set
  // for the condition as well as in the set for all references.
  const auto [on_roles, all_roles] = extend_on_reference_roles("ext", lf);
  EXPECT_EQ(on_roles, (std::set<std::string>{"inner", "outer"}));
  EXPECT_EQ(all_roles, (std::set<std::string>{"inner", "outer"}));
  // The grain is the part of item's entity before the dot: "shop.items" gives "shop". pid is an
  // outer name and adds nothing.
  EXPECT_EQ(extend_on_inner_grains("ext", lf), std::set<std::string>{"shop"});
  // Removes the extractor, which shows that without one the same feature has no outer keys, and
  // also keeps it from staying set for tests that run later.
  set_formula_identifier_extractor(nullptr);
  EXPECT_EQ(extend_on_outer_keys("ext", lf), Names{});
}
