#pragma once
// String enumerations: an `enum class` plus one constexpr table per enumeration, and the
// generic helpers that every enumeration of the engine shares.
//
// An enumeration declares its members once, in declaration order, in any namespace:
//
//   LUMORA_STRING_ENUM(QueryModeEnum, OMREL, SQL, JDBC);
//
// which defines `enum class QueryModeEnum`, its table of names and the comparison with
// text. The member's value is its name. Names that hold a double underscore, which C++
// identifiers may not, are declared with LUMORA_STRING_ENUM_NAMED. An enumeration whose
// values differ from its names (the debug levels and stages, the error codes) writes its
// traits struct by hand beside the `enum class`, with `values` in the order of `names`.
// Traits are found through the function `lumora_enum_traits`, declared beside the
// enumeration and reached by argument-dependent lookup.
//
// A member compares equal to its value text, so tables keyed by texts answer lookups
// made with members and the other way round.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "lumora/_engine/shared/text.hpp"

namespace lumora::shared {

template <class E>
using EnumTraits = decltype(lumora_enum_traits(E{}));

template <class E>
concept StringEnum = std::is_enum_v<E> && requires(E e) {
  {lumora_enum_traits(e)};
  { decltype(lumora_enum_traits(e))::type_name } -> std::convertible_to<std::string_view>;
  decltype(lumora_enum_traits(e))::names;
};

// A lookup by member name found no member (the missing-member error of a string
// enumeration); carries the name that was looked up.
class EnumMemberNotFound : public std::out_of_range {
 public:
  EnumMemberNotFound(std::string type_name, std::string name)
      : std::out_of_range("'" + name + "' is not a member of " + type_name),
        type_name_(std::move(type_name)),
        name_(std::move(name)) {}
  const std::string& type_name() const noexcept { return type_name_; }
  const std::string& name() const noexcept { return name_; }

 private:
  std::string type_name_;
  std::string name_;
};

// A lookup by value found no member (the invalid-value error of an enumeration).
class EnumValueInvalid : public std::invalid_argument {
 public:
  EnumValueInvalid(std::string type_name, std::string value)
      : std::invalid_argument("'" + value + "' is not a valid " + type_name),
        type_name_(std::move(type_name)),
        value_(std::move(value)) {}
  const std::string& type_name() const noexcept { return type_name_; }
  const std::string& value() const noexcept { return value_; }

 private:
  std::string type_name_;
  std::string value_;
};

namespace enum_detail {

// The member names of a macro's argument text "A, B, C": counted and split at compile
// time, so that each enumeration lists its members once.
constexpr bool is_name_char(char c) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr std::size_t count_names(std::string_view list) {
  std::size_t n = 0;
  bool in_name = false;
  for (char c : list) {
    bool name_char = is_name_char(c);
    if (name_char && !in_name) ++n;
    in_name = name_char;
  }
  return n;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> split_names(std::string_view list) {
  std::array<std::string_view, N> out{};
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < list.size() && n < N) {
    while (i < list.size() && !is_name_char(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && is_name_char(list[i])) ++i;
    if (i > start) out[n++] = list.substr(start, i - start);
  }
  return out;
}

// Whether every name of `names`, with each "__" written "_", is the identifier at the
// same place of the macro argument text `identifiers` (and the counts agree).
template <std::size_t N>
constexpr bool names_spell_identifiers(const std::array<std::string_view, N>& names,
                                       std::string_view identifiers) {
  if (count_names(identifiers) != N) return false;
  const auto ids = split_names<N>(identifiers);
  for (std::size_t k = 0; k < N; ++k) {
    std::string_view name = names[k];
    std::string_view id = ids[k];
    std::size_t j = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '_' && i + 1 < name.size() && name[i + 1] == '_') ++i;
      if (j >= id.size() || id[j++] != name[i]) return false;
    }
    if (j != id.size()) return false;
  }
  return true;
}

template <class E>
constexpr std::size_t size() {
  return EnumTraits<E>::names.size();
}

template <class E>
constexpr bool has_own_values() {
  return requires { EnumTraits<E>::values; };
}

template <class E, std::size_t... I>
constexpr std::array<E, sizeof...(I)> make_members(std::index_sequence<I...>) {
  return {static_cast<E>(I)...};
}

template <class E>
inline constexpr auto members_array = make_members<E>(std::make_index_sequence<size<E>()>{});

// Python's \w on text: letters and digits of any script and the underscore. Defined in
// enums.cpp over ICU so that this header stays light.
bool is_word_char(char32_t c);

// Parses the printed forms of a member; returns the member name designated by the text,
// or nothing (`matched` false) when no printed form applies. `bare_ok` is set when the
// whole text must then be tried as a bare name.
struct PrintedForm {
  bool matched = false;
  std::string name;
};
PrintedForm parse_printed_form(std::string_view text);

[[noreturn]] void throw_no_format(std::string_view text);

}  // namespace enum_detail

// All members of E in declaration order.
template <StringEnum E>
constexpr std::span<const E> enum_members() {
  return enum_detail::members_array<E>;
}

template <StringEnum E>
constexpr std::size_t enum_count() {
  return enum_detail::size<E>();
}

template <StringEnum E>
constexpr std::string_view enum_type_name() {
  return EnumTraits<E>::type_name;
}

template <StringEnum E>
constexpr std::string_view enum_name(E e) {
  return EnumTraits<E>::names[static_cast<std::size_t>(e)];
}

template <StringEnum E>
constexpr std::string_view enum_value(E e) {
  if constexpr (enum_detail::has_own_values<E>()) {
    return EnumTraits<E>::values[static_cast<std::size_t>(e)];
  } else {
    return EnumTraits<E>::names[static_cast<std::size_t>(e)];
  }
}

// The qualified form E.N, the text a member yields when formatted into a message.
template <StringEnum E>
std::string enum_qualified(E e) {
  std::string out(enum_type_name<E>());
  out += '.';
  out += enum_name(e);
  return out;
}

// The representation form <E.N: 'V'>.
template <StringEnum E>
std::string enum_repr(E e) {
  std::string out = "<" + enum_qualified(e) + ": '";
  out += enum_value(e);
  out += "'>";
  return out;
}

namespace enum_detail {

// The table of an enumeration's names: open addressing over a power of two of slots, at
// least twice the members, each slot the member's position plus one (zero: empty). A name
// starts its probe at a slot picked from its length and four of its bytes (first, at a
// quarter, middle, last), which tell the names of the engine's enumerations apart about as
// well as a full hash and cost no loop; the names compared are only those of its probe run.
// Made by the compiler, so nothing is built at run time.
[[gnu::always_inline]] constexpr std::uint32_t name_key(std::string_view name) noexcept {
  const std::size_t n = name.size();
  if (n == 0) return 0;
  const auto byte = [name](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[i]));
  };
  return (static_cast<std::uint32_t>(n) << 24) ^ (byte(0) << 16) ^ (byte(n / 2) << 8) ^
         (byte(n / 4) << 4) ^ byte(n - 1);
}

template <std::size_t N>
struct NameTable {
  static constexpr std::size_t kBits = [] {
    std::size_t bits = 3;
    while ((std::size_t{1} << bits) < 2 * N) ++bits;
    return bits;
  }();
  static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;
  static constexpr std::size_t start(std::string_view name) noexcept {
    return static_cast<std::size_t>((name_key(name) * 0x9E3779B1u) >> (32 - kBits));
  }
  std::array<std::uint16_t, std::size_t{1} << kBits> slots{};
};

// Members go in declaration order, so that of two equal names the first is met first on
// the probe run, as a scan of the names would find it.
template <class E>
constexpr NameTable<size<E>()> make_name_table() {
  static_assert(size<E>() < 65535, "a slot holds a member's position plus one");
  using Table = NameTable<size<E>()>;
  Table table{};
  for (std::size_t i = 0; i < size<E>(); ++i) {
    std::size_t at = Table::start(EnumTraits<E>::names[i]);
    while (table.slots[at] != 0) at = (at + 1) & Table::kMask;
    table.slots[at] = static_cast<std::uint16_t>(i + 1);
  }
  return table;
}

template <class E>
inline constexpr auto name_table = make_name_table<E>();

}  // namespace enum_detail

// The member named `name`, or null. At compile time the names are compared in order; at run
// time through the enumeration's table of names.
template <StringEnum E>
constexpr const E* enum_find_name(std::string_view name) {
  if (std::is_constant_evaluated()) {
    for (const E& e : enum_members<E>()) {
      if (enum_name(e) == name) return &e;
    }
    return nullptr;
  }
  const auto& table = enum_detail::name_table<E>;
  using Table = std::remove_cvref_t<decltype(table)>;
  for (std::size_t at = Table::start(name);; at = (at + 1) & Table::kMask) {
    const std::size_t slot = table.slots[at];
    if (slot == 0) return nullptr;
    if (text::same_short_text(EnumTraits<E>::names[slot - 1], name))
      return &enum_detail::members_array<E>[slot - 1];
  }
}

template <StringEnum E>
constexpr const E* enum_find_value(std::string_view value) {
  for (const E& e : enum_members<E>()) {
    if (enum_value(e) == value) return &e;
  }
  return nullptr;
}

// Lookup by name; a name that is no member fails with EnumMemberNotFound.
template <StringEnum E>
E enum_from_name(std::string_view name) {
  if (const E* e = enum_find_name<E>(name)) return *e;
  throw EnumMemberNotFound(std::string(enum_type_name<E>()), std::string(name));
}

// Lookup by value; a value of no member fails with EnumValueInvalid.
template <StringEnum E>
E enum_from_value(std::string_view value) {
  if (const E* e = enum_find_value<E>(value)) return *e;
  throw EnumValueInvalid(std::string(enum_type_name<E>()), std::string(value));
}

// True when some member has exactly this value (case-sensitive, nothing trimmed).
template <StringEnum E>
constexpr bool enum_has_value(std::string_view value) {
  return enum_find_value<E>(value) != nullptr;
}

// The member a text designates: the representation form <X.N: 'V'>, the qualified form
// X.N (both matched at the start of the text, X ignored) or the bare name. A printed
// form whose N is no member fails with EnumMemberNotFound; a text that is none of the
// three forms fails with the application error
// "STRING-DOES-NOT-MATCH-ANY-KNOWN-ENUM-FORMAT".
template <StringEnum E>
E enum_from_string(std::string_view text) {
  enum_detail::PrintedForm form = enum_detail::parse_printed_form(text);
  if (form.matched) return enum_from_name<E>(form.name);
  if (const E* e = enum_find_name<E>(text)) return *e;
  enum_detail::throw_no_format(text);
}

}  // namespace lumora::shared

#define LUMORA_STRING_ENUM_TRAITS_(Name, ...)                                                  \
  struct Name##EnumTraits_ {                                                                   \
    static constexpr std::string_view type_name = #Name;                                       \
    static constexpr auto names =                                                              \
        ::lumora::shared::enum_detail::split_names<::lumora::shared::enum_detail::count_names( \
            #__VA_ARGS__)>(#__VA_ARGS__);                                                      \
  };                                                                                           \
  constexpr Name##EnumTraits_ lumora_enum_traits(Name) { return {}; }                          \
  constexpr bool operator==(Name e, std::string_view text) {                                   \
    return ::lumora::shared::enum_value(e) == text;                                            \
  }

// A string enumeration whose values are its member names.
#define LUMORA_STRING_ENUM(Name, ...)             \
  enum class Name : std::uint8_t { __VA_ARGS__ }; \
  LUMORA_STRING_ENUM_TRAITS_(Name, __VA_ARGS__)

// A string enumeration whose member names hold a double underscore ("STRING__HASH"),
// which C++ reserves in identifiers: each enumerator is its name with "__" written "_"
// (STRING_HASH), and the names come as one text, in the same order. A compile-time check
// holds the two lists together.
#define LUMORA_STRING_ENUM_NAMED(Name, NAMES, ...)                                               \
  enum class Name : std::uint8_t { __VA_ARGS__ };                                                \
  struct Name##EnumTraits_ {                                                                     \
    static constexpr std::string_view type_name = #Name;                                         \
    static constexpr auto names =                                                                \
        ::lumora::shared::enum_detail::split_names<::lumora::shared::enum_detail::count_names(   \
            NAMES)>(NAMES);                                                                      \
  };                                                                                             \
  static_assert(::lumora::shared::enum_detail::names_spell_identifiers(Name##EnumTraits_::names, \
                                                                       #__VA_ARGS__),            \
                "the names of " #Name " do not match its enumerators");                          \
  constexpr Name##EnumTraits_ lumora_enum_traits(Name) { return {}; }                            \
  constexpr bool operator==(Name e, std::string_view text) {                                     \
    return ::lumora::shared::enum_value(e) == text;                                              \
  }
