// The Trino dialect: what its engine writes differently from the generic base.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sqltree/ascii.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/dialects/common.hpp"

// Literal pieces are appended as views: their length is known, no strlen runs.
using namespace std::string_view_literals;

namespace sqltree::detail {

namespace {

// Trino has two interval types that do not convert into each other: INTERVAL YEAR TO MONTH
// and INTERVAL DAY TO SECOND. A type names the second unless the value it types is known
// to count months: the tree is read for what each column holds (interval literals, casts,
// arithmetic, arrays and rows of them, carried through the CTEs by column name), and each
// cast's interval types are made to follow its value.

// Column names (upper case) -> the type of a column known to hold month-counting intervals.
using KnownColumns = std::map<std::string, NodePtr, std::less<>>;

NodePtr interval_type(bool months) {
  NodePtr t = DataType::make(Type::INTERVAL);
  t->put(Key::kind, std::string(months ? "YEAR TO MONTH" : "DAY TO SECOND"));
  return t;
}

bool is_month_interval_type(const Node& type) {
  return DataType::is_type(type, Type::INTERVAL) &&
         upper_ascii(type.text(Key::kind)) == "YEAR TO MONTH";
}

// The values of an ARRAY[...] or ROW(...) value, aliases and names stripped.
NodeList member_values(const Node& n) {
  NodeList out;
  for (const NodePtr& e : n.expressions()) {
    if (e->is(Kind::PropertyEQ))
      out.push_back(e->expression());
    else if (e->is(Kind::Alias))
      out.push_back(e->this_());
    else
      out.push_back(e);
  }
  return out;
}

bool is_row_value(const Node& n) {
  return n.is(Kind::Struct) || (n.is(Kind::Anonymous) && upper_ascii(n.text(Key::this_)) == "ROW");
}

NodePtr typed_for(const NodePtr& type, const Node* value, const KnownColumns& known);
bool has_month_interval(const Node& type);

// The type as far as it is known from the value: INTERVAL types with their kind, ARRAY and
// ROW types over them; none when nothing is known.
NodePtr known_type(const Node& n, const KnownColumns& known) {
  switch (n.kind()) {
    case Kind::Interval: {
      const std::string unit = unit_text(n);
      return interval_type(unit == "YEAR" || unit == "MONTH" || unit == "QUARTER" ||
                           unit == "YEAR TO MONTH");
    }
    case Kind::Paren:
    case Kind::Neg:
    case Kind::Alias:
      return n.this_() ? known_type(*n.this_(), known) : nullptr;
    case Kind::Add:
    case Kind::Sub:
    case Kind::Mul:
    case Kind::Div:
      for (Key key : {Key::this_, Key::expression}) {
        if (const Node* side = n.get_raw(key)) {
          NodePtr t = known_type(*side, known);
          if (t && DataType::is_type(*t, Type::INTERVAL)) return t;
        }
      }
      return nullptr;
    case Kind::Cast:
    case Kind::TryCast:
      return typed_for(n.get(Key::to), n.get_raw(Key::this_), known);
    case Kind::Column: {
      const auto it = known.find(upper_ascii(n.name()));
      return it == known.end() ? nullptr : it->second;
    }
    case Kind::Struct:
    case Kind::Anonymous: {
      // A ROW(...) value of members known to hold months: a ROW type with those members'
      // types (the others unknown, so that a cast keeps their declared types).
      if (!is_row_value(n)) return nullptr;
      NodeList fields;
      bool months = false;
      for (const NodePtr& member : member_values(n)) {
        NodePtr t = member ? known_type(*member, known) : nullptr;
        months = months || (t && has_month_interval(*t));
        fields.push_back(t ? t : DataType::make(Type::UNKNOWN));
      }
      if (!months) return nullptr;
      NodePtr row = DataType::make(Type::STRUCT);
      row->set(Key::expressions, std::move(fields));
      return row;
    }
    default:
      return nullptr;
  }
}

// A nested type of a composite type: the element type itself, or a field's type.
NodePtr nested_type(const NodePtr& part) {
  const NodePtr t = part->is(Kind::ColumnDef) ? part->get(Key::kind) : part;
  return t && t->is(Kind::DataType) ? t : nullptr;
}

// The type with each nested type t (at position i) replaced by retype(i, t); the type
// itself when none changes.
template <class Retype>
NodePtr with_nested(const NodePtr& type, Retype retype) {
  NodeList parts;
  bool changed = false;
  const NodeList& inner = type->expressions();
  for (std::size_t i = 0; i < inner.size(); ++i) {
    NodePtr part = inner[i];
    if (const NodePtr t = nested_type(part)) {
      const NodePtr typed = retype(i, t);
      if (typed != t) {
        changed = true;
        if (part->is(Kind::ColumnDef)) {
          part = part->copy();
          part->set(Key::kind, typed);
        } else {
          part = typed;
        }
      }
    }
    parts.push_back(std::move(part));
  }
  if (!changed) return type;
  NodePtr copy = type->copy();
  copy->set(Key::expressions, std::move(parts));
  return copy;
}

// `type` with the interval kinds of `like` (a known type of the same shape) where they
// count months; `type` itself when nothing changes.
NodePtr with_months_of(const NodePtr& type, const Node& like) {
  if (DataType::is_type(*type, Type::INTERVAL)) {
    if (!is_month_interval_type(like) || is_month_interval_type(*type)) return type;
    return interval_type(true);
  }
  const NodeList& other = like.expressions();
  if (type->expressions().size() != other.size() ||
      DataType::type_of(*type) != DataType::type_of(like))
    return type;
  return with_nested(type, [&](std::size_t i, const NodePtr& t) {
    const NodePtr like_type = nested_type(other[i]);
    return like_type ? with_months_of(t, *like_type) : t;
  });
}

// The cast type of `value`: ARRAY[...] and ROW(...) values are typed member by member (the
// element type follows the first element that is known), anything else by what is known
// of it.
NodePtr typed_for(const NodePtr& type, const Node* value, const KnownColumns& known) {
  if (!type || value == nullptr || !type->is(Kind::DataType)) return type;
  if (value->is(Kind::Paren) && value->this_()) return typed_for(type, value->this_().get(), known);
  const NodeList& inner = type->expressions();
  if (DataType::is_type(*type, Type::ARRAY) && inner.size() == 1 && value->is(Kind::Array)) {
    for (const NodePtr& element : value->expressions()) {
      const NodePtr typed = typed_for(inner[0], element.get(), known);
      if (typed != inner[0])
        return with_nested(type, [&](std::size_t, const NodePtr&) { return typed; });
    }
    return type;
  }
  if (DataType::is_type(*type, Type::STRUCT) && is_row_value(*value)) {
    const NodeList members = member_values(*value);
    if (members.size() != inner.size()) return type;
    return with_nested(type, [&](std::size_t i, const NodePtr& t) {
      return typed_for(t, members[i].get(), known);
    });
  }
  const NodePtr like = known_type(*value, known);
  return like ? with_months_of(type, *like) : type;
}

bool has_month_interval(const Node& type) {
  if (is_month_interval_type(type)) return true;
  for (const NodePtr& e : type.expressions()) {
    if (const NodePtr t = nested_type(e); t && has_month_interval(*t)) return true;
  }
  return false;
}

// Where a type holds month-counting intervals: "M" for one, "-" for any other scalar, and
// the nested types' places in parentheses.
std::string month_places(const Node& type) {
  if (is_month_interval_type(type)) return "M";
  const NodeList& inner = type.expressions();
  if (inner.empty()) return "-";
  std::string out = "(";
  for (const NodePtr& e : inner) {
    const NodePtr t = nested_type(e);
    out += t ? month_places(*t) : "-";
  }
  return out + ")";
}

// Records a column's known type; a name that two columns hold with types of different
// month places is known as neither (the same places written twice, as a value's type and
// as its cast's, are one knowledge).
bool note_column(KnownColumns& known, std::set<std::string>& ambiguous, const std::string& name,
                 const NodePtr& type) {
  if (name.empty() || !type || !has_month_interval(*type)) return false;
  const std::string key = upper_ascii(name);
  if (ambiguous.contains(key)) return false;
  const auto [it, added] = known.emplace(key, type);
  if (added) return true;
  if (it->second->equals(*type) || month_places(*it->second) == month_places(*type)) return false;
  known.erase(it);
  ambiguous.insert(key);
  return true;
}

// The columns known to hold month-counting intervals: SELECT outputs and the columns of
// UNNEST aliases, gathered until nothing new is learnt (a bounded number of rounds: each
// round carries the knowledge one more CTE down).
KnownColumns known_columns(const Node& root) {
  KnownColumns known;
  std::set<std::string> ambiguous;
  Node& tree = const_cast<Node&>(root);
  const std::vector<NodePtr> selects = tree.find_all(Kind::Select);
  const std::vector<NodePtr> unnests = tree.find_all(Kind::Unnest);
  for (int round = 0; round < 8; ++round) {
    bool learnt = false;
    for (const NodePtr& select : selects) {
      for (const NodePtr& e : select->expressions()) {
        const std::string name = e->is(Kind::Alias)    ? e->alias()
                                 : e->is(Kind::Column) ? e->name()
                                                       : "";
        learnt |= note_column(known, ambiguous, name, known_type(*e, known));
      }
    }
    for (const NodePtr& unnest : unnests) {
      const NodePtr alias = unnest->get(Key::alias);
      if (!alias) continue;
      const NodeList& columns = alias->list(Key::columns);
      const NodeList& arrays = unnest->expressions();
      for (std::size_t i = 0; i < columns.size() && i < arrays.size(); ++i) {
        const NodePtr array = known_type(*arrays[i], known);
        if (!array || !DataType::is_type(*array, Type::ARRAY) || array->expressions().size() != 1)
          continue;
        const NodePtr& element = array->expressions()[0];
        const NodeList& fields = element->expressions();
        // An array of rows unnested alone gives a column per field of its rows.
        if (arrays.size() == 1 && DataType::is_type(*element, Type::STRUCT) &&
            fields.size() == columns.size()) {
          for (std::size_t j = 0; j < fields.size(); ++j)
            learnt |= note_column(known, ambiguous, columns[j]->name(), nested_type(fields[j]));
          break;
        }
        learnt |= note_column(known, ambiguous, columns[i]->name(), element);
      }
    }
    if (!learnt) break;
  }
  return known;
}

// The tree with every cast's interval types following its value, or none when no cast
// changes.
NodePtr month_interval_casts(const Node& root) {
  Node& tree = const_cast<Node&>(root);
  if (tree.find(Kind::Interval) == nullptr) return nullptr;
  const KnownColumns known = known_columns(root);
  bool changes = false;
  for (const NodePtr& cast : tree.find_all({Kind::Cast, Kind::TryCast})) {
    const NodePtr to = cast->get(Key::to);
    if (typed_for(to, cast->get_raw(Key::this_), known) != to) {
      changes = true;
      break;
    }
  }
  if (!changes) return nullptr;
  NodePtr copy = root.copy();
  // Inner casts first: an outer cast reads the types of the casts inside it.
  std::vector<NodePtr> casts = copy->find_all({Kind::Cast, Kind::TryCast}, false);
  std::reverse(casts.begin(), casts.end());
  for (const NodePtr& cast : casts)
    cast->set(Key::to, typed_for(cast->get(Key::to), cast->get_raw(Key::this_), known));
  return copy;
}

}  // namespace

}  // namespace sqltree::detail

namespace sqltree {

NodePtr trino_interval_cast_type(const NodePtr& type, const Node& value) {
  return detail::typed_for(type, &value, {});
}

NodePtr trino_month_interval_column_type(const Node& query, std::string_view column) {
  const detail::KnownColumns known = detail::known_columns(query);
  const auto it = known.find(detail::upper_ascii(column));
  return it == known.end() ? nullptr : it->second;
}

}  // namespace sqltree

namespace sqltree::detail {

std::shared_ptr<Dialect> make_trino() {
  auto d = std::make_shared<Dialect>("trino", &base_dialect());
  auto& s = d->settings;
  s.index_offset = 1;
  s.null_ordering = "nulls_are_last";
  s.array_type_style = "paren";
  s.struct_open = "(";
  s.struct_close = ")";
  s.interval_type_qualifiers = true;
  s.json_arrows = false;
  s.unicode_escape_strings = true;
  add_date_readers(*d, true);

  d->set_type_name(Type::TEXT, "VARCHAR");
  d->set_type_name(Type::INT, "INTEGER");
  d->set_type_name(Type::FLOAT, "REAL");
  d->set_type_name(Type::BINARY, "VARBINARY");
  // Trino's TIMESTAMP is timestamp(3): a time stamp of the request (a DuckDB one, to the
  // microsecond) is cast to timestamp(6), or its microseconds would be rounded away.
  d->set_type_name(Type::TIMESTAMP, "TIMESTAMP(6)");
  d->set_type_name(Type::DATETIME, "TIMESTAMP(6)");
  d->set_type_name(Type::TIMESTAMPTZ, "TIMESTAMP(6) WITH TIME ZONE");
  d->set_type_name(Type::TIMETZ, "TIME WITH TIME ZONE");
  d->set_type_name(Type::STRUCT, "ROW");
  d->set_type_name(Type::INTERVAL, "INTERVAL DAY TO SECOND");
  for (Type t : {Type::INT128, Type::UINT128, Type::UBIGINT, Type::UINT, Type::USMALLINT,
                 Type::UTINYINT, Type::BIT, Type::TIMESTAMP_S, Type::TIMESTAMP_MS,
                 Type::TIMESTAMP_NS, Type::VARIANT, Type::OBJECT})
    d->unsupported_type(t);

  d->set_rendering(Kind::Struct, [](G g, N n) {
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
      if (schema[i].empty()) g.unsupported(n, "a mix of named and unnamed fields");
      type += (i ? ", " : "") + schema[i];
    }
    return "CAST(" + row + " AS " + type + "))";
  });
  d->set_tree_rewrite(month_interval_casts);
  d->set_writer(Kind::If, call("IF", {"this", "true", "false"}));
  d->set_rendering(Kind::Interval, [](G g, N n) {
    NodePtr v = n.this_();
    std::string unit = unit_text(n);
    if (v && v->is(Kind::Literal)) return "INTERVAL " + g.string_literal(v->name()) + " " + unit;
    if (v && v->is(Kind::Neg) && v->this_() && v->this_()->is(Kind::Literal))
      return "INTERVAL " + g.string_literal("-" + v->this_()->name()) + " " + unit;
    return "(" + g.sql(v) + ") * INTERVAL '1' " + unit;
  });
  d->set_rendering(Kind::ILike, lower_like);
  d->set_rendering(Kind::Star, [](G g, N n) {
    if (!n.list(Key::except).empty() || !n.list(Key::replace).empty())
      g.unsupported(n, "EXCEPT or REPLACE on *");
    return std::string("*");
  });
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
    NodePtr copy = n.copy();
    copy->unset(Key::safe);
    std::string plain = bracket_sql(g, *copy);
    std::string index = plain.substr(plain.rfind('[') + 1);
    index.pop_back();
    return g.func_texts(g.func_name("ELEMENT_AT"), {g.sql(n.this_()), index});
  });
  d->set_writer(Kind::Map, call("MAP", {"keys", "values"}));
  d->rename(Kind::Trunc, "TRUNCATE");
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
    std::string finish = n.get(Key::finish) ? g.sql(n.get(Key::finish)) : "s -> s";
    return g.func_texts(g.func_name("REDUCE"), {g.sql(n.this_()), g.sql(n.get(Key::initial)),
                                                g.sql(n.get(Key::merge)), finish});
  });
  // Trino's SLICE takes a start and a length; builders put the length in `end`.
  d->set_writer(Kind::ArraySlice, call("SLICE", {"this", "start", "end"}));
  d->set_rendering(Kind::SortArray, [](G g, N n) {
    bool desc = n.has(Key::asc) && !n.flag(Key::asc);
    bool nulls_first = n.flag(Key::nulls_first);
    if (!desc && !nulls_first) return g.func("ARRAY_SORT", {n.this_()});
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
  d->set_rendering(Kind::GenerateSeries, [](G g, N n) {
    if (n.flag(Key::is_end_exclusive)) g.unsupported(n, "an exclusive end");
    return g.func("SEQUENCE", {n.get(Key::start), n.get(Key::end), n.get(Key::step)});
  });
  d->rename(Kind::RegexpLike, "REGEXP_LIKE");
  d->rename(Kind::Levenshtein, "LEVENSHTEIN_DISTANCE");
  d->unsupported(Kind::Soundex);
  d->unsupported(Kind::Initcap);
  d->unsupported(Kind::Factorial);
  d->set_rendering(Kind::MD5, [](G g, N n) {
    return g.sql(*anonymous(
        "LOWER", {anonymous("TO_HEX", {anonymous("MD5", {anonymous("TO_UTF8", {n.this_()})})})}));
  });
  d->set_rendering(Kind::Left, [](G g, N n) {
    return g.func("SUBSTRING", {n.this_(), number_literal(1), n.expression()});
  });
  d->set_rendering(Kind::Right, [](G g, N n) {
    NodePtr start =
        binary(Kind::Add, binary(Kind::Sub, func("LENGTH", {n.this_()}), n.expression()),
               number_literal(1));
    return g.func("SUBSTRING", {n.this_(), func("GREATEST", {start, number_literal(1)})});
  });
  d->rename(Kind::IsNan, "IS_NAN");
  d->rename(Kind::IsInf, "IS_INFINITE");
  d->set_rendering(Kind::Log, [](G g, N n) {
    if (!n.expression()) return g.func("LOG10", {n.this_()});
    return g.func("LOG", {n.this_(), n.expression()});
  });
  d->set_rendering(Kind::DateTrunc, [](G g, N n) {
    return g.func_texts(g.func_name("DATE_TRUNC"),
                        {g.string_literal(unit_text(n)), g.sql(n.this_())});
  });
  d->set_rendering(Kind::TimestampTrunc, d->rendering(Kind::DateTrunc));
  auto trino_diff = [](G g, N n) {
    return g.func_texts(g.func_name("DATE_DIFF"),
                        {unit_argument(g, n), g.sql(n.expression()), g.sql(n.this_())});
  };
  d->set_rendering(Kind::DateDiff, trino_diff);
  d->set_rendering(Kind::TimestampDiff, trino_diff);
  auto trino_add = [](G g, N n) {
    return g.func_texts(g.func_name("DATE_ADD"),
                        {g.string_literal(unit_text(n)), g.sql(n.expression()), g.sql(n.this_())});
  };
  d->set_rendering(Kind::DateAdd, trino_add);
  d->set_rendering(Kind::TimestampAdd, trino_add);
  d->rename(Kind::UnixToTime, "FROM_UNIXTIME");
  d->rename(Kind::TimeToUnix, "TO_UNIXTIME");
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
    if (n.has(Key::offset)) out += " WITH ORDINALITY"sv;
    if (auto a = n.get(Key::alias)) out += " AS " + g.sql(a);
    return out;
  });
  return d;
}

}  // namespace sqltree::detail
