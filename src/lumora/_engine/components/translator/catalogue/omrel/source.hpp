#pragma once
// The source chapter of the function catalogue (its records are data:
// catalogue/data/omrel_source.json): the constructors through which a query
// says where its data comes from (an SQL query on the offline warehouse, a view on an
// online store, mapped columns of a table or of inline data) and the internal query and
// extract entries that the source rewrites split them into.
//
// A source value is displayed as a JSON object: the key "function" with the entry's name,
// then each argument that is present under its parameter name, in parameter order. The
// display template and the tree builder below write that same object. The entries live in
// their own namespace: the core chapter has a factory of the same name for another entry.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions::source {

// The display template of a source constructor named `function` whose parameters, in
// call order, are `params`; the same text serves every dialect.
std::string display_source_sql(const std::string& function, const std::vector<std::string>& params);

// The tree builder of the same display: json_object('function', name, then key and value
// of each present parameter, alternating).
datamodel::SqlglotBuilder sqlg_source_json_object(std::string function,
                                                  std::vector<std::string> params);

}  // namespace lumora::translator::functions::source
