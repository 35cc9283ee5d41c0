#pragma once
// The parse entry: the road by which the text of a request becomes parser actions.
//
// parse_query cleans the text, parses it with the native parser from the start rule
// "multiStatement", turns a failed parse into the user error "SYNTAX-ERROR" (built from the
// first error), records the parser's by-products as debug artefacts of the parsing stage,
// in debug mode rebuilds the node records as a navigable tree (native_tree.hpp;
// "PARSE-ERROR" when they hold no root) for the debug listener, and walks the runtime's own
// tree with CustomOmrelListener; parse_actions packs the result or returns the user error
// as a value.
//
// In debug mode, or when the request keeps debug artefacts, the parse uses full LL
// prediction, whose reports are the parser's warnings. Otherwise nothing reads those
// warnings, and the parse runs in two stages (SLL prediction first), which gives the same
// records and errors several times faster; the node records are then made only when the
// text has comments to attach, since nothing else reads them.
//
// A parse and its walk run on a large stack (the calling thread's parse stack), and the
// parser refuses input nested deeper than it can follow with an orderly syntax error: no
// input crashes a parse.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/native_parser/records.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

class ListenerHandlers;

// One location when the error has a line above 0, else none.
pycompat::Value parse_error_to_location(const native_parser::ParseError& error);
// The user comments among the hidden tokens: {"type": "line"|"block", "text", "line", "column"}.
pycompat::Value extract_comment_tokens(
    const std::vector<native_parser::HiddenToken>& hidden_tokens);

// What parse_query gives: the action dictionaries in emission order, the trace sink's logs
// and the comment attachment plan.
struct ParseQueryOutput {
  pycompat::Value actions = pycompat::Value::list();  // one dictionary per action
  std::string debug_logs;
  pycompat::Value
      comment_attachments;  // {"attached_comments": [...], "unrecognized_comments": [...]}
  // Where each statement ends in the text, in order: the start of the ';' written after it,
  // else its last character.
  std::vector<std::int64_t> statement_stops;
};

// UserException "REQUEST-TOO-LARGE" for a text longer than the process setting
// max_request_bytes (config.hpp); nothing else happens to it.
void refuse_oversized_request(std::string_view query);
// The same for a text of `bytes` bytes that the caller has not copied (a host's text too
// large to copy at all).
void refuse_oversized_request_of_size(std::size_t bytes);

// Raises UserException "REQUEST-TOO-LARGE" before parsing a text longer than the setting,
// "SYNTAX-ERROR" or "PARSE-ERROR", and lets the listener's user errors
// and every other error through. `handlers`: the rule handlers to walk with, the engine's
// table unless a test brings its own. `cleaned_query`: the text as clean_query gives it, when
// the caller has cleaned it already (else the parse cleans it).
ParseQueryOutput parse_query(std::string_view query, bool debug_mode = false,
                             bool user_wrote_bind_sql = false,
                             const ListenerHandlers* handlers = nullptr,
                             const std::string* cleaned_query = nullptr);

// Success (the actions record: debug logs only with opts.debug, attachments none when
// empty) or Failure (the user error itself); other errors propagate.
class ParseActionsResult {
 public:
  explicit ParseActionsResult(AntlrActions actions) : value_(std::move(actions)) {}
  explicit ParseActionsResult(shared::UserException error) : value_(std::move(error)) {}
  bool is_success() const { return value_.index() == 0; }
  const AntlrActions& unwrap() const { return std::get<0>(value_); }
  const shared::UserException& failure() const { return std::get<1>(value_); }

 private:
  std::variant<AntlrActions, shared::UserException> value_;
};

ParseActionsResult parse_actions(std::string_view query, const ParserOpts& opts,
                                 const ListenerHandlers* handlers = nullptr);

// The query text in failure reports: trimmed, line feeds as blanks, at most 200 code
// points and "...".
std::string query_preview(std::string_view cleaned);

// The native parser's build time ("Mmm dd yyyy hh:mm:ss"), logged once at the first parse
// as "Loading native antlr parser module compiled at <time> UTC".
std::string_view native_parser_compiled();

}  // namespace lumora::parser
