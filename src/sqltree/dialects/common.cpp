// Pieces that several built-in dialects share: calls over named arguments, date units,
// nested binary calls, bracketed arrays and the date-function readers.

#include "sqltree/dialects/common.hpp"

#include <algorithm>

#include "sqltree/ascii.hpp"
#include "sqltree/builders.hpp"

namespace sqltree::detail {

// A call of `name` over the named arguments, in the order given (absent ones skipped).
BufferWriter call(std::string name, std::vector<std::string> names) {
  std::vector<Key> keys;
  for (auto& k : names) keys.push_back(Key::intern(k));
  return [name, keys](G g, N n, SqlBuffer& out) {
    Generator::Call c(g, out, name);
    for (Key k : keys) {
      if (const Node* v = n.get_raw(k)) {
        c.arg(*v);
      } else {
        for (auto& e : n.list(k)) c.arg(*e);
      }
    }
    c.finish();
  };
}

// The unit of a date function as text: a Var or literal's text, upper case, DAY by default.
std::string unit_text(N n, std::string_view key) {
  std::string u = n.text(key);
  if (u.empty()) u = "DAY";
  return upper_ascii(u);
}

// The unit argument of a call that names its unit first: a word or literal unit as a string
// literal of its text, and a unit known only at run time (a column, say) as that expression,
// so that the value it holds is the unit rather than its name.
std::string unit_argument(G g, N n) {
  const NodePtr unit = n.get(Key::unit);
  if (unit && !unit->is(Kind::Var) && !unit->is(Kind::Literal)) return g.sql(*unit);
  return g.string_literal(unit_text(n));
}

// Nests a variadic call as binary calls: f(f(a, b), c).
Rendering nested_binary(std::string name) {
  return [name](G g, N n) {
    NodeList args;
    if (auto t = n.this_()) args.push_back(t);
    for (auto& e : n.expressions()) args.push_back(e);
    if (args.empty()) return g.func(name, {});
    std::string acc = g.sql(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i)
      acc = g.func_texts(g.func_name(name), {acc, g.sql(args[i])});
    if (args.size() == 1) acc = g.func_texts(g.func_name(name), {acc});
    return acc;
  };
}

BufferWriter binary_call(std::string name) {
  return [name](G g, N n, SqlBuffer& out) {
    Generator::Call c(g, out, name);
    if (const Node* left = n.get_raw(Key::this_)) c.arg(*left);
    if (const Node* right = n.get_raw(Key::expression)) c.arg(*right);
    c.finish();
  };
}

// [a, b, ...]
void bracket_array(G g, N n, SqlBuffer& out) {
  out += '[';
  g.write_list(out, n.expressions());
  out += ']';
}

// IGNORE NULLS / RESPECT NULLS written inside the call's parentheses.
Rendering nulls_inside(std::string words, bool before_order) {
  return [words, before_order](G g, N n) {
    std::string inner = g.sql(n.this_());
    // ARRAY_AGG(x ORDER BY y LIMIT n): the words go after the argument, before ORDER BY, or
    // before LIMIT without an ordering.
    const NodePtr call = before_order ? n.this_() : nullptr;
    NodePtr tail = call ? call->this_() : nullptr;
    if (tail && tail->is(Kind::Limit) && tail->this_() && tail->this_()->is(Kind::Order))
      tail = tail->this_();
    if (tail && (tail->is(Kind::Order) || tail->is(Kind::Limit))) {
      NodePtr keys = tail->copy();
      keys->unset(Key::this_);
      // The clause runs to the call's end; pretty text may break the line before it or
      // before the closing bracket.
      const std::string clause = g.sql(keys);
      const std::size_t at = inner.rfind(clause);
      if (at != std::string::npos && at > 0) {
        inner.insert(at, words + " ");
        return inner;
      }
    }
    const bool closed = !inner.empty() && inner.back() == ')';
    if (closed) inner.pop_back();
    inner.append(" ").append(words);
    if (closed) inner.push_back(')');
    return inner;
  };
}

std::string field_name(const NodePtr& key) {
  if (!key) return {};
  return key->name();
}

// ILIKE for engines without it: LOWER(a) LIKE LOWER(b).
std::string lower_like(G g, N n) {
  NodePtr like = binary(Kind::Like, func("LOWER", {n.this_()}), func("LOWER", {n.expression()}));
  return g.sql(*like);
}

// DATE_DIFF('unit', start, end) and, on Trino, DATE_ADD('unit', n, x) name the unit first.
void add_date_readers(Dialect& d, bool date_add_unit_first) {
  auto diff = [](NodeList args) -> NodePtr {
    if (args.size() != 3) return nullptr;
    NodePtr unit = args[0]->is_string() ? var(args[0]->name()) : args[0];
    return Node::make(Kind::DateDiff, {{"this", args[2]}, {"expression", args[1]}, {"unit", unit}});
  };
  d.add_function_reader("DATE_DIFF", diff);
  d.add_function_reader("DATEDIFF", diff);
  if (date_add_unit_first) {
    d.add_function_reader("DATE_ADD", [](NodeList args) -> NodePtr {
      if (args.size() != 3) return nullptr;
      NodePtr unit = args[0]->is_string() ? var(args[0]->name()) : args[0];
      return Node::make(Kind::DateAdd,
                        {{"this", args[2]}, {"expression", args[1]}, {"unit", unit}});
    });
  }
}

}  // namespace sqltree::detail
