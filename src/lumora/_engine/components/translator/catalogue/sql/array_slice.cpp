// SLICE (also ARRAY_SLICE, LIST_SLICE) and SLICE_END (array[start:end:step]): a part of
// an array from a 1-based start (negative counts from the end), with an optional length
// (SLICE) or inclusive end (SLICE_END) and step; a negative step walks backwards.
// The tree road normalises the start to a positive position first, then uses the
// dialect's slice: DuckDB's bracket slice, DataFusion's array_slice, and on Trino SLICE
// for steps of 1 and -1 and a series of positions for any other step.

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using T = DataTypeEnum;

namespace {

NodePtr num(std::int64_t v) { return sqltree::number_literal(v); }
NodePtr add(NodePtr a, NodePtr b) { return sqltree::binary(Kind::Add, std::move(a), std::move(b)); }
NodePtr sub(NodePtr a, NodePtr b) { return sqltree::binary(Kind::Sub, std::move(a), std::move(b)); }
NodePtr cmp(Kind kind, const NodePtr& a, NodePtr b) {
  return sqltree::binary(kind, a->copy(), std::move(b));
}
NodePtr greatest(NodePtr a, NodePtr b) {
  return Node::make(Kind::Greatest,
                    {{Key::this_, std::move(a)}, {Key::expressions, NodeList{std::move(b)}}});
}
NodePtr least(NodePtr a, NodePtr b) {
  return Node::make(Kind::Least,
                    {{Key::this_, std::move(a)}, {Key::expressions, NodeList{std::move(b)}}});
}

// A length raised to 0 when negative. A NULL length stays NULL, so that the slice is NULL:
// on DuckDB, whose GREATEST skips a NULL, CASE WHEN length < 0 THEN 0 ELSE length END;
// elsewhere GREATEST(0, length), which is NULL for a NULL on Trino and which DataFusion's walk
// reads only after its own test of a NULL length.
NodePtr length_at_least_zero(const sqlg::SqlgBuild& b, const NodePtr& length) {
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return greatest(num(0), length->copy());
  return sqltree::case_({{cmp(Kind::LT, length, num(0)), num(0)}}, length->copy());
}

// The last position of a run of `count` positions from `from`, forwards (from + count - 1) or
// backwards (from - count + 1).
NodePtr run_last(NodePtr from, NodePtr count, bool forwards) {
  return forwards ? sub(add(std::move(from), std::move(count)), num(1))
                  : add(sub(std::move(from), std::move(count)), num(1));
}

// The number of positions from `first` through `last`: last - first + 1.
NodePtr run_count(NodePtr first, NodePtr last) {
  return add(sub(std::move(last), std::move(first)), num(1));
}

// CASE WHEN index > 0 THEN index ELSE length + index + 1 END.
NodePtr positive_index(const sqlg::SqlgBuild& b, const NodePtr& array, const NodePtr& index) {
  return sqltree::case_({{cmp(Kind::GT, index, num(0)), index->copy()}},
                        add(add(sqlg_array_len(b, array->copy()), index->copy()), num(1)));
}

// The step as the call writes it: 1 when it is left out, none when it is computed.
std::optional<std::int64_t> written_step(const sqlg::SqlgBuild& b) {
  if (!b.ne(b.p("step"))) return 1;
  const std::optional<std::int64_t> written = literal_int_from_expr(b.p("step"), false);
  return written == 0 ? std::nullopt : written;
}

// The sign of the step when the SQL is written (true forwards): none given walks forwards, a
// step written as a number other than 0 walks by its sign; nullopt for a computed step.
std::optional<bool> written_step_sign(const sqlg::SqlgBuild& b) {
  const std::optional<std::int64_t> written = written_step(b);
  return written ? std::optional<bool>(*written > 0) : std::nullopt;
}

// `forwards` or `backwards` by the direction of the step k: the one of `sign` when the step's
// sign is known as the SQL is written, else a CASE on k.
NodePtr by_step_direction(const NodePtr& k, std::optional<bool> sign, NodePtr backwards,
                          NodePtr forwards) {
  if (sign) return *sign ? std::move(forwards) : std::move(backwards);
  return sqltree::case_({{cmp(Kind::LT, k, num(0)), std::move(backwards)}}, std::move(forwards));
}

// The last position reached from `start` by `length` elements in the direction of `step`.
NodePtr slice_end_calc(const NodePtr& start, const NodePtr& length, const NodePtr& step) {
  return sqltree::case_(
      {{cmp(Kind::GT, step, num(0)), run_last(start->copy(), length->copy(), true)}},
      run_last(start->copy(), length->copy(), false));
}

NodePtr df_array_slice(const sqlg::SqlgBuild& b, NodePtr array, NodePtr start, NodePtr end,
                       NodePtr step) {
  NodePtr slice = Node::make(Kind::ArraySlice, {{Key::this_, std::move(array)},
                                                {Key::start, sqlg_df_int(b, std::move(start))}});
  if (end) slice->put(Key::end, sqlg_df_int(b, std::move(end)));
  if (step) slice->put(Key::step, sqlg_df_int(b, std::move(step)));
  return slice;
}

// The end of a DuckDB or DataFusion slice that walks backwards, cut at the first element:
// both read an end below 1 from the end of the array again, so that SLICE(A, 2, 5, -1) of
// three elements stopped at the second ([20] where Trino gives [20, 10]). A step written as
// a positive number walks forwards and keeps its end as written.
NodePtr end_cut_backwards(const sqlg::SqlgBuild& b, NodePtr end, const NodePtr& step) {
  if (written_step_sign(b) == true) return end;
  return sqltree::case_(
      {{sqltree::and_({cmp(Kind::LT, step, num(0)), cmp(Kind::LT, end, num(1))}), num(1)}},
      end->copy());
}

}  // namespace

// A position raised to the first when it lies before it: CASE WHEN index < 1 THEN 1 ELSE
// index END. A NULL position stays NULL, where DuckDB's GREATEST would skip it.
NodePtr at_least_first(const NodePtr& index) {
  return sqltree::case_({{cmp(Kind::LT, index, num(1)), num(1)}}, index->copy());
}

namespace {

// The first and last positions of a walk.
struct WalkBounds {
  NodePtr from;
  NodePtr to;
};

// Whether the array, or one of `params` (the call's parameters, with their lowered nodes,
// that are not written as numbers), is NULL.
NodePtr any_operand_null(const sqlg::SqlgBuild& b, const NodePtr& array,
                         std::initializer_list<std::pair<const char*, const NodePtr*>> params) {
  NodeList nulls{sqltree::is_null(array->copy())};
  for (const auto& [name, node] : params) {
    const bool written = !b.ne(b.p(name)) || literal_int_from_expr(b.p(name), false);
    if (!written) nulls.push_back(sqltree::is_null((*node)->copy()));
  }
  return sqltree::or_(std::move(nulls));
}

// DuckDB's bracket slice fails on a step of 0: a step computed as 0 gives the empty array,
// as on the other dialects, unless the array or a position is NULL, where the slice is NULL
// (DuckDB's slice reads a NULL before the step). A step left out or written as a number
// keeps the slice as it is.
NodePtr duckdb_step_computed_zero(
    const sqlg::SqlgBuild& b, NodePtr slice, const NodePtr& array, const NodePtr& k,
    std::initializer_list<std::pair<const char*, const NodePtr*>> positions) {
  if (written_step_sign(b)) return slice;
  NodePtr zero = sqltree::and_(
      {cmp(Kind::EQ, k, num(0)), sqltree::not_(any_operand_null(b, array, positions))});
  return sqltree::case_({{std::move(zero), sqlg_empty_array(b)}}, std::move(slice));
}

// A bound of a walk as the SQL knows it when it is written: its node, its number when it
// is one, and whether it lies at the first element or after it, or at the last element or
// before it.
struct Bound {
  NodePtr node;
  std::optional<std::int64_t> value;
  bool from_first = false;
  bool to_last = false;
};

// x + c, with c written as a number.
NodePtr offset(NodePtr x, std::int64_t c) {
  if (c == 0) return x;
  return c > 0 ? add(std::move(x), num(c)) : sub(std::move(x), num(-c));
}

// The position of the call's parameter `name` (lowered as `lowered`), counted from the end
// when it is not above 0. Written as a number it is folded: 4 is 4, at or after the first
// element; -2 is n - 1, at or before the last.
Bound written_position(const sqlg::SqlgBuild& b, const NodePtr& array, const char* name,
                       const NodePtr& lowered) {
  const std::optional<std::int64_t> written = literal_int_from_expr(b.p(name), false);
  if (!written) return {positive_index(b, array, lowered)};
  if (*written > 0) return {num(*written), *written, true, false};
  return {offset(sqlg_array_len(b, array->copy()), *written + 1), std::nullopt, false,
          *written < 0};
}

// A bound held at the first element or after it, and at the last element or before it,
// with GREATEST and LEAST: DataFusion's walk reads no NULL into them (its NULL test comes
// first), and Trino's are NULL for a NULL, so that they hold a position exactly.
NodePtr clamp_first(const Bound& p) {
  if (p.value) return num(std::max<std::int64_t>(*p.value, 1));
  return p.from_first ? p.node->copy() : greatest(num(1), p.node->copy());
}
NodePtr clamp_last(const sqlg::SqlgBuild& b, const NodePtr& array, const Bound& p) {
  return p.to_last ? p.node->copy() : least(sqlg_array_len(b, array->copy()), p.node->copy());
}

// The empty array where `test` holds, a test of the step's direction first when the step is
// computed (`direction` its comparison with 0); nothing where a written step walks the other
// way.
void empty_where(const sqlg::SqlgBuild& b, std::vector<std::pair<NodePtr, NodePtr>>& whens,
                 std::optional<std::int64_t> written, const NodePtr& k, Kind direction,
                 NodePtr test) {
  if (written && (direction == Kind::GT) != (*written > 0)) return;
  if (!written) test = sqltree::and_({cmp(direction, k, num(0)), std::move(test)});
  whens.emplace_back(std::move(test), sqlg_empty_array(b));
}

// The elements at start, start + step, ... up to end, through a series of positions (the
// tests of an empty array, a step of 0 and a start past the last element are the caller's).
NodePtr slice_from_index_series(const sqlg::SqlgBuild& b, const NodePtr& array,
                                const NodePtr& start, const NodePtr& end, const NodePtr& step) {
  NodePtr series =
      Node::make(Kind::GenerateSeries,
                 {{Key::start, start->copy()}, {Key::end, end->copy()}, {Key::step, step->copy()}});
  // The walk serves Trino, whose names are case-insensitive even quoted: the position takes
  // a name no feature column takes, so that an array I read inside the lambda stays the array.
  NodePtr body = sqlg_array_element_at(b, array->copy(), sqltree::column("_lu_i"));
  NodePtr walk =
      Node::make(Kind::Transform, {{Key::this_, std::move(series)},
                                   {Key::expression, sqltree::lambda({"_lu_i"}, std::move(body))}});
  std::vector<std::pair<NodePtr, NodePtr>> whens;
  const std::optional<std::int64_t> written = written_step(b);
  empty_where(b, whens, written, step, Kind::GT, cmp(Kind::GT, start, end->copy()));
  empty_where(b, whens, written, step, Kind::LT, cmp(Kind::LT, start, end->copy()));
  NodePtr mapped = sqltree::cast(std::move(walk), b.type_for());
  if (whens.empty()) return mapped;
  return sqltree::case_(std::move(whens), std::move(mapped));
}

// Trino: SLICE(array, start, length) for steps of 1 and -1, else the series of positions
// from `series_start`, the start held within the array in the step's direction;
// NULL where `any_null` holds (the array or a parameter is NULL), as on the other dialects;
// that test comes before those of an empty array and of a step of 0, so a NULL wins over both.
// A step written as a number takes its branch alone.
NodePtr trino_slice_by_length(const sqlg::SqlgBuild& b, const NodePtr& array, const NodePtr& start,
                              const NodePtr& length, const NodePtr& step, const NodePtr& end,
                              const NodePtr& series_start, NodePtr any_null) {
  const NodePtr n = sqlg_array_len(b, array->copy());
  const NodePtr g = length_at_least_zero(b, length);
  const auto slice = [&](NodePtr from, NodePtr count) {
    return Node::make(
        Kind::ArraySlice,
        {{Key::this_, array->copy()}, {Key::start, std::move(from)}, {Key::end, std::move(count)}});
  };
  const auto forwards = [&] { return slice(start->copy(), g->copy()); };
  // Backwards, the run of at most g positions that ends at the start, cut at the first: the
  // elements from there through the start, reversed (2, 3, -1 of [1, ..., 6] is [2, 1]).
  const auto backwards = [&] {
    const NodePtr first = greatest(num(1), run_last(start->copy(), g->copy(), false));
    return Node::make(
        Kind::Reverse,
        {{Key::this_,
          slice(first->copy(), length_at_least_zero(b, run_count(first->copy(), start->copy())))}});
  };
  const std::optional<std::int64_t> written = written_step(b);
  std::vector<std::pair<NodePtr, NodePtr>> whens;
  whens.emplace_back(std::move(any_null), sqltree::null());
  whens.emplace_back(cmp(Kind::EQ, n, num(0)), sqlg_empty_array(b));
  if (!written) whens.emplace_back(cmp(Kind::EQ, step, num(0)), sqlg_empty_array(b));
  empty_where(b, whens, written, step, Kind::GT, cmp(Kind::GT, start, n->copy()));
  if (written == 1) return sqltree::case_(std::move(whens), forwards());
  if (written == -1) return sqltree::case_(std::move(whens), backwards());
  if (!written) {
    whens.emplace_back(cmp(Kind::EQ, step, num(1)), forwards());
    whens.emplace_back(cmp(Kind::EQ, step, num(-1)), backwards());
  }
  return sqltree::case_(std::move(whens),
                        slice_from_index_series(b, array, series_start, end, step));
}

// BigQuery, which has no slice of its own: the elements whose positions walk from `from`
// through `to` by `step` (from and to held within the array in the step's direction, as for
// Trino's series), read with their offsets from the unnested array in the order of the walk;
// NULL where `any_null` holds, since an ARRAY of a query is never NULL. A step computed as 0
// takes no element (MOD by its NULLIF, where MOD by 0 fails); a step written as 1 or -1 takes
// every position.
NodePtr bigquery_walk(const sqlg::SqlgBuild& b, const NodePtr& array, const NodePtr& from,
                      const NodePtr& to, const NodePtr& step, NodePtr any_null) {
  const std::optional<std::int64_t> written = written_step(b);
  std::string query = "SELECT _lu_e FROM UNNEST(_lu_array1) AS _lu_e WITH OFFSET AS _lu_o WHERE ";
  if (!written) {
    query +=
        "(_lu_step > 0 AND _lu_o + 1 BETWEEN _lu_from AND _lu_to OR _lu_step < 0 AND _lu_o + 1 "
        "BETWEEN _lu_to AND _lu_from) AND MOD(_lu_o + 1 - _lu_from, NULLIF(_lu_step, 0)) = 0 "
        "ORDER BY CASE WHEN _lu_step < 0 THEN -_lu_o ELSE _lu_o END";
  } else {
    query += *written > 0 ? "_lu_o + 1 BETWEEN _lu_from AND _lu_to"
                          : "_lu_o + 1 BETWEEN _lu_to AND _lu_from";
    if (*written != 1 && *written != -1) query += " AND MOD(_lu_o + 1 - _lu_from, _lu_step) = 0";
    query += *written > 0 ? " ORDER BY _lu_o" : " ORDER BY _lu_o DESC";
  }
  NodePtr walk = sqlg_bigquery_array_of(query, array);
  walk = sqlg_replace_column(walk, "_lu_from", from);
  walk = sqlg_replace_column(walk, "_lu_to", to);
  walk = sqlg_replace_column(walk, "_lu_step", step);
  return sqltree::case_({{std::move(any_null), sqltree::null()}}, std::move(walk));
}

// The slice `slice_of` builds over `value`, an operand it names many times. On Trino, where
// `once` says so, the operand is written once, as the parameter `name` of a lambda over the
// one-element array holding it, whose one result is the slice. The other dialects take the
// operand as it is.
NodePtr trino_once(const sqlg::SqlgBuild& b, const NodePtr& value, bool once, const char* name,
                   const std::function<NodePtr(const NodePtr&)>& slice_of) {
  if (b.ctx.base_language != LanguageEnum::TRINO || !once || value->is(Kind::Column))
    return slice_of(value);
  NodePtr body = slice_of(sqltree::column(name));
  // Trino reads no subquery in a lambda: a bound computed by one keeps the operand as it is.
  if (body->find({Kind::Select, Kind::Subquery})) return slice_of(value);
  NodePtr wrapped =
      Node::make(Kind::Transform, {{Key::this_, sqltree::array({value->copy()})},
                                   {Key::expression, sqltree::lambda({name}, std::move(body))}});
  return sqlg_array_element_at(b, std::move(wrapped), num(1));
}

// The slice `slice_of` builds over `array` and the step `k`, each named many times on Trino:
// an array that is no column (a literal, a computed array) and a step that is computed (not
// written as a number) are each written once (see trino_once). Names no feature column
// takes, as the series' position does.
NodePtr trino_operands_once(
    const sqlg::SqlgBuild& b, const NodePtr& array, const NodePtr& k,
    const std::function<NodePtr(const NodePtr&, const NodePtr&)>& slice_of) {
  const bool computed_step = b.ne(b.p("step")) && !literal_int_from_expr(b.p("step"), false);
  return trino_once(b, k, computed_step, "_lu_k", [&](const NodePtr& step) {
    return trino_once(b, array, true, "_lu_a", [&](const NodePtr& a) { return slice_of(a, step); });
  });
}

// DataFusion's array_slice over a walk whose first and last positions are `forwards` for
// a step above 0 and `backwards` for one below 0, each held within the array. It is handed
// positions within the array only, since it reads a position below 1 from the end again,
// gives nothing for a start past the last element even backwards, reads a NULL position as
// the first or the last element and fails on a step of 0: a NULL array, or a NULL in one
// of `params` (the call's parameters that are not written as numbers), is NULL, a step
// computed as 0 and a walk whose bounds cross are the empty array. A bound stands once in
// each test and once in the slice.
NodePtr df_walk_slice(const sqlg::SqlgBuild& b, const NodePtr& array, WalkBounds forwards,
                      WalkBounds backwards, const NodePtr& k, NodePtr given_step,
                      std::initializer_list<std::pair<const char*, const NodePtr*>> params) {
  std::vector<std::pair<NodePtr, NodePtr>> whens;
  whens.emplace_back(any_operand_null(b, array, params), sqltree::null());
  const std::optional<std::int64_t> written = written_step(b);
  if (!written) whens.emplace_back(cmp(Kind::EQ, k, num(0)), sqlg_empty_array(b));
  empty_where(b, whens, written, k, Kind::GT, cmp(Kind::GT, forwards.from, forwards.to->copy()));
  empty_where(b, whens, written, k, Kind::LT, cmp(Kind::LT, backwards.from, backwards.to->copy()));
  const std::optional<bool> sign = written_step_sign(b);
  NodePtr from = by_step_direction(k, sign, std::move(backwards.from), std::move(forwards.from));
  NodePtr to = by_step_direction(k, sign, std::move(backwards.to), std::move(forwards.to));
  return sqltree::case_(std::move(whens), df_array_slice(b, array->copy(), std::move(from),
                                                         std::move(to), std::move(given_step)));
}

}  // namespace

// A start before the first element (-5 of three) begins at the first, on every dialect, as
// Trino's slice does: SLICE(A, -5) of three is all three and SLICE(A, -4, 2) the first two.
// DuckDB's bracket slice by itself reads such a position from the end again or as a window
// over positions before the array, so the start is held at the first element first.
NodePtr sqlg_slice(const sqlg::SqlgBuild& b) {
  const NodePtr array = b.recurse(b.p("array"));
  const NodePtr start = b.recurse(b.p("start"));
  // The start counted from the end when it is not above 0; DuckDB's is held at the first
  // element by CASE, which keeps a NULL start NULL where its GREATEST would skip it.
  const Bound at = written_position(b, array, "start", start);
  const NodePtr s = at.from_first ? at.node : at_least_first(at.node);
  const bool has_step = b.ne(b.p("step"));
  const bool has_length = b.ne(b.p("length"));
  const NodePtr k = has_step ? b.recurse(b.p("step")) : num(1);
  const NodePtr length = has_length ? b.recurse(b.p("length")) : nullptr;
  const auto given_step = [&]() { return has_step ? k->copy() : nullptr; };
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION: {
      // From the start raised to the first element, the walk ends at the last element
      // forwards and the first backwards without a length, else `length` elements on in
      // the step's direction (a negative length takes none).
      const Bound first{clamp_first(at), at.value, true, false};
      WalkBounds forwards{first.node->copy(), sqlg_array_len(b, array->copy())};
      WalkBounds backwards{clamp_last(b, array, first), num(1)};
      if (has_length) {
        const std::optional<std::int64_t> written = literal_int_from_expr(b.p("length"), false);
        const auto ahead = [&](bool forward) -> Bound {
          if (written) {
            const std::int64_t count = std::max<std::int64_t>(*written, 0);
            const std::int64_t by = forward ? count - 1 : 1 - count;
            std::int64_t last = 0;
            if (first.value && !__builtin_add_overflow(*first.value, by, &last))
              return {num(last), last};
            return {offset(first.node->copy(), by)};
          }
          return {run_last(first.node->copy(), length_at_least_zero(b, length), forward)};
        };
        forwards.to = clamp_last(b, array, ahead(true));
        backwards.to = clamp_first(ahead(false));
      }
      return df_walk_slice(b, array, std::move(forwards), std::move(backwards), k, given_step(),
                           {{"start", &start}, {"length", &length}, {"step", &k}});
    }
    case LanguageEnum::DUCKDB:
      if (!has_length)
        return duckdb_step_computed_zero(
            b, sqlg_slice_bracket(array->copy(), s->copy(), nullptr, given_step()), array, k,
            {{"start", &start}});
      if (has_step)
        return duckdb_step_computed_zero(
            b,
            sqlg_slice_bracket(
                array->copy(), s->copy(),
                end_cut_backwards(b, slice_end_calc(s, length_at_least_zero(b, length), k), k),
                k->copy()),
            array, k, {{"start", &start}, {"length", &length}});
      return sqlg_slice_bracket(array->copy(), s->copy(),
                                run_last(s->copy(), length_at_least_zero(b, length), true),
                                nullptr);
    case LanguageEnum::TRINO:
    case LanguageEnum::BIGQUERY:
      // Trino reads a position below 1 again (a negative one from the end, 0 is an error), so
      // a start before the first element begins at the first, as on the other dialects.
      // BigQuery walks the same positions as Trino's series.
      return trino_operands_once(b, array, k, [&](const NodePtr& a, const NodePtr& step) {
        const bool bigquery = b.ctx.base_language == LanguageEnum::BIGQUERY;
        const NodePtr first = clamp_first(written_position(b, a, "start", start));
        const NodePtr n = sqlg_array_len(b, a->copy());
        const std::optional<bool> sign = written_step_sign(b);
        // Backwards the series begins at the last element at the latest, as DuckDB's slice
        // does, so that no position past the end is read (SLICE(A, 8, 3, -2) of six is [6]).
        const NodePtr series_start =
            by_step_direction(step, sign, least(n->copy(), first->copy()), first->copy());
        if (!has_length) {
          // The elements from the start through the last, or backwards down to the first,
          // where the count of the forward run cut a backward one short.
          const NodePtr rest =
              by_step_direction(step, sign, first->copy(), run_count(first->copy(), n->copy()));
          const NodePtr end = by_step_direction(step, sign, num(1), n->copy());
          NodePtr any_null = any_operand_null(b, a, {{"start", &start}, {"step", &step}});
          if (bigquery) return bigquery_walk(b, a, series_start, end, step, std::move(any_null));
          return trino_slice_by_length(b, a, first, rest, step, end, series_start,
                                       std::move(any_null));
        }
        const NodePtr end = by_step_direction(
            step, sign, greatest(num(1), run_last(first->copy(), length->copy(), false)),
            least(n->copy(), run_last(first->copy(), length->copy(), true)));
        NodePtr any_null =
            any_operand_null(b, a, {{"start", &start}, {"length", &length}, {"step", &step}});
        if (bigquery) return bigquery_walk(b, a, series_start, end, step, std::move(any_null));
        return trino_slice_by_length(b, a, first, length, step, end, series_start,
                                     std::move(any_null));
      });
    default:
      refuse_dialect(b, "SLICE-NOT-SUPPORTED-DIALECT", "SLICE() is not available for SQL dialect ");
  }
}

// SLICE_END counts its positions like SLICE's start and walks only the positions of the
// array: forwards from the first element at the earliest through the last at the latest,
// backwards from the last at the latest down to the first at the earliest, so that of six
// elements A[-8:-1] holds all six, and A[1:-8] and A[-8:1:-1] hold none.
namespace {

// CASE WHEN index > 0 THEN index WHEN length + index < 0 THEN 0 ELSE length + index + 1 END:
// a position counted from the end that lies before the array is 0, which DuckDB's bracket
// slice reads as before the first element in either direction (a start there begins at the
// first forwards and gives nothing backwards, an end there gives nothing forwards and stops
// at the first backwards). It is not counted as length + index + 1, which for -8 of six is
// -1, a position the slice would read again from the end.
// A position written as a number above 0 is itself.
NodePtr duckdb_slice_position(const sqlg::SqlgBuild& b, const NodePtr& array, const char* name,
                              const NodePtr& index) {
  if (const std::optional<std::int64_t> written = literal_int_from_expr(b.p(name), false);
      written && *written > 0)
    return num(*written);
  const NodePtr n = sqlg_array_len(b, array->copy());
  return sqltree::case_({{cmp(Kind::GT, index, num(0)), index->copy()},
                         {cmp(Kind::LT, add(n->copy(), index->copy()), num(0)), num(0)}},
                        add(add(n->copy(), index->copy()), num(1)));
}

}  // namespace

NodePtr sqlg_slice_end(const sqlg::SqlgBuild& b) {
  const NodePtr array = b.recurse(b.p("array"));
  const NodePtr start = b.recurse(b.p("start"));
  const NodePtr end = b.recurse(b.p("end"));
  const bool has_step = b.ne(b.p("step"));
  const NodePtr k = has_step ? b.recurse(b.p("step")) : num(1);
  const auto given_step = [&]() { return has_step ? k->copy() : nullptr; };
  switch (b.ctx.base_language) {
    case LanguageEnum::DATAFUSION: {
      const Bound s = written_position(b, array, "start", start);
      const Bound e = written_position(b, array, "end", end);
      return df_walk_slice(b, array, {clamp_first(s), clamp_last(b, array, e)},
                           {clamp_last(b, array, s), clamp_first(e)}, k, given_step(),
                           {{"start", &start}, {"end", &end}, {"step", &k}});
    }
    case LanguageEnum::DUCKDB:
      return duckdb_step_computed_zero(
          b,
          sqlg_slice_bracket(array->copy(), duckdb_slice_position(b, array, "start", start),
                             duckdb_slice_position(b, array, "end", end), given_step()),
          array, k, {{"start", &start}, {"end", &end}});
    case LanguageEnum::TRINO:
    case LanguageEnum::BIGQUERY:
      // Trino reads a position below 1 again (0 is an error) and element_at past the last
      // element is NULL, so the start and end are held within the array in the step's
      // direction (1, 8, 2 of six is [1, 3, 5] and 7, 1, -2 is [6, 4, 2]); BigQuery walks
      // the same positions.
      return trino_operands_once(b, array, k, [&](const NodePtr& a, const NodePtr& step) {
        const Bound s = written_position(b, a, "start", start);
        const Bound e = written_position(b, a, "end", end);
        const std::optional<bool> sign = written_step_sign(b);
        const WalkBounds forwards{clamp_first(s), clamp_last(b, a, e)};
        const WalkBounds backwards{clamp_last(b, a, s), clamp_first(e)};
        const WalkBounds w{
            by_step_direction(step, sign, backwards.from->copy(), forwards.from->copy()),
            by_step_direction(step, sign, backwards.to->copy(), forwards.to->copy())};
        NodePtr any_null =
            any_operand_null(b, a, {{"start", &start}, {"end", &end}, {"step", &step}});
        if (b.ctx.base_language == LanguageEnum::BIGQUERY)
          return bigquery_walk(b, a, w.from, w.to, step, std::move(any_null));
        // The number of positions from the start through the end in the step's direction:
        // backwards it is counted down from the start (3, 1, -1 holds three).
        NodePtr length =
            by_step_direction(step, sign, run_count(backwards.to->copy(), backwards.from->copy()),
                              run_count(forwards.from->copy(), forwards.to->copy()));
        return trino_slice_by_length(b, a, w.from, length, step, w.to, w.from, std::move(any_null));
      });
    default:
      refuse_dialect(b, "SLICE-END-NOT-SUPPORTED-DIALECT",
                     "SLICE_END() is not available for SQL dialect ");
  }
}

}  // namespace lumora::translator::functions
