#include "lumora/_engine/components/translator/translation/antlr.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <set>
#include <unordered_set>

#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/interned.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using pycompat::Value;
using namespace pycompat::literals;

namespace {

const Value kNone;

const Value& get(const Value& map, const pycompat::StrKey& key) {
  if (!map.is_dict()) return kNone;
  const Value* v = map.as_dict().find(key);
  return v != nullptr ? *v : kNone;
}

// An entry of parser feature dictionaries read feature after feature. The parser writes
// the features of one kind alike, under its shared key strs, so the entry is mostly where
// it was in the dictionary of the same size before: found there by the key's address (keys
// are unique, so that is the entry), else looked up.
class SharedKeyEntry {
 public:
  explicit SharedKeyEntry(const Value& shared_key)
      : key_(shared_key.heap()), text_(shared_key.as_str()) {}

  const Value& of(const Value& map) {
    if (!map.is_dict()) return kNone;
    const pycompat::Dict& d = map.as_dict();
    std::size_t& at = at_[d.size() % kPlaces];
    if (at < d.size()) {
      const pycompat::DictEntry& e = d.begin()[at];
      if (e.key.is_str() && e.key.heap() == key_) return e.value;
    }
    const Value* v = d.find(text_);
    if (v == nullptr) return kNone;
    // The place of the entry whose value was found.
    at = static_cast<std::size_t>(reinterpret_cast<const char*>(v) -
                                  reinterpret_cast<const char*>(d.begin())) /
         sizeof(pycompat::DictEntry);
    return *v;
  }

 private:
  static constexpr std::size_t kPlaces = 16;
  const void* key_;
  pycompat::StrKey text_;
  // The entry's place in the dictionary before, by the dictionary's size.
  std::size_t at_[kPlaces] = {};
};

bool non_empty_text(const Value& v) { return v.is_str() && !v.as_str().empty(); }

// A name written as two double quotes, "", names no feature: it is refused where it is
// written, as a defined or selected name that no feature may have is.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_empty_feature_name(const ParserFeature& f) {
  throw shared::UserException("INVALID-FEATURE-NAME-TO-SELECT",
                              "The name '' is not a valid feature identifier for SELECT.",
                              datamodel::locations_to_value(_extract_location(*f.dict)));
}

std::optional<std::string> upper_or_none(const Value& v) {
  if (v.is_none() || (v.is_str() && v.as_str().empty())) return std::nullopt;
  return pycompat::upper(v.is_str() ? v.as_str() : v.str());
}

Value mappings_to_value(const NamespaceMappings& mappings) {
  Value out = Value::list();
  for (const auto& [ns, alias] : mappings) {
    out.as_list().append(Value::list({Value(ns), alias ? Value(*alias) : Value()}));
  }
  return out;
}

// Every parser feature of a statement repeats the statement's declarations, so the lists
// are long and mostly repeats: a set of the pairs seen keeps this linear.
void dedupe(NamespaceMappings& mappings) {
  std::set<NamespaceMapping> seen;
  NamespaceMappings kept;
  for (auto& m : mappings) {
    if (seen.insert(m).second) kept.push_back(std::move(m));
  }
  mappings = std::move(kept);
}

std::string utc_now_iso() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(micros));
  return buffer;
}

// What an action without features reads as: an empty list, only read.
const Value& no_features() {
  static const Value kNoFeatures = Value::list();
  return kNoFeatures;
}

std::vector<const parser::AntlrAction*> actions_of(const std::vector<parser::AntlrAction>& actions,
                                                   std::string_view kind) {
  std::vector<const parser::AntlrAction*> out;
  for (const auto& a : actions) {
    const Value t = a.get("action_type");
    if (t.is_str() ? t.as_str() == kind : t.str() == kind) out.push_back(&a);
  }
  return out;
}

std::vector<const ParserFeature*> addresses_of(const std::vector<ParserFeature>& views) {
  std::vector<const ParserFeature*> out;
  out.reserve(views.size());
  for (const ParserFeature& v : views) out.push_back(&v);
  return out;
}

std::string_view strip_prefixes(std::string_view absolute) {
  if (absolute.starts_with("LOCAL.")) return absolute.substr(6);
  if (absolute.starts_with("MAIN.")) return absolute.substr(5);
  return absolute;
}

// Whether attaching the plan changes anything: it has comments, or a feature holds comment
// lists (which the attachment clears; the places of the views tell). Else the attachment finds
// nothing to do and no unrecognised comment.
bool comments_to_attach(const Value& attachments, const KindPlaces& places) {
  for (const pycompat::StrKey& key :
       {pycompat::StrKey("unrecognized_comments"), pycompat::StrKey("attached_comments")}) {
    const Value* plan = attachments.as_dict().find(key);
    if (plan != nullptr && !plan->is_none() && !(plan->is_list() && plan->as_list().empty()))
      return true;
  }
  return places.any_comments();
}

}  // namespace

Value applicable_properties(const Value& statement_properties,
                            const Value& used_global_properties) {
  static constexpr pycompat::StrKey kKeys[] = {"namespace_used", "namespace_used_multiple",
                                               "namespace_in",   "namespace_in_location",
                                               "mode_overwrite", "mode_temporary"};
  Value out = Value::dict();
  for (const pycompat::StrKey& key : kKeys) {
    const Value& own = get(statement_properties, key);
    const Value& global = get(used_global_properties, key);
    // An empty list of aliased namespaces declares nothing, so it does not hide the others.
    auto is_set = [key](const Value& v) {
      return key.text == "namespace_used_multiple" ? v.truthy() : !_property_is_null(v);
    };
    if (is_set(own)) {
      out.as_dict().set(Value(key.text), own);
    } else if (is_set(global)) {
      out.as_dict().set(Value(key.text), global);
    }
  }
  return out;
}

namespace {

// The names the request selects: only membership is asked of them, so a set of their texts
// stands for the de-duplicated list; names that are not text never match a feature's
// entries. The texts are viewed in place: `selected` holds them.
struct Selection {
  Value selected = Value::list();
  // The ids of the WHERE conditions and ORDER BY keys of the selections.
  std::vector<ConditionId> conditions;
  // Made by the collection, at the size of `selected`.
  std::optional<TextTable<bool>> names;

  bool is_selected(const Value& v) const {
    return v.is_str() && names->find(v.as_str(), TextTable<bool>::str_hash(v)) != nullptr;
  }
  // Whether a feature of a multiple definition with these entries is selected.
  bool selects(const Value& used, const Value& name) const {
    return names->size() != 0 && (is_selected(used) || is_selected(name));
  }
};

// The collection; with `defer_to` given, the features of multiple definitions are left with
// a None selection flag and that test, for the caller to set the flags it reads from their
// views (see select_from_views) and leave the others to the test.
CollectedFeatures collect(const std::vector<parser::AntlrAction>& actions,
                          const Value& used_global_properties, Selection& selection,
                          const SelectionTest* defer_to) {
  for (const std::string_view kind : {"SELECT_FEATURES", "SHOW_CREATE_FEATURES"}) {
    for (const parser::AntlrAction* a : actions_of(actions, kind)) {
      const Value features = a->get("features", no_features());
      if (features.is_list()) selection.selected.as_list().extend(features.as_list().items());
      if (kind != "SELECT_FEATURES") continue;
      const Value properties = a->get("properties");
      if (const Value& where = get(get(properties, "query_properties_qs"), "where"); where.is_str())
        selection.conditions.push_back(
            {datamodel::OrderedMap<bool>::key_hash(where.as_str()), where});
      const Value& keys = get(get(properties, "query_properties_qnw"), "order_by");
      if (keys.is_list()) {
        for (const Value& key : keys.as_list()) {
          if (key.is_str())
            selection.conditions.push_back(
                {datamodel::OrderedMap<bool>::key_hash(key.as_str()), key});
        }
      }
    }
  }
  TextTable<bool>& names = selection.names.emplace(selection.selected.as_list().size());
  for (const Value& v : selection.selected.as_list().items()) {
    // A str keeps its hash once made.
    if (v.is_str()) names.try_emplace(v.as_str(), TextTable<bool>::str_hash(v), true);
  }
  auto is_selected = [&names](const Value& v) {
    return v.is_str() && names.find(v.as_str(), TextTable<bool>::str_hash(v)) != nullptr;
  };
  std::vector<const parser::AntlrAction*> defining = actions_of(actions, "CREATE_FEATURE");
  const std::size_t singles = defining.size();
  for (const parser::AntlrAction* a : actions_of(actions, "CREATE_FEATURES")) defining.push_back(a);

  std::vector<CollectedFeature> result;
  // Reserved once for all statements: growing the reservation by each statement's count
  // would move every feature collected so far at each statement of a long script.
  std::size_t total = 0;
  for (const parser::AntlrAction* a : defining) {
    const Value features = a->get("features", no_features());
    if (features.is_list()) total += features.as_list().size();
  }
  result.reserve(total);
  // Each statement's applicable properties and number, held once for its features (two
  // values per statement, reserved so that none moves).
  auto statement_values = std::make_shared<std::vector<Value>>();
  statement_values->reserve(2 * defining.size());
  SharedKeyEntry used_entry("feature_used"_pv);
  SharedKeyEntry name_entry("feature_name"_pv);
  for (std::size_t i = 0; i < defining.size(); ++i) {
    const parser::AntlrAction& action = *defining[i];
    const bool single = i < singles;
    const Value features = action.get("features", no_features());
    if (!features.is_list()) continue;
    // One computation per statement, shared by its features: the collected features are
    // only read after this, and every reader that keeps properties copies them.
    const Value* properties = &statement_values->emplace_back(
        applicable_properties(action.get("properties"), used_global_properties));
    const Value* query_num = &statement_values->emplace_back(action.get("query_num"));
    for (const Value& original : features.as_list()) {
      // Only dictionaries are parser features (anything else is refused as a dictionary).
      static_cast<void>(original.as_dict());
      // Made in place: no temporary entry is moved and dropped.
      // With no selected name, only a single definition's features are selected.
      if (defer_to != nullptr && !single && names.size() != 0) {
        // Made in place: the flag None, the absolute name none yet, the dictionary not owned.
        result.emplace_back(original, properties, query_num, Value(), Value(), false, false,
                            defer_to);
        continue;
      }
      const bool to_select =
          single || (names.size() != 0 && (is_selected(used_entry.of(original)) ||
                                           is_selected(name_entry.of(original))));
      result.emplace_back(original, properties, query_num, Value(to_select));
    }
  }
  return CollectedFeatures(std::move(result), std::move(statement_values));
}

// Sets the selection flags the collection left to the views (those still None) that the
// construction reads, those of the selected literals' kinds: the views have found the
// entries the test reads. The others are made where they are read (see
// CollectedFeature::selected).
// `readers` holds the places of those views.
void select_from_views(const std::vector<ParserFeature>& views,
                       std::span<const std::size_t> readers, const Selection& selection) {
  for (const std::size_t at : readers) {
    const ParserFeature& f = views[at];
    if (f.writable_collected == nullptr || !f.writable_collected->to_select.is_none()) continue;
    f.writable_collected->to_select = Value(selection.selects(*f.feature_used, *f.feature_name));
  }
}

}  // namespace

CollectedFeatures collect_parser_features(const std::vector<parser::AntlrAction>& actions,
                                          const Value& used_global_properties) {
  Selection selection;
  return collect(actions, used_global_properties, selection, nullptr);
}

Value get_antlr_features_from_antlr_actions(const std::vector<parser::AntlrAction>& actions,
                                            const Value& used_global_properties) {
  return collect_parser_features(actions, used_global_properties).list();
}

void _validate_for_clause_only_bind_assignments(const Value& antlr_features) {
  // Only lists of dictionaries are read, as the views read them.
  static_cast<void>(antlr_features.as_list());
  refuse_non_bind_for_assignments(view_parser_features(antlr_features));
}

void refuse_non_bind_for_assignments(const std::vector<ParserFeature>& antlr_features) {
  refuse_non_bind_for_assignments(antlr_features, KindPlaces(antlr_features).alias_items());
}

void refuse_non_bind_for_assignments(const std::vector<ParserFeature>& antlr_features,
                                     std::span<const std::size_t> alias_items) {
  for (const std::size_t at : alias_items) {
    const ParserFeature& f = antlr_features[at];
    if (!f.in_namespace("__FOR__") || !f.context->is_str() || f.context->as_str() != "AS_NAME") {
      continue;
    }
    const Value& used = *f.feature_used;
    throw shared::UserException(
        "FOR-NON-BIND-FUNCTION_2",
        "FOR only accepts BIND family functions (BIND_COLUMNS(), BIND_KEYSET(), BIND_SQL(), "
        "BIND_SQL_OR(), BIND_VALUE(), BIND_VALUES()); got a regular feature assignment for " +
            quoted_name(used.is_str() ? used.as_str() : "") + ".");
  }
}

NamespaceBindings _extract_namespace_bindings_from_antlr_features(const Value& antlr_features,
                                                                  Value* resolution_log) {
  const std::vector<ParserFeature> views = view_parser_features(antlr_features);
  return namespace_bindings_of(addresses_of(views), resolution_log);
}

namespace {

// What the namespace declarations are read from in one parser feature: its "properties" and
// its "from" map (each a None when the feature has none).
struct DeclarationEntries {
  const Value& properties;
  const Value& from;
};

// namespace_bindings_of over any sequence of features, `entries_of(feature)` giving each
// one's DeclarationEntries.
template <class Features, class EntriesOf>
NamespaceBindings bindings_of(const Features& antlr_features, EntriesOf entries_of,
                              Value* resolution_log) {
  NamespaceBindings b;
  if (const NamespaceMappings* inherited = transform_body_aliases()) b.ns_use = *inherited;
  auto log = [resolution_log](Value entry) {
    if (resolution_log != nullptr) {
      resolution_log->as_dict().at(Value("input_features")).as_list().append(std::move(entry));
    }
  };
  auto alias_value = [](const std::optional<std::string>& a) { return a ? Value(*a) : Value(); };
  // The features of one statement share the statement's declaration values. Without a log
  // a value met before adds only pairs that are already listed (the lists keep first
  // occurrences), so it is read once. The features hold every value during the walk, so an
  // address seen cannot be reused by another value.
  std::unordered_set<const void*> seen;
  auto repeated = [&](const Value& v) {
    return resolution_log == nullptr && v.heap() != nullptr && !seen.insert(v.heap()).second;
  };
  // The features of one statement come together and share its properties map: without a
  // log, a map read for the feature before adds nothing and sets the same CREATE ... IN
  // namespace again, so it is read once per run.
  const void* previous_properties = nullptr;
  for (const auto& feature : antlr_features) {
    const DeclarationEntries entries = entries_of(feature);
    const Value& properties = entries.properties;
    const bool same_properties = resolution_log == nullptr && properties.heap() != nullptr &&
                                 properties.heap() == previous_properties;
    previous_properties = properties.heap();
    // The declarations of a map read for the feature before add nothing. A USE's list (or
    // the single namespace) that another map shares was read with that map.
    if (!same_properties && properties.is_dict()) {
      const pycompat::Dict& declared = properties.as_dict();
      const Value* multiple = declared.find("namespace_used_multiple");
      const Value* read = multiple != nullptr && multiple->is_list() && !multiple->as_list().empty()
                              ? multiple
                              : declared.find("namespace_used");
      if (read != nullptr && !repeated(*read)) {
        for (auto& [ns, alias] : used_namespace_mappings(declared, &b.ns_use_locations)) {
          log(Value::dict({{Value("type"), Value("USE_NAMESPACE")},
                           {Value("namespace"), Value(ns)},
                           {Value("alias"), alias_value(alias)}}));
          b.ns_use.emplace_back(std::move(ns), std::move(alias));
        }
      }
    }
    if (!same_properties && properties.is_dict() &&
        properties.as_dict().find("namespace_in") != nullptr) {
      const Value& in = get(properties, "namespace_in");
      b.ns_create_in =
          in.is_none()
              ? std::nullopt
              : std::optional<std::string>(pycompat::upper(in.is_str() ? in.as_str() : in.str()));
      if (const Value* at = properties.as_dict().find("namespace_in_location"))
        b.ns_create_in_location = *at;
      log(Value::dict({{Value("type"), Value("CREATE_IN_NAMESPACE")},
                       {Value("namespace"), b.ns_create_in ? Value(*b.ns_create_in) : Value()}}));
    }
    const Value& from = entries.from;
    // An empty map declares nothing: it is not remembered either.
    if (from.is_dict() && !from.as_dict().empty() && !repeated(from)) {
      for (const auto& e : from.as_dict()) {
        const std::string ns = pycompat::upper(e.key.is_str() ? e.key.as_str() : e.key.str());
        const std::optional<std::string> alias = upper_or_none(e.value);
        b.ns_from.emplace_back(ns, alias);
        log(Value::dict({{Value("type"), Value("FROM_NAMESPACE")},
                         {Value("namespace"), Value(ns)},
                         {Value("alias"), alias_value(alias)}}));
      }
    }
  }
  dedupe(b.ns_use);
  dedupe(b.ns_from);
  return b;
}

}  // namespace

NamespaceContext create_namespace_context_from_antlr(NamespaceBindings b) {
  NamespaceContext context = create_namespace_context_from_antlr(
      std::move(b.ns_use), std::move(b.ns_create_in), std::move(b.ns_from));
  context.ns_create_in_location = std::move(b.ns_create_in_location);
  context.ns_use_locations = std::move(b.ns_use_locations);
  return context;
}

NamespaceBindings namespace_bindings_of(const std::vector<const ParserFeature*>& antlr_features,
                                        Value* resolution_log) {
  return bindings_of(
      antlr_features,
      [](const ParserFeature* f) {
        return DeclarationEntries{*f->properties, *f->from};
      },
      resolution_log);
}

Value get_absolute_names_from_antlr_features_new(const Value& antlr_features) {
  Value result = Value::dict();
  const std::vector<ParserFeature> views = view_parser_features(antlr_features);
  for (const auto& [id, name] : absolute_names_of(addresses_of(views)))
    result.as_dict().set(Value(id), name);
  return result;
}

namespace {

// The ids of the feature identifiers to their absolute names as a map (in the order the
// ids first occur).
struct NameMap {
  IdsToNameValues map;
  void reserve(std::size_t n) { map.reserve(n); }
  void take(const ParserFeature& f, const Value& output) {
    map.set_hashed(f.id, f.id_hash, output);
  }
  std::size_t size() const { return map.size(); }
};

// The same as a table of the ids viewed in place, for lookups only: each id to its name
// among the outputs.
// The features taken are kept too, in the order taken (the order of the features given),
// each with its name: while no id was taken twice, the table holds that name under the id
// of each, so a walk over the features in order reads it there without a lookup.
struct NameTable {
  TextTable<const Value*> table;
  std::vector<std::pair<const ParserFeature*, const Value*>> taken;
  bool repeated = false;
  void reserve(std::size_t n) {
    table = TextTable<const Value*>(n);
    taken.reserve(n);
  }
  void take(const ParserFeature& f, const Value& output) {
    // Only text ids are taken.
    const auto [held, added] =
        table.try_emplace(f.id, TextTable<const Value*>::str_hash(*f.feature_name), &output);
    if (!added) {
      *held = &output;
      repeated = true;
    }
    taken.emplace_back(&f, &output);
  }
  std::size_t size() const { return table.size(); }
};

// absolute_names_into for names that resolve locally (NamespaceResolver::resolves_locally),
// once they are validated: a name stands for itself then, with no "LOCAL." in front, so no
// absolute name is made. Each identifier's name is its own str (or, for a name written with
// "LOCAL.", one made without it): the identifiers of one name hold the same text, so no
// table of the names is needed to share one str among them. The str of a collected
// feature that does not own its dictionary is taken where it is: the resolution writes its
// name beside the parser's dictionary, which holds the str throughout; any other is copied
// into `outputs`, as a name written into a dictionary may move its entries.
template <class Names>
void local_names_into(const std::vector<const ParserFeature*>& identifier_features,
                      std::vector<Value>& outputs, Names& result) {
  result.reserve(identifier_features.size());
  // The outputs are pointed at: reserved so that none moves.
  outputs.reserve(identifier_features.size());
  for (const ParserFeature* identifier : identifier_features) {
    const ParserFeature& f = *identifier;
    const Value& used = *f.feature_used;
    if (!non_empty_text(used) || !non_empty_text(*f.feature_name)) continue;
    const std::string_view text = used.as_str();
    if (text.starts_with("LOCAL.")) {
      result.take(f, outputs.emplace_back(Value(text.substr(6))));
    } else if (f.collected != nullptr) {
      result.take(f, used);
    } else {
      result.take(f, outputs.emplace_back(used));
    }
  }
}

// Whether FROM lists give one alias to two namespaces, which only two statements can do
// (SELECT _n.a FROM lu.f AS _n; SELECT _n.c FROM lu.g AS _n).
bool one_alias_for_two_namespaces(const NamespaceMappings& from) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (!from[i].second) continue;
    for (std::size_t j = i + 1; j < from.size(); ++j) {
      if (from[j].second == from[i].second && from[j].first != from[i].first) return true;
    }
  }
  return false;
}

// The number of the statement a parser feature belongs to (none when it carries none).
const Value* statement_number_of(const ParserFeature& f) {
  if (f.collected != nullptr && f.collected->query_num != nullptr) return f.collected->query_num;
  return f.dict->is_dict() ? f.dict->as_dict().find("query_num") : nullptr;
}

// absolute_names_into where each statement's names are resolved under its own FROM list:
// an alias two statements give to two namespaces stands in each for that statement's, where
// one resolution of all the names read every _n.a as the namespace of the last statement's,
// so that the first statement selected the other namespace's feature of that name. `specs`
// holds the names of `identifier_features`, in their order.
template <class Names>
void names_by_statement_into(const std::vector<const ParserFeature*>& antlr_features,
                             const std::vector<const ParserFeature*>& identifier_features,
                             const std::vector<NameToResolve>& specs, std::vector<Value>& outputs,
                             Names& result) {
  result.reserve(identifier_features.size());
  // The outputs are pointed at: reserved so that none moves.
  outputs.reserve(identifier_features.size());
  std::vector<const Value*> numbers;
  for (const ParserFeature* f : identifier_features) {
    const Value* number = statement_number_of(*f);
    if (std::none_of(numbers.begin(), numbers.end(), [&](const Value* seen) {
          return seen == number || (seen != nullptr && number != nullptr && *seen == *number);
        }))
      numbers.push_back(number);
  }
  const auto same = [](const Value* a, const Value* b) {
    return a == b || (a != nullptr && b != nullptr && *a == *b);
  };
  for (const Value* number : numbers) {
    std::vector<const ParserFeature*> statement;
    for (const ParserFeature* f : antlr_features) {
      if (same(statement_number_of(*f), number)) statement.push_back(f);
    }
    const NamespaceContext context =
        create_namespace_context_from_antlr(namespace_bindings_of(statement));
    std::vector<NameToResolve> statement_specs;
    std::vector<const ParserFeature*> statement_identifiers;
    std::size_t spec = 0;
    for (const ParserFeature* f : identifier_features) {
      const bool named = non_empty_text(*f->feature_used);
      if (named && same(statement_number_of(*f), number)) {
        statement_specs.push_back(specs[spec]);
        statement_identifiers.push_back(f);
      }
      spec += named ? 1 : 0;
    }
    NamespaceResolver resolver(NamespaceResolver::SingleResolution{});
    const ResolvedNames resolved = resolver.resolve_names(statement_specs, context);
    for (const ParserFeature* f : statement_identifiers) {
      const Value& used = *f->feature_used;
      if (!non_empty_text(*f->feature_name)) continue;
      const std::size_t at = resolved.index_of(used.as_str());
      if (at == ResolvedNames::npos) continue;
      const std::string_view stripped = strip_prefixes(resolved[at].second);
      result.take(*f, outputs.emplace_back(
                          pf::same_text(stripped, used.as_str()) ? used : Value(stripped)));
    }
  }
}

// Gives `names` the absolute name of every feature identifier with a resolved name
// (`take`, in order); `outputs` keeps the strs of the names.
// `context_out`, when given, gets the namespace context read, unless a trace is kept.
// The identifiers that are the base of a call _n.NAME(...) chained with "." on a name _n of a
// namespace's alias, where NAME is no function of the catalogue, or the request or the registry
// holds a MACRO or UDF named NAME in the alias's namespace: the call is the one of that name (the
// dotted calls are rewritten after the translation), and the alias written as the base is no
// feature name, so it is neither refused for its underscore nor resolved.
[[gnu::cold, gnu::noinline]] std::unordered_set<const ParserFeature*> dotted_macro_bases(
    const std::vector<const ParserFeature*>& antlr_features,
    const std::vector<const ParserFeature*>& identifier_features, const NamespaceContext& context) {
  std::unordered_set<const ParserFeature*> bases;
  const std::map<std::string, std::string> aliases = context.get_alias_mapping();
  for (const ParserFeature* call : antlr_features) {
    const Value& chaining = *call->chaining_operator;
    if (!chaining.is_str() || chaining.as_str() != "DOT") continue;
    const Value& params = *call->params;
    const Value& function = *call->function;
    if (!params.is_list() || params.as_list().empty() || !params.as_list()[0].is_str() ||
        !function.is_str())
      continue;
    const std::string_view base_id = params.as_list()[0].as_str();
    for (const ParserFeature* identifier : identifier_features) {
      const Value& id = *identifier->feature_name;
      const Value& used = *identifier->feature_used;
      if (!id.is_str() || id.as_str() != base_id || !used.is_str()) continue;
      // A call of a name the catalogue does not register is the call of the alias's MACRO or
      // UDF of that name, refused as the quoted "_a.f"(...) is where there is none or where no
      // namespace has the alias.
      if (!_is_function_registered_or_alias(function.as_str())) {
        if (names_alias(used.as_str())) bases.insert(identifier);
        break;
      }
      const auto ns = aliases.find(std::string(used.as_str()));
      if (ns == aliases.end()) break;
      const std::string full = ns->second + "." + pycompat::upper(function.as_str());
      bool macro =
          std::any_of(identifier_features.begin(), identifier_features.end(),
                      [&](const ParserFeature* defined) {
                        const Value& name = *defined->feature_used;
                        return defined->is_as_name() && name.is_str() && name.as_str() == full;
                      });
      if (!macro && shared::is_valid_name(full)) {
        if (const auto store = shared::get_registry_store()) {
          const datamodel::FeaturePtr found = store->get_feature(full);
          macro = found && (found->function == "MACRO" || found->function == "UDF");
        }
      }
      if (macro) bases.insert(identifier);
      break;
    }
  }
  return bases;
}

template <class Names>
void absolute_names_into(const std::vector<const ParserFeature*>& antlr_features,
                         std::vector<Value>& outputs, Names& result, bool repeats_refused = false,
                         std::shared_ptr<const NamespaceContext>* context_out = nullptr) {
  // The trace artefact is built only when the request keeps it.
  const bool logging = shared::should_collect(shared::current_context().debug_mode, false);
  Value log;
  if (logging) {
    log = Value::dict({{Value("timestamp"), Value(utc_now_iso())},
                       {Value("namespace_context"), Value::dict()},
                       {Value("input_features"), Value::list()},
                       {Value("resolved_features"), Value::dict()},
                       {Value("antlr_mapping"), Value::dict()},
                       {Value("summary"), Value::dict()}});
  }
  NamespaceBindings b = namespace_bindings_of(antlr_features, logging ? &log : nullptr);
  if (logging) {
    log.as_dict().set(
        Value("namespace_context"),
        Value::dict({{Value("ns_use"), mappings_to_value(b.ns_use)},
                     {Value("ns_create_in"), b.ns_create_in ? Value(*b.ns_create_in) : Value()},
                     {Value("ns_from"), mappings_to_value(b.ns_from)}}));
  }
  const NamespaceContext context = create_namespace_context_from_antlr(std::move(b));
  if (context_out != nullptr && !logging)
    *context_out = std::make_shared<const NamespaceContext>(context);

  // The names are viewed in the parser's strs, which the features hold throughout.
  std::vector<NameToResolve> specs;
  specs.reserve(antlr_features.size());
  bool bare_underscore = false;
  // The identifiers, kept for the mapping pass below.
  std::vector<const ParserFeature*> identifier_features;
  identifier_features.reserve(antlr_features.size());
  for (const ParserFeature* view : antlr_features) {
    const ParserFeature& f = *view;
    if (f.known_kind != KnownKind::kFeatureIdentifier) continue;
    identifier_features.push_back(&f);
    const Value& used = *f.feature_used;
    if (!non_empty_text(used)) {
      if (used.is_str()) refuse_empty_feature_name(f);
      continue;
    }
    const bool with = f.in_namespace("_");
    const bool returned = f.is_as_name();
    if (logging) {
      log.as_dict()
          .at(Value("input_features"))
          .as_list()
          .append(Value::dict({{Value("type"), Value("FEATURE_IDENTIFIER")},
                               {Value("antlr_id"), *f.feature_name},
                               {Value("feature_name"), used},
                               {Value("is_returned"), Value(returned)},
                               {Value("context"), *f.context},
                               {Value("namespace"), *f.ns},
                               {Value("is_with_feature"), Value(with)}}));
    }
    specs.push_back({used.as_str(), returned, "multi1", with});
    if (names_alias(used.as_str())) bare_underscore = true;
  }
  // The bases of dotted macro calls on an alias read as written, outside the resolution.
  std::unordered_set<const ParserFeature*> macro_bases;
  if (bare_underscore) {
    macro_bases = dotted_macro_bases(antlr_features, identifier_features, context);
    if (!macro_bases.empty()) {
      specs.clear();
      for (const ParserFeature* f : identifier_features) {
        const Value& used = *f->feature_used;
        if (non_empty_text(used) && !macro_bases.contains(f))
          specs.push_back({used.as_str(), f->is_as_name(), "multi1", f->in_namespace("_")});
      }
    }
  }
  NamespaceResolver resolver(NamespaceResolver::SingleResolution{});
  if (!logging && resolver.resolves_locally(specs, context)) {
    resolver.validate_names(specs, repeats_refused);
    local_names_into(identifier_features, outputs, result);
    return;
  }
  if (one_alias_for_two_namespaces(context.ns_from)) {
    names_by_statement_into(antlr_features, identifier_features, specs, outputs, result);
    return;
  }
  const ResolvedNames resolved = resolver.resolve_names(specs, context);
  if (logging) {
    Value resolved_value = Value::dict();
    for (const auto& [name, absolute] : resolved.entries())
      resolved_value.as_dict().set(Value(name), Value(absolute));
    log.as_dict().set(Value("resolved_features"), resolved_value);
  }

  result.reserve(identifier_features.size());
  // The output str of each resolved name, made at its first identifier.
  outputs.assign(resolved.size(), Value());
  Value* mapping = logging ? &log.as_dict().at(Value("antlr_mapping")) : nullptr;
  for (const ParserFeature* identifier : identifier_features) {
    const ParserFeature& f = *identifier;
    const Value& used = *f.feature_used;
    const Value& id = *f.feature_name;
    if (!non_empty_text(used) || !non_empty_text(id)) continue;
    const std::size_t at = resolved.index_of(used.as_str());
    if (at == ResolvedNames::npos) {
      if (!macro_bases.empty() && macro_bases.contains(identifier)) result.take(f, used);
      continue;
    }
    const std::string& absolute_text = resolved[at].second;
    Value& output = outputs[at];
    if (output.is_none()) {
      // A local name mostly reads as written: the written str then serves.
      const std::string_view stripped = strip_prefixes(absolute_text);
      output = pf::same_text(stripped, used.as_str()) ? used : Value(stripped);
    }
    result.take(f, output);
    if (mapping == nullptr) continue;
    const std::string* absolute = &absolute_text;
    const std::size_t held = mapping->as_dict().size();
    mapping->as_dict().set(
        id, Value::dict({{Value("original_name"), used},
                         {Value("new_system_resolved"), Value(*absolute)},
                         {Value("legacy_format_output"), output},
                         {Value("antlr_namespace"), *f.ns},
                         {Value("is_with_feature"),
                          Value(held < specs.size() && specs[held].is_with_feature)}}));
  }
  if (!logging) return;
  log.as_dict().set(
      Value("summary"),
      Value::dict(
          {{Value("total_antlr_features"), Value(static_cast<std::int64_t>(antlr_features.size()))},
           {Value("feature_identifiers"),
            Value(static_cast<std::int64_t>(identifier_features.size()))},
           {Value("resolved_count"), Value(static_cast<std::int64_t>(resolved.size()))},
           {Value("antlr_mappings"), Value(static_cast<std::int64_t>(result.size()))}}));
  shared::add_output_data("namespace_resolution_log", log, shared::DebugStage::PARSING,
                          shared::DebugLevel::TRACE);
}

}  // namespace

IdsToNameValues absolute_names_of(const std::vector<const ParserFeature*>& antlr_features) {
  std::vector<Value> outputs;
  NameMap names;
  absolute_names_into(antlr_features, outputs, names);
  return std::move(names.map);
}

Value& add_absolute_names_to_antlr_features(Value& antlr_features) {
  std::vector<ParserFeature> views = view_parser_features(antlr_features);
  add_absolute_names(views);
  return antlr_features;
}

void add_absolute_names(std::vector<ParserFeature>& antlr_features, bool repeats_refused,
                        std::shared_ptr<const NamespaceContext>* namespace_context) {
  std::vector<const ParserFeature*> top;
  top.reserve(antlr_features.size());
  for (const ParserFeature& f : antlr_features) {
    if (f.dict->is_dict() && !ParserFeature::has(f.nested_query_name)) top.push_back(&f);
  }
  // The names are looked up by the ids in place: the features' strs hold the ids, and the
  // outputs their names, throughout.
  std::vector<Value> outputs;
  NameTable names;
  // The context is read from every feature given only when each is a top-level one.
  absolute_names_into(top, outputs, names, repeats_refused,
                      top.size() == antlr_features.size() ? namespace_context : nullptr);
  // Whether a name went into a parser dictionary (which may move a view's entries).
  bool wrote_dict = false;
  // The first feature taken that the walk has not reached.
  std::size_t next_taken = 0;
  for (ParserFeature& f : antlr_features) {
    // A dictionary listed twice may have moved under its other view, once a name went into
    // one (the views given are valid).
    if (wrote_dict && f.is_stale()) f = ParserFeature(*f.dict);
    // Only text ids are resolved, so a feature without a text id has no name to take.
    if (!f.feature_name->is_str()) continue;
    const Value* absolute = nullptr;
    if (!names.repeated && next_taken < names.taken.size() && names.taken[next_taken].first == &f) {
      absolute = names.taken[next_taken++].second;
    } else {
      const Value* const* found =
          names.table.find(f.id, TextTable<const Value*>::str_hash(*f.feature_name));
      if (found == nullptr) continue;
      absolute = *found;
    }
    const std::string_view text = absolute->as_str();
    Value name = text.starts_with("MAIN.") ? Value(text.substr(5)) : *absolute;
    if (f.collected != nullptr) {
      // The parser's dictionary stays as it is: the name is held beside it.
      if (f.writable_collected == nullptr) {
        throw shared::ApplicationException("COLLECTED-FEATURE-READ-ONLY",
                                           "The absolute name of antlr_feature=" + f.repr() +
                                               " cannot be written: its view is read-only.");
      }
      CollectedFeature& collected = *f.writable_collected;
      collected.absolute_name = std::move(name);
      collected.has_absolute_name = true;
      f.feature_absolute_name = &collected.absolute_name;
      continue;
    }
    pycompat::Dict& dict = const_cast<Value&>(*f.dict).as_dict();
    dict.set("feature_absolute_name"_pv, std::move(name));
    wrote_dict = true;
    // The new entry may move the dictionary's entries, and the view's pointers with them;
    // else a new key is the last entry, and a key held already kept its place.
    if (f.is_stale()) {
      f = ParserFeature(*f.dict);
    } else if (!ParserFeature::has(f.feature_absolute_name)) {
      f.feature_absolute_name = &std::prev(dict.end())->value;
    }
  }
  // Views made before a later feature's entry moved their shared dictionary (each view was
  // made current as the pass reached it, so only a written dictionary moves one).
  if (!wrote_dict) return;
  for (ParserFeature& f : antlr_features) {
    if (f.is_stale()) f = ParserFeature(*f.dict);
  }
}

namespace {
NamespaceContext namespace_context_of(const std::vector<ParserFeature>& views) {
  return create_namespace_context_from_antlr(namespace_bindings_of(addresses_of(views)));
}
}  // namespace

NamespaceContext namespace_context_from_antlr_features(const Value& antlr_features) {
  return namespace_context_of(view_parser_features(antlr_features));
}

NamespaceContext namespace_context_from_antlr_features(const CollectedFeatures& antlr_features) {
  // Only two entries of each feature are read: they are looked up by key, not found by a view
  // of all its entries. The entries are those its view would point at: "properties" held
  // beside a dictionary the entry does not own, "from" in the dictionary.
  static constexpr pycompat::StrKey kProperties("properties");
  static constexpr pycompat::StrKey kFrom("from");
  const auto entries_of = [](const CollectedFeature& f) {
    const pycompat::Dict* d = f.dict.is_dict() ? &f.dict.as_dict() : nullptr;
    const Value* from = d != nullptr ? d->find(kFrom) : nullptr;
    const Value* properties = !f.owns_dict   ? f.properties
                              : d != nullptr ? d->find(kProperties)
                                             : nullptr;
    return DeclarationEntries{properties != nullptr ? *properties : kMissingEntry,
                              from != nullptr ? *from : kMissingEntry};
  };
  return create_namespace_context_from_antlr(
      bindings_of(antlr_features.entries(), entries_of, nullptr));
}

Value FeatureDetails::to_value() const {
  Value names = Value::dict();
  for (const auto& [id, name] : ids_to_feature_names) names.as_dict().set(Value(id), Value(name));
  Value exprs = Value::dict();
  for (const auto& [id, expr] : ids_to_exprs)
    exprs.as_dict().set(Value(id), datamodel::expr_to_json(expr));
  return Value::dict(
      {{Value("antlr_features"), antlr_features.list()},
       {Value("ids_to_feature_names"), std::move(names)},
       {Value("ids_to_exprs"), std::move(exprs)},
       {Value("local_features"), local_features ? local_features->to_dict() : Value()}});
}

namespace {

// The entry; with `namespace_context` given, it also gets the namespace context the name
// resolution read where it read it from every parser feature (their views point at the
// entries namespace_context_from_antlr_features reads: "properties" beside a dictionary the
// entry does not own, "from" in the dictionary), so that no later step looks those entries
// up again in every dictionary; else it is left null, for a step to read when it needs it.
FeatureDetails feature_details(parser::AntlrActions& antlr_actions,
                               const Value& used_global_properties, bool skip_namespace_resolution,
                               std::shared_ptr<const NamespaceContext>* namespace_context) {
  const Value selected = Value::list();
  // Kept by the collected features for the flags made where they are read.
  const auto selection = std::make_shared<Selection>();
  auto test = std::make_shared<const SelectionTest>(
      [selection](const Value& used, const Value& name) { return selection->selects(used, name); });
  CollectedFeatures features =
      collect(antlr_actions.list(), used_global_properties, *selection, test.get());
  features.keep_selection_test(std::move(test));
  // From here on each parser feature is read through its view.
  std::vector<ParserFeature> views = view_parser_features(features, antlr_actions.kept_memo.get());
  // The places of the kinds the passes below read alone, found once for all of them.
  KindPlaces places(views);
  select_from_views(views, places.selection_readers(), *selection);
  refuse_non_bind_for_assignments(views, places.alias_items());
  const Value& attachments = antlr_actions.comment_attachments;
  bool attached = false;
  if (attachments.is_dict() && !attachments.as_dict().empty()) {
    attached = comments_to_attach(attachments, places);
    if (attached) {
      // Comments are written into the features: each gets a dictionary of its own.
      antlr_actions.kept_text_comments =
          parser::comments::comments_inside_kept_texts(features.own_dicts(), attachments);
      parser::comments::apply_comment_attachments(features.own_dicts(), attachments);
      views = view_parser_features(features);
      // The views of the dictionaries made (the same features, in the same order).
      places = KindPlaces(views);
    }
  }
  refuse_duplicate_definitions(views, places.alias_items());
  if (namespace_context != nullptr) namespace_context->reset();
  if (!skip_namespace_resolution) {
    add_absolute_names(views, true, namespace_context);
  } else {
    // The resolution refuses a name written "" where it reads the names; without it
    // (a request to format) the names are read for that alone.
    for (const ParserFeature& f : views) {
      if (f.known_kind == KnownKind::kFeatureIdentifier && f.feature_used->is_str() &&
          f.feature_used->as_str().empty())
        refuse_empty_feature_name(f);
    }
  }
  ConstructedFeatures built = features_from_views(views, places, selected,
                                                  skip_namespace_resolution, selection->conditions);
  FeatureDetails details{.antlr_features = std::move(features),
                         .ids_to_feature_names = std::move(built.ids_to_feature_names),
                         .ids_to_exprs = std::move(built.ids_to_exprs),
                         .local_features = std::move(built.local_features)};
  if (shared::should_collect(shared::current_context().debug_mode, false)) {
    shared::add_output_data("get_feature_details_from_antlr_actions", details.to_value(),
                            shared::DebugStage::PARSING, shared::DebugLevel::DEBUG);
  }
  return details;
}

}  // namespace

FeatureDetails get_feature_details_from_antlr_actions(parser::AntlrActions& antlr_actions,
                                                      const Value& used_global_properties,
                                                      bool skip_namespace_resolution) {
  return feature_details(antlr_actions, used_global_properties, skip_namespace_resolution, nullptr);
}

RequestTranslation translate_request(BaseState& state,
                                     const pycompat::Value& used_global_properties,
                                     bool names_as_written, bool keep_record) {
  // The request entry owns the parsed actions and hands them to every step; only the
  // translation writes them.
  auto& actions = const_cast<parser::AntlrActions&>(state.antlr_actions);
  // The base steps read the namespace context of the parser features set here.
  FeatureDetails details =
      feature_details(actions, used_global_properties, names_as_written, &state.namespace_context);
  RequestTranslation out;
  if (keep_record) out.record = details.to_value();
  out.ids_to_exprs = std::move(details.ids_to_exprs);
  state.local_features = std::move(details.local_features);
  state.ids_to_feature_names =
      std::make_shared<const IdsToFeatureNames>(std::move(details.ids_to_feature_names));
  state.antlr_features = std::move(details.antlr_features);
  return out;
}

}  // namespace lumora::translator
