// The methods of the built-in types, as one table: receiver type, name, number of
// positional arguments and the function. Lookup (getattr), bound methods and calls all
// read the same table.

#include <algorithm>
#include <cmath>
#include <limits>

#include "pycompat/internal.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace pycompat::detail {

namespace {

// --- argument checking ------------------------------------------------------------------

// The type of a wrong argument as argument errors name it ("None" for None).
std::string arg_type(const Value& v) { return v.is_none() ? std::string("None") : tp_name(v); }

// One call in progress: what was called and with which arguments. call_builtin_method builds it
// and hands it to the method function. type and name are views, so the text behind them must
// outlive the Call. The helpers turn bad arguments into TypeErrors worded like Python's.
struct Call {
  std::string_view type;
  std::string_view name;
  Args args;
  KwArgs kwargs;

  // The name as most arity() errors show it, e.g. "list.append()". The other checks use the bare
  // name, because their messages leave out the type.
  std::string qual() const { return std::string(type) + "." + std::string(name) + "()"; }
  void no_kwargs() const {
    if (!kwargs.empty()) throw TypeError(qual() + " takes no keyword arguments");
  }
  // Keywords are refused before the count is looked at, so a call that is wrong in both ways
  // reports the keyword. The wording then depends on the shape of the range, which is why the
  // tests below run from the most specific case to the most general.
  void arity(size_t min, size_t max) const {
    no_kwargs();
    size_t n = args.size();
    if (n >= min && n <= max) return;
    if (max == 0) throw TypeError(qual() + " takes no arguments (" + std::to_string(n) + " given)");
    // Exactly one allowed has its own sentence: append() with two values gives "list.append()
    // takes exactly one argument (2 given)".
    if (min == max && min == 1)
      throw TypeError(qual() + " takes exactly one argument (" + std::to_string(n) + " given)");
    // Other fixed counts drop the type and parentheses: insert(0) gives "insert expected 2
    // arguments, got 1".
    if (min == max)
      throw TypeError(std::string(name) + " expected " + std::to_string(min) + " arguments, got " +
                      std::to_string(n));
    // From here the method accepts a range. A dict's get() without arguments gives "get expected
    // at least 1 argument, got 0". Once this test fails, n can only be above max, so the final
    // throw needs no condition.
    if (n < min)
      throw TypeError(std::string(name) + " expected at least " + plural(min) + ", got " +
                      std::to_string(n));
    throw TypeError(std::string(name) + " expected at most " + plural(max) + ", got " +
                    std::to_string(n));
  }
  // The same check in the words of the older argument parser ("find() takes at least
  // 1 argument (0 given)"), which the search methods of str still use.
  void tuple_arity(size_t min, size_t max) const {
    if (!kwargs.empty()) throw TypeError(std::string(name) + "() takes no keyword arguments");
    size_t n = args.size();
    if (n < min)
      throw TypeError(std::string(name) + "() takes at least " + plural(min) + " (" +
                      std::to_string(n) + " given)");
    if (n > max) too_many(max);
  }
  // Shared by tuple_arity, allow_kwargs and list_sort. It does not test the count itself, so
  // callers do that first; [[noreturn]] lets them rely on not coming back.
  [[noreturn]] void too_many(size_t max) const {
    throw TypeError(std::string(name) + "() takes at most " + plural(max) + " (" +
                    std::to_string(args.size()) + " given)");
  }
  static std::string plural(size_t n) {
    return std::to_string(n) + (n == 1 ? " argument" : " arguments");
  }
  // Positional-or-keyword argument lookup.
  const Value* arg(size_t pos, std::string_view kw) const {
    // Null means the argument was omitted, which differs from an explicit None. An empty kw marks
    // a positional-only argument, for which no keyword is searched.
    if (pos < args.size()) return &args[pos];
    return kw.empty() ? nullptr : find_kwarg(kwargs, kw);
  }
  // For methods that take keywords and therefore skip arity(). Unknown keywords are reported
  // before surplus positional arguments: split(foo=1) gives "'foo' is an invalid keyword argument
  // for split()".
  void allow_kwargs(std::initializer_list<std::string_view> names, size_t max_positional) const {
    for (const auto& kw : kwargs) {
      bool ok = false;
      for (auto n : names) ok = ok || kw.name == n;
      if (!ok)
        throw TypeError("'" + kw.name + "' is an invalid keyword argument for " +
                        std::string(name) + "()");
    }
    if (args.size() > max_positional) too_many(max_positional);
  }
  // A required positional-or-keyword argument.
  const Value& required(size_t pos, std::string_view kw) const {
    // pos counts from 0 but the message counts from 1, so a missing strftime format is reported as
    // "(pos 1)".
    if (const Value* v = arg(pos, kw)) return *v;
    throw TypeError(std::string(name) + "() missing required argument '" + std::string(kw) +
                    "' (pos " + std::to_string(pos + 1) + ")");
  }
  // A str argument that may also be given by keyword, with CPython's message otherwise.
  std::string_view str_arg(size_t pos, std::string_view kw, std::string_view fallback) const {
    // The fallback stands in for an omitted argument alone; an explicit None is an error here. The
    // returned view refers to the argument's own text, or to the fallback's, and must not outlive
    // it.
    const Value* v = arg(pos, kw);
    if (!v) return fallback;
    if (!v->is_str())
      throw TypeError(std::string(name) + "() argument '" + std::string(kw) +
                      "' must be str, not " + arg_type(*v));
    return v->as_str();
  }
};

// Gives a view into v's text, so v has to stay alive while the view is used. `what` is the start
// of the message, completed with ", not <type>"; without it the generic "must be str" wording is
// used.
std::string_view need_str(const Value& v, const char* what = nullptr) {
  if (!v.is_str()) {
    if (what) throw TypeError(std::string(what) + ", not " + arg_type(v));
    throw TypeError("must be str, not " + tp_name(v));
  }
  return v.as_str();
}

// A start or end argument of the str search methods (None means omitted).
std::optional<int64_t> opt_index(const Value* v) {
  // Null and None both become nullopt, so the search functions see one form of "no bound".
  if (!v || v->is_none()) return std::nullopt;
  if (!is_intlike(*v))
    throw TypeError("slice indices must be integers or None or have an __index__ method");
  // An integer too big for int64 saturates instead of failing. Half the int64 range is still far
  // beyond the length of a string in memory, so such a bound acts as "before the start" or "past
  // the end".
  if (v->is_bigint())
    return v->as_bigint().is_negative() ? std::numeric_limits<int64_t>::min() / 2
                                        : std::numeric_limits<int64_t>::max() / 2;
  return v->as_int();
}

// The [start, stop) range of list.index and tuple.index (None is refused there).
std::pair<size_t, size_t> index_range(const Call& c, size_t size) {
  // Position 1 is start and position 2 is stop; position 0 holds the searched value. A negative
  // bound counts from the end and stops at 0: with size 5, -3 becomes 2 and -10 becomes 0.
  auto bound = [&](size_t pos, int64_t fallback) {
    if (pos >= c.args.size()) return fallback;
    const Value& v = c.args[pos];
    if (!is_intlike(v))
      throw TypeError("slice indices must be integers or have an __index__ method");
    // opt_index returns nullopt just for null and None, and neither gets past the check above, so
    // the dereference always finds a value.
    int64_t i = *opt_index(&v);
    if (i < 0) i = std::max<int64_t>(0, i + static_cast<int64_t>(size));
    return i;
  };
  const auto n = static_cast<int64_t>(size);
  const int64_t start = std::min(bound(1, 0), n);
  // stop is never below start nor above n, so the caller's loop stays inside the sequence. With
  // size 5, index(x, 4, 1) gives [4, 4), an empty range, and the value counts as not found.
  const int64_t stop = std::max(start, std::min(bound(2, n), n));
  return {static_cast<size_t>(start), static_cast<size_t>(stop)};
}

// Shared by list.count and tuple.count. Each element is compared with Value's ==, and no match
// gives 0.
template <class Seq>
Value count_of(const Seq& items, const Value& x) {
  int64_t k = 0;
  for (const auto& e : items) k += (e == x) ? 1 : 0;
  return Value(k);
}

// The position of the first match, counted from the start of the whole sequence and not from the
// start argument. A miss is returned as nullopt because list.index and tuple.index raise
// differently worded errors.
template <class Seq>
std::optional<size_t> index_in(const Seq& items, const Call& c) {
  auto [start, stop] = index_range(c, items.size());
  for (size_t i = start; i < stop; ++i)
    if (items[i] == c.args[0]) return i;
  return std::nullopt;
}

Value str_list(const std::vector<std::string_view>& parts) {
  std::vector<Value> out;
  out.reserve(parts.size());
  for (auto p : parts) out.emplace_back(p);
  return Value::list(std::move(out));
}

// --- str ----------------------------------------------------------------------------------

using StrFn = std::string (*)(std::string_view);
using StrPred = bool (*)(std::string_view);

// The text function is a template argument, so each table row gets its own plain function of type
// MethodFn without a wrapper per method. The Call goes unused because the table allows these
// methods no arguments.
template <StrFn F>
Value str_map(const Value& self, const Call&) {
  return Value(F(self.as_str()));
}
template <StrPred F>
Value str_test(const Value& self, const Call&) {
  return Value(F(self.as_str()));
}

enum class Side { Both, Left, Right };

// One body for strip, lstrip and rstrip; S picks the end to trim. Without an argument, or with
// None, whitespace goes; otherwise the given str lists the characters to remove, in any order.
template <Side S>
Value str_strip(const Value& self, const Call& c) {
  std::string_view s = self.as_str();
  if (c.args.empty() || c.args[0].is_none())
    return Value(S == Side::Both ? strip(s) : S == Side::Left ? lstrip(s) : rstrip(s));
  if (!c.args[0].is_str()) throw TypeError("strip arg must be None or str");
  std::string_view chars = c.args[0].as_str();
  return Value(S == Side::Both   ? strip(s, chars)
               : S == Side::Left ? lstrip(s, chars)
                                 : rstrip(s, chars));
}

template <bool Reverse>
Value str_split(const Value& self, const Call& c) {
  std::string_view s = self.as_str();
  // split and rsplit are marked kOwnArgs in the table, so nothing has checked the arguments before
  // this line.
  c.allow_kwargs({"sep", "maxsplit"}, 2);
  const Value* sep = c.arg(0, "sep");
  const Value* mx = c.arg(1, "maxsplit");
  // -1 is Python's value for "no limit" on the number of splits.
  int64_t maxsplit = mx ? mx->as_int() : -1;
  // An omitted or None separator selects splitting on runs of whitespace, a different algorithm
  // from splitting on a given string: " a  b " yields two parts without a separator, but five with
  // " ".
  if (!sep || sep->is_none()) return str_list(Reverse ? rsplit(s, maxsplit) : split(s, maxsplit));
  std::string_view sv = need_str(*sep, "must be str or None");
  return str_list(Reverse ? rsplit(s, sv, maxsplit) : split(s, sv, maxsplit));
}

Value str_splitlines(const Value& self, const Call& c) {
  c.allow_kwargs({"keepends"}, 1);
  const Value* k = c.arg(0, "keepends");
  // keepends is judged by truthiness, so any value is accepted and an omitted one counts as false.
  return str_list(splitlines(self.as_str(), k && k->truthy()));
}

template <bool Prefix>
Value str_affix(const Value& self, const Call& c) {
  std::string_view s = self.as_str();
  // The empty keyword names make start and end positional-only. They are converted first, so a bad
  // index is reported before a bad first argument.
  std::optional<int64_t> start = opt_index(c.arg(1, "")), end = opt_index(c.arg(2, ""));
  auto test = [&](const Value& v) {
    if (!v.is_str())
      throw TypeError(std::string(Prefix ? "startswith" : "endswith") +
                      " first arg must be str or a tuple of str, not " + tp_name(v));
    return Prefix ? startswith(s, v.as_str(), start, end) : endswith(s, v.as_str(), start, end);
  };
  const Value& a = c.args[0];
  if (a.is_tuple()) {
    // Elements are tested in order and the first match ends the loop, so an element of the wrong
    // type after a match is not reported. An empty tuple gives False.
    for (const auto& x : a.as_tuple())
      if (test(x)) return Value(true);
    return Value(false);
  }
  return Value(test(a));
}

Value str_replace(const Value& self, const Call& c) {
  std::string_view old = need_str(c.args[0], "replace() argument 1 must be str");
  std::string_view repl = need_str(c.args[1], "replace() argument 2 must be str");
  // -1 means replace all occurrences. The table guarantees the first two arguments but not the
  // third, hence the size test.
  int64_t n = c.args.size() > 2 ? c.args[2].as_int() : -1;
  return Value(replace(self.as_str(), old, repl, n));
}

Value str_join(const Value& self, const Call& c) {
  std::vector<Value> items;
  // A TypeError from iterating is replaced with join's own message; other exceptions pass through
  // unchanged.
  try {
    items = iterate(c.args[0]);
  } catch (const TypeError&) {
    throw TypeError("can only join an iterable");
  }
  // These views refer to the strings held by items, so items must stay alive and unchanged until
  // join() has run.
  std::vector<std::string_view> parts;
  parts.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Positions count from 0: joining ["a", 1] reports "sequence item 1: expected str instance,
    // int found".
    if (!items[i].is_str())
      throw TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                      tp_name(items[i]) + " found");
    parts.push_back(items[i].as_str());
  }
  return Value(join(self.as_str(), parts));
}

// Covers find, rfind, index and rindex. Reverse picks the direction; Raise decides whether a miss,
// a negative result, is returned as it is or becomes a ValueError.
template <bool Reverse, bool Raise>
Value str_find(const Value& self, const Call& c) {
  std::string_view s = self.as_str();
  std::string_view sub = need_str(c.args[0]);
  auto start = opt_index(c.arg(1, "")), end = opt_index(c.arg(2, ""));
  int64_t r = Reverse ? rfind(s, sub, start, end) : find(s, sub, start, end);
  if (r < 0 && Raise) throw ValueError("substring not found");
  return Value(r);
}

Value str_count(const Value& self, const Call& c) {
  std::string_view sub = need_str(c.args[0]);
  return Value(count(self.as_str(), sub, opt_index(c.arg(1, "")), opt_index(c.arg(2, ""))));
}

// The arguments go on unchecked, because the replacement fields in the text decide which
// positional and keyword values are needed.
Value str_format_method(const Value& self, const Call& c) {
  return Value(str_format(self.as_str(), c.args, c.kwargs));
}

Value str_zfill(const Value& self, const Call& c) {
  return Value(zfill(self.as_str(), c.args[0].as_int()));
}

using PadFn = std::string (*)(std::string_view, int64_t, char32_t);
// Shared by center, ljust and rjust, which differ in the padding function alone. The fill defaults
// to a space.
template <PadFn F>
Value str_pad(const Value& self, const Call& c) {
  char32_t fill = U' ';
  if (c.args.size() > 1) {
    // The test uses str_length() and not the size of the view, since a single character may be
    // encoded in several bytes. ord() then turns it into the code point that F expects.
    if (!c.args[1].is_str() || c.args[1].str_length() != 1)
      throw TypeError("The fill character must be exactly one character long");
    fill = ord(c.args[1].as_str());
  }
  return Value(F(self.as_str(), c.args[0].as_int(), fill));
}

template <bool Reverse>
Value str_partition(const Value& self, const Call& c) {
  std::string_view sep = need_str(c.args[0]);
  // Checked here because an empty separator has no position to split at.
  if (sep.empty()) throw ValueError("empty separator");
  // partition cuts at the first separator and rpartition at the last: "a=b=c" with "=" gives ("a",
  // "=", "b=c") and ("a=b", "=", "c").
  Partition p = Reverse ? rpartition(self.as_str(), sep) : partition(self.as_str(), sep);
  return Value::tuple({Value(p.head), Value(p.sep), Value(p.tail)});
}

template <bool Suffix>
Value str_remove_affix(const Value& self, const Call& c) {
  std::string_view a = need_str(c.args[0], Suffix ? "removesuffix() argument must be str"
                                                  : "removeprefix() argument must be str");
  return Value(Suffix ? removesuffix(self.as_str(), a) : removeprefix(self.as_str(), a));
}

Value str_expandtabs(const Value& self, const Call& c) {
  c.allow_kwargs({"tabsize"}, 1);
  const Value* t = c.arg(0, "tabsize");
  return Value(expandtabs(self.as_str(), t ? t->as_int() : 8));
}

Value str_encode(const Value& self, const Call& c) {
  c.allow_kwargs({"encoding", "errors"}, 2);
  return Value::bytes(encode_text(self.as_str(), c.str_arg(0, "encoding", "utf-8"),
                                  c.str_arg(1, "errors", "strict")));
}

// --- bytes --------------------------------------------------------------------------------

Value bytes_decode(const Value& self, const Call& c) {
  c.allow_kwargs({"encoding", "errors"}, 2);
  return Value(decode_bytes(self.as_bytes(), c.str_arg(0, "encoding", "utf-8"),
                            c.str_arg(1, "errors", "strict")));
}

// --- list and tuple -----------------------------------------------------------------------

Value list_append(const Value& self, const Call& c) {
  // A const Value still gives access to a mutable List, so const on self does not protect the
  // contents. The in-place methods of list, dict and set depend on this and return Value(), which
  // is None.
  self.as_list().append(c.args[0]);
  return Value();
}
Value list_extend(const Value& self, const Call& c) {
  // The items are collected in a separate vector before the list grows, so extending a list with
  // itself adds its old contents once and ends.
  std::vector<Value> items = iterate(c.args[0]);
  self.as_list().extend(items);
  return Value();
}
Value list_insert(const Value& self, const Call& c) {
  self.as_list().insert(c.args[0].as_int(), c.args[1]);
  return Value();
}
Value list_pop(const Value& self, const Call& c) {
  return self.as_list().pop(c.args.empty() ? -1 : c.args[0].as_int());
}
Value list_remove(const Value& self, const Call& c) {
  List& l = self.as_list();
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] == c.args[0]) {
      // Erasing shifts the later elements and invalidates iterators, which is harmless because the
      // function returns at once. Only the first equal element goes.
      l.items().erase(l.items().begin() + static_cast<ptrdiff_t>(i));
      return Value();
    }
  throw ValueError("list.remove(x): x not in list");
}
Value list_index(const Value& self, const Call& c) {
  if (auto i = index_in(self.as_list(), c)) return Value(static_cast<int64_t>(*i));
  throw ValueError(c.args[0].repr() + " is not in list");
}
Value list_count(const Value& self, const Call& c) { return count_of(self.as_list(), c.args[0]); }
Value list_copy(const Value& self, const Call&) { return Value::list(self.as_list().items()); }
Value list_clear(const Value& self, const Call&) {
  self.as_list().clear();
  return Value();
}
Value list_reverse(const Value& self, const Call&) {
  List& l = self.as_list();
  std::reverse(l.begin(), l.end());
  return Value();
}
Value list_sort(const Value& self, const Call& c) {
  // Three or more positional arguments get the "at most 2" message, while one or two get "takes no
  // positional arguments". The larger count must be tested first, or the second check would catch
  // both.
  if (c.args.size() > 2) c.too_many(2);
  if (!c.args.empty()) throw TypeError("sort() takes no positional arguments");
  c.allow_kwargs({"key", "reverse"}, 0);
  const Value* key = find_kwarg(c.kwargs, "key");
  const Value* rev = find_kwarg(c.kwargs, "reverse");
  List& l = self.as_list();
  // An omitted key is passed as None. The list is assigned after sorted() has returned, so an
  // exception, for example from the key function, skips the assignment.
  l.items() = sorted(l.items(), key ? *key : Value(), rev && rev->truthy());
  return Value();
}

Value tuple_index(const Value& self, const Call& c) {
  if (auto i = index_in(self.as_tuple(), c)) return Value(static_cast<int64_t>(*i));
  throw ValueError("tuple.index(x): x not in tuple");
}
Value tuple_count(const Value& self, const Call& c) { return count_of(self.as_tuple(), c.args[0]); }

// --- dict ---------------------------------------------------------------------------------

enum class View { Keys, Values, Items };

// Builds keys(), values() or items() as a new list in the dict's iteration order. It is a
// snapshot: adding or removing entries later does not change a list already returned.
template <View V>
Value dict_view(const Value& self, const Call&) {
  const Dict& d = self.as_dict();
  std::vector<Value> out;
  out.reserve(d.size());
  for (const auto& e : d) {
    if (V == View::Keys)
      out.push_back(e.key);
    else if (V == View::Values)
      out.push_back(e.value);
    else
      out.push_back(Value::tuple({e.key, e.value}));
  }
  return Value::list(std::move(out));
}
Value dict_get(const Value& self, const Call& c) {
  return self.as_dict().get(c.args[0], c.args.size() > 1 ? c.args[1] : Value());
}
Value dict_pop(const Value& self, const Call& c) {
  Dict& d = self.as_dict();
  // The default is used just for a missing key. Without a default the lookup goes straight to
  // Dict::pop, which then has to deal with a missing key itself.
  if (c.args.size() > 1 && !d.contains(c.args[0])) return c.args[1];
  return d.pop(c.args[0]);
}
Value dict_setdefault(const Value& self, const Call& c) {
  return self.as_dict().setdefault(c.args[0], c.args.size() > 1 ? c.args[1] : Value());
}
// Takes a dict or an iterable of pairs, then keywords. It is marked kOwnArgs because arity() would
// refuse the keywords, so the positional limit is checked here.
Value dict_update(const Value& self, const Call& c) {
  Dict& d = self.as_dict();
  if (c.args.size() > 1)
    throw TypeError("update expected at most 1 argument, got " + std::to_string(c.args.size()));
  if (!c.args.empty()) {
    const Value& o = c.args[0];
    if (o.is_dict()) {
      d.update(o.as_dict());
    } else {
      for (const auto& pair : iterate(o)) {
        // Each element may be any iterable of exactly two items. Pairs are stored as they are
        // read, so those before a bad one stay in the dict when the error is raised.
        std::vector<Value> kv = iterate(pair);
        if (kv.size() != 2)
          throw ValueError("dictionary update sequence element #0 has length " +
                           std::to_string(kv.size()) + "; 2 is required");
        d.set(kv[0], kv[1]);
      }
    }
  }
  // Keywords come last and win over the positional argument: update({"a": 1}, a=2) leaves "a" as
  // 2.
  for (const auto& kw : c.kwargs) d.set(Value(kw.name), kw.value);
  return Value();
}
Value any_shallow_copy(const Value& self, const Call&) { return self.shallow_copy(); }
Value dict_clear(const Value& self, const Call&) {
  self.as_dict().clear();
  return Value();
}

// --- set and frozenset --------------------------------------------------------------------

Value same_kind_set(const Value& self, std::vector<Value> items) {
  return self.is_frozenset() ? Value::frozenset(std::move(items)) : Value::set(std::move(items));
}
Value set_add(const Value& self, const Call& c) {
  self.as_set().add(c.args[0]);
  return Value();
}
Value set_discard(const Value& self, const Call& c) {
  self.as_set().discard(c.args[0]);
  return Value();
}
Value set_remove(const Value& self, const Call& c) {
  // discard() reports whether the element was there. That is the whole difference between the two
  // methods: remove raises KeyError for a missing element and discard ignores it.
  if (!self.as_set().discard(c.args[0])) throw KeyError(c.args[0].repr());
  return Value();
}
Value set_clear(const Value& self, const Call&) {
  self.as_set().clear();
  return Value();
}
Value set_update(const Value& self, const Call& c) {
  // Each argument is expanded into its own vector before its items are added, so updating a set
  // with itself works. Arguments are applied in turn; if a later one fails, the earlier additions
  // remain.
  for (const auto& a : c.args)
    for (auto& x : iterate(a)) self.as_set().add(std::move(x));
  return Value();
}
Value set_copy(const Value& self, const Call&) {
  return same_kind_set(self, self.as_set().values());
}
Value set_union(const Value& self, const Call& c) {
  // Starts from a copy of the receiver's elements, which stays unchanged. Duplicates may be
  // collected here; building the new set merges them.
  std::vector<Value> items = self.as_set().values();
  for (const auto& a : c.args)
    for (auto& x : iterate(a)) items.push_back(std::move(x));
  return same_kind_set(self, std::move(items));
}
// Intersection keeps elements found in all arguments, difference those found in none. {1, 2, 3}
// against {1, 2} and {2, 4} gives {2} for intersection and {3} for difference.
template <bool Intersection>
Value set_filter(const Value& self, const Call& c) {
  std::vector<Value> keep;
  std::vector<Value> others;
  // All arguments are turned into sets first, which gives quick lookups and lets one-pass
  // iterables be tested against every element. A bad argument therefore raises before any
  // filtering.
  for (const auto& a : c.args) others.push_back(Value::set(iterate(a)));
  for (const auto& e : self.as_set()) {
    // These starting values matter when there are no arguments: in_all stays true and in_any stays
    // false, so both methods return a copy of the receiver.
    bool in_all = true, in_any = false;
    for (const auto& o : others) {
      bool in = o.as_set().contains(e.key);
      in_all = in_all && in;
      in_any = in_any || in;
    }
    if (Intersection ? in_all : !in_any) keep.push_back(e.key);
  }
  return same_kind_set(self, std::move(keep));
}
// Every element of `a` is in `b`.
bool all_in(const Set& a, const Set& b) {
  // An empty `a` gives true, so the empty set is a subset of every set.
  for (const auto& e : a)
    if (!b.contains(e.key)) return false;
  return true;
}
Value set_issubset(const Value& self, const Call& c) {
  Value other = Value::set(iterate(c.args[0]));
  return Value(all_in(self.as_set(), other.as_set()));
}
Value set_issuperset(const Value& self, const Call& c) {
  Value other = Value::set(iterate(c.args[0]));
  // The same test as issubset with the sides swapped.
  return Value(all_in(other.as_set(), self.as_set()));
}
Value set_isdisjoint(const Value& self, const Call& c) {
  Value other = Value::set(iterate(c.args[0]));
  // Stops at the first shared element. If either side is empty there is none, and the result is
  // True.
  for (const auto& e : other.as_set())
    if (self.as_set().contains(e.key)) return Value(false);
  return Value(true);
}

// --- numbers and dates ---------------------------------------------------------------------

Value float_is_integer(const Value& self, const Call&) {
  double d = self.as_float();
  // The isfinite test is needed because floor(infinity) equals infinity and would pass the
  // comparison.
  return Value(std::isfinite(d) && std::floor(d) == d);
}
Value int_bit_length(const Value& self, const Call&) {
  // int, bool and big int receivers all arrive here through method_kind, so as_bigint() is used
  // for all three.
  return Value(static_cast<int64_t>(self.as_bigint().bit_length()));
}
Value date_isoformat(const Value& self, const Call&) { return Value(self.as_date().isoformat()); }
Value date_weekday(const Value& self, const Call&) { return Value(self.as_date().weekday()); }
Value date_isoweekday(const Value& self, const Call&) {
  // weekday() counts Monday as 0 and isoweekday() counts it as 1, so Sunday is 6 in one and 7 in
  // the other.
  return Value(self.as_date().weekday() + 1);
}
Value date_toordinal(const Value& self, const Call&) { return Value(self.as_date().toordinal()); }
std::string_view strftime_format(const Call& c) {
  // The required check runs first, so a call without a format reports that, even if it also has an
  // unknown keyword. The returned view refers to the argument and is valid as long as the argument
  // is.
  const Value& format = c.required(0, "format");
  c.allow_kwargs({"format"}, 1);
  return need_str(format, "strftime() argument 1 must be str");
}
Value date_strftime(const Value& self, const Call& c) {
  return Value(self.as_date().strftime(strftime_format(c)));
}
Value datetime_isoformat(const Value& self, const Call& c) {
  c.allow_kwargs({"sep"}, 1);
  const Value* sep = c.arg(0, "sep");
  char ch = 'T';
  if (sep) {
    if (!sep->is_str() || sep->as_str().size() != 1)
      throw TypeError("isoformat() argument 1 must be a unicode character");
    ch = sep->as_str()[0];
  }
  return Value(self.as_datetime().isoformat(ch));
}
Value datetime_date(const Value& self, const Call&) { return Value(self.as_datetime().date); }
Value datetime_weekday(const Value& self, const Call&) {
  return Value(self.as_datetime().date.weekday());
}
Value datetime_strftime(const Value& self, const Call& c) {
  return Value(self.as_datetime().strftime(strftime_format(c)));
}
Value timedelta_total_seconds(const Value& self, const Call&) {
  return Value(self.as_timedelta().total_seconds());
}

// --- the table ----------------------------------------------------------------------------

// The kind whose methods a value has: int, bool and big ints share theirs.
Kind method_kind(Kind k) { return k == Kind::BigInt || k == Kind::Bool ? Kind::Int : k; }

using MethodFn = Value (*)(const Value& self, const Call& c);

// A method whose `min` is kOwnArgs checks its own arguments (it takes keywords or a
// variable number of them); the others take `min`..`max` positional arguments only.
constexpr int kOwnArgs = -1;
// Stands for "no upper limit". It is an int to fit Method::max, and large enough that the arity
// check does not reach it in practice.
constexpr int kMany = std::numeric_limits<int>::max();

// How a wrong number of arguments is reported.
enum class Style : uint8_t { Clinic, Tuple };

// One row of the table. With kOwnArgs in min, both max and style are ignored and fn must check the
// arguments itself; otherwise fn may rely on at least min positional arguments and no keywords.
struct Method {
  Kind receiver;
  std::string_view name;
  int min, max;
  MethodFn fn;
  Style style = Style::Clinic;
};

using R = Kind;

// The methods that sets and frozensets share.
#define PYCOMPAT_SET_METHODS(RECEIVER)                                                            \
  {RECEIVER, "copy", 0, 0, set_copy}, {RECEIVER, "union", 0, kMany, set_union},                   \
      {RECEIVER, "intersection", 0, kMany, set_filter<true>},                                     \
      {RECEIVER, "difference", 0, kMany, set_filter<false>},                                      \
      {RECEIVER, "issubset", 1, 1, set_issubset}, {RECEIVER, "issuperset", 1, 1, set_issuperset}, \
  {                                                                                               \
    RECEIVER, "isdisjoint", 1, 1, set_isdisjoint                                                  \
  }

// Rows may stand in any order, since method_index() sorts them, but a receiver and name pair must
// occur once. Methods of bool and big ints belong under R::Int, because find_method maps those
// kinds to it before searching.
const Method kMethods[] = {
    {R::Str, "upper", 0, 0, str_map<upper>},
    {R::Str, "lower", 0, 0, str_map<lower>},
    {R::Str, "casefold", 0, 0, str_map<casefold>},
    {R::Str, "title", 0, 0, str_map<title>},
    {R::Str, "capitalize", 0, 0, str_map<capitalize>},
    {R::Str, "swapcase", 0, 0, str_map<swapcase>},
    {R::Str, "strip", 0, 1, str_strip<Side::Both>},
    {R::Str, "lstrip", 0, 1, str_strip<Side::Left>},
    {R::Str, "rstrip", 0, 1, str_strip<Side::Right>},
    {R::Str, "split", kOwnArgs, 0, str_split<false>},
    {R::Str, "rsplit", kOwnArgs, 0, str_split<true>},
    {R::Str, "splitlines", kOwnArgs, 0, str_splitlines},
    {R::Str, "startswith", 1, 3, str_affix<true>, Style::Tuple},
    {R::Str, "endswith", 1, 3, str_affix<false>, Style::Tuple},
    {R::Str, "replace", 2, 3, str_replace},
    {R::Str, "join", 1, 1, str_join},
    {R::Str, "find", 1, 3, str_find<false, false>, Style::Tuple},
    {R::Str, "rfind", 1, 3, str_find<true, false>, Style::Tuple},
    {R::Str, "index", 1, 3, str_find<false, true>, Style::Tuple},
    {R::Str, "rindex", 1, 3, str_find<true, true>, Style::Tuple},
    {R::Str, "count", 1, 3, str_count, Style::Tuple},
    {R::Str, "format", kOwnArgs, 0, str_format_method},
    {R::Str, "isdigit", 0, 0, str_test<isdigit>},
    {R::Str, "isdecimal", 0, 0, str_test<isdecimal>},
    {R::Str, "isnumeric", 0, 0, str_test<isnumeric>},
    {R::Str, "isalnum", 0, 0, str_test<isalnum>},
    {R::Str, "isalpha", 0, 0, str_test<isalpha>},
    {R::Str, "isspace", 0, 0, str_test<isspace>},
    {R::Str, "islower", 0, 0, str_test<islower>},
    {R::Str, "isupper", 0, 0, str_test<isupper>},
    {R::Str, "istitle", 0, 0, str_test<istitle>},
    {R::Str, "isidentifier", 0, 0, str_test<isidentifier>},
    {R::Str, "isprintable", 0, 0, str_test<isprintable>},
    {R::Str, "isascii", 0, 0, str_test<isascii>},
    {R::Str, "zfill", 1, 1, str_zfill},
    {R::Str, "center", 1, 2, str_pad<center>},
    {R::Str, "ljust", 1, 2, str_pad<ljust>},
    {R::Str, "rjust", 1, 2, str_pad<rjust>},
    {R::Str, "partition", 1, 1, str_partition<false>},
    {R::Str, "rpartition", 1, 1, str_partition<true>},
    {R::Str, "removeprefix", 1, 1, str_remove_affix<false>},
    {R::Str, "removesuffix", 1, 1, str_remove_affix<true>},
    {R::Str, "expandtabs", kOwnArgs, 0, str_expandtabs},
    {R::Str, "encode", kOwnArgs, 0, str_encode},
    {R::Bytes, "decode", kOwnArgs, 0, bytes_decode},
    {R::List, "append", 1, 1, list_append},
    {R::List, "extend", 1, 1, list_extend},
    {R::List, "insert", 2, 2, list_insert},
    {R::List, "pop", 0, 1, list_pop},
    {R::List, "remove", 1, 1, list_remove},
    {R::List, "index", 1, 3, list_index},
    {R::List, "count", 1, 1, list_count},
    {R::List, "copy", 0, 0, list_copy},
    {R::List, "clear", 0, 0, list_clear},
    {R::List, "reverse", 0, 0, list_reverse},
    {R::List, "sort", kOwnArgs, 0, list_sort},
    {R::Tuple, "index", 1, 3, tuple_index},
    {R::Tuple, "count", 1, 1, tuple_count},
    {R::Dict, "keys", 0, 0, dict_view<View::Keys>},
    {R::Dict, "values", 0, 0, dict_view<View::Values>},
    {R::Dict, "items", 0, 0, dict_view<View::Items>},
    {R::Dict, "get", 1, 2, dict_get},
    {R::Dict, "pop", 1, 2, dict_pop},
    {R::Dict, "setdefault", 1, 2, dict_setdefault},
    {R::Dict, "update", kOwnArgs, 0, dict_update},
    {R::Dict, "copy", 0, 0, any_shallow_copy},
    {R::Dict, "clear", 0, 0, dict_clear},
    {R::Set, "add", 1, 1, set_add},
    {R::Set, "discard", 1, 1, set_discard},
    {R::Set, "remove", 1, 1, set_remove},
    {R::Set, "clear", 0, 0, set_clear},
    {R::Set, "update", 0, kMany, set_update},
    PYCOMPAT_SET_METHODS(R::Set),
    PYCOMPAT_SET_METHODS(R::FrozenSet),
    {R::Float, "is_integer", 0, 0, float_is_integer},
    {R::Int, "bit_length", 0, 0, int_bit_length},
    {R::Date, "isoformat", 0, 0, date_isoformat},
    {R::Date, "weekday", 0, 0, date_weekday},
    {R::Date, "isoweekday", 0, 0, date_isoweekday},
    {R::Date, "toordinal", 0, 0, date_toordinal},
    {R::Date, "strftime", kOwnArgs, 0, date_strftime},
    {R::DateTime, "isoformat", kOwnArgs, 0, datetime_isoformat},
    {R::DateTime, "date", 0, 0, datetime_date},
    {R::DateTime, "weekday", 0, 0, datetime_weekday},
    {R::DateTime, "strftime", kOwnArgs, 0, datetime_strftime},
    {R::TimeDelta, "total_seconds", 0, 0, timedelta_total_seconds},
};

#undef PYCOMPAT_SET_METHODS

// The table ordered by receiver and name, for binary search.
const std::vector<const Method*>& method_index() {
  // Built on first use and shared afterwards; C++ makes this initialisation thread-safe. The
  // pointers stay valid because kMethods lives as long as the program.
  static const std::vector<const Method*> index = [] {
    std::vector<const Method*> v;
    for (const Method& m : kMethods) v.push_back(&m);
    // This order must match the comparison in find_method, or the binary search would miss
    // existing methods.
    std::sort(v.begin(), v.end(), [](const Method* a, const Method* b) {
      return std::tie(a->receiver, a->name) < std::tie(b->receiver, b->name);
    });
    return v;
  }();
  return index;
}

// Returns null if the kind has no such method. The pointer refers to the static table, so callers
// must not free it.
const Method* find_method(Kind kind, std::string_view name) {
  const Kind r = method_kind(kind);
  const auto& index = method_index();
  auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(r, name),
                             [](const Method* m, const std::pair<Kind, std::string_view>& k) {
                               return std::tie(m->receiver, m->name) < std::tie(k.first, k.second);
                             });
  // lower_bound gives the first row not less than the key, which may be a neighbour or the end.
  // Looking up "foo" on a list lands on "index", so both fields must be compared before the row is
  // accepted.
  if (it == index.end() || (*it)->receiver != r || (*it)->name != name) return nullptr;
  return *it;
}

}  // namespace

bool has_builtin_method(Kind kind, std::string_view name) {
  return find_method(kind, name) != nullptr;
}

// Looks up the method, checks the argument count and calls it. nullopt means that no such method
// exists, which keeps it apart from a method that returned None.
std::optional<Value> call_builtin_method(const Value& self, std::string_view name, Args args,
                                         KwArgs kwargs) {
  const Method* m = find_method(self.kind(), name);
  if (!m) return std::nullopt;
  Call c{self.type_name(), name, args, kwargs};
  // This check is what lets the method functions read c.args[0] without testing the size. Lowering
  // a min in the table therefore requires a look at the function behind it.
  if (m->min != kOwnArgs) {
    // The casts are valid because kOwnArgs, which is -1, was excluded above; as a size_t it would
    // become a huge minimum.
    const auto min = static_cast<size_t>(m->min), max = static_cast<size_t>(m->max);
    if (m->style == Style::Tuple)
      c.tuple_arity(min, max);
    else
      c.arity(min, max);
  }
  return m->fn(self, c);
}

}  // namespace pycompat::detail
