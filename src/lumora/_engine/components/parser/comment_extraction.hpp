#pragma once
// Comment extraction and attachment: finds the documentation comments of a query, decides
// which piece of syntax each belongs to, and later writes the comments onto the parsed
// feature dictionaries.
//
// 1. After a parse, the native parser's node records and hidden tokens become one stream of
//    terminal and comment tokens (directive comments left out) and an index of the nodes a
//    comment can attach to (select items, expressions, comparisons, FOR clauses, terminals).
// 2. Consecutive comments that do not end a line of code form a run; a run is resolved to
//    an anchor: a trailing comment to what it follows on its line, a leading comment to
//    what starts on the nearest following line of its clause. The result is the attachment
//    plan: {"attached_comments": [...], "unrecognized_comments": [...]}, made of dicts,
//    lists, texts and integers only. Positions travel as dense span texts,
//    "(pos: L1,C1 to L2,C2), (idx: I1 to I2)".
// 3. apply_comment_attachments matches the plan back to the parsed feature dictionaries by
//    character offsets and writes "leading_comments", "trailing_comments" and
//    "trailing_comment_anchors"; comments that reach no feature come back prefixed with
//    "[UNRECOGNIZED]".
//
// A directive comment is one whose whole text, without its markers and surrounding white
// space and in any letter case, is NON-STRICT, SQL or OMREL; a comment that merely starts
// with such a word ("-- SQL below reads the raw table") is documentation.
//
// Every choice among equal candidates goes to the first in source order (stable sorts over
// lists in source order), so a plan and its application are the same in every run.

#include <cstdint>
#include <optional>
#include <set>
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumora/_engine/native_parser/records.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser::comments {

// --- records -----------------------------------------------------------------------------

// A source position: lines from 1, columns from 0, character offsets of the first and last
// character (both inclusive), as the native parser reports them.
struct SourceSpan {
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t stop_line = 0;
  std::int64_t stop_column = 0;
  std::int64_t start_index = 0;
  std::int64_t stop_index = 0;

  std::string dense() const;
  friend auto operator<=>(const SourceSpan&, const SourceSpan&) = default;
};

// One token of the merged stream: a terminal (structural kind or "OTHER") or a comment
// ("LINE_COMMENT", "SECTION_COMMENT", "BLOCK_COMMENT"). Its texts are views into the node
// records, the hidden tokens or literals: a token lives no longer than what it was made from.
struct ParseToken {
  std::string_view type;
  std::string_view value;
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t stop_line = 0;
  std::int64_t stop_column = 0;
  std::int64_t start_index = 0;
  std::int64_t stop_index = 0;
  std::optional<std::string_view> hash;        // the terminal node's hash; none for comments
  std::optional<std::string_view> node_class;  // "Terminal"; none for comments
  // A terminal whose hash is its pre-order number: the hash is "0x" and this number in
  // hexadecimal when `hash` is empty (written only for the plan's output).
  std::uint32_t number = 0;

  SourceSpan span() const;
  // {"type", "value", "span"} and, when set, "hash" and "node_class".
  pycompat::Value to_dict() const;
  friend auto operator<=>(const ParseToken&, const ParseToken&) = default;
};

// A point of the syntax tree that a comment can attach to. Its texts are views into the node
// records, the token stream or literals, made for every anchorable node of a parse without a
// copy: an anchor lives no longer than what it was made from.
struct NodeAnchor {
  std::string_view hash;
  std::string_view class_name;
  std::string_view
      type;  // "FEATURE_DEFINITION", "FEATURE_BINDING", "EXPRESSION", a structural kind, ...
  std::string_view value;  // the feature a select item defines or binds, else the node's text
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t stop_line = 0;
  std::int64_t stop_column = 0;
  std::int64_t start_index = 0;
  std::int64_t stop_index = 0;
  // As ParseToken::number: the hash of a numbered node when `hash` is empty.
  std::uint32_t number = 0;
  // When set, the value is the `piece_count` texts from `pieces` on, one after the other
  // (and `value` is empty): a context's text is put together only for the plan's output.
  const std::string_view* pieces = nullptr;
  std::uint32_t piece_count = 0;

  // {"hash", "class_name", "type", "value", "span"}.
  pycompat::Value to_dict() const;
  friend auto operator<=>(const NodeAnchor&, const NodeAnchor&) = default;
};

// The lookup tables of one extraction.
struct NodeIndex {
  // The records when their hashes are their pre-order numbers ("0x1", "0x2", ...), which
  // then need no map; else null, and every node by hash (the later of two with one hash;
  // the keys are the records' own).
  const std::vector<native_parser::ASTNode>* numbered = nullptr;
  std::unordered_map<std::string_view, const native_parser::ASTNode*> by_hash;
  // The node of a hash, or null.
  const native_parser::ASTNode* find(std::string_view hash) const;
  // The anchors of the anchorable nodes, sorted by start (stable).
  std::vector<NodeAnchor> anchors;
  // The anchors that make a clause keyword nested (select items and expressions), by start,
  // with the largest stop of each prefix: whether one encloses a point is a binary search.
  std::vector<std::int64_t> enclosure_starts;
  std::vector<std::int64_t> enclosure_max_stops;
  // For each anchor, the largest stop of the element anchors (select items, expressions,
  // comparisons, FOR clauses) up to it: a search for the elements that enclose a point
  // stops where none before can reach it.
  std::vector<std::int64_t> element_max_stops;

  // Appends the table entries of the anchor that comes next in start order, of class
  // priority `priority`: the element classes are those of priority 4 or better; of them,
  // the select items (0) and expressions (1) make a clause keyword inside them nested.
  // `element_stop` carries the largest element stop so far (INT64_MIN before the first).
  void add_bounds(const NodeAnchor& anchor, int priority, std::int64_t& element_stop) {
    if (priority <= 4 && anchor.stop_index > element_stop) element_stop = anchor.stop_index;
    element_max_stops.push_back(element_stop);
    if (priority > 1) return;
    const std::int64_t before =
        enclosure_max_stops.empty() ? anchor.stop_index : enclosure_max_stops.back();
    enclosure_starts.push_back(anchor.start_index);
    enclosure_max_stops.push_back(before > anchor.stop_index ? before : anchor.stop_index);
  }

  // The first anchor whose start offset is at least `start_index` (anchors.size() if none).
  std::size_t first_starting_at(std::int64_t start_index) const;
  // The first anchor that starts on `line` or later (lines grow with start offsets).
  std::size_t first_on_line(std::int64_t line) const;
  // The terminal anchor that starts at `start_index` (the later of two), or null.
  const NodeAnchor* terminal_at(std::int64_t start_index) const;
};

// --- vocabulary ----------------------------------------------------------------------------

inline constexpr std::string_view kUnrecognizedPrefix = "[UNRECOGNIZED]";
// A clause window without a successor ends here.
inline constexpr std::int64_t kOpenStop = std::int64_t{1} << 60;

using NameSet = std::set<std::string, std::less<>>;
const NameSet& select_single_class_names();
const NameSet& select_single_table_class_names();
const NameSet& anchorable_class_names();
const NameSet& feature_level_trailing_anchors();
const NameSet& atomic_call_extraction();
const NameSet& bind_functions();

// "(pos: L1,C1 to L2,C2), (idx: I1 to I2)".
std::string _dense_span(std::int64_t start_line, std::int64_t start_column, std::int64_t stop_line,
                        std::int64_t stop_column, std::int64_t start_index,
                        std::int64_t stop_index);

// --- classification and anchors ------------------------------------------------------------

// The directive keywords: a comment whose whole content is one of them steers the request
// (NON-STRICT: strict syntax off; SQL, OMREL: the query language) and is no user comment.
inline constexpr std::array<std::string_view, 3> DIRECTIVE_KEYWORDS = {"NON-STRICT", "SQL",
                                                                       "OMREL"};

// The whole text of the comment, without markers and white space, is a directive keyword.
bool _is_directive_comment(std::string_view comment_text);
// "BLOCK_COMMENT", "SECTION_COMMENT" ("--" then "*"), "LINE_COMMENT", or none.
std::optional<std::string> _hidden_comment_type(std::string_view text);
// The structural kind of a token type ("COMMA", "ORDER_BY", ...), else "OTHER".
std::string _structural_token_type(std::int64_t lexer_type);
// The same kind as a literal.
std::string_view structural_kind(std::int64_t lexer_type);
// Whether a structural kind is a clause keyword's (WITH, SELECT, FOR, WHERE, ORDER_BY,
// LIMIT, OFFSET), as clause_positions tells them.
bool is_clause_type(std::string_view type);
// The same for a token type: is_clause_type(structural_kind(lexer_type)) without comparing
// texts, for a stream that is built token by token.
bool is_clause_token(std::int64_t lexer_type);

// What the index needs to know of an anchorable class.
struct AnchorClass {
  std::string_view name;  // the class name, a text that lives as long as the process
  bool terminal = false;
  bool select_single = false;        // names the feature of its alias
  bool select_single_table = false;  // names the first feature it binds
  std::string_view type;             // the anchor type of a context of the class
  int priority = 99;                 // the rank of the class among candidates (0 the best)
};
// The anchorable class of a class name ("Terminal" among them), or null.
const AnchorClass* anchor_class(std::string_view class_name);
// The name of a binding item that names no feature member: its text before ":=", stripped.
std::string_view binding_text_name(std::string_view text);
std::optional<NodeAnchor> _anchor_from_node(const native_parser::ASTNode& node,
                                            const NodeIndex& index);

NodeIndex build_node_index(const std::vector<native_parser::ASTNode>& native_nodes);
// Completes an index whose anchors are filled in record order: sorts them by start (stable)
// and fills the lookup tables.
void index_anchors(NodeIndex& index);
std::vector<ParseToken> build_parse_token_stream(
    const std::vector<native_parser::ASTNode>& native_nodes,
    const std::vector<native_parser::HiddenToken>& hidden_tokens);
// The comment token of a hidden token, none for white space and directive comments.
std::optional<ParseToken> comment_token(const native_parser::HiddenToken& hidden);
// The comments among `hidden_tokens` (directive comments left out), in their order.
std::vector<ParseToken> comment_tokens(
    const std::vector<native_parser::HiddenToken>& hidden_tokens);
// Whether `a` comes before `b` in a token stream (by start offset, line and column).
bool starts_before(const ParseToken& a, const ParseToken& b);
// The stream of the terminals (in record order) and the comments among `hidden_tokens`.
std::vector<ParseToken> merge_parse_token_stream(
    std::vector<ParseToken> terminals,
    const std::vector<native_parser::HiddenToken>& hidden_tokens);

// --- runs and resolution -------------------------------------------------------------------

struct CommentRun {
  std::size_t start = 0;             // stream position of the first comment
  std::vector<ParseToken> comments;  // at least one
};

bool _is_trailing(const std::vector<ParseToken>& tokens, std::size_t index);
// The stream positions of the clause keywords' tokens (WITH, SELECT, FOR, WHERE, ORDER_BY,
// LIMIT, OFFSET), in order.
std::vector<std::size_t> clause_positions(const std::vector<ParseToken>& tokens);
// (clause token or none, clause start, clause stop). `clauses` are the clause_positions of
// `tokens` when the caller has them (else they are found here).
std::tuple<std::optional<ParseToken>, std::int64_t, std::int64_t> _clause_window(
    const std::vector<ParseToken>& tokens, std::size_t comment_index, const NodeIndex& node_index,
    const std::vector<std::size_t>* clauses = nullptr);
std::vector<CommentRun> collect_comment_runs(const std::vector<ParseToken>& tokens);
SourceSpan _comment_span(const std::vector<ParseToken>& comments);
std::string _anchor_relation(std::int64_t comment_start_index, std::int64_t comment_stop_index,
                             std::int64_t comment_first_line, std::int64_t comment_last_line,
                             const NodeAnchor& anchor);
std::optional<NodeAnchor> resolve_comment_anchor(const std::vector<ParseToken>& tokens,
                                                 std::size_t comment_index,
                                                 const SourceSpan& comment_span,
                                                 const NodeIndex& node_index,
                                                 const std::vector<std::size_t>* clauses = nullptr);
// At most `limit` possible-anchor dicts, best first.
pycompat::Value _possible_anchors(const SourceSpan& span, const NodeIndex& node_index,
                                  std::size_t limit = 8);

// --- entry points ----------------------------------------------------------------------------

// The attachment plan of one parse.
pycompat::Value extract_comment_attachments(
    const std::vector<native_parser::ASTNode>& native_nodes,
    const std::vector<native_parser::HiddenToken>& hidden_tokens);
// The plan of a token stream and the index of the same parse.
pycompat::Value attachment_plan(const std::vector<ParseToken>& stream, const NodeIndex& index);
// The same, given the stream places of the comments and of the clause keywords (as
// clause_positions finds them), in order, which are then not searched for.
pycompat::Value attachment_plan(const std::vector<ParseToken>& stream, const NodeIndex& index,
                                const std::vector<std::size_t>& comment_places,
                                const std::vector<std::size_t>& clause_places);
// The records of a walk over the runtime's parse tree (TreeSources): a terminal with its
// text (which outlives the plan), place, pre-order number and token type.
struct TreeTerminal {
  std::string_view text;
  std::int32_t start_line;
  std::int32_t start_column;
  std::int32_t stop_line;
  std::int32_t stop_column;
  std::int32_t start_index;
  std::int32_t stop_index;
  std::uint32_t number;
  std::int32_t token_type;
};
// An anchorable context that has a place: its value is the texts of the terminals from
// `text_begin` to `text_end`, or `value` when `own_value` (a binding item's name).
struct TreeContext {
  const AnchorClass* role;
  native_parser::SourceSpan span;
  std::uint32_t number;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;
  bool own_value = false;
  std::string_view value;
};
// An anchor of such a walk: the fields the searches read, and its terminal's index or its
// context's with kTreeContextBit.
inline constexpr std::uint32_t kTreeContextBit = std::uint32_t{1} << 31;
struct TreeAnchor {
  std::int32_t start_index;
  std::int32_t stop_index;
  std::int32_t start_line;
  std::uint32_t ref;
  // The largest stop of the element anchors up to this one (NodeIndex::element_max_stops),
  // INT32_MIN before the first.
  std::int32_t element_max_stop;
};
// What a plan reads of such a walk, all in source order (as a well-formed tree gives them):
// the terminals and the anchors in pre-order with the index's lookup tables (see NodeIndex),
// the comments with the number of terminals before each in the stream, and the indices of
// the clause keywords' terminals.
struct TreeRecords {
  const std::vector<TreeTerminal>& terminals;
  const std::vector<TreeContext>& contexts;
  const std::vector<TreeAnchor>& anchors;
  const std::vector<std::int64_t>& enclosure_starts;
  const std::vector<std::int64_t>& enclosure_max_stops;
  const std::vector<ParseToken>& comments;
  const std::vector<std::uint32_t>& comment_before;
  const std::vector<std::uint32_t>& clause_terminals;
  // Whether every terminal's text is ASCII (its values then skip the UTF-8 scan).
  bool ascii = false;
};
// The plan of such records, the same as that of the stream and index they make.
pycompat::Value attachment_plan(const TreeRecords& records);
// {"tokens": [token dicts in stream order]}.
pycompat::Value extract_comment_tokens(
    const std::vector<native_parser::ASTNode>& native_nodes,
    const std::vector<native_parser::HiddenToken>& hidden_tokens);

// Where the plan's comments that stand inside a text a call keeps as written (a RECURSE or
// TRANSFORM body, a source's rows, a UDF's SQL body) start: that text prints them, and no
// feature records them.
std::vector<std::int64_t> comments_inside_kept_texts(const pycompat::Value& antlr_features,
                                                     const pycompat::Value& attachments);

// Writes the plan's comments onto the parsed feature dicts (in place; the three comment
// keys are rebuilt from the plan on every call) and returns the unrecognised comments.
pycompat::Value apply_comment_attachments(const pycompat::Value& antlr_features,
                                          const pycompat::Value& attachments);

// --- attachment helpers (exposed for tests and other readers) ------------------------------

std::string _normalize_comment_text(std::string_view text);
std::optional<std::pair<std::int64_t, std::int64_t>> _parse_dense_span_indices(
    std::string_view span);
std::optional<std::int64_t> _parse_anchor_start_line(const pycompat::Value& anchor);
pycompat::Value _find_select_single_target(const pycompat::Value& anchor,
                                           const pycompat::Value& antlr_features);
pycompat::Value _find_for_table_binding_target(const pycompat::Value& anchor,
                                               const pycompat::Value& antlr_features);
pycompat::Value _find_definition_target(const pycompat::Value& anchor,
                                        const pycompat::Value& antlr_features);
pycompat::Value _find_terminal_attachment_target(const pycompat::Value& anchor,
                                                 const pycompat::Value& antlr_features);
pycompat::Value _find_calling_feature_for_point(std::int64_t point_index,
                                                const pycompat::Value& antlr_features,
                                                const pycompat::Value& exclude_feature_name = {});
pycompat::Value _resolve_attachment_target(const pycompat::Value& anchor,
                                           std::string_view attachment,
                                           const pycompat::Value& antlr_features);

}  // namespace lumora::parser::comments
