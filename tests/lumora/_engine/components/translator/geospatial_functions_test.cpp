// The geospatial entries: the SQL of both roads (templates and tree builders) for DuckDB
// and Trino, the refusals of the tree builders, the geometry literals and the shape of the
// builder tables. DuckDB's spatial extension is not installed here, so nothing runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_call_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/text.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace geo = lumora::translator::functions::geo;
using lumora::shared::LanguageEnum;

constexpr auto DUCKDB = LanguageEnum::DUCKDB;
constexpr auto TRINO = LanguageEnum::TRINO;
// BigQuery stands for a dialect the tree builders do not cover: ST_CENTROID raises a ValueError
// there on the tree road, while the template road still answers with SQL.
constexpr auto BIGQUERY = LanguageEnum::BIGQUERY;

// One call of `function` over typed columns c1, c2, ... bound to `positions` in order.
catalogue_test::CatalogueCall call(const char* function, std::vector<const char*> types,
                                   std::vector<const char*> positions, const char* result) {
  // A null result leaves the declared type unset, so the typing test can pass nullptr and let
  // inference supply the type. The SQL tests pass a type name, since they compare text and not
  // typing.
  catalogue_test::CatalogueCall c{function, {}, {}, result ? dm::make_scalar(result) : nullptr};
  // The column types go in before the parameters, because the loop below hands the partly built
  // call to column().
  for (const char* t : types) c.column_types.push_back(dm::make_scalar(t));
  // Column numbers start at 1 while positions are indexed from 0, hence i + 1. With positions
  // geo1, geo2 and distance the call binds them to c1, c2 and c3, which is why the ST_DWITHIN rows
  // compare against "c3". There must be at least as many types as positions.
  for (std::size_t i = 0; i < positions.size(); ++i)
    c.params.emplace_back(positions[i], catalogue_test::column(c, i + 1));
  return c;
}

// One row of the comparison: a call, a dialect and the exact text expected from each road. Either
// text may be an error instead of SQL, because sql_or_error turns both outcomes into a string.
struct Golden {
  catalogue_test::CatalogueCall call;
  LanguageEnum language;
  const char* tree;  // the tree road
  const char* text;  // the template road, blanks squeezed; null: not compared
};

// The SQL of a road, or the error it raises: "CODE: message" for a user error,
// "ValueError: message" for the builders' missing dialect.
template <class Fn>
std::string sql_or_error(Fn&& fn) {
  // Folding exceptions into the returned string lets one equality check cover success and refusal
  // alike. Handlers are tried from top to bottom, so the user error is matched before the general
  // LumoraError. An exception of another type passes through and fails the test.
  try {
    return fn();
  } catch (const lumora::shared::UserException& e) {
    return e.code() + ": " + e.message();
  } catch (const pycompat::ValueError& e) {
    // Nothing is put in front here: the expected texts begin with "ValueError: ", so what() has to
    // carry that prefix itself. The two handlers around this one build their prefix from the error
    // code.
    return e.what();
  } catch (const lumora::shared::LumoraError& e) {
    return e.code() + ": " + e.message();
  }
}

// Compares whole strings, so a change of spacing, letter case or type spelling in the generated
// SQL fails a row. The roads may differ in spelling for the same call: the tree prints INT, TEXT
// and LIST_TRANSFORM where a template keeps INTEGER, VARCHAR and list_transform. Both expectations
// therefore have to be maintained separately.
TEST(Geospatial, GoldenSqlOfBothRoads) {
  // Builds a call of one shape bound to "geo". Most measurements need only the function and the
  // shape type, as the result defaults to DOUBLE. Functions whose argument has another name, such
  // as "point" for ST_X or "polygon" for ST_NUMINTERIORRINGS, must use call() directly.
  const auto pt = [](const char* f, const char* t = "GEOM_POINT", const char* r = "DOUBLE") {
    return call(f, {t}, {"geo"}, r);
  };
  // Both shapes get the same type, so a pair that mixes geometry and geography has to be written
  // with call().
  const auto two = [](const char* f, const char* t, const char* r) {
    return call(f, {t, t}, {"geo1", "geo2"}, r);
  };
  // The Trino azimuth rows show the arithmetic to preserve. ATAN2 takes the x difference first, so
  // the angle runs clockwise from north, and adding 2 pi before MOD makes it non-negative. For a
  // second point due west the differences are -1 and 0, ATAN2 gives -pi/2, and the result is 3
  // pi/2, about 4.712. Equal points give NULL, as they have no direction. In the ST_INTERIORRINGN
  // row, n = 1 reads list item 2, because item 1 of the dumped boundary is the outer ring.
  const std::vector<Golden> cases = {
      // Constructors: a geography is built like a geometry on the tree road; the Trino templates
      // make spherical geographies.
      {call("ST_GEOMPOINT", {"DOUBLE", "DOUBLE"}, {"lon", "lat"}, "GEOM_POINT"), DUCKDB,
       "ST_Point(\"c1\", \"c2\")", "ST_Point(\"c1\", \"c2\")"},
      {call("ST_GEOGPOINT", {"DOUBLE", "DOUBLE"}, {"lon", "lat"}, "GEOG_POINT"), TRINO,
       "ST_Point(\"c1\", \"c2\")", "to_spherical_geography(ST_Point(\"c1\", \"c2\"))"},
      {call("ST_GEOGFROMTEXT", {"VARCHAR"}, {"wkt"}, "GEOG_MULTIANY"), TRINO,
       "ST_GeometryFromText(\"c1\")", "to_spherical_geography(ST_GeometryFromText(\"c1\"))"},
      {pt("ST_ASGEOJSON", "GEOM_POINT", "VARCHAR"), TRINO, "to_geojson_geometry(\"c1\")",
       "NO-TEMPLATE-FOUND: No SQL template is registered for ST_ASGEOJSON() in dialect TRINO "
       "(including generic SQL fallback)."},
      {pt("ST_TOGEOGRAPHY", "GEOM_POINT", "GEOG_MULTIANY"), TRINO, "\"c1\"",
       "to_spherical_geography(\"c1\")"},
      {pt("ST_TOGEOMETRY", "GEOG_POINT", "GEOM_MULTIANY"), TRINO, "\"c1\"",
       "ST_GeometryFromText(ST_AsText(\"c1\"))"},
      // Measurements: the geography flag follows the first shape.
      {two("ST_DISTANCE", "GEOG_POINT", "DOUBLE"), DUCKDB,
       "ST_Distance_Spheroid(ST_FlipCoordinates(\"c1\"), ST_FlipCoordinates(\"c2\"))",
       "ST_Distance_Spheroid(ST_FlipCoordinates(\"c1\"), ST_FlipCoordinates(\"c2\"))"},
      {two("ST_DISTANCE", "GEOG_POINT", "DOUBLE"), TRINO,
       "ST_Distance(to_spherical_geography(\"c1\"), to_spherical_geography(\"c2\"))",
       "ST_Distance(to_spherical_geography(\"c1\"), to_spherical_geography(\"c2\"))"},
      {two("ST_DISTANCE", "GEOM_POINT", "DOUBLE"), TRINO, "ST_Distance(\"c1\", \"c2\")",
       "ST_Distance(\"c1\", \"c2\")"},
      {pt("ST_AREA", "GEOG_POLYGON"), DUCKDB, "ST_Area_Spheroid(ST_FlipCoordinates(\"c1\"))",
       "ST_Area_Spheroid(ST_FlipCoordinates(\"c1\"))"},
      {pt("ST_LENGTH", "GEOM_LINESTRING"), TRINO,
       "CASE WHEN ST_GeometryType(\"c1\") = 'ST_Point' THEN 0E0 ELSE ST_Length(\"c1\") END",
       "ST_Length(\"c1\")"},
      {pt("ST_LENGTH", "GEOG_LINESTRING"), TRINO, "ST_Length(to_spherical_geography(\"c1\"))",
       "ST_Length(to_spherical_geography(\"c1\"))"},
      {pt("ST_PERIMETER", "GEOG_POLYGON"), DUCKDB,
       "ST_Perimeter_Spheroid(ST_FlipCoordinates(\"c1\"))",
       "ST_Perimeter_Spheroid(ST_FlipCoordinates(\"c1\"))"},
      {call("ST_X", {"GEOG_POINT"}, {"point"}, "DOUBLE"), TRINO, "ST_X(\"c1\")", "ST_X(\"c1\")"},
      {two("ST_AZIMUTH", "GEOM_POINT", "DOUBLE"), DUCKDB,
       "CASE WHEN ST_Equals(\"c1\", \"c2\") THEN NULL ELSE ST_Azimuth(\"c1\", \"c2\") END",
       "CASE WHEN ST_Equals(\"c1\", \"c2\") THEN NULL ELSE ST_Azimuth(\"c1\", \"c2\") END"},
      {two("ST_AZIMUTH", "GEOM_POINT", "DOUBLE"), TRINO,
       "CASE WHEN ST_Equals(\"c1\", \"c2\") THEN NULL ELSE MOD(ATAN2(ST_X(\"c2\") - ST_X(\"c1\"), "
       "ST_Y(\"c2\") - ST_Y(\"c1\")) + 6.283185307179586, 6.283185307179586) END",
       "CASE WHEN ST_Equals(\"c1\", \"c2\") THEN NULL ELSE MOD(ATAN2(ST_X(\"c2\") - ST_X(\"c1\"), "
       "ST_Y(\"c2\") - ST_Y(\"c1\")) + 2 * PI(), 2 * PI()) END"},
      // Predicates: DuckDB flips both shapes of a geography.
      {two("ST_INTERSECTS", "GEOG_POLYGON", "BOOLEAN"), DUCKDB,
       "ST_Intersects(ST_FlipCoordinates(\"c1\"), ST_FlipCoordinates(\"c2\"))",
       "ST_Intersects(ST_FlipCoordinates(\"c1\"), ST_FlipCoordinates(\"c2\"))"},
      {two("ST_CONTAINS", "GEOM_POLYGON", "BOOLEAN"), DUCKDB, "ST_Contains(\"c1\", \"c2\")",
       "ST_Contains(\"c1\", \"c2\")"},
      // A geography threshold is in metres: the distance as ST_DISTANCE measures it.
      {call("ST_DWITHIN", {"GEOG_POINT", "GEOG_POINT", "DOUBLE"}, {"geo1", "geo2", "distance"},
            "BOOLEAN"),
       DUCKDB,
       "ST_Distance_Spheroid(ST_FlipCoordinates(\"c1\"), ST_FlipCoordinates(\"c2\")) <= \"c3\"",
       "ST_Distance_Spheroid(ST_FlipCoordinates(\"c1\"), ST_FlipCoordinates(\"c2\")) <= \"c3\""},
      {call("ST_DWITHIN", {"GEOG_POINT", "GEOG_POINT", "DOUBLE"}, {"geo1", "geo2", "distance"},
            "BOOLEAN"),
       TRINO,
       "ST_Distance(to_spherical_geography(\"c1\"), to_spherical_geography(\"c2\")) <= \"c3\"",
       "ST_Distance(\"c1\", \"c2\") <= \"c3\""},
      {call("ST_DWITHIN", {"GEOM_POINT", "GEOM_POINT", "DOUBLE"}, {"geo1", "geo2", "distance"},
            "BOOLEAN"),
       DUCKDB, "ST_DWithin(\"c1\", \"c2\", \"c3\")", "ST_DWithin(\"c1\", \"c2\", \"c3\")"},
      {call("ST_DWITHIN", {"GEOM_POINT", "GEOM_POINT", "DOUBLE"}, {"geo1", "geo2", "distance"},
            "BOOLEAN"),
       TRINO, "ST_Distance(\"c1\", \"c2\") <= \"c3\"", "ST_Distance(\"c1\", \"c2\") <= \"c3\""},
      {two("ST_EQUALS", "GEOG_POINT", "BOOLEAN"), DUCKDB, "ST_Equals(\"c1\", \"c2\")",
       "ST_Equals(\"c1\", \"c2\")"},
      // Transformations, properties and components.
      {call("ST_SIMPLIFY", {"GEOM_LINESTRING", "DOUBLE"}, {"geo", "tolerance"}, "GEOM_MULTIANY"),
       TRINO, "simplify_geometry(\"c1\", \"c2\")", "simplify_geometry(\"c1\", \"c2\")"},
      {two("ST_UNION", "GEOM_POLYGON", "GEOM_MULTIANY"), TRINO,
       "geometry_union(ARRAY[\"c1\", \"c2\"])", "geometry_union(\"c1\", \"c2\")"},
      {two("ST_SYMDIFFERENCE", "GEOM_POLYGON", "GEOM_MULTIANY"), DUCKDB,
       "ST_Union(ST_Difference(\"c1\", \"c2\"), ST_Difference(\"c2\", \"c1\"))",
       "ST_Union(ST_Difference(\"c1\", \"c2\"), ST_Difference(\"c2\", \"c1\"))"},
      {call("ST_SNAP_TO_GRID", {"GEOM_POINT", "DOUBLE"}, {"geo", "size"}, "GEOM_MULTIANY"), DUCKDB,
       "ST_ReducePrecision(\"c1\", \"c2\")", "ST_ReducePrecision(\"c1\", \"c2\")"},
      {pt("ST_GEOMETRYTYPE", "GEOM_POINT", "VARCHAR"), TRINO,
       "UPPER(REPLACE(ST_GeometryType(\"c1\"), 'ST_', ''))", "ST_GeometryType(\"c1\")"},
      {pt("ST_NUMPOINTS", "GEOM_POLYGON", "BIGINT"), DUCKDB, "ST_NPoints(\"c1\")",
       "ST_NPoints(\"c1\")"},
      {pt("ST_ISPOINT", "GEOM_POINT", "BOOLEAN"), TRINO, "ST_GeometryType(\"c1\") = 'ST_Point'",
       "ST_GeometryType(\"c1\") = 'ST_Point'"},
      {pt("ST_ISCOLLECTION", "GEOM_MULTIANY", "BOOLEAN"), DUCKDB,
       "ST_GeometryType(\"c1\") IN ('MULTIPOINT', 'MULTILINESTRING', 'MULTIPOLYGON', "
       "'GEOMETRYCOLLECTION')",
       "ST_GeometryType(\"c1\") IN ('MULTIPOINT', 'MULTILINESTRING', 'MULTIPOLYGON', "
       "'GEOMETRYCOLLECTION')"},
      {call("ST_NUMINTERIORRINGS", {"GEOM_POLYGON"}, {"polygon"}, "BIGINT"), TRINO,
       "ST_NumInteriorRing(\"c1\")", "ST_NumInteriorRing(\"c1\")"},
      {call("ST_INTERIORRINGN", {"GEOM_POLYGON", "BIGINT"}, {"polygon", "n"}, "GEOM_LINESTRING"),
       DUCKDB,
       "list_extract(LIST_TRANSFORM(ST_Dump(ST_Boundary(\"c1\")), x -> x['geom']), CAST(\"c2\" AS "
       "INT) + 1)",
       "list_extract(list_transform(ST_Dump(ST_Boundary(\"c1\")), x -> x['geom']), CAST(\"c2\" AS "
       "INTEGER) + 1)"},
      {call("ST_GEOMETRYN", {"GEOM_MULTIANY", "BIGINT"}, {"geo", "n"}, "GEOM_MULTIANY"), DUCKDB,
       "CASE WHEN ST_NumGeometries(\"c1\") = 1 THEN CASE WHEN CAST(\"c2\" AS INT) = 1 THEN \"c1\" "
       "ELSE NULL END ELSE list_extract(LIST_TRANSFORM(ST_Dump(\"c1\"), x -> x['geom']), "
       "CAST(\"c2\" "
       "AS INT)) END",
       "CASE WHEN ST_NumGeometries(\"c1\") = 1 THEN CASE WHEN CAST(\"c2\" AS INTEGER) = 1 THEN "
       "\"c1\" ELSE NULL END ELSE list_extract(list_transform(ST_Dump(\"c1\"), x -> x['geom']), "
       "CAST(\"c2\" AS INTEGER)) END"},
      {call("ST_GEOMPOINTN", {"GEOM_LINESTRING", "BIGINT"}, {"line", "n"}, "GEOM_POINT"), DUCKDB,
       "ST_PointN(\"c1\", \"c2\")", "ST_PointN(\"c1\", \"c2\")"},
      {pt("ST_DUMP", "GEOM_MULTIANY", "ARRAYGEOM_ANY"), DUCKDB,
       "LIST_TRANSFORM(ST_Dump(\"c1\"), x -> x['geom'])",
       "list_transform(ST_Dump(\"c1\"), x -> x['geom'])"},
      {pt("ST_DUMP", "GEOM_MULTIANY", "ARRAYGEOM_ANY"), TRINO,
       "TRANSFORM(SEQUENCE(1, ST_NumGeometries(\"c1\")), _lu_n -> ST_GeometryN(\"c1\", _lu_n))",
       "TRANSFORM(SEQUENCE(1, ST_NumGeometries(\"c1\")), _lu_n -> ST_GeometryN(\"c1\", _lu_n))"},
      // Aggregates and constructors of lines and collections; SRID and reprojection.
      {pt("ST_COLLECT_AGG", "GEOM_POINT", "GEOM_MULTIANY"), DUCKDB,
       "ST_Collect(list(\"c1\" ORDER BY \"c1\"))", "ST_Collect(list(\"c1\" ORDER BY \"c1\"))"},
      {pt("ST_EXTENT", "GEOM_POINT", "GEOM_POLYGON"), TRINO,
       "ST_Envelope(geometry_union_agg(\"c1\"))", "ST_Envelope(geometry_union_agg(\"c1\"))"},
      {two("ST_MAKELINE", "GEOM_POINT", "GEOM_LINESTRING"), TRINO,
       "ST_LineFromMultiPoint(ST_Union(\"c1\", \"c2\"))",
       "ST_LineFromMultiPoint(ST_Union(\"c1\", \"c2\"))"},
      {two("ST_COLLECT", "GEOM_POINT", "GEOM_MULTIANY"), DUCKDB, "ST_Collect([\"c1\", \"c2\"])",
       "ST_Collect([\"c1\", \"c2\"])"},
      {pt("ST_SRID", "GEOM_POINT", "INT"), DUCKDB,
       "CASE WHEN COALESCE(ST_CRS(\"c1\"), '') = '' THEN 0 ELSE "
       "COALESCE(TRY_CAST(SPLIT_PART(ST_CRS(\"c1\"), ':', 2) AS INT), 0) END",
       "CASE WHEN COALESCE(ST_CRS(\"c1\"), '') = '' THEN 0 ELSE "
       "COALESCE(TRY_CAST(split_part(ST_CRS(\"c1\"), ':', 2) AS INTEGER), 0) END"},
      {call("ST_SETSRID", {"GEOM_POINT", "INT"}, {"geo", "srid"}, "GEOM_MULTIANY"), DUCKDB,
       "ST_SetCRS(\"c1\", CONCAT('EPSG:', CAST(\"c2\" AS TEXT)))",
       "ST_SetCRS(\"c1\", 'EPSG:' || CAST(\"c2\" AS VARCHAR))"},
      {call("ST_SETSRID", {"GEOM_POINT", "INT"}, {"geo", "srid"}, "GEOM_MULTIANY"), TRINO,
       "ST_SetSRID(\"c1\", \"c2\")", "ST_SetSRID(\"c1\", \"c2\")"},
      {call("ST_TRANSFORM", {"GEOM_POINT", "INT"}, {"geo", "target_srid"}, "GEOM_MULTIANY"), DUCKDB,
       "ST_Transform(\"c1\", ST_CRS(\"c1\"), 'EPSG:' || CAST(\"c2\" AS TEXT), always_xy := TRUE)",
       "ST_Transform(\"c1\", ST_CRS(\"c1\"), 'EPSG:' || CAST(\"c2\" AS VARCHAR), always_xy := "
       "true)"},
      // The flag follows "geo1" alone; refusals of the tree road and the templates.
      {call("ST_DISTANCE", {"GEOM_POINT", "GEOG_POINT"}, {"geo1", "geo2"}, "DOUBLE"), DUCKDB,
       "ST_Distance(\"c1\", \"c2\")", "ST_Distance(\"c1\", \"c2\")"},
      {pt("ST_PERIMETER", "GEOM_POLYGON"), TRINO,
       "ST_PERIMETER-NOT-SUPPORTED-DIALECT: ST_PERIMETER() is not available for SQL dialect TRINO "
       "when defining feature F.",
       "NO-TEMPLATE-FOUND: No SQL template is registered for ST_PERIMETER() in dialect TRINO "
       "(including generic SQL fallback)."},
      {two("ST_AZIMUTH", "GEOG_POINT", "DOUBLE"), TRINO,
       "ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT: ST_AZIMUTH() on GEOGRAPHY is not available for SQL "
       "dialect TRINO.",
       "ST-AZIMUTH-GEOG-NOT-SUPPORTED-DIALECT: ST_AZIMUTH() on GEOGRAPHY is not available for SQL "
       "dialect TRINO."},
      {pt("ST_CENTROID", "GEOM_POLYGON", "GEOM_POINT"), BIGQUERY,
       "ValueError: st_centroid not mapped for dialect bigquery", "ST_CENTROID(`c1`)"},
      {two("ST_DISJOINT", "GEOM_POLYGON", "BOOLEAN"), BIGQUERY,
       "ValueError: st_disjoint not mapped for dialect bigquery", "NOT ST_INTERSECTS(`c1`, `c2`)"},
      {call("ST_TRANSFORM", {"GEOM_POINT", "INT"}, {"geo", "target_srid"}, "GEOM_MULTIANY"),
       BIGQUERY,
       "ST_TRANSFORM-NOT-SUPPORTED-DIALECT: ST_TRANSFORM() is not available for SQL dialect "
       "BIGQUERY when defining feature F.",
       "NO-TEMPLATE-FOUND: No SQL template is registered for ST_TRANSFORM() in dialect BIGQUERY "
       "(including generic SQL fallback)."},
  };
  // The SQL text is compared for every function in both dialects, allowed there or not.
  lumora::shared::SkipFunctionAvailability skip;
  // The skip object must stay alive for the whole loop. ST_PERIMETER for Trino shows its effect:
  // here the builder's own refusal reaches the comparison, while the availability test, which
  // holds no such object, gets FUNCTION-NOT-AVAILABLE for the same function.
  for (const Golden& g : cases) {
    // Needed only for the failure messages, where the function name alone would not identify the
    // row: ST_DISTANCE, for one, appears under both DuckDB and Trino.
    const std::string language(lumora::shared::enum_name(g.language));
    // Each road has its own sql_or_error, so an error on one does not keep the other from being
    // checked. ST_DISJOINT for BigQuery depends on this: its tree road raises, and its template
    // road returns NOT ST_INTERSECTS.
    const std::string tree =
        sql_or_error([&] { return catalogue_test::tree_sql(g.call, g.language); });
    const std::string text =
        sql_or_error([&] { return catalogue_test::template_sql(g.call, g.language); });
    EXPECT_EQ(tree, g.tree) << g.call.function << " " << language << " tree";
    // The guard also keeps a null pointer out of the comparison below, since a std::string can
    // only be compared with a valid C string.
    if (g.text) {
      EXPECT_EQ(text, g.text) << g.call.function << " " << language << " template";
    }
  }
}

// The signatures type the calls: the result follows the family of the first shape, and a
// pair of families, a geography where only geometries go or a non-integer index has none.
TEST(Geospatial, CallsAreTypedByTheSignatures) {
  struct Case {
    catalogue_test::CatalogueCall call;
    const char* type;  // "error" when no signature matches
  };
  // The calls carry no declared result, so the type can come only from inference. The mixed
  // ST_DISTANCE pair is an error here although the SQL test renders the same pair, because that
  // row declares DOUBLE itself. The two ST_MAKEPOLYGON rows mark the edge of what a shell may be:
  // GEOM_MULTIANY is accepted, GEOM_POLYGON is not.
  const std::vector<Case> cases = {
      {call("ST_CENTROID", {"GEOG_POLYGON"}, {"geo"}, nullptr), "GEOG_POINT"},
      {call("ST_BUFFER", {"GEOM_LINESTRING", "TINYINT"}, {"geo", "distance"}, nullptr),
       "GEOM_POLYGON"},
      {call("ST_TOGEOGRAPHY", {"GEOM_POLYGON"}, {"geo"}, nullptr), "GEOG_MULTIANY"},
      {call("ST_REVERSE", {"GEOM_LINESTRING"}, {"geo"}, nullptr), "GEOM_LINESTRING"},
      {call("ST_DUMP", {"GEOG_MULTIANY"}, {"geo"}, nullptr), "ARRAYGEOG_ANY"},
      {call("ST_MAKEPOLYGON", {"GEOM_MULTIANY"}, {"shell"}, nullptr), "GEOM_POLYGON"},
      {call("ST_DISTANCE", {"GEOM_POINT", "GEOG_POINT"}, {"geo1", "geo2"}, nullptr), "error"},
      {call("ST_CROSSES", {"GEOG_LINESTRING", "GEOG_LINESTRING"}, {"geo1", "geo2"}, nullptr),
       "error"},
      {call("ST_GEOMPOINTN", {"GEOM_LINESTRING", "DOUBLE"}, {"line", "n"}, nullptr), "error"},
      {call("ST_MAKEPOLYGON", {"GEOM_POLYGON"}, {"shell"}, nullptr), "error"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because inference writes the type it finds into these features and
    // a shared set would carry one case's result into the next.
    dm::LocalFeatures lf = catalogue_test::call_features(c.call, DUCKDB);
    std::string type;
    try {
      // "F" is the name of the feature that holds the call. It has to match the key read back from
      // lf just below.
      lumora::translator::inference::compute_local_features_with_inferred_attributes({"F"}, lf,
                                                                                     false);
      // The OMREL spelling is the one the expected values use, so names such as ARRAYGEOG_ANY can
      // be compared directly, without any dialect's own type names.
      type = lf.at("F").feature_type->serialize(LanguageEnum::OMREL);
    } catch (const lumora::shared::UserException&) {
      // Only a user error counts as an unmatched signature. Any other exception leaves the test
      // body and is reported as a failure, so an internal fault cannot pass for an expected
      // "error" row.
      type = "error";
    }
    EXPECT_EQ(type, c.type) << c.call.function;
  }
}

// The allow lists come before the builders: a DuckDB-only function is refused for Trino on
// both roads, and every function for BigQuery.
TEST(Geospatial, AvailabilityIsCheckedBeforeTheBuilders) {
  struct Case {
    catalogue_test::CatalogueCall call;
    LanguageEnum language;
  };
  // The ST_PERIMETER row has no Trino builder or template either, so the error code is what proves
  // the order: if the builder ran first, the code would be ST_PERIMETER-NOT-SUPPORTED-DIALECT.
  const std::vector<Case> cases = {
      {call("ST_BUFFER", {"GEOM_POINT", "DOUBLE"}, {"geo", "distance"}, "GEOM_POLYGON"), TRINO},
      {call("ST_PERIMETER", {"GEOM_POLYGON"}, {"geo"}, "DOUBLE"), TRINO},
      {call("ST_ASTEXT", {"GEOM_POINT"}, {"geo"}, "VARCHAR"), BIGQUERY},
  };
  for (const Case& c : cases) {
    for (const bool tree : {true, false}) {
      const std::string error = catalogue_test::user_error_of([&] {
        // The cast to void makes this return agree with the other branch, which returns nothing,
        // so the lambda has a single return type. The SQL itself is of no interest here.
        if (tree) return (void)catalogue_test::tree_sql(c.call, c.language);
        (void)catalogue_test::template_sql(c.call, c.language);
      });
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test: 0 means the message begins with the code, and npos means it does not. The wording
      // after the code is left free.
      EXPECT_EQ(error.rfind("FUNCTION-NOT-AVAILABLE", 0), 0u)
          << c.call.function << (tree ? " tree: " : " template: ") << error;
    }
  }
}

// A geometry or geography literal lowers through the WKT constructor of the dialect; other
// dialects are refused.
TEST(Geospatial, LiteralsLowerThroughTheTextConstructors) {
  struct Case {
    const char* type;
    LanguageEnum language;
    const char* sql;
  };
  // The vector is a temporary, but the range-based for keeps it alive until the loop ends. The two
  // Trino rows expect the same text, since a geography literal is not wrapped in
  // to_spherical_geography on this path.
  for (const Case& c : std::vector<Case>{
           {"GEOG_POINT", DUCKDB, "ST_GeomFromText('POINT (1 2)')"},
           {"GEOM_POINT", TRINO, "ST_GeometryFromText('POINT (1 2)')"},
           {"GEOG_POINT", TRINO, "ST_GeometryFromText('POINT (1 2)')"},
           {"GEOM_POINT", BIGQUERY,
            "GEOSPATIAL-LITERAL-NOT-SUPPORTED-DIALECT: Geospatial literals are not available for "
            "SQL dialect BIGQUERY."},
       }) {
    // The literal is plain WKT text plus a type. The type does not show in the SQL, but it is what
    // marks the string as a shape instead of an ordinary quoted value.
    const auto literal = dm::LiteralExpr(dm::make_scalar(c.type), pycompat::Value("POINT (1 2)"));
    // Lowering and rendering both happen inside the lambda, so a refusal from either step is
    // caught and compared as text, as the BigQuery row needs.
    EXPECT_EQ(sql_or_error([&] {
                return lumora::sqlg::literal_to_exp(literal, c.language)
                    ->sql(lumora::sqlg::dialect_name(c.language));
              }),
              c.sql)
        << c.type << " " << lumora::shared::enum_name(c.language);
  }
}

// The builder tables: 69 keys with DuckDB first, Trino missing for the three guarded ones,
// and 70 entry names with ST_FROMTEXT beside ST_GEOMFROMTEXT; the catalogue holds one record
// per key, in the table's order, each with its tree builder.
TEST(Geospatial, BuilderTablesAndRecords) {
  std::vector<std::string> duckdb_only;
  std::vector<std::string> names;
  // Walks the table in its own order and gathers two lists from it: the keys with a single
  // dialect, and the upper-case names that the registry is compared with further down.
  for (const auto& [key, dialects] : geo::spatial()) {
    // An assertion that ends the test, unlike the expectations around it, because front() on an
    // empty list is undefined behaviour.
    ASSERT_FALSE(dialects.empty());
    EXPECT_EQ(dialects.front().first, "duckdb") << key;
    // Together with the check that DuckDB comes first, a list of length 1 means that DuckDB is the
    // only dialect with a builder for this key.
    if (dialects.size() == 1) duckdb_only.push_back(key);
    names.push_back(pycompat::upper(key));
  }
  EXPECT_EQ(names.size(), 69u);
  // Vectors compare element by element, so the order of the keys in the table is checked along
  // with their names.
  EXPECT_EQ(duckdb_only,
            (std::vector<std::string>{"st_perimeter", "st_snap_to_grid", "st_transform"}));
  // One more than the 69 keys, because ST_FROMTEXT is a second entry name for the builder of
  // ST_GEOMFROMTEXT. Adding a function means raising both counts.
  EXPECT_EQ(geo::sqlg_builders().size(), 70u);
  // Index 3 is the fourth entry, so moving the alias or inserting a builder before it breaks this
  // line.
  EXPECT_EQ(geo::sqlg_builders().entries().at(3).first, "ST_FROMTEXT");

  auto registry = dm::get_function_registry();
  std::vector<std::string> registered;
  for (const auto& [name, config] : *registry->functions())
    if (name.rfind("ST_", 0) == 0) {
      // The records are collected in the registry's own order, so the equality below also depends
      // on the order in which the catalogue registers them.
      registered.push_back(name);
      EXPECT_TRUE(config->sqlglot_builder) << name;
    }
  // One comparison catches a missing record, an extra one and a wrong order. ST_FROMTEXT must not
  // be a record of its own, as that would make 70 names against 69; the next line checks that it
  // resolves as an alias.
  EXPECT_EQ(registered, names);
  EXPECT_EQ(registry->get_canonical_function_name("ST_FROMTEXT"), "ST_GEOMFROMTEXT");
  // Notes are stored as a line break, one "- " line each, then the closing indentation.
  const auto isvalid = registry->get_function("ST_ISVALID");
  // Ten characters are taken because the expected start is ten long: the line break, the dash, a
  // space, the six letters of "Checks" and another space.
  EXPECT_EQ(isvalid->doc->signatures.at(0).sig_notes->substr(0, 10), "\n- Checks ");
  // The tail must be a line break followed by exactly 20 spaces, so trimming or re-indenting the
  // notes fails here.
  EXPECT_TRUE(isvalid->doc->signatures.at(0).sig_notes->ends_with("NULL\n" + std::string(20, ' ')));
  EXPECT_FALSE(isvalid->templates.contains(LanguageEnum::BIGQUERY));
  // ST_ASWKB keeps its example on the record, not on its documented signature.
  const auto aswkb = registry->get_function("ST_ASWKB");
  // Examples can live in two places, on the record or on a signature, which is why the compile
  // test below gathers from both.
  EXPECT_EQ(aswkb->examples.size(), 1u);
  EXPECT_TRUE(aswkb->doc->signatures.at(0).examples.empty());
}

// DuckDB cannot run the documented examples here (no spatial extension), so they are at
// least compiled through the request entry on both emitters, for DuckDB and, where the
// function allows it and the example is not tagged off, for Trino.
TEST(Geospatial, DocumentedExamplesCompileOnBothRoads) {
  lumora::translator::install_feature_model_hooks();
  auto registry = dm::get_function_registry();
  // Without a count, a registry with no ST_ records or no examples would run no expectation at all
  // and the test would still pass.
  std::size_t compiled = 0;
  for (const auto& [name, config] : *registry->functions()) {
    if (name.rfind("ST_", 0) != 0) continue;
    // Holds pointers into the records and copies nothing. The registry variable above keeps those
    // records alive while the pointers are in use.
    std::vector<const dm::Example*> examples = dm::examples_only(config->examples);
    for (const dm::DocSignature& sig : config->doc->signatures)
      for (const dm::Example* ex : dm::examples_only(sig.examples)) examples.push_back(ex);
    // An allow list of two entries is read as DuckDB plus Trino, and one of a single entry as
    // DuckDB alone. Widening a list to a third dialect would turn the Trino runs off here.
    const bool trino = config->allowlist->size() == 2;
    for (const dm::Example* ex : examples) {
      for (const LanguageEnum language : {DUCKDB, TRINO}) {
        // The tag matters for Trino only. For DuckDB every gathered example is compiled, tagged or
        // not.
        if (language == TRINO && (!trino || !ex->skipif.empty())) continue;
        for (const auto emitter :
             {lumora::shared::SqlEmitter::SQLGLOT, lumora::shared::SqlEmitter::JINJA}) {
          // Context is reset before each compile and the identity is set afterwards, so a run
          // starts without what the previous query left behind and the reset cannot undo the new
          // identity.
          lumora::shared::reset_context_vars();
          lumora::shared::set_user_context(lumora::shared::IdentityCtx{"geo", "local", {}});
          // The documented call is wrapped into a whole query: an example such as ST_X(p) is
          // compiled as SELECT ST_X(p) AS r.
          lumora::orchestrator::QueryArgs args{.query = "SELECT " + ex->call + " AS r",
                                               .language = language,
                                               .emitter = emitter,
                                               .reference = "default"};
          // The lambda returns a fixed word on success, so on failure the comparison prints the
          // error code and message in its place, next to the example that caused it.
          EXPECT_EQ(sql_or_error([&] {
                      (void)lumora::orchestrator::query_lu_helper(args);
                      return std::string("compiled");
                    }),
                    "compiled")
              << name << " " << lumora::shared::enum_name(language) << " " << ex->call;
          // Counts attempts and not successes, since a failed expectation does not stop the loop.
          ++compiled;
        }
      }
    }
  }
  // An example adds 2 for DuckDB, one per emitter, and 4 when Trino runs too. One example for each
  // of 69 functions on DuckDB alone would give 138, so passing 200 requires more examples or a
  // fair share of Trino runs.
  EXPECT_GT(compiled, 200u);
}

}  // namespace
