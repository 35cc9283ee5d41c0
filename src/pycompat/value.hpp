#pragma once

// pycompat::Value: a dynamic value with Python's semantics.
//
// A Value is a 16-byte handle. None, bool, int (64-bit) and float live inline;
// everything else is a reference-counted heap object shared between copies, so
// copying a Value that holds a list aliases the same list, exactly as assignment does
// in Python. deep_copy() makes an independent copy. Strings are immutable UTF-8;
// their length and indices are counted in code points.
//
// Python int is one kind to callers: is_int() is true for both the inline 64-bit form
// and the BigInt form, and a BigInt that fits in 64 bits is always stored inline.

#include <atomic>
#include <cassert>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pycompat/bigint.hpp"
#include "pycompat/decimal.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/heap_memory.hpp"
#include "pycompat/temporal.hpp"

namespace pycompat {

enum class Kind : uint8_t {
  None,
  Bool,
  Int,  // fits in int64
  Float,
  // The kinds from here on hold a counted payload (is_heap_kind).
  BigInt,  // outside int64
  Str,
  Bytes,
  List,
  Tuple,
  Dict,
  Set,
  FrozenSet,
  Date,
  DateTime,
  TimeDelta,
  Decimal,
  Object,    // an engine object behind the Object interface
  Function,  // a native callable
};

class Value;
class List;
class Tuple;
class Dict;
class Set;
class Object;
class Function;

namespace detail {
// Base of every heap payload: an intrusive, thread-safe reference count and nothing more
// (four bytes: no table of virtual functions). A Value knows the kind of what it holds, so
// it frees the payload as its own class (see free_heap); only engine objects, which
// are reached through their interface, have virtual functions of their own.
class HeapObject {
 public:
  HeapObject() = default;
  HeapObject(const HeapObject&) = delete;
  HeapObject& operator=(const HeapObject&) = delete;

  // Every payload lives in the library's own heap memory (heap_memory.hpp), derived
  // classes included; placement stays available for the payloads that size their block.
  static void* operator new(std::size_t bytes) { return heap_allocate(bytes); }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) noexcept { heap_free(block); }

  [[gnu::always_inline]] void retain() const noexcept {
    // An immortal object (a shared key text made once per process) is never counted, so
    // that copying it into many dictionaries touches no shared counter.
    if (refs_.load(std::memory_order_relaxed) >= kImmortal) [[unlikely]]
      return;
    refs_.fetch_add(1, std::memory_order_relaxed);
  }
  // Drops one reference; true when it was the last one and the object must go.
  bool drop_reference() const noexcept {
    const uint32_t n = refs_.load(std::memory_order_acquire);
    // The sole owner: no other thread holds a reference that could change the count, so
    // the object goes without a locked decrement (most values die with one owner).
    if (n == 1) return true;
    if (n >= kImmortal) [[unlikely]]
      return false;
    return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  // The first reference of a payload made just now, which no other thread can see yet: a
  // plain store instead of a locked add.
  void take_first_reference() const noexcept { refs_.store(1, std::memory_order_relaxed); }
  uint32_t use_count() const noexcept { return refs_.load(std::memory_order_relaxed); }
  // Whether the object is never freed (make_immortal).
  bool immortal() const noexcept { return refs_.load(std::memory_order_relaxed) >= kImmortal; }
  // Makes the object live until the process ends, uncounted (library internal: only for
  // values made once and shared by every thread, before they are published).
  void make_immortal() const noexcept { refs_.store(kImmortal * 2, std::memory_order_relaxed); }

 protected:
  // Payloads are freed as their own class, never through a pointer to this base.
  ~HeapObject() = default;

 private:
  static constexpr uint32_t kImmortal = uint32_t{1} << 30;
  mutable std::atomic<uint32_t> refs_{0};
};
static_assert(sizeof(HeapObject) == 4, "a payload's header is its reference count");
// Frees the payload `p` of kind `k` whose last reference is gone.
void free_heap(Kind k, HeapObject* p) noexcept;
class BytesData;

// The hash of a str's UTF-8 bytes (the one every str, dict and set uses): eight bytes at a
// time, read in little-endian order, then a final mix. Usable at compile time, so that
// the hash of a literal key is computed once by the compiler.
constexpr std::uint64_t mix_hash64(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}
// The `n` (at most 8) bytes at `p` as a little-endian word. At run time on a little-endian
// machine the bytes are read by at most two overlapping loads, which give the same word as
// the byte loop the compiler runs.
template <class Word>
inline std::uint64_t load_word(const char* p) noexcept {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
constexpr std::uint64_t load_le(const char* p, std::size_t n) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    if (!std::is_constant_evaluated()) {
      if (n >= 8) return load_word<std::uint64_t>(p);
      if (n >= 4)
        return load_word<std::uint32_t>(p) | load_word<std::uint32_t>(p + n - 4) << (8 * (n - 4));
      if (n >= 2)
        return load_word<std::uint16_t>(p) | load_word<std::uint16_t>(p + n - 2) << (8 * (n - 2));
      return n == 1 ? static_cast<unsigned char>(p[0]) : 0;
    }
  }
  std::uint64_t w = 0;
  for (std::size_t k = 0; k < n; ++k)
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
  return w;
}
constexpr std::int64_t text_hash(std::string_view s) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (s.size() * 0xC2B2AE3D27D4EB4Full);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t w = load_le(s.data() + i, 8);
    const std::uint64_t x = h ^ (w * 0x87C37B91114253D5ull);
    h = ((x << 31) | (x >> 33)) * 0x4CF5AD432745937Full;
  }
  const std::size_t rest = s.size() - i;
  // A text of a word or more has its last 1 to 7 bytes read as the end of its last word.
  const std::uint64_t tail =
      std::endian::native == std::endian::little && !std::is_constant_evaluated() && rest != 0 &&
              s.size() >= 8
          ? load_word<std::uint64_t>(s.data() + s.size() - 8) >> (8 * (8 - rest))
          : load_le(s.data() + i, rest);
  h ^= tail * 0x87C37B91114253D5ull;
  const auto r = static_cast<std::int64_t>(mix_hash64(h));
  return r == -1 ? -2 : r;
}

// An immutable UTF-8 string stored right after its 16-byte header in one allocation, with a
// terminating NUL. Its hash is computed on first use and kept (-1 means not yet: no str
// hashes to -1), so every later lookup, insertion or copy of a dictionary keyed by it reads
// the stored hash. An ASCII text's length in code points is its size; any other text keeps
// that length in four bytes after its NUL.
class StrData final : public HeapObject {
 public:
  // `text` must be valid (generalised) UTF-8; `code_points` its length. MemoryError for a
  // text of 2 GiB or more.
  static StrData* create(std::string_view text, size_t code_points, bool ascii);
  // Frees a str whose last reference is gone (it holds nothing but its bytes).
  static void free(StrData* d) noexcept { heap_free(static_cast<void*>(d)); }

  std::string_view view() const noexcept { return {data(), size()}; }
  size_t size() const noexcept { return size_ascii_ & kSizeMask; }
  size_t code_points() const noexcept {
    if (ascii()) return size();
    std::uint32_t n;
    __builtin_memcpy(&n, data() + size() + 1, sizeof n);
    return n;
  }
  bool ascii() const noexcept { return (size_ascii_ & kAsciiBit) != 0; }
  std::int64_t hash() const noexcept {
    // Threads that race here compute and store the same value.
    std::int64_t h = hash_.load(std::memory_order_relaxed);
    if (h == -1) {
      h = text_hash(view());
      hash_.store(h, std::memory_order_relaxed);
    }
    return h;
  }
  // Stores the hash of the text, when the caller knows it already (a StrKey's).
  void preset_hash(std::int64_t h) const noexcept { hash_.store(h, std::memory_order_relaxed); }
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }

 private:
  static constexpr std::uint32_t kAsciiBit = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kSizeMask = kAsciiBit - 1;
  StrData() = default;
  ~StrData() = default;
  char* mutable_data() noexcept { return reinterpret_cast<char*>(this + 1); }

  std::uint32_t size_ascii_ = 0;  // the size in bytes, and kAsciiBit for an ASCII text
  mutable std::atomic<std::int64_t> hash_{-1};
};
static_assert(sizeof(StrData) == 16, "a str's header: count, size with flag, and hash");

// Whether two byte ranges of the same length `n` are equal: short texts (dictionary keys,
// names) are compared in at most two overlapping word loads instead of a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  auto load64 = [](const char* p) {
    std::uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
  };
  auto load32 = [](const char* p) {
    std::uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return __builtin_memcmp(a, b, n) == 0;
    return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
  }
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace detail

// Text equality without a library call for the usual short texts (names, ids, kinds, dict
// keys): the lengths first, then at most two overlapping word loads.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && detail::same_bytes(a.data(), b.data(), a.size());
}

// A str key with its hash: made from a literal, the hash is computed at compile time, so
// a lookup with it only probes and compares. `StrKey(text)` hashes a runtime text.
struct StrKey {
  std::string_view text;
  std::int64_t hash;
  template <std::size_t N>
  consteval StrKey(const char (&literal)[N]) noexcept  // NOLINT: literals convert implicitly
      : text(literal, N - 1), hash(detail::text_hash(std::string_view(literal, N - 1))) {}
  explicit StrKey(std::string_view s) noexcept : text(s), hash(detail::text_hash(s)) {}
  // With the hash made earlier by detail::text_hash (a key looked up many times).
  StrKey(std::string_view s, std::int64_t h) noexcept : text(s), hash(h) {}
};

// Positional arguments of a call.
using Args = std::span<const Value>;
// One keyword argument; keyword arguments keep the caller's order.
struct KwArg;
using KwArgs = std::span<const KwArg>;
// One entry of a dict written as a braced list (Value::dict({{key, value}, ...})).
struct DictItem;
// The signature of native callables.
using NativeFunction = std::function<Value(Args args, KwArgs kwargs)>;

class Value {
 public:
  // --- construction -----------------------------------------------------------
  Value() noexcept : kind_(Kind::None) { u_.i = 0; }
  Value(std::nullptr_t) noexcept : Value() {}  // None
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.i = b ? 1 : 0; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T v) {  // NOLINT: ints read naturally as values
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) {
        *this = Value(BigInt::from_uint64(static_cast<uint64_t>(v)));
        return;
      }
    }
    kind_ = Kind::Int;
    u_.i = static_cast<int64_t>(v);
  }
  Value(double d) noexcept : kind_(Kind::Float) { u_.f = d; }
  Value(float d) noexcept : Value(static_cast<double>(d)) {}
  // str (text is UTF-8; malformed sequences become U+FFFD).
  Value(const char* s);
  Value(char* s) : Value(static_cast<const char*>(s)) {}
  Value(std::string_view s);
  Value(const std::string& s);
  Value(std::string&& s);
  // Any other pointer would silently become a bool: refuse it.
  template <class T>
  Value(T*) = delete;
  Value(const BigInt& v);  // normalised: stored inline when it fits in 64 bits
  Value(BigInt&& v);
  Value(const Date& v);
  Value(const DateTime& v);
  Value(const TimeDelta& v);
  Value(const Decimal& v);
  Value(Decimal&& v);

  static Value none() noexcept { return Value(); }
  static Value str(std::string_view s) { return Value(s); }
  // A str of a text the caller knows to be ASCII (hash digits, names it built itself): made
  // without the UTF-8 scan. A debug build checks that the text is ASCII.
  static Value ascii_str(std::string_view s);
  static Value bytes(std::string_view data);
  static Value list();
  static Value list(std::vector<Value> items);
  static Value list(std::initializer_list<Value> items);
  static Value tuple();
  static Value tuple(std::vector<Value> items);
  static Value tuple(std::initializer_list<Value> items);
  // Two, three or four items, moved into their places in the tuple's block (no initializer
  // list to copy from).
  static Value tuple(Value a, Value b);
  static Value tuple(Value a, Value b, Value c);
  static Value tuple(Value a, Value b, Value c, Value d);
  // Four items copied straight into their places (no by-value parameters to move from): for
  // records read from held values.
  static Value tuple_copied(const Value& a, const Value& b, const Value& c, const Value& d);
  static Value dict();
  // An empty dict with room for `room` entries in the dictionary's own allocation (one
  // allocation for a record whose size the caller knows).
  static Value dict_with_room(size_t room);
  // A copy of `source` (dict(source)) with room for `room` more entries, in one allocation:
  // the entries are copied as they stand and the key index is taken over, not rebuilt.
  static Value dict_copy(const Dict& source, size_t room = 0);
  // A copy of `shape` with room for `room` more entries, for a record whose keys are known
  // and whose values the caller then writes in place (Dict::value_at): the shape's values
  // must all be none (a debug build checks them), so its entries are copied as bytes, with no
  // value to count. Keys are taken as dict_copy takes them.
  static Value dict_from_shape(const Dict& shape, size_t room = 0);
  // Later entries with a key equal to an earlier one replace its value in place. The items'
  // keys and values are moved into the dict, not copied.
  static Value dict(std::initializer_list<DictItem> items);
  static Value dict(std::vector<std::pair<Value, Value>> items);
  static Value set();
  static Value set(std::initializer_list<Value> items);
  static Value set(std::vector<Value> items);
  static Value frozenset(std::vector<Value> items);
  // Wraps an engine object (the Value shares ownership).
  static Value object(Object* obj);
  template <class T, class... A>
  static Value make_object(A&&... a) {
    return object(new T(std::forward<A>(a)...));
  }
  // A native callable; `name` appears in its repr ("<built-in function name>").
  static Value function(std::string name, NativeFunction fn);

  // The handle's members are inlined wherever a Value is copied, moved or dropped: a value
  // without a payload costs one test of its kind, not a call.
  [[gnu::always_inline]] Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_) {
    if (is_heap()) u_.p->retain();
  }
  [[gnu::always_inline]] Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_) {
    o.kind_ = Kind::None;
    o.u_.i = 0;
  }
  // The new value is counted before the old one is released (`o` may be this value, or be
  // held by what the old one holds).
  [[gnu::always_inline]] Value& operator=(const Value& o) noexcept {
    if (o.is_heap()) o.u_.p->retain();
    const Kind old_kind = kind_;
    const Payload old = u_;
    kind_ = o.kind_;
    u_ = o.u_;
    release(old_kind, old);
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    const Kind new_kind = o.kind_;
    const Payload incoming = o.u_;
    o.kind_ = Kind::None;
    o.u_.i = 0;
    const Kind old_kind = kind_;
    const Payload old = u_;
    kind_ = new_kind;
    u_ = incoming;
    release(old_kind, old);
    return *this;
  }
  [[gnu::always_inline]] inline ~Value();
  void swap(Value& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(u_, o.u_);
  }

  // A dictionary keeps the low 32 bits of a key's hash in the key's own handle, in room the
  // handle has anyway, so that an entry is the two handles and nothing more. Copies of a
  // Value do not carry it: it means something only in a key a dictionary has stored
  // (library internal).
  uint32_t stored_hash_internal() const noexcept { return stored_hash_; }
  void store_hash_internal(int64_t hash) noexcept { stored_hash_ = static_cast<uint32_t>(hash); }

  // --- kind queries ------------------------------------------------------------
  Kind kind() const noexcept { return kind_; }
  bool is_none() const noexcept { return kind_ == Kind::None; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_int() const noexcept { return kind_ == Kind::Int || kind_ == Kind::BigInt; }  // not bool
  bool is_int64() const noexcept { return kind_ == Kind::Int; }
  bool is_bigint() const noexcept { return kind_ == Kind::BigInt; }
  bool is_float() const noexcept { return kind_ == Kind::Float; }
  // bool, int, float (Python's numbers.Real); Decimal is separate.
  bool is_number() const noexcept {
    return kind_ == Kind::Bool || kind_ == Kind::Int || kind_ == Kind::BigInt ||
           kind_ == Kind::Float;
  }
  bool is_str() const noexcept { return kind_ == Kind::Str; }
  bool is_bytes() const noexcept { return kind_ == Kind::Bytes; }
  bool is_list() const noexcept { return kind_ == Kind::List; }
  bool is_tuple() const noexcept { return kind_ == Kind::Tuple; }
  bool is_dict() const noexcept { return kind_ == Kind::Dict; }
  bool is_set() const noexcept { return kind_ == Kind::Set; }
  bool is_frozenset() const noexcept { return kind_ == Kind::FrozenSet; }
  bool is_date() const noexcept { return kind_ == Kind::Date; }
  bool is_datetime() const noexcept { return kind_ == Kind::DateTime; }
  bool is_timedelta() const noexcept { return kind_ == Kind::TimeDelta; }
  bool is_decimal() const noexcept { return kind_ == Kind::Decimal; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }
  bool is_function() const noexcept { return kind_ == Kind::Function; }
  // Something call() accepts (a Function, or an Object).
  bool is_callable() const noexcept { return kind_ == Kind::Function || kind_ == Kind::Object; }
  bool is_heap() const noexcept { return is_heap_kind(kind_); }

  // Python's type name: "NoneType", "bool", "int", "float", "str", "bytes", "list",
  // "tuple", "dict", "set", "frozenset", "date", "datetime", "timedelta", "Decimal",
  // the object's type_name(), "builtin_function_or_method".
  std::string_view type_name() const noexcept;

  // --- accessors (TypeError when the kind does not match) ----------------------
  bool as_bool() const {  // bool only
    if (kind_ != Kind::Bool) [[unlikely]]
      type_mismatch("bool");
    return u_.i != 0;
  }
  // int or bool as int64; OverflowError for a BigInt outside int64.
  int64_t as_int() const {
    if (kind_ == Kind::Int || kind_ == Kind::Bool) [[likely]]
      return u_.i;
    return as_int_other();
  }
  // bool, int or float as double (float(x)); OverflowError for a huge BigInt.
  double as_float() const;
  // int or bool as a BigInt.
  BigInt as_bigint() const;
  [[gnu::always_inline]] std::string_view as_str() const {  // UTF-8 text of a str
    if (kind_ != Kind::Str) [[unlikely]]
      type_mismatch("str");
    return static_cast<const detail::StrData*>(u_.p)->view();
  }
  std::string_view as_bytes() const;  // raw bytes of a bytes
  List& as_list() const;
  const Tuple& as_tuple() const;
  Dict& as_dict() const;
  Set& as_set() const;  // set or frozenset
  Date as_date() const;
  const DateTime& as_datetime() const;
  TimeDelta as_timedelta() const;
  const Decimal& as_decimal() const;
  Object& as_object() const;
  const Function& as_function() const;
  // The wrapped object cast to T, or nullptr when this is not an Object of type T.
  template <class T>
  T* object_as() const noexcept;

  // Elements of a list or tuple (TypeError otherwise).
  std::span<const Value> items() const;

  // Number of code points of a str (cheap: cached).
  size_t str_length() const {
    if (kind_ != Kind::Str) [[unlikely]]
      type_mismatch("str");
    return static_cast<const detail::StrData*>(u_.p)->code_points();
  }

  // --- Python protocol ---------------------------------------------------------
  bool truthy() const;  // bool(x)
  // Python's hash(x); TypeError "unhashable type: 'list'" for mutable containers.
  // Equal numbers hash equal across bool, int, float and Decimal; str hashes are
  // stable across runs (no randomisation).
  int64_t hash() const {
    if (kind_ == Kind::Str) return static_cast<const detail::StrData*>(u_.p)->hash();
    return hash_other();
  }
  // `a is b`: same inline value or same heap object.
  bool is(const Value& o) const noexcept;
  // A copy sharing nothing mutable (copy.deepcopy); aliasing inside is preserved.
  Value deep_copy() const;
  // A shallow copy of a list/dict/set (list(x), dict(x), set(x)); others return *this.
  Value shallow_copy() const;

  std::string repr() const;  // repr(x), exactly as CPython
  std::string str() const;   // str(x), exactly as CPython
  // Appends repr / str to `out` (avoids temporaries on hot paths).
  void repr_to(std::string& out) const;
  void str_to(std::string& out) const;

  // Python equality (1 == 1.0 == True, [1] == [1.0], nan != nan, 'a' != b'a').
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

  // Internal access for the library's own code.
  const detail::HeapObject* heap() const noexcept { return is_heap() ? u_.p : nullptr; }
  // Wraps a freshly made heap payload of kind `k`, which no one else holds yet (library
  // internal).
  static Value adopt_internal(Kind k, detail::HeapObject* p) noexcept {
    return Value(k, p, Fresh{});
  }

 private:
  friend class detail::StrData;
  struct Fresh {};
  explicit Value(Kind k, detail::HeapObject* p) noexcept : kind_(k) {
    u_.p = p;
    p->retain();
  }
  Value(Kind k, detail::HeapObject* p, Fresh) noexcept : kind_(k) {
    u_.p = p;
    p->take_first_reference();
  }
  static constexpr bool is_heap_kind(Kind k) noexcept { return k >= Kind::BigInt; }
  void check(Kind k, const char* what) const;
  // TypeError "expected <what>, got '<type>'".
  [[noreturn]] void type_mismatch(const char* what) const;
  int64_t as_int_other() const;
  int64_t hash_other() const;

  union Payload {
    int64_t i;
    double f;
    detail::HeapObject* p;
  };
  // Drops the reference a handle of kind `k` with payload `u` held: the test of the kind is
  // inlined everywhere, the release of a payload where the compiler finds it pays.
  [[gnu::always_inline]] static void release(Kind k, Payload u) noexcept {
    if (is_heap_kind(k)) release_payload(k, u.p);
  }
  static void release_payload(Kind k, detail::HeapObject* p) noexcept {
    if (p->drop_reference()) detail::free_heap(k, p);
  }

  Kind kind_;
  uint32_t stored_hash_;  // see stored_hash_internal(); not initialised, never copied
  Payload u_;
};

static_assert(sizeof(Value) == 16, "Value is meant to stay a 16-byte handle");

struct KwArg {
  std::string name;
  Value value;
};

// The items of a braced list are const; a dict made from them takes over their keys and
// values (mutable for that), so that an entry written with a value moved into the list
// counts no extra reference, and none is dropped with the list.
struct DictItem {
  DictItem(Value k, Value v) noexcept : key(std::move(k)), value(std::move(v)) {}
  DictItem(std::pair<Value, Value> item) noexcept  // NOLINT: pairs convert implicitly
      : key(std::move(item.first)), value(std::move(item.second)) {}
  mutable Value key;
  mutable Value value;
};

// Finds a keyword argument by name, or nullptr.
const Value* find_kwarg(KwArgs kwargs, std::string_view name) noexcept;

// Hash and equality functors for standard containers keyed by Value.
struct ValueHash {
  size_t operator()(const Value& v) const { return static_cast<size_t>(v.hash()); }
};
struct ValueEqual {
  bool operator()(const Value& a, const Value& b) const { return a == b; }
};

// --- containers ----------------------------------------------------------------

// list: a mutable vector with Python's index rules on `at`.
class List final : public detail::HeapObject {
 public:
  List() = default;
  explicit List(std::vector<Value> v) : items_(std::move(v)) {}

  size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  Value& operator[](size_t i) noexcept { return items_[i]; }
  const Value& operator[](size_t i) const noexcept { return items_[i]; }
  // Python indexing (negative from the end); IndexError "list index out of range".
  Value& at(int64_t index);
  const Value& at(int64_t index) const;
  void append(Value v) { items_.push_back(std::move(v)); }
  void extend(std::span<const Value> v) { items_.insert(items_.end(), v.begin(), v.end()); }
  void insert(int64_t index, Value v);  // list.insert clamping
  Value pop(int64_t index = -1);  // IndexError "pop from empty list" / "pop index out of range"
  void clear() noexcept { items_.clear(); }
  // Releases the room beyond size() (a list its owner has finished filling).
  void shrink_to_fit() { items_.shrink_to_fit(); }
  std::vector<Value>& items() noexcept { return items_; }
  const std::vector<Value>& items() const noexcept { return items_; }
  auto begin() noexcept { return items_.begin(); }
  auto end() noexcept { return items_.end(); }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  std::vector<Value> items_;
};

// tuple: immutable after construction. Its items follow the header in the same block, so
// that a tuple is one allocation (Value::tuple makes it, free_heap releases it).
class Tuple final : public detail::HeapObject {
 public:
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Value& operator[](size_t i) const noexcept { return data()[i]; }
  const Value& at(int64_t index) const;  // IndexError "tuple index out of range"
  std::span<const Value> items() const noexcept { return {data(), size_}; }
  const Value* begin() const noexcept { return data(); }
  const Value* end() const noexcept { return data() + size_; }

 private:
  friend class Value;
  friend void detail::free_heap(Kind k, detail::HeapObject* p) noexcept;

  explicit Tuple(uint32_t size) noexcept : size_(size) {}
  ~Tuple() = default;
  // A block holding a header and `size` None items, with its first reference not yet
  // taken; MemoryError for a size a block cannot count.
  static Tuple* create(size_t size);
  // The same holding the given items, each made straight in its place from its argument:
  // moved from an rvalue, copied from an lvalue (no None items to overwrite).
  template <class... Items>
  static Tuple* of(Items&&... items);
  // Releases the items in order, then the block.
  static void destroy(Tuple* tuple) noexcept;
  Value* data() noexcept { return reinterpret_cast<Value*>(this + 1); }
  const Value* data() const noexcept { return reinterpret_cast<const Value*>(this + 1); }

  uint32_t size_;
};
static_assert(sizeof(Tuple) % alignof(Value) == 0, "a tuple's items follow its header");

namespace detail {
// Open-addressing index over an insertion-ordered entry vector (CPython's compact
// dict layout). Small tables are searched linearly and carry no index.
class OrderedIndex {
 public:
  static constexpr size_t kLinearLimit = 8;
  static constexpr uint32_t kEmpty = UINT32_MAX;

  void clear() noexcept { slots_.clear(); }
  bool has_index() const noexcept { return !slots_.empty(); }
  // Slot positions for probing: start at hash & mask.
  std::vector<uint32_t>& slots() noexcept { return slots_; }
  const std::vector<uint32_t>& slots() const noexcept { return slots_; }

 private:
  std::vector<uint32_t> slots_;
};
}  // namespace detail

// A dictionary entry: the key's handle also holds the low bits of its hash (see
// Value::stored_hash_internal), compared before the keys themselves.
struct DictEntry {
  Value key;
  Value value;
};
static_assert(sizeof(DictEntry) == 32, "an entry is its key and its value");

// dict: insertion-ordered; assigning to an existing key keeps its place and the
// original key object, as Python does.
//
// The entries live in one block that also holds the key index once the dictionary is
// larger than kLinearLimit entries; smaller dictionaries compare the stored hashes of
// their entries in order (a record of up to 16 entries carries no index: the scan of its
// stored hashes costs about what a probe does, and the index's bytes would be kept with
// every record). A dictionary made by Value::dict_with_room(n) keeps up to n entries (and
// their index) inside its own allocation, so a record costs one allocation.
class Dict final : public detail::HeapObject {
 public:
  static constexpr size_t kLinearLimit = 16;

  Dict() noexcept = default;
  Dict(const Dict&) = delete;
  Dict& operator=(const Dict&) = delete;
  ~Dict();
  // A dictionary whose own allocation holds `room` entries (reference count zero).
  static Dict* create(size_t room);
  // A copy of `shape`, whose values are all none, with room for `room` more entries
  // (reference count zero; see Value::dict_from_shape).
  static Dict* create_from_shape(const Dict& shape, size_t room);
  static void operator delete(void* p) noexcept { detail::heap_free(p); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Lookup: nullptr when absent. TypeError when the key is unhashable.
  Value* find(const Value& key);
  const Value* find(const Value& key) const;
  // Fast path for str keys (no Value built).
  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  Value* find(const char* key) { return find(std::string_view(key)); }
  const Value* find(const char* key) const { return find(std::string_view(key)); }
  // With the key's hash given (see StrKey).
  Value* find(const StrKey& key) {
    if (!may_hold(key.hash)) return nullptr;
    const ptrdiff_t i = lookup_str(key.text, key.hash);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
  }
  const Value* find(const StrKey& key) const { return const_cast<Dict*>(this)->find(key); }
  bool contains(const Value& key) const { return find(key) != nullptr; }
  // d[key]; KeyError (message: repr of the key) when absent.
  const Value& at(const Value& key) const;
  Value& at(const Value& key);
  // d.get(key, default)
  Value get(const Value& key, const Value& fallback = Value()) const;
  // d[key] = value
  void set(Value key, Value value);
  // d[key] = value for a key the caller knows is absent: appended without a lookup (a
  // debug build checks that the key is absent).
  void insert_new(Value key, Value value) {
    const int64_t h = key.hash();
    assert(lookup(key, h) < 0 && "insert_new with a key that is present");
    push_new(std::move(key), std::move(value), h);
  }
  // insert_new for the shared key text `key` (an immortal str) whose hash is `hash` (a
  // StrKey's): a dictionary with room for the entry below the linear limit (a record made
  // with room for the entries added later) has it written in place, without a call (copying
  // the key counts nothing); any other goes through insert_new.
  void insert_new_shared(const Value& key, int64_t hash, Value value) {
    assert(key.is_str() && key.heap()->immortal() && key.hash() == hash &&
           "insert_new_shared with a key that is not a shared key text");
    if (size_ < cap_ && size_ < kLinearLimit && !indexed()) [[likely]] {
      assert(lookup(key, hash) < 0 && "insert_new_shared with a key that is present");
      key_filter_ |= key_bit(static_cast<uint32_t>(hash));
      DictEntry* e = new (entries_ + size_) DictEntry{key, std::move(value)};
      e->key.store_hash_internal(hash);
      ++size_;
      return;
    }
    insert_new(key, std::move(value));
  }
  // The same with a str key given as text with its hash: the key's str is made only when
  // the entry is new, and it keeps the hash given.
  void set_str(const StrKey& key, Value value);
  // d.setdefault(key, value): the stored value (existing or newly inserted).
  Value& setdefault(Value key, Value value = Value());
  // d.setdefault(key): the value stored under `key`, a new none when the key is absent; the
  // key is copied only then (a key that is present costs no count of it).
  Value& slot(const Value& key);
  // del d[key]; false when absent.
  bool erase(const Value& key);
  // d.pop(key); KeyError when absent.
  Value pop(const Value& key);
  void clear() noexcept;
  // Room for `n` entries in all.
  void reserve(size_t n) {
    if (n > cap_) grow_to(n);
  }
  // d.update(other)
  void update(const Dict& other);
  // This empty dictionary becomes a copy of `other` with room for `room` more entries.
  void copy_with_room(const Dict& other, size_t room);
  // Entries the dictionary has room for before it must grow.
  size_t capacity() const noexcept { return cap_; }
  // Releases the room beyond size() when the entries live in a block of their own (a
  // record its owner has finished); room inside the dictionary's own allocation stays.
  void shrink_to_fit();

  std::span<const DictEntry> entries() const noexcept { return {entries_, size_}; }
  const DictEntry* begin() const noexcept { return entries_; }
  const DictEntry* end() const noexcept { return entries_ + size_; }
  // Values of entries may be changed in place (keys must not be).
  Value& value_at(size_t position) noexcept { return entries_[position].value; }

 private:
  ptrdiff_t lookup(const Value& key, int64_t hash) const;
  ptrdiff_t lookup_str(std::string_view key, int64_t hash) const;
  ptrdiff_t lookup_str_value(const detail::StrData& key, int64_t hash) const;
  // Appends the entry of a key that is absent, the handles moved in place.
  void push_new(Value&& key, Value&& value, int64_t hash);
  // Copies `n` entries from `from` to the empty `to`, their stored hashes with them; keys
  // are counted only when `keys_counted` (see keys_counted_).
  static void copy_entries(DictEntry* to, const DictEntry* from, size_t n, bool keys_counted);
  // One bit of the 32 in key_filter_ for a key whose hash has `tag` as its low 32 bits
  // (all a stored key keeps of its hash).
  static uint32_t key_bit(uint32_t tag) noexcept {
    return uint32_t{1} << ((tag * 0x9E3779B1u) >> 27);
  }
  // False when no key with this hash can be present (a miss that reads no entry).
  bool may_hold(int64_t hash) const noexcept {
    return (key_filter_ & key_bit(static_cast<uint32_t>(hash))) != 0;
  }
  // Notes a key that enters the dictionary.
  void note_key(const Value& key) noexcept {
    if (const detail::HeapObject* h = key.heap(); h != nullptr && !h->immortal())
      keys_counted_ = true;
  }
  // Moves the entries to a block of `capacity` entries (at least size()).
  void grow_to(size_t capacity);
  // The key index: present (slot_mask_ != 0) only above kLinearLimit entries. The slots
  // follow the entries in the block, which has room for them whenever cap_ is above the
  // limit; a slot is one, two or four bytes wide as the number of slots requires.
  bool indexed() const noexcept { return slot_mask_ != 0; }
  void* slot_memory() const noexcept { return entries_ + cap_; }
  void rebuild_index() noexcept;
  void index_insert(size_t position) noexcept;
  // Copies `other`'s entries (and index) into this empty dictionary with room for `want`.
  void assign_from(const Dict& other, size_t want);
  // Entries kept in this object's own allocation (made by create) start right after it.
  DictEntry* inline_entries() const noexcept {
    return const_cast<DictEntry*>(reinterpret_cast<const DictEntry*>(this + 1));
  }
  // Frees the entries' block when it is one of its own (inlined into every release).
  void free_block() noexcept {
    if (entries_ != inline_entries() && entries_ != nullptr) detail::heap_free(entries_);
  }

  uint32_t size_ = 0;
  DictEntry* entries_ = nullptr;  // inline_entries() or a block of its own
  uint32_t cap_ = 0;
  uint32_t slot_mask_ = 0;
  // The bits (key_bit) of the keys stored since the dictionary was last empty: most
  // lookups of an absent key stop at this word. An erased key's bit stays set.
  uint32_t key_filter_ = 0;
  // Whether a key may hold a counted payload. Most keys are shared key texts (immortal) or
  // inline values, which copying and releasing the entries need not touch; while this is
  // false, they do not.
  bool keys_counted_ = false;
};

struct SetEntry {
  Value key;
  int64_t hash;
};

// set / frozenset: insertion-ordered so that iteration is deterministic.
class Set final : public detail::HeapObject {
 public:
  Set() = default;

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(const Value& key) const;
  // s.add(key): false when an equal element was present.
  bool add(Value key);
  // s.discard(key): false when absent.
  bool discard(const Value& key);
  void clear() noexcept;
  const std::vector<SetEntry>& entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.cbegin(); }
  auto end() const noexcept { return entries_.cend(); }
  // Elements in insertion order.
  std::vector<Value> values() const;

 private:
  ptrdiff_t lookup(const Value& key, int64_t hash) const;
  void rebuild_index();
  void index_insert(size_t position);

  std::vector<SetEntry> entries_;
  detail::OrderedIndex index_;
};

// --- engine objects ----------------------------------------------------------------

// The interface through which templates and generic code reach the engine's own
// objects. Defaults behave as a plain Python object with no attributes.
class Object : public detail::HeapObject {
 public:
  virtual ~Object() = default;
  // The Python type name used in messages ("'Feature' object has no attribute 'x'").
  virtual std::string_view type_name() const = 0;
  // obj.name, or nullopt when there is no such attribute (callers raise
  // AttributeError or, in templates, produce an undefined value).
  virtual std::optional<Value> get_attr(std::string_view name) const;
  // obj.name(*args, **kwargs). The default looks the attribute up and calls it,
  // raising AttributeError when it is missing.
  virtual Value call_method(std::string_view name, Args args, KwArgs kwargs);
  // obj(*args, **kwargs); default TypeError "'T' object is not callable".
  virtual Value call(Args args, KwArgs kwargs);
  // obj[key], or nullopt when unsupported or absent.
  virtual std::optional<Value> get_item(const Value& key) const;
  // len(obj), or nullopt when the object has no length.
  virtual std::optional<size_t> length() const;
  // The elements of iter(obj) (a list or tuple Value), or nullopt when not iterable.
  virtual std::optional<Value> iterate() const;
  virtual bool truthy() const { return true; }
  // repr(obj); default "<T object>".
  virtual std::string repr() const;
  // str(obj); default repr().
  virtual std::string str() const { return repr(); }
  // obj == other; default identity.
  virtual bool equals(const Object& other) const { return this == &other; }
  // hash(obj); default by identity (stable within a run only).
  virtual int64_t hash() const;
  // copy.deepcopy(obj); default shares the object.
  virtual Value deep_copy() const;
};

// A native callable with a name.
class Function final : public detail::HeapObject {
 public:
  Function(std::string name, NativeFunction fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  const std::string& name() const noexcept { return name_; }
  Value operator()(Args args, KwArgs kwargs = {}) const { return fn_(args, kwargs); }

 private:
  std::string name_;
  NativeFunction fn_;
};

template <class T>
T* Value::object_as() const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  return dynamic_cast<T*>(static_cast<Object*>(u_.p));
}

// --- inline accessors of the containers (defined here: they need the complete types) ---

inline List& Value::as_list() const {
  if (kind_ != Kind::List) [[unlikely]]
    type_mismatch("list");
  return *static_cast<List*>(u_.p);
}
inline const Tuple& Value::as_tuple() const {
  if (kind_ != Kind::Tuple) [[unlikely]]
    type_mismatch("tuple");
  return *static_cast<const Tuple*>(u_.p);
}
inline Dict& Value::as_dict() const {
  if (kind_ != Kind::Dict) [[unlikely]]
    type_mismatch("dict");
  return *static_cast<Dict*>(u_.p);
}
inline std::span<const Value> Value::items() const {
  if (kind_ == Kind::List) return static_cast<const List*>(u_.p)->items();
  if (kind_ == Kind::Tuple) [[likely]]
    return static_cast<const Tuple*>(u_.p)->items();
  type_mismatch("list or tuple");
}

// A value holding no payload is released by one test of its kind; a payload is freed as
// its own class (out of line, by kind: no virtual call but an engine object's) when the
// last reference goes. The sole owner drops it without a locked decrement.
inline Value::~Value() { release(kind_, u_); }

// repr(x) / str(x) as free functions.
inline std::string repr(const Value& v) { return v.repr(); }
inline std::string str(const Value& v) { return v.str(); }
// repr of a Python str holding `text` (quote choice and escapes as CPython).
std::string repr_str(std::string_view text);
void repr_str_to(std::string& out, std::string_view text);
// repr(float) / str(float): shortest round-trip ("1.0", "1e-05", "1e+16", "inf", "nan").
std::string repr_float(double d);
void repr_float_to(std::string& out, double d);
// repr(bytes): b'...' with CPython's escapes.
std::string repr_bytes(std::string_view data);

}  // namespace pycompat
