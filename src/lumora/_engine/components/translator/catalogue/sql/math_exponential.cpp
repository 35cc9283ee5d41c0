// The tree builders of SQRT, CBRT, EXP, LN, LOG and the power (the POW function and the
// ^ / ** operator); the records are data (catalogue/data/math.json).

#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

std::optional<std::int64_t> exact_integer_power(const datamodel::Feature& feature,
                                                const datamodel::LocalFeatures& local_features) {
  const datamodel::TypePtr& type = feature.feature_type;
  if (!type || !type->is_xxxint()) return std::nullopt;
  const std::optional<std::int64_t> value =
      inference::folded_int_call(feature, type, local_features);
  constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
  if (!value || (*value <= kExactInDouble && *value >= -kExactInDouble)) return std::nullopt;
  return value;
}

}  // namespace lumora::translator::functions

namespace lumora::translator::functions::trees {

using sqltree::Kind;

namespace {

SqlglotNode unary_node(const SqlgBuild& b, Kind kind) {
  return sqltree::Node::make(kind, {{"this", b.recurse(b.p("expr"))}});
}

}  // namespace

SqlglotNode sqrt_tree(const SqlgBuild& b) { return unary_node(b, Kind::Sqrt); }
SqlglotNode cbrt_tree(const SqlgBuild& b) { return unary_node(b, Kind::Cbrt); }
SqlglotNode exp_tree(const SqlgBuild& b) { return unary_node(b, Kind::Exp); }
SqlglotNode ln_tree(const SqlgBuild& b) { return unary_node(b, Kind::Ln); }

// The power cast to the type of the feature being defined: an integer power stays integer.
SqlglotNode pow_tree(const SqlgBuild& b) {
  if (const datamodel::Feature* feature = b.ctx.local_features.get(b.identifier)) {
    if (const std::optional<std::int64_t> exact =
            exact_integer_power(*feature, b.ctx.local_features))
      return sqltree::cast(sqltree::number_literal(*exact), b.type_for());
  }
  SqlglotNode base = b.recurse(b.p("expr"));
  SqlglotNode exponent = b.recurse(b.p("power"));
  return sqltree::cast(sqltree::Node::make(Kind::Pow, {{"this", base}, {"expression", exponent}}),
                       b.type_for());
}

}  // namespace lumora::translator::functions::trees
