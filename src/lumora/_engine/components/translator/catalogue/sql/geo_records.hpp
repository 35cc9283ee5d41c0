#pragma once
// The record pattern of the geospatial catalogue: one `GeoEntry` per function, built by
// the family files and registered by the chapter in the order of the tree builders' table.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/functions/metadata.hpp"

namespace lumora::translator::functions::geo {

namespace dm = lumora::datamodel;
using arith::Examples;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using T = shared::DataTypeEnum;

inline constexpr auto D = LanguageEnum::DUCKDB;
inline constexpr auto TR = LanguageEnum::TRINO;
inline constexpr auto BQ = LanguageEnum::BIGQUERY;
inline constexpr auto DF = LanguageEnum::DATAFUSION;

inline constexpr const char* kGeospatialModule =
    "lumora._engine.components.translator.functions.sql.geospatial";

// The Trino skip tag of the examples the tree road cannot serve on Trino.
inline constexpr const char* kTrinoSkip =
    "exclude-sqlg-incompatibility-trino: Trino SQLG campaign incompatibility";

struct GeoEntry {
  std::string name;
  bool trino = true;  // the allowlist: DuckDB and Trino, or DuckDB alone
  std::vector<std::string> aliases;
  FunctionCategoryEnum category = FunctionCategoryEnum::GEOSPATIAL_CONSTRUCTOR;
  // Template texts by dialect in the order given; "$name" stands for the SQL of the
  // argument at position `name`.
  std::vector<std::pair<LanguageEnum, std::string>> templates;
  std::vector<std::string> positions;
  dm::FunctionSignatures signatures;
  std::string description;
  int display_order = 0;
  std::string label;
  std::vector<dm::DocParam> parameters;
  dm::DocReturn result;
  // The custom types of the generic type "T", when the parameters use it.
  std::optional<std::vector<DataTypeEnum>> generic;
  std::vector<std::string_view> notes;
  dm::ExampleList examples;
  // Examples of the record itself rather than of its documented signature.
  dm::ExampleList record_examples;
};

// Entries by function name, filled by the family files.
using GeoEntries = std::map<std::string, GeoEntry, std::less<>>;

// Adds an entry under its name.
void add_entry(GeoEntries& entries, GeoEntry entry);

void add_constructor_entries(GeoEntries& entries);
void add_measurement_entries(GeoEntries& entries);
void add_predicate_entries(GeoEntries& entries);
void add_transformation_entries(GeoEntries& entries);
void add_accessor_entries(GeoEntries& entries);
void add_aggregate_entries(GeoEntries& entries);

// --- building blocks of the entries -----------------------------------------------------

inline std::vector<DataTypeEnum> group(std::string_view name) { return shared::subset(name); }
// Every geometry type, then every geography type.
inline std::vector<DataTypeEnum> geom_and_geog() {
  std::vector<DataTypeEnum> out = group("geom_any");
  for (DataTypeEnum t : group("geog_any")) out.push_back(t);
  return out;
}

// One signature (t, result) per type of `types`.
inline dm::FunctionSignatures per_member(const std::vector<DataTypeEnum>& types,
                                         DataTypeEnum result) {
  dm::FunctionSignatures out;
  for (DataTypeEnum t : types) dm::add_signature(out, {t, result});
  return out;
}
// One signature (t, t) per type of `types`.
inline dm::FunctionSignatures per_member_same(const std::vector<DataTypeEnum>& types) {
  dm::FunctionSignatures out;
  for (DataTypeEnum t : types) dm::add_signature(out, {t, t});
  return out;
}
// Every combination of the per-position alternatives, then `result`.
dm::FunctionSignatures generated(std::vector<std::vector<DataTypeEnum>> positions,
                                 DataTypeEnum result);
// The parts in order; a later equal key replaces an earlier one in place.
dm::FunctionSignatures merged(std::initializer_list<dm::FunctionSignatures> parts);
// Literal keys, each the parameter types then the result type.
inline dm::FunctionSignatures literal(std::initializer_list<dm::SignatureKey> keys) {
  dm::FunctionSignatures out;
  for (const dm::SignatureKey& key : keys) dm::add_signature(out, key);
  return out;
}

// Per-member signatures of both families: every geometry type to `geometry`, then every
// geography type to `geography`.
inline dm::FunctionSignatures per_family(DataTypeEnum geometry, DataTypeEnum geography) {
  return merged(
      {per_member(group("geom_any"), geometry), per_member(group("geog_any"), geography)});
}
// Every geometry type to `result`.
inline dm::FunctionSignatures geometries_to(DataTypeEnum result) {
  return merged({per_member(group("geom_any"), result)});
}
// Two shapes of one family (each family generated on its own, geometry first).
inline dm::FunctionSignatures two_shapes(DataTypeEnum geometry, DataTypeEnum geography) {
  return merged({generated({group("geom_any"), group("geom_any")}, geometry),
                 generated({group("geog_any"), group("geog_any")}, geography)});
}
// A shape of either family and a value of the type group `second`.
inline dm::FunctionSignatures shape_and(std::string_view second, DataTypeEnum geometry,
                                        DataTypeEnum geography) {
  return merged({generated({group("geom_any"), group(second)}, geometry),
                 generated({group("geog_any"), group(second)}, geography)});
}

// Examples whose result is a shape written as WKT: call, WKT text and note per row.
dm::ExampleList wkt_examples(std::initializer_list<std::array<std::string, 3>> rows);
// Two BOOLEAN examples, the first expecting TRUE and the second FALSE.
dm::ExampleList true_false(std::string yes, std::string yes_note, std::string no,
                           std::string no_note);

// The template text with "$name" expanded to the SQL of the argument `name`.
std::string expand_template(std::string_view text);

// Registers every entry in `entries`, in the order of the tree builders' table.
void register_geo_entries(GeoEntries& entries);

}  // namespace lumora::translator::functions::geo
