// Geospatial tree builders: points, readers of WKT, WKB and GeoJSON, writers and the
// retagging between geometry and geography. A geography is built with the SQL of its
// geometry twin; only its language type differs.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

namespace lumora::translator::functions::geo {

namespace {

// The argument itself: retagging adds nothing to the SQL.
SqlglotNode same(const sqltree::NodeList& args, const SpatialOptions&) { return args.at(0); }

}  // namespace

void add_constructor_rows(SpatialRows& rows) {
  rows.push_back(lowered_row("st_geompoint", call("ST_Point"), call("ST_Point"), {"lon", "lat"}));
  rows.push_back(lowered_row("st_geogpoint", call("ST_Point"), call("ST_Point"), {"lon", "lat"}));
  // The WKT readers are the ones geometry literals use.
  const std::string duckdb_wkt(sqlg::wkt_reader_function(shared::LanguageEnum::DUCKDB));
  const std::string trino_wkt(sqlg::wkt_reader_function(shared::LanguageEnum::TRINO));
  rows.push_back(lowered_row("st_geomfromtext", call(duckdb_wkt), call(trino_wkt), {"wkt"}));
  rows.push_back(lowered_row("st_geogfromtext", call(duckdb_wkt), call(trino_wkt), {"wkt"}));
  rows.push_back(unary_row("st_astext", call("ST_AsText"), call("ST_AsText")));
  rows.push_back(unary_row("st_asgeojson", call("ST_AsGeoJSON"), call("to_geojson_geometry")));
  rows.push_back(
      lowered_row("st_geomfromwkb", call("ST_GeomFromWKB"), call("ST_GeomFromBinary"), {"wkb"}));
  rows.push_back(
      lowered_row("st_geogfromwkb", call("ST_GeomFromWKB"), call("ST_GeomFromBinary"), {"wkb"}));
  rows.push_back(lowered_row("st_geomfromgeojson", call("ST_GeomFromGeoJSON"),
                             call("from_geojson_geometry"), {"geojson"}));
  rows.push_back(lowered_row("st_geogfromgeojson", call("ST_GeomFromGeoJSON"),
                             call("from_geojson_geometry"), {"geojson"}));
  rows.push_back(unary_row("st_aswkb", call("ST_AsWKB"), call("ST_AsBinary")));
  rows.push_back(unary_row("st_togeography", same, same));
  rows.push_back(unary_row("st_togeometry", same, same));
}

}  // namespace lumora::translator::functions::geo
