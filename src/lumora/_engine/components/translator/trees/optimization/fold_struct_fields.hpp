#pragma once
// Cross-CTE struct collapse via field threading: a struct of named fields built in one
// scope unit and read field by field elsewhere (`t.s.f`) is turned into flat columns
// (`s__f`): the constructing select projects every field, each unit that passes the struct
// on passes the flats on under its own output name, and extractions read the flat column.
// Struct columns used in any other way are left alone. Repeats until nothing changes, at
// most `max_passes` times.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"
#include "sqltree/optimizer/scope.hpp"

namespace lumora::sqlg {

NodePtr fold_struct_fields(const NodePtr& tree, std::string_view dialect = "duckdb",
                           int max_passes = 300);
// The same on a tree the caller owns: changed in place and returned.
NodePtr fold_struct_fields_in_place(const NodePtr& tree, std::string_view dialect = "duckdb",
                                    int max_passes = 300);

// The analyses the pass is built from.
namespace fold_detail {

// Field name to the value node inside the struct constructor, in entry order (a repeated
// name keeps its first place and takes the later value).
using FieldOrigins = std::vector<std::pair<std::string, NodePtr>>;
// (unit name, struct column name) to its field origins, in unit then projection order.
using Constructions = std::vector<std::pair<std::pair<std::string, std::string>, FieldOrigins>>;
// Base column name to the flat fields one unit projects.
using UnitFlats = std::map<std::string, std::set<std::string>>;
// Unit name to the flats a reference by that name may read: those of the unit, and for a
// name that several units share, those that all of them project.
using EmittedFlats = std::map<std::string, UnitFlats>;

// One alias and then one cast looked through.
NodePtr proj_value(const NodePtr& proj);
std::string flat(std::string_view struct_col, std::string_view field);
std::optional<FieldOrigins> struct_field_origins(const NodePtr& proj);
Constructions constructions(const NodePtr& tree);
std::set<std::string> blocked_struct_cols(const NodePtr& tree,
                                          const std::set<std::string>& struct_cols);
std::pair<Constructions, std::set<std::string>> collapsible(const NodePtr& tree);
NodePtr qualify_origin(const NodePtr& origin, const sqltree::Resolver& resolver);
// The flats one unit's select projects.
UnitFlats own_flats(const NodePtr& select);
// The flats by unit name of `units`, given the flats each projects (`owns`, in their order).
EmittedFlats pooled_flats(const std::vector<std::pair<std::string, NodePtr>>& units,
                          const std::vector<UnitFlats>& owns);

}  // namespace fold_detail

}  // namespace lumora::sqlg
