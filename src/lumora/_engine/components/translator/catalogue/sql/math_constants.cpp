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
SqlglotNode infinity_tree(const SqlgBuild& b) { return sqlg_infinity(b); }
SqlglotNode nan_tree(const SqlgBuild& b) { return sqlg_nan(b); }
SqlglotNode is_finite_tree(const SqlgBuild& b) { return sqlg_is_finite(b); }
SqlglotNode is_infinite_tree(const SqlgBuild& b) { return sqlg_is_infinite(b); }
SqlglotNode is_nan_tree(const SqlgBuild& b) { return sqlg_is_nan(b); }
SqlglotNode width_bucket_tree(const SqlgBuild& b) { return sqlg_width_bucket(b); }
SqlglotNode width_bucket_regular_tree(const SqlgBuild& b) { return sqlg_width_bucket_regular(b); }

SqlglotNode from_base_tree(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode base = b.recurse(b.p("base"));
  return sqltree::Node::make(Kind::FromBase, {{"this", expr}, {"expression", base}});
}
SqlglotNode to_base_tree(const SqlgBuild& b) { return sqlg_to_base(b); }
SqlglotNode factorial_tree(const SqlgBuild& b) { return sqlg_factorial(b); }
SqlglotNode clamp_tree(const SqlgBuild& b) { return sqlg_clamp(b); }

}  // namespace lumora::translator::functions::trees
