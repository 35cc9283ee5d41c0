// Geospatial tree builders: the relationship tests. On DuckDB, intersects, contains, within
// and distance-within flip the coordinates of both shapes when the first is a geography;
// Trino writes distance-within as a comparison of ST_Distance with the threshold.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::geo {

namespace {

using sqltree::NodeList;

SpatialBuilder duckdb_flipped(std::string name) {
  return [name = std::move(name)](const NodeList& a, const SpatialOptions& o) {
    return duckdb_flip_binary(name, a.at(0), a.at(1), o.geography());
  };
}

// The distance of two shapes compared with the threshold: for a geography in metres, as
// ST_DISTANCE measures it (DuckDB's ST_DWithin would compare degrees of longitude and
// latitude with a threshold in metres).
SqlglotNode distance_within(std::string_view dialect, const NodeList& a, const SpatialOptions& o) {
  return sqltree::binary(sqltree::Kind::LTE, emit("st_distance", {a.at(0), a.at(1)}, dialect, o),
                         a.at(2));
}

SqlglotNode duckdb_dwithin(const NodeList& a, const SpatialOptions& o) {
  if (o.geography()) return distance_within("duckdb", a, o);
  return sqlg::sqlg_func("ST_DWithin", {a.at(0), a.at(1), a.at(2)});
}

SqlglotNode trino_dwithin(const NodeList& a, const SpatialOptions& o) {
  return distance_within("trino", a, o);
}

// Reads "geo1", "geo2" and "distance", then asks the type of "geo1".
SqlglotNode sqlg_st_dwithin(const SqlgBuild& b) {
  SqlglotNode g1 = b.recurse(b.p("geo1"));
  SqlglotNode g2 = b.recurse(b.p("geo2"));
  SqlglotNode d = b.recurse(b.p("distance"));
  const std::string dialect = sqlg_dialect(b);
  SpatialOptions options;
  options.is_geography = sqlg_is_geography(b, "geo1");
  return emit("st_dwithin", {std::move(g1), std::move(g2), std::move(d)}, dialect, options);
}

}  // namespace

void add_predicate_rows(SpatialRows& rows) {
  for (const char* name : {"ST_Intersects", "ST_Contains", "ST_Within"}) {
    rows.push_back(binary_row(pycompat::lower(name), duckdb_flipped(name), call(name), true));
  }
  rows.push_back({"st_dwithin", duckdb_dwithin, trino_dwithin, sqlg_st_dwithin});
  for (const char* name : {"ST_Equals", "ST_Disjoint", "ST_Touches", "ST_Crosses", "ST_Overlaps"}) {
    rows.push_back(binary_row(pycompat::lower(name), call(name), call(name)));
  }
}

}  // namespace lumora::translator::functions::geo
