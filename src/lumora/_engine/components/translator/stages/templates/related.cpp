// The RELATED stage entry and the typing and scope operations its builders share.

#include "lumora/_engine/components/translator/stages/templates/related.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/stages/templates/related_pipeline_log.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/related_support.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::TypePtr;
using pycompat::Value;

namespace {

LocalFeatures& writable(const LocalFeatures& lf) {
  // The dependency walks may load registry definitions into the set they walk; that is
  // the only change they make, and the stage compilers rely on it.
  return const_cast<LocalFeatures&>(lf);
}

// The inner query as the sub-CTE's body, indented one level. The inner query of a lookup
// compiled again is the kept one, the same text on every run: the last few indented texts
// are kept on the thread under the text they were made from.
std::string indented_inner_query(const std::string& inner_query) {
  constexpr std::size_t kMaxKeptText = std::size_t{64} << 10;
  if (inner_query.size() > kMaxKeptText) return indent(inner_query, 1);
  thread_local LastAnswers<std::string, std::string, 4> kept;
  if (const std::string* indented = kept.find(inner_query)) return *indented;
  return kept.keep(inner_query, indent(inner_query, 1));
}

}  // namespace

// --- typing and scope ---------------------------------------------------------------------

std::vector<std::string> _collect_features_with_internal_bindings(
    const std::string& add_feature_name, const LocalFeatures& clean_source) {
  std::vector<std::string> names{add_feature_name};
  for (std::string& dep :
       get_upstream_dependencies({add_feature_name}, writable(clean_source), nullptr, false))
    names.push_back(std::move(dep));
  std::vector<std::string> out;
  for (const std::string& n : names) {
    const datamodel::Feature* f = clean_source.get(n);
    if (f == nullptr || !model::has_stage_kind(f->function, "extend")) continue;
    const ExprPtr* bindings = f->params.find("binding_features");
    if (bindings == nullptr || (*bindings)->is_empty()) continue;
    // A bound feature that the EXTEND's base reads (ROW(O_ID AS oid) bound to O_ID), or that
    // the binder of such a feature binds beside it (ROW(E_DST AS d) bound to E_SRC, both bound
    // by the edges' binding), is bound by the FOR clause, whose rows are the base rows: its
    // binder stays in the inner query.
    std::vector<std::string> base_reads;
    if (const ExprPtr* base = f->params.find("base"); base != nullptr && (*base)->is_identifier()) {
      base_reads = get_upstream_dependencies({(*base)->get_value_identifier()},
                                             writable(clean_source), nullptr, false);
      base_reads.push_back((*base)->get_value_identifier());
      std::vector<std::string> beside;
      for (const std::size_t at : binder_positions(clean_source)) {
        const ExprPtr features = clean_source.iter_all()[at].second->param("features");
        if (!features) continue;
        std::vector<std::string> bound;
        for (const ExprPtr& e : model::inner_exprs(features, clean_source))
          bound.push_back(e->get_value_str());
        if (std::any_of(bound.begin(), bound.end(), [&](const std::string& b) {
              return std::find(base_reads.begin(), base_reads.end(), b) != base_reads.end();
            }))
          beside.insert(beside.end(), bound.begin(), bound.end());
      }
      base_reads.insert(base_reads.end(), beside.begin(), beside.end());
    }
    for (const Value& v : (*bindings)->get_inner_values(&clean_source)) {
      if (std::find(base_reads.begin(), base_reads.end(), v.str()) == base_reads.end())
        out.push_back(v.str());
    }
  }
  return shared::deduplicate_preserve_order(out);
}

std::string _related_finish_stage(const StageParams& p, std::string_view sub_name,
                                  std::string_view sub_ph, std::string_view sub_body,
                                  const std::string& main_body) {
  if (p.is_root_stage_plan) return {};
  const std::string layer = std::to_string(p.layer);
  const std::string sub = p.cte_prefix + layer + "_" + std::string(sub_name);
  std::string main = main_body;
  if (!sub_ph.empty()) {
    for (std::size_t at = main.find(sub_ph); at != std::string::npos;
         at = main.find(sub_ph, at + sub.size())) {
      main.replace(at, sub_ph.size(), sub);
    }
  }
  const std::string separator = p.layer != p.last_layer ? ", \n" : "";
  return sub + " AS (\n" + std::string(sub_body) + "\n),\n" + p.cte_prefix + layer + " AS (\n" +
         main + "\n)" + separator;
}

std::string related_register_stage(const StageParams& p, const std::string& feature_final,
                                   const RelatedStageCtes& c) {
  const std::string stage_feature = p.stage_feature_or(feature_final);
  std::string inner_body = indented_inner_query(c.inner_query);
  // On the root plan the stage's text is empty: the plan keeps the indented body itself.
  p.stage_plan->register_cte(c.sub_placeholder,
                             p.is_root_stage_plan ? std::move(inner_body) : inner_body,
                             c.sub_depends_on, p.cte_type, stage_feature, p.query_path);
  const std::string main_placeholder = p.ph(p.layer);
  p.stage_plan->register_cte(main_placeholder, c.main_body, c.main_depends_on, p.cte_type,
                             stage_feature, p.query_path);
  if (c.mode != "on" && related_records_wanted()) {
    log_related_assembly({.feature_name = feature_final,
                          .mode = c.mode,
                          .sub_name = c.sub_name,
                          .sub_placeholder = c.sub_placeholder,
                          .main_placeholder = main_placeholder,
                          .sub_body = c.inner_query,
                          .main_body = c.main_body,
                          .sub_body_cte_indent = 1,
                          .join_on = c.join_on,
                          .output_column = c.output_column,
                          .layer = p.layer,
                          .cte_prefix = p.cte_prefix});
  }
  return _related_finish_stage(p, c.sub_name, c.sub_placeholder, inner_body, c.main_body);
}

// --- the features the stage reads ---------------------------------------------------------

RelatedScope RelatedScope::over_stage(const LocalFeatures& stage) {
  RelatedScope scope;
  scope.stage_ = &stage;
  scope.base_ = _clean_catalog_source();
  return scope;
}

const LocalFeatures& RelatedScope::of(std::string_view name) const {
  // The united set holds the base's features with the stage's in the place of those of the
  // same name.
  if (stage_->contains(name)) return *stage_;
  if (base_ != nullptr && base_->contains(name)) return *base_;
  return all();
}

const LocalFeatures& RelatedScope::all() const {
  if (!united_) united_.emplace(related_stage_features(*stage_));
  return *united_;
}

shared::SqlEmitter RelatedScope::emitter() const {
  // The united set takes the base's settings and then the stage's target, when it has one.
  return stage_->get_language() || base_ == nullptr ? stage_->get_emitter() : base_->get_emitter();
}

void RelatedScope::add_missing_entity_markers(LocalFeatures& inner) const {
  translator::add_missing_entity_markers(inner, *stage_, base_.get());
}

bool related_inner_text_wanted(shared::SqlEmitter emitter) {
  return emitter != shared::SqlEmitter::SQLGLOT || related_records_wanted();
}

std::string related_previous_stage_alias(const StageParams& p, const std::string& feature_final) {
  const std::string previous = p.ph(p.layer - 1);
  // The inner query's own CTEs may carry the name of the layer below: it reads the layer
  // through an alias of the RELATED kind, which no inner CTE is named after.
  return p.stage_plan->register_cte(p.ph(p.layer, "input"), "SELECT * FROM " + previous, {previous},
                                    p.cte_type, p.stage_feature_or(feature_final), p.query_path);
}

// --- the stage entry ------------------------------------------------------------------------

namespace {

// The feature a refusal names: its label, location and extensions are read only when a
// refusal is raised.
struct Subject {
  const std::string& feature;
  const RelatedScope& scope;

  std::string label() const { return feature_label(feature, &scope.all()); }
};

[[noreturn]] void refuse(const Subject& s, const char* code, std::string message) {
  LocalFeatures& lf = writable(s.scope.all());
  throw shared::UserException(code, std::move(message), model::feature_location(s.feature, lf),
                              rewrites::related_error_extensions(s.feature, lf));
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(sep)) + item;
  return out;
}

}  // namespace

std::string query_related(const std::string& feature_final, const RelatedScope& scope,
                          const StageParams& jinja_params,
                          const std::vector<std::string>& features_non_affected,
                          std::optional<shared::LanguageEnum> language) {
  if (!language)
    throw shared::ApplicationException("LANGUAGE-NOT-SET", "Language should not be None");
  const Subject s{.feature = feature_final, .scope = scope};
  // The RELATED feature's own parameters are read from the set that holds it.
  const LocalFeatures& own = scope.of(feature_final);

  const ExprPtr base = param_or_empty(feature_final, "base", own);
  const ExprPtr add = param_or_empty(feature_final, "add", own);
  if (!add->is_identifier()) {
    refuse(s, "RELATED-COMPLEX-EXPRESSION_1",
           "RELATED() add= only accepts a simple feature identifier when defining " + s.label() +
               "; the argument is a computed expression.");
  }
  RelatedKeys keys;
  keys.feature_final = feature_final;
  keys.add_feature_name = add->get_value_identifier();
  // The labels name features in refusals and records only, and are made there.
  const auto add_label = [&] {
    return readable_feature_names({keys.add_feature_name}, &scope.all()).front();
  };
  const std::shared_ptr<LocalFeatures> clean_source = _clean_catalog_source();

  if (param_or_empty(feature_final, "on", own)->is_not_empty()) {
    return _build_related_sql_on_aggregation(feature_final, keys.add_feature_name, *clean_source,
                                             scope.all(), jinja_params, features_non_affected,
                                             *language);
  }

  if (base->is_identifier()) {
    keys.base_feature_name = base->get_value_identifier();
  } else if (base->is_empty()) {
    refuse(s, "RELATED-BASE-REQUIRED",
           "RELATED() without ON requires a VIA base feature when defining " + s.label() + ".");
  } else {
    // A VIA that names no feature (a literal) has no column to read the key from; its text
    // must never stand as a column name.
    refuse(s, "RELATED-BASE-NOT-FEATURE",
           "RELATED() VIA must name a feature when defining " + s.label() + "; got the literal " +
               base->get_value_str() + ".");
  }

  // The stage's kind was chosen when the plan was laid out, by the same test over the same
  // features (a RELATED stage aggregates exactly when what it adds aggregates): the walk of
  // add='s upstream is not made again.
  const bool aggregation = jinja_params.cte_type == shared::CteTypeEnum::RELATED_AGGREGATION;
  // A BIND TO target is resolved among all the features; without one, the answer (none)
  // reads the RELATED feature alone.
  const bool binds = !param_or_empty(feature_final, "binding_features", own)->is_empty();
  const std::optional<std::string> explicit_target = rewrites::_related_explicit_binding_feature(
      feature_final, writable(binds ? scope.all() : own));
  std::optional<std::string> groupby_key;
  std::vector<std::string> inputs_considered;
  std::vector<std::string> internal_bindings;
  // The single INPUT feature add= reads, through which a lookup binds the base value.
  const auto single_input_of_add = [&]() -> std::string {
    // The walk is read twice: for the add feature's inputs here, and for the inner slice.
    keys.add_upstream =
        get_upstream_dependencies({keys.add_feature_name}, *clean_source, nullptr, false);
    keys.add_upstream_of_size = clean_source->size();
    inputs_considered = rewrites::get_input_features_among(keys.add_feature_name,
                                                           *keys.add_upstream, *clean_source);
    if (inputs_considered.empty()) {
      refuse(s, "RELATED-NO-INPUT_1",
             "RELATED() lookup requires add=" + add_label() +
                 " to depend on at least one INPUT feature reachable through base=" +
                 readable_feature_names({keys.base_feature_name}, &scope.all()).front() +
                 " when defining " + s.label() + ".");
    }
    if (inputs_considered.size() > 1) {
      std::vector<std::string> sorted = inputs_considered;
      std::sort(sorted.begin(), sorted.end());
      refuse(s, "RELATED-MULTIPLE-INPUTS_1",
             "RELATED() lookup requires add=" + add_label() +
                 " to depend on exactly one INPUT feature when defining " + s.label() + "; got " +
                 joined(readable_feature_names(sorted, &scope.all()), ", ") + ".");
    }
    return inputs_considered.front();
  };
  if (aggregation) {
    const ExprPtr key =
        rewrites::find_group_by_in_dependencies(keys.add_feature_name, *clean_source);
    if (key == nullptr || !key->is_identifier()) {
      refuse(s, "RELATED-NO-GROUPBY",
             "RELATED() aggregation requires a GROUP BY key in the dependency tree of add=" +
                 add_label() + " when defining " + s.label() + "; none was found.");
    }
    groupby_key = key->get_value_identifier();
    const std::optional<std::string> lookup_key =
        explicit_target
            ? explicit_target
            : rewrites::related_aggregation_key(keys.add_feature_name, *groupby_key, *clean_source);
    keys.input_feature = lookup_key ? *lookup_key : single_input_of_add();
    internal_bindings =
        _collect_features_with_internal_bindings(keys.add_feature_name, *clean_source);
  } else if (explicit_target) {
    keys.input_feature = *explicit_target;
    inputs_considered = {*explicit_target};
  } else {
    keys.input_feature = single_input_of_add();
  }
  if (!aggregation) {
    // A lookup computes add= over the looked-up keys alone (the previous layer's rows bound
    // as the entity's input), so a window function upstream of add= would be computed over
    // the outer query's rows instead of the related entity's: one key could get different
    // values depending on which rows look it up. Such a lookup is refused.
    if (!keys.add_upstream) {
      keys.add_upstream =
          get_upstream_dependencies({keys.add_feature_name}, *clean_source, nullptr, false);
      keys.add_upstream_of_size = clean_source->size();
    }
    const auto is_window = [&](const std::string& name) {
      const datamodel::Feature* f = clean_source->get(name);
      return f != nullptr && registry::is_window_function(f->function);
    };
    std::optional<std::string> window;
    if (is_window(keys.add_feature_name)) window = keys.add_feature_name;
    for (const std::string& name : *keys.add_upstream) {
      if (window) break;
      if (is_window(name)) window = name;
    }
    if (window) {
      // A batch of lookups reads the row of what its members add: the refusal names the
      // member whose added feature reads the window function, and that feature.
      std::string member = feature_final;
      std::string added = keys.add_feature_name;
      if (keys.add_feature_name.starts_with(kRelatedBatchRowPrefix)) {
        const ExprPtr fields = param_or_empty(keys.add_feature_name, "expressions", *clean_source);
        for (const ExprPtr& field : fields->get_inner_exprs(clean_source.get())) {
          if (!field->is_identifier()) continue;
          const std::string name = field->get_value_identifier();
          const bool reads =
              name == *window ||
              std::ranges::count(get_upstream_dependencies({name}, *clean_source, nullptr, false),
                                 *window) > 0;
          if (!reads) continue;
          if (std::optional<std::string> found =
                  rewrites::related_batch_member(feature_final, name, scope.all())) {
            member = std::move(*found);
            added = name;
          }
          break;
        }
      }
      const Subject named{.feature = member, .scope = scope};
      refuse(named, "RELATED-LOOKUP-WINDOW",
             "RELATED() lookup cannot read add=" +
                 readable_feature_names({added}, &scope.all()).front() + " when defining " +
                 named.label() +
                 (*window == added ? std::string(": it is a window function")
                                   : ": it depends on the window function of " +
                                         readable_feature_names({*window}, &scope.all()).front()) +
                 ", and a lookup computes add= for each looked-up key alone, not over the rows "
                 "of the related entity.");
    }
  }

  if (related_records_wanted()) {
    RelatedEntryRecords records;
    records.feature_name = feature_final;
    records.mode = aggregation ? "aggregation" : "lookup";
    records.base_is_identifier = base->is_identifier();
    const LocalFeatures& lf = scope.all();
    records.base_label = readable_feature_names({keys.base_feature_name}, &lf).front();
    records.keys = keys;
    records.groupby_key = groupby_key;
    records.inputs_considered = inputs_considered;
    records.internal_bindings = internal_bindings;
    records.features_non_affected = features_non_affected;
    log_related_entry_records(records, lf, *clean_source);
  }

  if (aggregation) {
    return _build_related_sql_aggregation(keys, *clean_source, internal_bindings, scope.all(),
                                          jinja_params, features_non_affected, *language);
  }
  return _build_related_sql_lookup(keys, *clean_source, scope, jinja_params, features_non_affected,
                                   *language);
}

}  // namespace lumora::translator
