// The tree builders of the angle conversions (RADIANS, DEGREES), the trigonometric
// functions with ATAN2 and the hyperbolic functions: a node class each over the lowered
// argument; the records are data (catalogue/data/math.json).

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::trees {

using sqltree::Kind;

namespace {

SqlglotNode unary_node(const SqlgBuild& b, Kind kind) {
  return sqltree::Node::make(kind, {{"this", b.recurse(b.p("expr"))}});
}

}  // namespace

SqlglotNode radians_tree(const SqlgBuild& b) { return unary_node(b, Kind::Radians); }
SqlglotNode degrees_tree(const SqlgBuild& b) { return unary_node(b, Kind::Degrees); }
SqlglotNode cos_tree(const SqlgBuild& b) { return unary_node(b, Kind::Cos); }
SqlglotNode sin_tree(const SqlgBuild& b) { return unary_node(b, Kind::Sin); }
SqlglotNode tan_tree(const SqlgBuild& b) { return unary_node(b, Kind::Tan); }
SqlglotNode acos_tree(const SqlgBuild& b) { return unary_node(b, Kind::Acos); }
SqlglotNode asin_tree(const SqlgBuild& b) { return unary_node(b, Kind::Asin); }
SqlglotNode atan_tree(const SqlgBuild& b) { return unary_node(b, Kind::Atan); }
SqlglotNode cosh_tree(const SqlgBuild& b) { return unary_node(b, Kind::Cosh); }
SqlglotNode sinh_tree(const SqlgBuild& b) { return unary_node(b, Kind::Sinh); }
SqlglotNode tanh_tree(const SqlgBuild& b) { return unary_node(b, Kind::Tanh); }

// ATAN2(y, x): y first in the tree as in the template and every dialect.
SqlglotNode atan2_tree(const SqlgBuild& b) {
  SqlglotNode y = b.recurse(b.p("y"));
  SqlglotNode x = b.recurse(b.p("x"));
  return sqltree::Node::make(Kind::Atan2, {{"this", y}, {"expression", x}});
}

}  // namespace lumora::translator::functions::trees
