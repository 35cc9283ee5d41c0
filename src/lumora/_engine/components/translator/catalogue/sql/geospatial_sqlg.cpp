// The dispatch of the geospatial tree builders: the two tables, `emit`, the routines the
// builder entries share and the DuckDB-only guard.

#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"

#include <array>
#include <map>

#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::functions::geo {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::NodeList;

namespace {

// The keys in table order; each family file brings its rows, this list fixes the order.
constexpr std::array<std::string_view, 69> kKeyOrder = {"st_geompoint",
                                                        "st_geogpoint",
                                                        "st_geomfromtext",
                                                        "st_geogfromtext",
                                                        "st_astext",
                                                        "st_asgeojson",
                                                        "st_distance",
                                                        "st_area",
                                                        "st_intersects",
                                                        "st_x",
                                                        "st_y",
                                                        "st_contains",
                                                        "st_within",
                                                        "st_dwithin",
                                                        "st_equals",
                                                        "st_disjoint",
                                                        "st_touches",
                                                        "st_crosses",
                                                        "st_overlaps",
                                                        "st_length",
                                                        "st_perimeter",
                                                        "st_centroid",
                                                        "st_buffer",
                                                        "st_envelope",
                                                        "st_convexhull",
                                                        "st_simplify",
                                                        "st_intersection",
                                                        "st_union",
                                                        "st_difference",
                                                        "st_geometrytype",
                                                        "st_numpoints",
                                                        "st_numgeometries",
                                                        "st_dimension",
                                                        "st_isempty",
                                                        "st_isvalid",
                                                        "st_union_agg",
                                                        "st_makeline",
                                                        "st_makepolygon",
                                                        "st_collect",
                                                        "st_geomfromwkb",
                                                        "st_geogfromwkb",
                                                        "st_geomfromgeojson",
                                                        "st_geogfromgeojson",
                                                        "st_aswkb",
                                                        "st_togeography",
                                                        "st_togeometry",
                                                        "st_symdifference",
                                                        "st_reverse",
                                                        "st_snap_to_grid",
                                                        "st_transform",
                                                        "st_dump",
                                                        "st_azimuth",
                                                        "st_collect_agg",
                                                        "st_extent",
                                                        "st_srid",
                                                        "st_setsrid",
                                                        "st_startpoint",
                                                        "st_endpoint",
                                                        "st_geompointn",
                                                        "st_exteriorring",
                                                        "st_numinteriorrings",
                                                        "st_interiorringn",
                                                        "st_geometryn",
                                                        "st_isclosed",
                                                        "st_issimple",
                                                        "st_ispoint",
                                                        "st_isline",
                                                        "st_ispolygon",
                                                        "st_iscollection"};

// Raises the user-facing error for a function that the base language lacks. The noreturn promise
// holds only as long as raise_user_exception throws on every path; if it came back, the behaviour
// would be undefined, and the guard below relies on this.
[[noreturn]] void sqlg_not_implemented(const SqlgBuild& b, const std::string& fn,
                                       LanguageEnum dialect) {
  b.raise_user_exception(fn + "-NOT-SUPPORTED-DIALECT",
                         fn + "() is not available for SQL dialect " +
                             std::string(shared::enum_name(dialect)) + " when defining " +
                             b.defining_feature_label() + ".");
}

// The entry that serves DuckDB alone: any other base language is refused before an
// argument of the call is read.
dm::SqlglotBuilder guard_duckdb(std::string fn, dm::SqlglotBuilder builder) {
  // The name and the wrapped builder are moved into the closure, which outlives this call because
  // it is stored in the builder table.
  return [fn = std::move(fn), builder = std::move(builder)](const SqlgBuild& b) {
    // Checked when a call is translated and not when the table is built, since the base language
    // is known only from the context of that call.
    if (b.ctx.base_language != LanguageEnum::DUCKDB)
      sqlg_not_implemented(b, fn, b.ctx.base_language);
    return builder(b);
  };
}

// Two views of the same rows: spatial maps a lower-case key to its builders per dialect, and
// builders maps the upper-case SQL name to the routine that reads the arguments of a call.
struct Tables {
  dm::NameMap<DialectBuilders> spatial;
  dm::NameMap<dm::SqlglotBuilder> builders;
};

// Collects the rows of all families, checks them against the key list and fills both tables in
// list order. A gap or a duplicate stops the build with an exception, so a partly filled table is
// never returned.
Tables build_tables() {
  SpatialRows rows;
  add_constructor_rows(rows);
  add_measurement_rows(rows);
  add_predicate_rows(rows);
  add_transformation_rows(rows);
  add_property_rows(rows);
  add_component_rows(rows);
  add_aggregate_rows(rows);
  add_srid_rows(rows);
  // Holds views and pointers into rows, so rows must not grow or move once this index is filled.
  std::map<std::string_view, const SpatialRow*> by_key;
  for (const SpatialRow& row : rows) by_key.emplace(row.key, &row);
  // emplace ignores a key that is already there, so comparing both sizes exposes duplicates. With
  // st_area given twice and st_x forgotten, rows still has 69 elements but by_key only 68. A
  // misspelt key passes this test, with both sizes at 69, and is caught by the lookup in the loop
  // below.
  if (by_key.size() != kKeyOrder.size() || rows.size() != kKeyOrder.size())
    throw shared::ApplicationException("GEOSPATIAL-BUILDERS-INCOMPLETE",
                                       "The geospatial builder rows do not match their key list.");
  Tables t;
  for (std::string_view key : kKeyOrder) {
    const auto found = by_key.find(key);
    if (found == by_key.end())
      throw shared::ApplicationException("GEOSPATIAL-BUILDERS-INCOMPLETE",
                                         "No geospatial builder row for " + std::string(key) + ".");
    const SpatialRow& row = *found->second;
    DialectBuilders dialects{{"duckdb", row.duckdb}};
    // Trino is listed only when the row has a builder for it, so emit sees a missing dialect as an
    // absent pair and never calls an empty function.
    if (row.trino) dialects.emplace_back("trino", row.trino);
    t.spatial.set(row.key, std::move(dialects));
    const std::string name = pycompat::upper(row.key);
    // A row without a Trino builder is wrapped in the guard, so users of another base language get
    // the readable error before any argument is processed, and not the ValueError of emit. The
    // upper-case name also goes into that error text.
    t.builders.set(name, row.trino ? row.entry : guard_duckdb(name, row.entry));
    // A second SQL name for the same entry. It is added to builders alone, because the shared
    // entry already carries the key it needs for the dialect table.
    if (name == "ST_GEOMFROMTEXT") t.builders.set("ST_FROMTEXT", row.entry);
  }
  return t;
}

// Builds the tables on first use and keeps them for the rest of the program, which is why the
// accessors can hand out references. C++ makes this initialisation thread-safe, and if the build
// throws, the next call tries again. The row functions must not call emit or an entry while they
// run, as that would re-enter this initialisation.
const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

}  // namespace

const dm::NameMap<DialectBuilders>& spatial() { return tables().spatial; }
const dm::NameMap<dm::SqlglotBuilder>& sqlg_builders() { return tables().builders; }

// Looks up by the upper-case SQL name, such as ST_AREA, whereas emit takes the lower-case key
// st_area. An unknown name throws, so the returned reference is always valid.
const dm::SqlglotBuilder& sqlg_builder(std::string_view name) {
  const dm::SqlglotBuilder* found = sqlg_builders().find(name);
  if (!found)
    throw shared::ApplicationException("FUNCTION-BUILDER-NOT-FOUND",
                                       "No geospatial tree builder for " + std::string(name) + ".");
  return *found;
}

// Lets one entry reuse the tree of another for the same call. It goes through the builder table,
// so the DuckDB guard of the named function still applies.
SqlglotNode named_tree(const SqlgBuild& b, std::string_view name) { return sqlg_builder(name)(b); }

// Second half of the dispatch: the arguments are already trees, and only the key and the dialect
// choose the builder. An unknown key and a known key without this dialect both end in the same
// ValueError.
SqlglotNode emit(std::string_view fn, NodeList args, std::string_view dialect,
                 const SpatialOptions& options) {
  if (const DialectBuilders* dialects = spatial().find(fn)) {
    for (const auto& [name, builder] : *dialects)
      if (name == dialect) return builder(args, options);
  }
  throw pycompat::ValueError(std::string(fn) + " not mapped for dialect " + std::string(dialect));
}

std::string sqlg_dialect(const SqlgBuild& b) { return sqlg::dialect_name(b.ctx.base_language); }

bool sqlg_is_geography(const SqlgBuild& b, std::string_view param) {
  const datamodel::TypePtr type = b.gto(b.p(param));
  // An argument whose type cannot be determined gives a null pointer and counts as not geography,
  // which selects the planar form.
  return type && type->is_geography();
}

// Translates the named parameters in the order given, and that order becomes the argument order
// the dialect builder sees.
SqlglotNode sqlg_lowered(std::string_view fn, const SqlgBuild& b,
                         const std::vector<std::string_view>& params) {
  NodeList nodes;
  for (std::string_view param : params) nodes.push_back(b.recurse(b.p(param)));
  return emit(fn, std::move(nodes), sqlg_dialect(b));
}

SqlglotNode sqlg_unary(std::string_view fn, const SqlgBuild& b, std::string_view param, bool geog) {
  SqlglotNode node = b.recurse(b.p(param));
  SpatialOptions options;
  // With geog false the option stays at its default and the type of the argument is not looked up.
  if (geog) options.is_geography = sqlg_is_geography(b, param);
  return emit(fn, {std::move(node)}, sqlg_dialect(b), options);
}

// Named locals fix the order in which the two arguments are translated, geo1 before geo2.
SqlglotNode sqlg_binary(std::string_view fn, const SqlgBuild& b, bool geog) {
  SqlglotNode g1 = b.recurse(b.p("geo1"));
  SqlglotNode g2 = b.recurse(b.p("geo2"));
  SpatialOptions options;
  // Only geo1 decides the family, so the code relies on both inputs belonging to the same one; a
  // geography in geo2 alone would not be noticed here.
  if (geog) options.is_geography = sqlg_is_geography(b, "geo1");
  return emit(fn, {std::move(g1), std::move(g2)}, sqlg_dialect(b), options);
}

SpatialRow lowered_row(std::string key, SpatialBuilder duckdb, SpatialBuilder trino,
                       std::vector<std::string_view> params) {
  // Copied before the key is moved into the row, since the closure needs the same text to find its
  // dialect builders later. The params are views kept in that closure for the life of the table,
  // so they must point at string literals or other static text.
  std::string fn = key;
  return {std::move(key), std::move(duckdb), std::move(trino),
          [fn = std::move(fn), params = std::move(params)](const SqlgBuild& b) {
            return sqlg_lowered(fn, b, params);
          }};
}

// The entry of such a row reads the parameter named geo, so the catalogue entry it serves has to
// use exactly that name.
SpatialRow unary_row(std::string key, SpatialBuilder duckdb, SpatialBuilder trino, bool geog) {
  std::string fn = key;
  return {
      std::move(key), std::move(duckdb), std::move(trino),
      [fn = std::move(fn), geog](const SqlgBuild& b) { return sqlg_unary(fn, b, "geo", geog); }};
}

// Counterpart for two shapes; the parameter names geo1 and geo2 are fixed in sqlg_binary.
SpatialRow binary_row(std::string key, SpatialBuilder duckdb, SpatialBuilder trino, bool geog) {
  std::string fn = key;
  return {std::move(key), std::move(duckdb), std::move(trino),
          [fn = std::move(fn), geog](const SqlgBuild& b) { return sqlg_binary(fn, b, geog); }};
}

// Makes a builder that passes the arguments unchanged to one SQL function. It ignores the options,
// so it suits only functions that treat both families alike.
SpatialBuilder call(std::string name) {
  return [name = std::move(name)](const NodeList& args, const SpatialOptions&) {
    return sqlg::sqlg_func(name, args);
  };
}

// Swaps x and y: POINT (-122.4 37.8) becomes POINT (37.8 -122.4). DuckDB's sphere and spheroid
// functions read latitude first, while the shapes store longitude first.
SqlglotNode flip(SqlglotNode geo) {
  return sqlg::sqlg_func("ST_FlipCoordinates", {std::move(geo)});
}

// Wraps a shape in the Trino conversion that makes measurements follow the sphere and return
// metres instead of coordinate units.
SqlglotNode to_spherical_geography(SqlglotNode geo) {
  return sqlg::sqlg_func("to_spherical_geography", {std::move(geo)});
}

// Flips both inputs or neither, since flipping one alone would compare a longitude with a
// latitude. The function name is the same in both cases.
SqlglotNode duckdb_flip_binary(std::string_view fn, SqlglotNode g1, SqlglotNode g2,
                               bool is_geography) {
  if (is_geography) return sqlg::sqlg_func(fn, {flip(std::move(g1)), flip(std::move(g2))});
  return sqlg::sqlg_func(fn, {std::move(g1), std::move(g2)});
}

// Here the family also picks the function: the planar one gets the shape as it is, the geography
// one gets it with its axes swapped.
SqlglotNode duckdb_geog_unary(std::string_view fn_planar, std::string_view fn_geog, SqlglotNode geo,
                              bool is_geography) {
  if (is_geography) return sqlg::sqlg_func(fn_geog, {flip(std::move(geo))});
  return sqlg::sqlg_func(fn_planar, {std::move(geo)});
}

}  // namespace lumora::translator::functions::geo
