// Geospatial tree builders: reading and setting the SRID and reprojecting. DuckDB holds a
// reference system as CRS text ("EPSG:4326"); Trino holds the integer SRID. Reprojection
// is DuckDB's only and reads the source system from the value itself.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator::functions::geo {

namespace {

using sqltree::NodeList;

// Parsed once; every use fills a copy.
const SqlglotNode& transform_template() {
  static const SqlglotNode tree = sqltree::maybe_parse(
      "ST_Transform(:geo, ST_CRS(:geo), 'EPSG:' || CAST(:srid AS VARCHAR), always_xy := true)",
      "duckdb");
  return tree;
}

SqlglotNode duckdb_transform(const NodeList& a, const SpatialOptions&) {
  return sqltree::replace_placeholders(transform_template(), {{"geo", a.at(0)}, {"srid", a.at(1)}});
}

// "EPSG:" followed by the SRID as text.
SqlglotNode epsg_label(const SqlglotNode& srid) {
  return sqltree::Node::make(sqltree::Kind::Concat,
                             {{"expressions", NodeList{sqltree::string_literal("EPSG:"),
                                                       sqltree::cast(srid, "VARCHAR")}}});
}

// 0 for a missing or empty CRS and for one whose field after the first colon is not an
// integer; else that integer.
SqlglotNode duckdb_srid(const NodeList& a, const SpatialOptions&) {
  SqlglotNode crs = sqlg::sqlg_func("ST_CRS", {a.at(0)});
  SqlglotNode empty = sqltree::eq(
      sqltree::Node::make(sqltree::Kind::Coalesce,
                          {{"this", crs}, {"expressions", NodeList{sqltree::string_literal("")}}}),
      sqltree::string_literal(""));
  SqlglotNode field = sqlg::sqlg_func(
      "split_part", {crs, sqltree::string_literal(":"), sqltree::number_literal(2)});
  SqlglotNode number = sqltree::try_cast(std::move(field), sqltree::parse_type("INTEGER"));
  SqlglotNode otherwise = sqltree::Node::make(
      sqltree::Kind::Coalesce,
      {{"this", std::move(number)}, {"expressions", NodeList{sqltree::number_literal(0)}}});
  return sqltree::case_({{std::move(empty), sqltree::number_literal(0)}}, std::move(otherwise));
}

SqlglotNode duckdb_setsrid(const NodeList& a, const SpatialOptions&) {
  return sqlg::sqlg_func("ST_SetCRS", {a.at(0), epsg_label(a.at(1))});
}

}  // namespace

void add_srid_rows(SpatialRows& rows) {
  (void)transform_template();
  rows.push_back(lowered_row("st_transform", duckdb_transform, nullptr, {"geo", "target_srid"}));
  rows.push_back(unary_row("st_srid", duckdb_srid, call("ST_SRID")));
  rows.push_back(lowered_row("st_setsrid", duckdb_setsrid, call("ST_SetSRID"), {"geo", "srid"}));
}

}  // namespace lumora::translator::functions::geo
