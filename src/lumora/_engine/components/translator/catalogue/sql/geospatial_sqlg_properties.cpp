// Geospatial tree builders: type label, counts, dimension, emptiness, validity and the
// kind tests. The kind tests compare the dialect's raw ST_GeometryType label with that
// dialect's own label texts; only ST_GEOMETRYTYPE on Trino rewrites the label to DuckDB's
// form ("ST_Point" becomes "POINT").

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include <array>

#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::geo {

namespace {

using sqltree::NodeList;

// Both label tables fill these fields by position, and the first three share one type, so swapping
// two fields or two entries still compiles and makes a kind test compare with the wrong label.
struct KindLabels {
  const char* point;
  const char* linestring;
  const char* polygon;
  // The size is repeated in the parameter of geometry_type_in, so a further label changes both
  // places and both tables.
  std::array<const char*, 4> collections;
};

constexpr KindLabels kDuckdbLabels{
    "POINT",
    "LINESTRING",
    "POLYGON",
    {"MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"}};
constexpr KindLabels kTrinoLabels{
    "ST_Point",
    "ST_LineString",
    "ST_Polygon",
    {"ST_MultiPoint", "ST_MultiLineString", "ST_MultiPolygon", "ST_GeometryCollection"}};

SqlglotNode geometry_type_eq(const SqlglotNode& geo, const char* label) {
  return sqltree::eq(sqlg::sqlg_func("ST_GeometryType", {geo}), sqltree::string_literal(label));
}

// Builds one ST_GeometryType call tested against the list, as in ST_GeometryType(geo) IN
// ('MULTIPOINT', 'MULTILINESTRING', ...), with the literals in table order.
SqlglotNode geometry_type_in(const SqlglotNode& geo, const std::array<const char*, 4>& labels) {
  NodeList literals;
  for (const char* label : labels) literals.push_back(sqltree::string_literal(label));
  return sqltree::Node::make(
      sqltree::Kind::In,
      {{"this", sqlg::sqlg_func("ST_GeometryType", {geo})}, {"expressions", std::move(literals)}});
}

// The kind test of one dialect's label table, picked by `pick`.
SpatialBuilder kind_test(const KindLabels& labels, const char* KindLabels::*pick) {
  // The table is captured by reference and read when the builder runs, long after this call has
  // returned. That holds for the namespace constants above; a local or temporary table would
  // dangle.
  return [&labels, pick](const NodeList& a, const SpatialOptions&) {
    return geometry_type_eq(a.at(0), labels.*pick);
  };
}

// Separate from kind_test because `collections` is an array, which a pointer to a `const char*`
// member cannot pick.
SpatialBuilder collection_test(const KindLabels& labels) {
  return [&labels](const NodeList& a, const SpatialOptions&) {
    return geometry_type_in(a.at(0), labels.collections);
  };
}

// The result matches the spelling of kDuckdbLabels, so it must not be compared with kTrinoLabels.
SqlglotNode trino_geometrytype(const NodeList& a, const SpatialOptions&) {
  return sqlg::sqlg_func(
      "upper",
      {sqlg::sqlg_func("replace", {sqlg::sqlg_func("ST_GeometryType", {a.at(0)}),
                                   sqltree::string_literal("ST_"), sqltree::string_literal("")})});
}

}  // namespace

void add_property_rows(SpatialRows& rows) {
  rows.push_back(unary_row("st_geometrytype", call("ST_GeometryType"), trino_geometrytype));
  // The dialects name the vertex count differently, which keeps this row out of the loop below.
  rows.push_back(unary_row("st_numpoints", call("ST_NPoints"), call("ST_NumPoints")));
  // These names are spelled alike in both dialects, and the key is the lower-case name:
  // "ST_IsEmpty" gives "st_isempty".
  for (const char* name : {"ST_NumGeometries", "ST_Dimension", "ST_IsEmpty", "ST_IsValid",
                           "ST_IsClosed", "ST_IsSimple"})
    rows.push_back(unary_row(pycompat::lower(name), call(name), call(name)));
  // For one shape this yields ST_GeometryType(geo) = 'POINT' on DuckDB and = 'ST_Point' on Trino.
  rows.push_back(unary_row("st_ispoint", kind_test(kDuckdbLabels, &KindLabels::point),
                           kind_test(kTrinoLabels, &KindLabels::point)));
  rows.push_back(unary_row("st_isline", kind_test(kDuckdbLabels, &KindLabels::linestring),
                           kind_test(kTrinoLabels, &KindLabels::linestring)));
  rows.push_back(unary_row("st_ispolygon", kind_test(kDuckdbLabels, &KindLabels::polygon),
                           kind_test(kTrinoLabels, &KindLabels::polygon)));
  rows.push_back(
      unary_row("st_iscollection", collection_test(kDuckdbLabels), collection_test(kTrinoLabels)));
}

}  // namespace lumora::translator::functions::geo
