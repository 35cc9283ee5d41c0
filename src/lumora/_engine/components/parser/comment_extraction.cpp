#include "lumora/_engine/components/parser/comment_extraction.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <mutex>

#include <nlohmann/json.hpp>

#include "OmrelLexer.h"
#include "pycompat/errors.hpp"
#include "pycompat/interned.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"
#include "pycompat/utf8.hpp"

namespace lumora::parser::comments {

using native_parser::ASTNode;
using native_parser::HiddenToken;
using pycompat::Value;
using namespace pycompat::literals;

// --- vocabulary ----------------------------------------------------------------------------

namespace {

bool in(const NameSet& set, std::string_view name) { return set.find(name) != set.end(); }
// The class names of the select items and binding items, and the clause keywords that hold
// lists or take trailing comments only: arrays, for the tests the searches make per anchor.
constexpr std::array<std::string_view, 2> kSelectSingleClasses = {"SelectSingleExpr",
                                                                  "SelectSingleAssign"};
constexpr std::array<std::string_view, 2> kSelectSingleTableClasses = {"SelectSingleTableAs",
                                                                       "SelectSingleTableAssign"};
constexpr std::array<std::string_view, 3> kListClauseTypes = {"WITH", "SELECT", "FOR"};
constexpr std::array<std::string_view, 4> kTrailingOnlyClauseTypes = {"WHERE", "ORDER_BY", "LIMIT",
                                                                      "OFFSET"};

// Whether a token type or class name is one of a few names: compared directly (a length
// check rejects most), for the tests that run on every token or anchor.
template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
// Whether a text is a literal: a comparison of a length known when compiling, which the
// compiler makes a few loads (a string_view comparison calls out for every text).
template <std::size_t N>
bool is(std::string_view text, const char (&literal)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// Whether a token type is a comment's (LINE_COMMENT, SECTION_COMMENT, BLOCK_COMMENT): asked
// for every token of a stream, so the length picks the one name to compare.
bool is_comment_type(std::string_view type) {
  switch (type.size()) {
    case 12:
      return is(type, "LINE_COMMENT");
    case 13:
      return is(type, "BLOCK_COMMENT");
    case 15:
      return is(type, "SECTION_COMMENT");
    default:
      return false;
  }
}
// How a possible anchor relates to a comment, in the order candidates rank by.
enum class Relation { NextLine, PrevLine, SameLine, AfterNextLine, BeforePrevLine, Overlapping };

// The relation's name, one value for every dict that carries it.
const Value& relation_value(Relation relation) {
  switch (relation) {
    case Relation::NextLine:
      return "next_line"_pv;
    case Relation::PrevLine:
      return "prev_line"_pv;
    case Relation::SameLine:
      return "same_line"_pv;
    case Relation::AfterNextLine:
      return "after_next_line"_pv;
    case Relation::BeforePrevLine:
      return "before_prev_line"_pv;
    case Relation::Overlapping:
      break;
  }
  return "overlapping"_pv;
}

int class_priority(std::string_view class_name) {
  // Asked for every anchor of a parse and many of every comment's lines: the length picks
  // the one or two names to compare.
  switch (class_name.size()) {
    case 8:
      return is(class_name, "Terminal") ? 8 : is(class_name, "WithList") ? 6 : 99;
    case 9:
      return is(class_name, "ForClause") ? 4 : 99;
    case 10:
      return is(class_name, "Expression") ? 1 : is(class_name, "SelectList") ? 5 : 99;
    case 16:
      return is(class_name, "SelectSingleExpr") ? 0 : is(class_name, "ComparisonBinary") ? 3 : 99;
    case 17:
      return is(class_name, "ComparisonChained") ? 2 : 99;
    case 18:
      return is(class_name, "SelectSingleAssign") ? 0 : 99;
    case 19:
      return is(class_name, "SelectSingleTableAs") ? 0 : 99;
    case 23:
      return is(class_name, "SelectSingleTableAssign") ? 0 : 99;
    case 24:
      return is(class_name, "FeatureIdentifierDefault") ? 7 : 99;
    default:
      return 99;
  }
}

}  // namespace

const NameSet& select_single_class_names() {
  static const NameSet names = {"SelectSingleExpr", "SelectSingleAssign"};
  return names;
}
const NameSet& select_single_table_class_names() {
  static const NameSet names = {"SelectSingleTableAs", "SelectSingleTableAssign"};
  return names;
}
const NameSet& anchorable_class_names() {
  static const NameSet names = {"Terminal",
                                "SelectSingleExpr",
                                "SelectSingleAssign",
                                "SelectSingleTableAs",
                                "SelectSingleTableAssign",
                                "Expression",
                                "ComparisonChained",
                                "ComparisonBinary",
                                "FeatureIdentifierDefault",
                                "SelectList",
                                "WithList",
                                "ForClause"};
  return names;
}
const NameSet& feature_level_trailing_anchors() {
  static const NameSet names = {"SelectSingleExpr", "SelectSingleAssign",
                                "FeatureIdentifierDefault"};
  return names;
}
const NameSet& atomic_call_extraction() {
  static const NameSet names = {"FEATURE_LITERAL",
                                "FIELD_LITERAL",
                                "OTHER_LITERAL",
                                "FEATURE_IDENTIFIER",
                                "FEATURE_OR_FIELD_IDENTIFIER",
                                "OTHER_IDENTIFIER"};
  return names;
}
const NameSet& bind_functions() {
  static const NameSet names = {"BIND_VALUE",  "BIND_VALUES",  "BIND_SQL",
                                "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
  return names;
}

namespace {

// Room for the dense span of six 64-bit numbers.
using DenseText = std::array<char, 160>;

// Writes "(pos: L1,C1 to L2,C2), (idx: I1 to I2)" into `out` and returns it: built for every
// anchor a plan lists, so without an allocation of its own.
std::string_view write_dense_span(DenseText& out, std::int64_t start_line,
                                  std::int64_t start_column, std::int64_t stop_line,
                                  std::int64_t stop_column, std::int64_t start_index,
                                  std::int64_t stop_index) {
  char* at = out.data();
  char* const end = out.data() + out.size();
  auto text = [&at](std::string_view part) {
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  };
  // Lines, columns and offsets of a request are mostly below 100000: their digits are
  // written by a division per two digits, without std::to_chars' length count.
  auto number = [&at, end ](std::int64_t value) __attribute__((always_inline)) {
    if (value < 0 || value >= 100000) {
      at = std::to_chars(at, end, value).ptr;
      return;
    }
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    auto v = static_cast<std::uint32_t>(value);
    const int digits = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
    char* out = at + digits;
    at = out;
    while (v >= 100) {
      const std::uint32_t pair = (v % 100) * 2;
      v /= 100;
      *--out = kPairs[pair + 1];
      *--out = kPairs[pair];
    }
    if (v >= 10) {
      *--out = kPairs[v * 2 + 1];
      *--out = kPairs[v * 2];
    } else {
      *--out = static_cast<char>('0' + v);
    }
  };
  text("(pos: ");
  number(start_line);
  *at++ = ',';
  number(start_column);
  text(" to ");
  number(stop_line);
  *at++ = ',';
  number(stop_column);
  text("), (idx: ");
  number(start_index);
  text(" to ");
  number(stop_index);
  *at++ = ')';
  return {out.data(), static_cast<std::size_t>(at - out.data())};
}

}  // namespace

namespace {

// Room for "0x" and the hexadecimal digits of a 32-bit number.
using HashText = std::array<char, 10>;

// The hash of a node: its own text, or "0x" and its number in lower-case hexadecimal.
std::string_view hash_text(std::string_view hash, std::uint32_t number, HashText& out) {
  if (!hash.empty() || number == 0) return hash;
  const std::size_t digits = (static_cast<std::size_t>(std::bit_width(number)) + 3) / 4;
  out[0] = '0';
  out[1] = 'x';
  for (std::size_t i = 2 + digits; i > 2; --i, number >>= 4)
    out[i - 1] = "0123456789abcdef"[number & 15];
  return {out.data(), 2 + digits};
}

// hash_text as a str value: the hexadecimal form is ASCII and skips the UTF-8 scan.
Value hash_value(std::string_view hash, std::uint32_t number) {
  HashText out;
  const std::string_view text = hash_text(hash, number, out);
  return hash.empty() ? Value::ascii_str(text) : Value(text);
}

}  // namespace

std::string _dense_span(std::int64_t start_line, std::int64_t start_column, std::int64_t stop_line,
                        std::int64_t stop_column, std::int64_t start_index,
                        std::int64_t stop_index) {
  DenseText out;
  return std::string(write_dense_span(out, start_line, start_column, stop_line, stop_column,
                                      start_index, stop_index));
}

std::string_view binding_text_name(std::string_view text) {
  const std::size_t assign = text.find(":=");
  return pycompat::strip(assign == std::string_view::npos ? text : text.substr(0, assign));
}

// --- records -----------------------------------------------------------------------------

std::string SourceSpan::dense() const {
  return _dense_span(start_line, start_column, stop_line, stop_column, start_index, stop_index);
}

SourceSpan ParseToken::span() const {
  return {start_line, start_column, stop_line, stop_column, start_index, stop_index};
}

Value ParseToken::to_dict() const {
  Value out = Value::dict({{"type"_pv, Value(std::string(type))},
                           {"value"_pv, Value(std::string(value))},
                           {"span"_pv, Value::ascii_str(span().dense())}});
  if (hash) out.as_dict().set("hash"_pv, hash_value(*hash, number));
  if (node_class) out.as_dict().set("node_class"_pv, Value(std::string(*node_class)));
  return out;
}

namespace {

// The dicts of a plan are copies of a key shape (one allocation, the keys and their index
// taken over, no lookup per key) whose values are then placed.
Value key_shape(std::initializer_list<Value> keys) {
  Value out = Value::dict_with_room(keys.size());
  for (const Value& key : keys) out.as_dict().set(key, Value());
  return out;
}

// A dict of the keys of `shape` with `values` in their order.
template <class... Values>
Value shaped(const Value& shape, Values&&... values) {
  Value out = Value::dict_from_shape(shape.as_dict());
  pycompat::Dict& dict = out.as_dict();
  std::size_t at = 0;
  ((dict.value_at(at++) = std::forward<Values>(values)), ...);
  return out;
}

// The dict of an anchor, and with a relation the possible anchor's.
Value anchor_shape(bool relation) {
  if (relation)
    return key_shape({"hash"_pv, "class_name"_pv, "type"_pv, "value"_pv, "span"_pv, "relation"_pv});
  return key_shape({"hash"_pv, "class_name"_pv, "type"_pv, "value"_pv, "span"_pv});
}

// The value of a class name or an anchor type (a few dozen texts, each in most dicts of a
// plan): one immortal value per text, made once per process and read without a lock after,
// filed by length; a new value for any other text. The texts of the anchor classes and
// the structural kinds, which the tree's anchors view, are found by their address first.
Value name_value(std::string_view text) {
  constexpr std::size_t kLongest = 32;
  constexpr std::size_t kAddresses = 128;  // a power of two, some four times the texts
  struct Address {
    const char* data = nullptr;
    std::size_t size = 0;
    const Value* value = nullptr;
  };
  struct Names {
    std::array<std::vector<std::pair<std::string_view, Value>>, kLongest> by_length;
    std::array<Address, kAddresses> by_address;
  };
  auto slot_of = [](const char* data) {
    return (reinterpret_cast<std::uintptr_t>(data) >> 3) & (kAddresses - 1);
  };
  // Never destroyed: the immortal values stay reachable until the process ends (a table
  // freed at exit would leave them unreferenced, which the leak checker reports).
  static const Names& names = *new Names([&slot_of] {
    Names out;
    auto value_of = [&out](std::string_view name) -> const Value* {
      if (name.empty() || name.size() >= kLongest) return nullptr;
      for (const auto& [known, value] : out.by_length[name.size()]) {
        if (known == name) return &value;
      }
      Value value(name);
      value.heap()->make_immortal();
      // The name views the value's own text, which lives as long as the table.
      out.by_length[name.size()].emplace_back(value.as_str(), std::move(value));
      return &out.by_length[name.size()].back().second;
    };
    std::vector<std::string_view> viewed;  // the texts the anchors view
    for (const std::string& name : anchorable_class_names()) {
      const AnchorClass* role = anchor_class(name);
      value_of(name);
      value_of(role->type);
      viewed.push_back(role->name);
      viewed.push_back(role->type);
    }
    using L = omrel::OmrelLexer;
    for (std::string_view kind : {"COMMA", "SEMICOLON", "FOR", "LIMIT", "OFFSET", "ORDER_BY",
                                  "SELECT", "WHERE", "WITH", "ASSIGNMENT", "OTHER"})
      value_of(kind);
    for (const std::int64_t type : std::initializer_list<std::int64_t>{
             L::COMMA, L::SEMICOLON, L::FOR, L::LIMIT, L::OFFSET, L::ORDER, L::SELECT, L::WHERE,
             L::WITH, L::ASSIGNMENT, 0})
      viewed.push_back(structural_kind(type));
    // The values are in place now (each list above is filled before its values are viewed).
    for (std::string_view text : viewed) {
      const Value* value = nullptr;
      if (!text.empty() && text.size() < kLongest) {
        for (const auto& [known, candidate] : out.by_length[text.size()]) {
          if (known == text) value = &candidate;
        }
      }
      if (value == nullptr) continue;
      for (std::size_t slot = slot_of(text.data());; slot = (slot + 1) & (kAddresses - 1)) {
        Address& at = out.by_address[slot];
        if (at.data == text.data() && at.size == text.size()) break;
        if (at.data == nullptr) {
          at = {text.data(), text.size(), value};
          break;
        }
      }
    }
    return out;
  }());
  for (std::size_t slot = slot_of(text.data());; slot = (slot + 1) & (kAddresses - 1)) {
    const Address& at = names.by_address[slot];
    if (at.data == nullptr) break;
    if (at.data == text.data() && at.size == text.size()) return *at.value;
  }
  if (text.size() < kLongest) {
    for (const auto& [known, value] : names.by_length[text.size()]) {
      if (std::memcmp(known.data(), text.data(), text.size()) == 0) return value;
    }
  }
  return Value(text);
}

// The dict of an anchor; `ascii` when its value is known to be ASCII (the texts of an ASCII
// source), which then skips the UTF-8 scan.
Value anchor_dict(const NodeAnchor& anchor, const Value* relation = nullptr, bool ascii = false) {
  static const Value plain_shape = anchor_shape(false);
  static const Value related_shape = anchor_shape(true);
  Value out = Value::dict_from_shape((relation == nullptr ? plain_shape : related_shape).as_dict());
  pycompat::Dict& dict = out.as_dict();
  dict.value_at(0) = hash_value(anchor.hash, anchor.number);
  dict.value_at(1) = name_value(anchor.class_name);
  dict.value_at(2) = name_value(anchor.type);
  auto text_value = [ascii](std::string_view text) {
    return ascii ? Value::ascii_str(text) : Value(text);
  };
  if (anchor.pieces == nullptr) {
    dict.value_at(3) = text_value(anchor.value);
  } else {
    // The pieces one after the other, in room on the stack when they fit.
    std::size_t size = 0;
    for (std::uint32_t i = 0; i < anchor.piece_count; ++i) size += anchor.pieces[i].size();
    std::array<char, 512> room;
    std::string long_text;
    char* const begin =
        size <= room.size() ? room.data() : (long_text.resize(size), long_text.data());
    char* at = begin;
    for (std::uint32_t i = 0; i < anchor.piece_count; ++i) {
      const std::string_view piece = anchor.pieces[i];
      if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
    dict.value_at(3) = text_value({begin, size});
  }
  DenseText span;
  dict.value_at(4) = Value::ascii_str(write_dense_span(span, anchor.start_line, anchor.start_column,
                                                       anchor.stop_line, anchor.stop_column,
                                                       anchor.start_index, anchor.stop_index));
  if (relation != nullptr) dict.value_at(5) = *relation;
  return out;
}

}  // namespace

Value NodeAnchor::to_dict() const { return anchor_dict(*this); }

// --- classification and anchors ------------------------------------------------------------

bool _is_directive_comment(std::string_view comment_text) {
  std::string_view body = comment_text;
  while (body.starts_with('-')) body.remove_prefix(1);
  body = pycompat::strip(body);
  if (body.starts_with("/*")) body.remove_prefix(2);
  if (body.ends_with("*/")) body.remove_suffix(2);
  body = pycompat::strip(body);
  if (pycompat::utf8::ascii_prefix(body) == body.size()) {
    // An ASCII text keeps its length in upper case: only a keyword's length is compared,
    // letter by letter, without the upper-case copy.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return std::any_of(DIRECTIVE_KEYWORDS.begin(), DIRECTIVE_KEYWORDS.end(),
                       [&](std::string_view keyword) {
                         return keyword.size() == body.size() &&
                                std::equal(body.begin(), body.end(), keyword.begin(),
                                           [&](char a, char b) { return upper(a) == b; });
                       });
  }
  const std::string word = pycompat::upper(body);
  return std::find(DIRECTIVE_KEYWORDS.begin(), DIRECTIVE_KEYWORDS.end(), word) !=
         DIRECTIVE_KEYWORDS.end();
}

namespace {

// The comment kind of a hidden token's text, a literal.
std::optional<std::string_view> hidden_comment_kind(std::string_view text) {
  const std::string_view s = pycompat::lstrip(text);
  if (s.starts_with("/*")) return "BLOCK_COMMENT";
  if (s.starts_with("--")) {
    return pycompat::lstrip(s.substr(2)).starts_with("*") ? "SECTION_COMMENT" : "LINE_COMMENT";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> _hidden_comment_type(std::string_view text) {
  if (const std::optional<std::string_view> kind = hidden_comment_kind(text))
    return std::string(*kind);
  return std::nullopt;
}

std::string_view structural_kind(std::int64_t lexer_type) {
  using L = omrel::OmrelLexer;
  switch (lexer_type) {
    case L::COMMA:
      return "COMMA";
    case L::SEMICOLON:
      return "SEMICOLON";
    case L::FOR:
      return "FOR";
    case L::LIMIT:
      return "LIMIT";
    case L::OFFSET:
      return "OFFSET";
    case L::ORDER:
      return "ORDER_BY";
    case L::SELECT:
      return "SELECT";
    case L::WHERE:
      return "WHERE";
    case L::WITH:
      return "WITH";
    case L::ASSIGNMENT:
      return "ASSIGNMENT";
    default:
      return "OTHER";
  }
}

std::string _structural_token_type(std::int64_t lexer_type) {
  return std::string(structural_kind(lexer_type));
}

namespace {

using Span6 = std::array<std::int64_t, 6>;

Span6 span_from_native(const native_parser::SourceSpan& s) {
  return {s.start_line, s.start_column, s.stop_line, s.stop_column, s.start_index, s.stop_index};
}

// The member table entry of a node: its child accessors first, then its labelled members.
const std::string* member_entry(const ASTNode& node, const std::string& name) {
  if (auto it = node.method_values.find(name); it != node.method_values.end()) return &it->second;
  if (auto it = node.attribute_values.find(name); it != node.attribute_values.end())
    return &it->second;
  return nullptr;
}

std::string json_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

bool json_falsy(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
  return false;
}

// The first hash of an entry written as the exporter writes it, a JSON array of plain texts
// (["0x3","0x4"], or [] for none), read without a JSON parser: the first text, an empty
// optional for [], none (the outer optional) for any other form.
std::optional<std::optional<std::string_view>> first_plain_hash(std::string_view entry) {
  if (entry.size() < 2 || entry.front() != '[' || entry.back() != ']') return std::nullopt;
  if (entry.size() == 2) return std::optional<std::string_view>();
  std::optional<std::string_view> first;
  std::size_t at = 1;
  while (true) {
    if (entry[at] != '"') return std::nullopt;
    const std::size_t begin = ++at;
    while (at < entry.size() && entry[at] != '"') {
      const auto byte = static_cast<unsigned char>(entry[at]);
      if (byte == '\\' || byte < 0x20) return std::nullopt;
      ++at;
    }
    if (at + 1 >= entry.size()) return std::nullopt;
    if (!first) first = entry.substr(begin, at - begin);
    ++at;
    if (entry[at] == ']') return at + 1 == entry.size() ? std::optional(first) : std::nullopt;
    if (entry[at] != ',') return std::nullopt;
    ++at;
  }
}

// The hashes an entry names, in order (a JSON array, or one hash); nothing for an empty or
// unreadable entry.
std::vector<std::string> entry_hashes(const std::string& entry) {
  if (entry.empty()) return {};
  const nlohmann::json decoded = nlohmann::json::parse(entry, nullptr, false);
  if (decoded.is_discarded()) return {entry};
  if (decoded.is_array()) {
    std::vector<std::string> out;
    for (const auto& element : decoded) out.push_back(json_text(element));
    return out;
  }
  if (json_falsy(decoded)) return {};
  return {json_text(decoded)};
}

std::optional<std::string> first_member_hash(const ASTNode& node, const std::string& name) {
  const std::string* entry = member_entry(node, name);
  if (entry == nullptr) return std::nullopt;
  if (const auto plain = first_plain_hash(*entry)) {
    if (!*plain) return std::nullopt;
    return std::string(**plain);
  }
  std::vector<std::string> hashes = entry_hashes(*entry);
  if (hashes.empty()) return std::nullopt;
  return hashes.front();
}

const ASTNode* resolved(const NodeIndex& index, const std::optional<std::string>& hash) {
  if (!hash || hash->empty()) return nullptr;
  return index.find(*hash);
}

std::string_view select_single_feature_name(const ASTNode& node, const NodeIndex& index) {
  if (const ASTNode* alias = resolved(index, first_member_hash(node, "asname")))
    return alias->value;
  if (const ASTNode* name = resolved(index, first_member_hash(node, "featureIdentifier")))
    return name->value;
  return node.value;
}

std::string_view select_single_table_feature_name(const ASTNode& node, const NodeIndex& index) {
  if (const ASTNode* name = resolved(index, first_member_hash(node, "featureIdentifier")))
    return name->value;
  if (const ASTNode* name = resolved(index, first_member_hash(node, "asnames"))) return name->value;
  return binding_text_name(node.value);
}

// The upper-case form of a class name, kept for the process: anchors view it.
std::string_view interned_upper(std::string_view class_name) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> names;
  const std::lock_guard<std::mutex> lock(mutex);
  return *names.insert(pycompat::upper(class_name)).first;
}

}  // namespace

// Asked for every record: the names are filed by length, and the one or two of a record's
// length are compared.
const AnchorClass* anchor_class(std::string_view class_name) {
  struct Entry {
    std::string name;
    AnchorClass role;
  };
  constexpr std::size_t kLongest = 64;
  using Table = std::array<std::vector<Entry>, kLongest>;
  static const Table classes = [] {
    Table out;
    for (const std::string& name : anchorable_class_names()) {
      AnchorClass role;
      role.name = name;  // an element of a set that lives as long as the process
      role.terminal = name == "Terminal";
      role.select_single = in(select_single_class_names(), name);
      role.select_single_table = in(select_single_table_class_names(), name);
      role.priority = class_priority(name);
      role.type = role.select_single         ? "FEATURE_DEFINITION"
                  : role.select_single_table ? "FEATURE_BINDING"
                  : name == "Expression"     ? "EXPRESSION"
                                             : interned_upper(name);
      out.at(name.size()).push_back({name, role});
    }
    return out;
  }();
  if (class_name.size() >= kLongest) return nullptr;
  for (const Entry& entry : classes[class_name.size()]) {
    if (std::memcmp(entry.name.data(), class_name.data(), class_name.size()) == 0)
      return &entry.role;
  }
  return nullptr;
}

namespace {

std::string_view anchor_type_for_node(const ASTNode& node, const AnchorClass& role) {
  if (role.terminal) return structural_kind(node.rule_index);
  return role.type;
}

ParseToken token_from_terminal(const ASTNode& node) {
  const Span6 s = span_from_native(node.span);
  return {structural_kind(node.rule_index),
          node.value,
          s[0],
          s[1],
          s[2],
          s[3],
          s[4],
          s[5],
          std::string_view(node.hash),
          std::string_view("Terminal")};
}

std::optional<ParseToken> token_from_hidden(const HiddenToken& hidden) {
  const std::optional<std::string_view> type = hidden_comment_kind(hidden.text);
  if (!type || _is_directive_comment(hidden.text)) return std::nullopt;
  const Span6 s = span_from_native(hidden.span);
  return ParseToken{*type, hidden.text, s[0], s[1],         s[2],
                    s[3],  s[4],        s[5], std::nullopt, std::nullopt};
}

}  // namespace

namespace {

std::optional<NodeAnchor> anchor_of_class(const ASTNode& node, const AnchorClass& role,
                                          const NodeIndex& index) {
  if (node.span.start_index < 0) return std::nullopt;
  const Span6 s = span_from_native(node.span);
  std::string_view value;
  if (role.select_single) {
    value = select_single_feature_name(node, index);
  } else if (role.select_single_table) {
    value = select_single_table_feature_name(node, index);
  } else {
    value = node.value;
  }
  return NodeAnchor{node.hash,
                    node.class_name,
                    anchor_type_for_node(node, role),
                    value,
                    s[0],
                    s[1],
                    s[2],
                    s[3],
                    s[4],
                    s[5]};
}

}  // namespace

std::optional<NodeAnchor> _anchor_from_node(const ASTNode& node, const NodeIndex& index) {
  // A class that cannot anchor a comment still gets the anchor of its text.
  const AnchorClass* role = anchor_class(node.class_name);
  if (role != nullptr) return anchor_of_class(node, *role, index);
  AnchorClass plain;
  plain.type = interned_upper(node.class_name);
  return anchor_of_class(node, plain, index);
}

namespace {

// Whether the records' hashes are their pre-order numbers, "0x1" for the first onwards, as
// the exporter writes them: then a hash names its record's place.
bool numbered_in_order(const std::vector<ASTNode>& nodes) {
  char digits[24] = {'0', 'x'};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto end = std::to_chars(digits + 2, digits + sizeof digits, i + 1, 16).ptr;
    const auto size = static_cast<std::size_t>(end - digits);
    if (nodes[i].hash.size() != size || std::memcmp(nodes[i].hash.data(), digits, size) != 0)
      return false;
  }
  return true;
}

}  // namespace

const ASTNode* NodeIndex::find(std::string_view hash) const {
  if (numbered != nullptr) {
    std::size_t number = 0;
    if (hash.size() < 3 || !hash.starts_with("0x") || hash[2] == '0') return nullptr;
    const auto [end, error] =
        std::from_chars(hash.data() + 2, hash.data() + hash.size(), number, 16);
    if (error != std::errc() || end != hash.data() + hash.size() || number == 0 ||
        number > numbered->size())
      return nullptr;
    const ASTNode& node = (*numbered)[number - 1];
    return node.hash == hash ? &node : nullptr;
  }
  auto it = by_hash.find(hash);
  return it == by_hash.end() ? nullptr : it->second;
}

NodeIndex build_node_index(const std::vector<ASTNode>& native_nodes) {
  NodeIndex index;
  if (numbered_in_order(native_nodes)) {
    index.numbered = &native_nodes;
  } else {
    index.by_hash.reserve(native_nodes.size());
    for (const ASTNode& node : native_nodes) index.by_hash.insert_or_assign(node.hash, &node);
  }
  // Some half of the records anchor (every terminal does): room for all of them at once.
  index.anchors.reserve(native_nodes.size());
  for (const ASTNode& node : native_nodes) {
    const AnchorClass* role = anchor_class(node.class_name);
    if (role == nullptr) continue;
    std::optional<NodeAnchor> anchor = anchor_of_class(node, *role, index);
    if (!anchor) continue;
    index.anchors.push_back(std::move(*anchor));
  }
  index_anchors(index);
  return index;
}

void index_anchors(NodeIndex& index) {
  // Sorted through their positions: an anchor holds four texts, which a sort would move
  // again and again. The records of a well-formed tree come in pre-order, which is already
  // that order, so the sort is mostly skipped.
  const auto by_start = [](const NodeAnchor& a, const NodeAnchor& b) {
    return std::tie(a.start_index, a.start_line, a.start_column) <
           std::tie(b.start_index, b.start_line, b.start_column);
  };
  if (!std::is_sorted(index.anchors.begin(), index.anchors.end(), by_start)) {
    std::vector<std::size_t> order(index.anchors.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
      return by_start(index.anchors[i], index.anchors[j]);
    });
    std::vector<NodeAnchor> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(index.anchors[i]));
    index.anchors = std::move(sorted);
  }
  index.element_max_stops.clear();
  index.element_max_stops.reserve(index.anchors.size());
  std::int64_t element_stop = std::numeric_limits<std::int64_t>::min();
  for (const NodeAnchor& anchor : index.anchors)
    index.add_bounds(anchor, class_priority(anchor.class_name), element_stop);
}

std::vector<ParseToken> build_parse_token_stream(const std::vector<ASTNode>& native_nodes,
                                                 const std::vector<HiddenToken>& hidden_tokens) {
  std::vector<ParseToken> terminals;
  for (const ASTNode& node : native_nodes) {
    if (node.class_name == "Terminal") terminals.push_back(token_from_terminal(node));
  }
  return merge_parse_token_stream(std::move(terminals), hidden_tokens);
}

bool starts_before(const ParseToken& a, const ParseToken& b) {
  return std::tie(a.start_index, a.start_line, a.start_column) <
         std::tie(b.start_index, b.start_line, b.start_column);
}

std::optional<ParseToken> comment_token(const HiddenToken& hidden) {
  return token_from_hidden(hidden);
}

std::vector<ParseToken> comment_tokens(const std::vector<HiddenToken>& hidden_tokens) {
  std::vector<ParseToken> comments;
  for (const HiddenToken& hidden : hidden_tokens) {
    if (std::optional<ParseToken> token = token_from_hidden(hidden))
      comments.push_back(std::move(*token));
  }
  return comments;
}

std::vector<ParseToken> merge_parse_token_stream(std::vector<ParseToken> terminals,
                                                 const std::vector<HiddenToken>& hidden_tokens) {
  // The stable sort of the terminals followed by the comments. Both come in source order
  // from a well-formed tree, and then a merge gives the same stream (it takes the terminal
  // first among equal positions, as the stable sort does).
  const auto by_start = starts_before;
  std::vector<ParseToken> comments = comment_tokens(hidden_tokens);
  std::vector<ParseToken> tokens;
  tokens.reserve(terminals.size() + comments.size());
  if (std::is_sorted(terminals.begin(), terminals.end(), by_start) &&
      std::is_sorted(comments.begin(), comments.end(), by_start)) {
    std::merge(std::make_move_iterator(terminals.begin()), std::make_move_iterator(terminals.end()),
               std::make_move_iterator(comments.begin()), std::make_move_iterator(comments.end()),
               std::back_inserter(tokens), by_start);
    return tokens;
  }
  std::move(terminals.begin(), terminals.end(), std::back_inserter(tokens));
  std::move(comments.begin(), comments.end(), std::back_inserter(tokens));
  std::stable_sort(tokens.begin(), tokens.end(), by_start);
  return tokens;
}

// --- token navigation ----------------------------------------------------------------------

// The plan reads a token stream and an anchor index through a view, so that the records of
// a parse (a vector of tokens and a NodeIndex) and the compact records of a walk over the
// runtime's tree (TreeRecords) give their plans by the same steps. A stream view gives
// size(), is_comment(i) and at(i) (a token, by reference or made on the way), and the stream
// places of its comments and clause keywords when known; an index view gives size(), the
// fields that the searches compare (start_index, stop_index, start_line, class_name, value)
// by position, anchor(i) (the whole anchor) and the lookup tables.

namespace {

constexpr std::size_t kNoAnchor = static_cast<std::size_t>(-1);

struct RecordStream {
  const std::vector<ParseToken>& tokens;
  // For each token, the nearest non-comment token at it or before it (kNoAnchor if none);
  // built on the first long walk back, so that a long run of comments is walked once.
  mutable std::vector<std::size_t> plain_at_or_before{};
  std::size_t size() const { return tokens.size(); }
  bool is_comment(std::size_t i) const { return is_comment_type(tokens[i].type); }
  const ParseToken& at(std::size_t i) const { return tokens[i]; }
  // The nearest non-comment token at `i` or before it (i < size()), or kNoAnchor.
  std::size_t plain_before(std::size_t i) const {
    if (!plain_at_or_before.empty()) return plain_at_or_before[i];
    // A short walk costs less than the table: most comments follow a token closely.
    constexpr std::size_t kShortWalk = 64;
    for (std::size_t step = 0; step < kShortWalk; ++step) {
      if (!is_comment(i)) return i;
      if (i == 0) return kNoAnchor;
      --i;
    }
    plain_at_or_before.resize(tokens.size());
    std::size_t last = kNoAnchor;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      if (!is_comment(t)) last = t;
      plain_at_or_before[t] = last;
    }
    return plain_at_or_before[i];
  }
};

struct RecordIndex {
  const NodeIndex& index;
  // Whether the anchors' values are known to be ASCII.
  static constexpr bool ascii_values() { return false; }
  std::size_t size() const { return index.anchors.size(); }
  std::int64_t start_index(std::size_t i) const { return index.anchors[i].start_index; }
  std::int64_t stop_index(std::size_t i) const { return index.anchors[i].stop_index; }
  std::int64_t start_line(std::size_t i) const { return index.anchors[i].start_line; }
  std::string_view class_name(std::size_t i) const { return index.anchors[i].class_name; }
  // The rank of the class among candidates (class_priority).
  int priority(std::size_t i) const { return class_priority(index.anchors[i].class_name); }
  // Whether the anchor is a select item (a binding item with `binding`).
  bool select_item(std::size_t i, bool binding) const {
    return one_of(index.anchors[i].class_name,
                  binding ? kSelectSingleTableClasses : kSelectSingleClasses);
  }
  std::string_view value(std::size_t i) const { return index.anchors[i].value; }
  const NodeAnchor& anchor(std::size_t i) const { return index.anchors[i]; }
  // Whether the element stops are known (an index not completed by index_anchors has none).
  bool bounded() const { return index.element_max_stops.size() == index.anchors.size(); }
  std::int64_t element_max_stop(std::size_t i) const { return index.element_max_stops[i]; }
  const std::vector<std::int64_t>& enclosure_starts() const { return index.enclosure_starts; }
  const std::vector<std::int64_t>& enclosure_max_stops() const { return index.enclosure_max_stops; }
};

// The first anchor whose field `key` (a field that grows with the anchors' order) is at
// least `value` (size() if none).
template <auto Key, class Index>
std::size_t first_reaching(const Index& index, std::int64_t value) {
  std::size_t low = 0;
  std::size_t high = index.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if ((index.*Key)(mid) < value) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// The first anchor whose start offset is at least `start_index` (size() if none).
template <class Index>
std::size_t first_starting_at(const Index& index, std::int64_t start_index) {
  return first_reaching<&Index::start_index>(index, start_index);
}

// The first anchor that starts on `line` or later (lines grow with start offsets).
template <class Index>
std::size_t first_on_line(const Index& index, std::int64_t line) {
  return first_reaching<&Index::start_line>(index, line);
}

// The terminal anchor that starts at `start_index` (the later of two), or kNoAnchor.
template <class Index>
std::size_t terminal_at(const Index& index, std::int64_t start_index) {
  // Terminals of one start keep their record order in the sorted list: the later wins.
  for (std::size_t i = first_starting_at(index, start_index + 1); i > 0; --i) {
    if (index.start_index(i - 1) != start_index) break;
    if (index.class_name(i - 1) == "Terminal") return i - 1;
  }
  return kNoAnchor;
}

// The nearest non-comment token at `before` or earlier, or kNoAnchor.
template <class Stream>
std::size_t prev_non_comment(const Stream& tokens, std::int64_t before) {
  const std::int64_t last =
      std::min<std::int64_t>(before, static_cast<std::int64_t>(tokens.size()) - 1);
  if (last < 0) return kNoAnchor;
  return tokens.plain_before(static_cast<std::size_t>(last));
}

template <class Index>
bool is_nested_clause_token(std::int64_t token_start, const Index& index) {
  // Some enclosure that starts before the token ends at or after it: the largest stop of
  // those that start before it decides.
  const std::vector<std::int64_t>& starts = index.enclosure_starts();
  const auto starts_before = static_cast<std::size_t>(
      std::lower_bound(starts.begin(), starts.end(), token_start) - starts.begin());
  return starts_before > 0 && index.enclosure_max_stops()[starts_before - 1] >= token_start;
}

// The select item, expression, comparison or FOR clause that encloses the point: the best
// class first, then the narrowest, then the first in anchor order.
template <class Index>
std::size_t enclosing_element(std::int64_t point_index, const Index& index) {
  // Only the anchors that start at the point or before it can enclose it: they are walked
  // back from there until no element anchor before can reach the point, which keeps the
  // search within the point's statement (an index not completed by index_anchors is
  // walked whole). Walking back, the first in anchor order of equal keys is the last met.
  const bool bounded = index.bounded();
  std::size_t best = kNoAnchor;
  std::pair<int, std::int64_t> best_key;
  for (std::size_t i = bounded ? first_starting_at(index, point_index + 1) : index.size(); i > 0;
       --i) {
    if (bounded && index.element_max_stop(i - 1) < point_index) break;
    // The element classes (select items, expressions, comparisons and FOR clauses) are
    // those of priority 4 or better.
    const int priority = index.priority(i - 1);
    if (priority > 4) continue;
    const std::int64_t start = index.start_index(i - 1);
    const std::int64_t stop = index.stop_index(i - 1);
    if (!(start <= point_index && point_index <= stop)) continue;
    const std::pair<int, std::int64_t> key{priority, stop - start};
    if (best == kNoAnchor || key <= best_key) {
      best = i - 1;
      best_key = key;
    }
  }
  return best;
}

// Of the items of `class_names` that start in the window before the comma, the one that
// ends last (the first on equal ends).
template <class Index>
std::size_t preceding_anchor_before_comma(std::int64_t comma_start, std::int64_t clause_start,
                                          std::int64_t clause_stop, const Index& index,
                                          bool binding_items) {
  std::size_t best = kNoAnchor;
  std::int64_t best_stop = -1;
  const std::int64_t end = std::min(clause_stop, comma_start);
  for (std::size_t i = first_starting_at(index, clause_start);
       i < index.size() && index.start_index(i) < end; ++i) {
    if (!index.select_item(i, binding_items)) continue;
    if (index.stop_index(i) > best_stop) {
      best = i;
      best_stop = index.stop_index(i);
    }
  }
  return best;
}

std::pair<std::int64_t, std::int64_t> comment_content_lines(const SourceSpan& span) {
  std::int64_t last = span.stop_line;
  if (span.stop_column == 0 && span.start_line < span.stop_line) last = span.stop_line - 1;
  return {span.start_line, last};
}

std::int64_t relation_distance(Relation relation, const SourceSpan& span,
                               std::int64_t anchor_start_index, std::int64_t anchor_start_line) {
  switch (relation) {
    case Relation::SameLine:
      return std::abs(span.start_index - anchor_start_index);
    case Relation::PrevLine:
    case Relation::BeforePrevLine:
      return span.start_line - anchor_start_line;
    case Relation::NextLine:
    case Relation::AfterNextLine:
      return anchor_start_line - comment_content_lines(span).second;
    case Relation::Overlapping:
      break;
  }
  return 0;
}

template <class Index>
NodeAnchor anchor_from_token(const ParseToken& token, const Index& index) {
  if (const std::size_t terminal = terminal_at(index, token.start_index);
      terminal != kNoAnchor && index.value(terminal) == token.value) {
    return index.anchor(terminal);
  }
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index.class_name(i) == "Terminal" && index.start_index(i) == token.start_index &&
        index.value(i) == token.value) {
      return index.anchor(i);
    }
  }
  return NodeAnchor{token.hash && !token.hash->empty() ? *token.hash : std::string_view(),
                    token.node_class && !token.node_class->empty() ? *token.node_class
                                                                   : std::string_view("Terminal"),
                    token.type,
                    token.value,
                    token.start_line,
                    token.start_column,
                    token.stop_line,
                    token.stop_column,
                    token.start_index,
                    token.stop_index,
                    token.number};
}

// The first anchor a leading comment's candidates can start at: after the comment, inside
// the window and on a later line than the comment's last.
template <class Index>
std::size_t first_leading_candidate(const SourceSpan& comment_span, std::int64_t clause_start,
                                    const Index& index) {
  const std::int64_t last_line = comment_content_lines(comment_span).second;
  return std::max({first_starting_at(index, clause_start),
                   first_starting_at(index, comment_span.stop_index + 1),
                   first_on_line(index, last_line + 1)});
}

// A binding item that starts first on the nearest following line of a FOR window.
template <class Index>
std::optional<NodeAnchor> leading_for_binding_target(const SourceSpan& comment_span,
                                                     std::int64_t clause_start,
                                                     std::int64_t clause_stop, const Index& index) {
  // The nearest line wins, then the first start, so the first such binding item in start
  // order is the one.
  for (std::size_t i = first_leading_candidate(comment_span, clause_start, index);
       i < index.size() && index.start_index(i) < clause_stop; ++i) {
    if (index.select_item(i, true)) return index.anchor(i);
  }
  return std::nullopt;
}

// The anchor on the nearest following line of the window: best class, then narrowest, then
// the first to start, then the first in anchor order; the clause keyword when there is none.
template <class Index>
std::optional<NodeAnchor> leading_target(const SourceSpan& comment_span, std::int64_t clause_start,
                                         std::int64_t clause_stop,
                                         const std::optional<ParseToken>& clause_token,
                                         const Index& index) {
  // The nearest line after the comment holds the winner, so only that line is searched.
  const std::size_t from = first_leading_candidate(comment_span, clause_start, index);
  std::size_t best = kNoAnchor;
  std::tuple<int, std::int64_t, std::int64_t> best_key;
  for (std::size_t i = from; i < index.size() && index.start_index(i) < clause_stop &&
                             index.start_line(i) == index.start_line(from);
       ++i) {
    const std::int64_t start = index.start_index(i);
    const std::tuple<int, std::int64_t, std::int64_t> key{index.priority(i),
                                                          index.stop_index(i) - start, start};
    if (best == kNoAnchor || key < best_key) {
      best = i;
      best_key = key;
    }
  }
  if (best != kNoAnchor) return index.anchor(best);
  if (clause_token) return anchor_from_token(*clause_token, index);
  return std::nullopt;
}

template <class Stream>
bool is_trailing(const Stream& tokens, std::size_t index) {
  const std::size_t prev = prev_non_comment(tokens, static_cast<std::int64_t>(index) - 1);
  return prev != kNoAnchor && tokens.at(prev).stop_line == tokens.at(index).start_line;
}

}  // namespace

std::size_t NodeIndex::first_starting_at(std::int64_t start_index) const {
  return ::lumora::parser::comments::first_starting_at(RecordIndex{*this}, start_index);
}

std::size_t NodeIndex::first_on_line(std::int64_t line) const {
  return ::lumora::parser::comments::first_on_line(RecordIndex{*this}, line);
}

const NodeAnchor* NodeIndex::terminal_at(std::int64_t start_index) const {
  const std::size_t i = ::lumora::parser::comments::terminal_at(RecordIndex{*this}, start_index);
  return i == kNoAnchor ? nullptr : &anchors[i];
}

bool _is_trailing(const std::vector<ParseToken>& tokens, std::size_t index) {
  return is_trailing(RecordStream{tokens}, index);
}

// Asked for every token of a stream, most of them "OTHER": the length picks the one or two
// names to compare.
bool is_clause_type(std::string_view type) {
  switch (type.size()) {
    case 3:
      return is(type, "FOR");
    case 4:
      return is(type, "WITH");
    case 5:
      return is(type, "WHERE") || is(type, "LIMIT");
    case 6:
      return is(type, "SELECT") || is(type, "OFFSET");
    case 8:
      return is(type, "ORDER_BY");
    default:
      return false;
  }
}

bool is_clause_token(std::int64_t lexer_type) {
  using L = omrel::OmrelLexer;
  switch (lexer_type) {
    case L::WITH:
    case L::SELECT:
    case L::FOR:
    case L::WHERE:
    case L::ORDER:
    case L::LIMIT:
    case L::OFFSET:
      return true;
    default:
      return false;
  }
}

std::vector<std::size_t> clause_positions(const std::vector<ParseToken>& tokens) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_clause_type(tokens[i].type)) out.push_back(i);
  }
  return out;
}

namespace {

// The clause window of the comment at `comment_index`, given the clause keywords' places.
template <class Stream, class Index>
std::tuple<std::optional<ParseToken>, std::int64_t, std::int64_t> clause_window(
    const Stream& tokens, std::size_t comment_index, const Index& node_index,
    const std::vector<std::size_t>& clauses) {
  // The nearest clause keyword before the comment that no select item or expression
  // encloses, then the first such after the comment that starts after it: only the clause
  // keywords' tokens are visited, from the comment's place among them.
  const auto after = std::lower_bound(clauses.begin(), clauses.end(), comment_index);
  std::optional<ParseToken> clause;
  for (auto at = after; at != clauses.begin();) {
    const auto& token = tokens.at(*--at);
    if (!is_nested_clause_token(token.start_index, node_index)) {
      clause = token;
      break;
    }
  }
  if (!clause) return {std::nullopt, -1, kOpenStop};
  std::int64_t stop = kOpenStop;
  for (auto at = after; at != clauses.end(); ++at) {
    const std::int64_t start = tokens.at(*at).start_index;
    if (start > clause->start_index && !is_nested_clause_token(start, node_index)) {
      stop = start;
      break;
    }
  }
  const std::int64_t start = clause->start_index;
  return {std::move(clause), start, stop};
}

}  // namespace

std::tuple<std::optional<ParseToken>, std::int64_t, std::int64_t> _clause_window(
    const std::vector<ParseToken>& tokens, std::size_t comment_index, const NodeIndex& node_index,
    const std::vector<std::size_t>* clauses) {
  std::vector<std::size_t> found;
  if (clauses == nullptr) {
    found = clause_positions(tokens);
    clauses = &found;
  }
  return clause_window(RecordStream{tokens}, comment_index, RecordIndex{node_index}, *clauses);
}

namespace {

// The runs of collect_comment_runs, with the stream places of its comments (in order) when
// known, so that only they are visited.
template <class Stream>
std::vector<CommentRun> comment_runs(const Stream& tokens, const std::vector<std::size_t>* places) {
  std::vector<CommentRun> runs;
  std::size_t i = 0;
  std::size_t next_place = 0;
  while (i < tokens.size()) {
    if (places != nullptr) {
      // The next comment at or after i.
      while (next_place < places->size() && (*places)[next_place] < i) ++next_place;
      if (next_place == places->size()) break;
      i = (*places)[next_place];
    } else if (!tokens.is_comment(i)) {
      ++i;
      continue;
    }
    if (is_trailing(tokens, i)) {
      runs.push_back({i, {tokens.at(i)}});
      ++i;
      continue;
    }
    std::size_t j = i;
    std::vector<ParseToken> collected;
    while (j < tokens.size() && tokens.is_comment(j)) {
      const std::size_t prev = prev_non_comment(tokens, static_cast<std::int64_t>(j) - 1);
      if (prev != kNoAnchor && tokens.at(prev).stop_line == tokens.at(j).start_line) break;
      collected.push_back(tokens.at(j));
      ++j;
    }
    if (!collected.empty()) runs.push_back({i, std::move(collected)});
    i = j > i ? j : i + 1;
  }
  return runs;
}

}  // namespace

std::vector<CommentRun> collect_comment_runs(const std::vector<ParseToken>& tokens) {
  return comment_runs(RecordStream{tokens}, nullptr);
}

SourceSpan _comment_span(const std::vector<ParseToken>& comments) {
  const ParseToken& first = comments.front();
  const ParseToken& last = comments.back();
  return {first.start_line, first.start_column, last.stop_line,
          last.stop_column, first.start_index,  last.stop_index};
}

std::string _anchor_relation(std::int64_t comment_start_index, std::int64_t comment_stop_index,
                             std::int64_t comment_first_line, std::int64_t comment_last_line,
                             const NodeAnchor& anchor) {
  if (anchor.start_index <= comment_start_index && comment_start_index <= anchor.stop_index)
    return "overlapping";
  if (comment_start_index <= anchor.start_index && anchor.start_index <= comment_stop_index)
    return "overlapping";
  if (comment_first_line <= anchor.start_line && anchor.start_line <= comment_last_line)
    return "same_line";
  if (anchor.start_line == comment_first_line - 1) return "prev_line";
  if (anchor.start_line < comment_first_line - 1) return "before_prev_line";
  if (anchor.start_line == comment_last_line + 1) return "next_line";
  return "after_next_line";
}

namespace {

template <class Stream, class Index>
std::optional<NodeAnchor> resolve_anchor(const Stream& tokens, std::size_t comment_index,
                                         const SourceSpan& comment_span, const Index& node_index,
                                         const std::vector<std::size_t>& clauses) {
  const auto [clause_token, clause_start, clause_stop] =
      clause_window(tokens, comment_index, node_index, clauses);
  const bool trailing = is_trailing(tokens, comment_index);
  if (clause_token && one_of(clause_token->type, kTrailingOnlyClauseTypes)) {
    if (!trailing) return std::nullopt;
    const std::size_t prev = prev_non_comment(tokens, static_cast<std::int64_t>(comment_index) - 1);
    if (prev == kNoAnchor) return std::nullopt;
    return anchor_from_token(tokens.at(prev), node_index);
  }
  if (trailing) {
    const std::size_t prev_place =
        prev_non_comment(tokens, static_cast<std::int64_t>(comment_index) - 1);
    if (prev_place == kNoAnchor) return std::nullopt;
    const auto& prev = tokens.at(prev_place);
    if (prev.type == "COMMA") {
      if (clause_token && one_of(clause_token->type, kListClauseTypes)) {
        if (const std::size_t item =
                preceding_anchor_before_comma(prev.start_index, clause_start, clause_stop,
                                              node_index, clause_token->type == "FOR");
            item != kNoAnchor) {
          return node_index.anchor(item);
        }
      }
      if (const std::size_t element = enclosing_element(prev.start_index, node_index);
          element != kNoAnchor)
        return node_index.anchor(element);
      return anchor_from_token(prev, node_index);
    }
    return anchor_from_token(prev, node_index);
  }
  if (clause_token && clause_token->type == "FOR") {
    if (std::optional<NodeAnchor> binding =
            leading_for_binding_target(comment_span, clause_start, clause_stop, node_index)) {
      return binding;
    }
  }
  return leading_target(comment_span, clause_start, clause_stop, clause_token, node_index);
}

}  // namespace

std::optional<NodeAnchor> resolve_comment_anchor(const std::vector<ParseToken>& tokens,
                                                 std::size_t comment_index,
                                                 const SourceSpan& comment_span,
                                                 const NodeIndex& node_index,
                                                 const std::vector<std::size_t>* clauses) {
  std::vector<std::size_t> found;
  if (clauses == nullptr) {
    found = clause_positions(tokens);
    clauses = &found;
  }
  return resolve_anchor(RecordStream{tokens}, comment_index, comment_span, RecordIndex{node_index},
                        *clauses);
}

// --- the plan ------------------------------------------------------------------------------

namespace {

Value comment_payload(const std::vector<ParseToken>& comments) {
  auto trimmed = [](std::string_view value) {
    while (value.ends_with('\n')) value.remove_suffix(1);
    return value;
  };
  static const Value shape = key_shape({"text"_pv, "span"_pv});
  // A run of one comment (the most common) is its own text; the span is written on the stack.
  Value text;
  if (comments.size() == 1) {
    text = Value(trimmed(comments.front().value));
  } else {
    std::string joined;
    for (std::size_t i = 0; i < comments.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += trimmed(comments[i].value);
    }
    text = Value(joined);
  }
  const SourceSpan s = _comment_span(comments);
  DenseText span;
  return shaped(shape, std::move(text),
                Value::ascii_str(write_dense_span(span, s.start_line, s.start_column, s.stop_line,
                                                  s.stop_column, s.start_index, s.stop_index)));
}

struct Candidate {
  std::int64_t distance;
  Relation relation;
  std::size_t anchor;
  std::int64_t start_index;
};

template <class Index>
Value possible_anchors(const SourceSpan& span, const Index& node_index, std::size_t limit) {
  // Every anchor relates to the comment by its line (or overlaps it), and the candidates rank
  // by relation, then distance, then start: next line, previous line, the comment's own
  // lines, the lines after (nearest first), the lines before (nearest first), overlapping.
  // So the best `limit` lie on few lines around the comment, and only those are searched:
  // the cost does not grow with the rest of the script. One candidate stands for each
  // start offset and relation: of the anchors that start there, the best class (the first
  // on a tie).
  const auto [first_line, last_line] = comment_content_lines(span);
  const std::size_t count = node_index.size();
  auto overlapping = [&](std::size_t i) {
    const std::int64_t start = node_index.start_index(i);
    const std::int64_t stop = node_index.stop_index(i);
    return (start <= span.start_index && span.start_index <= stop) ||
           (span.start_index <= start && start <= span.stop_index);
  };
  // The candidates come in the order of their relations, and within a relation but the
  // comment's own lines in the order of their rank (one line after another by distance, each
  // by start): so the search stops once `limit` are found, and only the candidates on the
  // comment's own lines are sorted (by distance, then start).
  std::vector<Candidate> slots;
  slots.reserve(limit + 8);
  // The candidates of anchors[from, to) that do (or do not) overlap the comment; those past
  // `limit` are left out when the range comes in rank order.
  auto add = [&](std::size_t from, std::size_t to, bool overlaps, Relation line_relation) {
    const Relation relation = overlaps ? Relation::Overlapping : line_relation;
    const bool ranked = relation != Relation::SameLine;
    for (std::size_t i = from; i < to && !(ranked && slots.size() >= limit);) {
      std::size_t best = kNoAnchor;
      int best_priority = 0;
      std::size_t j = i;
      const std::int64_t start = node_index.start_index(i);
      for (; j < to && node_index.start_index(j) == start; ++j) {
        if (overlapping(j) != overlaps) continue;
        const int priority = node_index.priority(j);
        if (best == kNoAnchor || priority < best_priority) {
          best = j;
          best_priority = priority;
        }
      }
      if (best != kNoAnchor) {
        slots.push_back({relation_distance(relation, span, start, node_index.start_line(best)),
                         relation, best, start});
      }
      i = j;
    }
  };
  auto line_range = [&](std::int64_t first, std::int64_t last) {
    return std::make_pair(first_on_line(node_index, first), first_on_line(node_index, last + 1));
  };
  const auto [next_from, next_to] = line_range(last_line + 1, last_line + 1);
  add(next_from, next_to, false, Relation::NextLine);
  const auto [prev_from, prev_to] = line_range(first_line - 1, first_line - 1);
  if (slots.size() < limit) add(prev_from, prev_to, false, Relation::PrevLine);
  if (slots.size() < limit) {
    const std::size_t same_begin = slots.size();
    const auto [same_from, same_to] = line_range(first_line, last_line);
    add(same_from, same_to, false, Relation::SameLine);
    std::stable_sort(slots.begin() + static_cast<std::ptrdiff_t>(same_begin), slots.end(),
                     [](const Candidate& a, const Candidate& b) {
                       return std::make_pair(a.distance, a.start_index) <
                              std::make_pair(b.distance, b.start_index);
                     });
  }
  // Whole lines in order of distance, until enough candidates are found.
  for (std::size_t i = next_to; i < count && slots.size() < limit;) {
    const std::size_t to = first_on_line(node_index, node_index.start_line(i) + 1);
    add(i, to, false, Relation::AfterNextLine);
    i = to;
  }
  for (std::size_t i = prev_from; i > 0 && slots.size() < limit;) {
    const std::size_t from = first_on_line(node_index, node_index.start_line(i - 1));
    add(from, i, false, Relation::BeforePrevLine);
    i = from;
  }
  if (slots.size() < limit) add(0, count, true, Relation::Overlapping);

  Value out = Value::list();
  for (std::size_t i = 0; i < std::min(limit, slots.size()); ++i) {
    out.as_list().append(anchor_dict(node_index.anchor(slots[i].anchor),
                                     &relation_value(slots[i].relation),
                                     node_index.ascii_values()));
  }
  return out;
}

}  // namespace

Value _possible_anchors(const SourceSpan& span, const NodeIndex& node_index, std::size_t limit) {
  return possible_anchors(span, RecordIndex{node_index}, limit);
}

Value extract_comment_attachments(const std::vector<ASTNode>& native_nodes,
                                  const std::vector<HiddenToken>& hidden_tokens) {
  return attachment_plan(build_parse_token_stream(native_nodes, hidden_tokens),
                         build_node_index(native_nodes));
}

namespace {

template <class Stream, class Index>
Value plan_of(const Stream& stream, const Index& index,
              const std::vector<std::size_t>* comment_places,
              const std::vector<std::size_t>& clauses) {
  Value attached = Value::list();
  Value unrecognized = Value::list();
  static const Value shape =
      key_shape({"comment"_pv, "anchor"_pv, "possible_anchors"_pv, "attachment"_pv});
  for (const CommentRun& run : comment_runs(stream, comment_places)) {
    const SourceSpan span = _comment_span(run.comments);
    const std::optional<NodeAnchor> anchor =
        resolve_anchor(stream, run.start, span, index, clauses);
    Value entry = shaped(shape, comment_payload(run.comments),
                         anchor ? anchor_dict(*anchor, nullptr, index.ascii_values()) : Value(),
                         possible_anchors(span, index, 8),
                         is_trailing(stream, run.start) ? "trailing"_pv : "leading"_pv);
    (anchor ? attached : unrecognized).as_list().append(std::move(entry));
  }
  return Value::dict({{"attached_comments"_pv, std::move(attached)},
                      {"unrecognized_comments"_pv, std::move(unrecognized)}});
}

}  // namespace

Value attachment_plan(const std::vector<ParseToken>& stream, const NodeIndex& index) {
  const std::vector<std::size_t> clauses = clause_positions(stream);
  return plan_of(RecordStream{stream}, RecordIndex{index}, nullptr, clauses);
}

Value attachment_plan(const std::vector<ParseToken>& stream, const NodeIndex& index,
                      const std::vector<std::size_t>& comment_places,
                      const std::vector<std::size_t>& clause_places) {
  return plan_of(RecordStream{stream}, RecordIndex{index}, &comment_places, clause_places);
}

// --- the records of a walk over the runtime's tree -------------------------------------------

namespace {

// The stream of the terminals with the comments among them, at the places the walk gave.
class TreeStream {
 public:
  TreeStream(const TreeRecords& records, const std::vector<std::size_t>& comment_places)
      : records_(records), places_(comment_places), run_starts_(comment_places.size()) {
    // The first place of the run of adjacent comments that each comment belongs to.
    for (std::size_t k = 0; k < places_.size(); ++k)
      run_starts_[k] = k > 0 && places_[k - 1] + 1 == places_[k] ? run_starts_[k - 1] : places_[k];
  }
  std::size_t size() const { return records_.terminals.size() + records_.comments.size(); }
  bool is_comment(std::size_t i) const {
    return std::binary_search(places_.begin(), places_.end(), i);
  }
  // The nearest non-comment token at `i` or before it (i < size()), or kNoAnchor: the one
  // before the run of comments that holds `i`, when `i` is a comment.
  std::size_t plain_before(std::size_t i) const {
    const auto place = std::lower_bound(places_.begin(), places_.end(), i);
    if (place == places_.end() || *place != i) return i;
    const std::size_t run_start = run_starts_[static_cast<std::size_t>(place - places_.begin())];
    return run_start == 0 ? kNoAnchor : run_start - 1;
  }
  ParseToken at(std::size_t i) const {
    const auto place = std::lower_bound(places_.begin(), places_.end(), i);
    const auto comments_before = static_cast<std::size_t>(place - places_.begin());
    if (place != places_.end() && *place == i) return records_.comments[comments_before];
    const TreeTerminal& t = records_.terminals[i - comments_before];
    return {structural_kind(t.token_type),
            t.text,
            t.start_line,
            t.start_column,
            t.stop_line,
            t.stop_column,
            t.start_index,
            t.stop_index,
            std::string_view(),
            std::string_view("Terminal"),
            t.number};
  }

 private:
  const TreeRecords& records_;
  const std::vector<std::size_t>& places_;
  std::vector<std::size_t> run_starts_;
};

// The anchors of the walk in pre-order (which is start order), with the lookup tables.
class TreeIndex {
 public:
  explicit TreeIndex(const TreeRecords& records) : records_(records), anchors_(records.anchors) {}

  std::size_t size() const { return anchors_.size(); }
  std::int64_t start_index(std::size_t i) const { return anchors_[i].start_index; }
  std::int64_t stop_index(std::size_t i) const { return anchors_[i].stop_index; }
  std::int64_t start_line(std::size_t i) const { return anchors_[i].start_line; }
  std::string_view class_name(std::size_t i) const {
    const std::uint32_t ref = anchors_[i].ref;
    return (ref & kTreeContextBit) == 0 ? terminal_name()
                                        : records_.contexts[ref & ~kTreeContextBit].role->name;
  }
  // class_priority(class_name(i)), which the class's role holds.
  int priority(std::size_t i) const {
    const std::uint32_t ref = anchors_[i].ref;
    return (ref & kTreeContextBit) == 0 ? kTerminalPriority
                                        : records_.contexts[ref & ~kTreeContextBit].role->priority;
  }
  // Whether the anchor is a select item (a binding item with `binding`), as its class's role
  // tells.
  bool select_item(std::size_t i, bool binding) const {
    const std::uint32_t ref = anchors_[i].ref;
    if ((ref & kTreeContextBit) == 0) return false;
    const AnchorClass& role = *records_.contexts[ref & ~kTreeContextBit].role;
    return binding ? role.select_single_table : role.select_single;
  }
  // The value as NodeAnchor::value holds it (empty when it is put together from pieces).
  std::string_view value(std::size_t i) const {
    const std::uint32_t ref = anchors_[i].ref;
    if ((ref & kTreeContextBit) == 0) return records_.terminals[ref].text;
    const TreeContext& c = records_.contexts[ref & ~kTreeContextBit];
    if (c.own_value) return c.value;
    return c.text_end - c.text_begin == 1 ? records_.terminals[c.text_begin].text
                                          : std::string_view();
  }
  NodeAnchor anchor(std::size_t i) const {
    const std::uint32_t ref = anchors_[i].ref;
    if ((ref & kTreeContextBit) == 0) {
      const TreeTerminal& t = records_.terminals[ref];
      return {std::string_view(),
              terminal_name(),
              structural_kind(t.token_type),
              t.text,
              t.start_line,
              t.start_column,
              t.stop_line,
              t.stop_column,
              t.start_index,
              t.stop_index,
              t.number};
    }
    const TreeContext& c = records_.contexts[ref & ~kTreeContextBit];
    const native_parser::SourceSpan& s = c.span;
    NodeAnchor out{std::string_view(), c.role->name,   c.role->type, value(i),
                   s.start_line,       s.start_column, s.stop_line,  s.stop_column,
                   s.start_index,      s.stop_index,   c.number};
    if (!c.own_value && c.text_end - c.text_begin > 1) {
      // A context's text is its stretch of the terminals' texts, put together by the dict.
      // The room holds a text for every terminal, but only the stretches of the anchors
      // asked for are written (a plan reads a few anchors of a long script).
      if (pieces_ == nullptr) pieces_.reset(PieceAllocator().allocate(records_.terminals.size()));
      std::string_view* const pieces = pieces_.get();
      for (std::uint32_t k = c.text_begin; k < c.text_end; ++k)
        std::construct_at(pieces + k, records_.terminals[k].text);
      out.pieces = pieces + c.text_begin;
      out.piece_count = c.text_end - c.text_begin;
    }
    return out;
  }
  bool bounded() const { return true; }
  bool ascii_values() const { return records_.ascii; }
  std::int64_t element_max_stop(std::size_t i) const { return anchors_[i].element_max_stop; }
  const std::vector<std::int64_t>& enclosure_starts() const { return records_.enclosure_starts; }
  const std::vector<std::int64_t>& enclosure_max_stops() const {
    return records_.enclosure_max_stops;
  }

 private:
  static std::string_view terminal_name() {
    static const std::string_view name = anchor_class("Terminal")->name;
    return name;
  }
  static constexpr int kTerminalPriority = 8;  // class_priority("Terminal")

  // Room for the terminals' texts, of which only those written are read (a string_view
  // needs no destruction).
  using PieceAllocator = std::allocator<std::string_view>;
  struct FreePieces {
    std::size_t size;
    void operator()(std::string_view* pieces) const { PieceAllocator().deallocate(pieces, size); }
  };

  const TreeRecords& records_;
  const std::vector<TreeAnchor>& anchors_;
  mutable std::unique_ptr<std::string_view[], FreePieces> pieces_{nullptr,
                                                                  {records_.terminals.size()}};
};

}  // namespace

Value attachment_plan(const TreeRecords& records) {
  // The stream places of the comments and of the clause keywords.
  std::vector<std::size_t> comment_places(records.comments.size());
  for (std::size_t k = 0; k < comment_places.size(); ++k)
    comment_places[k] = records.comment_before[k] + k;
  std::vector<std::size_t> clause_places;
  clause_places.reserve(records.clause_terminals.size());
  std::size_t comments = 0;
  for (const std::uint32_t t : records.clause_terminals) {
    while (comments < comment_places.size() && records.comment_before[comments] <= t) ++comments;
    clause_places.push_back(t + comments);
  }
  return plan_of(TreeStream(records, comment_places), TreeIndex(records), &comment_places,
                 clause_places);
}

Value extract_comment_tokens(const std::vector<ASTNode>& native_nodes,
                             const std::vector<HiddenToken>& hidden_tokens) {
  Value tokens = Value::list();
  for (const ParseToken& token : build_parse_token_stream(native_nodes, hidden_tokens)) {
    tokens.as_list().append(token.to_dict());
  }
  return Value::dict({{"tokens"_pv, std::move(tokens)}});
}

// --- attachment ----------------------------------------------------------------------------

namespace {

using IndexSpan = std::pair<std::int64_t, std::int64_t>;

Value field(const Value& dict, std::string_view key) {
  if (!dict.is_dict())
    throw pycompat::TypeError("expected a dict, not " + std::string(dict.type_name()));
  if (const Value* found = dict.as_dict().find(key)) return *found;
  return Value();
}

// The text form of a value; none (or absent) is the empty text.
std::string text_of(const Value& value) { return value.is_none() ? std::string() : value.str(); }

bool truthy(const Value& value) { return !value.is_none() && value.truthy(); }

std::int64_t to_int(const Value& value) {
  if (value.is_int64()) return value.as_int();
  if (value.is_bool()) return value.as_bool() ? 1 : 0;
  if (value.is_str()) {
    const Value parsed = pycompat::parse_int(value.as_str());
    if (parsed.is_int64()) return parsed.as_int();
  }
  if (value.is_float()) return static_cast<std::int64_t>(value.as_float());
  throw pycompat::TypeError("int() argument must be a string or a number, not '" +
                            std::string(value.type_name()) + "'");
}

std::optional<IndexSpan> antlr_span(const Value& feature) {
  const Value start = field(feature, "start_index");
  const Value stop = field(feature, "stop_index");
  if (start.is_none() || stop.is_none()) return std::nullopt;
  return IndexSpan{to_int(start), to_int(stop)};
}

bool spans_overlap(const IndexSpan& left, const IndexSpan& right) {
  return left.first <= right.second && right.first <= left.second;
}
bool span_contains(const IndexSpan& outer, std::int64_t index) {
  return outer.first <= index && index <= outer.second;
}
std::int64_t width(const IndexSpan& span) { return span.second - span.first; }

const std::vector<Value>& items_of(const Value& list) { return list.as_list().items(); }

std::optional<IndexSpan> anchor_indices(const Value& anchor) {
  return _parse_dense_span_indices(text_of(field(anchor, "span")));
}

Value find_widest_expression_for_anchor_span(const IndexSpan& anchor_span, const Value& features) {
  Value best;
  std::int64_t best_width = -1;
  for (const Value& feature : items_of(features)) {
    if (in(atomic_call_extraction(), text_of(field(feature, "function")))) continue;
    const std::optional<IndexSpan> span = antlr_span(feature);
    if (!span || !(span->first <= anchor_span.first && span->second >= anchor_span.second))
      continue;
    if (width(*span) > best_width) {
      best = feature;
      best_width = width(*span);
    }
  }
  return best;
}

Value find_innermost_feature_at(std::int64_t point, const Value& features) {
  Value best;
  std::optional<std::int64_t> best_width;
  for (const Value& feature : items_of(features)) {
    const std::optional<IndexSpan> span = antlr_span(feature);
    if (!span || !span_contains(*span, point)) continue;
    if (!best_width || width(*span) < *best_width) {
      best = feature;
      best_width = width(*span);
    }
  }
  return best;
}

// The narrowest candidate containing the point (the first of equally narrow ones), else the
// last candidate.
Value narrowest_antlr_feature_at(const std::vector<Value>& candidates,
                                 std::optional<std::int64_t> point) {
  if (point) {
    const Value* best = nullptr;
    std::int64_t best_width = 0;
    for (const Value& candidate : candidates) {
      const std::optional<IndexSpan> span = antlr_span(candidate);
      if (!span || !span_contains(*span, *point)) continue;
      if (best == nullptr || width(*span) < best_width) {
        best = &candidate;
        best_width = width(*span);
      }
    }
    if (best != nullptr) return *best;
  }
  return candidates.back();
}

std::optional<std::int64_t> start_line_of(const Value& feature) {
  const Value line = field(feature, "start_line");
  if (line.is_none()) return std::nullopt;
  return to_int(line);
}

bool is_identifier_reference(const Value& feature) {
  const std::string function = text_of(field(feature, "function"));
  return function == "FEATURE_IDENTIFIER" || function == "FEATURE_OR_FIELD_IDENTIFIER";
}

// The first feature registered under `name`, or none.
Value feature_named(const Value& name, const Value& features) {
  for (const Value& feature : items_of(features)) {
    if (field(feature, "feature_name") == name) return feature;
  }
  return Value();
}

std::optional<std::string> resolve_antlr_param_name(const std::string& param_id,
                                                    const Value& features) {
  for (const Value& feature : items_of(features)) {
    if (field(feature, "feature_name") != Value(param_id)) continue;
    const Value value = field(feature, "value");
    if (!value.is_none()) return value.str();
    const Value used = field(feature, "feature_used");
    if (!used.is_none()) return used.str();
  }
  return std::nullopt;
}

Value definition_expression_target(const Value& target, const Value& features) {
  if (!truthy(field(target, "as_name"))) return target;
  const Value expression = field(target, "expression");
  if (!truthy(expression)) return target;
  Value source = feature_named(expression, features);
  return source.is_none() ? target : source;
}

std::pair<Value, std::optional<std::string>> interior_comma_leaf_target(const Value& anchor,
                                                                        const Value& entry,
                                                                        const Value& features) {
  const std::optional<IndexSpan> indices = anchor_indices(anchor);
  if (!indices) return {Value(), std::nullopt};
  const Value possible = field(entry, "possible_anchors");
  if (!possible.is_list()) return {Value(), std::nullopt};
  for (const Value& candidate : items_of(possible)) {
    if (text_of(field(candidate, "value")) != ",") continue;
    const std::optional<IndexSpan> comma =
        _parse_dense_span_indices(text_of(field(candidate, "span")));
    if (!comma || comma->second > indices->second) continue;
    Value leaf = find_innermost_feature_at(comma->first, features);
    if (!leaf.is_none()) return {leaf, std::string("Terminal")};
  }
  return {Value(), std::nullopt};
}

void append_comment(const Value& target, std::string_view attachment,
                    const std::string& comment_text,
                    const std::optional<std::string>& anchor_class) {
  pycompat::Dict& dict = target.as_dict();
  const std::string_view key = attachment == "leading" ? "leading_comments" : "trailing_comments";
  Value list = dict.setdefault(Value(key), Value::list());
  bool present = false;
  for (const Value& text : list.as_list()) present = present || text == Value(comment_text);
  if (!present) list.as_list().append(Value(comment_text));
  if (attachment == "trailing" && anchor_class && !anchor_class->empty()) {
    Value anchors = dict.setdefault(Value("trailing_comment_anchors"), Value::list());
    anchors.as_list().append(Value(*anchor_class));
  }
}

const std::vector<Value>& plan_list(const Value& attachments, std::string_view key) {
  static const std::vector<Value> kEmpty;
  const Value list = field(attachments, key);
  if (list.is_none()) return kEmpty;
  return list.as_list().items();
}

}  // namespace

std::string _normalize_comment_text(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::pair<std::int64_t, std::int64_t>> _parse_dense_span_indices(
    std::string_view span) {
  const std::size_t at = span.find("idx:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = pycompat::strip(span.substr(at + 4));
  if (rest.ends_with(')')) rest.remove_suffix(1);
  const std::size_t to = rest.find(" to ");
  const std::string_view start_part =
      pycompat::strip(to == std::string_view::npos ? rest : rest.substr(0, to));
  const std::string_view stop_part =
      to == std::string_view::npos ? std::string_view() : pycompat::strip(rest.substr(to + 4));
  auto read = [](std::string_view digits) -> std::optional<std::int64_t> {
    std::string_view body = digits;
    if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
    if (body.empty() || body.size() > 18) return std::nullopt;
    for (char c : body) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const std::int64_t magnitude = std::stoll(std::string(body));
    return digits.starts_with('-') ? -magnitude : magnitude;
  };
  const std::optional<std::int64_t> start = read(start_part);
  const std::optional<std::int64_t> stop = read(stop_part);
  if (!start || !stop) return std::nullopt;
  return std::make_pair(*start, *stop);
}

std::optional<std::int64_t> _parse_anchor_start_line(const Value& anchor) {
  static const pycompat::re::PatternPtr re = pycompat::re::compile("pos:\\s*(\\d+),", 0);
  const std::string span = text_of(field(anchor, "span"));
  std::optional<pycompat::re::Match> match = re->search(span);
  if (!match) return std::nullopt;
  const Value line = pycompat::parse_int(match->group_text(1));
  if (!line.is_int64()) return std::nullopt;
  return line.as_int();
}

Value _find_select_single_target(const Value& anchor, const Value& features) {
  const std::string anchor_text = text_of(field(anchor, "value"));
  const std::optional<IndexSpan> indices = anchor_indices(anchor);
  const std::optional<std::int64_t> anchor_start =
      indices ? std::optional(indices->first) : std::nullopt;
  const std::optional<std::int64_t> anchor_line = _parse_anchor_start_line(anchor);

  // 1. References of the anchor's name at the anchor's line or position.
  std::vector<Value> candidates;
  for (const Value& feature : items_of(features)) {
    if (!is_identifier_reference(feature) || text_of(field(feature, "feature_used")) != anchor_text)
      continue;
    bool placed = false;
    if (anchor_line) {
      const std::optional<std::int64_t> line = start_line_of(feature);
      placed = line && *line == *anchor_line;
    }
    if (!placed && anchor_start) {
      const std::optional<IndexSpan> span = antlr_span(feature);
      placed = span && span_contains(*span, *anchor_start);
    }
    if (placed) candidates.push_back(feature);
  }
  // A reference inside the anchor's own text is the anchor's: another reference of the name
  // on its line (A in WITH A := 1, /* c */ B := A + 1) belongs to another item.
  if (indices) {
    std::vector<Value> inside;
    for (const Value& c : candidates) {
      const std::optional<IndexSpan> span = antlr_span(c);
      if (span && spans_overlap(*span, *indices)) inside.push_back(c);
    }
    if (!inside.empty()) candidates = std::move(inside);
  }
  if (!candidates.empty()) {
    std::vector<Value> unaliased;
    for (const Value& c : candidates) {
      if (!truthy(field(c, "as_name"))) unaliased.push_back(c);
    }
    if (unaliased.empty()) return candidates.front();
    std::vector<Value> main;
    for (const Value& c : unaliased) {
      if (field(c, "namespace") == Value("MAIN")) main.push_back(c);
    }
    return narrowest_antlr_feature_at(main.empty() ? unaliased : main, anchor_start);
  }

  // 2. Alias entries of the name.
  std::vector<Value> aliased;
  for (const Value& feature : items_of(features)) {
    if (truthy(field(feature, "as_name")) &&
        text_of(field(feature, "feature_used")) == anchor_text) {
      aliased.push_back(feature);
    }
  }
  if (!aliased.empty()) {
    std::vector<std::pair<std::int64_t, Value>> scored;
    for (const Value& entry : aliased) {
      const Value expression = field(entry, "expression");
      if (!truthy(expression)) continue;
      const Value source = feature_named(expression, features);
      if (source.is_none()) continue;
      if (indices) {
        if (const std::optional<IndexSpan> span = antlr_span(source);
            span && spans_overlap(*span, *indices)) {
          scored.emplace_back(width(*span), source);
        }
        if (const std::optional<IndexSpan> span = antlr_span(entry);
            span && spans_overlap(*span, *indices)) {
          scored.emplace_back(width(*span), source);
        }
      }
    }
    if (!scored.empty()) {
      std::stable_sort(scored.begin(), scored.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      return scored.front().second;
    }
    for (const Value& entry : aliased) {
      if (!anchor_line) break;
      const std::optional<std::int64_t> line = start_line_of(entry);
      if (!line || *line != *anchor_line) continue;
      const Value expression = field(entry, "expression");
      if (truthy(expression)) {
        Value source = feature_named(expression, features);
        if (!source.is_none()) return source;
      }
      return entry;
    }
  }

  // 3. Position alone.
  if (indices) {
    Value widest = find_widest_expression_for_anchor_span(*indices, features);
    if (!widest.is_none()) return widest;
  }
  if (!anchor_start) return Value();
  return find_innermost_feature_at(*anchor_start, features);
}

Value _find_definition_target(const Value& anchor, const Value& features) {
  const std::string anchor_text = text_of(field(anchor, "value"));
  const std::optional<IndexSpan> indices = anchor_indices(anchor);

  // 1. Alias definitions whose aliased expression overlaps the anchor.
  std::vector<std::pair<std::int64_t, Value>> scored;
  for (const Value& feature : items_of(features)) {
    if (!truthy(field(feature, "as_name")) ||
        text_of(field(feature, "feature_used")) != anchor_text)
      continue;
    const Value expression = field(feature, "expression");
    if (!truthy(expression)) continue;
    const Value source = feature_named(expression, features);
    if (source.is_none() || !indices) continue;
    const std::optional<IndexSpan> span = antlr_span(source);
    if (span && spans_overlap(*span, *indices)) scored.emplace_back(width(*span), source);
  }
  if (!scored.empty()) {
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return scored.front().second;
  }
  // 2. Identifier references of the name.
  for (const Value& feature : items_of(features)) {
    if (!is_identifier_reference(feature) || text_of(field(feature, "feature_used")) != anchor_text)
      continue;
    const std::optional<IndexSpan> span = antlr_span(feature);
    if (!indices || !span || spans_overlap(*span, *indices)) return feature;
  }
  // 3. Position.
  if (!indices) return Value();
  return find_innermost_feature_at(indices->first, features);
}

Value _find_for_table_binding_target(const Value& anchor, const Value& features) {
  const std::string anchor_text = text_of(field(anchor, "value"));
  const std::optional<IndexSpan> indices = anchor_indices(anchor);
  for (const Value& feature : items_of(features)) {
    if (!in(bind_functions(), text_of(field(feature, "function")))) continue;
    const Value params = field(feature, "params");
    if (!(params.is_list() || params.is_tuple()) || params.items().size() < 2) continue;
    const Value& names = params.items()[1];
    if (!names.is_list()) continue;
    bool binds = false;
    for (const Value& param : names.as_list()) {
      const std::optional<std::string> name = resolve_antlr_param_name(param.str(), features);
      binds = binds || (name && *name == anchor_text);
    }
    if (!binds) continue;
    const std::optional<IndexSpan> span = antlr_span(feature);
    if (!indices || !span || spans_overlap(*span, *indices)) return feature;
  }
  return _find_definition_target(anchor, features);
}

Value _find_terminal_attachment_target(const Value& anchor, const Value& features) {
  const std::string anchor_text = text_of(field(anchor, "value"));
  const std::optional<IndexSpan> indices = anchor_indices(anchor);
  std::vector<Value> matches;
  for (const Value& feature : items_of(features)) {
    const std::string function = text_of(field(feature, "function"));
    if ((function == "FEATURE_LITERAL" || function == "FIELD_LITERAL" ||
         function == "OTHER_LITERAL") &&
        text_of(field(feature, "value")) == anchor_text) {
      matches.push_back(feature);
    }
  }
  if (matches.empty()) return Value();
  if (matches.size() == 1) return matches.front();
  if (indices) {
    std::vector<Value> containing;
    std::vector<Value> unplaced;
    for (const Value& match : matches) {
      const std::optional<IndexSpan> span = antlr_span(match);
      if (!span) {
        unplaced.push_back(match);
      } else if (span_contains(*span, indices->first)) {
        containing.push_back(match);
      }
    }
    if (!containing.empty()) return narrowest_antlr_feature_at(containing, indices->first);
    if (unplaced.size() == 1) return unplaced.front();
  }
  return matches.front();
}

Value _find_calling_feature_for_point(std::int64_t point_index, const Value& features,
                                      const Value& exclude_feature_name) {
  std::vector<std::pair<std::int64_t, Value>> scored;
  for (const Value& feature : items_of(features)) {
    if (!exclude_feature_name.is_none() && field(feature, "feature_name") == exclude_feature_name)
      continue;
    if (in(atomic_call_extraction(), text_of(field(feature, "function")))) continue;
    const std::optional<IndexSpan> span = antlr_span(feature);
    if (!span || !span_contains(*span, point_index)) continue;
    scored.emplace_back(width(*span), feature);
  }
  if (scored.empty()) return Value();
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return scored.front().second;
}

Value _resolve_attachment_target(const Value& anchor, std::string_view, const Value& features) {
  const std::string cls = text_of(field(anchor, "class_name"));
  const std::optional<IndexSpan> indices = anchor_indices(anchor);
  if (in(select_single_table_class_names(), cls))
    return _find_for_table_binding_target(anchor, features);
  if (in(select_single_class_names(), cls) || cls == "FeatureIdentifierDefault") {
    return _find_select_single_target(anchor, features);
  }
  if (cls == "Terminal") {
    if (indices) {
      Value inner = find_innermost_feature_at(indices->first, features);
      if (!inner.is_none()) return inner;
    }
    Value literal = _find_terminal_attachment_target(anchor, features);
    if (!literal.is_none()) return literal;
  }
  if (!indices) return Value();
  return find_innermost_feature_at(indices->first, features);
}

namespace {

// The spans of the texts that calls keep as written, among the parser features: a RECURSE or
// TRANSFORM body (with the comments written in it or next to it), EVAL_CONST's expression,
// EXTEND's texts after ON, the source texts of the column sources and bindings and a UDF's SQL
// body are compiled and formatted from that text, which keeps the comments written inside it.
std::vector<IndexSpan> query_body_spans(const Value& antlr_features) {
  std::vector<IndexSpan> spans;
  const auto add = [&](const Value* span) {
    if (span == nullptr || !span->is_list() || items_of(*span).size() != 2) return;
    spans.emplace_back(to_int(items_of(*span)[0]), to_int(items_of(*span)[1]));
  };
  for (const Value& feature : items_of(antlr_features)) {
    add(feature.as_dict().find(std::string_view("body_span")));
    const Value* many = feature.as_dict().find(std::string_view("body_spans"));
    if (many == nullptr || !many->is_list()) continue;
    for (const Value& span : items_of(*many)) add(&span);
  }
  return spans;
}

// Whether the comment of a plan entry stands inside one of `bodies`.
bool inside_a_body(const Value& entry, const std::vector<IndexSpan>& bodies) {
  if (bodies.empty()) return false;
  const Value comment = field(entry, "comment");
  const std::optional<IndexSpan> span =
      comment.is_dict() ? _parse_dense_span_indices(text_of(field(comment, "span"))) : std::nullopt;
  // Its start alone: a line comment's span takes in the line break after it, which the body's
  // text leaves out with the blanks around it.
  return span && std::any_of(bodies.begin(), bodies.end(), [&](const IndexSpan& body) {
           return span_contains(body, span->first);
         });
}

// The item written `name := expression` or `expression AS name` whose expression ends at
// `stop` (outside a FOR clause, whose bindings keep their comments apart): a comment after
// its last token trails the item, as one after the alias does, and not the operand that
// token ends, which would print the item otherwise on the next formatting.
Value assignment_ending_at(std::int64_t stop, const Value& features) {
  for (const Value& feature : items_of(features)) {
    if (!truthy(field(feature, "as_name")) || text_of(field(feature, "namespace")) == "__FOR__")
      continue;
    const Value expression = field(feature, "expression");
    if (!truthy(expression)) continue;
    const std::optional<IndexSpan> name = antlr_span(feature);
    if (!name) continue;
    const Value source = feature_named(expression, features);
    if (source.is_none()) continue;
    const std::optional<IndexSpan> span = antlr_span(source);
    // The name before the expression (name := expression) or after it (expression AS name).
    if (span && span->second == stop && (name->second < span->first || name->first > stop))
      return feature;
  }
  return Value();
}

// A comment after a token inside `target` that does not end it (an operator, a comma or a
// keyword between operands): the operand written before that token, the innermost feature
// ending there, which the formatter prints the comment after. Given to `target`, the comment
// was printed after the whole of it, where the next formatting gave it to the operand that
// ends `target` instead; none when no operand of `target` stands before the token.
Value operand_before(const Value& anchor, const IndexSpan& token, const Value& target,
                     const Value& features) {
  // The tokens written between two operands: the list comma and the infix operators.
  static const std::array<std::string_view, 21> kBetweenOperands = {
      ",", "+", "-",  "*",  "/", "//", "%", "^",  "**",  "||", "&",
      "|", "=", "<>", "!=", "<", "<=", ">", ">=", "AND", "OR"};
  const std::optional<IndexSpan> outer = target.is_none() ? std::nullopt : antlr_span(target);
  if (!outer || token.second >= outer->second || token.first <= outer->first) return Value();
  const std::optional<std::string> written = text_of(field(anchor, "value"));
  if (!written || std::find(kBetweenOperands.begin(), kBetweenOperands.end(),
                            pycompat::upper(*written)) == kBetweenOperands.end())
    return Value();
  // An operand before the token and one after it, both inside `target`.
  std::int64_t stop = -1;
  bool operand_after = false;
  for (const Value& feature : items_of(features)) {
    const std::optional<IndexSpan> span = antlr_span(feature);
    if (!span || span->first < outer->first || span->second > outer->second) continue;
    if (span->second < token.first) stop = std::max(stop, span->second);
    if (span->first > token.second) operand_after = true;
  }
  return stop < 0 || !operand_after ? Value() : find_innermost_feature_at(stop, features);
}

// A comment after a token of a column's entry of EXTERNAL_COLUMNS or INLINE_COLUMNS that is
// no feature of its own (the column's type, AS or BIND TO, the comma after the entry, FROM
// after the last one): the name of the column whose entry it stands in, which the call
// prints the comments of its entry after. Given to the call, the comment was printed after
// the name of the first column when it was a line comment and dropped when it was a block
// one; none for a token outside the entries (the rows of data and what follows them).
Value column_entry_name_before(const IndexSpan& token, const Value& target, const Value& features) {
  if (target.is_none() || text_of(field(target, "function")) != "EXTERNAL_COLUMNS") return Value();
  const std::optional<IndexSpan> call = antlr_span(target);
  if (!call || token.second >= call->second) return Value();
  const Value params = field(target, "params");
  if (!params.is_list() || params.as_list().empty() || !items_of(params)[0].is_list())
    return Value();
  for (const IndexSpan& body : query_body_spans(Value::list({target})))
    if (token.first >= body.first) return Value();
  Value found;
  std::int64_t start = -1;
  for (const Value& id : items_of(items_of(params)[0])) {
    const Value column = feature_named(id, features);
    const std::optional<IndexSpan> span = column.is_none() ? std::nullopt : antlr_span(column);
    if (span && span->first <= token.first && span->first > start) {
      start = span->first;
      found = column;
    }
  }
  return found;
}

}  // namespace

std::vector<std::int64_t> comments_inside_kept_texts(const Value& antlr_features,
                                                     const Value& attachments) {
  std::vector<std::int64_t> out;
  if (!antlr_features.is_list()) return out;
  const std::vector<IndexSpan> bodies = query_body_spans(antlr_features);
  if (bodies.empty()) return out;
  for (const std::string_view key : {"unrecognized_comments", "attached_comments"}) {
    for (const Value& entry : plan_list(attachments, key)) {
      if (!inside_a_body(entry, bodies)) continue;
      const Value comment = field(entry, "comment");
      if (const std::optional<IndexSpan> span =
              _parse_dense_span_indices(text_of(field(comment, "span"))))
        out.push_back(span->first);
    }
  }
  return out;
}

Value apply_comment_attachments(const Value& antlr_features, const Value& attachments) {
  if (!antlr_features.is_list()) throw pycompat::TypeError("antlr_features must be a list");
  for (const Value& feature : items_of(antlr_features)) {
    pycompat::Dict& dict = feature.as_dict();
    // Shared key values: no text is encoded per feature.
    dict.erase(pycompat::interned<"leading_comments">());
    dict.erase(pycompat::interned<"trailing_comments">());
    dict.erase(pycompat::interned<"trailing_comment_anchors">());
  }
  Value result = Value::list();
  auto comment_text = [](const Value& entry) {
    const Value comment = entry.as_dict().at(Value("comment"));
    return _normalize_comment_text(comment.as_dict().at(Value("text")).str());
  };
  // A comment inside a RECURSE or TRANSFORM body belongs to the body's text, which keeps it:
  // given to a feature of the request as well, it was printed a second time after the call.
  const std::vector<IndexSpan> bodies = query_body_spans(antlr_features);
  for (const Value& entry : plan_list(attachments, "unrecognized_comments")) {
    if (inside_a_body(entry, bodies)) continue;
    result.as_list().append(Value(std::string(kUnrecognizedPrefix) + comment_text(entry)));
  }
  for (const Value& entry : plan_list(attachments, "attached_comments")) {
    if (inside_a_body(entry, bodies)) continue;
    const Value anchor = field(entry, "anchor");
    if (anchor.is_none()) continue;
    const std::string text = comment_text(entry);
    const Value kind_value = field(entry, "attachment");
    const std::string kind = kind_value.is_none() ? std::string("leading") : kind_value.str();
    std::optional<std::string> cls = text_of(field(anchor, "class_name"));
    Value target = _resolve_attachment_target(anchor, kind, antlr_features);
    if (kind == "trailing" && cls == "Terminal") {
      if (const std::optional<IndexSpan> at = anchor_indices(anchor)) {
        Value item = assignment_ending_at(at->second, antlr_features);
        if (!item.is_none()) {
          target = std::move(item);
        } else if (Value operand = operand_before(anchor, *at, target, antlr_features);
                   !operand.is_none()) {
          target = std::move(operand);
        } else if (Value column = column_entry_name_before(*at, target, antlr_features);
                   !column.is_none()) {
          target = std::move(column);
        }
      }
    }

    if (target.is_none() && kind == "trailing" && cls == "Terminal" &&
        text_of(field(anchor, "type")) == "COMMA") {
      const std::optional<IndexSpan> indices = anchor_indices(anchor);
      if (indices && indices->first > 0) {
        target = find_innermost_feature_at(indices->first - 1, antlr_features);
        if (!target.is_none()) cls = "SelectSingleExpr";
      }
    }
    if (target.is_none()) {
      result.as_list().append(Value(std::string(kUnrecognizedPrefix) + text));
      continue;
    }
    if (kind == "trailing" && in(feature_level_trailing_anchors(), *cls)) {
      auto [leaf, leaf_class] = interior_comma_leaf_target(anchor, entry, antlr_features);
      if (!leaf.is_none()) {
        target = leaf;
        if (leaf_class && !leaf_class->empty()) cls = leaf_class;
      } else {
        target = definition_expression_target(target, antlr_features);
      }
    }
    append_comment(target, kind, text, kind == "trailing" ? cls : std::nullopt);
  }
  return result;
}

}  // namespace lumora::parser::comments
