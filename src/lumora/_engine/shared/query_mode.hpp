#pragma once
// Query-mode detection (query language, SQL, or a JDBC catalogue request) and the
// rewriter of SQL that embeds query-language blocks, OMREL(...) or OMREL /* ... */.
//
// Positions are byte offsets into UTF-8 text; every delimiter the scanners look for is
// ASCII, so they fall on character boundaries.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::shared {

// --- opaque SQL spans --------------------------------------------------------------------

// End of the quoted span whose opening quote is at `start` (a doubled quote stands for
// one); the text's length when it never closes.
std::size_t quoted_span_end(std::string_view query, std::size_t start);
// Just past the first "*/" from start + 2 on, or npos.
std::size_t find_block_comment_end(std::string_view query, std::size_t start);
// End of the quoted text, line comment or block comment starting at `start`, or `start`
// itself when none starts there.
std::size_t opaque_sql_span_end(std::string_view query, std::size_t start);
// Just past the ")" matching the "(" at `open_pos`, ignoring quoted text and comments;
// npos when there is none.
std::size_t find_matching_sql_paren(std::string_view query, std::size_t open_pos);

// --- query mode --------------------------------------------------------------------------

// Classifies a request's text. A comment holding only "SQL" or "OMREL" forces the mode.
QueryModeEnum infer_query_mode(std::string_view query);
// Whether a comment outside quoted text holds exactly `keyword` (trimmed, any case): a
// line comment only when it opens the text, a block comment anywhere.
bool check_keyword_in_comments(std::string_view query, std::string_view keyword);

// The SHOW listings a JDBC client sends: "command" ("SHOW TABLES", ... or "UNKNOWN"),
// and "raw_query", "table", "catalog", "schema", "like_pattern" where they apply.
std::map<std::string, std::string> parse_metadata_command(std::string_view query);

bool includes_jdbc_references(std::string_view query);
bool includes_information_schema_references(std::string_view query);
bool uses_lu_catalog(std::string_view query);
std::string remove_all_whitespace(std::string_view input);

// --- hybrid SQL --------------------------------------------------------------------------

// Finds the query-language blocks of SQL text, leaving string literals, quoted
// identifiers and comments alone, and replaces each block by its translation in
// parentheses. Blocks are numbered from 1 in the order they finish (a nested block
// before the one that holds it). One instance serves one call at a time.
class HybridSQLRewriter {
 public:
  using Translator = std::function<std::string(const std::string& body, int sequence)>;

  // Whether the text holds at least one complete block.
  bool is_hybrid(std::string_view query);
  // The text with every block replaced by "(" + translator(body, n) + ")".
  std::string rewrite(std::string_view query, Translator translator);

 private:
  std::string apply(std::string_view query,
                    const std::function<std::string(const std::string&)>& callback);

  int count_ = 0;
  Translator translator_;
};

}  // namespace lumora::shared
