// Views of parser features: every entry the translation reads, found in one walk.

#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"

#include <cstdint>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/shared/literal_key.hpp"
#include "pycompat/interned.hpp"

namespace lumora::translator {

using pycompat::Value;
using namespace pycompat::literals;

const Value kMissingEntry;

namespace {

using Slot = const Value* ParserFeature::*;

using shared::key_is;

// The view's slot for a key, or null for a key no pass reads. Keys are told apart by
// their length first, so most keys cost one or two comparisons.
Slot slot_of(std::string_view key) {
  switch (key.size()) {
    case 4:
      if (key_is(key, "type")) return &ParserFeature::type;
      if (key_is(key, "from")) return &ParserFeature::from;
      break;
    case 5:
      if (key_is(key, "value")) return &ParserFeature::value;
      break;
    case 6:
      if (key_is(key, "params")) return &ParserFeature::params;
      break;
    case 7:
      if (key_is(key, "as_name")) return &ParserFeature::as_name;
      if (key_is(key, "context")) return &ParserFeature::context;
      break;
    case 8:
      if (key_is(key, "function")) return &ParserFeature::function;
      break;
    case 9:
      if (key_is(key, "namespace")) return &ParserFeature::ns;
      if (key_is(key, "to_select")) return &ParserFeature::to_select;
      if (key_is(key, "stop_line")) return &ParserFeature::stop_line;
      break;
    case 10:
      if (key_is(key, "properties")) return &ParserFeature::properties;
      if (key_is(key, "start_line")) return &ParserFeature::start_line;
      if (key_is(key, "expression")) return &ParserFeature::expression;
      break;
    case 11:
      if (key_is(key, "stop_column")) return &ParserFeature::stop_column;
      break;
    case 12:
      if (key_is(key, "feature_name")) return &ParserFeature::feature_name;
      if (key_is(key, "feature_used")) return &ParserFeature::feature_used;
      if (key_is(key, "start_column")) return &ParserFeature::start_column;
      if (key_is(key, "query_clause")) return &ParserFeature::query_clause;
      break;
    case 14:
      if (key_is(key, "stylistic_form")) return &ParserFeature::stylistic_form;
      break;
    case 15:
      if (key_is(key, "param_positions")) return &ParserFeature::param_positions;
      break;
    case 16:
      if (key_is(key, "leading_comments")) return &ParserFeature::leading_comments;
      break;
    case 17:
      if (key_is(key, "stylistic_details")) return &ParserFeature::stylistic_details;
      if (key_is(key, "declaration_order")) return &ParserFeature::declaration_order;
      if (key_is(key, "trailing_comments")) return &ParserFeature::trailing_comments;
      if (key_is(key, "nested_query_name")) return &ParserFeature::nested_query_name;
      if (key_is(key, "chaining_operator")) return &ParserFeature::chaining_operator;
      break;
    case 19:
      if (key_is(key, "subquery_properties")) return &ParserFeature::subquery_properties;
      break;
    case 21:
      if (key_is(key, "feature_absolute_name")) return &ParserFeature::feature_absolute_name;
      break;
    case 24:
      if (key_is(key, "trailing_comment_anchors")) return &ParserFeature::trailing_comment_anchors;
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
      std::size_t at = index_of(key->heap());
      while (keys_[at] != nullptr) at = (at + 1) & (kSize - 1);
      keys_[at] = key->heap();
      slots_[at] = slot_of(key->as_str());
    }
  }

  // The slot of a str key (null for a key no pass reads); `shared` tells whether the key
  // is an immortal str (whose address alone then tells its text for good).
  Slot operator()(const Value& key, bool& shared) const {
    const pycompat::detail::HeapObject* heap = key.heap();
    for (std::size_t at = index_of(heap);; at = (at + 1) & (kSize - 1)) {
      if (keys_[at] == nullptr) {
        // Another immortal key keeps its address for good too.
        shared = heap->immortal();
        return slot_of(key.as_str());
      }
      if (keys_[at] == heap) {
        shared = true;
        return slots_[at];
      }
    }
  }

 private:
  static constexpr std::size_t kSize = 128;
  static std::size_t index_of(const void* heap) noexcept {
    const auto p = reinterpret_cast<std::uintptr_t>(heap);
    return ((p >> 4) ^ (p >> 11)) & (kSize - 1);
  }
  const void* keys_[kSize] = {};
  Slot slots_[kSize] = {};
};

}  // namespace

namespace detail {

// The key sequences of the dictionaries viewed before, each with its keys' slots. The parser
// writes the features of one kind with the same shared keys in the same order, so a
// dictionary of a sequence seen before is viewed by comparing key addresses only. Only
// sequences of shared immortal keys are kept: an address then always stands for one text.
// The shapes are kept in a table with room for the sequences of every kind a request
// writes, found by the dictionary's size and its first, middle and last keys; the few met
// last are tried first, by the size and the first and last keys alone. A dictionary that
// differs from the shapes found so further in is viewed key by key.
class KeyShapes {
 public:
  KeyShapes() {
    for (const Shape*& shape : recent_) shape = no_shape();
  }

  void view(ParserFeature& view, const pycompat::Dict& d) {
    const std::size_t n = d.size();
    const pycompat::DictEntry* entries = d.begin();
    if (n <= kMaxKeys && entries[0].key.is_str() && entries[n - 1].key.is_str()) {
      const void* first = entries[0].key.heap();
      const void* last = entries[n - 1].key.heap();
      for (const Shape* shape : recent_) {
        if (shape->size != n || shape->keys[0] != first || shape->keys[n - 1] != last) continue;
        if (viewed_through(*shape, view, entries, n)) return;
        break;
      }
      if (entries[n / 2].key.is_str()) {
        const void* middle = entries[n / 2].key.heap();
        // A free slot ends every lookup: the table is never more than three quarters full.
        for (std::size_t at = place_of(first, middle, last, n); table_[at].size != 0;
             at = (at + 1) & (kShapes - 1)) {
          const Shape& shape = table_[at];
          if (shape.size != n || shape.keys[0] != first || shape.keys[n / 2] != middle ||
              shape.keys[n - 1] != last)
            continue;
          if (viewed_through(shape, view, entries, n)) {
            met(shape);
            return;
          }
        }
      }
    }
    view_key_by_key(view, entries, n);
  }

 private:
  static constexpr std::size_t kShapes = 64;
  static constexpr std::size_t kMaxKept = kShapes / 4 * 3;
  static constexpr std::size_t kRecent = 8;
  static constexpr std::size_t kMaxKeys = 40;
  struct Shape {
    // Zero for a free slot, and for one being written.
    std::size_t size = 0;
    const void* keys[kMaxKeys] = {};
    Slot slots[kMaxKeys] = {};
  };
  // What a place of the recent shapes holds before a shape is met (no dictionary is empty).
  static const Shape* no_shape() {
    static const Shape kNone;
    return &kNone;
  }

  // Points the view's slots at the entries when every key of the dictionary is the shape's
  // key of its place. A kept shape gives every key a slot (the unread ones share one), so
  // each entry is written without a test; unrolled, as most dictionaries have ten keys or
  // more. The entries matched before a key that differs take the same slots again on the
  // road the view is made by then.
  static bool viewed_through(const Shape& shape, ParserFeature& view,
                             const pycompat::DictEntry* entries, std::size_t n) {
    std::size_t i = 0;
#pragma GCC unroll 4
    for (; i < n; ++i) {
      const Value& key = entries[i].key;
      if (!key.is_str() || key.heap() != shape.keys[i]) break;
      view.*shape.slots[i] = &entries[i].value;
    }
    return i == n;
  }

  static std::size_t place_of(const void* first, const void* middle, const void* last,
                              std::size_t n) noexcept {
    const std::uint64_t h =
        (reinterpret_cast<std::uintptr_t>(first) ^ (reinterpret_cast<std::uintptr_t>(middle) << 1) ^
         (reinterpret_cast<std::uintptr_t>(last) << 2) ^ n) *
        0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 58);
  }

  // The shape goes first among the recent ones, over the one met longest ago.
  void met(const Shape& shape) {
    recent_[next_recent_] = &shape;
    next_recent_ = (next_recent_ + 1) % kRecent;
  }

  // Key by key; the sequence is kept when all its keys are shared ones, in the free slot
  // where a lookup of its size and first, middle and last keys ends (a table with as many
  // shapes as it keeps is emptied first). Kept out of line: most dictionaries are viewed
  // through a kept shape, and that road then saves no registers for this one.
  [[gnu::noinline]] void view_key_by_key(ParserFeature& view, const pycompat::DictEntry* entries,
                                         std::size_t n) {
    static const SharedKeySlots kSlots;
    Shape* kept = nullptr;
    if (n <= kMaxKeys && entries[0].key.is_str() && entries[n - 1].key.is_str() &&
        entries[n / 2].key.is_str()) {
      if (kept_count_ == kMaxKept) {
        for (Shape& shape : table_) shape.size = 0;
        for (const Shape*& shape : recent_) shape = no_shape();
        kept_count_ = 0;
      }
      std::size_t at =
          place_of(entries[0].key.heap(), entries[n / 2].key.heap(), entries[n - 1].key.heap(), n);
      while (table_[at].size != 0) at = (at + 1) & (kShapes - 1);
      kept = &table_[at];
    }
    bool keep = kept != nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      const Value& key = entries[i].key;
      if (!key.is_str()) {
        keep = false;
        continue;
      }
      bool shared = false;
      const Slot slot = kSlots(key, shared);
      if (slot) view.*slot = &entries[i].value;
      if (!keep) continue;
      if (!shared) {
        keep = false;
        continue;
      }
      kept->keys[i] = key.heap();
      kept->slots[i] = slot ? slot : &ParserFeature::unread_entry;
    }
    if (keep) {
      kept->size = n;
      ++kept_count_;
      met(*kept);
    }
  }

  Shape table_[kShapes];
  std::size_t kept_count_ = 0;
  const Shape* recent_[kRecent];
  std::size_t next_recent_ = 0;
};

}  // namespace detail

namespace {

// One table of shapes per thread: views are made on any thread. A list of features is
// viewed with the table fetched once.
detail::KeyShapes& thread_shapes() {
  thread_local detail::KeyShapes shapes;
  return shapes;
}

}  // namespace

KnownKind known_kind_of(std::string_view kind) noexcept {
  switch (kind.size()) {
    case 12:
      if (key_is(kind, "TYPE_LITERAL")) return KnownKind::kTypeLiteral;
      break;
    case 13:
      if (key_is(kind, "FIELD_LITERAL")) return KnownKind::kFieldLiteral;
      if (key_is(kind, "OTHER_LITERAL")) return KnownKind::kOtherLiteral;
      break;
    case 15:
      if (key_is(kind, "FEATURE_LITERAL")) return KnownKind::kFeatureLiteral;
      if (key_is(kind, "KEYWORD_LITERAL")) return KnownKind::kKeywordLiteral;
      break;
    case 16:
      if (key_is(kind, "FIELD_IDENTIFIER")) return KnownKind::kFieldIdentifier;
      if (key_is(kind, "OTHER_IDENTIFIER")) return KnownKind::kOtherIdentifier;
      break;
    case 17:
      if (key_is(kind, "NAMESPACE_MAPPING")) return KnownKind::kNamespaceMapping;
      break;
    case 18:
      if (key_is(kind, "FEATURE_IDENTIFIER")) return KnownKind::kFeatureIdentifier;
      if (key_is(kind, "RECURSE_WHERE_TEXT")) return KnownKind::kRecurseWhereText;
      break;
    case 19:
      if (key_is(kind, "BATCH_TABLE_LITERAL")) return KnownKind::kBatchTableLiteral;
      break;
    case 20:
      if (key_is(kind, "BATCH_COLUMN_LITERAL")) return KnownKind::kBatchColumnLiteral;
      if (key_is(kind, "NAMESPACE_IDENTIFIER")) return KnownKind::kNamespaceIdentifier;
      break;
    case 24:
      if (key_is(kind, "FEATURE_OR_FIELD_LITERAL")) return KnownKind::kFeatureOrFieldLiteral;
      break;
    case 27:
      if (key_is(kind, "FEATURE_OR_FIELD_IDENTIFIER")) return KnownKind::kFeatureOrFieldIdentifier;
      break;
    default:
      break;
  }
  return KnownKind::kOther;
}

ParserFeature::ParserFeature(const Value& antlr_feature)
    : ParserFeature(antlr_feature, thread_shapes()) {}

ParserFeature::ParserFeature(const Value& antlr_feature, detail::KeyShapes& shapes)
    : dict(&antlr_feature) {
  if (antlr_feature.is_dict() && !antlr_feature.as_dict().empty()) {
    entries_at_ = &*antlr_feature.as_dict().begin();
    shapes.view(*this, antlr_feature.as_dict());
  }
  // Mostly missing (None) or a bool: those are read in place.
  is_as_name_ = as_name->is_none()   ? false
                : as_name->is_bool() ? as_name->as_bool()
                                     : as_name->truthy();
  if (function->is_str()) {
    kind = function->as_str();
    known_kind = known_kind_of(kind);
  }
  // A text id is viewed in place.
  if (feature_name->is_str()) {
    id = feature_name->as_str();
  } else {
    printed_id_ = Value(feature_name->str());
    id = printed_id_.as_str();
  }
  id_hash = datamodel::OrderedMap<bool>::key_hash(id);
}

ParserFeature::ParserFeature(const CollectedFeature& collected_feature)
    : ParserFeature(collected_feature, thread_shapes()) {}

namespace {

// Points the view of a collected feature's dictionary at the entries held beside it, when
// the collected feature does not own its dictionary.
void read_beside(ParserFeature& view, const CollectedFeature& collected_feature) {
  if (collected_feature.owns_dict) return;
  view.properties = collected_feature.properties;
  view.to_select = &collected_feature.to_select;
  if (collected_feature.has_absolute_name)
    view.feature_absolute_name = &collected_feature.absolute_name;
  view.collected = &collected_feature;
}

}  // namespace

ParserFeature::ParserFeature(const CollectedFeature& collected_feature, detail::KeyShapes& shapes)
    : ParserFeature(collected_feature.dict, shapes) {
  read_beside(*this, collected_feature);
}

ParserFeature::ParserFeature(CollectedFeature& collected_feature)
    : ParserFeature(collected_feature, thread_shapes()) {}

ParserFeature::ParserFeature(CollectedFeature& collected_feature, detail::KeyShapes& shapes)
    : ParserFeature(static_cast<const CollectedFeature&>(collected_feature), shapes) {
  if (collected != nullptr) writable_collected = &collected_feature;
}

KindPlaces::KindPlaces(const std::vector<ParserFeature>& views)
    : block_(std::make_unique_for_overwrite<std::size_t[]>(3 * views.size())),
      count_(views.size()) {
  std::size_t* const alias_at = block_.get();
  std::size_t* const definition_at = alias_at + count_;
  std::size_t* const reader_at = definition_at + count_;
  for (std::size_t i = 0; i < count_; ++i) {
    const ParserFeature& f = views[i];
    if (!ParserFeature::has(f.feature_name) && first_unnamed_ == npos) first_unnamed_ = i;
    if (ParserFeature::has(f.trailing_comments)) {
      any_trailing_comments_ = true;
      any_comments_ = true;
    } else if (ParserFeature::has(f.leading_comments) ||
               ParserFeature::has(f.trailing_comment_anchors)) {
      any_comments_ = true;
    }
    if (f.is_as_name()) alias_at[aliases_++] = i;
    if (f.known_kind == KnownKind::kOther) {
      definition_at[definitions_++] = i;
    } else if (reads_selection(f.known_kind)) {
      reader_at[readers_++] = i;
    }
  }
}

std::string ParserFeature::repr() const {
  return collected != nullptr ? collected->to_value().repr() : dict->repr();
}

Value CollectedFeature::selected() const {
  if (selection == nullptr || !to_select.is_none()) return to_select;
  static constexpr pycompat::StrKey kUsed("feature_used"), kName("feature_name");
  return Value((*selection)(pf::get(dict, kUsed), pf::get(dict, kName)));
}

Value CollectedFeature::to_value() const {
  if (owns_dict) return dict;
  // Room for the entries added below is made by the copy.
  Value out = dict.shallow_copy();
  pycompat::Dict& d = out.as_dict();
  d.set("properties"_pv, *properties);
  d.set("query_num"_pv, *query_num);
  d.set("to_select"_pv, selected());
  if (has_absolute_name) d.set("feature_absolute_name"_pv, absolute_name);
  return out;
}

CollectedFeatures::CollectedFeatures(Value antlr_features) : is_list_(antlr_features.is_list()) {
  if (is_list_) {
    entries_.reserve(antlr_features.as_list().size());
    for (const Value& f : antlr_features.as_list())
      entries_.push_back(CollectedFeature{.dict = f, .owns_dict = true});
  }
  list_ = std::move(antlr_features);
}

const Value& CollectedFeatures::list() const {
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
    e.dict = e.to_value();
    e.owns_dict = true;
  }
  if (!all_owned || !list_) {
    list_.reset();
    return list();
  }
  return *list_;
}

std::vector<ParserFeature> view_parser_features(const CollectedFeatures& antlr_features) {
  std::vector<ParserFeature> out;
  out.reserve(antlr_features.entries().size());
  detail::KeyShapes& shapes = thread_shapes();
  for (const CollectedFeature& f : antlr_features.entries()) out.emplace_back(f, shapes);
  return out;
}

std::vector<ParserFeature> view_parser_features(CollectedFeatures& antlr_features) {
  std::vector<ParserFeature> out;
  out.reserve(antlr_features.entries_.size());
  detail::KeyShapes& shapes = thread_shapes();
  for (CollectedFeature& f : antlr_features.entries_) out.emplace_back(f, shapes);
  return out;
}

namespace {

// The views of the dictionaries of a kept parse's collected features, by place, made by the
// first request over the parse. A request over it shares the parse's dictionaries but for
// those of the calls, which each request copies (see kept_parses.cpp): a place whose
// dictionary is not the one its view was made over is no longer kept, and its views are
// made for each request. A kept dictionary is never written (every request reads it), so a
// view made over it once stays its view; the memo holds each dictionary it keeps a view of,
// so that its address stands for it, and keeps a view only while the dictionary's entries are
// where they were (no key was added to it).
class KeptViews final : public parser::KeptParseMemo {
 public:
  // Appends the view of `dict`, the dictionary of the collected feature at `place`.
  void append_view(std::vector<ParserFeature>& out, std::size_t place, const Value& dict,
                   detail::KeyShapes& shapes) {
    if (place < kept_.size()) {
      Kept& kept = kept_[place];
      if (kept.view && is_kept(kept, dict)) {
        out.push_back(*kept.view);
        out.back().dict = &dict;
        return;
      }
      kept = Kept{};
      out.emplace_back(dict, shapes);
      return;
    }
    out.emplace_back(dict, shapes);
    if (place != kept_.size() || !dict.is_dict() || dict.as_dict().empty()) return;
    // Room for every place at the first: no kept view is moved.
    if (kept_.empty()) kept_.reserve(out.capacity());
    Kept& kept = kept_.emplace_back();
    kept.dict = dict;
    kept.entries_at = &*dict.as_dict().begin();
    kept.size = dict.as_dict().size();
    kept.view.emplace(out.back());
  }

 private:
  struct Kept {
    Value dict;
    const void* entries_at = nullptr;
    std::size_t size = 0;
    // None at a place that is not kept.
    std::optional<ParserFeature> view;
  };
  static bool is_kept(const Kept& kept, const Value& dict) {
    return dict.is_dict() && dict.heap() == kept.dict.heap() && !dict.as_dict().empty() &&
           &*dict.as_dict().begin() == kept.entries_at && dict.as_dict().size() == kept.size;
  }
  std::vector<Kept> kept_;
};

}  // namespace

std::vector<ParserFeature> view_parser_features(CollectedFeatures& antlr_features,
                                                parser::KeptParseMemoSlot* kept) {
  if (kept == nullptr) return view_parser_features(antlr_features);
  if (!kept->memo) kept->memo = std::make_unique<KeptViews>();
  // Only this function fills the slot.
  auto& views = static_cast<KeptViews&>(*kept->memo);
  std::vector<ParserFeature> out;
  out.reserve(antlr_features.entries_.size());
  detail::KeyShapes& shapes = thread_shapes();
  for (std::size_t i = 0; i < antlr_features.entries_.size(); ++i) {
    CollectedFeature& f = antlr_features.entries_[i];
    views.append_view(out, i, f.dict, shapes);
    ParserFeature& view = out.back();
    read_beside(view, f);
    if (view.collected != nullptr) view.writable_collected = &f;
  }
  return out;
}

std::vector<ParserFeature> view_parser_features(const Value& antlr_features) {
  std::vector<ParserFeature> out;
  const auto items = antlr_features.items();
  out.reserve(items.size());
  detail::KeyShapes& shapes = thread_shapes();
  for (const Value& f : items) out.emplace_back(f, shapes);
  return out;
}

}  // namespace lumora::translator
