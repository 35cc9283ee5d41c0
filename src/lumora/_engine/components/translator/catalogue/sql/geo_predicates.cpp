// Geospatial catalogue: the relationship tests. Two geometries or two geographies (two
// geometries only for ST_CROSSES and ST_OVERLAPS) give a BOOLEAN.

#include "lumora/_engine/components/translator/catalogue/sql/geo_records.hpp"

namespace lumora::translator::functions::geo {

namespace {

// Fills the catalogue map with tests that answer TRUE or FALSE about two shapes. Each test is
// first written as a compact Predicate, which add widens into a full GeoEntry by supplying what
// the tests share: the position names, the BOOLEAN result, the category and signatures that pair
// shapes within one family. On the way, predicate_examples turns the example rows into the
// documented list. The distance test alone passes an additional position, which add carries into
// the signatures, the positions and the parameters.
constexpr auto PREDICATE = FunctionCategoryEnum::GEOSPATIAL_PREDICATE;

// One documented call and its answer. The answer is a bool, so both spellings that the
// documentation needs are derived from one value and cannot disagree.
struct Example {
  std::string call;
  bool expected;
  std::string note;
};

// One relationship test over "geo1" and "geo2" in the common frame of the family.
struct Predicate {
  std::string name;
  int display_order;
  // A dialect without a pair here has no form of the test; ST_CROSSES and ST_OVERLAPS leave out
  // BigQuery this way.
  std::vector<std::pair<LanguageEnum, std::string>> templates;
  // Has no effect on the templates, which must carry their own geography branch where one is
  // needed.
  bool geography;  // the geography signatures and generic types too
  std::string description;
  std::string label;
  // Descriptions of geo1 and geo2, in that order, not their names. The order matters for
  // ST_CONTAINS, whose first shape is the container.
  std::pair<std::string, std::string> parameters;
  std::string result;
  // These are views, so the text behind them must outlive the catalogue. String literals do, but a
  // string built on the spot would not.
  std::vector<std::string_view> notes;
  // Under "Geometry" and then the geography heading, when `geography_heading` is set.
  std::vector<Example> examples;
  // Also acts as the switch for headings: when empty, even "Geometry" is left out. It does not
  // hold back geography_examples, which are added either way.
  std::string geography_heading;
  std::vector<Example> geography_examples;
};

// Writes each heading before its rows. ST_INTERSECTS gives "Geometry", two rows, "Geography" and
// one row, while ST_EQUALS, which has no geography heading, gives just its two rows.
dm::ExampleList predicate_examples(const Predicate& p) {
  Examples x;
  if (!p.geography_heading.empty()) x.label("Geometry");
  const auto one = [&x](const Example& e) {
    // Fills the same two text slots in which the measurements write a number twice, such as
    // "5.0E0" and "5.0".
    x.ex(e.call, e.expected ? "TRUE" : "FALSE", e.expected ? "true" : "false", T::BOOLEAN, e.note);
  };
  for (const Example& e : p.examples) one(e);
  if (!p.geography_heading.empty()) x.label(p.geography_heading);
  for (const Example& e : p.geography_examples) one(e);
  return x.take();
}

// `extra` holds one list of allowed types for each position after the two shapes. It is empty for
// a plain test; ST_DWITHIN passes the numeric group for its threshold.
void add(GeoEntries& entries, Predicate p, std::vector<std::vector<DataTypeEnum>> extra = {}) {
  // Builds the signatures of one family on its own, so a geometry is never paired with a
  // geography. A group of n types gives n * n combinations, and an additional list of m types
  // raises that to n * n * m.
  const auto family = [&extra](const char* name) {
    std::vector<std::vector<DataTypeEnum>> positions{group(name), group(name)};
    for (const auto& e : extra) positions.push_back(e);
    return generated(positions, T::BOOLEAN);
  };
  // The `trino` field is not set, so each test keeps the default of true and needs a Trino
  // template. Signatures and `generic` both follow p.geography and must agree on which families
  // are accepted.
  GeoEntry e{.name = p.name,
             .category = PREDICATE,
             .templates = p.templates,
             .positions = {"geo1", "geo2"},
             .signatures = p.geography ? merged({family("geom_any"), family("geog_any")})
                                       : merged({family("geom_any")}),
             .description = p.description,
             .display_order = p.display_order,
             .label = p.label,
             .parameters = {{"geo1", "T", p.parameters.first}, {"geo2", "T", p.parameters.second}},
             .result = {"BOOLEAN", p.result},
             .generic = p.geography ? geom_and_geog() : group("geom_any"),
             .notes = p.notes,
             .examples = predicate_examples(p)};
  // The signatures already include the additional type, since `family` read `extra`; this brings
  // the position names and parameters to the same length. The name is fixed, so a template must
  // refer to the value as $distance.
  if (!extra.empty()) {
    e.positions.push_back("distance");
    e.parameters.push_back({"distance", "DOUBLE", "Maximum distance threshold"});
  }
  // The key is copied out first, so it does not refer into the entry that is being moved from.
  std::string name = e.name;
  // emplace does not overwrite: if the name is already in the map, the earlier entry stays. Names
  // must therefore be unique across everything that fills this map.
  entries.emplace(std::move(name), std::move(e));
}

// DuckDB flips both shapes of a geography before the planar test.
std::string duckdb_flipped(const char* fn) {
  // Both shapes must be swapped together. Swapping x and y in both is a mirror image, which leaves
  // relations such as containment unchanged, whereas swapping one would compare longitudes with
  // latitudes. The type of geo1 decides for both, because the signatures never mix families.
  const std::string f = fn;
  return "{% if gto(p('geo1')).is_geography() %} " + f +
         "(ST_FlipCoordinates($geo1), ST_FlipCoordinates($geo2)) {% else %} " + f +
         "($geo1, $geo2) {% endif %}";
}

// A complete call, not bare WKT, so it can stand directly as an argument. The examples rely on its
// extent: (1, 1) is inside, (2, 1) on the right edge and (5, 5) outside.
const char* kSquare2 = "ST_GEOMFROMTEXT('POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))')";
// Spans 0 to 10 on both axes, so (5, 5) is inside and (15, 15) outside. ST_CONTAINS and ST_WITHIN
// use it with their arguments exchanged.
const char* kSquare10 = "ST_GEOMFROMTEXT('POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))')";
// Longitude comes first: the box runs from 2.29 to 2.36 east and from 48.85 to 48.87 north, so the
// test point (2.33, 48.86) lies inside. It has to be paired with another geography.
const char* kParis =
    "ST_GEOGFROMTEXT('POLYGON ((2.29 48.85, 2.36 48.85, 2.36 48.87, 2.29 48.87, 2.29 48.85))')";

// Joins the texts in the order given, without quoting or checks, so each argument must already be
// valid SQL. The three-argument ST_DWITHIN calls are written out whole.
std::string call2(const char* fn, const std::string& a, const std::string& b) {
  return std::string(fn) + "(" + a + ", " + b + ")";
}

}  // namespace

// Each call to add stands alone, so their order does not affect the map; display_order carries the
// sequence from 100 to 900.
void add_predicate_entries(GeoEntries& entries) {
  // Shared by tests whose answer stays the same when the shapes are exchanged. ST_CONTAINS and
  // ST_WITHIN describe the role of each shape instead.
  const std::pair<std::string, std::string> either = {"First geometry or geography",
                                                      "Second geometry or geography"};
  // Sharing a boundary point is enough. The point (2, 1) on the edge of kSquare2 would both
  // intersect and touch it, while (5, 5) does neither.
  add(entries,
      {.name = "ST_INTERSECTS",
       .display_order = 100,
       .templates = {{D, duckdb_flipped("ST_Intersects")},
                     {BQ, "ST_INTERSECTS($geo1, $geo2)"},
                     {TR, "ST_Intersects($geo1, $geo2)"},
                     {DF, "ST_Intersects($geo1, $geo2)"}},
       .geography = true,
       .description = "Returns TRUE if two geometries or geographies share any portion of space.",
       .label = "Intersects",
       .parameters = either,
       .result = "TRUE if the inputs intersect, FALSE otherwise",
       .notes = {"Accepts any sub kind combination", "Equivalent to NOT ST_DISJOINT(a, b)",
                 "Both inputs must be the same type family (both GEOMETRY or both GEOGRAPHY)",
                 "Returns NULL if either input is NULL",
                 "This is the most commonly used spatial predicate for spatial joins"},
       .examples = {{call2("ST_INTERSECTS", kSquare2, "ST_GEOMPOINT(1.0, 1.0)"), true,
                     "Point inside polygon"},
                    {call2("ST_INTERSECTS", kSquare2, "ST_GEOMPOINT(5.0, 5.0)"), false,
                     "Point outside polygon"}},
       .geography_heading = "Geography",
       .geography_examples = {{call2("ST_INTERSECTS", kParis, "ST_GEOGPOINT(2.33, 48.86)"), true,
                               "Point in Paris polygon"}}});
  // A point exactly on the edge is not contained: (10, 5) lies on the border of kSquare10 and
  // shares nothing with its interior, so the answer would be FALSE, although the two intersect.
  add(entries,
      {.name = "ST_CONTAINS",
       .display_order = 200,
       .templates = {{D, duckdb_flipped("ST_Contains")},
                     {BQ, "ST_CONTAINS($geo1, $geo2)"},
                     {TR, "ST_Contains($geo1, $geo2)"},
                     {DF, "ST_Contains($geo1, $geo2)"}},
       .geography = true,
       .description = "Returns TRUE if geometry/geography A fully contains geometry/geography B.",
       .label = "Contains",
       .parameters = {"Container geometry or geography", "Contained geometry or geography"},
       .result = "TRUE if A contains B",
       .notes = {"Returns TRUE if no points of B lie outside A, and at least one point of the "
                 "interior of B lies in the interior of A",
                 "ST_CONTAINS(A, B) is equivalent to ST_WITHIN(B, A)",
                 "A geometry does not contain its boundary alone (use ST_COVERS for that)",
                 "Both inputs must be the same type family (both GEOMETRY or both GEOGRAPHY)",
                 "Returns NULL if either input is NULL"},
       .examples = {{call2("ST_CONTAINS", kSquare10, "ST_GEOMPOINT(5.0, 5.0)"), true,
                     "Polygon contains interior point"},
                    {call2("ST_CONTAINS", kSquare10, "ST_GEOMPOINT(15.0, 15.0)"), false,
                     "Point outside polygon"}},
       .geography_heading = "Geography",
       .geography_examples = {{call2("ST_CONTAINS", kParis, "ST_GEOGPOINT(2.33, 48.86)"), true,
                               "Paris polygon contains point"}}});
  // The mirror of ST_CONTAINS, with the container as the second argument. The examples use the
  // same points and polygons in exchanged order, so their answers must match those above.
  add(entries,
      {.name = "ST_WITHIN",
       .display_order = 300,
       .templates = {{D, duckdb_flipped("ST_Within")},
                     {BQ, "ST_WITHIN($geo1, $geo2)"},
                     {TR, "ST_Within($geo1, $geo2)"},
                     {DF, "ST_Within($geo1, $geo2)"}},
       .geography = true,
       .description = "Returns TRUE if geometry/geography A is fully within geometry/geography B.",
       .label = "Within",
       .parameters = {"Geometry or geography to test", "Container geometry or geography"},
       .result = "TRUE if A is within B",
       .notes = {"ST_WITHIN(A, B) is equivalent to ST_CONTAINS(B, A)",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples = {{call2("ST_WITHIN", "ST_GEOMPOINT(5.0, 5.0)", kSquare10), true,
                     "Point within polygon"},
                    {call2("ST_WITHIN", "ST_GEOMPOINT(15.0, 15.0)", kSquare10), false,
                     "Point outside polygon"}},
       .geography_heading = "Geography",
       .geography_examples = {{call2("ST_WITHIN", "ST_GEOGPOINT(2.33, 48.86)", kParis), true,
                               "Point within Paris polygon"}}});
  // For a geography, DuckDB compares a spheroid distance with the threshold, because its planar
  // ST_DWithin would measure in degrees while the threshold is in metres. The limit itself counts
  // as within: the points are 5.0 apart, so 5.0 gives TRUE and 4.0 gives FALSE. The last argument
  // to add, the numeric group, is what creates the position that $distance refers to.
  add(entries,
      {.name = "ST_DWITHIN",
       .display_order = 400,
       .templates = {{D,
                      "{% if gto(p('geo1')).is_geography() %} "
                      "ST_Distance_Spheroid(ST_FlipCoordinates($geo1), "
                      "ST_FlipCoordinates($geo2)) <= $distance {% else %} "
                      "ST_DWithin($geo1, $geo2, $distance) {% endif %}"},
                     {BQ, "ST_DWITHIN($geo1, $geo2, $distance)"},
                     {TR, "ST_Distance($geo1, $geo2) <= $distance"},
                     {DF, "ST_DWithin($geo1, $geo2, $distance)"}},
       .geography = true,
       .description = "Returns TRUE if the distance between two geometries or geographies is less "
                      "than or equal to a threshold.",
       .label = "Distance within",
       .parameters = either,
       .result = "TRUE if distance between A and B <= distance",
       .notes = {"Equivalent to ST_DISTANCE(a, b) <= distance, but potentially optimized with "
                 "spatial indexing",
                 "On GEOMETRY: distance is in SRID coordinate units",
                 "On GEOGRAPHY: distance is in meters",
                 "On Trino: transpiled to ST_Distance() <= distance (no native ST_DWithin)",
                 "Both geometry inputs must be the same type family",
                 "Returns NULL if any input is NULL"},
       .examples = {{"ST_DWITHIN(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0), 5.0)", true,
                     "Distance is exactly 5.0, within threshold"},
                    {"ST_DWITHIN(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0), 4.0)", false,
                     "Distance is 5.0, exceeds threshold of 4.0"}},
       .geography_heading = "Geography (distance in meters)",
       .geography_examples = {{"ST_DWITHIN(ST_GEOGPOINT(-122.4194, 37.7749), "
                               "ST_GEOGPOINT(-122.4089, 37.7837), 2000.0)",
                               true, "Two points in San Francisco within 2 km"}}},
      {group("numeric")});
  // Needs no type branch on DuckDB, since whether two point sets are the same does not depend on
  // the order of the axes.
  add(entries,
      {.name = "ST_EQUALS",
       .display_order = 500,
       .templates = {{D, "ST_Equals($geo1, $geo2)"},
                     {BQ, "ST_EQUALS($geo1, $geo2)"},
                     {TR, "ST_Equals($geo1, $geo2)"},
                     {DF, "ST_Equals($geo1, $geo2)"}},
       .geography = true,
       .description = "Returns TRUE if two geometries or geographies represent the same point set.",
       .label = "Spatial equality",
       .parameters = either,
       .result = "TRUE if A and B are spatially equal",
       .notes = {"Tests spatial equality, not binary equality; two geometries with "
                 "different vertex orderings can be equal",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples = {
           {"ST_EQUALS(ST_GEOMPOINT(1.0, 2.0), ST_GEOMPOINT(1.0, 2.0))", true, "Identical points"},
           {"ST_EQUALS(ST_GEOMPOINT(1.0, 2.0), ST_GEOMPOINT(3.0, 4.0))", false,
            "Different points"}}});
  // The BigQuery form keeps the NULL rule, because NOT of NULL is still NULL. For kSquare2 and (1,
  // 1) the shapes intersect, so the negation gives FALSE, as the second example expects.
  add(entries,
      {.name = "ST_DISJOINT",
       .display_order = 600,
       .templates = {{D, "ST_Disjoint($geo1, $geo2)"},
                     {BQ, "NOT ST_INTERSECTS($geo1, $geo2)"},
                     {TR, "ST_Disjoint($geo1, $geo2)"},
                     {DF, "ST_Disjoint($geo1, $geo2)"}},
       .geography = true,
       .description = "Returns TRUE if two geometries or geographies do not share any space.",
       .label = "Disjoint",
       .parameters = either,
       .result = "TRUE if A and B are disjoint",
       .notes = {"Equivalent to NOT ST_INTERSECTS(a, b)",
                 "On BigQuery: transpiled to NOT ST_INTERSECTS (no native ST_DISJOINT)",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples = {{"ST_DISJOINT(ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(5.0, 5.0))", true,
                     "Two separate points"},
                    {call2("ST_DISJOINT", kSquare2, "ST_GEOMPOINT(1.0, 1.0)"), false,
                     "Point inside polygon: not disjoint"}}});
  // The point (2, 1) lies on the right edge of kSquare2, where x is 2 and y is between 0 and 2, so
  // it meets the boundary but not the interior. (1, 1) meets the interior, which rules out
  // touching.
  add(entries,
      {.name = "ST_TOUCHES",
       .display_order = 700,
       .templates = {{D, "ST_Touches($geo1, $geo2)"},
                     {BQ, "ST_TOUCHES($geo1, $geo2)"},
                     {TR, "ST_Touches($geo1, $geo2)"},
                     {DF, "ST_Touches($geo1, $geo2)"}},
       .geography = true,
       .description =
           "Returns TRUE if two geometries share boundary points but no interior points.",
       .label = "Touches",
       .parameters = either,
       .result = "TRUE if A and B touch",
       .notes = {"Two geometries touch if they share boundary points but their interiors do not "
                 "intersect",
                 "Point to Point always returns FALSE (points have no boundary)",
                 "Both inputs must be the same type family",
                 "Returns NULL if either input is NULL"},
       .examples = {{call2("ST_TOUCHES", kSquare2, "ST_GEOMPOINT(2.0, 1.0)"), true,
                     "Point on polygon boundary"},
                    {call2("ST_TOUCHES", kSquare2, "ST_GEOMPOINT(1.0, 1.0)"), false,
                     "Point inside polygon interior: not touching"}}});
  // Separate wording for the two tests below, which accept no geography.
  const std::pair<std::string, std::string> geometries = {"First geometry", "Second geometry"};
  // With `geography` false, both the signatures and the generic types come from the geometry group
  // alone. The first two lines meet at (1, 1), an inner point of both. The second two lie on the
  // same line, but one ends at (1, 1) and the other starts at (2, 2), so they share no point.
  add(entries,
      {.name = "ST_CROSSES",
       .display_order = 800,
       .templates = {{D, "ST_Crosses($geo1, $geo2)"},
                     {TR, "ST_Crosses($geo1, $geo2)"},
                     {DF, "ST_Crosses($geo1, $geo2)"}},
       .geography = false,
       .description =
           "Returns TRUE if two geometries have some but not all interior points in common.",
       .label = "Crosses",
       .parameters = geometries,
       .result = "TRUE if A crosses B",
       .notes = {"Only meaningful for certain dimension combinations: Line/Line, Line/Polygon",
                 "Point/Point and Polygon/Polygon always return FALSE", "Not supported on BigQuery",
                 "GEOMETRY only (no GEOGRAPHY overload)", "Returns NULL if either input is NULL"},
       .examples = {{"ST_CROSSES(ST_GEOMFROMTEXT('LINESTRING (0 0, 2 2)'), "
                     "ST_GEOMFROMTEXT('LINESTRING (0 2, 2 0)'))",
                     true, "Two crossing lines"},
                    {"ST_CROSSES(ST_GEOMFROMTEXT('LINESTRING (0 0, 1 1)'), "
                     "ST_GEOMFROMTEXT('LINESTRING (2 2, 3 3)'))",
                     false, "Parallel lines do not cross"}}});
  // Overlapping requires each shape to keep a part outside the other, so a polygon lying wholly
  // within another does not count. The first pair shares the square from 2 to 3 on both axes and
  // each reaches beyond it; in the second pair one ends at 1 and the other starts at 5.
  add(entries,
      {.name = "ST_OVERLAPS",
       .display_order = 900,
       .templates = {{D, "ST_Overlaps($geo1, $geo2)"},
                     {TR, "ST_Overlaps($geo1, $geo2)"},
                     {DF, "ST_Overlaps($geo1, $geo2)"}},
       .geography = false,
       .description =
           "Returns TRUE if two geometries of the same dimension have overlapping interiors.",
       .label = "Overlaps",
       .parameters = geometries,
       .result = "TRUE if A overlaps B",
       .notes = {"Only meaningful when both operands have the same dimension (Polygon/Polygon, "
                 "Line/Line)",
                 "Different dimensions always return FALSE", "Not supported on BigQuery",
                 "GEOMETRY only (no GEOGRAPHY overload)", "Returns NULL if either input is NULL"},
       .examples = {{"ST_OVERLAPS(ST_GEOMFROMTEXT('POLYGON ((0 0, 3 0, 3 3, 0 3, 0 0))'), "
                     "ST_GEOMFROMTEXT('POLYGON ((2 2, 5 2, 5 5, 2 5, 2 2))'))",
                     true, "Two partially overlapping polygons"},
                    {"ST_OVERLAPS(ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'), "
                     "ST_GEOMFROMTEXT('POLYGON ((5 5, 6 5, 6 6, 5 6, 5 5))'))",
                     false, "Two disjoint polygons do not overlap"}}});
}

}  // namespace lumora::translator::functions::geo
