// The built-in dialects, each written from its engine's own SQL: DuckDB, Trino, BigQuery,
// Postgres, Snowflake and SQLite. Each starts from the generic base and states only what
// its engine writes differently.

#include <algorithm>

#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/dialects_internal.hpp"

namespace sqltree::detail {

namespace {

using G = const Generator&;
using N = const Node&;

// A call of `name` over the named arguments, in the order given (absent ones skipped).
Writer call(std::string name, std::vector<std::string> names) {
  // The argument names are interned once, when the dialect is built. The lambda captures the keys
  // and the name by value because it outlives this call and runs later for the nodes of its kind.
  std::vector<Key> keys;
  for (auto& k : names) keys.push_back(Key::intern(k));
  return [name, keys](G g, N n, std::string& out) {
    Generator::Call c(g, out, name);
    for (Key k : keys) {
      if (const Node* v = n.get_raw(k)) {
        c.arg(*v);
      } else {
        // A name that holds no single node is tried as a list, and each element becomes an
        // argument of its own. Skipping leaves no placeholder: IF over this, true and false with
        // no false branch gives IF(c, a). An absent name in the middle would move the later
        // arguments one place to the left, so optional names belong at the end of the list.
        for (auto& e : n.list(k)) c.arg(*e);
      }
    }
    c.finish();
  };
}

// The unit of a date function as text: a Var or literal's text, upper case, DAY by default.
std::string unit_text(N n, std::string_view key = "unit") {
  std::string u = n.text(key);
  // An empty text means the node carries no unit, so such a date function counts in days. A unit
  // given as month comes back as MONTH. The result has no quotes; callers whose engine wants a
  // string wrap it in string_literal themselves.
  if (u.empty()) u = "DAY";
  // The inner cast matters because toupper is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Nests a variadic call as binary calls: f(f(a, b), c).
Rendering nested_binary(std::string name) {
  // The operands are this, when set, followed by the expressions list, so a node that keeps its
  // first array apart from the rest still nests in source order. With operands a, b and c and the
  // name ARRAY_CAT, acc goes from a to ARRAY_CAT(a, b) to ARRAY_CAT(ARRAY_CAT(a, b), c).
  return [name](G g, N n) {
    NodeList args;
    if (auto t = n.this_()) args.push_back(t);
    for (auto& e : n.expressions()) args.push_back(e);
    if (args.empty()) return g.func(name, {});
    std::string acc = g.sql(args[0]);
    // From here on acc is finished SQL text, not a node, which is why the calls are built with
    // func_texts rather than func.
    for (std::size_t i = 1; i < args.size(); ++i)
      acc = g.func_texts(g.func_name(name), {acc, g.sql(args[i])});
    // With one operand the loop never runs, so the call is added here; otherwise f(a) would come
    // out as a bare a.
    if (args.size() == 1) acc = g.func_texts(g.func_name(name), {acc});
    return acc;
  };
}

// Writes an operator as a two-argument call, as in BITWISE_AND(a, b). The operands are the this
// and expression arguments, left before right, and a missing one is skipped. As arguments of a
// call they are separated by the comma, so the result doesn't depend on operator precedence.
Writer binary_call(std::string name) {
  return [name](G g, N n, std::string& out) {
    Generator::Call c(g, out, name);
    if (const Node* left = n.get_raw(Key::this_)) c.arg(*left);
    if (const Node* right = n.get_raw(Key::expression)) c.arg(*right);
    c.finish();
  };
}

// [a, b, ...]
void bracket_array(G g, N n, std::string& out) {
  out += '[';
  g.write_list(out, n.expressions());
  out += ']';
}

// IGNORE NULLS / RESPECT NULLS written inside the call's parentheses.
Rendering nulls_inside(std::string words) {
  return [words](G g, N n) {
    std::string inner = g.sql(n.this_());
    // When the inner text ends with a closing parenthesis, that character is cut off, the words go
    // in, and it is put back: FIRST_VALUE(x) becomes FIRST_VALUE(x IGNORE NULLS). The emptiness
    // test must come first, since back() on an empty string is undefined. Text that doesn't end in
    // a parenthesis gets the words after it.
    if (!inner.empty() && inner.back() == ')')
      return inner.substr(0, inner.size() - 1) + " " + words + ")";
    return inner + " " + words;
  };
}

// Gives the name of a struct field's key, or an empty string when there is no key. The Trino
// struct rendering reads an empty name as an unnamed field.
std::string field_name(const NodePtr& key) {
  if (!key) return {};
  return key->name();
}

// ILIKE for engines without it: LOWER(a) LIKE LOWER(b).
std::string lower_like(G g, N n) {
  // The replacement is built as nodes and rendered through g, so LIKE and both LOWER calls follow
  // the rules of the dialect being written. a ILIKE 'X%' becomes LOWER(a) LIKE LOWER('X%'). The
  // pattern is lowered too, since an upper-case letter in it could not match lowered text.
  NodePtr like = binary(Kind::Like, func("LOWER", {n.this_()}), func("LOWER", {n.expression()}));
  return g.sql(*like);
}

void common_function_names(Dialect& d) { (void)d; }

// DATE_DIFF('unit', start, end) and, on Trino, DATE_ADD('unit', n, x) name the unit first.
void add_date_readers(Dialect& d, bool date_add_unit_first) {
  // The node keeps the end in this and the start in expression, the reverse of the call's order.
  // DATE_DIFF('day', a, b) gives this = b, expression = a and unit = day, and the DuckDB and Trino
  // renderings swap them back. A call without exactly three arguments gives null instead of a
  // node.
  auto diff = [](NodeList args) -> NodePtr {
    if (args.size() != 3) return nullptr;
    // A quoted unit is turned into a Var, so 'day' and a bare DAY reach the renderings in the same
    // shape. Any other expression is kept as it is.
    NodePtr unit = args[0]->is_string() ? var(args[0]->name()) : args[0];
    return Node::make(Kind::DateDiff, {{"this", args[2]}, {"expression", args[1]}, {"unit", unit}});
  };
  d.add_function_reader("DATE_DIFF", diff);
  d.add_function_reader("DATEDIFF", diff);
  if (date_add_unit_first) {
    // DATE_ADD('day', 3, x) has the amount in the middle and the date last, so this is taken from
    // the third argument and expression from the second. DuckDB passes false for this flag and
    // keeps the inherited reading of DATE_ADD.
    d.add_function_reader("DATE_ADD", [](NodeList args) -> NodePtr {
      if (args.size() != 3) return nullptr;
      NodePtr unit = args[0]->is_string() ? var(args[0]->name()) : args[0];
      return Node::make(Kind::DateAdd,
                        {{"this", args[2]}, {"expression", args[1]}, {"unit", unit}});
    });
  }
}

// ---- DuckDB ---------------------------------------------------------------------------------

std::shared_ptr<Dialect> make_duckdb() {
  // The new dialect is layered on base_dialect(), so what isn't set below stays generic. The
  // registrations come in a few forms: rename where just the function name differs, set_writer for
  // code that appends to the output buffer, set_rendering for code that returns a string, and
  // unsupported where the dialect offers no form.
  auto d = std::make_shared<Dialect>("duckdb", &base_dialect());
  auto& s = d->settings;
  // DuckDB lists count from 1, so indexes need an offset that the generic base doesn't apply by
  // itself.
  s.index_offset = 1;
  s.null_ordering = "nulls_are_last";
  s.array_type_style = "suffix";
  s.struct_open = "(";
  s.struct_close = ")";
  s.bracket_arrays = true;
  s.brace_structs = true;
  s.double_colon_casts = true;
  s.double_quoted_strings = false;
  s.timestamp_precision = false;
  common_function_names(*d);
  add_date_readers(*d, false);

  // Several types share one name here, so writing is not reversible: CHAR, VARCHAR and text all
  // end up as TEXT, and BINARY and VARBINARY both as BLOB.
  d->set_type_name(Type::VARCHAR, "TEXT");
  d->set_type_name(Type::CHAR, "TEXT");
  d->set_type_name(Type::BINARY, "BLOB");
  d->set_type_name(Type::VARBINARY, "BLOB");
  d->set_type_name(Type::FLOAT, "REAL");
  d->set_type_name(Type::INT128, "HUGEINT");
  d->set_type_name(Type::UINT128, "UHUGEINT");
  d->set_type_name(Type::UINT, "UINTEGER");
  d->set_type_name(Type::DATETIME, "TIMESTAMP");
  // The precision and scale are part of the name, because DuckDB has no separate big decimal type
  // and 38 digits is the widest DECIMAL it holds.
  d->set_type_name(Type::BIGDECIMAL, "DECIMAL(38, 9)");
  d->unsupported_type(Type::VARIANT);
  d->unsupported_type(Type::OBJECT);

  d->set_writer(Kind::Array, bracket_array);
  d->set_writer(Kind::Struct, [](G g, N n, std::string& out) {
    // The brace form needs a name for each field. A single entry that is neither a PropertyEQ nor
    // an Alias sends the entire struct to ROW(...), and so does an empty struct, which has no
    // entries to name.
    bool named = !n.expressions().empty();
    for (auto& e : n.expressions())
      if (!e->is(Kind::PropertyEQ) && !e->is(Kind::Alias)) named = false;
    if (!named) return g.write_func(out, "ROW", n.expressions());
    out += '{';
    bool first = true;
    for (auto& e : n.expressions()) {
      // The two named forms store their parts differently. An Alias has the value in this and its
      // name in the alias; a PropertyEQ has the key in this and the value in expression. Both 1 AS
      // a and a = 1 come out as {'a': 1}.
      std::string key = e->is(Kind::Alias) ? e->alias() : field_name(e->this_());
      const Node* value = e->get_raw(e->is(Kind::Alias) ? Key::this_ : Key::expression);
      if (!first) out += ", ";
      g.write_string_literal(out, key);
      out += ": ";
      if (value) g.write(out, *value);
      first = false;
    }
    out += '}';
  });
  d->set_writer(Kind::Star, [](G g, N n, std::string& out) {
    out += '*';
    // The two lists are independent, and EXCLUDE is written before REPLACE, the order DuckDB's
    // grammar expects. DuckDB spells the first one EXCLUDE, although the node's argument is called
    // except.
    const NodeList& except = n.list(Key::except);
    if (!except.empty()) {
      out += " EXCLUDE (";
      g.write_list(out, except);
      out += ')';
    }
    const NodeList& replace = n.list(Key::replace);
    if (!replace.empty()) {
      out += " REPLACE (";
      g.write_list(out, replace);
      out += ')';
    }
  });
  // DuckDB has list comprehensions of its own, so this writes [x + 1 FOR x IN xs IF x > 0], with
  // the IF part left out when there is no condition.
  d->set_rendering(Kind::Comprehension, [](G g, N n) {
    std::string out = "[" + g.sql(n.this_()) + " FOR " + g.sql(n.expression()) + " IN " +
                      g.sql(n.get(Key::iterator));
    if (auto c = n.get(Key::condition)) out += " IF " + g.sql(c);
    return out + "]";
  });
  d->set_rendering(Kind::HexString, [](G g, N n) {
    return g.func_name("FROM_HEX") + "(" + g.string_literal(n.text(Key::this_)) + ")";
  });
  // In DuckDB the caret is exponentiation, so an infix a ^ b would compute a power. The function
  // call avoids that.
  d->set_writer(Kind::BitwiseXor, binary_call("XOR"));
  d->set_rendering(Kind::IntDiv, [](G g, N n) { return g.binary(n, "//"); });
  d->set_rendering(Kind::JSONExtract, [](G g, N n) { return g.binary(n, "->"); });
  d->set_rendering(Kind::JSONExtractScalar, [](G g, N n) { return g.binary(n, "->>"); });
  // DuckDB takes the words before the closing parenthesis of the call, not after it.
  d->set_rendering(Kind::IgnoreNulls, nulls_inside("IGNORE NULLS"));
  d->set_rendering(Kind::RespectNulls, nulls_inside("RESPECT NULLS"));
  d->set_writer(Kind::Map, call("MAP", {"keys", "values"}));
  d->set_writer(Kind::ParseJSON, call("JSON", {"this"}));
  d->set_writer(Kind::JSONObject, call("JSON_OBJECT", {"expressions"}));

  d->rename(Kind::ArraySize, "ARRAY_LENGTH");
  d->rename(Kind::ArrayContains, "ARRAY_CONTAINS");
  // The generic node can hold more than two arrays, so they are folded pairwise from the left:
  // three lists give LIST_CONCAT(LIST_CONCAT(a, b), c).
  d->set_rendering(Kind::ArrayConcat, nested_binary("LIST_CONCAT"));
  d->rename(Kind::ArrayDistinct, "LIST_DISTINCT");
  d->unsupported(Kind::ArrayExcept);
  d->set_rendering(Kind::ArrayIntersect, nested_binary("ARRAY_INTERSECT"));
  d->rename(Kind::ArrayFilter, "LIST_FILTER");
  d->rename(Kind::Transform, "LIST_TRANSFORM");
  // LIST_REDUCE has no step that runs on the final value, so a finishing function is reported
  // rather than silently dropped. The merge lambda comes before the initial value, the opposite of
  // Trino's REDUCE.
  d->set_rendering(Kind::Reduce, [](G g, N n) {
    if (n.get(Key::finish)) g.unsupported(n, "a finishing function");
    return g.func("LIST_REDUCE", {n.this_(), n.get(Key::merge), n.get(Key::initial)});
  });
  d->rename(Kind::ArraySlice, "ARRAY_SLICE");
  d->set_rendering(Kind::SortArray, [](G g, N n) {
    // A missing asc means ascending; the order is descending when asc is present and false.
    // Testing the flag alone would treat a plain sort as descending.
    bool desc = n.has(Key::asc) && !n.flag(Key::asc);
    // With no stated place for NULLs the short functions are enough. Once nulls_first is set,
    // either way, both the direction and the placement are spelled out, as in ARRAY_SORT(x,
    // 'DESC', 'NULLS LAST').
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
  // RANGE stops before its end and GENERATE_SERIES includes it. From 1 to 3 the first gives 1, 2
  // and the second gives 1, 2, 3, so choosing the wrong name changes the result without an error.
  d->set_rendering(Kind::GenerateSeries, [](G g, N n) {
    return g.func(n.flag(Key::is_end_exclusive) ? "RANGE" : "GENERATE_SERIES",
                  {n.get(Key::start), n.get(Key::end), n.get(Key::step)});
  });
  d->rename(Kind::RegexpLike, "REGEXP_MATCHES");
  d->rename(Kind::RegexpSplit, "STRING_SPLIT_REGEX");
  d->rename(Kind::Split, "STR_SPLIT");
  // STRPOS searches from the beginning of the string, so a node that asks for another start can't
  // be expressed by dropping that argument.
  d->set_rendering(Kind::StrPosition, [](G g, N n) {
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
  // The unit goes first and in quotes, as in DATE_TRUNC('MONTH', x).
  d->set_rendering(Kind::DateTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"),
                        {g.string_literal(unit_text(n)), g.sql(n.this_())});
  });
  // This fetches the rendering just registered for DateTrunc, so it must stay below that
  // registration. Moved above it, the lookup would not find the DuckDB form.
  d->set_rendering(Kind::TimestampTrunc, d->rendering(Kind::DateTrunc));
  // Undoes the swap made by the DATE_DIFF reader. The start is in expression and the end in this,
  // so writing expression first gives DATE_DIFF('DAY', start, end); the other order would flip the
  // sign of the result.
  auto duck_diff = [](G g, N n) {
    return g.func_texts(g.func_name("DATE_DIFF"),
                        {g.string_literal(unit_text(n)), g.sql(n.expression()), g.sql(n.this_())});
  };
  d->set_rendering(Kind::DateDiff, duck_diff);
  d->set_rendering(Kind::TimestampDiff, duck_diff);
  // Date addition is written with the operator, x plus an interval of the given amount and unit.
  // Building an Add node leaves the spelling of the interval to the generator.
  auto duck_add = [](G g, N n) {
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
    // The table fixes the order of the terms, largest unit first, whatever order the node's
    // arguments were given in. It is static, so it is built once and shared by later calls.
    static const std::vector<std::pair<std::string, std::string>> parts = {
        {"year", "TO_YEARS"}, {"month", "TO_MONTHS"},   {"week", "TO_WEEKS"},    {"day", "TO_DAYS"},
        {"hour", "TO_HOURS"}, {"minute", "TO_MINUTES"}, {"second", "TO_SECONDS"}};
    std::string out;
    for (auto& [key, fn] : parts) {
      // Each part that is present adds one term, and the plus sign is written from the second term
      // on. Year 1 and day 3 give TO_YEARS(1) + TO_DAYS(3). With no part at all, the zero interval
      // below keeps the result a valid expression.
      if (auto v = n.get(key)) out += (out.empty() ? "" : " + ") + g.func(fn, {v});
    }
    return out.empty() ? std::string("INTERVAL '0' SECOND") : out;
  });
  d->set_rendering(Kind::Datetime, [](G g, N n) {
    if (n.expression()) g.unsupported(n, "a time part");
    return g.sql(*cast(n.this_(), DataType::make(Type::TIMESTAMP)));
  });
  // Timestamp maps to the zoned type and Datetime above to the plain one, the same split BigQuery
  // makes between its TIMESTAMP and DATETIME. A cast has no place for a separate zone, so that
  // argument is reported.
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
    // The separator is filled in here when the node has none, so the written call carries the
    // comma explicitly.
    NodePtr sep = n.get(Key::separator);
    return g.func_texts(g.func_name("STRING_AGG"),
                        {g.sql(n.this_()), sep ? g.sql(sep) : g.string_literal(",")});
  });
  d->rename(Kind::Try, "TRY");
  return d;
}

// ---- Trino ----------------------------------------------------------------------------------

std::shared_ptr<Dialect> make_trino() {
  auto d = std::make_shared<Dialect>("trino", &base_dialect());
  auto& s = d->settings;
  // Trino arrays count from 1 and reject index 0, so the offset has to match.
  s.index_offset = 1;
  s.null_ordering = "nulls_are_last";
  s.array_type_style = "paren";
  s.struct_open = "(";
  s.struct_close = ")";
  s.interval_type_qualifiers = true;
  s.json_arrows = false;
  // Trino's DATE_ADD also names the unit first, so both kinds of reader are wanted here, unlike in
  // DuckDB.
  add_date_readers(*d, true);

  d->set_type_name(Type::TEXT, "VARCHAR");
  d->set_type_name(Type::INT, "INTEGER");
  d->set_type_name(Type::FLOAT, "REAL");
  d->set_type_name(Type::BINARY, "VARBINARY");
  d->set_type_name(Type::DATETIME, "TIMESTAMP");
  d->set_type_name(Type::TIMESTAMPTZ, "TIMESTAMP WITH TIME ZONE");
  d->set_type_name(Type::TIMETZ, "TIME WITH TIME ZONE");
  d->set_type_name(Type::STRUCT, "ROW");
  d->set_type_name(Type::INTERVAL, "INTERVAL DAY TO SECOND");
  // Trino has no unsigned integers, no 128-bit integer and no types that fix a timestamp's unit by
  // name. These are marked unsupported so that they aren't written under a generic name.
  for (Type t : {Type::INT128, Type::UINT128, Type::UBIGINT, Type::UINT, Type::USMALLINT,
                 Type::UTINYINT, Type::BIT, Type::TIMESTAMP_S, Type::TIMESTAMP_MS,
                 Type::TIMESTAMP_NS, Type::VARIANT, Type::OBJECT})
    d->unsupported_type(t);

  d->set_rendering(Kind::Struct, [](G g, N n) {
    // The two lists grow together, one entry per field: values holds the rendered value, schema
    // the field's name and type, or an empty string for an unnamed field. The row is built first,
    // and the schema matters only if some field has a name.
    std::vector<std::string> values, schema;
    bool named = false;
    for (auto& e : n.expressions()) {
      NodePtr value = e;
      std::string key;
      if (e->is(Kind::PropertyEQ)) {
        key = field_name(e->this_());
        value = e->expression();
      } else if (e->is(Kind::Alias)) {
        key = e->alias();
        value = e->this_();
      }
      values.push_back(g.sql(value));
      if (!key.empty()) {
        named = true;
        // Trino's ROW constructor can't name fields, so names have to come from an outer cast, and
        // that cast needs each field's type. The type is read from the value's own cast, which is
        // why a named value must be a Cast or a TryCast.
        if (!value->is(Kind::Cast) && !value->is(Kind::TryCast))
          g.unsupported(n, "a named field needs a typed value (a cast) to be written as ROW");
        schema.push_back(g.sql(*to_identifier(key)) + " " + g.sql(value->get(Key::to)));
      } else {
        schema.push_back("");
      }
    }
    std::string row = g.func_texts(g.func_name("ROW"), values);
    if (!named) return row;
    std::string type = "ROW(";
    for (std::size_t i = 0; i < schema.size(); ++i) {
      // Once one field is named the cast has to describe them all, so an empty schema entry means
      // the struct mixes both styles.
      if (schema[i].empty()) g.unsupported(n, "a mix of named and unnamed fields");
      type += (i ? ", " : "") + schema[i];
    }
    // The first closing parenthesis ends the ROW type and the second ends the CAST. A field a
    // holding CAST(1 AS INTEGER) gives CAST(ROW(CAST(1 AS INTEGER)) AS ROW(a INTEGER)).
    return "CAST(" + row + " AS " + type + "))";
  });
  d->set_writer(Kind::If, call("IF", {"this", "true", "false"}));
  d->set_rendering(Kind::Interval, [](G g, N n) {
    // Trino's interval literal takes a quoted constant and nothing else. A literal 5 gives
    // INTERVAL '5' DAY and a negated one moves its sign inside the quotes, INTERVAL '-5' DAY.
    // Other amounts are multiplied with a one-unit interval, as in (n) * INTERVAL '1' DAY, where
    // the parentheses keep a sum like a + b together.
    NodePtr v = n.this_();
    std::string unit = unit_text(n);
    if (v && v->is(Kind::Literal)) return "INTERVAL " + g.string_literal(v->name()) + " " + unit;
    if (v && v->is(Kind::Neg) && v->this_() && v->this_()->is(Kind::Literal))
      return "INTERVAL " + g.string_literal("-" + v->this_()->name()) + " " + unit;
    return "(" + g.sql(v) + ") * INTERVAL '1' " + unit;
  });
  d->set_rendering(Kind::ILike, lower_like);
  // Trino has no way to leave out or replace columns of a star. Writing a bare * would quietly
  // return other columns than the query asked for, so both lists are reported.
  d->set_rendering(Kind::Star, [](G g, N n) {
    if (!n.list(Key::except).empty() || !n.list(Key::replace).empty())
      g.unsupported(n, "EXCEPT or REPLACE on *");
    return std::string("*");
  });
  // Trino has no bitwise operators, so each one becomes a function call. BITWISE_NOT has a single
  // operand and therefore uses call instead of binary_call.
  d->set_writer(Kind::BitwiseAnd, binary_call("BITWISE_AND"));
  d->set_writer(Kind::BitwiseOr, binary_call("BITWISE_OR"));
  d->set_writer(Kind::BitwiseXor, binary_call("BITWISE_XOR"));
  d->set_writer(Kind::BitwiseNot, call("BITWISE_NOT", {"this"}));
  d->set_writer(Kind::BitwiseLeftShift, binary_call("BITWISE_LEFT_SHIFT"));
  d->set_writer(Kind::BitwiseRightShift, binary_call("BITWISE_RIGHT_SHIFT"));
  d->unsupported(Kind::IntDiv);
  d->set_rendering(Kind::Bracket, [](G g, N n) {
    // A safe access (NULL out of range) is ELEMENT_AT.
    if (!n.flag(Key::safe)) return bracket_sql(g, n);
    // The flag is cleared on a copy because n is const and may be shared, and bracket_sql is then
    // given a node for a plain access.
    NodePtr copy = n.copy();
    copy->unset(Key::safe);
    std::string plain = bracket_sql(g, *copy);
    std::string index = plain.substr(plain.rfind('[') + 1);
    index.pop_back();
    return g.func_texts(g.func_name("ELEMENT_AT"), {g.sql(n.this_()), index});
  });
  d->set_writer(Kind::Map, call("MAP", {"keys", "values"}));
  d->rename(Kind::JSONExtract, "JSON_EXTRACT");
  d->rename(Kind::JSONExtractScalar, "JSON_EXTRACT_SCALAR");
  d->rename(Kind::ParseJSON, "JSON_PARSE");

  d->rename(Kind::ArraySize, "CARDINALITY");
  d->rename(Kind::ArrayContains, "CONTAINS");
  d->rename(Kind::ArrayConcat, "CONCAT");
  d->rename(Kind::ArrayDistinct, "ARRAY_DISTINCT");
  d->rename(Kind::ArrayExcept, "ARRAY_EXCEPT");
  d->set_rendering(Kind::ArrayIntersect, nested_binary("ARRAY_INTERSECT"));
  d->rename(Kind::ArrayFilter, "FILTER");
  d->rename(Kind::Transform, "TRANSFORM");
  d->set_rendering(Kind::Reduce, [](G g, N n) {
    // Trino's REDUCE requires its fourth argument, so the identity lambda stands in when the node
    // has no finishing function. The initial value comes before the merge lambda.
    std::string finish = n.get(Key::finish) ? g.sql(n.get(Key::finish)) : "s -> s";
    return g.func_texts(g.func_name("REDUCE"), {g.sql(n.this_()), g.sql(n.get(Key::initial)),
                                                g.sql(n.get(Key::merge)), finish});
  });
  // Trino's SLICE takes a start and a length; builders put the length in `end`.
  d->set_writer(Kind::ArraySlice, call("SLICE", {"this", "start", "end"}));
  d->set_rendering(Kind::SortArray, [](G g, N n) {
    bool desc = n.has(Key::asc) && !n.flag(Key::asc);
    bool nulls_first = n.flag(Key::nulls_first);
    // Trino's ARRAY_SORT is ascending with NULLs last, which fits a plain sort as it stands.
    if (!desc && !nulls_first) return g.func("ARRAY_SORT", {n.this_()});
    // Reversing the ascending result puts NULLs first: 1, 2, NULL turns into NULL, 2, 1. That
    // serves a descending sort with NULLs first or with no stated placement. Ascending with NULLs
    // first and descending with NULLs last can't be made from these two functions and fall through
    // to the report.
    if (desc && (nulls_first || !n.has(Key::nulls_first)))
      return g.func_texts(g.func_name("REVERSE"), {g.func("ARRAY_SORT", {n.this_()})});
    g.unsupported(n, "this NULL placement");
  });
  d->rename(Kind::ArrayReverse, "REVERSE");
  d->rename(Kind::ArrayToString, "ARRAY_JOIN");
  d->unsupported(Kind::ArraySum);
  d->rename(Kind::ArrayMin, "ARRAY_MIN");
  d->rename(Kind::ArrayMax, "ARRAY_MAX");
  d->rename(Kind::ArrayAny, "ANY_MATCH");
  d->rename(Kind::ArrayPosition, "ARRAY_POSITION");
  // SEQUENCE includes its end, so an exclusive end would produce one element too many and is
  // reported.
  d->set_rendering(Kind::GenerateSeries, [](G g, N n) {
    if (n.flag(Key::is_end_exclusive)) g.unsupported(n, "an exclusive end");
    return g.func("SEQUENCE", {n.get(Key::start), n.get(Key::end), n.get(Key::step)});
  });
  d->rename(Kind::RegexpLike, "REGEXP_LIKE");
  d->rename(Kind::Levenshtein, "LEVENSHTEIN_DISTANCE");
  d->unsupported(Kind::Soundex);
  d->unsupported(Kind::Initcap);
  d->unsupported(Kind::Factorial);
  // Trino's MD5 works on binary, so the text goes in through TO_UTF8 and the digest comes out
  // through TO_HEX. TO_HEX gives upper-case digits, and LOWER brings them to the usual lower-case
  // form.
  d->set_rendering(Kind::MD5, [](G g, N n) {
    return g.sql(*anonymous(
        "LOWER", {anonymous("TO_HEX", {anonymous("MD5", {anonymous("TO_UTF8", {n.this_()})})})}));
  });
  d->set_rendering(Kind::Left, [](G g, N n) {
    return g.func("SUBSTRING", {n.this_(), number_literal(1), n.expression()});
  });
  d->set_rendering(Kind::Right, [](G g, N n) {
    // The start is LENGTH(x) - n + 1, since positions count from 1. For 'hello' and 3 that is 5 -
    // 3 + 1 = 3, giving 'llo'. For 10 it is -4, and GREATEST raises it to 1 so the whole string is
    // returned; Trino reads a negative start as counting from the end.
    NodePtr start =
        binary(Kind::Add, binary(Kind::Sub, func("LENGTH", {n.this_()}), n.expression()),
               number_literal(1));
    return g.func("SUBSTRING", {n.this_(), func("GREATEST", {start, number_literal(1)})});
  });
  d->rename(Kind::IsNan, "IS_NAN");
  d->rename(Kind::IsInf, "IS_INFINITE");
  d->set_rendering(Kind::Log, [](G g, N n) {
    // With two arguments this is the base and expression the value, the order Trino's LOG takes.
    // With one argument this is the value itself, and base 10 is written by name.
    if (!n.expression()) return g.func("LOG10", {n.this_()});
    return g.func("LOG", {n.this_(), n.expression()});
  });
  d->set_rendering(Kind::DateTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"),
                        {g.string_literal(unit_text(n)), g.sql(n.this_())});
  });
  d->set_rendering(Kind::TimestampTrunc, d->rendering(Kind::DateTrunc));
  // The start is held in expression and the end in this, so they are written in that order to
  // match Trino's DATE_DIFF('unit', start, end).
  auto trino_diff = [](G g, N n) {
    return g.func_texts(g.func_name("DATE_DIFF"),
                        {g.string_literal(unit_text(n)), g.sql(n.expression()), g.sql(n.this_())});
  };
  d->set_rendering(Kind::DateDiff, trino_diff);
  d->set_rendering(Kind::TimestampDiff, trino_diff);
  // The amount comes before the date, the mirror of the DATE_ADD reader: DATE_ADD('DAY', 3, x).
  auto trino_add = [](G g, N n) {
    return g.func_texts(g.func_name("DATE_ADD"),
                        {g.string_literal(unit_text(n)), g.sql(n.expression()), g.sql(n.this_())});
  };
  d->set_rendering(Kind::DateAdd, trino_add);
  d->set_rendering(Kind::TimestampAdd, trino_add);
  d->rename(Kind::UnixToTime, "FROM_UNIXTIME");
  d->rename(Kind::TimeToUnix, "TO_UNIXTIME");
  // TO_UNIXTIME returns a double with the fraction, and Trino's cast to BIGINT rounds. FLOOR first
  // makes 1.7 seconds give 1 rather than 2.
  d->set_rendering(Kind::UnixSeconds, [](G g, N n) {
    return g.sql(
        *cast(func("FLOOR", {func("TO_UNIXTIME", {n.this_()})}), DataType::make(Type::BIGINT)));
  });
  d->unsupported(Kind::UnixMicros);
  d->set_writer(Kind::TimeToStr, call("DATE_FORMAT", {"this", "format"}));
  d->set_writer(Kind::ToChar, call("DATE_FORMAT", {"this", "format"}));
  d->set_writer(Kind::StrToTime, call("DATE_PARSE", {"this", "format"}));
  d->set_writer(Kind::ParseDatetime, call("DATE_PARSE", {"this", "format"}));
  d->unsupported(Kind::DateFromParts);
  d->unsupported(Kind::MakeInterval);
  d->unsupported(Kind::Datetime);
  d->unsupported(Kind::Timestamp);
  d->rename(Kind::AnyValue, "ARBITRARY");
  // The values are collected into an array and then joined: ARRAY_JOIN(ARRAY_AGG(x), ','). A
  // missing separator has to be filled in, since ARRAY_JOIN requires one.
  d->set_rendering(Kind::GroupConcat, [](G g, N n) {
    NodePtr sep = n.get(Key::separator);
    return g.func_texts(g.func_name("ARRAY_JOIN"), {g.func("ARRAY_AGG", {n.this_()}),
                                                    sep ? g.sql(sep) : g.string_literal(",")});
  });
  d->unsupported(Kind::Median, "no exact median");
  d->unsupported(Kind::PercentileCont);
  d->unsupported(Kind::PercentileDisc);
  d->unsupported(Kind::ApproxQuantiles);
  d->set_writer(Kind::ApproxQuantile, call("APPROX_PERCENTILE", {"this", "quantile"}));
  d->rename(Kind::ArgMax, "MAX_BY");
  d->rename(Kind::ArgMin, "MIN_BY");
  d->rename(Kind::BitwiseAndAgg, "BITWISE_AND_AGG");
  d->rename(Kind::BitwiseOrAgg, "BITWISE_OR_AGG");
  d->rename(Kind::BitwiseXorAgg, "BITWISE_XOR_AGG");
  d->unsupported(Kind::Comprehension);
  d->set_rendering(Kind::Unnest, [](G g, N n) {
    std::string out = g.func("UNNEST", n.expressions());
    if (n.has(Key::offset)) out += " WITH ORDINALITY";
    if (auto a = n.get(Key::alias)) out += " AS " + g.sql(a);
    return out;
  });
  return d;
}

// ---- BigQuery -------------------------------------------------------------------------------

std::shared_ptr<Dialect> make_bigquery() {
  auto d = std::make_shared<Dialect>("bigquery", &base_dialect());
  auto& s = d->settings;
  s.identifier_start = s.identifier_end = '`';
  s.backslash_string_escapes = true;
  s.null_ordering = "nulls_are_small";
  s.backtick_identifiers = true;
  s.double_quoted_strings = true;
  s.bracket_arrays = true;
  s.lambdas = false;
  s.json_arrows = false;
  s.timestamp_precision = false;
  // BigQuery's LOG takes the value first, while the node holds the base in this and the value in
  // expression. LOG(8, 2) is read as this = 2 and expression = 8, and the Log rendering below
  // swaps them back. Changing one of the two without the other would exchange base and value.
  d->add_function_reader("LOG", [](NodeList args) -> NodePtr {
    if (args.size() != 2) return nullptr;
    return Node::make(Kind::Log, {{"this", args[1]}, {"expression", args[0]}});  // LOG(value, base)
  });
  // These are words BigQuery refuses as bare identifiers; a column of such a name must be written
  // in backticks. The assignment replaces the set as a whole, so nothing from the earlier settings
  // is kept.
  s.reserved_words = {"ALL",
                      "AND",
                      "ANY",
                      "ARRAY",
                      "AS",
                      "ASC",
                      "ASSERT_ROWS_MODIFIED",
                      "AT",
                      "BETWEEN",
                      "BY",
                      "CASE",
                      "CAST",
                      "COLLATE",
                      "CONTAINS",
                      "CREATE",
                      "CROSS",
                      "CUBE",
                      "CURRENT",
                      "DEFAULT",
                      "DEFINE",
                      "DESC",
                      "DISTINCT",
                      "ELSE",
                      "END",
                      "ENUM",
                      "ESCAPE",
                      "EXCEPT",
                      "EXCLUDE",
                      "EXISTS",
                      "EXTRACT",
                      "FALSE",
                      "FETCH",
                      "FOLLOWING",
                      "FOR",
                      "FROM",
                      "FULL",
                      "GROUP",
                      "GROUPING",
                      "GROUPS",
                      "HASH",
                      "HAVING",
                      "IF",
                      "IGNORE",
                      "IN",
                      "INNER",
                      "INTERSECT",
                      "INTERVAL",
                      "INTO",
                      "IS",
                      "JOIN",
                      "LATERAL",
                      "LEFT",
                      "LIKE",
                      "LIMIT",
                      "LOOKUP",
                      "MERGE",
                      "NATURAL",
                      "NEW",
                      "NO",
                      "NOT",
                      "NULL",
                      "NULLS",
                      "OF",
                      "ON",
                      "OR",
                      "ORDER",
                      "OUTER",
                      "OVER",
                      "PARTITION",
                      "PRECEDING",
                      "PROTO",
                      "QUALIFY",
                      "RANGE",
                      "RECURSIVE",
                      "RESPECT",
                      "RIGHT",
                      "ROLLUP",
                      "ROWS",
                      "SELECT",
                      "SET",
                      "SOME",
                      "STRUCT",
                      "TABLESAMPLE",
                      "THEN",
                      "TO",
                      "TREAT",
                      "TRUE",
                      "UNBOUNDED",
                      "UNION",
                      "UNNEST",
                      "USING",
                      "WHEN",
                      "WHERE",
                      "WINDOW",
                      "WITH",
                      "WITHIN"};

  // BigQuery's TIMESTAMP is an instant and its DATETIME has no zone, so the words are crossed over
  // when read, and the type names below cross them back. A BigQuery TIMESTAMP becomes TIMESTAMPTZ
  // in the tree, which Trino writes as TIMESTAMP WITH TIME ZONE. The readers and the names must be
  // changed together.
  d->add_type_word("TIMESTAMP", Type::TIMESTAMPTZ);
  d->add_type_word("DATETIME", Type::TIMESTAMP);
  // BigQuery has one integer type, so the narrower ones are widened and their tighter range is not
  // kept.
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
  for (Type t : {Type::MAP, Type::INT128, Type::UINT128, Type::UBIGINT, Type::UINT, Type::USMALLINT,
                 Type::UTINYINT, Type::BIT, Type::UUID, Type::TIMETZ, Type::TIMESTAMP_S,
                 Type::TIMESTAMP_MS, Type::TIMESTAMP_NS, Type::VARIANT, Type::OBJECT})
    d->unsupported_type(t);

  d->set_writer(Kind::Array, bracket_array);
  // BigQuery wants ALL or DISTINCT spelled out after a set operator, so the three operators don't
  // use the generic writers.
  d->set_writer(Kind::Union,
                [](G g, N n, std::string& out) { write_set_operation(g, out, n, "UNION", true); });
  d->set_writer(Kind::Except,
                [](G g, N n, std::string& out) { write_set_operation(g, out, n, "EXCEPT", true); });
  d->set_writer(Kind::Intersect, [](G g, N n, std::string& out) {
    write_set_operation(g, out, n, "INTERSECT", true);
  });
  // The prefix turns the cast into SAFE_CAST, which gives NULL where a plain CAST would raise an
  // error.
  d->set_writer(Kind::TryCast, [](G g, N n, std::string& out) { write_cast(g, out, n, "SAFE_"); });
  d->set_writer(Kind::If, call("IF", {"this", "true", "false"}));
  d->set_rendering(Kind::ILike, lower_like);
  d->set_writer(Kind::IntDiv, binary_call("DIV"));
  // BigQuery has no percent operator, so the remainder is a call as well.
  d->set_writer(Kind::Mod, binary_call("MOD"));
  d->set_rendering(Kind::HexString, [](G g, N n) {
    return g.func_name("FROM_HEX") + "(" + g.string_literal(n.text(Key::this_)) + ")";
  });
  d->set_rendering(Kind::Bracket, [](G g, N n) {
    if (n.flag(Key::safe)) {
      std::string out = g.operand(n, n.this_()) + "[SAFE_OFFSET(";
      NodePtr copy = n.copy();
      copy->unset(Key::safe);
      std::string plain = bracket_sql(g, *copy);
      std::size_t open = plain.find('[');
      return out + plain.substr(open + 1, plain.size() - open - 2) + ")]";
    }
    return bracket_sql(g, n);
  });
  d->unsupported(Kind::Lambda);
  d->unsupported(Kind::Comprehension);
  d->unsupported(Kind::Filter);
  d->unsupported(Kind::Map);
  d->set_rendering(Kind::IgnoreNulls, nulls_inside("IGNORE NULLS"));
  d->set_rendering(Kind::RespectNulls, nulls_inside("RESPECT NULLS"));
  d->set_rendering(Kind::Unnest, [](G g, N n) {
    std::string out = g.func("UNNEST", n.expressions());
    if (auto a = n.get(Key::alias)) {
      // BigQuery names the element column, not a table.
      const NodeList& cols = a->list(Key::columns);
      // When the alias lists columns, the first one names the element. Otherwise the alias's own
      // name is used, so UNNEST(xs) with alias t and column x is written AS x, and with t alone AS
      // t.
      out += " AS " + g.sql(cols.empty() ? a->this_() : cols[0]);
    }
    if (auto off = n.get(Key::offset)) {
      out += " WITH OFFSET";
      // The offset argument may be a name or just a marker that an offset is wanted. A name is
      // written after AS; a marker leaves the bare WITH OFFSET, and BigQuery then calls the column
      // offset.
      if (off->is(Kind::Identifier) || off->is(Kind::Column)) out += " AS " + g.sql(off);
    }
    return out;
  });
  // BigQuery gets a subquery over the unnested array here: the element is named _col and compared
  // with the value, and EXISTS turns the match into a boolean.
  d->set_rendering(Kind::ArrayContains, [](G g, N n) {
    return "EXISTS(SELECT 1 FROM UNNEST(" + g.sql(n.this_()) +
           ") AS _col WHERE _col = " + g.sql(n.expression()) + ")";
  });
  d->rename(Kind::ArraySize, "ARRAY_LENGTH");
  // These have no single BigQuery function of the same meaning set here. Several would take a
  // lambda, which this dialect marks as unsupported too.
  for (Kind k : {Kind::ArrayDistinct,  Kind::ArrayExcept,    Kind::ArrayIntersect,
                 Kind::ArrayFilter,    Kind::Transform,      Kind::Reduce,
                 Kind::ArraySlice,     Kind::SortArray,      Kind::ArraySum,
                 Kind::ArrayMin,       Kind::ArrayMax,       Kind::ArrayAny,
                 Kind::ArrayPosition,  Kind::Flatten,        Kind::Factorial,
                 Kind::FromBase,       Kind::Typeof,         Kind::Try,
                 Kind::RegexpSplit,    Kind::Median,         Kind::ApproxQuantile,
                 Kind::PercentileCont, Kind::PercentileDisc, Kind::FromISO8601Timestamp})
    d->unsupported(k);
  d->rename(Kind::ArrayReverse, "ARRAY_REVERSE");
  d->rename(Kind::ArrayToString, "ARRAY_TO_STRING");
  d->set_rendering(Kind::GenerateSeries, [](G g, N n) {
    if (n.flag(Key::is_end_exclusive)) g.unsupported(n, "an exclusive end");
    return g.func("GENERATE_ARRAY", {n.get(Key::start), n.get(Key::end), n.get(Key::step)});
  });
  d->set_writer(Kind::Struct, [](G g, N n, std::string& out) { write_struct_base(g, out, n); });
  d->rename(Kind::JSONExtract, "JSON_EXTRACT");
  d->rename(Kind::JSONExtractScalar, "JSON_EXTRACT_SCALAR");
  d->rename(Kind::ParseJSON, "PARSE_JSON");
  d->rename(Kind::RegexpLike, "REGEXP_CONTAINS");
  // SAFE_ORDINAL counts from 1, like the part index, and gives NULL past the end instead of an
  // error. Part 2 of 'a-b' split on '-' is SPLIT('a-b', '-')[SAFE_ORDINAL(2)], which is 'b'.
  d->set_rendering(Kind::SplitPart, [](G g, N n) {
    return g.func("SPLIT", {n.this_(), n.get(Key::delimiter)}) + "[SAFE_ORDINAL(" +
           g.sql(n.get(Key::part_index)) + ")]";
  });
  d->rename(Kind::Levenshtein, "EDIT_DISTANCE");
  // TO_HEX gives lower-case digits in BigQuery and MD5 accepts text, so neither the LOWER nor the
  // TO_UTF8 of the Trino form is needed.
  d->set_rendering(Kind::MD5, [](G g, N n) {
    return g.sql(*anonymous("TO_HEX", {anonymous("MD5", {n.this_()})}));
  });
  d->set_rendering(Kind::ConcatWs, [](G g, N n) {
    // The first expression is the separator and the rest are the values, so an empty list has to
    // be caught before begin() + 1 and all[0] are used. CONCAT_WS('-', a, b) becomes
    // ARRAY_TO_STRING([a, b], '-'), with the separator moved to the end.
    const NodeList& all = n.expressions();
    if (all.empty()) g.unsupported(n, "no separator");
    NodeList rest(all.begin() + 1, all.end());
    return g.func_texts(g.func_name("ARRAY_TO_STRING"), {g.sql(*array(rest)), g.sql(all[0])});
  });
  d->rename(Kind::IsNan, "IS_NAN");
  d->rename(Kind::IsInf, "IS_INF");
  d->set_rendering(Kind::Log, [](G g, N n) {
    if (!n.expression()) return g.func("LOG10", {n.this_()});
    return g.func("LOG", {n.expression(), n.this_()});  // LOG(value, base)
  });
  // BigQuery has no PI function; the arc cosine of -1 is exactly pi, and the degree and radian
  // conversions below use the same term.
  d->set_rendering(Kind::Pi, [](G g, N) { return g.func_name("ACOS") + "(-1)"; });
  d->set_writer(Kind::Degrees, [](G g, N n, std::string& out) {
    // The argument is wrapped so that the multiplication covers all of it: without the parentheses
    // a + b would have just b converted.
    out += '(';
    g.write(out, n, Key::this_);
    out += ") * 180 / ";
    g.write_func_name(out, "ACOS");
    out += "(-1)";
  });
  d->set_writer(Kind::Radians, [](G g, N n, std::string& out) {
    out += '(';
    g.write(out, n, Key::this_);
    out += ") * ";
    g.write_func_name(out, "ACOS");
    out += "(-1) / 180";
  });
  // BigQuery puts the unit last and as a bare keyword, DATE_TRUNC(x, MONTH), so unit_text is
  // passed without string_literal.
  d->set_rendering(Kind::DateTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"), {g.sql(n.this_()), unit_text(n)});
  });
  d->set_rendering(Kind::TimestampTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("TIMESTAMP_TRUNC"), {g.sql(n.this_()), unit_text(n)});
  });
  // BigQuery subtracts its second argument from its first, so end and start are written in the
  // order the node holds them, with no swap.
  d->set_rendering(Kind::DateDiff, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_DIFF"),
                        {g.sql(n.this_()), g.sql(n.expression()), unit_text(n)});
  });
  d->set_rendering(Kind::TimestampDiff, [](G g, N n) {
    return g.func_texts(g.func_name("TIMESTAMP_DIFF"),
                        {g.sql(n.this_()), g.sql(n.expression()), unit_text(n)});
  });
  // The amount and unit travel together as an interval argument, DATE_ADD(x, INTERVAL 3 DAY),
  // instead of as separate arguments.
  d->set_rendering(Kind::DateAdd, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_ADD"),
                        {g.sql(n.this_()), g.sql(*interval(n.expression(), unit_text(n)))});
  });
  d->set_rendering(Kind::TimestampAdd, [](G g, N n) {
    return g.func_texts(g.func_name("TIMESTAMP_ADD"),
                        {g.sql(n.this_()), g.sql(*interval(n.expression(), unit_text(n)))});
  });
  d->rename(Kind::UnixToTime, "TIMESTAMP_SECONDS");
  d->rename(Kind::TimeToUnix, "UNIX_SECONDS");
  // BigQuery's formatting and parsing functions take the format first, the reverse of the argument
  // order used for DuckDB, Trino and Postgres.
  d->set_writer(Kind::TimeToStr, call("FORMAT_TIMESTAMP", {"format", "this"}));
  d->set_writer(Kind::ToChar, call("FORMAT_TIMESTAMP", {"format", "this"}));
  d->set_writer(Kind::StrToTime, call("PARSE_TIMESTAMP", {"format", "this"}));
  d->set_writer(Kind::ParseDatetime, call("PARSE_DATETIME", {"format", "this"}));
  d->set_writer(Kind::DateFromParts, call("DATE", {"year", "month", "day"}));
  d->set_rendering(Kind::MakeInterval, [](G g, N n) {
    std::vector<std::string> args;
    // Parts are passed by name, as in MAKE_INTERVAL(year => 1, day => 3), so a missing one can be
    // left out without shifting the others. There is no week parameter, hence the report below.
    for (auto key : {"year", "month", "day", "hour", "minute", "second"})
      if (auto v = n.get(key)) args.push_back(std::string(key) + " => " + g.sql(v));
    if (n.get(Key::week)) g.unsupported(n, "weeks");
    return g.func_texts(g.func_name("MAKE_INTERVAL"), args);
  });
  d->set_rendering(Kind::CurrentTimestamp,
                   [](G g, N) { return g.func_name("CURRENT_TIMESTAMP") + "()"; });
  d->rename(Kind::AnyValue, "ANY_VALUE");
  // An absent separator is skipped by call, which is correct here because BigQuery's STRING_AGG
  // joins with a comma by default.
  d->set_writer(Kind::GroupConcat, call("STRING_AGG", {"this", "separator"}));
  d->rename(Kind::LogicalAnd, "LOGICAL_AND");
  d->rename(Kind::LogicalOr, "LOGICAL_OR");
  d->rename(Kind::ApproxDistinct, "APPROX_COUNT_DISTINCT");
  d->rename(Kind::ArgMax, "MAX_BY");
  d->rename(Kind::ArgMin, "MIN_BY");
  d->rename(Kind::CountIf, "COUNTIF");
  return d;
}

// ---- Postgres -------------------------------------------------------------------------------

std::shared_ptr<Dialect> make_postgres() {
  auto d = std::make_shared<Dialect>("postgres", &base_dialect());
  auto& s = d->settings;
  s.index_offset = 1;
  s.null_ordering = "nulls_are_large";
  s.array_type_style = "suffix";
  s.struct_open = "(";
  s.struct_close = ")";
  s.single_string_interval = true;
  s.double_colon_casts = true;
  s.lambdas = false;
  s.interval_type_qualifiers = true;

  // Postgres has no one-byte integer, so the next larger type holds the value.
  d->set_type_name(Type::TINYINT, "SMALLINT");
  d->set_type_name(Type::FLOAT, "REAL");
  d->set_type_name(Type::DOUBLE, "DOUBLE PRECISION");
  d->set_type_name(Type::BINARY, "BYTEA");
  d->set_type_name(Type::VARBINARY, "BYTEA");
  d->set_type_name(Type::DATETIME, "TIMESTAMP");
  d->set_type_name(Type::BIT, "BIT VARYING");
  for (Type t : {Type::STRUCT, Type::MAP, Type::INT128, Type::UINT128, Type::UBIGINT, Type::UINT,
                 Type::USMALLINT, Type::UTINYINT, Type::TIMESTAMP_S, Type::TIMESTAMP_MS,
                 Type::TIMESTAMP_NS, Type::VARIANT, Type::OBJECT, Type::BIGDECIMAL})
    d->unsupported_type(t);

  d->set_rendering(Kind::Struct, [](G g, N n) {
    // A Postgres ROW constructor has no field names. The names would be lost in the output, so one
    // named entry is enough to report the struct.
    for (auto& e : n.expressions())
      if (e->is(Kind::PropertyEQ) || e->is(Kind::Alias)) g.unsupported(n, "named fields");
    return g.func("ROW", n.expressions());
  });
  d->unsupported(Kind::TryCast);
  d->unsupported(Kind::IgnoreNulls);
  d->unsupported(Kind::RespectNulls);
  d->unsupported(Kind::Lambda);
  d->unsupported(Kind::Comprehension);
  d->set_rendering(Kind::Star, [](G g, N n) {
    if (!n.list(Key::except).empty() || !n.list(Key::replace).empty())
      g.unsupported(n, "EXCEPT or REPLACE on *");
    return std::string("*");
  });
  // Postgres writes exclusive or as #, because its caret means exponentiation.
  d->set_rendering(Kind::BitwiseXor, [](G g, N n) { return g.binary(n, "#"); });
  d->set_writer(Kind::IntDiv, binary_call("DIV"));
  d->set_rendering(Kind::JSONExtract, [](G g, N n) { return g.binary(n, "->"); });
  d->set_rendering(Kind::JSONExtractScalar, [](G g, N n) { return g.binary(n, "->>"); });
  d->set_rendering(Kind::ParseJSON,
                   [](G g, N n) { return g.sql(*cast(n.this_(), DataType::make(Type::JSON))); });
  d->set_rendering(Kind::HexString, [](G g, N n) {
    return g.func_name("DECODE") + "(" + g.string_literal(n.text(Key::this_)) + ", 'hex')";
  });
  d->rename(Kind::ArraySize, "CARDINALITY");
  // The value is wrapped in a one-element array, since @> asks whether the left array contains all
  // elements of the right one: xs @> ARRAY[3].
  d->set_rendering(Kind::ArrayContains, [](G g, N n) {
    return g.operand(n, n.this_()) + " @> ARRAY[" + g.sql(n.expression()) + "]";
  });
  // ARRAY_CAT takes exactly two arrays, so longer lists are nested.
  d->set_rendering(Kind::ArrayConcat, nested_binary("ARRAY_CAT"));
  d->rename(Kind::ArrayToString, "ARRAY_TO_STRING");
  d->rename(Kind::ArrayPosition, "ARRAY_POSITION");
  for (Kind k : {Kind::ArrayDistinct,
                 Kind::ArrayExcept,
                 Kind::ArrayIntersect,
                 Kind::ArrayFilter,
                 Kind::Transform,
                 Kind::Reduce,
                 Kind::ArraySlice,
                 Kind::SortArray,
                 Kind::ArrayReverse,
                 Kind::ArraySum,
                 Kind::ArrayMin,
                 Kind::ArrayMax,
                 Kind::ArrayAny,
                 Kind::Flatten,
                 Kind::IsNan,
                 Kind::IsInf,
                 Kind::FromBase,
                 Kind::Try,
                 Kind::ArgMax,
                 Kind::ArgMin,
                 Kind::ApproxQuantile,
                 Kind::ApproxQuantiles,
                 Kind::DateDiff,
                 Kind::TimestampDiff,
                 Kind::RegexpExtractAll,
                 Kind::RegexpSplit,
                 Kind::FromISO8601Timestamp,
                 Kind::UnixSeconds,
                 Kind::UnixMicros,
                 Kind::Datetime,
                 Kind::Timestamp,
                 Kind::Map})
    d->unsupported(k);
  d->set_rendering(Kind::RegexpLike, [](G g, N n) { return g.binary(n, "~"); });
  // REGEXP_MATCH returns an array of captured texts, and element 1 is the first group, or the
  // whole match when the pattern has no group. The outer parentheses are required, because
  // Postgres doesn't allow a subscript directly on a function call. Without a match the result is
  // NULL.
  d->set_rendering(Kind::RegexpExtract, [](G g, N n) {
    if (n.get(Key::group)) g.unsupported(n, "a group argument");
    return "(" + g.func("REGEXP_MATCH", {n.this_(), n.expression()}) + ")[1]";
  });
  d->rename(Kind::Split, "STRING_TO_ARRAY");
  d->rename(Kind::Typeof, "PG_TYPEOF");
  d->rename(Kind::GroupConcat, "STRING_AGG");
  // The median is the continuous percentile at 0.5: for 1, 2, 3, 4 it interpolates to 2.5.
  d->set_rendering(Kind::Median, [](G g, N n) {
    return "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY " + g.sql(n.this_()) + ")";
  });
  // The node has the ordered value in this and the fraction in expression. The fraction becomes
  // the argument and the value moves to the ORDER BY, as in PERCENTILE_CONT(0.9) WITHIN GROUP
  // (ORDER BY x).
  d->set_rendering(Kind::PercentileCont, [](G g, N n) {
    return g.func("PERCENTILE_CONT", {n.expression()}) + " WITHIN GROUP (ORDER BY " +
           g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::PercentileDisc, [](G g, N n) {
    return g.func("PERCENTILE_DISC", {n.expression()}) + " WITHIN GROUP (ORDER BY " +
           g.sql(n.this_()) + ")";
  });
  // The count is exact rather than estimated, which answers the same question but can cost more on
  // large inputs.
  d->set_rendering(Kind::ApproxDistinct, [](G g, N n) {
    return g.func_name("COUNT") + "(DISTINCT " + g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::CountIf, [](G g, N n) {
    return g.func_name("COUNT") + "(*) FILTER(WHERE " + g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::DateTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"),
                        {g.string_literal(unit_text(n)), g.sql(n.this_())});
  });
  d->set_rendering(Kind::TimestampTrunc, d->rendering(Kind::DateTrunc));
  auto pg_add = [](G g, N n) {
    NodePtr v = n.expression();
    // A literal amount goes straight into the interval. Anything else, a column or a negated
    // number included, can't stand inside a Postgres interval string, so it multiplies an interval
    // of one unit. An amount of n days adds n times one day to the date.
    NodePtr step = v && v->is(Kind::Literal)
                       ? interval(v, unit_text(n))
                       : binary(Kind::Mul, v, interval(string_literal("1"), unit_text(n)));
    return g.sql(*binary(Kind::Add, n.this_(), step));
  };
  d->set_rendering(Kind::DateAdd, pg_add);
  d->set_rendering(Kind::TimestampAdd, pg_add);
  d->rename(Kind::UnixToTime, "TO_TIMESTAMP");
  d->set_rendering(Kind::TimeToUnix,
                   [](G g, N n) { return "EXTRACT(EPOCH FROM " + g.sql(n.this_()) + ")"; });
  d->set_writer(Kind::TimeToStr, call("TO_CHAR", {"this", "format"}));
  d->set_writer(Kind::StrToTime, call("TO_TIMESTAMP", {"this", "format"}));
  d->set_writer(Kind::ParseDatetime, call("TO_TIMESTAMP", {"this", "format"}));
  d->set_writer(Kind::DateFromParts, call("MAKE_DATE", {"year", "month", "day"}));
  d->set_rendering(Kind::MakeInterval, [](G g, N n) {
    // Each pair links the node's argument to Postgres's parameter name, and these are plural, with
    // mins and secs shortened. Minute 5 gives MAKE_INTERVAL(mins => 5). Unlike BigQuery, Postgres
    // accepts weeks.
    static const std::vector<std::pair<std::string, std::string>> parts = {
        {"year", "years"}, {"month", "months"}, {"week", "weeks"}, {"day", "days"},
        {"hour", "hours"}, {"minute", "mins"},  {"second", "secs"}};
    std::vector<std::string> args;
    for (auto& [key, word] : parts)
      if (auto v = n.get(key)) args.push_back(word + " => " + g.sql(v));
    return g.func_texts(g.func_name("MAKE_INTERVAL"), args);
  });
  return d;
}

// ---- Snowflake and SQLite (names, with the renderings asked of them) ------------------------

std::shared_ptr<Dialect> make_snowflake() {
  auto d = std::make_shared<Dialect>("snowflake", &base_dialect());
  d->settings.null_ordering = "nulls_are_large";
  d->settings.index_offset = 0;
  d->set_type_name(Type::STRUCT, "OBJECT");
  d->set_type_name(Type::TIMESTAMPTZ, "TIMESTAMP_TZ");
  d->set_type_name(Type::TIMESTAMP, "TIMESTAMP_NTZ");
  d->set_type_name(Type::DOUBLE, "DOUBLE");
  // This takes over the writing of whole types. Arrays, structs and maps become the bare words
  // ARRAY and OBJECT, so an array of integers loses its element type; other types go through
  // type_sql with the names set above.
  d->set_rendering(Kind::DataType, [](G g, N n) {
    Type t = DataType::type_of(n);
    if (t == Type::ARRAY) return std::string("ARRAY");
    if (t == Type::STRUCT) return std::string("OBJECT");
    if (t == Type::MAP) return std::string("OBJECT");
    return g.type_sql(n);
  });
  d->set_writer(Kind::If, call("IFF", {"this", "true", "false"}));
  d->set_writer(Kind::Array, bracket_array);
  d->rename(Kind::ArraySize, "ARRAY_SIZE");
  // Snowflake's ARRAY_CONTAINS takes the value first and the array second, so the node's two parts
  // are written in reverse.
  d->set_rendering(Kind::ArrayContains, [](G g, N n) {
    return g.func_texts(g.func_name("ARRAY_CONTAINS"), {g.sql(n.expression()), g.sql(n.this_())});
  });
  d->unsupported(Kind::Lambda);
  return d;
}

std::shared_ptr<Dialect> make_sqlite() {
  auto d = std::make_shared<Dialect>("sqlite", &base_dialect());
  d->settings.null_ordering = "nulls_are_small";
  // SQLite stores values in a few storage classes, so the declared types collapse onto INTEGER,
  // REAL, TEXT and BLOB. Booleans are kept as integers, dates and times as text.
  for (Type t : {Type::BOOLEAN, Type::TINYINT, Type::SMALLINT, Type::INT, Type::BIGINT,
                 Type::UBIGINT, Type::UINT, Type::USMALLINT, Type::UTINYINT})
    d->set_type_name(t, "INTEGER");
  for (Type t : {Type::FLOAT, Type::DOUBLE, Type::DECIMAL}) d->set_type_name(t, "REAL");
  for (Type t : {Type::CHAR, Type::VARCHAR, Type::TEXT, Type::JSON, Type::DATE, Type::TIME,
                 Type::TIMESTAMP, Type::TIMESTAMPTZ, Type::DATETIME, Type::UUID})
    d->set_type_name(t, "TEXT");
  d->set_type_name(Type::BINARY, "BLOB");
  d->set_type_name(Type::VARBINARY, "BLOB");
  for (Type t : {Type::ARRAY, Type::STRUCT, Type::MAP, Type::INTERVAL}) d->unsupported_type(t);
  d->set_rendering(Kind::DataType, [](G g, N n) {
    Type t = DataType::type_of(n);
    // The bare type word is returned without parameters, so VARCHAR(10) is written as TEXT.
    std::string word = g.dialect().type_text(t);
    return word;  // SQLite ignores lengths and precisions
  });
  for (Kind k : {Kind::Array, Kind::Struct, Kind::Lambda, Kind::Unnest, Kind::TryCast, Kind::ILike})
    d->unsupported(k);
  d->set_writer(Kind::If, call("IIF", {"this", "true", "false"}));
  // A SQLite blob literal is X followed by the digits in quotes. The node's digits are copied as
  // they are, so this relies on them being plain hexadecimal text.
  d->set_rendering(Kind::HexString, [](G, N n) { return "X'" + n.text(Key::this_) + "'"; });
  return d;
}

}  // namespace

std::vector<std::shared_ptr<const Dialect>> builtin_dialects() {
  // base_dialect() hands out a reference to an object this pointer doesn't own, so the deleter
  // does nothing; the default one would delete the base when the last pointer went away.
  std::shared_ptr<const Dialect> base(&base_dialect(), [](const Dialect*) {});
  // The generic base comes first, as the same object on each call, while the engine dialects are
  // built afresh each time. A new make_ function takes effect once it is added to this list.
  return {
      base,         make_duckdb(), make_trino(), make_bigquery(), make_postgres(), make_snowflake(),
      make_sqlite()};
}

}  // namespace sqltree::detail
