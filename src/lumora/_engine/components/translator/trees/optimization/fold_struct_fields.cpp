/*
 * Moves struct fields into flat `__` columns in a loop of passes, each trying three steps in
 * order: project the fields where a struct is built, add them to units that pass the struct on,
 * then redirect the `t.s.f` reads. The first step that changes the tree ends its pass, because the
 * flat maps and resolvers were taken when the pass began and have to be taken afresh. A read is
 * therefore redirected only once its source is known to project the flat column. The struct
 * projections themselves stay in the tree.
 */
#include "lumora/_engine/components/translator/trees/optimization/fold_struct_fields.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "lumora/_engine/components/translator/trees/optimization/scope.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace fold_detail {

// Only one cast is removed: CAST(CAST({...})) comes back as a cast, so callers do not take it for
// a struct. The result can be null, which they test for.
NodePtr proj_value(const NodePtr& proj) {
  NodePtr val = proj->is(Kind::Alias) ? proj->this_() : proj;
  if (val && val->is(Kind::Cast)) return val->this_();
  return val;
}

std::string flat(std::string_view struct_col, std::string_view field) {
  std::string out(struct_col);
  out += "__";
  out += field;
  return out;
}

namespace {

// Replaces the value under an equal key or else appends, by linear search, so first-seen order
// holds: entries a=1, b=2, a=3 yield a=3, b=2.
template <class Map, class K, class V>
void put(Map& map, const K& key, V value) {
  for (auto& [k, v] : map)
    if (k == key) {
      v = std::move(value);
      return;
    }
  map.emplace_back(key, std::move(value));
}

// Null means no flats are known for this unit and column. The pointer reads into `emitted`, so it
// is good only while that map is unchanged.
const std::set<std::string>* find_fields(const EmittedFlats& emitted, const std::string& unit,
                                         const std::string& base) {
  auto u = emitted.find(unit);
  if (u == emitted.end()) return nullptr;
  auto b = u->second.find(base);
  return b == u->second.end() ? nullptr : &b->second;
}

}  // namespace

std::optional<FieldOrigins> struct_field_origins(const NodePtr& proj) {
  NodePtr core = proj_value(proj);
  if (!core || !core->is(Kind::Struct)) return std::nullopt;
  FieldOrigins out;
  for (const NodePtr& entry : core->expressions()) {
    if (!entry->is(Kind::PropertyEQ) && !entry->is(Kind::Slice)) continue;
    NodePtr key = entry->this_();
    put(out, key ? key->name() : std::string(), entry->expression());
  }
  return out;
}

Constructions constructions(const NodePtr& tree) {
  Constructions out;
  for (const auto& [unit, select] : scope_units(tree)) {
    for (const NodePtr& proj : select->expressions()) {
      auto origins = struct_field_origins(proj);
      if (!origins || origins->empty()) continue;
      // Two units sharing a name and struct column share one entry, the later fields winning. The
      // construction step uses only the keys and reads the fields again from each select.
      put(out, std::make_pair(unit, proj->alias_or_name()), std::move(*origins));
    }
  }
  return out;
}

// Matches by column name alone, whatever the table or unit: one use of `s` outside the places
// allowed below, such as in a WHERE comparison, keeps the construction step off struct columns
// named `s` throughout the tree.
std::set<std::string> blocked_struct_cols(const NodePtr& tree,
                                          const std::set<std::string>& struct_cols) {
  std::set<std::string> blocked;
  for (const NodePtr& col : tree->find_all(Kind::Column)) {
    std::string name = col->name();
    if (!struct_cols.count(name)) continue;
    const Node* parent = col->parent();
    if (parent && parent->is(Kind::Dot) && parent->get_raw(Key::this_) == col.get()) continue;
    if (parent && parent->is(Kind::Select)) continue;
    if (parent && parent->is(Kind::Alias) && parent->parent() && parent->parent()->is(Kind::Select))
      continue;
    // A projection's one cast is looked through, as for the projection's value: a cast
    // struct passed on is threaded like the struct itself.
    if (parent && parent->is(Kind::Cast)) {
      const Node* up = parent->parent();
      if (up && up->is(Kind::Select)) continue;
      if (up && up->is(Kind::Alias) && up->parent() && up->parent()->is(Kind::Select)) continue;
    }
    blocked.insert(name);
  }
  return blocked;
}

std::pair<Constructions, std::set<std::string>> collapsible(const NodePtr& tree) {
  Constructions cons = constructions(tree);
  std::set<std::string> struct_cols;
  for (const auto& [key, origins] : cons) struct_cols.insert(key.second);
  std::set<std::string> blocked = blocked_struct_cols(tree, struct_cols);
  Constructions free;
  for (auto& entry : cons)
    if (!blocked.count(entry.first.second)) free.push_back(std::move(entry));
  return {std::move(free), std::move(blocked)};
}

// The threading and extraction steps skip columns without a table, so a field that is itself a
// struct column has to be qualified to be followed further. Names the resolver cannot place stay
// bare. The struct keeps its own value, hence the copy.
NodePtr qualify_origin(const NodePtr& origin, const sqltree::Resolver& resolver) {
  NodePtr copy = origin->copy();
  for (const NodePtr& col : copy->find_all(Kind::Column)) {
    if (col->has(Key::table)) continue;
    NodePtr table = resolver.get_table(col->name());
    if (!table) continue;
    col->set(Key::table, table);
  }
  return copy;
}

UnitFlats own_flats(const NodePtr& select) {
  UnitFlats out;
  for (const NodePtr& proj : select->expressions()) {
    std::string name = proj->alias_or_name();
    // Splits at the last `__`, so `s__a__b` is field `b` of base `s__a`: a struct nested as field
    // `a` of `s` is first flattened to `s__a`, which can then be flattened in its turn.
    std::size_t at = name.rfind("__");
    if (at == std::string::npos) continue;
    out[name.substr(0, at)].insert(name.substr(at + 2));
  }
  return out;
}

EmittedFlats pooled_flats(const std::vector<std::pair<std::string, NodePtr>>& units,
                          const std::vector<UnitFlats>& owns) {
  EmittedFlats out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // The first unit of a name supplies the flats and later ones can only narrow them: {a, b} and
    // then {b, c} under one base leave {b}.
    auto [slot, first] = out.try_emplace(units[i].first, owns[i]);
    if (first) continue;
    // Units in different scopes may share a name (the derived tables of two nested lookups):
    // a reference by that name reads one of them, so only the flats that every one of them
    // projects may be read through it.
    UnitFlats& shared = slot->second;
    for (auto it = shared.begin(); it != shared.end();) {
      auto mine = owns[i].find(it->first);
      std::set<std::string> both;
      if (mine != owns[i].end())
        std::set_intersection(it->second.begin(), it->second.end(), mine->second.begin(),
                              mine->second.end(), std::inserter(both, both.end()));
      if (both.empty()) {
        it = shared.erase(it);
      } else {
        it->second = std::move(both);
        ++it;
      }
    }
  }
  return out;
}

}  // namespace fold_detail

using namespace fold_detail;

NodePtr fold_struct_fields(const NodePtr& tree, std::string_view dialect, int max_passes) {
  return fold_struct_fields_in_place(tree->copy(), dialect, max_passes);
}

NodePtr fold_struct_fields_in_place(const NodePtr& tree, std::string_view /*dialect*/,
                                    int max_passes) {
  const NodePtr& copy = tree;
  // `emitted` is fixed for a pass, so flats move one unit further each time. With `s` built in c1
  // and passed on by c2 and then c3, pass 1 adds the flats to c1, pass 2 to c2, pass 3 to c3, pass
  // 4 redirects the reads and pass 5 finds nothing to do. `max_passes` therefore limits the length
  // of such chains too.
  for (int pass = 0; pass < max_passes; ++pass) {
    Constructions cons = collapsible(copy).first;
    auto units = scope_units(copy);
    std::vector<UnitFlats> owns;
    owns.reserve(units.size());
    for (const auto& unit : units) owns.push_back(own_flats(unit.second));
    EmittedFlats emitted = pooled_flats(units, owns);
    sqltree::ScopeTree scopes(copy);
    std::unordered_map<const Node*, sqltree::Resolver> resolvers;
    // Keyed by select node rather than by name, as unit names can repeat.
    for (const auto& scope : scopes.scopes())
      resolvers.emplace(scope->expression.get(), sqltree::Resolver(*scope, true));
    bool changed = false;

    // Construction step: the constructing select projects every named field. Each unit is
    // its own: one that shares its name with another gains the flats it lacks itself.
    std::set<std::pair<std::string, std::string>> foldable;
    for (const auto& entry : cons) foldable.insert(entry.first);
    for (std::size_t u = 0; u < units.size() && !foldable.empty(); ++u) {
      const auto& [unit, select] = units[u];
      // The projections the unit has now: those this step appends are flats, no structs.
      const std::size_t count = select->expressions().size();
      for (std::size_t i = 0; i < count; ++i) {
        const NodePtr proj = select->expressions()[i];
        const NodePtr core = proj_value(proj);
        if (!core || !core->is(Kind::Struct)) continue;
        const std::string column = proj->alias_or_name();
        if (!foldable.count({unit, column})) continue;
        std::optional<FieldOrigins> origins = struct_field_origins(proj);
        if (!origins || origins->empty()) continue;
        auto res_it = resolvers.find(select.get());
        // A reference into `owns`, so a field inserted below is remembered at once and a second
        // projection of the same column name in this select does not add it again.
        std::set<std::string>& have = owns[u][column];
        std::vector<std::pair<std::string, NodePtr>> fields(origins->begin(), origins->end());
        // Sorting makes the order of the new columns independent of the order of the struct
        // entries: {b, a} gives `s__a`, then `s__b`.
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [field, origin] : fields) {
          if (!have.insert(field).second) continue;
          NodePtr value =
              res_it != resolvers.end() ? qualify_origin(origin, res_it->second) : origin->copy();
          select->push(Key::expressions, sqltree::alias_(value, flat(column, field), false, true));
          changed = true;
        }
      }
    }
    if (changed) continue;

    // Threading step: units that pass a struct on pass its flats on. A unit that groups
    // passes the struct on as one of its group keys, so it groups by the flats as well:
    // they are fields of that key, one value in each group, and the groups stay the same.
    for (std::size_t u = 0; u < units.size(); ++u) {
      const NodePtr& select = units[u].second;
      // The flats this very unit projects: another unit of its name may project others.
      const UnitFlats& local = owns[u];
      const NodePtr group = select->get(Key::group);
      const bool grouped = group && !group->expressions().empty();
      NodeList snapshot = select->expressions();
      for (const NodePtr& proj : snapshot) {
        NodePtr core = proj_value(proj);
        if (!core || !core->is(Kind::Column) || !core->has(Key::table)) continue;
        std::string table = core->text(Key::table), name = core->name();
        const std::set<std::string>* src_flats = find_fields(emitted, table, name);
        if (!src_flats || src_flats->empty()) continue;
        // The flat is read under the source name and projected under the output name: `t.s AS r`
        // with field `a` adds `t.s__a AS r__a`.
        std::string dst = proj->alias_or_name();
        const std::set<std::string>* have = nullptr;
        if (auto h = local.find(dst); h != local.end()) have = &h->second;
        for (const std::string& field : *src_flats) {
          if (have && have->count(field)) continue;
          NodePtr ref = sqltree::column(flat(name, field), table, true);
          if (grouped) group->push(Key::expressions, ref->copy());
          select->push(Key::expressions, sqltree::alias_(ref, flat(dst, field), false, true));
          changed = true;
        }
      }
    }
    if (changed) continue;

    // Extraction step: t.s.f reads the flat column t.s__f.
    for (const NodePtr& dot : copy->find_all(Kind::Dot)) {
      NodePtr base = dot->this_();
      // In `t.s.f.g` the inner dot becomes `t.s__f`, leaving `t.s__f.g`, which can be redirected
      // in the same way once `s__f__g` is projected.
      if (!base || !base->is(Kind::Column) || !base->has(Key::table)) continue;
      NodePtr part = dot->expression();
      if (!part) continue;
      std::string field = part->name();
      if (field.empty()) continue;
      std::string table = base->text(Key::table), name = base->name();
      const std::set<std::string>* fields = find_fields(emitted, table, name);
      // A field that the source does not project as a flat column stays a struct read.
      if (!fields || !fields->count(field)) continue;
      dot->replace(sqltree::column(flat(name, field), table, true));
      changed = true;
    }
    if (!changed) break;
  }
  return copy;
}

}  // namespace lumora::sqlg
