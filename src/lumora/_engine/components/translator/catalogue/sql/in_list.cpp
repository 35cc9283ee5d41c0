// IN and NOT IN over a list of candidates. Scalars use the dialect's IN; ARRAY and ROW
// operands compare by the three-valued equality of composites (NULL when either side is or
// holds a NULL), and FLOAT/DOUBLE operands by the equality EQUALS writes for them, joined by
// OR; so do DECIMALs whose widening passes the 38-digit cap, each equality exact.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

namespace {

bool is_composite(const dm::TypePtr& t) { return t && (t->is_array() || t->is_row()); }

}  // namespace

sqltree::NodePtr sqlg_in_list(const ComparisonBuild& b, bool not_in) {
  const dm::ExprPtr probe = b.p("expr");
  const dm::TypePtr probe_type = b.gto(probe);
  const std::vector<dm::ExprPtr> candidates = b.inner_exprs(b.p("list_of_exprs"));
  std::vector<dm::TypePtr> types;
  for (const dm::ExprPtr& c : candidates) types.push_back(b.gto(c));
  bool composite = is_composite(probe_type);
  bool floating = probe_type && probe_type->is_xxxfloat();
  for (const dm::TypePtr& t : types) {
    composite = composite || is_composite(t);
    floating = floating || (t && t->is_xxxfloat());
  }

  // Decimals that the dialect would compare in a widening of them all past the 38-digit cap
  // are compared one candidate at a time, each equality exact.
  std::vector<dm::TypePtr> all_types{probe_type};
  all_types.insert(all_types.end(), types.begin(), types.end());
  const bool past_cap = decimals_compare_past_cap(b.base_language(), all_types);
  if (!composite && !floating && !past_cap) {
    sqltree::NodePtr value = b.recurse(probe);
    sqltree::NodeList nodes;
    for (const dm::ExprPtr& c : candidates) nodes.push_back(b.recurse(c));
    sqltree::NodePtr in =
        sqltree::Node::make(sqltree::Kind::In, {{"this", value}, {"expressions", nodes}});
    return not_in ? sqltree::not_(std::move(in)) : in;
  }
  if (candidates.empty()) {
    b.raise_user_exception("IN-LIST-EMPTY",
                           "IN_LIST() requires at least one candidate when defining " +
                               b.defining_feature_label() + ".");
  }
  sqltree::NodePtr result;
  // The probe is lowered once: the first equality takes its node and each later use
  // attaches a copy, since a node lives in one place of a tree.
  const sqltree::NodePtr value = b.recurse(probe);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const sqltree::NodePtr candidate = b.recurse(candidates[i]);
    // FLOAT and DOUBLE compare as `=` compares them: a NaN gives NULL, and the values
    // are compared at the default precision, which the dialect's IN knows nothing of.
    sqltree::NodePtr term =
        floating   ? sqlg_float_equals(b, value, probe_type, candidate, types[i])
        : past_cap ? sqlg_decimal_exact_compare(b, sqltree::Kind::EQ, {value, probe_type},
                                                {candidate, types[i]})
                   : sqlg_wrap_nested_null_unknown(b, {{value, probe_type}, {candidate, types[i]}},
                                                   sqltree::eq(value, candidate));
    result = result ? sqltree::or_({result, term}) : term;
  }
  return not_in ? sqltree::not_(sqltree::paren(std::move(result))) : result;
}

}  // namespace lumora::translator::functions
