#pragma once
// Compiled templates. The process has one template environment, `jinja_env()`: templates
// exist only as compiled source strings, and its globals (abs, get_data_type_string,
// remove_quotes, plus what the function modules add at load) are visible to every
// template. A TemplateCompiled holds its source and compiles it on first use (its first
// render or `compiled()`), once per process for each source (a cache keyed by the source
// text, never evicted); copies share the compiled tree. A source that is not a
// valid template throws jinja::TemplateSyntaxError (with its line and offending text) at
// that first use, and again at every later use. When the request's debug mode is on,
// every render is recorded under "jinja_trace".

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "jinja/environment.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

// The one template environment (built on first use; globals are never removed).
jinja::Environment& jinja_env();

class TemplateCompiled {
 public:
  explicit TemplateCompiled(std::string_view source);

  // Renders with named values (a dict of texts to values).
  std::string render(const pycompat::Value& values) const;
  // Renders with `values` over `base` (both dicts): the render of a copy of `base` updated
  // with `values`, without the copy (debug mode's trace records that merged dictionary).
  std::string render(const pycompat::Value& values, const pycompat::Value& base) const;
  std::string render(
      std::initializer_list<std::pair<std::string_view, pycompat::Value>> values) const;
  // Renders with values by the positions of `query`'s names, `own` (packed) over `base` (see
  // jinja::Template::render); debug mode's trace records them as a dictionary in the query's
  // order.
  std::string render(const jinja::NameQuery& query, std::span<const pycompat::Value> own,
                     std::uint64_t own_given, std::span<const pycompat::Value> base,
                     std::uint64_t base_given) const;
  // The same render appended to `out`.
  void render_to(std::string& out, const jinja::NameQuery& query,
                 std::span<const pycompat::Value> own, std::uint64_t own_given,
                 std::span<const pycompat::Value> base, std::uint64_t base_given) const;
  // Logs `error`, which came out of a render of this template, as a render logs it before
  // it lets the error through (a caller that writes the render's text itself logs so too).
  void log_render_error(const std::exception& error) const;

  const std::string& source() const noexcept { return state_->source; }
  // 64 lower-case hexadecimal digits (computed on first call).
  const std::string& template_hash() const;
  // The compiled template, compiled on the first call (thread-safe). Throws
  // jinja::TemplateSyntaxError when the source is not a valid template.
  const jinja::Template& compiled() const;

 private:
  struct State {
    std::string source;
    std::mutex mutex;
    std::atomic<bool> hashed{false};
    std::string hash;
    std::atomic<const jinja::Template*> compiled{nullptr};
    std::unique_ptr<const jinja::Template> owned;
  };
  std::shared_ptr<State> state_;
};

// The dialect's spelling of a type name: get_data_type_string("INT", "DUCKDB") is
// "INTEGER". The language is a LanguageEnum value (upper case); an unknown one fails.
std::string get_data_type_string(std::string_view type_, std::string_view language);

// The function that the environment's global get_data_type_string was installed as: a writer
// that finds this value under that name may give the spelling itself, as the function would.
const pycompat::Value& data_type_string_function();

// The printed representation of a value, cut to `max_len` code points plus "…".
std::string safe_repr(const pycompat::Value& value, std::size_t max_len = 500);
// Records one trace artefact of a render (debug mode).
void trace_render(const std::string& source, const std::string& template_hash,
                  const pycompat::Value& kwargs, const std::string& output);
// The number of compiled templates in the process cache.
std::size_t template_cache_size();

}  // namespace lumora::shared
