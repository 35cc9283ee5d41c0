// The feature set: lookups hand back the stored objects, union and update, clone
// independence, the copy that shares its features, freezing, unnamed loads, and the hand-off
// to the closure, layering, inference and rewrite layers through the hooks.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;

Feature make(std::string name, std::string function = "INPUT", Params params = {}) {
  return create_feature_or_raise(
      {.name = std::move(name), .function = std::move(function), .params = std::move(params)});
}

LocalFeatures abc() {
  LocalFeatures lf;
  lf.set("a", make("a"));
  lf.set("b", make("b", "ADD", {{"x", Expression::Identifier("a")}}));
  lf.set("c", make("c", "MUL", {{"x", Expression::Identifier("b")}}));
  return lf;
}

std::vector<FeatureName> names_of(const std::vector<LocalFeatures::Entry>& entries) {
  std::vector<FeatureName> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

// Installs hooks for one test and removes them afterwards.
class HookScope {
 public:
  HookScope() : saved_(std::move(local_features_hooks())) { local_features_hooks() = {}; }
  ~HookScope() { local_features_hooks() = std::move(saved_); }

 private:
  LocalFeaturesHooks saved_;
};

// A closure hook that counts its computations and answers the seeds alone.
void count_closure_computations(int& computed) {
  local_features_hooks().compute_closure = [&computed](const LocalFeatures&,
                                                       const std::vector<FeatureName>& seeds) {
    ++computed;
    ClosureTiers t;
    t.seeds.insert(seeds.begin(), seeds.end());
    return t;
  };
}

TEST(LocalFeatures, LookupsHandBackTheStoredFeature) {
  LocalFeatures lf = abc();
  EXPECT_TRUE(lf.contains("b"));
  EXPECT_FALSE(lf.contains("B"));
  EXPECT_EQ(lf.get("zz"), nullptr);
  Feature fallback = make("fb");
  EXPECT_EQ(lf.get("zz", &fallback), &fallback);
  lf["b"].meta.mut().as_dict().set(Value("k"), 1);
  EXPECT_TRUE(lf.get("b")->meta.as_dict().contains(Value("k")));
  EXPECT_ERROR_CODE(lf.at("zz"), "KeyError", "");
  // Storing under a held name replaces in place; the order stays.
  lf.set("a", make("a", "VALUE"));
  EXPECT_EQ(lf.keys(), (std::vector<FeatureName>{"a", "b", "c"}));
  EXPECT_EQ(lf["a"].function, "VALUE");
  EXPECT_EQ(lf.pop("b")->name, "b");
  EXPECT_EQ(lf.pop("b"), nullptr);
  EXPECT_EQ(lf.keys(), (std::vector<FeatureName>{"a", "c"}));
  EXPECT_EQ(lf._resolve_feature_dict_key("`c`"), "c");
  EXPECT_EQ(lf._resolve_feature_dict_key("q"), std::nullopt);
  EXPECT_FALSE(static_cast<bool>(LocalFeatures()));
}

// A name stored with a quoted part is found by its unquoted text after the set has grown and
// after a name before it left its place: the quoted names are looked for once and kept.
TEST(LocalFeatures, QuotedNamesAreFoundAsTheSetChanges) {
  LocalFeatures lf;
  lf.set("a", make("a"));
  lf.set("\"b\"", make("b"));
  EXPECT_EQ(lf._resolve_feature_dict_key("b"), "\"b\"");
  EXPECT_EQ(lf._resolve_feature_dict_key("c"), std::nullopt);
  lf.set("`c`", make("c"));
  EXPECT_EQ(lf._resolve_feature_dict_key("c"), "`c`");
  lf.pop("a");
  lf.pop("\"b\"");
  EXPECT_EQ(lf._resolve_feature_dict_key("b"), std::nullopt);
  EXPECT_EQ(lf._resolve_feature_dict_key("c"), "`c`");
  LocalFeatures copy = lf.clone_sharing_features();
  copy.set("d", make("d"));
  EXPECT_EQ(copy._resolve_feature_dict_key("c"), "`c`");
}

TEST(LocalFeatures, ManyFeaturesKeepInsertionOrderAndLookups) {
  LocalFeatures lf;
  std::vector<FeatureName> expected;
  for (int i = 99; i >= 0; --i) {
    std::string name = "f";
    name += std::to_string(i);
    lf.set(name, make(name));
    expected.push_back(name);
  }
  EXPECT_EQ(lf.keys(), expected);
  EXPECT_EQ(lf.get("f50")->name, "f50");
  lf.pop("f50");
  EXPECT_EQ(lf.get("f50"), nullptr);
  EXPECT_EQ(lf.get("f49")->name, "f49");
  EXPECT_EQ(lf.size(), 99u);
}

TEST(LocalFeatures, UnionAndUpdateLetTheRightSideWin) {
  LocalFeatures left = abc();
  left.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::SQLGLOT);
  LocalFeatures right;
  right.set("b", make("b", "SUB"));
  right.set("d", make("d"));
  LocalFeatures both = left | right;
  EXPECT_EQ(both.keys(), (std::vector<FeatureName>{"a", "b", "c", "d"}));
  EXPECT_EQ(both["b"].function, "SUB");
  EXPECT_EQ(both.get_language(), shared::LanguageEnum::DUCKDB);
  EXPECT_TRUE(both.is_sqlglot_emitter());
  EXPECT_EQ(left["b"].function, "ADD");  // the operands are unchanged
  left.update(right);
  EXPECT_EQ(left["b"].function, "SUB");
  EXPECT_EQ(left.get("d"), right.get("d"));  // update stores the same objects
}

TEST(LocalFeatures, CloneIsAnIndependentDeepCopy) {
  LocalFeatures lf = abc();
  lf["a"].meta.mut().as_dict().set(Value("position_info"), Value::list({1, 1, 1, 2}));
  lf.set_const_values(Value::dict({{"k", Value::list({1})}}));
  lf.set_final_nodes({"c"});
  lf.set_closure({.seeds = {"c"}, .direct_deps = {"a", "b"}});
  lf.freeze();

  LocalFeatures copy = lf.clone();
  EXPECT_FALSE(copy.is_frozen());
  EXPECT_NE(copy.get("a"), lf.get("a"));
  EXPECT_TRUE(*copy.get("a") == *lf.get("a"));
  copy["a"].meta.mut().as_dict().set(Value("position_info"), Value());
  copy["a"].function = "VALUE";
  copy.get_const_values().as_dict().find("k")->as_list().append(2);
  copy.set("z", make("z"));
  copy.set_final_nodes({"z"});
  EXPECT_EQ(lf["a"].meta.as_dict().find("position_info")->repr(), "[1, 1, 1, 2]");
  EXPECT_EQ(lf["a"].function, "INPUT");
  EXPECT_EQ(lf.get_const_values().repr(), "{'k': [1]}");
  EXPECT_FALSE(lf.contains("z"));
  EXPECT_EQ(lf.final_nodes(), (std::vector<FeatureName>{"c"}));
  EXPECT_EQ(copy.get_closure()->seeds, lf.get_closure()->seeds);

  // One feature stored under two names (of the set, or of the set and the formatting map)
  // stays one object in the copy, whether or not anything else holds it; a feature stored
  // once is a copy of its own. A large set looks its copied names up through its table.
  for (const bool held_outside : {true, false}) {
    for (const bool in_format_map : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "held outside " << held_outside << ", in format map " << in_format_map);
      LocalFeatures aliased;
      for (int i = 0; i < 40; ++i) aliased.set("f" + std::to_string(i), make("f"));
      FeaturePtr shared_feature = std::make_shared<Feature>(make("s"));
      const Feature* original = shared_feature.get();
      aliased.set("s", shared_feature);
      if (in_format_map) {
        aliased.format_preserved_with().set("alias", shared_feature);
      } else {
        aliased.set("alias", shared_feature);
      }
      if (!held_outside) shared_feature.reset();
      LocalFeatures aliased_copy = aliased.clone();
      const Feature* alias = in_format_map
                                 ? aliased_copy.format_preserved_with().find("alias")->get()
                                 : aliased_copy.get("alias");
      EXPECT_EQ(aliased_copy.get("s"), alias);
      EXPECT_NE(aliased_copy.get("s"), original);
      for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_NE(aliased_copy.get(name), nullptr);
        EXPECT_NE(aliased_copy.get(name), aliased.get(name));
        EXPECT_EQ(aliased_copy.features().index_of(name), aliased.features().index_of(name));
      }
    }
  }
}

// A copy's features are made in blocks that the copy's handles share, so that every handle
// into a block counts as holding the others: a copy of the copy still keeps a feature stored
// under two names as one object and every other feature apart, and a handle to one copied
// feature keeps it whole after both sets are gone.
TEST(LocalFeatures, CopiesOfCopiesKeepTheirFeaturesApartAndAlive) {
  LocalFeatures lf;
  for (int i = 0; i < 70; ++i) lf.set("f" + std::to_string(i), make("f" + std::to_string(i)));
  lf.set("alias", lf.get_ptr("f3"));
  LocalFeatures first = lf.clone();
  LocalFeatures second = first.clone();
  for (const LocalFeatures* copy : {&first, &second}) {
    EXPECT_EQ(copy->get("alias"), copy->get("f3"));
    std::set<const Feature*> seen;
    for (int i = 0; i < 70; ++i)
      EXPECT_TRUE(seen.insert(copy->get("f" + std::to_string(i))).second);
  }
  for (int i = 0; i < 70; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_NE(second.get(name), first.get(name)) << name;
    EXPECT_NE(first.get(name), lf.get(name)) << name;
  }
  second["f41"].function = "VALUE";
  second["alias"].function = "ADD";
  EXPECT_EQ(first["f41"].function, "INPUT");
  EXPECT_EQ(first["f3"].function, "INPUT");
  EXPECT_EQ(second["f3"].function, "ADD");
  FeaturePtr kept = second.get_ptr("f40");
  first = LocalFeatures();
  second = LocalFeatures();
  EXPECT_EQ(kept->name, "f40");
  EXPECT_EQ(kept->function, "INPUT");
  EXPECT_EQ(lf["f40"].name, "f40");
}

// The sharing copy holds the same feature objects, but its map, settings and constants are
// its own: what one set stores, removes or sets does not reach the other.
TEST(LocalFeatures, ACopySharingFeaturesKeepsItsOwnMapAndSettings) {
  LocalFeatures lf = abc();
  lf.set_const_values(Value::dict({{"k", Value::list({1})}}));
  lf.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::SQLGLOT);
  lf.set_final_nodes({"c"});
  lf.set_closure({.seeds = {"c"}, .direct_deps = {"a", "b"}});
  lf.freeze();

  LocalFeatures copy = lf.clone_sharing_features();
  EXPECT_FALSE(copy.is_frozen());
  EXPECT_EQ(copy.keys(), lf.keys());
  for (const FeatureName& name : lf.keys()) EXPECT_EQ(copy.get(name), lf.get(name)) << name;
  EXPECT_EQ(copy.get_language(), shared::LanguageEnum::DUCKDB);
  EXPECT_TRUE(copy.is_sqlglot_emitter());
  EXPECT_EQ(copy.final_nodes(), lf.final_nodes());
  EXPECT_EQ(copy.get_closure()->direct_deps, lf.get_closure()->direct_deps);
  copy.get_const_values().as_dict().find("k")->as_list().append(2);
  copy.set("z", make("z"));
  copy.pop("a");
  copy.set_final_nodes({"z"});
  EXPECT_EQ(lf.get_const_values().repr(), "{'k': [1]}");
  EXPECT_EQ(lf.keys(), (std::vector<FeatureName>{"a", "b", "c"}));
  EXPECT_EQ(lf.final_nodes(), (std::vector<FeatureName>{"c"}));
}

TEST(LocalFeatures, FrozenSetsRefuseChanges) {
  LocalFeatures lf = abc();
  lf.freeze();
  EXPECT_ERROR_CODE(lf.set("d", make("d")), "ApplicationException", "LOCAL-FEATURES-FROZEN");
  EXPECT_ERROR_CODE(lf.pop("a"), "ApplicationException", "LOCAL-FEATURES-FROZEN");
  EXPECT_ERROR_CODE(lf.set_final_nodes({}), "ApplicationException", "LOCAL-FEATURES-FROZEN");
  EXPECT_ERROR_CODE(lf.refresh(), "ApplicationException", "LOCAL-FEATURES-FROZEN");
  EXPECT_EQ(lf.size(), 3u);
}

TEST(LocalFeatures, UnnamedFeaturesBecomeReachableUnderTheirNames) {
  Feature inner = make("UNNAMED_2", "ABS", {{"x", Expression::Identifier("a")}});
  Feature middle = make("UNNAMED_1", "NEG", {{"x", Expression::Identifier("UNNAMED_2")}});
  middle.unnamed_dependencies.set("UNNAMED_2", std::make_shared<Feature>(inner));
  LocalFeatures lf = abc();
  const auto stored = std::make_shared<Feature>(middle);
  lf["c"].unnamed_dependencies.set("UNNAMED_1", stored);
  lf.load_unnamed_features("test");
  EXPECT_EQ(lf.keys(), (std::vector<FeatureName>{"a", "b", "c", "UNNAMED_1", "UNNAMED_2"}));
  EXPECT_EQ(lf["UNNAMED_2"].function, "ABS");
  // The loaded definitions are the set's from now on: the features that brought them carry
  // them no more, and a later load leaves what the set made of them.
  EXPECT_TRUE(lf["c"].unnamed_dependencies.empty());
  EXPECT_TRUE(lf["UNNAMED_1"].unnamed_dependencies.empty());
  lf["UNNAMED_1"].function = "CHANGED";
  lf.load_unnamed_features("test");
  EXPECT_EQ(lf["UNNAMED_1"].function, "CHANGED");
  EXPECT_EQ(lf.keys(), (std::vector<FeatureName>{"a", "b", "c", "UNNAMED_1", "UNNAMED_2"}));
  // They were copied: the definition the feature was made with stays as it was.
  EXPECT_EQ(stored->function, "NEG");
  EXPECT_EQ(stored->unnamed_dependencies.size(), 1u);
  EXPECT_EQ(lf.available_features_named(), (std::vector<FeatureName>{"a", "b", "c"}));
}

TEST(LocalFeatures, ClosureIterationAndOffClosureNames) {
  LocalFeatures lf = abc();
  lf.set("d", make("d"));
  EXPECT_EQ(names_of(lf.iter_full_closure()), (std::vector<FeatureName>{"a", "b", "c", "d"}));
  lf.set_closure({.seeds = {"c"}, .direct_deps = {"b"}, .indirect_deps = {"a"}, .unused = {"d"}});
  EXPECT_EQ(names_of(lf.iter_structural_closure()), (std::vector<FeatureName>{"b", "c"}));
  EXPECT_EQ(names_of(lf.iter_full_closure()), (std::vector<FeatureName>{"a", "b", "c"}));
  EXPECT_TRUE(lf.is_off_closure("d"));
  EXPECT_FALSE(lf.is_off_closure("a"));
  lf.set_nodes_off_closure({"a"});
  EXPECT_TRUE(lf.is_off_closure("a"));
  // A walk may store features without disturbing the list it walks.
  for (const auto& [name, feature] : lf.iter_full_closure()) lf.set(name + "_copy", *feature);
  EXPECT_EQ(lf.size(), 7u);
}

// The listings read each feature's tiers by position once the closure was listed: a
// change of the stored names (the same count at other places among them) or a new
// closure must be seen by the next listing, on the set and on a copy changed apart.
TEST(LocalFeatures, ClosureListingsFollowChangesAfterAListing) {
  LocalFeatures lf = abc();
  lf.set_closure({.seeds = {"c"}, .direct_deps = {"b"}, .indirect_deps = {"a"}});
  ASSERT_EQ(names_of(lf.iter_structural_closure()), (std::vector<FeatureName>{"b", "c"}));
  const LocalFeatures copy = lf.clone();

  // "a" moves to the end: the count is the same, the positions are not.
  FeaturePtr a = lf.pop("a");
  lf.set("a", a);
  EXPECT_EQ(names_of(lf.iter_structural_closure()), (std::vector<FeatureName>{"b", "c"}));
  // "b" is replaced by a name off the closure: the count is again the same.
  lf.pop("b");
  lf.set("x", make("x"));
  EXPECT_EQ(names_of(lf.iter_full_closure()), (std::vector<FeatureName>{"c", "a"}));
  LocalFeatures other;
  other.set("b", make("b"));
  lf.update(other);
  EXPECT_EQ(names_of(lf.iter_full_closure()), (std::vector<FeatureName>{"c", "a", "b"}));
  // A listing taken again over an unchanged set is the same; a feature stored anew under
  // a listed name is seen by the next one, and the listing walked before keeps the old.
  const ClosureListing before = lf.iter_full_closure();
  EXPECT_EQ(&lf.iter_full_closure().entries(), &before.entries());
  lf.set("c", make("c"));
  EXPECT_EQ(lf.iter_full_closure()[0].second.get(), lf.get("c"));
  EXPECT_NE(before[0].second.get(), lf.get("c"));
  lf.set_closure({.seeds = {"x"}});
  EXPECT_EQ(names_of(lf.iter_full_closure()), (std::vector<FeatureName>{"x"}));
  // The copy taken before keeps its own names and closure.
  EXPECT_EQ(names_of(copy.iter_structural_closure()), (std::vector<FeatureName>{"b", "c"}));
  EXPECT_EQ(names_of(copy.iter_full_closure()), (std::vector<FeatureName>{"a", "b", "c"}));
}

// Tiers may come with each place's tier, found for a set at one revision: the set takes
// them for that revision only. Places found for the set before a name moved (the same
// count, other places) or for another set holding the names at other places are ignored,
// and the tiers are found by name.
TEST(LocalFeatures, ClosureListingsTakeGivenPlacesOnlyForTheSetAsItWas) {
  const auto tiers_with_places = [](const LocalFeatures& lf) {
    ClosureTiers t{.seeds = {"c"}, .direct_deps = {"b"}, .indirect_deps = {"a"}};
    for (const auto& [name, feature] : lf.iter_all())
      t.tier_at.push_back(name == "c"   ? ClosureTiers::SEED
                          : name == "b" ? ClosureTiers::DIRECT
                                        : ClosureTiers::INDIRECT);
    t.tier_at_revision = lf.features_revision();
    return t;
  };
  struct Case {
    const char* label;
    bool move_a;     // "a" is popped and stored again after the places were found
    bool other_set;  // the places are those of another set, which holds "a" last
  };
  const Case cases[] = {
      {"as it was", false, false},
      {"a name moved since", true, false},
      {"another set", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalFeatures lf = abc();
    LocalFeatures other = abc();
    other.set("a", other.pop("a"));
    ClosureTiers t = tiers_with_places(c.other_set ? other : lf);
    if (c.move_a) lf.set("a", lf.pop("a"));
    lf.set_closure(std::move(t));
    EXPECT_EQ(names_of(lf.iter_structural_closure()), (std::vector<FeatureName>{"b", "c"}));
    EXPECT_EQ(lf.iter_full_closure().size(), 3u);
  }
}

// The revisions the caches key on tell every state of every set apart, whichever thread made
// it: sets changed on two threads at once, each through more revisions than a thread takes
// from the process at a time, never meet one of the other's (nor 0, which means none).
TEST(LocalFeatures, RevisionsOfSetsOnTwoThreadsNeverMeet) {
  constexpr int kChanges = 5000;
  const auto revisions = [] {
    std::vector<std::uint64_t> seen;
    LocalFeatures lf;
    seen.push_back(lf.features_revision());
    for (int i = 0; i < kChanges; ++i) {
      lf.set("a", make("a"));
      seen.push_back(lf.features_revision());
    }
    return seen;
  };
  std::vector<std::uint64_t> first;
  std::vector<std::uint64_t> second;
  std::thread other([&] { second = revisions(); });
  first = revisions();
  other.join();
  std::set<std::uint64_t> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), first.size() + second.size());
  EXPECT_EQ(all.count(0), 0u);
}

TEST(ClosureTiers, TiersAnswerForEveryTierHoldingAName) {
  // "b" is in two tiers (a hand-made record): each test answers for every tier holding it.
  const ClosureTiers plain{
      .seeds = {"c"}, .direct_deps = {"b"}, .indirect_deps = {"a", "b"}, .unused = {"d"}};
  const ClosureTiers copied = plain;
  EXPECT_TRUE(plain == copied);
  struct Case {
    const char* name;
    bool structural, full, unused;
  };
  for (const Case& c : {Case{"c", true, true, false}, Case{"b", true, true, false},
                        Case{"a", false, true, false}, Case{"d", false, false, true},
                        Case{"absent", false, false, false}, Case{"", false, false, false}}) {
    for (const ClosureTiers* tiers : std::initializer_list<const ClosureTiers*>{&plain, &copied}) {
      SCOPED_TRACE(std::string(c.name) + (tiers == &plain ? " plain" : " copied"));
      EXPECT_EQ(tiers->in_structural_closure(c.name), c.structural);
      EXPECT_EQ(tiers->in_full_closure(c.name), c.full);
      EXPECT_EQ(tiers->is_unused(c.name), c.unused);
    }
  }
}

TEST(LocalFeatures, HooksReceiveTheClosureLayeringAndInferenceWork) {
  HookScope scope;
  std::vector<std::string> calls;
  LocalFeaturesHooks& hooks = local_features_hooks();
  hooks.compute_closure = [&](const LocalFeatures& lf, const std::vector<FeatureName>& seeds) {
    calls.push_back("closure:" + std::to_string(seeds.size()) + ":" + std::to_string(lf.size()));
    ClosureTiers t;
    t.seeds.insert(seeds.begin(), seeds.end());
    for (const auto& [name, f] : lf.iter_all())
      if (!t.seeds.contains(name)) t.direct_deps.insert(name);
    return t;
  };
  hooks.refresh_derived = [&](LocalFeatures&) { calls.push_back("refresh"); };
  hooks.compute_layers = [&](LocalFeatures& lf) {
    ComputeFeaturesPerLayerOutput out;
    out.explicit_nodes = lf.final_nodes();
    out.features_per_layer_with_report[0] = {"a"};
    return out;
  };
  hooks.infer_attributes = [&](LocalFeatures& lf, const std::vector<FeatureName>& names,
                               bool follow) {
    for (const FeatureName& n : names) lf[n].feature_type = make_scalar("BIGINT");
    calls.push_back(follow ? "infer:follow" : "infer");
  };
  hooks.operations["validate_bind_target_features"] = [&](LocalFeatures&, bool strict) {
    calls.push_back(strict ? "validate:strict" : "validate");
  };
  hooks.base_steps.emplace_back("expand", [&](LocalFeatures& lf, shared::LanguageEnum language) {
    calls.push_back(std::string("expand:") + std::string(shared::enum_name(language)) +
                    (lf.contains("UNNAMED_1") ? ":unnamed-loaded" : ""));
  });

  LocalFeatures lf = abc();
  lf["c"].unnamed_dependencies.set("UNNAMED_1", std::make_shared<Feature>(make("UNNAMED_1")));
  lf.set_final_nodes({"c"});
  lf.recompute_closure();
  EXPECT_EQ(lf.get_closure()->seeds, (SortedNames{"c"}));
  lf.infer_attributes({"a"}, true);
  EXPECT_TRUE(lf["a"].feature_type->is_bigint());
  lf.run_rewrite("rewrite_related", [&](LocalFeatures& features) {
    features.set("r", make("r"));
    calls.push_back("rewrite_related");
  });
  lf.run_operation("validate_bind_target_features", true);
  // An operation nothing filled is refused by name, never skipped.
  try {
    lf.run_operation("validate_bind_keyset_params_are_constant");
    ADD_FAILURE() << "an unfilled operation ran";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "PIPELINE-STEP-NOT-SET");
    EXPECT_NE(std::string(e.what()).find("validate_bind_keyset_params_are_constant"),
              std::string::npos)
        << e.what();
  }
  // A frozen set refuses a rewrite before it runs.
  {
    LocalFeatures frozen = abc();
    frozen.freeze();
    bool ran = false;
    EXPECT_ANY_THROW(frozen.run_rewrite("rewrite_related", [&](LocalFeatures&) { ran = true; }));
    EXPECT_FALSE(ran);
  }
  calls.push_back("--");
  lf.compute_local_features_base(shared::LanguageEnum::TRINO);
  EXPECT_EQ(lf.get_language(), shared::LanguageEnum::TRINO);
  ComputeFeaturesPerLayerOutput layers = lf.prepare_query();
  EXPECT_EQ(layers.explicit_nodes, (std::vector<FeatureName>{"c"}));
  // After the step's closure, the set does not change: the last refresh and the final
  // recomputation keep that closure instead of calling the hook again.
  EXPECT_EQ(calls, (std::vector<std::string>{"closure:1:3", "infer:follow", "rewrite_related",
                                             "validate:strict", "--", "expand:TRINO:unnamed-loaded",
                                             "refresh", "closure:1:5", "refresh"}));

  // Refresh is suppressed while a guard lives.
  calls.clear();
  {
    LocalFeatures::RefreshSuppression guard(lf);
    EXPECT_TRUE(lf._is_refresh_suppressed());
    lf.refresh();
  }
  EXPECT_TRUE(calls.empty());
  lf.refresh();
  EXPECT_EQ(calls.front(), "refresh");
}

// The closure depends on the seeds the set holds, not on their order: a recomputation from
// the closure's own (sorted) seeds, one of them absent from the set, keeps the closure,
// while a changed feature still makes a new one.
TEST(LocalFeatures, ClosureKeptForTheSameHeldSeedsInAnotherOrder) {
  HookScope scope;
  int computed = 0;
  count_closure_computations(computed);
  LocalFeatures lf = abc();
  lf.set_final_nodes({"c", "a", "GONE", "c"});
  lf.recompute_closure();
  ASSERT_EQ(computed, 1);
  lf.recompute_closure();  // from the seeds {"GONE", "a", "c"}
  lf.refresh();
  EXPECT_EQ(computed, 1);
  lf["b"].function = "SUB";
  lf.recompute_closure();
  EXPECT_EQ(computed, 2);
}

// A record of the closure's inputs left by a refresh is made later only for the set as the
// closure found it: kept, it answers the next recomputation over unchanged inputs (the
// closure object stays) and still sees an edit made in place after it; left unkept, or
// offered after a change, it answers nothing (a new closure is stored).
TEST(LocalFeatures, DeferredClosureRecordAnswersOnlyForTheSetAsComputed) {
  HookScope scope;
  int computed = 0;
  count_closure_computations(computed);
  struct Case {
    const char* name;
    bool keep;
    std::function<void(LocalFeatures&)> before_keep, after_keep;
    bool answered;
  };
  const auto nothing = [](LocalFeatures&) {};
  const Case cases[] = {
      {"kept", true, nothing, nothing, true},
      {"not kept", false, nothing, nothing, false},
      {"stored before keeping", true, [](LocalFeatures& lf) { lf.set("d", make("d")); }, nothing,
       false},
      {"edited in place after keeping", true, nothing,
       [](LocalFeatures& lf) { lf["b"].function = "SUB"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFeatures lf = abc();
    lf.set_final_nodes({"c"});
    LocalFeatures::DeferredClosureRecord deferred;
    lf.refresh_with_closure(deferred);
    // A recomputation stores a new closure while the one it replaces is still held.
    const ClosureTiers* first = lf.get_closure();
    ASSERT_NE(first, nullptr);
    c.before_keep(lf);
    if (c.keep) lf.keep_closure_record(std::move(deferred));
    c.after_keep(lf);
    lf.refresh();
    EXPECT_EQ(lf.get_closure() == first, c.answered);
  }
}

// A recomputation walks from the closure's seeds that the set holds, whether the tiers by
// position are current (they are made by listing the closure) or not: a seed the set never
// held, one removed, and one stored after the listing are each found as they are.
TEST(LocalFeatures, ClosureRecomputedFromTheSeedsTheSetHolds) {
  HookScope scope;
  std::vector<FeatureName> given;
  local_features_hooks().compute_closure = [&given](const LocalFeatures&,
                                                    const std::vector<FeatureName>& seeds) {
    given = seeds;
    ClosureTiers t;
    t.seeds.insert(seeds.begin(), seeds.end());
    return t;
  };
  struct Case {
    const char* name;
    SortedNames seeds;
    bool listed;
    std::function<void(LocalFeatures&)> edit;
    std::vector<FeatureName> walked_from;
  };
  const auto retype_b = [](LocalFeatures& lf) { lf["b"].function = "SUB"; };
  const Case cases[] = {
      {"all held, listed", {"a", "c"}, true, retype_b, {"a", "c"}},
      {"all held, not listed", {"a", "c"}, false, retype_b, {"a", "c"}},
      {"one never held", {"GONE", "a", "c"}, true, retype_b, {"a", "c"}},
      {"one removed", {"a", "c"}, true, [](LocalFeatures& lf) { lf.pop("c"); }, {"a"}},
      {"one stored after the listing",
       {"a", "d"},
       true,
       [](LocalFeatures& lf) { lf.set("d", make("d")); },
       {"a", "d"}},
      {"one removed and stored again",
       {"a", "c"},
       true,
       [](LocalFeatures& lf) {
         lf.pop("c");
         lf.set("c", make("c"));
       },
       {"a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFeatures lf = abc();
    ClosureTiers tiers;
    tiers.seeds = c.seeds;
    lf.set_closure(std::move(tiers));
    if (c.listed) {
      EXPECT_GT(lf.iter_full_closure().size(), 0u);
    }
    c.edit(lf);
    given.clear();
    lf.recompute_closure();
    EXPECT_EQ(given, c.walked_from);
  }
}

// A parameter replaced by one that names the same features keeps the closure, even when an
// identifier gains a type of its own (inference types table parameters so); one that names
// other features, or a literal of another type (a feature-typed literal names a feature),
// recomputes it.
TEST(LocalFeatures, ClosureKeptWhenAParameterOnlyGainsAnIdentifierType) {
  HookScope scope;
  int computed = 0;
  count_closure_computations(computed);
  const TypePtr table = make_scalar("TABLE");
  struct Case {
    const char* name;
    ExprPtr before, after;
    bool recomputed;
  };
  const Case cases[] = {
      {"identifier typed", Expression::Identifier("a"), Expression::Identifier("a", table), false},
      {"inner identifier typed", ArrayExpr({Expression::Identifier("a")}),
       ArrayExpr({Expression::Identifier("a", table)}), false},
      {"identifier renamed", Expression::Identifier("a"), Expression::Identifier("c"), true},
      {"inner identifier renamed", ArrayExpr({Expression::Identifier("a")}),
       ArrayExpr({Expression::Identifier("c", table)}), true},
      {"array typed", ArrayExpr({Expression::Identifier("a")}),
       ArrayExpr({Expression::Identifier("a")}, table), true},
      {"literal retyped", Expression::LiteralVarchar("a"),
       LiteralExpr(make_scalar("FEATURE"), Value("a")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    computed = 0;
    LocalFeatures lf = abc();
    lf["b"].params.set("x", c.before);
    lf.set_final_nodes({"c"});
    lf.recompute_closure();
    lf["b"].params.set("x", c.after);
    lf.refresh();
    EXPECT_EQ(computed, c.recomputed ? 2 : 1);
  }
}

// A function or parameter name edited in place recomputes the closure exactly when its
// text changed, for names of every length the memo reads in its own way (below 4 bytes, 4 to
// 7, 8 to 15, 16 to 24, longer), whichever byte differs.
TEST(LocalFeatures, ClosureRecomputedWhenANameIsEditedInPlace) {
  HookScope scope;
  int computed = 0;
  count_closure_computations(computed);
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"A", "B"},
      {"AB", "AC"},
      {"ABC", "ABC"},
      {"ADD", "ADE"},
      {"ADD", "AXD"},
      {"ADD", "ADDS"},
      {"ADDS", "AXDS"},
      {"SEVEN_B", "SEVEN_C"},
      {"SEVEN_B", "SEVXN_B"},
      {"TEN_BYTE_A", "TEN_BXTE_A"},
      {"FIFTEEN_BYTES_A", "FIFTEEN_BYTES_B"},
      {"SIXTEEN_BYTES_AB", "SIXTEEN_BYTES_AB"},
      {"SIXTEEN_BYTES_AB", "SIXTEEN_BYTES_AC"},
      {"TWENTY_BYTE_NAME_AB", "TWENTY_BYTE_NAME_AC"},
      {"TWENTY_BYTE_NAME_AB", "TWENTY_BYTE_NXME_AB"},
      {"TWENTY_FOUR_BYTE_NAME_AB", "TWENTY_FOUR_BYTE_NAME_AB"},
      {"TWENTY_FOUR_BYTE_NAME_AB", "TWENTY_FOUR_BYTE_NAME_XB"},
      {"A_NAME_OF_TWENTY_NINE_BYTES_A", "A_NAME_OF_TWENTY_NINE_BYTES_A"},
      {"A_NAME_OF_TWENTY_NINE_BYTES_A", "A_NAME_OF_TWENTY_NINE_BYTES_B"},
  };
  for (const Case& c : cases) {
    const bool changed = std::string_view(c.before) != c.after;
    {
      SCOPED_TRACE(std::string("function ") + c.before + " -> " + c.after);
      computed = 0;
      LocalFeatures lf = abc();
      lf["b"].function = c.before;
      lf.set_final_nodes({"c"});
      lf.recompute_closure();
      lf["b"].function = c.after;
      lf.refresh();
      EXPECT_EQ(computed, changed ? 2 : 1);
    }
    {
      SCOPED_TRACE(std::string("parameter ") + c.before + " -> " + c.after);
      computed = 0;
      LocalFeatures lf = abc();
      const ExprPtr x = lf["b"].param("x");
      lf["b"].params.clear();
      lf["b"].params.set(c.before, x);
      lf.set_final_nodes({"c"});
      lf.recompute_closure();
      lf["b"].params.clear();
      lf["b"].params.set(c.after, x);
      lf.refresh();
      EXPECT_EQ(computed, changed ? 2 : 1);
    }
  }
}

TEST(LocalFeatures, ABaseWhoseClosureFollowsComputesNoneButKeepsOneItHoldsUpToDate) {
  HookScope scope;
  int computed = 0;
  local_features_hooks().compute_closure = [&](const LocalFeatures& lf,
                                               const std::vector<FeatureName>& seeds) {
    ++computed;
    ClosureTiers t;
    t.seeds.insert(seeds.begin(), seeds.end());
    for (const auto& [name, f] : lf.iter_all())
      if (!t.seeds.contains(name)) t.direct_deps.insert(name);
    return t;
  };
  // Without a closure, none is computed only to be replaced by the caller's.
  LocalFeatures without = abc();
  without.set_final_nodes({"c"});
  without.compute_local_features_base(shared::LanguageEnum::DUCKDB, /*closure_follows=*/true);
  EXPECT_EQ(without.get_closure(), nullptr);
  EXPECT_EQ(computed, 0);
  // A closure the set holds follows a change the base makes.
  LocalFeatures held = abc();
  held.set_final_nodes({"c"});
  held.recompute_closure();
  held.set("d", make("d"));
  held.compute_local_features_base(shared::LanguageEnum::DUCKDB, /*closure_follows=*/true);
  ASSERT_NE(held.get_closure(), nullptr);
  EXPECT_TRUE(held.get_closure()->direct_deps.contains("d"));
  EXPECT_EQ(computed, 2);
  // By default the base ends with a closure of its own.
  without.compute_local_features_base(shared::LanguageEnum::DUCKDB);
  EXPECT_NE(without.get_closure(), nullptr);
  EXPECT_EQ(computed, 3);
}

TEST(LocalFeatures, WithoutHooksLaterWorkDoesNothingAndLayeringIsRefused) {
  HookScope scope;
  LocalFeatures lf = abc();
  lf.set_final_nodes({"c"});
  lf.refresh();
  lf.recompute_closure();
  EXPECT_EQ(lf.get_closure(), nullptr);
  lf.infer_attributes({"a"});
  EXPECT_TRUE(lf["a"].feature_type->is_unknown());
  lf.compute_local_features_base(shared::LanguageEnum::DUCKDB);
  EXPECT_EQ(lf.keys(), (std::vector<FeatureName>{"a", "b", "c"}));
  EXPECT_ERROR_CODE(lf.prepare_query(), "ApplicationException", "LAYERING-NOT-AVAILABLE");
  // A validation that a lower layer runs is refused by name rather than skipped.
  EXPECT_ERROR_CODE(lf.run_operation("validate_bind_target_features"), "ApplicationException",
                    "PIPELINE-STEP-NOT-SET");
  EXPECT_TRUE(lf.general_validation_issues().empty());
  EXPECT_TRUE(lf.is_valid_for_query_writing());

  local_features_hooks().predicates["is_valid_for_query_writing"] = [](const LocalFeatures& s) {
    return !s.contains("c");
  };
  local_features_hooks().validation_issues = [](const LocalFeatures& s) {
    return std::vector<std::string>{"issue of " + std::to_string(s.size())};
  };
  EXPECT_FALSE(lf.is_valid_for_query_writing());
  EXPECT_TRUE(lf.is_valid_for_query_evaluation());
  EXPECT_EQ(lf.general_validation_issues(), (std::vector<std::string>{"issue of 3"}));
}

TEST(LocalFeatures, ConstValuesTargetAndDictionaryForm) {
  LocalFeatures lf;
  lf.set("n", make("n", "VALUE", {{"value", Expression::LiteralBigint(1)}}));
  EXPECT_EQ(lf.get_const_values().repr(), "{}");
  lf.set_const_values(Value::dict({{"K", 1}, {"A", 2}}));
  EXPECT_EQ(lf.get_const_values().repr(), "{'K': 1, 'A': 2}");
  EXPECT_ERROR_CODE(lf.set_const_values(Value(1)), "ApplicationException",
                    "CONST-VALUES-MUST-BE-A-DICTIONARY");
  EXPECT_EQ(lf.get_emitter(), shared::SqlEmitter::JINJA);
  lf.set_compilation_target(shared::LanguageEnum::BIGQUERY);
  lf.set_final_nodes({"n"});
  lf.update_feature_property("n", "mode_overwrite", true);
  EXPECT_EQ(lf["n"].properties.get().repr(), "{'mode_overwrite': True}");
  Value dict = lf.to_dict();
  EXPECT_EQ(dict.as_dict().find("final_nodes")->repr(), "['n']");
  EXPECT_EQ(dict.as_dict().find("language")->repr(), "'BIGQUERY'");
  EXPECT_EQ(dict.as_dict().find("emitter")->repr(), "None");
  EXPECT_EQ(
      dict.as_dict().find("features")->as_dict().find("n")->as_dict().find("function")->repr(),
      "'VALUE'");
}

// While debugging, the set records its final-node calls, its closure steps and each
// outermost batch of changes; with debugging off it records nothing.
TEST(LocalFeatures, WhileDebuggingTheSetRecordsItsChangeHistory) {
  HookScope scope;
  using Names = SortedNames;
  ClosureTiers next;
  LocalFeaturesHooks& hooks = local_features_hooks();
  hooks.compute_closure = [&](const LocalFeatures&, const std::vector<FeatureName>&) {
    return next;
  };
  const auto udfs = [](LocalFeatures& lf) { lf.set("s", make("s", "UDF")); };
  const auto related = [&udfs](LocalFeatures& lf) {
    lf.set("r", make("r"));
    lf["b"].function = "SUB";
    lf.pop("a");
    lf.run_rewrite("rewrite_udfs", udfs);  // nested: its changes belong to this batch
  };

  auto run = [&](LocalFeatures& lf) {
    lf.set_final_nodes({"c"});
    lf.set_final_nodes({"c"});
    lf.set_final_nodes({"b", "a"});
    next = {Names{"c"}, Names{"b"}, Names{}, Names{"a"}};
    lf.recompute_closure();
    next = {Names{"c"}, Names{"a"}, Names{"b"}, Names{}};
    lf.refresh();
    lf.run_rewrite("rewrite_related", related);
    lf.run_rewrite("rewrite_macros", [](LocalFeatures&) {});  // changes nothing
  };

  shared::reset_context_vars();
  LocalFeatures quiet = abc();
  run(quiet);
  EXPECT_TRUE(shared::get_output_data().as_dict().empty());

  shared::current_context().debug_mode = true;
  LocalFeatures lf = abc();
  run(lf);
  const Value outputs = *shared::get_output_data().as_dict().find("unknown");
  shared::reset_context_vars();

  const Value& calls = *outputs.as_dict().find("final_nodes_changes");
  ASSERT_EQ(calls.as_list().size(), 3u);
  const std::string caller = calls.as_list()[0].as_dict().find("caller")->str();
  EXPECT_TRUE(caller.starts_with("datamodel::LocalFeatures_")) << caller;
  EXPECT_TRUE(caller.ends_with("_Test::TestBody")) << caller;
  auto names = [](std::initializer_list<const char*> list) {
    std::vector<Value> items;
    for (const char* n : list) items.emplace_back(n);
    return Value::list(std::move(items));
  };
  auto call = [&](bool unchanged, Value now, Value before, Value added, Value removed) {
    return Value::dict({{"caller", caller},
                        {"unchanged", unchanged},
                        {"final_nodes", std::move(now)},
                        {"previous_final_nodes", std::move(before)},
                        {"added", std::move(added)},
                        {"removed", std::move(removed)}});
  };
  EXPECT_EQ(
      calls,
      Value::list({call(false, names({"c"}), names({}), names({"c"}), names({})),
                   call(true, names({"c"}), names({"c"}), names({}), names({})),
                   call(false, names({"b", "a"}), names({"c"}), names({"b", "a"}), names({"c"}))}))
      << calls.repr();

  auto tier_change = [&](Value added, Value removed) {
    return Value::dict({{"added", std::move(added)}, {"removed", std::move(removed)}});
  };
  const Value steps = Value::list(
      {Value::dict({{"trigger", caller},
                    {"kind", "initial"},
                    {"after", Value::dict({{"seeds", names({"c"})},
                                           {"direct_deps", names({"b"})},
                                           {"indirect_deps", names({})},
                                           {"unused", names({"a"})}})}}),
       Value::dict(
           {{"trigger", caller},
            {"kind", "recompute"},
            {"delta",
             Value::dict({{"tier_changes",
                           Value::dict({{"seeds", tier_change(names({}), names({}))},
                                        {"direct_deps", tier_change(names({"a"}), names({"b"}))},
                                        {"indirect_deps", tier_change(names({"b"}), names({}))},
                                        {"unused", tier_change(names({}), names({"a"}))}})},
                          {"moved", Value::list({Value::dict({{"name", "a"},
                                                              {"from", "unused"},
                                                              {"to", "direct_deps"}}),
                                                 Value::dict({{"name", "b"},
                                                              {"from", "direct_deps"},
                                                              {"to", "indirect_deps"}})})}})}})});
  EXPECT_EQ(*outputs.as_dict().find("closure_evolution"), steps)
      << outputs.as_dict().find("closure_evolution")->repr();

  // One event for the outer rewrite, none for the one that changed nothing.
  const Value events = Value::list({Value::dict(
      {{"caller", "rewrite_related"},
       {"mutations",
        Value::list(
            {Value::dict(
                 {{"change", "function_changed"}, {"name", "b"}, {"old", "ADD"}, {"new", "SUB"}}),
             Value::dict({{"change", "added"}, {"name", "r"}, {"function", "INPUT"}}),
             Value::dict({{"change", "added"}, {"name", "s"}, {"function", "UDF"}}),
             Value::dict({{"change", "removed"}, {"name", "a"}})})}})});
  EXPECT_EQ(*outputs.as_dict().find("feature_mutations"), events)
      << outputs.as_dict().find("feature_mutations")->repr();
}

}  // namespace
}  // namespace lumora::datamodel
