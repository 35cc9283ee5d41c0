// VALUE and ALIAS (their one argument, unchanged) and VERSION (the registry version row).
#include "lumora/_engine/components/translator/catalogue/sql/core.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/shared/server_lifecycle.hpp"
#include "lumora/_engine/version.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

// An entry whose result is its one argument.
dm::FunctionConfig pass_through(std::string name, std::string param, dm::SqlglotBuilder builder) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::INTERNAL;
  // The text is built from param before param is moved into positions below; in the other order
  // the template would name a moved-from string. For "value" it reads {{ tplexpr(p('value')) }}.
  fn.templates =
      dm::FunctionTemplates{{LanguageEnum::SQL, std::string("{{ tplexpr(p('") + param + "')) }}"}};
  fn.sqlglot_builder = std::move(builder);
  fn.positions = std::vector<std::string>{std::move(param)};
  fn.evaluation_kind = records::dynamic_full(1);
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  return fn;
}

}  // namespace

// The name looked up here has to equal the one value_function passes to pass_through, which puts
// it in the template and in positions.
sqltree::NodePtr sqlg_value(const sqlg::SqlgBuild& b) { return b.recurse(b.p("value")); }

sqltree::NodePtr sqlg_alias(const sqlg::SqlgBuild& b) { return b.recurse(b.p("feature")); }

sqltree::NodePtr sqlg_version(const sqlg::SqlgBuild& b) {
  // The ready time is read on every call: it follows the latest time the application was
  // marked ready.
  const pycompat::Value info = shared::get_server_reload_info();
  // A missing key and a value that is not a string both end as SQL NULL. The pointer is tested
  // first, since is_str() needs a value to look at, and info stays a named local while the text is
  // read through ready.
  const pycompat::Value* ready = info.as_dict().find(pycompat::Value("application_ready_at"));
  sqltree::NodePtr version = sqltree::string_literal(lumora::version());
  sqltree::NodePtr reloaded = ready != nullptr && ready->is_str()
                                  ? sqltree::string_literal(ready->as_str())
                                  : sqltree::null();
  sqltree::NodePtr row;
  // Each case moves version and reloaded into its row, so each must end in break: falling through
  // would build a second row from emptied nodes.
  switch (b.ctx.base_language) {
    case LanguageEnum::BIGQUERY:
      row = sqltree::func("STRUCT", {std::move(version), std::move(reloaded)});
      break;
    case LanguageEnum::DATAFUSION:
      // named_struct takes names and values in turn, so each field name stands directly before its
      // value.
      row = sqlg::sqlg_func("named_struct",
                            {sqltree::string_literal("version"), std::move(version),
                             sqltree::string_literal("reloaded_at"), std::move(reloaded)});
      break;
    default:
      row = sqlg::sqlg_func("ROW", {std::move(version), std::move(reloaded)});
      break;
  }
  // STRUCT and ROW are given values alone, in the order version, reloaded_at; the field names come
  // from the type of this cast, so that order has to match the type's.
  return sqltree::cast(std::move(row), b.type_for());
}

dm::FunctionConfig value_function() { return pass_through("VALUE", "value", &sqlg_value); }

dm::FunctionConfig alias_function() { return pass_through("ALIAS", "feature", &sqlg_alias); }

dm::FunctionConfig version_function() {
  dm::FunctionConfig fn;
  fn.name = "VERSION";
  fn.category = FunctionCategoryEnum::METADATA;
  // The template and the tree builder set below are two descriptions of the same row, so a change
  // to its fields concerns both.
  fn.templates = dm::FunctionTemplates{
      {LanguageEnum::SQL, std::string("{{ registry_version_row_sql(registry_version) }}")}};
  fn.sqlglot_builder = &sqlg_version;
  fn.positions = std::vector<std::string>{};
  fn.evaluation_kind = std::vector<shared::EvaluationKindEnum>{};
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  // The first note is a temporary std::string seen through a string_view. It lives until the end
  // of this full expression, and note_text copies it into its own string before then; keeping the
  // views for later would leave them dangling. The version in the text is the one read when the
  // record is built.
  fn.doc = records::function_doc(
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
  fn.authored_slt_playgrounds = {
      {"function_constants",
       "E/PI/NULL/VERSION/EMPTY and other no-arg constants (4-operators_and_functions.slt)"}};
  return fn;
}

}  // namespace lumora::translator::functions
