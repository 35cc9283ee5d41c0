#pragma once

// The inner queries that the stages of a lookup and of an EXTEND ... VIA compile from a set of
// their own, kept on the thread for the request compiled again, which builds the same inner
// set and compiles it to the same query.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator {

// The key under which the query of `inner` for the selection `select` (which is also the
// enclosing row) is kept, compiled under the reference `site` with the text (`text_wanted`)
// and the columns (`columns_wanted`) asked for, or none when it is compiled afresh.
std::optional<std::string> kept_inner_query_key(const datamodel::LocalFeatures& inner,
                                                const std::vector<std::string>& select,
                                                std::string_view site, bool tree_road,
                                                bool text_wanted, bool columns_wanted);

// A fresh copy of the query kept under `key`, else the query `compile` gives, which is kept
// under `key` (when there is one) if the compilation stored no output entry and wrote no log
// record.
FetchSqlQueryResult kept_or_compiled_inner_query(
    const std::optional<std::string>& key, bool tree_road,
    const std::function<FetchSqlQueryResult()>& compile);

}  // namespace lumora::translator
