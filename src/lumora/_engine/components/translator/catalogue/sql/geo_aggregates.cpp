// Geospatial catalogue: the aggregates over the rows of a group (union, collection and
// extent). Their category marks them as aggregate-like for the stage compilers.

#include "lumora/_engine/components/translator/catalogue/sql/geo_records.hpp"

namespace lumora::translator::functions::geo {

namespace {

// Stamps the fields the aggregates share, after the entry is built, so a trino, category or
// positions value written in an entry's own initializer would be overwritten here. The single
// position "geo" has to match the parameter name and the $geo placeholder in the templates; an
// aggregate with a second argument or another argument name needs its own positions.
void add(GeoEntries& entries, GeoEntry e) {
  e.trino = false;
  e.category = FunctionCategoryEnum::GEOSPATIAL_AGGREGATION;
  e.positions = {"geo"};
  add_entry(entries, std::move(e));
}

// The aggregate over ZIP rows of `array`, written as WKT.
dm::ExampleList zip_example(const std::string& array, const char* aggregate, const std::string& wkt,
                            const char* note) {
  // The array text goes in unquoted as comma-separated SQL expressions, one row each, and the
  // column is named geom so the aggregate call can refer to it. The WKT is passed twice, once
  // wrapped in quotes as a SQL literal and once bare as the plain value. Nothing is escaped, so it
  // must not contain a single quote.
  return Examples()
      .ex("ZIP(ARRAY[" + array + "] AS geom).TRANSFORM(SELECT ST_ASTEXT(" + aggregate +
              "(geom))).UNWRAP_ONE()",
          "'" + wkt + "'", wkt, T::VARCHAR, note)
      .take();
}

}  // namespace

// Each entry uses designated initializers, which C++ requires in the order the fields are
// declared, so a new field cannot be slotted in anywhere. Display orders step by 100, which leaves
// room to insert an aggregate between two others.
void add_aggregate_entries(GeoEntries& entries) {
  // The expected rings start at 1 0 and 1 2 although the input squares start at 0 0 and 1 1, so
  // this text cannot be worked out by copying the inputs.
  add(entries,
      {.name = "ST_UNION_AGG",
       .templates = {{D, "ST_Union_Agg($geo)"},
                     {BQ, "ST_UNION_AGG($geo)"},
                     {TR, "geometry_union_agg($geo)"},
                     {DF, "ST_Union_Agg($geo)"}},
       .signatures = per_family(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description =
           "Aggregate function that dissolves all geometries in a group into a single geometry.",
       .display_order = 100,
       .label = "Union aggregate",
       .parameters = {{"geo", "T", "Geometry or geography column to aggregate"}},
       .result = {"GEOMETRY or GEOGRAPHY", "Dissolved union of all input geometries"},
       .generic = geom_and_geog(),
       .notes = {"Dissolves all geometries in the group, merging shared boundaries",
                 "On Trino: transpiled to geometry_union_agg()",
                 "Disjoint inputs are not merged into one connected polygon: the result is often "
                 "a **MULTIPOLYGON** (or similar multi-part type) with one part per separate "
                 "island",
                 "NULL inputs are ignored", "Returns NULL if all inputs are NULL",
                 "Typical doc pattern: build rows with ``ZIP(ARRAY[...] AS col)`` then "
                 "``.TRANSFORM(SELECT ST_ASTEXT(ST_UNION_AGG(col)))`` (same shape as other "
                 "aggregates)"},
       .examples = zip_example(
           "ST_GEOMFROMTEXT('POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))'), ST_GEOMFROMTEXT('POLYGON ((1 "
           "1, 2 1, 2 2, 1 2, 1 1))')",
           "ST_UNION_AGG",
           "MULTIPOLYGON (((1 0, 0 0, 0 1, 1 1, 1 0)), ((1 2, 2 2, 2 1, 1 1, 1 2)))",
           "Two non-touching squares: result is one MULTIPOLYGON with two parts (ZIP + "
           "TRANSFORM)")});
  // The D template first gathers the group into a list, and ORDER BY makes the order of the parts
  // independent of row order. BQ and TR reuse the union templates, so two squares sharing an edge
  // would come back as one polygon there. The example uses two distinct points, which have no
  // boundary to dissolve.
  add(entries,
      {.name = "ST_COLLECT_AGG",
       .templates = {{D, "ST_Collect(list($geo ORDER BY $geo))"},
                     {BQ, "ST_UNION_AGG($geo)"},
                     {TR, "geometry_union_agg($geo)"},
                     {DF, "ST_Collect($geo)"}},
       .signatures = per_family(T::GEOM_MULTIANY, T::GEOG_MULTIANY),
       .description = "Aggregate function that collects all geometries in a group into a single "
                      "GeometryCollection without dissolving boundaries.",
       .display_order = 200,
       .label = "Collect aggregate",
       .parameters = {{"geo", "T", "Geometry or geography column to aggregate"}},
       .result = {"GEOMETRY or GEOGRAPHY",
                  "A GeometryCollection or Multi* containing all input geometries"},
       .generic = geom_and_geog(),
       .notes = {"Unlike ST_UNION_AGG, does not dissolve shared boundaries; sub-geometries are "
                 "kept separate",
                 "On BigQuery and Trino: transpiled to ST_UNION_AGG / geometry_union_agg "
                 "(boundaries may dissolve)",
                 "NULL inputs are ignored", "Returns NULL if all inputs are NULL"},
       .examples = zip_example("ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(1.0, 1.0)", "ST_COLLECT_AGG",
                               "MULTIPOINT (0 0, 1 1)",
                               "Collect aggregate over two points (ZIP + TRANSFORM)")});
  // Dissolving shapes does not move their outermost coordinates, so the envelope of the union is
  // the envelope of the group. For points (0, 0) and (3, 4), x spans 0 to 3 and y spans 0 to 4,
  // which gives the four corners in the example. Signatures and generic group cover geometry
  // alone, unlike the two entries above, and there is no BQ template.
  add(entries,
      {.name = "ST_EXTENT",
       .templates = {{D, "ST_Envelope(ST_Union_Agg($geo))"},
                     {TR, "ST_Envelope(geometry_union_agg($geo))"},
                     {DF, "ST_Envelope(ST_Union_Agg($geo))"}},
       .signatures = geometries_to(T::GEOM_POLYGON),
       .description = "Aggregate function that returns the bounding box of all geometries in a "
                      "group as a polygon.",
       .display_order = 300,
       .label = "Extent",
       .parameters = {{"geo", "T", "Geometry column to aggregate"}},
       .result = {"GEOM_POLYGON", "Axis-aligned bounding rectangle enclosing all input geometries"},
       .generic = group("geom_any"),
       .notes = {"Equivalent to ST_ENVELOPE(ST_UNION_AGG(geo)) but potentially more efficient",
                 "GEOMETRY only; for GEOGRAPHY use ST_CONVEXHULL(ST_UNION_AGG(geo)) instead",
                 "Not supported on BigQuery", "NULL inputs are ignored",
                 "Returns NULL if all inputs are NULL"},
       .examples = zip_example("ST_GEOMPOINT(0.0, 0.0), ST_GEOMPOINT(3.0, 4.0)", "ST_EXTENT",
                               "POLYGON ((0 0, 3 0, 3 4, 0 4, 0 0))",
                               "Bounding box over two points (ZIP + TRANSFORM)")});
}

}  // namespace lumora::translator::functions::geo
