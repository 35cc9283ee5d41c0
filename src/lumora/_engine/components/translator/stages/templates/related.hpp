#pragma once
// The RELATED stage compiler: one RELATED feature per stage, compiled as a lookup of a
// related entity's feature keyed by the row's VIA value, as an aggregation over related
// rows grouped by a key, or as an aggregation matched by an ON predicate. The inner
// query is compiled through the SQL driver against the canonical base; its SQL becomes
// the stage's sub-CTE, and the stage's main CTE joins it back to the previous layer.
// The typing operations here answer the type rule, the query plan and the rewrites.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator {

// --- typing and scope ---------------------------------------------------------------------

// The BIND TO targets of the EXTEND features at or upstream of the add feature, each once,
// the add feature's own first.
std::vector<std::string> _collect_features_with_internal_bindings(
    const std::string& add_feature_name, const datamodel::LocalFeatures& clean_source);
// The stage's text on a nested plan: the sub-CTE and the main CTE (the sub placeholder in
// the main body replaced by the sub-CTE's name); the empty text on the root plan.
std::string _related_finish_stage(const StageParams& jinja_params, std::string_view sub_name,
                                  std::string_view sub_ph, std::string_view sub_body,
                                  const std::string& main_body);

// The name the inner query of a template-road stage reads the previous layer under: an
// alias CTE of the layer below, registered on the shared plan under the stage's own kind
// and feature. The inner query is a nested WITH whose own CTEs may carry the very name of
// the layer below (both name a CTE after the feature it computes), and a nested name hides
// the outer one; the alias's name is of the RELATED kind, which the inner query of another
// feature never gives.
std::string related_previous_stage_alias(const StageParams& jinja_params,
                                         const std::string& feature_final);

// The two CTEs of a template-road stage: the inner query as the sub-CTE, then the main
// CTE over it.
struct RelatedStageCtes {
  std::string mode;      // "lookup", "aggregation", or "on" (which writes no record)
  std::string sub_name;  // "base_related" or "base_aggregation"
  std::string sub_placeholder;
  std::string inner_query;  // the inner query as compiled; indented one level in the CTE
  std::vector<std::string> sub_depends_on;
  std::string main_body;
  std::vector<std::string> main_depends_on;
  pycompat::Value join_on;        // for the assembly record
  pycompat::Value output_column;  // for the assembly record
};
// Registers both CTEs on the shared plan under the stage's kind and feature, writes the
// assembly and final records (not for "on") and returns the stage's text (empty on the
// root plan).
std::string related_register_stage(const StageParams& jinja_params,
                                   const std::string& feature_final, const RelatedStageCtes& ctes);

// Whether the stage reads its inner query's text: the template road writes it into the
// stage; the tree road takes the inner tree and keeps the text only for the records.
bool related_inner_text_wanted(shared::SqlEmitter emitter);

// The values a builder of a key-joined form needs: "add", its key and the VIA base.
struct RelatedKeys {
  std::string feature_final;
  std::string add_feature_name;
  std::string input_feature;
  std::string base_feature_name;
  // The upstream walk of "add" in the clean source when the entry made it, and the size the
  // source had then (a builder reuses the walk only while the source keeps that size).
  std::optional<std::vector<std::string>> add_upstream;
  std::size_t add_upstream_of_size = 0;
};

// The features a RELATED stage reads: the stage's own with the canonical base beside them,
// as related_stage_features unites them (a name the stage holds is read there, any other
// from the base). Over the stage's features alone, a name is looked up in the stage's
// features and then in the base, which finds the feature the united set holds under it;
// the united set itself is made only for what reads more than features by name (refusals,
// records, the aggregating forms), and only once.
class RelatedScope {
 public:
  // `stage` is the stage's own feature set; the base is the request's canonical base.
  static RelatedScope over_stage(const datamodel::LocalFeatures& stage);

  // A set that holds the feature the united set holds under `name`: the stage's features
  // when they hold it, else the base when it holds it, else the united set (whose lookup
  // then fails, or finds the registry's feature, as it would have).
  const datamodel::LocalFeatures& of(std::string_view name) const;
  // The united set.
  const datamodel::LocalFeatures& all() const;
  // The emitter the united set has: the stage's when the stage has a language, else the
  // base's.
  shared::SqlEmitter emitter() const;
  // The entity markers `inner` lacks among those its features' types name, each as the
  // united set holds it.
  void add_missing_entity_markers(datamodel::LocalFeatures& inner) const;

 private:
  RelatedScope() = default;
  const datamodel::LocalFeatures* stage_ = nullptr;
  std::shared_ptr<datamodel::LocalFeatures> base_;
  mutable std::optional<datamodel::LocalFeatures> united_;
};

// --- builders -----------------------------------------------------------------------------

std::string _build_related_sql_lookup(const RelatedKeys& keys,
                                      const datamodel::LocalFeatures& clean_source,
                                      const RelatedScope& scope, const StageParams& jinja_params,
                                      const std::vector<std::string>& features_non_affected,
                                      shared::LanguageEnum language);
std::string _build_related_sql_aggregation(
    const RelatedKeys& keys, const datamodel::LocalFeatures& clean_source,
    const std::vector<std::string>& features_with_internal_bindings,
    const datamodel::LocalFeatures& local_features, const StageParams& jinja_params,
    const std::vector<std::string>& features_non_affected, shared::LanguageEnum language);
std::string _build_related_sql_on_aggregation(const std::string& feature_final,
                                              const std::string& add_feature_name,
                                              const datamodel::LocalFeatures& clean_source,
                                              const datamodel::LocalFeatures& local_features,
                                              const StageParams& jinja_params,
                                              const std::vector<std::string>& features_non_affected,
                                              shared::LanguageEnum language);

// The stage entry: checks the feature, picks the form, resolves its keys, writes the
// entry records and returns the builder's text. A missing language is the application
// error "LANGUAGE-NOT-SET".
std::string query_related(const std::string& feature_final, const RelatedScope& scope,
                          const StageParams& jinja_params,
                          const std::vector<std::string>& features_non_affected,
                          std::optional<shared::LanguageEnum> language);

}  // namespace lumora::translator
