// Requests that combine constructs the way users write them, over a small shop held as tables
// of the embedded DuckDB: a category tree, products, customers who refer each other, orders,
// their lines, a rate per region keyed by text, a table without rows, and skus, ticks, rates and
// weight bands keyed by text, TIMESTAMP and DECIMAL. Lookups of lookups through different keys,
// lookups inside aggregations, FILTERs and windows, windows over lookups, EXTEND rows, repeated
// bound keys and groups, EXTEND over rows, arrays and sources then grouped, ordered or looked up,
// lookups keyed by elements of aggregated, sliced and transformed arrays, RECURSE over the
// referrals and the category tree (seeded by lookups and EXTENDs, with lookups of lookups per
// step, aggregated and looked up after, read through lookups, under CROSS, iterations whose
// WHILE reads looked-up values, and steps and FOLLOWs that read an EXTEND of the edge's row),
// EXTEND ... ON texts that read an EXTEND of the rows they aggregate, ROWS and RANGE frames,
// LAG, LEAD and ranks over lookups and over grouped results, set operations, EXTEND, TRANSFORM
// bodies (windows, groupings, imported macros) and UNNEST over looked-up arrays, RELATED
// aggregates with FILTERs, a looked-up source with a repeated key, several groupings read back
// per row, CROSS of three inputs feeding grouped lookups, several aggregates of one grouping
// read back with WHERE, ORDER BY and LIMIT, MACROs of the request and of a registry used inside
// lookups, EXTEND texts, aggregations, windows and TRANSFORM bodies, BIND_VALUES of several rows
// with NULL and repeated keys, TRANSFORM of aggregated arrays read back by a lookup or unnested,
// filters over aggregated lookups, orders with ties, and CASE over NULL lookups, with NULL keys
// and values, missing rows, empty groups and the empty table. Each is compiled on both emitters
// at the levels none, flat and flat_collapsed_opt, its SQL runs against the tables and its rows
// are compared with those of a hand-written SQL query; each is compiled for Trino, BigQuery and
// DataFusion too, whose texts go to the parser check, and the Trino texts of the requests whose
// SQL DuckDB also reads run in DuckDB for the same rows.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/compile_request.hpp"
#include "e2e/scenario_support.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

// The data set. Category 5 has no name; product 12 has no price, product 13 no category and
// product 14 a category that does not exist. Customer 3 has no region, customer 4 a referrer
// that does not exist and customer 5 no name; the rates have a NULL region. Order 103 has no
// day and no status, order 104 no customer and order 105 a customer that does not exist. Line
// 3 has no quantity, line 7 no product, line 9 names an order that does not exist, and lines 1
// and 10 buy the same product for the same order. The table `nothing` has no row. The skus are
// keyed by text (a blank one; sku 'C 3' has no label, the blank one no weight), the ticks name
// skus (a NULL, one that does not exist, the blank one) at times (tick 4 has none, tick 6 is half
// a second after ticks 1 and 2), the rates are keyed by time (one by a NULL time) and the weight
// bands by a DECIMAL.
constexpr const char* kTables = R"sql(
CREATE TABLE cats (id BIGINT, name VARCHAR, parent BIGINT);
INSERT INTO cats VALUES (1, 'root', NULL), (2, 'tools', 1), (3, 'garden', 1), (4, 'saws', 2),
  (5, NULL, 2);
CREATE TABLE products (id BIGINT, name VARCHAR, cat BIGINT, price BIGINT);
INSERT INTO products VALUES (10, 'saw', 4, 20), (11, 'hammer', 2, 15), (12, 'hose', 3, NULL),
  (13, 'gnome', NULL, 7), (14, 'mystery', 9, 5);
CREATE TABLE customers (id BIGINT, name VARCHAR, region VARCHAR, referrer BIGINT);
INSERT INTO customers VALUES (1, 'ann', 'EU', NULL), (2, 'bob', 'US', 1), (3, 'cyd', NULL, 2),
  (4, 'dee', 'EU', 9), (5, NULL, 'US', 1);
CREATE TABLE orders (id BIGINT, cust BIGINT, day DATE, status VARCHAR);
INSERT INTO orders VALUES (100, 1, DATE '2024-01-01', 'paid'), (101, 1, DATE '2024-01-03', 'open'),
  (102, 2, DATE '2024-01-02', 'paid'), (103, 3, NULL, NULL), (104, NULL, DATE '2024-01-05', 'paid'),
  (105, 8, DATE '2024-01-06', 'paid');
CREATE TABLE lines (id BIGINT, ord BIGINT, product BIGINT, qty BIGINT);
INSERT INTO lines VALUES (1, 100, 10, 2), (2, 100, 11, 1), (3, 101, 10, NULL), (4, 102, 12, 3),
  (5, 102, 13, 1), (6, 102, 10, 1), (7, 103, NULL, 4), (8, 104, 14, 2), (9, 199, 10, 1),
  (10, 100, 10, 5);
CREATE TABLE rates (region VARCHAR, rate BIGINT);
INSERT INTO rates VALUES ('EU', 2), ('US', 3), (NULL, 9);
CREATE TABLE nothing (id BIGINT, v BIGINT);
CREATE TABLE skus (sku VARCHAR, label VARCHAR, weight DECIMAL(6,2));
INSERT INTO skus VALUES ('A-1', 'anvil', 12.50), ('b-2', 'bolt', 0.05), ('', 'blank', NULL),
  ('C 3', NULL, 1.10);
CREATE TABLE ticks (id BIGINT, ts TIMESTAMP, sku VARCHAR, amt DECIMAL(10,2));
INSERT INTO ticks VALUES (1, TIMESTAMP '2024-01-01 10:00:00', 'A-1', 1.25),
  (2, TIMESTAMP '2024-01-01 10:00:00', 'b-2', 2.50), (3, TIMESTAMP '2024-01-02 00:00:00', NULL, 0.10),
  (4, NULL, 'A-1', NULL), (5, TIMESTAMP '2024-01-02 00:00:00', 'zz', 3.00),
  (6, TIMESTAMP '2024-01-01 10:00:00.5', '', 4.00);
CREATE TABLE fx (ts TIMESTAMP, rate DECIMAL(8,4));
INSERT INTO fx VALUES (TIMESTAMP '2024-01-01 10:00:00', 1.1000), (TIMESTAMP '2024-01-02 00:00:00', 0.9000),
  (NULL, 5.0000);
CREATE TABLE bands (w DECIMAL(6,2), band VARCHAR);
INSERT INTO bands VALUES (12.50, 'heavy'), (0.05, 'light'), (1.10, 'mid');
)sql";

// The features over the tables, one block per table: an input for its key, the source bound
// to it and one feature per column; then the bindings of the keys to the tables' rows.
#define CATS                                                                                 \
  "CA_ID := INPUT(BIGINT), CATS := EXTERNAL_COLUMNS(id BIGINT BIND TO CA_ID, name VARCHAR, " \
  "parent BIGINT FROM TABLE(cats)), CA_NAME := CATS[name], CA_PARENT := CATS[parent]"
// Product ids also serve as half of a composed key: several requests group by customer * 100 +
// product and look the sum up through the same formula. Customer 1 with product 12 gives 112 and
// customer 2 with product 12 gives 212, so keys stay distinct only while product ids are below
// 100. A new product 110 would make customer 1 give 210, the key of customer 2 with product 10,
// and the hand-written queries that join on the two columns apart would no longer agree.
#define PRODS                                                                                 \
  "PR_ID := INPUT(BIGINT), PRODS := EXTERNAL_COLUMNS(id BIGINT BIND TO PR_ID, name VARCHAR, " \
  "cat BIGINT, price BIGINT FROM TABLE(products)), PR_NAME := PRODS[name], PR_CAT := "        \
  "PRODS[cat], PR_PRICE := PRODS[price]"
// CU_REF holds the id of another row of the same table, which lets a request look customers up
// through customers. Customer 3 refers to 2, whose referrer is 1, so the referrer's referrer of 3
// is 1 and its name is 'ann'. Customer 4 refers to 9, which has no row, so its second hop is NULL.
// Both dead ends, the NULL referrer of customer 1 and the missing 9, are needed by the requests
// that chain lookups and by the walks.
#define CUST                                                                                     \
  "CU_ID := INPUT(BIGINT), CUST := EXTERNAL_COLUMNS(id BIGINT BIND TO CU_ID, name VARCHAR, "     \
  "region VARCHAR, referrer BIGINT FROM TABLE(customers)), CU_NAME := CUST[name], CU_REGION := " \
  "CUST[region], CU_REF := CUST[referrer]"
// The literal breaks between a column name and its type, so the space before the closing quote
// matters: adjacent literals are joined as they stand, and without it the text would read dayDATE.
// Orders 100 and 101 share customer 1, which makes grouping by customer differ from grouping by
// order. The days matter as well: with a frame of one day before, order 102 on 2 January sums
// orders 100 and 102, giving 8 + 5 = 13.
#define ORDS                                                                                    \
  "OR_ID := INPUT(BIGINT), ORDS := EXTERNAL_COLUMNS(id BIGINT BIND TO OR_ID, cust BIGINT, day " \
  "DATE, status VARCHAR FROM TABLE(orders)), OR_CUST := ORDS[cust], OR_DAY := ORDS[day], "      \
  "OR_STATUS := ORDS[status]"
// Many expected rows come from these quantities. Summed per order they give 8 for order 100 (2 + 1
// + 5), NULL for 101, 5 for 102, 4 for 103, 2 for 104 and 1 for 199. Order 101 has a line whose
// only quantity is NULL while 105 has no line, so both sums read NULL but COUNT(*) tells them
// apart. Order 100 has three lines and two distinct products. A change to a line moves results
// across many scenarios, though the hand-written queries follow the tables.
#define LINES                                                                               \
  "LI_ID := INPUT(BIGINT), LINES := EXTERNAL_COLUMNS(id BIGINT BIND TO LI_ID, ord BIGINT, " \
  "product BIGINT, qty BIGINT FROM TABLE(lines)), LI_ORD := LINES[ord], LI_PROD := "        \
  "LINES[product], LI_QTY := LINES[qty]"
// The key is text and one row has a NULL region with rate 9. The hand-written queries join with
// plain equality, so a customer without region must read NULL and not 9. Along the walk of
// customer 3 the rates are NULL for itself, 3 for referrer 2 and 2 for referrer 1, so the sum is 5
// and the count of known rates is 2; matching NULL with NULL would add 9 to that sum and raise the
// count.
#define RATES                                                                                    \
  "RG := INPUT(VARCHAR), RATES := EXTERNAL_COLUMNS(region VARCHAR BIND TO RG, rate BIGINT FROM " \
  "TABLE(rates)), RG_RATE := RATES[rate]"
// With no row to read, the difference between an aggregate without groups and one with groups
// shows: COUNT and COUNT DISTINCT over it give one row holding 0 and AVG gives NULL, while a
// grouped SUM or COUNT has no group at all, so a lookup of it is NULL and needs COALESCE to become
// 0. One request also reads NO_V through an EXTEND without binding NO_ID in its FOR clause, since
// the row's own field supplies the key.
#define NOTH                                                                                 \
  "NO_ID := INPUT(BIGINT), NOTH := EXTERNAL_COLUMNS(id BIGINT BIND TO NO_ID, v BIGINT FROM " \
  "TABLE(nothing)), NO_V := NOTH[v]"
// SK_W is a value here and a key elsewhere: a request looks the weight of a tick's sku up and then
// uses it as the key of a weight band. Grouped by sku, 'A-1' has two ticks, amounts 1.25 and NULL,
// so its sum is 1.25 and its count 2; 'C 3' is named by no tick, so its sum is NULL and its count
// becomes 0 through COALESCE.
#define SKUS                                                                                      \
  "SK := INPUT(VARCHAR), SKUS := EXTERNAL_COLUMNS(sku VARCHAR BIND TO SK, label VARCHAR, weight " \
  "DECIMAL(6,2) FROM TABLE(skus)), SK_LABEL := SKUS[label], SK_W := SKUS[weight]"
// TI_AT is the feature of the column ts, so its name does not follow the column as the others do.
// At 10:00:00 on 1 January ticks 1 and 2 add up to 3.75; tick 6, half a second later, must stay
// out, which shows that the key keeps its fraction. At midnight on 2 January the sum is 0.10 +
// 3.00 = 3.10, and the distinct sku count is 1 because the NULL sku of tick 3 is not counted.
#define TICKS                                                                                     \
  "TI_ID := INPUT(BIGINT), TICKS := EXTERNAL_COLUMNS(id BIGINT BIND TO TI_ID, ts TIMESTAMP, sku " \
  "VARCHAR, amt DECIMAL(10,2) FROM TABLE(ticks)), TI_AT := TICKS[ts], TI_SKU := TICKS[sku], "     \
  "TI_AMT := TICKS[amt]"
// The key is a TIMESTAMP, and the row with a NULL time has rate 5.0000. Tick 4 has no time either,
// yet the hand-written join on equality gives it no rate, so a 5.0000 in a tick's row would mean
// that NULL keys were matched. Tick 1 multiplies two DECIMALs of different scales, 1.25 * 1.1000 =
// 1.375, and tick 5 gives 3.00 * 0.9000 = 2.7.
#define FX                                                                              \
  "FX_AT := INPUT(TIMESTAMP), FX := EXTERNAL_COLUMNS(ts TIMESTAMP BIND TO FX_AT, rate " \
  "DECIMAL(8,4) "                                                                       \
  "FROM TABLE(fx)), FX_RATE := FX[rate]"
// The key has the same DECIMAL(6,2) as the weight of a sku, because it is reached only through
// that weight. Tick 1 names sku 'A-1', whose weight 12.50 finds 'heavy'; tick 2 names 'b-2', whose
// 0.05 finds 'light'. The band 'mid' belongs to 1.10, the weight of 'C 3', which no tick names, so
// no row of that request should show it. A tick whose sku is NULL or does not exist carries a NULL
// weight into this key and gets no band.
#define BANDS                                                                                     \
  "BW := INPUT(DECIMAL(6,2)), BANDS := EXTERNAL_COLUMNS(w DECIMAL(6,2) BIND TO BW, band VARCHAR " \
  "FROM TABLE(bands)), BA_BAND := BANDS[band]"
// The text holds the binding alone, with no FOR, NESTED or CROSS in it, so one macro serves both
// uses: after FOR it gives a row per category, after NESTED it only feeds aggregates. Read per
// category, the lines of 'saws' have quantities 2, NULL, 1, 1 and 5, so three are distinct and the
// mean is 9 / 4 = 2.25, while categories 1 and 5 have no line and give 0 through COALESCE and a
// NULL mean.
#define FOR_CATS "CA_ID := BIND_COLUMNS(id FROM TABLE(cats))"
// Bound outside NESTED this keeps customers 4 and 5, who have no orders, in the result with NULL
// or defaulted figures; a request that dropped them would return three rows instead of five. It
// also stands after CROSS: with the five products it makes 25 pairs, of which only two in region
// EU have a quantity, 7 for customer 1 with product 10 and 1 with product 11, so the sum is 8 and
// the count of known values 2.
#define FOR_CUST "CU_ID := BIND_COLUMNS(id FROM TABLE(customers))"
#define FOR_ORDS "OR_ID := BIND_COLUMNS(id FROM TABLE(orders))"
#define FOR_LINES "LI_ID := BIND_COLUMNS(id FROM TABLE(lines))"
// It is used under NESTED only, where zero rows must not remove the rows of the other bindings:
// the customers beside it still give five rows. Where it is the sole binding, the ungrouped
// aggregates still give one row.
#define FOR_NOTH "NO_ID := BIND_COLUMNS(id FROM TABLE(nothing))"
// Tick 4 is bound like the others although it has neither a time nor an amount. Bound per row it
// must appear with NULL figures, and under NESTED it forms the group of the NULL time and counts
// as a second tick of sku 'A-1' without changing that sku's sum.
#define FOR_TICKS "TI_ID := BIND_COLUMNS(id FROM TABLE(ticks))"
// The bound value is the text key itself, not a number, so the request's ORDER BY SK sorts texts
// and the hand-written query sorts the same column. 'C 3' has no tick, and it must still come out
// with a NULL sum and a count of 0.
#define FOR_SKUS "SK := BIND_COLUMNS(sku FROM TABLE(skus))"
// Only the two ends of an edge are declared here; what they mean is set by the FOR clause, which
// binds both from one BIND_COLUMNS so that they come from the same row. Bound to (id, referrer) a
// walk climbs: customer 3 passes 3, 2, 1 and NULL, four rows with depth 3. Bound to (parent, id)
// it descends: category 1 reaches 2, 3, 4 and 5. Swapping the two columns turns the walk round
// without any error.
#define EDGES "E_FROM := INPUT(BIGINT), E_TO := INPUT(BIGINT)"

// One row of the table of cases, built by position from string literals. The two flags come last
// and default to false, so a case that needs neither leaves them out, while one that sets the
// second must write the first too, hence the many endings of false, true. The request and its
// query are tied only by position and row order: a change to the SELECT list or ORDER BY of one
// must be made in the other.
struct Scenario {
  // The name becomes the test's parameter name, so it must stay distinct from the others:
  // googletest refuses two parameters of the same name in one suite. It also prints through
  // PrintTo in place of the bytes of the struct.
  const char* name;
  const char* combines;  // the constructs the request combines
  // The text is put together from the source macros and the FOR macros, which hold no comma or
  // space at their ends, so each use writes its own ", " around them. A source must be present for
  // each feature a lookup passes through, even one that is not selected: a line's customer name
  // needs LINES, ORDS and CUST, because the key goes from line to order to customer.
  const char* request;
  // It runs on the same tables, so the expected rows are computed and never written down. Only the
  // rows are kept, as vectors of values, so columns are matched by position and an alias in this
  // query has no effect on the comparison. Limits must be repeated here: a walk with MAX_LEVEL 5
  // is mirrored by a recursive query that goes on only while its level is below 5.
  const char* expected_sql;  // the hand-written query giving the same rows
  // True for requests that name features or macros of lu.shop or lu.fn without defining them. They
  // compile only while the store of library() is the current registry, which the Trino test
  // arranges for its own compilation.
  bool stored = false;       // reads the library of stored features from the registry
  // Its Trino texts are SQL that DuckDB reads with the same meaning, and run there too.
  bool trino_runs_in_duckdb = false;
};

// The scenario's name in test output.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The text equals that of FOR_LINES, but in the requests that use it LI_ID is no input of the
// request: it is the stored lu.shop.LI_ID, found through USE lu.shop. The request without USE has
// to write lu.shop.LI_ID out in its binding instead. Using this macro in a request that neither
// defines LI_ID nor names that namespace would leave the name without a feature.
#define LU_FOR_LINES "LI_ID := BIND_COLUMNS(id FROM TABLE(lines))"

// The registry file of this process holding the library of stored features (the lines with
// their product's price, and the macros of a namespace of functions), created at the first
// call, statement by statement as a statement stores at most one MACRO, and removed when the
// process ends.
std::shared_ptr<registry::SQLiteRegistryStore> library() {
  // The file object is declared before the store because the store's initializer reads its path,
  // and both are function-local statics, initialized once on the first call even if several
  // threads call. Static objects are destroyed in the reverse order of their construction, so this
  // function's hold on the store is given up before the file object goes away.
  static const ProcessRegistryFile file("combined_registry");
  static const std::shared_ptr<registry::SQLiteRegistryStore> store = registry_holding(
      file.path,
      {"CREATE FEATURES IN lu.shop AS SELECT " PRODS ", " LINES
       ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD)",
       "CREATE FEATURES IN lu.fn AS SELECT MX := INPUT(BIGINT), MY := INPUT(BIGINT), MX_AMT := "
       "COALESCE(MX, 0) * MY",
       "CREATE FEATURES IN lu.fn AS SELECT AMT := MACRO(MX_AMT USING MX, MY)",
       "CREATE FEATURES IN lu.fn AS SELECT SQ := MACRO(MX * MX USING MX)"});
  // Each call returns another handle on the same store, so the scenarios share one library. A
  // scenario that stored something in it would change what later ones read; the requests of the
  // table only select.
  return store;
}

// The Trino texts of `request` on both roads give `expected` in DuckDB, which reads them with the
// same meaning.
void expect_trino_rows_in_duckdb(db::DuckDB& duck, const char* request,
                                 const std::vector<std::vector<Value>>& expected) {
  // SQLGLOT is the emitter the comments call the tree road and JINJA the template road. Both texts
  // are held to the same rows, so a construct that only one of them renders correctly fails here
  // with that emitter's name, and a mistake shared by both still fails against the query's rows.
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    // The trace lives until the end of the loop body, so a failure names the emitter of its own
    // pass only.
    SCOPED_TRACE(shared::enum_value(emitter));
    // The request is compiled for Trino but its SQL is executed by DuckDB, so this works only for
    // texts in the common ground of the two dialects. Text that Trino reads differently, or that
    // DuckDB cannot parse, would fail here without saying anything about Trino.
    expect_rows(duck, compile_request(request, LanguageEnum::TRINO, emitter, "default"), expected);
  }
}

// `request` gives the rows of `expected_sql` on both roads (see `expect_rows_on_both_roads`),
// and so do its Trino texts in DuckDB where `trino` says that DuckDB reads them.
void expect_case_rows(db::DuckDB& duck, const char* request, const char* expected_sql, bool trino) {
  // The whole request is put in the trace because the callers loop over cases that have no name;
  // without it a failure would not tell which case it belongs to.
  SCOPED_TRACE(request);
  // The expected rows are read once and then serve up to four compilations: DuckDB and Trino texts
  // on two emitters each. Reading them before anything is compiled also makes a mistake in the
  // hand-written query show up on its own.
  const std::vector<std::vector<Value>> expected = duck.query(expected_sql).rows;
  // The DuckDB texts are checked whatever the flag says, so a case with trino set to false still
  // covers both emitters.
  expect_rows_on_both_roads(duck, request, expected);
  // The flag guards against running Trino SQL that DuckDB cannot read or reads in another sense.
  // It belongs to the case, not to the emitter, so a request whose Trino text is fit for DuckDB on
  // one road only has to keep it false.
  if (trino) expect_trino_rows_in_duckdb(duck, request, expected);
}

// Every ORDER BY of a request orders its rows fully, so that the rows are compared in order.
const Scenario kScenarios[] = {
    // Lookups of lookups.
    {"customer name of each line",
     "lookup of a lookup through two keys (line -> order -> customer), a line of an order that "
     "does not exist, an order without customer",
     "WITH " LINES ", " ORDS ", " CUST
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_CNAME := RELATED(CU_NAME VIA LI_CUST) SELECT "
     "LI_ID, LI_CUST, LI_CNAME FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, o.cust, c.name FROM lines l LEFT JOIN orders o ON o.id = l.ord LEFT JOIN "
     "customers c ON c.id = o.cust ORDER BY l.id",
     false, true},
    {"customer name of each line through a lookup of the order",
     "lookup of a feature that is itself a lookup (the order's customer name read per line)",
     "WITH " LINES ", " ORDS ", " CUST
     ", OR_CNAME := RELATED(CU_NAME VIA OR_CUST), LI_CNAME := RELATED(OR_CNAME VIA LI_ORD) "
     "SELECT LI_ID, LI_CNAME FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, c.name FROM lines l LEFT JOIN orders o ON o.id = l.ord LEFT JOIN customers c "
     "ON c.id = o.cust ORDER BY l.id",
     false, true},
    {"parent category name of each line",
     "three hops (line -> product -> category -> parent category), a product without category "
     "and one of a category that does not exist",
     "WITH " LINES ", " PRODS ", " CATS
     ", PR_PARENT := RELATED(CA_PARENT VIA PR_CAT), PR_PNAME := RELATED(CA_NAME VIA PR_PARENT), "
     "LI_PNAME := RELATED(PR_PNAME VIA LI_PROD) SELECT LI_ID, LI_PNAME FOR " FOR_LINES
     " ORDER BY LI_ID",
     "SELECT l.id, c2.name FROM lines l LEFT JOIN products p ON p.id = l.product LEFT JOIN cats "
     "c ON c.id = p.cat LEFT JOIN cats c2 ON c2.id = c.parent ORDER BY l.id",
     false, true},
    {"referrer's referrer and the rates of a customer and its referrer",
     "self-lookups of a self-lookup, a lookup by a text key with a NULL region, the lookup of "
     "that lookup through the referrer",
     "WITH " CUST ", " RATES
     ", CU_REFREF := RELATED(CU_REF VIA CU_REF), CU_RRNAME := RELATED(CU_NAME VIA CU_REFREF), "
     "CU_RATE := RELATED(RG_RATE VIA CU_REGION), CU_REFRATE := RELATED(CU_RATE VIA CU_REF) "
     "SELECT CU_ID, CU_RRNAME, CU_RATE, CU_REFRATE FOR " FOR_CUST " ORDER BY CU_ID",
     "SELECT c.id, c3.name, r.rate, r2.rate FROM customers c LEFT JOIN customers c2 ON c2.id = "
     "c.referrer LEFT JOIN customers c3 ON c3.id = c2.referrer LEFT JOIN rates r ON r.region = "
     "c.region LEFT JOIN rates r2 ON r2.region = c2.region ORDER BY c.id",
     false, true},

    // Lookups inside aggregations and windows.
    {"amount per region of the customer",
     "SUM of a product of a lookup grouped by a lookup of a lookup, NULL prices and a NULL "
     "group",
     "WITH " LINES ", " ORDS ", " CUST ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_AMT := LI_QTY * LI_PRICE, LI_CUST := "
     "RELATED(OR_CUST VIA LI_ORD), LI_REG := RELATED(CU_REGION VIA LI_CUST), S := SUM(LI_AMT) "
     "GROUP BY LI_REG SELECT LI_REG, S FOR NESTED " FOR_LINES " ORDER BY LI_REG NULLS FIRST",
     "SELECT c.region, SUM(l.qty * p.price) FROM lines l LEFT JOIN products p ON p.id = "
     "l.product LEFT JOIN orders o ON o.id = l.ord LEFT JOIN customers c ON c.id = o.cust GROUP "
     "BY c.region ORDER BY c.region NULLS FIRST",
     false, true},
    {"filtered mean and distinct prices per customer",
     "AVG with FILTER and COUNT DISTINCT of a lookup grouped by a lookup, read back per "
     "customer, COALESCE for customers without lines",
     "WITH " LINES ", " ORDS ", " CUST ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD), A := "
     "AVG(LI_PRICE) FILTER (WHERE LI_QTY > 1) GROUP BY LI_CUST, N := COUNT(DISTINCT LI_PRICE) "
     "GROUP BY LI_CUST, CA := RELATED(A VIA CU_ID), CN := COALESCE(RELATED(N VIA CU_ID), 0) "
     "SELECT CU_ID, CA, CN FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "SELECT c.id, (SELECT AVG(p.price) FILTER (WHERE l.qty > 1) FROM lines l JOIN orders o ON "
     "o.id = l.ord LEFT JOIN products p ON p.id = l.product WHERE o.cust = c.id), (SELECT "
     "COUNT(DISTINCT p.price) FROM lines l JOIN orders o ON o.id = l.ord LEFT JOIN products p ON "
     "p.id = l.product WHERE o.cust = c.id) FROM customers c ORDER BY c.id",
     false, true},
    {"filtered paid amount per customer",
     "SUM with a FILTER on a lookup's comparison, of a product with a lookup, grouped by a "
     "lookup and read back per customer",
     "WITH " LINES ", " PRODS ", " ORDS ", " CUST
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD), "
     "LI_PAID := RELATED(OR_STATUS VIA LI_ORD) = 'paid', S := SUM(LI_PRICE * LI_QTY) FILTER "
     "(WHERE LI_PAID) GROUP BY LI_CUST, CS := RELATED(S VIA CU_ID) SELECT CU_ID, CU_NAME, CS "
     "FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "SELECT c.id, c.name, (SELECT SUM(p.price * l.qty) FILTER (WHERE o.status = 'paid') FROM "
     "lines l JOIN orders o ON o.id = l.ord LEFT JOIN products p ON p.id = l.product WHERE "
     "o.cust = c.id) FROM customers c ORDER BY c.id",
     false, true},
    {"distinct categories per order status ranked",
     "COUNT DISTINCT of a lookup grouped by a lookup, RANK over the groups",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), LI_ST := RELATED(OR_STATUS VIA LI_ORD), N := "
     "COUNT(DISTINCT LI_CAT) GROUP BY LI_ST, RK := RANK() OVER (ORDER BY N DESC) SELECT LI_ST, "
     "N, RK FOR NESTED " FOR_LINES " ORDER BY LI_ST NULLS FIRST",
     "SELECT o.status, COUNT(DISTINCT p.cat), RANK() OVER (ORDER BY COUNT(DISTINCT p.cat) DESC) "
     "FROM lines l LEFT JOIN products p ON p.id = l.product LEFT JOIN orders o ON o.id = l.ord "
     "GROUP BY o.status ORDER BY o.status NULLS FIRST",
     false, true},
    {"price rank and price total within each order",
     "RANK and SUM windows over a lookup partitioned by a source column, NULL prices last",
     "WITH " LINES ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), RK := RANK() OVER (PARTITION BY LI_ORD ORDER "
     "BY LI_PRICE DESC NULLS LAST, LI_ID), RS := SUM(LI_PRICE) OVER (PARTITION BY LI_ORD) "
     "SELECT LI_ID, RK, RS FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, RANK() OVER (PARTITION BY l.ord ORDER BY p.price DESC NULLS LAST, l.id), "
     "SUM(p.price) OVER (PARTITION BY l.ord) FROM lines l LEFT JOIN products p ON p.id = "
     "l.product ORDER BY l.id",
     false, true},
    {"mean price and filtered maximum quantity per customer of the line",
     "AVG and MAX with FILTER over windows partitioned by a lookup of a lookup",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD), AV := "
     "AVG(LI_PRICE) OVER (PARTITION BY LI_CUST), MX := MAX(LI_QTY) FILTER (WHERE LI_PRICE > 10) "
     "OVER (PARTITION BY LI_CUST) SELECT LI_ID, AV, MX FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, AVG(p.price) OVER (PARTITION BY o.cust), MAX(l.qty) FILTER (WHERE p.price > "
     "10) OVER (PARTITION BY o.cust) FROM lines l LEFT JOIN products p ON p.id = l.product LEFT "
     "JOIN orders o ON o.id = l.ord ORDER BY l.id",
     false, true},
    {"running and previous quantity of each order",
     "SUM and LAG windows over a lookup of an aggregate, orders without lines",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(Q VIA OR_ID), RUN := SUM(OQ) OVER "
     "(PARTITION BY OR_CUST ORDER BY OR_ID), LG := LAG(OQ) OVER (ORDER BY OR_ID) SELECT OR_ID, "
     "OQ, RUN, LG FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH q AS (SELECT o.id, o.cust, (SELECT SUM(qty) FROM lines l WHERE l.ord = o.id) AS oq "
     "FROM orders o) SELECT id, oq, SUM(oq) OVER (PARTITION BY cust ORDER BY id), LAG(oq) OVER "
     "(ORDER BY id) FROM q ORDER BY id",
     false, true},
    {"largest order quantity of each customer",
     "MAX of a lookup of an aggregate grouped by a source column, read back per customer",
     "WITH " LINES ", " ORDS ", " CUST
     ", NQ := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(NQ VIA OR_ID), CQ := MAX(OQ) GROUP BY "
     "OR_CUST, C_MAXQ := RELATED(CQ VIA CU_ID) SELECT CU_ID, C_MAXQ FOR " FOR_CUST
     ", NESTED " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "SELECT c.id, (SELECT MAX((SELECT SUM(qty) FROM lines l WHERE l.ord = o.id)) FROM orders o "
     "WHERE o.cust = c.id) FROM customers c ORDER BY c.id",
     false, true},
    {"quantity of each customer's orders over NESTED orders",
     "SUM grouped by a source column of a lookup of an aggregate keyed by an input that only the "
     "outer aggregate reads, bound under NESTED",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(Q VIA OR_ID), S := SUM(OQ) GROUP BY "
     "OR_CUST SELECT OR_CUST, S FOR NESTED " FOR_ORDS ", NESTED " FOR_LINES
     " ORDER BY OR_CUST NULLS FIRST",
     "SELECT o.cust, SUM((SELECT SUM(qty) FROM lines l WHERE l.ord = o.id)) FROM orders o GROUP "
     "BY o.cust ORDER BY o.cust NULLS FIRST",
     false, true},
    {"largest order quantity of each customer, the customer not selected",
     "MAX of a lookup of an aggregate read back per customer by a lookup the selection alone "
     "reads, the orders bound under NESTED",
     "WITH " LINES ", " ORDS ", " CUST
     ", NQ := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(NQ VIA OR_ID), CQ := MAX(OQ) GROUP BY "
     "OR_CUST, C_MAXQ := RELATED(CQ VIA CU_ID) SELECT C_MAXQ FOR " FOR_CUST ", NESTED " FOR_ORDS
     ", NESTED " FOR_LINES " ORDER BY C_MAXQ NULLS FIRST",
     "SELECT (SELECT MAX((SELECT SUM(qty) FROM lines l WHERE l.ord = o.id)) FROM orders o WHERE "
     "o.cust = c.id) AS m FROM customers c ORDER BY m NULLS FIRST",
     false, true},
    {"quantity of all orders over NESTED orders",
     "SUM without groups of a lookup of an aggregate keyed by an input bound under NESTED",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(Q VIA OR_ID), T := SUM(OQ) SELECT T FOR "
     "NESTED " FOR_ORDS ", NESTED " FOR_LINES,
     "SELECT SUM((SELECT SUM(qty) FROM lines l WHERE l.ord = o.id)) FROM orders o", false, true},
    {"quantity of the customer of each order, NULL customers apart",
     "SUM grouped by a lookup with NULL values, read back through a NULL-able source column: "
     "a NULL key matches no group",
     "WITH " ORDS ", " LINES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), S := SUM(LI_QTY) GROUP BY LI_CUST, OS := "
     "RELATED(S VIA OR_CUST) SELECT OR_ID, OS FOR " FOR_ORDS ", NESTED " FOR_LINES
     " ORDER BY OR_ID",
     "SELECT o.id, x.s FROM orders o LEFT JOIN (SELECT o2.cust, SUM(l.qty) AS s FROM lines l "
     "LEFT JOIN orders o2 ON o2.id = l.ord GROUP BY o2.cust) x ON x.cust = o.cust ORDER BY o.id",
     false, true},

    // EXTEND, then grouped, ordered or limited.
    {"orders counted by the region EXTEND adds",
     "EXTEND of a row by two source columns through a lookup key, COUNT grouped by the added "
     "field",
     "WITH " ORDS ", " CUST
     ", O_ROW := ROW(OR_ID AS id, OR_CUST AS cust), W := EXTEND(O_ROW WITH CU_REGION AS region, "
     "CU_NAME AS name VIA cust BIND TO CU_ID), WR := W[region], N := COUNT(*) GROUP BY WR "
     "SELECT WR, N FOR NESTED " FOR_ORDS " ORDER BY WR NULLS FIRST",
     "SELECT c.region, COUNT(*) FROM orders o LEFT JOIN customers c ON c.id = o.cust GROUP BY "
     "c.region ORDER BY c.region NULLS FIRST",
     false, true},
    {"last orders extended by their customer's name",
     "EXTEND of a row by a source column, ORDER BY descending and LIMIT",
     "WITH " ORDS ", " CUST
     ", O_ROW := ROW(OR_ID AS id, OR_CUST AS cust), W := EXTEND(O_ROW WITH CU_NAME AS name VIA "
     "cust BIND TO CU_ID) SELECT OR_ID, W FOR " FOR_ORDS " ORDER BY OR_ID DESC LIMIT 3",
     "SELECT o.id, {'id': o.id, 'cust': o.cust, 'name': c.name} FROM orders o LEFT JOIN "
     "customers c ON c.id = o.cust ORDER BY o.id DESC LIMIT 3",
     false, true},
    {"customers extended by the quantity of their lines",
     "EXTEND ... ON a table source's row by a SUM and a COUNT whose ON condition reads a lookup",
     "WITH " ORDS ", " CUST ", " LINES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), W := EXTEND(CUST WITH SUM(LI_QTY) AS q, "
     "COUNT(*) AS n ON LI_CUST = BASE[id]), WQ := W[q] SELECT CU_ID, WQ FOR " FOR_CUST
     ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "SELECT c.id, (SELECT SUM(l.qty) FROM lines l JOIN orders o ON o.id = l.ord WHERE o.cust = "
     "c.id) FROM customers c ORDER BY c.id",
     false, true},
    {"orders of each status extended by their customer's name",
     "EXTEND of an ordered ARRAY_AGG of rows by a source column, grouped by a NULL-able status",
     "WITH " ORDS ", " CUST
     ", A := ARRAY_AGG(ROW(OR_ID AS id, OR_CUST AS cust) ORDER BY OR_ID) GROUP BY OR_STATUS, W "
     ":= EXTEND(A WITH CU_NAME AS name VIA cust BIND TO CU_ID) SELECT OR_STATUS, W FOR "
     "NESTED " FOR_ORDS " ORDER BY OR_STATUS NULLS FIRST",
     "SELECT o.status, list({'id': o.id, 'cust': o.cust, 'name': c.name} ORDER BY o.id) FROM "
     "orders o LEFT JOIN customers c ON c.id = o.cust GROUP BY o.status ORDER BY o.status NULLS "
     "FIRST"},
    {"orders with the largest quantity added by EXTEND",
     "EXTEND of a row by an aggregate bound to its GROUP BY key, ORDER BY the added field and "
     "LIMIT",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, O_ROW := ROW(OR_ID AS id), W := EXTEND(O_ROW WITH Q "
     "AS q VIA id BIND TO LI_ORD), WQ := W[q] SELECT OR_ID, WQ FOR " FOR_ORDS ", NESTED " FOR_LINES
     " ORDER BY WQ DESC NULLS LAST, OR_ID LIMIT 4",
     "SELECT o.id, (SELECT SUM(qty) FROM lines l WHERE l.ord = o.id) AS q FROM orders o ORDER "
     "BY q DESC NULLS LAST, o.id LIMIT 4",
     false, true},

    {"customers extended by the best global rank of their lines",
     "EXTEND ... ON a row by a MIN of a window over all lines (DENSE_RANK with NULLs last), the "
     "ON condition reading a lookup: the window ranks every line, not the matched ones alone",
     "WITH " ORDS ", " LINES ", " CUST
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_RK := DENSE_RANK() OVER (ORDER BY LI_QTY DESC "
     "NULLS LAST), C_ROW := ROW(CU_ID AS cid), W := EXTEND(C_ROW WITH MIN(LI_RK) AS best ON "
     "LI_CUST = BASE[cid]) SELECT CU_ID, W FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "SELECT c.id, {'cid': c.id, 'best': (SELECT MIN(rk) FROM (SELECT o.cust, DENSE_RANK() OVER "
     "(ORDER BY l.qty DESC NULLS LAST) AS rk FROM lines l LEFT JOIN orders o ON o.id = l.ord) x "
     "WHERE x.cust = c.id)} FROM customers c ORDER BY c.id"},
    {"chosen customers extended by their lines' quantities",
     "EXTEND ... ON a constant array of rows (a customer that does not exist) by a SUM and a "
     "COUNT whose ON condition reads a lookup",
     "WITH " ORDS ", " CUST ", " LINES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), A := ARRAY[ROW(1 AS cid), ROW(2 AS cid), ROW(7 AS "
     "cid)], W := EXTEND(A WITH SUM(LI_QTY) AS q, COUNT(*) AS n ON LI_CUST = BASE[cid]) SELECT W "
     "FOR NESTED " FOR_LINES,
     "SELECT [{'cid': 1, 'q': 8, 'n': 4}, {'cid': 2, 'q': 5, 'n': 3}, {'cid': 7, 'q': NULL, 'n': "
     "0}]"},

    // RECURSE.
    {"referral chain of each customer",
     "RECURSE up the referrals (a referrer that does not exist, a NULL referrer), depth by "
     "ARRAY_MAX, the ids reached sorted",
     "WITH " CUST ", " EDGES
     ", SEED := ROW(CU_ID AS id), R := SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id BIND TO "
     "E_FROM FOLLOW E_TO MAX_LEVEL 5), DEPTH := ARRAY_MAX(R[level]), IDS := ARRAY_SORT(R[id]) "
     "SELECT CU_ID, DEPTH, IDS FOR " FOR_CUST
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY "
     "CU_ID",
     "WITH RECURSIVE w(root, level, id) AS (SELECT id, 0, id FROM customers UNION ALL SELECT "
     "w.root, w.level + 1, c.referrer FROM w JOIN customers c ON c.id = w.id WHERE w.level < 5) "
     "SELECT root, MAX(level), list_sort(list(id)) FROM w GROUP BY root ORDER BY root"},
    {"named ancestors of each category",
     "RECURSE up the category tree with a lookup of the name in the step (a category without "
     "name), TRANSFORM counting the levels and the named ones",
     "WITH " CATS ", " EDGES
     ", E_NAME := RELATED(CA_NAME VIA E_TO), SEED := ROW(CA_ID AS id, CAST(NULL AS VARCHAR) AS "
     "nm), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, STEP[E_NAME] AS nm VIA id BIND TO E_FROM "
     "FOLLOW E_TO MAX_LEVEL 4), T := R.TRANSFORM(SELECT COUNT(*) AS n, COUNT(nm) AS named) "
     "SELECT CA_ID, T FOR " FOR_CATS
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, parent FROM TABLE(cats)) ORDER BY CA_ID",
     "WITH RECURSIVE w(root, level, id, nm) AS (SELECT id, 0, id, NULL::VARCHAR FROM cats UNION "
     "ALL SELECT w.root, w.level + 1, c.parent, p.name FROM w JOIN cats c ON c.id = w.id LEFT "
     "JOIN cats p ON p.id = c.parent WHERE w.level < 4) SELECT root, [{'n': COUNT(*), 'named': "
     "COUNT(nm)}] FROM w GROUP BY root ORDER BY root"},
    {"descendants per parent category",
     "RECURSE down the category tree, the size of each walk summed per parent (a NULL parent)",
     "WITH " CATS ", " EDGES
     ", SEED := ROW(CA_ID AS id), R := SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id BIND TO "
     "E_FROM FOLLOW E_TO MAX_LEVEL 4), N := ARRAY_LENGTH(R) - 1, TOTAL := SUM(N) GROUP BY "
     "CA_PARENT SELECT CA_PARENT, TOTAL FOR NESTED " FOR_CATS
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(parent, id FROM TABLE(cats)) ORDER BY CA_PARENT "
     "NULLS FIRST",
     "WITH RECURSIVE w(root, level, id) AS (SELECT id, 0, id FROM cats UNION ALL SELECT w.root, "
     "w.level + 1, c.id FROM w JOIN cats c ON c.parent = w.id WHERE w.level < 4), d AS (SELECT "
     "root, COUNT(*) - 1 AS n FROM w GROUP BY root) SELECT c.parent, SUM(d.n) FROM cats c JOIN "
     "d ON d.root = c.id GROUP BY c.parent ORDER BY c.parent NULLS FIRST"},

    {"walks over an edges table without rows",
     "RECURSE over NESTED edges bound to an empty table, TRANSFORM of each walk (the seed alone)",
     "WITH " CUST ", " EDGES
     ", SEED := ROW(CU_ID AS id, 0 AS d), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, PREV[d] + 1 "
     "AS d VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 5), T := R.TRANSFORM(SELECT MAX(d) AS md, "
     "COUNT(*) AS n) SELECT CU_ID, T FOR " FOR_CUST
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, v FROM TABLE(nothing)) ORDER BY CU_ID",
     "SELECT id, [{'md': 0, 'n': 1}] FROM customers ORDER BY id"},

    // MACROs of the request.
    {"doubled price of each line's product",
     "MACRO of the request called on a source column inside the looked-up feature",
     "WITH " LINES ", " PRODS
     ", X := INPUT(BIGINT), DBL := MACRO(X * 2 USING X), PR_DP := DBL(PR_PRICE), LI_DP := "
     "RELATED(PR_DP VIA LI_PROD) SELECT LI_ID, LI_DP FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, p.price * 2 FROM lines l LEFT JOIN products p ON p.id = l.product ORDER BY "
     "l.id",
     false, true},
    {"amount of each order by a macro of two inputs",
     "MACRO of two inputs called with a lookup and a source column inside a SUM",
     "WITH " LINES ", " PRODS
     ", X := INPUT(BIGINT), Y := INPUT(BIGINT), AMT := MACRO(COALESCE(X, 0) * Y USING X, Y), "
     "LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), S := SUM(AMT(LI_PRICE, LI_QTY)) GROUP BY "
     "LI_ORD SELECT LI_ORD, S FOR NESTED " FOR_LINES " ORDER BY LI_ORD",
     "SELECT l.ord, SUM(COALESCE(p.price, 0) * l.qty) FROM lines l LEFT JOIN products p ON p.id "
     "= l.product GROUP BY l.ord ORDER BY l.ord",
     false, true},
    {"unit prices of each order by a macro replacing the quantity",
     "MACRO replacing a source column under a formula of a lookup, summed per order and read "
     "back per order",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_AMT := LI_QTY * LI_PRICE, UNIT := "
     "MACRO(LI_AMT USING LI_QTY), S := SUM(UNIT(1)) GROUP BY LI_ORD, OS := RELATED(S VIA OR_ID) "
     "SELECT OR_ID, OS FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, (SELECT SUM(p.price) FROM lines l LEFT JOIN products p ON p.id = l.product "
     "WHERE l.ord = o.id) FROM orders o ORDER BY o.id",
     false, true},
    {"squared quantities of each customer by a macro in an EXTEND text",
     "MACRO called inside the aggregate of an EXTEND ... ON text whose ON condition reads a "
     "lookup",
     "WITH " ORDS ", " CUST ", " LINES
     ", X := INPUT(BIGINT), SQ := MACRO(X * X USING X), LI_CUST := RELATED(OR_CUST VIA LI_ORD), "
     "C_ROW := ROW(CU_ID AS cid), W := EXTEND(C_ROW WITH SUM(SQ(LI_QTY)) AS q ON LI_CUST = "
     "BASE[cid]) SELECT CU_ID, W FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "SELECT c.id, {'cid': c.id, 'q': (SELECT SUM(l.qty * l.qty) FROM lines l JOIN orders o ON "
     "o.id = l.ord WHERE o.cust = c.id)} FROM customers c ORDER BY c.id",
     false, true},

    // MACROs of the registry.
    {"amount of each order by stored features and a stored macro",
     "stored MACRO of two inputs called on a stored lookup and a stored column inside a SUM "
     "grouped by a stored column",
     "WITH S := SUM(lu.fn.AMT(lu.shop.LI_PRICE, lu.shop.LI_QTY)) GROUP BY lu.shop.LI_ORD SELECT "
     "lu.shop.LI_ORD, S FOR NESTED lu.shop.LI_ID := BIND_COLUMNS(id FROM TABLE(lines)) ORDER BY "
     "lu.shop.LI_ORD",
     "SELECT l.ord, SUM(COALESCE(p.price, 0) * l.qty) FROM lines l LEFT JOIN products p ON p.id "
     "= l.product GROUP BY l.ord ORDER BY l.ord",
     true, true},
    {"squared price of each line by a stored macro under USE",
     "USE of a namespace and of one of functions with an alias, a stored MACRO inside the "
     "looked-up feature",
     "USE lu.shop, lu.fn AS _f; WITH PR_SQ := _f.SQ(PR_PRICE), LI_SQ := RELATED(PR_SQ VIA "
     "LI_PROD) SELECT LI_ID, LI_SQ FOR " LU_FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, p.price * p.price FROM lines l LEFT JOIN products p ON p.id = l.product ORDER "
     "BY l.id",
     true, true},
    {"squared quantities of each order by a stored macro in an EXTEND text",
     "stored MACRO called inside the aggregate of an EXTEND ... ON text over stored lines",
     "USE lu.shop, lu.fn AS _f; WITH " ORDS
     ", C := ROW(OR_ID AS oid), W := EXTEND(C WITH SUM(_f.SQ(LI_QTY)) AS q ON LI_ORD = "
     "BASE[oid]) SELECT OR_ID, W FOR " FOR_ORDS ", NESTED " LU_FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, {'oid': o.id, 'q': (SELECT SUM(qty * qty) FROM lines WHERE ord = o.id)} FROM "
     "orders o ORDER BY o.id",
     true, true},
    {"orders ranked by an amount of a stored macro added by EXTEND",
     "stored MACRO inside a SUM over a stored lookup, EXTEND of a row by it, DENSE_RANK over the "
     "added field",
     "USE lu.shop, lu.fn AS _f; WITH Q := SUM(_f.AMT(LI_PRICE, LI_QTY)) GROUP BY LI_ORD, " ORDS
     ", C := ROW(OR_ID AS oid), W := EXTEND(C WITH Q AS q VIA oid BIND TO LI_ORD), RK := "
     "DENSE_RANK() OVER (ORDER BY W[q] DESC NULLS LAST) SELECT OR_ID, W, RK FOR " FOR_ORDS
     ", NESTED " LU_FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT o.id, (SELECT SUM(COALESCE(p.price, 0) * l.qty) FROM lines l LEFT JOIN "
     "products p ON p.id = l.product WHERE l.ord = o.id) AS q FROM orders o) SELECT id, {'oid': "
     "id, 'q': q}, DENSE_RANK() OVER (ORDER BY q DESC NULLS LAST) FROM x ORDER BY id",
     true, true},
    {"amount of each order's lines by a stored macro in a TRANSFORM",
     "stored MACRO called in a TRANSFORM body over an ARRAY_AGG of rows holding a stored lookup",
     "USE lu.shop, lu.fn AS _f; WITH LA := ARRAY_AGG(ROW(LI_QTY AS q, LI_PRICE AS p)) GROUP BY "
     "LI_ORD, T := LA.TRANSFORM(SELECT SUM(_f.AMT(p, q)) AS amt) SELECT LI_ORD, T FOR "
     "NESTED " LU_FOR_LINES " ORDER BY LI_ORD",
     "SELECT l.ord, [{'amt': SUM(COALESCE(p.price, 0) * l.qty)}] FROM lines l LEFT JOIN "
     "products p ON p.id = l.product GROUP BY l.ord ORDER BY l.ord",
     true},

    // Sources keyed by values alone, in requests that bind no rows: one row, the source's.
    {"name of customer 1 by a source keyed by a value",
     "EXTERNAL_COLUMNS with BIND TO a value and no FOR clause: one row, left-joined on the value",
     "WITH CS := EXTERNAL_COLUMNS(id AS cid BIGINT BIND TO 1, name AS nm VARCHAR FROM "
     "TABLE(customers)), X := CS[nm] SELECT X",
     "SELECT (SELECT name FROM customers WHERE id = 1)", false, true},
    {"name of a customer that does not exist by a source keyed by a value",
     "EXTERNAL_COLUMNS with BIND TO a value no row holds: one row of NULL",
     "WITH CS := EXTERNAL_COLUMNS(id AS cid BIGINT BIND TO 99, name AS nm VARCHAR FROM "
     "TABLE(customers)), X := CS[nm], Y := X || '!' SELECT X, Y",
     "SELECT CAST(NULL AS VARCHAR), CAST(NULL AS VARCHAR)", false, true},
    {"a customer's name beside an order's status, two sources keyed by values",
     "two EXTERNAL_COLUMNS each with BIND TO a value, one matching no row: both left-joined to "
     "the one row",
     "WITH CS := EXTERNAL_COLUMNS(id AS cid BIGINT BIND TO 2, name AS nm VARCHAR FROM "
     "TABLE(customers)), X := CS[nm], OS := EXTERNAL_COLUMNS(id BIGINT BIND TO 999, status "
     "VARCHAR FROM TABLE(orders)), ST := OS[status] SELECT X, ST",
     "SELECT (SELECT name FROM customers WHERE id = 2), (SELECT status FROM orders WHERE id = "
     "999)",
     false, true},
    {"status of an order by a source keyed by two values, beside an unread binding",
     "EXTERNAL_COLUMNS with two keys bound to values, a FOR binding of one row nothing reads",
     "WITH O := INPUT(BIGINT), OS := EXTERNAL_COLUMNS(id BIGINT BIND TO 100, cust BIGINT BIND TO "
     "1, status VARCHAR FROM TABLE(orders)), ST := OS[status] SELECT ST FOR O := BIND_VALUE(5)",
     "SELECT (SELECT status FROM orders WHERE id = 100 AND cust = 1)", false, true},
    {"name of customer 1 once per row of an unread binding",
     "EXTERNAL_COLUMNS with BIND TO a value beside a FOR binding of two rows nothing reads: its "
     "rows still cross the query's",
     "WITH O := INPUT(BIGINT), CS := EXTERNAL_COLUMNS(id AS cid BIGINT BIND TO 1, name AS nm "
     "VARCHAR FROM TABLE(customers)), X := CS[nm] SELECT X FOR O := BIND_VALUES(ARRAY(5, 6))",
     "SELECT name FROM customers, (VALUES (5), (6)) v(o) WHERE id = 1"},

    // BIND_VALUES of several rows.
    {"chosen customers with their rate",
     "BIND_VALUES of keys with a repeated key and one that does not exist, a lookup of a lookup "
     "by a text key per row",
     "WITH " CUST ", " RATES
     ", CU_RATE := RELATED(RG_RATE VIA CU_REGION), K := CU_ID * 10 SELECT CU_ID, CU_NAME, "
     "CU_RATE, K FOR CU_ID := BIND_VALUES(ARRAY(3, 1, 7, 1)) ORDER BY CU_ID",
     "SELECT v.i, c.name, r.rate, v.i * 10 FROM (VALUES (3), (1), (7), (1)) v(i) LEFT JOIN "
     "customers c ON c.id = v.i LEFT JOIN rates r ON r.region = c.region ORDER BY v.i"},
    {"chosen customer and product pairs",
     "BIND_VALUES of rows bound to two inputs together, with a NULL and missing keys, a lookup "
     "of each per row",
     "WITH " CUST ", " PRODS
     ", X := CU_NAME || ':' || COALESCE(PR_NAME, '?') SELECT CU_ID, PR_ID, X FOR (CU_ID, PR_ID) "
     ":= BIND_VALUES(ARRAY(ROW(1, 10), ROW(2, 99), ROW(CAST(NULL AS BIGINT), 11), ROW(5, 12))) "
     "ORDER BY CU_ID NULLS FIRST, PR_ID",
     "SELECT v.c, v.p, c.name || ':' || COALESCE(p.name, '?') FROM (VALUES (1, 10), (2, 99), "
     "(NULL, 11), (5, 12)) v(c, p) LEFT JOIN customers c ON c.id = v.c LEFT JOIN products p ON "
     "p.id = v.p ORDER BY v.c NULLS FIRST, v.p"},
    {"chosen orders with their quantities",
     "BIND_VALUES of keys (an order without lines, one that does not exist), NESTED lines, a "
     "lookup of a SUM and of a COUNT per row",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, N := COUNT(*) GROUP BY LI_ORD, OQ := RELATED(Q VIA "
     "OR_ID), NL := COALESCE(RELATED(N VIA OR_ID), 0) SELECT OR_ID, OR_STATUS, OQ, NL FOR "
     "OR_ID := BIND_VALUES(ARRAY(101, 103, 106, 100)), NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT v.i, o.status, (SELECT SUM(qty) FROM lines WHERE ord = v.i), (SELECT COUNT(*) FROM "
     "lines WHERE ord = v.i) FROM (VALUES (101), (103), (106), (100)) v(i) LEFT JOIN orders o "
     "ON o.id = v.i ORDER BY v.i"},

    // TRANSFORM of aggregated arrays read back by a lookup.
    {"summary of each order's lines",
     "TRANSFORM of an ARRAY_AGG of rows (SUM with a NULL quantity, COUNT DISTINCT of a repeated "
     "product) read back per order, orders without lines",
     "WITH " ORDS ", " LINES
     ", LA := ARRAY_AGG(ROW(LI_PROD AS p, LI_QTY AS q)) GROUP BY LI_ORD, T := "
     "LA.TRANSFORM(SELECT SUM(q) AS tq, COUNT(DISTINCT p) AS np), OT := RELATED(T VIA OR_ID) "
     "SELECT OR_ID, OT FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, CASE WHEN EXISTS (SELECT 1 FROM lines WHERE ord = o.id) THEN [{'tq': (SELECT "
     "SUM(qty) FROM lines WHERE ord = o.id), 'np': (SELECT COUNT(DISTINCT product) FROM lines "
     "WHERE ord = o.id)}] END FROM orders o ORDER BY o.id"},
    {"filtered lines of each customer's orders",
     "TRANSFORM filtering NULL quantities and ordering an ARRAY_AGG, read back per order, "
     "ARRAY_AGG of that lookup per customer read back per customer",
     "WITH " ORDS ", " LINES ", " CUST
     ", LA := ARRAY_AGG(ROW(LI_ID AS id, LI_QTY AS q)) GROUP BY LI_ORD, T := "
     "LA.TRANSFORM(SELECT id, q WHERE q IS NOT NULL ORDER BY q DESC, id), OT := RELATED(T VIA "
     "OR_ID), CT := ARRAY_AGG(OT ORDER BY OR_ID) GROUP BY OR_CUST, CUT := RELATED(CT VIA CU_ID) "
     "SELECT CU_ID, CUT FOR " FOR_CUST ", NESTED " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "SELECT c.id, (SELECT list((SELECT CASE WHEN EXISTS (SELECT 1 FROM lines l WHERE l.ord = "
     "o.id) THEN COALESCE((SELECT list({'id': l.id, 'q': l.qty} ORDER BY l.qty DESC, l.id) FROM "
     "lines l WHERE l.ord = o.id AND l.qty IS NOT NULL), []) END) ORDER BY o.id) FROM orders o "
     "WHERE o.cust = c.id) FROM customers c ORDER BY c.id"},

    // Keys of other types and crossed keys.
    {"quantity of the orders of the same day",
     "SUM grouped by a lookup of a DATE (a NULL day) read back through the DATE of each order",
     "WITH " ORDS ", " LINES
     ", LI_DAY := RELATED(OR_DAY VIA LI_ORD), Q := SUM(LI_QTY) GROUP BY LI_DAY, OQ := RELATED(Q "
     "VIA OR_DAY) SELECT OR_ID, OQ FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, x.q FROM orders o LEFT JOIN (SELECT o2.day, SUM(l.qty) AS q FROM lines l LEFT "
     "JOIN orders o2 ON o2.id = l.ord GROUP BY o2.day) x ON x.day = o.day ORDER BY o.id",
     false, true},
    {"quantity of chosen customers and products",
     "CROSS of two BIND_VALUES, NESTED lines, a SUM grouped by a formula of a lookup and a "
     "source column read back through the same formula of the bound inputs, lookups of both "
     "names",
     "WITH " CUST ", " PRODS ", " ORDS ", " LINES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), KEY := LI_CUST * 100 + LI_PROD, Q := SUM(LI_QTY) "
     "GROUP BY KEY, PK := CU_ID * 100 + PR_ID, X := RELATED(Q VIA PK), NM := CU_NAME || '/' || "
     "PR_NAME SELECT CU_ID, PR_ID, NM, X FOR CROSS CU_ID := BIND_VALUES(ARRAY(1, 2)), PR_ID := "
     "BIND_VALUES(ARRAY(10, 12)), NESTED " FOR_LINES " ORDER BY CU_ID, PR_ID",
     "SELECT a.c, b.p, cu.name || '/' || pr.name, x.q FROM (VALUES (1), (2)) a(c) CROSS JOIN "
     "(VALUES (10), (12)) b(p) LEFT JOIN customers cu ON cu.id = a.c LEFT JOIN products pr ON "
     "pr.id = b.p LEFT JOIN (SELECT o.cust, l.product, SUM(l.qty) AS q FROM lines l JOIN orders "
     "o ON o.id = l.ord GROUP BY o.cust, l.product) x ON x.cust = a.c AND x.product = b.p ORDER "
     "BY a.c, b.p"},

    // Windows over lookups, EXTEND rows, repeated bound keys and groups.
    {"number, previous price and running amount of each line",
     "ROW_NUMBER partitioned by a lookup of a lookup and ordered by a lookup with NULLs last, LAG "
     "of a lookup within the order, a running SUM of a product with a lookup",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD), RN := "
     "ROW_NUMBER() OVER (PARTITION BY LI_CUST ORDER BY LI_PRICE DESC NULLS LAST, LI_ID), LG := "
     "LAG(LI_PRICE) OVER (PARTITION BY LI_ORD ORDER BY LI_ID), RS := SUM(LI_QTY * LI_PRICE) OVER "
     "(PARTITION BY LI_CUST ORDER BY LI_ID) SELECT LI_ID, RN, LG, RS FOR " FOR_LINES
     " ORDER BY LI_ID",
     "SELECT l.id, ROW_NUMBER() OVER (PARTITION BY o.cust ORDER BY p.price DESC NULLS LAST, "
     "l.id), LAG(p.price) OVER (PARTITION BY l.ord ORDER BY l.id), SUM(l.qty * p.price) OVER "
     "(PARTITION BY o.cust ORDER BY l.id) FROM lines l LEFT JOIN products p ON p.id = l.product "
     "LEFT JOIN orders o ON o.id = l.ord ORDER BY l.id",
     false, true},
    {"lines numbered within their product through the row EXTEND adds",
     "ROW_NUMBER partitioned by a field of an EXTEND of a row, a running SUM of the field it adds "
     "by a lookup key (a line without product)",
     "WITH " LINES ", " PRODS
     ", L_ROW := ROW(LI_ID AS id, LI_PROD AS prod), W := EXTEND(L_ROW WITH PR_PRICE AS price VIA "
     "prod BIND TO PR_ID), RN := ROW_NUMBER() OVER (PARTITION BY W[prod] ORDER BY LI_ID DESC), RS "
     ":= SUM(W[price]) OVER (ORDER BY LI_ID) SELECT LI_ID, RN, RS FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, ROW_NUMBER() OVER (PARTITION BY l.product ORDER BY l.id DESC), SUM(p.price) "
     "OVER (ORDER BY l.id) FROM lines l LEFT JOIN products p ON p.id = l.product ORDER BY l.id",
     false, true},
    {"dearest line of each order",
     "WHERE over a ROW_NUMBER of a lookup (the filter after the window, as QUALIFY), NULL prices "
     "last",
     "WITH " LINES ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), RN := ROW_NUMBER() OVER (PARTITION BY LI_ORD "
     "ORDER BY LI_PRICE DESC NULLS LAST, LI_ID) SELECT LI_ID, LI_ORD, LI_PRICE FOR " FOR_LINES
     " WHERE RN = 1 ORDER BY LI_ORD",
     "SELECT id, ord, price FROM (SELECT l.id, l.ord, p.price, ROW_NUMBER() OVER (PARTITION BY "
     "l.ord ORDER BY p.price DESC NULLS LAST, l.id) AS rn FROM lines l LEFT JOIN products p ON "
     "p.id = l.product) WHERE rn = 1 ORDER BY ord",
     false, true},
    {"chosen customers counted and their rates summed within their region",
     "COUNT and SUM windows over BIND_VALUES with a repeated key and one that does not exist, "
     "partitioned by the bound key and by a lookup (a NULL region)",
     "WITH " CUST ", " RATES
     ", CU_RATE := RELATED(RG_RATE VIA CU_REGION), N := COUNT(*) OVER (PARTITION BY CU_ID), S := "
     "SUM(CU_RATE) OVER (PARTITION BY CU_REGION) SELECT CU_ID, N, S FOR CU_ID := "
     "BIND_VALUES(ARRAY(1, 1, 2, 4, 3, 7)) ORDER BY CU_ID",
     "SELECT v.i, COUNT(*) OVER (PARTITION BY v.i), SUM(r.rate) OVER (PARTITION BY c.region) FROM "
     "(VALUES (1), (1), (2), (4), (3), (7)) v(i) LEFT JOIN customers c ON c.id = v.i LEFT JOIN "
     "rates r ON r.region = c.region ORDER BY v.i"},
    {"two best customers by amount",
     "RANK over a SUM of a product with a lookup grouped by a lookup, and a WHERE over that rank",
     "WITH " LINES ", " ORDS ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD), S := "
     "SUM(LI_PRICE * LI_QTY) GROUP BY LI_CUST, RK := RANK() OVER (ORDER BY S DESC NULLS LAST) "
     "SELECT LI_CUST, S, RK FOR NESTED " FOR_LINES " WHERE RK <= 2 ORDER BY RK, LI_CUST",
     "SELECT * FROM (SELECT o.cust, SUM(p.price * l.qty), RANK() OVER (ORDER BY SUM(p.price * "
     "l.qty) DESC NULLS LAST) AS rk FROM lines l LEFT JOIN products p ON p.id = l.product LEFT "
     "JOIN orders o ON o.id = l.ord GROUP BY o.cust) WHERE rk <= 2 ORDER BY rk, cust",
     false, true},
    {"prices around each line with defaults",
     "LEAD with an offset and a constant default, LAG with a source column as default, "
     "FIRST_VALUE IGNORE NULLS and LAST_VALUE over a whole frame, of a lookup with NULLs",
     "WITH " LINES ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LD := LEAD(LI_PRICE, 2, -1) OVER (ORDER BY "
     "LI_ID), LG := LAG(LI_PRICE, 1, LI_QTY) OVER (PARTITION BY LI_ORD ORDER BY LI_ID), FV := "
     "FIRST_VALUE(LI_PRICE IGNORE NULLS) OVER (ORDER BY LI_ID DESC), LV := LAST_VALUE(LI_PRICE) "
     "OVER (PARTITION BY LI_ORD ORDER BY LI_ID ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED "
     "FOLLOWING) SELECT LI_ID, LD, LG, FV, LV FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, LEAD(p.price, 2, -1) OVER (ORDER BY l.id), LAG(p.price, 1, l.qty) OVER "
     "(PARTITION BY l.ord ORDER BY l.id), FIRST_VALUE(p.price IGNORE NULLS) OVER (ORDER BY l.id "
     "DESC), LAST_VALUE(p.price) OVER (PARTITION BY l.ord ORDER BY l.id ROWS BETWEEN UNBOUNDED "
     "PRECEDING AND UNBOUNDED FOLLOWING) FROM lines l LEFT JOIN products p ON p.id = l.product "
     "ORDER BY l.id"},
    {"first lines of their product and best price rank per order",
     "COUNT with a FILTER over a window and MIN of a DENSE_RANK of a lookup, both grouped by "
     "order and read back per order: the windows rank every line",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), RN := ROW_NUMBER() OVER (PARTITION BY LI_PROD "
     "ORDER BY LI_ID), RK := DENSE_RANK() OVER (ORDER BY LI_PRICE DESC NULLS LAST), N := COUNT(*) "
     "FILTER (WHERE RN = 1) GROUP BY LI_ORD, M := MIN(RK) GROUP BY LI_ORD, ON_ := "
     "COALESCE(RELATED(N VIA OR_ID), 0), OM := RELATED(M VIA OR_ID) SELECT OR_ID, ON_, OM "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH r AS (SELECT l.ord, ROW_NUMBER() OVER (PARTITION BY l.product ORDER BY l.id) AS rn, "
     "DENSE_RANK() OVER (ORDER BY p.price DESC NULLS LAST) AS rk FROM lines l LEFT JOIN products "
     "p ON p.id = l.product) SELECT o.id, (SELECT COUNT(*) FILTER (WHERE rn = 1) FROM r WHERE "
     "r.ord = o.id), (SELECT MIN(rk) FROM r WHERE r.ord = o.id) FROM orders o ORDER BY o.id",
     false, true},

    // Lookups keyed by an element of an array.
    {"products of the first, last and third line of each order",
     "lookups keyed by the first, the last and a third element of an ordered ARRAY_AGG read "
     "back by a lookup (orders without lines, a line without product, fewer than three lines)",
     "WITH " ORDS ", " LINES ", " PRODS
     ", LA := ARRAY_AGG(LI_PROD ORDER BY LI_ID) GROUP BY LI_ORD, OL := RELATED(LA VIA OR_ID), K1 "
     ":= OL[1], KL := OL[-1], KX := OL[3], P1 := RELATED(PR_NAME VIA K1), PL := RELATED(PR_NAME "
     "VIA KL), PX := RELATED(PR_NAME VIA KX) SELECT OR_ID, P1, PL, PX FOR " FOR_ORDS
     ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH a AS (SELECT ord, list(product ORDER BY id) AS la FROM lines GROUP BY ord) SELECT "
     "o.id, p1.name, p2.name, p3.name FROM orders o LEFT JOIN a ON a.ord = o.id LEFT JOIN "
     "products p1 ON p1.id = a.la[1] LEFT JOIN products p2 ON p2.id = a.la[-1] LEFT JOIN products "
     "p3 ON p3.id = a.la[3] ORDER BY o.id"},
    {"product of the second newest line of each order",
     "lookup keyed by a field of the first element of a slice of a TRANSFORM ordering an "
     "ARRAY_AGG of rows, read back by a lookup",
     "WITH " ORDS ", " LINES ", " PRODS
     ", LA := ARRAY_AGG(ROW(LI_PROD AS p, LI_ID AS i)) GROUP BY LI_ORD, T := LA.TRANSFORM(SELECT "
     "p, i ORDER BY i DESC), OT := RELATED(T VIA OR_ID), S := OT[2:3], K := S[1][p], PN := "
     "RELATED(PR_NAME VIA K) SELECT OR_ID, K, PN FOR " FOR_ORDS ", NESTED " FOR_LINES
     " ORDER BY OR_ID",
     "WITH a AS (SELECT ord, list(product ORDER BY id DESC) AS la FROM lines GROUP BY ord) SELECT "
     "o.id, a.la[2], p.name FROM orders o LEFT JOIN a ON a.ord = o.id LEFT JOIN products p ON "
     "p.id = a.la[2] ORDER BY o.id"},
    {"category of the newest categorised line of each order",
     "ARRAY_AGG of rows holding a lookup, TRANSFORM filtering NULLs, ordering and keeping one, "
     "read back by a lookup whose field keys a second lookup",
     "WITH " ORDS ", " LINES ", " PRODS ", " CATS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), LA := ARRAY_AGG(ROW(LI_CAT AS c, LI_ID AS i)) "
     "GROUP BY LI_ORD, T := LA.TRANSFORM(SELECT c WHERE c IS NOT NULL ORDER BY i DESC LIMIT 1), "
     "OT := RELATED(T VIA OR_ID), K := OT[1][c], CN := RELATED(CA_NAME VIA K) SELECT OR_ID, K, CN "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH t AS (SELECT l.ord, arg_max(p.cat, l.id) FILTER (WHERE p.cat IS NOT NULL) AS k FROM "
     "lines l LEFT JOIN products p ON p.id = l.product GROUP BY l.ord) SELECT o.id, t.k, c.name "
     "FROM orders o LEFT JOIN t ON t.ord = o.id LEFT JOIN cats c ON c.id = t.k ORDER BY o.id"},

    // EXTEND over a source, then lookups of what it adds.
    {"rate and customer name of each order through the row EXTEND adds",
     "EXTEND of a table source's row by a lookup field, a lookup by a text key of the added "
     "field (a NULL region) and a lookup by a key of the source's row",
     "WITH " ORDS ", " CUST ", " RATES
     ", W := EXTEND(ORDS WITH CU_REGION AS region VIA cust BIND TO CU_ID), WR := W[region], RATE "
     ":= RELATED(RG_RATE VIA WR), WC := W[cust], NM := RELATED(CU_NAME VIA WC) SELECT OR_ID, "
     "RATE, NM FOR " FOR_ORDS " ORDER BY OR_ID",
     "SELECT o.id, r.rate, c.name FROM orders o LEFT JOIN customers c ON c.id = o.cust LEFT JOIN "
     "rates r ON r.region = c.region ORDER BY o.id",
     false, true},
    {"amount of each order through EXTEND over its lines",
     "EXTEND of a table source's row by a lookup's price, a SUM of a formula of its fields "
     "grouped by a source column and read back per order",
     "WITH " LINES ", " PRODS ", " ORDS
     ", W := EXTEND(LINES WITH PR_PRICE AS price VIA product BIND TO PR_ID), AMT := W[price] * "
     "W[qty], S := SUM(AMT) GROUP BY LI_ORD, OS := RELATED(S VIA OR_ID) SELECT OR_ID, OS "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, (SELECT SUM(p.price * l.qty) FROM lines l LEFT JOIN products p ON p.id = "
     "l.product WHERE l.ord = o.id) FROM orders o ORDER BY o.id",
     false, true},
    {"quantity of each order's customer added by EXTEND ... ON",
     "lookup, through a NULL-able key, of a field that EXTEND ... ON adds to another source's row "
     "by a SUM whose condition reads a lookup",
     "WITH " ORDS ", " CUST ", " LINES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), W := EXTEND(CUST WITH SUM(LI_QTY) AS q ON LI_CUST "
     "= BASE[id]), WQ := W[q], OQ := RELATED(WQ VIA OR_CUST) SELECT OR_ID, OQ FOR " FOR_ORDS
     ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, (SELECT SUM(l.qty) FROM lines l JOIN orders o2 ON o2.id = l.ord WHERE o2.cust "
     "= c.id) FROM orders o LEFT JOIN customers c ON c.id = o.cust ORDER BY o.id",
     false, true},

    // ARRAY_AGG of lookups, TRANSFORM, then lookups again.
    {"amount and dearest price of each order's lines",
     "ARRAY_AGG of rows holding a lookup, TRANSFORM summing a product of its fields and taking a "
     "MAX, read back per order beside a lookup of the customer's name",
     "WITH " ORDS ", " LINES ", " PRODS ", " CUST
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LA := ARRAY_AGG(ROW(LI_PRICE AS p, LI_QTY AS "
     "q)) GROUP BY LI_ORD, T := LA.TRANSFORM(SELECT SUM(p * q) AS amt, MAX(p) AS mp), OT := "
     "RELATED(T VIA OR_ID), CN := RELATED(CU_NAME VIA OR_CUST) SELECT OR_ID, OT, CN "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, CASE WHEN EXISTS (SELECT 1 FROM lines WHERE ord = o.id) THEN [{'amt': (SELECT "
     "SUM(p.price * l.qty) FROM lines l LEFT JOIN products p ON p.id = l.product WHERE l.ord = "
     "o.id), 'mp': (SELECT MAX(p.price) FROM lines l LEFT JOIN products p ON p.id = l.product "
     "WHERE l.ord = o.id)}] END, c.name FROM orders o LEFT JOIN customers c ON c.id = o.cust "
     "ORDER BY o.id"},
    {"order quantities of each customer summarised",
     "ARRAY_AGG of rows holding a lookup of an aggregate, TRANSFORM summing, counting and taking "
     "a MAX, read back per customer (orders without lines, customers without orders)",
     "WITH " ORDS ", " LINES ", " CUST
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(Q VIA OR_ID), LA := ARRAY_AGG(ROW(OR_ID "
     "AS id, OQ AS q) ORDER BY OR_ID) GROUP BY OR_CUST, T := LA.TRANSFORM(SELECT SUM(q) AS tq, "
     "COUNT(q) AS nq, MAX(id) AS mx), CT := RELATED(T VIA CU_ID) SELECT CU_ID, CT FOR " FOR_CUST
     ", NESTED " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "WITH x AS (SELECT o.id, o.cust, (SELECT SUM(qty) FROM lines WHERE ord = o.id) AS q FROM "
     "orders o) SELECT c.id, CASE WHEN EXISTS (SELECT 1 FROM x WHERE x.cust = c.id) THEN [{'tq': "
     "(SELECT SUM(q) FROM x WHERE x.cust = c.id), 'nq': (SELECT COUNT(q) FROM x WHERE x.cust = "
     "c.id), 'mx': (SELECT MAX(id) FROM x WHERE x.cust = c.id)}] END FROM customers c ORDER BY "
     "c.id"},
    {"priced lines of each customer, one row each",
     "ARRAY_AGG of rows holding a lookup grouped by a lookup, TRANSFORM filtering NULL prices, "
     "read back per customer and UNNEST into a row per element",
     "WITH " ORDS ", " LINES ", " PRODS ", " CUST
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD), LA := "
     "ARRAY_AGG(ROW(LI_ID AS id, LI_PRICE AS p)) GROUP BY LI_CUST, T := LA.TRANSFORM(SELECT id, p "
     "WHERE p IS NOT NULL), CT := RELATED(T VIA CU_ID), U := UNNEST(CT), UP := U[p], UI := U[id] "
     "SELECT CU_ID, UI, UP FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID, UI",
     "SELECT c.id, l.id, p.price FROM customers c JOIN orders o ON o.cust = c.id JOIN lines l ON "
     "l.ord = o.id JOIN products p ON p.id = l.product WHERE p.price IS NOT NULL ORDER BY c.id, "
     "l.id"},

    // BIND_VALUES with NULL and repeated keys feeding grouped lookups.
    {"quantities of chosen orders, with NULL and repeated keys",
     "BIND_VALUES with repeated keys, NULL keys and a key that does not exist, NESTED lines, "
     "lookups of a SUM and a COUNT DISTINCT per row",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, N := COUNT(DISTINCT LI_PROD) GROUP BY LI_ORD, OQ := "
     "RELATED(Q VIA OR_ID), ON_ := RELATED(N VIA OR_ID) SELECT OR_ID, OQ, ON_ FOR OR_ID := "
     "BIND_VALUES(ARRAY(100, CAST(NULL AS BIGINT), 100, 103, 106, CAST(NULL AS BIGINT))), "
     "NESTED " FOR_LINES " ORDER BY OR_ID NULLS FIRST",
     "SELECT v.i, x.q, x.n FROM (VALUES (100), (NULL), (100), (103), (106), (NULL)) v(i) LEFT "
     "JOIN (SELECT ord, SUM(qty) AS q, COUNT(DISTINCT product) AS n FROM lines GROUP BY ord) x ON "
     "x.ord = v.i ORDER BY v.i NULLS FIRST"},
    {"quantities of chosen customer and product pairs, repeated and with NULLs",
     "BIND_VALUES of rows bound to two inputs with a repeated row and NULL halves, a SUM grouped "
     "by a formula of a lookup read back through the same formula of the bound inputs",
     "WITH " CUST ", " PRODS ", " ORDS ", " LINES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), KEY := LI_CUST * 100 + LI_PROD, Q := SUM(LI_QTY) "
     "GROUP BY KEY, PK := CU_ID * 100 + PR_ID, X := RELATED(Q VIA PK) SELECT CU_ID, PR_ID, X FOR "
     "(CU_ID, PR_ID) := BIND_VALUES(ARRAY(ROW(1, 10), ROW(1, 10), ROW(CAST(NULL AS BIGINT), 10), "
     "ROW(2, 12), ROW(2, CAST(NULL AS BIGINT)))), NESTED " FOR_LINES
     " ORDER BY CU_ID NULLS FIRST, PR_ID NULLS FIRST",
     "SELECT v.c, v.p, x.q FROM (VALUES (1, 10), (1, 10), (NULL, 10), (2, 12), (2, NULL)) v(c, p) "
     "LEFT JOIN (SELECT o.cust * 100 + l.product AS k, SUM(l.qty) AS q FROM lines l LEFT JOIN "
     "orders o ON o.id = l.ord GROUP BY 1) x ON x.k = v.c * 100 + v.p ORDER BY v.c NULLS FIRST, "
     "v.p NULLS FIRST"},
    {"quantity per customer of chosen lines, repeated and NULL",
     "NESTED BIND_VALUES with a repeated line (counted twice), a NULL line and one that does not "
     "exist, a SUM and a COUNT grouped by a lookup of a lookup",
     "WITH " LINES ", " ORDS
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), S := SUM(LI_QTY) GROUP BY LI_CUST, N := COUNT(*) "
     "GROUP BY LI_CUST SELECT LI_CUST, S, N FOR NESTED LI_ID := BIND_VALUES(ARRAY(1, 1, 4, 7, "
     "CAST(NULL AS BIGINT), 8, 99)) ORDER BY LI_CUST NULLS FIRST",
     "SELECT o.cust, SUM(l.qty), COUNT(*) FROM (VALUES (1), (1), (4), (7), (NULL), (8), (99)) "
     "v(i) LEFT JOIN lines l ON l.id = v.i LEFT JOIN orders o ON o.id = l.ord GROUP BY o.cust "
     "ORDER BY o.cust NULLS FIRST"},

    // Filters over aggregated lookups, and orders with ties.
    {"customers whose lines' amount exceeds 20",
     "WHERE over a lookup of a SUM of a product with a lookup grouped by a lookup",
     "WITH " LINES ", " ORDS ", " CUST ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD), S := "
     "SUM(LI_PRICE * LI_QTY) GROUP BY LI_CUST, CS := RELATED(S VIA CU_ID) SELECT CU_ID, CS "
     "FOR " FOR_CUST ", NESTED " FOR_LINES " WHERE CS > 20 ORDER BY CU_ID",
     "SELECT * FROM (SELECT c.id, (SELECT SUM(p.price * l.qty) FROM lines l JOIN orders o ON o.id "
     "= l.ord LEFT JOIN products p ON p.id = l.product WHERE o.cust = c.id) AS cs FROM customers "
     "c) WHERE cs > 20 ORDER BY id",
     false, true},
    {"last orders with several categories and a known mean quantity",
     "WHERE over a COUNT DISTINCT of a lookup and an AVG grouped by a source column (as HAVING), "
     "ORDER BY descending and LIMIT",
     "WITH " LINES ", " PRODS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), N := COUNT(DISTINCT LI_CAT) GROUP BY LI_ORD, A := "
     "AVG(LI_QTY) GROUP BY LI_ORD SELECT LI_ORD, N, A FOR NESTED " FOR_LINES
     " WHERE N >= 1 AND A IS NOT NULL ORDER BY LI_ORD DESC LIMIT 3",
     "SELECT l.ord, COUNT(DISTINCT p.cat), AVG(l.qty) FROM lines l LEFT JOIN products p ON p.id = "
     "l.product GROUP BY l.ord HAVING COUNT(DISTINCT p.cat) >= 1 AND AVG(l.qty) IS NOT NULL ORDER "
     "BY l.ord DESC LIMIT 3",
     false, true},
    {"orders by their quantity, ties broken by id, from the second",
     "ORDER BY a lookup of a SUM with ties and NULLs, broken by the key, LIMIT and OFFSET",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(Q VIA OR_ID) SELECT OR_ID, OQ "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OQ DESC NULLS LAST, OR_ID LIMIT 3 OFFSET 1",
     "SELECT o.id, (SELECT SUM(qty) FROM lines WHERE ord = o.id) AS q FROM orders o ORDER BY q "
     "DESC NULLS LAST, o.id LIMIT 3 OFFSET 1",
     false, true},

    // Empty tables and groups, NULL keys on both sides.
    {"distinct values and mean of a table without rows",
     "COUNT DISTINCT, AVG and COUNT without GROUP BY over NESTED bindings of a table without rows: "
     "one row",
     "WITH " NOTH ", N := COUNT(DISTINCT NO_V), A := AVG(NO_V), C := COUNT(*) SELECT N, A, C FOR "
     "NESTED " FOR_NOTH,
     "SELECT COUNT(DISTINCT v), AVG(v), COUNT(*) FROM nothing", false, true},
    {"distinct quantities and mean quantity per category",
     "COUNT DISTINCT and AVG grouped by a lookup with NULLs (no category, a category that does "
     "not exist), read back per category (categories without lines)",
     "WITH " LINES ", " PRODS ", " CATS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), N := COUNT(DISTINCT LI_QTY) GROUP BY LI_CAT, A := "
     "AVG(LI_QTY) GROUP BY LI_CAT, CN := COALESCE(RELATED(N VIA CA_ID), 0), CA := RELATED(A VIA "
     "CA_ID) SELECT CA_ID, CN, CA FOR " FOR_CATS ", NESTED " FOR_LINES " ORDER BY CA_ID",
     "SELECT c.id, (SELECT COUNT(DISTINCT l.qty) FROM lines l JOIN products p ON p.id = l.product "
     "WHERE p.cat = c.id), (SELECT AVG(l.qty) FROM lines l JOIN products p ON p.id = l.product "
     "WHERE p.cat = c.id) FROM cats c ORDER BY c.id",
     false, true},
    {"distinct and mean quantity of each order",
     "COUNT DISTINCT and AVG of a group whose values are all NULL, read back per order (orders "
     "without lines)",
     "WITH " LINES ", " ORDS
     ", N := COUNT(DISTINCT LI_QTY) GROUP BY LI_ORD, A := AVG(LI_QTY) GROUP BY LI_ORD, ON_ := "
     "RELATED(N VIA OR_ID), OA := RELATED(A VIA OR_ID) SELECT OR_ID, ON_, OA FOR " FOR_ORDS
     ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, x.n, x.a FROM orders o LEFT JOIN (SELECT ord, COUNT(DISTINCT qty) AS n, "
     "AVG(qty) AS a FROM lines GROUP BY ord) x ON x.ord = o.id ORDER BY o.id",
     false, true},
    {"quantities per region read back for chosen regions",
     "SUM and COUNT grouped by a text lookup of a lookup with a NULL group, read back through "
     "BIND_VALUES of texts with a NULL, a repeat and one that does not exist, beside a lookup into "
     "a table with a NULL key",
     "WITH " LINES ", " ORDS ", " CUST ", " RATES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_REG := RELATED(CU_REGION VIA LI_CUST), S := "
     "SUM(LI_QTY) GROUP BY LI_REG, N := COUNT(*) GROUP BY LI_REG, RS := RELATED(S VIA RG), RN := "
     "RELATED(N VIA RG) SELECT RG, RS, RN, RG_RATE FOR RG := BIND_VALUES(ARRAY('EU', CAST(NULL AS "
     "VARCHAR), 'XX', 'US', 'EU')), NESTED " FOR_LINES " ORDER BY RG NULLS FIRST",
     "WITH x AS (SELECT c.region, SUM(l.qty) AS s, COUNT(*) AS n FROM lines l LEFT JOIN orders o "
     "ON o.id = l.ord LEFT JOIN customers c ON c.id = o.cust GROUP BY c.region) SELECT v.r, x.s, "
     "x.n, rt.rate FROM (VALUES ('EU'), (NULL), ('XX'), ('US'), ('EU')) v(r) LEFT JOIN x ON "
     "x.region = v.r LEFT JOIN rates rt ON rt.region = v.r ORDER BY v.r NULLS FIRST"},

    // Text, decimal and timestamp keys.
    {"rate, value, label and weight band of each tick",
     "lookups by a TIMESTAMP key (a NULL time, times a half second apart), a product of two "
     "DECIMALs, a lookup by a text key (a blank text, a NULL, one that does not exist) and a "
     "lookup by the DECIMAL it gives",
     "WITH " TICKS ", " FX ", " SKUS ", " BANDS
     ", R := RELATED(FX_RATE VIA TI_AT), V := TI_AMT * R, LB := RELATED(SK_LABEL VIA TI_SKU), TW "
     ":= RELATED(SK_W VIA TI_SKU), BD := RELATED(BA_BAND VIA TW) SELECT TI_ID, R, V, LB, BD "
     "FOR " FOR_TICKS " ORDER BY TI_ID",
     "SELECT t.id, f.rate, t.amt * f.rate, s.label, b.band FROM ticks t LEFT JOIN fx f ON f.ts = "
     "t.ts LEFT JOIN skus s ON s.sku = t.sku LEFT JOIN bands b ON b.w = s.weight ORDER BY t.id",
     false, true},
    {"amount and distinct texts of the ticks at each rate's time",
     "SUM of DECIMALs and COUNT DISTINCT of texts grouped by a TIMESTAMP (a NULL group), read back "
     "through the TIMESTAMP of each rate (a NULL time)",
     "WITH " TICKS ", " FX
     ", S := SUM(TI_AMT) GROUP BY TI_AT, N := COUNT(DISTINCT TI_SKU) GROUP BY TI_AT, FS := "
     "RELATED(S VIA FX_AT), FN := COALESCE(RELATED(N VIA FX_AT), 0) SELECT FX_AT, FS, FN FOR FX_AT "
     ":= BIND_COLUMNS(ts FROM TABLE(fx)), NESTED " FOR_TICKS " ORDER BY FX_AT NULLS FIRST",
     "SELECT f.ts, (SELECT SUM(amt) FROM ticks t WHERE t.ts = f.ts), (SELECT COUNT(DISTINCT sku) "
     "FROM ticks t WHERE t.ts = f.ts) FROM fx f ORDER BY f.ts NULLS FIRST",
     false, true},
    {"amount and ticks of each sku, the blank one too",
     "SUM and COUNT grouped by a text with a blank text and a NULL, read back through the text "
     "key of each sku",
     "WITH " TICKS ", " SKUS
     ", S := SUM(TI_AMT) GROUP BY TI_SKU, N := COUNT(*) GROUP BY TI_SKU, KS := RELATED(S VIA SK), "
     "KN := COALESCE(RELATED(N VIA SK), 0) SELECT SK, SK_LABEL, KS, KN FOR " FOR_SKUS
     ", NESTED " FOR_TICKS " ORDER BY SK",
     "SELECT s.sku, s.label, (SELECT SUM(amt) FROM ticks t WHERE t.sku = s.sku), (SELECT COUNT(*) "
     "FROM ticks t WHERE t.sku = s.sku) FROM skus s ORDER BY s.sku",
     false, true},
    {"mean and total amount per weight",
     "AVG and SUM of DECIMALs grouped by a DECIMAL lookup with a NULL group",
     "WITH " TICKS ", " SKUS
     ", TW := RELATED(SK_W VIA TI_SKU), A := AVG(TI_AMT) GROUP BY TW, S := SUM(TI_AMT) GROUP BY TW "
     "SELECT TW, A, S FOR NESTED " FOR_TICKS " ORDER BY TW NULLS FIRST",
     "SELECT s.weight, AVG(t.amt), SUM(t.amt) FROM ticks t LEFT JOIN skus s ON s.sku = t.sku "
     "GROUP BY s.weight ORDER BY s.weight NULLS FIRST",
     false, true},

    // CASE and IF over lookups that are NULL.
    {"price class and category of each line",
     "IF over a comparison with a NULL lookup (the ELSE branch), CASE over a lookup of a lookup "
     "that is NULL, IF with an IS NULL test of a lookup",
     "WITH " LINES ", " PRODS ", " CATS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CAT := RELATED(PR_CAT VIA LI_PROD), LI_CN "
     ":= RELATED(CA_NAME VIA LI_CAT), X := IF(LI_PRICE > 10, 'dear', 'cheap'), Y := CASE WHEN "
     "LI_CN IS NULL THEN 'none' WHEN LI_CN = 'saws' THEN 's' ELSE LI_CN END, Z := IF(LI_PRICE IS "
     "NULL, -1, LI_PRICE) SELECT LI_ID, X, Y, Z FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, IF(p.price > 10, 'dear', 'cheap'), CASE WHEN c.name IS NULL THEN 'none' WHEN "
     "c.name = 'saws' THEN 's' ELSE c.name END, IF(p.price IS NULL, -1, p.price) FROM lines l "
     "LEFT JOIN products p ON p.id = l.product LEFT JOIN cats c ON c.id = p.cat ORDER BY l.id",
     false, true},
    {"size of each order's lines",
     "CASE and IF over a lookup of a SUM that is NULL for orders without lines or quantities",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(Q VIA OR_ID), X := CASE WHEN OQ IS NULL "
     "THEN 'no lines' WHEN OQ > 5 THEN 'big' ELSE 'small' END, Y := IF(OQ > 5, OQ, 0) SELECT "
     "OR_ID, X, Y FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, CASE WHEN x.q IS NULL THEN 'no lines' WHEN x.q > 5 THEN 'big' ELSE 'small' "
     "END, IF(x.q > 5, x.q, 0) FROM orders o LEFT JOIN (SELECT ord, SUM(qty) AS q FROM lines GROUP "
     "BY ord) x ON x.ord = o.id ORDER BY o.id",
     false, true},

    // The table without rows.
    {"customers with lookups into an empty table",
     "lookups of a column and of a SUM and a COUNT of a table without rows",
     "WITH " CUST ", " NOTH
     ", CV := RELATED(NO_V VIA CU_ID), S := SUM(NO_V) GROUP BY NO_ID, CS := RELATED(S VIA CU_ID), "
     "N := COUNT(*) GROUP BY NO_ID, CN := COALESCE(RELATED(N VIA CU_ID), 0) SELECT CU_ID, CV, "
     "CS, CN FOR " FOR_CUST ", NESTED " FOR_NOTH " ORDER BY CU_ID",
     "SELECT id, NULL::BIGINT, NULL::HUGEINT, 0 FROM customers ORDER BY id", false, true},
    {"customers extended by a column of an empty table",
     "EXTEND of a row by a column of a table without rows, through its key",
     "WITH " CUST ", " NOTH
     ", C_ROW := ROW(CU_ID AS cid), W := EXTEND(C_ROW WITH NO_V AS v VIA cid BIND TO NO_ID) "
     "SELECT CU_ID, W FOR " FOR_CUST " ORDER BY CU_ID",
     "SELECT id, {'cid': id, 'v': NULL::BIGINT} FROM customers ORDER BY id", false, true},
    // RECURSE with lookups, EXTENDs, aggregations and crossed or nested bindings.
    {"referral walk from the customer of each line",
     "RECURSE seeded by a lookup of a lookup (line -> order -> customer), an order without "
     "customer and a line of an order that does not exist seeding NULL",
     "WITH " LINES ", " ORDS ", " CUST ", " EDGES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), SEED := ROW(LI_CUST AS id), R := "
     "SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 5), N := "
     "ARRAY_LENGTH(R), IDS := R[id] SELECT LI_ID, N, IDS FOR " FOR_LINES
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY LI_ID",
     "WITH RECURSIVE s AS (SELECT l.id lid, o.cust FROM lines l LEFT JOIN orders o ON o.id = "
     "l.ord), w(root, level, id) AS (SELECT lid, 0, cust FROM s UNION ALL SELECT w.root, w.level "
     "+ 1, c.referrer FROM w JOIN customers c ON c.id = w.id WHERE w.level < 5) SELECT root, "
     "COUNT(*), list(id ORDER BY level) FROM w GROUP BY root ORDER BY root"},
    {"referral walk from the customer an EXTEND adds to each line",
     "RECURSE seeded by the field an EXTEND of a row adds through a lookup key, the seed row "
     "keeping the EXTEND's other field through PREV",
     "WITH " LINES ", " ORDS ", " CUST ", " EDGES
     ", L_ROW := ROW(LI_ORD AS oid), SEED := EXTEND(L_ROW WITH OR_CUST AS id VIA oid BIND TO "
     "OR_ID), R := SEED.RECURSE(SELECT PREV[oid] AS oid, STEP[E_TO] AS id VIA id BIND TO E_FROM "
     "FOLLOW E_TO MAX_LEVEL 5), N := ARRAY_LENGTH(R), OIDS := ARRAY_DISTINCT(R[oid]) SELECT "
     "LI_ID, N, OIDS FOR " FOR_LINES
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY LI_ID",
     "WITH RECURSIVE s AS (SELECT l.id lid, l.ord, o.cust FROM lines l LEFT JOIN orders o ON o.id "
     "= l.ord), w(root, level, id) AS (SELECT lid, 0, cust FROM s UNION ALL SELECT w.root, "
     "w.level + 1, c.referrer FROM w JOIN customers c ON c.id = w.id WHERE w.level < 5) SELECT "
     "s.lid, COUNT(*), [ANY_VALUE(s.ord)] FROM w JOIN s ON s.lid = w.root GROUP BY s.lid ORDER "
     "BY s.lid"},
    {"rates along each referral walk",
     "a lookup of a lookup in the step of a walk (the rate of each referrer's region, a NULL "
     "region), summed and counted by a TRANSFORM of the walk",
     "WITH " CUST ", " RATES ", " EDGES
     ", CU_RATE := RELATED(RG_RATE VIA CU_REGION), E_RATE := RELATED(CU_RATE VIA E_TO), SEED := "
     "ROW(CU_ID AS id, CU_RATE AS r), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, STEP[E_RATE] AS "
     "r VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 5), T := R.TRANSFORM(SELECT SUM(r) AS s, "
     "COUNT(r) AS n) SELECT CU_ID, T FOR " FOR_CUST
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY CU_ID",
     "WITH RECURSIVE cr AS (SELECT c.id, rt.rate FROM customers c LEFT JOIN rates rt ON "
     "rt.region = c.region), w(root, level, id, r) AS (SELECT id, 0, id, rate FROM cr UNION ALL "
     "SELECT w.root, w.level + 1, c.referrer, (SELECT rate FROM cr WHERE cr.id = c.referrer) "
     "FROM w JOIN customers c ON c.id = w.id WHERE w.level < 5) SELECT root, [{'s': SUM(r), 'n': "
     "COUNT(r)}] FROM w GROUP BY root ORDER BY root"},
    {"walk lengths summed per region and read back per customer",
     "SUM and COUNT of walk lengths grouped by a text key with a NULL group, both read back by "
     "lookups through that key",
     "WITH " CUST ", " EDGES
     ", SEED := ROW(CU_ID AS id), R := SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id BIND TO "
     "E_FROM FOLLOW E_TO MAX_LEVEL 5), L := ARRAY_LENGTH(R), S := SUM(L) GROUP BY CU_REGION, N "
     ":= COUNT(*) GROUP BY CU_REGION, CS := RELATED(S VIA CU_REGION), CN := RELATED(N VIA "
     "CU_REGION) SELECT CU_ID, L, CS, CN FOR " FOR_CUST
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY CU_ID",
     "WITH RECURSIVE w(root, level, id) AS (SELECT id, 0, id FROM customers UNION ALL SELECT "
     "w.root, w.level + 1, c.referrer FROM w JOIN customers c ON c.id = w.id WHERE w.level < 5), "
     "d AS (SELECT root, COUNT(*) n FROM w GROUP BY root), g AS (SELECT c.region, SUM(d.n) s, "
     "COUNT(*) n FROM customers c JOIN d ON d.root = c.id WHERE c.region IS NOT NULL GROUP BY "
     "c.region) SELECT c.id, d.n, g.s, g.n FROM customers c JOIN d ON d.root = c.id LEFT JOIN g "
     "ON g.region = c.region ORDER BY c.id"},
    {"each line's reading of its customer's walk",
     "lookups of a walk and of its length through two keys (line -> order -> customer); the walk "
     "is a feature of the key alone, so the line of an order without customer and the line of "
     "an order that does not exist read the walk from a NULL key",
     "WITH " LINES ", " ORDS ", " CUST ", " EDGES
     ", SEED := ROW(CU_ID AS id), R := SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id BIND TO "
     "E_FROM FOLLOW E_TO MAX_LEVEL 5), CL := ARRAY_LENGTH(R), OL := RELATED(CL VIA OR_CUST), "
     "OR_IDS := RELATED(R VIA OR_CUST), LL := RELATED(OL VIA LI_ORD), LIDS := RELATED(OR_IDS VIA "
     "LI_ORD) "
     "SELECT LI_ID, LL, LIDS[id] FOR " FOR_LINES ", NESTED " FOR_ORDS
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY LI_ID",
     "WITH RECURSIVE s AS (SELECT l.id lid, o.cust FROM lines l LEFT JOIN orders o ON o.id = "
     "l.ord), w(root, level, id) AS (SELECT lid, 0, cust FROM s UNION ALL SELECT w.root, w.level "
     "+ 1, c.referrer FROM w JOIN customers c ON c.id = w.id WHERE w.level < 5) SELECT root, "
     "COUNT(*), list(id ORDER BY level) FROM w GROUP BY root ORDER BY root"},
    {"referral walks under a CROSS of customers and step budgets",
     "RECURSE under FOR CROSS of two BIND_VALUES, the budget carried in the seed and counted "
     "down by a WHILE over PREV",
     "WITH " CUST ", " EDGES
     ", K := INPUT(BIGINT), SEED := ROW(CU_ID AS id, K AS k), R := SEED.RECURSE(SELECT "
     "STEP[E_TO] AS id, PREV[k] - 1 AS k WHILE PREV[k] > 0 VIA id BIND TO E_FROM FOLLOW E_TO "
     "MAX_LEVEL 5), N := ARRAY_LENGTH(R) SELECT CU_ID, K, N FOR CROSS CU_ID := "
     "BIND_VALUES(ARRAY(3, 4, 1)), K := BIND_VALUES(ARRAY(0, 1, 2)), NESTED (E_FROM, E_TO) := "
     "BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY CU_ID, K",
     "WITH RECURSIVE s AS (SELECT c, k FROM (VALUES (3), (4), (1)) a(c) CROSS JOIN (VALUES (0), "
     "(1), (2)) b(k)), w(c, k0, level, id, k) AS (SELECT c, k, 0, c, k FROM s UNION ALL SELECT "
     "w.c, w.k0, w.level + 1, cu.referrer, w.k - 1 FROM w JOIN customers cu ON cu.id = w.id WHERE "
     "w.k > 0 AND w.level < 5) SELECT c, k0, COUNT(*) FROM w GROUP BY c, k0 ORDER BY c, k0"},
    {"doublings of each line's quantity below its price, per order",
     "an iteration seeded by a source column and a lookup, its WHILE over the looked-up value "
     "carried in the seed (a NULL price stops it), the lengths summed and counted per order and "
     "read back per order",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), SEED := ROW(LI_QTY AS q, LI_PRICE AS p), R := "
     "SEED.RECURSE(SELECT PREV[q] * 2 AS q, PREV[p] AS p WHILE PREV[q] < PREV[p] MAX_LEVEL 10), "
     "N := ARRAY_LENGTH(R), S := SUM(N) GROUP BY LI_ORD, C := COUNT(*) GROUP BY LI_ORD, OS := "
     "RELATED(S VIA OR_ID), OC := RELATED(C VIA OR_ID) SELECT OR_ID, OS, OC FOR " FOR_ORDS
     ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH RECURSIVE w(lid, level, q, p) AS (SELECT l.id, 0, l.qty, p.price FROM lines l LEFT "
     "JOIN products p ON p.id = l.product UNION ALL SELECT lid, level + 1, q * 2, p FROM w WHERE "
     "q < p AND level < 10), d AS (SELECT lid, COUNT(*) n FROM w GROUP BY lid), g AS (SELECT "
     "l.ord, SUM(d.n) s, COUNT(*) c FROM lines l JOIN d ON d.lid = l.id GROUP BY l.ord) SELECT "
     "o.id, g.s, g.c FROM orders o LEFT JOIN g ON g.ord = o.id ORDER BY o.id"},

    // FOR CROSS with grouped lookups.
    {"quantities of crossed customers and products scaled by a third input",
     "CROSS of three BIND_VALUES, NESTED lines, a SUM and a COUNT grouped by a formula of a "
     "lookup and a source column, read back through the same formula of two crossed inputs "
     "(pairs without lines)",
     "WITH " CUST ", " PRODS ", " ORDS ", " LINES
     ", K := INPUT(BIGINT), LI_CUST := RELATED(OR_CUST VIA LI_ORD), GK := LI_CUST * 100 + "
     "LI_PROD, Q := SUM(LI_QTY) GROUP BY GK, N := COUNT(*) GROUP BY GK, X := RELATED(Q VIA CU_ID "
     "* 100 + PR_ID), XN := RELATED(N VIA CU_ID * 100 + PR_ID), Y := X * K SELECT CU_ID, PR_ID, "
     "K, X, XN, Y FOR CROSS CU_ID := BIND_VALUES(ARRAY(1, 2)), PR_ID := BIND_VALUES(ARRAY(10, 12, "
     "13)), K := BIND_VALUES(ARRAY(1, 10)), NESTED " FOR_LINES " ORDER BY CU_ID, PR_ID, K",
     "SELECT a.c, b.p, k.k, x.q, x.n, x.q * k.k FROM (VALUES (1), (2)) a(c) CROSS JOIN (VALUES "
     "(10), (12), (13)) b(p) CROSS JOIN (VALUES (1), (10)) k(k) LEFT JOIN (SELECT o.cust, "
     "l.product, SUM(l.qty) AS q, COUNT(*) n FROM lines l JOIN orders o ON o.id = l.ord GROUP BY "
     "o.cust, l.product) x ON x.cust = a.c AND x.product = b.p ORDER BY a.c, b.p, k.k"},
    {"crossed customers and products summed per region",
     "CROSS of two BIND_COLUMNS and NESTED lines, a grouped lookup keyed by a formula of both "
     "inputs, then SUM and COUNT of it grouped by a text key with a NULL group",
     "WITH " CUST ", " PRODS ", " ORDS ", " LINES
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), GK := LI_CUST * 100 + LI_PROD, Q := SUM(LI_QTY) "
     "GROUP BY GK, X := RELATED(Q VIA CU_ID * 100 + PR_ID), S := SUM(X) GROUP BY CU_REGION, N := "
     "COUNT(X) GROUP BY CU_REGION, D := COUNT(DISTINCT PR_CAT) GROUP BY CU_REGION SELECT "
     "CU_REGION, S, N, D FOR CROSS " FOR_CUST ", PR_ID := BIND_COLUMNS(id FROM TABLE(products)), "
     "NESTED " FOR_LINES " ORDER BY CU_REGION NULLS FIRST",
     "WITH x AS (SELECT c.region, p.cat, (SELECT SUM(l.qty) FROM lines l JOIN orders o ON o.id = "
     "l.ord WHERE o.cust = c.id AND l.product = p.id) x FROM customers c CROSS JOIN products p) "
     "SELECT region, SUM(x), COUNT(x), COUNT(DISTINCT cat) FROM x GROUP BY region ORDER BY region "
     "NULLS FIRST",
     false, true},

    // Several aggregates of one grouping beside lookups of some of them.
    {"orders by their number of lines, the first two with a quantity",
     "a SUM, a COUNT and a MAX of one grouping, all read back by lookups, a WHERE on one, ORDER "
     "BY another with ties broken by the key, LIMIT",
     "WITH " LINES ", " ORDS
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, N := COUNT(*) GROUP BY LI_ORD, MX := MAX(LI_QTY) GROUP "
     "BY LI_ORD, OQ := RELATED(Q VIA OR_ID), ON_ := RELATED(N VIA OR_ID), OM := RELATED(MX VIA "
     "OR_ID) SELECT OR_ID, OQ, ON_, OM FOR " FOR_ORDS ", NESTED " FOR_LINES
     " WHERE OQ > 1 ORDER BY ON_, OR_ID DESC LIMIT 2",
     "SELECT o.id, g.q, g.n, g.m FROM orders o JOIN (SELECT ord, SUM(qty) q, COUNT(*) n, "
     "MAX(qty) m FROM lines GROUP BY ord) g ON g.ord = o.id WHERE g.q > 1 ORDER BY g.n, o.id "
     "DESC LIMIT 2",
     false, true},
    {"lines grouped by the size of their order",
     "a SUM and a COUNT grouped by a lookup of a COUNT of another grouping, and the groups of "
     "customers ranked by a COUNT beside a lookup of their SUM, over the WHERE of the rank",
     "WITH " LINES ", " ORDS
     ", N := COUNT(*) GROUP BY LI_ORD, G := RELATED(N VIA LI_ORD), S := SUM(LI_QTY) GROUP BY G, "
     "C := COUNT(*) GROUP BY G, GS := RELATED(S VIA G), RK := RANK() OVER (ORDER BY C DESC) "
     "SELECT G, S, C, RK FOR NESTED " FOR_LINES " WHERE RK < 3 ORDER BY G",
     "WITH x AS (SELECT l.*, COUNT(*) OVER (PARTITION BY ord) g FROM lines l) SELECT * FROM "
     "(SELECT g, SUM(qty), COUNT(*) c, RANK() OVER (ORDER BY COUNT(*) DESC) rk FROM x GROUP BY "
     "g) WHERE rk < 3 ORDER BY g",
     false, true},

    // EXTEND ... ON whose WITH texts read an EXTEND of the rows they aggregate (directly, through
    // a feature, read back by a lookup, and one adding what another EXTEND adds), a lookup of an
    // aggregate and a window. The inner query's catalogue left every EXTEND out, so the walk of
    // what the texts read met a feature it did not hold and the request was refused with
    // REGISTRY-FEATURE-NOT-FOUND naming the EXTEND.
    {"amount and dearest price of each order through an EXTEND of its lines",
     "EXTEND ... ON a row by a SUM of a feature reading a field an EXTEND of the line's row adds "
     "by a lookup key and a MAX of that field (lines without product, an order without lines)",
     "WITH " ORDS ", " LINES ", " PRODS
     ", L_ROW := ROW(LI_PROD AS p), L_W := EXTEND(L_ROW WITH PR_PRICE AS price VIA p BIND TO "
     "PR_ID), L_AMT := L_W[price] * LI_QTY, O_ROW := ROW(OR_ID AS oid), W := EXTEND(O_ROW WITH "
     "SUM(L_AMT) AS amt, MAX(L_W[price]) AS mp ON LI_ORD = BASE[oid]) SELECT OR_ID, W "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, {'oid': o.id, 'amt': (SELECT SUM(p.price * l.qty) FROM lines l LEFT JOIN "
     "products p ON p.id = l.product WHERE l.ord = o.id), 'mp': (SELECT MAX(p.price) FROM lines l "
     "LEFT JOIN products p ON p.id = l.product WHERE l.ord = o.id)} FROM orders o ORDER BY o.id"},
    {"amount of each order's customer through an EXTEND of the lines",
     "lookup, through a NULL-able key, of a field EXTEND ... ON adds to a source's row by a SUM of "
     "a field an EXTEND of the line's row adds, the ON condition reading a lookup",
     "WITH " ORDS ", " LINES ", " PRODS ", " CUST
     ", L_ROW := ROW(LI_PROD AS p), L_W := EXTEND(L_ROW WITH PR_PRICE AS price VIA p BIND TO "
     "PR_ID), LI_CUST := RELATED(OR_CUST VIA LI_ORD), W := EXTEND(CUST WITH SUM(L_W[price] * "
     "LI_QTY) AS amt ON LI_CUST = BASE[id]), WA := W[amt], OA := RELATED(WA VIA OR_CUST) SELECT "
     "OR_ID, OA FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT o.cust, p.price * l.qty a FROM lines l JOIN orders o ON o.id = l.ord LEFT "
     "JOIN products p ON p.id = l.product) SELECT o.id, (SELECT SUM(a) FROM x WHERE x.cust = "
     "c.id) FROM orders o LEFT JOIN customers c ON c.id = o.cust ORDER BY o.id"},
    {"parent categories of each order's lines through two EXTENDs",
     "EXTEND ... ON a row by a COUNT and a MAX of a field an EXTEND of the line's row adds, itself "
     "a field an EXTEND of the product's row adds (no product, no category, a category that does "
     "not exist)",
     "WITH " ORDS ", " LINES ", " PRODS ", " CATS
     ", PR_ROW := ROW(PR_CAT AS c), PR_W := EXTEND(PR_ROW WITH CA_PARENT AS cp VIA c BIND TO "
     "CA_ID), PR_CP := PR_W[cp], L_ROW := ROW(LI_PROD AS p), L_W := EXTEND(L_ROW WITH PR_CP AS cp "
     "VIA p BIND TO PR_ID), O_ROW := ROW(OR_ID AS oid), W := EXTEND(O_ROW WITH COUNT(L_W[cp]) AS "
     "n, MAX(L_W[cp]) AS m ON LI_ORD = BASE[oid]) SELECT OR_ID, W FOR " FOR_ORDS
     ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT l.ord, c.parent cp FROM lines l LEFT JOIN products p ON p.id = l.product "
     "LEFT JOIN cats c ON c.id = p.cat) SELECT o.id, {'oid': o.id, 'n': (SELECT COUNT(cp) FROM x "
     "WHERE x.ord = o.id), 'm': (SELECT MAX(cp) FROM x WHERE x.ord = o.id)} FROM orders o ORDER "
     "BY o.id"},
    {"largest order size and quantity of the multi-line orders of each customer",
     "EXTEND ... ON a source's row by a MAX of a lookup of an aggregate and a SUM filtered on it, "
     "the ON condition reading a lookup",
     "WITH " ORDS ", " LINES ", " CUST
     ", Q := COUNT(*) GROUP BY LI_ORD, LI_N := RELATED(Q VIA LI_ORD), LI_CUST := RELATED(OR_CUST "
     "VIA LI_ORD), W := EXTEND(CUST WITH MAX(LI_N) AS mx, SUM(LI_QTY) FILTER (WHERE LI_N > 1) AS q "
     "ON LI_CUST = BASE[id]), WM := W[mx], WQ := W[q] SELECT CU_ID, WM, WQ FOR " FOR_CUST
     ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "WITH x AS (SELECT l.*, o.cust, COUNT(*) OVER (PARTITION BY l.ord) n FROM lines l LEFT JOIN "
     "orders o ON o.id = l.ord) SELECT c.id, (SELECT MAX(n) FROM x WHERE x.cust = c.id), (SELECT "
     "SUM(qty) FILTER (WHERE n > 1) FROM x WHERE x.cust = c.id) FROM customers c ORDER BY c.id",
     false, true},
    {"quantity of the first line of each order added by EXTEND ... ON",
     "EXTEND ... ON a row by a SUM filtered on a ROW_NUMBER of the lines: the window numbers every "
     "line of the order",
     "WITH " ORDS ", " LINES
     ", LI_RN := ROW_NUMBER() OVER (PARTITION BY LI_ORD ORDER BY LI_ID), O_ROW := ROW(OR_ID AS "
     "oid), W := EXTEND(O_ROW WITH SUM(LI_QTY) FILTER (WHERE LI_RN = 1) AS first_q ON LI_ORD = "
     "BASE[oid]) SELECT OR_ID, W FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT l.*, ROW_NUMBER() OVER (PARTITION BY l.ord ORDER BY l.id) rn FROM lines l) "
     "SELECT o.id, {'oid': o.id, 'first_q': (SELECT SUM(qty) FILTER (WHERE rn = 1) FROM x WHERE "
     "x.ord = o.id)} FROM orders o ORDER BY o.id"},

    // Frames, offsets and ranks over lookups and over grouped results, filters over the lookups
    // of lookups they read, and a WHERE after the windows.
    {"sums and maxima of prices over sliding rows",
     "SUM over a ROWS frame of a row either side and MAX over the rows before each line within its "
     "order, of a lookup with NULLs",
     "WITH " LINES ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), S := SUM(LI_PRICE) OVER (ORDER BY LI_ID ROWS "
     "BETWEEN 1 PRECEDING AND 1 FOLLOWING), M := MAX(LI_PRICE) OVER (PARTITION BY LI_ORD ORDER BY "
     "LI_ID ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) SELECT LI_ID, S, M FOR " FOR_LINES
     " ORDER BY LI_ID",
     "SELECT l.id, SUM(p.price) OVER (ORDER BY l.id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING), "
     "MAX(p.price) OVER (PARTITION BY l.ord ORDER BY l.id ROWS BETWEEN UNBOUNDED PRECEDING AND 1 "
     "PRECEDING) FROM lines l LEFT JOIN products p ON p.id = l.product ORDER BY l.id",
     false, true},
    {"lines counted and quantities summed over price ranges",
     "COUNT and SUM over RANGE frames ordered by a lookup (NULL prices, ascending and descending, "
     "a frame before and one after the row)",
     "WITH " LINES ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), S := COUNT(*) OVER (ORDER BY LI_PRICE RANGE "
     "BETWEEN 5 PRECEDING AND CURRENT ROW), T := SUM(LI_QTY) OVER (ORDER BY LI_PRICE DESC NULLS "
     "FIRST RANGE BETWEEN CURRENT ROW AND 5 FOLLOWING) SELECT LI_ID, S, T FOR " FOR_LINES
     " ORDER BY LI_ID",
     "SELECT l.id, COUNT(*) OVER (ORDER BY p.price RANGE BETWEEN 5 PRECEDING AND CURRENT ROW), "
     "SUM(l.qty) OVER (ORDER BY p.price DESC NULLS FIRST RANGE BETWEEN CURRENT ROW AND 5 "
     "FOLLOWING) FROM lines l LEFT JOIN products p ON p.id = l.product ORDER BY l.id",
     false, true},
    {"previous, next and running quantity per customer",
     "LAG, LEAD with a default and a running SUM over ROWS, ordered by the key of a grouping by a "
     "lookup with a NULL group",
     "WITH " LINES ", " ORDS
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), S := SUM(LI_QTY) GROUP BY LI_CUST, LG := LAG(S) "
     "OVER (ORDER BY LI_CUST NULLS FIRST), LD := LEAD(S, 1, 0) OVER (ORDER BY LI_CUST NULLS "
     "FIRST), RS := SUM(S) OVER (ORDER BY LI_CUST NULLS FIRST ROWS BETWEEN UNBOUNDED PRECEDING AND "
     "CURRENT ROW) SELECT LI_CUST, S, LG, LD, RS FOR NESTED " FOR_LINES
     " ORDER BY LI_CUST NULLS FIRST",
     "SELECT o.cust, SUM(l.qty), LAG(SUM(l.qty)) OVER (ORDER BY o.cust NULLS FIRST), "
     "LEAD(SUM(l.qty), 1, 0) OVER (ORDER BY o.cust NULLS FIRST), SUM(SUM(l.qty)) OVER (ORDER BY "
     "o.cust NULLS FIRST ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM lines l LEFT JOIN "
     "orders o ON o.id = l.ord GROUP BY o.cust ORDER BY o.cust NULLS FIRST",
     false, true},
    {"categories ranked within each order by quantity",
     "DENSE_RANK partitioned by one key of a grouping by a source column and a lookup (NULL "
     "categories)",
     "WITH " LINES ", " PRODS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), S := SUM(LI_QTY) GROUP BY (LI_ORD, LI_CAT), RK := "
     "DENSE_RANK() OVER (PARTITION BY LI_ORD ORDER BY S DESC NULLS LAST) SELECT LI_ORD, LI_CAT, S, "
     "RK FOR NESTED " FOR_LINES " ORDER BY LI_ORD, LI_CAT NULLS FIRST",
     "SELECT l.ord, p.cat, SUM(l.qty), DENSE_RANK() OVER (PARTITION BY l.ord ORDER BY SUM(l.qty) "
     "DESC NULLS LAST) FROM lines l LEFT JOIN products p ON p.id = l.product GROUP BY l.ord, p.cat "
     "ORDER BY l.ord, p.cat NULLS FIRST",
     false, true},
    {"quantities of the orders of the day before and the same day",
     "SUM over a RANGE frame of an INTERVAL on a DATE with NULLs, NTILE and CUME_DIST, over a "
     "lookup of an aggregate",
     "WITH " ORDS ", " LINES
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, OQ := RELATED(Q VIA OR_ID), RS := SUM(OQ) OVER (ORDER BY "
     "OR_DAY RANGE BETWEEN INTERVAL '1 day' PRECEDING AND CURRENT ROW), NT := NTILE(2) OVER (ORDER "
     "BY OR_ID), CD := CUME_DIST() OVER (ORDER BY OQ NULLS FIRST) SELECT OR_ID, RS, NT, CD "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT o.id, o.day, (SELECT SUM(qty) FROM lines WHERE ord = o.id) oq FROM orders "
     "o) SELECT id, SUM(oq) OVER (ORDER BY day RANGE BETWEEN INTERVAL 1 DAY PRECEDING AND CURRENT "
     "ROW), NTILE(2) OVER (ORDER BY id), CUME_DIST() OVER (ORDER BY oq NULLS FIRST) FROM x ORDER "
     "BY id"},
    {"rank of each order by its quantity",
     "RANK over an aggregate (a NULL sum) read back by a lookup, an order without lines",
     "WITH " LINES ", " ORDS
     ", Q := SUM(LI_QTY) GROUP BY LI_ORD, QR := RANK() OVER (ORDER BY Q DESC NULLS LAST), OR_QR := "
     "RELATED(QR VIA OR_ID) SELECT OR_ID, OR_QR FOR " FOR_ORDS ", NESTED " FOR_LINES
     " ORDER BY OR_ID",
     "WITH g AS (SELECT ord, RANK() OVER (ORDER BY SUM(qty) DESC NULLS LAST) r FROM lines GROUP BY "
     "ord) SELECT o.id, g.r FROM orders o LEFT JOIN g ON g.ord = o.id ORDER BY o.id",
     false, true},
    {"EU lines per product and recent quantities with a known region",
     "COUNT with a FILTER over a partition and SUM with a FILTER over a ROWS frame, both filtering "
     "on a lookup of a lookup",
     "WITH " LINES ", " ORDS ", " CUST
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_REG := RELATED(CU_REGION VIA LI_CUST), N := "
     "COUNT(*) FILTER (WHERE LI_REG = 'EU') OVER (PARTITION BY LI_PROD), S := SUM(LI_QTY) FILTER "
     "(WHERE LI_REG IS NOT NULL) OVER (ORDER BY LI_ID ROWS BETWEEN 2 PRECEDING AND CURRENT ROW) "
     "SELECT LI_ID, N, S FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, COUNT(*) FILTER (WHERE c.region = 'EU') OVER (PARTITION BY l.product), "
     "SUM(l.qty) FILTER (WHERE c.region IS NOT NULL) OVER (ORDER BY l.id ROWS BETWEEN 2 PRECEDING "
     "AND CURRENT ROW) FROM lines l LEFT JOIN orders o ON o.id = l.ord LEFT JOIN customers c ON "
     "c.id = o.cust ORDER BY l.id",
     false, true},
    {"numbers and order totals of the dear lines",
     "ROW_NUMBER, a partitioned SUM and LAG over every line, then a WHERE on a lookup: the filter "
     "comes after the windows",
     "WITH " LINES ", " PRODS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), RN := ROW_NUMBER() OVER (ORDER BY LI_ID), RS := "
     "SUM(LI_QTY) OVER (PARTITION BY LI_ORD), LG := LAG(LI_ID) OVER (ORDER BY LI_ID) SELECT LI_ID, "
     "RN, RS, LG FOR " FOR_LINES " WHERE LI_PRICE > 10 ORDER BY LI_ID",
     "SELECT * EXCLUDE (price) FROM (SELECT l.id, ROW_NUMBER() OVER (ORDER BY l.id), SUM(l.qty) "
     "OVER (PARTITION BY l.ord), LAG(l.id) OVER (ORDER BY l.id), p.price FROM lines l LEFT JOIN "
     "products p ON p.id = l.product) WHERE price > 10 ORDER BY id",
     false, true},

    // Aggregates of lookups of lookups with FILTERs and CASEs, RELATED aggregates, several
    // groupings read back per row, and a looked-up source with a repeated key.
    {"lines of each product counted by their customer's region",
     "COUNT, SUM and MAX with FILTERs over a lookup of a lookup (NULL regions), grouped by a "
     "source column with a NULL group",
     "WITH " LINES ", " ORDS ", " CUST
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_REG := RELATED(CU_REGION VIA LI_CUST), N := "
     "COUNT(*) FILTER (WHERE LI_REG = 'EU') GROUP BY LI_PROD, S := SUM(LI_QTY) FILTER (WHERE "
     "LI_REG IS NULL) GROUP BY LI_PROD, M := MAX(LI_CUST) FILTER (WHERE LI_REG <> 'EU') GROUP BY "
     "LI_PROD SELECT LI_PROD, N, S, M FOR NESTED " FOR_LINES " ORDER BY LI_PROD NULLS FIRST",
     "SELECT l.product, COUNT(*) FILTER (WHERE c.region = 'EU'), SUM(l.qty) FILTER (WHERE c.region "
     "IS NULL), MAX(o.cust) FILTER (WHERE c.region <> 'EU') FROM lines l LEFT JOIN orders o ON "
     "o.id = l.ord LEFT JOIN customers c ON c.id = o.cust GROUP BY l.product ORDER BY l.product "
     "NULLS FIRST",
     false, true},
    {"saws, unknown categories and their lines per order",
     "SUM of a CASE and COUNT with a FILTER of an IF, over a lookup of a lookup that is NULL",
     "WITH " LINES ", " PRODS ", " CATS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), LI_CN := RELATED(CA_NAME VIA LI_CAT), S := SUM(CASE "
     "WHEN LI_CN = 'saws' THEN LI_QTY WHEN LI_CN IS NULL THEN -1 ELSE 0 END) GROUP BY LI_ORD, F := "
     "COUNT(*) FILTER (WHERE IF(LI_CN IS NULL, 'x', LI_CN) = 'x') GROUP BY LI_ORD SELECT LI_ORD, "
     "S, F FOR NESTED " FOR_LINES " ORDER BY LI_ORD",
     "SELECT l.ord, SUM(CASE WHEN c.name = 'saws' THEN l.qty WHEN c.name IS NULL THEN -1 ELSE 0 "
     "END), COUNT(*) FILTER (WHERE c.name IS NULL) FROM lines l LEFT JOIN products p ON p.id = "
     "l.product LEFT JOIN cats c ON c.id = p.cat GROUP BY l.ord ORDER BY l.ord ",
     false, true},
    {"lines outside the saws, unknown categories only at the root",
     "WHERE over a CASE of a lookup of a lookup and of another lookup of the same key",
     "WITH " LINES ", " PRODS ", " CATS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), LI_CN := RELATED(CA_NAME VIA LI_CAT), LI_PN := "
     "RELATED(CA_PARENT VIA LI_CAT) SELECT LI_ID, LI_CN FOR " FOR_LINES
     " WHERE CASE WHEN LI_CN IS NULL THEN LI_PN IS NULL ELSE LI_CN <> 'saws' END ORDER BY LI_ID",
     "SELECT l.id, c.name FROM lines l LEFT JOIN products p ON p.id = l.product LEFT JOIN cats c "
     "ON c.id = p.cat WHERE CASE WHEN c.name IS NULL THEN c.parent IS NULL ELSE c.name <> 'saws' "
     "END ORDER BY l.id",
     false, true},
    {"distinct categories bought by each customer",
     "ordered ARRAY_AGG DISTINCT and COUNT DISTINCT of a lookup with NULLs, grouped by a lookup "
     "and read back per customer",
     "WITH " LINES ", " ORDS ", " PRODS ", " CUST
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_CAT := RELATED(PR_CAT VIA LI_PROD), A := "
     "ARRAY_AGG(DISTINCT LI_CAT ORDER BY LI_CAT NULLS FIRST) GROUP BY LI_CUST, N := COUNT(DISTINCT "
     "LI_CAT) GROUP BY LI_CUST, CA := RELATED(A VIA CU_ID), CN := RELATED(N VIA CU_ID) SELECT "
     "CU_ID, CA, CN FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "WITH x AS (SELECT o.cust, p.cat FROM lines l LEFT JOIN orders o ON o.id = l.ord LEFT JOIN "
     "products p ON p.id = l.product), g AS (SELECT cust, list(DISTINCT cat ORDER BY cat NULLS "
     "FIRST) a, COUNT(DISTINCT cat) n FROM x GROUP BY cust) SELECT c.id, g.a, g.n FROM customers c "
     "LEFT JOIN g ON g.cust = c.id ORDER BY c.id "},
    {"dear lines' quantity and largest price of a multiple per customer",
     "RELATED aggregates with FILTERs on lookups, grouped by a lookup of a lookup and bound to the "
     "customer",
     "WITH " LINES ", " ORDS ", " CUST ", " PRODS
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), CS := "
     "CU_ID.RELATED(SUM(LI_QTY) FILTER (WHERE LI_PRICE > 10) GROUP BY LI_CUST), CM := "
     "CU_ID.RELATED(MAX(LI_PRICE) FILTER (WHERE LI_QTY > 1) GROUP BY LI_CUST) SELECT CU_ID, CS, CM "
     "FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID",
     "WITH x AS (SELECT o.cust, l.qty, p.price FROM lines l LEFT JOIN orders o ON o.id = l.ord "
     "LEFT JOIN products p ON p.id = l.product), g AS (SELECT cust, SUM(qty) FILTER (WHERE price > "
     "10) s, MAX(price) FILTER (WHERE qty > 1) m FROM x GROUP BY cust) SELECT c.id, g.s, g.m FROM "
     "customers c LEFT JOIN g ON g.cust = c.id ORDER BY c.id",
     false, true},
    {"quantity of each chosen customer's dear lines",
     "RELATED ... ON a condition of a lookup of a lookup and a lookup, a SUM and a COUNT with a "
     "FILTER, customers without lines",
     "WITH CUE := ENTITY(), LIE := ENTITY(), LI_ID := INPUT(BIGINT#LIE), LINES := "
     "EXTERNAL_COLUMNS(id BIGINT BIND TO LI_ID, ord BIGINT, product BIGINT, qty BIGINT FROM "
     "TABLE(lines)), LI_ORD := LINES[ord], LI_PROD := LINES[product], LI_QTY := LINES[qty], " ORDS
     ", " PRODS ", CK := INPUT(BIGINT#CUE), LI_CUST := RELATED(OR_CUST VIA LI_ORD), LI_PRICE := "
     "RELATED(PR_PRICE VIA LI_PROD), M := LI_CUST = CK AND LI_PRICE >= 15, T := "
     "RELATED(SUM(LI_QTY) ON M), C := RELATED(COUNT(*) FILTER (WHERE LI_QTY > 1) ON M) "
     "SELECT CK, T, C FOR CK := BIND_VALUES(ARRAY(1, 2, 3, 9)), NESTED " FOR_LINES " ORDER BY CK",
     "WITH x AS (SELECT o.cust, l.qty, p.price FROM lines l LEFT JOIN orders o ON o.id = l.ord "
     "LEFT JOIN products p ON p.id = l.product) SELECT k.k, (SELECT SUM(qty) FROM x WHERE x.cust = "
     "k.k AND x.price >= 15), (SELECT COUNT(*) FILTER (WHERE qty > 1) FROM x WHERE x.cust = k.k "
     "AND x.price >= 15) FROM (VALUES (1), (2), (3), (9)) k(k) ORDER BY k.k "},
    {"order, product and category figures of each line",
     "three aggregates of three groupings (a source column, another with a NULL group, a lookup) "
     "read back per line, a NULL key matching no group",
     "WITH " LINES ", " PRODS
     ", S1 := SUM(LI_QTY) GROUP BY LI_ORD, S2 := COUNT(*) GROUP BY LI_PROD, LI_CAT := "
     "RELATED(PR_CAT VIA LI_PROD), S3 := MAX(LI_QTY) GROUP BY LI_CAT, OS := RELATED(S1 VIA "
     "LI_ORD), PS := RELATED(S2 VIA LI_PROD), CS := RELATED(S3 VIA LI_CAT) SELECT LI_ID, OS, PS, "
     "CS FOR " FOR_LINES " ORDER BY LI_ID",
     "WITH x AS (SELECT l.*, p.cat FROM lines l LEFT JOIN products p ON p.id = l.product) SELECT "
     "x.id, a.s, b.n, c.m FROM x LEFT JOIN (SELECT ord, SUM(qty) s FROM x GROUP BY ord) a ON a.ord "
     "= x.ord LEFT JOIN (SELECT product, COUNT(*) n FROM x GROUP BY product) b ON b.product = "
     "x.product LEFT JOIN (SELECT cat, MAX(qty) m FROM x GROUP BY cat) c ON c.cat = x.cat ORDER BY "
     "x.id",
     false, true},
    {"prices of each line from a price list holding a product twice",
     "lookup into a source with a repeated key: the line gets one row per matching row",
     "WITH " LINES ", DP_ID := INPUT(BIGINT), DP := EXTERNAL_COLUMNS(id BIGINT BIND TO DP_ID, "
     "price BIGINT FROM SQL(SELECT id, price FROM products UNION ALL SELECT id, "
     "price + 1 FROM products WHERE id = 10)), DP_PRICE := DP[price], V := "
     "RELATED(DP_PRICE VIA LI_PROD) SELECT LI_ID, V FOR " FOR_LINES " ORDER BY LI_ID, V",
     "WITH dp AS (SELECT id, price FROM products UNION ALL SELECT id, price + 1 FROM products "
     "WHERE id = 10) SELECT l.id, dp.price FROM lines l LEFT JOIN dp ON dp.id = l.product ORDER BY "
     "l.id, dp.price",
     false, true},

    // Set operations, EXTEND, TRANSFORM, UNNEST and macros over looked-up arrays.
    {"products an order shares with its customer's other orders",
     "ARRAY_UNION, ARRAY_EXCEPT and ARRAY_INTERSECT of arrays looked up through two keys (a NULL "
     "customer, an order without lines)",
     "WITH " LINES ", " ORDS
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), A := ARRAY_AGG(LI_PROD) GROUP BY LI_ORD, CP := "
     "ARRAY_AGG(LI_PROD) GROUP BY LI_CUST, OA := RELATED(A VIA OR_ID), OC := RELATED(CP VIA "
     "OR_CUST), U := ARRAY_UNION(OA, OC), X := ARRAY_SORT(ARRAY_EXCEPT(OC, OA)), I := "
     "ARRAY_SORT(ARRAY_INTERSECT(OA, OC)) SELECT OR_ID, U, X, I FOR " FOR_ORDS ", NESTED " FOR_LINES
     " ORDER BY OR_ID",
     "WITH a AS (SELECT ord, list(product) la FROM lines GROUP BY ord), c AS (SELECT o.cust, "
     "list(l.product) lc FROM lines l LEFT JOIN orders o ON o.id = l.ord GROUP BY o.cust) SELECT "
     "o.id, list_sort(list_distinct(list_concat(a.la, c.lc))), "
     "list_sort(list_filter(list_distinct(c.lc), x -> NOT list_contains(a.la, x))), "
     "list_sort(list_intersect(a.la, c.lc)) FROM orders o LEFT JOIN a ON a.ord = o.id LEFT JOIN c "
     "ON c.cust = o.cust ORDER BY o.id "},
    {"product rows an order shares with its customer's orders",
     "ARRAY_UNION and ARRAY_EXCEPT of looked-up arrays of rows, one of them NULL for a NULL key",
     "WITH " LINES ", " ORDS
     ", LI_CUST := RELATED(OR_CUST VIA LI_ORD), A := ARRAY_AGG(ROW(LI_PROD AS p)) GROUP BY LI_ORD, "
     "CP := ARRAY_AGG(ROW(LI_PROD AS p)) GROUP BY LI_CUST, OA := RELATED(A VIA OR_ID), OC := "
     "RELATED(CP VIA OR_CUST), U := ARRAY_UNION(OA, OC), X := ARRAY_EXCEPT(OC, OA) SELECT OR_ID, "
     "U, X FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH a AS (SELECT ord, list({'p': product}) la FROM lines GROUP BY ord), c AS (SELECT "
     "o.cust, list({'p': l.product}) lc FROM lines l LEFT JOIN orders o ON o.id = l.ord GROUP BY "
     "o.cust) SELECT o.id, CASE WHEN a.la IS NOT NULL OR c.lc IS NOT NULL THEN "
     "list_sort(list_distinct(list_concat(a.la, c.lc))) END, CASE WHEN c.lc IS NOT NULL THEN "
     "list_sort(list_filter(list_distinct(c.lc), x -> NOT list_contains(COALESCE(a.la, []), x))) "
     "END FROM orders o LEFT JOIN a ON a.ord = o.id LEFT JOIN c ON c.cust = o.cust ORDER BY o.id"},
    {"named and priced lines of each order",
     "EXTEND of a looked-up array of rows by two source columns through a field, then TRANSFORMs "
     "filtering, ordering and aggregating what it adds",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LA := ARRAY_AGG(ROW(LI_ID AS i, LI_PROD AS p, LI_QTY AS q)) GROUP BY LI_ORD, OT := "
     "RELATED(LA VIA OR_ID), W := EXTEND(OT WITH PR_PRICE AS price, PR_NAME AS nm VIA p BIND TO "
     "PR_ID), T := W.TRANSFORM(SELECT nm, price * q AS amt WHERE price IS NOT NULL ORDER BY amt "
     "DESC NULLS LAST, i), S := W.TRANSFORM(SELECT SUM(price * q) AS tot, COUNT(nm) AS named) "
     "SELECT OR_ID, T, S FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT l.ord, l.id i, p.name nm, p.price, l.qty q FROM lines l LEFT JOIN products "
     "p ON p.id = l.product) SELECT o.id, COALESCE((SELECT list({'nm': nm, 'amt': price * q} ORDER "
     "BY price * q DESC NULLS LAST, i) FROM x WHERE x.ord = o.id AND price IS NOT NULL), []), "
     "[{'tot': (SELECT SUM(price * q) FROM x WHERE x.ord = o.id), 'named': (SELECT COUNT(nm) FROM "
     "x WHERE x.ord = o.id)}] FROM orders o ORDER BY o.id"},
    {"running quantities and price ranks within each order's lines",
     "TRANSFORM of a looked-up array of rows with a ROWS-framed SUM, a LAG and a RANK over a field "
     "holding a lookup",
     "WITH " LINES ", " PRODS ", " ORDS
     ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LA := ARRAY_AGG(ROW(LI_ID AS i, LI_QTY AS q, "
     "LI_PRICE AS p)) GROUP BY LI_ORD, OT := RELATED(LA VIA OR_ID), T := OT.TRANSFORM(SELECT i, "
     "SUM(q) OVER (ORDER BY i ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS rs, LAG(p) OVER (ORDER "
     "BY i) AS lp, RANK() OVER (ORDER BY p DESC NULLS LAST) AS rk ORDER BY i) SELECT OR_ID, T "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT l.ord, l.id i, SUM(l.qty) OVER (PARTITION BY l.ord ORDER BY l.id ROWS "
     "BETWEEN 1 PRECEDING AND CURRENT ROW) rs, LAG(p.price) OVER (PARTITION BY l.ord ORDER BY "
     "l.id) lp, RANK() OVER (PARTITION BY l.ord ORDER BY p.price DESC NULLS LAST) rk FROM lines l "
     "LEFT JOIN products p ON p.id = l.product) SELECT o.id, COALESCE((SELECT list({'i': i, 'rs': "
     "rs, 'lp': lp, 'rk': rk} ORDER BY i) FROM x WHERE x.ord = o.id), []) FROM orders o ORDER BY "
     "o.id"},
    {"running quantity and rank of each line unnested from its order",
     "UNNEST of a looked-up array of rows, windows partitioned by the outer key and over all "
     "unnested rows",
     "WITH " LINES ", " ORDS
     ", A := ARRAY_AGG(ROW(LI_ID AS i, LI_QTY AS q) ORDER BY LI_ID) GROUP BY LI_ORD, OA := "
     "RELATED(A VIA OR_ID), U := UNNEST(OA), UI := U[i], UQ := U[q], RS := SUM(UQ) OVER (PARTITION "
     "BY OR_ID ORDER BY UI), RN := ROW_NUMBER() OVER (ORDER BY UQ DESC NULLS LAST, UI) SELECT "
     "OR_ID, UI, RS, RN FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID, UI",
     "SELECT l.ord, l.id, SUM(l.qty) OVER (PARTITION BY l.ord ORDER BY l.id), ROW_NUMBER() OVER "
     "(ORDER BY l.qty DESC NULLS LAST, l.id) FROM lines l JOIN orders o ON o.id = l.ord ORDER BY "
     "l.ord, l.id"},
    {"categories and their quantities within each order's lines",
     "TRANSFORM of a looked-up array of rows (NULL for an order without lines) with an aggregate "
     "grouped by a field holding a lookup with NULLs",
     "WITH " LINES ", " ORDS ", " PRODS
     ", LI_CAT := RELATED(PR_CAT VIA LI_PROD), LA := ARRAY_AGG(ROW(LI_CAT AS c, LI_QTY AS q)) "
     "GROUP BY LI_ORD, OT := RELATED(LA VIA OR_ID), T := OT.TRANSFORM(WITH S := SUM(q) GROUP BY "
     "c, N := COUNT(*) GROUP BY c SELECT c, S, N ORDER BY c NULLS FIRST) SELECT OR_ID, T "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "WITH x AS (SELECT l.ord, p.cat c, SUM(l.qty) s, COUNT(*) n FROM lines l LEFT JOIN products "
     "p ON p.id = l.product GROUP BY l.ord, p.cat) SELECT o.id, COALESCE((SELECT list({'c': c, "
     "'s': s, 'n': n} ORDER BY c NULLS FIRST) FROM x WHERE x.ord = o.id), []) FROM orders o "
     "ORDER BY o.id"},
    {"doubled prices and quantities by a macro of the request",
     "MACRO of the request as a lookup's argument and inside a windowed SUM, and one defined in a "
     "TRANSFORM body, read back by a lookup",
     "WITH " LINES ", " PRODS
     ", X := INPUT(BIGINT), DBL := MACRO(X * 2 USING X), LI_DP := RELATED(DBL(PR_PRICE) VIA "
     "LI_PROD), RS := SUM(DBL(LI_QTY)) OVER (PARTITION BY LI_ORD ORDER BY LI_ID), LA := "
     "ARRAY_AGG(ROW(LI_QTY AS q)) GROUP BY LI_ORD, T := LA.TRANSFORM(WITH Y := INPUT(BIGINT), D2 "
     ":= MACRO(Y * 2 USING Y) SELECT SUM(D2(q)) AS s), LT := RELATED(T VIA LI_ORD) SELECT LI_ID, "
     "LI_DP, RS, LT FOR " FOR_LINES " ORDER BY LI_ID",
     "SELECT l.id, p.price * 2, SUM(l.qty * 2) OVER (PARTITION BY l.ord ORDER BY l.id), [{'s': "
     "(SELECT SUM(qty * 2) FROM lines l2 WHERE l2.ord = l.ord)}] FROM lines l LEFT JOIN products p "
     "ON p.id = l.product ORDER BY l.id"},
    {"doubled quantities of each order by an imported macro",
     "TRANSFORM of a looked-up array (NULL for an order without lines) with an aggregate and a "
     "FILTER, calling a MACRO of the request it imports",
     "WITH " LINES ", " ORDS
     ", X := INPUT(BIGINT), DBL := MACRO(X * 2 USING X), LA := ARRAY_AGG(ROW(LI_QTY AS q)) GROUP "
     "BY LI_ORD, OT := RELATED(LA VIA OR_ID), T := OT.TRANSFORM(SELECT SUM(DBL(q)) AS s, "
     "MAX(DBL(q)) FILTER (WHERE q < 5) AS m) WITH (IMPORT = ARRAY[FEATURE 'DBL']) SELECT OR_ID, T "
     "FOR " FOR_ORDS ", NESTED " FOR_LINES " ORDER BY OR_ID",
     "SELECT o.id, [{'s': (SELECT SUM(qty * 2) FROM lines WHERE ord = o.id), 'm': (SELECT MAX(qty "
     "* 2) FILTER (WHERE qty < 5) FROM lines WHERE ord = o.id)}] FROM orders o ORDER BY o.id"},

    // Walks whose step row or FOLLOW feature reads what an EXTEND of the edge's row adds. The
    // step's features are read by the walk alone, so the request's typing had left the EXTEND's
    // base and key untyped and the walk was refused with EXTEND-WRONG-BASE.
    {"referrer names along each referral walk through an EXTEND",
     "RECURSE whose step reads the field an EXTEND of the edge's row adds through a lookup key (a "
     "referrer without name, one that does not exist)",
     "WITH " CUST ", " EDGES
     ", E_ROW := ROW(E_TO AS t), E_W := EXTEND(E_ROW WITH CU_NAME AS nm VIA t BIND TO CU_ID), E_NM "
     ":= E_W[nm], SEED := ROW(CU_ID AS id, CAST(NULL AS VARCHAR) AS nm), R := SEED.RECURSE(SELECT "
     "STEP[E_TO] AS id, STEP[E_NM] AS nm VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 5), NMS := "
     "R[nm] SELECT CU_ID, NMS FOR " FOR_CUST
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY CU_ID",
     "WITH RECURSIVE w(root, level, id, nm) AS (SELECT id, 0, id, NULL::VARCHAR FROM customers "
     "UNION ALL SELECT w.root, w.level + 1, c.referrer, r.name FROM w JOIN customers c ON c.id = "
     "w.id LEFT JOIN customers r ON r.id = c.referrer WHERE w.level < 5) SELECT root, list(nm "
     "ORDER BY level) FROM w GROUP BY root ORDER BY root"},
    {"orders of the referrers along each referral walk",
     "RECURSE whose step reads the field EXTEND ... ON adds to the edge's row by a COUNT of "
     "another entity",
     "WITH " CUST ", " ORDS ", " EDGES
     ", E_ROW := ROW(E_TO AS t), E_W := EXTEND(E_ROW WITH COUNT(*) AS n ON OR_CUST = BASE[t]), E_N "
     ":= E_W[n], SEED := ROW(CU_ID AS id, 0 AS n), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, "
     "PREV[n] + STEP[E_N] AS n VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 5), NS := R[n] SELECT "
     "CU_ID, NS FOR " FOR_CUST ", NESTED " FOR_ORDS
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY CU_ID",
     "WITH RECURSIVE g AS (SELECT c.id, (SELECT COUNT(*) FROM orders o WHERE o.cust = c.referrer) "
     "n FROM customers c), w(root, level, id, n) AS (SELECT id, 0, id, 0 FROM customers UNION ALL "
     "SELECT w.root, w.level + 1, c.referrer, w.n + g.n FROM w JOIN customers c ON c.id = w.id "
     "JOIN g ON g.id = c.id WHERE w.level < 5) SELECT root, list(n ORDER BY level) FROM w GROUP BY "
     "root ORDER BY root"},
    {"referral chains followed through the referrer an EXTEND adds",
     "RECURSE whose FOLLOW feature is the field an EXTEND of the edge's row adds through its "
     "bound key",
     "WITH " CUST
     ", E_FROM := INPUT(BIGINT), E_ROW := ROW(E_FROM AS t), E_W := EXTEND(E_ROW WITH CU_REF AS "
     "nxt VIA t BIND TO CU_ID), E_NEXT := E_W[nxt], SEED := ROW(CU_ID AS id), R := "
     "SEED.RECURSE(SELECT STEP[E_NEXT] AS id VIA id BIND TO E_FROM FOLLOW E_NEXT MAX_LEVEL 5), "
     "IDS := R[id] SELECT CU_ID, IDS FOR " FOR_CUST
     ", NESTED E_FROM := BIND_COLUMNS(id FROM TABLE(customers)) ORDER BY CU_ID",
     "WITH RECURSIVE w(root, level, id) AS (SELECT id, 0, id FROM customers UNION ALL SELECT "
     "w.root, w.level + 1, c.referrer FROM w JOIN customers c ON c.id = w.id WHERE w.level < 5) "
     "SELECT root, list(id ORDER BY level) FROM w GROUP BY root ORDER BY root"},
    {"doubled rates along each referral walk",
     "RECURSE whose step reads a MACRO over a lookup keyed by the field an EXTEND of the edge's "
     "row adds",
     "WITH " CUST ", " RATES ", " EDGES
     ", X := INPUT(BIGINT), DBL := MACRO(X * 2 USING X), E_ROW := ROW(E_TO AS t), E_W := "
     "EXTEND(E_ROW WITH CU_REGION AS rg VIA t BIND TO CU_ID), E_RG := E_W[rg], E_R := "
     "DBL(COALESCE(RELATED(RG_RATE VIA E_RG), 0)), SEED := ROW(CU_ID AS id, 0 AS s), R := "
     "SEED.RECURSE(SELECT STEP[E_TO] AS id, PREV[s] + STEP[E_R] AS s VIA id BIND TO E_FROM FOLLOW "
     "E_TO MAX_LEVEL 5), T := R.TRANSFORM(SELECT MAX(s) AS m) SELECT CU_ID, T FOR " FOR_CUST
     ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM TABLE(customers)) ORDER BY CU_ID",
     "WITH RECURSIVE g AS (SELECT c.id, 2 * COALESCE((SELECT rt.rate FROM customers r JOIN rates "
     "rt ON rt.region = r.region WHERE r.id = c.referrer), 0) e FROM customers c), w(root, level, "
     "id, s) AS (SELECT id, 0, id, 0 FROM customers UNION ALL SELECT w.root, w.level + 1, "
     "c.referrer, w.s + g.e FROM w JOIN customers c ON c.id = w.id JOIN g ON g.id = c.id WHERE "
     "w.level < 5) SELECT root, [{'m': MAX(s)}] FROM w GROUP BY root ORDER BY root "},
};

// The fixture serves parameterised and plain tests alike. TEST_P bodies read their case through
// GetParam, whereas TEST_F bodies must not call it, since no parameter is set for them and
// googletest aborts on the attempt; they bring their own case lists. The two kinds form separate
// suites, Combined/CombinedConstructs and CombinedConstructs, so the set-up below runs once for
// each suite that has a test to run.
class CombinedConstructs : public OverTables<Scenario> {
 protected:
  // The tables are made once per suite and not once per test, which keeps a run over some hundred
  // requests on two emitters affordable. The price is that all tests of a suite read the same
  // tables: a test that inserted or deleted a row would change the rows of every test after it,
  // and results would depend on the order of the tests.
  static void SetUpTestSuite() { open(kTables); }
};

// The body runs once per entry of kScenarios. Each entry becomes a test of its own with its own
// name, so one failing combination does not hide the others and can be run alone by a filter.
TEST_P(CombinedConstructs, GiveTheRowsOfTheHandWrittenQuery) {
  // The registry is handed over as the function library, without calling it, so this line by
  // itself creates no registry file. A scenario whose stored flag is false needs none.
  expect_scenario_rows(*duck_, GetParam(), library);
}

// The Trino texts of both roads give the hand-written query's rows in DuckDB, which reads
// them with the same meaning. A lookup's, an EXTEND's or a TRANSFORM's inner query reads the
// query around it by the names of its CTEs: on the tree road it named them as they were
// before the CTEs were renamed, and could come before them in the WITH list.
TEST_P(CombinedConstructs, TrinoTextsGiveTheSameRowsInDuckDB) {
  // GetParam returns a reference to the parameter googletest holds for this test, so nothing is
  // copied and the pointers in it stay valid throughout the body.
  const Scenario& s = GetParam();
  // GTEST_SKIP returns from the body, so neither the query nor a compilation runs for such a
  // scenario, and the report shows it as skipped instead of passed. Its DuckDB texts are still
  // covered by the test above. Typical cases that stop here return arrays of rows from TRANSFORM
  // or walk with RECURSE.
  if (!s.trino_runs_in_duckdb) GTEST_SKIP() << "its Trino text is no DuckDB SQL";
  // The expected rows come from a plain query over the tables and do not depend on the registry,
  // so they can be read before any store is made current.
  const std::vector<std::vector<Value>> expected = duck_->query(s.expected_sql).rows;
  // The scope is wrapped in an optional so that it can be entered conditionally and yet last until
  // the end of the test. Declared inside the if instead, it would end at the closing of that
  // statement, before the request is compiled, and the stored names would not be found.
  std::optional<shared::RegistryStoreScope> registry;
  // Only a stored scenario calls library(), so a run filtered to the others never creates the
  // registry file. The call happens once per such test but builds the store only the first time.
  if (s.stored) registry.emplace(library());
  // The registry scope is still open here, which is what the compilations inside the helper rely
  // on.
  expect_trino_rows_in_duckdb(*duck_, s.request, expected);
}

// An aggregate that reads nothing finer than its groups and no aggregate (COUNT(*), a SUM of
// its key or of a constant, a COUNT filtered on its key) counts the rows of each group when it
// is computed on a stage after another aggregate of that grouping, one that a lookup reads and
// that is therefore computed on its own: the stage before it gave one row per group, which it
// counted (each order had one line), though a lookup of the status by the same key read them
// alone. The aggregate stages before such an aggregate now keep the rows.
TEST_F(CombinedConstructs, AggregatesOverTheRowsAfterALookedUpAggregateCountTheRows) {
  // Each case is one aggregate written twice, in the request's language over the features and in
  // SQL over the table. Order 100 has three lines, which makes the right answers easy to tell from
  // one row per group: COUNT(*) is 3 and not 1, SUM(LI_ORD) is 300 and not 100, and SUM(2) is 6
  // and not 2. An order with a single line, such as 101, would give the same figure either way, so
  // orders 100 and 102 carry the test.
  const struct {
    // The text is placed before GROUP BY LI_ORD, so it may hold a FILTER but no grouping of its
    // own. It has to read nothing but the key or constants; an aggregate of LI_QTY would test
    // something else.
    const char* aggregate;
    // The same aggregate with the key written as l.ord. In the case filtered on keys above 100,
    // order 100 keeps its row and shows 0, because a FILTER removes rows from the count and not
    // the group from the result.
    const char* expected;
  } cases[] = {
      {"COUNT(*)", "COUNT(*)"},
      {"SUM(LI_ORD)", "SUM(l.ord)"},
      {"SUM(2)", "SUM(2)"},
      {"COUNT(*) FILTER (WHERE LI_ORD > 100)", "COUNT(*) FILTER (WHERE l.ord > 100)"},
  };
  // The cases share one frame and differ in a single expression, so a failure points at the kind
  // of aggregate and not at the rest of the request.
  for (const auto& c : cases) {
    // Two aggregates of one grouping stand side by side on purpose: Q is read by a lookup through
    // the group key, N is not, and ST looks another source up through the same key. Q and N are
    // both selected, so a stage that lost rows between them would show Q = 8 beside N = 1 for
    // order 100, where 8 and 3 are right.
    const std::string request =
        std::string("WITH " LINES ", " ORDS ", Q := SUM(LI_QTY) GROUP BY LI_ORD, N := ") +
        c.aggregate +
        " GROUP BY LI_ORD, OQ := RELATED(Q VIA LI_ORD), ST := "
        "RELATED(OR_STATUS VIA LI_ORD) SELECT LI_ORD, Q, N, ST FOR "
        "NESTED " FOR_LINES " ORDER BY LI_ORD";
    // SQL needs the status in GROUP BY to select it, but this splits no group, since an order has
    // one status. The left join keeps the group of order 199, which exists only in the lines: it
    // comes out with quantity 1, one line and a NULL status. An inner join would drop it and the
    // request would seem to return a row too many.
    const std::string expected_sql = std::string("SELECT l.ord, SUM(l.qty), ") + c.expected +
                                     ", o.status FROM lines l LEFT JOIN orders o ON o.id = "
                                     "l.ord GROUP BY l.ord, o.status ORDER BY l.ord";
    // Both strings are locals of this pass and outlive the call, so the pointers handed over stay
    // valid. The last argument is true for all cases because the requests return plain numbers and
    // texts, which DuckDB reads alike in the Trino text.
    expect_case_rows(*duck_, request.c_str(), expected_sql.c_str(), true);
  }
}

// Macros and features that one registry store wrote are read through another store opened on
// the same file afterwards, as a later process reads them: stored macros (one of two other stored
// macros, one holding a lookup) inside aggregations grouped by a stored lookup, a TRANSFORM
// body, windows, an EXTEND ... ON condition, and a stored feature defined by a stored macro.
TEST_F(CombinedConstructs, StoredMacrosReadThroughASecondOpenOfTheRegistry) {
  // The file name differs from that of library(), so the two sets of stored features never meet:
  // both define lu.shop and lu.fn with some of the same names, and storing them in one file would
  // define AMT and LI_PRICE twice. As a static the file object outlives the store opened on it
  // below.
  static const ProcessRegistryFile file("combined_registry_reopened");
  registry_holding(
      file.path,
      {"CREATE FEATURES IN lu.shop AS SELECT " PRODS ", " LINES ", " ORDS ", " CUST
       ", LI_PRICE := RELATED(PR_PRICE VIA LI_PROD), LI_CUST := RELATED(OR_CUST VIA LI_ORD)",
       "CREATE FEATURES IN lu.fn AS SELECT MX := INPUT(BIGINT), MY := INPUT(BIGINT), MX_AMT := "
       "COALESCE(MX, 0) * MY",
       "CREATE FEATURES IN lu.fn AS SELECT AMT := MACRO(MX_AMT USING MX, MY)",
       "CREATE FEATURES IN lu.fn AS SELECT SQ := MACRO(MX * MX USING MX)",
       "CREATE FEATURES IN lu.fn AS SELECT NZ := MACRO(IF(MX IS NULL, 0, MX) USING MX)",
       "CREATE FEATURES IN lu.fn AS SELECT AMT2 := MACRO(lu.fn.SQ(MX) + lu.fn.NZ(MY) USING MX, MY)",
       "CREATE FEATURES IN lu.fn AS SELECT PNAME := MACRO(RELATED(lu.shop.PR_NAME VIA MX) USING "
       "MX)",
       "CREATE FEATURES IN lu.shop AS SELECT LI_AMT := lu.fn.AMT(LI_PRICE, LI_QTY)"});
  // This opens the file anew, so what the requests read has passed through the file and not
  // through the memory of the writer. The scope has to last for all cases below, hence a variable
  // and not a temporary. Naming it registry does not hide the namespace in its own initializer,
  // because a name followed by :: is looked up among namespaces and types only.
  shared::RegistryStoreScope registry(std::make_shared<registry::SQLiteRegistryStore>(file.path));
  const struct {
    // Each request starts with USE, so unqualified names such as LI_CUST and CU_ID come from
    // lu.shop, and macros are called through the alias _f where they are needed. FOR_CUST,
    // FOR_ORDS and FOR_LINES therefore bind stored inputs here, not inputs the request defines.
    const char* request;
    // The macros are written out by hand, so a change to a stored macro above has to be repeated
    // here. In the EXTEND case nothing needs repeating: NZ makes a missing customer 0, no customer
    // has id 0, and so the inner join that leaves those lines out gives the same sums.
    const char* expected_sql;
    // False for the TRANSFORM case alone, whose result is an array of rows; the others return
    // plain columns.
    bool trino;  // its Trino texts are SQL that DuckDB reads with the same meaning
  } cases[] = {
      {"USE lu.shop, lu.fn AS _f; WITH S := SUM(_f.AMT(LI_PRICE, LI_QTY)) GROUP BY LI_CUST, N := "
       "COUNT(DISTINCT _f.NZ(LI_QTY)) GROUP BY LI_CUST, CS := RELATED(S VIA CU_ID), CN := "
       "RELATED(N VIA CU_ID) SELECT CU_ID, CS, CN FOR " FOR_CUST ", NESTED " FOR_LINES
       " ORDER BY CU_ID",
       "SELECT c.id, x.s, x.n FROM customers c LEFT JOIN (SELECT o.cust, SUM(COALESCE(p.price, 0) "
       "* l.qty) AS s, COUNT(DISTINCT IF(l.qty IS NULL, 0, l.qty)) AS n FROM lines l LEFT JOIN "
       "products p ON p.id = l.product LEFT JOIN orders o ON o.id = l.ord GROUP BY o.cust) x ON "
       "x.cust = c.id ORDER BY c.id",
       true},
      {"USE lu.shop, lu.fn AS _f; WITH LA := ARRAY_AGG(ROW(LI_QTY AS q, LI_PRICE AS p)) GROUP BY "
       "LI_ORD, T := LA.TRANSFORM(SELECT SUM(_f.AMT2(p, q)) AS a, MAX(_f.NZ(q)) AS m), OT := "
       "RELATED(T VIA OR_ID) SELECT OR_ID, OT FOR " FOR_ORDS ", NESTED " FOR_LINES
       " ORDER BY OR_ID",
       "SELECT o.id, CASE WHEN EXISTS (SELECT 1 FROM lines WHERE ord = o.id) THEN [{'a': (SELECT "
       "SUM(p.price * p.price + IF(l.qty IS NULL, 0, l.qty)) FROM lines l LEFT JOIN products p ON "
       "p.id = l.product WHERE l.ord = o.id), 'm': (SELECT MAX(IF(qty IS NULL, 0, qty)) FROM "
       "lines WHERE ord = o.id)}] END FROM orders o ORDER BY o.id",
       false},
      {"USE lu.shop, lu.fn AS _f; WITH RS := SUM(_f.AMT(LI_PRICE, LI_QTY)) OVER (PARTITION BY "
       "LI_CUST ORDER BY LI_ID), RN := ROW_NUMBER() OVER (PARTITION BY LI_ORD ORDER BY "
       "_f.NZ(LI_PRICE) DESC, LI_ID) SELECT LI_ID, RS, RN FOR " FOR_LINES " ORDER BY LI_ID",
       "SELECT l.id, SUM(COALESCE(p.price, 0) * l.qty) OVER (PARTITION BY o.cust ORDER BY l.id), "
       "ROW_NUMBER() OVER (PARTITION BY l.ord ORDER BY IF(p.price IS NULL, 0, p.price) DESC, "
       "l.id) FROM lines l LEFT JOIN products p ON p.id = l.product LEFT JOIN orders o ON o.id = "
       "l.ord ORDER BY l.id",
       true},
      {"USE lu.shop; WITH S := SUM(LI_AMT) GROUP BY LI_CUST, CS := RELATED(S VIA CU_ID) SELECT "
       "CU_ID, CS FOR " FOR_CUST ", NESTED " FOR_LINES " ORDER BY CU_ID",
       "SELECT c.id, x.s FROM customers c LEFT JOIN (SELECT o.cust, SUM(COALESCE(p.price, 0) * "
       "l.qty) AS s FROM lines l LEFT JOIN products p ON p.id = l.product LEFT JOIN orders o ON "
       "o.id = l.ord GROUP BY o.cust) x ON x.cust = c.id ORDER BY c.id",
       true},
      {"USE lu.shop, lu.fn AS _f; WITH PN := _f.PNAME(LI_PROD) SELECT LI_ID, PN FOR " FOR_LINES
       " ORDER BY LI_ID",
       "SELECT l.id, p.name FROM lines l LEFT JOIN products p ON p.id = l.product ORDER BY l.id",
       true},
      {"USE lu.shop, lu.fn AS _f; WITH W := EXTEND(CUST WITH SUM(LI_QTY) AS q ON _f.NZ(LI_CUST) "
       "= BASE[id]), WQ := W[q] SELECT CU_ID, WQ FOR " FOR_CUST ", NESTED " FOR_LINES
       " ORDER BY CU_ID",
       "SELECT c.id, (SELECT SUM(l.qty) FROM lines l JOIN orders o ON o.id = l.ord WHERE o.cust = "
       "c.id) FROM customers c ORDER BY c.id",
       true},
  };
  // The cases run in one test and a failed row comparison does not by itself end the loop, so
  // several failing cases can be seen at once, each under the trace of its request.
  for (const auto& c : cases) expect_case_rows(*duck_, c.request, c.expected_sql, c.trino);
}

// Lookups and EXTENDs whose inner query reads a source of the request's own DuckDB SQL that
// the tree road's reader does not follow (a LIMIT in percent) give the hand-written query's
// rows on both roads, and so do the Trino texts in DuckDB where Trino passes that SQL on: the
// inner query's source, which reads the query around it, was kept as text whole, whose CTE
// names were then no longer those of the WITH list; now that SQL alone stays as written and
// the rest is read.
TEST_F(CombinedConstructs, InnerQueriesOverSqlTheReaderDoesNotFollow) {
  // LIMIT 100% keeps all rows, so it changes how the SQL must be handled but not what it returns,
  // and the hand-written queries can read the plain tables. The three cases put it in different
  // places: in a source read by both a lookup and an EXTEND, in the source an EXTEND ... ON
  // aggregates, and in the binding of the aggregated rows. In the second, customers 1 to 5 have 2,
  // 1, 1, 0 and 0 orders.
  const struct {
    const char* request;
    // COUNT in a correlated subquery gives 0 for a customer without orders, while SUM in the last
    // query gives NULL for orders 101 and 105. EXTEND ... ON has to agree with both.
    const char* expected_sql;
    // The one false belongs to the case with the SQL inside BIND_COLUMNS. A true here relies on
    // DuckDB accepting LIMIT 100% in the Trino text, as it stands there unchanged.
    bool trino;  // Trino passes the SQL on (it reads a BIND_COLUMNS text as DuckDB's)
  } cases[] = {
      {"WITH " LINES
       ", DP_ID := INPUT(BIGINT), DP := EXTERNAL_COLUMNS(id BIGINT BIND TO DP_ID, price BIGINT "
       "FROM SQL(SELECT id, price FROM products LIMIT 100%)), DP_PRICE := DP[price], V := "
       "RELATED(DP_PRICE VIA LI_PROD), L_ROW := ROW(LI_ID AS id, LI_PROD AS prod), W := "
       "EXTEND(L_ROW WITH DP_PRICE AS price VIA prod BIND TO DP_ID) SELECT LI_ID, V, W "
       "FOR " FOR_LINES " ORDER BY LI_ID",
       "SELECT l.id, p.price, {'id': l.id, 'prod': l.product, 'price': p.price} FROM lines l "
       "LEFT JOIN products p ON p.id = l.product ORDER BY l.id",
       true},
      {"WITH OR_ID := INPUT(BIGINT), ORDS := EXTERNAL_COLUMNS(id BIGINT BIND TO OR_ID, cust "
       "BIGINT FROM SQL(SELECT id, cust FROM orders LIMIT 100%)), OR_CUST := ORDS[cust], " CUST
       ", W := EXTEND(CUST WITH COUNT(*) AS n ON OR_CUST = BASE[id]), WN := W[n] SELECT CU_ID, "
       "WN FOR " FOR_CUST ", NESTED " FOR_ORDS " ORDER BY CU_ID",
       "SELECT c.id, (SELECT COUNT(*) FROM orders o WHERE o.cust = c.id) FROM customers c ORDER "
       "BY c.id",
       true},
      {"WITH " ORDS ", " LINES
       ", O_ROW := ROW(OR_ID AS oid), W := EXTEND(O_ROW WITH SUM(LI_QTY) AS q ON LI_ORD = "
       "BASE[oid]) SELECT OR_ID, W FOR " FOR_ORDS
       ", NESTED LI_ID := BIND_COLUMNS(id FROM SQL(SELECT id FROM lines LIMIT 100%)) ORDER BY "
       "OR_ID",
       "SELECT o.id, {'oid': o.id, 'q': (SELECT SUM(qty) FROM lines WHERE ord = o.id)} FROM "
       "orders o ORDER BY o.id",
       false},
  };
  // The flag travels with the case, so the DuckDB texts of all three are compared on both roads
  // and only the first two go on to the Trino texts.
  for (const auto& c : cases) expect_case_rows(*duck_, c.request, c.expected_sql, c.trino);
}

// A source whose SQL begins with the SQL of a binding, or holds it before a longer name, keeps
// its own query when the text around them is read with both set aside: the binding's SQL
// stood aside inside the source's, whose query (with its WHERE, or over its own table) was
// then put back as the binding's, so that order 100 summed the quantity of a line the source
// leaves out. Column names of the request's SQL that look like a stand-in's are no stand-ins.
TEST_F(CombinedConstructs, SourceSqlThatHoldsABindingsSqlKeepsItsQuery) {
  const char* const source_sql[] = {
      "SELECT id, ord, qty FROM lines WHERE qty > 1",
      "WITH lines_b AS (SELECT * FROM lines WHERE qty > 1) SELECT id, ord, qty FROM lines_b",
      "SELECT id, ord, qty FROM lines WHERE qty > (SELECT 1 AS __lu_verbatim_0)",
      "SELECT id, ord, qty FROM lines WHERE qty > (SELECT 1 AS __lu_verbatim_z)",
  };
  const std::vector<std::vector<Value>> expected =
      duck_
          ->query(
              "SELECT o.id, {'oid': o.id, 'q': (SELECT SUM(qty) FROM lines WHERE ord = o.id AND "
              "qty > 1), 't': (SELECT MAX('x') FROM lines WHERE ord = o.id AND qty > 1)} FROM "
              "orders o ORDER BY o.id")
          .rows;
  // Each source text is tried in the same request, so the only thing that varies is how the
  // source's SQL overlaps the binding's.
  for (const char* sql : source_sql) {
    // LI_ID keys two sources. The binding supplies all ten ids, but LINES holds only the lines
    // above 1, so for the rest LI_ORD is NULL, the ON condition does not hold and neither the
    // quantity nor the tag of such a line is aggregated. LT is there for its LIMIT 100%, which
    // makes the surrounding text go through the road where SQL is set aside. The binding's SELECT
    // returns three columns although only id is bound; that is what makes it a beginning of the
    // source's SQL.
    const std::string request =
        std::string("WITH " ORDS
                    ", LI_ID := INPUT(BIGINT), LINES := EXTERNAL_COLUMNS(id BIGINT "
                    "BIND TO LI_ID, ord BIGINT, qty BIGINT FROM SQL(") +
        sql +
        ")), LI_ORD := LINES[ord], LI_QTY := LINES[qty], LT := EXTERNAL_COLUMNS(id BIGINT BIND "
        "TO LI_ID, tag VARCHAR FROM SQL(SELECT id, 'x' AS tag FROM lines LIMIT 100%)), LI_TAG := "
        "LT[tag], O_ROW := ROW(OR_ID AS oid), W := EXTEND(O_ROW WITH SUM(LI_QTY) AS q, "
        "MAX(LI_TAG) AS t ON LI_ORD = BASE[oid]) SELECT OR_ID, W FOR " FOR_ORDS
        ", NESTED LI_ID := BIND_COLUMNS(id FROM SQL(SELECT id, ord, qty FROM lines)) ORDER BY "
        "OR_ID";
    // The trace carries the whole request, since the four passes differ only in the SQL embedded
    // in it.
    SCOPED_TRACE(request);
    // Only DuckDB texts are compared; both emitters must return the rows computed above.
    expect_rows_on_both_roads(*duck_, request.c_str(), expected);
  }
}

// Walks over edges and with a lookup per step into sources of the request's DuckDB SQL that
// puts FROM first give the hand-written query's rows on both roads: the tree road's reader
// refused FROM before a SELECT list, so that the walk was refused (BIND-SQL-SYNTAX-ERROR,
// RECURSE-PARSE-FAILED) where the template road compiled it.
TEST_F(CombinedConstructs, WalksOverSqlThatPutsFromFirst) {
  // The two cases place the FROM-first SQL at the two points where a walk reads a source: its
  // edges, and the table a step looks up. In the first, customers 1 to 5 walk 2, 3, 4, 2 and 3
  // rows, where the last row holds the NULL referrer of customer 1 or the missing id 9. In the
  // second, category 5 passes 'tools' and 'root' and then NULL, so two levels are named; its own
  // missing name is not counted, since the seed starts with NULL.
  const std::pair<const char*, const char*> cases[] = {
      {"WITH " CUST ", " EDGES
       ", SEED := ROW(CU_ID AS id), R := SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id BIND TO "
       "E_FROM FOLLOW E_TO MAX_LEVEL 5), N := ARRAY_LENGTH(R) SELECT CU_ID, N FOR " FOR_CUST
       ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, referrer FROM SQL(FROM customers SELECT id, "
       "referrer)) ORDER BY CU_ID",
       "WITH RECURSIVE w(root, level, id) AS (SELECT id, 0, id FROM customers UNION ALL SELECT "
       "w.root, w.level + 1, c.referrer FROM w JOIN customers c ON c.id = w.id WHERE w.level < "
       "5) SELECT root, COUNT(*) FROM w GROUP BY root ORDER BY root"},
      {"WITH CA_ID := INPUT(BIGINT), CATS := EXTERNAL_COLUMNS(id BIGINT BIND TO CA_ID, name "
       "VARCHAR, parent BIGINT FROM SQL(FROM cats SELECT id, name, parent)), CA_NAME := "
       "CATS[name], " EDGES
       ", E_NAME := RELATED(CA_NAME VIA E_TO), SEED := ROW(CA_ID AS id, CAST(NULL AS VARCHAR) AS "
       "nm), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, STEP[E_NAME] AS nm VIA id BIND TO E_FROM "
       "FOLLOW E_TO MAX_LEVEL 4), T := R.TRANSFORM(SELECT COUNT(nm) AS named) SELECT CA_ID, T "
       "FOR " FOR_CATS ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, parent FROM TABLE(cats)) "
       "ORDER BY CA_ID",
       "WITH RECURSIVE w(root, level, id, nm) AS (SELECT id, 0, id, NULL::VARCHAR FROM cats "
       "UNION ALL SELECT w.root, w.level + 1, c.parent, p.name FROM w JOIN cats c ON c.id = w.id "
       "LEFT JOIN cats p ON p.id = c.parent WHERE w.level < 4) SELECT root, [{'named': "
       "COUNT(nm)}] FROM w GROUP BY root ORDER BY root"},
  };
  // The pair is a request and its query in that order; both members are plain pointers, so
  // swapping them in a new case would compile and fail only at run time.
  for (const auto& [request, expected_sql] : cases) {
    // The trace names the request, because expect_rows_on_both_roads is called here directly and
    // not through expect_case_rows, which would add it.
    SCOPED_TRACE(request);
    // The query runs first, as an argument, and its rows then serve both roads. The Trino texts
    // are not run here.
    expect_rows_on_both_roads(*duck_, request, duck_->query(expected_sql).rows);
  }
}

// Walks from several seeds (one NULL, one without edges) over edges with a cycle, a loop, NULL
// keys and two edges between the same keys give the rows of a recursive query ordered by level,
// key, path and the walk's fields: the two edges 1 -> 2 came in the order DuckDB joined them.
TEST_F(CombinedConstructs, WalksOverEdgesWithCyclesNullKeysAndTwinEdges) {
  // The edges hold each awkward shape once: the cycle 1, 2, 3, 1, the loop 4 to 4, the twins 1 to
  // 2 with weights 10 and 5, a NULL end and a NULL start. Seed 1 gives nine rows: itself, 2 twice
  // with totals 5 and 10, then 3 with 25 and 30 and NULL with 12 and 17, then 1 again with 55 and
  // 60, marked as a cycle and not followed. Seeds 9 and NULL give their own row alone.
  const char* const request =
      "WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS tot), P := INPUT(BIGINT), C := "
      "INPUT(BIGINT), W := INPUT(BIGINT), R := S.RECURSE(SELECT STEP[C] AS id, PREV[tot] + "
      "STEP[W] AS tot VIA id BIND TO P FOLLOW C MAX_LEVEL 4) SELECT K, R FOR K := "
      "BIND_VALUES(ARRAY(1, 4, 5, 9, CAST(NULL AS BIGINT))), NESTED (P, C, W) := "
      "BIND_VALUES(ARRAY(ROW(1, 2, 10), ROW(2, 3, 20), ROW(3, 1, 30), ROW(1, 2, 5), ROW(2, "
      "CAST(NULL AS BIGINT), 7), ROW(CAST(NULL AS BIGINT), 4, 1), ROW(4, 4, 2), ROW(5, 6, 3))) "
      "ORDER BY K NULLS LAST";
  // The path list decides what a cycle is: an end already on the path is kept as a row and then
  // not extended. COALESCE is needed for the edge to NULL, where list_contains gives NULL instead
  // of false. IS NOT DISTINCT FROM fetches the walk of the NULL seed, which plain equality would
  // lose. Ordering by the total after level, key and path settles the twins, whose first three
  // values are equal, so 5 comes before 10.
  const char* const expected_sql =
      "WITH RECURSIVE e(src, dst, w) AS (VALUES (1, 2, 10), (2, 3, 20), (3, 1, 30), (1, 2, 5), "
      "(2, NULL, 7), (NULL, 4, 1), (4, 4, 2), (5, 6, 3)), s(id) AS (VALUES (1), (4), (5), (9), "
      "(NULL)), w(root, level, is_cycle, k, path, tot) AS (SELECT id, 0, false, id, [id], 0 FROM "
      "s UNION ALL SELECT w.root, w.level + 1, COALESCE(list_contains(w.path, e.dst), false), "
      "e.dst, list_append(w.path, e.dst), w.tot + e.w FROM w JOIN e ON e.src = w.k WHERE NOT "
      "w.is_cycle AND w.level < 4) SELECT s.id, (SELECT list({'level': level, 'is_cycle': "
      "is_cycle, 'id': k, 'tot': tot} ORDER BY level, k, path, tot) FROM w WHERE w.root IS NOT "
      "DISTINCT FROM s.id) FROM s ORDER BY s.id NULLS LAST";
  // The array itself is compared, with level, is_cycle, id and total in each element, so the order
  // of the elements counts and not only their number.
  expect_rows_on_both_roads(*duck_, request, duck_->query(expected_sql).rows);
}

// A walk whose step looks up a source of the request's SQL that the tree road's reader refuses
// (LIMIT 100%) gives the hand-written query's rows on both roads: the step reads the source
// through a wrapping that packs only the columns it reads, so the source's text as the tree
// road collected it (the wrapping of every column) was not found in the walk, which was
// refused with RECURSE-PARSE-FAILED.
TEST_F(CombinedConstructs, WalksWithALookupIntoSqlTheTreeRoadDoesNotRead) {
  // Only the looked-up source has SQL with LIMIT 100%; the edges come from the plain table. The
  // step reads the name alone, while the source declares id, name and parent, so what the step
  // needs is narrower than what the source offers. Reading one more column in the step would
  // weaken the case. Names for category 4 are NULL from the seed, then 'tools', 'root' and NULL
  // for the missing parent of the root.
  const char* const request =
      "WITH CA_ID := INPUT(BIGINT), CATS := EXTERNAL_COLUMNS(id BIGINT BIND TO CA_ID, name "
      "VARCHAR, parent BIGINT FROM SQL(SELECT id, name, parent FROM cats LIMIT 100%)), CA_NAME := "
      "CATS[name], " EDGES
      ", E_NAME := RELATED(CA_NAME VIA E_TO), SEED := ROW(CA_ID AS id, CAST(NULL AS VARCHAR) AS "
      "nm), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, STEP[E_NAME] AS nm VIA id BIND TO E_FROM "
      "FOLLOW E_TO MAX_LEVEL 4), NAMES := R[nm] SELECT CA_ID, NAMES FOR " FOR_CATS
      ", NESTED (E_FROM, E_TO) := BIND_COLUMNS(id, parent FROM TABLE(cats)) ORDER BY CA_ID";
  // The names are listed by level, which orders them fully because a category has one parent and
  // so one row per level. The list keeps its NULLs, so the length of the array also shows how far
  // the walk went. The seed's NULL is cast to VARCHAR, as the request casts its own, so that the
  // recursive part can put names into the column. The bound on the level matches MAX_LEVEL 4.
  const char* const expected_sql =
      "WITH RECURSIVE w(root, level, id, nm) AS (SELECT id, 0, id, NULL::VARCHAR FROM cats "
      "UNION ALL SELECT w.root, w.level + 1, c.parent, p.name FROM w JOIN cats c ON c.id = w.id "
      "LEFT JOIN cats p ON p.id = c.parent WHERE w.level < 4) SELECT root, list(nm ORDER BY "
      "level) FROM w GROUP BY root ORDER BY root";
  // No trace is set because the test has a single request.
  expect_rows_on_both_roads(*duck_, request, duck_->query(expected_sql).rows);
}

// Each scenario compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`).
// A lookup's stage reads the CTEs of the query around it, so the tree road reads its text; the
// request's own SQL in it reaches BigQuery and Trino as written, not rendered again by the
// tree road's generator, which wrote a triple-quoted BigQuery string as a quoted one holding
// the quotes, a bytes literal as a text and Trino's Unicode literal as a bitwise AND.
TEST(CombinedConstructsInOtherDialects, KeepTheRequestsSqlInALookupAsWritten) {
  // The cases are literals that mean something else once rewritten: a triple-quoted string holding
  // an apostrophe, a bytes literal and a Unicode literal. Each text supplies the two columns id
  // and name that the source below declares; a new case has to do the same under the same names.
  const struct {
    // The dialect belongs to the case, since a literal such as a triple-quoted string has its
    // meaning only there.
    LanguageEnum language;
    // The text is used twice, placed into the request and searched for in the output, so it must
    // be a form that counts as untouched: letter case, quotes and spaces are all compared.
    const char* sql;
  } cases[] = {
      {LanguageEnum::BIGQUERY, "SELECT 1 AS id, \"\"\"tri'ple\"\"\" AS name"},
      {LanguageEnum::BIGQUERY, "SELECT 1 AS id, CAST(b'abc' AS STRING) AS name"},
      {LanguageEnum::TRINO, "SELECT 1 AS id, U&'\\0041' AS name"},
  };
  // There is no DuckDB behind this test. It checks the text of the SQL and runs nothing.
  for (const auto& c : cases) {
    // The trace shows the embedded SQL alone, which is enough to tell the cases apart.
    SCOPED_TRACE(c.sql);
    // The source is reached through RELATED and not selected directly, because it is the inner
    // query of a lookup that is under test. LINES supplies the key LI_PROD and gives the lookup a
    // query around it to read.
    const std::string request =
        std::string("WITH " LINES
                    ", DP_ID := INPUT(BIGINT), DP := EXTERNAL_COLUMNS(id BIGINT "
                    "BIND TO DP_ID, name VARCHAR FROM SQL(") +
        c.sql +
        ")), DP_NAME := DP[name], V := RELATED(DP_NAME VIA LI_PROD) SELECT LI_ID, V FOR " FOR_LINES;
    // Only the SQLGLOT emitter is used, since reading the text again and rendering it is a matter
    // of the tree road. The outcome is kept in a variable because the SQL found in it below is a
    // pointer into its response.
    const Outcome out =
        compile_request(request.c_str(), c.language, SqlEmitter::SQLGLOT, "default");
    // An assertion leaves the whole test, so a refused case stops the ones after it; going on
    // would mean reading the SQL of a response that holds an error.
    ASSERT_FALSE(out.error) << out.message;
    // The helper gives a pointer, NULL where the response holds no such query, and the string
    // belongs to out.
    const pycompat::Value* sql = testing_support::default_query_sql(out.response);
    // This must come before the pointer is used; a failed check ends the test instead of reading
    // through NULL.
    ASSERT_NE(sql, nullptr);
    // The search is for the SQL exactly as it was written. A rendering with the same value but
    // other quotes would fail too, which is intended: the text has to be passed on, not rebuilt.
    EXPECT_NE(sql->as_str().find(c.sql), std::string::npos) << sql->as_str();
    // The CTEs the lookup's text reads carry their renamed names.
    EXPECT_EQ(sql->as_str().find("FROM CTE_STANDARD_2\n"), std::string::npos) << sql->as_str();
  }
}

// A RELATED ... ON of two outer keys binds each key from the layer below; the tree road renames
// the CTE the query of every such binding reads, where it took the binding of the second key
// for the request's own SQL and left it reading a CTE that does not exist.
TEST(CombinedConstructsInOtherDialects, ReadTheRenamedLayerForEveryOuterKeyOfAnAggregateLookup) {
  // The condition reads two outer keys, O and P, and both come from a CROSS, so the aggregate has
  // two bindings to the layer below. By the condition the four pairs sum to 4 for (10, 0), 3 for
  // (10, 2) and 4 for (11, 0) and (11, 2), but the test compiles only and looks at names. The \n
  // in the literal are real line breaks, which separate the header and the three rows of the CSV.
  const char* const request =
      "WITH ORD := ENTITY(), LIN := ENTITY(), O := INPUT(BIGINT#ORD), P := INPUT(BIGINT), "
      "L := INPUT(BIGINT#LIN), LINES := INLINE_COLUMNS(id BIGINT BIND TO L, o BIGINT, q BIGINT "
      "FROM CSV(id,o,q\n1,10,3\n2,10,1\n3,11,4)), L_O := LINES[o], L_Q := LINES[q], "
      "M := L_O = O AND L_Q > P, T := RELATED(SUM(L_Q) ON M) SELECT O, P, T FOR CROSS "
      "O := BIND_VALUES(ARRAY(10, 11)), P := BIND_VALUES(ARRAY(0, 2)), NESTED L := "
      "BIND_VALUES(ARRAY(1, 2, 3))";
  // Both keys have to be handled in all three dialects, so the same request is compiled for each
  // with nothing else changed.
  for (const LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    // The tree road renames the CTEs, so it is the road on which a name can be left behind.
    const Outcome out = compile_request(request, language, SqlEmitter::SQLGLOT, "default");
    // The first dialect that refuses the request ends the test, with the compiler's message in the
    // output.
    ASSERT_FALSE(out.error) << out.message;
    // The pointer refers into out, so the text has to be taken before the next pass of the loop
    // replaces it.
    const pycompat::Value* sql = testing_support::default_query_sql(out.response);
    // Checked first because the next line reads through the pointer.
    ASSERT_NE(sql, nullptr);
    // The text is lowered so that one search covers each way an emitter may write the keyword and
    // the name. The failure message prints the text as it was, before lowering.
    const std::string text = pycompat::lower(sql->as_str());
    // The line break is part of the search: it ends the name, so that from cte_standard_2 and the
    // like do not match. What must not occur is a read of the bare name, which no longer exists
    // once the CTEs are renamed.
    EXPECT_EQ(text.find("from cte_standard\n"), std::string::npos) << sql->as_str();
  }
}

// The request's SQL of a BIND_COLUMNS reaches BigQuery as written on both roads: the tree road
// read it back and rendered it again, writing a triple-quoted string as a quoted one holding
// the quotes (another value) and a bytes literal as a text.
TEST(CombinedConstructsInOtherDialects, KeepTheRequestsSqlOfABindingAsWritten) {
  // The cases keep the binding and its SQL apart, so that the SQL alone can be looked for in the
  // output.
  const struct {
    LanguageEnum language;
    // The two characters %s mark where the SQL goes. They are replaced by hand below and not by a
    // printf, so a percent sign elsewhere in the text needs no doubling, but the mark has to
    // occur.
    const char* binding;
    // The column is named a in the SQL as in the list of BIND_COLUMNS, and the whole SELECT has to
    // come out unchanged.
    const char* sql;
  } cases[] = {
      {LanguageEnum::BIGQUERY, "BIND_COLUMNS(a FROM SQL(%s))", "SELECT \"\"\"tri'ple\"\"\" AS a"},
      {LanguageEnum::BIGQUERY, "BIND_COLUMNS(a FROM SQL(%s))",
       "SELECT CAST(b'abc' AS STRING) AS a"},
  };
  // Each case is compiled on both emitters, so two cases make four compilations.
  for (const auto& c : cases) {
    // The copy is needed because replace works in place and the case's text is a constant.
    std::string binding = c.binding;
    // The 2 is the length of the mark. For the second case the result reads BIND_COLUMNS(a FROM
    // SQL(SELECT CAST(b'abc' AS STRING) AS a)). If a new case left the mark out, find would return
    // npos and replace would throw std::out_of_range.
    binding.replace(binding.find("%s"), 2, c.sql);
    // B is computed from A so that the bound column is read by the query around the binding and
    // does not merely pass through.
    const std::string request =
        "WITH A := INPUT(VARCHAR), B := A || 'x' SELECT A, B FOR A := " + binding;
    // The same exact text is expected of both roads, unlike the test of BIND_SQL strings below,
    // which has one expectation for each.
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      // The emitter is added to the request in the trace, as the request alone would be the same
      // for two passes.
      SCOPED_TRACE(request + " " + std::string(shared::enum_value(emitter)));
      // The last argument is the reference, here "api" instead of the default. The tests with
      // BIND_SQL use the same value because that binding is allowed only then.
      const Outcome out = compile_request(request.c_str(), c.language, emitter, "default", "api");
      // A failure here ends the test for the remaining emitters and cases too.
      ASSERT_FALSE(out.error) << out.message;
      // The string is owned by out, which lives until the end of this pass.
      const pycompat::Value* sql = testing_support::default_query_sql(out.response);
      // Guards the next line, which reads through the pointer.
      ASSERT_NE(sql, nullptr);
      // The comparison is by text and includes letter case, so a keyword or alias written in
      // capitals would fail as much as a changed quote.
      EXPECT_NE(sql->as_str().find(c.sql), std::string::npos) << sql->as_str();
    }
  }
}

// The request's SQL of a binding for Trino is read as DuckDB's and written again for Trino on
// the tree road, where a Unicode string U&'...' was read as a column U and a text joined by a
// bitwise AND. It is the text it stands for: the Trino text gives its value in DuckDB, for
// BIND_COLUMNS and for BIND_SQL (which a reference other than the default allows). The
// template road passes the SQL on as written (DuckDB does not read U&'...').
TEST_F(CombinedConstructs, ReadAUnicodeStringOfTheRequestsSqlForTrinoAsItsText) {
  // Both cases hold the same expression, a text with the default escape character joined to one
  // that names its own with UESCAPE. They differ in the road the SQL takes into the request and in
  // the letter case of the alias, a for the column list and A for the feature.
  const struct {
    // The doubled backslash is C++ spelling: the request holds U&'\0041'. The exclamation mark in
    // the second text takes the place of the backslash because of its UESCAPE clause.
    const char* binding;
    // The reference under which the request is compiled, which decides whether BIND_SQL is
    // accepted. It is part of the case so that BIND_COLUMNS is checked under the default one.
    const char* reference;
  } cases[] = {
      {"BIND_COLUMNS(a FROM SQL(SELECT U&'\\0041' || U&'d!0061t' UESCAPE '!' AS a))", "default"},
      {"BIND_SQL(SELECT U&'\\0041' || U&'d!0061t' UESCAPE '!' AS A)", "api"},
  };
  // Code 0041 is A, and d!0061t stands for d, a, t, so the joined text is Adat and B adds an x.
  // The values are written out instead of being computed from the same literal, because DuckDB
  // does not read U&.
  const std::vector<std::vector<Value>> expected = duck_->query("SELECT 'Adat', 'Adatx'").rows;
  // The two cases share the expected row, since they bind the same text in different ways.
  for (const auto& c : cases) {
    // The binding is joined as it stands, so the case has to bring its closing brackets.
    const std::string request =
        std::string("WITH A := INPUT(VARCHAR), B := A || 'x' SELECT A, B FOR A := ") + c.binding;
    // The trace shows the request after C++ has read the escapes, that is with single backslashes.
    SCOPED_TRACE(request);
    // Only the tree road's text can be run: it has turned the Unicode literal into a plain string,
    // which DuckDB reads. The row must then have the value in both columns, so a text read as a
    // column and an AND would fail either as an error or as another value.
    expect_rows(*duck_,
                compile_request(request.c_str(), LanguageEnum::TRINO, SqlEmitter::SQLGLOT,
                                "default", c.reference),
                expected);
  }
}

// The request's SQL of a BIND_SQL or BIND_SQL_OR (which a reference other than the default
// allows) and of a BIND_COLUMNS keeps the value of every BigQuery string on both roads: the
// request's text was upper-cased outside the literals it knew before the dialect was known,
// and a double-quoted string ("TRI'PLE"), the rest of a string past a backslash-escaped quote
// ('tri\'PLE'), a triple-quoted string holding its other quote ("""A"B""", '''it'S''') or a
// quote after a "#" comment's apostrophe were no literals there. The template road passes the
// SQL on as written, the tree road writes the same value in its own quotes.
TEST(CombinedConstructsInOtherDialects, KeepTheStringsOfTheRequestsSqlOnBigQuery) {
  // Each case gives one binding and two expectations, because the roads differ by design: one
  // keeps the spelling, the other keeps the value. Between them the cases end a string at each
  // kind of quote BigQuery knows and put the other quote, an escape or a comment inside. The
  // apostrophes in the comments after 'Ab' are there because they must not open a string.
  const struct {
    // Backslashes and double quotes are doubled or escaped for C++; the binding for 'tri\\'ple'
    // holds one backslash. Line breaks matter in the case with comments, since the last one is
    // what ends the # comment before the closing bracket.
    const char* binding;
    // Not the input in all cases: the raw string comes out with a capital R in front, while its
    // content keeps its letter case. For BIND_SQL_OR only the SELECT inside QUERY( ) is expected.
    const char* jinja;  // the SQL as the template road passes it on
    const char* tree;   // the string as the tree road writes it
  } cases[] = {
      {"BIND_SQL(SELECT \"tri'ple\" AS A)", "SELECT \"tri'ple\" AS A", "'tri\\'ple' AS A"},
      {"BIND_SQL(SELECT 'tri\\'ple' AS A)", "SELECT 'tri\\'ple' AS A", "'tri\\'ple' AS A"},
      {"BIND_SQL(SELECT \"\"\"tri'ple\"\"\" AS A)", "SELECT \"\"\"tri'ple\"\"\" AS A",
       "'tri\\'ple' AS A"},
      {"BIND_SQL(SELECT \"\"\"a\"b\"\"\" AS A)", "SELECT \"\"\"a\"b\"\"\" AS A", "'a\"b' AS A"},
      {"BIND_SQL(SELECT '''it's''' AS A)", "SELECT '''it's''' AS A", "'it\\'s' AS A"},
      {"BIND_SQL(SELECT 'Ab' AS A -- it's\n# it's\n)", "SELECT 'Ab' AS A -- it's\n# it's\n",
       "'Ab' AS A"},
      // The tree road reads BigQuery's escapes as the characters of their codes (it read
      // '\x41' as 'x41') and a raw string's backslashes as themselves (it refused the query).
      {"BIND_SQL(SELECT '\\x41\\101\\u00e9' AS A)", "SELECT '\\x41\\101\\u00e9' AS A",
       "'AA\u00e9' AS A"},
      {"BIND_SQL(SELECT r'a\\'b' AS A)", "SELECT R'a\\'b' AS A", "'a\\\\\\'b' AS A"},
      {"BIND_SQL_OR(QUERY(SELECT \"x'y\" AS A))", "SELECT \"x'y\" AS A", "'x\\'y' AS A"},
      {"BIND_COLUMNS(a FROM SQL(SELECT 'tri\\'ple' AS a))", "SELECT 'tri\\'ple' AS a",
       "SELECT 'tri\\'ple' AS a"},
  };
  // Two expectations per case make two compilations per case.
  for (const auto& c : cases) {
    // The binding stands at the end of the request, so nothing follows it that a string running on
    // could swallow; the test after this one covers text behind the binding.
    const std::string request =
        std::string("WITH A := INPUT(VARCHAR), B := A || 'x' SELECT A, B FOR A := ") + c.binding;
    // The order of the emitters has no influence on the result; each pass compiles anew.
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      // The trace needs the emitter, because it selects which of the two expected texts was
      // compared.
      SCOPED_TRACE(request + " " + std::string(shared::enum_value(emitter)));
      // The reference "api" is needed because most bindings here are BIND_SQL or BIND_SQL_OR.
      const Outcome out =
          compile_request(request.c_str(), LanguageEnum::BIGQUERY, emitter, "default", "api");
      // A refusal counts as a failure here, even for the raw string and the escapes.
      ASSERT_FALSE(out.error) << out.message;
      // The text is read for the comparison and then recorded, both while out is alive.
      const pycompat::Value* sql = testing_support::default_query_sql(out.response);
      // Ends the test before the pointer is read if the response holds no query.
      ASSERT_NE(sql, nullptr);
      // The view points at a string literal of the case, so it stays valid; nothing is copied.
      const std::string_view expected = emitter == SqlEmitter::JINJA ? c.jinja : c.tree;
      // The expected text is a part of the output and not the whole of it, so the surrounding CTEs
      // may change without touching this test. A failure here does not stop the pass.
      EXPECT_NE(sql->as_str().find(expected), std::string::npos) << sql->as_str();
      // The emitter is put in square brackets behind the request so that the texts of the two
      // roads are recorded under different labels. Recording comes after an EXPECT and not an
      // ASSERT, so a text that failed the comparison above is recorded as well.
      testing_support::record_dialect_text(
          LanguageEnum::BIGQUERY, request + " [" + std::string(shared::enum_value(emitter)) + "]",
          sql->as_str());
    }
  }
}

// A body of the request's SQL ends where the query's grammar ends it: a backslash at the end
// of a string of that SQL or in the FOR KEYSET string of a BIND_SQL_OR ran BigQuery's (or
// DuckDB's E'...') string past the body, and the filter after it was written 'Q'.
TEST(CombinedConstructsInOtherDialects, KeepTheTextAfterTheRequestsSqlAsWritten) {
  // In each case the last character before a closing quote is a backslash, which the dialect
  // itself would read as escaping that quote, so by the dialect's rules the string goes on past
  // the bracket. By the rules of the request's language the body ends there. The first case has
  // the backslash in the FOR KEYSET string and also a lower-case 'q' in the query body, which has
  // to survive too.
  const struct {
    // The string reads differently by dialect: BigQuery takes the backslash as an escape in an
    // ordinary string, whereas DuckDB and DataFusion are given the E'...' form for that.
    LanguageEnum dialect;
    // In the request the strings hold a single backslash, as in 'C:\', since C++ takes the doubled
    // one as an escape.
    const char* binding;
  } cases[] = {
      {LanguageEnum::BIGQUERY, "BIND_SQL_OR(QUERY(SELECT 'a' AS A, 'q' AS B0), FOR KEYSET 'C:\\')"},
      {LanguageEnum::BIGQUERY, "BIND_SQL(SELECT 'C:\\' AS A)"},
      {LanguageEnum::DUCKDB, "BIND_SQL(SELECT E'C:\\' AS A)"},
      {LanguageEnum::DATAFUSION, "BIND_SQL(SELECT E'C:\\' AS A)"},
  };
  // Each case is tried on both roads, which may end differently: one may return SQL while the
  // other refuses.
  for (const auto& c : cases) {
    // The filter is put behind the binding because that is the text at risk. Its 'q' is lower case
    // so that a pass which takes the inside of the literal for code and writes it in capitals
    // leaves a visible 'Q'.
    const std::string request = std::string(
                                    "WITH A := INPUT(VARCHAR), B := A || 'x' SELECT A, B "
                                    "FOR A := ") +
                                c.binding + " WHERE B <> 'q'";
    // The two roads are not compared with each other, only each with the rule about the filter.
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      // The trace tells the emitter, which matters here as a refusal is allowed.
      SCOPED_TRACE(request + " " + std::string(shared::enum_value(emitter)));
      // The outcome may be SQL or an error, so it is examined below and not asserted to succeed.
      const Outcome out = compile_request(request.c_str(), c.dialect, emitter, "default", "api");
      // A refusal is accepted only with this code at the very start of the message; rfind with
      // position 0 looks there and nowhere else. Any other error, for instance one from misreading
      // the text behind the body, fails.
      if (out.error) {
        // The tree road reads the SQL and refuses the string its dialect leaves unclosed.
        EXPECT_EQ(out.message.rfind("BIND-SQL-SYNTAX-ERROR", 0), 0u) << out.message;
        // There is no SQL to look at after a refusal, and the other emitter and the other cases
        // still have to run, so the loop goes on instead of leaving the test.
        continue;
      }
      // Reached only when the compilation succeeded.
      const pycompat::Value* sql = testing_support::default_query_sql(out.response);
      // The next line reads the string, so a missing query has to end the test here.
      ASSERT_NE(sql, nullptr);
      // The check is for the absence of 'Q' anywhere, which covers the filter and, in the first
      // case, the 'q' inside the query body. It does not ask how the filter is written otherwise.
      EXPECT_EQ(sql->as_str().find("'Q'"), std::string::npos) << sql->as_str();
    }
  }
}

// On DuckDB a double-quoted text of the request's SQL is a name, which matches the feature
// it binds whatever its letter case, a backslash escapes nothing in a string, and an escape
// string E'...' takes backslash escapes: the rows are those of the hand-written query. The
// request's text was upper-cased past E'it\'s' as if the string ended at its escaped quote
// (E'it\'S', 'Q'), in BIND_SQL and in the SQL of a BIND_COLUMNS alike.
TEST_F(CombinedConstructs, ReadTheRequestsSqlByDuckDbsRulesOnDuckDb) {
  // Each case isolates one rule of DuckDB's strings and names. In the first the inner query gives
  // the column the quoted name "a", which has to match the feature A, and the string 'C:\' ends at
  // its quote because the backslash is an ordinary character. The other two need the opposite
  // reading, since E'it\'s' goes on past the escaped quote. The further column b is not bound; it
  // puts another text behind the critical one.
  const struct {
    // With C++ escapes removed, the first binding holds 'C:\' with one backslash, and the others
    // E'it\'s'.
    const char* binding;
    // A full SELECT giving the one expected row, A and then A with x added. It uses only doubled
    // quotes, 'it''s', so that the expected value does not depend on the escape form under test.
    const char* expected;
  } cases[] = {
      {"BIND_SQL(SELECT \"a\" FROM (SELECT 'C:\\' AS \"a\", 'it''s' AS b))",
       "SELECT 'C:\\', 'C:\\x'"},
      {"BIND_SQL(SELECT E'it\\'s' AS A)", "SELECT 'it''s', 'it''sx'"},
      {"BIND_COLUMNS(a FROM SQL(SELECT E'it\\'s' AS a, 'q' AS b))", "SELECT 'it''s', 'it''sx'"},
  };
  // The expected row is read once per case and compared with the results of both emitters.
  for (const auto& c : cases) {
    // The request ends with the binding, as in the tests above, and B shows that the value
    // continues unharmed into an expression.
    const std::string request =
        std::string("WITH A := INPUT(VARCHAR), B := A || 'x' SELECT A, B FOR A := ") + c.binding;
    // Evaluating the expectation in DuckDB gives values of the same kind as the request's result,
    // so no text has to be escaped again for the comparison.
    const std::vector<std::vector<Value>> expected = duck_->query(c.expected).rows;
    // Both roads have to reach the same values, though one may keep the SQL's spelling and the
    // other rewrite it.
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      // Names the case and the emitter for a failure in the row comparison.
      SCOPED_TRACE(request + " " + std::string(shared::enum_value(emitter)));
      // Compiled for DuckDB and run there, so this checks values, where the BigQuery tests above
      // can only look at the text. The reference "api" is required by the BIND_SQL cases.
      expect_rows(*duck_,
                  compile_request(request.c_str(), LanguageEnum::DUCKDB, emitter, "default", "api"),
                  expected);
    }
  }
}

// This is a plain test and not a parameterised one, so it has no fixture and hence no duck_ of its
// own, and the whole table of scenarios goes through one body.
TEST(CombinedConstructsInEveryDialect, CompileOrAreRefusedWithACode) {
  // The tables' SQL is passed along because no fixture has opened them for this test, and library
  // is passed as a function so that the stored features are available to the scenarios that need
  // them. A new entry in kScenarios is covered here without further work, also when its Trino text
  // cannot run in DuckDB.
  expect_scenarios_in_every_dialect(kScenarios, library, kTables);
}

// Without this instantiation the TEST_P bodies would have no parameters to run with. ValuesIn
// copies the entries of kScenarios, which is cheap as they hold pointers to literals. Combined is
// the prefix of the suite's name and so part of any filter that picks one scenario.
INSTANTIATE_TEST_SUITE_P(Combined, CombinedConstructs, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // googletest allows only letters, digits and underscores in a parameter
                           // name, while the scenario names have spaces, commas and apostrophes,
                           // so they go through test_name. The results must be unique as well: two
                           // scenarios whose names differ in punctuation alone could end up with
                           // the same test name.
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace lumora::e2e
