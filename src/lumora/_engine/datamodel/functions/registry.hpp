#pragma once
// The function registry: the process-wide catalogue of the language's functions and
// operators, the request-local registry of user-defined functions and the merged view
// over both, the alias maps, and the query builder over a registry's functions.
//
// The catalogue is filled once per process, on first use, by running the catalogue
// chapters in the fixed order of `function_modules()`. A chapter is a function that
// registers its entries with `register_function` / `register_operator`; it announces
// itself at static-initialisation time with LUMORA_CATALOGUE_CHAPTER. A chapter that
// fails is reported after all chapters were attempted, and the failure stays: every
// later use of the catalogue raises the same error instead of serving a half-filled
// catalogue as if it had loaded.
//
// Readers never reach the registries directly: they go through `get_function_registry`
// (and the accessors of components/registry/functions), which answers the global
// registry itself when the request has no user-defined functions and a merged view in
// which the request's functions and aliases win otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/text_map.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::datamodel {

class Expr;
class LocalFeatures;
using ExprPtr = std::shared_ptr<const Expr>;

// The registry's maps from name to value: insertion order kept, names looked up in constant
// time, setting an existing name replaces its value in place.
template <class V>
using NameMap = OrderedMap<V>;

using FunctionMap = NameMap<FunctionConfigPtr>;
using OperatorMap = NameMap<OperatorConfigPtr>;
using AliasMap = NameMap<std::string>;

// --- query builder -----------------------------------------------------------------------

// A fluent selection over a registry's functions: filters, sort keys and a cut, run by
// `to_list`. Over a single registry it reads the live map when it runs; over a merged
// view it reads the snapshot taken when the query was made. The registry must outlive
// a query made from it.
class FunctionQuery {
 public:
  using Predicate = std::function<bool(const FunctionConfig&)>;
  // A sort key: a value compared with Python's ordering (mixed kinds raise TypeError).
  using KeyFunction = std::function<pycompat::Value(const FunctionConfig&)>;

  explicit FunctionQuery(std::shared_ptr<const FunctionMap> functions);

  FunctionQuery& where(Predicate predicate);
  // Appends the keys after those of earlier calls; `reverse` of the last call decides
  // the direction for all keys.
  FunctionQuery& sort_by(std::vector<KeyFunction> keys, bool reverse = false);
  // Keeps the first `count` (a negative count drops the last -count); none removes it.
  FunctionQuery& limit(std::optional<std::int64_t> count);
  // Runs the query; the query itself is unchanged.
  std::vector<FunctionConfigPtr> to_list() const;

 private:
  std::shared_ptr<const FunctionMap> functions_;
  std::vector<Predicate> predicates_;
  std::vector<KeyFunction> sort_keys_;
  bool reverse_ = false;
  std::optional<std::int64_t> limit_count_;
};

// Whether a function shows in the public listings: not INTERNAL and not tagged
// SKIP_DOC_GENERATION. A function without category counts as public unless tagged.
bool is_function_public(const FunctionConfig& config);

// --- registries ----------------------------------------------------------------------

// What every reader of functions sees: a single registry or the merged view.
class FunctionLookup {
 public:
  virtual ~FunctionLookup() = default;

  // The configuration registered under exactly `name` (no case folding, no aliases);
  // none when `none_if_not_found`, else the user error
  // "FUNCTION-REGISTRY-NAME-NOT-FOUND". `search_udf` is accepted and ignored.
  virtual FunctionConfigPtr get_function(std::string_view name, bool none_if_not_found = false,
                                         bool search_udf = true) const = 0;
  virtual bool is_registered(std::string_view name) const = 0;
  // A missing name fails with the application error "FUNCTION-NAME-IS-NONE".
  virtual bool is_function_registered_or_alias(
      std::optional<std::string_view> function_name) const = 0;
  // The registered name itself, else the canonical name of the upper-cased alias, else
  // the name unchanged.
  virtual std::string get_canonical_function_name(std::string_view function_name) const = 0;
  // The function map: the live map of a single registry, a fresh merged copy of a view.
  virtual std::shared_ptr<const FunctionMap> functions() const = 0;
  virtual std::shared_ptr<const OperatorMap> operators() const = 0;
  virtual std::shared_ptr<const AliasMap> aliases_to_canonical() const = 0;
  std::shared_ptr<const FunctionMap> get_all_functions() const { return functions(); }
  virtual FunctionQuery query() const = 0;
};

class FunctionRegistry : public FunctionLookup {
 public:
  FunctionRegistry() = default;
  FunctionRegistry(const FunctionRegistry&) = delete;
  FunctionRegistry& operator=(const FunctionRegistry&) = delete;

  // Stores the configuration under `name` (replacing an entry of that name), compiles
  // each template given as text in place, then records the aliases ("ALIAS-CONFLICT"
  // when one belongs to another function; the function stays registered).
  void add_function(std::string name, FunctionConfigPtr config);
  void add_function(FunctionConfig config);
  void add_operator(std::string name, OperatorConfigPtr config);

  // User-defined functions (see udf.hpp for the checks). Nothing is added when a check
  // refuses the definition.
  struct UdfImplementation {
    std::string dialect;
    std::string sql;
  };
  void add_function_from_udf_definition(std::string name,
                                        const std::vector<std::string>& param_names,
                                        const std::vector<std::vector<std::string>>& signatures,
                                        const std::vector<UdfImplementation>& implementations);
  // The parser's four groups (param_names, signatures, impl_dialects, impl_sqls) as
  // identifiers, resolved through `ids_to_exprs`. The signature group holds one list of
  // identifiers per signature.
  struct UdfParamGroup {
    std::optional<std::vector<std::string>> ids;                      // groups 0, 2, 3
    std::optional<std::vector<std::vector<std::string>>> signatures;  // group 1
  };
  void add_function_from_udf_antlr_params(
      std::string name, const std::vector<UdfParamGroup>& params,
      const std::map<std::string, ExprPtr, std::less<>>& ids_to_exprs);
  // The "UDF" feature `name` of the request: its parameters param_names, signatures,
  // impl_dialects and impl_sqls, read through udf_feature_param_hook(). Different numbers
  // of dialects and SQL bodies are "UDF-IMPLEMENTATION-MISMATCH".
  void add_function_from_udf_feature(std::string name, const LocalFeatures& local_features);

  // Alias maintenance.
  void update_aliases_for_function(std::string_view canonical_name, const FunctionConfig& config);
  void build_aliases_dictionary();
  void merge_aliases_from(const FunctionRegistry& other_registry);

  FunctionConfigPtr get_function(std::string_view name, bool none_if_not_found = false,
                                 bool search_udf = true) const override;
  bool is_registered(std::string_view name) const override;
  bool is_function_registered_or_alias(
      std::optional<std::string_view> function_name) const override;
  std::string get_canonical_function_name(std::string_view function_name) const override;
  std::shared_ptr<const FunctionMap> functions() const override;
  std::shared_ptr<const OperatorMap> operators() const override;
  std::shared_ptr<const AliasMap> aliases_to_canonical() const override;
  FunctionQuery query() const override;

  // Direct access for the owner and the merged view.
  const FunctionMap& function_map() const noexcept { return functions_; }
  const OperatorMap& operator_map() const noexcept { return operators_; }
  const AliasMap& alias_map() const noexcept { return aliases_to_canonical_; }

 private:
  FunctionMap functions_;
  OperatorMap operators_;
  AliasMap aliases_to_canonical_;
};

// The request-local registry kept in the request state.
class LocalFunctionRegistry final : public FunctionRegistry {};

// The read-only view of the global registry and a request's registry: the request's
// functions and aliases win; maps are computed afresh on every access.
class MergedRegistryProxy final : public FunctionLookup {
 public:
  MergedRegistryProxy(const FunctionRegistry& global_registry,
                      std::shared_ptr<const FunctionRegistry> local_registry);

  FunctionConfigPtr get_function(std::string_view name, bool none_if_not_found = false,
                                 bool search_udf = true) const override;
  bool is_registered(std::string_view name) const override;
  bool is_function_registered_or_alias(
      std::optional<std::string_view> function_name) const override;
  std::string get_canonical_function_name(std::string_view function_name) const override;
  std::shared_ptr<const FunctionMap> functions() const override;
  std::shared_ptr<const OperatorMap> operators() const override;
  std::shared_ptr<const AliasMap> aliases_to_canonical() const override;
  FunctionQuery query() const override;

 private:
  const FunctionRegistry* global_;
  std::shared_ptr<const FunctionRegistry> local_;
};

// --- the catalogue -------------------------------------------------------------------

struct RegistryStats {
  std::int64_t function_count = 0;
  // The number of catalogue modules that were loaded (chapters present in the build).
  std::int64_t module_count = 0;

  friend bool operator==(const RegistryStats&, const RegistryStats&) = default;
};

// A catalogue chapter: registers its entries when run.
using ChapterLoader = void (*)();

struct CatalogueModule {
  std::string path;
  // The chapter's loaders, in the order they run (none yet for a module not built).
  std::vector<ChapterLoader> loaders;
  // False for chapters announced under a path outside the catalogue list: loading
  // reports them as failed modules.
  bool listed = true;
};

// The 30 catalogue modules in loading order.
std::span<const std::string_view> function_modules();
// The catalogue modules with the chapters announced for them, as the process-wide
// catalogue loads them (for tools that look at one module at a time).
std::vector<CatalogueModule> announced_catalogue_modules();

// Announces a chapter of the module at `path`; a module may have several chapters, run
// in the order of their `section` names. Returns true (for static registrars).
bool register_catalogue_chapter(std::string_view path, std::string_view section,
                                ChapterLoader loader);

#define LUMORA_CATALOGUE_CHAPTER_CONCAT_(a, b) a##b
#define LUMORA_CATALOGUE_CHAPTER_NAME_(n) \
  LUMORA_CATALOGUE_CHAPTER_CONCAT_(lumora_catalogue_chapter_, n)
// LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.math", "math",
// &load_math);
#define LUMORA_CATALOGUE_CHAPTER(path, section, loader)                            \
  [[maybe_unused]] static const bool LUMORA_CATALOGUE_CHAPTER_NAME_(__COUNTER__) = \
      ::lumora::datamodel::register_catalogue_chapter(path, section, loader)

// The state machine of one catalogue: Unset, Loading, Ready or Failed. The process has
// one (`global_catalogue`); tests make their own.
class Catalogue {
 public:
  explicit Catalogue(std::vector<CatalogueModule> modules);

  // Loads the catalogue once and returns its figures; a failed load raises its error
  // again on every call ("ERROR-LOADING-FUNCTIONS" or "ERROR-ALIAS-CONFLICT"). A call
  // from a chapter while loading fails with "FUNCTION-REGISTRY-LOADING".
  RegistryStats initialize();
  // The registry: loaded on first use; the registry under construction for a chapter
  // that asks while loading runs (on the loading thread; other threads wait).
  FunctionRegistry& registry();
  // Adds an entry to the catalogue (starting the load when nothing is loaded yet).
  // After the catalogue is ready it is closed: "FUNCTION-REGISTRY-CLOSED".
  void register_function(FunctionConfig config);
  void register_operator(OperatorConfig config);

  bool is_ready() const noexcept;

 private:
  struct Failure {
    bool user_error;
    std::string code;
    std::string message;
    pycompat::Value extensions;
  };
  [[noreturn]] void raise_failure() const;
  std::int64_t load_function_modules();
  RegistryStats initialize_locked();
  FunctionRegistry& registry_locked();

  std::vector<CatalogueModule> modules_;
  mutable std::recursive_mutex mutex_;
  std::unique_ptr<FunctionRegistry> registry_;
  std::optional<RegistryStats> stats_;
  std::optional<Failure> failure_;
  bool loading_ = false;
  std::atomic<bool> ready_{false};
};

// The process-wide catalogue over `function_modules()` and the announced chapters.
Catalogue& global_catalogue();
// For test programs: the modules the process-wide catalogue loads instead of the
// built-in list. Allowed only before the catalogue is first used ("FUNCTION-REGISTRY-
// IN-USE" otherwise).
void use_catalogue_modules_for_testing(std::vector<CatalogueModule> modules);

// How add_function_from_udf_feature reads a parameter of a feature: the feature lookup
// of the registry layer sets it (the request's features, then the registry). Until it
// does, the request's own features are searched. A name found nowhere is the user error
// "REGISTRY-FEATURE-NOT-FOUND"; a missing parameter "PARAM-NOT-FOUND".
using FeatureParamLookup = std::function<ExprPtr(
    std::string_view feature_name, std::string_view param_name, const LocalFeatures&)>;
FeatureParamLookup& udf_feature_param_hook();
// The parameter of a feature of the set; the same errors as above.
ExprPtr local_feature_param(std::string_view feature_name, std::string_view param_name,
                            const LocalFeatures& local_features);

RegistryStats initialize_global_registry();
FunctionRegistry& get_global_function_registry();
// The registration decorators of the catalogue chapters: they add to the catalogue whose
// chapters are running on this thread, else to the process-wide one.
void register_function(FunctionConfig config);
void register_operator(OperatorConfig config);

// --- per request ---------------------------------------------------------------------

// The request's registry; outside a request (nothing installed) a new empty registry
// that is not stored, with a debug log record.
std::shared_ptr<FunctionRegistry> get_local_function_registry();
// The global registry itself when the request has no user-defined functions, else a new
// merged view.
std::shared_ptr<const FunctionLookup> get_function_registry();
// The record `get_function_registry()->get_function(name, true)` answers (the request's
// own function first, then the global one), without making a view or counting a
// reference: for the hot predicates that read one field and let go. Null for an unknown
// name; valid until the registry that holds it changes.
const FunctionConfig* find_function_record(std::string_view name);

// Installs a fresh local registry in the request state for the guard's lifetime (the
// request entry holds one per request, so that user-defined functions registered in
// one step are seen by the next); the previous value comes back afterwards.
class LocalFunctionRegistryScope {
 public:
  LocalFunctionRegistryScope();
  explicit LocalFunctionRegistryScope(std::shared_ptr<LocalFunctionRegistry> registry);
  ~LocalFunctionRegistryScope();
  LocalFunctionRegistryScope(const LocalFunctionRegistryScope&) = delete;
  LocalFunctionRegistryScope& operator=(const LocalFunctionRegistryScope&) = delete;

  const std::shared_ptr<LocalFunctionRegistry>& registry() const noexcept { return registry_; }

 private:
  std::shared_ptr<LocalFunctionRegistry> registry_;
  std::shared_ptr<LocalFunctionRegistry> previous_;
};

}  // namespace lumora::datamodel
