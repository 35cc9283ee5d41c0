/*
 * Holds the state of the request running on the calling thread and the operations on it. Access
 * goes through current_context, which follows a thread-local pointer to the thread's default
 * context or to one installed by RequestContextScope. The output-data stack yields the dotted
 * reference path, and that path is the key under which canonical and rewritten feature bases are
 * stored and searched. Error capture reads the same stack together with the output data and the
 * graphs. The system-text flag lies outside the context, so neither a reset nor a change of
 * context touches it.
 */
#include "lumora/_engine/shared/context_vars.hpp"

#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

// Null until the thread first asks for its context. It does not own its target: the default
// context lives until the thread ends, and one given to RequestContextScope belongs to the caller.
thread_local RequestContext* t_current = nullptr;

RequestContext& thread_default_context() {
  thread_local RequestContext context;
  return context;
}

// Joins the first `count` names, which must not exceed the size: a, b, c with a count of 2 gives
// "a.b".
std::string join_stack(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '.';
    out += names[i];
  }
  return out;
}

}  // namespace

namespace {

// The first use on a thread, out of line: the road of every later call keeps no registers
// for it.
[[gnu::noinline, gnu::cold]] RequestContext& enter_thread_default_context() {
  t_current = &thread_default_context();
  return *t_current;
}

}  // namespace

RequestContext& current_context() {
  RequestContext* const current = t_current;
  if (current == nullptr) [[unlikely]]
    return enter_thread_default_context();
  return *current;
}

// Reading the previous state through current_context installs the default context on a fresh
// thread, so previous_ is never null. The given context must outlive the scope, and nested scopes
// must end in reverse order, or the thread is left on the wrong context.
RequestContextScope::RequestContextScope(RequestContext& context) : previous_(&current_context()) {
  t_current = &context;
}

RequestContextScope::~RequestContextScope() { t_current = previous_; }

// --- plain accessors -------------------------------------------------------------------

void set_feature_graph_parsed(std::shared_ptr<const ErrorContextGraph> graph) {
  current_context().feature_graph_parsed = std::move(graph);
}
void set_feature_graph_base(std::shared_ptr<const ErrorContextGraph> graph) {
  current_context().feature_graph_base = std::move(graph);
}
std::shared_ptr<registry::RegistrySqlSession> get_registry_sql_session() {
  return current_context().registry_sql_session;
}
std::shared_ptr<registry::RegistryStore> get_registry_store() {
  return current_context().registry_store;
}
bool get_non_strict_mode() { return current_context().non_strict_mode; }
void set_non_strict_mode(bool value) { current_context().non_strict_mode = value; }
bool get_skip_function_availability() { return current_context().skip_function_availability; }

// The reference points into the current context, so a later set_user_context or reset changes what
// the caller sees through it.
const std::optional<IdentityCtx>& get_user_context() { return current_context().user_context; }
const std::optional<IdentityCtx>& get_current_identity_from_context() {
  return current_context().user_context;
}
void set_user_context(std::optional<IdentityCtx> identity) {
  current_context().user_context = std::move(identity);
}

const IdentityCtx& get_current_identity_required() {
  const std::optional<IdentityCtx>& identity = current_context().user_context;
  if (!identity) throw ApplicationException("UNAUTHORIZED", "User context is required but not set");
  return *identity;
}

// --- request reset ---------------------------------------------------------------------

void close_duckdb_connection() {
  RequestContext& ctx = current_context();
  try {
    // The request holds the connection; letting it go closes it.
    std::shared_ptr<db::DuckDB> connection = std::move(ctx.duckdb_connection);
    connection.reset();
  } catch (...) {
    get_logger().debug("Failed to close DuckDB connection during context reset");
  }
  ctx.duckdb_connection.reset();
}

void reset_context_vars() {
  RequestContext& ctx = current_context();
  ctx.local_function_registry.reset();
  ctx.user_context.reset();
  ctx.call_stack = Value::list();
  ctx.output_data = Value::dict();
  // Installs a new empty stack, and below a new map, instead of clearing the old ones, so whoever
  // still holds the previous request's objects sees no change.
  ctx.output_data_stack = std::make_shared<const std::vector<std::string>>();
  ctx.local_features_bases = std::make_shared<LocalFeaturesBases>();
  ctx.local_features_rewritten.reset();
  ctx.debug_mode = false;
  ctx.debug_level = "debug";
  ctx.non_strict_mode = false;
  // The collector is the parser's; letting it go is all its reset does.
  ctx.strict_syntax.reset();
  close_duckdb_connection();
}

// --- reference path and canonical bases ------------------------------------------------

void set_output_data_stack(std::string_view name) {
  RequestContext& ctx = current_context();
  // The push works on a copy because the present vector may already be in the hands of a caller of
  // get_output_data_stack.
  auto next = std::make_shared<std::vector<std::string>>();
  if (ctx.output_data_stack) *next = *ctx.output_data_stack;
  next->emplace_back(name);
  ctx.output_data_stack = std::move(next);
}

OutputDataStack get_output_data_stack() { return current_context().output_data_stack; }

void pop_output_data_stack() {
  RequestContext& ctx = current_context();
  if (!ctx.output_data_stack || ctx.output_data_stack->empty()) return;
  // Copies the names except the last. end() - 1 is valid because the check above has ruled out an
  // empty stack.
  ctx.output_data_stack = std::make_shared<const std::vector<std::string>>(
      ctx.output_data_stack->begin(), ctx.output_data_stack->end() - 1);
}

std::string get_current_reference(std::optional<std::string_view> reference_to_append) {
  const OutputDataStack& stack = current_context().output_data_stack;
  std::string path = stack ? join_stack(*stack, stack->size()) : std::string();
  if (reference_to_append) {
    // The dot goes in only after an existing segment: the stack a, b with "c" gives "a.b.c", while
    // an empty stack gives plain "c".
    if (stack && !stack->empty()) path += '.';
    path += *reference_to_append;
  }
  return path;
}

void set_local_features_base(std::shared_ptr<datamodel::LocalFeatures> base) {
  RequestContext& ctx = current_context();
  // An empty map is replaced just like an absent one, so another holder of that empty map does not
  // see the new entry.
  if (!ctx.local_features_bases || ctx.local_features_bases->empty()) {
    ctx.local_features_bases = std::make_shared<LocalFeaturesBases>();
  }
  (*ctx.local_features_bases)[get_current_reference()] = std::move(base);
}

namespace {

// The path under which the base for the current path is stored: the current path or its
// nearest ancestor; empty when none holds a base.
std::string base_path() {
  const std::shared_ptr<LocalFeaturesBases>& bases = current_context().local_features_bases;
  if (!bases) return {};
  std::string key = get_current_reference();
  // From "a.b.c" the search tries "a.b.c", "a.b" and "a", then stops because no dot is left. The
  // cut is made on the text, so a single stack name that contains a dot is split there as well.
  while (!key.empty()) {
    if (bases->contains(key)) return key;
    std::size_t dot = key.rfind('.');
    if (dot == std::string::npos) break;
    key.resize(dot);
  }
  return {};
}

}  // namespace

std::shared_ptr<datamodel::LocalFeatures> find_local_features_base() {
  const std::string key = base_path();
  // base_path returns a non-empty key only after finding it in this same map, so at() does not
  // throw.
  return key.empty() ? nullptr : current_context().local_features_bases->at(key);
}

void set_local_features_rewritten(std::shared_ptr<datamodel::LocalFeatures> rewritten) {
  RequestContext& ctx = current_context();
  if (!ctx.local_features_rewritten)
    ctx.local_features_rewritten = std::make_shared<LocalFeaturesBases>();
  (*ctx.local_features_rewritten)[get_current_reference()] = std::move(rewritten);
}

std::shared_ptr<datamodel::LocalFeatures> find_local_features_rewritten() {
  const std::shared_ptr<LocalFeaturesBases>& rewritten = current_context().local_features_rewritten;
  if (!rewritten) return nullptr;
  // The path is chosen by the canonical bases, not by a search of the rewritten map. With bases at
  // "a" and "a.b" but a rewrite only at "a", the path "a.b.c" gives null, not the rewrite that
  // belongs to the outer base.
  const std::string key = base_path();
  if (key.empty()) return nullptr;
  auto it = rewritten->find(key);
  return it == rewritten->end() ? nullptr : it->second;
}

void add_output_warning(const Value& warning) {
  add_output_data("warnings", warning, DebugStage::OUTPUT, DebugLevel::INFO,
                  {.for_client_response = true,
                   .description = "Compiler warning",
                   .mode = AddOutputMode::APPEND});
}

namespace {
thread_local bool t_system_text = false;
}  // namespace

bool compiling_system_text() noexcept { return t_system_text; }

// Saving the outer value keeps the flag true when an inner scope ends inside another one; it turns
// false again with the outermost.
SystemTextScope::SystemTextScope() noexcept : outer_(t_system_text) { t_system_text = true; }

SystemTextScope::~SystemTextScope() { t_system_text = outer_; }

// --- exception context capture ---------------------------------------------------------

Value capture_exception_trace() {
  const RequestContext& ctx = current_context();
  std::vector<std::string> stack =
      ctx.output_data_stack ? *ctx.output_data_stack : std::vector<std::string>{};
  const Value& output = ctx.output_data;
  Value sizes = Value::dict();
  // Measures the namespace of each prefix of the stack: a, b yields sizes for "a" and "a.b". A
  // prefix without a namespace, or output data that is still None, counts as 0, while a namespace
  // that is not a dict raises TypeError.
  for (std::size_t level = 1; level <= stack.size(); ++level) {
    std::string path = join_stack(stack, level);
    std::int64_t count = 0;
    if (output.is_dict()) {
      if (const Value* ns = output.as_dict().find(std::string_view(path))) {
        if (!ns->is_dict())
          throw pycompat::TypeError("object of type '" + std::string(ns->type_name()) +
                                    "' has no len()");
        count = static_cast<std::int64_t>(ns->as_dict().size());
      }
    }
    sizes.as_dict().set(Value(path), Value(count));
  }
  Value result =
      Value::dict({{"stack", Value::list(std::vector<Value>(stack.begin(), stack.end()))},
                   {"segment_sizes", sizes}});
  if (const ErrorContextGraph* graph = ctx.feature_graph_parsed.get()) {
    try {
      result.as_dict().set(Value("feature_graph_context"), graph->error_trace_summary());
    } catch (...) {
      // The graph summary is optional; the rest of the snapshot stands.
    }
  }
  return result;
}

void enrich_exception_with_graph(Value& extensions) {
  const RequestContext& ctx = current_context();
  // The base graph is preferred and the parsed one is the fallback. Without a graph, a dict of
  // extensions or a non-empty feature name, the extensions stay as they are.
  const ErrorContextGraph* graph =
      ctx.feature_graph_base ? ctx.feature_graph_base.get() : ctx.feature_graph_parsed.get();
  if (graph == nullptr || !extensions.is_dict()) return;
  const Value* name = extensions.as_dict().find("feature_name");
  if (name == nullptr || !name->truthy()) return;
  try {
    graph->enrich_user_exception(extensions);
  } catch (...) {
    // Keys written before the failure stay.
  }
}

std::int64_t get_computations_tokens() {
  const Value& output = current_context().output_data;
  if (!output.is_dict() || output.as_dict().empty()) return 0;
  std::int64_t total = 0;
  for (const auto& entry : output.as_dict()) {
    // This test comes before the dict check, so the "metadata" value may be of another type
    // without raising TypeError.
    if (entry.key.is_str() && entry.key.as_str() == "metadata") continue;
    if (!entry.value.is_dict()) {
      throw pycompat::TypeError("object of type '" + std::string(entry.value.type_name()) +
                                "' has no len()");
    }
    // Adds up the keys in each namespace: "a" with 2 entries and "a.b" with 3 give 5.
    total += static_cast<std::int64_t>(entry.value.as_dict().size());
  }
  return total;
}

}  // namespace lumora::shared
