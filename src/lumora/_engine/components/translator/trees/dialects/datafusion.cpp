#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"

#include <map>
#include <mutex>

#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/dialect.hpp"

namespace lumora::sqlg {

namespace {

using sqltree::Generator;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using G = const Generator&;
using N = const Node&;

// A call of `name` over the given nodes (absent ones left out).
std::string call(G g, std::string_view name, NodeList args) { return g.func(name, args); }

std::string shift(G g, N n, std::string_view op) {
  NodePtr power = Node::make(Kind::Pow);
  power->put(Key::this_, sqltree::number_literal("2"));
  power->put(Key::expression, n.expression());
  NodePtr factor = sqltree::cast(power, sqltree::DataType::build("BIGINT", "datafusion"));
  return "CAST((" + g.sql(n, Key::this_) + ") " + std::string(op) + " (" + g.sql(factor) +
         ") AS BIGINT)";
}

bool is_comparison(const Node& n) {
  return n.is(Kind::EQ) || n.is(Kind::NEQ) || n.is(Kind::GT) || n.is(Kind::GTE) || n.is(Kind::LT) ||
         n.is(Kind::LTE);
}

bool boolean_is(const Node* n, bool value) {
  return n && n->is(Kind::Boolean) && n->flag(Key::this_) == value;
}

// Arguments holding a flag either as a Boolean node or as a plain flag.
bool flag_is(N n, Key key, bool value) {
  if (const Node* b = n.get_raw(key)) return boolean_is(b, value);
  if (const sqltree::ArgValue* v = n.arg(key))
    if (auto* flag = std::get_if<bool>(v)) return *flag == value;
  return false;
}

std::string quoted_lower(std::string_view name) {
  std::string out = "\"";
  for (char c : pycompat::lower(name)) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// DataFusion text has its quoted names in lower case, as the text post-processing writes
// all of it. A reference may spell a name in another case than its definition (both fold
// together), but two output columns of one SELECT, or two members of one STRUCT type, whose
// names differ only in case would become one name: such a tree is refused.
void check_folded_names(const Node& tree) {
  auto check = [](std::map<std::string, std::string>& seen, const std::string& name) {
    auto [it, inserted] = seen.emplace(pycompat::lower(name), name);
    if (inserted || it->second == name) return;
    std::string detail = "the names \"";
    detail.append(it->second)
        .append("\" and \"")
        .append(name)
        .append("\" would both be written as ");
    detail.append(quoted_lower(name));
    throw sqltree::UnsupportedError("Identifier", "datafusion", std::move(detail));
  };
  NodePtr root = const_cast<Node&>(tree).self();
  for (const NodePtr& select : root->find_all(Kind::Select)) {
    std::map<std::string, std::string> outputs;
    for (const NodePtr& item : select->expressions()) {
      if (!item) continue;
      if (item->is(Kind::Alias)) {
        check(outputs, item->alias());
      } else if (item->is(Kind::Column)) {
        check(outputs, item->name());
      }
    }
  }
  for (const NodePtr& type : root->find_all(Kind::DataType)) {
    std::map<std::string, std::string> members;
    for (const NodePtr& def : type->expressions())
      if (def && def->is(Kind::ColumnDef))
        if (const Node* ident = def->get_raw(Key::this_); ident && ident->is(Kind::Identifier))
          check(members, ident->name());
  }
}

std::shared_ptr<sqltree::Dialect> make_datafusion() {
  auto d = sqltree::Dialect::derive("datafusion", "postgres");
  auto& s = d->settings;
  s.index_offset = 1;
  // STRUCT<a BIGINT>: DataFusion's SQL parser reads no STRUCT(...) type.
  s.struct_open = "<";
  s.struct_close = ">";
  s.single_string_interval = false;
  s.lambdas = true;
  s.array_type_style = "angle";  // ARRAY<T>, also inside STRUCT members
  d->add_type_word("STRUCT", sqltree::Type::STRUCT);
  d->allow_type(sqltree::Type::STRUCT);
  d->set_type_name(sqltree::Type::STRUCT, "STRUCT");
  d->set_type_name(sqltree::Type::TEXT, "VARCHAR");
  d->set_type_name(sqltree::Type::DOUBLE, "DOUBLE");
  d->set_type_name(sqltree::Type::FLOAT, "FLOAT");
  d->set_type_name(sqltree::Type::TIMESTAMPTZ, "TIMESTAMPTZ");
  d->set_tree_check(check_folded_names);

  d->set_rendering(Kind::TryCast, [](G g, N n) {
    return "TRY_CAST(" + g.sql(n, Key::this_) + " AS " + g.sql(n, Key::to) + ")";
  });
  // STRING_AGG(x, s ORDER BY o): a parsed call carries its ordering on the value, which the
  // inherited writing put before the separator, where it orders by the separator as well
  // and leaves the call one argument. DuckDB's writing puts it after the separator.
  d->set_rendering(Kind::GroupConcat, sqltree::get_dialect("duckdb").rendering(Kind::GroupConcat));
  d->set_rendering(Kind::IsInf, [](G g, N n) { return call(g, "isinf", {n.this_()}); });
  d->set_rendering(Kind::IsNan, [](G g, N n) { return call(g, "isnan", {n.this_()}); });
  d->set_rendering(Kind::Sign, [](G g, N n) { return call(g, "signum", {n.this_()}); });
  d->set_rendering(Kind::AnyValue, [](G g, N n) {
    NodeList args;
    n.for_each_child([&](const NodePtr& c) { args.push_back(c); });
    return call(g, "first_value", args);
  });
  // A count of the rows that pass, without a FILTER clause (DataFusion takes none on a
  // window call, and the call may be windowed).
  d->set_rendering(Kind::CountIf, [](G g, N n) {
    return call(g, "count", {sqltree::case_({{n.this_(), sqltree::number_literal("1")}}, nullptr)});
  });
  d->set_rendering(Kind::Median, [](G g, N n) { return call(g, "median", {n.this_()}); });
  // DataFusion names a value's type with arrow_typeof (it has no pg_typeof).
  d->set_rendering(Kind::Typeof, [](G g, N n) { return call(g, "arrow_typeof", {n.this_()}); });
  d->set_rendering(Kind::JSONExtract, [](G g, N n) {
    return call(g, "json_get_json", {n.this_(), n.expression()});
  });
  d->set_rendering(Kind::JSONExtractScalar, [](G g, N n) {
    return call(g, "json_as_text", {n.this_(), n.expression()});
  });
  d->set_rendering(Kind::ArrayFilter, [](G g, N n) {
    return call(g, "array_filter", {n.this_(), n.expression()});
  });
  d->set_rendering(Kind::Transform, [](G g, N n) {
    return call(g, "array_transform", {n.this_(), n.expression()});
  });
  d->set_rendering(Kind::DateDiff, [](G g, N n) {
    std::string unit = n.text(Key::unit);
    if (unit.empty()) unit = "day";
    return call(g, "date_diff", {sqltree::string_literal(unit), n.expression(), n.this_()});
  });
  d->set_rendering(Kind::Lambda, [](G g, N n) {
    return "(" + g.expressions(n.expressions()) + ") -> " + g.sql(n, Key::this_);
  });
  d->set_rendering(Kind::BitwiseLeftShift, [](G g, N n) { return shift(g, n, "*"); });
  d->set_rendering(Kind::BitwiseRightShift, [](G g, N n) { return shift(g, n, "/"); });
  d->set_rendering(Kind::ArrayContains, [](G g, N n) {
    NodePtr value = n.expression();
    NodePtr contains = Node::make(Kind::Anonymous);
    contains->put(Key::this_, std::string("array_contains"));
    contains->put(Key::expressions, NodeList{n.this_(), value});
    NodePtr test = sqltree::binary(Kind::Is, value, sqltree::null());
    return g.sql(sqltree::case_({{test, sqltree::null()}}, contains));
  });
  d->set_rendering(Kind::ArraySlice, [](G g, N n) {
    return call(g, "array_slice",
                {n.this_(), n.get(Key::start), n.get(Key::end), n.get(Key::step)});
  });
  // Array functions of the array chapters' trees.
  d->set_rendering(Kind::ArrayIntersect,
                   [](G g, N n) { return call(g, "array_intersect", n.expressions()); });
  d->set_rendering(Kind::ArrayExcept, [](G g, N n) {
    return call(g, "array_except", {n.this_(), n.expression()});
  });
  d->set_rendering(Kind::ArrayDistinct,
                   [](G g, N n) { return call(g, "array_distinct", {n.this_()}); });
  d->set_rendering(Kind::ArrayReverse,
                   [](G g, N n) { return call(g, "array_reverse", {n.this_()}); });
  d->set_rendering(Kind::ArrayMax, [](G g, N n) { return call(g, "array_max", {n.this_()}); });
  d->set_rendering(Kind::ArrayMin, [](G g, N n) { return call(g, "array_min", {n.this_()}); });
  d->set_rendering(Kind::Flatten, [](G g, N n) { return call(g, "flatten", {n.this_()}); });
  d->set_rendering(Kind::ArraySum, [](G g, N n) { return call(g, "array_sum", {n.this_()}); });
  d->set_rendering(Kind::IgnoreNulls, [](G g, N n) { return g.base_sql(n); });
  d->set_rendering(Kind::RespectNulls, [](G g, N n) { return g.base_sql(n); });
  d->set_rendering(Kind::Array, [](G g, N n) {
    const NodeList& items = n.expressions();
    if (!items.empty() && items[0]->is(Kind::Select)) return call(g, "make_array", {items[0]});
    NodeList args;
    for (const NodePtr& e : items) args.push_back(is_comparison(*e) ? sqltree::paren(e) : e);
    return call(g, "make_array", args);
  });
  d->set_rendering(Kind::SortArray, [](G g, N n) {
    std::string order = flag_is(n, Key::asc, false) ? "DESC" : "ASC";
    std::string nulls = flag_is(n, Key::nulls_first, true) ? "NULLS FIRST" : "NULLS LAST";
    return call(g, "array_sort",
                {n.this_(), sqltree::string_literal(order), sqltree::string_literal(nulls)});
  });
  d->set_rendering(Kind::Struct, [](G g, N n) {
    NodeList args;
    std::size_t i = 0;
    for (const NodePtr& e : n.expressions()) {
      ++i;
      std::string name;
      NodePtr value;
      if (e->is(Kind::PropertyEQ)) {
        NodePtr key = e->this_();
        name = key && ((key->is(Kind::Literal) && key->is_string()) || key->is(Kind::Identifier))
                   ? key->text(Key::this_)
                   : e->name();
        value = e->expression();
      } else if (e->is(Kind::Alias)) {
        name = e->alias();
        value = e->this_();
      } else {
        name = "field_" + std::to_string(i);
        value = e;
      }
      args.push_back(sqltree::string_literal(name));
      args.push_back(value);
    }
    return call(g, "named_struct", args);
  });
  d->set_writer(Kind::Identifier, [](G g, N n, std::string& out) {
    std::string name = n.name();
    if (n.flag(Key::quoted) || g.options().identify)
      out += quoted_lower(name);
    else
      out += name;
  });
  return d;
}

}  // namespace

void ensure_sqlg_dialects() {
  static std::once_flag once;
  std::call_once(once, [] { sqltree::register_dialect(make_datafusion()); });
}

}  // namespace lumora::sqlg
