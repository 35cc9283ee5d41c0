// The nested-query entry, its error wrapping, the response reader and the format
// comparison log.
#include <filesystem>
#include <fstream>
#include <regex>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/shared/debug/params.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/summaries/client_response.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::orchestrator {

using pycompat::Value;
using shared::ApplicationException;
using shared::UserException;
using translator::rewrites::kNestedQueryKey;

namespace {

// `substr` clamps the count, so a text shorter than the prefix compares unequal instead of
// throwing: "AB" against "ABC" compares "AB" with "ABC".
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a shorter text the unsigned subtraction would wrap and
  // `substr` would throw `std::out_of_range`.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Codes whose own message is already the right one for the user (a request too large or too
// complex to compile is so whether the limit is met inside a nested request or outside it).
// Codes of a refusal of what the dialect does not offer.
bool refuses_for_dialect(std::string_view code) {
  return ends_with(code, "-NOT-SUPPORTED-DIALECT") || code == "FUNCTION-NOT-AVAILABLE" ||
         starts_with(code, "FUNCTION-NOT-AVAILABLE_");
}
bool passes_unwrapped(std::string_view code) {
  // The caller still tells the two groups apart: the three codes named here are rethrown
  // untouched, while a dialect refusal is raised again without its location.
  return refuses_for_dialect(code) || code == "NO-TEMPLATE-FOUND" ||
         code == "REQUEST-TOO-COMPLEX" || code == "REQUEST-TOO-LARGE";
}

std::string rstrip(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

}  // namespace

// The name is read out of the message's wording: "Feature 'LU.N.Q' is not defined" gives LU.N.Q.
// If that wording changes, neither pattern matches and the remapping of missing features in
// `try_remap_transform_u_user_exception` silently stops.
std::optional<std::string> extract_missing_feature_name_from_registry_error(
    std::string_view message) {
  // Static, so each pattern is compiled once, at the first call, and not for every failure.
  static const std::regex not_defined("Feature '([^']+)' is not defined");
  static const std::regex named("feature_name='([^']+)'");
  std::match_results<std::string_view::const_iterator> match;
  if (std::regex_search(message.begin(), message.end(), match, not_defined)) return match[1].str();
  if (std::regex_search(message.begin(), message.end(), match, named)) return match[1].str();
  return std::nullopt;
}

// None means that the error is not this function's case and the caller goes on to its other rules.
// An error equal to the input means "let it out as it is", and a different one replaces it.
std::optional<UserException> try_remap_transform_u_user_exception(
    const UserException& error, const std::optional<std::vector<std::string>>& options) {
  if (!options || options->empty()) return std::nullopt;
  bool inside_transform = false;
  // The option is matched exactly. `transform_u_output_type` passes it beside "inference_only", so
  // its place in the list must not matter.
  for (const std::string& option : *options) inside_transform |= option == "transform_u";
  if (!inside_transform) return std::nullopt;
  if (starts_with(error.code(), "STATIC-ANALYSIS-")) return error;
  // The inner query's own refusal of a stored feature that reads the outer row's inputs,
  // placed by the enclosing request where it writes the name.
  if (error.code() == "TRANSFORM-FORBIDDEN-OUTER-FEATURE") {
    const Value* name =
        error.extensions().is_dict()
            ? error.extensions().as_dict().find(translator::rewrites::kOuterFeatureKey)
            : nullptr;
    // Without a usable name no better message can be built, so the refusal goes out unchanged
    // instead of being wrapped.
    if (name == nullptr || !name->is_str()) return error;
    return translator::rewrites::transform_forbidden_outer_feature(std::string(name->as_str()));
  }
  if (error.code() != "REGISTRY-FEATURE-NOT-FOUND") return std::nullopt;
  std::optional<std::string> name =
      extract_missing_feature_name_from_registry_error(error.message());
  if (!name) return std::nullopt;
  return translator::rewrites::transform_forbidden_outer_feature(*name);
}

// The result of `func` is returned untouched; only failures are treated. A user error is remapped,
// let through or wrapped, in that order; an `ApplicationException` passes as it is; any other
// standard exception becomes an `ApplicationException`. Replacements are thrown with the cause
// nested, which `refuse_user_error_behind_const_evaluation` later unwraps to reach the original
// error and its location.
Value with_query_error_handling(const NestedCall& call, const std::function<Value()>& func) {
  const std::string query = call.query.value_or("<unknown>");
  // A lambda, so that the label is worked out only on the paths that put it in a message.
  const auto label = [&] {
    return translator::nested_query_reference_label(
        call.reference ? std::optional<std::string_view>(*call.reference) : std::nullopt);
  };
  try {
    return func();
  } catch (const UserException& cause) {
    if (std::optional<UserException> remapped =
            try_remap_transform_u_user_exception(cause, call.options)) {
      // Equal code, message and extensions mean the remapping kept the error. The bare `throw`
      // then sends on the original object with its location and nested causes, where throwing the
      // copy would add a level.
      if (remapped->code() == cause.code() && remapped->message() == cause.message() &&
          remapped->extensions() == cause.extensions())
        throw;
      std::throw_with_nested(*remapped);
    }
    if (passes_unwrapped(cause.code())) {
      // A function the dialect does not have is refused at a place of the nested query's
      // text (if at all), which the enclosing request does not have: it goes on unlocated,
      // with that text and the text at the place, by which the caller places it at the part
      // of the request that wrote it, else at the construct.
      if (!refuses_for_dialect(cause.code())) throw;
      // Copied so that the keys added below do not show up in the cause's own extensions.
      Value extensions =
          cause.extensions().is_dict() ? cause.extensions().shallow_copy() : Value::dict();
      extensions.as_dict().set(Value(kNestedQueryKey), Value(query));
      // Thrown and caught at once because `nested_text_at_cause` needs an error that already holds
      // its cause. The catch is by reference, so the key is set on the exception in flight, which
      // the bare `throw` then sends on.
      try {
        std::throw_with_nested(UserException(cause.code(), cause.message(), Value(), extensions));
      } catch (UserException& unlocated) {
        if (std::string at = translator::rewrites::nested_text_at_cause(unlocated); !at.empty())
          unlocated.extensions().as_dict().set(Value(translator::rewrites::kNestedTextKey),
                                               Value(std::move(at)));
        throw;
      }
    }
    shared::get_logger().debug("internal_nested_query_failed",
                               {{"reference", call.reference.value_or("None")},
                                {"inner_error", std::string(cause.what())},
                                {"query", query},
                                {"cause_code", cause.code()},
                                {"cause_message", cause.message()}});
    // Other code reads these keys by name: the SHOW expansion takes "cause_code" and
    // "cause_message" to raise the statement's own refusal, and the constant evaluation checks
    // "nested_reference". Renaming one would leave such errors wrapped.
    Value extensions = Value::dict({{"nested_reference", optional_text(call.reference)},
                                    {Value(kNestedQueryKey), Value(query)},
                                    {"cause_code", Value(cause.code())},
                                    {"cause_message", Value(cause.message())}});
    if (cause.extensions().is_dict() && !cause.extensions().as_dict().empty()) {
      if (const Value* hint = cause.extensions().as_dict().find("hint")) {
        extensions.as_dict().set(Value("cause_hint"), *hint);
      }
    }
    std::throw_with_nested(UserException("INTERNAL-NESTED-QUERY-FAILED",
                                         "Nested query failure in " + label() + ": [" +
                                             cause.code() + "] " + rstrip(cause.message()) +
                                             " Query: " + query,
                                         cause.location(), extensions));
  } catch (const ApplicationException&) {
    // This handler must stand before the one for `std::exception`, which would otherwise wrap an
    // internal error that already has its own code.
    throw;
  } catch (const std::exception& error) {
    shared::get_logger().exception(
        "Internal nested query failed",
        {{"reference", call.reference.value_or("None")}, {"error", std::string(error.what())}},
        error.what());
    // Same code as the wrapped user error but another type, so handlers that catch `UserException`
    // and test for this code do not take an internal fault for the user's.
    std::throw_with_nested(ApplicationException(
        "INTERNAL-NESTED-QUERY-FAILED",
        "Nested query failure in " + label() + ": " + error.what() + " Query: " + query, Value(),
        Value::dict({{"nested_reference", optional_text(call.reference)},
                     {Value(kNestedQueryKey), Value(query)}})));
  }
}

Value safe_query_lu_helper(const QueryArgs& args) {
  return with_query_error_handling({args.reference, args.options, args.query},
                                   [&] { return query_lu_helper(args); });
}

// The caller's reference wins over the one the response names. The dictionary stored under it in
// "data" is the answer; failing that, the client view of the whole data is used if it holds
// anything.
Value get_details_from_response(const Value& response, std::optional<std::string> reference) {
  const Value* data = response.is_dict() ? response.as_dict().find("data") : nullptr;
  if (!data) {
    throw ApplicationException("DATA-NOT-FOUND", "Data not found in response=" + response.repr());
  }
  if (!reference) {
    if (const Value* ref = response.as_dict().find("reference"); ref && ref->is_str()) {
      reference = std::string(ref->as_str());
    }
  }
  if (!reference) {
    throw ApplicationException("REFERENCE-NOT-FOUND",
                               "Reference not found in response=" + response.repr());
  }
  if (data->is_dict()) {
    if (const Value* own = data->as_dict().find(std::string_view(*reference));
        own && own->is_dict())
      return *own;
  }
  const Value* debug = response.as_dict().find("debug");
  // A response without a "debug" text counts as debugging off.
  const bool debug_mode =
      shared::parse_debug(debug && debug->is_str() ? debug->as_str() : shared::DEBUG_OFF)
          .debug_mode;
  Value client = shared::build_client_response(*data, debug_mode);
  if (client.is_dict() && !client.as_dict().empty()) return client;
  // The error lists the namespaces that do exist, which shows a mismatched reference at once.
  Value keys = Value::list();
  if (data->is_dict()) {
    for (const auto& entry : data->as_dict()) keys.as_list().append(entry.key);
  }
  throw ApplicationException("REFERENCE-NOT-FOUND",
                             "Reference " + *reference + " not found in " + keys.repr());
}

void log_format_compare(std::string_view original, std::string_view formatted,
                        std::string_view dir) {
  namespace fs = std::filesystem;
  const fs::path root(dir);
  fs::create_directories(root);
  // The first 8 hex digits of the original's hash head the entry in all three files, so an
  // original can be matched with its formatted text. The hash is taken before line feeds are
  // stripped: "q" and "q\n" get different headers over equal bodies.
  const std::string header = "--* QUERY " + shared::sha256_hex(original).substr(0, 8) + " *--\n";
  auto strip_line_feeds = [](std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return std::string(text);
  };
  auto append = [&](const char* name, const std::string& body) {
    // Append mode keeps the entries of earlier requests; binary mode writes line feeds unchanged
    // on every platform.
    std::ofstream out(root / name, std::ios::app | std::ios::binary);
    if (!out) throw std::runtime_error("cannot open " + (root / name).string());
    out << body;
    if (!out) throw std::runtime_error("cannot write " + (root / name).string());
  };
  const std::string o = strip_line_feeds(original);
  const std::string f = strip_line_feeds(formatted);
  append("original.txt", header + o + "\n\n");
  append("formatted.txt", header + f + "\n\n");
  append("original_formatted.txt",
         header + "\n--- ORIGINAL ---\n" + o + "\n" + "\n--- FORMATTED ---\n" + f + "\n\n");
}

}  // namespace lumora::orchestrator
