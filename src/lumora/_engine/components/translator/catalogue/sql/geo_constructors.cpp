// Geospatial catalogue: constructors (points, WKT, WKB and GeoJSON readers, lines,
// polygons, collections, retagging between geometry and geography) and the writers to
// WKT, GeoJSON and WKB.

#include "lumora/_engine/components/translator/catalogue/sql/geo_records.hpp"

namespace lumora::translator::functions::geo {

namespace {

// Display order is numbered separately for each of these categories: the constructors run from 100
// to 1300 and the writers from 100 to 300, both in steps of 100. A new entry therefore needs a
// number that is free within its own category, not within the whole file.
constexpr auto CONSTRUCTOR = FunctionCategoryEnum::GEOSPATIAL_CONSTRUCTOR;
constexpr auto SERIALIZATION = FunctionCategoryEnum::GEOSPATIAL_SERIALIZATION;

// An example whose expected query-language result is its own call.
Examples& self_example(Examples& x, const std::string& call, const char* value, const char* note) {
  // The call is passed twice, as the example and as its expected query text, where other entries
  // pass a quoted literal such as 'POINT (1 2)'. The value is still the bare result, so the
  // printed WKT must match what the call yields.
  return x.ex(call, call, value, T::VARCHAR, note);
}

// Holds the two point constructors and the two WKT readers as geometry and geography pairs. Each
// pair takes the same arguments and differs in its result family, so a change to one member
// usually has to be weighed for the other.
void points_and_text(GeoEntries& entries) {
  // The builder is a named local because self_example takes a non-const reference, which cannot
  // bind to a temporary Examples(). Both examples must be added before take() hands the list to
  // the entry below.
  Examples geompoint;
  self_example(geompoint, "ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0))", "POINT (1 2)",
               "Simple point (WKT via ST_ASTEXT)");
  self_example(geompoint, "ST_ASTEXT(ST_GEOMPOINT(-122.4194, 37.7749))",
               "POINT (-122.4194 37.7749)", "Coordinates for San Francisco");
  // Designated initialisers must follow the declaration order of GeoEntry, so moving a field here
  // stops the code compiling. The names lon and lat appear in the positions, after each $ in the
  // templates and in the parameter docs; renaming an argument means changing all three, since
  // expand_template only copies the name into p('lon') and checks nothing.
  add_entry(entries,
            {.name = "ST_GEOMPOINT",
             .aliases = {"ST_GEOMPOINT"},
             .category = CONSTRUCTOR,
             .templates = {{D, "ST_Point($lon, $lat)"},
                           {TR, "ST_Point($lon, $lat)"},
                           {BQ, "ST_GEOGPOINT($lon, $lat)"},
                           {DF, "ST_Point($lon, $lat)"}},
             .positions = {"lon", "lat"},
             .signatures = generated({group("numeric"), group("numeric")}, T::GEOM_POINT),
             .description = "Creates a GEOMETRY point from x and y coordinates.",
             .display_order = 100,
             .label = "Geometry point",
             .parameters = {{"lon", "DOUBLE", "X coordinate (or longitude in projected systems)"},
                            {"lat", "DOUBLE", "Y coordinate (or latitude in projected systems)"}},
             .result = {"GEOM_POINT", "A geometry point"},
             .notes = {"Coordinates are in the units of the spatial reference system",
                       "For WGS84 lon/lat use ST_GEOGPOINT instead, which returns a GEOGRAPHY with "
                       "spherical semantics",
                       "Returns NULL if either coordinate is NULL"},
             .examples = geompoint.take()});

  // Longitude comes first. Swapping the San Francisco pair would put -122.4194 in the latitude
  // place, outside [-90, 90], whereas a swapped Paris pair (48.8566, 2.3522) stays inside both
  // ranges and would merely name another place. The exact WKT in the examples is what shows such a
  // swap.
  Examples geogpoint;
  self_example(geogpoint, "ST_ASTEXT(ST_GEOGPOINT(-122.4194, 37.7749))",
               "POINT (-122.4194 37.7749)", "San Francisco (WKT via ST_ASTEXT)");
  self_example(geogpoint, "ST_ASTEXT(ST_GEOGPOINT(2.3522, 48.8566))", "POINT (2.3522 48.8566)",
               "Paris (WKT via ST_ASTEXT)");
  // The D, BQ and DF templates are the same text as for ST_GEOMPOINT, so on those the declared
  // GEOG_POINT result is what tells the two functions apart. Only the TR template differs,
  // wrapping the point in to_spherical_geography. A change to the signature result therefore
  // matters even where the generated SQL stays the same.
  add_entry(
      entries,
      {.name = "ST_GEOGPOINT",
       .category = CONSTRUCTOR,
       .templates = {{BQ, "ST_GEOGPOINT($lon, $lat)"},
                     {D, "ST_Point($lon, $lat)"},
                     {TR, "to_spherical_geography(ST_Point($lon, $lat))"},
                     {DF, "ST_Point($lon, $lat)"}},
       .positions = {"lon", "lat"},
       .signatures = generated({group("numeric"), group("numeric")}, T::GEOG_POINT),
       .description = "Creates a GEOGRAPHY point from longitude and latitude coordinates in WGS84.",
       .display_order = 200,
       .label = "Geography point",
       .parameters = {{"lon", "DOUBLE", "Longitude in degrees, range [-180, 180]"},
                      {"lat", "DOUBLE", "Latitude in degrees, range [-90, 90]"}},
       .result = {"GEOG_POINT", "A geography point"},
       .notes = {"Longitude comes first, latitude second (this matches GeoJSON and ISO "
                 "convention but is the opposite of Google Maps)",
                 "**ST_X** / **ST_Y** on a **GEOG_POINT** match that order: X is longitude, Y is "
                 "latitude\u2014swapping arguments is the most common cause of \u201cwrong\u201d "
                 "real-world coordinates",
                 "Measurement functions like ST_DISTANCE on GEOGRAPHY values return results in "
                 "meters",
                 "Returns NULL if either coordinate is NULL",
                 "Out of range coordinates produce an error on most engines"},
       .examples = geogpoint.take()});

  // These examples round-trip: the WKT read is the WKT written back. The polygon lists five
  // vertices for four corners because a WKT ring repeats its first point, here 0 0, at the end.
  Examples geomfromtext;
  self_example(geomfromtext, "ST_ASTEXT(ST_GEOMFROMTEXT('POINT (1 2)'))", "POINT (1 2)",
               "Point from WKT (via ST_ASTEXT)");
  self_example(geomfromtext, "ST_ASTEXT(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1, 2 2)'))",
               "LINESTRING (0 0, 1 1, 2 2)", "LineString from WKT (via ST_ASTEXT)");
  self_example(geomfromtext, "ST_ASTEXT(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'))",
               "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", "Polygon from WKT (via ST_ASTEXT)");
  // In the literal signature row the last type is the result, so this reads one VARCHAR and gives
  // GEOM_MULTIANY. The shape is named only inside the string, which a signature over argument
  // types cannot see, so even a LINESTRING text is typed GEOM_MULTIANY. ST_MAKEPOLYGON depends on
  // this and carries a signature row for that type.
  add_entry(
      entries,
      {.name = "ST_GEOMFROMTEXT",
       .aliases = {"ST_FROMTEXT"},
       .category = CONSTRUCTOR,
       .templates = {{D, "ST_GeomFromText($wkt)"},
                     {TR, "ST_GeometryFromText($wkt)"},
                     {BQ, "ST_GEOGFROMTEXT($wkt)"},
                     {DF, "ST_GeomFromText($wkt)"}},
       .positions = {"wkt"},
       .signatures = literal({{T::VARCHAR, T::GEOM_MULTIANY}}),
       .description = "Creates a GEOMETRY value from a WKT (Well Known Text) string.",
       .display_order = 300,
       .label = "WKT to geometry",
       .parameters = {{"wkt", "VARCHAR", "Well Known Text representation of a geometry"}},
       .result = {"GEOM_MULTIANY", "A geometry value; the sub kind depends on the WKT content"},
       .notes = {"Accepts any valid WKT: POINT, LINESTRING, POLYGON, MULTIPOINT, "
                 "MULTILINESTRING, MULTIPOLYGON, GEOMETRYCOLLECTION",
                 "Returns NULL if the WKT string is NULL",
                 "Raises an error if the WKT is malformed"},
       .examples = geomfromtext.take()});

  Examples geogfromtext;
  self_example(geogfromtext, "ST_ASTEXT(ST_GEOGFROMTEXT('POINT (-122.4194 37.7749)'))",
               "POINT (-122.4194 37.7749)", "Point in San Francisco (via ST_ASTEXT)");
  // The call is split across adjacent literals in the middle of a coordinate pair. The trailing
  // space after 2.29 must stay, or the joined text would read 2.2948.87 and the ring would no
  // longer be valid WKT.
  self_example(geogfromtext,
               "ST_ASTEXT(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 "
               "48.87, 2.29 48.85))'))",
               "POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, 2.29 48.85))",
               "Polygon around central Paris (via ST_ASTEXT)");
  // Takes the same VARCHAR as ST_GEOMFROMTEXT, so nothing in the argument says which family is
  // meant; the function name alone selects GEOG_MULTIANY. As with the points, the TR template adds
  // to_spherical_geography around the geometry reader and the other three templates match the
  // geometry version.
  add_entry(
      entries,
      {.name = "ST_GEOGFROMTEXT",
       .category = CONSTRUCTOR,
       .templates = {{BQ, "ST_GEOGFROMTEXT($wkt)"},
                     {D, "ST_GeomFromText($wkt)"},
                     {TR, "to_spherical_geography(ST_GeometryFromText($wkt))"},
                     {DF, "ST_GeomFromText($wkt)"}},
       .positions = {"wkt"},
       .signatures = literal({{T::VARCHAR, T::GEOG_MULTIANY}}),
       .description = "Creates a GEOGRAPHY value from a WKT (Well Known Text) string. "
                      "Coordinates are interpreted as lon/lat in WGS84.",
       .display_order = 400,
       .label = "WKT to geography",
       .parameters = {{"wkt", "VARCHAR", "Well Known Text representation of a geography"}},
       .result = {"GEOG_MULTIANY", "A geography value; the sub kind depends on the WKT content"},
       .notes = {"Coordinates in the WKT are interpreted as longitude, latitude in WGS84",
                 "Measurement functions on the result return values in meters",
                 "Returns NULL if the WKT string is NULL",
                 "Raises an error if the WKT is malformed"},
       .examples = geogfromtext.take()});
}

// The reverse direction of the readers: each function takes either family and returns text or
// bytes. The family is lost in the result type, which is why the readers come in separate geometry
// and geography forms.
void writers(GeoEntries& entries) {
  // Two signature sets are merged, one built from the geom_any group and one from geog_any, both
  // ending in VARCHAR. The generic field describes the same inputs for the documentation, where
  // record() turns it into the type T named by the geo parameter. If the accepted types change,
  // the signatures and the generic list have to change together.
  add_entry(
      entries,
      {.name = "ST_ASTEXT",
       .category = SERIALIZATION,
       .templates = {{D, "ST_AsText($geo)"},
                     {TR, "ST_AsText($geo)"},
                     {BQ, "ST_ASTEXT($geo)"},
                     {DF, "ST_AsText($geo)"}},
       .positions = {"geo"},
       .signatures = merged(
           {per_member(group("geom_any"), T::VARCHAR), per_member(group("geog_any"), T::VARCHAR)}),
       .description =
           "Returns the WKT (Well Known Text) representation of a geometry or geography.",
       .display_order = 100,
       .label = "Geometry to WKT",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"VARCHAR", "WKT string"},
       .generic = geom_and_geog(),
       .notes = {"Accepts any sub kind (Point, LineString, Polygon, Multi*, GeometryCollection)",
                 "Works on both GEOMETRY and GEOGRAPHY values",
                 "Returns NULL if the input is NULL"},
       .examples =
           Examples()
               .label("Geometry")
               .ex("ST_ASTEXT(ST_GEOMPOINT(1.0, 2.0))", "'POINT (1 2)'", "POINT (1 2)", T::VARCHAR,
                   "Point to WKT")
               .label("Geography")
               .ex("ST_ASTEXT(ST_GEOGPOINT(-122.4194, 37.7749))", "'POINT (-122.4194 37.7749)'",
                   "POINT (-122.4194 37.7749)", T::VARCHAR, "Geography point to WKT")
               .take()});
  // Kept in a variable because the example needs it twice, once in single quotes as query text and
  // once bare as the value. The raw string avoids escaping the JSON quotes. The coordinates keep
  // their decimals here, 1.0 and 2.0, while the WKT examples print 1 and 2.
  const std::string geojson = R"({"type":"Point","coordinates":[1.0,2.0]})";
  // With trino set to false, record() builds an allowlist holding DUCKDB alone. This entry also
  // has no TR template, unlike the other entries in this family that set the flag.
  add_entry(entries,
            {.name = "ST_ASGEOJSON",
             .trino = false,
             .category = SERIALIZATION,
             .templates = {{D, "ST_AsGeoJSON($geo)"},
                           {BQ, "ST_ASGEOJSON($geo)"},
                           {DF, "ST_AsGeoJSON($geo)"}},
             .positions = {"geo"},
             .signatures = per_family(T::VARCHAR, T::VARCHAR),
             .description = "Returns the GeoJSON representation of a geometry or geography.",
             .display_order = 200,
             .label = "To GeoJSON",
             .parameters = {{"geo", "T", "Geometry or geography value"}},
             .result = {"VARCHAR", "GeoJSON string"},
             .generic = geom_and_geog(),
             .notes = {"Accepts any sub kind", "Works on both GEOMETRY and GEOGRAPHY values",
                       "Not supported on Trino", "Returns NULL if the input is NULL"},
             .examples = Examples()
                             .ex("ST_ASGEOJSON(ST_GEOMPOINT(1.0, 2.0))", "'" + geojson + "'",
                                 geojson, T::VARCHAR, "Point to GeoJSON")
                             .take()});
  // Bytes make a poor expected value, so the example decodes them again through ST_GEOMFROMWKB and
  // ST_ASTEXT and compares the text POINT (1 2). It is stored in record_examples, which record()
  // places on the function itself rather than under the documented signature, where the examples
  // of the other entries go.
  add_entry(
      entries,
      {.name = "ST_ASWKB",
       .category = SERIALIZATION,
       .templates = {{D, "ST_AsWKB($geo)"},
                     {TR, "ST_AsBinary($geo)"},
                     {BQ, "ST_ASGEOJSON($geo)"},
                     {DF, "ST_AsWKB($geo)"}},
       .positions = {"geo"},
       .signatures = merged(
           {per_member(group("geom_any"), T::BINARY), per_member(group("geog_any"), T::BINARY)}),
       .description =
           "Returns the WKB (Well Known Binary) representation of a geometry or geography.",
       .display_order = 300,
       .label = "To WKB",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"BINARY", "WKB byte string"},
       .generic = geom_and_geog(),
       .notes = {"Accepts any sub kind", "Works on both GEOMETRY and GEOGRAPHY values",
                 "On Trino: transpiled to ST_AsBinary",
                 "On BigQuery: no native WKB export; transpiled to ST_ASGEOJSON (returns VARCHAR, "
                 "not BINARY)",
                 "Returns NULL if the input is NULL"},
       .record_examples = Examples()
                              .ex("ST_ASTEXT(ST_GEOMFROMWKB(ST_ASWKB(ST_GEOMPOINT(1.0e0, 2.0e0))))",
                                  "'POINT (1 2)'", "POINT (1 2)", T::VARCHAR,
                                  "ST_ASWKB() produces WKB that ST_GEOMFROMWKB() can decode")
                              .take()});
}

// All three entries set trino to false and still carry a TR template. record() leaves TRINO out of
// their allowlist but expands and stores that template with the others, so its $ names must be
// kept in step with the positions too.
void lines_polygons_collections(GeoEntries& entries) {
  // two_shapes receives one result type per family, GEOM_LINESTRING and GEOG_LINESTRING. The
  // documented result repeats both names as plain text, so nothing ties the two together and a
  // change to one needs the same change in the other. In the example the points (0, 0) and (1, 1)
  // become the two vertices of the line.
  add_entry(
      entries,
      {.name = "ST_MAKELINE",
       .trino = false,
       .category = CONSTRUCTOR,
       .templates = {{D, "ST_MakeLine($geo1, $geo2)"},
                     {BQ, "ST_MAKELINE($geo1, $geo2)"},
                     {TR, "ST_LineFromMultiPoint(ST_Union($geo1, $geo2))"},
                     {DF, "ST_MakeLine($geo1, $geo2)"}},
       .positions = {"geo1", "geo2"},
       .signatures = two_shapes(T::GEOM_LINESTRING, T::GEOG_LINESTRING),
       .description = "Creates a LINESTRING from two geometry or geography inputs.",
       .display_order = 500,
       .label = "Make line",
       .parameters = {{"geo1", "T", "First geometry or geography (Point or LineString)"},
                      {"geo2", "T", "Second geometry or geography (Point or LineString)"}},
       .result = {"GEOM_LINESTRING or GEOG_LINESTRING", "A linestring connecting the inputs"},
       .generic = geom_and_geog(),
       .notes = {"Point + Point: returns a 2-vertex LineString",
                 "LineString + LineString: concatenates the two lines",
                 "Point + LineString or LineString + Point: appends the point to the line",
                 "Returns NULL if either input is NULL",
                 "On Trino: transpiled via ST_LineFromMultiPoint and ST_Union"},
       .examples = Examples()
                       .ex("ST_ASTEXT(ST_MAKELINE(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 1.0)))",
                           "'LINESTRING (0 0, 1 1)'", "LINESTRING (0 0, 1 1)", T::VARCHAR,
                           "Line from two points")
                       .take()});
  // Each row is one argument type followed by its result. The MULTIANY rows are needed because
  // ST_GEOMFROMTEXT is typed by family only: in the example the inner call gives GEOM_MULTIANY,
  // which matches the third row and yields GEOM_POLYGON. Without that row only arguments typed as
  // linestrings, such as the result of ST_MAKELINE, would match. The generic list documents just
  // the two linestring types, so it is narrower than the signatures.
  add_entry(
      entries,
      {.name = "ST_MAKEPOLYGON",
       .trino = false,
       .category = CONSTRUCTOR,
       .templates = {{D, "ST_MakePolygon($shell)"},
                     {BQ, "ST_MAKEPOLYGON($shell)"},
                     {TR, "ST_Polygon($shell)"},
                     {DF, "ST_MakePolygon($shell)"}},
       .positions = {"shell"},
       .signatures = literal({{T::GEOM_LINESTRING, T::GEOM_POLYGON},
                              {T::GEOG_LINESTRING, T::GEOG_POLYGON},
                              {T::GEOM_MULTIANY, T::GEOM_POLYGON},
                              {T::GEOG_MULTIANY, T::GEOG_POLYGON}}),
       .description = "Creates a POLYGON from a closed LineString shell.",
       .display_order = 600,
       .label = "Make polygon",
       .parameters = {{"shell", "T", "A closed LineString defining the outer ring"}},
       .result = {"GEOM_POLYGON or GEOG_POLYGON", "A polygon with the given outer ring"},
       .generic = std::vector<DataTypeEnum>{T::GEOM_LINESTRING, T::GEOG_LINESTRING},
       .notes = {"The input LineString must be closed (first and last vertex identical); "
                 "otherwise raises an error",
                 "No interior rings (holes); for holes use ST_GEOMFROMTEXT with a POLYGON WKT",
                 "Returns NULL if the input is NULL", "On Trino: transpiled to ST_Polygon"},
       .examples =
           Examples()
               .ex("ST_ASTEXT(ST_MAKEPOLYGON(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 0, 1 1, 0 1, 0 "
                   "0)')))",
                   "'POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'", "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))",
                   T::VARCHAR, "Polygon from a closed ring")
               .take()});
  // The D template passes both inputs as one bracketed list, while the other three call a
  // two-argument union. The example uses two separate points, which have no boundary to dissolve,
  // so it gives MULTIPOINT (0 0, 1 1) either way and does not show where the two approaches
  // differ. The result type stays MULTIANY because the collection's kind depends on the inputs.
  add_entry(
      entries,
      {.name = "ST_COLLECT",
       .trino = false,
       .category = CONSTRUCTOR,
       .templates = {{D, "ST_Collect([$geo1, $geo2])"},
                     {BQ, "ST_UNION($geo1, $geo2)"},
                     {TR, "ST_Union($geo1, $geo2)"},
                     {DF, "ST_Union($geo1, $geo2)"}},
       .positions = {"geo1", "geo2"},
       .signatures = two_shapes(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description = "Combines two geometries or geographies into a collection without dissolving "
                      "boundaries.",
       .display_order = 700,
       .label = "Collect",
       .parameters = {{"geo1", "T", "First geometry or geography"},
                      {"geo2", "T", "Second geometry or geography"}},
       .result = {"GEOM_MULTIANY or GEOG_MULTIANY", "A geometry collection containing both inputs"},
       .generic = geom_and_geog(),
       .notes = {"Unlike ST_UNION, does not dissolve shared boundaries; inputs are kept as "
                 "separate sub-geometries",
                 "On BigQuery, Trino, and DataFusion: transpiled to ST_Union (no native collect; "
                 "boundaries may be dissolved)",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples = Examples()
                       .ex("ST_ASTEXT(ST_COLLECT(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 1.0)))",
                           "'MULTIPOINT (0 0, 1 1)'", "MULTIPOINT (0 0, 1 1)", T::VARCHAR,
                           "Collect two points into a MultiPoint")
                       .take()});
}

// Two pairs of readers, WKB from BINARY and GeoJSON from VARCHAR. Within a pair the geography form
// changes the result family and wraps the geometry reader in to_spherical_geography in its TR
// template. Both GeoJSON entries set trino to false, while the WKB entries do not.
void wkb_and_geojson(GeoEntries& entries) {
  // The example starts from a point, encodes it with ST_ASWKB and decodes it here, so it covers
  // both functions at once. ST_ASWKB uses the very same call as its own record example; a change
  // to either function or to the WKT output affects both entries.
  add_entry(
      entries,
      {.name = "ST_GEOMFROMWKB",
       .category = CONSTRUCTOR,
       .templates = {{D, "ST_GeomFromWKB($wkb)"},
                     {TR, "ST_GeomFromBinary($wkb)"},
                     {BQ, "ST_GEOGFROMWKB($wkb)"},
                     {DF, "ST_GeomFromWKB($wkb)"}},
       .positions = {"wkb"},
       .signatures = literal({{T::BINARY, T::GEOM_MULTIANY}}),
       .description = "Creates a GEOMETRY value from a WKB (Well Known Binary) byte string.",
       .display_order = 800,
       .label = "WKB to geometry",
       .parameters = {{"wkb", "BINARY", "Well Known Binary representation of a geometry"}},
       .result = {"GEOM_MULTIANY", "A geometry value; the sub kind depends on the WKB content"},
       .notes = {"Accepts standard WKB and EWKB (extended WKB with SRID)",
                 "Returns NULL if the input is NULL", "Raises an error if the WKB is malformed",
                 "On Trino: transpiled to ST_GeomFromBinary",
                 "On BigQuery: transpiled to ST_GEOGFROMWKB (returns GEOGRAPHY, not GEOMETRY)"},
       .examples = Examples()
                       .ex("ST_ASTEXT(ST_GEOMFROMWKB(ST_ASWKB(ST_GEOMPOINT(1.0e0, 2.0e0))))",
                           "'POINT (1 2)'", "POINT (1 2)", T::VARCHAR,
                           "Round-trip WKB for a point geometry")
                       .take()});
  // ST_ASWKB returns plain BINARY for both families, so a geography that has been encoded no
  // longer shows its family in its type. Choosing this reader rather than ST_GEOMFROMWKB is what
  // restores it: the example goes from GEOG_POINT to BINARY and back to GEOG_MULTIANY, with the
  // point sub kind no longer known statically.
  add_entry(
      entries,
      {.name = "ST_GEOGFROMWKB",
       .category = CONSTRUCTOR,
       .templates = {{BQ, "ST_GEOGFROMWKB($wkb)"},
                     {D, "ST_GeomFromWKB($wkb)"},
                     {TR, "to_spherical_geography(ST_GeomFromBinary($wkb))"},
                     {DF, "ST_GeomFromWKB($wkb)"}},
       .positions = {"wkb"},
       .signatures = literal({{T::BINARY, T::GEOG_MULTIANY}}),
       .description = "Creates a GEOGRAPHY value from a WKB (Well Known Binary) byte string. "
                      "Coordinates are interpreted as lon/lat in WGS84.",
       .display_order = 900,
       .label = "WKB to geography",
       .parameters = {{"wkb", "BINARY", "Well Known Binary representation of a geography"}},
       .result = {"GEOG_MULTIANY", "A geography value; the sub kind depends on the WKB content"},
       .notes = {"Coordinates are interpreted as longitude, latitude in WGS84",
                 "Returns NULL if the input is NULL", "Raises an error if the WKB is malformed",
                 "On Trino: transpiled to to_spherical_geography(ST_GeomFromBinary(...))"},
       .examples = Examples()
                       .ex("ST_ASTEXT(ST_GEOGFROMWKB(ST_ASWKB(ST_GEOGPOINT(-122.4194, 37.7749))))",
                           "'POINT (-122.4194 37.7749)'", "POINT (-122.4194 37.7749)", T::VARCHAR,
                           "Round-trip WKB for a point geography")
                       .take()});
  // The signature sees only a VARCHAR, so bad JSON or a Feature object passes type checking and
  // can fail only when the query runs. In the raw string of the example, the first two of the
  // three closing brackets belong to the SQL calls and the third ends the literal; dropping one
  // would change the SQL or break the string.
  add_entry(
      entries,
      {.name = "ST_GEOMFROMGEOJSON",
       .trino = false,
       .category = CONSTRUCTOR,
       .templates = {{D, "ST_GeomFromGeoJSON($geojson)"},
                     {TR, "ST_GeomFromGeoJSON($geojson)"},
                     {BQ, "ST_GEOGFROMGEOJSON($geojson)"},
                     {DF, "ST_GeomFromGeoJSON($geojson)"}},
       .positions = {"geojson"},
       .signatures = literal({{T::VARCHAR, T::GEOM_MULTIANY}}),
       .description = "Creates a GEOMETRY value from a GeoJSON string.",
       .display_order = 1000,
       .label = "GeoJSON to geometry",
       .parameters = {{"geojson", "VARCHAR", "A GeoJSON geometry string"}},
       .result = {"GEOM_MULTIANY", "A geometry value; the sub kind depends on the GeoJSON content"},
       .notes = {"Accepts any GeoJSON geometry type: Point, LineString, Polygon, Multi*, "
                 "GeometryCollection",
                 "Does not accept GeoJSON Feature or FeatureCollection; extract the geometry "
                 "field first",
                 "Returns NULL if the input is NULL",
                 "Raises an error if the JSON is malformed or not a valid GeoJSON geometry",
                 "On BigQuery: transpiled to ST_GEOGFROMGEOJSON (returns GEOGRAPHY, not GEOMETRY)"},
       .examples =
           Examples()
               .ex(R"(ST_ASTEXT(ST_GEOMFROMGEOJSON('{"type":"Point","coordinates":[1.0,2.0]}')))",
                   "'POINT (1 2)'", "POINT (1 2)", T::VARCHAR, "GeoJSON Point to geometry")
               .take()});
  // GeoJSON writes longitude first, the same order as ST_GEOGPOINT, so the array
  // [-122.4194,37.7749] prints as POINT (-122.4194 37.7749) with nothing swapped on the way. The
  // input type equals that of ST_GEOMFROMGEOJSON, and again only the function name selects the
  // geography family.
  add_entry(
      entries,
      {.name = "ST_GEOGFROMGEOJSON",
       .trino = false,
       .category = CONSTRUCTOR,
       .templates = {{BQ, "ST_GEOGFROMGEOJSON($geojson)"},
                     {D, "ST_GeomFromGeoJSON($geojson)"},
                     {TR, "to_spherical_geography(ST_GeomFromGeoJSON($geojson))"},
                     {DF, "ST_GeomFromGeoJSON($geojson)"}},
       .positions = {"geojson"},
       .signatures = literal({{T::VARCHAR, T::GEOG_MULTIANY}}),
       .description = "Creates a GEOGRAPHY value from a GeoJSON string. Coordinates are "
                      "interpreted as lon/lat in WGS84.",
       .display_order = 1100,
       .label = "GeoJSON to geography",
       .parameters = {{"geojson", "VARCHAR", "A GeoJSON geometry string"}},
       .result = {"GEOG_MULTIANY",
                  "A geography value; the sub kind depends on the GeoJSON content"},
       .notes = {"GeoJSON coordinates are always lon/lat in WGS84 per RFC 7946",
                 "Does not accept GeoJSON Feature or FeatureCollection; extract the geometry "
                 "field first",
                 "Returns NULL if the input is NULL",
                 "Raises an error if the JSON is malformed or not a valid GeoJSON geometry",
                 "On Trino: transpiled to to_spherical_geography(ST_GeomFromGeoJSON(...))"},
       .examples =
           Examples()
               .ex(R"(ST_ASTEXT(ST_GEOGFROMGEOJSON('{"type":"Point","coordinates":[-122.4194,37.7749]}')))",
                   "'POINT (-122.4194 37.7749)'", "POINT (-122.4194 37.7749)", T::VARCHAR,
                   "GeoJSON Point to geography (San Francisco)")
               .take()});
}

// These two conversions change the type and leave the numbers alone. A template made of $geo alone
// expands to {{ tplexpr(p('geo')) }}, so the generated SQL is just the argument, and the declared
// result type carries the whole effect.
void retagging(GeoEntries& entries) {
  // The result is declared as GEOG_MULTIANY whatever the shape, so a GEOM_POINT argument loses its
  // point sub kind in the type although the value is still a point. The example prints -122.4194
  // and 37.7749 unchanged. Coordinates in metres would pass through just as unchanged and then be
  // read as degrees, so a projected geometry has to be transformed first.
  add_entry(
      entries,
      {.name = "ST_TOGEOGRAPHY",
       .category = CONSTRUCTOR,
       .templates = {{D, "$geo"}, {BQ, "$geo"}, {TR, "to_spherical_geography($geo)"}, {DF, "$geo"}},
       .positions = {"geo"},
       .signatures = geometries_to(T::GEOG_MULTIANY),
       .description = "Casts a GEOMETRY to GEOGRAPHY, reinterpreting coordinates as lon/lat in "
                      "WGS84 without reprojection.",
       .display_order = 1200,
       .label = "Geometry to geography",
       .parameters = {{"geo", "T",
                       "Geometry value (coordinates must already be in WGS84 lon/lat)"}},
       .result = {"GEOG_MULTIANY", "The same shape as a geography"},
       .generic = group("geom_any"),
       .notes = {"Does NOT reproject coordinates; it only changes the type tag",
                 "The input geometry must already have WGS84 lon/lat coordinates (SRID 4326)",
                 "To convert from a projected CRS, use ST_TRANSFORM first",
                 "On DuckDB, BigQuery, and DataFusion: a no-op cast at the type level",
                 "On Trino: transpiled to to_spherical_geography()",
                 "Returns NULL if the input is NULL"},
       .examples = Examples()
                       .ex("ST_ASTEXT(ST_TOGEOGRAPHY(ST_GEOMPOINT(-122.4194, 37.7749)))",
                           "'POINT (-122.4194 37.7749)'", "POINT (-122.4194 37.7749)", T::VARCHAR,
                           "Reinterpret a WGS84 geometry point as geography")
                       .take()});
  // The mirror of ST_TOGEOGRAPHY: the geog_any group supplies both the signature inputs and the
  // documented generic types, so the two lists agree. The TR template is the one that does real
  // work, writing the value as WKT and reading it back as a geometry. Distances taken afterwards
  // are in degrees, because the coordinates are still longitude and latitude.
  add_entry(entries,
            {.name = "ST_TOGEOMETRY",
             .category = CONSTRUCTOR,
             .templates = {{D, "$geo"},
                           {BQ, "$geo"},
                           {TR, "ST_GeometryFromText(ST_AsText($geo))"},
                           {DF, "$geo"}},
             .positions = {"geo"},
             .signatures = per_member(group("geog_any"), T::GEOM_MULTIANY),
             .description = "Casts a GEOGRAPHY to GEOMETRY, reinterpreting the WGS84 lon/lat "
                            "coordinates as planar x/y without reprojection.",
             .display_order = 1300,
             .label = "Geography to geometry",
             .parameters = {{"geo", "T", "Geography value"}},
             .result = {"GEOM_MULTIANY", "The same shape as a geometry with SRID 4326"},
             .generic = group("geog_any"),
             .notes = {"Does NOT reproject coordinates; it only changes the type tag",
                       "The resulting geometry has planar semantics; measurement functions return "
                       "degree-based results",
                       "To reproject to a metric CRS after casting, use ST_TRANSFORM",
                       "On DuckDB, BigQuery, and DataFusion: a no-op cast at the type level",
                       "On Trino: round-trips through WKT (ST_AsText + ST_GeometryFromText)",
                       "Returns NULL if the input is NULL"},
             .examples = Examples()
                             .ex("ST_ASTEXT(ST_TOGEOMETRY(ST_GEOGPOINT(-122.4194, 37.7749)))",
                                 "'POINT (-122.4194 37.7749)'", "POINT (-122.4194 37.7749)",
                                 T::VARCHAR, "Reinterpret a geography point as geometry")
                             .take()});
}

}  // namespace

// The order of these calls has no effect on registration, since register_geo_entries walks the
// builder table and looks each entry up by name. A new function needs both an entry in one of
// these helpers and a row in that table: an entry alone trips the count check, and a row alone
// raises the missing-entry error.
void add_constructor_entries(GeoEntries& entries) {
  points_and_text(entries);
  writers(entries);
  lines_polygons_collections(entries);
  wkb_and_geojson(entries);
  retagging(entries);
}

}  // namespace lumora::translator::functions::geo
