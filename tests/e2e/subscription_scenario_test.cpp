// Scenarios of a subscription business held as tables of the embedded DuckDB: accounts in a
// tree of parent accounts, their users, subscriptions with plan changes, invoices and their
// lines, payments, sessions with their page events, and feature flags per account. Each
// request combines several constructs; it is compiled on both emitters at the levels none,
// flat and flat_collapsed_opt, its SQL runs against the tables, and its rows are compared
// with those of a hand-written SQL query over the same tables. Each request is compiled for
// Trino, BigQuery and DataFusion too, whose texts go to the parser check.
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

// The data set. Account 8's parent does not exist, account 9 has nothing; accounts 3 and 9
// have no invoice, 3, 5 and 9 no subscription. User 7 has no account, user 8 one that does
// not exist, users 4, 6, 8 and 10 have no session, user 9 shares user 2's e-mail, user 10
// has no signup time. Invoice 109 has no line, line 15 names an invoice that does not exist,
// line 8 has no quantity and line 14 no price; payment 9 names an invoice that does not
// exist, payments 5 and 6 share a time stamp. Sessions 4 and 5 start at the same moment,
// session 3 has no end, session 10 names a user that does not exist; events 2 and 3 share
// a time stamp, event 7 has no page, event 13 names a session that does not exist. The
// flags repeat account 1's sso, account 4's has no value, and one names an unknown account.
constexpr const char* kTables = R"sql(
CREATE TABLE accounts (id BIGINT, parent BIGINT, name VARCHAR, tier VARCHAR, opened DATE);
INSERT INTO accounts VALUES (1, NULL, 'acme', 'enterprise', DATE '2023-01-10'),
  (2, 1, 'acme-eu', 'pro', DATE '2023-03-01'), (3, 1, 'acme-us', 'pro', DATE '2023-03-01'),
  (4, 2, 'acme-de', 'basic', DATE '2023-06-15'), (5, 4, 'acme-berlin', NULL, DATE '2023-09-01'),
  (6, NULL, 'zen', 'pro', DATE '2023-02-20'), (7, 6, 'zen-labs', 'basic', DATE '2023-11-05'),
  (8, 99, 'orphan', 'basic', DATE '2024-01-01'), (9, NULL, 'idle', NULL, NULL);
CREATE TABLE users (id BIGINT, account BIGINT, email VARCHAR, signup TIMESTAMP, country VARCHAR);
INSERT INTO users VALUES (1, 1, 'ann@acme.io', TIMESTAMP '2023-01-10 09:00:00', 'US'),
  (2, 2, 'bob@acme.io', TIMESTAMP '2023-03-02 10:30:00', 'DE'),
  (3, 4, 'cid@acme.io', TIMESTAMP '2023-06-20 08:00:00', 'DE'),
  (4, 5, 'dee@acme.io', TIMESTAMP '2023-09-03 12:00:00', NULL),
  (5, 6, 'eve@zen.io', TIMESTAMP '2023-02-21 15:45:00', 'FR'),
  (6, 7, 'fay@zen.io', TIMESTAMP '2023-11-06 11:11:00', 'FR'),
  (7, NULL, 'gus@free.io', TIMESTAMP '2024-01-15 07:00:00', 'US'),
  (8, 42, 'hal@gone.io', TIMESTAMP '2024-02-01 00:00:00', 'UK'),
  (9, 2, 'bob@acme.io', TIMESTAMP '2024-02-10 10:30:00', 'DE'),
  (10, 8, 'ivy@orphan.io', NULL, 'US');
CREATE TABLE subscriptions (id BIGINT, account BIGINT, plan VARCHAR, seats BIGINT, started DATE,
  ended DATE, mrr BIGINT);
INSERT INTO subscriptions VALUES (1, 1, 'basic', 5, DATE '2023-01-10', DATE '2023-04-01', 50),
  (2, 1, 'pro', 10, DATE '2023-04-01', DATE '2023-10-01', 200),
  (3, 1, 'enterprise', 25, DATE '2023-10-01', NULL, 900),
  (4, 2, 'pro', 4, DATE '2023-03-01', NULL, 80),
  (5, 4, 'basic', 2, DATE '2023-06-15', DATE '2024-01-15', 20),
  (6, 6, 'pro', 8, DATE '2023-02-20', DATE '2023-08-20', 160),
  (7, 6, 'basic', 8, DATE '2023-08-20', NULL, 80),
  (8, 7, 'basic', 1, DATE '2023-11-05', NULL, NULL),
  (9, 7, 'pro', 3, DATE '2023-11-05', DATE '2024-02-01', 60),
  (10, 8, 'basic', 1, DATE '2024-01-01', NULL, 10);
CREATE TABLE invoices (id BIGINT, account BIGINT, issued DATE, due DATE, status VARCHAR);
INSERT INTO invoices VALUES (100, 1, DATE '2024-01-01', DATE '2024-01-31', 'paid'),
  (101, 1, DATE '2024-02-01', DATE '2024-03-02', 'open'),
  (102, 2, DATE '2024-01-01', DATE '2024-01-15', 'paid'),
  (103, 2, DATE '2024-02-01', DATE '2024-02-15', 'void'),
  (104, 4, DATE '2024-01-05', DATE '2024-02-04', 'paid'),
  (105, 6, DATE '2024-01-01', DATE '2024-01-31', 'open'),
  (106, 6, DATE '2024-02-01', DATE '2024-03-02', NULL),
  (107, 7, DATE '2024-02-01', DATE '2024-02-29', 'open'),
  (108, 8, DATE '2024-01-20', NULL, 'paid'),
  (109, 5, DATE '2024-02-10', DATE '2024-03-10', 'open');
CREATE TABLE invoice_lines (id BIGINT, invoice BIGINT, sku VARCHAR, qty BIGINT, unit_price BIGINT);
INSERT INTO invoice_lines VALUES (1, 100, 'seat', 25, 36), (2, 100, 'support', 1, 100),
  (3, 101, 'seat', 25, 36), (4, 101, 'seat', 2, 36), (5, 102, 'seat', 4, 20),
  (6, 103, 'seat', 4, 20), (7, 104, 'seat', 2, 10), (8, 104, 'addon', NULL, 15),
  (9, 105, 'seat', 8, 10), (10, 105, 'support', 1, 50), (11, 105, 'support', 1, 50),
  (12, 106, 'seat', 8, 10), (13, 107, 'seat', 3, 20), (14, 108, 'seat', 1, NULL),
  (15, 199, 'seat', 1, 5);
CREATE TABLE payments (id BIGINT, invoice BIGINT, paid_at TIMESTAMP, amount BIGINT, method VARCHAR);
INSERT INTO payments VALUES (1, 100, TIMESTAMP '2024-01-20 10:00:00', 500, 'card'),
  (2, 100, TIMESTAMP '2024-01-25 10:00:00', 500, 'wire'),
  (3, 102, TIMESTAMP '2024-01-10 09:00:00', 80, 'card'),
  (4, 104, TIMESTAMP '2024-01-30 12:00:00', 20, 'card'),
  (5, 101, TIMESTAMP '2024-02-20 08:00:00', 300, NULL),
  (6, 101, TIMESTAMP '2024-02-20 08:00:00', 200, 'card'),
  (7, 105, TIMESTAMP '2024-02-05 16:00:00', 100, 'wire'),
  (8, 108, TIMESTAMP '2024-01-21 00:00:00', 10, 'card'),
  (9, 198, TIMESTAMP '2024-01-01 00:00:00', 7, 'card');
CREATE TABLE sessions (id BIGINT, user_id BIGINT, started TIMESTAMP, ended TIMESTAMP,
  device VARCHAR);
INSERT INTO sessions VALUES
  (1, 1, TIMESTAMP '2024-01-02 09:00:00', TIMESTAMP '2024-01-02 09:30:00', 'web'),
  (2, 1, TIMESTAMP '2024-01-02 14:00:00', TIMESTAMP '2024-01-02 14:05:00', 'ios'),
  (3, 1, TIMESTAMP '2024-01-05 08:00:00', NULL, 'web'),
  (4, 2, TIMESTAMP '2024-01-03 10:00:00', TIMESTAMP '2024-01-03 11:00:00', 'web'),
  (5, 2, TIMESTAMP '2024-01-03 10:00:00', TIMESTAMP '2024-01-03 10:20:00', 'android'),
  (6, 3, TIMESTAMP '2024-01-10 18:00:00', TIMESTAMP '2024-01-10 18:45:00', NULL),
  (7, 5, TIMESTAMP '2024-01-04 07:00:00', TIMESTAMP '2024-01-04 07:10:00', 'web'),
  (8, 5, TIMESTAMP '2024-02-01 07:00:00', TIMESTAMP '2024-02-01 09:00:00', 'web'),
  (9, 9, TIMESTAMP '2024-02-11 10:00:00', TIMESTAMP '2024-02-11 10:01:00', 'ios'),
  (10, 77, TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:01:00', 'web'),
  (11, 7, TIMESTAMP '2024-01-15 07:05:00', TIMESTAMP '2024-01-15 07:35:00', 'web');
CREATE TABLE page_events (id BIGINT, session BIGINT, ts TIMESTAMP, page VARCHAR, ms BIGINT);
INSERT INTO page_events VALUES (1, 1, TIMESTAMP '2024-01-02 09:00:05', 'home', 120),
  (2, 1, TIMESTAMP '2024-01-02 09:01:00', 'pricing', 300),
  (3, 1, TIMESTAMP '2024-01-02 09:01:00', 'billing', 80),
  (4, 2, TIMESTAMP '2024-01-02 14:00:10', 'home', NULL),
  (5, 4, TIMESTAMP '2024-01-03 10:00:01', 'home', 50),
  (6, 4, TIMESTAMP '2024-01-03 10:10:00', 'pricing', 400),
  (7, 5, TIMESTAMP '2024-01-03 10:00:02', NULL, 10),
  (8, 6, TIMESTAMP '2024-01-10 18:00:30', 'home', 70),
  (9, 6, TIMESTAMP '2024-01-10 18:30:00', 'billing', 900),
  (10, 7, TIMESTAMP '2024-01-04 07:00:01', 'home', 20),
  (11, 8, TIMESTAMP '2024-02-01 07:30:00', 'pricing', 250),
  (12, 8, TIMESTAMP '2024-02-01 07:31:00', 'pricing', 260),
  (13, 55, TIMESTAMP '2024-01-01 00:00:00', 'home', 1);
CREATE TABLE flags (id BIGINT, account BIGINT, flag VARCHAR, enabled BOOLEAN);
INSERT INTO flags VALUES (1, 1, 'sso', true), (2, 1, 'beta', false), (3, 1, 'sso', true),
  (4, 2, 'beta', true), (5, 4, 'sso', NULL), (6, 6, 'beta', true), (7, 6, 'audit', true),
  (8, 7, 'audit', false), (9, 42, 'sso', true);
)sql";

// The features over the tables, one block per table: an input for its key, the source
// bound to it and one feature per column; then the bindings of the keys to the tables'
// rows, the account tree's edges from a child to its parent (without the roots' NULL
// parents), and the invoice lines with their invoice's columns in the hand-written queries.
#define ACCOUNTS                                                                                   \
  "AC_ID := INPUT(BIGINT), ACCOUNTS := EXTERNAL_COLUMNS(id BIGINT BIND TO AC_ID, parent BIGINT, "  \
  "name VARCHAR, tier VARCHAR, opened DATE FROM TABLE(accounts)), AC_PARENT := ACCOUNTS[parent], " \
  "AC_NAME := ACCOUNTS[name], AC_TIER := ACCOUNTS[tier], AC_OPENED := ACCOUNTS[opened]"
#define USERS                                                                                      \
  "US_ID := INPUT(BIGINT), USERS := EXTERNAL_COLUMNS(id BIGINT BIND TO US_ID, account BIGINT, "    \
  "email VARCHAR, signup TIMESTAMP, country VARCHAR FROM TABLE(users)), US_AC := USERS[account], " \
  "US_EMAIL := USERS[email], US_SIGNUP := USERS[signup], US_COUNTRY := USERS[country]"
// An SB_END of NULL means the subscription still runs, so a request has to test for it or replace
// it. Subscriptions 8 and 9 of account 7 both start on 2023-11-05, and only SB_ID makes 8 the
// earlier one. For 9 the previous plan is then 'basic' and the previous MRR is NULL; both
// comparisons with NULL fail to be true, so its change is 'same' and not 'up'. Changing either
// row's start, id or MRR removes that case.
#define SUBS                                                                                      \
  "SB_ID := INPUT(BIGINT), SUBS := EXTERNAL_COLUMNS(id BIGINT BIND TO SB_ID, account BIGINT, "    \
  "plan VARCHAR, seats BIGINT, started DATE, ended DATE, mrr BIGINT FROM TABLE(subscriptions)), " \
  "SB_AC := SUBS[account], SB_PLAN := SUBS[plan], SB_SEATS := SUBS[seats], SB_START := "          \
  "SUBS[started], SB_END := SUBS[ended], SB_MRR := SUBS[mrr]"
// IV_AC carries lines and payments on to an account. IV_DUE and IV_STATUS can be NULL, and the
// overdue request relies on both: invoice 108 has no due date, so its LATE is NULL and fails LATE
// > 0, while 106 has no status and is kept by an explicit IS NULL. At 2024-03-05 the days late are
// 34 for 105, 5 for 107 and 3 for both 101 and 106, so LIMIT 3 cuts through a tie and IV_ID
// decides that 101 stays.
#define INVOICES                                                                                   \
  "IV_ID := INPUT(BIGINT), INVOICES := EXTERNAL_COLUMNS(id BIGINT BIND TO IV_ID, account BIGINT, " \
  "issued DATE, due DATE, status VARCHAR FROM TABLE(invoices)), IV_AC := INVOICES[account], "      \
  "IV_ISSUED := INVOICES[issued], IV_DUE := INVOICES[due], IV_STATUS := INVOICES[status]"
// IL_AMT is a formula over IL_QTY and IL_PRICE and not a column of the source, so a MACRO or
// VARIANT that replaces one of those inputs changes every sum built on it. A NULL in either factor
// makes the amount NULL, and SUM skips it: invoice 104 gives 2 * 10 = 20 without its addon line,
// and invoice 108, whose one line has no price, gives NULL. With the price replaced by 10 that
// same line counts 1 * 10 = 10.
#define ILINES                                                                                   \
  "IL_ID := INPUT(BIGINT), ILINES := EXTERNAL_COLUMNS(id BIGINT BIND TO IL_ID, invoice BIGINT, " \
  "sku VARCHAR, qty BIGINT, unit_price BIGINT FROM TABLE(invoice_lines)), IL_IV := "             \
  "ILINES[invoice], IL_SKU := ILINES[sku], IL_QTY := ILINES[qty], IL_PRICE := "                  \
  "ILINES[unit_price], IL_AMT := IL_QTY * IL_PRICE"
// Payments 5 and 6 belong to account 1 and share a time stamp, so windows over PY_AT also order by
// PY_ID. The running sums of account 1 are 500, 1000, 1300 and 1500; ordered by PY_AT alone, SQL's
// default frame would take both tied rows together and give 1500 twice. Payment 9 finds no
// invoice, so its looked-up account is NULL and it forms a partition of its own.
#define PAYMENTS                                                                                   \
  "PY_ID := INPUT(BIGINT), PAYMENTS := EXTERNAL_COLUMNS(id BIGINT BIND TO PY_ID, invoice BIGINT, " \
  "paid_at TIMESTAMP, amount BIGINT, method VARCHAR FROM TABLE(payments)), PY_IV := "              \
  "PAYMENTS[invoice], PY_AT := PAYMENTS[paid_at], PY_AMT := PAYMENTS[amount], PY_METHOD := "       \
  "PAYMENTS[method]"
// SE_START repeats for sessions 4 and 5 of user 2, so requests that number or compare neighbouring
// sessions add SE_ID to the order: 4 comes first with no previous start, and 5 follows with a gap
// of 0 minutes. SE_END is NULL for session 3, whose length is therefore NULL. Ranked by length
// within account 1, session 1 has 30 minutes, session 2 has 5, and NULLS LAST puts session 3
// third.
#define SESSIONS                                                                                   \
  "SE_ID := INPUT(BIGINT), SESSIONS := EXTERNAL_COLUMNS(id BIGINT BIND TO SE_ID, user_id BIGINT, " \
  "started TIMESTAMP, ended TIMESTAMP, device VARCHAR FROM TABLE(sessions)), SE_US := "            \
  "SESSIONS[user_id], SE_START := SESSIONS[started], SE_END := SESSIONS[ended], SE_DEVICE := "     \
  "SESSIONS[device]"
// Events 2 and 3 of session 1 share a time stamp, and ordering by PE_ID as well makes 'billing' of
// event 3 the last page. PE_MS is NULL for event 4 and is skipped by SUM, so user 1 spends 120 +
// 300 + 80 = 500 over two sessions. PE_SE of event 13 matches no session, so lookups through it
// are NULL and the event counts for no user or account.
#define EVENTS                                                                                   \
  "PE_ID := INPUT(BIGINT), EVENTS := EXTERNAL_COLUMNS(id BIGINT BIND TO PE_ID, session BIGINT, " \
  "ts TIMESTAMP, page VARCHAR, ms BIGINT FROM TABLE(page_events)), PE_SE := EVENTS[session], "   \
  "PE_AT := EVENTS[ts], PE_PAGE := EVENTS[page], PE_MS := EVENTS[ms]"
// The data keeps a plain count and a filtered DISTINCT count apart. Account 1 has three rows, of
// which two are an enabled 'sso', so COUNT(*) gives 3 and the distinct enabled flags give 1. FL_ON
// is NULL for account 4, and a filter keeps only true, so its counts are 1 row and 0 enabled. The
// flag of account 42 matters too: user 8 points at that account, and still reads 1 and 1 although
// no such account exists.
#define FLAGS                                                                                   \
  "FL_ID := INPUT(BIGINT), FLAGS := EXTERNAL_COLUMNS(id BIGINT BIND TO FL_ID, account BIGINT, " \
  "flag VARCHAR, enabled BOOLEAN FROM TABLE(flags)), FL_AC := FLAGS[account], FL_FLAG := "      \
  "FLAGS[flag], FL_ON := FLAGS[enabled]"
// Each request that uses this binding has it straight after FOR, where it decides the result rows:
// one per account before WHERE and LIMIT, also for account 9, which has no data in the other
// tables. An aggregation looked up for such an account is NULL, and the request shows whether it
// stays so or becomes 0 through COALESCE. The expected query has to start from accounts with a
// LEFT JOIN to keep the same rows, unless a WHERE removes them.
#define FOR_ACCOUNTS "AC_ID := BIND_COLUMNS(id FROM TABLE(accounts))"
// After FOR this gives a row per user, including those without an account or a session. The
// request for average sessions nests it instead, because AVG runs over users there: account 2 has
// user 2 with 2 sessions and user 9 with 1, which gives 1.5. User 4 has none and counts as 0
// through COALESCE, so account 5 averages 0, while account 3, which has no users, gets NULL.
#define FOR_USERS "US_ID := BIND_COLUMNS(id FROM TABLE(users))"
// Nested under the accounts, this feeds the sums of what is active on 2024-01-20. Subscription 5
// ended on 2024-01-15, so the filter leaves account 4 with no row: its MRR is 0 through COALESCE
// and its seats are NULL. For account 7 both rows are active, and the NULL MRR of subscription 8
// is skipped, which gives 60 for MRR and 1 + 3 = 4 seats.
#define FOR_SUBS "SB_ID := BIND_COLUMNS(id FROM TABLE(subscriptions))"
// A request needs this binding when it returns invoices or aggregates them, as the ARRAY_AGG and
// EXTEND ... ON requests do. Those that only read an invoice's columns through the key of a line
// or payment include INVOICES without it, since RELATED supplies the key itself. Add it when a new
// aggregation runs over the invoices' own rows.
#define FOR_INVOICES "IV_ID := BIND_COLUMNS(id FROM TABLE(invoices))"
// The balance request nests this beside FOR_PAYMENTS, and the two tables have to be summed apart.
// Invoice 100 has two lines and two payments; joining them first would make four rows and turn
// 1000 billed into 2000. That is why its reference query groups each table in a subquery of its
// own. Summed apart, the invoice has 1000 billed and 1000 paid, so its balance is 0 and WHERE
// drops it, while invoice 101 keeps 972 - 500 = 472.
#define FOR_ILINES "IL_ID := BIND_COLUMNS(id FROM TABLE(invoice_lines))"
// In the request for the latest payment, the time comes from MAX over PY_AT but the method from
// MAX_BY over PY_ID. Payments 5 and 6 are both the latest of account 1 by time, so choosing the
// method by time would be ambiguous between NULL and 'card'; the id is unique and gives 'card'.
// Keep a unique key there if rows are added.
#define FOR_PAYMENTS "PY_ID := BIND_COLUMNS(id FROM TABLE(payments))"
// Nested, this supplies the rows for counts per user or per account. Accounts 1 and 2 have 3
// sessions each, 6 has 2, 4 has 1 and the others 0, so the page with LIMIT 4 OFFSET 2 holds 6, 4,
// 3 and 5. The zeros tie across the end of the page, and AC_ID in the order is what keeps 5 and
// leaves out 7. A new session for one of these accounts can change the page.
#define FOR_SESSIONS "SE_ID := BIND_COLUMNS(id FROM TABLE(sessions))"
// The request for pricing views aggregates events and reaches sessions and users only by lookup,
// so this is its one nested binding. Account 4 has 2 events and no pricing view; because WHERE
// tests the count of events, it stays in the result with 0. Accounts with no event have a NULL
// count, fail the test and drop out, which is why the reference query can use an inner JOIN.
#define FOR_EVENTS "PE_ID := BIND_COLUMNS(id FROM TABLE(page_events))"
// Both requests over the flags nest this, so an account without flags still gives a row. In the
// EXTEND request, account 3 then has 0 enabled flags and NULL for any_on and names, as aggregates
// over no rows give. Account 4 also has NULL for any_on, since its one value is NULL, but names is
// 'sso'. Account 1 keeps its duplicate in the text, 'beta,sso,sso', because that aggregate is not
// DISTINCT.
#define FOR_FLAGS "FL_ID := BIND_COLUMNS(id FROM TABLE(flags))"
// This serves the walk down the tree, where a step matches TR_PARENT against the current id and
// goes on to TR_CHILD. The roots' rows can stay in, since a NULL parent equals no id. From account
// 1 the walk reaches 2, 3, 4 and 5; the seed is a row of the result as well, so the request
// subtracts 1 from the array's length to get 4 descendants.
#define FOR_TREE "(TR_CHILD, TR_PARENT) := BIND_COLUMNS(id, parent FROM TABLE(accounts))"
// This serves the walks up the tree, where TR_PARENT is the next id. A root's row would be an edge
// to NULL, a step that the reference queries leave out with parent IS NOT NULL; without it the
// path of account 1 is [1] and its depth 0. Account 5 gives 5, 4, 2, 1 with depth 3, well inside
// MAX_LEVEL 6. Account 8 still steps to its absent parent 99 and stops there, as no edge leaves
// 99.
#define FOR_EDGES                                                                              \
  "(TR_CHILD, TR_PARENT) := BIND_COLUMNS(id, parent FROM SQL(SELECT id, parent FROM accounts " \
  "WHERE parent IS NOT NULL))"
#define SQL_LINES                                                                                \
  "SELECT l.*, l.qty * l.unit_price AS amt, i.account, i.issued, i.status FROM invoice_lines l " \
  "LEFT JOIN invoices i ON i.id = l.invoice"

// This is an aggregate that the table below fills by position, so moving a field or inserting one
// changes the meaning of each entry; a new optional field belongs at the end with a default. The
// pointers refer to string literals, which live as long as the program, so a copy of a scenario
// stays valid wherever the test framework keeps it.
struct Scenario {
  // It identifies the scenario in test output and, through test_name, becomes part of the test's
  // name. It has to differ from the other names, because GoogleTest does not accept two parameters
  // of one suite under the same name. Two names should therefore differ in their words and not
  // just in punctuation.
  const char* name;
  // This is prose for the reader, and no code in this file reads it. Update it together with the
  // request, since nothing here would notice a description that no longer fits.
  const char* combines;  // the constructs the request combines
  // The text is joined at compile time from the macros above and literals between them, so the
  // commas and spaces around a macro have to be written in the entry. The features come after
  // WITH, the binding after FOR gives the result rows, and those after NESTED give the rows that
  // aggregations or recursions read. An order that can tie has to end in a key: without one the
  // rows could come in another order than the expected ones and the comparison could fail.
  const char* request;
  // The columns have to follow the request's SELECT in order and type, since their names differ
  // (u.id beside US_ID); the fields inside a struct do carry the same names. Note the turned
  // arguments of the date difference: DATE_DIFF(IV_DUE, IV_ISSUED, 'day') in a request is
  // date_diff('day', i.issued, i.due) here, which gives 30 for invoice 100. The query should reach
  // the rows by plain joins and grouping, so that it does not repeat a mistake of the emitted SQL.
  const char* expected_sql;  // the hand-written query giving the same rows
  // Entries leave it out unless their request begins with USE lu.saas. Such a request takes BILLED
  // and the IL_ features from the namespace, while it still spells out ACCOUNTS, which is not
  // stored. The stored inputs are bound like local ones, as FOR_ILINES does with IL_ID. Renaming a
  // feature in ILINES or INVOICES changes the stored set as well, because kStoredFeatures is built
  // from the same macros.
  bool stored = false;       // reads the features of kStoredFeatures from the registry
};

// The features a namespace of the registry holds for the scenarios marked `stored`: the
// invoices and their lines, and what each account was billed.
constexpr const char* kStoredFeatures =
    "CREATE FEATURES IN lu.saas AS SELECT " ILINES ", " INVOICES
    ", IL_AC := RELATED(IV_AC VIA IL_IV), BILLED := SUM(IL_AMT) GROUP BY IL_AC";

// The registry file of this process holding kStoredFeatures, created at the first call and
// removed when the process ends.
std::shared_ptr<registry::SQLiteRegistryStore> stored_features() {
  // The order of these two statics matters. The store is opened on file.path, so the file object
  // has to exist first, and since statics are destroyed in reverse order, the store's own
  // reference is released before the file is removed. Swapping them would not compile, and making
  // the file an ordinary local would remove it at the end of the first call.
  static const ProcessRegistryFile file("subscription_registry");
  // The initializer runs once, even if threads make the first call together, so the CREATE
  // FEATURES request is executed a single time and later calls just return the store. If it
  // throws, the static stays uninitialized and the next call tries again.
  static const std::shared_ptr<registry::SQLiteRegistryStore> store =
      registry_holding(file.path, kStoredFeatures);
  // The caller gets a copy of the shared pointer, so each scenario works on the same store.
  // Requests should only read from it: a feature that one of them created would be visible to
  // those that run later and make results depend on the test order.
  return store;
}

// The scenario's name in test output.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Every ORDER BY of a request orders its rows fully, so that the rows are compared in order.
const Scenario kScenarios[] = {
    {"user account and top account name",
     "two-hop lookup user -> account -> parent, COALESCE over both, WHERE on a looked-up tier",
     "WITH " USERS ", " ACCOUNTS
     ", AC_PNAME := RELATED(AC_NAME VIA AC_PARENT), US_ANAME := RELATED(AC_NAME VIA US_AC), "
     "US_PNAME := RELATED(AC_PNAME VIA US_AC), US_TIER := RELATED(AC_TIER VIA US_AC), TOP := "
     "COALESCE(US_PNAME, US_ANAME, 'none') SELECT US_ID, US_ANAME, TOP FOR " FOR_USERS
     " WHERE US_TIER IS DISTINCT FROM 'enterprise' ORDER BY US_ID",
     "SELECT u.id, a.name, COALESCE(p.name, a.name, 'none') FROM users u LEFT JOIN accounts a ON "
     "a.id = u.account LEFT JOIN accounts p ON p.id = a.parent WHERE a.tier IS DISTINCT FROM "
     "'enterprise' ORDER BY u.id"},
    {"user grand-parent account tier banded",
     "three-hop lookup user -> account -> parent -> grand-parent, CASE over it and the own tier",
     "WITH " USERS ", " ACCOUNTS
     ", AC_PTIER := RELATED(AC_TIER VIA AC_PARENT), AC_GTIER := RELATED(AC_PTIER VIA AC_PARENT), "
     "US_GTIER := RELATED(AC_GTIER VIA US_AC), US_TIER := RELATED(AC_TIER VIA US_AC), BAND := CASE "
     "WHEN US_GTIER = 'enterprise' THEN 'group' WHEN US_TIER IS NULL THEN 'unknown' ELSE US_TIER "
     "END SELECT US_ID, US_GTIER, BAND FOR " FOR_USERS " ORDER BY US_ID",
     "SELECT u.id, g.tier, CASE WHEN g.tier = 'enterprise' THEN 'group' WHEN a.tier IS NULL THEN "
     "'unknown' ELSE a.tier END FROM users u LEFT JOIN accounts a ON a.id = u.account LEFT JOIN "
     "accounts p ON p.id = a.parent LEFT JOIN accounts g ON g.id = p.parent ORDER BY u.id"},
    {"invoice amount, payments and balance",
     "lookups of two aggregations over different tables, COALESCE, formula, DATE_DIFF of source "
     "dates, WHERE on the balance",
     "WITH " INVOICES ", " ILINES ", " PAYMENTS
     ", AMT := SUM(IL_AMT) GROUP BY IL_IV, PAID := SUM(PY_AMT) GROUP BY PY_IV, IV_AMT := "
     "COALESCE(RELATED(AMT VIA IV_ID), 0), IV_PAID := COALESCE(RELATED(PAID VIA IV_ID), 0), BAL := "
     "IV_AMT - IV_PAID, TERM := DATE_DIFF(IV_DUE, IV_ISSUED, 'day') SELECT IV_ID, IV_AMT, IV_PAID, "
     "BAL, TERM FOR " FOR_INVOICES ", NESTED " FOR_ILINES ", NESTED " FOR_PAYMENTS
     " WHERE BAL <> 0 ORDER BY IV_ID",
     "SELECT * FROM (SELECT i.id, COALESCE(a.s, 0) AS amt, COALESCE(p.s, 0) AS paid, COALESCE(a.s, "
     "0) - COALESCE(p.s, 0) AS bal, date_diff('day', i.issued, i.due) FROM invoices i LEFT JOIN "
     "(SELECT invoice, SUM(qty * unit_price) AS s FROM invoice_lines GROUP BY invoice) a ON "
     "a.invoice = i.id LEFT JOIN (SELECT invoice, SUM(amount) AS s FROM payments GROUP BY invoice) "
     "p ON p.invoice = i.id) WHERE bal <> 0 ORDER BY id"},
    {"account billed and paid revenue ranked",
     "aggregations grouped by a lookup (line -> invoice -> account), one with a FILTER on a "
     "looked-up status, looked up per account, DENSE_RANK over it with ties",
     "WITH " ACCOUNTS ", " INVOICES ", " ILINES
     ", IL_AC := RELATED(IV_AC VIA IL_IV), IL_ST := RELATED(IV_STATUS VIA IL_IV), BILLED := "
     "SUM(IL_AMT) GROUP BY IL_AC, PAIDREV := SUM(IL_AMT) FILTER (WHERE IL_ST = 'paid') GROUP BY "
     "IL_AC, B := COALESCE(RELATED(BILLED VIA AC_ID), 0), P := RELATED(PAIDREV VIA AC_ID), RK := "
     "DENSE_RANK() OVER (ORDER BY B DESC) SELECT AC_ID, B, P, RK FOR " FOR_ACCOUNTS
     ", NESTED " FOR_ILINES " ORDER BY RK, AC_ID",
     "SELECT a.id, COALESCE(x.b, 0) AS b, x.p, DENSE_RANK() OVER (ORDER BY COALESCE(x.b, 0) DESC) "
     "AS rk FROM accounts a LEFT JOIN (SELECT account, SUM(amt) AS b, SUM(amt) FILTER (WHERE "
     "status = 'paid') AS p FROM (" SQL_LINES
     ") GROUP BY account) x ON x.account = a.id ORDER BY rk, a.id"},
    {"top accounts by sessions with ties, second page",
     "aggregation grouped by a two-hop lookup (session -> user -> account), looked up per account, "
     "ORDER BY with ties broken by the key, LIMIT and OFFSET",
     "WITH " ACCOUNTS ", " USERS ", " SESSIONS
     ", SE_AC := RELATED(US_AC VIA SE_US), N := COUNT(*) GROUP BY SE_AC, AC_N := "
     "COALESCE(RELATED(N VIA AC_ID), 0) SELECT AC_ID, AC_NAME, AC_N FOR " FOR_ACCOUNTS
     ", NESTED " FOR_SESSIONS " ORDER BY AC_N DESC, AC_ID LIMIT 4 OFFSET 2",
     "SELECT a.id, a.name, COALESCE(x.n, 0) AS n FROM accounts a LEFT JOIN (SELECT u.account, "
     "COUNT(*) AS n FROM sessions s JOIN users u ON u.id = s.user_id GROUP BY u.account) x ON "
     "x.account = a.id ORDER BY n DESC, a.id LIMIT 4 OFFSET 2"},
    {"gaps between a user's sessions",
     "LAG and LEAD over sessions with tied starts, DATE_DIFF in minutes, ROW_NUMBER, a looked-up "
     "email",
     "WITH " SESSIONS ", " USERS
     ", SE_EMAIL := RELATED(US_EMAIL VIA SE_US), PREV := LAG(SE_START) OVER (PARTITION BY SE_US "
     "ORDER BY SE_START, SE_ID), NEXT_DEV := LEAD(SE_DEVICE) OVER (PARTITION BY SE_US ORDER BY "
     "SE_START, SE_ID), GAP := DATE_DIFF(SE_START, PREV, 'minute'), RN := ROW_NUMBER() OVER "
     "(PARTITION BY SE_US ORDER BY SE_START, SE_ID) SELECT SE_ID, SE_EMAIL, GAP, NEXT_DEV, RN "
     "FOR " FOR_SESSIONS " ORDER BY SE_ID",
     "SELECT s.id, u.email, date_diff('minute', LAG(s.started) OVER w, s.started), LEAD(s.device) "
     "OVER w, ROW_NUMBER() OVER w FROM sessions s LEFT JOIN users u ON u.id = s.user_id WINDOW w "
     "AS (PARTITION BY s.user_id ORDER BY s.started, s.id) ORDER BY s.id"},
    {"running payments per account",
     "window partitioned by a lookup (payment -> invoice -> account), running SUM ordered by a "
     "time stamp with ties, COALESCE of a NULL method",
     "WITH " PAYMENTS ", " INVOICES
     ", PY_AC := RELATED(IV_AC VIA PY_IV), RUN := SUM(PY_AMT) OVER (PARTITION BY PY_AC ORDER BY "
     "PY_AT, PY_ID), M := COALESCE(PY_METHOD, 'other') SELECT PY_ID, PY_AC, M, RUN "
     "FOR " FOR_PAYMENTS " ORDER BY PY_ID",
     "SELECT p.id, i.account, COALESCE(p.method, 'other'), SUM(p.amount) OVER (PARTITION BY "
     "i.account ORDER BY p.paid_at, p.id) FROM payments p LEFT JOIN invoices i ON i.id = p.invoice "
     "ORDER BY p.id"},
    {"first and last page of each session on a device",
     "FIRST_VALUE and LAST_VALUE over events partitioned by their session, ties on the time stamp "
     "broken by the key, a NULL page, WHERE on a looked-up device",
     "WITH " EVENTS ", " SESSIONS
     ", PE_DEV := RELATED(SE_DEVICE VIA PE_SE), FIRST_PAGE := FIRST_VALUE(PE_PAGE) OVER (PARTITION "
     "BY PE_SE ORDER BY PE_AT, PE_ID), LAST_PAGE := LAST_VALUE(PE_PAGE) OVER (PARTITION BY PE_SE "
     "ORDER BY PE_AT, PE_ID ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) SELECT "
     "PE_ID, PE_DEV, FIRST_PAGE, LAST_PAGE FOR " FOR_EVENTS
     " WHERE PE_DEV IS NOT NULL ORDER BY PE_ID",
     "SELECT * FROM (SELECT e.id, s.device, FIRST_VALUE(e.page) OVER (PARTITION BY e.session ORDER "
     "BY e.ts, e.id), LAST_VALUE(e.page) OVER (PARTITION BY e.session ORDER BY e.ts, e.id ROWS "
     "BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) FROM page_events e LEFT JOIN sessions s "
     "ON s.id = e.session) WHERE device IS NOT NULL ORDER BY id"},
    {"session counts of the user and the account read back on each page event",
     "aggregations of sessions grouped by a source column and by a lookup, a share of them, read "
     "back on the events through the session key",
     "WITH " EVENTS ", " SESSIONS ", " USERS
     ", SE_AC := RELATED(US_AC VIA SE_US), NU := COUNT(*) GROUP BY SE_US, NA := COUNT(*) GROUP BY "
     "SE_AC, SH := NU * 100 / NA, T_NU := RELATED(NU VIA PE_SE BIND TO SE_ID), T_SH := RELATED(SH "
     "VIA PE_SE BIND TO SE_ID) SELECT PE_ID, T_NU, T_SH FOR " FOR_EVENTS ", NESTED " FOR_SESSIONS
     " ORDER BY PE_ID",
     "SELECT e.id, s.nu, s.nu * 100 / s.na FROM page_events e LEFT JOIN (SELECT s.id, COUNT(*) "
     "OVER (PARTITION BY s.user_id) AS nu, COUNT(*) OVER (PARTITION BY u.account) AS na FROM "
     "sessions s LEFT JOIN users u ON u.id = s.user_id) s ON s.id = e.session ORDER BY e.id"},
    {"users' sessions, devices and time on pages",
     "lookups of a count, a DISTINCT count and a sum grouped by a lookup (event -> session -> "
     "user), users without sessions, COALESCE",
     "WITH " USERS ", " SESSIONS ", " EVENTS
     ", NS := COUNT(*) GROUP BY SE_US, ND := COUNT(DISTINCT SE_DEVICE) GROUP BY SE_US, PE_US := "
     "RELATED(SE_US VIA PE_SE), MS := SUM(PE_MS) GROUP BY PE_US, U_NS := COALESCE(RELATED(NS VIA "
     "US_ID), 0), U_ND := RELATED(ND VIA US_ID), U_MS := COALESCE(RELATED(MS VIA US_ID), 0) SELECT "
     "US_ID, U_NS, U_ND, U_MS FOR " FOR_USERS ", NESTED " FOR_SESSIONS ", NESTED " FOR_EVENTS
     " ORDER BY US_ID",
     "SELECT u.id, COALESCE(s.n, 0), s.d, COALESCE(e.ms, 0) FROM users u LEFT JOIN (SELECT "
     "user_id, COUNT(*) AS n, COUNT(DISTINCT device) AS d FROM sessions GROUP BY user_id) s ON "
     "s.user_id = u.id LEFT JOIN (SELECT x.user_id, SUM(e.ms) AS ms FROM page_events e JOIN "
     "sessions x ON x.id = e.session GROUP BY x.user_id) e ON e.user_id = u.id ORDER BY u.id"},
    {"pricing views per account",
     "aggregation over a three-hop lookup (event -> session -> user -> account) with a FILTER, "
     "looked up per account, WHERE on it",
     "WITH " ACCOUNTS ", " USERS ", " SESSIONS ", " EVENTS
     ", SE_AC := RELATED(US_AC VIA SE_US), PE_AC := RELATED(SE_AC VIA PE_SE), NP := COUNT(*) "
     "FILTER (WHERE PE_PAGE = 'pricing') GROUP BY PE_AC, NE := COUNT(*) GROUP BY PE_AC, A_NP := "
     "RELATED(NP VIA AC_ID), A_NE := RELATED(NE VIA AC_ID) SELECT AC_ID, A_NP, A_NE "
     "FOR " FOR_ACCOUNTS ", NESTED " FOR_EVENTS " WHERE A_NE > 0 ORDER BY AC_ID",
     "SELECT a.id, x.np, x.ne FROM accounts a JOIN (SELECT u.account, COUNT(*) FILTER (WHERE "
     "e.page = 'pricing') AS np, COUNT(*) AS ne FROM page_events e JOIN sessions s ON s.id = "
     "e.session JOIN users u ON u.id = s.user_id GROUP BY u.account) x ON x.account = a.id WHERE "
     "x.ne > 0 ORDER BY a.id"},
    {"account row extended on its invoices",
     "EXTEND ... ON a row by a count, a filtered count, the latest issue date and a DISTINCT count "
     "over the invoices of the account",
     "WITH " ACCOUNTS ", " INVOICES
     ", A_ROW := ROW(AC_ID AS aid), W := EXTEND(A_ROW WITH COUNT(*) AS n, COUNT(*) FILTER (WHERE "
     "IV_STATUS = 'open') AS open, MAX(IV_ISSUED) AS latest, COUNT(DISTINCT IV_STATUS) AS statuses "
     "ON IV_AC = BASE[aid]) SELECT AC_ID, W FOR " FOR_ACCOUNTS ", NESTED " FOR_INVOICES
     " ORDER BY AC_ID",
     "SELECT a.id, {'aid': a.id, 'n': (SELECT COUNT(*) FROM invoices i WHERE i.account = a.id), "
     "'open': (SELECT COUNT(*) FROM invoices i WHERE i.account = a.id AND i.status = 'open'), "
     "'latest': (SELECT MAX(issued) FROM invoices i WHERE i.account = a.id), 'statuses': (SELECT "
     "COUNT(DISTINCT status) FROM invoices i WHERE i.account = a.id)} FROM accounts a ORDER BY "
     "a.id"},
    {"account invoices packed and extended by their amount",
     "ARRAY_AGG of invoice rows per account, looked up, EXTEND ... VIA by an aggregation of lines "
     "bound to its GROUP BY key, then by a source column",
     "WITH " ACCOUNTS ", " INVOICES ", " ILINES
     ", AMT := SUM(IL_AMT) GROUP BY IL_IV, IVS := ARRAY_AGG(ROW(IV_ID AS id) ORDER BY IV_ID) GROUP "
     "BY IV_AC, T := RELATED(IVS VIA AC_ID), W := EXTEND(T WITH AMT AS amt VIA id BIND TO IL_IV), "
     "W2 := EXTEND(W WITH IV_STATUS AS st VIA id BIND TO IV_ID) SELECT AC_ID, W2 FOR " FOR_ACCOUNTS
     ", NESTED " FOR_INVOICES ", NESTED " FOR_ILINES " ORDER BY AC_ID",
     "SELECT a.id, COALESCE((SELECT list({'id': i.id, 'amt': (SELECT SUM(qty * unit_price) FROM "
     "invoice_lines l WHERE l.invoice = i.id), 'st': i.status} ORDER BY i.id) FROM invoices i "
     "WHERE i.account = a.id), []) FROM accounts a ORDER BY a.id"},
    {"invoice lines summarised by a transform",
     "TRANSFORM of a looked-up array of invoice lines: sum of a product, DISTINCT count, NULL "
     "quantities",
     "WITH " INVOICES ", " ILINES
     ", LS := ARRAY_AGG(ROW(IL_SKU AS sku, IL_QTY AS q, IL_PRICE AS p)) GROUP BY IL_IV, T := "
     "RELATED(LS VIA IV_ID), S := T.TRANSFORM(SELECT SUM(q * p) AS amt, COUNT(DISTINCT sku) AS "
     "skus, COUNT(q) AS priced) SELECT IV_ID, S FOR " FOR_INVOICES ", NESTED " FOR_ILINES
     " ORDER BY IV_ID",
     "SELECT i.id, [{'amt': (SELECT SUM(qty * unit_price) FROM invoice_lines l WHERE l.invoice = "
     "i.id), 'skus': (SELECT COUNT(DISTINCT sku) FROM invoice_lines l WHERE l.invoice = i.id), "
     "'priced': (SELECT COUNT(qty) FROM invoice_lines l WHERE l.invoice = i.id)}] FROM invoices i "
     "ORDER BY i.id"},
    {"invoice lines grouped by sku",
     "TRANSFORM with a grouping and an order over a looked-up array, a CASE of the status outside "
     "it",
     "WITH " INVOICES ", " ILINES
     ", LS := ARRAY_AGG(ROW(IL_SKU AS sku, IL_QTY AS q)) GROUP BY IL_IV, T := RELATED(LS VIA "
     "IV_ID), S := T.TRANSFORM(SELECT sku, SUM(q) GROUP BY sku AS units ORDER BY sku), OPEN := "
     "CASE WHEN IV_STATUS = 'open' THEN 1 ELSE 0 END SELECT IV_ID, OPEN, S FOR " FOR_INVOICES
     ", NESTED " FOR_ILINES " ORDER BY IV_ID",
     "SELECT i.id, CASE WHEN i.status = 'open' THEN 1 ELSE 0 END, COALESCE((SELECT list({'sku': "
     "sku, 'units': u} ORDER BY sku) FROM (SELECT sku, SUM(qty) AS u FROM invoice_lines l WHERE "
     "l.invoice = i.id GROUP BY sku)), []) FROM invoices i ORDER BY i.id"},
    {"invoice totals at a factor read back on every line",
     "lookup of a TRANSFORM that imports a feature computed from another, the import in a "
     "product and a FILTER, a line whose invoice is not in the invoices",
     "WITH " INVOICES ", " ILINES
     ", K0 := 2, K := K0 + 1, LS := ARRAY_AGG(ROW(IL_QTY AS q)) GROUP BY IL_IV, T := RELATED(LS "
     "VIA IV_ID), S := TRANSFORM(T USING (SELECT SUM(q) * K AS x, COUNT(*) FILTER (WHERE q > K) "
     "AS big) WITH (IMPORT = ARRAY[K])), IL_S := RELATED(S VIA IL_IV) SELECT IL_ID, IL_S "
     "FOR " FOR_ILINES " ORDER BY IL_ID",
     "SELECT l.id, [{'x': (SELECT SUM(qty) * 3 FROM invoice_lines m WHERE m.invoice = l.invoice), "
     "'big': (SELECT COUNT(*) FILTER (WHERE qty > 3) FROM invoice_lines m WHERE m.invoice = "
     "l.invoice)}] FROM invoice_lines l ORDER BY l.id"},
    {"account depth, root and path",
     "RECURSE up the account tree: depth, root and path, with a parent that does not exist",
     "WITH " ACCOUNTS
     ", TR_CHILD := INPUT(BIGINT), TR_PARENT := INPUT(BIGINT), SEED := ROW(AC_ID AS id), R := "
     "SEED.RECURSE(SELECT STEP[TR_PARENT] AS id VIA id BIND TO TR_CHILD FOLLOW TR_PARENT MAX_LEVEL "
     "6), DEPTH := ARRAY_MAX(R[level]), PATH := R[id] SELECT AC_ID, DEPTH, PATH FOR " FOR_ACCOUNTS
     ", NESTED " FOR_EDGES " ORDER BY AC_ID",
     "WITH RECURSIVE w(root, level, k) AS (SELECT id, 0, id FROM accounts UNION ALL SELECT w.root, "
     "w.level + 1, a.parent FROM w JOIN accounts a ON a.id = w.k WHERE w.level < 6 AND a.parent IS "
     "NOT NULL) SELECT root, MAX(level), list(k ORDER BY level) FROM w GROUP BY root ORDER BY "
     "root"},
    {"user sessions within a week of signup",
     "time stamp arithmetic on a looked-up signup, aggregation of a comparison grouped by the "
     "user, looked up per user, users without sessions",
     "WITH " USERS ", " SESSIONS
     ", SE_SIGNUP := RELATED(US_SIGNUP VIA SE_US), EARLY := SE_START < SE_SIGNUP + INTERVAL '7 "
     "days', NE := COUNT(*) FILTER (WHERE EARLY) GROUP BY SE_US, FIRST_AT := MIN(SE_START) GROUP "
     "BY SE_US, U_NE := RELATED(NE VIA US_ID), U_FIRST := RELATED(FIRST_AT VIA US_ID), WAIT := "
     "DATE_DIFF(U_FIRST, US_SIGNUP, 'day') SELECT US_ID, U_NE, WAIT FOR " FOR_USERS
     ", NESTED " FOR_SESSIONS " ORDER BY US_ID",
     "SELECT u.id, x.ne, date_diff('day', u.signup, x.f) FROM users u LEFT JOIN (SELECT s.user_id, "
     "COUNT(*) FILTER (WHERE s.started < u2.signup + INTERVAL '7 days') AS ne, MIN(s.started) AS f "
     "FROM sessions s LEFT JOIN users u2 ON u2.id = s.user_id GROUP BY s.user_id) x ON x.user_id = "
     "u.id ORDER BY u.id"},
    {"plan changes of each account",
     "LAG of the plan and the MRR over subscriptions per account ordered by start with ties, CASE "
     "on the change, DATE_DIFF with an open end",
     "WITH " SUBS
     ", PREV_PLAN := LAG(SB_PLAN) OVER (PARTITION BY SB_AC ORDER BY SB_START, SB_ID), PREV_MRR := "
     "LAG(SB_MRR) OVER (PARTITION BY SB_AC ORDER BY SB_START, SB_ID), CHANGE := CASE WHEN "
     "PREV_PLAN IS NULL THEN 'new' WHEN SB_MRR > PREV_MRR THEN 'up' WHEN SB_MRR < PREV_MRR THEN "
     "'down' ELSE 'same' END, DAYS := DATE_DIFF(COALESCE(SB_END, DATE '2024-03-01'), SB_START, "
     "'day') SELECT SB_ID, PREV_PLAN, CHANGE, DAYS FOR " FOR_SUBS " ORDER BY SB_ID",
     "SELECT id, LAG(plan) OVER w, CASE WHEN LAG(plan) OVER w IS NULL THEN 'new' WHEN mrr > "
     "LAG(mrr) OVER w THEN 'up' WHEN mrr < LAG(mrr) OVER w THEN 'down' ELSE 'same' END, "
     "date_diff('day', started, COALESCE(ended, DATE '2024-03-01')) FROM subscriptions WINDOW w AS "
     "(PARTITION BY account ORDER BY started, id) ORDER BY id"},
    {"active MRR and seats per account on a date",
     "aggregations with a FILTER over dates and an open end, grouped by the account, looked up per "
     "account, COALESCE, accounts without subscriptions",
     "WITH " ACCOUNTS ", " SUBS
     ", ON_DAY := SB_START <= DATE '2024-01-20' AND (SB_END IS NULL OR SB_END > DATE "
     "'2024-01-20'), MRR := SUM(SB_MRR) FILTER (WHERE ON_DAY) GROUP BY SB_AC, SEATS := "
     "SUM(SB_SEATS) FILTER (WHERE ON_DAY) GROUP BY SB_AC, A_MRR := COALESCE(RELATED(MRR VIA "
     "AC_ID), 0), A_SEATS := RELATED(SEATS VIA AC_ID) SELECT AC_ID, A_MRR, A_SEATS "
     "FOR " FOR_ACCOUNTS ", NESTED " FOR_SUBS " ORDER BY AC_ID",
     "SELECT a.id, COALESCE(x.m, 0), x.s FROM accounts a LEFT JOIN (SELECT account, SUM(mrr) "
     "FILTER (WHERE started <= DATE '2024-01-20' AND (ended IS NULL OR ended > DATE '2024-01-20')) "
     "AS m, SUM(seats) FILTER (WHERE started <= DATE '2024-01-20' AND (ended IS NULL OR ended > "
     "DATE '2024-01-20')) AS s FROM subscriptions GROUP BY account) x ON x.account = a.id ORDER BY "
     "a.id"},
    {"enabled flags of each user's account",
     "aggregations of flags with duplicates (filtered count, DISTINCT count) grouped by the "
     "account, looked up through user -> account",
     "WITH " USERS ", " FLAGS
     ", NON := COUNT(DISTINCT FL_FLAG) FILTER (WHERE FL_ON) GROUP BY FL_AC, NF := COUNT(*) GROUP "
     "BY FL_AC, AC_ON := INPUT(BIGINT), A_NON := RELATED(NON VIA AC_ON), U_NON := RELATED(A_NON "
     "VIA US_AC), A_NF := RELATED(NF VIA AC_ON), U_NF := RELATED(A_NF VIA US_AC) SELECT US_ID, "
     "U_NON, U_NF FOR " FOR_USERS ", NESTED " FOR_FLAGS " ORDER BY US_ID",
     "SELECT u.id, x.non, x.nf FROM users u LEFT JOIN (SELECT account, COUNT(DISTINCT flag) FILTER "
     "(WHERE enabled) AS non, COUNT(*) AS nf FROM flags GROUP BY account) x ON x.account = "
     "u.account ORDER BY u.id"},
    {"average sessions of an account's users, its children's total and its parent's",
     "lookup of a count grouped by the user, averaged per account (users without sessions count "
     "0), looked up per account, summed per parent and looked up back, and looked up through the "
     "parent",
     "WITH " ACCOUNTS ", " USERS ", " SESSIONS
     ", NS := COUNT(*) GROUP BY SE_US, U_NS := COALESCE(RELATED(NS VIA US_ID), 0), AVG_NS := "
     "AVG(U_NS) GROUP BY US_AC, A_AVG := RELATED(AVG_NS VIA AC_ID), P_SUM := SUM(A_AVG) GROUP BY "
     "AC_PARENT, A_CHILDREN := RELATED(P_SUM VIA AC_ID), UP := RELATED(A_AVG VIA AC_PARENT) SELECT "
     "AC_ID, A_AVG, A_CHILDREN, UP FOR " FOR_ACCOUNTS ", NESTED " FOR_USERS ", NESTED " FOR_SESSIONS
     " ORDER BY AC_ID",
     "WITH un AS (SELECT u.id, u.account, COALESCE(x.n, 0) AS n FROM users u LEFT JOIN (SELECT "
     "user_id, COUNT(*) AS n FROM sessions GROUP BY user_id) x ON x.user_id = u.id), aa AS (SELECT "
     "account, AVG(n) AS av FROM un GROUP BY account), ac AS (SELECT a.id, a.parent, aa.av FROM "
     "accounts a LEFT JOIN aa ON aa.account = a.id), ps AS (SELECT parent, SUM(av) AS s FROM ac "
     "GROUP BY parent) SELECT ac.id, ac.av, ps.s, p.av AS up FROM ac LEFT JOIN ps ON ps.parent = "
     "ac.id LEFT JOIN ac p ON p.id = ac.parent ORDER BY ac.id"},
    {"monthly revenue per root account",
     "aggregation grouped by DATE_TRUNC of a looked-up date and a two-hop lookup, SUM and COUNT",
     "WITH " ACCOUNTS ", " INVOICES ", " ILINES
     ", AC_ROOTP := COALESCE(AC_PARENT, AC_ID), IV_TOP := RELATED(AC_ROOTP VIA IV_AC), IL_TOP := "
     "RELATED(IV_TOP VIA IL_IV), IL_AT := RELATED(IV_ISSUED VIA IL_IV), MON := DATE_TRUNC(IL_AT, "
     "'month'), REV := SUM(IL_AMT) GROUP BY (IL_TOP, MON), N := COUNT(*) GROUP BY (IL_TOP, MON) "
     "SELECT IL_TOP, MON, REV, N FOR " FOR_ILINES " ORDER BY IL_TOP NULLS LAST, MON NULLS LAST",
     "SELECT COALESCE(a.parent, a.id) AS top, DATE_TRUNC('month', i.issued)::DATE AS m, SUM(l.qty "
     "* l.unit_price), COUNT(*) FROM invoice_lines l LEFT JOIN invoices i ON i.id = l.invoice LEFT "
     "JOIN accounts a ON a.id = i.account GROUP BY top, m ORDER BY top NULLS LAST, m NULLS LAST"},
    {"seat revenue by a macro at a list price",
     "MACRO replacing a source column of the lines in a formula, aggregated by a lookup and looked "
     "up per account",
     "WITH " ACCOUNTS ", " INVOICES ", " ILINES
     ", IL_AC := RELATED(IV_AC VIA IL_IV), AT_PRICE := MACRO(IL_AMT USING IL_PRICE), AT_LIST := "
     "SUM(AT_PRICE(40)) FILTER (WHERE IL_SKU = 'seat') GROUP BY IL_AC, A_LIST := RELATED(AT_LIST "
     "VIA AC_ID) SELECT AC_ID, A_LIST FOR " FOR_ACCOUNTS ", NESTED " FOR_ILINES " ORDER BY AC_ID",
     "SELECT a.id, x.s FROM accounts a LEFT JOIN (SELECT account, SUM(qty * 40) FILTER (WHERE sku "
     "= 'seat') AS s FROM (" SQL_LINES ") GROUP BY account) x ON x.account = a.id ORDER BY a.id"},
    {"account revenue and its variant without support",
     "VARIANT of a lookup of an aggregation replacing a source column by a CASE over another, "
     "compared by a CASE",
     "WITH " ACCOUNTS ", " INVOICES ", " ILINES
     ", IL_AC := RELATED(IV_AC VIA IL_IV), REV := SUM(IL_AMT) GROUP BY IL_AC, T := RELATED(REV VIA "
     "AC_ID), NOSUP := CASE WHEN IL_SKU = 'support' THEN 0 ELSE IL_QTY END, V := VARIANT(T "
     "REPLACING IL_QTY WITH NOSUP), D := CASE WHEN T = V THEN 'seats only' WHEN V IS NULL THEN "
     "'none' ELSE 'support' END SELECT AC_ID, T, V, D FOR " FOR_ACCOUNTS ", NESTED " FOR_ILINES
     " ORDER BY AC_ID",
     "SELECT a.id, x.t, x.v, CASE WHEN x.t = x.v THEN 'seats only' WHEN x.v IS NULL THEN 'none' "
     "ELSE 'support' END FROM accounts a LEFT JOIN (SELECT account, SUM(amt) AS t, SUM(CASE WHEN "
     "sku = 'support' THEN 0 ELSE qty END * unit_price) AS v FROM (" SQL_LINES
     ") GROUP BY account) x ON x.account = a.id ORDER BY a.id"},
    {"session length ranked within its account",
     "DATE_DIFF of two time stamps with a NULL end, RANK partitioned by a two-hop lookup, ties, "
     "WHERE on a lookup",
     "WITH " SESSIONS ", " USERS
     ", SE_AC := RELATED(US_AC VIA SE_US), LEN := DATE_DIFF(SE_END, SE_START, 'minute'), RK := "
     "RANK() OVER (PARTITION BY SE_AC ORDER BY LEN DESC NULLS LAST) SELECT SE_ID, SE_AC, LEN, RK "
     "FOR " FOR_SESSIONS " WHERE SE_AC IS NOT NULL ORDER BY SE_ID",
     "SELECT * FROM (SELECT s.id, u.account, date_diff('minute', s.started, s.ended) AS len, "
     "RANK() OVER (PARTITION BY u.account ORDER BY date_diff('minute', s.started, s.ended) DESC "
     "NULLS LAST) FROM sessions s LEFT JOIN users u ON u.id = s.user_id) WHERE account IS NOT NULL "
     "ORDER BY id"},
    {"descendants of each account",
     "RECURSE down the account tree over edges bound to the parent, a lookup of the child's name "
     "in the step, counts of the subtree",
     "WITH " ACCOUNTS
     ", TR_CHILD := INPUT(BIGINT), TR_PARENT := INPUT(BIGINT), CH_NAME := RELATED(AC_NAME VIA "
     "TR_CHILD), SEED := ROW(AC_ID AS id), R := SEED.RECURSE(SELECT STEP[TR_CHILD] AS id, "
     "STEP[CH_NAME] AS nm VIA id BIND TO TR_PARENT FOLLOW TR_CHILD MAX_LEVEL 6), NDESC := "
     "ARRAY_LENGTH(R) - 1, NAMES := ARRAY_SORT(R[nm]) SELECT AC_ID, NDESC, NAMES FOR " FOR_ACCOUNTS
     ", NESTED " FOR_TREE " ORDER BY AC_ID",
     "WITH RECURSIVE w(root, level, k, nm) AS (SELECT id, 0, id, NULL::VARCHAR FROM accounts UNION "
     "ALL SELECT w.root, w.level + 1, a.id, a.name FROM w JOIN accounts a ON a.parent = w.k WHERE "
     "w.level < 6) SELECT root, COUNT(*) - 1, list_sort(list(nm)) FROM w GROUP BY root ORDER BY "
     "root"},
    {"users of each root account",
     "lookup of a TRANSFORM of a RECURSE up the account tree (the root, computed at the looked-up "
     "key even where no account has it) for each user, an aggregation grouped by that root read "
     "back per row",
     "WITH " USERS ", " ACCOUNTS
     ", TR_CHILD := INPUT(BIGINT), TR_PARENT := INPUT(BIGINT), SEED := ROW(AC_ID AS id), R := "
     "SEED.RECURSE(SELECT STEP[TR_PARENT] AS id VIA id BIND TO TR_CHILD FOLLOW TR_PARENT MAX_LEVEL "
     "6), ROOT := R.TRANSFORM(SELECT MAX_BY(id, level) AS top).UNWRAP_ONE(), US_ROOT := "
     "RELATED(ROOT VIA US_AC), N := COUNT(*) GROUP BY US_ROOT SELECT US_ID, US_ROOT, N "
     "FOR " FOR_USERS ", NESTED " FOR_EDGES " ORDER BY US_ID",
     "WITH RECURSIVE w(root, level, k) AS (SELECT DISTINCT account, 0, account FROM users UNION "
     "ALL SELECT w.root, w.level + 1, a.parent FROM w JOIN accounts a ON a.id = w.k WHERE w.level "
     "< 6 AND a.parent IS NOT NULL), r AS (SELECT root AS acc, arg_max(k, level) AS top FROM w "
     "GROUP BY root), x AS (SELECT u.id, r.top FROM users u LEFT JOIN r ON r.acc IS NOT DISTINCT "
     "FROM u.account) SELECT id, top, COUNT(*) OVER (PARTITION BY top) FROM x ORDER BY id"},
    {"overdue open invoices at a date",
     "WHERE over a looked-up tier and a date comparison, DATE_DIFF to a fixed date, ORDER BY a "
     "formula with ties and LIMIT",
     "WITH " INVOICES ", " ACCOUNTS
     ", IV_TIER := RELATED(AC_TIER VIA IV_AC), LATE := DATE_DIFF(DATE '2024-03-05', IV_DUE, 'day') "
     "SELECT IV_ID, IV_TIER, LATE FOR " FOR_INVOICES
     " WHERE (IV_STATUS = 'open' OR IV_STATUS IS NULL) AND LATE > 0 ORDER BY LATE DESC, IV_ID "
     "LIMIT 3",
     "SELECT i.id, a.tier, date_diff('day', i.due, DATE '2024-03-05') AS late FROM invoices i LEFT "
     "JOIN accounts a ON a.id = i.account WHERE (i.status = 'open' OR i.status IS NULL) AND "
     "date_diff('day', i.due, DATE '2024-03-05') > 0 ORDER BY late DESC, i.id LIMIT 3"},
    {"latest payment per account and its method",
     "MAX_BY and MAX over payments grouped by a lookup, looked up per account, DATE_TRUNC of the "
     "latest to a day",
     "WITH " ACCOUNTS ", " PAYMENTS ", " INVOICES
     ", PY_AC := RELATED(IV_AC VIA PY_IV), LAST_AT := MAX(PY_AT) GROUP BY PY_AC, LAST_M := "
     "MAX_BY(PY_METHOD, PY_ID) GROUP BY PY_AC, A_AT := RELATED(LAST_AT VIA AC_ID), A_M := "
     "RELATED(LAST_M VIA AC_ID) SELECT AC_ID, DATE_TRUNC(A_AT, 'day') AS D, A_M FOR " FOR_ACCOUNTS
     ", NESTED " FOR_PAYMENTS " ORDER BY AC_ID",
     "SELECT a.id, CAST(DATE_TRUNC('day', x.l) AS TIMESTAMP), x.m FROM accounts a LEFT JOIN "
     "(SELECT i.account, MAX(p.paid_at) AS l, MAX_BY(p.method, p.id) AS m FROM payments p LEFT "
     "JOIN invoices i ON i.id = p.invoice GROUP BY i.account) x ON x.account = a.id ORDER BY a.id"},
    {"first session of each user with the account name",
     "ROW_NUMBER over sessions with tied starts, WHERE on the window, a two-hop lookup (session -> "
     "user -> account) selected, ORDER BY a lookup that is not selected",
     "WITH " SESSIONS ", " USERS ", " ACCOUNTS
     ", US_ANAME := RELATED(AC_NAME VIA US_AC), SE_ANAME := RELATED(US_ANAME VIA SE_US), SE_EMAIL "
     ":= RELATED(US_EMAIL VIA SE_US), RN := ROW_NUMBER() OVER (PARTITION BY SE_US ORDER BY "
     "SE_START, SE_ID) SELECT SE_ID, SE_US, SE_ANAME FOR " FOR_SESSIONS
     " WHERE RN = 1 ORDER BY SE_EMAIL NULLS FIRST, SE_ID",
     "SELECT id, user_id, aname FROM (SELECT s.id, s.user_id, a.name AS aname, u.email, "
     "ROW_NUMBER() OVER (PARTITION BY s.user_id ORDER BY s.started, s.id) AS rn FROM sessions s "
     "LEFT JOIN users u ON u.id = s.user_id LEFT JOIN accounts a ON a.id = u.account) WHERE rn = 1 "
     "ORDER BY email NULLS FIRST, id"},
    {"account revenue beside its parent's",
     "VARIANT of a lookup of an aggregation replacing the bound key by a source column (the "
     "parent), CASE comparing both, WHERE on the parent",
     "WITH " ACCOUNTS ", " INVOICES ", " ILINES
     ", IL_AC := RELATED(IV_AC VIA IL_IV), REV := SUM(IL_AMT) GROUP BY IL_AC, T := RELATED(REV VIA "
     "AC_ID), PT := VARIANT(T REPLACING AC_ID WITH AC_PARENT), CMP := CASE WHEN PT IS NULL THEN "
     "'no parent revenue' WHEN T > PT THEN 'above' ELSE 'below' END SELECT AC_ID, T, PT, CMP "
     "FOR " FOR_ACCOUNTS ", NESTED " FOR_ILINES " WHERE AC_PARENT IS NOT NULL ORDER BY AC_ID",
     "WITH x AS (SELECT account, SUM(amt) AS r FROM (" SQL_LINES
     ") GROUP BY account) SELECT a.id, s.r AS own, p.r AS up, CASE WHEN p.r IS NULL THEN 'no "
     "parent revenue' WHEN s.r > p.r THEN 'above' ELSE 'below' END FROM accounts a LEFT JOIN x s "
     "ON s.account = a.id LEFT JOIN x p ON p.account = a.parent WHERE a.parent IS NOT NULL ORDER "
     "BY a.id"},
    {"sessions per user in January and February by a macro",
     "MACRO of two time stamp inputs over a filtered count grouped by the user, called twice, each "
     "looked up per user, formula of both",
     "WITH " USERS ", " SESSIONS
     ", LO := TIMESTAMP '2000-01-01 00:00:00', HI := TIMESTAMP '2100-01-01 00:00:00', N_IN := "
     "COUNT(*) FILTER (WHERE SE_START >= LO AND SE_START < HI) GROUP BY SE_US, IN_RANGE := "
     "MACRO(N_IN USING LO, HI), JAN := IN_RANGE(TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP "
     "'2024-02-01 00:00:00'), FEB := IN_RANGE(TIMESTAMP '2024-02-01 00:00:00', TIMESTAMP "
     "'2024-03-01 00:00:00'), U_JAN := RELATED(JAN VIA US_ID), U_FEB := RELATED(FEB VIA US_ID), "
     "GROWTH := COALESCE(U_FEB, 0) - COALESCE(U_JAN, 0) SELECT US_ID, U_JAN, U_FEB, GROWTH "
     "FOR " FOR_USERS ", NESTED " FOR_SESSIONS " ORDER BY US_ID",
     "SELECT u.id, x.j, x.f, COALESCE(x.f, 0) - COALESCE(x.j, 0) FROM users u LEFT JOIN (SELECT "
     "user_id, COUNT(*) FILTER (WHERE started >= TIMESTAMP '2024-01-01' AND started < TIMESTAMP "
     "'2024-02-01') AS j, COUNT(*) FILTER (WHERE started >= TIMESTAMP '2024-02-01' AND started < "
     "TIMESTAMP '2024-03-01') AS f FROM sessions GROUP BY user_id) x ON x.user_id = u.id ORDER BY "
     "u.id"},
    {"account row extended on its flags",
     "EXTEND ... ON a row by a DISTINCT count with a FILTER, a BOOL_OR and an ordered STRING_AGG "
     "over flags with duplicates and a NULL, accounts without flags",
     "WITH " ACCOUNTS ", " FLAGS
     ", A_ROW := ROW(AC_ID AS aid), W := EXTEND(A_ROW WITH COUNT(DISTINCT FL_FLAG) FILTER (WHERE "
     "FL_ON) AS enabled, BOOL_OR(FL_ON) AS any_on, STRING_AGG(FL_FLAG, ',' ORDER BY FL_FLAG) AS "
     "names ON FL_AC = BASE[aid]) SELECT AC_ID, W FOR " FOR_ACCOUNTS ", NESTED " FOR_FLAGS
     " ORDER BY AC_ID",
     "SELECT a.id, {'aid': a.id, 'enabled': (SELECT COUNT(DISTINCT flag) FILTER (WHERE enabled) "
     "FROM flags f WHERE f.account = a.id), 'any_on': (SELECT BOOL_OR(enabled) FROM flags f WHERE "
     "f.account = a.id), 'names': (SELECT STRING_AGG(flag, ',' ORDER BY flag) FROM flags f WHERE "
     "f.account = a.id)} FROM accounts a ORDER BY a.id"},
    {"stored account billing banded",
     "USE of a namespace, a lookup of a stored aggregation grouped by a stored two-hop lookup, "
     "CASE over it, WHERE over a local lookup",
     "USE lu.saas; WITH " ACCOUNTS
     ", T := RELATED(BILLED VIA AC_ID), AC_PTIER := RELATED(AC_TIER VIA AC_PARENT), BAND := CASE "
     "WHEN T >= 500 THEN 'large' WHEN T IS NULL THEN 'none' ELSE 'small' END SELECT AC_ID, T, BAND "
     "FOR " FOR_ACCOUNTS ", NESTED " FOR_ILINES
     " WHERE AC_PTIER IS DISTINCT FROM 'enterprise' ORDER BY AC_ID",
     "SELECT a.id, x.b, CASE WHEN x.b >= 500 THEN 'large' WHEN x.b IS NULL THEN 'none' ELSE "
     "'small' END FROM accounts a LEFT JOIN accounts p ON p.id = a.parent LEFT JOIN (SELECT "
     "account, SUM(amt) AS b FROM (" SQL_LINES ") GROUP BY account) x ON x.account = a.id WHERE "
     "p.tier IS DISTINCT FROM 'enterprise' ORDER BY a.id",
     true},
    {"stored account billing at a flat seat price, ranked with ties",
     "USE of a namespace, VARIANT of a lookup of a stored aggregation replacing a stored column, "
     "DENSE_RANK over it, ORDER BY the rank with LIMIT",
     "USE lu.saas; WITH " ACCOUNTS
     ", T := RELATED(BILLED VIA AC_ID), FLAT := VARIANT(T REPLACING IL_PRICE WITH 10), RK := "
     "DENSE_RANK() OVER (ORDER BY FLAT DESC NULLS LAST) SELECT AC_ID, FLAT, RK FOR " FOR_ACCOUNTS
     ", NESTED " FOR_ILINES " ORDER BY RK, AC_ID LIMIT 6",
     "SELECT a.id, x.f, DENSE_RANK() OVER (ORDER BY x.f DESC NULLS LAST) AS rk FROM accounts a "
     "LEFT JOIN (SELECT account, SUM(qty * 10) AS f FROM (" SQL_LINES
     ") GROUP BY account) x ON x.account = a.id ORDER BY rk, a.id LIMIT 6",
     true},
};

// The base class template supplies open and duck_, and its argument is the parameter type that
// GetParam returns, so it has to match the elements given to INSTANTIATE_TEST_SUITE_P. The tables
// are created once for the suite and shared by its tests, so a scenario must not change them;
// otherwise its effect would reach the scenarios that follow.
class SubscriptionScenarios : public OverTables<Scenario> {
 protected:
  // GoogleTest calls this static function before the first test of the suite, and finds it by its
  // exact name, so a renamed version would simply not run and duck_ would not be set up for the
  // tests. Once per suite is also needed by the script: its plain CREATE TABLE statements fail if
  // they run a second time in the same database.
  static void SetUpTestSuite() { open(kTables); }
};

// The body runs once for each entry of kScenarios as a separate test, so a failing scenario leaves
// the others running and can be selected alone with a test filter. Adding an entry to the array is
// enough to add a test.
TEST_P(SubscriptionScenarios, GiveTheRowsOfTheHandWrittenQuery) {
  // stored_features is handed over as a function and not called here, so this line by itself
  // creates no registry file; the file comes into being when the function is first called. The
  // database is the one opened for the suite, on which both the request's SQL and the expected
  // query run.
  expect_scenario_rows(*duck_, GetParam(), stored_features);
}

// Each scenario compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`).
TEST(SubscriptionScenariosInEveryDialect, CompileOrAreRefusedWithACode) {
  // This is a plain TEST without the fixture, so it has no duck_ and passes the table script
  // itself. The whole array goes through in one test, which means that a scenario failing in one
  // dialect fails this test for all, and the message has to tell which one it was. The same
  // registry function is passed, since the stored scenarios need their namespace for each dialect
  // as well.
  expect_scenarios_in_every_dialect(kScenarios, stored_features, kTables);
}

// Without this statement the TEST_P above has no parameters and none of its scenarios run.
// ValuesIn copies the entries of the array, and the lambda gives each its readable suffix in place
// of an index, so tests keep their names when entries are moved or inserted. The full name starts
// with Subscriptions/SubscriptionScenarios, which a test filter can use.
INSTANTIATE_TEST_SUITE_P(Subscriptions, SubscriptionScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, while the scenarios' names contain spaces, commas,
                           // hyphens and apostrophes, as in "gaps between a user's sessions". They
                           // therefore go through test_name and are not returned as they are. The
                           // result also has to be unique within the suite.
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace lumora::e2e
