// Views of parser features: every entry the translation reads, found in one walk.

#include "lumora/_engine/components/translator/construction/parser_feature.hpp"

#include <cstdint>

#include "pycompat/interned.hpp"

namespace lumora::translator {

using pycompat::Value;
using namespace pycompat::literals;

// Turns each parser dictionary into a ParserFeature, a set of pointers to the dictionary's values
// filled in one pass. SharedKeySlots maps a key to the member it belongs in, by address first and
// through slot_of by text otherwise. For a CollectedFeature without a dictionary of its own, the
// view is then pointed at the struct's fields, which to_value merges back into a dictionary. Views
// hold addresses, so their source must outlive them, and own_dicts, which replaces the dict of
// such entries, must not run while their views are in use.
const Value kMissingEntry;

namespace {

using Slot = const Value* ParserFeature::*;

// The view's slot for a key, or null for a key no pass reads. Keys are told apart by
// their length first, so most keys cost one or two comparisons.
Slot slot_of(std::string_view key) {
  // A new key must go under the case of its exact length, or it is never found. "stop_line" has 9
  // characters and matches at the third comparison; a key of 13 characters falls to default and
  // gives null with no comparison at all.
  switch (key.size()) {
    case 4:
      if (key == "type") return &ParserFeature::type;
      if (key == "from") return &ParserFeature::from;
      break;
    case 5:
      if (key == "value") return &ParserFeature::value;
      break;
    case 6:
      if (key == "params") return &ParserFeature::params;
      break;
    case 7:
      if (key == "as_name") return &ParserFeature::as_name;
      if (key == "context") return &ParserFeature::context;
      break;
    case 8:
      if (key == "function") return &ParserFeature::function;
      break;
    case 9:
      if (key == "namespace") return &ParserFeature::ns;
      if (key == "to_select") return &ParserFeature::to_select;
      if (key == "stop_line") return &ParserFeature::stop_line;
      break;
    case 10:
      if (key == "properties") return &ParserFeature::properties;
      if (key == "start_line") return &ParserFeature::start_line;
      if (key == "expression") return &ParserFeature::expression;
      break;
    case 11:
      if (key == "stop_column") return &ParserFeature::stop_column;
      break;
    case 12:
      if (key == "feature_name") return &ParserFeature::feature_name;
      if (key == "feature_used") return &ParserFeature::feature_used;
      if (key == "start_column") return &ParserFeature::start_column;
      if (key == "query_clause") return &ParserFeature::query_clause;
      break;
    case 14:
      if (key == "stylistic_form") return &ParserFeature::stylistic_form;
      break;
    case 15:
      if (key == "param_positions") return &ParserFeature::param_positions;
      break;
    case 16:
      if (key == "leading_comments") return &ParserFeature::leading_comments;
      break;
    case 17:
      if (key == "stylistic_details") return &ParserFeature::stylistic_details;
      if (key == "declaration_order") return &ParserFeature::declaration_order;
      if (key == "trailing_comments") return &ParserFeature::trailing_comments;
      if (key == "nested_query_name") return &ParserFeature::nested_query_name;
      if (key == "chaining_operator") return &ParserFeature::chaining_operator;
      break;
    case 19:
      if (key == "subquery_properties") return &ParserFeature::subquery_properties;
      break;
    case 21:
      if (key == "feature_absolute_name") return &ParserFeature::feature_absolute_name;
      break;
    case 24:
      if (key == "trailing_comment_anchors") return &ParserFeature::trailing_comment_anchors;
      break;
    default:
      break;
  }
  return nullptr;
}

// The parser writes its keys as shared immortal strs (`"key"_pv`): one text at one address
// until the process ends. This table gives the slot of each such key by its address, so a
// view tells most keys apart without reading their text; a key at another address is told
// by its text. Made once and only read afterwards.
class SharedKeySlots {
 public:
  SharedKeySlots() {
    using namespace pycompat::literals;
    for (const Value* key :
         {&"type"_pv, &"from"_pv, &"value"_pv, &"params"_pv, &"as_name"_pv, &"context"_pv,
          &"function"_pv, &"namespace"_pv, &"to_select"_pv, &"stop_line"_pv, &"properties"_pv,
          &"start_line"_pv, &"expression"_pv, &"stop_column"_pv, &"feature_name"_pv,
          &"feature_used"_pv, &"start_column"_pv, &"query_clause"_pv, &"stylistic_form"_pv,
          &"param_positions"_pv, &"leading_comments"_pv, &"stylistic_details"_pv,
          &"declaration_order"_pv, &"trailing_comments"_pv, &"nested_query_name"_pv,
          &"chaining_operator"_pv, &"subquery_properties"_pv, &"feature_absolute_name"_pv,
          &"trailing_comment_anchors"_pv,
          // Keys the parser writes that no pass reads.
          &"origins"_pv, &"start_index"_pv, &"stop_index"_pv}) {
      // Linear probing: on a collision the key takes the next free cell, and the mask wraps from
      // 127 to 0.
      std::size_t at = index_of(key->heap());
      while (keys_[at] != nullptr) at = (at + 1) & (kSize - 1);
      keys_[at] = key->heap();
      // Null for the three unread keys. They are stored all the same, so that a lookup settles
      // them by address and never compares their text.
      slots_[at] = slot_of(key->as_str());
    }
  }

  // The slot of a str key (null for a key no pass reads).
  Slot operator()(const Value& key) const {
    const void* heap = key.heap();
    for (std::size_t at = index_of(heap);; at = (at + 1) & (kSize - 1)) {
      // An empty cell ends the probe: this address was never entered, so the text decides, and an
      // equal key held elsewhere still gets the same slot.
      if (keys_[at] == nullptr) return slot_of(key.as_str());
      if (keys_[at] == heap) return slots_[at];
    }
  }

 private:
  // Must be a power of two, because the mask kSize - 1 stands in for a modulo, and larger than the
  // number of keys, because both probe loops rely on meeting an empty cell. The 32 keys fill a
  // quarter of it.
  static constexpr std::size_t kSize = 128;
  static std::size_t index_of(const void* heap) noexcept {
    // The lowest four bits are dropped, as aligned allocations tend to share them. For address
    // 0x12340 the shifts give 0x1234 and 0x24, their XOR is 0x1210, and the mask leaves cell 16.
    const auto p = reinterpret_cast<std::uintptr_t>(heap);
    return ((p >> 4) ^ (p >> 11)) & (kSize - 1);
  }
  const void* keys_[kSize] = {};
  Slot slots_[kSize] = {};
};

}  // namespace

ParserFeature::ParserFeature(const Value& antlr_feature) : dict(&antlr_feature) {
  // An empty dictionary has no first entry to take the address of, so it is left out here.
  if (antlr_feature.is_dict() && !antlr_feature.as_dict().empty())
    entries_at_ = &*antlr_feature.as_dict().begin();
  if (antlr_feature.is_dict()) {
    static const SharedKeySlots kSlots;
    for (const auto& e : antlr_feature.as_dict()) {
      // The slot lookup reads the key as text, so keys of other types are skipped first.
      if (!e.key.is_str()) continue;
      if (const Slot slot = kSlots(e.key)) this->*slot = &e.value;
    }
  }
  // A view into the text of the "function" value, not a copy: it is valid only as long as that
  // value is.
  if (function->is_str()) kind = function->as_str();
  id = pf::text(*feature_name);
}

ParserFeature::ParserFeature(const CollectedFeature& collected_feature)
    : ParserFeature(collected_feature.dict) {
  // An owned dictionary already holds the merged entries, so the pointers found by the walk stand
  // and `collected` stays unset, which repr and the writable constructor test.
  if (collected_feature.owns_dict) return;
  properties = &collected_feature.properties;
  to_select = &collected_feature.to_select;
  // Without a separate absolute name, the pointer keeps whatever the walk found in the dictionary.
  if (collected_feature.has_absolute_name) feature_absolute_name = &collected_feature.absolute_name;
  collected = &collected_feature;
}

// The cast selects the const overload; without it the constructor would delegate to itself.
ParserFeature::ParserFeature(CollectedFeature& collected_feature)
    : ParserFeature(static_cast<const CollectedFeature&>(collected_feature)) {
  if (collected != nullptr) writable_collected = &collected_feature;
}

std::string ParserFeature::repr() const {
  return collected != nullptr ? collected->to_value().repr() : dict->repr();
}

Value CollectedFeature::to_value() const {
  // Once the dictionary is owned, the struct's separate fields are no longer consulted.
  if (owns_dict) return dict;
  // Room for the entries added below is made by the copy.
  Value out = dict.shallow_copy();
  pycompat::Dict& d = out.as_dict();
  // Set on the copy, so the parser's dictionary keeps its own entries; a key already present there
  // is overridden in the result.
  d.set("properties"_pv, properties);
  d.set("query_num"_pv, query_num);
  d.set("to_select"_pv, to_select);
  if (has_absolute_name) d.set("feature_absolute_name"_pv, absolute_name);
  return out;
}

CollectedFeatures::CollectedFeatures(Value antlr_features) : is_list_(antlr_features.is_list()) {
  if (is_list_) {
    entries_.reserve(antlr_features.as_list().size());
    for (const Value& f : antlr_features.as_list())
      entries_.push_back(CollectedFeature{.dict = f, .owns_dict = true});
  }
  // Moved only after the loop has read it. The value doubles as the cached result of list(), which
  // thus returns even a non-list input unchanged.
  list_ = std::move(antlr_features);
}

const Value& CollectedFeatures::list() const {
  // Built on first request and kept. Later changes to the entries' fields do not reach a list that
  // is already built.
  if (!list_) {
    std::vector<Value> dicts;
    dicts.reserve(entries_.size());
    for (const CollectedFeature& e : entries_) dicts.push_back(e.to_value());
    list_ = Value::list(std::move(dicts));
  }
  return *list_;
}

const Value& CollectedFeatures::own_dicts() {
  bool all_owned = true;
  for (CollectedFeature& e : entries_) {
    if (e.owns_dict) continue;
    all_owned = false;
    // The merge has to come before the flag is set, since to_value returns the bare dict for an
    // owned entry.
    e.dict = e.to_value();
    e.owns_dict = true;
  }
  if (!all_owned || !list_) {
    // A list cached earlier holds dictionaries from a previous merge, so it is rebuilt from the
    // ones the entries now own.
    list_.reset();
    return list();
  }
  return *list_;
}

std::vector<ParserFeature> view_parser_features(const CollectedFeatures& antlr_features) {
  std::vector<ParserFeature> out;
  out.reserve(antlr_features.entries().size());
  for (const CollectedFeature& f : antlr_features.entries()) out.emplace_back(f);
  return out;
}

std::vector<ParserFeature> view_parser_features(CollectedFeatures& antlr_features) {
  std::vector<ParserFeature> out;
  out.reserve(antlr_features.entries_.size());
  // The entries are non-const here, which picks the constructor that also sets writable_collected.
  for (CollectedFeature& f : antlr_features.entries_) out.emplace_back(f);
  return out;
}

std::vector<ParserFeature> view_parser_features(const Value& antlr_features) {
  std::vector<ParserFeature> out;
  const auto items = antlr_features.items();
  out.reserve(items.size());
  for (const Value& f : items) out.emplace_back(f);
  return out;
}

}  // namespace lumora::translator
