// LIKE and NOT LIKE: case-sensitive pattern matching with "%" and "_", and an escape
// character (a backslash unless one is given) that makes them literal. NOT LIKE is the
// negation of LIKE with the same escape, on both lowerings.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

sqltree::NodePtr sqlg_like_escape(sqltree::NodePtr like, const ComparisonBuild& b) {
  const dm::ExprPtr escape = b.p("escape");
  sqltree::NodePtr character = b.ne(escape) ? b.recurse(escape) : sqltree::string_literal("\\");
  return sqltree::Node::make(sqltree::Kind::Escape,
                             {{"this", std::move(like)}, {"expression", std::move(character)}});
}

std::string like_escape_clause(LanguageEnum language) {
  if (language == LanguageEnum::BIGQUERY) {
    return "{% if ne(p('escape')) %} ESCAPE {{ tplexpr(p('escape')) }}{% endif %}";
  }
  return " ESCAPE {% if ne(p('escape')) %}{{ tplexpr(p('escape')) }}{% else %}'\\'{% endif %}";
}

sqltree::NodePtr sqlg_like(const ComparisonBuild& b, bool not_like, bool ilike) {
  sqltree::NodePtr left = b.recurse(b.p("expr1"));
  sqltree::NodePtr right = b.recurse(b.p("expr2"));
  sqltree::NodePtr like = sqltree::Node::make(ilike ? sqltree::Kind::ILike : sqltree::Kind::Like,
                                              {{"this", left}, {"expression", right}});
  if (b.base_language() == LanguageEnum::BIGQUERY) {
    // BigQuery's LIKE has no ESCAPE clause; its escape character is the backslash.
    if (b.ne(b.p("escape"))) {
      const std::string name = std::string(not_like ? "NOT_" : "") + (ilike ? "ILIKE" : "LIKE");
      b.raise_user_exception(name + "-ESCAPE-NOT-SUPPORTED-DIALECT",
                             name +
                                 "() with an escape character is not available for SQL dialect "
                                 "BIGQUERY when defining " +
                                 b.defining_feature_label() + ".");
    }
  } else {
    like = sqlg_like_escape(std::move(like), b);
  }
  return not_like ? sqltree::not_(std::move(like)) : like;
}

}  // namespace lumora::translator::functions
