/*
 * Ranks candidate names by similarity to a wanted one and formats the best of them for a message.
 */
#include "lumora/_engine/components/registry/name_listing.hpp"

#include <algorithm>
#include <utility>

#include "pycompat/difflib.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::registry {

std::vector<std::string> closest_names(std::string_view wanted, std::vector<std::string> names,
                                       std::size_t limit) {
  // Sorting first serves both paths: it is the final order of a short list, and the stable sort
  // below keeps it among equal ratios.
  std::sort(names.begin(), names.end());
  // Past this point there are more names than the limit, so the last loop stays in range.
  if (names.size() <= limit) return names;
  std::vector<std::pair<double, std::size_t>> scored;
  scored.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    scored.emplace_back(pycompat::difflib::ratio(wanted, names[i]), i);
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  out.reserve(limit);
  for (std::size_t i = 0; i < limit; ++i) out.push_back(std::move(names[scored[i].second]));
  return out;
}

std::string bounded_name_listing(std::string_view wanted, std::vector<std::string> names,
                                 std::size_t limit) {
  // Counted before the names are moved away. With 23 names and a limit of 20, the text ends in "
  // and 3 more".
  const std::size_t total = names.size();
  const std::vector<std::string> listed = closest_names(wanted, std::move(names), limit);
  std::string out = "[";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) out += ", ";
    pycompat::repr_str_to(out, listed[i]);
  }
  out += "]";
  if (total > listed.size()) out += " and " + std::to_string(total - listed.size()) + " more";
  return out;
}

}  // namespace lumora::registry
