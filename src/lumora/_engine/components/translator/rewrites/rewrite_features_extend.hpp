#pragma once
// The EXTEND rewrite and the binding analysis it rests on.
//
// `rewrite_features_extend` gathers the EXTEND features of the structural closure by their
// base and, per base, stores one generated EXTEND feature ("EXTEND_" + the hash of the
// base value) that widens the base row once for all of them, and replaces each EXTEND
// feature, under its own name, by an EXTRACT of every field of the widened row. Without an
// ON clause the key pairs (VIA field BIND TO feature) are taken as written or inferred from
// entity annotations, and checked; with one, the ON clause, its outer keys and a catalogue
// of the request's definitions go to the generated feature.
//
// The analysis operations (leaf walk, FOR-bound features, GROUP BY inputs, messages about
// unbound inputs, the feature such errors name, the key-type check of written pairs and the
// naming of the widened row's fields) are shared with the RELATED rewrite; their arguments
// and results are a contract.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

using NameSet = std::set<datamodel::FeatureName, std::less<>>;

// --- binding analysis -----------------------------------------------------------------------

// The features without direct dependencies (feature literals not followed) upstream of the
// starting names, the starting names included; the walk neither enters nor lists a name of
// `stop_at`. Sorted ascending, without repeats.
std::vector<datamodel::FeatureName> get_upstream_leaf_features(
    const std::vector<datamodel::FeatureName>& features_to_resolve,
    datamodel::LocalFeatures& local_features, const NameSet* stop_at = nullptr);

// The INPUTs that a lookup or an EXTEND binds through its keys and that the FOR clause may
// bind by rows of its own: the INPUTs that a key computed from inputs (K2 := K + 1) rests on
// and that none of `added` reads other than through a key (X := K2 * 10), and each key that
// is an INPUT which a binding of rows of its own (neither NESTED nor one value) binds. Each
// key is bound to its outer value in place of its definition, so the inner query reads none
// of them, and their bindings stay with the outer rows. Sorted.
std::vector<datamodel::FeatureName> inputs_bound_through_keys(
    const std::vector<datamodel::FeatureName>& added,
    const std::vector<datamodel::FeatureName>& keys, datamodel::LocalFeatures& local_features);

// The same for the fields an EXTEND adds by VIA ... BIND TO `keys`, where none of them is or
// reads an aggregate: an aggregation's inner query groups the rows of the bindings of its
// keys' inputs, and reads them.
std::vector<datamodel::FeatureName> extend_inputs_through_keys(
    const std::vector<datamodel::FeatureName>& added,
    const std::vector<datamodel::FeatureName>& keys, datamodel::LocalFeatures& local_features);

// "FEATURE_OR_FIELD_" + the 8-character hash of the name: the name of a feature's field in
// a generated row.
std::string feature_to_feature_ref(std::string_view feature_name);

// Every name that a FOR-clause binder (BIND_VALUE, BIND_VALUES, BIND_COLUMNS, BIND_SQL,
// BIND_SQL_OR) of the set binds.
NameSet _get_externally_bound_features(const datamodel::LocalFeatures& local_features);

// Whether the feature is in the set and has a non-empty "on_condition".
bool _extend_on_condition_present(std::string_view feature_name,
                                  const datamodel::LocalFeatures& local_features);

// The identifier GROUP BY keys of the aggregates among `features_to_add`, in order, repeats
// kept (other features and non-identifier keys contribute nothing).
std::vector<datamodel::FeatureName> extend_group_by_features(
    const std::vector<datamodel::FeatureName>& features_to_add,
    datamodel::LocalFeatures& local_features);

// The INPUT features among those GROUP BY keys and everything upstream of them.
NameSet _get_compulsory_input_ancestors_from_group_by(
    const std::vector<datamodel::FeatureName>& features_to_add,
    datamodel::LocalFeatures& local_features);

// The GROUP BY keys above, each once at its first occurrence.
std::vector<datamodel::FeatureName> _get_group_by_feature_names(
    const std::vector<datamodel::FeatureName>& features_to_add,
    datamodel::LocalFeatures& local_features);

// The message about INPUT features no binding reaches (the aggregation form when the
// features to add group on keys) and the hint "Add X := BIND_SQL(...), ... (or BIND_VALUES /
// BIND_COLUMNS) to FOR." (none when `unresolved` is empty).
std::pair<std::string, std::optional<std::string>> _format_unresolved_extend_message(
    const std::vector<datamodel::FeatureName>& unresolved,
    const std::vector<datamodel::FeatureName>& features_dedup,
    const NameSet& externally_bound_features, const std::string& defining_feature_label,
    datamodel::LocalFeatures& local_features);

// (field name, entity annotation of its type or none).
std::pair<std::string, std::optional<std::string>> _get_row_field_details(
    const datamodel::RowField& row_field);

// The EXTRACT features of the set whose "base" is an identifier of one of the EXTEND
// features, in the set's order.
std::vector<datamodel::FeatureName> _extend_consumer_feature_names(
    const std::vector<datamodel::FeatureName>& extend_feature_names,
    const datamodel::LocalFeatures& local_features);

// The feature an error about these EXTEND features names (the first EXTRACT consumer, else
// the first EXTEND feature) and its label ("features A, B" for several consumers).
std::pair<datamodel::FeatureName, std::string> _defining_feature_for_extend_error(
    const std::vector<datamodel::FeatureName>& extend_feature_names,
    const datamodel::LocalFeatures& local_features);

// Checks each written key pair (base field upper-cased, bound feature) against the bind-key
// rules: "EXTEND-ENTITY-MISMATCH", "EXTEND-BINDING-TYPE-UNSUPPORTED",
// "EXTEND-BINDING-TYPE-MISMATCH". Pairs whose field the base lacks are skipped.
void _validate_extend_binding_key_types(
    const std::vector<std::string>& bound_fields,
    const std::vector<datamodel::FeatureName>& bound_features,
    const std::vector<datamodel::FeatureName>& extend_feature_names,
    const datamodel::TypePtr& base_type, const datamodel::LocalFeatures& local_features);

// The field names of a widened row: the base names, then one name per added field (up to
// the shorter of the two lists), made at its position in the whole row.
std::vector<std::string> _pretty_naming_for_fields(
    const std::vector<std::string>& fields_base_names,
    const std::vector<std::optional<std::string>>& fields_to_add,
    const std::vector<datamodel::ExprPtr>& features_to_add_exprs);

// --- the rewrite ----------------------------------------------------------------------------

// The features of the set, in order, as one array of FEATURE literals: the "catalog"
// parameter of an EXTEND ... ON.
datamodel::ExprPtr extend_catalogue_expr(const datamodel::LocalFeatures& features);

// The generated EXTEND feature's name for a base value (a name, or a pair hashed as a pair).
std::string extend_generated_name(const pycompat::Value& base_value);

// The keys an EXTEND ... ON over `base_name` joins its inner rows to the outer rows by: its
// outer keys, or, for a row computed from grouped aggregates, the GROUP BY keys of those
// aggregates and then the outer keys that are not inputs below the base. The rewrite stores
// them on the generated feature; the typing of the EXTEND as written asks for them too, so
// that its inner query groups as the generated one's does.
std::vector<datamodel::FeatureName> extend_on_join_keys(const datamodel::FeatureName& feature_name,
                                                        const datamodel::FeatureName& base_name,
                                                        datamodel::LocalFeatures& local_features);

// Whether every row the base holds (a row constructor, or an array constructor of them) writes
// its field `field` (upper-cased) as the feature `key` itself, VALUE aliases followed.
bool base_writes_field_as(const datamodel::FeatureName& base, const std::string& field,
                          const datamodel::FeatureName& key,
                          datamodel::LocalFeatures& local_features);

void rewrite_features_extend(datamodel::LocalFeatures& local_features);

// Gives the name a feature named in a WITH or ON text is written by instead, or none.
using ExtendOnTextNames = std::function<std::optional<std::string>(const std::string& name)>;
// How the calls of a WITH or ON text are written: `called` gives the name a call of a name
// (upper-cased) is written by instead, or none. For a call base.NAME(...) chained with "."
// on a name (a feature, a namespace or an alias: the parser cannot tell them apart), given
// the base's name and the method's, `dotted` gives the name of the MACRO or UDF of the whole
// dotted name that the call is written by instead, or none for the chained call
// NAME(base, ...), its method written as `called` gives.
using ExtendOnDottedCall =
    std::function<std::optional<std::string>(const std::string& base, const std::string& called)>;
struct ExtendOnTextCalls {
  ExtendOnTextNames called;
  ExtendOnDottedCall dotted;
};
// The WITH and ON texts of an EXTEND ... ON (nothing for another feature) with each feature
// identifier the parser reads in them (bare or quoted, the receiver of a chained call too)
// written by `name_of`, where it gives a name; a field name, a called function or a quoted
// text names no feature. With `calls`, each name the parser reads as called (F(x), "F"(x),
// _n.f(x), (x + 1).f(), x.g().f(), x->f()) is first written by what it gives.
void write_extend_on_text_names(datamodel::Feature& feature, const ExtendOnTextNames& name_of,
                                const ExtendOnTextCalls* calls = nullptr);

// The WITH and ON texts of every EXTEND ... ON of the request's features with each feature
// they name bare or through an alias written by the absolute name the statement's namespaces
// give such a reference outside the texts: a name the request defines stays as written, any
// other is the unnamed namespace's (or its alias's). A called MACRO or UDF is named as its call
// outside the texts reads it. The texts are compiled later as a
// request of their own, which knows no namespace, and a CREATE persists them as they are.
// Where the context declares no namespace, only the dotted calls are written, as their call
// outside the texts reads them.
void qualify_extend_on_texts(datamodel::LocalFeatures& local_features,
                             const NamespaceContext& context);

}  // namespace lumora::translator::rewrites
