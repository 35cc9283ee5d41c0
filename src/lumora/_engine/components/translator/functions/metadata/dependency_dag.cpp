// Functions over the feature dependency graph, for queries over the feature catalogue
// (listings whose rows are registered features with the columns NAME and DEPENDENCIES):
// IS_UPSTREAM_OF, IS_DOWNSTREAM_OF and DEPTH_RELATIVE_TO, DuckDB only. The target's
// dependency map is read from the registry while the template renders and written into
// the SQL as a text literal.

#include <mutex>
#include <string>

#include "lumora/_engine/components/translator/functions/sql/core_records.hpp"
#include "lumora/_engine/components/translator/model_access.hpp"
#include "lumora/_engine/components/translator/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::functions::metadata {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

// Registers three catalogue functions whose SQL compares a catalogue row with one target feature,
// using maps from dependency name to depth. Two sources feed the templates: GET_DEPENDENCIES_OF
// puts the target's map into the SQL while the template renders, so it is the same for every row,
// and DEPENDENCIES_AS_MAP, the text held here, casts the row's own column when the query runs. The
// loader installs both names in the shared template environment, then registers the entries, whose
// templates cannot render without them.
constexpr std::string_view kDependenciesAsMap = "DEPENDENCIES::JSON::MAP(VARCHAR, INTEGER)";

// The JSON text of a feature's dependency map, ready to stand between the single quotes of
// an SQL literal: a quote in a dependency name is doubled, so that no registry content can
// end the literal.
std::string get_dependencies_of(std::string_view feature_ref) {
  // The templates pass the argument as rendered SQL, so a literal such as 'a.b' arrives with its
  // quotes and must lose them before the lookup by name.
  const std::string name = shared::text::remove_quotes(feature_ref);
  // The lookup gets an empty local set, so no feature local to the statement being rendered takes
  // part in it.
  const dm::LocalFeatures none;
  const dm::Feature& feature = model::get_feature(name, none);
  // An absent map is an error, but an empty one is not: it is written as an empty JSON object, and
  // IS_UPSTREAM_OF is then false for every named row.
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

// The environment is shared by all templates, so the once flag keeps a repeated load from adding
// the names again.
void install_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    jinja::Environment& env = shared::jinja_env();
    env.add_global("DEPENDENCIES_AS_MAP", Value(std::string(kDependenciesAsMap)));
    env.add_function("GET_DEPENDENCIES_OF", [](pycompat::Args args, pycompat::KwArgs kwargs) {
      // A positional argument wins; the keyword is looked up when there is no positional one.
      // Either way a missing or non-text value ends in the TypeError below.
      const Value* ref = args.size() > 0 ? &args[0] : pycompat::find_kwarg(kwargs, "feature_ref");
      if (ref == nullptr || !ref->is_str())
        throw pycompat::TypeError("GET_DEPENDENCIES_OF() takes one text argument: feature_ref");
      return Value(get_dependencies_of(ref->as_str()));
    });
  });
}

// Builds what the three entries share. The position name must stay equal to the one the templates
// read with p('feature_ref'), and the 1 given to dynamic_full matches the single position. The SQL
// is stored for DuckDB alone, in step with the allowlist. Signatures and documentation are left to
// the caller.
dm::FunctionConfig dag_entry(std::string name, InferenceModeEnum mode, std::string sql) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::METADATA_EXPLORATION;
  fn.positions = std::vector<std::string>{"feature_ref"};
  fn.evaluation_kind = records::dynamic_full(1);
  fn.inference_mode = mode;
  fn.allowlist = dm::DialectTokens{LanguageEnum::DUCKDB};
  fn.templates.set(LanguageEnum::DUCKDB, std::move(sql));
  return fn;
}

const char* kCommonNotes[] = {"- Works with the feature dependency DAG (Directed Acyclic Graph)",
                              "- Returns FALSE if current feature is the same as target feature",
                              "- Useful for filtering features based on dependency relationships",
                              "- Only available in METADATA context (feature queries)",
                              "- Excludes self-references"};

// Puts the function's own lines first and the common ones after them, joined by line breaks with
// none at the end: two own lines and the five common ones give seven lines and six breaks.
// DEPTH_RELATIVE_TO writes its notes in full instead, since the common line about returning FALSE
// does not suit a number.
std::string notes(std::initializer_list<const char*> first) {
  std::vector<std::string> lines(first.begin(), first.end());
  for (const char* line : kCommonNotes) lines.emplace_back(line);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace

// Looks the row's NAME up in the target's map. In DuckDB ELEMENT_AT on a map gives a list, empty
// for a missing key, so the length is the membership test: with {A: 1, B: 2} row A gives [1] and
// passes, row C gives [] and fails. The NAME comparison drops the target's own row even if its map
// lists itself.
dm::FunctionConfig is_upstream_of_function() {
  dm::FunctionConfig fn =
      dag_entry("IS_UPSTREAM_OF", InferenceModeEnum::DYNAMIC,
                "\n            LENGTH(ELEMENT_AT('{{ "
                "GET_DEPENDENCIES_OF(tplexpr(p('feature_ref'))) }}'::JSON::MAP(VARCHAR, "
                "INTEGER), NAME))>0 AND NAME!={{ tplexpr(p('feature_ref')) }}\n        ");
  fn.doc = records::function_doc(
      "Returns TRUE if the current feature is a dependency of the given feature in the dependency "
      "DAG",
      200, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"feature_ref", "VARCHAR",
                    "Name of the feature to check dependency relationship"}},
      dm::DocReturn{"BOOLEAN",
                    "TRUE if current feature is upstream of (depended on by) the given feature"},
      notes({"- Checks if current feature is a dependency of the target feature",
             "- Returns TRUE if target feature depends on current feature"}));
  return fn;
}

// The mirror of the upstream test: the target's name is sought among the keys of the row's own
// map. GET_DEPENDENCIES_OF is not called here, so rendering needs no recorded dependency map for
// the target.
dm::FunctionConfig is_downstream_of_function() {
  dm::FunctionConfig fn = dag_entry("IS_DOWNSTREAM_OF", InferenceModeEnum::DYNAMIC,
                                    "\n            {{ tplexpr(p('feature_ref')) }} IN MAP_KEYS({{ "
                                    "DEPENDENCIES_AS_MAP }}) AND NAME!={{ "
                                    "tplexpr(p('feature_ref')) }}\n        ");
  fn.doc = records::function_doc(
      "Returns TRUE if the current feature is dependent of the given feature in the dependency DAG",
      100, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"feature_ref", "VARCHAR",
                    "Name of the feature to check dependency relationship"}},
      dm::DocReturn{"BOOLEAN",
                    "TRUE if current feature is downstream of (depends on) the given feature"},
      notes({"- Checks if current feature depends on the target feature",
             "- Returns TRUE if current feature has target feature as a dependency"}));
  return fn;
}

// COALESCE tries the upstream case first. With target map {A: 1, B: 3}, row A gives 1 - 3 = -2. A
// row not in that map gets an empty list, whose [1] is NULL, and so falls to the second case: a
// row with map {T: 1, X: 4} and target T gives 4 - 1 = 3. If neither map holds the other name the
// result is NULL. The line break after the SQL comment must stay, or the comment would swallow the
// expression behind it.
dm::FunctionConfig depth_relative_to_function() {
  dm::FunctionConfig fn =
      dag_entry("DEPTH_RELATIVE_TO", InferenceModeEnum::STATIC,
                "\n            COALESCE(\n"
                "                ELEMENT_AT('{{ GET_DEPENDENCIES_OF(tplexpr(p('feature_ref'))) "
                "}}'::JSON::MAP(VARCHAR, INTEGER), "
                "NAME)[1]\n"
                "                - LIST_MAX(MAP_VALUES('{{ "
                "GET_DEPENDENCIES_OF(tplexpr(p('feature_ref'))) }}'::JSON::MAP(VARCHAR, "
                "INTEGER))),\n"
                "                -- FOR DOWNSTREAM\n"
                "                LIST_MAX(MAP_VALUES({{ DEPENDENCIES_AS_MAP }})) - ELEMENT_AT({{ "
                "DEPENDENCIES_AS_MAP }}, {{ "
                "tplexpr(p('feature_ref')) }})[1]\n"
                "            )\n        ");
  // VARCHAR in, BIGINT out. This entry is STATIC and states its types here, while the two DYNAMIC
  // ones set no signature.
  fn.signatures = generate_signatures({{DataTypeEnum::VARCHAR}, {DataTypeEnum::BIGINT}});
  fn.doc = records::function_doc(
      "Returns the depth of the current feature relative to the given feature in the dependency "
      "DAG",
      300, {dm::Tag::NO_EXAMPLES},
      {dm::DocParam{"feature_ref", "VARCHAR", "Name of the feature to measure depth relative to"}},
      dm::DocReturn{"BIGINT",
                    "Depth/distance in the dependency DAG relative to the target feature"},
      "- Returns the graph distance between current and target features\n"
      "- Positive values indicate current feature is downstream of target\n"
      "- Negative values indicate current feature is upstream of target\n"
      "- Returns NULL if features are not related in the DAG\n"
      "- Works with the feature dependency DAG (Directed Acyclic Graph)\n"
      "- Useful for ordering features by dependency depth\n"
      "- Only available in METADATA context (feature queries)\n"
      "- Measures shortest path in the dependency graph");
  return fn;
}

void load_dependency_dag_functions() {
  install_globals();
  dm::register_function(is_upstream_of_function());
  dm::register_function(is_downstream_of_function());
  dm::register_function(depth_relative_to_function());
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.metadata.dependency_dag",
                         "dag", &load_dependency_dag_functions);

}  // namespace lumora::translator::functions::metadata
