/*
 * Stateless helpers that build call and predicate nodes through the tree library and choose a
 * function name by dialect.
 */
#include "lumora/_engine/components/translator/trees/nodes.hpp"

#include <utility>

namespace lumora::sqlg {

SqlglotNode sqlg_func(std::string_view name, sqltree::NodeList args) {
  return sqltree::func(name, std::move(args));
}

sqltree::NodePtr combine_and_predicates(sqltree::NodePtr left, sqltree::NodePtr right) {
  // AND binds tighter than OR: unguarded, a OR b joined with c would read as a OR (b AND c).
  // Neither operand may be null.
  auto guard = [](sqltree::NodePtr p) {
    return p->is(sqltree::Kind::Or) ? sqltree::paren(std::move(p)) : p;
  };
  return sqltree::paren(
      sqltree::binary(sqltree::Kind::And, guard(std::move(left)), guard(std::move(right))));
}

std::string_view wkt_reader_function(shared::LanguageEnum language) {
  // Any language but TRINO gets the second name; none is refused here.
  return language == shared::LanguageEnum::TRINO ? "ST_GeometryFromText" : "ST_GeomFromText";
}

}  // namespace lumora::sqlg
