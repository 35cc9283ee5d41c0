// The registry store on a real SQLite file: lookup, persisting, dropping, altering,
// positions, the downstream walk and the entity-input listing.

#include <gtest/gtest.h>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/errors.hpp"
#include "registry_test_support.hpp"

using lumora::registry::FeatureOutcome;
using lumora::registry::FeatureResults;
using lumora::registry::PersistItem;
using lumora::registry::SQLAlchemyRegistryStore;
using lumora::registry::SQLiteRegistryStore;
using lumora::shared::ApplicationException;
using lumora::shared::UserException;
using pycompat::Value;
using registry_test::item;
using registry_test::TempDir;
using registry_test::user_error;

namespace {

// Gives each test a registry file of its own in a fresh directory. The helpers work on the store's
// connection, so they see pending rows as well as committed ones, and a test can check what a call
// wrote before anything is committed.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = std::make_unique<SQLiteRegistryStore>(dir_.file("r.db")); }

  // Runs SQL of the test on the store's own connection (it sees uncommitted work).
  void exec(const std::string& sql) { store_->session().connection().exec_script(sql); }
  // Returns the first column of the first row. A missing row and a NULL column both come back as a
  // null Value, so a test that expects null does not tell them apart. An empty `param` means that
  // nothing is bound.
  Value query_one(const std::string& sql, const std::string& param = {}) {
    lumora::db::Statement s = store_->session().connection().prepare(sql);
    if (!param.empty()) s.bind(1, param);
    return s.step() ? lumora::datamodel::sqlite_to_value(s.column(0)) : Value();
  }
  std::int64_t features_named(const std::string& name) {
    return query_one("SELECT count(*) FROM features WHERE name = ?", name).as_int();
  }
  // Commits as well, so the rows become the state to which a later rollback() returns.
  void persist(std::vector<PersistItem> items) {
    store_->persist_feature_rows(items);
    store_->commit();
  }
  // Writes the position directly, without the ALTER path that the position tests examine, and
  // commits it so that it outlives their rollbacks.
  void set_position(const std::string& name, const Value& position) {
    store_->_update_position(name, position);
    store_->commit();
  }

  // Declared before the store because members are destroyed in reverse order: the store closes its
  // file first, and then the directory is removed.
  TempDir dir_;
  std::unique_ptr<SQLiteRegistryStore> store_;
};

// Builds a request from names and their details in the order listed. That order matters, since
// several outcomes and messages follow the order of the request.
Value names_dict(std::initializer_list<std::pair<const char*, Value>> entries) {
  Value out = Value::dict();
  for (const auto& [name, details] : entries) out.as_dict().set(Value(name), details);
  return out;
}

}  // namespace

// --- lookup ------------------------------------------------------------------------------

TEST_F(StoreTest, FindsRowsByExactNameOnly) {
  persist({item("a.b.x")});
  auto rows = store_->find_feature_rows("a.b.x");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->feature.id, "id:a.b.x");
  EXPECT_EQ(rows->computed.datatype, Value("BIGINT"));
  // The parameters are compared with those of a newly built item, which shows that the nested map
  // survives its way through the file unchanged.
  EXPECT_EQ(rows->feature.params, item("a.b.x").feature.params);
  EXPECT_FALSE(store_->find_feature_rows("A.B.X").has_value());
  // A features row without its computed row reads as absent.
  exec("DELETE FROM features_computed");
  EXPECT_FALSE(store_->find_feature_rows("a.b.x").has_value());
}

// A copy of the name that an older build wrote (kept with rank 1 by the migration).
TEST_F(StoreTest, DuplicateNamesAreAnApplicationError) {
  persist({item("a.b.x")});
  // The second row of the name is accepted because it carries rank 1; a similar insert without a
  // rank is refused in ExistenceIsTheNamesNotTheIds. The twin gets a computed row too, as a
  // features row without one reads as absent.
  exec(
      "INSERT INTO features (id, project_id, name, function, status, duplicate_rank) "
      "SELECT 'id:twin', project_id, name, function, status, 1 FROM features;"
      "INSERT INTO features_computed (id, datatype) VALUES ('id:twin', 'BIGINT');");
  try {
    store_->find_feature_rows("a.b.x");
    FAIL();
  } catch (const ApplicationException& error) {
    EXPECT_EQ(error.code(), "MULTIPLE-FEATURES-FOUND");
    // The message lists the ids of both rows, so that the copies can be told apart although their
    // names are equal.
    EXPECT_EQ(error.message(), "Multiple features found with name a.b.x. IDs: id:a.b.x, id:twin");
  }
}

TEST_F(StoreTest, HooksOfTheBaseFail) {
  // The base store borrows the session of store_. The empty deleter keeps the shared pointer from
  // destroying a session that it does not own.
  SQLAlchemyRegistryStore base(std::shared_ptr<lumora::registry::RegistrySqlSession>(
      &store_->session(), [](lumora::registry::RegistrySqlSession*) {}));
  EXPECT_THROW(base.get_downstream_of("x"), pycompat::NotImplementedError);
  EXPECT_THROW(base._update_position("x", Value()), pycompat::NotImplementedError);
  EXPECT_THROW(base._check_session_integrity("x", 0), pycompat::NotImplementedError);
}

// --- persisting ---------------------------------------------------------------------------

TEST_F(StoreTest, PersistModes) {
  // The steps build on each other. A committed feature gets position 3, and the calls that follow
  // work on that same row without a commit in between, so each sees the pending changes of the one
  // before.
  FeatureResults first = store_->persist_feature_rows({item("a.b.x")});
  EXPECT_EQ(*first.find("a.b.x"), (FeatureOutcome{"CREATED", "Feature created as not exists"}));
  store_->commit();
  set_position("a.b.x", Value(3));

  FeatureResults again = store_->persist_feature_rows({item("a.b.x", "IF_NOT_EXISTS")});
  EXPECT_EQ(again.find("a.b.x")->status, "SKIPPED");

  // The description is the visible change here: it must reach the row, while the position set
  // above has to stay.
  PersistItem replacement = item("a.b.x", "OR_REPLACE");
  replacement.feature.description = Value("new");
  FeatureResults replaced = store_->persist_feature_rows({replacement});
  EXPECT_EQ(*replaced.find("a.b.x"), (FeatureOutcome{"REPLACED", "Feature was replaced"}));
  EXPECT_EQ(query_one("SELECT description FROM features"), Value("new"));
  // Replacing keeps the display position, which only ALTER changes.
  EXPECT_EQ(query_one("SELECT position FROM features"), Value(3));

  // OR_REPLACE may change a definition but not its type, as shown by going from BIGINT to VARCHAR.
  // The refusal is raised directly under its own code and not gathered among the causes.
  UserException mismatch =
      user_error([&] { store_->persist_feature_rows({item("a.b.x", "OR_REPLACE", "VARCHAR")}); });
  EXPECT_EQ(mismatch.code(), "REPLACE-FEATURE-TYPE-MISMATCH");
  EXPECT_EQ(mismatch.message(),
            "Cannot replace feature a.b.x: type would change from BIGINT to VARCHAR. Drop the "
            "feature first if you want to change its type.");

  // NORMAL mode refuses a name that exists. This failure is gathered, so the error has the general
  // code and the reason stands in the causes, even for a single feature.
  UserException exists = user_error([&] { store_->persist_feature_rows({item("a.b.x")}); });
  EXPECT_EQ(exists.code(), "CREATE-FEATURES-ERRORS");
  EXPECT_EQ(exists.message(), "1 feature failed to persist; see causes for details.");
  EXPECT_EQ(*exists.extensions().as_dict().find("causes"),
            Value::list({Value::dict({{"feature_name", "a.b.x"},
                                      {"message", "Feature raised error as already exists"}})}));
}

// Every new definition comes with a new id: the name decides whether the feature exists,
// and a replaced feature keeps the id of its stored rows.
TEST_F(StoreTest, ExistenceIsTheNamesNotTheIds) {
  persist({item("a.b.x")});
  // Gives the same name under another id. Both halves of the item get the new id, because the
  // features row and the computed row are matched by it.
  auto fresh = [](const char* mode) {
    PersistItem out = item("a.b.x", mode);
    out.feature.id = out.computed.id = "id:new";
    return out;
  };
  UserException exists = user_error([&] { store_->persist_feature_rows({fresh("NORMAL")}); });
  EXPECT_EQ(exists.code(), "CREATE-FEATURES-ERRORS");
  EXPECT_EQ(
      exists.extensions().as_dict().find("causes")->as_list()[0].as_dict().at(Value("message")),
      Value("Feature raised error as already exists"));
  // Ends the transaction of the refused call, so the next modes start from the committed row.
  store_->rollback();
  EXPECT_EQ(store_->persist_feature_rows({fresh("IF_NOT_EXISTS")}).find("a.b.x")->status,
            "SKIPPED");
  EXPECT_EQ(store_->persist_feature_rows({fresh("OR_REPLACE")}).find("a.b.x")->status, "REPLACED");
  EXPECT_EQ(features_named("a.b.x"), 1);
  // The single id in the result shows two things: the replacement added no second computed row,
  // and "id:new" was dropped in favour of the stored id.
  EXPECT_EQ(query_one("SELECT group_concat(id) FROM features_computed"), Value("id:a.b.x"));
  // The store refuses a second row of the name even from a writer that skips the check.
  EXPECT_THROW(exec("INSERT INTO features (id, name, function, status) "
                    "SELECT 'id:raw', name, function, status FROM features"),
               lumora::db::SQLiteError);
}

TEST_F(StoreTest, RefusalsAreGatheredByName) {
  PersistItem late = item("b.c.y");
  // An item that carries a refusal text is not written; the text becomes its message among the
  // causes.
  late.refusal = "Feature b.c.y cannot be stored";
  PersistItem early = item("a.b.x");
  early.refusal = "Feature a.b.x cannot be stored";
  UserException error = user_error([&] {
    // The items are passed with b.c.y before a.b.x, while the causes checked below come sorted by
    // name.
    store_->persist_feature_rows({late, early, item("c.d.z")});
  });
  EXPECT_EQ(error.message(), "2 features failed to persist; see causes for details.");
  const Value& causes = *error.extensions().as_dict().find("causes");
  EXPECT_EQ(causes.as_list()[0].as_dict().at(Value("feature_name")), Value("a.b.x"));
  EXPECT_EQ(causes.as_list()[1].as_dict().at(Value("feature_name")), Value("b.c.y"));
  EXPECT_EQ(features_named("c.d.z"), 1);  // the good feature is written, pending
}

TEST_F(StoreTest, HalfStoredFeatureIsInconsistentInEveryMode) {
  persist({item("a.b.x")});
  // Leaves the features row without its partner. The commit that follows makes this the stored
  // state and not just a pending change.
  exec("DELETE FROM features_computed");
  store_->commit();
  // The two rows are compared before the mode is applied. Otherwise IF_NOT_EXISTS would skip the
  // damaged feature, and OR_REPLACE would write over it.
  for (const char* mode : {"NORMAL", "IF_NOT_EXISTS", "OR_REPLACE"}) {
    try {
      store_->persist_feature_rows({item("a.b.x", mode)});
      FAIL() << mode;
    } catch (const ApplicationException& error) {
      EXPECT_EQ(error.code(), "FEATURE-PERSIST-ROW-INCONSISTENT");
      EXPECT_EQ(error.message(),
                "Persisted feature row is inconsistent for 'a.b.x': SQLMFeature exists=True, "
                "SQLMFeatureComputed exists=False. Repair the registry database or contact "
                "support; this is not fixable from Omrel.");
    }
  }
}

// A constraint failure of one feature undoes that feature only: the feature written
// before it in the same call stays written, as its "CREATED" outcome says.
TEST_F(StoreTest, ConstraintFailureUndoesOnlyThatFeature) {
  // The trigger fails the insert into the second table, after the features row of a.b.bad has been
  // written. Undoing that first row is therefore part of what is tested.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON features_computed WHEN NEW.id = 'id:a.b.bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  lumora::shared::LogCapture logs;
  UserException error = user_error([&] {
    // The failing item stands in the middle, so the test covers both directions: the item before
    // it stays written and the one after it is still handled.
    store_->persist_feature_rows({item("a.b.ok"), item("a.b.bad"), item("a.b.z")});
  });
  EXPECT_EQ(error.code(), "CREATE-FEATURES-ERRORS");
  EXPECT_EQ(
      error.extensions().as_dict().find("causes")->as_list()[0].as_dict().at(Value("message")),
      Value("Database constraint violation occurred"));
  // The cause given to the user is a general text; the constraint failure itself is recorded once
  // in the log.
  EXPECT_EQ(logs.find("IntegrityError while persisting feature").size(), 1u);
  EXPECT_EQ(features_named("a.b.ok"), 1);
  EXPECT_EQ(features_named("a.b.bad"), 0);  // its first row is undone too
  EXPECT_EQ(features_named("a.b.z"), 1);
}

// --- dropping -----------------------------------------------------------------------------

// A reader of a reader blocks the drop too: a.b.three's record names only a.b.one, as the
// record of a feature created by a request of its own does (it was left out of the refusal,
// which named a.b.one alone, so that each drop of a chain was refused naming one more).
TEST_F(StoreTest, DropRefusesWhileDependentsRemain) {
  // The dependents form two levels: a.b.one and a.b.two read a.b.base, and a.b.three reads
  // a.b.one. As a.b.three does not name a.b.base, it is found only by following a.b.one.
  persist({item("a.b.base"), item("a.b.one", "NORMAL", "BIGINT", Value::dict({{"a.b.base", 1}})),
           item("a.b.two", "NORMAL", "BIGINT", Value::dict({{"a.b.base", 1}})),
           item("a.b.three", "NORMAL", "BIGINT", Value::dict({{"a.b.one", 1}}))});
  // Dependents that are dropped in the same request do not block it. Dropping a.b.base with
  // a.b.two leaves a.b.one and a.b.three to be named; adding a.b.one leaves a.b.three alone, and
  // the message turns to the singular.
  struct Case {
    std::vector<std::string> drop;
    const char* message;  // nullptr: dropped
  } cases[] = {
      {{"a.b.base"},
       "Drop all dependent features a.b.one, a.b.three, a.b.two before dropping this feature."},
      {{"a.b.base", "a.b.two"},
       "Drop all dependent features a.b.one, a.b.three before dropping this feature."},
      {{"a.b.base", "a.b.one", "a.b.two"},
       "Drop all dependent feature a.b.three before dropping this feature."},
      {{"a.b.missing", "a.b.two", "a.b.base", "a.b.one", "a.b.three"}, nullptr},
  };
  // The cases share one store without a reset. The refused ones delete nothing, so the case that
  // really drops the features has to come last.
  for (const Case& c : cases) {
    Value request = Value::dict();
    for (const std::string& name : c.drop) {
      request.as_dict().set(Value(name), Value::dict({{"if_exists", true}}));
    }
    if (c.message) {
      UserException error = user_error([&] { store_->drop_features(request); });
      EXPECT_EQ(error.code(), "DROP-FEATURE-DEPENDENCY");
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(features_named("a.b.base"), 1);
    } else {
      FeatureResults results = store_->drop_features(request);
      std::vector<std::string> order;
      for (const auto& [name, outcome] : results) order.push_back(name + "=" + outcome.status);
      // The outcomes follow the request and not the alphabet or the dependencies: a.b.base is
      // listed before a.b.one, which reads it. The missing name is skipped because if_exists is
      // set.
      EXPECT_EQ(order, (std::vector<std::string>{"a.b.missing=SKIPPED", "a.b.two=DELETED",
                                                 "a.b.base=DELETED", "a.b.one=DELETED",
                                                 "a.b.three=DELETED"}));
      // Dropping removes the rows of both tables; a computed row left behind would make this count
      // differ from zero.
      EXPECT_EQ(query_one("SELECT count(*) FROM features_computed"), Value(0));
    }
  }
}

TEST_F(StoreTest, DropReportsMissingFeaturesTogether) {
  persist({item("a.b.x")});
  UserException error = user_error([&] {
    // A null if_exists counts the same as one that is left out: the feature must exist. z.missing
    // is asked for first, but the causes are sorted by name.
    store_->drop_features(names_dict({{"z.missing", Value::dict({{"if_exists", Value()}})},
                                      {"a.b.x", Value::dict()},
                                      {"m.missing", Value::dict()}}));
  });
  EXPECT_EQ(error.code(), "DROP-FEATURE-ERRORS");
  EXPECT_EQ(error.message(),
            "2 features could not be dropped (not found); see causes for details.");
  EXPECT_EQ(*error.extensions().as_dict().find("causes"),
            Value::list(
                {Value::dict({{"feature_name", "m.missing"}, {"message", "Feature not found"}}),
                 Value::dict({{"feature_name", "z.missing"}, {"message", "Feature not found"}})}));
  EXPECT_EQ(features_named("a.b.x"), 0);  // deleted, pending for the caller
}

// A failure on the second of three names undoes the second only: the first is really
// deleted, as reported, and the third is handled.
TEST_F(StoreTest, DropFailureUndoesOnlyThatFeature) {
  persist({item("a.b.one"), item("a.b.two"), item("a.b.three")});
  // The trigger fails the delete from the features table only, so the computed row, which is
  // already deleted by then, has to be restored.
  exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON features WHEN OLD.name = 'a.b.two' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  lumora::shared::LogCapture logs;
  // Unlike missing names, a database error does not raise. It becomes the "ERROR" outcome of that
  // one feature, and the call returns results for all three.
  FeatureResults results = store_->drop_features(names_dict(
      {{"a.b.one", Value::dict()}, {"a.b.two", Value::dict()}, {"a.b.three", Value::dict()}}));
  EXPECT_EQ(results.find("a.b.one")->status, "DELETED");
  EXPECT_EQ(*results.find("a.b.two"), (FeatureOutcome{"ERROR", "Failed to drop feature"}));
  EXPECT_EQ(results.find("a.b.three")->status, "DELETED");
  EXPECT_EQ(logs.find("Error while dropping feature").size(), 1u);
  EXPECT_EQ(features_named("a.b.one"), 0);
  EXPECT_EQ(features_named("a.b.two"), 1);
  // The computed row of the failed feature is back as well.
  EXPECT_EQ(query_one("SELECT count(*) FROM features_computed WHERE id = 'id:a.b.two'"), Value(1));
  EXPECT_EQ(features_named("a.b.three"), 0);
}

// --- altering -----------------------------------------------------------------------------

TEST_F(StoreTest, AlterProperties) {
  persist({item("a.b.x"), item("a.b.y")});
  // Property names are matched without regard to case. A value in single quotes loses them, and a
  // doubled quote inside becomes one: 'O''Brien' gives O'Brien. A value that is not enclosed as a
  // whole, such as plain 'x', stays as it is. An empty map counts as a successful change of
  // nothing, whereas null is an error.
  struct Case {
    Value alterations;
    const char* status;
    Value description;
    const char* feature_status;
  } cases[] = {
      {Value::dict({{"DESCRIPTION", "'O''Brien'"}}), "ALTERED", Value("O'Brien"), "DEV"},
      {Value::dict({{"description", "'O'Brien'"}}), "ALTERED", Value("O'Brien"), "DEV"},
      {Value::dict({{"description", "plain 'x'"}, {"Status", "'ACTIVE'"}}), "ALTERED",
       Value("plain 'x'"), "ACTIVE"},
      {Value::dict(), "ALTERED", Value(), "DEV"},
      // A status that reading would refuse, and an unknown property: nothing changes.
      {Value::dict({{"description", "'d'"}, {"status", "'SHINY'"}}), "ERROR", Value(), "DEV"},
      {Value::dict({{"description", "'d'"}, {"owner", "'me'"}}), "ERROR", Value(), "DEV"},
      {Value::dict({{"description", Value(3)}}), "ERROR", Value(), "DEV"},
      {Value(), "ERROR", Value(), "DEV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alterations.repr());
    FeatureResults results = store_->alter_features(
        names_dict({{"a.b.x", Value::dict({{"alterations", c.alterations}})}}));
    EXPECT_EQ(results.find("a.b.x")->status, c.status);
    // In the "ERROR" cases with a valid description 'd', the column must still be null: one bad
    // property undoes the good ones of the same feature.
    EXPECT_EQ(query_one("SELECT description FROM features WHERE name = 'a.b.x'"), c.description);
    EXPECT_EQ(query_one("SELECT status FROM features WHERE name = 'a.b.x'"),
              Value(c.feature_status));
    // Returns to the committed row, so each case starts with a null description and status DEV.
    store_->rollback();
  }
  store_->alter_features(names_dict(
      {{"a.b.x", Value::dict({{"alterations", Value::dict({{"position_info", "'L3'"}})}})}}));
  // This property has no column of its own; it is stored as JSON text in the meta column, without
  // its quotes.
  EXPECT_EQ(query_one("SELECT meta FROM features WHERE name = 'a.b.x'"),
            Value("{\"position_info\": \"L3\"}"));
}

TEST_F(StoreTest, AlterInvalidPropertyMessageAndLog) {
  persist({item("a.b.x")});
  // The capture has to exist before the call whose events it collects.
  lumora::shared::LogCapture logs;
  store_->alter_features(
      names_dict({{"a.b.x", Value::dict({{"alterations", Value::dict({{"Owner", "'me'"}})}})}}));
  auto events = logs.find("Invalid property for ALTER FEATURE");
  ASSERT_EQ(events.size(), 1u);
  // The request wrote "Owner"; the log and the message give the name in lower case.
  EXPECT_EQ(*lumora::shared::log_field(events[0], "property_name"), "owner");
  auto errors = logs.find("Error while altering feature");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].exception.find("Property 'owner' cannot be altered. Valid properties are: "
                                     "description, status."),
            std::string::npos);
}

// A failed feature undoes its own changes only; the feature altered before it keeps
// its change, as its "ALTERED" outcome says.
TEST_F(StoreTest, AlterFailureUndoesOnlyThatFeature) {
  persist({item("a.b.x"), item("a.b.y")});
  // Both features are altered in one call. The valid description of a.b.y stands before its
  // unknown property, so the failure comes with a change that has to be undone.
  FeatureResults results = store_->alter_features(names_dict(
      {{"a.b.x", Value::dict({{"alterations", Value::dict({{"description", "'kept'"}})}})},
       {"a.b.y",
        Value::dict({{"alterations", Value::dict({{"description", "'no'"}, {"bad", "1"}})}})}}));
  EXPECT_EQ(results.find("a.b.x")->status, "ALTERED");
  EXPECT_EQ(results.find("a.b.y")->status, "ERROR");
  EXPECT_EQ(query_one("SELECT description FROM features WHERE name = 'a.b.x'"), Value("kept"));
  EXPECT_EQ(query_one("SELECT description FROM features WHERE name = 'a.b.y'"), Value());
}

TEST_F(StoreTest, AlterMissingFeatures) {
  persist({item("a.b.x")});
  // A missing feature with if_exists set is skipped before its positions are looked at, and the
  // call returns normally.
  FeatureResults skipped = store_->alter_features(names_dict(
      {{"a.b.gone", Value::dict({{"if_exists", true},
                                 {"positions", Value::list({Value::list({"FIRST"})})}})}}));
  EXPECT_EQ(*skipped.find("a.b.gone"),
            (FeatureOutcome{"SKIPPED", "Feature skipped as not exists"}));
  UserException error = user_error([&] {
    store_->alter_features(names_dict(
        {{"z.gone", Value::dict()}, {"a.b.x", Value::dict()}, {"a.gone", Value::dict()}}));
  });
  EXPECT_EQ(error.code(), "ALTER-FEATURES-NOT-FOUND");
  // All missing names are reported at once, in the order of the request; here they are not sorted,
  // as the causes of a failed drop are.
  EXPECT_EQ(error.message(), "Cannot alter features that do not exist: z.gone, a.gone");
}

// --- positions ----------------------------------------------------------------------------

// Namespace "ns" holds ns.a at 3 and ns.b at 2; ns.m (the feature moved) has none.
TEST_F(StoreTest, PositionActions) {
  persist({item("ns.a"), item("ns.b"), item("ns.m"), item("ns.c"), item("other.z"),
           item("ns.sub.deep")});
  set_position("ns.a", Value(3));
  set_position("ns.b", Value(2));
  set_position("other.z", Value(100));
  // A higher position comes first. FIRST takes the highest value plus one, 3 + 1 = 4, and keeps
  // the number's kind: 3.0 gives 4.0. LAST halves the lowest, 2 / 2 = 1.0. Between two neighbours
  // the midpoint is used: AFTER ns.a lies between 3 and 2 and gives 2.5, and BEFORE ns.a with ns.c
  // at 5 gives 4.0. The 100 of other.z never counts, as it lies in another namespace.
  struct Case {
    const char* feature;
    Value entries;
    const char* expected;
    std::vector<std::pair<const char*, Value>> setup = {};
  } cases[] = {
      {"ns.m", Value::list({Value::list({"ABSOLUTE", "1"})}), "2.5"},
      {"ns.m", Value::list({Value::list({"ABSOLUTE", Value(2)})}), "1.0"},
      {"ns.m", Value::list({Value::list({"ABSOLUTE", " 5 "})}), "1.0"},
      {"ns.m", Value::list({Value::list({"ABSOLUTE", "0"})}), "3.0"},
      {"ns.m", Value::list({Value::list({"FIRST"})}), "4"},
      {"ns.m", Value::list({Value::list({"FIRST"})}), "4.0", {{"ns.a", Value(3.0)}}},
      {"ns.m", Value::list({Value::list({"LAST"})}), "1.0"},
      {"ns.m", Value::list({Value::list({"LAST"})}), "0.25", {{"ns.b", Value(0.5)}}},
      {"ns.m", Value::list({Value::list({"AFTER", "ns.a"})}), "2.5"},
      {"ns.m", Value::list({Value::list({"AFTER", "ns.b"})}), "1.0"},
      {"ns.m", Value::list({Value::list({"BEFORE", "ns.a"})}), "4.5"},
      {"ns.m", Value::list({Value::list({"BEFORE", "ns.a"})}), "4.0", {{"ns.c", Value(5)}}},
      {"ns.a", Value::list({Value::list({"HIDE"})}), "None"},
      {"ns.a", Value::list({Value::list({"SIDEWAYS", "x"})}), "None"},
      {"ns.a", Value::list({Value::list({"FIRST"})}), "4"},
      // The last entry decides; each sees the writes of the entries before it.
      {"ns.m", Value::list({Value::list({"FIRST"}), Value::list({"FIRST"})}), "5"},
      // A nested namespace belongs to its parent's reads.
      {"ns.m", Value::list({Value::list({"FIRST"})}), "8", {{"ns.sub.deep", Value(7)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.feature) + " " + c.entries.repr());
    // The transaction is opened by hand so that the setup positions and the move both belong to
    // it, and one rollback removes them.
    store_->session().begin();  // the case's own positions are undone with it
    // Called directly and not through set_position, whose commit would carry this case's setup
    // into the next ones.
    for (const auto& [name, position] : c.setup) store_->_update_position(name, position);
    FeatureResults results =
        store_->alter_features(names_dict({{c.feature, Value::dict({{"positions", c.entries}})}}));
    EXPECT_EQ(results.find(c.feature)->status, "NEW_POSITION");
    EXPECT_EQ(results.find(c.feature)->message, c.expected);
    Value stored = query_one("SELECT position FROM features WHERE name = ?", c.feature);
    // The stored value must have the same text as the outcome message, so an integer stays an
    // integer in the file. HIDE and the unknown action both store null, shown as None.
    EXPECT_EQ(stored.repr(), c.expected);
    // Nothing was committed: the caller's rollback undoes the move.
    store_->rollback();
  }
  EXPECT_EQ(query_one("SELECT position FROM features WHERE name = 'ns.m'"), Value());
}

TEST_F(StoreTest, PositionFailures) {
  // No feature here has a position. This is what makes AFTER ns.a fail, and ABSOLUTE has no
  // entries to choose from.
  persist({item("ns.a"), item("ns.m"), item("ns.n")});
  struct Case {
    Value entries;
    const char* cause;
  } cases[] = {
      {Value::list({Value::list({"AFTER", "ns.a"})}), "Reference feature 'ns.a' has no position"},
      {Value::list({Value::list({"BEFORE", "a"})}), "No row was found"},
      {Value::list({Value::list({"ABSOLUTE", "one"})}), "invalid literal for int()"},
      {Value::list({Value::list({"ABSOLUTE", "0"})}), "list index out of range"},
      {Value::list({Value::list()}), "non-empty sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.repr());
    // The property change of the failing feature is undone with its position work; the
    // feature before it keeps its change.
    Value request =
        names_dict({{"ns.n", Value::dict({{"alterations", Value::dict({{"description", "'n'"}})}})},
                    {"ns.m", Value::dict({{"alterations", Value::dict({{"description", "'m'"}})},
                                          {"positions", c.entries}})}});
    lumora::shared::LogCapture logs;
    // A failed position raises an error for the whole call, whereas a failed property only gives
    // its feature the "ERROR" outcome.
    UserException error = user_error([&] { store_->alter_features(request); });
    EXPECT_EQ(error.code(), "FEATURE-ALTER-POSITION-FAILED");
    EXPECT_EQ(error.message(), "Failed to alter feature 'ns.m'.");
    // The cause is searched for a fragment and not compared as a whole, so the text around it may
    // vary.
    EXPECT_NE(error.extensions().as_dict().at(Value("cause")).str().find(c.cause),
              std::string::npos);
    EXPECT_EQ(logs.find("Error while altering feature position").size(), 1u);
    EXPECT_EQ(query_one("SELECT description FROM features WHERE name = 'ns.m'"), Value());
    EXPECT_EQ(query_one("SELECT description FROM features WHERE name = 'ns.n'"), Value("n"));
    // The change of ns.n is still pending after the error. Undoing it lets the next case start
    // from null descriptions again.
    store_->rollback();
  }
}

// "_" and "%" in a namespace are plain characters: another namespace never matches.
TEST_F(StoreTest, NamespacesMatchExactly) {
  // The names are near misses for a pattern match: "_" in a LIKE pattern would accept the x of
  // axb, and LIKE ignores the case of ASCII letters, which would let in A_B.
  persist({item("a_b.m"), item("axb.top"), item("a%.top"), item("A_B.top"), item("a_b.low")});
  set_position("axb.top", Value(50));
  set_position("a%.top", Value(60));
  set_position("A_B.top", Value(70));
  set_position("a_b.low", Value(1));
  FeatureResults results = store_->alter_features(
      names_dict({{"a_b.m", Value::dict({{"positions", Value::list({Value::list({"FIRST"})})}})}}));
  // Only a_b.low at 1 belongs to the namespace, so the result is 1 + 1 = 2. Counting axb.top would
  // give 51, and A_B.top 71.
  EXPECT_EQ(results.find("a_b.m")->message, "2");
  // Names without "." form one namespace of their own.
  persist({item("top1"), item("top2")});
  set_position("top1", Value(9));
  results = store_->alter_features(
      names_dict({{"top2", Value::dict({{"positions", Value::list({Value::list({"FIRST"})})}})}}));
  // The highest position among names without a dot is 9, which gives 10. The higher positions of
  // the dotted names do not count.
  EXPECT_EQ(results.find("top2")->message, "10");
}

// --- downstream walk and entity inputs ----------------------------------------------------

TEST_F(StoreTest, DownstreamOf) {
  // The maps differ in shape on purpose: n.s.c has three depths, one of them for a name that is
  // not stored, and n.s.d has null instead of a map. The updates below add a depth written as
  // text, which also makes n.s.a and n.s.b depend on each other, and a computed row without a
  // feature.
  persist({item("n.s.a"), item("n.s.b", "NORMAL", "BIGINT", Value::dict({{"n.s.a", 1}})),
           item("n.s.c", "NORMAL", "BIGINT", Value::dict({{"n.s.a", 1}, {"n.s.b", 2}, {"x", 3}})),
           item("n.s.d", "NORMAL", "BIGINT", Value())});
  // A map stored as JSON text of text and a row whose feature row is gone.
  exec("UPDATE features_computed SET dependencies = '{\"n.s.b\": \"1\"}' WHERE id = 'id:n.s.a'");
  exec("INSERT INTO features_computed (id, dependencies) VALUES ('orphan', '{\"n.s.a\": 1}')");
  // The relative depth is the largest depth in the dependent's map minus that of the name asked
  // for, and it must be below max_depth. In n.s.c the largest is 3, so n.s.a has 3 - 1 = 2 and is
  // left out at a limit of 2, while n.s.b has 3 - 2 = 1 and is kept. In n.s.b the value for n.s.a
  // is 1 - 1 = 0, so only a limit of 0 excludes it.
  struct Case {
    const char* name;
    int max_depth;
    std::vector<std::string> expected;
  } cases[] = {
      {"n.s.a", 99, {"n.s.b", "n.s.c"}},
      {"n.s.a", 2, {"n.s.b"}},  // relative depth of n.s.a in n.s.c is 2
      {"n.s.b", 1, {"n.s.a"}},
      {"n.s.b", 2, {"n.s.a", "n.s.c"}},
      {"n.s.b", 0, {}},
      {"N.S.A", 99, {}},
      {"nobody", 99, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.max_depth));
    // The orphan row names n.s.a but never appears, since it has no features row to take a name
    // from. N.S.A finds nothing because names are matched exactly.
    EXPECT_EQ(store_->get_downstream_of(c.name, c.max_depth), c.expected);
  }
  // Asked together (as a drop asks the names of one round), each name gets its own answer,
  // a name asked twice too.
  const std::vector<std::string> together = {"n.s.b", "nobody", "n.s.a", "n.s.b"};
  // The two limits give n.s.b different answers, n.s.a and n.s.c at 99 but n.s.a alone at 1, so
  // the comparison shows that the joint call applies the limit as well.
  for (const int max_depth : {99, 1}) {
    std::vector<std::vector<std::string>> one_by_one;
    for (const std::string& name : together)
      one_by_one.push_back(store_->get_downstream_of(name, max_depth));
    EXPECT_EQ(store_->get_downstream_of_each(together, max_depth), one_by_one) << max_depth;
  }
  // Without a limit the joint call gives the same answers here as a limit of 99.
  EXPECT_EQ(store_->get_downstream_of_each({"n.s.a", "n.s.b"}),
            (std::vector<std::vector<std::string>>{{"n.s.b", "n.s.c"}, {"n.s.a", "n.s.c"}}));
}

TEST_F(StoreTest, EntityInputs) {
  // The entity is the part of the type after "#". Only input functions count, INPUT and
  // INPUT_TRANSFORM_L among them: e.calc has an entity type but is an ADD, and e.plain is an input
  // without an entity, so both are left out.
  persist({item("e.u.id", "NORMAL", "BIGINT#USERS", Value::dict(), "INPUT"),
           item("e.o.id", "NORMAL", "BIGINT#ORDERS", Value::dict(), "INPUT_TRANSFORM_L"),
           item("e.u.id2", "NORMAL", "VARCHAR#USERS", Value::dict(), "INPUT"),
           item("e.plain", "NORMAL", "BIGINT", Value::dict(), "INPUT"),
           item("e.calc", "NORMAL", "BIGINT#USERS", Value::dict(), "ADD")});
  lumora::registry::EntityInputFeatures expected = {{"USERS", {"e.u.id", "e.u.id2"}},
                                                    {"ORDERS", {"e.o.id"}}};
  EXPECT_EQ(store_->get_entity_input_features(), expected);
  // e.plain added nothing to the listing above, yet its type is still read. A type text that
  // cannot be parsed makes the whole listing fail instead of being passed over.
  exec("UPDATE features_computed SET datatype = 'NOT A TYPE' WHERE id = 'id:e.plain'");
  EXPECT_ANY_THROW(store_->get_entity_input_features());
}

// --- edges --------------------------------------------------------------------------------

TEST_F(StoreTest, EmptyRequestsTouchNothing) {
  EXPECT_TRUE(store_->drop_features(Value::dict()).empty());
  EXPECT_TRUE(store_->alter_features(Value::dict()).empty());
  // An empty request does not even open a transaction, so there is nothing for the caller to
  // commit or roll back.
  EXPECT_FALSE(store_->session().in_transaction());
}

TEST_F(StoreTest, DatabaseErrorsOfTheLookupAreSqlErrors) {
  persist({item("a.b.x")});
  // Renaming the table makes the lookup's query fail while the rows stay intact, so the same store
  // can be made to work again further down.
  exec("ALTER TABLE features_computed RENAME TO hidden");
  for (int attempt = 0; attempt < 2; ++attempt) {  // nothing is cached: both attempts query
    try {
      store_->get_feature("a.b.x");
      FAIL();
    } catch (const ApplicationException& error) {
      EXPECT_EQ(error.code(), "SQL-ERROR");
      // Searching backwards from position 0 matches only at the start, so this checks the prefix
      // and leaves the rest of the message open.
      EXPECT_EQ(error.message().rfind("SQLAlchemyError: ", 0), 0u) << error.message();
    }
  }
  exec("ALTER TABLE hidden RENAME TO features_computed");
  // The feature is found once the table is back, so the earlier failures were not remembered as a
  // missing name.
  EXPECT_NE(store_->get_feature("a.b.x"), nullptr);
}

TEST_F(StoreTest, ClosedStoreRefusesWork) {
  persist({item("a.b.x")});
  // Written but not committed, in contrast to the line before. The two names show after reopening
  // which work survives a close.
  store_->persist_feature_rows({item("a.b.pending")});
  store_->close();  // what was not committed is rolled back
  // A lookup on the closed store raises an error; a null result would look like a feature that
  // does not exist.
  EXPECT_THROW(store_->get_feature("a.b.y"), ApplicationException);
  // A second store on the same file reads what is really stored there, independent of the state of
  // the closed one.
  SQLiteRegistryStore again(dir_.file("r.db"));
  EXPECT_TRUE(again.find_feature_rows("a.b.x").has_value());
  EXPECT_FALSE(again.find_feature_rows("a.b.pending").has_value());
}
