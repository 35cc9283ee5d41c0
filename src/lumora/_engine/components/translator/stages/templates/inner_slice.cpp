// The slice of the request that an inner compilation takes, and the readying of the inner
// set for the SQL driver; every stage that compiles a query of its own uses both.

#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;

namespace {

using NameSet = std::set<std::string, std::less<>>;

// An ordered list of names, each once. A slice of a few names is searched in its list; the
// index is built once the list outgrows a short scan (a long chain would make the scans
// quadratic).
struct Gathered {
  static constexpr std::size_t kScanned = 16;
  std::vector<std::string> names;
  NameSet seen;

  bool add(const std::string& name) {
    if (contains(name)) return false;
    names.push_back(name);
    if (!seen.empty()) {
      seen.insert(name);
    } else if (names.size() > kScanned) {
      seen.insert(names.begin(), names.end());
    }
    return true;
  }
  void add_all(const std::vector<std::string>& more) {
    for (const std::string& n : more) add(n);
  }
  bool contains(std::string_view name) const {
    if (!seen.empty()) return seen.contains(name);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

void add_identifier(std::vector<std::string>& to, const dm::ExprPtr* e) {
  if (e != nullptr && *e != nullptr && (*e)->is_identifier())
    to.push_back((*e)->get_value_identifier());
}

void add_identifier_elements(std::vector<std::string>& to, const dm::ExprPtr* e,
                             const dm::LocalFeatures& lf) {
  if (e == nullptr || *e == nullptr || !(*e)->is_not_empty()) return;
  for (const dm::ExprPtr& element : model::inner_exprs(*e, lf)) {
    if (element->is_identifier()) to.push_back(element->get_value_identifier());
  }
}

// What the feature computes in an inner query of its own: an EXTEND's WITH features and
// BIND TO targets, a RELATED's add=, ON predicate and BIND TO target, what a RECURSE's
// step reads (its BIND TO and FOLLOW features and the features its step names), and a
// TRANSFORM's imports (the array that lists them and each imported feature). The step's
// features and the imports are edges the walks without literals do not follow, yet their
// stages read them.
void inner_query_names(std::string_view name, const dm::Feature& f, dm::LocalFeatures& lf,
                       std::vector<std::string>& to) {
  const std::string_view kind = model::stage_kind_of(f.function);
  if (kind == "recurse") {
    for (std::string& n : compute_direct_dependencies(name, lf, nullptr, true))
      to.push_back(std::move(n));
  } else if (kind == "extend") {
    add_identifier_elements(to, f.params.find("features"), lf);
    add_identifier_elements(to, f.params.find("binding_features"), lf);
  } else if (kind == "related") {
    add_identifier(to, f.params.find("add"));
    add_identifier(to, f.params.find("on"));
    add_identifier_elements(to, f.params.find("binding_features"), lf);
  } else if (kind == "transform" && f.params.find("imports") != nullptr) {
    add_identifier(to, f.params.find("imports"));
    for (std::string& n : imported_feature_names(f, lf)) to.push_back(std::move(n));
  }
}

// Types `names` (every feature of the set) with literals not followed, over the structural
// lists the set's closure was computed from where they are the lists the inference pass would
// ask the rules for. The closure's lists stand while the set holds what the closure was
// computed from (closure_structural_lists); they were asked under the set's additional
// dependencies, and the pass asks with none: a rule reads that map only under the name of the
// feature it is asked for and, for an aggregate's inline features, under theirs, so the list of
// a feature none of whose names is a key of the map is the pass's (the same terms on which the
// layering hands its walk's lists to the pass). A set holding a feature whose inference edits
// more than types (a UDF registers functions, a TRANSFORM_L's parameters are edited) is typed
// by asking the rules, as is a set without such lists.
void infer_over_closure_lists(dm::LocalFeatures& lf, const std::vector<std::string>& names) {
  const InferenceOverKnownLists& over_known = inference_over_known_lists_hook();
  const dm::ClosureTiers::StructuralLists* kept = lf.closure_structural_lists();
  const bool edits_beyond_types = std::any_of(
      lf.iter_all().begin(), lf.iter_all().end(),
      [](const auto& entry) { return inference_edits_beyond_types(entry.second->function); });
  if (!over_known || !dm::local_features_hooks().infer_attributes || kept == nullptr ||
      edits_beyond_types) {
    lf.infer_attributes(names, false);
    return;
  }
  const auto& features = lf.features();
  constexpr std::size_t npos = dm::OrderedMap<dm::FeaturePtr>::npos;
  const dm::FeatureDependencyList& extra = lf.additional_dependencies();
  const auto reads_no_extra = [&](std::size_t at) {
    if (extra.empty()) return true;
    if (extra.contains(features[at].first)) return false;
    // The inline features of an aggregate are the elements of its `features`.
    for (const auto& [param, e] : features[at].second->params) {
      if (std::string_view(param) != "features") continue;
      for (const dm::ExprPtr& element : e->get_inner_exprs(&lf)) {
        const auto f = element->get_value_feature();
        if (f != nullptr && extra.contains(f->name)) return false;
      }
    }
    return true;
  };
  // The lists by place, spelled out before the pass starts: it holds them until it ends, and
  // nothing it does reads the closure's record again. A list stands only while the set keeps
  // the revision the closure's walks read.
  const std::uint64_t revision = kept->revision;
  std::vector<std::optional<std::vector<std::string>>> list_at(features.size());
  for (std::size_t at = 0; at < features.size() && at < kept->ranges.size(); ++at) {
    if (kept->ranges[at].first == dm::ClosureTiers::StructuralLists::kNotAsked ||
        !reads_no_extra(at))
      continue;
    std::vector<std::string>& list = list_at[at].emplace();
    append_kept_list(*kept, features, at, list);
    if (dm::LocalFeatures::closure_memo_checked() &&
        compute_direct_dependencies(features[at].first, lf, nullptr, false) != list) {
      std::fprintf(stderr, "closure list handed to the inference differs for %s\n",
                   features[at].first.c_str());
      std::abort();
    }
  }
  InferenceKnownLists lists;
  lists.of = [&](const std::string& name, std::size_t hash,
                 std::size_t& place) -> const std::vector<std::string>* {
    const std::size_t at = features.index_of(name, hash);
    place = at;
    if (at == npos || at >= list_at.size() || lf.features_revision() != revision || !list_at[at])
      return nullptr;
    return &*list_at[at];
  };
  over_known(lf, names, lists);
}

}  // namespace

std::vector<std::size_t> binder_positions(const dm::LocalFeatures& source) {
  std::vector<std::size_t> out;
  const std::vector<dm::LocalFeatures::Entry>& entries = source.iter_all();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (name_in(kExtendBinderFunctions, entries[i].second->function)) out.push_back(i);
  }
  return out;
}

dm::LocalFeatures inner_feature_slice(
    const std::vector<std::string>& anchors, dm::LocalFeatures& source,
    const std::vector<std::string>& internally_bound, std::string_view caller, bool traced,
    const std::vector<std::size_t>* binders, std::size_t binders_of_size,
    const std::vector<std::string>* anchors_upstream, std::size_t upstream_of_size) {
  // An anchor the source lacks is a persisted feature that only a nested query reads (the
  // feature an EXTEND adds is no dependency of the EXTEND): the walks below load what the
  // anchors read, and the anchor itself is loaded here, as the set would hold it written in
  // the request.
  if (shared::get_registry_store() &&
      std::any_of(anchors.begin(), anchors.end(),
                  [&source](const std::string& anchor) { return !source.contains(anchor); }))
    source.load_features(anchors);
  // The anchors, their upstream, and what the EXTEND and RELATED features among them
  // compute inside, each round over the names the previous round brought.
  Gathered core;
  core.add_all(anchors);
  if (anchors_upstream != nullptr && upstream_of_size == source.size())
    core.add_all(*anchors_upstream);
  else
    core.add_all(get_upstream_dependencies(anchors, source, nullptr, false));
  for (std::size_t scanned = 0; scanned < core.names.size();) {
    std::vector<std::string> nested;
    for (; scanned < core.names.size(); ++scanned) {
      if (const dm::Feature* f = source.get(core.names[scanned]))
        inner_query_names(core.names[scanned], *f, source, nested);
    }
    std::vector<std::string> fresh;
    for (const std::string& n : nested) {
      if (core.add(n)) fresh.push_back(n);
    }
    if (!fresh.empty()) core.add_all(get_upstream_dependencies(fresh, source, nullptr, false));
  }
  // The features that column sources deliver.
  const std::size_t before_sources = core.names.size();
  for (std::size_t i = 0; i < before_sources; ++i) {
    const dm::Feature* f = source.get(core.names[i]);
    if (f == nullptr || (f->function != "EXTERNAL_COLUMNS" && f->function != "INLINE_COLUMNS"))
      continue;
    std::vector<std::string> bound;
    add_identifier_elements(bound, f->params.find("bound_features"), source);
    core.add_all(bound);
  }

  // The binders of what is gathered, with everything they bind: an inner binder that binds
  // a column the slice lacks could not be compiled.
  Gathered internal;
  internal.add_all(internally_bound);
  Gathered additional;
  // The binders in the source's order: the caller's list when it was taken of the set as
  // it is now (the walks above load what the set lacks), else one scan of the set.
  std::vector<std::size_t> scanned_binders;
  const std::vector<std::size_t>* binder_at = binders;
  if (binder_at == nullptr || binders_of_size != source.size()) {
    scanned_binders = binder_positions(source);
    binder_at = &scanned_binders;
  }
  for (const std::size_t at : *binder_at) {
    const auto& [name, feature] = source.iter_all()[at];
    std::vector<std::string> bound;
    if (const dm::ExprPtr features = feature->param("features")) {
      for (const dm::ExprPtr& e : model::inner_exprs(features, source))
        bound.push_back(e->get_value_str());
    }
    bool skip = false;
    bool used = false;
    for (const std::string& b : bound) {
      skip = skip || internal.contains(b);
      used = used || core.contains(b) || additional.contains(b);
    }
    if (skip || !used) continue;
    additional.add(name);
    for (const std::string& b : bound) {
      if (!core.contains(b)) additional.add(b);
    }
  }
  // A name met in the upstream of an earlier one has its own upstream there already: its
  // walk would add nothing, and walking every feature of a long chain again would cost time
  // quadratic in the chain.
  NameSet covered;
  for (std::size_t i = 0; i < additional.names.size(); ++i) {
    const std::string name = additional.names[i];
    if (covered.contains(name) || !source.contains(name)) continue;
    for (const std::string& up : get_upstream_dependencies({name}, source, nullptr, false)) {
      covered.insert(up);
      if (!core.contains(up)) additional.add(up);
    }
  }

  std::vector<std::string> all = core.names;
  all.insert(all.end(), additional.names.begin(), additional.names.end());
  const std::vector<std::string> markers = entity_marker_dependencies(all, source);
  // The wanted features in the source's order: their positions sorted, so that the slice
  // costs its own size and not the source's (a request of many EXTENDs takes one slice
  // for each).
  std::vector<std::size_t> positions;
  positions.reserve(all.size() + markers.size());
  for (const std::vector<std::string>* names :
       std::array<const std::vector<std::string>*, 2>{&all, &markers}) {
    for (const std::string& name : *names) {
      const std::size_t at = source.features().index_of(name);
      if (at != dm::OrderedMap<dm::FeaturePtr>::npos) positions.push_back(at);
    }
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  dm::OrderedMap<dm::FeaturePtr> selected;
  selected.reserve(positions.size());
  for (const std::size_t at : positions) {
    const auto& [name, feature] = source.iter_all()[at];
    selected.set(name, feature);
  }
  // The markers the source lacks are looked for in the request's canonical base.
  if (const std::shared_ptr<dm::LocalFeatures> base =
          markers.empty() ? nullptr : shared::find_local_features_base()) {
    for (const std::string& marker : markers) {
      if (selected.contains(marker) || !resolve_entity_marker_feature(marker, *base)) continue;
      if (dm::FeaturePtr f = base->get_ptr(marker)) selected.set(marker, f);
    }
  }
  dm::LocalFeatures out(std::move(selected));
  // The request's constants come along: a formula of the slice that names one is refused
  // as naming a constant, as it is outside, and not as naming a missing feature.
  if (source.has_const_values()) out.set_const_values(source.get_const_values());
  out.load_unnamed_features(caller);
  // The feature load trace of the debug documents (read by nothing else).
  if (traced && shared::current_context().debug_mode) {
    const std::vector<std::string> keys = out.keys();
    std::string anchor_text;
    for (const std::string& a : anchors) anchor_text += (anchor_text.empty() ? "" : ", ") + a;
    shared::record_extend_deps_slice(anchor_text, core.names, additional.names, keys,
                                     unnamed_feature_names(keys));
  }
  return out;
}

std::vector<std::string> carried_columns_computed_from(const std::vector<std::string>& carried,
                                                       std::span<const std::string> rebound,
                                                       const dm::LocalFeatures& slice,
                                                       dm::LocalFeatures& source) {
  const auto is_rebound = [&](const std::string& name) {
    return std::find(rebound.begin(), rebound.end(), name) != rebound.end();
  };
  std::vector<std::string> out;
  for (const std::string& name : carried) {
    if (!slice.contains(name) || is_rebound(name) || !source.contains(name)) continue;
    const NameList up = get_upstream_dependencies({name}, source, nullptr, false);
    if (std::any_of(up.begin(), up.end(), is_rebound)) out.push_back(name);
  }
  return out;
}

void add_missing_entity_markers(dm::LocalFeatures& inner, const dm::LocalFeatures& outer,
                                const dm::LocalFeatures* beside) {
  for (const std::string& marker : entity_marker_dependencies(inner.keys(), inner)) {
    if (inner.contains(marker)) continue;
    dm::FeaturePtr f = outer.get_ptr(marker);
    if (f == nullptr && beside != nullptr) f = beside->get_ptr(marker);
    if (f != nullptr) inner.set(marker, std::move(f));
  }
}

void prepare_inner_query(dm::LocalFeatures& inner, const std::vector<std::string>& select) {
  std::vector<std::string> seeds = select;
  NameSet seeded(seeds.begin(), seeds.end());
  // The binders none of whose bound names the selection names: whether the selection reads
  // them in this query, or only inside a nested compilation of its own, is worked out below.
  std::vector<std::pair<std::string, std::vector<std::string>>> unselected_binders;
  for (const auto& [name, feature] : inner.iter_all()) {
    if (!name_in(kExtendBinderFunctions, feature->function) || seeded.contains(name)) continue;
    std::vector<std::string> bound = rewrites::binder_bound_names(*feature, &inner);
    if (std::none_of(bound.begin(), bound.end(),
                     [&](const std::string& b) { return seeded.contains(b); })) {
      unselected_binders.emplace_back(name, std::move(bound));
    }
    seeds.push_back(name);
  }
  // A binder none of whose bound names this query reads, some of which the selection reaches
  // through feature literals (the add= of a RELATED, the features of an EXTEND: what a
  // nested compilation of a selected feature computes), gives rows to that compilation,
  // which takes it from the set; as a source of this query it would be joined to this
  // query's own binding (a lookup's overwrite binding) as a second binding source. It stays
  // in the set and seeds nothing, as in the request's own query. A binder of names nothing
  // reaches still seeds the query: it decides its rows.
  if (!unselected_binders.empty()) {
    dm::FeatureDependencyList extra = inner.additional_dependencies();
    NameSet structural(select.begin(), select.end());
    for (std::string& name : get_upstream_dependencies(select, inner, &extra, false))
      structural.insert(std::move(name));
    std::optional<NameSet> through_literals;
    NameSet dropped;
    for (const auto& [binder, bound] : unselected_binders) {
      if (bound.empty() || std::any_of(bound.begin(), bound.end(), [&](const std::string& b) {
            return structural.contains(b);
          }))
        continue;
      if (!through_literals) {
        through_literals.emplace();
        for (std::string& name : get_upstream_dependencies(select, inner, &extra, true))
          through_literals->insert(std::move(name));
      }
      if (std::any_of(bound.begin(), bound.end(),
                      [&](const std::string& b) { return through_literals->contains(b); }))
        dropped.insert(binder);
    }
    if (!dropped.empty())
      std::erase_if(seeds, [&](const std::string& name) { return dropped.contains(name); });
  }
  inner.set_final_nodes(std::move(seeds));
  // The rewrites that follow the canonical base make new features (the queries and
  // extractions of external sources); they are typed here, before the table binding
  // reads their types.
  rewrites::run_internal_rewrites(inner);
  inner.refresh_with_closure();
  infer_over_closure_lists(inner, inner.keys());
}

FetchSqlQueryResult fetch_standalone_selection(dm::LocalFeatures& inner,
                                               const std::vector<std::string>& selection,
                                               shared::LanguageEnum language,
                                               const std::string& reference, bool text_wanted,
                                               bool columns_wanted,
                                               const std::vector<std::string>& enclosing_row,
                                               const BoundKeyColumns* bound_keys) {
  // The texts of its SQL bindings are read before the rewrites below turn them into sources.
  const NestedQueryReadsScope reads(inner);
  // Typed before the driver's rewrites, which batch the aggregates of one grouping into a row
  // of copies whose types must be known then; the driver is told, and its table binding does
  // not type the bound features a second time.
  prepare_inner_query(inner, selection);
  const dm::QueryAttributes qa = dm::query_attributes_for_select(selection);
  return fetch_sql_query({.query_attributes = &qa,
                          .local_features_specific = &inner,
                          .language = language,
                          .reference = reference,
                          .internal_rewrites_applied = true,
                          .features_typed_at = inner.features_revision(),
                          .text_wanted = text_wanted,
                          .columns_wanted = columns_wanted,
                          // The stage that embeds the query reads its columns by their
                          // features' names.
                          .columns_by_feature_name = true,
                          .enclosing_row_columns = &enclosing_row,
                          .bound_key_columns = bound_keys,
                          .nested = true});
}

}  // namespace lumora::translator
