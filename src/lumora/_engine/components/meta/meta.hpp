#pragma once
// The metaprogramming preprocessor: rewrites a request's text before it is parsed.
//
// The entry cleans the text, evaluates its CONST blocks and its @eval_as_text(...) /
// @eval_as_literal(...) tokens through one generated query (compiled by a nested request
// into DuckDB SQL and run in the embedded DuckDB), splices the values in, and expands
// asterisk feature lists ("*(" SHOW specification ")") into the names a nested SHOW
// lists. It returns the rewritten text and the constants it evaluated.
//
// Positions: spans index the UTF-8 bytes of the text they were found in. Blanking turns
// every byte of a masked character into one space (line feeds stay), so the masked copy
// keeps every byte offset of the text and a span found in it cuts the text itself. The
// positions of the trace artefacts are given in characters.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::meta {

// --- blanking and parentheses ----------------------------------------------------------------

// Comments ("--" to the end of the line, "/*" to the first "*/") turned into blanks, line
// breaks kept; a comment opener inside quoted text ('...', "..." or `...`, each quote
// doubled inside) is part of that text and stays; the text after an unclosed quote stays.
std::string blank_sql_comments_outside_quotes(std::string_view text);
// Every CSV(...), TSV(...), JSON(...) and SQL(...) call (name, white space, parentheses
// and body) turned into blanks; a call whose parentheses never balance stays.
std::string blank_unparsed_source_bodies(std::string_view text);
// The offset of the ")" that balances the "(" at `start_pos`, or -1. Every parenthesis
// counts, quoted or not.
std::int64_t find_matching_parentheses(std::string_view text, std::int64_t start_pos);
// `s` with the bytes from `start` up to `end` blanked.
std::string blank_span(std::string_view s, std::size_t start, std::size_t end);

// --- scanners ------------------------------------------------------------------------------

struct ConstBlockSpan {
  std::size_t start_pos = 0;  // the "C" of CONST
  std::size_t end_pos = 0;    // one past the definitions, or past a ";" right after them
  std::string content;        // the definitions, from the masked text, trimmed
};

struct AtTokenSpan {
  std::size_t start_pos = 0;  // the "@"
  std::size_t end_pos = 0;    // one past the closing parenthesis
  std::string content;        // between the parentheses, verbatim
  std::string mode;           // "eval_as_text" or "eval_as_literal"
};

std::vector<ConstBlockSpan> extract_const_blocks(std::string_view text);
std::vector<AtTokenSpan> extract_at_tokens(std::string_view text);

// --- the evaluation query --------------------------------------------------------------------

struct ConstQuery {
  std::string processed_text;
  std::string query;  // empty when nothing needs evaluating
  std::vector<std::string> select_variables;
  // Generated constant of an @eval_as_literal token -> the token's trimmed argument.
  std::vector<std::pair<std::string, std::string>> eval_as_constant_sources;
};

ConstQuery process_const_blocks_and_tokens(std::string_view text);

// The definitions of a CONST block: its pieces between the commas that stand outside
// quoted text and brackets ('a, b := c' and f(1, 2) stay whole).
std::vector<std::string_view> split_definitions(std::string_view text);
// The name a definition assigns (the text before its first ":=" outside quoted text and
// brackets), or none for a piece that assigns nothing.
std::optional<std::string> definition_name(std::string_view definition);
// Every run of blanks outside quoted text made one space; quoted text kept as written.
std::string collapse_blanks_outside_quotes(std::string_view text);

// The offset in `text` (a request's cleaned text) of the byte at `offset` of `query`, the
// query that evaluates its constants and @-expressions (process_const_blocks_and_tokens):
// where a definition of a CONST block or an @-expression is written; none for a byte the
// query adds (its SELECT, a TYPEOF around an expression, the names of generated constants).
std::optional<std::size_t> const_query_offset_in_text(std::string_view text, std::string_view query,
                                                      std::size_t offset);

// --- token replacement and checks ------------------------------------------------------------

// Every @-token of `text` replaced by the evaluated value of the variable it names.
std::string replace_at_tokens_with_results(
    std::string_view text, const pycompat::Value& evaluation_results,
    const std::vector<std::pair<std::string, std::string>>* eval_as_constant_sources = nullptr);
[[noreturn]] void raise_meta_invalid_at_token_mode(std::string_view mode);

// The upper-case words an @eval_as_text argument inside an inline source may use without a
// CONST of that name.
const std::vector<std::string_view>& meta_expr_builtin_names();
void raise_if_eval_as_text_uses_non_const(std::string_view text,
                                          const std::vector<AtTokenSpan>& at_tokens,
                                          const std::vector<std::string>& const_names);
std::vector<std::string> identifiers_in_meta_expression(std::string_view expression);
bool is_inside_inline_source_literal(std::string_view text, std::size_t at_pos);
std::string enclosing_mapping_feature_label(std::string_view text, std::size_t at_pos);

// --- the evaluation driver -------------------------------------------------------------------

using EvaluateQueryFunc = std::function<pycompat::Value(std::string_view query)>;

// The final text and the constant store (the evaluated row without "_TYPE" companions and
// generated "UNNAMED_" constants); records the trace artefact "metaprogramming_debug".
std::pair<std::string, pycompat::Value> process_text_with_evaluation_and_store_constants(
    std::string_view text, const EvaluateQueryFunc& evaluate_query_func);
std::string process_text_with_evaluation(std::string_view text,
                                         const EvaluateQueryFunc& evaluate_query_func);
// Compiles `query` to DuckDB SQL by a nested request and returns its single row.
pycompat::Value evaluate_query(std::string_view query);

// --- asterisk feature lists ------------------------------------------------------------------

std::string replace_asterisk_pattern(
    std::string_view text, const std::function<std::string(std::string_view)>& transform_func);
// The names "SHOW " + specification lists, joined with ", ", the SHOW run after `before`
// (the USE statements of the request, whose namespaces and aliases it reads).
std::string get_features_str_from_show_specification(std::string_view show_specification,
                                                     std::string_view before = {});
// The USE statements of a request's text, each ended by ";": a listing the text holds runs
// under them, as the request's own names are read.
std::string use_statements_of(std::string_view text);

// --- the entry -------------------------------------------------------------------------------

// `cleans_to_itself`, when given, tells whether the returned text is known to clean to
// itself (parser::clean_query would give it back unchanged).
std::pair<std::string, pycompat::Value> replace_metaprogramming_instructions(
    std::string_view original_query, bool* cleans_to_itself = nullptr);
// The byte of the cleaned text `cleaned` that each byte of `processed` was, and one past the
// last for the end, where `processed` is what the metaprogramming left of `cleaned` by cutting
// its CONST blocks alone (collapsing the blank lines and trimming the ends this leaves); none
// for any other text, a rewritten token or feature list among them.
std::optional<std::vector<std::size_t>> offsets_before_const_cuts(std::string_view cleaned,
                                                                  std::string_view processed);
// CONST, @eval_as_literal( or @BIND_KEYSET( outside source bodies of the cleaned text.
bool query_has_metaprogramming(std::string_view query);
// An @eval_as_text( token anywhere in the raw text.
bool query_contains_eval_as_text(std::string_view query);

// --- @bind_keyset tokens (an operation of the module; no step of a request calls it) ---------

struct BindKeysetToken {
  std::size_t start_pos = 0;
  std::size_t end_pos = 0;
  std::string keyset_name;
  std::string entity_name;
  std::vector<std::string> extra_args;
};

struct KeysetMatch {
  std::string query;
  std::vector<std::string> tables;
};

std::string replace_bind_keyset_tokens(std::string_view text,
                                       const pycompat::Value& const_values = pycompat::Value());
std::vector<BindKeysetToken> extract_bind_keyset_tokens(std::string_view text);
std::vector<std::string> parse_bind_keyset_args(std::string_view content);
std::string bind_sql_or_replacement_from_keysets(const std::vector<KeysetMatch>& processed_keysets,
                                                 std::string_view keyset_name);
// Every KEYSET feature of the registry (through the request's registry SQL session) whose
// name and entity match, with its query and table names.
std::vector<KeysetMatch> lookup_all_keysets_from_registry(std::string_view keyset_name,
                                                          std::string_view entity_name);
pycompat::Value extract_string_value_from_param(const pycompat::Value& param,
                                                const pycompat::Value& unnamed_dependencies);
std::vector<pycompat::Value> get_bind_keyset_arg_values(const std::vector<std::string>& extra_args,
                                                        const pycompat::Value& const_values);
std::string substitute_placeholders(std::string_view query,
                                    const std::vector<pycompat::Value>& evaluated_args,
                                    std::string_view keyset_name, std::string_view entity_name);
std::string format_bind_keyset_placeholder_value(const pycompat::Value& value);

}  // namespace lumora::meta
