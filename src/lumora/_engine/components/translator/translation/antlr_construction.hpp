#pragma once
// Parser features to the request's local feature set: the name map (every parser feature
// id to the name it is known by, with generated names for what the user did not name),
// the identifier map, the definitions of function calls, subquery fields and their
// grouping, aliases and selected literals; their positions, formatting details and
// comments; the user-defined functions the statements define, registered in the request's
// function registry.
//
// Parser features are the parser's feature dictionaries (pycompat values). One parser
// feature index is built per translation, so every lookup by id is constant time and the
// whole construction stays linear in the number of parser features.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumora/_engine/components/translator/translation/antlr_literals.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/components/translator/translation/construction/text_table.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// Parser feature id to feature name, in the order the parser features come.
using IdsToFeatureNames = datamodel::OrderedMap<std::string>;

// Parser feature id to the parser feature's view; of several with one id the first is
// kept when built with `first_wins`, else the last.
class ParserFeatureIndex {
 public:
  // Over views the caller keeps for the index's lifetime.
  ParserFeatureIndex(const std::vector<ParserFeature>& views, bool first_wins);
  // Over views of the list made for the index.
  ParserFeatureIndex(const pycompat::Value& antlr_features, bool first_wins);
  // A copy would view the ids of the original.
  ParserFeatureIndex(const ParserFeatureIndex&) = delete;
  ParserFeatureIndex& operator=(const ParserFeatureIndex&) = delete;
  const ParserFeature* find(std::string_view id) const noexcept;
  // Whether two parser features share an id (only then do the first-wins and the
  // last-wins index differ).
  bool has_repeated_ids() const noexcept { return repeated_ids_; }

 private:
  void add(const std::vector<ParserFeature>& views, bool first_wins);

  // Keys view the ids the views hold (the index lives no longer than they do).
  TextTable<const ParserFeature*> by_id_;
  std::vector<ParserFeature> own_views_;
  bool repeated_ids_ = false;
};

// --- definitions -----------------------------------------------------------------------------

// The named values one feature is made from. "meta" is None until a position record or
// comments give it a dictionary; `formatting` holds the parser's formatting entries
// ("stylistic_form", "chaining_operator", "declaration_order", "query_clause",
// "stylistic_details") as the parser wrote them.
struct FeatureDefinition {
  std::string name;
  std::string function;
  datamodel::Params params;
  pycompat::Value properties = pycompat::Value::dict();
  pycompat::Value meta;
  pycompat::Value formatting = pycompat::Value::dict();

  // Merges a position record ({} or {"meta": {...}}) or a formatting record: later keys
  // replace earlier ones.
  void merge_position_info(const pycompat::Value& position_record);
  // The same with the position record of the parser feature (no record is built).
  void merge_position_of(const pycompat::Value& antlr_feature);
  void merge_position_of(const ParserFeature& antlr_feature);
  void merge_formatting(const pycompat::Value& formatting_record);
  // A record no one else holds becomes the formatting when there is none yet.
  void merge_formatting(pycompat::Value&& formatting_record);
  // The dictionary form (parameters as expression JSON), for the debug artefact and the
  // content-derived names.
  pycompat::Value to_value() const;
};

// A new feature of the definition; ApplicationException "FEATURE-FIELD-INVALID" for a
// formatting value that is no member of its enumeration, and the errors of
// datamodel::create_feature_or_raise.
datamodel::Feature create_feature_from_definition(const FeatureDefinition& definition);
// The same taking the definition's values (the definition is left empty).
datamodel::Feature create_feature_from_definition(FeatureDefinition&& definition);

// --- names -------------------------------------------------------------------------------------

// What a parameter reference stands for: a literal's value, an identifier's written
// name, what a one-parameter wrapper wraps; a list as "[a,b]". A reference seen again on
// one path ends the walk with itself.
std::string _resolve_param_identity(const pycompat::Value& param_id,
                                    const ParserFeatureIndex& index,
                                    std::set<std::string, std::less<>>* visited = nullptr);
std::string _resolve_param_identity(const pycompat::Value& param_id,
                                    const pycompat::Value& antlr_features);

// "ANONYMOUS_", "UNNAMED_FIELD_" (inside a nested query) or "UNNAMED_FEATURE_" and six
// characters: for EXTRACT and EVAL_CONST a hash of what their parameters stand for (two
// equal extractions share a name), else the first six hash characters of the id.
std::string _create_unnamed_name(
    const ParserFeature& antlr_feature,
    const std::set<std::string, std::less<>>& antlr_feature_ids_selected,
    const ParserFeatureIndex& index);
std::string _create_unnamed_name(
    const pycompat::Value& antlr_feature,
    const std::set<std::string, std::less<>>& antlr_feature_ids_selected,
    const ParserFeatureIndex& index);
std::string _create_unnamed_name(const pycompat::Value& antlr_feature,
                                 const pycompat::Value& antlr_feature_ids_selected,
                                 const pycompat::Value& antlr_features);

// The statement property test: None and the pair (None, None) are null.
bool _property_is_null(const pycompat::Value& property_value);

// Refuses a feature binding (INPUT or one of the five binding functions) that a name
// already has with nothing but those six functions defining it:
// "DUPLICATE-BINDING-DEFINITION". The check keeps, per bound name, the binding features
// stored through it, so storing n features costs O(n) in all.
class BindingCheck {
 public:
  // Reads the bindings the set already holds.
  explicit BindingCheck(const datamodel::LocalFeatures& local_features);
  // Stores the feature under the name; with `exception_if_exists`, refuses a duplicate
  // binding first (nothing is stored then).
  void store(datamodel::LocalFeatures& local_features, const std::string& feature_name,
             datamodel::Feature feature, bool exception_if_exists = true);
  // The same with the feature already in the handle the set keeps (not null).
  void store(datamodel::LocalFeatures& local_features, const std::string& feature_name,
             datamodel::FeaturePtr feature, bool exception_if_exists = true);

 private:
  std::vector<std::string> bound_names(const datamodel::Feature& feature,
                                       const datamodel::LocalFeatures& local_features) const;
  void remember(const std::string& stored_name, const datamodel::FeaturePtr& feature,
                const datamodel::LocalFeatures& local_features);
  // The same with the names the feature binds already read.
  void remember_names(const std::string& stored_name, const datamodel::FeaturePtr& feature,
                      std::vector<std::string> names);

  struct StoredBinding {
    std::string stored_name;
    datamodel::FeaturePtr feature;
  };
  // Bound name to the binding features that bind it, in storing order.
  datamodel::OrderedMap<std::vector<StoredBinding>> bindings_;
};

void _set_local_feature_or_raise_if_exists(datamodel::LocalFeatures& local_features_output,
                                           const std::string& feature_name,
                                           datamodel::Feature feature,
                                           bool exception_if_exists = true);

// --- positions and formatting ------------------------------------------------------------------

// {} without a start line, else {"meta": {"position_info": (4 values), "param_positions"?,
// comment list copies?}}.
pycompat::Value get_position_info_for_feature(const pycompat::Value& antlr_feature);
// What that record holds under "meta", or None for {}.
pycompat::Value position_meta_for_feature(const pycompat::Value& antlr_feature);
// With `operand_comments` the record ends with an empty "inline_operand_comments" dict (made
// a dict without a start line), the entry the operands' comment pass would add last.
pycompat::Value position_meta_for_feature(const ParserFeature& antlr_feature,
                                          bool operand_comments = false);
// The same with the operands' comment entry given: None for none, else the dictionary the
// record holds under "inline_operand_comments" (the features of a construction that get
// their slots as they are made share one empty dictionary, which no pass writes into).
pycompat::Value position_meta_for_feature(const ParserFeature& antlr_feature,
                                          const pycompat::Value& operand_slots);
// The same record, shared with the features of the same positions on this thread where it
// holds positions alone (no comment lists; an empty operands' entry or none): a feature's
// field of metadata may hold it, as that field writes into a copy of a record held elsewhere,
// but nothing may write into it in place.
pycompat::Value kept_position_meta_for_feature(const ParserFeature& antlr_feature,
                                               const pycompat::Value& operand_slots);
// The formatting entries the parser feature holds with a value, in their fixed order.
pycompat::Value get_formatting_info_for_feature(const pycompat::Value& antlr_feature);
pycompat::Value formatting_info_of(const ParserFeature& antlr_feature);
// The clause the parser feature stands in, or none.
std::optional<std::string> _site_query_clause(const pycompat::Value& antlr_feature);
std::optional<std::string> site_query_clause_of(const ParserFeature& antlr_feature);
// The ids used as parameters of calls of registered functions.
std::set<std::string, std::less<>> _antlr_ids_used_as_function_params(
    const pycompat::Value& antlr_features);
std::set<std::string, std::less<>> ids_used_as_function_params(
    const std::vector<ParserFeature>& antlr_features);

// --- comments ------------------------------------------------------------------------------------

// The name an alias item's local feature is sought under: the written alias name, with
// its namespace ("namespace_in", else "namespace") and a dot in front unless resolution
// is skipped or the namespace is none, "_" or "MAIN".
std::string _as_name_local_feature_name(const pycompat::Value& antlr_feature,
                                        bool skip_namespace_resolution);
std::string as_name_local_feature_name_of(const ParserFeature& antlr_feature,
                                          bool skip_namespace_resolution);
// Copies each non-empty comment list of the parser feature over the metadata's entry.
void _merge_antlr_comments_into_meta(const pycompat::Value& antlr_feature, pycompat::Value& meta);
void _merge_antlr_comments_into_meta(const ParserFeature& antlr_feature, pycompat::Value& meta);
// Each pass also takes the views of the parser features, made once per construction.
void _propagate_as_name_comments_to_local_features(const pycompat::Value& antlr_features,
                                                   datamodel::LocalFeatures& local_features_output,
                                                   bool skip_namespace_resolution);
void _propagate_as_name_comments_to_local_features(const std::vector<ParserFeature>& antlr_features,
                                                   datamodel::LocalFeatures& local_features_output,
                                                   bool skip_namespace_resolution);
void _ensure_commented_literal_value_features(const pycompat::Value& antlr_features,
                                              const IdsToFeatureNames& ids_to_feature_names,
                                              const IdsToExprs& ids_to_exprs,
                                              datamodel::LocalFeatures& local_features_output);
void _ensure_commented_literal_value_features(const std::vector<ParserFeature>& antlr_features,
                                              const IdsToFeatureNames& ids_to_feature_names,
                                              const IdsToExprs& ids_to_exprs,
                                              datamodel::LocalFeatures& local_features_output);
void _propagate_site_comments_to_local_features(const pycompat::Value& antlr_features,
                                                const IdsToFeatureNames& ids_to_feature_names,
                                                datamodel::LocalFeatures& local_features_output);
// The comments written at a reference to a feature the set does not hold (a stored feature,
// FORMAT SELECT a.b -- note) stay with no feature: FORMAT prints them with the comments of no
// definite place, as it prints every comment of the request that no place prints.
void _propagate_site_comments_to_local_features(const std::vector<ParserFeature>& antlr_features,
                                                const IdsToFeatureNames& ids_to_feature_names,
                                                datamodel::LocalFeatures& local_features_output);
void _propagate_inline_operand_comments(const pycompat::Value& antlr_features,
                                        const IdsToFeatureNames& ids_to_feature_names,
                                        datamodel::LocalFeatures& local_features_output);
// The features a construction stored, one for each defining parser feature (those of kind
// KnownKind::kOther), in order: while the set's features_revision() is `revision`, each is
// the feature the name of its parser feature finds in the set.
struct StoredByParserFeature {
  std::vector<datamodel::Feature*> by_definition;
  std::uint64_t revision = 0;
};

// The same with the last-wins index of the same views already made; with `stored`, a call
// whose feature it holds (and still finds in the set) is not looked up by its name.
void _propagate_inline_operand_comments(const std::vector<ParserFeature>& antlr_features,
                                        const IdsToFeatureNames& ids_to_feature_names,
                                        datamodel::LocalFeatures& local_features_output,
                                        const ParserFeatureIndex& last_index,
                                        const StoredByParserFeature* stored = nullptr);
void _clear_param_trailing_from_local(const pycompat::Value& param_antlr,
                                      const IdsToFeatureNames& ids_to_feature_names,
                                      datamodel::LocalFeatures& local_features_output);
void _clear_param_trailing_from_local(const ParserFeature& param_antlr,
                                      const IdsToFeatureNames& ids_to_feature_names,
                                      datamodel::LocalFeatures& local_features_output);

// --- functions and parameter references ------------------------------------------------------

bool is_function_registered_or_alias(std::string_view function_name);
// Loads the user-defined functions among the called names into the request's function
// registry: "PARSER-FUNCTION-NOT-REGISTERED" for a name that is no function and no
// feature, "MACRO-NOT-SUPPORTED" for a MACRO feature, "FUNCTION-NOT-CALLABLE" for a
// feature of another function.
void load_functions_in_local_function_registry(const std::vector<std::string>& functions,
                                               const datamodel::LocalFeatures& local_features);
// None and an empty list give the empty expression; a text its mapped expression or an
// identifier; a list the converted items, flattened one level.
struct ParamExprs {
  datamodel::ExprPtr single;
  std::vector<datamodel::ExprPtr> list;
  bool is_list = false;
};
ParamExprs replace_id_by_feature_in_params(const pycompat::Value& param,
                                           const IdsToExprs& ids_to_exprs);
datamodel::ExprPtr replace_id_by_feature_in_params_scalar(const pycompat::Value& param,
                                                          const IdsToExprs& ids_to_exprs);

// --- construction
// ---------------------------------------------------------------------------------

struct ConstructedFeatures {
  IdsToFeatureNames ids_to_feature_names;
  IdsToExprs ids_to_exprs;
  std::shared_ptr<datamodel::LocalFeatures> local_features;
};

// The name map, the identifier map and the local feature set of the parser features;
// records the trace artefact "local_feature_definition_dicts". "PARAMS-ENTRY-MISSING"
// for a defining parser feature without "params".
ConstructedFeatures get_features_from_antlr_features(
    const pycompat::Value& antlr_features, const pycompat::Value& antlr_feature_ids_selected,
    bool skip_namespace_resolution = false);
// The same with the views of the parser features already made (one per feature, in order).
ConstructedFeatures features_from_views(const std::vector<ParserFeature>& views,
                                        const pycompat::Value& antlr_feature_ids_selected,
                                        bool skip_namespace_resolution);
// An id of a WHERE condition or an ORDER BY key, with its key hash (as a parser feature keeps
// the hash of its id).
struct ConditionId {
  std::size_t hash = 0;
  pycompat::Value id;
};
// The same with the places of the views' kinds already found (found again when they were
// found over another number of views). A literal whose id is among `condition_ids` (the
// WHERE conditions and ORDER BY keys of the selections) becomes a VALUE feature as a
// selected literal does: the selection reads it by its name.
ConstructedFeatures features_from_views(const std::vector<ParserFeature>& views,
                                        const KindPlaces& places,
                                        const pycompat::Value& antlr_feature_ids_selected,
                                        bool skip_namespace_resolution,
                                        std::span<const ConditionId> condition_ids = {});

}  // namespace lumora::translator
