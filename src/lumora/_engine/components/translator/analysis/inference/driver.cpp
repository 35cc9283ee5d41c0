// The inference driver: every feature that the requested names reach, lower dependency
// layers first, gets its type, signature text and dialect restrictions.

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "lumora/_engine/shared/thread_scope.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dag/layers.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/function_availability.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::inference {

using shared::ApplicationException;
using shared::LanguageEnum;

NestedCompileHook& nested_compile_hook() {
  static NestedCompileHook hook;
  return hook;
}

TransformLHooks& transform_l_hooks() {
  static TransformLHooks hooks;
  return hooks;
}

namespace {

// The facts of the functions one run of the driver has looked up. A nested run (an inner
// query compiled during inference) gets its own and gives the outer one back after.
struct FunctionFacts {
  datamodel::FunctionConfigPtr config;
  std::optional<std::vector<std::string>> restrictions;
  std::optional<std::vector<datamodel::SignatureKey>> signatures;
  // Whether the function is available in the language `available_in` (the driver asks for
  // its run's target language).
  std::optional<bool> available;
  LanguageEnum available_in = LanguageEnum::OMREL;
  // The call validators that can refuse a call of the function in `call_checks_in` (see
  // call_checks_of).
  std::optional<std::uint8_t> call_checks;
  LanguageEnum call_checks_in = LanguageEnum::OMREL;
  // The type rule the record names (`rule_looked_up` once asked; null for none).
  TypeRule rule = nullptr;
  bool rule_looked_up = false;
};
struct FunctionFactsCache {
  shared::TextMap<FunctionFacts> by_name;
  // The entries of the last names asked for: the driver and the rules of
  // one feature ask for the same function one after the other, and the restrictions of a
  // feature read the functions of its dependencies in between. Map entries stay where they
  // are until the map is cleared.
  static constexpr std::size_t kRecent = 4;
  std::array<const std::string*, kRecent> recent_names{};
  std::array<FunctionFacts*, kRecent> recent{};
  std::size_t next_recent = 0;
  // The recent entry found or added last, asked first: one function is asked for several
  // times in a row.
  std::size_t last_recent = 0;
  // The facts forgotten during the run: kept, unread, until the run ends, for a caller may
  // still hold a view of one of them.
  std::vector<shared::TextMap<FunctionFacts>> forgotten;
  // Moves each time the facts are forgotten: a view of an entry taken before is stale.
  std::uint64_t generation = 0;
  // The signature texts of the rule answers in the run (the facts stay where they are until
  // the run ends).
  KeptRuleSignature rule_signature;
};
thread_local FunctionFactsCache* active_facts = nullptr;

using FunctionFactsScope = shared::ThreadScope<FunctionFactsCache>;

// The facts of the catalogue's functions, for the runs of requests whose functions are the
// catalogue's alone: every fact is read from the function's catalogue record (and the fixed
// tables of the type rules), so the facts of one function hold for every such request. Kept
// per thread, as the function records are, and only for names the catalogue knows.
shared::TextMap<FunctionFacts>& catalogue_facts() {
  thread_local shared::TextMap<FunctionFacts> facts;
  return facts;
}

// Entries of catalogue_facts met lately, by recent_slot of the name, in front of its hash
// lookup: the table only grows and its entries stay where they are, so an entry held here is
// the table's entry of its name for as long as the thread lives.
struct CatalogueFactsSlot {
  const std::string* name = nullptr;
  FunctionFacts* facts = nullptr;
};
constexpr std::size_t kCatalogueFactsSlots = 64;
thread_local std::array<CatalogueFactsSlot, kCatalogueFactsSlots> catalogue_facts_slots;

// The facts of the function; `key`, when given, gets the entry's own copy of the name.
FunctionFacts& facts_of(std::string_view function, const std::string** key = nullptr) {
  FunctionFactsCache& cache = *active_facts;
  const auto holds = [&](std::size_t i) {
    const std::string* name = cache.recent_names[i];
    return name != nullptr && shared::text::same_short_text(*name, function);
  };
  std::size_t i = cache.last_recent;
  if (!holds(i)) {
    i = 0;
    while (i < FunctionFactsCache::kRecent && !holds(i)) ++i;
  }
  if (i < FunctionFactsCache::kRecent) {
    cache.last_recent = i;
    if (key != nullptr) *key = cache.recent_names[i];
    return *cache.recent[i];
  }
  // A function the catalogue knows has the facts the catalogue gives it, while the request
  // has no function of its own; any other name is looked up for the run.
  shared::TextMap<FunctionFacts>* table =
      model::functions_are_catalogue_alone() ? &catalogue_facts() : nullptr;
  const std::string* name = nullptr;
  FunctionFacts* found = nullptr;
  CatalogueFactsSlot* held = nullptr;
  if (table != nullptr) {
    held = &catalogue_facts_slots[shared::recent_slot(function, kCatalogueFactsSlots)];
    if (held->name != nullptr && shared::text::same_short_text(*held->name, function)) {
      name = held->name;
      found = held->facts;
    }
  }
  if (found == nullptr) {
    auto it = table != nullptr ? table->find(function) : cache.by_name.end();
    bool in_table = table != nullptr && it != table->end();
    if (!in_table) {
      it = cache.by_name.find(function);
      if (it == cache.by_name.end()) {
        // An unknown name is kept as null; the throwing lookups fail on it again on every use.
        datamodel::FunctionConfigPtr config =
            datamodel::get_function_registry()->get_function(function, true);
        in_table = table != nullptr && config != nullptr;
        shared::TextMap<FunctionFacts>& into = in_table ? *table : cache.by_name;
        it = into.emplace(std::string(function), FunctionFacts{std::move(config), {}}).first;
      }
    }
    name = &it->first;
    found = &it->second;
    // Only the catalogue's entries are held: the run's own are gone when the run ends.
    if (in_table) *held = {name, found};
  }
  // The oldest of the recent entries gives way.
  const std::size_t slot = cache.next_recent;
  cache.next_recent = (slot + 1) % FunctionFactsCache::kRecent;
  cache.recent_names[slot] = name;
  cache.recent[slot] = found;
  cache.last_recent = slot;
  if (key != nullptr) *key = name;
  return *found;
}

}  // namespace

datamodel::FunctionConfigPtr find_cached_function_config(std::string_view function) {
  if (active_facts == nullptr)
    return datamodel::get_function_registry()->get_function(function, true);
  return facts_of(function).config;
}

namespace {

// The facts of the function of the feature being typed, as the driver found them for its
// key, with the run and the generation they were found in: the context's own lookups read
// them while the run still holds them (nothing forgot them since, and no nested run is
// open), which is what a lookup of the context's function gives them then.
struct TypingFacts {
  const InferenceContext* ctx = nullptr;
  FunctionFacts* facts = nullptr;
  const FunctionFactsCache* cache = nullptr;
  std::uint64_t generation = 0;
};
thread_local TypingFacts typing_facts;

// Holds the facts for one typing; a nested run's typings hold their own and give these back.
class TypingFactsScope {
 public:
  TypingFactsScope(const InferenceContext& ctx, FunctionFacts& facts) : saved_(typing_facts) {
    typing_facts = {&ctx, &facts, active_facts, active_facts->generation};
  }
  ~TypingFactsScope() { typing_facts = saved_; }
  TypingFactsScope(const TypingFactsScope&) = delete;
  TypingFactsScope& operator=(const TypingFactsScope&) = delete;

 private:
  TypingFacts saved_;
};

// The facts of the context's function in the running driver (which must be running).
FunctionFacts& context_facts(const InferenceContext& ctx) {
  const TypingFacts& held = typing_facts;
  if (held.ctx == &ctx && held.cache == active_facts && held.generation == active_facts->generation)
    return *held.facts;
  return facts_of(ctx.function);
}

}  // namespace

const datamodel::FunctionConfig* find_cached_function_config(const InferenceContext& ctx,
                                                             datamodel::FunctionConfigPtr& own) {
  if (active_facts == nullptr) {
    own = datamodel::get_function_registry()->get_function(ctx.function, true);
    return own.get();
  }
  // The run keeps the facts it found, forgotten ones too, until it ends.
  return context_facts(ctx).config.get();
}

datamodel::FunctionConfigPtr cached_function_config(std::string_view function) {
  if (active_facts == nullptr) return registry::get_function_config(function);
  FunctionFacts& facts = facts_of(function);
  // The registry's own lookup raises the error of an unknown name.
  if (facts.config == nullptr) return registry::get_function_config(function);
  return facts.config;
}

namespace {

// One fact of a function, kept in the run's facts; outside a run it is read afresh and
// handed out by value.
template <class T, class Fetch>
FunctionFact<T> cached_fact(std::string_view function, std::optional<T> FunctionFacts::*member,
                            Fetch fetch) {
  if (active_facts == nullptr) return FunctionFact<T>(fetch(function));
  std::optional<T>& fact = facts_of(function).*member;
  if (!fact) fact = fetch(function);
  return FunctionFact<T>(*fact);
}

}  // namespace

FunctionFact<std::vector<std::string>> cached_function_restrictions(std::string_view function) {
  return cached_fact(function, &FunctionFacts::restrictions,
                     [](std::string_view f) { return registry::get_function_restrictions(f); });
}

FunctionFact<std::vector<datamodel::SignatureKey>> cached_function_signatures(
    std::string_view function) {
  return cached_fact(function, &FunctionFacts::signatures,
                     [](std::string_view f) { return registry::get_function_signatures(f); });
}

void forget_cached_function_facts() {
  if (active_facts == nullptr) return;
  // Moving the map keeps its entries where they are.
  if (!active_facts->by_name.empty())
    active_facts->forgotten.push_back(std::move(active_facts->by_name));
  active_facts->by_name.clear();
  active_facts->recent_names.fill(nullptr);
  active_facts->recent.fill(nullptr);
  active_facts->next_recent = 0;
  active_facts->last_recent = 0;
  ++active_facts->generation;
}

namespace {

// The call validators of infer_type_in that can refuse a call, as bits; the others return
// at once and are not called. An unknown function runs them all (its lookup fails first).
enum CallCheck : std::uint8_t {
  kEvaluationKinds = 1 << 0,
  kVariadicParamTypes = 1 << 1,
  kArgumentValues = 1 << 2,
  kFunctionAvailability = 1 << 3,
  kInt32Params = 1 << 4,
  kLanguageParams = 1 << 5,
  kDynamicPreValidation = 1 << 6,
  kAnnotations = 1 << 7,
};

std::uint8_t call_checks_of(const InferenceContext& ctx) {
  const datamodel::FunctionConfig* config = ctx.found_config();
  const std::string_view f = ctx.function;
  std::uint8_t checks = 0;
  if (evaluation_kinds_checked(config)) checks |= kEvaluationKinds;
  if (variadic_param_types_checked(f)) checks |= kVariadicParamTypes;
  if (pattern_list_checked(f) || in_list_checked(f) || like_escape_checked(f) ||
      literal_arguments_checked(f))
    checks |= kArgumentValues;
  if (function_availability_checked(f)) checks |= kFunctionAvailability;
  if (int32_params_checked(config)) checks |= kInt32Params;
  if (language_params_checked(f, ctx.language)) checks |= kLanguageParams;
  if (dynamic_pre_validation_checked(config)) checks |= kDynamicPreValidation;
  if (annotations_checked(ctx)) checks |= kAnnotations;
  return checks;
}

// call_checks_of, kept with the function's facts in a run: the answer reads the function's
// name, its record (the facts' own) and the fixed tables, and is kept for one language.
std::uint8_t call_checks_in(FunctionFacts& facts, const InferenceContext& ctx) {
  if (!facts.call_checks || facts.call_checks_in != ctx.language) {
    facts.call_checks = call_checks_of(ctx);
    facts.call_checks_in = ctx.language;
  }
  return *facts.call_checks;
}

std::uint8_t cached_call_checks(const InferenceContext& ctx) {
  if (active_facts == nullptr) return call_checks_of(ctx);
  return call_checks_in(context_facts(ctx), ctx);
}

// The rule of the record's id, kept with the function's facts.
TypeRule rule_in(FunctionFacts& facts, const std::string& id) {
  if (!facts.rule_looked_up) {
    facts.rule = find_inference_rule(id);
    facts.rule_looked_up = true;
  }
  return facts.rule;
}

}  // namespace

TypeRule cached_inference_rule(const InferenceContext& ctx, const std::string& id) {
  if (active_facts == nullptr) return find_inference_rule(id);
  return rule_in(context_facts(ctx), id);
}

namespace {

// The texts in the query language of the types written last on this thread, N of them, the
// oldest giving way to a new one. A type never changes, and an entry holds its type, so a type
// `Same` as a kept one has its text. The search goes round from the entry found or kept last,
// starting `kFrom` places past it.
template <std::size_t N, std::size_t kFrom, typename Same>
class KeptTypeTexts {
 public:
  const std::string& text_of(const TypePtr& type) {
    std::size_t i = last_;
    for (std::size_t k = 0; k < kFrom; ++k) i = i + 1 < filled_ ? i + 1 : 0;
    for (std::size_t n = 0; n < filled_; ++n) {
      if (Same{}(types_[i], type)) {
        last_ = i;
        return texts_[i];
      }
      i = i + 1 < filled_ ? i + 1 : 0;
    }
    i = next_;
    texts_[i] = type->serialize(shared::LanguageEnum::OMREL);
    types_[i] = type;
    next_ = (i + 1) % N;
    if (filled_ < N) ++filled_;
    last_ = i;
    return texts_[i];
  }

 private:
  std::array<TypePtr, N> types_;
  std::array<std::string, N> texts_;
  std::size_t filled_ = 0;
  std::size_t next_ = 0;
  std::size_t last_ = 0;
};

// Rows, arrays and indexes: the text is a function of what type equality compares (a scalar's
// name and options, each field's name and type, an element's and a key's type) and of nothing
// else, so an equal type has the same text in any run of any request. Every pass of a request,
// and every request alike, types the same rows again (a source's query, a binding's columns),
// and comparing a row costs a fraction of writing it. A request asks for the rows in the
// order the one before asked for them: the search starts past the entry found or kept last.
struct EqualType {
  bool operator()(const TypePtr& held, const TypePtr& type) const {
    return held == type || *held == *type;
  }
};
// Scalars, by the type object: the rules answer a few scalar types (most of them the shared
// ones without options), often the same one several times in a row: the entry found last is
// asked first.
struct SameTypeObject {
  bool operator()(const TypePtr& held, const TypePtr& type) const { return held == type; }
};

const std::string& composite_type_text(const TypePtr& type) {
  thread_local KeptTypeTexts<16, 1, EqualType> kept;
  return kept.text_of(type);
}

const std::string& scalar_type_text(const TypePtr& type) {
  thread_local KeptTypeTexts<8, 0, SameTypeObject> kept;
  return kept.text_of(type);
}

}  // namespace

const std::string& cached_type_text(const TypePtr& type, std::string& own) {
  if (active_facts == nullptr) return own = type->serialize(shared::LanguageEnum::OMREL);
  // The kept text stays in its place until another type's takes it, after this call.
  return type->is_scalar() ? scalar_type_text(type) : composite_type_text(type);
}

namespace {

std::pair<TypePtr, std::optional<Signature>> infer_type_of(std::string_view feature_name,
                                                           Feature& feature,
                                                           LocalFeatures& local_features);
// `facts`, when given, are the running driver's facts of the context's function, which
// context_facts gives until the rule runs (only a rule makes the run forget its facts).
std::pair<TypePtr, std::optional<Signature>> infer_type_in(InferenceContext& ctx,
                                                           FunctionFacts* facts = nullptr);
// The features the typing of a feature looked its arguments up in (the context that typed
// it), while the set still holds the features it held then (`revision`).
struct TypingLookups {
  const InferenceContext* ctx = nullptr;
  std::uint64_t revision = 0;
};
Feature& set_feature_expr_types(Feature& feature, LocalFeatures& local_features,
                                const TypingLookups& lookups = {});

// Whether set_feature_expr_types has an identifier of the feature to type, by the tests it
// makes: most features finished before have none left, and are passed over at one look at
// each parameter.
[[gnu::always_inline]] inline bool holds_identifier_to_type(const Feature& feature) {
  for (const auto& [name, expr] : feature.params) {
    if (!expr->is_identifier()) continue;
    if (expr->has_type() && !expr->get_type()->is_unknown()) continue;
    if (shared::text::same_short_text(name, "on") &&
        shared::text::same_short_text(feature.function, "ARRAY_MERGE_JOIN_FN"))
      continue;
    return true;
  }
  return false;
}

LanguageEnum target_language(const LocalFeatures& lf) {
  // A set without a target is typed for the query language, where every function is
  // available.
  return lf.get_language().value_or(LanguageEnum::OMREL);
}

// Every feature the names reach, each to its direct dependencies, in discovery order, with
// the dependencies as key positions for the layering: the map reach_breadth_first makes, but
// for the lists a caller holds (`known`, given with literals not followed), which are read in
// place instead of being copied into the map (their keys keep an empty list there).
struct PassWalk {
  dag::DependencyMap deps;
  dag::KeyDependencies ids;
  // Each key's list: the caller's, or the map's own value.
  std::vector<const std::vector<std::string>*> lists;
  bool borrowed = false;
  // Each key's place in the set as the caller's lists gave it while finding the list (npos:
  // the set lacks it), and the set's revision then; revision 0 where none was given.
  struct Place {
    std::size_t at = 0;
    std::uint64_t revision = 0;
  };
  std::vector<Place> places;
  // The set's revision while every list is the one the rules give the key with literals not
  // followed (no feature was stored since they were found, nor a function registered); 0 when
  // that is not known.
  std::uint64_t lists_revision = 0;
  // Whether the map's first keys are the names the pass was given, in their order (each
  // name once).
  bool names_lead = false;

  // The keys by layer, then name (dag::keys_by_layer_then_name). Only a failure reads the
  // lists (its report names the cycles): that is met again over a map holding every list.
  std::vector<std::size_t> keys_by_layer_then_name() const {
    if (!borrowed) return dag::keys_by_layer_then_name(deps, &ids);
    try {
      return dag::keys_by_layer_then_name(deps, &ids);
    } catch (...) {
      dag::DependencyMap full = deps;
      for (std::size_t k = 0; k < full.size(); ++k) {
        if (lists[k] != &deps[k].second) full.value_at(k) = *lists[k];
      }
      return dag::keys_by_layer_then_name(full, &ids);
    }
  }
};

PassWalk reached_dependencies(const std::vector<datamodel::FeatureName>& names, LocalFeatures& lf,
                              bool follow_feature_literals, const InferenceKnownLists* known) {
  // No function is registered during the walk: each defining function's rule is looked
  // up once. The rules keep those of the catalogue's functions for the thread while the
  // request has none of its own.
  std::optional<DirectRuleFactsScope> rule_facts;
  if (!model::functions_are_catalogue_alone()) rule_facts.emplace();
  PassWalk w;
  const std::uint64_t revision = lf.features_revision();
  // The layering's passes name every feature they reach.
  w.deps.reserve(names.size());
  w.ids.reserve(names.size(), names.size());
  w.lists.reserve(names.size());
  if (known != nullptr) w.places.reserve(names.size());
  for (const std::string& name : names) {
    w.deps.insert_if_absent(name, [] { return std::vector<std::string>(); });
  }
  // Each name was a key of its own, in order, unless one was repeated.
  w.names_lead = w.deps.size() == names.size();
  // A name gets its key when it is first listed, and its list when its key is visited.
  // Features of one query often read the same feature one after the other: the name listed
  // last keeps its key for the next list that names it first (keys keep their positions).
  std::size_t last_id = dag::DependencyMap::npos;
  for (std::size_t k = 0; k < w.deps.size(); ++k) {
    const std::vector<std::string>* held = nullptr;
    if (known != nullptr) {
      std::size_t place = InferenceKnownLists::kUnplaced;
      // While the names lead, the first keys are the names given, in their order.
      held = known->given && w.names_lead && k < names.size()
                 ? known->given(k, w.deps.hash_at(k), place)
                 : known->of(w.deps[k].first, w.deps.hash_at(k), place);
      if (place != InferenceKnownLists::kUnplaced) {
        w.places.push_back({place, lf.features_revision()});
      } else {
        w.places.emplace_back();
      }
    }
    std::vector<std::string> own;
    if (held == nullptr)
      own = compute_direct_dependencies(w.deps[k].first, lf, nullptr, follow_feature_literals);
    const std::vector<std::string>& list = held != nullptr ? *held : own;
    w.ids.emplace_back();
    for (const std::string& d : list) {
      if (last_id != dag::DependencyMap::npos && w.deps[last_id].first == d) {
        w.ids.add_to_back(last_id);
        continue;
      }
      const std::size_t hash = dag::DependencyMap::key_hash(d);
      std::size_t id = w.deps.index_of(d, hash);
      if (id == dag::DependencyMap::npos) {
        id = w.deps.size();
        w.deps.set_hashed(d, hash, {});
      }
      w.ids.add_to_back(id);
      last_id = id;
    }
    if (held == nullptr) w.deps.value_at(k) = std::move(own);
    w.borrowed = w.borrowed || held != nullptr;
    w.lists.push_back(held);
  }
  // The map's values stay where they are from here on.
  for (std::size_t k = 0; k < w.deps.size(); ++k) {
    if (w.lists[k] == nullptr) w.lists[k] = &w.deps[k].second;
  }
  // A rule that loaded features made the lists before it over a smaller set.
  if (lf.features_revision() == revision) w.lists_revision = revision;
  return w;
}

// The walks and orders of the last passes over lists the caller held, kept per thread. A walk
// is a function of the names and of each key's list alone: the keys in discovery order, their
// positions and the order by layer and name. A later pass given the same names, whose lists
// (the caller's, else the rules') name the same keys, gets the same walk and order; only the
// lists and the set's places are its own, and they are read afresh. A pass whose ordering
// fails is not kept.
struct KeptWalk {
  PassWalk walk;
  std::vector<std::size_t> order;
  // How many names the pass was given (its map's first keys, distinct).
  std::size_t names = 0;
};
constexpr std::size_t kKeptWalks = 4;
struct KeptWalks {
  std::array<std::optional<KeptWalk>, kKeptWalks> walks;
  std::size_t next = 0;
};
thread_local KeptWalks kept_walks;

bool names_lead(const std::vector<datamodel::FeatureName>& names, const dag::DependencyMap& deps) {
  return deps.size() >= names.size() &&
         std::equal(names.begin(), names.end(), deps.begin(),
                    [](const std::string& name, const auto& key) {
                      return shared::text::same_short_text(name, key.first);
                    });
}

// The kept walk of these names over the lists of this pass, taken out of the table with the
// pass's lists and places in it; false when none is.
bool take_kept_walk(const std::vector<datamodel::FeatureName>& names, LocalFeatures& lf,
                    const InferenceKnownLists& known, PassWalk& walk,
                    std::vector<std::size_t>& order) {
  for (std::optional<KeptWalk>& entry : kept_walks.walks) {
    if (!entry || entry->names != names.size() || !names_lead(names, entry->walk.deps)) continue;
    PassWalk& w = entry->walk;
    // The rules' lists are asked as the walk asks them.
    std::optional<DirectRuleFactsScope> rule_facts;
    const std::uint64_t revision = lf.features_revision();
    bool same = true;
    for (std::size_t k = 0; k < w.deps.size() && same; ++k) {
      std::size_t place = InferenceKnownLists::kUnplaced;
      // The walk's first keys are the names given, in their order (names_lead).
      const std::vector<std::string>* held =
          known.given && k < names.size() ? known.given(k, w.deps.hash_at(k), place)
                                          : known.of(w.deps[k].first, w.deps.hash_at(k), place);
      w.places[k] = place != InferenceKnownLists::kUnplaced ? PassWalk::Place{place, revision}
                                                            : PassWalk::Place{};
      // The rules' list is made in the map's value, where the walk keeps it; a list the caller
      // holds is read in place.
      if (held == nullptr) {
        if (!rule_facts && !model::functions_are_catalogue_alone()) rule_facts.emplace();
        w.deps.value_at(k) = compute_direct_dependencies(w.deps[k].first, lf, nullptr, false);
        w.lists[k] = &w.deps[k].second;
      } else {
        w.deps.value_at(k).clear();
        w.lists[k] = held;
      }
      const std::vector<std::string>& list = *w.lists[k];
      const std::span<const std::size_t> ids = w.ids[k];
      same = list.size() == ids.size();
      for (std::size_t i = 0; same && i < ids.size(); ++i)
        same = shared::text::same_short_text(list[i], w.deps[ids[i]].first);
    }
    // Another pass's walk stays for the pass it serves: its keys, positions and order are as
    // they were (the lists and places are set on each use).
    if (!same) continue;
    w.lists_revision = lf.features_revision() == revision ? revision : 0;
    walk = std::move(w);
    order = std::move(entry->order);
    entry.reset();
    return true;
  }
  return false;
}

// Keeps the walk of a pass over the caller's lists in place of the oldest kept one.
void keep_walk(const std::vector<datamodel::FeatureName>& names, PassWalk&& walk,
               std::vector<std::size_t>&& order) {
  // Repeated names leave fewer first keys than names: such a pass is not kept. A walk made for
  // these names, or taken for them from the kept ones, knows whether they lead it.
  if (walk.places.size() != walk.deps.size() || !walk.names_lead) return;
  std::optional<KeptWalk>& entry = kept_walks.walks[kept_walks.next];
  kept_walks.next = (kept_walks.next + 1) % kKeptWalks;
  entry.emplace(KeptWalk{std::move(walk), std::move(order), names.size()});
}

bool holds_feature_literal(const ExprPtr& e) {
  if (e->is_feature_literal()) return true;
  // Only arrays and rows hold inner expressions (read without a set).
  if (!e->is_array() && !e->is_row()) return false;
  for (const ExprPtr& inner : e->get_inner_exprs()) {
    if (holds_feature_literal(inner)) return true;
  }
  return false;
}

// The restrictions read the dependencies with feature literals followed; the walk's own
// list (`walked`, the feature's entry in the walk's map) is that list when the walk followed
// them too, or when the feature holds no feature literal, or when the rules would give the
// feature the walk's list with literals followed too while that list is still the rules'
// answer (the set's revision is still `lists_revision`, see PassWalk). The walk's list is read
// in place; a list computed afresh is kept in `computed`.
const std::vector<std::string>& restriction_dependencies(
    const std::string& name, const Feature& f, LocalFeatures& lf,
    const std::vector<std::string>& walked, bool followed, std::uint64_t lists_revision,
    std::optional<std::vector<std::string>>& computed) {
  bool literal = false;
  if (!followed) {
    for (const auto& [param, e] : f.params) {
      if (holds_feature_literal(e)) {
        literal = true;
        break;
      }
    }
  }
  if (!literal) return walked;
  // The preparation of a TRANSFORM_L feature rewrote the parameters its list was read from;
  // typing changes nothing else that a rule reads whose list literals do not change.
  if (lists_revision != 0 && lists_revision == lf.features_revision() &&
      !shared::text::same_short_text(f.function, "TRANSFORM_L") &&
      followed_dependencies_are_structural(name, lf))
    return walked;
  return computed.emplace(compute_direct_dependencies(name, lf, nullptr, true));
}

std::vector<std::string> restrictions_of(const std::string& function, LocalFeatures& lf,
                                         const std::vector<std::string>& dependencies) {
  datamodel::DialectTokens tokens;
  auto add = [&](const std::string& f) {
    const FunctionFact<std::vector<std::string>> restrictions = cached_function_restrictions(f);
    for (const std::string& d : *restrictions) tokens.emplace_back(d);
  };
  add(function);
  for (const std::string& dep : dependencies) {
    // The set's own feature is read in place; the general lookup reports a missing one.
    const Feature* own = lf.get(dep);
    if (own != nullptr) {
      add(own->function);
    } else {
      add(model::get_feature_function(dep, lf));
    }
  }
  std::vector<std::string> out;
  for (LanguageEnum l : datamodel::normalize_availability_list(tokens)) {
    out.emplace_back(shared::enum_name(l));
  }
  return out;
}

// The features a pass walked, by their key positions in the walk's map, each with the facts
// of its function. A name is looked up in the set again only after the set has stored
// another feature under some name (its revision moved), and a function's facts only after
// the run has forgotten its facts or the feature has come to name another function: the
// answers are those of a lookup by name each time.
class PassKeys {
 public:
  // The walk's places, where it holds them, stand for the first lookups: those found at the
  // revision the set still has.
  PassKeys(const PassWalk& walk, const LocalFeatures& lf, FunctionFactsCache& run)
      : deps_(walk.deps), lf_(lf), run_(run), slots_(walk.deps.size()) {
    const auto& features = lf.features();
    const std::uint64_t now = lf.features_revision();
    for (std::size_t k = 0; k < walk.places.size(); ++k) {
      const PassWalk::Place& place = walk.places[k];
      if (place.revision != now) continue;
      Slot& slot = slots_[k];
      slot.feature = place.at == datamodel::OrderedMap<datamodel::FeaturePtr>::npos
                         ? nullptr
                         : features[place.at].second.get();
      slot.revision = place.revision;
    }
  }

  // The set's feature of the key's name; null when the set lacks it. The set's map hashes a
  // name as the walk's map does: the hash the walk's map keeps for the key is reused.
  [[gnu::always_inline]] Feature* feature(std::size_t k) {
    Slot& slot = slots_[k];
    const std::uint64_t now = lf_.features_revision();
    if (slot.revision != now) {
      const datamodel::FeaturePtr* own = lf_.features().find(deps_[k].first, deps_.hash_at(k));
      slot.feature = own != nullptr ? own->get() : nullptr;
      slot.revision = now;
    }
    return slot.feature;
  }

  // The facts of `function`, the function of the key's feature.
  [[gnu::always_inline]] FunctionFacts& facts(std::size_t k, const std::string& function) {
    Slot& slot = slots_[k];
    const std::uint64_t generation = run_.generation;
    if (slot.facts != nullptr && slot.generation == generation &&
        shared::text::same_short_text(*slot.function, function))
      return *slot.facts;
    // Keys in order often define the same function one after the other: the facts found
    // last in this generation are that name's, as facts_of gives them.
    if (last_facts_ == nullptr || last_generation_ != generation ||
        !shared::text::same_short_text(*last_function_, function))
      facts_found(function, generation);
    slot.facts = last_facts_;
    slot.function = last_function_;
    slot.generation = generation;
    return *slot.facts;
  }

 private:
  struct Slot {
    Feature* feature = nullptr;
    // Revisions start at 1: 0 is never a set's.
    std::uint64_t revision = 0;
    FunctionFacts* facts = nullptr;
    const std::string* function = nullptr;
    std::uint64_t generation = 0;
  };
  // Finds the facts of `function` in the generation as the ones found last.
  [[gnu::noinline]] void facts_found(const std::string& function, std::uint64_t generation) {
    last_facts_ = &facts_of(function, &last_function_);
    last_generation_ = generation;
  }

  const dag::DependencyMap& deps_;
  const LocalFeatures& lf_;
  // The run's facts (the active ones while the pass's own work runs: a nested run gives them
  // back before it returns).
  FunctionFactsCache& run_;
  std::vector<Slot> slots_;
  // The facts found last, with their function's name (the entry's own) and generation.
  FunctionFacts* last_facts_ = nullptr;
  const std::string* last_function_ = nullptr;
  std::uint64_t last_generation_ = 0;
};

// Reads the function's restrictions into its facts, on the first use in the run.
[[gnu::noinline]] void fetch_restrictions(FunctionFacts& facts, const std::string& function) {
  facts.restrictions = registry::get_function_restrictions(function);
}

// Adds the restrictions to the tokens, which are made on the first one. Most functions
// restrict no dialect: their facts add nothing, and no tokens are made or freed for them.
[[gnu::always_inline]] inline void add_restrictions(std::optional<datamodel::DialectTokens>& tokens,
                                                    const std::vector<std::string>& restrictions) {
  if (restrictions.empty()) return;
  if (!tokens) tokens.emplace();
  for (const std::string& d : restrictions) tokens->emplace_back(d);
}

// The same with the function's restrictions, fetched once per run into its facts.
[[gnu::always_inline]] inline void add_restrictions(std::optional<datamodel::DialectTokens>& tokens,
                                                    FunctionFacts& facts,
                                                    const std::string& function) {
  if (!facts.restrictions) fetch_restrictions(facts, function);
  add_restrictions(tokens, *facts.restrictions);
}

// restrictions_of over the walk's own list of the key `k`, read by key positions (`ids`),
// written into `restrictions`. Most functions restrict no dialect: when neither the key's
// function nor any dependency's does, the list is empty and nothing is built; a list equal
// to the one the feature holds (a set typed before) is left in place.
void write_walked_restrictions(std::vector<std::string>& restrictions, std::size_t k,
                               const std::string& function, const std::vector<std::string>& walked,
                               std::span<const std::size_t> ids, PassKeys& keys, LocalFeatures& lf,
                               FunctionFacts* own) {
  std::optional<datamodel::DialectTokens> tokens;
  add_restrictions(tokens, own != nullptr ? *own : keys.facts(k, function), function);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t id = ids[i];
    // The set's own feature is read in place; the general lookup reports a missing one.
    if (const Feature* own = keys.feature(id)) {
      add_restrictions(tokens, keys.facts(id, own->function), own->function);
    } else {
      const FunctionFact<std::vector<std::string>> restrictions =
          cached_function_restrictions(model::get_feature_function(walked[i], lf));
      add_restrictions(tokens, *restrictions);
    }
  }
  if (!tokens) {
    restrictions.clear();
    return;
  }
  const std::vector<LanguageEnum> dialects = datamodel::normalize_availability_list(*tokens);
  const bool same = std::equal(
      dialects.begin(), dialects.end(), restrictions.begin(), restrictions.end(),
      [](LanguageEnum l, const std::string& held) { return held == shared::enum_name(l); });
  if (same) return;
  restrictions.clear();
  for (LanguageEnum l : dialects) restrictions.emplace_back(shared::enum_name(l));
}

// Whether the function, whose facts the run holds in `facts`, is available in the run's
// language (the same for every feature of the run), asked once per function; true when the
// check is skipped. The registry's error for an unknown name either way.
bool key_available_in_run(FunctionFacts& facts, const std::string& function, LanguageEnum language,
                          bool skip) {
  // The registry's own lookup raises the error of an unknown name.
  datamodel::FunctionConfigPtr looked_up;
  if (facts.config == nullptr) looked_up = registry::get_function_config(function);
  if (skip) return true;
  if (!facts.available || facts.available_in != language) {
    facts.available = available_for(looked_up != nullptr ? *looked_up : *facts.config, language);
    facts.available_in = language;
  }
  return *facts.available;
}

void prepare_transform_l(const std::string& name, Feature& feature, LocalFeatures& lf) {
  if (feature.params.find("fields") == nullptr) {
    throw shared::UserException(
        "PARAMETER-FIELDS-NOT-FOUND",
        "TRANSFORM_L() requires a fields argument when defining " + feature_label(name, &lf) + ".");
  }
  TransformLHooks& hooks = transform_l_hooks();
  // Without the array-transform stage compilers the parameters stay as written.
  if (hooks.inner_fields) {
    LocalFeatures inner = hooks.inner_fields(name, lf.clone());
    std::vector<ExprPtr> items;
    for (const auto& [inner_name, inner_feature] : inner.items()) {
      items.push_back(
          datamodel::LiteralExpr(inner_feature->deep_copy(), datamodel::make_scalar("FEATURE")));
    }
    feature.params.set("fields", datamodel::ArrayExpr(std::move(items)));
  }
  if (hooks.explicit_fields) {
    for (const auto& [k, v] : hooks.explicit_fields(name, lf)) feature.params.set(k, v);
  }
}

// The work of a pass on one feature of its order, past the lookup of the feature: the
// availability of its function, the TRANSFORM_L preparation, its type when it has none yet,
// its restrictions and the types of its identifier arguments.
struct PassFeature {
  // The run's facts, as PassKeys holds them.
  FunctionFactsCache& run;
  const PassWalk& walk;
  PassKeys& keys;
  LocalFeatures& lf;
  LanguageEnum language;
  bool skip;
  bool followed;
  std::set<std::string>& unavailable;

  FunctionFacts& prepare(std::size_t k, Feature& feature, const std::string& function) const {
    FunctionFacts& facts = keys.facts(k, function);
    if (!key_available_in_run(facts, function, language, skip)) unavailable.insert(function);
    if (shared::text::same_short_text(function, "TRANSFORM_L"))
      prepare_transform_l(walk.deps[k].first, feature, lf);
    return facts;
  }

  // `own` is what keys.facts gave the key for `function` in the run's facts of `generation`
  // (found by prepare): it is what keys.facts gives while the run has forgotten none since.
  void finish(std::size_t k, Feature& feature, const std::string& function,
              const TypingLookups& lookups, FunctionFacts& own, std::uint64_t generation) const {
    const std::string& name = walk.deps[k].first;
    const std::vector<std::string>& walked = *walk.lists[k];
    // Most features read the walk's list: no list of their own is made, nor freed.
    std::optional<std::vector<std::string>> computed;
    const std::vector<std::string>& read = restriction_dependencies(
        name, feature, lf, walked, followed, walk.lists_revision, computed);
    if (&read == &walked) {
      write_walked_restrictions(feature.restrictions, k, function, walked, walk.ids[k], keys, lf,
                                run.generation == generation ? &own : nullptr);
    } else {
      feature.restrictions = restrictions_of(function, lf, read);
    }
    if (holds_identifier_to_type(feature)) set_feature_expr_types(feature, lf, lookups);
  }

  // The feature still to be typed is read from a copy of its name and function, which its
  // type rule cannot change under it; the context that types it holds that copy.
  [[gnu::noinline]] void type_and_finish(std::size_t k, Feature& feature) const {
    InferenceContext ctx(walk.deps[k].first, feature.function, feature, lf, language);
    const std::uint64_t generation = run.generation;
    FunctionFacts& facts = prepare(k, feature, ctx.function);
    ctx.kept_signature = &run.rule_signature;
    ctx.signature_function = &facts;
    const TypingLookups lookups{&ctx, lf.features_revision()};
    {
      const TypingFactsScope typing(ctx, facts);
      auto [type, signature] = infer_type_in(ctx, &facts);
      if (type != nullptr) {
        feature.feature_type = std::move(type);
        feature.signature = std::move(signature);
      }
    }
    finish(k, feature, ctx.function, lookups, facts, generation);
  }
};

// The feature an operand names, when that feature's value is a type (TT := TYPE 'VARCHAR'):
// the operand itself, or an element of an array operand (the keys of a PARTITION BY or a
// GROUP BY).
std::optional<std::string_view> type_valued_operand(const ExprPtr& expr, const LocalFeatures& lf) {
  if (!expr) return std::nullopt;
  if (expr->is_identifier() && expr->get_value().is_str()) {
    const std::string_view name = expr->get_value().as_str();
    const Feature* named = lf.get(name);
    if (named != nullptr && named->feature_type != nullptr &&
        datamodel::holds_type_value(*named->feature_type))
      return name;
    return std::nullopt;
  }
  if (expr->is_array()) {
    for (const ExprPtr& element : expr->get_inner_exprs(&lf))
      if (const std::optional<std::string_view> name = type_valued_operand(element, lf))
        return name;
  }
  return std::nullopt;
}

// Refuses with "TYPE-VALUE-IN-SQL", at the place of the feature `name`, an operand that names
// a type value where the feature's SQL would write it (TT = TT, PARTITION BY TT): a type
// value is known only while the request compiles and has no SQL value, and written as the
// bare type name the database would read a column of that name. The places of a call that
// take a type (CAST's target, the type of a NULL test) are resolved while it compiles; a
// feature whose own value is a type (CASE WHEN ... THEN TT END, ARRAY(TT)) passes its value
// on to where it is read, and is refused there or where it is selected.
void refuse_type_valued_operands(std::string_view name, const Feature& feature,
                                 const LocalFeatures& lf) {
  const datamodel::FunctionConfig* config = datamodel::find_function_record(feature.function);
  for (const auto& [param, expr] : feature.params) {
    const std::optional<std::string_view> operand = type_valued_operand(expr, lf);
    if (!operand) continue;
    if (config != nullptr && config->positions) {
      const std::vector<std::string>& positions = *config->positions;
      const auto at = std::find(positions.begin(), positions.end(), param);
      if (at != positions.end() &&
          config->compile_time_position(static_cast<std::size_t>(at - positions.begin())))
        continue;
    }
    throw shared::UserException(
        "TYPE-VALUE-IN-SQL",
        "The value of " + feature_label(*operand, &lf) +
            " is a type, known only while the query compiles, which " + feature_label(name, &lf) +
            " reads as a value; give a type only where a type is expected, as in "
            "CAST(x AS BIGINT).",
        datamodel::locations_to_value(datamodel::feature_name_to_location(name, &lf)));
  }
}

}  // namespace

namespace {
thread_local std::vector<InferencePassScratch*> pass_scratches;

// Opens a pass's scratch for the pass's duration; a nested pass has its own.
struct PassScratchScope {
  InferencePassScratch scratch;
  explicit PassScratchScope(const LocalFeatures& features) {
    scratch.features = &features;
    pass_scratches.push_back(&scratch);
  }
  ~PassScratchScope() { pass_scratches.pop_back(); }
  PassScratchScope(const PassScratchScope&) = delete;
  PassScratchScope& operator=(const PassScratchScope&) = delete;
};
}  // namespace

InferencePassScratch* current_inference_pass_scratch() {
  return pass_scratches.empty() ? nullptr : pass_scratches.back();
}

LocalFeatures& compute_local_features_with_inferred_attributes(
    const std::vector<datamodel::FeatureName>& feature_names, LocalFeatures& local_features,
    bool follow_feature_literals, const InferenceKnownLists* known) {
  FunctionFactsScope facts_scope(active_facts);
  FunctionFactsCache& run = *active_facts;
  PassScratchScope scratch_scope(local_features);
  const InferenceKnownLists* lists = follow_feature_literals ? nullptr : known;
  PassWalk reached;
  // Lower layers first, by name within a layer, as key positions in `deps`: each feature's
  // name is read in place there, and its walked dependency list where the walk holds it.
  std::vector<std::size_t> order;
  if (lists == nullptr || !take_kept_walk(feature_names, local_features, *lists, reached, order)) {
    reached = reached_dependencies(feature_names, local_features, follow_feature_literals, lists);
    order = reached.keys_by_layer_then_name();
  }
  const dag::DependencyMap& deps = reached.deps;
  PassKeys keys(reached, local_features, run);

  for (const std::size_t k : order) {
    const std::string& name = deps[k].first;
    const Feature* own = keys.feature(k);
    const bool udf = own != nullptr ? shared::text::same_short_text(own->function, "UDF")
                                    : shared::text::same_short_text(
                                          model::get_feature_function(name, local_features), "UDF");
    if (udf) {
      datamodel::get_local_function_registry()->add_function_from_udf_feature(name, local_features);
      // A function registered here may take another rule than the one its lists were read with.
      reached.lists_revision = 0;
    }
  }
  forget_cached_function_facts();

  const LanguageEnum language = target_language(local_features);
  std::set<std::string> unavailable;
  const bool skip = shared::get_skip_function_availability();

  const PassFeature settle{
      run, reached, keys, local_features, language, skip, follow_feature_literals, unavailable};
  // Whether a feature typed so far has a type for its value: only then can a later one (its
  // readers come after it) read one as an operand, and only then are the operands asked.
  bool type_values = false;
  for (const std::size_t k : order) {
    Feature* feature = keys.feature(k);
    if (feature == nullptr) infer_feature_type_and_signature(deps[k].first, local_features);
    // A feature typed before keeps its type, and nothing below renames its function: it is
    // read in place. One still to be typed is read from a copy (see type_and_finish).
    if (feature->feature_type != nullptr && !feature->feature_type->is_unknown()) {
      const std::uint64_t generation = run.generation;
      FunctionFacts& facts = settle.prepare(k, *feature, feature->function);
      settle.finish(k, *feature, feature->function, {}, facts, generation);
    } else {
      settle.type_and_finish(k, *feature);
    }
    if (feature->feature_type == nullptr) continue;
    if (datamodel::holds_type_value(*feature->feature_type)) {
      type_values = true;
    } else if (type_values) {
      refuse_type_valued_operands(deps[k].first, *feature, local_features);
    }
  }

  raise_unavailable(unavailable, language, local_features);
  if (lists != nullptr) keep_walk(feature_names, std::move(reached), std::move(order));
  return local_features;
}

std::pair<TypePtr, std::optional<Signature>> infer_feature_type_and_signature(
    std::string_view feature_name, LocalFeatures& local_features) {
  if (!local_features.contains(feature_name)) {
    std::vector<std::string> available = local_features.available_features_named();
    std::sort(available.begin(), available.end());
    std::string listed;
    for (std::size_t i = 0; i < available.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += available[i];
    }
    pycompat::Value location;
    if (!available.empty()) {
      location = datamodel::locations_to_value(
          datamodel::feature_name_to_location(feature_name, &local_features));
    }
    throw shared::UserException(
        "FEATURE-NOT-FOUND-INFER",
        "Type inference cannot resolve " + feature_label(feature_name, &local_features) +
            ": it is not among the features in this query (" + listed + ").",
        location);
  }
  return infer_type_of(feature_name, *local_features.get(feature_name), local_features);
}

namespace {

std::pair<TypePtr, std::optional<Signature>> infer_type_of(std::string_view feature_name,
                                                           Feature& feature,
                                                           LocalFeatures& local_features) {
  // A feature given without any type counts as not inferred yet.
  if (feature.feature_type != nullptr && !feature.feature_type->is_unknown()) {
    return {nullptr, std::nullopt};
  }
  InferenceContext ctx(feature_name, feature.function, feature, local_features,
                       target_language(local_features));
  return infer_type_in(ctx);
}

// A call whose type rule takes it with an argument left out that every documented
// signature requires (IF(TRUE), ELEMENT_AT_POS(list)): its SQL would hold an empty argument,
// which the template road writes as nothing and the tree road cannot lower. The type rule
// answers first, so that its own refusals keep their codes; a function checked against its
// typed signatures (least_arguments 0) is left to them.
void refuse_omitted_arguments(const InferenceContext& ctx) {
  // Most calls leave nothing out: only one holding an empty argument is read against its
  // record.
  const auto& params = ctx.feature->params.entries();
  if (std::none_of(params.begin(), params.end(),
                   [](const auto& entry) { return entry.second && entry.second->is_empty(); }))
    return;
  const datamodel::FunctionConfig& config = ctx.function_config();
  // A construct compiled by a stage of its own (RELATED, TRANSFORM) reads its arguments
  // there, and the rewrites leave some of them empty on purpose; the key lookups are typed
  // before the rewrite that fills their base in (a definition CREATE FEATURES stores).
  if (!config.positions || !config.doc || config.stage_kind || ctx.function == "ELEMENT_AT_KEY" ||
      ctx.function == "ELEMENTS_AT_KEY")
    return;
  const std::vector<std::string>& positions = *config.positions;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const ExprPtr* arg = ctx.feature->params.find(positions[i]);
    if (arg == nullptr || !(*arg)->is_empty() || !config.documented_as_required(i)) continue;
    const std::size_t least = config.least_arguments();
    if (least == 0) return;
    throw shared::invalid_argument_count(
        ctx.function, static_cast<long long>(std::max(least, i + 1)), static_cast<long long>(i),
        datamodel::locations_to_value(
            datamodel::feature_name_to_location(ctx.feature_name, ctx.local_features)),
        ctx.feature_name);
  }
}

// The generic letter a documented type names, as L or as ARRAY<L> when `array`; empty when it
// names no letter of the signature (a concrete type).
std::string_view generic_letter(const datamodel::DocSignature& signature, std::string_view type,
                                bool array) {
  if (array) {
    if (!type.starts_with("ARRAY<") || !type.ends_with(">")) return {};
    type = type.substr(6, type.size() - 7);
  }
  const bool letter = (type.size() == 1 && type[0] >= 'A' && type[0] <= 'Z') ||
                      std::any_of(signature.generics_types.begin(), signature.generics_types.end(),
                                  [&](const auto& g) { return g.letter == type; });
  return letter ? type : std::string_view{};
}

// Whether the parameter at `position` holds the letter of the result (L or ARRAY<L> where the
// result is L or ARRAY<L>) in every documented signature whose result is such a letter, and there
// is one. The documented parameters are read by position: their names are the documentation's
// words, not always the record's (ABS documents `number` for its `expr`).
bool holds_result_letter(const datamodel::FunctionConfig& config, std::size_t position,
                         bool array) {
  if (!config.doc) return false;
  bool held = false;
  for (const datamodel::DocSignature& signature : config.doc->signatures) {
    const std::string_view letter = generic_letter(signature, signature.return_type.type, array);
    if (letter.empty()) continue;
    if (position >= signature.parameters.size()) continue;
    const datamodel::DocParam* param = &signature.parameters[position];
    if (generic_letter(signature, param->type, false) != letter &&
        generic_letter(signature, param->type, true) != letter)
      return false;
    held = true;
  }
  return held;
}

// A signature binds the family of its generic T alone: a DECIMAL result of the family of a
// DECIMAL argument (or of an array argument's DECIMAL elements) that holds the result's letter is
// that argument's DECIMAL, with its width and scale, the wider of several; a result without them
// would be cast by the builders to the database's default DECIMAL, which drops digits after the
// point. A TIMESTAMP result is likewise the argument's TIMESTAMP, with its time zone and
// precision: the family's TIMESTAMP has no time zone, and a cast to it moved a TIMESTAMPTZ
// element to local time. An argument of another letter (the key of ARRAY_LOOKUP, whose result is
// an element of its values) says nothing of the result's type.
TypePtr generic_result_of_arguments(const InferenceContext& ctx, const ParamFamilies& families,
                                    TypePtr out) {
  const bool array = out->is_array();
  const TypePtr result = array ? out->get_array_inner_type() : out;
  if (result == nullptr) return out;
  const bool decimal = result->is_decimal();
  if (!decimal && !result->is_timestamp()) return out;
  const datamodel::ScalarType* result_scalar = datamodel::as_scalar(*result);
  if (result_scalar == nullptr) return out;
  if (decimal ? result_scalar->scale().has_value()
              : result_scalar->with_time_zone().has_value() || result_scalar->precision())
    return out;
  const shared::DataTypeEnum scalar_family =
      decimal ? shared::DataTypeEnum::DECIMAL : shared::DataTypeEnum::TIMESTAMP;
  const shared::DataTypeEnum array_family =
      decimal ? shared::DataTypeEnum::ARRAYDECIMAL : shared::DataTypeEnum::ARRAYTIMESTAMP;
  const datamodel::FunctionConfig& config = ctx.function_config();
  TypePtr held;
  for (std::size_t i = 0; i < families.size(); ++i) {
    const auto& [name, family] = families[i];
    if (family != scalar_family && family != array_family) continue;
    if (!holds_result_letter(config, i, array)) continue;
    TypePtr t = ctx.arg_type(ctx.param(name));
    if (t->is_array()) t = t->get_array_inner_type();
    const datamodel::ScalarType* s = t != nullptr ? datamodel::as_scalar(*t) : nullptr;
    if (s == nullptr) return out;
    if (decimal && datamodel::sized_decimal(*t) == nullptr) return out;
    if (!decimal && (!t->is_timestamp() ||
                     (held != nullptr && datamodel::normalize_type_for_comparison(*held) !=
                                             datamodel::normalize_type_for_comparison(*t))))
      return out;
    held = held == nullptr ? t : datamodel::widen_type(held, t);
  }
  if (held == nullptr) return out;
  if (!decimal) {
    // Only the time zone and the precision are the argument's: a plain TIMESTAMP stays the
    // family's own (without the argument's entity).
    const datamodel::ScalarType& h = *datamodel::as_scalar(*held);
    if (!h.with_time_zone().value_or(false) && !h.precision()) return out;
    datamodel::ScalarTypeOptions options;
    options.precision = h.precision();
    options.with_time_zone = h.with_time_zone();
    held = datamodel::make_scalar("TIMESTAMP", std::move(options));
  }
  return array ? datamodel::make_array(held) : held;
}

// The type and signature of the context's feature, which is still to be typed.
std::pair<TypePtr, std::optional<Signature>> infer_type_in(InferenceContext& ctx,
                                                           FunctionFacts* facts) {
  const std::string_view feature_name = ctx.feature_name;
  if (feature_name == "FAKE_AGGREGATION_METRIC") {
    RuleAnswer a = ctx.r(datamodel::make_scalar("BIGINT"));
    return {a.first, a.second};
  }
  // The record is the one the facts hold: the first lookup, which the context makes before
  // the rule at the latest, would find it there.
  if (facts != nullptr) ctx.use_found_config(facts->config.get());
  const std::uint8_t checks =
      facts != nullptr ? call_checks_in(*facts, ctx) : cached_call_checks(ctx);
  if ((checks & kEvaluationKinds) != 0) validate_evaluation_kinds(ctx);
  if ((checks & kVariadicParamTypes) != 0) validate_variadic_param_types(ctx);
  if ((checks & kArgumentValues) != 0) {
    validate_pattern_list(ctx);
    validate_in_list(ctx);
    validate_like_escape(ctx);
    validate_literal_arguments(ctx);
  }
  if ((checks & kAnnotations) != 0) validate_argument_annotations(ctx);
  if ((checks & kFunctionAvailability) != 0) validate_function_availability(ctx);
  if ((checks & kInt32Params) != 0) validate_int32_params(ctx);
  if ((checks & kLanguageParams) != 0) validate_language_params(ctx);
  if ((checks & kDynamicPreValidation) != 0) dynamic_pre_validation(ctx);

  if (const datamodel::FunctionConfig* config = ctx.found_config();
      config != nullptr && config->inference_rule) {
    const TypeRule rule = facts != nullptr ? rule_in(*facts, *config->inference_rule)
                                           : cached_inference_rule(ctx, *config->inference_rule);
    if (rule == nullptr) {
      throw ApplicationException("FUNCTION-NOT-IMPLEMENTED",
                                 "Function " + ctx.function + " names the type rule " +
                                     quoted(*config->inference_rule) + ", which is unknown.");
    }
    if (RuleResult answer = rule(ctx)) {
      refuse_omitted_arguments(ctx);
      return {std::move(answer->first), std::move(answer->second)};
    }
  }
  // A definition of a CONST block is evaluated before the text is parsed; written as a call,
  // it defines nothing and has no value.
  if (ctx.function == "CONST_DEFINITION") {
    ctx.raise_user_exception("FUNCTION-NOT-CALLABLE",
                             "CONST_DEFINITION() cannot be called when defining " +
                                 ctx.defining_feature_label() +
                                 "; define a constant in a CONST block (CONST name := value; "
                                 "before the statement) and use its name.");
  }
  if (ctx.function_config().inference_mode == shared::InferenceModeEnum::DYNAMIC) {
    throw ApplicationException("FUNCTION-INFERENCE-MODE-DYNAMIC-FALLTHROUGH",
                               "Function " + ctx.function +
                                   " has inference_mode=DYNAMIC but fell through to static "
                                   "signature matching. All input type combinations must be "
                                   "handled in the custom inference block in inference.");
  }
  const FunctionFact<std::vector<datamodel::SignatureKey>> kept =
      cached_function_signatures(ctx.function);
  const ParamFamilies families = param_families(ctx);
  RuleAnswer answer = type_by_signatures(ctx, ctx.function, families, *kept, false);
  return {generic_result_of_arguments(ctx, families, std::move(answer.first)),
          std::move(answer.second)};
}

}  // namespace

RuleAnswer type_by_signatures(InferenceContext& ctx, const std::string& function,
                              const ParamFamilies& families,
                              std::span<const datamodel::SignatureKey> signatures,
                              bool positional) {
  std::vector<shared::DataTypeEnum> args;
  args.reserve(families.size());
  for (const auto& [name, family] : families) args.push_back(family);
  std::optional<Signature> matched = match_signature(function, args, signatures);
  if (!matched) {
    std::string at;
    if (const std::optional<std::string> blame =
            find_first_mismatching_param(families, signatures)) {
      at = *blame;
      if (positional) {
        for (std::size_t i = 0; i < families.size(); ++i)
          if (families[i].first == *blame) at = "position_" + std::to_string(i);
      }
    }
    ctx.raise_user_exception("FUNCTION-SIGNATURE-UNKNOWN_2",
                             format_type_error_message(function, ctx.feature_name, families,
                                                       ctx.feature, ctx.local_features),
                             at);
  }
  const std::string family = matched->substr(matched->rfind('.') + 1);
  TypePtr out = datamodel::type_family_to_type(family);
  if (out->is_array() || out->is_array_of_rows()) {
    const TypePtr inner = out->get_array_inner_type();
    if (inner != nullptr && inner->is_unknown()) {
      throw ApplicationException("OUTPUT-TYPE-AUTO-INFERRED-AMBIGUOUS-ARRAY",
                                 "Output type output_type=" + out->repr() +
                                     " with signature signature=" + quoted(*matched) +
                                     " needs dynamic inference!");
    }
  }
  if (out->is_row()) {
    throw ApplicationException("OUTPUT-TYPE-AUTO-INFERRED-AMBIGUOUS",
                               "Output type output_type=" + out->repr() +
                                   " with signature signature=" + quoted(*matched) +
                                   " needs dynamic inference!");
  }
  return {std::move(out), std::move(*matched)};
}

std::vector<std::string> infer_feature_restrictions(std::string_view feature_name,
                                                    LocalFeatures& local_features) {
  FunctionFactsScope facts_scope(active_facts);
  const std::string name(feature_name);
  return restrictions_of(model::get_feature_function(name, local_features), local_features,
                         compute_direct_dependencies(name, local_features, nullptr, true));
}

Feature& set_expr_types(std::string_view feature_name, LocalFeatures& local_features) {
  Feature* feature = local_features.get(feature_name);
  if (feature == nullptr) {
    model::get_feature(feature_name, local_features);  // reports the missing feature
    throw ApplicationException("FEATURE-NOT-IN-SET",
                               "The feature " + quoted(feature_name) + " is not in the set.");
  }
  return set_feature_expr_types(*feature, local_features);
}

namespace {

Feature& set_feature_expr_types(Feature& feature, LocalFeatures& local_features,
                                const TypingLookups& lookups) {
  // Every type is read before any parameter is replaced (a failed lookup leaves the
  // feature as it was); the parameters are then replaced by position. Most features have at
  // most one identifier to type: the first is held here, any others in `more`.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // An identifier the typing of the feature looked up in the set names the feature it found
  // then, while the set holds the same features under the same names: its type is read
  // there, as get_expr_type reads it after the same lookup.
  const InferenceContext* typed_by =
      lookups.ctx != nullptr && lookups.revision == local_features.features_revision() ? lookups.ctx
                                                                                       : nullptr;
  const auto type_of = [&](const ExprPtr& expr) -> TypePtr {
    if (typed_by != nullptr) {
      if (const Feature* named = typed_by->arg_feature(expr))
        return named->feature_type != nullptr ? named->feature_type : datamodel::make_unknown();
    }
    return get_expr_type(expr, local_features);
  };
  std::size_t first = kNone;
  TypePtr first_type;
  std::vector<std::pair<std::size_t, TypePtr>> more;
  for (std::size_t i = 0; i < feature.params.size(); ++i) {
    const auto& [name, expr] = feature.params[i];
    if (!expr->is_identifier()) continue;
    // An identifier without a type of its own reads its feature's type on every use;
    // storing it makes the reference carry the type the later stages read.
    if (expr->has_type() && !expr->get_type()->is_unknown()) continue;
    // The ON predicate of an array merge is a definition of its own scope (the merge's
    // "fields"), typed by the merge's rule.
    if (shared::text::same_short_text(name, "on") &&
        shared::text::same_short_text(feature.function, "ARRAY_MERGE_JOIN_FN"))
      continue;
    if (first == kNone) {
      first = i;
      first_type = type_of(expr);
    } else {
      more.emplace_back(i, type_of(expr));
    }
  }
  if (first == kNone) return feature;
  ExprPtr& first_expr = feature.params.value_at(first);
  first_expr = first_expr->with_type(std::move(first_type));
  for (auto& [i, type] : more) {
    ExprPtr& expr = feature.params.value_at(i);
    expr = expr->with_type(std::move(type));
  }
  return feature;
}

}  // namespace

void install_inference_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    datamodel::local_features_hooks().infer_attributes =
        [](LocalFeatures& lf, const std::vector<datamodel::FeatureName>& names, bool follow) {
          compute_local_features_with_inferred_attributes(names, lf, follow);
        };
    inference_over_known_lists_hook() = [](LocalFeatures& lf,
                                           const std::vector<datamodel::FeatureName>& names,
                                           const InferenceKnownLists& known) {
      compute_local_features_with_inferred_attributes(names, lf, false, &known);
    };
  });
}

}  // namespace lumora::translator::inference
