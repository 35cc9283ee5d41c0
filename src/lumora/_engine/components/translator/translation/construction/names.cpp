// Generated names of parser features, what a parameter reference stands for, the null
// test of statement properties, and the duplicate-binding check of stored features.

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using datamodel::Feature;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using pycompat::Value;

using NameSet = std::set<std::string, std::less<>>;

ParserFeatureIndex::ParserFeatureIndex(const std::vector<ParserFeature>& views, bool first_wins) {
  add(views, first_wins);
}

ParserFeatureIndex::ParserFeatureIndex(const Value& antlr_features, bool first_wins)
    : own_views_(view_parser_features(antlr_features)) {
  add(own_views_, first_wins);
}

void ParserFeatureIndex::add(const std::vector<ParserFeature>& views, bool first_wins) {
  by_id_ = TextTable<const ParserFeature*>(views.size());
  for (const ParserFeature& f : views) {
    if (f.feature_name->is_none()) continue;
    // A text id is the str's own text: its kept hash is used.
    const auto [at, added] =
        f.feature_name->is_str()
            ? by_id_.try_emplace(f.id, TextTable<const ParserFeature*>::str_hash(*f.feature_name),
                                 &f)
            : by_id_.try_emplace(f.id, &f);
    if (!added) {
      repeated_ids_ = true;
      if (!first_wins) *at = &f;
    }
  }
}

const ParserFeature* ParserFeatureIndex::find(std::string_view id) const noexcept {
  const ParserFeature* const* found = by_id_.find(id);
  return found != nullptr ? *found : nullptr;
}

std::string _resolve_param_identity(const Value& param_id, const ParserFeatureIndex& index,
                                    NameSet* visited) {
  if (param_id.is_none()) return "";
  NameSet fresh;
  if (visited == nullptr) visited = &fresh;
  if (param_id.is_list()) {
    std::string out = "[";
    bool first = true;
    for (const Value& item : param_id.items()) {
      NameSet own = *visited;  // siblings do not see each other's visits
      if (!first) out += ",";
      first = false;
      out += _resolve_param_identity(item, index, &own);
    }
    return out + "]";
  }
  std::string key = pf::text(param_id);
  if (visited->contains(key)) return key;
  visited->insert(key);
  const ParserFeature* found = index.find(key);
  if (found == nullptr || found->is_empty()) return key;
  for (const Value* v :
       {found->value, found->expression, found->feature_used, found->feature_absolute_name}) {
    if (!v->is_none()) return pf::text(*v);
  }
  const Value& params = *found->params;
  if (params.is_list() && params.items().size() == 1) {
    return _resolve_param_identity(params.items()[0], index, visited);
  }
  return key;
}

std::string _resolve_param_identity(const Value& param_id, const Value& antlr_features) {
  return _resolve_param_identity(param_id, ParserFeatureIndex(antlr_features, true));
}

namespace {

// The first six characters of the hash of the parts joined by "|".
std::string hash_part(const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += "|";
    joined += parts[i];
  }
  return shared::alphanum_hash(joined).substr(0, 6);
}

std::string content_part(const ParserFeature& antlr_feature, const ParserFeatureIndex& index) {
  const std::string_view kind = antlr_feature.kind;
  // Only the two content-named kinds read their parameters.
  const Value& params =
      kind == "EXTRACT" || kind == "EVAL_CONST" ? *antlr_feature.params : pf::none_value();
  const std::size_t count = params.is_list() ? params.items().size() : 0;
  auto param = [&params, count](std::size_t i) -> const Value& {
    return i < count ? params.items()[i] : pf::none_value();
  };
  if (kind == "EXTRACT") {
    std::vector<std::string> parts = {"EXTRACT"};
    if (count > 0) {
      if (param(0).truthy()) parts.push_back(_resolve_param_identity(param(0), index));
      if (param(1).truthy()) parts.push_back("POS:" + _resolve_param_identity(param(1), index));
      if (param(2).truthy()) parts.push_back("FIELD:" + _resolve_param_identity(param(2), index));
    }
    return hash_part(parts);
  }
  if (kind == "EVAL_CONST") {
    std::vector<std::string> parts = {"EVAL_CONST"};
    if (count >= 1) parts.push_back(_resolve_param_identity(param(0), index));
    if (count >= 2) parts.push_back("TYPE:" + _resolve_param_identity(param(1), index));
    return hash_part(parts);
  }
  const std::string_view id = antlr_feature.id;
  return id.size() > 3 ? std::string(id.substr(3, 6)) : std::string();
}

}  // namespace

std::string _create_unnamed_name(const ParserFeature& antlr_feature,
                                 const NameSet& antlr_feature_ids_selected,
                                 const ParserFeatureIndex& index) {
  // The prefixes, each padded to the 16 bytes of the longest: a prefix is copied as a block
  // of that fixed size.
  static constexpr std::string_view kPrefixes[3] = {"ANONYMOUS_", "UNNAMED_FIELD_",
                                                    "UNNAMED_FEATURE_"};
  static constexpr char kPadded[3][16] = {
      {'A', 'N', 'O', 'N', 'Y', 'M', 'O', 'U', 'S', '_'},
      {'U', 'N', 'N', 'A', 'M', 'E', 'D', '_', 'F', 'I', 'E', 'L', 'D', '_'},
      {'U', 'N', 'N', 'A', 'M', 'E', 'D', '_', 'F', 'E', 'A', 'T', 'U', 'R', 'E', '_'}};
  const std::size_t which =
      antlr_feature.feature_name->is_str() && antlr_feature_ids_selected.contains(antlr_feature.id)
          ? 0
      : ParserFeature::has(antlr_feature.nested_query_name) ? 1
                                                            : 2;
  const std::string_view prefix = kPrefixes[which];
  // The usual part, six characters of the id, is written straight after the prefix: the
  // name (at most 22 characters) is put together in place and made in one step.
  const std::string_view kind = antlr_feature.kind;
  if (kind != "EXTRACT" && kind != "EVAL_CONST") {
    const std::string_view id = antlr_feature.id;
    const std::string_view part = id.size() > 3 ? id.substr(3, 6) : std::string_view();
    char text[32];
    std::memcpy(text, kPadded[which], sizeof kPadded[which]);
    // The usual six characters as a copy of that fixed size.
    if (part.size() == 6) {
      std::memcpy(text + prefix.size(), part.data(), 6);
    } else {
      std::memcpy(text + prefix.size(), part.data(), part.size());
    }
    return std::string(text, prefix.size() + part.size());
  }
  return std::string(prefix) + content_part(antlr_feature, index);
}

std::string _create_unnamed_name(const Value& antlr_feature,
                                 const NameSet& antlr_feature_ids_selected,
                                 const ParserFeatureIndex& index) {
  return _create_unnamed_name(ParserFeature(antlr_feature), antlr_feature_ids_selected, index);
}

std::string _create_unnamed_name(const Value& antlr_feature,
                                 const Value& antlr_feature_ids_selected,
                                 const Value& antlr_features) {
  NameSet selected;
  for (const Value& id : antlr_feature_ids_selected.items()) selected.insert(pf::text(id));
  return _create_unnamed_name(antlr_feature, selected, ParserFeatureIndex(antlr_features, true));
}

bool _property_is_null(const Value& property_value) {
  if (property_value.is_none()) return true;
  if (property_value.is_tuple() || property_value.is_list()) {
    const auto items = property_value.items();
    return items.size() == 2 && items[0].is_none() && items[1].is_none();
  }
  return false;
}

// --- duplicate bindings ---------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 5> kBindingFunctions = {
    "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS"};

bool is_binding_function(std::string_view function) {
  return std::find(kBindingFunctions.begin(), kBindingFunctions.end(), function) !=
         kBindingFunctions.end();
}

// The place of a counted function among INPUT and the binding functions, or -1 for a
// function that is not counted.
int counted_place(std::string_view function) {
  if (function == "INPUT") return 0;
  const auto at = std::find(kBindingFunctions.begin(), kBindingFunctions.end(), function);
  return at == kBindingFunctions.end() ? -1 : 1 + static_cast<int>(at - kBindingFunctions.begin());
}

// A binding function with a "features" parameter.
const datamodel::ExprPtr* binding_features(const Feature& feature) {
  if (!is_binding_function(feature.function)) return nullptr;
  return feature.params.find("features");
}

}  // namespace

BindingCheck::BindingCheck(const LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_all())
    remember(name, feature, local_features);
}

std::vector<std::string> BindingCheck::bound_names(const Feature& feature,
                                                   const LocalFeatures& local_features) const {
  std::vector<std::string> out;
  const datamodel::ExprPtr* features = binding_features(feature);
  if (features == nullptr || !*features) return out;
  if ((*features)->is_identifier()) {
    out.push_back((*features)->get_value_str());
    return out;
  }
  for (const Value& v : (*features)->get_inner_values(&local_features)) {
    if (!v.is_none()) out.push_back(pf::text(v));
  }
  return out;
}

void BindingCheck::remember(const std::string& stored_name, const FeaturePtr& feature,
                            const LocalFeatures& local_features) {
  if (!feature || binding_features(*feature) == nullptr) return;
  remember_names(stored_name, feature, bound_names(*feature, local_features));
}

void BindingCheck::remember_names(const std::string& stored_name, const FeaturePtr& feature,
                                  std::vector<std::string> names) {
  for (std::string& name : names) {
    if (std::vector<StoredBinding>* held = bindings_.find(name)) {
      held->push_back({stored_name, feature});
    } else {
      bindings_.set(std::move(name), {StoredBinding{stored_name, feature}});
    }
  }
}

void BindingCheck::store(LocalFeatures& local_features, const std::string& feature_name,
                         Feature feature, bool exception_if_exists) {
  store(local_features, feature_name, std::make_shared<Feature>(std::move(feature)),
        exception_if_exists);
}

void BindingCheck::store(LocalFeatures& local_features, const std::string& feature_name,
                         FeaturePtr stored, bool exception_if_exists) {
  const Feature& feature = *stored;
  // The names a binding feature binds, read once for the check and for remembering it. They
  // are read from its "features" parameter alone (an identifier, or an array whose elements
  // are read as written), so storing the feature does not change them.
  // The function's place among the counted ones, found once for both tests: a binding
  // function is counted after INPUT.
  const int place = counted_place(feature.function);
  const bool binds = place > 0 && feature.params.find("features") != nullptr;
  std::vector<std::string> bound;
  if (binds) bound = bound_names(feature, local_features);
  if (exception_if_exists && place >= 0) {
    // A name is bound more than once when the functions that define it (the new feature's,
    // the feature the set holds under it, and the bindings of it the set still holds) are
    // all counted and one of them comes twice: each function is counted in its place.
    auto refuse_repeated = [&](const std::string& bound) {
      int counts[1 + kBindingFunctions.size()] = {};
      bool all_counted = true;
      auto count = [&](std::string_view function) {
        const int place = counted_place(function);
        if (place < 0) {
          all_counted = false;
        } else {
          ++counts[place];
        }
      };
      ++counts[place];
      if (const Feature* held = local_features.get(bound)) count(held->function);
      if (const std::vector<StoredBinding>* bindings = bindings_.find(bound)) {
        for (const StoredBinding& b : *bindings) {
          // Only bindings the set still holds count.
          if (local_features.get(b.stored_name) == b.feature.get()) count(b.feature->function);
        }
      }
      const bool repeated =
          std::any_of(std::begin(counts), std::end(counts), [](int n) { return n > 1; });
      if (all_counted && repeated) {
        throw shared::UserException(
            "DUPLICATE-BINDING-DEFINITION",
            "Feature binding '" + bound + "' is defined multiple times in the statement.");
      }
    };
    if (binds) {
      for (const std::string& name : bound) refuse_repeated(name);
    } else {
      refuse_repeated(feature_name);
    }
  }
  // A feature that binds no names is only stored: its handle is moved in.
  if (!binds) {
    local_features.set(feature_name, std::move(stored));
    return;
  }
  // The stored feature is remembered by its own handle: no second lookup finds it.
  local_features.set(feature_name, stored);
  remember_names(feature_name, stored, std::move(bound));
}

void _set_local_feature_or_raise_if_exists(LocalFeatures& local_features_output,
                                           const std::string& feature_name, Feature feature,
                                           bool exception_if_exists) {
  BindingCheck(local_features_output)
      .store(local_features_output, feature_name, std::move(feature), exception_if_exists);
}

}  // namespace lumora::translator
