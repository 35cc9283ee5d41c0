#pragma once
// The SQL-tree builders of the geospatial functions, for DuckDB and Trino.
//
// Two tables, built once on first use and read-only afterwards:
// - `spatial()`: per lower-case function key ("st_distance"), the per-dialect builders
//   under "duckdb" (first) and "trino" (where the dialect has one). A per-dialect builder
//   takes the lowered argument nodes in order and the named options, and returns one node.
// - `sqlg_builders()`: per upper-case function name ("ST_DISTANCE"), the builder entry the
//   catalogue stores as the function's tree builder; ST_FROMTEXT shares the entry of
//   ST_GEOMFROMTEXT. The three functions with a DuckDB builder only (ST_PERIMETER,
//   ST_SNAP_TO_GRID, ST_TRANSFORM) are guarded: any other base language is refused with
//   the user error "<NAME>-NOT-SUPPORTED-DIALECT" before an argument is read.
//
// A geography travels in SQL exactly like a geometry (x the longitude, y the latitude);
// the builders that measure or relate geographies convert where the value is used:
// "ST_FlipCoordinates" before DuckDB's spheroid functions and relation tests,
// "to_spherical_geography" on Trino. Whether an argument is a geography is decided by the
// type of the first shape parameter alone.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions::geo {

using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

// The named options a per-dialect builder receives; `is_geography` is set only by the
// entries that ask for the geography flag.
struct SpatialOptions {
  std::optional<bool> is_geography;

  bool geography() const noexcept { return is_geography.value_or(false); }
};

using SpatialBuilder = std::function<SqlglotNode(const sqltree::NodeList&, const SpatialOptions&)>;
// The builders of one key by dialect name, "duckdb" first.
using DialectBuilders = std::vector<std::pair<std::string, SpatialBuilder>>;

const datamodel::NameMap<DialectBuilders>& spatial();
const datamodel::NameMap<datamodel::SqlglotBuilder>& sqlg_builders();

// The builder entry of a function name; a name the table lacks is "FUNCTION-BUILDER-
// NOT-FOUND" (an application error: a catalogue entry without its builder).
const datamodel::SqlglotBuilder& sqlg_builder(std::string_view name);

// The tree of `b` by the builder entry of `name`: the builder the geospatial records name,
// each with its function name ("ST_AREA").
SqlglotNode named_tree(const SqlgBuild& b, std::string_view name);

// The node of the per-dialect builder of `fn` under `dialect`. A key or dialect the table
// lacks raises pycompat::ValueError "<fn> not mapped for dialect <dialect>"; errors of the
// builder itself pass unchanged.
SqlglotNode emit(std::string_view fn, sqltree::NodeList args, std::string_view dialect,
                 const SpatialOptions& options = {});

// --- what the family files share ----------------------------------------------------------

// The lower-case tree dialect name of the compilation's base language.
std::string sqlg_dialect(const SqlgBuild& b);
// Whether the expression of `param` is of a geography type.
bool sqlg_is_geography(const SqlgBuild& b, std::string_view param);
// Lowers `params` in order (each read and lowered before the next is read), then emits
// `fn` for the dialect with the nodes and no option.
SqlglotNode sqlg_lowered(std::string_view fn, const SqlgBuild& b,
                         const std::vector<std::string_view>& params);
// One shape parameter; with `geog`, the geography flag of that parameter is passed.
SqlglotNode sqlg_unary(std::string_view fn, const SqlgBuild& b, std::string_view param = "geo",
                       bool geog = false);
// "geo1" then "geo2"; with `geog`, the geography flag of "geo1" is passed.
SqlglotNode sqlg_binary(std::string_view fn, const SqlgBuild& b, bool geog = false);

// A builder that calls `name` over its nodes in order.
SpatialBuilder call(std::string name);
SqlglotNode flip(SqlglotNode geo);
SqlglotNode to_spherical_geography(SqlglotNode geo);
// `fn` over the two nodes, each flipped first for a geography.
SqlglotNode duckdb_flip_binary(std::string_view fn, SqlglotNode g1, SqlglotNode g2,
                               bool is_geography);
// `fn_planar` over the node, or `fn_geog` over the flipped node for a geography.
SqlglotNode duckdb_geog_unary(std::string_view fn_planar, std::string_view fn_geog, SqlglotNode geo,
                              bool is_geography);

// One row of `spatial()` with its builder entry; `trino` is empty for the DuckDB-only keys.
struct SpatialRow {
  std::string key;
  SpatialBuilder duckdb;
  SpatialBuilder trino;
  datamodel::SqlglotBuilder entry;
};
using SpatialRows = std::vector<SpatialRow>;

// Rows whose entry is `sqlg_lowered` over `params`, `sqlg_unary` over "geo" or
// `sqlg_binary`, each with the geography flag when `geog` is set.
SpatialRow lowered_row(std::string key, SpatialBuilder duckdb, SpatialBuilder trino,
                       std::vector<std::string_view> params);
SpatialRow unary_row(std::string key, SpatialBuilder duckdb, SpatialBuilder trino,
                     bool geog = false);
SpatialRow binary_row(std::string key, SpatialBuilder duckdb, SpatialBuilder trino,
                      bool geog = false);

// The rows of each family, in the order the family lists them.
void add_constructor_rows(SpatialRows& rows);
void add_measurement_rows(SpatialRows& rows);
void add_predicate_rows(SpatialRows& rows);
void add_transformation_rows(SpatialRows& rows);
void add_property_rows(SpatialRows& rows);
void add_component_rows(SpatialRows& rows);
void add_aggregate_rows(SpatialRows& rows);
void add_srid_rows(SpatialRows& rows);

}  // namespace lumora::translator::functions::geo
