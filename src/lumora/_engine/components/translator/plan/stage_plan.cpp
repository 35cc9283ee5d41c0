#include "lumora/_engine/components/translator/plan/stage_plan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <span>
#include <utility>

#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using shared::CteTypeEnum;

namespace {

constexpr std::array<std::pair<CteTypeEnum, std::string_view>, 20> kStems = {{
    {CteTypeEnum::KEYS_AND_INPUTS, "keys"},
    {CteTypeEnum::SOURCE, "source"},
    {CteTypeEnum::SOURCE_ARRAY, "source_arr"},
    {CteTypeEnum::EXTEND_ROW, "extend"},
    {CteTypeEnum::EXTEND_ARRAY_OF_ROWS, "extend_arr"},
    {CteTypeEnum::AGGREGATE, "aggregate"},
    {CteTypeEnum::AGGREGATE_ARRAY, "aggregate_arr"},
    {CteTypeEnum::UNNEST, "unnest"},
    {CteTypeEnum::TRANSFORM_L, "transform_l"},
    {CteTypeEnum::TRANSFORM_U, "transform_u"},
    {CteTypeEnum::RECURSE, "recurse"},
    {CteTypeEnum::STANDARD, "step"},
    {CteTypeEnum::STANDARD_ARRAY, "step_arr"},
    {CteTypeEnum::GENERIC, "generic"},
    {CteTypeEnum::FINAL, "final"},
    {CteTypeEnum::FINAL_ARRAY, "final_arr"},
    {CteTypeEnum::ARRAY_MERGE_JOIN, "merge_join"},
    {CteTypeEnum::RELATED_LOOKUP, "related_lookup"},
    {CteTypeEnum::RELATED_AGGREGATION, "related_agg"},
    {CteTypeEnum::EMPTY, "empty"},
}};

constexpr std::string_view kTokenStart = "__CTEPH_";
// The CTEs a plan has room for from its first registration (fewer than the map's size for
// a hash table, which it builds only when it grows past it).
constexpr std::size_t kFewNodes = 8;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length in bytes of the UTF-8 sequence that starts with `lead`.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

std::vector<std::string_view> code_points(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n =
        std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Byte offset of the code point at index `cp` (the text's size when past the end).
std::size_t byte_of_code_point(std::string_view text, std::int64_t cp) {
  std::size_t i = 0;
  for (std::int64_t k = 0; k < cp && i < text.size(); ++k)
    i += std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
  return i;
}
std::int64_t code_point_of_byte(std::string_view text, std::size_t byte) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < byte && i < text.size(); ++n)
    i += std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
  return n;
}

// Steps `i` past the rest of a quoted text whose opening quote is behind it: a doubled
// quote stays inside, and with `backslash_escapes` a backslash escapes the next
// character instead. False when the text ends first.
bool skip_quoted(std::string_view sql, std::size_t& i, char quote, bool backslash_escapes) {
  const std::size_t n = sql.size();
  while (i < n) {
    if (backslash_escapes && sql[i] == '\\' && i + 1 < n) {
      i += 2;
    } else if (!backslash_escapes && sql[i] == quote && i + 1 < n && sql[i + 1] == quote) {
      i += 2;
    } else if (sql[i] == quote) {
      ++i;
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

// The scanner over bytes: every character it looks at is ASCII, and no byte of a
// multi-byte sequence equals an ASCII character.
std::ptrdiff_t matching_paren_bytes(std::string_view sql, std::size_t open) {
  if (open >= sql.size() || sql[open] != '(') return -1;
  int depth = 1;
  std::size_t i = open + 1;
  const std::size_t n = sql.size();
  while (i < n && depth > 0) {
    const char c = sql[i];
    if (c == '\'') {
      ++i;
      if (i >= n) break;
      const bool escape = i >= 2 && (sql[i - 2] == 'E' || sql[i - 2] == 'e');
      if (!skip_quoted(sql, i, '\'', escape)) break;
    } else if (c == '"') {
      ++i;
      if (!skip_quoted(sql, i, '"', false)) break;
    } else {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      ++i;
    }
  }
  if (depth == 0) return static_cast<std::ptrdiff_t>(i) - 1;
  return -1;
}

bool iequals_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(text[at + k]) != low(word[k])) return false;
  }
  return true;
}

// Matches "\s+AS\s*\(\s*" at `at` (the optional line feed is part of \s*); the end of
// the match, or npos.
std::size_t match_as_paren(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (i >= text.size() || !is_space(text[i])) return std::string_view::npos;
  while (i < text.size() && is_space(text[i])) ++i;
  if (!iequals_at(text, i, "as")) return std::string_view::npos;
  i += 2;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != '(') return std::string_view::npos;
  ++i;
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

std::string_view rstrip(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return rstrip(s);
}

bool is_final(CteTypeEnum kind) {
  return kind == CteTypeEnum::FINAL || kind == CteTypeEnum::FINAL_ARRAY;
}

// Appends `text` to `out` as it is (the writer of the texts a plan does not rename in).
void append_text(std::string& out, std::string_view text) { out += text; }

// Appends one entry of the WITH list: each body is copied once, into the list itself, by
// `write` (which may rename in it); the rest of the entry holds no "CTE" (a name is lower
// case), so no placeholder key.
template <typename Write>
void append_entry(std::string& out, const CTENode& node, bool debug_mode, bool last,
                  const Write& write) {
  if (debug_mode && !node.query_path.empty())
    write(out, "/* query_path: " + sqltext::comment_text(node.query_path) + " */\n");
  if (node.is_recursive) out += "RECURSIVE ";
  out += node.name;
  out += " AS (\n";
  write(out, node.sql_body);
  out += "\n)";
  if (!last) out += ",";
  out += "\n";
}

template <typename Write>
std::string with_list(const std::vector<const CTENode*>& ctes, bool debug_mode,
                      const Write& write) {
  if (ctes.empty()) return {};
  std::size_t size = 5;
  for (const CTENode* node : ctes) size += node->name.size() + node->sql_body.size() + 20;
  std::string out;
  out.reserve(size);
  out += "WITH\n";
  for (std::size_t i = 0; i < ctes.size(); ++i)
    append_entry(out, *ctes[i], debug_mode, i + 1 == ctes.size(), write);
  return out;
}

std::string quoted_list(const std::vector<std::string>& items, char open, char close) {
  std::string out(1, open);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + items[i] + "'";
  }
  out += close;
  return out;
}

}  // namespace

namespace {

// Each ASCII byte's form in a CTE name: its lower case when it is a letter or digit or "_",
// else "_"; 0 for the bytes past ASCII, whose names take the code-point road.
constexpr std::array<char, 256> kCteNameBytes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 128; ++c) {
    const char b = static_cast<char>(c);
    table[c] = b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a')
                                    : (b == '_' || is_ascii_alnum(b) ? b : '_');
  }
  return table;
}();

// Appends the sanitized form of `name` (see _sanitize_cte_name) to `out`; true when `name` is
// ASCII (what it appended is then its own sanitized form).
bool append_sanitized_cte_name(std::string& out, std::string_view name) {
  // An ASCII name is mapped byte by byte in place, which answers as the code points below
  // do without their tables: its lower case maps A-Z to a-z alone, and its letters and
  // digits are a-z, A-Z and 0-9.
  const std::size_t start = out.size();
  out.append(name);
  bool ascii = true;
  for (char* p = out.data() + start; p != out.data() + out.size(); ++p) {
    const char mapped = kCteNameBytes[static_cast<unsigned char>(*p)];
    if (mapped == 0) {
      ascii = false;
      break;
    }
    *p = mapped;
  }
  if (ascii) {
    if (out.size() == start || !(out[start] >= 'a' && out[start] <= 'z')) out.insert(start, "cte_");
    return true;
  }
  out.resize(start);
  const std::string lowered = pycompat::lower(name);
  std::string mapped;
  for (std::string_view cp : code_points(lowered)) {
    if (cp == "_" || pycompat::isalnum(cp)) {
      mapped += cp;
    } else {
      mapped += '_';
    }
  }
  if (mapped.empty() || !pycompat::isalpha(code_points(mapped).front())) out += "cte_";
  out += mapped;
  return false;
}

// Whether `name` is its own sanitized form: ASCII, every byte a lower-case letter, a digit or
// "_", and a letter first. (A name past ASCII may be too; it is then sanitized again.)
bool is_sanitized_cte_name(std::string_view name) {
  if (name.empty() || !(name.front() >= 'a' && name.front() <= 'z')) return false;
  for (const char c : name) {
    if (kCteNameBytes[static_cast<unsigned char>(c)] != c) return false;
  }
  return true;
}

}  // namespace

namespace {

std::string_view cte_stem(std::optional<CteTypeEnum> cte_type) {
  std::string_view stem = "cte";
  if (cte_type) {
    for (const auto& [kind, s] : kStems)
      if (kind == *cte_type) stem = s;
  }
  return stem;
}

// The readable name of a CTE of a kind and a non-empty feature name, into `out`; true when
// it is its own sanitized form (see is_sanitized_cte_name).
bool feature_cte_name(std::string& out, std::string_view stem, std::string_view feature_name) {
  // Room for the "cte_" that a name not starting with a letter takes.
  out.reserve(stem.size() + feature_name.size() + 5);
  out += stem;
  out += '_';
  return append_sanitized_cte_name(out, feature_name);
}

}  // namespace

std::string compute_semantic_cte_name(std::optional<CteTypeEnum> cte_type,
                                      const std::optional<std::string>& feature_name,
                                      std::optional<std::int64_t> layer) {
  const std::string_view stem = cte_stem(cte_type);
  std::string out;
  if (feature_name && !feature_name->empty()) {
    feature_cte_name(out, stem, *feature_name);
    return out;
  }
  out = stem;
  if (layer) {
    out += '_';
    out += std::to_string(*layer);
  }
  return out;
}

std::string _sanitize_cte_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  append_sanitized_cte_name(out, name);
  return out;
}

std::optional<std::string> _placeholder_to_legacy_cte_name(std::string_view token) {
  if (!token.starts_with(kTokenStart) || token.size() < kTokenStart.size() + 2 ||
      !token.ends_with("__"))
    return std::nullopt;
  // The text between "__CTEPH_" and the closing "__": the hash, "_", the layer digits, then
  // nothing or "_" and any text.
  const char* const inner = token.data() + kTokenStart.size();
  const char* const end = token.data() + token.size() - 2;
  const char* at = inner;
  while (at != end && is_ascii_alnum(*at)) ++at;
  if (at == inner || at == end || *at != '_') return std::nullopt;
  const std::size_t hash_size = static_cast<std::size_t>(at - inner);
  const char* const digits = ++at;
  while (at != end && is_digit(*at)) ++at;
  if (at == digits || (at != end && *at != '_')) return std::nullopt;
  const std::size_t digits_size = static_cast<std::size_t>(at - digits);
  // "CTE_", the hash, "_" and the digits, written into a text of that size made of "_".
  std::string legacy(hash_size + digits_size + 5, '_');
  std::memcpy(legacy.data(), "CTE_", 4);
  std::memcpy(legacy.data() + 4, inner, hash_size);
  std::memcpy(legacy.data() + 5 + hash_size, digits, digits_size);
  return legacy;
}

std::int64_t _find_matching_sql_paren(std::string_view sql, std::int64_t open_paren_pos) {
  if (open_paren_pos < 0) return -1;
  const std::size_t open = byte_of_code_point(sql, open_paren_pos);
  const std::ptrdiff_t close = matching_paren_bytes(sql, open);
  if (close < 0) return -1;
  return code_point_of_byte(sql, static_cast<std::size_t>(close));
}

std::string extract_cte_body(std::string_view cte_sql,
                             const std::optional<std::string>& target_name) {
  std::size_t match_start = std::string_view::npos;
  std::size_t match_end = std::string_view::npos;
  if (target_name && !target_name->empty()) {
    for (std::size_t at = 0; at + target_name->size() <= cte_sql.size(); ++at) {
      if (!iequals_at(cte_sql, at, *target_name)) continue;
      const std::size_t end = match_as_paren(cte_sql, at + target_name->size());
      if (end != std::string_view::npos) {
        match_start = at;
        match_end = end;
        break;
      }
    }
  } else {
    std::size_t i = 0;
    while (i < cte_sql.size() && is_space(cte_sql[i])) ++i;
    const std::size_t word = i;
    while (i < cte_sql.size() && !is_space(cte_sql[i])) ++i;
    if (i > word) {
      const std::size_t end = match_as_paren(cte_sql, i);
      if (end != std::string_view::npos) {
        match_start = 0;
        match_end = end;
      }
    }
  }
  if (match_end == std::string_view::npos) return std::string(strip(cte_sql));
  std::size_t open = match_end - 1;
  while (open >= match_start && open < cte_sql.size() && cte_sql[open] != '(') {
    if (open == 0) break;
    --open;
  }
  const std::ptrdiff_t close = matching_paren_bytes(cte_sql, open);
  std::string_view body =
      close >= 0 ? cte_sql.substr(match_end, static_cast<std::size_t>(close) - match_end)
                 : cte_sql.substr(match_end);
  body = rstrip(body);
  while (!body.empty() && body.back() == ',') body.remove_suffix(1);
  return std::string(rstrip(body));
}

// --- StagePlan ---------------------------------------------------------------------------------

std::string StagePlan::placeholder(std::string_view cte_prefix, std::int64_t layer,
                                   const std::optional<std::string>& sub_name) {
  std::string_view core = cte_prefix;
  if (core.starts_with("CTE_")) core.remove_prefix(4);
  while (!core.empty() && core.back() == '_') core.remove_suffix(1);
  char digits[24];
  const std::string_view layer_text(digits, std::to_chars(digits, digits + 24, layer).ptr);
  const std::size_t sub_size = sub_name ? sub_name->size() : 0;
  // "__CTEPH_", the core, "_" and the layer, "_" and the sub-name, "__": written into a text
  // of that size made of "_", which holds every "_" between the parts already.
  std::string token(
      kTokenStart.size() + core.size() + layer_text.size() + (sub_size > 0 ? sub_size + 1 : 0) + 3,
      '_');
  char* at = token.data();
  std::memcpy(at, kTokenStart.data(), kTokenStart.size());
  at += kTokenStart.size();
  std::memcpy(at, core.data(), core.size());
  at += core.size() + 1;
  std::memcpy(at, layer_text.data(), layer_text.size());
  at += layer_text.size() + 1;
  if (sub_size > 0) std::memcpy(at, sub_name->data(), sub_size);
  note_emitted(token);
  return token;
}

void StagePlan::note_emitted(const std::string& token) {
  // A stage asks again for the tokens of the layers it reads: the latest are looked at first,
  // and two tokens of one size are told apart by their last bytes (the layer and sub-name)
  // before the whole text is compared.
  const std::size_t size = token.size();
  for (auto it = _placeholders_emitted.rbegin(); it != _placeholders_emitted.rend(); ++it) {
    if (it->size() != size) continue;
    if (size >= 8 && std::memcmp(it->data() + size - 8, token.data() + size - 8, 8) != 0) continue;
    if (*it == token) return;
  }
  _placeholders_emitted.push_back(token);
}

std::string StagePlan::resolve_name(std::string base) {
  // A name made by compute_semantic_cte_name is sanitized already: it is kept as it is.
  return resolve_sanitized(is_sanitized_cte_name(base) ? std::move(base)
                                                       : _sanitize_cte_name(base));
}

std::string StagePlan::resolve_sanitized(std::string sanitized) {
  std::int64_t* current = _name_counters.find(sanitized);
  if (current == nullptr) {
    _name_counters.append_new(sanitized, 1);
    if (!reserved(sanitized)) return sanitized;
    current = _name_counters.find(sanitized);
  }
  // The next numbered form, passing over the reserved names; each form is written over the
  // last one in the base's own text.
  const std::size_t base_size = sanitized.size();
  for (;;) {
    const std::int64_t count = ++*current;
    if (count == 1) return sanitized;
    sanitized.resize(base_size);
    sanitized += '_';
    sanitized += std::to_string(count);
    if (!reserved(sanitized)) return sanitized;
  }
}

std::string StagePlan::register_cte(std::string_view token, std::string body,
                                    std::vector<std::string> depends_on, CteTypeEnum cte_type,
                                    const std::optional<std::string>& feature_name,
                                    std::string query_path, bool is_recursive) {
  // The readable name, made once: a name of stems, "_" and ASCII bytes mapped to their
  // sanitized form is its own sanitized form and is not walked again.
  std::string name;
  if (feature_name && !feature_name->empty()) {
    std::string base;
    name = feature_cte_name(base, cte_stem(cte_type), *feature_name)
               ? resolve_sanitized(std::move(base))
               : resolve_name(std::move(base));
  } else {
    name = resolve_sanitized(std::string(cte_stem(cte_type)));
  }
  // A plan holds a few CTEs: room for them from the first, so that the nodes are made where
  // they stay and not moved as the list grows.
  if (_nodes.empty()) {
    _nodes.reserve(kFewNodes);
    _insertion_order.reserve(kFewNodes);
    _name_counters.reserve(kFewNodes);
    // Two placeholders name each CTE; one short of the size where the map builds its table.
    _placeholder_to_name.reserve(2 * kFewNodes - 1);
  }
  _placeholder_to_name.set(token, name);
  if (auto legacy = _placeholder_to_legacy_cte_name(token))
    _placeholder_to_name.set(std::move(*legacy), name);
  // The node is made in its entry; a node of the same name is replaced by it where it stands.
  const std::size_t count = _nodes.size();
  CTENode& node = _nodes.emplace(name);
  _insertion_order.push_back(_nodes.size() != count ? count : _nodes.index_of(name));
  node.name = name;
  node.sql_body = std::move(body);
  node.depends_on = std::move(depends_on);
  node.cte_type = cte_type;
  node.query_path = std::move(query_path);
  node.feature_name = feature_name;
  node.is_recursive = is_recursive;
  return name;
}

std::string StagePlan::register_node(CTENode& node) {
  if (_nodes.contains(node.name)) node.name = resolve_name(node.name);
  const std::size_t count = _nodes.size();
  _nodes.set(node.name, node);
  _insertion_order.push_back(_nodes.size() != count ? count : _nodes.index_of(node.name));
  return node.name;
}

std::vector<const CTENode*> StagePlan::get_nodes_by_query_path(std::string_view path) const {
  std::vector<const CTENode*> out;
  for (const auto& [name, node] : _nodes.entries())
    if (node.query_path == path) out.push_back(&node);
  return out;
}

namespace {

// The keys of a plan's renaming, each a placeholder token ("__CTEPH_...__") or the legacy
// name of one ("CTE_<hash>_<layer>"); both hold "CTE" at a fixed offset. One pass finds
// each "CTE" of a text and replaces the longest key that starts there: a pass per key cost
// the text's length once per CTE, quadratic in long plans. Replaced names are lowercase and
// hold no key, so the answer is the one of replacing the keys longest first.
class TokenKeys {
 public:
  // False when a key has another shape (see StagePlan::replace_placeholders_key_by_key).
  bool take(const datamodel::OrderedMap<std::string>& renames) {
    keys_.reserve(renames.size());
    for (const auto& [key, name] : renames.entries()) {
      if (key.empty()) continue;
      if (!key.starts_with(kTokenStart) && !key.starts_with(kLegacyStart)) return false;
      keys_.push_back(Key{key, &name});
    }
    // The tokens first, then the legacy names, each kind longest first. At a "CTE" of the
    // text only a token can start two bytes before it (its "__") and only a legacy name at
    // it, so each place is compared with the keys of its kind alone, a few bytes at a time.
    const auto legacy_begin = std::partition(
        keys_.begin(), keys_.end(), [](const Key& k) { return k.text.starts_with(kTokenStart); });
    const auto longer = [](const Key& a, const Key& b) { return a.text.size() > b.text.size(); };
    std::sort(keys_.begin(), legacy_begin, longer);
    std::sort(legacy_begin, keys_.end(), longer);
    tokens_ =
        std::span<const Key>(keys_.data(), static_cast<std::size_t>(legacy_begin - keys_.begin()));
    legacy_ = std::span<const Key>(keys_.data() + tokens_.size(), keys_.size() - tokens_.size());
    return true;
  }

  bool empty() const noexcept { return keys_.empty(); }

  // Appends `sql` to `out` with every key replaced; false (and nothing appended) when `sql`
  // holds none, unless `always` asks for it to be appended as it is then.
  bool append(std::string& out, std::string_view sql, bool always) const {
    std::size_t from = 0;  // the text before `from` is written to `out`
    for (std::size_t cte = sql.find("CTE"); cte != std::string_view::npos;
         cte = sql.find("CTE", cte + 1)) {
      std::size_t start = 0;
      const Key* hit = nullptr;
      if (cte >= kTokenCteOffset && cte - kTokenCteOffset >= from && !tokens_.empty()) {
        start = cte - kTokenCteOffset;
        hit = key_at(sql, tokens_, start, kTokenStart.size());
      }
      if (hit == nullptr && cte >= from && !legacy_.empty()) {
        start = cte;
        hit = key_at(sql, legacy_, start, kLegacyStart.size());
      }
      if (hit != nullptr) {
        if (from == 0 && !always) out.reserve(out.size() + sql.size());
        out.append(sql, from, start - from);
        out += *hit->name;
        from = start + hit->text.size();
      }
      if (cte + 1 < from) cte = from - 1;
    }
    if (from == 0 && !always) return false;
    out.append(sql, from, std::string_view::npos);
    return true;
  }

 private:
  static constexpr std::string_view kLegacyStart = "CTE_";
  static constexpr std::size_t kTokenCteOffset = 2;  // "__CTEPH_" holds "CTE" after "__"
  struct Key {
    std::string_view text;
    const std::string* name;
  };

  // The longest key of `group` that starts at `at`, or null. The keys of a kind share their
  // first `known` bytes; the byte after them (the hash's first) tells most keys apart.
  static const Key* key_at(std::string_view sql, std::span<const Key> group, std::size_t at,
                           std::size_t known) {
    const std::size_t room = sql.size() - at;
    const char* const text = sql.data() + at;
    for (const Key& k : group) {
      const std::size_t size = k.text.size();
      if (size > room) continue;
      if (size > known && text[known] != k.text[known]) continue;
      if (std::memcmp(text, k.text.data(), size) == 0) return &k;
    }
    return nullptr;
  }

  std::vector<Key> keys_;
  std::span<const Key> tokens_;
  std::span<const Key> legacy_;
};

}  // namespace

std::string StagePlan::replace_placeholders(std::string_view sql) const {
  TokenKeys keys;
  if (!keys.take(_placeholder_to_name)) return replace_placeholders_key_by_key(sql);
  std::string out;
  if (keys.empty() || !keys.append(out, sql, false)) return std::string(sql);
  return out;
}

std::string StagePlan::replace_placeholders_key_by_key(std::string_view sql) const {
  std::vector<const std::pair<std::string, std::string>*> keys;
  for (const auto& entry : _placeholder_to_name.entries()) keys.push_back(&entry);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  std::string text(sql);
  for (const auto* entry : keys) {
    const std::string& key = entry->first;
    if (key.empty()) continue;
    // A key the text does not hold leaves it as it is: no copy is made.
    std::size_t at = text.find(key);
    if (at == std::string::npos) continue;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = text.find(key, from)) {
      out.append(text, from, at - from);
      out += entry->second;
      from = at + key.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::vector<const CTENode*> StagePlan::topological_sort_depth_first() const {
  // A node is visited once: by its place in the plan, as its name is unique there (a
  // dependency the plan does not hold is passed over).
  std::vector<bool> visited(_nodes.size(), false);
  std::vector<const CTENode*> result;
  result.reserve(_nodes.size());
  // An explicit stack keeps deep chains off the call stack: each frame is a node and the
  // index of the next dependency to visit.
  struct Frame {
    const CTENode* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  for (const std::size_t at : _insertion_order) {
    if (visited[at]) continue;
    visited[at] = true;
    stack.push_back({&_nodes[at].second, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.node->depends_on.size()) {
        const std::size_t dep = _nodes.index_of(top.node->depends_on[top.next++]);
        if (dep == datamodel::OrderedMap<CTENode>::npos || visited[dep]) continue;
        visited[dep] = true;
        stack.push_back({&_nodes[dep].second, 0});
        continue;
      }
      if (!top.node->absorbed) result.push_back(top.node);
      stack.pop_back();
    }
  }
  return result;
}

std::string StagePlan::assemble_flat(bool debug_mode) const {
  const std::vector<const CTENode*> ordered = topological_sort_depth_first();
  if (ordered.empty()) return {};
  std::vector<const CTENode*> finals;
  std::vector<const CTENode*> ctes;
  for (const CTENode* node : ordered) (is_final(node->cte_type) ? finals : ctes).push_back(node);
  if (finals.size() > 1) {
    std::vector<std::string> names;
    for (const CTENode* f : finals) names.push_back(f->name);
    shared::get_logger().warning("Expected at most 1 FINAL node in the plan, got " +
                                 std::to_string(finals.size()) + ": " +
                                 quoted_list(names, '[', ']'));
  }
  // The keys are replaced as the text is written: in the bodies and comments alone, as no
  // key can start or end in the rest (see append_entry), nor reach across a line feed. Keys
  // of another shape are replaced in the whole text, key by key.
  TokenKeys keys;
  const bool by_token = keys.take(_placeholder_to_name);
  const auto write = [&keys, by_token](std::string& out, std::string_view text) {
    if (by_token) {
      keys.append(out, text, true);
    } else {
      out += text;
    }
  };
  std::string out = with_list(ctes, debug_mode, write);
  if (!finals.empty() && !finals.front()->sql_body.empty()) {
    write(out, finals.front()->sql_body);
    out += "\n";
  } else if (!ctes.empty()) {
    out += "SELECT * FROM " + ctes.back()->name + "\n";
  }
  if (!by_token) out = replace_placeholders_key_by_key(out);
  std::vector<std::string> unresolved;
  for (const std::string& token : _placeholders_emitted)
    if (!_placeholder_to_name.contains(token)) unresolved.push_back(token);
  // The tokens are kept in the order they were first asked for; the report lists them sorted.
  std::sort(unresolved.begin(), unresolved.end());
  if (!unresolved.empty())
    shared::get_logger().warning("Unresolved CTE placeholders: " +
                                 quoted_list(unresolved, '{', '}'));
  return out;
}

std::string StagePlan::assemble(const std::optional<std::string>& final_cte,
                                bool debug_mode) const {
  const std::vector<const CTENode*> ordered = topological_sort_depth_first();
  if (ordered.empty()) return {};
  std::string fallback;
  if (final_cte) {
    fallback = *final_cte;
  } else {
    fallback =
        _insertion_order.empty() ? ordered.back()->name : _nodes[_insertion_order.back()].first;
  }
  const CTENode* final_node = nullptr;
  std::vector<const CTENode*> ctes;
  for (const CTENode* node : ordered) {
    if (is_final(node->cte_type)) {
      if (final_node == nullptr) final_node = node;
    } else {
      ctes.push_back(node);
    }
  }
  std::string out = with_list(ctes, debug_mode, append_text);
  if (final_node != nullptr && !final_node->sql_body.empty()) {
    out += final_node->sql_body + "\n";
  } else {
    out += "SELECT * FROM " + (ctes.empty() ? fallback : ctes.back()->name) + "\n";
  }
  return out;
}

std::string StagePlan::explain() const {
  const std::vector<const CTENode*> ordered = topological_sort_depth_first();
  std::string out = "StagePlan (" + std::to_string(ordered.size()) + " nodes):";
  for (const CTENode* node : ordered) {
    out += "\n  " + node->name + " (" + std::string(shared::enum_name(node->cte_type)) + ")";
    if (node->feature_name && !node->feature_name->empty())
      out += " feature=" + *node->feature_name;
    out += " <- ";
    if (node->depends_on.empty()) {
      out += "(root)";
    } else {
      for (std::size_t i = 0; i < node->depends_on.size(); ++i) {
        if (i > 0) out += ", ";
        out += node->depends_on[i];
      }
    }
    if (!node->query_path.empty()) out += " [" + node->query_path + "]";
  }
  return out;
}

std::optional<std::string> StagePlan::get_terminal_cte() const {
  if (_nodes.empty() || _insertion_order.empty()) return std::nullopt;
  return _nodes[_insertion_order.back()].first;
}

std::optional<std::string> StagePlan::last_non_final_name(std::string_view query_path) const {
  std::optional<std::string> found;
  for (const std::size_t at : _insertion_order) {
    const auto& [name, node] = _nodes[at];
    if (node.query_path == query_path && !is_final(node.cte_type)) found = name;
  }
  return found;
}

std::optional<std::string> StagePlan::last_non_final_placeholder(
    std::string_view query_path) const {
  const std::optional<std::string> chosen = last_non_final_name(query_path);
  if (!chosen) return std::nullopt;
  for (const auto& [key, name] : _placeholder_to_name.entries())
    if (name == *chosen && !key.starts_with(kTokenStart)) return key;
  for (const auto& [key, name] : _placeholder_to_name.entries())
    if (name == *chosen) return key;
  return std::nullopt;
}

}  // namespace lumora::translator
