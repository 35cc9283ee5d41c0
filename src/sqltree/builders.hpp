#pragma once

// Constructors of SQL-tree nodes: the building blocks that query builders and function
// builders call.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sqltree/node.hpp"

namespace sqltree {

// An identifier. Without `quoted`, it is quoted exactly when the name is not a plain
// word: a letter or underscore followed by letters, digits and underscores (non-ASCII
// letters count as letters).
NodePtr to_identifier(std::string_view name, std::optional<bool> quoted = std::nullopt);
bool is_safe_identifier(std::string_view name);

// A column reference `table.name` (empty parts are left out). The parts are identifiers
// made by `to_identifier` with the given quoting.
NodePtr column(std::string_view name, std::string_view table = "",
               std::optional<bool> quoted = std::nullopt);
NodePtr column(NodePtr identifier, NodePtr table = nullptr);
NodePtr star();

// A table reference; a dotted name is split into catalog, db and table.
NodePtr to_table(std::string_view name, std::optional<bool> quoted = std::nullopt);
NodePtr table(NodePtr identifier, std::string_view alias = "");

// `expression AS alias`. With `table`, the alias is a table alias (for sources).
NodePtr alias_(NodePtr expression, std::string_view alias, bool table = false,
               std::optional<bool> quoted = std::nullopt);
NodePtr alias_(NodePtr expression, NodePtr alias_identifier);
NodePtr table_alias(std::string_view name, std::vector<std::string> columns = {},
                    std::optional<bool> quoted = std::nullopt);

// Literals and constants.
NodePtr string_literal(std::string_view text);
NodePtr number_literal(std::string_view text);
NodePtr number_literal(std::int64_t value);
NodePtr number_literal(double value);
inline NodePtr number_literal(int value) {
  return number_literal(static_cast<std::int64_t>(value));
}
NodePtr null();
NodePtr true_();
NodePtr false_();
NodePtr boolean(bool value);
NodePtr var(std::string_view text);
NodePtr placeholder(std::string_view name = "");
NodePtr raw_sql(std::string_view text);  // verbatim SQL, written out unchanged

// CAST(expression AS type). A type text is read with `DataType::build` in `dialect`.
// A cast of a cast to the same type returns the inner cast.
NodePtr cast(NodePtr expression, NodePtr to);
NodePtr cast(NodePtr expression, std::string_view to, std::string_view dialect = "");
NodePtr try_cast(NodePtr expression, NodePtr to);

// Conditions: AND/OR of the given conditions (nulls are skipped); operands that are
// themselves AND/OR are parenthesised. NOT parenthesises an AND/OR operand.
NodePtr and_(NodeList conditions);
NodePtr or_(NodeList conditions);
NodePtr not_(NodePtr condition);
NodePtr paren(NodePtr expression);

// Binary and unary nodes.
NodePtr binary(Kind kind, NodePtr left, NodePtr right);
NodePtr unary(Kind kind, NodePtr operand);
NodePtr eq(NodePtr left, NodePtr right);
NodePtr is_null(NodePtr operand);

// A call by function name: a name that a kind is known by gives that kind with the
// arguments bound to its parameters in order; any other name gives `Anonymous` with the
// name as written and the arguments in order.
NodePtr func(std::string_view name, NodeList args);
std::optional<Kind> function_kind(std::string_view name);
NodePtr anonymous(std::string_view name, NodeList args);

// CASE WHEN c1 THEN r1 ... ELSE d END.
NodePtr case_(std::vector<std::pair<NodePtr, NodePtr>> branches, NodePtr default_ = nullptr,
              NodePtr operand = nullptr);
NodePtr if_(NodePtr condition, NodePtr then, NodePtr otherwise = nullptr);
NodePtr lambda(std::vector<std::string> parameters, NodePtr body);
NodePtr interval(NodePtr quantity, std::string_view unit);
NodePtr array(NodeList elements);
NodePtr tuple(NodeList elements);
NodePtr dot(NodePtr left, NodePtr right);
NodePtr bracket(NodePtr value, NodeList index);
NodePtr ordered(NodePtr expression, bool desc = false,
                std::optional<bool> nulls_first = std::nullopt);
NodePtr window(NodePtr function, NodeList partition_by = {}, NodeList order_by = {},
               NodePtr spec = nullptr);

// Queries.
NodePtr select(NodeList items);
NodePtr subquery(NodePtr query, std::string_view alias = "", bool quoted = false);
NodePtr union_(NodePtr left, NodePtr right, bool distinct = true);
NodePtr except_(NodePtr left, NodePtr right, bool distinct = true);
NodePtr intersect_(NodePtr left, NodePtr right, bool distinct = true);
NodePtr cte(NodePtr query, std::string_view alias, bool quoted = false);
NodePtr values(std::vector<NodeList> rows, std::string_view alias = "",
               std::vector<std::string> columns = {});
NodePtr unnest(NodeList arrays, std::string_view alias = "", std::vector<std::string> columns = {},
               NodePtr offset = nullptr);

// Placeholders: `:name` (named) and `?` (positional) nodes.
// Replaces every named placeholder found in `named` and, in order, every positional
// placeholder by copies of the given nodes. Works on a copy of `tree`.
NodePtr replace_placeholders(const NodePtr& tree,
                             const std::map<std::string, NodePtr, std::less<>>& named,
                             const NodeList& positional = {});

}  // namespace sqltree
