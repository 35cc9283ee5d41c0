// Positions, comment copies and formatting details of parser features, the clause a
// parser feature stands in, and the ids used as operands of registered calls.

#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/shared/kept_by_words.hpp"
#include "lumora/_engine/shared/literal_key.hpp"
#include "pycompat/interned.hpp"

namespace lumora::translator {

using pycompat::Value;
using namespace pycompat::literals;

namespace {

constexpr pycompat::StrKey kCommentKeys[] = {"leading_comments", "trailing_comments",
                                             "trailing_comment_anchors"};
constexpr pycompat::StrKey kFormattingKeys[] = {"stylistic_form", "chaining_operator",
                                                "declaration_order", "query_clause",
                                                "stylistic_details"};

// The str values of a key table, made once per table and shared (entries store a handle).
template <const auto& Keys>
const auto& key_values() {
  static const auto values = [] {
    std::array<Value, std::size(Keys)> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Value(Keys[i].text);
    return out;
  }();
  return values;
}

// The two words of four positions, when all four are ints of 32 bits.
bool pack_position(const Value& start_line, const Value& start_column, const Value& stop_line,
                   const Value& stop_column, std::uint64_t* words) {
  const Value* given[4] = {&start_line, &start_column, &stop_line, &stop_column};
  std::uint32_t numbers[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (given[i]->kind() != pycompat::Kind::Int) return false;
    const std::int64_t n = given[i]->as_int();
    if (n < 0 || n > std::int64_t{UINT32_MAX}) return false;
    numbers[i] = static_cast<std::uint32_t>(n);
  }
  words[0] = std::uint64_t{numbers[0]} << 32 | numbers[1];
  words[1] = std::uint64_t{numbers[2]} << 32 | numbers[3];
  return true;
}

// The first of a position record's entries when its four positions come first, in their order
// and under the shared key strs, as the parser writes them (the record is then read by the
// keys' addresses alone); null otherwise.
const pycompat::DictEntry* positions_first(const Value& record) {
  static const std::array<const void*, 4> kShared = {
      "start_line"_pv.heap(), "start_column"_pv.heap(), "stop_line"_pv.heap(),
      "stop_column"_pv.heap()};
  if (!record.is_dict() || record.as_dict().size() < 4) return nullptr;
  const pycompat::DictEntry* e = record.as_dict().begin();
  for (std::size_t i = 0; i < 4; ++i)
    if (!e[i].key.is_str() || e[i].key.heap() != kShared[i]) return nullptr;
  return e;
}

// The position tuples made on this thread, by their four numbers. A tuple of four ints is a
// function of the four numbers alone and is never changed (a tuple has no way to be), so the
// features of one place, in this request or the next, share the tuple made the first time
// instead of making and freeing one each: most requests are compiled again and again with
// their features at the same places. A tuple is found only under all four of its numbers.
// The table has a fixed size, made at its first use; once half of its slots are used it keeps
// what it holds and takes no more: a position it does not hold gets a tuple of its own. Only
// numbers of 32 bits are kept.
class KeptPositionTuples {
 public:
  // The tuple of the four numbers, the kept one when all four are ints of 32 bits.
  Value tuple_of(const Value& start_line, const Value& start_column, const Value& stop_line,
                 const Value& stop_column) {
    const Value* given[4] = {&start_line, &start_column, &stop_line, &stop_column};
    std::uint64_t key[2];
    if (!pack_position(start_line, start_column, stop_line, stop_column, key)) return made(given);
    std::uint64_t hash = (key[0] * 0x9E3779B97F4A7C15ULL) ^ (key[1] * 0xC2B2AE3D27D4EB4FULL);
    hash ^= hash >> 29;
    return table_.find_or_make(key, hash, [&given] { return made(given); });
  }

 private:
  // The tuple and its four items are one allocation, each value copied once, straight into
  // its place.
  static Value made(const Value* const (&given)[4]) {
    return Value::tuple_copied(*given[0], *given[1], *given[2], *given[3]);
  }
  shared::KeptByWords<2, 12, Value, 2> table_;
};

// This thread's kept tuples (fetched once for all the tuples of a feature's record).
KeptPositionTuples& kept_position_tuples() {
  thread_local KeptPositionTuples kept;
  return kept;
}

// A parameter's position record: its four positions read in one walk over its entries, or
// None without a start line.
Value param_position(const Value& from, KeptPositionTuples& tuples) {
  if (const pycompat::DictEntry* e = positions_first(from)) {
    if (e[0].value.is_none()) return Value();
    return tuples.tuple_of(e[0].value, e[1].value, e[2].value, e[3].value);
  }
  const Value* at[4] = {&pf::none_value(), &pf::none_value(), &pf::none_value(), &pf::none_value()};
  if (from.is_dict()) {
    for (const auto& e : from.as_dict()) {
      if (!e.key.is_str()) continue;
      // Told apart by length first, then by a compare of a few words.
      const std::string_view key = e.key.as_str();
      switch (key.size()) {
        case 9:
          if (shared::key_is(key, "stop_line")) at[2] = &e.value;
          break;
        case 10:
          if (shared::key_is(key, "start_line")) at[0] = &e.value;
          break;
        case 11:
          if (shared::key_is(key, "stop_column")) at[3] = &e.value;
          break;
        case 12:
          if (shared::key_is(key, "start_column")) at[1] = &e.value;
          break;
        default:
          break;
      }
    }
  }
  if (at[0]->is_none()) return Value();
  return tuples.tuple_of(*at[0], *at[1], *at[2], *at[3]);
}

}  // namespace

Value position_meta_for_feature(const ParserFeature& antlr_feature, bool operand_comments) {
  return position_meta_for_feature(antlr_feature, operand_comments ? Value::dict() : Value());
}

Value position_meta_for_feature(const ParserFeature& antlr_feature, const Value& operand_slots) {
  const bool operand_comments = !operand_slots.is_none();
  if (antlr_feature.start_line->is_none()) {
    if (!operand_comments) return Value();
    Value meta = Value::dict_with_room(1);
    meta.as_dict().insert_new("inline_operand_comments"_pv, operand_slots);
    return meta;
  }
  const Value& params = *antlr_feature.param_positions;
  const Value* comments[] = {antlr_feature.leading_comments, antlr_feature.trailing_comments,
                             antlr_feature.trailing_comment_anchors};
  const bool has_params = pf::non_empty_list(params);
  const bool has_comments = pf::non_empty_list(*comments[0]) || pf::non_empty_list(*comments[1]) ||
                            pf::non_empty_list(*comments[2]);
  KeptPositionTuples& tuples = kept_position_tuples();
  // The parameters' positions, read into the list's own items.
  auto param_list = [&params, &tuples] {
    Value list = Value::list();
    std::vector<Value>& out = list.as_list().items();
    out.reserve(params.items().size());
    for (const Value& p : params.items()) out.push_back(param_position(p, tuples));
    return list;
  };
  Value position = tuples.tuple_of(*antlr_feature.start_line, *antlr_feature.start_column,
                                   *antlr_feature.stop_line, *antlr_feature.stop_column);
  if (has_params && operand_comments && !has_comments) {
    // The usual record of a call: its three keys copied from one shape, values written in
    // place.
    static const Value shape = [] {
      Value made = Value::dict_with_room(3);
      for (const Value* key :
           {&"position_info"_pv, &"param_positions"_pv, &"inline_operand_comments"_pv})
        made.as_dict().insert_new(*key, Value());
      return made;
    }();
    Value meta = Value::dict_from_shape(shape.as_dict());
    pycompat::Dict& entries = meta.as_dict();
    entries.value_at(0) = std::move(position);
    entries.value_at(1) = param_list();
    entries.value_at(2) = operand_slots;
    return meta;
  }
  if (!has_params && operand_comments && !has_comments) {
    // The record of a call without parameters' positions, the same way.
    static const Value shape = [] {
      Value made = Value::dict_with_room(2);
      for (const Value* key : {&"position_info"_pv, &"inline_operand_comments"_pv})
        made.as_dict().insert_new(*key, Value());
      return made;
    }();
    Value meta = Value::dict_from_shape(shape.as_dict());
    pycompat::Dict& entries = meta.as_dict();
    entries.value_at(0) = std::move(position);
    entries.value_at(1) = operand_slots;
    return meta;
  }
  // Room for the entries usually made: the position, the parameters' positions and the
  // operands' comments of a call (added by the comment passes).
  Value meta = Value::dict_with_room(3);
  meta.as_dict().insert_new("position_info"_pv, std::move(position));
  if (has_params) meta.as_dict().insert_new("param_positions"_pv, param_list());
  if (has_comments) {
    for (std::size_t i = 0; i < std::size(kCommentKeys); ++i) {
      const Value& list = *comments[i];
      if (pf::non_empty_list(list))
        meta.as_dict().insert_new(
            key_values<kCommentKeys>()[i],
            Value::list(std::vector<Value>(list.items().begin(), list.items().end())));
    }
  }
  if (operand_comments) meta.as_dict().insert_new("inline_operand_comments"_pv, operand_slots);
  return meta;
}

namespace {

// The records of features without comments made on this thread, by the numbers of their
// positions. Such a record is a function of those numbers alone (its position, the positions
// of up to kMaxParams parameters, and whether it ends with an empty dictionary of operand
// comments), and a feature only reads it: its field of metadata writes into a copy of a record
// that anything else holds (SharedDictField::mut), and the table holds each of its records.
// So the features of one place, in this request or the next, share the record made the first
// time instead of each making and freeing one. A kept record is handed out only while it still
// holds exactly what it was made with (checked on each hit); else a record of its own is made.
class KeptPositionMetas {
 public:
  static constexpr std::size_t kMaxParams = 3;
  // The words of a key: the feature's position (two words), each parameter's (two words each,
  // zero past the parameters), then the count of parameters' positions (zero without the entry)
  // and, at bit 8, whether the record ends with the operands' comment entry.
  static constexpr std::size_t kWords = 3 + 2 * kMaxParams;
  using Key = std::uint64_t[kWords];

  // The record for the key, made by `make` unless a kept one holds what it was made with.
  template <class Make>
  Value meta_of(const Key& key, Make&& make) {
    std::uint64_t hash = 0;
    for (const std::uint64_t word : key) hash = (hash ^ word) * 0xC2B2AE3D27D4EB4FULL;
    hash ^= hash >> 29;
    if (const Kept* kept = table_.find(key, hash)) return holds(*kept, key) ? kept->meta : make();
    Value made = make();
    table_.keep(key, hash, kept_of(made));
    return made;
  }

 private:
  // A kept record with the parts it was made with: its position tuple, its list of the
  // parameters' positions (None without one) and that list's tuples. The parts are held here
  // too, so that while the entry lives no other object takes the place of one in memory: a
  // record that still holds the same tuples holds the same numbers (a tuple is never changed).
  struct Kept {
    Value meta;
    Value position;
    Value list;
    Value params[kMaxParams];
    bool is_none() const { return meta.is_none(); }  // a free slot's
  };

  static Kept kept_of(const Value& meta) {
    Kept kept;
    const pycompat::Dict& d = meta.as_dict();
    kept.position = d.begin()->value;
    if (const Value* list = d.find("param_positions"_pv); list != nullptr) {
      kept.list = *list;
      const std::span<const Value> items = list->items();
      for (std::size_t i = 0; i < items.size() && i < kMaxParams; ++i) kept.params[i] = items[i];
    }
    kept.meta = meta;
    return kept;
  }

  // Whether the record holds what it was made with for the key: its entries under the shared
  // key strs, in order, the same position tuple, the same list holding the same tuples, and an
  // empty operands' entry where the key has one, and nothing else.
  static bool holds(const Kept& kept, const Key& key) {
    const std::size_t params = key[kWords - 1] & 0xFF;
    const bool slots = (key[kWords - 1] >> 8) != 0;
    const pycompat::Dict& d = kept.meta.as_dict();
    const std::size_t entries = std::size_t{1} + (params != 0 ? 1 : 0) + (slots ? 1 : 0);
    if (d.size() != entries) return false;
    const pycompat::DictEntry* e = d.begin();
    const auto keyed = [](const pycompat::DictEntry& entry, const Value& name) {
      return entry.key.is_str() && entry.key.heap() == name.heap();
    };
    if (!keyed(*e, "position_info"_pv) || !kept.position.is_tuple() ||
        e->value.heap() != kept.position.heap())
      return false;
    ++e;
    if (params != 0) {
      if (!keyed(*e, "param_positions"_pv) || !kept.list.is_list() ||
          e->value.heap() != kept.list.heap())
        return false;
      const std::span<const Value> items = kept.list.items();
      if (items.size() != params) return false;
      for (std::size_t i = 0; i < params; ++i) {
        if (!kept.params[i].is_tuple() || items[i].heap() != kept.params[i].heap()) return false;
      }
      ++e;
    }
    if (slots && (!keyed(*e, "inline_operand_comments"_pv) || !e->value.is_dict() ||
                  !e->value.as_dict().empty()))
      return false;
    return true;
  }

  shared::KeptByWords<kWords, 10, Kept, 2> table_;
};

}  // namespace

Value kept_position_meta_for_feature(const ParserFeature& antlr_feature,
                                     const Value& operand_slots) {
  const auto own = [&] { return position_meta_for_feature(antlr_feature, operand_slots); };
  // Only a record of positions alone, with an empty operands' entry or none, is kept.
  const bool slots = !operand_slots.is_none();
  if (slots && (!operand_slots.is_dict() || !operand_slots.as_dict().empty())) return own();
  if (antlr_feature.start_line->is_none()) return own();
  if (pf::non_empty_list(*antlr_feature.leading_comments) ||
      pf::non_empty_list(*antlr_feature.trailing_comments) ||
      pf::non_empty_list(*antlr_feature.trailing_comment_anchors))
    return own();
  KeptPositionMetas::Key key = {};
  if (!pack_position(*antlr_feature.start_line, *antlr_feature.start_column,
                     *antlr_feature.stop_line, *antlr_feature.stop_column, key))
    return own();
  const Value& params = *antlr_feature.param_positions;
  std::size_t count = 0;
  if (pf::non_empty_list(params)) {
    const std::span<const Value> items = params.items();
    if (items.size() > KeptPositionMetas::kMaxParams) return own();
    // Each parameter's record as the parser writes it: its four positions first, under the
    // shared key strs, the first of them a number.
    for (const Value& p : items) {
      const pycompat::DictEntry* e = positions_first(p);
      if (e == nullptr) return own();
      if (!pack_position(e[0].value, e[1].value, e[2].value, e[3].value, key + 2 + 2 * count))
        return own();
      ++count;
    }
  }
  key[KeptPositionMetas::kWords - 1] = count | (slots ? std::uint64_t{1} << 8 : 0);
  thread_local KeptPositionMetas kept;
  // A kept record holds an empty dictionary of its own, not the caller's.
  return kept.meta_of(key, [&] {
    return position_meta_for_feature(antlr_feature, slots ? Value::dict() : Value());
  });
}

Value position_meta_for_feature(const Value& antlr_feature) {
  return position_meta_for_feature(ParserFeature(antlr_feature));
}

Value get_position_info_for_feature(const Value& antlr_feature) {
  Value meta = position_meta_for_feature(antlr_feature);
  Value out = Value::dict();
  if (meta.is_none()) return out;
  out.as_dict().reserve(1);
  out.as_dict().set("meta"_pv, std::move(meta));
  return out;
}

Value formatting_info_of(const ParserFeature& antlr_feature) {
  const Value* entries[] = {antlr_feature.stylistic_form, antlr_feature.chaining_operator,
                            antlr_feature.declaration_order, antlr_feature.query_clause,
                            antlr_feature.stylistic_details};
  std::size_t count = 0;
  for (const Value* v : entries) count += v->is_none() ? 0 : 1;
  Value out = Value::dict_with_room(count);
  for (std::size_t i = 0; i < std::size(kFormattingKeys); ++i) {
    const Value& v = *entries[i];
    if (!v.is_none()) out.as_dict().insert_new(key_values<kFormattingKeys>()[i], v);
  }
  return out;
}

Value get_formatting_info_for_feature(const Value& antlr_feature) {
  return formatting_info_of(ParserFeature(antlr_feature));
}

std::optional<std::string> site_query_clause_of(const ParserFeature& antlr_feature) {
  const Value& clause = *antlr_feature.query_clause;
  if (!clause.is_none()) return pf::text(clause);
  if (antlr_feature.is_as_name()) {
    if (antlr_feature.in_namespace("_")) return "WITH";
    if (antlr_feature.in_namespace("__FOR__")) return "FOR";
    return "SELECT";
  }
  if (antlr_feature.in_namespace("MAIN")) return "SELECT";
  if (antlr_feature.in_namespace("__FOR__")) return "FOR";
  return std::nullopt;
}

std::optional<std::string> _site_query_clause(const Value& antlr_feature) {
  return site_query_clause_of(ParserFeature(antlr_feature));
}

std::set<std::string, std::less<>> _antlr_ids_used_as_function_params(const Value& antlr_features) {
  return ids_used_as_function_params(view_parser_features(antlr_features));
}

std::set<std::string, std::less<>> ids_used_as_function_params(
    const std::vector<ParserFeature>& antlr_features) {
  std::set<std::string, std::less<>> out;
  for (const ParserFeature& f : antlr_features) {
    const Value& function = *f.function;
    // A call of a name no function has (a macro or a user-defined function, resolved later)
    // takes operands as a registered function's call does.
    if (function.is_none() ||
        (f.known_kind != KnownKind::kOther && !is_function_registered_or_alias(function.as_str())))
      continue;
    const Value& params = *f.params;
    if (!params.is_list()) continue;
    for (const Value& p : params.items()) {
      if (p.is_list()) {
        for (const Value& element : p.items()) out.insert(pf::text(element));
      } else {
        out.insert(pf::text(p));
      }
    }
  }
  return out;
}

}  // namespace lumora::translator
