// The tree builders of the constants E, PI, INFINITY and NAN, the finiteness tests, the
// width buckets, base conversion, FACTORIAL and CLAMP; the records are data
// (catalogue/data/math.json).

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::trees {

using sqltree::Kind;

// E is always written EXP(1): no dialect is asked for an E function.
SqlglotNode e_tree(const SqlgBuild&) {
  return sqltree::Node::make(Kind::Exp, {{"this", sqltree::number_literal(1)}});
}
SqlglotNode pi_tree(const SqlgBuild&) { return sqltree::Node::make(Kind::Pi, {}); }

SqlglotNode from_base_tree(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode base = b.recurse(b.p("base"));
  return sqltree::Node::make(Kind::FromBase, {{"this", expr}, {"expression", base}});
}

}  // namespace lumora::translator::functions::trees
