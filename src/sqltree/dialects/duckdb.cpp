// The DuckDB dialect: what its engine writes differently from the generic base.

#include <algorithm>

#include "sqltree/builders.hpp"
#include "sqltree/dialects/common.hpp"

// Literal pieces are appended as views: their length is known, no strlen runs.
using namespace std::string_view_literals;

namespace sqltree::detail {

// Builds a fresh DuckDB dialect whose parent is the generic base and returns it for the caller to
// share. Data runs both ways through it: function readers turn the argument list of a parsed call
// into a tree node, or return null to decline it, while writers append a node's SQL to a buffer
// and renderings return it as a string. Settings and type names steer the text that the generator
// writes itself. Two steps depend on order: trust_line_feeds comes after the writers it marks, and
// TimestampTrunc copies the DateTrunc rendering, which must be set by then.
std::shared_ptr<Dialect> make_duckdb() {
  auto d = std::make_shared<Dialect>("duckdb", &base_dialect());
  auto& s = d->settings;
  // DuckDB counts list elements from 1, so the first element is x[1].
  s.index_offset = 1;
  s.null_ordering = "nulls_are_last";
  s.array_type_style = "suffix";
  s.struct_open = "(";
  s.struct_close = ")";
  s.bracket_arrays = true;
  s.brace_structs = true;
  s.double_colon_casts = true;
  s.double_quoted_strings = false;
  s.unicode_escape_strings = true;
  s.timestamp_precision = false;
  // With false, only DATE_DIFF and DATEDIFF get the unit-first reader; DATE_ADD is left to the
  // loop below.
  add_date_readers(*d, false);
  // DuckDB's CONTAINS and LEN take a text as well as a list, and DATE_ADD(x, INTERVAL ...)
  // takes its amount as an interval: these are kept as the calls they are, not read as the
  // list functions and the unit-and-count addition that share their names elsewhere.
  for (const char* name : {"CONTAINS", "LEN", "DATE_ADD"}) {
    // The closure owns its copy of the name, as it lives on in the dialect after the loop variable
    // is gone. DATE_ADD is kept only with two arguments; any other count is declined.
    d->add_function_reader(name, [name = std::string(name)](NodeList args) -> NodePtr {
      if (name == "DATE_ADD" && args.size() != 2) return nullptr;
      return anonymous(name, std::move(args));
    });
  }
  // STRING_AGG(DISTINCT x, s ORDER BY o): the call's DISTINCT took both arguments; the
  // separator is its own argument again, so it is written once, after the value.
  d->add_function_reader("STRING_AGG", [](NodeList args) -> NodePtr {
    // A DISTINCT over both arguments arrives as a single one. For STRING_AGG(DISTINCT x, '-' ORDER
    // BY o) that is Order(Distinct[x, '-'], o), and the result is GroupConcat with the value
    // Order(Distinct[x], o) and the separator '-'. A call whose arguments arrive separately is
    // declined here.
    if (args.size() != 1) return nullptr;
    const NodePtr order = args[0]->is(Kind::Order) ? args[0] : nullptr;
    const NodePtr distinct = order ? order->this_() : args[0];
    if (!distinct || !distinct->is(Kind::Distinct) || distinct->expressions().size() != 2)
      return nullptr;
    NodePtr value = Node::make(Kind::Distinct);
    value->put(Key::expressions, NodeList{distinct->expressions()[0]});
    // The ordering is put back around the reduced DISTINCT on a copy, so the parsed Order node
    // keeps its own child.
    if (order) {
      NodePtr ordered = order->copy();
      ordered->put(Key::this_, value);
      value = ordered;
    }
    return Node::make(Kind::GroupConcat,
                      {{"this", value}, {"separator", distinct->expressions()[1]}});
  });

  d->set_type_name(Type::VARCHAR, "TEXT");
  d->set_type_name(Type::CHAR, "TEXT");
  d->set_type_name(Type::BINARY, "BLOB");
  d->set_type_name(Type::VARBINARY, "BLOB");
  d->set_type_name(Type::FLOAT, "REAL");
  d->set_type_name(Type::INT128, "HUGEINT");
  d->set_type_name(Type::UINT128, "UHUGEINT");
  d->set_type_name(Type::UINT, "UINTEGER");
  d->set_type_name(Type::DATETIME, "TIMESTAMP");
  d->set_type_name(Type::BIGDECIMAL, "DECIMAL(38, 9)");
  d->unsupported_type(Type::VARIANT);
  d->unsupported_type(Type::OBJECT);

  d->set_writer(Kind::Array, bracket_array);
  d->set_writer(Kind::Struct, [](G g, N n, SqlBuffer& out) {
    bool named = !n.expressions().empty();
    // The brace form needs a name for every field. One unnamed field, or an empty struct, sends
    // the whole value to ROW(...).
    for (auto& e : n.expressions())
      if (!e->is(Kind::PropertyEQ) && !e->is(Kind::Alias)) named = false;
    if (!named) return g.write_func(out, "ROW", n.expressions());
    out += '{';
    bool first = true;
    for (auto& e : n.expressions()) {
      // A field's name is nearly always a name node's stored text, read in place.
      const Node* name = e->is(Kind::Alias) ? nullptr : e->get_raw(Key::this_);
      // Points into the node to avoid a string copy. Star, Column and Dot keys go through
      // field_name instead, and an alias, for which name is null, through alias(). In those cases
      // key owns the text and must outlive the view passed to write_string_literal.
      const std::string* stored =
          name && !name->is(Kind::Star) && !name->is(Kind::Column) && !name->is(Kind::Dot)
              ? name->string_arg(Key::this_)
              : nullptr;
      std::string key;
      if (!stored) key = e->is(Kind::Alias) ? e->alias() : field_name(e->this_());
      // The two forms keep the value in different places: an Alias has it in this, a PropertyEQ in
      // expression, where this is the name. Both 1 AS a and a := 1 come out as {'a': 1}.
      const Node* value = e->get_raw(e->is(Kind::Alias) ? Key::this_ : Key::expression);
      if (!first) out += ", "sv;
      g.write_string_literal(out, stored ? std::string_view(*stored) : std::string_view(key));
      out += ": "sv;
      if (value) g.write(out, *value);
      first = false;
    }
    out += '}';
  });
  d->set_writer(Kind::Star, [](G g, N n, SqlBuffer& out) {
    out += '*';
    write_star_modifiers(g, out, n, " EXCLUDE (");
  });
  d->mark_never_refusing({Kind::Struct, Kind::Star});
  // Must follow the set_writer calls for these kinds, since it marks the writers the dialect holds
  // at this moment.
  trust_line_feeds(*d, {Kind::Array, Kind::Struct, Kind::Star});
  d->set_rendering(Kind::Comprehension, [](G g, N n) {
    // A comprehension with a condition reads [x + 1 FOR x IN items IF x > 0]; without one the IF
    // part is left out.
    std::string out = "[" + g.sql(n.this_()) + " FOR " + g.sql(n.expression()) + " IN " +
                      g.sql(n.get(Key::iterator));
    if (auto c = n.get(Key::condition)) out += " IF " + g.sql(c);
    return out + "]";
  });
  d->set_rendering(Kind::HexString, [](G g, N n) {
    return g.func_name("FROM_HEX") + "(" + g.string_literal(n.text(Key::this_)) + ")";
  });
  // A function call is needed because ^ means exponentiation in DuckDB.
  d->set_writer(Kind::BitwiseXor, binary_call("XOR"));
  d->set_rendering(Kind::IntDiv, [](G g, N n) { return g.binary(n, "//"); });
  // DuckDB's COUNT_IF is NULL over no rows (a FILTER that keeps none, an empty frame or input);
  // a count of the true values is 0 there.
  d->set_rendering(Kind::CountIf, [](G g, N n) {
    // The CASE has no ELSE, so a false or NULL condition gives NULL, which COUNT skips: true,
    // false, NULL counts as 1.
    return g.func_name("COUNT") + "(CASE WHEN " + g.sql(n.this_()) + " THEN 1 END)";
  });
  d->set_rendering(Kind::JSONExtract, [](G g, N n) { return g.binary(n, "->"); });
  // The longer arrow returns text, the shorter one above returns JSON.
  d->set_rendering(Kind::JSONExtractScalar, [](G g, N n) { return g.binary(n, "->>"); });
  // The words go just before the closing parenthesis: FIRST_VALUE(x) becomes FIRST_VALUE(x IGNORE
  // NULLS).
  d->set_rendering(Kind::IgnoreNulls, nulls_inside("IGNORE NULLS"));
  d->set_rendering(Kind::RespectNulls, nulls_inside("RESPECT NULLS"));
  d->set_writer(Kind::Map, call("MAP", {"keys", "values"}));
  d->set_writer(Kind::ParseJSON, call("JSON", {"this"}));
  // The expressions key holds a list, which call() spreads into one argument per item.
  d->set_writer(Kind::JSONObject, call("JSON_OBJECT", {"expressions"}));

  d->rename(Kind::ArraySize, "ARRAY_LENGTH");
  d->rename(Kind::ArrayContains, "ARRAY_CONTAINS");
  // Three lists become LIST_CONCAT(LIST_CONCAT(a, b), c); a single one is still wrapped, as
  // LIST_CONCAT(a).
  d->set_rendering(Kind::ArrayConcat, nested_binary("LIST_CONCAT"));
  d->rename(Kind::ArrayDistinct, "LIST_DISTINCT");
  d->unsupported(Kind::ArrayExcept);
  d->set_rendering(Kind::ArrayIntersect, nested_binary("ARRAY_INTERSECT"));
  d->rename(Kind::ArrayFilter, "LIST_FILTER");
  d->rename(Kind::Transform, "LIST_TRANSFORM");
  d->set_rendering(Kind::Reduce, [](G g, N n) {
    if (n.get(Key::finish)) g.unsupported(n, "a finishing function");
    // DuckDB takes the lambda before the initial value, so merge precedes initial.
    return g.func("LIST_REDUCE", {n.this_(), n.get(Key::merge), n.get(Key::initial)});
  });
  d->rename(Kind::ArraySlice, "ARRAY_SLICE");
  d->set_rendering(Kind::SortArray, [](G g, N n) {
    // An absent asc means ascending; only an asc that is present and false sorts downwards.
    bool desc = n.has(Key::asc) && !n.flag(Key::asc);
    // Without a stated NULL placement the short forms leave it to the engine. Once nulls_first is
    // present, both words are spelled out, as in ARRAY_SORT(x, 'DESC', 'NULLS LAST').
    if (!n.has(Key::nulls_first))
      return g.func(desc ? "ARRAY_REVERSE_SORT" : "ARRAY_SORT", {n.this_()});
    return g.func("ARRAY_SORT",
                  {n.this_(), string_literal(desc ? "DESC" : "ASC"),
                   string_literal(n.flag(Key::nulls_first) ? "NULLS FIRST" : "NULLS LAST")});
  });
  d->rename(Kind::ArrayReverse, "ARRAY_REVERSE");
  d->rename(Kind::ArrayToString, "ARRAY_TO_STRING");
  d->rename(Kind::ArraySum, "LIST_SUM");
  d->rename(Kind::ArrayMin, "LIST_MIN");
  d->rename(Kind::ArrayMax, "LIST_MAX");
  d->unsupported(Kind::ArrayAny);
  d->rename(Kind::ArrayPosition, "ARRAY_POSITION");
  d->set_rendering(Kind::GenerateSeries, [](G g, N n) {
    // RANGE stops before its end and GENERATE_SERIES includes it: from 1 to 4 they give 1, 2, 3
    // and 1, 2, 3, 4.
    return g.func(n.flag(Key::is_end_exclusive) ? "RANGE" : "GENERATE_SERIES",
                  {n.get(Key::start), n.get(Key::end), n.get(Key::step)});
  });
  d->rename(Kind::RegexpLike, "REGEXP_MATCHES");
  d->rename(Kind::RegexpSplit, "STRING_SPLIT_REGEX");
  d->rename(Kind::Split, "STR_SPLIT");
  d->set_rendering(Kind::StrPosition, [](G g, N n) {
    // STRPOS takes only the text and the substring, so a start position cannot be expressed.
    if (n.get(Key::position)) g.unsupported(n, "a start position");
    return g.func("STRPOS", {n.this_(), n.get(Key::substr)});
  });
  d->unsupported(Kind::Soundex);
  d->unsupported(Kind::Initcap);
  d->unsupported(Kind::FromBase);
  d->rename(Kind::ToChar, "STRFTIME");
  d->rename(Kind::TimeToStr, "STRFTIME");
  d->set_writer(Kind::StrToTime, call("STRPTIME", {"this", "format"}));
  d->set_writer(Kind::ParseDatetime, call("STRPTIME", {"this", "format"}));
  d->set_rendering(Kind::FromISO8601Timestamp, [](G g, N n) {
    return g.sql(*cast(n.this_(), DataType::make(Type::TIMESTAMPTZ)));
  });
  d->set_rendering(Kind::DateTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"),
                        {g.string_literal(unit_text(n)), g.sql(n.this_())});
  });
  // Copies the rendering registered just above, so this line has to stay after it.
  d->set_rendering(Kind::TimestampTrunc, d->rendering(Kind::DateTrunc));
  auto duck_diff = [](G g, N n) {
    // The node keeps the end in this and the start in expression, the way add_date_readers stores
    // them. DATE_DIFF('day', a, b) is therefore written back with a before b, and swapping them
    // would flip the sign.
    return g.func_texts(g.func_name("DATE_DIFF"),
                        {unit_argument(g, n), g.sql(n.expression()), g.sql(n.this_())});
  };
  d->set_rendering(Kind::DateDiff, duck_diff);
  d->set_rendering(Kind::TimestampDiff, duck_diff);
  auto duck_add = [](G g, N n) {
    // The addition becomes x + INTERVAL: a count of 3 without a unit adds 3 DAY, the default of
    // unit_text.
    NodePtr sum = binary(Kind::Add, n.this_(), interval(n.expression(), unit_text(n)));
    return g.sql(*sum);
  };
  d->set_rendering(Kind::DateAdd, duck_add);
  d->set_rendering(Kind::TimestampAdd, duck_add);
  d->rename(Kind::UnixToTime, "TO_TIMESTAMP");
  d->rename(Kind::TimeToUnix, "EPOCH");
  d->set_rendering(Kind::UnixSeconds, [](G g, N n) {
    return g.sql(*cast(func("EPOCH", {n.this_()}), DataType::make(Type::BIGINT)));
  });
  d->rename(Kind::UnixMicros, "EPOCH_US");
  d->set_writer(Kind::DateFromParts, call("MAKE_DATE", {"year", "month", "day"}));
  d->set_rendering(Kind::MakeInterval, [](G g, N n) {
    static const std::vector<std::pair<std::string, std::string>> parts = {
        {"year", "TO_YEARS"}, {"month", "TO_MONTHS"},   {"week", "TO_WEEKS"},    {"day", "TO_DAYS"},
        {"hour", "TO_HOURS"}, {"minute", "TO_MINUTES"}, {"second", "TO_SECONDS"}};
    std::string out;
    // Present parts are added up in table order, so year 1 and day 2 give TO_YEARS(1) +
    // TO_DAYS(2).
    for (auto& [key, fn] : parts) {
      if (auto v = n.get(key)) out += (out.empty() ? "" : " + ") + g.func(fn, {v});
    }
    // With no parts at all, a zero interval keeps the result a valid expression.
    return out.empty() ? std::string("INTERVAL '0' SECOND") : out;
  });
  d->set_rendering(Kind::Datetime, [](G g, N n) {
    if (n.expression()) g.unsupported(n, "a time part");
    return g.sql(*cast(n.this_(), DataType::make(Type::TIMESTAMP)));
  });
  d->set_rendering(Kind::Timestamp, [](G g, N n) {
    if (n.get(Key::zone)) g.unsupported(n, "a time zone argument");
    return g.sql(*cast(n.this_(), DataType::make(Type::TIMESTAMPTZ)));
  });
  d->rename(Kind::ApproxDistinct, "APPROX_COUNT_DISTINCT");
  d->set_writer(Kind::ApproxQuantile, call("APPROX_QUANTILE", {"this", "quantile"}));
  d->unsupported(Kind::ApproxQuantiles);
  d->rename(Kind::PercentileCont, "QUANTILE_CONT");
  d->rename(Kind::PercentileDisc, "QUANTILE_DISC");
  d->set_rendering(Kind::GroupConcat, [](G g, N n) {
    NodePtr value = n.this_();
    NodePtr sep = n.get(Key::separator);
    // A missing separator is written out as a comma.
    std::string separator = sep ? g.sql(sep) : g.string_literal(",");
    // A parsed STRING_AGG(x, s ORDER BY o) carries its ordering on the value; DuckDB reads
    // the ordering only after the last argument (before the separator it is taken as an
    // ordering by the separator text).
    if (value && value->kind() == Kind::Order && value->this_()) {
      // The ordering travels at the end of the separator's text, giving STRING_AGG(x, ',' ORDER BY
      // o). Its keys must be read before the next line replaces value with the bare argument.
      separator += " ORDER BY " + g.expressions(value->expressions());
      value = value->this_();
    }
    return g.func_texts(g.func_name("STRING_AGG"), {g.sql(value), separator});
  });
  d->rename(Kind::Try, "TRY");
  return d;
}

}  // namespace sqltree::detail
