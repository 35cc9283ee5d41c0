#pragma once
// The table-binding rewrite: the table sources of a query prepared for the planner.
//
// A feature bound by a table binder (BIND_VALUES, BIND_SQL, BIND_SQL_OR, BIND_COLUMNS)
// becomes an EXTRACT_FROM_TABLE feature that reads its column from a table feature. When
// the structural closure holds two or more binders or external sources, they are gathered
// into one EXTERNAL_WITH_BINDINGS batch ("EXTERNAL_WITH_BINDINGS_" + a hash of the group
// and the final nodes) whose catalogue carries their definitions; the bound features and
// external extractions read from the batch and the batch's sources leave the set. A
// BIND_VALUES binder of a batch gets its table as SQL (parameter "query") from a nested
// compilation of the features it binds. A binder that no batch takes up is rewritten on its
// own: its bound features read from the binder itself.

#include <functional>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

// The functions whose features count as literal BIND TO targets.
const std::set<std::string, std::less<>>& literal_only_bind_to_functions();

// The SQL of a BIND_VALUES table: the selection compiled over the features it binds, as a
// nested compilation of the SQL driver (a layer above the rewrites) under `reference`, with
// the internal rewrites already applied. The driver fills the slot
// (`install_nested_table_query`); an empty slot is the application error
// "NESTED-TABLE-QUERY-NOT-INSTALLED".
using NestedTableQuery = std::function<std::string(
    const datamodel::QueryAttributes& selection, datamodel::LocalFeatures& local_features,
    shared::LanguageEnum language, const std::string& reference)>;
NestedTableQuery& nested_table_query();

// Compares the INPUT features a BIND_VALUES binder binds with the type of its values, before
// the rewrite replaces them by the columns of its table (the inference's binding rule, a
// layer above the rewrites, which the driver puts in the slot; an empty slot checks
// nothing).
using BindValuesTypeCheck =
    std::function<void(const std::string& binder_name, datamodel::Feature& binder,
                       datamodel::LocalFeatures& local_features)>;
BindValuesTypeCheck& bind_values_type_check();

// The key of a nested compilation of `set` for the selection `selection`, written from all
// that the compilation reads of the set and of the request's settings: every field of every
// feature in its order, the set's language, emitter, final nodes, listed nodes, options,
// extra dependency edges and constants, the selection, and the settings of the request that
// a compilation reads (non-strict mode, the availability check, the identifier suffix
// switch). None while debugging, when the request defines functions of its own, when a
// feature's function is not one of `functions` (whose compilation reads nothing beyond the
// set), or when a feature reads outside the set (a feature literal, a name the set lacks,
// unnamed dependencies) or holds a value the key cannot write.
std::optional<std::string> nested_compilation_key(const datamodel::LocalFeatures& set,
                                                  std::span<const std::string_view> functions,
                                                  const std::vector<std::string>& selection);

// Runs the rewrite on `local_features` in place and returns it.
datamodel::LocalFeatures& rewrite_features_tables(datamodel::LocalFeatures& local_features,
                                                  shared::LanguageEnum language);

// The type a replacement takes instead of its feature's: a type, or a serialised type.
using TypeOverride = std::variant<datamodel::TypePtr, std::string>;
using TypeOverrides = datamodel::OrderedMap<TypeOverride>;

// One EXTRACT_FROM_TABLE feature per name, reading the name's column from the table
// feature `feature_table_name`, with the name's type (or its entry in `type_overrides`)
// and its current
// definition as "source". `local_features` is only read.
datamodel::LocalFeatures get_local_input_features_from_feature_names(
    const std::string& feature_table_name, const std::vector<std::string>& feature_names,
    const datamodel::LocalFeatures& local_features, const TypeOverrides* type_overrides = nullptr);

// Rewrites the targets of one literal-only binder to read from the binder itself and
// appends the record {"binder", "targets"} to `ungrouped_rewrites` (a list); a name that
// is no feature of the set, or a binder of another function, changes nothing.
void apply_ungrouped_binder_rewrite(datamodel::LocalFeatures& local_features,
                                    const std::string& binder_name,
                                    pycompat::Value& ungrouped_rewrites);

// The source name of an external query feature ("ORDERS_QUERY" and "Orders_View_Query"
// give "ORDERS" and "Orders"); none for a name without either suffix.
std::optional<std::string> external_source_name_from_query(std::string_view query_feature_name);

// The message and the hint of an EXTERNAL_COLUMNS() or INLINE_COLUMNS() binding whose
// BIND TO names derived features.
std::pair<std::string, std::string> format_external_bindings_non_literal_message(
    const std::string& defining_feature_name,
    const std::vector<std::string>& offending_dependencies,
    const datamodel::LocalFeatures& local_features);

// The external source to blame for non-literal dependencies of a batch, with the
// offending dependency names.
std::pair<std::string, std::vector<std::string>> find_offending_external_source_binding(
    const std::vector<std::string>& non_literal_dependencies,
    const std::vector<std::string>& batch_feature_names, datamodel::LocalFeatures& local_features);

// The refusal of an INPUT feature that reached the SQL emission without being bound or
// rewritten: records "input_unrewritten_diagnostic" in the compilation's namespace (the
// INPUTs that survived, their closure tiers and binders, the likely causes and what the
// table rewrite grouped and skipped) and raises the application error
// "INPUT-NOT-REWRITTEN".
[[noreturn]] void raise_input_not_rewritten(const std::string& feature_name,
                                            const datamodel::LocalFeatures& local_features);

// Whether `function` reads the columns of an external source (EXTERNAL_COLUMNS, EXTERNAL_SQL,
// an external view), which the table rewrite makes a table of beside the rows the FOR clause
// binds.
bool is_external_extraction_function(std::string_view function);
// The refusal of such a feature that reached the SQL emission as it is: the request binds no
// rows for its source to be read beside (its keys bound to values alone, BIND TO 1, without a
// FOR binding), raised as the user's error "EXTERNAL-SOURCE-WITHOUT-BOUND-ROWS" at the feature.
[[noreturn]] void raise_external_extraction_without_rows(
    std::string_view feature_name, const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
