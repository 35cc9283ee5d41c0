// The RELATED stage preparation: the catalogue and outer keys it writes, the BIND TO
// lookup, and its checks of the VIA form (unbound inputs of an aggregation, key entity
// families, ARRAY keys, exact key types).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dependencies_fixture.hpp"
#include "../fixtures.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {
namespace {

namespace dm = datamodel;
using dm::Expression::IdentifierList;
using lumora::testing::empty;
using lumora::testing::feature;
using lumora::testing::id;
using Names = std::vector<std::string>;

dm::Feature typed_input(std::string name, std::string type) {
  dm::Feature f = feature(std::move(name), "INPUT",
                          {{"type", dm::Expression::LiteralType(dm::deserialize_type(type))}});
  f.feature_type = dm::deserialize_type(type);
  return f;
}
dm::Feature sum(std::string name, std::string expr, Names keys) {
  dm::Feature f = feature(std::move(name), "AGG_SUM",
                          {{"expr", id(std::move(expr))},
                           {"group_by", keys.empty() ? empty() : IdentifierList(keys)},
                           {"where", empty()}});
  f.feature_type = dm::deserialize_type("BIGINT");
  return f;
}
dm::Feature related(std::string name, std::string add, dm::ExprPtr base,
                    dm::ExprPtr binding = empty(), dm::ExprPtr on = empty()) {
  return feature(std::move(name), "RELATED",
                 {{"base", std::move(base)},
                  {"add", id(std::move(add))},
                  {"binding_features", std::move(binding)},
                  {"on", std::move(on)}});
}
dm::Feature binder(std::string name, Names bound) {
  return feature(std::move(name), "BIND_VALUES", {{"features", IdentifierList(bound)}});
}

dm::LocalFeatures set_of(std::vector<dm::Feature> list) {
  dm::LocalFeatures lf;
  for (dm::Feature& f : list) {
    std::string name = f.name;
    lf.set(std::move(name), std::move(f));
  }
  lf.set_compilation_target(shared::LanguageEnum::DUCKDB);
  return lf;
}

shared::UserException refusal(dm::LocalFeatures& lf) {
  try {
    rewrite_features_related(lf);
  } catch (const shared::UserException& e) {
    return e;
  }
  ADD_FAILURE() << "no refusal";
  return shared::UserException("NONE", "");
}

class RelatedPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    orchestrator::install_translator_services();
    shared::reset_context_vars();
  }
  void TearDown() override { shared::reset_context_vars(); }
};

TEST_F(RelatedPreparation, WritesTheCatalogueAsTheSetStoodAndLeavesOtherSetsAlone) {
  dm::LocalFeatures none = set_of({typed_input("O", "BIGINT")});
  rewrite_features_related(none);
  EXPECT_FALSE(none.at("O").params.contains("catalog"));

  dm::LocalFeatures lf = set_of({typed_input("O", "BIGINT"), typed_input("C", "BIGINT"),
                                 related("T", "C", id("O")), related("U", "C", id("O"))});
  rewrite_features_related(lf);
  for (const char* name : {"T", "U"}) {
    const dm::ExprPtr* catalog = lf.at(name).params.find("catalog");
    ASSERT_NE(catalog, nullptr) << name;
    Names held;
    for (const dm::ExprPtr& e : (*catalog)->get_inner_exprs()) {
      held.push_back(e->get_value_feature()->name);
      // The snapshot holds the definitions of before the run: no RELATED carries one.
      EXPECT_FALSE(e->get_value_feature()->params.contains("catalog"));
    }
    EXPECT_EQ(held, (Names{"O", "C", "T", "U"})) << name;
  }
  // The stage reads the VIA base as a column and computes the RELATED in its own layer.
  EXPECT_NE(std::find(lf.intermediary_nodes().begin(), lf.intermediary_nodes().end(), "O"),
            lf.intermediary_nodes().end());
  EXPECT_EQ(lf.isolated_features(), (Names{"T", "U"}));
}

// A debugging record writes the catalogue's definitions whole: while records are kept the
// literals keep the definitions as they stood at the rewrite, whatever the set edits in place
// afterwards. Otherwise only their names are read, which such an edit leaves as they are.
TEST_F(RelatedPreparation, TheCatalogueKeepsTheDefinitionsForADebuggingRecord) {
  for (const bool debugging : {true, false}) {
    shared::reset_context_vars();
    shared::current_context().debug_mode = debugging;
    dm::LocalFeatures lf = set_of(
        {typed_input("O", "BIGINT"), typed_input("C", "BIGINT"), related("T", "C", id("O"))});
    rewrite_features_related(lf);
    lf.at("C").feature_type = dm::deserialize_type("VARCHAR");
    const dm::ExprPtr* catalog = lf.at("T").params.find("catalog");
    ASSERT_NE(catalog, nullptr);
    Names held;
    for (const dm::ExprPtr& e : (*catalog)->get_inner_exprs()) {
      held.push_back(e->get_value_feature()->name);
      if (debugging && e->get_value_feature()->name == "C") {
        EXPECT_EQ(e->get_value_feature()->feature_type->serialize(shared::LanguageEnum::OMREL),
                  "BIGINT");
      }
    }
    EXPECT_EQ(held, (Names{"O", "C", "T"})) << debugging;
  }
}

TEST_F(RelatedPreparation, TheOnFormGetsItsOuterKeysAndNoBindingCheck) {
  // C (the outer key) and K (the inner entity's input) typed differently: the VIA checks
  // would refuse them, the ON form has none.
  dm::LocalFeatures lf =
      set_of({typed_input("C", "BIGINT"), typed_input("K", "VARCHAR"), typed_input("X", "BIGINT"),
              sum("S", "X", {}), feature("P", "EQUALS", {{"a", id("K")}, {"b", id("C")}}),
              related("T", "S", empty(), IdentifierList({"K", "X"}), id("P"))});
  rewrite_features_related(lf);
  const dm::ExprPtr* keys = lf.at("T").params.find("on_outer_keys");
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(dm::expr_to_feature_names(*keys), (Names{"K", "C"}));
}

TEST_F(RelatedPreparation, BindToTargets) {
  dm::LocalFeatures lf =
      set_of({typed_input("O", "BIGINT"), typed_input("C", "BIGINT"),
              related("ONE", "C", id("O"), IdentifierList({"C"})), related("NONE", "C", id("O")),
              related("TWO", "C", id("O"), IdentifierList({"C", "O"}))});
  EXPECT_EQ(_related_explicit_binding_feature("ONE", lf), "C");
  EXPECT_EQ(_related_explicit_binding_feature("NONE", lf), std::nullopt);
  try {
    (void)_related_explicit_binding_feature("TWO", lf);
    ADD_FAILURE() << "two BIND TO targets accepted";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "RELATED-MULTIPLE-BIND-TO");
  }
}

TEST_F(RelatedPreparation, KeyChecksInTheirOrder) {
  struct Case {
    const char* base_type;
    const char* bound_type;
    const char* code;
  } cases[] = {
      // The entity rule comes first, even for keys of equal type.
      {"BIGINT#A", "BIGINT#B", "RELATED-ENTITY-MISMATCH"},
      {"ARRAY<BIGINT>", "ARRAY<BIGINT>", "RELATED-BINDING-TYPE-UNSUPPORTED"},
      {"INT", "BIGINT", "RELATED-BINDING-TYPE-MISMATCH"},
      {"BIGINT#A.X", "BIGINT#A.Y", nullptr},
  };
  for (const Case& c : cases) {
    dm::LocalFeatures lf =
        set_of({feature("A", "ENTITY"), feature("B", "ENTITY"), typed_input("O", c.base_type),
                typed_input("C", c.bound_type), related("T", "C", id("O"))});
    if (c.code == nullptr) {
      EXPECT_NO_THROW(rewrite_features_related(lf)) << c.base_type;
      continue;
    }
    const shared::UserException e = refusal(lf);
    EXPECT_EQ(e.code(), c.code) << c.base_type;
    EXPECT_NE(e.message().find(" when defining feature T."), std::string::npos) << e.message();
    EXPECT_EQ(e.extensions().as_dict().at(pycompat::Value("feature_name")).str(), "T");
  }
}

TEST_F(RelatedPreparation, UnboundInputsOfAnAggregation) {
  // S sums X grouped by the INPUT key C: the aggregation reads rows of both, so both must
  // be bound in FOR; what is not is reported by name, with a hint.
  struct Case {
    Names for_bound;
    const char* message_part;  // none: accepted
    const char* hint;
  } cases[] = {
      {{},
       "depends on unbound INPUTs C, X when defining feature T. Bind the missing INPUTs",
       "Add C := BIND_SQL(...), X := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR."},
      {{"C"},
       "depends on unbound INPUT X, while C is already bound in FOR when defining feature T. "
       "Bind X via BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR.",
       "Add X := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR."},
      {{"C", "X"}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<dm::Feature> list = {typed_input("O", "BIGINT"), typed_input("C", "BIGINT"),
                                     typed_input("X", "BIGINT"), sum("S", "X", {"C"})};
    if (!c.for_bound.empty()) list.push_back(binder("FOR_ROWS", c.for_bound));
    list.push_back(related("T", "S", id("O")));
    dm::LocalFeatures lf = set_of(std::move(list));
    if (c.message_part == nullptr) {
      EXPECT_NO_THROW(rewrite_features_related(lf));
      continue;
    }
    const shared::UserException e = refusal(lf);
    EXPECT_EQ(e.code(), "RELATED-UNBOUND-INPUT");
    EXPECT_NE(e.message().find("the aggregation grouped on C depends on"), std::string::npos)
        << e.message();
    EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
    EXPECT_EQ(e.extensions().as_dict().at(pycompat::Value("hint")).str(), c.hint);
  }
}

}  // namespace
}  // namespace lumora::translator::rewrites
