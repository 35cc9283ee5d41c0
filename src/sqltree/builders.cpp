/*
 * Builds SQL-tree nodes and edits queries clause by clause. A builder makes an empty node and
 * fills it either through `TreeAccess`, which trusts the caller to give the arguments in canonical
 * order, or through `put` and `push`, which find the place themselves. A child that already has a
 * parent is attached as a copy, so a node keeps a single parent and parts of another tree can be
 * passed in. Null children are skipped, which is how optional parts stay out of the result. `func`
 * turns a written name into a kind through a table built on first use, then binds the arguments to
 * its parameters. Clause members such as `where` and `join` change the node they are called on and
 * return it, so calls can be chained.
 */
#include "sqltree/builders.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "sqltree/ascii.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/name_table.hpp"
#include "sqltree/parser.hpp"

namespace sqltree {

// Fills a node that a builder has just made, argument by argument in the canonical order
// of its kind: each argument goes at the end, without the search for its place (and for
// an earlier value of it) that `Node::put` makes.
class TreeAccess {
 public:
  static void append(Node& n, Key key, std::string value) {
    n.args_.emplace_back<std::string>(key, std::move(value));
    n.note_key(key);
  }
  // The text is made once, in its place in the argument list.
  static void append(Node& n, Key key, std::string_view value) {
    n.args_.emplace_back<std::string>(key, value);
    n.note_key(key);
  }
  static void append(Node& n, Key key, bool value) {
    n.args_.emplace_back<bool>(key, value);
    n.note_key(key);
  }
  // As `put` does, nothing for a null child, and a copy for a child that has a parent.
  static void append(Node& n, Key key, NodePtr child) {
    if (!child) return;
    // Must run before the move below, which leaves `child` null; `adopt` takes the pointer itself
    // because the node attached may be a copy.
    n.adopt(child);
    n.args_.emplace_back<NodePtr>(key, std::move(child));
    n.note_key(key);
  }

  // The arguments of a node that `Node::make` has just returned, built straight in the
  // node's inline slots, in the canonical order, at most `ArgList::kInline` of them. The node
  // has no parent and no arguments yet, so nothing is read from it: a child is attached as
  // itself unless it has a parent (then a copy, as `Node::put` attaches), and the count is
  // kept here and stored after each argument, which leaves a throw (out of memory) with only
  // made arguments for the list to destroy.
  class Fresh {
   public:
    // Counting starts at zero whatever the node holds, so use one `Fresh` per node, chain all its
    // arguments on it, and do not mix it with earlier `append` calls: a second `Fresh` would build
    // over the first slot.
    explicit Fresh(Node& n) : node_(n), slots_(n.args_.inline_data()) {}
    Fresh& child(Key key, NodePtr child) {
      if (!child) return *this;
      // A node has one parent, so a child in use elsewhere is copied and the other tree stays as
      // it was.
      if (child->parent_) child = child->copy();
      child->parent_ = &node_;
      node_.references_ |= child->references_;  // the node has no parent to tell
      // The slot is raw memory, so the argument is constructed in place; an assignment would need
      // a live object there.
      new (slots_ + count_) Arg{key, ArgValue(std::in_place_type<NodePtr>, std::move(child))};
      node_.args_.size_ = ++count_;
      node_.note_key(key);
      return *this;
    }
    // A list argument as `Node::put` stores one: without its null entries, each child
    // attached as itself unless it has a parent (a copy then), and nothing for a list left
    // empty.
    Fresh& list(Key key, NodeList list) {
      // Nulls go first, since the loop below reads through each pointer: {a, null, b} is stored as
      // {a, b}, and {null} stores no argument.
      list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
      if (list.empty()) return *this;
      for (NodePtr& child : list) {
        if (child->parent_) child = child->copy();
        child->parent_ = &node_;
        node_.references_ |= child->references_;
      }
      new (slots_ + count_) Arg{key, ArgValue(std::in_place_type<NodeList>, std::move(list))};
      node_.args_.size_ = ++count_;
      node_.note_key(key);
      return *this;
    }
    Fresh& text(Key key, std::string_view value) {
      new (slots_ + count_) Arg{key, ArgValue(std::in_place_type<std::string>, value)};
      node_.args_.size_ = ++count_;
      node_.note_key(key);
      return *this;
    }
    Fresh& flag(Key key, bool value) {
      new (slots_ + count_) Arg{key, ArgValue(std::in_place_type<bool>, value)};
      node_.args_.size_ = ++count_;
      node_.note_key(key);
      return *this;
    }

   private:
    Node& node_;
    Arg* slots_;
    // Slots built so far, and so the index of the next free one; a skipped null child leaves it
    // unchanged, so the arguments have no gaps.
    std::uint32_t count_ = 0;
  };
};

namespace {

using detail::upper_ascii;

// Puts parentheses around an AND/OR node so that it keeps its grouping as an operand of another
// connector or of NOT. Null passes through.
NodePtr wrap_connector(NodePtr n) {
  if (n && has_flag(n->kind(), CONNECTOR)) return paren(n);
  return n;
}

// Folds the conditions into a left-deep chain. For AND, {a, null, b OR c, d} has three conditions
// and becomes ((a AND (b OR c)) AND d), where only the parentheses around b OR c are nodes. With
// one condition the result is that node itself, neither copied nor wrapped; with none it is null.
NodePtr combine(Kind kind, NodeList conditions) {
  NodePtr acc;
  std::size_t count = 0;
  for (auto& c : conditions)
    if (c) ++count;
  for (auto& c : conditions) {
    if (!c) continue;
    // Operands are wrapped only if there is something to combine them with. `acc` is never
    // wrapped, as a chain of one connector needs no grouping.
    NodePtr operand = count > 1 ? wrap_connector(c) : c;
    acc = acc ? binary(kind, acc, operand) : operand;
  }
  return acc;
}

// Function names (upper case) to kinds: each kind's default SQL name and the other
// spellings that name it.
const detail::NameTable<Kind>& function_names() {
  // Built by the first call and shared by all later ones; the language makes this initialisation
  // safe between threads.
  static const detail::NameTable<Kind> names = [] {
    detail::NameTable<Kind> m(512);
    for (std::size_t i = 0; i < kind_count(); ++i) {
      const KindInfo& info = kind_info(static_cast<Kind>(i));
      // The first kind to claim a default name keeps it. `Anonymous` is left out because it
      // carries the called name as an argument rather than standing for one function.
      if ((info.flags & FN) && !info.sql_name.empty() && info.kind != Kind::Anonymous &&
          !m.find(info.sql_name))
        m.add(info.sql_name, info.kind);
    }
    // Keys must be upper case, as `function_kind` looks up the upper-cased name. An entry picks
    // the kind only: `func` binds the arguments in the order written, so a spelling with another
    // argument order is not rearranged here.
    const std::pair<const char*, Kind> aliases[] = {
        {"ARRAY_SIZE", Kind::ArraySize},
        {"CARDINALITY", Kind::ArraySize},
        {"LEN", Kind::ArraySize},
        {"ARRAY_LENGTH", Kind::ArraySize},
        {"LIST_CONTAINS", Kind::ArrayContains},
        {"ARRAY_HAS", Kind::ArrayContains},
        {"CONTAINS", Kind::ArrayContains},
        {"ARRAY_CAT", Kind::ArrayConcat},
        {"LIST_CONCAT", Kind::ArrayConcat},
        {"LIST_DISTINCT", Kind::ArrayDistinct},
        {"LIST_FILTER", Kind::ArrayFilter},
        {"ARRAY_FILTER", Kind::ArrayFilter},
        {"LIST_TRANSFORM", Kind::Transform},
        {"ARRAY_TRANSFORM", Kind::Transform},
        {"LIST_SLICE", Kind::ArraySlice},
        {"LIST_SORT", Kind::SortArray},
        {"SORT_ARRAY", Kind::SortArray},
        {"LIST_REVERSE", Kind::ArrayReverse},
        {"ARRAY_JOIN", Kind::ArrayToString},
        {"LIST_SUM", Kind::ArraySum},
        {"LIST_MIN", Kind::ArrayMin},
        {"LIST_MAX", Kind::ArrayMax},
        {"LIST_POSITION", Kind::ArrayPosition},
        {"SEQUENCE", Kind::GenerateSeries},
        {"GENERATE_ARRAY", Kind::GenerateSeries},
        {"RPAD", Kind::Pad},
        {"POW", Kind::Pow},
        {"CEILING", Kind::Ceil},
        {"SUBSTR", Kind::Substring},
        {"STRPOS", Kind::StrPosition},
        {"CHAR_LENGTH", Kind::Length},
        {"CHARACTER_LENGTH", Kind::Length},
        {"REGEXP_MATCHES", Kind::RegexpLike},
        {"REGEXP_CONTAINS", Kind::RegexpLike},
        {"STR_SPLIT", Kind::Split},
        {"STRING_SPLIT", Kind::Split},
        {"STRING_TO_ARRAY", Kind::Split},
        {"STRING_SPLIT_REGEX", Kind::RegexpSplit},
        {"LEVENSHTEIN_DISTANCE", Kind::Levenshtein},
        {"EDIT_DISTANCE", Kind::Levenshtein},
        {"IS_NAN", Kind::IsNan},
        {"IS_INF", Kind::IsInf},
        {"IS_INFINITE", Kind::IsInf},
        {"ARBITRARY", Kind::AnyValue},
        {"LISTAGG", Kind::GroupConcat},
        {"GROUP_CONCAT", Kind::GroupConcat},
        {"LOGICAL_AND", Kind::LogicalAnd},
        {"LOGICAL_OR", Kind::LogicalOr},
        {"VAR_SAMP", Kind::Variance},
        {"VARIANCE_SAMP", Kind::Variance},
        {"VARIANCE_POP", Kind::VariancePop},
        {"APPROX_COUNT_DISTINCT", Kind::ApproxDistinct},
        {"APPROX_PERCENTILE", Kind::ApproxQuantile},
        {"QUANTILE_CONT", Kind::PercentileCont},
        {"QUANTILE_DISC", Kind::PercentileDisc},
        {"MAX_BY", Kind::ArgMax},
        {"MIN_BY", Kind::ArgMin},
        {"ARGMAX", Kind::ArgMax},
        {"ARGMIN", Kind::ArgMin},
        {"BITWISE_AND_AGG", Kind::BitwiseAndAgg},
        {"BITWISE_OR_AGG", Kind::BitwiseOrAgg},
        {"BITWISE_XOR_AGG", Kind::BitwiseXorAgg},
        {"COUNTIF", Kind::CountIf},
        {"JSON_PARSE", Kind::ParseJSON},
        {"STDDEV_SAMP", Kind::StddevSamp},
        {"DATEDIFF", Kind::DateDiff},
        {"DATEADD", Kind::DateAdd},
        {"NOW", Kind::CurrentTimestamp},
        {"EPOCH", Kind::TimeToUnix},
        {"TO_UNIXTIME", Kind::TimeToUnix},
        {"FROM_UNIXTIME", Kind::UnixToTime},
        {"TIMESTAMP_SECONDS", Kind::UnixToTime},
        {"STRFTIME", Kind::TimeToStr},
        {"DATE_FORMAT", Kind::TimeToStr},
        {"STRPTIME", Kind::StrToTime},
        {"DATE_PARSE", Kind::StrToTime},
        {"MAKE_DATE", Kind::DateFromParts},
        {"STRUCT_PACK", Kind::Struct},
        {"LIST_VALUE", Kind::Array},
        {"ISNAN", Kind::IsNan},
        {"ISINF", Kind::IsInf},
        {"TRY", Kind::Try},
        {"IFF", Kind::If},
        {"IIF", Kind::If},
        {"ANY_MATCH", Kind::ArrayAny},
    };
    for (auto& [name, kind] : aliases) m.add(name, kind);
    return m;
  }();
  return names;
}

}  // namespace

namespace {

// The classes of a plain word's bytes: 1 for a byte that may start one (an ASCII letter or
// an underscore), 2 for a byte that may follow (those, the digits, and every byte of 0x80 or
// more, as non-ASCII letters are word characters), so one load tests each character. ASCII
// classes, whatever the process locale (the C library's classes are a call per character,
// and no locale in use here counts a byte of 0x80 or more as a letter).
constexpr std::array<unsigned char, 256> kWordBytes = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). The neighbours
    // stay outside the range, as '@' becomes 0x60 and '[' becomes 0x7B.
    const bool letter = c < 0x80 && (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    // Both bits, since a byte that may start a word may also follow; a digit gets 2 alone, which
    // is why `a1` is a plain word and `1a` is not.
    if (letter || c == '_') t[c] = 1 | 2;
    if ((c >= '0' && c <= '9') || c >= 0x80) t[c] = 2;
  }
  return t;
}();

}  // namespace

// Tests the shape of the word only: `_x1` passes, `my col`, `1a` and the empty name do not, and a
// keyword such as `select` passes like any other word.
bool is_safe_identifier(std::string_view name) {
  if (name.empty()) return false;
  // `char` may be signed, so without the cast a byte of 0x80 or more could become a negative
  // index.
  if (!(kWordBytes[static_cast<unsigned char>(name[0])] & 1)) return false;
  for (char ch : name.substr(1))
    if (!(kWordBytes[static_cast<unsigned char>(ch)] & 2)) return false;
  return true;
}

NodePtr to_identifier(std::string_view name, std::optional<bool> quoted) {
  // An explicit choice wins, even `false` for a name that is not a plain word; the test runs only
  // when the caller leaves the choice open.
  const bool q = quoted.has_value() ? *quoted : !is_safe_identifier(name);
  NodePtr id = Node::make(Kind::Identifier);
  TreeAccess::Fresh(*id).text(Key::this_, name).flag(Key::quoted, q);
  return id;
}

NodePtr column(std::string_view name, std::string_view table, std::optional<bool> quoted) {
  NodePtr col = Node::make(Kind::Column);
  // A name of `*` becomes a star node whatever `quoted` says, so `column("*", "t")` stands for
  // `t.*`.
  TreeAccess::append(*col, Key::this_, name == "*" ? star() : to_identifier(name, quoted));
  if (!table.empty()) TreeAccess::append(*col, Key::table, to_identifier(table, quoted));
  return col;
}

NodePtr column(NodePtr identifier, NodePtr table) {
  NodePtr col = Node::make(Kind::Column);
  TreeAccess::Fresh(*col)
      .child(Key::this_, std::move(identifier))
      .child(Key::table, std::move(table));
  return col;
}

NodePtr star() { return Node::make(Kind::Star); }

// Scans from the right, because the table is the last part and the others are optional. For
// `c.d.t` the parts come out as t, d, c; for `t` the loop ends after one part and neither db nor
// catalog is set.
NodePtr to_table(std::string_view name, std::optional<bool> quoted) {
  // The last three dotted parts, table first: views into `name`, no texts made.
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t end = name.size();
  while (count < 3) {
    // With `end` at 0, `end - 1` would wrap to the largest value and `rfind` would search the
    // whole name again. For `.t` the first round takes `t` and sets `end` to 0; the second then
    // takes an empty part and stops.
    const std::size_t dot = end == 0 ? std::string_view::npos : name.rfind('.', end - 1);
    const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    parts[count++] = name.substr(start, end - start);
    if (dot == std::string_view::npos) break;
    end = dot;
  }
  // Table, db and catalog are the canonical order of a table's arguments.
  NodePtr t = Node::make(Kind::Table);
  TreeAccess::append(*t, Key::this_, to_identifier(parts[0], quoted));
  if (count >= 2) TreeAccess::append(*t, Key::db, to_identifier(parts[1], quoted));
  if (count >= 3) TreeAccess::append(*t, Key::catalog, to_identifier(parts[2], quoted));
  return t;
}

// The alias goes through `table_alias` with quoting left open, so it is quoted only when it is not
// a plain word.
NodePtr table(NodePtr identifier, std::string_view alias) {
  NodePtr t = Node::make(Kind::Table);
  TreeAccess::append(*t, Key::this_, std::move(identifier));
  if (!alias.empty()) TreeAccess::append(*t, Key::alias, table_alias(alias));
  return t;
}

// Name and columns are independent: either can be missing, and the same quoting choice applies to
// the name and to each column.
NodePtr table_alias(std::string_view name, std::vector<std::string> columns,
                    std::optional<bool> quoted) {
  NodePtr a = Node::make(Kind::TableAlias);
  if (!name.empty()) TreeAccess::append(*a, Key::this_, to_identifier(name, quoted));
  if (!columns.empty()) {
    NodeList cols;
    cols.reserve(columns.size());
    for (auto& c : columns) cols.push_back(to_identifier(c, quoted));
    a->put(Key::columns, std::move(cols));
  }
  return a;
}

// With `table`, a source that has its own alias argument is changed in place and returned, so the
// caller's node is the result; anything else is wrapped in a new `Alias` node. Without `table` the
// result is always a new `Alias` over a plain identifier.
NodePtr alias_(NodePtr expression, std::string_view alias, bool table, std::optional<bool> quoted) {
  if (table) {
    NodePtr a = table_alias(alias, {}, quoted);
    if (expression && (expression->is(Kind::Table) || expression->is(Kind::Subquery) ||
                       expression->is(Kind::Unnest) || expression->is(Kind::Values))) {
      // `put` rather than an append, because the source may already have an alias, which this one
      // replaces.
      expression->put(Key::alias, a);
      return expression;
    }
    NodePtr out = Node::make(Kind::Alias);
    TreeAccess::append(*out, Key::this_, std::move(expression));
    TreeAccess::append(*out, Key::alias, std::move(a));
    return out;
  }
  // The alias node is filled here rather than through alias_(node, identifier): one call
  // and one hand-over of the expression fewer for the most common alias of a select item.
  NodePtr out = Node::make(Kind::Alias);
  TreeAccess::Fresh(*out)
      .child(Key::this_, std::move(expression))
      .child(Key::alias, to_identifier(alias, quoted));
  return out;
}

NodePtr alias_(NodePtr expression, NodePtr alias_identifier) {
  NodePtr out = Node::make(Kind::Alias);
  TreeAccess::Fresh(*out)
      .child(Key::this_, std::move(expression))
      .child(Key::alias, std::move(alias_identifier));
  return out;
}

// The text is stored as given, and `is_string` is what tells the literal '1' from the number 1, as
// both are `Literal` nodes.
NodePtr string_literal(std::string_view text) {
  NodePtr n = Node::make(Kind::Literal);
  TreeAccess::Fresh(*n).text(Key::this_, text).flag(Key::is_string, true);
  return n;
}

// A literal never holds a leading minus: `-5` becomes a `Neg` over the literal `5`, and the call
// repeats for each further minus. The text is not checked to be a number.
NodePtr number_literal(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    NodePtr neg = Node::make(Kind::Neg);
    TreeAccess::append(*neg, Key::this_, number_literal(text.substr(1)));
    return neg;
  }
  NodePtr n = Node::make(Kind::Literal);
  TreeAccess::Fresh(*n).text(Key::this_, text).flag(Key::is_string, false);
  return n;
}

// The sign is split off in the text, not by arithmetic, so the smallest 64-bit value works too: it
// becomes a `Neg` over 9223372036854775808, which the integer type could not hold.
NodePtr number_literal(std::int64_t value) { return number_literal(std::to_string(value)); }

// Tries 1 to 17 significant digits and takes the first text that reads back equal. 0.1 stops at
// one digit with `0.1`, 2.5 at two digits with `2.5`, and 100.0 at one digit with `1e+02`. The
// text overload then turns a leading minus into a `Neg`.
NodePtr number_literal(double value) {
  char buf[64];
  // Kept when no attempt below compares equal, as for NaN, which is not equal even to itself.
  std::snprintf(buf, sizeof buf, "%.17g", value);
  // Shortest text that reads back as the same number.
  for (int precision = 1; precision <= 17; ++precision) {
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "%.*g", precision, value);
    if (std::strtod(tmp, nullptr) == value) {
      std::snprintf(buf, sizeof buf, "%s", tmp);
      break;
    }
  }
  return number_literal(std::string_view(buf));
}

NodePtr null() { return Node::make(Kind::Null); }
NodePtr boolean(bool value) {
  NodePtr n = Node::make(Kind::Boolean);
  n->put(Key::this_, value);
  return n;
}
NodePtr true_() { return boolean(true); }
NodePtr false_() { return boolean(false); }

// A bare word with no `quoted` flag, unlike an identifier; `interval` uses it for its unit.
NodePtr var(std::string_view text) {
  NodePtr n = Node::make(Kind::Var);
  n->put(Key::this_, std::string(text));
  return n;
}

// A nameless placeholder gets no name argument, and that absence is what `replace_placeholders`
// takes as the sign of a positional one.
NodePtr placeholder(std::string_view name) {
  NodePtr n = Node::make(Kind::Placeholder);
  if (!name.empty()) n->put(Key::this_, std::string(name));
  return n;
}

NodePtr raw_sql(std::string_view text) {
  NodePtr n = Node::make(Kind::RawSQL);
  n->put(Key::this_, std::string(text));
  return n;
}

// Casting `CAST(x AS INT)` to the same type gives back the node passed in, while another type
// nests a second cast around it. Only the outermost cast is looked at.
NodePtr cast(NodePtr expression, NodePtr to) {
  if (expression && expression->is(Kind::Cast) && to) {
    NodePtr current = expression->get(Key::to);
    if (current && current->equals(*to)) return expression;
  }
  NodePtr n = Node::make(Kind::Cast);
  TreeAccess::Fresh(*n).child(Key::this_, std::move(expression)).child(Key::to, std::move(to));
  return n;
}

NodePtr cast(NodePtr expression, std::string_view to, std::string_view dialect) {
  return cast(std::move(expression), DataType::build(to, dialect));
}

// Has no shortcut for equal types: each call wraps the expression in a new node.
NodePtr try_cast(NodePtr expression, NodePtr to) {
  NodePtr n = Node::make(Kind::TryCast);
  TreeAccess::Fresh(*n).child(Key::this_, std::move(expression)).child(Key::to, std::move(to));
  return n;
}

NodePtr and_(NodeList conditions) { return combine(Kind::And, std::move(conditions)); }
NodePtr or_(NodeList conditions) { return combine(Kind::Or, std::move(conditions)); }

// NOT binds tighter than AND and OR, so without the parentheses NOT over `a AND b` would read as
// `(NOT a) AND b`.
NodePtr not_(NodePtr condition) { return unary(Kind::Not, wrap_connector(std::move(condition))); }

NodePtr paren(NodePtr expression) {
  NodePtr n = Node::make(Kind::Paren);
  TreeAccess::Fresh(*n).child(Key::this_, std::move(expression));
  return n;
}

// No kind orders `expression` before `this` (a kind that lists neither keeps them in the
// order they come), so both go at the end of the new node's arguments.
NodePtr binary(Kind kind, NodePtr left, NodePtr right) {
  NodePtr n = Node::make(kind);
  TreeAccess::Fresh(*n).child(Key::this_, std::move(left)).child(Key::expression, std::move(right));
  return n;
}

NodePtr unary(Kind kind, NodePtr operand) {
  NodePtr n = Node::make(kind);
  TreeAccess::Fresh(*n).child(Key::this_, std::move(operand));
  return n;
}

NodePtr eq(NodePtr left, NodePtr right) {
  return binary(Kind::EQ, std::move(left), std::move(right));
}
NodePtr is_null(NodePtr operand) { return binary(Kind::Is, std::move(operand), null()); }

// Looks the name up without regard to ASCII case. The upper-cased view may lie in the local
// buffer, so it must not outlive this call; the kind is returned by value. No value means that
// `func` falls back to an anonymous call.
std::optional<Kind> function_kind(std::string_view name) {
  char buffer[64];
  std::string_view up = detail::upper_into(name, buffer);
  if (up.empty()) return std::nullopt;
  const Kind* kind = function_names().find(up);
  if (!kind) return std::nullopt;
  return *kind;
}

NodePtr anonymous(std::string_view name, NodeList args) {
  NodePtr n = Node::make(Kind::Anonymous);
  n->put(Key::this_, std::string(name));
  n->put(Key::expressions, std::move(args));
  return n;
}

// Binds arguments to parameters from left to right. With a plain parameter followed by a list
// parameter, the call (a, b, c) puts a in the first and {b, c} in the second. Missing arguments
// leave the remaining parameters unset, and a null argument still uses up its parameter.
NodePtr func(std::string_view name, NodeList args) {
  auto kind = function_kind(name);
  if (!kind) return anonymous(name, std::move(args));
  const KindInfo& info = kind_info(*kind);
  // More arguments than parameters (and no variadic tail): keep the call as written.
  if (!(info.flags & VAR) && args.size() > info.args.size() &&
      !(info.args.size() > 0 && info.list_args.back()))
    return anonymous(name, std::move(args));
  NodePtr n = Node::make(*kind);
  std::size_t i = 0;
  for (std::size_t p = 0; p < info.args.size() && i < args.size(); ++p) {
    bool last = p + 1 == info.args.size();
    if (info.list_args[p]) {
      if (last || (info.flags & VAR)) {
        NodeList rest(std::make_move_iterator(args.begin() + static_cast<std::ptrdiff_t>(i)),
                      std::make_move_iterator(args.end()));
        n->put(info.keys[p], std::move(rest));
        // Marks all arguments as used, which ends the loop: parameters after a list that took the
        // rest stay unset.
        i = args.size();
      } else {
        // A list parameter before the last one takes a single argument, wrapped in a list of one,
        // so that later parameters still get theirs.
        n->put(info.keys[p], NodeList{std::move(args[i++])});
      }
    } else {
      n->put(info.keys[p], std::move(args[i++]));
    }
  }
  // LPAD and RPAD are one kind told apart by a flag that no argument sets: the side comes
  // from the spelling (the kind's rendering writes RPAD when the flag is unset).
  if (*kind == Kind::Pad) {
    // Compared in upper case, so `lpad` counts as well; any other spelling of the kind stores
    // false.
    n->put(Key::is_left, detail::upper_ascii(name) == "LPAD");
  }
  return n;
}

// Without `operand` this is the form that tests conditions (CASE WHEN c THEN r); with it, each
// branch's first node is a value to compare with the operand. A null `default_` leaves out the
// ELSE.
NodePtr case_(std::vector<std::pair<NodePtr, NodePtr>> branches, NodePtr default_,
              NodePtr operand) {
  NodePtr n = Node::make(Kind::Case);
  n->put(Key::this_, std::move(operand));
  for (auto& [cond, result] : branches) {
    // A branch is an `If` node with no false part, the same kind that `if_` makes for a call of
    // its own; its place under `ifs` is what makes it a branch.
    NodePtr branch = Node::make(Kind::If);
    branch->put(Key::this_, cond);
    branch->put(Key::true_, result);
    n->push(Key::ifs, branch);
  }
  n->put(Key::default_, std::move(default_));
  return n;
}

NodePtr if_(NodePtr condition, NodePtr then, NodePtr otherwise) {
  NodePtr n = Node::make(Kind::If);
  n->put(Key::this_, std::move(condition));
  n->put(Key::true_, std::move(then));
  n->put(Key::false_, std::move(otherwise));
  return n;
}

// Parameters become identifiers with quoting left open, so a name that is not a plain word gets
// quoted.
NodePtr lambda(std::vector<std::string> parameters, NodePtr body) {
  NodePtr n = Node::make(Kind::Lambda);
  n->put(Key::this_, std::move(body));
  NodeList params;
  for (auto& p : parameters) params.push_back(to_identifier(p));
  n->put(Key::expressions, std::move(params));
  return n;
}

NodePtr interval(NodePtr quantity, std::string_view unit) {
  NodePtr n = Node::make(Kind::Interval);
  n->put(Key::this_, std::move(quantity));
  // Upper-cased so that `day` and `DAY` give equal trees; an empty unit is left out, for a
  // quantity that carries its own.
  if (!unit.empty()) n->put(Key::unit, var(upper_ascii(unit)));
  return n;
}

NodePtr array(NodeList elements) {
  NodePtr n = Node::make(Kind::Array);
  n->put(Key::expressions, std::move(elements));
  return n;
}

NodePtr tuple(NodeList elements) {
  NodePtr n = Node::make(Kind::Tuple);
  n->put(Key::expressions, std::move(elements));
  return n;
}

NodePtr dot(NodePtr left, NodePtr right) {
  return binary(Kind::Dot, std::move(left), std::move(right));
}

NodePtr bracket(NodePtr value, NodeList index) {
  NodePtr n = Node::make(Kind::Bracket);
  n->put(Key::this_, std::move(value));
  n->put(Key::expressions, std::move(index));
  return n;
}

NodePtr ordered(NodePtr expression, bool desc, std::optional<bool> nulls_first) {
  NodePtr n = Node::make(Kind::Ordered);
  n->put(Key::this_, std::move(expression));
  // The flag is stored only when set, so an ascending item has no `desc` argument at all.
  if (desc) n->put(Key::desc, true);
  // Three states: absent when the caller made no choice, otherwise true or false. An explicit
  // false is stored, so it can be told from no choice.
  if (nulls_first) n->put(Key::nulls_first, *nulls_first);
  return n;
}

// Sort items are attached as given; wrap them with `ordered` first where a direction matters, as
// this does not do what `Node::order_by` does for plain expressions.
NodePtr window(NodePtr function, NodeList partition_by, NodeList order_by, NodePtr spec) {
  NodePtr n = Node::make(Kind::Window);
  n->put(Key::this_, std::move(function));
  n->put(Key::partition_by, std::move(partition_by));
  // An empty list stores nothing by itself, but the `Order` node around it would still be
  // attached, so it is made only when there are items.
  if (!order_by.empty()) {
    NodePtr order = Node::make(Kind::Order);
    order->put(Key::expressions, std::move(order_by));
    n->put(Key::order, order);
  }
  n->put(Key::spec, std::move(spec));
  return n;
}

NodePtr select(NodeList items) {
  NodePtr n = Node::make(Kind::Select);
  TreeAccess::Fresh(*n).list(Key::expressions, std::move(items));
  return n;
}

// `quoted` is a plain bool and reaches `to_identifier` as a made choice, so the plain-word test
// does not run: pass true for an alias such as `my col`. The same holds for `cte`, `Node::with_`
// and `Node::as_`.
NodePtr subquery(NodePtr query, std::string_view alias, bool quoted) {
  NodePtr n = Node::make(Kind::Subquery);
  n->put(Key::this_, std::move(query));
  if (!alias.empty()) n->put(Key::alias, table_alias(alias, {}, quoted));
  return n;
}

namespace {
NodePtr set_operation(Kind kind, NodePtr left, NodePtr right, bool distinct) {
  NodePtr n = binary(kind, std::move(left), std::move(right));
  // Stored for false as well, so that the ALL form is an explicit value and not a missing
  // argument. `put` finds its place among the arguments `binary` has made.
  n->put(Key::distinct, distinct);
  return n;
}
}  // namespace

NodePtr union_(NodePtr left, NodePtr right, bool distinct) {
  return set_operation(Kind::Union, std::move(left), std::move(right), distinct);
}
NodePtr except_(NodePtr left, NodePtr right, bool distinct) {
  return set_operation(Kind::Except, std::move(left), std::move(right), distinct);
}
NodePtr intersect_(NodePtr left, NodePtr right, bool distinct) {
  return set_operation(Kind::Intersect, std::move(left), std::move(right), distinct);
}

NodePtr cte(NodePtr query, std::string_view alias, bool quoted) {
  NodePtr n = Node::make(Kind::CTE);
  n->put(Key::this_, std::move(query));
  n->put(Key::alias, table_alias(alias, {}, quoted));
  return n;
}

// Each row becomes a `Tuple`, in order. Column names live inside the table alias, so they take
// effect only together with a non-empty `alias`.
NodePtr values(std::vector<NodeList> rows, std::string_view alias,
               std::vector<std::string> columns) {
  NodePtr n = Node::make(Kind::Values);
  for (auto& row : rows) n->push(Key::expressions, tuple(std::move(row)));
  if (!alias.empty()) n->put(Key::alias, table_alias(alias, std::move(columns)));
  return n;
}

NodePtr unnest(NodeList arrays, std::string_view alias, std::vector<std::string> columns,
               NodePtr offset) {
  NodePtr n = Node::make(Kind::Unnest);
  n->put(Key::expressions, std::move(arrays));
  // Unlike in `values`, column names alone are enough: the table alias is then made without a
  // name.
  if (!alias.empty() || !columns.empty())
    n->put(Key::alias, table_alias(alias, std::move(columns)));
  n->put(Key::offset, std::move(offset));
  return n;
}

// Positional values are used up in the order in which `transform` visits the nodes: with two `?`
// and one value, the first is replaced and the second stays. `tree` and the entries of
// `positional` must not be null, whereas a name that is missing or mapped to null leaves its
// placeholder in place.
NodePtr replace_placeholders(const NodePtr& tree,
                             const std::map<std::string, NodePtr, std::less<>>& named,
                             const NodeList& positional) {
  // Lives outside the lambda and is captured by reference, so the count carries on from one
  // visited node to the next.
  std::size_t next = 0;
  return tree->transform([&](const NodePtr& node) -> NodePtr {
    if (!node->is(Kind::Placeholder)) return node;
    std::string name = node->text(Key::this_);
    if (name.empty()) {
      if (next < positional.size()) return positional[next++]->copy();
      return node;
    }
    auto it = named.find(name);
    // Copied at each use, as one name may occur many times and each place needs a node of its own.
    if (it != named.end() && it->second) return it->second->copy();
    return node;
  });
}

// ---- Query builders of Node ---------------------------------------------------------------

NodePtr Node::select(NodeList items, bool append_items) {
  // Storing an empty value clears the earlier items, so the pushes below start a new list.
  if (!append_items) put(Key::expressions, ArgValue());
  for (auto& item : items) push(Key::expressions, item);
  return self();
}

// A query has one FROM node: a second call replaces the first source, and further sources are
// added with `join`.
NodePtr Node::from_(NodePtr source) {
  NodePtr from = Node::make(Kind::From);
  TreeAccess::Fresh(*from).child(Key::this_, std::move(source));
  put(Key::from_, std::move(from));
  return self();
}

NodePtr Node::from_(std::string_view table_name) { return from_(to_table(table_name)); }

namespace {
// Shared by WHERE, HAVING and QUALIFY. When appending, the old and new conditions are joined by
// `and_`: an existing `a OR b` and a new `c` give `(a OR b) AND c`. Otherwise the new condition
// replaces the old clause.
NodePtr condition_clause(Node& node, Kind clause, std::string_view key, NodePtr condition,
                         bool append) {
  // A null condition changes nothing, even without `append`, so callers can pass an optional
  // filter straight through; it cannot be used to remove a clause.
  if (!condition) return node.self();
  NodePtr existing = node.get(key);
  // The old condition still belongs to the old clause node, so it is copied into the new one, and
  // replacing the clause below does not pull it away.
  if (append && existing && existing->this_()) condition = and_({existing->this_(), condition});
  NodePtr c = Node::make(clause);
  c->put(Key::this_, condition);
  return node.set(key, c);
}
}  // namespace

NodePtr Node::where(NodePtr condition, bool append) {
  return condition_clause(*this, Kind::Where, "where", std::move(condition), append);
}
NodePtr Node::having(NodePtr condition, bool append) {
  return condition_clause(*this, Kind::Having, "having", std::move(condition), append);
}
NodePtr Node::qualify(NodePtr condition, bool append) {
  return condition_clause(*this, Kind::Qualify, "qualify", std::move(condition), append);
}

// Adds to the existing clause, or starts a new one when there is none or when `append_items` is
// false, in which case the new node takes the place of the old.
NodePtr Node::group_by(NodeList items, bool append_items) {
  NodePtr group = append_items ? get(Key::group) : nullptr;
  if (!group) {
    group = Node::make(Kind::Group);
    put(Key::group, group);
    // Read back from the tree so that the items are pushed to the node attached there.
    group = get(Key::group);
  }
  for (auto& item : items) group->push(Key::expressions, item);
  return self();
}

NodePtr Node::order_by(NodeList items, bool append_items) {
  NodePtr order = append_items ? get(Key::order) : nullptr;
  if (!order) {
    put(Key::order, Node::make(Kind::Order));
    order = get(Key::order);
  }
  for (auto& item : items)
    order->push(Key::expressions, item && item->is(Kind::Ordered) ? item : ordered(item));
  return self();
}

// Set, not appended: a second call replaces the earlier limit.
NodePtr Node::limit(NodePtr count) {
  NodePtr l = Node::make(Kind::Limit);
  l->put(Key::expression, std::move(count));
  return set(Key::limit, l);
}

NodePtr Node::limit(std::int64_t count) { return limit(number_literal(count)); }

NodePtr Node::offset(std::int64_t count) {
  NodePtr o = Node::make(Kind::Offset);
  o->put(Key::expression, number_literal(count));
  return set(Key::offset, o);
}

// The presence of an empty `Distinct` node is the whole setting, so switching it off removes the
// argument.
NodePtr Node::distinct(bool on) {
  return on ? set(Key::distinct, Node::make(Kind::Distinct)) : unset(Key::distinct);
}

// Splits the text of `kind` into a side and the rest, ignoring case. `left outer` gives side LEFT
// and kind OUTER, `left` gives side LEFT alone, `inner` gives kind INNER alone, and an empty text
// stores neither. A null `on` is left out.
NodePtr Node::join(NodePtr source, NodePtr on, std::string_view kind) {
  NodePtr j = Node::make(Kind::Join);
  j->put(Key::this_, std::move(source));
  j->put(Key::on, std::move(on));
  std::string k = upper_ascii(kind);
  std::string side, join_kind;
  // `rfind` from position 0 can match only at the start, so this is a prefix test. None of the
  // words begins another, so at most one matches.
  for (auto word : {"LEFT", "RIGHT", "FULL"})
    if (k.rfind(word, 0) == 0) side = word;
  if (!side.empty()) {
    // The extra 1 skips the space after the side: for `LEFT OUTER` the rest starts at index 5.
    // When the side is the whole text, nothing is left to take.
    join_kind = k.size() > side.size() ? k.substr(side.size() + 1) : "";
  } else {
    join_kind = k;
  }
  if (!side.empty()) j->put(Key::side, side);
  if (!join_kind.empty()) j->put(Key::kind, join_kind);
  return append(Key::joins, j);
}

// Adds the join without a condition, then puts the column list on it.
NodePtr Node::join_using(NodePtr source, std::vector<std::string> columns, std::string_view kind) {
  join(std::move(source), nullptr, kind);
  // `join` has just appended to this list, so it is not empty and its last entry is the new join;
  // nothing may be added in between.
  NodePtr j = list(Key::joins).back();
  NodeList ids;
  for (auto& c : columns) ids.push_back(to_identifier(c));
  j->put(Key::using_, std::move(ids));
  return self();
}

// All common table expressions of a query share one `With` node, made by the first call; later
// calls add to it in call order.
NodePtr Node::with_(std::string_view alias, NodePtr query, bool recursive, bool quoted) {
  NodePtr w = get(Key::with_);
  if (!w) {
    put(Key::with_, Node::make(Kind::With));
    w = get(Key::with_);
  }
  // Only ever switched on: the flag belongs to the whole clause, so a later non-recursive entry
  // must not clear it for an earlier recursive one.
  if (recursive) w->put(Key::recursive, true);
  w->push(Key::expressions, cte(std::move(query), alias, quoted));
  return self();
}

NodePtr Node::subquery(std::string_view alias, bool quoted) {
  // Qualified because inside the class the member of the same name hides the free function.
  return sqltree::subquery(self(), alias, quoted);
}

NodePtr Node::as_(std::string_view alias, bool quoted) {
  return alias_(self(), alias, false, quoted);
}

// A set operation takes its output columns from its left side, so the search goes down to the
// leftmost query: for `(a UNION b) EXCEPT c` the items are those of a. A subquery hands on to its
// inner query. The reference points into a node of the tree, so it is good only while that node
// lives and its items are unchanged.
const NodeList& Node::selects() const {
  if (kind_ == Kind::Union || kind_ == Kind::Except || kind_ == Kind::Intersect) {
    NodePtr left = this_();
    if (left) return left->selects();
  }
  if (kind_ == Kind::Subquery && this_()) return this_()->selects();
  return expressions();
}

// One name per select item, in order, so an index here matches the index in `selects()`.
std::vector<std::string> Node::named_selects() const {
  std::vector<std::string> out;
  for (auto& s : selects()) out.push_back(s->output_name());
  return out;
}

const NodeList& Node::ctes() const {
  NodePtr w = get(Key::with_);
  // A reference has to be returned even without a WITH clause, so this asks for the list under a
  // key that no builder here sets.
  if (!w) return list("__none__");
  return w->expressions();
}

}  // namespace sqltree
