// Parser features to the name map, the identifier map and the local feature set.

#include <array>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/antlr_literals.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_fields.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/interned.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;
using pycompat::Value;
using namespace pycompat::literals;

namespace {

constexpr std::string_view kFakeAggregationKey = "FAKE_AGGREGATION_KEY";
constexpr pycompat::StrKey kCommentKeys[] = {"leading_comments", "trailing_comments",
                                             "trailing_comment_anchors"};

using Definitions = datamodel::OrderedMap<FeatureDefinition>;

[[noreturn]] void broken(const std::string& what, const ParserFeature& antlr_feature) {
  throw shared::ApplicationException("ANTLR-FEATURE-INVALID",
                                     what + " in antlr_feature=" + antlr_feature.repr());
}

[[noreturn, gnu::cold, gnu::noinline]] void missing(const ParserFeature& antlr_feature,
                                                    std::string_view key) {
  broken("Missing key '" + std::string(key) + "'", antlr_feature);
}

// The entry, read in place: the test is made where the entry is read, and only a missing
// one goes on to the message.
inline const Value& required(const ParserFeature& antlr_feature, const Value* entry,
                             std::string_view key) {
  if (!ParserFeature::has(entry)) [[unlikely]]
    missing(antlr_feature, key);
  return *entry;
}

// Whether the parser feature defines no feature by itself: the identifiers, the literals,
// the namespace mappings and the texts of recursive conditions.
bool is_non_definition_kind(const ParserFeature& f) { return f.known_kind != KnownKind::kOther; }

Value dict_or_empty(const Value& v) { return v.is_dict() ? v : Value::dict(); }

// The first-wins and last-wins indexes of the parser features, made when a pass first
// looks a feature up: most requests need neither (only content-named kinds, aliases of
// identifiers or literals, and operands with trailing comments are looked up).
class Indexes {
 public:
  explicit Indexes(const std::vector<ParserFeature>& features) : features_(features) {}
  const ParserFeatureIndex& first_wins() {
    if (!first_) first_.emplace(features_, true);
    return *first_;
  }
  // Without repeated ids the last-wins index is the first-wins one.
  const ParserFeatureIndex& last_wins() {
    if (!first_wins().has_repeated_ids()) return *first_;
    if (!last_) last_.emplace(features_, false);
    return *last_;
  }
  // An index of no feature, for the passes that are given one they do not read.
  static const ParserFeatureIndex& none() {
    static const std::vector<ParserFeature> kNoFeatures;
    static const ParserFeatureIndex kNone(kNoFeatures, true);
    return kNone;
  }

 private:
  const std::vector<ParserFeature>& features_;
  std::optional<ParserFeatureIndex> first_;
  std::optional<ParserFeatureIndex> last_;
};

// Whether a parser feature is a call the operands' comment pass gives its (empty) slots of
// operand comments: a registered function with parameters. The answers are kept by the
// kind's text, which the parser writes as one shared str per kind.
class OperandSlotCalls {
 public:
  bool operator()(const ParserFeature& f) {
    if (!pf::non_empty_list(*f.params) || !f.function->is_str()) return false;
    const std::string_view name = f.function->as_str();
    if (name.data() != last_.data() || name.size() != last_.size()) {
      last_ = name;
      answer_ = is_function_registered_or_alias(name);
    }
    return answer_;
  }

 private:
  std::string_view last_;
  bool answer_ = false;
};

// The slots of operand comments given to the calls' features as their metadata is made,
// for a request without comments: the operands' comment pass would give each call's stored
// feature the same empty entry after every other pass, and is not run then. A feature
// stored later (a selected literal, an alias) may take a call's name, and the pass would
// then give the entry to it: before such a store the entries made are taken out again
// (`undo`), and the pass runs as it would have.
class EarlySlots {
 public:
  bool active() const noexcept { return active_; }
  // With room for the `expected` features given their entries.
  void start(std::size_t expected) {
    active_ = true;
    features_.reserve(expected);
  }
  void add(Feature* feature) { features_.push_back(feature); }
  // Takes the entries out (each was the last key its metadata got, and no other key was
  // added since: no comment pass runs for such a request).
  void undo() {
    if (!active_) return;
    active_ = false;
    for (Feature* f : features_) f->meta.mut().as_dict().erase("inline_operand_comments"_pv);
    features_.clear();
  }

 private:
  std::vector<Feature*> features_;
  bool active_ = false;
};

// The generated names given so far, each with the hash (the first eleven characters of
// the id) it names. A name is the prefix _create_unnamed_name picks and characters of the
// id after "ID_" (its tail); the prefixes differ within their first ten characters, so
// two names are the same text exactly when their prefixes and tails are. The names are
// kept by their tails, one table per prefix: a tail of a name made from the id alone views
// the id, which its feature holds throughout, and only a tail with a place is kept as text
// of its own. Only looked up: its order decides nothing.
class GeneratedNames {
 public:
  // Room for `expected` names of the usual prefix.
  explicit GeneratedNames(std::size_t expected)
      : by_prefix_{TextTable<std::string_view>(expected), TextTable<std::string_view>(),
                   TextTable<std::string_view>()} {}

  // Leaves `name` (prefix and the id's six characters after "ID_") as it is, or makes it
  // the longer name when another hash has it.
  void distinct(std::string& name, std::string_view id, std::size_t place) {
    const std::string_view hash = id.substr(0, 11);
    const std::string_view part = id.size() > 3 ? id.substr(3, 6) : std::string_view();
    TextTable<std::string_view>& names = table_of(name.size() - part.size());
    const auto [it, fresh] = names.try_emplace(part, tail_hash(part), hash);
    if (fresh || *it == hash) return;
    // The name with the rest of the hash: the same characters of the id, two more.
    const std::string_view more = hash.size() > 9 ? hash.substr(9) : std::string_view();
    const std::string_view longer_part = id.size() > 3 ? id.substr(3, 6 + more.size()) : part;
    if (const auto [at, added] = names.try_emplace(longer_part, tail_hash(longer_part), hash);
        added || *at == hash) {
      name.append(more);
      return;
    }
    const std::string suffix = "_" + std::to_string(place);
    const std::string_view placed = placed_.emplace_back(std::string(part) + suffix);
    names.try_emplace(placed, tail_hash(placed), hash);
    name.append(suffix);
  }

 private:
  // The tables meet their keys only here, each placed by this hash of its text: a tail of
  // at most a word (the usual six or eight characters) by its bytes read as one word and
  // mixed, a longer one by the text hash of every str.
  static std::uint32_t tail_hash(std::string_view tail) noexcept {
    if (tail.size() > 8) return static_cast<std::uint32_t>(pycompat::StrKey(tail).hash);
    const std::uint64_t word = pycompat::detail::load_le(tail.data(), tail.size());
    const std::uint64_t mixed =
        (word ^ (tail.size() * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::uint32_t>(mixed >> 32);
  }
  // By the prefix's length: "ANONYMOUS_", "UNNAMED_FIELD_", "UNNAMED_FEATURE_".
  TextTable<std::string_view>& table_of(std::size_t prefix_size) {
    return prefix_size == 16 ? by_prefix_[0] : prefix_size == 14 ? by_prefix_[1] : by_prefix_[2];
  }
  TextTable<std::string_view> by_prefix_[3];
  // The tails with a place (a deque keeps its texts where they are).
  std::deque<std::string> placed_;
};

// 1. Every id to its generated name, then the written (absolute) names, then the alias
// names over the expressions they name. `places` (one for each feature) gets the place of
// each feature's id among the map's entries; `settled` (one for each feature, all false)
// is set for an alias item whose alias step would store nothing: the last alias item
// naming a call's id met once, whose name is the name it uses. `strs` gets, for each entry
// of the map, the str of a parser feature whose text its name is, or null for a name made
// as text of its own. `alias_items` holds the places of the alias items in order: the passes
// over alias items walk them alone.
IdsToFeatureNames name_map(const std::vector<ParserFeature>& features,
                           const Value& antlr_feature_ids_selected, Indexes& indexes,
                           std::size_t* places, unsigned char* settled,
                           std::vector<const Value*>& strs,
                           std::span<const std::size_t> alias_items) {
  std::set<std::string, std::less<>> selected;
  for (const Value& id : antlr_feature_ids_selected.items()) selected.insert(pf::text(id));
  auto written_name = [](const ParserFeature& f) {
    return !f.feature_used->is_none() && f.known_kind != KnownKind::kFieldLiteral &&
           f.known_kind != KnownKind::kFieldIdentifier;
  };
  // The passes below go by place through these two: the vector's own size and start would
  // be read (and its size divided out) again after every call a pass makes.
  const ParserFeature* const all = features.data();
  const std::size_t count = features.size();
  // One byte per feature: read in every pass below.
  std::vector<unsigned char> written(count);
  std::size_t unwritten = 0;
  for (std::size_t i = 0; i < count; ++i) {
    written[i] = written_name(all[i]);
    unwritten += written[i] ? 0 : 1;
  }
  // The ids an alias item names (written as text): the alias pass below gives them the
  // alias's name whatever they held, so no generated name is made for them (their entry
  // keeps its place). Each is kept with the last alias item that names it, whose name the
  // alias pass leaves there, and whether the first pass gave its entry that name already.
  struct Aliased {
    std::size_t last;
    bool named = false;
    // Whether the id named is a call's (a defining parser feature's), and the name given it
    // is the text the last alias item uses.
    bool call_named_as_used = false;
  };
  TextTable<Aliased> aliased(alias_items.size());
  // Whether every alias item names its expression as text: only then does each alias
  // item's write in the alias pass land on the entry its text finds in this table.
  bool text_aliases = true;
  for (const std::size_t i : alias_items) {
    const ParserFeature& f = all[i];
    if (!f.expression->is_str()) {
      text_aliases = false;
      continue;
    }
    aliased.try_emplace(f.expression->as_str(), TextTable<Aliased>::str_hash(*f.expression), {i})
        .first->last = i;
  }
  // An id with a written name takes the last of its written names, whatever else it has,
  // and no generated name is made for it. One pass gives each id the name of its last
  // occurrence, which is all when the ids are distinct; of a repeated id, the second pass
  // puts back the last written name.
  IdsToFeatureNames names;
  names.reserve(count);
  // A generated name holds six characters of the hash of its id ("ID_" and eight
  // characters, then any suffix of a derived id, which shares the name on purpose), and
  // two hashes may share them: the later feature would take the earlier one's name and
  // its readers would read it (a wrong value). The later hash is named by all of its
  // characters then, or failing that by its place.
  // At most one name for each feature without a written one, less those an alias item names
  // (mostly calls without a written name): room for those, the table grows past them.
  GeneratedNames generated(unwritten > aliased.size() ? unwritten - aliased.size() : 0);
  // The entries of the ids met again, by their places (one byte for each feature, made at
  // the first such id): only their names can change in the second pass.
  std::vector<unsigned char> repeated;
  // Stores a name under the feature's id, replacing the one a repeated id holds: a new
  // entry's name is made in its place, from the text the parser feature holds.
  std::string scratch;
  strs.clear();
  strs.reserve(count);
  // One bit for each id hash stored, at eight bits or more for each feature: an id whose
  // bit is clear was never stored, and is appended without a search of the map (most ids
  // are met once; a bit another id set only costs the search).
  std::size_t id_bits = 64;
  while (id_bits < count * 8) id_bits *= 2;
  std::vector<std::uint64_t> stored_ids(id_bits / 64);
  auto stored_before = [&stored_ids, mask = id_bits - 1](std::size_t hash) {
    const std::size_t bit = (hash >> 17) & mask;
    std::uint64_t& word = stored_ids[bit / 64];
    const std::uint64_t flag = std::uint64_t{1} << (bit % 64);
    const bool before = (word & flag) != 0;
    word |= flag;
    return before;
  };
  // Gives the place of the entry stored: the id is looked up once, and only when its bit
  // was set before.
  auto store = [&names, &strs, &stored_before](const ParserFeature& f, auto&& name,
                                               const Value* str) -> std::size_t {
    if (stored_before(f.id_hash)) {
      if (const std::size_t at = names.index_of(f.id, f.id_hash); at != IdsToFeatureNames::npos) {
        names.value_at(at) = std::forward<decltype(name)>(name);
        strs[at] = str;
        return at;
      }
    }
    strs.push_back(str);
    names.append_new_hashed(f.id, f.id_hash, std::forward<decltype(name)>(name));
    return names.size() - 1;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const ParserFeature& f = all[i];
    const std::size_t held = names.size();
    std::size_t at;
    if (written[i]) {
      at = store(f, absolute_name_text(f, scratch), absolute_name_str(f));
    } else if (Aliased* alias =
                   f.feature_name->is_str()
                       ? aliased.find(f.id, TextTable<Aliased>::str_hash(*f.feature_name))
                       : nullptr) {
      // The name the alias pass leaves here, given now.
      const ParserFeature& last = all[alias->last];
      at = store(f, absolute_name_text(last, scratch), absolute_name_str(last));
      alias->named = true;
      alias->call_named_as_used =
          f.known_kind == KnownKind::kOther && last.feature_used->is_str() &&
          pf::same_text(names.entries()[at].second, last.feature_used->as_str());
    } else {
      // Only the content-named kinds read the index.
      const bool by_content = f.kind == "EXTRACT" || f.kind == "EVAL_CONST";
      std::string name =
          _create_unnamed_name(f, selected, by_content ? indexes.first_wins() : Indexes::none());
      // A name made from the content is shared on purpose by the features of one content.
      if (!by_content) generated.distinct(name, f.id, i);
      at = store(f, std::move(name), nullptr);
    }
    places[i] = at;
    if (names.size() == held) {
      // Every feature adds at most one entry here: the places are below the count.
      if (repeated.empty()) repeated.resize(count);
      repeated[at] = 1;
      // Its entry may hold another name now, or get one in the second pass.
      Aliased* alias = f.feature_name->is_str()
                           ? aliased.find(f.id, TextTable<Aliased>::str_hash(*f.feature_name))
                           : aliased.find(f.id);
      if (alias != nullptr) alias->named = false;
    }
  }
  // An id met once already holds its written name; of a repeated id, the last written name
  // is put back.
  for (std::size_t i = 0; i < count && !repeated.empty(); ++i) {
    if (written[i] && repeated[places[i]] != 0)
      store(all[i], absolute_name_text(all[i], scratch), absolute_name_str(all[i]));
  }
  // An entry the first pass gave its alias's name, of an id met once, holds it still: the
  // alias items that name it would only write it again (their last one's name last).
  for (const std::size_t i : alias_items) {
    const ParserFeature& f = all[i];
    // A text id is looked up in place, and copied only when it is new.
    const Value& expression = required(f, f.expression, "expression");
    if (text_aliases) {
      const std::string_view id = expression.as_str();
      if (const Aliased& alias = *aliased.find(id, TextTable<Aliased>::str_hash(expression));
          alias.named) {
        // The call's identifier then reads the name the alias uses (see add_alias).
        settled[i] = alias.last == i && alias.call_named_as_used;
        continue;
      }
    }
    const std::string key = expression.is_str() ? std::string() : pf::text(expression);
    const std::string_view id = expression.is_str() ? expression.as_str() : key;
    names.set(id, absolute_name_of(f));
    if (names.size() > strs.size()) {
      strs.push_back(absolute_name_str(f));
    } else {
      strs[names.index_of(id)] = absolute_name_str(f);
    }
  }
  return names;
}

// 3. The statements' user-defined functions, registered before any call is extracted.
// `definitions` holds the places of the defining parser features (a UDF statement is one).
void register_udfs(const std::vector<ParserFeature>& antlr_features,
                   std::span<const std::size_t> definitions, const IdsToFeatureNames& names,
                   const IdsToExprs& ids_to_exprs) {
  std::optional<std::map<std::string, ExprPtr, std::less<>>> exprs;
  for (const std::size_t at : definitions) {
    const ParserFeature& f = antlr_features[at];
    if (!f.is_kind("UDF")) continue;
    if (!exprs) {
      exprs.emplace();
      for (const auto& [id, expr] : ids_to_exprs) exprs->emplace(id, expr);
    }
    auto texts = [](const Value& group) {
      std::vector<std::string> out;
      for (const Value& id : group.items()) out.push_back(pf::text(id));
      return out;
    };
    std::vector<datamodel::FunctionRegistry::UdfParamGroup> groups;
    const Value& params = *f.params;
    if (params.is_list()) {
      for (std::size_t i = 0; i < params.items().size(); ++i) {
        const Value& group = params.items()[i];
        datamodel::FunctionRegistry::UdfParamGroup g;
        if (group.is_list() && i == 1) {
          g.signatures.emplace();
          for (const Value& signature : group.items()) {
            g.signatures->push_back(signature.is_list()
                                        ? texts(signature)
                                        : std::vector<std::string>{pf::text(signature)});
          }
        } else if (group.is_list()) {
          g.ids = texts(group);
        }
        groups.push_back(std::move(g));
      }
    }
    datamodel::get_local_function_registry()->add_function_from_udf_antlr_params(*names.find(f.id),
                                                                                 groups, *exprs);
  }
}

// A defining parser feature must carry its parameter list.
void require_params(const ParserFeature& antlr_feature) {
  if (!ParserFeature::has(antlr_feature.params)) {
    throw shared::ApplicationException(
        "PARAMS-ENTRY-MISSING",
        "Missing key 'params' in dict antlr_feature=" + antlr_feature.repr());
  }
}

// A feature's own properties: the parser's, with its subquery's over them in a copy. The
// features of one statement share its properties dictionary: a feature's field writes to a
// copy of its own (SharedDictField::mut), so no copy is made up front. Most parser features
// have none: their feature gets `empty` when given (an empty dictionary the caller shares
// among them in the same way), else a new empty dictionary.
Value properties_of(const ParserFeature& antlr_feature, const Value* empty = nullptr) {
  const Value& own = *antlr_feature.properties;
  const bool has_own = own.is_dict() && !own.as_dict().empty();
  const Value& subquery_properties = *antlr_feature.subquery_properties;
  if (!subquery_properties.is_dict()) {
    if (has_own) return own;
    return empty != nullptr ? *empty : Value::dict();
  }
  Value properties = has_own ? own.shallow_copy() : Value::dict();
  for (const auto& e : subquery_properties.as_dict()) properties.as_dict().set(e.key, e.value);
  return properties;
}

// 4. The definition of one defining parser feature.
FeatureDefinition definition_of(const ParserFeature& antlr_feature, const std::string& name,
                                const IdsToExprs& ids_to_exprs) {
  require_params(antlr_feature);
  // Made with its properties and formatting, so no empty default dictionary is made for them.
  FeatureDefinition d{.name = name,
                      .properties = properties_of(antlr_feature),
                      .formatting = formatting_info_of(antlr_feature)};
  d.merge_position_of(antlr_feature);
  CallRecord call = extract_function_call(antlr_feature, ids_to_exprs, name);
  d.function = std::move(call.function);
  d.params = std::move(call.params);
  if (call.original_function_name && !call.original_function_name->empty()) {
    // The parser's own dictionary stays as it was.
    const Value& details = pf::get(d.formatting, "stylistic_details");
    Value own = details.is_dict() ? details.shallow_copy() : Value::dict();
    pf::set(own, "original_function_name", Value(*call.original_function_name));
    pf::set(d.formatting, "stylistic_details", std::move(own));
  }
  return d;
}

// 4 and 9 at once, for a request without subqueries, names made from content or a kept
// trace: the feature of one defining parser feature, made as definition_of and
// create_feature_from_definition make it, without the definition in between. What the
// feature's making refuses is kept with it and raised where the feature would be made
// from its definition: after every definition, and only for a feature no later one of the
// same name replaces.
struct MadeFeature {
  datamodel::FeaturePtr feature;
  std::exception_ptr error;
  // Whether the feature was given its slots of operand comments.
  bool slots = false;
};

// `shared` holds the empty dictionaries the features of one construction share: their
// properties, where the parser gives none, and their slots of operand comments, where
// `early` (see EarlySlots). Nothing writes into either in place: a feature's
// properties and metadata are written through their fields, which copy a shared value
// first (SharedDictField::mut), and the only pass that writes into the slots, the operands'
// comment pass, does not run for a construction that gives them early.
struct SharedEmpty {
  Value properties = Value::dict();
  Value operand_slots = Value::dict();
};

MadeFeature feature_of(const ParserFeature& antlr_feature, const std::string& name,
                       const IdsToExprs& ids_to_exprs, bool early, const SharedEmpty& shared) {
  require_params(antlr_feature);
  datamodel::FeatureArgs args;
  args.name = name;
  args.properties = properties_of(antlr_feature, &shared.properties);
  // Read before the extraction fills the list up.
  const bool with_params = pf::non_empty_list(*antlr_feature.params);
  CallRecord call = extract_function_call(antlr_feature, ids_to_exprs, name);
  MadeFeature out;
  // A call of a registered function with parameters (OperandSlotCalls): the extraction has
  // told whether the function is registered.
  out.slots = early && with_params && call.registered;
  // With the entry the operands' comment pass would add last (see EarlySlots). The record
  // goes straight into the feature's field, which writes only into a copy of it.
  args.meta = kept_position_meta_for_feature(antlr_feature,
                                             out.slots ? shared.operand_slots : pf::none_value());
  args.function = std::move(call.function);
  args.params = std::move(call.params);
  datamodel::FormattingFields formatting{.stylistic_form = antlr_feature.stylistic_form,
                                         .chaining_operator = antlr_feature.chaining_operator,
                                         .declaration_order = antlr_feature.declaration_order,
                                         .query_clause = antlr_feature.query_clause,
                                         .stylistic_details = antlr_feature.stylistic_details};
  Value details;
  if (call.original_function_name && !call.original_function_name->empty()) {
    // The parser's own dictionary stays as it was.
    const Value& written = *antlr_feature.stylistic_details;
    details = written.is_dict() ? written.shallow_copy() : Value::dict();
    pf::set(details, "original_function_name", Value(*call.original_function_name));
    formatting.stylistic_details = &details;
  }
  // Made straight into the handle the feature set keeps: no feature is moved.
  struct Made {
    datamodel::FeatureArgs& args;
    const datamodel::FormattingFields& formatting;
    operator Feature() const {  // NOLINT(google-explicit-constructor)
      return datamodel::create_feature_or_raise_with_formatting(args, formatting);
    }
  };
  try {
    out.feature = std::make_shared<Feature>(Made{args, formatting});
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// 5. Aggregates inside a subquery take the subquery's grouping, or the fake grouping key
// when it has none.
void group_subquery_aggregates(datamodel::OrderedMap<Definitions>& subqueries, Definitions& top) {
  for (auto& [subquery, definitions] : subqueries) {
    const std::size_t count = definitions.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (!registry::is_aggregate_function(definitions.entries()[i].second.function)) continue;
      const FeatureDefinition* own = top.find(subquery);
      const ExprPtr* grouping = own != nullptr ? own->params.find("group_by") : nullptr;
      if (grouping == nullptr) {
        throw shared::ApplicationException(
            "SUBQUERY-GROUPING-MISSING", "Subquery " + pycompat::repr_str(subquery) +
                                             " holds an aggregate but has no grouping parameter.");
      }
      if ((*grouping)->is_empty()) {
        FeatureDefinition key;
        key.name = std::string(kFakeAggregationKey);
        key.function = "VALUE";
        key.params.set("value",
                       datamodel::Expression::LiteralVarchar("FAKE_AGGREGATION_KEY_VALUE"));
        definitions.set(std::string(kFakeAggregationKey), std::move(key));
        (definitions.begin() + static_cast<std::ptrdiff_t>(i))
            ->second.params.set("group_by", datamodel::ArrayExpr({datamodel::Expression::Identifier(
                                                std::string(kFakeAggregationKey))}));
      } else {
        (definitions.begin() + static_cast<std::ptrdiff_t>(i))
            ->second.params.set("group_by", *grouping);
      }
    }
  }
}

// 6. The features of each subquery become its "fields".
void set_subquery_fields(const datamodel::OrderedMap<Definitions>& subqueries, Definitions& top) {
  for (const auto& [subquery, definitions] : subqueries) {
    FeatureDefinition* own = top.find(subquery);
    if (own == nullptr) {
      throw shared::ApplicationException(
          "SUBQUERY-DEFINITION-MISSING",
          "Subquery " + pycompat::repr_str(subquery) + " has no definition of its own.");
    }
    std::vector<ExprPtr> fields;
    fields.reserve(definitions.size());
    for (const auto& [name, d] : definitions)
      fields.push_back(datamodel::LiteralExpr(create_feature_from_definition(d)));
    own->params.set("fields", datamodel::ArrayExpr(std::move(fields)));
  }
}

// The feature of a definition, made straight into the shared handle the feature set keeps:
// the conversion's result initialises the handle's feature, so no feature is moved.
datamodel::FeaturePtr shared_feature_of(FeatureDefinition&& definition) {
  struct Made {
    FeatureDefinition& definition;
    operator Feature() const {  // NOLINT(google-explicit-constructor)
      return create_feature_from_definition(std::move(definition));
    }
  };
  return std::make_shared<Feature>(Made{definition});
}

// 12. An alias item written in double quotes that names a call: the call's feature, which
// takes the alias's name, records that its name was written quoted, as the feature an alias
// of an identifier or a literal keeps the alias's details, so that the formatter writes that
// name quoted again ("O#Q" := ROW(1 AS id) reads back only so). Out of line: the loop over
// the alias items meets a quoted one rarely.
[[gnu::noinline]] void mark_quoted_call_name(const ParserFeature& alias,
                                             bool skip_namespace_resolution, LocalFeatures& local) {
  static constexpr pycompat::StrKey kQuoted("quoted");
  const Value* quoted = alias.stylistic_details->as_dict().find(kQuoted);
  if (quoted == nullptr || !quoted->truthy()) return;
  Feature* feature = local.get(as_name_local_feature_name_of(alias, skip_namespace_resolution));
  if (feature == nullptr) return;
  // The feature's details may be the parser's dictionary: the feature gets a copy of its own.
  Value own = feature->stylistic_details.is_dict() ? feature->stylistic_details.shallow_copy()
                                                   : Value::dict();
  own.as_dict().set("quoted"_pv, Value(true));
  feature->stylistic_details = std::move(own);
}
inline void keep_quoted_call_name(const ParserFeature& alias, bool skip_namespace_resolution,
                                  LocalFeatures& local) {
  // The details of an alias written bare hold its placement alone.
  const Value& details = *alias.stylistic_details;
  if (details.is_dict() && details.as_dict().size() > 1)
    mark_quoted_call_name(alias, skip_namespace_resolution, local);
}

// 12. One alias item: an "ALIAS" feature of an identifier or a "VALUE" feature of a
// literal, with the aliased expression's comments and formatting under the alias's own.
void add_alias(const ParserFeature& alias, const IdsToExprs& ids_to_exprs, Indexes& indexes,
               bool skip_namespace_resolution, LocalFeatures& local, BindingCheck& check,
               EarlySlots& early_slots) {
  const Value& used = required(alias, alias.feature_used, "feature_used");
  const Value& expression = required(alias, alias.expression, "expression");
  // A text id is read in place.
  std::string written_id;
  if (!expression.is_str()) written_id = pf::text(expression);
  const std::string_view expression_id = expression.is_str() ? expression.as_str() : written_id;
  const ExprPtr* found = ids_to_exprs.find(expression_id);
  if (found == nullptr) broken("Unknown expression id " + pycompat::repr_str(expression_id), alias);
  const ExprPtr& expr = *found;
  // The aliased call already carries the alias's name: its names are not made.
  if (!expr->is_identifier() && !expr->is_literal()) {
    keep_quoted_call_name(alias, skip_namespace_resolution, local);
    return;
  }
  // An identifier of the alias's own name (written or local) needs no alias: the written
  // name is compared first, and in place, so the local name is mostly not made for it.
  std::string value_text;
  std::string_view value;
  if (expr->is_identifier()) {
    if (const Value& held = expr->get_value(); held.is_str()) {
      value = held.as_str();
    } else {
      value_text = expr->get_value_str();
      value = value_text;
    }
    if (used.is_str() ? pf::same_text(value, used.as_str()) : value == pf::text(used)) return;
  }
  const std::string local_name = as_name_local_feature_name_of(alias, skip_namespace_resolution);
  if (expr->is_identifier() && pf::same_text(value, local_name)) return;
  FeatureDefinition d;
  d.name = local_name;
  d.function = expr->is_identifier() ? "ALIAS" : "VALUE";
  d.params.set(expr->is_identifier() ? "feature" : "value", expr);
  d.properties = dict_or_empty(*alias.properties).shallow_copy();
  d.merge_position_of(alias);

  const ParserFeature* aliased = indexes.last_wins().find(expression_id);
  if (aliased != nullptr) {
    Value meta = d.meta.is_dict() ? d.meta : Value::dict();
    const Value* lists[] = {aliased->leading_comments, aliased->trailing_comments,
                            aliased->trailing_comment_anchors};
    for (std::size_t i = 0; i < std::size(kCommentKeys); ++i) {
      const Value& list = *lists[i];
      if (pf::non_empty_list(list))
        pf::set(meta, kCommentKeys[i],
                Value::list(std::vector<Value>(list.items().begin(), list.items().end())));
    }
    if (!meta.as_dict().empty() && d.meta.is_none()) d.meta = meta;
  }
  Value formatting = aliased != nullptr ? formatting_info_of(*aliased) : Value::dict();
  if (const Value& details = pf::get(formatting, "stylistic_details"); details.truthy()) {
    Value kept = Value::dict();
    for (const auto& e : details.as_dict()) {
      if (e.key != Value("quoted") && e.key != Value("quote_style"))
        kept.as_dict().set(e.key, e.value);
    }
    if (kept.as_dict().empty()) {
      formatting.as_dict().erase(Value("stylistic_details"));
    } else {
      pf::set(formatting, "stylistic_details", std::move(kept));
    }
  }
  const Value own = formatting_info_of(alias);
  if (const Value& order = pf::get(own, "declaration_order"); !order.is_none())
    pf::set(formatting, "declaration_order", order);
  if (const Value& details = pf::get(own, "stylistic_details"); details.truthy()) {
    Value merged = dict_or_empty(pf::get(formatting, "stylistic_details")).shallow_copy();
    for (const auto& e : details.as_dict()) merged.as_dict().set(e.key, e.value);
    pf::set(formatting, "stylistic_details", std::move(merged));
  }
  const bool in_with = alias.in_namespace("_");
  pf::set(formatting, "query_clause", Value(in_with ? "WITH" : "SELECT"));
  if (!pf::has(formatting, "stylistic_form") && expr->is_literal())
    pf::set(formatting, "stylistic_form", Value("LITERAL"));
  d.merge_formatting(std::move(formatting));

  // A feature is stored from here on.
  early_slots.undo();
  if (!in_with) {
    if (const Feature* held = local.get(local_name);
        held != nullptr && held->query_clause == shared::QueryClauseEnum::WITH) {
      local.format_preserved_with().set(
          local_name, std::make_shared<Feature>(datamodel::_shallow_copy_feature(*held)));
    }
  }
  check.store(local, local_name, shared_feature_of(std::move(d)), false);
}

}  // namespace

ConstructedFeatures get_features_from_antlr_features(const Value& antlr_features,
                                                     const Value& antlr_feature_ids_selected,
                                                     bool skip_namespace_resolution) {
  return features_from_views(view_parser_features(antlr_features), antlr_feature_ids_selected,
                             skip_namespace_resolution);
}

ConstructedFeatures features_from_views(const std::vector<ParserFeature>& features,
                                        const Value& antlr_feature_ids_selected,
                                        bool skip_namespace_resolution) {
  return features_from_views(features, KindPlaces(features), antlr_feature_ids_selected,
                             skip_namespace_resolution);
}

ConstructedFeatures features_from_views(const std::vector<ParserFeature>& features,
                                        const KindPlaces& places,
                                        const Value& antlr_feature_ids_selected,
                                        bool skip_namespace_resolution,
                                        std::span<const ConditionId> condition_ids) {
  // Places found over other views are found again.
  if (places.count() != features.size())
    return features_from_views(features, antlr_feature_ids_selected, skip_namespace_resolution);
  // User-defined functions registered in step 3 must be seen by the call extraction of
  // step 4. Outside a request registry they would go to a registry that is not kept, so
  // the construction then holds one of its own for its duration.
  std::optional<datamodel::LocalFunctionRegistryScope> own_registry;
  if (!shared::current_context().local_function_registry) own_registry.emplace();
  // The passes below read the views, and look features up by their ids. No pass adds a
  // key to a parser feature, so the views stay valid throughout.
  // A feature without a name is refused first: the first such one, found with the places.
  if (const std::size_t unnamed = places.first_unnamed(); unnamed != KindPlaces::npos)
    required(features[unnamed], features[unnamed].feature_name, "feature_name");
  // A query in parentheses written as an expression is refused where it is written; a request
  // to format is echoed instead (format_features).
  if (!skip_namespace_resolution) refuse_subquery_expressions(features);
  // The comment passes of step 13 read only the parser features with comment lists:
  // without any such entry they leave everything as it is, and are not run. The operands'
  // pass looks operands up only when one has trailing comments. Both are found with the
  // places too.
  const bool any_comments = places.any_comments();
  const bool operand_comments = places.any_trailing_comments();
  // The features by place (see name_map).
  const ParserFeature* const all = features.data();
  const std::size_t count = features.size();
  // A pass over one kind of features walks their places alone.
  const std::span<const std::size_t> alias_items = places.alias_items();
  const std::span<const std::size_t> definitions = places.definitions();
  const std::span<const std::size_t> selection_readers = places.selection_readers();
  Indexes indexes(features);
  ConstructedFeatures out;
  // Each written by the name map before it is read.
  const auto name_places = std::make_unique_for_overwrite<std::size_t[]>(count);
  const auto settled_aliases = std::make_unique<unsigned char[]>(count);
  std::vector<const Value*> name_strs;
  out.ids_to_feature_names =
      name_map(features, antlr_feature_ids_selected, indexes, name_places.get(),
               settled_aliases.get(), name_strs, alias_items);
  const IdsToFeatureNames& names = out.ids_to_feature_names;
  out.ids_to_exprs = build_ids_to_exprs(features, names, name_places.get(), name_strs.data(),
                                        !skip_namespace_resolution);
  const IdsToExprs& exprs = out.ids_to_exprs;
  register_udfs(features, definitions, names, exprs);
  // No function is registered from here on: each called name is looked up once.
  const RegisteredNamesScope registered_names;

  // 4. Definitions, top-level or held by their subquery.
  std::size_t top_count = 0;
  bool direct = !shared::should_collect(shared::current_context().debug_mode, false);
  // The names of the top-level definitions in order, found once for the direct making
  // below (a definition without a function is refused there before its name is read):
  // each is the entry at its id's place, with the str it was read from (or null).
  struct TopName {
    const std::string* name;
    const Value* str;
  };
  std::vector<TopName> top_names;
  if (direct) top_names.reserve(count);
  OperandSlotCalls operand_slot_call;
  // Whether the calls' features get their slots of operand comments as they are made (see
  // EarlySlots). Only a defining parser feature's own feature is given them so: a call of
  // another kind, whose feature the pass would find by its name, leaves that to the pass.
  // Found in the same pass while they still may be: `direct` only turns false in it, so a
  // request that stays direct has had every call of another kind looked at.
  bool late_slots = any_comments;
  for (std::size_t i = 0; i < count; ++i) {
    const ParserFeature& f = all[i];
    if (is_non_definition_kind(f)) {
      if (direct && !late_slots && operand_slot_call(f)) late_slots = true;
      continue;
    }
    if (!f.nested_query_name->is_none()) {
      direct = false;
      continue;
    }
    ++top_count;
    if (!direct) continue;
    TopName name{nullptr, nullptr};
    if (ParserFeature::has(f.function)) {
      name = {&names.entries()[name_places[i]].second, name_strs[name_places[i]]};
      if (name.name->starts_with("_")) direct = false;
    }
    top_names.push_back(name);
  }
  const bool early = direct && !late_slots;
  EarlySlots early_slots;
  out.local_features = std::make_shared<LocalFeatures>();
  LocalFeatures& local = *out.local_features;
  BindingCheck check(local);
  // The feature stored for each definition, when made directly.
  std::optional<StoredByParserFeature> stored;
  if (direct) {
    // No subquery regroups the definitions, no name is made from a definition's content
    // and no trace shows them: each feature is made from its parser feature directly.
    // The features in the order of their names' first definitions; each name is held by
    // the name map, which no pass changes from here on, so the table views its texts.
    struct Named {
      const std::string* name;
      MadeFeature made;
      // Whether the feature was given its slots of operand comments.
      bool slots;
    };
    std::vector<Named> made;
    made.reserve(top_count);
    TextTable<std::size_t> place_of(top_count);
    // The place in `made` of each definition's feature.
    std::vector<std::size_t> made_at(top_count);
    std::size_t definition = 0;
    const SharedEmpty shared_empty;
    // Only a definition can lack its function: the other kinds are told by it.
    for (const std::size_t i : definitions) {
      const ParserFeature& f = all[i];
      required(f, f.function, "function");
      const std::string& name = *top_names[definition].name;
      const Value* const str = top_names[definition].str;
      MadeFeature m = feature_of(f, name, exprs, early, shared_empty);
      const bool slots = m.slots;
      // A later feature of the same name takes the place of the earlier one. A name read
      // from a str is placed by the str's kept hash.
      const auto [at, fresh] =
          str != nullptr
              ? place_of.try_emplace(name, TextTable<std::size_t>::str_hash(*str), made.size())
              : place_of.try_emplace(name, made.size());
      made_at[definition++] = *at;
      if (fresh) {
        made.push_back({&name, std::move(m), slots});
      } else {
        made[*at].made = std::move(m);
        made[*at].slots = slots;
      }
    }
    // 9. Top-level features, each stored under its own name: while no other is stored, each
    // defining parser feature's name finds the feature it keeps.
    local.reserve(made.size());
    std::vector<Feature*> kept(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      Named& n = made[i];
      if (n.made.error) std::rethrow_exception(n.made.error);
      kept[i] = n.made.feature.get();
      check.store(local, *n.name, std::move(n.made.feature), true);
    }
    if (early) {
      early_slots.start(made.size());
      for (std::size_t i = 0; i < made.size(); ++i) {
        if (made[i].slots) early_slots.add(kept[i]);
      }
      // The pass would give a feature that took an earlier one's name the entry of the
      // earlier call too.
      if (made.size() != top_count) early_slots.undo();
    }
    stored.emplace();
    stored->by_definition.reserve(top_count);
    for (const std::size_t at : made_at) stored->by_definition.push_back(kept[at]);
    stored->revision = local.features_revision();
  } else {
    Definitions top;
    top.reserve(top_count);
    datamodel::OrderedMap<Definitions> subqueries;
    for (std::size_t i = 0; i < count; ++i) {
      const ParserFeature& f = all[i];
      required(f, f.function, "function");
      if (is_non_definition_kind(f)) continue;
      // The entry at its id's place.
      const std::string& name = names.entries()[name_places[i]].second;
      // Call extraction fills up the parser feature's parameter list in place.
      const Value& nested = *f.nested_query_name;
      if (nested.is_none()) {
        // Made straight into its entry (or over the one of the same name): no definition is
        // moved in between.
        const std::size_t hash = Definitions::key_hash(name);
        if (FeatureDefinition* held = top.find(name, hash)) {
          *held = definition_of(f, name, exprs);
        } else {
          top.insert_if_absent(name, hash, [&] { return definition_of(f, name, exprs); });
        }
        continue;
      }
      FeatureDefinition d = definition_of(f, name, exprs);
      const std::string* subquery = names.find(pf::text(nested));
      if (subquery == nullptr) broken("Unknown nested query " + nested.repr(), f);
      if (Definitions* held = subqueries.find(*subquery)) {
        held->set(name, std::move(d));
      } else {
        Definitions fresh;
        fresh.set(name, std::move(d));
        subqueries.set(*subquery, std::move(fresh));
      }
    }
    group_subquery_aggregates(subqueries, top);
    set_subquery_fields(subqueries, top);

    if (shared::should_collect(shared::current_context().debug_mode, false)) {
      Value dicts = Value::dict();
      for (const auto& [name, d] : top) pf::set(dicts, name, d.to_value());
      shared::add_output_data("local_feature_definition_dicts",
                              Value::dict({{Value("local_feature_definition_dicts"), dicts}}),
                              shared::DebugStage::PARSING, shared::DebugLevel::TRACE);
    }

    local.reserve(top.size());
    // 9. Top-level features; a name beginning with "_" is replaced by one derived from the
    // definition's content, unless it is a name written through a namespace alias (_n.v),
    // which FORMAT reads unresolved and writes back as it stands.
    for (auto& [written, d] : top) {
      std::string name = written;
      if (name.starts_with("_") &&
          (!skip_namespace_resolution || name.find('.') == std::string::npos))
        name = "UNNAMED_CTE_" + shared::alphanum_hash(shared::pprint(d.to_value()));
      d.name = name;
      check.store(local, name, shared_feature_of(std::move(d)), true);
    }
  }
  // 10. Selected literals.
  for (const std::size_t i : selection_readers) {
    const ParserFeature& f = all[i];
    // The cheap test first: most are no selected literal, and need no lookup. The flag is
    // mostly a bool, read in place.
    const Value& select = *f.to_select;
    if (!(select.is_bool() ? select.as_bool() : select.truthy())) [[likely]] {
      // A literal written as a WHERE condition or an ORDER BY key is read like a selected one.
      if (condition_ids.empty() || std::none_of(condition_ids.begin(), condition_ids.end(),
                                                [&f](const ConditionId& condition) {
                                                  return condition.hash == f.id_hash &&
                                                         condition.id.as_str() == f.id;
                                                }))
        continue;
    }
    const std::string_view id = f.id;
    const ExprPtr* expr = nullptr;
    if (const Value& aliased = *f.expression; !aliased.is_none())
      expr = exprs.find(pf::text(aliased));
    if (expr == nullptr) expr = exprs.find(id, f.id_hash);
    if (expr == nullptr || !(*expr)->is_literal()) continue;
    FeatureDefinition d;
    d.name = *names.find(id, f.id_hash);
    d.function = "VALUE";
    d.params.set("value", *expr);
    d.merge_position_of(f);
    const std::string name = d.name;
    early_slots.undo();
    check.store(local, name, shared_feature_of(std::move(d)), true);
  }
  // 12. Aliases. A settled alias item names a call whose identifier reads the name the item
  // uses, which needs no alias.
  for (const std::size_t i : alias_items) {
    const ParserFeature& f = all[i];
    if (f.in_namespace("__FOR__")) continue;
    if (settled_aliases[i] != 0) {
      keep_quoted_call_name(f, skip_namespace_resolution, local);
      continue;
    }
    add_alias(f, exprs, indexes, skip_namespace_resolution, local, check, early_slots);
  }
  // 13. Comments (see the scan above step 4).
  if (early_slots.active()) return out;
  if (any_comments) {
    _propagate_as_name_comments_to_local_features(features, local, skip_namespace_resolution);
    _ensure_commented_literal_value_features(features, names, exprs, local);
    _propagate_site_comments_to_local_features(features, names, local);
  }
  _propagate_inline_operand_comments(features, names, local,
                                     operand_comments ? indexes.last_wins() : Indexes::none(),
                                     stored ? &*stored : nullptr);
  return out;
}

}  // namespace lumora::translator
