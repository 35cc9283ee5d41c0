#pragma once
// Credentials must never reach a log in the clear. `redact_secrets` masks them in any
// text bound for a log (query text, SQL, source definitions):
// - values of sensitive keys (password, pwd, secret, token, api key, credentials,
//   authorization, private or access keys), written key=value, key: value, key => value
//   or key 'value', quoted or bare, also as part of a longer name (DB_PASSWORD, X-Api-Key);
// - an HTTP authorization scheme and its credentials ("Bearer abc" becomes "Bearer ***");
// - the password of a URL or DSN (scheme://user:secret@host becomes scheme://user:***@host).
// Everything else passes unchanged.

#include <string>
#include <string_view>

namespace lumora::shared {

inline constexpr std::string_view kRedacted = "***";

std::string redact_secrets(std::string_view text);

// Whether `text` holds a URL's "://" or a sensitive name's stem in any letter case; without
// either, redact_secrets returns the text as it is. Each is a run of letters, '_', '-', ':'
// and '/', so a text whose pieces are joined by other characters holds one only where a
// piece does.
bool may_hold_secret(std::string_view text);

}  // namespace lumora::shared
