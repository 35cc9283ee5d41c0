#include "lumora/_engine/components/translator/catalogue/sql/business_sqlg.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::business {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;

namespace {

NodePtr num(std::string_view text) { return sqltree::number_literal(text); }
NodePtr num(std::int64_t value) { return sqltree::number_literal(value); }
NodePtr str(std::string_view text) { return sqltree::string_literal(text); }
NodePtr ident(std::string_view name) { return sqltree::to_identifier(name); }

NodePtr bin(Kind kind, NodePtr left, NodePtr right) {
  return sqltree::binary(kind, std::move(left), std::move(right));
}
NodePtr fn1(Kind kind, NodePtr arg) { return Node::make(kind, {{Key::this_, std::move(arg)}}); }
NodePtr lowered(const Build& b, std::string_view name) { return b.recurse(b.p(name)); }
NodePtr lam(std::vector<std::string> params, NodePtr body) {
  return sqltree::lambda(std::move(params), std::move(body));
}
NodePtr transform(NodePtr array, NodePtr fn) {
  return Node::make(Kind::Transform,
                    {{Key::this_, std::move(array)}, {Key::expression, std::move(fn)}});
}
NodePtr array_filter(NodePtr array, NodePtr fn) {
  return Node::make(Kind::ArrayFilter,
                    {{Key::this_, std::move(array)}, {Key::expression, std::move(fn)}});
}
// CASE WHEN condition THEN 1 ELSE 0 END as BIGINT.
NodePtr bigint_flag(const Build& b, NodePtr condition) {
  return sqlg_bigint(b, sqltree::case_({{std::move(condition), num("1")}}, num("0")));
}
NodePtr log2(NodePtr value) {
  return Node::make(Kind::Log, {{Key::this_, num("2")}, {Key::expression, std::move(value)}});
}
NodePtr unary_neg(NodePtr value) { return sqltree::unary(Kind::Neg, std::move(value)); }
NodePtr power(NodePtr base, NodePtr exponent) {
  return bin(Kind::Pow, std::move(base), std::move(exponent));
}
NodePtr days_before(NodePtr day, std::int64_t days) {
  return bin(Kind::Sub, std::move(day), sqltree::interval(num(days), "DAY"));
}
// array_sum(values) as DataFusion spells it, written as a plain call.
NodePtr array_sum(NodeList values) { return sqltree::anonymous("array_sum", std::move(values)); }
// GREATEST(u, 1e-15): keeps a logarithm of the fraction finite.
NodePtr floored(NodePtr u) {
  return Node::make(Kind::Greatest,
                    {{Key::this_, std::move(u)}, {Key::expressions, NodeList{num("1e-15")}}});
}

}  // namespace

// --- shared pieces ------------------------------------------------------------------------

NodePtr sqlg_data_type(const Build& b, std::string_view type_sql) {
  return sqlg::dialect_data_type(b.ctx.base_language, type_sql);
}

NodePtr sqlg_bigint(const Build& b, NodePtr expr) {
  return sqltree::cast(std::move(expr), sqlg_data_type(b, "BIGINT"));
}

NodePtr sqlg_double(const Build& b, NodePtr expr) {
  return sqltree::cast(std::move(expr), sqlg_data_type(b, "DOUBLE"));
}

NodePtr sqlg_power_of_two_mask(const Build& b, NodePtr length_days) {
  return bin(Kind::Sub, sqlg_bigint(b, power(num("2"), std::move(length_days))), num("1"));
}

NodePtr sqlg_date_diff_days(const Build& b, NodePtr start, NodePtr end) {
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    NodePtr span = bin(Kind::Sub, sqltree::cast(std::move(end), sqlg_data_type(b, "TIMESTAMP")),
                       sqltree::cast(std::move(start), sqlg_data_type(b, "TIMESTAMP")));
    return sqltree::cast(sqlg::sqlg_func("date_part", {str("day"), std::move(span)}),
                         sqlg_data_type(b, "BIGINT"));
  }
  return Node::make(
      Kind::DateDiff,
      {{Key::this_, std::move(end)}, {Key::expression, std::move(start)}, {Key::unit, str("day")}});
}

NodePtr sqlg_dpipe(NodePtr left, NodePtr right) {
  return bin(Kind::DPipe, std::move(left), std::move(right));
}

NodePtr sqlg_bit_count(const Build& b, NodePtr value) {
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      return sqlg_bigint(b, sqlg::sqlg_func("bit_count", {std::move(value), num("64")}));
    case LanguageEnum::DATAFUSION: {
      // The bits of positions 0 to 56 (the day bits and the flag), summed.
      NodePtr bit =
          bin(Kind::BitwiseAnd,
              bin(Kind::Div, std::move(value),
                  sqltree::cast(power(num("2"), ident("i")), sqlg_data_type(b, "BIGINT"))),
              num("1"));
      NodePtr positions = sqlg::sqlg_func("generate_series", {num("0"), num(kActivityBitsMaxDays)});
      NodePtr sum = array_sum({transform(std::move(positions), lam({"i"}, std::move(bit)))});
      return sqlg_bigint(b, Node::make(Kind::Coalesce, {{Key::this_, std::move(sum)},
                                                        {Key::expressions, NodeList{num("0")}}}));
    }
    default:
      return sqlg_bigint(b, sqlg::sqlg_func("bit_count", {std::move(value)}));
  }
}

NodePtr sqlg_offset_days(const Build& b) {
  const datamodel::ExprPtr offset = b.p("offset_days");
  return b.ne(offset) ? b.recurse(offset) : num("0");
}

NodePtr sqlg_length_days_previous(const Build& b) {
  const datamodel::ExprPtr previous = b.p("length_days_previous");
  return b.ne(previous) ? b.recurse(previous) : lowered(b, "length_days_current");
}

NodePtr sqlg_activity_window_bits(const Build& b, NodePtr bits, NodePtr length_days,
                                  NodePtr offset_days) {
  return bin(Kind::BitwiseAnd,
             bin(Kind::BitwiseRightShift, std::move(bits), std::move(offset_days)),
             sqlg_power_of_two_mask(b, std::move(length_days)));
}

// --- activity bitmap ----------------------------------------------------------------------

NodePtr sqlg_to_activity_bits(const Build& b) {
  // The day each form walks, DuckDB's table of days and the state of Trino's fold take names
  // no feature column takes: a DATE or D feature read as the reference day would otherwise
  // read the walked day (DuckDB's subquery column, the case-insensitive lambda names of Trino
  // and DataFusion), and on DuckDB a feature T the row of a table t.
  static constexpr const char* kDay = "_lu_day";
  static constexpr const char* kAcc = "_lu_acc";
  NodePtr activity = lowered(b, "activity");
  NodePtr date_ref = lowered(b, "date_ref");
  const LanguageEnum language = b.ctx.base_language;
  // The flag: the earliest date lies more than the window before the reference day, or
  // the caller says the entity was active before.
  // DataFusion's renderer knows no ARRAY_MIN kind; the engine's array_min is called by name.
  // Trino's array_min is NULL once any element is: there it reads the dates present, as
  // DuckDB's list_min does.
  NodePtr earliest =
      language == LanguageEnum::DATAFUSION ? sqltree::anonymous("array_min", {activity})
      : language == LanguageEnum::TRINO
          ? fn1(Kind::ArrayMin,
                array_filter(activity, lam({kDay}, sqltree::not_(sqltree::is_null(ident(kDay))))))
          : fn1(Kind::ArrayMin, activity);
  NodePtr condition = bin(Kind::LT, sqlg_date_diff_days(b, date_ref, std::move(earliest)),
                          num(-kActivityBitsMaxDays));
  const datamodel::ExprPtr active_before = b.p("active_before");
  if (b.ne(active_before))
    condition = sqltree::or_({std::move(condition), b.recurse(active_before)});
  NodePtr flag =
      bin(Kind::BitwiseLeftShift, bigint_flag(b, std::move(condition)), num(kActivityBitsMaxDays));

  // The days of the window: the reference day and the 56 before it, each bit 0 to 56.
  NodePtr in_window =
      sqltree::and_({bin(Kind::GTE, ident(kDay), days_before(date_ref, kActivityBitsMaxDays)),
                     bin(Kind::LTE, ident(kDay), date_ref)});
  if (language == LanguageEnum::TRINO) {
    // The day bits OR-ed from a BIGINT 0 (Trino keeps the type of the initial state for the
    // whole fold), and 0 for a NULL array, as on DuckDB.
    NodePtr position =
        sqltree::cast(sqlg_date_diff_days(b, ident(kDay), date_ref), sqlg_data_type(b, "INTEGER"));
    NodePtr kept = array_filter(activity, lam({kDay}, std::move(in_window)));
    NodePtr step =
        lam({kAcc, kDay},
            bin(Kind::BitwiseOr, ident(kAcc),
                bin(Kind::BitwiseLeftShift, sqlg_bigint(b, num("1")), std::move(position))));
    NodePtr fold = sqlg::sqlg_func("reduce", {std::move(kept), sqlg_bigint(b, num("0")),
                                              std::move(step), lam({kAcc}, ident(kAcc))});
    NodePtr window = Node::make(
        Kind::Coalesce, {{Key::this_, std::move(fold)}, {Key::expressions, NodeList{num("0")}}});
    return sqlg_bigint(b, bin(Kind::BitwiseOr, std::move(flag), std::move(window)));
  }
  if (language == LanguageEnum::DATAFUSION) {
    // The powers of the distinct days summed: a day listed twice adds its power once.
    NodePtr kept = sqltree::anonymous("array_distinct",
                                      {array_filter(activity, lam({kDay}, std::move(in_window)))});
    NodePtr powers = transform(
        std::move(kept),
        lam({kDay},
            sqlg_bigint(b, power(num("2"), sqlg_date_diff_days(b, ident(kDay), date_ref)))));
    NodePtr window =
        sqlg_bigint(b, Node::make(Kind::Coalesce, {{Key::this_, array_sum({std::move(powers)})},
                                                   {Key::expressions, NodeList{num("0")}}}));
    return sqlg_bigint(b, bin(Kind::BitwiseOr, std::move(flag), std::move(window)));
  }
  if (language != LanguageEnum::DUCKDB) {
    refuse_dialect(b, "TO-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT",
                   "TO_ACTIVITY_BITS() is not available for SQL dialect ");
  }
  // One bit per day, OR-ed, so that a day listed twice sets its own bit once (a sum of the
  // powers carried it into the next day's bit). The list functions hold no subquery, so the
  // call may stand inside a lambda.
  NodePtr kept = array_filter(activity, lam({kDay}, std::move(in_window)));
  NodePtr bits =
      transform(std::move(kept), lam({kDay}, bin(Kind::BitwiseLeftShift, sqlg_bigint(b, num("1")),
                                                 sqlg_date_diff_days(b, ident(kDay), date_ref))));
  NodePtr window = Node::make(Kind::Coalesce,
                              {{Key::this_, sqltree::anonymous("list_bit_or", {std::move(bits)})},
                               {Key::expressions, NodeList{num("0")}}});
  return bin(Kind::BitwiseOr, std::move(flag), std::move(window));
}

NodePtr sqlg_from_activity_bits(const Build& b) {
  // The position walked takes a name no feature column takes, so that the bits or the
  // reference day, read inside the walk, stay the arguments' own values.
  static constexpr const char* kPosition = "_lu_position";
  NodePtr bits = lowered(b, "activity_bits");
  NodePtr date_ref = lowered(b, "date_ref");
  const LanguageEnum language = b.ctx.base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(b, "FROM-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT",
                   "FROM_ACTIVITY_BITS() is not available for SQL dialect ");
  }
  // The positions 0 to 55 (none for a NULL bitmap) whose bit is set, in order, each made
  // the date that many days before the reference day: the most recent first, and an empty
  // array when no day bit is set, whatever the bits above (a negative bitmap too). The list
  // functions hold no subquery, so the call may stand inside a lambda.
  NodePtr last = sqltree::case_(
      {{sqltree::not_(sqltree::is_null(bits)), num(kActivityBitsMaxDays - 1)}}, nullptr);
  NodePtr series =
      Node::make(Kind::GenerateSeries, {{Key::start, num("0")}, {Key::end, std::move(last)}});
  const bool trino = language == LanguageEnum::TRINO;
  // Trino shifts by an INTEGER.
  NodePtr shift =
      trino ? sqltree::cast(ident(kPosition), sqlg_data_type(b, "INTEGER")) : ident(kPosition);
  NodePtr is_set = bin(Kind::NEQ,
                       bin(Kind::BitwiseAnd, bits,
                           bin(Kind::BitwiseLeftShift, sqlg_bigint(b, num("1")), std::move(shift))),
                       num("0"));
  NodePtr day;
  if (trino) {
    day = Node::make(Kind::DateAdd, {{Key::this_, date_ref},
                                     {Key::expression, unary_neg(ident(kPosition))},
                                     {Key::unit, sqltree::var("DAY")}});
  } else {
    NodePtr span = sqltree::cast(
        sqlg_dpipe(sqltree::cast(ident(kPosition), sqlg_data_type(b, "VARCHAR")), str(" days")),
        sqlg_data_type(b, "INTERVAL"));
    day = sqltree::cast(bin(Kind::Sub, date_ref, std::move(span)), sqlg_data_type(b, "DATE"));
  }
  NodePtr kept = array_filter(std::move(series), lam({kPosition}, std::move(is_set)));
  return sqltree::cast(transform(std::move(kept), lam({kPosition}, std::move(day))), b.type_for());
}

NodePtr sqlg_update_activity_bit(const Build& b) {
  NodePtr bits = lowered(b, "activity_bits");
  NodePtr is_active = lowered(b, "is_active");
  NodePtr day_bits = sqlg_power_of_two_mask(b, num(kActivityBitsMaxDays));
  // The carry: the oldest day bit or anything above it is set.
  NodePtr carry = bigint_flag(
      b,
      bin(Kind::GT, bin(Kind::BitwiseRightShift, bits, num(kActivityBitsMaxDays - 1)), num("0")));
  NodePtr flag = bin(Kind::BitwiseLeftShift, std::move(carry), num(kActivityBitsMaxDays));
  NodePtr aged = bin(Kind::BitwiseLeftShift, bits, num("1"));
  NodePtr today = bigint_flag(b, std::move(is_active));
  return bin(Kind::BitwiseOr, std::move(flag),
             bin(Kind::BitwiseAnd, bin(Kind::BitwiseOr, std::move(aged), std::move(today)),
                 std::move(day_bits)));
}

namespace {
// The period of `length_days` days starting `offset` days back.
NodePtr activity_period(const Build& b) {
  NodePtr bits = lowered(b, "activity_bits");
  NodePtr length = lowered(b, "length_days");
  NodePtr offset = sqlg_offset_days(b);
  return sqlg_activity_window_bits(b, bits, std::move(length), std::move(offset));
}
NodePtr any_set(NodePtr window) { return bin(Kind::GT, std::move(window), num("0")); }
}  // namespace

NodePtr sqlg_is_active(const Build& b) { return any_set(activity_period(b)); }

NodePtr sqlg_count_active(const Build& b) { return sqlg_bit_count(b, activity_period(b)); }

NodePtr sqlg_recency(const Build& b) {
  NodePtr bits = lowered(b, "activity_bits");
  // The lowest set bit alone (x & -x); NULLIF keeps the logarithm away from 0.
  NodePtr lowest = bin(Kind::BitwiseAnd, bits, bin(Kind::Sub, num("0"), bits));
  NodePtr guarded =
      Node::make(Kind::Nullif, {{Key::this_, std::move(lowest)}, {Key::expression, num("0")}});
  return sqltree::case_({{bin(Kind::EQ, bits, num("0")), sqltree::null()}},
                        sqlg_bigint(b, log2(std::move(guarded))));
}

NodePtr sqlg_binary_representation(const Build& b) {
  return sqlg::sqlg_func("to_base", {lowered(b, "activity_bits"), num("2")});
}

NodePtr sqlg_activity_status(const Build& b) {
  NodePtr bits = lowered(b, "activity_bits");
  NodePtr current_length = lowered(b, "length_days_current");
  NodePtr previous_length = sqlg_length_days_previous(b);
  NodePtr current = any_set(sqlg_activity_window_bits(b, bits, current_length, num("0")));
  NodePtr previous =
      any_set(sqlg_activity_window_bits(b, bits, std::move(previous_length), current_length));
  NodePtr before = any_set(bin(Kind::BitwiseRightShift, bits, num(kActivityBitsMaxDays)));
  NodePtr active_now = sqltree::case_({{previous, str("retained")}}, str("resurrected"));
  NodePtr inactive_now = sqltree::case_({{previous, str("churned")}}, str("stale"));
  NodePtr otherwise = sqltree::case_({{current, std::move(active_now)}}, std::move(inactive_now));
  NodePtr is_new =
      sqltree::and_({current, sqltree::not_(previous), sqltree::not_(std::move(before))});
  return sqltree::case_({{std::move(is_new), str("new")}}, std::move(otherwise));
}

// --- time travel --------------------------------------------------------------------------

namespace {

// The records at or before the point in time, and among them the first whose time is the
// latest, picked by its position, whole: list functions hold no subquery, so the call may
// stand inside a lambda. No record in force gives NULL (on Trino too, where the position of
// a NULL is NULL and so is the element there).
NodePtr latest_record_in_force(LanguageEnum language, NodePtr records, NodePtr point_in_time) {
  static constexpr const char* kRecord = "_lu_r";
  const bool trino = language == LanguageEnum::TRINO;
  const auto time_update = [language] {
    return sqlg_lambda_row_field(language, ident(kRecord), "time_update");
  };
  NodePtr in_force = array_filter(
      std::move(records), lam({kRecord}, bin(Kind::GTE, std::move(point_in_time), time_update())));
  const auto times = [&] { return transform(in_force->copy(), lam({kRecord}, time_update())); };
  NodePtr latest =
      sqltree::anonymous(trino ? "array_position" : "list_position",
                         {times(), Node::make(Kind::ArrayMax, {{Key::this_, times()}})});
  return sqltree::anonymous(trino ? "element_at" : "list_element",
                            {std::move(in_force), std::move(latest)});
}

// SELECT picked FROM source WHERE point_in_time >= time_update ORDER BY time_update DESC
// LIMIT 1, as a scalar subquery.
NodePtr latest_record_subquery(LanguageEnum field_language, NodePtr picked, std::string_view column,
                               NodePtr source, NodePtr point_in_time) {
  const auto time_update = [&] {
    return sqlg_row_field(field_language, ident(column), "time_update");
  };
  NodePtr select = sqltree::select({std::move(picked)});
  select->from_(std::move(source));
  select->where(bin(Kind::GTE, std::move(point_in_time), time_update()));
  select->order_by({sqltree::ordered(time_update(), true)});
  select->limit(num("1"));
  return sqltree::subquery(std::move(select));
}

const std::vector<datamodel::RowField>& accumulation_fields(const Build& b) {
  const datamodel::TypePtr type = b.gto(b.p("accumulation"));
  const datamodel::TypePtr element = type ? type->get_array_inner_type() : nullptr;
  if (!element || !element->is_row()) {
    throw shared::ApplicationException(
        "ACCUMULATION-AT-TIME-NOT-ROWS",
        "ACCUMULATION_AT_TIME() expects an array of rows for " + b.defining_feature_label() + ".");
  }
  return element->get_row_inner_type();
}

// An event record alive at the point in time: created at or before it and deleted at or
// after it, or never, so that a record without a deletion time stays alive however late the
// point in time. `field` reads a field of the record.
template <class Field>
NodePtr alive_at(const Field& field, const NodePtr& point_in_time) {
  return sqltree::and_({bin(Kind::GTE, point_in_time, field("time_create")),
                        sqltree::or_({sqltree::is_null(field("time_delete")),
                                      bin(Kind::LTE, point_in_time, field("time_delete"))})});
}

}  // namespace

NodePtr sqlg_scd_at_time(const Build& b) {
  NodePtr scd = lowered(b, "scd");
  NodePtr point_in_time = lowered(b, "point_in_time");
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) {
    return latest_record_subquery(language, ident("_row"), "_row",
                                  sqlg_df_select_unnest(std::move(scd), "_row"),
                                  std::move(point_in_time));
  }
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(b, "SCD-AT-TIME-NOT-SUPPORTED-DIALECT",
                   "SCD_AT_TIME() is not available for SQL dialect ");
  }
  return sqltree::cast(latest_record_in_force(language, std::move(scd), std::move(point_in_time)),
                       b.type_for());
}

NodePtr sqlg_scd_value_at_time(LanguageEnum language, NodePtr scd_array, NodePtr point_in_time) {
  return sqlg_lambda_row_field(
      language, latest_record_in_force(language, std::move(scd_array), std::move(point_in_time)),
      "value");
}

NodePtr sqlg_scd_value_at_time_df(NodePtr scd_array, NodePtr point_in_time) {
  return latest_record_subquery(
      LanguageEnum::DATAFUSION, sqlg_row_field(LanguageEnum::DATAFUSION, ident("_scd"), "value"),
      "_scd", sqlg_df_select_unnest(std::move(scd_array), "_scd"), std::move(point_in_time));
}

NodePtr sqlg_accumulation_at_time(const Build& b) {
  NodePtr accumulation = lowered(b, "accumulation");
  NodePtr point_in_time = lowered(b, "point_in_time");
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION) return sqlg_accumulation_at_time_df(b);
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) {
    refuse_dialect(b, "ACCUMULATION-AT-TIME-NOT-SUPPORTED-DIALECT",
                   "ACCUMULATION_AT_TIME() is not available for SQL dialect ");
  }
  const std::vector<datamodel::RowField>& fields = accumulation_fields(b);
  const auto field = [&](std::string_view name) {
    return sqlg_lambda_row_field(language, ident("x"), name);
  };
  NodePtr alive = alive_at(field, point_in_time);
  NodeList values;
  for (const datamodel::RowField& f : fields) {
    if (f.name.empty()) continue;
    NodePtr value = field(f.name);
    if (f.field_type && f.field_type->is_scd())
      value = sqlg_scd_value_at_time(language, std::move(value), point_in_time);
    values.push_back(std::move(value));
  }
  NodePtr kept = array_filter(std::move(accumulation), lam({"x"}, std::move(alive)));
  NodePtr rebuilt = transform(std::move(kept), lam({"x"}, sqlg_positional_row(std::move(values))));
  return sqltree::cast(std::move(rebuilt), b.type_for());
}

NodePtr sqlg_accumulation_at_time_df(const Build& b) {
  NodePtr accumulation = lowered(b, "accumulation");
  NodePtr point_in_time = lowered(b, "point_in_time");
  const std::vector<datamodel::RowField>& fields = accumulation_fields(b);
  const auto field = [&](std::string_view name) {
    return sqlg_row_field(LanguageEnum::DATAFUSION, ident("x"), name);
  };
  NodePtr alive = alive_at(field, point_in_time);
  std::vector<std::pair<std::string, NodePtr>> pairs;
  for (const datamodel::RowField& f : fields) {
    if (f.name.empty()) continue;
    NodePtr value = field(f.name);
    if (f.field_type && f.field_type->is_scd())
      value = sqlg_scd_value_at_time_df(std::move(value), point_in_time);
    pairs.emplace_back(f.name, std::move(value));
  }
  NodePtr inner =
      sqltree::select({sqltree::alias_(sqlg_struct_pack(b.ctx.base_language, pairs), "row")});
  inner->from_(sqlg_df_select_unnest(std::move(accumulation), "x"));
  inner->where(std::move(alive));
  NodePtr aggregate = sqltree::select({fn1(Kind::ArrayAgg, sqltree::column("row"))});
  aggregate->from_(sqltree::subquery(std::move(inner), "active_rows"));
  return Node::make(Kind::Coalesce, {{Key::this_, sqltree::subquery(std::move(aggregate))},
                                     {Key::expressions, NodeList{sqltree::array({})}}});
}

// --- deterministic hash and draws ---------------------------------------------------------

NodePtr sqlg_hash01(const Build& b, NodePtr key) {
  const auto fraction = [&](NodePtr digits_as_integer) {
    return bin(Kind::Div, sqlg_double(b, sqlg_bigint(b, std::move(digits_as_integer))),
               power(num("2"), num("60")));
  };
  const auto first_digits = [](NodePtr digest) {
    return Node::make(
        Kind::Substring,
        {{Key::this_, std::move(digest)}, {Key::start, num("1")}, {Key::length, num("15")}});
  };
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::BIGQUERY:
      // BigQuery's MD5 node is written TO_HEX(MD5(...)), and its CAST reads the 0x text as
      // hexadecimal, as DuckDB's does.
      return fraction(sqlg_dpipe(str("0x"), first_digits(fn1(Kind::MD5, std::move(key)))));
    case LanguageEnum::TRINO:
      // The renderer's MD5 digests the text's UTF-8 bytes into lower-case hexadecimal.
      return fraction(
          sqlg::sqlg_func("from_base", {first_digits(fn1(Kind::MD5, std::move(key))), num("16")}));
    case LanguageEnum::DATAFUSION:
      return sqlg::sqlg_func("hash01", {std::move(key)});
    default:
      refuse_dialect(b, "HASH01-NOT-SUPPORTED-DIALECT",
                     "HASH01() is not available for SQL dialect ");
  }
}

NodePtr sqlg_hash01_uniform(const Build& b, NodePtr key, NodePtr lower, NodePtr upper) {
  NodePtr width = sqltree::paren(bin(Kind::Sub, std::move(upper), lower));
  return bin(Kind::Add, lower, bin(Kind::Mul, std::move(width), sqlg_hash01(b, std::move(key))));
}

NodePtr sqlg_hash01_key_with_prefix(const Build& b, std::string_view prefix, NodePtr key) {
  return sqlg_hash01(b, sqlg_dpipe(str(prefix), std::move(key)));
}

NodePtr sqlg_box_muller(const Build& b, NodePtr key, NodePtr mean, NodePtr stdev) {
  NodePtr u1 = sqlg_hash01_key_with_prefix(b, "X_", key);
  NodePtr u2 = sqlg_hash01_key_with_prefix(b, "Y_", key);
  NodePtr radius = fn1(Kind::Sqrt, bin(Kind::Mul, num("-2"), fn1(Kind::Ln, std::move(u1))));
  NodePtr angle =
      fn1(Kind::Sin, bin(Kind::Mul, num("2"), bin(Kind::Mul, Node::make(Kind::Pi), std::move(u2))));
  return bin(Kind::Add, std::move(mean),
             bin(Kind::Mul, std::move(stdev), bin(Kind::Mul, std::move(radius), std::move(angle))));
}

NodePtr sqlg_clamp(NodePtr lower, NodePtr upper, NodePtr value) {
  NodePtr capped = Node::make(Kind::Least, {{Key::this_, std::move(upper)},
                                            {Key::expressions, NodeList{std::move(value)}}});
  return Node::make(Kind::Greatest, {{Key::this_, std::move(lower)},
                                     {Key::expressions, NodeList{std::move(capped)}}});
}

NodePtr sqlg_horner_partial_sum(std::int64_t k, NodePtr rate) {
  NodePtr acc = num("1");
  for (std::int64_t i = k; i >= 1; --i) {
    NodePtr factor = i > 1 ? bin(Kind::Div, rate, num(i)) : rate;
    acc =
        bin(Kind::Add, num("1"), bin(Kind::Mul, std::move(factor), sqltree::paren(std::move(acc))));
  }
  return acc;
}

NodePtr sqlg_timestamp_diff_seconds(NodePtr start, NodePtr end) {
  return Node::make(Kind::DateDiff, {{Key::this_, std::move(end)},
                                     {Key::expression, std::move(start)},
                                     {Key::unit, str("second")}});
}

NodePtr sqlg_hash01_fn(const Build& b) { return sqlg_hash01(b, lowered(b, "hashing_key")); }

NodePtr sqlg_sample_uniform(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr lower = lowered(b, "lower");
  NodePtr upper = lowered(b, "upper");
  return sqlg_hash01_uniform(b, std::move(key), std::move(lower), std::move(upper));
}

NodePtr sqlg_sample_gaussian(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr lower = lowered(b, "lower");
  NodePtr upper = lowered(b, "upper");
  NodePtr mean = lowered(b, "mean");
  NodePtr stdev = lowered(b, "stdev");
  return sqlg_clamp(std::move(lower), std::move(upper),
                    sqlg_box_muller(b, std::move(key), std::move(mean), std::move(stdev)));
}

NodePtr sqlg_sample_bool(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr u = sqlg_hash01_uniform(b, std::move(key), num("0"), num("1"));
  return bin(Kind::LT, std::move(u), lowered(b, "probability"));
}

NodePtr sqlg_sample_value(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodeList proportions;
  for (const datamodel::ExprPtr& e : b.inner_exprs(b.p("proportions")))
    proportions.push_back(b.recurse(e));
  NodeList values;
  for (const datamodel::ExprPtr& e : b.inner_exprs(b.p("values"))) values.push_back(b.recurse(e));
  if (proportions.empty() || proportions.size() != values.size()) {
    b.raise_user_exception(
        "SAMPLE-VALUE-ARRAYS-MISMATCH",
        "SAMPLE_VALUE() needs as many proportions as values, and at least one, when "
        "defining " +
            b.defining_feature_label() + "; got " + std::to_string(proportions.size()) +
            " proportions and " + std::to_string(values.size()) + " values.");
  }
  NodePtr total = proportions.front();
  for (std::size_t i = 1; i < proportions.size(); ++i)
    total = bin(Kind::Add, std::move(total), proportions[i]);
  NodePtr target = bin(Kind::Mul, sqlg_hash01(b, std::move(key)), sqltree::paren(std::move(total)));
  std::vector<std::pair<NodePtr, NodePtr>> branches;
  NodePtr bound = proportions.front();
  branches.emplace_back(bin(Kind::LT, target, sqltree::paren(bound)), values.front());
  for (std::size_t i = 1; i < proportions.size(); ++i) {
    bound = bin(Kind::Add, std::move(bound), proportions[i]);
    branches.emplace_back(bin(Kind::LT, target, sqltree::paren(bound)), values[i]);
  }
  return sqltree::case_(std::move(branches));
}

NodePtr sqlg_sample_exponential(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr rate = lowered(b, "rate");
  return unary_neg(bin(Kind::Div, fn1(Kind::Ln, sqlg_hash01(b, std::move(key))), std::move(rate)));
}

NodePtr sqlg_sample_poisson(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr rate = lowered(b, "rate");
  // The smallest k with hash * e^rate below the partial sum up to k; the tail is cut at 40.
  NodePtr scaled = bin(Kind::Mul, sqlg_hash01(b, std::move(key)), fn1(Kind::Exp, rate));
  std::vector<std::pair<NodePtr, NodePtr>> branches;
  for (std::int64_t k = 0; k < kMaxPoissonK; ++k)
    branches.emplace_back(bin(Kind::LT, scaled, sqlg_horner_partial_sum(k, rate)), num(k));
  return sqltree::case_(std::move(branches), num(kMaxPoissonK));
}

NodePtr sqlg_sample_lognormal(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr meanlog = lowered(b, "meanlog");
  NodePtr stdlog = lowered(b, "stdlog");
  NodePtr normal = sqlg_box_muller(b, std::move(key), std::move(meanlog), std::move(stdlog));
  NodePtr lower = lowered(b, "lower");
  NodePtr upper = lowered(b, "upper");
  return sqlg_clamp(std::move(lower), std::move(upper), fn1(Kind::Exp, std::move(normal)));
}

NodePtr sqlg_sample_geometric(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr probability = lowered(b, "probability");
  NodePtr numerator = fn1(Kind::Ln, floored(sqlg_hash01(b, std::move(key))));
  NodePtr denominator = fn1(Kind::Ln, bin(Kind::Sub, num("1.0"), std::move(probability)));
  return sqlg_bigint(b,
                     fn1(Kind::Ceil, bin(Kind::Div, std::move(numerator), std::move(denominator))));
}

NodePtr sqlg_sample_weibull(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr shape = lowered(b, "shape");
  NodePtr scale = lowered(b, "scale");
  NodePtr t = unary_neg(fn1(Kind::Ln, floored(sqlg_hash01(b, std::move(key)))));
  NodePtr e = bin(Kind::Div, num("1.0"), std::move(shape));
  return bin(Kind::Mul, std::move(scale), power(std::move(t), std::move(e)));
}

NodePtr sqlg_gradual_rollout(const Build& b) {
  NodePtr key = lowered(b, "hashing_key");
  NodePtr t = lowered(b, "time_ref");
  NodePtr t0 = lowered(b, "time_0pc");
  NodePtr t100 = lowered(b, "time_100pc");
  const datamodel::ExprPtr power_expr = b.p("power");
  NodePtr curve = b.ne(power_expr) ? b.recurse(power_expr) : num("1");
  const datamodel::ExprPtr chunks_expr = b.p("chunks");
  NodePtr chunks = b.ne(chunks_expr) ? b.recurse(chunks_expr) : num("10");
  // The DOUBLE type named without a dialect, so that both divisions are floating.
  const auto as_double = [](NodePtr value) { return sqltree::cast(std::move(value), "DOUBLE"); };
  // DataFusion has no date_diff: there the seconds are counted as its DATE_DIFF counts them.
  const auto seconds_between = [&b](const NodePtr& start, const NodePtr& end) {
    if (b.ctx.base_language == LanguageEnum::DATAFUSION)
      return dateandtime::calendar_diff(b, str("second"), start->copy(), end->copy());
    return sqlg_timestamp_diff_seconds(start, end);
  };
  NodePtr elapsed =
      bin(Kind::Div, as_double(seconds_between(t0, t)), as_double(seconds_between(t0, t100)));
  NodePtr ramp =
      sqltree::case_({{bin(Kind::LTE, t, t0), num("0E0")}, {bin(Kind::GTE, t, t100), num("1E0")}},
                     std::move(elapsed));
  NodePtr level =
      fn1(Kind::Floor, bin(Kind::Mul, power(std::move(ramp), std::move(curve)), chunks));
  NodePtr started = sqltree::case_({{bin(Kind::GTE, t, t0), num("1")}}, num("0"));
  NodePtr share = bin(
      Kind::Div, as_double(sqltree::paren(bin(Kind::Add, std::move(level), std::move(started)))),
      as_double(sqltree::paren(bin(Kind::Add, chunks, num("1")))));
  return bin(Kind::LT, sqlg_hash01(b, std::move(key)), std::move(share));
}

}  // namespace lumora::translator::functions::business
