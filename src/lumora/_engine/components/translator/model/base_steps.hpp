#pragma once
// The base steps of the feature model: the base set up from the translation's features
// over the parsed graph, the binding of its dependencies with the partition into closure
// tiers, and the base saved for the statement handlers. Every step does nothing when the
// request has no local features.

#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/components/translator/translation/base_state.hpp"

namespace lumora::translator {

// --- base set-up (base_setup.cpp)
// The parsed feature graph of the translation's local features: recorded as a debug
// artefact and as the request's parsed graph, kept in the base state.
void build_feature_graph_parsed(BaseState& state);
// A defined name that no lookup accepts (one written between double quotes with a blank, a
// hyphen or another character a feature name may not hold) names a feature nothing can
// read, and the first lookup that needs it refuses it as a broken invariant. Where one
// did, this tells the user's error: the user error "INVALID-FEATURE-NAME-TO-SELECT", as for
// a selection of such a name, located at the first such definition. Names that begin with
// "_" follow rules of their own; nothing is raised when every name is valid.
void refuse_invalid_defined_name(const datamodel::LocalFeatures& local_features);
// A name that an IMPORT list gives (a FEATURE literal of the empty text, or of a text no
// feature name may be) names nothing the inner query could read: the user error
// "INVALID-FEATURE-NAME-TO-SELECT" located at the feature that imports it, raised before any
// rewrite reads the list. Nothing is raised when every imported name is valid.
void refuse_invalid_imported_name(const datamodel::LocalFeatures& local_features);
// A called name that no lookup accepts stops the first lookup of it the same way. This tells
// the user's error, located at the call, as the expansion of macros tells it where no lookup
// comes first: a name beginning with "_" as refuse_unresolved_underscore_name does under
// `context` (the statement's namespaces, if any), any other ("a b"(1)) as "MACRO-NOT-FOUND".
// Nothing is raised when every called name is valid.
void refuse_invalid_called_name(const datamodel::LocalFeatures& local_features,
                                const NamespaceContext* context);
// The base: a clone of the local features with the target and the constants, its final
// nodes and the local names off the selection's closure in the parsed graph.
void setup_local_features_base(BaseState& state);

// --- base completion (base_completion.cpp)
// Bind-keyset validation, binding features as extra dependencies, and for a selection
// the closure partition with its coverage check and drift report.
void bind_dependencies_and_partition(BaseState& state);
// The partition must hold exactly the features of the base: "CLOSURE-PARTITION-COVERAGE"
// otherwise, after the artefact "closure_partition_coverage_error".
void check_partition_coverage(const ClosurePartition& partition,
                              const datamodel::LocalFeatures& base);
// The base saved for the current reference path, then frozen.
void save_local_features_base(BaseState& state);

}  // namespace lumora::translator
