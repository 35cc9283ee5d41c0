// The inner queries that the stages of a lookup and of an EXTEND ... VIA compile, kept on the
// thread.

#include "lumora/_engine/components/translator/stages/templates/kept_inner_queries.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::translator {

using datamodel::LocalFeatures;

namespace {

// The last few inner queries are kept on the thread, each under a key written from all that
// the inner compilation reads, and a stage whose key is kept takes a copy of the kept query
// (and, on the tree road, of its tree) instead of compiling the set again.

// The functions of an inner set whose query is kept: their compilation reads the features of
// the set alone (not the request's base, the registry or the request's own functions).
constexpr std::array<std::string_view, 4> kKeptInnerFunctions = {"INPUT", "BIND_SQL",
                                                                 "EXTERNAL_COLUMNS", "EXTRACT"};

// An inner query as compiled; its tree (null on the template road) is handed out as copies
// (the enclosing query's passes change the tree they are given in place). The copy handed out
// last is held as well: once the request that took it has let go of it (it is then held here
// alone, detached), it is made equal to the kept tree again and handed out once more, which
// costs less than a new copy and the freeing of the one before. One still held elsewhere, or
// no longer of the kept tree's shape, is left to its holders and a new copy is handed out.
struct KeptInnerQuery {
  std::string query;
  pycompat::Value outputs;
  pycompat::Value inputs;
  std::optional<std::string> terminal_cte;
  sqltree::NodePtr tree;
  mutable sqltree::NodePtr lent;
};

// The kept tree of `kept` as a tree of the caller's own.
sqltree::NodePtr lend_tree(const KeptInnerQuery& kept) {
  if (kept.lent != nullptr && kept.lent->restore_from(*kept.tree)) return kept.lent;
  kept.lent = kept.tree->restorable_copy();
  return kept.lent;
}

LastAnswers<std::string, KeptInnerQuery, 4>& kept_inner_queries() {
  thread_local LastAnswers<std::string, KeptInnerQuery, 4> kept;
  return kept;
}

// A key longer than this is not kept (its set is compiled each time).
constexpr std::size_t kMaxKeptInnerKey = std::size_t{64} << 10;

// Whether the text holds a pattern that names a feature ("%NAME", "${NAME}"): the rules read
// such a name as a dependency, which the set may lack and the compilation would then load.
bool may_name_features(std::string_view text) {
  return text.find('%') != std::string_view::npos || text.find("${") != std::string_view::npos;
}

// Whether every feature of the set reads only the set: no SQL text of a binding or a source
// names a feature by a pattern, and no source is a view.
bool reads_set_alone(const LocalFeatures& inner) {
  const auto text_of = [](const datamodel::Feature& f, std::string_view param) {
    const datamodel::ExprPtr* e = f.params.find(param);
    return e != nullptr && *e != nullptr && (*e)->get_value().is_str()
               ? std::optional<std::string_view>((*e)->get_value().as_str())
               : std::nullopt;
  };
  for (const auto& [name, feature] : inner.iter_all()) {
    const std::string_view function = feature->function;
    if (function == "BIND_SQL") {
      const std::optional<std::string_view> query = text_of(*feature, "query");
      if (!query || may_name_features(*query)) return false;
    } else if (function == "EXTERNAL_COLUMNS") {
      const std::optional<std::string_view> type = text_of(*feature, "source_type");
      const std::optional<std::string_view> content = text_of(*feature, "source_content");
      if (!type || *type == "VIEW" || !content || may_name_features(*content)) return false;
    }
  }
  return true;
}

}  // namespace

// The key of the inner query of `inner` for the selection `select`, or none when it is
// compiled afresh: the set's key (rewrites::nested_compilation_key), with the reference the
// query is compiled under, the parts of the result asked for, the query's reference path and
// the output namespaces it is compiled under, which the compilation reads too. The SQL binding
// of a lookup's outer rows hands its SELECT over as a tree, which is built from what the text
// in its query parameter lists (each column, its alias and the source), so the key's text
// stands for the tree. A set that reads beyond itself (a feature named in an SQL text, entity
// markers of its types, which are looked up outside the set) is compiled afresh, and so is
// one whose debug records are kept. On the template road the inner query names its CTEs apart
// from those of the enclosing queries that its SQL binding reads, so the key holds those names
// as well.
std::optional<std::string> kept_inner_query_key(const LocalFeatures& inner,
                                                const std::vector<std::string>& select,
                                                std::string_view site, bool tree_road,
                                                bool text_wanted, bool columns_wanted) {
  // A compilation that keeps debug records writes them into the output data, which a kept
  // query would leave out.
  if (shared::should_collect(shared::current_context().debug_mode, false) &&
      shared::debug_records_kept())
    return std::nullopt;
  std::optional<std::string> key =
      rewrites::nested_compilation_key(inner, kKeptInnerFunctions, select);
  if (!key || !reads_set_alone(inner) || !entity_marker_dependencies(inner.keys(), inner).empty())
    return std::nullopt;
  const auto text = [&key](std::string_view t) {
    key->append(std::to_string(t.size())).push_back(':');
    key->append(t);
  };
  text(site);
  key->push_back(text_wanted ? 'T' : 't');
  key->push_back(columns_wanted ? 'C' : 'c');
  text(shared::get_current_reference());
  if (const shared::OutputDataStack stack = shared::get_output_data_stack()) {
    key->append(std::to_string(stack->size())).push_back('|');
    for (const std::string& name : *stack) text(name);
  } else {
    key->push_back('-');
  }
  if (!tree_road && !append_enclosing_names_read(inner, *key)) return std::nullopt;
  if (key->size() > kMaxKeptInnerKey) return std::nullopt;
  return key;
}

FetchSqlQueryResult kept_or_compiled_inner_query(
    const std::optional<std::string>& key, bool tree_road,
    const std::function<FetchSqlQueryResult()>& compile) {
  if (const KeptInnerQuery* kept = key ? kept_inner_queries().find(*key) : nullptr) {
    FetchSqlQueryResult result;
    result.query = kept->query;
    result.outputs = kept->outputs.deep_copy();
    result.inputs = kept->inputs.deep_copy();
    result.terminal_cte = kept->terminal_cte;
    if (kept->tree != nullptr) result.query_tree = lend_tree(*kept);
    return result;
  }
  // What the compilation leaves beyond its query (output entries, log records) is not kept:
  // a compilation that leaves any is not kept either.
  const std::uint64_t writes_before = shared::current_context().output_data_writes;
  const std::uint64_t logs_before = shared::log_records_made();
  FetchSqlQueryResult result = compile();
  if (key && (result.query_tree != nullptr || !tree_road) &&
      shared::current_context().output_data_writes == writes_before &&
      shared::log_records_made() == logs_before) {
    kept_inner_queries().keep(
        *key,
        {.query = result.query,
         .outputs = result.outputs.deep_copy(),
         .inputs = result.inputs.deep_copy(),
         .terminal_cte = result.terminal_cte,
         .tree = result.query_tree != nullptr ? result.query_tree->restorable_copy() : nullptr});
  }
  return result;
}

}  // namespace lumora::translator
