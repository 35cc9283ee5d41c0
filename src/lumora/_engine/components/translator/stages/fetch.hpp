#pragma once
// The SQL driver: the query of one selection over one feature set, in one language.
//
// The template road hands the selection to `create_query` and post-processes the text;
// the tree road (feature sets that ask for the SQL-tree emitter) assembles the query as
// one SQL tree, runs the pipeline of the optimisation level the options name, and renders
// the tree in the target dialect. Either way the result carries the SQL text, the query's
// output columns and required inputs as (name, type) pairs, and on the tree road the tree.
//
// A call whose reference names a purpose of its own (anything but the current compilation's
// reference) runs as a nested compilation: the reference is pushed on the output-data
// stack for the call, so reference-dependent rules see the purpose in the path.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/plan/stage_plan.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator {

// The join keys of a nested selection over the rows of every key at once (the bound features
// of an EXTEND ... VIA ... BIND TO), and, for each GROUP BY key of its aggregates computed from
// some of them (a formula of one, or a field of a source row bound to one), those keys. An
// aggregate grouped by such a key has groups of its own, and each join key gets the value of
// the group it falls in.
struct BoundKeyColumns {
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::string>, std::less<>> read_by_group_key;
};

struct FetchSqlQueryArgs {
  const datamodel::QueryAttributes* query_attributes = nullptr;
  // The features to compile; the driver refreshes, layers and may re-seed them.
  datamodel::LocalFeatures* local_features_specific = nullptr;
  std::vector<std::string> features_non_affected;
  shared::LanguageEnum language = shared::LanguageEnum::OMREL;
  std::optional<std::vector<std::string>> options;
  bool debug_mode = false;
  std::optional<std::string> reference;
  // A nested compilation that adds its CTEs to the caller's plan (template road).
  StagePlan* stage_plan = nullptr;
  // Whether the features already went through the internal rewrites that follow the
  // canonical base (a copy of the orchestrator's rewritten base); when not, the driver
  // runs them first.
  bool internal_rewrites_applied = false;
  // The features revision of the set when the caller typed every feature of it (a nested
  // compile's entry): while the set holds the same features, the table binding does not type
  // the features it binds again.
  std::optional<std::uint64_t> features_typed_at;
  // Whether the caller reads the SQL text. On the tree road a nested compile whose caller
  // reads only the tree (and keeps no record of the text) leaves `query` empty: the tree
  // still goes through the writer, so that a node the dialect cannot write is refused
  // here, named by the inner feature, and not later in the outer query.
  bool text_wanted = true;
  // Whether the caller reads the output and input columns; a nested compile whose caller
  // keeps no record of them leaves both empty.
  bool columns_wanted = true;
  // Whether the final SELECT names each column by its feature's name, quoted, as the query's
  // CTEs name it, in place of the clean name that a request's own final SELECT gives: a stage
  // that embeds this query reads its columns by their features' names (template road; the
  // tree road names them so always).
  bool columns_by_feature_name = false;
  // The selected columns that come from the enclosing row, when the caller names them here
  // rather than in the query attributes (see QueryAttributes::enclosing_row_columns).
  const std::vector<std::string>* enclosing_row_columns = nullptr;
  // The enclosing-row columns that are the keys the caller joins the query's rows on, over
  // rows of every key at once rather than of one outer row (see BoundKeyColumns).
  const BoundKeyColumns* bound_key_columns = nullptr;
  // Whether the query is compiled inside another request (the inner query of a TRANSFORM,
  // an EXTEND or a RELATED, a RECURSE step, a bound table): its text goes into the outer
  // request's, whose final text alone is folded to lower case on DataFusion, so that the
  // outer stages find the names they gave the inner text as they wrote them.
  bool nested = false;
};

struct FetchSqlQueryResult {
  // The SQL text.
  std::string query;
  // (name, type text) tuples: the selected columns in selection order, and the INPUT
  // features the compiled closure reads, in the feature set's order. Types are written
  // in the query language's form ("BIGINT", "ARRAY(VARCHAR)").
  pycompat::Value outputs = pycompat::Value::list();
  pycompat::Value inputs = pycompat::Value::list();
  // The name of the CTE the final SELECT reads, when known.
  std::optional<std::string> terminal_cte;
  // The optimised query tree (tree road only).
  sqltree::NodePtr query_tree;
};

// Refuses with "TYPE-VALUE-IN-SQL" the selected or ordering feature `name` when `type` is the
// type of types or an array or row holding it: a type value (TYPE 'BIGINT') is known only
// while the request compiles, in the places of a call that take a type, and has no SQL value;
// written as the bare type name, the database would read it as a column.
void refuse_type_valued_column(std::string_view name, const datamodel::Type& type,
                               const datamodel::LocalFeatures& lf);

// Refuses a call without query attributes or features ("FETCH-ARGUMENT-MISSING"); the
// errors of the compilation pass unchanged.
FetchSqlQueryResult fetch_sql_query(const FetchSqlQueryArgs& args);
// The columns of the running compilation that come from the enclosing row (see
// QueryAttributes::enclosing_row_columns); none outside a nested selection.
const std::vector<std::string>& enclosing_row_columns();
// The enclosing-row columns of the running compilation that are join keys over rows of every
// key at once (see FetchSqlQueryArgs::bound_key_columns); none outside such a selection.
const BoundKeyColumns* bound_key_columns();

// Fills the rewrites' slot for the nested compilation of BIND_VALUES tables with this
// driver. Once per process; the driver's entry and the request set-up call it.
void install_nested_table_query();

// The text-level post-processing of emitted SQL: lower case outside quotes for DataFusion,
// unless the text is `nested` in another request's (which folds its whole text); for the
// template emitter at the level flat_collapsed_opt, the text optimiser as well.
std::string postprocess_sql_text(shared::LanguageEnum language, std::string sql,
                                 shared::SqlEmitter emitter, std::string_view optimize,
                                 bool nested = false);

}  // namespace lumora::translator
