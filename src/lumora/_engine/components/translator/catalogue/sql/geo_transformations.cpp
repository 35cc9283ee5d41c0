// Geospatial catalogue: shapes derived from shapes (centroid, buffer, envelope, hull,
// simplification, the overlays, reversal, grid snapping, reprojection, the SRID tag and
// the dump into parts).

#include "lumora/_engine/components/translator/catalogue/sql/geo_records.hpp"

namespace lumora::translator::functions::geo {

namespace {

// Builds the catalogue entries for SQL functions that turn shapes into other shapes, pairing the
// SQL template of each dialect with type signatures, documentation text and worked examples. The
// public function at the end passes one caller-owned list through three helpers, and each helper
// sends its records through the same small wrapper, which stamps the category and forwards them to
// the shared registration routine. Records are only filled in here; no SQL is run and no state is
// kept apart from that list. A placeholder such as $geo in a template carries the same name as in
// the positions and parameters of its entry, so a rename has to touch all three.
constexpr auto TRANSFORMATION = FunctionCategoryEnum::GEOSPATIAL_TRANSFORMATION;

// Takes the entry by value so that the braced records below can be built in place, changed here
// and then moved on without a copy.
void add(GeoEntries& entries, GeoEntry e) {
  // Set centrally, after the caller has filled the record, so this value wins over anything an
  // entry might put in the field. An entry that needs another category cannot go through this
  // wrapper.
  e.category = TRANSFORMATION;
  // The entry is moved from here, so any further change to it has to come before this line.
  add_entry(entries, std::move(e));
}

// Registers the functions that derive one shape from one input shape, with at most one extra
// number (a distance or a tolerance). The records use designated initialisers, which C++ accepts
// only in the declaration order of the members, so a new field has to be slotted in at its
// declared place and not added at the end.
void single_shape(GeoEntries& entries) {
  // The return type is the precise point type of each family, since a centroid is a point whatever
  // sub kind goes in. Each example gives its expected value twice, first as a SQL literal with its
  // quotes and then as the bare text, and both must change together. For the square from 0 to 10
  // the middle is (0 + 10) / 2 = 5 on both axes, hence POINT (5 5); the line from (0, 0) to (10,
  // 0) has its middle at (5, 0).
  add(entries,
      {.name = "ST_CENTROID",
       .templates = {{D, "ST_Centroid($geo)"},
                     {BQ, "ST_CENTROID($geo)"},
                     {TR, "ST_Centroid($geo)"},
                     {DF, "ST_Centroid($geo)"}},
       .positions = {"geo"},
       .signatures = per_family(T::GEOM_POINT, T::GEOG_POINT),
       .description = "Returns the geometric center of mass (centroid) of a geometry or geography.",
       .display_order = 100,
       .label = "Centroid",
       .parameters = {{"geo", "T", "Geometry or geography value of any sub kind"}},
       .result = {"Point",
                  "The centroid as a Point (GEOM_POINT or GEOG_POINT matching the input family)"},
       .generic = geom_and_geog(),
       .notes = {"Accepts any sub kind; always returns a Point",
                 "For a Point input, returns the same point",
                 "For a Polygon, returns the center of mass of the surface",
                 "For a LineString, returns the center of mass of the line",
                 "Returns an empty point for empty geometries",
                 "Returns NULL if the input is NULL"},
       .examples =
           Examples()
               .label("Geometry")
               .ex("ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 "
                   "0))')))",
                   "'POINT (5 5)'", "POINT (5 5)", T::VARCHAR, "Centroid of a square")
               .ex("ST_ASTEXT(ST_CENTROID(ST_GEOMFROMTEXT('LINESTRING (0 0, 10 0)')))",
                   "'POINT (5 0)'", "POINT (5 0)", T::VARCHAR, "Centroid of a horizontal line")
               .take()});
  // The trino flag is false although a Trino template is present, so the two are separate settings
  // and neither can be read off the other. The expected area is that of a regular 32-sided polygon
  // inside the unit circle: 32 / 2 * sin(360 / 32 degrees) = 16 * 0.19509 = 3.12144, against
  // 3.14159 for the true disk. The figure therefore depends on how many segments the engine uses
  // for a circle, and a different segment count would change it.
  add(entries,
      {.name = "ST_BUFFER",
       .trino = false,
       .templates = {{D, "ST_Buffer($geo, $distance)"},
                     {BQ, "ST_BUFFER($geo, $distance)"},
                     {TR, "ST_Buffer($geo, $distance)"},
                     {DF, "ST_Buffer($geo, $distance)"}},
       .positions = {"geo", "distance"},
       .signatures = shape_and("numeric", T::GEOM_POLYGON, T::GEOG_POLYGON),
       .description = "Returns a geometry/geography that represents all points within a given "
                      "distance of the input.",
       .display_order = 200,
       .label = "Buffer",
       .parameters = {{"geo", "T", "Geometry or geography value"},
                      {"distance", "DOUBLE", "Buffer distance"}},
       .result = {"Polygon", "Buffered polygon (GEOM_POLYGON or GEOG_POLYGON)"},
       .generic = geom_and_geog(),
       .notes = {"On GEOMETRY: distance is in SRID coordinate units",
                 "On GEOGRAPHY: distance is in meters",
                 "Point + buffer produces a polygon that approximates a circle with straight "
                 "segments; **ST_AREA** of a unit-radius buffer is therefore slightly **below** "
                 "\u03c0 (not the exact disk area)",
                 "LineString + buffer produces a corridor polygon",
                 "Negative distance on Polygon shrinks it (inset); on Point/LineString produces "
                 "empty geometry",
                 "Returns NULL if any input is NULL"},
       .examples = Examples()
                       .ex("ST_AREA(ST_BUFFER(ST_GEOMPOINT(0.0, 0.0), 1.0))", "3.121445152258052E0",
                           "3.121445152258052", T::DOUBLE,
                           "Area of a unit-radius buffer (polygon approximation; slightly less "
                           "than \u03c0)",
                           5)
                       .take()});
  // The box is spanned by the smallest and largest coordinate on each axis. The line from (0, 0)
  // to (3, 4) gives x from 0 to 3 and y from 0 to 4, so the ring visits (0, 0), (3, 0), (3, 4) and
  // (0, 4), then repeats (0, 0) because a WKT polygon ring must be closed. The expected string
  // fixes both the starting corner and the direction, so an engine that returns the same rectangle
  // in another order yields different text.
  add(entries,
      {.name = "ST_ENVELOPE",
       .templates = {{D, "ST_Envelope($geo)"},
                     {BQ, "ST_BOUNDINGBOX($geo)"},
                     {TR, "ST_Envelope($geo)"},
                     {DF, "ST_Envelope($geo)"}},
       .positions = {"geo"},
       .signatures = per_family(T::GEOM_POLYGON, T::GEOG_POLYGON),
       .description = "Returns the bounding box of a geometry or geography as a polygon.",
       .display_order = 300,
       .label = "Envelope / bounding box",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"Polygon", "Bounding box as a polygon"},
       .generic = geom_and_geog(),
       .notes = {"Returns the minimum axis aligned bounding rectangle",
                 "For a Point, returns a degenerate polygon (or the point itself depending on "
                 "engine)",
                 "On BigQuery: transpiled to ST_BOUNDINGBOX", "Returns NULL if the input is NULL"},
       .examples =
           wkt_examples({{"ST_ASTEXT(ST_ENVELOPE(ST_GEOMFROMTEXT('LINESTRING (0 0, 3 4)')))",
                          "POLYGON ((0 0, 3 0, 3 4, 0 4, 0 0))",
                          "Bounding box of a diagonal line (vertex order follows DuckDB "
                          "spatial)"}})});
  // The result is typed as the MULTIANY member of each family because the sub kind depends on the
  // coordinates and is not known when the call is typed: one point stays a point, points on one
  // line give a line, and others give a polygon. In the example no point lies inside the others,
  // so all three become corners. The expected ring runs clockwise, from (0, 0) up to (0, 1),
  // across to (1, 0) and back.
  add(entries,
      {.name = "ST_CONVEXHULL",
       .trino = false,
       .templates = {{D, "ST_ConvexHull($geo)"},
                     {BQ, "ST_CONVEXHULL($geo)"},
                     {TR, "ST_ConvexHull($geo)"},
                     {DF, "ST_ConvexHull($geo)"}},
       .positions = {"geo"},
       .signatures = per_family(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description = "Returns the convex hull of a geometry or geography.",
       .display_order = 400,
       .label = "Convex hull",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"GEOMETRY or GEOGRAPHY",
                  "Convex hull; sub kind depends on input (Point \u2192 Point, collinear \u2192 "
                  "LineString, otherwise \u2192 Polygon)"},
       .generic = geom_and_geog(),
       .notes = {"Single Point returns the same Point", "Collinear points return a LineString",
                 "Returns NULL if the input is NULL"},
       .examples = wkt_examples(
           {{"ST_ASTEXT(ST_CONVEXHULL(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 0), (0 1))')))",
             "POLYGON ((0 0, 0 1, 1 0, 0 0))", "Convex hull of three points"}})});
  // Douglas Peucker draws a straight line between the end points and keeps the farthest vertex in
  // between only if it lies beyond the tolerance. In the example the baseline runs from (0, 0) to
  // (4, 0) and the peaks at (1, 1) and (3, 1) are 1 away from it; 1 is less than 1.5, so every
  // inner vertex goes and two points remain. With a tolerance below 1 a peak would survive and the
  // expected text would be wrong. Trino has its own function name, so the templates differ in more
  // than letter case.
  add(entries,
      {.name = "ST_SIMPLIFY",
       .templates = {{D, "ST_Simplify($geo, $tolerance)"},
                     {BQ, "ST_SIMPLIFY($geo, $tolerance)"},
                     {TR, "simplify_geometry($geo, $tolerance)"},
                     {DF, "ST_Simplify($geo, $tolerance)"}},
       .positions = {"geo", "tolerance"},
       .signatures = shape_and("numeric", T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description =
           "Returns a simplified version of a geometry using the Douglas Peucker algorithm.",
       .display_order = 500,
       .label = "Simplify",
       .parameters = {{"geo", "T", "Geometry or geography value"},
                      {"tolerance", "DOUBLE", "Simplification tolerance"}},
       .result = {"GEOMETRY or GEOGRAPHY", "Simplified geometry, same sub kind as input"},
       .generic = geom_and_geog(),
       .notes = {"Uses the Douglas Peucker algorithm to reduce vertex count",
                 "On GEOMETRY: tolerance is in SRID coordinate units",
                 "On GEOGRAPHY: tolerance is in meters (BigQuery) or degrees (DuckDB, depending on "
                 "engine)",
                 "Points are returned unchanged", "On Trino: transpiled to simplify_geometry()",
                 "Returns NULL if any input is NULL"},
       .examples = wkt_examples(
           {{"ST_ASTEXT(ST_SIMPLIFY(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0, 3 1, 4 0)'), 1.5))",
             "LINESTRING (0 0, 4 0)", "Simplify a zigzag line with high tolerance"}})});
}

// Registers the set operations on two shapes. Their signatures come from two_shapes with the
// MULTIANY types, since overlapping, touching and disjoint inputs lead to different sub kinds that
// cannot be told from the argument types.
void overlays(GeoEntries& entries) {
  // Shared wording for the operations in which both inputs play the same part. It is const and
  // each use copies it, so one entry cannot empty or alter it for the next. ST_DIFFERENCE does not
  // use it, because there the first input is kept and the second is taken away, and its parameter
  // text has to say which is which.
  const std::vector<dm::DocParam> two = {{"geo1", "T", "First geometry or geography"},
                                         {"geo2", "T", "Second geometry or geography"}};
  // The example squares cover 0 to 2 and 1 to 3 on both axes, so they share the range from 1 to 2
  // on each, a unit square. The expected ring starts at (2, 2) and runs clockwise, although both
  // input rings run counter-clockwise. The string records the exact vertex order, while the
  // meaning of the function covers only the set of points, which is why the description tells
  // readers not to rely on the winding.
  add(entries,
      {.name = "ST_INTERSECTION",
       .trino = false,
       .templates = {{D, "ST_Intersection($geo1, $geo2)"},
                     {BQ, "ST_INTERSECTION($geo1, $geo2)"},
                     {TR, "ST_Intersection($geo1, $geo2)"},
                     {DF, "ST_Intersection($geo1, $geo2)"}},
       .positions = {"geo1", "geo2"},
       .signatures = two_shapes(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description = "Returns the geometry/geography representing the point set intersection of "
                      "two inputs.",
       .display_order = 600,
       .label = "Intersection",
       .parameters = two,
       .result = {"GEOMETRY or GEOGRAPHY", "Intersection; sub kind depends on overlap"},
       .generic = geom_and_geog(),
       .notes = {"Two overlapping polygons produce a polygon",
                 "A polygon and a line produce line segments or points",
                 "Two disjoint geometries produce an empty geometry",
                 "**ST_ASTEXT** output may use either winding direction for rings; strict OGC "
                 "exterior-ring orientation is not always preserved, so validate downstream "
                 "systems that require a specific winding",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples =
           wkt_examples({{"ST_ASTEXT(ST_INTERSECTION(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 "
                          "2, 0 2, 0 0))'), ST_GEOMFROMTEXT('POLYGON ((1 1, 3 1, 3 3, 1 3, 1 "
                          "1))')))",
                          "POLYGON ((2 2, 2 1, 1 1, 1 2, 2 2))",
                          "Intersection of two overlapping squares (WKT vertex order may be "
                          "clockwise or counter-clockwise)"}})});
  // Trino spells this operation geometry_union, so its template cannot be derived from the entry
  // name. In the example the rectangles span x from 0 to 2 and from 1 to 3 with the same height of
  // 2, so the area is 4 + 4 - 2 = 6, a 3 by 2 rectangle. The expected ring still lists the points
  // at x = 1 and x = 2 on the top and bottom edges: they come from the input corners, lie on
  // straight edges and do not change the shape.
  add(entries,
      {.name = "ST_UNION",
       .trino = false,
       .templates = {{D, "ST_Union($geo1, $geo2)"},
                     {BQ, "ST_UNION($geo1, $geo2)"},
                     {TR, "geometry_union($geo1, $geo2)"},
                     {DF, "ST_Union($geo1, $geo2)"}},
       .positions = {"geo1", "geo2"},
       .signatures = two_shapes(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description =
           "Returns the geometry/geography representing the point set union of two inputs.",
       .display_order = 700,
       .label = "Union",
       .parameters = two,
       .result = {"GEOMETRY or GEOGRAPHY", "Union; sub kind depends on merged shape"},
       .generic = geom_and_geog(),
       .notes = {"Merges two geometries into one, dissolving shared boundaries",
                 "On Trino: transpiled to geometry_union()",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples =
           wkt_examples({{"ST_ASTEXT(ST_UNION(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, "
                          "0 0))'), ST_GEOMFROMTEXT('POLYGON ((1 0, 3 0, 3 2, 1 2, 1 0))')))",
                          "POLYGON ((0 0, 0 2, 1 2, 2 2, 3 2, 3 0, 2 0, 1 0, 0 0))",
                          "Union of two adjacent rectangles (WKT vertex order may vary)"}})});
  // The order of the placeholders matters here: $geo1 is the shape that is kept and $geo2 the one
  // removed, so swapping them in a template would silently return the other remainder. In the
  // example the first square has area 9 and the shared part, from 1 to 3 on both axes, has area 4,
  // which leaves 5. The result is an L with six corners, among them the inner one at (1, 1), where
  // the second square cuts in.
  add(entries,
      {.name = "ST_DIFFERENCE",
       .trino = false,
       .templates = {{D, "ST_Difference($geo1, $geo2)"},
                     {BQ, "ST_DIFFERENCE($geo1, $geo2)"},
                     {TR, "ST_Difference($geo1, $geo2)"},
                     {DF, "ST_Difference($geo1, $geo2)"}},
       .positions = {"geo1", "geo2"},
       .signatures = two_shapes(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description = "Returns the geometry/geography representing the point set difference of A "
                      "minus B.",
       .display_order = 800,
       .label = "Difference",
       .parameters = {{"geo1", "T", "Geometry or geography to subtract from"},
                      {"geo2", "T", "Geometry or geography to subtract"}},
       .result = {"GEOMETRY or GEOGRAPHY", "A minus B"},
       .generic = geom_and_geog(),
       .notes = {"Returns the part of A that does not intersect B",
                 "If A is fully within B, returns an empty geometry",
                 "Order matters: ST_DIFFERENCE(A, B) is not the same as ST_DIFFERENCE(B, A)",
                 "**ST_ASTEXT** output may use either winding direction for rings; consumers that "
                 "require strict OGC exterior orientation should normalize before exchange",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples =
           wkt_examples({{"ST_ASTEXT(ST_DIFFERENCE(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, "
                          "0 3, 0 0))'), ST_GEOMFROMTEXT('POLYGON ((1 1, 4 1, 4 4, 1 4, 1 "
                          "1))')))",
                          "POLYGON ((3 0, 0 0, 0 3, 1 3, 1 1, 3 1, 3 0))",
                          "L-shaped remainder after subtracting overlapping square (WKT "
                          "vertex order may vary)"}})});
  // The DuckDB template builds the result from functions used by the entries above: each shape
  // minus the other, then the union of both remainders. Both placeholders therefore occur twice in
  // it, while the other dialects name each once. In the example the squares have area 9 each and
  // share the unit square from 2 to 3, so each remainder is 8 and the total 16. The remainders
  // meet only at the points (2, 3) and (3, 2), not along an edge, so the union stays a
  // MULTIPOLYGON with two members.
  add(entries,
      {.name = "ST_SYMDIFFERENCE",
       .trino = false,
       .templates = {{D, "ST_Union(ST_Difference($geo1, $geo2), ST_Difference($geo2, $geo1))"},
                     {BQ, "ST_SYMDIFFERENCE($geo1, $geo2)"},
                     {TR, "ST_SymDifference($geo1, $geo2)"},
                     {DF, "ST_SymDifference($geo1, $geo2)"}},
       .positions = {"geo1", "geo2"},
       .signatures = two_shapes(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description = "Returns the geometry/geography representing the point set symmetric "
                      "difference of two inputs (union minus intersection).",
       .display_order = 850,
       .label = "Symmetric difference",
       .parameters = two,
       .result = {"GEOMETRY or GEOGRAPHY",
                  "Parts of A and B that do not overlap; sub kind depends on result shape"},
       .generic = geom_and_geog(),
       .notes = {"Equivalent to ST_UNION(A, B) minus ST_INTERSECTION(A, B), or "
                 "ST_UNION(ST_DIFFERENCE(A, B), ST_DIFFERENCE(B, A))",
                 "Two disjoint geometries: returns their union",
                 "Two identical geometries: returns an empty geometry",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples = wkt_examples(
           {{"ST_ASTEXT(ST_SYMDIFFERENCE(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
             "ST_GEOMFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))')))",
             "MULTIPOLYGON (((0 0, 0 3, 2 3, 2 2, 3 2, 3 0, 0 0)), ((5 5, 5 2, 3 2, 3 3, 2 3, 2 5, "
             "5 "
             "5)))",
             "Non-overlapping parts of two partially overlapping squares (DuckDB: ST_Union of "
             "mutual "
             "ST_Difference; WKT ring order may differ from other engines)"}})});
}

// Registers the remaining entries. The first four are typed on the geometry group alone, and their
// descriptions send geography users elsewhere or rule them out; ST_DUMP, the last one, accepts
// both families. A dialect that cannot serve an entry has no row in its templates, so the template
// list has to stay in step with the support notes.
void geometry_only(GeoEntries& entries) {
  add(entries,
      {.name = "ST_REVERSE",
       .trino = false,
       .templates = {{D, "ST_Reverse($geo)"}, {TR, "ST_Reverse($geo)"}, {DF, "ST_Reverse($geo)"}},
       .positions = {"geo"},
       .signatures = per_member_same(group("geom_any")),
       .description = "Returns a geometry with the vertex order of each component reversed.",
       .display_order = 900,
       .label = "Reverse",
       .parameters = {{"geo", "T", "Geometry value"}},
       .result = {"T", "Same sub kind as input, with reversed vertex order"},
       .generic = group("geom_any"),
       .notes = {"For LineString: reverses the order of vertices (start becomes end)",
                 "For Polygon: reverses the ring orientation of the outer ring and all inner rings",
                 "For Multi* and GeometryCollection: reverses each sub-geometry independently",
                 "For Point: returns the same point (no-op)", "Not supported on BigQuery",
                 "GEOMETRY only (no GEOGRAPHY overload)", "Returns NULL if the input is NULL"},
       .examples =
           wkt_examples({{"ST_ASTEXT(ST_REVERSE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')))",
                          "LINESTRING (2 0, 1 1, 0 0)", "Reversed LineString"}})});
  // DuckDB reaches the same effect through ST_ReducePrecision, whose second argument is a cell
  // size and not a number of decimals. With a size of 0.01, 1.23456 is 123.456 cells, rounds to
  // 123 and becomes 1.23; 7.89012 is 789.012 cells, rounds to 789 and becomes 7.89. The result is
  // typed GEOM_MULTIANY whatever goes in, so the sub kind of the input is not carried into the
  // signature.
  add(entries,
      {.name = "ST_SNAP_TO_GRID",
       .trino = false,
       .templates = {{D, "ST_ReducePrecision($geo, $size)"}, {BQ, "ST_SNAPTOGRID($geo, $size)"}},
       .positions = {"geo", "size"},
       .signatures = generated({group("geom_any"), group("numeric")}, T::GEOM_MULTIANY),
       .description =
           "Snaps all vertices of a geometry to a uniform grid with the given cell size.",
       .display_order = 1000,
       .label = "Snap to grid",
       .parameters = {{"geo", "T", "Geometry value"},
                      {"size", "DOUBLE", "Grid cell size in SRID coordinate units"}},
       .result =
           {"GEOM_MULTIANY",
            "Geometry with snapped vertices; sub kind is preserved but may collapse to empty"},
       .generic = group("geom_any"),
       .notes = {"Rounds each vertex coordinate to the nearest multiple of size",
                 "Snapping follows spatial grid rules; behavior at exact half-step boundaries can "
                 "differ from naive scalar rounding of coordinates alone",
                 "May collapse small geometries to empty if the grid is coarser than the shape",
                 "May produce invalid geometries (self-intersections) after snapping; validate "
                 "with ST_ISVALID",
                 "GEOMETRY only; for geographic use, reproject first: ST_TRANSFORM to a metric "
                 "CRS, snap, then ST_TOGEOGRAPHY",
                 "Not supported on Trino or DataFusion", "Returns NULL if any input is NULL"},
       .examples =
           wkt_examples({{"ST_ASTEXT(ST_SNAP_TO_GRID(ST_GEOMPOINT(1.23456, 7.89012), 0.01))",
                          "POINT (1.23 7.89)", "Snap a point to a 0.01 unit grid"}})});
  // The source system is read from the value itself with ST_CRS, so $geo occurs twice in the
  // template and an untagged geometry has to be tagged first. The numeric target is cast to text
  // and joined to a prefix: 32610 becomes 'EPSG:32610'. The always_xy argument makes PROJ read x
  // as longitude and y as latitude; without it EPSG:4326 follows its official latitude-first
  // order, and the -122.4194 of the example would be taken as a latitude, which is outside the
  // valid range.
  add(entries,
      {.name = "ST_TRANSFORM",
       .trino = false,
       .templates = {{D,
                      "ST_Transform($geo, ST_CRS($geo), 'EPSG:' || CAST($target_srid AS "
                      "VARCHAR), always_xy := true)"}},
       .positions = {"geo", "target_srid"},
       .signatures = generated({group("geom_any"), group("integers")}, T::GEOM_MULTIANY),
       .description = "Reprojects a geometry from its current SRID to a target SRID.",
       .display_order = 1100,
       .label = "Transform",
       .parameters = {{"geo", "T", "Geometry value with a valid SRID set"},
                      {"target_srid", "INT", "Target EPSG SRID to reproject into"}},
       .result = {"GEOM_MULTIANY", "Reprojected geometry in the target CRS; sub kind preserved"},
       .generic = group("geom_any"),
       .notes = {"The source SRID is read from the geometry itself (set via ST_SETSRID or from "
                 "source data)",
                 "If the source SRID is 0 or unknown, this raises an error; use ST_SETSRID to fix "
                 "the geometry first",
                 "Only changes coordinates; does not change the sub kind",
                 "GEOMETRY only; GEOGRAPHY is always WGS84 and cannot be reprojected",
                 "Only supported on DuckDB (requires PROJ); not supported on BigQuery or Trino",
                 "Returns NULL if any input is NULL"},
       .examples = wkt_examples({{"ST_ASTEXT(ST_TRANSFORM(ST_SETSRID(ST_GEOMPOINT(-122.4194, "
                                  "37.7749), 4326), 32610))",
                                  "POINT (551130.7684812841 4180998.8814990623)",
                                  "Reproject San Francisco from WGS84 (EPSG:4326) to UTM zone 10N "
                                  "(EPSG:32610); exact meters depend on PROJ/DuckDB"}})});
  // DuckDB wants a name for the reference system, so 4326 is turned into 'EPSG:4326', whereas
  // Trino and DataFusion take the bare number. This has to match the form ST_TRANSFORM builds for
  // its target, because that function reads this tag back as its source. The example checks the
  // tag through ST_SRID and not through the WKT, since plain WKT shows only coordinates and these
  // do not change.
  add(entries,
      {.name = "ST_SETSRID",
       .trino = false,
       .templates = {{D, "ST_SetCRS($geo, 'EPSG:' || CAST($srid AS VARCHAR))"},
                     {TR, "ST_SetSRID($geo, $srid)"},
                     {DF, "ST_SetSRID($geo, $srid)"}},
       .positions = {"geo", "srid"},
       .signatures = generated({group("geom_any"), group("integers")}, T::GEOM_MULTIANY),
       .description = "Sets the SRID on a geometry without modifying or reprojecting coordinates.",
       .display_order = 1100,
       .label = "Set SRID",
       .parameters = {{"geo", "T", "Geometry value"}, {"srid", "INT", "EPSG SRID to assign"}},
       .result = {"GEOM_MULTIANY",
                  "The same geometry with the new SRID tag; coordinates are unchanged"},
       .generic = group("geom_any"),
       .notes = {"Does NOT reproject coordinates; only tags the geometry with the given SRID",
                 "Required before calling ST_TRANSFORM if the source geometry has no SRID "
                 "(ST_SRID = 0)",
                 "GEOMETRY only; GEOGRAPHY is always WGS84", "Not supported on BigQuery",
                 "Returns NULL if the input is NULL"},
       .examples = Examples()
                       .ex("ST_SRID(ST_SETSRID(ST_GEOMPOINT(-122.4194, 37.7749), 4326))", "4326",
                           "4326", T::INT, "Tag a geometry as WGS84")
                       .take()});
  // DuckDB returns a list of structs, so each element x is reduced to x.geom to give an array of
  // plain shapes. The other templates count the parts and fetch them one by one; ST_GeometryN
  // counts from 1, so the sequence has to start at 1 and include the count itself. For the
  // MULTIPOINT of three points it yields 1, 2, 3 and the array length is 3. The array types differ
  // per family, so the elements stay geometry or geography like the input.
  add(entries,
      {.name = "ST_DUMP",
       .trino = false,
       .templates = {{D, "list_transform(ST_Dump($geo), x -> x.geom)"},
                     {BQ,
                      "ARRAY(SELECT ST_GEOMETRYN($geo, n) FROM UNNEST(GENERATE_ARRAY(1, "
                      "ST_NUMGEOMETRIES($geo))) AS n)"},
                     {TR,
                      "TRANSFORM(SEQUENCE(1, ST_NumGeometries($geo)), n -> ST_GeometryN($geo, "
                      "n))"},
                     {DF,
                      "ARRAY(SELECT ST_GeometryN($geo, n) FROM UNNEST(SEQUENCE(1, "
                      "ST_NumGeometries($geo))) AS n)"}},
       .positions = {"geo"},
       .signatures = per_family(T::ARRAYGEOM_ANY, T::ARRAYGEOG_ANY),
       .description =
           "Explodes a Multi* or GeometryCollection into an array of its component geometries.",
       .display_order = 1200,
       .label = "Dump",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"GEOMETRY[] or GEOGRAPHY[]", "Array of sub-geometries"},
       .generic = geom_and_geog(),
       .notes =
           {"Multi* or GeometryCollection: returns one element per sub-geometry",
            "Singular geometry (Point, LineString, Polygon): returns a 1-element array",
            "Empty geometry: returns an empty array []",
            "Use UNNEST to expand the result into rows",
            "On DuckDB: uses ST_Dump which returns structs; the geom field is extracted via "
            "list_transform",
            "On BigQuery and Trino: emulated with ST_GEOMETRYN over a generated index sequence",
            "Returns NULL if the input is NULL"},
       .examples = Examples()
                       .ex("ARRAY_LENGTH(ST_DUMP(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 "
                           "2))')))",
                           "3", "3", T::BIGINT, "Explode a MultiPoint into an array of Points")
                       .ex("ARRAY_LENGTH(ST_DUMP(ST_GEOMPOINT(5.0, 5.0)))", "1", "1", T::BIGINT,
                           "Singular geometry returns a 1-element array")
                       .take()});
}

}  // namespace

// The entry point for this group. It adds to the list it is given and does not clear it, so
// entries registered earlier by other groups stay in place.
void add_transformation_entries(GeoEntries& entries) {
  // The three calls run in the order of the display numbers, 100 to 500, then 600 to 850, then 900
  // to 1200, so registration order and display order agree. A new entry keeps this property if it
  // is placed by its number.
  single_shape(entries);
  overlays(entries);
  geometry_only(entries);
}

}  // namespace lumora::translator::functions::geo
