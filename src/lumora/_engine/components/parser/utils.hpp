#pragma once
// Text functions that stand in front of the parser.
//
// clean_query normalises a request's text before anything else reads it: comments and
// quoted literals (single quotes, backticks) stay as written, the calls that embed foreign
// data or SQL (CSV(, TSV(, JSON(, SQL(, any letter case) stay as written, everything else is
// upper-cased with full Unicode upper-casing, and runs of redundant parentheses collapse to
// one pair. Double-quoted text is upper-cased like any other text.
//
// While it works, the texts it keeps are replaced by placeholders. A placeholder starts with
// a private-use character that does not occur in the query, so text of the query itself can
// never stand for a kept text, whatever it holds.
//
// Positions (find_matching_paren, _preceded_by_keyword) are byte offsets into UTF-8 text;
// every character they test is ASCII.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/text.hpp"

namespace lumora::parser {

// A regular expression of what may stand between two tokens, a call's name and its
// parenthesis among them: blanks and comments (a block comment closed, a line comment to the
// end of its line), any number of each. No group captures.
inline constexpr std::string_view kBlanksAndCommentsPattern = R"((?:\s|/\*[\s\S]*?\*/|--[^\n]*)*)";

// The cleaned text (see above), trimmed of white space at both ends. Runs in a "clean_query"
// tracing span.
std::string clean_query(std::string_view query);
// The same, telling whether the cleaned text is known to clean to itself (cleaning it again
// would give it back unchanged); false where that is not known.
std::string clean_query(std::string_view query, bool& cleans_to_itself);
// The same without the one-pass road for the common query (clean_query takes it where it
// gives the same text): the reference the tests compare that road with.
std::string clean_query_general(std::string_view query);
// Refuses, with "NAME-NOT-CASE-FOLDABLE", a request with a name (outside its literals,
// comments and kept bodies) holding a letter that cleaning's upper-casing and SQL's
// lower-casing do not give back, such as 'ß' (upper case "SS"): the name would read as
// another one. A request in ASCII returns at once.
void refuse_names_changed_by_folding(std::string_view query);

// Whether the cleaned query calls BIND_SQL: "\bBIND_SQL\s*\(" in any letter case. Comments
// and string literals are searched too.
bool query_contains_user_bind_sql(std::string_view query);
// The same of a text clean_query has already cleaned.
bool query_contains_user_bind_sql_in_cleaned(std::string_view cleaned);

// The query without a leading "FORMAT (...)" option group (no leading blank allowed, any
// letter case), trimmed; the query unchanged when it does not start that way or the group
// is never closed.
std::string remove_format_prefix(std::string_view query);

// The quote and comment helpers of the shared layer belong to this module's surface too.
using shared::text::remove_quotes;
using shared::text::strip_sql_comments;

// "&", "<", ">" and the double quote as XML entities, in one pass.
std::string xml_encode(std::string_view text);
// The same, appended to `out`.
void xml_encode_to(std::string& out, std::string_view text);
std::vector<std::string> xml_encode(const std::vector<std::string>& texts);

// Just past the parenthesis that closes the one at `open_pos`, or -1 when the text ends
// first. The character at `open_pos` itself is not examined.
std::int64_t find_matching_paren(std::string_view s, std::int64_t open_pos);

// The text without the outer pair of every pair of parentheses that directly encloses
// another pair: "((A))" gives "(A)", "F((A, B))" gives "F(A, B)", "( (A) )" is unchanged.
std::string collapse_redundant_parens(std::string_view s);

// Drops the first and last character while the text is longer than one character and
// starts with "(" and ends with ")"; the two are not checked to be partners.
std::string remove_enclosing_parentheses(std::string_view s);

// Whether one of the upper-case `keywords` ends right before the parenthesis at
// `paren_index` (spaces between allowed) and starts at a word boundary (an underscore
// counts as one).
bool _preceded_by_keyword(std::string_view s, std::int64_t paren_index,
                          const std::set<std::string>& keywords);

}  // namespace lumora::parser
