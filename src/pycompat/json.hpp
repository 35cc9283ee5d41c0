#pragma once

// json.dumps and json.loads with CPython 3.11's output and acceptance rules.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pycompat/value.hpp"

namespace pycompat {

struct DumpOptions {
  bool sort_keys = false;
  // Pretty-printing: newline plus this many spaces per level (json.dumps(indent=n)).
  std::optional<int> indent;
  bool ensure_ascii = true;
  bool allow_nan = true;
  // Dict keys that are not str/int/float/bool/None are skipped instead of raising.
  bool skip_keys = false;
  // (item separator, key separator); default (", ", ": "), or (",", ": ") with indent.
  std::optional<std::pair<std::string, std::string>> separators;
  // json.dumps(default=...): called for values JSON cannot hold; its result is encoded
  // in their place. Without it such values raise
  // TypeError "Object of type set is not JSON serializable".
  std::function<Value(const Value&)> default_fn;
};

std::string dumps(const Value& v, const DumpOptions& options = {});
// Appends to `out` (no temporary).
void dumps_to(std::string& out, const Value& v, const DumpOptions& options = {});
// Shorthand used by templates' tojson: Python's default separators, ensure_ascii.
std::string json_dumps(const Value& v, bool sort_keys = false,
                       std::optional<int> indent = std::nullopt);

// json.loads: objects become dicts (a repeated key keeps its first place and takes the
// last value), arrays lists, numbers int (any size) or float, NaN/Infinity accepted.
// Malformed text raises JSONDecodeError with Python's message, e.g.
// "Expecting value: line 1 column 1 (char 0)".
Value loads(std::string_view text);

}  // namespace pycompat
