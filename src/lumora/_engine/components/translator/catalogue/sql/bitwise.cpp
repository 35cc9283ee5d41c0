// The bitwise chapter's tree builders (the records are data: catalogue/data/bitwise.json):
// AND, OR, XOR, NOT and the shifts over bitstrings, BIT_COUNT over integers.

#include <map>
#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;

SqlglotNode sqlg_bitwise_not(const SqlgBuild& b) {
  return sqltree::Node::make(Kind::BitwiseNot, {{"this", b.recurse(b.p("expr"))}});
}

// The value widened with its sign to 64 bits before counting: -1 counts 64 everywhere.
SqlglotNode sqlg_bit_count(const SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  if (language == LanguageEnum::DATAFUSION)
    b.raise_user_exception(
        "BIT-COUNT-NOT-SUPPORTED-DIALECT",
        "BIT_COUNT() is not available for SQL dialect DATAFUSION when defining " +
            b.defining_feature_label() + ".");
  const char* integer = language == LanguageEnum::BIGQUERY ? "INT64" : "BIGINT";
  SqlglotNode operand =
      sqltree::cast(b.recurse(b.p("value")), sqlg::dialect_data_type(language, integer));
  if (language == LanguageEnum::BIGQUERY) return sqlg::sqlg_func("BIT_COUNT", {operand});
  sqltree::NodeList args{operand};
  if (language == LanguageEnum::TRINO) args.push_back(sqltree::number_literal(64));
  return sqltree::cast(sqlg::sqlg_func("bit_count", args),
                       sqlg::dialect_data_type(language, "BIGINT"));
}

// The tree builder named by the bitwise records with their operation and arguments.
namespace trees {

// The binary operation `kind` of the arguments `left` and `right`, as the records name it:
// Trino writes the bitwise operations as functions, the others as operators.
SqlglotNode bitwise_binary_tree(const SqlgBuild& b, Kind kind, std::string_view left,
                                std::string_view right) {
  SqlglotNode l = b.recurse(b.p(left));
  SqlglotNode r = b.recurse(b.p(right));
  // DuckDB shifts a bitstring by a 32-bit count only; a literal count is read as one.
  if ((kind == Kind::BitwiseLeftShift || kind == Kind::BitwiseRightShift) &&
      !b.p(right)->is_literal())
    r = sqltree::cast(r, sqlg::dialect_data_type(b.ctx.base_language, "INT"));
  if (b.ctx.base_language == LanguageEnum::TRINO) {
    static const std::map<Kind, const char*> trino = {
        {Kind::BitwiseAnd, "bitwise_and"},
        {Kind::BitwiseOr, "bitwise_or"},
        {Kind::BitwiseXor, "bitwise_xor"},
        {Kind::BitwiseLeftShift, "bitwise_left_shift"},
        {Kind::BitwiseRightShift, "bitwise_right_shift"}};
    return sqlg::sqlg_func(trino.at(kind), {l, r});
  }
  return sqltree::Node::make(kind, {{"this", l}, {"expression", r}});
}

}  // namespace trees

}  // namespace lumora::translator::functions
