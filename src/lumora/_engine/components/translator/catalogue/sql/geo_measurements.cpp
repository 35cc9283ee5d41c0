// Geospatial catalogue: distance, area, length, perimeter and azimuth. Geometries measure
// in the plane, in the units of their coordinates; geographies on the Earth, in metres.

#include "lumora/_engine/components/translator/catalogue/sql/geo_records.hpp"

namespace lumora::translator::functions::geo {

namespace {

// Fills the catalogue map with one entry per measuring function, each holding SQL template text
// for the dialects that have the function. Small helpers build the templates: a condition on the
// type of a shape is written into the text, so the choice between the geography and the geometry
// form falls when a call is rendered, not while the catalogue is built. The entry builder at the
// end combines these texts with signatures, documentation and examples, and hands each record to
// add_entry. The helpers keep no state, and the map passed in is what carries the result out.
constexpr auto MEASUREMENT = FunctionCategoryEnum::GEOSPATIAL_MEASUREMENT;

// The branch on the type of the first shape: the geography form, else the geometry form.
std::string geography_branch(const char* param, const std::string& geography,
                             const std::string& geometry) {
  // The name in `param` goes between quotes in the condition, so it must be a position of the
  // entry, such as geo or geo1. The two branch texts are pasted in unchanged and keep their own
  // placeholders: "geo" with "A($geo)" and "B($geo)" gives a template that renders A for a
  // geography and B otherwise. With two shapes, testing the first is enough, because two_shapes
  // never pairs a geometry with a geography.
  return "{% if gto(p('" + std::string(param) + "')).is_geography() %} " + geography +
         " {% else %} " + geometry + " {% endif %}";
}

// DuckDB's spheroid measure over flipped coordinates for a geography, the planar one
// otherwise; Trino's measure over a spherical geography.
std::string duckdb_measure(const char* planar, const char* spheroid) {
  // Geography points are written longitude first, as in ST_GEOGPOINT(-122.4194, 37.7749), while
  // DuckDB's spheroid functions read latitude first. Without the swap, -122.4194 would be taken
  // for a latitude. The geometry branch must not swap or convert anything. The placeholder is
  // fixed as $geo, so this helper fits entries whose single shape has that position name.
  return geography_branch("geo", std::string(spheroid) + "(ST_FlipCoordinates($geo))",
                          std::string(planar) + "($geo)");
}
// One function name serves both branches, because Trino chooses between the planar and the
// spherical calculation by the argument's type. The conversion is therefore what turns coordinate
// units into metres: "ST_Area" gives ST_Area(to_spherical_geography($geo)) for a geography and
// ST_Area($geo) for a geometry.
std::string trino_measure(const char* name) {
  return geography_branch("geo", std::string(name) + "(to_spherical_geography($geo))",
                          std::string(name) + "($geo)");
}

// Computes the azimuth from the coordinate differences. ATAN2 takes the x difference first and the
// y difference second, the reverse of its usual order, which makes the angle run clockwise from
// north instead of counterclockwise from east. The result may be negative, so 2 * PI() is added
// and MOD brings it into [0, 2 pi). From (0, 0) to (-1, 0), ATAN2(-1, 0) is -pi/2, and adding 2 pi
// gives 3 pi/2, due west.
std::string azimuth_template() {
  // The geography branch holds the bare marker NOT_SUPPORTED, so a planar angle is not rendered
  // for points on the Earth. Equal points are caught before the arithmetic, since two zero
  // differences would otherwise look like due north. If a point is NULL, ST_Equals is NULL too,
  // the CASE falls through to ELSE, and the NULL carries through the arithmetic to the result.
  return "\n            {% if gto(p('geo1')).is_geography() %}\n"
         "                NOT_SUPPORTED\n"
         "            {% else %}\n"
         "                CASE WHEN ST_Equals($geo1, $geo2) THEN NULL\n"
         "                     ELSE MOD(ATAN2(ST_X($geo2) - ST_X($geo1), ST_Y($geo2) - "
         "ST_Y($geo1)) + 2 * PI(), 2 * PI())\n"
         "                END\n"
         "            {% endif %}\n"
         "            ";
}

}  // namespace

// The map sorts by name, so the order of these calls is not kept in it; display_order, rising in
// steps of 100, holds the sequence instead. Designated initializers must follow the order in which
// GeoEntry declares its fields. A field left out keeps its default, which is why each entry names
// its category: the default is GEOSPATIAL_CONSTRUCTOR.
void add_measurement_entries(GeoEntries& entries) {
  // Calls geography_branch directly, because the one-shape helpers know only $geo. In the
  // geography branches for DuckDB and Trino both shapes must be converted alike. BigQuery needs no
  // branch, as its spatial functions work on geographies alone. The Earth models differ, a
  // spheroid on DuckDB and a sphere on Trino, so the same pair can give slightly different metres.
  // The planar example is the 3/4/5 triangle: the root of 9 + 16 is 5.
  add_entry(
      entries,
      {.name = "ST_DISTANCE",
       .category = MEASUREMENT,
       .templates = {{D, geography_branch("geo1",
                                          "ST_Distance_Spheroid(ST_FlipCoordinates($geo1), "
                                          "ST_FlipCoordinates($geo2))",
                                          "ST_Distance($geo1, $geo2)")},
                     {BQ, "ST_DISTANCE($geo1, $geo2)"},
                     {TR, geography_branch("geo1",
                                           "ST_Distance(to_spherical_geography($geo1), "
                                           "to_spherical_geography($geo2))",
                                           "ST_Distance($geo1, $geo2)")},
                     {DF, geography_branch("geo1", "ST_DistanceSphere($geo1, $geo2)",
                                           "ST_Distance($geo1, $geo2)")}},
       .positions = {"geo1", "geo2"},
       .signatures = two_shapes(T::DOUBLE, T::DOUBLE),
       .description = "Returns the minimum distance between two geometries or geographies.",
       .display_order = 100,
       .label = "Distance",
       .parameters = {{"geo1", "T", "First geometry or geography"},
                      {"geo2", "T", "Second geometry or geography"}},
       .result = {"DOUBLE", "Distance between the two inputs"},
       .generic = geom_and_geog(),
       .notes = {"On GEOMETRY: returns planar Euclidean distance in the coordinate units of the "
                 "SRID",
                 "On GEOGRAPHY: returns ellipsoid / great-circle distance in meters; numeric "
                 "results often show many fractional digits, but real-world position error is "
                 "usually far larger than those decimals imply",
                 "Accepts any sub kind combination (point to point, point to polygon, polygon to "
                 "polygon, etc.)",
                 "Returns 0.0 when the inputs overlap or touch",
                 "Both inputs must be the same type family (both GEOMETRY or both GEOGRAPHY); "
                 "mixing is a type error",
                 "Returns NULL if either input is NULL"},
       .examples = Examples()
                       .label("Geometry (planar distance)")
                       .ex("ST_DISTANCE(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0))", "5.0E0",
                           "5.0", T::DOUBLE, "Euclidean distance between two points", 5)
                       .label("Geography (spherical distance in meters)")
                       .ex("ST_DISTANCE(ST_GEOGPOINT(-122.4194, 37.7749), ST_GEOGPOINT(-118.2437, "
                           "34.0522))",
                           "559042.3365035714E0", "559042.33650", T::DOUBLE,
                           "San Francisco to Los Angeles, approximately 559 km (geography distance "
                           "in meters)",
                           5, {kTrinoSkip})
                       .take()});
  // per_family gives one signature per shape type, geometry types first, all returning DOUBLE.
  // Points and lines are among them, so ST_AREA of a point is an accepted call with the answer
  // 0.0, not a type error. The example ring repeats its first corner, 0 0, at the end because a
  // WKT polygon ring must be closed.
  add_entry(
      entries,
      {.name = "ST_AREA",
       .category = MEASUREMENT,
       .templates = {{D, duckdb_measure("ST_Area", "ST_Area_Spheroid")},
                     {BQ, "ST_AREA($geo)"},
                     {TR, trino_measure("ST_Area")},
                     {DF, "ST_Area($geo)"}},
       .positions = {"geo"},
       .signatures = per_family(T::DOUBLE, T::DOUBLE),
       .description = "Returns the area of a geometry or geography.",
       .display_order = 200,
       .label = "Area",
       .parameters = {{"geo", "T", "Geometry or geography value"}},
       .result = {"DOUBLE", "Area of the input"},
       .generic = geom_and_geog(),
       .notes = {"On GEOMETRY: returns planar area in SRID coordinate units squared",
                 "On GEOGRAPHY: returns area in square meters",
                 "Returns 0.0 for Point, LineString, MultiPoint, and MultiLineString (not NULL)",
                 "On GeometryCollection: returns the sum of areas of areal children",
                 "Returns NULL if the input is NULL"},
       .examples = Examples()
                       .label("Geometry (planar area)")
                       .ex("ST_AREA(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))",
                           "100.0E0", "100.0", T::DOUBLE, "Area of a 10x10 square", 5)
                       .ex("ST_AREA(ST_GEOMPOINT(1.0, 2.0))", "0.0E0", "0.0", T::DOUBLE,
                           "Area of a point is 0", 5)
                       .label("Geography (area in square meters)")
                       .ex("ST_AREA(ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, "
                           "2.29 48.87, 2.29 48.85))'))",
                           "11423998.23807e0", "11423998.23807", T::DOUBLE,
                           "Approximate area around central Paris in m\u00b2", 5, {kTrinoSkip})
                       .take()});
  // Polygons are accepted here as well, since the signatures cover the whole family, but their
  // outline does not count as length. The 10 by 10 square has length 0.0, and its outline of 40 is
  // the business of ST_PERIMETER.
  add_entry(entries,
            {.name = "ST_LENGTH",
             .category = MEASUREMENT,
             .templates = {{D, duckdb_measure("ST_Length", "ST_Length_Spheroid")},
                           {BQ, "ST_LENGTH($geo)"},
                           {TR, trino_measure("ST_Length")},
                           {DF, "ST_Length($geo)"}},
             .positions = {"geo"},
             .signatures = per_family(T::DOUBLE, T::DOUBLE),
             .description = "Returns the length of a linear geometry or geography.",
             .display_order = 300,
             .label = "Length",
             .parameters = {{"geo", "T", "Geometry or geography value"}},
             .result = {"DOUBLE", "Length of the input"},
             .generic = geom_and_geog(),
             .notes = {"On GEOMETRY: returns planar length in SRID coordinate units",
                       "On GEOGRAPHY: returns geodesic length in meters",
                       "Returns 0.0 for Point, Polygon, MultiPoint, MultiPolygon (not NULL)",
                       "On GeometryCollection: returns the sum of lengths of linear children",
                       "Returns NULL if the input is NULL"},
             .examples = Examples()
                             .label("Geometry (planar length)")
                             .ex("ST_LENGTH(ST_GEOMFROMTEXT('LINESTRING (0 0, 3 4)'))", "5.0E0",
                                 "5.0", T::DOUBLE, "Length of a 3/4/5 line", 5)
                             .ex("ST_LENGTH(ST_GEOMPOINT(1.0, 2.0))", "0.0E0", "0.0", T::DOUBLE,
                                 "Length of a point is 0", 5)
                             .take()});
  // The false `trino` flag and the absent TR template belong together: the flag takes Trino off
  // the allowlist, and there is no text to render for it. Change one only with the other. The
  // example adds four sides of 10 to get 40.
  add_entry(entries,
            {.name = "ST_PERIMETER",
             .trino = false,
             .category = MEASUREMENT,
             .templates = {{D, duckdb_measure("ST_Perimeter", "ST_Perimeter_Spheroid")},
                           {BQ, "ST_PERIMETER($geo)"},
                           {DF, "ST_Perimeter($geo)"}},
             .positions = {"geo"},
             .signatures = per_family(T::DOUBLE, T::DOUBLE),
             .description = "Returns the perimeter of an areal geometry or geography.",
             .display_order = 400,
             .label = "Perimeter",
             .parameters = {{"geo", "T", "Geometry or geography value"}},
             .result = {"DOUBLE", "Perimeter of the input"},
             .generic = geom_and_geog(),
             .notes = {"On GEOMETRY: returns planar perimeter in SRID coordinate units",
                       "On GEOGRAPHY: returns geodesic perimeter in meters",
                       "Returns 0.0 for non areal sub kinds (Point, LineString)",
                       "Not supported on Trino", "Returns NULL if the input is NULL"},
             .examples =
                 Examples()
                     .ex("ST_PERIMETER(ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))'))",
                         "40.0E0", "40.0", T::DOUBLE, "Perimeter of a 10x10 square", 5)
                     .take()});
  // The signatures are literal keys instead of a product of type groups, because an azimuth is
  // defined between points. `generic` lists the same two point types and must stay in step with
  // them. The CASE around DuckDB's own ST_Azimuth makes equal points give NULL, matching
  // azimuth_template. For the due east example, ATAN2(1, 0) is pi/2, and adding 2 pi before MOD
  // leaves it at 1.5707963.
  add_entry(
      entries,
      {.name = "ST_AZIMUTH",
       .category = MEASUREMENT,
       .templates = {{D,
                      "CASE WHEN ST_Equals($geo1, $geo2) THEN NULL ELSE ST_Azimuth($geo1, "
                      "$geo2) END"},
                     {BQ, "ST_AZIMUTH($geo1, $geo2)"},
                     {TR, azimuth_template()},
                     {DF, azimuth_template()}},
       .positions = {"geo1", "geo2"},
       .signatures = literal(
           {{T::GEOM_POINT, T::GEOM_POINT, T::DOUBLE}, {T::GEOG_POINT, T::GEOG_POINT, T::DOUBLE}}),
       .description = "Returns the azimuth angle in radians from point A to point B, measured "
                      "clockwise from north (positive Y axis).",
       .display_order = 500,
       .label = "Azimuth",
       .parameters = {{"geo1", "T", "Origin point"}, {"geo2", "T", "Target point"}},
       .result = {"DOUBLE", "Azimuth in radians in the range [0, 2\u03c0)"},
       .generic = std::vector<DataTypeEnum>{T::GEOM_POINT, T::GEOG_POINT},
       .notes =
           {"Returns angle in **radians** (not degrees), measured clockwise from the "
            "positive Y axis (north)",
            "Range is [0, 2\u03c0); due north = 0, due east = \u03c0/2 (~1.5708), due south = "
            "\u03c0, due west = 3\u03c0/2\u2014users expecting compass **degrees** (e.g. 90\u00b0 "
            "east) should multiply by ``180.0 / PI()``",
            "Returns NULL if either point is NULL or if both points are equal",
            "On GEOMETRY: planar azimuth in SRID coordinate units",
            "On GEOGRAPHY: initial bearing of the great circle arc from geo1 to geo2",
            "GEOGRAPHY overload: supported on DuckDB and BigQuery only; not supported on "
            "Trino or DataFusion"},
       .examples = Examples()
                       .label("Geometry (planar)")
                       .ex("ST_AZIMUTH(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(0.0, 1.0))", "0.0E0",
                           "0.0", T::DOUBLE, "Due north: azimuth is 0", 5)
                       .ex("ST_AZIMUTH(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 0.0))",
                           "1.5707963267948966E0", "1.5707963", T::DOUBLE,
                           "Due east: \u03c0/2 radians (not 90\u00b0 unless converted)", 5)
                       .label("Geography (geodesic)")
                       .ex("ST_AZIMUTH(ST_GEOGPOINT(2.3522, 48.8566), ST_GEOGPOINT(2.3522, "
                           "51.5074))",
                           "0.0E0", "0.0", T::DOUBLE, "Paris to London (same longitude): due north",
                           5, {kTrinoSkip})
                       .take()});
}

}  // namespace lumora::translator::functions::geo
