// Geospatial tree builders: the union, collection and extent aggregates and the line,
// polygon and collection constructors. Trino has no collecting functions: ST_COLLECT and
// ST_COLLECT_AGG dissolve there like their union twins.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include "sqltree/builders.hpp"

namespace lumora::translator::functions::geo {

namespace {

using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;

// ST_Collect(list(geo ORDER BY geo)): the parts come in the order of the values, whatever
// the order of the group's rows.
SqlglotNode duckdb_collect_agg(const NodeList& a, const SpatialOptions&) {
  const SqlglotNode& geo = a.at(0);
  SqlglotNode order =
      Node::make(Kind::Order, {{"this", geo}, {"expressions", NodeList{sqltree::ordered(geo)}}});
  return sqlg::sqlg_func("ST_Collect", {sqlg::sqlg_func("list", {std::move(order)})});
}

SqlglotNode duckdb_collect(const NodeList& a, const SpatialOptions&) {
  return sqlg::sqlg_func("ST_Collect", {sqltree::array({a.at(0), a.at(1)})});
}

SqlglotNode trino_makeline(const NodeList& a, const SpatialOptions&) {
  return sqlg::sqlg_func("ST_LineFromMultiPoint",
                         {sqlg::sqlg_func("ST_Union", {a.at(0), a.at(1)})});
}

SpatialBuilder envelope_of(std::string aggregate) {
  return [aggregate = std::move(aggregate)](const NodeList& a, const SpatialOptions&) {
    return sqlg::sqlg_func("ST_Envelope", {sqlg::sqlg_func(aggregate, {a.at(0)})});
  };
}

}  // namespace

void add_aggregate_rows(SpatialRows& rows) {
  rows.push_back(unary_row("st_union_agg", call("ST_Union_Agg"), call("geometry_union_agg")));
  rows.push_back(binary_row("st_makeline", call("ST_MakeLine"), trino_makeline));
  rows.push_back(
      lowered_row("st_makepolygon", call("ST_MakePolygon"), call("ST_Polygon"), {"shell"}));
  rows.push_back(lowered_row("st_collect", duckdb_collect, call("ST_Union"), {"geo1", "geo2"}));
  rows.push_back(unary_row("st_collect_agg", duckdb_collect_agg, call("geometry_union_agg")));
  rows.push_back(
      unary_row("st_extent", envelope_of("ST_Union_Agg"), envelope_of("geometry_union_agg")));
}

}  // namespace lumora::translator::functions::geo
