#pragma once
// The request's own SQL texts that a tree-road text holds, and the reading of such a text
// with those SQL texts set aside and put back as written: the tree road's reader does not
// follow every query DuckDB (or the request's engine) reads, and that SQL must reach the
// engine as the request wrote it, as it does on the template road.

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "sqltree/node.hpp"

namespace lumora::sqlg {

// One SQL text the request writes, with the feature that holds it and that feature's function.
struct OwnSqlText {
  std::string feature;
  std::string function;
  std::string text;
};

// Adds to `out` the request's own SQL text that `feature` holds, as a source text holds it,
// unless `out` has it already; such a text names no CTE of the plan. They are the queries of
// EXTERNAL_SQL and EXTERNAL_VIEW sources in the engine's wrapping (their doubled single quotes
// made single) and as the request wrote them inside it, the SQL of a BIND_COLUMNS and the
// query of a BIND_SQL the request writes.
void add_own_sql_text(const datamodel::Feature& feature, const datamodel::LocalFeatures& lf,
                      std::vector<OwnSqlText>& out);

// The tree of `text` read in `dialect` with each of `queries` that it holds set aside: each
// stands aside as a SELECT of one marked column while the rest is read, and then goes back in
// as verbatim text, so that the names around it are read and that SQL reaches the engine as
// written. A query is found as a whole bracketed query of its own, token by token (the text
// may indent it anew), outside the text's literals and comments; longer queries are found
// first and none inside another's place. The marker is one the text does not hold, and only
// the stand-ins placed are taken back. Null when no query was set aside or a stand-in is not
// a bracketed query of its own, which could not take the query back; throws the reader's
// error when the text without those queries cannot be read either.
sqltree::NodePtr parse_around_own_sql(const std::string& text,
                                      const std::vector<std::string>& queries,
                                      std::string_view dialect);

}  // namespace lumora::sqlg
