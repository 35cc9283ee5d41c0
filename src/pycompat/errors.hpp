#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pycompat {

// Base of the Python-like exceptions. `type_name()` is Python's exception name
// ("TypeError", "json.decoder.JSONDecodeError", ...) and `message()` the text that
// Python's str(exception) gives, so `python_text()` is the last line of a traceback.
class Error : public std::runtime_error {
 public:
  Error(std::string type_name, std::string message);

  const std::string& type_name() const noexcept { return type_; }
  const std::string& message() const noexcept { return message_; }
  // "TypeError: message" (or just the type name when the message is empty).
  std::string python_text() const;

 private:
  std::string type_;
  std::string message_;
};

#define PYCOMPAT_ERROR_CLASS(Name, Base, PyName)                             \
  class Name : public Base {                                                 \
   public:                                                                   \
    explicit Name(std::string message) : Base(PyName, std::move(message)) {} \
                                                                             \
   protected:                                                                \
    Name(std::string type_name, std::string message)                         \
        : Base(std::move(type_name), std::move(message)) {}                  \
  };

PYCOMPAT_ERROR_CLASS(TypeError, Error, "TypeError")
PYCOMPAT_ERROR_CLASS(ValueError, Error, "ValueError")
PYCOMPAT_ERROR_CLASS(LookupError, Error, "LookupError")
PYCOMPAT_ERROR_CLASS(KeyError, LookupError, "KeyError")
PYCOMPAT_ERROR_CLASS(IndexError, LookupError, "IndexError")
PYCOMPAT_ERROR_CLASS(ArithmeticError, Error, "ArithmeticError")
PYCOMPAT_ERROR_CLASS(OverflowError, ArithmeticError, "OverflowError")
PYCOMPAT_ERROR_CLASS(ZeroDivisionError, ArithmeticError, "ZeroDivisionError")
PYCOMPAT_ERROR_CLASS(AttributeError, Error, "AttributeError")
PYCOMPAT_ERROR_CLASS(MemoryError, Error, "MemoryError")
PYCOMPAT_ERROR_CLASS(RuntimeError, Error, "RuntimeError")
PYCOMPAT_ERROR_CLASS(RecursionError, RuntimeError, "RecursionError")
PYCOMPAT_ERROR_CLASS(NotImplementedError, RuntimeError, "NotImplementedError")
PYCOMPAT_ERROR_CLASS(UnicodeError, ValueError, "UnicodeError")
PYCOMPAT_ERROR_CLASS(UnicodeEncodeError, UnicodeError, "UnicodeEncodeError")
PYCOMPAT_ERROR_CLASS(UnicodeDecodeError, UnicodeError, "UnicodeDecodeError")
// The `re` module's error (Python: re.error).
PYCOMPAT_ERROR_CLASS(RegexError, Error, "re.error")
// Raised by json.loads on malformed text; a ValueError as in Python.
PYCOMPAT_ERROR_CLASS(JSONDecodeError, ValueError, "json.decoder.JSONDecodeError")
// decimal.InvalidOperation (for example a malformed Decimal literal).
PYCOMPAT_ERROR_CLASS(InvalidOperation, ArithmeticError, "decimal.InvalidOperation")

#undef PYCOMPAT_ERROR_CLASS

}  // namespace pycompat
