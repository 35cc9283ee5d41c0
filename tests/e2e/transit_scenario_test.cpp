// Scenarios of a transport network held as tables of the embedded DuckDB: stations, the
// operators that run the routes, routes as directed edges between stations with a fare and a
// running time, the trips run on the routes, the tickets sold for the trips and the stops each
// trip makes. The requests walk the network with RECURSE (what a station reaches, the cheapest
// fare and the fewest legs to a station, a VARIANT of the walk by running time), look up
// through several hops (ticket -> trip -> route -> operator), rank fares and sum passengers in
// windows, summarise the stops of a trip with TRANSFORM and cut its stations down with nested
// array functions, EXTEND stations by their trip counts, call MACROs, compare VARIANTs, and
// read a library of stored features kept in several namespaces under USE. Each is compiled on
// both emitters at the levels none, flat and flat_collapsed_opt, its SQL runs against the
// tables and its rows are compared with those of a hand-written SQL query; each is compiled
// for Trino, BigQuery and DataFusion too, whose texts go to the parser check.
#include <gtest/gtest.h>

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

// The data set. Station 6 has no zone, no city and no route; the network has the cycles
// 1 -> 2 -> 5 -> 1 and 1 -> 3 -> 1, and the direct route 12 costs more than the two legs 10
// and 11. Route 16 has no fare, route 17 names an operator that does not exist and route 18
// none; operator 4 runs no route. Trips 101 and 106 leave at the same time on the same route,
// trip 103 has no passengers, trip 105 no status and trip 107 names a route that does not
// exist. Ticket 1006 has no price and ticket 1010 names a trip that does not exist. Stop 6 has
// no dwell time, stop 12 names a trip that does not exist, and trips 103, 105, 106, 107 and 109
// have no stop.
constexpr const char* kTables = R"sql(
CREATE TABLE stations (id BIGINT, name VARCHAR, zone BIGINT, city VARCHAR);
INSERT INTO stations VALUES (1, 'central', 1, 'alpha'), (2, 'north', 1, 'alpha'),
  (3, 'harbour', 2, 'alpha'), (4, 'airport', 3, 'alpha'), (5, 'east', 2, 'beta'),
  (6, 'depot', NULL, NULL), (7, 'west', 2, 'beta');
CREATE TABLE operators (id BIGINT, name VARCHAR, country VARCHAR);
INSERT INTO operators VALUES (1, 'metroco', 'DE'), (2, 'railone', 'FR'), (3, 'busfix', NULL),
  (4, 'idle', 'IT');
CREATE TABLE routes (id BIGINT, from_st BIGINT, to_st BIGINT, operator BIGINT, fare BIGINT,
  minutes BIGINT);
INSERT INTO routes VALUES (10, 1, 2, 1, 3, 5), (11, 2, 3, 1, 4, 7), (12, 1, 3, 2, 9, 8),
  (13, 3, 4, 2, 12, 20), (14, 2, 5, 3, 2, 10), (15, 5, 1, 3, 2, 10), (16, 3, 1, 1, NULL, 12),
  (17, 5, 7, 9, 5, 6), (18, 7, 4, NULL, 6, 15);
CREATE TABLE trips (id BIGINT, route BIGINT, departs TIMESTAMP, passengers BIGINT,
  status VARCHAR);
INSERT INTO trips VALUES (100, 10, TIMESTAMP '2024-03-01 07:00:00', 120, 'done'),
  (101, 10, TIMESTAMP '2024-03-01 08:00:00', 90, 'done'),
  (102, 11, TIMESTAMP '2024-03-01 07:30:00', 40, 'done'),
  (103, 12, TIMESTAMP '2024-03-01 07:15:00', NULL, 'cancelled'),
  (104, 13, TIMESTAMP '2024-03-01 09:00:00', 200, 'done'),
  (105, 14, TIMESTAMP '2024-03-01 07:00:00', 15, NULL),
  (106, 10, TIMESTAMP '2024-03-01 08:00:00', 60, 'late'),
  (107, 99, TIMESTAMP '2024-03-02 06:00:00', 5, 'done'),
  (108, 17, TIMESTAMP '2024-03-02 06:30:00', 30, 'done'),
  (109, 13, TIMESTAMP '2024-03-02 10:00:00', 180, 'late');
CREATE TABLE tickets (id BIGINT, trip BIGINT, rider BIGINT, class VARCHAR, price BIGINT);
INSERT INTO tickets VALUES (1000, 100, 1, 'std', 3), (1001, 100, 2, 'first', 6),
  (1002, 101, 1, 'std', 3), (1003, 102, 3, 'std', 4), (1004, 104, 2, 'first', 20),
  (1005, 104, 4, 'std', 12), (1006, 104, 5, 'std', NULL), (1007, 106, 3, 'std', 3),
  (1008, 108, 1, 'first', 9), (1009, 107, 2, 'std', 1), (1010, 199, 4, 'std', 2),
  (1011, 109, 5, 'std', 12);
CREATE TABLE stops (id BIGINT, trip BIGINT, seq BIGINT, station BIGINT, dwell BIGINT);
INSERT INTO stops VALUES (1, 100, 1, 1, 0), (2, 100, 2, 2, 30), (3, 101, 1, 1, 0),
  (4, 101, 2, 2, 45), (5, 102, 1, 2, 0), (6, 102, 2, 3, NULL), (7, 104, 1, 3, 0),
  (8, 104, 2, 1, 20), (9, 104, 3, 4, 60), (10, 108, 1, 5, 0), (11, 108, 2, 7, 30),
  (12, 199, 1, 1, 0);
)sql";

// The features over the tables, one block per table: an input for its key, the source bound
// to it and one feature per column; then the bindings of the keys to the tables' rows and of
// the network's edges (both ends, the fare and the running time bound together).
#define STATIONS                                                                          \
  "ST_ID := INPUT(BIGINT), STATIONS := EXTERNAL_COLUMNS(id BIGINT BIND TO ST_ID, name "   \
  "VARCHAR, zone BIGINT, city VARCHAR FROM TABLE(stations)), ST_NAME := STATIONS[name], " \
  "ST_ZONE := STATIONS[zone], ST_CITY := STATIONS[city]"
// No request binds OP_ID: operator columns are reached by RELATED from a route's RT_OP, so a key
// without a row gives NULL and the asking row stays. Ticket 1008 leads to trip 108, route 17 and
// operator 9, which has no row, so its name becomes 'unknown' through COALESCE and its country
// stays NULL. Like the other blocks, this one has no comma at either end; the request writes the
// separator between two blocks.
#define OPS                                                                                 \
  "OP_ID := INPUT(BIGINT), OPS := EXTERNAL_COLUMNS(id BIGINT BIND TO OP_ID, name VARCHAR, " \
  "country VARCHAR FROM TABLE(operators)), OP_NAME := OPS[name], OP_COUNTRY := OPS[country]"
// RT_FROM, RT_TO and RT_OP serve as lookup paths, and RT_FROM also as a grouping key. RT_FARE is
// NULL for route 16, and a sum with NULL is NULL: in the cheapest-fare walk station 3 reaches 1,
// 2, 5 and 7 by way of that route, so their smallest fare from 3 is NULL, while station 4 still
// gets 12 over route 13 because MIN skips the NULL path.
#define ROUTES                                                                               \
  "RT_ID := INPUT(BIGINT), ROUTES := EXTERNAL_COLUMNS(id BIGINT BIND TO RT_ID, from_st "     \
  "BIGINT, to_st BIGINT, operator BIGINT, fare BIGINT, minutes BIGINT FROM TABLE(routes)), " \
  "RT_FROM := ROUTES[from_st], RT_TO := ROUTES[to_st], RT_OP := ROUTES[operator], RT_FARE "  \
  ":= ROUTES[fare], RT_MIN := ROUTES[minutes]"
// The windows over trips that order by TR_AT add TR_ID as a last key, because trips 101 and 106
// share route 10 and the time 08:00. The running total of route 10 is then 120, 210 and 270 for
// trips 100, 101 and 106. Without TR_ID the two would be peers of the default window frame and
// both show 270, and LAG would have no fixed choice of previous trip.
#define TRIPS                                                                                 \
  "TR_ID := INPUT(BIGINT), TRIPS := EXTERNAL_COLUMNS(id BIGINT BIND TO TR_ID, route BIGINT, " \
  "departs TIMESTAMP, passengers BIGINT, status VARCHAR FROM TABLE(trips)), TR_RT := "        \
  "TRIPS[route], TR_AT := TRIPS[departs], TR_PAX := TRIPS[passengers], TR_STATUS := "         \
  "TRIPS[status]"
// TK_PRICE is NULL for ticket 1006, and the requests treat that in different ways. In the ranking
// of route 13, NULLS LAST puts it behind 1004 (20), 1005 (12) and 1011 (12), which get 1, 2 and 3
// with TK_ID breaking the tie. The plain sum for the route skips it and gives 44. The VARIANT that
// replaces TK_PRICE with 5 counts it too, so four tickets give 20 and the flat fare is the cheaper
// one there.
#define TICKETS                                                                                \
  "TK_ID := INPUT(BIGINT), TICKETS := EXTERNAL_COLUMNS(id BIGINT BIND TO TK_ID, trip BIGINT, " \
  "rider BIGINT, class VARCHAR, price BIGINT FROM TABLE(tickets)), TK_TR := TICKETS[trip], "   \
  "TK_RIDER := TICKETS[rider], TK_CLASS := TICKETS[class], TK_PRICE := TICKETS[price]"
// SP_SEQ is the order of a trip's stops; an ARRAY_AGG without it has no promised order, so a
// request sorts by it inside the aggregate or in the TRANSFORM that follows. Trip 104 gives the
// stations 3, 1, 4. Removing 1 and 7 leaves 3 and 4, the first slice keeps both, the second starts
// at position 2 and keeps 4, so the count is 1. SP_DWELL is NULL for stop 6, which sums skip.
#define STOPS                                                                                \
  "SP_ID := INPUT(BIGINT), STOPS := EXTERNAL_COLUMNS(id BIGINT BIND TO SP_ID, trip BIGINT, " \
  "seq BIGINT, station BIGINT, dwell BIGINT FROM TABLE(stops)), SP_TR := STOPS[trip], "      \
  "SP_SEQ := STOPS[seq], SP_ST := STOPS[station], SP_DWELL := STOPS[dwell]"
// These inputs have no source behind them and take their values from FOR_EDGES alone, so a request
// with this block needs that binding too. In a RECURSE, BIND TO E_FROM picks the edges leaving the
// station just reached, STEP reads the columns of the edge taken, PREV those of the row before,
// and FOLLOW E_TO names the next station. Going from 1 to 2 adds the fare 3 and 5 minutes to what
// PREV holds.
#define EDGES                                                                          \
  "E_FROM := INPUT(BIGINT), E_TO := INPUT(BIGINT), E_FARE := INPUT(BIGINT), E_MIN := " \
  "INPUT(BIGINT)"
// Gives one result row per station, so the seven stations appear whether or not anything joins to
// them. Station 6 has no edge: its walk is the seed row alone, which makes its reached list hold
// just 6 and its depth 0. The requests put this binding first and any edges, trips, stops or
// routes after it under NESTED, which feeds walks and aggregates without adding result rows.
#define FOR_STATIONS "ST_ID := BIND_COLUMNS(id FROM TABLE(stations))"
// Serves in two places. As the first binding it gives one row per route, so routes 15, 16 and 18,
// which have no trip, still show up with NULL aggregates. Under NESTED it feeds the ARRAY_AGG of
// routes by origin, where the result has one row per station.
#define FOR_ROUTES "RT_ID := BIND_COLUMNS(id FROM TABLE(routes))"
// Under NESTED, the trips feed aggregates that are read back on another key. Trips group by their
// own route column, so trip 107 forms a group for route 99; a lookup that starts from the routes
// does not meet that group, while a request listing the trips does. Grouping by origin station
// puts four departures on station 1 (trips 100, 101, 103 and 106) with 270 passengers, the NULL
// count of trip 103 being skipped by SUM.
#define FOR_TRIPS "TR_ID := BIND_COLUMNS(id FROM TABLE(trips))"
// The tickets are bound and their trips are not: TR_RT is read per ticket through TK_TR. Ticket
// 1010 names trip 199, so its route is NULL; it forms a partition of its own in the ranking and
// gets rank 1. In the revenue requests the tickets stand under NESTED and the routes make the
// rows, so revenue on the NULL route and on route 99 stays out of the result.
#define FOR_TICKETS "TK_ID := BIND_COLUMNS(id FROM TABLE(tickets))"
// Grouping reads the stops alone, so the requests that list stops by trip return six rows, trip
// 199 among them although the trips table lacks it. With its single station 1 removed, that trip
// is the one whose list is already empty before slicing. With the dwell threshold 25, trip 104 (0,
// 20 and 60) has one long stop and a short sum of 20, while trip 102 (0 and NULL) has zero long
// stops and a short sum of 0.
#define FOR_STOPS "SP_ID := BIND_COLUMNS(id FROM TABLE(stops))"
// One tuple binds all four columns, so a fare and a running time stay with the ends of their own
// route; every use is under NESTED. A WHILE on these values is tested on the row before the leg,
// so a leg may overrun the limit. From station 1 with under 15 minutes, station 3 is reached at 8
// and the 20-minute leg to 4 is still taken, but station 5 is reached at exactly 15 and goes no
// further, leaving 7 out.
#define FOR_EDGES                                                                     \
  "(E_FROM, E_TO, E_FARE, E_MIN) := BIND_COLUMNS(from_st, to_st, fare, minutes FROM " \
  "TABLE(routes))"
// The walk over the edges from each station in the hand-written queries: every path of at
// most `max` legs, a station met again on its path ending the path there; the fare and the
// minutes summed along it.
#define SQL_WALK(seed, max)                                                                  \
  "WITH RECURSIVE w(root, level, is_cycle, id, path, cost, mins) AS (SELECT id, 0, false, "  \
  "id, [id], 0::BIGINT, 0::BIGINT FROM " seed                                                \
  " UNION ALL SELECT w.root, w.level + 1, "                                                  \
  "list_contains(w.path, r.to_st), r.to_st, list_append(w.path, r.to_st), w.cost + r.fare, " \
  "w.mins + r.minutes FROM w JOIN routes r ON r.from_st = w.id WHERE NOT w.is_cycle AND "    \
  "w.level < " max ") "

// One row of the table that drives both tests below. The members point to string literals, which
// live as long as the program, so copies of a row stay valid wherever the test framework keeps
// them. The rows are filled by position, so a new member belongs at the end with a default value,
// or every row has to change. PrintTo shows the name in place of the raw bytes of the struct.
struct Scenario {
  // Identifies the scenario twice: PrintTo writes it unchanged, and test_name turns it into the
  // suffix of the test's name. The framework rejects two parameters with the same suffix, so names
  // must still differ once their spaces, commas and apostrophes have been converted, not just as
  // written here.
  const char* name;
  // This is prose and not SQL. It also names the edge case the data must hold for the scenario to
  // mean anything, such as a station without routes (4 and 6) or a first departure without a
  // previous one (trip 100). A change to kTables that removes such a row leaves the comparison
  // passing while the case is no longer covered, so check these texts when editing the tables.
  const char* combines;  // the constructs the request combines
  // Built by the preprocessor from the blocks above, joined as adjacent literals with the
  // request's own features, its FOR clause and its ORDER BY. A request lists the blocks whose
  // features it reads, directly or through a lookup: TK_OPNAME goes over TR_OPNAME and RT_OPNAME
  // to OP_NAME and so needs TICKETS, TRIPS, ROUTES and OPS. The ORDER BY has to end in a unique
  // key, or rows with equal keys could come back in either order.
  const char* request;
  // Returns its columns in the order of the request's SELECT; column names may differ, but keys
  // inside struct literals repeat the request's field names. After SQL_WALK the text continues an
  // open WITH, so it starts with SELECT or with a comma and another table. A repeated station is
  // kept as a last row but not extended. From 1 to 4 the cheapest way costs 3 + 2 + 5 + 6 = 16 and
  // takes 36 minutes, the fastest takes 28, and the fewest legs are two, through station 3.
  const char* expected_sql;  // the hand-written query giving the same rows
  // Set by the requests that open with USE and read names under lu.transit; the others declare
  // every feature they read in their own WITH. The default lets those rows stop after four
  // strings. A new request that reads a stored name has to set it, as the flag is the one thing in
  // a row, apart from the text itself, that says the registry is needed.
  bool stored = false;       // reads the library of kLibrary from the registry
};

// The scenario's name in test output.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The library of stored features, one namespace per table and one of functions, created
// statement by statement (a statement stores at most one MACRO).
const char* const kLibrary[] = {
    "CREATE FEATURES IN lu.transit.station AS SELECT sid := INPUT(BIGINT), src := "
    "EXTERNAL_COLUMNS(id BIGINT BIND TO sid, name VARCHAR, zone BIGINT, city VARCHAR FROM "
    "TABLE(stations)), name := src[name], zone := src[zone], city := src[city]",
    "CREATE FEATURES IN lu.transit.operator AS SELECT oid := INPUT(BIGINT), src := "
    "EXTERNAL_COLUMNS(id BIGINT BIND TO oid, name VARCHAR, country VARCHAR FROM "
    "TABLE(operators)), name := src[name], country := src[country]",
    "USE lu.transit.station AS _s, lu.transit.operator AS _o; CREATE FEATURES IN "
    "lu.transit.route AS SELECT rid := INPUT(BIGINT), src := EXTERNAL_COLUMNS(id BIGINT BIND "
    "TO rid, from_st BIGINT, to_st BIGINT, operator BIGINT, fare BIGINT, minutes BIGINT FROM "
    "TABLE(routes)), origin := src[from_st], dest := src[to_st], op := src[operator], fare := "
    "src[fare], minutes := src[minutes], origin_name := RELATED(_s.name VIA origin), dest_name "
    ":= RELATED(_s.name VIA dest), zones := ABS(RELATED(_s.zone VIA dest) - RELATED(_s.zone "
    "VIA origin)), op_name := RELATED(_o.name VIA op)",
    "USE lu.transit.route AS _r; CREATE FEATURES IN lu.transit.trip AS SELECT tid := "
    "INPUT(BIGINT), src := EXTERNAL_COLUMNS(id BIGINT BIND TO tid, route BIGINT, departs "
    "TIMESTAMP, passengers BIGINT, status VARCHAR FROM TABLE(trips)), route := src[route], "
    "departs := src[departs], pax := src[passengers], status := src[status], leg := "
    "RELATED(_r.origin_name VIA route) || ' -> ' || RELATED(_r.dest_name VIA route), op_name := "
    "RELATED(_r.op_name VIA route), pax_by_route := SUM(pax) GROUP BY route",
    "USE lu.transit.trip AS _t; CREATE FEATURES IN lu.transit.route AS SELECT route_pax := "
    "RELATED(_t.pax_by_route VIA rid)",
    "CREATE FEATURES IN lu.transit.fn AS SELECT p := INPUT(BIGINT), z := INPUT(BIGINT), "
    "zone_fare := MACRO(p + 2 * COALESCE(z, 0) USING p, z)",
};

// The alias is part of the text, so a request using this must have lu.transit.station AS _s in its
// USE. It gives one row per stored station. In the request that counts routes, the WHERE on the
// city then drops station 6, whose city is NULL, and station 4 stays with a count of 0 through
// COALESCE, as no route leaves it.
#define LU_FOR_STATIONS "_s.sid := BIND_COLUMNS(id FROM TABLE(stations))"
// Needs lu.transit.route AS _r in the USE, and both requests place it under NESTED. It binds the
// route id alone: origin, destination and fare are then stored lookups on that id, where FOR_EDGES
// binds the columns themselves. The stored walk takes its edges this way and must give the same
// fares as the walk over bound columns, for example 16 from station 1 to station 4.
#define LU_FOR_ROUTES "_r.rid := BIND_COLUMNS(id FROM TABLE(routes))"
// Needs lu.transit.trip AS _t in the USE. The requests that open with USE lu.transit.route and no
// alias bind the same input by its full name, lu.transit.trip.tid, since _t is not declared there.
// Trip 107 names route 99, so both station names of its stored leg are NULL and the concatenation
// is NULL as well, matching the || of the hand-written query.
#define LU_FOR_TRIPS "_t.tid := BIND_COLUMNS(id FROM TABLE(trips))"

// The registry file of this process holding kLibrary, created at the first call and removed
// when the process ends.
std::shared_ptr<registry::SQLiteRegistryStore> library() {
  // Declared before the store on purpose. Function-local statics are destroyed in the reverse
  // order of their construction, so the store's static reference goes first and the file is
  // removed after it. With the two swapped, the file would go while this reference still held the
  // store open.
  static const ProcessRegistryFile file("transit_registry");
  // The lambda runs once, at the first call, and the language guards that initialisation against
  // concurrent callers. Later calls skip straight to the return. A run whose selected tests do not
  // call this function pays nothing for the library, which is why the tests hand over the function
  // and not its result.
  static const std::shared_ptr<registry::SQLiteRegistryStore> store = [] {
    // Held by a shared pointer because both the scope below and the static outside the lambda need
    // it: the scope for as long as the statements run, the static until the process ends.
    auto made = std::make_shared<registry::SQLiteRegistryStore>(file.path);
    // compile_request takes no store argument, so this scope is what directs the statements to the
    // new registry. It has to stand before the loop and live through all of it; as a local of the
    // lambda it ends when the lambda returns, and the store is not left installed for whatever
    // compiles next.
    shared::RegistryStoreScope scope(made);
    // The order of kLibrary matters, since a statement looks up features stored by those before
    // it. Stations and operators come first, then the routes that read their names, then the trips
    // that read the routes' origin_name, dest_name and op_name. Only then can route_pax be added
    // to the route namespace, because it reads pax_by_route of the trips; that is why
    // lu.transit.route is filled by two statements. The function namespace depends on none and may
    // stand anywhere.
    for (const char* statement : kLibrary) {
      // Compiling a CREATE FEATURES statement is what stores its features; the outcome is read for
      // its error alone. One language and one emitter are enough here, because the same stored
      // library is then read by the requests compiled for the other languages and emitters.
      const Outcome out =
          compile_request(statement, LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
      // An expectation and not an assertion: the fatal kind returns from the enclosing function
      // without a value, which does not compile in a lambda that returns a pointer. The loop
      // therefore goes on after a failure, and statements that depend on the failed one may report
      // errors too, so read the first message first. The failure is recorded in whichever test
      // called library() first.
      EXPECT_FALSE(out.error) << statement << "\n" << out.message;
    }
    // The returned pointer is made before the locals are destroyed, so the store passes to the
    // static while the scope still exists and then outlives it.
    return made;
  }();
  // Returns a copy of the pointer, so all callers share one registry and whatever is stored in it
  // stays for the later tests. The scenarios only read it; one that created or replaced a feature
  // would make the results depend on the order in which the tests run.
  return store;
}

// Every ORDER BY of a request orders its rows fully, so that the rows are compared in order.
const Scenario kScenarios[] = {
    // Lookups through several hops.
    {"operator of each ticket's trip",
     "lookup of a lookup of a lookup (ticket -> trip -> route -> operator), COALESCE for a "
     "trip, a route and an operator that do not exist",
     "WITH " TICKETS ", " TRIPS ", " ROUTES ", " OPS
     ", RT_OPNAME := RELATED(OP_NAME VIA RT_OP), TR_OPNAME := RELATED(RT_OPNAME VIA TR_RT), "
     "TK_OPNAME := RELATED(TR_OPNAME VIA TK_TR), TK_RT := RELATED(TR_RT VIA TK_TR), TK_OP := "
     "RELATED(RT_OP VIA TK_RT), TK_COUNTRY := RELATED(OP_COUNTRY VIA TK_OP) SELECT TK_ID, "
     "COALESCE(TK_OPNAME, 'unknown') AS op, TK_COUNTRY FOR " FOR_TICKETS " ORDER BY TK_ID",
     "SELECT k.id, COALESCE(o.name, 'unknown'), o.country FROM tickets k LEFT JOIN trips t ON "
     "t.id = k.trip LEFT JOIN routes r ON r.id = t.route LEFT JOIN operators o ON o.id = "
     "r.operator ORDER BY k.id"},
    {"leg of each trip that ran",
     "lookups of both ends of a route looked up by the trip, concatenated, WHERE on a "
     "NULL-able status",
     "WITH " TRIPS ", " ROUTES ", " STATIONS
     ", RT_FNAME := RELATED(ST_NAME VIA RT_FROM), RT_TNAME := RELATED(ST_NAME VIA RT_TO), "
     "LEG := RELATED(RT_FNAME VIA TR_RT) || ' -> ' || RELATED(RT_TNAME VIA TR_RT) SELECT TR_ID, "
     "LEG FOR " FOR_TRIPS " WHERE TR_STATUS IS DISTINCT FROM 'cancelled' ORDER BY TR_ID",
     "SELECT t.id, a.name || ' -> ' || b.name FROM trips t LEFT JOIN routes r ON r.id = t.route "
     "LEFT JOIN stations a ON a.id = r.from_st LEFT JOIN stations b ON b.id = r.to_st WHERE "
     "t.status IS DISTINCT FROM 'cancelled' ORDER BY t.id"},
    {"zones crossed by each ticket",
     "zone difference of both ends of the ticket's route (four-hop lookups), CASE banding "
     "with a station without zone",
     "WITH " TICKETS ", " TRIPS ", " ROUTES ", " STATIONS
     ", RT_ZONES := ABS(RELATED(ST_ZONE VIA RT_TO) - RELATED(ST_ZONE VIA RT_FROM)), TR_ZONES := "
     "RELATED(RT_ZONES VIA TR_RT), TK_ZONES := RELATED(TR_ZONES VIA TK_TR), BAND := CASE WHEN "
     "TK_ZONES IS NULL THEN 'unknown' WHEN TK_ZONES = 0 THEN 'local' ELSE 'cross' END SELECT "
     "TK_ID, TK_ZONES, BAND FOR " FOR_TICKETS " ORDER BY TK_ID",
     "SELECT k.id, ABS(b.zone - a.zone), CASE WHEN ABS(b.zone - a.zone) IS NULL THEN 'unknown' "
     "WHEN ABS(b.zone - a.zone) = 0 THEN 'local' ELSE 'cross' END FROM tickets k LEFT JOIN trips "
     "t ON t.id = k.trip LEFT JOIN routes r ON r.id = t.route LEFT JOIN stations a ON a.id = "
     "r.from_st LEFT JOIN stations b ON b.id = r.to_st ORDER BY k.id"},

    // Arrays of a grouping cut down by nested array functions.
    {"stations left of each trip's stops",
     "ARRAY_AGG by trip in stop order, ARRAY_REMOVE of an ARRAY_REMOVE, SLICE of a SLICE, "
     "CARDINALITY of the result, a trip whose stations are all removed",
     "WITH " STOPS ", ST := ARRAY_AGG(SP_ST ORDER BY SP_SEQ) GROUP BY SP_TR, KEPT := "
     "SLICE(SLICE(ARRAY_REMOVE(ARRAY_REMOVE(ST, 1), 7), 1, 2), 2), N := CARDINALITY(KEPT) "
     "SELECT SP_TR, ST, KEPT, N FOR " FOR_STOPS " ORDER BY SP_TR",
     "SELECT trip, st, k, len(k) FROM (SELECT trip, st, list_sort(list_filter(st, x -> x NOT "
     "IN (1, 7)))[1:2][2:] AS k FROM (SELECT trip, list(station ORDER BY seq) AS st FROM stops "
     "GROUP BY trip)) ORDER BY trip"},

    // Walks over the network.
    {"stations reachable from each station",
     "RECURSE over the route edges (with cycles), the stations reached sorted and distinct, "
     "the deepest level, a station without routes",
     "WITH " STATIONS ", " EDGES
     ", SEED := ROW(ST_ID AS id), R := SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id BIND TO "
     "E_FROM FOLLOW E_TO MAX_LEVEL 6), REACHED := ARRAY_SORT(ARRAY_DISTINCT(R[id])), DEPTH := "
     "ARRAY_MAX(R[level]) SELECT ST_ID, REACHED, DEPTH FOR " FOR_STATIONS ", NESTED " FOR_EDGES
     " ORDER BY ST_ID",
     SQL_WALK("stations", "6") "SELECT root, list_sort(list_distinct(list(id))), MAX(level) FROM w "
                               "GROUP BY root ORDER "
                               "BY root"},
    {"cheapest fare from each station to every station it reaches",
     "RECURSE summing the fares along each path (a route without fare), TRANSFORM taking the "
     "smallest per station reached, ordered",
     "WITH " STATIONS ", " EDGES
     ", SEED := ROW(ST_ID AS id, 0 AS cost), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, "
     "PREV[cost] + STEP[E_FARE] AS cost VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 6), BEST := "
     "R.TRANSFORM(SELECT id, MIN(cost) GROUP BY id AS fare ORDER BY id) SELECT ST_ID, BEST "
     "FOR " FOR_STATIONS ", NESTED " FOR_EDGES " ORDER BY ST_ID",
     SQL_WALK("stations",
              "6") "SELECT root, list({'id': id, 'fare': fare} ORDER BY id) FROM (SELECT root, id, "
                   "MIN(cost) AS fare FROM w GROUP BY root, id) GROUP BY root ORDER BY root"},
    {"cheapest fare and fewest legs to the airport from chosen stations",
     "BIND_VALUES of the origins, RECURSE summing fares, two TRANSFORMs of aggregates with a "
     "FILTER on the station reached, unwrapped to one value each, a station that does not reach it",
     "WITH " EDGES ", ST_ID := INPUT(BIGINT), SEED := ROW(ST_ID AS id, 0 AS cost), R := "
     "SEED.RECURSE(SELECT STEP[E_TO] AS id, PREV[cost] + STEP[E_FARE] AS cost VIA id BIND TO "
     "E_FROM FOLLOW E_TO MAX_LEVEL 6), FARE := R.TRANSFORM(SELECT MIN(cost) FILTER (WHERE id = "
     "4) AS f).UNWRAP_ONE(), LEGS := R.TRANSFORM(SELECT MIN(level) FILTER (WHERE id = 4) AS "
     "n).UNWRAP_ONE() "
     "SELECT ST_ID, FARE, LEGS FOR ST_ID := BIND_VALUES(ARRAY(1, 2, 5, 6)), NESTED " FOR_EDGES
     " ORDER BY ST_ID",
     SQL_WALK("(VALUES (1), (2), (5), (6)) v(id)",
              "6") "SELECT v.id, MIN(w.cost) FILTER (WHERE w.id = 4), MIN(w.level) FILTER (WHERE "
                   "w.id = 4) "
                   "FROM (VALUES (1), (2), (5), (6)) v(id) JOIN w ON w.root = v.id GROUP BY v.id "
                   "ORDER BY "
                   "v.id"},
    {"stations reached while under a quarter of an hour",
     "RECURSE with a WHILE on the minutes run so far, the stations reached sorted",
     "WITH " STATIONS ", " EDGES
     ", SEED := ROW(ST_ID AS id, 0 AS mins), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, "
     "PREV[mins] + STEP[E_MIN] AS mins WHILE PREV[mins] < 15 VIA id BIND TO E_FROM FOLLOW E_TO "
     "MAX_LEVEL 6), NEAR := ARRAY_SORT(ARRAY_DISTINCT(R[id])) SELECT ST_ID, NEAR FOR " FOR_STATIONS
     ", NESTED " FOR_EDGES " ORDER BY ST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, id, path, mins) AS (SELECT id, 0, false, id, "
     "[id], 0::BIGINT FROM stations UNION ALL SELECT w.root, w.level + 1, list_contains(w.path, "
     "r.to_st), r.to_st, list_append(w.path, r.to_st), w.mins + r.minutes FROM w JOIN routes r "
     "ON r.from_st = w.id WHERE NOT w.is_cycle AND w.level < 6 AND w.mins < 15) SELECT root, "
     "list_sort(list_distinct(list(id))) FROM w GROUP BY root ORDER BY root"},
    {"cheapest fare, fastest time and the time of the cheapest way to the airport",
     "RECURSE summing two edge columns along each path, TRANSFORM of MIN and MIN_BY with a "
     "FILTER on the station reached",
     "WITH " EDGES ", ST_ID := INPUT(BIGINT), SEED := ROW(ST_ID AS id, 0 AS cost, 0 AS mins), R := "
     "SEED.RECURSE(SELECT STEP[E_TO] AS id, PREV[cost] + STEP[E_FARE] AS cost, PREV[mins] + "
     "STEP[E_MIN] AS mins VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 6), BEST := "
     "R.TRANSFORM(SELECT MIN(cost) FILTER (WHERE id = 4) AS fare, MIN(mins) FILTER (WHERE id = "
     "4) AS fastest, MIN_BY(mins, cost) FILTER (WHERE id = 4) AS cheapest_takes) "
     "SELECT ST_ID, BEST FOR ST_ID := BIND_VALUES(ARRAY(1, 2, 3, 5)), NESTED " FOR_EDGES
     " ORDER BY ST_ID",
     SQL_WALK(
         "(VALUES (1), (2), (3), (5)) v(id)",
         "6") "SELECT root, [{'fare': MIN(cost) FILTER (WHERE id = 4), 'fastest': MIN(mins) FILTER "
              "(WHERE id = 4), 'cheapest_takes': arg_min(mins, cost) FILTER (WHERE id = 4)}] FROM "
              "w "
              "GROUP BY root ORDER BY root"},
    {"cities reached from each station",
     "RECURSE whose step reads a lookup of the station's city, a TRANSFORM counting the DISTINCT "
     "cities of the stations reached, the own included",
     "WITH " STATIONS ", " EDGES
     ", E_CITY := RELATED(ST_CITY VIA E_TO), SEED := ROW(ST_ID AS id, ST_CITY AS city), R := "
     "SEED.RECURSE(SELECT STEP[E_TO] AS id, STEP[E_CITY] AS city VIA id BIND TO E_FROM FOLLOW "
     "E_TO MAX_LEVEL 6), N := R.TRANSFORM(SELECT COUNT(DISTINCT city) AS n).UNWRAP_ONE() SELECT "
     "ST_ID, ST_CITY, N FOR " FOR_STATIONS ", NESTED " FOR_EDGES " ORDER BY ST_ID",
     SQL_WALK("stations", "6") "SELECT s.id, s.city, (SELECT COUNT(DISTINCT c.city) FROM w JOIN "
                               "stations c ON c.id = w.id "
                               "WHERE w.root = s.id) FROM stations s ORDER BY s.id"},

    {"cheapest fare between chosen pairs of stations",
     "CROSS of two BIND_VALUES (origin and destination), RECURSE from the origin, TRANSFORM "
     "with IMPORT of the bound destination into a FILTER, unwrapped to one value",
     "WITH " STATIONS ", " EDGES
     ", DEST := INPUT(BIGINT), SEED := ROW(ST_ID AS id, 0 AS cost), R := SEED.RECURSE(SELECT "
     "STEP[E_TO] AS id, PREV[cost] + STEP[E_FARE] AS cost VIA id BIND TO E_FROM FOLLOW E_TO "
     "MAX_LEVEL 6), F := TRANSFORM(R USING (SELECT MIN(cost) FILTER (WHERE id = DEST) AS f) "
     "WITH (IMPORT = ARRAY[FEATURE 'DEST'])).UNWRAP_ONE() SELECT ST_ID, DEST, F FOR CROSS ST_ID "
     ":= BIND_VALUES(ARRAY(1, 2, 6)), DEST := BIND_VALUES(ARRAY(3, 4, 7)), NESTED " FOR_EDGES
     " ORDER BY ST_ID, DEST",
     SQL_WALK("(VALUES (1), (2), (6)) v(id)",
              "6") "SELECT w.root, d.dest, MIN(w.cost) FILTER (WHERE w.id = d.dest) FROM w, "
                   "(VALUES (3), "
                   "(4), (7)) d(dest) GROUP BY w.root, d.dest ORDER BY w.root, d.dest"},
    {"fares with a zone surcharge while under a budget",
     "RECURSE whose step reads a lookup of the zone reached and the previous zone, a WHILE on "
     "the fare so far, TRANSFORM of the smallest fare per station reached",
     "WITH " STATIONS ", " EDGES
     ", E_ZONE := RELATED(ST_ZONE VIA E_TO), SEED := ROW(ST_ID AS id, ST_ZONE AS z, 0 AS cost), "
     "R := SEED.RECURSE(SELECT STEP[E_TO] AS id, STEP[E_ZONE] AS z, PREV[cost] + STEP[E_FARE] + "
     "2 * ABS(STEP[E_ZONE] - PREV[z]) AS cost WHILE PREV[cost] < 10 VIA id BIND TO E_FROM FOLLOW "
     "E_TO MAX_LEVEL 4), T := R.TRANSFORM(SELECT id, MIN(cost) GROUP BY id AS c ORDER BY id) "
     "SELECT ST_ID, T FOR " FOR_STATIONS ", NESTED " FOR_EDGES " ORDER BY ST_ID",
     "WITH RECURSIVE w(root, level, is_cycle, id, path, z, cost) AS (SELECT id, 0, false, id, "
     "[id], zone, 0::BIGINT FROM stations UNION ALL SELECT w.root, w.level + 1, "
     "list_contains(w.path, r.to_st), r.to_st, list_append(w.path, r.to_st), s.zone, w.cost + "
     "r.fare + 2 * ABS(s.zone - w.z) FROM w JOIN routes r ON r.from_st = w.id LEFT JOIN "
     "stations s ON s.id = r.to_st WHERE NOT w.is_cycle AND w.level < 4 AND w.cost < 10) "
     "SELECT root, list({'id': id, 'c': c} ORDER BY id) FROM (SELECT root, id, MIN(cost) AS c "
     "FROM w GROUP BY root, id) GROUP BY root ORDER BY root"},
    {"onward fare to the airport of each ticket",
     "lookup through three hops (ticket -> trip -> route -> destination) of a TRANSFORM of a "
     "RECURSE keyed by the station",
     "WITH " TICKETS ", " TRIPS ", " ROUTES ", " STATIONS ", " EDGES
     ", SEED := ROW(ST_ID AS id, 0 AS cost), R := SEED.RECURSE(SELECT STEP[E_TO] AS id, "
     "PREV[cost] + STEP[E_FARE] AS cost VIA id BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 6), FARE := "
     "R.TRANSFORM(SELECT MIN(cost) FILTER (WHERE id = 4) AS f).UNWRAP_ONE(), RT_ON := "
     "RELATED(FARE VIA RT_TO), TR_ON := RELATED(RT_ON VIA TR_RT), TK_ON := RELATED(TR_ON VIA "
     "TK_TR) SELECT TK_ID, TK_ON FOR " FOR_TICKETS ", NESTED " FOR_EDGES " ORDER BY TK_ID",
     SQL_WALK("stations", "6") ", f AS (SELECT root, MIN(cost) FILTER (WHERE id = 4) AS f FROM w "
                               "GROUP BY root) SELECT "
                               "k.id, f.f FROM tickets k LEFT JOIN trips t ON t.id = k.trip LEFT "
                               "JOIN routes r ON r.id = "
                               "t.route LEFT JOIN f ON f.root = r.to_st ORDER BY k.id"},
    {"stations reaching the airport and, by a variant, the harbour",
     "a constant target read by ARRAY_CONTAINS over the stations a RECURSE reaches, a VARIANT "
     "replacing the target",
     "WITH " STATIONS ", " EDGES
     ", TARGET := 4, SEED := ROW(ST_ID AS id), R := SEED.RECURSE(SELECT STEP[E_TO] AS id VIA id "
     "BIND TO E_FROM FOLLOW E_TO MAX_LEVEL 6), REACHES := ARRAY_CONTAINS(R[id], TARGET), "
     "TO_HARBOUR := VARIANT(REACHES REPLACING TARGET WITH 3) SELECT ST_ID, REACHES, TO_HARBOUR "
     "FOR " FOR_STATIONS ", NESTED " FOR_EDGES " ORDER BY ST_ID",
     SQL_WALK(
         "stations",
         "6") "SELECT root, bool_or(id = 4), bool_or(id = 3) FROM w GROUP BY root ORDER BY root"},

    // Windows.
    {"tickets ranked by fare within their route",
     "RANK over tickets partitioned by a two-hop lookup (ticket -> trip -> route), ordered by "
     "a NULL-able price with the key breaking ties",
     "WITH " TICKETS ", " TRIPS
     ", TK_RT := RELATED(TR_RT VIA TK_TR), RK := RANK() OVER (PARTITION BY TK_RT ORDER BY "
     "TK_PRICE DESC NULLS LAST, TK_ID) SELECT TK_ID, TK_RT, TK_PRICE, RK FOR " FOR_TICKETS
     " ORDER BY TK_ID",
     "SELECT k.id, t.route, k.price, RANK() OVER (PARTITION BY t.route ORDER BY k.price DESC "
     "NULLS LAST, k.id) FROM tickets k LEFT JOIN trips t ON t.id = k.trip ORDER BY k.id"},
    {"running passenger total of each route by departure",
     "running SUM window partitioned by a source column, ordered by a time stamp with ties "
     "broken by the key, a NULL passenger count",
     "WITH " TRIPS
     ", RUN := SUM(TR_PAX) OVER (PARTITION BY TR_RT ORDER BY TR_AT, TR_ID) SELECT TR_ID, TR_RT, "
     "RUN FOR " FOR_TRIPS " ORDER BY TR_ID",
     "SELECT id, route, SUM(passengers) OVER (PARTITION BY route ORDER BY departs, id) FROM "
     "trips ORDER BY id"},
    {"minutes since the previous departure on the route",
     "LAG over trips per route, DATE_DIFF in minutes, a first departure without previous",
     "WITH " TRIPS
     ", PREV_AT := LAG(TR_AT) OVER (PARTITION BY TR_RT ORDER BY TR_AT, TR_ID), GAP := "
     "DATE_DIFF(TR_AT, PREV_AT, 'minute') SELECT TR_ID, PREV_AT, GAP FOR " FOR_TRIPS
     " ORDER BY TR_ID",
     "SELECT id, LAG(departs) OVER (PARTITION BY route ORDER BY departs, id) AS p, "
     "date_diff('minute', LAG(departs) OVER (PARTITION BY route ORDER BY departs, id), departs) "
     "FROM trips ORDER BY id"},
    {"route revenue ranked within its operator",
     "SUM of ticket prices grouped by a lookup, read back per route, DENSE_RANK partitioned "
     "by a source column of the route, routes without tickets",
     "WITH " ROUTES ", " TICKETS ", " TRIPS
     ", TK_RT := RELATED(TR_RT VIA TK_TR), REV := SUM(TK_PRICE) GROUP BY TK_RT, R_REV := "
     "RELATED(REV VIA RT_ID), RK := DENSE_RANK() OVER (PARTITION BY RT_OP ORDER BY R_REV DESC "
     "NULLS LAST) SELECT RT_ID, RT_OP, R_REV, RK FOR " FOR_ROUTES ", NESTED " FOR_TICKETS
     " ORDER BY RT_ID",
     "SELECT r.id, r.operator, x.rev, DENSE_RANK() OVER (PARTITION BY r.operator ORDER BY x.rev "
     "DESC NULLS LAST) FROM routes r LEFT JOIN (SELECT t.route, SUM(k.price) AS rev FROM "
     "tickets k LEFT JOIN trips t ON t.id = k.trip GROUP BY t.route) x ON x.route = r.id ORDER "
     "BY r.id"},
    {"share of each trip in its route's passengers",
     "SUM grouped by a source column read back through it, a formula dividing by it, a "
     "window over the same partition beside it",
     "WITH " TRIPS
     ", TOT := SUM(TR_PAX) GROUP BY TR_RT, R_TOT := RELATED(TOT VIA TR_RT), PCT := TR_PAX * 100 "
     "/ R_TOT, N := COUNT(*) OVER (PARTITION BY TR_RT) SELECT TR_ID, R_TOT, PCT, N FOR " FOR_TRIPS
     " ORDER BY TR_ID",
     "SELECT id, SUM(passengers) OVER (PARTITION BY route), passengers * 100 / SUM(passengers) "
     "OVER (PARTITION BY route), COUNT(*) OVER (PARTITION BY route) FROM trips ORDER BY id"},

    // The stops of a trip as an array.
    {"stops of each trip summarised",
     "ARRAY_AGG of stop rows per trip, TRANSFORM counting, summing a NULL-able dwell and "
     "taking the last sequence number, looked up per trip, trips without stops",
     "WITH " TRIPS ", " STOPS
     ", LS := ARRAY_AGG(ROW(SP_SEQ AS seq, SP_ST AS st, SP_DWELL AS dw)) GROUP BY SP_TR, T := "
     "TRANSFORM(LS USING (SELECT COUNT(*) AS stops, SUM(dw) AS dwell, MAX(seq) AS lastseq)), TT := "
     "RELATED(T VIA TR_ID) SELECT TR_ID, TT FOR " FOR_TRIPS ", NESTED " FOR_STOPS " ORDER BY TR_ID",
     "SELECT t.id, CASE WHEN x.n IS NOT NULL THEN [{'stops': x.n, 'dwell': x.d, 'lastseq': x.l}] "
     "END FROM trips t LEFT JOIN (SELECT trip, COUNT(*) AS n, SUM(dwell) AS d, MAX(seq) AS l "
     "FROM stops GROUP BY trip) x ON x.trip = t.id ORDER BY t.id"},
    {"station names along each trip in stop order",
     "lookup of the station name inside ARRAY_AGG, TRANSFORM ordering the stops by their "
     "sequence, looked up per trip",
     "WITH " TRIPS ", " STOPS ", " STATIONS
     ", SP_NAME := RELATED(ST_NAME VIA SP_ST), LS := ARRAY_AGG(ROW(SP_SEQ AS seq, SP_NAME AS "
     "nm)) GROUP BY SP_TR, T := LS.TRANSFORM(SELECT nm ORDER BY seq), TT := RELATED(T VIA "
     "TR_ID) SELECT TR_ID, TT FOR " FOR_TRIPS ", NESTED " FOR_STOPS " ORDER BY TR_ID",
     "SELECT t.id, (SELECT list({'nm': s.name} ORDER BY p.seq) FROM stops p LEFT JOIN stations "
     "s ON s.id = p.station WHERE p.trip = t.id) FROM trips t ORDER BY t.id"},
    {"long dwells of each trip by an imported threshold",
     "TRANSFORM with KEY and IMPORT of a constant, COUNT_IF and a filtered SUM inside, one "
     "row per trip with stops",
     "WITH " STOPS
     ", TH := 25, LS := ARRAY_AGG(ROW(SP_DWELL AS dw)) GROUP BY SP_TR, T := TRANSFORM(LS USING "
     "(SELECT COUNT_IF(dw >= TH) AS long, SUM(dw) FILTER (WHERE dw < TH) AS short) WITH (KEY = "
     "SP_TR, IMPORT = ARRAY[FEATURE 'TH'])) SELECT SP_TR, T FOR NESTED " FOR_STOPS
     " ORDER BY SP_TR",
     "SELECT trip, [{'long': COUNT(*) FILTER (WHERE dwell >= 25), 'short': SUM(dwell) FILTER "
     "(WHERE dwell < 25)}] FROM stops GROUP BY trip ORDER BY trip"},
    {"first and last station of each trip",
     "two TRANSFORMs of the same array of stops unwrapped to one value each (smallest and "
     "largest sequence), lookups of the station names",
     "WITH " TRIPS ", " STOPS ", " STATIONS
     ", LS := ARRAY_AGG(ROW(SP_SEQ AS seq, SP_ST AS st)) GROUP BY SP_TR, T := RELATED(LS VIA "
     "TR_ID), FIRST_ST := T.TRANSFORM(SELECT st ORDER BY seq LIMIT 1).UNWRAP_ONE(), LAST_ST := "
     "T.TRANSFORM(SELECT st ORDER BY seq DESC LIMIT 1).UNWRAP_ONE(), F := RELATED(ST_NAME VIA "
     "FIRST_ST), L := RELATED(ST_NAME VIA LAST_ST) SELECT TR_ID, F, L FOR " FOR_TRIPS
     ", NESTED " FOR_STOPS " ORDER BY TR_ID",
     "SELECT t.id, (SELECT s.name FROM stops p JOIN stations s ON s.id = p.station WHERE p.trip "
     "= t.id ORDER BY p.seq LIMIT 1), (SELECT s.name FROM stops p JOIN stations s ON s.id = "
     "p.station WHERE p.trip = t.id ORDER BY p.seq DESC LIMIT 1) FROM trips t ORDER BY t.id"},

    // Stations extended by what happens there.
    {"departures and passengers of each station",
     "EXTEND ... VIA of a station row by a count and a sum grouped by a two-hop lookup (trip "
     "-> route -> origin), stations without departures",
     "WITH " STATIONS ", " TRIPS ", " ROUTES
     ", TR_FROM := RELATED(RT_FROM VIA TR_RT), DEP := COUNT(*) GROUP BY TR_FROM, PAX := "
     "SUM(TR_PAX) GROUP BY TR_FROM, ST_ROW := ROW(ST_ID AS sid, ST_NAME AS name), W := "
     "EXTEND(ST_ROW WITH DEP AS departures, PAX AS pax VIA sid BIND TO TR_FROM) SELECT ST_ID, W "
     "FOR " FOR_STATIONS ", NESTED " FOR_TRIPS " ORDER BY ST_ID",
     "SELECT s.id, {'sid': s.id, 'name': s.name, 'departures': x.n, 'pax': x.p} FROM stations s "
     "LEFT JOIN (SELECT r.from_st, COUNT(*) AS n, SUM(t.passengers) AS p FROM trips t LEFT JOIN "
     "routes r ON r.id = t.route GROUP BY r.from_st) x ON x.from_st = s.id ORDER BY s.id"},
    {"calls at each station",
     "EXTEND ... ON a station row by a count, a DISTINCT count and a sum of NULL-able dwell "
     "times over the stops made there",
     "WITH " STATIONS ", " STOPS
     ", ST_ROW := ROW(ST_ID AS sid), W := EXTEND(ST_ROW WITH COUNT(*) AS calls, COUNT(DISTINCT "
     "SP_TR) AS trips, SUM(SP_DWELL) AS dwell ON SP_ST = BASE[sid]) SELECT ST_ID, W "
     "FOR " FOR_STATIONS ", NESTED " FOR_STOPS " ORDER BY ST_ID",
     "SELECT s.id, {'sid': s.id, 'calls': (SELECT COUNT(*) FROM stops p WHERE p.station = s.id), "
     "'trips': (SELECT COUNT(DISTINCT trip) FROM stops p WHERE p.station = s.id), 'dwell': "
     "(SELECT SUM(dwell) FROM stops p WHERE p.station = s.id)} FROM stations s ORDER BY s.id"},
    {"routes out of each station with their trip counts",
     "ARRAY_AGG of route rows per origin looked up per station, EXTEND ... VIA of the array by "
     "a count of trips grouped by the route, then by a source column of the route, a route "
     "without trips and a station without routes",
     "WITH " STATIONS ", " ROUTES ", " TRIPS
     ", RTS := ARRAY_AGG(ROW(RT_ID AS rid) ORDER BY RT_ID) GROUP BY RT_FROM, S_RTS := "
     "RELATED(RTS VIA ST_ID), NT := COUNT(*) GROUP BY TR_RT, W := EXTEND(S_RTS WITH NT AS trips "
     "VIA rid BIND TO TR_RT), W2 := EXTEND(W WITH RT_FARE AS fare VIA rid BIND TO RT_ID) SELECT "
     "ST_ID, W2 FOR " FOR_STATIONS ", NESTED " FOR_ROUTES ", NESTED " FOR_TRIPS " ORDER BY ST_ID",
     "SELECT s.id, COALESCE((SELECT list({'rid': r.id, 'trips': n.n, 'fare': r.fare} ORDER BY "
     "r.id) FROM routes r LEFT JOIN (SELECT route, COUNT(*) AS n FROM trips GROUP BY route) n "
     "ON n.route = r.id WHERE r.from_st = s.id), []) FROM stations s ORDER BY s.id"},

    {"passengers through each station after its first stop, ranked",
     "EXTEND ... ON a station row with a condition beside the key, a SUM of a looked-up count "
     "and a MAX, DENSE_RANK over a field of the EXTEND",
     "WITH " STATIONS ", " STOPS ", " TRIPS
     ", SP_PAX := RELATED(TR_PAX VIA SP_TR), ST_ROW := ROW(ST_ID AS sid), W := EXTEND(ST_ROW "
     "WITH SUM(SP_PAX) AS pax, MAX(SP_DWELL) AS longest ON SP_ST = BASE[sid] AND SP_SEQ > 1), "
     "RK := DENSE_RANK() OVER (ORDER BY W[pax] DESC NULLS LAST) SELECT ST_ID, W, RK "
     "FOR " FOR_STATIONS ", NESTED " FOR_STOPS " ORDER BY ST_ID",
     "SELECT s.id, {'sid': s.id, 'pax': x.pax, 'longest': x.longest}, DENSE_RANK() OVER (ORDER "
     "BY x.pax DESC NULLS LAST) FROM stations s LEFT JOIN (SELECT p.station, SUM(t.passengers) "
     "AS pax, MAX(p.dwell) AS longest FROM stops p LEFT JOIN trips t ON t.id = p.trip WHERE "
     "p.seq > 1 GROUP BY p.station) x ON x.station = s.id ORDER BY s.id"},

    // Macros and variants.
    {"ticket price doubled in the morning peak by a macro",
     "MACRO of a price and an hour called with a source column and DATE_PART of a looked-up "
     "departure, a NULL price",
     "WITH " TICKETS ", " TRIPS
     ", P := INPUT(BIGINT), H := INPUT(BIGINT), PEAK := MACRO(CASE WHEN H >= 7 AND H < 9 THEN P "
     "* 2 ELSE P END USING P, H), TK_AT := RELATED(TR_AT VIA TK_TR), PF := PEAK(TK_PRICE, "
     "DATE_PART(TK_AT, 'hour')) SELECT TK_ID, PF FOR " FOR_TICKETS " ORDER BY TK_ID",
     "SELECT k.id, CASE WHEN hour(t.departs) >= 7 AND hour(t.departs) < 9 THEN k.price * 2 ELSE "
     "k.price END FROM tickets k LEFT JOIN trips t ON t.id = k.trip ORDER BY k.id"},
    {"passengers of each route before and after eight by a macro",
     "MACRO of two time stamp inputs over a filtered SUM grouped by the route, called twice, "
     "each looked up per route, a formula of both",
     "WITH " ROUTES ", " TRIPS
     ", LO := TIMESTAMP '2000-01-01 00:00:00', HI := TIMESTAMP '2100-01-01 00:00:00', N_IN := "
     "SUM(TR_PAX) FILTER (WHERE TR_AT >= LO AND TR_AT < HI) GROUP BY TR_RT, IN_WIN := "
     "MACRO(N_IN USING LO, HI), EARLY := IN_WIN(TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP "
     "'2024-03-01 08:00:00'), LATER := IN_WIN(TIMESTAMP '2024-03-01 08:00:00', TIMESTAMP "
     "'2024-03-03 00:00:00'), R_EARLY := RELATED(EARLY VIA RT_ID), R_LATER := RELATED(LATER VIA "
     "RT_ID), DIFF := COALESCE(R_LATER, 0) - COALESCE(R_EARLY, 0) SELECT RT_ID, R_EARLY, "
     "R_LATER, DIFF FOR " FOR_ROUTES ", NESTED " FOR_TRIPS " ORDER BY RT_ID",
     "SELECT r.id, x.e, x.l, COALESCE(x.l, 0) - COALESCE(x.e, 0) FROM routes r LEFT JOIN (SELECT "
     "route, SUM(passengers) FILTER (WHERE departs < TIMESTAMP '2024-03-01 08:00:00') AS e, "
     "SUM(passengers) FILTER (WHERE departs >= TIMESTAMP '2024-03-01 08:00:00') AS l FROM trips "
     "GROUP BY route) x ON x.route = r.id ORDER BY r.id"},
    {"route revenue at a flat fare beside the real one",
     "VARIANT of a lookup of an aggregation replacing a source column by a constant, a CASE "
     "comparing them",
     "WITH " ROUTES ", " TICKETS ", " TRIPS
     ", TK_RT := RELATED(TR_RT VIA TK_TR), REV := SUM(TK_PRICE) GROUP BY TK_RT, R_REV := "
     "RELATED(REV VIA RT_ID), FLAT := VARIANT(R_REV REPLACING TK_PRICE WITH 5), CMP := CASE WHEN "
     "FLAT IS NULL THEN 'no tickets' WHEN FLAT > R_REV THEN 'flat dearer' ELSE 'flat cheaper' END "
     "SELECT RT_ID, R_REV, FLAT, CMP FOR " FOR_ROUTES ", NESTED " FOR_TICKETS " ORDER BY RT_ID",
     "SELECT r.id, x.rev, x.flat, CASE WHEN x.flat IS NULL THEN 'no tickets' WHEN x.flat > "
     "x.rev THEN 'flat dearer' ELSE 'flat cheaper' END FROM routes r LEFT JOIN (SELECT t.route, "
     "SUM(k.price) AS rev, SUM(5) AS flat FROM tickets k LEFT JOIN trips t ON t.id = k.trip "
     "GROUP BY t.route) x ON x.route = r.id ORDER BY r.id"},
    {"trips of each route in a status and in another by a variant",
     "COUNT with a FILTER on a constant status grouped by the route, a VARIANT replacing the "
     "constant, a VARIANT of that VARIANT replacing the bound route",
     "WITH " ROUTES ", " TRIPS
     ", WANT := 'done', N := COUNT(*) FILTER (WHERE TR_STATUS = WANT) GROUP BY TR_RT, R_N := "
     "RELATED(N VIA RT_ID), LATE := VARIANT(R_N REPLACING WANT WITH 'late'), LATE13 := "
     "VARIANT(LATE REPLACING RT_ID WITH 13) SELECT RT_ID, R_N, LATE, LATE13 FOR " FOR_ROUTES
     ", NESTED " FOR_TRIPS " ORDER BY RT_ID",
     "SELECT r.id, x.d, x.l, (SELECT COUNT(*) FILTER (WHERE status = 'late') FROM trips WHERE "
     "route = 13) FROM routes r LEFT JOIN (SELECT route, COUNT(*) FILTER (WHERE status = "
     "'done') AS d, COUNT(*) FILTER (WHERE status = 'late') AS l FROM trips GROUP BY route) x "
     "ON x.route = r.id ORDER BY r.id"},
    {"trips of each route counted while the network is busy, beside a fixed floor",
     "COUNTs grouped by the route with FILTERs over a total that reads the route, a COALESCE "
     "over one, a constant selected and tested by the WHERE",
     "WITH " TRIPS
     ", LOAD := SUM(TR_PAX) FILTER (WHERE TR_RT < 99), BUSY := COUNT(*) FILTER (WHERE LOAD > "
     "500) GROUP BY TR_RT, PACKED := COUNT(*) FILTER (WHERE LOAD > 1000) GROUP BY TR_RT, SHOWN "
     ":= COALESCE(BUSY, 0), FLOOR_PAX := 50 SELECT TR_ID, SHOWN, PACKED, FLOOR_PAX FOR " FOR_TRIPS
     " WHERE FLOOR_PAX > 2 ORDER BY TR_ID",
     "SELECT t.id, (SELECT COUNT(*) FROM trips u WHERE u.route IS NOT DISTINCT FROM t.route AND "
     "l.v > 500), (SELECT COUNT(*) FROM trips u WHERE u.route IS NOT DISTINCT FROM t.route AND "
     "l.v > 1000), 50 FROM trips t, (SELECT SUM(passengers) FILTER (WHERE route < 99) AS v FROM "
     "trips) l ORDER BY t.id"},
    {"heavy trips of each route looked up on the routes",
     "COUNT(*) and COUNT of the key grouped by the route with FILTERs over the route's total, "
     "looked up on the routes bound under NESTED trips, routes without trips and a total that "
     "is NULL",
     "WITH " ROUTES ", " TRIPS
     ", LOAD := SUM(TR_PAX) GROUP BY TR_RT, HEAVY := COUNT(*) FILTER (WHERE LOAD > 200) GROUP "
     "BY TR_RT, KEYED := COUNT(TR_RT) FILTER (WHERE LOAD >= 40) GROUP BY TR_RT, R_HEAVY := "
     "RELATED(HEAVY VIA RT_ID), R_KEYED := RELATED(KEYED VIA RT_ID) SELECT RT_ID, R_HEAVY, "
     "R_KEYED FOR " FOR_ROUTES ", NESTED " FOR_TRIPS " ORDER BY RT_ID",
     "SELECT r.id, x.h, x.k FROM routes r LEFT JOIN (SELECT t.route, COUNT(*) FILTER (WHERE "
     "l.v > 200) AS h, COUNT(t.route) FILTER (WHERE l.v >= 40) AS k FROM trips t JOIN (SELECT "
     "route, SUM(passengers) AS v FROM trips GROUP BY route) l ON l.route = t.route GROUP BY "
     "t.route) x ON x.route = r.id ORDER BY r.id"},
    {"busiest reachable station of each station",
     "RECURSE whose step reads a lookup of a count of departures grouped by a two-hop lookup, "
     "a TRANSFORM taking the largest, a station reaching none with departures",
     "WITH " STATIONS ", " EDGES ", " TRIPS ", " ROUTES
     ", TR_FROM := RELATED(RT_FROM VIA TR_RT), DEP := COUNT(*) GROUP BY TR_FROM, E_DEP := "
     "COALESCE(RELATED(DEP VIA E_TO), 0), SEED := ROW(ST_ID AS id, 0 AS dep), R := "
     "SEED.RECURSE(SELECT STEP[E_TO] AS id, STEP[E_DEP] AS dep VIA id BIND TO E_FROM FOLLOW "
     "E_TO MAX_LEVEL 6), TOP := R.TRANSFORM(SELECT MAX(dep) FILTER (WHERE level > 0) AS "
     "m).UNWRAP_ONE() "
     "SELECT ST_ID, TOP FOR " FOR_STATIONS ", NESTED " FOR_EDGES ", NESTED " FOR_TRIPS
     " ORDER BY ST_ID",
     SQL_WALK(
         "stations",
         "6") ", dep AS (SELECT r.from_st, COUNT(*) AS n FROM trips t LEFT JOIN routes r ON r.id = "
              "t.route GROUP BY r.from_st) SELECT s.id, (SELECT MAX(COALESCE(dep.n, 0)) FROM w "
              "LEFT JOIN "
              "dep ON dep.from_st = w.id WHERE w.root = s.id AND w.level > 0) FROM stations s "
              "ORDER BY "
              "s.id"},

    // The stored library under USE.
    {"stored legs and operators of trips under two aliases",
     "USE of two namespaces with aliases, stored lookups of stored lookups (trip -> route -> "
     "station and operator)",
     "USE lu.transit.trip AS _t, lu.transit.route AS _r; SELECT _t.tid, _t.leg, _t.op_name FOR "
     "" LU_FOR_TRIPS " ORDER BY _t.tid",
     "SELECT t.id, a.name || ' -> ' || b.name, o.name FROM trips t LEFT JOIN routes r ON r.id = "
     "t.route LEFT JOIN stations a ON a.id = r.from_st LEFT JOIN stations b ON b.id = r.to_st "
     "LEFT JOIN operators o ON o.id = r.operator ORDER BY t.id",
     true},
    {"stored route fares priced by a stored macro",
     "USE of a namespace without alias and one of functions with an alias, a stored MACRO "
     "called on stored features, a stored lookup of a stored aggregation",
     "USE lu.transit.route, lu.transit.fn AS _f; SELECT rid, fare, zones, _f.zone_fare(fare, "
     "zones) AS priced, route_pax FOR rid := BIND_COLUMNS(id FROM TABLE(routes)), NESTED "
     "lu.transit.trip.tid := BIND_COLUMNS(id FROM TABLE(trips)) ORDER BY rid",
     "SELECT r.id, r.fare, ABS(b.zone - a.zone), r.fare + 2 * COALESCE(ABS(b.zone - a.zone), 0), "
     "x.p FROM routes r LEFT JOIN stations a ON a.id = r.from_st LEFT JOIN stations b ON b.id = "
     "r.to_st LEFT JOIN (SELECT route, SUM(passengers) AS p FROM trips GROUP BY route) x ON "
     "x.route = r.id ORDER BY r.id",
     true},
    {"routes out of each stored station counted by the request",
     "USE of two namespaces with aliases, a count of the request grouped by a stored column "
     "read back per stored station, a WHERE on a stored column",
     "USE lu.transit.route AS _r, lu.transit.station AS _s; WITH n := COUNT(*) GROUP BY "
     "_r.origin, out := COALESCE(RELATED(n VIA _s.sid), 0) SELECT _s.sid, _s.name, out FOR "
     "" LU_FOR_STATIONS ", NESTED " LU_FOR_ROUTES " WHERE _s.city IS NOT NULL ORDER BY _s.sid",
     "SELECT s.id, s.name, (SELECT COUNT(*) FROM routes r WHERE r.from_st = s.id) FROM stations "
     "s WHERE s.city IS NOT NULL ORDER BY s.id",
     true},
    {"cheapest stored fare from each stored station",
     "USE of two namespaces with aliases, RECURSE over stored route features looked up by a "
     "bound route id (the step reading a stored one by its field label and one through a "
     "feature of the request), TRANSFORM of the cheapest fare to the airport",
     "USE lu.transit.route AS _r, lu.transit.station AS _s; WITH seed := ROW(_s.sid AS id, 0 "
     "AS cost), leg_fare := _r.fare, walk := seed.RECURSE(SELECT STEP[lu_transit_route_dest] "
     "AS id, PREV[cost] + STEP[leg_fare] AS "
     "cost VIA id BIND TO _r.origin FOLLOW _r.dest MAX_LEVEL 6), best := "
     "walk.TRANSFORM(SELECT MIN(cost) FILTER (WHERE id = 4) AS f).UNWRAP_ONE() SELECT _s.sid, "
     "best FOR "
     "" LU_FOR_STATIONS ", NESTED " LU_FOR_ROUTES " ORDER BY _s.sid",
     SQL_WALK(
         "stations",
         "6") "SELECT root, MIN(cost) FILTER (WHERE id = 4) FROM w GROUP BY root ORDER BY root",
     true},
    {"stored route passengers at a flat load by a variant",
     "USE of a namespace, a VARIANT of a stored lookup of a stored aggregation replacing a "
     "stored column of another namespace, DENSE_RANK over it",
     "USE lu.transit.route; WITH flat := VARIANT(route_pax REPLACING lu.transit.trip.pax WITH "
     "100), rk := DENSE_RANK() OVER (ORDER BY route_pax DESC NULLS LAST) SELECT rid, route_pax, "
     "flat, rk FOR rid := BIND_COLUMNS(id FROM TABLE(routes)), NESTED lu.transit.trip.tid := "
     "BIND_COLUMNS(id FROM TABLE(trips)) ORDER BY rid",
     "SELECT r.id, x.p, x.f, DENSE_RANK() OVER (ORDER BY x.p DESC NULLS LAST) FROM routes r LEFT "
     "JOIN (SELECT route, SUM(passengers) AS p, SUM(100) AS f FROM trips GROUP BY route) x ON "
     "x.route = r.id ORDER BY r.id",
     true},
};

// Binds the scenario table to one database for the whole suite. All scenarios read the same
// tables, and both the requests and the hand-written queries are plain reads; a scenario that
// changed a row would change what the ones after it see. The base class supplies the scenario as
// the test parameter and the database as duck_.
class TransitScenarios : public OverTables<Scenario> {
 protected:
  // The framework calls this once, before the first scenario and before any test object exists, so
  // it cannot depend on a scenario. The tables have to be in place here because the test body
  // dereferences duck_ without checking it.
  static void SetUpTestSuite() { open(kTables); }
};

// Runs once per row of kScenarios. Expected rows are computed from the same tables at run time, so
// a data change moves both sides together and no list of rows needs updating. Constants in the
// requests still have to fit the data: passengers on routes below 99 add up to 735, which passes
// the filter above 500 and fails the one above 1000. With a total under 500 both filters would
// give zero and the scenario would no longer tell them apart.
TEST_P(TransitScenarios, GiveTheRowsOfTheHandWrittenQuery) {
  // library is passed as a function, without a call, so the registry is created when a scenario
  // first needs it. Rows are compared in sequence, which relies on the request and the
  // hand-written query both sorting by the same key.
  expect_scenario_rows(*duck_, GetParam(), library);
}

// Each scenario compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`).
TEST(TransitScenariosInEveryDialect, CompileOrAreRefusedWithACode) {
  // A plain test and not one of TransitScenarios, so that suite's set-up does not belong to it and
  // duck_ is out of reach; the table definitions are therefore passed in along with the scenarios.
  // It covers the whole array in one test, so a new row is picked up without a change here. A
  // refusal is an accepted result as long as it carries a code; for these languages no rows are
  // compared against the hand-written queries.
  expect_scenarios_in_every_dialect(kScenarios, library, kTables);
}

// TEST_P alone defines the body; this line creates the tests, one per array element, so adding a
// row to kScenarios is enough to add a test. ValuesIn copies the rows, which is cheap and valid
// because they hold pointers to literals. The first argument becomes the prefix in front of the
// suite's name, which matters when selecting tests by a filter.
INSTANTIATE_TEST_SUITE_P(Transit, TransitScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // The framework accepts only ASCII letters, digits and underscores in
                           // this suffix, while the scenario names are sentences with spaces and
                           // punctuation. Without a name function the tests would be numbered by
                           // position, and inserting a scenario in the middle would rename all
                           // those after it.
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace lumora::e2e
