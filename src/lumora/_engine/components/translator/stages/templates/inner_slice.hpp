#pragma once
// What a stage that compiles a query of its own (RELATED, EXTEND, EXTEND ... ON) takes of
// the request: one rule for every such stage, and one readying of the inner set for the
// SQL driver.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator {

// The features of `source` that an inner query computing `anchors` needs, in the source's
// order, with their unnamed features loaded:
// - the anchors and everything upstream of them;
// - what an EXTEND or RELATED among them computes in its own inner query (its WITH
//   features, add=, ON predicate and BIND TO targets) with its upstream, to any depth, so
//   that a chain of lookups compiles hop by hop from the slice alone;
// - the features that column sources among them deliver;
// - every binder that binds one of them, with all it binds and its upstream, unless it
//   binds a name of `internally_bound` (the stage binds those itself);
// - the entity markers the types of all these name, from the source or else from the
//   request's canonical base.
// In debug mode the slice is written to the feature load trace unless `traced` is false (a
// slice taken only to type features, which loads nothing the request compiles).
// `binders`, when given, are the positions that binder_positions found in `source` while
// it held `binders_of_size` features; a caller taking many slices of one set scans it for
// binders once. The list is used only while the set still has that size.
// `anchors_upstream`, when given, is the upstream walk of the anchors that
// get_upstream_dependencies gave on `source` while it held `upstream_of_size` features (a
// caller that read the walk already); it too is used only while the set has that size.
datamodel::LocalFeatures inner_feature_slice(
    const std::vector<std::string>& anchors, datamodel::LocalFeatures& source,
    const std::vector<std::string>& internally_bound = {},
    std::string_view caller = "extend_deps_slice", bool traced = true,
    const std::vector<std::size_t>* binders = nullptr, std::size_t binders_of_size = 0,
    const std::vector<std::string>* anchors_upstream = nullptr, std::size_t upstream_of_size = 0);

// The positions of the binders (the features of the EXTEND binder functions) in the set's
// order.
std::vector<std::size_t> binder_positions(const datamodel::LocalFeatures& source);

// The names of `carried` (the outer columns a stage hands to its inner query) that the
// inner query computes itself (`slice` holds them) and that `source` computes from a name of
// `rebound` (an input the inner query binds to the looked-up key, not to the outer row's
// value). Carried in under its own name, such a column would replace the inner query's own
// and keep the outer row's value; the stage carries it under another name instead, so that
// the inner query computes it from its own key.
std::vector<std::string> carried_columns_computed_from(const std::vector<std::string>& carried,
                                                       std::span<const std::string> rebound,
                                                       const datamodel::LocalFeatures& slice,
                                                       datamodel::LocalFeatures& source);

// Adds to `inner` the entity markers that the types of its features name and it lacks,
// taken from `outer`, else from `beside` when given (the outer columns an inner set
// receives may carry entity types of the outer query).
void add_missing_entity_markers(datamodel::LocalFeatures& inner,
                                const datamodel::LocalFeatures& outer,
                                const datamodel::LocalFeatures* beside = nullptr);

// Readies an inner set for the SQL driver: the selection, then every binder of the set
// (a binder is no dependency of what it binds, and the inner query must read its rows)
// seed its layering, but for a binder whose bound names only a nested compilation of a
// selected feature reads; the internal rewrites run (sources become the queries that read
// them) and every feature is typed. The driver is then called with the internal rewrites
// applied.
void prepare_inner_query(datamodel::LocalFeatures& inner, const std::vector<std::string>& select);

// Readies the inner set for the selection and compiles the selection over it with the SQL
// driver under the reference; `text_wanted` and `columns_wanted` as the driver takes them, and
// `enclosing_row` the selected columns that come from the enclosing row (none for a query of
// the related rows of its own), `bound_keys` those of them that are join keys over rows of every
// key at once (see FetchSqlQueryArgs::bound_key_columns). The query names its columns by their
// features' names, by which the stage that embeds it reads them.
FetchSqlQueryResult fetch_standalone_selection(datamodel::LocalFeatures& inner,
                                               const std::vector<std::string>& selection,
                                               shared::LanguageEnum language,
                                               const std::string& reference,
                                               bool text_wanted = true, bool columns_wanted = true,
                                               const std::vector<std::string>& enclosing_row = {},
                                               const BoundKeyColumns* bound_keys = nullptr);

}  // namespace lumora::translator
