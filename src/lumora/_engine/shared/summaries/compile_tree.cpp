/*
 * Turns the step index into an indented Markdown list in three passes: collect the namespaces with
 * their depths, sort them, print them. The entries point at the artefact lists instead of copying
 * them, so the index has to stay unchanged meanwhile.
 */
#include "lumora/_engine/shared/summaries/compile_tree.hpp"

#include <algorithm>
#include <stdexcept>

#include "lumora/_engine/shared/summaries/summary_text.hpp"

namespace lumora::shared::summaries {

using pycompat::Value;

namespace {

// From this depth on an entry also shows the last segment of its name.
constexpr std::size_t kReferenceTailDepth = 2;

}  // namespace

std::string generate_compile_tree_md(const Value* step_index) {
  if (step_index == nullptr || !step_index->is_dict()) {
    return "# Compilation tree\n\n(step_index not available)\n";
  }
  struct Entry {
    std::size_t depth;
    std::string name;
    const Value* artifacts;
  };
  std::vector<Entry> entries;
  for (const auto& e : step_index->as_dict()) {
    // A key that is not text stops the whole document, whereas a value that is not a list only
    // loses its line.
    if (!e.key.is_str())
      throw std::invalid_argument("step_index namespace is not text: " + e.key.repr());
    std::string name(e.key.as_str());
    // "default.a.b" has depth 2. Braces evaluate left to right, so the count reads the name before
    // it is moved away.
    entries.push_back({static_cast<std::size_t>(std::count(name.begin(), name.end(), '.')),
                       std::move(name), &e.value});
  }
  // Depth comes first, so children do not follow their parent directly: "a", "b" and "a.x" print
  // in that order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.name < b.name;
  });
  std::vector<std::string> lines = {"# Compilation tree", "",
                                    "Derived from `step_index` artifact order.", ""};
  for (const Entry& e : entries) {
    if (!e.artifacts->is_list()) continue;
    std::string indent;
    for (std::size_t i = 0; i < e.depth; ++i) indent += "  ";
    lines.push_back(indent + "- **" + e.name + "** (" +
                    std::to_string(e.artifacts->as_list().size()) + " artifacts)");
    if (e.depth >= kReferenceTailDepth) {
      lines.push_back(indent + "  - reference tail: `" + e.name.substr(e.name.rfind('.') + 1) +
                      "`");
    }
  }
  lines.push_back("");
  return join_lines(lines);
}

}  // namespace lumora::shared::summaries
