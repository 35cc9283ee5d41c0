// Geospatial catalogue: properties and parts of one shape (coordinates, type label,
// counts, dimension, emptiness, validity, SRID, vertices, rings, members, closure,
// simplicity and the kind tests).

#include <array>

#include "lumora/_engine/components/translator/catalogue/sql/geo_records.hpp"

namespace lumora::translator::functions::geo {

namespace {

// Shared last step for the entries built below. The entry is taken by value, so the category can
// be stamped on this copy before it is moved into `add_entry`.
void add(GeoEntries& entries, GeoEntry e) {
  // Overwrites whatever category the entry carried, so the entry literals below leave the field
  // out. It has to come before the move on the next line, since `e` must not be relied on
  // afterwards.
  e.category = FunctionCategoryEnum::GEOSPATIAL_ACCESSOR;
  add_entry(entries, std::move(e));
}

// A closed ring repeats its first vertex at the end, so this square of four corners counts 5
// vertices. The ST_NUMPOINTS example depends on that number.
const char* kUnitSquare = "ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))')";
// A 10 by 10 outer ring with one 2 by 2 hole from (2, 2) to (4, 4). The ring examples read the
// hole count 1 and the hole's own coordinates from it, so a change here must be carried into their
// expected texts.
const char* kHoled =
    "ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))')";
// The outer ring of `kHoled` without the hole: the counterpart that gives 0 in the
// ST_NUMINTERIORRINGS example, and the source of the expected ring text of ST_EXTERIORRING.
const char* kSquare10 = "ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')";
// The three vertices all differ, so the examples for the first (0 0), second (1 1) and last (2 0)
// vertex cannot be mistaken for one another. The line is also open and does not cross itself,
// which the ST_ISCLOSED and ST_ISSIMPLE examples use.
const char* kLine3 = "ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 0)')";

// Builds the SQL text of an example call around one of the shapes above: `call("ST_DIMENSION",
// kUnitSquare)` gives `ST_DIMENSION(ST_GEOMFROMTEXT('POLYGON (...)'))`. The arguments are pasted
// as they stand, so text literals among them must already carry their quotes.
std::string call(const char* fn, const std::string& args) {
  // The first operand is made a `std::string` because two C strings cannot be joined with `+`.
  return std::string(fn) + "(" + args + ")";
}

// Entries that have a template for all four dialects and take both geometry and geography.
void coordinates_and_counts(GeoEntries& entries) {
  // ST_X and ST_Y differ only in texts, order and expected values, so one body builds both and `x`
  // picks the variant. A change to the templates or signatures here affects both functions.
  for (const bool x : {true, false}) {
    const std::string axis = x ? "X" : "Y";
    // Gives "ST_X" or "ST_Y". The same string serves as catalogue name, as function name in the
    // four templates and as the call in the examples, so the functions must keep one spelling
    // across the dialects for this loop to work.
    const std::string name = "ST_" + axis;
    // The placeholder `$point`, the entry in `.positions` and the parameter's name must agree. The
    // expected value of an example is written twice, as an SQL literal and as plain text: for
    // ST_GEOMPOINT(3.0, 4.0), ST_X expects 3.0E0 and 3.0, ST_Y expects 4.0E0 and 4.0. Longitude
    // comes first in ST_GEOGPOINT, so -122.4194 belongs to X and 37.7749 to Y.
    add(entries,
        {.name = name,
         .templates = {{D, name + "($point)"},
                       {BQ, name + "($point)"},
                       {TR, name + "($point)"},
                       {DF, name + "($point)"}},
         .positions = {"point"},
         .signatures = literal({{T::GEOM_POINT, T::DOUBLE}, {T::GEOG_POINT, T::DOUBLE}}),
         .description = x ? "Returns the X coordinate of a point (or longitude for geography)."
                          : "Returns the Y coordinate of a point (or latitude for geography).",
         .display_order = x ? 100 : 200,
         .label = axis + " coordinate",
         .parameters = {{"point", "T", "A Point geometry or geography"}},
         .result = {"DOUBLE", x ? "X coordinate (or longitude)" : "Y coordinate (or latitude)"},
         .generic = std::vector<DataTypeEnum>{T::GEOM_POINT, T::GEOG_POINT},
         .notes =
             x ? std::vector<
                     std::string_view>{"Input must be a Point; other sub kinds return NULL",
                                       "On GEOGRAPHY, returns the longitude in degrees (first "
                                       "argument to "
                                       "**ST_GEOGPOINT**)",
                                       "**GEOG_POINT** uses X = longitude, Y = latitude; mixing "
                                       "lat/long when "
                                       "calling constructors breaks **ST_X** / **ST_Y** results",
                                       "Returns NULL if the input is NULL"}
               : std::vector<std::string_view>{"Input must be a Point; other sub kinds return NULL",
                                               "On GEOGRAPHY, returns the latitude in degrees "
                                               "(second argument to "
                                               "**ST_GEOGPOINT**)",
                                               "**GEOG_POINT** uses X = longitude, Y = latitude; "
                                               "swapping coordinates "
                                               "when building points is a frequent source of "
                                               "incorrect **ST_Y** (and "
                                               "**ST_X**) values",
                                               "Returns NULL if the input is NULL"},
         .examples =
             Examples()
                 .ex(name + "(ST_GEOMPOINT(3.0, 4.0))", x ? "3.0E0" : "4.0E0", x ? "3.0" : "4.0",
                     T::DOUBLE, axis + " of a geometry point", 5)
                 .ex(name + "(ST_GEOGPOINT(-122.4194, 37.7749))", x ? "-122.4194E0" : "37.7749E0",
                     x ? "-122.4194" : "37.7749", T::DOUBLE,
                     x ? "Longitude of a geography point" : "Latitude of a geography point", 5)
                 .take()});
  }
  // The engine's label is passed through without being normalised, so the same point can read
  // POINT on one engine and ST_Point on another. The expected example values are DuckDB's labels.
  // SQL that must behave alike on the engines should use the kind tests at the end, which carry a
  // label text for each dialect.
  add(entries,
      {.name = "ST_GEOMETRYTYPE",
       .templates = {{D, "ST_GeometryType($geo)"},
                     {BQ, "ST_GEOMETRYTYPE($geo)"},
                     {TR, "ST_GeometryType($geo)"},
                     {DF, "ST_GeometryType($geo)"}},
       .positions = {"geo"},
       .signatures = per_family(T::VARCHAR, T::VARCHAR),
       .description = "Returns the OGC type name of a geometry or geography as a string.",
       .display_order = 300,
       .label = "Geometry type",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"VARCHAR",
                  "OGC-style type label as a string (e.g. DuckDB: POINT, POLYGON; other "
                  "engines may use ST_Point, ST_Polygon, \u2026)"},
       .generic = geom_and_geog(),
       .notes = {"Return value format varies by engine (DuckDB spatial uses plain POINT, POLYGON, "
                 "\u2026; others may prefix with ST_)",
                 "Returns NULL if the input is NULL"},
       .examples = Examples()
                       .ex("ST_GEOMETRYTYPE(ST_GEOMPOINT(1.0, 2.0))", "'POINT'", "POINT",
                           T::VARCHAR, "Type of a point (DuckDB label)")
                       .ex(call("ST_GEOMETRYTYPE", kUnitSquare), "'POLYGON'", "POLYGON", T::VARCHAR,
                           "Type of a polygon (DuckDB label)")
                       .take()});
  // The function's name varies by dialect: ST_NPoints on DuckDB and DataFusion, ST_NumPoints on
  // Trino. The third note tells users of the renaming, so it has to change together with these
  // templates. Designated initialisers must follow the order in which GeoEntry declares its
  // fields, which is why `.trino` stands between `.name` and `.templates`.
  add(entries, {.name = "ST_NUMPOINTS",
                .trino = false,
                .templates = {{D, "ST_NPoints($geo)"},
                              {BQ, "ST_NUMPOINTS($geo)"},
                              {TR, "ST_NumPoints($geo)"},
                              {DF, "ST_NPoints($geo)"}},
                .positions = {"geo"},
                .signatures = per_family(T::BIGINT, T::BIGINT),
                .description = "Returns the total number of vertices in a geometry or geography.",
                .display_order = 400,
                .label = "Number of points",
                .parameters = {{"geo", "T", "Geometry or geography value"}},
                .result = {"BIGINT", "Total vertex count"},
                .generic = geom_and_geog(),
                .notes = {"Counts all vertices across all sub geometries",
                          "Point returns 1, empty geometry returns 0",
                          "On DuckDB and DataFusion: transpiled to ST_NPoints",
                          "Returns NULL if the input is NULL"},
                .examples = Examples()
                                .ex("ST_NUMPOINTS(ST_GEOMPOINT(1.0, 2.0))", "1", "1", T::BIGINT,
                                    "Point has 1 vertex")
                                .ex(call("ST_NUMPOINTS", kUnitSquare), "5", "5", T::BIGINT,
                                    "Closed polygon ring has 5 vertices (first == last)")
                                .take()});
  // The count of direct parts, not of vertices: a MULTIPOINT of three points gives 3, while a
  // single point gives 1. ST_GEOMETRYN's DuckDB template below branches on this same engine
  // function, so the value 1 for a singular shape matters there too.
  add(entries,
      {.name = "ST_NUMGEOMETRIES",
       .templates = {{D, "ST_NumGeometries($geo)"},
                     {BQ, "ST_NUMGEOMETRIES($geo)"},
                     {TR, "ST_NumGeometries($geo)"},
                     {DF, "ST_NumGeometries($geo)"}},
       .positions = {"geo"},
       .signatures = per_family(T::BIGINT, T::BIGINT),
       .description =
           "Returns the number of sub geometries in a collection, or 1 for singular geometries.",
       .display_order = 500,
       .label = "Number of geometries",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"BIGINT", "Number of sub geometries"},
       .generic = geom_and_geog(),
       .notes = {"Multi*/GeometryCollection: returns the number of children",
                 "Singular geometry (Point, LineString, Polygon): returns 1",
                 "Empty geometry: returns 0", "Returns NULL if the input is NULL"},
       .examples = Examples()
                       .ex("ST_NUMGEOMETRIES(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'))",
                           "3", "3", T::BIGINT, "MultiPoint with 3 children")
                       .ex("ST_NUMGEOMETRIES(ST_GEOMPOINT(1.0, 2.0))", "1", "1", T::BIGINT,
                           "Singular geometry returns 1")
                       .take()});
  // The result follows from the kind of shape and not from the number of coordinates per vertex:
  // the unit square gives 2 because it is an area, a point gives 0.
  add(entries, {.name = "ST_DIMENSION",
                .templates = {{D, "ST_Dimension($geo)"},
                              {BQ, "ST_DIMENSION($geo)"},
                              {TR, "ST_Dimension($geo)"},
                              {DF, "ST_Dimension($geo)"}},
                .positions = {"geo"},
                .signatures = per_family(T::BIGINT, T::BIGINT),
                .description = "Returns the topological dimension of a geometry or geography.",
                .display_order = 600,
                .label = "Dimension",
                .parameters = {{"geo", "T", "Geometry or geography value"}},
                .result = {"BIGINT", "Dimension: 0 for points, 1 for lines, 2 for polygons"},
                .generic = geom_and_geog(),
                .notes = {"Point/MultiPoint returns 0", "LineString/MultiLineString returns 1",
                          "Polygon/MultiPolygon returns 2",
                          "GeometryCollection returns the maximum dimension of its children",
                          "Returns NULL if the input is NULL"},
                .examples = Examples()
                                .ex("ST_DIMENSION(ST_GEOMPOINT(1.0, 2.0))", "0", "0", T::BIGINT,
                                    "Point is dimension 0")
                                .ex(call("ST_DIMENSION", kUnitSquare), "2", "2", T::BIGINT,
                                    "Polygon is dimension 2")
                                .take()});
  // The example needs a shape without vertices, which ST_GEOMPOINT cannot express from two
  // numbers, hence the WKT text `GEOMETRYCOLLECTION EMPTY`.
  add(entries, {.name = "ST_ISEMPTY",
                .templates = {{D, "ST_IsEmpty($geo)"},
                              {BQ, "ST_ISEMPTY($geo)"},
                              {TR, "ST_IsEmpty($geo)"},
                              {DF, "ST_IsEmpty($geo)"}},
                .positions = {"geo"},
                .signatures = per_family(T::BOOLEAN, T::BOOLEAN),
                .description = "Returns TRUE if a geometry or geography is empty.",
                .display_order = 700,
                .label = "Is empty",
                .parameters = {{"geo", "T", "Geometry or geography value"}},
                .result = {"BOOLEAN", "TRUE if empty"},
                .generic = geom_and_geog(),
                .notes = {"An empty geometry has no vertices", "Returns NULL if the input is NULL"},
                .examples = Examples()
                                .ex("ST_ISEMPTY(ST_GEOMPOINT(1.0, 2.0))", "FALSE", "false",
                                    T::BOOLEAN, "Non empty point")
                                .ex("ST_ISEMPTY(ST_GEOMFROMTEXT('GEOMETRYCOLLECTION EMPTY'))",
                                    "TRUE", "true", T::BOOLEAN, "Empty geometry collection")
                                .take()});
}

// Entries for geometry alone: the signatures come from `geometries_to` and the generic types from
// the `geom_any` group, and no BigQuery template is given. Adding one would also mean changing the
// notes that tell users BigQuery is not supported.
void geometry_properties(GeoEntries& entries) {
  // In the false example the ring runs (0 0), (2 2), (2 0), (0 2) and back. Its first edge and its
  // third edge cross at (1, 1), which makes the polygon invalid although the ring is closed.
  // `true_false` takes the call that yields TRUE with its note first, then the one that yields
  // FALSE.
  add(entries,
      {.name = "ST_ISVALID",
       .templates = {{D, "ST_IsValid($geo)"}, {TR, "ST_IsValid($geo)"}, {DF, "ST_IsValid($geo)"}},
       .positions = {"geo"},
       .signatures = geometries_to(T::BOOLEAN),
       .description = "Returns TRUE if a geometry is topologically valid (no self intersections, "
                      "proper ring closure, etc.).",
       .display_order = 800,
       .label = "Is valid",
       .parameters = {{"geo", "T", "Geometry value"}},
       .result = {"BOOLEAN", "TRUE if valid"},
       .generic = group("geom_any"),
       .notes =
           {"Checks OGC validity rules (no self intersections, proper ring orientation, etc.)",
            "Self-intersecting polygons (e.g. a \u201cbowtie\u201d) are invalid\u2014**FALSE**, "
            "matching standard OGC expectations",
            "Points and LineStrings are always valid",
            "Not supported on BigQuery (BigQuery auto validates on ingestion)",
            "GEOMETRY only (GEOGRAPHY values are always valid by construction on most engines)",
            "Returns NULL if the input is NULL"},
       .examples = true_false(call("ST_ISVALID", kUnitSquare), "Valid polygon",
                              "ST_ISVALID(ST_GEOMFROMTEXT('POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))'))",
                              "Self intersecting bowtie polygon")});
  // DuckDB's template reads the SRID out of the text of ST_CRS: 'EPSG:4326' is split at the colon,
  // its second part '4326' is cast and gives 4326. A missing or empty CRS takes the first branch
  // and gives 0. With a code that is no number, as in 'OGC:CRS84', TRY_CAST yields NULL and the
  // outer COALESCE turns it into 0, where a plain CAST would make the whole query fail.
  add(entries,
      {.name = "ST_SRID",
       .trino = false,
       .templates = {{D,
                      "CASE WHEN COALESCE(ST_CRS($geo), '') = '' THEN 0 ELSE "
                      "COALESCE(TRY_CAST(split_part(ST_CRS($geo), ':', 2) AS INTEGER), 0) END"},
                     {TR, "ST_SRID($geo)"},
                     {DF, "ST_SRID($geo)"}},
       .positions = {"geo"},
       .signatures = geometries_to(T::INT),
       .description = "Returns the SRID (Spatial Reference ID) of a geometry.",
       .display_order = 900,
       .label = "SRID",
       .parameters = {{"geo", "T", "Geometry value"}},
       .result = {"INT", "SRID integer, or 0 if none is set"},
       .generic = group("geom_any"),
       .notes = {"Returns 0 if no SRID has been assigned",
                 "Use ST_SETSRID to assign an SRID without reprojecting",
                 "GEOMETRY only; GEOGRAPHY is always WGS84 (SRID 4326) by definition",
                 "Not supported on BigQuery", "Returns NULL if the input is NULL"},
       .examples =
           Examples()
               .ex("ST_SRID(ST_SETSRID(ST_GEOMPOINT(1.0, 2.0), 4326))", "4326", "4326", T::INT,
                   "SRID of a geometry with SRID 4326")
               .ex("ST_SRID(ST_GEOMPOINT(1.0, 2.0))", "0", "0", T::INT, "SRID is 0 when not set")
               .take()});
  // The true example goes out to (1 1) and returns to (0 0), so its first and last vertices are
  // equal. `kLine3` starts at (0 0) and ends at (2 0), so it is open.
  add(entries,
      {.name = "ST_ISCLOSED",
       .templates = {{D, "ST_IsClosed($geo)"},
                     {TR, "ST_IsClosed($geo)"},
                     {DF, "ST_IsClosed($geo)"}},
       .positions = {"geo"},
       .signatures = geometries_to(T::BOOLEAN),
       .description = "Returns TRUE if a geometry is closed (start point equals end point for "
                      "lines; always TRUE for polygons and points).",
       .display_order = 1000,
       .label = "Is closed",
       .parameters = {{"geo", "T", "Geometry value"}},
       .result = {"BOOLEAN", "TRUE if closed"},
       .generic = group("geom_any"),
       .notes = {"LineString: TRUE if the first and last vertices are equal",
                 "MultiLineString: TRUE if all component lines are closed",
                 "Point and Polygon: always TRUE", "GEOMETRY only; not supported on BigQuery",
                 "Returns NULL if the input is NULL"},
       .examples =
           true_false("ST_ISCLOSED(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 0 0)'))",
                      "Closed line (start equals end)", call("ST_ISCLOSED", kLine3), "Open line")});
  // The false example is a line over the same points as the invalid polygon of ST_ISVALID, but
  // without the closing vertex: its segments (0 0)-(2 2) and (2 0)-(0 2) cross at (1, 1). `kLine3`
  // bends at (1 1) without meeting itself again.
  add(entries,
      {.name = "ST_ISSIMPLE",
       .templates = {{D, "ST_IsSimple($geo)"},
                     {TR, "ST_IsSimple($geo)"},
                     {DF, "ST_IsSimple($geo)"}},
       .positions = {"geo"},
       .signatures = geometries_to(T::BOOLEAN),
       .description = "Returns TRUE if a geometry has no anomalous geometric points such as "
                      "self-intersections or self-tangencies.",
       .display_order = 1100,
       .label = "Is simple",
       .parameters = {{"geo", "T", "Geometry value"}},
       .result = {"BOOLEAN", "TRUE if simple"},
       .generic = group("geom_any"),
       .notes = {"A geometry is simple if it has no self-intersections except possibly at "
                 "boundary points",
                 "Points and MultiPoints are always simple unless two points are identical",
                 "Polygons are simple if their rings do not self-intersect",
                 "GEOMETRY only; not supported on BigQuery", "Returns NULL if the input is NULL"},
       .examples = true_false(call("ST_ISSIMPLE", kLine3), "Simple line with no self-intersections",
                              "ST_ISSIMPLE(ST_GEOMFROMTEXT('LINESTRING (0 0, 2 2, 2 0, 0 2)'))",
                              "Figure-eight line: self-intersects at center")});
}

// Entries that return a part of a shape, or count its rings. The parts are shapes themselves, so
// their examples wrap the call in ST_ASTEXT and compare WKT text.
void vertices_rings_members(GeoEntries& entries) {
  // A lambda, so that ST_STARTPOINT and ST_ENDPOINT each get a list of their own from one
  // definition.
  const auto line_signatures = [] {
    // Each pair is an input type and its result type, and the result stays in the family of the
    // input: a GEOG_LINESTRING gives a GEOG_POINT. The MULTIANY types are accepted as well, so a
    // value whose static type does not say that it is a line passes the type check; what comes
    // back then depends on the shape met at run time.
    return literal({{T::GEOM_LINESTRING, T::GEOM_POINT},
                    {T::GEOG_LINESTRING, T::GEOG_POINT},
                    {T::GEOM_MULTIANY, T::GEOM_POINT},
                    {T::GEOG_MULTIANY, T::GEOG_POINT}});
  };
  // The generic types shown for the three line functions. The list is narrower than their
  // signatures, which also admit the MULTIANY types.
  const std::vector<DataTypeEnum> lines = {T::GEOM_LINESTRING, T::GEOG_LINESTRING};
  // Shared by the three line functions. Its name "line" has to match the `$line` placeholder and
  // the `positions` of each of them.
  const dm::DocParam line = {"line", "T", "A LineString geometry or geography"};
  // Used by the two functions without an index; ST_GEOMPOINTN writes its own notes because it has
  // index rules to add. The views own no text, so what goes in here should be string literals,
  // which live as long as the program.
  const std::vector<std::string_view> end_notes = {
      "Input must be a LineString; other sub kinds return NULL",
      "Returns NULL if the input is NULL or empty"};
  // For `kLine3` the result is its first vertex, (0 0). The shape is wrapped in `std::string` so
  // that the `+` joins text instead of being applied to two C strings.
  add(entries, {.name = "ST_STARTPOINT",
                .templates = {{D, "ST_StartPoint($line)"},
                              {BQ, "ST_STARTPOINT($line)"},
                              {TR, "ST_StartPoint($line)"},
                              {DF, "ST_StartPoint($line)"}},
                .positions = {"line"},
                .signatures = line_signatures(),
                .description = "Returns the first vertex of a LineString.",
                .display_order = 1000,
                .label = "Start point",
                .parameters = {line},
                .result = {"GEOM_POINT or GEOG_POINT", "First vertex of the line"},
                .generic = lines,
                .notes = end_notes,
                .examples = wkt_examples({{"ST_ASTEXT(ST_STARTPOINT(" + std::string(kLine3) + "))",
                                           "POINT (0 0)", "First vertex of a line"}})});
  // The counterpart of ST_STARTPOINT: same signatures, parameter and notes, so a change to the
  // shared values above reaches both. For `kLine3` it gives (2 0).
  add(entries, {.name = "ST_ENDPOINT",
                .templates = {{D, "ST_EndPoint($line)"},
                              {BQ, "ST_ENDPOINT($line)"},
                              {TR, "ST_EndPoint($line)"},
                              {DF, "ST_EndPoint($line)"}},
                .positions = {"line"},
                .signatures = line_signatures(),
                .description = "Returns the last vertex of a LineString.",
                .display_order = 1100,
                .label = "End point",
                .parameters = {line},
                .result = {"GEOM_POINT or GEOG_POINT", "Last vertex of the line"},
                .generic = lines,
                .notes = end_notes,
                .examples = wkt_examples({{"ST_ASTEXT(ST_ENDPOINT(" + std::string(kLine3) + "))",
                                           "POINT (2 0)", "Last vertex of a line"}})});
  // Each `generated` call pairs its line types with the integer types and has a single result
  // type. Geometry and geography therefore need a call each, and `merged` joins the two lists;
  // with one call, a geography line would be typed as giving a geometry point. The index is handed
  // on unchanged, counted from 1: n = 2 on `kLine3` gives (1 1).
  add(entries,
      {.name = "ST_GEOMPOINTN",
       .templates = {{D, "ST_PointN($line, $n)"},
                     {BQ, "ST_GEOMPOINTN($line, $n)"},
                     {TR, "ST_PointN($line, $n)"},
                     {DF, "ST_PointN($line, $n)"}},
       .positions = {"line", "n"},
       .signatures = merged(
           {generated({{T::GEOM_LINESTRING, T::GEOM_MULTIANY}, group("integers")}, T::GEOM_POINT),
            generated({{T::GEOG_LINESTRING, T::GEOG_MULTIANY}, group("integers")}, T::GEOG_POINT)}),
       .description = "Returns the Nth vertex of a LineString (1-indexed).",
       .display_order = 1200,
       .label = "Point N",
       .parameters = {line, {"n", "INT", "1-based vertex index"}},
       .result = {"GEOM_POINT or GEOG_POINT", "The Nth vertex"},
       .generic = lines,
       .notes = {"Index is 1-based; ST_GEOMPOINTN(line, 1) returns the same point as "
                 "ST_STARTPOINT(line)",
                 "Out of range index returns NULL",
                 "Input must be a LineString; other sub kinds return NULL",
                 "Returns NULL if any input is NULL"},
       .examples = wkt_examples({{"ST_ASTEXT(ST_GEOMPOINTN(" + std::string(kLine3) + ", 2))",
                                  "POINT (1 1)", "Second vertex of a 3-vertex line"}})});
  // Shared by the three ring functions. Its type is written out as GEOM_POLYGON, where the other
  // shape parameters say "T", because these three entries set no `.generic` types for a "T" to
  // refer to.
  const dm::DocParam polygon = {"polygon", "GEOM_POLYGON", "A Polygon geometry"};
  // The ring comes back as a line, so it can be passed on to the line functions above. The example
  // uses the square without a hole, and its expected text has five vertices because the ring
  // repeats its first one.
  add(entries,
      {.name = "ST_EXTERIORRING",
       .templates = {{D, "ST_ExteriorRing($polygon)"},
                     {TR, "ST_ExteriorRing($polygon)"},
                     {DF, "ST_ExteriorRing($polygon)"}},
       .positions = {"polygon"},
       .signatures =
           literal({{T::GEOM_POLYGON, T::GEOM_LINESTRING}, {T::GEOM_MULTIANY, T::GEOM_LINESTRING}}),
       .description = "Returns the outer ring of a Polygon as a LineString.",
       .display_order = 1300,
       .label = "Exterior ring",
       .parameters = {polygon},
       .result = {"GEOM_LINESTRING", "Outer ring as a closed LineString"},
       .notes = {"Input must be a Polygon; other sub kinds return NULL",
                 "The returned LineString is closed (first vertex equals last vertex)",
                 "GEOMETRY only; not supported on BigQuery", "Returns NULL if the input is NULL"},
       .examples = wkt_examples(
           {{"ST_ASTEXT(ST_EXTERIORRING(" + std::string(kSquare10) + "))",
             "LINESTRING (0 0, 10 0, 10 10, 0 10, 0 0)", "Outer ring of a square polygon"}})});
  // Only Trino spells the function without the final "s", so its template must not be brought into
  // line with the others. The count leaves the outer ring out: `kHoled` has two rings and gives 1,
  // `kSquare10` has one and gives 0.
  add(entries,
      {.name = "ST_NUMINTERIORRINGS",
       .templates = {{D, "ST_NumInteriorRings($polygon)"},
                     {TR, "ST_NumInteriorRing($polygon)"},
                     {DF, "ST_NumInteriorRings($polygon)"}},
       .positions = {"polygon"},
       .signatures = literal({{T::GEOM_POLYGON, T::BIGINT}, {T::GEOM_MULTIANY, T::BIGINT}}),
       .description = "Returns the number of interior rings (holes) in a Polygon.",
       .display_order = 1400,
       .label = "Number of interior rings",
       .parameters = {polygon},
       .result = {"BIGINT", "Number of holes"},
       .notes = {"Returns 0 for a polygon with no holes",
                 "Input must be a Polygon; other sub kinds return NULL",
                 "GEOMETRY only; not supported on BigQuery",
                 "On Trino: transpiled to ST_NumInteriorRing (no trailing 's')",
                 "Returns NULL if the input is NULL"},
       .examples = Examples()
                       .ex(call("ST_NUMINTERIORRINGS", kHoled), "1", "1", T::BIGINT,
                           "Polygon with one hole")
                       .ex(call("ST_NUMINTERIORRINGS", kSquare10), "0", "0", T::BIGINT,
                           "Polygon without holes")
                       .take()});
  // DuckDB's template takes the polygon's boundary, dumps it into a list of rings and keeps the
  // `geom` field of each. The outer ring stands first in that list, so hole n is at n + 1. With
  // `kHoled` and n = 1 it reads element 2, the hole from (2 2) to (4 4). With `kSquare10` the list
  // has one element, so n = 1 asks for element 2 and gets NULL. Without the + 1, n = 1 would
  // return the outer ring.
  add(entries,
      {.name = "ST_INTERIORRINGN",
       .trino = false,
       .templates = {{D,
                      "list_extract(list_transform(ST_Dump(ST_Boundary($polygon)), x -> "
                      "x.geom), CAST($n AS INTEGER) + 1)"},
                     {TR, "ST_InteriorRingN($polygon, $n)"},
                     {DF, "ST_InteriorRingN($polygon, $n)"}},
       .positions = {"polygon", "n"},
       .signatures = merged({generated({{T::GEOM_POLYGON, T::GEOM_MULTIANY}, group("integers")},
                                       T::GEOM_LINESTRING)}),
       .description =
           "Returns the Nth interior ring (hole) of a Polygon as a LineString (1-indexed).",
       .display_order = 1500,
       .label = "Interior ring N",
       .parameters = {polygon, {"n", "INT", "1-based ring index"}},
       .result = {"GEOM_LINESTRING", "The Nth hole as a closed LineString"},
       .notes = {"Index is 1-based", "Out of range index returns NULL",
                 "Input must be a Polygon; other sub kinds return NULL",
                 "GEOMETRY only; not supported on BigQuery", "Returns NULL if any input is NULL"},
       .examples = wkt_examples(
           {{"ST_ASTEXT(ST_INTERIORRINGN(" + std::string(kHoled) + ", 1))",
             "LINESTRING (2 2, 4 2, 4 4, 2 4, 2 2)", "First hole of a polygon with one hole"}})});
  // DuckDB's template treats a shape that counts 1 apart: n = 1 gives the shape itself and another
  // n gives NULL. Otherwise the parts are dumped into a list and indexed directly, with no + 1,
  // since no outer ring precedes them. For the MULTIPOINT example the count is 3 and n = 2 reads
  // the second element, (1 1). The template names `$geo` three times, so a rename of the parameter
  // must reach all of them.
  add(entries,
      {.name = "ST_GEOMETRYN",
       .templates = {{D,
                      "CASE WHEN ST_NumGeometries($geo) = 1 THEN CASE WHEN CAST($n AS INTEGER) "
                      "= 1 THEN $geo ELSE NULL END ELSE list_extract(list_transform(ST_Dump("
                      "$geo), x -> x.geom), CAST($n AS INTEGER)) END"},
                     {BQ, "ST_GEOMETRYN($geo, $n)"},
                     {TR, "ST_GeometryN($geo, $n)"},
                     {DF, "ST_GeometryN($geo, $n)"}},
       .positions = {"geo", "n"},
       .signatures = shape_and("integers", T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description = "Returns the Nth sub-geometry from a geometry collection (1-indexed).",
       .display_order = 1600,
       .label = "Geometry N",
       .parameters = {{"geo", "T", "Geometry or geography value"},
                      {"n", "INT", "1-based index of the sub-geometry"}},
       .result = {"GEOM_MULTIANY or GEOG_MULTIANY", "The Nth sub-geometry"},
       .generic = geom_and_geog(),
       .notes = {"Index is 1-based",
                 "For singular geometries (Point, LineString, Polygon): returns the geometry "
                 "itself when n=1, NULL otherwise",
                 "Out of range index returns NULL", "Returns NULL if any input is NULL"},
       .examples = wkt_examples(
           {{"ST_ASTEXT(ST_GEOMETRYN(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1), (2 2))'), 2))",
             "POINT (1 1)", "Second point of a MultiPoint"},
            {"ST_ASTEXT(ST_GEOMETRYN(ST_GEOMPOINT(5.0, 5.0), 1))", "POINT (5 5)",
             "Singular geometry: n=1 returns itself"}})});
}

// The kind tests compare the engine's type label with the dialect's own label texts.
struct KindTest {
  // The catalogue name. `kind_tests` also compares it with fixed names to choose the label and the
  // result text, so renaming a function here means changing those comparisons too.
  const char* name;
  // Copied into the entry as it is; the position of a row in the table does not set it.
  int display_order;
  // Must begin with the two characters "a ", which the result text cuts off again: "a Point"
  // becomes "Point".
  const char* kind;                     // in the description and the return text
  // The templates pick these by index, so the order is binding. Each text is pasted into the SQL
  // behind the operator and needs its own quotes, and a list its parentheses as well. The
  // comparison is by exact text, so the letter case has to be the engine's own: 'POINT' does not
  // equal 'Point'.
  std::array<const char*, 4> labels;    // DuckDB, BigQuery, Trino, DataFusion
  // Selects the operator and the wording of the first note. It must agree with the form of
  // `labels`: a parenthesised list when true, a single quoted text when false.
  bool in_list;                         // an IN list of the labels (each text already quoted)
  // ST_ISPOINT has none.
  const char* extra_note;               // between the first and the last note, or null
  // Passed to `true_false` in this order, so swapping the two calls would publish the opposite
  // results.
  std::array<std::string, 4> examples;  // true call, note, false call, note
};

// Builds one entry for each row of a table, since the four tests differ only in labels and texts.
// None of the dialects is asked for a predicate of its own: the test is a comparison with the
// label that ST_GeometryType returns.
void kind_tests(GeoEntries& entries) {
  // Because the label must match as a whole, the singular tests reject the multi kinds:
  // 'MULTILINESTRING' is not equal to 'LINESTRING', so ST_ISLINE is FALSE for it. A new kind needs
  // its label in the spelling of each of the four engines.
  const std::vector<KindTest> tests = {
      {"ST_ISPOINT",
       1200,
       "a Point",
       {"'POINT'", "'ST_Point'", "'ST_Point'", "'Point'"},
       false,
       nullptr,
       {"ST_ISPOINT(ST_GEOMPOINT(1.0, 2.0))", "A point is a point",
        "ST_ISPOINT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'))", "A line is not a point"}},
      {"ST_ISLINE",
       1300,
       "a LineString",
       {"'LINESTRING'", "'ST_LineString'", "'ST_LineString'", "'LineString'"},
       false,
       "Returns FALSE for MultiLineString; use ST_ISCOLLECTION for that",
       {"ST_ISLINE(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'))", "A line is a line",
        "ST_ISLINE(ST_GEOMPOINT(1.0, 2.0))", "A point is not a line"}},
      {"ST_ISPOLYGON",
       1400,
       "a Polygon",
       {"'POLYGON'", "'ST_Polygon'", "'ST_Polygon'", "'Polygon'"},
       false,
       "Returns FALSE for MultiPolygon; use ST_ISCOLLECTION for that",
       {"ST_ISPOLYGON(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
        "A polygon is a polygon", "ST_ISPOLYGON(ST_GEOMPOINT(1.0, 2.0))",
        "A point is not a polygon"}},
      {"ST_ISCOLLECTION",
       1500,
       "a Multi* or GeometryCollection",
       {"('MULTIPOINT', 'MULTILINESTRING', 'MULTIPOLYGON', 'GEOMETRYCOLLECTION')",
        "('ST_MultiPoint', 'ST_MultiLineString', 'ST_MultiPolygon', 'ST_GeometryCollection')",
        "('ST_MultiPoint', 'ST_MultiLineString', 'ST_MultiPolygon', 'ST_GeometryCollection')",
        "('MultiPoint', 'MultiLineString', 'MultiPolygon', 'GeometryCollection')"},
       true,
       "Returns FALSE for singular sub kinds (Point, LineString, Polygon)",
       {"ST_ISCOLLECTION(ST_GEOMFROMTEXT('MULTIPOINT ((0 0), (1 1))'))",
        "MultiPoint is a collection", "ST_ISCOLLECTION(ST_GEOMPOINT(1.0, 2.0))",
        "Point is not a collection"}},
  };
  for (const KindTest& k : tests) {
    // The spaces belong to the operator, as `test` puts nothing between the operator and the texts
    // on either side.
    const std::string op = k.in_list ? " IN " : " = ";
    // Writes the template of one dialect, for example `ST_GeometryType($geo) = 'POINT'` or
    // `ST_GeometryType($geo) IN ('MULTIPOINT', ...)`. A NULL label makes both forms NULL rather
    // than FALSE, which is how the last note holds without a CASE. The lambda refers to the `op`
    // of this pass, so it must not be kept beyond the loop body.
    const auto test = [&](const char* fn, const char* label) {
      return std::string(fn) + "($geo)" + op + label;
    };
    // The views point at string literals, not at strings held by `tests`, so they stay valid after
    // the table is destroyed. A note assembled at run time would need an owner that lives long
    // enough.
    std::vector<std::string_view> notes = {
        k.in_list ? "Transpiled as a ST_GEOMETRYTYPE IN (...) comparison; labels vary by engine"
                  : "Transpiled as a ST_GEOMETRYTYPE comparison; the type label varies by engine"};
    // The check is needed because a string view cannot be made from a null pointer.
    if (k.extra_note) notes.push_back(k.extra_note);
    notes.push_back("Returns NULL if the input is NULL");
    // A `std::string`, so that the `==` tests below compare the characters; on the plain C strings
    // they would compare addresses.
    const std::string name = k.name;
    // Needed as a string for the joining in the description and for `substr` in the result text.
    const std::string kind = k.kind;
    // The chain that chooses the label ends in "Is collection" without testing for it, so a fifth
    // row in the table would get that label unless the chain is extended. The result text spells
    // out the kinds for ST_ISCOLLECTION; for the others it is built from `kind` without its
    // article, as in "TRUE if the sub kind is Polygon".
    add(entries,
        {.name = name,
         .templates = {{D, test("ST_GeometryType", k.labels[0])},
                       {BQ, test("ST_GEOMETRYTYPE", k.labels[1])},
                       {TR, test("ST_GeometryType", k.labels[2])},
                       {DF, test("ST_GeometryType", k.labels[3])}},
         .positions = {"geo"},
         .signatures = per_family(T::BOOLEAN, T::BOOLEAN),
         .description = "Returns TRUE if the geometry or geography is " + kind + ".",
         .display_order = k.display_order,
         .label = name == "ST_ISPOINT"     ? "Is point"
                  : name == "ST_ISLINE"    ? "Is line"
                  : name == "ST_ISPOLYGON" ? "Is polygon"
                                           : "Is collection",
         .parameters = {{"geo", "T", "Geometry or geography value"}},
         .result = {"BOOLEAN",
                    name == "ST_ISCOLLECTION"
                        ? "TRUE if the sub kind is MultiPoint, MultiLineString, MultiPolygon, or "
                          "GeometryCollection"
                        : "TRUE if the sub kind is " + kind.substr(2)},
         .generic = geom_and_geog(),
         .notes = notes,
         .examples = true_false(k.examples[0], k.examples[1], k.examples[2], k.examples[3])});
  }
}

}  // namespace

// The one function of this group visible outside the unnamed namespace. A new group of accessors
// takes effect only once it is called from here.
void add_accessor_entries(GeoEntries& entries) {
  // The four groups do not read each other's entries. The display order is written by hand in each
  // entry and does not follow from the order of these calls.
  coordinates_and_counts(entries);
  geometry_properties(entries);
  vertices_rings_members(entries);
  kind_tests(entries);
}

}  // namespace lumora::translator::functions::geo
