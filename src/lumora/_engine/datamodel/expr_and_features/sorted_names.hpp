#pragma once
// A set of names kept as one sorted vector without repeats: what a closure tier is. The
// tiers are built once from names already sorted, read in order and asked for few names, so
// one block in place of a node per name costs less to build, copy, walk and free.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::datamodel {

class SortedNames {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  SortedNames() = default;
  // Any names, in any order, repeats allowed: they are sorted and made distinct.
  SortedNames(std::initializer_list<std::string> names) : names_(names) { normalise(); }
  template <class It>
  SortedNames(It first, It last) : names_(first, last) {
    normalise();
  }
  // Names that are sorted and distinct already (the caller's promise), taken as they are.
  static SortedNames from_sorted(std::vector<std::string> names) noexcept {
    SortedNames out;
    out.names_ = std::move(names);
    return out;
  }

  const_iterator begin() const noexcept { return names_.begin(); }
  const_iterator end() const noexcept { return names_.end(); }
  std::size_t size() const noexcept { return names_.size(); }
  bool empty() const noexcept { return names_.empty(); }
  const std::vector<std::string>& names() const noexcept { return names_; }

  bool contains(std::string_view name) const noexcept {
    const auto at =
        std::lower_bound(names_.begin(), names_.end(), name,
                         [](const std::string& a, std::string_view b) { return a < b; });
    return at != names_.end() && *at == name;
  }

  // Adds a name at its place; false when it was held already.
  bool insert(std::string name) {
    const auto at = std::lower_bound(names_.begin(), names_.end(), name);
    if (at != names_.end() && *at == name) return false;
    names_.insert(at, std::move(name));
    return true;
  }
  template <class It>
  void insert(It first, It last) {
    names_.insert(names_.end(), first, last);
    normalise();
  }

  friend bool operator==(const SortedNames&, const SortedNames&) = default;

 private:
  void normalise() {
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  }

  std::vector<std::string> names_;
};

}  // namespace lumora::datamodel
