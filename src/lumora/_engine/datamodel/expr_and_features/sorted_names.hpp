#pragma once
// A set of names kept as one sorted vector without repeats: what a closure tier is. The
// tiers are built once from names already sorted, read in order and asked for few names, so
// one block in place of a node per name costs less to build, copy, walk and free. The block is
// shared by the copies of a set until one of them adds a name (a closure made again mostly
// gives tiers equal to the last one's, which it copies).

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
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
  SortedNames(std::initializer_list<std::string> names) { adopt(std::vector<std::string>(names)); }
  template <class It>
  SortedNames(It first, It last) {
    adopt(std::vector<std::string>(first, last));
  }
  // Names that are sorted and distinct already (the caller's promise), taken as they are.
  static SortedNames from_sorted(std::vector<std::string> names) {
    SortedNames out;
    if (!names.empty()) out.names_ = std::make_shared<std::vector<std::string>>(std::move(names));
    return out;
  }

  const_iterator begin() const noexcept { return names().begin(); }
  const_iterator end() const noexcept { return names().end(); }
  std::size_t size() const noexcept { return names_ ? names_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const std::vector<std::string>& names() const noexcept { return names_ ? *names_ : none(); }

  bool contains(std::string_view name) const noexcept {
    const std::vector<std::string>& held = names();
    const auto at =
        std::lower_bound(held.begin(), held.end(), name,
                         [](const std::string& a, std::string_view b) { return a < b; });
    return at != held.end() && *at == name;
  }

  // Adds a name at its place; false when it was held already.
  bool insert(std::string name) {
    const std::vector<std::string>& held = names();
    const auto at = std::lower_bound(held.begin(), held.end(), name);
    if (at != held.end() && *at == name) return false;
    const auto offset = at - held.begin();
    std::vector<std::string>& own = writable();
    own.insert(own.begin() + offset, std::move(name));
    return true;
  }
  template <class It>
  void insert(It first, It last) {
    std::vector<std::string> all(begin(), end());
    all.insert(all.end(), first, last);
    adopt(std::move(all));
  }

  friend bool operator==(const SortedNames& a, const SortedNames& b) noexcept {
    return a.names_ == b.names_ || a.names() == b.names();
  }

 private:
  static const std::vector<std::string>& none() noexcept {
    static const std::vector<std::string> kNone;
    return kNone;
  }
  // Sorts the names, drops repeats and holds them.
  void adopt(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    names_ = names.empty() ? nullptr : std::make_shared<std::vector<std::string>>(std::move(names));
  }
  // The names as this set's own, copied first where another set shares them.
  std::vector<std::string>& writable() {
    if (!names_) {
      names_ = std::make_shared<std::vector<std::string>>();
    } else if (names_.use_count() > 1) {
      names_ = std::make_shared<std::vector<std::string>>(*names_);
    }
    return *names_;
  }

  std::shared_ptr<std::vector<std::string>> names_;
};

}  // namespace lumora::datamodel
