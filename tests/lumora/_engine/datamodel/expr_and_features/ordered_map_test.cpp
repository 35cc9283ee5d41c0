// The insertion-ordered map against a plain vector model, on both sides of the size from
// which lookups go through the hash table: order, replacement, removal, copies and moves.

#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumora::datamodel {
namespace {

using Model = std::vector<std::pair<std::string, int>>;

void expect_same(const OrderedMap<int>& map, const Model& model) {
  ASSERT_EQ(map.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(map[i], model[i]);
    EXPECT_EQ(map.index_of(model[i].first), i);
    const int* found = map.find(model[i].first);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, model[i].second);
  }
  EXPECT_FALSE(map.contains("absent"));
  EXPECT_EQ(map.index_of(""), OrderedMap<int>::npos);
}

TEST(OrderedMap, KeepsInsertionOrderThroughGrowthReplacementAndRemoval) {
  for (int count : {3, 15, 16, 17, 40, 300}) {
    SCOPED_TRACE(count);
    OrderedMap<int> map;
    Model model;
    // Descending names, so insertion order differs from any sorted or hashed order.
    for (int i = count; i > 0; --i) {
      map.set("f" + std::to_string(i), i);
      model.emplace_back("f" + std::to_string(i), i);
    }
    expect_same(map, model);

    map.set("f1", -1);  // replacing keeps the place
    model.back().second = -1;
    expect_same(map, model);

    for (int gone : {count, (count + 1) / 2, 1}) {
      EXPECT_TRUE(map.erase("f" + std::to_string(gone)));
      std::erase_if(model, [&](const auto& e) { return e.first == "f" + std::to_string(gone); });
      EXPECT_FALSE(map.erase("f" + std::to_string(gone)));
    }
    expect_same(map, model);

    map.set("late", 7);  // appended after the removals, found through the rebuilt table
    model.emplace_back("late", 7);
    expect_same(map, model);

    OrderedMap<int> copy = map;
    expect_same(copy, model);
    copy.set("only_in_copy", 1);
    // The same keys in the same places, found again, each value made anew.
    Model doubled = model;
    for (auto& entry : doubled) entry.second *= 2;
    expect_same(map.map_values([](int v, int& into) { into = 2 * v; }), doubled);
    expect_same(map, model);
    EXPECT_TRUE(copy.contains("only_in_copy"));

    OrderedMap<int> moved = std::move(copy);
    EXPECT_TRUE(moved.contains("only_in_copy"));
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from map is cleared
    copy.set("again", 2);
    EXPECT_EQ(copy.index_of("again"), 0U);

    map.clear();
    expect_same(map, {});
  }
}

// Removal takes an entry out of the table in place: every key left must still be found at its
// new place after each removal, wherever the removed entry stood in a run of colliding slots
// (the runs wrap around the table's end for some keys), and appends go on finding free slots.
TEST(OrderedMap, FindsEveryKeyLeftAfterEachRemovalInAnyOrder) {
  for (int count : {17, 40, 300}) {
    SCOPED_TRACE(count);
    OrderedMap<int> map;
    Model model;
    for (int i = 0; i < count; ++i) {
      map.set("k" + std::to_string(i), i);
      model.emplace_back("k" + std::to_string(i), i);
    }
    // A fixed scramble of the removal order (7 is prime to every count above but 7 * k).
    std::vector<int> order;
    for (int i = 0; i < count; ++i) order.push_back((i * 7 + 3) % count);
    int appended = 0;
    for (const int gone : order) {
      const std::string key = "k" + std::to_string(gone);
      if (!map.contains(key)) continue;
      ASSERT_TRUE(map.erase(key));
      std::erase_if(model, [&](const auto& e) { return e.first == key; });
      expect_same(map, model);
      if (gone % 5 == 0) {
        const std::string added = "a" + std::to_string(appended++);
        map.set(added, -appended);
        model.emplace_back(added, -appended);
        expect_same(map, model);
      }
    }
  }
}

// Keys of every length up to past two words, in pairs that differ in one byte only (first,
// middle or last): the hash reads the short tail in pieces and the comparison takes
// different roads by length, and no pair may be taken for the other.
TEST(OrderedMap, TellsApartKeysThatDifferInOneByteAtAnyLength) {
  OrderedMap<int> map;
  Model model;
  for (std::size_t length = 1; length <= 20; ++length) {
    const std::string base(length, 'k');
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::string variant = base;
      variant[at] = 'x';
      if (map.contains(variant)) continue;
      map.set(variant, static_cast<int>(model.size()));
      model.emplace_back(variant, static_cast<int>(model.size()));
    }
    map.set(base, static_cast<int>(model.size()));
    model.emplace_back(base, static_cast<int>(model.size()));
  }
  expect_same(map, model);
  EXPECT_FALSE(map.contains(std::string(21, 'k')));
  EXPECT_FALSE(map.contains("kkkkkkkkkkkkkkkkkkkz"));
}

// The stores and lookups given a key's hash agree with the plain ones, on both sides of
// the size from which the hash table is used; the hashes kept serve another map.
TEST(OrderedMap, StoresAndFindsByAGivenHash) {
  for (int count : {3, 16, 17, 300}) {
    SCOPED_TRACE(count);
    OrderedMap<int> map;
    OrderedMap<int> copy;
    Model model;
    for (int i = count; i > 0; --i) {
      const std::string key = "f" + std::to_string(i);
      map.set_hashed(key, OrderedMap<int>::key_hash(key), i);
      model.emplace_back(key, i);
    }
    // Replaced in place; an entry present keeps its value under insert_if_absent.
    const std::string first = "f" + std::to_string(count);
    map.set_hashed(first, OrderedMap<int>::key_hash(first), -1);
    model[0].second = -1;
    EXPECT_FALSE(map.insert_if_absent(first, OrderedMap<int>::key_hash(first), [] { return 7; }));
    EXPECT_TRUE(map.insert_if_absent("new", OrderedMap<int>::key_hash("new"), [] { return 7; }));
    model.emplace_back("new", 7);
    expect_same(map, model);
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(map.hash_at(i), OrderedMap<int>::key_hash(model[i].first));
      const int* found = map.find(model[i].first, map.hash_at(i));
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, model[i].second);
      copy.insert_if_absent(map[i].first, map.hash_at(i), [&] { return map[i].second; });
    }
    expect_same(copy, model);
    EXPECT_EQ(map.find("absent", OrderedMap<int>::key_hash("absent")), nullptr);
  }
  EXPECT_EQ(OrderedMap<int>().find("f1", OrderedMap<int>::key_hash("f1")), nullptr);
}

// Appends of keys known to be new, with and without their hash, across the size at which the
// table is built: every key is found at its place afterwards, and a later store replaces it.
TEST(OrderedMap, AppendsNewKeysWithoutSearching) {
  for (int count : {3, 15, 16, 17, 300}) {
    SCOPED_TRACE(count);
    OrderedMap<int> map;
    Model model;
    for (int i = count; i > 0; --i) {
      const std::string key = "f" + std::to_string(i);
      if (i % 2 == 0) {
        map.append_new(key, i);
      } else {
        map.append_new_hashed(key, OrderedMap<int>::key_hash(key), i);
      }
      model.emplace_back(key, i);
    }
    expect_same(map, model);
    map.set("f1", -1);
    model.back().second = -1;
    map.set("late", 7);
    model.emplace_back("late", 7);
    expect_same(map, model);
  }
}

// A map of the keys from..to-1 in order (reversed when asked), each valued by `value(i)`.
template <class Value>
OrderedMap<int> keys_of(int from, int to, bool reversed, Value value) {
  OrderedMap<int> map;
  for (int k = 0; k < to - from; ++k) {
    const int i = reversed ? to - 1 - k : from + k;
    map.set("f" + std::to_string(i), value(i));
  }
  return map;
}

TEST(OrderedMap, UnitedHoldsWhatSettingEveryEntryOfTheSecondIntoACopyOfTheFirstHolds) {
  // Key ranges of the two maps (as small and tabled maps, overlapping in order, out of
  // order, not at all, one inside the other), and values equal or not on common keys.
  struct Case {
    int a_from, a_to, b_from, b_to;
    bool b_reversed;
  };
  const Case cases[] = {{0, 0, 0, 5, false},    {0, 5, 0, 0, false},     {0, 5, 0, 5, false},
                        {0, 5, 3, 9, false},    {0, 5, 3, 9, true},      {0, 14, 10, 30, false},
                        {0, 17, 0, 17, true},   {0, 20, 5, 60, false},   {0, 40, 30, 45, true},
                        {10, 40, 0, 50, false}, {0, 300, 100, 200, true}};
  for (const Case& c : cases) {
    for (bool same_values : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.a_from << ".." << c.a_to << " | " << c.b_from << ".." << c.b_to
                   << (c.b_reversed ? " reversed" : "") << (same_values ? " same values" : ""));
      const OrderedMap<int> a = keys_of(c.a_from, c.a_to, false, [](int i) { return i; });
      const OrderedMap<int> b =
          keys_of(c.b_from, c.b_to, c.b_reversed, [&](int i) { return same_values ? i : -i; });
      OrderedMap<int> expected = a;
      for (const auto& [key, value] : b) expected.set(key, value);
      OrderedMap<int> united = OrderedMap<int>::united(a, b);
      expect_same(united, Model(expected.begin(), expected.end()));
      // The union grows and replaces as a map of its own.
      united.set("late", 7);
      united.set("f0", 5);
      expected.set("late", 7);
      expected.set("f0", 5);
      expect_same(united, Model(expected.begin(), expected.end()));
    }
  }
}

}  // namespace
}  // namespace lumora::datamodel
