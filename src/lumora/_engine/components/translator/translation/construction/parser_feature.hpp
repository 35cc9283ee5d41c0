#pragma once
// Reading entries of parser features (dictionaries of the parser's output) without
// building values: a missing key reads as None.

#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::parser {
struct KeptParseMemoSlot;
}  // namespace lumora::parser

namespace lumora::translator::pf {

inline const pycompat::Value& none_value() {
  static const pycompat::Value kNone;
  return kNone;
}

// Keys are `pycompat::StrKey`s: a literal key is hashed by the compiler; a key held in a
// variable is passed as `pycompat::StrKey(text)`.
inline const pycompat::Value& get(const pycompat::Value& map, const pycompat::StrKey& key) {
  if (!map.is_dict()) return none_value();
  const pycompat::Value* v = map.as_dict().find(key);
  return v != nullptr ? *v : none_value();
}

inline bool has(const pycompat::Value& map, const pycompat::StrKey& key) {
  return map.is_dict() && map.as_dict().find(key) != nullptr;
}

// Whether the entry is the text `expected`.
inline bool is(const pycompat::Value& map, const pycompat::StrKey& key, std::string_view expected) {
  const pycompat::Value& v = get(map, key);
  return v.is_str() && v.as_str() == expected;
}

// The same with a key held in a text variable (hashed at the call).
template <class K>
concept RuntimeText = std::same_as<std::remove_cvref_t<K>, std::string_view> ||
    std::same_as<std::remove_cvref_t<K>, std::string>;

template <RuntimeText K>
const pycompat::Value& get(const pycompat::Value& map, const K& key) {
  return get(map, pycompat::StrKey(key));
}
template <RuntimeText K>
bool has(const pycompat::Value& map, const K& key) {
  return has(map, pycompat::StrKey(key));
}
template <RuntimeText K>
bool is(const pycompat::Value& map, const K& key, std::string_view expected) {
  return is(map, pycompat::StrKey(key), expected);
}

using pycompat::same_text;

inline std::string_view text_view(const pycompat::Value& v) {
  return v.is_str() ? v.as_str() : std::string_view();
}

// Python's str() of the value.
inline std::string text(const pycompat::Value& v) {
  return v.is_str() ? std::string(v.as_str()) : v.str();
}

// A list (or tuple) with at least one item.
inline bool non_empty_list(const pycompat::Value& v) {
  return (v.is_list() || v.is_tuple()) && !v.items().empty();
}

inline void set(pycompat::Value& map, std::string_view key, pycompat::Value value) {
  map.as_dict().set(pycompat::Value(key), std::move(value));
}
template <class K>
requires std::same_as<K, pycompat::StrKey>
void set(pycompat::Value& map, const K& key, pycompat::Value value) {
  set(map, key.text, std::move(value));
}

}  // namespace lumora::translator::pf

namespace lumora::translator {

// Whether a feature of a multiple definition is selected, by its "feature_used" and
// "feature_name" entries.
using SelectionTest = std::function<bool(const pycompat::Value&, const pycompat::Value&)>;

// One parser feature of a defining statement as the translation collected it: the parser's
// own dictionary, shared and never written, with the entries the collection gives it
// ("properties", "query_num", "to_select") and the absolute name the resolution finds
// held beside it. Its dictionary form, a copy of the parser's dictionary with those
// entries, is made only when asked for. An entry that `owns_dict` holds that form itself
// (written in place: comments attach to it, the resolution writes its name into it).
struct CollectedFeature {
  pycompat::Value dict;
  // The statement's applicable properties and number, held once per statement by the
  // collected features the entry is one of; null where the entry owns its dictionary.
  const pycompat::Value* properties = nullptr;
  const pycompat::Value* query_num = nullptr;
  // None while `selection` is set: the flag is then the test's answer, made where it is
  // read (the dictionary form).
  pycompat::Value to_select;
  pycompat::Value absolute_name;
  bool has_absolute_name = false;
  bool owns_dict = false;
  // The test of a flag left to be made; held by the collected features the entry is one of.
  const SelectionTest* selection = nullptr;

  // The dictionary form: the parser's keys in order, then "properties", "query_num",
  // "to_select" and "feature_absolute_name" (when resolved).
  pycompat::Value to_value() const;
  // The selection flag, made by the test when it is left to it.
  pycompat::Value selected() const;
};

struct ParserFeature;

namespace detail {
// The key sequences a thread's views were made over (see parser_feature.cpp).
class KeyShapes;
}  // namespace detail

// The collected parser features of a request, in order. Their list of dictionaries is made
// on first use (the debug artefacts and EXPLAIN answers read it), after the resolution.
class CollectedFeatures {
 public:
  // No list (as a missing translation).
  CollectedFeatures() = default;
  // A list of parser feature dictionaries taken as given (each its own dictionary form);
  // any other value is no list.
  CollectedFeatures(pycompat::Value antlr_features);  // NOLINT(google-explicit-constructor)
  // Entries that point at the statements' values held in `statement_values`.
  CollectedFeatures(std::vector<CollectedFeature> entries,
                    std::shared_ptr<const std::vector<pycompat::Value>> statement_values)
      : entries_(std::move(entries)),
        is_list_(true),
        statement_values_(std::move(statement_values)) {}

  bool is_list() const noexcept { return is_list_; }
  const std::vector<CollectedFeature>& entries() const noexcept { return entries_; }
  // The list of dictionary forms (the value given, for features made from one).
  const pycompat::Value& list() const;
  // Makes every entry own its dictionary form, and gives the list of them: what is
  // written into those dictionaries is what list() shows.
  const pycompat::Value& own_dicts();
  // Keeps the test the entries whose selection flag is left to be made point at.
  void keep_selection_test(std::shared_ptr<const SelectionTest> test) {
    selection_ = std::move(test);
  }

 private:
  friend std::vector<ParserFeature> view_parser_features(CollectedFeatures& antlr_features);
  friend std::vector<ParserFeature> view_parser_features(CollectedFeatures& antlr_features,
                                                         parser::KeptParseMemoSlot* kept);

  std::vector<CollectedFeature> entries_;
  bool is_list_ = false;
  mutable std::optional<pycompat::Value> list_;
  // The statements' values the entries point at (shared with copies of the entries).
  std::shared_ptr<const std::vector<pycompat::Value>> statement_values_;
  // The test the entries' `selection` points at (shared with copies of the entries).
  std::shared_ptr<const SelectionTest> selection_;
};

// The kinds of parser features ("function" texts) that the passes tell apart on every
// feature, classified once when the view is made; every other kind is kOther.
enum class KnownKind : unsigned char {
  kOther,
  kFeatureIdentifier,
  kFieldIdentifier,
  kNamespaceIdentifier,
  kOtherIdentifier,
  kFeatureOrFieldIdentifier,
  kFeatureLiteral,
  kFieldLiteral,
  kOtherLiteral,
  kFeatureOrFieldLiteral,
  kTypeLiteral,
  kKeywordLiteral,
  kBatchColumnLiteral,
  kBatchTableLiteral,
  kNamespaceMapping,
  kRecurseWhereText,
};

// The literal kinds whose selection flag the construction reads (the selected literals).
inline bool reads_selection(KnownKind kind) noexcept {
  return kind == KnownKind::kTypeLiteral || kind == KnownKind::kFeatureLiteral ||
         kind == KnownKind::kFieldLiteral;
}

KnownKind known_kind_of(std::string_view kind) noexcept;

// What a view's entry points at when the dictionary has no such key: a None of its own, at
// an address known when linking (it is read only once the program runs).
extern const pycompat::Value kMissingEntry;

// The entries of one parser feature that the translation reads, found in one walk over
// its dictionary: each points at the entry's value, or at kMissingEntry (a None) when the
// dictionary has no such key (`has` tells the two apart). A view stays valid while its
// dictionary gets no new key.
struct ParserFeature {
  const pycompat::Value* dict = &kMissingEntry;
  const pycompat::Value* function = &kMissingEntry;
  const pycompat::Value* feature_name = &kMissingEntry;
  const pycompat::Value* feature_used = &kMissingEntry;
  const pycompat::Value* feature_absolute_name = &kMissingEntry;
  const pycompat::Value* as_name = &kMissingEntry;
  const pycompat::Value* ns = &kMissingEntry;  // "namespace"
  const pycompat::Value* context = &kMissingEntry;
  const pycompat::Value* expression = &kMissingEntry;
  const pycompat::Value* params = &kMissingEntry;
  const pycompat::Value* properties = &kMissingEntry;
  const pycompat::Value* subquery_properties = &kMissingEntry;
  const pycompat::Value* nested_query_name = &kMissingEntry;
  const pycompat::Value* to_select = &kMissingEntry;
  const pycompat::Value* value = &kMissingEntry;
  const pycompat::Value* type = &kMissingEntry;
  const pycompat::Value* stylistic_details = &kMissingEntry;
  const pycompat::Value* start_line = &kMissingEntry;
  const pycompat::Value* start_column = &kMissingEntry;
  const pycompat::Value* stop_line = &kMissingEntry;
  const pycompat::Value* stop_column = &kMissingEntry;
  const pycompat::Value* param_positions = &kMissingEntry;
  const pycompat::Value* leading_comments = &kMissingEntry;
  const pycompat::Value* trailing_comments = &kMissingEntry;
  const pycompat::Value* trailing_comment_anchors = &kMissingEntry;
  const pycompat::Value* stylistic_form = &kMissingEntry;
  const pycompat::Value* chaining_operator = &kMissingEntry;
  const pycompat::Value* declaration_order = &kMissingEntry;
  const pycompat::Value* query_clause = &kMissingEntry;
  const pycompat::Value* from = &kMissingEntry;
  // Where the view's making writes the entries of keys no pass reads (never read).
  const pycompat::Value* unread_entry = &kMissingEntry;
  // "function" when it is text, else empty.
  std::string_view kind;
  // The class of `kind`.
  KnownKind known_kind = KnownKind::kOther;
  // The printed "feature_name" (the id other parser features refer to it by); "None"
  // when there is none. It views the text of the feature's str (or of a str of the printed
  // value the view holds), which stays where it is while the view or a copy of it lives.
  std::string_view id;
  // The hash of `id` as the maps keyed by ids compute it (datamodel::OrderedMap), made once
  // for the lookups and stores of every pass.
  std::size_t id_hash = 0;

  // Set for the view of a collected feature that does not own its dictionary: its
  // "properties", "to_select" and "feature_absolute_name" are read from beside it.
  const CollectedFeature* collected = nullptr;
  // The same entry where the view was made from a collected feature the caller may change
  // (the resolution writes the absolute name beside the dictionary); else null.
  CollectedFeature* writable_collected = nullptr;

  explicit ParserFeature(const pycompat::Value& antlr_feature);
  explicit ParserFeature(const CollectedFeature& collected_feature);
  explicit ParserFeature(CollectedFeature& collected_feature);
  // The same through a given table of key sequences (the views of a list share one).
  ParserFeature(const pycompat::Value& antlr_feature, detail::KeyShapes& shapes);
  ParserFeature(const CollectedFeature& collected_feature, detail::KeyShapes& shapes);
  ParserFeature(CollectedFeature& collected_feature, detail::KeyShapes& shapes);

  // repr() of the feature's dictionary form (for messages).
  std::string repr() const;
  // Whether the dictionary form is no dictionary or one without entries.
  bool is_empty() const noexcept {
    if (collected != nullptr) return false;
    return !dict->is_dict() || dict->as_dict().empty();
  }

  // Whether the dictionary's entries moved since the view was made (a key added to it can
  // move them): the view's pointers are then stale and the view must be made again.
  bool is_stale() const noexcept {
    if (!dict->is_dict() || dict->as_dict().empty()) return entries_at_ != nullptr;
    return &*dict->as_dict().begin() != entries_at_;
  }

  static bool has(const pycompat::Value* entry) noexcept { return entry != &kMissingEntry; }
  bool is_kind(std::string_view expected) const noexcept { return pf::same_text(kind, expected); }
  // Whether "as_name" is truthy (tested once, when the view is made: every pass asks).
  bool is_as_name() const noexcept { return is_as_name_; }
  bool in_namespace(std::string_view expected) const noexcept {
    return ns->is_str() && pf::same_text(ns->as_str(), expected);
  }

 private:
  // Where the dictionary's first entry was when the view was made.
  const void* entries_at_ = nullptr;
  // The printed "feature_name" when it is no str (`id` views its text).
  pycompat::Value printed_id_;
  bool is_as_name_ = false;
};

// The places of the parser features of the kinds some passes read alone, in order, found in
// one walk over the views: the alias items, the definitions (the other kinds, a feature
// without a function among them) and the literals whose selection flag the construction
// reads. A view's kind and alias flag are read from its dictionary's "function" and
// "as_name", which no pass writes: the places hold for every view made again of the same
// dictionaries in the same order (`count` tells how many views they were found over). The
// same walk finds the first feature without a name and whether any holds comment lists, which
// hold while no comment is attached to the dictionaries.
class KindPlaces {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit KindPlaces(const std::vector<ParserFeature>& views);

  std::size_t count() const noexcept { return count_; }
  // The place of the first view without "feature_name", or npos.
  std::size_t first_unnamed() const noexcept { return first_unnamed_; }
  // Whether a view has "leading_comments", "trailing_comments" or "trailing_comment_anchors";
  // whether one has "trailing_comments".
  bool any_comments() const noexcept { return any_comments_; }
  bool any_trailing_comments() const noexcept { return any_trailing_comments_; }
  std::span<const std::size_t> alias_items() const noexcept { return {block_.get(), aliases_}; }
  std::span<const std::size_t> definitions() const noexcept {
    return {block_.get() + count_, definitions_};
  }
  std::span<const std::size_t> selection_readers() const noexcept {
    return {block_.get() + 2 * count_, readers_};
  }

 private:
  // The three lists, each with room for every view.
  std::unique_ptr<std::size_t[]> block_;
  std::size_t count_ = 0;
  std::size_t aliases_ = 0;
  std::size_t definitions_ = 0;
  std::size_t readers_ = 0;
  std::size_t first_unnamed_ = npos;
  bool any_comments_ = false;
  bool any_trailing_comments_ = false;
};

// A view of each parser feature of the list, in order.
std::vector<ParserFeature> view_parser_features(const pycompat::Value& antlr_features);
// A view of each collected feature, in order (valid while the entries are not changed).
std::vector<ParserFeature> view_parser_features(const CollectedFeatures& antlr_features);
// The same with views through which the entries may be written.
std::vector<ParserFeature> view_parser_features(CollectedFeatures& antlr_features);
// The same for the collected features of a request over a kept parse (`kept` is its memo
// slot, or null for a text parsed for this request alone): the views of the dictionaries the
// request shares with the kept parse are made once for all the requests over it, and copied.
std::vector<ParserFeature> view_parser_features(CollectedFeatures& antlr_features,
                                                parser::KeptParseMemoSlot* kept);

}  // namespace lumora::translator
