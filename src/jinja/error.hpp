#pragma once

#include <exception>
#include <string>

namespace jinja {

// Every error the engine raises derives from TemplateError. kind() names the error as
// the template language does, so that callers can tell a broken template
// ("TemplateSyntaxError", "TemplateAssertionError") from a failure while rendering
// ("UndefinedError", "TemplateRuntimeError", "TemplateNotFound", or the value error a
// value operation raised: "TypeError", "ValueError", "KeyError", ...).
class TemplateError : public std::exception {
 public:
  TemplateError(std::string kind, std::string message, int line);

  const std::string& kind() const noexcept { return kind_; }
  // The message alone, without the line.
  const std::string& message() const noexcept { return message_; }
  // The template line (1-based); 0 when not known.
  int line() const noexcept { return line_; }
  // "message (line N)".
  const char* what() const noexcept override { return what_.c_str(); }

  // Sets the line if none is known yet (used while an error travels outwards).
  void set_line_if_unknown(int line);

 private:
  std::string kind_;
  std::string message_;
  int line_;
  std::string what_;
};

// The source is not a valid template; the message names the offending text.
class TemplateSyntaxError : public TemplateError {
 public:
  TemplateSyntaxError(std::string message, int line, std::string kind = "TemplateSyntaxError")
      : TemplateError(std::move(kind), std::move(message), line) {}
};

// An undefined value was used where a value is needed (attribute access, call,
// arithmetic, ordering).
class UndefinedError : public TemplateError {
 public:
  UndefinedError(std::string message, int line)
      : TemplateError("UndefinedError", std::move(message), line) {}
};

// Any other failure while rendering.
class RenderError : public TemplateError {
 public:
  RenderError(std::string kind, std::string message, int line)
      : TemplateError(std::move(kind), std::move(message), line) {}
};

}  // namespace jinja
