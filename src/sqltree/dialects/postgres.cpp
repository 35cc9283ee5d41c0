// The Postgres dialect: what its engine writes differently from the generic base.

#include <algorithm>

#include "sqltree/builders.hpp"
#include "sqltree/dialects/common.hpp"

namespace sqltree::detail {

// Builds a fresh Postgres dialect over the generic base, purely for writing: it registers no
// function readers here. Settings and type names steer the generator's own text, and renderings
// and writers replace the base's SQL for kinds that Postgres spells differently. Kinds and types
// without a counterpart are marked unsupported instead of being approximated, and some renderings
// refuse only certain forms of a node. The DateTrunc rendering must be set before TimestampTrunc
// copies it.
std::shared_ptr<Dialect> make_postgres() {
  auto d = std::make_shared<Dialect>("postgres", &base_dialect());
  auto& s = d->settings;
  s.index_offset = 1;
  // Postgres sorts NULL as if it were larger than any value: last when ascending, first when
  // descending.
  s.null_ordering = "nulls_are_large";
  s.array_type_style = "suffix";
  s.struct_open = "(";
  s.struct_close = ")";
  s.single_string_interval = true;
  s.double_colon_casts = true;
  s.lambdas = false;
  s.interval_type_qualifiers = true;

  // Postgres has no one-byte integer, so the next wider type stands in.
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
    // A ROW(...) constructor cannot name its fields, so one named field is enough to refuse the
    // struct.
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
  // In Postgres # is exclusive or, while ^ is exponentiation.
  d->set_rendering(Kind::BitwiseXor, [](G g, N n) { return g.binary(n, "#"); });
  d->set_writer(Kind::IntDiv, binary_call("DIV"));
  d->set_rendering(Kind::JSONExtract, [](G g, N n) { return g.binary(n, "->"); });
  d->set_rendering(Kind::JSONExtractScalar, [](G g, N n) { return g.binary(n, "->>"); });
  d->set_rendering(Kind::ParseJSON,
                   [](G g, N n) { return g.sql(*cast(n.this_(), DataType::make(Type::JSON))); });
  d->set_rendering(Kind::HexString, [](G g, N n) {
    // Decoding gives a BYTEA value: DECODE('FF', 'hex') is one byte.
    return g.func_name("DECODE") + "(" + g.string_literal(n.text(Key::this_)) + ", 'hex')";
  });
  // CARDINALITY gives 0 for an empty array, where Postgres's ARRAY_LENGTH gives NULL.
  d->rename(Kind::ArraySize, "CARDINALITY");
  d->set_rendering(Kind::ArrayContains, [](G g, N n) {
    // Membership is written as containment of a one-element array: tags @> ARRAY[5] holds when 5
    // is among the tags.
    return g.operand(n, n.this_()) + " @> ARRAY[" + g.sql(n.expression()) + "]";
  });
  // ARRAY_CAT takes exactly two arrays, so longer lists are nested from the left.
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
  d->set_rendering(Kind::RegexpExtract, [](G g, N n) {
    if (n.get(Key::group)) g.unsupported(n, "a group argument");
    // REGEXP_MATCH returns an array of text, so [1] picks the first capture, or the whole match if
    // the pattern has no group. The parentheses are required to subscript a function result.
    // Without a match the result is NULL.
    return "(" + g.func("REGEXP_MATCH", {n.this_(), n.expression()}) + ")[1]";
  });
  d->rename(Kind::Split, "STRING_TO_ARRAY");
  d->rename(Kind::Typeof, "PG_TYPEOF");
  d->rename(Kind::GroupConcat, "STRING_AGG");
  d->set_rendering(Kind::Median, [](G g, N n) {
    // The continuous percentile at 0.5 interpolates as a median does: 1, 2, 3, 4 gives 2.5.
    return "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY " + g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::PercentileCont, [](G g, N n) {
    // The fraction is in expression and the measured value in this, so the value moves into the
    // ORDER BY.
    return g.func("PERCENTILE_CONT", {n.expression()}) + " WITHIN GROUP (ORDER BY " +
           g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::PercentileDisc, [](G g, N n) {
    // The discrete form returns a value that occurs in the input: 0.5 over 1, 2, 3, 4 gives 2, not
    // 2.5.
    return g.func("PERCENTILE_DISC", {n.expression()}) + " WITHIN GROUP (ORDER BY " +
           g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::ApproxDistinct, [](G g, N n) {
    // An exact distinct count takes the place of the approximate one.
    return g.func_name("COUNT") + "(DISTINCT " + g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::CountIf, [](G g, N n) {
    // FILTER keeps only rows where the condition is true, so NULL is not counted and no rows give
    // 0.
    return g.func_name("COUNT") + "(*) FILTER(WHERE " + g.sql(n.this_()) + ")";
  });
  d->set_rendering(Kind::DateTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"),
                        {g.string_literal(unit_text(n)), g.sql(n.this_())});
  });
  d->set_rendering(Kind::TimestampTrunc, d->rendering(Kind::DateTrunc));
  auto pg_add = [](G g, N n) {
    NodePtr v = n.expression();
    // An INTERVAL literal can hold only a constant. A literal 3 goes straight into it, while a
    // column c becomes c * INTERVAL '1 DAY'. A negated number is not a Literal node, so it takes
    // the multiplication too.
    NodePtr step = v && v->is(Kind::Literal)
                       ? interval(v, unit_text(n))
                       : binary(Kind::Mul, v, interval(string_literal("1"), unit_text(n)));
    return g.sql(*binary(Kind::Add, n.this_(), step));
  };
  d->set_rendering(Kind::DateAdd, pg_add);
  d->set_rendering(Kind::TimestampAdd, pg_add);
  // The one-argument TO_TIMESTAMP reads epoch seconds; the two-argument calls below parse text by
  // a format.
  d->rename(Kind::UnixToTime, "TO_TIMESTAMP");
  d->set_rendering(Kind::TimeToUnix,
                   [](G g, N n) { return "EXTRACT(EPOCH FROM " + g.sql(n.this_()) + ")"; });
  d->set_writer(Kind::TimeToStr, call("TO_CHAR", {"this", "format"}));
  d->set_writer(Kind::StrToTime, call("TO_TIMESTAMP", {"this", "format"}));
  d->set_writer(Kind::ParseDatetime, call("TO_TIMESTAMP", {"this", "format"}));
  d->set_writer(Kind::DateFromParts, call("MAKE_DATE", {"year", "month", "day"}));
  d->set_rendering(Kind::MakeInterval, [](G g, N n) {
    static const std::vector<std::pair<std::string, std::string>> parts = {
        {"year", "years"}, {"month", "months"}, {"week", "weeks"}, {"day", "days"},
        {"hour", "hours"}, {"minute", "mins"},  {"second", "secs"}};
    std::vector<std::string> args;
    // Named notation lets absent parts be skipped: year 1 and day 2 give MAKE_INTERVAL(years => 1,
    // days => 2). With no parts the call is empty, which Postgres reads as a zero interval.
    for (auto& [key, word] : parts)
      if (auto v = n.get(key)) args.push_back(word + " => " + g.sql(v));
    return g.func_texts(g.func_name("MAKE_INTERVAL"), args);
  });
  return d;
}

}  // namespace sqltree::detail
