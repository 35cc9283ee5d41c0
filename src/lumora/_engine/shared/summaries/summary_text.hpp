#pragma once
// What the debug summaries and diagnostics share: the display text of stored values, the
// walk over the namespaces of the output data, resolved name lists, and the writer of one
// request-wide document that never disturbs the request.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/debug/resolver.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// A text as it is, anything else by its printed form (None, True, 3, ['a', 'b']).
std::string display_text(const pycompat::Value& value);
// The display text of a mapping's field, or `fallback` when the key is absent.
std::string field_text(const pycompat::Value& record, std::string_view field,
                       std::string_view fallback);
// The field when the record holds it, else null.
const pycompat::Value* field(const pycompat::Value& record, std::string_view name);
// The field when it is a list (a non-empty one with `non_empty`), else null.
const pycompat::Value* list_field(const pycompat::Value& record, std::string_view name,
                                  bool non_empty = false);

using Scopes = std::vector<std::pair<std::string, const pycompat::Value*>>;

// The namespaces of the output data in their order (never "metadata", never an entry that
// is not a mapping) with the value each holds under `key`, for those that hold it.
Scopes namespaces_holding(const pycompat::Value& output_dict, std::string_view key);

// The same, keeping only the namespaces whose value there is a mapping (a record).
Scopes namespace_records(const pycompat::Value& output_dict, std::string_view key);

// The same, keeping only the namespaces whose value there is a non-empty list.
Scopes namespace_lists(const pycompat::Value& output_dict, std::string_view key);

// The resolved names of the first `limit` items of a list, joined with ", ".
std::string resolved_names(const FeatureNameResolver& resolver, const pycompat::Value& list,
                           std::size_t limit = std::numeric_limits<std::size_t>::max());

// The first `limit` code points of a UTF-8 text; false when the text is not longer.
bool cut_code_points(std::string& text, std::size_t limit);

// Lines joined with one line feed between neighbours.
std::string join_lines(const std::vector<std::string>& lines);

// A page of one section per namespace: the preamble lines, then per scope its resolver,
// the heading "## Scope: `NS`", the section's lines and an empty line, then the closing
// lines. The empty text when there is no scope.
using SectionWriter =
    std::function<void(std::vector<std::string>& lines, const FeatureNameResolver& resolver,
                       const std::string& namespace_, const pycompat::Value& value)>;
std::string scoped_page(const pycompat::Value& output_dict, const Scopes& scopes,
                        std::vector<std::string> preamble, const SectionWriter& section,
                        const std::vector<std::string>& closing);

// Creates or truncates the file and writes the text as it is; an error when it cannot.
void write_text_file(const std::string& path, std::string_view text);

// The writer of one request-wide document: the generator's page written to
// `request_dir`/`file_name` when it is not empty; any error logged as one warning with the
// event `failure_event` and the field "error", never raised.
void write_request_document(const std::string& request_dir, const pycompat::Value& output_dict,
                            const std::function<std::string(const pycompat::Value&)>& generate,
                            std::string_view file_name, std::string_view failure_event);

}  // namespace lumora::shared::summaries
