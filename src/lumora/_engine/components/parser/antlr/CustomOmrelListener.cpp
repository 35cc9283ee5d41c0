#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/comment_tree_walk.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/components/parser/interned_values.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/shared/kept_by_words.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/thread_scope.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::parser {

using antlr4::ParserRuleContext;
using antlr4::tree::ErrorNode;
using antlr4::tree::ParseTree;
using antlr4::tree::TerminalNode;
using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::enum_value;

// --- module functions --------------------------------------------------------------------

std::string get_canonical_type(std::string_view type_str) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCanonical = {{
      {"INT8", "TINYINT"},
      {"INT16", "SMALLINT"},
      {"INT32", "INT"},
      {"INT64", "BIGINT"},
      {"INTEGER", "INT"},
      {"FLOAT32", "FLOAT"},
      {"FLOAT64", "DOUBLE"},
      {"STRING", "VARCHAR"},
      {"BOOL", "BOOLEAN"},
  }};
  for (const auto& [written, canonical] : kCanonical) {
    if (written == type_str) return std::string(canonical);
  }
  return std::string(type_str);
}

bool is_terminal_node(const ParseNode* node) {
  return node != nullptr && node_class(*node) == NodeClass::Terminal;
}

Value make_location(std::int64_t line, std::int64_t column) {
  return Value::dict({{"line"_pv, Value(line)}, {"column"_pv, Value(column)}});
}

namespace {

const ParserRuleContext* as_rule(const ParseNode* node) { return rule_context(node); }

// The first and last token of a rule context; terminals and error leaves have neither.
struct Tokens {
  const antlr4::Token* start = nullptr;
  const antlr4::Token* stop = nullptr;
};
Tokens tokens_of(const ParseNode* node) {
  const ParserRuleContext* rule = as_rule(node);
  if (rule == nullptr) return {};
  return {rule->start, rule->stop};
}

std::string leaf_text(const ParseNode* node) {
  std::optional<std::string> text = get_text(node);
  return text ? *text : std::string();
}

}  // namespace

namespace {

// Hands the six position values of a node to `put(i, value)` in the order of its position
// entries (start_line, start_column, stop_line, stop_column, start_index, stop_index); the
// ones the node has no token for are none.
template <class Put>
void for_each_position(const ParseNode* ctx, Put&& put) {
  const Tokens tokens = tokens_of(ctx);
  Value start_index, stop_index;
  if (tokens.start != nullptr) {
    const TokenPlace start = token_place(*tokens.start);
    put(0, Value(static_cast<std::int64_t>(start.line)));
    put(1, Value(static_cast<std::int64_t>(start.column)));
    const auto index = static_cast<std::int64_t>(start.start);
    if (start.start != INVALID_INDEX && index >= 0) start_index = Value(index);
  } else {
    put(0, Value());
    put(1, Value());
  }
  if (tokens.stop != nullptr) {
    const TokenPlace stop = token_place(*tokens.stop);
    put(2, Value(static_cast<std::int64_t>(stop.line)));
    put(3, Value(static_cast<std::int64_t>(stop.column)));
    const auto index = static_cast<std::int64_t>(stop.stop);
    if (stop.stop != INVALID_INDEX && index >= 0) stop_index = Value(index);
  } else {
    put(2, Value());
    put(3, Value());
  }
  put(4, std::move(start_index));
  put(5, std::move(stop_index));
}

// The keys of the position entries, in their order.
const std::array<Value, 6>& position_keys() {
  static const std::array<Value, 6> keys = {"start_line"_pv,  "start_column"_pv, "stop_line"_pv,
                                            "stop_column"_pv, "start_index"_pv,  "stop_index"_pv};
  return keys;
}

}  // namespace

void add_position_info(pycompat::Dict& d, const ParseNode* ctx) {
  const std::array<Value, 6>& keys = position_keys();
  for_each_position(ctx, [&](std::size_t i, Value value) { d.set(keys[i], std::move(value)); });
}

Value record_shape(std::span<const Value> before, std::span<const Value> after) {
  Value shape = Value::dict_with_room(before.size() + 6 + after.size());
  for (const Value& key : before) shape.as_dict().set(key, Value());
  for (const Value& key : position_keys()) shape.as_dict().set(key, Value());
  for (const Value& key : after) shape.as_dict().set(key, Value());
  return shape;
}

Value record_shape(std::initializer_list<Value> before, std::initializer_list<Value> after) {
  return record_shape(std::span<const Value>(before.begin(), before.size()),
                      std::span<const Value>(after.begin(), after.size()));
}

void place_positions(pycompat::Dict& record, std::size_t first, const ParseNode* ctx) {
  // The values for_each_position gives, written straight into their slots (which hold none
  // from the shape, as the positions the node has no token for stay).
  // A shape's none holds nothing to release: the number is made in its place, without a
  // release of the none it replaces (see record_entries for how the entries are reached).
  pycompat::DictEntry* const entries = record_entries(record) + first;
  auto put = [entries](std::size_t i, std::size_t number) {
    Value& slot = entries[i].value;
    const auto value = static_cast<std::int64_t>(number);
    if (slot.is_none()) {
      ::new (static_cast<void*>(&slot)) Value(value);
    } else {
      slot = Value(value);
    }
  };
  const Tokens tokens = tokens_of(ctx);
  if (tokens.start != nullptr) {
    const TokenPlace start = token_place(*tokens.start);
    put(0, start.line);
    put(1, start.column);
    if (start.start != INVALID_INDEX && static_cast<std::int64_t>(start.start) >= 0)
      put(4, start.start);
  }
  if (tokens.stop != nullptr) {
    const TokenPlace stop = token_place(*tokens.stop);
    put(2, stop.line);
    put(3, stop.column);
    if (stop.stop != INVALID_INDEX && static_cast<std::int64_t>(stop.stop) >= 0) put(5, stop.stop);
  }
}

namespace {

// The shape of a dictionary of the six positions alone.
const Value& position_shape() {
  static const Value shape = record_shape({}, {});
  return shape;
}

}  // namespace

Value get_position_info(const ParseNode* ctx) {
  Value info = Value::dict_from_shape(position_shape().as_dict());
  place_positions(info.as_dict(), 0, ctx);
  return info;
}

namespace {

// The parser's tables of position records, by keys of N words: a quarter full takes no more.
template <std::size_t N, std::size_t kSlotBits>
using ValuesByWords = shared::KeptByWords<N, kSlotBits, Value, 4>;

// The key of a parameter's position in the tables below: its six numbers two by two, in
// their entries' order. False for a parameter without them or with one past 32 bits.
bool param_key(const ParseNode* ctx, std::uint64_t* key) {
  const ParserRuleContext* rule = as_rule(ctx);
  if (rule == nullptr || rule->start == nullptr || rule->stop == nullptr) return false;
  const TokenPlace start = token_place(*rule->start);
  const TokenPlace stop = token_place(*rule->stop);
  if ((start.line | start.column | stop.line | stop.column | start.start | stop.stop) > UINT32_MAX)
    return false;
  key[0] = std::uint64_t{start.line} << 32 | start.column;
  key[1] = std::uint64_t{stop.line} << 32 | stop.column;
  key[2] = std::uint64_t{start.start} << 32 | stop.stop;
  return true;
}

// The position dictionaries of call parameters made on this thread, by their six numbers.
// A dictionary is a function of its six numbers alone, and the records that hold one only
// read it (the translation turns it into a tuple of its own, the comment passes and the
// outputs read it), so a parameter met again at the same place, in the next request or the
// next statement, shares the dictionary made the first time instead of making, filling and
// freeing its own. The table has a fixed size, made at its first use; once a quarter of its
// slots are used it keeps what it holds and takes no more: a parameter it does not hold gets a
// dictionary of its own, as get_position_info makes it. A position without its six numbers,
// or with one past 32 bits, is never kept.
class KeptParamPositions {
 public:
  Value find_or_make(const ParseNode* ctx) {
    std::uint64_t key[3];
    if (!param_key(ctx, key)) return get_position_info(ctx);
    // The character offsets alone tell almost every position of a text from the others.
    return table_.find_or_make(key, key[2], [&] { return made_at(key); });
  }
  // The entries of get_position_info, from the numbers of a key (param_key).
  static Value made_at(const std::uint64_t* key) {
    Value made = Value::dict_from_shape(position_shape().as_dict());
    pycompat::Dict& d = made.as_dict();
    const std::uint64_t numbers[6] = {key[0] >> 32, key[0] & UINT32_MAX,
                                      key[1] >> 32, key[1] & UINT32_MAX,
                                      key[2] >> 32, key[2] & UINT32_MAX};
    for (std::size_t i = 0; i < 6; ++i)
      fill_slot(d.value_at(i), Value(static_cast<std::int64_t>(numbers[i])));
    return made;
  }

 private:
  ValuesByWords<3, 13> table_;
};

}  // namespace

Value param_position_info(const ParseNode* ctx) {
  thread_local KeptParamPositions kept;
  return kept.find_or_make(ctx);
}

namespace {

// The "param_positions" lists of one or two parameters made on this thread, by the keys of
// their positions (param_key). A list is a function of those numbers alone (its items are the
// dictionaries of the positions, as get_position_info makes them), and the records that hold
// one only read it, as they read the dictionaries (the translation copies its items into a
// list of its own, the outputs read it), so an operator or call met again at the same place,
// in the next request or the next statement, shares the list made the first time instead of
// making, filling and freeing its own. A list it makes has dictionaries of its own, which it
// keeps with it: a text met for the first time pays no look into the dictionaries' table as
// well. The table has a fixed size, made at its first use; once a quarter of its slots are used
// it keeps what it holds and takes no more. A list of a parameter without a key, or of more
// than two, is made as it stands.
class KeptParamPositionLists {
 public:
  Value find_or_make(const ParamContexts& params) {
    // A single parameter's key ends in zeros, which no second parameter's has (its start line
    // counts from one).
    std::uint64_t key[6] = {0, 0, 0, 0, 0, 0};
    const std::size_t n = params.size();
    bool keyed = n <= 2;
    for (std::size_t i = 0; keyed && i < n; ++i) keyed = param_key(params.begin()[i], key + 3 * i);
    if (!keyed) return made(params);
    return table_.find_or_make(key, key[2] ^ (key[5] * 0xC2B2AE3D27D4EB4FULL), [&] {
      Value list = Value::list();
      list.as_list().items().reserve(n);
      for (std::size_t i = 0; i < n; ++i)
        list.as_list().append(KeptParamPositions::made_at(key + 3 * i));
      return list;
    });
  }

 private:
  static Value made(const ParamContexts& params) {
    Value positions = Value::list();
    positions.as_list().items().reserve(params.size());
    for (const ParseNode* param : params) positions.as_list().append(param_position_info(param));
    return positions;
  }
  ValuesByWords<6, 12> table_;
};

// The "param_positions" list of a registration's parameters.
Value param_positions_value(const ParamContexts& params) {
  thread_local KeptParamPositionLists kept;
  return kept.find_or_make(params);
}

}  // namespace

Value get_error_locations(const ParseNode* ctx) {
  const Tokens tokens = tokens_of(ctx);
  if (tokens.start == nullptr || tokens.stop == nullptr) return Value::list();
  const auto start_line = static_cast<std::int64_t>(tokens.start->getLine());
  const auto start_column = static_cast<std::int64_t>(tokens.start->getCharPositionInLine());
  const auto stop_line = static_cast<std::int64_t>(tokens.stop->getLine());
  const auto stop_column = static_cast<std::int64_t>(tokens.stop->getCharPositionInLine());
  if (start_line == stop_line && start_column == stop_column) {
    return Value::list({make_location(start_line, start_column)});
  }
  return Value::list(
      {make_location(start_line, start_column), make_location(stop_line, stop_column)});
}

namespace {

// The nearest select item above each node asked about during one walk of a tree (null
// when there is none). A long chain of operands asks about every operand, each from deep
// down the same chain: the answers are kept for every node passed on the way up, so each
// node is climbed over once per walk. Outside a walk there is no map and each call climbs.
using SelectItemMap = std::unordered_map<const ParseTree*, const ParseTree*>;
thread_local SelectItemMap* t_select_items = nullptr;

bool is_select_item(const ParseTree* node) {
  return exact_context<OmrelParser::SelectSingleExprContext>(node) != nullptr ||
         exact_context<OmrelParser::SelectSingleAssignContext>(node) != nullptr;
}

const ParseTree* nearest_select_item(const ParseTree* from) {
  // The first levels are climbed plainly: most nodes have their item a few levels up, and
  // only a climb longer than that is worth keeping.
  constexpr int kPlainLevels = 32;
  const ParseTree* current = from;
  for (int level = 0; level < kPlainLevels; ++level) {
    if (current == nullptr) return nullptr;
    if (is_select_item(current)) return current;
    current = current->parent;
  }
  SelectItemMap* known = t_select_items;
  std::vector<const ParseTree*> passed;
  const ParseTree* found = nullptr;
  while (current != nullptr) {
    if (known != nullptr) {
      auto it = known->find(current);
      if (it != known->end()) {
        found = it->second;
        break;
      }
    }
    if (is_select_item(current)) {
      found = current;
      break;
    }
    if (known != nullptr) passed.push_back(current);
    current = current->parent;
  }
  if (known != nullptr) {
    for (const ParseTree* node : passed) known->emplace(node, found);
  }
  return found;
}

// Keeps the select-item answers for the length of one walk; a walk inside another (of
// another tree) keeps its own and gives the outer one back when it ends.
using SelectItemScope = shared::ThreadScope<SelectItemMap>;

}  // namespace

std::optional<std::string> find_feature_name(const ParseNode* ctx) {
  const ParseTree* item = nearest_select_item(ctx != nullptr ? ctx->parent : nullptr);
  if (item == nullptr) return std::nullopt;
  if (const auto* e = exact_context<OmrelParser::SelectSingleExprContext>(item)) {
    if (e->asname == nullptr) return std::nullopt;
    return node_text(e->asname);
  }
  const auto* a = exact_context<OmrelParser::SelectSingleAssignContext>(item);
  if (a == nullptr || a->asname == nullptr) return std::nullopt;
  return node_text(a->asname);
}

void raise_user_exception(const ParseNode* ctx, std::string code, std::string message) {
  const std::optional<std::string> name = find_feature_name(ctx);
  Value locations = get_error_locations(ctx);
  Value extensions;
  if (name && !name->empty()) extensions = Value::dict({{"feature_name"_pv, Value(*name)}});
  throw shared::UserException(std::move(code), std::move(message), std::move(locations),
                              extensions);
}

void refuse_id_like_name(const ParseNode* ctx, std::string_view name) {
  raise_user_exception(ctx, "FEATURE-USED-STILL-AS-ID",
                       "Feature names must not start with \"ID_\", which names the parser's own "
                       "nodes; got '" +
                           std::string(name) + "'. Rename the feature.");
}

void raise_from_table_select_hint(const ParseNode* ctx) {
  raise_user_exception(ctx, "FROM-TABLE-SELECT-HINT", std::string(FROM_TABLE_SELECT_HINT_MESSAGE));
}
void reject_int128_type(const ParseNode* ctx) {
  raise_user_exception(ctx, "INT128-NOT-SUPPORTED", std::string(INT128_NOT_SUPPORTED_MESSAGE));
}
void reject_hugeint_type(const ParseNode* ctx) {
  raise_user_exception(ctx, "HUGEINT-NOT-SUPPORTED", std::string(HUGEINT_NOT_SUPPORTED_MESSAGE));
}

void raise_syntax_infringement(const ParseNode* ctx, std::string code, std::string message) {
  const std::optional<std::string> name = find_feature_name(ctx);
  if (name && !name->empty()) message += " (defining feature " + *name + ")";
  Value locations = get_error_locations(ctx);
  record_strict_infringement(std::move(code), std::move(message), std::move(locations));
}

Value extract_position(OmrelParser::Property_Context* item) {
  if (item == nullptr) return Value();
  if (item->HIDE() != nullptr) return Value::tuple({"HIDE"_pv});
  if (item->FIRST() != nullptr) return Value::tuple({"FIRST"_pv});
  if (item->LAST() != nullptr) return Value::tuple({"LAST"_pv});
  if (item->AFTER() != nullptr)
    return Value::tuple("AFTER"_pv, Value(leaf_text(item->featureIdentifier())));
  if (item->BEFORE() != nullptr)
    return Value::tuple("BEFORE"_pv, Value(leaf_text(item->featureIdentifier())));
  if (item->position != nullptr) {
    return Value::tuple("ABSOLUTE"_pv, Value(get_text(item->position).value_or(std::string())));
  }
  return Value();
}

// --- handler registry ----------------------------------------------------------------------

ListenerHandlers::Entry& ListenerHandlers::entry_for(const std::type_info* type) {
  if (const Entry* found = find(type)) return const_cast<Entry&>(*found);
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = std::max<std::size_t>(64, 2 * old.size());
    slots_.assign(size, Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    for (const Slot& slot : old) {
      if (slot.type == nullptr) continue;
      std::size_t at = slot_of(slot.type);
      while (slots_[at].type != nullptr) at = (at + 1) & (size - 1);
      slots_[at] = slot;
    }
  }
  std::size_t at = slot_of(type);
  while (slots_[at].type != nullptr) at = (at + 1) & (slots_.size() - 1);
  slots_[at].type = type;
  ++used_;
  return slots_[at].entry;
}

std::uint64_t ListenerHandlers::next_version() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

bool ListenerHandlers::add(HandlerKind kind, const std::type_info& context_type,
                           std::string_view name, RuleHandler handler) {
  version_ = next_version();
  Entry& entry = entry_for(&context_type);
  RuleHandler& slot = kind == HandlerKind::enter ? entry.enter : entry.exit;
  if (slot != nullptr) {
    conflicts_.emplace_back(name);
    return false;
  }
  slot = handler;
  names_.emplace_back(name);
  return true;
}

std::vector<std::string> ListenerHandlers::names() const {
  std::vector<std::string> sorted = names_;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

ListenerHandlers& listener_handlers() {
  static ListenerHandlers handlers;
  return handlers;
}

// --- the listener --------------------------------------------------------------------------

CustomOmrelListener::CustomOmrelListener(GlobalListenerState& state, LumoraDebuggerSink& debugger,
                                         std::vector<std::string>* trace, bool debug, bool bind_sql,
                                         const ListenerHandlers& handlers)
    : global_state(state),
      antlr_debugger(debugger),
      antlr_trace(trace != nullptr ? *trace : std::vector<std::string>{}),
      debug_mode(debug),
      user_wrote_bind_sql(bind_sql),
      handlers_(handlers) {
  // The facts of the classes met by the last listener of this thread over the same table.
  FactsCache& cache = facts_cache();
  if (cache.version == handlers_.version()) {
    facts_slots_ = std::move(cache.slots);
    facts_used_ = cache.used;
  }
  cache.version = 0;
}

CustomOmrelListener::~CustomOmrelListener() {
  FactsCache& cache = facts_cache();
  cache.version = handlers_.version();
  cache.slots = std::move(facts_slots_);
  cache.used = facts_used_;
}

CustomOmrelListener::FactsCache& CustomOmrelListener::facts_cache() {
  thread_local FactsCache cache;
  return cache;
}

antlr4::ParserRuleContext* CustomOmrelListener::array_merge_on_parent(
    const ParserRuleContext* ctx) const {
  if (ctx == nullptr) return nullptr;
  auto* parent = exact_context<OmrelParser::ArrayMergeFunctionContext>(ctx->parent);
  if (parent == nullptr || parent->on == nullptr || parent->on != ctx) return nullptr;
  return parent;
}

antlr4::ParserRuleContext* CustomOmrelListener::find_enclosing_extend_with_on(
    const ParserRuleContext* ctx) {
  for (ParseTree* current = ctx != nullptr ? ctx->parent : nullptr; current != nullptr;
       current = current->parent) {
    if (auto* extend = exact_context<OmrelParser::ExtendFunctionContext>(current)) {
      return extend->on != nullptr ? extend : nullptr;
    }
    if (auto* extend = exact_context<OmrelParser::ChainedExtendFunctionContext>(current)) {
      return extend->on != nullptr ? extend : nullptr;
    }
  }
  return nullptr;
}

bool CustomOmrelListener::extend_on_opaque_anchor(const ParserRuleContext* ctx) const {
  if (ctx == nullptr) return false;
  if (const auto* extend = exact_context<OmrelParser::ExtendFunctionContext>(ctx->parent)) {
    if (extend->on != nullptr && extend->on == ctx) return true;
  } else if (const auto* chained =
                 exact_context<OmrelParser::ChainedExtendFunctionContext>(ctx->parent)) {
    if (chained->on != nullptr && chained->on == ctx) return true;
  }
  if (exact_context<OmrelParser::RowValueFieldExprContext>(ctx) == nullptr &&
      exact_context<OmrelParser::RowValueFieldAssignContext>(ctx) == nullptr) {
    return false;
  }
  ParserRuleContext* enclosing = find_enclosing_extend_with_on(ctx);
  if (enclosing == nullptr) return false;
  std::vector<OmrelParser::RowValueFieldContext*> fields;
  if (auto* extend = exact_context<OmrelParser::ExtendFunctionContext>(enclosing)) {
    fields = extend->add;
  } else {
    fields = static_cast<OmrelParser::ChainedExtendFunctionContext*>(enclosing)->rowValueField();
  }
  return std::find(fields.begin(), fields.end(), ctx) != fields.end();
}

const CustomOmrelListener::RuleFacts& CustomOmrelListener::add_rule_facts(
    const ParserRuleContext* ctx, const std::type_info* type) const {
  if (2 * (facts_used_ + 1) > facts_slots_.size()) {
    std::vector<FactsSlot> old = std::move(facts_slots_);
    facts_slots_.assign(std::max<std::size_t>(64, 2 * old.size()), FactsSlot{});
    const std::size_t mask = facts_slots_.size() - 1;
    for (const FactsSlot& slot : old) {
      if (slot.type == nullptr) continue;
      std::size_t at = facts_slot_of(slot.type, mask);
      while (facts_slots_[at].type != nullptr) at = (at + 1) & mask;
      facts_slots_[at] = slot;
    }
  }
  RuleFacts facts;
  facts.handlers = handlers_.find(type);
  if (type == &typeid(OmrelParser::ArrayMergeFunctionContext)) facts.flags |= kFactArrayMerge;
  if (type == &typeid(OmrelParser::ExtendFunctionContext) ||
      type == &typeid(OmrelParser::ChainedExtendFunctionContext)) {
    facts.flags |= kFactExtend;
  }
  if (ctx->getRuleIndex() == OmrelParser::RuleStatement) facts.flags |= kFactStatement;
  if (type == &typeid(OmrelParser::QuerySpecificationContext))
    facts.flags |= kFactQuerySpecification;
  if (type == &typeid(OmrelParser::RowValueFieldExprContext) ||
      type == &typeid(OmrelParser::RowValueFieldAssignContext)) {
    facts.flags |= kFactRowValueField;
  }
  if (type == &typeid(OmrelParser::MultiStatementContext)) facts.flags |= kFactMultiStatement;
  const std::size_t mask = facts_slots_.size() - 1;
  std::size_t at = facts_slot_of(type, mask);
  while (facts_slots_[at].type != nullptr) at = (at + 1) & mask;
  facts_slots_[at] = {type, facts};
  ++facts_used_;
  return facts_slots_[at].facts;
}

CustomOmrelListener::RuleScope CustomOmrelListener::rule_scope(ParserRuleContext* ctx) const {
  const RuleFacts facts = rule_facts(ctx);
  const ParserRuleContext* parent = rule_context(ctx->parent);
  return rule_scope(ctx, facts, parent != nullptr ? rule_facts(parent).flags : 0);
}

CustomOmrelListener::RuleScope CustomOmrelListener::rule_scope(ParserRuleContext* ctx,
                                                               const RuleFacts& facts,
                                                               std::uint8_t above) const {
  RuleScope scope;
  scope.handlers = facts.handlers;
  if ((above & kFactArrayMerge) != 0) scope.array_merge = array_merge_on_parent(ctx);
  if ((above & kFactExtend) != 0 || (facts.flags & kFactRowValueField) != 0)
    scope.opaque_anchor = extend_on_opaque_anchor(ctx);
  // Every statement of the script moves the counter on (statement contexts are the
  // labelled alternatives of `statement`); the statement that EXPLAIN or FORMAT wraps is
  // part of theirs.
  scope.ends_statement = (facts.flags & kFactStatement) != 0 && (above & kFactStatement) == 0;
  scope.starts_script = (facts.flags & kFactMultiStatement) != 0;
  if ((above & kFactQuerySpecification) != 0) {
    const auto* query = exact_context<OmrelParser::QuerySpecificationContext>(ctx->parent);
    scope.where_clause = query != nullptr && query->where != nullptr && query->where == ctx;
  }
  return scope;
}

void CustomOmrelListener::enterEveryRule(ParserRuleContext* ctx) {
  enter_rule(ctx, rule_scope(ctx));
}

void CustomOmrelListener::exitEveryRule(ParserRuleContext* ctx) { exit_rule(ctx, rule_scope(ctx)); }

void CustomOmrelListener::enter_rule(ParserRuleContext* ctx, const RuleScope& scope) {
  // The statement counter starts with the script.
  if (scope.starts_script) query_num = 0;

  // 1. WHERE clause of a querySpecification.
  if (scope.where_clause) current_query_clause = shared::QueryClauseEnum::WHERE;
  // 2. ARRAY_MERGE ON field scope.
  if (scope.array_merge != nullptr) {
    array_merge_on_field_scope.push_back(
        global_state.get_value(AntlrSetValueEnum::NESTED_QUERY_NAME));
    global_state.set_value(AntlrSetValueEnum::NESTED_QUERY_NAME, get_hash_value(scope.array_merge));
  }
  // 3. EXTEND ... ON opaque depth.
  if (scope.opaque_anchor) extend_on_opaque_depth_value = extend_on_opaque_depth() + 1;

  if (scope.handlers != nullptr && scope.handlers->enter) scope.handlers->enter(*this, ctx);
}

namespace {
// Where a statement ends: at the separator written after it (what stands between its last
// token and the separator is the statement's), else at its last token.
std::int64_t statement_stop(ParserRuleContext* ctx) {
  if (ctx->parent != nullptr) {
    const std::vector<antlr4::tree::ParseTree*>& siblings = ctx->parent->children;
    const auto at = std::find(siblings.begin(), siblings.end(), ctx);
    if (at != siblings.end() && at + 1 != siblings.end()) {
      if (auto* separator = dynamic_cast<antlr4::tree::TerminalNode*>(*(at + 1));
          separator != nullptr && separator->getSymbol()->getType() == omrel::OmrelLexer::SEMICOLON)
        return static_cast<std::int64_t>(separator->getSymbol()->getStartIndex());
    }
  }
  return ctx->getStop() != nullptr ? static_cast<std::int64_t>(ctx->getStop()->getStopIndex()) : -1;
}
}  // namespace

void CustomOmrelListener::exit_rule(ParserRuleContext* ctx, const RuleScope& scope) {
  if (scope.handlers != nullptr && scope.handlers->exit) scope.handlers->exit(*this, ctx);

  if (scope.opaque_anchor) {
    const std::int64_t depth = extend_on_opaque_depth();
    if (depth > 0) extend_on_opaque_depth_value = depth - 1;
  }
  if (scope.array_merge != nullptr && !array_merge_on_field_scope.empty()) {
    Value saved = std::move(array_merge_on_field_scope.back());
    array_merge_on_field_scope.pop_back();
    if (saved.is_none()) {
      global_state.drop_value(AntlrSetValueEnum::NESTED_QUERY_NAME);
    } else {
      global_state.set_value(AntlrSetValueEnum::NESTED_QUERY_NAME, std::move(saved));
    }
  }
  if (scope.ends_statement) {
    ++query_num;
    statement_stops.push_back(statement_stop(ctx));
    global_state.forget_registered_nodes();
    PositionHashScope::forget();
    selected_items.clear();
  }
}

void CustomOmrelListener::append_action(Value action) {
  global_state.add_action(std::move(action), query_num);
}

namespace {

struct Operator {
  std::size_t token;
  std::string_view function;
};
// In lookup order; the first token the node holds decides.
constexpr std::array<Operator, 21> kOperators = {{
    {OmrelParser::PLUS, "ADD"},
    {OmrelParser::MINUS, "SUBTRACT"},
    {OmrelParser::ASTERISK, "MULTIPLY"},
    {OmrelParser::SLASH, "DIVIDE"},
    {OmrelParser::DOUBLE_SLASH, "DIVIDE_TYPE"},
    {OmrelParser::PERCENT, "MODULO"},
    {OmrelParser::CARET, "POW"},
    {OmrelParser::DOUBLE_ASTERISK, "POW"},
    {OmrelParser::CONCAT, "CONCAT"},
    {OmrelParser::EQ, "EQUALS"},
    {OmrelParser::NEQ, "NOT_EQUALS"},
    {OmrelParser::LT, "LESS_THAN"},
    {OmrelParser::LTE, "LESS_THAN_OR_EQUALS"},
    {OmrelParser::GT, "GREATER_THAN"},
    {OmrelParser::GTE, "GREATER_THAN_OR_EQUALS"},
    {OmrelParser::EQ_DIGITS, "EQUALS"},
    {OmrelParser::NEQ_DIGITS, "NOT_EQUALS"},
    {OmrelParser::LT_DIGITS, "LESS_THAN"},
    {OmrelParser::LTE_DIGITS, "LESS_THAN_OR_EQUALS"},
    {OmrelParser::GT_DIGITS, "GREATER_THAN"},
    {OmrelParser::GTE_DIGITS, "GREATER_THAN_OR_EQUALS"},
}};
// The comparisons written with a point and digits: entries 15 to 20 of the table.
static_assert(kOperators[15].token == OmrelParser::EQ_DIGITS &&
              kOperators[20].token == OmrelParser::GTE_DIGITS);
constexpr std::uint32_t kPrecisionOperators = std::uint32_t{0x3F} << 15;

// Bit i set for each kOperators[i] whose token is one of the node's own leaves.
std::uint32_t held_operators(const ParserRuleContext* ctx) {
  // The table entry of each token type (-1 for a token that is no operator): one read per
  // leaf.
  static constexpr std::size_t kTokenLimit = [] {
    std::size_t limit = 0;
    for (const Operator& op : kOperators) limit = std::max(limit, op.token + 1);
    return limit;
  }();
  static constexpr std::array<std::int8_t, kTokenLimit> kEntryOfToken = [] {
    std::array<std::int8_t, kTokenLimit> entries{};
    entries.fill(-1);
    for (std::size_t i = kOperators.size(); i-- > 0;)
      entries[kOperators[i].token] = static_cast<std::int8_t>(i);
    return entries;
  }();
  std::uint32_t held = 0;
  for (ParseTree* child : ctx->children) {
    const TerminalNode* leaf = leaf_node(child);
    if (leaf == nullptr) continue;
    const std::size_t type = const_cast<TerminalNode*>(leaf)->getSymbol()->getType();
    if (type < kTokenLimit && kEntryOfToken[type] >= 0)
      held |= std::uint32_t{1} << kEntryOfToken[type];
  }
  return held;
}

[[noreturn]] void raise_operator_not_registered() {
  throw shared::ApplicationException("OPERATOR-NOT-REGISTERED-1", "Operator is not registered 1");
}

}  // namespace

std::pair<std::string, std::optional<std::int64_t>>
CustomOmrelListener::get_corresponding_function_new(const ParserRuleContext* ctx) const {
  static const std::vector<std::string> kPrecisionPrefixes = {"=.",  "!=.", "<>.", "<.",
                                                              "<=.", ">.",  ">=."};
  const ParseNode* node = ctx;
  // One pass over the node's own leaves marks which of the operator tokens it holds; the
  // first in table order decides.
  const std::uint32_t held = held_operators(ctx);
  std::optional<std::int64_t> precision;
  if ((held & kPrecisionOperators) != 0) {
    const std::string digits =
        shared::replace_multiple_at_start(node_text(node), kPrecisionPrefixes, "");
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      throw shared::ApplicationException(
          "OPERATOR-PRECISION-NOT-VALID",
          "The precision of the operator " + node_text(node) + " is not a number");
    }
    precision = value;
  }
  if (held != 0) {
    const auto first = static_cast<std::size_t>(std::countr_zero(held));
    return {std::string(kOperators[first].function), precision};
  }
  raise_operator_not_registered();
}

const Value& CustomOmrelListener::operator_function(const ParserRuleContext* ctx) const {
  // The names' shared strs, made once for the process from the fixed table.
  static const std::array<Value, kOperators.size()> kNames = [] {
    std::array<Value, kOperators.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      names[i] = pycompat::shared_text(kOperators[i].function);
      if (names[i].is_none()) {
        names[i] = Value(kOperators[i].function);
        names[i].heap()->make_immortal();
      }
    }
    return names;
  }();
  const std::uint32_t held = held_operators(ctx);
  // No operator, or a precision to read (and refuse when it is no number): as the full
  // answer has it.
  if (held == 0 || (held & kPrecisionOperators) != 0) (void)get_corresponding_function_new(ctx);
  return kNames[static_cast<std::size_t>(std::countr_zero(held))];
}

std::vector<std::pair<std::string_view, std::vector<ParseNode*>>>
CustomOmrelListener::get_children_by_classname(const ParseNode* node) const {
  std::vector<std::pair<std::string_view, std::vector<ParseNode*>>> groups;
  if (node == nullptr) return groups;
  for (ParseTree* child : node->children) {
    const std::string_view name = get_class_name(child);
    if (name.empty()) continue;
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
    if (it == groups.end()) {
      groups.emplace_back(name, std::vector<ParseNode*>{child});
    } else {
      it->second.push_back(child);
    }
  }
  return groups;
}

std::vector<ParseNode*> CustomOmrelListener::get_children_of_class(const ParseNode* node,
                                                                   std::string_view label) const {
  std::vector<ParseNode*> children;
  if (node == nullptr || node->children.empty()) return children;
  // At most every child: one allocation, however many match.
  children.reserve(node->children.size());
  for (ParseTree* child : node->children) {
    if (get_class_name(child) == label) children.push_back(child);
  }
  return children;
}

std::string CustomOmrelListener::get_feature_full_name(
    const ParseNode* ctx, const std::optional<std::string>& namespace_) const {
  std::string name = leaf_text(ctx);
  if (!namespace_ || namespace_->starts_with('_')) return name;
  return *namespace_ + "." + name;
}

namespace {

// The str of a feature's function name. The names come from a small set (the operators,
// keywords and functions of the language), so the records share one immortal str per name
// (pycompat::shared_text: copying it into a record and releasing the record count nothing),
// which each thread keeps in a table by the text's hash in front of the shared one's lock (a
// name whose slot another name holds takes the slot). A name the shared table no longer
// takes gets a counted str of its own.
Value function_text(std::string_view name) {
  constexpr std::size_t kSlots = 256;
  thread_local std::array<Value, kSlots> names;
  Value& slot = names[static_cast<std::size_t>(pycompat::detail::text_hash(name)) % kSlots];
  if (slot.is_str() && slot.as_str() == name) return slot;
  Value text = pycompat::shared_text(name);
  if (text.is_none()) {
    text = Value(name);
    if (name.size() > pycompat::kSharedTextLongest) return text;
  }
  slot = text;
  return text;
}

}  // namespace

void CustomOmrelListener::register_feature(const ParseNode* ctx, std::string_view function,
                                           Value params, const FeatureRegistration& options) {
  if (inside_extend_on_opaque()) return;
  register_function_feature(ctx, function_text(function), std::move(params), options);
}

void CustomOmrelListener::register_function_feature(const ParseNode* ctx, const Value& function,
                                                    Value params,
                                                    const FeatureRegistration& options) {
  if (inside_extend_on_opaque()) return;
  // The node's hash as the scope's table holds it: the store counts it only where it keeps it.
  Value own_hash;
  const bool given_hash = options.token_hash && !options.token_hash->empty();
  const Value& hash =
      given_hash ? (own_hash = Value(*options.token_hash)) : hash_ref(ctx, own_hash);

  Value positions;
  if (!options.param_contexts.empty()) positions = param_positions_value(options.param_contexts);
  const bool details =
      options.stylistic_details.is_dict() && !options.stylistic_details.as_dict().empty();
  Value record;
  if (options.additional_params.is_dict()) {
    // Room in the record's own allocation for its entries and the two the feature list adds
    // (feature_name, feature_comments): one allocation, never grown.
    record = Value::dict_with_room(16 + options.additional_params.as_dict().size());
    pycompat::Dict& r = record.as_dict();
    r.set("function"_pv, function);
    r.set("params"_pv, std::move(params));
    r.update(options.additional_params.as_dict());
    add_position_info(r, ctx);
    if (!positions.is_none()) r.set("param_positions"_pv, std::move(positions));
    r.set("declaration_order"_pv, Value(declaration_counter++));
    if (options.stylistic_form) r.set("stylistic_form"_pv, enum_text(*options.stylistic_form));
    if (options.chaining_operator)
      r.set("chaining_operator"_pv, enum_text(*options.chaining_operator));
    if (current_query_clause) r.set("query_clause"_pv, enum_text(*current_query_clause));
    if (details) r.set("stylistic_details"_pv, options.stylistic_details);
  } else {
    // The record's keys follow from which of the optional entries it has: it is copied from
    // the shape of those keys (with room for the two the feature list adds, feature_name and
    // feature_comments) and its values are written in place.
    constexpr unsigned kParamPositions = 1, kStylisticForm = 2, kChainingOperator = 4,
                       kQueryClause = 8, kStylisticDetails = 16;
    static const std::array<Value, 32> shapes = [] {
      std::array<Value, 32> made;
      for (unsigned mask = 0; mask < made.size(); ++mask) {
        std::vector<Value> after;
        if ((mask & kParamPositions) != 0) after.push_back("param_positions"_pv);
        after.push_back("declaration_order"_pv);
        if ((mask & kStylisticForm) != 0) after.push_back("stylistic_form"_pv);
        if ((mask & kChainingOperator) != 0) after.push_back("chaining_operator"_pv);
        if ((mask & kQueryClause) != 0) after.push_back("query_clause"_pv);
        if ((mask & kStylisticDetails) != 0) after.push_back("stylistic_details"_pv);
        const std::array<Value, 2> before = {"function"_pv, "params"_pv};
        made[mask] = record_shape(before, after);
      }
      return made;
    }();
    const unsigned mask = (positions.is_none() ? 0U : kParamPositions) |
                          (options.stylistic_form ? kStylisticForm : 0U) |
                          (options.chaining_operator ? kChainingOperator : 0U) |
                          (current_query_clause ? kQueryClause : 0U) |
                          (details ? kStylisticDetails : 0U);
    record = Value::dict_from_shape(shapes[mask].as_dict(), 2);
    pycompat::Dict& r = record.as_dict();
    pycompat::DictEntry* const e = record_entries(r);
    std::size_t at = 0;
    fill_slot(e[at++].value, function);
    fill_slot(e[at++].value, std::move(params));
    place_positions(r, at, ctx);
    at += 6;
    if (!positions.is_none()) fill_slot(e[at++].value, std::move(positions));
    fill_slot(e[at++].value, Value(declaration_counter++));
    if (options.stylistic_form) fill_slot(e[at++].value, enum_text(*options.stylistic_form));
    if (options.chaining_operator) fill_slot(e[at++].value, enum_text(*options.chaining_operator));
    if (current_query_clause) fill_slot(e[at++].value, enum_text(*current_query_clause));
    if (details) fill_slot(e[at++].value, options.stylistic_details);
  }
  // A hash given by the caller need not be the node's own.
  if (given_hash) {
    global_state.set_node_value(AntlrSetValueEnum::REGISTER_FEATURE, std::move(record), hash);
    return;
  }
  global_state.register_node(AntlrSetValueEnum::REGISTER_FEATURE, std::move(record), ctx, hash,
                             own_hash);
}

void CustomOmrelListener::register_literal(const ParseNode* ctx, const Value& additional_params,
                                           const Value& label) {
  if (inside_extend_on_opaque()) return;
  const bool field = !global_state.nested_query_name().is_none();
  const std::int64_t order = declaration_counter++;

  Value function = field ? "FIELD_LITERAL"_pv : "FEATURE_LITERAL"_pv;
  Value value = get_text_value(ctx);
  // Room in the record's own allocation for its entries, query_clause and the two the
  // feature list adds (feature_name, feature_comments): one allocation, never grown.
  constexpr std::size_t kRoom = 14;
  Value record;
  if (additional_params.is_dict()) {
    record = Value::dict_with_room(kRoom + additional_params.as_dict().size());
    pycompat::Dict& r = record.as_dict();
    r.set("function"_pv, std::move(function));
    r.set("value"_pv, std::move(value));
    r.set("type"_pv, label.is_none() ? get_class_name_value(ctx) : label);
    r.update(additional_params.as_dict());
    add_position_info(r, ctx);
    r.set("declaration_order"_pv, Value(order));
    r.set("stylistic_form"_pv, "LITERAL"_pv);
    if (current_query_clause) r.set("query_clause"_pv, enum_text(*current_query_clause));
  } else {
    // function, value, type, the positions, declaration_order, stylistic_form and, inside a
    // query clause, query_clause.
    static const Value shape = record_shape({"function"_pv, "value"_pv, "type"_pv},
                                            {"declaration_order"_pv, "stylistic_form"_pv});
    static const Value shape_in_clause =
        record_shape({"function"_pv, "value"_pv, "type"_pv},
                     {"declaration_order"_pv, "stylistic_form"_pv, "query_clause"_pv});
    const pycompat::Dict& keys = (current_query_clause ? shape_in_clause : shape).as_dict();
    record = Value::dict_from_shape(keys, kRoom - keys.size());
    pycompat::Dict& r = record.as_dict();
    pycompat::DictEntry* const e = record_entries(r);
    fill_slot(e[0].value, std::move(function));
    fill_slot(e[1].value, std::move(value));
    fill_slot(e[2].value, label.is_none() ? get_class_name_value(ctx) : label);
    place_positions(r, 3, ctx);
    fill_slot(e[9].value, Value(order));
    fill_slot(e[10].value, "LITERAL"_pv);
    if (current_query_clause) fill_slot(e[11].value, enum_text(*current_query_clause));
  }
  // Its kind is FEATURE_LITERAL or FIELD_LITERAL, which no scope changes, unless the
  // additional entries wrote another.
  global_state.register_node(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record), ctx,
                             !additional_params.is_dict());
}

std::string CustomOmrelListener::param_reference(const ParseNode* node) const {
  return std::string(global_state.reference_of(node).as_str());
}

Value CustomOmrelListener::param_reference_value(const ParseNode* node) const {
  return global_state.reference_of(node);
}

// --- the walk ------------------------------------------------------------------------------

namespace {

template <bool kRuleMethods>
void walk(antlr4::tree::ParseTreeListener& listener, ParseTree* root) {
  if (root == nullptr) return;
  struct Frame {
    ParseTree* node;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  auto visit = [&](ParseTree* node) {
    const NodeClass kind = node_class(*node);
    if (kind == NodeClass::Error) return;
    if (kind == NodeClass::Terminal) {
      listener.visitTerminal(static_cast<TerminalNode*>(node));
      return;
    }
    auto* rule = static_cast<ParserRuleContext*>(node);
    listener.enterEveryRule(rule);
    if constexpr (kRuleMethods) rule->enterRule(&listener);
    stack.push_back({node, 0});
  };
  visit(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next_child < frame.node->children.size()) {
      ParseTree* child = frame.node->children[frame.next_child++];
      if (child != nullptr) visit(child);
      continue;
    }
    auto* rule = static_cast<ParserRuleContext*>(frame.node);
    stack.pop_back();
    if constexpr (kRuleMethods) rule->exitRule(&listener);
    listener.exitEveryRule(rule);
  }
}

}  // namespace

void walk_listener(antlr4::tree::ParseTreeListener& listener, ParseTree* root) {
  walk<true>(listener, root);
}

// The listener's rules are handled from its handler table, reached from enterEveryRule and
// exitEveryRule; its per-rule methods are the base class's empty ones, so the generated
// dispatch to them (a cast per call) is skipped, and so is its visitTerminal (the base
// class's empty one: the listener is final).
void walk_listener(CustomOmrelListener& listener, ParseTree* root) {
  ListenerWalk(listener).walk(root);
}

ListenerWalk::ListenerWalk(CustomOmrelListener& listener) : listener_(listener) {
  KnownTable& shared = thread_table();
  if (!shared.in_use) {
    const std::uint64_t version = listener.handlers().version();
    if (shared.version != version) {
      shared.slots.fill(Known{});
      shared.used = 0;
      shared.version = version;
    }
    shared.in_use = true;
    table_ = &shared;
    return;
  }
  own_ = std::make_unique<KnownTable>();
  table_ = own_.get();
}

ListenerWalk::~ListenerWalk() {
  if (own_ == nullptr) table_->in_use = false;
}

ListenerWalk::KnownTable& ListenerWalk::thread_table() {
  static thread_local KnownTable table;
  return table;
}

const ListenerWalk::Known& ListenerWalk::known_after(std::size_t at, const std::type_info* type,
                                                     const ParserRuleContext* rule) {
  KnownTable& table = *table_;
  for (;; at = (at + 1) & kKnownMask) {
    Known& slot = table.slots[at];
    if (slot.type == type) return slot;
    if (slot.type == nullptr) break;
  }
  // A table three quarters full (more classes than the grammar has) starts again, so that a
  // probe always meets a free slot.
  if (4 * (table.used + 1) > 3 * table.slots.size()) {
    table.slots.fill(Known{});
    table.used = 0;
    at = first_slot(type);
  }
  ++table.used;
  Known& slot = table.slots[at];
  learn(slot, type, rule);
  return slot;
}

void ListenerWalk::learn(Known& slot, const std::type_info* type, const ParserRuleContext* rule) {
  const CustomOmrelListener::RuleFacts& facts = listener_.rule_facts(rule);
  slot.type = type;
  slot.flags = facts.flags;
  slot.enter = facts.handlers != nullptr ? facts.handlers->enter : nullptr;
  slot.exit = facts.handlers != nullptr ? facts.handlers->exit : nullptr;
  slot.role = comments::TreeSources::anchor_role(type);
}

namespace {

// The walk's sources when no comment sources are given: every node that may pass passes
// (the walk asks nothing else of them).
struct NoSources {
  bool pass(const comments::AnchorClass*) { return true; }
};

}  // namespace

void ListenerWalk::walk(ParseTree* root) {
  const SelectItemScope select_items(t_select_items);
  listener_.global_state.forget_registered_nodes();
  if (root == nullptr || node_class(*root) != NodeClass::Rule) {
    lumora::parser::walk<false>(listener_, root);
    return;
  }
  NoSources none;
  walk_nodes(root, none);
}

void ListenerWalk::walk(ParseTree* root, comments::TreeSources& sources) {
  const SelectItemScope select_items(t_select_items);
  listener_.global_state.forget_registered_nodes();
  if (root == nullptr || node_class(*root) != NodeClass::Rule) {
    sources.add_subtree(root);
    lumora::parser::walk<false>(listener_, root);
    return;
  }
  comments::TreeSources::Walk nodes(sources);
  walk_nodes(root, nodes);
}

// Each rule node's scope is found once, on the way down, and kept for the way up; a node
// whose class and parent's class open no scope only runs its handlers, and one that has
// neither handler nor scope and one child takes no frame (a chain of single children),
// unless the comment sources keep something of it.
template <class Sources>
void ListenerWalk::walk_nodes(ParseTree* root, Sources& sources) {
  using Listener = CustomOmrelListener;
  constexpr bool kKeeps = !std::is_same_v<Sources, NoSources>;
  // The facts of a rule's own class and of its parent's class by which a scope may open or
  // a statement end.
  constexpr std::uint8_t kScopeFacts =
      Listener::kFactRowValueField | Listener::kFactStatement | Listener::kFactMultiStatement;
  constexpr std::uint8_t kScopeParentFacts = Listener::kFactArrayMerge | Listener::kFactExtend |
                                             Listener::kFactQuerySpecification |
                                             Listener::kFactStatement;
  const std::type_info* const terminal_type = &typeid(antlr4::tree::TerminalNodeImpl);
  const std::type_info* const error_type = &typeid(antlr4::tree::ErrorNodeImpl);
  // The open frames are kept in frames_, reached through the locals `base` (the outermost),
  // `top` (one past the innermost) and `limit` (the end of the storage), which the handlers
  // called in between cannot reach: they stay in registers across the calls. The handlers
  // push nothing on these stacks (a walk inside a handler is another walker's).
  constexpr std::size_t kFirstFrames = 64;
  if (frames_ == nullptr) {
    frames_.reset(new Frame[kFirstFrames]);
    frame_room_ = kFirstFrames;
  }
  Frame* base = frames_.get();
  Frame* top = base;
  Frame* limit = base + frame_room_;
  scopes_.clear();
  if constexpr (kKeeps) {
    opens_.clear();
    if (opens_.capacity() == 0) opens_.reserve(64);
  }
  // The table does not move while the walk lasts (it may be emptied and filled again).
  const Known* const slots = table_->slots.data();
  auto known_of = [&](const std::type_info* of, const ParserRuleContext* node) -> const Known& {
    const std::size_t at = first_slot(of);
    if (slots[at].type != of) [[unlikely]]
      return known_after(at, of, node);
    return slots[at];
  };
  // The root of a walk over one statement has the script's context above it.
  auto* rule = static_cast<ParserRuleContext*>(root);
  const std::type_info* type = &typeid(*root);
  std::uint8_t parent_flags = 0;
  if (const ParserRuleContext* above = rule_context(rule->parent))
    parent_flags = listener_.rule_facts(above).flags;
  // `rule` (of class `type`, under a parent of the flags `parent_flags`) is entered, or
  // null when the next node comes from the open frames.
  while (true) {
    while (rule != nullptr) {
      const Known& k = known_of(type, rule);
      const std::vector<ParseTree*>& children = rule->children;
      // Whether the node opens a scope (on scopes_): then its frame runs the scope's exit, not
      // the handler.
      bool scoped = false;
      if ((k.flags & kScopeFacts) == 0 && (parent_flags & kScopeParentFacts) == 0) {
        if (k.enter == nullptr && k.exit == nullptr && children.size() == 1 &&
            sources.pass(k.role)) {
          // Nothing runs for this node: its child is entered at once.
          ParseTree* child = children.front();
          rule = nullptr;
          if (child != nullptr) {
            type = &typeid(*child);
            if (type != terminal_type && type != error_type) {
              rule = static_cast<ParserRuleContext*>(child);
              parent_flags = k.flags;
            } else if constexpr (kKeeps) {
              sources.leaf(child, type == terminal_type);
            }
          }
          continue;
        }
      } else {
        const Listener::RuleFacts facts = listener_.rule_facts(rule);
        const Listener::RuleScope scope = listener_.rule_scope(rule, facts, parent_flags);
        scoped = scope.array_merge != nullptr || scope.opaque_anchor || scope.ends_statement ||
                 scope.starts_script || scope.where_clause;
        if (scoped) scopes_.push_back(scope);
      }
      if constexpr (kKeeps) opens_.push_back(sources.enter(rule, k.role));
      if (top == limit) [[unlikely]] {
        const std::size_t open = static_cast<std::size_t>(top - base);
        std::unique_ptr<Frame[]> wider(new Frame[2 * frame_room_]);
        std::copy(base, top, wider.get());
        frames_ = std::move(wider);
        frame_room_ *= 2;
        base = frames_.get();
        top = base + open;
        limit = base + frame_room_;
      }
      *top++ = {children.data(),
                children.data() + children.size(),
                rule,
                scoped ? nullptr : k.exit,
                k.flags,
                scoped};
      if (!scoped) {
        if (k.enter != nullptr) k.enter(listener_, rule);
      } else {
        listener_.enter_rule(rule, scopes_.back());
      }
      rule = nullptr;
    }
    if (top == base) return;
    // The next rule child of the innermost open node (leaves run nothing), or its end.
    Frame& frame = top[-1];
    while (frame.next != frame.end) {
      ParseTree* child = *frame.next++;
      if (child == nullptr) continue;
      type = &typeid(*child);
      if (type == terminal_type || type == error_type) {
        if constexpr (kKeeps) sources.leaf(child, type == terminal_type);
        continue;
      }
      rule = static_cast<ParserRuleContext*>(child);
      parent_flags = frame.flags;
      break;
    }
    if (rule != nullptr) continue;
    // The handlers push nothing on these stacks: the frame stays in place until they return.
    if (!frame.scoped) {
      if (frame.exit != nullptr) frame.exit(listener_, frame.rule);
    } else {
      listener_.exit_rule(frame.rule, scopes_.back());
      scopes_.pop_back();
    }
    if constexpr (kKeeps) {
      const std::size_t depth = opens_.size();
      sources.exit(opens_.back(), frame.rule, depth > 1 ? &opens_[depth - 2] : nullptr);
      opens_.pop_back();
    }
    --top;
  }
}

}  // namespace lumora::parser
