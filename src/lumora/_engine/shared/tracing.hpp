#pragma once
// Tracing spans around the request and its steps. Without a tracing backend a span does
// nothing (as a tracing API without an SDK); the facade keeps call sites in place so that
// a backend can be attached later without touching them.
//
//   Span span("parse_query");
//   span.set_attribute("language", "DUCKDB");

#include <cstdint>
#include <string_view>

namespace lumora::shared {

class Span {
 public:
  explicit Span(std::string_view name) noexcept { (void)name; }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() = default;

  void set_attribute(std::string_view key, std::string_view value) noexcept {
    (void)key;
    (void)value;
  }
  void set_attribute(std::string_view key, bool value) noexcept {
    (void)key;
    (void)value;
  }
  void set_attribute(std::string_view key, std::int64_t value) noexcept {
    (void)key;
    (void)value;
  }
  // Whether the span keeps its attributes: an attribute that costs work to compute is
  // computed only then.
  bool is_recording() const noexcept { return false; }
  // Marks the span as failed with the error's text.
  void record_error(std::string_view message) noexcept { (void)message; }
};

}  // namespace lumora::shared
