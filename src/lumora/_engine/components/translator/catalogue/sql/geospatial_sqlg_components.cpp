// Geospatial tree builders: vertices of a line, rings of a polygon, members of a
// collection and the dump into parts. On DuckDB the n-th member and the n-th interior
// ring are positions of the list of parts that ST_Dump yields (each part the field "geom"
// of its record); Trino has single calls, and its dump is a TRANSFORM over the positions.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include "sqltree/builders.hpp"

namespace lumora::translator::functions::geo {

namespace {

using sqltree::Kind;
using sqltree::NodeList;

// x -> x['geom']: DuckDB binds x.geom to a column named x of the FROM before the parameter.
SqlglotNode dump_geom_lambda() {
  return sqltree::lambda(
      {"x"}, sqltree::bracket(sqltree::to_identifier("x"), {sqltree::string_literal("geom")}));
}

// The list of the parts of geo, in the order ST_Dump yields them.
SqlglotNode dump_geoms(SqlglotNode geo) {
  return sqlg::sqlg_func("list_transform",
                         {sqlg::sqlg_func("ST_Dump", {std::move(geo)}), dump_geom_lambda()});
}

SqlglotNode as_integer(const SqlglotNode& n) { return sqltree::cast(n, "INTEGER"); }

// The boundary's first ring is the exterior one, so hole n sits at position n + 1.
SqlglotNode duckdb_interiorringn(const NodeList& a, const SpatialOptions&) {
  SqlglotNode rings = dump_geoms(sqlg::sqlg_func("ST_Boundary", {a.at(0)}));
  SqlglotNode position =
      sqltree::binary(Kind::Add, as_integer(a.at(1)), sqltree::number_literal(1));
  return sqlg::sqlg_func("list_extract", {std::move(rings), std::move(position)});
}

// A value with one member is itself at index 1 and NULL elsewhere; any other value gives
// the member at that position of its parts.
SqlglotNode duckdb_geometryn(const NodeList& a, const SpatialOptions&) {
  const SqlglotNode& geo = a.at(0);
  SqlglotNode idx = as_integer(a.at(1));
  SqlglotNode one = sqltree::number_literal(1);
  SqlglotNode single = sqltree::case_({{sqltree::eq(idx, one), geo}}, sqltree::null());
  SqlglotNode by_position = sqlg::sqlg_func("list_extract", {dump_geoms(geo), idx});
  return sqltree::case_(
      {{sqltree::eq(sqlg::sqlg_func("ST_NumGeometries", {geo}), one), std::move(single)}},
      std::move(by_position));
}

SqlglotNode duckdb_dump(const NodeList& a, const SpatialOptions&) { return dump_geoms(a.at(0)); }

// TRANSFORM(SEQUENCE(1, ST_NumGeometries(geo)), _lu_n -> ST_GeometryN(geo, _lu_n)): Trino names
// are case-insensitive even quoted, so a position named n would hide a geometry N.
SqlglotNode trino_dump(const NodeList& a, const SpatialOptions&) {
  const SqlglotNode& geo = a.at(0);
  SqlglotNode positions = sqlg::sqlg_func(
      "SEQUENCE", {sqltree::number_literal(1), sqlg::sqlg_func("ST_NumGeometries", {geo})});
  SqlglotNode member = sqlg::sqlg_func("ST_GeometryN", {geo, sqltree::to_identifier("_lu_n")});
  return sqlg::sqlg_func("TRANSFORM", {std::move(positions), sqltree::lambda({"_lu_n"}, member)});
}

}  // namespace

void add_component_rows(SpatialRows& rows) {
  rows.push_back(
      lowered_row("st_startpoint", call("ST_StartPoint"), call("ST_StartPoint"), {"line"}));
  rows.push_back(lowered_row("st_endpoint", call("ST_EndPoint"), call("ST_EndPoint"), {"line"}));
  rows.push_back(lowered_row("st_geompointn", call("ST_PointN"), call("ST_PointN"), {"line", "n"}));
  rows.push_back(lowered_row("st_exteriorring", call("ST_ExteriorRing"), call("ST_ExteriorRing"),
                             {"polygon"}));
  rows.push_back(lowered_row("st_numinteriorrings", call("ST_NumInteriorRings"),
                             call("ST_NumInteriorRing"), {"polygon"}));
  rows.push_back(lowered_row("st_interiorringn", duckdb_interiorringn, call("ST_InteriorRingN"),
                             {"polygon", "n"}));
  rows.push_back(lowered_row("st_geometryn", duckdb_geometryn, call("ST_GeometryN"), {"geo", "n"}));
  rows.push_back(unary_row("st_dump", duckdb_dump, trino_dump));
}

}  // namespace lumora::translator::functions::geo
