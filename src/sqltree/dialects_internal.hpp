#pragma once

// Shared pieces of the built-in dialects (not part of the public surface). The `write_`
// forms append to the output buffer; the others return the text.

#include <memory>
#include <string>
#include <vector>

#include "sqltree/dialect.hpp"

namespace sqltree::detail {

const Dialect& base_dialect();
std::vector<std::shared_ptr<const Dialect>> builtin_dialects();

std::string query_modifiers(const Generator& g, const Node& n);
std::string select_sql(const Generator& g, const Node& n);
std::string set_operation_sql(const Generator& g, const Node& n, std::string_view op,
                              bool distinct_word);
std::string cast_sql(const Generator& g, const Node& n, std::string_view opening);
std::string struct_base(const Generator& g, const Node& n);
std::string interval_sql(const Generator& g, const Node& n);
std::string lambda_sql(const Generator& g, const Node& n);
std::string if_as_case(const Generator& g, const Node& n);
std::string unnest_sql(const Generator& g, const Node& n);
std::string identifier_sql(const Generator& g, const Node& n);
std::string bracket_sql(const Generator& g, const Node& n);
std::string case_sql(const Generator& g, const Node& n);

void write_query_modifiers(const Generator& g, SqlBuffer& out, const Node& n);
void write_select(const Generator& g, SqlBuffer& out, const Node& n);
void write_set_operation(const Generator& g, SqlBuffer& out, const Node& n, std::string_view op,
                         bool distinct_word);
// A cast written as `opening` ("CAST(", "TRY_CAST(", ...), the value, AS and the type.
void write_cast(const Generator& g, SqlBuffer& out, const Node& n, std::string_view opening);
void write_struct_base(const Generator& g, SqlBuffer& out, const Node& n);
void write_interval(const Generator& g, SqlBuffer& out, const Node& n);
void write_if_as_case(const Generator& g, SqlBuffer& out, const Node& n);
void write_unnest(const Generator& g, SqlBuffer& out, const Node& n);
void write_identifier(const Generator& g, SqlBuffer& out, const Node& n);
void write_case(const Generator& g, SqlBuffer& out, const Node& n);
// `opening` (ending in "("), the list and ")"; nothing for an empty list.
void write_list_in_parens(const Generator& g, SqlBuffer& out, std::string_view opening,
                          const NodeList& list);
// The EXCEPT (or `except_word`) and REPLACE lists of a star.
void write_star_modifiers(const Generator& g, SqlBuffer& out, const Node& n,
                          std::string_view except_word);

}  // namespace sqltree::detail
