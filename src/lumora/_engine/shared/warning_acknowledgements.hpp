#pragma once
// Acknowledgement tokens for compiler warnings. Every warning of a response gets the
// token "ACK-" + four base-32 characters of the SHA-256 of its code and normalised
// message, appended to its message; a token written anywhere in the query text drops its
// warning from the response, and a token that matches no warning is reported as stale.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::shared {

inline constexpr std::string_view STALE_WARNING_ACK_CODE = "STALE-WARNING-ACK";

// Runs of white space become one space; the ends are trimmed.
std::string normalize_warning_message(std::string_view message);
// The message without one final " (acknowledge with ACK-XXXX)".
std::string strip_ack_suffix(std::string_view message);
// The token of a warning: warning_ack_id("abc", "abc") is "ACK-6VEX".
std::string warning_ack_id(std::string_view code, std::string_view message);
// Every token written in the query text (comments, literals and code alike), sorted.
std::set<std::string> extract_ack_tokens_from_query(std::string_view query_text);
// A shallow copy of the warning with "ack" and the suffixed "message".
pycompat::Value enrich_warning(const pycompat::Value& warning);
// The enriched warnings without the acknowledged ones, then one stale-token warning per
// token of the query that matched none, in ascending order.
pycompat::Value apply_warning_acknowledgements(const pycompat::Value& warnings,
                                               std::string_view query_text);
// Rewrites the "warnings" of every namespace of the request's output data.
void finalize_output_warnings(std::string_view query_text);

}  // namespace lumora::shared
