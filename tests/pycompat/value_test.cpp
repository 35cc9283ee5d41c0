// Value semantics: references, equality and hashing across kinds, containers,
// copies, errors. Expected texts and hashes come from CPython 3.11.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pycompat/interned.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/value.hpp"

namespace pycompat {
namespace {

TEST(pycompatValue, IsASixteenByteHandle) { EXPECT_EQ(sizeof(Value), 16u); }

TEST(pycompatValue, ContainersAreSharedByReferenceAndDeepCopied) {
  Value inner = Value::list({1, 2});
  Value outer = Value::list({inner, inner});
  Value alias = outer;
  alias.as_list().append("x");
  EXPECT_EQ(outer.repr(), "[[1, 2], [1, 2], 'x']");

  Value copy = outer.deep_copy();
  copy.as_list()[0].as_list().append(3);
  EXPECT_EQ(outer.repr(), "[[1, 2], [1, 2], 'x']");
  // The copy keeps its own aliasing: both elements are still one list.
  EXPECT_EQ(copy.repr(), "[[1, 2, 3], [1, 2, 3], 'x']");
  EXPECT_TRUE(copy.as_list()[0].is(copy.as_list()[1]));
}

TEST(pycompatValue, DeepCopyOfDictsAndTuplesKeepsAliasingAndLookups) {
  // A dictionary large enough to carry a key index, whose values mix immutable items, a
  // list held twice, a tuple that holds that list and a tuple of immutable items only.
  Value shared = Value::list({1});
  Value plain = Value::tuple({1, "a"});
  Value d = Value::dict();
  for (int i = 0; i < 20; ++i) d.as_dict().set("k" + std::to_string(i), i);
  d.as_dict().set("first", shared);
  d.as_dict().set("second", shared);
  d.as_dict().set("holder", Value::tuple({"x", shared}));
  d.as_dict().set("plain", plain);
  d.as_dict().set(Value::tuple({1, 2}), "tuple key");

  Value copy = d.deep_copy();
  Dict& c = copy.as_dict();
  c.find("first")->as_list().append(2);
  EXPECT_EQ(shared.repr(), "[1]");
  EXPECT_TRUE(c.find("first")->is(*c.find("second")));
  EXPECT_TRUE(c.find("holder")->as_tuple()[1].is(*c.find("first")));
  EXPECT_FALSE(d.as_dict().find("holder")->is(*c.find("holder")));
  EXPECT_TRUE(c.find("plain")->is(plain));
  // Every key is found in the copy, in the original order, and the copy takes new keys.
  ASSERT_EQ(c.size(), d.as_dict().size());
  for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c.entries()[i].key, d.as_dict().entries()[i].key);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(c.find(std::string_view("k" + std::to_string(i)))->as_int(), i);
  EXPECT_EQ(c.find(Value::tuple({1, 2}))->as_str(), "tuple key");
  c.set("new", 1);
  EXPECT_EQ(c.size(), d.as_dict().size() + 1);
  EXPECT_EQ(d.as_dict().find("new"), nullptr);
}

TEST(pycompatValue, DeepCopyKeepsAliasingAndCyclesPastManyContainers) {
  // The copies made so far are looked up by original: the list met first and again after
  // many other containers, and a list that holds itself at the end, are each one object in
  // the copy, however many containers come between.
  for (int between : {0, 7, 8, 9, 40}) {
    SCOPED_TRACE(between);
    Value shared = Value::list({1});
    Value outer = Value::list({shared});
    for (int i = 0; i < between; ++i) outer.as_list().append(Value::list({i}));
    outer.as_list().append(shared);
    Value cyclic = Value::list({"c"});
    cyclic.as_list().append(cyclic);
    outer.as_list().append(cyclic);

    Value copy = outer.deep_copy();
    const auto& items = copy.as_list().items();
    ASSERT_EQ(items.size(), static_cast<size_t>(between) + 3);
    EXPECT_TRUE(items.front().is(items[between + 1]));
    EXPECT_FALSE(items.front().is(shared));
    EXPECT_TRUE(items.back().as_list()[1].is(items.back()));
    EXPECT_FALSE(items.back().is(cyclic));
    for (int i = 0; i < between; ++i) EXPECT_FALSE(items[i + 1].is(outer.as_list()[i + 1]));
  }
}

TEST(pycompatValue, DeepCopyKeepsOneObjectReachedThroughADictionaryAndAList) {
  // A list held by a dictionary and by the list around it, reached first through either, and
  // a dictionary held by one place only: the first is one new object in the copy, the
  // second a new object too. Only the value copied holds them (the copy tells a container
  // held by one place by its count).
  for (bool dict_first : {true, false}) {
    SCOPED_TRACE(dict_first);
    Value outer;
    {
      Value shared = Value::list({1});
      Value alone = Value::dict();
      alone.as_dict().set("x", Value::list({2}));
      Value d = Value::dict();
      d.as_dict().set("shared", shared);
      d.as_dict().set("alone", alone);
      outer = dict_first ? Value::list({d, shared}) : Value::list({shared, d});
    }
    const Value copy = outer.deep_copy();
    const std::size_t at_d = dict_first ? 0 : 1;
    const Value& d = outer.as_list()[at_d];
    const Value& d_copy = copy.as_list()[at_d];
    const Value& shared_copy = copy.as_list()[1 - at_d];
    EXPECT_TRUE(d_copy.as_dict().find("shared")->is(shared_copy));
    EXPECT_FALSE(shared_copy.is(outer.as_list()[1 - at_d]));
    const Value& alone = *d.as_dict().find("alone");
    const Value& alone_copy = *d_copy.as_dict().find("alone");
    EXPECT_FALSE(alone_copy.is(alone));
    EXPECT_FALSE(alone_copy.as_dict().find("x")->is(*alone.as_dict().find("x")));
    EXPECT_EQ(copy, outer);
  }
}

TEST(pycompatValue, SelfReferenceReprsAsEllipsis) {
  Value l = Value::list({1});
  l.as_list().append(l);
  EXPECT_EQ(l.repr(), "[1, [...]]");
  Value d = Value::dict();
  d.as_dict().set("me", d);
  EXPECT_EQ(d.repr(), "{'me': {...}}");
  l.as_list().clear();  // break the cycle
  d.as_dict().clear();
}

TEST(pycompatValue, NumericEqualityAndHashAcrossKinds) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {Value(1), Value(1.0), true},
      {Value(true), Value(1), true},
      {Value(0), Value(-0.0), true},
      {Value(BigInt::parse("9007199254740993")), Value(9007199254740992.0), false},
      {Value(BigInt::parse("18446744073709551616")), Value(18446744073709551616.0), true},
      {Value(Decimal::parse("1.50")), Value(1.5), true},
      {Value(Decimal::parse("0.1")), Value(0.1), false},
      {Value(std::nan("")), Value(std::nan("")), false},
      {Value("a"), Value::bytes("a"), false},
      {Value::list({1, 2}), Value::list({1.0, 2}), true},
      {Value::list({1}), Value::tuple({1}), false},
      {Value::set({1, 2}), Value::frozenset({2, 1}), true},
      {Value::dict({{1, "a"}}), Value::dict({{1.0, "a"}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.repr() << " == " << c.b.repr();
    if (c.equal && !c.a.is_list() && !c.a.is_dict() && !c.a.is_set()) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.repr();
    }
  }
}

TEST(pycompatValue, HashesMatchCPythonForNumbersAndTuples) {
  EXPECT_EQ(Value(1.5).hash(), 1152921504606846977);
  EXPECT_EQ(Value(-1).hash(), -2);
  EXPECT_EQ(Value(BigInt::parse("18446744073709551616")).hash(), 8);
  EXPECT_EQ(Value(-BigInt(2).pow(70)).hash(), -512);
  EXPECT_EQ(Value(0.1).hash(), 230584300921369408);
  EXPECT_EQ(Value(1e300).hash(), 1224995262755759164);
  EXPECT_EQ(Value::tuple({1, 2}).hash(), -3550055125485641917);
  EXPECT_EQ(Value::tuple(1, 2).hash(), -3550055125485641917);
  EXPECT_EQ(Value::tuple(1, "b", Value()).repr(), "(1, 'b', None)");
  EXPECT_EQ(Value::tuple().hash(), 5740354900026072187);
  EXPECT_EQ(Value::frozenset({1, 2}).hash(), -1826646154956904602);
  EXPECT_EQ(Value(Decimal::parse("1.50")).hash(), 1152921504606846977);
  EXPECT_EQ(Value(Decimal::parse("1E-7")).hash(), 1894584148721084645);
}

TEST(pycompatValue, UnhashableKindsRaiseTypeError) {
  Value d = Value::dict();
  try {
    d.as_dict().set(Value::list(), 1);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.python_text(), "TypeError: unhashable type: 'list'");
  }
}

// A dict written as a braced list takes over what was moved into the list and copies what
// was named: a named value stays its caller's (and in every entry it was given to), a later
// equal key replaces the value in the first key's place.
TEST(pycompatValue, BracedDictTakesMovedItemsAndCopiesNamedOnes) {
  Value named = Value::list({1});
  Value moved = Value::list({2});
  const void* moved_payload = moved.heap();
  Value d = Value::dict({{"a", named}, {"b", std::move(moved)}, {"c", named}, {"a", 3}});
  EXPECT_EQ(d.repr(), "{'a': 3, 'b': [2], 'c': [1]}");
  EXPECT_EQ(named.repr(), "[1]");
  EXPECT_EQ(named.heap()->use_count(), 2u);
  EXPECT_TRUE(d.as_dict().find("c")->is(named));
  EXPECT_EQ(d.as_dict().find("b")->heap(), moved_payload);
  EXPECT_EQ(d.as_dict().find("b")->heap()->use_count(), 1u);
}

TEST(pycompatValue, DictKeepsFirstKeyAndPlace) {
  Value d = Value::dict({{1, "a"}, {"b", 2}, {1.0, "c"}, {true, "d"}});
  EXPECT_EQ(d.repr(), "{1: 'd', 'b': 2}");
  d.as_dict().erase(1);
  d.as_dict().set(1, "e");
  EXPECT_EQ(d.repr(), "{'b': 2, 1: 'e'}");
  EXPECT_EQ(d.as_dict().find("b")->as_int(), 2);
  try {
    d.as_dict().at("zz");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.python_text(), "KeyError: 'zz'");
  }
}

TEST(pycompatValue, LargeDictAndSetKeepInsertionOrderThroughTheIndex) {
  Value d = Value::dict();
  Value s = Value::set();
  for (int i = 0; i < 200; ++i) {
    d.as_dict().set(Value("k" + std::to_string(199 - i)), i);
    s.as_set().add(199 - i);
  }
  for (int i = 0; i < 200; i += 2) d.as_dict().erase(Value("k" + std::to_string(i)));
  EXPECT_EQ(d.as_dict().size(), 100u);
  EXPECT_EQ(d.as_dict().entries().front().key.as_str(), "k199");
  EXPECT_EQ(d.as_dict().find("k101")->as_int(), 98);
  EXPECT_EQ(d.as_dict().find("k100"), nullptr);
  EXPECT_EQ(s.as_set().entries().front().key.as_int(), 199);
  EXPECT_TRUE(s.as_set().contains(Value(5.0)));
  EXPECT_FALSE(s.as_set().add(Value(true)));
}

// Dictionaries switch from scanning their entries to a key index above a few entries, and
// keep small ones inside their own allocation: every way of making one, at every size
// around the switch, must behave as Python's dict (checked against a plain list of pairs
// searched with ==). Keys mix int, str and float so that 1.0 and True meet 1.
TEST(pycompatValue, DictSizesAroundTheIndexSwitchKeepPythonSemantics) {
  using Pairs = std::vector<std::pair<Value, Value>>;
  auto model_set = [](Pairs& m, const Value& k, const Value& v) {
    for (auto& [mk, mv] : m)
      if (mk == k) {
        mv = v;
        return;
      }
    m.emplace_back(k, v);
  };
  auto model_erase = [](Pairs& m, const Value& k) {
    for (auto it = m.begin(); it != m.end(); ++it)
      if (it->first == k) {
        m.erase(it);
        return true;
      }
    return false;
  };
  auto model_repr = [](const Pairs& m) {
    std::string out = "{";
    for (const auto& [k, v] : m) out += (out.size() > 1 ? ", " : "") + k.repr() + ": " + v.repr();
    return out + "}";
  };
  auto key = [](int i) {
    if (i % 3 == 0) return Value(i);
    if (i % 3 == 1) return Value("k" + std::to_string(i));
    return Value(i + 0.5);
  };
  struct Maker {
    const char* name;
    std::function<Value()> make;
  };
  const Value seed = Value::dict({{Value("seed"), 0}});
  const Maker makers[] = {
      {"dict()", [] { return Value::dict(); }},
      {"room 0", [] { return Value::dict_with_room(0); }},
      {"room 3", [] { return Value::dict_with_room(3); }},
      {"room 8", [] { return Value::dict_with_room(8); }},
      {"room 16", [] { return Value::dict_with_room(16); }},
      {"room 20", [] { return Value::dict_with_room(20); }},
      {"reserve 12",
       [] {
         Value d = Value::dict();
         d.as_dict().reserve(12);
         return d;
       }},
      {"emptied copy",
       [seed] {
         Value d = seed.shallow_copy();
         d.as_dict().erase(Value("seed"));
         return d;
       }},
  };
  for (const Maker& maker : makers) {
    for (int n : {0, 1, 7, 8, 9, 10, 16, 17, 40}) {
      SCOPED_TRACE(std::string(maker.name) + " n=" + std::to_string(n));
      Value d = maker.make();
      Pairs m;
      for (int i = 0; i < n; ++i) {
        d.as_dict().set(key(i), i);
        model_set(m, key(i), Value(i));
      }
      // Equal keys of other types replace the value and keep the first key and its place.
      for (const Value& k : {Value(0.0), Value(true), Value("k1"), Value(3.0)}) {
        d.as_dict().set(k, "again");
        model_set(m, k, Value("again"));
      }
      ASSERT_EQ(d.repr(), model_repr(m));
      // Deletion from the front and the middle, then reinsertion (at the end).
      for (int i : {0, n / 2, n - 1}) {
        EXPECT_EQ(d.as_dict().erase(key(i)), model_erase(m, key(i)));
      }
      EXPECT_FALSE(d.as_dict().erase(Value("absent")));
      for (int i : {n / 2, 0}) {
        d.as_dict().set(key(i), -i);
        model_set(m, key(i), Value(-i));
      }
      if (n > 4) {
        Value expected;
        for (const auto& [k, v] : m)
          if (k == key(4)) expected = v;
        EXPECT_EQ(d.as_dict().pop(key(4)), expected);
        model_erase(m, key(4));
      }
      EXPECT_THROW(d.as_dict().pop(key(4)), KeyError);
      ASSERT_EQ(d.repr(), model_repr(m));
      ASSERT_EQ(d.as_dict().size(), m.size());
      for (const auto& [k, v] : m) {
        const Value* found = d.as_dict().find(k);
        ASSERT_NE(found, nullptr) << k.repr();
        EXPECT_EQ(*found, v);
        EXPECT_TRUE(found->is(d.as_dict().at(k)));
      }
      EXPECT_EQ(d.as_dict().find(Value(-1)), nullptr);
      // Copies (shallow, update into an empty and into a non-empty dict) are equal and
      // independent; growing a copy past the switch leaves the original as it was.
      const std::string before = d.repr();
      Value copy = d.shallow_copy();
      Value updated = Value::dict();
      updated.as_dict().update(d.as_dict());
      Value merged = Value::dict({{Value(1.0), "first"}});
      merged.as_dict().update(d.as_dict());
      EXPECT_EQ(copy, d);
      EXPECT_EQ(updated, d);
      EXPECT_EQ(merged.as_dict().size(), m.size() + (d.as_dict().contains(Value(1)) ? 0 : 1));
      for (int i = 100; i < 120; ++i) {
        copy.as_dict().set(Value(i), i);
        updated.as_dict().set(key(i), i);
      }
      EXPECT_EQ(d.repr(), before);
      EXPECT_EQ(copy.as_dict().size(), m.size() + 20);
      EXPECT_EQ(copy.as_dict().find(Value(119.0))->as_int(), 119);
      for (const auto& [k, v] : m) EXPECT_EQ(*updated.as_dict().find(k), v) << k.repr();
      for (const auto& [k, v] : m) EXPECT_EQ(*merged.as_dict().find(k), v) << k.repr();
      // A copy taking over the index, a dict filled by insert_new, and a dict shrunk to its
      // size after erasing hold the same entries in the same order and stay usable.
      Value copied = Value::dict_copy(d.as_dict(), 2);
      Value inserted = Value::dict();
      Value shrunk = Value::dict();
      for (const auto& [k, v] : m) {
        inserted.as_dict().insert_new(k, v);
        shrunk.as_dict().set(k, v);
      }
      for (int i = 200; i < 230; ++i) shrunk.as_dict().set(Value(i), i);
      for (int i = 200; i < 230; ++i) shrunk.as_dict().erase(Value(i));
      shrunk.as_dict().shrink_to_fit();
      EXPECT_EQ(shrunk.as_dict().capacity(), m.size());
      for (const Value* made : {&copied, &inserted, &shrunk}) {
        ASSERT_EQ(made->repr(), model_repr(m));
        for (const auto& [k, v] : m) EXPECT_EQ(*made->as_dict().find(k), v) << k.repr();
        EXPECT_EQ(made->as_dict().find(Value("absent")), nullptr);
        for (int i = 300; i < 320; ++i) made->as_dict().set(Value(i), i);
        EXPECT_EQ(made->as_dict().find(Value(307.0))->as_int(), 307);
      }
      // setdefault keeps what is there and adds what is not.
      EXPECT_EQ(d.as_dict().setdefault(Value("new"), 7), Value(7));
      EXPECT_EQ(d.as_dict().setdefault(Value("new"), 8), Value(7));
      // slot finds what is there, else adds none.
      EXPECT_EQ(d.as_dict().slot(Value("new")), Value(7));
      EXPECT_TRUE(d.as_dict().slot(Value("newer")).is_none());
      EXPECT_EQ(d.as_dict().find(Value("newer")), &d.as_dict().slot(Value("newer")));
      d.as_dict().clear();
      EXPECT_EQ(d.repr(), "{}");
      d.as_dict().set(key(1), 1);
      EXPECT_EQ(d.repr(), "{'k1': 1}");
    }
  }
}

// The key index's slots are one, two or four bytes wide as the table's size needs: at the
// largest size of each width (all positions but the empty mark fit) and past it, made with
// room or grown entry by entry, and copied with the index taken over, every key is found.
TEST(pycompatValue, DictIndexFindsEveryKeyAtEachSlotWidth) {
  auto check = [](const Value& d, int n) {
    ASSERT_EQ(d.as_dict().size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const Value* found = d.as_dict().find(Value(i * 7));
      ASSERT_NE(found, nullptr) << i;
      ASSERT_EQ(found->as_int(), i);
    }
    EXPECT_EQ(d.as_dict().find(Value(-7)), nullptr);
    EXPECT_EQ(d.as_dict().find(Value(n * 7)), nullptr);
  };
  for (int room : {0, 170, 171, 43690, 43691}) {
    const int n = room == 0 ? 70000 : room;
    SCOPED_TRACE("room " + std::to_string(room) + " n=" + std::to_string(n));
    Value d = Value::dict_with_room(static_cast<size_t>(room));
    for (int i = 0; i < n; ++i) d.as_dict().set(Value(i * 7), i);
    check(d, n);
    Value copied = Value::dict_copy(d.as_dict());
    check(copied, n);
    // Past its room the copy moves to a block with a wider table, the original unchanged.
    for (int i = n; i < n + 300; ++i) copied.as_dict().set(Value(i * 7), i);
    check(copied, n + 300);
    check(d, n);
    EXPECT_TRUE(d.as_dict().erase(Value(0)));
    EXPECT_EQ(d.as_dict().find(Value(0)), nullptr);
    EXPECT_EQ(d.as_dict().find(Value((n - 1) * 7))->as_int(), n - 1);
  }
}

// A copy of a shape (keys with none values) written in place must read as the dict built
// key by key: with shared key texts, with keys of its own (counted, so they outlive the
// shape), and above the linear limit (its index made again).
TEST(pycompatValue, DictFromShapeReadsAsTheDictBuiltKeyByKey) {
  for (const int n : {0, 3, 16, 17, 40}) {
    for (const bool own_keys : {false, true}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (own_keys ? " own keys" : " shared keys"));
      auto key = [&](int i) { return own_keys ? Value("field" + std::to_string(i)) : Value(i); };
      Value shape = Value::dict_with_room(static_cast<size_t>(n));
      Value expected = Value::dict();
      for (int i = 0; i < n; ++i) {
        shape.as_dict().set(key(i), Value());
        expected.as_dict().set(key(i), i * 10);
      }
      Value copy = Value::dict_from_shape(shape.as_dict(), 2);
      shape = Value();  // the copy keeps its keys alive on its own
      for (int i = 0; i < n; ++i) copy.as_dict().value_at(static_cast<size_t>(i)) = Value(i * 10);
      EXPECT_EQ(copy.repr(), expected.repr());
      for (int i = 0; i < n; ++i) EXPECT_EQ(*copy.as_dict().find(key(i)), Value(i * 10));
      EXPECT_EQ(copy.as_dict().find(key(n)), nullptr);
      // The room asked for holds the next entries; past it the dict grows as any does.
      for (int i = n; i < n + 20; ++i) copy.as_dict().insert_new(key(i), Value(i * 10));
      EXPECT_EQ(*copy.as_dict().find(key(n + 19)), Value((n + 19) * 10));
      EXPECT_EQ(*copy.as_dict().find(key(0 < n ? n - 1 : n)), Value((0 < n ? n - 1 : n) * 10));
    }
  }
}

// A literal key's hash is made by the compiler; it must be the one the stored str has, or
// lookups with it miss.
TEST(pycompatValue, LiteralKeysFindWhatStrKeysStore) {
  constexpr StrKey kKeys[] = {"",           "a",        "abc",          "abcd",
                              "feature",    "feature_", "feature_name", "a_key_longer_than_sixteen",
                              "caf\xc3\xa9"};
  for (std::size_t size : {std::size_t{3}, std::size_t{40}}) {  // linear search, then the index
    Value d = Value::dict();
    for (std::size_t i = 0; i < size; ++i) d.as_dict().set(Value("filler" + std::to_string(i)), 0);
    for (const StrKey& key : kKeys) d.as_dict().set(Value(key.text), Value(key.text));
    for (const StrKey& key : kKeys) {
      SCOPED_TRACE(std::string(key.text));
      EXPECT_EQ(key.hash, Value(key.text).hash());
      const Value* found = d.as_dict().find(key);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->as_str(), key.text);
    }
    EXPECT_EQ(d.as_dict().find(StrKey("absent")), nullptr);
    // A shallow copy has its own entries and finds the old and the added keys.
    Value copy = d.shallow_copy();
    for (int i = 0; i < 6; ++i) copy.as_dict().set(Value("added" + std::to_string(i)), i);
    EXPECT_EQ(copy.as_dict().find(StrKey("added5"))->as_int(), 5);
    EXPECT_NE(copy.as_dict().find(StrKey("feature_name")), nullptr);
    EXPECT_EQ(d.as_dict().find(StrKey("added0")), nullptr);
    EXPECT_EQ(copy.as_dict().size(), d.as_dict().size() + 6);
    // Keys stored from their text and hash are found by other str objects of that text.
    Value by_key = Value::dict();
    for (std::size_t i = 0; i < size; ++i)
      by_key.as_dict().set_str(StrKey("filler" + std::to_string(i)), 0);
    for (const StrKey& key : kKeys) by_key.as_dict().set_str(key, Value(key.text));
    by_key.as_dict().set_str(StrKey("feature"), Value("again"));
    EXPECT_EQ(by_key.as_dict().size(), size + std::size(kKeys));
    EXPECT_EQ(by_key.as_dict().find(Value("feature"))->as_str(), "again");
    for (const StrKey& key : kKeys)
      EXPECT_NE(by_key.as_dict().find(Value(key.text)), nullptr) << key.text;
    for (const DictEntry& e : by_key.as_dict()) {
      EXPECT_EQ(e.key.hash(), Value(e.key.as_str()).hash());
      EXPECT_EQ(e.key.stored_hash_internal(), static_cast<std::uint32_t>(e.key.hash()));
    }
  }
  // A malformed key text is stored repaired, under the repaired text.
  Value d = Value::dict();
  d.as_dict().set_str(StrKey(std::string_view("a\xff")), 1);
  EXPECT_EQ(d.as_dict().entries()[0].key.as_str(), "a\xef\xbf\xbd");
  EXPECT_EQ(d.as_dict().find(Value("a\xef\xbf\xbd"))->as_int(), 1);
}

// Texts of every length up to 40 compare equal to a copy and unequal to a copy that differs
// in any one byte (the short compare reads overlapping words).
TEST(pycompatValue, TextHashReadsWordsAsTheCompilerDoes) {
  // The compiler hashes a literal key byte by byte; at run time the words and the tail are
  // read by wider loads: both must give one hash for every length and alignment.
  static constexpr std::string_view kText = "abcdefghijklmnopqrstuvwxyz0123456789\xc3\xa9!";
  constexpr auto compile_time = [] {
    std::array<std::int64_t, kText.size() + 1> out{};
    for (std::size_t n = 0; n <= kText.size(); ++n) out[n] = detail::text_hash(kText.substr(0, n));
    return out;
  }();
  char buffer[kText.size() + 8];
  for (std::size_t offset = 0; offset < 8; ++offset) {
    std::memcpy(buffer + offset, kText.data(), kText.size());
    for (std::size_t n = 0; n <= kText.size(); ++n)
      EXPECT_EQ(detail::text_hash(std::string_view(buffer + offset, n)), compile_time[n])
          << "length " << n << " offset " << offset;
  }
}

TEST(pycompatValue, ByteComparisonFindsADifferenceAnywhere) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  for (std::size_t n = 0; n <= base.size(); ++n) {
    const std::string a = base.substr(0, n);
    std::string b = a;
    EXPECT_TRUE(detail::same_bytes(a.data(), b.data(), n)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      b = a;
      b[i] = '#';
      EXPECT_FALSE(detail::same_bytes(a.data(), b.data(), n)) << n << " at " << i;
    }
  }
}

TEST(pycompatValue, Truthiness) {
  const std::pair<Value, bool> cases[] = {
      {Value(), false},
      {Value(0), false},
      {Value(0.0), false},
      {Value(""), false},
      {Value::list(), false},
      {Value::dict(), false},
      {Value::set(), false},
      {Value::tuple(), false},
      {Value(Decimal()), false},
      {Value(TimeDelta()), false},
      {Value(-1), true},
      {Value(" "), true},
      {Value::tuple({Value()}), true},
      {Value(std::nan("")), true},
      {Value(Date::make(1, 1, 1)), true},
  };
  for (const auto& [v, t] : cases) EXPECT_EQ(v.truthy(), t) << v.repr();
}

TEST(pycompatValue, StringsCountCodePoints) {
  Value s("aé😀");
  EXPECT_EQ(s.str_length(), 3u);
  EXPECT_EQ(len(s), 3u);
  EXPECT_EQ(getitem(s, -1).as_str(), "😀");
  EXPECT_EQ(slice(s, Value(), Value(), Value(-1)).as_str(), "😀éa");
  // Malformed UTF-8 becomes U+FFFD as bytes.decode('utf-8', 'replace') does.
  EXPECT_EQ(Value(std::string_view("a\xff")).repr(), "'a\xEF\xBF\xBD'");
}

class Point : public Object {
 public:
  Point(int x, int y) : x_(x), y_(y) {}
  std::string_view type_name() const override { return "Point"; }
  std::optional<Value> get_attr(std::string_view name) const override {
    if (name == "x") return Value(x_);
    if (name == "y") return Value(y_);
    if (name == "moved") {
      int x = x_, y = y_;
      return Value::function("moved", [x, y](Args args, KwArgs kwargs) {
        const Value* dy = find_kwarg(kwargs, "dy");
        return Value::make_object<Point>(x + static_cast<int>(args[0].as_int()),
                                         y + (dy ? static_cast<int>(dy->as_int()) : 0));
      });
    }
    return std::nullopt;
  }
  std::string repr() const override {
    return "Point(" + std::to_string(x_) + ", " + std::to_string(y_) + ")";
  }
  std::optional<Value> iterate() const override { return Value::tuple({x_, y_}); }

 private:
  int x_, y_;
};

TEST(pycompatValue, ObjectsAnswerAttributesMethodsAndProtocols) {
  Value p = Value::make_object<Point>(1, 2);
  EXPECT_EQ(getattr(p, "x").as_int(), 1);
  Value one[] = {Value(10)};
  KwArg kw[] = {{"dy", Value(5)}};
  EXPECT_EQ(call_method(p, "moved", one, kw).repr(), "Point(11, 7)");
  EXPECT_TRUE(contains(p, Value(2)));
  EXPECT_EQ(Value::list({p}).repr(), "[Point(1, 2)]");
  EXPECT_EQ(p.type_name(), "Point");
  EXPECT_NE(p.object_as<Point>(), nullptr);
  try {
    getattr(p, "z");
    FAIL();
  } catch (const AttributeError& e) {
    EXPECT_EQ(e.message(), "'Point' object has no attribute 'z'");
  }
  try {
    call(p);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "'Point' object is not callable");
  }
}

TEST(pycompatValue, BuiltinMethodsAndBoundAttributes) {
  Value d = Value::dict({{"a", 1}, {"b", 2}});
  EXPECT_EQ(call_method(d, "items").repr(), "[('a', 1), ('b', 2)]");
  Value get = getattr(d, "get");
  Value args[] = {Value("zz"), Value(0)};
  EXPECT_EQ(call(get, args).repr(), "0");
  Value l = Value::list({3, 1, 2});
  KwArg rev[] = {{"reverse", Value(true)}};
  call_method(l, "sort", {}, rev);
  EXPECT_EQ(l.repr(), "[3, 2, 1]");
  try {
    Value extra[] = {Value(1)};
    call_method(Value("x"), "upper", extra);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "str.upper() takes no arguments (1 given)");
  }
  EXPECT_FALSE(try_getattr(Value(1), "nope").has_value());
}

// An engine object that counts how many of its kind are alive.
class Tracked : public Object {
 public:
  explicit Tracked(int& alive) : alive_(alive) { ++alive_; }
  ~Tracked() override { --alive_; }
  std::string_view type_name() const override { return "Tracked"; }

 private:
  int& alive_;
};

// Releasing a list or tuple of records (long enough for the release to read ahead of the
// item it frees) frees what only it holds and leaves every record shared elsewhere whole.
TEST(pycompatValue, ReleasingSequencesOfRecordsKeepsSharedOnes) {
  for (const bool tuple : {false, true}) {
    for (const std::size_t n : {std::size_t{3}, std::size_t{9}, std::size_t{40}}) {
      SCOPED_TRACE(std::to_string(n) + (tuple ? " tuple" : " list"));
      int alive = 0;
      std::vector<Value> kept;
      {
        std::vector<Value> items;
        for (std::size_t i = 0; i < n; ++i) {
          Value record = Value::dict_with_room(20);
          for (int k = 0; k < 18; ++k) {
            std::string key = "key";
            key += std::to_string(k);
            record.as_dict().set(Value(key), Value(k));
          }
          record.as_dict().set(Value("object"), Value::make_object<Tracked>(alive));
          record.as_dict().set(Value("nested"), Value::list({Value(std::to_string(i))}));
          if (i % 3 == 1) kept.push_back(record);
          items.push_back(i % 5 == 4 ? Value::list({record}) : std::move(record));
        }
        Value sequence = tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
        EXPECT_EQ(alive, static_cast<int>(n));
      }
      EXPECT_EQ(alive, static_cast<int>(kept.size()));
      for (const Value& record : kept) {
        EXPECT_EQ(record.as_dict().size(), 20u);
        EXPECT_EQ(record.as_dict().find("key17")->as_int(), 17);
        EXPECT_EQ(record.as_dict().find("nested")->as_list().size(), 1u);
      }
      kept.clear();
      EXPECT_EQ(alive, 0);
    }
  }
}

// A dictionary whose keys are all shared key texts or inline values skips its keys when it
// copies and releases its entries; a counted key that enters it by any road must still be
// counted by every copy and released with it.
TEST(pycompatValue, CountedKeysAreCountedByEveryCopyAndRelease) {
  using namespace literals;
  using Make = std::function<Value(const Value& template_dict, const Value& key)>;
  const std::vector<std::pair<const char*, Make>> roads = {
      {"set",
       [](const Value& t, const Value& key) {
         Value d = Value::dict_copy(t.as_dict());
         d.as_dict().set(key, 1);
         return d;
       }},
      {"setdefault",
       [](const Value& t, const Value& key) {
         Value d = Value::dict_copy(t.as_dict(), 1);
         d.as_dict().setdefault(key, 1);
         return d;
       }},
      {"slot, twice",
       [](const Value& t, const Value& key) {
         Value d = Value::dict_copy(t.as_dict(), 1);
         d.as_dict().slot(key) = 1;
         d.as_dict().slot(key) = 1;
         return d;
       }},
      {"update of a non-empty dict",
       [](const Value& t, const Value& key) {
         Value d = Value::dict_copy(t.as_dict());
         Value other = Value::dict({{key, 1}});
         d.as_dict().update(other.as_dict());
         return d;
       }},
      {"update of an empty dict",
       [](const Value& t, const Value& key) {
         Value other = Value::dict_copy(t.as_dict());
         other.as_dict().set(key, 1);
         Value d = Value::dict();
         d.as_dict().update(other.as_dict());
         return d;
       }},
      {"copy of a copy",
       [](const Value& t, const Value& key) {
         Value first = Value::dict_copy(t.as_dict());
         first.as_dict().insert_new(key, 1);
         return Value::dict_copy(first.as_dict(), 2);
       }},
      {"copy into a cleared dict",
       [](const Value& t, const Value& key) {
         Value source = t.shallow_copy();
         source.as_dict().set(key, 1);
         Value d = Value::dict_with_room(4);
         d.as_dict().set(key, 2);
         d.as_dict().clear();
         d.as_dict().copy_with_room(source.as_dict(), 1);
         return d;
       }},
      {"set after clear",
       [](const Value& t, const Value& key) {
         Value d = Value::dict_copy(t.as_dict());
         d.as_dict().clear();
         d.as_dict().set("kind"_pv, 0);
         d.as_dict().set(key, 1);
         return d;
       }},
  };
  int alive = 0;
  const Value template_dict =
      Value::dict({{"kind"_pv, "record"_pv}, {Value(7), Value()}, {"name"_pv, Value("x")}});
  for (const auto& [name, make] : roads) {
    SCOPED_TRACE(name);
    {
      const Value key = Value::make_object<Tracked>(alive);
      const Value text_key = Value(std::string("runtime key"));
      {
        Value d = make(template_dict, key);
        d.as_dict().set(text_key, 2);
        ASSERT_NE(d.as_dict().find(key), nullptr);
        EXPECT_EQ(key.heap()->use_count(), 2u);
        EXPECT_EQ(text_key.heap()->use_count(), 2u);
        {
          const Value copy = Value::dict_copy(d.as_dict());
          EXPECT_EQ(key.heap()->use_count(), 3u);
          EXPECT_EQ(text_key.heap()->use_count(), 3u);
          EXPECT_NE(copy.as_dict().find(text_key), nullptr);
        }
        EXPECT_EQ(key.heap()->use_count(), 2u);
        EXPECT_EQ(text_key.heap()->use_count(), 2u);
      }
      EXPECT_EQ(key.heap()->use_count(), 1u);
      EXPECT_EQ(text_key.heap()->use_count(), 1u);
    }
    EXPECT_EQ(alive, 0);
  }
}

// A shared text is one immortal str per text for the whole process, on every thread; a long
// text, or any text once the table is full, is left to the caller (none).
TEST(pycompatValue, SharedTextsAreOneImmortalStrPerText) {
  const Value first = shared_text("ROUND");
  ASSERT_TRUE(first.is_str());
  EXPECT_EQ(first.as_str(), "ROUND");
  EXPECT_TRUE(first.heap()->immortal());
  EXPECT_EQ(shared_text(std::string("ROUND")).heap(), first.heap());
  const detail::HeapObject* elsewhere = nullptr;
  std::thread([&elsewhere] { elsewhere = shared_text("ROUND").heap(); }).join();
  EXPECT_EQ(elsewhere, first.heap());
  EXPECT_EQ(shared_text(std::string(kSharedTextLongest, 'x')).as_str().size(), kSharedTextLongest);
  EXPECT_TRUE(shared_text(std::string(kSharedTextLongest + 1, 'x')).is_none());
  std::size_t made = 0;
  while (!shared_text("name " + std::to_string(made)).is_none()) {
    ++made;
    ASSERT_LE(made, kSharedTextLimit);
  }
  EXPECT_TRUE(shared_text("one name more").is_none());
  EXPECT_EQ(shared_text("ROUND").heap(), first.heap());
}

TEST(pycompatValue, SortedFollowsPythonOrderingAndErrors) {
  EXPECT_EQ(Value::list(sorted({Value(3), Value(1.5), Value(true),
                                Value(BigInt::parse("99999999999999999999"))}))
                .repr(),
            "[True, 1.5, 3, 99999999999999999999]");
  try {
    sorted({Value(1), Value("a")});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "'<' not supported between instances of 'str' and 'int'");
  }
  Value key = Value::function("neg", [](Args a, KwArgs) { return neg(a[0]); });
  EXPECT_EQ(Value::list(sorted({Value(1), Value(3), Value(2)}, key)).repr(), "[3, 2, 1]");
}

// A str made by ascii_str must be indistinguishable from one made through the UTF-8 scan:
// same text, length, hash and equality, and found as the same dictionary key.
TEST(pycompatValue, AsciiStrMatchesTheScannedStr) {
  for (std::string_view text : {"", "a", "ID_3kq0Zx7a", "rule-1-7-1-11", "0123456789abcdef0123"}) {
    SCOPED_TRACE(std::string(text));
    const Value fast = Value::ascii_str(text);
    const Value scanned(text);
    ASSERT_TRUE(fast.is_str());
    EXPECT_EQ(fast.as_str(), text);
    EXPECT_EQ(fast.str_length(), text.size());
    EXPECT_EQ(fast.hash(), scanned.hash());
    EXPECT_TRUE(fast == scanned);
    Value d = Value::dict({{scanned, Value(1)}});
    ASSERT_NE(d.as_dict().find(fast), nullptr);
    EXPECT_EQ(Value::dict({{fast, Value(2)}}).repr(), Value::dict({{scanned, Value(2)}}).repr());
  }
}

}  // namespace
}  // namespace pycompat
