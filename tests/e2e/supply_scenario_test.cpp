// Scenarios of a warehouse and its supply chain held as tables of the embedded DuckDB: items
// with a bill of materials, warehouses and the stock moves between them, suppliers, purchase
// orders and their lines, and shipments that may not have arrived. The requests lean on the
// bindings of every kind (BIND_SQL, BIND_COLUMNS, BIND_VALUES, NESTED, CROSS, several inputs
// bound together), ARRAY_MERGE, TRANSFORM with KEY, CARRY and IMPORT, chains of VARIANTs,
// EVAL_CONST, scripts of temporary features, RECURSE over the bill of materials, windows over
// the moves and time stamp arithmetic. Each is compiled on both emitters at the levels none,
// flat and flat_collapsed_opt, its SQL runs against the tables and its rows are compared with
// those of a hand-written SQL query; each is compiled for Trino, BigQuery and DataFusion too,
// whose texts go to the parser check.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/compile_request.hpp"
#include "e2e/scenario_support.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

// The data set. Item 8 has no kind, no cost and is in no bill; the bike's bell has no
// quantity; the wheel is used by two products and the tube by two parts. Warehouse 3 has no
// region and warehouse 4 no move and no opening date. Moves 2 and 3, 4 and 1, 6 and 7, 11 and 12
// share their time stamps, moves 9 and 10 are the same receipt twice, move 13 names an item
// that does not exist and move 14 has no quantity. Supplier 3 has neither country nor rating,
// supplier 4 no order; order 104 has no status, order 105 names a supplier that does not exist
// and order 106 has no line. Order 101 buys one item on two lines, line 4 has no price, line 8
// no quantity and line 9 names an order that does not exist. Shipments 4 and 6 have not
// arrived, shipment 5 has no carrier, shipment 7 names an order that does not exist.
constexpr const char* kTables = R"sql(
CREATE TABLE items (id BIGINT, name VARCHAR, kind VARCHAR, unit_cost BIGINT);
INSERT INTO items VALUES (1, 'bike', 'product', NULL), (2, 'wheel', 'part', NULL),
  (3, 'frame', 'part', 40), (4, 'spoke', 'raw', 1), (5, 'rim', 'raw', 8),
  (6, 'trike', 'product', NULL), (7, 'bell', 'raw', 3), (8, 'saddle', NULL, NULL),
  (9, 'tube', 'raw', 2);
CREATE TABLE bom (id BIGINT, parent BIGINT, child BIGINT, qty BIGINT);
INSERT INTO bom VALUES (1, 1, 2, 2), (2, 1, 3, 1), (3, 2, 4, 36), (4, 2, 5, 1), (5, 3, 9, 3),
  (6, 6, 2, 3), (7, 6, 3, 1), (8, 6, 7, 1), (9, 2, 9, 1), (10, 1, 7, NULL);
CREATE TABLE warehouses (id BIGINT, name VARCHAR, region VARCHAR, opened DATE);
INSERT INTO warehouses VALUES (1, 'north', 'EU', DATE '2023-01-01'),
  (2, 'south', 'EU', DATE '2023-06-01'), (3, 'east', NULL, DATE '2024-01-01'),
  (4, 'empty', 'US', NULL);
CREATE TABLE stock_moves (id BIGINT, item BIGINT, warehouse BIGINT, ts TIMESTAMP, qty BIGINT,
  reason VARCHAR);
INSERT INTO stock_moves VALUES (1, 4, 1, TIMESTAMP '2024-01-01 08:00:00', 500, 'receipt'),
  (2, 4, 1, TIMESTAMP '2024-01-02 09:00:00', -72, 'build'),
  (3, 4, 1, TIMESTAMP '2024-01-02 09:00:00', -36, 'build'),
  (4, 5, 1, TIMESTAMP '2024-01-01 08:00:00', 20, 'receipt'),
  (5, 5, 1, TIMESTAMP '2024-01-03 10:00:00', -3, NULL),
  (6, 5, 2, TIMESTAMP '2024-01-05 12:00:00', 10, 'receipt'),
  (7, 3, 2, TIMESTAMP '2024-01-05 12:00:00', 5, 'receipt'),
  (8, 3, 2, TIMESTAMP '2024-01-06 07:30:00', -2, 'build'),
  (9, 7, 3, TIMESTAMP '2024-01-07 00:00:00', 15, 'receipt'),
  (10, 7, 3, TIMESTAMP '2024-01-07 00:00:00', 15, 'receipt'),
  (11, 9, 1, TIMESTAMP '2024-01-04 11:00:00', 40, 'transfer'),
  (12, 9, 2, TIMESTAMP '2024-01-04 11:00:00', -40, 'transfer'),
  (13, 99, 1, TIMESTAMP '2024-01-08 00:00:00', 1, 'receipt'),
  (14, 4, 2, TIMESTAMP '2024-01-09 15:00:00', NULL, 'count');
CREATE TABLE suppliers (id BIGINT, name VARCHAR, country VARCHAR, rating BIGINT);
INSERT INTO suppliers VALUES (1, 'spokeco', 'DE', 5), (2, 'rimworks', 'IT', 3),
  (3, 'bellbros', NULL, NULL), (4, 'idle', 'FR', 4);
CREATE TABLE purchase_orders (id BIGINT, supplier BIGINT, warehouse BIGINT, ordered TIMESTAMP,
  status VARCHAR);
INSERT INTO purchase_orders VALUES (100, 1, 1, TIMESTAMP '2023-12-20 10:00:00', 'received'),
  (101, 2, 1, TIMESTAMP '2023-12-22 09:00:00', 'received'),
  (102, 2, 2, TIMESTAMP '2024-01-02 14:00:00', 'open'),
  (103, 3, 3, TIMESTAMP '2024-01-03 08:00:00', 'received'),
  (104, 1, 2, TIMESTAMP '2024-01-10 16:00:00', NULL),
  (105, 9, 1, TIMESTAMP '2024-01-11 00:00:00', 'open'),
  (106, 3, 3, TIMESTAMP '2024-01-12 00:00:00', 'cancelled');
CREATE TABLE po_lines (id BIGINT, po BIGINT, item BIGINT, qty BIGINT, price BIGINT);
INSERT INTO po_lines VALUES (1, 100, 4, 500, 1), (2, 101, 5, 20, 8), (3, 101, 5, 10, 7),
  (4, 102, 5, 10, NULL), (5, 103, 7, 30, 3), (6, 104, 4, 200, 1), (7, 104, 9, 50, 2),
  (8, 105, 4, NULL, 1), (9, 199, 4, 5, 1);
CREATE TABLE shipments (id BIGINT, po BIGINT, shipped TIMESTAMP, arrived TIMESTAMP, carrier VARCHAR);
INSERT INTO shipments VALUES
  (1, 100, TIMESTAMP '2023-12-27 08:00:00', TIMESTAMP '2024-01-01 07:00:00', 'dhl'),
  (2, 101, TIMESTAMP '2023-12-28 08:00:00', TIMESTAMP '2024-01-01 07:30:00', 'ups'),
  (3, 101, TIMESTAMP '2023-12-29 08:00:00', TIMESTAMP '2024-01-05 11:00:00', 'ups'),
  (4, 102, TIMESTAMP '2024-01-04 08:00:00', NULL, 'dhl'),
  (5, 103, TIMESTAMP '2024-01-05 09:00:00', TIMESTAMP '2024-01-06 23:00:00', NULL),
  (6, 104, TIMESTAMP '2024-01-11 09:00:00', NULL, 'dhl'),
  (7, 199, TIMESTAMP '2024-01-02 00:00:00', TIMESTAMP '2024-01-03 00:00:00', 'fedex');
)sql";

// The features over the tables, one block per table: an input for its key, the source bound
// to it and one feature per column; then the bindings of the keys to the tables' rows and of
// the bill's edges (parent, child and quantity bound together).
#define ITEMS                                                                                 \
  "IT_ID := INPUT(BIGINT), ITEMS := EXTERNAL_COLUMNS(id BIGINT BIND TO IT_ID, name VARCHAR, " \
  "kind VARCHAR, unit_cost BIGINT FROM TABLE(items)), IT_NAME := ITEMS[name], IT_KIND := "    \
  "ITEMS[kind], IT_COST := ITEMS[unit_cost]"
// The text has no comma at either end, so a request puts ", " between two blocks. It declares
// WH_ID itself; a request that needs the bare key only, such as the one for chosen items in chosen
// warehouses, leaves this block out and writes WH_ID := INPUT(BIGINT) in its own text. The columns
// are read at the bound WH_ID or, through RELATED, at another key: RELATED(WH_NAME VIA MV_WH)
// gives 'north' for move 1, whose warehouse is 1. The WH inside the quotes is a feature name,
// which the preprocessor leaves alone because it expands nothing within string literals.
#define WH                                                                                  \
  "WH_ID := INPUT(BIGINT), WH := EXTERNAL_COLUMNS(id BIGINT BIND TO WH_ID, name VARCHAR, "  \
  "region VARCHAR, opened DATE FROM TABLE(warehouses)), WH_NAME := WH[name], WH_REGION := " \
  "WH[region], WH_OPENED := WH[opened]"
// MV_ID doubles as the tie breaker of the windows ordered by time. Moves 2 and 3 share item,
// warehouse and time stamp, and ordering by MV_AT and then MV_ID gives moves 1, 2 and 3 the
// running stock 500, 428 and 392. Ordered by the time stamp alone, moves 2 and 3 would be peers
// and the default frame of SQL would give 392 to both. Move 14 is alone in its partition of item 4
// and warehouse 2, so its running sum is NULL and not 0, which both sides of the comparison must
// show.
#define MOVES                                                                                \
  "MV_ID := INPUT(BIGINT), MOVES := EXTERNAL_COLUMNS(id BIGINT BIND TO MV_ID, item BIGINT, " \
  "warehouse BIGINT, ts TIMESTAMP, qty BIGINT, reason VARCHAR FROM TABLE(stock_moves)), "    \
  "MV_ITEM := MOVES[item], MV_WH := MOVES[warehouse], MV_AT := MOVES[ts], MV_QTY := "        \
  "MOVES[qty], MV_REASON := MOVES[reason]"
// SU_ID is reached in three ways: bound to the table, bound together with PO_ID from the supplier
// column of an order, or through a lookup such as RELATED(SU_RATING VIA RELATED(PO_SUP VIA
// PL_PO)). The NULL rating of supplier 3 must spread through sums: the score is SUM(q) * 10 +
// MAX(r), which is 500 * 10 + 5 = 5005 for order 100 but NULL for order 103, though that order has
// 30 units. Supplier 9 of order 105 has no row here, so its name comes back NULL while the order
// itself stays in the result.
#define SUPP                                                                                     \
  "SU_ID := INPUT(BIGINT), SUPP := EXTERNAL_COLUMNS(id BIGINT BIND TO SU_ID, name VARCHAR, "     \
  "country VARCHAR, rating BIGINT FROM TABLE(suppliers)), SU_NAME := SUPP[name], SU_COUNTRY := " \
  "SUPP[country], SU_RATING := SUPP[rating]"
// This block serves both as entries of a WITH and as the whole SELECT list of a CREATE TEMPORARY
// FEATURES statement, so its text must stay valid in both places. The NULL status of order 104 is
// why the request for open orders filters with IS DISTINCT FROM 'cancelled': a plain <> would give
// NULL for it and drop the order. PO_AT feeds the age in days up to 2024-01-15: order 102 of
// January 2 is 13 days old and passes the filter SH_AGE > 5, while order 104 of January 10 is 5
// days old and does not.
#define POS                                                                                      \
  "PO_ID := INPUT(BIGINT), POS := EXTERNAL_COLUMNS(id BIGINT BIND TO PO_ID, supplier BIGINT, "   \
  "warehouse BIGINT, ordered TIMESTAMP, status VARCHAR FROM TABLE(purchase_orders)), PO_SUP := " \
  "POS[supplier], PO_WH := POS[warehouse], PO_AT := POS[ordered], PO_STATUS := POS[status]"
// PL_AMT is written over PL_QTY and PL_PRICE because the VARIANTs replace those two features by
// name and must reach the amount through them. Order 101 has a total of 20 * 8 + 10 * 7 = 230;
// with the price replaced by 2 it is 20 * 2 + 10 * 2 = 60, and with the quantity replaced by 10 as
// well it is 2 * 10 * 2 = 40. A NULL price or quantity makes the amount NULL and SUM skips it, so
// order 102, whose single line has no price, totals NULL while its line count is still 1.
#define PLINES                                                                                   \
  "PL_ID := INPUT(BIGINT), PLINES := EXTERNAL_COLUMNS(id BIGINT BIND TO PL_ID, po BIGINT, item " \
  "BIGINT, qty BIGINT, price BIGINT FROM TABLE(po_lines)), PL_PO := PLINES[po], PL_ITEM := "     \
  "PLINES[item], PL_QTY := PLINES[qty], PL_PRICE := PLINES[price], PL_AMT := PL_QTY * PL_PRICE"
// The requests write DATE_DIFF with the end first and the unit last, DATE_DIFF(SH_IN, SH_OUT,
// 'hour'), while DuckDB's date_diff takes the unit, then the start, then the end; swapping either
// pair flips the sign. Shipment 1 gives 119 hours, from December 27 08:00 to January 1 07:00. A
// missing arrival makes the difference NULL. The fallback arrival of January 15 00:00 splits the
// two open shipments: number 4 was due on January 8 and counts as late, number 6 is due on January
// 15 at 09:00 and does not.
#define SHIP                                                                                \
  "SH_ID := INPUT(BIGINT), SHIP := EXTERNAL_COLUMNS(id BIGINT BIND TO SH_ID, po BIGINT, "   \
  "shipped TIMESTAMP, arrived TIMESTAMP, carrier VARCHAR FROM TABLE(shipments)), SH_PO := " \
  "SHIP[po], SH_OUT := SHIP[shipped], SH_IN := SHIP[arrived], SH_CARRIER := SHIP[carrier]"
// One candidate row per item, which a WHERE on IT_KIND then thins out. The comparison decides what
// becomes of item 8 with its NULL kind: IT_KIND = 'raw' keeps items 4, 5, 7 and 9, while IT_KIND
// IS DISTINCT FROM 'raw' keeps 1, 2, 3, 6 and also 8. A request with this binding has to include
// ITEMS or declare IT_ID in some other way, since the macro binds the input but does not declare
// it; the same goes for the other bindings below.
#define FOR_ITEMS "IT_ID := BIND_COLUMNS(id FROM TABLE(items))"
// Warehouse 4 is bound although no move names it, so a looked-up aggregate is NULL there unless
// the request wraps it in COALESCE. Under CROSS the warehouses multiply with the other binding:
// four raw items and the two warehouses with more than 3 moves (7 in warehouse 1, 5 in warehouse
// 2) make 8 rows. Ordered by WH_ID descending and then IT_ID, the first page of 5 holds items 4,
// 5, 7 and 9 in warehouse 2 and item 4 in warehouse 1.
#define FOR_WH "WH_ID := BIND_COLUMNS(id FROM TABLE(warehouses))"
// Alone it gives a result row per move; behind NESTED it feeds the moves to aggregations without
// adding result rows, so three items crossed with three warehouses stay 9 rows although 14 moves
// are read. Requests that group by the pair fold it into one number, item * 100 + warehouse, which
// makes item 4 in warehouse 1 the key 401 on the side of the moves and on the side of the bound
// inputs. This needs warehouse ids below 100: item 4 in a warehouse 101 would give 501, the key of
// item 5 in warehouse 1.
#define FOR_MOVES "MV_ID := BIND_COLUMNS(id FROM TABLE(stock_moves))"
// Supplier 4 has no order and therefore no shipment group, so its average and last shipment are
// NULL and its count is 0 through COALESCE. Supplier 2 shows how a missing arrival is treated: its
// shipments take 95 and 171 hours and the third has not arrived, so AVG gives 133 over two values,
// COUNT(SH_IN) gives 2, and MAX(SH_OUT) still sees the third shipment and gives January 4 08:00.
#define FOR_SUPP "SU_ID := BIND_COLUMNS(id FROM TABLE(suppliers))"
#define FOR_POS "PO_ID := BIND_COLUMNS(id FROM TABLE(purchase_orders))"
// After FOR_POS it sits behind NESTED and supplies the lines to be aggregated. As the only
// binding, in FOR NESTED, the result has a row per group instead: the nine lines give seven rows
// for PL_PO, order 199 included. With the threshold 50, order 104 (quantities 200 and 50) counts 2
// large lines and has a NULL small sum, and order 101 counts 0 and sums 30. An aggregate sees just
// the lines that are bound, so the request that binds lines with qty > 10 by SQL totals 20 units
// for order 101 and not 30.
#define FOR_PLINES "PL_ID := BIND_COLUMNS(id FROM TABLE(po_lines))"
// Shipment 7 stays in the result although its order is unknown; lookups through SH_PO are NULL for
// it, and a WHERE on such a lookup drops it. In the windows per carrier the NULL carrier of
// shipment 5 forms a partition of its own. Among the dhl shipments, 1 has arrived and 4 and 6 have
// not: NULLS LAST puts 1 first, and SH_ID settles the tie between the other two, which gives the
// row numbers 1, 2 and 3. Without the key the order of 4 and 6 would be open.
#define FOR_SHIP "SH_ID := BIND_COLUMNS(id FROM TABLE(shipments))"
// The three inputs take their values from one row of the bill, so a parent is never paired with
// the child or quantity of another edge. The request declares them as INPUT(BIGINT) itself. The
// direction of a walk lies in the RECURSE: BIND TO E_PARENT FOLLOW E_CHILD goes down to the
// components, the reverse goes up to the users. Quantities multiply along a path and add up over
// paths: the bike needs 2 * 1 tubes through its wheels and 1 * 3 through its frame, 5 in all. Its
// bell has a NULL quantity, and so a NULL sum.
#define FOR_EDGES "(E_PARENT, E_CHILD, E_QTY) := BIND_COLUMNS(parent, child, qty FROM TABLE(bom))"

// An aggregate filled by position in kScenarios. The fields all have the same type, so the
// compiler does not notice two of them swapped, and a new field belongs behind the existing ones
// with a default, as the last one has. The pointers refer to string literals, which live as long
// as the program, so copying a Scenario into the test parameters is cheap and leaves nothing to
// free.
struct Scenario {
  // It identifies the scenario in the printed parameter, in the test's name and in the dialect
  // sweep. Googletest refuses two parameters of a suite with the same name, so a new scenario
  // needs one that stays distinct after test_name has turned it into an identifier.
  const char* name;
  const char* combines;  // the constructs the request combines
  // Adjacent literals and the macros above are joined at compile time into one text, so each piece
  // must bring its own spaces and commas; a piece that ends without a space runs into the next
  // word. Two of the requests are scripts: their statements end in ";\n", the earlier ones define
  // temporary features, and the last one is the query whose rows count. Windows, LIMIT and OFFSET
  // need a full order as well, or the rows they pick could differ from run to run.
  const char* request;
  // It runs on DuckDB and may use that database's own syntax, such as list, struct literals and
  // the :: cast. Its columns must come in the order of the request's SELECT, and its ORDER BY must
  // match, including where NULLs go. Empty groups need the same care: a SUM over no rows is NULL
  // and a COUNT over no rows is 0, so where a request wraps a looked-up sum in COALESCE, the query
  // must do so too, and where it does not, the NULL has to stay.
  const char* expected_sql;  // the hand-written query giving the same rows
  // The request's reference: "api" for a request that writes BIND_SQL, which the default one
  // refuses.
  const char* reference = "default";
};

// The scenario's name in test output.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Every ORDER BY of a request orders its rows fully, so that the rows are compared in order.
const Scenario kScenarios[] = {
    {"running stock per item and warehouse",
     "running SUM window over moves partitioned by two source columns, ordered by a "
     "time stamp with ties broken by the key, lookups of the item and warehouse "
     "names, a NULL quantity",
     "WITH " MOVES ", " ITEMS ", " WH
     ", MV_NAME := RELATED(IT_NAME VIA MV_ITEM), MV_WNAME := RELATED(WH_NAME VIA "
     "MV_WH), RUN := SUM(MV_QTY) OVER (PARTITION BY MV_ITEM, MV_WH ORDER BY MV_AT, "
     "MV_ID) SELECT MV_ID, MV_NAME, MV_WNAME, RUN FOR " FOR_MOVES " ORDER BY MV_ID",
     "SELECT m.id, i.name AS iname, w.name AS wname, SUM(m.qty) OVER (PARTITION BY "
     "m.item, m.warehouse ORDER BY m.ts, m.id) FROM stock_moves m LEFT JOIN items i "
     "ON i.id = m.item LEFT JOIN warehouses w ON w.id = m.warehouse ORDER BY m.id"},
    {"arrival gaps of a purchase order's shipments",
     "LAG of a NULL-able arrival over shipments per order, DATE_DIFF in hours, time "
     "stamp plus INTERVAL, COALESCE of a missing arrival",
     "WITH " SHIP ", PREV_IN := LAG(SH_IN) OVER (PARTITION BY SH_PO ORDER BY SH_OUT, SH_ID), "
     "TRANSIT := DATE_DIFF(SH_IN, SH_OUT, 'hour'), DUE := SH_OUT + INTERVAL '4 days', "
     "LATE := COALESCE(SH_IN, TIMESTAMP '2024-01-15 00:00:00') > DUE SELECT SH_ID, "
     "PREV_IN, TRANSIT, DUE, LATE FOR " FOR_SHIP " ORDER BY SH_ID",
     "SELECT id, LAG(arrived) OVER (PARTITION BY po ORDER BY shipped, id), "
     "date_diff('hour', shipped, arrived), shipped + INTERVAL '4 days', "
     "COALESCE(arrived, TIMESTAMP '2024-01-15 00:00:00') > shipped + INTERVAL '4 "
     "days' FROM shipments ORDER BY id"},
    {"stock of chosen items in chosen warehouses",
     "CROSS of two BIND_VALUES, NESTED moves, aggregation grouped by a formula of the "
     "item and the warehouse, read back through the same formula of the bound inputs, "
     "COALESCE for empty groups",
     "WITH " MOVES ", IT_ID := INPUT(BIGINT), WH_ID := INPUT(BIGINT), MV_KEY := MV_ITEM * 100 + "
     "MV_WH, STOCK := SUM(MV_QTY) GROUP BY MV_KEY, PK := IT_ID * 100 + WH_ID, S := "
     "COALESCE(RELATED(STOCK VIA PK), 0) SELECT IT_ID, WH_ID, S FOR CROSS IT_ID := "
     "BIND_VALUES(ARRAY(4, 5, 9)), WH_ID := BIND_VALUES(ARRAY(1, 2, 4)), NESTED " FOR_MOVES
     " ORDER BY IT_ID, WH_ID",
     "SELECT i, w, COALESCE((SELECT SUM(qty) FROM stock_moves WHERE item = i AND "
     "warehouse = w), 0) FROM (VALUES (4), (5), (9)) a(i), (VALUES (1), (2), (4)) "
     "b(w) ORDER BY i, w"},
    {"open orders bound by SQL with their supplier",
     "BIND_SQL of two inputs bound together (order and supplier), lookups through "
     "each, aggregation of lines read back, COALESCE",
     "WITH " POS ", " SUPP ", " PLINES
     ", AMT := SUM(PL_AMT) GROUP BY PL_PO, NL := COUNT(*) GROUP BY PL_PO, O_AMT := "
     "RELATED(AMT VIA PO_ID), O_NL := COALESCE(RELATED(NL VIA PO_ID), 0) SELECT "
     "PO_ID, SU_NAME, PO_STATUS, O_AMT, O_NL FOR (PO_ID, SU_ID) := BIND_SQL(SELECT id "
     "AS PO_ID, supplier AS SU_ID FROM purchase_orders WHERE status IS DISTINCT FROM "
     "'cancelled'), NESTED " FOR_PLINES " ORDER BY PO_ID",
     "SELECT o.id, s.name, o.status, (SELECT SUM(qty * price) FROM po_lines l WHERE "
     "l.po = o.id), (SELECT COUNT(*) FROM po_lines l WHERE l.po = o.id) FROM "
     "purchase_orders o LEFT JOIN suppliers s ON s.id = o.supplier WHERE o.status IS "
     "DISTINCT FROM 'cancelled' ORDER BY o.id",
     "api"},
    {"stock of item and warehouse pairs bound as rows",
     "BIND_VALUES of rows bound to two inputs together, NESTED moves, a FILTER on the "
     "reason, lookups of both names, a pair without moves",
     "WITH " MOVES ", " ITEMS ", " WH
     ", IN_Q := SUM(MV_QTY) FILTER (WHERE MV_REASON = 'receipt') GROUP BY MV_KEY, NM "
     ":= COUNT(*) GROUP BY MV_KEY, MV_KEY := MV_ITEM * 100 + MV_WH, PK := IT_ID * 100 "
     "+ WH_ID, R_IN := RELATED(IN_Q VIA PK), R_N := RELATED(NM VIA PK) SELECT "
     "IT_NAME, WH_NAME, R_IN, R_N FOR (IT_ID, WH_ID) := BIND_VALUES(ARRAY(ROW(4, 1), "
     "ROW(5, 2), ROW(8, 3), ROW(7, 3))), NESTED " FOR_MOVES " ORDER BY IT_NAME",
     "SELECT i.name AS iname, w.name AS wname, x.q, x.n FROM (VALUES (4, 1), (5, 2), "
     "(8, 3), (7, 3)) p(it, wh) LEFT JOIN items i ON i.id = p.it LEFT JOIN warehouses "
     "w ON w.id = p.wh LEFT JOIN (SELECT item, warehouse, SUM(qty) FILTER (WHERE "
     "reason = 'receipt') AS q, COUNT(*) AS n FROM stock_moves GROUP BY item, "
     "warehouse) x ON x.item = p.it AND x.warehouse = p.wh ORDER BY i.name"},
    {"order lines summarised by a keyed transform",
     "ARRAY_AGG of line rows per order, TRANSFORM with KEY over it (sum of a product "
     "with NULL prices, count, DISTINCT count), read back per order",
     "WITH " POS ", " PLINES
     ", LA := ARRAY_AGG(ROW(PL_ITEM AS it, PL_QTY AS q, PL_PRICE AS p)) GROUP BY "
     "PL_PO, T := TRANSFORM(LA USING (SELECT SUM(q * p) AS amt, COUNT(*) AS n, "
     "COUNT(DISTINCT it) AS items) WITH (KEY = PL_PO)), O_T := RELATED(T VIA PO_ID) "
     "SELECT PO_ID, O_T FOR " FOR_POS ", NESTED " FOR_PLINES " ORDER BY PO_ID",
     "SELECT o.id, CASE WHEN EXISTS (SELECT 1 FROM po_lines l WHERE l.po = o.id) THEN "
     "[{'amt': (SELECT SUM(qty * price) FROM po_lines l WHERE l.po = o.id), 'n': "
     "(SELECT COUNT(*) FROM po_lines l WHERE l.po = o.id), 'items': (SELECT "
     "COUNT(DISTINCT item) FROM po_lines l WHERE l.po = o.id)}] END FROM "
     "purchase_orders o ORDER BY o.id"},
    {"large lines of each order by an imported threshold",
     "TRANSFORM with IMPORT of a constant feature and KEY over lines aggregated per "
     "order, COUNT_IF and a filtered SUM inside, one row per order",
     "WITH " PLINES
     ", TH := 50, LA := ARRAY_AGG(ROW(PL_QTY AS q)) GROUP BY PL_PO, T := TRANSFORM(LA "
     "USING (SELECT COUNT_IF(q >= TH) AS big, SUM(q) FILTER (WHERE q < TH) AS small) "
     "WITH (KEY = PL_PO, IMPORT = ARRAY[FEATURE 'TH'])) SELECT PL_PO, T FOR NESTED " FOR_PLINES
     " ORDER BY PL_PO",
     "SELECT po, [{'big': COUNT(*) FILTER (WHERE qty >= 50), 'small': SUM(qty) FILTER "
     "(WHERE qty < 50)}] FROM po_lines GROUP BY po ORDER BY po"},
    {"order lines carrying the order total",
     "CARRY of an aggregation into the aggregated array of the same group, TRANSFORM "
     "ordering the carried rows with a share, read back per order",
     "WITH " POS ", " PLINES
     ", TOT := SUM(PL_QTY) GROUP BY PL_PO, LA := ARRAY_AGG(ROW(PL_ID AS id, PL_QTY AS "
     "q)) GROUP BY PL_PO, CR := CARRY(TOT AS tot INTO LA), T := CR.TRANSFORM(SELECT "
     "id, q * 100 / tot AS pct ORDER BY id), O_T := RELATED(T VIA PO_ID) SELECT "
     "PO_ID, O_T FOR " FOR_POS ", NESTED " FOR_PLINES " ORDER BY PO_ID",
     "SELECT o.id, (SELECT list({'id': l.id, 'pct': l.qty * 100 / t.tot} ORDER BY "
     "l.id) FROM po_lines l, (SELECT SUM(qty) AS tot FROM po_lines WHERE po = o.id) t "
     "WHERE l.po = o.id) FROM purchase_orders o ORDER BY o.id"},
    {"order lines merged with their item names",
     "two ARRAY_AGG per order merged by ARRAY_MERGE ... VIA a shared field, a lookup "
     "of the item name inside the aggregation, read back per order",
     "WITH " POS ", " PLINES ", " ITEMS
     ", PL_NAME := RELATED(IT_NAME VIA PL_ITEM), P := ARRAY_AGG(ROW(PL_ID AS id, "
     "PL_QTY AS q) ORDER BY PL_ID) GROUP BY PL_PO, R := ARRAY_AGG(ROW(PL_ID AS id, "
     "PL_NAME AS nm) ORDER BY PL_ID) GROUP BY PL_PO, M := ARRAY_MERGE(P, R VIA id), "
     "O_M := RELATED(M VIA PO_ID) SELECT PO_ID, O_M FOR " FOR_POS ", NESTED " FOR_PLINES
     " ORDER BY PO_ID",
     "SELECT o.id, (SELECT list({'id': l.id, 'q': l.qty, 'nm': i.name} ORDER BY l.id) "
     "FROM po_lines l LEFT JOIN items i ON i.id = l.item WHERE l.po = o.id) FROM "
     "purchase_orders o ORDER BY o.id"},
    {"exploded quantities of each item's bill of materials",
     "RECURSE down the bill of materials over edges bound to the parent, quantities "
     "multiplied along the path (a NULL quantity), TRANSFORM summing the quantities "
     "per component (the item itself once)",
     "WITH " ITEMS ", E_PARENT := INPUT(BIGINT), E_CHILD := INPUT(BIGINT), E_QTY := INPUT(BIGINT), "
     "SEED := ROW(IT_ID AS id, 1 AS q), R := SEED.RECURSE(SELECT STEP[E_CHILD] AS id, "
     "PREV[q] * STEP[E_QTY] AS q VIA id BIND TO E_PARENT FOLLOW E_CHILD MAX_LEVEL 5), "
     "T := R.TRANSFORM(SELECT id, SUM(q) GROUP BY id AS n ORDER BY id) SELECT IT_ID, "
     "T FOR " FOR_ITEMS ", NESTED " FOR_EDGES " ORDER BY IT_ID",
     "WITH RECURSIVE w(root, level, id, q) AS (SELECT id, 0, id, 1::BIGINT FROM items "
     "UNION ALL SELECT w.root, w.level + 1, b.child, w.q * b.qty FROM w JOIN bom b ON "
     "b.parent = w.id WHERE w.level < 5) SELECT i.id, COALESCE((SELECT list({'id': "
     "id, 'n': n} ORDER BY id) FROM (SELECT id, SUM(q) AS n FROM w WHERE w.root = "
     "i.id GROUP BY id)), []) FROM items i ORDER BY i.id"},
    {"depth and paths where each component is used",
     "RECURSE up the bill of materials over edges bound to the child (a component "
     "used by several parents), depth by ARRAY_MAX, the ids reached sorted",
     "WITH " ITEMS ", E_PARENT := INPUT(BIGINT), E_CHILD := INPUT(BIGINT), E_QTY := INPUT(BIGINT), "
     "SEED := ROW(IT_ID AS id), R := SEED.RECURSE(SELECT STEP[E_PARENT] AS id VIA id "
     "BIND TO E_CHILD FOLLOW E_PARENT MAX_LEVEL 5), DEPTH := ARRAY_MAX(R[level]), "
     "USERS := ARRAY_SORT(ARRAY_DISTINCT(R[id])) SELECT IT_ID, DEPTH, USERS FOR " FOR_ITEMS
     ", NESTED " FOR_EDGES " ORDER BY IT_ID",
     "WITH RECURSIVE w(root, level, id) AS (SELECT id, 0, id FROM items UNION ALL "
     "SELECT w.root, w.level + 1, b.parent FROM w JOIN bom b ON b.child = w.id WHERE "
     "w.level < 5) SELECT root, MAX(level), list_sort(list_distinct(list(id))) FROM w "
     "GROUP BY root ORDER BY root"},
    {"material cost of each product",
     "RECURSE down the bill of materials with a lookup of the component's unit cost "
     "in the step, quantities multiplied along the path, TRANSFORM of a product's sum "
     "over the leaves, WHERE on the kind",
     "WITH " ITEMS ", E_PARENT := INPUT(BIGINT), E_CHILD := INPUT(BIGINT), E_QTY := INPUT(BIGINT), "
     "E_COST := RELATED(IT_COST VIA E_CHILD), SEED := ROW(IT_ID AS id, 1 AS q, "
     "CAST(NULL AS BIGINT) AS c), R := SEED.RECURSE(SELECT STEP[E_CHILD] AS id, "
     "PREV[q] * STEP[E_QTY] AS q, STEP[E_COST] AS c VIA id BIND TO E_PARENT FOLLOW "
     "E_CHILD MAX_LEVEL 5), COST := R.TRANSFORM(SELECT SUM(q * c) AS "
     "cost).UNWRAP_ONE() SELECT IT_ID, COST FOR " FOR_ITEMS ", NESTED " FOR_EDGES
     " WHERE IT_KIND = 'product' ORDER BY IT_ID",
     "WITH RECURSIVE w(root, level, id, q, c) AS (SELECT id, 0, id, 1::BIGINT, "
     "NULL::BIGINT FROM items UNION ALL SELECT w.root, w.level + 1, b.child, w.q * "
     "b.qty, i.unit_cost FROM w JOIN bom b ON b.parent = w.id LEFT JOIN items i ON "
     "i.id = b.child WHERE w.level < 5) SELECT root, SUM(q * c) FROM w JOIN items it "
     "ON it.id = w.root WHERE it.kind = 'product' GROUP BY root ORDER BY root"},
    {"order value at list prices, then at list quantities too",
     "VARIANT of a lookup of an aggregation replacing a source column by a constant, "
     "a VARIANT of that VARIANT replacing another, a CASE comparing them",
     "WITH " POS ", " PLINES
     ", AMT := SUM(PL_AMT) GROUP BY PL_PO, T := RELATED(AMT VIA PO_ID), V1 := "
     "VARIANT(T REPLACING PL_PRICE WITH 2), V2 := VARIANT(V1 REPLACING PL_QTY WITH "
     "10), D := CASE WHEN T IS NULL THEN 'unpriced' WHEN T > V1 THEN 'above list' "
     "ELSE 'at or below list' END SELECT PO_ID, T, V1, V2, D FOR " FOR_POS ", NESTED " FOR_PLINES
     " ORDER BY PO_ID",
     "SELECT o.id, x.t, x.v1, x.v2, CASE WHEN x.t IS NULL THEN 'unpriced' WHEN x.t > "
     "x.v1 THEN 'above list' ELSE 'at or below list' END FROM purchase_orders o LEFT "
     "JOIN (SELECT po, SUM(qty * price) AS t, SUM(qty * 2) AS v1, SUM(10 * 2) AS v2 "
     "FROM po_lines GROUP BY po) x ON x.po = o.id ORDER BY o.id"},
    {"shipments late against a lead time set once",
     "CONST block evaluated by EVAL_CONST into hours, time stamp arithmetic DATE_ADD "
     "of those hours, COALESCE of a missing arrival, CASE, lookup of the order's "
     "warehouse",
     "CONST LEAD_DAYS := 3 WITH " SHIP ", " POS
     ", HOURS := EVAL_CONST(LEAD_DAYS * 24 AS BIGINT), SH_WH := RELATED(PO_WH VIA "
     "SH_PO), DUE := DATE_ADD(SH_OUT, 'hour', HOURS), STATE := CASE WHEN SH_IN IS "
     "NULL THEN 'in transit' WHEN SH_IN > DUE THEN 'late' ELSE 'on time' END SELECT "
     "SH_ID, SH_WH, DUE, STATE FOR " FOR_SHIP " ORDER BY SH_ID",
     "SELECT s.id, o.warehouse, s.shipped + INTERVAL 72 HOUR, CASE WHEN s.arrived IS "
     "NULL THEN 'in transit' WHEN s.arrived > s.shipped + INTERVAL 72 HOUR THEN "
     "'late' ELSE 'on time' END FROM shipments s LEFT JOIN purchase_orders o ON o.id "
     "= s.po ORDER BY s.id"},
    {"warehouse stock at a cutoff from a script",
     "script of temporary features (a cutoff time stamp and a reason set) read by the "
     "last statement, aggregation with a FILTER over time stamps grouped by the "
     "warehouse, looked up per warehouse, warehouses without moves",
     "CREATE TEMPORARY FEATURES AS SELECT wh.cutoff := TIMESTAMP '2024-01-05 "
     "00:00:00';\n"
     "CREATE TEMPORARY FEATURES AS SELECT wh.late := wh.cutoff + INTERVAL '2 days';\n"
     "WITH " WH ", " MOVES
     ", AT_CUT := SUM(MV_QTY) FILTER (WHERE MV_AT < wh.cutoff) GROUP BY MV_WH, "
     "AT_LATE := SUM(MV_QTY) FILTER (WHERE MV_AT < wh.late) GROUP BY MV_WH, W_CUT := "
     "COALESCE(RELATED(AT_CUT VIA WH_ID), 0), W_LATE := COALESCE(RELATED(AT_LATE VIA "
     "WH_ID), 0) SELECT WH_ID, W_CUT, W_LATE FOR " FOR_WH ", NESTED " FOR_MOVES " ORDER BY WH_ID",
     "SELECT w.id, COALESCE(x.c, 0), COALESCE(x.l, 0) FROM warehouses w LEFT JOIN "
     "(SELECT warehouse, SUM(qty) FILTER (WHERE ts < TIMESTAMP '2024-01-05') AS c, "
     "SUM(qty) FILTER (WHERE ts < TIMESTAMP '2024-01-07') AS l FROM stock_moves GROUP "
     "BY warehouse) x ON x.warehouse = w.id ORDER BY w.id"},
    {"order lines beside the moves of their item in the order's warehouse",
     "ARRAY_MERGE ... ON of lines aggregated per order and moves aggregated per "
     "warehouse looked up through the order's warehouse, ARRAY_SORT of the merged "
     "rows, orders without lines",
     "WITH " POS ", " PLINES ", " MOVES
     ", LA := ARRAY_AGG(ROW(PL_ITEM AS it, PL_QTY AS q)) GROUP BY PL_PO, MA := "
     "ARRAY_AGG(ROW(MV_ITEM AS item, MV_QTY AS mq)) GROUP BY MV_WH, OL := RELATED(LA "
     "VIA PO_ID), OM := RELATED(MA VIA PO_WH), M := ARRAY_SORT(ARRAY_MERGE(OL, OM ON "
     "item = it)) SELECT PO_ID, M FOR " FOR_POS ", NESTED " FOR_PLINES ", NESTED " FOR_MOVES
     " ORDER BY PO_ID",
     "SELECT o.id, x.m FROM purchase_orders o LEFT JOIN (SELECT l.po, "
     "list_sort(list({'it': l.item, 'q': l.qty, 'item': m.item, 'mq': m.qty})) AS m "
     "FROM po_lines l JOIN purchase_orders p ON p.id = l.po LEFT JOIN stock_moves m "
     "ON m.item = l.item AND m.warehouse = p.warehouse GROUP BY l.po) x ON x.po = "
     "o.id ORDER BY o.id"},
    {"arrivals per carrier with the previous arrival",
     "LAG and LEAD over shipments partitioned by a NULL-able carrier, ordered by a "
     "NULL-able arrival with NULLS LAST and the key, DATE_DIFF in days, ROW_NUMBER",
     "WITH " SHIP ", PREV_IN := LAG(SH_IN) OVER (PARTITION BY SH_CARRIER ORDER BY SH_IN NULLS "
     "LAST, SH_ID), NEXT_ID := LEAD(SH_ID) OVER (PARTITION BY SH_CARRIER ORDER BY "
     "SH_IN NULLS LAST, SH_ID), GAP := DATE_DIFF(SH_IN, PREV_IN, 'day'), RN := "
     "ROW_NUMBER() OVER (PARTITION BY SH_CARRIER ORDER BY SH_IN NULLS LAST, SH_ID) "
     "SELECT SH_ID, PREV_IN, NEXT_ID, GAP, RN FOR " FOR_SHIP " ORDER BY SH_ID",
     "SELECT id, LAG(arrived) OVER w, LEAD(id) OVER w, date_diff('day', LAG(arrived) "
     "OVER w, arrived), ROW_NUMBER() OVER w FROM shipments WINDOW w AS (PARTITION BY "
     "carrier ORDER BY arrived NULLS LAST, id) ORDER BY id"},
    {"supplier lead times",
     "aggregations of shipments grouped by a two-hop lookup (shipment -> order -> "
     "supplier): AVG of a DATE_DIFF with NULL arrivals, COUNT of a NULL-able column, "
     "MAX, looked up per supplier, suppliers without orders",
     "WITH " SUPP ", " POS ", " SHIP
     ", SH_SUP := RELATED(PO_SUP VIA SH_PO), LT := DATE_DIFF(SH_IN, SH_OUT, 'hour'), "
     "AVG_LT := AVG(LT) GROUP BY SH_SUP, NARR := COUNT(SH_IN) GROUP BY SH_SUP, "
     "LAST_OUT := MAX(SH_OUT) GROUP BY SH_SUP, S_AVG := RELATED(AVG_LT VIA SU_ID), "
     "S_N := COALESCE(RELATED(NARR VIA SU_ID), 0), S_LAST := RELATED(LAST_OUT VIA "
     "SU_ID) SELECT SU_ID, SU_NAME, S_AVG, S_N, S_LAST FOR " FOR_SUPP ", NESTED " FOR_SHIP
     " ORDER BY SU_ID",
     "SELECT s.id, s.name, x.a, COALESCE(x.n, 0), x.l FROM suppliers s LEFT JOIN "
     "(SELECT o.supplier, AVG(date_diff('hour', sh.shipped, sh.arrived)) AS a, "
     "COUNT(sh.arrived) AS n, MAX(sh.shipped) AS l FROM shipments sh JOIN "
     "purchase_orders o ON o.id = sh.po GROUP BY o.supplier) x ON x.supplier = s.id "
     "ORDER BY s.id"},
    {"first and last move of each item, second page",
     "FIRST_VALUE and LAST_VALUE over moves per item with tied time stamps, a lookup "
     "of the name, ORDER BY with ties broken by the key, LIMIT and OFFSET",
     "WITH " MOVES ", " ITEMS
     ", MV_NAME := RELATED(IT_NAME VIA MV_ITEM), FIRST_Q := FIRST_VALUE(MV_QTY) OVER "
     "(PARTITION BY MV_ITEM ORDER BY MV_AT, MV_ID), LAST_R := LAST_VALUE(MV_REASON) "
     "OVER (PARTITION BY MV_ITEM ORDER BY MV_AT, MV_ID ROWS BETWEEN UNBOUNDED "
     "PRECEDING AND UNBOUNDED FOLLOWING) SELECT MV_ID, MV_NAME, FIRST_Q, LAST_R FOR " FOR_MOVES
     " ORDER BY MV_NAME NULLS LAST, MV_ID LIMIT 5 OFFSET 3",
     "SELECT m.id, i.name, FIRST_VALUE(m.qty) OVER (PARTITION BY m.item ORDER BY "
     "m.ts, m.id), LAST_VALUE(m.reason) OVER (PARTITION BY m.item ORDER BY m.ts, m.id "
     "ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) FROM stock_moves m "
     "LEFT JOIN items i ON i.id = m.item ORDER BY i.name NULLS LAST, m.id LIMIT 5 "
     "OFFSET 3"},
    {"receipts of every item in every EU warehouse",
     "CROSS of two BIND_COLUMNS bindings (one over SQL), NESTED moves, aggregation "
     "grouped by a formula of two source columns read back through the formula of the "
     "bound inputs, WHERE on a lookup",
     "WITH " MOVES ", " ITEMS ", " WH
     ", MV_KEY := MV_ITEM * 100 + MV_WH, RQ := SUM(MV_QTY) FILTER (WHERE MV_REASON = "
     "'receipt') GROUP BY MV_KEY, PK := IT_ID * 100 + WH_ID, R := RELATED(RQ VIA PK) "
     "SELECT IT_ID, WH_ID, R FOR CROSS " FOR_ITEMS
     ", WH_ID := BIND_COLUMNS(id FROM SQL(SELECT id FROM warehouses WHERE region = "
     "'EU')), NESTED " FOR_MOVES " WHERE IT_KIND = 'raw' ORDER BY IT_ID, WH_ID",
     "SELECT i.id AS iid, w.id AS wid, (SELECT SUM(qty) FILTER (WHERE reason = "
     "'receipt') FROM stock_moves m WHERE m.item = i.id AND m.warehouse = w.id) FROM "
     "items i, warehouses w WHERE w.region = 'EU' AND i.kind = 'raw' ORDER BY i.id, "
     "w.id"},
    {"received orders bound by SQL with their lines bound by SQL",
     "BIND_SQL of the orders with NESTED BIND_SQL of their lines, aggregation grouped "
     "by a source column read back, a lookup of the supplier through the order, "
     "DATE_TRUNC of the order time",
     "WITH " POS ", " SUPP ", " PLINES
     ", PO_SNAME := RELATED(SU_NAME VIA PO_SUP), UNITS := SUM(PL_QTY) GROUP BY PL_PO, "
     "O_UNITS := RELATED(UNITS VIA PO_ID), WEEK := DATE_TRUNC(PO_AT, 'week') SELECT "
     "PO_ID, PO_SNAME, WEEK, O_UNITS FOR PO_ID := BIND_SQL(SELECT id AS PO_ID FROM "
     "purchase_orders WHERE status = 'received'), NESTED PL_ID := BIND_SQL(SELECT id "
     "AS PL_ID FROM po_lines WHERE qty > 10) ORDER BY PO_ID",
     "SELECT o.id, s.name, DATE_TRUNC('week', o.ordered)::TIMESTAMP, (SELECT SUM(qty) "
     "FROM po_lines l WHERE l.po = o.id AND l.qty > 10) FROM purchase_orders o LEFT "
     "JOIN suppliers s ON s.id = o.supplier WHERE o.status = 'received' ORDER BY o.id",
     "api"},
    {"stock of listed items, one of them unknown",
     "BIND_VALUES of one input with a NULL and an unknown key, NESTED moves, "
     "aggregations grouped by a source column read back, COALESCE, CASE over them",
     "WITH " ITEMS ", " MOVES
     ", ONHAND := SUM(MV_QTY) GROUP BY MV_ITEM, NW := COUNT(DISTINCT MV_WH) GROUP BY "
     "MV_ITEM, S := COALESCE(RELATED(ONHAND VIA IT_ID), 0), W := RELATED(NW VIA "
     "IT_ID), FLAG := CASE WHEN IT_NAME IS NULL THEN 'unknown' WHEN S = 0 THEN 'none' "
     "WHEN W > 1 THEN 'spread' ELSE 'single' END SELECT IT_ID, S, W, FLAG FOR IT_ID "
     ":= BIND_VALUES(ARRAY(9, 4, 42, 8, NULL(BIGINT))), NESTED " FOR_MOVES
     " ORDER BY IT_ID NULLS FIRST",
     "SELECT k.id, COALESCE(x.s, 0), x.w, CASE WHEN i.name IS NULL THEN 'unknown' "
     "WHEN COALESCE(x.s, 0) = 0 THEN 'none' WHEN x.w > 1 THEN 'spread' ELSE 'single' "
     "END FROM (VALUES (9), (4), (42), (8), (NULL)) k(id) LEFT JOIN items i ON i.id = "
     "k.id LEFT JOIN (SELECT item, SUM(qty) AS s, COUNT(DISTINCT warehouse) AS w FROM "
     "stock_moves GROUP BY item) x ON x.item = k.id ORDER BY k.id NULLS FIRST"},
    {"warehouse stock in each region beside a fixed day",
     "CROSS of BIND_COLUMNS over SQL and a single BIND_VALUE, NESTED moves, a FILTER "
     "comparing a time stamp with a bound date plus an INTERVAL, read back per "
     "warehouse",
     "WITH " WH ", " MOVES
     ", DAY := INPUT(DATE), UPTO := SUM(MV_QTY) FILTER (WHERE MV_AT < CAST(DAY AS "
     "TIMESTAMP) + INTERVAL '1 day') GROUP BY MV_WH, W_UPTO := RELATED(UPTO VIA "
     "WH_ID) SELECT WH_ID, WH_REGION, DAY, W_UPTO FOR CROSS WH_ID := BIND_COLUMNS(id "
     "FROM SQL(SELECT id FROM warehouses WHERE opened IS NOT NULL)), DAY := "
     "BIND_VALUE(DATE '2024-01-04'), NESTED " FOR_MOVES " ORDER BY WH_ID",
     "SELECT w.id, w.region, DATE '2024-01-04', (SELECT SUM(qty) FILTER (WHERE ts < "
     "TIMESTAMP '2024-01-05') FROM stock_moves m WHERE m.warehouse = w.id) FROM "
     "warehouses w WHERE w.opened IS NOT NULL ORDER BY w.id"},
    {"order lines carrying the supplier rating, keyed, with an imported weight",
     "TRANSFORM with KEY and IMPORT over a CARRY of a looked-up supplier rating into "
     "the lines aggregated per order, one row per order, a NULL rating",
     "WITH " POS ", " SUPP ", " PLINES
     ", WEIGHT := 10, PL_RATING := RELATED(SU_RATING VIA RELATED(PO_SUP VIA PL_PO)), "
     "RT := MAX(PL_RATING) GROUP BY PL_PO, LA := ARRAY_AGG(ROW(PL_QTY AS q)) GROUP BY "
     "PL_PO, CR := CARRY(RT AS r INTO LA), T := TRANSFORM(CR USING (SELECT SUM(q) * "
     "WEIGHT + MAX(r) AS score) WITH (KEY = PL_PO, IMPORT = ARRAY[FEATURE "
     "'WEIGHT'])).UNWRAP_ONE() SELECT PL_PO, T FOR NESTED " FOR_PLINES " ORDER BY PL_PO",
     "SELECT l.po, SUM(l.qty) * 10 + MAX(s.rating) FROM po_lines l LEFT JOIN "
     "purchase_orders o ON o.id = l.po LEFT JOIN suppliers s ON s.id = o.supplier "
     "GROUP BY l.po ORDER BY l.po"},
    {"running stock per item, then with builds doubled, then only in the north",
     "running SUM window over moves per item, a VARIANT of it replacing the quantity "
     "by a CASE, and a VARIANT of that VARIANT replacing the partition's item by a "
     "constant",
     "WITH " MOVES ", RUN := SUM(MV_QTY) OVER (PARTITION BY MV_ITEM ORDER BY MV_AT, MV_ID), DBL := "
     "CASE WHEN MV_REASON = 'build' THEN MV_QTY * 2 ELSE MV_QTY END, V1 := "
     "VARIANT(RUN REPLACING MV_QTY WITH DBL), NORTH := CASE WHEN MV_WH = 1 THEN DBL "
     "ELSE 0 END, V2 := VARIANT(V1 REPLACING DBL WITH NORTH) SELECT MV_ID, RUN, V1, "
     "V2 FOR " FOR_MOVES " ORDER BY MV_ID",
     "SELECT id, SUM(qty) OVER w, SUM(CASE WHEN reason = 'build' THEN qty * 2 ELSE "
     "qty END) OVER w, SUM(CASE WHEN warehouse = 1 THEN CASE WHEN reason = 'build' "
     "THEN qty * 2 ELSE qty END ELSE 0 END) OVER w FROM stock_moves WINDOW w AS "
     "(PARTITION BY item ORDER BY ts, id) ORDER BY id"},
    {"moves by hour of day and the week's total",
     "EXTRACT of the hour and DATE_TRUNC to the week of a time stamp, aggregations "
     "grouped by each, read back per move, RANK within the week with ties",
     "WITH " MOVES ", HR := EXTRACT(HOUR FROM MV_AT), WK := DATE_TRUNC(MV_AT, 'week'), N_HR := "
     "COUNT(*) GROUP BY HR, WK_Q := SUM(MV_QTY) GROUP BY WK, M_N := RELATED(N_HR VIA "
     "HR), M_WK := RELATED(WK_Q VIA WK), RK := RANK() OVER (PARTITION BY WK ORDER BY "
     "MV_QTY DESC NULLS LAST) SELECT MV_ID, HR, M_N, M_WK, RK FOR " FOR_MOVES " ORDER BY MV_ID",
     "SELECT id, hour(ts) AS hr, COUNT(*) OVER (PARTITION BY hour(ts)), SUM(qty) OVER "
     "(PARTITION BY date_trunc('week', ts)), RANK() OVER (PARTITION BY "
     "date_trunc('week', ts) ORDER BY qty DESC NULLS LAST) FROM stock_moves ORDER BY "
     "id"},
    {"a script's temporary supply features read by a lookup",
     "script of temporary features defining the orders' source and a formula over it, "
     "a later statement reading them through a lookup from the shipments, WHERE on a "
     "temporary",
     "CREATE TEMPORARY FEATURES AS SELECT " POS ";\n"
     "CREATE TEMPORARY FEATURES AS SELECT PO_AGE := DATE_DIFF(TIMESTAMP '2024-01-15 "
     "00:00:00', PO_AT, 'day');\n"
     "WITH " SHIP ", SH_AGE := RELATED(PO_AGE VIA SH_PO), SH_ST := RELATED(PO_STATUS VIA SH_PO) "
     "SELECT SH_ID, SH_AGE, SH_ST FOR " FOR_SHIP " WHERE SH_AGE > 5 ORDER BY SH_ID",
     "SELECT s.id, date_diff('day', o.ordered, TIMESTAMP '2024-01-15 00:00:00') AS "
     "age, o.status FROM shipments s LEFT JOIN purchase_orders o ON o.id = s.po WHERE "
     "date_diff('day', o.ordered, TIMESTAMP '2024-01-15 00:00:00') > 5 ORDER BY s.id"},
    {"components below each product with their depth limited by a constant",
     "CONST block evaluated by EVAL_CONST as the bound of the walk's WHILE, RECURSE "
     "down the bill of materials, DISTINCT components counted by a TRANSFORM",
     "CONST DEPTH := 1 WITH " ITEMS
     ", E_PARENT := INPUT(BIGINT), E_CHILD := INPUT(BIGINT), E_QTY := INPUT(BIGINT), "
     "SEED := ROW(IT_ID AS id, 0 AS d), R := SEED.RECURSE(SELECT STEP[E_CHILD] AS id, "
     "PREV[d] + 1 AS d WHILE PREV[d] < EVAL_CONST(DEPTH + 1 AS BIGINT) VIA id BIND TO "
     "E_PARENT FOLLOW E_CHILD MAX_LEVEL 5), N := R.TRANSFORM(SELECT COUNT(DISTINCT "
     "id) - 1 AS n).UNWRAP_ONE() SELECT IT_ID, N FOR " FOR_ITEMS ", NESTED " FOR_EDGES
     " WHERE IT_KIND IS DISTINCT FROM 'raw' ORDER BY IT_ID",
     "WITH RECURSIVE w(root, d, id) AS (SELECT id, 0, id FROM items UNION ALL SELECT "
     "w.root, w.d + 1, b.child FROM w JOIN bom b ON b.parent = w.id WHERE w.d < 2) "
     "SELECT root, COUNT(DISTINCT w.id) - 1 FROM w JOIN items i ON i.id = w.root "
     "WHERE i.kind IS DISTINCT FROM 'raw' GROUP BY root ORDER BY root"},
    {"warehouse stock before a bound day, a later day and in the north",
     "CROSS of BIND_COLUMNS and a BIND_VALUE of a DATE, NESTED moves, a FILTER "
     "comparing with the bound day, a VARIANT replacing the bound day and a VARIANT "
     "of it replacing the bound key",
     "WITH " WH ", " MOVES
     ", DAY := INPUT(DATE), UPTO := SUM(MV_QTY) FILTER (WHERE MV_AT < CAST(DAY AS "
     "TIMESTAMP)) GROUP BY MV_WH, W := RELATED(UPTO VIA WH_ID), W2 := VARIANT(W "
     "REPLACING DAY WITH DATE '2024-01-08'), W3 := VARIANT(W2 REPLACING WH_ID WITH 1) "
     "SELECT WH_ID, W, W2, W3 FOR CROSS " FOR_WH
     ", DAY := BIND_VALUE(DATE '2024-01-04'), NESTED " FOR_MOVES " ORDER BY WH_ID",
     "SELECT w.id, (SELECT SUM(qty) FILTER (WHERE ts < TIMESTAMP '2024-01-04') FROM "
     "stock_moves m WHERE m.warehouse = w.id), (SELECT SUM(qty) FILTER (WHERE ts < "
     "TIMESTAMP '2024-01-08') FROM stock_moves m WHERE m.warehouse = w.id), (SELECT "
     "SUM(qty) FILTER (WHERE ts < TIMESTAMP '2024-01-08') FROM stock_moves m WHERE "
     "m.warehouse = 1) FROM warehouses w ORDER BY w.id"},
    {"raw items in busy warehouses, first page",
     "CROSS of two BIND_COLUMNS, NESTED moves, a count grouped by a source column "
     "read back, WHERE over a source column and the read-back count, ORDER BY "
     "descending with LIMIT",
     "WITH " ITEMS ", " MOVES ", " WH
     ", N := COUNT(*) GROUP BY MV_WH, W_N := RELATED(N VIA WH_ID) SELECT IT_ID, "
     "WH_ID, W_N FOR CROSS " FOR_ITEMS ", " FOR_WH ", NESTED " FOR_MOVES
     " WHERE IT_KIND = 'raw' AND W_N > 3 ORDER BY WH_ID DESC, IT_ID LIMIT 5",
     "SELECT i.id AS iid, w.id AS wid, x.n FROM items i, warehouses w LEFT JOIN "
     "(SELECT warehouse, COUNT(*) AS n FROM stock_moves GROUP BY warehouse) x ON "
     "x.warehouse = w.id WHERE i.kind = 'raw' AND x.n > 3 ORDER BY w.id DESC, i.id "
     "LIMIT 5"},
    {"peak running stock of each warehouse",
     "MAX of a running SUM window grouped by the window's partition, looked up per "
     "warehouse, warehouses without moves",
     "WITH " MOVES ", " WH
     ", RUN := SUM(MV_QTY) OVER (PARTITION BY MV_WH ORDER BY MV_AT, MV_ID), PEAK := "
     "MAX(RUN) GROUP BY MV_WH, W_PEAK := RELATED(PEAK VIA WH_ID) SELECT WH_ID, W_PEAK "
     "FOR " FOR_WH ", NESTED " FOR_MOVES " ORDER BY WH_ID",
     "SELECT w.id, x.p FROM warehouses w LEFT JOIN (SELECT warehouse, MAX(r) AS p "
     "FROM (SELECT warehouse, SUM(qty) OVER (PARTITION BY warehouse ORDER BY ts, id) "
     "AS r FROM stock_moves) GROUP BY warehouse) x ON x.warehouse = w.id ORDER BY w.id"},
    {"items ranked within each supplier",
     "SUM grouped by a lookup (line -> order -> supplier) and a source column, "
     "DENSE_RANK over the groups partitioned by the supplier, a NULL supplier and a "
     "NULL quantity",
     "WITH " PLINES ", " POS
     ", PL_SUP := RELATED(PO_SUP VIA PL_PO), SQ := SUM(PL_QTY) GROUP BY (PL_SUP, "
     "PL_ITEM), RK := DENSE_RANK() OVER (PARTITION BY PL_SUP ORDER BY SQ DESC NULLS "
     "LAST) SELECT PL_SUP, PL_ITEM, SQ, RK FOR NESTED " FOR_PLINES
     " ORDER BY PL_SUP NULLS FIRST, PL_ITEM",
     "SELECT o.supplier, l.item, SUM(l.qty) AS sq, DENSE_RANK() OVER (PARTITION BY "
     "o.supplier ORDER BY SUM(l.qty) DESC NULLS LAST) FROM po_lines l LEFT JOIN "
     "purchase_orders o ON o.id = l.po GROUP BY o.supplier, l.item ORDER BY "
     "o.supplier NULLS FIRST, l.item"},
    {"days since the supplier's first shipment",
     "MIN grouped by a lookup (shipment -> order -> supplier) read back through the "
     "same lookup, DATE_DIFF in days, a two-hop lookup of the name, a shipment of an "
     "unknown order",
     "WITH " SHIP ", " POS ", " SUPP
     ", SH_SUP := RELATED(PO_SUP VIA SH_PO), SH_SNAME := RELATED(SU_NAME VIA SH_SUP), "
     "FIRST_OUT := MIN(SH_OUT) GROUP BY SH_SUP, S_FIRST := RELATED(FIRST_OUT VIA "
     "SH_SUP), SINCE := DATE_DIFF(SH_OUT, S_FIRST, 'day') SELECT SH_ID, SH_SNAME, "
     "SINCE FOR " FOR_SHIP " ORDER BY SH_ID",
     "SELECT s.id, su.name, CASE WHEN o.supplier IS NOT NULL THEN date_diff('day', "
     "MIN(s.shipped) OVER (PARTITION BY o.supplier), s.shipped) END FROM shipments s "
     "LEFT JOIN purchase_orders o ON o.id = s.po LEFT JOIN suppliers su ON su.id = "
     "o.supplier ORDER BY s.id"},
};

// The fixture of the parameterised test: the base template supplies GetParam, open and the
// database behind duck_, and this class adds only the choice of the tables. The scenarios read one
// shared data set, so a request or a query that changed a row of it would alter what later
// scenarios see.
class SupplyScenarios : public OverTables<Scenario> {
 protected:
  // Googletest calls this once, before the first test of the suite, and not per scenario, which is
  // why it is static and why the tables are created and filled a single time. A second run of
  // kTables on the same database would fail at its first CREATE TABLE, since that table would
  // already exist.
  static void SetUpTestSuite() { open(kTables); }
};

// Both sides of the comparison come from the same database: the hand-written query is run first
// and gives the expected rows, then the request is handed over with them. No result is stored as a
// literal, so a change to the data set moves both sides together; the worked cases the data is
// meant to cover, such as ties and missing keys, have to be preserved by whoever edits it.
TEST_P(SupplyScenarios, GiveTheRowsOfTheHandWrittenQuery) {
  // A reference suffices, since the parameter outlives the body of the test.
  const Scenario& s = GetParam();
  // The rows are copied out as engine-neutral values, one inner vector per row with a value per
  // column, before the request runs.
  const std::vector<std::vector<Value>> expected = duck_->query(s.expected_sql).rows;
  // An empty expectation would also match a request that wrongly returns nothing, so it counts as
  // a failure. ASSERT leaves the test at this point, where EXPECT would go on to a comparison that
  // proves little. As a consequence, a scenario must be chosen so that its right answer has at
  // least one row; a filter added to one has to leave something over.
  ASSERT_FALSE(expected.empty()) << "the hand-written query gives no row";
  // The reference travels with the request because the two scenarios that write BIND_SQL need
  // "api"; with the default one they would be refused before any row could be compared.
  expect_rows_on_both_roads(*duck_, s.request, expected, s.reference);
}

// Each scenario compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`).
TEST(SupplyScenariosInEveryDialect, CompileOrAreRefusedWithACode) {
  // A plain TEST has no fixture, so it opens a database of its own. It therefore also works when
  // it is selected alone with a test filter, without the suite above having run.
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  // The tables have to exist before the sweep is given the database, because the requests name
  // them in TABLE(...) and inside SQL(...) and BIND_SQL(...).
  duck.execute(kTables);
  DialectSweep sweep;
  // The sweep holds only a pointer and does not own the database. Locals are destroyed in reverse
  // order, so declaring duck before sweep keeps the pointer valid for the sweep's whole life; the
  // two declarations must not change places.
  sweep.duck = &duck;
  // One sweep object goes through the scenarios and collects their failures, so a request that
  // fails in one dialect does not keep the remaining ones from being tried. A scenario added to
  // kScenarios is covered here without further work.
  for (const Scenario& s : kScenarios)
    sweep.run(s.name, s.request, s.reference, std::nullopt, std::nullopt);
  // The check comes after the loop so that one message lists what went wrong over the whole table.
  // The report is built only when the expectation fails, as googletest evaluates the streamed text
  // in that case alone.
  EXPECT_TRUE(sweep.failures.empty()) << sweep.report();
}

// ValuesIn takes a copy of each element of kScenarios and makes one test of it, named
// Supply/SupplyScenarios.GiveTheRowsOfTheHandWrittenQuery/ followed by what the function below
// returns. A failing scenario can thus be run alone by its name, which does not shift when another
// is inserted before it, as an index would.
INSTANTIATE_TEST_SUITE_P(Supply, SupplyScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // The scenario names contain spaces, commas and apostrophes, but
                           // googletest accepts only letters, digits and underscores in a
                           // parameter's name, so the name goes through test_name first.
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace lumora::e2e
