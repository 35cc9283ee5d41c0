// Geospatial tree builders: shapes derived from one or two shapes (centroid, buffer,
// envelope, hull, simplification, reversal, grid snapping and the overlays). None looks
// at geography: a distance, tolerance or grid size passes to the engine unchanged.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include "sqltree/builders.hpp"

namespace lumora::translator::functions::geo {

namespace {

using sqltree::NodeList;

// Union of the two one-sided differences: each shape stands twice.
SqlglotNode duckdb_symdifference(const NodeList& a, const SpatialOptions&) {
  return sqlg::sqlg_func("ST_Union", {sqlg::sqlg_func("ST_Difference", {a.at(0), a.at(1)}),
                                      sqlg::sqlg_func("ST_Difference", {a.at(1), a.at(0)})});
}

// Trino's union takes one array of shapes.
SqlglotNode trino_union(const NodeList& a, const SpatialOptions&) {
  return sqlg::sqlg_func("geometry_union", {sqltree::array({a.at(0), a.at(1)})});
}

}  // namespace

void add_transformation_rows(SpatialRows& rows) {
  rows.push_back(unary_row("st_centroid", call("ST_Centroid"), call("ST_Centroid")));
  rows.push_back(
      lowered_row("st_buffer", call("ST_Buffer"), call("ST_Buffer"), {"geo", "distance"}));
  rows.push_back(unary_row("st_envelope", call("ST_Envelope"), call("ST_Envelope")));
  rows.push_back(unary_row("st_convexhull", call("ST_ConvexHull"), call("ST_ConvexHull")));
  rows.push_back(lowered_row("st_simplify", call("ST_Simplify"), call("simplify_geometry"),
                             {"geo", "tolerance"}));
  rows.push_back(binary_row("st_intersection", call("ST_Intersection"), call("ST_Intersection")));
  rows.push_back(binary_row("st_union", call("ST_Union"), trino_union));
  rows.push_back(binary_row("st_difference", call("ST_Difference"), call("ST_Difference")));
  rows.push_back(binary_row("st_symdifference", duckdb_symdifference, call("ST_SymDifference")));
  rows.push_back(unary_row("st_reverse", call("ST_Reverse"), call("ST_Reverse")));
  rows.push_back(
      lowered_row("st_snap_to_grid", call("ST_ReducePrecision"), nullptr, {"geo", "size"}));
}

}  // namespace lumora::translator::functions::geo
