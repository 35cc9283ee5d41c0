// A library of features an analyst keeps in a registry file: a shop's customers and orders
// (inputs, source columns, derived features, lookups between the two, aggregates looked up
// back, an EXTEND ... VIA, a MACRO, a UDF, a VARIANT, a RELATED_EXTEND, constants computed while a
// request compiles and a walk up a category tree), created statement by statement under USE with
// and without aliases. Requests read it the ways a user does; each is compiled on both emitters at
// several levels, its SQL runs over the tables in the embedded DuckDB, and its rows are compared
// with those of a hand-written query. The text SHOW CREATE writes for the library re-creates it in
// an empty registry file, where every request gives the same rows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/compile_request.hpp"
#include "e2e/scenario_support.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

// Client 4 has no order and no tier, client 3 no city; order 16 names a client that does not
// exist, order 17 has no category; category 8 is a second root.
constexpr const char* kTables = R"sql(
CREATE TABLE clients (id BIGINT, name VARCHAR, city VARCHAR, tier VARCHAR);
INSERT INTO clients VALUES (1, 'ada', 'oslo', 'gold'), (2, 'ben', 'rome', 'basic'),
  (3, 'cy', NULL, 'gold'), (4, 'dee', 'oslo', NULL);
CREATE TABLE orders (id BIGINT, client BIGINT, cat BIGINT, qty BIGINT, price BIGINT,
  placed DATE);
INSERT INTO orders VALUES (11, 1, 6, 1, 120, DATE '2024-01-03'),
  (12, 1, 5, 2, 15, DATE '2024-01-28'), (13, 2, 7, 20, 2, DATE '2024-02-02'),
  (14, 3, 4, 1, 80, DATE '2024-02-14'), (15, 3, 6, 2, 120, DATE '2024-03-01'),
  (16, 9, 5, 1, 30, DATE '2024-03-05'), (17, 1, NULL, 1, 50, DATE '2024-04-10');
CREATE TABLE cats (id BIGINT, parent BIGINT, name VARCHAR);
INSERT INTO cats VALUES (1, NULL, 'all'), (2, 1, 'tools'), (3, 1, 'garden'), (4, 2, 'power'),
  (5, 2, 'hand'), (6, 4, 'drills'), (7, 3, 'seeds'), (8, NULL, 'misc');
)sql";

// The library, one statement after the other, as it grew.
const char* const kLibrary[] = {
    "CREATE FEATURES IN lu.shop.customer AS SELECT cid := INPUT(BIGINT), src := "
    "EXTERNAL_COLUMNS(id BIGINT BIND TO cid, name VARCHAR, city VARCHAR, tier VARCHAR FROM "
    "TABLE(clients)), name := src[name], city := src[city], tier := src[tier], label := "
    "UPPER(name) || '@' || COALESCE(city, '?')",
    "CREATE FEATURES IN lu.shop.orders AS SELECT oid := INPUT(BIGINT), src := EXTERNAL_COLUMNS(id "
    "BIGINT BIND TO oid, client BIGINT, cat BIGINT, qty BIGINT, price BIGINT, placed DATE FROM "
    "TABLE(orders)), client := src[client], cat := src[cat], qty := src[qty], price := "
    "src[price], placed := src[placed], amount := qty * price, big := amount >= 100",
    "USE lu.shop.customer AS _c; CREATE FEATURES IN lu.shop.orders AS SELECT client_name := "
    "RELATED(_c.name VIA client), client_city := RELATED(_c.city VIA client)",
    "CREATE FEATURES IN lu.shop.orders AS SELECT spent_by_client := SUM(amount) GROUP BY client, "
    "last_by_client := MAX(placed) GROUP BY client",
    "USE lu.shop.orders AS _o; CREATE FEATURES IN lu.shop.customer AS SELECT spent := "
    "RELATED(_o.spent_by_client VIA cid), last_at := RELATED(_o.last_by_client VIA cid), vip := "
    "COALESCE(spent, 0) >= 200",
    "CREATE FEATURES IN lu.shop.fn AS SELECT x := INPUT(BIGINT), discounted := MACRO(CASE WHEN x "
    ">= 100 THEN x - 10 ELSE x END USING x)",
    "CREATE FEATURES IN lu.shop.orders AS SELECT net := lu.shop.fn.discounted(amount)",
    "CREATE FEATURES IN lu.shop.fn AS SELECT doubled_plus := UDF(SIGNATURE (V BIGINT) RETURNS "
    "BIGINT IMPLEMENTED AS DUCKDB SQL (V * 2 + 1) IMPLEMENTED AS TRINO SQL (V * 2 + 1))",
    "USE lu.shop.fn AS _f; CREATE FEATURES IN lu.shop.orders AS SELECT qty_dp := "
    "lu.shop.fn.doubled_plus(qty), price_dp := _f.doubled_plus(price), dp_sum := qty_dp + price_dp",
    "USE lu.shop.customer AS _c; CREATE FEATURES IN lu.shop.orders AS SELECT who := "
    "RELATED_EXTEND(_c.name VIA client), who_up := UPPER(who)",
    "CREATE FEATURES IN lu.shop.fn AS SELECT bulk := EVAL_CONST(5 * 2 AS BIGINT)",
    "CREATE FEATURES IN lu.shop.orders AS SELECT bulky := qty >= lu.shop.fn.bulk OR amount >= "
    "EVAL_CONST(10 * 10 AS BIGINT)",
    "USE lu.shop.customer; CREATE FEATURES AS SELECT lu.shop.customer.spent_flat := VARIANT(spent "
    "REPLACING lu.shop.orders.price WITH 10)",
    "USE lu.shop.customer AS _c; CREATE FEATURES IN lu.shop.orders AS SELECT crow := ROW(client "
    "AS c, amount AS a), card := EXTEND(crow WITH _c.name AS who, _c.tier AS tier VIA c BIND TO "
    "_c.cid)",
    "CREATE FEATURES IN lu.shop.cat AS SELECT ctid := INPUT(BIGINT), src := EXTERNAL_COLUMNS(id "
    "BIGINT BIND TO ctid, parent BIGINT, name VARCHAR FROM TABLE(cats)), parent := src[parent], "
    "cname := src[name]",
    "USE lu.shop.cat; CREATE FEATURES AS SELECT lu.shop.orders.cat_seed := ROW(lu.shop.orders.cat "
    "AS id), lu.shop.orders.cat_up := lu.shop.orders.cat_seed.RECURSE(SELECT STEP[parent] AS id "
    "VIA id BIND TO ctid FOLLOW parent MAX_LEVEL 5), lu.shop.orders.cat_depth := "
    "ARRAY_MAX(lu.shop.orders.cat_up[level])",
    // The inner query of a TRANSFORM reads its imports in the namespace it is created in.
    "CREATE FEATURES IN lu.shop.orders AS SELECT bonus := 7, scale := oid * 10, lines := "
    "ARRAY[ROW(qty AS q), ROW(price AS q)], bonused := TRANSFORM(lines USING (SELECT q + bonus "
    "AS t, q + scale AS u) WITH (IMPORT = ARRAY[FEATURE 'bonus', FEATURE 'scale']))",
};

// The features whose SHOW CREATE text re-creates the whole library.
constexpr const char* kLibraryLeaves =
    "SHOW CREATE FEATURES lu.shop.customer.label, lu.shop.customer.vip, lu.shop.customer.last_at, "
    "lu.shop.customer.spent_flat, lu.shop.orders.client_name, lu.shop.orders.client_city, "
    "lu.shop.orders.big, lu.shop.orders.net, lu.shop.orders.bulky, lu.shop.orders.who_up, "
    "lu.shop.orders.dp_sum, "
    "lu.shop.orders.card, "
    "lu.shop.orders.cat_depth, lu.shop.orders.bonused, "
    "lu.shop.fn.discounted, lu.shop.cat.cname";

// These three are macros and not constants so that the compiler can paste them between the string
// literals of a request. They hold no space at either end, so the literal before one has to end in
// a blank and the one after it has to begin with a blank or a comma. The features are written by
// their full names, which lets a request use them without a USE of that namespace.
#define FOR_CUSTOMERS "lu.shop.customer.cid := BIND_COLUMNS(id FROM TABLE(clients))"
// Stands at the top level of FOR when the rows of the request are orders, and after NESTED when
// they are customers and the orders are read only to be summed up.
#define FOR_ORDERS "lu.shop.orders.oid := BIND_COLUMNS(id FROM TABLE(orders))"
// Used after NESTED alone: the rows of those requests are orders, and the categories are what the
// walk steps through. Order 11 starts at category 6 and goes on to 4, 2, 1 and then the NULL
// parent of that root, levels 0 to 4, so its depth is 4. Order 17 has no category and stays at
// depth 0.
#define FOR_CATS "lu.shop.cat.ctid := BIND_COLUMNS(id FROM TABLE(cats))"
// Each client's orders summed up, in the hand-written queries.
#define SQL_SPENT                                                                   \
  "(SELECT client, SUM(qty * price) AS s, MAX(placed) AS l, SUM(qty * 10) AS f, "   \
  "SUM(CASE WHEN qty * price >= 100 THEN 1 ELSE 0 END) AS nb FROM orders GROUP BY " \
  "client)"

// One case of the suite. The members point at string literals, which live as long as the program,
// so a copy of a Request stays valid wherever gtest keeps it.
struct Request {
  // Also the source of the test's name, so two requests must not end up with the same one: gtest
  // refuses duplicate names within a suite.
  const char* name;
  // Ends in an ORDER BY, as the hand-written query does, on keys that leave no ties, so that both
  // sides have one defined order of rows.
  const char* request;
  // Computes the answer from the plain tables without the library, with the columns in the order
  // of the request's selection. It has to give at least one row, or the test stops.
  const char* expected_sql;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Request.
// Without it a failure would print the bytes of the struct, which are pointers and say nothing
// about the case.
void PrintTo(const Request& r, std::ostream* os) { *os << r.name; }

// The tables put edge cases into these rows. Client 1 spent 120 + 30 + 50 = 200, exactly the bound
// of vip, which holds there; client 4 has no order, so spent is NULL and vip is false through
// COALESCE. With price replaced by 10, client 1 gets (1 + 2 + 1) * 10 = 40. Two requests redefine
// amount as qty * 1000: under the short name the stored big keeps reading the stored amount, under
// the full name big and net read the new one.
const Request kRequests[] = {
    {"derived features under USE",
     "USE lu.shop.customer; SELECT cid, name, label, tier FOR cid := BIND_COLUMNS(id FROM "
     "TABLE(clients)) ORDER BY cid",
     "SELECT id, name, UPPER(name) || '@' || COALESCE(city, '?'), tier FROM clients ORDER BY id"},
    {"a stored lookup under an alias",
     "USE lu.shop.orders AS _o; SELECT _o.oid, _o.client_name, _o.client_city, _o.amount FOR "
     "_o.oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY _o.oid",
     "SELECT o.id, c.name, c.city, o.qty * o.price FROM orders o LEFT JOIN clients c ON c.id = "
     "o.client ORDER BY o.id"},
    {"stored lookups of stored aggregates by full names",
     "SELECT lu.shop.customer.cid, lu.shop.customer.spent, lu.shop.customer.last_at, "
     "lu.shop.customer.vip FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY lu.shop.customer.cid",
     "SELECT c.id, x.s, x.l, COALESCE(x.s, 0) >= 200 FROM clients c LEFT JOIN " SQL_SPENT
     " x ON x.client = c.id ORDER BY c.id"},
    {"an aggregate of the request over stored features, looked up",
     "USE lu.shop.orders; WITH nb := SUM(CASE WHEN big THEN 1 ELSE 0 END) GROUP BY client, t := "
     "RELATED(nb VIA lu.shop.customer.cid) SELECT lu.shop.customer.cid, t FOR " FOR_CUSTOMERS
     ", NESTED oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY lu.shop.customer.cid",
     "SELECT c.id, x.nb FROM clients c LEFT JOIN " SQL_SPENT " x ON x.client = c.id ORDER BY c.id"},
    {"a lookup of a stored lookup of an aggregate",
     "USE lu.shop.orders; WITH cspent := RELATED(lu.shop.customer.spent VIA client) SELECT oid, "
     "client_name, cspent FOR oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY oid",
     "SELECT o.id, c.name, x.s FROM orders o LEFT JOIN clients c ON c.id = o.client LEFT JOIN "
     "" SQL_SPENT " x ON x.client = o.client ORDER BY o.id"},
    {"a stored MACRO called by its full name beside a stored call of it",
     "SELECT lu.shop.orders.oid, lu.shop.fn.discounted(lu.shop.orders.qty * 100) AS d, "
     "lu.shop.orders.net FOR " FOR_ORDERS " ORDER BY lu.shop.orders.oid",
     "SELECT id, CASE WHEN qty * 100 >= 100 THEN qty * 100 - 10 ELSE qty * 100 END, CASE WHEN qty "
     "* price >= 100 THEN qty * price - 10 ELSE qty * price END FROM orders ORDER BY id"},
    {"a stored UDF called by its full name, quoted, under USE and through an alias, beside stored "
     "calls of it",
     "USE lu.shop.orders; USE lu.shop.fn AS _f; SELECT oid, lu.shop.fn.doubled_plus(qty) AS a, "
     "\"LU.SHOP.FN.DOUBLED_PLUS\"(price) AS b, _f.doubled_plus(amount) AS c, qty_dp, price_dp, "
     "dp_sum FOR "
     "oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY oid",
     "SELECT id, qty * 2 + 1, price * 2 + 1, qty * price * 2 + 1, qty * 2 + 1, price * 2 + 1, "
     "qty * 2 + price * 2 + 2 FROM orders ORDER BY id"},
    {"a stored UDF called by its short name under USE",
     "USE lu.shop.fn; SELECT lu.shop.orders.oid, doubled_plus(lu.shop.orders.qty) AS a "
     "FOR " FOR_ORDERS " ORDER BY lu.shop.orders.oid",
     "SELECT id, qty * 2 + 1 FROM orders ORDER BY id"},
    {"a stored feature over a stored EVAL_CONST and one of its own",
     "USE lu.shop.orders; SELECT oid, bulky FOR oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER "
     "BY oid",
     "SELECT id, qty >= 10 OR qty * price >= 100 FROM orders ORDER BY id"},
    {"a stored feature over a stored RELATED_EXTEND, and one of the request over a stored feature",
     "USE lu.shop.orders; WITH t := RELATED_EXTEND(lu.shop.customer.tier VIA client) SELECT oid, "
     "who_up, t FOR oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY oid",
     "SELECT o.id, UPPER(c.name), c.tier FROM orders o LEFT JOIN clients c ON c.id = o.client "
     "ORDER BY o.id"},
    {"a stored VARIANT beside its base",
     "USE lu.shop.customer; SELECT cid, spent, spent_flat FOR cid := BIND_COLUMNS(id FROM "
     "TABLE(clients)), NESTED " FOR_ORDERS " ORDER BY cid",
     "SELECT c.id, x.s, x.f FROM clients c LEFT JOIN " SQL_SPENT
     " x ON x.client = c.id ORDER BY c.id"},
    {"a stored EXTEND ... VIA",
     "USE lu.shop.orders; SELECT oid, card FOR oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER "
     "BY oid",
     "SELECT o.id, {'c': o.client, 'a': o.qty * o.price, 'who': c.name, 'tier': c.tier} FROM "
     "orders o LEFT JOIN clients c ON c.id = o.client ORDER BY o.id"},
    {"a stored walk up the category tree",
     "USE lu.shop.orders; SELECT oid, ARRAY_SORT(cat_up[id]) AS up, cat_depth FOR oid := "
     "BIND_COLUMNS(id FROM TABLE(orders)), NESTED " FOR_CATS " ORDER BY oid",
     "WITH RECURSIVE w(root, level, k) AS (SELECT id, 0, cat FROM orders UNION ALL SELECT "
     "w.root, w.level + 1, c.parent FROM w JOIN cats c ON c.id = w.k WHERE w.level < 5) SELECT "
     "root, list_sort(list(k)), MAX(level) FROM w GROUP BY root ORDER BY root"},
    {"the stored input bound to values",
     "USE lu.shop.customer AS _c; SELECT _c.cid, _c.name, _c.spent FOR _c.cid := "
     "BIND_VALUES(ARRAY(1, 3, 7)), NESTED " FOR_ORDERS " ORDER BY _c.cid",
     "SELECT v.k, c.name, x.s FROM (VALUES (1), (3), (7)) v(k) LEFT JOIN clients c ON c.id = v.k "
     "LEFT JOIN " SQL_SPENT " x ON x.client = v.k ORDER BY v.k"},
    {"a filter and an order on stored features",
     "USE lu.shop.orders; SELECT oid, amount, client_name FOR oid := BIND_COLUMNS(id FROM "
     "TABLE(orders)) WHERE big ORDER BY amount DESC, oid",
     "SELECT o.id, o.qty * o.price, c.name FROM orders o LEFT JOIN clients c ON c.id = o.client "
     "WHERE o.qty * o.price >= 100 ORDER BY 2 DESC, 1"},
    {"a feature of the request in place of a stored one of the same name",
     "USE lu.shop.orders; WITH amount := qty * 1000 SELECT oid, amount, lu.shop.orders.amount AS "
     "stored, big FOR oid := BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY oid",
     "SELECT id, qty * 1000, qty * price, qty * price >= 100 FROM orders ORDER BY id"},
    {"a definition of the request under a stored feature's full name, read by stored features",
     "WITH lu.shop.orders.amount := lu.shop.orders.qty * 1000 SELECT lu.shop.orders.oid, "
     "lu.shop.orders.amount, lu.shop.orders.big, lu.shop.orders.net FOR " FOR_ORDERS
     " ORDER BY lu.shop.orders.oid",
     "SELECT id, qty * 1000, qty * 1000 >= 100, CASE WHEN qty * 1000 >= 100 THEN qty * 1000 - 10 "
     "ELSE qty * 1000 END FROM orders ORDER BY id"},
    {"a stored walk and a field of a stored EXTEND under an alias, for bound values",
     "USE lu.shop.orders AS _o; SELECT _o.oid, _o.cat_depth, _o.card[who] AS who FOR _o.oid := "
     "BIND_VALUES(ARRAY(11, 14)), NESTED " FOR_CATS " ORDER BY _o.oid",
     "WITH RECURSIVE w(root, level, k) AS (SELECT id, 0, cat FROM orders WHERE id IN (11, 14) "
     "UNION ALL SELECT w.root, w.level + 1, c.parent FROM w JOIN cats c ON c.id = w.k WHERE "
     "w.level < 5) SELECT w.root, MAX(w.level), MIN(c.name) FROM w JOIN orders o ON o.id = w.root "
     "LEFT JOIN clients c ON c.id = o.client GROUP BY w.root ORDER BY w.root"},
    {"a stored TRANSFORM reading imports of its namespace, a constant and a value of the row, by "
     "their short names",
     "USE lu.shop.orders; SELECT oid, bonused FOR oid := BIND_COLUMNS(id FROM TABLE(orders)) "
     "ORDER BY oid",
     "SELECT id, [{'t': qty + 7, 'u': qty + id * 10}, {'t': price + 7, 'u': price + id * 10}] "
     "FROM orders ORDER BY id"},
    {"an aggregate grouped by a stored lookup",
     "USE lu.shop.orders; WITH n := COUNT(oid) GROUP BY client_city SELECT client_city, n FOR oid "
     ":= BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY client_city",
     "SELECT c.city, COUNT(o.id) FROM orders o LEFT JOIN clients c ON c.id = o.client GROUP BY "
     "c.city ORDER BY c.city"},
};

// The library created statement by statement, and the one its SHOW CREATE text re-creates in
// an empty file.
struct Libraries {
  // Both files are declared before the stores opened on them. Members are destroyed in reverse
  // order, so the stores are let go first and the files last.
  ProcessRegistryFile created_file{"library_created"};
  ProcessRegistryFile recreated_file{"library_recreated"};
  // Filled by kLibrary. The tests that only need some library, and not a comparison of the two,
  // run on this one.
  std::shared_ptr<registry::SQLiteRegistryStore> created;
  // Filled from `text` alone, so a feature that the text leaves out is absent here although
  // `created` has it.
  std::shared_ptr<registry::SQLiteRegistryStore> recreated;
  // Stays empty when SHOW CREATE fails or its answer has no code_snippet. The loop that re-creates
  // the library then has nothing to run, and requests find no library in `recreated`.
  std::string text;
};

// Builds both libraries on the first call and hands out the same pair afterwards. The first test
// to call it therefore pays for the work and gets the failures of the building reported as its
// own. Tests share these stores, so one that creates features should open a store of its own, as
// StoredTypeValues does.
const Libraries& libraries() {
  // The lambda is called in place, so the whole construction is the initializer of the static and
  // runs once. It uses EXPECT and not ASSERT because ASSERT returns without a value, which a
  // function with a result cannot do.
  static const std::unique_ptr<Libraries> made = [] {
    auto out = std::make_unique<Libraries>();
    out->created = std::make_shared<registry::SQLiteRegistryStore>(out->created_file.path);
    {
      // The inner braces end this scope before the second store gets its own, so the shown text is
      // not run against the library it came from.
      shared::RegistryStoreScope scope(out->created);
      // The order of the statements matters, as later ones read what earlier ones stored. The two
      // main namespaces even need each other: orders.client_name looks up customer.name, and
      // customer.spent, created later, looks up orders.spent_by_client, so neither can be created
      // whole before the other.
      for (const char* statement : kLibrary) {
        const Outcome done =
            compile_request(statement, LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
        EXPECT_FALSE(done.error) << statement << "\n" << done.message;
      }
      // The list leaves out spent, amount, price_dp and cat_up, which requests still select from
      // the re-created store. The text therefore has to carry the features that the listed ones
      // read, not just the listed ones.
      const Outcome shown =
          compile_request(kLibraryLeaves, LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
      EXPECT_FALSE(shown.error) << shown.message;
      if (const Value* answer = testing_support::default_answer(shown.response);
          answer != nullptr && answer->is_dict()) {
        // Copied into a string of its own, since `shown` is gone at the end of this block and the
        // text is read after it.
        if (const Value* snippet = answer->as_dict().find("code_snippet"))
          out->text = std::string(snippet->as_str());
      }
    }
    // The text holds a statement of its own for each VARIANT and MACRO (a batch persists at
    // most one of them), and is run statement by statement.
    out->recreated = std::make_shared<registry::SQLiteRegistryStore>(out->recreated_file.path);
    // Stays open until the lambda returns, so that all statements of the loop go to the second
    // store.
    shared::RegistryStoreScope scope(out->recreated);
    // Cuts at a line that begins with a semicolon, so a semicolon inside a line, as between a USE
    // and its CREATE, does not split a statement. The text "A\n;B" gives "A\n;" and then "B".
    for (std::size_t at = 0; at < out->text.size();) {
      std::size_t end = out->text.find("\n;", at);
      // Adding 2 keeps the line break and the semicolon with their statement. A last statement
      // without them runs to the end of the text.
      end = end == std::string::npos ? out->text.size() : end + 2;
      const std::string statement = out->text.substr(at, end - at);
      // Moved on before the blank check below: its `continue` would otherwise look at the same
      // piece forever.
      at = end;
      // What follows the last terminator may be only a line break, which is no statement to
      // compile.
      if (statement.find_first_not_of(" \n;") == std::string::npos) continue;
      const Outcome done =
          compile_request(statement.c_str(), LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
      EXPECT_FALSE(done.error) << statement << "\n" << done.message;
    }
    return out;
  }();
  return *made;
}

// The library is created through JINJA only, so the SQLGLOT runs also show that what one emitter
// stored can be read by the other.
constexpr SqlEmitter kEmitters[] = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};
// With two stores and two emitters, three levels make 12 compilations of a request, all compared
// with one expected result.
constexpr const char* kLevels[] = {"none", "flat", "flat_collapsed_opt"};

// Takes its database, duck_, from the base class; the cases only add their request.
class Library : public OverTables<Request> {
 protected:
  // gtest calls this once before the first case, so all cases read the same tables. That holds as
  // long as the requests and the hand-written queries only select.
  static void SetUpTestSuite() { open(kTables); }
};

// Works out the expected rows once and then holds each store, emitter and level against them. A
// request that fails on both stores points at the request or its compilation; one that fails on
// the re-created store alone points at the SHOW CREATE text.
TEST_P(Library, GivesTheRowsOfTheHandWrittenQueryFromTheLibraryAndItsShownText) {
  const Request& r = GetParam();
  const std::vector<std::vector<Value>> expected = duck_->query(r.expected_sql).rows;
  // An empty expectation would be met by a compiled query that wrongly gives no rows, and the case
  // would prove nothing.
  ASSERT_FALSE(expected.empty()) << "the hand-written query gives no row";
  const Libraries& made = libraries();
  // Class template deduction turns both labels into const char*, although the literals differ in
  // length, which gives the braced list a single element type.
  for (const auto& [store, which] : {std::pair{made.created, "created"},
                                     std::pair{made.recreated, "re-created from SHOW CREATE"}}) {
    shared::RegistryStoreScope scope(store);
    for (const SqlEmitter emitter : kEmitters) {
      for (const char* level : kLevels) {
        // The rows are compared in a helper, whose failure lines are the same for all 12 runs; the
        // trace says which run it was.
        SCOPED_TRACE(std::string(which) + " " + std::string(shared::enum_value(emitter)) + " " +
                     level);
        const Outcome out = compile_request(r.request, LanguageEnum::DUCKDB, emitter, level);
        expect_rows(*duck_, out, expected);
      }
    }
  }
}

// Each request compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`).
TEST(LibraryInEveryDialect, EachRequestCompilesOrIsRefusedWithACode) {
  // Called before libraries(), which compiles the whole library here when no earlier test has
  // built it.
  translator::install_feature_model_hooks();
  shared::RegistryStoreScope scope(libraries().created);
  // A plain TEST has no fixture to supply duck_, so the tables are set up again in a database of
  // its own. It is declared before the sweep, which keeps a pointer to it.
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  duck.execute(kTables);
  DialectSweep sweep;
  sweep.duck = &duck;
  // The sweep gathers failures over all requests, and the check after the loop reports them
  // together, so one bad request does not hide the rest.
  for (const Request& r : kRequests) sweep.run(r.name, r.request, "default", std::nullopt, {});
  EXPECT_TRUE(sweep.failures.empty()) << sweep.report();
}

// A stored UDF called with another number of arguments than it declares, and a stored feature
// that is no UDF called as one, are refused with their codes, on both emitters.
TEST(LibraryCalls, AStoredCallThatCannotBeMadeIsRefused) {
  translator::install_feature_model_hooks();
  shared::RegistryStoreScope scope(libraries().created);
  // The full text is compared, code included. doubled_plus declares the single argument V, so both
  // 2 and 0 arguments miss it; the feature in the last case exists but is a formula. The names
  // come back in upper case, whether written bare in lower case or in double quotes.
  const std::pair<const char*, const char*> refused[] = {
      {"SELECT lu.shop.fn.doubled_plus(1, 2)",
       "INVALID-ARGUMENT-COUNT: Function LU.SHOP.FN.DOUBLED_PLUS() expects 1 argument but 2 were "
       "provided"},
      {"SELECT \"LU.SHOP.FN.DOUBLED_PLUS\"()",
       "INVALID-ARGUMENT-COUNT: Function LU.SHOP.FN.DOUBLED_PLUS() expects 1 argument but 0 were "
       "provided"},
      {"SELECT \"LU.SHOP.ORDERS.AMOUNT\"(1)",
       "FUNCTION-NOT-CALLABLE: Only UDF or MACRO features are callable; 'LU.SHOP.ORDERS.AMOUNT' is "
       "neither."},
  };
  for (const auto& [request, message] : refused) {
    for (const SqlEmitter emitter : kEmitters) {
      const Outcome out = compile_request(request, LanguageEnum::DUCKDB, emitter, "default");
      // Fatal, because a request that compiled has no refusal whose message could be compared.
      ASSERT_TRUE(out.error) << request;
      EXPECT_EQ(out.message, message) << request;
    }
  }
}

// A stored type value read back has no SQL value either: selected as it is, in an array or by
// an element of a stored array of them, or ordered by, it is refused on both roads (the tree
// road failed on the cast to ARRAY<TYPE> with an error that had no code).
TEST(StoredTypeValues, AreRefusedWhenSelectedOrOrderedBy) {
  // A registry file of its own keeps lu.types out of the shared library. It is declared before the
  // scope and so outlives it.
  const ProcessRegistryFile file("stored_type_values");
  shared::RegistryStoreScope scope(std::make_shared<registry::SQLiteRegistryStore>(file.path));
  const Outcome created = compile_request(
      "CREATE FEATURES IN lu.types AS SELECT t := TYPE 'BIGINT', ts := ARRAY[TYPE 'DATE']",
      LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
  // Creating the features has to work, as only reading them back is refused. Without them the
  // requests below would fail for a missing feature and not for the type value.
  ASSERT_FALSE(created.error) << created.message;
  // The last request selects a plain 1, so its refusal can come from the ORDER BY only.
  for (const char* request :
       {"SELECT lu.types.t", "SELECT 1 AS k, ARRAY[lu.types.t] AS a", "SELECT lu.types.ts[1] AS el",
        "SELECT 1 AS k, lu.types.ts AS a", "SELECT 1 AS k ORDER BY lu.types.t"}) {
    for (const SqlEmitter emitter : kEmitters) {
      SCOPED_TRACE(std::string(request) + " " + std::string(shared::enum_value(emitter)));
      const Outcome out = compile_request(request, LanguageEnum::DUCKDB, emitter, "default");
      // A request that compiles has no code; value_or turns that into an empty text, so the
      // comparison fails and is reported where reading the empty optional would be undefined.
      EXPECT_EQ(out.error.value_or(""), "TYPE-VALUE-IN-SQL") << out.message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shop, Library, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<Request>& info) {
                           // gtest allows only letters, digits and underscores in a test name,
                           // while the names of the requests hold blanks, commas and dots, so they
                           // are converted first.
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace lumora::e2e
