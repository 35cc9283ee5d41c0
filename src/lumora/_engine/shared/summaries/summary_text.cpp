/*
 * Holds the helpers from which summary pages are put together. The field lookups turn a missing
 * key or a wrong type into null or a fallback, the namespace walks collect the scopes that hold a
 * key, and scoped_page turns such a list into text. write_request_document runs a generator and
 * stores its page. Lookups and scope lists hand out pointers into the output data, so it must
 * outlive them.
 */
#include "lumora/_engine/shared/summaries/summary_text.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

std::string display_text(const Value& value) {
  return value.is_str() ? std::string(value.as_str()) : value.str();
}

// A record that is not a mapping gives null just like a missing key, so callers can look up a
// field without testing the type first.
const Value* field(const Value& record, std::string_view name) {
  return record.is_dict() ? record.as_dict().find(name) : nullptr;
}

// A key that holds None yields the text None, not the fallback.
std::string field_text(const Value& record, std::string_view name, std::string_view fallback) {
  const Value* v = field(record, name);
  return v != nullptr ? display_text(*v) : std::string(fallback);
}

const Value* list_field(const Value& record, std::string_view name, bool non_empty) {
  const Value* v = field(record, name);
  if (v == nullptr || !v->is_list()) return nullptr;
  if (non_empty && v->as_list().empty()) return nullptr;
  return v;
}

Scopes namespaces_holding(const Value& output_dict, std::string_view key) {
  Scopes out;
  for (const auto& entry : output_dict.as_dict()) {
    std::string ns = display_text(entry.key);
    if (ns == "metadata" || !entry.value.is_dict()) continue;
    if (const Value* v = entry.value.as_dict().find(key)) out.emplace_back(std::move(ns), v);
  }
  return out;
}

Scopes namespace_records(const Value& output_dict, std::string_view key) {
  Scopes out = namespaces_holding(output_dict, key);
  // Filtering the shared walk afterwards keeps the recorded order of the namespaces.
  std::erase_if(out, [](const auto& entry) { return !entry.second->is_dict(); });
  return out;
}

Scopes namespace_lists(const Value& output_dict, std::string_view key) {
  Scopes out = namespaces_holding(output_dict, key);
  std::erase_if(out, [](const auto& entry) {
    return !entry.second->is_list() || entry.second->as_list().empty();
  });
  return out;
}

// With limit 2, a list of a, b, c gives the resolved a and b and stops at c, without a mark for
// the rest. The value must be a list.
std::string resolved_names(const FeatureNameResolver& resolver, const Value& list,
                           std::size_t limit) {
  std::string out;
  std::size_t n = 0;
  for (const Value& item : list.as_list()) {
    if (n++ == limit) break;
    if (!out.empty()) out += ", ";
    out += resolver.resolve(display_text(item));
  }
  return out;
}

// Cuts only where a code point starts, so no sequence is split. With limit 2 and the bytes 61 C3
// A9 62, 61 and C3 are counted, A9 is skipped as a continuation, and at 62 the count equals the
// limit, so the text is resized to 3 bytes.
bool cut_code_points(std::string& text, std::size_t limit) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a sequence starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (points++ == limit) {
      text.resize(i);
      return true;
    }
  }
  return false;
}

std::string join_lines(const std::vector<std::string>& lines) {
  return pycompat::join("\n", lines);
}

std::string scoped_page(const Value& output_dict, const Scopes& scopes,
                        std::vector<std::string> preamble, const SectionWriter& section,
                        const std::vector<std::string>& closing) {
  if (scopes.empty()) return "";
  std::vector<std::string> lines = std::move(preamble);
  for (const auto& [ns, value] : scopes) {
    // Built anew for each scope, because names are resolved in the context of one namespace.
    const FeatureNameResolver resolver = build_resolver_from_output_dict(output_dict, ns);
    lines.push_back("## Scope: `" + ns + "`");
    section(lines, resolver, ns, *value);
    lines.push_back("");
  }
  lines.insert(lines.end(), closing.begin(), closing.end());
  return join_lines(lines);
}

void write_text_file(const std::string& path, std::string_view text) {
  // Binary mode keeps line feeds as they are on platforms that would otherwise translate them.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot open " + path + " for writing");
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_request_document(const std::string& request_dir, const Value& output_dict,
                            const std::function<std::string(const Value&)>& generate,
                            std::string_view file_name, std::string_view failure_event) {
  try {
    const std::string text = generate(output_dict);
    // An empty page writes nothing, so a file already there under that name is left untouched.
    if (text.empty()) return;
    write_text_file((std::filesystem::path(request_dir) / file_name).string(), text);
  } catch (const std::exception& e) {
    get_logger().warning(failure_event, {{"error", std::string(e.what())}});
  }
}

}  // namespace lumora::shared::summaries
