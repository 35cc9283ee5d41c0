/*
 * Stores the function and operator records, resolves aliases and loads the built-in catalogue.
 * Chapters announce themselves during static initialisation; the first use of the global catalogue
 * groups them into modules and runs them under its mutex, and each one registers its records
 * through register_function and register_operator. After a successful load the catalogue is closed
 * and is read without the lock; a failed load is remembered and raised again. Functions defined by
 * a request live in a local registry, which is searched before the global one, either through
 * MergedRegistryProxy or directly in find_function_record.
 */
#include "lumora/_engine/datamodel/functions/registry.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "jinja/error.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/udf.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "pycompat/ops.hpp"

namespace lumora::datamodel {

using pycompat::Value;

namespace {

// A non-owning shared pointer: for handing out maps that their registry owns.
template <class T>
std::shared_ptr<const T> borrowed(const T& object) {
  // The aliasing constructor with an empty owner gives a non-null pointer without a control block.
  // Copies of it keep nothing alive, so the registry must outlive every holder, including a
  // FunctionQuery built on the map.
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &object);
}

std::string upper(std::string_view s) { return shared::text::upper(s); }

}  // namespace

// --- FunctionQuery -------------------------------------------------------------------

FunctionQuery::FunctionQuery(std::shared_ptr<const FunctionMap> functions)
    : functions_(std::move(functions)) {}

// Nothing is evaluated here: the builder only collects conditions, and to_list applies them.
// Several conditions combine as a logical AND.
FunctionQuery& FunctionQuery::where(Predicate predicate) {
  predicates_.push_back(std::move(predicate));
  return *this;
}

// Keys of repeated calls add up, earlier keys weighing more, but the direction does not: the last
// call sets it for all keys together.
FunctionQuery& FunctionQuery::sort_by(std::vector<KeyFunction> keys, bool reverse) {
  for (KeyFunction& k : keys) sort_keys_.push_back(std::move(k));
  reverse_ = reverse;
  return *this;
}

// The last call wins, and an absent count removes the limit.
FunctionQuery& FunctionQuery::limit(std::optional<std::int64_t> count) {
  limit_count_ = count;
  return *this;
}

// The steps run in a fixed order whatever the order of the builder calls: filter, sort, then
// limit. The limit therefore counts only records that passed the filters, taken from the sorted
// list. The query itself is left unchanged and can be run again.
std::vector<FunctionConfigPtr> FunctionQuery::to_list() const {
  std::vector<FunctionConfigPtr> items;
  items.reserve(functions_->size());
  for (const auto& [name, config] : *functions_) items.push_back(config);
  for (const Predicate& predicate : predicates_) {
    std::vector<FunctionConfigPtr> kept;
    // Each condition sees only the records that the earlier ones kept, so a later condition may
    // rely on what an earlier one has established.
    for (FunctionConfigPtr& c : items) {
      if (predicate(*c)) kept.push_back(std::move(c));
    }
    items = std::move(kept);
  }
  if (!sort_keys_.empty()) {
    std::vector<std::pair<Value, FunctionConfigPtr>> keyed;
    keyed.reserve(items.size());
    for (FunctionConfigPtr& c : items) {
      std::vector<Value> parts;
      parts.reserve(sort_keys_.size());
      for (const KeyFunction& k : sort_keys_) parts.push_back(k(*c));
      // The keys are computed once per record before sorting, not once per comparison, and must be
      // read before the record pointer is moved. The tuples compare element by element, so a later
      // key matters only where the earlier ones are equal.
      keyed.emplace_back(Value::tuple(std::move(parts)), std::move(c));
    }
    // Stable in both directions: equal keys keep their order.
    if (reverse_) {
      // Swapping the operands gives descending order while ties keep their original order;
      // reversing an ascending result would turn the ties round as well.
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return pycompat::lt(b.first, a.first); });
    } else {
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return pycompat::lt(a.first, b.first); });
    }
    items.clear();
    for (auto& [key, c] : keyed) items.push_back(std::move(c));
  }
  if (limit_count_) {
    std::int64_t n = *limit_count_;
    std::int64_t size = static_cast<std::int64_t>(items.size());
    // A negative count drops records from the end, as a Python slice does. With 5 records, a limit
    // of 3 keeps 3, 8 keeps 5, -2 keeps 3 and -7 keeps none. The result never exceeds the size, so
    // the resize below only shrinks the list.
    std::int64_t end = n >= 0 ? std::min(n, size) : std::max<std::int64_t>(0, size + n);
    items.resize(static_cast<std::size_t>(end));
  }
  return items;
}

// Two independent marks hide a function: the INTERNAL area, or the SKIP_DOC_GENERATION tag of its
// documentation. A function with neither a category nor documentation counts as public.
bool is_function_public(const FunctionConfig& config) {
  if (config.category && shared::category_name(*config.category) == "INTERNAL") return false;
  return !(config.doc && config.doc->has_tag(Tag::SKIP_DOC_GENERATION));
}

// --- FunctionRegistry ----------------------------------------------------------------

void FunctionRegistry::add_function(std::string name, FunctionConfigPtr config) {
  // The check comes before the map is touched, so a null record is never stored; the loops over
  // the records elsewhere dereference them without testing.
  if (!config)
    throw shared::ApplicationException("FUNCTION-CONFIG-IS-NONE", "Function config is None");
  // The map shares the record with the caller, so the templates compiled below through this
  // pointer are the ones that later lookups see. The key is the given name, which need not equal
  // the name inside the record.
  functions_.set(name, config);
  // Every template given as text becomes a TemplateCompiled in place (its source is parsed
  // on first use); compiled templates and none slots stay as they are.
  for (auto& [language, slot] : config->templates.entries()) {
    if (const std::string* text = std::get_if<std::string>(&slot))
      slot = shared::TemplateCompiled(*text);
  }
  update_aliases_for_function(name, *config);
}

void FunctionRegistry::add_function(FunctionConfig config) {
  // The name is copied out first because the record is moved from on the next line.
  std::string name = config.name;
  add_function(std::move(name), std::make_shared<FunctionConfig>(std::move(config)));
}

void FunctionRegistry::add_operator(std::string name, OperatorConfigPtr config) {
  if (!config)
    throw shared::ApplicationException("OPERATOR-CONFIG-IS-NONE", "Operator config is None");
  operators_.set(std::move(name), std::move(config));
}

FunctionConfigPtr FunctionRegistry::get_function(std::string_view name, bool none_if_not_found,
                                                 bool) const {
  // Only the function's own name is tried here, not its aliases; a caller holding an alias first
  // turns it into the name with get_canonical_function_name. The unnamed last parameter has no
  // effect in this class.
  if (const FunctionConfigPtr* c = functions_.find(name)) return *c;
  if (none_if_not_found) return nullptr;
  throw shared::UserException("FUNCTION-REGISTRY-NAME-NOT-FOUND",
                              "Function " + std::string(name) + " not found.");
}

bool FunctionRegistry::is_registered(std::string_view name) const {
  return functions_.contains(name);
}

void FunctionRegistry::update_aliases_for_function(std::string_view canonical_name,
                                                   const FunctionConfig& config) {
  if (!config.aliases || config.aliases->empty()) return;
  // Both sides of the alias table are kept in upper case, so lookups must convert the name they
  // search for, and an alias resolves to the upper-case form of the function name whatever case it
  // was registered in.
  const std::string canonical = upper(canonical_name);
  for (const std::string& alias : *config.aliases) {
    std::string key = upper(alias);
    const std::string* existing = aliases_to_canonical_.find(key);
    // Mapping an alias again to the function it already names is no conflict. This lets the table
    // be filled by add_function and later be rebuilt from the same records.
    if (existing != nullptr && !existing->empty() && *existing != canonical) {
      throw shared::ApplicationException(
          "ALIAS-CONFLICT", "Alias conflict: alias '" + alias +
                                "' is already mapped to function '" + *existing +
                                "' but trying to map it to '" + std::string(canonical_name) + "'");
    }
    aliases_to_canonical_.set(std::move(key), canonical);
  }
}

void FunctionRegistry::build_aliases_dictionary() {
  // Starting from an empty table means the result depends only on the functions held now: aliases
  // changed on a record since its registration are picked up, and aliases copied in by
  // merge_aliases_from are dropped.
  aliases_to_canonical_.clear();
  for (const auto& [name, config] : functions_) update_aliases_for_function(name, *config);
}

void FunctionRegistry::merge_aliases_from(const FunctionRegistry& other_registry) {
  // Only the alias table is merged. The functions of the other registry are not copied, so a
  // merged alias may lead to a name that this registry does not hold.
  for (const auto& [alias, canonical] : other_registry.aliases_to_canonical_) {
    const std::string* existing = aliases_to_canonical_.find(alias);
    if (existing != nullptr && !existing->empty() && *existing != canonical) {
      throw shared::ApplicationException(
          "ALIAS-CONFLICT-DURING-MERGE",
          "Alias conflict during merge: alias '" + alias + "' is mapped to '" + *existing +
              "' in current registry but to '" + canonical + "' in other registry");
    }
    aliases_to_canonical_.set(alias, canonical);
  }
}

std::string FunctionRegistry::get_canonical_function_name(std::string_view function_name) const {
  // A registered name wins over an alias of the same spelling. A name that is neither comes back
  // unchanged, so the result alone does not prove that the function exists.
  if (functions_.contains(function_name)) return std::string(function_name);
  const std::string* canonical = aliases_to_canonical_.find(upper(function_name));
  if (canonical != nullptr && !canonical->empty()) return *canonical;
  return std::string(function_name);
}

bool FunctionRegistry::is_function_registered_or_alias(
    std::optional<std::string_view> function_name) const {
  // A missing name is an error of the calling code and is raised as such, not answered with false.
  if (!function_name)
    throw shared::ApplicationException("FUNCTION-NAME-IS-NONE", "Function name is None");
  if (functions_.contains(*function_name)) return true;
  return aliases_to_canonical_.contains(upper(*function_name));
}

std::shared_ptr<const FunctionMap> FunctionRegistry::functions() const {
  return borrowed(functions_);
}
std::shared_ptr<const OperatorMap> FunctionRegistry::operators() const {
  return borrowed(operators_);
}
std::shared_ptr<const AliasMap> FunctionRegistry::aliases_to_canonical() const {
  return borrowed(aliases_to_canonical_);
}
FunctionQuery FunctionRegistry::query() const { return FunctionQuery(functions()); }

// --- user-defined functions ----------------------------------------------------------

void FunctionRegistry::add_function_from_udf_definition(
    std::string name, const std::vector<std::string>& param_names,
    const std::vector<std::vector<std::string>>& signatures,
    const std::vector<UdfImplementation>& implementations) {
  // Every dialect is resolved before any other check of the definition.
  std::vector<UdfBody> bodies;
  bodies.reserve(implementations.size());
  for (const UdfImplementation& impl : implementations)
    bodies.push_back({parse_udf_sql_dialect(impl.dialect), impl.sql});
  FunctionConfig config = build_udf_function_config(name, param_names, signatures, bodies);
  // From here a user-defined function is treated like any other: add_function compiles its
  // templates and enters its aliases. The name is moved only now, after the record has been built
  // from it.
  add_function(std::move(name), std::make_shared<FunctionConfig>(std::move(config)));
}

namespace {

// The label of a type in a UDF signature: the family name of a denoted type, else the
// value's text.
std::string udf_type_label(const Expr& expr) {
  if (const TypePtr& t = expr.get_value_type())
    return std::string(shared::enum_name(t->get_family()));
  return expr_value_text(expr);
}

}  // namespace

// Takes a definition whose parts are given as parameter ids. The four groups are told apart by
// position alone: parameter names, signatures, dialects, SQL bodies. Each id is looked up in the
// given expressions and reduced to text, and the result goes to add_function_from_udf_definition.
void FunctionRegistry::add_function_from_udf_antlr_params(
    std::string name, const std::vector<UdfParamGroup>& params,
    const std::map<std::string, ExprPtr, std::less<>>& ids_to_exprs) {
  // The quoted name is made once at the start, since the lambdas below use it in their messages by
  // reference.
  const std::string q = pycompat::repr_str(name);
  if (params.size() != 4) {
    throw shared::UserException(
        "UDF-PARAM-COUNT", "UDF " + q +
                               " definition requires param_names, signatures, impl_dialects, and "
                               "impl_sqls; got " +
                               std::to_string(params.size()) + " parameter group(s).");
  }
  auto resolve_expr = [&](const std::string& param_id) -> const Expr& {
    auto it = ids_to_exprs.find(param_id);
    // An id that maps to a null expression is reported like an unknown one, so the reference
    // returned below has an object behind it.
    if (it == ids_to_exprs.end() || !it->second) {
      throw shared::UserException("UDF-PARAM-UNRESOLVED",
                                  "UDF " + q + " definition references unknown parameter id " +
                                      pycompat::repr_str(param_id) + ".");
    }
    return *it->second;
  };
  auto resolve_string_list = [&](const UdfParamGroup& group) {
    std::vector<std::string> out;
    // A group without an id list yields an empty list, not an error. If dialects and bodies are
    // both missing, they pass the pairing test below as 0 and 0.
    if (!group.ids) return out;
    for (const std::string& id : *group.ids) out.push_back(expr_value_text(resolve_expr(id)));
    return out;
  };
  std::vector<std::string> param_names = resolve_string_list(params[0]);
  // Parameter names are stored in upper case on both routes, here and in
  // add_function_from_udf_feature, so the record built from them does not depend on how the
  // definition arrived.
  for (std::string& p : param_names) p = upper(p);
  std::vector<std::vector<std::string>> signatures;
  if (params[1].signatures) {
    for (const std::vector<std::string>& signature : *params[1].signatures) {
      std::vector<std::string> labels;
      for (const std::string& id : signature) labels.push_back(udf_type_label(resolve_expr(id)));
      signatures.push_back(std::move(labels));
    }
  }
  std::vector<std::string> dialects = resolve_string_list(params[2]);
  std::vector<std::string> sqls = resolve_string_list(params[3]);
  // Dialects and bodies are paired by index in the loop below, so their counts must agree: two
  // dialects with one body would make that loop read past the end of the bodies.
  if (dialects.size() != sqls.size()) {
    throw shared::ApplicationException("UDF-IMPLEMENTATION-PAIRING",
                                       "UDF " + q + " has " + std::to_string(dialects.size()) +
                                           " implementation dialect(s) but " +
                                           std::to_string(sqls.size()) + " SQL body(ies).");
  }
  std::vector<UdfImplementation> implementations;
  for (std::size_t i = 0; i < dialects.size(); ++i)
    implementations.push_back({dialects[i], sqls[i]});
  add_function_from_udf_definition(std::move(name), param_names, signatures, implementations);
}

FeatureParamLookup& udf_feature_param_hook() {
  // The hook starts empty, and local_feature_param does the work until one is assigned through the
  // returned reference. Access to it is not locked, so it has to be installed before several
  // threads define functions.
  static FeatureParamLookup hook;
  return hook;
}

// Finds one parameter of a feature held by the request. An unknown feature is raised as a user
// error, while a feature that lacks the parameter raises an application error whose message lists
// the names it does have.
ExprPtr local_feature_param(std::string_view feature_name, std::string_view param_name,
                            const LocalFeatures& local_features) {
  const Feature* feature = local_features.get(feature_name);
  if (feature == nullptr) {
    throw shared::UserException("REGISTRY-FEATURE-NOT-FOUND",
                                "Feature " + pycompat::repr_str(feature_name) + " not found.");
  }
  ExprPtr param = feature->param(param_name);
  if (!param) {
    std::string keys = "[";
    for (const auto& entry : feature->params) {
      // The text holds just the opening bracket before the first key, so its size is 1 and no
      // comma is written; every later key is preceded by one.
      if (keys.size() > 1) keys += ", ";
      keys += pycompat::repr_str(entry.first);
    }
    keys += "]";
    throw shared::ApplicationException(
        "PARAM-NOT-FOUND", "get_feature_param: param_name=" + pycompat::repr_str(param_name) +
                               " not found in feature.params.keys()=" + keys +
                               " of feature_name=" + pycompat::repr_str(feature_name));
  }
  return param;
}

void FunctionRegistry::add_function_from_udf_feature(std::string name,
                                                     const LocalFeatures& local_features) {
  const FeatureParamLookup& hook = udf_feature_param_hook();
  // The lambda refers to the name by reference, so the name must stay intact until the last fetch;
  // it is moved only in the final call of this method.
  auto fetch = [&](std::string_view param_name) {
    return hook ? hook(name, param_name, local_features)
                : local_feature_param(name, param_name, local_features);
  };
  // All four are fetched before any is read.
  ExprPtr names_expr = fetch("param_names");
  ExprPtr signatures_expr = fetch("signatures");
  ExprPtr dialects_expr = fetch("impl_dialects");
  ExprPtr sqls_expr = fetch("impl_sqls");
  auto texts = [&](const ExprPtr& group) {
    std::vector<std::string> out;
    for (const ExprPtr& element : group->get_inner_exprs(&local_features))
      out.push_back(expr_value_text(*element));
    return out;
  };
  std::vector<std::string> param_names = texts(names_expr);
  for (std::string& p : param_names) p = upper(p);
  std::vector<std::vector<std::string>> signatures;
  // Signatures are nested one level deeper than the other groups: the outer expression yields
  // signatures, and each of these yields its argument types.
  for (const ExprPtr& signature : signatures_expr->get_inner_exprs(&local_features)) {
    std::vector<std::string> labels;
    for (const ExprPtr& type : signature->get_inner_exprs(&local_features))
      labels.push_back(udf_type_label(*type));
    signatures.push_back(std::move(labels));
  }
  std::vector<std::string> dialects = texts(dialects_expr);
  std::vector<std::string> sqls = texts(sqls_expr);
  // The same pairing rule as for definitions given by ids, but a mismatch is raised here as a user
  // error under a code of its own.
  if (dialects.size() != sqls.size()) {
    throw shared::UserException(
        "UDF-IMPLEMENTATION-MISMATCH",
        "UDF " + pycompat::repr_str(name) + " has " + std::to_string(dialects.size()) +
            " implementation dialect(s) but " + std::to_string(sqls.size()) + " SQL body(ies).");
  }
  std::vector<UdfImplementation> implementations;
  for (std::size_t i = 0; i < dialects.size(); ++i)
    implementations.push_back({dialects[i], sqls[i]});
  add_function_from_udf_definition(std::move(name), param_names, signatures, implementations);
}

// --- MergedRegistryProxy -------------------------------------------------------------

MergedRegistryProxy::MergedRegistryProxy(const FunctionRegistry& global_registry,
                                         std::shared_ptr<const FunctionRegistry> local_registry)
    : global_(&global_registry), local_(std::move(local_registry)) {}

namespace {

// The global entries in their order (a local entry of the same name in its place),
// then the local entries the global map lacks.
template <class V>
std::shared_ptr<const NameMap<V>> merged(const NameMap<V>& global, const NameMap<V>& local) {
  // A new map is built on every call, at a cost linear in both maps, and later changes to either
  // registry do not show in it. With global entries A and B and local entries B and C, the result
  // is A, the local B, then C.
  auto out = std::make_shared<NameMap<V>>();
  for (const auto& [name, value] : global) {
    const V* own = local.find(name);
    out->set(name, own != nullptr ? *own : value);
  }
  for (const auto& [name, value] : local) {
    if (!global.contains(name)) out->set(name, value);
  }
  return out;
}

}  // namespace

FunctionConfigPtr MergedRegistryProxy::get_function(std::string_view name, bool none_if_not_found,
                                                    bool search_udf) const {
  // A local function hides a global one of the same name. What happens for a name found in neither
  // is left to the global registry, which returns null or throws according to the flag.
  if (const FunctionConfigPtr* c = local_->function_map().find(name)) return *c;
  return global_->get_function(name, none_if_not_found, search_udf);
}

bool MergedRegistryProxy::is_registered(std::string_view name) const {
  return local_->function_map().contains(name) || global_->is_registered(name);
}

bool MergedRegistryProxy::is_function_registered_or_alias(
    std::optional<std::string_view> function_name) const {
  if (!function_name)
    throw shared::ApplicationException("FUNCTION-NAME-IS-NONE", "Function name is None");
  if (local_->function_map().contains(*function_name)) return true;
  // The local registry is asked for both the name and the alias before the global one is asked at
  // all, the same order that get_canonical_function_name follows.
  if (local_->alias_map().contains(upper(*function_name))) return true;
  return global_->is_function_registered_or_alias(function_name);
}

std::string MergedRegistryProxy::get_canonical_function_name(std::string_view function_name) const {
  if (local_->function_map().contains(function_name)) return std::string(function_name);
  const std::string* canonical = local_->alias_map().find(upper(function_name));
  // A local alias is tried before the global names, so it takes over even a name that a global
  // function bears.
  if (canonical != nullptr && !canonical->empty()) return *canonical;
  return global_->get_canonical_function_name(function_name);
}

std::shared_ptr<const FunctionMap> MergedRegistryProxy::functions() const {
  return merged(global_->function_map(), local_->function_map());
}
std::shared_ptr<const OperatorMap> MergedRegistryProxy::operators() const {
  return merged(global_->operator_map(), local_->operator_map());
}
std::shared_ptr<const AliasMap> MergedRegistryProxy::aliases_to_canonical() const {
  return merged(global_->alias_map(), local_->alias_map());
}
// The query shares ownership of the freshly merged map, so it stays usable after this proxy is
// gone.
FunctionQuery MergedRegistryProxy::query() const { return FunctionQuery(functions()); }

// --- the catalogue -------------------------------------------------------------------

namespace {

// The order here is the order in which modules are loaded. A chapter is matched by the exact text
// of its path, so a renamed entry needs the same change where its chapters are announced.
constexpr std::string_view kFunctionModules[] = {
    "lumora._engine.components.translator.functions.business.activity",
    "lumora._engine.components.translator.functions.business.historical",
    "lumora._engine.components.translator.functions.business.simulations",
    "lumora._engine.components.translator.functions.omrel.array",
    "lumora._engine.components.translator.functions.omrel.permission",
    "lumora._engine.components.translator.functions.omrel.row",
    "lumora._engine.components.translator.functions.omrel.source",
    "lumora._engine.components.translator.functions.metadata.dependency_dag",
    "lumora._engine.components.translator.functions.sql.aggregate",
    "lumora._engine.components.translator.functions.sql.array",
    "lumora._engine.components.translator.functions.sql.bind",
    "lumora._engine.components.translator.functions.sql.bitwise",
    "lumora._engine.components.translator.functions.sql.comparison",
    "lumora._engine.components.translator.functions.sql.like_quantified",
    "lumora._engine.components.translator.functions.sql.conditional",
    "lumora._engine.components.translator.functions.sql.constant",
    "lumora._engine.components.translator.functions.sql.conversion",
    "lumora._engine.components.translator.functions.sql.core",
    "lumora._engine.components.translator.functions.sql.dateandtime",
    "lumora._engine.components.translator.functions.sql.encoding",
    "lumora._engine.components.translator.functions.sql.make_from_row",
    "lumora._engine.components.translator.functions.sql.geospatial",
    "lumora._engine.components.translator.functions.sql.hash",
    "lumora._engine.components.translator.functions.sql.json",
    "lumora._engine.components.translator.functions.sql.logical",
    "lumora._engine.components.translator.functions.sql.math",
    "lumora._engine.components.translator.functions.sql.metaprogramming",
    "lumora._engine.components.translator.functions.sql.regexp",
    "lumora._engine.components.translator.functions.sql.string",
    "lumora._engine.components.translator.functions.sql.window",
};

// One chapter as announced. The section serves only to order the chapters of a module; it is not
// passed on to the module.
struct AnnouncedChapter {
  std::string path;
  std::string section;
  ChapterLoader loader;
};

// Filled at static-initialisation time; read once, when the catalogue is built.
std::vector<AnnouncedChapter>& announced_chapters() {
  // A function-local static is built on its first use, so initialisers in other source files can
  // add chapters whatever order the static objects of the program are built in.
  static std::vector<AnnouncedChapter> chapters;
  return chapters;
}

std::mutex& announce_mutex() {
  static std::mutex m;
  return m;
}

// The fixed list with the announced chapters of each module, sections in name order.
// A chapter announced for a path outside the list becomes a module of its own at the
// end, so that loading reports it instead of dropping it silently.
std::vector<CatalogueModule> built_in_modules() {
  std::vector<AnnouncedChapter> chapters;
  {
    std::lock_guard lock(announce_mutex());
    // Working on a copy keeps the lock short: the sorting and grouping below run without holding
    // it.
    chapters = announced_chapters();
  }
  // Chapters arrive in the order of static initialisation, which is not fixed across source files;
  // sorting by section makes the loading order repeatable. Chapters with equal sections keep the
  // order in which they were announced.
  std::stable_sort(
      chapters.begin(), chapters.end(),
      [](const AnnouncedChapter& a, const AnnouncedChapter& b) { return a.section < b.section; });
  std::vector<CatalogueModule> modules;
  for (std::string_view path : kFunctionModules) modules.push_back({std::string(path), {}});
  for (const AnnouncedChapter& c : chapters) {
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const CatalogueModule& m) { return m.path == c.path; });
    if (it == modules.end()) {
      // The false marks the module as unlisted, which makes load_function_modules throw for it.
      // Adding an element can move the vector's storage, so the iterator is taken anew on the next
      // line.
      modules.push_back({c.path, {}, false});
      it = std::prev(modules.end());
    }
    it->loaders.push_back(c.loader);
  }
  return modules;
}

}  // namespace

std::span<const std::string_view> function_modules() { return kFunctionModules; }

std::vector<CatalogueModule> announced_catalogue_modules() { return built_in_modules(); }

bool register_catalogue_chapter(std::string_view path, std::string_view section,
                                ChapterLoader loader) {
  // The result is true on every call, so the call can initialise a namespace-scope variable. The
  // global catalogue copies the announced chapters when it is made; one announced after that is
  // not loaded by it.
  std::lock_guard lock(announce_mutex());
  announced_chapters().push_back({std::string(path), std::string(section), loader});
  return true;
}

namespace {

// The catalogue whose chapters run on this thread: registrations go to it.
thread_local Catalogue* loading_catalogue = nullptr;

// Sets the catalogue of this thread for the length of a load and puts the former one back on every
// exit, exceptions included. Keeping the former value lets one catalogue load inside another on
// the same thread.
class LoadingScope {
 public:
  explicit LoadingScope(Catalogue* c) : previous_(loading_catalogue) { loading_catalogue = c; }
  ~LoadingScope() { loading_catalogue = previous_; }
  LoadingScope(const LoadingScope&) = delete;
  LoadingScope& operator=(const LoadingScope&) = delete;

 private:
  Catalogue* previous_;
};

Catalogue& registering_catalogue() {
  // Outside a load the call goes to the global catalogue, whose registration methods then refuse
  // it as closed.
  return loading_catalogue != nullptr ? *loading_catalogue : global_catalogue();
}

}  // namespace

Catalogue::Catalogue(std::vector<CatalogueModule> modules) : modules_(std::move(modules)) {}

// The acquire pairs with the release store at the end of initialize_locked: a thread that reads
// true also sees the finished registry and statistics and may read them without the mutex.
bool Catalogue::is_ready() const noexcept { return ready_.load(std::memory_order_acquire); }

void Catalogue::raise_failure() const {
  // Expects a recorded failure. A new exception is built from the saved fields on each call, as
  // one of two kinds only, so a caller that retries gets the same code and message as the first
  // one.
  if (failure_->user_error) {
    throw shared::UserException(failure_->code, failure_->message, Value(), failure_->extensions);
  }
  throw shared::ApplicationException(failure_->code, failure_->message, Value(),
                                     failure_->extensions);
}

std::int64_t Catalogue::load_function_modules() {
  const shared::Logger& logger = shared::get_logger();
  Value failures = Value::list();
  std::int64_t loaded = 0;
  // A failing module does not stop the loop. Every module gets its turn, so the final error names
  // all the failures together.
  for (const CatalogueModule& module : modules_) {
    std::string error;
    std::string traceback;
    try {
      if (!module.listed) {
        throw shared::ApplicationException("CATALOGUE-MODULE-NOT-LISTED",
                                           "A catalogue chapter was announced for " + module.path +
                                               ", which is not a catalogue module.");
      }
      // When a chapter throws, the remaining chapters of its module are skipped and the module is
      // not counted; the next module still runs. What the earlier chapters registered stays in the
      // registry.
      for (ChapterLoader load : module.loaders) load();
      // Only modules with at least one chapter count. With 30 modules, 2 of them without chapters,
      // a full load returns 28.
      if (!module.loaders.empty()) ++loaded;
      continue;
    } catch (const shared::LumoraError& e) {
      error = e.what();
      traceback = std::string(e.type_name()) + ": " + e.what();
    } catch (const jinja::TemplateError& e) {
      error = e.what();
      traceback = e.kind() + ": " + e.what();
    } catch (const pycompat::Error& e) {
      error = e.message();
      traceback = e.python_text();
    } catch (const std::exception& e) {
      // The general handler stands last so that the more specific ones above can record their own
      // type names. Something thrown that is no std::exception leaves this method and is handled
      // in initialize_locked.
      error = e.what();
      traceback = std::string("Exception: ") + e.what();
    }
    failures.as_list().append(
        Value::dict({{"module", module.path}, {"error", error}, {"traceback", traceback}}));
  }
  if (failures.as_list().empty()) return loaded;
  for (const Value& record : failures.as_list()) {
    logger.error(
        "Error loading module " + std::string(record.as_dict().at(Value("module")).as_str()),
        {{"error", std::string(record.as_dict().at(Value("error")).as_str())},
         {"traceback", std::string(record.as_dict().at(Value("traceback")).as_str())}});
  }
  // The message carries all the failure records, because initialize_locked keeps it and raises it
  // again for later callers, who would not see the log entries above.
  throw shared::ApplicationException("ERROR-LOADING-FUNCTIONS",
                                     "Failed to load " + std::to_string(failures.as_list().size()) +
                                         " function modules: " + failures.repr());
}

RegistryStats Catalogue::initialize_locked() {
  // The caller holds the mutex. The order of the tests matters: a finished load returns its
  // statistics, a failed one raises its error again, and only then is a call from inside a running
  // load refused.
  if (stats_) return *stats_;
  if (failure_) raise_failure();
  if (loading_) {
    throw shared::ApplicationException(
        "FUNCTION-REGISTRY-LOADING",
        "The function registry is being loaded; a catalogue chapter must not "
        "initialise it again.");
  }
  // The registry must exist before the loading flag is set, because registry_locked hands it to
  // the chapters on the strength of that flag alone.
  registry_ = std::make_unique<FunctionRegistry>();
  loading_ = true;
  LoadingScope scope(this);
  try {
    std::int64_t module_count = load_function_modules();
    try {
      // add_function has already entered aliases one by one; the rebuild derives the table from
      // the complete function map, so it matches exactly the records that are held at the end.
      registry_->build_aliases_dictionary();
    } catch (const shared::ApplicationException& conflict) {
      // Only the alias conflict is turned into a user error with its cause attached; any other
      // application error passes on unchanged to the handlers below.
      if (conflict.code() != "ALIAS-CONFLICT") throw;
      shared::get_logger().error(
          std::string("Alias conflict detected during registry initialization: ") +
          conflict.message());
      throw shared::UserException("ERROR-ALIAS-CONFLICT",
                                  "Function registry has conflicting aliases; check duplicate "
                                  "function alias registrations.",
                                  Value(), Value::dict({{"cause_message", conflict.message()}}));
    }
    stats_ =
        RegistryStats{static_cast<std::int64_t>(registry_->function_map().size()), module_count};
  } catch (const shared::LumoraError& e) {
    loading_ = false;
    // The failure stays: later calls raise it again instead of serving the partly
    // filled registry as a loaded catalogue.
    failure_ = Failure{e.type_name() == "UserException", e.code(), e.message(), e.extensions()};
    throw;
  } catch (...) {
    loading_ = false;
    failure_ = Failure{false, "ERROR-LOADING-FUNCTIONS", "Failed to load the function catalogue.",
                       Value::dict()};
    throw;
  }
  loading_ = false;
  // This store comes last, after the statistics and the loading flag are written, because readers
  // that see true skip the mutex and use those members at once.
  ready_.store(true, std::memory_order_release);
  return *stats_;
}

RegistryStats Catalogue::initialize() {
  // The usual case after loading takes no lock. Several threads arriving earlier queue on the
  // mutex; the first one loads, and the others find the statistics or the recorded failure.
  if (is_ready()) return *stats_;
  std::lock_guard lock(mutex_);
  return initialize_locked();
}

FunctionRegistry& Catalogue::registry_locked() {
  // During a load this returns the partly filled registry, which the running chapters need. In any
  // other unfinished state it starts the load, or raises the failure of an earlier one.
  if (loading_ || stats_) return *registry_;
  initialize_locked();
  return *registry_;
}

FunctionRegistry& Catalogue::registry() {
  if (is_ready()) return *registry_;
  std::lock_guard lock(mutex_);
  return registry_locked();
}

void Catalogue::register_function(FunctionConfig config) {
  // A chapter gets here on the thread that already holds the mutex for the load, so the mutex has
  // to allow the same thread to lock it again.
  std::lock_guard lock(mutex_);
  FunctionRegistry& r = registry_locked();
  // Called from outside a chapter, the line above has loaded the catalogue first, so the flag is
  // false and the record is refused. Another thread calling during a load waits for the mutex and
  // then meets the same refusal.
  if (!loading_) {
    throw shared::ApplicationException(
        "FUNCTION-REGISTRY-CLOSED",
        "The function catalogue is loaded; register " + config.name + " from a catalogue chapter.");
  }
  r.add_function(std::move(config));
}

void Catalogue::register_operator(OperatorConfig config) {
  std::lock_guard lock(mutex_);
  FunctionRegistry& r = registry_locked();
  if (!loading_) {
    throw shared::ApplicationException(
        "FUNCTION-REGISTRY-CLOSED",
        "The function catalogue is loaded; register " + config.name + " from a catalogue chapter.");
  }
  // The name is copied out before the record is moved into its shared pointer.
  std::string name = config.name;
  r.add_operator(std::move(name), std::make_shared<OperatorConfig>(std::move(config)));
}

namespace {

std::optional<std::vector<CatalogueModule>>& test_modules() {
  static std::optional<std::vector<CatalogueModule>> modules;
  return modules;
}

// Tells whether global_catalogue has begun to build its object, a question that cannot be put to
// that function without building it.
std::atomic<bool>& global_catalogue_made() {
  static std::atomic<bool> made{false};
  return made;
}

}  // namespace

Catalogue& global_catalogue() {
  static Catalogue catalogue = [] {
    // The flag is set before the modules are read, so a replacement attempted later is refused and
    // not silently ignored. The initialiser runs once, which is why the test modules may be moved
    // out of their holder.
    global_catalogue_made().store(true);
    if (test_modules()) return Catalogue(std::move(*test_modules()));
    return Catalogue(built_in_modules());
  }();
  return catalogue;
}

void use_catalogue_modules_for_testing(std::vector<CatalogueModule> modules) {
  if (global_catalogue_made().load()) {
    throw shared::ApplicationException(
        "FUNCTION-REGISTRY-IN-USE",
        "The catalogue modules can only be replaced before the catalogue is used.");
  }
  test_modules() = std::move(modules);
}

RegistryStats initialize_global_registry() { return global_catalogue().initialize(); }
FunctionRegistry& get_global_function_registry() { return global_catalogue().registry(); }
void register_function(FunctionConfig config) {
  registering_catalogue().register_function(std::move(config));
}
void register_operator(OperatorConfig config) {
  registering_catalogue().register_operator(std::move(config));
}

// --- per request ---------------------------------------------------------------------

std::shared_ptr<FunctionRegistry> get_local_function_registry() {
  if (std::shared_ptr<LocalFunctionRegistry> local =
          shared::current_context().local_function_registry)
    return local;
  shared::get_logger().debug(
      "cv_local_function_registry is not set. Are you outside of a request context?");
  // Each call outside a request makes a new empty registry. Whatever is added to it is gone once
  // the caller lets go of it.
  return std::make_shared<FunctionRegistry>();
}

std::shared_ptr<const FunctionLookup> get_function_registry() {
  FunctionRegistry& global = get_global_function_registry();
  std::shared_ptr<FunctionRegistry> local = get_local_function_registry();
  // Without local functions the global registry is handed out directly, which spares the merging.
  // The choice is made at this moment: a function added to the request later is not seen through a
  // lookup obtained before.
  if (local->function_map().empty()) return borrowed<FunctionLookup>(global);
  return std::make_shared<const MergedRegistryProxy>(global, std::move(local));
}

namespace {

// The global catalogue's functions. A loaded catalogue is closed and its registry is never
// replaced, so its table is found through the catalogue once and read directly after
// that. Only a ready catalogue is held: while it loads, or after a failed load, every
// call goes through `registry()`, which serves the chapter that is loading or raises the
// failure again.
std::atomic<const FunctionMap*> loaded_function_map{nullptr};

const FunctionMap& global_function_map() {
  if (const FunctionMap* map = loaded_function_map.load(std::memory_order_acquire)) return *map;
  Catalogue& catalogue = global_catalogue();
  const FunctionMap& map = catalogue.registry().function_map();
  // The first call may itself have loaded the catalogue, so readiness is asked after the map was
  // fetched. Threads that arrive here together store the same address.
  if (catalogue.is_ready()) loaded_function_map.store(&map, std::memory_order_release);
  return map;
}

// The catalogue's records of the names a thread found last, in slots picked by
// shared::recent_slot. A slot holds the ready table's own key, whose text
// is compared before its record is handed out: the table of a ready catalogue is never
// changed, so an entry stays true for the thread's life. Names that miss are not kept.
struct RecentRecord {
  const std::string* name = nullptr;
  const FunctionConfig* record = nullptr;
};
constexpr std::size_t kRecentRecords = 64;

}  // namespace

// Finds a record by its name, not by an alias, first in the request's registry and then in the
// catalogue, and returns null when neither holds it. The pointer is not owning: a local record
// lasts only as long as its registry keeps it. The first call may load the catalogue, so a failed
// load is raised from here.
const FunctionConfig* find_function_record(std::string_view name) {
  // A request without functions of its own has an empty local registry, which is not
  // searched.
  const auto& local = shared::current_context().local_function_registry;
  const bool local_empty = !local || local->function_map().empty();
  // The name's slot among the records this thread found last, while only the ready
  // catalogue is searched.
  thread_local std::array<RecentRecord, kRecentRecords> recent{};
  RecentRecord* slot = nullptr;
  // The slot stays null while the request has functions of its own, since one of them might hide
  // the remembered global record, and also until the table of a ready catalogue is known.
  if (local_empty && !name.empty() &&
      loaded_function_map.load(std::memory_order_acquire) != nullptr) {
    slot = &recent[shared::recent_slot(name, kRecentRecords)];
    // Different names can share one of the 64 slots. The comparison catches that, and the later of
    // the two names then replaces the earlier one.
    if (slot->name != nullptr && pycompat::same_text(*slot->name, name)) return slot->record;
  }
  // The name is hashed once for both tables.
  const std::size_t hash = FunctionMap::key_hash(name);
  if (!local_empty) {
    if (const FunctionConfigPtr* c = local->function_map().find(name, hash)) return c->get();
  }
  const FunctionMap& map = global_function_map();
  const std::size_t at = map.index_of(name, hash);
  if (at == FunctionMap::npos) return nullptr;
  const auto& [key, record] = map[at];
  // The remembered address is that of the key inside the table and not of the caller's text, which
  // may be gone by the next call. A lookup made before the table was known to be ready has no slot
  // and is not remembered.
  if (slot != nullptr) *slot = {&key, record.get()};
  return record.get();
}

LocalFunctionRegistryScope::LocalFunctionRegistryScope()
    : LocalFunctionRegistryScope(std::make_shared<LocalFunctionRegistry>()) {}

LocalFunctionRegistryScope::LocalFunctionRegistryScope(
    std::shared_ptr<LocalFunctionRegistry> registry)
    : registry_(std::move(registry)), previous_(shared::current_context().local_function_registry) {
  // The former registry was saved in the initialiser list, before this assignment replaces it.
  shared::current_context().local_function_registry = registry_;
}

LocalFunctionRegistryScope::~LocalFunctionRegistryScope() {
  // Scopes have to end in the reverse order of their creation, and while the same context is
  // current; otherwise a registry that is no longer wanted would be put back.
  shared::current_context().local_function_registry = previous_;
}

}  // namespace lumora::datamodel
