#include "lumora/_engine/shared/jinja.hpp"

#include <map>
#include <mutex>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "lumora/_engine/shared/type_names.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

const Value& single_arg(pycompat::Args args, pycompat::KwArgs kwargs, std::string_view function,
                        std::string_view name) {
  if (args.size() == 1 && kwargs.empty()) return args[0];
  if (args.empty() && kwargs.size() == 1 && kwargs[0].name == name) return kwargs[0].value;
  throw pycompat::TypeError(std::string(function) + "() takes exactly one argument (" +
                            std::to_string(args.size() + kwargs.size()) + " given)");
}

}  // namespace

const Value& data_type_string_function() {
  static const Value function =
      Value::function("get_data_type_string", [](pycompat::Args args, pycompat::KwArgs kwargs) {
        const Value* type = args.size() > 0 ? &args[0] : pycompat::find_kwarg(kwargs, "type_");
        const Value* language =
            args.size() > 1 ? &args[1] : pycompat::find_kwarg(kwargs, "language");
        if (type == nullptr || language == nullptr || !type->is_str() || !language->is_str()) {
          throw pycompat::TypeError(
              "get_data_type_string() takes two text arguments: type_ and language");
        }
        // A name the dialect spells as it is (a type text that gt() already wrote in the
        // dialect, the usual argument) is given back as the same value; a mapped spelling
        // comes from the fixed ASCII table.
        const std::string_view name = type->as_str();
        const std::string_view spelling =
            dialect_type_name(enum_from_value<LanguageEnum>(language->as_str()), name);
        if (spelling.data() == name.data() && spelling.size() == name.size()) return *type;
        return Value::ascii_str(spelling);
      });
  return function;
}

namespace {

void install_globals(jinja::Environment& env) {
  env.add_function("abs", [](pycompat::Args args, pycompat::KwArgs kwargs) {
    return pycompat::abs(single_arg(args, kwargs, "abs", "x"));
  });
  env.add_global("get_data_type_string", data_type_string_function());
  env.add_function("remove_quotes", [](pycompat::Args args, pycompat::KwArgs kwargs) {
    const Value& identifier = single_arg(args, kwargs, "remove_quotes", "identifier");
    if (!identifier.is_str()) {
      throw ApplicationException(
          "IDENTIFIER-TYPE-NOT-VALID",
          "Input must be a string, not <class '" + std::string(identifier.type_name()) + "'>");
    }
    return Value(text::remove_quotes(identifier.as_str()));
  });
}

// Keyed by the source text itself: finding a source costs one pass of a fast hash over it,
// where a digest of it would cost tens of times more on every render of a template object
// made for one render.
struct TemplateCache {
  std::mutex mutex;
  TextMap<jinja::Template> templates;
};

TemplateCache& template_cache() {
  static TemplateCache cache;
  return cache;
}

jinja::Template compile_cached(std::string_view source) {
  TemplateCache& cache = template_cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.templates.find(source);
    if (it != cache.templates.end()) return it->second;
  }
  // Compiled outside the lock: two threads may both compile the first use of one source;
  // the templates are equivalent and the later store wins.
  jinja::Template compiled = jinja_env().from_string(source);
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.templates.insert_or_assign(std::string(source), compiled);
  return compiled;
}

}  // namespace

jinja::Environment& jinja_env() {
  static jinja::Environment* env = [] {
    auto* e = new jinja::Environment();
    install_globals(*e);
    return e;
  }();
  return *env;
}

std::size_t template_cache_size() {
  std::lock_guard<std::mutex> lock(template_cache().mutex);
  return template_cache().templates.size();
}

TemplateCompiled::TemplateCompiled(std::string_view source) : state_(std::make_shared<State>()) {
  state_->source.assign(source);
}

const std::string& TemplateCompiled::template_hash() const {
  State& state = *state_;
  if (!state.hashed.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.hashed.load(std::memory_order_relaxed)) {
      state.hash = sha256_hex(state.source);
      state.hashed.store(true, std::memory_order_release);
    }
  }
  return state.hash;
}

const jinja::Template& TemplateCompiled::compiled() const {
  State& state = *state_;
  if (const jinja::Template* done = state.compiled.load(std::memory_order_acquire)) return *done;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (const jinja::Template* done = state.compiled.load(std::memory_order_relaxed)) return *done;
  // A syntax error leaves nothing stored: every later use reports it again.
  state.owned = std::make_unique<const jinja::Template>(compile_cached(state.source));
  state.compiled.store(state.owned.get(), std::memory_order_release);
  return *state.owned;
}

std::string TemplateCompiled::render(const Value& values) const {
  const std::string& source = state_->source;
  try {
    // The render reads the values and never changes the dictionary, so it is passed as it is.
    std::string output = compiled().render(values.is_dict() ? values : Value::dict());
    if (current_context().debug_mode) trace_render(source, template_hash(), values, output);
    return output;
  } catch (const std::exception& e) {
    log_render_error(e);
    throw;
  }
}

void TemplateCompiled::log_render_error(const std::exception& error) const {
  // A hook of the render may refuse the request with a coded user error (a constant used as a
  // feature, an input left unbound): the response carries it as it carries any refusal of the
  // request, and it is no fault of the engine's, so it is not logged as one.
  if (dynamic_cast<const UserException*>(&error) != nullptr) return;
  get_logger().exception("Error rendering template",
                         {{"template", state_->source}, {"error", error.what()}}, error.what());
}

std::string TemplateCompiled::render(const Value& values, const Value& base) const {
  if (!base.is_dict()) return render(values);
  const std::string& source = state_->source;
  const Value& own = values.is_dict() ? values : Value::dict();
  try {
    std::string output = compiled().render(own, base);
    if (current_context().debug_mode) {
      Value merged = base.shallow_copy();
      for (const pycompat::DictEntry& e : own.as_dict()) merged.as_dict().set(e.key, e.value);
      trace_render(source, template_hash(), merged, output);
    }
    return output;
  } catch (const std::exception& e) {
    log_render_error(e);
    throw;
  }
}

std::string TemplateCompiled::render(const jinja::NameQuery& query, std::span<const Value> own,
                                     std::uint64_t own_given, std::span<const Value> base,
                                     std::uint64_t base_given) const {
  std::string output;
  render_to(output, query, own, own_given, base, base_given);
  return output;
}

void TemplateCompiled::render_to(std::string& out, const jinja::NameQuery& query,
                                 std::span<const Value> own, std::uint64_t own_given,
                                 std::span<const Value> base, std::uint64_t base_given) const {
  const std::string& source = state_->source;
  try {
    // Outside debug mode the render extends `out` itself; debug mode's trace records the
    // render's own text.
    if (!current_context().debug_mode) {
      compiled().render_to(out, query, own, own_given, base, base_given);
      return;
    }
    std::string output = compiled().render(query, own, own_given, base, base_given);
    Value merged = Value::dict();
    const std::vector<std::string>& names = query.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const auto position = static_cast<unsigned>(i);
      if ((own_given & bit) != 0)
        merged.as_dict().set(Value(names[i]), own[jinja::packed_index(own_given, position)]);
      else if ((base_given & bit) != 0)
        merged.as_dict().set(Value(names[i]), base[i]);
    }
    trace_render(source, template_hash(), merged, output);
    out += output;
  } catch (const std::exception& e) {
    log_render_error(e);
    throw;
  }
}

std::string TemplateCompiled::render(
    std::initializer_list<std::pair<std::string_view, Value>> values) const {
  Value dict = Value::dict();
  for (const auto& [name, value] : values) dict.as_dict().set(Value(name), value);
  return render(dict);
}

std::string get_data_type_string(std::string_view type_, std::string_view language) {
  return std::string(dialect_type_name(enum_from_value<LanguageEnum>(language), type_));
}

std::string safe_repr(const Value& value, std::size_t max_len) {
  std::string text;
  try {
    text = value.repr();
  } catch (const std::exception&) {
    text = "<" + std::string(value.type_name()) + ">";
  }
  if (pycompat::length(text) <= max_len) return text;
  return pycompat::substr(text, 0, static_cast<std::int64_t>(max_len)) + "\u2026";
}

void trace_render(const std::string& source, const std::string& template_hash, const Value& kwargs,
                  const std::string& output) {
  RequestContext& ctx = current_context();
  const std::int64_t seq = ++ctx.jinja_trace_seq;
  Value args = Value::dict();
  std::vector<Value> non_serializable;
  if (kwargs.is_dict()) {
    for (const auto& e : kwargs.as_dict()) {
      if (e.value.is_function()) {
        non_serializable.push_back(e.key);
      } else {
        args.as_dict().set(e.key, Value(safe_repr(e.value)));
      }
    }
  }
  Value record = Value::dict({{"seq", seq},
                              {"template_hash", template_hash.substr(0, 12)},
                              {"template", source},
                              {"args", args},
                              {"args_non_serializable", Value::list(std::move(non_serializable))},
                              {"output", output}});
  add_output_data("jinja_trace", record, DebugStage::SQL_GENERATION, DebugLevel::TRACE,
                  {.mode = AddOutputMode::APPEND});
}

}  // namespace lumora::shared
