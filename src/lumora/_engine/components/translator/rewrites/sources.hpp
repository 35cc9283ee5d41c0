#pragma once
// The SQL of a SOURCE stage: the SELECT that reads the bound and external sources of one
// source-binding feature and lays them side by side.
//
// Adaptation reads every source of the feature (external SQL and view queries with their
// join conditions, binding queries and their alternatives, BIND_COLUMNS tables, authored
// SQL and inline data, query constants, key sets bound directly to an external source,
// feature patterns) into the adapted-source record; generation renders that record as one
// SELECT: the FROM source, binding sources cross-joined, external sources left-joined on
// their conditions, the constants joined last.
//
// What comes from the user reaches the SQL only in safe forms: output and BIND_COLUMNS
// column names are identifiers (quoted where they are not plain names, quotes escaped),
// a BIND_COLUMNS table must be a dotted name, SELF is replaced only where it qualifies a
// column in code, and no generated comment can hold a line break.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// Whether a feature of this function is one of the tables a keys-and-inputs stage joins
// (a binding, an input, a source or an extraction); any other feature computed there (a
// constant) is a column of the joined rows.
bool is_keys_table_function(std::string_view function);

// Whether the feature is the source a source stage reads (the batch of its bindings and
// external sources).
bool is_stage_source(const std::string& name, const datamodel::LocalFeatures& local_features);

// The features a source stage computes besides its tables (a constant placed on the
// source's layer): columns over the source's rows.
std::vector<std::string> source_stage_columns(const std::vector<std::string>& to_compute,
                                              const datamodel::LocalFeatures& local_features);

// An insertion-ordered map with text keys (the adaptation state's maps).
template <class T>
class TextMap {
 public:
  using Entry = std::pair<std::string, T>;

  T* find(std::string_view key) {
    for (Entry& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  const T* find(std::string_view key) const {
    for (const Entry& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under the key, inserted default-constructed at the end when absent.
  T& operator[](std::string_view key) {
    if (T* v = find(key)) return *v;
    entries_.emplace_back(std::string(key), T{});
    return entries_.back().second;
  }
  void set(std::string_view key, T value) { (*this)[key] = std::move(value); }
  bool erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// A table whose declared columns a typed validation query checks: the text after FROM
// and the (name, type) pairs of the row fields to check.
struct ValidationSource {
  std::string table;
  std::vector<std::pair<std::string, datamodel::TypePtr>> columns;
};

// The feature by which a binding source says that it holds the base rows of an inner query
// (the keys and base row of an EXTEND ... ON) and that its rows are to be kept when the
// other binding sources, the inner source, have no rows: generation then reads it first and
// left-joins the others to it, each with the column kInnerRowColumn true on its rows, and
// the feature is true where all of them gave a row.
inline constexpr std::string_view kInnerRowFeature = "EXTEND_ON_INNER_ROW";
inline constexpr std::string_view kInnerRowColumn = "__lu_inner_row";

// The adapted-source record: what adaptation builds and generation consumes.
struct AdaptedSources {
  std::vector<std::string> sources;
  TextMap<std::string> preprocessing;
  TextMap<std::string> on_condition;
  TextMap<TextMap<std::string>> column_aliases;
  TextMap<std::string> nature;
  std::vector<ValidationSource> validation_sources;
  std::shared_ptr<const datamodel::LocalFeatures> catalog_local_features;
  std::set<std::string> collapsed_bind_sources;
  std::set<std::string> external_sql_bind_correlation;
  // Set by the entry.
  shared::LanguageEnum language = shared::LanguageEnum::DUCKDB;
  std::optional<bool> for_cross;
  // Made from the source feature's own definition alone (its catalogue's members, nothing
  // looked up beyond them) and leaving no trace such as a log line: the same definition,
  // dialect and base give the same record.
  bool self_contained = true;

  // The record as a dictionary with its eleven keys (the debug artefact).
  pycompat::Value to_value() const;
};

// The stage parameters the entry reads.
struct SourceStageParams {
  std::vector<std::string> identifiers;
  shared::LanguageEnum language = shared::LanguageEnum::DUCKDB;
  std::optional<std::int64_t> layer;
  std::optional<std::string> cte_prefix;
  // The stage plan's placeholder operation (CTE prefix, layer) -> token.
  std::function<std::string(std::string_view, std::int64_t)> ph;
};

// The name of the previous layer's CTE: the placeholder for (prefix, layer - 1) when the
// layer is above 0 and both the prefix and the operation are given, "CTE_" and layer - 1
// otherwise for a layer above 0, and "CTE_0" for no layer or a layer of 0 or below.
std::string source_base_name(const SourceStageParams& params);

// The SQL text of the stage's CTE body and the validation sources.
std::pair<std::string, std::vector<ValidationSource>> create_source_query(
    const SourceStageParams& params, const datamodel::LocalFeatures& local_features);

// Adaptation: the sources of `bws_feature_name` read into the adapted-source record.
AdaptedSources create_source_query_adapt(std::string_view bws_feature_name,
                                         const std::optional<std::string>& source_base,
                                         const datamodel::LocalFeatures& local_features,
                                         shared::LanguageEnum language);

// A key set bound directly to a source is folded into that source where a source stage
// reads it. A keys-and-inputs stage reads the binding's own query, the source's, whose key
// columns keep the source's names: the query that names each key column of the source's
// join condition as the feature it binds, filtered by the condition's literal equalities.
// Nothing for a binding without a direct marker or whose source's condition gives no key
// of every bound feature.
std::optional<std::string> direct_key_set_query(const datamodel::Feature& binding,
                                                const datamodel::LocalFeatures& local_features,
                                                shared::LanguageEnum language);

// Generation: the SELECT of an adapted-source record (validation sources not used).
std::string create_source_query_generate(const AdaptedSources& record);

// The FROM source of a record: the first external candidate unless a binding candidate
// must come first (an external source with a real join condition or a correlated one).
std::string pick_from_source(const std::vector<std::string>& sources,
                             const TextMap<std::string>& nature,
                             const TextMap<std::string>& on_condition,
                             const std::set<std::string>& collapsed_bind_sources,
                             const std::set<std::string>& external_sql_bind_correlation);
// The join condition of a source is TRUE (no entry counts as TRUE).
bool on_condition_is_true(const TextMap<std::string>& on_condition, std::string_view source);

// --- binding-source rules ------------------------------------------------------------------

inline constexpr std::string_view kSourcesAtLeastOneMessage =
    "The query needs at least one FROM / binding source before SQL can be generated.";

[[noreturn]] void raise_bind_columns_unsupported_source(std::string_view source_type);
[[noreturn]] void raise_sources_at_least_one_required();
// The flag a binder's parameter holds (`nested`, `scalar`): true, false, or none when the
// parameter is left out or empty.
std::optional<bool> binder_flag(const datamodel::Feature& binder, std::string_view param);
// The source's `nested` flag: true, false, or none when the parameter is empty.
std::optional<bool> bind_nested_flag(std::string_view source,
                                     const datamodel::LocalFeatures& local_features);
// BIND_VALUE, or BIND_VALUES whose `scalar` is the boolean true.
bool bind_scalar_flag(std::string_view source, const datamodel::LocalFeatures& local_features);
// Whether `source` is a FOR binding of rows of its own, which cross the rows of the other
// bindings: BIND_VALUES or BIND_COLUMNS, or the BIND_SQL or BIND_SQL_OR that a binding from
// inline CSV, TSV or JSON or from a key set becomes, neither NESTED nor one value.
bool binds_rows_of_its_own(std::string_view source, const datamodel::LocalFeatures& local_features);
// The inputs that the lookups and EXTENDs of the set bind through their keys (their
// `inputs_through_key`): each one's query binds the key to the outer value in place of them.
std::set<std::string, std::less<>> inputs_bound_through_keys_of(
    const datamodel::LocalFeatures& local_features);
// Whether `binder` binds an input that a lookup or EXTEND binds through its key, and every
// name it binds either so or read by nothing (`read`; (K, J) where only a lookup's key reads
// K): its rows cross the outer rows still, though a walk reaches it through the added feature.
bool binds_only_through_keys(const datamodel::Feature& binder,
                             const std::set<std::string, std::less<>>& through_key,
                             const std::function<bool(const std::string&)>& read,
                             const datamodel::LocalFeatures& local_features);
std::string binding_targets_label(std::string_view source,
                                  const datamodel::LocalFeatures& local_features);
std::string format_binding_source_detail(std::string_view source,
                                         const datamodel::LocalFeatures& local_features);
std::vector<std::string> non_scalar_binding_sources(const std::vector<std::string>& sources_binding,
                                                    const datamodel::LocalFeatures& catalog);
bool all_binding_sources_non_nested(const std::vector<std::string>& sources_binding,
                                    const datamodel::LocalFeatures& catalog);
// Several binding sources are cross-joined only when fewer than two are non-scalar, or
// when none is nested and FOR CROSS is declared.
bool multiple_binding_sources_allowed(const std::vector<std::string>& sources_binding,
                                      const datamodel::LocalFeatures& catalog,
                                      std::optional<bool> for_cross);
[[noreturn]] void raise_more_than_one_binding_source(
    const std::vector<std::string>& sources_binding, const datamodel::LocalFeatures& catalog,
    std::optional<bool> for_cross);

// --- services of the source rewrites and the core functions --------------------------------
//
// Inline CSV, TSV and JSON data and the Trino adaptation of authored SQL belong to the
// source rewrites and the catalogue's BIND functions. Until those are installed here, a
// source that needs them is refused with the application error
// "SOURCE-INLINE-DATA-NOT-AVAILABLE" or "BIND-SQL-TRINO-ADAPTATION-NOT-AVAILABLE".

// (FROM clause, select items) of inline data.
using InlineDataParser = std::function<std::pair<std::string, std::vector<std::string>>(
    std::string_view content, const std::vector<std::string>& columns,
    const std::vector<datamodel::TypePtr>& column_types, std::string_view feature_name,
    const pycompat::Value& location, shared::LanguageEnum language, std::string_view format_name,
    const datamodel::LocalFeatures& local_features)>;
using SelectItemAliaser = std::function<std::vector<std::string>(
    const std::vector<std::string>& items, const std::vector<std::string>& aliases,
    const std::vector<datamodel::TypePtr>& column_types, shared::LanguageEnum language)>;
using AuthoredSqlAdapter = std::function<std::string(
    std::string_view source_sql, const std::vector<std::string>& columns,
    const std::vector<std::string>& feature_names, shared::LanguageEnum language,
    const datamodel::LocalFeatures& local_features)>;

struct SourceServices {
  InlineDataParser parse_dsv_to_source;
  InlineDataParser parse_json_to_source;
  SelectItemAliaser apply_aliases_to_select_items;
  AuthoredSqlAdapter adapt_authored_bind_sql_trino;
};
// The installed services (filled once at start-up by the layers that own them).
SourceServices& source_services();

// The SELECT of inline CSV, TSV or JSON data (`format_name`) through the installed
// services: the parser's FROM clause and select items, each item named by its alias;
// "SELECT AS STRUCT" on BigQuery. The application error "SOURCE-INLINE-DATA-NOT-AVAILABLE"
// while the services are not installed; the services' errors pass through, located at the
// definition of `feature_name` in `local_features`. The texts made are kept for the thread:
// the same payload, columns, types, aliases, format and dialect give the kept text.
std::string inline_source_select_query(std::string_view content,
                                       const std::vector<std::string>& columns,
                                       const std::vector<datamodel::TypePtr>& column_types,
                                       const std::vector<std::string>& aliases,
                                       std::string_view feature_name, shared::LanguageEnum language,
                                       std::string_view format_name,
                                       const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator
