// Persisting a request's features and reading them back through the registry file.

#include <gtest/gtest.h>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/decimal.hpp"
#include "pycompat/temporal.hpp"
#include "registry_test_support.hpp"

using lumora::datamodel::DependencyDepths;
namespace Expression = lumora::datamodel::Expression;
using lumora::datamodel::Feature;
using lumora::datamodel::FeatureArgs;
using lumora::datamodel::LiteralExpr;
using lumora::datamodel::LocalFeatures;
using lumora::datamodel::make_scalar;
using lumora::registry::FeatureOutcome;
using lumora::registry::SQLiteRegistryStore;
using lumora::shared::UserException;
using pycompat::Value;
using registry_test::TempDir;
using registry_test::user_error;

namespace {

// These are the statement properties that make persist_features store a feature. The request below
// also holds a feature with null properties and one marked "TEMPORARY", so the three kinds can be
// told apart in the results.
Value persistent(const char* mode = "NORMAL") {
  return Value::dict({{"mode_temporary", "PERSISTENT"}, {"mode_overwrite", mode}});
}

// Builds a feature whose parameters are derived from its dependency map, so the two agree. Each
// dependency at depth 1 becomes an identifier parameter; deeper ones stay in the map only, because
// the feature does not refer to them directly.
Feature make(const std::string& name, const std::string& function, DependencyDepths deps,
             Value properties, const char* type = "BIGINT") {
  FeatureArgs args;
  args.name = name;
  args.function = function;
  args.id = lumora::datamodel::new_feature_id();
  args.feature_type = lumora::datamodel::deserialize_type(type);
  args.properties = std::move(properties);
  for (const auto& [dep, depth] : deps) {
    // The number is the count of parameters set so far, so names run p0, p1 without gaps even when
    // a deeper dependency is skipped in between.
    if (depth == 1)
      args.params.set("p" + std::to_string(args.params.size()), Expression::Identifier(dep));
  }
  Feature feature = lumora::datamodel::create_feature_or_raise(std::move(args));
  // The map is moved only here because the loop above still reads it.
  feature.dependencies = std::move(deps);
  return feature;
}

// An input of entity USERS, a persistent feature using it through an unnamed
// intermediary, and a temporary feature.
LocalFeatures request() {
  LocalFeatures local;
  local.set("a.b.user_id", make("a.b.user_id", "INPUT", {}, persistent(), "BIGINT#USERS"));
  // The depth-1 dependency gives this feature the parameter p0. With k, rate and since, set below,
  // it has the four parameters that the test counts after reading it back.
  Feature unnamed = make("UNNAMED_FEATURE_1", "MUL", {{"a.b.user_id", 1}}, Value());
  unnamed.params.set("k", LiteralExpr(make_scalar("BIGINT"), Value(2)));
  // Values without a JSON form keep their kind and exact text through the file.
  unnamed.params.set("rate", LiteralExpr(make_scalar("DECIMAL", {.width = 5, .scale = 2}),
                                         Value(pycompat::Decimal::parse("1.50"))));
  unnamed.params.set("since", LiteralExpr(make_scalar("DATE"),
                                          Value(pycompat::Date::fromisoformat("2024-02-29"))));
  local.set("UNNAMED_FEATURE_1", unnamed);
  // The input is reached twice, directly and through the unnamed feature. Its computed inputs must
  // still list it once.
  local.set("a.b.double_id", make("a.b.double_id", "ADD",
                                  {{"UNNAMED_FEATURE_1", 1}, {"a.b.user_id", 1}}, persistent()));
  local.set("a.b.scratch", make("a.b.scratch", "ADD", {{"a.b.user_id", 1}},
                                Value::dict({{"mode_temporary", "TEMPORARY"}})));
  return local;
}

}  // namespace

TEST(Persist, WritesNamedFeaturesWithTheirUnnamedDependencies) {
  TempDir dir;
  SQLiteRegistryStore store(dir.file("r.db"));
  LocalFeatures local = request();
  lumora::registry::FeatureResults results = store.persist_features(local);
  std::vector<std::string> order;
  // Outcomes are compared in order and as a complete list. The unnamed feature gets no outcome of
  // its own, and the temporary one is left out altogether.
  for (const auto& [name, outcome] : results) order.push_back(name + "=" + outcome.status);
  EXPECT_EQ(order, (std::vector<std::string>{"a.b.user_id=CREATED", "a.b.double_id=CREATED"}));
  // The reader below has its own connection, which sees committed rows only.
  store.commit();

  // What is read back equals what was persisted, unnamed dependency included.
  SQLiteRegistryStore reader(dir.file("r.db"));
  lumora::datamodel::FeaturePtr back = reader.get_feature("a.b.double_id");
  ASSERT_NE(back, nullptr);
  // The statement properties are not stored: they describe the request, not the feature.
  Feature written = local.at("a.b.double_id");
  written.properties = Value();
  // request() never fills this list, so the entry was attached to the caller's features by
  // persist_features. Without it the comparison below would not cover the unnamed dependency.
  ASSERT_EQ(written.unnamed_dependencies.size(), 1u);
  EXPECT_TRUE(*back == written) << lumora::datamodel::feature_repr(*back);
  const Feature& unnamed_back = *back->unnamed_dependencies[0].second;
  ASSERT_EQ(unnamed_back.params.size(), 4u);
  // The text is compared rather than the number, since 1.5 and 1.50 are equal as numbers but only
  // the second keeps the scale of 2.
  EXPECT_EQ(unnamed_back.param("rate")->get_value().repr(), "Decimal('1.50')");
  EXPECT_TRUE(unnamed_back.param("since")->get_value().is_date());
  // Cached: the same object until a write; the missing name is cached too.
  EXPECT_EQ(reader.get_feature("a.b.double_id"), back);
  EXPECT_FALSE(reader.is_feature("a.b.scratch"));
  EXPECT_FALSE(reader.is_feature("A.B.DOUBLE_ID"));
  // This drop deletes nothing, as the name is missing and if_exists is set, yet it empties the
  // cache: the next lookup returns a new object.
  reader.drop_features(Value::dict({{"a.b.nothing", Value::dict({{"if_exists", true}})}}));
  EXPECT_NE(reader.get_feature("a.b.double_id"), back);

  auto rows = reader.find_feature_rows("a.b.double_id");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->computed.inputs, Value::list({"a.b.user_id"}));
  // The entity comes from the type text "BIGINT#USERS" of the input. The other stored named
  // feature has plain BIGINT and is not listed.
  lumora::registry::EntityInputFeatures expected = {{"USERS", {"a.b.user_id"}}};
  EXPECT_EQ(reader.get_entity_input_features(), expected);
}

TEST(Persist, Refusals) {
  TempDir dir;
  SQLiteRegistryStore store(dir.file("r.db"));
  {
    LocalFeatures local = request();
    // a.b.double_id is the only feature that uses UNNAMED_FEATURE_1. Once it is temporary, no
    // persisted named feature is left to carry the unnamed one, and the request is refused.
    local.at("a.b.double_id").properties = Value::dict({{"mode_temporary", "TEMPORARY"}});
    UserException error = user_error([&] { store.persist_features(local); });
    EXPECT_EQ(error.code(), "CANNOT-PERSIST-UNNAMED-FEATURE");
    EXPECT_EQ(error.message(),
              "Cannot persist unnamed feature. UNNAMED_FEATURE_1 must be a dependency of named "
              "features.");
    EXPECT_FALSE(store.session().in_transaction());  // refused before anything was written
  }
  {
    LocalFeatures local;
    // The namespace needs at least two parts before the feature's own name: b.short has one, top
    // has none and a.b.ok has two. Hence the error counts two failures out of three features, and
    // a.b.ok is missing from the causes.
    local.set("b.short", make("b.short", "INPUT", {}, persistent()));
    local.set("top", make("top", "INPUT", {}, persistent()));
    local.set("a.b.ok", make("a.b.ok", "INPUT", {}, persistent()));
    UserException error = user_error([&] { store.persist_features(local); });
    EXPECT_EQ(error.code(), "CREATE-FEATURES-ERRORS");
    EXPECT_EQ(error.message(), "2 features failed to persist; see causes for details.");
    EXPECT_EQ(*error.extensions().as_dict().find("causes"),
              Value::list({Value::dict({{"feature_name", "b.short"},
                                        {"message",
                                         "Feature b.short cannot be stored in this namespace "
                                         "because 1 is less than 2"}}),
                           Value::dict({{"feature_name", "top"},
                                        {"message",
                                         "Feature top cannot be stored in this namespace because "
                                         "0 is less than 2"}})}));
  }
}
