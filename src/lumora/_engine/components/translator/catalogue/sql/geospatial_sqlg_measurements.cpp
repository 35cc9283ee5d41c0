// Geospatial tree builders: distance, area, length, perimeter, coordinates and azimuth.
// A geography measures on DuckDB's spheroid functions over flipped coordinates and on
// Trino over spherical geographies; Trino has no perimeter and no geography azimuth.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::geo {

namespace {

using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;

SqlglotNode case_when(SqlglotNode condition, SqlglotNode then, SqlglotNode otherwise) {
  return sqltree::case_({{std::move(condition), std::move(then)}}, std::move(otherwise));
}

// NULL for equal points, else the azimuth.
SqlglotNode equals_null_azimuth(SqlglotNode geo1, SqlglotNode geo2, SqlglotNode azimuth) {
  return case_when(sqlg::sqlg_func("ST_Equals", {std::move(geo1), std::move(geo2)}),
                   sqltree::null(), std::move(azimuth));
}

// The planar azimuth from geo1 to geo2 in [0, 2π): ATAN2 of the x difference and the y
// difference measures from north towards east; adding 2π and taking the remainder moves
// (−π, π] into range.
SqlglotNode trino_planar_azimuth(const SqlglotNode& geo1, const SqlglotNode& geo2) {
  SqlglotNode two_pi = sqltree::number_literal("6.283185307179586");
  SqlglotNode dx =
      sqltree::binary(Kind::Sub, sqlg::sqlg_func("ST_X", {geo2}), sqlg::sqlg_func("ST_X", {geo1}));
  SqlglotNode dy =
      sqltree::binary(Kind::Sub, sqlg::sqlg_func("ST_Y", {geo2}), sqlg::sqlg_func("ST_Y", {geo1}));
  SqlglotNode angle = sqlg::sqlg_func("ATAN2", {std::move(dx), std::move(dy)});
  SqlglotNode shifted = sqltree::binary(Kind::Add, std::move(angle), two_pi);
  return sqlg::sqlg_func("MOD", {std::move(shifted), two_pi});
}

[[noreturn]] void raise_geog_azimuth_trino() {
  throw shared::UserException("ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT",
                              "ST_AZIMUTH() on GEOGRAPHY is not available for SQL dialect TRINO.");
}

SpatialBuilder duckdb_measure(std::string planar, std::string spheroid) {
  return [planar = std::move(planar), spheroid = std::move(spheroid)](const NodeList& a,
                                                                      const SpatialOptions& o) {
    return duckdb_geog_unary(planar, spheroid, a.at(0), o.geography());
  };
}

SpatialBuilder trino_measure(std::string name) {
  return [name = std::move(name)](const NodeList& a, const SpatialOptions& o) {
    return sqlg::sqlg_func(name, {o.geography() ? to_spherical_geography(a.at(0)) : a.at(0)});
  };
}

// A geometry point has length 0 on Trino; every other shape goes to ST_Length.
SqlglotNode trino_length(const NodeList& a, const SpatialOptions& o) {
  const SqlglotNode& x = a.at(0);
  if (o.geography()) return sqlg::sqlg_func("ST_Length", {to_spherical_geography(x)});
  SqlglotNode is_point = sqltree::eq(sqlg::sqlg_func("ST_GeometryType", {x->copy()}),
                                     sqltree::string_literal("ST_Point"));
  return case_when(std::move(is_point), sqltree::number_literal("0E0"),
                   sqlg::sqlg_func("ST_Length", {x}));
}

SqlglotNode duckdb_distance(const NodeList& a, const SpatialOptions& o) {
  if (o.geography()) return sqlg::sqlg_func("ST_Distance_Spheroid", {flip(a.at(0)), flip(a.at(1))});
  return sqlg::sqlg_func("ST_Distance", {a.at(0), a.at(1)});
}

SqlglotNode trino_distance(const NodeList& a, const SpatialOptions& o) {
  if (o.geography())
    return sqlg::sqlg_func("ST_Distance",
                           {to_spherical_geography(a.at(0)), to_spherical_geography(a.at(1))});
  return sqlg::sqlg_func("ST_Distance", {a.at(0), a.at(1)});
}

SqlglotNode duckdb_azimuth(const NodeList& a, const SpatialOptions&) {
  return equals_null_azimuth(a.at(0), a.at(1), sqlg::sqlg_func("ST_Azimuth", {a.at(0), a.at(1)}));
}

SqlglotNode trino_azimuth(const NodeList& a, const SpatialOptions& o) {
  if (o.geography()) raise_geog_azimuth_trino();
  return equals_null_azimuth(a.at(0), a.at(1), trino_planar_azimuth(a.at(0), a.at(1)));
}

}  // namespace

void add_measurement_rows(SpatialRows& rows) {
  rows.push_back(binary_row("st_distance", duckdb_distance, trino_distance, true));
  rows.push_back(unary_row("st_area", duckdb_measure("ST_Area", "ST_Area_Spheroid"),
                           trino_measure("ST_Area"), true));
  rows.push_back(lowered_row("st_x", call("ST_X"), call("ST_X"), {"point"}));
  rows.push_back(lowered_row("st_y", call("ST_Y"), call("ST_Y"), {"point"}));
  rows.push_back(unary_row("st_length", duckdb_measure("ST_Length", "ST_Length_Spheroid"),
                           trino_length, true));
  rows.push_back(unary_row("st_perimeter", duckdb_measure("ST_Perimeter", "ST_Perimeter_Spheroid"),
                           nullptr, true));
  rows.push_back(binary_row("st_azimuth", duckdb_azimuth, trino_azimuth, true));
}

}  // namespace lumora::translator::functions::geo
