#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "pycompat/interned.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/antlr/listener_debug.hpp"
#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/comment_tree_sources.hpp"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {

using native_parser::ASTNode;
using native_parser::HiddenToken;
using native_parser::ParseError;
using pycompat::Value;
using namespace pycompat::literals;

// --- parse errors, hidden tokens and comment tokens ---------------------------------------

Value parse_error_to_location(const ParseError& error) {
  Value locations = Value::list();
  if (error.line > 0) locations.as_list().append(make_location(error.line, error.column));
  return locations;
}

Value extract_comment_tokens(const std::vector<HiddenToken>& hidden_tokens) {
  Value comments = Value::list();
  for (const HiddenToken& token : hidden_tokens) {
    std::string_view text = token.text;
    std::string_view type;
    std::string kept;
    if (text.starts_with("--")) {
      if (comments::_is_directive_comment(text)) continue;
      type = "line";
      kept = std::string(text);
      while (!kept.empty() && kept.back() == '\n') kept.pop_back();
    } else if (text.starts_with("/*") && text.ends_with("*/") && text.size() >= 2) {
      if (comments::_is_directive_comment(text)) continue;
      type = "block";
      kept = std::string(text);
    } else {
      continue;
    }
    comments.as_list().append(Value::dict({{"type"_pv, Value(type)},
                                           {"text"_pv, Value(kept)},
                                           {"line"_pv, Value(token.span.start_line)},
                                           {"column"_pv, Value(token.span.start_column)}}));
  }
  return comments;
}

// --- the parse entry ------------------------------------------------------------------------

namespace {

// The plan of a text without comments (what the attachment gives for one).
Value empty_comment_attachments() {
  return Value::dict(
      {{"attached_comments"_pv, Value::list()}, {"unrecognized_comments"_pv, Value::list()}});
}

// Whether a hidden token holds anything but white space: a text whose hidden tokens are all
// blanks and line breaks has no comment to attach.
bool has_comment_text(const std::vector<HiddenToken>& hidden) {
  return std::any_of(hidden.begin(), hidden.end(), [](const HiddenToken& token) {
    return token.text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
  });
}

void add_parsing_artifact(std::string_view key, const Value& value, std::string_view description,
                          shared::AddOutputMode mode = shared::AddOutputMode::CREATE) {
  shared::OutputOptions options;
  options.description = std::string(description);
  options.mode = mode;
  shared::add_output_data(key, value, shared::DebugStage::PARSING, shared::DebugLevel::TRACE,
                          options);
}

void log_parser_loaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    shared::get_logger().info("Loading native antlr parser module compiled at " +
                              std::string(native_parser_compiled()) + " UTC");
  });
}

// The hint of a bracket slice the grammar does not read: one without its start ([:3]), whose
// first position the grammar requires, and one whose two colons stand together ([2::2]),
// which the lexer reads as the cast operator. None for any other error.
std::string slice_hint(const ParseError& error, std::string_view cleaned) {
  const bool no_start = error.offending_symbol == ":";
  if ((!no_start && error.offending_symbol != "::") || error.start_index <= 0 ||
      static_cast<std::size_t>(error.start_index) > cleaned.size())
    return {};
  // Back from the offending colon over the slice's numbers, colons and blanks to its bracket.
  std::size_t at = static_cast<std::size_t>(error.start_index);
  while (at > 0 && std::string_view(" \t\r\n").find(cleaned[at - 1]) != std::string_view::npos)
    --at;
  if (no_start) {
    if (at == 0 || cleaned[at - 1] != '[') return {};
    return "A slice starts with its first position: write [1:3] for the first three elements, "
           "[2:] for those from the second on.";
  }
  while (at > 0 &&
         std::string_view("0123456789-: \t\r\n").find(cleaned[at - 1]) != std::string_view::npos)
    --at;
  if (at == 0 || cleaned[at - 1] != '[') return {};
  return "In a slice the step follows a second colon written apart from the first, [2: :2] or "
         "[2:5:2]: '::' is read as a cast.";
}

[[noreturn]] void raise_syntax_error(const native_parser::ParseResult& result,
                                     const std::string& cleaned) {
  Value errors = Value::list();
  for (const ParseError& error : result.errors) errors.as_list().append(parse_error_to_dict(error));
  Value warnings = Value::list();
  for (const ParseError& warning : result.warnings)
    warnings.as_list().append(parse_error_to_dict(warning));
  add_parsing_artifact("native_parse_failure",
                       Value::dict({{"query_preview"_pv, Value(query_preview(cleaned))},
                                    {"errors"_pv, std::move(errors)},
                                    {"warnings"_pv, std::move(warnings)},
                                    {"trace"_pv, Value(result.trace_output)}}),
                       "Failed native parse attempt (probe or user query)",
                       shared::AddOutputMode::APPEND);

  const ParseError& first = result.errors.front();
  Value location = parse_error_to_location(first);
  Value extensions = Value::dict();
  pycompat::Dict& ext = extensions.as_dict();
  if (!first.expected_tokens.empty()) ext.set("expected_tokens"_pv, Value(first.expected_tokens));
  if (!first.rule_stack.empty()) ext.set("rule_stack"_pv, Value(first.rule_stack));
  if (!first.offending_symbol.empty())
    ext.set("offending_symbol"_pv, Value(first.offending_symbol));
  if (!first.code.empty()) ext.set("parser_code"_pv, Value(first.code));
  if (std::string hint = slice_hint(first, cleaned); !hint.empty())
    ext.set("hint"_pv, Value(std::move(hint)));

  std::string message = "Syntax error at line " + std::to_string(first.line) + ":" +
                        std::to_string(first.column) + " - " + first.message;
  if (!first.offending_symbol.empty())
    message += " (offending symbol: '" + first.offending_symbol + "')";
  throw shared::UserException("SYNTAX-ERROR", std::move(message),
                              location.as_list().size() == 0 ? Value() : location,
                              ext.empty() ? Value() : extensions);
}

// The listener run over one request: in debug mode the trace walk over the rebuilt tree
// first, then the listener over the runtime's tree, whole or one statement after another
// (the listener's state carries from one statement to the next as in one walk).
class ActionsWalk {
 public:
  ActionsWalk(bool debug_mode, bool user_wrote_bind_sql, const ListenerHandlers& handlers)
      : sink_(
            get_antlr_debugger(debug_mode ? std::optional<std::string_view>("VAR") : std::nullopt)),
        listener_(state_, *sink_, &trace_, false, user_wrote_bind_sql, handlers),
        walker_(listener_) {}

  void trace(const NativeTree& tree) {
    DebugListener debug_listener(*sink_);
    ParseTreeWalkerNative().walk(debug_listener, tree.root());
  }
  void walk(antlr4::tree::ParseTree* root) { walker_.walk(root); }
  // The walk that also adds the tree's nodes to the comment sources.
  void walk(antlr4::tree::ParseTree* root, comments::TreeSources& sources) {
    walker_.walk(root, sources);
  }
  // The actions and the trace sink's logs.
  std::pair<Value, std::string> finish() { return {state_.get_actions(), sink_->get_logs()}; }
  // Where the statements walked end in the text.
  const std::vector<std::int64_t>& statement_stops() const { return listener_.statement_stops; }

 private:
  std::unique_ptr<LumoraDebuggerSink> sink_;
  GlobalListenerState state_;
  const PositionHashScope position_hashes_;
  std::vector<std::string> trace_;
  CustomOmrelListener listener_;
  ListenerWalk walker_;
};

// Whether a text goes the statement road (parse_by_statement): it has a separator, and the
// handlers have none for the script's own rule, which that road does not walk.
bool statement_road_fits(std::string_view text, const ListenerHandlers& handlers) {
  return text.find(';') != std::string_view::npos &&
         handlers.find(&typeid(omrel::OmrelParser::MultiStatementContext)) == nullptr;
}

// Whether a node is the end-of-input leaf of a parse.
bool is_end_of_input(antlr4::tree::ParseTree* node) {
  antlr4::tree::TerminalNode* leaf = leaf_node(node);
  return leaf != nullptr && leaf->getSymbol() != nullptr &&
         leaf->getSymbol()->getType() == antlr4::Token::EOF;
}

// Whether anything in a text could open a comment (a comment token starts with one of
// these; inside a literal they open none, which the hidden tokens tell later).
bool may_hold_comments(std::string_view text) {
  return text.find("--") != std::string_view::npos || text.find("/*") != std::string_view::npos;
}

// A script parsed and walked one statement at a time, so that only one statement's tokens
// and tree are alive at once: the text is lexed once, split at the separators, and each
// statement is parsed from the script's rule and walked at once. Its statement subtrees are
// those of the whole text's tree (the separator occurs nowhere else in the grammar, so no
// decision inside a statement reads past it), with the same tokens at the same places, so
// the actions are the same. The nesting limit of a whole-text parse is counted over the
// whole text. None when the whole text must be parsed at once, for its errors or because it
// cannot be split: a syntax error anywhere must come before any listener error, so a
// listener error waits until every statement has parsed, and the strict-syntax findings of
// the walk are taken back. A text with comments gives the attachment plan of its whole
// tree: each statement's nodes are added to the attachment's sources by the listener's walk,
// in the whole tree's order and numbering (its root counted first, the end of input last),
// while the statement's tree lives.
std::optional<ParseQueryOutput> parse_by_statement(const std::string& cleaned,
                                                   bool user_wrote_bind_sql,
                                                   const ListenerHandlers& handlers) {
  shared::Span span("parse_query_by_statement");
  const std::shared_ptr<StrictSyntaxCollector> collector = get_strict_syntax_collector();
  const std::size_t findings_before = collector ? collector->infringements.size() : 0;
  const bool comments = may_hold_comments(cleaned);
  native_parser::ASTBuilder builder;
  native_parser::ASTBuilder::Statements statements = builder.parseStatements(
      cleaned, "multiStatement", omrel::OmrelLexer::SEMICOLON, native_parser::Prediction::TwoStage,
      {native_parser::nesting_step, native_parser::kMaxGrammarNesting}, comments);
  // The sources read token texts from the text when it is ASCII, which is asked only of a
  // text that may hold comments.
  comments::TreeSources sources =
      comments ? comments::TreeSources(cleaned) : comments::TreeSources();
  if (comments) sources.skip_node();  // the whole tree's root
  ActionsWalk walk(false, user_wrote_bind_sql, handlers);
  std::exception_ptr walk_error;
  bool parsed = true;
  std::size_t nodes = 2;  // the whole tree's root and end of input
  std::size_t warnings = 0;
  while (std::optional<native_parser::ASTBuilder::ParsedTree> statement = statements.next()) {
    if (!statement->result.errors.empty() || statement->root == nullptr) {
      parsed = false;
      break;
    }
    if (span.is_recording()) nodes += native_parser::parse_tree_size(statement->root) - 2;
    warnings += statement->result.warnings.size();
    // After a listener error the sources are not read: the error, or a later syntax error,
    // is the outcome.
    if (walk_error) continue;
    if (comments) sources.take_comments(statements.comments());
    for (antlr4::tree::ParseTree* child : statement->root->children) {
      if (rule_context(child) == nullptr) {
        // The separator and the end of input. The end of input of the statement's own parse
        // is the script's only when no separator ends the script, and is added once at the
        // end.
        if (comments && !is_end_of_input(child)) sources.add_subtree(child);
        continue;
      }
      try {
        // The statement's nodes go to the sources in the same walk.
        if (comments) {
          walk.walk(child, sources);
        } else {
          walk.walk(child);
        }
      } catch (...) {
        walk_error = std::current_exception();
        break;
      }
    }
  }
  if (!parsed || statements.split_failed()) {
    if (collector) collector->infringements.resize(findings_before);
    return std::nullopt;
  }
  if (walk_error) std::rethrow_exception(walk_error);
  if (span.is_recording()) span.set_attribute("num_nodes", static_cast<std::int64_t>(nodes));
  span.set_attribute("num_warnings", static_cast<std::int64_t>(warnings));
  ParseQueryOutput output;
  const antlr4::Token* end = statements.end_of_input();
  if (comments && end != nullptr && !statements.comments().empty()) {
    sources.add_end_of_input(*end);
    output.comment_attachments = sources.attachments(statements.comments());
  } else {
    output.comment_attachments = empty_comment_attachments();
  }
  auto [actions, logs] = walk.finish();
  output.actions = std::move(actions);
  output.debug_logs = std::move(logs);
  output.statement_stops = walk.statement_stops();
  return output;
}

ParseQueryOutput parse_query_on_this_thread(std::string_view query, bool debug_mode,
                                            bool user_wrote_bind_sql,
                                            const ListenerHandlers& handlers,
                                            const std::string* cleaned_query) {
  log_parser_loaded();
  shared::Span whole("parse_query_native");
  // The caller's cleaning of this text, when it made one, is the text cleaned here.
  std::string own_cleaning;
  if (cleaned_query == nullptr) own_cleaning = clean_query(query);
  const std::string& cleaned = cleaned_query != nullptr ? *cleaned_query : own_cleaning;
  // The parser's prediction warnings are read only by the debug listener's trace and the
  // debug artefacts. Without either, the two-stage parse gives the same records and errors
  // without the warnings, several times faster; and nothing reads the node records then
  // but the comment attachment, so they are made only for a text with comments.
  const bool keep_artefacts = shared::should_collect(shared::current_context().debug_mode, false) &&
                              shared::debug_records_kept();
  const bool full = debug_mode || keep_artefacts;
  if (!full && statement_road_fits(cleaned, handlers)) {
    if (std::optional<ParseQueryOutput> output =
            parse_by_statement(cleaned, user_wrote_bind_sql, handlers)) {
      return std::move(*output);
    }
  }

  ParseQueryOutput output;
  // The comment sources of a text with comments outside the full road.
  std::optional<comments::TreeSources> sources;
  // One parse gives both the node records and the runtime's own tree for the listener; the
  // parser's guards refuse input nested deeper than it can follow.
  native_parser::ASTBuilder builder;
  native_parser::ASTBuilder::ParsedTree parsed;
  native_parser::ParseResult& result = parsed.result;
  {
    shared::Span internal("parse_query_native_internal");
    // Without the artefacts, the hidden tokens serve the comment attachment alone, which
    // reads no token of white space: those are not recorded.
    parsed = builder.parseKeepingTree(
        cleaned, "multiStatement", debug_mode, true,
        full ? native_parser::Prediction::FullLL : native_parser::Prediction::TwoStage, full, full);
    if (!result.errors.empty()) raise_syntax_error(result, cleaned);
    if (parsed.root == nullptr) {
      native_parser::ParseResult failed;
      ParseError error;
      error.code = "PARSE_EXCEPTION";
      error.message = "Exception during parsing: the parser could not build the tree of this text";
      failed.errors.push_back(std::move(error));
      raise_syntax_error(failed, cleaned);
    }

    if (full) {
      // The artefacts need the full records.
      builder.exportRecords(parsed);
      output.comment_attachments =
          comments::extract_comment_attachments(result.nodes, result.hidden_tokens);
    } else if (has_comment_text(result.hidden_tokens)) {
      // The attachment reads positions and texts straight from the tree, whose nodes the
      // listener's walk hands it below.
      sources.emplace(cleaned);
      sources->take_comments(result.hidden_tokens);
    } else {
      output.comment_attachments = empty_comment_attachments();
    }
    // The artefacts are built only when the output data will keep them.
    if (keep_artefacts) {
      Value nodes = Value::list();
      for (const ASTNode& node : result.nodes) nodes.as_list().append(ast_node_to_dict(node));
      add_parsing_artifact("native_nodes", nodes, "Full native parser AST nodes");
      Value warnings = Value::list();
      for (const ParseError& warning : result.warnings)
        warnings.as_list().append(parse_error_to_dict(warning));
      add_parsing_artifact("native_warnings", warnings,
                           "Native parser ambiguity and recovery warnings");
      add_parsing_artifact("native_trace", Value(result.trace_output),
                           "Native parser timing trace");
      if (!result.hidden_tokens.empty()) {
        Value hidden = Value::list();
        for (const HiddenToken& token : result.hidden_tokens)
          hidden.as_list().append(hidden_token_to_dict(token));
        add_parsing_artifact("native_hidden_tokens", hidden,
                             "Hidden channel tokens (comments, whitespace)");
      }
      add_parsing_artifact("native_comments_tokens",
                           comments::extract_comment_tokens(result.nodes, result.hidden_tokens),
                           "Flat token stream for comment classification");
      add_parsing_artifact("native_comments_attachments", output.comment_attachments,
                           "Comment attachment plan with anchor hashes");
    }
    if (internal.is_recording()) {
      internal.set_attribute(
          "num_nodes", static_cast<std::int64_t>(native_parser::parse_tree_size(parsed.root)));
    }
    internal.set_attribute("num_warnings", static_cast<std::int64_t>(result.warnings.size()));
  }
  // Outside debug mode nothing reads the node records or the hidden tokens after this (but
  // the comment sources, the hidden tokens): their memory goes before the walk builds the
  // actions, which would otherwise add to it.
  if (!debug_mode) {
    std::vector<ASTNode>().swap(result.nodes);
    if (!sources) std::vector<HiddenToken>().swap(result.hidden_tokens);
  }

  // The rebuilt tree serves the debug listener alone. Outside debug mode its root is the
  // root of the runtime's tree, which the parse has: the first record (a record without a
  // parent) is that root's.
  std::shared_ptr<NativeTree> tree;
  if (debug_mode) {
    shared::Span span("build_tree");
    tree = build_tree(std::move(result.nodes));
    if (tree->root() == nullptr) {
      throw shared::UserException("PARSE-ERROR",
                                  "Parser produced no AST root for this query (often a syntax "
                                  "error: check parentheses, commas, and string "
                                  "quotes). Query preview: " +
                                      pycompat::repr_str(query_preview(cleaned)));
    }
  }

  {
    shared::Span span("build_actions");
    ActionsWalk walk(debug_mode, user_wrote_bind_sql, handlers);
    if (debug_mode && tree != nullptr) walk.trace(*tree);
    if (sources) {
      walk.walk(parsed.root, *sources);
      output.comment_attachments = sources->attachments(result.hidden_tokens);
    } else {
      walk.walk(parsed.root);
    }
    auto [actions, logs] = walk.finish();
    output.actions = std::move(actions);
    output.debug_logs = std::move(logs);
    output.statement_stops = walk.statement_stops();
  }
  return output;
}

}  // namespace

std::string_view native_parser_compiled() {
  static constexpr char kCompiled[] = __DATE__ " " __TIME__;
  return kCompiled;
}

std::string query_preview(std::string_view cleaned) {
  std::string preview(pycompat::strip(cleaned));
  std::replace(preview.begin(), preview.end(), '\n', ' ');
  const Value as_value(preview);
  if (as_value.str_length() <= 200) return preview;
  // Cut after the 200th code point.
  std::size_t points = 0;
  std::size_t at = 0;
  while (at < preview.size() && points < 200) {
    ++at;
    while (at < preview.size() && (static_cast<unsigned char>(preview[at]) & 0xC0) == 0x80) ++at;
    ++points;
  }
  return preview.substr(0, at) + "...";
}

void refuse_oversized_request(std::string_view query) {
  refuse_oversized_request_of_size(query.size());
}

void refuse_oversized_request_of_size(std::size_t bytes) {
  const std::size_t limit = shared::settings().max_request_bytes;
  if (bytes <= limit) return;
  throw shared::UserException("REQUEST-TOO-LARGE", "The request text is " + std::to_string(bytes) +
                                                       " bytes long; at most " +
                                                       std::to_string(limit) +
                                                       " bytes are accepted.");
}

ParseQueryOutput parse_query(std::string_view query, bool debug_mode, bool user_wrote_bind_sql,
                             const ListenerHandlers* handlers, const std::string* cleaned_query) {
  refuse_oversized_request(query);
  // The parse and the walk run on a large stack, in the caller's request state.
  shared::RequestContext& context = shared::current_context();
  ParseQueryOutput output;
  native_parser::parse_with_large_stack([&] {
    shared::RequestContextScope scope(context);
    output = parse_query_on_this_thread(query, debug_mode, user_wrote_bind_sql,
                                        handlers != nullptr ? *handlers : listener_handlers(),
                                        cleaned_query);
  });
  return output;
}

ParseActionsResult parse_actions(std::string_view query, const ParserOpts& opts,
                                 const ListenerHandlers* handlers) {
  try {
    ParseQueryOutput output =
        parse_query(query, opts.debug, opts.user_wrote_bind_sql, handlers, opts.cleaned_query);
    AntlrActions parsed;
    std::vector<AntlrAction> actions;
    actions.reserve(output.actions.as_list().size());
    for (const Value& action : output.actions.as_list()) {
      if (!action.is_dict()) {
        throw shared::ApplicationException(
            "ACTION-NOT-A-DICT",
            "A parser action must be a dictionary, not " + std::string(action.type_name()));
      }
      actions.push_back(AntlrAction{action});
    }
    parsed.actions = std::move(actions);
    if (opts.debug) parsed.debug_logs = std::move(output.debug_logs);
    parsed.statement_stops = std::move(output.statement_stops);
    const Value& attachments = output.comment_attachments;
    if (attachments.is_dict() && !attachments.as_dict().empty())
      parsed.comment_attachments = attachments;
    return ParseActionsResult(std::move(parsed));
  } catch (const shared::UserException& error) {
    return ParseActionsResult(error);
  }
}

}  // namespace lumora::parser
