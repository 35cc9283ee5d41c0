#include "lumora/_engine/components/registry/name_listing.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "pycompat/difflib.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::registry {

std::vector<std::string> closest_names(std::string_view wanted,
                                       const std::vector<std::string>& names, std::size_t limit) {
  const std::string key = pycompat::upper(wanted);
  std::set<std::string_view> seen;
  std::vector<std::pair<double, std::string_view>> scored;
  for (const std::string& name : names) {
    if (!seen.insert(name).second) continue;
    scored.emplace_back(pycompat::difflib::ratio(key, pycompat::upper(name)), name);
  }
  const std::size_t kept = std::min(limit, scored.size());
  auto closer = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept),
                    scored.end(), closer);
  std::vector<std::string> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.emplace_back(scored[i].second);
  return out;
}

std::string bounded_name_listing(std::string_view wanted, const std::vector<std::string>& names,
                                 std::size_t limit) {
  const std::vector<std::string> listed = closest_names(wanted, names, limit);
  const std::size_t distinct = std::set<std::string_view>(names.begin(), names.end()).size();
  std::string out = "[";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) out += ", ";
    pycompat::repr_str_to(out, listed[i]);
  }
  out += "]";
  if (distinct > listed.size()) out += " and " + std::to_string(distinct - listed.size()) + " more";
  return out;
}

}  // namespace lumora::registry
