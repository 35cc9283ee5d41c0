/*
 * Builds the process settings on first use, replacing defaults with the environment values that
 * parse.
 */
#include "lumora/_engine/shared/config.hpp"

#include <cstdlib>
#include <string>

#include "lumora/_engine/shared/text.hpp"

namespace lumora::shared {

namespace {

// The variable's value when it is a positive whole number; else the setting keeps its default.
void read_positive(const char* variable, std::atomic<std::size_t>& setting) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The number must reach the end of the text: "512" is taken, while "512MB" stops at the M and
  // leaves the default.
  if (end != text && *end == '\0' && value > 0) setting = value;
}

}  // namespace

Settings& settings() {
  static Settings s;
  // This second static's initializer runs once, after s is constructed. Threads arriving meanwhile
  // wait for it, so none sees half-read settings; later changes to the environment have no effect.
  static const bool loaded = [] {
    const char* dev = std::getenv("LUMORA_DEV");
    std::string v = dev ? text::lower(text::strip(dev)) : std::string();
    s.is_dev = v == "1" || v == "true" || v == "yes" || v == "on";
    read_positive("LUMORA_MAX_REQUEST_BYTES", s.max_request_bytes);
    read_positive("LUMORA_MAX_STATEMENT_FEATURES", s.max_statement_features);
    read_positive("LUMORA_EVAL_MEMORY_MB", s.eval_memory_mb);
    read_positive("LUMORA_EVAL_THREADS", s.eval_threads);
    read_positive("LUMORA_EVAL_TIMEOUT_MS", s.eval_timeout_ms);
    return true;
  }();
  (void)loaded;
  return s;
}

}  // namespace lumora::shared
