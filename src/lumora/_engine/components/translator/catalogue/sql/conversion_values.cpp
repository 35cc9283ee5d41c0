// The tree builders of the value constructors of the conversion chapter (PARENTHESIZED,
// NULL, EMPTY and the backtick constructor) and of the type reports TYPEOF and SQLTYPEOF;
// the records are data (catalogue/data/conversion.json).
//
// TYPEOF is known when the query is compiled: both emitters write the query-language type
// of the argument as a string constant and the target evaluates no type function.
// SQLTYPEOF asks the target for its own spelling at run time.

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::trees {

using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodePtr;

// A typed NULL is a cast of NULL to the feature's own type; an untyped one is VARCHAR by
// convention (STRING on BigQuery, which has no VARCHAR).
NodePtr null_tree(const sqlg::SqlgBuild& b) {
  if (b.ne(b.p("type"))) return sqltree::cast(sqltree::null(), b.type_for());
  const char* name = b.ctx.base_language == LanguageEnum::BIGQUERY ? "STRING" : "VARCHAR";
  return sqltree::cast(sqltree::null(), sqlg::dialect_data_type(b.ctx.base_language, name));
}

// EMPTY fills an optional argument left out; in SQL it is the text 'EMPTY()'.
NodePtr empty_tree(const sqlg::SqlgBuild&) { return sqltree::string_literal("EMPTY()"); }

NodePtr parenthesized_tree(const sqlg::SqlgBuild& b) {
  return sqltree::paren(b.recurse(b.p("expr")));
}

// A value written between backticks is its text, lowered as it stands, as the template
// writes it.
NodePtr backtick_tree(const sqlg::SqlgBuild& b) { return b.recurse(b.p("value")); }

// The argument is not lowered: only its compile-time type is written.
NodePtr typeof_tree(const sqlg::SqlgBuild& b) {
  return sqltree::string_literal(b.gto(b.p("expr"))->serialize(LanguageEnum::OMREL));
}

NodePtr sqltypeof_tree(const sqlg::SqlgBuild& b) {
  return sqltree::Node::make(Kind::Typeof, {{sqltree::Key::this_, b.recurse(b.p("expr"))}});
}

}  // namespace lumora::translator::functions::trees
