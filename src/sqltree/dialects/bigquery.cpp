// The BigQuery dialect: what its engine writes differently from the generic base.

#include <algorithm>
#include <string>
#include <vector>

#include "sqltree/ascii.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/dialects/bigquery_reserved.hpp"
#include "sqltree/dialects/common.hpp"

// Literal pieces are appended as views: their length is known, no strlen runs.
using namespace std::string_view_literals;

namespace sqltree::detail {

namespace {

// BigQuery has no lambdas and few array functions: an array is read as a table with
// UNNEST, its element named `element` and its 0-based position _lu_pos.
std::string unnest_from(G g, N array, const std::string& element) {
  // The text starts with a space so that callers can append it straight after a select list. The
  // offset column is declared even for callers that ignore it, which lets any of them order by or
  // compute on _lu_pos.
  return " FROM UNNEST(" + g.sql(array) + ") AS " + element + " WITH OFFSET AS _lu_pos";
}

// The one parameter and the body of the lambda in `key`; the call is refused otherwise.
std::pair<std::string, std::string> lambda_parts(G g, N n, Key key) {
  const Node* lambda = n.get_raw(key);
  // The return below dereferences lambda with no further check, so this step relies on unsupported
  // not returning.
  if (lambda == nullptr || !lambda->is(Kind::Lambda) || lambda->expressions().size() != 1)
    g.unsupported(n, "a function argument that is no one-parameter lambda");
  // The parameter's own text becomes the UNNEST alias in the callers, so the body can be pasted in
  // unchanged and its references still resolve: x -> x > 1 gives the pair "x" and "x > 1".
  return {g.sql(lambda->expressions()[0]), g.sql(*lambda, Key::this_)};
}

// An aggregate of the elements: (SELECT fn(e) FROM UNNEST(array) AS e).
Rendering element_aggregate(std::string fn) {
  // fn is captured by value because the rendering is stored in the dialect and runs long after
  // this function has returned.
  return [fn](G g, N n) {
    const NodePtr array = n.this_();
    if (!array) g.unsupported(n, "no array");
    return "(SELECT " + fn + "(_lu_e)" + unnest_from(g, *array, "_lu_e") + ")";
  };
}

}  // namespace

// Layers BigQuery's settings, type names and per-kind writers over the base dialect. Where the
// reader and the writers both depend on an argument order or a type name, as with LOG and
// TIMESTAMP, the two places have to change together.
std::shared_ptr<Dialect> make_bigquery() {
  auto d = std::make_shared<Dialect>("bigquery", &base_dialect());
  auto& s = d->settings;
  s.identifier_start = s.identifier_end = '`';
  s.backslash_string_escapes = true;
  // NULL counts as lower than every value, so it comes first in an ascending sort and last in a
  // descending one.
  s.null_ordering = "nulls_are_small";
  s.backtick_identifiers = true;
  s.double_quoted_strings = true;
  s.hash_comments = true;
  s.bracket_arrays = true;
  s.lambdas = false;
  s.json_arrows = false;
  s.timestamp_precision = false;
  // The node keeps the base in this and the value in expression, so the arguments are swapped on
  // reading and swapped back by the Kind::Log rendering. LOG(8, 2) is stored as this = 2,
  // expression = 8 and written as LOG(8, 2) again.
  d->add_function_reader("LOG", [](NodeList args) -> NodePtr {
    if (args.size() != 2) return nullptr;
    return Node::make(Kind::Log, {{"this", args[1]}, {"expression", args[0]}});  // LOG(value, base)
  });
  for (const std::string_view word : kBigQueryReservedWords) s.reserved_words.emplace(word);

  // The names cross over: BigQuery's TIMESTAMP is an instant, while its DATETIME has no time zone.
  // The set_type_name calls for TIMESTAMP and TIMESTAMPTZ are the inverse of these two lines, so
  // DATETIME reads as Type::TIMESTAMP and is written as DATETIME.
  d->add_type_word("TIMESTAMP", Type::TIMESTAMPTZ);
  d->add_type_word("DATETIME", Type::TIMESTAMP);
  // BigQuery has a single integer type of 64 bits, so the narrower widths are lost on writing: a
  // TINYINT comes out as INT64.
  for (Type t : {Type::BIGINT, Type::INT, Type::SMALLINT, Type::TINYINT})
    d->set_type_name(t, "INT64");
  d->set_type_name(Type::DOUBLE, "FLOAT64");
  d->set_type_name(Type::FLOAT, "FLOAT64");
  d->set_type_name(Type::DECIMAL, "NUMERIC");
  d->set_type_name(Type::BIGDECIMAL, "BIGNUMERIC");
  d->set_type_name(Type::BOOLEAN, "BOOL");
  for (Type t : {Type::VARCHAR, Type::CHAR, Type::TEXT}) d->set_type_name(t, "STRING");
  d->set_type_name(Type::BINARY, "BYTES");
  d->set_type_name(Type::VARBINARY, "BYTES");
  d->set_type_name(Type::TIMESTAMP, "DATETIME");
  d->set_type_name(Type::DATETIME, "DATETIME");
  d->set_type_name(Type::TIMESTAMPTZ, "TIMESTAMP");
  // These types have no name that keeps their meaning. A UBIGINT, for example, can exceed
  // 9223372036854775807, the largest INT64.
  for (Type t : {Type::MAP, Type::INT128, Type::UINT128, Type::UBIGINT, Type::UINT, Type::USMALLINT,
                 Type::UTINYINT, Type::BIT, Type::UUID, Type::TIMETZ, Type::TIMESTAMP_S,
                 Type::TIMESTAMP_MS, Type::TIMESTAMP_NS, Type::VARIANT, Type::OBJECT})
    d->unsupported_type(t);

  d->set_writer(Kind::Array, bracket_array);
  d->set_writer(Kind::Union,
                [](G g, N n, SqlBuffer& out) { write_set_operation(g, out, n, "UNION", true); });
  d->set_writer(Kind::Except,
                [](G g, N n, SqlBuffer& out) { write_set_operation(g, out, n, "EXCEPT", true); });
  d->set_writer(Kind::Intersect, [](G g, N n, SqlBuffer& out) {
    write_set_operation(g, out, n, "INTERSECT", true);
  });
  // SAFE_CAST yields NULL where a plain CAST would fail the query.
  d->set_writer(Kind::TryCast,
                [](G g, N n, SqlBuffer& out) { write_cast(g, out, n, "SAFE_CAST("); });
  d->set_writer(Kind::If, call("IF", {"this", "true", "false"}));
  d->set_rendering(Kind::ILike, lower_like);
  // The slash operator returns a FLOAT64 on integers and there is no percent operator, so both
  // operations need a function call.
  d->set_writer(Kind::IntDiv, binary_call("DIV"));
  d->set_writer(Kind::Mod, binary_call("MOD"));
  d->set_rendering(Kind::HexString, [](G g, N n) {
    return g.func_name("FROM_HEX") + "(" + g.string_literal(n.text(Key::this_)) + ")";
  });
  d->set_rendering(Kind::Bracket, [](G g, N n) {
    // SAFE_OFFSET gives NULL for a position outside the array, where a plain subscript raises an
    // error.
    if (n.flag(Key::safe)) {
      // The positions are what the plain form writes after the operand, which may hold
      // brackets of its own (an array literal).
      const std::string operand = g.operand(n, n.this_());
      // The flag is cleared on a copy so that the tree being written stays unchanged.
      NodePtr copy = n.copy();
      copy->unset(Key::safe);
      std::string plain = bracket_sql(g, *copy);
      const std::size_t open = operand.size();
      // This relies on plain starting with exactly the operand text and ending with one closing
      // bracket. For operand "[1, 2]" (6 characters) and plain "[1, 2][0]" (9), substr(7, 1) takes
      // "0", giving [1, 2][SAFE_OFFSET(0)].
      return operand + "[SAFE_OFFSET(" + plain.substr(open + 1, plain.size() - open - 2) + ")]";
    }
    return bracket_sql(g, n);
  });
  // ArrayFilter and Transform still accept a lambda, because lambda_parts renders its parameter
  // and body separately and never the lambda node itself.
  d->unsupported(Kind::Lambda);
  d->unsupported(Kind::Comprehension);
  d->unsupported(Kind::Filter);
  d->unsupported(Kind::Map);
  d->set_rendering(Kind::IgnoreNulls, nulls_inside("IGNORE NULLS", true));
  d->set_rendering(Kind::RespectNulls, nulls_inside("RESPECT NULLS", true));
  d->set_rendering(Kind::Unnest, [](G g, N n) {
    std::string out = g.func("UNNEST", n.expressions());
    if (auto a = n.get(Key::alias)) {
      // BigQuery names the element column, not a table.
      const NodeList& cols = a->list(Key::columns);
      // An alias such as t(x) is written AS x, while a bare t without columns is written AS t. The
      // alias has to come before WITH OFFSET.
      out += " AS " + g.sql(cols.empty() ? a->this_() : cols[0]);
    }
    if (auto off = n.get(Key::offset)) {
      out += " WITH OFFSET"sv;
      // Only a name can serve as the offset's alias; with any other node the clause is written
      // bare.
      if (off->is(Kind::Identifier) || off->is(Kind::Column)) out += " AS " + g.sql(off);
    }
    return out;
  });
  // EXISTS returns TRUE or FALSE, never NULL. Since the test is a plain equality, searching for
  // NULL gives FALSE even if the array holds one.
  d->set_rendering(Kind::ArrayContains, [](G g, N n) {
    return "EXISTS(SELECT 1 FROM UNNEST(" + g.sql(n.this_()) +
           ") AS _col WHERE _col = " + g.sql(n.expression()) + ")";
  });
  d->rename(Kind::ArraySize, "ARRAY_LENGTH");
  for (Kind k : {Kind::ArrayDistinct, Kind::ArrayExcept, Kind::ArrayIntersect, Kind::Reduce,
                 Kind::ArraySlice, Kind::ArraySum, Kind::ArrayAny, Kind::Flatten, Kind::Factorial,
                 Kind::FromBase, Kind::Typeof, Kind::Try, Kind::RegexpSplit, Kind::Median,
                 Kind::ApproxQuantile, Kind::PercentileCont, Kind::PercentileDisc,
                 Kind::FromISO8601Timestamp})
    d->unsupported(k);
  // The array functions written as subqueries over UNNEST, elements kept in their order.
  d->set_rendering(Kind::ArrayFilter, [](G g, N n) {
    const auto [element, body] = lambda_parts(g, n, Key::expression);
    // Without the ORDER BY the subquery would promise no element order. Filtering a with x -> x >
    // 1 gives ARRAY(SELECT x FROM UNNEST(a) AS x WITH OFFSET AS _lu_pos WHERE x > 1 ORDER BY
    // _lu_pos).
    return "ARRAY(SELECT " + element + unnest_from(g, *n.this_(), element) + " WHERE " + body +
           " ORDER BY _lu_pos)";
  });
  d->set_rendering(Kind::Transform, [](G g, N n) {
    const auto [element, body] = lambda_parts(g, n, Key::expression);
    return "ARRAY(SELECT " + body + unnest_from(g, *n.this_(), element) + " ORDER BY _lu_pos)";
  });
  d->set_rendering(Kind::SortArray, [](G g, N n) {
    // An absent asc means ascending; only one that is present and false turns the order around.
    const bool desc = n.has(Key::asc) && !n.flag(Key::asc);
    const bool nulls_first = n.flag(Key::nulls_first);
    return "ARRAY(SELECT _lu_e" + unnest_from(g, *n.this_(), "_lu_e") + " ORDER BY _lu_e" +
           (desc ? " DESC" : " ASC") + (nulls_first ? " NULLS FIRST" : " NULLS LAST") + ")";
  });
  // BigQuery has no TRIM(LEADING ... FROM x): LTRIM, RTRIM and TRIM take the characters
  // as a second argument.
  d->set_rendering(Kind::Trim, [](G g, N n) {
    const std::string pos = detail::upper_ascii(n.text(Key::position));
    // A missing position, or one that is neither LEADING nor TRAILING, trims both ends.
    const char* name = pos == "LEADING" ? "LTRIM" : pos == "TRAILING" ? "RTRIM" : "TRIM";
    return g.func(name, {n.this_(), n.expression()});
  });
  // MIN and MAX skip NULL elements and give NULL for an empty array.
  d->set_rendering(Kind::ArrayMin, element_aggregate("MIN"));
  d->set_rendering(Kind::ArrayMax, element_aggregate("MAX"));
  // The 1-based position of the first element not distinct from the value, NULL if none.
  d->set_rendering(Kind::ArrayPosition, [](G g, N n) {
    // For [5, 7, 7] and the value 7 the matching offsets are 1 and 2, so MIN gives 1 and the
    // result is 2. With no match MIN is NULL, and adding 1 keeps it NULL.
    return "(SELECT MIN(_lu_pos) + 1" + unnest_from(g, *n.this_(), "_lu_e") +
           " WHERE _lu_e IS NOT DISTINCT FROM " + g.sql(n, Key::expression) + ")";
  });
  d->rename(Kind::ArrayReverse, "ARRAY_REVERSE");
  d->rename(Kind::ArrayToString, "ARRAY_TO_STRING");
  d->set_rendering(Kind::GenerateSeries, [](G g, N n) {
    // GENERATE_ARRAY includes its end when a step lands on it: 1 to 5 by 2 gives 1, 3, 5.
    if (n.flag(Key::is_end_exclusive)) g.unsupported(n, "an exclusive end");
    return g.func("GENERATE_ARRAY", {n.get(Key::start), n.get(Key::end), n.get(Key::step)});
  });
  d->set_writer(Kind::Struct, [](G g, N n, SqlBuffer& out) { write_struct_base(g, out, n); });
  d->rename(Kind::JSONExtract, "JSON_EXTRACT");
  d->rename(Kind::JSONExtractScalar, "JSON_EXTRACT_SCALAR");
  d->rename(Kind::ParseJSON, "PARSE_JSON");
  d->rename(Kind::RegexpLike, "REGEXP_CONTAINS");
  d->set_rendering(Kind::SplitPart, [](G g, N n) {
    // SAFE_ORDINAL counts from 1 and gives NULL past the last part: for 'a,b' split on a comma, 2
    // gives 'b' and 3 gives NULL.
    return g.func("SPLIT", {n.this_(), n.get(Key::delimiter)}) + "[SAFE_ORDINAL(" +
           g.sql(n.get(Key::part_index)) + ")]";
  });
  d->rename(Kind::Levenshtein, "EDIT_DISTANCE");
  d->set_rendering(Kind::MD5, [](G g, N n) {
    // BigQuery's MD5 returns BYTES, so TO_HEX turns the digest into text. The inner call is an
    // anonymous function because a Kind::MD5 node would come back to this rendering without end.
    return g.sql(*anonymous("TO_HEX", {anonymous("MD5", {n.this_()})}));
  });
  d->set_rendering(Kind::ConcatWs, [](G g, N n) {
    const NodeList& all = n.expressions();
    // The check has to precede begin() + 1, which is undefined on an empty list.
    if (all.empty()) g.unsupported(n, "no separator");
    NodeList rest(all.begin() + 1, all.end());
    // The separator moves from first to last: the list '-', a, b becomes ARRAY_TO_STRING([a, b],
    // '-').
    return g.func_texts(g.func_name("ARRAY_TO_STRING"), {g.sql(*array(rest)), g.sql(all[0])});
  });
  d->rename(Kind::IsNan, "IS_NAN");
  d->rename(Kind::IsInf, "IS_INF");
  d->set_rendering(Kind::Log, [](G g, N n) {
    // A node without a second operand means base 10 here, and BigQuery's one-argument LOG is the
    // natural logarithm, hence LOG10.
    if (!n.expression()) return g.func("LOG10", {n.this_()});
    return g.func("LOG", {n.expression(), n.this_()});  // LOG(value, base)
  });
  // ACOS(-1) equals pi; Degrees and Radians build on the same expression.
  d->set_rendering(Kind::Pi, [](G g, N) { return g.func_name("ACOS") + "(-1)"; });
  d->set_writer(Kind::Degrees, [](G g, N n, SqlBuffer& out) {
    // The parentheses keep an operand such as a + b together before the multiplication.
    out += '(';
    g.write(out, n, Key::this_);
    out += ") * 180 / "sv;
    g.write_func_name(out, "ACOS");
    out += "(-1)"sv;
  });
  d->set_writer(Kind::Radians, [](G g, N n, SqlBuffer& out) {
    out += '(';
    g.write(out, n, Key::this_);
    out += ") * "sv;
    g.write_func_name(out, "ACOS");
    out += "(-1) / 180"sv;
  });
  // A week is truncated to its Monday, as the other dialects do: BigQuery's WEEK starts on
  // Sunday, its ISOWEEK on Monday.
  const auto trunc_unit = [](N n) {
    std::string unit = unit_text(n);
    return unit == "WEEK" ? std::string("ISOWEEK") : unit;
  };
  // The helper is captured by copy because it is a local of make_bigquery. The unit is passed as
  // ready text since BigQuery wants a bare keyword there, as in DATE_TRUNC(d, ISOWEEK), not a
  // quoted string.
  d->set_rendering(Kind::DateTrunc, [trunc_unit](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"), {g.sql(n.this_()), trunc_unit(n)});
  });
  d->set_rendering(Kind::TimestampTrunc, [trunc_unit](G g, N n) {
    return g.func_texts(g.func_name("TIMESTAMP_TRUNC"), {g.sql(n.this_()), trunc_unit(n)});
  });
  d->set_rendering(Kind::DateDiff, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_DIFF"),
                        {g.sql(n.this_()), g.sql(n.expression()), unit_text(n)});
  });
  d->set_rendering(Kind::TimestampDiff, [](G g, N n) {
    return g.func_texts(g.func_name("TIMESTAMP_DIFF"),
                        {g.sql(n.this_()), g.sql(n.expression()), unit_text(n)});
  });
  d->set_rendering(Kind::DateAdd, [](G g, N n) {
    // The amount and unit are wrapped in an interval node just for rendering, giving the form
    // DATE_ADD(d, INTERVAL 3 DAY).
    return g.func_texts(g.func_name("DATE_ADD"),
                        {g.sql(n.this_()), g.sql(*interval(n.expression(), unit_text(n)))});
  });
  d->set_rendering(Kind::TimestampAdd, [](G g, N n) {
    return g.func_texts(g.func_name("TIMESTAMP_ADD"),
                        {g.sql(n.this_()), g.sql(*interval(n.expression(), unit_text(n)))});
  });
  d->rename(Kind::UnixToTime, "TIMESTAMP_SECONDS");
  d->rename(Kind::TimeToUnix, "UNIX_SECONDS");
  // The FORMAT_ and PARSE_ functions take the format first and the value second.
  d->set_writer(Kind::TimeToStr, call("FORMAT_TIMESTAMP", {"format", "this"}));
  d->set_writer(Kind::ToChar, call("FORMAT_TIMESTAMP", {"format", "this"}));
  d->set_writer(Kind::StrToTime, call("PARSE_TIMESTAMP", {"format", "this"}));
  d->set_writer(Kind::ParseDatetime, call("PARSE_DATETIME", {"format", "this"}));
  d->set_writer(Kind::DateFromParts, call("DATE", {"year", "month", "day"}));
  d->set_rendering(Kind::MakeInterval, [](G g, N n) {
    std::vector<std::string> args;
    for (auto key : {"year", "month", "day", "hour", "minute", "second"})
      if (auto v = n.get(key)) args.push_back(std::string(key) + " => " + g.sql(v));
    // MAKE_INTERVAL has no week parameter, so weeks are refused instead of being dropped silently.
    if (n.get(Key::week)) g.unsupported(n, "weeks");
    return g.func_texts(g.func_name("MAKE_INTERVAL"), args);
  });
  d->set_rendering(Kind::CurrentTimestamp,
                   [](G g, N) { return g.func_name("CURRENT_TIMESTAMP") + "()"; });
  d->rename(Kind::AnyValue, "ANY_VALUE");
  d->set_rendering(Kind::GroupConcat, [](G g, N n) {
    NodePtr value = n.this_();
    const NodePtr sep = n.get(Key::separator);
    // A parsed STRING_AGG(x, s ORDER BY o) carries its ordering on the value; BigQuery reads
    // the ordering only after the last argument (before the delimiter it would order by the
    // delimiter too and join with the default one), and its LIMIT after that.
    std::string limit;
    // The limit is peeled off first because it wraps the ordering; testing for the ordering first
    // would miss it under a limit.
    if (value && value->kind() == Kind::Limit && value->this_() && value->expression()) {
      limit = " LIMIT " + g.sql(value->expression());
      value = value->this_();
    }
    std::string order;
    if (value && value->kind() == Kind::Order && value->this_()) {
      order = " ORDER BY " + g.expressions(value->expressions());
      value = value->this_();
    }
    std::vector<std::string> args{g.sql(value)};
    if (sep) args.push_back(g.sql(sep));
    // The suffix joins the last argument without a comma, whether that is the separator or,
    // without one, the value: STRING_AGG(x, s ORDER BY o LIMIT 5) or STRING_AGG(x ORDER BY o LIMIT
    // 5).
    args.back() += order + limit;
    return g.func_texts(g.func_name("STRING_AGG"), args);
  });
  d->rename(Kind::LogicalAnd, "LOGICAL_AND");
  d->rename(Kind::LogicalOr, "LOGICAL_OR");
  d->rename(Kind::ApproxDistinct, "APPROX_COUNT_DISTINCT");
  d->rename(Kind::ArgMax, "MAX_BY");
  d->rename(Kind::ArgMin, "MIN_BY");
  d->rename(Kind::CountIf, "COUNTIF");
  return d;
}

}  // namespace sqltree::detail
