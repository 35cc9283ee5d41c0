#pragma once
// The error types the whole engine raises and the outer application layer catches.
//
// - UserException: a fault in the user's query or definitions. Its extensions start
//   from a snapshot of the request state, then the caller's entries, a sentence naming
//   the feature being defined, and what the feature graph knows of that feature.
// - ApplicationException: a broken invariant; the same fields and the same snapshot,
//   without the sentence and the graph enrichment.
// - OperationException, UnauthorizedError: for the outer application layer only.
//
// The four derive directly from LumoraError (none from another). `extensions` is always
// a dictionary owned by the error; nested values are shared with the caller's.

#include <exception>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/enum_base.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared {

// The error-code enumeration: members are their code texts.
enum class ErrorCode : std::uint8_t { INVALID_ARGUMENT_COUNT };
struct ErrorCodeEnumTraits_ {
  static constexpr std::string_view type_name = "ErrorCode";
  static constexpr std::array<std::string_view, 1> names = {"INVALID_ARGUMENT_COUNT"};
  static constexpr std::array<std::string_view, 1> values = {"INVALID-ARGUMENT-COUNT"};
};
constexpr ErrorCodeEnumTraits_ lumora_enum_traits(ErrorCode) { return {}; }
constexpr bool operator==(ErrorCode e, std::string_view text) { return enum_value(e) == text; }

// The base of the engine's error types.
class LumoraError : public std::exception {
 public:
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  // The extensions dictionary (a dict Value), changed in place by enrichment.
  const pycompat::Value& extensions() const noexcept { return extensions_; }
  pycompat::Value& extensions() noexcept { return extensions_; }
  // "CODE: message", for diagnostics in C++.
  const char* what() const noexcept override { return what_.c_str(); }
  // The class name as the outer layer sees it ("UserException", ...).
  virtual std::string_view type_name() const noexcept = 0;

 protected:
  LumoraError(std::string code, std::string message, pycompat::Value extensions);

 private:
  std::string code_;
  std::string message_;
  pycompat::Value extensions_;
  std::string what_;
};

class UserException : public LumoraError {
 public:
  UserException(std::string code, std::string message, pycompat::Value location = {},
                const pycompat::Value& extensions = {});
  UserException(ErrorCode code, std::string message, pycompat::Value location = {},
                const pycompat::Value& extensions = {});

  // The source positions the parser layer gave, or None.
  const pycompat::Value& location() const noexcept { return location_; }
  void set_location(pycompat::Value location) { location_ = std::move(location); }
  std::string_view type_name() const noexcept override { return "UserException"; }

 private:
  pycompat::Value location_;
};

class ApplicationException : public LumoraError {
 public:
  ApplicationException(std::string code, std::string message, pycompat::Value location = {},
                       const pycompat::Value& extensions = {});

  const pycompat::Value& location() const noexcept { return location_; }
  std::string_view type_name() const noexcept override { return "ApplicationException"; }

 private:
  pycompat::Value location_;
};

class OperationException : public LumoraError {
 public:
  OperationException(std::string code, std::string message, int http_code = 400,
                     const pycompat::Value& extensions = {});

  int http_code() const noexcept { return http_code_; }
  std::string_view type_name() const noexcept override { return "OperationException"; }

 private:
  int http_code_;
};

class UnauthorizedError : public LumoraError {
 public:
  explicit UnauthorizedError(std::string message, std::string code = "UNAUTHORIZED");

  std::string_view type_name() const noexcept override { return "UnauthorizedError"; }
};

// The user error for a call with the wrong number of arguments; returned, not raised:
// "Function ABS() expects 1 argument but 2 were provided", followed by `explanation` when
// one is given (a full stop goes in between).
UserException invalid_argument_count(std::string_view function_name, long long expected,
                                     long long actual, pycompat::Value location = {},
                                     std::string_view feature_name = {},
                                     std::string_view explanation = {});

// The extensions of a UserException (user_error true) or ApplicationException built now:
// the request-state snapshot, then the caller's entries; for a user error also the
// sentence naming the feature being defined and the feature graph's enrichment. Never
// fails because of the request state. The Python classes build theirs with it too.
pycompat::Value build_error_extensions(const pycompat::Value& caller_extensions, bool user_error);

// The first paragraph of the database's refusal a DUCKDB-QUERY-FAILED error carries (what
// follows shows the lines of the query it ran), or the error's message without one.
std::string database_refusal_text(const ApplicationException& error);

// "PIPELINE-STEP-NOT-SET", the internal error of a slot through which a lower layer reaches
// a higher one when nothing filled it: it names the slot.
[[noreturn]] void raise_hook_not_set(std::string_view name);
template <class Hook>
void require_hook(std::string_view name, const Hook& hook) {
  if (!hook) raise_hook_not_set(name);
}

}  // namespace lumora::shared
