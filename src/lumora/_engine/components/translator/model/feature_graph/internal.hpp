#pragma once
// Helpers shared by the files of the feature graph.

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::translator::graph_detail {

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view name) noexcept {
  for (std::string_view entry : table) {
    if (entry == name) return true;
  }
  return false;
}

// The text of the exception being handled (call inside a catch block).
std::string exception_text();

// A warning event of the module's logger; `exception` is the text of the error that
// caused it (empty for none).
void warn(std::string_view event, std::vector<shared::LogField> fields, std::string exception);

// The strongly connected component of every vertex of a graph given by its successor
// lists, laid end to end: those of vertex v are at[first[v]] .. at[first[v + 1] - 1].
// Components are numbered so that an edge between two components always leads to the
// smaller number (dependencies first). Iterative: any depth is fine.
std::vector<std::size_t> strongly_connected_components(const std::vector<std::size_t>& first,
                                                       const std::vector<std::size_t>& at);

// Every name reached from the queued names (themselves included), breadth first: a name
// is expanded once, when it is first taken from the queue.
NameSet breadth_first(
    std::deque<std::string> queue,
    const std::function<std::vector<std::string>(const std::string&)>& neighbours);

}  // namespace lumora::translator::graph_detail
