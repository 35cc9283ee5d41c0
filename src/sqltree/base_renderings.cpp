// The renderings of the generic base dialect. Dialects (dialects/) start from these and
// override what their engine writes differently.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "sqltree/ascii.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/dialects/common.hpp"
#include "sqltree/dialects_internal.hpp"
#include "sqltree/name_table.hpp"
#include "sqltree/operators.hpp"

// Literal pieces are appended as views: their length is known, no strlen runs.
using namespace std::string_view_literals;

namespace sqltree {

namespace detail {

namespace {

using G = const Generator&;
using N = const Node&;
using Out = SqlBuffer&;

// Opens a block of indented lines (see SqlBuffer::open_block), which close_block closes.
[[gnu::always_inline]] inline std::size_t open_block(G g, Out out) {
  return out.open_block(static_cast<std::size_t>(std::max(g.options().indent, 0)));
}

// Closes the block opened at `start` as g.indent_from does, the common case of a block that
// holds nothing foreign without a call.
[[gnu::always_inline]] inline void close_block(G g, Out out, std::size_t start) {
  if (LineFeedRecord* record = out.record(); record && record->close_clean_block(start)) return;
  g.indent_from(out, start);
}

// Starts a clause as g.write_seg does: on a new line when pretty, after a space when not.
[[gnu::always_inline]] inline void write_seg(G g, Out out, std::string_view text) {
  if (g.pretty())
    out.code_feed();
  else
    out += ' ';
  out += text;
}

// Writes `(body)`, or on indented lines between the parentheses when pretty.
void write_wrapped_query(G g, Out out, const Node* body) {
  if (g.pretty()) {
    out += '(';
    out.code_feed();
    const std::size_t start = open_block(g, out);
    if (body) g.write(out, *body);
    close_block(g, out, start);
    out.code_feed();
    out += ')';
    return;
  }
  out += '(';
  if (body) g.write(out, *body);
  out += ')';
}

void write_condition_clause(G g, Out out, std::string_view keyword, const Node* clause) {
  if (!clause) return;
  write_seg(g, out, keyword);
  const Node* condition = clause->get_raw(Key::this_);
  if (g.pretty()) {
    out.code_feed();
    const std::size_t start = open_block(g, out);
    if (condition) g.write(out, *condition);
    close_block(g, out, start);
    return;
  }
  out += ' ';
  if (condition) g.write(out, *condition);
}

// Writes `KEYWORD a, b` or, when pretty, the items on indented lines.
void write_items_clause(G g, Out out, std::string_view keyword, const NodeList& items) {
  if (items.empty()) return;
  write_seg(g, out, keyword);
  if (g.pretty()) {
    out.code_feed();
    const std::size_t start = open_block(g, out);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) {
        out += ',';
        out.code_feed();
      }
      g.write(out, items[i]);
    }
    close_block(g, out, start);
    return;
  }
  out += ' ';
  g.write_list(out, items);
}

// Writes the argument `key` followed by `suffix` when it writes anything.
void write_part(G g, Out out, N n, Key key, std::string_view suffix) {
  std::size_t start = out.size();
  g.write(out, n, key);
  if (out.size() != start) out += suffix;
}

// LIMIT n / OFFSET n take the count from `expression`, else from `this`.
void write_count(G g, Out out, N clause) {
  const Node* count = clause.get_raw(Key::expression);
  if (!count) count = clause.get_raw(Key::this_);
  if (count) g.write(out, *count);
}

// `n.flag(key)`, read in place when the argument is a stored flag (as it nearly always is
// for the flags the writers of every node read: an identifier's quoting, a literal's kind).
bool flag_of(N n, Key key) {
  const ArgValue* value = n.arg(key);
  if (!value) return false;
  if (const bool* b = std::get_if<bool>(value)) return *b;
  return n.flag(key);
}

void write_text(Out out, N n, Key key) {
  if (const std::string* s = n.string_arg(key))
    out.append_foreign_string(*s);
  else
    out.append_foreign(n.text(key));
}

// The list of a list argument a query does not have.
const NodeList kNoNodes;

// The clauses of a query its writers read, each a slot of QueryArgs.
enum QuerySlot : std::uint8_t {
  kWith,
  kDistinct,
  kKind,
  kExpressions,
  kFrom,
  kLaterals,
  kJoins,
  kWhere,
  kGroup,
  kHaving,
  kWindows,
  kQualify,
  kOrder,
  kLimit,
  kOffset,
  kQuerySlots
};

// By key id: 1 + the slot of the key, 0 for the keys no query writer reads.
struct QuerySlotTable {
  static constexpr std::size_t kKeys = static_cast<std::size_t>(KeyId::known_count);
  std::uint8_t of[kKeys] = {};
  constexpr QuerySlotTable() {
    const Key keys[kQuerySlots] = {Key::with_, Key::distinct, Key::kind,    Key::expressions,
                                   Key::from_, Key::laterals, Key::joins,   Key::where,
                                   Key::group, Key::having,   Key::windows, Key::qualify,
                                   Key::order, Key::limit,    Key::offset};
    for (std::size_t i = 0; i < kQuerySlots; ++i)
      of[keys[i].id()] = static_cast<std::uint8_t>(i + 1);
  }
};

// The arguments a query's writers read, found in one pass over the query's arguments: a
// query has a dozen optional clauses, and looking each up by its key would walk the
// arguments once per clause. Each value is the first argument of its key, as Node::arg
// finds it, or null.
class QueryArgs {
 public:
  explicit QueryArgs(N n) {
    static constexpr QuerySlotTable table;
    for (const Arg& a : n.args()) {
      const std::size_t id = a.key.id();
      if (id >= QuerySlotTable::kKeys) continue;
      const std::uint8_t slot = table.of[id];
      if (slot != 0 && !values_[slot - 1]) values_[slot - 1] = &a.value;
    }
  }

  const ArgValue* value(QuerySlot slot) const { return values_[slot]; }
  const Node* node(QuerySlot slot) const {
    const NodePtr* node = values_[slot] ? std::get_if<NodePtr>(values_[slot]) : nullptr;
    return node ? node->get() : nullptr;
  }
  const NodeList& list(QuerySlot slot) const {
    const NodeList* list = values_[slot] ? std::get_if<NodeList>(values_[slot]) : nullptr;
    return list ? *list : kNoNodes;
  }

 private:
  const ArgValue* values_[kQuerySlots] = {};
};

// Writes the WITH clause of a query, if any, before its body.
void write_with(G g, Out out, const Node* w) {
  if (!w) return;
  g.write(out, *w);
  if (g.pretty())
    out.code_feed();
  else
    out += ' ';
}

void write_modifiers(G g, Out out, const QueryArgs& q) {
  for (auto& j : q.list(kJoins)) g.write(out, *j);
  write_condition_clause(g, out, "WHERE", q.node(kWhere));
  if (const Node* group = q.node(kGroup)) {
    if (group->flag(Key::all))
      write_seg(g, out, "GROUP BY ALL");
    else
      write_items_clause(g, out, "GROUP BY", group->expressions());
  }
  write_condition_clause(g, out, "HAVING", q.node(kHaving));
  const NodeList& windows = q.list(kWindows);
  if (!windows.empty()) {
    write_seg(g, out, "WINDOW");
    out += ' ';
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (i) out += ", "sv;
      out.append_foreign(windows[i]->alias());
      out += " AS "sv;
      g.write(out, *windows[i]);
    }
  }
  write_condition_clause(g, out, "QUALIFY", q.node(kQualify));
  if (const Node* order = q.node(kOrder))
    write_items_clause(g, out, "ORDER BY", order->expressions());
  if (const Node* limit = q.node(kLimit)) {
    write_seg(g, out, "LIMIT");
    out += ' ';
    write_count(g, out, *limit);
  }
  if (const Node* offset = q.node(kOffset)) {
    write_seg(g, out, "OFFSET");
    out += ' ';
    write_count(g, out, *offset);
  }
}

}  // namespace

void write_query_modifiers(G g, Out out, N n) { write_modifiers(g, out, QueryArgs(n)); }

std::string query_modifiers(G g, N n) {
  SqlBuffer out;
  write_query_modifiers(g, out, n);
  return out.take();
}

void write_select(G g, Out out, N n) {
  const QueryArgs q(n);
  write_with(g, out, q.node(kWith));
  out += "SELECT"sv;
  if (const Node* d = q.node(kDistinct)) {
    out += " DISTINCT"sv;
    if (const Node* on = d->get_raw(Key::on)) {
      out += " ON "sv;
      g.write(out, *on);
    }
  }
  // SELECT AS STRUCT, where the query has a kind (nearly none has).
  if (const ArgValue* kind_value = q.value(kKind)) {
    if (const std::string* kind = std::get_if<std::string>(kind_value);
        kind ? *kind == "STRUCT" : n.text(Key::kind) == "STRUCT")
      out += " AS STRUCT"sv;
  }
  const NodeList& items = q.list(kExpressions);
  if (!items.empty()) {
    if (g.pretty()) {
      out.code_feed();
      const std::size_t start = open_block(g, out);
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) {
          out += ',';
          out.code_feed();
        }
        g.write(out, items[i]);
      }
      close_block(g, out, start);
    } else {
      out += ' ';
      g.write_list(out, items);
    }
  }
  if (const Node* from = q.node(kFrom)) {
    write_seg(g, out, "FROM");
    out += ' ';
    g.write(out, *from, Key::this_);
  }
  for (auto& l : q.list(kLaterals)) g.write(out, *l);
  write_modifiers(g, out, q);
}

std::string select_sql(G g, N n) {
  SqlBuffer out;
  write_select(g, out, n);
  return out.take();
}

void write_set_operation(G g, Out out, N n, std::string_view op, bool distinct_word) {
  bool distinct = !n.has(Key::distinct) || n.flag(Key::distinct);
  // An operand with its own ORDER BY, LIMIT or OFFSET is parenthesised so that those stay
  // its own.
  auto side = [&](const Node* q) {
    if (q && q->is(Kind::Select) &&
        (q->has(Key::order) || q->has(Key::limit) || q->has(Key::offset)))
      write_wrapped_query(g, out, q);
    else if (q)
      g.write(out, *q);
  };
  write_with(g, out, n.get_raw(Key::with_));
  side(n.get_raw(Key::this_));
  if (g.pretty())
    out.code_feed();
  else
    out += ' ';
  out += op;
  if (!distinct)
    out += " ALL"sv;
  else if (distinct_word)
    out += " DISTINCT"sv;
  if (n.flag(Key::by_name)) out += " BY NAME"sv;
  if (g.pretty())
    out.code_feed();
  else
    out += ' ';
  side(n.get_raw(Key::expression));
  write_query_modifiers(g, out, n);
}

std::string set_operation_sql(G g, N n, std::string_view op, bool distinct_word) {
  SqlBuffer out;
  write_set_operation(g, out, n, op, distinct_word);
  return out.take();
}

namespace {

void write_join(G g, Out out, N n) {
  // A join without kind, side, method or condition is a comma join: FROM a, b.
  if (!n.has(Key::method) && !n.has(Key::side) && !n.has(Key::kind) && !n.has(Key::on) &&
      n.list(Key::using_).empty()) {
    out += ", "sv;
    g.write(out, n, Key::this_);
    return;
  }
  if (g.pretty())
    out.code_feed();
  else
    out += ' ';
  for (Key key : {Key::method, Key::side, Key::kind}) {
    std::size_t start = out.size();
    write_text(out, n, key);
    if (out.size() != start) out += ' ';
  }
  out += "JOIN "sv;
  g.write(out, n, Key::this_);
  if (const Node* on = n.get_raw(Key::on)) {
    if (g.pretty()) {
      out.code_feed();
      const std::size_t start = open_block(g, out);
      out += "ON "sv;
      g.write(out, *on);
      close_block(g, out, start);
    } else {
      out += " ON "sv;
      g.write(out, *on);
    }
  }
  write_list_in_parens(g, out, " USING (", n.list(Key::using_));
}

void write_ordered(G g, Out out, N n) {
  bool desc = n.flag(Key::desc);
  bool explicit_asc = n.arg(Key::desc) && !desc;
  bool nulls_first = n.flag(Key::nulls_first);
  const std::string& ordering = g.dialect().settings.null_ordering;
  bool large = ordering == "nulls_are_large", small = ordering == "nulls_are_small",
       last = ordering == "nulls_are_last";
  g.write(out, n, Key::this_);
  if (desc)
    out += " DESC"sv;
  else if (explicit_asc)
    out += " ASC"sv;
  if (n.arg(Key::nulls_first)) {
    bool asc = !desc;
    if (nulls_first && ((asc && large) || (desc && small) || last))
      out += " NULLS FIRST"sv;
    else if (!nulls_first && ((asc && small) || (desc && large)) && !last)
      out += " NULLS LAST"sv;
  }
}

void write_window(G g, Out out, N n) {
  std::size_t start = out.size();
  g.write(out, n, Key::this_);
  bool named_definition = out.size() == start;
  const NodeList& partition = n.list(Key::partition_by);
  const Node* order = n.get_raw(Key::order);
  const Node* spec = n.get_raw(Key::spec);
  bool has_parts = !partition.empty() || order || spec;
  if (!named_definition && !has_parts) {
    std::string alias = n.text(Key::alias);
    if (!alias.empty()) {
      out += " OVER "sv;
      out.append_foreign(alias);
      return;
    }
  }
  out += named_definition ? "(" : " OVER (";
  bool first = true;
  auto part = [&]() {
    if (!first) out += ' ';
    first = false;
  };
  if (!partition.empty()) {
    part();
    out += "PARTITION BY "sv;
    g.write_list(out, partition);
  }
  if (order) {
    part();
    out += "ORDER BY "sv;
    g.write_list(out, order->expressions());
  }
  if (spec) {
    part();
    g.write(out, *spec);
  }
  out += ')';
}

std::string frame_bound(G g, N n, Key value_key, Key side_key) {
  std::string v;
  const ArgValue* value = n.arg(value_key);
  if (value) {
    if (auto* s = std::get_if<std::string>(value))
      v = *s;
    else
      v = g.sql(n, value_key);
  }
  std::string side = n.text(side_key);
  return side.empty() ? v : v + " " + side;
}

}  // namespace

void write_interval(G g, Out out, N n) {
  const Node* value = n.get_raw(Key::this_);
  if (g.dialect().settings.single_string_interval && value && value->is(Kind::Literal)) {
    std::string unit = g.sql(n, Key::unit);
    out += "INTERVAL "sv;
    g.write_string_literal(out, value->name() + (unit.empty() ? "" : " " + unit));
    return;
  }
  bool bare = value && (value->is(Kind::Literal) || value->is(Kind::Column) ||
                        value->is(Kind::Neg) || value->is(Kind::Paren));
  out += "INTERVAL"sv;
  if (value) {
    std::size_t mark = out.size();
    out += bare ? " " : " (";
    std::size_t start = out.size();
    g.write(out, *value);
    if (out.size() == start)
      out.resize(mark);
    else if (!bare)
      out += ')';
  }
  std::size_t mark = out.size();
  out += ' ';
  g.write(out, n, Key::unit);
  if (out.size() == mark + 1) out.resize(mark);
}

std::string interval_sql(G g, N n) {
  SqlBuffer out;
  write_interval(g, out, n);
  return out.take();
}

namespace {

// A writer from a function that takes the output second, like Generator::write.
template <void (*F)(G, Out, N)>
void as_writer(G g, N n, Out out) {
  F(g, out, n);
}

// Positions in the output: a few kept inline, more on the heap.
class Marks {
 public:
  void push(std::size_t at) {
    if (count_ < kInline)
      inline_[count_] = at;
    else
      more_.push_back(at);
    ++count_;
  }
  std::size_t operator[](std::size_t i) const {
    return i < kInline ? inline_[i] : more_[i - kInline];
  }
  std::size_t size() const { return count_; }

 private:
  static constexpr std::size_t kInline = 16;
  std::size_t inline_[kInline];
  std::vector<std::size_t> more_;
  std::size_t count_ = 0;
};

}  // namespace

// CASE [operand] WHEN c THEN r ... [ELSE d] END, from the parts of a Case node (its `ifs`)
// or of an If node (one branch). When pretty and long, the branches go on indented lines.
void write_case_parts(G g, Out out, const Node* operand, const NodeList* ifs, const Node* single_if,
                      const Node* otherwise) {
  std::size_t start = out.size();
  const std::size_t feeds_before = out.record() ? out.record()->feeds.size() : 0;
  out += "CASE"sv;
  if (operand) {
    out += ' ';
    g.write(out, *operand);
  }
  const std::size_t parts = (ifs ? ifs->size() : 0) + (single_if ? 1 : 0) + (otherwise ? 1 : 0);
  const std::size_t pad = static_cast<std::size_t>(std::max(g.options().indent, 0));
  LineFeedRecord* record = out.record();
  // Where the line feeds are recorded, the CASE is written as Generator::Call writes a call,
  // and for the same reason: on one line first, or, inside LineFeedRecord::kFlatOpen calls
  // and CASEs written so, in the wrapped layout from the start and put back on one line when
  // it fits there, since a chain of CASEs nested n deep would otherwise move its text onto
  // the branch lines again at each level.
  const bool flat = record && record->open_flat();
  const bool ahead = record && !flat && g.pretty() && pad > 0 && parts > 0;
  const std::size_t outer = ahead ? record->indent : 0;
  const std::size_t operand_feeds = record ? record->feeds.size() : 0;
  std::vector<std::size_t> layout;  // written ahead: the line feed before each part
  Marks separators;                 // otherwise: the space before each part after the first
  std::size_t block = std::string::npos;
  auto part = [&](std::string_view keyword) {
    if (ahead) {
      layout.push_back(out.size());
      out.code_feed();
      if (block == std::string::npos) block = out.open_block(pad);
    } else {
      separators.push(out.size());
      out += ' ';
    }
    out += keyword;
  };
  auto branch = [&](const Node& b) {
    part("WHEN "sv);
    g.write(out, b, Key::this_);
    out += " THEN "sv;
    g.write(out, b, Key::true_);
  };
  if (ifs)
    for (auto& b : *ifs) branch(*b);
  if (single_if) branch(*single_if);
  if (otherwise) {
    part("ELSE "sv);
    g.write(out, *otherwise);
  }
  if (ahead) {
    // The width on one line: the text less the line feed and indentation before each part,
    // less the pad of the block after each line feed of the parts, and less the indentation
    // written ahead for the blocks open around the CASE; the spaces before the parts do not
    // count, and " END" counts for its three letters.
    const std::size_t inner_feeds = record->feeds.size() - operand_feeds - parts;
    const std::size_t total = out.size() - start + 3 - parts * (1 + outer + pad) -
                              inner_feeds * (pad + outer) - (operand_feeds - feeds_before) * outer;
    if (total > g.options().max_text_width) {
      close_block(g, out, block);
      out.code_feed();
      out += "END"sv;
      return;
    }
    g.unwrap_block(out, start, operand_feeds, layout, false);
    out += " END"sv;
    return;
  }
  if (flat) record->close_flat();
  separators.push(out.size());
  out += " END"sv;
  // The width leaves out the indentation written ahead for the blocks open.
  std::size_t total =
      out.size() - start - separators.size() - (record ? record->ahead_in(start, out.size()) : 0);
  if (!(g.pretty() && total > g.options().max_text_width)) return;
  // CASE\n  WHEN ...\n  ELSE ...\nEND: the space before each WHEN, ELSE and END becomes a
  // line feed, followed by the indentation written ahead, and the branches are indented; in
  // one pass where they hold no foreign text.
  g.rewritten_from(out, start);
  std::size_t n = separators.size();
  out.resize(separators[n - 1]);
  auto at = [&separators](std::size_t i) { return separators[i]; };
  if (n > 1 && record && record->clean_from(separators[0])) {
    out.wrap_lines(start, false, n - 1, at, pad);
  } else {
    out.set_code_feeds(n - 1, at);
    if (n == 1) out.code_feed();
    g.indent_from(out, separators[0] + 1);
  }
  out.code_feed();
  out += "END"sv;
}

void write_case(G g, Out out, N n) {
  write_case_parts(g, out, n.get_raw(Key::this_), &n.list(Key::ifs), nullptr,
                   n.get_raw(Key::default_));
}

std::string case_sql(G g, N n) {
  SqlBuffer out;
  write_case(g, out, n);
  return out.take();
}

void write_if_as_case(G g, Out out, N n) {
  if (g.dialect().plain_writer(Kind::Case) == &as_writer<write_case>) {
    write_case_parts(g, out, nullptr, nullptr, &n, n.get_raw(Key::false_));
    return;
  }
  // The dialect writes CASE its own way: give it a CASE node.
  NodePtr c = Node::make(Kind::Case);
  NodePtr branch = Node::make(Kind::If);
  branch->put(Key::this_, n.this_());
  branch->put(Key::true_, n.get(Key::true_));
  c->push(Key::ifs, branch);
  c->put(Key::default_, n.get(Key::false_));
  g.write(out, *c);
}

std::string if_as_case(G g, N n) {
  SqlBuffer out;
  write_if_as_case(g, out, n);
  return out.take();
}

void write_cast(G g, Out out, N n, std::string_view opening) {
  out += opening;
  // A cast as the builders make it: the value and the type, read in place.
  const ArgList& args = n.args();
  if (args.size() == 2 && args[0].key == Key::this_ && args[1].key == Key::to) {
    const NodePtr* value = std::get_if<NodePtr>(&args[0].value);
    const NodePtr* to = std::get_if<NodePtr>(&args[1].value);
    if (value && to) {
      g.write(out, *value);
      out += " AS "sv;
      g.write(out, *to);
      out += ')';
      return;
    }
  }
  g.write(out, n, Key::this_);
  out += " AS "sv;
  if (const Node* to = n.get_raw(Key::to)) g.write(out, *to);
  if (const Node* f = n.get_raw(Key::format)) {
    out += " FORMAT "sv;
    g.write(out, *f);
  }
  out += ')';
}

std::string cast_sql(G g, N n, std::string_view opening) {
  SqlBuffer out;
  write_cast(g, out, n, opening);
  return out.take();
}

void write_struct_base(G g, Out out, N n) {
  Generator::Call call(g, out, "STRUCT");
  for (auto& e : n.expressions()) {
    call.next();
    if (e->is(Kind::PropertyEQ)) {
      g.write(out, *e, Key::expression);
      out += " AS "sv;
      g.write(out, *e, Key::this_);
    } else {
      g.write(out, *e);
    }
  }
  call.finish();
}

std::string struct_base(G g, N n) {
  SqlBuffer out;
  write_struct_base(g, out, n);
  return out.take();
}

namespace {

void write_column(G g, Out out, N n) {
  // A column of a name alone, the common case, writes that name.
  const ArgList& args = n.args();
  if (args.size() == 1 && args[0].key == Key::this_) {
    if (const NodePtr* name = std::get_if<NodePtr>(&args[0].value)) return g.write(out, *name);
  }
  // A name and its table, as the builders put them: the table, a dot when it wrote
  // anything, the name.
  if (args.size() == 2 && args[0].key == Key::this_ && args[1].key == Key::table) {
    const NodePtr* name = std::get_if<NodePtr>(&args[0].value);
    const NodePtr* table = std::get_if<NodePtr>(&args[1].value);
    if (name && table) {
      const std::size_t start = out.size();
      g.write(out, *table);
      if (out.size() != start) out += '.';
      return g.write(out, *name);
    }
  }
  write_part(g, out, n, Key::catalog, ".");
  write_part(g, out, n, Key::db, ".");
  write_part(g, out, n, Key::table, ".");
  g.write(out, n, Key::this_);
}

void write_star(G g, Out out, N n) {
  out += '*';
  write_star_modifiers(g, out, n, " EXCEPT (");
}

void write_values(G g, Out out, N n) {
  const Node* alias = n.get_raw(Key::alias);
  bool in_source = n.parent() && (n.parent()->is(Kind::From) || n.parent()->is(Kind::Join));
  bool wrap = alias || in_source;
  if (wrap) out += '(';
  out += "VALUES "sv;
  const NodeList& rows = n.expressions();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ", "sv;
    g.write(out, *rows[i]);
  }
  if (!wrap) return;
  out += ')';
  if (alias) {
    out += " AS "sv;
    g.write(out, *alias);
  }
}

void write_lambda(G g, Out out, N n) {
  const NodeList& params = n.expressions();
  if (params.size() != 1) out += '(';
  g.write_list(out, params);
  if (params.size() != 1) out += ')';
  out += " -> "sv;
  g.write(out, n, Key::this_);
}

// An identifier of any form: its name stored or computed, quoted when its flag or the
// options say so, or when the dialect would read the bare name otherwise.
[[gnu::noinline]] void write_any_identifier(G g, Out out, N n) {
  // An identifier is nearly always its stored name, then at most its stored quoting flag.
  const ArgList& args = n.args();
  const std::string* stored = nullptr;
  bool flagged = false;
  if (!args.empty() && args.size() <= 2 && args[0].key == Key::this_ &&
      (stored = std::get_if<std::string>(&args[0].value))) {
    if (args.size() == 2) {
      const bool* b = args[1].key == Key::quoted ? std::get_if<bool>(&args[1].value) : nullptr;
      flagged = b ? *b : flag_of(n, Key::quoted);
    }
  } else {
    stored = n.string_arg(Key::this_);
    flagged = flag_of(n, Key::quoted);
  }
  std::string computed;
  if (!stored) computed = n.text(Key::this_);
  std::string_view text = stored ? std::string_view(*stored) : std::string_view(computed);
  bool quote = flagged || g.options().identify;
  if (!quote) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) quote = true;  // isdigit, inline
    const auto& reserved = g.dialect().settings.reserved_words;
    if (!quote && !reserved.empty()) {
      char buffer[64];
      std::string_view up = upper_into(text, buffer);
      quote = !up.empty() && reserved.find(up) != reserved.end();
    }
  }
  if (quote)
    g.write_quoted_identifier(out, text);
  else
    out.append_foreign(text);
}

// Writes a name of at most 32 bytes between the dialect's quotes when it holds no closing
// quote and the buffer has room, as write_quoted_identifier would; false (nothing written)
// when not, or when the dialect escapes with backslashes. It reads and copies 16 bytes at a
// time. A name of at most 15 bytes lies in a buffer of at least 16 (the string's own, or one
// on the heap for a longer capacity): its 16 are read at once, the bytes past its end left
// out of the test, and those copied past it lie in the buffer's room (the closing quote is
// written over the first). A longer one is read as its first 16 bytes and its last 16. It
// makes no call, so that the common identifier is written without saving registers.
[[gnu::always_inline]] inline bool write_short_quoted(G g, Out out, const std::string& name) {
  const auto& s = g.dialect().settings;
  const char close = s.identifier_end;
  if ((close == '`' && s.backslash_string_escapes) || out.room() < 34) return false;
  const std::size_t n = name.size();
  char* at = out.end();
  at[0] = s.identifier_start;
#if defined(__x86_64__)
  // 16 bytes compared with the quote at once (SSE2, on every x86-64 processor).
  using Lanes = decltype(_mm_setzero_si128());
  const Lanes quote = _mm_set1_epi8(close);
  const Lanes text = _mm_loadu_si128(reinterpret_cast<const Lanes*>(name.data()));
  _mm_storeu_si128(reinterpret_cast<Lanes*>(at + 1), text);
  const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, quote)));
  if (n >= 16) {
    // A name of 16 to 32 bytes: its first 16 and its last 16, some of them twice.
    const Lanes tail = _mm_loadu_si128(reinterpret_cast<const Lanes*>(name.data() + n - 16));
    _mm_storeu_si128(reinterpret_cast<Lanes*>(at + 1 + n - 16), tail);
    if ((hits | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tail, quote)))) != 0)
      return false;
  } else if ((hits & ((1u << n) - 1)) != 0) {
    return false;
  }
#else
  if (n >= 16) return false;
  // The bytes of the first 16 that lie in a text of each length.
  static constexpr auto kMasks = [] {
    std::array<std::array<std::uint64_t, 2>, 16> m{};
    for (std::size_t k = 0; k < 16; ++k)
      for (std::size_t i = 0; i < k; ++i) m[k][i / 8] |= std::uint64_t{0xff} << (8 * (i % 8));
    return m;
  }();
  std::uint64_t low, high;
  std::memcpy(&low, name.data(), 8);
  std::memcpy(&high, name.data() + 8, 8);
  std::memcpy(at + 1, &low, 8);
  std::memcpy(at + 9, &high, 8);
  // Whether a word holds the closing quote (the masked bytes are zero, never a quote).
  if (word_has_byte(low & kMasks[n][0], close) || word_has_byte(high & kMasks[n][1], close))
    return false;
#endif
  at[n + 1] = close;
  out.advance(n + 2);
  return true;
}

}  // namespace

namespace {

// The writer of identifiers, called by the generator itself (a writer's argument order).
void write_identifier_node(G g, N n, Out out) {
  // Nearly every identifier is a stored name and a stored quoting flag. One that is set is
  // quoted, whatever the dialect's words; a short name whose flag is clear is written bare
  // when write_any_identifier would: no option quotes every name, the dialect quotes no
  // words, and it does not begin with a digit.
  const ArgList& args = n.args();
  if (args.size() == 2 && args[0].key == Key::this_ && args[1].key == Key::quoted) {
    const std::string* name = std::get_if<std::string>(&args[0].value);
    const bool* quoted = std::get_if<bool>(&args[1].value);
    if (name && quoted) {
      const std::size_t size = name->size();
      if (*quoted) {
        if (size <= 32 && write_short_quoted(g, out, *name)) return;
        return g.write_quoted_identifier(out, *name);
      }
      if (size - 1 < 32 && !((*name)[0] >= '0' && (*name)[0] <= '9') && !g.options().identify &&
          g.dialect().settings.reserved_words.empty() &&
          out.append_foreign_short(name->data(), size))
        return;
    }
  }
  write_any_identifier(g, out, n);
}

}  // namespace

void write_identifier(G g, Out out, N n) { write_identifier_node(g, n, out); }

std::string identifier_sql(G g, N n) {
  SqlBuffer out;
  write_identifier(g, out, n);
  return out.take();
}

void write_unnest(G g, Out out, N n) {
  g.write_func(out, "UNNEST", n.expressions());
  if (n.has(Key::offset)) out += " WITH ORDINALITY"sv;
  if (const Node* alias = n.get_raw(Key::alias)) {
    out += " AS "sv;
    g.write(out, *alias);
  }
}

std::string unnest_sql(G g, N n) {
  SqlBuffer out;
  write_unnest(g, out, n);
  return out.take();
}

std::string bracket_sql(const Generator& g, const Node& n) {
  // Positions are written in the dialect's own offset: an integer position of a node made
  // for another offset (`offset`, 0 when absent) is shifted; other positions stay as they are.
  std::int64_t from = n.integer(Key::offset).value_or(0);
  std::int64_t shift = g.dialect().settings.index_offset - from;
  std::vector<std::string> idx;
  for (auto& e : n.expressions()) {
    if (shift != 0 && e->is_number()) {
      try {
        idx.push_back(std::to_string(std::stoll(e->name()) + shift));
        continue;
      } catch (...) {
      }
    }
    idx.push_back(g.sql(e));
  }
  std::string out = g.operand(n, n.this_()) + "[";
  for (std::size_t i = 0; i < idx.size(); ++i) out += (i ? ", " : "") + idx[i];
  return out + "]";
}

std::string lambda_sql(G g, N n) {
  SqlBuffer out;
  write_lambda(g, out, n);
  return out.take();
}

namespace {

// How the base dialect writes each infix operator kind: the operator table's spelling (the
// last row of a kind that has one).
std::string_view written_operator(Kind kind) {
  static const std::vector<std::string_view> by_kind = [] {
    std::vector<std::string_view> out(kind_count());
    for (const Operator& op : kOperators)
      if (!op.written.empty()) out[static_cast<std::size_t>(op.kind)] = op.written;
    return out;
  }();
  return by_kind[static_cast<std::size_t>(kind)];
}

// The same with a space on each side: " + ".
std::string_view padded_operator(Kind kind) {
  static const std::vector<std::string> by_kind = [] {
    std::vector<std::string> out(kind_count());
    for (std::size_t k = 0; k < out.size(); ++k) {
      const std::string_view op = written_operator(static_cast<Kind>(k));
      if (!op.empty()) out[k] = " " + std::string(op) + " ";
    }
    return out;
  }();
  return by_kind[static_cast<std::size_t>(kind)];
}

// Writes `a OP b` as write_binary does, the operator and its spaces in one piece, and the
// operands read in place where they stand as the builders put them.
void write_infix(G g, N n, Out out) {
  const ArgList& args = n.args();
  const Node* left;
  const Node* right;
  if (args.size() == 2 && args[0].key == Key::this_ && args[1].key == Key::expression) {
    const NodePtr* a = std::get_if<NodePtr>(&args[0].value);
    const NodePtr* b = std::get_if<NodePtr>(&args[1].value);
    left = a ? a->get() : nullptr;
    right = b ? b->get() : nullptr;
  } else {
    left = n.get_raw(Key::this_);
    right = n.get_raw(Key::expression);
  }
  g.write_operand(out, n, left);
  out += padded_operator(n.kind());
  g.write_operand(out, n, right, true);
}

// AND / OR: when pretty and long, the connector starts a new line (same length as " AND ").
void write_connector(G g, N n, Out out) {
  std::size_t start = out.size();
  g.write_operand(out, n, n.get_raw(Key::this_));
  std::size_t at = out.size();
  out += ' ';
  out += written_operator(n.kind());
  out += ' ';
  std::size_t right = out.size();
  g.write_operand(out, n, n.get_raw(Key::expression), true);
  if (!g.pretty()) return;
  // The width leaves out the indentation written ahead for the blocks open; the line feed is
  // followed by it, which moves the right side.
  const LineFeedRecord* record = out.record();
  const std::size_t ahead =
      record ? record->ahead_in(start, at) + record->ahead_in(right, out.size()) : 0;
  if ((at - start) + (out.size() - right) - ahead > g.options().max_text_width) {
    if (record && record->indent > 0) g.rewritten_from(out, at);
    out.set_code_feed(at);
  }
}

std::shared_ptr<Dialect> make_base() {
  auto d = std::make_shared<Dialect>("", nullptr);
  auto& S = *d;

  // Leaves and names.
  S.set_writer(Kind::Identifier, write_identifier_node);
  S.set_writer(Kind::Column, as_writer<write_column>);
  S.set_writer(Kind::Star, as_writer<write_star>);
  S.set_writer(Kind::Literal, [](G g, N n, Out out) {
    // A literal as the builders make it: its text and whether it is a string, read in place.
    const ArgList& args = n.args();
    if (args.size() == 2 && args[0].key == Key::this_ && args[1].key == Key::is_string) {
      const std::string* text = std::get_if<std::string>(&args[0].value);
      const bool* is_string = std::get_if<bool>(&args[1].value);
      if (text && is_string) {
        if (*is_string) return g.write_string_literal(out, *text);
        out.append_foreign_string(*text);
        return;
      }
    }
    const std::string* stored = n.string_arg(Key::this_);
    std::string computed;
    if (!stored) computed = n.text(Key::this_);
    const std::string& text = stored ? *stored : computed;
    if (flag_of(n, Key::is_string))
      g.write_string_literal(out, text);
    else
      out.append_foreign(text);
  });
  S.set_writer(Kind::Null, [](G, N, Out out) { out += "NULL"sv; });
  S.set_writer(Kind::Boolean,
               [](G, N n, Out out) { out += n.flag(Key::this_) ? "TRUE" : "FALSE"; });
  S.set_writer(Kind::Var, [](G, N n, Out out) { write_text(out, n, Key::this_); });
  S.set_writer(Kind::Placeholder, [](G, N n, Out out) {
    std::string name = n.text(Key::this_);
    if (name.empty()) {
      out += '?';
    } else {
      out += ':';
      out.append_foreign(name);
    }
  });
  S.set_writer(Kind::RawSQL, [](G, N n, Out out) { write_text(out, n, Key::this_); });
  S.set_writer(Kind::Table, [](G g, N n, Out out) {
    // A table of a name alone, the common case, writes that name.
    const ArgList& args = n.args();
    if (args.size() == 1 && args[0].key == Key::this_) {
      if (const NodePtr* name = std::get_if<NodePtr>(&args[0].value)) return g.write(out, *name);
    }
    write_part(g, out, n, Key::catalog, ".");
    write_part(g, out, n, Key::db, ".");
    g.write(out, n, Key::this_);
    if (const Node* a = n.get_raw(Key::alias)) {
      out += " AS "sv;
      g.write(out, *a);
    }
    for (auto& j : n.list(Key::joins)) g.write(out, *j);
  });
  S.set_writer(Kind::TableAlias, [](G g, N n, Out out) {
    g.write(out, n, Key::this_);
    const NodeList& columns = n.list(Key::columns);
    if (!columns.empty()) {
      out += '(';
      g.write_list(out, columns);
      out += ')';
    }
  });
  S.set_writer(Kind::Alias, [](G g, N n, Out out) {
    // The value and the name, read in place when they stand as the builders put them.
    const ArgList& args = n.args();
    const bool built = args.size() == 2 && args[0].key == Key::this_ && args[1].key == Key::alias;
    const ArgValue* value = built ? &args[0].value : n.arg(Key::this_);
    const ArgValue* name = built ? &args[1].value : n.arg(Key::alias);
    if (value) g.write(out, *value);
    std::size_t mark = out.size();
    out += " AS "sv;
    std::size_t start = out.size();
    if (name) g.write(out, *name);
    if (out.size() == start) out.resize(mark);
  });
  S.set_writer(Kind::DataType, [](G g, N n, Out out) { g.write_type(out, n); });
  S.set_writer(Kind::DataTypeParam, [](G g, N n, Out out) {
    g.write(out, n, Key::this_);
    if (const Node* e = n.get_raw(Key::expression)) {
      out += ' ';
      g.write(out, *e);
    }
  });
  S.set_writer(Kind::ColumnDef, [](G g, N n, Out out) {
    g.write(out, n, Key::this_);
    if (const Node* k = n.get_raw(Key::kind)) {
      out += ' ';
      g.write(out, *k);
    }
  });

  // Queries and clauses.
  S.set_writer(Kind::Select, as_writer<write_select>);
  S.set_writer(Kind::Union,
               [](G g, N n, Out out) { write_set_operation(g, out, n, "UNION", false); });
  S.set_writer(Kind::Except,
               [](G g, N n, Out out) { write_set_operation(g, out, n, "EXCEPT", false); });
  S.set_writer(Kind::Intersect,
               [](G g, N n, Out out) { write_set_operation(g, out, n, "INTERSECT", false); });
  S.set_writer(Kind::Subquery, [](G g, N n, Out out) {
    write_with(g, out, n.get_raw(Key::with_));
    write_wrapped_query(g, out, n.get_raw(Key::this_));
    if (const Node* a = n.get_raw(Key::alias)) {
      out += " AS "sv;
      g.write(out, *a);
    }
    write_query_modifiers(g, out, n);
  });
  S.set_writer(Kind::Values, as_writer<write_values>);
  S.set_writer(Kind::With, [](G g, N n, Out out) {
    out += n.flag(Key::recursive) ? "WITH RECURSIVE " : "WITH ";
    g.write_list(out, n.expressions(), g.pretty() ? ",\n" : ", ");
  });
  S.set_writer(Kind::CTE, [](G g, N n, Out out) {
    g.write(out, n, Key::alias);
    out += " AS "sv;
    if (n.has(Key::materialized))
      out += n.flag(Key::materialized) ? "MATERIALIZED " : "NOT MATERIALIZED ";
    write_wrapped_query(g, out, n.get_raw(Key::this_));
  });
  S.set_writer(Kind::From, [](G g, N n, Out out) {
    out += "FROM "sv;
    g.write(out, n, Key::this_);
  });
  S.set_writer(Kind::Join, as_writer<write_join>);
  S.set_writer(Kind::Where, [](G g, N n, Out out) {
    out += "WHERE "sv;
    g.write(out, n, Key::this_);
  });
  S.set_writer(Kind::Having, [](G g, N n, Out out) {
    out += "HAVING "sv;
    g.write(out, n, Key::this_);
  });
  S.set_writer(Kind::Qualify, [](G g, N n, Out out) {
    out += "QUALIFY "sv;
    g.write(out, n, Key::this_);
  });
  S.set_writer(Kind::Group, [](G g, N n, Out out) {
    if (n.flag(Key::all)) {
      out += "GROUP BY ALL"sv;
      return;
    }
    out += "GROUP BY "sv;
    g.write_list(out, n.expressions());
  });
  S.set_writer(Kind::Order, [](G g, N n, Out out) {
    // Inside an aggregate call, ARRAY_AGG(x ORDER BY y): the ordered argument first.
    if (const Node* arg = n.get_raw(Key::this_)) {
      g.write(out, *arg);
      out += ' ';
    }
    out += "ORDER BY "sv;
    g.write_list(out, n.expressions());
  });
  S.set_writer(Kind::Ordered, as_writer<write_ordered>);
  S.set_writer(Kind::Limit, [](G g, N n, Out out) {
    // Inside an aggregate call, ARRAY_AGG(x ORDER BY y LIMIT n): the limited argument first.
    if (n.get_raw(Key::expression) != nullptr) write_part(g, out, n, Key::this_, " ");
    out += "LIMIT "sv;
    write_count(g, out, n);
  });
  S.set_writer(Kind::Offset, [](G g, N n, Out out) {
    out += "OFFSET "sv;
    write_count(g, out, n);
  });
  S.set_writer(Kind::Distinct, [](G g, N n, Out out) {
    out += "DISTINCT"sv;
    if (const Node* on = n.get_raw(Key::on)) {
      out += " ON "sv;
      g.write(out, *on);
    }
    if (!n.expressions().empty()) {
      out += ' ';
      g.write_list(out, n.expressions());
    }
  });
  S.set_writer(Kind::Window, as_writer<write_window>);
  S.set_writer(Kind::Unnest, as_writer<write_unnest>);
  S.set_writer(Kind::Tuple, [](G g, N n, Out out) {
    out += '(';
    g.write_list(out, n.expressions());
    out += ')';
  });

  // Operators.
  S.set_writer(Kind::Paren, [](G g, N n, Out out) {
    out += '(';
    g.write(out, n, Key::this_);
    out += ')';
  });
  S.set_writer(Kind::Neg, [](G g, N n, Out out) {
    out += '-';
    std::size_t start = out.size();
    g.write_operand(out, n, n.get_raw(Key::this_));
    if (out.size() > start && out[start] == '-') {  // - -2, not --2
      g.rewritten_from(out, start);
      out.insert(start, 1, ' ');
    }
  });
  S.set_writer(Kind::Not, [](G g, N n, Out out) {
    out += "NOT "sv;
    g.write_operand(out, n, n.get_raw(Key::this_));
  });
  S.set_writer(Kind::BitwiseNot, [](G g, N n, Out out) {
    out += '~';
    g.write_operand(out, n, n.get_raw(Key::this_));
  });
  // The infix operators, as the operator table spells them.
  for (const Operator& op : kOperators) {
    if (op.written.empty()) continue;
    S.set_writer(op.kind, (op.flags & kConnector) ? &write_connector : &write_infix);
  }
  S.set_writer(Kind::Dot, [](G g, N n, Out out) {
    g.write_operand(out, n, n.get_raw(Key::this_));
    out += '.';
    g.write(out, n, Key::expression);
  });
  S.set_writer(Kind::Between, [](G g, N n, Out out) {
    g.write_operand(out, n, n.get_raw(Key::this_));
    out += " BETWEEN "sv;
    g.write_operand(out, n, n.get_raw(Key::low));
    out += " AND "sv;
    g.write_operand(out, n, n.get_raw(Key::high));
  });
  S.set_writer(Kind::In, [](G g, N n, Out out) {
    g.write_operand(out, n, n.get_raw(Key::this_));
    out += " IN "sv;
    if (const Node* q = n.get_raw(Key::query)) {
      if (q->is(Kind::Subquery)) return g.write(out, *q);
      out += '(';
      g.write(out, *q);
      out += ')';
      return;
    }
    if (const Node* u = n.get_raw(Key::unnest)) return g.write(out, *u);
    out += '(';
    g.write_list(out, n.expressions());
    out += ')';
  });
  S.set_writer(Kind::Lambda, as_writer<write_lambda>);
  S.set_writer(Kind::Case, as_writer<write_case>);
  S.set_writer(Kind::If, as_writer<write_if_as_case>);
  S.set_writer(Kind::Cast, [](G g, N n, Out out) { write_cast(g, out, n, "CAST("); });
  S.set_writer(Kind::TryCast, [](G g, N n, Out out) { write_cast(g, out, n, "TRY_CAST("); });
  S.set_writer(Kind::Interval, as_writer<write_interval>);
  S.set_writer(Kind::Anonymous, [](G g, N n, Out out) {
    Generator::Call call(g, out, n.text(Key::this_), false);
    for (auto& a : n.expressions()) call.arg(*a);
    call.finish();
  });
  S.set_writer(Kind::Struct, as_writer<write_struct_base>);
  S.set_writer(Kind::Array, [](G g, N n, Out out) {
    out += "ARRAY["sv;
    g.write_list(out, n.expressions());
    out += ']';
  });
  S.set_writer(Kind::Map, [](G g, N n, Out out) {
    Generator::Call call(g, out, "MAP");
    n.for_each_child([&](const NodePtr& child) { call.arg(*child); });
    call.finish();
  });
  S.set_writer(Kind::CurrentTimestamp, [](G, N, Out out) { out += "CURRENT_TIMESTAMP"sv; });
  S.set_writer(Kind::CurrentDate, [](G, N, Out out) { out += "CURRENT_DATE"sv; });
  S.set_writer(Kind::Count, [](G g, N n, Out out) {
    const Node* value = n.get_raw(Key::this_);
    const NodeList& rest = n.expressions();
    if (!value && rest.empty()) {
      g.write_func_name(out, "COUNT");
      out += "(*)"sv;
      return;
    }
    Generator::Call call(g, out, "COUNT");
    if (value) call.arg(*value);
    for (auto& e : rest) call.arg(*e);
    call.finish();
  });

  // Kinds written rarely keep their text renderings.
  S.set_rendering(Kind::HexString,
                  [](const Generator&, const Node& n) { return "X'" + n.text(Key::this_) + "'"; });
  S.set_rendering(Kind::JSON,
                  [](const Generator& g, const Node& n) { return "JSON " + g.sql(n.this_()); });
  S.set_rendering(Kind::Lateral, [](const Generator& g, const Node& n) {
    std::string out =
        g.seg(n.flag(Key::cross_apply) ? "CROSS JOIN LATERAL" : "LATERAL") + " " + g.sql(n.this_());
    if (auto a = n.get(Key::alias)) out += " AS " + g.sql(a);
    return out;
  });
  S.set_rendering(Kind::WindowSpec, [](const Generator& g, const Node& n) {
    std::string out = n.text(Key::kind);
    std::string start = frame_bound(g, n, Key::start, Key::start_side);
    std::string end = frame_bound(g, n, Key::end, Key::end_side);
    if (end.empty()) return out + " " + start;
    return out + " BETWEEN " + start + " AND " + end;
  });
  S.set_rendering(Kind::Insert, [](const Generator& g, const Node& n) {
    return "INSERT INTO " + g.sql(n.this_()) + " " + g.sql(n.expression());
  });
  S.set_rendering(Kind::Update, [](const Generator& g, const Node& n) {
    std::string out = "UPDATE " + g.sql(n.this_()) + " SET " + g.expressions(n.expressions());
    if (auto f = n.get(Key::from_)) out += " FROM " + g.sql(f->this_());
    if (auto w = n.get(Key::where)) out += " WHERE " + g.sql(w->this_());
    return out;
  });
  S.set_rendering(Kind::Delete, [](const Generator& g, const Node& n) {
    std::string out = "DELETE FROM " + g.sql(n.this_());
    if (auto w = n.get(Key::where)) out += " WHERE " + g.sql(w->this_());
    return out;
  });
  S.set_rendering(Kind::Create, [](const Generator& g, const Node& n) {
    std::string out = n.flag(Key::replace) ? "CREATE OR REPLACE " : "CREATE ";
    out += n.text(Key::kind).empty() ? std::string("TABLE") : n.text(Key::kind);
    if (n.flag(Key::exists)) out += " IF NOT EXISTS"sv;
    out += " " + g.sql(n.this_());
    if (auto e = n.expression()) out += " AS " + g.sql(e);
    return out;
  });
  S.set_rendering(Kind::Drop, [](const Generator& g, const Node& n) {
    std::string out =
        "DROP " + (n.text(Key::kind).empty() ? std::string("TABLE") : n.text(Key::kind));
    if (n.flag(Key::exists)) out += " IF EXISTS"sv;
    return out + " " + g.sql(n.this_());
  });
  S.set_rendering(Kind::Slice, [](const Generator& g, const Node& n) {
    // A step after an omitted end takes DuckDB's placeholder for it, a[s:-:k]: written a[s::k],
    // the two colons are the cast operator (a[2::2] is refused, a[2::k] casts to a type k).
    const NodePtr step = n.get(Key::step);
    const NodePtr end = n.expression();
    std::string out = g.sql(n.this_()) + ":" + (step && !end ? std::string("-") : g.sql(end));
    if (step) out += ":" + g.sql(step);
    return out;
  });
  S.set_rendering(Kind::Exists, [](const Generator& g, const Node& n) {
    NodePtr q = n.this_();
    if (q && q->is(Kind::Subquery)) return "EXISTS" + g.sql(q);
    return "EXISTS(" + g.sql(q) + ")";
  });
  S.set_rendering(Kind::Any, [](const Generator& g, const Node& n) {
    NodePtr q = n.this_();
    return "ANY " +
           (q && (q->is(Kind::Subquery) || q->is(Kind::Paren)) ? g.sql(q) : "(" + g.sql(q) + ")");
  });
  S.set_rendering(Kind::All, [](const Generator& g, const Node& n) {
    NodePtr q = n.this_();
    return "ALL " +
           (q && (q->is(Kind::Subquery) || q->is(Kind::Paren)) ? g.sql(q) : "(" + g.sql(q) + ")");
  });
  S.set_rendering(Kind::Extract, [](const Generator& g, const Node& n) {
    return "EXTRACT(" + g.sql(n.this_()) + " FROM " + g.sql(n.expression()) + ")";
  });
  S.set_rendering(Kind::AtTimeZone, [](const Generator& g, const Node& n) {
    return g.operand(n, n.this_()) + " AT TIME ZONE " + g.operand(n, n.get(Key::zone), true);
  });
  S.set_rendering(Kind::Filter, [](const Generator& g, const Node& n) {
    NodePtr cond = n.expression();
    std::string c = cond && cond->is(Kind::Where) ? g.sql(cond->this_()) : g.sql(cond);
    return g.sql(n.this_()) + " FILTER(WHERE " + c + ")";
  });
  S.set_rendering(Kind::IgnoreNulls, [](const Generator& g, const Node& n) {
    return g.sql(n.this_()) + " IGNORE NULLS";
  });
  S.set_rendering(Kind::RespectNulls, [](const Generator& g, const Node& n) {
    return g.sql(n.this_()) + " RESPECT NULLS";
  });
  S.set_rendering(Kind::Comprehension,
                  [](const Generator& g, const Node& n) -> std::string { g.unsupported(n); });
  S.set_rendering(Kind::Trim, [](const Generator& g, const Node& n) {
    std::string pos = n.text(Key::position);
    NodePtr chars = n.expression();
    if (!chars && pos.empty()) return g.func("TRIM", {n.this_()});
    std::string out = g.func_name("TRIM") + "(";
    if (!pos.empty()) out += pos + " ";
    if (chars) out += g.sql(chars) + " ";
    return out + "FROM " + g.sql(n.this_()) + ")";
  });
  S.set_rendering(Kind::Pad, [](const Generator& g, const Node& n) {
    return g.func(n.flag(Key::is_left) ? "LPAD" : "RPAD",
                  {n.this_(), n.expression(), n.get(Key::fill_pattern)});
  });
  S.set_rendering(Kind::Bracket, bracket_sql);

  // The writers above that refuse nothing and write only the node's own children: a tree
  // of these alone is known writable without being written (see writes_without_refusal).
  // But for the STRUCT writer, they also write their line feeds of code as such and check
  // the text they did not build, as do the writers of the second list.
  const std::initializer_list<Kind> plain_and_recording = {
      Kind::Identifier, Kind::Column,   Kind::Star,          Kind::Literal,   Kind::Null,
      Kind::Boolean,    Kind::Var,      Kind::RawSQL,        Kind::Table,     Kind::TableAlias,
      Kind::Alias,      Kind::DataType, Kind::DataTypeParam, Kind::ColumnDef, Kind::Select,
      Kind::Union,      Kind::Except,   Kind::Intersect,     Kind::Subquery,  Kind::Values,
      Kind::With,       Kind::CTE,      Kind::From,          Kind::Join,      Kind::Where,
      Kind::Having,     Kind::Group,    Kind::Order,         Kind::Ordered,   Kind::Limit,
      Kind::Offset,     Kind::Distinct, Kind::Tuple,         Kind::Paren,     Kind::Neg,
      Kind::Not,        Kind::Dot,      Kind::Between,       Kind::In,        Kind::Cast,
      Kind::TryCast,    Kind::Array,    Kind::Count};
  S.mark_never_refusing(plain_and_recording);
  S.mark_never_refusing({Kind::Struct});
  trust_line_feeds(S, plain_and_recording);
  trust_line_feeds(S,
                   {Kind::Placeholder, Kind::Qualify, Kind::Window, Kind::Unnest, Kind::BitwiseNot,
                    Kind::Lambda, Kind::Case, Kind::If, Kind::Interval, Kind::Anonymous});
  for (const Operator& op : kOperators) {
    if (op.written.empty()) continue;
    S.mark_never_refusing({op.kind});
    trust_line_feeds(S, {op.kind});
  }
  return d;
}

// The writers that record their line feeds, added as the built-in dialects are made and
// read as generators are made, possibly on other threads.
struct LineFeedWriters {
  std::mutex mutex;
  std::vector<WriterFn> writers;
};

LineFeedWriters& line_feed_writers() {
  static LineFeedWriters writers;
  return writers;
}

}  // namespace

void write_list_in_parens(G g, Out out, std::string_view opening, const NodeList& list) {
  if (list.empty()) return;
  out += opening;
  g.write_list(out, list);
  out += ')';
}

void write_star_modifiers(G g, Out out, N n, std::string_view except_word) {
  write_list_in_parens(g, out, except_word, n.list(Key::except));
  write_list_in_parens(g, out, " REPLACE (", n.list(Key::replace));
}

void trust_line_feeds(const Dialect& d, std::initializer_list<Kind> kinds) {
  LineFeedWriters& trusted = line_feed_writers();
  std::lock_guard lock(trusted.mutex);
  for (const Kind kind : kinds)
    if (const WriterFn writer = d.plain_writer(kind)) trusted.writers.push_back(writer);
}

bool records_line_feeds(WriterFn writer) {
  LineFeedWriters& trusted = line_feed_writers();
  std::lock_guard lock(trusted.mutex);
  return std::find(trusted.writers.begin(), trusted.writers.end(), writer) != trusted.writers.end();
}

const Dialect& base_dialect() {
  static const std::shared_ptr<Dialect> base = make_base();
  return *base;
}

}  // namespace detail

}  // namespace sqltree
