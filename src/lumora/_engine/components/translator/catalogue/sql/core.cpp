// The hand-written parts of the core chapter, whose records are data
// (catalogue/data/core.json): the tree builders of VALUE and ALIAS (their one argument,
// unchanged), of VERSION (the registry version row) and of INPUT_TRANSFORM_L, and
// VERSION's documentation, which names the package version.
#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/shared/server_lifecycle.hpp"
#include "lumora/_engine/version.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::NodePtr;

namespace trees {

NodePtr value_tree(const sqlg::SqlgBuild& b) { return b.recurse(b.p("value")); }

NodePtr alias_tree(const sqlg::SqlgBuild& b) { return b.recurse(b.p("feature")); }

// A field of the transformed rows is a column of the rows the inner query reads.
NodePtr input_transform_l_tree(const sqlg::SqlgBuild& b) { return b.col(b.identifier); }

// The version row cast to the feature's row type: a STRUCT of two values on BigQuery, a
// named_struct on DataFusion, ROW(...) elsewhere; `reloaded_at` is the ready time on a
// development workstation and NULL elsewhere.
NodePtr version_tree(const sqlg::SqlgBuild& b) {
  // The ready time is read on every call: it follows the latest time the application was
  // marked ready.
  const pycompat::Value info = shared::get_server_reload_info();
  const pycompat::Value* ready = info.as_dict().find(pycompat::Value("application_ready_at"));
  NodePtr version = sqltree::string_literal(lumora::version());
  NodePtr reloaded = ready != nullptr && ready->is_str() ? sqltree::string_literal(ready->as_str())
                                                         : sqltree::null();
  NodePtr row;
  switch (b.ctx.base_language) {
    case LanguageEnum::BIGQUERY:
      row = sqltree::func("STRUCT", {std::move(version), std::move(reloaded)});
      break;
    case LanguageEnum::DATAFUSION:
      row = sqlg::sqlg_func("named_struct",
                            {sqltree::string_literal("version"), std::move(version),
                             sqltree::string_literal("reloaded_at"), std::move(reloaded)});
      break;
    default:
      row = sqlg::sqlg_func("ROW", {std::move(version), std::move(reloaded)});
      break;
  }
  return sqltree::cast(std::move(row), b.type_for());
}

}  // namespace trees

namespace docs {

dm::FunctionDoc version_doc() {
  return records::function_doc(
      "Returns registry version; reload time is set only on a dev workstation.", 500, {}, {},
      dm::DocReturn{"ROW(version VARCHAR, reloaded_at VARCHAR)",
                    "Registry version; reloaded_at is set on a dev workstation only"},
      records::note_text(
          {std::string("- Always returns a row with `version` (currently `") + lumora::version() +
               "`)",
           "- `reloaded_at` (UTC ISO-8601 worker ready time) is set on a **dev workstation** "
           "only; **NULL** on hosted tiers",
           "- Use `SELECT VERSION()[version]` or `SELECT VERSION()[reloaded_at]` for single "
           "columns",
           "- `reloaded_at` changes when the API worker restarts (uvicorn hot reload)",
           "- Part of the Lumora constant functions"}));
}

}  // namespace docs

}  // namespace lumora::translator::functions
