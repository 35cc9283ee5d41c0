#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/model/function_availability.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/components/translator/rewrites/external_columns.hpp"
#include "lumora/_engine/components/translator/rewrites/function_external.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_recurse.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lumora::translator::rewrites {

void run_internal_rewrites(datamodel::LocalFeatures& lf,
                           const std::function<void(std::string_view)>& after_step) {
  auto done = [&after_step](std::string_view key) {
    if (after_step) after_step(key);
  };
  lf.run_rewrite("bring_row_imports_into_closure", &bring_row_imports_into_closure);
  lf.run_rewrite("rewrite_bind_value", &rewrite_bind_value);
  lf.run_rewrite("rewrite_bound_feature_definitions", [](datamodel::LocalFeatures& features) {
    rewrite_bound_feature_definitions(features, true);
  });
  done("graph_after_bind");
  lf.run_rewrite("rewrite_external_table", &rewrite_external_table);
  done("graph_after_external_table");
  lf.run_rewrite("rewrite_bind_keyset",
                 [](datamodel::LocalFeatures& features) { rewrite_bind_keyset(features); });
  done("graph_after_bind_keyset");
  lf.run_rewrite("rewrite_bind_columns", &rewrite_bind_columns);
  done("graph_after_bind_columns");
  lf.run_rewrite("rewrite_function_external",
                 [](datamodel::LocalFeatures& features) { rewrite_function_external(features); });
  done("graph_after_function_external");
}

namespace {

// The stage-preparation rewrites in the order they run, each under the name the debug
// mutation log shows its changes by, with the functions whose features give it work: a
// set that holds no feature of one of them is left as it is by the rewrite.
struct StagePreparationRewrite {
  std::string_view name;
  void (*rewrite)(datamodel::LocalFeatures&);
  bool (*acts_on)(std::string_view function);
};
void prepare_array_merge_join(datamodel::LocalFeatures& lf) {
  rewrite_features_array_merge_join(lf);
  list_array_stage_nodes(lf);
}
bool extend_stage(std::string_view function) { return model::has_stage_kind(function, "extend"); }
bool related_stage(std::string_view function) { return model::has_stage_kind(function, "related"); }
bool recursion(std::string_view function) { return function == "RECURSE"; }
bool unordered_transform(std::string_view function) { return function == "TRANSFORM_U"; }
// ARRAY_MERGE_JOIN_FN is one of the array stages.
bool array_stage(std::string_view function) { return name_in(kArrayStageFunctions, function); }
constexpr StagePreparationRewrite kStagePreparations[] = {
    {"prepare_extend", rewrite_features_extend, extend_stage},
    {"prepare_related", rewrite_features_related, related_stage},
    {"prepare_recurse", rewrite_features_recurse, recursion},
    {"prepare_agg_full_table", rewrite_features_agg_full_table, is_grouped_aggregate_function},
    {"prepare_transform_u", rewrite_features_transform_u, unordered_transform},
    {"prepare_array_merge_join", prepare_array_merge_join, array_stage},
};
constexpr std::size_t kStagePreparationCount = std::size(kStagePreparations);
static_assert(kStagePreparationCount <= 8, "one bit per stage preparation");

// Which stage preparations features of the function give work, one bit per preparation in
// table order (catalogue questions: kept for the thread while the catalogue alone defines
// functions).
std::uint8_t stage_preparation_bits(std::string_view function) {
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < kStagePreparationCount; ++i) {
    if (kStagePreparations[i].acts_on(function)) bits |= std::uint8_t(1u << i);
  }
  return bits;
}

// The bits of `wanted` that the set's features give work, asked again after each change of
// the set. Each asking is a pass of its own: the set does not change and no function is
// registered while its features are walked (a preparation in between may register one), so
// the names are the features' own and the answers those of the functions as they stand.
std::uint8_t stage_preparation_work(const datamodel::LocalFeatures& lf, std::uint8_t wanted) {
  model::PassFunctionAnswers<&stage_preparation_bits> bits_of;
  std::uint8_t bits = 0;
  // Features of one function mostly come one after another: the last answer is tried
  // first.
  std::string_view last;
  std::uint8_t last_bits = 0;
  for (const datamodel::LocalFeatures::Entry& entry : lf.iter_all()) {
    const std::string_view function = entry.second->function;
    if (last.data() == nullptr || !pycompat::same_text(last, function)) {
      last = function;
      last_bits = bits_of(function);
    }
    bits |= last_bits & wanted;
    if (bits == wanted) break;
  }
  return bits;
}

// Refreshes the set and computes its closure; the change records name this step as what
// triggered the computation.
void refresh_with_closure(datamodel::LocalFeatures& lf) { lf.refresh_with_closure(); }

// Whether the set holds the same feature objects, in the same order, as `before` listed.
bool same_features(const std::vector<datamodel::FeaturePtr>& before,
                   const datamodel::LocalFeatures& lf) {
  return std::equal(before.begin(), before.end(), lf.iter_all().begin(), lf.iter_all().end(),
                    [](const datamodel::FeaturePtr& was,
                       const datamodel::LocalFeatures::Entry& now) { return was == now.second; });
}

}  // namespace

bool prepare_features_for_query(datamodel::LocalFeatures& lf, shared::LanguageEnum language,
                                bool internal_rewrites_applied, bool features_typed) {
  if (!internal_rewrites_applied) run_internal_rewrites(lf);
  bool prepared = false;
  std::vector<datamodel::FeaturePtr> before;
  // What the preparations still to run find to do, asked again when one of them stored or
  // removed features (they change no function in place): a preparation without work is not
  // called.
  std::uint8_t work = 0;
  std::optional<std::uint64_t> work_revision;
  for (std::size_t i = 0; i < kStagePreparationCount; ++i) {
    const StagePreparationRewrite& preparation = kStagePreparations[i];
    const auto remaining = std::uint8_t((1u << kStagePreparationCount) - (1u << i));
    if (work_revision != lf.features_revision() && (work & remaining) != remaining) {
      work = stage_preparation_work(lf, remaining);
      work_revision = lf.features_revision();
    }
    datamodel::LocalFeatures::ChangeBatch batch(lf, preparation.name);
    if ((work & (1u << i)) != 0) {
      // The set as the first preparation called finds it: the ones passed over left it as
      // it was.
      if (!prepared) before = lf.values();
      preparation.rewrite(lf);
      prepared = true;
    }
    batch.finish();
  }
  // A stage-preparation rewrite that stored features (an EXTEND turned into its generated
  // feature and extracts) leaves the base's final nodes naming what the rewritten set no
  // longer needs as columns: the caller lays the query out from its selection then.
  const bool restructured = prepared && !same_features(before, lf);
  // The record of what this closure was computed from answers a later recomputation over
  // the same inputs. With features to bind, the table rewrite's recomputation below is the
  // next, after the inference has typed them and the rewrite has replaced them: the record
  // is made only once it is known that none follows (the code between only reads the set).
  datamodel::LocalFeatures::DeferredClosureRecord deferred;
  if (restructured) lf.refresh_with_closure(deferred);
  // One walk of the closure gathers the features its table binders bind.
  const datamodel::ClosureListing closure = lf.iter_structural_closure();
  std::vector<datamodel::FeatureName> bound;
  // The columns of an external source whose keys are bound to values alone, where nothing is
  // bound and no input is read: the table rewrite reads them beside one row.
  bool reads_external_columns = false;
  bool reads_input = false;
  {
    // One catalogue question per function met, answered from the thread's passes before while
    // the catalogue alone defines functions; the listing holds the features asked about, and
    // the pass ends with the walk, which registers no function.
    model::PassFunctionAnswers<&is_table_binder_function> binders;
    model::PassFunctionAnswers<&model::is_input_function> inputs;
    for (const auto& [name, feature] : closure) {
      if (is_external_extraction_function(feature->function)) reads_external_columns = true;
      if (!reads_input && inputs(feature->function)) reads_input = true;
      if (!binders(feature->function)) continue;
      for (const std::string& bound_name : binder_bound_names(*feature, &lf)) {
        if (lf.contains(bound_name)) bound.push_back(bound_name);
      }
    }
  }
  // The functions the rewrites brought in (an external view's query and extracts, say) must
  // run on the target: the feature graph types them too, but its layering falls back when
  // that fails, and the query is laid out from this copy. The features are read from the
  // listing, not looked up again by name.
  raise_if_functions_unavailable(closure, lf);
  if (bound.empty()) {
    // Without bound features, only an external source keyed by values alone is rewritten (read
    // beside one row); any other request goes on as one that binds nothing.
    bool rewritten = false;
    if (reads_external_columns && !reads_input) {
      const std::uint64_t revision = lf.features_revision();
      datamodel::LocalFeatures::ChangeBatch batch(lf, "rewrite_features_tables");
      rewrite_features_tables(lf, language);
      batch.finish();
      rewritten = lf.features_revision() != revision;
    }
    if (!rewritten) {
      lf.keep_closure_record(std::move(deferred));
      return restructured;
    }
  } else {
    // The features that will read from a table take the types inferred for them. A set the
    // caller typed whole, which nothing above changed, holds the bound features with their
    // types, restrictions and argument types as a pass over them would leave them: the pass is
    // made again only where it would change more than those (a TRANSFORM_L's fields are
    // prepared again, a UDF registered again).
    if (!(features_typed && internal_rewrites_applied && !prepared &&
          !holds_function(lf, {"TRANSFORM_L", "UDF"})))
      lf.infer_attributes(bound, false);
    datamodel::LocalFeatures::ChangeBatch batch(lf, "rewrite_features_tables");
    rewrite_features_tables(lf, language);
    batch.finish();
  }
  // Recomputed even when the rewrite replaced nothing: the inference just above types the
  // bound features in place, and the closure's dependency rules read types.
  refresh_with_closure(lf);
  // A feature read from a table is a column of the stage after its table, never inlined
  // into the formula that uses it (an aggregate over it among them), also when nothing
  // reads it but its table is compiled (a binder's template lists every bound column).
  // A held feature of the structural closure (every held feature without a closure), read
  // from the closure's index instead of a copy of its names.
  const datamodel::ClosureTiers* tiers = lf.get_closure();
  const auto structural = [&](std::string_view name) {
    return lf.contains(name) && (tiers == nullptr || tiers->in_structural_closure(name));
  };
  std::vector<datamodel::FeatureName>& intermediary = lf.intermediary_nodes();
  for (const auto& [name, feature] : lf.iter_all()) {
    if (std::string_view(feature->function) != "EXTRACT_FROM_TABLE") continue;
    const datamodel::ExprPtr table = feature->param("table");
    if (!structural(name) &&
        !(table && table->is_identifier() && structural(table->get_value_str())))
      continue;
    if (std::find(intermediary.begin(), intermediary.end(), name) == intermediary.end())
      intermediary.push_back(name);
  }
  return true;
}

}  // namespace lumora::translator::rewrites
