#pragma once
// The RELATED stage preparation: every RELATED feature of the full closure gets a
// snapshot of the set's definitions ("catalog") and, for the ON form, its outer grain keys
// ("on_outer_keys"), and a lookup the inputs of the outer rows it reads ("outer_inputs");
// the VIA form's bindings are checked first (inputs of an aggregation left unbound, inputs a
// lookup cannot read, key entity families, ARRAY keys, key types). The BIND TO lookup is
// shared with the RELATED stage compiler.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

// The target of the feature's single BIND TO expression (an identifier's name, or the
// feature a FEATURE-typed value names); none without a usable one. More than one
// expression is "RELATED-MULTIPLE-BIND-TO".
std::optional<std::string> _related_explicit_binding_feature(
    std::string_view feature_name, datamodel::LocalFeatures& local_features);
// Gives every RELATED feature of the full closure its "catalog" (the set's definitions as
// they stood when the run began), with ON its "on_outer_keys", and, for a lookup whose added
// feature reads inputs of the outer rows, those inputs as its "outer_inputs" (columns of the
// layer below its stage); a VIA feature's bindings are validated first. Features are replaced
// one at a time, in closure order.
void rewrite_features_related(datamodel::LocalFeatures& local_features);

// The type a key of the feature has for the checks: its own, else, untyped, the type of
// a RELATED's or a RELATED_EXTEND's "add", else the one inference gives it then.
datamodel::TypePtr _resolve_related_base_type(const std::string& feature_name,
                                              datamodel::LocalFeatures& local_features);
// The feature the join key binds to: the BIND TO target, else the identifier GROUP BY key
// of the add feature, else its single upstream INPUT; none otherwise.
std::optional<std::vector<std::string>> _related_bound_features_for_validation(
    const std::string& feature_name, const std::string& add_feature_name,
    datamodel::LocalFeatures& local_features);
// The "RELATED-UNBOUND-INPUT" message and its hint (none without unbound inputs).
std::pair<std::string, std::optional<std::string>> _format_related_unbound_input_message(
    const std::vector<std::string>& unbound_inputs, const std::vector<std::string>& features_dedup,
    const std::set<std::string, std::less<>>& externally_bound_features,
    const std::string& defining_feature_label, datamodel::LocalFeatures& local_features);
// "RELATED-GROUP-BY-NOT-BOUND-BY-KEY" when the aggregation reaches an aggregate with a GROUP
// BY key that the BIND TO target does not determine and that leads to rows the FOR clause
// binds: the outer row joined on the target alone would match one row per such value.
void _validate_related_group_by_within_key(
    const std::string& feature_name, const std::string& add_feature_name,
    const std::set<std::string, std::less<>>& externally_bound_features,
    const std::string& defining_feature_label, datamodel::LocalFeatures& local_features);
// The INPUT features of an aggregation's chain that neither its bound feature nor the FOR
// clause binds, sorted (none for a lookup, or without a bound feature).
std::vector<std::string> _related_unbound_inputs(const std::string& feature_name,
                                                 datamodel::LocalFeatures& local_features);
// "RELATED-UNBOUND-INPUT" when an aggregation's chain holds INPUT features that neither its
// bound feature nor the FOR clause binds; then the check above. For a lookup, refuses the
// INPUTs its added feature reads that the FOR clause binds apart from its key
// ("RELATED-INPUT-NOT-BOUND-BY-KEY"), and returns those it reads from the outer rows, bound
// by rows of their own that are the outer rows': the stage carries them to the lookup.
// `compiled_by_request_query`: whether the query being compiled computes a feature itself,
// rather than only the inner query of an added feature that reads it.
using RequestQueryCompiles = std::function<bool(std::string_view)>;
std::vector<std::string> _validate_related_dependency_bindings(
    const std::string& feature_name, const RequestQueryCompiles& compiled_by_request_query,
    datamodel::LocalFeatures& local_features);
// "RELATED-INPUT-NOT-BOUND-BY-KEY" for a lookup whose BIND TO names a feature computed from
// inputs (BIND TO K + 0, KK := K) while its added feature reads such an input apart from it:
// the lookup binds the named feature alone, and would read the input unbound, or as the FOR
// clause binds it beside the key.
void _validate_related_lookup_key_is_input(const std::string& feature_name,
                                           datamodel::LocalFeatures& local_features);
// The INPUTs that a lookup binds through its BIND TO target, or without BIND TO through the
// one INPUT its added feature reads (inputs_bound_through_keys): the key where it is an
// INPUT bound by rows of its own, else those the target is computed
// from and its added feature reads only through it (K of K2 := K + 1 for RELATED(X VIA O BIND
// TO K2), X := K2 * 10): the lookup binds the target to the VIA value in place of its
// definition, so it reads none of them. Sorted; none for an aggregation.
std::vector<std::string> _related_inputs_bound_through_target(
    const std::string& feature_name, datamodel::LocalFeatures& local_features);
// "RELATED-ENTITY-MISMATCH", "RELATED-BINDING-TYPE-UNSUPPORTED" and
// "RELATED-BINDING-TYPE-MISMATCH" between the VIA base and the bound feature, in this order.
void _validate_related_binding_key_types(const std::string& feature_name,
                                         datamodel::LocalFeatures& local_features);

std::optional<std::string> _related_binding_target_name(const datamodel::ExprPtr& bind_expr,
                                                        datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
