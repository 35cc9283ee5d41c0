#pragma once
// Per-request state. Everything a request keeps lives in one RequestContext, reached
// through a thread-local pointer: each thread has its own (a request runs on one thread
// from entry to response, and nested compilations run inside it on the same thread), so
// two requests never see each other's values. No module keeps request state in globals.
//
// Scoped overrides are RAII guards that set one variable and restore the previous value
// when they end, also when the body throws. `reset_context_vars` prepares the state for
// the next request.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/identity_ctx.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {
class LocalFeatures;
class LocalFunctionRegistry;
}  // namespace lumora::datamodel
namespace lumora::db {
class DuckDB;
}
namespace lumora::registry {
class RegistryStore;
class RegistrySqlSession;
}  // namespace lumora::registry
namespace lumora::translator {
class FeatureGraph;
}  // namespace lumora::translator
namespace lumora::parser {
class StrictSyntaxCollector;
}

namespace lumora::shared {

// What the request state reads of a feature graph when it reports an error. The layer
// that owns the graph (the translator's FeatureGraph) implements it, so that this layer
// needs nothing of the graph but this interface.
class ErrorContextGraph {
 public:
  virtual ~ErrorContextGraph() = default;
  // {"stage", "feature_count", "final_nodes"}: the graph as an error's trace shows it.
  virtual pycompat::Value error_trace_summary() const = 0;
  // Adds what the graph knows about the feature named under "feature_name" of an
  // error's extensions.
  virtual void enrich_user_exception(pycompat::Value& extensions) const = 0;
};

// The output-data stack: reference names, outermost first. A stack once handed out is
// never changed; every push and pop installs a new one.
using OutputDataStack = std::shared_ptr<const std::vector<std::string>>;
// Canonical bases of the local features, keyed by reference path.
using LocalFeaturesBases = std::map<std::string, std::shared_ptr<datamodel::LocalFeatures>>;

// The state of one request. Defaults are those a fresh thread sees.
struct RequestContext {
  // A list offered to the outer application layer; nothing inside the engine reads it.
  pycompat::Value call_stack = pycompat::Value::list();
  // None (null) until the first push or the reset.
  OutputDataStack output_data_stack;
  // The request's output data: namespace -> {key -> value}, plus "metadata"; None at first.
  pycompat::Value output_data;
  // The entries stored in the output data so far: a caller that keeps the result of a
  // computation tells by it whether the computation stored any.
  std::uint64_t output_data_writes = 0;
  std::shared_ptr<datamodel::LocalFunctionRegistry> local_function_registry;
  // None (null) until the first store or the reset.
  std::shared_ptr<LocalFeaturesBases> local_features_bases;
  // Per reference path, the canonical base after the internal rewrites (the orchestrator's
  // graph copy), which the SQL driver compiles; null until the first store or the reset.
  std::shared_ptr<LocalFeaturesBases> local_features_rewritten;
  bool non_strict_mode = false;
  std::shared_ptr<db::DuckDB> duckdb_connection;
  std::shared_ptr<registry::RegistrySqlSession> registry_sql_session;
  std::shared_ptr<registry::RegistryStore> registry_store;
  // The feature graphs (translator::FeatureGraph), held through the interface this layer
  // reads of them.
  std::shared_ptr<const ErrorContextGraph> feature_graph_parsed;
  std::shared_ptr<const ErrorContextGraph> feature_graph_base;
  bool skip_function_availability = false;
  std::optional<IdentityCtx> user_context;
  bool debug_mode = false;
  // True while an outermost request outside debug mode runs: at its end it drops what it
  // and the requests nested in it recorded for debugging alone.
  bool debug_records_dropped = false;
  // The debug level as its text ("info", "debug", "trace").
  std::string debug_level = "debug";
  // The number of traced template renders so far on this context; never reset.
  std::int64_t jinja_trace_seq = 0;
  // How deep EXTEND compilations are nested.
  int extend_compile_depth = 0;
  // While the body of an iterative RECURSE compiles: the name of the input that holds its
  // one row (the previous level's row), by which a TRANSFORM there that reads no input
  // gathers its rows; empty elsewhere.
  std::string one_row_input;
  // The parser's strict-syntax collector; the reset only lets go of it.
  std::shared_ptr<parser::StrictSyntaxCollector> strict_syntax;
  // The dialect of the request's own SQL (the bodies of BIND_SQL, BIND_SQL_OR and SQL calls),
  // whose lexical rules tell the request's cleaning where that SQL's literals start and end:
  // the request's target while a request runs, none elsewhere.
  std::optional<LanguageEnum> sql_body_dialect;
};

// The request state of the calling thread.
RequestContext& current_context();

// Runs the calling thread on `context` while it lives (for hosts that keep one state
// object per request); the thread's previous state comes back when it ends.
class RequestContextScope {
 public:
  explicit RequestContextScope(RequestContext& context);
  ~RequestContextScope();
  RequestContextScope(const RequestContextScope&) = delete;
  RequestContextScope& operator=(const RequestContextScope&) = delete;

 private:
  RequestContext* previous_;
};

// Sets one variable of the current context for the guard's lifetime and restores the
// value it had before, in the same context, when the guard ends.
template <class T>
class ScopedOverride {
 public:
  ScopedOverride(T RequestContext::*member, T value)
      : context_(&current_context()), member_(member), previous_(std::move(context_->*member)) {
    context_->*member_ = std::move(value);
  }
  ~ScopedOverride() { context_->*member_ = std::move(previous_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  RequestContext* context_;
  T RequestContext::*member_;
  T previous_;
};

// --- plain accessors -------------------------------------------------------------------

// The graphs are stored as the error interface they implement and read back as the
// translator's FeatureGraph: the getters are templates only so that this header does not
// need the graph's definition.
void set_feature_graph_parsed(std::shared_ptr<const ErrorContextGraph> graph);
void set_feature_graph_base(std::shared_ptr<const ErrorContextGraph> graph);
template <class FeatureGraphT = translator::FeatureGraph>
std::shared_ptr<const FeatureGraphT> get_feature_graph_parsed() {
  return std::static_pointer_cast<const FeatureGraphT>(current_context().feature_graph_parsed);
}
template <class FeatureGraphT = translator::FeatureGraph>
std::shared_ptr<const FeatureGraphT> get_feature_graph_base() {
  return std::static_pointer_cast<const FeatureGraphT>(current_context().feature_graph_base);
}
std::shared_ptr<registry::RegistrySqlSession> get_registry_sql_session();
std::shared_ptr<registry::RegistryStore> get_registry_store();
bool get_non_strict_mode();
void set_non_strict_mode(bool value);
bool get_skip_function_availability();

// The caller's identity (user_context_vars).
const std::optional<IdentityCtx>& get_user_context();
const std::optional<IdentityCtx>& get_current_identity_from_context();
void set_user_context(std::optional<IdentityCtx> identity);
// The identity; fails with the application error "UNAUTHORIZED" when none is set.
const IdentityCtx& get_current_identity_required();

// --- scoped overrides ------------------------------------------------------------------

// Function-availability checks are off inside the scope.
class SkipFunctionAvailability : public ScopedOverride<bool> {
 public:
  SkipFunctionAvailability() : ScopedOverride(&RequestContext::skip_function_availability, true) {}
};

class RegistrySqlSessionScope
    : public ScopedOverride<std::shared_ptr<registry::RegistrySqlSession>> {
 public:
  explicit RegistrySqlSessionScope(std::shared_ptr<registry::RegistrySqlSession> session)
      : ScopedOverride(&RequestContext::registry_sql_session, std::move(session)) {}
};

class RegistryStoreScope : public ScopedOverride<std::shared_ptr<registry::RegistryStore>> {
 public:
  explicit RegistryStoreScope(std::shared_ptr<registry::RegistryStore> store)
      : ScopedOverride(&RequestContext::registry_store, std::move(store)) {}
};

// The request's own SQL follows `dialect` inside the scope.
class SqlBodyDialectScope : public ScopedOverride<std::optional<LanguageEnum>> {
 public:
  explicit SqlBodyDialectScope(std::optional<LanguageEnum> dialect)
      : ScopedOverride(&RequestContext::sql_body_dialect, dialect) {}
};

// --- request reset ---------------------------------------------------------------------

// Prepares the state for the next request: empties the call stack, output data, output-
// data stack and canonical bases, clears the function registry and identity, sets
// debugging off at level "debug" and non-strict off, resets the strict-syntax collector
// and closes the DuckDB connection. Leaves the feature graphs, the registry store and
// session, the availability flag, the EXTEND depth and the template state alone.
void reset_context_vars();
// Closes the request's DuckDB connection, if any, and forgets it.
void close_duckdb_connection();

// --- reference path and canonical bases ------------------------------------------------

// Pushes a reference name on the output-data stack.
void set_output_data_stack(std::string_view name);
// The stack (null when never set); the caller must not change it.
OutputDataStack get_output_data_stack();
// Drops the last name; nothing when the stack is absent or empty.
void pop_output_data_stack();
// The names of the stack joined with ".", with `reference_to_append` as an extra last
// segment when given (an empty text still adds a segment).
std::string get_current_reference(
    std::optional<std::string_view> reference_to_append = std::nullopt);

// Stores the canonical base of the local features under the current reference path.
void set_local_features_base(std::shared_ptr<datamodel::LocalFeatures> base);
// The base stored for the current path or its nearest ancestor path, or null when none
// is stored. (get_local_features_base, with the feature model, returns a new empty set
// in that case.)
std::shared_ptr<datamodel::LocalFeatures> find_local_features_base();
// Stores the canonical base after the internal rewrites under the current reference path.
void set_local_features_rewritten(std::shared_ptr<datamodel::LocalFeatures> rewritten);
// The rewritten base stored beside the base that find_local_features_base finds (the same
// path), or null when none is stored there.
std::shared_ptr<datamodel::LocalFeatures> find_local_features_rewritten();
// The base for the current path or its nearest ancestor, or a new empty set. A template
// only so that this header does not need the feature model's definition.
template <class LocalFeaturesT = datamodel::LocalFeatures>
std::shared_ptr<LocalFeaturesT> get_local_features_base() {
  if (std::shared_ptr<LocalFeaturesT> base = find_local_features_base()) return base;
  return std::make_shared<LocalFeaturesT>();
}

// Appends a compiler warning to the request's warnings (stored for the response).
void add_output_warning(const pycompat::Value& warning);

// Whether the request being compiled is a text the system writes for itself (a listing's
// query behind SHOW, DROP or ALTER): its strict-syntax forms and the features its answer
// leaves out are the system's, not the request's, and are not recorded.
bool compiling_system_text() noexcept;
// Marks the requests compiled while it lives as the system's own text.
class SystemTextScope {
 public:
  SystemTextScope() noexcept;
  ~SystemTextScope();
  SystemTextScope(const SystemTextScope&) = delete;
  SystemTextScope& operator=(const SystemTextScope&) = delete;

 private:
  bool outer_;
};

// --- exception context capture ---------------------------------------------------------

// The snapshot of the request state that error extensions start from: "stack",
// "segment_sizes" and, when a parsed feature graph is set, "feature_graph_context".
pycompat::Value capture_exception_trace();
// Lets the base feature graph (else the parsed one) add what it knows about the feature
// named under "feature_name" of `extensions`; errors of the enrichment are dropped.
void enrich_exception_with_graph(pycompat::Value& extensions);
// The number of entries stored in the request's output data, "metadata" left out.
std::int64_t get_computations_tokens();

}  // namespace lumora::shared
