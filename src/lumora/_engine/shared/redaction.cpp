#include "lumora/_engine/shared/redaction.hpp"

#include <array>
#include <cctype>

namespace lumora::shared {

namespace {

constexpr std::array<std::string_view, 13> kSensitiveStems = {
    "password", "passwd",        "pwd",        "secret",      "token",      "apikey", "api_key",
    "api-key",  "authorization", "credential", "private_key", "access_key", "auth"};

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_sensitive_name(std::string_view name) {
  std::string lowered = lower_ascii(name);
  for (std::string_view stem : kSensitiveStems) {
    if (stem == "auth") {
      // "auth" alone or as a whole part of the name (x_auth, auth-header), not "author".
      std::size_t pos = lowered.find(stem);
      while (pos != std::string::npos) {
        std::size_t end = pos + stem.size();
        bool start_ok = pos == 0 || lowered[pos - 1] == '_' || lowered[pos - 1] == '-';
        bool end_ok = end == lowered.size() || lowered[end] == '_' || lowered[end] == '-';
        if (start_ok && end_ok) return true;
        pos = lowered.find(stem, pos + 1);
      }
      continue;
    }
    if (lowered.find(stem) != std::string::npos) return true;
  }
  return false;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

bool is_bare_value_end(char c) {
  return is_space(c) || c == ',' || c == ';' || c == ')' || c == '&' || c == '\'' || c == '"' ||
         c == '}' || c == ']' || c == '`';
}

// End of a quoted value opening at `i` (a doubled quote stands for one); npos when open.
std::size_t quoted_end(std::string_view s, std::size_t i) {
  char q = s[i];
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\' && j + 1 < s.size()) {
      ++j;
      continue;
    }
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        ++j;
        continue;
      }
      return j;
    }
  }
  return std::string_view::npos;
}

bool is_auth_scheme(std::string_view word) {
  std::string w = lower_ascii(word);
  return w == "bearer" || w == "basic" || w == "token" || w == "digest" || w == "negotiate";
}

// Masks the value that follows a sensitive name ending at `i`; returns the position after
// the value and appends the masked form to `out`, or returns npos when no value follows.
std::size_t mask_value(std::string_view s, std::size_t i, std::string& out) {
  std::size_t j = i;
  // A quoted name closes first: "password": ..., 'token' = ...
  if (j < s.size() && (s[j] == '"' || s[j] == '\'')) ++j;
  std::size_t k = skip_spaces(s, j);
  bool separator = false;
  if (k < s.size() && (s[k] == '=' || s[k] == ':')) {
    separator = true;
    ++k;
    if (k < s.size() && s[k] == '>') ++k;
  }
  k = skip_spaces(s, k);
  if (k >= s.size()) return std::string_view::npos;
  if (s[k] == '\'' || s[k] == '"' || s[k] == '`') {
    std::size_t close = quoted_end(s, k);
    if (close == std::string_view::npos) return std::string_view::npos;
    out.append(s.substr(i, k + 1 - i));
    out += kRedacted;
    out += s[close];
    return close + 1;
  }
  if (!separator) return std::string_view::npos;
  std::size_t end = k;
  while (end < s.size() && !is_bare_value_end(s[end])) ++end;
  if (end == k) return std::string_view::npos;
  out.append(s.substr(i, k - i));
  if (is_auth_scheme(s.substr(k, end - k)) && end < s.size() && is_space(s[end])) {
    // "Authorization: Bearer abc": keep the scheme, mask its credentials.
    std::size_t cred = skip_spaces(s, end);
    std::size_t cred_end = cred;
    while (cred_end < s.size() && !is_bare_value_end(s[cred_end])) ++cred_end;
    if (cred_end > cred) {
      out.append(s.substr(k, cred - k));
      out += kRedacted;
      return cred_end;
    }
  }
  out += kRedacted;
  return end;
}

// scheme://user:password@host: masks the password of a URL's user information.
std::string redact_urls(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t sep = s.find("://", pos);
    if (sep == std::string_view::npos) break;
    std::size_t auth_start = sep + 3;
    std::size_t j = auth_start;
    std::size_t colon = std::string_view::npos;
    std::size_t at = std::string_view::npos;
    while (j < s.size()) {
      char c = s[j];
      if (c == '/' || c == '?' || c == '#' || is_space(c) || c == '\'' || c == '"' || c == '`')
        break;
      if (c == '@') at = j;
      if (c == ':' && colon == std::string_view::npos && at == std::string_view::npos) colon = j;
      ++j;
    }
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
      out.append(s.substr(pos, colon + 1 - pos));
      out += kRedacted;
      pos = at;
    } else {
      out.append(s.substr(pos, auth_start - pos));
      pos = auth_start;
    }
  }
  out.append(s.substr(pos));
  return out;
}

// The letter case fold of is_sensitive_name, inline for ASCII: std::tolower never turns an
// ASCII character into another ASCII letter than its ASCII lower case.
char fold_case(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return static_cast<char>(std::tolower(byte));
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : c;
}

}  // namespace

// Whether the text holds a URL's "://" or a sensitive stem in any letter case: without
// either, no name is sensitive and no URL has user information, so redact_secrets returns
// the text as it is. Most texts bound for a trace hold neither, and this pass costs a few
// instructions a byte: a table finds the bytes that may start a stem (the stems' first
// letters in either case, and every non-ASCII byte, which a locale may fold), and the
// stems are compared only there.
bool may_hold_secret(std::string_view s) {
  if (s.find("://") != std::string_view::npos) return true;
  static const std::array<bool, 256> may_start = [] {
    std::array<bool, 256> out{};
    for (std::size_t byte = 0x80; byte < 256; ++byte) out[byte] = true;
    for (std::string_view stem : kSensitiveStems) {
      out[static_cast<unsigned char>(stem.front())] = true;
      out[static_cast<unsigned char>(stem.front() - ('a' - 'A'))] = true;
    }
    return out;
  }();
  // The stems' first two letters, folded.
  static const std::array<std::array<bool, 256>, 256> starts_stem = [] {
    std::array<std::array<bool, 256>, 256> out{};
    for (std::string_view stem : kSensitiveStems)
      out[static_cast<unsigned char>(stem[0])][static_cast<unsigned char>(stem[1])] = true;
    return out;
  }();
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (!may_start[static_cast<unsigned char>(s[i])]) continue;
    const char c = fold_case(s[i]);
    if (!starts_stem[static_cast<unsigned char>(c)]
                    [static_cast<unsigned char>(fold_case(s[i + 1]))])
      continue;
    for (std::string_view stem : kSensitiveStems) {
      if (stem.front() != c || s.size() - i < stem.size()) continue;
      std::size_t k = 1;
      while (k < stem.size() && fold_case(s[i + k]) == stem[k]) ++k;
      if (k == stem.size()) return true;
    }
  }
  return false;
}

std::string redact_secrets(std::string_view input) {
  if (!may_hold_secret(input)) return std::string(input);
  const std::string with_urls = redact_urls(input);
  std::string_view s = with_urls;
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_name_char(s[i]) || (i > 0 && is_name_char(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && is_name_char(s[end])) ++end;
    std::string_view name = s.substr(i, end - i);
    out.append(name);
    if (is_sensitive_name(name)) {
      std::size_t after = mask_value(s, end, out);
      if (after != std::string_view::npos) {
        i = after;
        continue;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace lumora::shared
