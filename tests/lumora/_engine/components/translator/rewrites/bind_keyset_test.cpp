// @BIND_KEYSET resolution: the keyset SQL helpers, the choice among keysets and external
// sources, the ROW parameters and the rewrite of a whole feature set, plus one request
// compiled through the entry.
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace rw = lumora::translator::rewrites;
using dm::ExprPtr;
using dm::LocalFeatures;
using lumora::shared::LanguageEnum;
using pycompat::Value;
using translator_test::code_of;

constexpr LanguageEnum kDuck = LanguageEnum::DUCKDB;

ExprPtr id(std::string name) { return dm::Expression::Identifier(std::move(name)); }
ExprPtr text(std::string value) { return dm::Expression::LiteralVarchar(std::move(value)); }
ExprPtr arr(std::vector<ExprPtr> items) { return dm::ArrayExpr(std::move(items)); }
// The entity annotation is what lets a target be matched by entity as well as by name: C and a
// second input C2 typed this way for CUSTOMER are interchangeable to the pairing, while S, typed
// for STORE, is not.
dm::TypePtr bigint_of(std::string entity) {
  return dm::make_scalar("BIGINT", {.entity = std::move(entity)});
}

// What a user error carried: code, message and the line of its first location (0: none).
struct Raised {
  // Stays empty when nothing was thrown, so tests compare it with "" to assert that a call was
  // accepted.
  std::string code;
  std::string message;
  std::int64_t line = 0;
};
// Runs the call and flattens a user error into a comparable value. Only UserException is caught;
// another exception type escapes and fails the test instead of passing for a refusal.
Raised raised(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const lumora::shared::UserException& e) {
    Raised r{e.code(), e.message()};
    // A location that is no list, or an empty one, leaves the line at 0. Feature lines start at 1,
    // so 0 cannot be mistaken for a real position.
    if (e.location().is_list() && !e.location().as_list().empty()) {
      r.line = e.location().as_list()[0].as_dict().find("line")->as_int();
    }
    return r;
  }
  return {};
}

// A feature set built feature by feature; the n-th feature is located at line n, so that
// an error's location names the feature it points at.
struct Features {
  LocalFeatures lf;
  std::int64_t line = 0;

  Features() { lf.set_compilation_target(kDuck); }
  // Returns the object itself so that a graph can be written as one chain. The order of the calls
  // fixes the line numbers, and a feature added later never shifts the earlier ones. The type may
  // be left out for features that need none.
  Features& add(std::string name, std::string function,
                std::vector<std::pair<std::string, ExprPtr>> params, dm::TypePtr type = nullptr) {
    // The name is passed by copy here because it is moved into the map only after the metadata is
    // set.
    dm::Feature f =
        translator_test::feature(name, std::move(function), std::move(params), std::move(type));
    f.meta = Value::dict({{Value("position_info"), Value::list({Value(++line), Value(1)})}});
    lf.set(std::move(name), std::move(f));
    return *this;
  }
  // Reads the line back from the stored feature, so tests state an expected location by name and
  // keep working when features are inserted. The name must have been added, since the lookup
  // result is dereferenced directly.
  std::int64_t line_of(std::string_view name) const {
    return lf.get(name)->meta.as_dict().find("position_info")->as_list()[0].as_int();
  }
};

// Two entities, one input of each, and keysets over customers.
Features keyset_world() {
  Features f;
  f.add("CUSTOMER", "ENTITY", {})
      .add("STORE", "ENTITY", {})
      .add("C", "INPUT", {}, bigint_of("CUSTOMER"))
      .add("S", "INPUT", {}, bigint_of("STORE"))
      .add(
          "KS_EU", "KEYSET",
          {{"entity", id("CUSTOMER")},
           {"query",
            text("SELECT id AS C, code AS C_NOT_BOUND FROM crm.customers WHERE region = :region")}})
      .add("KS_VIP", "KEYSET",
           {{"entity", id("CUSTOMER")},
            {"query", text("SELECT id AS C FROM crm.vips WHERE region = :region")}})
      .add("KS_ALL", "KEYSET",
           {{"entity", id("CUSTOMER")}, {"query", text("SELECT id AS C FROM sales.orders")}})
      .add("KS_STORE", "KEYSET",
           {{"entity", id("STORE")}, {"query", text("SELECT id AS S FROM stores")}})
      .add("KS_ALIAS", "ALIAS", {{"feature", id("KS_EU")}})
      .add("R_EU", "ROW_CONSTRUCTOR",
           {{"fields", arr({dm::Expression::LiteralField("REGION")})},
            {"expressions", arr({text("EU")})}});
  return f;
}

// Adds a binding in the form it has before the rewrite. A null params argument leaves the entry
// out altogether, which is different from binding an empty ROW. The targets are taken by value so
// that their names can be moved into identifiers.
void add_binder(Features& f, const std::string& name, ExprPtr reference, ExprPtr params,
                std::vector<std::string> targets = {"C"}) {
  std::vector<ExprPtr> ids;
  for (std::string& t : targets) ids.push_back(id(std::move(t)));
  std::vector<std::pair<std::string, ExprPtr>> p = {{"keyset_or_source", std::move(reference)}};
  if (params) p.emplace_back("params", std::move(params));
  p.emplace_back("features", arr(std::move(ids)));
  f.add(name, "BIND_KEYSET", std::move(p));
}

const Value& at(const Value& dict, std::string_view key) {
  const Value* v = dict.as_dict().find(key);
  // Throwing with the key's name ends the test with a readable cause, where dereferencing the
  // missing entry would crash the whole test program.
  if (v == nullptr) throw std::out_of_range(std::string(key));
  return *v;
}
std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.items()) out.push_back(v.str());
  return out;
}

// The response data of the request so far: records and warnings.
Value output(std::string_view key) {
  // The namespace read here has to be the one that SetUp opens. A missing namespace or key is
  // returned as an empty list, so comparing with an empty list means that nothing was recorded,
  // whether or not the entry exists.
  const Value data = lumora::shared::get_output_data();
  const Value* ns = data.as_dict().find("default");
  const Value* found = ns ? ns->as_dict().find(key) : nullptr;
  return found ? *found : Value::list();
}

class BindKeysetTest : public ::testing::Test {
 protected:
  // The order matters: the services are installed before the slots are saved, so what TearDown
  // puts back is the working set and not an uninstalled one. Request data is reset as well, which
  // keeps the records of one test out of the next. One test also calls this by hand between its
  // cases.
  void SetUp() override {
    // Installed once per process; the evaluation slots the tests replace are restored to it.
    lumora::orchestrator::install_translator_services();
    lumora::shared::reset_context_vars();
    lumora::shared::set_output_data_stack("default");
    saved_evaluation_ = rw::constant_evaluation_services();
  }
  // The slots outlive the fixture, and the replacements capture this fixture's pointer. Without
  // the restore, a later test that evaluates an expression would call into a destroyed object.
  void TearDown() override { rw::constant_evaluation_services() = saved_evaluation_; }
  // Compile-time evaluations answer `result` and record the texts they were asked for.
  void evaluate_as(std::function<Value()> result) {
    // The compile step records the text it receives and returns a fixed statement; the run step
    // ignores that statement and answers with a single row. The callback is invoked when the
    // evaluation runs, not when it is installed, so a test can also make the evaluation fail by
    // throwing from it.
    rw::constant_evaluation_services() = {
        .compile_duckdb_sql =
            [this](std::string_view query, std::string_view) {
              evaluated.emplace_back(query);
              return std::string("SELECT 1");
            },
        .run_duckdb_local = [result](std::string_view) { return Value::list({result()}); }};
  }
  // Texts as they were before compilation, in the order of the requests. It keeps growing across
  // calls, so tests clear it before checking a new one.
  std::vector<std::string> evaluated;

 private:
  rw::ConstantEvaluationServices saved_evaluation_;
};

// --- keyset SQL ----------------------------------------------------------------------------

TEST(BindKeysetSql, NormalizesSourceNames) {
  // Outer blanks, double quotes and backticks are dropped and the rest is lower-cased, part by
  // part. Square brackets and single quotes are kept, so "[Dbo].[T]" becomes "[dbo].[t]" and does
  // not match a plain dbo.t.
  const std::pair<const char*, const char*> cases[] = {
      {"  \"Sales\".`Orders`  ", "sales.orders"},
      {"[Dbo].[T]", "[dbo].[t]"},
      {"'X'", "'x'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rw::_normalize_source(in), out) << in;
}

TEST(BindKeysetSql, LineageListsEachTableOnceInOrder) {
  // The alias belongs to the entry, so the self-join yields both "orders as a" and "orders as b".
  // In the UNION neither use has an alias, and orders and "ORDERS" normalize to the same text,
  // which leaves one entry. A query without tables gives an empty list, not an error.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"SELECT a.id FROM orders AS a JOIN \"ORDERS\" AS b ON a.id = b.id JOIN crm.people p ON "
       "p.id = a.id",
       {"orders as a", "orders as b", "crm.people as p"}},
      {"SELECT id FROM orders UNION SELECT id FROM \"ORDERS\"", {"orders"}},
      {"SELECT 1", {}},
  };
  for (const auto& [sql, lineage] : cases) EXPECT_EQ(rw::_sql_lineage(sql, kDuck), lineage) << sql;
}

TEST(BindKeysetSql, PlaceholdersAreLowerCasedWithRepeats) {
  // The text has the placeholders in the order A, b, a; the result is a, a, b. Names are therefore
  // lower-cased and sorted, and a repeated one is kept, so a caller that wants the distinct names
  // has to reduce the list itself.
  EXPECT_EQ(rw::_placeholder_names("SELECT id FROM t WHERE a = :A OR b = :b OR c = :a", kDuck),
            (std::vector<std::string>{"a", "a", "b"}));
}

TEST(BindKeysetSql, UnreadableSqlIsAParseErrorWithAHint) {
  // Both helpers have to parse the query before they can answer, and both must turn a parser
  // failure into the same user error.
  for (const auto& call : std::vector<std::function<void()>>{
           [] { rw::_sql_lineage("SELECT FROM WHERE (", kDuck); },
           [] { rw::_placeholder_names("SELECT FROM WHERE (", kDuck); }}) {
    try {
      call();
      // Without this line a call that does not throw would skip the catch block and the test would
      // pass having checked nothing.
      ADD_FAILURE() << "no error";
    } catch (const lumora::shared::UserException& e) {
      EXPECT_EQ(e.code(), "KEYSET-QUERY-SQL-PARSE-ERROR");
      EXPECT_FALSE(at(e.extensions(), "hint").as_str().empty());
    }
  }
}

TEST(BindKeysetSql, SubstitutesRenderedLiterals) {
  struct Case {
    const char* query;
    Value values;
    const char* sql;
  };
  // The values are rendered as SQL literals, not pasted in: the quote in O'Brien is doubled, and
  // both uses of :n are filled from one entry. A null value becomes the word NULL and the
  // comparison operator is left as written. The last case shows that the query is parsed and
  // printed again even when there is nothing to fill, as its keywords come back in upper case.
  const Case cases[] = {
      {"SELECT id FROM t WHERE name = :n OR other = :n",
       Value::dict({{Value("n"), Value("O'Brien")}}),
       "SELECT id FROM t WHERE name = 'O''Brien' OR other = 'O''Brien'"},
      {"SELECT id FROM t WHERE a = :a AND b = :b AND c = :c",
       Value::dict({{Value("a"), Value(std::int64_t{3})},
                    {Value("b"), Value(true)},
                    {Value("c"), Value()}}),
       "SELECT id FROM t WHERE a = 3 AND b = TRUE AND c = NULL"},
      {"select id from t", Value::dict(), "SELECT id FROM t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rw::_substitute(c.query, c.values, kDuck, "KS"), c.sql) << c.query;
  }
}

TEST(BindKeysetSql, MismatchedParametersNameBothSides) {
  const std::string prefix =
      "@BIND_KEYSET() parameters must exactly match the named placeholders for KS; ";
  const std::string suffix = ". Add missing ROW fields and remove extra fields.";
  struct Case {
    const char* query;
    Value values;
    const char* middle;
  };
  // Both sides are listed sorted and without regard to the order in the query or the dictionary,
  // and an empty side reads "none". Either a missing or an extra name is refused. In the last case
  // the placeholder is folded to a while the key A is taken as given, so keys have to arrive in
  // lower case; the ROW reader delivers them that way.
  const Case cases[] = {
      {"SELECT 1 WHERE :b = :a",
       Value::dict({{Value("c"), Value(1)}, {Value("a"), Value(1)}, {Value("b"), Value(1)}}),
       "expected a, b; got a, b, c"},
      {"SELECT 1 WHERE :b = :a", Value::dict({{Value("a"), Value(1)}}), "expected a, b; got a"},
      {"SELECT 1", Value::dict({{Value("a"), Value(1)}}), "expected none; got a"},
      {"SELECT :A", Value::dict({{Value("A"), Value(1)}}), "expected a; got A"},
  };
  for (const Case& c : cases) {
    const Raised r = raised([&] { rw::_substitute(c.query, c.values, kDuck, "KS"); });
    EXPECT_EQ(r.code, "BIND-KEYSET-PARAM-MISMATCH");
    EXPECT_EQ(r.message, prefix + c.middle + suffix);
  }
}

TEST(BindKeysetSql, ChainsOfValueAliasAndOneParameterFeaturesEnd) {
  Features f;
  // V1 and V2 refer to each other, as do A1 and A2, and LOOP refers to itself. Each lookup below
  // has to stop on such a cycle instead of running forever. TWO has two parameters, so there is no
  // single one to follow.
  f.add("V1", "VALUE", {{"value", id("V2")}})
      .add("V2", "VALUE", {{"value", id("V1")}})
      .add("Q", "VALUE", {{"value", text("SELECT 'it''s'")}})
      .add("WRAP", "UPPER", {{"this", id("Q")}})
      .add("TWO", "CONCAT", {{"a", text("x")}, {"b", text("y")}})
      .add("LOOP", "UPPER", {{"this", id("LOOP")}})
      .add("A1", "ALIAS", {{"feature", id("A2")}})
      .add("A2", "ALIAS", {{"feature", id("A1")}})
      .add("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", arr({id("KS_1"), text("x")})}});
  LocalFeatures& lf = f.lf;
  // A VALUE cycle stops at the identifier where the repeat is found.
  EXPECT_EQ(rw::_resolved_expr(id("V1"), lf)->get_value_identifier(), "V1");
  // A feature that is no VALUE ends the walk, and its own identifier is the result.
  EXPECT_EQ(rw::_resolved_expr(id("TWO"), lf)->get_value_identifier(), "TWO");
  EXPECT_EQ(rw::_unaliased_name("A1", lf), "A1");
  // An unknown name comes back unchanged, which lets the caller put that name into its not-found
  // error.
  EXPECT_EQ(rw::_unaliased_name("MISSING", lf), "MISSING");
  // The text is read through the single parameter of WRAP without applying its function: the
  // result is not in upper case. Doubled quotes are undone on the way, so 'it''s' arrives as
  // 'it's'.
  EXPECT_EQ(rw::_string_value(id("WRAP"), lf), "SELECT 'it's'");
  EXPECT_EQ(code_of([&] { rw::_string_value(id("TWO"), lf); }), "KEYSET-QUERY-NOT-LITERAL");
  EXPECT_EQ(code_of([&] { rw::_string_value(id("LOOP"), lf); }), "KEYSET-QUERY-NOT-LITERAL");
  // Members may be given through a feature that holds an array or as an array in place. The text
  // item still counts here; items that are no feature references are dropped later, when a group
  // is resolved.
  EXPECT_EQ(rw::_members(id("ARR"), lf).size(), 2u);
  EXPECT_EQ(rw::_members(arr({id("X")}), lf).size(), 1u);
}

// --- source selection ------------------------------------------------------------------------

TEST(BindKeysetSelection, ActiveSourcesTakeTablesThenQueryTables) {
  Features f;
  // The doubled quotes in this query have to be undone before it can be parsed; otherwise its
  // second table, crm.people, would be missed.
  f.add("SRC1", "EXTERNAL_SQL",
        {{"source_table", text("\"Sales\".\"Orders\"")},
         {"query", text("SELECT * FROM sales.orders JOIN crm.people ON x = ''a''")}})
      .add("SRC2", "EXTERNAL_SQL_QUERY",
           {{"source_table", text("sales.orders")}, {"query", text("SELECT FROM (")}})
      .add("SRC3", "EXTERNAL_VIEW_QUERY",
           {{"source_table", text("v.broken")}, {"query", text("SELECT FROM (")}})
      .add("OTHER", "BIND_SQL", {{"query", text("SELECT * FROM elsewhere")}});
  // Sources are read feature by feature, the named table first and then the tables of its query,
  // which is why crm.people comes before v.broken. sales.orders is found three times and listed
  // once. An unreadable query is passed over without an error and the named table still counts.
  // BIND_SQL is no external source, so elsewhere is absent.
  EXPECT_EQ(rw::_active_sources(f.lf, kDuck),
            (std::vector<std::string>{"sales.orders", "crm.people", "v.broken"}));
  Features none;
  EXPECT_TRUE(rw::_active_sources(none.lf, kDuck).empty());
}

TEST(BindKeysetSelection, BoundTargetsOfABinding) {
  Features f = keyset_world();
  add_binder(f, "B", id("KS_EU"), nullptr, {"C", "S"});
  // This binding has no features parameter at all, which must give an empty set and not a failed
  // lookup.
  f.add("B0", "BIND_KEYSET", {{"keyset_or_source", id("KS_EU")}});
  // Only the names are collected. S belongs to another entity than the keyset, but that is checked
  // later by the rewrite.
  EXPECT_EQ(rw::_bound_for_targets(*f.lf.get("B"), f.lf),
            (std::set<std::string, std::less<>>{"C", "S"}));
  EXPECT_TRUE(rw::_bound_for_targets(*f.lf.get("B0"), f.lf).empty());
}

TEST(BindKeysetSelection, CandidateOfAnAliasReadsTheKeyset) {
  // The candidate keeps the requested name, KS_ALIAS, as its member, while entity, lineage and SQL
  // come from KS_EU behind it. The value for region is already filled in, so the text is ready to
  // run.
  Features f = keyset_world();
  const Value candidate =
      rw::_keyset_candidate("KS_ALIAS", Value::dict({{Value("region"), Value("EU")}}), f.lf, kDuck);
  EXPECT_EQ(at(candidate, "member").str(), "KS_ALIAS");
  EXPECT_EQ(at(candidate, "entity").str(), "CUSTOMER");
  EXPECT_EQ(texts(at(candidate, "parameter_names")), (std::vector<std::string>{"region"}));
  EXPECT_EQ(texts(at(candidate, "source_lineage")), (std::vector<std::string>{"crm.customers"}));
  EXPECT_EQ(at(candidate, "substituted_sql").str(),
            "SELECT id AS C, code AS C_NOT_BOUND FROM crm.customers WHERE region = 'EU'");
  const Raised r = raised([&] { rw::_keyset_candidate("C", Value::dict(), f.lf, kDuck); });
  EXPECT_EQ(r.code, "KEYSET-GROUP-MEMBER-NOT-KEYSET");
  EXPECT_EQ(r.message, "KEYSET_GROUP() only accepts KEYSET feature references; replace feature C.");
  EXPECT_EQ(r.line, f.line_of("C"));
}

TEST(BindKeysetSelection, DirectSourceKeysPairWithTargets) {
  struct Case {
    const char* name;
    // The condition of the source, where %name refers to a key input. In a pairing the first name
    // is that reference and the second the target it feeds.
    const char* on;
    std::vector<std::string> targets;
    // The pairing, or none when the binding is refused.
    std::optional<rw::KeyPairing> pairing;
  };
  // A reference is first given a free target of its own entity, in target order. With targets C2,
  // C and the condition on %C and %C2, %C takes C2 and %C2 is left with C, although both names
  // would match exactly. Every target needs a reference of its own: naming %C twice does not cover
  // both C and C2, and a condition without references or a binding without targets is refused too.
  const Case cases[] = {
      {"by name in any case",
       "%s = store_id AND %c = cust_id",
       {"C", "S"},
       rw::KeyPairing{{"S", "S"}, {"C", "C"}}},
      {"by entity", "%C = cust_id", {"C2"}, rw::KeyPairing{{"C", "C2"}}},
      {"same entity before same name",
       "%C = a AND %C2 = b",
       {"C2", "C"},
       rw::KeyPairing{{"C", "C2"}, {"C2", "C"}}},
      {"no reference", "TRUE", {"C"}, std::nullopt},
      {"one target left", "%C = cust_id", {"C", "S"}, std::nullopt},
      {"one reference twice", "%C = a AND %C = b", {"C", "C2"}, std::nullopt},
      {"no target", "%C = a", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Features f = keyset_world();
    f.add("C2", "INPUT", {}, bigint_of("CUSTOMER"))
        .add("SRC", "EXTERNAL_SQL",
             {{"source_table", text("sales.orders")},
              {"query", text("SELECT * FROM sales.orders WHERE x = ''y''")},
              {"on_condition", text(c.on)}});
    add_binder(f, "B", id("SRC"), nullptr, c.targets);
    // The refusals do not depend on the active sources, so an empty list is passed. They are
    // located at the binding B, not at the source.
    if (!c.pairing) {
      const Raised r = raised([&] {
        rw::_direct_source_resolution("B", "SRC", *f.lf.get("B"), *f.lf.get("SRC"), f.lf, {});
      });
      EXPECT_EQ(r.code, "BIND-KEYSET-DIRECT-SOURCE-ENTITY-MISMATCH");
      EXPECT_EQ(r.line, f.line_of("B"));
      continue;
    }
    const auto [record, pairing] = rw::_direct_source_resolution(
        "B", "SRC", *f.lf.get("B"), *f.lf.get("SRC"), f.lf, {"sales.orders"});
    EXPECT_EQ(pairing, *c.pairing);
    EXPECT_EQ(at(record, "requested_kind").str(), "DIRECT_SOURCE");
    // A direct source is its own only candidate. Its match is recorded under the feature name SRC
    // and not under the table name, and its query only has its doubled quotes undone, as it takes
    // no parameters.
    const Value& candidate = at(record, "candidates").as_list()[0];
    EXPECT_EQ(texts(at(candidate, "matched_sources")), (std::vector<std::string>{"SRC"}));
    EXPECT_EQ(at(candidate, "substituted_sql").str(), "SELECT * FROM sales.orders WHERE x = 'y'");
    EXPECT_TRUE(at(record, "warning").is_none());
  }
}

// --- parameters ------------------------------------------------------------------------------

class BindKeysetParams : public BindKeysetTest {};

TEST_F(BindKeysetParams, FieldsThatDependOnTheBoundFeaturesAreRefused) {
  struct Case {
    const char* name;
    ExprPtr value;
    bool refused;
  };
  // C_PLUS is computed from C, so using it would make the query that supplies C depend on C. S is
  // no constant either, but B does not bind it, so this check lets it pass; whether it has a value
  // at compile time is found out when the ROW is evaluated.
  const Case cases[] = {
      {"the bound feature", id("C"), true}, {"upstream of it", id("C_PLUS"), true},
      {"another input", id("S"), false},    {"a literal", text("EU"), false},
      {"a constant", id("LIMIT_N"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Features f = keyset_world();
    // LIMIT_N exists only as a constant, not as a feature, so the dependency walk must cope with a
    // name that the feature set does not hold.
    f.lf.set_const_values(Value::dict({{Value("LIMIT_N"), Value(5)}}));
    f.add("C_PLUS", "ADD", {{"this", id("C")}, {"expression", dm::Expression::LiteralBigint(1)}})
        .add("R", "ROW_CONSTRUCTOR",
             {{"fields", arr({dm::Expression::LiteralField("Region")})},
              {"expressions", arr({c.value})}});
    add_binder(f, "B", id("KS_EU"), id("R"));
    const Raised r = raised([&] { rw::validate_bind_keyset_params_are_constant(f.lf); });
    if (!c.refused) {
      EXPECT_EQ(r.code, "");
      continue;
    }
    EXPECT_EQ(r.code, "BIND-KEYSET-PARAM-NOT-CONSTANT");
    // The field was written as Region and is reported in lower case, the form in which it is
    // matched with placeholders.
    EXPECT_EQ(r.message,
              "@BIND_KEYSET() parameter 'region' must be compile-time evaluable; replace it with "
              "a literal or CONST expression.");
    // The location is the ROW, where the field has to be changed, and not the binding that uses
    // it.
    EXPECT_EQ(r.line, f.line_of("R"));
  }
}

TEST_F(BindKeysetParams, MalformedRowsAreRefusedBeforeAnyEvaluation) {
  struct Case {
    const char* name;
    ExprPtr params;
    std::vector<std::string> fields;
    const char* code;
    // True when the error points at the feature that params refers to, which in the second case is
    // C and not a ROW. An inline value has no feature to point at, so its error carries no
    // location.
    bool located_at_row;
  };
  // Field_2 is refused as a generated name whatever its case. Region and REGION are two fields in
  // the ROW but would fill the same placeholder once lower-cased, so one value would be lost
  // without this error.
  const Case cases[] = {
      {"inline value", text("EU"), {}, "BIND-KEYSET-PARAMS-NOT-ROW", false},
      {"a feature that is no ROW", id("C"), {}, "BIND-KEYSET-PARAMS-NOT-ROW", true},
      {"a generated field name", id("R"), {"a", "Field_2"}, "BIND-KEYSET-PARAM-UNNAMED", true},
      {"an empty field name", id("R"), {"a", ""}, "BIND-KEYSET-PARAM-UNNAMED", true},
      {"names equal but for case",
       id("R"),
       {"Region", "REGION"},
       "BIND-KEYSET-PARAM-DUPLICATE",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Features f = keyset_world();
    std::vector<ExprPtr> names;
    std::vector<ExprPtr> values;
    for (const std::string& n : c.fields) {
      names.push_back(dm::Expression::LiteralField(n));
      values.push_back(id("S"));  // would need an evaluation
    }
    f.add("R", "ROW_CONSTRUCTOR", {{"fields", arr(names)}, {"expressions", arr(values)}});
    evaluated.clear();
    // The evaluation is set up to succeed. If it were reached before the field names are checked,
    // the text would show up in the recorded list and the last expectation would fail.
    evaluate_as([] { return Value::dict({{Value("BIND_KEYSET_PARAM"), Value(1)}}); });
    const Raised r = raised([&] { rw::_row_values(c.params, f.lf); });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.line, c.located_at_row ? f.line_of(c.params->get_value_str()) : 0);
    EXPECT_TRUE(evaluated.empty());
  }
}

TEST_F(BindKeysetParams, LiteralsAndConstantsAreTakenOthersEvaluated) {
  Features f = keyset_world();
  f.lf.set_const_values(Value::dict({{Value("N"), Value(5)}}));
  // The three fields take three routes: EU resolves to a literal through its VALUE feature, N is
  // found among the constants, and the sum can only be had by evaluating it.
  f.add("EU", "VALUE", {{"value", text("EU")}})
      .add("UNNAMED_ADD1", "ADD", {{"expr1", id("N")}, {"expr2", dm::Expression::LiteralBigint(1)}})
      .add("R", "ROW_CONSTRUCTOR",
           {{"fields",
             arr({dm::Expression::LiteralField("Region"), dm::Expression::LiteralField("N"),
                  dm::Expression::LiteralField("Top")})},
            {"expressions", arr({id("EU"), id("N"), id("UNNAMED_ADD1")})}});
  std::optional<rw::ExpressionFormatterStandIn> formatter(
      std::in_place, [](const ExprPtr&, const LocalFeatures&) { return "  N + 1 "; });
  evaluate_as([] { return Value::dict({{Value("BIND_KEYSET_PARAM"), Value(6)}}); });
  const Value values = rw::_row_values(id("R"), f.lf);
  EXPECT_EQ(values.repr(), "{'region': 'EU', 'n': 5, 'top': 6}");
  // One text for three fields: the literal and the constant cost no evaluation. The constants are
  // passed in front as WITH N := 5, since the expression refers to N by name.
  EXPECT_EQ(evaluated,
            (std::vector<std::string>{"WITH N := 5 SELECT BIND_KEYSET_PARAM := N + 1;"}));

  // Without constants the query is a bare SELECT; a failed evaluation names the field.
  f.lf.set_const_values(Value::dict());
  f.add("R2", "ROW_CONSTRUCTOR",
        {{"fields", arr({dm::Expression::LiteralField("Top")})},
         {"expressions", arr({id("UNNAMED_ADD1")})}});
  evaluated.clear();
  // The result is dropped because only the text sent for evaluation matters here.
  rw::_row_values(id("R2"), f.lf);
  EXPECT_EQ(evaluated, (std::vector<std::string>{"SELECT BIND_KEYSET_PARAM := N + 1;"}));
  // The return type has to be spelled out, as a body that only throws would otherwise be deduced
  // to return nothing and would not fit the callback.
  evaluate_as(
      []() -> Value { throw lumora::shared::UserException("DUCKDB-QUERY-FAILED", "boom"); });
  const Raised r = raised([&] { rw::_row_values(id("R2"), f.lf); });
  // The database's own code is replaced by one that tells the user which field to change, located
  // at the ROW R2.
  EXPECT_EQ(r.code, "BIND-KEYSET-PARAM-NOT-CONSTANT");
  EXPECT_NE(r.message.find("'top'"), std::string::npos);
  EXPECT_EQ(r.line, f.line_of("R2"));
  // Two rows are no single value either.
  rw::constant_evaluation_services().run_duckdb_local = [](std::string_view) {
    return Value::list({Value::dict(), Value::dict()});
  };
  EXPECT_EQ(code_of([&] { rw::_row_values(id("R2"), f.lf); }), "BIND-KEYSET-PARAM-NOT-CONSTANT");
  // The query formatter writes a generated feature's text.
  formatter.reset();
  // Puts the one-row answer back, since the run step still returns two rows from the check before.
  evaluate_as([] { return Value::dict({{Value("BIND_KEYSET_PARAM"), Value(6)}}); });
  evaluated.clear();
  EXPECT_EQ(rw::_row_values(id("R2"), f.lf).repr(), "{'top': 6}");
  EXPECT_EQ(evaluated, (std::vector<std::string>{"SELECT BIND_KEYSET_PARAM := N + 1;"}));
}

// A DATE or TIMESTAMP field fills its placeholder with a typed literal, which Trino needs
// to compare it with a date column.
TEST_F(BindKeysetParams, DateAndTimeStampFieldsStayTyped) {
  Features f;
  // X is typed as a DATE but its text cannot be read as one. It stays a plain string and is later
  // rendered without a cast, so such a value is not reported here.
  f.add("R", "ROW_CONSTRUCTOR",
        {{"fields", arr({dm::Expression::LiteralField("D"), dm::Expression::LiteralField("T"),
                         dm::Expression::LiteralField("X")})},
         {"expressions",
          arr({dm::LiteralExpr(dm::make_scalar("DATE"), Value("2024-01-02")),
               dm::LiteralExpr(dm::make_scalar("TIMESTAMP"), Value("2024-01-02 10:11:12")),
               dm::LiteralExpr(dm::make_scalar("DATE"), Value("not a date"))})}});
  const Value values = rw::_row_values(id("R"), f.lf);
  EXPECT_EQ(values.repr(),
            "{'d': datetime.date(2024, 1, 2), 't': datetime.datetime(2024, 1, 2, 10, 11, 12), "
            "'x': 'not a date'}");
  // The dialect comes from the argument and not from the feature set, whose target is DuckDB. It
  // decides the spelling of the type: the timestamp is cast to TIMESTAMP(6).
  EXPECT_EQ(rw::_substitute("SELECT id FROM t WHERE d > :d AND ts < :t AND x = :x", values,
                            LanguageEnum::TRINO, "KS"),
            "SELECT id FROM t WHERE d > CAST('2024-01-02' AS DATE) AND ts < CAST('2024-01-02 "
            "10:11:12' AS TIMESTAMP(6)) AND x = 'not a date'");
}

// --- the rewrite -----------------------------------------------------------------------------

class BindKeysetRewrite : public BindKeysetTest {};

TEST_F(BindKeysetRewrite, RefusesWhatCannotBeResolved) {
  struct Case {
    const char* name;
    std::function<void(Features&)> build;
    const char* code;
    // Name of the feature whose line the error must carry, or "" when it carries none. The
    // mismatch between values and placeholders is of the second kind, as it is raised by the
    // substitution, which sees only texts.
    const char* located_at;
    const char* message;  // checked when given
  };
  const Case cases[] = {
      {"a literal reference", [](Features& f) { add_binder(f, "B", text("KS_EU"), nullptr); },
       "BIND-KEYSET-REFERENCE-NOT-FEATURE", "B", nullptr},
      {"an unknown keyset", [](Features& f) { add_binder(f, "B", id("NOPE"), nullptr); },
       "BIND-KEYSET-FEATURE-NOT-FOUND", "B",
       "@BIND_KEYSET() cannot resolve NOPE; define or import that keyset feature."},
      {"an alias of nothing",
       [](Features& f) {
         // The chain is followed to its end before the lookup fails, so the message names GONE,
         // the feature to define, and not the alias KS_GONE that does exist. The location stays at
         // the binding.
         f.add("KS_GONE", "ALIAS", {{"feature", id("GONE")}});
         add_binder(f, "B", id("KS_GONE"), nullptr);
       },
       "BIND-KEYSET-FEATURE-NOT-FOUND", "B",
       "@BIND_KEYSET() cannot resolve GONE; define or import that keyset feature."},
      {"a direct source with parameters",
       [](Features& f) {
         // A direct source has no placeholders to fill, so a ROW is refused even though R_EU
         // itself is well formed.
         f.add("SRC", "EXTERNAL_SQL", {{"query", text("SELECT 1")}});
         add_binder(f, "B", id("SRC"), id("R_EU"));
       },
       "BIND-KEYSET-DIRECT-SOURCE-PARAMS", "B", nullptr},
      {"a group without keyset references",
       [](Features& f) {
         // The member is the text KS_EU and not a reference to it. Texts are skipped, and a group
         // left without members is an error at the group.
         f.add("G", "KEYSET_GROUP", {{"members", arr({text("KS_EU")})}});
         add_binder(f, "B", id("G"), nullptr);
       },
       "KEYSET-GROUP-EMPTY", "G", nullptr},
      // The group's own checks come before any member is substituted: the entity first.
      {"a group over two entities and parameter sets",
       [](Features& f) {
         // KS_STORE differs from KS_EU in its entity and in lacking the placeholder region.
         // Getting the entity error shows which of the two checks runs first.
         f.add("G", "KEYSET_GROUP", {{"members", arr({id("KS_EU"), id("KS_STORE")})}});
         add_binder(f, "B", id("G"), id("R_EU"));
       },
       "KEYSET-GROUP-ENTITY-MISMATCH", "G", nullptr},
      {"a group over two parameter sets",
       [](Features& f) {
         // Both keysets are over CUSTOMER, so the entity check passes and the differing
         // placeholders, region against none, are what is refused.
         f.add("G", "KEYSET_GROUP", {{"members", arr({id("KS_EU"), id("KS_ALL")})}});
         add_binder(f, "B", id("G"), id("R_EU"));
       },
       "KEYSET-GROUP-PARAM-MISMATCH", "G", nullptr},
      {"values for other placeholders",
       [](Features& f) { add_binder(f, "B", id("KS_ALL"), id("R_EU")); },
       "BIND-KEYSET-PARAM-MISMATCH", "", nullptr},
      {"a group member that is no keyset",
       [](Features& f) {
         // KS_ALL is a valid first member; the error comes from the second and points at C itself,
         // not at the group.
         f.add("G", "KEYSET_GROUP", {{"members", arr({id("KS_ALL"), id("C")})}});
         add_binder(f, "B", id("G"), nullptr);
       },
       "KEYSET-GROUP-MEMBER-NOT-KEYSET", "C", nullptr},
      {"a feature of another kind", [](Features& f) { add_binder(f, "B", id("C"), nullptr); },
       "BIND-KEYSET-UNSUPPORTED-REFERENCE", "B",
       "@BIND_KEYSET() only accepts KEYSET, KEYSET_GROUP, EXTERNAL_COLUMNS, or INLINE_COLUMNS "
       "features; feature C uses INPUT()."},
      // A mapped source that no feature reads is still in its written form: it is refused
      // as a source the query does not use, not as a kind the binding does not accept.
      {"a mapped source that the query does not read",
       [](Features& f) {
         f.add("SRC", "EXTERNAL_COLUMNS", {});
         add_binder(f, "B", id("SRC"), nullptr);
       },
       "BIND-KEYSET-DIRECT-SOURCE-INACTIVE", "B",
       "@BIND_KEYSET(SRC) requires that mapped source to be active with matching BIND TO keys; "
       "use the source in the query or bind a KEYSET instead."},
      {"an inline source that the query does not read",
       [](Features& f) {
         f.add("SRC", "INLINE_COLUMNS", {});
         add_binder(f, "B", id("SRC"), nullptr);
       },
       "BIND-KEYSET-DIRECT-SOURCE-INACTIVE", "B", nullptr},
      {"a target of another entity",
       [](Features& f) {
         // C fits the keyset and S does not: a single target of another entity is enough to refuse
         // the whole binding.
         add_binder(f, "B", id("KS_ALL"), nullptr, {"C", "S"});
       },
       "BIND-KEYSET-ENTITY-MISMATCH", "B",
       "@BIND_KEYSET() keyset entity feature CUSTOMER must match the FOR target entity feature "
       "STORE; bind a keyset for that entity or change the INPUT annotation when defining "
       "feature B."},
      // Each bound feature is read from the column of its name: a query whose columns are
      // all named in its text and none of them so would fail in the database.
      {"a query without a column named after the bound feature",
       [](Features& f) {
         // A UNION takes its column names from its first branch, so the query gives K although the
         // second branch leaves its column unnamed. As the full list of names is known from the
         // text, the missing C can be reported at compile time.
         f.add("KS_K", "KEYSET",
               {{"entity", id("CUSTOMER")},
                {"query", text("SELECT id AS K FROM crm.customers UNION SELECT 2")}});
         add_binder(f, "B", id("KS_K"), nullptr);
       },
       "BIND-KEYSET-COLUMN-NOT-FOUND", "B",
       "@BIND_KEYSET() binds feature C from the column of that name, which the query of keyset "
       "KS_K does not give (its columns: K); name the column C in the keyset's SQL, as in AS "
       "\"C\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new graph, because the rewrite changes features in place and the builders
    // reuse the names B, G and SRC.
    Features f = keyset_world();
    c.build(f);
    const Raised r = raised([&] { rw::rewrite_bind_keyset(f.lf); });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.line, *c.located_at ? f.line_of(c.located_at) : 0);
    if (c.message) {
      EXPECT_EQ(r.message, c.message);
    }
  }
}

TEST_F(BindKeysetRewrite, AKeysetThroughAnAliasBecomesBindSql) {
  Features f = keyset_world();
  // This input has no entity annotation. It may still be bound beside C: the entity check refuses
  // a target of a different entity, not one without any.
  f.add("C_NOT_BOUND", "INPUT", {}, dm::make_scalar("BIGINT"));
  add_binder(f, "B", id("KS_ALIAS"), id("R_EU"), {"C", "C_NOT_BOUND"});
  const Value records = rw::rewrite_bind_keyset(f.lf);
  ASSERT_EQ(records.as_list().size(), 1u);
  const Value& record = records.as_list()[0];
  // The record holds less than the candidate helper returns: entity and parameter_names serve the
  // checks and are left out here. PINNED means that the binding named a keyset directly, so there
  // was no choice to make and no warning to give.
  EXPECT_EQ(record.repr(),
            "{'binding': ['C', 'C_NOT_BOUND'], 'requested_feature': 'KS_ALIAS', "
            "'requested_kind': 'KEYSET', 'active_sources': [], 'candidates': [{'member': "
            "'KS_ALIAS', 'source_lineage': ['crm.customers'], 'matched_sources': [], "
            "'substituted_sql': \"SELECT id AS C, code AS C_NOT_BOUND FROM crm.customers WHERE "
            "region = 'EU'\"}], "
            "'selected_member': 'KS_ALIAS', 'selection_reason': 'PINNED', 'warning': None}");
  const dm::Feature& binder = *f.lf.get("B");
  EXPECT_EQ(binder.function, "BIND_SQL");
  // The binding changes in place. Its reference and its ROW are gone from the parameters, replaced
  // by the finished query.
  EXPECT_EQ(binder.params.keys(), (std::vector<std::string>{"query", "features", "nested"}));
  EXPECT_EQ(binder.param("query")->get_value_str(),
            "SELECT id AS C, code AS C_NOT_BOUND FROM crm.customers WHERE region = 'EU'");
  // The text carries the QUERY type, which tells it apart from an ordinary string parameter.
  EXPECT_EQ(binder.param("query")->get_type()->get_family(), lumora::shared::DataTypeEnum::QUERY);
  EXPECT_FALSE(binder.param("nested")->get_value_bool());
  EXPECT_EQ(at(binder.computed_properties.get(), "keyset_resolution"), record);
  // The new parameters no longer mention these features, so they are listed separately, or the
  // link from the binding to them would be lost. Both the alias and the keyset behind it are kept,
  // followed by the ROW.
  EXPECT_EQ(*f.lf.additional_dependencies().find("B"),
            (std::vector<std::string>{"KS_ALIAS", "KS_EU", "R_EU"}));
  EXPECT_EQ(output("keyset_resolutions"), records);
  EXPECT_EQ(output("warnings"), Value::list());
}

TEST_F(BindKeysetRewrite, AGroupPicksTheFirstMemberAlignedWithAnActiveSource) {
  struct Case {
    const char* name;
    std::vector<const char*> sources;  // tables of active external sources
    const char* selected;
    const char* reason;
    const char* warning;  // the warning message, or "" for none
  };
  // The group order is KS_ALL2, KS_VIP, KS_ALIAS. With crm.vips active, the second member wins
  // over the first because alignment counts before order. With two aligned members, order decides
  // and a warning names the loser as KS_EU, the keyset behind the alias. With none aligned, the
  // first member is taken, also with a warning.
  const Case cases[] = {
      {"one aligned", {"crm.vips"}, "KS_VIP", "SOURCE_ALIGNMENT", ""},
      {"two aligned",
       {"crm.vips", "crm.customers"},
       "KS_VIP",
       "SOURCE_ALIGNMENT",
       "KEYSET_GROUP G aligns with more than one active external source; member KS_VIP was "
       "selected by group order over KS_EU. Pin the intended population with "
       "@BIND_KEYSET(KS_VIP)."},
      {"none aligned",
       {},
       "KS_ALL2",
       "NO_ALIGNMENT_FALLBACK",
       "KEYSET_GROUP G does not align with any active external source; member KS_ALL2 was "
       "selected by group order. Pin the intended population with @BIND_KEYSET(KS_ALL2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the records and warnings of the previous case, which the counts below would otherwise
    // include.
    SetUp();
    Features f = keyset_world();
    // It takes the placeholder region like the other members. KS_ALL could not stand here, because
    // members must agree on their parameters.
    f.add("KS_ALL2", "KEYSET",
          {{"entity", id("CUSTOMER")},
           {"query", text("SELECT id AS C FROM people WHERE region = :region")}});
    f.add("G", "KEYSET_GROUP",
          {{"members", arr({id("KS_ALL2"), id("KS_VIP"), text("ignored"), id("KS_ALIAS")})}});
    // Numbers the sources SRC1, SRC2, so that two tables of one case do not overwrite each other
    // under one name.
    std::size_t n = 0;
    for (const char* table : c.sources) {
      f.add("SRC" + std::to_string(++n), "EXTERNAL_SQL", {{"source_table", text(table)}});
    }
    add_binder(f, "B", id("G"), id("R_EU"));
    // Taken before the first rewrite, since that one replaces the binding in its own set and a
    // later copy would have nothing left to resolve.
    LocalFeatures second_copy = f.lf.clone();
    const Value record = rw::rewrite_bind_keyset(f.lf).as_list()[0];
    // The SQL driver rewrites its own copy of the same base: nothing is recorded twice.
    rw::rewrite_bind_keyset(second_copy);
    EXPECT_EQ(output("keyset_resolutions").as_list().size(), 1u);
    EXPECT_EQ(at(record, "selected_member").str(), c.selected);
    EXPECT_EQ(at(record, "selection_reason").str(), c.reason);
    // Three of the four members: the text "ignored" is dropped without an error, as the group
    // still has references.
    EXPECT_EQ(at(record, "candidates").as_list().size(), 3u);
    const Value warnings = output("warnings");
    if (*c.warning == '\0') {
      EXPECT_TRUE(at(record, "warning").is_none());
      EXPECT_EQ(warnings.as_list().size(), 0u);
      continue;
    }
    ASSERT_EQ(warnings.as_list().size(), 1u);
    // The record carries only the warning's code; the full message is found in the response's
    // warnings.
    EXPECT_EQ(at(warnings.as_list()[0], "code"), at(record, "warning"));
    EXPECT_EQ(at(warnings.as_list()[0], "message").str(), c.warning);
  }
}

TEST_F(BindKeysetRewrite, ADirectSourceBecomesBindSqlOrOverItsQuery) {
  Features f = keyset_world();
  f.add("SRC", "EXTERNAL_SQL",
        {{"source_table", text("sales.orders")},
         {"query", text("SELECT cust_id, store_id FROM sales.orders")},
         {"on_condition", text("%S = store_id AND %C = cust_id")}});
  add_binder(f, "B", id("SRC"), nullptr, {"S", "C"});
  // Set before the rewrite to check that the flag is carried over; a binding without it ends up
  // with false.
  f.lf.get("B")->params.set("nested", dm::Expression::LiteralBoolean(true));
  // A second binding of the ordinary kind, to show that the two kinds are resolved side by side
  // and recorded in the order in which they were added.
  add_binder(f, "B2", id("KS_ALL"), nullptr);
  const Value records = rw::rewrite_bind_keyset(f.lf);
  ASSERT_EQ(records.as_list().size(), 2u);
  EXPECT_EQ(at(records.as_list()[0], "selection_reason").str(), "DIRECT_SOURCE");
  EXPECT_EQ(texts(at(records.as_list()[0], "binding")), (std::vector<std::string>{"S", "C"}));
  EXPECT_EQ(at(records.as_list()[1], "selection_reason").str(), "PINNED");
  const dm::Feature& binder = *f.lf.get("B");
  // A direct source becomes BIND_SQL_OR, whose queries form a list, here with one entry. A keyset
  // becomes BIND_SQL with a single query.
  EXPECT_EQ(binder.function, "BIND_SQL_OR");
  EXPECT_EQ(binder.params.keys(), (std::vector<std::string>{"queries", "tables_per_query",
                                                            "features", "keyset_name", "nested"}));
  EXPECT_EQ(binder.param("queries")->get_inner_exprs()[0]->get_value_str(),
            "SELECT cust_id, store_id FROM sales.orders");
  EXPECT_EQ(binder.param("tables_per_query")->get_inner_exprs()[0]->get_value_str(), "");
  // The name is composed of the source feature, its table and the key pairs. The pairs are sorted,
  // C before S, although both the condition and the targets start with S, so the same pairing
  // gives the same name however it was written.
  EXPECT_EQ(binder.param("keyset_name")->get_value_str(), "DIRECT:SRC|sales.orders|C=C,S=S");
  EXPECT_TRUE(binder.param("nested")->get_value_bool());
  // The entry exists and is empty: it is dereferenced here, and no keyset or ROW stands behind a
  // direct source.
  EXPECT_TRUE(f.lf.additional_dependencies().find("B")->empty());
  EXPECT_EQ(output("keyset_resolutions"), records);
}

TEST_F(BindKeysetRewrite, ASetWithoutBindingsIsLeftAlone) {
  Features f = keyset_world();
  // Keysets alone trigger nothing. Without a binding there is no record, no added dependency and
  // no output.
  EXPECT_EQ(rw::rewrite_bind_keyset(f.lf), Value::list());
  EXPECT_TRUE(f.lf.additional_dependencies().empty());
  EXPECT_EQ(output("keyset_resolutions"), Value::list());
}

// --- through the request entry ---------------------------------------------------------------

TEST_F(BindKeysetRewrite, ASelectionBindsAKeysetAndCompiles) {
  // Keeps the rewritten binder of the request's graph copy.
  std::optional<dm::Feature> rewritten;
  // Declared after the variable that its callback writes to by reference, so it is destroyed first
  // and the callback cannot outlive its target.
  lumora::orchestrator::StepStandIns stand_ins;
  // Wraps the real step instead of replacing it: the rewrites run first, and only then is the
  // graph searched. The binding's name is generated by the request, so it is recognized by the
  // keyset_resolution property that the rewrite leaves on it. The feature is copied because the
  // state belongs to the request.
  stand_ins.set("internal_rewrites_for_graph",
                [&rewritten](lumora::orchestrator::PipelineState& state) {
                  lumora::translator::rewrites::internal_rewrites_for_graph(state);
                  for (const auto& [name, feature] : state.local_features_for_graph->iter_all()) {
                    if (feature->computed_properties.as_dict().find("keyset_resolution"))
                      rewritten = *feature;
                  }
                });
  lumora::shared::reset_context_vars();
  // Follows the reset, which would otherwise discard it; the request then runs under this
  // identity.
  lumora::shared::set_user_context(lumora::shared::IdentityCtx{"keyset", "local", Value()});
  // The keyset's SQL is a string inside the query, so its quotes are doubled: ''gold'' here stands
  // for 'gold' in the SQL that is bound.
  const Value response = lumora::orchestrator::query_lu_helper(
      {.query = "WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := "
                "KEYSET(CUSTOMER, 'SELECT id AS C FROM \"Crm\".customers WHERE tier = ''gold''') "
                "SELECT C FOR (C) := @BIND_KEYSET(KS)",
       .language = kDuck,
       .emitter = lumora::shared::SqlEmitter::JINJA,
       .reference = "default"});
  const Value& answer = at(at(response, "data"), "default");
  // Only the presence of compiled SQL is checked. What the binding became is checked on the
  // captured feature, which does not depend on how the final query is laid out.
  EXPECT_TRUE(at(answer, "query_sql").is_str());
  const Value& records = at(answer, "keyset_resolutions");
  ASSERT_EQ(records.as_list().size(), 1u);
  EXPECT_EQ(at(records.as_list()[0], "requested_feature").str(), "KS");
  EXPECT_EQ(texts(at(records.as_list()[0], "binding")), (std::vector<std::string>{"C"}));
  // Has to stop the test on failure, as the next lines dereference the value.
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->function, "BIND_SQL");
  // The quoted "Crm" keeps its case in the query that runs; names are lower-cased only for
  // comparing sources.
  EXPECT_EQ(rewritten->param("query")->get_value_str(),
            "SELECT id AS C FROM \"Crm\".customers WHERE tier = 'gold'");
  EXPECT_EQ(dm::expr_to_feature_names(rewritten->param("features")),
            (std::vector<std::string>{"C"}));
}

}  // namespace
