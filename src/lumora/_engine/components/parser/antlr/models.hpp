#pragma once
// The parser's result model: the parse options, one action per parsed statement and the
// collection of actions a parse returns with its debug logs and comment attachments.
//
// An action is a dictionary built by a statement handler ("action_type", the statement's
// own keys, "query_num" last). AntlrAction holds that dictionary itself, not a copy:
// whoever built it and the record see the same entries. The request pipeline chooses its
// road with the kind queries of AntlrActions (is_multistatement, is_explain_only, ...).
//
// The keys of the listener's value store, AntlrSetValueEnum, are declared with the value
// store (listener_state.hpp) and reachable from here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/antlr/listener_state.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

// Plain names of the model's values.
using AntlrFeature = pycompat::Value;     // one feature or token entry of an action (a dict)
using AntlrId = std::string;              // the identifier of a parse-tree node ("ID_...")
using AntlrProperties = pycompat::Value;  // the "properties" entry of an action (a dict)
using StatementId = std::string;
using CommentToken = pycompat::Value;        // one hidden-channel comment (a dict)
using CommentAttachments = pycompat::Value;  // the comment attachment plan of one parse (a dict)

// The options of one parse.
struct ParserOpts final {
  // Collect the parse's trace; it comes back as the actions' debug logs.
  bool debug = false;
  // The request text as the user wrote it calls BIND_SQL (query_contains_user_bind_sql).
  bool user_wrote_bind_sql = false;
  // The text parsed as clean_query gives it, when the caller has cleaned it already (for
  // query_contains_user_bind_sql_in_cleaned): the parse reads it instead of cleaning the
  // text again. Null: the parse cleans the text itself.
  const std::string* cleaned_query = nullptr;

  friend bool operator==(const ParserOpts&, const ParserOpts&) = default;
};

// One parsed statement.
struct AntlrAction final {
  // The statement's dictionary, shared with whoever built it.
  pycompat::Value data = pycompat::Value::dict();

  // The entry `key`, or `fallback` when absent.
  pycompat::Value get(std::string_view key, const pycompat::Value& fallback = {}) const;
  // Sets the entry `key` of the shared dictionary (entries are never removed here).
  void set(std::string_view key, pycompat::Value value);
  // The statement kind. A missing "action_type", or one that names no OmrelActionType
  // member, fails with a TypeError.
  shared::OmrelActionType get_action_type() const;
  // The entry `key` of "properties" (a missing "properties" counts as empty).
  pycompat::Value get_property(std::string_view key, const pycompat::Value& fallback = {}) const;
  bool has_property(std::string_view key) const;
  // A CREATE_FEATURES action whose property "mode_temporary" is "TEMPORARY".
  bool is_temporary_create() const;

  // An action over `data` itself; anything but a dictionary fails with a TypeError.
  static AntlrAction from_dict(const pycompat::Value& data);

  friend bool operator==(const AntlrAction& a, const AntlrAction& b) { return a.data == b.data; }
};

// What a later step of the request keeps over the records of a parse that is kept for a
// text met again (see kept_parses.hpp), made by that step the first time it reads them: a
// request over the same kept parse finds it in its actions and reads it instead of reading
// those records again. The step that makes it defines what it holds; the parse only keeps
// it as long as the parse itself.
struct KeptParseMemo {
  virtual ~KeptParseMemo() = default;
};

// The place for that memo shared by a kept parse and every request's actions over it.
struct KeptParseMemoSlot {
  std::unique_ptr<KeptParseMemo> memo;
};

// Any callable that answers whether an action qualifies.
using AntlrActionPredicate = std::function<bool(const AntlrAction&)>;

// The result of one parse.
struct AntlrActions final {
  // The statements' actions in emission order. Unset until a parse fills it: reading the
  // actions of an unset collection fails like a missing attribute (AttributeError).
  std::optional<std::vector<AntlrAction>> actions;
  // The text the parse's trace sink collected.
  std::optional<std::string> debug_logs;
  // The comment attachment plan (a dict), or none.
  pycompat::Value comment_attachments;
  // Where the plan's comments that texts kept as written hold start (a RECURSE body, rows of
  // data, a UDF's SQL): written when the plan is applied to the parsed features.
  std::vector<std::int64_t> kept_text_comments;
  // Where each statement of the parsed text ends, in order: the start of the ';' written
  // after it, else its last character.
  std::vector<std::int64_t> statement_stops;
  // Set for the actions of a request over a kept parse: the kept parse's memo slot (shared
  // with every other request over it). Null for a text parsed for this request alone.
  std::shared_ptr<KeptParseMemoSlot> kept_memo;

  // The actions themselves (AttributeError when unset).
  const std::vector<AntlrAction>& list() const;

  std::size_t size() const;
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  // The action at `index`; a negative index counts from the end. IndexError outside.
  const AntlrAction& operator[](std::int64_t index) const;

  // A new collection of the actions of one kind (the records are shared, not copied),
  // without debug logs, attachments or unrecognised comments.
  AntlrActions where_type(shared::OmrelActionType action_type) const;
  bool any_of_type(shared::OmrelActionType action_type) const;
  // Some given kind has an action; the kinds are tried in order, no kinds gives false.
  bool includes_any(std::initializer_list<shared::OmrelActionType> action_types) const;
  // Whether such an action is present (not whether it is the only one).
  bool is_explain_only() const;
  bool is_format_only() const;
  bool is_prepared_statement() const;
  // An EXPLAIN action whose "output" holds "PARSING".
  bool is_explain_parsing_only() const;
  // At least two statements remain after dropping EXPLAIN, DESCRIBE, FORMAT and
  // USE_GLOBAL_PROPERTIES, and one of them is neither a selection, a prepared statement
  // nor a temporary create.
  bool is_multistatement() const;
  // Both START_TRANSACTION and COMMIT_TRANSACTION are present.
  bool has_transaction_boundaries() const;

  // The actions for which `predicate` holds, evaluated lazily as the view is read.
  auto filter(AntlrActionPredicate predicate) const {
    return std::views::filter(list(), std::move(predicate));
  }

  // Each action's dictionary itself, in order.
  pycompat::Value to_dict_list() const;
  // A collection over the given dictionaries (TypeError for an element that is not one),
  // with the given debug logs and attachments and no unrecognised comments.
  static AntlrActions from_dict_list(const pycompat::Value& data_list,
                                     std::optional<std::string> debug_logs = std::nullopt,
                                     const pycompat::Value& comment_attachments = {});
  static AntlrActions from_dict_list(const std::vector<pycompat::Value>& data_list,
                                     std::optional<std::string> debug_logs = std::nullopt,
                                     const pycompat::Value& comment_attachments = {});

  // The parse's own results are compared; the memo slot is no part of them.
  friend bool operator==(const AntlrActions& a, const AntlrActions& b) {
    return a.actions == b.actions && a.debug_logs == b.debug_logs &&
           a.comment_attachments == b.comment_attachments &&
           a.kept_text_comments == b.kept_text_comments && a.statement_stops == b.statement_stops;
  }
};

}  // namespace lumora::parser
