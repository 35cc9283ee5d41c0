#pragma once

// Pieces that several built-in dialects share (not part of the public surface).

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sqltree/dialect.hpp"
#include "sqltree/dialects_internal.hpp"

namespace sqltree::detail {

using G = const Generator&;
using N = const Node&;

// A call of `name` over the named arguments, in the order given (absent ones skipped).
BufferWriter call(std::string name, std::vector<std::string> names);

// The unit of a date function as text: a Var or literal's text, upper case, DAY by default.
std::string unit_text(N n, std::string_view key = "unit");

// The unit argument of a call that names its unit first: the string literal of a word or
// literal unit, or the SQL of a unit known only at run time.
std::string unit_argument(G g, N n);

// Nests a variadic call as binary calls: f(f(a, b), c).
Rendering nested_binary(std::string name);

BufferWriter binary_call(std::string name);

// [a, b, ...]
void bracket_array(G g, N n, SqlBuffer& out);

// IGNORE NULLS / RESPECT NULLS written inside the call's parentheses.
// With `before_order`, an ordered aggregate takes the words before its ORDER BY.
Rendering nulls_inside(std::string words, bool before_order = false);

std::string field_name(const NodePtr& key);

// ILIKE for engines without it: LOWER(a) LIKE LOWER(b).
std::string lower_like(G g, N n);

// DATE_DIFF('unit', start, end) and, on Trino, DATE_ADD('unit', n, x) name the unit first.
void add_date_readers(Dialect& d, bool date_add_unit_first);

// The built-in dialects, each in a file of its own.
// Marks the plain writers of `kinds` in `d` as writers that record the line feeds of code
// they write and check the text they did not build (see LineFeedRecord); the generator
// reads the text of every other writer for its line feeds.
void trust_line_feeds(const Dialect& d, std::initializer_list<Kind> kinds);
bool records_line_feeds(WriterFn writer);

std::shared_ptr<Dialect> make_duckdb();
std::shared_ptr<Dialect> make_trino();
std::shared_ptr<Dialect> make_bigquery();
std::shared_ptr<Dialect> make_postgres();
std::shared_ptr<Dialect> make_snowflake();
std::shared_ptr<Dialect> make_sqlite();

}  // namespace sqltree::detail
