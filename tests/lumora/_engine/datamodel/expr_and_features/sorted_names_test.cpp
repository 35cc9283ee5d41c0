// The sorted name set against std::set as a model: the order, the distinct names, the
// lookups of names that share prefixes, and the answers of insertion.

#include "lumora/_engine/datamodel/expr_and_features/sorted_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::datamodel {
namespace {

using Model = std::set<std::string, std::less<>>;

void expect_same(const SortedNames& names, const Model& model) {
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
            std::vector<std::string>(model.begin(), model.end()));
  for (const std::string_view probe : {"", "a", "ab", "abc", "b", "B", "a_", "zz", "F10", "F2"})
    EXPECT_EQ(names.contains(probe), model.contains(probe)) << probe;
}

TEST(SortedNames, AgreesWithAnOrderedSet) {
  struct Case {
    const char* label;
    std::vector<std::string> given, added;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"repeats and disorder", {"b", "a", "b", "ab", "a"}, {}},
      {"prefixes and case", {"abc", "a", "B", "ab"}, {"", "abc", "a_"}},
      {"numbered names sort as texts", {"F2", "F10", "F1"}, {"F10", "F3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SortedNames names(c.given.begin(), c.given.end());
    Model model(c.given.begin(), c.given.end());
    expect_same(names, model);
    for (const std::string& n : c.added) EXPECT_EQ(names.insert(n), model.insert(n).second) << n;
    expect_same(names, model);
    SortedNames again;
    again.insert(c.added.begin(), c.added.end());
    again.insert(c.given.begin(), c.given.end());
    EXPECT_EQ(again, names);
    EXPECT_EQ(SortedNames::from_sorted(std::vector<std::string>(model.begin(), model.end())),
              names);
  }
}

// A copy shares its source's names until one of them adds a name: the other keeps the names
// it had, whichever side adds, and an empty set's copy is empty too.
TEST(SortedNames, CopiesAreIndependentValues) {
  const SortedNames source{"b", "a"};
  SortedNames copy = source;
  EXPECT_EQ(&*copy.begin(), &*source.begin());  // shared until a write
  EXPECT_TRUE(copy.insert("c"));
  expect_same(source, {"a", "b"});
  expect_same(copy, {"a", "b", "c"});
  SortedNames writer = source;
  const SortedNames kept = writer;
  const std::vector<std::string> more = {"a", "z"};
  writer.insert(more.begin(), more.end());
  expect_same(kept, {"a", "b"});
  expect_same(writer, {"a", "b", "z"});
  SortedNames empty;
  SortedNames empty_copy = empty;
  EXPECT_TRUE(empty_copy.insert("x"));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty_copy.size(), 1u);
  EXPECT_EQ(SortedNames{}, SortedNames::from_sorted({}));
}

}  // namespace
}  // namespace lumora::datamodel
