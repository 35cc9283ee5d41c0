// Comments of parser features moved onto the local features they document: alias items,
// commented literals, references in another clause than the definition, and operands of
// registered calls.

#include <array>
#include <algorithm>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/translation/antlr_construction.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "pycompat/interned.hpp"

namespace lumora::translator {

using datamodel::Feature;
using datamodel::LocalFeatures;
using pycompat::Value;
using namespace pycompat::literals;

namespace {

constexpr pycompat::StrKey kCommentKeys[] = {"leading_comments", "trailing_comments",
                                             "trailing_comment_anchors"};
constexpr std::array<std::string_view, 3> kFeatureLevelTrailingAnchors = {
    "SelectSingleExpr", "SelectSingleAssign", "FeatureIdentifierDefault"};
constexpr std::array<std::string_view, 3> kUnnamedPrefixes = {"UNNAMED_FEATURE_", "UNNAMED_FIELD_",
                                                              "ANONYMOUS_"};

std::span<const Value> list_items(const Value& v) {
  return (v.is_list() || v.is_tuple()) ? v.items() : std::span<const Value>();
}

bool holds_text(const Value& list, const Value& text) {
  const auto items = list.items();
  return std::find(items.begin(), items.end(), text) != items.end();
}

// The feature's own metadata dictionary, to write into (made when missing).
Value& meta_of(Feature& feature) {
  if (!feature.meta.is_dict()) feature.meta = Value::dict();
  return feature.meta.mut();
}

// The dictionary under the key, added when missing.
Value& child_dict(Value& map, std::string_view key) {
  if (Value* found = map.as_dict().find(key); found != nullptr && found->is_dict()) return *found;
  pf::set(map, key, Value::dict());
  return *map.as_dict().find(key);
}

// The same with a shared key value (see pycompat/interned.hpp): the pass adds the entry to
// the metadata of every registered call, so no key text is encoded per call.
Value& child_dict(Value& map, const Value& key) {
  pycompat::Dict& dict = map.as_dict();
  if (Value* found = dict.find(key)) {
    if (!found->is_dict()) *found = Value::dict();
    return *found;
  }
  // A new key is the last entry (appended without a second lookup: it was just missed).
  dict.insert_new(key, Value::dict());
  return dict.value_at(dict.size() - 1);
}

// Whether a called name is a registered function, asked of the registry once per name in
// a pass: the parser features of a request use few distinct kinds, so the first sixteen
// answers are kept in a short list that is cheaper to search than the registry's cache.
class RegisteredCalls {
 public:
  bool operator()(std::string_view name) {
    // The parser writes a kind's name as one shared str: its text is mostly the one seen.
    for (const auto& [known, answer] : answers_) {
      if (known.data() == name.data() && known.size() == name.size()) return answer;
    }
    for (const auto& [known, answer] : answers_) {
      if (known == name) return answer;
    }
    const bool answer = is_function_registered_or_alias(name);
    if (answers_.size() < 16) answers_.emplace_back(name, answer);
    return answer;
  }

 private:
  // The names are viewed in place: the parser features hold them for the pass.
  std::vector<std::pair<std::string_view, bool>> answers_;
};

const std::string* local_name_of(const IdsToFeatureNames& ids_to_feature_names,
                                 const ParserFeature& antlr_feature) {
  return ids_to_feature_names.find(antlr_feature.id, antlr_feature.id_hash);
}

// A place in the request text: (line, column).
using TextPlace = std::pair<std::int64_t, std::int64_t>;

// The first and last places of a parser feature, when it records them.
std::optional<std::pair<TextPlace, TextPlace>> places_of(const ParserFeature& f) {
  const Value* ends[] = {f.start_line, f.start_column, f.stop_line, f.stop_column};
  if (std::any_of(std::begin(ends), std::end(ends), [](const Value* v) { return !v->is_int(); }))
    return std::nullopt;
  return std::make_pair(TextPlace{f.start_line->as_int(), f.start_column->as_int()},
                        TextPlace{f.stop_line->as_int(), f.stop_column->as_int()});
}

// Calls that name features by their text (VARIANT's replaced features, MACRO's inputs) take
// a name token with no place in the text as the operand, while a comment written after the
// name stays on the reference the parser recorded where the name is written. That
// reference, with the token's name and inside the call's text, stands for the token.
const ParserFeature* written_reference_of(const ParserFeature& token, const ParserFeature& call,
                                          std::span<const ParserFeature* const> commented) {
  if (places_of(token) || token.feature_used->is_none()) return nullptr;
  const std::optional<std::pair<TextPlace, TextPlace>> call_places = places_of(call);
  if (!call_places) return nullptr;
  for (const ParserFeature* reference : commented) {
    const std::optional<std::pair<TextPlace, TextPlace>> at = places_of(*reference);
    if (at && *reference->feature_used == *token.feature_used && call_places->first <= at->first &&
        at->second <= call_places->second)
      return reference;
  }
  return nullptr;
}

// The commented identifier references that no call takes as an operand: those that may
// stand for a call's name token.
std::vector<const ParserFeature*> commented_unused_references(
    const std::vector<ParserFeature>& antlr_features,
    const std::set<std::string, std::less<>>& operands) {
  std::vector<const ParserFeature*> out;
  for (const ParserFeature& f : antlr_features) {
    if (f.is_as_name() || !ParserFeature::has(f.trailing_comments)) continue;
    if (f.known_kind != KnownKind::kFeatureIdentifier &&
        f.known_kind != KnownKind::kFeatureOrFieldIdentifier)
      continue;
    if (!operands.contains(f.id)) out.push_back(&f);
  }
  return out;
}

// Whether the reference stands for the name token of a call (see written_reference_of).
bool stands_for_name_token(const ParserFeature& reference,
                           const std::vector<ParserFeature>& antlr_features,
                           const ParserFeatureIndex& index) {
  const ParserFeature* const commented[] = {&reference};
  for (const ParserFeature& call : antlr_features) {
    if (call.known_kind != KnownKind::kOther || !pf::non_empty_list(*call.params)) continue;
    for (const Value& param : call.params->items()) {
      for (const Value& id : param.is_list() ? param.items() : std::span<const Value>(&param, 1)) {
        const ParserFeature* token = id.is_str() ? index.find(id.as_str()) : nullptr;
        if (token != nullptr && written_reference_of(*token, call, commented) != nullptr)
          return true;
      }
    }
  }
  return false;
}

}  // namespace

void _merge_antlr_comments_into_meta(const ParserFeature& antlr_feature, Value& meta) {
  const Value* lists[] = {antlr_feature.leading_comments, antlr_feature.trailing_comments,
                          antlr_feature.trailing_comment_anchors};
  for (std::size_t i = 0; i < std::size(kCommentKeys); ++i) {
    const Value& list = *lists[i];
    if (pf::non_empty_list(list)) {
      pf::set(meta, kCommentKeys[i],
              Value::list(std::vector<Value>(list.items().begin(), list.items().end())));
    }
  }
}

void _merge_antlr_comments_into_meta(const Value& antlr_feature, Value& meta) {
  _merge_antlr_comments_into_meta(ParserFeature(antlr_feature), meta);
}

std::string _as_name_local_feature_name(const Value& antlr_feature,
                                        bool skip_namespace_resolution) {
  return as_name_local_feature_name_of(ParserFeature(antlr_feature), skip_namespace_resolution);
}

std::string as_name_local_feature_name_of(const ParserFeature& antlr_feature,
                                          bool skip_namespace_resolution) {
  std::string name = pf::text(*antlr_feature.feature_used);
  if (skip_namespace_resolution) return name;
  // A name written through a namespace alias (_n.v, in WITH as in SELECT) defines the
  // feature of the alias's namespace: its resolved name, which its references read too.
  if (name.starts_with('_') && ParserFeature::has(antlr_feature.feature_absolute_name) &&
      antlr_feature.feature_absolute_name->is_str())
    return std::string(antlr_feature.feature_absolute_name->as_str());
  // A definition of the WITH clause (namespace "_") keeps its own name under CREATE FEATURES
  // IN, as the names resolve it and so the references to it: only the statement's other
  // definitions are named in the statement's namespace.
  const Value& own = *antlr_feature.ns;
  if (own.is_str() && own.as_str() == "_") return name;
  const Value& namespace_in = pf::get(*antlr_feature.properties, "namespace_in");
  const Value& ns = namespace_in.truthy() ? namespace_in : own;
  if (ns.is_none()) return name;
  const std::string ns_text = pf::text(ns);
  if (ns_text == "_" || ns_text == "MAIN") return name;
  return ns_text + "." + name;
}

void _propagate_as_name_comments_to_local_features(const Value& antlr_features,
                                                   LocalFeatures& local_features_output,
                                                   bool skip_namespace_resolution) {
  _propagate_as_name_comments_to_local_features(view_parser_features(antlr_features),
                                                local_features_output, skip_namespace_resolution);
}

void _propagate_as_name_comments_to_local_features(const std::vector<ParserFeature>& antlr_features,
                                                   LocalFeatures& local_features_output,
                                                   bool skip_namespace_resolution) {
  for (const ParserFeature& f : antlr_features) {
    if (!f.is_as_name() || f.in_namespace("__FOR__")) continue;
    // Without a comment list there is nothing to merge (the features made here all hold a
    // metadata dictionary), so the name is not made.
    if (!pf::non_empty_list(*f.leading_comments) && !pf::non_empty_list(*f.trailing_comments) &&
        !pf::non_empty_list(*f.trailing_comment_anchors))
      continue;
    Feature* feature =
        local_features_output.get(as_name_local_feature_name_of(f, skip_namespace_resolution));
    if (feature != nullptr) _merge_antlr_comments_into_meta(f, meta_of(*feature));
  }
}

void _ensure_commented_literal_value_features(const Value& antlr_features,
                                              const IdsToFeatureNames& ids_to_feature_names,
                                              const IdsToExprs& ids_to_exprs,
                                              LocalFeatures& local_features_output) {
  _ensure_commented_literal_value_features(view_parser_features(antlr_features),
                                           ids_to_feature_names, ids_to_exprs,
                                           local_features_output);
}

void _ensure_commented_literal_value_features(const std::vector<ParserFeature>& antlr_features,
                                              const IdsToFeatureNames& ids_to_feature_names,
                                              const IdsToExprs& ids_to_exprs,
                                              LocalFeatures& local_features_output) {
  for (const ParserFeature& f : antlr_features) {
    if (f.known_kind != KnownKind::kFeatureLiteral) continue;
    if (!pf::non_empty_list(*f.leading_comments) && !pf::non_empty_list(*f.trailing_comments)) {
      continue;
    }
    const std::string* name = local_name_of(ids_to_feature_names, f);
    if (name == nullptr) continue;
    if (Feature* held = local_features_output.get(*name)) {
      _merge_antlr_comments_into_meta(f, meta_of(*held));
      continue;
    }
    const datamodel::ExprPtr* expr = ids_to_exprs.find(f.id, f.id_hash);
    if (expr == nullptr) continue;
    FeatureDefinition d;
    d.name = *name;
    d.function = "VALUE";
    d.params.set("value", *expr);
    const Value& properties = *f.properties;
    d.properties = properties.is_dict() ? properties.shallow_copy() : Value::dict();
    d.merge_position_of(f);
    if (d.meta.is_none()) d.meta = Value::dict();
    _merge_antlr_comments_into_meta(f, d.meta);
    Value formatting = formatting_info_of(f);
    if (!pf::has(formatting, "stylistic_form"))
      pf::set(formatting, "stylistic_form", Value("LITERAL"));
    d.merge_formatting(std::move(formatting));
    local_features_output.set(*name, create_feature_from_definition(std::move(d)));
  }
}

void _propagate_site_comments_to_local_features(const Value& antlr_features,
                                                const IdsToFeatureNames& ids_to_feature_names,
                                                LocalFeatures& local_features_output) {
  _propagate_site_comments_to_local_features(view_parser_features(antlr_features),
                                             ids_to_feature_names, local_features_output);
}

void _propagate_site_comments_to_local_features(const std::vector<ParserFeature>& antlr_features,
                                                const IdsToFeatureNames& ids_to_feature_names,
                                                LocalFeatures& local_features_output) {
  // The ids used as operands are gathered only once a commented identifier needs them.
  std::optional<std::set<std::string, std::less<>>> operands;
  std::optional<ParserFeatureIndex> index;
  for (const ParserFeature& f : antlr_features) {
    if (f.is_as_name()) continue;
    if (f.known_kind != KnownKind::kFeatureIdentifier &&
        f.known_kind != KnownKind::kFeatureOrFieldIdentifier)
      continue;
    const auto leading = list_items(*f.leading_comments);
    const auto trailing = list_items(*f.trailing_comments);
    if (leading.empty() && trailing.empty()) continue;
    if (!operands) operands = ids_used_as_function_params(antlr_features);
    if (operands->contains(f.id)) continue;
    // Its comments are the call's, kept with the operand they follow.
    if (!trailing.empty()) {
      if (!index) index.emplace(antlr_features, false);
      if (stands_for_name_token(f, antlr_features, *index)) continue;
    }
    const std::optional<std::string> clause = site_query_clause_of(f);
    if (!clause) continue;
    std::string target;
    if (const std::string* mapped = local_name_of(ids_to_feature_names, f);
        mapped != nullptr && !mapped->empty()) {
      target = *mapped;
    } else if (const Value& used = *f.feature_used; !used.is_none()) {
      target = pf::text(used);
    } else {
      continue;
    }
    Feature* feature = local_features_output.get(target);
    // No feature of the set keeps them.
    if (feature == nullptr) continue;
    if (feature->query_clause && shared::enum_name(*feature->query_clause) == *clause) continue;
    Value& meta = meta_of(*feature);
    Value& bucket =
        child_dict(child_dict(meta, "comments_by_clause"_pv), std::string_view(*clause));
    for (const std::string_view key : {"leading_comments", "trailing_comments"}) {
      if (!pf::get(bucket, key).is_list()) pf::set(bucket, key, Value::list());
    }
    auto file = [&bucket, &meta](std::string_view key, std::span<const Value> comments) {
      Value& list = *bucket.as_dict().find(key);
      for (const Value& c : comments) {
        if (!holds_text(list, c)) list.as_list().append(c);
      }
      const Value& own = pf::get(meta, key);
      if (comments.empty() || !pf::non_empty_list(own)) return;
      Value kept = Value::list();
      for (const Value& c : own.items()) {
        if (std::find(comments.begin(), comments.end(), c) == comments.end())
          kept.as_list().append(c);
      }
      pf::set(meta, key, std::move(kept));
    };
    file("leading_comments", leading);
    file("trailing_comments", trailing);
  }
}

void _clear_param_trailing_from_local(const Value& param_antlr,
                                      const IdsToFeatureNames& ids_to_feature_names,
                                      LocalFeatures& local_features_output) {
  _clear_param_trailing_from_local(ParserFeature(param_antlr), ids_to_feature_names,
                                   local_features_output);
}

void _clear_param_trailing_from_local(const ParserFeature& param_antlr,
                                      const IdsToFeatureNames& ids_to_feature_names,
                                      LocalFeatures& local_features_output) {
  const std::string* name = local_name_of(ids_to_feature_names, param_antlr);
  if (name == nullptr) return;
  Feature* feature = local_features_output.get(*name);
  if (feature == nullptr) return;
  const bool unnamed = std::any_of(kUnnamedPrefixes.begin(), kUnnamedPrefixes.end(),
                                   [name](std::string_view p) { return name->starts_with(p); });
  if (!unnamed || !feature->meta.is_dict()) return;
  pycompat::Dict& meta = feature->meta.mut().as_dict();
  meta.erase(Value("trailing_comments"));
  meta.erase(Value("trailing_comment_anchors"));
}

void _propagate_inline_operand_comments(const Value& antlr_features,
                                        const IdsToFeatureNames& ids_to_feature_names,
                                        LocalFeatures& local_features_output) {
  const std::vector<ParserFeature> views = view_parser_features(antlr_features);
  _propagate_inline_operand_comments(views, ids_to_feature_names, local_features_output,
                                     ParserFeatureIndex(views, false));
}

void _propagate_inline_operand_comments(const std::vector<ParserFeature>& antlr_features,
                                        const IdsToFeatureNames& ids_to_feature_names,
                                        LocalFeatures& local_features_output,
                                        const ParserFeatureIndex& index,
                                        const StoredByParserFeature* stored) {
  // Only operands with trailing comments give a call's slots entries: without any, each
  // call gets its empty slots and no operand is looked up.
  const bool any_trailing =
      std::any_of(antlr_features.begin(), antlr_features.end(),
                  [](const ParserFeature& f) { return ParserFeature::has(f.trailing_comments); });
  // The parser features with trailing comments whose id another feature shares: few, and
  // gathered only when the parser repeated an id.
  std::vector<const ParserFeature*> commented_repeats;
  if (any_trailing && index.has_repeated_ids()) {
    for (const ParserFeature& f : antlr_features) {
      if (ParserFeature::has(f.trailing_comments) && index.find(f.id) != &f)
        commented_repeats.push_back(&f);
    }
  }
  // The commented references that may stand for a call's name token.
  const std::vector<const ParserFeature*> written_names =
      any_trailing
          ? commented_unused_references(antlr_features, ids_used_as_function_params(antlr_features))
          : std::vector<const ParserFeature*>{};
  RegisteredCalls registered;
  // The place of the call among the defining parser features.
  std::size_t definition = 0;
  for (const ParserFeature& call : antlr_features) {
    const std::size_t place = definition;
    if (call.known_kind == KnownKind::kOther) ++definition;
    // The parameter test first: identifiers and literals have no parameters, so the
    // registry is asked only about calls.
    const Value& params = *call.params;
    if (!pf::non_empty_list(params)) continue;
    const Value& function = *call.function;
    if (!function.is_str()) continue;
    // A call of a name no function has (a macro or a user-defined function, resolved
    // later) records its operands' comments by their place among its arguments.
    const bool known = registered(function.as_str());
    if (!known && call.known_kind != KnownKind::kOther) continue;
    // The feature the construction stored for the call is the one its name finds, as long
    // as no feature was stored since.
    Feature* feature = call.known_kind == KnownKind::kOther && stored != nullptr &&
                               stored->revision == local_features_output.features_revision()
                           ? stored->by_definition[place]
                           : nullptr;
    if (feature == nullptr) {
      const std::string* name = local_name_of(ids_to_feature_names, call);
      if (name == nullptr) continue;
      feature = local_features_output.get(*name);
      if (feature == nullptr) continue;
    }
    Value& slots = child_dict(meta_of(*feature), "inline_operand_comments"_pv);
    // Slots held by other features too (see features_from_views) are copied before a write.
    if (slots.heap()->use_count() > 1) slots = slots.shallow_copy();
    if (!any_trailing) continue;
    static const std::vector<std::string> kNoPositions;
    // The configuration outlives the pass: its positions are read in place.
    const auto config =
        known ? _function_config(_get_canonical_function_name(function.as_str())) : nullptr;
    const std::vector<std::string>& positions =
        config && config->positions ? *config->positions : kNoPositions;

    auto take = [&](const Value& operand_id, const std::string& slot) {
      const std::string written = operand_id.is_str() ? std::string() : pf::text(operand_id);
      const std::string_view id = operand_id.is_str() ? operand_id.as_str() : written;
      const ParserFeature* operand = index.find(id);
      if (operand == nullptr) return;
      // An id the parser gave two features (a field name is both an identifier and a
      // literal) may hold its comment on the one the index does not keep.
      if (!ParserFeature::has(operand->trailing_comments)) {
        for (const ParserFeature* other : commented_repeats) {
          if (other->id == id) operand = other;
        }
      }
      if (!ParserFeature::has(operand->trailing_comments)) {
        if (const ParserFeature* written = written_reference_of(*operand, call, written_names))
          operand = written;
      }
      std::vector<Value> comments;
      for (const Value& c : list_items(*operand->trailing_comments)) {
        if (c.is_str() && !c.as_str().empty() && !c.as_str().starts_with("[UNRECOGNIZED]"))
          comments.push_back(c);
      }
      if (comments.empty()) return;
      for (const Value& anchor : list_items(*operand->trailing_comment_anchors)) {
        if (anchor.is_str() &&
            std::find(kFeatureLevelTrailingAnchors.begin(), kFeatureLevelTrailingAnchors.end(),
                      anchor.as_str()) != kFeatureLevelTrailingAnchors.end()) {
          return;
        }
      }
      if (!pf::get(slots, slot).is_list()) pf::set(slots, slot, Value::list());
      Value& list = *slots.as_dict().find(std::string_view(slot));
      for (const Value& c : comments) {
        if (!holds_text(list, c)) list.as_list().append(c);
      }
      _clear_param_trailing_from_local(*operand, ids_to_feature_names, local_features_output);
    };

    const auto items = params.items();
    if (!known) {
      std::size_t argument = 0;
      for (const Value& param : items) {
        if (!param.is_list()) {
          take(param, "__variadic_" + std::to_string(argument++));
          continue;
        }
        for (const Value& operand : param.items())
          take(operand, "__variadic_" + std::to_string(argument++));
      }
      continue;
    }
    // The bindings of EXTERNAL_COLUMNS (BIND TO feature) are listed apart from their
    // columns, in another order: their comments have places of their own. Their bound
    // columns are the names of the columns themselves, whose comments the column's place
    // holds: counted by their place among the bindings, they were printed with another
    // column as well.
    const bool column_bindings = function.as_str() == "EXTERNAL_COLUMNS";
    for (std::size_t i = 0; i < positions.size() && i < items.size(); ++i) {
      const Value& param = items[i];
      if (column_bindings && positions[i] == "bound_columns") continue;
      if (param.is_list()) {
        const std::string_view prefix =
            column_bindings && positions[i] == "bound_features" ? "__bound_" : "__variadic_";
        const auto group = param.items();
        for (std::size_t j = 0; j < group.size(); ++j)
          take(group[j], std::string(prefix) + std::to_string(j));
      } else {
        take(param, positions[i]);
      }
    }
  }
}

}  // namespace lumora::translator
