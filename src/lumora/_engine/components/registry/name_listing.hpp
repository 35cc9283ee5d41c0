#pragma once
// The list of available names that a "not found" message offers. A request can define or
// reach thousands of features, so the message names only the closest few.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::registry {

inline constexpr std::size_t kListedNamesLimit = 20;

// The names in code-point order when there are at most `limit` of them; otherwise the
// `limit` closest to `wanted` (difflib ratio), closest first, ties in code-point order.
std::vector<std::string> closest_names(std::string_view wanted, std::vector<std::string> names,
                                       std::size_t limit = kListedNamesLimit);

// Those names as a bracketed list of quoted texts ("['A', 'B']", "[]" for none), followed by
// " and N more" when N names were left out.
std::string bounded_name_listing(std::string_view wanted, std::vector<std::string> names,
                                 std::size_t limit = kListedNamesLimit);

}  // namespace lumora::registry
