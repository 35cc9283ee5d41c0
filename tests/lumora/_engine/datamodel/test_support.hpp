#pragma once
// Helpers shared by the data-model and registry tests: catching an engine error and
// checking its code and message in one line.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::testing {

struct CaughtError {
  std::string type;  // "UserException", "ApplicationException", "ValueError", ...
  std::string code;  // empty for host errors
  std::string message;
};

// Runs `fn` and returns what it threw (an engine error or a Python-style host error);
// nothing when it returned normally.
inline std::optional<CaughtError> catch_error(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const shared::LumoraError& e) {
    return CaughtError{std::string(e.type_name()), e.code(), e.message()};
  } catch (const pycompat::Error& e) {
    return CaughtError{e.type_name(), "", e.message()};
  }
  return std::nullopt;
}

// Template globals that show where a template asks for an argument: p(name) gives
// "<name>" and tplexpr gives its argument unchanged.
inline pycompat::Value argument_marking_globals() {
  using pycompat::Value;
  return Value::dict(
      {{Value("p"), Value::function("p",
                                    [](pycompat::Args args, pycompat::KwArgs) {
                                      return Value("<" + std::string(args[0].as_str()) + ">");
                                    })},
       {Value("tplexpr"), Value::function("tplexpr", [](pycompat::Args args, pycompat::KwArgs) {
          return args[0];
        })}});
}

}  // namespace lumora::testing

// Expects `stmt` to throw an error of the given type name, code and message.
#define EXPECT_ERROR(stmt, type_, code_, message_)                        \
  do {                                                                    \
    auto caught_ = ::lumora::testing::catch_error([&] { (void)(stmt); }); \
    ASSERT_TRUE(caught_.has_value()) << "no error from " #stmt;           \
    EXPECT_EQ(caught_->type, type_);                                      \
    EXPECT_EQ(caught_->code, code_);                                      \
    EXPECT_EQ(caught_->message, message_);                                \
  } while (0)

// Expects `stmt` to throw an error of the given type name and code (message unchecked).
#define EXPECT_ERROR_CODE(stmt, type_, code_)                             \
  do {                                                                    \
    auto caught_ = ::lumora::testing::catch_error([&] { (void)(stmt); }); \
    ASSERT_TRUE(caught_.has_value()) << "no error from " #stmt;           \
    EXPECT_EQ(caught_->type, type_);                                      \
    EXPECT_EQ(caught_->code, code_);                                      \
  } while (0)
