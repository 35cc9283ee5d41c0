/*
 * Builds the engine's errors, whose extensions are filled in during construction. UserException
 * and ApplicationException send the caller's entries through build_error_extensions, which lays
 * them over a snapshot of the request state and, for user errors, adds a context sentence and
 * graph details. OperationException copies the caller's dictionary, and UnauthorizedError starts
 * with an empty one. Exceptions thrown while taking the snapshot or enriching from the graph are
 * swallowed, so the error being reported is not replaced by another.
 */
#include "lumora/_engine/shared/exceptions.hpp"

#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::shared {

using pycompat::Value;

LumoraError::LumoraError(std::string code, std::string message, Value extensions)
    : code_(std::move(code)), message_(std::move(message)), extensions_(std::move(extensions)) {
  // Reads the members, because the parameters have been moved from by now.
  what_ = code_ + ": " + message_;
}

namespace {

// The state snapshot; building an error never fails because of the request context.
Value capture_trace() {
  try {
    return capture_exception_trace();
  } catch (...) {
    return Value::dict();
  }
}

bool non_empty_text(const Value* v) { return v != nullptr && v->truthy(); }

}  // namespace

Value build_error_extensions(const Value& caller_extensions, bool user_error) {
  Value extensions = capture_trace();
  // Caller entries replace snapshot entries with the same key; a value that is not a dictionary is
  // ignored.
  if (caller_extensions.is_dict()) extensions.as_dict().update(caller_extensions.as_dict());
  if (!user_error) return extensions;

  pycompat::Dict& ext = extensions.as_dict();
  // A context already present, from the caller or the snapshot, is kept. With feature_name F and
  // no label, or an empty one, the sentence ends in "defining feature 'F'"; a non-empty
  // feature_label is inserted as it stands, without the word feature or quotes.
  if (const Value* feature_name = ext.find("feature_name"); feature_name && !ext.find("context")) {
    const Value* label = ext.find("feature_label");
    std::string text =
        non_empty_text(label) ? label->str() : "feature '" + feature_name->str() + "'";
    ext.set(Value("context"), Value("This error occurred while defining " + text));
  }
  try {
    enrich_exception_with_graph(extensions);
  } catch (...) {
    // Keys the enrichment had written stay; its failure is not the caller's error.
  }
  return extensions;
}

UserException::UserException(std::string code, std::string message, Value location,
                             const Value& extensions)
    : LumoraError(std::move(code), std::move(message), build_error_extensions(extensions, true)),
      location_(std::move(location)) {}

UserException::UserException(ErrorCode code, std::string message, Value location,
                             const Value& extensions)
    : UserException(std::string(enum_value(code)), std::move(message), std::move(location),
                    extensions) {}

ApplicationException::ApplicationException(std::string code, std::string message, Value location,
                                           const Value& extensions)
    : LumoraError(std::move(code), std::move(message), build_error_extensions(extensions, false)),
      location_(std::move(location)) {}

namespace {

Value shallow_dict(const Value& extensions) {
  return extensions.is_dict() ? extensions.shallow_copy() : Value::dict();
}

}  // namespace

// The shallow copy lets the error's dictionary gain keys without changing the caller's. No request
// state is captured here.
OperationException::OperationException(std::string code, std::string message, int http_code,
                                       const Value& extensions)
    : LumoraError(std::move(code), std::move(message), shallow_dict(extensions)),
      http_code_(http_code) {}

UnauthorizedError::UnauthorizedError(std::string message, std::string code)
    : LumoraError(std::move(code), std::move(message), Value::dict()) {}

UserException invalid_argument_count(std::string_view function_name, long long expected,
                                     long long actual, Value location,
                                     std::string_view feature_name, std::string_view explanation) {
  // Noun and verb each follow their own count: expected 2 and actual 1 give "expects 2 arguments
  // but 1 was provided".
  std::string message = "Function " + std::string(function_name) + "() expects " +
                        std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") +
                        " but " + std::to_string(actual) + " " + (actual == 1 ? "was" : "were") +
                        " provided";
  if (!explanation.empty()) message += "." + std::string(explanation);
  Value extensions = Value::dict();
  // The feature_name entry is what lets build_error_extensions add the sentence naming the
  // feature.
  if (!feature_name.empty()) extensions.as_dict().set(Value("feature_name"), Value(feature_name));
  return UserException(ErrorCode::INVALID_ARGUMENT_COUNT, std::move(message), std::move(location),
                       extensions);
}

void raise_hook_not_set(std::string_view name) {
  throw ApplicationException("PIPELINE-STEP-NOT-SET",
                             "The pipeline step " + std::string(name) + " has no function.");
}

std::string database_refusal_text(const ApplicationException& error) {
  const pycompat::Value* details =
      error.extensions().is_dict() ? error.extensions().as_dict().find("error_details") : nullptr;
  std::string cause =
      details != nullptr && details->is_str() ? std::string(details->as_str()) : error.message();
  // Without a blank line find returns npos, and substr then keeps the whole text.
  return cause.substr(0, cause.find("\n\n"));
}

}  // namespace lumora::shared
