// Functions over the feature dependency graph, for queries over the feature catalogue
// (listings whose rows are registered features with the columns NAME and DEPENDENCIES):
// IS_UPSTREAM_OF, IS_DOWNSTREAM_OF and DEPTH_RELATIVE_TO, DuckDB only. The target's
// dependency map is read from the registry while the template renders and written into
// the SQL as a text literal. The records are data (catalogue/data/dependency_dag.json);
// this file installs the template globals they call.

#include <mutex>
#include <string>

#include "lumora/_engine/components/translator/catalogue/sql/chapter_setup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::functions::metadata {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::LanguageEnum;

namespace {

constexpr std::string_view kDependenciesAsMap = "DEPENDENCIES::JSON::MAP(VARCHAR, INTEGER)";

// The JSON text of a feature's dependency map, ready to stand between the single quotes of
// an SQL literal: a quote in a dependency name is doubled, so that no registry content can
// end the literal.
std::string get_dependencies_of(std::string_view feature_ref) {
  const std::string name = shared::text::remove_quotes(feature_ref);
  const dm::LocalFeatures none;
  const dm::Feature& feature = model::get_feature(name, none);
  if (!feature.dependencies) {
    throw shared::UserException(
        "FEATURE-HAS-NO-DEPENDENCIES",
        "Feature " + name +
            " has no recorded dependency map; GET_DEPENDENCIES_OF() requires the target "
            "feature to declare dependencies in the registry or graph.");
  }
  Value map = Value::dict();
  for (const auto& [dependency, depth] : *feature.dependencies)
    map.as_dict().set(Value(dependency), Value(depth));
  return sql_literal_string(shared::json_dumps(map), LanguageEnum::DUCKDB);
}

void install_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    jinja::Environment& env = shared::jinja_env();
    env.add_global("DEPENDENCIES_AS_MAP", Value(std::string(kDependenciesAsMap)));
    env.add_function("GET_DEPENDENCIES_OF", [](pycompat::Args args, pycompat::KwArgs kwargs) {
      const Value* ref = args.size() > 0 ? &args[0] : pycompat::find_kwarg(kwargs, "feature_ref");
      if (ref == nullptr || !ref->is_str())
        throw pycompat::TypeError("GET_DEPENDENCIES_OF() takes one text argument: feature_ref");
      return Value(get_dependencies_of(ref->as_str()));
    });
  });
}

}  // namespace

}  // namespace lumora::translator::functions::metadata

// Run by the chapter's loader (catalogue/data/dependency_dag.json) before its records are
// registered.
namespace lumora::translator::functions::prepare {
void install_dependency_dag_globals() { metadata::install_globals(); }
}  // namespace lumora::translator::functions::prepare
