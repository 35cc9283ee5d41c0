// Analytic scenarios over a small star-shaped data set (regions, nations, customers,
// suppliers, products, orders, order lines and a referral edge table) held as tables of
// the embedded DuckDB. Each request combines several constructs; it is compiled on both
// emitters and at every optimisation level, its SQL runs against the tables, and its rows
// are compared with those of a hand-written SQL query over the same tables. The compile
// time and the run time of each (beside the hand-written query's) are printed as a table
// at the end of the suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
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

// The data set. Order 8 names a customer that does not exist, line 4 a product that does
// not exist; customer 6 and product 1005 have no orders; the referrals hold a cycle
// (1 -> 2 -> 4 -> 1) beside a chain (1 -> 3 -> 5); the employees' managers are employees of
// the same table (employee 9's manager does not exist).
constexpr const char* kTables = R"sql(
CREATE TABLE regions (id BIGINT, name VARCHAR);
INSERT INTO regions VALUES (1, 'EUROPE'), (2, 'AMERICA'), (3, 'ASIA');
CREATE TABLE nations (id BIGINT, name VARCHAR, region BIGINT);
INSERT INTO nations VALUES (10, 'GERMANY', 1), (11, 'FRANCE', 1), (12, 'USA', 2),
  (13, 'JAPAN', 3), (14, 'BRAZIL', 2);
CREATE TABLE customers (id BIGINT, name VARCHAR, nation BIGINT, segment VARCHAR);
INSERT INTO customers VALUES (1, 'ann', 10, 'retail'), (2, 'bob', 11, 'retail'),
  (3, 'cid', 12, 'corp'), (4, 'dan', 13, 'corp'), (5, 'eve', 10, 'retail'),
  (6, 'fay', 14, 'corp');
CREATE TABLE suppliers (id BIGINT, name VARCHAR, nation BIGINT);
INSERT INTO suppliers VALUES (100, 'acme', 10), (101, 'bolt', 12), (102, 'core', 13);
CREATE TABLE products (id BIGINT, name VARCHAR, supplier BIGINT, category VARCHAR,
  price BIGINT);
INSERT INTO products VALUES (1000, 'nut', 100, 'hw', 3), (1001, 'screw', 100, 'hw', 5),
  (1002, 'gear', 101, 'mech', 40), (1003, 'belt', 101, 'mech', 25),
  (1004, 'chip', 102, 'elec', 90), (1005, 'wire', 102, 'elec', 12);
CREATE TABLE orders (id BIGINT, customer BIGINT, odate DATE, status VARCHAR);
INSERT INTO orders VALUES (1, 1, DATE '2024-01-05', 'F'), (2, 1, DATE '2024-02-10', 'O'),
  (3, 2, DATE '2024-01-20', 'F'), (4, 3, DATE '2024-03-01', 'F'),
  (5, 4, DATE '2024-03-15', 'O'), (6, 5, DATE '2024-04-02', 'F'),
  (7, 3, DATE '2024-04-20', 'O'), (8, 9, DATE '2024-05-01', 'F');
CREATE TABLE lines (id BIGINT, order_id BIGINT, product BIGINT, qty BIGINT,
  discount BIGINT);
INSERT INTO lines VALUES (1, 1, 1000, 10, 0), (2, 1, 1002, 1, 10), (3, 2, 1001, 4, 0),
  (4, 2, 1099, 1, 0), (5, 3, 1004, 2, 5), (6, 3, 1000, 5, 0), (7, 4, 1003, 3, 0),
  (8, 4, 1002, 2, 0), (9, 4, 1004, 1, 20), (10, 5, 1001, 7, 0), (11, 6, 1002, 1, 0),
  (12, 6, 1003, 2, 0), (13, 7, 1004, 3, 10), (14, 8, 1000, 1, 0);
CREATE TABLE referrals (src BIGINT, dst BIGINT);
INSERT INTO referrals VALUES (1, 2), (2, 4), (4, 1), (1, 3), (3, 5);
CREATE TABLE emps (id BIGINT, mgr BIGINT, dept VARCHAR, salary BIGINT);
INSERT INTO emps VALUES (1, NULL, 'exec', 500), (2, 1, 'eng', 300), (3, 1, 'ops', 200),
  (4, 2, 'eng', 150), (5, 2, 'eng', 150), (6, 4, 'eng', 100), (7, 3, NULL, 120),
  (8, NULL, NULL, NULL), (9, 42, 'ops', 90);
-- A shop: a category tree (8 is a second root), goods (507 has no category, 508 no price,
-- 509 is never sold), clients (two named ada, 3 without a city, 5 without a tier, 6 without
-- purchases), purchases (14 without a channel, 18 of an unknown client, 19 without lines),
-- their lines (good 503 twice in purchase 11, 599 unknown, 109 without a quantity, 113
-- without a price) and the clients' events (2 and 3 at the same moment, 5 of no kind, 9 of an
-- unknown client).
CREATE TABLE cats (id BIGINT, parent BIGINT, name VARCHAR);
INSERT INTO cats VALUES (1, NULL, 'all'), (2, 1, 'tools'), (3, 1, 'garden'), (4, 2, 'power'),
  (5, 2, 'hand'), (6, 4, 'drills'), (7, 3, 'seeds'), (8, NULL, 'misc');
CREATE TABLE goods (id BIGINT, name VARCHAR, cat BIGINT, price BIGINT);
INSERT INTO goods VALUES (501, 'drill', 6, 120), (502, 'saw', 5, 30), (503, 'hammer', 5, 15),
  (504, 'tulip', 7, 2), (505, 'hose', 3, 25), (506, 'sander', 4, 80), (507, 'gift card', NULL, 50),
  (508, 'rake', 3, NULL), (509, 'glove', 5, 8);
CREATE TABLE clients (id BIGINT, name VARCHAR, city VARCHAR, tier VARCHAR);
INSERT INTO clients VALUES (1, 'ada', 'oslo', 'gold'), (2, 'ben', 'rome', 'basic'),
  (3, 'cy', NULL, 'gold'), (4, 'ada', 'rome', 'basic'), (5, 'dee', 'oslo', NULL),
  (6, 'eli', 'lima', 'basic');
CREATE TABLE purchases (id BIGINT, client BIGINT, placed TIMESTAMP, channel VARCHAR);
INSERT INTO purchases VALUES (11, 1, TIMESTAMP '2024-01-03 09:15:00', 'web'),
  (12, 1, TIMESTAMP '2024-01-28 18:40:00', 'shop'), (13, 2, TIMESTAMP '2024-02-02 12:00:00', 'web'),
  (14, 3, TIMESTAMP '2024-02-14 08:05:00', NULL), (15, 3, TIMESTAMP '2024-03-01 23:59:00', 'web'),
  (16, 4, TIMESTAMP '2024-03-01 10:00:00', 'shop'), (17, 5, TIMESTAMP '2024-03-20 16:30:00', 'web'),
  (18, 9, TIMESTAMP '2024-04-01 11:11:00', 'web'), (19, 1, TIMESTAMP '2024-04-10 07:00:00', 'web');
CREATE TABLE plines (id BIGINT, purchase BIGINT, good BIGINT, qty BIGINT, price BIGINT);
INSERT INTO plines VALUES (101, 11, 501, 1, 110), (102, 11, 503, 2, 15), (103, 11, 503, 1, 15),
  (104, 12, 504, 20, 2), (105, 12, 505, 1, 25), (106, 13, 502, 1, 30), (107, 13, 599, 1, 9),
  (108, 14, 506, 1, 80), (109, 14, 504, NULL, 2), (110, 15, 501, 2, 120), (111, 16, 507, 1, 50),
  (112, 16, 505, 2, 20), (113, 17, 508, 1, NULL), (114, 18, 502, 3, 30);
CREATE TABLE events (id BIGINT, client BIGINT, ts TIMESTAMP, kind VARCHAR);
INSERT INTO events VALUES (1, 1, TIMESTAMP '2024-01-02 10:00:00', 'view'),
  (2, 1, TIMESTAMP '2024-01-02 10:05:00', 'cart'), (3, 1, TIMESTAMP '2024-01-02 10:05:00', 'cart'),
  (4, 2, TIMESTAMP '2024-02-01 09:00:00', 'view'), (5, 3, TIMESTAMP '2024-02-13 22:00:00', NULL),
  (6, 3, TIMESTAMP '2024-02-14 07:50:00', 'cart'), (7, 5, TIMESTAMP '2024-03-19 12:00:00', 'view'),
  (8, 5, TIMESTAMP '2024-03-20 16:00:00', 'cart'), (9, 7, TIMESTAMP '2024-03-21 00:00:00', 'view'),
  (10, 1, TIMESTAMP '2024-01-27 20:00:00', 'view');
)sql";

// The features over the tables, one block per table: an input for its key, the source
// bound to it and one feature per column.
#define REGIONS                                                                           \
  "REGION_ID := INPUT(BIGINT), REGIONS := EXTERNAL_COLUMNS(id BIGINT BIND TO REGION_ID, " \
  "name VARCHAR FROM TABLE(regions)), R_NAME := REGIONS[name]"
// N_REGION is the key of the next hop: a request that also takes REGIONS writes RELATED(R_NAME VIA
// N_REGION) and so reaches the region's name from a nation. Nation 12 has region 2, so that lookup
// gives 'AMERICA'. Like the other blocks, the text has no WITH before it and no comma after it, so
// the request that splices it supplies both. Names inside the quotes, such as NATIONS[name], are
// not expanded by the preprocessor, so the source can share its name with the macro.
#define NATIONS                                                                           \
  "NATION_ID := INPUT(BIGINT), NATIONS := EXTERNAL_COLUMNS(id BIGINT BIND TO NATION_ID, " \
  "name VARCHAR, region BIGINT FROM TABLE(nations)), N_NAME := NATIONS[name], "           \
  "N_REGION := NATIONS[region]"
// C_NATION leads on to NATIONS, and C_SEGMENT is the column most filters and groupings over
// customers read. The scenarios depend on two keys that match on one side only: customer 6 is in
// the table without an order, so a lookup of an aggregate grouped by O_CUST gives it NULL, and
// order 8 names customer 9, which this source does not hold, so C_NAME looked up from that order
// is NULL.
#define CUSTOMERS                                                                       \
  "CUST_ID := INPUT(BIGINT), CUSTOMERS := EXTERNAL_COLUMNS(id BIGINT BIND TO CUST_ID, " \
  "name VARCHAR, nation BIGINT, segment VARCHAR FROM TABLE(customers)), "               \
  "C_NAME := CUSTOMERS[name], C_NATION := CUSTOMERS[nation], C_SEGMENT := CUSTOMERS[segment]"
#define SUPPLIERS                                                                       \
  "SUPP_ID := INPUT(BIGINT), SUPPLIERS := EXTERNAL_COLUMNS(id BIGINT BIND TO SUPP_ID, " \
  "name VARCHAR, nation BIGINT FROM TABLE(suppliers)), S_NAME := SUPPLIERS[name], "     \
  "S_NATION := SUPPLIERS[nation]"
// P_SUPP continues the chain to SUPPLIERS, while P_CAT and P_PRICE are what the lines look up.
// Prices are whole numbers here and become hundredths only in the revenue formula, where they are
// multiplied by 100 less the discount. Product 1005 is sold on no line, so a total grouped by
// L_PROD has no group for it and the scenarios that want 0 wrap the lookup in COALESCE.
#define PRODUCTS                                                                          \
  "PROD_ID := INPUT(BIGINT), PRODUCTS := EXTERNAL_COLUMNS(id BIGINT BIND TO PROD_ID, "    \
  "name VARCHAR, supplier BIGINT, category VARCHAR, price BIGINT FROM TABLE(products)), " \
  "P_NAME := PRODUCTS[name], P_SUPP := PRODUCTS[supplier], P_CAT := PRODUCTS[category], " \
  "P_PRICE := PRODUCTS[price]"
// O_CUST serves both as the VIA key of lookups into CUSTOMERS and as the GROUP BY key of totals
// per customer. As a grouping key it yields five groups with a customer row (customers 1 to 5) and
// one for customer 9, which has none. Customers 1 and 3 have two orders each, which is what gives
// the windows, running sums and counts per customer more than one row to work on.
#define ORDERS                                                                         \
  "ORDER_ID := INPUT(BIGINT), ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, " \
  "customer BIGINT, odate DATE, status VARCHAR FROM TABLE(orders)), O_CUST := "        \
  "ORDERS[customer], O_DATE := ORDERS[odate], O_STATUS := ORDERS[status]"
#define LINES                                                                                \
  "LINE_ID := INPUT(BIGINT), LINES := EXTERNAL_COLUMNS(id BIGINT BIND TO LINE_ID, order_id " \
  "BIGINT, product BIGINT, qty BIGINT, discount BIGINT FROM TABLE(lines)), L_ORDER := "      \
  "LINES[order_id], L_PROD := LINES[product], L_QTY := LINES[qty], L_DISC := LINES[discount]"
// Lookups along the chains: a line's price, category and revenue (in hundredths), an
// order's and a line's customer.
#define LINE_PRODUCT "L_PRICE := RELATED(P_PRICE VIA L_PROD), L_CAT := RELATED(P_CAT VIA L_PROD)"
#define LINE_REVENUE                                                                            \
  "L_PRICE := RELATED(P_PRICE VIA L_PROD), L_CAT := RELATED(P_CAT VIA L_PROD), L_REV := L_QTY " \
  "* L_PRICE * (100 - L_DISC), L_CUST := RELATED(O_CUST VIA L_ORDER)"

// E_MGR holds a key of the same table, so RELATED(E_SAL VIA E_MGR) reads the source of the outer
// rows at another key. Employee 2 has manager 1, so its looked-up salary is 500 beside its own
// 300. Employees 1 and 8 have no manager and employee 9 names 42, which is not in the table, so
// for these three the lookup gives NULL. A second hop from employee 4 goes through 2 to 1 and
// gives the department 'exec'.
#define EMPS                                                                                  \
  "EMP_ID := INPUT(BIGINT), EMPS := EXTERNAL_COLUMNS(id BIGINT BIND TO EMP_ID, mgr BIGINT, "  \
  "dept VARCHAR, salary BIGINT FROM TABLE(emps)), E_MGR := EMPS[mgr], E_DEPT := EMPS[dept], " \
  "E_SAL := EMPS[salary]"

// The referral reach and depth of each order's customer, customer 2 read as NULL.
#define REACH_BUT_CUSTOMER_2                                                                    \
  "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, NULLIF(customer, " \
  "2), [NULLIF(customer, 2)] FROM orders UNION ALL SELECT w.root, w.level + 1, "                \
  "list_contains(w.path, r.dst), r.dst, list_append(w.path, r.dst) FROM w JOIN referrals r ON " \
  "r.src = w.k WHERE NOT w.is_cycle AND w.level < 4) SELECT root, list_sort(list(k)), "         \
  "MAX(level) FROM w GROUP BY root ORDER BY root"

// Binds one outer row for each of the nine employees, employee 8 with its NULL department and
// salary included. The fragment has no FOR of its own: the request writes FOR, CROSS or NESTED
// before it, and that word decides what the rows do.
#define FOR_EMPS "EMP_ID := BIND_COLUMNS(id FROM TABLE(emps))"
// At the top of a FOR clause this gives one result row for each of the eight orders. Written after
// NESTED, the same rows feed the aggregates that read the orders and add no result row of their
// own, so a COUNT(*) over two bound customers beside nested orders is 2. Crossed with the fourteen
// lines it gives 8 * 14 = 112 rows, even where no selected feature reads the lines.
#define FOR_ORDERS "ORDER_ID := BIND_COLUMNS(id FROM TABLE(orders))"
// Binds the fourteen lines. Each order has at least one of them, so a lookup of a total per order
// finds a group for all eight orders, while a lookup per customer finds none for customer 6.
// Requests whose result has one row per order or customer put this after NESTED, as a top-level
// binding would change the grain of the result.
#define FOR_LINES "LINE_ID := BIND_COLUMNS(id FROM TABLE(lines))"
// Binds the six customers of the table, so customer 9, known only from order 8, gets no result row
// this way. Scenarios that want customer 9, or a customer repeated once per order, bind the
// customer column of the orders instead.
#define FOR_CUSTOMERS "CUST_ID := BIND_COLUMNS(id FROM TABLE(customers))"

// The shop's features, one block per table, as above.
#define SHOP_CLIENTS                                                                            \
  "CL_ID := INPUT(BIGINT), CLIENTS := EXTERNAL_COLUMNS(id BIGINT BIND TO CL_ID, name VARCHAR, " \
  "city VARCHAR, tier VARCHAR FROM TABLE(clients)), CL_NAME := CLIENTS[name], CL_CITY := "      \
  "CLIENTS[city], CL_TIER := CLIENTS[tier]"
// PU_CL is the way to the client and PU_AT the time stamp that windows, month groupings and time
// differences read. Purchase 18 belongs to client 9, who is not in the clients table, so its
// looked-up tier and city are NULL, and purchase 14 has a NULL channel, which is why requests that
// filter on the channel use IS DISTINCT FROM where they mean to keep it. Purchase 19 has no lines,
// so a total per purchase has no group for it.
#define SHOP_PURCHASES                                                                             \
  "PU_ID := INPUT(BIGINT), PURCHASES := EXTERNAL_COLUMNS(id BIGINT BIND TO PU_ID, client BIGINT, " \
  "placed TIMESTAMP, channel VARCHAR FROM TABLE(purchases)), PU_CL := PURCHASES[client], PU_AT "   \
  ":= PURCHASES[placed], PU_CHAN := PURCHASES[channel]"
#define SHOP_LINES                                                                                 \
  "PL_ID := INPUT(BIGINT), PLINES := EXTERNAL_COLUMNS(id BIGINT BIND TO PL_ID, purchase BIGINT, "  \
  "good BIGINT, qty BIGINT, price BIGINT FROM TABLE(plines)), PL_PU := PLINES[purchase], PL_GOOD " \
  ":= PLINES[good], PL_QTY := PLINES[qty], PL_PRICE := PLINES[price], PL_AMT := PL_QTY * PL_PRICE"
#define SHOP_GOODS                                                                                \
  "GD_ID := INPUT(BIGINT), GOODS := EXTERNAL_COLUMNS(id BIGINT BIND TO GD_ID, name VARCHAR, cat " \
  "BIGINT, price BIGINT FROM TABLE(goods)), GD_NAME := GOODS[name], GD_CAT := GOODS[cat], "       \
  "GD_PRICE := GOODS[price]"
// CT_PARENT reaches one level up by a plain lookup. Walks of any depth do not go through it but
// through CE_CHILD and CE_PARENT, separate inputs bound to the same table as an edge list. Keeping
// the two apart lets one request bind the categories as outer rows and the edges under NESTED at
// the same time.
#define SHOP_CATS                                                                                  \
  "CT_ID := INPUT(BIGINT), CATS := EXTERNAL_COLUMNS(id BIGINT BIND TO CT_ID, parent BIGINT, name " \
  "VARCHAR FROM TABLE(cats)), CT_PARENT := CATS[parent], CT_NAME := CATS[name]"
// Events 2 and 3 of client 1 carry the same time stamp, so a window ordered by EV_AT alone would
// leave their order open; the session scenario therefore orders by EV_AT and then EV_ID. With a
// limit of 30 minutes, client 1's events 1, 2 and 3 (gaps NULL, 5 and 0) fall in session 1 and
// event 10, weeks later, starts session 2. Event 5 has no kind and is not counted by
// COUNT(DISTINCT EV_KIND).
#define SHOP_EVENTS                                                                                \
  "EV_ID := INPUT(BIGINT), EVENTS := EXTERNAL_COLUMNS(id BIGINT BIND TO EV_ID, client BIGINT, ts " \
  "TIMESTAMP, kind VARCHAR FROM TABLE(events)), EV_CL := EVENTS[client], EV_AT := EVENTS[ts], "    \
  "EV_KIND := EVENTS[kind]"
// Carries the purchase's client down to each line, so that totals per client can group lines by
// PL_CL. It needs SHOP_LINES and SHOP_PURCHASES in the same request, or the stored features in
// their place. The revenues it leads to are 220, 39, 320 and 90 for clients 1 to 4, NULL for
// client 5 (whose one line has no price) and no group at all for client 6. Client 9 has a group of
// 90 that no bound client reads.
#define SHOP_LINE_CLIENT "PL_CL := RELATED(PU_CL VIA PL_PU)"
// Binds the six clients. Clients 1 and 4 are both named ada, so an ordering by name leaves ties
// and needs a second key.
#define FOR_CLIENTS "CL_ID := BIND_COLUMNS(id FROM TABLE(clients))"
// Binds the nine purchases, 11 to 19. Purchase 19 stays in the result with NULL, 0 or an empty
// array for its lines, depending on how the request reads them, so the hand-written queries start
// from purchases and join the lines to them on the left.
#define FOR_PURCHASES "PU_ID := BIND_COLUMNS(id FROM TABLE(purchases))"
// Binds the fourteen purchase lines. Good 503 is on two lines of purchase 11, so a count of lines
// there is 3 while a count of distinct goods is 2.
#define FOR_SHOP_LINES "PL_ID := BIND_COLUMNS(id FROM TABLE(plines))"
#define FOR_GOODS "GD_ID := BIND_COLUMNS(id FROM TABLE(goods))"
// Binds the eight categories as outer rows, both roots (1 and 8) included. It is used beside
// FOR_CAT_EDGES, which reads the same table again as edges under NESTED.
#define FOR_CATS "CT_ID := BIND_COLUMNS(id FROM TABLE(cats))"
// Binds the ten events. Event 9 belongs to client 7, who is not in the clients table, so it forms
// a group per client that no bound client looks up, yet it shows in results whose rows are the
// events themselves.
#define FOR_EVENTS "EV_ID := BIND_COLUMNS(id FROM TABLE(events))"
// The category tree's edges, from a category to its parent.
#define FOR_CAT_EDGES "(CE_CHILD, CE_PARENT) := BIND_COLUMNS(id, parent FROM TABLE(cats))"
// The shop's lines with their amount and their purchase's columns, in the hand-written queries.
#define SQL_SHOP_LINES                                                                         \
  "SELECT l.*, l.qty * l.price AS amt, p.client, p.placed, p.channel FROM plines l LEFT JOIN " \
  "purchases p ON p.id = l.purchase"

// A line's revenue in hundredths, in the hand-written queries.
#define SQL_LINE_REVENUE                                                                       \
  "SELECT l.*, p.price, p.category, p.supplier, l.qty * p.price * (100 - l.discount) AS rev, " \
  "o.customer FROM lines l LEFT JOIN products p ON p.id = l.product LEFT JOIN orders o ON "    \
  "o.id = l.order_id"

// Each order's count of its customer's orders and of those with its status, in the
// hand-written queries.
#define SQL_ORDER_COUNTS                                                                 \
  "SELECT id, COUNT(*) OVER (PARTITION BY customer) AS ct, COUNT(*) OVER (PARTITION BY " \
  "customer, status) AS ns FROM orders"

// The quantity of each product in each order, in the hand-written queries.
#define SQL_PRODUCT_QUANTITY \
  "SELECT order_id, product, SUM(qty) AS q FROM lines GROUP BY order_id, product"

// An array per bound value K with K * 10 carried into every element, and in the hand-written
// queries its groups by g, for each k of VALUES (5), (6).
#define CARRIED_GROUPS                                                                          \
  "K := INPUT(BIGINT), M := K * 10, CR := CARRY(M AS m INTO ZIP(ARRAY[1, 1, 2] AS g, ARRAY[1, " \
  "K, 2] AS a))"
// Ends a request that selects K and T, hence the leading blank. Two values are bound so that a
// carried field differs between the arrays: M is 50 for K = 5 and 60 for K = 6. With a single
// bound value, a carried field mixed up between the outer rows would still give the right result.
#define FOR_CARRIED_GROUPS " FOR K := BIND_VALUES(ARRAY(5, 6)) ORDER BY K"
// A correlated subquery: its k comes from the query around it, which must therefore name a column
// k. The outer brackets let it stand directly after FROM. For k = 5 the elements are (1, 1), (1,
// 5) and (2, 2), so group 1 has s = 6, n = 2 and x = 5, and group 2 has s = 2, n = 1 and x = 2.
// For k = 6 group 1 has s = 7 and x = 6.
#define SQL_CARRIED_GROUPS                                                                   \
  "(SELECT g, SUM(a) AS s, COUNT(*) AS n, MAX(a) AS x FROM (SELECT UNNEST([1, 1, 2]) AS g, " \
  "UNNEST([1, k, 2]) AS a) GROUP BY g)"
// Supplies the column k that SQL_CARRIED_GROUPS reads, with the same two values and the same order
// as FOR_CARRIED_GROUPS. The two must be changed together, as the rows are compared by position.
#define SQL_FOR_CARRIED_GROUPS " FROM (VALUES (5), (6)) v(k) ORDER BY k"

// One row of the scenario table, made wholly of pointers to string literals, so copying it is
// cheap and nothing in it needs freeing. The rows are initialised by position, which fixes the
// order of the fields: a new field belongs at the end and with a default, or each row of the table
// has to change. The last two have defaults, so a plain scenario gives four texts.
struct Scenario {
  // The name does three jobs: it becomes the name of the parameterised test, it labels the
  // scenario in the dialect sweep, and it is the key of the timing table. Two scenarios with one
  // name would overwrite each other's times, and gtest does not accept a repeated parameter name
  // in one suite.
  const char* name;
  const char* combines;  // the constructs the request combines
  // The same text is compiled for DuckDB at each level and, by the sweep at the end, for the other
  // dialects. Most requests end in ORDER BY because rows are compared in sequence; one without it
  // relies on its rows being alike or on the order the database gives them.
  const char* request;
  // Run directly by DuckDB over the same tables, without passing through the compiler, which is
  // what makes it an independent answer. It must give at least one row, and its columns must stand
  // in the request's order. Column names are not compared, so an alias here is free, while the
  // field names of a struct belong to the value.
  const char* expected_sql;       // the hand-written query giving the same rows
  // A text here makes the row test skip the scenario and the sweep pass over it, and the text is
  // printed as the reason. A scenario that sets the next field writes nullptr in this place, since
  // the initialisers go by position.
  const char* pending = nullptr;  // what the request waits for, when it cannot pass yet
  // When true, the test opens the store of stored_features() around the compiles. Requests with
  // USE lu.shop or USE lu.mac, and those that call lu.mac.TWICE by its full name, need it. When
  // false, no store is opened by the test and the registry file is not even created on the
  // scenario's account.
  bool stored = false;            // reads the features of kStoredFeatures from the registry
};

// The features the namespaces of the registry hold for the scenarios marked `stored`: the
// shop's purchases and lines, and the revenue of each client; three macros of lu.mac.
constexpr const char* kStoredFeatures =
    "CREATE FEATURES IN lu.shop AS SELECT " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_LINE_CLIENT
    ", REV := SUM(PL_AMT) GROUP BY PL_CL";
// The plain features that the macros below wrap: doubling, and adding 100. They are stored first
// because TWICE, BUMP and DECIMAL name MX, MX_DBL and MX_BUMP, which must exist when those
// requests are compiled. With them TWICE(BUMP(3)) is (3 + 100) * 2 = 206, and the factors differ
// from the tripling of the requests' own macros, so a result shows which macro answered. MX_DBL is
// a feature and not a macro, which one of the refusal cases relies on.
constexpr const char* kStoredMacroBodies =
    "CREATE FEATURES IN lu.mac AS SELECT MX := INPUT(BIGINT), MX_DBL := MX * 2, MX_BUMP := MX + "
    "100";
// Gives lu.mac a macro of one argument that doubles it. Several scenarios define a TWICE of their
// own that multiplies by 3 or 5, and lu.mac.sub holds another that triples, so for an order id of
// 4 the result 8 can come from this one alone.
constexpr const char* kStoredTwice =
    "CREATE FEATURES IN lu.mac AS SELECT TWICE := MACRO(MX_DBL USING MX)";
// The second macro of the namespace, adding 100. An addition beside a doubling makes the order of
// nested calls visible: TWICE(BUMP(1)) is 202, BUMP(TWICE(1)) would be 102.
constexpr const char* kStoredBump =
    "CREATE FEATURES IN lu.mac AS SELECT BUMP := MACRO(MX_BUMP USING MX)";
// A macro named as a type.
constexpr const char* kStoredDecimal =
    "CREATE FEATURES IN lu.mac AS SELECT \"DECIMAL\" := MACRO(MX_BUMP USING MX)";
// A macro of a namespace within lu.mac named as one of lu.mac, tripling where that doubles.
constexpr const char* kStoredSubTwice =
    "CREATE FEATURES IN lu.mac.sub AS SELECT SX := INPUT(BIGINT), SX_TRI := SX * 3, TWICE := "
    "MACRO(SX_TRI USING SX)";

// The registry file of this process holding kStoredFeatures, created at the first call and
// removed when the process ends.
std::shared_ptr<registry::SQLiteRegistryStore> stored_features() {
  // Declared before the store on purpose: static objects are destroyed in the reverse order of
  // their construction, so this function's reference to the store goes first and the file is
  // removed after it. The process id in the file name keeps test processes that run side by side,
  // as with sharding, from writing to one file.
  static const ProcessRegistryFile file("scenario_registry");
  // The list runs in the order given, and that order matters: the bodies come before the three
  // macros of lu.mac that use them. The work is done once, at the first call, so the time and any
  // failure of these requests fall on the first test that needs the store; registry_holding
  // reports a refused one with EXPECT_FALSE and goes on to the next.
  static const std::shared_ptr<registry::SQLiteRegistryStore> store =
      registry_holding(file.path, {kStoredFeatures, kStoredMacroBodies, kStoredTwice, kStoredBump,
                                   kStoredDecimal, kStoredSubTwice});
  // Hands out another reference to the one store, so each caller opens a scope over the same
  // contents. The requests of the scenarios read from it; a request that stored something in
  // lu.shop or lu.mac would change what later tests see.
  return store;
}

// The scenario's name in test output.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The table both suites walk: Scenarios makes one test of each row, and EveryDialect compiles all
// of them in one test. A row is name, constructs, request and hand-written query, then optionally
// the reason for waiting and whether the registry is read. The helper macros defined between rows
// serve the rows that follow and are undefined again after them, so that short names such as
// SQL_O_BY_K can be reused with another meaning. To add a case, add a row; no other code needs a
// change, provided its query gives rows over kTables.
const Scenario kScenarios[] = {
    // Lookups of one to four hops.
    {"order customer name", "one-hop lookup over a table source",
     "WITH " ORDERS ", " CUSTOMERS ", O_CNAME := RELATED(C_NAME VIA O_CUST) "
     "SELECT ORDER_ID, O_CNAME FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, c.name FROM orders o LEFT JOIN customers c ON c.id = o.customer ORDER BY o.id"},
    {"order customer row with renamed columns",
     "a lookup of a whole row of a table source whose fields are named apart from their columns",
     "WITH " ORDERS ", CUST_ID := INPUT(BIGINT), CS := EXTERNAL_COLUMNS(id AS cid BIGINT BIND TO "
     "CUST_ID, name AS nm VARCHAR FROM TABLE(customers)), OC := RELATED(CS VIA O_CUST) SELECT "
     "ORDER_ID, OC, OC[nm] AS n FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, CASE WHEN c.id IS NOT NULL THEN {'cid': c.id, 'nm': c.name} END, c.name FROM "
     "orders o LEFT JOIN customers c ON c.id = o.customer ORDER BY o.id"},
    {"order nation name", "two-hop lookup",
     "WITH " ORDERS ", " CUSTOMERS ", " NATIONS ", C_NNAME := RELATED(N_NAME VIA C_NATION), "
     "O_NNAME := RELATED(C_NNAME VIA O_CUST) SELECT ORDER_ID, O_NNAME FOR " FOR_ORDERS
     " ORDER BY ORDER_ID",
     "SELECT o.id, n.name FROM orders o LEFT JOIN customers c ON c.id = o.customer LEFT JOIN "
     "nations n ON n.id = c.nation ORDER BY o.id"},
    {"order region name with the customer name",
     "three-hop lookup beside a one-hop lookup of the same chain",
     "WITH " ORDERS ", " CUSTOMERS ", " NATIONS ", " REGIONS
     ", N_RNAME := RELATED(R_NAME VIA N_REGION), C_RNAME := RELATED(N_RNAME VIA C_NATION), "
     "O_RNAME := RELATED(C_RNAME VIA O_CUST), O_CNAME := RELATED(C_NAME VIA O_CUST) "
     "SELECT ORDER_ID, O_CNAME, O_RNAME FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, c.name, r.name FROM orders o LEFT JOIN customers c ON c.id = o.customer "
     "LEFT JOIN nations n ON n.id = c.nation LEFT JOIN regions r ON r.id = n.region ORDER BY o.id"},
    {"line customer region", "four-hop lookup line -> order -> customer -> nation -> region",
     "WITH " LINES ", " ORDERS ", " CUSTOMERS ", " NATIONS ", " REGIONS
     ", N_RNAME := RELATED(R_NAME VIA N_REGION), C_RNAME := RELATED(N_RNAME VIA C_NATION), "
     "O_RNAME := RELATED(C_RNAME VIA O_CUST), L_RNAME := RELATED(O_RNAME VIA L_ORDER) "
     "SELECT LINE_ID, L_RNAME FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT l.id, r.name FROM lines l LEFT JOIN orders o ON o.id = l.order_id LEFT JOIN "
     "customers c ON c.id = o.customer LEFT JOIN nations n ON n.id = c.nation LEFT JOIN regions "
     "r ON r.id = n.region ORDER BY l.id"},
    {"line supplier region and nation",
     "four-hop and three-hop lookups over the product side, filtered on the four-hop one",
     "WITH " LINES ", " PRODUCTS ", " SUPPLIERS ", " NATIONS ", " REGIONS
     ", N_RNAME := RELATED(R_NAME VIA N_REGION), S_RNAME := RELATED(N_RNAME VIA S_NATION), "
     "S_NNAME := RELATED(N_NAME VIA S_NATION), P_RNAME := RELATED(S_RNAME VIA P_SUPP), "
     "P_NNAME := RELATED(S_NNAME VIA P_SUPP), L_SRNAME := RELATED(P_RNAME VIA L_PROD), "
     "L_SNNAME := RELATED(P_NNAME VIA L_PROD) SELECT LINE_ID, L_SNNAME, L_SRNAME "
     "FOR " FOR_LINES " WHERE L_SRNAME <> 'ASIA' ORDER BY LINE_ID",
     "SELECT l.id, n.name, r.name FROM lines l LEFT JOIN products p ON p.id = l.product LEFT "
     "JOIN suppliers s ON s.id = p.supplier LEFT JOIN nations n ON n.id = s.nation LEFT JOIN "
     "regions r ON r.id = n.region WHERE r.name <> 'ASIA' ORDER BY l.id"},
    {"line revenue of hardware", "formula over two lookups, WHERE on a third",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_REVENUE
     " SELECT LINE_ID, L_PRICE, L_REV FOR " FOR_LINES " WHERE L_CAT = 'hw' ORDER BY LINE_ID",
     "SELECT id, price, rev FROM (" SQL_LINE_REVENUE ") WHERE category = 'hw' ORDER BY id"},
    {"line sold in the supplier's nation",
     "comparison of two two-hop lookups along two chains of one row",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " SUPPLIERS
     ", P_SNATION := RELATED(S_NATION VIA P_SUPP), L_SNATION := RELATED(P_SNATION VIA L_PROD), "
     "O_CNATION := RELATED(C_NATION VIA O_CUST), L_CNATION := RELATED(O_CNATION VIA L_ORDER), "
     "L_HOME := L_SNATION = L_CNATION SELECT LINE_ID, L_HOME FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT l.id, s.nation = c.nation FROM lines l LEFT JOIN products p ON p.id = l.product "
     "LEFT JOIN suppliers s ON s.id = p.supplier LEFT JOIN orders o ON o.id = l.order_id LEFT "
     "JOIN customers c ON c.id = o.customer ORDER BY l.id"},
    {"order customer name or a placeholder",
     "COALESCE and CASE over lookups, a customer that does not exist",
     "WITH " ORDERS ", " CUSTOMERS ", O_CNAME := RELATED(C_NAME VIA O_CUST), "
     "O_SEG := RELATED(C_SEGMENT VIA O_CUST), LABEL := COALESCE(O_CNAME, 'unknown'), "
     "BIG := CASE WHEN O_SEG = 'corp' THEN 'B2B' WHEN O_SEG IS NULL THEN '?' ELSE 'B2C' END "
     "SELECT ORDER_ID, LABEL, BIG FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, COALESCE(c.name, 'unknown'), CASE WHEN c.segment = 'corp' THEN 'B2B' WHEN "
     "c.segment IS NULL THEN '?' ELSE 'B2C' END FROM orders o LEFT JOIN customers c ON c.id = "
     "o.customer ORDER BY o.id"},

    // Aggregations of lookups and lookups inside aggregations.
    {"order revenue", "aggregation of a formula over lookups, looked up per bound order",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_REVENUE
     ", O_REV := SUM(L_REV) GROUP BY L_ORDER, T := RELATED(O_REV VIA ORDER_ID) "
     "SELECT ORDER_ID, T FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.order_id = o.id) "
     "FROM orders o ORDER BY o.id"},
    {"customer revenue", "aggregation grouped by a lookup (line -> order -> customer)",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", C_REV := SUM(L_REV) GROUP BY L_CUST, T := RELATED(C_REV VIA CUST_ID) "
     "SELECT CUST_ID, C_NAME, T FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES " ORDER BY CUST_ID",
     "SELECT c.id, c.name, (SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.customer = "
     "c.id) FROM customers c ORDER BY c.id"},
    // An order's features read on its lines: its customer's order count keyed by the order,
    // and order-level features over that count or over finer groups (the hand-written
    // counts are windows over the orders).
    {"order customer count on its lines", "lookup of a customer aggregate bound to the order",
     "WITH " LINES ", " ORDERS ", CT := COUNT(*) GROUP BY O_CUST, "
     "T := RELATED(CT VIA L_ORDER BIND TO ORDER_ID) SELECT LINE_ID, T FOR " FOR_LINES
     ", NESTED " FOR_ORDERS " ORDER BY LINE_ID",
     "SELECT l.id, o.ct FROM lines l LEFT JOIN (" SQL_ORDER_COUNTS ") o ON o.id = l.order_id "
     "ORDER BY l.id"},
    {"order formula over its customer count on its lines",
     "lookup of an order feature beside its customer's aggregate",
     "WITH " LINES ", " ORDERS ", CT := COUNT(*) GROUP BY O_CUST, OX := ORDER_ID * 10 + CT, "
     "T := RELATED(OX VIA L_ORDER) SELECT LINE_ID, T FOR " FOR_LINES ", NESTED " FOR_ORDERS
     " ORDER BY LINE_ID",
     "SELECT l.id, o.id * 10 + o.ct FROM lines l LEFT JOIN (" SQL_ORDER_COUNTS ") o ON o.id = "
     "l.order_id ORDER BY l.id"},
// Lookups pinned by BIND TO whose looked-up feature reads an input of the outer rows, or
// an input bound by one value. The stage carries what the lookup reads from the outer row:
// the lookup's query bound the input's rows a second time and was refused without a place
// (SOURCES-MORE-THAN-ONE-BINDING-SOURCE) unless the input was selected as well; an input
// looked up itself beside its selection was left unbound (the internal INPUT-NOT-REWRITTEN).
#define CUSTOMER_TAG                                           \
  "WITH " ORDERS ", " CUSTOMERS                                \
  ", TAG := C_NAME || '#' || CAST(ORDER_ID AS VARCHAR), T := " \
  "RELATED(TAG VIA O_CUST BIND TO CUST_ID)"
    {"order customer name tagged with the order",
     "lookup by the order's customer of a formula of the customer's name and the order's input",
     CUSTOMER_TAG " SELECT T FOR " FOR_ORDERS " ORDER BY T",
     "SELECT c.name || '#' || CAST(o.id AS VARCHAR) AS t FROM orders o LEFT JOIN customers c ON "
     "c.id = o.customer ORDER BY t"},
    {"order customer name tagged with the order, looked up by order",
     "lookup by a bound order of a lookup by its customer that reads the order's input",
     CUSTOMER_TAG ", J := INPUT(BIGINT), T2 := RELATED(T VIA J BIND TO ORDER_ID) SELECT J, T2 "
                  "FOR J := BIND_VALUES(ARRAY(1, 3, 8, 99)) ORDER BY J",
     "SELECT j, c.name || '#' || CAST(o.id AS VARCHAR) FROM (VALUES (1), (3), (8), (99)) t(j) "
     "LEFT JOIN orders o ON o.id = j LEFT JOIN customers c ON c.id = o.customer ORDER BY j"},
    {"order customer name tagged with the order, extended by order",
     "EXTEND of bound rows by the order with a lookup by its customer that reads the order's "
     "input",
     CUSTOMER_TAG
     ", J := INPUT(BIGINT), R := ROW(J AS id), W := EXTEND(R WITH T AS tg VIA id "
     "BIND TO ORDER_ID) SELECT J, W[tg] AS tg FOR J := BIND_VALUES(ARRAY(1, 3, 8, 99)) ORDER BY J",
     "SELECT j, c.name || '#' || CAST(o.id AS VARCHAR) FROM (VALUES (1), (3), (8), (99)) t(j) "
     "LEFT JOIN orders o ON o.id = j LEFT JOIN customers c ON c.id = o.customer ORDER BY j"},
#define PINNED_FORMULA                                                                   \
  "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + C, L := " \
  "RELATED(X VIA O BIND TO K2)"
    {"formula of the key and an input bound by rows of its own",
     "lookup of a formula of its key and an input the outer rows hold, beside one VIA value",
     PINNED_FORMULA
     " SELECT O, L FOR O := BIND_VALUE(10), C := BIND_VALUES(ARRAY(1, 2)) ORDER BY L",
     "SELECT 10, 10 + c AS l FROM (VALUES (1), (2)) t(c) ORDER BY l"},
    {"formula of the key and an input bound by rows of its own, looked up again",
     "lookup by one value of a lookup of a formula of its key and an input of the outer rows",
     PINNED_FORMULA ", P := INPUT(BIGINT), L2 := RELATED(L VIA P BIND TO O) SELECT L2 FOR P := "
                    "BIND_VALUE(10), C := BIND_VALUES(ARRAY(1, 2)) ORDER BY L2",
     "SELECT 10 + c AS l FROM (VALUES (1), (2)) t(c) ORDER BY l"},
    {"sum of lookups of a formula of the key and an input bound by rows of its own",
     "aggregate of a lookup of a formula of its key and an input the outer rows hold",
     PINNED_FORMULA ", S := SUM(L) SELECT S FOR O := BIND_VALUE(10), C := BIND_VALUES(ARRAY(1, 2, "
                    "5))",
     "SELECT SUM(10 + c) FROM (VALUES (1), (2), (5)) t(c)"},
#undef PINNED_FORMULA
#undef CUSTOMER_TAG
    {"formula of the key and the input its VIA value is computed from",
     "lookup of a formula of its key and the input of the outer rows its VIA value reads",
     "WITH C := INPUT(BIGINT), O := C * 10, K2 := INPUT(BIGINT), X := K2 + C, L := RELATED(X VIA "
     "O BIND TO K2) SELECT L FOR C := BIND_VALUES(ARRAY(1, 2)) ORDER BY L",
     "SELECT c * 10 + c AS l FROM (VALUES (1), (2)) t(c) ORDER BY l"},
    {"input bound by one value looked up beside its selection",
     "lookup of an input bound by one value, selected beside the outer rows' input",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), L := RELATED(C VIA O BIND "
     "TO K2) SELECT O, C, L FOR C := BIND_VALUE(1), O := BIND_VALUES(ARRAY(5, 6)) ORDER BY O",
     "SELECT o, 1, 1 FROM (VALUES (5), (6)) t(o) ORDER BY o"},
    {"VIA value bound by one value looked up beside its selection",
     "lookup of its own VIA value bound by one value, selected",
     "WITH O := INPUT(BIGINT), K2 := INPUT(BIGINT), L := RELATED(O VIA O BIND TO K2) SELECT O, L "
     "FOR O := BIND_VALUE(5)",
     "SELECT 5, 5"},
    // A lookup pinned to a formula of an input, whose looked-up feature reads that input only
    // through the formula: the lookup binds the formula to the VIA value, and reads the input
    // nowhere. It was asked for (NOT-VALID-FOR-EVALUATION), and bound under NESTED or crossed,
    // its rows were bound again by the lookup's query, refused without a place.
    {"formula of a key computed from an input",
     "lookup pinned to a formula of an input that the looked-up feature reads only through it",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10, L := RELATED(X VIA "
     "O BIND TO K2) SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2)) ORDER BY O",
     "SELECT o, o * 10 FROM (VALUES (1), (2)) t(o) ORDER BY o"},
    {"formula of a key computed from an input bound under NESTED",
     "lookup pinned to a formula of an input bound under NESTED, read only through the formula",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10, L := RELATED(X VIA "
     "O BIND TO K2) SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2)), NESTED K := "
     "BIND_VALUES(ARRAY(7)) ORDER BY O",
     "SELECT o, o * 10 FROM (VALUES (1), (2)) t(o) ORDER BY o"},
    // The input read only through the formula is bound by rows of its own at the top: they
    // cross the outer rows as any binding nothing reads, though the lookup's query leaves them
    // out (they were dropped from the outer rows as well, halving the sums).
    {"formula of a key computed from an input crossed with the outer rows",
     "lookup pinned to a formula of an input whose crossed rows nothing else reads",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10, L := RELATED(X VIA "
     "O BIND TO K2), S := SUM(L) GROUP BY O SELECT O, S FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), "
     "K := BIND_VALUES(ARRAY(7, 8)) ORDER BY O",
     "SELECT o, SUM(o * 10) FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) GROUP BY o "
     "ORDER BY o"},
    {"formula of a key computed from an input crossed, each row",
     "lookup pinned to a formula of an input whose crossed rows are kept row by row",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10, L := RELATED(X VIA "
     "O BIND TO K2) SELECT O, L FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), K := "
     "BIND_VALUES(ARRAY(7, 8)) ORDER BY O",
     "SELECT o, o * 10 FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) ORDER BY o"},
    {"formula of a key from a table's column crossed with the outer rows",
     "lookup pinned to a column of a table whose bound keys nothing else reads",
     "WITH " ORDERS ", V := INPUT(BIGINT), X := O_CUST * 10, L := RELATED(X VIA V BIND TO "
     "O_CUST), S := SUM(L) GROUP BY V SELECT V, S FOR CROSS V := BIND_VALUES(ARRAY(1, 2)), "
     "ORDER_ID := BIND_COLUMNS(id FROM TABLE(orders)) ORDER BY V",
     "SELECT v, SUM(v * 10) FROM (VALUES (1), (2)) t(v), orders GROUP BY v ORDER BY v"},
// A formula of the computed key and of an input crossed with the VIA value's rows: each
// outer row holds one value of that input, which the lookup reads there. It was refused
// (RELATED-INPUT-NOT-BOUND-BY-KEY) as bound beside the VIA value.
#define CROSSED_BESIDE_FORMULA                                                               \
  "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * " \
  "100 + C, L := RELATED(X VIA O BIND TO K2)"
#define CROSSED_O_AND_C " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), C := BIND_VALUES(ARRAY(5, 6))"
#define SQL_O_AND_C " FROM (VALUES (1), (2)) t(o), (VALUES (5), (6)) u(c)"
    {"formula of a computed key and an input crossed with the VIA value",
     "lookup of a formula of a computed key and an input whose rows cross the VIA value's",
     CROSSED_BESIDE_FORMULA " SELECT O, C, L" CROSSED_O_AND_C " ORDER BY O, C",
     "SELECT o, c, o * 100 + c" SQL_O_AND_C " ORDER BY o, c"},
    {"sums of a formula of a computed key and an input crossed with the VIA value",
     "aggregate by a formula of the crossed input of lookups of a formula of a computed key",
     CROSSED_BESIDE_FORMULA ", G := C * 2, S := SUM(L) GROUP BY G SELECT G, S" CROSSED_O_AND_C
                            " ORDER BY G",
     "SELECT c * 2 AS g, SUM(o * 100 + c)" SQL_O_AND_C " GROUP BY g ORDER BY g"},
// The same read by EXTEND: the base rows bind the key, and each outer row holds the value of
// the input crossed with them. The inner query bound the input's rows again (refused as a
// second binding source).
#define EXTEND_CROSSED_BESIDE                                                                \
  "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * " \
  "100 + C, W := EXTEND(ROW(O AS o) WITH X AS x VIA o BIND TO K2), WX := W[x]"
    {"EXTEND by a formula of a computed key and an input crossed with the base",
     "EXTEND of a formula of a computed key and an input whose rows cross the base's",
     EXTEND_CROSSED_BESIDE " SELECT O, C, WX" CROSSED_O_AND_C " ORDER BY O, C",
     "SELECT o, c, o * 100 + c" SQL_O_AND_C " ORDER BY o, c"},
    {"sums of an EXTEND by a formula of a computed key and an input crossed with the base",
     "aggregate by a formula of the crossed input of an EXTEND of a formula of a computed key",
     EXTEND_CROSSED_BESIDE ", G := C * 2, S := SUM(WX) GROUP BY G SELECT G, S" CROSSED_O_AND_C
                           " ORDER BY G",
     "SELECT c * 2 AS g, SUM(o * 100 + c)" SQL_O_AND_C " GROUP BY g ORDER BY g"},
#undef EXTEND_CROSSED_BESIDE
    {"EXTEND by a formula of the key and an input bound by rows of its own",
     "EXTEND of a formula of its key and an input the outer rows hold, beside one base value",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + C, W := "
     "EXTEND(ROW(O AS o) WITH X AS x VIA o BIND TO K2), WX := W[x] SELECT O, WX FOR O := "
     "BIND_VALUE(10), C := BIND_VALUES(ARRAY(1, 2)) ORDER BY WX",
     "SELECT 10, 10 + c AS wx FROM (VALUES (1), (2)) t(c) ORDER BY wx"},
// The same beside rows bound under NESTED that only another lookup's aggregate reads: the
// lookup is still computed on the outer rows, which hold the crossed input. The lookup form
// was refused (RELATED-INPUT-NOT-BOUND-BY-KEY, beside O) where its EXTEND twin answered.
#define NESTED_Q_SUMS                                                                     \
  ", Q := INPUT(BIGINT), QV := INPUT(BIGINT), QS := SUM(QV) GROUP BY Q, M := RELATED(QS " \
  "VIA O)"
#define CROSSED_BESIDE_NESTED_Q                                            \
  CROSSED_O_AND_C                                                          \
  ", NESTED (Q, QV) := BIND_VALUES(ARRAY(ROW(1 AS q, 10 AS qv), ROW(2 AS " \
  "q, 20 AS qv), ROW(2 AS q, 1 AS qv))) ORDER BY O, C"
#define SQL_CROSSED_BESIDE_NESTED_Q \
  "SELECT o, c, o * 100 + c, CASE o WHEN 1 THEN 10 ELSE 21 END" SQL_O_AND_C " ORDER BY o, c"
    {"formula of a computed key and a crossed input beside NESTED rows another lookup reads",
     "lookup of a formula of a crossed input beside rows under NESTED read by another lookup",
     CROSSED_BESIDE_FORMULA NESTED_Q_SUMS " SELECT O, C, L, M" CROSSED_BESIDE_NESTED_Q,
     SQL_CROSSED_BESIDE_NESTED_Q},
    {"sums of a formula of a computed key and a crossed input beside NESTED rows",
     "aggregate of a lookup of a formula of a crossed input beside rows under NESTED",
     CROSSED_BESIDE_FORMULA NESTED_Q_SUMS
     ", S := SUM(L) GROUP BY O SELECT O, S, M" CROSSED_O_AND_C
     ", NESTED (Q, QV) := BIND_VALUES(ARRAY(ROW(1 AS q, 10 AS qv), ROW(2 AS q, 20 AS qv), ROW(2 "
     "AS q, 1 AS qv))) ORDER BY O",
     "SELECT o, SUM(o * 100 + c), CASE o WHEN 1 THEN 10 ELSE 21 END" SQL_O_AND_C
     " GROUP BY o ORDER BY o"},
    {"lookup by one value of a lookup of a crossed input beside NESTED rows",
     "lookup by one value of a lookup of a formula of its key and an input of the outer rows, "
     "beside rows under NESTED",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + C, L := "
     "RELATED(X VIA O BIND TO K2), P := INPUT(BIGINT), L2 := RELATED(L VIA P BIND TO O), Q := "
     "INPUT(BIGINT), QV := INPUT(BIGINT), QS := SUM(QV) GROUP BY Q, M := RELATED(QS VIA P) "
     "SELECT L2, M FOR P := BIND_VALUE(1), C := BIND_VALUES(ARRAY(1, 2)), NESTED (Q, QV) := "
     "BIND_VALUES(ARRAY(ROW(1 AS q, 10 AS qv))) ORDER BY L2",
     "SELECT 1 + c, 10 FROM (VALUES (1), (2)) t(c) ORDER BY 1"},
    {"EXTEND by a formula of a computed key and a crossed input beside NESTED rows",
     "EXTEND of a formula of a crossed input beside rows under NESTED read by a lookup",
     "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * "
     "100 + C, W := EXTEND(ROW(O AS o) WITH X AS x VIA o BIND TO K2), L := W[x]" NESTED_Q_SUMS
     " SELECT O, C, L, M" CROSSED_BESIDE_NESTED_Q,
     SQL_CROSSED_BESIDE_NESTED_Q},
#undef SQL_CROSSED_BESIDE_NESTED_Q
#undef CROSSED_BESIDE_NESTED_Q
#undef NESTED_Q_SUMS
#undef SQL_O_AND_C
#undef CROSSED_O_AND_C
#undef CROSSED_BESIDE_FORMULA
    // The BIND TO key's own rows crossed with the VIA value's: the lookup binds the key to the
    // VIA value, and the key's rows, which nothing else reads, still cross the outer rows (they
    // were dropped, halving the rows).
    {"lookup by a key whose own rows cross the VIA value's",
     "lookup pinned to an INPUT whose crossed rows nothing else reads",
     "WITH O := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + 1, L := RELATED(X VIA O BIND TO "
     "K2) SELECT O, L FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), K2 := BIND_VALUES(ARRAY(7, 8)) "
     "ORDER BY O",
     "SELECT o, o + 1 FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) ORDER BY o"},
// A binding of the key's input beside an input nothing reads ((K, J) where only the
// lookup's key reads K): its rows still cross the outer rows (they were dropped).
#define KEY_BESIDE_UNREAD_J                                          \
  " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), (K, J) := BIND_VALUES(" \
  "ARRAY(ROW(7 AS k, 70 AS j), ROW(8 AS k, 80 AS j))) ORDER BY O"
#define SQL_O_BY_K " FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) ORDER BY o"
    {"EXTEND by a formula of an input bound beside an input nothing reads",
     "EXTEND pinned to a formula of an input whose binding also binds an unread input",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), J := INPUT(BIGINT), K2 := K + 1, X := K2 * "
     "10, W := EXTEND(ROW(O AS o) WITH X AS x VIA o BIND TO K2), L := W[x] SELECT O, "
     "L" KEY_BESIDE_UNREAD_J,
     "SELECT o, o * 10" SQL_O_BY_K},
    {"lookup by a formula of an input bound beside an input nothing reads",
     "lookup pinned to a formula of an input whose binding also binds an unread input",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), J := INPUT(BIGINT), K2 := K + 1, X := K2 * "
     "10, L := RELATED(X VIA O BIND TO K2) SELECT O, L" KEY_BESIDE_UNREAD_J,
     "SELECT o, o * 10" SQL_O_BY_K},
    {"lookup by an INPUT bound beside an input nothing reads",
     "lookup pinned to an INPUT whose binding also binds an unread input",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), J := INPUT(BIGINT), X := K * 10, L := "
     "RELATED(X VIA O BIND TO K) SELECT O, L" KEY_BESIDE_UNREAD_J,
     "SELECT o, o * 10" SQL_O_BY_K},
#undef SQL_O_BY_K
#undef KEY_BESIDE_UNREAD_J
// A binding under NESTED that nothing reads makes none of the query's rows: a count of the
// rows of the query (one row without a binding of its own, else the top-level binding's) or a
// constant was given once per NESTED row (three rows of 1, two rows of 2). An aggregate of
// the NESTED input itself aggregates its rows.
#define UNREAD_NESTED_A " NESTED A := BIND_VALUES(ARRAY(1, 2, 3))"
    {"row count beside an unread NESTED binding", "COUNT(*) beside rows bound under NESTED only",
     "WITH A := INPUT(BIGINT), N := COUNT(*) SELECT N FOR" UNREAD_NESTED_A, "SELECT 1"},
    {"constant beside an unread NESTED binding", "a constant beside rows bound under NESTED only",
     "WITH A := INPUT(BIGINT), N := 5 SELECT N FOR" UNREAD_NESTED_A, "SELECT 5"},
    {"row count of top-level rows beside an unread NESTED binding",
     "COUNT(*) over top-level rows beside rows bound under NESTED",
     "WITH A := INPUT(BIGINT), B := INPUT(BIGINT), N := COUNT(*) SELECT N FOR B := "
     "BIND_VALUES(ARRAY(1, 2)), " UNREAD_NESTED_A,
     "SELECT COUNT(*) FROM (VALUES (1), (2)) t(b)"},
    {"count of a NESTED input", "COUNT of an input bound under NESTED",
     "WITH A := INPUT(BIGINT), N := COUNT(A) SELECT N FOR" UNREAD_NESTED_A,
     "SELECT COUNT(a) FROM (VALUES (1), (2), (3)) t(a)"},
#undef UNREAD_NESTED_A
// Three crossed bindings, one read by nothing: the bindings that are read are gathered into
// one source, which crosses that one's rows too (refused as
// EXTERNAL-WITH-BINDINGS-NOT-SUPPORTED-DIALECT naming a generated feature).
#define THREE_CROSSED                                                               \
  " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), K2 := BIND_VALUES(ARRAY(7, 8)), C := " \
  "BIND_VALUES(ARRAY(5, 6)) ORDER BY O, C"
#define SQL_THREE_CROSSED \
  " FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k), (VALUES (5), (6)) v(c) ORDER BY o, c"
    {"three crossed bindings, one unread", "three crossed bindings, one that nothing reads",
     "WITH O := INPUT(BIGINT), K2 := INPUT(BIGINT), C := INPUT(BIGINT) SELECT O, C" THREE_CROSSED,
     "SELECT o, c" SQL_THREE_CROSSED},
#undef SQL_THREE_CROSSED
#undef THREE_CROSSED
// Three crossed bindings, one read only through a lookup's or EXTEND's key: that one is
// gathered with the others into one source, whose rows it crosses (refused as
// EXTERNAL-WITH-BINDINGS-NOT-SUPPORTED-DIALECT; with a computed key the lookup was refused as
// RELATED-INPUT-NOT-BOUND-BY-KEY).
#define CROSSED_KEY_FORMULA                                                                  \
  "WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K := INPUT(BIGINT), J := INPUT(BIGINT), K2 " \
  ":= INPUT(BIGINT), KK := K + 1, X := K2 * 100 + C, XK := KK * 100 + C"
#define EXTEND_OF(key, added) \
  ", W := EXTEND(ROW(O AS o) WITH " added " AS x VIA o BIND TO " key "), L := W[x]"
#define SUMS_OF_L ", S := SUM(L) GROUP BY O SELECT O, S"
#define KEY_CROSSED_WITH_O_AND_C(binding)              \
  " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), " binding \
  " := BIND_VALUES("                                   \
  "ARRAY(7, 8)), C := BIND_VALUES(ARRAY(5, 6))"
#define KJ_CROSSED_WITH_O_AND_C                                                           \
  " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), (K, J) := BIND_VALUES(ARRAY(ROW(7 AS k, 70 " \
  "AS j), ROW(8 AS k, 80 AS j), ROW(9 AS k, 90 AS j))), C := BIND_VALUES(ARRAY(5, 6))"
#define SQL_SUMS_PER_O(keys)                                              \
  "SELECT o, SUM(o * 100 + c) FROM (VALUES (1), (2)) t(o), (VALUES " keys \
  ") u(k), "                                                              \
  "(VALUES (5), (6)) v(c) GROUP BY o ORDER BY o"
    {"lookup by a crossed key beside two crossed bindings",
     "lookup pinned to an INPUT whose rows cross two other bindings' rows",
     CROSSED_KEY_FORMULA
     ", L := RELATED(X VIA O BIND TO K2) SELECT O, C, L" KEY_CROSSED_WITH_O_AND_C(
         "K2") " ORDER BY O, C",
     "SELECT o, c, o * 100 + c FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k), (VALUES "
     "(5), (6)) v(c) ORDER BY o, c"},
    {"EXTEND by a crossed key beside two crossed bindings",
     "EXTEND pinned to an INPUT whose rows cross two other bindings' rows",
     CROSSED_KEY_FORMULA EXTEND_OF("K2", "X")
         SUMS_OF_L KEY_CROSSED_WITH_O_AND_C("K2") " ORDER BY O",
     SQL_SUMS_PER_O("(7), (8)")},
    {"lookup by a computed key beside two crossed bindings",
     "lookup pinned to a formula of an input whose rows cross two other bindings' rows",
     CROSSED_KEY_FORMULA
     ", L := RELATED(XK VIA O BIND TO KK)" SUMS_OF_L KEY_CROSSED_WITH_O_AND_C("K") " ORDER BY O",
     SQL_SUMS_PER_O("(7), (8)")},
    {"lookup by a computed key bound beside an unread input and two crossed bindings",
     "lookup pinned to a formula of an input bound beside an unread one, crossed twice",
     CROSSED_KEY_FORMULA ", L := RELATED(XK VIA O BIND TO KK)" SUMS_OF_L KJ_CROSSED_WITH_O_AND_C
                         " ORDER BY O",
     SQL_SUMS_PER_O("(7), (8), (9)")},
    {"EXTEND by a computed key bound beside an unread input and two crossed bindings",
     "EXTEND pinned to a formula of an input bound beside an unread one, crossed twice",
     CROSSED_KEY_FORMULA EXTEND_OF("KK", "XK") SUMS_OF_L KJ_CROSSED_WITH_O_AND_C " ORDER BY O",
     SQL_SUMS_PER_O("(7), (8), (9)")},
#undef SQL_SUMS_PER_O
#undef KJ_CROSSED_WITH_O_AND_C
#undef KEY_CROSSED_WITH_O_AND_C
#undef SUMS_OF_L
#undef EXTEND_OF
#undef CROSSED_KEY_FORMULA
    // Without BIND TO the lookup binds the one INPUT its added feature reads to the VIA value
    // alike: that INPUT's rows, which nothing else reads, cross the outer rows too.
    {"lookup without BIND TO of an input whose own rows cross the VIA value's",
     "lookup bound by inference to an INPUT whose crossed rows nothing else reads",
     "WITH O := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + 1, L := RELATED(X VIA O) SELECT "
     "O, L FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), K2 := BIND_VALUES(ARRAY(7, 8)) ORDER BY O",
     "SELECT o, o + 1 FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) ORDER BY o"},
    {"EXTEND by a key whose own rows cross the base's",
     "EXTEND pinned to an INPUT whose crossed rows nothing else reads",
     "WITH O := INPUT(BIGINT), K2 := INPUT(BIGINT), X := K2 + 1, W := EXTEND(ROW(O AS o) WITH X "
     "AS x VIA o BIND TO K2), WX := W[x], S := SUM(WX) GROUP BY O SELECT O, S FOR CROSS O := "
     "BIND_VALUES(ARRAY(1, 2)), K2 := BIND_VALUES(ARRAY(7, 8)) ORDER BY O",
     "SELECT o, SUM(o + 1) FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) GROUP BY o "
     "ORDER BY o"},
// One input read through the computed key of one lookup and bound by inference to the VIA
// value of another: each binds it inside itself, and neither reads it outside. It was
// asked for (NOT-VALID-FOR-EVALUATION), each lookup's check counting the other's read; a
// value the FOR clause binds it to is read by neither.
#define THROUGH_KEY_AND_INFERRED                                                             \
  "WITH O := INPUT(BIGINT), P := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * " \
  "10, Y := K * 3, M := RELATED(Y VIA P)"
#define CROSSED_O_AND_P " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), P := BIND_VALUES(ARRAY(5, 6))"
#define SQL_O_AND_P \
  "SELECT o, p, o * 10, p * 3 FROM (VALUES (1), (2)) t(o), (VALUES (5), (6)) u(p) ORDER BY o, p"
    {"input read through a computed key and by a second lookup",
     "lookup pinned to a formula of an input that a lookup without BIND TO binds by inference",
     THROUGH_KEY_AND_INFERRED ", L := RELATED(X VIA O BIND TO K2) SELECT O, P, L, M" CROSSED_O_AND_P
                              " ORDER BY O, P",
     SQL_O_AND_P},
    {"input bound by one value, read through a computed key and by a second lookup",
     "lookups that bind an input the FOR clause binds by one value, which neither reads",
     THROUGH_KEY_AND_INFERRED ", L := RELATED(X VIA O BIND TO K2) SELECT O, P, L, M" CROSSED_O_AND_P
                              ", K := BIND_VALUE(7) ORDER BY O, P",
     SQL_O_AND_P},
    {"input read through the computed key of an EXTEND and by a lookup",
     "EXTEND pinned to a formula of an input that a lookup without BIND TO binds by inference",
     THROUGH_KEY_AND_INFERRED ", W := EXTEND(ROW(O AS o) WITH X AS x VIA o BIND TO K2), L := "
                              "W[x] SELECT O, P, L, M" CROSSED_O_AND_P " ORDER BY O, P",
     SQL_O_AND_P},
#undef SQL_O_AND_P
#undef CROSSED_O_AND_P
#undef THROUGH_KEY_AND_INFERRED
// The same keys pinned by EXTEND: the base rows bind the formula, the inner query reads K
// nowhere. K was asked for (NOT-VALID-FOR-EVALUATION), and bound under NESTED or crossed,
// its rows were bound again inside, refused as a second binding source.
#define EXTEND_THROUGH_FORMULA                                                           \
  "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10, W := EXTEND(" \
  "ROW(O AS o) WITH X AS x VIA o BIND TO K2), WX := W[x]"
    {"EXTEND by a formula of a key computed from an input",
     "EXTEND pinned to a formula of an input that the added field reads only through it",
     EXTEND_THROUGH_FORMULA " SELECT O, WX FOR O := BIND_VALUES(ARRAY(1, 2)) ORDER BY O",
     "SELECT o, o * 10 FROM (VALUES (1), (2)) t(o) ORDER BY o"},
    {"EXTEND by a formula of a key computed from an input bound under NESTED",
     "EXTEND pinned to a formula of an input bound under NESTED, read only through the formula",
     EXTEND_THROUGH_FORMULA " SELECT O, WX FOR O := BIND_VALUES(ARRAY(1, 2)), NESTED K := "
                            "BIND_VALUES(ARRAY(7)) ORDER BY O",
     "SELECT o, o * 10 FROM (VALUES (1), (2)) t(o) ORDER BY o"},
    {"EXTEND by a formula of a key computed from an input crossed with the outer rows",
     "EXTEND pinned to a formula of an input whose crossed rows nothing else reads",
     EXTEND_THROUGH_FORMULA ", S := SUM(WX) GROUP BY O SELECT O, S FOR CROSS O := "
                            "BIND_VALUES(ARRAY(1, 2)), K := BIND_VALUES(ARRAY(7, 8)) ORDER BY O",
     "SELECT o, SUM(o * 10) FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) GROUP BY o "
     "ORDER BY o"},
    {"EXTEND by a formula of a key computed from an input crossed, each row",
     "EXTEND pinned to a formula of an input whose crossed rows are kept row by row",
     EXTEND_THROUGH_FORMULA " SELECT O, WX FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), K := "
                            "BIND_VALUES(ARRAY(7, 8)) ORDER BY O",
     "SELECT o, o * 10 FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) ORDER BY o"},
#undef EXTEND_THROUGH_FORMULA
// Bindings from inline CSV or JSON rows cross the others' rows as any binding of rows of
// its own: unread, or bound through a lookup's key, they were dropped (two rows for four).
#define O_CROSSED_WITH_CSV_K                                                          \
  " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), K := BIND_COLUMNS(k FROM CSV(k\n7\n8)) " \
  "ORDER BY O"
#define O_CROSSED_WITH_JSON_K                                                         \
  " FOR CROSS O := BIND_VALUES(ARRAY(1, 2)), K := BIND_COLUMNS(k FROM JSON([{\"k\": " \
  "7}, {\"k\": 8}])) ORDER BY O"
#define SQL_O_BY_K " FROM (VALUES (1), (2)) t(o), (VALUES (7), (8)) u(k) ORDER BY o"
    {"unread CSV rows crossed with the outer rows", "an unread binding of inline CSV rows",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT) SELECT O" O_CROSSED_WITH_CSV_K,
     "SELECT o" SQL_O_BY_K},
    {"unread JSON rows crossed with the outer rows", "an unread binding of inline JSON rows",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT) SELECT O" O_CROSSED_WITH_JSON_K,
     "SELECT o" SQL_O_BY_K},
    {"lookup by a key bound by CSV rows crossed with the VIA value's",
     "lookup pinned to an INPUT bound by inline CSV rows that nothing else reads",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), X := K + 1, L := RELATED(X VIA O BIND TO K) "
     "SELECT O, L" O_CROSSED_WITH_CSV_K,
     "SELECT o, o + 1" SQL_O_BY_K},
    {"EXTEND by a formula of a key computed from an input bound by JSON rows",
     "EXTEND pinned to a formula of an input bound by inline JSON rows, read only through it",
     "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10, W := EXTEND(ROW(O "
     "AS o) WITH X AS x VIA o BIND TO K2), WX := W[x] SELECT O, WX" O_CROSSED_WITH_JSON_K,
     "SELECT o, o * 10" SQL_O_BY_K},
#undef SQL_O_BY_K
#undef O_CROSSED_WITH_JSON_K
#undef O_CROSSED_WITH_CSV_K
    {"order status share on its lines", "lookup of a ratio of aggregates over finer groups",
     "WITH " LINES ", " ORDERS ", NS := COUNT(*) GROUP BY (O_CUST, O_STATUS), "
     "CT := COUNT(*) GROUP BY O_CUST, SH := NS * 100 / CT, T := RELATED(SH VIA L_ORDER) "
     "SELECT LINE_ID, T FOR " FOR_LINES ", NESTED " FOR_ORDERS " ORDER BY LINE_ID",
     "SELECT l.id, o.ns * 100 / o.ct FROM lines l LEFT JOIN (" SQL_ORDER_COUNTS ") o ON o.id = "
     "l.order_id ORDER BY l.id"},
    {"customer mechanical lines", "filtered count over a lookup, grouped by a lookup",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", N_MECH := COUNT(*) FILTER (WHERE L_CAT = 'mech') GROUP BY L_CUST, "
     "T := RELATED(N_MECH VIA CUST_ID) SELECT CUST_ID, T FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FILTER (WHERE category = 'mech') FROM (" SQL_LINE_REVENUE
     ") x WHERE x.customer = c.id HAVING COUNT(*) > 0) FROM customers c ORDER BY c.id"},
    {"customer orders and open orders",
     "two aggregations of the same rows, the second filtered on a column the first does not read",
     "WITH " ORDERS ", " CUSTOMERS ", N_ORD := COUNT(*) GROUP BY O_CUST, N_OPEN := COUNT(*) "
     "FILTER (WHERE O_STATUS = 'O') GROUP BY O_CUST, TA := RELATED(N_ORD VIA CUST_ID), "
     "TB := RELATED(N_OPEN VIA CUST_ID) SELECT CUST_ID, TA, TB FOR " FOR_CUSTOMERS
     ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, g.n, g.o FROM customers c LEFT JOIN (SELECT customer, COUNT(*) AS n, "
     "COUNT(*) FILTER (WHERE status = 'O') AS o FROM orders GROUP BY customer) g ON g.customer "
     "= c.id ORDER BY c.id"},
    // The order's customer's total: a lookup whose added feature is a lookup of an
    // aggregation. The aggregation's own binding (the nested lines) belongs to its inner
    // query, not to the outer lookup's, which binds the orders alone.
    {"order customer quantity", "lookup of a lookup of an aggregation grouped by a lookup",
     "WITH " LINES ", " ORDERS ", " CUSTOMERS ", L_CUST := RELATED(O_CUST VIA L_ORDER), "
     "C_QTY := SUM(L_QTY) GROUP BY L_CUST, C_T := RELATED(C_QTY VIA CUST_ID), "
     "O_T := RELATED(C_T VIA O_CUST) SELECT ORDER_ID, O_T FOR " FOR_ORDERS ", NESTED " FOR_LINES
     " ORDER BY ORDER_ID",
     "SELECT o.id, g.q FROM orders o LEFT JOIN (SELECT o2.customer, SUM(l.qty) AS q FROM lines l "
     "JOIN orders o2 ON o2.id = l.order_id GROUP BY o2.customer) g ON g.customer = o.customer "
     "ORDER BY o.id"},
    {"order next customer average quantity",
     "lookup keyed by a formula of a lookup of an average, filtered on the outer lookup",
     "WITH " LINES ", " ORDERS ", " CUSTOMERS ", L_CUST := RELATED(O_CUST VIA L_ORDER), "
     "C_AVG := AVG(L_QTY) GROUP BY L_CUST, C_T := RELATED(C_AVG VIA CUST_ID), "
     "O_NEXT := O_CUST + 1, O_T := RELATED(C_T VIA O_NEXT) SELECT ORDER_ID, O_T FOR " FOR_ORDERS
     ", NESTED " FOR_LINES " WHERE O_T > 3.0::DOUBLE ORDER BY ORDER_ID",
     "SELECT o.id, g.q FROM orders o JOIN (SELECT o2.customer, AVG(l.qty) AS q FROM lines l "
     "JOIN orders o2 ON o2.id = l.order_id GROUP BY o2.customer) g ON g.customer = o.customer + 1 "
     "WHERE g.q > 3 ORDER BY o.id"},
    // The lookups through the customer's key and through its nation fall into two batches,
    // each of which reads a member of the other: the count per nation reads the orders'
    // nation, looked up through the customer, and the orders' region reads the customers'
    // region, looked up beside the count through the nation. Both merged, the batches read
    // each other, and the request was refused with RELATED-TYPE-DEPENDS-ON-ITSELF.
    {"customer nation's order count and the region of the customer's orders",
     "lookups through two keys, each of which reads a lookup through the other: a lookup of a "
     "lookup of a count grouped by a lookup, beside an aggregate of a lookup of a lookup",
     "WITH " ORDERS ", " CUSTOMERS ", " NATIONS ", O_NAT := RELATED(C_NATION VIA O_CUST), "
     "NC := COUNT(*) GROUP BY O_NAT, N_C := RELATED(NC VIA NATION_ID), C_NC := RELATED(N_C VIA "
     "C_NATION), C_REG := RELATED(N_REGION VIA C_NATION), O_REG := RELATED(C_REG VIA O_CUST), "
     "OR_MAX := MAX(O_REG) GROUP BY O_CUST, C_OR := RELATED(OR_MAX VIA CUST_ID) SELECT CUST_ID, "
     "C_NC, C_OR FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FROM orders o JOIN customers c2 ON c2.id = o.customer WHERE "
     "c2.nation = c.nation HAVING COUNT(*) > 0), (SELECT MAX(n.region) FROM orders o JOIN "
     "nations n ON n.id = "
     "c.nation WHERE o.customer = c.id) FROM customers c ORDER BY c.id"},
    // The same lookups, the orders' nation looked up through another key than the orders'
    // region: merged, the lookups through the nation would compute the count of orders
    // beside the region wherever the region is read, and the region is read from the
    // orders, which then counted orders inside their own lookup and were refused with
    // SOURCES-MORE-THAN-ONE-BINDING-SOURCE.
    {"customer nation's order count beside the region of the customer's orders",
     "a lookup of a column through a key beside a lookup of a lookup of an aggregate over "
     "other rows through the same key, the column read again by a lookup from those rows",
     "WITH " ORDERS ", " CUSTOMERS ", " NATIONS ", C_REG := RELATED(N_REGION VIA C_NATION), "
     "O_REG := RELATED(C_REG VIA O_CUST), OR_MAX := MAX(O_REG) GROUP BY O_CUST, C_OR := "
     "RELATED(OR_MAX VIA CUST_ID), O_CUST2 := O_CUST + 0, O_NAT := RELATED(C_NATION VIA "
     "O_CUST2), NC := COUNT(*) GROUP BY O_NAT, N_C := RELATED(NC VIA NATION_ID), C_NC := "
     "RELATED(N_C VIA C_NATION) SELECT CUST_ID, C_NC, C_OR FOR " FOR_CUSTOMERS
     ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FROM orders o JOIN customers c2 ON c2.id = o.customer WHERE "
     "c2.nation = c.nation HAVING COUNT(*) > 0), (SELECT MAX(n.region) FROM orders o JOIN "
     "nations n ON n.id = c.nation WHERE o.customer = c.id) FROM customers c ORDER BY c.id"},
    // Two batches of lookups of the same rows, each of which reads a member of the other
    // through a formula looked up by it: the lookups of the manager's manager's salary and
    // of the manager's department's tag. Both merged, the batches read each other.
    {"employee's manager chain salary and department tag",
     "lookups of an employee table through two keys, each looking up a formula over a "
     "lookup through the other key",
     "WITH " EMPS ", M2 := COALESCE(E_MGR, 0), B1 := RELATED(E_SAL VIA E_MGR), P := B1 + 1, "
     "A1 := RELATED(P VIA M2), A2 := RELATED(E_DEPT VIA M2), T := A2 || '!', B2 := RELATED(T "
     "VIA E_MGR) SELECT EMP_ID, A1, B2 FOR " FOR_EMPS " ORDER BY EMP_ID",
     "SELECT e.id, (SELECT g.salary + 1 FROM emps m JOIN emps g ON g.id = m.mgr WHERE m.id = "
     "COALESCE(e.mgr, 0)), (SELECT x.dept || '!' FROM emps m JOIN emps x ON x.id = "
     "COALESCE(m.mgr, 0) WHERE m.id = e.mgr) FROM emps e ORDER BY e.id"},
    {"nation revenue", "aggregation grouped by a two-hop lookup, looked up per bound nation",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " NATIONS ", " LINE_REVENUE
     ", L_NATION := RELATED(C_NATION VIA L_CUST), N_REV := SUM(L_REV) GROUP BY L_NATION, "
     "T := RELATED(N_REV VIA NATION_ID) SELECT NATION_ID, N_NAME, T "
     "FOR NATION_ID := BIND_COLUMNS(id FROM TABLE(nations)), NESTED " FOR_LINES
     " ORDER BY NATION_ID",
     "SELECT n.id, n.name, (SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x JOIN customers c ON "
     "c.id = x.customer WHERE c.nation = n.id) FROM nations n ORDER BY n.id"},
    {"customer share and rank of revenue",
     "lookups of a formula of a customer's revenue over its nation's (grouped by a lookup of "
     "the customer) and of a window over the customers' revenues",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", L_NATION := RELATED(C_NATION VIA L_CUST), N_REV := SUM(L_REV) GROUP BY L_NATION, "
     "C_REV := SUM(L_REV) GROUP BY L_CUST, SHARE := C_REV * 100 / N_REV, "
     "RK := DENSE_RANK() OVER (ORDER BY C_REV DESC), T := RELATED(SHARE VIA CUST_ID), "
     "R := RELATED(RK VIA CUST_ID) SELECT CUST_ID, T, R FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES
     " ORDER BY CUST_ID",
     "WITH x AS (" SQL_LINE_REVENUE "), g AS (SELECT x.customer, c.nation, SUM(x.rev) AS s, "
     "DENSE_RANK() OVER (ORDER BY SUM(x.rev) DESC) AS rk FROM x LEFT JOIN customers c ON c.id = "
     "x.customer GROUP BY x.customer, c.nation), n AS (SELECT nation, SUM(s) AS s FROM g GROUP "
     "BY nation) SELECT c.id, g.s * 100 / n.s, g.rk FROM customers c LEFT JOIN g ON g.customer "
     "= c.id LEFT JOIN n ON n.nation IS NOT DISTINCT FROM g.nation ORDER BY c.id"},
    {"region quantity", "aggregation grouped by a three-hop lookup",
     "WITH " LINES ", " ORDERS ", " CUSTOMERS ", " NATIONS ", " REGIONS
     ", L_CUST := RELATED(O_CUST VIA L_ORDER), L_NATION := RELATED(C_NATION VIA L_CUST), "
     "L_REGION := RELATED(N_REGION VIA L_NATION), QTY := SUM(L_QTY) GROUP BY L_REGION, "
     "T := RELATED(QTY VIA REGION_ID) SELECT R_NAME, T "
     "FOR REGION_ID := BIND_COLUMNS(id FROM TABLE(regions)), NESTED " FOR_LINES " ORDER BY R_NAME",
     "SELECT r.name, (SELECT SUM(l.qty) FROM lines l JOIN orders o ON o.id = l.order_id JOIN "
     "customers c ON c.id = o.customer JOIN nations n ON n.id = c.nation WHERE n.region = r.id) "
     "FROM regions r ORDER BY r.name"},
    {"supplier quantity and distinct products",
     "two aggregations grouped by a lookup, one of them distinct",
     "WITH " LINES ", " PRODUCTS ", " SUPPLIERS ", L_SUPP := RELATED(P_SUPP VIA L_PROD), "
     "S_QTY := SUM(L_QTY) GROUP BY L_SUPP, S_NPROD := COUNT(DISTINCT L_PROD) GROUP BY L_SUPP, "
     "TQ := RELATED(S_QTY VIA SUPP_ID), TN := RELATED(S_NPROD VIA SUPP_ID) "
     "SELECT S_NAME, TQ, TN FOR SUPP_ID := BIND_COLUMNS(id FROM TABLE(suppliers)), "
     "NESTED " FOR_LINES " ORDER BY S_NAME",
     "SELECT s.name, SUM(l.qty), COUNT(DISTINCT l.product) FROM suppliers s LEFT JOIN products "
     "p ON p.supplier = s.id LEFT JOIN lines l ON l.product = p.id GROUP BY s.name ORDER BY "
     "s.name"},
    {"customer big orders", "aggregation whose filter reads a lookup of another aggregation",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", O_REV := SUM(L_REV) GROUP BY L_ORDER, O_BIG := RELATED(O_REV VIA ORDER_ID) > 10000, "
     "N_BIG := COUNT(*) FILTER (WHERE O_BIG) GROUP BY O_CUST, T := RELATED(N_BIG VIA CUST_ID) "
     "SELECT CUST_ID, T FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS ", NESTED " FOR_LINES
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FILTER (WHERE r > 10000) FROM (SELECT o.id, o.customer, "
     "(SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.order_id = o.id) AS r FROM orders o) "
     "y WHERE y.customer = c.id HAVING COUNT(*) > 0) FROM customers c ORDER BY c.id"},
    {"category quantity and average price",
     "aggregations grouped by a text lookup, looked up per bound text key",
     "WITH " LINES ", " PRODUCTS ", " LINE_PRODUCT
     ", CAT := INPUT(VARCHAR), CQ := SUM(L_QTY) GROUP BY L_CAT, CA := AVG(L_PRICE) GROUP BY L_CAT, "
     "TQ := RELATED(CQ VIA CAT), TA := RELATED(CA VIA CAT) SELECT CAT, TQ, TA "
     "FOR CAT := BIND_VALUES(ARRAY('elec', 'hw', 'mech', 'toys')), NESTED " FOR_LINES
     " ORDER BY CAT",
     "SELECT c.cat, SUM(x.qty), AVG(x.price) FROM (VALUES ('elec'), ('hw'), ('mech'), ('toys')) "
     "c(cat) LEFT JOIN (SELECT l.qty, p.price, p.category FROM lines l JOIN products p ON p.id = "
     "l.product) x ON x.category = c.cat GROUP BY c.cat ORDER BY c.cat"},
    // Windows over lookups and aggregations.
    {"running customer revenue", "window partitioned by a lookup over a lookup of an aggregation",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_REVENUE
     ", O_REV := SUM(L_REV) GROUP BY L_ORDER, O_T := RELATED(O_REV VIA ORDER_ID), "
     "RUN := SUM(O_T) OVER (PARTITION BY O_CUST ORDER BY O_DATE) SELECT ORDER_ID, O_T, RUN "
     "FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT id, r, SUM(r) OVER (PARTITION BY customer ORDER BY odate) FROM (SELECT o.*, (SELECT "
     "SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.order_id = o.id) AS r FROM orders o) "
     "ORDER BY id"},
    {"product sales rank",
     "dense rank over a lookup of an aggregation, with the product's supplier name",
     "WITH " LINES ", " PRODUCTS ", " SUPPLIERS ", PQ := SUM(L_QTY) GROUP BY L_PROD, "
     "P_QTY := COALESCE(RELATED(PQ VIA PROD_ID), 0), P_SNAME := RELATED(S_NAME VIA P_SUPP), "
     "RK := DENSE_RANK() OVER (ORDER BY P_QTY DESC) SELECT P_NAME, P_SNAME, P_QTY, RK "
     "FOR PROD_ID := BIND_COLUMNS(id FROM TABLE(products)), NESTED " FOR_LINES " ORDER BY RK",
     "SELECT p.name, s.name, COALESCE(q, 0) AS pq, DENSE_RANK() OVER (ORDER BY COALESCE(q, 0) "
     "DESC) AS rk FROM products p LEFT JOIN suppliers s ON s.id = p.supplier LEFT JOIN (SELECT "
     "product, SUM(qty) AS q FROM lines GROUP BY product) l ON l.product = p.id ORDER BY rk"},
    {"order sequence per customer name", "row number and lag partitioned by a lookup",
     "WITH " ORDERS ", " CUSTOMERS ", O_CNAME := RELATED(C_NAME VIA O_CUST), "
     "RN := ROW_NUMBER() OVER (PARTITION BY O_CNAME ORDER BY O_DATE), "
     "PREV_DATE := LAG(O_DATE) OVER (PARTITION BY O_CNAME ORDER BY O_DATE) "
     "SELECT ORDER_ID, O_CNAME, RN, PREV_DATE FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, c.name, ROW_NUMBER() OVER (PARTITION BY c.name ORDER BY o.odate), "
     "LAG(o.odate) OVER (PARTITION BY c.name ORDER BY o.odate) FROM orders o LEFT JOIN customers "
     "c ON c.id = o.customer ORDER BY o.id"},
    {"line revenue beside its supplier nation's total",
     "window sum partitioned by a two-hop lookup of a formula over lookups",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " SUPPLIERS ", " LINE_REVENUE
     ", P_SNATION := RELATED(S_NATION VIA P_SUPP), L_SNATION := RELATED(P_SNATION VIA L_PROD), "
     "TOTAL := SUM(L_REV) OVER (PARTITION BY L_SNATION) SELECT LINE_ID, L_REV, TOTAL "
     "FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT x.id, x.rev, SUM(x.rev) OVER (PARTITION BY s.nation) FROM (" SQL_LINE_REVENUE
     ") x LEFT JOIN suppliers s ON s.id = x.supplier ORDER BY x.id"},

    // EXTEND over rows, arrays and sources.
    {"order row extended by its customer",
     "EXTEND of a row of bound features by two source columns",
     "WITH " ORDERS ", " CUSTOMERS ", O_ROW := ROW(ORDER_ID AS id, O_CUST AS cust), "
     "W := EXTEND(O_ROW WITH C_NAME AS name, C_SEGMENT AS segment VIA cust BIND TO CUST_ID) "
     "SELECT ORDER_ID, W FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, {'id': o.id, 'cust': o.customer, 'name': c.name, 'segment': c.segment} FROM "
     "orders o LEFT JOIN customers c ON c.id = o.customer ORDER BY o.id"},
    {"array of lines extended by product and supplier names",
     "EXTEND of a constant array by a source column and a one-hop lookup",
     "WITH " PRODUCTS ", " SUPPLIERS ", P_SNAME := RELATED(S_NAME VIA P_SUPP), "
     "A := ARRAY[ROW(1 AS line, 1002 AS product), ROW(2 AS line, 1004 AS product), ROW(3 AS "
     "line, 1099 AS product)], W := EXTEND(A WITH P_NAME AS name, P_SNAME AS supplier VIA "
     "product BIND TO PROD_ID) SELECT W",
     "SELECT list({'line': a.line, 'product': a.product, 'name': p.name, 'supplier': s.name} "
     "ORDER BY a.line) FROM (VALUES (1, 1002), (2, 1004), (3, 1099)) a(line, product) LEFT JOIN "
     "products p ON p.id = a.product LEFT JOIN suppliers s ON s.id = p.supplier"},
    {"customer orders packed and extended by their status",
     "EXTEND of an array aggregated per customer and looked up, by a source column",
     "WITH " ORDERS ", " CUSTOMERS ", C_ORDS := ARRAY_AGG(ROW(ORDER_ID AS id, O_DATE AS d) "
     "ORDER BY ORDER_ID) GROUP BY O_CUST, T := RELATED(C_ORDS VIA CUST_ID), "
     "W := EXTEND(T WITH O_STATUS AS status VIA id BIND TO ORDER_ID) SELECT CUST_ID, W "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " WHERE CUST_ID < 6 ORDER BY CUST_ID",
     "SELECT c.id, (SELECT list({'id': o.id, 'd': o.odate, 'status': o.status} ORDER BY o.id) "
     "FROM orders o WHERE o.customer = c.id) FROM customers c WHERE c.id < 6 ORDER BY c.id"},
    // An aggregate over finer rows bound by its GROUP BY key, beside a column bound by a key
    // of its own: each base row keeps one value of each.
    {"order row extended by its line quantity",
     "EXTEND of a row by an aggregate of nested rows, bound to its GROUP BY key",
     "WITH " ORDERS ", " LINES ", Q := SUM(L_QTY) GROUP BY L_ORDER, O_ROW := ROW(ORDER_ID AS "
     "id), W := EXTEND(O_ROW WITH Q AS q VIA id BIND TO L_ORDER) SELECT ORDER_ID, W "
     "FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, {'id': o.id, 'q': (SELECT SUM(l.qty) FROM lines l WHERE l.order_id = o.id)} "
     "FROM orders o ORDER BY o.id"},
    {"order row extended by its line quantity and its status",
     "EXTEND of a row by an aggregate and a source column, each bound by a key pair",
     "WITH " ORDERS ", " LINES ", Q := SUM(L_QTY) GROUP BY L_ORDER, O_ROW := ROW(ORDER_ID AS "
     "id, O_CUST AS cust), W := EXTEND(O_ROW WITH Q AS q, O_STATUS AS st VIA id, id BIND TO "
     "L_ORDER, ORDER_ID) SELECT ORDER_ID, W FOR " FOR_ORDERS ", NESTED " FOR_LINES
     " ORDER BY ORDER_ID",
     "SELECT o.id, {'id': o.id, 'cust': o.customer, 'q': (SELECT SUM(l.qty) FROM lines l WHERE "
     "l.order_id = o.id), 'st': o.status} FROM orders o ORDER BY o.id"},
    // An aggregate grouped by a feature of the bound key (a field of the key's source row, a
    // formula of the key) has groups coarser than the key: each key gets the value of the group
    // it falls in, and an aggregate without GROUP BY beside it stays one over the key's rows.
    {"line rows extended by the quantity of their order",
     "EXTEND of a constant array by an aggregate grouped by a source column of the bound key, "
     "beside a count of the key's rows",
     "WITH " LINES ", Q := SUM(L_QTY) GROUP BY L_ORDER, N := COUNT(*), A := ARRAY[ROW(1 AS l), "
     "ROW(3 AS l), ROW(9 AS l)], W := EXTEND(A WITH Q AS oq, N AS n VIA l BIND TO LINE_ID) "
     "SELECT W FOR NESTED " FOR_LINES,
     "SELECT list({'l': a.l, 'oq': (SELECT SUM(x.qty) FROM lines x WHERE x.order_id = "
     "l.order_id), 'n': (SELECT COUNT(*) FROM lines y WHERE y.id = a.l)} ORDER BY a.l) FROM "
     "(VALUES (1), (3), (9)) a(l) LEFT JOIN lines l ON l.id = a.l"},
    {"order row extended by the customers of its parity",
     "EXTEND of a row by an aggregate grouped by a formula of the bound key, beside a count of "
     "the key's rows",
     "WITH " ORDERS ", OP := ORDER_ID % 2, S := SUM(O_CUST) GROUP BY OP, N := COUNT(*), "
     "O_ROW := ROW(ORDER_ID AS id), W := EXTEND(O_ROW WITH S AS same_parity, N AS own VIA id "
     "BIND TO ORDER_ID) SELECT ORDER_ID, W FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, {'id': o.id, 'same_parity': (SELECT SUM(x.customer) FROM orders x WHERE x.id "
     "% 2 = o.id % 2), 'own': (SELECT COUNT(*) FROM orders y WHERE y.id = o.id)} FROM orders o "
     "ORDER BY o.id"},
    // Aggregates without GROUP BY bound to a key computed from a source row (a line's order)
    // are taken over the rows of each key, a COUNT(*) that reads no column too.
    {"order row extended by the count and quantity of its lines",
     "EXTEND of a row by aggregates without GROUP BY, bound to a source column of nested rows",
     "WITH " ORDERS ", " LINES ", N := COUNT(*), S := SUM(L_QTY), O_ROW := ROW(ORDER_ID AS id), "
     "W := EXTEND(O_ROW WITH N AS n, S AS q VIA id BIND TO L_ORDER) SELECT ORDER_ID, W "
     "FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, {'id': o.id, 'n': (SELECT COUNT(*) FROM lines l WHERE l.order_id = o.id), "
     "'q': (SELECT SUM(l.qty) FROM lines l WHERE l.order_id = o.id)} FROM orders o ORDER BY o.id"},
    {"order row extended by its line count and the quantity of its parity",
     "EXTEND of a row by a count of the rows of a key computed from a source row, beside an "
     "aggregate grouped by a formula of that key",
     "WITH " ORDERS ", " LINES ", N := COUNT(*), LP := L_ORDER % 2, SP := SUM(L_QTY) GROUP BY LP, "
     "O_ROW := ROW(ORDER_ID AS id), W := EXTEND(O_ROW WITH N AS n, SP AS parity_qty VIA id BIND "
     "TO L_ORDER) SELECT ORDER_ID, W FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, {'id': o.id, 'n': (SELECT COUNT(*) FROM lines l WHERE l.order_id = o.id), "
     "'parity_qty': (SELECT SUM(x.qty) FROM lines x WHERE x.order_id % 2 = o.id % 2)} FROM "
     "orders o ORDER BY o.id"},
    // A count that reads no column of the bound rows, bound to an input whose rows carry
    // another input: each key keeps one row, alone and after another EXTEND of the same key.
    {"row extended by the count of its bound rows",
     "EXTEND of a row by a COUNT(*) bound to one input of bound pairs, and the same EXTEND of "
     "a row already extended by a total of the pairs",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), N := COUNT(*), S := SUM(X), O := ROW(7 AS "
     "k), W := EXTEND(O WITH N AS n VIA k BIND TO C), V := EXTEND(O WITH S AS s VIA k BIND TO "
     "C), V2 := EXTEND(V WITH N AS n VIA k BIND TO C) SELECT W, V2 "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, 5)))",
     "WITH b(c, x) AS (VALUES (7, 1), (7, 2), (8, 5)) SELECT {'k': 7, 'n': (SELECT COUNT(*) "
     "FROM b WHERE c = 7)}, {'k': 7, 's': (SELECT SUM(x) FROM b WHERE c = 7), 'n': (SELECT "
     "COUNT(*) FROM b WHERE c = 7)}"},
    {"array extended by the parity totals of bound rows",
     "EXTEND of a constant array by aggregates grouped by a formula of the bound key, by the "
     "key, and by nothing, over bound rows that repeat the key",
     "WITH C := INPUT(BIGINT), X := INPUT(BIGINT), G := C % 2, S := SUM(X) GROUP BY G, "
     "T := SUM(X) GROUP BY C, N := COUNT(*), A := ARRAY[ROW(8 AS k), ROW(7 AS k), ROW(9 AS k)], "
     "W := EXTEND(A WITH S AS s, T AS t, N AS n VIA k BIND TO C) SELECT W "
     "FOR (C, X) := BIND_VALUES(ARRAY(ROW(7, 1), ROW(7, 2), ROW(8, 5), ROW(9, 4)))",
     "WITH b(c, x) AS (VALUES (7, 1), (7, 2), (8, 5), (9, 4)) SELECT list({'k': a.k, 's': "
     "(SELECT SUM(x) FROM b WHERE b.c % 2 = a.k % 2), 't': (SELECT SUM(x) FROM b WHERE b.c = "
     "a.k), 'n': (SELECT COUNT(*) FROM b WHERE b.c = a.k)} ORDER BY a.o) FROM (VALUES (1, 8), "
     "(2, 7), (3, 9)) a(o, k)"},
    {"customer row extended on its orders",
     "EXTEND ... ON a row by a count and a maximum over a table source",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "COUNT(*) AS n, MAX(O_DATE) AS latest ON O_CUST = BASE[cid]) SELECT CUST_ID, W "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'n': (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id), "
     "'latest': (SELECT MAX(o.odate) FROM orders o WHERE o.customer = c.id)} FROM customers c "
     "ORDER BY c.id"},
    {"customer row extended on its orders, and on those of customer 3 and of the next",
     "VARIANT of EXTEND ... ON a row that replaces the key of the row's only field by a "
     "constant, and by a formula over it",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "COUNT(*) AS n ON O_CUST = BASE[cid]), X := VARIANT(W REPLACING CUST_ID WITH 3), "
     "Y := VARIANT(W REPLACING CUST_ID WITH CUST_ID + 1) SELECT CUST_ID, W, X, Y "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'n': (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id)}, "
     "{'cid': 3, 'n': (SELECT COUNT(*) FROM orders o WHERE o.customer = 3)}, {'cid': c.id + 1, "
     "'n': (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id + 1)} FROM customers c "
     "ORDER BY c.id"},
    {"customer source row extended on its orders",
     "EXTEND ... ON a table source's row, whose fields keep their declared case, matched on its "
     "key field",
     "WITH " ORDERS ", " CUSTOMERS ", W := EXTEND(CUSTOMERS WITH COUNT(*) AS n, MAX(O_DATE) AS "
     "latest ON O_CUST = BASE[id]) SELECT CUST_ID, W FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, {'id': c.id, 'name': c.name, 'nation': c.nation, 'segment': c.segment, 'n': "
     "(SELECT COUNT(*) FROM orders o WHERE o.customer = c.id), 'latest': (SELECT MAX(o.odate) "
     "FROM orders o WHERE o.customer = c.id)} FROM customers c ORDER BY c.id"},
    // The outer query reads the source the EXTEND widens at its own key's grain, and the ON
    // or WITH text reads it again through a lookup: the inner query holds the source as it
    // was written (its outer form read the outer key's binder, which the inner query leaves
    // to its own binding, or no input at all) and was refused.
    {"customer source row, its one-element array and a row of its key extended on the orders "
     "of retail customers",
     "EXTEND ... ON a table source's row, an array of it and a row of its key, whose ON "
     "condition reads a lookup back into the same source",
     "WITH " ORDERS ", " CUSTOMERS ", O_SEG := RELATED(C_SEGMENT VIA O_CUST), W := "
     "EXTEND(CUSTOMERS WITH COUNT(*) AS n ON O_CUST = BASE[id] AND O_SEG = 'retail'), "
     "A := EXTEND(ARRAY[CUSTOMERS] WITH COUNT(*) AS n ON O_CUST = BASE[id] AND O_SEG = "
     "'retail'), C_ROW := ROW(CUST_ID AS cid, C_NAME AS name), R := EXTEND(C_ROW WITH "
     "MAX(O_DATE) AS latest ON O_CUST = BASE[cid] AND O_SEG = 'retail') SELECT CUST_ID, W[n] "
     "AS n, A[1][n] AS an, R FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id AND c.segment = "
     "'retail'), (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id AND c.segment = "
     "'retail'), {'cid': c.id, 'name': c.name, 'latest': (SELECT MAX(o.odate) FROM orders o "
     "WHERE o.customer = c.id AND c.segment = 'retail')} FROM customers c ORDER BY c.id"},
    {"order source row extended on the lines of its customer's orders",
     "EXTEND ... ON a table source's row whose ON condition reads a lookup of the inner "
     "source back into the same source",
     "WITH " ORDERS ", " LINES ", L_CUST := RELATED(O_CUST VIA L_ORDER), W := EXTEND(ORDERS "
     "WITH COUNT(*) AS n, SUM(L_QTY) AS q ON L_CUST = BASE[customer]) SELECT ORDER_ID, W[n] AS "
     "n, W[q] AS q FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT COUNT(*) FROM lines l JOIN orders o2 ON o2.id = l.order_id WHERE "
     "o2.customer = o.customer), (SELECT SUM(l.qty) FROM lines l JOIN orders o2 ON o2.id = "
     "l.order_id WHERE o2.customer = o.customer) FROM orders o ORDER BY o.id"},
    // A lookup of a field of an EXTEND ... ON computes the EXTEND for the looked-up keys: its
    // inner query reads the features the ON and WITH texts name (no edge of the EXTEND's, so
    // not among those the lookup takes) from the request's features, and was refused.
    {"customers looking up the quantity and the line count of the order after their number",
     "RELATED lookup of the fields of an EXTEND ... ON a row of the order key over nested lines",
     "WITH " ORDERS ", " CUSTOMERS ", " LINES ", B := ROW(ORDER_ID AS oid), X := EXTEND(B WITH "
     "SUM(L_QTY) AS q, COUNT(*) AS n ON L_ORDER = BASE[oid]), NEXT_ORDER := CUST_ID + 1, C_Q := "
     "RELATED(X[q] VIA NEXT_ORDER), XN := X[n], C_N := RELATED(XN VIA NEXT_ORDER) SELECT "
     "CUST_ID, C_Q, C_N FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(l.qty) FROM lines l WHERE l.order_id = c.id + 1), (SELECT "
     "COUNT(*) FROM lines l WHERE l.order_id = c.id + 1) FROM customers c ORDER BY c.id"},
    // The lookup binds the order key to the looked-up keys itself, so a NESTED binding of the
    // key in the request leaves it the EXTEND's outer key, which the lookup's typing missed.
    {"customers looking up the quantity and the line count of the order after their number, "
     "with the orders bound nested",
     "RELATED lookup of the fields of an EXTEND ... ON a row of a key the request binds NESTED",
     "WITH " ORDERS ", " CUSTOMERS ", " LINES ", B := ROW(ORDER_ID AS oid), X := EXTEND(B WITH "
     "SUM(L_QTY) AS q, COUNT(*) AS n ON L_ORDER = BASE[oid]), NEXT_ORDER := CUST_ID + 1, C_Q := "
     "RELATED(X[q] VIA NEXT_ORDER), C_X := RELATED(X VIA NEXT_ORDER) SELECT CUST_ID, C_Q, "
     "C_X[n] AS n FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS ", NESTED " FOR_LINES
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(l.qty) FROM lines l WHERE l.order_id = c.id + 1), (SELECT "
     "COUNT(*) FROM lines l WHERE l.order_id = c.id + 1) FROM customers c ORDER BY c.id"},
    // The EXTEND computed inside the inner query of a lookup: the lookup in its ON condition
    // adds a feature of the orders that no edge of the lookup's reaches, and the EXTEND's
    // inner query, sliced from the lookup's, was refused for lacking it.
    {"orders looking up their customer's quantity over the lines of the customer's orders",
     "RELATED lookup of a field of an EXTEND ... ON a row whose ON condition reads a lookup",
     "WITH " ORDERS ", " CUSTOMERS ", " LINES ", L_CUST := RELATED(O_CUST VIA L_ORDER), C_ROW "
     ":= ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH SUM(L_QTY) AS q ON L_CUST = BASE[cid]), "
     "Q := W[q], T := RELATED(Q VIA O_CUST) SELECT ORDER_ID, T FOR " FOR_ORDERS
     ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT SUM(l.qty) FROM lines l JOIN orders o2 ON o2.id = l.order_id WHERE "
     "o2.customer = o.customer) FROM orders o ORDER BY o.id"},
    // An EXTEND of a row of the customer key summed per segment and looked up by a bound
    // segment: every input is bound NESTED, and the row's key was taken for the inner source's
    // (EXTEND-ON-NO-OUTER-KEY).
    {"segments summing their customers' order counts and line quantities",
     "RELATED lookup of aggregates of EXTEND ... ON rows of a key bound NESTED, one ON a column "
     "and one ON a lookup",
     "WITH " ORDERS ", " CUSTOMERS ", " LINES ", L_CUST := RELATED(O_CUST VIA L_ORDER), C_ROW "
     ":= ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH COUNT(*) AS n ON O_CUST = BASE[cid]), "
     "V := EXTEND(C_ROW WITH SUM(L_QTY) AS q ON L_CUST = BASE[cid]), N := SUM(W[n]) GROUP BY "
     "C_SEGMENT, Q := SUM(V[q]) GROUP BY C_SEGMENT, SG := INPUT(VARCHAR), TN := RELATED(N VIA "
     "SG), TQ := RELATED(Q VIA SG) SELECT SG, TN, TQ FOR SG := BIND_VALUES(ARRAY('corp', "
     "'retail', 'none')), NESTED " FOR_CUSTOMERS ", NESTED " FOR_ORDERS ", NESTED " FOR_LINES
     " ORDER BY SG",
     "SELECT v.sg, x.n, x.q FROM (VALUES ('corp'), ('retail'), ('none')) v(sg) LEFT JOIN (SELECT "
     "c.segment, SUM((SELECT COUNT(*) FROM orders o WHERE o.customer = c.id)) AS n, SUM((SELECT "
     "SUM(l.qty) FROM lines l JOIN orders o ON o.id = l.order_id WHERE o.customer = c.id)) AS q "
     "FROM customers c GROUP BY c.segment) x ON x.segment = v.sg ORDER BY v.sg"},
    // A lookup of a field of an EXTEND ... VIA of a table source, or of a ROW or an ARRAY
    // holding the source's row, computes it for the looked-up keys: its inner query reads the
    // source whole, which the source was not split for when no field of it was read, and was
    // left as the source's display text on the template road and refused on the tree road.
    {"lines looking up their order's row extended with its customer's name",
     "RELATED lookup of the fields of an EXTEND ... VIA of a table source, directly and through "
     "an alias of the source, and of the extended row itself",
     "WITH " ORDERS ", " CUSTOMERS ", " LINES ", X := EXTEND(ORDERS WITH C_NAME AS nm VIA "
     "customer BIND TO CUST_ID), XN := X[nm], L_N := RELATED(XN VIA L_ORDER), OA := ORDERS, "
     "Y := EXTEND(OA WITH C_SEGMENT AS sg VIA customer BIND TO CUST_ID), YS := Y[sg] || '/' || "
     "Y[status], L_S := RELATED(YS VIA L_ORDER), L_X := RELATED(X VIA L_ORDER) SELECT "
     "LINE_ID, L_N, L_S, L_X[odate] AS d FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT l.id, c.name, c.segment || '/' || o.status, o.odate FROM lines l LEFT JOIN "
     "orders o ON o.id = l.order_id LEFT JOIN customers c ON c.id = o.customer ORDER BY l.id"},
    {"lines looking up their order's source row held in a row and in an array",
     "RELATED lookup of a ROW and an ARRAY that hold a table source's row whole",
     "WITH " ORDERS ", " LINES ", R := ROW(ORDERS AS o, 1 AS k), RS := R[o][status], L_S := "
     "RELATED(RS VIA L_ORDER), A := ARRAY[ORDERS], AC := A[1][customer], L_C := RELATED(AC VIA "
     "L_ORDER), L_R := RELATED(R VIA L_ORDER) SELECT LINE_ID, L_S, L_C, L_R[o][odate] AS d "
     "FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT l.id, o.status, o.customer, o.odate FROM lines l LEFT JOIN orders o ON o.id = "
     "l.order_id ORDER BY l.id"},
    // The inner query of the lookup selects the alias alone, so the source is read whole
    // through it: it was left unsplit and refused with SOURCE-DISPLAY-NOT-SQL.
    {"orders looking up their customer's source row through an alias",
     "RELATED lookup of an alias of a table source's row, its fields read after the lookup",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := CUSTOMERS, O_ROW := RELATED(C_ROW VIA O_CUST) "
     "SELECT ORDER_ID, O_ROW[name] AS nm, O_ROW FOR " FOR_ORDERS " WHERE O_ROW[segment] <> "
     "'corp' ORDER BY ORDER_ID",
     "SELECT o.id, c.name, {'id': c.id, 'name': c.name, 'nation': c.nation, 'segment': "
     "c.segment} FROM orders o JOIN customers c ON c.id = o.customer WHERE c.segment <> 'corp' "
     "ORDER BY o.id"},
    // The same lookup of an EXTEND ... ON whose base is the table source itself: the inner
    // query held the source unsplit, found no outer key in it, and refused the EXTEND.
    {"customers looking up the lines of the order after their number and their own order's "
     "status, over the order source row extended on its lines",
     "RELATED lookup of the fields of an EXTEND ... ON a table source's row over nested lines",
     "WITH " ORDERS ", " CUSTOMERS ", " LINES ", X := EXTEND(ORDERS WITH SUM(L_QTY) AS q, "
     "COUNT(*) AS n ON L_ORDER = BASE[id]), NEXT_ORDER := CUST_ID + 1, C_Q := RELATED(X[q] VIA "
     "NEXT_ORDER), XN := X[n], C_N := RELATED(XN VIA NEXT_ORDER), C_S := RELATED(X[status] VIA "
     "CUST_ID) SELECT CUST_ID, C_Q, C_N, C_S FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(l.qty) FROM lines l WHERE l.order_id = c.id + 1), (SELECT "
     "COUNT(*) FROM lines l WHERE l.order_id = c.id + 1), (SELECT o.status FROM orders o WHERE "
     "o.id = c.id) FROM customers c ORDER BY c.id"},
    // The outer key read by the rewrites from its binder's rows, and the source the row reads
    // joined to them, hold no edge to the key: the key counted as a second inner grain.
    {"order's customer row extended on the order's lines, matched on the outer key",
     "EXTEND ... ON a row of a source column whose ON condition compares the inner source to "
     "the outer key",
     "WITH " ORDERS ", " LINES ", B := ROW(O_CUST AS c), W := EXTEND(B WITH COUNT(*) AS n, "
     "SUM(L_QTY) AS q ON L_ORDER = ORDER_ID) SELECT ORDER_ID, W FOR " FOR_ORDERS
     ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, {'c': o.customer, 'n': (SELECT COUNT(*) FROM lines l WHERE l.order_id = "
     "o.id), 'q': (SELECT SUM(l.qty) FROM lines l WHERE l.order_id = o.id)} FROM orders o "
     "ORDER BY o.id"},
    // A macro called in the ON condition reads a lookup: the inner query holds the feature the
    // lookup adds (no upstream of the macro's), which it once lacked and was refused.
    {"customer row and statuses extended on the orders of customers of a segment, through a "
     "macro over a lookup",
     "EXTEND ... ON a row and an array whose ON condition calls a MACRO whose formula reads a "
     "RELATED lookup",
     "WITH " ORDERS ", " CUSTOMERS ", O_SEG := RELATED(C_SEGMENT VIA O_CUST), SG := 'retail', "
     "IS_SEG := O_SEG = SG, IN_SEG := MACRO(IS_SEG USING SG), C_ROW := ROW(CUST_ID AS cid), "
     "W := EXTEND(C_ROW WITH COUNT(*) AS n ON O_CUST = BASE[cid] AND IN_SEG('corp')), "
     "A := ARRAY[ROW('F' AS st), ROW('O' AS st)], V := EXTEND(A WITH COUNT(*) AS n ON O_STATUS "
     "= BASE[st] AND IN_SEG('retail')) SELECT CUST_ID, W, V FOR " FOR_CUSTOMERS
     ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'n': (SELECT COUNT(*) FROM orders o JOIN customers c2 ON c2.id "
     "= o.customer WHERE o.customer = c.id AND c2.segment = 'corp')}, (SELECT list({'st': a.st, "
     "'n': (SELECT COUNT(*) FROM orders o JOIN customers c2 ON c2.id = o.customer WHERE "
     "o.status = a.st AND c2.segment = 'retail')} ORDER BY a.k) FROM (VALUES (1, 'F'), (2, "
     "'O')) a(k, st)) FROM customers c ORDER BY c.id"},
    {"statuses extended on their orders",
     "EXTEND ... ON each element of an array by a count and a distinct count of a source",
     "WITH " ORDERS ", A := ARRAY[ROW('F' AS st), ROW('O' AS st), ROW('X' AS st)], "
     "W := EXTEND(A WITH COUNT(*) AS n, COUNT(DISTINCT O_CUST) AS custs ON O_STATUS = BASE[st]) "
     "SELECT W FOR NESTED " FOR_ORDERS,
     "SELECT list({'st': a.st, 'n': (SELECT COUNT(*) FROM orders o WHERE o.status = a.st), "
     "'custs': (SELECT COUNT(DISTINCT o.customer) FROM orders o WHERE o.status = a.st)} ORDER BY "
     "a.k) FROM (VALUES (1, 'F'), (2, 'O'), (3, 'X')) a(k, st)"},
    // The unnested elements carry the bound key beside their fields: a field named as the key
    // keeps each element's own value (it once read the key's value in every element).
    {"customer ids extended on their orders under a field named as the bound key",
     "EXTEND ... ON each element of an array whose field has the name of the outer key",
     "WITH " ORDERS ", " CUSTOMERS ", A := ARRAY[ROW(1 AS cust_id), ROW(CUST_ID AS cust_id), "
     "ROW(2 AS cust_id)], W := EXTEND(A WITH COUNT(*) AS n ON O_CUST = BASE[cust_id]) "
     "SELECT CUST_ID, W FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT list({'cust_id': a.v, 'n': (SELECT COUNT(*) FROM orders o WHERE "
     "o.customer = a.v)} ORDER BY a.k) FROM (SELECT 1 AS k, 1 AS v UNION ALL SELECT 2, c.id "
     "UNION ALL SELECT 3, 2) a) FROM customers c ORDER BY c.id"},
    // The inner request declares the base row's fields and the source builds the row from
    // the unnested columns: a field name holding "#" is quoted in both.
    {"statuses under a field name holding a hash extended on their orders",
     "EXTEND ... ON each element of an array, and ON a row, whose field name holds a hash",
     "WITH " ORDERS ", " CUSTOMERS ", A := ARRAY[ROW('F' AS \"s#t\"), ROW('X' AS \"s#t\")], "
     "W := EXTEND(A WITH COUNT(*) AS n ON O_STATUS = BASE[\"s#t\"]), C_ROW := ROW(CUST_ID AS "
     "\"c#id\"), V := EXTEND(C_ROW WITH COUNT(*) AS n ON O_CUST = BASE[\"c#id\"]) "
     "SELECT CUST_ID, W, V FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT list({'s#t': a.st, 'n': (SELECT COUNT(*) FROM orders o WHERE "
     "o.status = a.st)} ORDER BY a.k) FROM (VALUES (1, 'F'), (2, 'X')) a(k, st)), {'c#id': c.id, "
     "'n': (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id)} FROM customers c ORDER BY "
     "c.id"},
    {"customer row extended on its orders by status",
     "EXTEND ... ON a row by aggregates with their own FILTER and WITHIN conditions",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "COUNT(*) FILTER (WHERE O_STATUS = 'F') AS done, MAX(O_DATE) WITHIN (WHERE O_STATUS = 'O') "
     "AS open_latest, COUNT(*) AS n ON O_CUST = BASE[cid]) SELECT CUST_ID, W "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'done': (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id "
     "AND o.status = 'F'), 'open_latest': (SELECT MAX(o.odate) FROM orders o WHERE o.customer = "
     "c.id AND o.status = 'O'), 'n': (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id)} "
     "FROM customers c ORDER BY c.id"},
    // A WITH text that is a formula of aggregates filters and groups each of its aggregates
    // by the match: none of them reads every row of the source (the calls before the last
    // one once did, or the inner request refused the formula as a syntax error).
    {"customer rows and statuses extended on their orders by formulas of aggregates",
     "EXTEND ... ON a row and each element of an array by formulas of aggregates",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "COUNT(*) + 1 AS n1, COUNT(*) FILTER (WHERE O_STATUS = 'F') * 10 + COUNT(*) AS mix, "
     "(MAX(O_DATE)) AS latest ON O_CUST = BASE[cid]), A := ARRAY[ROW('F' AS st), ROW('O' AS st), "
     "ROW('X' AS st)], V := EXTEND(A WITH 100 * COUNT(DISTINCT O_CUST) + COUNT(*) AS code ON "
     "O_STATUS = BASE[st]) SELECT CUST_ID, W, V FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'n1': (SELECT COUNT(*) + 1 FROM orders o WHERE o.customer = "
     "c.id), 'mix': (SELECT COUNT(*) FILTER (WHERE o.status = 'F') * 10 + COUNT(*) FROM orders o "
     "WHERE o.customer = c.id), 'latest': (SELECT MAX(o.odate) FROM orders o WHERE o.customer = "
     "c.id)}, (SELECT list({'st': a.st, 'code': (SELECT 100 * COUNT(DISTINCT o.customer) + "
     "COUNT(*) FROM orders o WHERE o.status = a.st)} ORDER BY a.k) FROM (VALUES (1, 'F'), (2, "
     "'O'), (3, 'X')) a(k, st)) FROM customers c ORDER BY c.id"},
    {"statuses extended on the orders of two customers",
     "EXTEND ... ON each element of an array by a count with its own FILTER of a disjunction",
     "WITH " ORDERS ", A := ARRAY[ROW('F' AS st), ROW('O' AS st), ROW('X' AS st)], "
     "W := EXTEND(A WITH COUNT(*) FILTER (WHERE O_CUST = 1 OR O_CUST = 9) AS n ON O_STATUS = "
     "BASE[st]) SELECT W FOR NESTED " FOR_ORDERS,
     "SELECT list({'st': a.st, 'n': (SELECT COUNT(*) FROM orders o WHERE o.status = a.st AND "
     "(o.customer = 1 OR o.customer = 9))} ORDER BY a.k) FROM (VALUES (1, 'F'), (2, 'O'), (3, "
     "'X')) a(k, st)"},
    // Quoted literals in the texts that are compiled again as inner requests (a TRANSFORM
    // body, the WITH items and the ON condition of an EXTEND ... ON, a RECURSE body) keep their
    // doubled quotes: a text holding a quote, an empty text, a backslash and letters outside
    // ASCII stay the values written (they once lost a quote and were read as code, or refused
    // as a syntax error of the inner request). A text holding a line break keeps it as written
    // where the template road indents the inner SQL it embeds.
    {"customer orders transformed with quoted texts",
     "TRANSFORM body over a looked-up array, comparing with and appending quoted texts",
     "WITH " ORDERS ", " CUSTOMERS ", ST := ARRAY_AGG(ROW(ORDER_ID AS id, O_STATUS AS st)) "
     "GROUP BY O_CUST, C_ST := RELATED(ST VIA CUST_ID), T := C_ST.TRANSFORM(SELECT id, st = "
     "'F'' OR ''1'' = ''1' AS inj, st || 'it''s' || '' || 'a\\b' || 'l1\nl2' || 'caf\u00e9' "
     "AS s ORDER BY id) SELECT CUST_ID, T FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, COALESCE((SELECT list({'id': o.id, 'inj': o.status = 'F'' OR ''1'' = ''1', "
     "'s': o.status || 'it''s' || '' || 'a\\b' || 'l1\nl2' || 'caf\u00e9'} ORDER BY o.id) FROM "
     "orders o WHERE o.customer = c.id), []) FROM customers c ORDER BY c.id"},
    {"customer row extended on its orders with a quoted condition",
     "EXTEND ... ON a row whose ON condition compares with a text holding quotes",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "COUNT(*) AS n ON O_CUST = BASE[cid] AND O_STATUS <> 'F'' OR ''1'' = ''1') SELECT CUST_ID, W "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'n': (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id AND "
     "o.status <> 'F'' OR ''1'' = ''1')} FROM customers c ORDER BY c.id"},
    {"customer row extended on its orders with quoted texts",
     "EXTEND ... ON a row whose WITH items and ON condition hold quoted texts",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "COUNT(*) FILTER (WHERE O_STATUS = 'it''s') AS q, MAX(O_STATUS || '''' || '' || 'a\\b' || "
     "'l1\nl2') AS s "
     "ON O_CUST = BASE[cid] AND O_STATUS <> 'F'' OR ''1'' = ''1') SELECT CUST_ID, W "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'q': (SELECT COUNT(*) FILTER (WHERE o.status = 'it''s') FROM "
     "orders o WHERE o.customer = c.id AND o.status <> 'F'' OR ''1'' = ''1'), 's': (SELECT "
     "MAX(o.status || '''' || '' || 'a\\b' || 'l1\nl2') FROM orders o WHERE o.customer = c.id AND "
     "o.status <> "
     "'F'' OR ''1'' = ''1')} FROM customers c ORDER BY c.id"},
    {"quoted statuses extended on their orders",
     "EXTEND ... ON each element of an array, its base, WITH items and ON condition holding "
     "quoted texts",
     "WITH " ORDERS ", A := ARRAY[ROW('F' AS st), ROW('it''s' AS st)], W := EXTEND(A WITH "
     "COUNT(*) FILTER (WHERE O_STATUS <> 'x'' OR ''1'' = ''1') AS n, MAX(O_STATUS || 'a\\b''') "
     "AS m ON O_STATUS = BASE[st] OR BASE[st] = 'it''s' AND O_CUST = 9) SELECT W "
     "FOR NESTED " FOR_ORDERS,
     "SELECT list({'st': a.st, 'n': (SELECT COUNT(*) FILTER (WHERE o.status <> 'x'' OR ''1'' = "
     "''1') FROM orders o WHERE o.status = a.st OR a.st = 'it''s' AND o.customer = 9), 'm': "
     "(SELECT MAX(o.status || 'a\\b''') FROM orders o WHERE o.status = a.st OR a.st = 'it''s' AND "
     "o.customer = 9)} ORDER BY a.k) FROM (VALUES (1, 'F'), (2, 'it''s')) a(k, st)"},
    {"related extend of a two-hop name", "RELATED_EXTEND whose feature is a lookup",
     "WITH " ORDERS ", " CUSTOMERS ", " NATIONS ", C_NNAME := RELATED(N_NAME VIA C_NATION), "
     "O_NNAME := RELATED_EXTEND(C_NNAME VIA O_CUST) SELECT ORDER_ID, O_NNAME FOR " FOR_ORDERS
     " ORDER BY ORDER_ID",
     "SELECT o.id, n.name FROM orders o LEFT JOIN customers c ON c.id = o.customer LEFT JOIN "
     "nations n ON n.id = c.nation ORDER BY o.id"},
    // A RELATED_EXTEND of a RELATED_EXTEND over a third entity binds its key to the input of
    // the rows the inner one is computed for (the order), not to the inputs of what the inner
    // one adds (the customer's, or the grouping of its aggregate), which its own join binds.
    {"line customer name through two related extends",
     "RELATED_EXTEND whose feature is a RELATED_EXTEND over a third entity",
     "WITH " LINES ", " ORDERS ", " CUSTOMERS ", O_CNAME := RELATED_EXTEND(C_NAME VIA O_CUST), "
     "L_CNAME := RELATED_EXTEND(O_CNAME VIA L_ORDER) SELECT LINE_ID, L_CNAME FOR " FOR_LINES
     " ORDER BY LINE_ID",
     "SELECT l.id, c.name FROM lines l LEFT JOIN orders o ON o.id = l.order_id LEFT JOIN "
     "customers c ON c.id = o.customer ORDER BY l.id"},
    {"line customer order count through two related extends",
     "RELATED_EXTEND whose feature is a RELATED_EXTEND of an aggregate grouped by another key",
     "WITH " LINES ", " ORDERS ", C_NORD := COUNT(*) GROUP BY O_CUST, O_NORD := "
     "RELATED_EXTEND(C_NORD VIA O_CUST), L_NORD := RELATED_EXTEND(O_NORD VIA L_ORDER) SELECT "
     "LINE_ID, L_NORD FOR " FOR_LINES ", NESTED " FOR_ORDERS " ORDER BY LINE_ID",
     "SELECT l.id, (SELECT COUNT(*) FROM orders o2 WHERE o2.customer = o.customer) FROM lines l "
     "LEFT JOIN orders o ON o.id = l.order_id ORDER BY l.id"},
    {"line row extended by its price, then priced",
     "EXTEND of a row of source columns, its fields read by a formula",
     "WITH " LINES ", " PRODUCTS ", L_ROW := ROW(LINE_ID AS id, L_PROD AS product, L_QTY AS "
     "qty), W := EXTEND(L_ROW WITH P_PRICE AS price VIA product BIND TO PROD_ID), "
     "AMT := W[price] * W[qty] SELECT LINE_ID, AMT FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT l.id, p.price * l.qty FROM lines l LEFT JOIN products p ON p.id = l.product ORDER "
     "BY l.id"},

    // Lookups into the outer rows' own source: the looked-up feature is computed at the
    // looked-up key even where the outer rows read it (or the source row it comes from)
    // too, in a formula, a WHERE, an ORDER BY or a further lookup.
    {"employee manager salary gap",
     "self-lookup beside the looked-up feature, in a formula, a WHERE and an ORDER BY",
     "WITH " EMPS ", MGR_SAL := RELATED(E_SAL VIA E_MGR), GAP := MGR_SAL - E_SAL "
     "SELECT EMP_ID, MGR_SAL, GAP FOR " FOR_EMPS " WHERE MGR_SAL > E_SAL ORDER BY "
     "MGR_SAL - E_SAL DESC, EMP_ID",
     "SELECT e.id, m.salary, m.salary - e.salary FROM emps e JOIN emps m ON m.id = e.mgr WHERE "
     "m.salary > e.salary ORDER BY m.salary - e.salary DESC, e.id"},
    {"employee manager salary with its comparison",
     "self-lookup and a comparison of it with the outer row's feature, every row",
     "WITH " EMPS ", MGR_SAL := RELATED(E_SAL VIA E_MGR), ABOVE := E_SAL > MGR_SAL "
     "SELECT EMP_ID, MGR_SAL, ABOVE FOR " FOR_EMPS " ORDER BY EMP_ID",
     "SELECT e.id, m.salary, e.salary > m.salary FROM emps e LEFT JOIN emps m ON m.id = e.mgr "
     "ORDER BY e.id"},
    {"employee grand-manager department", "two-hop self-lookup whose base feature is selected",
     "WITH " EMPS ", MGR_DEPT := RELATED(E_DEPT VIA E_MGR), TOP_DEPT := RELATED(MGR_DEPT VIA "
     "E_MGR) SELECT EMP_ID, E_DEPT, TOP_DEPT FOR " FOR_EMPS " ORDER BY EMP_ID",
     "SELECT e.id, e.dept, g.dept FROM emps e LEFT JOIN emps m ON m.id = e.mgr LEFT JOIN emps g "
     "ON g.id = m.mgr ORDER BY e.id"},
    {"employee row extended by the manager's fields",
     "EXTEND ... VIA ... BIND TO into the outer rows' own source, beside a comparison",
     "WITH " EMPS ", E_ROW := ROW(EMP_ID AS eid, E_MGR AS boss), W := EXTEND(E_ROW WITH E_SAL "
     "AS boss_sal, E_DEPT AS boss_dept VIA boss BIND TO EMP_ID), SAME := W[boss_dept] = E_DEPT "
     "SELECT EMP_ID, W, SAME FOR " FOR_EMPS " ORDER BY EMP_ID",
     "SELECT e.id, struct_pack(eid := e.id, boss := e.mgr, boss_sal := m.salary, boss_dept := "
     "m.dept), m.dept = e.dept FROM emps e LEFT JOIN emps m ON m.id = e.mgr ORDER BY e.id"},
    {"employee salaries beside those of fixed colleagues",
     "EXTEND ... VIA ... BIND TO over a constant array of rows and a RELATED at a constant key, "
     "beside the outer rows' own source",
     "WITH " EMPS ", R := ARRAY[ROW(2 AS k), ROW(4 AS k)], W := EXTEND(R WITH E_SAL AS s VIA k "
     "BIND TO EMP_ID), PAIR_SAL := ARRAY_SUM(W[s]), THREE := 3, THREE_DEPT := RELATED(E_DEPT "
     "VIA THREE) SELECT EMP_ID, E_SAL, PAIR_SAL, THREE_DEPT FOR " FOR_EMPS " ORDER BY EMP_ID",
     "SELECT e.id, e.salary, (SELECT SUM(salary) FROM emps WHERE id IN (2, 4)), (SELECT dept "
     "FROM emps WHERE id = 3) FROM emps e ORDER BY e.id"},
    {"employee manager salary gap in a script",
     "self-lookup and its formula defined as temporary features of a script",
     "CREATE TEMPORARY FEATURES AS SELECT hr.id := INPUT(BIGINT), hr.emps := "
     "EXTERNAL_COLUMNS(id BIGINT BIND TO hr.id, mgr BIGINT, salary BIGINT FROM TABLE(emps)), "
     "hr.mgr := hr.emps[mgr], hr.sal := hr.emps[salary];\nCREATE TEMPORARY FEATURES AS SELECT "
     "hr.mgr_sal := RELATED(hr.sal VIA hr.mgr), hr.gap := hr.mgr_sal - hr.sal;\nSELECT hr.id, "
     "hr.gap FOR hr.id := BIND_COLUMNS(id FROM TABLE(emps)) ORDER BY hr.id",
     "SELECT e.id, m.salary - e.salary FROM emps e LEFT JOIN emps m ON m.id = e.mgr ORDER BY "
     "e.id"},
    {"customer referrer segment",
     "lookup of the outer rows' own source at a key looked up from an aggregation",
     "WITH " CUSTOMERS ", RS := INPUT(BIGINT), RD := INPUT(BIGINT), REFERRER := MIN(RS) "
     "GROUP BY RD, MY_REF := RELATED(REFERRER VIA CUST_ID), REF_SEG := RELATED(C_SEGMENT VIA "
     "MY_REF), SAME := REF_SEG = C_SEGMENT SELECT CUST_ID, MY_REF, SAME FOR " FOR_CUSTOMERS
     ", NESTED (RS, RD) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY CUST_ID",
     "SELECT c.id, g.r, p.segment = c.segment FROM customers c LEFT JOIN (SELECT dst, MIN(src) "
     "r FROM referrals GROUP BY dst) g ON g.dst = c.id LEFT JOIN customers p ON p.id = g.r "
     "ORDER BY c.id"},

    // RECURSE: a traversal of the referral edges (with a cycle) and an iteration.
    {"referral reach of each customer",
     "RECURSE traversal over an edge table bound beside the customers",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(CUST_ID AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id VIA id BIND TO "
     "REF_SRC FOLLOW REF_DST MAX_LEVEL 4), REACHED := ARRAY_SORT(R[id]), DEPTH := "
     "ARRAY_MAX(R[level]) SELECT CUST_ID, REACHED, DEPTH FOR " FOR_CUSTOMERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 4) SELECT root, list_sort(list(k)), MAX(level) FROM w GROUP BY root ORDER BY "
     "root"},
    {"referral reach of each order's customer",
     "RECURSE traversal seeded from a source column, which its seed reads from the query around it",
     "WITH " ORDERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(O_CUST AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id VIA id BIND TO "
     "REF_SRC FOLLOW REF_DST MAX_LEVEL 4), REACHED := ARRAY_SORT(R[id]), DEPTH := "
     "ARRAY_MAX(R[level]) SELECT ORDER_ID, REACHED, DEPTH FOR " FOR_ORDERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "ORDER_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, customer, "
     "[customer] FROM orders UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), "
     "r.dst, list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT "
     "w.is_cycle AND w.level < 4) SELECT root, list_sort(list(k)), MAX(level) FROM w GROUP BY "
     "root ORDER BY root"},
    // Seed fields computed by DuckDB macros (NULLIF, LIST_MAX), in the seed row or in a row
    // within it, which the seed, built inside a subquery of the outer row, holds by name.
    {"referral reach of each order's customer but customer 2",
     "RECURSE traversal whose seed field is a NULLIF of a source column",
     "WITH " ORDERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(NULLIF(O_CUST, 2) AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id VIA id "
     "BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 4), REACHED := ARRAY_SORT(R[id]), DEPTH := "
     "ARRAY_MAX(R[level]) SELECT ORDER_ID, REACHED, DEPTH FOR " FOR_ORDERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "ORDER_ID",
     REACH_BUT_CUSTOMER_2},
    // A macro's value within an expression of the seed: in a row whose field the seed reads,
    // and in the rows of an array that the walk carries.
    {"referral reach of each order's customer but customer 2, through a row",
     "RECURSE traversal whose seed field is the field of a row of a NULLIF of a source column",
     "WITH " ORDERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(ROW(NULLIF(O_CUST, 2) AS a)[a] AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] "
     "AS id VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 4), REACHED := ARRAY_SORT(R[id]), "
     "DEPTH := ARRAY_MAX(R[level]) SELECT ORDER_ID, REACHED, DEPTH FOR " FOR_ORDERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "ORDER_ID",
     REACH_BUT_CUSTOMER_2},
    {"referral reach of each order's customer, carrying an array of rows",
     "RECURSE traversal whose seed carries an array of rows, one of a NULLIF of a source column",
     "WITH " ORDERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(O_CUST AS id, ARRAY(ROW(NULLIF(O_CUST, 2) AS a), ROW(O_CUST AS a)) AS arr), "
     "R := SEED.RECURSE(SELECT STEP[REF_DST] AS id, PREV[arr] AS arr VIA id BIND TO REF_SRC "
     "FOLLOW REF_DST MAX_LEVEL 4), REACHED := ARRAY_SORT(R[id]), FIRST_A := R[1][arr][1][a], "
     "LAST_A := R[1][arr][2][a] SELECT ORDER_ID, REACHED, FIRST_A, LAST_A FOR " FOR_ORDERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "ORDER_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path, a, b) AS (SELECT id, 0, false, customer, "
     "[customer], NULLIF(customer, 2), customer FROM orders UNION ALL SELECT w.root, w.level + 1, "
     "list_contains(w.path, r.dst), r.dst, list_append(w.path, r.dst), w.a, w.b FROM w JOIN "
     "referrals r ON r.src = w.k WHERE NOT w.is_cycle AND w.level < 4) SELECT root, "
     "list_sort(list(k)), MAX(a), MAX(b) FROM w GROUP BY root ORDER BY root"},
    {"each order's status but a bracket, and but an open one",
     "RECURSE iteration whose seed fields are NULLIFs in brackets of a text column and a quoted "
     "bracket, one in a row",
     "WITH " ORDERS ", SEED := ROW((NULLIF(O_STATUS, '(')) AS s, ROW((NULLIF(O_STATUS, 'O')) AS "
     "t) AS r), R := SEED.RECURSE(SELECT PREV[s] AS s, PREV[r] AS r MAX_LEVEL 2), S2 := R[3][s], "
     "T2 := R[3][r][t], LEVELS := ARRAY_LENGTH(R) SELECT ORDER_ID, S2, T2, LEVELS FOR " FOR_ORDERS
     " ORDER BY ORDER_ID",
     "SELECT id, NULLIF(status, '('), NULLIF(status, 'O'), 3 FROM orders ORDER BY id"},
    {"count up from each order's customer but customer 2",
     "RECURSE iteration whose seed fields are a NULLIF, a NULLIF in brackets and a row of an "
     "ARRAY_MAX of a source column",
     "WITH " ORDERS ", SEED := ROW(NULLIF(O_CUST, 2) AS n, (NULLIF(O_CUST, 3)) AS k, "
     "ROW(ARRAY_MAX(ARRAY(O_CUST, 3)) AS v) AS m), R := SEED.RECURSE(SELECT PREV[n] + 1 AS n, "
     "PREV[k] + 2 AS k, PREV[m] AS m MAX_LEVEL 3), LAST_N := ARRAY_MAX(R[n]), LAST_K := "
     "ARRAY_MAX(R[k]), TOP_M := R[1][m][v] SELECT ORDER_ID, LAST_N, LAST_K, TOP_M FOR " FOR_ORDERS
     " ORDER BY ORDER_ID",
     "WITH RECURSIVE w(root, level, n, k, m) AS (SELECT id, 0, NULLIF(customer, 2), "
     "NULLIF(customer, 3), GREATEST(customer, 3) FROM orders UNION ALL SELECT root, level + 1, "
     "n + 1, k + 2, m FROM w WHERE level < 3) SELECT root, MAX(n), MAX(k), MAX(m) FROM w GROUP BY "
     "root ORDER BY root"},
    // A DOUBLE literal in a seed field, which the seed's text spells DOUBLE '0.5' and the
    // tree road parses back (it refused the RECURSE with RECURSE-PARSE-FAILED).
    {"double a half or a one from each order's customer",
     "RECURSE iteration whose seed field is an IF between DOUBLE literals",
     "WITH " ORDERS ", SEED := ROW(1 AS n, IF(O_CUST > 1, 0.5e0, 1e0) AS v), R := "
     "SEED.RECURSE(SELECT PREV[n] + 1 AS n, PREV[v] * 2e0 AS v MAX_LEVEL 2), LAST_V := "
     "ARRAY_MAX(R[v]) SELECT ORDER_ID, LAST_V FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT id, IF(customer > 1, 0.5, 1.0)::DOUBLE * 4 FROM orders ORDER BY id"},
    // A body that widens a seed field (a DECIMAL(1,1) grown by 1, an INTEGER multiplied
    // past its range, an INTEGER given a fraction as a DOUBLE) reads the previous level in the
    // widened type from the second level on.
    {"count up from a half and multiply each order's customer",
     "RECURSE iteration whose body widens a DECIMAL and two INTEGER seed fields",
     "WITH " ORDERS
     ", SEED := ROW(0.5 AS n, CAST(O_CUST AS INTEGER) AS m, CAST(O_CUST AS INTEGER) AS h), R := "
     "SEED.RECURSE(SELECT PREV[n] + 1 AS n, PREV[m] * 3000 AS m, CAST(PREV[h] AS DOUBLE) + "
     "0.5e0 AS h MAX_LEVEL 3), LAST_N := ARRAY_MAX(R[n]), LAST_M := ARRAY_MAX(R[m]), LAST_H := "
     "ARRAY_MAX(R[h]) SELECT ORDER_ID, LAST_N, LAST_M, LAST_H FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "WITH RECURSIVE w(root, level, n, m, h) AS (SELECT id, 0, 0.5::DECIMAL(22, 1), "
     "customer::INTEGER::BIGINT, customer::DOUBLE FROM orders UNION ALL SELECT root, level + 1, "
     "n + 1, m * 3000, h + 0.5 FROM w WHERE level < 3) SELECT root, MAX(n), MAX(m), MAX(h) FROM "
     "w GROUP BY root ORDER BY root"},
    {"referral reach of each order's customer, counting up from a half and from 0",
     "RECURSE traversal whose body widens a DECIMAL seed field and gives a BIGINT one a "
     "fraction",
     "WITH " ORDERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(O_CUST AS id, 0.5 AS w, 0 AS h), R := SEED.RECURSE(SELECT STEP[REF_DST] AS "
     "id, PREV[w] + 1 AS w, PREV[h] + 0.5 AS h VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL "
     "4), WS := ARRAY_SORT(R[w]), HS := ARRAY_SORT(R[h]) SELECT ORDER_ID, WS, HS FOR " FOR_ORDERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "ORDER_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path, v, h) AS (SELECT id, 0, false, "
     "customer, [customer], 0.5::DECIMAL(22, 1), 0::DECIMAL(21, 1) FROM orders UNION ALL "
     "SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, list_append(w.path, "
     "r.dst), w.v + 1, w.h + 0.5 FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle "
     "AND w.level < 4) SELECT root, list_sort(list(v)), list_sort(list(h)) FROM w GROUP BY "
     "root ORDER BY root"},
    // A lookup of a traversal, and of an aggregation over traversals: the inner query of
    // the lookup walks the edges too, so it holds the edge inputs and their binding.
    {"referral reach of each order's customer, looked up",
     "lookup of a RECURSE traversal keyed by the customer",
     "WITH " ORDERS ", " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(CUST_ID AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id VIA id BIND TO "
     "REF_SRC FOLLOW REF_DST MAX_LEVEL 4), REACHED := ARRAY_SORT(R[id]), O_REACHED := "
     "RELATED(REACHED VIA O_CUST) SELECT ORDER_ID, O_REACHED FOR " FOR_ORDERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "ORDER_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT DISTINCT customer, 0, false, "
     "customer, [customer] FROM orders UNION ALL SELECT w.root, w.level + 1, "
     "list_contains(w.path, r.dst), r.dst, list_append(w.path, r.dst) FROM w JOIN referrals r ON "
     "r.src = w.k WHERE NOT w.is_cycle AND w.level < 4), reach AS (SELECT root, list_sort(list(k)) "
     "AS reached FROM w GROUP BY root) SELECT o.id, reach.reached FROM orders o LEFT JOIN reach ON "
     "reach.root = o.customer ORDER BY o.id"},
    {"referral reach summed per segment, looked up for each order",
     "lookup of an aggregation of RECURSE traversals grouped by a source column",
     "WITH " ORDERS ", " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(CUST_ID AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id VIA id BIND TO "
     "REF_SRC FOLLOW REF_DST MAX_LEVEL 4), SEG_REACH := SUM(ARRAY_LENGTH(R)) GROUP BY C_SEGMENT, "
     "O_SEGMENT := RELATED(C_SEGMENT VIA O_CUST), O_SEG_REACH := RELATED(SEG_REACH VIA O_SEGMENT) "
     "SELECT ORDER_ID, O_SEGMENT, O_SEG_REACH FOR " FOR_ORDERS ", NESTED " FOR_CUSTOMERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "ORDER_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 4), seg AS (SELECT c.segment, COUNT(*) AS s FROM w JOIN customers c ON c.id = "
     "w.root GROUP BY c.segment) SELECT o.id, c.segment, seg.s FROM orders o LEFT JOIN customers c "
     "ON c.id = o.customer LEFT JOIN seg ON seg.segment = c.segment ORDER BY o.id"},
    // Edges that are looked up in their table by a bound edge id, both ends of them: the
    // binding of the id is the edges' table, where the walk compiled it as a binding of the
    // outer rows and left the id unbound (INPUT-NOT-REWRITTEN).
    {"management chain of each employee over edges looked up by their id",
     "RECURSE traversal whose BIND TO and FOLLOW features are lookups of an edge table",
     "WITH " EMPS ", EDGE_ID := INPUT(BIGINT), EDGES := EXTERNAL_COLUMNS(id BIGINT BIND TO "
     "EDGE_ID, mgr BIGINT FROM TABLE(emps)), UP_FROM := EDGE_ID + 0, UP_TO := EDGES[mgr], "
     "SEED := ROW(EMP_ID AS id), R := SEED.RECURSE(SELECT STEP[UP_TO] AS id VIA id BIND TO "
     "UP_FROM FOLLOW UP_TO MAX_LEVEL 5), DEPTH := ARRAY_MAX(R[level]), CHAIN := R[id] "
     "SELECT EMP_ID, DEPTH, CHAIN FOR " FOR_EMPS
     ", NESTED EDGE_ID := BIND_COLUMNS(id FROM TABLE(emps)) ORDER BY EMP_ID",
     "WITH RECURSIVE w(root, level, k) AS (SELECT id, 0, id FROM emps UNION ALL SELECT w.root, "
     "w.level + 1, e.mgr FROM w JOIN emps e ON e.id = w.k WHERE w.level < 5) SELECT root, "
     "MAX(level), list(k ORDER BY level) FROM w GROUP BY root ORDER BY root"},
    {"referral reach of each customer tagged with a quoted text",
     "RECURSE traversal whose step and WHILE condition hold a text with a quote",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(CUST_ID AS id, '' AS tag), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id, "
     "PREV[tag] || 'it''s' AS tag WHILE PREV[tag] <> 'it''s' VIA id BIND TO REF_SRC FOLLOW "
     "REF_DST MAX_LEVEL 2) SELECT CUST_ID, ARRAY_SORT(R[id]) AS reached, ARRAY_SORT(R[tag]) AS "
     "tags FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM "
     "TABLE(referrals)) ORDER BY CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path, tag) AS (SELECT id, 0, false, id, [id], '' "
     "FROM customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst), w.tag || 'it''s' FROM w JOIN referrals r ON r.src = w.k WHERE "
     "NOT w.is_cycle AND w.level < 2 AND w.tag <> 'it''s') SELECT root, list_sort(list(k)), "
     "list_sort(list(tag)) FROM w GROUP BY root ORDER BY root"},
    {"referral reach of each customer with formulas of the edge",
     "RECURSE traversal whose step reads features computed from the edge columns by nested "
     "formulas",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "SEED := ROW(CUST_ID AS id, 0 AS tot), HOP := (REF_DST + 1) * 2, BIG := IF(REF_DST > 3, 1, "
     "0), HALF := CAST(REF_DST AS DOUBLE) / 2, R := SEED.RECURSE(SELECT STEP[REF_DST] AS id, "
     "PREV[tot] + STEP[HOP] AS tot, STEP[BIG] AS big, STEP[HALF] AS half VIA id BIND TO REF_SRC "
     "FOLLOW REF_DST MAX_LEVEL 4) SELECT CUST_ID, ARRAY_SORT(R[tot]) AS tots, ARRAY_SORT(R[big]) "
     "AS bigs, ARRAY_SORT(R[half]) AS halves FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := "
     "BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path, tot, big, half) AS (SELECT id, 0, false, "
     "id, [id], 0, NULL::INTEGER, NULL::DOUBLE FROM customers UNION ALL SELECT w.root, w.level + "
     "1, list_contains(w.path, r.dst), r.dst, list_append(w.path, r.dst), w.tot + (r.dst + 1) * "
     "2, CASE WHEN r.dst > 3 THEN 1 ELSE 0 END, r.dst / 2 FROM w JOIN referrals r ON r.src = w.k "
     "WHERE NOT w.is_cycle AND w.level < 4) SELECT root, list_sort(list(tot)), "
     "list_sort(list(big)), list_sort(list(half)) FROM w GROUP BY root ORDER BY root"},
    {"referral reach of each customer in a script",
     "RECURSE traversal defined as temporary features of a script, over namespaced edge features "
     "and a step formula read by its field label",
     "CREATE TEMPORARY FEATURES AS SELECT ref.src := INPUT(BIGINT), ref.dst := INPUT(BIGINT), "
     "ref.hop := ref.dst * 10 + 1;\nCREATE TEMPORARY FEATURES AS SELECT ref.id := INPUT(BIGINT), "
     "ref.seed := ROW(ref.id AS id, 0 AS tot), ref.walk := RECURSE(ref.seed USING (SELECT "
     "STEP[ref_dst] AS id, PREV[tot] + STEP[ref_hop] AS tot VIA id BIND TO ref.src FOLLOW "
     "ref.dst MAX_LEVEL 4));\nSELECT ref.id, ARRAY_SORT(ref.walk[id]) AS reached, "
     "ARRAY_SORT(ref.walk[tot]) AS tots FOR ref.id := BIND_COLUMNS(id FROM TABLE(customers)), "
     "NESTED (ref.src, ref.dst) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY ref.id",
     "WITH RECURSIVE w(root, level, is_cycle, k, path, tot) AS (SELECT id, 0, false, id, [id], 0 "
     "FROM customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst), w.tot + r.dst * 10 + 1 FROM w JOIN referrals r ON r.src = w.k "
     "WHERE NOT w.is_cycle AND w.level < 4) SELECT root, list_sort(list(k)), list_sort(list(tot)) "
     "FROM w GROUP BY root ORDER BY root"},
    {"referral reach of each customer with the names and referral counts reached",
     "RECURSE traversal whose step reads a lookup and a lookup of an aggregation of the edges",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), "
     "DST_NAME := RELATED(C_NAME VIA REF_DST), OUT_DEG := COUNT(*) GROUP BY REF_SRC, "
     "DST_OUT := RELATED(OUT_DEG VIA REF_DST), SEED := ROW(CUST_ID AS id), "
     "R := SEED.RECURSE(SELECT STEP[REF_DST] AS id, STEP[DST_NAME] AS nm, STEP[DST_OUT] AS deg "
     "VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 4) SELECT CUST_ID, ARRAY_SORT(R[nm]) AS "
     "names, ARRAY_SORT(R[deg]) AS degs FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := "
     "BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY CUST_ID",
     "WITH RECURSIVE e AS (SELECT r.src, r.dst, c.name, d.n FROM referrals r LEFT JOIN customers "
     "c ON c.id = r.dst LEFT JOIN (SELECT src, COUNT(*) AS n FROM referrals GROUP BY src) d ON "
     "d.src = r.dst), w(root, level, is_cycle, k, path, nm, deg) AS (SELECT id, 0, false, id, "
     "[id], NULL::VARCHAR, NULL::BIGINT FROM customers UNION ALL SELECT w.root, w.level + 1, "
     "list_contains(w.path, e.dst), e.dst, list_append(w.path, e.dst), e.name, e.n FROM w JOIN e "
     "ON e.src = w.k WHERE NOT w.is_cycle AND w.level < 4) SELECT root, list_sort(list(nm)), "
     "list_sort(list(deg)) FROM w GROUP BY root ORDER BY root"},
    // An EXTEND of each order's row by its own key, aggregated per customer and looked up:
    // the lookup's inner query left out the orders' binding as one the EXTEND binds itself,
    // though the EXTEND's base reads the key, so its rows had no binding
    // (INPUT-NOT-REWRITTEN).
    {"customer's order statuses and segments through an EXTEND of each order by its own key",
     "lookup of an aggregation of an EXTEND whose key is its base's own key, adding a column "
     "and a lookup",
     "WITH " ORDERS ", " CUSTOMERS ", O_ROW := ROW(ORDER_ID AS oid), O_X := EXTEND(O_ROW WITH "
     "O_STATUS AS st, RELATED(C_SEGMENT VIA O_CUST) AS seg VIA oid BIND TO ORDER_ID), C_ST := "
     "ARRAY_AGG(O_X[st] || '/' || O_X[seg] ORDER BY ORDER_ID) GROUP BY O_CUST, C_STL := "
     "RELATED(C_ST VIA CUST_ID) SELECT CUST_ID, C_STL FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT list(o.status || '/' || c.segment ORDER BY o.id) FROM orders o WHERE "
     "o.customer = c.id) FROM customers c ORDER BY c.id"},
    // Fields added through keys bound by two bindings, the customers and the referral
    // edges: one inner query over both paired every customer with every edge, so a row
    // joined on both keys found a row only where both bindings hold its key, and one per
    // edge (customer 1 twice, customer 6 without its name).
    {"customer's name and referral count added through two bindings",
     "EXTEND of a ROW through keys bound by two bindings, one of them to an aggregate over "
     "rows with repeated keys",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), OUT_DEG := "
     "COUNT(*) GROUP BY REF_SRC, B := ROW(CUST_ID AS id), W := EXTEND(B WITH C_NAME AS nm, "
     "OUT_DEG AS d VIA id, id BIND TO CUST_ID, REF_SRC) SELECT CUST_ID, W[nm] AS nm, W[d] AS d "
     "FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM "
     "TABLE(referrals)) ORDER BY CUST_ID",
     "SELECT c.id, c.name, (SELECT COUNT(*) FROM referrals r WHERE r.src = c.id HAVING COUNT(*) > "
     "0) FROM customers c ORDER BY c.id"},
    // Two EXTENDs of one traversal through keys of two bindings share one stage: it repeated
    // each element once per edge from its customer.
    {"referral reach of each customer extended with names and referral counts",
     "two EXTENDs of one RECURSE traversal through keys bound by two bindings",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), OUT_DEG := "
     "COUNT(*) GROUP BY REF_SRC, SEED := ROW(CUST_ID AS id), R := SEED.RECURSE(SELECT "
     "STEP[REF_DST] AS id VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 3), RX := EXTEND(R "
     "WITH C_NAME AS nm VIA id BIND TO CUST_ID), RY := EXTEND(R WITH OUT_DEG AS d VIA id BIND "
     "TO REF_SRC) SELECT CUST_ID, ARRAY_LENGTH(R) AS n, ARRAY_SORT(RX[nm]) AS names, "
     "ARRAY_LENGTH(RY) AS ny, ARRAY_SUM(RY[d]) AS degs FOR " FOR_CUSTOMERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 3) SELECT w.root, COUNT(*) AS n, list_sort(list(c.name)), COUNT(*) AS ny, "
     "SUM((SELECT "
     "COUNT(*) FROM referrals r WHERE r.src = w.k HAVING COUNT(*) > 0)) FROM w LEFT JOIN "
     "customers c ON c.id = w.k GROUP BY w.root ORDER BY w.root"},
    // Each referral extended by the referred customer's name and referral count through a
    // key pair of the customers' key and the referrals' source, aggregated per source and
    // looked up: the lookup's inner query left out the referrals' binding, as one that binds
    // a feature the EXTEND binds itself, though it also binds the referred key the EXTEND's
    // base reads, so the aggregate's key had no rows (EXTEND-MISSING-INPUT-FOR-GROUPBY).
    {"names and referral counts of each customer's referred customers",
     "lookup of an aggregation of an EXTEND whose key pair binds the key of another binding "
     "and a feature of the binding of its base",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), OUT_DEG := "
     "COUNT(*) GROUP BY REF_SRC, RF := ROW(REF_DST AS d), EW := EXTEND(RF WITH C_NAME AS nm, "
     "OUT_DEG AS k VIA d, d BIND TO CUST_ID, REF_SRC), NMS := ARRAY_AGG(EW[nm] ORDER BY REF_DST) "
     "GROUP BY REF_SRC, KS := SUM(EW[k]) GROUP BY REF_SRC, C_NMS := RELATED(NMS VIA CUST_ID), "
     "C_KS := RELATED(KS VIA CUST_ID) SELECT CUST_ID, C_NMS, C_KS FOR " FOR_CUSTOMERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "CUST_ID",
     "SELECT c.id, (SELECT list(c2.name ORDER BY r.dst) FROM referrals r LEFT JOIN customers c2 "
     "ON c2.id = r.dst WHERE r.src = c.id), (SELECT SUM((SELECT COUNT(*) FROM referrals r2 WHERE "
     "r2.src = r.dst HAVING COUNT(*) > 0)) FROM referrals r WHERE r.src = c.id) FROM customers c "
     "ORDER BY c.id"},
    // The same split EXTEND over each customer's referral reach, looked up at each referral's
    // referred customer: inside the lookup the outer rows bind the referred key and the
    // referral's source through one binding, so the fields were not split and the referred
    // customer's reach got one row per referral it made (customer 4's sum 5 for 3).
    {"reach sizes and names of the customers each customer referred",
     "lookup of fields of an EXTEND of a RECURSE traversal through keys bound by two bindings, "
     "aggregated per source and looked up",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), OUT_DEG := "
     "COUNT(*) GROUP BY REF_SRC, SEED := ROW(CUST_ID AS id), R := SEED.RECURSE(SELECT "
     "STEP[REF_DST] AS id VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 2), RX := EXTEND(R "
     "WITH C_NAME AS nm, OUT_DEG AS d VIA id, id BIND TO CUST_ID, REF_SRC), V := "
     "ROW(ARRAY_SUM(RX[d]) AS s, ARRAY_SORT(RX[nm]) AS nms), RV := RELATED(V VIA REF_DST), "
     "VS := ARRAY_AGG(RV ORDER BY REF_DST) GROUP BY REF_SRC, C_VS := RELATED(VS VIA CUST_ID) "
     "SELECT CUST_ID, C_VS FOR " FOR_CUSTOMERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 2) SELECT c.id, (SELECT list({'s': (SELECT SUM((SELECT COUNT(*) FROM referrals "
     "r2 WHERE r2.src = w.k HAVING COUNT(*) > 0)) FROM w WHERE w.root = r.dst), 'nms': (SELECT "
     "list_sort(list(c2.name)) FROM w LEFT JOIN customers c2 ON c2.id = w.k WHERE w.root = "
     "r.dst)} ORDER BY r.dst) FROM referrals r WHERE r.src = c.id) FROM customers c ORDER BY "
     "c.id"},
    {"referral reach of each customer keyed by an entity",
     "RECURSE traversal from a seed field of an entity type, its output field named like the "
     "entity",
     "WITH NODE := ENTITY(), CUST_ID := INPUT(BIGINT#NODE), REF_SRC := INPUT(BIGINT), "
     "REF_DST := INPUT(BIGINT), SEED := ROW(CUST_ID AS id), R := SEED.RECURSE(SELECT "
     "STEP[REF_DST] AS node, PREV[id] AS id VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 4) "
     "SELECT CUST_ID, ARRAY_SORT(R[node]) AS reached, ARRAY_SORT(R[id]) AS roots FOR " FOR_CUSTOMERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) "
     "ORDER BY CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 4) SELECT root, list_sort(list(CASE WHEN level > 0 THEN k END)), "
     "list_sort(list(root)) FROM w GROUP BY root ORDER BY root"},
    // The step row holds the reached customer's row, whose field id is named like an output
    // of the body: the type of that row in the recursive member kept the field's name, which
    // was taken for the output and replaced by its formula.
    {"referral reach of each customer with the rows of the customers reached",
     "RECURSE traversal whose step reads a lookup of a source row with a field named like an "
     "output of the body",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), DST := "
     "RELATED(CUSTOMERS VIA REF_DST), SEED := ROW(CUST_ID AS id), R := SEED.RECURSE(SELECT "
     "STEP[REF_DST] AS id, STEP[DST] AS c VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 4) "
     "SELECT CUST_ID, ARRAY_SORT(R[c][name]) AS names, ARRAY_SORT(R[c][id]) AS ids "
     "FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM "
     "TABLE(referrals)) ORDER BY CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 4) SELECT w.root, list_sort(list(c.name)), list_sort(list(c.id)) FROM w LEFT "
     "JOIN customers c ON c.id = w.k AND w.level > 0 GROUP BY w.root ORDER BY w.root"},
    // The body's columns are cut apart at its commas: those of a row built in the body (a
    // struct literal on the tree road) and of a quoted text split a column in two.
    {"referral reach of each customer with the hops taken and a text holding a comma",
     "RECURSE traversal whose body builds a row of two fields and selects a text with a comma",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), SEED := ROW(CUST_ID "
     "AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id, ROW(STEP[REF_DST] AS id, PREV[id] AS "
     "prev_id) AS hop, 'a, b' AS t VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 4) SELECT "
     "CUST_ID, ARRAY_SORT(R[hop][prev_id]) AS froms, ARRAY_SORT(R[t]) AS ts FOR " FOR_CUSTOMERS
     ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY "
     "CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path, prev_id) AS (SELECT id, 0, false, id, "
     "[id], NULL::BIGINT FROM customers UNION ALL SELECT w.root, w.level + 1, "
     "list_contains(w.path, r.dst), r.dst, list_append(w.path, r.dst), w.k FROM w JOIN referrals "
     "r ON r.src = w.k WHERE NOT w.is_cycle AND w.level < 4) SELECT root, "
     "list_sort(list(prev_id)), "
     "list_sort(list(CASE WHEN level > 0 THEN 'a, b' END)) FROM w GROUP BY root ORDER BY root"},
    // A text of the body is a value: a quoted output name or a STEP."field" written in it was
    // taken for a reference and rewritten inside the text.
    {"referral reach of each customer with a text naming an output and a step field",
     "RECURSE traversal whose body selects a text holding a quoted output name and STEP.\"f\"",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), SEED := ROW(CUST_ID "
     "AS id), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id, 'the \"id\" of STEP.\"dst\"' AS t "
     "VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 2) SELECT CUST_ID, ARRAY_SORT(R[t]) AS ts "
     "FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM "
     "TABLE(referrals)) ORDER BY CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 2) SELECT root, list_sort(list(CASE WHEN level > 0 THEN 'the \"id\" of "
     "STEP.\"dst\"' END)) FROM w GROUP BY root ORDER BY root"},
    // A column is found by the alias that ends it: a text before it holding the words
    // as "id" was taken for the column id.
    {"referral reach of each customer beside a text holding the words of an output's alias",
     "RECURSE traversal whose body selects, before an output, a text holding as and its name",
     "WITH " CUSTOMERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), SEED := ROW(CUST_ID "
     "AS id), R := SEED.RECURSE(SELECT 'seen as \"id\"' AS t, STEP[REF_DST] AS id VIA id BIND TO "
     "REF_SRC FOLLOW REF_DST MAX_LEVEL 2) SELECT CUST_ID, ARRAY_SORT(R[id]) AS reached, "
     "ARRAY_SORT(R[t]) AS ts FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := "
     "BIND_COLUMNS(src, dst FROM TABLE(referrals)) ORDER BY CUST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, k, path) AS (SELECT id, 0, false, id, [id] FROM "
     "customers UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, "
     "list_append(w.path, r.dst) FROM w JOIN referrals r ON r.src = w.k WHERE NOT w.is_cycle AND "
     "w.level < 2) SELECT root, list_sort(list(k)), list_sort(list(CASE WHEN level > 0 THEN "
     "'seen as \"id\"' END)) FROM w GROUP BY root ORDER BY root"},
    {"customer revenue doubled until it passes a bound",
     "iterative RECURSE seeded by a lookup of an aggregation of lookups",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", C_REV := SUM(L_REV) GROUP BY L_CUST, T := COALESCE(RELATED(C_REV VIA CUST_ID), 0), "
     "SEED := ROW(T AS v), R := SEED.RECURSE(SELECT PREV[v] * 2 AS v WHILE PREV[v] < 20000 "
     "MAX_LEVEL 5) SELECT CUST_ID, R FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES " ORDER BY CUST_ID",
     "WITH RECURSIVE rev AS (SELECT c.id, COALESCE((SELECT SUM(rev) FROM (" SQL_LINE_REVENUE
     ") x WHERE x.customer = c.id), 0) AS v FROM customers c), w(id, level, v) AS (SELECT id, 0, "
     "v FROM rev UNION ALL SELECT id, level + 1, v * 2 FROM w WHERE v < 20000 AND level < 5) "
     "SELECT id, list({'level': level, 'is_cycle': false, 'v': v} ORDER BY level) FROM w GROUP "
     "BY id ORDER BY id"},
    // A TRANSFORM of constants in an iteration's body is keyed by the one previous row of the
    // level: the multi-row binding of that row refused it as needing a KEY.
    {"customer running totals of transforms in an iteration",
     "iterative RECURSE whose body transforms an array of the previous row and an array of "
     "constants",
     "WITH " CUSTOMERS ", SEED := ROW(CUST_ID AS id, ZIP(ARRAY[CUST_ID, C_NATION] AS x) AS xs, "
     "0 AS tot), R := SEED.RECURSE(SELECT PREV[tot] + PREV[xs].TRANSFORM(SELECT SUM(x) AS s)"
     ".UNWRAP_ONE() + ZIP(ARRAY[1, 5, 2] AS y).TRANSFORM(SELECT MAX(y) AS m).UNWRAP_ONE() AS tot "
     "WHILE PREV[tot] < 40 MAX_LEVEL 3) SELECT CUST_ID, R[tot] AS tots FOR " FOR_CUSTOMERS
     " ORDER BY CUST_ID",
     "WITH RECURSIVE w(root, level, s, tot) AS (SELECT id, 0, id + nation, 0 FROM customers "
     "UNION ALL SELECT root, level + 1, s, tot + s + 5 FROM w WHERE tot < 40 AND level < 3) "
     "SELECT root, list(tot ORDER BY level) FROM w GROUP BY root ORDER BY root"},

    // A lookup without BIND TO binds the one input of a feature built by a method call.
    {"doubling steps of each order's customer number",
     "lookup without BIND TO of the length of an iterative RECURSE over a bare input",
     "WITH " ORDERS ", K := INPUT(BIGINT), SEED := ROW(K AS v), R := SEED.RECURSE(SELECT "
     "PREV[v] * 2 AS v WHILE PREV[v] < 10 MAX_LEVEL 5), STEPS := ARRAY_LENGTH(R), "
     "T := RELATED(STEPS VIA O_CUST) SELECT ORDER_ID, T FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "WITH RECURSIVE w(k, level, v) AS (SELECT DISTINCT customer, 0, customer FROM orders "
     "UNION ALL SELECT k, level + 1, v * 2 FROM w WHERE v < 10 AND level < 5) SELECT o.id, "
     "(SELECT COUNT(*) FROM w WHERE w.k = o.customer) FROM orders o ORDER BY o.id"},
    {"customer nation summed with its double",
     "lookup without BIND TO of a TRANSFORM of an array built from a bare input",
     "WITH " CUSTOMERS ", K := INPUT(BIGINT), A := ARRAY[ROW(K AS n), ROW(K * 2 AS n)], "
     "X := A.TRANSFORM(SELECT SUM(n) AS s), T := RELATED(X VIA C_NATION) SELECT CUST_ID, T "
     "FOR " FOR_CUSTOMERS " ORDER BY CUST_ID",
     "SELECT id, [{'s': nation * 3}] FROM customers ORDER BY id"},

    {"order customer and the next customer's name",
     "VARIANT of a one-hop lookup that replaces its VIA key",
     "WITH " ORDERS ", " CUSTOMERS ", T := RELATED(C_NAME VIA O_CUST), NEXT := O_CUST + 1, "
     "X := VARIANT(T REPLACING O_CUST WITH NEXT) SELECT ORDER_ID, T, X FOR " FOR_ORDERS
     " ORDER BY ORDER_ID",
     "SELECT o.id, c.name, n.name FROM orders o LEFT JOIN customers c ON c.id = o.customer "
     "LEFT JOIN customers n ON n.id = o.customer + 1 ORDER BY o.id"},

    // ARRAY_MERGE of a looked-up array with a constant one: every customer keeps its row, one
    // without orders (whose looked-up array is NULL) with NULL (its row was dropped, and the
    // constant array alone folded the others into one).
    {"customers' orders merged with the labels of their statuses",
     "ARRAY_MERGE VIA a field of an array aggregated per customer and looked up, with a "
     "constant array",
     "WITH " CUSTOMERS ", " ORDERS ", C_ORD := ARRAY_AGG(ROW(ORDER_ID AS id, O_STATUS AS st) "
     "ORDER BY ORDER_ID) GROUP BY O_CUST, T := RELATED(C_ORD VIA CUST_ID), S := ARRAY[ROW('F' AS "
     "st, 'filled' AS label), ROW('O' AS st, 'open' AS label)], M := ARRAY_MERGE(T, S VIA st) "
     "SELECT CUST_ID, M FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT list({'id': o.id, 'st': o.status, 'label': s.label} ORDER BY "
     "o.id) FROM orders o LEFT JOIN (VALUES ('F', 'filled'), ('O', 'open')) s(st, label) ON "
     "s.st = o.status WHERE o.customer = c.id) FROM customers c ORDER BY c.id"},

    // A TRANSFORM total beside a value of the outer row: a customer without orders (its
    // looked-up array is NULL) gets the count over none beside its own key.
    {"customers' open orders counted beside their key",
     "TRANSFORM whose inner total reads an imported feature of the outer rows, over a looked-up "
     "array that is NULL for some rows",
     "WITH " CUSTOMERS ", " ORDERS ", C_ORD := ARRAY_AGG(ROW(ORDER_ID AS id, O_STATUS AS st)) "
     "GROUP BY O_CUST, T := RELATED(C_ORD VIA CUST_ID), X := TRANSFORM(T USING (SELECT COUNT(*) "
     "FILTER (WHERE st = 'O') * 100 + CUST_ID AS n) WITH (IMPORT = ARRAY[FEATURE 'CUST_ID'])) "
     "SELECT CUST_ID, X FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, [{'n': (SELECT COUNT(*) FILTER (WHERE o.status = 'O') FROM orders o WHERE "
     "o.customer = c.id) * 100 + c.id}] FROM customers c ORDER BY c.id"},

    // Collecting aggregates of a TRANSFORM without an ORDER BY of their own follow the looked-up
    // array, itself ordered by its aggregate; a customer without orders gets them over none.
    {"customers' statuses joined in the order of their orders",
     "TRANSFORM whose unordered STRING_AGG and ARRAY_AGG read a looked-up array aggregated in a "
     "descending order",
     "WITH " CUSTOMERS ", " ORDERS ", C_ORD := ARRAY_AGG(ROW(ORDER_ID AS id, O_STATUS AS st) "
     "ORDER BY ORDER_ID DESC) GROUP BY O_CUST, T := RELATED(C_ORD VIA CUST_ID), X := "
     "T.TRANSFORM(SELECT STRING_AGG(st, '') AS s, ARRAY_AGG(id) AS ids) SELECT CUST_ID, X "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, [{'s': (SELECT STRING_AGG(o.status, '' ORDER BY o.id DESC) FROM orders o WHERE "
     "o.customer = c.id), 'ids': (SELECT LIST(o.id ORDER BY o.id DESC) FROM orders o WHERE "
     "o.customer = c.id)}] FROM customers c ORDER BY c.id"},

    // TRANSFORM over arrays aggregated from the tables.
    {"order lines summarised per category",
     "TRANSFORM with a grouping and an order, over an array aggregated from lookups",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_PRODUCT
     ", O_LINES := ARRAY_AGG(ROW(L_CAT AS cat, L_QTY AS q)) GROUP BY L_ORDER, "
     "T := RELATED(O_LINES VIA ORDER_ID), S := T.TRANSFORM(SELECT cat, SUM(q) GROUP BY cat AS "
     "total ORDER BY cat) SELECT ORDER_ID, S FOR " FOR_ORDERS ", NESTED " FOR_LINES
     " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT list({'cat': cat, 'total': q} ORDER BY cat) FROM (SELECT p.category "
     "AS cat, SUM(l.qty) AS q FROM lines l LEFT JOIN products p ON p.id = l.product WHERE "
     "l.order_id = o.id GROUP BY p.category)) FROM orders o ORDER BY o.id"},
    {"order lines beside their category's quantity",
     "TRANSFORM showing each element beside an aggregate of a coarser grouping of the elements",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_PRODUCT
     ", O_LINES := ARRAY_AGG(ROW(L_CAT AS cat, L_QTY AS q)) GROUP BY L_ORDER, "
     "T := RELATED(O_LINES VIA ORDER_ID), S := T.TRANSFORM(SELECT cat, q, SUM(q) GROUP BY cat AS "
     "ct ORDER BY cat, q) SELECT ORDER_ID, S FOR " FOR_ORDERS ", NESTED " FOR_LINES
     " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT list({'cat': cat, 'q': q, 'ct': ct} ORDER BY cat, q) FROM (SELECT "
     "p.category AS cat, l.qty AS q, SUM(l.qty) OVER (PARTITION BY p.category) AS ct FROM lines l "
     "LEFT JOIN products p ON p.id = l.product WHERE l.order_id = o.id)) FROM orders o ORDER BY "
     "o.id"},
    // A field that a CARRY gives every element holds one value per array: shown, ordered by
    // or read beside an aggregate over a grouping of the elements, each group gives one row.
    {"carried value beside its group's sum", "TRANSFORM of a CARRY showing the carried field",
     "WITH " CARRIED_GROUPS ", T := CR.TRANSFORM(SELECT g, m, SUM(a) GROUP BY g AS s ORDER BY g) "
     "SELECT K, T" FOR_CARRIED_GROUPS,
     "SELECT k, (SELECT list({'g': g, 'm': k * 10, 's': s} ORDER BY g) FROM " SQL_CARRIED_GROUPS
     ")" SQL_FOR_CARRIED_GROUPS},
    {"groups ordered by a carried value", "TRANSFORM of a CARRY ordered by the carried field",
     "WITH " CARRIED_GROUPS ", T := CR.TRANSFORM(SELECT g, SUM(a) GROUP BY g AS s ORDER BY m, g) "
     "SELECT K, T" FOR_CARRIED_GROUPS,
     "SELECT k, (SELECT list({'g': g, 's': s} ORDER BY g) FROM " SQL_CARRIED_GROUPS
     ")" SQL_FOR_CARRIED_GROUPS},
    {"formula of a carried value beside its group's sum",
     "TRANSFORM of a CARRY showing a formula of the carried field",
     "WITH " CARRIED_GROUPS ", T := CR.TRANSFORM(SELECT g, m + 1 AS m1, SUM(a) GROUP BY g AS s "
     "ORDER BY g) SELECT K, T" FOR_CARRIED_GROUPS,
     "SELECT k, (SELECT list({'g': g, 'm1': k * 10 + 1, 's': s} ORDER BY g) "
     "FROM " SQL_CARRIED_GROUPS ")" SQL_FOR_CARRIED_GROUPS},
    {"group sum plus a carried value",
     "TRANSFORM of a CARRY adding the carried field to a grouped aggregate",
     "WITH " CARRIED_GROUPS ", T := CR.TRANSFORM(SELECT g, SUM(a) GROUP BY g AS s, s + m AS sm "
     "ORDER BY g) SELECT K, T" FOR_CARRIED_GROUPS,
     "SELECT k, (SELECT list({'g': g, 's': s, 'sm': s + k * 10} ORDER BY g) "
     "FROM " SQL_CARRIED_GROUPS ")" SQL_FOR_CARRIED_GROUPS},
    {"carried value beside its group's count and maximum",
     "TRANSFORM of a CARRY showing the carried field beside two grouped aggregates",
     "WITH " CARRIED_GROUPS ", T := CR.TRANSFORM(SELECT g, m, COUNT(*) GROUP BY g AS n, MAX(a) "
     "GROUP BY g AS x ORDER BY g) SELECT K, T" FOR_CARRIED_GROUPS,
     "SELECT k, (SELECT list({'g': g, 'm': k * 10, 'n': n, 'x': x} ORDER BY g) "
     "FROM " SQL_CARRIED_GROUPS ")" SQL_FOR_CARRIED_GROUPS},
    {"carried bound value named like it beside its group's sum",
     "TRANSFORM of a CARRY of the bound input under its own name",
     "WITH K := INPUT(BIGINT), CR := CARRY(K AS k INTO ZIP(ARRAY[1, 1, 2] AS g, ARRAY[1, K, 2] AS "
     "a)), T := CR.TRANSFORM(SELECT g, k, SUM(a) GROUP BY g AS s ORDER BY g) SELECT K, "
     "T" FOR_CARRIED_GROUPS,
     "SELECT k, (SELECT list({'g': g, 'k': k, 's': s} ORDER BY g) FROM " SQL_CARRIED_GROUPS
     ")" SQL_FOR_CARRIED_GROUPS},
    {"order status beside its lines' category quantities",
     "TRANSFORM of a CARRY of a looked-up array showing the carried field",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_PRODUCT
     ", O_LINES := ARRAY_AGG(ROW(L_CAT AS cat, L_QTY AS q)) GROUP BY L_ORDER, "
     "T := RELATED(O_LINES VIA ORDER_ID), CT := CARRY(O_STATUS AS st INTO T), "
     "S := CT.TRANSFORM(SELECT cat, st, SUM(q) GROUP BY cat AS sq ORDER BY cat) "
     "SELECT ORDER_ID, S FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT list({'cat': cat, 'st': o.status, 'sq': sq} ORDER BY cat) FROM "
     "(SELECT p.category AS cat, SUM(l.qty) AS sq FROM lines l LEFT JOIN products p ON p.id = "
     "l.product WHERE l.order_id = o.id GROUP BY p.category)) FROM orders o ORDER BY o.id"},
    {"order status kept by an extension of its lines",
     "TRANSFORM of an EXTEND of a CARRY showing the carried field",
     "WITH " LINES ", " PRODUCTS ", " ORDERS
     ", O_LINES := ARRAY_AGG(ROW(L_PROD AS prod, L_QTY AS q)) GROUP BY L_ORDER, "
     "T := RELATED(O_LINES VIA ORDER_ID), CT := CARRY(O_STATUS AS st INTO T), "
     "W := EXTEND(CT WITH P_CAT AS cat VIA prod BIND TO PROD_ID), "
     "S := W.TRANSFORM(SELECT cat, st, SUM(q) GROUP BY cat AS sq ORDER BY cat) "
     "SELECT ORDER_ID, S FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT list({'cat': cat, 'st': o.status, 'sq': sq} ORDER BY cat) FROM "
     "(SELECT p.category AS cat, SUM(l.qty) AS sq FROM lines l LEFT JOIN products p ON p.id = "
     "l.product WHERE l.order_id = o.id GROUP BY p.category)) FROM orders o ORDER BY o.id"},
    {"customer order revenues summarised",
     "TRANSFORM of two aggregates over an array of lookups of an aggregation",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", O_REV := SUM(L_REV) GROUP BY L_ORDER, O_T := RELATED(O_REV VIA ORDER_ID), "
     "C_REVS := ARRAY_AGG(ROW(O_T AS r)) GROUP BY O_CUST, T := RELATED(C_REVS VIA CUST_ID), "
     "S := T.TRANSFORM(SELECT SUM(r) AS total, MAX(r) AS top) SELECT CUST_ID, S "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS ", NESTED " FOR_LINES
     " WHERE CUST_ID < 6 ORDER BY CUST_ID",
     "SELECT c.id, [{'total': SUM(r), 'top': MAX(r)}] FROM customers c JOIN (SELECT o.customer, "
     "(SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.order_id = o.id) AS r FROM orders o) "
     "y ON y.customer = c.id WHERE c.id < 6 GROUP BY c.id ORDER BY c.id"},
    {"order lines counted above an imported bound", "TRANSFORM importing an outer constant feature",
     "WITH " LINES ", " ORDERS ", MIN_Q := 3, O_QS := ARRAY_AGG(ROW(L_QTY AS q)) GROUP BY "
     "L_ORDER, T := RELATED(O_QS VIA ORDER_ID), S := TRANSFORM(T USING (SELECT COUNT(*) FILTER "
     "(WHERE q >= MIN_Q) AS n) WITH (IMPORT = ARRAY[MIN_Q])) SELECT ORDER_ID, S "
     "FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, [{'n': (SELECT COUNT(*) FILTER (WHERE qty >= 3) FROM lines l WHERE l.order_id "
     "= o.id)}] FROM orders o ORDER BY o.id"},

    // UDFs, macros and variants over lookups and aggregations.
    {"order revenue by a UDF",
     "UDF of three arguments over source columns and a lookup, aggregated and looked up",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_PRODUCT
     ", NET := UDF(SIGNATURE (Q BIGINT, P BIGINT, D BIGINT) RETURNS BIGINT IMPLEMENTED AS "
     "DUCKDB SQL (Q * P * (100 - D))), O_NET := SUM(NET(L_QTY, L_PRICE, L_DISC)) GROUP BY "
     "L_ORDER, T := RELATED(O_NET VIA ORDER_ID) SELECT ORDER_ID, T FOR " FOR_ORDERS
     ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.order_id = o.id) "
     "FROM orders o ORDER BY o.id"},
    {"customer revenue at list price by a macro",
     "MACRO call replacing a source column under a formula of lookups, aggregated",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", GROSS := MACRO(L_REV USING L_DISC), C_GROSS := SUM(GROSS(0)) GROUP BY L_CUST, "
     "T := RELATED(C_GROSS VIA CUST_ID) SELECT CUST_ID, T FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(qty * price * 100) FROM (" SQL_LINE_REVENUE ") x WHERE "
     "x.customer = c.id) FROM customers c ORDER BY c.id"},
    {"customer revenue and its variant without discounts",
     "VARIANT of a lookup of an aggregation, replacing a source column of the inner rows",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", C_REV := SUM(L_REV) GROUP BY L_CUST, T := RELATED(C_REV VIA CUST_ID), "
     "V := VARIANT(T REPLACING L_DISC WITH 0) SELECT CUST_ID, T, V FOR " FOR_CUSTOMERS
     ", NESTED " FOR_LINES " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.customer = c.id), "
     "(SELECT SUM(qty * price * 100) FROM (" SQL_LINE_REVENUE ") x WHERE x.customer = c.id) "
     "FROM customers c ORDER BY c.id"},
    {"lines ranked by a half-price variant",
     "VARIANT of a formula over lookups, ranked by a window",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_REVENUE
     ", V := VARIANT(L_REV REPLACING L_DISC WITH 50), RK := RANK() OVER (ORDER BY V DESC NULLS "
     "LAST) SELECT LINE_ID, V, RK FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT id, qty * price * 50, RANK() OVER (ORDER BY qty * price * 50 DESC NULLS LAST) FROM "
     "(" SQL_LINE_REVENUE ") ORDER BY id"},
    {"unit price of each line by a macro of two inputs",
     "MACRO of two inputs over a formula of lookups, with a UDF on its result",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_REVENUE
     ", UNIT := MACRO(L_REV USING L_QTY, L_DISC), HALF := UDF(SIGNATURE (X BIGINT) RETURNS "
     "BIGINT IMPLEMENTED AS DUCKDB SQL (X // 2)), U := UNIT(1, 0), H := HALF(U) + 1 "
     "SELECT LINE_ID, U, H FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT id, price * 100, price * 100 // 2 + 1 FROM (" SQL_LINE_REVENUE ") ORDER BY id"},
    // A macro call that no longer reads the bound input keeps the rows of its binding, as the
    // VARIANT it stands for does: one row per order.
    {"a constant per order by a macro whose base ignores its input",
     "MACRO over a constant, called with the bound key",
     "WITH " ORDERS ", FLAG := 7, M := MACRO(FLAG USING ORDER_ID), X := M(ORDER_ID) "
     "SELECT X FOR " FOR_ORDERS,
     "SELECT 7 FROM orders"},
    {"a constant per order by a macro over the key, called with a constant",
     "MACRO over the bound key, called with a constant",
     "WITH " ORDERS ", B := ORDER_ID * 2 + 1, M := MACRO(B USING ORDER_ID), X := M(3) "
     "SELECT X FOR " FOR_ORDERS,
     "SELECT 3 * 2 + 1 FROM orders"},
    // A binding of FOR CROSS whose input nothing selected reads still crosses the rows: one
    // row per pair of bound values, whether the selection reads the other input directly or
    // through a macro call.
    {"order keys crossed with line keys that are not read",
     "FOR CROSS of two column bindings, the second input unread",
     "WITH " ORDERS ", LINE_ID := INPUT(BIGINT) SELECT ORDER_ID FOR CROSS " FOR_ORDERS
     ", " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id FROM orders o CROSS JOIN lines l ORDER BY o.id"},
    {"bound values crossed with values that are not read",
     "FOR CROSS of two value bindings, the second input unread",
     "WITH K := INPUT(BIGINT), J := INPUT(BIGINT) SELECT K + 1 AS X "
     "FOR CROSS K := BIND_VALUES(ARRAY(1, 2)), J := BIND_VALUES(ARRAY(7, 8, 9)) ORDER BY X",
     "SELECT k + 1 FROM (VALUES (1), (2)) a(k) CROSS JOIN (VALUES (7), (8), (9)) b(j) "
     "ORDER BY 1"},
    {"a macro over the order key crossed with values that are not read",
     "FOR CROSS with a macro call over one input, the other input unread",
     "WITH " ORDERS ", K := INPUT(BIGINT), M := MACRO(K + 1 USING K), X := M(ORDER_ID) "
     "SELECT X FOR CROSS " FOR_ORDERS ", K := BIND_VALUES(ARRAY(7, 8, 9)) ORDER BY X",
     "SELECT o.id + 1 FROM orders o CROSS JOIN (VALUES (7), (8), (9)) b(k) ORDER BY 1"},

    // The inner query of a stage selects a column whose name a dialect writes only quoted (a
    // copy under a literal's context, a name with a full stop); the stage reads it by that name.
    {"customer count of finished orders and its variant counting open ones",
     "VARIANT replacing a source column by a text literal, over a lookup of a filtered count",
     "WITH " ORDERS ", " CUSTOMERS ", N_DONE := COUNT(*) FILTER (WHERE O_STATUS = 'F') GROUP BY "
     "O_CUST, T := RELATED(N_DONE VIA CUST_ID), V := VARIANT(T REPLACING O_STATUS WITH 'O') "
     "SELECT CUST_ID, T, V FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, x.n, x.v FROM customers c LEFT JOIN (SELECT customer, COUNT(*) FILTER (WHERE "
     "status = 'F') AS n, COUNT(*) FILTER (WHERE 'O' = 'F') AS v FROM orders GROUP BY customer) x "
     "ON x.customer = c.id ORDER BY c.id"},
    {"order labels and their variants for statuses written with a space and a quote",
     "VARIANT replacing a source column by texts that no feature name holds, under a formula",
     "WITH " ORDERS ", LBL := UPPER(COALESCE(O_STATUS, '?')) || ' order', "
     "HOLD := VARIANT(LBL REPLACING O_STATUS WITH 'on hold'), "
     "MINE := VARIANT(LBL REPLACING O_STATUS WITH 'it''s') SELECT ORDER_ID, LBL, HOLD, MINE "
     "FOR " FOR_ORDERS " WHERE ORDER_ID < 4 ORDER BY ORDER_ID",
     "SELECT id, UPPER(status) || ' order', 'ON HOLD order', 'IT''S order' FROM orders WHERE "
     "id < 4 ORDER BY id"},
    {"customer count of finished orders by a macro called with a text literal",
     "MACRO over a lookup of a filtered count, called with a text literal",
     "WITH " ORDERS ", " CUSTOMERS ", N_DONE := COUNT(*) FILTER (WHERE O_STATUS = 'F') GROUP BY "
     "O_CUST, T := RELATED(N_DONE VIA CUST_ID), M := MACRO(T USING O_STATUS), V := M('O') "
     "SELECT CUST_ID, T, V FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, x.n, x.v FROM customers c LEFT JOIN (SELECT customer, COUNT(*) FILTER (WHERE "
     "status = 'F') AS n, COUNT(*) FILTER (WHERE 'O' = 'F') AS v FROM orders GROUP BY customer) x "
     "ON x.customer = c.id ORDER BY c.id"},
    {"customer finished orders matched on a predicate, and its variant",
     "VARIANT replacing a source column by a text literal, over RELATED ... ON",
     "WITH CUSTOMER := ENTITY(), ORDER_E := ENTITY(), CUST_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDER_E), ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, status VARCHAR FROM TABLE(orders)), O_CUST := ORDERS[customer], "
     "O_STATUS := ORDERS[status], N_DONE := SUM(CASE WHEN O_STATUS = 'F' THEN 1 ELSE 0 END), "
     "MATCHES := O_CUST = CUST_ID, T := RELATED(N_DONE ON MATCHES), "
     "V := VARIANT(T REPLACING O_STATUS WITH 'F') SELECT CUST_ID, T, V "
     "FOR CROSS " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, x.n, x.v FROM customers c LEFT JOIN (SELECT customer, SUM(CASE WHEN status = "
     "'F' THEN 1 ELSE 0 END) AS n, COUNT(*) AS v FROM orders GROUP BY customer) x ON x.customer = "
     "c.id ORDER BY c.id"},
    {"customer filtered order count and sum matched on a predicate",
     "RELATED ... ON over aggregates with their own FILTER condition",
     "WITH CUSTOMER := ENTITY(), ORDER_E := ENTITY(), CUST_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDER_E), ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, status VARCHAR FROM TABLE(orders)), O_CUST := ORDERS[customer], "
     "O_STATUS := ORDERS[status], N_DONE := COUNT(*) FILTER (WHERE O_STATUS = 'F'), "
     "S_OPEN := SUM(ORDER_ID) FILTER (WHERE O_STATUS = 'O'), MATCHES := O_CUST = CUST_ID, "
     "T := RELATED(N_DONE ON MATCHES), U := RELATED(S_OPEN ON MATCHES) SELECT CUST_ID, T, U "
     "FOR CROSS " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, COUNT(*) FILTER (WHERE o.customer = c.id AND o.status = 'F'), SUM(o.id) "
     "FILTER (WHERE o.customer = c.id AND o.status = 'O') FROM customers c CROSS JOIN orders o "
     "GROUP BY c.id ORDER BY c.id"},
    {"order net quantity matched on a predicate, and its variant without discounts",
     "VARIANT replacing a source column by a numeric literal, over RELATED ... ON",
     "WITH ORDER_E := ENTITY(), LINE_E := ENTITY(), ORDER_ID := INPUT(BIGINT#ORDER_E), "
     "LINE_ID := INPUT(BIGINT#LINE_E), LINES := EXTERNAL_COLUMNS(id BIGINT BIND TO LINE_ID, "
     "order_id BIGINT, qty BIGINT, discount BIGINT FROM TABLE(lines)), L_ORDER := "
     "LINES[order_id], L_QTY := LINES[qty], L_DISC := LINES[discount], NET := SUM(L_QTY * (100 - "
     "L_DISC)), MATCHES := L_ORDER = ORDER_ID, T := RELATED(NET ON MATCHES), "
     "V := VARIANT(T REPLACING L_DISC WITH 0) SELECT ORDER_ID, T, V "
     "FOR CROSS " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, x.n, x.v FROM orders o LEFT JOIN (SELECT order_id, SUM(qty * (100 - discount)) "
     "AS n, SUM(qty * 100) AS v FROM lines GROUP BY order_id) x ON x.order_id = o.id "
     "ORDER BY o.id"},
    {"order row extended by its customer's nation, and its variant",
     "VARIANT replacing a source column by a numeric literal, over EXTEND ... VIA",
     "WITH " ORDERS ", " CUSTOMERS ", C_UP := C_NATION * 10, O_ROW := ROW(ORDER_ID AS id, O_CUST "
     "AS cust), W := EXTEND(O_ROW WITH C_UP AS nm VIA cust BIND TO CUST_ID), "
     "V := VARIANT(W REPLACING C_NATION WITH 7) SELECT ORDER_ID, W, V FOR " FOR_ORDERS
     " ORDER BY ORDER_ID",
     "SELECT o.id, {'id': o.id, 'cust': o.customer, 'nm': c.nation * 10}, {'id': o.id, 'cust': "
     "o.customer, 'nm': 70} FROM orders o LEFT JOIN customers c ON c.id = o.customer "
     "ORDER BY o.id"},
    {"customer order count grouped by a key named with a full stop",
     "lookup of an aggregation whose key's name holds a full stop",
     "WITH " ORDERS ", " CUSTOMERS ", O.C := O_CUST, N := COUNT(*) GROUP BY O.C, "
     "T := RELATED(N VIA CUST_ID) SELECT CUST_ID, T FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, x.n FROM customers c LEFT JOIN (SELECT customer, COUNT(*) AS n FROM orders "
     "GROUP BY customer) x ON x.customer = c.id ORDER BY c.id"},
    {"order customer label named with a full stop",
     "lookup of a feature whose name holds a full stop",
     "WITH " ORDERS ", " CUSTOMERS ", C.L := C_NAME || '!', T := RELATED(C.L VIA O_CUST) "
     "SELECT ORDER_ID, T FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT o.id, c.name || '!' FROM orders o LEFT JOIN customers c ON c.id = o.customer "
     "ORDER BY o.id"},
    {"orders bound by value under an input named with a full stop, and their customer",
     "BIND_VALUES binding an input whose name holds a full stop, its source and a lookup",
     "WITH O.ID := INPUT(BIGINT), O.SRC := EXTERNAL_COLUMNS(id BIGINT BIND TO O.ID, customer "
     "BIGINT, status VARCHAR FROM TABLE(orders)), O.ST := O.SRC[status], O.CUST := "
     "O.SRC[customer], " CUSTOMERS ", T := RELATED(C_NAME VIA O.CUST) SELECT O.ID, O.ST, T "
     "FOR O.ID := BIND_VALUES(ARRAY(1, 3, 8)) ORDER BY O.ID",
     "SELECT o.id, o.status, c.name FROM orders o LEFT JOIN customers c ON c.id = o.customer "
     "WHERE o.id IN (1, 3, 8) ORDER BY o.id"},

    // Entities, keysets, merges of arrays and unnesting around the lookups.
    {"customer row extended on the revenue of its lines",
     "EXTEND ... ON a row by aggregates of a formula over lookups, matched on a lookup",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH SUM(L_REV) AS spent, COUNT(*) AS n "
     "ON L_CUST = BASE[cid]) SELECT CUST_ID, W FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES
     " ORDER BY CUST_ID",
     "SELECT c.id, {'cid': c.id, 'spent': (SELECT SUM(rev) FROM (" SQL_LINE_REVENUE
     ") x WHERE x.customer = c.id), 'n': (SELECT COUNT(*) FROM (" SQL_LINE_REVENUE
     ") x WHERE x.customer = c.id)} FROM customers c ORDER BY c.id"},
    {"order totals keyed by entities",
     "entity-typed keys: a lookup and a lookup of an aggregation over crossed bindings",
     "WITH CUSTOMER := ENTITY(), ORDER_E := ENTITY(), CUST_ID := INPUT(BIGINT#CUSTOMER), "
     "CUSTOMERS := EXTERNAL_COLUMNS(id BIGINT BIND TO CUST_ID, name VARCHAR FROM "
     "TABLE(customers)), C_NAME := CUSTOMERS[name], ORDER_ID := INPUT(BIGINT#ORDER_E), "
     "ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT#CUSTOMER, status "
     "VARCHAR FROM TABLE(orders)), O_CUST := ORDERS[customer], O_STATUS := ORDERS[status], "
     "N_DONE := COUNT(*) FILTER (WHERE O_STATUS = 'F') GROUP BY O_CUST, "
     "T := RELATED(N_DONE VIA CUST_ID) SELECT CUST_ID, C_NAME, T "
     "FOR CROSS " FOR_CUSTOMERS ", " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, c.name, (SELECT COUNT(*) FILTER (WHERE status = 'F') FROM orders o WHERE "
     "o.customer = c.id HAVING COUNT(*) > 0) FROM customers c ORDER BY c.id"},
    {"corporate customers from a keyset",
     "keyset binding with a parameter, a lookup and an aggregation of the keyset's rows",
     "WITH CUSTOMER := ENTITY(), CUST_ID := INPUT(BIGINT#CUSTOMER), CUSTOMERS := "
     "EXTERNAL_COLUMNS(id BIGINT BIND TO CUST_ID, name VARCHAR, nation BIGINT FROM "
     "TABLE(customers)), C_NAME := CUSTOMERS[name], C_NATION := CUSTOMERS[nation], " NATIONS
     ", C_NNAME := RELATED(N_NAME VIA C_NATION), KS := KEYSET(CUSTOMER, 'SELECT id AS CUST_ID "
     "FROM customers WHERE segment = :seg') SELECT CUST_ID, C_NAME, C_NNAME "
     "FOR (CUST_ID) := @BIND_KEYSET(KS, ROW('corp' AS seg)) ORDER BY CUST_ID",
     "SELECT c.id, c.name, n.name FROM customers c LEFT JOIN nations n ON n.id = c.nation "
     "WHERE c.segment = 'corp' ORDER BY c.id"},
    {"order products merged with promotions",
     "ARRAY_MERGE ... ON of an array aggregated per order with a constant array",
     "WITH " LINES ", " ORDERS ", O_PRODS := ARRAY_AGG(ROW(L_PROD AS product, L_QTY AS q) ORDER "
     "BY L_PROD) GROUP BY L_ORDER, T := RELATED(O_PRODS VIA ORDER_ID), "
     "PROMO := ARRAY[ROW(1000 AS pid, 'x' AS tag), ROW(1004 AS pid, 'y' AS tag)], "
     "M := ARRAY_MERGE(T, PROMO ON product = pid) SELECT ORDER_ID, M FOR " FOR_ORDERS
     ", NESTED " FOR_LINES " ORDER BY ORDER_ID",
     "SELECT o.id, (SELECT list({'product': l.product, 'q': l.qty, 'pid': p.pid, 'tag': p.tag} "
     "ORDER BY l.product) FROM lines l LEFT JOIN (VALUES (1000, 'x'), (1004, 'y')) p(pid, tag) "
     "ON p.pid = l.product WHERE l.order_id = o.id) FROM orders o ORDER BY o.id"},
    {"order lines unnested with their category",
     "UNNEST of an array aggregated from lookups and looked up per order",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_PRODUCT
     ", O_LINES := ARRAY_AGG(ROW(L_CAT AS cat, L_QTY AS q)) GROUP BY L_ORDER, "
     "T := RELATED(O_LINES VIA ORDER_ID), U := UNNEST(T) SELECT ORDER_ID, U FOR " FOR_ORDERS
     ", NESTED " FOR_LINES " WHERE ORDER_ID <= 4 ORDER BY ORDER_ID, U",
     "SELECT l.order_id, {'cat': p.category, 'q': l.qty} AS u FROM lines l LEFT JOIN products p "
     "ON p.id = l.product WHERE l.order_id <= 4 ORDER BY l.order_id, u"},
    // Filters, orderings, groupings and bindings around the constructs.
    {"top customers by revenue",
     "WHERE, ORDER BY and LIMIT over a lookup of an aggregation of lookups",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " CUSTOMERS ", " LINE_REVENUE
     ", C_REV := SUM(L_REV) GROUP BY L_CUST, T := RELATED(C_REV VIA CUST_ID) "
     "SELECT C_NAME, T FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES
     " WHERE T > 5000 ORDER BY T DESC LIMIT 3",
     "SELECT c.name, SUM(x.rev) AS t FROM customers c JOIN (" SQL_LINE_REVENUE ") x ON "
     "x.customer = c.id GROUP BY c.name HAVING SUM(x.rev) > 5000 ORDER BY t DESC LIMIT 3"},
    {"quantity and lines per category", "grouped aggregates over bound rows, grouped by a lookup",
     "WITH " LINES ", " PRODUCTS ", " LINE_PRODUCT ", Q := SUM(L_QTY) GROUP BY L_CAT, "
     "N := COUNT(*) GROUP BY L_CAT SELECT L_CAT, Q, N FOR " FOR_LINES " ORDER BY L_CAT",
     "SELECT p.category, SUM(l.qty), COUNT(*) FROM lines l LEFT JOIN products p ON p.id = "
     "l.product GROUP BY p.category ORDER BY p.category"},
    {"lines of at least a constant quantity",
     "CONST block spliced as a literal into a filter over lookups",
     "CONST MIN_Q := 4; WITH " LINES ", " PRODUCTS ", " LINE_PRODUCT
     " SELECT LINE_ID, L_CAT FOR " FOR_LINES " WHERE L_QTY >= @eval_as_literal(MIN_Q) "
     "ORDER BY LINE_ID",
     "SELECT l.id, p.category FROM lines l LEFT JOIN products p ON p.id = l.product WHERE "
     "l.qty >= 4 ORDER BY l.id"},
    // A TRANSFORM's inner query is compiled as a request of its own: the request's constants
    // reach it, for an EVAL_CONST of its body and for one an imported feature is made of
    // (both were refused as reading a constant the CONST block does not define).
    {"customer lines over a constant quantity, transformed",
     "EVAL_CONST in a TRANSFORM body's FILTER and WHERE and in an imported feature, over a "
     "looked-up array of rows",
     "CONST MIN_Q := 4; WITH " LINES ", " ORDERS ", " CUSTOMERS ", L_CUST := RELATED(O_CUST VIA "
     "L_ORDER), LS := ARRAY_AGG(ROW(LINE_ID AS id, L_QTY AS q)) GROUP BY L_CUST, C_LS := "
     "RELATED(LS VIA CUST_ID), LO := EVAL_CONST(MIN_Q - 3 AS BIGINT), T := C_LS.TRANSFORM(SELECT "
     "COUNT(*) FILTER (WHERE q >= EVAL_CONST(MIN_Q AS BIGINT)) AS big, SUM(q) AS s), U := "
     "TRANSFORM(C_LS USING (SELECT id WHERE q > LO ORDER BY id DESC) WITH (IMPORT = "
     "ARRAY[FEATURE 'LO'])) SELECT CUST_ID, T, U FOR " FOR_CUSTOMERS ", NESTED " FOR_LINES
     ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, [(SELECT {'big': COUNT(*) FILTER (WHERE l.qty >= 4), 's': SUM(l.qty)} FROM "
     "lines l JOIN orders o ON o.id = l.order_id WHERE o.customer = c.id)], COALESCE((SELECT "
     "list({'id': l.id} ORDER BY l.id DESC) FROM lines l JOIN orders o ON o.id = l.order_id "
     "WHERE o.customer = c.id AND l.qty > 1), []) FROM customers c ORDER BY c.id"},
    {"orders due within a constant horizon of months",
     "CONST block of an interval of months added to a date, grouped by a comparison of it",
     "CONST HORIZON := INTERVAL '1 month 10 days'; WITH " ORDERS
     ", DUE := CAST(O_DATE + @eval_as_literal(HORIZON) AS DATE), LATE := DUE > DATE "
     "'2024-04-15', N := COUNT(*) GROUP BY LATE, LAST_DUE := MAX(DUE) GROUP BY LATE "
     "SELECT LATE, N, LAST_DUE FOR " FOR_ORDERS " ORDER BY LATE",
     "SELECT CAST(odate + INTERVAL '1 month 10 days' AS DATE) > DATE '2024-04-15' AS late, "
     "COUNT(*), MAX(CAST(odate + INTERVAL '1 month 10 days' AS DATE)) FROM orders GROUP BY 1 "
     "ORDER BY 1"},
    {"orders per month", "grouped count over a date function of a source column",
     "WITH " ORDERS ", M := DATE_TRUNC(O_DATE, 'month'), N := COUNT(*) GROUP BY M "
     "SELECT M, N FOR " FOR_ORDERS " ORDER BY M",
     "SELECT DATE_TRUNC('month', odate)::DATE AS m, COUNT(*) FROM orders GROUP BY m ORDER BY m"},
    {"orders per status", "grouped count over a source column",
     "WITH " ORDERS ", N := COUNT(*) GROUP BY O_STATUS SELECT O_STATUS, N FOR " FOR_ORDERS
     " ORDER BY O_STATUS",
     "SELECT status, COUNT(*) FROM orders GROUP BY status ORDER BY status"},
    {"order value bands", "grouped count over a CASE of a lookup of an aggregation",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_REVENUE
     ", O_REV := SUM(L_REV) GROUP BY L_ORDER, O_T := RELATED(O_REV VIA ORDER_ID), "
     "BAND := CASE WHEN O_T >= 10000 THEN 'high' ELSE 'low' END, N := COUNT(*) GROUP BY BAND "
     "SELECT BAND, N FOR " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY BAND",
     "SELECT CASE WHEN r >= 10000 THEN 'high' ELSE 'low' END AS band, COUNT(*) FROM (SELECT "
     "(SELECT SUM(rev) FROM (" SQL_LINE_REVENUE ") x WHERE x.order_id = o.id) AS r FROM orders o) "
     "GROUP BY band ORDER BY band"},
    {"customer spending per category",
     "lookup of an aggregation grouped by a key computed from two lookups, over crossed bindings",
     "WITH " LINES ", " PRODUCTS ", " ORDERS ", " LINE_REVENUE
     ", CUST_ID := INPUT(BIGINT), CAT := INPUT(VARCHAR), L_KEY := CONCAT(L_CUST::VARCHAR, "
     "'/', L_CAT), CC := SUM(L_QTY) GROUP BY L_KEY, KEY := CONCAT(CUST_ID::VARCHAR, '/', CAT), "
     "T := RELATED(CC VIA KEY) SELECT CUST_ID, CAT, T "
     "FOR CROSS CUST_ID := BIND_VALUES(ARRAY(1, 3)), CAT := BIND_VALUES(ARRAY('hw', 'mech')), "
     "NESTED " FOR_LINES " ORDER BY CUST_ID, CAT",
     "SELECT k.c, k.cat, (SELECT SUM(qty) FROM (" SQL_LINE_REVENUE ") x WHERE x.customer = k.c "
     "AND x.category = k.cat) FROM (VALUES (1, 'hw'), (1, 'mech'), (3, 'hw'), (3, 'mech')) "
     "k(c, cat) ORDER BY k.c, k.cat"},
    {"retail customers and their nation",
     "bindings from a SQL source, a lookup and a filter on a source column",
     "WITH " CUSTOMERS ", " NATIONS ", C_NNAME := RELATED(N_NAME VIA C_NATION) "
     "SELECT CUST_ID, C_NAME, C_NNAME FOR CUST_ID := BIND_COLUMNS(id FROM SQL(SELECT id FROM "
     "customers WHERE segment = 'retail')) ORDER BY CUST_ID",
     "SELECT c.id, c.name, n.name FROM customers c LEFT JOIN nations n ON n.id = c.nation WHERE "
     "c.segment = 'retail' ORDER BY c.id"},
    // Each order binds its customer, so a customer with two orders is bound twice and
    // customer 9 is not in the customers table: every binding row counts each matched order
    // once.
    {"each order's customer with their orders counted on a predicate",
     "RELATED ... ON over outer keys bound more than once",
     "WITH CUSTOMER := ENTITY(), ORDER_E := ENTITY(), CUST_ID := INPUT(BIGINT#CUSTOMER), "
     "ORDER_ID := INPUT(BIGINT#ORDER_E), ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, "
     "customer BIGINT, status VARCHAR FROM TABLE(orders)), O_CUST := ORDERS[customer], "
     "O_STATUS := ORDERS[status], N_DONE := COUNT(*) FILTER (WHERE O_STATUS = 'F'), "
     "N_ALL := COUNT(*), MATCHES := O_CUST = CUST_ID, T := RELATED(N_DONE ON MATCHES), "
     "U := RELATED(N_ALL ON MATCHES) SELECT CUST_ID, T, U FOR CROSS CUST_ID := "
     "BIND_COLUMNS(customer FROM TABLE(orders)), NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT o.customer, (SELECT COUNT(*) FILTER (WHERE x.status = 'F') FROM orders x WHERE "
     "x.customer = o.customer), (SELECT COUNT(*) FROM orders x WHERE x.customer = o.customer) "
     "FROM orders o ORDER BY o.customer"},
    {"each order's customer row extended by their orders matched on its key",
     "EXTEND ... ON over a ROW base whose keys are bound more than once",
     "WITH CUST_ID := INPUT(BIGINT), " ORDERS ", C := ROW(CUST_ID AS cid), W := EXTEND(C WITH "
     "COUNT(*) AS n, MAX(O_DATE) AS latest ON O_CUST = BASE[cid]) SELECT CUST_ID, W FOR CUST_ID "
     ":= BIND_COLUMNS(customer FROM TABLE(orders)), NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT o.customer, struct_pack(cid := o.customer, n := (SELECT COUNT(*) FROM orders x "
     "WHERE x.customer = o.customer), latest := (SELECT MAX(x.odate) FROM orders x WHERE "
     "x.customer = o.customer)) FROM orders o ORDER BY o.customer"},
    // An order's total beside each of its lines, filtered and ordered by it: the rows keep
    // the lines' grain and each line gets its order's total, as a selected or filtering
    // feature never regroups an aggregate by itself.
    {"lines beside their order's quantity", "grouped aggregate shown beside finer rows",
     "WITH " LINES ", Q := SUM(L_QTY) GROUP BY L_ORDER SELECT LINE_ID, L_ORDER, Q FOR " FOR_LINES
     " ORDER BY LINE_ID",
     "SELECT id, order_id, SUM(qty) OVER (PARTITION BY order_id) FROM lines ORDER BY id"},
    {"lines of the large orders", "WHERE and ORDER BY on a grouped aggregate over finer rows",
     "WITH " LINES
     ", Q := SUM(L_QTY) GROUP BY L_ORDER, N := COUNT(L_QTY) SELECT LINE_ID FOR " FOR_LINES
     " WHERE Q > 3 AND N > 1 ORDER BY Q, LINE_ID",
     "SELECT id FROM (SELECT id, SUM(qty) OVER (PARTITION BY order_id) AS q, COUNT(qty) OVER () "
     "AS n FROM lines) WHERE q > 3 AND n > 1 ORDER BY q, id"},
    // An aggregate of a finer aggregate, with a WHERE, a formula or an ORDER BY expression that
    // the plan computes after both: the outer aggregate groups by its own keys alone.
    {"largest product quantity per order", "aggregate of a finer aggregate under a WHERE",
     "WITH " LINES ", Q := SUM(L_QTY) GROUP BY (L_ORDER, L_PROD), "
     "MQ := MAX(Q) GROUP BY L_ORDER SELECT L_ORDER, MQ FOR " FOR_LINES
     " WHERE L_ORDER IS NOT NULL ORDER BY L_ORDER",
     "SELECT order_id, MAX(q) FROM (" SQL_PRODUCT_QUANTITY ") GROUP BY order_id ORDER BY "
     "order_id"},
    {"largest product quantity per order with a formula",
     "aggregate of a finer aggregate beside a formula of its key",
     "WITH " LINES ", Q := SUM(L_QTY) GROUP BY (L_ORDER, L_PROD), "
     "MQ := MAX(Q) GROUP BY L_ORDER SELECT L_ORDER, MQ, L_ORDER * 10 AS O10 FOR " FOR_LINES
     " ORDER BY L_ORDER",
     "SELECT order_id, MAX(q), order_id * 10 FROM (" SQL_PRODUCT_QUANTITY ") GROUP BY order_id "
     "ORDER BY order_id"},
    {"largest product quantity per order in descending order",
     "aggregate of a finer aggregate ordered by a formula of its key",
     "WITH " LINES ", Q := SUM(L_QTY) GROUP BY (L_ORDER, L_PROD), "
     "MQ := MAX(Q) GROUP BY L_ORDER SELECT L_ORDER, MQ FOR " FOR_LINES " ORDER BY 0 - L_ORDER",
     "SELECT order_id, MAX(q) FROM (" SQL_PRODUCT_QUANTITY ") GROUP BY order_id ORDER BY "
     "order_id DESC"},
    {"quantity of the later orders", "grouped aggregate under a WHERE on its selected key",
     "WITH " LINES ", Q := SUM(L_QTY) GROUP BY L_ORDER SELECT L_ORDER, Q FOR " FOR_LINES
     " WHERE L_ORDER > 4 ORDER BY L_ORDER",
     "SELECT order_id, SUM(qty) FROM lines WHERE order_id > 4 GROUP BY order_id ORDER BY "
     "order_id"},
    // An aggregate that reads no feature (COUNT(*), a SUM of a constant) is the total of the
    // query's bound rows: one row, over no rows as well; a query without a binding has one row.
    {"orders counted", "COUNT(*) over bound rows",
     "WITH " ORDERS " SELECT COUNT(*) AS N FOR " FOR_ORDERS, "SELECT COUNT(*) FROM orders"},
    {"orders counted by a named total and a formula of it",
     "a formula of a COUNT(*) over bound rows",
     "WITH " ORDERS ", N := COUNT(*), M := N * 10 SELECT N, M FOR " FOR_ORDERS,
     "SELECT COUNT(*), COUNT(*) * 10 FROM orders"},
    {"orders counted beside other totals",
     "COUNT(*) and a SUM of a constant beside an aggregate of a column and a filtered count",
     "WITH " ORDERS " SELECT COUNT(*) AS N, SUM(2) AS S, MAX(O_DATE) AS D, COUNT(*) FILTER "
     "(WHERE O_STATUS = 'F') AS F FOR " FOR_ORDERS,
     "SELECT COUNT(*), SUM(2), MAX(odate), COUNT(*) FILTER (WHERE status = 'F') FROM orders"},
    {"no orders counted", "COUNT(*) and a SUM of a constant over a binding of no rows",
     "WITH " ORDERS " SELECT COUNT(*) AS N, SUM(2) AS S FOR ORDER_ID := BIND_COLUMNS(id FROM "
     "SQL(SELECT id FROM orders WHERE id > 100))",
     "SELECT COUNT(*), SUM(2) FROM orders WHERE id > 100"},
    {"bound values counted", "COUNT(*) over bound values no other feature reads",
     "WITH K := INPUT(BIGINT), N := COUNT(*) SELECT N FOR K := BIND_VALUES(ARRAY(1, 2, 3))",
     "SELECT COUNT(*) FROM (VALUES (1), (2), (3)) t(k)"},
    {"customers counted beside nested orders", "COUNT(*) over bound rows with a NESTED binding",
     "WITH CUST_ID := INPUT(BIGINT), " ORDERS ", N := COUNT(*) SELECT N FOR CUST_ID := "
     "BIND_VALUES(ARRAY(1, 3)), NESTED " FOR_ORDERS,
     "SELECT COUNT(*) FROM (VALUES (1), (3)) t(c)"},
    {"customers counted beside a lookup of their order counts",
     "COUNT(*) over bound rows beside a lookup of a grouped COUNT(*)",
     "WITH CUST_ID := INPUT(BIGINT), " ORDERS ", N := COUNT(*) GROUP BY O_CUST, "
     "T := RELATED(N VIA CUST_ID), A := COUNT(*), S := SUM(T) SELECT A, S FOR CUST_ID := "
     "BIND_VALUES(ARRAY(1, 3, 6)), NESTED " FOR_ORDERS,
     "SELECT COUNT(*), SUM((SELECT COUNT(*) FROM orders o WHERE o.customer = c.c)) FROM "
     "(VALUES (1), (3), (6)) c(c)"},
    {"orders each beside their count", "COUNT(*) OVER () over bound rows",
     "WITH " ORDERS " SELECT ORDER_ID, COUNT(*) OVER () AS N FOR " FOR_ORDERS " ORDER BY ORDER_ID",
     "SELECT id, COUNT(*) OVER () FROM orders ORDER BY id"},
    {"a count without a binding", "COUNT(*) and a SUM of a constant without a binding",
     "SELECT COUNT(*) AS N, SUM(2) AS S", "SELECT COUNT(*), SUM(2) FROM (SELECT 1)"},
    // Beside a grouping on a column of the bound rows' source, such a total is still the
    // total of the bound rows, here filtering the groups.
    {"order statuses counted where the orders are more than two",
     "a COUNT(*) total in WHERE beside a COUNT(*) grouped by a source column",
     "WITH " ORDERS
     ", N := COUNT(*) GROUP BY O_STATUS, TOT := COUNT(*) SELECT O_STATUS, N FOR " FOR_ORDERS
     " WHERE TOT > 2 ORDER BY O_STATUS",
     "SELECT status, COUNT(*) FROM orders GROUP BY status HAVING (SELECT COUNT(*) FROM orders) "
     "> 2 ORDER BY status"},
    {"order statuses of bound orders where their total is four",
     "a SUM of a constant and a COUNT_IF(TRUE) in WHERE beside a SUM grouped by a source column",
     "WITH " ORDERS ", S := SUM(ORDER_ID) GROUP BY O_STATUS, TOT := SUM(1), C := COUNT_IF(TRUE) "
     "SELECT O_STATUS, S FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2, 5, 9)) WHERE TOT = 4 AND C = 4 "
     "ORDER BY O_STATUS",
     "SELECT o.status, SUM(k.id) FROM (VALUES (1), (2), (5), (9)) k(id) LEFT JOIN orders o ON "
     "o.id = k.id GROUP BY o.status ORDER BY o.status"},
    // A constant has one value for the whole query: beside a total it is no group, and over
    // no rows the total's one row still carries it.
    {"constants beside a count of no bound values",
     "constants of three types beside an aggregate over an empty binding",
     "WITH K := INPUT(BIGINT) SELECT COUNT(K) AS N, 7 AS Z, 'c' AS C, NULL AS U FOR K := "
     "BIND_VALUES(CAST(ARRAY[] AS ARRAY(BIGINT)))",
     "SELECT COUNT(k), 7, 'c', NULL FROM (SELECT 1 AS k) t WHERE FALSE"},
    {"a named constant beside totals of no orders",
     "a named constant beside two totals over a binding of no rows, filtered on the constant",
     "WITH " ORDERS ", Z := 7 SELECT COUNT(*) AS N, MAX(O_DATE) AS D, Z FOR ORDER_ID := "
     "BIND_COLUMNS(id FROM SQL(SELECT id FROM orders WHERE id > 100)) WHERE Z > 1",
     "SELECT COUNT(*), MAX(odate), 7 FROM orders WHERE id > 100"},
    {"a constant beside a count and a formula of it",
     "a constant beside an aggregate and a formula of the aggregate over bound values",
     "WITH K := INPUT(BIGINT) SELECT COUNT(K) AS N, COUNT(K) + 7 AS M, 7 AS Z FOR K := "
     "BIND_VALUES(ARRAY(1, 2))",
     "SELECT 2, 9, 7"},
    {"a constant beside a count of an empty array", "TRANSFORM of COUNT(*) and a constant",
     "SELECT CAST(ARRAY[] AS ARRAY(ROW(v BIGINT))).TRANSFORM(SELECT COUNT(*) AS n, 7 AS z) AS T",
     "SELECT [{'n': CAST(0 AS BIGINT), 'z': 7}]"},
    // An ENTITY marker types a key and has no value: a selection that reads no bound key
    // (a COUNT(*), a constant) does not compute it.
    {"entity keys counted", "COUNT(*) over bound values of an entity-typed input",
     "WITH CU := ENTITY(), K := INPUT(BIGINT#CU) SELECT COUNT(*) AS N FOR K := "
     "BIND_VALUES(ARRAY(1, 2, 3))",
     "SELECT COUNT(*) FROM (VALUES (1), (2), (3)) t(k)"},
    {"a constant for each entity key", "a constant over bound values of an entity-typed input",
     "WITH CU := ENTITY(), K := INPUT(BIGINT#CU) SELECT 1 AS S FOR K := BIND_VALUES(ARRAY(1, 2, "
     "3))",
     "SELECT 1 FROM (VALUES (1), (2), (3)) t(k)"},
    {"entity orders counted by a named total",
     "a named COUNT(*) over a column binding of an entity-typed input",
     "WITH ORD := ENTITY(), K := INPUT(BIGINT#ORD), N := COUNT(*) SELECT N FOR K := "
     "BIND_COLUMNS(id FROM TABLE(orders))",
     "SELECT COUNT(*) FROM orders"},
    {"a constant beside an unused entity", "a constant selected beside an ENTITY nothing reads",
     "WITH CU := ENTITY() SELECT 1 AS S", "SELECT 1"},
    {"order statuses counted where twice the orders are sixteen",
     "a SUM of a constant feature in WHERE beside a COUNT(*) grouped by a source column",
     "WITH " ORDERS ", TWO := 2, N := COUNT(*) GROUP BY O_STATUS, TOT := SUM(TWO) SELECT "
     "O_STATUS, N FOR " FOR_ORDERS " WHERE TOT = 16 ORDER BY O_STATUS",
     "SELECT status, COUNT(*) FROM orders GROUP BY status HAVING (SELECT SUM(2) FROM orders) = "
     "16 ORDER BY status"},
    // An EXTEND of an aggregate that reads none of its bound keys is still grouped by them:
    // each base row gets the aggregate of the bound rows whose key it carries.
    {"a row extended by the count of its bound key",
     "EXTEND of COUNT(*) VIA a field BIND TO an input no added feature reads",
     "WITH K := INPUT(BIGINT), N := COUNT(*), O := ROW(1 AS id, 7 AS customer_id), "
     "W := EXTEND(O WITH N AS total VIA customer_id BIND TO K) SELECT W[id] AS I, W[total] AS T "
     "FOR K := BIND_VALUES(ARRAY(7, 7, 8))",
     "SELECT 1, (SELECT COUNT(*) FROM (VALUES (7), (7), (8)) t(k) WHERE k = 7)"},
    {"array rows extended by the count of their bound key",
     "EXTEND of an ARRAY(ROW) by COUNT(*) VIA a field BIND TO an input no added feature reads",
     "WITH K := INPUT(BIGINT), N := COUNT(*), O := ARRAY[ROW(1 AS id, 7 AS c), ROW(2 AS id, 8 AS "
     "c), ROW(3 AS id, 9 AS c)], W := EXTEND(O WITH N AS total VIA c BIND TO K) "
     "SELECT W FOR K := BIND_VALUES(ARRAY(7, 7, 8))",
     "SELECT [{'id': 1, 'c': 7, 'total': 2}, {'id': 2, 'c': 8, 'total': 1}, {'id': 3, 'c': 9, "
     "'total': NULL::BIGINT}]"},
    {"line tax at a decimal rate and small quantities",
     "a DECIMAL constant of a declared type in a formula over lookups, IN over an integer "
     "column with DECIMAL and integer candidates",
     "CONST RATE := CAST(0.15 AS DECIMAL(10,2)) WITH " LINES ", " PRODUCTS ", " ORDERS
     ", " LINE_REVENUE ", L_TAX := L_REV * @eval_as_literal(RATE), L_SMALL := L_QTY IN (1.5, 2, "
     "3), L_NOT := L_QTY NOT IN (0.5, 10), L_RATE := TYPEOF(@eval_as_literal(RATE)) "
     "SELECT LINE_ID, L_TAX, L_SMALL, L_NOT, L_RATE FOR " FOR_LINES " ORDER BY LINE_ID",
     "SELECT id, rev * CAST(0.15 AS DECIMAL(10,2)), qty IN (1.5, 2, 3), qty NOT IN (0.5, 10), "
     "typeof(CAST(0.15 AS DECIMAL(10,2))) FROM (" SQL_LINE_REVENUE ") ORDER BY id"},

    // A data analyst's requests over the shop, each combining several constructs.
    {"line client city through two lookups, labelled and filtered on the tier",
     "two-hop lookup, CASE over a NULL looked-up value, WHERE on another two-hop lookup, ORDER BY",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", PU_CITY := RELATED(CL_CITY VIA PU_CL), PU_TIER := RELATED(CL_TIER VIA PU_CL), PL_CITY := "
     "RELATED(PU_CITY VIA PL_PU), PL_TIER := RELATED(PU_TIER VIA PL_PU), LABEL := CASE WHEN "
     "PL_CITY IS NULL THEN 'unknown' ELSE UPPER(PL_CITY) END SELECT PL_ID, LABEL "
     "FOR " FOR_SHOP_LINES " WHERE PL_TIER = 'gold' ORDER BY PL_ID",
     "SELECT l.id, CASE WHEN c.city IS NULL THEN 'unknown' ELSE UPPER(c.city) END FROM plines l "
     "LEFT JOIN purchases p ON p.id = l.purchase LEFT JOIN clients c ON c.id = p.client WHERE "
     "c.tier = 'gold' ORDER BY l.id"},
    {"lines of the second page by amount with their category",
     "lookup of a lookup, formula, ORDER BY two keys with LIMIT and OFFSET",
     "WITH " SHOP_LINES ", " SHOP_GOODS ", " SHOP_CATS
     ", GD_CNAME := RELATED(CT_NAME VIA GD_CAT), PL_CNAME := RELATED(GD_CNAME VIA PL_GOOD) SELECT "
     "PL_ID, PL_AMT, PL_CNAME FOR " FOR_SHOP_LINES
     " ORDER BY PL_AMT DESC NULLS LAST, PL_ID LIMIT 4 OFFSET 3",
     "SELECT l.id, l.qty * l.price AS amt, c.name FROM plines l LEFT JOIN goods g ON g.id = l.good "
     "LEFT JOIN cats c ON c.id = g.cat ORDER BY amt DESC NULLS LAST, l.id LIMIT 4 OFFSET 3"},
    {"client revenue and distinct goods, best first",
     "aggregations grouped by a lookup, a DISTINCT count, looked up per client, ORDER BY with "
     "NULLS LAST",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_LINE_CLIENT
     ", REV := SUM(PL_AMT) GROUP BY PL_CL, KINDS := COUNT(DISTINCT PL_GOOD) GROUP BY PL_CL, T_REV "
     ":= RELATED(REV VIA CL_ID), T_KINDS := RELATED(KINDS VIA CL_ID) SELECT CL_ID, CL_NAME, T_REV, "
     "T_KINDS FOR " FOR_CLIENTS ", NESTED " FOR_SHOP_LINES " ORDER BY T_REV DESC NULLS LAST, CL_ID",
     "SELECT c.id, c.name, x.rev, x.kinds FROM clients c LEFT JOIN (SELECT client, SUM(amt) AS "
     "rev, COUNT(DISTINCT good) AS kinds FROM (" SQL_SHOP_LINES
     ") GROUP BY client) x ON x.client = c.id ORDER BY x.rev DESC NULLS LAST, c.id"},
    {"monthly revenue per channel",
     "DATE_TRUNC of a looked-up time stamp and a looked-up channel as grouping keys, aggregation "
     "of a formula",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES
     ", PL_AT := RELATED(PU_AT VIA PL_PU), PL_CHAN := RELATED(PU_CHAN VIA PL_PU), MONTH := "
     "DATE_TRUNC(PL_AT, 'month'), REV := SUM(PL_AMT) GROUP BY (MONTH, PL_CHAN), N := COUNT(*) "
     "GROUP BY (MONTH, PL_CHAN) SELECT MONTH, PL_CHAN, REV, N FOR " FOR_SHOP_LINES
     " ORDER BY MONTH, PL_CHAN NULLS FIRST",
     "SELECT CAST(DATE_TRUNC('month', placed) AS TIMESTAMP) AS m, channel, SUM(amt), COUNT(*) FROM "
     "(" SQL_SHOP_LINES ") GROUP BY m, channel ORDER BY m, channel NULLS FIRST"},
    {"line share of its purchase and its rank there",
     "grouped aggregate read back per line, formula of it, RANK window partitioned by the line's "
     "purchase",
     "WITH " SHOP_LINES ", P_TOT := SUM(PL_AMT) GROUP BY PL_PU, SHARE := PL_AMT * 100 // P_TOT, RK "
     ":= RANK() OVER (PARTITION BY PL_PU ORDER BY PL_AMT DESC NULLS LAST) "
     "SELECT PL_ID, P_TOT, SHARE, RK FOR " FOR_SHOP_LINES " ORDER BY PL_ID",
     "SELECT id, SUM(qty * price) OVER (PARTITION BY purchase) AS t, qty * price * 100 // t, "
     "RANK() OVER (PARTITION BY purchase ORDER BY qty * price DESC NULLS LAST) FROM plines ORDER "
     "BY id"},
    {"days from a client's first event to each purchase",
     "lookup of a MIN over events, DATE_DIFF in days and hours of two time stamps, WHERE on the "
     "result",
     "WITH " SHOP_PURCHASES ", " SHOP_EVENTS
     ", FIRST_EV := MIN(EV_AT) GROUP BY EV_CL, P_FIRST := RELATED(FIRST_EV VIA PU_CL), DAYS := "
     "DATE_DIFF(PU_AT, P_FIRST, 'day'), HOURS := DATE_DIFF(PU_AT, P_FIRST, 'hour') SELECT PU_ID, "
     "DAYS, HOURS FOR " FOR_PURCHASES ", NESTED " FOR_EVENTS
     " WHERE DAYS IS NULL OR DAYS < 40 ORDER BY PU_ID",
     "SELECT p.id, date_diff('day', f.fe, p.placed) AS d, date_diff('hour', f.fe, p.placed) FROM "
     "purchases p LEFT JOIN (SELECT client, MIN(ts) AS fe FROM events GROUP BY client) f ON "
     "f.client = p.client WHERE d IS NULL OR d < 40 ORDER BY p.id"},
    {"running revenue of each client by time",
     "lookup of an aggregation per purchase, running SUM window partitioned by a source column and "
     "ordered by a time stamp",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES
     ", P_REV := SUM(PL_AMT) GROUP BY PL_PU, T := COALESCE(RELATED(P_REV VIA PU_ID), 0), RUN := "
     "SUM(T) OVER (PARTITION BY PU_CL ORDER BY PU_AT) SELECT PU_ID, PU_CL, T, RUN "
     "FOR " FOR_PURCHASES ", NESTED " FOR_SHOP_LINES " ORDER BY PU_ID",
     "SELECT p.id, p.client, COALESCE(x.r, 0) AS t, SUM(COALESCE(x.r, 0)) OVER (PARTITION BY "
     "p.client ORDER BY p.placed) FROM purchases p LEFT JOIN (SELECT purchase, SUM(qty * price) AS "
     "r FROM plines GROUP BY purchase) x ON x.purchase = p.id ORDER BY p.id"},
    {"client purchases collected and extended by their revenue",
     "ARRAY_AGG of purchases per client, looked up, EXTEND ... VIA of the array by a lookup of an "
     "aggregation, TRANSFORM of the result",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", P_REV := SUM(PL_AMT) GROUP BY PL_PU, C_PUS := ARRAY_AGG(ROW(PU_ID AS pid, PU_CHAN AS ch) "
     "ORDER BY PU_ID) GROUP BY PU_CL, T := RELATED(C_PUS VIA CL_ID), W := EXTEND(T WITH P_REV AS "
     "rev VIA pid BIND TO PL_PU), S := W.TRANSFORM(SELECT COUNT(*) AS n, SUM(rev) AS total, "
     "MAX(rev) AS top) SELECT CL_ID, W, S FOR " FOR_CLIENTS ", NESTED " FOR_PURCHASES
     ", NESTED " FOR_SHOP_LINES " ORDER BY CL_ID",
     "WITH r AS (SELECT purchase, SUM(qty * price) AS rev FROM plines GROUP BY purchase) SELECT "
     "c.id, (SELECT COALESCE(list({'pid': p.id, 'ch': p.channel, 'rev': r.rev} ORDER BY p.id), []) "
     "FROM purchases p LEFT JOIN r ON r.purchase = p.id WHERE p.client = c.id), [(SELECT {'n': "
     "COUNT(*), 'total': SUM(r.rev), 'top': MAX(r.rev)} FROM purchases p LEFT JOIN r ON r.purchase "
     "= p.id WHERE p.client = c.id)] FROM clients c ORDER BY c.id"},
    {"client row extended on its purchases",
     "EXTEND ... ON a row by a count, a latest time stamp and a DISTINCT count over a table "
     "source, with a filtered count",
     "WITH " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", C_ROW := ROW(CL_ID AS cid, CL_NAME AS name), W := EXTEND(C_ROW WITH COUNT(*) AS n, "
     "MAX(PU_AT) AS latest, COUNT(DISTINCT PU_CHAN) AS chans, COUNT(*) FILTER (WHERE PU_CHAN = "
     "'web') AS web ON PU_CL = BASE[cid]) SELECT CL_ID, W FOR " FOR_CLIENTS
     ", NESTED " FOR_PURCHASES " ORDER BY CL_ID",
     "SELECT c.id, {'cid': c.id, 'name': c.name, 'n': (SELECT COUNT(*) FROM purchases p WHERE "
     "p.client = c.id), 'latest': (SELECT MAX(placed) FROM purchases p WHERE p.client = c.id), "
     "'chans': (SELECT COUNT(DISTINCT channel) FROM purchases p WHERE p.client = c.id), 'web': "
     "(SELECT COUNT(*) FILTER (WHERE channel = 'web') FROM purchases p WHERE p.client = c.id)} "
     "FROM clients c ORDER BY c.id"},
    {"purchase lines summed per good",
     "ARRAY_AGG of lines per purchase, looked up, TRANSFORM grouping duplicate goods with an order",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES
     ", P_LINES := ARRAY_AGG(ROW(PL_GOOD AS g, PL_QTY AS q, PL_PRICE AS p)) GROUP BY PL_PU, T := "
     "RELATED(P_LINES VIA PU_ID), S := T.TRANSFORM(SELECT g, SUM(q * p) GROUP BY g AS amt, "
     "COUNT(*) GROUP BY g AS n ORDER BY g) SELECT PU_ID, S FOR " FOR_PURCHASES
     ", NESTED " FOR_SHOP_LINES " ORDER BY PU_ID",
     "SELECT p.id, (SELECT COALESCE(list({'g': g, 'amt': amt, 'n': n} ORDER BY g), []) FROM "
     "(SELECT good AS g, SUM(qty * price) AS amt, COUNT(*) AS n FROM plines l WHERE l.purchase = "
     "p.id GROUP BY good)) FROM purchases p ORDER BY p.id"},
    {"purchase lines counted with a filter and distinct goods",
     "TRANSFORM with COUNT FILTER, COUNT DISTINCT and a SUM over a looked-up array holding NULLs, "
     "WHERE on the purchase's channel",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES
     ", P_LINES := ARRAY_AGG(ROW(PL_GOOD AS g, PL_QTY AS q)) GROUP BY PL_PU, T := RELATED(P_LINES "
     "VIA PU_ID), S := T.TRANSFORM(SELECT COUNT(*) FILTER (WHERE q > 1) AS big, COUNT(DISTINCT g) "
     "AS kinds, SUM(q) AS units) SELECT PU_ID, S FOR " FOR_PURCHASES ", NESTED " FOR_SHOP_LINES
     " WHERE PU_CHAN IS DISTINCT FROM 'shop' ORDER BY PU_ID",
     "SELECT p.id, [(SELECT {'big': COUNT(*) FILTER (WHERE qty > 1), 'kinds': COUNT(DISTINCT "
     "good), 'units': SUM(qty)} FROM plines l WHERE l.purchase = p.id)] FROM purchases p WHERE "
     "p.channel IS DISTINCT FROM 'shop' ORDER BY p.id"},
    {"ancestors of each good's category",
     "RECURSE traversal up the category tree seeded from a source column, sorted ids and depth",
     "WITH " SHOP_GOODS ", CE_CHILD := INPUT(BIGINT), CE_PARENT := INPUT(BIGINT), SEED := "
     "ROW(GD_CAT AS id), R := SEED.RECURSE(SELECT STEP[CE_PARENT] AS id VIA id "
     "BIND TO CE_CHILD FOLLOW CE_PARENT MAX_LEVEL 5), UP := ARRAY_SORT(R[id]), "
     "DEPTH := ARRAY_MAX(R[level]) SELECT GD_ID, UP, DEPTH FOR " FOR_GOODS ", NESTED " FOR_CAT_EDGES
     " ORDER BY GD_ID",
     "WITH RECURSIVE w(root, level, k) AS (SELECT id, 0, cat FROM goods UNION ALL SELECT w.root, "
     "w.level + 1, c.parent FROM w JOIN cats c ON c.id = w.k WHERE w.level < 5) SELECT root, "
     "list_sort(list(k)), MAX(level) FROM w GROUP BY root ORDER BY root"},
    {"revenue of each category with its subcategories",
     "RECURSE traversal down the category tree, EXTEND ... VIA of the walk by a lookup of an "
     "aggregation grouped by a two-hop key, TRANSFORM of the result",
     "WITH " SHOP_CATS ", " SHOP_LINES ", " SHOP_GOODS
     ", CE_CHILD := INPUT(BIGINT), CE_PARENT := INPUT(BIGINT), PL_CAT := RELATED(GD_CAT VIA "
     "PL_GOOD), CAT_REV := SUM(PL_AMT) GROUP BY PL_CAT, SEED := ROW(CT_ID AS id), R := "
     "SEED.RECURSE(SELECT STEP[CE_CHILD] AS id VIA id BIND TO CE_PARENT FOLLOW CE_CHILD MAX_LEVEL "
     "5), SUB := EXTEND(R WITH CAT_REV AS rev VIA id BIND TO PL_CAT), TOTAL := "
     "SUB.TRANSFORM(SELECT SUM(rev) AS total, COUNT(*) AS n) SELECT CT_ID, CT_NAME, TOTAL "
     "FOR " FOR_CATS ", NESTED " FOR_CAT_EDGES ", NESTED " FOR_SHOP_LINES " ORDER BY CT_ID",
     "WITH RECURSIVE d(root, k) AS (SELECT id, id FROM cats UNION ALL SELECT d.root, c.id FROM d "
     "JOIN cats c ON c.parent = d.k), rev AS (SELECT g.cat, SUM(l.qty * l.price) AS r FROM plines "
     "l LEFT JOIN goods g ON g.id = l.good GROUP BY g.cat) SELECT c.id, c.name, [(SELECT {'total': "
     "SUM(rev.r), 'n': COUNT(*)} FROM d LEFT JOIN rev ON rev.cat = d.k WHERE d.root = c.id)] FROM "
     "cats c ORDER BY c.id"},
    {"client views and carts by a macro of the kind",
     "MACRO replacing a constant under a lookup of a filtered count, called twice with text "
     "literals, CASE over both",
     "WITH " SHOP_EVENTS ", " SHOP_CLIENTS
     ", KIND := 'view', N_KIND := COUNT(*) FILTER (WHERE EV_KIND = KIND) GROUP BY EV_CL, T := "
     "RELATED(N_KIND VIA CL_ID), OF_KIND := MACRO(T USING KIND), VIEWS := OF_KIND('view'), CARTS "
     ":= OF_KIND('cart'), RATE := CASE WHEN VIEWS > 0 THEN CARTS * 100 // VIEWS END SELECT CL_ID, "
     "VIEWS, CARTS, RATE FOR " FOR_CLIENTS ", NESTED " FOR_EVENTS " ORDER BY CL_ID",
     "SELECT c.id, x.v, x.c, CASE WHEN x.v > 0 THEN x.c * 100 // x.v END FROM clients c LEFT JOIN "
     "(SELECT client, COUNT(*) FILTER (WHERE kind = 'view') AS v, COUNT(*) FILTER (WHERE kind = "
     "'cart') AS c FROM events GROUP BY client) x ON x.client = c.id ORDER BY c.id"},
    {"client revenue at list prices beside what was paid",
     "VARIANT of a lookup of an aggregation replacing a source column by a lookup, a formula of "
     "both, WHERE and ORDER BY on them",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_GOODS ", " SHOP_LINE_CLIENT
     ", PL_LIST := RELATED(GD_PRICE VIA PL_GOOD), REV := SUM(PL_AMT) GROUP BY PL_CL, T := "
     "RELATED(REV VIA CL_ID), AT_LIST := VARIANT(T REPLACING PL_PRICE WITH PL_LIST), GAIN := "
     "AT_LIST - T SELECT CL_ID, T, AT_LIST, GAIN FOR " FOR_CLIENTS ", NESTED " FOR_SHOP_LINES
     " WHERE CL_TIER IS NOT NULL ORDER BY GAIN DESC NULLS LAST, CL_ID",
     "SELECT c.id, x.t, x.l, x.l - x.t AS gain FROM clients c LEFT JOIN (SELECT p.client, "
     "SUM(l.qty * l.price) AS t, SUM(l.qty * g.price) AS l FROM plines l LEFT JOIN purchases p ON "
     "p.id = l.purchase LEFT JOIN goods g ON g.id = l.good GROUP BY p.client) x ON x.client = c.id "
     "WHERE c.tier IS NOT NULL ORDER BY gain DESC NULLS LAST, c.id"},
    {"clients counted by whether they carted before their first purchase",
     "lookups of a filtered MIN over events and of a MIN over purchases, CASE over both time "
     "stamps as a grouping key",
     "WITH " SHOP_EVENTS ", " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", FIRST_CART := MIN(EV_AT) FILTER (WHERE EV_KIND = 'cart') GROUP BY EV_CL, FIRST_PU := "
     "MIN(PU_AT) GROUP BY PU_CL, C_CART := RELATED(FIRST_CART VIA CL_ID), C_PU := RELATED(FIRST_PU "
     "VIA CL_ID), LABEL := CASE WHEN C_PU IS NULL THEN 'no purchase' WHEN C_CART IS NULL THEN 'no "
     "cart' WHEN C_CART < C_PU THEN 'carted first' ELSE 'bought first' END, N := COUNT(*) GROUP BY "
     "LABEL SELECT LABEL, N FOR " FOR_CLIENTS ", NESTED " FOR_EVENTS ", NESTED " FOR_PURCHASES
     " ORDER BY LABEL",
     "SELECT CASE WHEN pu IS NULL THEN 'no purchase' WHEN ca IS NULL THEN 'no cart' WHEN ca < pu "
     "THEN 'carted first' ELSE 'bought first' END AS label, COUNT(*) FROM (SELECT c.id, (SELECT "
     "MIN(ts) FILTER (WHERE kind = 'cart') FROM events e WHERE e.client = c.id) AS ca, (SELECT "
     "MIN(placed) FROM purchases p WHERE p.client = c.id) AS pu FROM clients c) GROUP BY label "
     "ORDER BY label"},
    {"revenue per tier and category",
     "aggregation grouped by two two-hop lookups that are NULL for some lines",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_GOODS ", " SHOP_CATS
     ", PU_TIER := RELATED(CL_TIER VIA PU_CL), PL_TIER := RELATED(PU_TIER VIA PL_PU), GD_CNAME := "
     "RELATED(CT_NAME VIA GD_CAT), PL_CNAME := RELATED(GD_CNAME VIA PL_GOOD), REV := SUM(PL_AMT) "
     "GROUP BY (PL_TIER, PL_CNAME), UNITS := SUM(PL_QTY) GROUP BY (PL_TIER, PL_CNAME) SELECT "
     "PL_TIER, PL_CNAME, REV, UNITS FOR " FOR_SHOP_LINES
     " ORDER BY PL_TIER NULLS FIRST, PL_CNAME NULLS FIRST",
     "SELECT c.tier, k.name, SUM(l.qty * l.price), SUM(l.qty) FROM plines l LEFT JOIN purchases p "
     "ON p.id = l.purchase LEFT JOIN clients c ON c.id = p.client LEFT JOIN goods g ON g.id = "
     "l.good LEFT JOIN cats k ON k.id = g.cat GROUP BY c.tier, k.name ORDER BY c.tier NULLS FIRST, "
     "k.name NULLS FIRST"},
    {"purchases above their client's average",
     "lookup of an aggregation per purchase, AVG of it grouped by a source column read back per "
     "purchase, WHERE comparing both",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES
     ", P_REV := SUM(PL_AMT) GROUP BY PL_PU, PU_REV := RELATED(P_REV VIA PU_ID), C_AVG := "
     "AVG(PU_REV) GROUP BY PU_CL SELECT PU_ID, PU_CL, PU_REV, C_AVG FOR " FOR_PURCHASES
     ", NESTED " FOR_SHOP_LINES " WHERE CAST(PU_REV AS DOUBLE) >= C_AVG ORDER BY PU_ID",
     "SELECT id, client, r, a FROM (SELECT p.id, p.client, x.r, AVG(x.r) OVER (PARTITION BY "
     "p.client) AS a FROM purchases p LEFT JOIN (SELECT purchase, SUM(qty * price) AS r FROM "
     "plines GROUP BY purchase) x ON x.purchase = p.id) WHERE r >= a ORDER BY id"},
    {"goods sold least with their category",
     "COALESCE of a lookup of an aggregation, a lookup of the category name, WHERE and ORDER BY on "
     "the looked-up total",
     "WITH " SHOP_GOODS ", " SHOP_LINES ", " SHOP_CATS
     ", G_UNITS := SUM(PL_QTY) GROUP BY PL_GOOD, GU := COALESCE(RELATED(G_UNITS VIA GD_ID), 0), "
     "G_CNAME := RELATED(CT_NAME VIA GD_CAT) SELECT GD_ID, GD_NAME, G_CNAME, GU FOR " FOR_GOODS
     ", NESTED " FOR_SHOP_LINES " WHERE GU < 2 ORDER BY GU, GD_NAME",
     "SELECT g.id, g.name AS gname, c.name AS cname, COALESCE(u.n, 0) AS gu FROM goods g LEFT JOIN "
     "cats c ON c.id = g.cat LEFT JOIN (SELECT good, SUM(qty) AS n FROM plines GROUP BY good) u ON "
     "u.good = g.id WHERE gu < 2 ORDER BY gu, g.name"},
    {"goods ranked by units within their parent category",
     "DENSE_RANK window partitioned by a two-hop lookup and ordered by a lookup of an aggregation",
     "WITH " SHOP_GOODS ", " SHOP_LINES ", " SHOP_CATS
     ", G_UNITS := SUM(PL_QTY) GROUP BY PL_GOOD, GU := COALESCE(RELATED(G_UNITS VIA GD_ID), 0), "
     "G_PARENT := RELATED(CT_PARENT VIA GD_CAT), RK := DENSE_RANK() OVER (PARTITION BY G_PARENT "
     "ORDER BY GU DESC) SELECT GD_ID, G_PARENT, GU, RK FOR " FOR_GOODS ", NESTED " FOR_SHOP_LINES
     " ORDER BY GD_ID",
     "SELECT g.id, c.parent, COALESCE(u.n, 0) AS gu, DENSE_RANK() OVER (PARTITION BY c.parent "
     "ORDER BY COALESCE(u.n, 0) DESC) FROM goods g LEFT JOIN cats c ON c.id = g.cat LEFT JOIN "
     "(SELECT good, SUM(qty) AS n FROM plines GROUP BY good) u ON u.good = g.id ORDER BY g.id"},
    {"event sessions of each client",
     "LAG window over time stamps with duplicates, DATE_DIFF in minutes, a running SUM of a CASE "
     "of it",
     "WITH " SHOP_EVENTS
     ", PREV_AT := LAG(EV_AT) OVER (PARTITION BY EV_CL ORDER BY EV_AT, EV_ID), GAP := "
     "DATE_DIFF(EV_AT, PREV_AT, 'minute'), STARTS := CASE WHEN GAP IS NULL OR GAP > 30 THEN 1 ELSE "
     "0 END, SESSION := SUM(STARTS) OVER (PARTITION BY EV_CL ORDER BY EV_AT, EV_ID) SELECT EV_ID, "
     "EV_CL, GAP, SESSION FOR " FOR_EVENTS " ORDER BY EV_ID",
     "SELECT id, client, gap, SUM(CASE WHEN gap IS NULL OR gap > 30 THEN 1 ELSE 0 END) OVER "
     "(PARTITION BY client ORDER BY ts, id) FROM (SELECT *, date_diff('minute', LAG(ts) OVER "
     "(PARTITION BY client ORDER BY ts, id), ts) AS gap FROM events) ORDER BY id"},
    {"weekly event kinds per client",
     "DATE_TRUNC to weeks and a source column as grouping keys, DISTINCT count beside a count, "
     "WHERE on the aggregate",
     "WITH " SHOP_EVENTS
     ", WEEK := DATE_TRUNC(EV_AT, 'week'), KINDS := COUNT(DISTINCT EV_KIND) GROUP BY (EV_CL, "
     "WEEK), N := COUNT(*) GROUP BY (EV_CL, WEEK) SELECT EV_CL, WEEK, KINDS, N FOR " FOR_EVENTS
     " WHERE N > 1 ORDER BY EV_CL, WEEK",
     "SELECT client, CAST(DATE_TRUNC('week', ts) AS TIMESTAMP) AS w, COUNT(DISTINCT kind), "
     "COUNT(*) FROM events GROUP BY client, w HAVING COUNT(*) > 1 ORDER BY client, w"},
    {"client row extended on its events by its active span",
     "EXTEND ... ON a row by DATE_DIFF of two aggregates, a filtered count and a DISTINCT count",
     "WITH " SHOP_EVENTS ", " SHOP_CLIENTS
     ", C_ROW := ROW(CL_ID AS cid), W := EXTEND(C_ROW WITH DATE_DIFF(MAX(EV_AT), MIN(EV_AT), "
     "'day') AS span, COUNT(*) FILTER (WHERE EV_KIND IS NULL) AS unknown, COUNT(DISTINCT EV_AT) AS "
     "moments ON EV_CL = BASE[cid]) SELECT CL_ID, W FOR " FOR_CLIENTS ", NESTED " FOR_EVENTS
     " ORDER BY CL_ID",
     "SELECT c.id, {'cid': c.id, 'span': (SELECT date_diff('day', MIN(ts), MAX(ts)) FROM events e "
     "WHERE e.client = c.id), 'unknown': (SELECT COUNT(*) FILTER (WHERE kind IS NULL) FROM events "
     "e WHERE e.client = c.id), 'moments': (SELECT COUNT(DISTINCT ts) FROM events e WHERE e.client "
     "= c.id)} FROM clients c ORDER BY c.id"},
    {"second and third web purchases of gold clients by revenue",
     "WHERE over a looked-up tier and a source column, lookup of an aggregation, ORDER BY with "
     "LIMIT and OFFSET",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", PU_TIER := RELATED(CL_TIER VIA PU_CL), P_REV := SUM(PL_AMT) GROUP BY PL_PU, T := "
     "RELATED(P_REV VIA PU_ID) SELECT PU_ID, T FOR " FOR_PURCHASES ", NESTED " FOR_SHOP_LINES
     " WHERE PU_TIER = 'gold' AND PU_CHAN = 'web' ORDER BY T DESC NULLS LAST, PU_ID LIMIT 2 OFFSET "
     "1",
     "SELECT p.id, x.r FROM purchases p LEFT JOIN clients c ON c.id = p.client LEFT JOIN (SELECT "
     "purchase, SUM(qty * price) AS r FROM plines GROUP BY purchase) x ON x.purchase = p.id WHERE "
     "c.tier = 'gold' AND p.channel = 'web' ORDER BY x.r DESC NULLS LAST, p.id LIMIT 2 OFFSET 1"},
    {"revenue of each client's city",
     "aggregation grouped by a two-hop lookup that is NULL for some lines, looked up per client by "
     "a source column that is NULL for one",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", PU_CITY := RELATED(CL_CITY VIA PU_CL), PL_CITY := RELATED(PU_CITY VIA PL_PU), CITY_REV := "
     "SUM(PL_AMT) GROUP BY PL_CITY, T := RELATED(CITY_REV VIA CL_CITY) SELECT CL_ID, CL_CITY, T "
     "FOR " FOR_CLIENTS ", NESTED " FOR_SHOP_LINES " ORDER BY CL_ID",
     "SELECT c.id, c.city, x.r FROM clients c LEFT JOIN (SELECT k.city, SUM(l.qty * l.price) AS r "
     "FROM plines l LEFT JOIN purchases p ON p.id = l.purchase LEFT JOIN clients k ON k.id = "
     "p.client GROUP BY k.city) x ON x.city = c.city ORDER BY c.id"},
    {"revenue of each purchase's month beside the purchase",
     "aggregation grouped by DATE_TRUNC of a lookup, looked up per purchase by DATE_TRUNC of its "
     "own time stamp, share of it",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES
     ", PL_AT := RELATED(PU_AT VIA PL_PU), PL_MONTH := DATE_TRUNC(PL_AT, 'month'), M_REV := "
     "SUM(PL_AMT) GROUP BY PL_MONTH, P_MONTH := DATE_TRUNC(PU_AT, 'month'), T := RELATED(M_REV VIA "
     "P_MONTH), P_REV := SUM(PL_AMT) GROUP BY PL_PU, R := RELATED(P_REV VIA PU_ID), PCT := R * 100 "
     "// T SELECT PU_ID, P_MONTH, T, PCT FOR " FOR_PURCHASES ", NESTED " FOR_SHOP_LINES
     " ORDER BY PU_ID",
     "WITH m AS (SELECT DATE_TRUNC('month', placed) AS mo, SUM(amt) AS r FROM (" SQL_SHOP_LINES
     ") GROUP BY mo), x AS (SELECT purchase, SUM(qty * price) AS r FROM plines GROUP BY purchase) "
     "SELECT p.id, CAST(DATE_TRUNC('month', p.placed) AS TIMESTAMP), m.r, x.r * 100 // m.r FROM "
     "purchases p LEFT JOIN m ON m.mo = DATE_TRUNC('month', p.placed) LEFT JOIN x ON x.purchase = "
     "p.id ORDER BY p.id"},
    {"client row extended on the events before its first purchase",
     "EXTEND ... ON a row holding a lookup of a MIN, matched on the client and a time comparison "
     "with the row's field",
     "WITH " SHOP_EVENTS ", " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", FIRST_PU := MIN(PU_AT) GROUP BY PU_CL, C_FIRST := RELATED(FIRST_PU VIA CL_ID), C_ROW := "
     "ROW(CL_ID AS cid, C_FIRST AS first_at), W := EXTEND(C_ROW WITH COUNT(*) AS n_before, "
     "COUNT(DISTINCT EV_KIND) AS kinds ON EV_CL = BASE[cid] AND EV_AT < BASE[first_at]) SELECT "
     "CL_ID, W FOR " FOR_CLIENTS ", NESTED " FOR_EVENTS ", NESTED " FOR_PURCHASES " ORDER BY CL_ID",
     "SELECT c.id, {'cid': c.id, 'first_at': f.fp, 'n_before': (SELECT COUNT(*) FROM events e "
     "WHERE e.client = c.id AND e.ts < f.fp), 'kinds': (SELECT COUNT(DISTINCT kind) FROM events e "
     "WHERE e.client = c.id AND e.ts < f.fp)} FROM clients c LEFT JOIN (SELECT client, MIN(placed) "
     "AS fp FROM purchases GROUP BY client) f ON f.client = c.id ORDER BY c.id"},
    {"category path of each good",
     "RECURSE traversal up the tree, EXTEND ... VIA of the walk by the category name, TRANSFORM "
     "joining the names from the root",
     "WITH " SHOP_GOODS ", " SHOP_CATS
     ", CE_CHILD := INPUT(BIGINT), CE_PARENT := INPUT(BIGINT), SEED := ROW(GD_CAT AS id), R := "
     "SEED.RECURSE(SELECT STEP[CE_PARENT] AS id VIA id BIND TO CE_CHILD FOLLOW CE_PARENT MAX_LEVEL "
     "5), NAMED := EXTEND(R WITH CT_NAME AS name VIA id BIND TO CT_ID), PATH := "
     "NAMED.TRANSFORM(SELECT STRING_AGG(name, '/' ORDER BY level DESC) AS p) SELECT GD_ID, PATH "
     "FOR " FOR_GOODS ", NESTED " FOR_CAT_EDGES " ORDER BY GD_ID",
     "WITH RECURSIVE w(root, level, k) AS (SELECT id, 0, cat FROM goods UNION ALL SELECT w.root, "
     "w.level + 1, c.parent FROM w JOIN cats c ON c.id = w.k WHERE w.level < 5) SELECT w.root, "
     "[{'p': STRING_AGG(c.name, '/' ORDER BY w.level DESC)}] FROM w LEFT JOIN cats c ON c.id = w.k "
     "GROUP BY w.root ORDER BY w.root"},
    {"distinct clients and purchases per category",
     "DISTINCT counts of a lookup and of a source column grouped by a two-hop lookup, filtered on "
     "the aggregate",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_GOODS ", " SHOP_CATS ", " SHOP_LINE_CLIENT
     ", GD_CNAME := RELATED(CT_NAME VIA GD_CAT), PL_CNAME := RELATED(GD_CNAME VIA PL_GOOD), BUYERS "
     ":= COUNT(DISTINCT PL_CL) GROUP BY PL_CNAME, BASKETS := COUNT(DISTINCT PL_PU) GROUP BY "
     "PL_CNAME SELECT PL_CNAME, BUYERS, BASKETS FOR " FOR_SHOP_LINES
     " WHERE BASKETS > 1 ORDER BY PL_CNAME NULLS FIRST",
     "SELECT k.name, COUNT(DISTINCT p.client), COUNT(DISTINCT l.purchase) FROM plines l LEFT JOIN "
     "purchases p ON p.id = l.purchase LEFT JOIN goods g ON g.id = l.good LEFT JOIN cats k ON k.id "
     "= g.cat GROUP BY k.name HAVING COUNT(DISTINCT l.purchase) > 1 ORDER BY k.name NULLS FIRST"},
    {"clients bound with repeats, a NULL and an unknown key",
     "value binding with duplicates, NULL and a missing key, a lookup, a lookup of an aggregation "
     "and a CASE over both",
     "WITH " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", N := COUNT(*) GROUP BY PU_CL, T := RELATED(N VIA CL_ID), LABEL := CASE WHEN CL_NAME IS "
     "NULL THEN 'unknown' WHEN T IS NULL THEN 'idle' ELSE CL_NAME END SELECT CL_ID, LABEL, T FOR "
     "CL_ID := BIND_VALUES(ARRAY(1, 1, 6, NULL::BIGINT, 99, 3)), NESTED " FOR_PURCHASES
     " ORDER BY CL_ID NULLS FIRST",
     "SELECT k.id, CASE WHEN c.name IS NULL THEN 'unknown' WHEN x.n IS NULL THEN 'idle' ELSE "
     "c.name END, x.n FROM (VALUES (1), (1), (6), (NULL), (99), (3)) k(id) LEFT JOIN clients c ON "
     "c.id = k.id LEFT JOIN (SELECT client, COUNT(*) AS n FROM purchases GROUP BY client) x ON "
     "x.client = k.id ORDER BY k.id NULLS FIRST"},
    {"lines counted above an imported price of the client's tier",
     "CARRY of a CASE over a looked-up tier into a looked-up array of lines, TRANSFORM with "
     "filtered aggregates reading it",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS
     ", PU_TIER := RELATED(CL_TIER VIA PU_CL), BAR := CASE WHEN PU_TIER = 'gold' THEN 50 ELSE 20 "
     "END, P_LINES := ARRAY_AGG(ROW(PL_PRICE AS p, PL_QTY AS q)) GROUP BY PL_PU, T := "
     "RELATED(P_LINES VIA PU_ID), TB := CARRY(BAR AS bar INTO T), S := TB.TRANSFORM(SELECT "
     "COUNT(*) FILTER (WHERE p >= bar) AS dear, SUM(q) FILTER (WHERE p < bar) AS cheap_units) "
     "SELECT PU_ID, BAR, S FOR " FOR_PURCHASES ", NESTED " FOR_SHOP_LINES " ORDER BY PU_ID",
     "SELECT p.id, b.bar, [(SELECT {'dear': COUNT(*) FILTER (WHERE l.price >= b.bar), "
     "'cheap_units': SUM(l.qty) FILTER (WHERE l.price < b.bar)} FROM plines l WHERE l.purchase = "
     "p.id)] FROM purchases p LEFT JOIN clients c ON c.id = p.client, LATERAL (SELECT CASE WHEN "
     "c.tier = 'gold' THEN 50 ELSE 20 END AS bar) b ORDER BY p.id"},
    {"lines of multi-line purchases ranked within their client",
     "grouped count read back per line in WHERE, ROW_NUMBER window partitioned by a lookup and "
     "ordered by a formula and a lookup",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_LINE_CLIENT
     ", PL_AT := RELATED(PU_AT VIA PL_PU), N := COUNT(*) GROUP BY PL_PU, RN := ROW_NUMBER() OVER "
     "(PARTITION BY PL_CL ORDER BY PL_AMT DESC NULLS LAST, PL_AT, PL_ID) SELECT PL_ID, PL_CL, N, "
     "RN FOR " FOR_SHOP_LINES " WHERE N > 1 ORDER BY PL_ID",
     "SELECT id, client, n, rn FROM (SELECT id, client, COUNT(*) OVER (PARTITION BY purchase) AS "
     "n, ROW_NUMBER() OVER (PARTITION BY client ORDER BY amt DESC NULLS LAST, placed, id) AS rn "
     "FROM (" SQL_SHOP_LINES ")) WHERE n > 1 ORDER BY id"},
    {"client events in January and February by a macro of the period",
     "MACRO of two inputs replacing time stamp constants under a lookup of a filtered count, "
     "called twice, formula of both",
     "WITH " SHOP_EVENTS ", " SHOP_CLIENTS
     ", FROM_T := TIMESTAMP '2024-01-01 00:00:00', TO_T := TIMESTAMP '2024-02-01 00:00:00', N_IN "
     ":= COUNT(*) FILTER (WHERE EV_AT >= FROM_T AND EV_AT < TO_T) GROUP BY EV_CL, T := "
     "RELATED(N_IN VIA CL_ID), IN_PERIOD := MACRO(T USING FROM_T, TO_T), JAN := "
     "IN_PERIOD(TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-02-01 00:00:00'), FEB := "
     "IN_PERIOD(TIMESTAMP '2024-02-01 00:00:00', TIMESTAMP '2024-03-01 00:00:00'), GROWTH := FEB - "
     "JAN SELECT CL_ID, JAN, FEB, GROWTH FOR " FOR_CLIENTS ", NESTED " FOR_EVENTS " ORDER BY CL_ID",
     "SELECT c.id, x.j, x.f, x.f - x.j FROM clients c LEFT JOIN (SELECT client, COUNT(*) FILTER "
     "(WHERE ts >= TIMESTAMP '2024-01-01' AND ts < TIMESTAMP '2024-02-01') AS j, COUNT(*) FILTER "
     "(WHERE ts >= TIMESTAMP '2024-02-01' AND ts < TIMESTAMP '2024-03-01') AS f FROM events GROUP "
     "BY client) x ON x.client = c.id ORDER BY c.id"},
    {"client revenue share within the city",
     "lookup of an aggregation per client, SUM window of it partitioned by a source column that is "
     "NULL for one client, formula of both",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_LINE_CLIENT
     ", REV := SUM(PL_AMT) GROUP BY PL_CL, T := RELATED(REV VIA CL_ID), CITY_T := SUM(T) OVER "
     "(PARTITION BY CL_CITY), PCT := T * 100 // CITY_T SELECT CL_ID, T, CITY_T, PCT "
     "FOR " FOR_CLIENTS ", NESTED " FOR_SHOP_LINES " ORDER BY CL_ID",
     "SELECT c.id, x.r, SUM(x.r) OVER (PARTITION BY c.city), x.r * 100 // SUM(x.r) OVER (PARTITION "
     "BY c.city) FROM clients c LEFT JOIN (SELECT client, SUM(amt) AS r FROM (" SQL_SHOP_LINES
     ") GROUP BY client) x ON x.client = c.id ORDER BY c.id"},
    {"purchase lines extended twice and summed per category name",
     "EXTEND ... VIA of a looked-up array by a source column, EXTEND of the result by a lookup "
     "keyed by the added field, TRANSFORM grouping by it",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_GOODS ", " SHOP_CATS
     ", P_LINES := ARRAY_AGG(ROW(PL_GOOD AS g, PL_AMT AS amt)) GROUP BY PL_PU, T := "
     "RELATED(P_LINES VIA PU_ID), W1 := EXTEND(T WITH GD_CAT AS cat VIA g BIND TO GD_ID), W2 := "
     "EXTEND(W1 WITH CT_NAME AS cname VIA cat BIND TO CT_ID), S := W2.TRANSFORM(SELECT cname, "
     "SUM(amt) GROUP BY cname AS total ORDER BY cname NULLS FIRST) SELECT PU_ID, S "
     "FOR " FOR_PURCHASES ", NESTED " FOR_SHOP_LINES " ORDER BY PU_ID",
     "SELECT p.id, (SELECT COALESCE(list({'cname': cname, 'total': total} ORDER BY cname NULLS "
     "FIRST), []) FROM (SELECT c.name AS cname, SUM(l.qty * l.price) AS total FROM plines l LEFT "
     "JOIN goods g ON g.id = l.good LEFT JOIN cats c ON c.id = g.cat WHERE l.purchase = p.id GROUP "
     "BY c.name)) FROM purchases p ORDER BY p.id"},
    {"average category depth of each purchase's goods",
     "RECURSE traversal per good looked up per line, averaged per purchase and looked up per "
     "purchase",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_GOODS
     ", CE_CHILD := INPUT(BIGINT), CE_PARENT := INPUT(BIGINT), SEED := ROW(GD_CAT AS id), R := "
     "SEED.RECURSE(SELECT STEP[CE_PARENT] AS id VIA id BIND TO CE_CHILD FOLLOW CE_PARENT MAX_LEVEL "
     "5), DEPTH := ARRAY_MAX(R[level]), PL_DEPTH := RELATED(DEPTH VIA PL_GOOD), P_DEPTH := "
     "MAX(PL_DEPTH) GROUP BY PL_PU, T := RELATED(P_DEPTH VIA PU_ID) SELECT PU_ID, T "
     "FOR " FOR_PURCHASES ", NESTED " FOR_SHOP_LINES ", NESTED " FOR_CAT_EDGES " ORDER BY PU_ID",
     "WITH RECURSIVE w(root, level, k) AS (SELECT id, 0, cat FROM goods UNION ALL SELECT w.root, "
     "w.level + 1, c.parent FROM w JOIN cats c ON c.id = w.k WHERE w.level < 5), d AS (SELECT "
     "root, MAX(level) AS depth FROM w GROUP BY root) SELECT p.id, (SELECT MAX(d.depth) FROM "
     "plines l LEFT JOIN d ON d.root = l.good WHERE l.purchase = p.id) FROM purchases p ORDER BY "
     "p.id"},
    {"purchases ranked by the units of a transform of their lines",
     "lookup of an array, TRANSFORM total unwrapped, RANK window over it partitioned by a source "
     "column",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES
     ", P_LINES := ARRAY_AGG(ROW(PL_QTY AS q)) GROUP BY PL_PU, T := RELATED(P_LINES VIA PU_ID), "
     "UNITS := T.TRANSFORM(SELECT COALESCE(SUM(q), 0) AS u).UNWRAP_ONE(), RK := RANK() OVER "
     "(PARTITION BY PU_CL ORDER BY UNITS DESC) SELECT PU_ID, UNITS, RK FOR " FOR_PURCHASES
     ", NESTED " FOR_SHOP_LINES " ORDER BY PU_ID",
     "SELECT id, u, RANK() OVER (PARTITION BY client ORDER BY u DESC) FROM (SELECT p.id, p.client, "
     "(SELECT COALESCE(SUM(qty), 0) FROM plines l WHERE l.purchase = p.id) AS u FROM purchases p) "
     "ORDER BY id"},
    {"three latest purchases by their client's name",
     "ORDER BY a lookup that is not selected and a time stamp, LIMIT, beside a DATE_DIFF of a "
     "looked-up time stamp",
     "WITH " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_EVENTS
     ", P_NAME := RELATED(CL_NAME VIA PU_CL), LAST_EV := MAX(EV_AT) GROUP BY EV_CL, P_LAST := "
     "RELATED(LAST_EV VIA PU_CL), SINCE := DATE_DIFF(PU_AT, P_LAST, 'day') SELECT PU_ID, SINCE "
     "FOR " FOR_PURCHASES ", NESTED " FOR_EVENTS " ORDER BY P_NAME NULLS LAST, PU_AT DESC LIMIT 3",
     "SELECT p.id, date_diff('day', e.l, p.placed) FROM purchases p LEFT JOIN clients c ON c.id = "
     "p.client LEFT JOIN (SELECT client, MAX(ts) AS l FROM events GROUP BY client) e ON e.client = "
     "p.client ORDER BY c.name NULLS LAST, p.placed DESC LIMIT 3"},
    {"client revenue and that of the client after them",
     "VARIANT of a lookup of an aggregation over a lookup replacing the bound key by a formula of "
     "it, CASE comparing both",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_LINE_CLIENT
     ", REV := SUM(PL_AMT) GROUP BY PL_CL, T := RELATED(REV VIA CL_ID), NEXT_ID := CL_ID + 1, "
     "NEXT_T := VARIANT(T REPLACING CL_ID WITH NEXT_ID), CMP := CASE WHEN T > NEXT_T THEN 'more' "
     "WHEN T < NEXT_T THEN 'less' ELSE 'n/a' END SELECT CL_ID, T, NEXT_T, CMP FOR " FOR_CLIENTS
     ", NESTED " FOR_SHOP_LINES " ORDER BY CL_ID",
     "WITH x AS (SELECT client, SUM(amt) AS r FROM (" SQL_SHOP_LINES
     ") GROUP BY client) SELECT c.id, a.r AS t, b.r AS nt, CASE WHEN a.r > b.r THEN 'more' WHEN "
     "a.r < b.r THEN 'less' ELSE 'n/a' END FROM clients c LEFT JOIN x a ON a.client = c.id LEFT "
     "JOIN x b ON b.client = c.id + 1 ORDER BY c.id"},
    // Two lookups of aggregates over the same lines, one through the purchase and one through
    // the good and its category: the nested lookups' derived tables share names in different
    // units, which the folding of row fields into columns (flat_collapsed) must tell apart.
    {"web revenue and hand-tool units of each client",
     "aggregations with a FILTER on a lookup and a CASE over a two-hop lookup, grouped by a "
     "lookup, looked up per client",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_GOODS ", " SHOP_CATS
     ", " SHOP_LINE_CLIENT
     ", PL_CHAN := RELATED(PU_CHAN VIA PL_PU), GD_CNAME := RELATED(CT_NAME VIA GD_CAT), PL_CNAME "
     ":= RELATED(GD_CNAME VIA PL_GOOD), WEB := SUM(PL_AMT) FILTER (WHERE PL_CHAN = 'web') GROUP BY "
     "PL_CL, HAND := SUM(CASE WHEN PL_CNAME = 'hand' THEN PL_QTY ELSE 0 END) GROUP BY PL_CL, T_WEB "
     ":= RELATED(WEB VIA CL_ID), T_HAND := RELATED(HAND VIA CL_ID) SELECT CL_ID, T_WEB, T_HAND "
     "FOR " FOR_CLIENTS ", NESTED " FOR_SHOP_LINES " ORDER BY CL_ID",
     "SELECT c.id, x.w, x.h FROM clients c LEFT JOIN (SELECT l.client, SUM(l.amt) FILTER (WHERE "
     "l.channel = 'web') AS w, SUM(CASE WHEN k.name = 'hand' THEN l.qty ELSE 0 END) AS h FROM "
     "(" SQL_SHOP_LINES ") l LEFT JOIN goods g ON g.id = l.good LEFT JOIN cats k ON k.id = g.cat "
     "GROUP BY l.client) x ON x.client = c.id ORDER BY c.id"},
    // Requests that read features stored in a namespace of the registry (kStoredFeatures).
    {"stored client revenue banded",
     "USE of a namespace, a lookup of a stored aggregation over stored lookups, CASE over it",
     "USE lu.shop; WITH " SHOP_CLIENTS ", T := RELATED(REV VIA CL_ID), BAND := CASE WHEN T >= 200 "
     "THEN 'high' WHEN T IS NULL THEN 'none' ELSE 'low' END SELECT CL_ID, T, BAND "
     "FOR " FOR_CLIENTS ", NESTED " FOR_SHOP_LINES " ORDER BY CL_ID",
     "SELECT c.id, x.r, CASE WHEN x.r >= 200 THEN 'high' WHEN x.r IS NULL THEN 'none' ELSE 'low' "
     "END FROM clients c LEFT JOIN (SELECT client, SUM(amt) AS r FROM (" SQL_SHOP_LINES
     ") GROUP BY client) x ON x.client = c.id ORDER BY c.id",
     nullptr, true},
    {"stored client revenue at a flat price, ranked, beside the month of the last purchase",
     "USE of a namespace, VARIANT of a lookup of a stored aggregation replacing a stored column, "
     "RANK window over it, a local aggregation of a stored column looked up and truncated to "
     "its month, WHERE on a local column",
     "USE lu.shop; WITH " SHOP_CLIENTS ", T := RELATED(REV VIA CL_ID), FLAT := VARIANT(T "
     "REPLACING PL_PRICE WITH 10), RK := RANK() OVER (ORDER BY FLAT DESC NULLS LAST), LAST_AT := "
     "MAX(PU_AT) GROUP BY PU_CL, L := RELATED(LAST_AT VIA CL_ID) SELECT CL_ID, T, FLAT, RK, "
     "DATE_TRUNC(L, 'month') AS LM FOR " FOR_CLIENTS ", NESTED " FOR_SHOP_LINES
     ", NESTED " FOR_PURCHASES " WHERE CL_TIER IS DISTINCT FROM 'basic' ORDER BY CL_ID",
     "SELECT id, r, f, rk, lm FROM (SELECT c.id, c.tier, x.r, x.f, RANK() OVER (ORDER BY x.f DESC "
     "NULLS LAST) AS rk, CAST(DATE_TRUNC('month', y.l) AS TIMESTAMP) AS lm FROM clients c LEFT "
     "JOIN (SELECT client, SUM(amt) AS r, SUM(qty * 10) AS f FROM (" SQL_SHOP_LINES
     ") GROUP BY client) x ON x.client = c.id LEFT JOIN (SELECT client, MAX(placed) AS l FROM "
     "purchases GROUP BY client) y ON y.client = c.id) WHERE tier IS DISTINCT FROM 'basic' "
     "ORDER BY id",
     nullptr, true},
    // The WITH and ON texts of an EXTEND ... ON are compiled without the statement's USE: the
    // macros they call are named there as outside them.
    {"stored macros called in the texts of an EXTEND ... ON",
     "USE of a namespace, its macros called bare and in lower case in the WITH and ON texts of "
     "an EXTEND ... ON, nested, before a blank and chained on a feature beside a chained "
     "function; the same text quoted and in a comment stays",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW "
     "WITH SUM(TWICE(bump(ORDER_ID))) FILTER (WHERE O_STATUS <> 'TWICE(' /* TWICE( */) AS n, "
     "SUM(ORDER_ID.twice() + O_CUST.ABS()) AS t ON TWICE (O_CUST) = BASE[cid] * 2) SELECT "
     "CUST_ID, W[n] AS n, W[t] AS t FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS,
     "SELECT c.id, (SELECT SUM((o.id + 100) * 2) FILTER (WHERE o.status <> 'TWICE(') FROM orders o "
     "WHERE o.customer = c.id), (SELECT SUM(o.id * 2 + abs(o.customer)) FROM orders o WHERE "
     "o.customer = c.id) FROM customers c",
     nullptr, true},
    {"a local macro named as a stored one in EXTEND ... ON",
     "a macro the request defines under the name of a stored one wins in the WITH text of an "
     "EXTEND ... ON, as outside it, beside a stored macro",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", A := INPUT(BIGINT), F := A * 3, TWICE := "
     "MACRO(F USING A), C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH SUM(TWICE(ORDER_ID)) "
     "AS n, SUM(BUMP(ORDER_ID)) AS b ON O_CUST = BASE[cid]) SELECT CUST_ID, W[n] AS n, W[b] AS b "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS,
     "SELECT c.id, (SELECT SUM(o.id * 3) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM(o.id + 100) FROM orders o WHERE o.customer = c.id) FROM customers c",
     nullptr, true},
    {"a stored macro through the alias of a USE in EXTEND ... ON",
     "USE of a namespace under an alias, its macro called through the alias in the WITH text of "
     "an EXTEND ... ON",
     "USE lu.mac AS _m; WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := "
     "EXTEND(C_ROW WITH SUM(_m.TWICE(ORDER_ID)) AS n ON O_CUST = BASE[cid]) SELECT CUST_ID, W[n] "
     "AS n FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS,
     "SELECT c.id, (SELECT SUM(o.id * 2) FROM orders o WHERE o.customer = c.id) FROM customers c",
     nullptr, true},
    {"a stored macro named as a type in the texts of EXTEND ... ON",
     "USE of a namespace holding a macro named DECIMAL: the types after the AS of a CAST and a "
     "TRY_CAST, in parentheses, after :: and past a comment stay types in the WITH text "
     "of an EXTEND ... ON, and the macro called elsewhere in it is called",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW "
     "WITH SUM(CAST(ORDER_ID AS DECIMAL(10, 2))) AS n, SUM(TRY_CAST(ORDER_ID AS /* t */ "
     "DECIMAL (12, 1))) AS t, SUM(CAST(ORDER_ID AS (DECIMAL(10, 2)))) AS a, "
     "SUM(ORDER_ID::DECIMAL(10, 2) + DECIMAL(ORDER_ID)) AS d ON O_CUST = BASE[cid]) SELECT "
     "CUST_ID, "
     "W[n] AS n, W[t] AS t, W[a] AS a, W[d] AS d FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(CAST(o.id AS DECIMAL(10, 2))) FROM orders o WHERE o.customer = "
     "c.id), (SELECT SUM(CAST(o.id AS DECIMAL(12, 1))) FROM orders o WHERE o.customer = c.id), "
     "(SELECT SUM(CAST(o.id AS DECIMAL(10, 2))) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM(CAST(o.id AS DECIMAL(10, 2)) + o.id + 100) FROM orders o WHERE o.customer = c.id) FROM "
     "customers c ORDER BY c.id",
     nullptr, true},
    {"a macro of the request chained in the texts of EXTEND ... ON",
     "a macro the request defines called only as a method chained on a feature and on a "
     "bracketed expression in the WITH and ON texts of an EXTEND ... ON, as outside the texts",
     "WITH " ORDERS ", " CUSTOMERS ", A := INPUT(BIGINT), F := A * 3, TRIPLE := MACRO(F USING A), "
     "C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH SUM(ORDER_ID.triple()) AS t, "
     "SUM((ORDER_ID + 1).triple()) AS u ON O_CUST.triple() = BASE[cid] * 3) "
     "SELECT CUST_ID, W[t] AS t, W[u] AS u FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 3) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM((o.id + 1) * 3) FROM orders o WHERE o.customer = c.id) FROM customers c ORDER BY c.id"},
    {"a macro of the request named after the outer key called by its dotted name in EXTEND ... ON",
     "a macro the request defines as \"CUST_ID.M\", called bare as cust_id.m(x) in the WITH and "
     "ON texts of an EXTEND ... ON whose outer key is CUST_ID, and in a formula: the call of that "
     "macro in both, which reads no CUST_ID inside the aggregate",
     "WITH " ORDERS ", " CUSTOMERS ", A := INPUT(BIGINT), F := A * 3, \"CUST_ID.M\" := MACRO(F "
     "USING A), C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH SUM(cust_id.m(ORDER_ID)) AS "
     "n ON cust_id.m(O_CUST) = BASE[cid] * 3) SELECT CUST_ID, W[n] AS n, cust_id.m(2) AS z "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 3) FROM orders o WHERE o.customer = c.id), 6 FROM "
     "customers c ORDER BY c.id"},
    {"a macro of the request chained on the base row in the ON text of EXTEND ... ON",
     "a macro the request defines over a ROW input, called chained on BASE in the ON text of an "
     "EXTEND ... ON: BASE names no feature of the request, yet the call is the chained one and "
     "the inner query holds the macro",
     "WITH " ORDERS ", " CUSTOMERS ", RX := INPUT(ROW(cid BIGINT)), RF := RX[cid] * 1, KEYOF := "
     "MACRO(RF USING RX), C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH COUNT(*) AS n, "
     "MAX(ORDER_ID) AS m ON O_CUST = BASE.keyof()) SELECT CUST_ID, W[n] AS n, W[m] AS m "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id), (SELECT MAX(o.id) "
     "FROM orders o WHERE o.customer = c.id) FROM customers c ORDER BY c.id"},
    {"a macro of the request chained on a feature in the texts of EXTEND ... ON under USE",
     "USE of a namespace holding TWICE: a macro the request defines, chained on a feature in the "
     "WITH and ON texts of an EXTEND ... ON, is the request's, and the stored one chained "
     "beside it and through the alias is the namespace's, as outside the texts",
     "USE lu.mac AS _m, lu.mac; WITH " ORDERS ", " CUSTOMERS ", A := INPUT(BIGINT), F := A * 3, "
     "TRIPLE := MACRO(F USING A), C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "SUM(ORDER_ID.triple() + ORDER_ID.twice()) AS t, SUM(_m.bump(ORDER_ID)) AS b ON "
     "O_CUST.triple() = BASE[cid] * 3) SELECT CUST_ID, W[t] AS t, W[b] AS b FOR " FOR_CUSTOMERS
     ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 3 + o.id * 2) FROM orders o WHERE o.customer = c.id), "
     "(SELECT SUM(o.id + 100) FROM orders o WHERE o.customer = c.id) FROM customers c ORDER BY "
     "c.id",
     nullptr, true},
    {"a chained call that two macros could answer in the texts of EXTEND ... ON under USE",
     "USE of a namespace holding TWICE beside a macro the request defines as ORDER_ID.TWICE: "
     "ORDER_ID.twice() in the WITH text of an EXTEND ... ON is the chained call of the stored "
     "TWICE, as outside the texts, and the quoted dotted name calls the request's",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", A := INPUT(BIGINT), F := A * 3, "
     "\"ORDER_ID.TWICE\" := MACRO(F USING A), C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW "
     "WITH SUM(ORDER_ID.twice()) AS t, SUM(\"ORDER_ID.TWICE\"(O_CUST)) AS u ON O_CUST = "
     "BASE[cid]) SELECT CUST_ID, W[t] AS t, W[u] AS u FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 2) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM(o.customer * 3) FROM orders o WHERE o.customer = c.id) FROM customers c ORDER BY c.id",
     nullptr, true},
    {"a stored macro called by its absolute name under the USE of another namespace in EXTEND "
     "... ON",
     "USE of lu.mac.sub, both holding TWICE: lu.mac.twice(x) in the WITH text of an EXTEND ... "
     "ON calls lu.mac's, not the chained call of the USE's TWICE on lu.mac",
     "USE lu.mac.sub; WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := "
     "EXTEND(C_ROW WITH SUM(lu.mac.twice(ORDER_ID)) AS t ON O_CUST = BASE[cid]) SELECT CUST_ID, "
     "W[t] AS t FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 2) FROM orders o WHERE o.customer = c.id) FROM customers c "
     "ORDER BY c.id",
     nullptr, true},
    {"a stored macro of an inner namespace called by its dotted names in EXTEND ... ON",
     "USE of lu.mac, both it and lu.mac.sub holding TWICE: lu.mac.sub.twice(x) and sub.twice(x) "
     "in the WITH text of an EXTEND ... ON call lu.mac.sub's, not the chained call of lu.mac's",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW "
     "WITH SUM(lu.mac.sub.twice(ORDER_ID)) AS a, SUM(sub.twice(ORDER_ID)) AS b ON O_CUST = "
     "BASE[cid]) SELECT CUST_ID, W[a] AS a, W[b] AS b FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 3) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM(o.id * 3) FROM orders o WHERE o.customer = c.id) FROM customers c ORDER BY c.id",
     nullptr, true},
    {"stored macros called by their dotted names in every form in the texts of EXTEND ... ON",
     "stored macros called by their absolute dotted names in the WITH and ON texts of an EXTEND "
     "... ON with blanks around the dot, a quoted namespace and a quoted name, as outside the "
     "texts",
     "WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "SUM(lu.mac . TWICE(ORDER_ID) + \"LU.MAC\".TWICE(O_CUST)) AS t, "
     "SUM(LU.MAC.\"BUMP\"(ORDER_ID)) "
     "AS b ON O_CUST = BASE[cid]) SELECT CUST_ID, W[t] AS t, W[b] AS b FOR " FOR_CUSTOMERS
     ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 2 + o.customer * 2) FROM orders o WHERE o.customer = c.id), "
     "(SELECT SUM(o.id + 100) FROM orders o WHERE o.customer = c.id) FROM customers c ORDER BY "
     "c.id",
     nullptr, true},
    {"stored macros called in every form in the texts of EXTEND ... ON",
     "USE of a namespace, its macros in the WITH and ON texts of an EXTEND ... ON chained on a "
     "bracketed expression and on a call's result, with -> and |>, on a quoted name, and called "
     "by quoted names, as outside the texts",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW "
     "WITH SUM((ORDER_ID + 1).twice()) AS a, SUM(ORDER_ID.bump().twice()) AS b, "
     "SUM(\"TWICE\"(ORDER_ID) + \"bump\"(O_CUST)) AS q, SUM(ORDER_ID->twice() + "
     "\"ORDER_ID\".bump()) AS r ON O_CUST |> twice() = BASE[cid] * 2) SELECT CUST_ID, W[a] AS a, "
     "W[b] AS b, W[q] AS q, W[r] AS r FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS
     " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM((o.id + 1) * 2) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM((o.id + 100) * 2) FROM orders o WHERE o.customer = c.id), (SELECT SUM(o.id * 2 + "
     "o.customer + 100) FROM orders o WHERE o.customer = c.id), (SELECT SUM(o.id * 2 + o.id + "
     "100) FROM orders o WHERE o.customer = c.id) FROM customers c ORDER BY c.id",
     nullptr, true},
    {"a stored macro through an alias beside a macro of the request of its name",
     "USE of a namespace under an alias and a macro the request defines as TWICE: _m.TWICE(x) "
     "calls the namespace's TWICE in a formula and in the WITH and ON texts of an EXTEND ... ON "
     "alike, and TWICE(x) the request's",
     "USE lu.mac AS _m; WITH " ORDERS ", " CUSTOMERS ", A := INPUT(BIGINT), F := A * 3, TWICE := "
     "MACRO(F USING A), C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "SUM(_m.TWICE(ORDER_ID)) AS n, SUM(TWICE(ORDER_ID)) AS m ON _m.twice(O_CUST) = BASE[cid] * "
     "2) SELECT CUST_ID, W[n] AS n, W[m] AS m, _m.TWICE(CUST_ID) AS k, TWICE(CUST_ID) AS j "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 2) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM(o.id * 3) FROM orders o WHERE o.customer = c.id), c.id * 2, c.id * 3 FROM customers c "
     "ORDER BY c.id",
     nullptr, true},
    {"a macro of the request with a dotted name called by it without quotes",
     "a macro the request defines as \"Y.M\", called as y.m(x) in a formula and in the WITH and "
     "ON texts of an EXTEND ... ON alike: the call of the whole name, which the texts pass on "
     "quoted so that the inner query does not read Y as the base of a chained call",
     "WITH " ORDERS ", " CUSTOMERS ", \"Y.M\" := MACRO(Z + 100 USING Z), Z := INPUT(BIGINT), "
     "C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH SUM(y.m(ORDER_ID)) AS n ON "
     "y.m(O_CUST) = BASE[cid] + 100) SELECT CUST_ID, W[n] AS n, y.m(CUST_ID) AS k "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id + 100) FROM orders o WHERE o.customer = c.id), c.id + 100 "
     "FROM customers c ORDER BY c.id",
     nullptr, true},
    {"stored macros by their dotted names beside a macro of the request named as their last part",
     "a macro the request defines as TWICE beside the stored lu.mac.TWICE and lu.mac.sub.TWICE: "
     "lu.mac.twice(x), and sub.twice(x) under the USE of lu.mac, call the stored ones in a "
     "formula and in the WITH text of an EXTEND ... ON alike, their bases naming no feature",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", A := INPUT(BIGINT), F := A * 5, TWICE := "
     "MACRO(F USING A), C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH "
     "SUM(lu.mac.twice(ORDER_ID)) AS n, SUM(sub.twice(ORDER_ID)) AS s ON O_CUST = BASE[cid]) "
     "SELECT CUST_ID, W[n] AS n, W[s] AS s, lu.mac.twice(CUST_ID) AS k, sub.twice(CUST_ID) AS j "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(o.id * 2) FROM orders o WHERE o.customer = c.id), (SELECT "
     "SUM(o.id * 3) FROM orders o WHERE o.customer = c.id), c.id * 2, c.id * 3 FROM customers c "
     "ORDER BY c.id",
     nullptr, true},
    {"names of stored macros that call nothing in the texts of EXTEND ... ON",
     "USE of a namespace holding macros named TWICE, BUMP and DECIMAL: in the texts of an EXTEND "
     "... ON, a base field and an added field named as macros, a string holding a call, and the "
     "types after the AS of a CAST and after :: stay as written",
     "USE lu.mac; WITH " ORDERS ", " CUSTOMERS ", C_ROW := ROW(CUST_ID AS twice), W := "
     "EXTEND(C_ROW WITH SUM(CAST(ORDER_ID AS DECIMAL(10, 2)) + ORDER_ID::DECIMAL(10, 2)) AS bump, "
     "MAX(O_STATUS || ' twice(x)') AS s ON O_CUST = BASE[twice]) SELECT CUST_ID, W[bump] AS d, "
     "W[s] AS s FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT SUM(CAST(o.id AS DECIMAL(10, 2)) * 2) FROM orders o WHERE o.customer "
     "= c.id), (SELECT MAX(o.status || ' twice(x)') FROM orders o WHERE o.customer = c.id) FROM "
     "customers c ORDER BY c.id",
     nullptr, true},

    // Constructs that meet in one request: lookups of lookups under aggregates, EXTENDs of
    // sources and of looked-up arrays, traversals whose steps read lookups, MACROs in bodies
    // and formulas, VARIANTs through lookups, CARRY with a KEY, bound keys that repeat, are
    // NULL or match nothing.
    {"nations by the revenue of their customers' lines, top three",
     "aggregates grouped by a two-hop lookup, looked up per bound nation beside a NESTED "
     "binding, ORDER BY with NULLS LAST and LIMIT",
     "WITH " LINES ", " ORDERS ", " CUSTOMERS ", " NATIONS ", " PRODUCTS
     ", L_PRICE := RELATED(P_PRICE VIA L_PROD), O_NAT := RELATED(C_NATION VIA O_CUST), L_NAT := "
     "RELATED(O_NAT VIA L_ORDER), REV := SUM(L_QTY * L_PRICE) GROUP BY L_NAT, CNT := COUNT(*) "
     "GROUP BY L_NAT, N_REV := RELATED(REV VIA NATION_ID), N_CNT := RELATED(CNT VIA NATION_ID) "
     "SELECT NATION_ID, N_NAME, N_REV, N_CNT FOR NATION_ID := BIND_COLUMNS(id FROM "
     "TABLE(nations)), NESTED " FOR_LINES " ORDER BY N_REV DESC NULLS LAST, NATION_ID LIMIT 3",
     "SELECT n.id, n.name, x.rev, x.cnt FROM nations n LEFT JOIN (SELECT c.nation, "
     "SUM(l.qty * p.price) rev, COUNT(*) cnt FROM lines l LEFT JOIN products p ON p.id = "
     "l.product LEFT JOIN orders o ON o.id = l.order_id LEFT JOIN customers c ON c.id = "
     "o.customer GROUP BY c.nation) x ON x.nation = n.id ORDER BY x.rev DESC NULLS LAST, n.id "
     "LIMIT 3"},
    {"referral paths weighted by the referred customers' order counts",
     "RECURSE traversal whose step reads a lookup of an aggregate through the edge's target, "
     "ARRAY_MAX and a TRANSFORM of the path, three bindings",
     "WITH " CUSTOMERS ", " ORDERS ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), NORD := "
     "COUNT(*) GROUP BY O_CUST, DST_NORD := RELATED(NORD VIA REF_DST), SEED := ROW(CUST_ID AS id, "
     "0 AS tot), R := SEED.RECURSE(SELECT STEP[REF_DST] AS id, PREV[tot] + "
     "COALESCE(STEP[DST_NORD], 0) AS tot VIA id BIND TO REF_SRC FOLLOW REF_DST MAX_LEVEL 4), BEST "
     ":= ARRAY_MAX(R[tot]), PATHS := R.TRANSFORM(SELECT id, tot ORDER BY id, tot) SELECT CUST_ID, "
     "BEST, PATHS FOR " FOR_CUSTOMERS ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM "
     "TABLE(referrals)), NESTED " FOR_ORDERS " ORDER BY CUST_ID",
     "WITH RECURSIVE n AS (SELECT customer, COUNT(*) c FROM orders GROUP BY customer), w(root, "
     "level, is_cycle, k, path, tot) AS (SELECT id, 0, false, id, [id], 0 FROM customers UNION "
     "ALL SELECT w.root, w.level + 1, list_contains(w.path, r.dst), r.dst, list_append(w.path, "
     "r.dst), w.tot + COALESCE((SELECT c FROM n WHERE n.customer = r.dst), 0) FROM w JOIN "
     "referrals r ON r.src = w.k WHERE NOT w.is_cycle AND w.level < 4) SELECT root, MAX(tot), "
     "list({'id': k, 'tot': tot} ORDER BY k, tot) FROM w GROUP BY root ORDER BY root"},
    {"the largest orders by a macro of their lines' quantities and discounts",
     "a MACRO of two inputs called in a TRANSFORM body over a looked-up array (IMPORT), in a "
     "formula and in WHERE, ORDER BY the body's value with LIMIT",
     "WITH MX := INPUT(BIGINT), MY := INPUT(BIGINT), MIX := MACRO(MX * 10 + MY USING MX, "
     "MY), " ORDERS ", " LINES
     ", QS := ARRAY_AGG(ROW(L_QTY AS q, L_DISC AS d)) GROUP BY L_ORDER, O_QS := "
     "RELATED(QS VIA ORDER_ID), T := TRANSFORM(O_QS USING (SELECT SUM(MIX(q, d)) AS s) WITH "
     "(IMPORT = ARRAY[FEATURE 'MIX'])).UNWRAP_ONE(), C := MIX(O_CUST, 1) SELECT ORDER_ID, T, C "
     "FOR " FOR_ORDERS ", NESTED " FOR_LINES
     " WHERE MIX(ORDER_ID, 0) > 20 ORDER BY T DESC NULLS LAST, ORDER_ID LIMIT 4",
     "SELECT o.id, (SELECT SUM(qty * 10 + discount) FROM lines l WHERE l.order_id = o.id) t, "
     "o.customer * 10 + 1 FROM orders o WHERE o.id * 10 > 20 ORDER BY t DESC NULLS LAST, o.id "
     "LIMIT 4"},
    {"client spend on hand tools, taxed, for clients with a city",
     "EXTEND ... ON a table source whose ON reads a lookup of the inner rows and whose WITH "
     "calls a MACRO over a formula, WHERE on the base",
     "WITH " SHOP_LINES ", " SHOP_PURCHASES ", " SHOP_CLIENTS ", " SHOP_GOODS ", " SHOP_LINE_CLIENT
     ", PL_GCAT := RELATED(GD_CAT VIA PL_GOOD), MX := INPUT(BIGINT), TAX := MACRO(MX * 12 / 10 "
     "USING MX), W := EXTEND(CLIENTS WITH SUM(TAX(PL_AMT)) AS gross, COUNT(*) AS n ON PL_CL = "
     "BASE[id] AND PL_GCAT = 5) SELECT CL_ID, W[gross] AS g, W[n] AS n FOR " FOR_CLIENTS
     ", NESTED " FOR_SHOP_LINES " WHERE CL_CITY IS NOT NULL ORDER BY CL_ID",
     "SELECT c.id, (SELECT SUM(l.qty * l.price * 12 / 10) FROM plines l JOIN purchases p ON p.id "
     "= l.purchase JOIN goods g ON g.id = l.good WHERE p.client = c.id AND g.cat = 5), (SELECT "
     "COUNT(*) FROM plines l JOIN purchases p ON p.id = l.purchase JOIN goods g ON g.id = l.good "
     "WHERE p.client = c.id AND g.cat = 5) FROM clients c WHERE c.city IS NOT NULL ORDER BY c.id"},
    {"each line's good with its category name",
     "RELATED_EXTEND of an EXTEND ... VIA of a table source through a field of its row, an "
     "unknown good and a good without a category",
     "WITH " SHOP_LINES ", " SHOP_GOODS ", " SHOP_CATS
     ", GX := EXTEND(GOODS WITH CT_NAME AS cname VIA cat BIND TO CT_ID), PL_GX := "
     "RELATED_EXTEND(GX VIA PL_GOOD) SELECT PL_ID, PL_GX[name] AS g, PL_GX[cname] AS c "
     "FOR " FOR_SHOP_LINES " ORDER BY PL_ID",
     "SELECT l.id, g.name, c.name FROM plines l LEFT JOIN goods g ON g.id = l.good LEFT JOIN cats "
     "c ON c.id = g.cat ORDER BY l.id"},
    {"finished orders of the retail customers, counted and dated",
     "EXTEND ... ON a table source over an inner source read from filtered SQL, bound by "
     "filtered SQL, WHERE on the base",
     "WITH " CUSTOMERS
     ", FO_ID := INPUT(BIGINT), FORD := EXTERNAL_COLUMNS(id BIGINT BIND TO FO_ID, "
     "customer BIGINT, odate DATE FROM SQL(SELECT id, customer, odate FROM orders WHERE status = "
     "'F')), FO_CUST := FORD[customer], FO_DATE := FORD[odate], W := EXTEND(CUSTOMERS WITH "
     "COUNT(*) AS n, MAX(FO_DATE) AS lst ON FO_CUST = BASE[id]) SELECT CUST_ID, W[n] AS n, W[lst] "
     "AS l FOR " FOR_CUSTOMERS ", NESTED FO_ID := BIND_COLUMNS(id FROM SQL(SELECT id FROM orders "
     "WHERE status = 'F')) WHERE C_SEGMENT = 'retail' ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id AND status = 'F'), "
     "(SELECT MAX(odate) FROM orders o WHERE o.customer = c.id AND status = 'F') FROM customers c "
     "WHERE c.segment = 'retail' ORDER BY c.id"},
    {"the last finished orders with their customer and nation",
     "EXTEND ... VIA a row of a source read from filtered SQL with a lookup and a two-hop "
     "lookup, a customer that does not exist, WHERE, ORDER BY descending with LIMIT",
     "WITH " CUSTOMERS ", " NATIONS ", C_NNAME := RELATED(N_NAME VIA C_NATION), FO_ID := "
     "INPUT(BIGINT), FORD := EXTERNAL_COLUMNS(id BIGINT BIND TO FO_ID, customer BIGINT FROM "
     "SQL(SELECT id, customer FROM orders WHERE status = 'F')), FO_CUST := FORD[customer], O_ROW "
     ":= "
     "ROW(FO_CUST AS c, FO_ID AS o), X := EXTEND(O_ROW WITH C_NAME AS nm, C_NNAME AS nat VIA c "
     "BIND TO CUST_ID) SELECT FO_ID, X FOR FO_ID := BIND_COLUMNS(id FROM SQL(SELECT id FROM "
     "orders WHERE status = 'F')) WHERE FO_ID > 1 ORDER BY FO_ID DESC LIMIT 3",
     "SELECT o.id, {'c': o.customer, 'o': o.id, 'nm': c.name, 'nat': n.name} FROM orders o LEFT "
     "JOIN customers c ON c.id = o.customer LEFT JOIN nations n ON n.id = c.nation WHERE o.status "
     "= 'F' AND o.id > 1 ORDER BY o.id DESC LIMIT 3"},
    {"price per category of each finished order's products, with the order's status",
     "CARRY into an EXTEND ... VIA of a looked-up array, a TRANSFORM with KEY grouped by the "
     "carried field and an extended one, WHERE and LIMIT",
     "WITH " ORDERS ", " LINES ", " PRODUCTS
     ", PIDS := ARRAY_AGG(L_PROD ORDER BY LINE_ID) GROUP BY L_ORDER, O_P := RELATED(PIDS VIA "
     "ORDER_ID), PX := EXTEND(ZIP(O_P AS p) WITH P_CAT AS cat, P_PRICE AS pr VIA p BIND TO "
     "PROD_ID), CR := CARRY(O_STATUS AS st INTO PX), T := TRANSFORM(CR USING (SELECT st, cat, "
     "SUM(pr) GROUP BY (st, cat) AS s ORDER BY cat NULLS LAST) WITH (KEY = ORDER_ID)) SELECT "
     "ORDER_ID, T FOR " FOR_ORDERS ", NESTED " FOR_LINES
     " WHERE O_STATUS = 'F' ORDER BY ORDER_ID LIMIT 3",
     "SELECT o.id, (SELECT list({'st': o.status, 'cat': cat, 's': s} ORDER BY cat NULLS LAST) "
     "FROM (SELECT p.category cat, SUM(p.price) s FROM lines l LEFT JOIN products p ON p.id = "
     "l.product WHERE l.order_id = o.id GROUP BY p.category)) FROM orders o WHERE o.status = 'F' "
     "ORDER BY o.id LIMIT 3"},
    {"corporate orders per status, and all orders through a VARIANT",
     "VARIANT of an aggregate whose filter reads a lookup, replacing the lookup's key, both "
     "looked up per bound status (one with no orders)",
     "WITH " ORDERS ", " CUSTOMERS ", O_SEG := RELATED(C_SEGMENT VIA O_CUST), IS_CORP := O_SEG = "
     "'corp', N := COUNT(*) FILTER (WHERE IS_CORP) GROUP BY O_STATUS, V := VARIANT(N REPLACING "
     "O_CUST WITH 3), ST := INPUT(VARCHAR), N_ST := RELATED(N VIA ST), V_ST := RELATED(V VIA ST) "
     "SELECT ST, N_ST, V_ST FOR ST := BIND_VALUES(ARRAY('F', 'O', 'X')), NESTED " FOR_ORDERS
     " ORDER BY ST",
     "SELECT s, (SELECT COUNT(*) FILTER (WHERE c.segment = 'corp') FROM orders o LEFT JOIN "
     "customers c ON c.id = o.customer WHERE o.status = s HAVING COUNT(*) > 0), (SELECT COUNT(*) "
     "FROM orders o WHERE o.status = s HAVING COUNT(*) > 0) FROM (VALUES ('F'), ('O'), ('X')) "
     "v(s) ORDER BY s"},
    {"bound orders that repeat, are NULL or do not exist, with their nation",
     "two-hop and one-hop lookups over bound values holding a duplicate, a NULL, an unknown key "
     "and a key whose customer does not exist, ORDER BY with NULLS LAST",
     "WITH " ORDERS ", " CUSTOMERS ", " NATIONS ", C_NNAME := RELATED(N_NAME VIA C_NATION), "
     "O_NNAME := RELATED(C_NNAME VIA O_CUST), O_CN := RELATED(C_NAME VIA O_CUST) SELECT ORDER_ID, "
     "O_NNAME, O_CN FOR ORDER_ID := BIND_VALUES(ARRAY(3, 3, CAST(NULL AS BIGINT), 42, 8)) ORDER "
     "BY ORDER_ID NULLS LAST, O_NNAME",
     "SELECT v.k, n.name, c.name FROM (VALUES (3), (3), (NULL), (42), (8)) v(k) LEFT JOIN orders o "
     "ON o.id = v.k LEFT JOIN customers c ON c.id = o.customer LEFT JOIN nations n ON n.id = "
     "c.nation ORDER BY v.k NULLS LAST, n.name"},
    {"each customer's order count and line quantity",
     "lookups of two aggregates over two entities, each bound by a NESTED binding of its own, "
     "a customer with neither",
     "WITH " CUSTOMERS ", " ORDERS ", " LINES ", NORD := COUNT(*) GROUP BY O_CUST, L_CUST := "
     "RELATED(O_CUST VIA L_ORDER), QTY := SUM(L_QTY) GROUP BY L_CUST, C_NORD := RELATED(NORD VIA "
     "CUST_ID), C_QTY := RELATED(QTY VIA CUST_ID) SELECT CUST_ID, C_NORD, C_QTY "
     "FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS ", NESTED " FOR_LINES " ORDER BY CUST_ID",
     "SELECT c.id, (SELECT COUNT(*) FROM orders o WHERE o.customer = c.id HAVING COUNT(*) > 0), "
     "(SELECT SUM(l.qty) FROM lines l JOIN orders o ON o.id = l.order_id WHERE o.customer = "
     "c.id) FROM customers c ORDER BY c.id"},
};

// The position in this array is also the index into Timing::compile_ms, and the headings of the
// printed table follow the same order. A third emitter would need a third element there and a
// third column in the table. The tests of dotted calls and of query inputs walk the same array.
constexpr SqlEmitter kEmitters[] = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};
// The row test compiles each scenario at all five levels on both emitters, so ten texts are
// compared with one set of expected rows. That is two levels more than expect_rows_on_both_roads
// covers. The mean compile time divides by the size of this array, so adding a level needs no
// other change.
constexpr const char* kLevels[] = {"none", "flat", "flat_collapsed", "flat_collapsed_pruned",
                                   "flat_collapsed_opt"};

using Clock = std::chrono::steady_clock;
// Takes a point of the steady clock, which does not run backwards when the system time is set, so
// a measured span is not negative.
double ms_since(Clock::time_point start) {
  // The period std::milli with a double count keeps fractions: a span of 1500 microseconds gives
  // 1.5 and not 1, which matters because many of the queries take less than a millisecond.
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The figures of one scenario: mean compile time per emitter over the levels, mean run
// time of the compiled SQL and run time of the hand-written query, in milliseconds.
struct Timing {
  // Indexed by the emitter's position in kEmitters. The test adds a fifth of each level's time as
  // it goes, so the value is a mean at the end of the loop without a division: levels taking 10,
  // 20, 30, 40 and 50 ms add 2 + 4 + 6 + 8 + 10 = 30. A level whose compile is refused counts too,
  // as the time is added before the outcome is checked.
  double compile_ms[2] = {0, 0};
  // A sum while the loops run and a mean afterwards, when it is divided by the number of queries
  // that succeeded. It stays 0 when none did.
  double run_ms = 0;
  // Time of a single run of the hand-written query, the first over the tables in each test, so it
  // is a rough figure beside the mean of up to ten runs in run_ms.
  double expected_ms = 0;
};

// The fixture of the parameterised suite. gtest makes a new fixture object for each scenario, so
// what the tests share is static: the database with the tables, opened once before the first test,
// and the times, which are printed after the last. The tests run one after another and only query
// the database, so their order does not matter and neither member needs a lock.
class Scenarios : public ::testing::TestWithParam<Scenario> {
 protected:
  // gtest calls this once, before the first scenario that runs. The tables are made here and not
  // per test because no test changes them, and making them for each of the many scenarios would
  // cost far more than most of the queries.
  static void SetUpTestSuite() {
    // Done before anything in the suite is compiled, as in the `open` of OverTables.
    translator::install_feature_model_hooks();
    // emplace fills the optional only now, so no database is opened when the program merely lists
    // its tests or when the filter selects none of this suite. The sandboxed options are those the
    // dialect test opens its database with as well.
    duck_.emplace(db::DuckDB::open("", db::DuckDBOptions::sandboxed()));
    // The whole of kTables goes through one call as a script of many statements. The CREATE of
    // each table stands before its INSERT there, and the scenarios count on all the tables being
    // present.
    duck_->execute(kTables);
  }
  // Runs once after the last scenario. It reports first and closes the database afterwards; the
  // report reads only the collected times and would work in either order.
  static void TearDownTestSuite() {
    // Empty when no scenario reached its end, for instance when those selected were all skipped or
    // stopped at their hand-written query. Then no heading is printed without rows below it.
    if (!timings_.empty()) {
      // The widths match those of the row format below: 52 for the name, 12 for each emitter and
      // 10 for each run time. A name longer than 52 characters is printed whole and pushes its own
      // figures to the right. The two emitter headings stand in the order of kEmitters.
      std::printf("\n%-52s %12s %12s %10s %10s\n", "scenario", "sqlglot ms", "jinja ms", "run ms",
                  "hand ms");
      // A std::map iterates by key, so the table is sorted by scenario name and not by the order
      // in which the tests ran. That makes the tables of two runs easy to compare line by line.
      for (const auto& [name, t] : timings_) {
        // Two decimals of a millisecond are shown, so a query under 5 microseconds prints as 0.00.
        std::printf("%-52s %12.2f %12.2f %10.2f %10.2f\n", name.c_str(), t.compile_ms[0],
                    t.compile_ms[1], t.run_ms, t.expected_ms);
      }
    }
    // Closes the database here and not when static objects are destroyed at the end of the
    // process, where the order against other static objects of the program would be hard to tell.
    duck_.reset();
  }
  // Holds a database from SetUpTestSuite to TearDownTestSuite; outside that span it is empty and
  // must not be dereferenced. `inline` lets the static member be defined in the class.
  static inline std::optional<db::DuckDB> duck_;
  // One entry per scenario that got through its loops, keyed by name. Under sharding each process
  // collects and prints the scenarios it ran itself.
  static inline std::map<std::string, Timing> timings_;
};

// Runs the hand-written query once for the expected rows, then compiles the request on both
// emitters at each level, runs each text on the same database and compares the rows. Trouble with
// one combination is recorded and the loop goes on, so a single run shows whether a fault lies
// with one emitter, with one level or with all of them. Only an unusable hand-written query ends
// the test early.
TEST_P(Scenarios, GiveTheRowsOfTheHandWrittenQuery) {
  // A reference to the parameter gtest keeps for the test, valid for the whole body.
  const Scenario& s = GetParam();
  // Comes before any query, so a scenario that waits costs nothing and its hand-written query need
  // not work yet. GTEST_SKIP returns from the body, so such a scenario leaves no line in the table
  // of times.
  if (s.pending) GTEST_SKIP() << "pending: waits for " << s.pending;
  // Kept local and stored in the map at the very end, so a test that stops at its hand-written
  // query adds no half-filled entry.
  Timing timing;
  // The one variable is set again before each measured step: here for the hand-written query, then
  // for each compile and each run.
  Clock::time_point start = Clock::now();
  // The rows are computed once and serve all ten comparisons. An exception from this query is not
  // caught here: it would mean that the scenario itself is wrong and not the compiler, and gtest
  // reports it as a failure of this test.
  const std::vector<std::vector<Value>> expected = duck_->query(s.expected_sql).rows;
  // Read straight after the query and before the rows are checked, so the figure covers the query
  // and the fetching of its rows.
  timing.expected_ms = ms_since(start);
  // With no expected rows, a request that wrongly drops all of its rows would pass, so an empty
  // answer counts as an error of the scenario. The ASSERT form leaves the test, as no comparison
  // after it would mean anything.
  ASSERT_FALSE(expected.empty()) << "the hand-written query gives no row";
  // An optional, so that the scope can be opened on a condition and still live to the end of the
  // test body. Declared inside the loops it would close after one compile; here all ten compiles
  // read the same store, and it is closed before the next scenario starts.
  std::optional<shared::RegistryStoreScope> registry;
  // The first call in the process builds the registry file; later ones only share the store. The
  // compile times do not include this, as the clock is set again inside the loop.
  if (s.stored) registry.emplace(stored_features());
  // Counts the queries that ran to the end, which may be fewer than ten when a level is refused or
  // its SQL fails. Dividing by a fixed ten would make the mean of such a scenario too small.
  int runs = 0;
  // Counts by index and not over the elements, because e also chooses the slot of compile_ms.
  for (size_t e = 0; e < std::size(kEmitters); ++e) {
    // The inner loop goes through the levels from the plainest to the most optimised, so the first
    // failure listed for an emitter is at the least processed level that shows it.
    for (const char* level : kLevels) {
      // Adds the emitter and the level to each failure reported in this pass, for example the
      // emitter's name followed by flat. The trace ends with the pass, so messages of the next one
      // carry their own label.
      SCOPED_TRACE(std::string(shared::enum_value(kEmitters[e])) + " " + level);
      // Set again so that the time of the previous pass, its query and its comparison are left
      // out.
      start = Clock::now();
      // The request goes in unchanged for all ten passes; only the emitter and the level vary, so
      // any difference between the results comes from them. `out` owns the response that `sql`
      // points into below, so it has to live as long as the pass.
      const Outcome out = compile_request(s.request, LanguageEnum::DUCKDB, kEmitters[e], level);
      // Adds this level's share of the mean. ms_since gives a double, so dividing by the integer
      // size keeps the fraction. It stands before the error check, so a compile that is refused is
      // timed as well.
      timing.compile_ms[e] += ms_since(start) / std::size(kLevels);
      // A refusal is a failure here, since each scenario that is not waiting has to compile for
      // DuckDB at all levels.
      if (out.error) {
        // ADD_FAILURE records the refusal without leaving the test; the trace above it tells which
        // combination was refused.
        ADD_FAILURE() << out.message;
        // The remaining levels are still tried. A request refused on one emitter alone is a
        // different problem from one refused everywhere, and the output should show which it is.
        continue;
      }
      // Gives a null pointer when the response holds no SQL for the request, which is told apart
      // here from a refusal: the compile has reported success.
      const Value* sql = testing_support::default_query_sql(out.response);
      // Checked before the pointer is used for the query and for the failure messages below.
      if (!sql) {
        // Recorded as its own message, as there is no SQL text to show with it.
        ADD_FAILURE() << "no SQL in the response";
        // Nothing can be run for this combination, so the pass ends and `runs` is not raised.
        continue;
      }
      // Set again after the compile and the look into the response, so run_ms covers the database
      // alone.
      start = Clock::now();
      // Declared outside the try block so that the rows are still there for the comparison after
      // it.
      db::QueryResult result;
      // The try covers the query alone: a database error belongs to one combination and must not
      // end the loop, while an error from elsewhere should surface as what it is.
      try {
        // Runs on the same database as the hand-written query, so both answers come from the same
        // engine and the same rows, and a difference lies in the SQL text.
        result = duck_->query(sql->as_str());
      } catch (const db::DuckDBException& error) {
        // Prints DuckDB's message with the text it refused, which is generated and could not be
        // found in the test's source.
        ADD_FAILURE() << error.what() << "\n" << sql->as_str();
        // Skips the timing, the count and the comparison, so a failed query does not lower the
        // mean or compare an empty result with the expected rows.
        continue;
      }
      // Added only for queries that succeeded, in step with the count below; the two must stay
      // together for the mean to be right.
      timing.run_ms += ms_since(start);
      // Raised before the comparison, so a query that ran but gave other rows still counts in the
      // mean run time.
      ++runs;
      // Compares the rows in order and value by value, structs and lists within them included; the
      // names of the result's columns play no part. EXPECT and not ASSERT, so the other levels are
      // compared too. On a difference the SQL is printed beside both sets of rows.
      EXPECT_EQ(result.rows, expected) << sql->as_str();
    }
  }
  // Turns the sum into a mean. The guard keeps a scenario with no successful query at 0 where the
  // division would give a value that is not a number.
  if (runs > 0) timing.run_ms /= runs;
  // Reached with failures recorded as well, so a failing scenario still has a line in the table.
  // Assigning through [] replaces an entry of the same name, as when the tests are repeated in one
  // process.
  timings_[s.name] = timing;
}

// Each scenario compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`).
TEST(EveryDialect, EachScenarioCompilesOrIsRefusedWithACode) {
  // A database of this test's own, since the one of the Scenarios suite is protected and lives
  // only as long as that suite. The test can therefore run alone under a filter.
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  // Makes the same tables again in this database, for the Trino texts that the sweep is able to
  // run in DuckDB.
  duck.execute(kTables);
  // Collects results over all the scenarios; nothing is asserted until the loop is over.
  DialectSweep sweep;
  // The sweep gets a plain pointer and does not own the database. `duck` is declared before
  // `sweep`, so it is destroyed after it and the pointer stays valid throughout.
  sweep.duck = &duck;
  // All the scenarios run inside one test here and not one test each, as the result asked for is a
  // summary over dialects. A failing scenario is found by the name given to the sweep.
  for (const Scenario& s : kScenarios) {
    // Left out as in the row test, which skips the same scenarios.
    if (s.pending) continue;
    // Declared within the loop, so the store of one scenario is closed before the next is
    // compiled. Declared outside, it would stay open after the first stored scenario, and a later
    // request could read a stored feature that it should not see.
    std::optional<shared::RegistryStoreScope> registry;
    // Shares the store the row test uses; when this test is the first to ask for it, the registry
    // file is built here.
    if (s.stored) registry.emplace(stored_features());
    // The name labels what the sweep collects and "default" is the reference the row test compiles
    // with by default. The call notes a failure in the sweep and returns, so one bad scenario does
    // not hide those after it.
    sweep.run(s.name, s.request, "default", std::nullopt, std::nullopt);
  }
  // One check for the whole loop: if anything was collected, the report lists it together. EXPECT
  // lets the count of Trino runs be checked and the summary be printed as well.
  EXPECT_TRUE(sweep.failures.empty()) << sweep.report();
  // Trino texts that DuckDB reads are run, so the comparison above covers some.
  EXPECT_GT(sweep.trino_run, 0) << sweep.report();
  // Printed when the test passes too, so the log shows how much was covered and not merely that
  // nothing failed.
  std::printf("every dialect: %s", sweep.report().c_str());
}

// A dotted call that compiles to no SQL is refused alike in a formula and in the WITH text of
// an EXTEND ... ON, beside a macro the request defines as TWICE (one argument) and with the
// stored macros of lu.mac: a base that names no feature, with no macro of the whole name, is
// the chained call of its last part (TWICE with two arguments); one through an alias is the
// call of the alias's macro of that name, refused where there is none or where no namespace
// has the alias. A name with a leading "_" is refused for it in the texts as outside them. In
// the texts the refusal has the formula's code and message, with the note that the inner query
// refused it, and is placed where the texts write the call, as the formula's is.
TEST(DottedCalls, AreRefusedAlikeInAFormulaAndInTheTextsOfExtendOn) {
  // One dotted call with the refusal it must get. The call is tried in two places, in a formula
  // and in the WITH text of an EXTEND ... ON, and the two flags at the end relax the comparison
  // where the places cannot agree in full. Both default to true, so a case without flags asks for
  // the strictest comparison.
  struct Case {
    // The capital X stands for the argument and is replaced by ORDER_ID before use. A case may
    // leave it out, as `_m.abs()` does, and is then written into the request as it is.
    const char* call;  // written over X
    // The error code, expected both in the formula and in the texts whatever the flags say.
    const char* code;
    // The exact text of the formula's refusal, with ORDER_ID already in place of X and names in
    // upper case as the message writes them. The texts must give this message too, followed by the
    // note on the inner query.
    const char* message;  // of the refusal in the formula
    // Whether the texts' refusal has the formula's message and place (else its code only).
    bool alike = true;
    // Whether the formula's refusal is placed at the call alone (a function's count of
    // arguments is placed at its arguments too).
    bool formula_at_call = true;
  };
  // The cases go by what stands before the last dot: a base that names no feature (lu.nosuch,
  // sub), the declared alias _m, and names with an underscore that no USE declares (_z, _q). For
  // each, the last part varies between a macro, a function of the catalogue and something unknown,
  // because the refusal depends on both. `_z + X` and `_m + X` have no dot at all and check the
  // bare underscore name.
  const Case cases[] = {
      {"lu.nosuch.twice(X)", "MACRO-ARITY-MISMATCH",
       "MACRO 'TWICE' requires 1 argument when defining unnamed feature defined with "
       "LU.NOSUCH.\"TWICE\"(ORDER_ID); got 2."},
      // A bare base that names no feature, with no macro of the whole name (USE lu.mac AS _m
      // has no unnamed namespace to find LU.MAC.SUB.TWICE in): the chained call is refused for
      // its arity before anything reads SUB, where the texts refused SUB as a missing feature.
      {"sub.twice(X)", "MACRO-ARITY-MISMATCH",
       "MACRO 'TWICE' requires 1 argument when defining unnamed feature defined with "
       "SUB.\"TWICE\"(ORDER_ID); got 2."},
      // The same with a function of the catalogue for its last part, refused for its count of
      // arguments, where the texts refused SUB as a missing feature.
      {"sub.abs(X)", "INVALID-ARGUMENT-COUNT",
       "Function ABS() expects 1 argument but 2 were provided. Written without quotes, "
       "SUB.ABS(...) is the chained call ABS(SUB, ...), a call of ABS on SUB; to call a feature "
       "named SUB.ABS, write its name in double quotes: \"SUB.ABS\"(...).",
       true, false},
      // A call through the alias that reaches no macro is refused by the name as written, where
      // the texts named it by the alias's namespace (LU.MAC.ZORK), at the EXTEND.
      {"_m.zork(X)", "MACRO-NOT-FOUND",
       "MACRO '_M.ZORK' is not defined when defining unnamed feature defined with "
       "\"_M.ZORK\"(ORDER_ID)."},
      {"_m.mx_dbl(X)", "MACRO-NOT-FOUND",
       "MACRO '_M.MX_DBL' is not defined when defining unnamed feature defined with "
       "\"_M.MX_DBL\"(ORDER_ID)."},
      {"_z + X", "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_Z'."},
      {"_q.twice(X)", "ALIAS-NOT-FOUND",
       "Namespace alias '_Q' is not declared in USE or FROM for this statement; declare it "
       "before using _alias.feature references."},
      // A function of the catalogue called through an alias or an underscore name is the
      // chained call on that name, refused for its underscore.
      {"_m.abs(X)", "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_M'."},
      {"_m.abs()", "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_M'."},
      {"_q.abs(X)", "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_Q'."},
      {"_m + X", "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_M'."},
  };
  // Open for all the cases, so that lu.mac and its macros can be reached through the alias.
  // Without the store, a call such as `_m.zork(X)` could be refused because the namespace is
  // missing and not because the macro is.
  const shared::RegistryStoreScope registry(stored_features());
  // The opening that both requests of a case share. lu.mac is used under the alias _m alone, so a
  // bare TWICE means the macro defined here, which takes one argument. That is why `sub.twice(X)`,
  // read as TWICE(SUB, X), has one argument too many. Both requests are built as a single line,
  // which the check of the place relies on.
  const std::string head = "USE lu.mac AS _m; WITH " ORDERS ", " CUSTOMERS
                           ", A := INPUT(BIGINT), F := A * 3, TWICE := MACRO(F USING A), ";
  // The bindings both requests end with: customers as the outer rows and orders under NESTED for
  // the aggregate of the EXTEND. They follow the call, so they do not shift its column.
  const std::string tail = " FOR " FOR_CUSTOMERS ", NESTED " FOR_ORDERS;
  // What a request came to, in the three parts the test compares between the formula and the
  // texts. It owns its strings, so it outlives the exception it was copied from.
  struct Refusal {
    // The exception's code, or the word compiled when nothing was refused.
    std::string code;
    // The whole message, compared for equality and not by a part of it, so a change of wording has
    // to be made in the cases as well.
    std::string message;
    // The place as the exception gives it, a list with a dictionary of line and column; place_of
    // builds a value of the same form, so the two compare directly.
    pycompat::Value location;
  };
  // Compiles a query and turns what happens into a Refusal. It calls the orchestrator itself and
  // catches the exception here, since the test needs the code, the message and the place together.
  const auto refusal = [](const std::string& query, SqlEmitter emitter) {
    // Each request starts from context variables that are reset, so the outcome of one case does
    // not depend on the cases that ran before it.
    shared::reset_context_vars();
    // Set after the reset and not before it, so that the identity is in place when the query is
    // compiled.
    shared::set_user_context(shared::IdentityCtx{"e2e", "local", pycompat::Value()});
    // Catches UserException alone, the type that carries a code. Any other exception leaves the
    // lambda and fails the test, as it would not be the refusal asked for.
    try {
      // The result is not used: when the call returns at all, the request was accepted, and that
      // is reported below. The language is DuckDB and the reference "default", as in the row test.
      orchestrator::query_lu_helper({.query = query,
                                     .language = LanguageEnum::DUCKDB,
                                     .emitter = emitter,
                                     .reference = "default"});
    } catch (const shared::UserException& e) {
      // Copies the three parts out while the exception still exists.
      return Refusal{e.code(), e.message(), e.location()};
    }
    // A word that is no error code of the cases. A request that compiles by mistake thus fails at
    // the comparison of codes, and the output says "compiled" where the code should be, which
    // explains itself.
    return Refusal{"compiled", "", pycompat::Value()};
  };
  // The place of the call, on the request's one line (columns count from 0).
  const auto place_of = [](const std::string& query, const std::string& call) {
    return pycompat::Value::list(
        {pycompat::Value::dict({{pycompat::Value("line"), pycompat::Value(1)},
                                {pycompat::Value("column"),
                                 pycompat::Value(static_cast<std::int64_t>(query.rfind(call)))}})});
  };
  // Each case gives two requests, and each request is compiled on both emitters.
  for (const Case& c : cases) {
    // Labels the failures of a case with the call as it is written in the table, before X is
    // replaced.
    SCOPED_TRACE(c.call);
    // Replaces each capital X. The match minds the case, so the small x in `_m.mx_dbl(X)` stays
    // and the result is `_m.mx_dbl(ORDER_ID)`. Calls in the table must therefore use no other
    // capital X.
    const std::string call = std::regex_replace(c.call, std::regex("X"), "ORDER_ID");
    // Puts the call in a feature of its own, outside any EXTEND. Y is selected, so the call has to
    // be compiled and cannot drop out as unused, and the `+ 0` makes it a part of a formula and
    // not the whole of it.
    const std::string formula = head + "Y := " + call + " + 0 SELECT ORDER_ID, Y" + tail;
    // Puts the same call inside an aggregate in the WITH text of an EXTEND ... ON, which is
    // compiled again as an inner request. The ON condition is a plain comparison that compiles, so
    // the refusal can come only from the call. The feature is named W, which the expected note
    // mentions.
    const std::string texts = head + "C_ROW := ROW(CUST_ID AS cid), W := EXTEND(C_ROW WITH SUM(" +
                              call + ") AS n ON O_CUST = BASE[cid]) SELECT CUST_ID, W[n] AS n" +
                              tail;
    // Both emitters must refuse alike, since neither the code nor the message nor the place
    // depends on the SQL that would have been written.
    for (const SqlEmitter emitter : kEmitters) {
      // The formula comes first because it sets the standard that the texts are measured against.
      const Refusal outside = refusal(formula, emitter);
      // Checked before the message: when the code is wrong the message will be wrong as well, and
      // the code is the quicker of the two to read.
      EXPECT_EQ(outside.code, c.code);
      // Equality of the whole text, so the names quoted in it, such as SUB."TWICE"(ORDER_ID), are
      // checked along with the wording.
      EXPECT_EQ(outside.message, c.message);
      // False for `sub.abs(X)`, whose refusal also gives the place of the arguments and so is more
      // than the single place that place_of builds.
      if (c.formula_at_call) {
        // The column is looked up in the formula's own query, as the call stands at another offset
        // in the request with the texts.
        EXPECT_EQ(outside.location, place_of(formula, call));
      }
      // The same call, now refused while the inner request of the EXTEND is compiled, on the same
      // emitter.
      const Refusal inside = refusal(texts, emitter);
      // Prints the message with a wrong code, because a code alone would not tell which part of
      // the inner request was refused.
      EXPECT_EQ(inside.code, c.code) << inside.message;
      // A case with `alike` false is checked for its code in the texts and no further; the loop
      // then goes to the next emitter.
      if (!c.alike) continue;
      // The texts' message is the formula's with one sentence added, so a user sees the same
      // explanation in both places. The added sentence starts with a blank and names W, the
      // feature that holds the EXTEND.
      EXPECT_EQ(inside.message,
                std::string(c.message) +
                    " The inner query compiled from the WITH and ON texts of EXTEND() ON refused "
                    "it when defining feature W.");
      // The place must be that of the call in the request the user wrote, not a position in the
      // inner request that is made from the texts.
      EXPECT_EQ(inside.location, place_of(texts, call));
    }
  }
}

// On DuckDB the seed of a RECURSE that the stage computes, written beside the outer row (the
// recursion's correlated subquery reads it from there), casts each field of its rows that it
// computes in place to the field's type (DuckDB loses the name of a field whose value is one
// of its macros in a correlated subquery): a CASE, and the field of a row nested in
// the seed, which a list of DuckDB's macro names left as written; a field that is already a
// cast, such as a source column read as its type, is written as before. The texts are compared
// with their runs of blanks made one space.
TEST(RecurseSeed, CastsTheFieldsItComputesAndNoOthers) {
  // A seed, an emitter and the text that the compiled SQL must contain. These cases look at the
  // SQL itself, because the rows alone would not show whether a cast was added where none is
  // needed.
  struct Case {
    // Spliced in after `SEED :=`. It needs a field named id, since the traversal below goes VIA
    // id.
    const char* seed;
    // Part of the case and not a loop, because the two emitters write the same seed differently:
    // STRUCT_PACK with a lower-case `as` in a source column's cast on one, a struct literal in
    // braces on the other.
    SqlEmitter emitter;
    // A part of the SQL with each run of blanks written as one space. The blank after `CAST(`
    // before the CASE on the JINJA side is such a run, and it has to be kept here.
    const char* written;
  };
  // Three seeds on two emitters. The first is a source column that is already cast, and it must
  // not be cast a second time. The second is a CASE, which gets a cast to BIGINT around the whole
  // of it. The third has a computed field inside a nested row: there the cast goes on the inner
  // field a, not on the row r.
  const Case cases[] = {
      {"ROW(O_CUST AS id)", SqlEmitter::JINJA,
       "(SELECT *, STRUCT_PACK(\"id\" := CAST(\"ORDERS\".\"customer\" as BIGINT)) AS "
       "\"__recurse_seed_value\" FROM step_orders)"},
      {"ROW(O_CUST AS id)", SqlEmitter::SQLGLOT,
       "SELECT *, {'id': CAST(\"ORDERS\".\"customer\" AS BIGINT)} AS \"__recurse_seed_value\""},
      {"ROW(CASE WHEN O_CUST > 2 THEN O_CUST ELSE 2 END AS id)", SqlEmitter::JINJA,
       "(SELECT *, STRUCT_PACK(\"id\" := CAST( CASE WHEN (CAST(\"ORDERS\".\"customer\" as "
       "BIGINT) > 2) THEN CAST(\"ORDERS\".\"customer\" as BIGINT) ELSE 2 END AS BIGINT)) AS "
       "\"__recurse_seed_value\" FROM step_orders)"},
      {"ROW(CASE WHEN O_CUST > 2 THEN O_CUST ELSE 2 END AS id)", SqlEmitter::SQLGLOT,
       "SELECT *, {'id': CAST(CASE WHEN (CAST(\"ORDERS\".\"customer\" AS BIGINT) > 2) THEN "
       "CAST(\"ORDERS\".\"customer\" AS BIGINT) ELSE 2 END AS BIGINT)} AS "
       "\"__recurse_seed_value\""},
      {"ROW(O_CUST AS id, ROW(O_CUST + 1 AS a) AS r)", SqlEmitter::JINJA,
       "(SELECT *, STRUCT_PACK(\"id\" := CAST(\"ORDERS\".\"customer\" as BIGINT), \"r\" := "
       "STRUCT_PACK(\"a\" := CAST(CAST(\"ORDERS\".\"customer\" as BIGINT) + 1 AS BIGINT))) AS "
       "\"__recurse_seed_value\" FROM step_orders)"},
      {"ROW(O_CUST AS id, ROW(O_CUST + 1 AS a) AS r)", SqlEmitter::SQLGLOT,
       "SELECT *, {'id': CAST(\"ORDERS\".\"customer\" AS BIGINT), 'r': {'a': "
       "CAST(CAST(\"ORDERS\".\"customer\" AS BIGINT) + 1 AS BIGINT)}} AS \"__recurse_seed_value\""},
  };
  // Matches line breaks and indentation as well as spaces, so the layout of the generated SQL does
  // not matter to the comparison. Compiled once, outside the loop, as building a std::regex is
  // slow.
  const std::regex blanks(R"(\s+)");
  // Each case compiles a request of its own; they have only the table of blanks in common.
  for (const Case& c : cases) {
    // The seed and the emitter together name a case, since each seed appears twice.
    SCOPED_TRACE(std::string(c.seed) + " " + std::string(shared::enum_value(c.emitter)));
    // The first literal is made a std::string so that the seed, known only at run time, can be
    // appended to it. The rest is the traversal over the referrals that the scenarios use, with
    // the orders as outer rows. The seed reads O_CUST from those rows, which is what makes the
    // seed depend on the outer row.
    const std::string request =
        std::string("WITH " ORDERS
                    ", REF_SRC := INPUT(BIGINT), REF_DST := INPUT(BIGINT), SEED := ") +
        c.seed +
        ", R := SEED.RECURSE(SELECT STEP[REF_DST] AS id VIA id BIND TO REF_SRC FOLLOW REF_DST "
        "MAX_LEVEL 4) SELECT ORDER_ID, R FOR " FOR_ORDERS
        ", NESTED (REF_SRC, REF_DST) := BIND_COLUMNS(src, dst FROM TABLE(referrals))";
    // Compiled at the single level "flat", because the expected texts are those of that level.
    // `request` is a named string, so the pointer from c_str() is valid during the call.
    const Outcome out = compile_request(request.c_str(), LanguageEnum::DUCKDB, c.emitter, "flat");
    // ASSERT and not EXPECT: the next statement reads the SQL of the response, which a refused
    // request does not have. The first refusal therefore ends the test for the remaining cases as
    // well.
    ASSERT_FALSE(out.error) << out.message;
    // Copies the SQL and replaces each run of blanks by one space, the form in which the expected
    // texts are written.
    const std::string sql = std::regex_replace(
        std::string(testing_support::default_query_sql(out.response)->as_str()), blanks, " ");
    // Looks for the text anywhere in the SQL, so the stages around the seed may change without
    // touching this test. The whole SQL is printed when the text is not found.
    EXPECT_NE(sql.find(c.written), std::string::npos) << sql;
  }
}

// The inputs a request reports are those its query reads: the key of a lookup or EXTEND, which
// its query binds to the outer value (BIND TO K, BIND TO K2 with K2 := K + 1, or the one input
// of a lookup without BIND TO), is none of them. K was reported as an input of BIGINT.
TEST(QueryInputs, LeaveOutAnInputReadOnlyThroughAKey) {
  // Four ways to leave K bound by a key alone: pinned with BIND TO K, inferred without BIND TO,
  // through the formula K2 := K + 1, and as the key of an EXTEND. K has no binding in any of the
  // FOR clauses, so a compiler that counted it as read would have to report it or ask for it.
  const char* const requests[] = {
      "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), X := K * 10, L := RELATED(X VIA O BIND TO K) "
      "SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2))",
      "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), X := K * 10, L := RELATED(X VIA O) SELECT O, "
      "L FOR O := BIND_VALUES(ARRAY(1, 2))",
      "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), K2 := K + 1, X := K2 * 10, L := RELATED(X VIA "
      "O BIND TO K2) SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2))",
      "WITH O := INPUT(BIGINT), K := INPUT(BIGINT), X := K * 10, W := EXTEND(ROW(O AS o) WITH X AS "
      "x VIA o BIND TO K), L := W[x] SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2))",
  };
  // Each request is compiled on both emitters, as the reported inputs should not depend on the
  // emitter.
  for (const char* request : requests) {
    // The level is fixed below, so the loops make 4 * 2 = 8 compiles.
    for (const SqlEmitter emitter : kEmitters) {
      // The requests have no names, so the whole text serves as the label, followed by the
      // emitter.
      SCOPED_TRACE(std::string(request) + " " + std::string(shared::enum_value(emitter)));
      // The request only has to be compiled: the test reads the description of the answer and runs
      // no SQL, so it needs no database.
      const Outcome out = compile_request(request, LanguageEnum::DUCKDB, emitter, "flat");
      // Stops here because the lines below read the response of a successful compile.
      ASSERT_FALSE(out.error) << out.message;
      // The answer is the part of the response that describes the query, its inputs among them;
      // the pointer leads into `out`, which lives to the end of the pass.
      const Value* answer = testing_support::default_answer(out.response);
      // Guards the dereference in the next statement; an EXPECT would record the failure and then
      // go on to use a null pointer.
      ASSERT_NE(answer, nullptr);
      // Gives a null pointer when the answer has no such key, which is a different result from an
      // empty list and is told apart from it below.
      const Value* inputs = answer->as_dict().find("query_inputs");
      // The key must be present even though there is nothing to list, so leaving out query_inputs
      // does not pass for having none.
      ASSERT_NE(inputs, nullptr);
      // An empty list. K is absent because the key binds it, and O because the FOR clause does.
      // Comparing the printed form shows the names of any inputs that are reported by mistake.
      EXPECT_EQ(inputs->repr(), "[]");
    }
  }
}

// Makes one test of each row of kScenarios, named Star/Scenarios.GiveTheRowsOfTheHandWrittenQuery/
// followed by the scenario's name, so a filter can pick a single one. The macro has to stand at
// namespace scope in the same namespace as the fixture.
INSTANTIATE_TEST_SUITE_P(Star, Scenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // gtest accepts only letters, digits and underscores in such a name,
                           // while the scenario names hold blanks, commas and apostrophes, so they
                           // go through test_name first. They must still differ afterwards: two
                           // names that differ in punctuation alone could end up the same.
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace lumora::e2e
