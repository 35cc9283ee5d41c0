#pragma once
// The parse-tree listener that turns one parsed request into parser actions, and the
// helpers its rule handlers share.
//
// The listener walks the ANTLR runtime's own tree (walk_listener below, or the runtime's
// ParseTreeWalker) and reads the generated context classes through their typed accessors.
// For every rule context it keeps three scopes current before the rule's handlers run and
// after they have run: the query clause (WHERE while inside the `where` of a
// querySpecification), the ARRAY_MERGE ON field scope (the nested query name is the call's
// context hash inside its `on` condition) and the EXTEND ... ON opaque scope (inside an
// EXTEND's `on` condition or its added fields nothing is registered, since EXTEND keeps
// them as text). It also numbers the statements of a script (`query_num`).
//
// Adding a handler
// ----------------
// A handler is a function of the listener and one typed context, registered for the
// context's label in any source file of the engine (one file per grammar area, named
// antlr/listener_<area>.cpp, appended to the parser folder's CMakeLists.txt):
//
//   #include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
//
//   OMREL_EXIT(ArithmeticBinary) {            // self: CustomOmrelListener&, ctx: ...Context*
//     auto [function, precision] = self.get_corresponding_function_new(ctx);
//     self.register_feature(ctx, function,
//         pycompat::Value::list({self.param_reference(ctx->left),
//         self.param_reference(ctx->right)}),
//         {.stylistic_form = shared::StylisticFormEnum::OPERATOR,
//          .param_contexts = {ctx->left, ctx->right}});
//   }
//
// OMREL_ENTER(Label) and OMREL_EXIT(Label) name a labelled alternative or a rule of the
// grammar (the context class omrel::OmrelParser::<Label>Context); a wrong label does not
// compile, and a second handler for one label is reported by listener_handlers().conflicts()
// (a test keeps that list empty). Enter handlers run on the way down, right after the
// listener's own scope tracking; exit handlers on the way up, after every child's, so the
// operands of an expression are registered before the expression itself. A handler
// refuses a form with raise_user_exception / require_value / require_tree_node (the error
// ends the walk) and records a strict-syntax finding with raise_syntax_infringement (the
// walk goes on). Statement handlers hand their action dictionary to append_action.
//
// What a handler has at hand:
// - self.global_state: the value store (listener_state.hpp); self.param_reference(node) is
//   the reference by which params name an operand (display_feature);
// - self.register_feature / self.register_literal: the registration of a feature or a
//   literal token under the node's context hash, with positions, declaration order,
//   stylistic form, chaining operator and query clause;
// - get_hash / get_text / get_class_name / get_input_stream (context_utils.hpp),
//   get_position_info, get_error_locations, find_feature_name (below);
// - self.get_children_by_classname(node), self.get_corresponding_function_new(node) (the
//   operator table), get_canonical_type(name) (the type-name table);
// - the scope state: current_query_clause / query_clause_stack, inside_extend_on_opaque(),
//   global_state.nested_query_name(), declaration_counter.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OmrelParser.h"
#include "OmrelParserBaseListener.h"
#include "lumora/_engine/components/parser/antlr/listener_debugger.hpp"
#include "lumora/_engine/components/parser/antlr/listener_state.hpp"
#include "lumora/_engine/components/parser/comment_tree_sources.hpp"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

// --- constants -------------------------------------------------------------------------

inline constexpr std::string_view COUNT_DISTINCT_ASTERISK_MESSAGE =
    "COUNT(DISTINCT *) is not valid; use COUNT(DISTINCT expression).";
inline constexpr std::array<std::string_view, 7> PARAMETERLESS_RESERVED_FEATURE_NAMES = {
    "CURRENT_TIMESTAMP", "E", "EMPTY", "INFINITY", "NAN", "PI", "VERSION"};
inline constexpr std::array<std::string_view, 34> WINDOW_AGGREGATE_SQL_NAMES = {
    "ANY_VALUE",     "APPROX_DISTINCT",
    "ARRAY_AGG",     "AVG",
    "BIT_AND",       "BIT_OR",
    "BIT_XOR",       "BOOL_AND",
    "BOOL_OR",       "COUNT",
    "COUNT_IF",      "MAX",
    "MAX_BY",        "ARG_MAX",
    "MIN",           "MIN_BY",
    "ARG_MIN",       "MEDIAN",
    "PRODUCT",       "QUANTILE_CONT",
    "QUANTILE_DISC", "STRING_AGG",
    "SUM",           "STDDEV_POP",
    "STDDEV_SAMP",   "VAR_POP",
    "VAR_SAMP",      "CORR",
    "COVAR_POP",     "COVAR_SAMP",
    "REGR_SLOPE",    "REGR_INTERCEPT",
    "REGR_R2",       "APPROX_PERCENTILE"};
inline constexpr std::string_view HUGEINT_NOT_SUPPORTED_MESSAGE =
    "Omrel does not support HUGEINT; use BIGINT instead. HUGEINT is a DuckDB-only SQL type and is "
    "not part of "
    "the portable Omrel type system.";
inline constexpr std::string_view INT128_NOT_SUPPORTED_MESSAGE =
    "Omrel does not support INT128; use BIGINT instead. INT128 is not part of the portable Omrel "
    "type system.";
inline constexpr std::string_view FROM_TABLE_SELECT_HINT_MESSAGE =
    "FROM TABLE() only accepts a plain table name (e.g. FROM TABLE(my_schema.my_table)). To embed "
    "a SQL query, "
    "use FROM SQL(SELECT ...) instead.";
inline constexpr std::array<std::string_view, 6> DEPRECATED_EXTERNAL_FUNCTIONS = {
    "EXTERNAL_SQL",        "EXTERNAL_VIEW",        "EXTERNAL_SQL_QUERY",
    "EXTERNAL_VIEW_QUERY", "EXTERNAL_SQL_EXTRACT", "EXTERNAL_VIEW_EXTRACT"};
inline constexpr std::array<std::string_view, 4> MODIFIER_PREFIX_TERMINALS = {"CREATE", "SELECT",
                                                                              "RETURN", "SHOW"};
// The modifier labels each statement class accepts, keyed by the class label.
struct ModifierLabels {
  std::string_view class_label;
  std::array<std::string_view, 3> labels;  // empty texts pad the shorter lists
};
inline constexpr std::array<ModifierLabels, 4> MODIFIER_LABELS_BY_CLASS = {{
    {"QueryShowSpecification", {"ALL", "MY", "RECENT"}},
    {"CreateMultiFeaturesStatement", {"OR_REPLACE", "TEMPORARY", ""}},
    {"CreateSingleFeatureStatement", {"OR_REPLACE", "TEMPORARY", ""}},
    {"QuerySpecification", {"TRACE", "DISTINCT", ""}},
}};

template <std::size_t N>
constexpr bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The two parse roads.
enum class ParserLang : std::uint8_t { NATIVE, PYTHON };
struct ParserLangEnumTraits_ {
  static constexpr std::string_view type_name = "ParserLang";
  static constexpr std::array<std::string_view, 2> names = {"NATIVE", "PYTHON"};
  static constexpr std::array<std::string_view, 2> values = {"native", "python"};
};
constexpr ParserLangEnumTraits_ lumora_enum_traits(ParserLang) { return {}; }

// --- module functions --------------------------------------------------------------------

using ParseNode = antlr4::tree::ParseTree;

// The scalar type names that have a canonical spelling ("INT64" -> "BIGINT"); any other
// text comes back unchanged.
std::string get_canonical_type(std::string_view type_str);

// The last element, removed; none when the stack is empty.
template <class T>
std::optional<T> safe_pop(std::vector<T>& stack) {
  if (stack.empty()) return std::nullopt;
  T last = std::move(stack.back());
  stack.pop_back();
  return last;
}

bool is_terminal_node(const ParseNode* node);

// A location record: {"line": line, "column": column}.
pycompat::Value make_location(std::int64_t line, std::int64_t column);

// The six positions of a node: "start_line", "start_column", "stop_line", "stop_column"
// (first and last token), "start_index", "stop_index" (character offsets, the last
// inclusive); none where the node has no such token. A fresh dictionary per call.
pycompat::Value get_position_info(const ParseNode* ctx);
// get_position_info for a call parameter, whose dictionary its record only reads: one with
// all six positions may be shared with the records of earlier parses on this thread that
// name a parameter at the same place.
pycompat::Value param_position_info(const ParseNode* ctx);
// The same six entries written into `record` as d.update(get_position_info(ctx)) would, without
// the dictionary in between.
void add_position_info(pycompat::Dict& record, const ParseNode* ctx);
// A dictionary of the keys `before`, the six position keys, then the keys `after`, every
// value none: the shape of a record whose keys are known. A record copied from it
// (Value::dict_from_shape) gets its entries as bytes, without a lookup or a count per key; the
// handler then writes the values in place (Dict::value_at).
pycompat::Value record_shape(std::initializer_list<pycompat::Value> before,
                             std::initializer_list<pycompat::Value> after);
pycompat::Value record_shape(std::span<const pycompat::Value> before,
                             std::span<const pycompat::Value> after);
// Writes the node's six position values into the entries from `first` on of a record copied
// from a shape with the position keys there.
void place_positions(pycompat::Dict& record, std::size_t first, const ParseNode* ctx);
// The entries of a record copied from a shape, for its values to be written in place: where
// they start is read once (they do not move while no entry is added), not again after each
// value written.
[[gnu::always_inline]] inline pycompat::DictEntry* record_entries(pycompat::Dict& record) noexcept {
  return const_cast<pycompat::DictEntry*>(record.entries().data());
}
// Writes `value` into an entry of a record copied from a shape. The entry holds the shape's
// none, which has nothing to release: the value is made in its place, without the swap and
// the release that an assignment costs.
[[gnu::always_inline]] inline void fill_slot(pycompat::Value& slot,
                                             pycompat::Value&& value) noexcept {
  if (slot.is_none()) {
    ::new (static_cast<void*>(&slot)) pycompat::Value(std::move(value));
  } else {
    slot = std::move(value);
  }
}
[[gnu::always_inline]] inline void fill_slot(pycompat::Value& slot,
                                             const pycompat::Value& value) noexcept {
  if (slot.is_none()) {
    ::new (static_cast<void*>(&slot)) pycompat::Value(value);
  } else {
    slot = value;
  }
}
// The locations of a user error at the node: none, one (first and last token start at the
// same place) or two (first token, then last token).
pycompat::Value get_error_locations(const ParseNode* ctx);

// The alias of the nearest enclosing select item (SelectSingleExpr, SelectSingleAssign),
// the node itself excluded; none when that item has no alias or there is no such item.
std::optional<std::string> find_feature_name(const ParseNode* ctx);

// Raises UserException with the node's locations and, inside an aliased select item, the
// extensions {"feature_name": alias}.
[[noreturn]] void raise_user_exception(const ParseNode* ctx, std::string code, std::string message);
// Refuses a name written like a parse node's id (ID_...), located at `ctx`: a feature of that
// name could stand for another node of the request.
[[noreturn, gnu::cold]] void refuse_id_like_name(const ParseNode* ctx, std::string_view name);
[[noreturn]] void raise_from_table_select_hint(const ParseNode* ctx);
[[noreturn]] void reject_int128_type(const ParseNode* ctx);
[[noreturn]] void reject_hugeint_type(const ParseNode* ctx);

// `value` when it is set; else raises through raise_user_exception.
template <class T>
T require_value(std::optional<T> value, const ParseNode* ctx, std::string code,
                std::string message) {
  if (!value) raise_user_exception(ctx, std::move(code), std::move(message));
  return std::move(*value);
}
// `node` when it is not null; else raises through raise_user_exception.
template <class Node>
Node* require_tree_node(Node* node, const ParseNode* ctx, std::string code, std::string message) {
  if (node == nullptr) raise_user_exception(ctx, std::move(code), std::move(message));
  return node;
}

// Records a strict-syntax infringement at the node (the message names the feature being
// defined, when there is one) and lets the walk go on. The infringement goes to the
// request's strict-syntax collector; without one it is dropped.
void raise_syntax_infringement(const ParseNode* ctx, std::string code, std::string message);

// The position clause of one ALTER property item: ("HIDE"), ("FIRST"), ("LAST"),
// ("AFTER", feature), ("BEFORE", feature), ("ABSOLUTE", digits) as a tuple; none otherwise.
pycompat::Value extract_position(omrel::OmrelParser::Property_Context* item);

// --- the listener ------------------------------------------------------------------------

class CustomOmrelListener;

// The rule handlers registered for the context classes.
enum class HandlerKind : std::uint8_t { enter, exit };
using RuleHandler = void (*)(CustomOmrelListener& self, antlr4::ParserRuleContext* ctx);

class ListenerHandlers {
 public:
  ListenerHandlers() = default;
  // A table is known by its version: a copy would share it.
  ListenerHandlers(const ListenerHandlers&) = delete;
  ListenerHandlers& operator=(const ListenerHandlers&) = delete;
  struct Entry {
    RuleHandler enter = nullptr;
    RuleHandler exit = nullptr;
  };
  // Registers a handler; a second one for the same class and kind is kept out and listed
  // in conflicts().
  bool add(HandlerKind kind, const std::type_info& context_type, std::string_view name,
           RuleHandler handler);
  // By the address of the context's class's type information (unique within the engine
  // library, which defines the generated classes): no hashing of type names per node. The
  // entries stay where they are while no handler is added.
  const Entry* find(const std::type_info* context_type) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = slot_of(context_type);; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.type == context_type) return &slot.entry;
      if (slot.type == nullptr) return nullptr;
    }
  }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  // Differs between any two tables and after any handler is added: what was found in one
  // table may be kept while its version stays.
  std::uint64_t version() const { return version_; }
  // The names of the registered handlers ("exitArithmeticBinary"), sorted.
  std::vector<std::string> names() const;

 private:
  // An open-addressing table by type address, at most half full (so a probe ends soon).
  struct Slot {
    const std::type_info* type = nullptr;
    Entry entry;
  };
  std::size_t slot_of(const std::type_info* type) const {
    return static_cast<std::size_t>(
        (reinterpret_cast<std::uintptr_t>(type) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  Entry& entry_for(const std::type_info* type);
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  unsigned shift_ = 64;
  std::vector<std::string> names_;
  std::vector<std::string> conflicts_;
  std::uint64_t version_ = next_version();
  static std::uint64_t next_version();
};

ListenerHandlers& listener_handlers();

template <class Context, void (*Handler)(CustomOmrelListener&, Context*)>
void handler_thunk(CustomOmrelListener& self, antlr4::ParserRuleContext* ctx) {
  Handler(self, static_cast<Context*>(ctx));
}

// The nodes of a feature's parameters: most features have up to four, held in place (the
// registration then allocates nothing for them); more go to a vector.
class ParamContexts {
 public:
  ParamContexts() = default;
  ParamContexts(std::initializer_list<const ParseNode*> nodes) {
    assign(nodes.begin(), nodes.end());
  }
  ParamContexts(std::vector<const ParseNode*> nodes) {  // NOLINT: taken as the vector it is
    if (nodes.size() > kInline) {
      many_ = std::move(nodes);
    } else {
      assign(nodes.begin(), nodes.end());
    }
  }
  template <class It>
  void assign(It first, It last) {
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    many_.clear();
    size_ = 0;
    if (count > kInline) {
      many_.assign(first, last);
      return;
    }
    for (; first != last; ++first) few_[size_++] = *first;
  }
  bool empty() const { return size() == 0; }
  std::size_t size() const { return many_.empty() ? size_ : many_.size(); }
  const ParseNode* const* begin() const { return many_.empty() ? few_.data() : many_.data(); }
  const ParseNode* const* end() const { return begin() + size(); }

 private:
  static constexpr std::size_t kInline = 4;
  std::array<const ParseNode*, kInline> few_{};
  std::size_t size_ = 0;
  std::vector<const ParseNode*> many_;
};

// Extra arguments of a feature registration.
struct FeatureRegistration {
  // The hash to store under instead of the node's own.
  std::optional<std::string> token_hash;
  // Extra keys, merged after "function" and "params" (a dict or none).
  pycompat::Value additional_params;
  std::optional<shared::StylisticFormEnum> stylistic_form;
  std::optional<shared::ChainingOperatorEnum> chaining_operator;
  // How the call was written (a dict or none; an empty dict is left out).
  pycompat::Value stylistic_details;
  // One node per parameter whose position is recorded under "param_positions".
  ParamContexts param_contexts;
};

class CustomOmrelListener final : public omrel::OmrelParserBaseListener {
 public:
  // `handlers` is the engine's table unless a test walks with a table of its own.
  CustomOmrelListener(GlobalListenerState& global_state, LumoraDebuggerSink& antlr_debugger,
                      std::vector<std::string>* antlr_trace = nullptr, bool debug_mode = false,
                      bool user_wrote_bind_sql = false,
                      const ListenerHandlers& handlers = listener_handlers());
  ~CustomOmrelListener() override;
  CustomOmrelListener(const CustomOmrelListener&) = delete;
  CustomOmrelListener& operator=(const CustomOmrelListener&) = delete;

  // The scopes, then the registered handler of the rule's class.
  void enterEveryRule(antlr4::ParserRuleContext* ctx) override;
  void exitEveryRule(antlr4::ParserRuleContext* ctx) override;

  // What entering and leaving one rule context needs to know of the tree around it: its
  // handlers and which scopes it opens. The tree does not change while it is walked, so the
  // walk finds this once per node, on the way down.
  struct RuleScope {
    const ListenerHandlers::Entry* handlers = nullptr;
    antlr4::ParserRuleContext* array_merge = nullptr;  // the call whose `on` the node is
    bool opaque_anchor = false;                        // extend_on_opaque_anchor
    bool ends_statement = false;                       // a statement not inside another
    bool starts_script = false;                        // a multiStatement
    bool where_clause = false;                         // the `where` of a querySpecification
  };
  RuleScope rule_scope(antlr4::ParserRuleContext* ctx) const;
  // What the scopes read of a context's class, found once per class: its handlers and
  // which of the classes the scopes look for it is (kFact* bits). The reference holds until
  // the next call.
  struct RuleFacts {
    const ListenerHandlers::Entry* handlers = nullptr;
    std::uint8_t flags = 0;
  };
  static constexpr std::uint8_t kFactArrayMerge = 1, kFactExtend = 2, kFactStatement = 4,
                                kFactQuerySpecification = 8, kFactRowValueField = 16,
                                kFactMultiStatement = 32;
  const RuleFacts& rule_facts(const antlr4::ParserRuleContext* ctx) const {
    const std::type_info* type = &typeid(*ctx);
    if (!facts_slots_.empty()) {
      const std::size_t mask = facts_slots_.size() - 1;
      for (std::size_t at = facts_slot_of(type, mask);; at = (at + 1) & mask) {
        const FactsSlot& slot = facts_slots_[at];
        if (slot.type == type) return slot.facts;
        if (slot.type == nullptr) break;
      }
    }
    return add_rule_facts(ctx, type);
  }
  // rule_scope with the facts of the context and the flags of its parent's (0 for none) at
  // hand.
  RuleScope rule_scope(antlr4::ParserRuleContext* ctx, const RuleFacts& facts,
                       std::uint8_t parent_flags) const;
  // enterEveryRule and exitEveryRule with the node's scope at hand.
  void enter_rule(antlr4::ParserRuleContext* ctx, const RuleScope& scope);
  void exit_rule(antlr4::ParserRuleContext* ctx, const RuleScope& scope);

  // Node operations of the contexts back end.
  static std::string get_hash(const ParseNode* node) { return parser::get_hash(node); }
  static std::string_view get_class_name(const ParseNode* node) {
    return parser::get_class_name(node);
  }
  static std::optional<std::string> get_text(const ParseNode* node, bool escaped = false) {
    return parser::get_text(node, escaped);
  }

  // The table of handlers the listener was made with.
  const ListenerHandlers& handlers() const { return handlers_; }

  // The opaque scope of EXTEND ... ON.
  std::int64_t extend_on_opaque_depth() const { return extend_on_opaque_depth_value; }
  bool inside_extend_on_opaque() const { return extend_on_opaque_depth_value > 0; }
  bool extend_on_opaque_anchor(const antlr4::ParserRuleContext* ctx) const;
  // The ARRAY_MERGE call whose `on` condition `ctx` is, or null.
  antlr4::ParserRuleContext* array_merge_on_parent(const antlr4::ParserRuleContext* ctx) const;
  // The nearest enclosing EXTEND call (plain or chained) when it has an `on` condition.
  static antlr4::ParserRuleContext* find_enclosing_extend_with_on(
      const antlr4::ParserRuleContext* ctx);

  // Hands a statement's action to the value store, stamped with `query_num`.
  void append_action(pycompat::Value action);

  // The language function of the operator a node holds, and the precision of the
  // comparisons written with a point and digits (">.2"); "OPERATOR-NOT-REGISTERED-1" when
  // the node holds none of the operator tokens.
  std::pair<std::string, std::optional<std::int64_t>> get_corresponding_function_new(
      const antlr4::ParserRuleContext* ctx) const;
  // The same function as the shared str of its name, for a handler that reads no precision.
  const pycompat::Value& operator_function(const antlr4::ParserRuleContext* ctx) const;

  // The direct children by class label, each list in child order, labels in the order of
  // their first child.
  std::vector<std::pair<std::string_view, std::vector<ParseNode*>>> get_children_by_classname(
      const ParseNode* node) const;
  // The direct children of one class label, in child order: the one list of
  // get_children_by_classname that most handlers read, made without the others.
  std::vector<ParseNode*> get_children_of_class(const ParseNode* node,
                                                std::string_view label) const;
  // "namespace.name" (the node's text alone without a namespace or for one starting "_").
  std::string get_feature_full_name(const ParseNode* ctx,
                                    const std::optional<std::string>& namespace_ = {}) const;

  // The registrations (nothing happens inside an EXTEND ... ON opaque scope).
  void register_feature(const ParseNode* ctx, std::string_view function, pycompat::Value params,
                        const FeatureRegistration& options = {});
  // register_feature with the function's name as a str value, which the record holds as it is.
  void register_function_feature(const ParseNode* ctx, const pycompat::Value& function,
                                 pycompat::Value params, const FeatureRegistration& options = {});
  // `label` is the node's class label as a str when the caller knows it (none: read from
  // the node).
  void register_literal(const ParseNode* ctx, const pycompat::Value& additional_params = {},
                        const pycompat::Value& label = {});

  // The reference by which params name an operand node.
  std::string param_reference(const ParseNode* node) const;
  // The same as a str value (a registered node's shared hash str: no text copied).
  pycompat::Value param_reference_value(const ParseNode* node) const;

  // --- state, shared with the handlers ---
  GlobalListenerState& global_state;
  LumoraDebuggerSink& antlr_debugger;
  std::vector<std::string> antlr_trace;
  bool debug_mode;
  std::int64_t declaration_counter = 0;
  std::optional<shared::QueryClauseEnum> current_query_clause;
  std::vector<std::optional<shared::QueryClauseEnum>> query_clause_stack;
  pycompat::Value pending_type_stylistic_details;
  // ARRAY, ROW and [] types open around the node being walked.
  std::size_t open_type_levels = 0;
  bool in_nested_for_item = false;
  bool user_wrote_bind_sql;
  std::vector<pycompat::Value> array_merge_on_field_scope;
  std::int64_t extend_on_opaque_depth_value = 0;
  std::int64_t query_num = 0;
  // Where each statement walked so far ends in the text, in order: the start of the ';'
  // written after it, else its last character.
  std::vector<std::int64_t> statement_stops;
  std::int64_t select_query_nesting_level = 0;
  std::vector<std::string> global_path;
  std::vector<pycompat::Value> global_nodes;
  // What the handler of each expression or assignment select item read of it: its
  // expression's hash and its alias (none without one). The query specification that lists
  // the items takes its own from the end (the items of a query exit after those of the
  // queries nested in them, and before the query itself) instead of reading them from the
  // tree again. Emptied after each statement.
  struct SelectedItem {
    const ParseNode* item;
    pycompat::Value expression_hash;
    pycompat::Value alias;
  };
  std::vector<SelectedItem> selected_items;

 private:
  const ListenerHandlers& handlers_;
  // rule_facts by class, an open table by type address at most half full.
  struct FactsSlot {
    const std::type_info* type = nullptr;
    RuleFacts facts;
  };
  mutable std::vector<FactsSlot> facts_slots_;
  mutable std::size_t facts_used_ = 0;
  static std::size_t facts_slot_of(const std::type_info* type, std::size_t mask) {
    return static_cast<std::size_t>(
               (reinterpret_cast<std::uintptr_t>(type) * 0x9E3779B97F4A7C15ULL) >> 32) &
           mask;
  }
  // The facts found by a listener, kept on its thread for the next one over the same table
  // of handlers (a parse meets the same classes as the one before).
  struct FactsCache {
    std::uint64_t version = 0;
    std::vector<FactsSlot> slots;
    std::size_t used = 0;
  };
  static FactsCache& facts_cache();
  // rule_facts for a class not met before: its facts, found and kept.
  const RuleFacts& add_rule_facts(const antlr4::ParserRuleContext* ctx,
                                  const std::type_info* type) const;
};

// Walks the tree under `root` depth first without recursion, as the runtime's walker does:
// enterEveryRule, the rule's enter method, the children, its exit method, exitEveryRule;
// visitTerminal for token leaves; error leaves are skipped. An error of a listener method
// ends the walk.
void walk_listener(antlr4::tree::ParseTreeListener& listener, antlr4::tree::ParseTree* root);
// The same walk for the request listener, without the per-rule methods: it overrides none
// (its rules are handled through its handler table).
void walk_listener(CustomOmrelListener& listener, antlr4::tree::ParseTree* root);

// walk_listener for the request listener, keeping what it learns of the context classes
// (their handlers and facts) and its stacks' room from one walk to the next: a script walked
// one statement at a time meets the same classes in every statement.
class ListenerWalk {
 public:
  // A walker shares what it learns with the walkers of its thread before and after it over
  // the same table of handlers (one request after another meets the same classes); one
  // nested inside another's walk keeps its own.
  explicit ListenerWalk(CustomOmrelListener& listener);
  ~ListenerWalk();
  ListenerWalk(const ListenerWalk&) = delete;
  ListenerWalk& operator=(const ListenerWalk&) = delete;
  void walk(antlr4::tree::ParseTree* root);
  // The same walk, which also adds the nodes of the tree to `sources` as their add_subtree
  // would (each node is taken once for both). If a listener method fails, the sources hold
  // part of the tree only.
  void walk(antlr4::tree::ParseTree* root, comments::TreeSources& sources);

 private:
  // A context class's handlers and facts, in an open-addressing table by the address of its
  // type information: one load and one comparison tell most rule nodes. A class is filed once
  // and stays (a class meeting another's slot takes the next free one), so the classes in use
  // never evict each other whatever the addresses the layout gives them.
  struct Known {
    const std::type_info* type = nullptr;
    RuleHandler enter = nullptr;
    RuleHandler exit = nullptr;
    const comments::AnchorClass* role = nullptr;  // its anchor class for the comments
    std::uint8_t flags = 0;
  };
  // Room for all the grammar's context classes at a quarter full at most.
  static constexpr std::size_t kKnownBits = 10;
  static constexpr std::size_t kKnownMask = (std::size_t{1} << kKnownBits) - 1;
  struct KnownTable {
    std::array<Known, std::size_t{1} << kKnownBits> slots{};
    std::size_t used = 0;
    std::uint64_t version = 0;  // of the handlers' table it was learnt from
    bool in_use = false;
  };
  static KnownTable& thread_table();
  static std::size_t first_slot(const std::type_info* type) {
    return (reinterpret_cast<std::uintptr_t>(type) * 0x9E3779B97F4A7C15ULL) >> (64 - kKnownBits);
  }
  const Known& known(const std::type_info* type, const antlr4::ParserRuleContext* rule) {
    const std::size_t at = first_slot(type);
    const Known& slot = table_->slots[at];
    if (slot.type != type) [[unlikely]]
      return known_after(at, type, rule);
    return slot;
  }
  // The class's entry when it is not in its first slot: found further on, or learnt into the
  // first free slot.
  const Known& known_after(std::size_t at, const std::type_info* type,
                           const antlr4::ParserRuleContext* rule);
  void learn(Known& slot, const std::type_info* type, const antlr4::ParserRuleContext* rule);
  // The walk, handing the nodes to `Sources` (comments::TreeSources::Walk, or NoSources).
  template <class Sources>
  void walk_nodes(antlr4::tree::ParseTree* root, Sources& sources);
  // An open rule node: its children still to take, its exit handler, its class's facts
  // (read by its children's scopes) and whether its scope is on scopes_.
  struct Frame {
    antlr4::tree::ParseTree* const* next;
    antlr4::tree::ParseTree* const* end;
    antlr4::ParserRuleContext* rule;
    RuleHandler exit;
    std::uint8_t flags;
    bool scoped;
  };
  CustomOmrelListener& listener_;
  KnownTable* table_;
  std::unique_ptr<KnownTable> own_;
  // The storage of the open frames (kept while the walker lives, for its next walk), which
  // walk_nodes fills from the front; `frame_room_` frames fit in it. The frames are plain
  // values, made uninitialised: each is written whole as it is opened.
  std::unique_ptr<Frame[]> frames_;
  std::size_t frame_room_ = 0;
  std::vector<CustomOmrelListener::RuleScope> scopes_;
  // When comment sources are given, what they keep of each open frame, in step with the frames.
  std::vector<comments::TreeSources::Open> opens_;
};

}  // namespace lumora::parser

// Registers the handler that follows in the table `table` (a ListenerHandlers&).
#define OMREL_LISTENER_HANDLER_IN_(table, kind, Label)                                       \
  static void kind##Label(::lumora::parser::CustomOmrelListener& self,                       \
                          ::omrel::OmrelParser::Label##Context* ctx);                        \
  [[maybe_unused]] static const bool kind##Label##_registered_ = (table).add(                \
      ::lumora::parser::HandlerKind::kind, typeid(::omrel::OmrelParser::Label##Context),     \
      #kind #Label,                                                                          \
      &::lumora::parser::handler_thunk<::omrel::OmrelParser::Label##Context, &kind##Label>); \
  static void kind##Label(::lumora::parser::CustomOmrelListener& self,                       \
                          ::omrel::OmrelParser::Label##Context* ctx)
#define OMREL_LISTENER_HANDLER_(kind, Label) \
  OMREL_LISTENER_HANDLER_IN_(::lumora::parser::listener_handlers(), kind, Label)

// A handler run when the walk enters (OMREL_ENTER) or leaves (OMREL_EXIT) a context of the
// label; see "Adding a handler" above.
#define OMREL_ENTER(Label) OMREL_LISTENER_HANDLER_(enter, Label)
#define OMREL_EXIT(Label) OMREL_LISTENER_HANDLER_(exit, Label)
