#include "pycompat/value.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "pycompat/internal.hpp"
#include "pycompat/interned.hpp"

namespace pycompat {

// --- errors ------------------------------------------------------------------------

Error::Error(std::string type_name, std::string message)
    : std::runtime_error(message.empty() ? type_name : type_name + ": " + message),
      type_(std::move(type_name)),
      message_(std::move(message)) {}

std::string Error::python_text() const {
  return message_.empty() ? type_ : type_ + ": " + message_;
}

namespace detail {

void throw_type(const std::string& message) { throw TypeError(message); }

// --- strings -----------------------------------------------------------------------

namespace {
// Copies `n` bytes: most strs are names and short texts, copied by at most two overlapping
// word loads and stores each instead of a call.
// The first and last words of `n` bytes (sizeof(Word) <= n <= 2 * sizeof(Word)), both
// read before either is written.
template <class Word>
inline void copy_two_words(char* to, const char* from, size_t n) noexcept {
  Word a, b;
  std::memcpy(&a, from, sizeof(Word));
  std::memcpy(&b, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &a, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &b, sizeof(Word));
}
inline void copy_short_or_long(char* to, const char* from, size_t n) noexcept {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_two_words<uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_two_words<uint32_t>(to, from, n);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}
}  // namespace

StrData* StrData::create(std::string_view text, size_t code_points, bool ascii) {
  if (text.size() > kSizeMask) throw MemoryError("string too large");
  const size_t size = text.size();
  void* mem = heap_allocate(sizeof(StrData) + size + 1 + (ascii ? 0 : sizeof(uint32_t)));
  auto* d = new (mem) StrData();
  d->size_ascii_ = static_cast<uint32_t>(size) | (ascii ? kAsciiBit : 0);
  char* out = d->mutable_data();
  copy_short_or_long(out, text.data(), size);
  out[size] = '\0';
  if (!ascii) {
    const auto n = static_cast<uint32_t>(code_points);
    std::memcpy(out + size + 1, &n, sizeof n);
  }
  return d;
}

namespace {
// Releasing a large result walks memory that later work has pushed out of the caches: a
// record's entries and the payloads they hold would each wait for memory in turn. The
// release loops below ask for what they reach a few steps ahead, so that the waits overlap.
inline void prefetch(const void* p) noexcept { __builtin_prefetch(p, 1, 3); }
inline void prefetch_lines(const void* first, size_t bytes) noexcept {
  const char* p = static_cast<const char*>(first);
  for (size_t at = 0; at < bytes; at += 64) prefetch(p + at);
}
// The memory a payload's release reads beyond its header: a dictionary's entries, the
// items of a list or tuple. Called once the header itself has been asked for.
inline void prefetch_contents(const Value& v) noexcept {
  if (v.is_dict()) {
    const std::span<const DictEntry> entries = v.as_dict().entries();
    prefetch_lines(entries.data(), entries.size_bytes());
  } else if (v.is_list() || v.is_tuple()) {
    const std::span<const Value> items = v.items();
    prefetch_lines(items.data(), items.size_bytes());
  }
}
// Distances, in values, at which the release of a sequence asks for a payload's header,
// then (the header having arrived) for its contents.
constexpr size_t kHeaderAhead = 8;
constexpr size_t kContentsAhead = 4;

// Releases the values of a sequence in order, leaving None in their places.
void release_values(Value* values, size_t n) noexcept {
  // A pair or a short row has nothing far enough ahead to ask for.
  if (n <= kContentsAhead) {
    for (size_t i = 0; i < n; ++i) Value gone = std::move(values[i]);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + kHeaderAhead < n)
      if (const HeapObject* h = values[i + kHeaderAhead].heap()) prefetch(h);
    if (i + kContentsAhead < n) {
      // Only a payload this release frees is read further.
      const Value& next = values[i + kContentsAhead];
      if (const HeapObject* h = next.heap(); h != nullptr && h->use_count() == 1)
        prefetch_contents(next);
    }
    Value gone = std::move(values[i]);
  }
}
}  // namespace

void free_heap(Kind k, HeapObject* p) noexcept {
  switch (k) {
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
      return;
    case Kind::Str:
      StrData::free(static_cast<StrData*>(p));
      return;
    case Kind::BigInt:
      delete static_cast<BigIntBox*>(p);
      return;
    case Kind::Bytes:
      delete static_cast<BytesData*>(p);
      return;
    case Kind::List: {
      auto* list = static_cast<List*>(p);
      // A short sequence has nothing to ask for ahead: its items go with the vector, in the
      // same order, in one pass (nothing reaches a sequence whose last reference is gone).
      if (list->size() > kContentsAhead) release_values(list->items().data(), list->size());
      delete list;
      return;
    }
    case Kind::Tuple: {
      auto* tuple = static_cast<Tuple*>(p);
      // A tuple's items are released as a list's are (the tuple is gone: nothing sees them).
      if (tuple->size() > kContentsAhead) release_values(tuple->data(), tuple->size());
      Tuple::destroy(tuple);
      return;
    }
    case Kind::Dict:
      delete static_cast<Dict*>(p);
      return;
    case Kind::Set:
    case Kind::FrozenSet:
      delete static_cast<Set*>(p);
      return;
    case Kind::Date:
      delete static_cast<DateBox*>(p);
      return;
    case Kind::DateTime:
      delete static_cast<DateTimeBox*>(p);
      return;
    case Kind::TimeDelta:
      delete static_cast<TimeDeltaBox*>(p);
      return;
    case Kind::Decimal:
      delete static_cast<DecimalBox*>(p);
      return;
    case Kind::Object:
      delete static_cast<Object*>(p);
      return;
    case Kind::Function:
      delete static_cast<Function*>(p);
      return;
  }
}

// --- hashing -----------------------------------------------------------------------

int64_t hash_bytes(std::string_view s) noexcept { return text_hash(s); }

int64_t hash_int64(int64_t v) noexcept {
  // Python: the value modulo 2**61 - 1 with its sign; -1 becomes -2.
  bool neg = v < 0;
  uint64_t m = neg ? (v == INT64_MIN ? uint64_t{1} << 63 : static_cast<uint64_t>(-v))
                   : static_cast<uint64_t>(v);
  auto r = static_cast<int64_t>(m % static_cast<uint64_t>(kHashModulus));
  if (neg) r = -r;
  return r == -1 ? -2 : r;
}

int64_t hash_double(double v) noexcept {
  if (std::isinf(v)) return v > 0 ? 314159 : -314159;
  if (std::isnan(v)) return 0;
  int e;
  double m = std::frexp(v, &e);
  int sign = 1;
  if (m < 0) {
    sign = -1;
    m = -m;
  }
  const uint64_t P = static_cast<uint64_t>(kHashModulus);
  uint64_t x = 0;
  while (m != 0.0) {
    x = ((x << 28) & P) | x >> (61 - 28);
    m *= 268435456.0;
    e -= 28;
    auto y = static_cast<uint64_t>(m);
    m -= static_cast<double>(y);
    x += y;
    if (x >= P) x -= P;
  }
  e = e >= 0 ? e % 61 : 61 - 1 - ((-1 - e) % 61);
  x = ((x << e) & P) | x >> (61 - e);
  auto r = static_cast<int64_t>(x) * sign;
  return r == -1 ? -2 : r;
}

bool is_numeric(const Value& v) noexcept { return v.is_number() || v.is_decimal(); }

namespace {
int sgn(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Compares an integer with a double exactly.
int compare_big_double(const BigInt& a, double d) {
  if (std::isnan(d)) return 2;
  if (std::isinf(d)) return d > 0 ? -1 : 1;
  double fl = std::floor(d);
  BigInt f = BigInt::from_double(fl);
  auto c = a <=> f;
  if (c < 0) return -1;
  if (c > 0) return 1;
  return fl == d ? 0 : -1;
}

int compare_int_double(int64_t a, double d) {
  if (std::isnan(d)) return 2;
  if (std::isinf(d)) return d > 0 ? -1 : 1;
  double fl = std::floor(d);
  if (fl >= -9223372036854775808.0 && fl < 9223372036854775808.0) {
    auto f = static_cast<int64_t>(fl);
    if (a < f) return -1;
    if (a > f) return 1;
    return fl == d ? 0 : -1;
  }
  return fl > 0 ? -1 : 1;
}

Decimal to_decimal(const Value& v) {
  switch (v.kind()) {
    case Kind::Decimal:
      return v.as_decimal();
    case Kind::Float:
      return Decimal::from_double(v.as_float());
    case Kind::BigInt:
      return Decimal::parse(v.as_bigint().to_string());
    default:
      return Decimal::from_int64(v.as_int());
  }
}
}  // namespace

int compare_numbers(const Value& a, const Value& b) {
  if (a.is_decimal() || b.is_decimal()) {
    Decimal x = to_decimal(a), y = to_decimal(b);
    if (x.is_nan() || y.is_nan()) return 2;
    return x.compare(y);
  }
  bool af = a.is_float(), bf = b.is_float();
  if (af && bf) {
    double x = a.as_float(), y = b.as_float();
    if (std::isnan(x) || std::isnan(y)) return 2;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (af || bf) {
    const Value& i = af ? b : a;
    double d = af ? a.as_float() : b.as_float();
    int c =
        i.is_bigint() ? compare_big_double(i.as_bigint(), d) : compare_int_double(i.as_int(), d);
    if (c == 2) return 2;
    return af ? -c : c;
  }
  if (a.is_bigint() || b.is_bigint()) {
    auto c = a.as_bigint() <=> b.as_bigint();
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return sgn(a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0);
}

}  // namespace detail

using namespace detail;

// --- construction --------------------------------------------------------------------

Value shared_text(std::string_view text) {
  if (text.size() > kSharedTextLongest) return Value();
  struct Table {
    std::mutex lock;
    // Keyed by views of the strs' own texts, which live as long as the table.
    std::unordered_map<std::string_view, Value> texts;
  };
  // Never destroyed: its strs stay reachable until the process ends (a table freed at exit
  // would leave immortal strs that other threads may still read).
  static Table& table = *new Table();
  const std::lock_guard<std::mutex> held(table.lock);
  if (const auto found = table.texts.find(text); found != table.texts.end()) return found->second;
  if (table.texts.size() >= kSharedTextLimit) return Value();
  Value made(text);
  made.heap()->make_immortal();
  table.texts.emplace(made.as_str(), made);
  return made;
}

Value detail::make_str_unchecked(std::string_view text, size_t code_points, bool ascii) {
  return Value::adopt_internal(Kind::Str, StrData::create(text, code_points, ascii));
}

namespace {
// The strs of no or one ASCII character, made once per process and never freed: a name,
// a digit or an operator text costs no allocation of its own (strs are immutable, so every
// user may share one; CPython shares these too). The table itself is never destroyed, so
// its texts stay reachable until the process ends.
const Value& short_ascii_str(std::string_view s) {
  static const std::array<Value, 129>& made = *new std::array<Value, 129>([] {
    std::array<Value, 129> texts;
    for (size_t c = 0; c < texts.size(); ++c) {
      const char text[1] = {static_cast<char>(c)};
      texts[c] =
          make_str_unchecked(std::string_view(text, c == 128 ? 0 : 1), c == 128 ? 0 : 1, true);
      texts[c].heap()->make_immortal();
    }
    return texts;
  }());
  return made[s.empty() ? 128 : static_cast<unsigned char>(s[0])];
}
}  // namespace

Value::Value(std::string_view s) : kind_(Kind::Str) {
  if (s.size() <= 1 && (s.empty() || static_cast<unsigned char>(s[0]) < 0x80)) {
    u_.p = const_cast<detail::HeapObject*>(short_ascii_str(s).heap());
    return;
  }
  size_t cps = 0;
  bool ascii = false;
  StrData* d;
  if (utf8::scan(s, cps, ascii)) {
    d = StrData::create(s, cps, ascii);
  } else {
    std::string fixed = utf8::repair(s);
    utf8::scan(fixed, cps, ascii);
    d = StrData::create(fixed, cps, ascii);
  }
  u_.p = d;
  d->take_first_reference();
}
Value Value::ascii_str(std::string_view s) {
  assert(
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  if (s.size() <= 1) return short_ascii_str(s);
  return make_str_unchecked(s, s.size(), true);
}
Value::Value(const char* s) : Value(std::string_view(s)) {}
Value::Value(const std::string& s) : Value(std::string_view(s)) {}
Value::Value(std::string&& s) : Value(std::string_view(s)) {}

Value::Value(const BigInt& v) : Value(BigInt(v)) {}
Value::Value(BigInt&& v) {
  if (auto small = v.to_int64()) {
    kind_ = Kind::Int;
    u_.i = *small;
    return;
  }
  kind_ = Kind::BigInt;
  u_.p = new BigIntBox(std::move(v));
  u_.p->take_first_reference();
}
Value::Value(const Date& v) : Value(Kind::Date, new DateBox(v), Fresh{}) {}
Value::Value(const DateTime& v) : Value(Kind::DateTime, new DateTimeBox(v), Fresh{}) {}
Value::Value(const TimeDelta& v) : Value(Kind::TimeDelta, new TimeDeltaBox(v), Fresh{}) {}
Value::Value(const Decimal& v) : Value(Kind::Decimal, new DecimalBox(v), Fresh{}) {}
Value::Value(Decimal&& v) : Value(Kind::Decimal, new DecimalBox(std::move(v)), Fresh{}) {}

Value Value::bytes(std::string_view data) {
  return Value(Kind::Bytes, new BytesData(data), Fresh{});
}
Value Value::list() { return Value(Kind::List, new List(), Fresh{}); }
Value Value::list(std::vector<Value> items) {
  return Value(Kind::List, new List(std::move(items)), Fresh{});
}
Value Value::list(std::initializer_list<Value> items) { return list(std::vector<Value>(items)); }
Tuple* Tuple::create(size_t size) {
  if (size > UINT32_MAX) throw MemoryError("tuple too large");
  void* block = heap_allocate(sizeof(Tuple) + size * sizeof(Value));
  auto* tuple = new (block) Tuple(static_cast<uint32_t>(size));
  std::uninitialized_value_construct_n(tuple->data(), size);
  return tuple;
}
void Tuple::destroy(Tuple* tuple) noexcept {
  std::destroy_n(tuple->data(), tuple->size_);
  tuple->~Tuple();
  heap_free(tuple);
}
Value Value::tuple() { return Value(Kind::Tuple, Tuple::create(0), Fresh{}); }
Value Value::tuple(std::vector<Value> items) {
  Tuple* t = Tuple::create(items.size());
  std::move(items.begin(), items.end(), t->data());
  return Value(Kind::Tuple, t, Fresh{});
}
Value Value::tuple(std::initializer_list<Value> items) {
  Tuple* t = Tuple::create(items.size());
  std::copy(items.begin(), items.end(), t->data());
  return Value(Kind::Tuple, t, Fresh{});
}
template <class... Items>
Tuple* Tuple::of(Items&&... items) {
  void* block = heap_allocate(sizeof(Tuple) + sizeof...(Items) * sizeof(Value));
  auto* tuple = new (block) Tuple(static_cast<uint32_t>(sizeof...(Items)));
  Value* at = tuple->data();
  (new (at++) Value(std::forward<Items>(items)), ...);
  return tuple;
}
Value Value::tuple(Value a, Value b) {
  return Value(Kind::Tuple, Tuple::of(std::move(a), std::move(b)), Fresh{});
}
Value Value::tuple(Value a, Value b, Value c) {
  return Value(Kind::Tuple, Tuple::of(std::move(a), std::move(b), std::move(c)), Fresh{});
}
Value Value::tuple(Value a, Value b, Value c, Value d) {
  return Value(Kind::Tuple, Tuple::of(std::move(a), std::move(b), std::move(c), std::move(d)),
               Fresh{});
}
Value Value::tuple_copied(const Value& a, const Value& b, const Value& c, const Value& d) {
  return Value(Kind::Tuple, Tuple::of(a, b, c, d), Fresh{});
}
Value Value::dict() { return Value(Kind::Dict, new Dict(), Fresh{}); }
Value Value::dict_with_room(size_t room) { return Value(Kind::Dict, Dict::create(room), Fresh{}); }
Value Value::dict_copy(const Dict& source, size_t room) {
  if (room > UINT32_MAX / 2) throw MemoryError("dictionary too large");
  Value v = dict_with_room(source.size() + room);
  v.as_dict().copy_with_room(source, room);
  return v;
}
Value Value::dict_from_shape(const Dict& shape, size_t room) {
  return Value(Kind::Dict, Dict::create_from_shape(shape, room), Fresh{});
}
Value Value::dict(std::vector<std::pair<Value, Value>> items) {
  Value v = dict_with_room(items.size());
  Dict& d = v.as_dict();
  for (auto& [k, val] : items) d.set(std::move(k), std::move(val));
  return v;
}
Value Value::dict(std::initializer_list<DictItem> items) {
  Value v = dict_with_room(items.size());
  Dict& d = v.as_dict();
  for (const DictItem& item : items) d.set(std::move(item.key), std::move(item.value));
  return v;
}
Value Value::set() { return Value(Kind::Set, new Set(), Fresh{}); }
Value Value::set(std::vector<Value> items) {
  Value v = set();
  for (auto& x : items) v.as_set().add(std::move(x));
  return v;
}
Value Value::set(std::initializer_list<Value> items) { return set(std::vector<Value>(items)); }
Value Value::frozenset(std::vector<Value> items) {
  Value v(Kind::FrozenSet, new Set(), Fresh{});
  for (auto& x : items) v.as_set().add(std::move(x));
  return v;
}
Value Value::object(Object* obj) {
  if (obj == nullptr) return Value();
  return Value(Kind::Object, obj);
}
Value Value::function(std::string name, NativeFunction fn) {
  return Value(Kind::Function, new Function(std::move(name), std::move(fn)), Fresh{});
}

// --- accessors ---------------------------------------------------------------------

std::string_view Value::type_name() const noexcept {
  switch (kind_) {
    case Kind::None:
      return "NoneType";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
    case Kind::BigInt:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Str:
      return "str";
    case Kind::Bytes:
      return "bytes";
    case Kind::List:
      return "list";
    case Kind::Tuple:
      return "tuple";
    case Kind::Dict:
      return "dict";
    case Kind::Set:
      return "set";
    case Kind::FrozenSet:
      return "frozenset";
    case Kind::Date:
      return "date";
    case Kind::DateTime:
      return "datetime";
    case Kind::TimeDelta:
      return "timedelta";
    case Kind::Decimal:
      return "Decimal";
    case Kind::Object:
      return static_cast<const Object*>(u_.p)->type_name();
    case Kind::Function:
      return "builtin_function_or_method";
  }
  return "object";
}

void Value::check(Kind k, const char* what) const {
  if (kind_ != k)
    throw TypeError(std::string("expected ") + what + ", got '" + std::string(type_name()) + "'");
}

void Value::type_mismatch(const char* what) const {
  throw TypeError(std::string("expected ") + what + ", got '" + std::string(type_name()) + "'");
}

int64_t Value::as_int_other() const {
  if (kind_ == Kind::BigInt) throw OverflowError("Python int too large to convert to C long");
  throw TypeError("'" + std::string(type_name()) + "' object cannot be interpreted as an integer");
}

double Value::as_float() const {
  switch (kind_) {
    case Kind::Float:
      return u_.f;
    case Kind::Int:
    case Kind::Bool:
      return static_cast<double>(u_.i);
    case Kind::BigInt:
      return static_cast<const BigIntBox*>(u_.p)->value.to_double();
    default:
      throw TypeError("must be real number, not " + std::string(type_name()));
  }
}

BigInt Value::as_bigint() const {
  if (kind_ == Kind::BigInt) return static_cast<const BigIntBox*>(u_.p)->value;
  if (kind_ == Kind::Int || kind_ == Kind::Bool) return BigInt(u_.i);
  throw TypeError("'" + std::string(type_name()) + "' object cannot be interpreted as an integer");
}

std::string_view Value::as_bytes() const {
  check(Kind::Bytes, "bytes");
  return static_cast<const BytesData*>(u_.p)->data;
}
Set& Value::as_set() const {
  if (kind_ != Kind::FrozenSet) check(Kind::Set, "set");
  return *static_cast<Set*>(u_.p);
}
Date Value::as_date() const {
  if (kind_ == Kind::DateTime) return static_cast<const DateTimeBox*>(u_.p)->value.date;
  check(Kind::Date, "date");
  return static_cast<const DateBox*>(u_.p)->value;
}
const DateTime& Value::as_datetime() const {
  check(Kind::DateTime, "datetime");
  return static_cast<const DateTimeBox*>(u_.p)->value;
}
TimeDelta Value::as_timedelta() const {
  check(Kind::TimeDelta, "timedelta");
  return static_cast<const TimeDeltaBox*>(u_.p)->value;
}
const Decimal& Value::as_decimal() const {
  check(Kind::Decimal, "Decimal");
  return static_cast<const DecimalBox*>(u_.p)->value;
}
Object& Value::as_object() const {
  check(Kind::Object, "object");
  return *static_cast<Object*>(u_.p);
}
const Function& Value::as_function() const {
  check(Kind::Function, "function");
  return *static_cast<const Function*>(u_.p);
}

const Value* find_kwarg(KwArgs kwargs, std::string_view name) noexcept {
  for (const auto& kw : kwargs)
    if (kw.name == name) return &kw.value;
  return nullptr;
}

// --- protocol ------------------------------------------------------------------------

bool Value::truthy() const {
  switch (kind_) {
    case Kind::None:
      return false;
    case Kind::Bool:
    case Kind::Int:
      return u_.i != 0;
    case Kind::BigInt:
      return true;
    case Kind::Float:
      return u_.f != 0.0;
    case Kind::Str:
      return static_cast<const StrData*>(u_.p)->view().size() != 0;
    case Kind::Bytes:
      return !static_cast<const BytesData*>(u_.p)->data.empty();
    case Kind::List:
      return !static_cast<const List*>(u_.p)->empty();
    case Kind::Tuple:
      return !static_cast<const Tuple*>(u_.p)->empty();
    case Kind::Dict:
      return !static_cast<const Dict*>(u_.p)->empty();
    case Kind::Set:
    case Kind::FrozenSet:
      return !static_cast<const Set*>(u_.p)->empty();
    case Kind::Date:
    case Kind::DateTime:
      return true;
    case Kind::TimeDelta: {
      const auto& t = static_cast<const TimeDeltaBox*>(u_.p)->value;
      return t.days != 0 || t.seconds != 0 || t.microseconds != 0;
    }
    case Kind::Decimal:
      return !static_cast<const DecimalBox*>(u_.p)->value.is_zero();
    case Kind::Object:
      return static_cast<const Object*>(u_.p)->truthy();
    case Kind::Function:
      return true;
  }
  return true;
}

namespace {
uint64_t tuple_hash(std::span<const Value> items) {
  DepthGuard guard("while hashing");
  constexpr uint64_t P1 = 11400714785074694791ull, P2 = 14029467366897019727ull,
                     P5 = 2870177450012600261ull;
  uint64_t acc = P5;
  for (const auto& it : items) {
    auto lane = static_cast<uint64_t>(it.hash());
    acc += lane * P2;
    acc = std::rotl(acc, 31);
    acc *= P1;
  }
  acc += items.size() ^ (P5 ^ 3527539ull);
  if (acc == static_cast<uint64_t>(-1)) return 1546275796;
  return acc;
}

uint64_t frozenset_hash(const Set& s) {
  uint64_t h = 0;
  for (const auto& e : s) {
    auto x = static_cast<uint64_t>(e.hash);
    h ^= ((x ^ 89869747ull) ^ (x << 16)) * 3644798167ull;
  }
  h ^= (s.size() + 1) * 1927868237ull;
  h ^= (h >> 11) ^ (h >> 25);
  h = h * 69069u + 907133923ull;
  if (h == static_cast<uint64_t>(-1)) h = 590923713;
  return h;
}
}  // namespace

int64_t Value::hash_other() const {
  switch (kind_) {
    case Kind::None:
      return 0x5F3759DF;  // any constant: None hashes by identity in CPython
    case Kind::Bool:
    case Kind::Int:
      return hash_int64(u_.i);
    case Kind::BigInt:
      return static_cast<const BigIntBox*>(u_.p)->value.python_hash();
    case Kind::Float:
      return hash_double(u_.f);
    case Kind::Str:
      return static_cast<const StrData*>(u_.p)->hash();
    case Kind::Bytes:
      return hash_bytes(static_cast<const BytesData*>(u_.p)->data) ^ 0x55;
    case Kind::Tuple:
      return static_cast<int64_t>(tuple_hash(static_cast<const Tuple*>(u_.p)->items()));
    case Kind::FrozenSet:
      return static_cast<int64_t>(frozenset_hash(*static_cast<const Set*>(u_.p)));
    case Kind::Date: {
      const auto& d = static_cast<const DateBox*>(u_.p)->value;
      return hash_int64(d.toordinal() * 7 + 3);
    }
    case Kind::DateTime: {
      const auto& d = static_cast<const DateTimeBox*>(u_.p)->value;
      return hash_int64(d.utc_microseconds() ^ 0x2545F4914F6CDD1Dll);
    }
    case Kind::TimeDelta: {
      const TimeDelta& t = static_cast<const TimeDeltaBox*>(u_.p)->value;
      Value fields[] = {Value(t.days), Value(t.seconds), Value(t.microseconds)};
      return static_cast<int64_t>(tuple_hash(fields) ^ 0x1b873593);
    }
    case Kind::Decimal:
      return static_cast<const DecimalBox*>(u_.p)->value.python_hash();
    case Kind::Object:
      return static_cast<const Object*>(u_.p)->hash();
    case Kind::Function:
      return static_cast<int64_t>(reinterpret_cast<uintptr_t>(u_.p) >> 4);
    case Kind::List:
    case Kind::Dict:
    case Kind::Set:
      break;
  }
  throw TypeError("unhashable type: '" + std::string(type_name()) + "'");
}

bool Value::is(const Value& o) const noexcept {
  if (kind_ != o.kind_) return false;
  if (is_heap()) return u_.p == o.u_.p;
  if (kind_ == Kind::Float) return std::bit_cast<uint64_t>(u_.f) == std::bit_cast<uint64_t>(o.u_.f);
  return u_.i == o.u_.i;
}

namespace {
bool containers_equal(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Kind::List:
    case Kind::Tuple: {
      auto x = a.items(), y = b.items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!x[i].is(y[i]) && !(x[i] == y[i])) return false;
      return true;
    }
    case Kind::Dict: {
      const Dict& x = a.as_dict();
      const Dict& y = b.as_dict();
      if (x.size() != y.size()) return false;
      for (const auto& e : x) {
        const Value* other = y.find(e.key);
        if (other == nullptr) return false;
        if (!e.value.is(*other) && !(e.value == *other)) return false;
      }
      return true;
    }
    default: {
      const Set& x = a.as_set();
      const Set& y = b.as_set();
      if (x.size() != y.size()) return false;
      for (const auto& e : x)
        if (!y.contains(e.key)) return false;
      return true;
    }
  }
}
}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ == b.kind_) {
    switch (a.kind_) {
      case Kind::None:
        return true;
      case Kind::Bool:
      case Kind::Int:
        return a.u_.i == b.u_.i;
      case Kind::Float:
        return a.u_.f == b.u_.f;
      default:
        break;
    }
    if (a.kind_ >= Kind::List && a.kind_ <= Kind::FrozenSet && a.u_.p != b.u_.p) {
      DepthGuard guard("in comparison");
      return containers_equal(a, b);
    }
    if (a.u_.p == b.u_.p && a.kind_ != Kind::Float) {
      // Same object: equal, except a Decimal NaN.
      if (a.kind_ != Kind::Decimal) return true;
    }
    switch (a.kind_) {
      case Kind::Str: {
        const auto& x = str_data(a);
        const auto& y = str_data(b);
        return x.view() == y.view();
      }
      case Kind::Bytes:
        return a.as_bytes() == b.as_bytes();
      case Kind::List:
      case Kind::Tuple: {
        auto x = a.items(), y = b.items();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
          if (!x[i].is(y[i]) && !(x[i] == y[i])) return false;
        return true;
      }
      case Kind::Dict: {
        const Dict& x = a.as_dict();
        const Dict& y = b.as_dict();
        if (x.size() != y.size()) return false;
        for (const auto& e : x) {
          const Value* other = y.find(e.key);
          if (other == nullptr) return false;
          if (!e.value.is(*other) && !(e.value == *other)) return false;
        }
        return true;
      }
      case Kind::Date:
        return a.as_date() == b.as_date();
      case Kind::DateTime: {
        const auto& x = a.as_datetime();
        const auto& y = b.as_datetime();
        if (x.utc_offset.has_value() != y.utc_offset.has_value()) return false;
        return x.utc_microseconds() == y.utc_microseconds();
      }
      case Kind::TimeDelta:
        return a.as_timedelta() == b.as_timedelta();
      case Kind::Object:
        return a.as_object().equals(b.as_object());
      case Kind::Function:
        return a.u_.p == b.u_.p;
      default:
        break;
    }
  }
  if (is_numeric(a) && is_numeric(b)) return compare_numbers(a, b) == 0;
  if ((a.kind_ == Kind::Set || a.kind_ == Kind::FrozenSet) &&
      (b.kind_ == Kind::Set || b.kind_ == Kind::FrozenSet)) {
    const Set& x = a.as_set();
    const Set& y = b.as_set();
    if (x.size() != y.size()) return false;
    for (const auto& e : x)
      if (!y.contains(e.key)) return false;
    return true;
  }
  if (a.kind_ == Kind::Object && b.kind_ == Kind::Object)
    return a.as_object().equals(b.as_object());
  return false;
}

namespace {
// Kinds whose values a deep copy must make anew; every other kind is immutable and is
// shared by the copy.
bool copied_anew(Kind k) {
  switch (k) {
    case Kind::List:
    case Kind::Tuple:
    case Kind::Dict:
    case Kind::Set:
    case Kind::FrozenSet:
    case Kind::Object:
      return true;
    default:
      return false;
  }
}

// The copies already made during one deep copy, by original: a container met twice is
// copied once, so the copy keeps the original's sharing (and its cycles). Most copies
// meet only a few containers; those are kept in a short inline list searched in order,
// and a larger copy moves them to a hash map.
class CopyMemo {
 public:
  const Value* find(const HeapObject* original) const {
    if (!map_.empty()) {
      auto it = map_.find(original);
      return it == map_.end() ? nullptr : &it->second;
    }
    for (size_t i = 0; i < count_; ++i) {
      if (inline_[i].first == original) return &inline_[i].second;
    }
    return nullptr;
  }
  void emplace(const HeapObject* original, const Value& copy) {
    if (map_.empty() && count_ < kInline) {
      inline_[count_++] = {original, copy};
      return;
    }
    if (map_.empty()) {
      map_.reserve(2 * kInline);
      for (size_t i = 0; i < count_; ++i) map_.emplace(inline_[i].first, inline_[i].second);
      count_ = 0;
    }
    map_.emplace(original, copy);
  }

 private:
  static constexpr size_t kInline = 8;
  std::array<std::pair<const HeapObject*, Value>, kInline> inline_{};
  size_t count_ = 0;
  std::unordered_map<const HeapObject*, Value> map_;
};

// `sole`: the reference the walk came through is the only one to `v`'s payload, so no other
// place of the copied value reaches it: it is neither looked up in the memo nor kept there
// (most of a value's dictionaries and lists are held by one place only).
Value deep_copy_impl(const Value& v, CopyMemo& memo, bool sole = false) {
  DepthGuard guard("while copying");
  if (!copied_anew(v.kind())) return v;
  if (!sole) {
    if (const Value* done = memo.find(v.heap())) return *done;
  }
  switch (v.kind()) {
    case Kind::List: {
      Value out = Value::list();
      if (!sole) memo.emplace(v.heap(), out);
      auto& dst = out.as_list().items();
      const auto& src = v.as_list().items();
      dst.reserve(src.size());
      // An item is held by this list alone when its count is one: the copy holds nothing yet.
      for (const auto& x : src)
        dst.push_back(copied_anew(x.kind()) ? deep_copy_impl(x, memo, x.heap()->use_count() == 1)
                                            : x);
      return out;
    }
    case Kind::Tuple: {
      // A tuple of immutable items is its own copy: nothing is built for it.
      const auto& src = v.as_tuple();
      if (std::none_of(src.begin(), src.end(),
                       [](const Value& x) { return copied_anew(x.kind()); })) {
        return v;
      }
      std::vector<Value> items;
      items.reserve(src.size());
      bool same = true;
      for (const auto& x : v.as_tuple()) {
        items.push_back(deep_copy_impl(x, memo));
        same = same && items.back().is(x);
      }
      Value out = same ? v : Value::tuple(std::move(items));
      if (!sole) memo.emplace(v.heap(), out);
      return out;
    }
    case Kind::Dict: {
      const Dict& src = v.as_dict();
      Value out = Value::dict_with_room(src.size());
      if (!sole) memo.emplace(v.heap(), out);
      Dict& d = out.as_dict();
      if (std::none_of(src.begin(), src.end(),
                       [](const DictEntry& e) { return copied_anew(e.key.kind()); })) {
        // Immutable keys are their own copies: the entries are copied with their stored
        // hashes, and only the values that must be made anew are replaced in place. A value
        // is held by this dictionary alone when its count is two: its own entry and the
        // copy's, made just now.
        d.copy_with_room(src, 0);
        for (size_t i = 0; i < src.size(); ++i) {
          const Value& x = src.entries()[i].value;
          if (copied_anew(x.kind()))
            d.value_at(i) = deep_copy_impl(x, memo, x.heap()->use_count() == 2);
        }
        return out;
      }
      for (const auto& e : src) d.set(deep_copy_impl(e.key, memo), deep_copy_impl(e.value, memo));
      return out;
    }
    case Kind::Set:
    case Kind::FrozenSet: {
      std::vector<Value> items;
      for (const auto& e : v.as_set()) items.push_back(deep_copy_impl(e.key, memo));
      Value out =
          v.kind() == Kind::Set ? Value::set(std::move(items)) : Value::frozenset(std::move(items));
      if (!sole) memo.emplace(v.heap(), out);
      return out;
    }
    default: {
      Value out = v.as_object().deep_copy();
      if (!sole) memo.emplace(v.heap(), out);
      return out;
    }
  }
}
}  // namespace

Value Value::deep_copy() const {
  if (!is_heap()) return *this;
  CopyMemo memo;
  return deep_copy_impl(*this, memo);
}

Value Value::shallow_copy() const {
  switch (kind_) {
    case Kind::List:
      return Value::list(as_list().items());
    case Kind::Dict: {
      // Copies are usually extended by a few entries: room for them is made at once.
      Value out = Value::dict_with_room(as_dict().size() + 4);
      out.as_dict().copy_with_room(as_dict(), 4);
      return out;
    }
    case Kind::Set:
      return Value::set(as_set().values());
    default:
      return *this;
  }
}

// --- list / tuple ----------------------------------------------------------------------

namespace {
bool normalise_index(int64_t& index, size_t size) {
  if (index < 0) index += static_cast<int64_t>(size);
  return index >= 0 && static_cast<uint64_t>(index) < size;
}
}  // namespace

Value& List::at(int64_t index) {
  if (!normalise_index(index, items_.size())) throw IndexError("list index out of range");
  return items_[static_cast<size_t>(index)];
}
const Value& List::at(int64_t index) const {
  if (!normalise_index(index, items_.size())) throw IndexError("list index out of range");
  return items_[static_cast<size_t>(index)];
}
void List::insert(int64_t index, Value v) {
  auto n = static_cast<int64_t>(items_.size());
  if (index < 0) index = std::max<int64_t>(0, index + n);
  if (index > n) index = n;
  items_.insert(items_.begin() + index, std::move(v));
}
Value List::pop(int64_t index) {
  if (items_.empty()) throw IndexError("pop from empty list");
  if (!normalise_index(index, items_.size())) throw IndexError("pop index out of range");
  Value v = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  return v;
}
const Value& Tuple::at(int64_t index) const {
  if (!normalise_index(index, size_)) throw IndexError("tuple index out of range");
  return data()[static_cast<size_t>(index)];
}

// --- dict / set ------------------------------------------------------------------------

namespace {
// The first slot of a hash's low 32 bits (all a dictionary entry keeps of it): one multiply
// spreads the bits (an int's hash is the int, so consecutive ints land far apart), and the
// table takes bits above the low word.
inline size_t slot_start(uint32_t tag, size_t mask) {
  return static_cast<size_t>((uint64_t{tag} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
inline uint32_t hash_tag(int64_t hash) { return static_cast<uint32_t>(hash); }
// What an entry keeps of its key's hash.
inline uint32_t entry_tag(const DictEntry& e) { return e.key.stored_hash_internal(); }
inline uint32_t entry_tag(const SetEntry& e) { return hash_tag(e.hash); }

// Dictionary keys run up to a few dozen bytes: up to 32 they are compared in four
// overlapping word loads.
inline bool key_bytes_equal(const char* a, const char* b, size_t n) {
  if (n <= 16 || n > 32) return same_bytes(a, b, n);
  auto load64 = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8)) |
          (load64(a + n - 16) ^ load64(b + n - 16)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
}

inline bool str_key_equals(const Value& key, std::string_view s) {
  if (!key.is_str()) return false;
  const StrData& d = str_data(key);
  return d.size() == s.size() &&
         (d.data() == s.data() || key_bytes_equal(d.data(), s.data(), s.size()));
}

// The table size build_slots picks for `n` entries.
inline size_t slot_count_for(size_t n) {
  size_t cap = 16;
  while (cap < n * 2 + 2) cap <<= 1;
  return cap;
}

// A slot holds an entry's position, or all ones when empty (OrderedIndex::kEmpty in a
// table of four-byte slots).
template <class Slot>
constexpr Slot kNoEntry = static_cast<Slot>(~Slot{0});

// Fills a table of `mask + 1` slots with the positions of `n` entries.
template <class Slot, class Entry>
void fill_slots(Slot* slots, size_t mask, const Entry* entries, size_t n) {
  std::fill_n(slots, mask + 1, kNoEntry<Slot>);
  for (size_t i = 0; i < n; ++i) {
    size_t s = slot_start(entry_tag(entries[i]), mask);
    while (slots[s] != kNoEntry<Slot>) s = (s + 1) & mask;
    slots[s] = static_cast<Slot>(i);
  }
}
template <class Slot, class Entry>
void place_slot(Slot* slots, size_t mask, const Entry* entries, size_t position) {
  size_t s = slot_start(entry_tag(entries[position]), mask);
  while (slots[s] != kNoEntry<Slot>) s = (s + 1) & mask;
  slots[s] = static_cast<Slot>(position);
}

// The table holds at least `room` entries before it must grow.
template <class Entries>
void build_slots(std::vector<uint32_t>& slots, const Entries& entries, size_t room = 0) {
  const size_t cap = slot_count_for(std::max(entries.size(), room));
  slots.resize(cap);
  fill_slots(slots.data(), cap - 1, entries.data(), entries.size());
}

template <class Entries>
void slots_insert(std::vector<uint32_t>& slots, const Entries& entries, size_t position) {
  if ((entries.size() + 1) * 2 > slots.size()) {
    build_slots(slots, entries);
    return;
  }
  place_slot(slots.data(), slots.size() - 1, entries.data(), position);
}

// The position of the entry whose hash is `hash` and whose key satisfies `eq`, or -1:
// without a table (mask 0) the entries are scanned in order.
template <class Slot, class Entry, class Eq>
ptrdiff_t table_lookup(const Entry* entries, size_t n, const Slot* slots, size_t mask, int64_t hash,
                       Eq eq) {
  const uint32_t tag = hash_tag(hash);
  if (mask == 0) {
    for (size_t i = 0; i < n; ++i)
      if (entry_tag(entries[i]) == tag && eq(entries[i].key)) return static_cast<ptrdiff_t>(i);
    return -1;
  }
  for (size_t s = slot_start(tag, mask);; s = (s + 1) & mask) {
    const Slot idx = slots[s];
    if (idx == kNoEntry<Slot>) return -1;
    if (entry_tag(entries[idx]) == tag && eq(entries[idx].key)) return idx;
  }
}
template <class Entries, class Eq>
ptrdiff_t table_lookup(const Entries& entries, const std::vector<uint32_t>& slots, int64_t hash,
                       Eq eq) {
  return table_lookup(entries.data(), entries.size(), slots.data(),
                      slots.empty() ? 0 : slots.size() - 1, hash, eq);
}

// Entries are moved as bytes: a Value is a handle with no pointer into itself, so its bits
// are the value wherever they lie. The ranges may overlap (closing the gap of an erased
// entry moves the later ones down by one).
inline void relocate_entries(DictEntry* to, DictEntry* from, size_t n) noexcept {
  if (n != 0)
    std::memmove(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(DictEntry));
}
// The slots of a dictionary's index, sized by the entries its block holds: at most two
// thirds full, so that copies of dictionaries of like sizes share the table's size and
// take the index as it stands.
inline size_t dict_slot_count(size_t cap) {
  size_t slots = 16;
  while (slots < cap + cap / 2 + 1) slots <<= 1;
  return slots;
}
// A dictionary's slots are as wide as its positions need: one byte up to 256 slots (at
// most 170 entries), two up to 65,536, else four; the width follows from the number of
// slots alone, so two tables of one size share their layout.
inline size_t dict_slot_width(size_t slot_count) {
  return slot_count <= 256 ? 1 : slot_count <= 65536 ? 2 : 4;
}
// Calls `f` with the dictionary's slots at `memory` (`mask + 1` of them) as their type.
template <class F>
decltype(auto) with_slots(void* memory, size_t mask, F&& f) {
  if (mask < 256) return f(static_cast<uint8_t*>(memory));
  if (mask < 65536) return f(static_cast<uint16_t*>(memory));
  return f(static_cast<uint32_t*>(memory));
}
// Bytes of a block of `cap` entries, with the key index's slots when `cap` needs one.
inline size_t block_bytes(size_t cap) {
  size_t bytes = cap * sizeof(DictEntry);
  if (cap > Dict::kLinearLimit) {
    const size_t slots = dict_slot_count(cap);
    bytes += slots * dict_slot_width(slots);
  }
  return bytes;
}
// Takes the entry at `i` out of `n` entries, closing the gap; the caller releases it once
// the dictionary is consistent again (its key or value may run code that reads it).
inline DictEntry take_entry(DictEntry* entries, uint32_t& n, size_t i) noexcept {
  DictEntry gone = std::move(entries[i]);
  entries[i].~DictEntry();
  relocate_entries(entries + i, entries + i + 1, n - i - 1);
  --n;
  return gone;
}
}  // namespace

Dict* Dict::create(size_t room) {
  if (room > UINT32_MAX / 2) throw MemoryError("dictionary too large");
  // The room holds the key index too when it needs one (it follows the entries, as in a
  // block of its own); a dictionary that outgrows the room moves to a block.
  void* memory = heap_allocate(sizeof(Dict) + block_bytes(room));
  Dict* d = new (memory) Dict();
  // Without room the dictionary starts as Value::dict()'s does, with no entries: the address
  // just past its end may be the start of a block it grows into later, which must not pass
  // for room of its own (free_block would keep that block).
  if (room != 0) {
    d->entries_ = d->inline_entries();
    d->cap_ = static_cast<uint32_t>(room);
  }
  return d;
}
Dict* Dict::create_from_shape(const Dict& shape, size_t room) {
  if (room > UINT32_MAX / 2) throw MemoryError("dictionary too large");
  assert(std::all_of(shape.begin(), shape.end(),
                     [](const DictEntry& e) { return e.value.is_none(); }));
  // A shape whose keys are counted (texts of its own rather than shared key texts) is copied
  // as any dictionary is.
  if (shape.keys_counted_) {
    Dict* d = create(shape.size() + room);
    d->assign_from(shape, shape.size() + room);
    return d;
  }
  Dict* d = create(shape.size() + room);
  const size_t n = shape.size_;
  // Nones and uncounted keys: the handles are their values (with the keys' stored hashes),
  // so the entries are the shape's bytes and nothing is counted.
  if (n != 0)
    std::memcpy(static_cast<void*>(d->entries_), static_cast<const void*>(shape.entries_),
                n * sizeof(DictEntry));
  d->size_ = shape.size_;
  d->key_filter_ = shape.key_filter_;
  // A shape above the linear limit has an index: the copy makes its own.
  if (d->size_ > kLinearLimit) d->rebuild_index();
  return d;
}
Dict::~Dict() {
  // Nothing reaches a dictionary whose last reference is gone, so its size and entries are
  // read once.
  DictEntry* const entries = entries_;
  const size_t n = size_;
  // A dictionary held in a list or tuple has had its values' payloads asked for by the
  // sequence's release (release_values); one held elsewhere is released as it stands.
  if (keys_counted_) {
    for (size_t i = 0; i < n; ++i) entries[i].~DictEntry();
  } else {
    // No key holds a counted payload: only the values are released.
    for (size_t i = 0; i < n; ++i) entries[i].value.~Value();
  }
  free_block();
}
void Dict::grow_to(size_t capacity) {
  if (capacity > UINT32_MAX / 2) throw MemoryError("dictionary too large");
  auto* block = static_cast<DictEntry*>(heap_allocate(block_bytes(capacity)));
  relocate_entries(block, entries_, size_);
  free_block();
  entries_ = block;
  cap_ = static_cast<uint32_t>(capacity);
  // The slots moved with the block's end: the index is made again at its new place.
  if (indexed()) {
    slot_mask_ = 0;
    rebuild_index();
  }
}
void Dict::rebuild_index() noexcept {
  if (size_ <= kLinearLimit) {
    slot_mask_ = 0;
    return;
  }
  // cap_ > kLinearLimit here, so the block has the slots.
  slot_mask_ = static_cast<uint32_t>(dict_slot_count(cap_) - 1);
  with_slots(slot_memory(), slot_mask_,
             [&](auto* slots) { fill_slots(slots, slot_mask_, entries_, size_); });
}
void Dict::index_insert(size_t position) noexcept {
  if (indexed())
    with_slots(slot_memory(), slot_mask_,
               [&](auto* slots) { place_slot(slots, slot_mask_, entries_, position); });
  else if (size_ > kLinearLimit)
    rebuild_index();
}

namespace {
// Dict lookups: entries scanned in order without a table, else probed through its slots.
template <class Eq>
ptrdiff_t dict_lookup(const DictEntry* entries, size_t n, void* slot_memory, size_t mask,
                      int64_t hash, Eq eq) {
  if (mask == 0)
    return table_lookup(entries, n, static_cast<const uint32_t*>(nullptr), 0, hash, eq);
  return with_slots(slot_memory, mask,
                    [&](auto* slots) { return table_lookup(entries, n, slots, mask, hash, eq); });
}
}  // namespace

ptrdiff_t Dict::lookup(const Value& key, int64_t hash) const {
  if (!may_hold(hash)) return -1;
  if (key.is_str()) return lookup_str_value(str_data(key), hash);
  return dict_lookup(entries_, size_, slot_memory(), slot_mask_, hash,
                     [&](const Value& k) { return k.is(key) || k == key; });
}
ptrdiff_t Dict::lookup_str(std::string_view key, int64_t hash) const {
  if (!may_hold(hash)) return -1;
  return dict_lookup(entries_, size_, slot_memory(), slot_mask_, hash,
                     [&](const Value& k) { return str_key_equals(k, key); });
}
ptrdiff_t Dict::lookup_str_value(const StrData& key, int64_t hash) const {
  // The same str object (a shared key text) is equal without reading its bytes.
  return dict_lookup(entries_, size_, slot_memory(), slot_mask_, hash, [&](const Value& k) {
    return k.heap() == &key || str_key_equals(k, key.view());
  });
}
void Dict::push_new(Value&& key, Value&& value, int64_t hash) {
  // Most dictionaries get a few entries: room for four is made at once.
  if (size_ == cap_) grow_to(cap_ == 0 ? 4 : size_t{cap_} * 2);
  note_key(key);
  key_filter_ |= key_bit(static_cast<uint32_t>(hash));
  DictEntry* e = new (entries_ + size_) DictEntry{std::move(key), std::move(value)};
  e->key.store_hash_internal(hash);
  ++size_;
  // A dictionary within the linear limit has no index to keep.
  if (indexed() || size_ > kLinearLimit) index_insert(size_ - 1);
}
namespace {
// See Dict::copy_entries (inlined into the copy of a whole dictionary).
[[gnu::always_inline]] inline void copy_entry_range(DictEntry* to, const DictEntry* from, size_t n,
                                                    bool keys_counted) noexcept {
  // A handle's bits are its value (the stored hash with it), so the entries are copied as
  // bytes; each heap payload is counted once more (an immortal key text is not). The counts
  // are taken first, from the source's entries: a locked add waits until every store before
  // it has reached the cache, and the copy's stores go to a block the cache has not seen yet
  // (reading the copy back would wait for them as well).
  if (n == 0) return;
  if (keys_counted) {
    for (size_t i = 0; i < n; ++i) {
      if (const detail::HeapObject* k = from[i].key.heap()) k->retain();
      if (const detail::HeapObject* v = from[i].value.heap()) v->retain();
    }
  } else {
    for (size_t i = 0; i < n; ++i)
      if (const detail::HeapObject* v = from[i].value.heap()) v->retain();
  }
  std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(DictEntry));
}
}  // namespace
void Dict::copy_entries(DictEntry* to, const DictEntry* from, size_t n, bool keys_counted) {
  copy_entry_range(to, from, n, keys_counted);
}

Value* Dict::find(const Value& key) {
  ptrdiff_t i = lookup(key, key.hash());
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}
const Value* Dict::find(const Value& key) const { return const_cast<Dict*>(this)->find(key); }
Value* Dict::find(std::string_view key) {
  ptrdiff_t i = lookup_str(key, hash_bytes(key));
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}
const Value* Dict::find(std::string_view key) const { return const_cast<Dict*>(this)->find(key); }
const Value& Dict::at(const Value& key) const {
  if (const Value* v = find(key)) return *v;
  throw KeyError(key.repr());
}
Value& Dict::at(const Value& key) {
  if (Value* v = find(key)) return *v;
  throw KeyError(key.repr());
}
Value Dict::get(const Value& key, const Value& fallback) const {
  const Value* v = find(key);
  return v ? *v : fallback;
}
void Dict::set(Value key, Value value) {
  int64_t h = key.hash();
  ptrdiff_t i = lookup(key, h);
  if (i >= 0) {
    entries_[static_cast<size_t>(i)].value = std::move(value);
    return;
  }
  push_new(std::move(key), std::move(value), h);
}
void Dict::set_str(const StrKey& key, Value value) {
  ptrdiff_t i = lookup_str(key.text, key.hash);
  if (i >= 0) {
    entries_[static_cast<size_t>(i)].value = std::move(value);
    return;
  }
  size_t cps = 0;
  bool ascii = false;
  if (!utf8::scan(key.text, cps, ascii)) {
    // A malformed text is stored repaired, under the repaired text's hash.
    set(Value(key.text), std::move(value));
    return;
  }
  Value k = make_str_unchecked(key.text, cps, ascii);
  str_data(k).preset_hash(key.hash);
  push_new(std::move(k), std::move(value), key.hash);
}
Value& Dict::setdefault(Value key, Value value) {
  int64_t h = key.hash();
  ptrdiff_t i = lookup(key, h);
  if (i >= 0) return entries_[static_cast<size_t>(i)].value;
  push_new(std::move(key), std::move(value), h);
  return entries_[size_ - 1].value;
}
Value& Dict::slot(const Value& key) {
  const int64_t h = key.hash();
  // An indexed dictionary with room for one more entry: one probe finds the key's entry or
  // the empty slot where the new entry's position goes (the index is never rebuilt here).
  if (indexed() && size_ < cap_) {
    const uint32_t tag = hash_tag(h);
    // A key absent by the filter is not compared with any entry: only its slot is sought.
    const bool may_be_present = may_hold(h);
    const detail::HeapObject* const key_text = key.is_str() ? key.heap() : nullptr;
    auto equal = [&](const Value& k) {
      if (key_text != nullptr) return k.heap() == key_text || str_key_equals(k, key.as_str());
      return k.is(key) || k == key;
    };
    const ptrdiff_t found = with_slots(slot_memory(), slot_mask_, [&](auto* slots) -> ptrdiff_t {
      using Slot = std::remove_pointer_t<decltype(slots)>;
      size_t s = slot_start(tag, slot_mask_);
      for (;; s = (s + 1) & slot_mask_) {
        const Slot idx = slots[s];
        if (idx == kNoEntry<Slot>) break;
        if (may_be_present && entry_tag(entries_[idx]) == tag && equal(entries_[idx].key))
          return idx;
      }
      // Absent: the entry is appended and its position takes the empty slot found.
      note_key(key);
      key_filter_ |= key_bit(tag);
      DictEntry* e = new (entries_ + size_) DictEntry{key, Value()};
      e->key.store_hash_internal(h);
      slots[s] = static_cast<Slot>(size_);
      ++size_;
      return -1;
    });
    return entries_[found >= 0 ? static_cast<size_t>(found) : size_ - 1].value;
  }
  const ptrdiff_t i = lookup(key, h);
  if (i >= 0) return entries_[static_cast<size_t>(i)].value;
  push_new(Value(key), Value(), h);
  return entries_[size_ - 1].value;
}
bool Dict::erase(const Value& key) {
  ptrdiff_t i = lookup(key, key.hash());
  if (i < 0) return false;
  const DictEntry gone = take_entry(entries_, size_, static_cast<size_t>(i));
  rebuild_index();
  return true;
}
Value Dict::pop(const Value& key) {
  ptrdiff_t i = lookup(key, key.hash());
  if (i < 0) throw KeyError(key.repr());
  DictEntry gone = take_entry(entries_, size_, static_cast<size_t>(i));
  rebuild_index();
  return std::move(gone.value);
}
void Dict::clear() noexcept {
  // The entries are taken out before they are released, so that a destructor that
  // reaches this dictionary again sees it empty.
  const size_t n = size_;
  const bool keys_counted = keys_counted_;
  size_ = 0;
  slot_mask_ = 0;
  key_filter_ = 0;
  keys_counted_ = false;
  if (keys_counted) {
    for (size_t i = 0; i < n; ++i) entries_[i].~DictEntry();
  } else {
    for (size_t i = 0; i < n; ++i) entries_[i].value.~Value();
  }
}
void Dict::assign_from(const Dict& other, size_t want) {
  reserve(want);
  copy_entry_range(entries_, other.entries_, other.size_, other.keys_counted_);
  size_ = other.size_;
  keys_counted_ = other.keys_counted_;
  key_filter_ = other.key_filter_;
  if (other.indexed() && other.slot_mask_ == dict_slot_count(cap_) - 1) {
    // The index holds positions, which the copy shares: it is taken as it stands (a table
    // of the same number of slots has the same width).
    slot_mask_ = other.slot_mask_;
    const size_t slots = size_t{slot_mask_} + 1;
    std::memcpy(slot_memory(), other.slot_memory(), slots * dict_slot_width(slots));
  } else if (size_ > kLinearLimit) {
    rebuild_index();
  } else {
    slot_mask_ = 0;
  }
}
void Dict::copy_with_room(const Dict& other, size_t room) {
  if (&other == this) return;
  // assign_from sets every field clear() resets: an empty dictionary (one made just now)
  // has no entries to release.
  if (size_ != 0) clear();
  assign_from(other, other.size() + room);
}
void Dict::update(const Dict& other) {
  if (&other == this) return;
  if (size_ == 0) {
    // The other dictionary's keys are distinct, so its entries and its index (positions,
    // not addresses) are this one's as they stand.
    assign_from(other, other.size());
    return;
  }
  for (const auto& e : other) {
    // Lookups and the index use only the hash's low bits, which the entry keeps.
    const int64_t h = e.key.stored_hash_internal();
    ptrdiff_t i = lookup(e.key, h);
    if (i >= 0) {
      entries_[static_cast<size_t>(i)].value = e.value;
    } else {
      if (size_ == cap_) grow_to(size_t{cap_} * 2);
      copy_entries(entries_ + size_, &e, 1, true);
      note_key(e.key);
      key_filter_ |= key_bit(static_cast<uint32_t>(h));
      ++size_;
      index_insert(size_ - 1);
    }
  }
}
void Dict::shrink_to_fit() {
  if (entries_ == inline_entries() || size_ == cap_) return;
  if (size_ == 0) {
    free_block();
    entries_ = nullptr;
    cap_ = 0;
    slot_mask_ = 0;
    return;
  }
  grow_to(size_);
}

ptrdiff_t Set::lookup(const Value& key, int64_t hash) const {
  return table_lookup(entries_, index_.slots(), hash,
                      [&](const Value& k) { return k.is(key) || k == key; });
}
void Set::rebuild_index() {
  if (entries_.size() <= OrderedIndex::kLinearLimit)
    index_.clear();
  else
    build_slots(index_.slots(), entries_);
}
void Set::index_insert(size_t position) {
  if (index_.has_index())
    slots_insert(index_.slots(), entries_, position);
  else if (entries_.size() > OrderedIndex::kLinearLimit)
    build_slots(index_.slots(), entries_);
}
bool Set::contains(const Value& key) const { return lookup(key, key.hash()) >= 0; }
bool Set::add(Value key) {
  int64_t h = key.hash();
  if (lookup(key, h) >= 0) return false;
  entries_.push_back(SetEntry{std::move(key), h});
  index_insert(entries_.size() - 1);
  return true;
}
bool Set::discard(const Value& key) {
  ptrdiff_t i = lookup(key, key.hash());
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  rebuild_index();
  return true;
}
void Set::clear() noexcept {
  entries_.clear();
  index_.clear();
}
std::vector<Value> Set::values() const {
  std::vector<Value> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

// --- objects ---------------------------------------------------------------------------

std::optional<Value> Object::get_attr(std::string_view) const { return std::nullopt; }
Value Object::call_method(std::string_view name, Args args, KwArgs kwargs) {
  std::optional<Value> attr = get_attr(name);
  if (!attr)
    throw AttributeError("'" + std::string(type_name()) + "' object has no attribute '" +
                         std::string(name) + "'");
  if (attr->is_function()) return attr->as_function()(args, kwargs);
  if (attr->is_object()) return attr->as_object().call(args, kwargs);
  throw TypeError("'" + std::string(attr->type_name()) + "' object is not callable");
}
Value Object::call(Args, KwArgs) {
  throw TypeError("'" + std::string(type_name()) + "' object is not callable");
}
std::optional<Value> Object::get_item(const Value&) const { return std::nullopt; }
std::optional<size_t> Object::length() const { return std::nullopt; }
std::optional<Value> Object::iterate() const { return std::nullopt; }
std::string Object::repr() const {
  std::string out(1, '<');
  out += type_name();
  out += " object>";
  return out;
}
int64_t Object::hash() const {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(this) >> 4);
}
Value Object::deep_copy() const { return Value::object(const_cast<Object*>(this)); }

}  // namespace pycompat
